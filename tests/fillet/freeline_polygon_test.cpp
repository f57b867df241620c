// Control polygon of the spline method: the walk, crossings, fill-up,
// clean-up and long legs, the end tangents, kink refinement and polygon
// refinement, each worked out by hand.
#include "fillet/freeline_polygon.h"

#include "fillet_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace fillettest;
using Polygon = FilletTest;

struct PolygonGuard {
  FreeLinePolygon p{};
  ~PolygonGuard() { freeLinePolygonFree(&p); }
};

std::vector<Vec3> pts(const FreeLinePolygon& p) { return std::vector<Vec3>(p.points, p.points + p.count); }

void expectPoints(const FreeLinePolygon& p, const std::vector<Vec3>& want, const char* what) {
  ASSERT_EQ(p.count, static_cast<int>(want.size())) << what;
  for (int i = 0; i < p.count; ++i) {
    EXPECT_NEAR(p.points[i].x, want[i].x, 1e-12) << what << " point " << i;
    EXPECT_NEAR(p.points[i].y, want[i].y, 1e-12) << what << " point " << i;
    EXPECT_EQ(p.points[i].z, 0.0) << what << " point " << i;
  }
}

void expectNearVec(const Vec& got, const Vec& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " [" << i << "]";
}

// The knot list of the polygon, by (x, y) leg lengths, worked out here.
void expectKnots(const FreeLinePolygon& p, const char* what) {
  const int n = p.count;
  ASSERT_EQ(p.knotCount, n + 4) << what;
  std::vector<double> L(n, 0.0);
  for (int i = 1; i < n; ++i) L[i] = std::hypot(p.points[i].x - p.points[i - 1].x, p.points[i].y - p.points[i - 1].y);
  double k = 0;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p.knots[i], 0.0) << what;
  for (int i = 4; i <= n; ++i) {
    k += L[i - 3] + L[i - 2] + L[i - 1];
    EXPECT_NEAR(p.knots[i], k, 1e-9) << what << " knot " << i;
  }
  for (int i = n + 1; i < n + 4; ++i) EXPECT_EQ(p.knots[i], p.knots[n]) << what;
}

// A table over x = 0, 1, ..., n-1 with the curve values, corridor lo..up.
FreeLineTable* lineTable(int n, double (*f)(double), double lo, double up) {
  Vec x = range(n), l(n, lo), u(n, up), y(n);
  for (int i = 0; i < n; ++i) y[i] = f(x[i]);
  return makeTable(x, l, u, y);
}

double tenth(double x) { return 0.1 * x; }
double flat(double) { return 0.0; }

int build(FreeLineTable* t, const Vec& curveA, bool startLine, bool endLine, int first, int startIndex,
          int endIndex, int last, FreeLinePolygon* p, double slopeTol = 0.15) {
  const double* P = t->Para;
  const double* Y = t->Pout;
  const double sx[2] = {P[first], P[startIndex]}, sy[2] = {Y[first], Y[startIndex]};
  const double ex[2] = {P[endIndex], P[last]}, ey[2] = {Y[endIndex], Y[last]};
  return freeLineControlPolygon(slopeTol, 0.5, sx, sy, startLine ? 2 : 0, ex, ey, endLine ? 2 : 0, t,
                                curveA.data() + startIndex, t->Pout + startIndex, t->Plower + startIndex,
                                t->Pupper + startIndex, last - startIndex + 1, startIndex, endIndex, p);
}

TEST_F(Polygon, StraightCurvesFillUpToFourPoints) {
  FreeLineTable* t = lineTable(21, tenth, -5, 5);
  TableGuard guard{t};
  Vec above(21);
  for (int i = 0; i < 21; ++i) above[i] = 0.1 * i + 1;  // curve A never meets the curve
  // A start polyline: start point, start-index sample, end sample (the walk
  // adds nothing on a straight curve), filled at the sample at or before the
  // middle of 2 and 20.
  {
    PolygonGuard g;
    ASSERT_EQ(build(t, above, true, false, 0, 2, 20, 20, &g.p), 1);
    expectPoints(g.p, {{0, 0, 0}, {2, 0.2, 0}, {11, 1.1, 0}, {20, 2, 0}}, "start line");
    expectKnots(g.p, "start line");
    EXPECT_EQ(g.p.kinkCount, 0);
    EXPECT_EQ(g.p.kinks, nullptr);
  }
  // Neither polyline: two points, filled at the samples at or before a
  // quarter (6.5) and three quarters (15.5) of 2 .. 20.
  {
    PolygonGuard g;
    ASSERT_EQ(build(t, above, false, false, 0, 2, 20, 20, &g.p), 1);
    expectPoints(g.p, {{2, 0.2, 0}, {6, 0.6, 0}, {15, 1.5, 0}, {20, 2, 0}}, "no lines");
    expectKnots(g.p, "no lines");
  }
  // Both polylines: the end sample comes twice (merged) and every inner point
  // lies on the line: only the two ends are left, without a knot list; the
  // end tangents make four of them.
  {
    PolygonGuard g;
    ASSERT_EQ(build(t, above, true, true, 0, 2, 18, 20, &g.p), 1);
    expectPoints(g.p, {{0, 0, 0}, {20, 2, 0}}, "both lines");
    EXPECT_EQ(g.p.knotCount, 0);
    EXPECT_EQ(g.p.knots, nullptr);
  }
  EXPECT_EQ(t->Count, 21);  // no sample added
}

TEST_F(Polygon, SlopeTurnsAndLongLegs) {
  // Flat to x = 3, rising 0.5 to x = 15, flat again: points where the slope
  // turns; the leg (3, 0)-(15, 6) is 13.4 long and has no sample within 2 of
  // its middle 9, so (9, 3) is added and becomes a sample of the table.
  const Vec x{0, 1, 2, 3, 15, 16, 17, 18}, y{0, 0, 0, 0, 6, 6, 6, 6};
  FreeLineTable* t = makeTable(x, Vec(8, -10.0), Vec(8, 10.0), y);
  TableGuard guard{t};
  const Vec A(8, 100.0);
  PolygonGuard g;
  ASSERT_EQ(build(t, A, false, false, 0, 0, 7, 7, &g.p), 1);
  expectPoints(g.p, {{0, 0, 0}, {3, 0, 0}, {9, 3, 0}, {15, 6, 0}, {18, 6, 0}}, "turns");
  expectKnots(g.p, "turns");
  ASSERT_EQ(t->Count, 9);
  EXPECT_EQ(t->Para[4], 9.0);
  EXPECT_EQ(t->Pout[4], 3.0);
  EXPECT_EQ(t->InsertedFlags[4], 1);
  EXPECT_EQ(t->Eps, 0.05);
  EXPECT_TRUE(tableSound(t));

  // A leg of 10 is split at the first sample at or after its middle when
  // that lies within 2 of it; a leg of 9.99 is not split.
  for (double len : {10.0, 9.99}) {
    const Vec x2{0, 1, 2, 3, 3 + 0.6 * len, 3 + 0.6 * len + 1, 3 + 0.6 * len + 2};
    Vec y2{0, 0, 0, 0, 0.8 * len, 0.8 * len, 0.8 * len};
    // Samples inside the rise, on it, so that only the slope turns count.
    Vec xs = x2, ys = y2;
    xs.insert(xs.begin() + 4, 3 + 0.6 * len * 0.6);
    ys.insert(ys.begin() + 4, 0.8 * len * 0.6);
    FreeLineTable* t2 = makeTable(xs, Vec(xs.size(), -20.0), Vec(xs.size(), 20.0), ys);
    TableGuard guard2{t2};
    PolygonGuard g2;
    const int n = static_cast<int>(xs.size());
    ASSERT_EQ(build(t2, Vec(n, 100.0), false, false, 0, 0, n - 1, n - 1, &g2.p), 1);
    if (len == 10.0) {
      // Middle 6, the first sample at or after it is 6.6: within 2.
      expectPoints(g2.p, {{0, 0, 0}, {3, 0, 0}, {6.6, 4.8, 0}, {9, 8, 0}, {11, 8, 0}}, "leg of 10");
    } else {
      expectPoints(g2.p, {{0, 0, 0}, {3, 0, 0}, {3 + 0.6 * len, 0.8 * len, 0}, {3 + 0.6 * len + 2, 0.8 * len, 0}},
                   "leg of 9.99");
    }
    EXPECT_EQ(t2->Count, n);  // no sample added
  }
}

TEST_F(Polygon, CrossingsMakeKinkPairs) {
  // Curve A crosses the flat curve at 10.3: Q0 = 10.2 and Q1 = 10.4 bracket
  // it; the long first leg is split at the sample 6.
  FreeLineTable* t = lineTable(21, flat, -5, 5);
  TableGuard guard{t};
  Vec A(21);
  for (int i = 0; i < 21; ++i) A[i] = 0.5 * (i - 10.3);
  PolygonGuard g;
  ASSERT_EQ(build(t, A, false, false, 0, 0, 20, 20, &g.p), 1);
  expectPoints(g.p, {{0, 0, 0}, {6, 0, 0}, {10.2, 0, 0}, {10.4, 0, 0}, {20, 0, 0}}, "crossing");
  ASSERT_EQ(g.p.kinkCount, 2);
  EXPECT_NEAR(g.p.kinks[0], 10.2, 1e-12);
  EXPECT_NEAR(g.p.kinks[1], 10.4, 1e-12);
  expectKnots(g.p, "crossing");

  // Samples 0.15 apart: the crossing lies within 0.1 of both, so the two
  // samples themselves are the pair.
  const int n = 41;
  Vec x(n), lo(n, -5), up(n, 5), y(n, 0.0), A2(n);
  for (int i = 0; i < n; ++i) {
    x[i] = 0.15 * i;
    A2[i] = x[i] - 3.0 - 0.075;  // crosses halfway between samples 20 and 21
  }
  FreeLineTable* t2 = makeTable(x, lo, up, y);
  TableGuard guard2{t2};
  PolygonGuard g2;
  ASSERT_EQ(build(t2, A2, false, false, 0, 0, n - 1, n - 1, &g2.p), 1);
  ASSERT_EQ(g2.p.kinkCount, 2);
  EXPECT_DOUBLE_EQ(g2.p.kinks[0], x[20]);
  EXPECT_DOUBLE_EQ(g2.p.kinks[1], x[21]);
  expectPoints(g2.p, {{0, 0, 0}, {x[20], 0, 0}, {x[21], 0, 0}, {x[n - 1], 0, 0}}, "close crossing");
}

TEST_F(Polygon, BadArgumentsGiveNoPolygon) {
  FreeLineTable* t = lineTable(5, tenth, -5, 5);
  TableGuard guard{t};
  const Vec A(5, 9.0);
  PolygonGuard g;
  const double* P = t->Pout;
  // Beyond the table, an end before the start, an end past the range.
  EXPECT_EQ(freeLineControlPolygon(0.15, 0.5, nullptr, nullptr, 0, nullptr, nullptr, 0, t, A.data(), P, t->Plower,
                                   t->Pupper, 6, 0, 4, &g.p),
            0);
  EXPECT_EQ(freeLineControlPolygon(0.15, 0.5, nullptr, nullptr, 0, nullptr, nullptr, 0, t, A.data() + 2, P + 2,
                                   t->Plower + 2, t->Pupper + 2, 3, 2, 1, &g.p),
            0);
  EXPECT_EQ(freeLineControlPolygon(0.15, 0.5, nullptr, nullptr, 0, nullptr, nullptr, 0, t, A.data(), P, t->Plower,
                                   t->Pupper, 3, 0, 3, &g.p),
            0);
  EXPECT_EQ(g.p.points, nullptr);
  // A single sample: no polygon.
  EXPECT_EQ(freeLineControlPolygon(0.15, 0.5, nullptr, nullptr, 0, nullptr, nullptr, 0, t, A.data(), P, t->Plower,
                                   t->Pupper, 1, 0, 0, &g.p),
            0);
  // Memory running out at any allocation: -1, nothing left behind.
  FailGuard fail;
  for (int k = 0; k < 12; ++k) {
    FreeLineTable* t2 = makeTable({0, 1, 2, 3, 15, 16, 17, 18}, Vec(8, -10.0), Vec(8, 10.0), {0, 0, 0, 0, 6, 6, 6, 6});
    TableGuard guard2{t2};
    memTestFailAfter(k);
    PolygonGuard g2;
    const int r = build(t2, Vec(8, 100.0), false, false, 0, 0, 7, 7, &g2.p);
    memTestFailAfter(-1);
    if (r == 1) break;
    EXPECT_EQ(r, -1) << k;
    EXPECT_EQ(g2.p.points, nullptr) << k;
    EXPECT_TRUE(tableSound(t2));
  }
}

TEST_F(Polygon, EndTangentsByMidpoints) {
  // Fewer than five points: a point halfway along the first (last) leg, a
  // sample of the table too; the indices follow their samples.
  FreeLineTable* t = lineTable(21, tenth, -5, 5);
  TableGuard guard{t};
  PolygonGuard g;
  const Vec above(21, 50.0);
  ASSERT_EQ(build(t, above, true, false, 0, 2, 20, 20, &g.p), 1);  // (0,0) (2,.2) (11,1.1) (20,2)
  const Vec2 s{1, 0.1}, e{-1, -0.1};
  int index[2] = {2, 20}, changed = -1;
  ASSERT_EQ(freeLineEndTangentPoints(t, &s, 1, &e, 1, index, &g.p, &changed), 1);
  expectPoints(g.p, {{0, 0, 0}, {1, 0.1, 0}, {2, 0.2, 0}, {11, 1.1, 0}, {15.5, 1.55, 0}, {20, 2, 0}}, "midpoints");
  expectKnots(g.p, "midpoints");
  EXPECT_EQ(changed, 2);
  ASSERT_EQ(t->Count, 23);
  EXPECT_TRUE(tableSound(t));
  // (1, 0.1) goes before the sample at 1; (15.5, 1.55) after 15.
  EXPECT_EQ(t->Para[1], 1.0);
  EXPECT_EQ(t->InsertedFlags[1], 1);
  EXPECT_EQ(t->Para[17], 15.5);
  EXPECT_EQ(t->Pout[17], 1.55);
  EXPECT_EQ(index[0], 3);
  EXPECT_EQ(t->Para[index[0]], 2.0);
  EXPECT_EQ(index[1], 22);
  EXPECT_EQ(t->Para[index[1]], 20.0);
  EXPECT_EQ(t->Eps, 0.05);
  // Memory running out: -1, the polygon and the table still sound.
  {
    FailGuard fail;
    for (int k = 0; k < 12; ++k) {
      FreeLineTable* t2 = lineTable(21, tenth, -5, 5);
      TableGuard guard2{t2};
      PolygonGuard g2;
      ASSERT_EQ(build(t2, above, true, false, 0, 2, 20, 20, &g2.p), 1);
      int idx[2] = {2, 20}, ch = 0;
      memTestFailAfter(k);
      const int r = freeLineEndTangentPoints(t2, &s, 1, &e, 1, idx, &g2.p, &ch);
      memTestFailAfter(-1);
      EXPECT_TRUE(tableSound(t2)) << k;
      if (r == 1) break;
      EXPECT_EQ(r, -1) << k;
    }
  }
  // Without directions nothing changes.
  changed = -1;
  const std::vector<Vec3> before = pts(g.p);
  ASSERT_EQ(freeLineEndTangentPoints(t, nullptr, 0, nullptr, 0, index, &g.p, &changed), 1);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(g.p.count, static_cast<int>(before.size()));
}

struct TangentCase {
  const char* what;
  Vec x, y;                   // the table (corridor -10 .. 10)
  std::vector<Vec3> polygon;  // P1, P2 on the samples of index[0], index[0] + 1 (or mirrored)
  std::vector<double> kinks;
  bool start;
  int index;
  std::vector<Vec3> wantPolygon;
  std::vector<double> wantKinks;
  Vec wantX, wantY;           // the table afterwards
  int wantIndex, changed;
};

TEST_F(Polygon, EndTangentsThroughTheNextLeg) {
  // Start leg (0,0)-(2,1): y = x / 2. The next leg through (3,1.2) meets it at X.
  const TangentCase cases[] = {
      // Slope 0.3: X = (1.5, 0.75) before P1, and sample 2 moves there;
      // P1 = (0.75, 0.375) becomes a sample before it.
      {"move", {0, 1, 2, 3, 6, 10}, {0, 0.5, 1, 1.2, 2.1, 4},
       {{0, 0, 0}, {2, 1, 0}, {3, 1.2, 0}, {6, 2.1, 0}, {10, 4, 0}}, {3, 6, 2, 2}, true, 2,
       {{0, 0, 0}, {0.75, 0.375, 0}, {1.5, 0.75, 0}, {6, 2.1, 0}, {10, 4, 0}}, {1.5, 6, 1.5, 1.5},
       {0, 0.75, 1, 1.5, 3, 6, 10}, {0, 0.375, 0.5, 0.75, 1.2, 2.1, 4}, 3, 1},
      // The same, but a sample at 1.6 lies between 1.5 and 2: X is inserted instead.
      {"insert, not ascending", {0, 1.6, 2, 3, 6, 10}, {0, 0.8, 1, 1.2, 2.1, 4},
       {{0, 0, 0}, {2, 1, 0}, {3, 1.2, 0}, {6, 2.1, 0}, {10, 4, 0}}, {}, true, 2,
       {{0, 0, 0}, {0.75, 0.375, 0}, {1.5, 0.75, 0}, {6, 2.1, 0}, {10, 4, 0}}, {},
       {0, 0.75, 1.5, 1.6, 2, 3, 6, 10}, {0, 0.375, 0.75, 0.8, 1, 1.2, 2.1, 4}, 4, 2},
      // Slope 0.1: X = (2.25, 1.125) beyond P1: inserted as a sample.
      {"beyond P1", {0, 1, 2, 3, 6, 10}, {0, 0.5, 1, 1.2, 1.5, 4},
       {{0, 0, 0}, {2, 1, 0}, {3, 1.2, 0}, {6, 1.5, 0}, {10, 4, 0}}, {3, 6}, true, 2,
       {{0, 0, 0}, {1.125, 0.5625, 0}, {2.25, 1.125, 0}, {6, 1.5, 0}, {10, 4, 0}}, {2.25, 6},
       {0, 1, 1.125, 2, 2.25, 3, 6, 10}, {0, 0.5, 0.5625, 1, 1.125, 1.2, 1.5, 4}, 3, 2},
      // The "move" case mirrored at x = 10 for the end: sample 8 moves to 8.5.
      {"end, move", {0, 4, 7, 8, 9, 10}, {4, 2.1, 1.2, 1, 0.5, 0},
       {{0, 4, 0}, {4, 2.1, 0}, {7, 1.2, 0}, {8, 1, 0}, {10, 0, 0}}, {}, false, 3,
       {{0, 4, 0}, {4, 2.1, 0}, {8.5, 0.75, 0}, {9.25, 0.375, 0}, {10, 0, 0}}, {},
       {0, 4, 7, 8.5, 9, 9.25, 10}, {4, 2.1, 1.2, 0.75, 0.5, 0.375, 0}, 3, 1},
  };
  for (const TangentCase& c : cases) {
    const int n = static_cast<int>(c.x.size());
    FreeLineTable* t = makeTable(c.x, Vec(n, -10.0), Vec(n, 10.0), c.y);
    TableGuard guard{t};
    PolygonGuard g;
    g.p.count = g.p.room = static_cast<int>(c.polygon.size());
    g.p.points = static_cast<Vec3*>(memAllocZero(c.polygon.size() * sizeof(Vec3)));
    for (int i = 0; i < g.p.count; ++i) g.p.points[i] = c.polygon[i];
    if (!c.kinks.empty()) {
      g.p.kinkCount = g.p.kinkRoom = static_cast<int>(c.kinks.size());
      g.p.kinks = static_cast<double*>(memAllocZero(c.kinks.size() * sizeof(double)));
      for (int i = 0; i < g.p.kinkCount; ++i) g.p.kinks[i] = c.kinks[i];
    }
    const Vec2 dir{c.start ? 1.0 : -1.0, c.start ? 0.5 : 0.5};
    int index[2] = {c.start ? c.index : 0, c.start ? n - 1 : c.index};
    int changed = -1;
    ASSERT_EQ(freeLineEndTangentPoints(t, c.start ? &dir : nullptr, c.start, c.start ? nullptr : &dir, !c.start,
                                       index, &g.p, &changed),
              1)
        << c.what;
    expectPoints(g.p, c.wantPolygon, c.what);
    expectKnots(g.p, c.what);
    expectNearVec(Vec(g.p.kinks, g.p.kinks + g.p.kinkCount), c.wantKinks, c.what);
    expectNearVec(column(t->Para, t->Count), c.wantX, c.what);
    expectNearVec(column(t->Pout, t->Count), c.wantY, c.what);
    EXPECT_EQ(index[c.start ? 0 : 1], c.wantIndex) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
    EXPECT_TRUE(tableSound(t)) << c.what;
    // The first two legs (the last two at the end) lie along the direction.
    const int n2 = g.p.count;
    for (int k : c.start ? std::vector<int>{1, 2} : std::vector<int>{n2 - 2, n2 - 1}) {
      const Vec3 &a = g.p.points[k - 1], &b = g.p.points[k];
      EXPECT_NEAR((b.x - a.x) * dir.y - (b.y - a.y) * dir.x, 0.0, 1e-12) << c.what << " leg " << k;
    }
  }
}

TEST_F(Polygon, KinkRefinement) {
  const Vec para = range(21);
  struct Case {
    const char* what;
    std::vector<Vec3> polygon;
    std::vector<double> kinks;
    std::vector<Vec3> want;
    std::vector<double> wantKinks;
    std::vector<int> ctrl, samp;
  };
  const Case cases[] = {
      // Sharp turn after b = (10, 0): a point at the sample 4 halfway along the leg before a.
      {"turn at b", {{0, 0, 0}, {8, 0, 0}, {10, 0, 0}, {12, 4, 0}, {20, 4, 0}}, {10, 8},
       {{0, 0, 0}, {4, 0, 0}, {8, 0, 0}, {10, 0, 0}, {12, 4, 0}, {20, 4, 0}}, {8, 10}, {2, 3}, {8, 10}},
      // Sharp turn before a = (10, 0): a point at the sample 16 after b.
      {"turn at a", {{0, 4, 0}, {8, 4, 0}, {10, 0, 0}, {12, 0, 0}, {20, 0, 0}}, {10, 12},
       {{0, 4, 0}, {8, 4, 0}, {10, 0, 0}, {12, 0, 0}, {16, 0, 0}, {20, 0, 0}}, {10, 12}, {2, 3}, {10, 12}},
      // Gentle turns: nothing added.
      {"gentle", {{0, 0, 0}, {8, 0, 0}, {10, 0, 0}, {12, 0.2, 0}, {20, 0.2, 0}}, {8, 10},
       {{0, 0, 0}, {8, 0, 0}, {10, 0, 0}, {12, 0.2, 0}, {20, 0.2, 0}}, {8, 10}, {1, 2}, {8, 10}},
      // A pair of equal entries shares its control point; a pair off the
      // samples (5.5) is dropped.
      {"equal and unmatched", {{0, 0, 0}, {5.5, 0, 0}, {10, 0.5, 0}, {20, 1, 0}}, {10, 5.5, 10, 6.5},
       {{0, 0, 0}, {5.5, 0, 0}, {10, 0.5, 0}, {20, 1, 0}}, {10, 10}, {2, 2}, {10, 10}},
      // Two pairs: the second pair's indices move with the point added for the first.
      {"two pairs", {{0, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 3, 0}, {14, 3, 0}, {15, 3, 0}, {16, 3, 0}, {20, 3, 0}},
       {5, 4, 15, 14},
       {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 3, 0}, {14, 3, 0}, {15, 3, 0}, {16, 3, 0}, {20, 3, 0}},
       {4, 5, 14, 15}, {2, 3, 5, 6}, {4, 5, 14, 15}},
  };
  for (const Case& c : cases) {
    PolygonGuard g;
    g.p.count = g.p.room = static_cast<int>(c.polygon.size());
    g.p.points = static_cast<Vec3*>(memAllocZero(c.polygon.size() * sizeof(Vec3)));
    for (int i = 0; i < g.p.count; ++i) g.p.points[i] = c.polygon[i];
    g.p.kinkCount = g.p.kinkRoom = static_cast<int>(c.kinks.size());
    g.p.kinks = static_cast<double*>(memAllocZero(c.kinks.size() * sizeof(double)));
    for (int i = 0; i < g.p.kinkCount; ++i) g.p.kinks[i] = c.kinks[i];
    int* ctrl = nullptr;
    int* samp = nullptr;
    ASSERT_EQ(freeLineKinkRefine(para.data(), 21, 0.15, &g.p, &ctrl, &samp), 1) << c.what;
    expectPoints(g.p, c.want, c.what);
    EXPECT_EQ(std::vector<double>(g.p.kinks, g.p.kinks + g.p.kinkCount), c.wantKinks) << c.what;
    ASSERT_EQ(g.p.kinkCount, static_cast<int>(c.ctrl.size())) << c.what;
    EXPECT_EQ(std::vector<int>(ctrl, ctrl + g.p.kinkCount), c.ctrl) << c.what;
    EXPECT_EQ(std::vector<int>(samp, samp + g.p.kinkCount), c.samp) << c.what;
    for (int e = 0; e < g.p.kinkCount; ++e) EXPECT_EQ(g.p.points[ctrl[e]].x, g.p.kinks[e]) << c.what;
    memFree(ctrl);
    memFree(samp);
  }
  // Memory running out: -1, nothing left allocated.
  {
    FailGuard fail;
    for (int k = 0; k < 6; ++k) {
      PolygonGuard g;
      const std::vector<Vec3> poly{{0, 0, 0}, {8, 0, 0}, {10, 0, 0}, {12, 4, 0}, {20, 4, 0}};
      g.p.count = g.p.room = 5;
      g.p.points = static_cast<Vec3*>(memAllocZero(5 * sizeof(Vec3)));
      for (int i = 0; i < 5; ++i) g.p.points[i] = poly[i];
      g.p.kinkCount = g.p.kinkRoom = 2;
      g.p.kinks = static_cast<double*>(memAllocZero(2 * sizeof(double)));
      g.p.kinks[0] = 10;
      g.p.kinks[1] = 8;
      int* ctrl = nullptr;
      int* samp = nullptr;
      memTestFailAfter(k);
      const int r = freeLineKinkRefine(para.data(), 21, 0.15, &g.p, &ctrl, &samp);
      memTestFailAfter(-1);
      memFree(ctrl);
      memFree(samp);
      if (r == 1) break;
      EXPECT_EQ(r, -1) << k;
      EXPECT_EQ(ctrl, nullptr);
    }
  }
  // Without kinks: no index arrays.
  PolygonGuard g;
  int* ctrl = reinterpret_cast<int*>(8);
  int* samp = reinterpret_cast<int*>(8);
  EXPECT_EQ(freeLineKinkRefine(para.data(), 21, 0.15, &g.p, &ctrl, &samp), 1);
  EXPECT_EQ(ctrl, nullptr);
  EXPECT_EQ(samp, nullptr);
}

TEST_F(Polygon, PolygonRefinement) {
  // Legs 1, 4, 1, 10: over the range 1 .. 4 the mean is (1 + 4 + 1) / 4 = 1.5.
  const std::vector<Vec3> base{{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}, {16, 0, 0}};
  struct Case {
    int range[2];
    double factor, shortest;
    std::vector<Vec3> want;
    std::vector<int> kinks;  // after, for kinks at points 3 and 4
  };
  const Case cases[] = {
      {{1, 4}, 1.0, 1.0, {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}, {5, 0, 0}, {6, 0, 0}, {11, 0, 0}, {16, 0, 0}}, {4, 6}},
      // Only leg 4 in range.
      {{4, 4}, 1.0, 1.0, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}, {11, 0, 0}, {16, 0, 0}}, {3, 5}},
      // The shortest leg 5 keeps leg 2 (4 long) whole.
      {{1, 4}, 1.0, 5.0, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {6, 0, 0}, {11, 0, 0}, {16, 0, 0}}, {3, 5}},
      // The mean over an empty range is 0: every leg above the shortest is split.
      {{3, 3}, 1.0, 0.5, {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {5.5, 0, 0}, {6, 0, 0}, {16, 0, 0}}, {4, 5}},
  };
  for (const Case& c : cases) {
    PolygonGuard g;
    g.p.count = g.p.room = 5;
    g.p.points = static_cast<Vec3*>(memAllocZero(5 * sizeof(Vec3)));
    for (int i = 0; i < 5; ++i) g.p.points[i] = base[i];
    int kinks[2] = {3, 4};
    EXPECT_EQ(freeLinePolygonRefine(&g.p, c.range, c.factor, c.shortest, kinks, 2), 1);
    expectPoints(g.p, c.want, "refine");
    expectKnots(g.p, "refine");
    EXPECT_EQ(kinks[0], c.kinks[0]);
    EXPECT_EQ(kinks[1], c.kinks[1]);
  }
  // Out of memory: the polygon stays as it was.
  PolygonGuard g;
  g.p.count = g.p.room = 5;
  g.p.points = static_cast<Vec3*>(memAllocZero(5 * sizeof(Vec3)));
  for (int i = 0; i < 5; ++i) g.p.points[i] = base[i];
  int kinks[2] = {3, 4};
  const int range[2] = {1, 4};
  FailGuard fail;
  for (int k = 0; k < 3; ++k) {
    memTestFailAfter(k);
    EXPECT_EQ(freeLinePolygonRefine(&g.p, range, 1.0, 1.0, kinks, 2), -1) << k;
    memTestFailAfter(-1);
    expectPoints(g.p, base, "unchanged");
    EXPECT_EQ(kinks[0], 3);
  }
}

TEST_F(Polygon, CompareDouble) {
  const double a = 1, b = 2;
  EXPECT_EQ(freeLineCompareDouble(&a, &a), 0);
  EXPECT_EQ(freeLineCompareDouble(&a, &b), -1);
  EXPECT_EQ(freeLineCompareDouble(&b, &a), 1);
}

}  // namespace
