// The z-map: a grid of model heights over a model's XY box, read by the holder
// and link checks.
//
// Not in place yet: zMapFill does not drop the probe. It sets the lowest
// height and puts the gap height (the model's zMin - 1) into every node, the
// value a node takes where the drop finds no point.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct BucketGrid;
struct SurfaceModel;

struct ZMap {
  int32_t rows;          // along y
  int32_t columns;       // along x
  double x0, y0;         // node (0, 0): the first corner of the box
  double step;           // node spacing in x and y
  double lowestHeight;   // -10000 at creation; the model's zMin after filling
  double** heights;      // rows arrays of columns heights; node (i, j) at (x0 + j step, y0 + i step)
  BucketGrid* grid;      // attached by the owner after filling; freed with the z-map
};

// Nodes of spacing `step` over the box from corner0 to corner1: rows =
// int((corner1.y - corner0.y) / step) + 1, columns likewise along x (a
// quotient that is negative, not finite or beyond int32 gives 1). A |step|
// below 1e-5 gives no rows, no columns and no arrays. Null when out of memory
// or when rows x columns exceeds kZMapNodeCap.
ZMap* zMapCreate(double step, const Vec3& corner0, const Vec3& corner1);
// Frees the rows, the row array, the attached grid and the record. Null accepted.
void zMapFree(ZMap* zmap);
// Fills every node from the model. 1, or -1 for a null z-map or model.
int zMapFill(ZMap* zmap, const SurfaceModel* model);

// The most nodes a z-map holds.
constexpr int64_t kZMapNodeCap = int64_t(1) << 24;
