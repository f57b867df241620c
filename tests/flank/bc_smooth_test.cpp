#include "flank/bc_smooth.h"

#include "../collision/part_fixture.h"
#include "bc_fixture.h"
#include "collision/tool_asm.h"
#include "fillet/freeline.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/temp_dir.h"
#include "support/tool_dims_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/stat.h>

#include <cmath>
#include <vector>

namespace {

using asmref::Box;
using bctest::angleBetween;
using bctest::axisOf;
const std::vector<asmref::OutlineSeg>& kOutline = bctest::ballToolOutline();

constexpr double kDeg = 0.017453292519943295;
// The wall x >= 70.
constexpr double kWall = 70;
const Box kWallX{{kWall, -1000, -1000}, {1000, 1000, 1000}};

// The reach of the assembly toward the wall by the outline, and how far that
// is from the wall.
double reachPast(const Vec3& p, const Vec3& a) {
  const double aa[3] = {a.x, a.y, a.z}, u[3] = {1, 0, 0};
  return p.x + asmref::outlineReachAlong(kOutline, aa, u) - kWall;
}

// A run with axes of the given (b, c) at the points (params 0, 1, 2 ...) and
// its list.
struct TestRun {
  ToolPath* path = nullptr;
  BcAngleList* list = nullptr;
  TestRun(const std::vector<Vec3>& pts, const std::vector<double>& b, const std::vector<double>& c) {
    path = pathCreate(int32_t(pts.size()) + 1, 1);
    for (size_t i = 0; i < pts.size(); ++i) pathAppend(path, double(i), pts[i], 0, axisOf(b[i], c[i]), 0);
    list = bcAngleListCreate(path, 0.0, 1.2);
    for (size_t i = 0; list && i < pts.size(); ++i) {
      list->entries[i].b = b[i];
      list->entries[i].c = c[i];
    }
  }
  ~TestRun() {
    bcAngleListFree(list);
    pathFree(path);
  }
};

class BcSmoothTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(2);
    ASSERT_TRUE(part.load(asmref::boxTriangles(kWallX)));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
  }
  void TearDown() override {
    runResetAll();
    omp_set_num_threads(threadsWere);
  }
  colltest::TestPart part;
  int threadsWere = 1;
};

TEST(BcSmoothStart, ConditionsByHand) {
  const double e = 0.1 / kDeg;  // 5.7295779513 degrees
  const double f = (6.0 - 2 * 3.141592653589793) / kDeg;  // C 3.0 against -3.0: -0.2831853 rad
  struct Case {
    const char* what;
    bool onC;
    int32_t flag;
    Vec3 a1;
    double v0, dp;
    int32_t word;
    Vec2 vector;
  } cases[] = {
      {"B: the step and the degrees", false, 1, axisOf(0.2, 0), 0.3, 2.0, 1, {2 / std::hypot(2, e), e / std::hypot(2, e)}},
      {"B: no parameter step", false, 1, axisOf(0.2, 0), 0.3, 1e-6, 1, {0, 0}},
      {"B: zero axis", false, 1, {0, 0, 0}, 0.3, 2.0, 1, {0, 0}},
      {"C: the difference within half a turn", true, 1, axisOf(0.5, -3.0), 3.0, 1.0, 1, {1 / std::hypot(1, f), f / std::hypot(1, f)}},
      {"C: a vertical axis has no difference", true, 1, {0, 0, 1}, 3.0, 1.0, 1, {1, 0}},
      {"C: not a number", true, 1, axisOf(0.5, 1.0), std::nan(""), 1.0, 1, {0, 0}},
      {"C: a value no turn can bring back", true, 1, axisOf(0.5, 1.0), 1e300, 1.0, 1, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    bcSmoothResetRun();
    if (k.onC)
      bcSmoothStartC(k.flag, k.a1, k.v0, k.dp);
    else
      bcSmoothStartB(k.flag, k.a1, k.v0, k.dp);
    EXPECT_EQ(bcSmoothStartWord(), k.word);
    EXPECT_NEAR(bcSmoothStartVector().x, k.vector.x, 1e-12);
    EXPECT_NEAR(bcSmoothStartVector().y, k.vector.y, 1e-12);
  }
  // Flag 0 clears the word and leaves the vector.
  bcSmoothStartB(0, axisOf(0.2, 0), 0.3, 2.0);
  EXPECT_EQ(bcSmoothStartWord(), 0);
  EXPECT_NEAR(bcSmoothStartVector().y, 0.0, 1e-12);
  bcSmoothEndB(1);
  bcSmoothEndC(1);
  runResetAll();
  EXPECT_EQ(bcSmoothEndFlagB(), 0);
  EXPECT_EQ(bcSmoothEndFlagC(), 0);
  EXPECT_EQ(bcSmoothStartVector().x, 1.0);
}

TEST(BcRunValid, RepeatedParametersAndPoints) {
  struct Case {
    const char* what;
    std::vector<double> params;
    std::vector<double> xs;
    int valid;
  } cases[] = {
      {"distinct", {0, 1, 2}, {0, 1, 2}, 1},
      {"one point", {0}, {0}, 1},
      {"equal parameters", {0, 1, 1}, {0, 1, 2}, 0},
      {"parameters within 1e-5", {0, 1, 1 + 5e-6}, {0, 1, 2}, 0},
      {"coincident points", {0, 1, 2}, {0, 1, 1}, 0},
      {"descending parameters", {2, 1, 0}, {0, 1, 2}, 1},
      {"a parameter that is not a number", {0, std::nan(""), 2}, {0, 1, 2}, 0},
  };
  for (const Case& k : cases) {
    ToolPath* p = pathCreate(4, 1);
    for (size_t i = 0; i < k.params.size(); ++i) pathAppend(p, k.params[i], Vec3{k.xs[i], 0, 0}, 0, Vec3{0, 0, 1}, 0);
    EXPECT_EQ(bcRunValid(p), k.valid) << k.what;
    pathFree(p);
  }
  ToolPath* empty = pathCreate(1, 1);
  EXPECT_EQ(bcRunValid(empty), 0);
  EXPECT_EQ(bcRunValid(nullptr), 0);
  pathFree(empty);
}

TEST(BcRunInsertAt, AxisTurnedByTheParameterShare) {
  ToolPath* p = pathCreate(3, 1);
  pathAppend(p, 0.0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  pathAppend(p, 1.0, Vec3{2, 0, 0}, 0, axisOf(0.4, 0), 0);
  Vec3 a{};
  ASSERT_EQ(bcRunInsertAt(0.25, &a, p), 1);
  ASSERT_EQ(p->count, 3);
  EXPECT_NEAR(p->points[1].x, 0.5, 1e-12);
  EXPECT_NEAR(angleBetween(p->axes[1], axisOf(0.1, 0)), 0.0, 1e-9);
  EXPECT_NEAR(angleBetween(a, axisOf(0.1, 0)), 0.0, 1e-9);
  EXPECT_EQ(pathPointCode(p, 1), PATH_CODE_INSERTED);
  EXPECT_EQ(bcRunInsertAt(0.25 + 5e-6, &a, p), 1) << "an existing point within the tolerance";
  EXPECT_EQ(p->count, 3);
  EXPECT_EQ(bcRunInsertAt(2.0, &a, p), 0) << "outside the run";
  EXPECT_EQ(p->count, 3);
  pathFree(p);
}

// The end flag narrows the last corridor to b +- min(b - bLow, bHigh - b):
// b = 0.3 in [0.1, 0.4] gives [0.2, 0.4], which the curve must reach from
// corridors [0.1, 0.15]; without the flag a constant fits.
TEST_F(BcSmoothTest, EndFlagNarrowsTheLastCorridor) {
  for (int flag : {0, 1}) {
    SCOPED_TRACE(flag);
    std::vector<Vec3> pts;
    for (int i = 0; i < 6; ++i) pts.push_back({-300.0 + 10 * i, 0, 0});
    TestRun run(pts, {0.12, 0.12, 0.12, 0.12, 0.12, 0.3}, {0, 0, 0, 0, 0, 0});
    ASSERT_NE(run.list, nullptr);
    for (int i = 0; i < 6; ++i) {
      run.list->entries[i].bLow = 0.1;
      run.list->entries[i].bHigh = i < 5 ? 0.15 : 0.4;
    }
    bcSmoothEndB(flag);
    EXPECT_EQ(bcSmoothB(run.list, run.path), 1);
    EXPECT_EQ(bcSmoothEndFlagB(), 0);
    for (int i = 0; i < 6; ++i) {
      const BcAngleEntry& e = run.list->entries[i];
      EXPECT_GE(e.b, 0.1 - 1e-9) << i;
      EXPECT_LE(e.b, (i < 5 ? 0.15 : 0.4) + 1e-9) << i;
      EXPECT_LT(vec3Distance(run.path->axes[i], axisOf(e.b, e.c)), 1e-12) << i;
    }
    if (flag) {
      EXPECT_GE(run.list->entries[5].b, 0.2 - 1e-9);
    }
  }
}

// A run whose parameters run backwards (a tested approach is checked from
// the run's start outwards, its parameters reversed with its points) is
// smoothed as the same run with them forward: the same angles on B and on C.
// The corridor needs the fairing (no common band, no straight line); with the
// start kept the first angle stays within the fairing's band of 2 degrees.
TEST_F(BcSmoothTest, BackwardParametersSmoothAsForward) {
  const int n = 12;
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) pts.push_back({-300.0 + 3 * i, 0, 0});
  for (const bool onB : {true, false}) {
    SCOPED_TRACE(onB ? "B" : "C");
    std::vector<double> angles[2];
    for (const double sign : {1.0, -1.0}) {
      TestRun run(pts, std::vector<double>(n, 0.5), std::vector<double>(n, onB ? 0.0 : 0.5));
      ASSERT_NE(run.list, nullptr);
      for (int i = 0; i < n; ++i) {
        run.path->params[i] = sign * i;
        run.list->entries[i].param = sign * i;
        const double lo = i == n - 1 ? 0.4 : 0.0, hi = i >= 4 && i < 8 ? 0.15 : 0.6;
        BcAngleEntry& e = run.list->entries[i];
        (onB ? e.bLow : e.cLow) = lo;
        (onB ? e.bHigh : e.cHigh) = hi;
      }
      freeLineSetKeepStart(1);
      EXPECT_EQ(onB ? bcSmoothB(run.list, run.path) : bcSmoothCurveC(run.list, run.path), 1) << sign;
      for (int i = 0; i < n; ++i) angles[sign > 0 ? 0 : 1].push_back(onB ? run.list->entries[i].b : run.list->entries[i].c);
      // Each point keeps its own parameter, in the run and in the list.
      ASSERT_EQ(run.path->count, n);
      for (int i = 0; i < n; ++i) {
        EXPECT_EQ(run.path->params[i], sign * i) << i;
        EXPECT_EQ(run.list->entries[i].param, sign * i) << i;
      }
      EXPECT_NEAR(angles[sign > 0 ? 0 : 1][0], 0.5, 2 * kDeg) << sign;
    }
    EXPECT_EQ(angles[0], angles[1]);
  }
  freeLineSetKeepStart(0);
}

// Failures of the smoothing: repeated parameters, a corridor wider than a
// turn, an inverted corridor.
TEST_F(BcSmoothTest, RunsThatCannotBeSmoothed) {
  std::vector<Vec3> pts = {{-300, 0, 0}, {-290, 0, 0}, {-280, 0, 0}};
  {
    TestRun run(pts, {0.2, 0.2, 0.2}, {0, 0, 0});
    run.path->params[2] = run.path->params[1];
    EXPECT_EQ(bcSmoothB(run.list, run.path), -1);
    EXPECT_EQ(bcSmoothC(run.list, run.path, 0.035), -1);
  }
  {
    TestRun run(pts, {0.2, 0.2, 0.2}, {0, 0, 0});
    for (int i = 0; i < 3; ++i) {
      run.list->entries[i].cLow = i == 1 ? -4.0 : -1.0;
      run.list->entries[i].cHigh = i == 1 ? 3.0 : 1.0;  // 7 wide
    }
    EXPECT_EQ(bcSmoothCurveC(run.list, run.path), -1);
  }
  {
    TestRun run(pts, {0.2, 0.2, 0.2}, {0, 0, 0});
    for (int i = 0; i < 3; ++i) {
      run.list->entries[i].bLow = i == 1 ? 0.5 : 0.0;
      run.list->entries[i].bHigh = i == 1 ? 0.4 : 0.6;
    }
    EXPECT_LT(bcSmoothB(run.list, run.path), 0);
  }
  BcAngleList empty{};
  EXPECT_EQ(bcSmoothCurveC(&empty, nullptr), 1);
}

// Neighbouring axes an angle t apart after the C smoothing (B 1.0, the C step
// chosen so) get m = trunc(t / 0.035) points at u = j / (m + 1), each on the
// axis of the interpolated angles; the list follows index for index.
TEST_F(BcSmoothTest, StepLimitInsertsPoints) {
  struct Case {
    double angle;
    int inserted;
  } cases[] = {{0.1, 2}, {0.2, 5}, {0.03, 0}, {0.035 * 3 + 1e-6, 3}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.angle);
    const double b = 1.0;
    const double dc = std::acos((std::cos(k.angle) - std::cos(b) * std::cos(b)) / (std::sin(b) * std::sin(b)));
    TestRun run({{-400, 0, 0}, {-390, 0, 0}}, {b, b}, {0.0, dc});
    ASSERT_NE(run.list, nullptr);
    for (int i = 0; i < 2; ++i) {
      run.list->entries[i].cLow = run.list->entries[i].c - 1e-9;
      run.list->entries[i].cHigh = run.list->entries[i].c + 1e-9;
    }
    ASSERT_NEAR(angleBetween(run.path->axes[0], run.path->axes[1]), k.angle, 1e-9);
    EXPECT_EQ(bcSmoothC(run.list, run.path, 0.035), 1);
    const int m = k.inserted;
    ASSERT_EQ(run.path->count, 2 + m);
    ASSERT_EQ(run.list->count, 2 + m);
    for (int j = 0; j <= m + 1; ++j) {
      const double u = double(j) / (m + 1);
      EXPECT_NEAR(run.path->params[j], u, 1e-12) << j;
      EXPECT_NEAR(run.list->entries[j].param, u, 1e-12) << j;
      EXPECT_NEAR(run.path->points[j].x, -400 + 10 * u, 1e-9) << j;
      EXPECT_NEAR(angleBetween(run.path->axes[j], axisOf(b, u * dc)), 0.0, 1e-6) << j;
      EXPECT_LT(vec3Distance(run.path->axes[j], axisOf(run.list->entries[j].b, run.list->entries[j].c)), 1e-12);
      EXPECT_EQ(pathPointCode(run.path, j), j == 0 || j == m + 1 ? 0 : PATH_CODE_INSERTED) << j;
      if (j > 0) {
        EXPECT_LE(angleBetween(run.path->axes[j - 1], run.path->axes[j]), 0.035 + 1e-9);
      }
    }
  }
}

// The step limit on a run whose parameters fall (a reversed approach) inserts
// the points of the same run with them rising: between the same neighbours,
// at the same positions and axes. The last segment spans 0.00004 with a turn
// of 0.2 (m = 5): the shares u = 1/6, 3/6, 5/6 lie within 0.00001 of a point
// already there (the start, the one inserted at 2/6, the one at 4/6) and find
// it; 2/6 and 4/6 are inserted. On falling parameters the last finds the
// run's last point within the slack.
TEST_F(BcSmoothTest, StepLimitOnFallingParameters) {
  const double b = 1.0;
  auto dcOf = [&](double t) { return std::acos((std::cos(t) - std::cos(b) * std::cos(b)) / (std::sin(b) * std::sin(b))); };
  const double c1 = dcOf(0.1), c2 = c1 + dcOf(0.2);
  const std::vector<double> rising = {0, 1, 1.00004};
  // Expected rising parameters and their C, by hand: two in the first
  // segment at thirds, two in the second at 2/6 and 4/6.
  std::vector<double> param = {0, 1.0 / 3, 2.0 / 3, 1}, cs = {0, c1 / 3, 2 * c1 / 3, c1};
  for (int j = 2; j <= 4; j += 2) {
    param.push_back(1 + 0.00004 * j / 6);
    cs.push_back(c1 + (c2 - c1) * j / 6);
  }
  param.push_back(1.00004);
  cs.push_back(c2);
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    TestRun run({{-400, 0, 0}, {-390, 0, 0}, {-385, 0, 0}}, {b, b, b}, {0.0, c1, c2});
    ASSERT_NE(run.list, nullptr);
    for (int i = 0; i < 3; ++i) {
      run.path->params[i] = sign * rising[i];
      run.list->entries[i].param = sign * rising[i];
      run.list->entries[i].cLow = run.list->entries[i].c - 1e-9;
      run.list->entries[i].cHigh = run.list->entries[i].c + 1e-9;
    }
    ASSERT_EQ(bcSmoothC(run.list, run.path, 0.035), 1);
    ASSERT_EQ(run.path->count, 7);
    ASSERT_EQ(run.list->count, 7);
    for (int j = 0; j < 7; ++j) {
      SCOPED_TRACE(j);
      const bool second = j > 3;
      const double u = second ? (param[j] - 1) / 0.00004 : param[j];
      EXPECT_NEAR(run.path->params[j], sign * param[j], 1e-12);
      EXPECT_NEAR(run.list->entries[j].param, sign * param[j], 1e-12);
      EXPECT_NEAR(run.path->points[j].x, second ? -390 + 5 * u : -400 + 10 * u, 1e-6);
      EXPECT_NEAR(angleBetween(run.path->axes[j], axisOf(b, cs[j])), 0.0, 1e-6);
      EXPECT_LT(vec3Distance(run.path->axes[j], axisOf(run.list->entries[j].b, run.list->entries[j].c)), 1e-12);
      EXPECT_EQ(pathPointCode(run.path, j), j == 0 || j == 3 || j == 6 ? 0 : PATH_CODE_INSERTED);
    }
  }
}

// The step checks test the middle of two neighbours at the mean angles: B
// steps of 0.345 or more, C changing by more than 0.0651 per parameter unit.
// Whether the middle is blocked comes from the outline reference.
TEST_F(BcSmoothTest, StepChecksTestTheMiddle) {
  struct Case {
    const char* what;
    bool onC;
    double x0, x1, v0, v1;  // B at C 0, or C at B 0.3
    bool tested;
  } cases[] = {
      {"B step 0.4, middle x -45 at B 0.3 blocked", false, -100, 10, 0.1, 0.5, true},
      {"B step 0.4, middle x -95 at B 0.3 free", false, -150, -40, 0.1, 0.5, true},
      {"B step 0.3 is not tested", false, -100, 10, 0.15, 0.45, false},
      {"C slope 0.1, middle blocked", true, -100, 10, -0.05, 0.05, true},
      {"C slope 0.1, middle free", true, -150, -40, -0.05, 0.05, true},
      {"C slope 0.06 is not tested", true, -100, 10, -0.03, 0.03, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const std::vector<double> b = k.onC ? std::vector<double>{0.3, 0.3} : std::vector<double>{k.v0, k.v1};
    const std::vector<double> c = k.onC ? std::vector<double>{k.v0, k.v1} : std::vector<double>{0, 0};
    TestRun run({{k.x0, 0, 0}, {k.x1, 0, 0}}, b, c);
    ASSERT_NE(run.list, nullptr);
    const Vec3 mid{(k.x0 + k.x1) / 2, 0, 0};
    const double past = reachPast(mid, axisOf((b[0] + b[1]) / 2, (c[0] + c[1]) / 2));
    ASSERT_GT(std::fabs(past), 0.5);  // clear of the boundary
    const int expected = k.tested && past > 0 ? 0 : 1;
    if (k.onC) {
      EXPECT_EQ(bcCheckStepsC(run.list, run.path), expected);
    } else {
      EXPECT_EQ(bcCheckStepsB(run.list, run.path), expected);
      EXPECT_EQ(run.list->entries[1].state, expected ? 0 : -1);
    }
  }
}

// The two-method fillet in place of the first method: the same curve for
// the start word 0, the call dumped as "zltop" in the current directory.
TEST_F(BcSmoothTest, FilletRouteDumpsTheCall) {
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd(dir.path());
  std::vector<Vec3> pts;
  for (int i = 0; i < 5; ++i) pts.push_back({-300.0 + 10 * i, 0, 0});
  const std::vector<double> b = {0.1, 0.2, 0.3, 0.2, 0.1};
  std::vector<double> plain, routed;
  for (int route : {0, 1}) {
    TestRun run(pts, b, {0, 0, 0, 0, 0});
    for (int i = 0; i < 5; ++i) {
      run.list->entries[i].bLow = b[i] - 0.05;
      run.list->entries[i].bHigh = b[i] + 0.05;
    }
    bcSmoothSetFilletRoute(route);
    EXPECT_EQ(bcSmoothB(run.list, run.path), 1);
    for (int i = 0; i < 5; ++i) (route ? routed : plain).push_back(run.list->entries[i].b);
  }
  EXPECT_EQ(plain, routed);
  struct stat st{};
  EXPECT_EQ(stat("zltop.txt", &st), 0);
  EXPECT_EQ(stat("zltop.bnd", &st), 0);
  runResetAll();  // the route off again
}

}  // namespace
