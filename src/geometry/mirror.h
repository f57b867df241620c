// Optional global mirror of the input geometry in one or two planes.
//
// One heap instance or none, held by a module-wide reference. The set-up
// creates it before any parallel work and the main driver frees it at the end
// of the run; in between it is only read.
#pragma once

#include "geometry/facet.h"
#include "geometry/mat4.h"
#include "geometry/vec.h"

#include <cstdint>

// Geometry kinds with their own on/off byte.
enum MirrorKind {
  kMirrorFacets = 1,       // binary facet files and the surface-model loading
  kMirrorKbxSurfaces = 2,  // kbx surfaces
  kMirrorUnused = 3,       // no reader
  kMirrorBoundaries = 4,   // boundary and profile files
  kMirrorToolContours = 5  // tool contour files
};

struct MirrorTransform {
  uint8_t kindOn[5];  // kinds 1 .. 5
  int32_t sign;       // -1 when exactly one plane mirrors, else 1
  Mat4 point;         // P: p' = p * P
  Mat4 inverse;       // P^-1
};

// Reflection in the plane through `position` normal to `normal` (not
// normalised): F^-1 * diag(1, 1, -1, 1) * F with F = mat4FromOriginAxis. 1; 0
// with the identity when the normal is null or no frame can be formed.
int mirrorPlaneMatrices(const Vec3& position, const Vec3& normal, Mat4* out);
// Fills an instance from two planes (the first applied first).
void mirrorInit(MirrorTransform* m, const Vec3& pos1, const Vec3& normal1, const Vec3& pos2, const Vec3& normal2);

// Replaces the global instance (an existing one is freed first). 1 on success;
// 0 without an instance when both normals are null; -1 without an instance when
// the allocation fails.
int mirrorCreate(const Vec3& pos1, const Vec3& normal1, const Vec3& pos2, const Vec3& normal2);
void mirrorFree();
// The global instance or null.
const MirrorTransform* mirrorCurrent();

// On the global instance (what the readers call):
int mirrorKindEnabled(int kind);          // the kind's byte; 0 for other kinds or without an instance
void mirrorKindSet(int kind, int flag);   // 1 for a non-zero flag; nothing without an instance
int mirrorPoint(Vec3* p);                 // p = p * P: 1, or 0 without an instance
int mirrorPointInverse(Vec3* p);          // p = p * P^-1: 1, or 0
int mirrorTriangle(QuadFacet* facet);     // all four corners: 1, or 0
int mirrorTriangle(Triangle3* triangle);  // all three corners: 1, or 0
int mirrorOrientationSign();              // the sign; 1 without an instance

// The same work on a given instance.
int mirrorKindFlag(const MirrorTransform& m, int kind);
void mirrorKindFlagSet(MirrorTransform* m, int kind, int flag);
void mirrorApplyPoint(const MirrorTransform& m, Vec3* p);
void mirrorApplyInverse(const MirrorTransform& m, Vec3* p);
void mirrorApplyTriangle(const MirrorTransform& m, QuadFacet* facet);
void mirrorApplyTriangle(const MirrorTransform& m, Triangle3* triangle);

// Run start: no mirror.
void mirrorResetRun();
