// Bucket grid: cell lookup, filling, sizes of the model grids, and the
// near-point queries against a brute-force reference.
#include "surface/bucket_grid.h"

#include "model_fixture.h"
#include "support/lift_oracle.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

using surftest::ModelHolder;

using Rng = TestRng;

struct GridHolder {
  BucketGrid* g;
  explicit GridHolder(BucketGrid* grid) : g(grid) {}
  ~GridHolder() { bucketGridFree(g); }
};

std::vector<int32_t> cellList(const BucketCell* c) {
  return std::vector<int32_t>(c->indices, c->indices + c->count);
}

std::vector<Triangle3> randomTriangles(Rng& rng, int n, double extent, double size) {
  std::vector<Triangle3> tris;
  for (int i = 0; i < n; ++i) {
    Vec3 a{rng.uniform(-extent, extent), rng.uniform(-extent, extent), rng.uniform(-5, 5)};
    auto near = [&]() {
      return Vec3{a.x + rng.uniform(-size, size), a.y + rng.uniform(-size, size),
                  a.z + rng.uniform(-size, size)};
    };
    tris.push_back(Triangle3{{a, near(), near()}});
  }
  return tris;
}

}  // namespace

TEST(BucketGrid, CreateRejectsBadSizesAndStartsEmpty) {
  EXPECT_EQ(bucketGridCreate(0, 3, 100), nullptr);
  EXPECT_EQ(bucketGridCreate(3, -1, 100), nullptr);
  GridHolder h(bucketGridCreate(2, 3, 100));
  ASSERT_NE(h.g, nullptr);
  EXPECT_EQ(h.g->rows, 2);
  EXPECT_EQ(h.g->columns, 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(h.g->cellRows[r][c].count, 0);
      EXPECT_EQ(h.g->cellRows[r][c].capacity, 100);
    }
  EXPECT_EQ(bucketGridCell(nullptr, 0, 0), nullptr);
}

TEST(BucketGrid, FailedCreationKeepsNothing) {
  for (long n = 0; n < 8; ++n) {
    memTestFailAfter(n);
    BucketGrid* g = bucketGridCreate(2, 2, 10);
    memTestFailAfter(-1);
    bucketGridFree(g);  // null or complete; the leak checker sees the rest
  }
}

TEST(BucketGrid, LookupClampsToBorderCells) {
  GridHolder h(bucketGridCreate(4, 5, 10));
  Vec3 lo{0, 0, 0}, hi{50, 40, 0};
  ASSERT_EQ(bucketGridFill(h.g, 0, lo, hi, nullptr, nullptr, 0), 1);
  EXPECT_EQ(h.g->cellHeight, 10);
  EXPECT_EQ(h.g->cellWidth, 10);
  struct Case {
    double x, y;
    int row, col;
  } cases[] = {{5, 5, 0, 0},    {15, 25, 2, 1}, {-3, 25, 2, 0}, {25, 99, 3, 2},
               {-1e9, -1e9, 0, 0}, {1e9, 1e9, 3, 4}, {50, 40, 3, 4}, {49.9, 39.9, 3, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(bucketGridCell(h.g, c.x, c.y), &h.g->cellRows[c.row][c.col]) << c.x << " " << c.y;
  }
}

TEST(BucketGrid, ZeroExtentFallsIntoFirstRowOrColumn) {
  GridHolder h(bucketGridCreate(3, 3, 10));
  Vec3 lo{0, 5, 0}, hi{30, 5, 0};  // no extent in y
  Vec3 bmin[1] = {{12, 5, 0}}, bmax[1] = {{14, 5, 0}};
  ASSERT_EQ(bucketGridFill(h.g, 1, lo, hi, bmin, bmax, 0.5), 1);
  EXPECT_EQ(h.g->cellHeight, 0);
  EXPECT_EQ(h.g->cellRows[0][1].count, 1);
  for (int r = 1; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(h.g->cellRows[r][c].count, 0);
  for (double y : {-7.0, 5.0, 9.0}) EXPECT_EQ(bucketGridCell(h.g, 13, y), &h.g->cellRows[0][1]);
}

TEST(BucketGrid, CellsDoubleWhenFullAndKeepAscendingIndices) {
  GridHolder h(bucketGridCreate(2, 2, 100));
  std::vector<Vec3> bmin(101, Vec3{-100, -100, 0}), bmax(101, Vec3{100, 100, 0});
  ASSERT_EQ(bucketGridFill(h.g, 101, {0, 0, 0}, {10, 10, 0}, bmin.data(), bmax.data(), 0), 1);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      const BucketCell& cell = h.g->cellRows[r][c];
      EXPECT_EQ(cell.count, 101);  // covers the whole model: in every cell
      EXPECT_EQ(cell.capacity, 200);
      std::vector<int32_t> list = cellList(&cell);
      EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    }
}

TEST(BucketGrid, CellOfAPointHoldsEveryElementWithinTheMargin) {
  Rng rng(71);
  std::vector<Triangle3> tris = randomTriangles(rng, 500, 50, 4);
  ModelHolder m;
  surftest::fillTriangles(m.m, tris);
  for (double margin : {0.0, 1.5, 7.0}) {
    GridHolder h(bucketGridCreate(7, 9, 4));
    ASSERT_EQ(bucketGridFill(h.g, m->triangles->count, m->boxMin, m->boxMax, m->elemBoxMin,
                             m->elemBoxMax, margin),
              1);
    for (int i = 0; i < 2000; ++i) {
      double x = rng.uniform(-60, 60), y = rng.uniform(-60, 60);
      std::vector<int32_t> list = cellList(bucketGridCell(h.g, x, y));
      ASSERT_TRUE(std::is_sorted(list.begin(), list.end()));
      // Points inside the grid: every element whose grown XY box holds the point.
      if (x < m->boxMin.x || x > m->boxMax.x || y < m->boxMin.y || y > m->boxMax.y) continue;
      for (int e = 0; e < m->triangles->count; ++e) {
        bool within = x >= m->elemBoxMin[e].x - margin && x <= m->elemBoxMax[e].x + margin &&
                      y >= m->elemBoxMin[e].y - margin && y <= m->elemBoxMax[e].y + margin;
        if (within) {
          EXPECT_TRUE(std::binary_search(list.begin(), list.end(), e)) << e;
        }
      }
    }
  }
}

TEST(BucketGrid, ModelGridSizes) {
  // The sizing by the box's aspect, about 400 cells; a long thin box is cut
  // back to max(1024, element count) cells and never more than 4096, along its
  // longer side.
  struct Case {
    double dx, dy;
    int elements;
    int rows, columns;
  } cases[] = {
      {100, 100, 1, 21, 22},
      {400, 1, 1, 2, 402},  // aspect 200.5: 804 cells
      {0, 0, 1, 21, 22},
      {1022, 0, 1, 1, 1024},  // aspect 1023: the sizing itself
      {3e8, 0, 1, 1, 1024},
      {0, 3e8, 1, 1024, 1},
      {3e8, 1, 1, 1, 1024},  // aspect 1.5e8: one row
      {3e8, 0, 3000, 1, 3000},
      {3e8, 0, 5000, 1, 4096},
      {1e308, -1e308, 1, 21, 22},  // extents that overflow both ways
  };
  for (const Case& c : cases) {
    ModelHolder m;
    // one triangle spans the box, the others are small ones at its corner
    std::vector<Triangle3> tris = {Triangle3{{{0, 0, 0}, {c.dx, 0, 0}, {c.dx, c.dy, 1}}}};
    if (c.dy < 0) tris[0] = Triangle3{{{-c.dx, -c.dx, 0}, {c.dx, c.dx, 0}, {0, 0, 1}}};
    for (int i = 1; i < c.elements; ++i) tris.push_back(Triangle3{{{0, 0, -1.0 - i}, {1, 0, -1}, {0, 1, -1}}});
    surftest::fillTriangles(m.m, tris);
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    ASSERT_NE(m->grid, nullptr);
    EXPECT_EQ(m->grid->rows, c.rows) << c.dx << " " << c.elements;
    EXPECT_EQ(m->grid->columns, c.columns) << c.dx << " " << c.elements;
    // the spanning triangle is still found at the far end
    const BucketCell* far = bucketGridCell(m->grid, m->boxMax.x, m->boxMax.y);
    ASSERT_EQ(far->count, 1);
    EXPECT_EQ(far->indices[0], 0);
    EXPECT_EQ(far->capacity, 100);
  }
}

// ---- near-point queries ---------------------------------------------------------------

namespace {

oracle::V3 v3(const Vec3& v) { return {v.x, v.y, v.z}; }

double referenceDistance(const Triangle3& t, const Vec3& p) {
  oracle::V3 out;
  return oracle::triangleNearestByRegions(v3(t.p[0]), v3(t.p[1]), v3(t.p[2]), v3(p), &out);
}

}  // namespace

TEST(NearPoint, TriPointNearestMatchesReference) {
  Rng rng(81);
  for (int i = 0; i < 2000; ++i) {
    Triangle3 t{{{rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5)},
                 {rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5)},
                 {rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5)}}};
    if (i % 10 == 0) t.p[2] = t.p[1];  // degenerate: the edges decide
    Vec3 p{rng.uniform(-8, 8), rng.uniform(-8, 8), rng.uniform(-8, 8)};
    Vec3 x;
    double d = triPointNearest(t.p[0], t.p[1], t.p[2], p, &x);
    oracle::V3 out;
    double ref = oracle::triangleNearest(v3(t.p[0]), v3(t.p[1]), v3(t.p[2]), v3(p), &out);
    EXPECT_NEAR(d, ref, 1e-7) << i;
    EXPECT_NEAR(referenceDistance(t, p), ref, 1e-7) << i;  // the two references agree
    EXPECT_NEAR(vec3Distance(x, p), d, 1e-9) << i;
  }
}

// With a grid built for a tool at least as wide as the radius, the find answers
// "found" exactly when some triangle lies closer than the radius (brute force),
// and the nearest query returns the nearest triangle among the candidates that
// pass the box pre-test.
TEST(NearPoint, FindAndNearestMatchBruteForce) {
  Rng rng(82);
  std::vector<Triangle3> tris = randomTriangles(rng, 400, 30, 3);
  for (bool withGrid : {false, true}) {
    ModelHolder m;
    surftest::fillTriangles(m.m, tris);
    const double R = 2.5;
    m->tool->radius = R;
    if (withGrid) {
      ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    }
    int foundCount = 0, missedCount = 0;
    for (int i = 0; i < 600; ++i) {
      Vec3 p{rng.uniform(-33, 33), rng.uniform(-33, 33), rng.uniform(-8, 8)};
      double nearest = 1e300, candidateNearest = 1e300;
      for (int e = 0; e < m->triangles->count; ++e) {
        double d = referenceDistance(m->triangles->data[e], p);
        nearest = std::min(nearest, d);
        bool passes = !(p.x - R > m->elemBoxMax[e].x || p.y - R > m->elemBoxMax[e].y ||
                        m->elemBoxMin[e].x > p.x + R || m->elemBoxMin[e].y > p.y + R ||
                        p.z - R > m->elemBoxMax[e].z);
        if (passes) candidateNearest = std::min(candidateNearest, d);
      }
      if (std::fabs(nearest - R) < 1e-6) continue;  // too close to call
      Vec3 out{0, 0, 0};
      int found = surfModelFindNearTri(m.m, p, R, &out);
      EXPECT_EQ(found, nearest < R ? 0 : 1) << i;
      found == 0 ? ++foundCount : ++missedCount;
      if (found == 0) {
        EXPECT_LT(vec3Distance(out, p), R) << i;
      }
      EXPECT_EQ(surfModelFindNear(m.m, p, R, &out), found);
      Vec3 near{7, 7, 7};
      int measured = surfModelNearestTri(m.m, p, R, &near);
      if (withGrid) continue;  // the grid narrows the candidates to one cell
      EXPECT_EQ(measured, candidateNearest < 1e300 ? 1 : 0) << i;
      if (measured) {
        EXPECT_NEAR(vec3Distance(near, p), candidateNearest, 1e-7) << i;
      } else {
        EXPECT_EQ(near.x, 7);
      }
    }
    EXPECT_GT(foundCount, 100);
    EXPECT_GT(missedCount, 100);
  }
}

TEST(NearPoint, FirstInOrderWinsAndExactRadiusIsNotFound) {
  // Both triangles lie within R = 2 of p: the one with the higher top comes first
  // in the model and is the answer, though the other one is nearer.
  std::vector<Triangle3> tris = {
      Triangle3{{{-5, -5, 2}, {5, -5, 2}, {0, 5, 2}}},       // 1.0 below p
      Triangle3{{{2.2, 0, 2.8}, {4, -1, 2.8}, {4, 1, 2.8}}}};  // 1.71 away, higher top
  ModelHolder m;
  surftest::fillTriangles(m.m, tris);
  Vec3 p{0.5, 0, 3.0}, out;
  ASSERT_EQ(surfModelFindNearTri(m.m, p, 2.0, &out), 0);
  EXPECT_DOUBLE_EQ(out.z, 2.8);
  ASSERT_EQ(surfModelNearestTri(m.m, p, 2.0, &out), 1);
  EXPECT_DOUBLE_EQ(out.z, 2.0);
  // Exactly R away from the nearest triangle: not found, but still the nearest.
  ASSERT_EQ(surfModelFindNearTri(m.m, p, 1.0, &out), 1);
  ASSERT_EQ(surfModelNearestTri(m.m, p, 1.0, &out), 1);
  EXPECT_DOUBLE_EQ(out.z, 2.0);
}

TEST(NearPoint, EarlyStopOnlyAfterThePlanPreTest) {
  // Out of order on purpose: a triangle far away in plan and low comes first; it
  // fails the plan pre-test and must not stop the scan. A low triangle under p
  // passes the plan test and stops it, hiding the triangle after it.
  Triangle3 farLow{{{100, 100, -50}, {101, 100, -50}, {100, 101, -50}}};
  Triangle3 nearLow{{{-1, -1, -50}, {1, -1, -50}, {0, 1, -50}}};
  Triangle3 hit{{{-1, -1, 0}, {1, -1, 0}, {0, 1, 0}}};
  Vec3 p{0, 0, 0.5}, out;
  {
    ModelHolder m;
    surftest::fillTriangles(m.m, {farLow, hit}, true);
    EXPECT_EQ(surfModelFindNearTri(m.m, p, 1.0, &out), 0);
  }
  {
    ModelHolder m;
    surftest::fillTriangles(m.m, {nearLow, hit}, true);
    EXPECT_EQ(surfModelFindNearTri(m.m, p, 1.0, &out), 1);
  }
}

// Facets sorted as the loaders sort them (tops within 1e-5 count as equal) may
// leave a facet after a lower one; the early stop must not pass over it. Small
// squares far apart with tops on a shuffled ramp, sorted; the facet that lies
// lowest below some facet after it becomes a floor under all of them (the sort
// looks only at tops, so the order stands), which every query passes in plan.
// Over each square, a point 1 - 2.5e-5 above it lies within radius 1 of it.
TEST(NearPoint, EarlyStopAllowsForTheOrderOfSortedFacets) {
  std::vector<QuadFacet> facets = surftest::shuffledRampSquares(79, 2000, 0.9e-5);
  auto top = [&](size_t i) { return quadFacetCorner(facets[i], 0).z; };
  size_t floorAt = 0;
  double most = 0, highest = -1e300;
  for (size_t i = facets.size(); i-- > 0;) {  // highest top after each position
    if (highest - top(i) > most) most = highest - top(i), floorAt = i;
    highest = std::max(highest, top(i));
  }
  ASSERT_GT(most, 2.5e-5);
  const double z = top(floorAt);
  facets[floorAt] = surftest::facetOf({-10, -10, z}, {510, -10, z}, {510, 410, z}, {-10, 410, z});
  ModelHolder m(kSurfKindElements);
  surftest::fillFacets(m.m, facets);
  int missed = 0;
  for (size_t i = 0; i < facets.size(); ++i) {
    if (i == floorAt) continue;
    Vec3 c = quadFacetCorner(facets[i], 0), out;
    if (surfModelFindNearQuad(m.m, {c.x + 0.5, c.y + 0.5, c.z + 1 - 2.5e-5}, 1.0, &out) != 0 && missed++ == 0)
      ADD_FAILURE() << "facet at " << c.x << " " << c.y << " top " << c.z;
  }
  EXPECT_EQ(missed, 0);
}

TEST(NearPoint, FurtherModelsAndElementModels) {
  // Element model: the facet's second triangle (p0, p2, p3) holds the near point.
  ModelHolder q(kSurfKindElements);
  surftest::fillFacets(q.m, {surftest::facetOf({0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0})});
  Vec3 out;
  EXPECT_EQ(surfModelFindNearQuad(q.m, {1, 3, 0.5}, 1.0, &out), 0);
  EXPECT_EQ(surfModelFindNear(q.m, {1, 3, 0.5}, 1.0, &out), 0);
  EXPECT_NEAR(out.z, 0, 1e-12);
  EXPECT_EQ(surfModelFindNearQuad(q.m, {1, 3, 1.5}, 1.0, &out), 1);

  // A triangle model without geometry of its own, with one further model.
  ModelHolder host;
  ModelHolder other;
  surftest::fillTriangles(other.m, {Triangle3{{{0, 0, 0}, {4, 0, 0}, {0, 4, 0}}}});
  SurfaceSubModel* sub = static_cast<SurfaceSubModel*>(memAllocZero(sizeof(SurfaceSubModel)));
  sub->kind = kSurfKindTriangles;
  sub->triangles = other->triangles;
  sub->elemBoxMin = other->elemBoxMin;
  sub->elemBoxMax = other->elemBoxMax;
  host->subModels = sub;
  EXPECT_EQ(surfModelFindNearTri(host.m, {1, 1, 0.5}, 1.0, &out), 0);
  EXPECT_EQ(surfModelNearestTri(host.m, {1, 1, 5}, 10.0, &out), 1);
  EXPECT_NEAR(out.z, 0, 1e-12);
  host->subModels = nullptr;
  memFree(sub);
}
