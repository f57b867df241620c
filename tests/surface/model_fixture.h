// Small in-memory surface models for the tests: triangles or facet elements
// with their boxes, sorted highest corner first as a loaded model is.
#pragma once

#include "framework/mem.h"
#include "geometry/trilist.h"
#include "surface/surf_model.h"
#include "support/rng.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace surftest {

inline double topOf(const Triangle3& t) { return std::max({t.p[0].z, t.p[1].z, t.p[2].z}); }

inline void boxOfCorners(const Vec3* c, int n, Vec3* lo, Vec3* hi) {
  *lo = *hi = c[0];
  for (int i = 1; i < n; ++i) {
    lo->x = std::min(lo->x, c[i].x), lo->y = std::min(lo->y, c[i].y), lo->z = std::min(lo->z, c[i].z);
    hi->x = std::max(hi->x, c[i].x), hi->y = std::max(hi->y, c[i].y), hi->z = std::max(hi->z, c[i].z);
  }
}

// The triangles in the order of the model's own sort (triListSortByTop), as a
// caller that builds a model by hand would sort them.
inline std::vector<Triangle3> sortedByTheModelSort(const std::vector<Triangle3>& tris) {
  TriList* list = triListCreate(int32_t(tris.size()));
  for (const Triangle3& t : tris) triListAppend(list, t);
  triListSortByTop(list);
  std::vector<Triangle3> out(list->data, list->data + list->count);
  triListFree(list);
  return out;
}

// Fills the geometry of a triangle model (kind 3) with `tris`, sorted highest
// first unless `keepOrder`.
inline void fillTriangles(SurfaceModel* m, std::vector<Triangle3> tris, bool keepOrder = false) {
  if (!keepOrder)
    std::stable_sort(tris.begin(), tris.end(),
                     [](const Triangle3& a, const Triangle3& b) { return topOf(a) > topOf(b); });
  m->kind = kSurfKindTriangles;
  m->triangles = triListCreate(int32_t(tris.size()));
  size_t n = std::max<size_t>(tris.size(), 1);
  m->elemBoxMin = static_cast<Vec3*>(memAllocZero(n * sizeof(Vec3)));
  m->elemBoxMax = static_cast<Vec3*>(memAllocZero(n * sizeof(Vec3)));
  for (size_t i = 0; i < tris.size(); ++i) {
    triListAppend(m->triangles, tris[i]);
    boxOfCorners(tris[i].p, 3, &m->elemBoxMin[i], &m->elemBoxMax[i]);
  }
  m->boxMin = m->triangles->boxMin;
  m->boxMax = m->triangles->boxMax;
}

// Fills the geometry of an element model (kind 4) with `facets` as given.
inline void fillFacets(SurfaceModel* m, const std::vector<QuadFacet>& facets) {
  m->kind = kSurfKindElements;
  size_t n = std::max<size_t>(facets.size(), 1);
  m->elements = static_cast<QuadFacet*>(memAllocZero(n * sizeof(QuadFacet)));
  m->elemBoxMin = static_cast<Vec3*>(memAllocZero(n * sizeof(Vec3)));
  m->elemBoxMax = static_cast<Vec3*>(memAllocZero(n * sizeof(Vec3)));
  m->elementCount = int32_t(facets.size());
  for (size_t i = 0; i < facets.size(); ++i) {
    m->elements[i] = facets[i];
    Vec3 c[4];
    for (int k = 0; k < 4; ++k) c[k] = quadFacetCorner(facets[i], k);
    boxOfCorners(c, 4, &m->elemBoxMin[i], &m->elemBoxMax[i]);
    Vec3 box[4] = {m->boxMin, m->boxMax, m->elemBoxMin[i], m->elemBoxMax[i]};
    if (i == 0) box[0] = box[1] = box[2];
    boxOfCorners(box, 4, &m->boxMin, &m->boxMax);
  }
}

inline QuadFacet facetOf(Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
  QuadFacet f{};
  quadFacetSetCorner(&f, 0, a);
  quadFacetSetCorner(&f, 1, b);
  quadFacetSetCorner(&f, 2, c);
  quadFacetSetCorner(&f, 3, d);
  return f;
}

// `n` horizontal unit squares 10 apart, their tops on a ramp of `step` in an
// order shuffled by `seed`, sorted as the loaders sort facets.
inline std::vector<QuadFacet> shuffledRampSquares(uint64_t seed, int n, double step) {
  TestRng rng(seed);
  std::vector<double> tops(n);
  for (int i = 0; i < n; ++i) tops[i] = step * i;
  for (int i = n - 1; i > 0; --i) std::swap(tops[i], tops[rng.next() % uint64_t(i + 1)]);
  std::vector<QuadFacet> facets;
  for (int i = 0; i < n; ++i) {
    double x = 10.0 * (i % 50), y = 10.0 * (i / 50), z = tops[i];
    facets.push_back(facetOf({x, y, z}, {x + 1, y, z}, {x + 1, y + 1, z}, {x, y + 1, z}));
  }
  quadFacetSortByTop(n, facets.data());
  return facets;
}

// A further model over the geometry of `m` (which keeps owning it) with the tool.
inline SurfaceSubModel subModelOf(const SurfaceModel* m, const ToolShape& tool, int32_t checkModel = 0) {
  SurfaceSubModel node{};
  node.kind = m->kind;
  node.triangles = m->triangles;
  node.elements = m->elements;
  node.elementCount = m->elementCount;
  node.elemBoxMax = m->elemBoxMax;
  node.elemBoxMin = m->elemBoxMin;
  node.boxMin = m->boxMin;
  node.boxMax = m->boxMax;
  node.tool = tool;
  node.checkModel = checkModel;
  return node;
}

// Owns a heap model with its own tool; frees geometry and record.
struct ModelHolder {
  SurfaceModel* m;
  explicit ModelHolder(int32_t kind = kSurfKindTriangles) {
    m = static_cast<SurfaceModel*>(memAllocZero(sizeof(SurfaceModel)));
    surfModelInit(m, kind);
    m->tool = static_cast<ToolShape*>(memAllocZero(sizeof(ToolShape)));
    m->tool->type = kToolBall;
    m->tool->radius = m->tool->cornerRadius = 1.0;
  }
  ~ModelHolder() {
    surfModelFreeGeometry(m);
    surfModelFree(m);
  }
  ModelHolder(const ModelHolder&) = delete;
  ModelHolder& operator=(const ModelHolder&) = delete;
  SurfaceModel* operator->() { return m; }
};

}  // namespace surftest
