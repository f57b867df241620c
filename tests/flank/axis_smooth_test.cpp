#include "flank/axis_smooth.h"

#include "framework/mem.h"
#include "geometry/elemlist.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

ToolPath* makePath(const std::vector<Vec3>& points, const std::vector<Vec3>& axes, const std::vector<int>& kinds = {}) {
  ToolPath* p = pathAlloc(static_cast<int32_t>(points.size()) + 1, 1);
  for (size_t i = 0; i < points.size(); ++i)
    pathAppend(p, double(i), points[i], pathMakeFlag(kinds.empty() ? 0 : kinds[i], 0), axes[i], 0);
  return p;
}

// Unit axis tilted from +Z by `tilt` toward the azimuth (radians).
Vec3 axisAt(double azimuth, double tilt) {
  return {std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
}

void expectNear(const Vec3& a, const Vec3& b, double tol, const char* what, int i) {
  EXPECT_NEAR(a.x, b.x, tol) << what << " point " << i;
  EXPECT_NEAR(a.y, b.y, tol) << what << " point " << i;
  EXPECT_NEAR(a.z, b.z, tol) << what << " point " << i;
}

class AxisSmoothTest : public ::testing::Test {
 protected:
  void SetUp() override { axisSmoothResetRun(); }
  void TearDown() override { axisSmoothResetRun(); }
};

// ---- axisLimitStep ---------------------------------------------------------------------

TEST_F(AxisSmoothTest, LimitStepBlendsFlatStretchTowardTheNextAxis) {
  // Axes (0,0,1) at 0-4 and 30 degrees toward +y at 5-9, points 1 apart: the
  // stretch 1-4 is turned from axis 0 toward axis 5 by the travelled length
  // (6 degrees per point); 5-9 reach the end and stay.
  const Vec3 up{0, 0, 1}, tilted{0, 0.5, std::sqrt(0.75)};
  std::vector<Vec3> pts, axes;
  for (int i = 0; i < 10; ++i) {
    pts.push_back({double(i), 0, 0});
    axes.push_back(i < 5 ? up : tilted);
  }
  struct Case {
    const char* name;
    double tolerance;
    std::vector<int> kinds;
    bool blended;
  } cases[] = {
      {"tolerance 0.1", 0.1, {}, true},
      {"links inside the stretch are passed", 0.1, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, true},
      {"tolerance 0.6: one stretch to the end", 0.6, {}, false},
      {"tolerance 0: nothing is flat", 0.0, {}, false},
  };
  for (const Case& c : cases) {
    axisSetStepTolerance(c.tolerance);
    ToolPath* p = makePath(pts, axes, c.kinds);
    EXPECT_EQ(axisLimitStep(p), 1);
    for (int i = 0; i < 10; ++i) {
      Vec3 want = axes[i];
      if (c.blended && i >= 1 && i <= 4) want = {0, std::sin(6.0 * i * kDeg), std::cos(6.0 * i * kDeg)};
      expectNear(p->axes[i], want, 1e-12, c.name, i);
    }
    pathFree(p);
  }
}

TEST_F(AxisSmoothTest, LimitStepKeepsAnEvenTurn) {
  // Axes turning by 2 degrees per step at even spacing: every stretch is
  // re-blended between its outer neighbours, which gives the same axes back.
  for (double spacing : {1.0, 1e-3, 1e4}) {
    std::vector<Vec3> pts, axes;
    for (int i = 0; i < 25; ++i) {
      pts.push_back({spacing * i, 0.5 * spacing * i, 0});
      axes.push_back(axisAt(0.3, 2.0 * i * kDeg));
    }
    ToolPath* p = makePath(pts, axes);
    EXPECT_EQ(axisLimitStep(p), 1);
    for (int i = 0; i < 25; ++i) expectNear(p->axes[i], axes[i], 1e-9, "even turn", i);
    pathFree(p);
  }
}

TEST_F(AxisSmoothTest, LimitStepLeavesDegenerateInputs) {
  const Vec3 up{0, 0, 1}, tilted{0, 0.5, std::sqrt(0.75)};
  // All points in one place: the length around the stretch is 0, no blend.
  std::vector<Vec3> same(10, Vec3{3, 4, 5}), axes;
  for (int i = 0; i < 10; ++i) axes.push_back(i < 5 ? up : tilted);
  ToolPath* p = makePath(same, axes);
  EXPECT_EQ(axisLimitStep(p), 1);
  for (int i = 0; i < 10; ++i) expectNear(p->axes[i], axes[i], 0.0, "coincident", i);
  pathFree(p);
  // One point, no axes, null.
  ToolPath* one = makePath({{0, 0, 0}}, {up});
  EXPECT_EQ(axisLimitStep(one), 1);
  pathFree(one);
  ToolPath* bare = pathAlloc(4, 0);
  pathAppend(bare, 0, Vec3{0, 0, 0}, 0, up, 0);
  pathAppend(bare, 1, Vec3{1, 0, 0}, 0, up, 0);
  EXPECT_EQ(axisLimitStep(bare), 1);
  pathFree(bare);
  EXPECT_EQ(axisLimitStep(nullptr), 1);
}

TEST_F(AxisSmoothTest, NextFlatStretch) {
  const Vec3 a{0, 0, 1}, b{0, 0.05, 0.9987}, c{0, 0.12, 0.9928}, d{0.5, 0, 0.866};
  ToolPath* p = makePath({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
                         {a, d, d, b, c, a});
  struct Case {
    int from, result, s, e;
  } cases[] = {
      // From 0: axes 1 and 2 are equal; 3 is far from axis 1.
      {0, 1, 1, 2},
      // From 2: 3 (b) and 4 (c) differ by 0.07; 5 (a) is compared with axis 3
      // (0.05 off), not with axis 4 (0.12 off).
      {2, 1, 3, 5},
      // From 4: a is 0.12 off c.
      {4, 0, -7, -7},
      {5, 0, -7, -7},
      {9, 0, -7, -7},
  };
  for (const Case& k : cases) {
    int s = -7, e = -7;
    EXPECT_EQ(axisNextFlatStretch(p, k.from, &s, &e), k.result) << "from " << k.from;
    EXPECT_EQ(s, k.s) << "from " << k.from;
    EXPECT_EQ(e, k.e) << "from " << k.from;
  }
  pathFree(p);
}

// ---- azimuth graph and fillets -------------------------------------------------------

TEST_F(AxisSmoothTest, StraightTest) {
  const Vec3 up{0, 0, 1};
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
    int straight;
  } cases[] = {
      {"line", {{0, 0, 0}, {1, 1, 5}, {2, 2, -3}, {3, 3, 0}}, 1},
      {"line with a repeated point", {{0, 0, 0}, {1, 0, 0}, {1, 0, 9}, {2, 0, 0}}, 1},
      {"6 degrees off the chord", {{0, 0, 0}, {10, 1.051, 0}, {20, 0, 0}}, 0},
      {"4 degrees off the chord", {{0, 0, 0}, {10, 0.699, 0}, {20, 0, 0}}, 1},
      {"turning back", {{0, 0, 0}, {10, 0, 0}, {5, 0, 0}, {20, 0, 0}}, 0},
      {"closed", {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 0, 0}}, 0},
      {"vertical stack", {{1, 1, 0}, {1, 1, 5}, {1, 1, 9}}, 0},
      {"huge", {{1e8, 1e8, 0}, {2e8, 2e8, 0}, {3e8, 3e8, 0}}, 1},
  };
  for (const Case& c : cases) {
    ToolPath* p = makePath(c.pts, std::vector<Vec3>(c.pts.size(), up));
    EXPECT_EQ(axisPathIsStraight(p), c.straight) << c.name;
    pathFree(p);
  }
}

TEST_F(AxisSmoothTest, AzimuthGraphUnwrapsAcrossPi) {
  // Azimuths 177, 179, -179, -177 degrees: relative 0, 2, 4, 6 degrees; over
  // an x-y length of 3 the scale maps 6 degrees onto 3.
  std::vector<Vec3> pts = {{0, 0, 0}, {1, 0, 7}, {2, 0, -7}, {3, 0, 0}};
  std::vector<Vec3> axes;
  for (double deg : {177.0, 179.0, -179.0, -177.0}) axes.push_back(axisAt(deg * kDeg, 0.4));
  ToolPath* p = makePath(pts, axes);
  double a0 = 0;
  ElemList* g = axisAzimuthGraph(p, &a0);
  ASSERT_NE(g, nullptr);
  EXPECT_NEAR(a0, 177.0 * kDeg, 1e-12);
  ASSERT_EQ(g->count, 3);
  EXPECT_NEAR(axisAzimuthScale(), 3.0 / (6.0 * kDeg), 1e-9);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(g->data[k].start.x, k, 1e-12);
    EXPECT_NEAR(g->data[k].end.x, k + 1, 1e-12);
    EXPECT_NEAR(g->data[k].start.y, k, 1e-9);
    EXPECT_NEAR(g->data[k].end.y, k + 1, 1e-9);
  }
  elemListFree(g);
  pathFree(p);
}

TEST_F(AxisSmoothTest, FlatAzimuthKeepsTheScale) {
  std::vector<Vec3> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  ToolPath* p = makePath(pts, std::vector<Vec3>(3, axisAt(1.0, 0.3)));
  double a0 = 0;
  ElemList* g = axisAzimuthGraph(p, &a0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(axisAzimuthScale(), 1.0);
  for (int k = 0; k < g->count; ++k) EXPECT_NEAR(g->data[k].end.y, 0.0, 1e-15);
  elemListFree(g);
  pathFree(p);
}

LineArc2 line(double x0, double y0, double x1, double y1) {
  LineArc2 e{};
  e.kind = kElemLine;
  e.start = {x0, y0};
  e.end = {x1, y1};
  return e;
}

TEST_F(AxisSmoothTest, FilletByHand) {
  // Lines (0,0)-(100,200) and (100,200)-(200,0): d1 = (1,2)/sqrt5, d2 =
  // (1,-2)/sqrt5, d1.d2 = -0.6, h = sqrt(0.2). Radius 20: centre 20/h =
  // 44.72 below the corner (outside 2 x 20), tangent length 40; radius 10:
  // centre (100, 200 - 22.36), tangent length 20, clockwise.
  const LineArc2 l1 = line(0, 0, 100, 200), l2 = line(100, 200, 200, 0);
  LineArc2 arc, c1, c2;
  ASSERT_EQ(axisGraphFillet(l1, l2, 20, &arc, &c1, &c2), 1);
  EXPECT_NEAR(arc.centre.x, 100, 1e-9);
  EXPECT_NEAR(arc.centre.y, 200 - 20 / std::sqrt(0.2), 1e-9);
  EXPECT_NEAR(c1.end.x, 100 - 40 / std::sqrt(5.0), 1e-9);
  EXPECT_NEAR(c1.end.y, 200 - 80 / std::sqrt(5.0), 1e-9);
  ASSERT_EQ(axisGraphFilletFit(l1, l2, 20, &arc, &c1, &c2), 1);
  EXPECT_EQ(arc.radius, 10);
  EXPECT_EQ(arc.direction, kArcClockwise);
  EXPECT_NEAR(arc.centre.y, 200 - 10 / std::sqrt(0.2), 1e-9);
  EXPECT_NEAR(c2.start.x, 100 + 20 / std::sqrt(5.0), 1e-9);
  EXPECT_NEAR(c2.start.y, 200 - 40 / std::sqrt(5.0), 1e-9);
  EXPECT_NEAR(axisGraphValue(arc, 100), 200 - 10 / std::sqrt(0.2) + 10, 1e-9);
  // Both ends of the arc meet the cut lines.
  EXPECT_NEAR(axisGraphValue(arc, c1.end.x), c1.end.y, 1e-9);
  EXPECT_NEAR(axisGraphValue(arc, c2.start.x), c2.start.y, 1e-9);

  struct Case {
    const char* name;
    LineArc2 a, b;
    double q;
    int result;
  } cases[] = {
      {"parallel", line(0, 0, 10, 10), line(10, 10, 20, 20), 1, -1},
      {"reversal", line(0, 0, 10, 0), line(10, 0, 0, 0), 1, -1},
      {"almost parallel", line(0, 0, 10, 0), line(10, 0, 20, 1e-5), 1, -1},
      {"no length", line(5, 5, 5, 5), line(5, 5, 9, 0), 1, -1},
      {"tangent too long", line(0, 0, 1, 0), line(1, 0, 1, 10), 2, 0},
      {"right angle fits", line(0, 0, 10, 0), line(10, 0, 10, 10), 2, 1},
      {"left turn", line(0, 0, 10, 0), line(10, 0, 20, 10), 2, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(axisGraphFillet(c.a, c.b, c.q, &arc, &c1, &c2), c.result) << c.name;
  // Left turn: counter-clockwise, centre above, the arc below it.
  ASSERT_EQ(axisGraphFillet(line(0, 0, 10, 0), line(10, 0, 10, 10), 2, &arc, &c1, &c2), 1);
  EXPECT_EQ(arc.direction, 1);
  EXPECT_NEAR(arc.centre.x, 8, 1e-12);
  EXPECT_NEAR(arc.centre.y, 2, 1e-12);
  EXPECT_NEAR(axisGraphValue(arc, 9), 2 - std::sqrt(3.0), 1e-12);
  // The starting radius is always tried; lines too short for it and for its
  // half (at most 0.5) give none.
  EXPECT_EQ(axisGraphFilletFit(line(0, 0, 1, 0), line(1, 0, 1, 1), 0.4, &arc, &c1, &c2), 1);
  EXPECT_EQ(axisGraphFilletFit(line(0, 0, 0.1, 0), line(0.1, 0, 0.1, 0.1), 0.4, &arc, &c1, &c2), 0);
}

TEST_F(AxisSmoothTest, GraphAtAndValue) {
  ElemList* g = elemListCreate(4);
  elemListAppend(g, line(0, 0, 10, 10));
  elemListAppend(g, line(10, 10, 10, 20));  // no x extent
  elemListAppend(g, line(10, 20, 30, 0));
  struct Case {
    double x;
    int at;
    double y;
  } cases[] = {{0, 0, 0}, {-5e-6, 0, -5e-6}, {5, 0, 5}, {10, 0, 10}, {20, 2, 10}, {30, 2, 0}, {30.1, -1, 0}, {-1, -1, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(axisGraphAt(g, c.x), c.at) << c.x;
    if (c.at >= 0) {
      EXPECT_NEAR(axisGraphValue(g->data[c.at], c.x), c.y, 1e-12) << c.x;
    }
  }
  EXPECT_EQ(axisGraphValue(g->data[1], 10), 10);
  elemListFree(g);
}

TEST_F(AxisSmoothTest, GraphMergeWithinFive) {
  // Vertices 0..4 within 5 of the chord merge; a bend of 20 starts a new line.
  ElemList* g = elemListCreate(8);
  const Vec2 v[] = {{0, 0}, {10, 4}, {20, 0}, {30, 3}, {40, 0}, {50, 20}, {60, 40}};
  for (int k = 0; k + 1 < 7; ++k) elemListAppend(g, line(v[k].x, v[k].y, v[k + 1].x, v[k + 1].y));
  ElemList* m = axisGraphMerge(g);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, 2);
  EXPECT_EQ(m->data[0].start.x, 0);
  EXPECT_EQ(m->data[0].end.x, 40);
  EXPECT_EQ(m->data[1].start.x, 40);
  EXPECT_EQ(m->data[1].end.x, 60);
  elemListFree(m);
  elemListFree(g);
}

// An L-shaped path (100 along x, then 100 along y, points 10 apart) whose
// azimuth rises by 60 degrees over the first leg and falls back over the
// second: the scaled graph is (0,0)-(100,200)-(200,0).
struct KinkPath {
  std::vector<Vec3> pts, axes;
  std::vector<double> azimuth;
  KinkPath(double tilt, double a0) {
    for (int i = 0; i <= 20; ++i) {
      pts.push_back(i <= 10 ? Vec3{10.0 * i, 0, 0} : Vec3{100, 10.0 * (i - 10), 0});
      double a = a0 + (i <= 10 ? 6.0 * i : 6.0 * (20 - i)) * kDeg;
      azimuth.push_back(a);
      axes.push_back(axisAt(a, tilt));
    }
  }
};

TEST_F(AxisSmoothTest, SmoothAnglesFilletsTheKinkByHand) {
  // The fillet of radius 20 is refused (centre 44.72 from the corner), radius
  // 10 taken: at the kink the graph value is 200 - 10 / sqrt(0.2) + 10, so the
  // azimuth becomes a0 + that x 60 degrees / 200. Every other point lies on
  // the cut lines and keeps its azimuth; z stays. Also across +-pi.
  for (double a0 : {0.0, 150.0 * kDeg, -179.0 * kDeg}) {
    for (double tilt : {30.0 * kDeg, 1e-3}) {
      KinkPath k(tilt, a0);
      ToolPath* p = makePath(k.pts, k.axes);
      ASSERT_EQ(axisSmoothAngles(p, 20.0), 1);
      EXPECT_NEAR(axisAzimuthScale(), 200.0 / (60.0 * kDeg), 1e-9);
      const double kink = a0 + (200.0 - 10.0 / std::sqrt(0.2) + 10.0) * (60.0 * kDeg) / 200.0;
      for (int i = 0; i <= 20; ++i) {
        const Vec3 want = axisAt(i == 10 ? kink : k.azimuth[i], tilt);
        expectNear(p->axes[i], want, 1e-9, "kink", i);
      }
      pathFree(p);
    }
  }
}

TEST_F(AxisSmoothTest, SmoothAnglesLowersASpike) {
  // A bent path with azimuth 0 except one point at 20 degrees (and the same
  // around 180 degrees): the spike comes down, stays above its neighbours'
  // value, points far from it stay, every axis stays unit with its z.
  for (double base : {0.0, 170.0 * kDeg}) {
    std::vector<Vec3> pts, axes;
    for (int i = 0; i <= 20; ++i) {
      pts.push_back({10.0 * i, 0.3 * (i - 10) * (i - 10), 0});
      axes.push_back(axisAt(base + (i == 10 ? 20.0 * kDeg : 0.0), 0.5));
    }
    ToolPath* p = makePath(pts, axes);
    ASSERT_EQ(axisSmoothAngles(p, 20.0), 1);
    double spike = std::atan2(p->axes[10].y, p->axes[10].x) - base;
    spike = std::remainder(spike, 2 * 3.14159265358979323846);
    EXPECT_LT(spike, 20.0 * kDeg - 1e-3);
    EXPECT_GT(spike, 0.0);
    for (int i : {0, 1, 2, 3, 17, 18, 19, 20}) expectNear(p->axes[i], axes[i], 1e-9, "far", i);
    for (int i = 0; i <= 20; ++i) {
      EXPECT_NEAR(vec3Length(p->axes[i]), 1.0, 1e-12);
      EXPECT_NEAR(p->axes[i].z, axes[i].z, 1e-15);
    }
    pathFree(p);
  }
}

TEST_F(AxisSmoothTest, SmoothAnglesOnlyLimitsStepsWhenStraightOrWithoutPlanLength) {
  // Flat stretches of azimuths on a straight line, on a vertical stack of
  // points and on two points: the result is axisLimitStep's.
  std::vector<Vec3> axes;
  for (int i = 0; i < 10; ++i) axes.push_back(axisAt((i < 5 ? 0.0 : 40.0) * kDeg, 0.5));
  std::vector<Vec3> line, stack;
  for (int i = 0; i < 10; ++i) {
    line.push_back({2.0 * i, 1.0 * i, 0.1 * i});
    stack.push_back({5, 5, double(i)});
  }
  for (const auto& pts : {line, stack}) {
    axisSetStepTolerance(0.1);
    ToolPath* a = makePath(pts, axes);
    ToolPath* b = makePath(pts, axes);
    ASSERT_EQ(axisSmoothAngles(a, 20.0), 1);
    ASSERT_EQ(axisLimitStep(b), 1);
    for (int i = 0; i < 10; ++i) {
      expectNear(a->axes[i], b->axes[i], 0.0, "same as the step limit", i);
      EXPECT_TRUE(std::isfinite(a->axes[i].x) && std::isfinite(a->axes[i].y)) << i;
    }
    EXPECT_GT(std::fabs(b->axes[2].y - axes[2].y), 1e-3);  // the limit did act
    pathFree(a);
    pathFree(b);
  }
  // Tiny plan length with turning azimuths: finite axes.
  std::vector<Vec3> tiny = {{0, 0, 0}, {4e-6, 0, 0}, {4e-6, 4e-6, 1}};
  ToolPath* t = makePath(tiny, {axisAt(0, 0.5), axisAt(2, 0.5), axisAt(-2, 0.5)});
  EXPECT_EQ(axisSmoothAngles(t, 20.0), 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(vec3Length(t->axes[i]), 1.0, 1e-12);
  pathFree(t);
  ToolPath* two = makePath({{0, 0, 0}, {10, 3, 0}}, {axisAt(0, 0.5), axisAt(1, 0.5)});
  EXPECT_EQ(axisSmoothAngles(two, 20.0), 1);
  pathFree(two);
}

TEST_F(AxisSmoothTest, SmoothAnglesVerticalAndNearlyVerticalAxes) {
  // Vertical axes have no azimuth: they stay vertical; axes whose z rounds
  // above 1 give no NaN.
  KinkPath k(0.3, 0.0);
  k.axes[4] = {0, 0, 1};
  k.axes[15] = {1e-9, 0, 1.0 + 1e-15};
  ToolPath* p = makePath(k.pts, k.axes);
  ASSERT_EQ(axisSmoothAngles(p, 20.0), 1);
  expectNear(p->axes[4], Vec3{0, 0, 1}, 1e-15, "vertical", 4);
  for (int i = 0; i <= 20; ++i)
    EXPECT_TRUE(std::isfinite(p->axes[i].x) && std::isfinite(p->axes[i].y) && std::isfinite(p->axes[i].z)) << i;
  pathFree(p);
}

TEST_F(AxisSmoothTest, SmoothAnglesOutOfMemoryKeepsTheAxes) {
  KinkPath k(0.5, 0.0);
  int failures = 0;
  for (long n = 0; n < 3; ++n) {
    ToolPath* p = makePath(k.pts, k.axes);
    memTestFailAfter(n);
    int r = axisSmoothAngles(p, 20.0);
    memTestFailAfter(-1);
    ASSERT_EQ(r, -1) << n;
    ++failures;
    for (int i = 0; i <= 20; ++i) expectNear(p->axes[i], k.axes[i], 0.0, "unchanged", i);
    pathFree(p);
  }
  EXPECT_EQ(failures, 3);
}

// ---- upper curve ---------------------------------------------------------------------

TEST_F(AxisSmoothTest, UpperCurveRefusals) {
  std::vector<Vec3> pts, axes;
  for (int i = 0; i < 8; ++i) {
    pts.push_back({double(i), 0, 0});
    axes.push_back(axisAt(0.1 * i, 0.2 * std::sin(i)));
  }
  std::vector<Vec3> same(8, Vec3{1, 2, 3}), tinySteps;
  for (int i = 0; i < 8; ++i) tinySteps.push_back({1e-5 * i, 0, 0});
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
    int window;
    double length;
    int useAxes, result;
  } cases[] = {
      {"window 3", pts, 3, 10, 1, -2},
      {"window below 0", pts, -4, 10, 1, -2},
      {"shorter than the window", pts, 9, 10, 1, -1},
      {"coincident path points as the upper curve", same, 4, 10, 0, -5},
      {"upper points 1e-5 apart", tinySteps, 4, 1e-6, 1, -5},
      {"path points on a line: null axes", pts, 5, 10, 0, -1},
  };
  for (const Case& c : cases) {
    ToolPath* p = makePath(c.pts, axes);
    EXPECT_EQ(axisSmoothUpperCurve(p, c.window, c.length, c.useAxes), c.result) << c.name;
    for (int i = 0; i < 8; ++i) expectNear(p->axes[i], axes[i], 0.0, c.name, i);
    pathFree(p);
  }
  EXPECT_EQ(axisSmoothUpperCurve(nullptr, 5, 1, 1), -1);
}

TEST_F(AxisSmoothTest, UpperCurveFitIsTheConstrainedLeastSquaresCubic) {
  // Path points on the x axis, upper points on a circle arc of radius 50 at
  // equal angles (equal chords, so u_j = j / 6): the fit of the single window
  // of 7 is the cubic through both end points whose residuals are orthogonal
  // to u - u^3 and u^2 - u^3; a cubic at even u has zero fourth differences.
  const int n = 7;
  const double len = 30.0;
  std::vector<Vec3> pts, axes, upper;
  for (int j = 0; j < n; ++j) {
    double phi = (20.0 + 10.0 * j) * kDeg;
    Vec3 u{50 * std::cos(phi), 50 * std::sin(phi), 40};
    Vec3 a = axisAt(0.1 * j, 0.3 + 0.05 * j);
    upper.push_back(u);
    axes.push_back(a);
    pts.push_back(vec3Sub(u, vec3Scale(len, a)));
  }
  ToolPath* p = makePath(pts, axes);
  ASSERT_EQ(axisSmoothUpperCurve(p, n, len, 1), 0);
  std::vector<Vec3> fit(n);
  std::vector<double> steps(n);
  ASSERT_EQ(axisUpperResample(upper.data(), n, fit.data(), steps.data()), n);
  std::vector<Vec3> kept = fit;
  ASSERT_EQ(axisUpperFit(kept.data(), steps.data(), n, n, fit.data()), 0);
  expectNear(fit[0], upper[0], 1e-12, "first", 0);
  expectNear(fit[n - 1], upper[n - 1], 1e-12, "last", n - 1);
  Vec3 o1{0, 0, 0}, o2{0, 0, 0};
  for (int j = 0; j < n; ++j) {
    double u = j / 6.0;
    Vec3 r = vec3Sub(fit[j], upper[j]);
    o1 = vec3Add(o1, vec3Scale(u - u * u * u, r));
    o2 = vec3Add(o2, vec3Scale(u * u - u * u * u, r));
  }
  expectNear(o1, Vec3{0, 0, 0}, 1e-9, "orthogonal to u - u^3", 0);
  expectNear(o2, Vec3{0, 0, 0}, 1e-9, "orthogonal to u^2 - u^3", 0);
  for (int j = 0; j + 4 < n; ++j) {
    Vec3 d4 = vec3Add(vec3Add(vec3Sub(fit[j], vec3Scale(4, fit[j + 1])), vec3Scale(6, fit[j + 2])),
                      vec3Sub(fit[j + 4], vec3Scale(4, fit[j + 3])));
    expectNear(d4, Vec3{0, 0, 0}, 1e-9, "fourth difference", j);
  }
  double dev = axisUpperDeviation(upper.data(), fit.data(), n);
  EXPECT_GT(dev, 1e-4);  // the arc is not a cubic
  EXPECT_LT(dev, 0.5);
  for (int j = 0; j < n; ++j) {
    Vec3 d = vec3Sub(fit[j], pts[j]);
    expectNear(p->axes[j], vec3Scale(1.0 / vec3Length(d), d), 1e-12, "axis toward the fit", j);
  }
  pathFree(p);
}

TEST_F(AxisSmoothTest, UpperCurveWindowsCoverThePath) {
  // Upper points on a line at uneven spacing: every window reproduces them
  // (a line is a cubic in the chord share), so the axes stay; window 4 at
  // even spacing has a determinant below 0.001 and copies its points.
  for (int window : {4, 5, 7, 10}) {
    std::vector<Vec3> pts, axes;
    double x = 0;
    for (int i = 0; i < 23; ++i) {
      x += 1.0 + 0.5 * std::sin(1.7 * i);
      Vec3 up{2 * x + 1, 0.6 * x - 4, 20};
      Vec3 a = axisAt(0.3 * std::cos(i), 0.2 + 0.1 * std::sin(2.0 * i));
      pts.push_back(vec3Sub(up, vec3Scale(7.5, a)));
      axes.push_back(a);
    }
    ToolPath* p = makePath(pts, axes);
    ASSERT_EQ(axisSmoothUpperCurve(p, window, 7.5, 1), 0) << window;
    for (int i = 0; i < 23; ++i) expectNear(p->axes[i], axes[i], 1e-9, "line", i);
    pathFree(p);
  }
  double S[7] = {4, 2, 14.0 / 9, 4.0 / 3, 98.0 / 81, 276.0 / 243, 794.0 / 729};  // u = 0, 1/3, 2/3, 1
  Vec3 B[4] = {}, C[4];
  EXPECT_EQ(axisUpperSolve(S, B, Vec3{0, 0, 0}, Vec3{1, 1, 1}, C), 0);
}

TEST_F(AxisSmoothTest, UpperDeviationByHand) {
  const Vec3 a[] = {{0, 0, 0}, {1, 1, 1}, {5, 5, 5}};
  const Vec3 b[] = {{3, 4, 0}, {1, 1, 1}, {5, 5, 6}};
  EXPECT_EQ(axisUpperDeviation(a, b, 3), 5.0);
  EXPECT_EQ(axisUpperDeviation(a, b, 0), 0.0);
  EXPECT_EQ(axisUpperDeviation(a + 1, b + 1, 2), 1.0);
}

TEST_F(AxisSmoothTest, RoundCornersStaysSwitchedOff) {
  // With the switch at its run-start value the upper curve of a sharp corner
  // is only fitted: no point is marked as a corner.
  std::vector<Vec3> pts, axes;
  for (int i = 0; i < 12; ++i) {
    pts.push_back(i < 6 ? Vec3{double(i), 0, 0} : Vec3{5, double(i - 5), 0});
    axes.push_back(Vec3{0, 0, 1});
  }
  ToolPath* p = makePath(pts, axes);
  ASSERT_EQ(axisSmoothUpperCurve(p, 5, 10, 1), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(pathPointKind(p, i), 0) << i;
  pathFree(p);
  // Called directly, it marks the corner and moves the upper points near it.
  ToolPath* q = makePath(pts, axes);
  std::vector<Vec3> upper;
  for (const Vec3& v : pts) upper.push_back(vec3Add(v, Vec3{0, 0, 10}));
  std::vector<Vec3> before = upper;
  ASSERT_EQ(axisRoundUpperCorners(q, upper.data(), 10, 3.0, 0.5), 1);
  EXPECT_EQ(pathPointKind(q, 5), PATH_KIND_SKIP);
  // (the link is symmetric about the corner, so its middle stays on it)
  EXPECT_GT(vec3Distance(upper[4], before[4]), 0.01);
  EXPECT_GT(vec3Distance(upper[6], before[6]), 0.01);
  EXPECT_NEAR(vec3Distance(upper[4], upper[5]), vec3Distance(upper[6], upper[5]), 1e-9);
  expectNear(upper[0], before[0], 0.0, "far", 0);
  expectNear(upper[11], before[11], 0.0, "far", 11);
  pathFree(q);
}

TEST_F(AxisSmoothTest, ResetRunRestoresTheValues) {
  axisSetStepTolerance(0.7);
  KinkPath k(0.5, 0.0);
  ToolPath* p = makePath(k.pts, k.axes);
  axisSmoothAngles(p, 20.0);
  EXPECT_NE(axisAzimuthScale(), 1.0);
  axisSmoothResetRun();
  EXPECT_EQ(axisStepTolerance(), 0.1);
  EXPECT_EQ(axisAzimuthScale(), 1.0);
  pathFree(p);
}

}  // namespace
