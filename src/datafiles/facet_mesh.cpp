/*
 * Turns the polyhedra of a .3df file into one mesh in working coordinates, sorted from the highest
 * facet down, with a bounding box per facet. Both loaders take the same path: read the file, count
 * the faces, allocate a node for exactly that many, transform and append them, then compute the
 * mesh box, sort, and fill the facet boxes. A failed read, an empty file, a failed allocation or a
 * corner that is not finite yields null, with everything freed. The scale is module state that
 * applies to later loads, so it must be set before loading.
 */
#include "datafiles/facet_mesh.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "datafiles/facet_3df.h"
#include "framework/mem.h"
#include "framework/textio.h"
#include "geometry/frame.h"
#include "geometry/growlist.h"
#include "geometry/mirror.h"
#include "surface/surf_model.h"

namespace {

// 1/sqrt(2) to eight digits: multiplied by x - y and x + y it gives a point's coordinates on axes
// turned by 45 degrees in the XY plane.
constexpr double kDiag = 0.70710678;

// The facet scale vector of the module.
struct FacetMeshState {
  Vec3 scale;
};

FacetMeshState meshState = {{1.0, 1.0, 1.0}};

// A corner from file coordinates into working coordinates; false when it is
// not finite there (a huge coordinate can overflow in the transforms).
bool toWorking(Vec3* p) {
  // The order matters: the scale acts along the axes reached by the inverse program frame, before
  // any mirror or tool frame. Without a ready frame, the mirror and tool steps are both skipped.
  progFrameApplyInverse(p);
  p->x *= meshState.scale.x;
  p->y *= meshState.scale.y;
  p->z *= meshState.scale.z;
  if (frameReady()) {
    if (mirrorKindEnabled(kMirrorFacets)) mirrorPoint(p);
    frameWorldToTool(p);
  }
  return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z);
}

double topOf(const Triangle3& t) { return std::max(t.p[0].z, std::max(t.p[1].z, t.p[2].z)); }

// Only ever grows the box, so lo and hi must start from a real point or from inverted limits.
void widen(const Vec3& p, Vec3* lo, Vec3* hi) {
  lo->x = std::min(lo->x, p.x);
  lo->y = std::min(lo->y, p.y);
  lo->z = std::min(lo->z, p.z);
  hi->x = std::max(hi->x, p.x);
  hi->y = std::max(hi->y, p.y);
  hi->z = std::max(hi->z, p.z);
}

// Twice the signed area of the triangle seen from +Z, positive when counterclockwise: (0,0),
// (1,0), (0,1) gives 1.
double xyCross(const Vec3& a, const Vec3& b, const Vec3& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// The zeroed record leaves the arrays and the next link null, so a half-built node can go to the
// list's free function when a later allocation fails.
template <class Node>
Node* nodeCreate(const char* name, int32_t tag) {
  Node* node = static_cast<Node*>(memAllocZero(sizeof(Node)));
  if (!node) return nullptr;
  textCopyBounded(node->name, sizeof node->name, name ? name : "");
  node->tag = tag;
  return node;
}

Vec3* boxArray(int64_t n) { return static_cast<Vec3*>(memAllocZero(static_cast<size_t>(n) * sizeof(Vec3))); }

}  // namespace

QuadFacetList* quadFacetListCreate(int32_t capacity) {
  QuadFacetList* list = growListCreate<QuadFacetList>(capacity < 2 ? 2 : capacity);
  if (!list) return nullptr;
  // The box starts inside out, minimum above maximum, so that the first appended corner replaces
  // both.
  list->boxMin = Vec3{kTriListBoxStart, kTriListBoxStart, kTriListBoxStart};
  list->boxMax = Vec3{-kTriListBoxStart, -kTriListBoxStart, -kTriListBoxStart};
  return list;
}

int quadFacetListAppend(QuadFacetList* list, const QuadFacet& facet) {
  if (!list || !list->data) return -1;
  QuadFacet copy = facet;  // the facet may lie inside the array
  if (!growListMakeRoom(list, 1.5, 0.0)) return -1;
  list->data[list->count] = copy;
  for (int c = 0; c < 4; ++c) {
    Vec3 p = quadFacetCorner(copy, c);
    if (p.x < list->boxMin.x) list->boxMin.x = p.x;
    if (p.y < list->boxMin.y) list->boxMin.y = p.y;
    if (p.z < list->boxMin.z) list->boxMin.z = p.z;
    if (p.x > list->boxMax.x) list->boxMax.x = p.x;
    if (p.y > list->boxMax.y) list->boxMax.y = p.y;
    if (p.z > list->boxMax.z) list->boxMax.z = p.z;
  }
  // The result is the new count, so the facet just added has the index result - 1.
  return ++list->count;
}

void quadFacetListFree(QuadFacetList* list) { growListFree(list); }

void facetSetScale(const Vec3& scale) { meshState.scale = scale; }

Vec3 facetScale() { return meshState.scale; }

void facetMeshResetRun() { meshState.scale = Vec3{1.0, 1.0, 1.0}; }

// Rotates the corners instead of swapping two, which keeps the winding: with the top at corner 2
// the order becomes 2, 0, 1. Among equal heights the earliest corner wins.
void triangleTopVertexFirst(Triangle3* t) {
  int top = 0;
  for (int c = 1; c < 3; ++c)
    if (t->p[c].z > t->p[top].z) top = c;
  if (top == 0) return;
  Triangle3 r;
  for (int c = 0; c < 3; ++c) r.p[c] = t->p[(top + c) % 3];
  *t = r;
}

void quadFacetOrientCcw(QuadFacet* f) {
  Vec3 p[4];
  for (int c = 0; c < 4; ++c) p[c] = quadFacetCorner(*f, c);
  double area = xyCross(p[0], p[1], p[2]);
  // Three corners in line, or a repeated corner, give no area, so the next triple is tried. If all
  // three are flat the facet stays as it is.
  if (std::fabs(area) < kGeomTol) area = xyCross(p[1], p[2], p[3]);
  if (std::fabs(area) < kGeomTol) area = xyCross(p[2], p[3], p[0]);
  if (area < 0.0) {
    // Swapping corners 1 and 3 reverses the winding and keeps corner 0 in place. A triangle stored
    // as P0 P1 P2 P2 becomes P0 P2 P2 P1, so its repeated corner is then no longer the last.
    quadFacetSetCorner(f, 1, p[3]);
    quadFacetSetCorner(f, 3, p[1]);
  }
}

// Orders the higher triangle first. Heights within the tolerance count as equal, which is not
// transitive, so this is no valid ordering for a standard sort; facetLoadTriangleMesh compares
// heights exactly instead.
int facetTriCompareTop(const Triangle3& a, const Triangle3& b) {
  double ta = topOf(a), tb = topOf(b);
  if (std::fabs(ta - tb) < kGeomTol) return 0;
  return ta < tb ? 1 : -1;
}

FacetMeshNode* facetLoadTriangleMesh(const char* path, const char* name, int32_t tag) {
  FacetPolyhedron* polys = nullptr;
  int rc = facetReadTriangles(path, &polys);
  int64_t total = 0;
  for (FacetPolyhedron* p = polys; p; p = p->next) total += p->faceCount;
  // The reader hands out polyhedra even when it fails, so they are freed here as well. The upper
  // limit protects the narrowing to the int32 capacity below.
  if (rc != kFacetReadOk || total == 0 || total > INT32_MAX) {
    facetPolyListFree(polys);
    return nullptr;
  }
  FacetMeshNode* node = nodeCreate<FacetMeshNode>(name, tag);
  if (node) {
    node->mesh = triListCreate(static_cast<int32_t>(total));
    node->elemBoxMin = boxArray(total);
    node->elemBoxMax = boxArray(total);
  }
  if (!node || !node->mesh || !node->elemBoxMin || !node->elemBoxMax) {
    facetMeshListFree(node);
    facetPolyListFree(polys);
    return nullptr;
  }
  // the last polyhedron of the file comes first
  TriList* mesh = node->mesh;
  bool finite = true;
  for (FacetPolyhedron* p = polys; p && finite; p = p->next)
    for (int32_t k = 0; k < p->faceCount && finite; ++k) {
      Triangle3 t = p->faces[k];
      // toWorking stands first in the condition so that each corner is transformed; `finite` then
      // remembers a failure of any of them.
      for (Vec3& c : t.p) finite = toWorking(&c) && finite;
      triangleTopVertexFirst(&t);
      triListAppend(mesh, t);  // room was reserved for all of them
    }
  facetPolyListFree(polys);
  if (!finite) {
    facetMeshListFree(node);
    return nullptr;
  }
  // the mesh box from the first corner on (not from the list's start values)
  mesh->boxMin = mesh->boxMax = mesh->data[0].p[0];
  for (int32_t k = 0; k < mesh->count; ++k)
    for (const Vec3& c : mesh->data[k].p) widen(c, &mesh->boxMin, &mesh->boxMax);
  // highest first; equal heights keep the file's order
  std::stable_sort(mesh->data, mesh->data + mesh->count,
                   [](const Triangle3& a, const Triangle3& b) { return topOf(a) > topOf(b); });
  // Filled after the sort, so that entry k of the box arrays belongs to triangle k of the mesh.
  // Sorting the mesh later would break this pairing.
  for (int32_t k = 0; k < mesh->count; ++k) {
    const Triangle3& t = mesh->data[k];
    node->elemBoxMin[k] = node->elemBoxMax[k] = t.p[0];
    widen(t.p[1], &node->elemBoxMin[k], &node->elemBoxMax[k]);
    widen(t.p[2], &node->elemBoxMin[k], &node->elemBoxMax[k]);
  }
  return node;
}

FacetQuadMeshNode* facetLoadQuadMesh(const char* path, const char* name, int32_t tag, int withDiagonalBoxes) {
  FacetQuadPolyhedron* polys = nullptr;
  int rc = facetReadQuads(path, &polys);
  int64_t total = 0;
  for (FacetQuadPolyhedron* p = polys; p; p = p->next) total += p->faceCount;
  if (rc != kFacetReadOk || total == 0 || total > INT32_MAX) {
    facetQuadPolyListFree(polys);
    return nullptr;
  }
  FacetQuadMeshNode* node = nodeCreate<FacetQuadMeshNode>(name, tag);
  if (node) {
    node->mesh = quadFacetListCreate(static_cast<int32_t>(total));
    node->elemBoxMin = boxArray(total);
    node->elemBoxMax = boxArray(total);
    // Two doubles per facet: index 2k holds the limit of the x - y axis, 2k + 1 that of the x + y
    // axis.
    if (withDiagonalBoxes) {
      node->diagMin = static_cast<double*>(memAllocZero(static_cast<size_t>(total) * 2 * sizeof(double)));
      node->diagMax = static_cast<double*>(memAllocZero(static_cast<size_t>(total) * 2 * sizeof(double)));
    }
  }
  if (!node || !node->mesh || !node->elemBoxMin || !node->elemBoxMax ||
      (withDiagonalBoxes && (!node->diagMin || !node->diagMax))) {
    facetQuadMeshListFree(node);
    facetQuadPolyListFree(polys);
    return nullptr;
  }
  QuadFacetList* mesh = node->mesh;
  // Facets are turned counterclockwise only when diagonal boxes are wanted and a frame is ready;
  // otherwise they keep the file's winding.
  const bool orient = withDiagonalBoxes && frameReady();
  bool finite = true;
  for (FacetQuadPolyhedron* p = polys; p && finite; p = p->next)
    for (int32_t k = 0; k < p->faceCount && finite; ++k) {
      QuadFacet f = p->faces[k];
      for (int c = 0; c < 4; ++c) {
        Vec3 v = quadFacetCorner(f, c);
        finite = toWorking(&v) && finite;
        quadFacetSetCorner(&f, c, v);
      }
      // once the whole facet is in working coordinates
      if (orient) quadFacetOrientCcw(&f);
      quadFacetListAppend(mesh, f);
    }
  facetQuadPolyListFree(polys);
  if (!finite) {
    facetQuadMeshListFree(node);
    return nullptr;
  }
  mesh->boxMin = mesh->boxMax = quadFacetCorner(mesh->data[0], 0);
  for (int32_t k = 0; k < mesh->count; ++k)
    for (int c = 0; c < 4; ++c) widen(quadFacetCorner(mesh->data[k], c), &mesh->boxMin, &mesh->boxMax);
  // Must come before the box loop, which pairs its entries with facets by index.
  quadFacetSortByTop(mesh->count, mesh->data);
  for (int32_t k = 0; k < mesh->count; ++k) {
    const QuadFacet& f = mesh->data[k];
    Vec3 lo = quadFacetCorner(f, 0), hi = lo;
    double uvLo[2] = {1e300, 1e300}, uvHi[2] = {-1e300, -1e300};
    for (int c = 0; c < 4; ++c) {
      Vec3 v = quadFacetCorner(f, c);
      widen(v, &lo, &hi);
      // The corner (3, 1) gives 0.70710678 * 2 = 1.41421356 and 0.70710678 * 4 = 2.82842712.
      const double uv[2] = {kDiag * (v.x - v.y), kDiag * (v.x + v.y)};
      for (int a = 0; a < 2; ++a) {
        uvLo[a] = std::min(uvLo[a], uv[a]);
        uvHi[a] = std::max(uvHi[a], uv[a]);
      }
    }
    node->elemBoxMin[k] = lo;
    node->elemBoxMax[k] = hi;
    if (withDiagonalBoxes) {
      node->diagMin[2 * k] = uvLo[0];
      node->diagMin[2 * k + 1] = uvLo[1];
      node->diagMax[2 * k] = uvHi[0];
      node->diagMax[2 * k + 1] = uvHi[1];
    }
  }
  return node;
}

// Frees the given node and all that follow it, so a node to be kept must be unlinked first. The
// next link is read before its node is freed.
void facetMeshListFree(FacetMeshNode* node) {
  while (node) {
    FacetMeshNode* next = node->next;
    triListFree(node->mesh);
    memFree(node->elemBoxMin);
    memFree(node->elemBoxMax);
    memFree(node);
    node = next;
  }
}

void facetQuadMeshListFree(FacetQuadMeshNode* node) {
  while (node) {
    FacetQuadMeshNode* next = node->next;
    quadFacetListFree(node->mesh);
    memFree(node->elemBoxMin);
    memFree(node->elemBoxMax);
    // Both diagonal arrays are null in a node built without diagonal boxes.
    memFree(node->diagMin);
    memFree(node->diagMax);
    memFree(node);
    node = next;
  }
}
