#include "geometry/region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "support/offset_reference.h"
#include "support/rng.h"

namespace {

// A region over a vertex list; the box is taken from the vertices.
struct OwnedRegion {
  std::vector<Segment2> segs;
  Region r{};
  explicit OwnedRegion(const std::vector<Vec2>& pts) {
    for (size_t k = 0; k < pts.size(); ++k) {
      const Vec2& a = pts[k];
      const Vec2& b = pts[(k + 1) % pts.size()];
      segs.push_back({a.x, a.y, b.x, b.y});
    }
    r.count = (int32_t)segs.size();
    r.segs = segs.data();
    r.minX = r.maxX = pts[0].x;
    r.minY = r.maxY = pts[0].y;
    for (const Vec2& p : pts) {
      r.minX = std::min(r.minX, p.x);
      r.maxX = std::max(r.maxX, p.x);
      r.minY = std::min(r.minY, p.y);
      r.maxY = std::max(r.maxY, p.y);
    }
  }
};

TEST(RegionContains, SquareBoxAndShortContours) {
  OwnedRegion sq({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  struct Case {
    Vec2 p;
    int inside;
  };
  const Case cases[] = {{{5, 5}, 1},   {{15, 5}, 0},         {{-1e-9, 5}, 0}, {{5, 10 + 1e-9}, 0},
                        {{1e-9, 1e-9}, 1}, {{9.999999, 9.999999}, 1}, {{5, -3}, 0}};
  for (const Case& c : cases) EXPECT_EQ(regionContains(c.p, &sq.r), c.inside) << c.p.x << "," << c.p.y;
  OwnedRegion two({{0, 0}, {10, 10}});
  EXPECT_EQ(two.r.count, 2);
  EXPECT_EQ(regionContains({5, 5}, &two.r), 0);
  EXPECT_EQ(regionContains({5, 5}, nullptr), 0);
}

// An L shape (union of [0,10]x[0,4] and [0,4]x[0,10]) in both orientations,
// against that closed form on a lattice that avoids the edges.
TEST(RegionContains, LShapeEitherOrientationMatchesItsClosedForm) {
  std::vector<Vec2> l = {{0, 0}, {10, 0}, {10, 4}, {4, 4}, {4, 10}, {0, 10}};
  std::vector<Vec2> rev(l.rbegin(), l.rend());
  for (const auto* pts : {&l, &rev}) {
    OwnedRegion reg(*pts);
    for (double x = -0.75; x < 11; x += 0.5)
      for (double y = -0.75; y < 11; y += 0.5) {
        int expect = (x > 0 && x < 10 && y > 0 && y < 4) || (x > 0 && x < 4 && y > 0 && y < 10);
        EXPECT_EQ(regionContains({x, y}, &reg.r), expect) << x << "," << y;
      }
  }
}

TEST(RegionClassifyPoint, SquareWithIsland) {
  OwnedRegion outer({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  OwnedRegion island({{4, 4}, {6, 4}, {6, 6}, {4, 6}});
  OwnedRegion island2({{1, 7}, {3, 7}, {3, 9}, {1, 9}});
  island.r.next = &island2.r;
  outer.r.islands = &island.r;
  struct Case {
    Vec2 p;
    int cls;
  };
  const Case cases[] = {{{5, 5}, 4}, {{1, 1}, 2}, {{11, 1}, 1}, {{2, 8}, 4}, {{2, 6.5}, 2}, {{-0.5, 5}, 1}};
  for (const Case& c : cases) EXPECT_EQ(regionClassifyPoint(&outer.r, c.p), c.cls) << c.p.x << "," << c.p.y;
  EXPECT_EQ(regionClassifyPoint(nullptr, {1, 1}), 0);
}

// A triangulated grid of cells [0,n]^2, each cell split along its rising
// diagonal, neighbours found by shared edges; cells may be left out.
struct GridMesh {
  std::vector<Vec2> verts;
  std::vector<RegionTriangle> tris;
  RegionMesh mesh{};

  GridMesh(int n, int (*cellClass)(int, int), bool (*keep)(int, int) = nullptr, int firstCell = 0) {
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) verts.push_back({(double)i, (double)j});
    auto v = [n](int i, int j) { return j * (n + 1) + i; };
    std::vector<std::pair<int, int>> cells;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        if (!keep || keep(i, j)) cells.push_back({i, j});
    // Rotating the order changes which triangle the walk starts in.
    std::rotate(cells.begin(), cells.begin() + (firstCell % (int)cells.size()), cells.end());
    for (auto [i, j] : cells) {
      int cls = cellClass(i, j);
      addTri(v(i, j), v(i + 1, j), v(i + 1, j + 1), cls);
      addTri(v(i, j), v(i + 1, j + 1), v(i, j + 1), cls);
    }
    std::map<std::pair<int, int>, std::vector<std::pair<int, int>>> edges;  // edge -> (triangle, opposite slot)
    for (int t = 0; t < (int)tris.size(); ++t) {
      int c[3] = {tris[t].a, tris[t].b, tris[t].c};
      for (int s = 0; s < 3; ++s) {
        int e0 = c[(s + 1) % 3], e1 = c[(s + 2) % 3];
        edges[{std::min(e0, e1), std::max(e0, e1)}].push_back({t, s});
      }
    }
    for (auto& [e, list] : edges)
      if (list.size() == 2)
        for (int k = 0; k < 2; ++k) {
          auto [t, s] = list[k];
          int other = list[1 - k].first;
          (s == 0 ? tris[t].nbrA : s == 1 ? tris[t].nbrB : tris[t].nbrC) = other;
        }
    mesh.count = (int32_t)tris.size();
    mesh.triangles = tris.data();
    mesh.vertices = verts.data();
  }
  void addTri(int a, int b, int c, int cls) {
    const Vec2 &A = verts[a], &B = verts[b], &C = verts[c];
    double twice = (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
    tris.push_back({a, b, c, -1, -1, -1, cls, 1.0 / twice});
  }
};

// Ring of outside cells, an island block in the middle.
int ringClass(int i, int j) {
  if (i == 0 || j == 0 || i == 7 || j == 7) return 0;
  if (i >= 3 && i <= 4 && j >= 3 && j <= 4) return 2;
  return 1;
}
int expectedBit(double x, double y) {
  int cls = ringClass((int)x, (int)y);
  return cls == 0 ? 1 : cls == 1 ? 2 : 4;
}

TEST(TriMeshLocate, WalkFindsTheTriangleFromAnyStart) {
  TestRng rng(117);
  for (int start : {0, 17, 40, 63}) {
    GridMesh g(8, ringClass, nullptr, start);
    for (int k = 0; k < 300; ++k) {
      double x = rng.uniform(0, 8), y = rng.uniform(0, 8);
      double fx = x - (int)x, fy = y - (int)y;
      if (fx < 1e-3 || fx > 1 - 1e-3 || fy < 1e-3 || fy > 1 - 1e-3 || std::fabs(fx - fy) < 1e-3) continue;
      EXPECT_EQ(triMeshLocate(&g.mesh, {x, y}), expectedBit(x, y)) << start << ": " << x << "," << y;
    }
  }
}

TEST(TriMeshLocate, PointsOnEdgesTakeBothSides) {
  GridMesh g(8, ringClass);
  struct Case {
    Vec2 p;
    int bits;
  };
  const Case cases[] = {
      {{2.5, 3.0 + 0.25}, 2},   // inside a class-1 cell
      {{3.0, 3.5}, 6},          // on the edge between class 1 and the island
      {{1.0, 4.5}, 3},          // on the edge between the outside ring and class 1
      {{3.5, 3.5}, 4},          // on the island's own diagonal
      {{0.0, 4.5}, 1},          // on the mesh border: no neighbour counts as outside
      {{9.0, 4.0}, 1},          // beyond the mesh
      {{3.0 + 1e-12, 3.5}, 6},  // within the edge tolerance
  };
  for (const Case& c : cases) EXPECT_EQ(triMeshLocate(&g.mesh, c.p), c.bits) << c.p.x << "," << c.p.y;
}

// A U-shaped mesh: the walk from the left arm towards the right arm runs into
// the gap (no neighbour), and the search over all triangles takes over.
bool uShape(int i, int j) { return !(i >= 2 && i <= 5 && j >= 2); }
int allInside(int, int) { return 1; }

TEST(TriMeshLocate, NonConvexMeshFallsBackToTheFullSearch) {
  GridMesh g(8, allInside, uShape, 0);
  for (Vec2 p : {Vec2{7.3, 7.6}, Vec2{0.4, 7.7}, Vec2{6.6, 2.2}}) EXPECT_EQ(triMeshLocate(&g.mesh, p), 2);
  EXPECT_EQ(triMeshLocate(&g.mesh, {3.5, 6.5}), 1);  // in the gap
  RegionMesh empty{0, nullptr, nullptr};
  EXPECT_EQ(triMeshLocate(&empty, {0, 0}), 1);
  EXPECT_EQ(triMeshLocate(nullptr, {0, 0}), -1);
}

// Classes 0, 1 and 2 in diagonal stripes of cells.
int diagonalStripes(int i, int j) { return (i * 7 + j * 3) % 3; }

// A grid mesh with every inner vertex moved at random (triangles of all
// shapes, none folded), walked from several start triangles, against a brute
// force over all triangles by orientation signs in long double; points near
// an edge are left out.
TEST(TriMeshLocate, PerturbedMeshAgreesWithABruteForce) {
  TestRng rng(11702);
  int compared = 0;
  for (int start : {0, 31, 90, 161}) {
    GridMesh g(9, diagonalStripes, nullptr, start);
    for (Vec2& v : g.verts)
      if (v.x > 0 && v.x < 9 && v.y > 0 && v.y < 9) {
        v.x += rng.uniform(-0.3, 0.3);
        v.y += rng.uniform(-0.3, 0.3);
      }
    for (RegionTriangle& t : g.tris) {
      const Vec2 &A = g.verts[t.a], &B = g.verts[t.b], &C = g.verts[t.c];
      t.factor = 1.0 / ((B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x));
    }
    for (int k = 0; k < 400; ++k) {
      const Vec2 p{rng.uniform(-0.5, 9.5), rng.uniform(-0.5, 9.5)};
      int want = 1;  // outside the mesh
      bool nearEdge = false;
      for (const RegionTriangle& t : g.tris) {
        const Vec2* c[3] = {&g.verts[t.a], &g.verts[t.b], &g.verts[t.c]};
        int sign = 0;
        bool inside = true;
        for (int e = 0; e < 3; ++e) {
          const Vec2 &u = *c[e], &w = *c[(e + 1) % 3];
          const long double ex = (long double)w.x - u.x, ey = (long double)w.y - u.y;
          const long double o = ex * ((long double)p.y - u.y) - ey * ((long double)p.x - u.x);
          if (std::fabs((double)o) < 1e-6 * std::sqrt((double)(ex * ex + ey * ey))) nearEdge = true;
          const int s = o > 0 ? 1 : -1;
          if (sign == 0) sign = s;
          if (s != sign) inside = false;
        }
        if (inside) want = t.cls == 0 ? 1 : t.cls == 1 ? 2 : 4;
      }
      if (nearEdge) continue;
      EXPECT_EQ(triMeshLocate(&g.mesh, p), want) << start << ": " << p.x << "," << p.y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 1400);
}

TEST(RegionClassifyPoint, MeshAnswersFirstContourOtherwise) {
  GridMesh g(8, ringClass);
  OwnedRegion outer({{1, 1}, {7, 1}, {7, 7}, {1, 7}});
  outer.r.mesh = &g.mesh;
  EXPECT_EQ(regionClassifyPoint(&outer.r, {3.5, 3.25}), 4);  // the mesh's island, no island contour needed
  EXPECT_EQ(regionClassifyPoint(&outer.r, {3.0, 3.5}), 2);   // on the island's edge: bit 2 wins over 4
  EXPECT_EQ(regionClassifyPoint(&outer.r, {1.0, 4.5}), 1);   // bit 1 wins
  // A mesh that holds nothing of the point still answers 1 (outside).
  EXPECT_EQ(regionClassifyPoint(&outer.r, {20, 20}), 1);
}

// Random star-shaped contours (either orientation, tiny to huge, far from the
// origin) against an independent winding number: points on the levels of the
// vertices (where a crossing count must not count a vertex twice), near the
// vertices and random, none on an edge.
TEST(RegionReference, ContainsAgreesWithTheWindingNumber) {
  TestRng rng(21170);
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const int k = 3 + (int)(rng.next() % 25);
    const double R = std::pow(10.0, rng.uniform(-3, 5));
    const double cx = trial % 3 == 0 ? rng.uniform(-1e6, 1e6) : 0.0, cy = trial % 3 == 0 ? rng.uniform(-1e6, 1e6) : 0.0;
    std::vector<offref::P> pts;
    for (int i = 0; i < k; ++i) {
      const double a = (i + rng.uniform(0, 0.9)) * 2 * M_PI / k, r = R * rng.uniform(0.2, 1);
      double y = cy + r * std::sin(a);
      if (i > 0 && rng.next() % 3 == 0) y = pts[(size_t)(rng.next() % (size_t)i)].y;  // repeated levels
      pts.push_back({cx + r * std::cos(a), y});
    }
    if (trial % 2) std::reverse(pts.begin(), pts.end());
    const std::vector<offref::S> segs = offref::polygon(pts);
    std::vector<Vec2> v;
    for (const offref::P& p : pts) v.push_back({p.x, p.y});
    std::vector<Segment2> s2;
    Region reg{};
    for (const offref::S& s : segs) s2.push_back({s.a.x, s.a.y, s.b.x, s.b.y});
    reg.count = (int32_t)s2.size();
    reg.segs = s2.data();
    reg.minX = reg.minY = INFINITY;
    reg.maxX = reg.maxY = -INFINITY;
    for (const Vec2& p : v) {
      reg.minX = std::min(reg.minX, p.x);
      reg.maxX = std::max(reg.maxX, p.x);
      reg.minY = std::min(reg.minY, p.y);
      reg.maxY = std::max(reg.maxY, p.y);
    }
    for (int q = 0; q < 60; ++q) {
      offref::P p;
      const offref::P& vert = pts[(size_t)(rng.next() % (size_t)k)];
      switch (q % 3) {
        case 0: p = {cx + rng.uniform(-1.2, 1.2) * R, vert.y}; break;
        case 1: p = {vert.x + rng.uniform(-1e-6, 1e-6) * R, vert.y + rng.uniform(-1e-6, 1e-6) * R}; break;
        default: p = {cx + rng.uniform(-1.2, 1.2) * R, cy + rng.uniform(-1.2, 1.2) * R}; break;
      }
      double near = INFINITY;
      for (const offref::S& s : segs) near = std::min(near, offref::pointSeg(p, s));
      if (near < 1e-9 * (R + std::fabs(cx) + std::fabs(cy))) continue;
      const int want = offref::winding(segs, p) % 2 != 0;  // even-odd: the levels may fold the contour
      EXPECT_EQ(regionContains({p.x, p.y}, &reg), want) << "trial " << trial << " point " << p.x << "," << p.y;
      ++compared;
    }
  }
  EXPECT_GT(compared, 12000);
}

}  // namespace
