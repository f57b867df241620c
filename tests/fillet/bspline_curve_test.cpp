// B-spline curves of the spline method: span search and basis by hand, curve
// points against the plain basis sum of tests/support, tessellation against
// dense sampling of that reference.
#include "fillet/bspline_curve.h"

#include "fillet_fixture.h"
#include "framework/mem.h"
#include "support/bspline_reference.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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

}  // namespace
