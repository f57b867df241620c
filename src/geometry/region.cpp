/*
 * Locates points in a region, either by counting crossings of its contour or by walking its
 * triangle mesh. The walk turns a point into barycentric weights, steps across the edge with the
 * most negative one, and scans all triangles if that does not arrive. The class of the triangle
 * becomes a bit, joined by the bits of neighbours across edges the point lies on.
 * regionClassifyPoint reduces these bits to one answer and uses contour and islands when there is
 * no mesh.
 */
#include "geometry/region.h"

#include <cmath>

namespace {

// Applied both to raw cross products, which are in area units, and to the weights, which have no
// unit.
constexpr double kEdgeTol = 1e-8;

struct Weights {
  double a, b, c;
};

// Each cross product is twice the signed area of the part triangle opposite a corner, so the
// factor scales it to 1 at that corner. With A (1,0), B (0,1), C (0,0) and factor 1, the point
// (0.25,0.25) gives 0.25, 0.25 and 0.5. Tiny products are snapped to 0 so that rounding does not
// put an edge point outside.
Weights triangleWeights(const RegionMesh& mesh, const RegionTriangle& t, const Vec2& p) {
  const Vec2& A = mesh.vertices[t.a];
  const Vec2& B = mesh.vertices[t.b];
  const Vec2& C = mesh.vertices[t.c];
  double dx = p.x - C.x, dy = p.y - C.y;
  double crossA = dx * (B.y - C.y) - dy * (B.x - C.x);
  double crossB = dy * (A.x - C.x) - dx * (A.y - C.y);
  if (std::fabs(crossA) < kEdgeTol) crossA = 0.0;
  if (std::fabs(crossB) < kEdgeTol) crossB = 0.0;
  Weights w;
  w.a = crossA * t.factor;
  w.b = crossB * t.factor;
  w.c = 1.0 - w.a - w.b;
  return w;
}

bool holds(const Weights& w) { return w.a >= 0.0 && w.b >= 0.0 && w.c > -kEdgeTol; }

int classBit(int32_t cls) {
  switch (cls) {
    case 1: return 2;
    case 2: return 4;
    default: return 1;
  }
}

int neighbourBit(const RegionMesh& mesh, int32_t nbr) {
  // No neighbour means the outer rim of the mesh, which counts as outside.
  if (nbr < 0 || nbr >= mesh.count) return 1;
  return classBit(mesh.triangles[nbr].cls);
}

}  // namespace

int regionContains(const Vec2& p, const Region* region) {
  if (!region || region->count <= 2 || !region->segs) return 0;
  if (p.x < region->minX || p.x > region->maxX || p.y < region->minY || p.y > region->maxY) return 0;
  const Segment2* s = region->segs;
  int n = region->count;
  return polygonCrossingsContains(n, [s](int k) { return Vec2{s[k].x1, s[k].y1}; }, p.x, p.y);
}

int regionClassifyPoint(const Region* region, const Vec2& p) {
  if (!region) return 0;
  if (region->mesh) {
    int bits = triMeshLocate(region->mesh, p);
    if (bits > 0) {
      // Order decides for points on an edge: outside wins over inside, and inside over island.
      // Bits 2 and 4 together, 6, give 2.
      if (bits & 1) return 1;
      if (bits & 2) return 2;
      if (bits & 4) return 4;
    }
  }
  if (!regionContains(p, region)) return 1;
  for (const Region* island = region->islands; island; island = island->next)
    if (regionContains(p, island)) return 4;
  return 2;
}

int triMeshLocate(const RegionMesh* mesh, const Vec2& p) {
  if (!mesh) return -1;
  if (mesh->count <= 0 || !mesh->triangles || !mesh->vertices) return 1;
  const RegionMesh& m = *mesh;
  int cur = 0;
  Weights w = triangleWeights(m, m.triangles[cur], p);
  bool found = holds(w);
  bool missingNeighbour = false;
  for (int steps = 0; !found && steps < m.count; ++steps) {
    const RegionTriangle& t = m.triangles[cur];
    int32_t next;
    // The most negative weight names the edge to cross: (-0.2, -0.5, 1.7) goes to nbrB. When
    // neither test holds, C has the lowest weight.
    if (w.a < 0.0 && w.a <= w.b && w.a <= w.c)
      next = t.nbrA;
    else if (w.b < 0.0 && w.b <= w.c)
      next = t.nbrB;
    else
      next = t.nbrC;
    if (next < 0 || next >= m.count) {
      missingNeighbour = true;
      break;
    }
    cur = next;
    w = triangleWeights(m, m.triangles[cur], p);
    found = holds(w);
  }
  if (!found) {
    // Leaving through a rim edge does not prove the point outside, as a mesh with a notch or hole
    // can lie on both sides of the gap; hence the scan of every triangle.
    for (int k = 0; k < m.count && !found; ++k) {
      Weights wk = triangleWeights(m, m.triangles[k], p);
      if (holds(wk)) {
        cur = k;
        w = wk;
        found = true;
      }
    }
    if (!found && missingNeighbour) return 1;
  }
  const RegionTriangle& t = m.triangles[cur];
  int bits = classBit(t.cls);
  // On an edge (or at a corner, on two): the triangle across it counts too.
  if (std::fabs(w.a) < kEdgeTol) bits |= neighbourBit(m, t.nbrA);
  if (std::fabs(w.b) < kEdgeTol) bits |= neighbourBit(m, t.nbrB);
  if (std::fabs(w.c) < kEdgeTol) bits |= neighbourBit(m, t.nbrC);
  return bits;
}
