// The symmetric C range searches and the B window retry of the tilt
// strategies, beside the wall x >= 70: ranges against a brute-force C scan of
// the closed-form holder reference, the retry's B against a scan of 0.05
// steps, the start C and the start blend by hand, hostile values.
#include "flank/bc_search_sym.h"

#include "bc_fixture.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using bctest::axisOf;
using bctest::RunPoint;
constexpr double kPiHere = 3.141592653589793;
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

using bctest::TestsOff;

// The degree-7 blend from its definition.
double blend7(double x, double x0, double x1, double y0, double y1) {
  const double f = (x - x0) / (x1 - x0);
  return y0 + (35 * std::pow(f, 4) - 84 * std::pow(f, 5) + 70 * std::pow(f, 6) - 20 * std::pow(f, 7)) * (y1 - y0);
}

class BcSearchSymTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
    runResetAll();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);
    ASSERT_TRUE(scene.load({bctest::wallAhead()}));
  }
  void TearDown() override {
    if (kThreadSanitized) return;
    runResetAll();
    omp_set_num_threads(threadsWere);
  }
  // Free C values at B = b over [lo, hi] by the reference, in steps of `step`.
  std::vector<bool> scanC(const Vec3& p, double b, double lo, double hi, double step, std::vector<double>* at) const {
    std::vector<bool> out;
    at->clear();
    for (double v = lo; v <= hi + 1e-12; v += step) {
      at->push_back(v);
      out.push_back(scene.free(p, axisOf(b, v)));
    }
    return out;
  }
  bool anyFreeC(const Vec3& p, double b, double lo, double hi) const {
    std::vector<double> at;
    for (bool f : scanC(p, b, lo, hi, 0.001, &at))
      if (f) return true;
    return false;
  }
  bctest::WallScene scene;
  int threadsWere = 1;
};

}  // namespace

// With the collision tests off every search keeps the whole allowance, the B
// steps take the first candidate: b - 0.05 before b + 0.05, never b itself.
TEST_F(BcSearchSymTest, SwitchOffKeepsTheWholeAllowance) {
  TestsOff off;
  const Vec3 blocked{60, 0, 0};  // no C is free here with the tests on
  BcAngleEntry e{};
  e.b = 0.4;
  e.c = 0.3;
  EXPECT_EQ(bcRangeCSym(0.7, blocked, &e), 1);
  EXPECT_EQ(e.state, 0);
  EXPECT_DOUBLE_EQ(e.cLow, 0.3 - 0.7);
  EXPECT_DOUBLE_EQ(e.cHigh, 0.3 + 0.7);
  BcAngleEntry f{};
  f.b = 0.4;
  f.c = -2.0;
  EXPECT_EQ(bcRangeCAtSym(0.25, blocked, &f), 1);
  EXPECT_DOUBLE_EQ(f.cLow, -2.25);
  EXPECT_DOUBLE_EQ(f.cHigh, -1.75);

  double b = 0.3, c = 1.0;
  EXPECT_EQ(bcFindBWithC(blocked, 0.2, 0.0, 0.6, &b, &c), 1);
  EXPECT_DOUBLE_EQ(b, 0.3 - 0.05);
  EXPECT_DOUBLE_EQ(c, 1.0);  // the middle of c +- x
  b = 0.3;
  EXPECT_EQ(bcFindBWithC(blocked, 0.2, 0.3, 0.6, &b, &c), 1);
  EXPECT_DOUBLE_EQ(b, 0.3 + 0.05) << "b - d below the bound is passed over";
  b = 0.3;
  EXPECT_EQ(bcFindBWithC(blocked, 0.2, 0.29, 0.31, &b, &c), -1) << "both steps outside at once";
  struct Step {
    int dir;
    double lo, hi, b;
    int result;
  } steps[] = {{1, 0.0, 0.6, 0.35, 1}, {-1, 0.0, 0.6, 0.25, 1}, {1, 0.0, 0.34, 0.3, -1}, {-1, 0.26, 0.6, 0.3, -1}};
  for (const Step& s : steps) {
    b = 0.3;
    c = 1.0;
    EXPECT_EQ(bcStepBWithC(0.2, s.lo, s.hi, s.dir, &b, &c, blocked), s.result) << s.dir << " " << s.lo << " " << s.hi;
    EXPECT_DOUBLE_EQ(b, s.b);
  }

  std::vector<RunPoint> pts(6, RunPoint{blocked, 0.4, 0.5});
  for (int i = 0; i < 6; ++i) pts[size_t(i)].p.y = i;
  ToolPath* run = bctest::makeRun(pts);
  BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.1);
  EXPECT_EQ(bcSearchAllCSym(list, run, 0.3), 1);
  for (int i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(list->entries[i].cLow, 0.2);
    EXPECT_DOUBLE_EQ(list->entries[i].cHigh, 0.8);
  }
  bcAngleListFree(list);
  pathFree(run);
}

// The start C: atan2 of the direction ((0, 0) gives 0) when entry 0's range
// holds it.
TEST_F(BcSearchSymTest, SetStartC) {
  struct Case {
    Vec2 d;
    double lo, hi;
    int result;
    double c;
  } cases[] = {
      {{0, 0}, -0.5, 0.5, 1, 0.0},
      {{0, 0}, 0.2, 0.6, 0, 0.4},
      {{1e-6, -1e-6}, -0.1, 0.1, 1, 0.0},
      {{1, 1}, 0.5, 1.0, 1, kPiHere / 4},
      {{-1, 0}, 3.0, 3.3, 1, kPiHere},
      {{0, -2}, 4.5, 5.0, 0, 4.75},  // -pi/2 lies a turn below the range: never raised
      {{0, 1}, 2.0, 3.0, 0, 2.5},
  };
  for (const Case& k : cases) {
    std::vector<RunPoint> pts = {{{0, 0, 0}, 0.3, 0.0}, {{1, 0, 0}, 0.3, 0.0}};
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.1);
    list->entries[0].cLow = k.lo;
    list->entries[0].cHigh = k.hi;
    list->entries[0].c = (k.lo + k.hi) / 2;
    EXPECT_EQ(bcSetStartC(list, k.d), k.result) << k.d.x << " " << k.d.y;
    EXPECT_NEAR(list->entries[0].c, k.c, 1e-15);
    list->count = 0;
    EXPECT_EQ(bcSetStartC(list, k.d), 0) << "empty list";
    bcAngleListFree(list);
    pathFree(run);
  }
}

// The start blend by hand: 11 points 1 apart along x, entries b = 0.3 and
// c = 0.5 (or given); the axis (B 0.1, C 0.2); length 4.5: point 5 is the
// first further along, so entries 0..5 blend by f = j / 5.
TEST_F(BcSearchSymTest, BlendStartFromAxisByHand) {
  const double nan = std::nan("");
  struct Case {
    const char* what;
    Vec3 axis;
    double c0;      // entry 0's c (the others 0.5)
    double length;
    int points;
    bool sameParams;
    int result;
    int last;       // the last entry blended (-1: none)
    double B0, C0;  // the axis's angles as blended
  } cases[] = {
      {"B and C", axisOf(0.1, 0.2), 0.5, 4.5, 11, false, 1, 5, 0.1, 0.2},
      {"C a turn up", axisOf(0.1, 0.2), 0.5 + 2 * kPiHere, 4.5, 11, false, 1, 5, 0.1, 0.2 + 2 * kPiHere},
      {"length beyond the path: the last point", axisOf(0.1, 0.2), 0.5, 50, 11, false, 1, 10, 0.1, 0.2},
      {"same B: C only", axisOf(0.3, 0.2), 0.5, 4.5, 11, false, 0, 5, 0.3, 0.2},
      {"vertical axis: B only", Vec3{0, 0, 1}, 0.5, 4.5, 11, false, 1, 5, 0.0, 0.5},
      {"one point", axisOf(0.1, 0.2), 0.5, 4.5, 1, false, 1, -1, 0.1, 0.2},
      {"equal parameters keep the angles", axisOf(0.1, 0.2), 0.5, 4.5, 11, true, 1, -1, 0.1, 0.2},
      {"a NaN axis blends nothing", Vec3{nan, 0, nan}, 0.5, 4.5, 11, false, 0, -1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<RunPoint> pts;
    for (int i = 0; i < k.points; ++i) pts.push_back({{double(i), 0, 0}, 0.3, 0.5});
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.1);
    list->entries[0].c = k.c0;
    if (k.sameParams)
      for (int i = 0; i < list->count; ++i) list->entries[i].param = 0.0;
    EXPECT_EQ(bcBlendStartFromAxis(run, list, k.axis, k.length), k.result);
    for (int j = 0; j < k.points; ++j) {
      const double own = j == 0 ? k.c0 : 0.5;
      double b = 0.3, c = own;
      if (j <= k.last) {
        const double f = double(j) / k.last;
        b = f * 0.3 + (1 - f) * k.B0;
        c = f * own + (1 - f) * k.C0;
      }
      EXPECT_NEAR(list->entries[j].b, b, 1e-15) << j;
      EXPECT_NEAR(list->entries[j].c, c, 1e-14) << j;
    }
    bcAngleListFree(list);
    pathFree(run);
  }
}

// Each range search case beside the wall against a scan of C in steps of
// 0.0005 by the reference: a range found is free inside (away from its ends
// by 0.001) and each end that is not the allowance's end has a blocked C
// within 0.006 beyond it; no range only where the scan finds no free C.
TEST_F(BcSearchSymTest, RangesAgainstABruteForceScan) {
  struct Case {
    const char* what;
    Vec3 p;
    double b, c, x;
    int result;
  } cases[] = {
      {"both ends free, the middle toward the wall blocked", {-40, 0, 0}, 0.4, 0.0, 1.2, 1},
      {"only the high end free", {-40, 0, 0}, 0.4, 0.8, 0.6, 1},
      {"only the low end free", {-40, 0, 0}, 0.4, -0.8, 0.6, 1},
      {"all free", {-40, 0, 0}, 0.4, kPiHere, 0.5, 1},
      {"neither end free, a free middle", {-40, 0, 0}, 0.4, kPiHere, 2.8, 1},
      {"nothing free", {60, 0, 0}, 0.1, kPiHere, 1.0, 0},
      {"vertical B", {-40, 0, 0}, 0.0, 0.0, 1.0, 0},
      {"allowance not a number", {-40, 0, 0}, 0.4, 0.0, std::nan(""), 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BcAngleEntry e{};
    e.b = k.b;
    e.c = k.c;
    const int r = bcRangeCSym(k.x, k.p, &e);
    ASSERT_EQ(r, k.result);
    if (r == 0) {
      EXPECT_EQ(e.state, -1);
      if (std::isfinite(k.x) && k.b > 0) {
        EXPECT_FALSE(anyFreeC(k.p, k.b, k.c - k.x, k.c + k.x));
      }
      continue;
    }
    EXPECT_EQ(e.state, 0);
    const double lo = k.c - k.x, hi = k.c + k.x;
    ASSERT_LE(lo, e.cLow);
    ASSERT_LT(e.cLow, e.cHigh);
    ASSERT_LE(e.cHigh, hi);
    std::vector<double> at;
    const std::vector<bool> free = scanC(k.p, k.b, lo, hi, 0.0005, &at);
    for (size_t i = 0; i < at.size(); ++i)
      if (at[i] > e.cLow + 0.001 && at[i] < e.cHigh - 0.001) {
        EXPECT_TRUE(free[i]) << at[i];
      }
    auto blockedNear = [&](double from, double to) {
      for (size_t i = 0; i < at.size(); ++i)
        if (at[i] >= std::min(from, to) && at[i] <= std::max(from, to) && !free[i]) return true;
      return false;
    };
    if (e.cLow > lo + 1e-12) {
      EXPECT_TRUE(blockedNear(e.cLow, e.cLow - 0.006)) << e.cLow;
    }
    if (e.cHigh < hi - 1e-12) {
      EXPECT_TRUE(blockedNear(e.cHigh, e.cHigh + 0.006)) << e.cHigh;
    }
    // The limits at the entry's C: the same free middle.
    BcAngleEntry g = e;
    g.c = (e.cLow + e.cHigh) / 2;
    EXPECT_EQ(bcRangeCAtSym(std::min(g.c - e.cLow, e.cHigh - g.c), k.p, &g), 1);
    EXPECT_TRUE(scene.free(k.p, axisOf(k.b, (g.cLow + g.cHigh) / 2)));
  }
}

namespace {

// Twenty-five points along y: 10..14 beside the wall at x = 15 (13 at x =
// 22), the others far from it at x = -40; B 0.02 nearly vertical with C = pi
// (away from the wall), B not below 0.02, the allowance 0.5. At 0.02 no C
// frees the points beside the wall; tilting away frees them.
std::vector<RunPoint> besideTheWall() {
  std::vector<RunPoint> pts;
  for (int i = 0; i < 25; ++i) {
    const double x = i >= 10 && i <= 14 ? (i == 13 ? 22.0 : 15.0) : -40.0;
    pts.push_back({{x, 2.0 * i, 0}, 0.02, kPiHere});
  }
  return pts;
}

}  // namespace

// The window retry where only a shifted B is free: the middle's B is the
// first 0.05 step from 0.02 at which a C in pi +- 0.5 is free by the
// reference; the point at x = 22 moves it on by whole steps to the first B
// that frees it, and the whole stretch takes that B, faded into the padding.
TEST_F(BcSearchSymTest, WindowRetryFindsTheFirstFreeBStep) {
  const std::vector<RunPoint> pts = besideTheWall();
  const double x = 0.5;
  // Brute force: B in steps of 0.05 from 0.02 until the point has a free C.
  auto firstFreeStep = [&](const Vec3& p, double from) {
    double b = from;
    do b += 0.05;
    while (!anyFreeC(p, b, kPiHere - x, kPiHere + x) && b < 1.0);
    return b;
  };
  const double middleB = firstFreeStep(pts[12].p, 0.02);
  const double finalB = firstFreeStep(pts[13].p, middleB);
  ASSERT_GT(finalB, middleB) << "the point at x = 22 needs more than the middle";
  for (int i = 10; i <= 14; ++i) ASSERT_FALSE(anyFreeC(pts[size_t(i)].p, 0.02, kPiHere - x, kPiHere + x)) << i;

  ToolPath* run = bctest::makeRun(pts);
  BcAngleList* list = bctest::makeList(run, pts, 0.6, x);
  for (int i = 0; i < list->count; ++i) list->entries[i].bLow = 0.02;
  for (int i = 10; i <= 14; ++i) list->entries[i].state = -1;
  {
    // The middle alone first: its B is the first free step.
    BcAngleEntry m = list->entries[12];
    double b = m.b, c = m.c;
    ASSERT_EQ(bcFindBWithC(pts[12].p, x, m.bLow, m.bHigh, &b, &c), 1);
    EXPECT_NEAR(b, middleB, 1e-12);
    EXPECT_TRUE(scene.free(pts[12].p, axisOf(b, c)));
  }
  ASSERT_EQ(bcRetryWindowSymB(3, list, run, x, 10, 14), 1);
  for (int i = 0; i < 25; ++i) {
    const BcAngleEntry& e = list->entries[i];
    EXPECT_EQ(e.state, 0) << i;
    double b = finalB;
    if (i < 10) b = blend7(double(i), 0, 10, 0.02, finalB);
    if (i > 14) b = i == 24 ? 0.02 : blend7(double(i), 14, 24, finalB, 0.02);
    EXPECT_NEAR(e.b, b, 1e-12) << i;
    EXPECT_TRUE(scene.free(pts[size_t(i)].p, axisOf(e.b, (e.cLow + e.cHigh) / 2))) << i;
  }
  bcAngleListFree(list);
  pathFree(run);
}

// The search of a whole list: it fails where the points beside the wall find
// no C; the extended search merges the failed stretch (back to entry 1),
// retries its window and answers 2 with every entry's range free by the
// reference in its middle.
TEST_F(BcSearchSymTest, SearchWithAndWithoutTheRetry) {
  const std::vector<RunPoint> pts = besideTheWall();
  for (int extended : {0, 1}) {
    SCOPED_TRACE(extended);
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.5);
    for (int i = 0; i < list->count; ++i) list->entries[i].bLow = 0.02;
    const int r = bcSearchCSym(list, run, 0.5, extended);
    EXPECT_EQ(r, extended ? 2 : 0);
    for (int i = 0; i < 25; ++i) {
      const BcAngleEntry& e = list->entries[i];
      if (!extended) {
        EXPECT_EQ(e.state, i >= 10 && i <= 14 ? -1 : 0) << i;
        continue;
      }
      EXPECT_EQ(e.state, 0) << i;
      EXPECT_TRUE(scene.free(pts[size_t(i)].p, axisOf(e.b, (e.cLow + e.cHigh) / 2))) << i;
      EXPECT_GE(e.b, 0.02 - 1e-12);
      EXPECT_LE(e.b, 0.6);
    }
    bcAngleListFree(list);
    pathFree(run);
  }
}

// Values that are not numbers or far away end every search with a failure.
TEST_F(BcSearchSymTest, HostileValuesEnd) {
  const double nan = std::nan("");
  const Vec3 p{15, 0, 0};
  double b = nan, c = kPiHere;
  EXPECT_EQ(bcFindBWithC(p, 0.5, 0.0, 0.6, &b, &c), -1);
  b = 0.1;
  EXPECT_EQ(bcFindBWithC(p, 0.5, nan, 0.6, &b, &c), -1);
  EXPECT_EQ(bcFindBWithC(p, 0.5, 0.0, HUGE_VAL, &b, &c), -1);
  EXPECT_EQ(bcStepBWithC(0.5, 0.0, 0.6, 1, &b, &c, p), 1);
  b = nan;
  EXPECT_EQ(bcStepBWithC(0.5, 0.0, 0.6, 1, &b, &c, p), -1);
  b = 0.1;
  // A point that is not a number collides everywhere: the far bounds end
  // after a whole turn of B.
  EXPECT_EQ(bcStepBWithC(0.5, -1e300, 1e300, -1, &b, &c, Vec3{nan, 0, 0}), -1);
  EXPECT_EQ(bcStepBWithC(0.5, 0.0, 0.6, 1, &b, &c, Vec3{nan, 0, 0}), -1);
  EXPECT_EQ(bcFindBWithC(Vec3{nan, 0, 0}, 0.5, -1e300, 1e300, &b, &c), -1);
  EXPECT_EQ(b, 0.1);

  std::vector<RunPoint> pts = besideTheWall();
  ToolPath* run = bctest::makeRun(pts);
  BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.5);
  list->entries[12].b = nan;
  EXPECT_EQ(bcRetryWindowSymB(3, list, run, 0.5, 10, 14), 0);
  EXPECT_EQ(bcRetryWindowSymB(3, list, run, 0.5, 14, 10), 0);
  EXPECT_EQ(bcRetryWindowSymB(3, list, run, 0.5, 20, 30), 0);
  EXPECT_EQ(bcSearchCSym(list, run, nan, 1), 0);
  for (int i = 0; i < list->count; ++i) list->entries[i].bHigh = 1e300;
  list->entries[12].b = 0.02;
  EXPECT_EQ(bcSearchCSym(list, run, 0.5, 1), 2);
  bcAngleListFree(list);
  pathFree(run);
}
