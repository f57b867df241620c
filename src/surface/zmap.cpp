#include "surface/zmap.h"

#include "framework/mem.h"
#include "surface/bucket_grid.h"
#include "surface/surf_model.h"

#include <cmath>
#include <limits>

namespace {

constexpr double kZMapStepMin = 1e-5;

// Nodes along one side: int(extent / step) + 1; 1 for a quotient that is
// negative, not finite or beyond int32.
int64_t nodesAlong(double extent, double step) {
  const double q = extent / step;
  if (!(q >= 0.0) || q >= static_cast<double>(std::numeric_limits<int32_t>::max())) return 1;
  return static_cast<int64_t>(q) + 1;
}

}  // namespace

ZMap* zMapCreate(double step, const Vec3& corner0, const Vec3& corner1) {
  ZMap* zmap = static_cast<ZMap*>(memAllocZero(sizeof(ZMap)));
  if (!zmap) return nullptr;
  zmap->x0 = corner0.x;
  zmap->y0 = corner0.y;
  zmap->step = step;
  zmap->lowestHeight = -10000.0;
  if (!(std::fabs(step) >= kZMapStepMin)) return zmap;
  const int64_t rows = nodesAlong(corner1.y - corner0.y, step);
  const int64_t columns = nodesAlong(corner1.x - corner0.x, step);
  if (rows > kZMapNodeCap / columns) {
    memFree(zmap);
    return nullptr;
  }
  zmap->heights = static_cast<double**>(memAllocZero(static_cast<size_t>(rows) * sizeof(double*)));
  if (!zmap->heights) {
    memFree(zmap);
    return nullptr;
  }
  zmap->rows = static_cast<int32_t>(rows);
  zmap->columns = static_cast<int32_t>(columns);
  for (int64_t i = 0; i < rows; ++i) {
    zmap->heights[i] = static_cast<double*>(memAllocZero(static_cast<size_t>(columns) * sizeof(double)));
    if (!zmap->heights[i]) {
      zMapFree(zmap);
      return nullptr;
    }
  }
  return zmap;
}

void zMapFree(ZMap* zmap) {
  if (!zmap) return;
  if (zmap->heights)
    for (int32_t i = 0; i < zmap->rows; ++i) memFree(zmap->heights[i]);
  memFree(zmap->heights);
  bucketGridFree(zmap->grid);
  memFree(zmap);
}

int zMapFill(ZMap* zmap, const SurfaceModel* model) {
  if (!zmap || !model) return -1;
  if (!(std::fabs(zmap->step) >= kZMapStepMin)) return 1;
  zmap->lowestHeight = model->zMin;
  const double gap = model->zMin - 1.0;
  for (int32_t i = 0; i < zmap->rows; ++i)
    for (int32_t j = 0; j < zmap->columns; ++j) zmap->heights[i][j] = gap;
  return 1;
}
