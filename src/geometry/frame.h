// The module-wide coordinate frames of a run.
//
// The computation runs in working coordinates: the tool frame's coordinates
// times the scale. Input geometry comes in world coordinates (frameWorldToTool);
// output points and tool axes go out in the NC frame (frameToolToNc,
// frameVecToolToNc). Each frame matrix maps frame coordinates to world
// coordinates. The set-up writes the frames before any parallel work; afterwards
// they are only read, so the transforms are safe on any thread.
#pragma once

#include "geometry/mat4.h"
#include "geometry/vec.h"

#include <cstdint>

struct FrameState {
  double scale;
  Mat4 tool, toolRot, toolInv, toolRotInv;  // T, Tr and their inverses
  Mat4 nc, ncRot, ncInv, ncRotInv;          // N, Nr and their inverses
  Mat4 toolToNc;                            // T * N^-1
  Mat4 ncToTool;                            // N * T^-1
  Mat4 vecToolToNc;                         // Tr * Nr^-1
  Mat4 aux1, aux2;                          // auxiliary frames; the identity
  int32_t ready;                            // 1 after a successful frameInit
};

// Read access for tests and diagnostics.
const FrameState& frameState();
// The ready flag: the readers and the output transform only when it is set.
int frameReady();

// T = axes * translation(origin), Tr = axes (not normalised).
void frameSetTool(const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z);
void frameSetNc(const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z);
// Scale 1, then inverses and products; 1, or -1 (ready 0, inverses and
// products unchanged) when a frame is singular. Call frameScaleMul after it.
int frameInit();
void frameScaleMul(double factor);

void frameWorldToTool(Vec3* p);   // p = scale * (p * T^-1)
void frameVecWorldToTool(Vec3* v);  // v = v * Tr^-1, no scale
void frameToolToWorld(Vec3* p);   // p = (p / scale) * T
void frameToolToNc(Vec3* p);      // p = (p / scale) * (T * N^-1)
void frameNcToTool(Vec3* p);      // p = scale * (p * (N * T^-1))
void frameVecToolToNc(Vec3* v);   // v = v * (Tr * Nr^-1), no scale
// Unit direction, in NC coordinates, of the working z axis: 1, or -1 when
// shorter than 1e-5.
int frameNcZInTool(Vec3* out);
// 1 when T and N are equal within 1e-5 element by element.
int frameToolEqualsNc();
// 1 when the z rows of T and N differ by 1e-5 or more in any component.
int frameZDiffers();
void frameVecToAux(Vec3* v);
void frameVecFromAux(Vec3* v);

// Program frame (separate from FrameState): set only by the common cycle's
// geometry load; the identity otherwise. Returns the inversion's result.
int progFrameSet(const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z);
void progFrameApplyInverse(Vec3* p);

// Run start: frames, scale, ready flag and program frame back to their load values.
void frameResetRun();
