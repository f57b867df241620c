// Inside check and weighted fit of the spline method: the check by hand,
// marking and weights by hand, and the fit checked on the curve itself by
// the plain basis sum of tests/support.
#include "fillet/freeline_fit.h"

#include "fillet/freeline_geom.h"
#include "fillet_fixture.h"
#include "support/bspline_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace fillettest;
using WeightedFit = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct ListGuard {
  FreeLineViolations v{};
  ~ListGuard() { freeLineViolationsFree(&v); }
};

int inside(const FreeLineTable* t, const std::vector<Vec3>& poly, int from, int to, FreeLineViolations* v = nullptr) {
  return freeLineCurveInside(t, poly.data(), static_cast<int>(poly.size()), from, to, v);
}

TEST_F(WeightedFit, CurveInsideByHand) {
  FreeLineTable* t = makeTable(range(5), Vec(5, 0.0), Vec(5, 2.0), Vec(5, 1.0));
  TableGuard guard{t};
  struct Case {
    const char* what;
    std::vector<Vec3> poly;
    int from, to, result;
  };
  const Case cases[] = {
      {"inside", {{0, 1, 0}, {4, 1, 0}}, 0, 4, 1},
      {"touches the lower bound at a sample", {{0, 1, 0}, {2, 0, 0}, {4, 1, 0}}, 0, 4, 0},
      {"touches the upper bound between samples", {{0, 1, 0}, {2.5, 2, 0}, {4, 1, 0}}, 0, 4, 0},
      {"starts 0.00005 late", {{0.00005, 1, 0}, {4, 1, 0}}, 0, 4, 1},
      {"starts 0.0002 late", {{0.0002, 1, 0}, {4, 1, 0}}, 0, 4, 0},
      {"ends 0.00005 early", {{0, 1, 0}, {3.99995, 1, 0}}, 0, 4, 1},
      {"ends 0.0002 early", {{0, 1, 0}, {3.9998, 1, 0}}, 0, 4, 0},
      {"outside beyond the range", {{0, 5, 0}, {1, 1, 0}, {3, 1, 0}, {4, 5, 0}}, 1, 3, 1},
      {"NaN", {{0, 1, 0}, {2, kNaN, 0}, {4, 1, 0}}, 0, 4, 0},
      {"not ascending", {{0, 1, 0}, {3, 1, 0}, {2, 1, 0}, {4, 1, 0}}, 0, 4, 0},
      {"one sample", {{0, 1, 0}, {4, 1, 0}}, 2, 2, 1},
      {"from below 0", {{0, 1, 0}, {4, 1, 0}}, -1, 4, 0},
      {"to = Count", {{0, 1, 0}, {4, 1, 0}}, 0, 5, 0},
      {"to before from", {{0, 1, 0}, {4, 1, 0}}, 3, 2, 0},
      {"one point", {{0, 1, 0}}, 0, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(inside(t, c.poly, c.from, c.to), c.result) << c.what;

  // Equal parameters: both samples' bounds hold at that parameter.
  FreeLineTable* eq = makeTable({0, 1, 1, 2}, {0, 0, 0.5, 0}, {2, 2, 2, 2}, Vec(4, 1.0));
  TableGuard guardEq{eq};
  EXPECT_EQ(inside(eq, {{0, 1, 0}, {2, 1, 0}}, 0, 3), 1);
  eq->Plower[2] = 1.0;
  EXPECT_EQ(inside(eq, {{0, 1, 0}, {2, 1, 0}}, 0, 3), 0);
}

TEST_F(WeightedFit, ViolationsByHand) {
  FreeLineTable* t = makeTable(range(5), Vec(5, 0.0), Vec(5, 2.0), Vec(5, 1.0));
  TableGuard guard{t};
  struct Want {
    double x, y;
    int side;
  };
  struct Case {
    const char* what;
    std::vector<Vec3> poly;
    int result;
    std::vector<Want> want;
  };
  const Case cases[] = {
      // Up through 2 over [1, 2] and back down through it over [2.5, 3].
      {"bump", {{0, 1, 0}, {2.5, 2.5, 0}, {4, 1, 0}}, 0, {{1.5, 1.9, 2}, {2.75, 2.25, 2}}},
      // Down through 0 over [1, 2], up again over [2, 3].
      {"dip", {{0, 1, 0}, {2, -1, 0}, {4, 1, 0}}, 0, {{1.5, -0.5, 1}, {2.5, -0.5, 1}}},
      // Starting above: the start and the way back in.
      {"start above", {{0, 3, 0}, {1, 1, 0}, {4, 1, 0}}, 0, {{0, 3, 2}, {0.5, 2, 2}}},
      // Above throughout: the start, closed at the range end.
      {"above throughout", {{0, 3, 0}, {4, 3, 0}}, 0, {{0, 3, 2}, {4, 3, 2}}},
      {"inside", {{0, 1, 0}, {4, 1.5, 0}}, 1, {}},
  };
  for (const Case& c : cases) {
    ListGuard list;
    EXPECT_EQ(inside(t, c.poly, 0, 4, &list.v), c.result) << c.what;
    ASSERT_EQ(list.v.count, static_cast<int>(c.want.size())) << c.what;
    for (int k = 0; k < list.v.count; ++k) {
      EXPECT_NEAR(list.v.points[k].x, c.want[k].x, 1e-12) << c.what << " " << k;
      EXPECT_NEAR(list.v.points[k].y, c.want[k].y, 1e-12) << c.what << " " << k;
      EXPECT_EQ(list.v.sides[k], c.want[k].side) << c.what << " " << k;
    }
  }
}

FreeLinePolygon polygonOf(const std::vector<Vec3>& p) {
  FreeLinePolygon poly{};
  poly.count = poly.room = static_cast<int>(p.size());
  poly.points = static_cast<Vec3*>(memAllocZero(p.size() * sizeof(Vec3)));
  for (size_t i = 0; i < p.size(); ++i) poly.points[i] = p[i];
  return poly;
}

TEST_F(WeightedFit, MarksAndWeightsByHand) {
  // A violation below the lower bound from (1.5, -0.5) to (2.5, -0.5).
  struct Case {
    const char* what;
    std::vector<Vec3> poly;
    std::vector<int> marks;
    int marked, next;
  };
  const Case cases[] = {
      // (1, -2) before and (3, -2) after the pair, both below: the point between is marked.
      {"between", {{0, 0, 0}, {1, -2, 0}, {2, -3, 0}, {3, -2, 0}, {4, 0, 0}}, {0, 0, 1, 0, 0}, 1, 3},
      // Nothing between the two: both are marked.
      {"bracketing", {{0, 0, 0}, {1, -2, 0}, {3, -2, 0}, {4, 0, 0}}, {0, 1, 1, 0}, 2, 2},
      // Nothing beside before it: from the start.
      {"from the start", {{0, 0, 0}, {2, -3, 0}, {3, -2, 0}, {4, 0, 0}}, {0, 1, 0, 0}, 1, 2},
  };
  for (const Case& c : cases) {
    FreeLinePolygon poly = polygonOf(c.poly);
    const int n = poly.count;
    std::vector<int> marks(n, 0), fresh(n, 0);
    int next = -1;
    EXPECT_EQ(freeLineMarkSide(&poly, 0, n - 1, {1.5, -0.5}, {2.5, -0.5}, 1, marks.data(), fresh.data(), &next),
              c.marked)
        << c.what;
    EXPECT_EQ(marks, c.marks) << c.what;
    EXPECT_EQ(fresh, c.marks) << c.what;
    EXPECT_EQ(next, c.next) << c.what;
    // Marked again: nothing new.
    std::fill(fresh.begin(), fresh.end(), 0);
    freeLineMarkSide(&poly, 0, n - 1, {1.5, -0.5}, {2.5, -0.5}, 1, marks.data(), fresh.data(), &next);
    EXPECT_EQ(fresh, std::vector<int>(n, 0)) << c.what;
    freeLinePolygonFree(&poly);
  }
  // Two pairs in turn; the second search starts where the first ended.
  FreeLinePolygon poly = polygonOf({{0, 0, 0}, {1, -2, 0}, {2, -3, 0}, {3, -2, 0}, {5, 2, 0}, {6, 3, 0}, {7, 2, 0}, {8, 0, 0}});
  ListGuard list;
  list.v.count = list.v.room = 4;
  list.v.points = static_cast<FreeLinePoint*>(memAllocZero(4 * sizeof(FreeLinePoint)));
  list.v.sides = static_cast<int*>(memAllocZero(4 * sizeof(int)));
  const FreeLinePoint vp[4] = {{1.5, -0.5}, {2.5, -0.5}, {5.5, 1.5}, {6.5, 1.5}};
  const int vs[4] = {1, 1, 2, 2};
  for (int k = 0; k < 4; ++k) {
    list.v.points[k] = vp[k];
    list.v.sides[k] = vs[k];
  }
  std::vector<int> marks(8, 0), fresh(8, 0);
  int start = 0;
  EXPECT_EQ(freeLineMarkViolations(&poly, &start, 7, &list.v, marks.data(), fresh.data()), 2);
  EXPECT_EQ(marks, (std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(start, 6);

  // Weights: marked inner points get the factor when there are violations;
  // otherwise left turns get it and right turns its inverse.
  std::vector<double> w(8, 7.0);
  freeLineSetWeights(&poly, 1, 6, w.data(), 4.0, &list.v, marks.data());
  EXPECT_EQ(w, (std::vector<double>{7, 7, 4, 1, 1, 4, 1, 7}));  // weights 2 .. 6 reset, inner 2 .. 5 set
  ListGuard none;
  freeLineSetWeights(&poly, 0, 7, w.data(), 4.0, &none.v, marks.data());
  // The polygon turns right at 1 .. 3 (the cross products -1, -2, -2) and
  // left at 4 .. 6 (2, 2, 1); weights 1 .. 7 reset, 0 kept.
  EXPECT_EQ(w, (std::vector<double>{7, 0.25, 0.25, 0.25, 4, 4, 4, 1}));
  freeLinePolygonFree(&poly);
}

TEST_F(WeightedFit, FlagOperations) {
  int a[4] = {1, 0, 2, 0}, b[4] = {0, 3, 5, 0}, c[4] = {9, 9, 9, 9};
  EXPECT_EQ(freeLineFlagsOr(a, b, c, 4), 1);
  EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{1, 3, 1, 0}));
  EXPECT_EQ(freeLineFlagsOr(a, nullptr, c, 4), 0);
  EXPECT_EQ(freeLineFlagsEqual(a, a, 4), 1);
  EXPECT_EQ(freeLineFlagsEqual(a, b, 4), 0);
  EXPECT_EQ(freeLineFlagsEqual(a, nullptr, 4), 0);
  EXPECT_EQ(freeLineFlagsCopy(a, c, 4), 1);
  EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{1, 0, 2, 0}));
  freeLineFlagsClear(c, 4);
  EXPECT_EQ(std::vector<int>(c, c + 4), (std::vector<int>{0, 0, 0, 0}));
}

// A curve over the polygon with the polygon's own knot list and weights.
struct FitCurve {
  FreeLinePolygon poly{};
  BsplineCurve curve{};
  explicit FitCurve(const std::vector<Vec3>& p) {
    poly = polygonOf(p);
    freeLineKnotVector(poly.points, poly.count, &poly.knots, &poly.knotCount, 0);
    bsplineCurveCreate(poly.points, poly.count, 3, &curve);
    for (int i = 4; i < poly.count + 4; ++i) curve.knots[i] = poly.knots[i];
    curve.weights = static_cast<double*>(memAllocZero(poly.count * sizeof(double)));
    curve.rational = 1;
  }
  ~FitCurve() {
    bsplineCurveFree(&curve);
    freeLinePolygonFree(&poly);
  }
  // The largest |y| of the curve with these weights, by the basis sum.
  double largestValue(const std::vector<double>& w) const {
    std::vector<bsplineref::Point> P;
    for (int i = 0; i < poly.count; ++i) P.push_back({poly.points[i].x, poly.points[i].y, 0});
    const std::vector<double> knots(curve.knots, curve.knots + poly.count + 4);
    double worst = 0;
    const double end = knots[poly.count];
    for (int s = 0; s <= 4000; ++s)
      worst = std::max(worst, std::fabs(bsplineref::curvePoint(knots, P, w, 4, end * s / 4000.0)[1]));
    return worst;
  }
};

TEST_F(WeightedFit, ABumpEndsInsideOnceWeighted) {
  // The bump at (6, 2.5) takes the curve above 1; the corridor is -1 .. 1.
  FreeLineTable* t = makeTable(range(13), Vec(13, -1.0), Vec(13, 1.0), Vec(13, 0.0));
  TableGuard guard{t};
  FitCurve f({{0, 0, 0}, {3, 0, 0}, {6, 2.5, 0}, {9, 0, 0}, {12, 0, 0}});
  ASSERT_GT(f.largestValue({1, 1, 1, 1, 1}), 1.0);
  int range[2] = {-1, -1};
  ASSERT_EQ(freeLineWeightedFit(t, &f.curve, &f.poly, nullptr, nullptr, 0, 0.01, range), 1);
  const std::vector<double> w(f.curve.weights, f.curve.weights + 5);
  EXPECT_LT(f.largestValue(w), 1.0);
  // Lowered weights, all by the same power of two; half as much lowering
  // would not have been enough.
  double factor = 1.0;
  for (double v : w)
    if (v != 1.0) factor = v;
  ASSERT_LT(factor, 1.0);
  EXPECT_EQ(std::log2(factor), std::round(std::log2(factor)));
  std::vector<double> milder = w;
  for (double& v : milder)
    if (v == factor) v = 2 * factor;
  if (2 * factor < 1.0) {
    EXPECT_GE(f.largestValue(milder), 1.0 - 1e-9);
  }
  EXPECT_LT(factor, 1.0 / 2);
  EXPECT_GT(factor, 1.0 / 256);  // the extreme factor only found the way
}

TEST_F(WeightedFit, SectionsThatStayOutsideFail) {
  // Inner points 0.5 off a corridor of +-0.01: no weights bring the curve in.
  FreeLineTable* t = makeTable(range(13), Vec(13, -0.01), Vec(13, 0.01), Vec(13, 0.0));
  TableGuard guard{t};
  FitCurve f({{0, 0, 0}, {3, 0.5, 0}, {6, -0.5, 0}, {9, 0.5, 0}, {12, 0, 0}});
  int range[2] = {-1, -1};
  EXPECT_EQ(freeLineWeightedFit(t, &f.curve, &f.poly, nullptr, nullptr, 0, 0.01, range), 0);
  EXPECT_EQ(range[0], 0);  // one section over the whole polygon
  EXPECT_EQ(range[1], 4);
  // With a kink pair at control points 2 and 3 the first section, 0 .. 2,
  // is the one that fails.
  const int ctrl[2] = {2, 3}, samp[2] = {6, 9};
  EXPECT_EQ(freeLineWeightedFit(t, &f.curve, &f.poly, ctrl, samp, 2, 0.01, range), 0);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 2);
  // A curve without weights, or a tolerance below 1e-6, gives no fit.
  double* keep = f.curve.weights;
  f.curve.weights = nullptr;
  EXPECT_EQ(freeLineWeightedFit(t, &f.curve, &f.poly, nullptr, nullptr, 0, 0.01, range), 0);
  f.curve.weights = keep;
  EXPECT_EQ(freeLineWeightedFit(t, &f.curve, &f.poly, nullptr, nullptr, 0, 1e-7, range), 0);
}

TEST_F(WeightedFit, AllocationFailures) {
  FreeLineTable* t = makeTable(range(13), Vec(13, -1.0), Vec(13, 1.0), Vec(13, 0.0));
  TableGuard guard{t};
  FitCurve f({{0, 0, 0}, {3, 0, 0}, {6, 2.5, 0}, {9, 0, 0}, {12, 0, 0}});
  FailGuard fail;
  int failures = 0;
  for (int k = 0; k < 400; ++k) {
    int range[2];
    memTestFailAfter(k);
    const int r = freeLineWeightedFit(t, &f.curve, &f.poly, nullptr, nullptr, 0, 0.01, range);
    memTestFailAfter(-1);
    if (r == 1) break;
    EXPECT_EQ(r, -1) << k;
    ++failures;
  }
  EXPECT_GT(failures, 3);
  EXPECT_LT(failures, 400);
  ListGuard list;
  memTestFailAfter(0);
  EXPECT_EQ(inside(t, {{0, 5, 0}, {12, 5, 0}}, 0, 12, &list.v), -1);
}

}  // namespace
