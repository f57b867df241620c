// Questions asked of the tool assembly at a position: does it collide with the
// tool tip at a point and a given tool axis, and with what; does it collide
// standing vertical at a point; which tilt of the axis in its own vertical
// plane avoids a collision; how far a vertical tool must be lifted to be free.
//
// Every test runs on any OpenMP thread and moves only the calling thread's
// slot (toolAsmSlotCurrent); the obstacles, meshes and the part-test model are
// only read. A thread without a slot (no set-up, a nested team, a thread
// number beyond the table) gets a collision, never a free answer.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolAsmSlot;

// Result of the assembly test.
enum ToolAsmResult : int32_t {
  kAsmFree = 1,
  kAsmDegenerate = -1,     // no frame for the axis (or no slot for the thread)
  kAsmCommon = -2,         // head or holder against the common obstacle; any hit of the vertical test
  kAsmHolderHit = -3,
  kAsmHeadHit = -4,
  kAsmExtraHit = -5,
  kAsmExtensionHit = -6,
  kAsmToolHit = -7,
  kAsmPartHit = -10,       // the tool (or its taper cone) against the part
};

// The last obstacle point recorded by a failed avoidance or a hit query.
struct LastCollPoint {
  Vec3 point;
  int32_t recorded;
};

// Records the point (under its own lock).
void lastCollPointSet(const Vec3& point);
// Copies the last recorded point; 1 when one was recorded this run, else 0.
int32_t lastCollPointGet(Vec3* point);

// The full test: tool, extension, holder, head, extra part, then the tool
// against the part. `hitIndex` (may be null) gets the obstacle triangle of the
// first contact pair, or -1.
int32_t toolAsmCollides(const Vec3& point, const Vec3& axis, int32_t* hitIndex);
// Extension, holder and head only (no tool, no extra part, no part test).
int32_t toolAsmCollidesHolder(const Vec3& point, const Vec3& axis, int32_t* hitIndex);
// toolAsmCollides; `hitPoint` (may be null) starts as the point itself and for
// -2 to -5 with a hit triangle becomes that obstacle triangle's first corner,
// which is then recorded as the last collision point.
int32_t toolAsmCollidesGetHit(const Vec3& point, const Vec3& axis, Vec3* hitPoint);
// Vertical test of all parts; its code becomes the slot's hit code. 1 or -2.
int32_t toolAsmCollidesVertical(const Vec3& point);
// Vertical test (tool standing on +z at the point): 1, -2 or the vertical
// hook's result; `code` gets the CollKind of the hit (0 free).
int32_t toolAsmTestVertical(const Vec3& point, int32_t allParts, int32_t* code);
// Avoidance by tilting in the axis's vertical plane: 0 free as given, -2 not
// avoidable (axis unchanged), else the avoidance mode (1 a tilt toward the
// cone angle or vertical was free, 2 a wider or later search; a non-zero
// `mode` is returned as given) with the axis replaced by the free one found.
int32_t toolAsmAvoidByTilt(const Vec3& point, Vec3* axis, int32_t tryAvoid, int32_t mode);
// Lift of a vertical tool until free (within 0.01): 1 with `lift` raised (or
// unchanged when already free), -1 without an obstacle mesh to bound it or
// when even well above the obstacle it collides.
int32_t toolAsmLiftSearch(const Vec3& point, double* lift);
// axis = (sin t d.x, sin t d.y, cos t).
void toolAsmTiltAxis(Vec3* axis, const Vec3& direction, double tilt);

// ---- internals ---------------------------------------------------------------

// The five-axis test with or without the tool, extra part and part test.
int32_t toolAsmTestAt(const Vec3& point, const Vec3& axis, int32_t* hitIndex, int32_t allParts);
// Identity frame and refit for the slot's five objects; clears its moved flag.
void toolAsmSlotResetFrames(ToolAsmSlot* slot);
// Vertical hook: (point, in/out code, all parts) -> result. None is ever set
// by the system; tests may set one.
using ToolAsmVerticalHookFn = int32_t (*)(const Vec3& point, int32_t* code, int32_t allParts);
void toolAsmSetVerticalHook(ToolAsmVerticalHookFn hook);
// The hook with all parts = 1; 1 when none is set.
int32_t toolAsmVerticalHook(const Vec3& point, int32_t* code);
// The tool frame of a unit axis: rows y, x, a with x = unit(a x z), or
// unit(a x y) for an axis along z, y = unit(x x a). -1 when it cannot be built.
int toolAsmAxisFrame(const Vec3& axis, Vec3 rows[3]);

// Run start: no recorded point, the avoidance message may be sent again.
void toolAsmCollideResetRun();
