// The loaders' helpers: the STL name test, the heapsorts by highest corner and
// the facet corner rule.
#include "surface/surf_model.h"

#include "model_fixture.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using Rng = TestRng;

double facetTop(const QuadFacet& f) {
  double t = -1e300;
  for (int i = 0; i < 4; ++i) t = std::max(t, quadFacetCorner(f, i).z);
  return t;
}

// Largest amount by which a later top exceeds an earlier one (0 when sorted
// highest first).
template <class Tops>
double worstInversion(const Tops& tops) {
  double lowest = 1e300, worst = 0;
  for (double t : tops) {
    worst = std::max(worst, t - lowest);
    lowest = std::min(lowest, t);
  }
  return worst;
}

QuadFacet facetWithCorners(std::vector<Vec3> c) {
  return surftest::facetOf(c[0], c[1], c[2], c[3]);
}

}  // namespace

TEST(FacetSort, StlExtension) {
  struct Case {
    const char* name;
    int stl;
  } cases[] = {{"a.stl", 1},      {"PART.STL", 1}, {"x.y.StL", 1}, {".stl", 1},
               {"a.stl.bak", 0},  {"stl", 0},      {"a.st", 0},    {"a.stla", 0},
               {"dir.stl/file", 0}, {"", 0},       {"a.", 0},      {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(stlHasExtension(c.name), c.stl) << (c.name ? c.name : "null");
}

TEST(FacetSort, CompareTopTreatsHeightsWithin1e5AsEqual) {
  auto at = [](double z) { return facetWithCorners({{0, 0, z}, {1, 0, z - 3}, {0, 1, z - 1}, {0, 1, z - 1}}); };
  EXPECT_EQ(quadFacetCompareTop(at(1.0), at(1.000009)), 0);
  EXPECT_EQ(quadFacetCompareTop(at(1.0), at(1.00002)), 1);
  EXPECT_EQ(quadFacetCompareTop(at(2.0), at(1.0)), -1);
}

TEST(FacetSort, TrianglesSortExactlyHighestFirst) {
  Rng rng(91);
  std::vector<Triangle3> tris;
  for (int i = 0; i < 3000; ++i) {
    // Many equal tops (flat faces) and some distinct ones.
    double top = i % 3 == 0 ? std::floor(rng.uniform(0, 10)) : rng.uniform(-5, 5);
    Triangle3 t{{{rng.uniform(0, 1), 0, top}, {0, rng.uniform(0, 1), top - rng.uniform(0, 2)},
                 {1, 1, top - rng.uniform(0, 2)}}};
    std::swap(t.p[0], t.p[i % 3]);
    tris.push_back(t);
  }
  surftest::ModelHolder m;
  surftest::fillTriangles(m.m, tris, true);
  triListSortByTop(m->triangles);
  std::vector<double> tops, want;
  for (int i = 0; i < m->triangles->count; ++i) tops.push_back(surftest::topOf(m->triangles->data[i]));
  for (const Triangle3& t : tris) want.push_back(surftest::topOf(t));
  EXPECT_EQ(worstInversion(tops), 0.0);
  std::sort(want.begin(), want.end(), std::greater<double>());
  EXPECT_EQ(tops, want);  // same triangles, highest first
}

// Facets compare with a tolerance of 1e-5: tops further apart than that come out
// in exact order; tops closer than that keep whatever order the heapsort leaves,
// and through chains of near-equal tops a later facet can end up to 2e-5 per
// heap level above an earlier one.
TEST(FacetSort, FacetsSortHighestFirstUpToTheirTolerance) {
  Rng rng(92);
  for (bool dense : {false, true}) {
    std::vector<QuadFacet> facets;
    for (int i = 0; i < 4000; ++i) {
      double top = dense ? rng.uniform(0, 0.01) : 0.001 * std::floor(rng.uniform(0, 5000));
      facets.push_back(facetWithCorners({{0, 0, top - 1}, {1, 0, top}, {1, 1, top - 2}, {0, 1, top - 1}}));
    }
    std::vector<double> want;
    for (const QuadFacet& f : facets) want.push_back(facetTop(f));
    quadFacetSortByTop(int32_t(facets.size()), facets.data());
    std::vector<double> tops;
    for (const QuadFacet& f : facets) tops.push_back(facetTop(f));
    double levels = std::floor(std::log2(double(facets.size()))) + 1;
    double worst = worstInversion(tops);
    EXPECT_LE(worst, dense ? 2e-5 * levels : 0.0) << dense;
    // the slack the scans allow for is that bound
    EXPECT_DOUBLE_EQ(quadFacetSortSlack(int32_t(facets.size())), 2e-5 * levels);
    if (dense) {
      EXPECT_GT(worst, 1e-5);  // the chains do occur
    }
    std::vector<double> got = tops;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);  // a permutation of the input
  }
  EXPECT_EQ(quadFacetSortSlack(0), 0.0);
  EXPECT_EQ(quadFacetSortSlack(1), 0.0);
  EXPECT_DOUBLE_EQ(quadFacetSortSlack(2), 4e-5);
}

// Elements with a corner that is not finite (NaN, or an infinite height or
// plan coordinate, in any corner) go last, whatever their other corners; the
// finite ones come out highest first as without them (triangles exactly,
// facets within the sort's slack), every element once. A NaN top compares
// with nothing: left in the heap it kept higher elements behind lower ones.
TEST(FacetSort, ElementsThatAreNotFiniteSortLast) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = HUGE_VAL;
  const double bad[] = {nan, inf, -inf};
  Rng rng(93);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int n = 2 + int(rng.next() % 200);
    std::vector<Triangle3> tris;
    std::vector<QuadFacet> facets;
    std::vector<bool> finite;
    for (int i = 0; i < n; ++i) {
      const double top = round % 2 ? std::floor(rng.uniform(0, 5)) : rng.uniform(-5, 5);
      Triangle3 t{{{rng.uniform(0, 1), 0, top}, {0, 1, top - rng.uniform(0, 2)}, {1, 1, top - rng.uniform(0, 2)}}};
      std::swap(t.p[0], t.p[i % 3]);
      Vec3 c[4] = {{0, 0, top - 1}, {1, 0, top}, {1, 1, top - 2}, {0, 1, top - 1}};
      const bool ok = rng.next() % 4 != 0;
      if (!ok) {
        // the first corner (the heap's first guess at the top), another one, or a plan coordinate
        const int k = int(rng.next() % 3), axis = int(rng.next() % 4);
        const double v = bad[rng.next() % 3];
        double* tc[3] = {&t.p[k].z, &t.p[k].x, &t.p[k].y};
        const int fk = (k + round) % 4;  // the facet's fourth corner too
        double* fc[3] = {&c[fk].z, &c[fk].x, &c[fk].y};
        *tc[axis % 3] = v;
        *fc[axis % 3] = v;
      }
      finite.push_back(ok);
      tris.push_back(t);
      facets.push_back(facetWithCorners({c[0], c[1], c[2], c[3]}));
    }
    std::vector<double> wantTops;
    for (int i = 0; i < n; ++i)
      if (finite[i]) wantTops.push_back(surftest::topOf(tris[i]));
    std::sort(wantTops.begin(), wantTops.end(), std::greater<double>());
    const int good = int(wantTops.size());

    surftest::ModelHolder m;
    surftest::fillTriangles(m.m, tris, true);
    triListSortByTop(m->triangles);
    ASSERT_EQ(m->triangles->count, n);
    std::vector<double> tops;
    int leftFinite = 0;
    for (int i = 0; i < n; ++i) {
      const Triangle3& t = m->triangles->data[i];
      const bool ok = triangleIsFinite(t);
      EXPECT_EQ(ok, i < good) << i;
      if (ok) tops.push_back(surftest::topOf(t));
      leftFinite += ok;
    }
    EXPECT_EQ(leftFinite, good);
    EXPECT_EQ(tops, wantTops);

    quadFacetSortByTop(n, facets.data());
    std::vector<double> facetTops;
    for (int i = 0; i < n; ++i) {
      const bool ok = quadFacetIsFinite(facets[i]);
      EXPECT_EQ(ok, i < good) << i;
      if (ok) facetTops.push_back(facetTop(facets[i]));
    }
    ASSERT_EQ(int(facetTops.size()), good);
    EXPECT_LE(worstInversion(facetTops), quadFacetSortSlack(good));
    std::vector<double> sorted = facetTops;
    std::sort(sorted.begin(), sorted.end(), std::greater<double>());
    EXPECT_EQ(sorted, wantTops);  // each finite facet once
  }
  const QuadFacet ok = facetWithCorners({{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
  const QuadFacet notOk = facetWithCorners({{0, 0, nan}, {1, 0, 1e9}, {1, 1, 1}, {0, 1, 1}});
  EXPECT_EQ(quadFacetCompareTop(ok, notOk), -1);  // the finite one is higher
  EXPECT_EQ(quadFacetCompareTop(notOk, ok), 1);
  EXPECT_EQ(quadFacetCompareTop(notOk, notOk), 0);
}

TEST(FacetSort, RepeatedCornerMovesToTheFourthPlace) {
  Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 1}, nearA{0.000009, 0, -0.000009},
      farA{0.00002, 0, 0};
  struct Case {
    std::vector<Vec3> in;
    int repeated;
    std::vector<Vec3> out;
  } cases[] = {
      {{a, b, c, d}, 0, {a, b, c, d}},      {{a, a, b, c}, 1, {a, b, c, a}},
      {{a, b, b, c}, 1, {a, b, c, b}},      {{a, b, c, c}, 1, {a, b, c, c}},
      {{a, b, a, c}, 1, {a, b, c, a}},      {{a, b, c, a}, 1, {a, b, c, a}},
      {{a, nearA, b, c}, 1, {a, b, c, nearA}}, {{a, farA, b, c}, 0, {a, farA, b, c}},
  };
  int n = 0;
  for (const Case& k : cases) {
    QuadFacet f = facetWithCorners(k.in);
    f.flags = 8;
    EXPECT_EQ(quadFacetRepeatToLast(&f), k.repeated) << n;
    for (int i = 0; i < 4; ++i) {
      Vec3 got = quadFacetCorner(f, i);
      EXPECT_EQ(got.x, k.out[i].x) << n << " corner " << i;
      EXPECT_EQ(got.y, k.out[i].y) << n << " corner " << i;
      EXPECT_EQ(got.z, k.out[i].z) << n << " corner " << i;
    }
    EXPECT_EQ(f.flags, 8);
    ++n;
  }
}
