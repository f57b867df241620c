// Surface model records: lifetime, tools and their allowances, grids, and the
// two models of the flank computation.
#include "surface/surf_model.h"

#include "framework/mem.h"
#include "surface/box_tree.h"
#include "surface/bucket_grid.h"
#include "surface/contact.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

// ---- tools -------------------------------------------------------------------

void toolShapeRetype(ToolShape* tool) {
  if (std::fabs(tool->cornerRadius - tool->radius) < 1e-5)
    tool->type = kToolBall;
  else if (std::fabs(tool->cornerRadius) < 1e-5)
    tool->type = kToolFlat;
  else
    tool->type = kToolTorus;
}

TaperParams toolTaperValues(const ToolShape* tool) {
  TaperParams t;
  const double R = tool->radius;
  double a = tool->taperAngle * (kPi / 180.0);
  double c = 0.0;
  if (tool->type == kToolBall) c = R;
  if (tool->type == kToolTorus) c = tool->cornerRadius;
  t.on = tool->taperOn;
  t.angleDeg = tool->taperAngle;
  t.height = tool->taperHeight;
  t.tangentHeight = -c * std::sin(a);
  t.tangentRadius = (R - c) + c * std::cos(a);
  t.topHeight = tool->taperHeight;
  t.topRadius = t.tangentRadius + std::tan(a) * (t.topHeight - t.tangentHeight);
  t.growth = t.topRadius - R;
  return t;
}

namespace {
// The taper values are a pure function of a tool; each thread keeps the ones it
// computed last, so parallel callers never share them.
thread_local TaperParams taperCurrent;
}  // namespace

void toolTaperCompute(const ToolShape* tool) { taperCurrent = toolTaperValues(tool); }

const TaperParams* toolTaperParams() { return &taperCurrent; }

// ---- records and lifetime ------------------------------------------------------

SurfaceModel* surfModelInit(SurfaceModel* model, int32_t kind) {
  std::memset(model, 0, sizeof *model);
  model->kind = kind;
  model->step = 1.0;
  model->tolerance = 0.008;
  return model;
}

SurfaceModel* surfModelCopy(const SurfaceModel* model) {
  SurfaceModel* copy = static_cast<SurfaceModel*>(memAllocZero(sizeof(SurfaceModel)));
  if (!copy) return nullptr;
  *copy = *model;
  copy->tool = nullptr;
  copy->subModels = nullptr;
  if (model->tool) {
    copy->tool = static_cast<ToolShape*>(memAllocZero(sizeof(ToolShape)));
    if (!copy->tool) {
      memFree(copy);
      return nullptr;
    }
    *copy->tool = *model->tool;
  }
  SurfaceSubModel** tail = &copy->subModels;
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next) {
    SurfaceSubModel* node = static_cast<SurfaceSubModel*>(memAllocZero(sizeof(SurfaceSubModel)));
    if (!node) {
      surfModelFree(copy);
      return nullptr;
    }
    *node = *s;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
  }
  return copy;
}

void surfModelFreeNodes(SurfaceModel* model) {
  SurfaceSubModel* s = model->subModels;
  while (s) {
    SurfaceSubModel* next = s->next;
    memFree(s);
    s = next;
  }
  model->subModels = nullptr;
}

void surfModelFree(SurfaceModel* model) {
  if (!model) return;
  surfModelFreeNodes(model);
  memFree(model->tool);
  memFree(model);
}

namespace {
// Frees the facets, boxes and grid of a model or a further model and clears
// their fields; the record itself stays.
template <class Model>
void freeGeometryOf(Model* m) {
  triListFree(m->triangles);
  m->triangles = nullptr;
  memFree(m->elements);
  m->elements = nullptr;
  m->elementCount = 0;
  memFree(m->elemBoxMin);
  m->elemBoxMin = nullptr;
  memFree(m->elemBoxMax);
  m->elemBoxMax = nullptr;
  bucketGridFree(m->grid);
  m->grid = nullptr;
  boxTreeFree(m->tree);
  m->tree = nullptr;
}
}  // namespace

void surfModelFreeGeometry(SurfaceModel* model) {
  freeGeometryOf(model);
  for (SurfaceSubModel* s = model->subModels; s; s = s->next) freeGeometryOf(s);
  surfModelFreeNodes(model);
}

int surfModelIsEmpty(const SurfaceModel* model) {
  if (surfModelCount(model) > 0) return 0;
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next)
    if (surfModelCount(s->kind, s->triangles, s->elementCount) > 0) return 0;
  return 1;
}

// ---- tool allowances -----------------------------------------------------------

namespace {

// Calls fn(tool, isMain) for the model's tool and every further model's tool.
template <class Fn>
void surfModelEachTool(SurfaceModel* model, Fn fn) {
  if (model->tool) fn(model->tool, true);
  for (SurfaceSubModel* s = model->subModels; s; s = s->next) fn(&s->tool, false);
}

}  // namespace

int toolShapeAddRadius(ToolShape* tool, double x) {
  int changed = 0;
  if (tool->radius + x > 1e-5) {
    tool->radius += x;
    changed = 1;
  }
  if (x < 0.0) tool->shaftDiameter += 2.0 * x;
  return changed;
}

int surfModelAddRadius(SurfaceModel* model, double x) {
  int changed = 0;
  surfModelEachTool(model, [&](ToolShape* t, bool isMain) {
    if (toolShapeAddRadius(t, x) && isMain) changed = 1;
  });
  return changed;
}

int surfModelAddRadiusRetype(SurfaceModel* model, double x) {
  int changed = 0;
  surfModelEachTool(model, [&](ToolShape* t, bool isMain) {
    if (t->radius + x > 1e-5) {
      t->radius += x;
      toolShapeRetype(t);
      if (isMain) changed = 1;
    }
  });
  return changed;
}

void surfModelAddCornerRadius(SurfaceModel* model, double x) {
  surfModelEachTool(model, [&](ToolShape* t, bool isMain) {
    t->cornerRadius += x;
    if (!isMain) {
      toolShapeRetype(t);
      return;
    }
    if (t->cornerRadius < 0.0) t->cornerRadius = 0.0;
    if (std::fabs(t->cornerRadius - t->radius) < 1e-5 && std::fabs(t->radius) >= 1e-5)
      t->type = kToolBall;
    else if (std::fabs(t->cornerRadius) < 1e-5)
      t->type = kToolFlat;
    else
      t->type = kToolTorus;
  });
}

void surfModelSetTipOffset(SurfaceModel* model, double x) {
  surfModelEachTool(model, [&](ToolShape* t, bool) { t->tipOffset = x; });
}

void surfModelClearTaper(SurfaceModel* model) {
  surfModelEachTool(model, [&](ToolShape* t, bool) {
    t->taperHeight = 0.0;
    t->shaftDiameter = 0.0;
    t->chamferLength = 0.0;
    t->taperAngle = 0.0;
    t->taperOn = 0;
  });
}

// ---- grids ---------------------------------------------------------------------

namespace {

// Most cells of a model grid: about 400 cells suit any ordinary box, but a long
// thin box (one outlying vertex is enough) would get a column per unit of its
// length. Beyond the floor, which every ordinary box stays below, a grid gets
// no more cells than the model has elements, and never more than the cap.
constexpr double kGridCellsFloor = 1024.0;
constexpr double kGridCellsCap = 4096.0;

// Rows and columns of the grid of n elements over the box: the sizing by the
// box's aspect, with the longer side cut back to the cell limit.
void surfGridSize(int32_t n, const Vec3& boxMin, const Vec3& boxMax, int32_t* rowsOut, int32_t* columnsOut) {
  double aspect = (boxMax.x + 1.0 - boxMin.x) / (boxMax.y + 1.0 - boxMin.y);
  if (!(aspect > 0.0)) aspect = 1.0;  // extents that overflow both ways
  double rows = std::floor(std::sqrt(400.0 / aspect)) + 1.0;
  double columns = std::floor(rows * aspect) + 1.0;
  const double limit = std::min(kGridCellsCap, std::max(kGridCellsFloor, double(n)));
  if (rows * columns > limit) {
    if (rows <= columns)
      columns = std::max(1.0, std::floor(limit / rows));
    else
      rows = std::max(1.0, std::floor(limit / columns));
  }
  *rowsOut = int32_t(rows);
  *columnsOut = int32_t(columns);
}

// Builds the grid of one geometry set (about 400 cells over its box); 1, or -1
// when the grid could not be created or filled (no grid is left).
int surfBuildOneGrid(const ToolShape* tool, int32_t n, const Vec3& boxMin, const Vec3& boxMax,
                     const Vec3* elemBoxMin, const Vec3* elemBoxMax, BucketGrid** out) {
  bucketGridFree(*out);
  *out = nullptr;
  double r = 0.0, shaft = 0.0;
  if (tool) {
    r = tool->radius;
    if (tool->taperOn) {
      toolTaperCompute(tool);
      r += toolTaperParams()->growth;
    }
    shaft = tool->shaftDiameter / 2.0;
  }
  // At least the reach of a probe of no width anywhere over the box.
  const double far = std::max({std::fabs(boxMin.x), std::fabs(boxMin.y), std::fabs(boxMax.x), std::fabs(boxMax.y)});
  double margin = std::max({r, shaft, dropProbeReachAt(far)});
  int32_t rows, columns;
  surfGridSize(n, boxMin, boxMax, &rows, &columns);
  BucketGrid* grid = bucketGridCreate(rows, columns, 100);
  if (!grid) return -1;
  if (bucketGridFill(grid, n, boxMin, boxMax, elemBoxMin, elemBoxMax, margin) < 0) {
    bucketGridFree(grid);
    return -1;
  }
  *out = grid;
  return 1;
}

// Builds the box tree of one geometry set; 1, or -1 out of memory (no tree).
int surfBuildOneTree(int32_t n, const Vec3* elemBoxMin, const Vec3* elemBoxMax, BoxTree** out) {
  boxTreeFree(*out);
  *out = nullptr;
  if (!elemBoxMin || !elemBoxMax) return 1;
  *out = boxTreeBuild(n, elemBoxMin, elemBoxMax);
  return *out ? 1 : -1;
}

}  // namespace

int surfModelBuildGrids(SurfaceModel* model) {
  if (surfModelCount(model) <= 0) return 1;
  int result = surfBuildOneGrid(model->tool, surfModelCount(model), model->boxMin, model->boxMax,
                                model->elemBoxMin, model->elemBoxMax, &model->grid);
  if (surfBuildOneTree(surfModelCount(model), model->elemBoxMin, model->elemBoxMax, &model->tree) < 0)
    result = -1;
  for (SurfaceSubModel* s = model->subModels; s; s = s->next) {
    int32_t n = surfModelCount(model->kind, s->triangles, s->elementCount);
    if (n <= 0) continue;
    if (surfBuildOneGrid(&s->tool, n, s->boxMin, s->boxMax, s->elemBoxMin, s->elemBoxMax,
                         &s->grid) < 0)
      result = -1;
    // The lifts read a further model in its own kind.
    int32_t own = surfModelCount(s->kind, s->triangles, s->elementCount);
    if (own > 0 && surfBuildOneTree(own, s->elemBoxMin, s->elemBoxMax, &s->tree) < 0) result = -1;
  }
  if (model->tool && model->tool->taperOn && model->subModels) toolTaperCompute(model->tool);
  return result;
}

BucketGrid* surfModelGridForCone(const SurfaceModel* model, double length, double angle) {
  int32_t n = surfModelCount(model);
  if (n <= 0) return nullptr;
  double b = std::fabs(angle) < 1e-5 ? 0.001 : angle;
  double radius = 0.0;
  if (model->tool) {
    radius = model->tool->radius;
    if (model->tool->taperOn) b += model->tool->taperAngle * (kPi / 180.0);
  }
  double reach = length * std::sin(std::min(b, kPi / 2.0)) + radius;
  double cell = 2.0 * reach;
  Vec3 lo = model->boxMin, hi = model->boxMax;
  if (model->kind == kSurfKindTriangles) {
    lo = model->triangles->boxMin;
    hi = model->triangles->boxMax;
  }
  auto cells = [&](double extent) {
    double f = std::fabs(extent) / cell;
    if (std::isnan(f)) return 1;
    if (!(f < 29.0)) return 30;
    return int(std::floor(f)) + 1;
  };
  BucketGrid* grid = bucketGridCreate(cells(hi.y - lo.y), cells(hi.x - lo.x), 100);
  if (!grid) return nullptr;
  if (bucketGridFill(grid, n, lo, hi, model->elemBoxMin, model->elemBoxMax, reach) < 0) {
    bucketGridFree(grid);
    return nullptr;
  }
  return grid;
}

// ---- the two models of the flank computation ---------------------------------------

namespace {

struct SurfStaticState {
  bool ready;
  ToolShape tool;
  SurfaceModel part;
  SurfaceModel clip;
};
SurfStaticState surfStatic;

void surfStaticLoadValues(SurfaceModel* m) {
  std::memset(m, 0, sizeof *m);
  m->kind = kSurfKindElements;
  m->tool = &surfStatic.tool;
  m->step = 1.0;
  m->tolerance = 0.005;
  m->stripStep = 20.0;
  m->regionCheck = 1;
  m->zMin = -10000.0;
  m->zMax = 10000.0;
}

void surfStaticReset() {
  std::memset(&surfStatic.tool, 0, sizeof surfStatic.tool);
  surfStatic.tool.type = kToolFlat;
  surfStatic.tool.radius = 5.0;
  surfStaticLoadValues(&surfStatic.part);
  surfStaticLoadValues(&surfStatic.clip);
  surfStatic.ready = true;
}

SurfStaticState& surfStaticState() {
  if (!surfStatic.ready) surfStaticReset();
  return surfStatic;
}

}  // namespace

SurfaceModel* surfModelPart() { return &surfStaticState().part; }
SurfaceModel* surfModelClip() { return &surfStaticState().clip; }
ToolShape* toolShapeCycle() { return &surfStaticState().tool; }

void surfModelReleaseStatic() {
  if (!surfStatic.ready) return;
  surfModelFreeGeometry(&surfStatic.part);
  surfModelFreeGeometry(&surfStatic.clip);
}

void surfaceResetRun() {
  surfModelReleaseStatic();
  surfStaticReset();
  taperCurrent = TaperParams{};
}
