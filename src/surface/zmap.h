// The z-map: a grid of model heights over a model's XY box, read by the holder
// and link checks. It is filled column by column: a point probe (a flat end of
// radius 0) is dropped along each column with the path calculator of the
// model's kind.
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
// Fills every node from the model (its further models included): the model's
// height below the node, zMin where the probe touches nothing (or the model
// lies below zMin), and the gap height zMin - 1 where the height lies above
// zMax or the column has no point at the node. Every node holds the gap height
// before the columns are dropped. `lowestHeight` becomes zMin. Not re-entrant:
// the path calculators' tool override is the probe meanwhile (restored after),
// and their team has one thread per 256 rows at most.
// 1; -1 for a null z-map or model, out of memory or a column whose
// calculation failed, -2 when the host stopped it (the columns after it keep
// the gap height). A |step| below 1e-5 leaves it untouched: 1.
int zMapFill(ZMap* zmap, const SurfaceModel* model);

// The most nodes a z-map holds.
constexpr int64_t kZMapNodeCap = int64_t(1) << 24;
