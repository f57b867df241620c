#include "surface/zmap.h"

#include "framework/mem.h"
#include "geometry/toolpath.h"
#include "surface/bucket_grid.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <omp.h>

#include <algorithm>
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

// A flat end of radius 0: the drop finds the model's height right below it.
ToolShape pointProbe() {
  ToolShape t{};
  t.type = kToolFlat;
  return t;
}

// The path calculators' tool override set to `tool` while the object lives,
// the previous override restored afterwards.
struct ToolOverride {
  ToolShape before{};
  int32_t wasOn;
  explicit ToolOverride(const ToolShape& tool) : wasOn(surfCalcGetTool(&before)) { surfCalcSetTool(1, &tool); }
  ~ToolOverride() { surfCalcSetTool(wasOn, &before); }
  ToolOverride(const ToolOverride&) = delete;
  ToolOverride& operator=(const ToolOverride&) = delete;
};

// The team of the path calculators while the object lives: one thread per 256
// nodes of a column at most (a short column costs more to share than to
// drop, the more so on a busy machine), the previous team size restored
// afterwards. The paths do not depend on the team.
constexpr int32_t kZMapNodesPerThread = 256;
struct ColumnTeam {
  int before;
  explicit ColumnTeam(int32_t rows) : before(omp_get_max_threads()) {
    omp_set_num_threads(std::max(1, std::min(before, rows / kZMapNodesPerThread)));
  }
  ~ColumnTeam() { omp_set_num_threads(before); }
  ColumnTeam(const ColumnTeam&) = delete;
  ColumnTeam& operator=(const ColumnTeam&) = delete;
};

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
  const double step = zmap->step;
  zmap->lowestHeight = model->zMin;
  const double gap = model->zMin - 1.0;
  for (int32_t i = 0; i < zmap->rows; ++i)
    for (int32_t j = 0; j < zmap->columns; ++j) zmap->heights[i][j] = gap;

  // The work model shares the geometry; the path calculators may lower its step,
  // set its clearance and normalise its tool, so these are its own.
  SurfaceModel work = *model;
  const ToolShape probe = pointProbe();
  ToolShape workTool = model->tool ? *model->tool : probe;
  work.tool = &workTool;
  work.step = step;
  work.tolerance = step;
  work.boundary = nullptr;
  work.contactInRegion = 0;
  const double zs = std::min(model->boxMin.z, model->zMin);
  work.boxMin.z = zs;

  ToolOverride override(probe);
  ColumnTeam team(zmap->rows);
  ToolPath* path = pathCreate(zmap->rows + 10, 1);
  if (!path) return -1;
  int result = 1;
  const double length = (zmap->rows - 1) * step;
  // A column is straight and axis-parallel: its candidate strip is its own box
  // widened, one window (windows of the model's strip step would make every
  // column cost its length over that step times the triangles).
  work.stripStep = length + std::fabs(step);
  for (int32_t j = 0; j < zmap->columns && result == 1; ++j) {
    const int r = surfPathDropColumn(&work, path, zmap->x0 + j * step, zmap->y0, length, zs);
    if (r != 1) {
      result = r;
      break;
    }
    for (int32_t i = 0; i < zmap->rows; ++i) {
      Vec3 p, axis;
      int hasAxis = 0;
      const int k = pathFindParam(path, i * step, &p, &axis, &hasAxis);
      zmap->heights[i][j] = k < 0 || pathPointKind(path, k) == PATH_KIND_LINK ? gap : p.z;
    }
  }
  pathFree(path);
  return result;
}
