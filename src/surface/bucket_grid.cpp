/*
 * Builds, fills and frees a grid of buckets over the XY plane, each bucket a growable array of
 * element indices. Creation allocates a row table, then the rows, then optional starting room per
 * cell. Filling sets the extent and enters each element in the block of cells its grown box spans,
 * using the same index function as point lookups, so both clamp to border cells alike.
 */
#include "surface/bucket_grid.h"

#include "framework/mem.h"

#include <cstddef>

BucketGrid* bucketGridCreate(int32_t rows, int32_t columns, int32_t cellCapacity) {
  if (rows <= 0 || columns <= 0 || cellCapacity < 0) return nullptr;
  BucketGrid* grid = static_cast<BucketGrid*>(memAllocZero(sizeof(BucketGrid)));
  if (!grid) return nullptr;
  // Set before any row exists, because bucketGridFree walks by these sizes when a later allocation
  // fails.
  grid->rows = rows;
  grid->columns = columns;
  grid->cellRows = static_cast<BucketCell**>(memAllocZero(sizeof(BucketCell*) * size_t(rows)));
  if (!grid->cellRows) {
    bucketGridFree(grid);
    return nullptr;
  }
  for (int32_t r = 0; r < rows; ++r) {
    BucketCell* row = static_cast<BucketCell*>(memAllocZero(sizeof(BucketCell) * size_t(columns)));
    grid->cellRows[r] = row;
    if (!row) {
      bucketGridFree(grid);
      return nullptr;
    }
    for (int32_t c = 0; c < columns; ++c) {
      if (cellCapacity > 0) {
        row[c].indices = static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * size_t(cellCapacity)));
        if (!row[c].indices) {
          bucketGridFree(grid);
          return nullptr;
        }
      }
      row[c].capacity = cellCapacity;
    }
  }
  return grid;
}

// Also takes a half-built grid: rows not yet reached are still null from the zeroed table and are
// skipped.
void bucketGridFree(BucketGrid* grid) {
  if (!grid) return;
  if (grid->cellRows) {
    for (int32_t r = 0; r < grid->rows; ++r) {
      BucketCell* row = grid->cellRows[r];
      if (!row) continue;
      for (int32_t c = 0; c < grid->columns; ++c) memFree(row[c].indices);
      memFree(row);
    }
    memFree(grid->cellRows);
  }
  memFree(grid);
}

namespace {

// Appends index i to the cell, doubling a full cell first; false out of memory.
bool bucketCellAppend(BucketCell* cell, int32_t i) {
  if (cell->count >= cell->capacity) {
    // Doubling alone would leave a capacity of 0 at 0, so growth is at least one: 0, 1, 2, 4. The
    // 64-bit sum cannot overflow before the INT32_MAX check.
    int64_t grown = int64_t(cell->capacity) * 2;
    if (grown < int64_t(cell->capacity) + 1) grown = int64_t(cell->capacity) + 1;
    if (grown > INT32_MAX) return false;
    void* block = memRealloc(cell->indices, sizeof(int32_t) * size_t(grown));
    if (!block) return false;
    cell->indices = static_cast<int32_t*>(block);
    cell->capacity = static_cast<int32_t>(grown);
  }
  cell->indices[cell->count++] = i;
  return true;
}

}  // namespace

int bucketGridFill(BucketGrid* grid, int32_t n, const Vec3& boxMin, const Vec3& boxMax,
                   const Vec3* elemBoxMin, const Vec3* elemBoxMax, double margin) {
  grid->x0 = boxMin.x;
  grid->y0 = boxMin.y;
  grid->x1 = boxMax.x;
  grid->y1 = boxMax.y;
  grid->cellHeight = (grid->y1 - grid->y0) / grid->rows;
  grid->cellWidth = (grid->x1 - grid->x0) / grid->columns;
  // Ascending i keeps every cell list sorted. With y0 = 0, cellHeight 2 and margin 0.5, a box from
  // y 3 to 5 spans 2.5 to 5.5, hence rows 1 and 2.
  for (int32_t i = 0; i < n; ++i) {
    int32_t r0 = bucketGridIndex(elemBoxMin[i].y - margin, grid->y0, grid->cellHeight, grid->rows);
    int32_t r1 = bucketGridIndex(elemBoxMax[i].y + margin, grid->y0, grid->cellHeight, grid->rows);
    int32_t c0 = bucketGridIndex(elemBoxMin[i].x - margin, grid->x0, grid->cellWidth, grid->columns);
    int32_t c1 = bucketGridIndex(elemBoxMax[i].x + margin, grid->x0, grid->cellWidth, grid->columns);
    for (int32_t r = r0; r <= r1; ++r)
      for (int32_t c = c0; c <= c1; ++c)
        if (!bucketCellAppend(&grid->cellRows[r][c], i)) return -1;
  }
  return 1;
}
