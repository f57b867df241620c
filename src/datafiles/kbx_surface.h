// kbx surface files: B-spline and pipe surfaces with offset and trimming
// loops, read line by line in the file's fixed layout, and their points.
//
// The reader runs once, on one thread; kbxSurfPoint only reads a surface and
// may be called from any number of threads at once.
#pragma once

#include <cstdint>

#include "geometry/nurbs.h"
#include "geometry/vec.h"

// One trimming loop in the surface's parameter space: (u, v) points.
struct KbxTrimLoop {
  Vec2* points;
  int32_t count;
};

// A surface of a kbx surface file; owned by its KbxSurfArray.
struct KbxSurface {
  int32_t hasOffset;      // 1 when |offset| exceeds 0.0001
  double offset;          // distance along the unit normal
  int32_t trimLoopCount;  // 0 for an untrimmed surface and for a "surface3D" trim
  KbxTrimLoop* trimLoops;
  NurbsSurf surf;
  // Box of all trimming points; without trims the largest finite double for
  // the minima and its negative for the maxima.
  double trimMinU, trimMinV, trimMaxU, trimMaxV;
};

// The surfaces of one or more files, in file order.
struct KbxSurfArray {
  int32_t capacity;
  int32_t count;
  KbxSurface* surfaces;
};

// Empty array with room for max(n, 3) surfaces, or null.
KbxSurfArray* kbxSurfArrayCreate(int n);
// Frees every surface's arrays and the array; 1, also for null.
int kbxSurfArrayFree(KbxSurfArray* array);

// Appends the surfaces of the file at `path`: 1 (also when the file holds no
// surface), 0 for a null path or array, -1 when the file cannot be opened or a
// surface fails; the surfaces read before a failure stay in the array. When
// the mirror is on for surfaces (geometry kind 2) the control points of the
// surfaces appended are mirrored.
int kbxSurfRead(const char* path, KbxSurfArray* array);

// Point at the normalised parameters (u, v), moved by the offset along the
// unit normal: 0, or -1 (message 568) when the surface cannot be evaluated.
int kbxSurfPoint(const KbxSurface* surface, double u, double v, Vec3* point);
