// B-spline curves of the spline method: span search and basis by hand, curve
// points against the plain basis sum of tests/support, tessellation against
// dense sampling of that reference.
#include "fillet/bspline_curve.h"

#include "fillet_fixture.h"
#include "framework/mem.h"
#include "support/bspline_reference.h"
#include "support/deboor_reference.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using fillettest::FailGuard;
using bsplineref::Point;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A curve over the given points and knots (degree order - 1), owned by the test.
struct Curve {
  BsplineCurve c{};
  std::vector<double> knots;
  std::vector<Vec3> pts;
  std::vector<double> weights;

  Curve(int order, std::vector<Vec3> points, std::vector<double> k, std::vector<double> w = {})
      : knots(std::move(k)), pts(std::move(points)), weights(std::move(w)) {
    c.order = order;
    c.count = static_cast<int>(pts.size());
    c.rational = weights.empty() ? 0 : 1;
    c.knots = knots.data();
    c.points = pts.data();
    c.weights = weights.empty() ? nullptr : weights.data();
  }
  std::vector<Point> refPoints() const {
    std::vector<Point> r;
    for (const Vec3& p : pts) r.push_back({p.x, p.y, p.z});
    return r;
  }
  Point ref(double u) const { return bsplineref::curvePoint(knots, refPoints(), weights, c.order, u); }
  // Random weights in [lo, hi): the curve becomes rational.
  void randomWeights(TestRng& rng, double lo, double hi) {
    weights.clear();
    for (size_t i = 0; i < pts.size(); ++i) weights.push_back(rng.uniform(lo, hi));
    c.weights = weights.data();
    c.rational = 1;
  }
};

std::vector<double> integerKnots(int order, int n) {
  double* k = nullptr;
  EXPECT_EQ(bsplineKnotsInteger(order, &k, order + n), 0);
  std::vector<double> v(k, k + order + n);
  memFree(k);
  return v;
}

// A random control polygon: x ascending (as the spline method makes them),
// y a random walk at the given scale, some points repeated.
std::vector<Vec3> randomPolygon(TestRng& rng, int n, double scale, bool repeats) {
  std::vector<Vec3> p(n);
  double x = rng.uniform(-5, 5) * scale, y = 0;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && repeats && rng.uniform(0, 1) < 0.2) {
      p[i] = p[i - 1];
      continue;
    }
    x += rng.uniform(0.01, 3) * scale;
    y += rng.uniform(-2, 2) * scale;
    p[i] = {x, y, 0};
  }
  return p;
}

// A concave (or, mirrored, convex) polygon ascending in x: its curve has no
// inflection, so no piece of it is an S that the midpoint test passes.
std::vector<Vec3> randomConcavePolygon(TestRng& rng, int n, double scale, bool mirrored) {
  std::vector<Vec3> p(n);
  double x = 0, y = 0, slope = rng.uniform(1, 4);
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      const double dx = rng.uniform(0.05, 3);
      x += dx * scale;
      y += slope * dx * scale;
      slope -= rng.uniform(0.1, 2);
    }
    p[i] = {x, mirrored ? -y : y, 0};
  }
  return p;
}

std::vector<Point> toPoints(const Vec3* v, int m) {
  std::vector<Point> r;
  for (int i = 0; i < m; ++i) r.push_back({v[i].x, v[i].y, v[i].z});
  return r;
}

double dist(const Vec3& a, const Point& b) {
  return std::sqrt((a.x - b[0]) * (a.x - b[0]) + (a.y - b[1]) * (a.y - b[1]) + (a.z - b[2]) * (a.z - b[2]));
}

TEST(BsplineCurve, FindSpanByHand) {
  // n = 6, order 4: 0 0 0 0 3 4 6 6 6 6.
  const std::vector<double> k = integerKnots(4, 6);
  ASSERT_EQ(k, (std::vector<double>{0, 0, 0, 0, 3, 4, 6, 6, 6, 6}));
  struct Case {
    double u;
    int span;
  };
  const Case cases[] = {{-1, 3}, {0, 3}, {2.999, 3}, {3, 4}, {3.5, 4}, {4, 5}, {5.999, 5}, {6, 5}, {7, 5}};
  for (const Case& c : cases) EXPECT_EQ(bsplineFindSpan(k.data(), 6, 4, c.u), c.span) << c.u;
  // A longer vector exercises the bisection: every integer span of 0 .. 20.
  const std::vector<double> k2 = integerKnots(4, 24);
  for (int s = 4; s < 23; ++s) {
    const double u = k2[s] + 0.25;
    EXPECT_EQ(bsplineFindSpan(k2.data(), 24, 4, u), s) << u;
  }
  // A NaN or a broken (decreasing) vector still gives a span in range.
  const int nanSpan = bsplineFindSpan(k2.data(), 24, 4, kNaN);
  EXPECT_GE(nanSpan, 3);
  EXPECT_LE(nanSpan, 23);
  std::vector<double> broken(28);
  for (int i = 0; i < 28; ++i) broken[i] = i < 4 ? 0 : 30 - i;
  broken[24] = 100;  // the ends say "inside"
  const int s = bsplineFindSpan(broken.data(), 24, 4, 10.5);
  EXPECT_GE(s, 3);
  EXPECT_LE(s, 23);
}

TEST(BsplineCurve, BasisByHand) {
  // The cubic Bezier basis at 0.5: 1/8, 3/8, 3/8, 1/8.
  const std::vector<double> bez{0, 0, 0, 0, 1, 1, 1, 1};
  double N[4];
  EXPECT_EQ(bsplineBasisFuns(bez.data(), 4, 4, 3, 0.5, N), 0);
  const double want[4] = {0.125, 0.375, 0.375, 0.125};
  for (int j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ(N[j], want[j]);

  // Spans outside order - 1 .. n - 1: -1, every entry 1.0.
  for (int span : {-1, 0, 2, 4, 9}) {
    for (double& v : N) v = 0;
    EXPECT_EQ(bsplineBasisFuns(bez.data(), 4, 4, span, 0.5, N), -1) << span;
    for (double v : N) EXPECT_EQ(v, 1.0) << span;
  }
  // An empty span (knot of multiplicity five): a vanishing denominator is
  // reported, its quotient taken as 0.
  const std::vector<double> empty{0, 0, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(bsplineBasisFuns(empty.data(), 5, 4, 3, 0.0, N), -1);
  for (double v : N) EXPECT_TRUE(std::isfinite(v));
}

TEST(BsplineCurve, PointsMatchTheBasisSum) {
  TestRng rng(541);
  int checked = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int order = 2 + trial % 4;  // degrees 1 to 4
    const int n = order + static_cast<int>(rng.next() % 9);
    const double scale = trial % 5 == 4 ? 1e5 : (trial % 5 == 3 ? 1e-4 : 1.0);
    std::vector<double> knots = integerKnots(order, n);
    if (trial % 3 == 1) {  // uneven interior knots, some repeated
      for (int i = order; i < n; ++i) {
        const double step = rng.uniform(0, 1) < 0.2 ? 0.0 : rng.uniform(0.001, 4);
        knots[i] = knots[i - 1] + step;
      }
      for (int i = n; i < n + order; ++i) knots[i] = knots[n - 1] + 1.5;
    }
    std::vector<double> w;
    if (trial % 2 == 1)
      for (int i = 0; i < n; ++i) w.push_back(rng.uniform(0.1, 10));
    Curve c(order, randomPolygon(rng, n, scale, trial % 4 == 2), knots, w);
    const double u0 = knots[0], u1 = knots[n];
    for (int s = 0; s <= 40; ++s) {
      double u = u0 + (u1 - u0) * s / 40.0;
      if (s == 0) u = u0 + 1e-8;
      if (s == 40) u = u1 - 1e-8;
      Vec3 p;
      const int r = bsplineCurvePoint(&c.c, u, &p);
      const Point ref = c.ref(u);
      double mag = 0;
      for (double v : ref) mag = std::max(mag, std::fabs(v));
      EXPECT_EQ(r, 0);
      EXPECT_LE(dist(p, ref), 1e-12 * std::max(1.0, mag)) << "trial " << trial << " u " << u;
      ++checked;
    }
    // The ends of the range are evaluated 1e-8 inside: the same point.
    Vec3 a, b;
    bsplineCurvePoint(&c.c, u0 - 3.0, &a);
    bsplineCurvePoint(&c.c, u0 + 1e-8, &b);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    bsplineCurvePoint(&c.c, u1, &a);
    bsplineCurvePoint(&c.c, u1 - 1e-8, &b);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
  }
  EXPECT_EQ(checked, 120 * 41);
}

TEST(BsplineCurve, EndsLieOnTheEndPoints) {
  // Integer knots: the curve at 0 and n lies within 1e-8 x |leg| of the ends.
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 5, 0}, {2, -3, 0}, {4, 2, 0}, {7, 7, 0}, {9, 1, 0}};
  Curve c(4, pts, integerKnots(4, 6));
  Vec3 p;
  ASSERT_EQ(bsplineCurvePoint(&c.c, 0.0, &p), 0);
  EXPECT_NEAR(p.x, 0.0, 1e-7);
  EXPECT_NEAR(p.y, 0.0, 1e-7);
  ASSERT_EQ(bsplineCurvePoint(&c.c, 6.0, &p), 0);
  EXPECT_NEAR(p.x, 9.0, 1e-7);
  EXPECT_NEAR(p.y, 1.0, 1e-7);
}

TEST(BsplineCurve, PointFailures) {
  const std::vector<Vec3> line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 5}};
  const std::vector<double> bez{0, 0, 0, 0, 1, 1, 1, 1};
  Curve plain(4, line, bez);
  for (double u : {kNaN, kInf, -kInf}) {
    Vec3 p{9, 9, 9};
    EXPECT_EQ(bsplineCurvePoint(&plain.c, u, &p), -1) << u;
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 0.0);
  }
  // Weights 1, -1, 1, -1: the weight sum (1 - 2u)^3 vanishes at 0.5; the
  // point is the unweighted sum -3/8 + 6/8 - 3/8 = 0 in x, -5/8 in z.
  Curve alt(4, line, bez, {1, -1, 1, -1});
  Vec3 p;
  EXPECT_EQ(bsplineCurvePoint(&alt.c, 0.5, &p), -1);
  EXPECT_NEAR(p.x, 0.0, 1e-15);
  EXPECT_NEAR(p.z, -0.625, 1e-15);
  // Elsewhere the rational point matches the reference.
  EXPECT_EQ(bsplineCurvePoint(&alt.c, 0.2, &p), 0);
  EXPECT_LE(dist(p, alt.ref(0.2)), 1e-12);
  // A rational curve without weights, or a curve with fewer points than its
  // order, has no point.
  Curve noWeights(4, line, bez);
  noWeights.c.rational = 1;
  EXPECT_EQ(bsplineCurvePoint(&noWeights.c, 0.5, &p), -1);
  Curve shortCurve(4, line, bez);
  shortCurve.c.count = 3;
  EXPECT_EQ(bsplineCurvePoint(&shortCurve.c, 0.5, &p), -1);
  EXPECT_EQ(bsplineCurvePoint(nullptr, 0.5, &p), -1);
}

TEST(BsplineCurve, IntegerKnotsAndCreate) {
  EXPECT_EQ(integerKnots(2, 3), (std::vector<double>{0, 0, 1, 3, 3}));
  EXPECT_EQ(integerKnots(4, 4), (std::vector<double>{0, 0, 0, 0, 4, 4, 4, 4}));
  double* k = reinterpret_cast<double*>(1);
  EXPECT_EQ(bsplineKnotsInteger(4, &k, 7), -1);
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(bsplineKnotsInteger(0, &k, 4), -1);

  const std::vector<Vec3> pts{{0, 1, 0}, {1, 2, 0}, {2, 0, 0}, {3, 1, 0}, {4, 4, 0}};
  BsplineCurve c;
  ASSERT_EQ(bsplineCurveCreate(pts.data(), 5, 3, &c), 0);
  EXPECT_EQ(c.order, 4);
  EXPECT_EQ(c.count, 5);
  EXPECT_EQ(c.rational, 0);
  EXPECT_EQ(c.weights, nullptr);
  EXPECT_NE(c.points, pts.data());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.points[i].y, pts[i].y);
  EXPECT_EQ(std::vector<double>(c.knots, c.knots + 9), (std::vector<double>{0, 0, 0, 0, 3, 5, 5, 5, 5}));
  bsplineCurveFree(&c);
  EXPECT_EQ(c.knots, nullptr);
  bsplineCurveFree(nullptr);

  struct Bad {
    const Vec3* p;
    int n, degree;
  };
  const Bad bad[] = {{nullptr, 5, 3}, {pts.data(), 1, 3}, {pts.data(), 0, 3}, {pts.data(), 3, 3},
                     {pts.data(), 5, 0}, {pts.data(), 5, kBsplineMaxOrder}};
  for (const Bad& b : bad) {
    BsplineCurve d;
    EXPECT_EQ(bsplineCurveCreate(b.p, b.n, b.degree, &d), -1) << b.n << " " << b.degree;
    EXPECT_EQ(d.knots, nullptr);
    EXPECT_EQ(d.points, nullptr);
    EXPECT_EQ(d.weights, nullptr);
  }
  FailGuard guard;
  for (int f = 0; f < 2; ++f) {  // the knots, then the points
    memTestFailAfter(f);
    BsplineCurve d;
    EXPECT_EQ(bsplineCurveCreate(pts.data(), 5, 3, &d), -1) << f;
    EXPECT_EQ(d.knots, nullptr);
    EXPECT_EQ(d.points, nullptr);
  }
}

TEST(BsplineCurve, StraightPolygonGivesOnePointPerKnotInterval) {
  // Collinear, evenly spaced: every midpoint lies on its chord.
  for (int n : {4, 5, 6, 9}) {
    std::vector<Vec3> pts;
    for (int i = 0; i < n; ++i) pts.push_back({1.5 * i, 2.0 * i - 1.0, 0});
    BsplineCurve c;
    ASSERT_EQ(bsplineCurveCreate(pts.data(), n, 3, &c), 0);
    Vec3* out = nullptr;
    int m = 0;
    ASSERT_EQ(bsplineTessellate(&c, 1e-3, &out, &m), 1);
    const int intervals = n == 4 ? 1 : n - 3;  // integer knots: the spans 0..3, 3..4, ..., n-2..n
    EXPECT_EQ(m, intervals + 1) << n;
    EXPECT_NEAR(out[0].x, 0.0, 1e-7);
    EXPECT_NEAR(out[m - 1].x, 1.5 * (n - 1), 1e-7);
    memFree(out);
    bsplineCurveFree(&c);
  }
}

TEST(BsplineCurve, TessellationFollowsTheCurve) {
  // Every output point lies on the curve, the first and the last at the
  // range ends, in x order like the polygon; pieces of any shape.
  TestRng rng(1109);
  for (int trial = 0; trial < 30; ++trial) {
    const int n = 4 + static_cast<int>(rng.next() % 10);
    const double scale = trial % 4 == 3 ? 1e4 : 1.0;
    Curve c(4, randomPolygon(rng, n, scale, trial % 3 == 0), integerKnots(4, n));
    if (trial % 5 == 1) c.randomWeights(rng, 0.2, 8);
    Vec3* out = nullptr;
    int m = 0;
    ASSERT_EQ(bsplineTessellate(&c.c, trial % 2 ? 1e-3 : 0.05, &out, &m), 1);
    ASSERT_GE(m, 2);
    EXPECT_LE(dist(out[0], c.ref(1e-8)), 1e-9 * scale);
    EXPECT_LE(dist(out[m - 1], c.ref(n - 1e-8)), 1e-9 * scale);
    for (int i = 1; i < m; ++i) EXPECT_GE(out[i].x, out[i - 1].x) << trial;
    // Dense points of the curve lie close to the output and the output on
    // the curve (the dense polyline's own chord error is below 1e-5 x scale).
    std::vector<Point> dense;
    for (int s = 0; s <= 4000; ++s) dense.push_back(c.ref(n * s / 4000.0));
    for (int i = 0; i < m; i += 1 + m / 50)
      EXPECT_LE(bsplineref::distanceToPolyline(dense, {out[i].x, out[i].y, out[i].z}), 1e-5 * scale) << trial;
    memFree(out);
  }
}

TEST(BsplineCurve, TessellationOfCurvesWithoutInflectionStaysWithinTwiceTheTolerance) {
  // A piece without inflection deviates from its chord at most about 1.19
  // times as far as at its midpoint; the midpoint test keeps that within
  // tol. (An S-shaped piece can pass with its midpoint on the chord.)
  TestRng rng(1110);
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 4 + static_cast<int>(rng.next() % 10);
    const double tol = trial % 2 ? 1e-3 : 0.05;
    Curve c(4, randomConcavePolygon(rng, n, trial % 3 == 2 ? 20.0 : 1.0, trial % 4 < 2), integerKnots(4, n));
    if (trial % 5 == 1) c.randomWeights(rng, 0.5, 2);
    Vec3* out = nullptr;
    int m = 0;
    ASSERT_EQ(bsplineTessellate(&c.c, tol, &out, &m), 1);
    const double dev =
        bsplineref::largestDeviation(c.knots, c.refPoints(), c.weights, 4, 0.0, n, toPoints(out, m), 4000);
    EXPECT_LE(dev, 2 * tol) << "trial " << trial << " n " << n << " m " << m;
    memFree(out);
  }
}

TEST(BsplineCurve, TessellationRangeAndLimits) {
  const std::vector<Vec3> pts{{0, 0, 0}, {1, 3, 0}, {2, -2, 0}, {3, 4, 0}, {4, 0, 0}, {5, 2, 0}, {6, 1, 0}};
  Curve c(4, pts, integerKnots(4, 7));  // 0 0 0 0 3 4 5 7 7 7 7
  Vec3* out = nullptr;
  int m = 0;
  // Control points 1 .. 3 shape knots[4] .. knots[6] = 3 .. 5.
  ASSERT_EQ(bsplineTessellateRange(&c.c, 1e-3, 1, 3, &out, &m), 1);
  EXPECT_LE(dist(out[0], c.ref(3.0)), 1e-12);
  EXPECT_LE(dist(out[m - 1], c.ref(5.0)), 1e-12);
  EXPECT_LE(bsplineref::largestDeviation(c.knots, c.refPoints(), {}, 4, 3.0, 5.0, toPoints(out, m), 500), 2e-3);
  memFree(out);

  struct Bad {
    double tol;
    int c0, c1;
  };
  const Bad bad[] = {{1e-7, 0, 7}, {kNaN, 0, 7}, {1e-3, -1, 3}, {1e-3, 0, 8}, {1e-3, 8, 8}};
  for (const Bad& b : bad) {
    out = reinterpret_cast<Vec3*>(8);
    m = 5;
    EXPECT_EQ(bsplineTessellateRange(&c.c, b.tol, b.c0, b.c1, &out, &m), -1) << b.tol << " " << b.c0;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m, 0);
  }
  EXPECT_EQ(bsplineTessellate(&c.c, 1e-7, &out, &m), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(bsplineTessellate(nullptr, 1e-3, &out, &m), -1);
  Curve one(4, {{0, 0, 0}}, {0, 0, 0, 0, 1});
  EXPECT_EQ(bsplineTessellate(&one.c, 1e-3, &out, &m), -1);
}

TEST(BsplineCurve, DepthLimitShortIntervalsAndFailedMidpoints) {
  // Huge values with the smallest tolerance: each knot interval is halved at
  // most ten times, 1024 pieces (a concave curve: no piece passes earlier).
  const std::vector<Vec3> wild{{0, 0, 0}, {1e7, 1e7, 0}, {2e7, 1.5e7, 0}, {3e7, 1e7, 0}, {4e7, 0, 0}};
  Curve c(4, wild, integerKnots(4, 5));
  Vec3* out = nullptr;
  int m = 0;
  ASSERT_EQ(bsplineTessellate(&c.c, 1e-6, &out, &m), 1);
  EXPECT_EQ(m, 1 + 2 * 1024);  // two knot intervals (0..3, 3..5), every piece at full depth
  memFree(out);

  // A knot interval shorter than 1e-6 is passed over.
  const std::vector<Vec3> line{{0, 0, 0}, {1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 0}, {5, 5, 0}};
  Curve gap(4, line, {0, 0, 0, 0, 1, 1 + 1e-7, 2, 2, 2, 2});
  ASSERT_EQ(bsplineTessellate(&gap.c, 1e-3, &out, &m), 1);
  EXPECT_EQ(m, 3);
  memFree(out);

  // The weight sum (1 - 2u)^3 vanishes at the interval's midpoint: the
  // piece is accepted whole.
  Curve alt(4, {{0, 0, 0}, {1, 0, 0}, {2, 3, 0}, {3, 0, 0}}, {0, 0, 0, 0, 1, 1, 1, 1}, {1, -1, 1, -1});
  ASSERT_EQ(bsplineTessellate(&alt.c, 1e-3, &out, &m), 1);
  EXPECT_EQ(m, 2);
  memFree(out);
}

TEST(BsplineCurve, TessellationAllocationFailures) {
  // Four control points: room for 80 output points, grown once it is full.
  const std::vector<Vec3> wild{{0, 0, 0}, {1, 1e6, 0}, {2, -1e6, 0}, {3, 5e5, 0}};
  Curve c(4, wild, integerKnots(4, 4));
  Vec3* out = nullptr;
  int m = 0;
  ASSERT_EQ(bsplineTessellate(&c.c, 1e-6, &out, &m), 1);
  ASSERT_GT(m, 80);
  memFree(out);
  FailGuard guard;
  for (int f = 0; f < 2; ++f) {
    memTestFailAfter(f);
    EXPECT_EQ(bsplineTessellate(&c.c, 1e-6, &out, &m), -1) << f;
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m, 0);
  }
}


// Random clamped knot vectors for the de Boor comparisons. Families: 0
// integer steps, 1 uneven steps (0.001 .. 4), 2 interior knots repeated up
// to order - 1 times, 3 one interior knot of full multiplicity (the curve
// breaks there; the half-open spans take the right-hand piece), 4 steps of
// 1e-7 among unit steps.
std::vector<double> randomKnots(TestRng& rng, int order, int n, int family) {
  std::vector<double> k;
  const double a = rng.uniform(-3, 3);
  for (int i = 0; i < order; ++i) k.push_back(a);
  double t = a;
  while (static_cast<int>(k.size()) < n) {
    int mult = 1;
    double step = 1.0;
    if (family == 1) step = rng.uniform(0.001, 4);
    if (family == 2) {
      step = rng.uniform(0.1, 2);
      mult = 1 + static_cast<int>(rng.next() % static_cast<uint64_t>(order - 1 > 0 ? order - 1 : 1));
    }
    if (family == 3 && static_cast<int>(k.size()) == order) mult = order;
    if (family == 4 && rng.uniform(0, 1) < 0.4) step = 1e-7;
    t += step;
    for (int j = 0; j < mult && static_cast<int>(k.size()) < n; ++j) k.push_back(t);
  }
  t += family == 1 ? rng.uniform(0.001, 4) : 1.0;
  for (int i = 0; i < order; ++i) k.push_back(t);
  return k;
}

// Weights for the families: 0 none, 1 moderate (0.1 .. 10), 2 some near 0
// (1e-9 .. 1e-6) among weights near 1, 3 some huge (1e6 .. 1e9) among
// weights near 1, 4 every weight below 1e-11 (the weight sum is below 1e-10).
std::vector<double> randomWeights(TestRng& rng, int n, int family) {
  std::vector<double> w;
  if (family == 0) return w;
  for (int i = 0; i < n; ++i) {
    const bool odd = rng.uniform(0, 1) < 0.4;
    double v = rng.uniform(0.1, 10);
    if (family == 2) v = odd ? std::pow(10.0, rng.uniform(-9, -6)) : rng.uniform(1, 2);
    if (family == 3) v = odd ? std::pow(10.0, rng.uniform(6, 9)) : rng.uniform(1, 2);
    if (family == 4) v = std::pow(10.0, rng.uniform(-13, -11));
    w.push_back(v);
  }
  return w;
}

// The parameter at which the curve is evaluated: 1e-8 inside at the ends.
double guarded(const std::vector<double>& knots, int n, double u) {
  if (u <= knots[0]) return knots[0] + 1e-8;
  if (u >= knots[n]) return knots[n] - 1e-8;
  return u;
}

double largestCoordinate(const std::vector<Vec3>& pts) {
  double m = 1.0;
  for (const Vec3& p : pts) m = std::max({m, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
  return m;
}

std::vector<Vec3> randomSpacePolygon(TestRng& rng, int n, double scale) {
  std::vector<Vec3> p(n);
  for (Vec3& q : p) q = {rng.uniform(-1, 1) * scale, rng.uniform(-1, 1) * scale, rng.uniform(-1, 1) * scale};
  return p;
}

// Compares bsplineCurvePoint with de Boor's algorithm at u: the point to
// 4e-12 of the largest coordinate, or -1 with the unweighted sum when the
// weight sum is below 1e-10 (cases within a factor two of that are left out).
void expectDeBoor(const Curve& c, const std::vector<double>& refKnots, const std::vector<Point>& refPts,
                  const std::vector<double>& refWeights, double u, double scale, const char* what) {
  const double g = guarded(c.knots, c.c.count, u);
  double W = 1.0;
  const Point ref = deboorref::point(refKnots, refPts, refWeights, c.c.order, g, &W);
  Vec3 p{7, 7, 7};
  const int r = bsplineCurvePoint(&c.c, u, &p);
  if (!refWeights.empty() && std::fabs(W) < 2e-10 && std::fabs(W) > 0.5e-10) return;
  Point expected = ref;
  int expectedResult = 0;
  if (!refWeights.empty() && std::fabs(W) < 1e-10) {
    expectedResult = -1;
    expected = {ref[0] * W, ref[1] * W, ref[2] * W};
    scale *= *std::max_element(refWeights.begin(), refWeights.end());
  }
  EXPECT_EQ(r, expectedResult) << what << " u " << u;
  EXPECT_LE(dist(p, expected), 4e-12 * scale) << what << " u " << u << " W " << W;
}

TEST(BsplineCurve, PointsMatchDeBoorOnRandomClampedCurves) {
  TestRng rng(5409);
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int order = 2 + trial % 4;  // 2 .. 5
    const int knotFamily = (trial / 4) % 5, weightFamily = (trial / 20) % 5;
    const int n = order + (knotFamily == 3 ? order : 0) + static_cast<int>(rng.next() % 8);
    const double scale = trial % 3 == 0 ? 1e5 : (trial % 3 == 1 ? 1e-4 : 1.0);
    Curve c(order, randomSpacePolygon(rng, n, scale), randomKnots(rng, order, n, knotFamily),
            randomWeights(rng, n, weightFamily));
    const double mag = largestCoordinate(c.pts);
    std::vector<double> us;
    for (double k : c.knots) us.push_back(k);  // every knot exactly, ends included
    for (int s = 0; s < 20; ++s) us.push_back(rng.uniform(c.knots[0], c.knots[n]));
    us.push_back(c.knots[0] - 5.0);
    us.push_back(c.knots[n] + 5.0);
    us.push_back(c.knots[n] - 1e-9);
    for (double u : us) {
      expectDeBoor(c, c.knots, c.refPoints(), c.weights, u, mag, "point");
      ++checked;
    }
    for (double u : {kNaN, kInf, -kInf}) {
      Vec3 p{1, 1, 1};
      EXPECT_EQ(bsplineCurvePoint(&c.c, u, &p), -1);
      EXPECT_EQ(p.x, 0.0);
      EXPECT_EQ(p.y, 0.0);
      EXPECT_EQ(p.z, 0.0);
    }
  }
  EXPECT_GT(checked, 400 * 25);
}

TEST(BsplineCurve, KnotInsertionKeepsTheCurve) {
  // A curve refined by Boehm's rule (at random parameters and at existing
  // knots, up to multiplicity order) is the same curve: its points by
  // bsplineCurvePoint match de Boor on the original.
  TestRng rng(5410);
  for (int trial = 0; trial < 200; ++trial) {
    const int order = 2 + trial % 4;
    const int knotFamily = (trial / 4) % 4, weightFamily = (trial / 16) % 4;
    const int n = order + (knotFamily == 3 ? order : 0) + static_cast<int>(rng.next() % 6);
    const double scale = trial % 2 ? 1e3 : 1.0;
    std::vector<double> knots = randomKnots(rng, order, n, knotFamily);
    std::vector<Vec3> pts = randomSpacePolygon(rng, n, scale);
    std::vector<double> w = randomWeights(rng, n, weightFamily);
    Curve original(order, pts, knots, w);
    std::vector<Point> refPts = original.refPoints();
    std::vector<double> k2 = knots, w2 = w;
    std::vector<Point> p2 = refPts;
    const int inserts = 1 + static_cast<int>(rng.next() % 4);
    std::vector<double> inserted;
    for (int s = 0; s < inserts; ++s) {
      const int m = static_cast<int>(p2.size());
      double u = rng.uniform(k2[order - 1], k2[m]);
      if (s % 2 == 1) {
        // An existing interior knot whose multiplicity stays within order.
        for (int i = order; i < m; ++i) {
          const int mult = static_cast<int>(std::count(k2.begin(), k2.end(), k2[i]));
          if (mult < order && rng.uniform(0, 1) < 0.5) {
            u = k2[i];
            break;
          }
        }
      }
      if (!(u > k2[order - 1] && u < k2[m])) continue;
      deboorref::insertKnot(k2, p2, w2, order, u);
      inserted.push_back(u);
    }
    std::vector<Vec3> refined;
    for (const Point& p : p2) refined.push_back({p[0], p[1], p[2]});
    Curve c(order, refined, k2, w2);
    const double mag = std::max(largestCoordinate(pts), largestCoordinate(refined));
    std::vector<double> us = inserted;
    for (double k : knots) us.push_back(k);
    for (int s = 0; s < 15; ++s) us.push_back(rng.uniform(knots[0], knots[n]));
    for (double u : us) {
      // Weights near 0 (family 2) give a weight sum near 1e-10 only rarely;
      // the comparison leaves those out.
      expectDeBoor(c, knots, refPts, w, u, mag, ("refined trial " + std::to_string(trial)).c_str());
    }
  }
}

TEST(BsplineCurve, FullDepthSubdivisionGivesTheDyadicCurvePoints) {
  // Strongly curved, huge, with the smallest tolerance: no piece passes the
  // chord test before ten halvings, so every knot interval of the range (of
  // length 1e-6 at least) gives exactly the curve points at t0 + k (t1 - t0)
  // / 1024, k = 1 .. 1024, after the start point; checked against de Boor.
  TestRng rng(5411);
  for (int trial = 0; trial < 24; ++trial) {
    const int order = 3 + trial % 3;
    const int n = order + static_cast<int>(rng.next() % 4);
    std::vector<double> knots = integerKnots(order, n);
    if (trial % 4 == 1) knots = randomKnots(rng, order, n, 1);
    if (trial % 4 == 2 && n > order) knots[order] = knots[order - 1];  // a repeated knot: an empty interval
    Curve c(order, randomConcavePolygon(rng, n, 1e6, trial % 3 == 0), knots, trial % 2 ? randomWeights(rng, n, 1) : std::vector<double>{});
    if (c.c.rational)
      for (double& w : c.weights) w = 0.5 + w / 6.7;  // 0.5 .. 2: the curve stays convex
    const double mag = largestCoordinate(c.pts);
    for (int range = 0; range < 2; ++range) {
      const int c0 = range ? 1 : 0, c1 = range ? n - order : n - order + 1;
      if (c1 < c0) continue;
      Vec3* out = nullptr;
      int m = 0;
      const int r = range ? bsplineTessellateRange(&c.c, 1e-6, c0, c1, &out, &m) : bsplineTessellate(&c.c, 1e-6, &out, &m);
      ASSERT_EQ(r, 1);
      std::vector<double> us{c.knots[c0 + order - 1]};
      for (int i = c0 + order - 1; i < c1 + order - 1; ++i) {
        const double t0 = c.knots[i], t1 = c.knots[i + 1];
        if (!(t1 - t0 >= 1e-6)) continue;
        for (int k = 1; k <= 1024; ++k) us.push_back(t0 + (t1 - t0) * k / 1024.0);
      }
      ASSERT_EQ(m, static_cast<int>(us.size())) << "trial " << trial << " range " << range;
      for (int i = 0; i < m; ++i) {
        const Point ref = deboorref::point(c.knots, c.refPoints(), c.weights, order, guarded(c.knots, n, us[i]));
        ASSERT_LE(dist(out[i], ref), 1e-11 * mag) << "trial " << trial << " point " << i << " u " << us[i];
      }
      memFree(out);
    }
  }
}

}  // namespace
