#include "macros/clear_cylinder.h"

#include "framework/mem.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "macros/link_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/clear_arc_reference.h"
#include "support/rng.h"

namespace {

constexpr double kDeg = kPi / 180.0;
const Vec3 kZ{0, 0, 1};

void expectNear(const Vec3& got, const Vec3& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The rapid tolerance and the blend switch as the set-up leaves them (polar
// blend off), restored afterwards; the path of each arc.
struct ArcFixture : testing::Test {
  ToolPath* path = pathCreate(16, 1);
  void SetUp() override {
    linkMacroSetRapidTol(0.0);
    axisSetBlendPolar(0);
  }
  void TearDown() override {
    pathFree(path);
    memTestFailAfter(-1);
    linkOutputResetRun();
    axisResetRun();
  }
};

TEST(ClearCylinder, AxisPerpendicularAndGain) {
  Vec3 a;
  macroClearAxisGet(&a);
  expectNear(a, {0, 0, 1}, 0, "clearance axis");
  struct Case {
    Vec3 v, want;
  } cases[] = {
      {{0, 0, 1}, {-1, 0, 0}},
      {{0, 0, -2}, {2, 0, 0}},
      {{9e-6, -9e-6, 1}, {-1, -9e-6, 9e-6}},   // still along z: the swap
      {{3, 4, 5}, {-0.8, 0.6, 0}},             // general: unit and perpendicular
      {{2e-5, 0, 1}, {0, 1, 0}},
  };
  for (const Case& c : cases) {
    Vec3 out;
    macroPerpendicular(c.v, &out);
    expectNear(out, c.want, 1e-15, "perpendicular");
    if (std::fabs(c.v.x) >= 1e-5 || std::fabs(c.v.y) >= 1e-5) {
      EXPECT_NEAR(vec3Dot(out, c.v), 0.0, 1e-15);
      EXPECT_NEAR(vec3Length(out), 1.0, 1e-15);
    }
  }
  EXPECT_EQ(macroDistGain({1, 0, 0}, {3, 0, 0}, {0, 0, 0}), 2.0);
  EXPECT_EQ(macroDistGain({0, 5, 2}, {0, 3, 2}, {0, 0, 2}), -2.0);
}

TEST(ClearCylinder, RadialPoint) {
  struct Case {
    Vec3 axis, p;
    double radius;
    Vec3 out, foot;
    int result;
  } cases[] = {
      {kZ, {0, 0, 5}, 10, {-10, 0, 5}, {0, 0, 5}, 1},      // on the axis: the fallback direction
      {kZ, {9e-6, 0, -3}, 10, {-10, 0, -3}, {0, 0, -3}, 1}, // closer than 1e-5
      {kZ, {3, 4, 7}, 10, {6, 8, 7}, {0, 0, 7}, 0},
      {kZ, {3, 4, 7}, 0, {0, 0, 7}, {0, 0, 7}, 0},
      {kZ, {-1e6, 0, 1e-9}, 1, {-1, 0, 1e-9}, {0, 0, 1e-9}, 0},
      {{1, 0, 0}, {2, 0, 3}, 4, {2, 0, 4}, {2, 0, 0}, 0},   // another axis line
  };
  for (const Case& c : cases) {
    Vec3 out, foot;
    EXPECT_EQ(macroRadialPoint(c.axis, c.radius, c.p, &out, &foot), c.result);
    expectNear(out, c.out, 1e-12, "radial point");
    expectNear(foot, c.foot, 0, "foot");
  }
}

TEST(ClearCylinder, RadialFrameByHand) {
  // At (3, 4, 7): X = (0.6, 0.8, 0), Y = Z x X = (-0.8, 0.6, 0); the local
  // point (1, 2, 3) is (3, 4, 7) + X + 2 Y + 3 Z = (2, 6, 10).
  Mat4 M, Minv;
  ASSERT_EQ(macroRadialFrame(&M, kZ, {3, 4, 7}, &Minv), 1);
  Vec3 w, back;
  mat4ApplyPoint({1, 2, 3}, M, &w);
  expectNear(w, {2, 6, 10}, 1e-14, "to world");
  mat4ApplyPoint(w, Minv, &back);
  expectNear(back, {1, 2, 3}, 1e-14, "back to local");
  mat4ApplyPoint({0, 0, 0}, M, &w);
  expectNear(w, {3, 4, 7}, 0, "origin");
  // On the axis there is no radial direction.
  EXPECT_EQ(macroRadialFrame(&M, kZ, {0, 0, 4}, &Minv), -1);
  EXPECT_EQ(macroRadialFrame(&M, kZ, {5e-6, 0, 4}, &Minv), -1);
}

TEST_F(ArcFixture, AxisBlendFallsBackToThePlainBlendOnTheAxis) {
  // Three points, the first on the axis line: the radial frame fails there.
  Vec3 a{0, 0, 1}, b{std::sin(0.6), 0, std::cos(0.6)};
  for (int i = 0; i < 3; ++i) pathAppend(path, i, Vec3{2.0 * i, 0, 0}, 0, i == 0 ? a : (i == 2 ? b : kZ), 1);
  ToolPath* plain = pathCreate(4, 1);
  pathCopy(plain, path);
  axisBlendOnPath(plain, 0, 2, 4.0);
  EXPECT_EQ(macroArcAxisBlend(kZ, path, 0, 2, 4.0), 1);
  for (int i = 0; i < 3; ++i) expectNear(path->axes[i], plain->axes[i], 1e-15, "plain blend");
  expectNear(path->axes[1], {std::sin(0.3), 0, std::cos(0.3)}, 1e-12, "half the turn");
  EXPECT_EQ(macroArcAxisBlend(kZ, path, 1, 3, 4.0), -1);
  EXPECT_EQ(macroArcAxisBlend(kZ, path, 2, 1, 4.0), -1);
  pathFree(plain);
}

// Point k of an arc from radius r0 at height z0 and angle 0 to radius r1 at
// height z1 and angle `total` (turning positively), k of n steps of `step`.
Vec3 arcPoint(double r0, double z0, double r1, double z1, double total, double step, int k) {
  double f = k * step / total, r = (1 - f) * r0 + f * r1, t = k * step;
  return {r * std::cos(t), r * std::sin(t), (1 - f) * z0 + f * z1};
}

TEST_F(ArcFixture, PointsAtTheirAngleRadiusAndHeight) {
  struct Case {
    const char* name;
    double r0, z0, r1, z1, total;  // end angle (degrees; negative: clockwise)
    double tol, stepDeg;
    int count;
  } cases[] = {
      {"constant radius, 95 degrees by 10", 50, 0, 50, 0, 95, 0, 10, 9},
      {"radius and height change, 93 by 10", 40, 0, 60, 10, 93, 0, 10, 9},
      {"clockwise", 50, 3, 30, -2, -95, 0, 10, 9},
      {"tolerance 0.01 at radius 50", 50, 0, 20, 0, 90, 0.01, 0, 39},
      {"tolerance above the radius: one full turn per step", 50, 0, 50, 0, 95, 100, 10, 0},
      {"ends within one step", 50, 0, 50, 0, 9, 0, 10, 0},
      {"tiny radius", 1e-4, 0, 1e-4, 0, 90.5, 0, 1, 90},
      {"huge radius", 1e7, 0, 1e7, 1e3, 30.5, 0, 1, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    linkMacroSetRapidTol(c.tol);
    double total = std::fabs(c.total) * kDeg, sign = c.total < 0 ? -1 : 1;
    Vec3 start{c.r0, 0, c.z0};
    Vec3 end{c.r1 * std::cos(c.total * kDeg), c.r1 * std::sin(c.total * kDeg), c.z1};
    ASSERT_EQ(macroClearArc(path, kZ, start, end, kZ, kZ, c.stepDeg * kDeg), 0);
    ASSERT_EQ(path->count, c.count);
    double step = c.tol > 1e-5 ? 2 * std::acos((std::max(c.r0, c.r1) - c.tol) / std::max(c.r0, c.r1)) : c.stepDeg * kDeg;
    if (c.tol == 0.01) {
      EXPECT_NEAR(step, 0.0400, 5e-5);
    }
    double chordSum = 0;
    for (int k = 1; k <= path->count; ++k) {
      Vec3 w = arcPoint(c.r0, c.z0, c.r1, c.z1, total, step, k);
      w.y *= sign;
      double scale = std::max(1.0, c.r0);
      expectNear(path->points[k - 1], w, 1e-9 * scale, "point " + std::to_string(k));
      if (k > 1) chordSum += vec3Distance(path->points[k - 1], path->points[k - 2]);
      EXPECT_NEAR(path->params[k - 1], chordSum, 1e-9 * scale) << "summed chords at " << k;
      EXPECT_EQ(pathPointKind(path, k - 1), 0);
      EXPECT_EQ(pathPointCode(path, k - 1), 1);
      EXPECT_EQ(path->bytes[k - 1], 1);
      expectNear(path->axes[k - 1], kZ, 1e-12, "vertical axes stay vertical");
    }
    if (c.count == 9 && c.r0 == c.r1) {
      // 5 degrees short of the end.
      double a = std::atan2(path->points[8].y, path->points[8].x) * sign;
      EXPECT_NEAR(a, 90 * kDeg, 1e-12);
    }
  }
}

TEST_F(ArcFixture, OppositeEndAxesTurnThroughTheRadialDirection) {
  // Nearly a half-turn in 10 degree steps: 17 points, the middle (8) at 90 degrees.
  Vec3 start{50, 0, 0}, end{50 * std::cos(179 * kDeg), 50 * std::sin(179 * kDeg), 0};
  ASSERT_EQ(macroClearArc(path, kZ, start, end, kZ, Vec3{0, 0, -1}, 10 * kDeg), 0);
  ASSERT_EQ(path->count, 17);
  expectNear(path->axes[8], {0, 1, 0}, 1e-12, "middle axis points outward");
  expectNear(path->axes[0], kZ, 1e-15, "start axis");
  expectNear(path->axes[16], {0, 0, -1}, 1e-15, "end axis");
  // On each half the axes stay in the radial plane and turn evenly.
  for (int k = 0; k < 17; ++k) {
    const Vec3& p = path->points[k];
    Vec3 radial{p.x / 50, p.y / 50, 0};
    Vec3 tangent{-radial.y, radial.x, 0};
    EXPECT_NEAR(vec3Dot(path->axes[k], tangent), 0.0, 1e-12) << k;
    EXPECT_NEAR(vec3Length(path->axes[k]), 1.0, 1e-12) << k;
    double tilt = k <= 8 ? 90.0 * k / 8 : 90.0 + 90.0 * (k - 8) / 8;  // from +Z towards outward, then down
    EXPECT_NEAR(std::acos(std::max(-1.0, std::min(1.0, path->axes[k].z))) / kDeg, tilt, 1e-9) << k;
  }
}

TEST_F(ArcFixture, AxesKeepTheirAngleToTheRadialFrame) {
  // 125 degrees by 10: arc points at 10 .. 120 degrees. The first arc
  // point's axis tilts 10 degrees outward, the last one's 40 degrees: in
  // between the tilt in the radial frame grows with the travelled length,
  // and the axes stay in the radial plane.
  Vec3 start{30, 0, 5}, end{30 * std::cos(125 * kDeg), 30 * std::sin(125 * kDeg), 5};
  auto outward = [](double angleDeg, double tiltDeg) {
    double s = std::sin(tiltDeg * kDeg);
    return Vec3{s * std::cos(angleDeg * kDeg), s * std::sin(angleDeg * kDeg), std::cos(tiltDeg * kDeg)};
  };
  ASSERT_EQ(macroClearArc(path, kZ, start, end, outward(10, 10), outward(120, 40), 10 * kDeg), 0);
  ASSERT_EQ(path->count, 12);
  double length = path->params[11];
  for (int k = 0; k < 12; ++k) {
    double tilt = 10 + 30 * path->params[k] / length;
    expectNear(path->axes[k], outward(10 * (k + 1), tilt), 1e-12, "axis " + std::to_string(k));
  }
}

TEST_F(ArcFixture, ASinglePointIsBothEndsOfItsBlend) {
  // 95 degrees in steps of 50: one arc point, at 50 degrees. It is the first
  // and the last point: it takes the end axis as given.
  Vec3 start{50, 0, 0}, end{50 * std::cos(95 * kDeg), 50 * std::sin(95 * kDeg), 0};
  ASSERT_EQ(macroClearArc(path, kZ, start, end, Vec3{1, 0, 0}, Vec3{0, 0.6, 0.8}, 50 * kDeg), 0);
  ASSERT_EQ(path->count, 1);
  expectNear(path->points[0], {50 * std::cos(50 * kDeg), 50 * std::sin(50 * kDeg), 0}, 1e-12, "the point");
  expectNear(path->axes[0], {0, 0.6, 0.8}, 1e-15, "the end axis");
  // The blend over one point of any path leaves its axis.
  path->count = 0;
  pathAppend(path, 0, Vec3{30, 40, 0}, 0, Vec3{0.6, 0, 0.8}, 1);
  EXPECT_EQ(macroArcAxisBlend(kZ, path, 0, 0, 0.0), 1);
  expectNear(path->axes[0], {0.6, 0, 0.8}, 1e-15, "one-point blend");
}

TEST_F(ArcFixture, RandomArcsAgreeWithTheFrameReference) {
  // Random arcs about the clearance axis and about tilted axis lines, against
  // an independent reference (own radial frames, great-circle interpolation of
  // the local axes): points, summed chord parameters and tool axes. Families
  // that stress the numbers: tolerance steps, tiny and huge radii, an end just
  // off the axis line, end axes nearly equal, nearly opposite on either side
  // of the threshold, and axes along the radial or the tangent direction.
  TestRng rng(3301);
  auto unitRandom = [&rng]() {
    for (;;) {
      arcref::V v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
      double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
      if (l > 0.1 && l <= 1) return arcref::V{v.x / l, v.y / l, v.z / l};
    }
  };
  int compared = 0, opposite = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    const int family = trial % 9;
    arcref::V axis = family == 2 ? unitRandom() : arcref::V{0, 0, 1};
    // Frame about the axis for placing the ends.
    arcref::V ex = std::fabs(axis.z) < 0.9 ? arcref::V{-axis.y, axis.x, 0} : arcref::V{1, 0, 0};
    double el = std::sqrt(ex.x * ex.x + ex.y * ex.y + ex.z * ex.z);
    ex = {ex.x / el, ex.y / el, ex.z / el};
    arcref::V ey{axis.y * ex.z - axis.z * ex.y, axis.z * ex.x - axis.x * ex.z, axis.x * ex.y - axis.y * ex.x};
    double scale = family == 4 ? 1e6 : (family == 3 ? 1e-3 : 50.0);
    double r0 = scale * rng.uniform(0.1, 1), r1 = family == 7 ? 2e-5 : scale * rng.uniform(0.1, 1);
    double z0 = scale * rng.uniform(-1, 1), z1 = scale * rng.uniform(-1, 1);
    double phi0 = rng.uniform(-kPi, kPi), dphi = rng.uniform(-179, 179) * kDeg;
    auto place = [&](double r, double z, double phi) {
      return Vec3{r * (std::cos(phi) * ex.x + std::sin(phi) * ey.x) + z * axis.x,
                  r * (std::cos(phi) * ex.y + std::sin(phi) * ey.y) + z * axis.y,
                  r * (std::cos(phi) * ex.z + std::sin(phi) * ey.z) + z * axis.z};
    };
    Vec3 start = place(r0, z0, phi0), end = place(r1, z1, phi0 + dphi);
    arcref::V a = unitRandom(), b = unitRandom();
    if (family == 5) {
      b = {a.x + 1e-8, a.y - 1e-8, a.z};
    } else if (family == 6) {
      // Dot products just below and just above -0.99999.
      double c = -0.99999 + (trial % 2 ? 2e-7 : -2e-7), w = std::acos(c);
      arcref::V n = unitRandom(), t{a.y * n.z - a.z * n.y, a.z * n.x - a.x * n.z, a.x * n.y - a.y * n.x};
      double tl = std::sqrt(t.x * t.x + t.y * t.y + t.z * t.z);
      b = {std::cos(w) * a.x + std::sin(w) * t.x / tl, std::cos(w) * a.y + std::sin(w) * t.y / tl,
           std::cos(w) * a.z + std::sin(w) * t.z / tl};
    } else if (family == 8) {
      // Radial at the start, tangential at the end.
      a = {std::cos(phi0) * ex.x + std::sin(phi0) * ey.x, std::cos(phi0) * ex.y + std::sin(phi0) * ey.y,
           std::cos(phi0) * ex.z + std::sin(phi0) * ey.z};
      double p1 = phi0 + dphi;
      b = {-std::sin(p1) * ex.x + std::cos(p1) * ey.x, -std::sin(p1) * ex.y + std::cos(p1) * ey.y,
           -std::sin(p1) * ex.z + std::cos(p1) * ey.z};
    }
    double tol = family == 1 ? rng.uniform(1e-4, 1.0) : 0.0;
    double stepDeg = family == 3 ? rng.uniform(0.5, 5) : rng.uniform(2, 30);
    double rmax = std::max(r0, r1);
    double step = tol > 1e-5 ? (tol >= rmax ? kTwoPi : 2 * std::acos((rmax - tol) / rmax)) : stepDeg * kDeg;
    // The point count is trunc(angle / step): leave out the ties.
    double ratio = std::fabs(dphi) / step;
    if (std::fabs(ratio - std::round(ratio)) < 1e-6 || ratio > 40000) continue;
    linkMacroSetRapidTol(tol);
    Vec3 va{a.x, a.y, a.z}, vb{b.x, b.y, b.z};
    ASSERT_EQ(macroClearArc(path, Vec3{axis.x, axis.y, axis.z}, start, end, va, vb, stepDeg * kDeg), 0);
    arcref::Arc want = arcref::clearArc(axis, {start.x, start.y, start.z}, {end.x, end.y, end.z}, a, b, step, true);
    std::string what = "trial " + std::to_string(trial) + " family " + std::to_string(family);
    ASSERT_EQ(path->count, static_cast<int>(want.points.size())) << what;
    what += " count " + std::to_string(path->count);
    ++compared;
    if (a.x * b.x + a.y * b.y + a.z * b.z < -0.99999 && path->count > 2) ++opposite;
    const double ptol = 1e-9 * std::max(1.0, scale);
    for (int k = 0; k < path->count; ++k) {
      std::string at = what + " point " + std::to_string(k);
      expectNear(path->points[k], {want.points[k].x, want.points[k].y, want.points[k].z}, ptol, at);
      EXPECT_NEAR(path->params[k], want.lengths[k], ptol) << at;
      // End axes closer than 1e-5 are not turned between (the blend keeps the
      // first): they differ by 1.4e-8 there.
      expectNear(path->axes[k], {want.axes[k].x, want.axes[k].y, want.axes[k].z}, family == 5 ? 3e-8 : 1e-9,
                 at + " axis");
    }
  }
  EXPECT_GT(compared, 1200);
  EXPECT_GT(opposite, 40);
}

TEST_F(ArcFixture, GuardedInputs) {
  Vec3 start{50, 0, 0}, end{0, 50, 0};
  // No tolerance and no usable step.
  for (double step : {0.0, 5e-6, -1.0, std::nan("")}) EXPECT_EQ(macroClearArc(path, kZ, start, end, kZ, kZ, step), -1);
  // A path without axes.
  ToolPath* bare = pathCreate(4, 0);
  EXPECT_EQ(macroClearArc(bare, kZ, start, end, kZ, kZ, 0.1), -1);
  pathFree(bare);
  // An end on the axis takes the fallback direction (-1, 0, 0): a half-turn
  // closing in to the axis, no division by its zero radius.
  ASSERT_EQ(macroClearArc(path, kZ, start, Vec3{0, 0, 10}, kZ, kZ, 7 * kDeg), 0);
  ASSERT_EQ(path->count, 25);
  for (int k = 1; k <= 25; ++k)
    expectNear(path->points[k - 1], arcPoint(50, 0, 0, 10, kPi, 7 * kDeg, k), 1e-9, "to the axis " + std::to_string(k));
  // Both ends on the axis: nothing to go round.
  EXPECT_EQ(macroClearArc(path, kZ, Vec3{0, 0, 1}, Vec3{0, 0, 2}, kZ, kZ, 0.1), 0);
  EXPECT_EQ(path->count, 0);
  // A step so small that the arc would need more than 40000 points: the step
  // widens to 40000 points.
  EXPECT_EQ(macroClearArc(path, kZ, start, Vec3{-50, 1e-9, 0}, kZ, kZ, 1e-5), 0);
  EXPECT_EQ(path->count, 40000);
  expectNear(path->points[39999], {-50, 0, 0}, 1e-6, "the last point on the end");
  // Ends that are not finite points: no arc (the point count would come from
  // a NaN angle), the path left empty.
  const double nan = std::nan(""), inf = INFINITY;
  for (const Vec3& bad : {Vec3{nan, 0, 0}, Vec3{0, nan, 5}, Vec3{inf, 0, 0}, Vec3{50, 0, nan}}) {
    EXPECT_EQ(macroClearArc(path, kZ, bad, end, kZ, kZ, 10 * kDeg), -1);
    EXPECT_EQ(path->count, 0);
    EXPECT_EQ(macroClearArc(path, kZ, start, bad, kZ, kZ, 10 * kDeg), -1);
    EXPECT_EQ(path->count, 0);
  }
  linkMacroSetRapidTol(0.01);
  EXPECT_EQ(macroClearArc(path, kZ, Vec3{nan, 0, 0}, end, kZ, kZ, 0.0), -1);
  linkMacroSetRapidTol(0.0);
  // A failed insertion.
  ToolPath* small = pathCreate(2, 1);
  memTestFailAfter(0);
  EXPECT_EQ(macroClearArc(small, kZ, start, end, kZ, kZ, 10 * kDeg), -1);
  memTestFailAfter(-1);
  pathFree(small);
}

}  // namespace
