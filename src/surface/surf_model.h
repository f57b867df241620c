// The faceted model of the part (and of every obstacle a tool may touch): a
// triangle list (kind 3) or an array of QuadFacet elements (any other kind), with
// a box per element, the overall box, an XY bucket grid, the tool that is dropped
// onto or lifted off it and a list of further check models.
//
// Every loaded model keeps its elements sorted by their highest corner, highest
// first; the contact and near-point scans stop at the first element that lies
// wholly below their height of interest.
#pragma once

#include "geometry/facet.h"
#include "geometry/trilist.h"
#include "geometry/vec.h"

#include <cmath>
#include <cstdint>

struct BoxTree;
struct BucketGrid;
struct ClipBoundary;
struct GuideCurve;

constexpr int32_t kSurfKindTriangles = 3;
constexpr int32_t kSurfKindElements = 4;

constexpr int16_t kToolBall = 1;
constexpr int16_t kToolFlat = 2;
constexpr int16_t kToolTorus = 3;
constexpr int16_t kToolCone = 10;
constexpr int16_t kToolBallAlt = 13;  // lifted as a ball on element models

struct ToolShape {
  int16_t type;          // 1 ball, 2 flat end, 3 torus, 10 cone segment
  double radius;         // R
  double cornerRadius;   // r: R for a ball, 0 for a flat end
  double tipOffset;      // offset of the tip along the axis (tool allowance)
  double taperHeight;    // height where the taper cone ends, from the corner arc centre
  double shaftDiameter;
  double chamferLength;  // length of the chamfer above taperHeight
  double taperAngle;     // taper half-angle in degrees
  int16_t taperOn;       // 1 when the taper cone is active
};

// Derived values of a tool's taper cone.
struct TaperParams {
  int32_t on;
  double angleDeg;
  double height;
  double tangentRadius;
  double topRadius;
  double tangentHeight;
  double topHeight;
  double growth;  // how far the taper cone reaches beyond the cutter radius
};

struct SurfaceSubModel {
  int32_t kind;
  QuadFacet* elements;
  int32_t elementCount;
  TriList* triangles;
  Vec3* elemBoxMax;
  Vec3* elemBoxMin;
  Vec3 boxMin, boxMax;
  ToolShape tool;  // held by value
  BucketGrid* grid;
  int32_t checkModel;  // 1: treated as a check model by the calculators
  SurfaceSubModel* next;
  BoxTree* tree;  // box tree of the element boxes (built with the grid), or null
};

struct SurfaceModel {
  int32_t kind;  // 3 triangle model, any other kind an element model
  QuadFacet* elements;
  int32_t elementCount;
  TriList* triangles;
  Vec3* elemBoxMax;
  Vec3* elemBoxMin;
  Vec3 boxMin, boxMax;
  ToolShape* tool;
  ClipBoundary* boundary;
  GuideCurve* guide;
  int32_t contactInRegion;
  int32_t clearanceMode;
  double step;
  double tolerance;
  double stripStep;
  int32_t regionCheck;
  int32_t randomStep;
  double clearance;
  double zMin, zMax;
  void* presorted;
  BucketGrid* grid;
  SurfaceSubModel* subModels;
  // Allowance left on the part: the tool assembly's part test reduces its
  // tool by it and its clearances are raised to it. 0 after every init; the
  // cycle never sets it.
  double stockAllowance;
  // Box tree of the element boxes, built with the grid: the lift queries
  // without a candidate list visit only the elements near the tool's axis.
  BoxTree* tree;
};

// Number of elements (kind 3: triangles) a model or further model holds.
inline int32_t surfModelCount(int32_t kind, const TriList* triangles, int32_t elementCount) {
  if (kind == kSurfKindTriangles) return triangles ? triangles->count : 0;
  return elementCount;
}
inline int32_t surfModelCount(const SurfaceModel* m) {
  return surfModelCount(m->kind, m->triangles, m->elementCount);
}

// The geometry of a model or of one of its further models, as the scans read
// it. `count` is 0 when an array that the kind needs is missing, so a scan over
// a model without geometry finds nothing.
struct SurfGeometry {
  int32_t kind;
  const TriList* triangles;
  const QuadFacet* elements;
  int32_t count;
  const Vec3* boxMin;  // per-element boxes
  const Vec3* boxMax;
  const ToolShape* tool;
  const BucketGrid* grid;
};

inline SurfGeometry surfGeometryOf(int32_t kind, const TriList* triangles, const QuadFacet* elements,
                                   int32_t elementCount, const Vec3* boxMin, const Vec3* boxMax,
                                   const ToolShape* tool, const BucketGrid* grid) {
  SurfGeometry g{kind, triangles, elements, 0, boxMin, boxMax, tool, grid};
  const bool present = (kind == kSurfKindTriangles ? triangles != nullptr : elements != nullptr);
  if (present && boxMin && boxMax) g.count = surfModelCount(kind, triangles, elementCount);
  return g;
}
inline SurfGeometry surfGeometryOf(const SurfaceModel* m) {
  return surfGeometryOf(m->kind, m->triangles, m->elements, m->elementCount, m->elemBoxMin,
                        m->elemBoxMax, m->tool, m->grid);
}
// A further model read as `kind` (the near-point queries read them in the
// model's kind); its own kind by default.
inline SurfGeometry surfGeometryOf(const SurfaceSubModel* s, int32_t kind) {
  return surfGeometryOf(kind, s->triangles, s->elements, s->elementCount, s->elemBoxMin,
                        s->elemBoxMax, &s->tool, s->grid);
}
inline SurfGeometry surfGeometryOf(const SurfaceSubModel* s) { return surfGeometryOf(s, s->kind); }

// ---- tools -------------------------------------------------------------------

// Re-typing rule: ball when |r - R| < 1e-5, else flat when |r| < 1e-5, else torus.
void toolShapeRetype(ToolShape* tool);
// Taper values of a tool (pure function).
TaperParams toolTaperValues(const ToolShape* tool);
// Computes the taper values of `tool` and keeps them as the calling thread's
// current values.
void toolTaperCompute(const ToolShape* tool);
// The values of the last toolTaperCompute on this thread.
const TaperParams* toolTaperParams();

// ---- records and lifetime ------------------------------------------------------

SurfaceModel* surfModelInit(SurfaceModel* model, int32_t kind);
SurfaceModel* surfModelCopy(const SurfaceModel* model);
void surfModelFree(SurfaceModel* model);
void surfModelFreeNodes(SurfaceModel* model);
void surfModelFreeGeometry(SurfaceModel* model);
int surfModelIsEmpty(const SurfaceModel* model);

// ---- tool allowances (the model's tool and every further model's tool) ----------

// A tool's radius grows by x when it stays above 1e-5 (1 then, else 0); a
// negative x also narrows the shaft by 2x.
int toolShapeAddRadius(ToolShape* tool, double x);
int surfModelAddRadius(SurfaceModel* model, double x);
int surfModelAddRadiusRetype(SurfaceModel* model, double x);
void surfModelAddCornerRadius(SurfaceModel* model, double x);
void surfModelSetTipOffset(SurfaceModel* model, double x);
void surfModelClearTaper(SurfaceModel* model);

// ---- grids ---------------------------------------------------------------------

// Grid and box tree of the model and of every further model: about 400
// cells, never more than max(1024, element count) nor 4096. 1, or -1 when a
// grid or tree could not be built (that one null, the others kept); callers
// treat -1 as a failed load.
int surfModelBuildGrids(SurfaceModel* model);
// New grid sized for a cone reaching `length` at `angle` (radians), filled with
// every element; null when the model is empty or out of memory.
BucketGrid* surfModelGridForCone(const SurfaceModel* model, double length, double angle);

// ---- loading -------------------------------------------------------------------

// 0 ok; -2 name, open or read failure; -4 bad binary facet file; -1 out of
// memory. On failure the model holds no geometry.
int surfModelLoad(SurfaceModel* model, const char* fileName);
int surfModelLoadPair(SurfaceModel* model, const char* first, const char* second);
int surfModelMerge(SurfaceModel* model, const SurfaceModel* other);
void surfModelShiftZ(double dz, SurfaceModel* model);

// Converts an extra part file into a binary facet file through the facet
// conversion library found in `libraryDir` (else beside the module). The entry's
// result (0 success), or -1 when the library or its entry cannot be loaded.
int facetFileConvert(const char* input, const char* output, const char* libraryDir,
                     double tolerance);

// ---- helpers of the loaders ------------------------------------------------------

int stlHasExtension(const char* name);

// Every corner finite. A triangle or facet with a corner that is not finite
// has no surface: the sorts put it last and the drops pass over it (the
// readers refuse such corners; a model built by hand may hold one).
inline bool vec3IsFinite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }
inline bool triangleIsFinite(const Triangle3& t) {
  return vec3IsFinite(t.p[0]) && vec3IsFinite(t.p[1]) && vec3IsFinite(t.p[2]);
}
inline bool quadFacetIsFinite(const QuadFacet& f) {
  for (int i = 0; i < 4; ++i)
    if (!vec3IsFinite(quadFacetCorner(f, i))) return false;
  return true;
}

// By highest corner; one that is not finite counts as lower than any other.
int quadFacetCompareTop(const QuadFacet& a, const QuadFacet& b);
// Highest corner first, triangles that are not finite last.
void triListSortByTop(TriList* list);
// Highest corner first (tops within 1e-5 equal), facets that are not finite last.
void quadFacetSortByTop(int32_t count, QuadFacet* elements);
// The facets' heapsort takes tops within 1e-5 for equal, so through chains of
// near-equal tops a later facet may lie above an earlier one, by less than 2e-5
// per level of the heap. The most it can be for `count` facets (0 for fewer
// than two): a scan that stops at the first element below a height stops that
// much lower.
double quadFacetSortSlack(int32_t count);
// The same for the elements of a set as the loaders sort them (triangles are
// sorted exactly: 0).
inline double surfOrderSlack(const SurfGeometry& set) {
  return set.kind == kSurfKindTriangles ? 0.0 : quadFacetSortSlack(set.count);
}
int quadFacetRepeatToLast(QuadFacet* facet);
void boxExtend(const Vec3& p, Vec3* boxMin, Vec3* boxMax);

// ---- the two models of the flank computation ---------------------------------------

// The part model, the clip model and the cycle's tool they both point to; they
// hold their load values until the set-up changes them.
SurfaceModel* surfModelPart();
SurfaceModel* surfModelClip();
ToolShape* toolShapeCycle();
// Releases the geometry the run loaded into the two models.
void surfModelReleaseStatic();
// Start of a run: releases what a previous run left in the two models and puts
// them and the cycle's tool back to their load values.
void surfaceResetRun();
