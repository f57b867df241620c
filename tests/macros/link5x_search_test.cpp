#include "macros/link5x_search.h"

#include "collision/tool_len_opt.h"
#include "macros/link5x_fixture.h"
#include "macros/link_output.h"
#include "surface/tool_lift.h"
#include "support/rng.h"
#include "support/time_bound.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::BoxFixture;
using link5xtest::centreBox;
using link5xtest::kR;
using link5xtest::kS;
using link5xtest::unitAxis;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const Vec3 kUp{0, 0, 1};

double deg(double d) { return d * 3.141592653589793 / 180.0; }

void expectNear3(const Vec3& a, const Vec3& b, double tol) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// ---- a position test of our own: samples recorded, an analytic obstacle -------------------

struct Recorder {
  std::mutex lock;
  std::vector<Vec3> points, axes;
  // Collides where lo < x < hi (no obstacle when lo >= hi) or above zAbove.
  double lo = 0, hi = 0, zAbove = 1e300;
};
Recorder& rec() {
  static Recorder r;
  return r;
}
int32_t recordingTest(const Vec3& p, const Vec3& a, Vec3*) {
  Recorder& r = rec();
  std::lock_guard<std::mutex> g(r.lock);
  r.points.push_back(p);
  r.axes.push_back(a);
  return (p.x > r.lo && p.x < r.hi) || p.z > r.zAbove ? -7 : 1;
}
void recordWith(double lo, double hi) {
  rec().points.clear();
  rec().axes.clear();
  rec().lo = lo;
  rec().hi = hi;
  rec().zAbove = 1e300;
  link5xSetPositionTest(recordingTest);
}

class Link5xSweep : public link5xtest::BoxFixture {};

TEST(Link5xTurn, AxesByHand) {
  struct Case {
    Vec3 v, w;
    double angle;
    int result;
    Vec3 out;
  } cases[] = {
      {{0, 0, 1}, {1, 0, 0}, deg(30), 0, {0.5, 0, std::sqrt(3.0) / 2}},
      {{0, 0, 1}, {0, 1, 1}, deg(90), 0, {0, 1, 0}},  // w need not be a unit vector
      {{1, 0, 0}, {0, 1, 0}, deg(-45), 0, {std::sqrt(0.5), -std::sqrt(0.5), 0}},
      {{0, 0, 1}, {0, 0, 1}, deg(10), -1, {0, 0, 1}},   // parallel
      {{0, 0, 1}, {0, 0, -1}, deg(10), -1, {0, 0, 1}},  // opposite
      {{0, 0, 1}, {1e-7, 0, 1}, deg(10), -1, {0, 0, 1}},  // nearly parallel
  };
  for (const Case& c : cases) {
    Vec3 out{9, 9, 9};
    EXPECT_EQ(link5xTurnAxis(&out, c.v, c.w, c.angle), c.result);
    expectNear3(out, c.out, 1e-12);
    EXPECT_NEAR(vec3Length(out), 1.0, 1e-12);
  }
}

// Counts of assembly tests: the sample rule, the pre-check above 500 samples.
TEST_F(Link5xSweep, SampleCounts) {
  partOnly({centreBox()});
  struct Case {
    Vec3 p0, a0, a1, p1;
    double step;
    long tests;
  } cases[] = {
      {{0, 0, 50}, kUp, kUp, {0, 0, 50}, 1.0, 3},                      // n = 1 becomes 2
      {{0, 0, 50}, kUp, unitAxis(10, 0), {0.1, 0, 50}, 1.0, 4},        // m = 3
      {{0, 0, 50}, kUp, unitAxis(90, 0), {0, 0, 50}, 100.0, 20},       // m = 1 + trunc(1.5708 / 0.08726) = 19
      {{0, 0, 50}, kUp, kUp, {10, 0, 50}, 1.0, 12},                    // n = 11
      {{0, 0, 50}, kUp, kUp, {9.999, 0, 50}, 1.0, 11},                 // n = 10
      {{-250, 0, 50}, kUp, kUp, {250, 0, 50}, 1.0, 21 + 502},          // n = 501: pre-check first
      {{-250, 0, 50}, kUp, kUp, {249.5, 0, 50}, 1.0, 501},             // n = 500: no pre-check
  };
  for (const Case& c : cases) {
    resetCount();
    EXPECT_EQ(link5xSweepTest(c.p0, c.a0, c.a1, c.step, c.p1), 1);
    EXPECT_EQ(tests(), c.tests) << c.p1.x << " step " << c.step;
  }
}

// The samples: evenly spaced, the axis turned by the same share of the angle.
TEST_F(Link5xSweep, SamplesTurnTheAxisEvenly) {
  recordWith(0, 0);
  const Vec3 a1 = unitAxis(10, 90);
  ASSERT_EQ(link5xSweepTest({0, 0, 0}, kUp, a1, 1.0, {0.1, 0, 0}), 1);
  ASSERT_EQ(rec().points.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    expectNear3(rec().points[i], {0.1 * i / 3.0, 0, 0}, 1e-12);
    expectNear3(rec().axes[i], unitAxis(10.0 * i / 3.0, 90), 1e-12);
  }
}

// A collision ends the sweep at the first colliding sample in order; the
// pre-check finds a wide obstacle in the coarse samples, a narrow one only
// the fine loop finds. Same answer on 1, 2, 8 and 16 threads.
TEST_F(Link5xSweep, FirstCollisionWhateverTheTeam) {
  partOnly({centreBox()});  // sixteen slots
  const Vec3 p0{0, 0, 0}, p1{600, 0, 0};  // step 1: n = 601
  struct Case {
    double lo, hi;
    double x;  // first colliding sample
  } cases[] = {
      {520, 2000, 540},                      // pre-check sample 18 of 20
      {312.2, 312.9, 313 * 600.0 / 601.0},   // between coarse samples: sample 313 of the fine loop
      {-1, 0.5, 0},                          // the first sample
      {599.5, 601, 600},                     // the last one
  };
  for (const Case& c : cases) {
    for (int threads : {1, 2, 8, 16}) {
      omp_set_num_threads(threads);
      recordWith(c.lo, c.hi);
      ASSERT_EQ(link5xSweepTest(p0, kUp, kUp, 1.0, p1), -2);
      EXPECT_NEAR(linkOutputHooks().lastCollisionPosition.x, c.x, 1e-9) << threads;
      // The seam gives no triangle: the test point is the hit point.
      EXPECT_NEAR(linkOutputHooks().lastCollisionObstacle.x, c.x, 1e-9) << threads;
    }
  }
  // Without a pre-check (n = 401), the fine loop on the team.
  for (int threads : {1, 2, 8, 16}) {
    omp_set_num_threads(threads);
    recordWith(250.1, 1000);
    ASSERT_EQ(link5xSweepTest(p0, kUp, kUp, 1.0, {400, 0, 0}), -2);
    EXPECT_NEAR(linkOutputHooks().lastCollisionPosition.x, 251 * 400.0 / 401.0, 1e-9) << threads;
  }
  omp_set_num_threads(16);
  recordWith(0, 0);
  for (int threads : {1, 2, 8, 16}) {
    omp_set_num_threads(threads);
    EXPECT_EQ(link5xSweepTest(p0, kUp, kUp, 1.0, p1), 1);
  }
}

// Steps, tolerances and positions that cannot end a loop: -2 without a test.
TEST_F(Link5xSweep, UnusableInputsTestNothing) {
  recordWith(0, 0);
  const Vec3 p{0, 0, 0}, q{1, 0, 0};
  const Vec3 nanPoint{kNaN, 0, 0}, infPoint{0, kInf, 0};
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, 0.0, q), -2);
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, 1e-5, q), -2);
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, -1.0, q), -2);
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, kNaN, q), -2);
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, kInf, q), -2);
  EXPECT_EQ(link5xSweepTest(nanPoint, kUp, kUp, 1.0, q), -2);
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, 1.0, infPoint), -2);
  EXPECT_EQ(link5xSweepTest(p, Vec3{kNaN, 0, 1}, kUp, 1.0, q), -2);
  EXPECT_EQ(link5xSweepTest(p, kUp, kUp, 1.0000001e-5, Vec3{1e12, 0, 0}), -2);  // 1e17 samples
  PathSettings s = settings;
  double h = 7, d = 7, l0 = 7, l1 = 7;
  Vec3 via{}, viaAxis{};
  for (double t : {0.0, 1e-5, -3.0, kNaN, kInf}) {
    EXPECT_EQ(link5xLiftBisect(&s, kUp, p, t, &h), -2);
    EXPECT_EQ(link5xZLift(&s, 100, t, &d, p, kUp), -2);
    EXPECT_EQ(link5xPlaneBisect(kUp, t, &h, q, p, kUp, &s), -2);
    EXPECT_EQ(link5xCommonLift(&s, p, q, t, &l0, &l1, kUp, kUp), -2);
    EXPECT_EQ(link5xViaPoint(&s, t, 1, 1, &via, &viaAxis, 10, q, p, kUp, unitAxis(30, 0)), -2);
  }
  EXPECT_TRUE(rec().points.empty());
}

int stopNow() { return 1; }

// A stop ends the sweeps and the lift at once.
TEST_F(Link5xSweep, StopEndsTheSearches) {
  recordWith(0, 0);
  signalSetPoll(stopNow);
  double d = 1, h = 0;
  EXPECT_EQ(link5xSweepTest({0, 0, 0}, kUp, kUp, 1.0, {5, 0, 0}), -2);
  EXPECT_EQ(link5xSweepTest({0, 0, 0}, kUp, kUp, 1.0, {5000, 0, 0}), -2);
  EXPECT_EQ(link5xZLift(&settings, 100, 1.0, &d, {0, 0, 0}, kUp), -2);
  EXPECT_EQ(link5xPlaneBisect(kUp, 0.1, &h, {10, 0, 0}, {0, 0, 0}, kUp, &settings), -2);
  signalSetPoll(nullptr);
  EXPECT_TRUE(rec().points.empty());
  EXPECT_EQ(link5xSweepTest({0, 0, 0}, kUp, kUp, 1.0, {5, 0, 0}), 1);
}

// ---- searches on the box: heights and lifts in closed form ------------------------------------

class Link5xBox : public link5xtest::BoxFixture {};

// The ball's reference point is its centre; with every contact counted it is
// free of the top z = 0 of the box from z = R on (less the model's tolerance
// 0.008), whatever the tilt, and of a wall from a plan distance R on.
constexpr double kTopClear = kR;
constexpr double kModelTol = 0.008;

TEST_F(Link5xBox, LiftBisectAboveTheTop) {
  partOnly({centreBox()});
  const double tol = 0.01;
  for (double tilt : {0.0, 30.0, 60.0}) {
    const Vec3 a = unitAxis(tilt, 45);
    double h = -1;
    ASSERT_EQ(link5xLiftBisect(&settings, a, {0, 0, 0}, tol, &h), 1) << tilt;
    // The tested centre (h - S) cos t above the top.
    const double c = std::cos(deg(tilt)), expected = kS + kTopClear / c;
    EXPECT_GE(h, expected - kModelTol / c - 1e-9) << tilt;
    EXPECT_LE(h, expected + tol) << tilt;
  }
  // Free at h = 0: two tests (S down the axis and the point as written), h = 0.
  resetCount();
  double h = 9;
  ASSERT_EQ(link5xLiftBisect(&settings, kUp, {0, 0, 20}, tol, &h), 1);
  EXPECT_EQ(h, 0.0);
  EXPECT_EQ(tests(), 2);
  // Never free within 5000: two tests.
  recordWith(-kInf, kInf);
  EXPECT_EQ(link5xLiftBisect(&settings, kUp, {0, 0, 0}, tol, &h), -2);
  EXPECT_EQ(rec().points.size(), 2u);
}

TEST_F(Link5xBox, ZLiftInWholeSteps) {
  partOnly({centreBox()});
  struct Case {
    Vec3 point, axis;
    double step, lift;
  } cases[] = {
      // Vertical on the top: the tested centre d - S must clear R: d > 10.
      {{0, 0, 0}, kUp, 3.0, 12.0},
      {{0, 0, -3}, kUp, 3.0, 15.0},
      // Tilted 60 degrees: (d - S) cos 60 > R: d > 15.
      {{0, 0, 0}, unitAxis(60, 0), 4.0, 16.0},
      // Beside the box: free at once.
      {{40, 0, -5}, kUp, 2.0, 0.0},
  };
  for (const Case& c : cases) {
    double d = -1;
    ASSERT_EQ(link5xZLift(&settings, 100, c.step, &d, c.point, c.axis), 1);
    EXPECT_DOUBLE_EQ(d, c.lift) << c.point.z << " step " << c.step;
  }
  // Above the plane: d = 0 without a test.
  resetCount();
  double d = 7;
  EXPECT_EQ(link5xZLift(&settings, 100, 1.0, &d, {0, 0, 100.5}, kUp), 1);
  EXPECT_EQ(d, 0.0);
  EXPECT_EQ(tests(), 0);
}

// A clearance plane far above the part: the rises stop where nothing can be
// met any more (the box top plus the assembly's reach), so the samples do not
// grow with the plane (counted through the seam) and the answers are those of
// a plane just above the part; an overhang high above is still met.
TEST_F(Link5xBox, RisesToAFarPlaneStopAboveThePart) {
  partOnly({centreBox()});
  struct Case {
    Vec3 point, axis;
    double step;
  } cases[] = {
      {{0, 0, 0}, kUp, 3.0}, {{0, 0, -3}, kUp, 1.0}, {{0, 0, 0}, unitAxis(60, 0), 4.0}, {{40, 0, -5}, kUp, 2.0},
  };
  for (const Case& c : cases) {
    double near = -1, far = -1;
    resetCount();
    ASSERT_EQ(link5xZLift(&settings, 100, c.step, &near, c.point, c.axis), 1);
    const long nearTests = tests();
    resetCount();
    ASSERT_EQ(link5xZLift(&settings, 1e6, c.step, &far, c.point, c.axis), 1);
    EXPECT_EQ(far, near) << c.point.x << " " << c.step;
    EXPECT_EQ(tests(), nearTests) << c.point.x << " " << c.step;
    EXPECT_LT(tests(), 2000);
  }
  resetCount();
  const Vec3 leaning = unitAxis(45, 0);
  EXPECT_EQ(link5xRetractFreeVertical(5, &part, {0, 0, 6}, leaning, 100), 1);
  const long nearTests = tests();
  resetCount();
  EXPECT_EQ(link5xRetractFreeVertical(5, &part, {0, 0, 6}, leaning, 1e6), 1);
  EXPECT_EQ(tests(), nearTests);

  // An overhang 400 above the top: the tested centre d - S must clear its
  // top 410 by R, d in steps of 9: d = 423.
  TearDown();
  SetUp();
  partOnly({centreBox(), Box{{-50, -50, 400}, {50, 50, 410}}});
  double d = -1;
  resetCount();
  ASSERT_EQ(link5xZLift(&settings, 1e6, 9.0, &d, {0, 0, 0}, kUp), 1);
  EXPECT_EQ(d, 423.0);
  EXPECT_LT(tests(), 20000);
}

TEST_F(Link5xBox, PlaneBisectLowestTraverse) {
  partOnly({centreBox()});
  const double tol = 0.05;
  struct Case {
    Vec3 p0, p1, a0, a1;
    double start, expected;
  } cases[] = {
      // Across the box, vertical: the tested centre h - S must clear R.
      {{-30, 0, 0}, {30, 0, 0}, kUp, kUp, -40, kS + kTopClear},
      {{-30, 5, 0}, {30, -5, 0}, unitAxis(40, 0), unitAxis(40, 0), -40, kS * std::cos(deg(40)) + kTopClear},
      // Already high enough: unchanged.
      {{-30, 0, 0}, {30, 0, 0}, kUp, kUp, 12, 12},
      // Beside the box (plan distance 6 > R): the start height holds.
      {{-30, 26, 0}, {30, 26, 0}, kUp, kUp, -5, -5},
  };
  for (const Case& c : cases) {
    double h = c.start;
    ASSERT_EQ(link5xPlaneBisect(c.a0, tol, &h, c.p1, c.p0, c.a1, &settings), 1);
    EXPECT_GE(h, c.expected - kModelTol - 1e-9);
    EXPECT_LE(h, c.expected + tol);
  }
}

TEST_F(Link5xBox, CommonLiftRaisesTheLowerEndFirst) {
  partOnly({centreBox()});
  const double tol = 0.05;
  double l0 = -1, l1 = -1;
  // Equal axes: the end 3 lower is raised by 3, then both by the lift e that
  // takes the tested centres (e - S above the top) clear: e = S + R.
  ASSERT_EQ(link5xCommonLift(&settings, {-15, 0, 0}, {15, 0, -3}, tol, &l0, &l1, kUp, kUp), 1);
  EXPECT_NEAR(l0, kS + kTopClear, tol + kModelTol);
  EXPECT_NEAR(l1, 3 + kS + kTopClear, tol + kModelTol);
  // Far above: no lift.
  ASSERT_EQ(link5xCommonLift(&settings, {-15, 0, 40}, {15, 0, 50}, tol, &l0, &l1, kUp, kUp), 1);
  EXPECT_EQ(l0, 10.0);  // the pre-lift of the lower end alone
  EXPECT_EQ(l1, 0.0);
  // Different axes: no pre-lift, the common e alone.
  ASSERT_EQ(link5xCommonLift(&settings, {-15, 0, 40}, {15, 0, 50}, tol, &l0, &l1, kUp, unitAxis(20, 0)), 1);
  EXPECT_EQ(l0, 0.0);
  EXPECT_EQ(l1, 0.0);
}

TEST_F(Link5xBox, ViaAndRouteEdgeCases) {
  partOnly({centreBox()});
  Vec3 via{9, 9, 9}, viaAxis{9, 9, 9};
  resetCount();
  // Opposite axes: no bisector.
  EXPECT_EQ(link5xViaPoint(&settings, 0.1, 10, 10, &via, &viaAxis, 100, {10, 0, 30}, {-10, 0, 30}, kUp,
                           Vec3{0, 0, -1}),
            -2);
  EXPECT_EQ(tests(), 0);
  // Free at height 0 high above: the via point is the middle of the tested
  // ends, on the bisector.
  ASSERT_EQ(link5xViaPoint(&settings, 0.1, 0, 0, &via, &viaAxis, 100, {10, 0, 60}, {-10, 0, 60},
                           unitAxis(30, 180), unitAxis(30, 0)),
            1);
  expectNear3(viaAxis, kUp, 1e-12);
  // M = ends moved S back along their axes: z = 60 - S cos 30.
  expectNear3(via, {0, 0, 60 - kS * std::cos(deg(30))}, 1e-9);
  // Equal axes: the common lift, no via point.
  double l0 = 0, l1 = 0;
  EXPECT_EQ(link5xShortenByVia(&settings, {-15, 0, 0}, {15, 0, 0}, 0.1, &l0, &l1, &via, &viaAxis, kUp, kUp), 0);
  EXPECT_NEAR(l0, kS + kTopClear, 0.1 + kModelTol);
  // Route lengths by hand.
  EXPECT_DOUBLE_EQ(link5xRouteLength({0, 0, 0}, 3, 4, kUp, kUp, {10, 0, 0}, nullptr), 3 + 4 + std::sqrt(101.0));
  const Vec3 v{5, 0, 10};
  EXPECT_DOUBLE_EQ(link5xRouteLength({0, 0, 0}, 3, 4, kUp, kUp, {10, 0, 0}, &v), 3 + 4 + std::sqrt(74.0) + std::sqrt(61.0));
}

// Ends leaning toward each other across a tower: the common lift must carry
// both ends far along their axes; a via point over the tower with lower ends
// is shorter, and every piece of the route through it is free.
TEST_F(Link5xBox, ShortenByViaShortensTheRoute) {
  partOnly({Box{{-5, -20, -10}, {5, 20, 30}}});
  const Vec3 a0 = unitAxis(20, 0), a1 = unitAxis(20, 180);
  const Vec3 p0{-40, 0, 0}, p1{40, 0, 0};
  const double tol = 0.5;
  double l0 = 0, l1 = 0, c0 = 0, c1 = 0;
  Vec3 via{}, viaAxis{};
  ASSERT_EQ(link5xCommonLift(&settings, p0, p1, tol, &c0, &c1, a0, a1), 1);
  const double common = link5xRouteLength(p0, c0, c1, a0, a1, p1, nullptr);
  ASSERT_EQ(link5xShortenByVia(&settings, p0, p1, tol, &l0, &l1, &via, &viaAxis, a1, a0), 1);
  EXPECT_LT(link5xRouteLength(p0, l0, l1, a0, a1, p1, &via), common);
  // The lifts of the common lift scaled by 0.4, 0.6 or 0.8.
  const double f = l0 / c0;
  EXPECT_TRUE(std::fabs(f - 0.4) < 1e-12 || std::fabs(f - 0.6) < 1e-12 || std::fabs(f - 0.8) < 1e-12) << f;
  EXPECT_DOUBLE_EQ(l1, f * c1);
  expectNear3(viaAxis, kUp, 1e-12);
  EXPECT_NEAR(via.x, 0.0, 1e-9);
  EXPECT_GT(via.z, 30 + kTopClear + kS);  // over the tower with the margin
  const Vec3 P0 = vec3Add(p0, vec3Scale(l0 - kS, a0)), P1 = vec3Add(p1, vec3Scale(l1 - kS, a1));
  const Vec3 V = vec3Sub(via, vec3Scale(kS, viaAxis));
  EXPECT_EQ(link5xSweepTest(P0, a0, viaAxis, tol, V), 1);
  EXPECT_EQ(link5xSweepTest(V, viaAxis, a1, tol, P1), 1);
}

// ---- pull-out tests -----------------------------------------------------------------------------

TEST_F(Link5xBox, RetractFreeAlongTheAxis) {
  // The centre box and an overhang up and to the +x side: beyond the reach
  // of the resting tool (its sphere 50 along an axis leaning 45 degrees
  // toward +x from (0, 0, 6) reaches 55; the overhang's corner lies on the
  // axis at 65) but in the way of its pull-out.
  const Box overhang{{46, -10, 52}, {56, 10, 62}};
  settings.maxTilt = 1.0;  // the part test's grid reaches the tilted tool
  partOnly({centreBox(), overhang});
  const double L = settings.holderDims.stickOut;  // 50
  struct Case {
    Vec3 point, axis;
    int result;
  } cases[] = {
      {{0, 0, 5.5}, kUp, 1},
      {{0, 0, 4.5}, kUp, -2},               // the ball in the top
      {{0, 0, -1}, kUp, -2},
      {{-10, 0, 6}, unitAxis(45, 180), 1},  // leaning away from the overhang
      {{0, 0, 6}, unitAxis(45, 0), -2},     // pulled into the overhang
      {{51, 0, 10}, kUp, -2},               // the resting tool reaches into it
      {{30, 0, -5}, unitAxis(20, 180), 1},  // beside the box, leaning over it
  };
  for (const Case& c : cases) EXPECT_EQ(link5xRetractFree(&part, L, c.point, c.axis), c.result) << c.point.x;
  // Straight up with the axis kept: free beside the overhang.
  EXPECT_EQ(link5xRetractFreeVertical(L, &part, {0, 0, 6}, unitAxis(45, 0), 100), 1);
  EXPECT_EQ(link5xRetractFreeVertical(L, &part, {51, 0, 10}, kUp, 100), -2);
  // The rise keeps the axis and goes straight up in steps of R: over L
  // alone, or on to the clearance height.
  recordWith(0, 0);
  rec().zAbove = 40;
  const Vec3 leaning = unitAxis(45, 0);
  EXPECT_EQ(link5xRetractFreeVertical(5, &part, {0, 0, 6}, leaning, -1e9), 1);
  ASSERT_EQ(rec().points.size(), 3u);  // n = trunc(5 / R) + 1 = 2
  EXPECT_EQ(link5xRetractFreeVertical(5, &part, {0, 0, 6}, leaning, 30), 1);
  recordWith(0, 0);
  EXPECT_EQ(link5xRetractFreeVertical(5, &part, {0, 0, 6}, leaning, 38), 1);
  ASSERT_EQ(rec().points.size(), 8u);  // n = trunc(32 / 5) + 1 = 7
  for (size_t i = 0; i < 8; ++i) {
    expectNear3(rec().points[i], {0, 0, 6 + 32.0 * i / 7}, 1e-12);
    expectNear3(rec().axes[i], leaning, 1e-12);
  }
  rec().zAbove = 40;
  EXPECT_EQ(link5xRetractFreeVertical(5, &part, {0, 0, 6}, leaning, 100), -2);
  // The model's tool is as it was.
  EXPECT_EQ(part.tool, &tool);
  EXPECT_EQ(tool.type, kToolBall);
  EXPECT_EQ(tool.radius, kR);
  EXPECT_EQ(tool.cornerRadius, kR);
  EXPECT_EQ(tool.shaftDiameter, 10.0);
}

// ---- the traverse disc and the tilted reach ---------------------------------------------------------

TEST_F(Link5xBox, DiscTraverseAndTiltedReach) {
  partOnly({centreBox()});  // no assembly extents: the tool's stick-out and radius stand for them
  const double step = 0.5;
  // Both points above the box: free without a drop.
  EXPECT_EQ(link5xDiscTraverseFree(&part, {30, 0, 1}, 3, step, {-30, 0, 1}), 1);
  // Below the top, passing the box at plan distance w: a disc of radius r
  // touches it when r reaches w.
  struct Case {
    double w, reach;
    int result;
  } cases[] = {{4.0, 4.5, -2}, {4.0, 3.5, 1}, {10, 9.9, 1}, {10, 10.2, -2}, {0.001, 0.01, -2}};
  for (const Case& c : cases)
    EXPECT_EQ(link5xDiscTraverseFree(&part, {30, 20 + c.w, -5}, c.reach, step, {-30, 20 + c.w, -5}), c.result)
        << c.w << " " << c.reach;
  EXPECT_EQ(link5xDiscTraverseFree(&part, {30, 0, -5}, 0.0, step, {-30, 0, -5}), -2);

  // The reach of the tilted stand-in: diag sin(atan(R / L) + tilt).
  const double L = settings.holderDims.stickOut, diag = std::sqrt(L * L + kR * kR);
  for (double tilt : {0.0, 30.0}) {
    const double reach = diag * std::sin(std::atan(kR / L) + deg(tilt));
    for (double w : {reach - 0.3, reach + 0.3}) {
      double h = -20;  // tested at h - R - S = -30: below the top
      const Vec3 T0 = unitAxis(tilt, 90), T1 = unitAxis(tilt, 90);
      ASSERT_EQ(link5xTiltReachLift(&settings, T0, step, &h, T1, {30, 20 + w, 0}, {-30, 20 + w, 0}, &part), 1);
      if (w > reach) {
        EXPECT_EQ(h, -20.0) << tilt;
      } else {
        // Raised until the disc clears the top: h - R - S > 0.
        EXPECT_GT(h, kR + kS) << tilt;
        EXPECT_LE(h, kR + kS + step) << tilt;
      }
    }
  }
}

TEST(Link5xModel, BoxMergeTakesEveryFurtherModel) {
  SurfaceModel m{};
  m.boxMin = {0, 0, 0};
  m.boxMax = {1, 1, 1};
  SurfaceSubModel a{}, b{};
  a.boxMin = {-5, 0.5, 0.5};
  a.boxMax = {0.5, 3, 0.5};
  b.boxMin = {0.5, -2, -7};
  b.boxMax = {0.5, 0.5, 9};
  a.next = &b;
  m.subModels = &a;
  link5xModelBoxMerge(&m);
  expectNear3(m.boxMin, {-5, -2, -7}, 0);
  expectNear3(m.boxMax, {1, 3, 9}, 0);
  m.subModels = nullptr;
  link5xModelBoxMerge(&m);  // nothing to merge
  expectNear3(m.boxMax, {1, 3, 9}, 0);
}

}  // namespace

// ---- against the outline reference: holder and head beside a tower --------------------------------

namespace {

using asmref::OutlineSeg;

bool refHits(const Vec3& p, const Box& tower) { return link5xtest::outlineHits(p, tower); }

// The lowest tip height above `z0` at which the vertical assembly at (x, y)
// clears the tower (rising only helps while the tip stays above the tower's
// foot), bisected on the outline to 1e-9.
double refClearHeight(double x, double y, double z0, const Box& tower) {
  double lo = z0, hi = z0 + 5000;
  if (!refHits({x, y, lo}, tower)) return lo;
  while (hi - lo > 1e-9) {
    const double mid = 0.5 * (lo + hi);
    (refHits({x, y, mid}, tower) ? lo : hi) = mid;
  }
  return hi;
}

class Link5xTower : public link5xtest::BoxFixture {};

TEST_F(Link5xTower, LiftAndTraverseHeightsMatchTheOutline) {
  TestRng rng(3801);
  for (int round = 0; round < testSize(5, 1); ++round) {
    const double top = rng.uniform(20, 180), half = rng.uniform(3, 30);
    const Box tower{{-half, -half, -10}, {half, half, top}};
    toolAsmFree();
    if (loaded) surfModelFreeGeometry(&part);
    holderSetup({tower});
    // A point beside the tower, within the head's reach of it.
    const double dist = rng.uniform(half + 21, half + 58);
    const double az = rng.uniform(0, 6.283185307179586);
    const Vec3 p{dist * std::cos(az), dist * std::sin(az), rng.uniform(-5, top - 1)};
    const double tol = 0.01;
    double h = -1;
    ASSERT_EQ(link5xLiftBisect(&settings, kUp, p, tol, &h), 1) << round;
    // The tested tip is S below the lift.
    const double ref = std::max(0.0, refClearHeight(p.x, p.y, p.z - kS, tower) - (p.z - kS));
    EXPECT_GE(h, ref - 0.01) << round;
    EXPECT_LE(h, ref + tol + 0.01) << round;

    // A traverse passing the tower on the same side: the highest clearance
    // along it, sampled densely, is the lowest free traverse height.
    const Vec3 q{p.x - 20 * std::sin(az), p.y + 20 * std::cos(az), p.z};
    double need = -1e300;
    for (int i = 0; i <= 100; ++i) {
      const double t = i / 100.0;
      const double x = (1 - t) * p.x + t * q.x, y = (1 - t) * p.y + t * q.y;
      need = std::max(need, refClearHeight(x, y, -20, tower) + kS);
    }
    double traverse = -20 + kS;
    const double step = 0.25;
    ASSERT_EQ(link5xPlaneBisect(kUp, step, &traverse, q, p, kUp, &settings), 1) << round;
    // The sweep samples at most `step` apart: it may pass a little lower.
    EXPECT_GE(traverse, need - 0.1) << round;
    EXPECT_LE(traverse, need + step + 0.01) << round;
  }
}

}  // namespace
