// XY bucket grid over a model's box and the near-point queries on a model.
//
// Each cell lists, in ascending order, the indices of the elements whose XY box
// grown by a margin touches it; since a model's elements are sorted highest
// first, so is every cell list. Points outside the grid map to the nearest
// border cell. A grid is filled once and only read afterwards.
#pragma once

#include "geometry/vec.h"

#include <cmath>
#include <cstdint>

struct SurfaceModel;

struct BucketCell {
  int32_t count;
  int32_t capacity;
  int32_t* indices;
};

struct BucketGrid {
  int32_t rows;     // along y, at least 1
  int32_t columns;  // along x, at least 1
  double x0, y0;
  double x1, y1;
  double cellHeight;
  double cellWidth;
  BucketCell** cellRows;  // rows arrays of columns cells
};

// New grid with every cell empty and room for `cellCapacity` indices; null for
// rows or columns <= 0 or out of memory.
BucketGrid* bucketGridCreate(int32_t rows, int32_t columns, int32_t cellCapacity);
void bucketGridFree(BucketGrid* grid);

// Row or column index of coordinate t: trunc((t - origin) / size), clamped to
// [0, last]; a lookup with no cell extent (size 0) falls into the first cell.
inline int32_t bucketGridIndex(double t, double origin, double size, int32_t count) {
  double f = (t - origin) / size;
  if (!(f >= 0.0) || std::isinf(f)) return 0;
  if (f >= static_cast<double>(count - 1)) return count - 1;
  return static_cast<int32_t>(f);
}

inline const BucketCell* bucketGridCell(const BucketGrid* grid, double x, double y) {
  if (!grid) return nullptr;
  int32_t r = bucketGridIndex(y, grid->y0, grid->cellHeight, grid->rows);
  int32_t c = bucketGridIndex(x, grid->x0, grid->cellWidth, grid->columns);
  return &grid->cellRows[r][c];
}

// Sets the grid's extent from the box and enters every element whose box grown
// by `margin` touches a cell; 1, or -1 out of memory (cells filled so far stay).
int bucketGridFill(BucketGrid* grid, int32_t n, const Vec3& boxMin, const Vec3& boxMax,
                   const Vec3* elemBoxMin, const Vec3* elemBoxMax, double margin);

// Distance from p to the triangle and its nearest point.
double triPointNearest(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p,
                       Vec3* nearest);

// 0 and a point of the model closer than `radius` to p (the first in scan order);
// 1 when there is none.
int surfModelFindNear(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out);
int surfModelFindNearTri(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out);
int surfModelFindNearQuad(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out);
// 1 and the nearest point among the candidate triangles that pass the box
// pre-test with `radius`; 0 (out untouched) when none is a candidate.
int surfModelNearestTri(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out);
