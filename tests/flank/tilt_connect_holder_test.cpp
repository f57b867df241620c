// The re-tilt by axis sectors against walls of the tool assembly's holder and
// head (the set-up of the holder tests, the closed-form wall reference):
// a run of two stretches whose azimuths differ by 90 degrees becomes two
// intervals joined by one spliced connect loop, its parameters rising and
// every point free by the reference, the same at 1, 2, 8 and 16 threads;
// break lines; a floor that refuses every loop (the 19 factors of the connect
// radius, then 6103 and the run cut); a connect point on the run's first
// point; the assembly test whenever the collision check is on and a z-map
// exists; turns of an axis inside its sector; runs of one point, vertical
// axes, the spread limit and the segment messages; refused allocations.
#include "flank/tilt_connect.h"

#include "bc_fixture.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "macros/axis_intervals.h"
#include "support/alloc_steps.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kBig = 1000;
const int kThreads[] = {1, 2, 8, 16};

Vec3 axisOf(double tilt, double az) { return bctest::axisOf(tilt * kDeg, az * kDeg); }

// Points of a connect loop with the settings' arc step of 0.1 and a lift: a
// circle of 1 + trunc(2 pi / 0.1) points and the lift's two copies.
const int kLoopPoints = 1 + int(2 * kPi / 0.1) + 2;

// Walls: y >= w (beside the runs along x), x >= w, and the floor z <= 0.
bctest::WallScene::Wall wallY(double w) { return {{{-kBig, w, -kBig}, {kBig, w + kBig, kBig}}, {{0, 1, 0}, w}}; }
bctest::WallScene::Wall wallX(double w) { return {{{w, -kBig, -kBig}, {w + kBig, kBig, kBig}}, {{1, 0, 0}, w}}; }
bctest::WallScene::Wall floorBox() { return {{{-kBig, -kBig, -kBig}, {kBig, kBig, 0}}, {{0, 0, -1}, 0}}; }

// Axes of a run: (tilt, azimuth) in degrees; a negative tilt is vertical.
using Axes = std::vector<std::pair<double, double>>;

// A run along +x, 5 apart from x = 0, parameters 0, 1, 2 ..., then the
// extra kinds given (each point 5 further on).
ToolPath* runOf(const Axes& axes, const std::vector<int>& tailKinds = {}) {
  ToolPath* p = pathCreate(int32_t(axes.size() + tailKinds.size()) + 1, 1);
  int i = 0;
  for (const auto& t : axes) {
    const Vec3 a = t.first < 0 ? Vec3{0, 0, 1} : axisOf(t.first, t.second);
    pathAppend(p, double(i), Vec3{5.0 * i, 0, 0}, 0, a, 0);
    ++i;
  }
  for (int kind : tailKinds) {
    pathAppend(p, double(i), Vec3{5.0 * i, 0, 0}, pathMakeFlag(kind, 0), axisOf(30, 0), 0);
    ++i;
  }
  return p;
}

// Two stretches: 0 .. 4 leaning 30 degrees toward +x, 5 .. 8 toward +y, 30
// degrees at 5 and 6 and 40 at 7 and 8.
const Axes kTwoStretches = {{30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 90}, {30, 90}, {40, 90}, {40, 90}};

struct Attempt {
  int n;
  double factor;
};
std::vector<Attempt>& attempts() {
  static std::vector<Attempt> log;
  return log;
}
void recordAttempt(int n, double factor) { attempts().push_back({n, factor}); }

class TiltConnect : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
    settings.collisionCheck = 1;
    attempts().clear();
  }
  void TearDown() override {
    tiltConnectSetAttemptHook(nullptr);
    toolAsmFree();
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  void load(const std::vector<bctest::WallScene::Wall>& walls) {
    omp_set_num_threads(16);
    ASSERT_TRUE(scene.load(walls));
  }
  std::vector<std::string> messages() { return bctest::tapMessages(tap); }
  bool refFree(const Vec3& p, const Vec3& a) {
    EXPECT_GT(scene.margin(p, a), 0.01) << "a case too close to call";
    return scene.free(p, a);
  }

  fwtest::RecordTap tap{{0}};
  bctest::WallScene scene;
  ZMap zmap{};  // present, without rows
  PathSettings settings{};
  Vec3 params{45, 1, 30};
  int threadsWere = 1;
};

void expectAxis(const Vec3& got, const Vec3& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// The main case. The wall y >= 165 beside the run: leaning 40 degrees toward
// it the head's top rim reaches 200 sin 40 + 60 cos 40 = 174.5 (points 7 and
// 8 collide as given), leaning 30 degrees 200 sin 30 + 60 cos 30 = 152.0.
// The stretches' sectors give (sin 30, 0, cos 30) on 0 .. 4 and (0, sin 30,
// cos 30) on 5 .. 8 (the highest z of the sector); the loop goes in front of
// point 5 and the path's link and single point after the run follow.
TEST_F(TiltConnect, TwoStretchesJoinedByOneLoop) {
  load({wallY(165)});
  {
    ToolPath* given = runOf(kTwoStretches);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(refFree(given->points[i], given->axes[i]), i < 7) << i;
    pathFree(given);
  }
  const Vec3 g0 = axisOf(30, 0), g1 = axisOf(30, 90);
  ToolPath* first = nullptr;
  for (int threads : kThreads) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    tiltConnectResetRun();
    ToolPath* path = runOf(kTwoStretches, {2, 0, 2});
    const Vec3 tail[3] = {path->points[9], path->points[10], path->points[11]};
    EXPECT_EQ(tiltAvoidByConnect(path, &params, nullptr, &scene.part.model, &settings, 0), 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"6100,2"});
    EXPECT_EQ(tiltConnectReportedSegments(), 2);
    EXPECT_EQ(tiltConnectSearchCalls(), 1);
    const int n = 9 + kLoopPoints;
    ASSERT_EQ(path->count, n + 3);
    for (int i = 0; i < 5; ++i) {
      expectAxis(path->points[i], {5.0 * i, 0, 0}, 0, "first stretch");
      expectAxis(path->axes[i], g0, 1e-12, "first stretch");
    }
    for (int j = 0; j < 4; ++j) {
      expectAxis(path->points[n - 4 + j], {25.0 + 5 * j, 0, 0}, 0, "second stretch");
      expectAxis(path->axes[n - 4 + j], g1, 1e-12, "second stretch");
      EXPECT_EQ(path->flags[n - 4 + j], 0);
    }
    // The loop leaves point 5's place and turns from one axis to the other.
    expectAxis(path->points[5], {25, 0, 0}, 1e-12, "loop start");
    expectAxis(path->axes[5], g0, 1e-12, "loop start");
    expectAxis(path->axes[n - 5], g1, 1e-12, "loop end");
    for (int i = 5; i < n - 4; ++i) {
      EXPECT_EQ(path->flags[i], pathMakeFlag(0, 1)) << i;
      EXPECT_EQ(path->bytes[i], 1) << i;
      EXPECT_LT(vec3Distance(path->points[i], {25, 0, 0}), 2 + 30 + 1e-9) << i;
    }
    // The run keeps its parameter span; the points after it keep theirs.
    EXPECT_EQ(path->params[0], 0.0);
    EXPECT_NEAR(path->params[n - 1], 8.0, 1e-12);
    for (int i = 1; i < n + 3; ++i) EXPECT_GT(path->params[i], path->params[i - 1]) << i;
    for (int j = 0; j < 3; ++j) {
      expectAxis(path->points[n + j], tail[j], 0, "tail");
      EXPECT_EQ(path->params[n + j], 9.0 + j);
    }
    // The single point after the link became a link point.
    EXPECT_EQ(pathPointKind(path, n + 1), PATH_KIND_LINK);
    for (int i = 0; i < n; ++i) EXPECT_TRUE(refFree(path->points[i], path->axes[i])) << i;
    if (!first) {
      first = path;
      continue;
    }
    for (int i = 0; i < path->count; ++i) {
      expectAxis(path->points[i], first->points[i], 0, "threads");
      expectAxis(path->axes[i], first->axes[i], 0, "threads");
      EXPECT_EQ(path->params[i], first->params[i]);
    }
    pathFree(path);
  }
  pathFree(first);
}

// Three stretches leaning toward +x, +y and -x: two loops, the second laid
// in front of the third stretch's first point where the first loop moved it.
TEST_F(TiltConnect, ThreeStretchesTwoLoops) {
  load({wallY(500)});
  Axes axes;
  for (double az : {0.0, 90.0, 180.0})
    for (int i = 0; i < 4; ++i) axes.push_back({30, az});
  ToolPath* run = runOf(axes);
  EXPECT_EQ(tiltConnectSearch(run, &params, nullptr, &scene.part.model, &settings, 0), 1);
  const int L = kLoopPoints;
  ASSERT_EQ(run->count, 12 + 2 * L);
  const Vec3 g[3] = {axisOf(30, 0), axisOf(30, 90), axisOf(30, 180)};
  for (int s = 0; s < 3; ++s) {
    for (int i = 0; i < 4; ++i) {
      const int at = 4 * s + i + s * L;
      expectAxis(run->points[at], {5.0 * (4 * s + i), 0, 0}, 0, "stretch " + std::to_string(s));
      expectAxis(run->axes[at], g[s], 1e-12, "stretch " + std::to_string(s));
    }
  }
  for (int s = 1; s < 3; ++s) {
    const int start = 4 * s + (s - 1) * L;  // the loop's first point, on the stretch's first point
    expectAxis(run->points[start], {20.0 * s, 0, 0}, 1e-12, "loop start");
    expectAxis(run->axes[start], g[s - 1], 1e-12, "loop start axis");
    expectAxis(run->axes[start + L - 1], g[s], 1e-12, "loop end axis");
    for (int k = 0; k < L; ++k) EXPECT_EQ(run->bytes[start + k], 1) << s << " " << k;
  }
  for (int i = 1; i < run->count; ++i) EXPECT_GT(run->params[i], run->params[i - 1]) << i;
  EXPECT_EQ(messages(), std::vector<std::string>{"6100,3"});
  pathFree(run);
}

// Break lines: the line x = 22.5 cuts the run between points 4 and 5; the
// crossing goes in (its axis halfway between the neighbours', z =
// cos 30 / cos(half their angle)) and breaks the run there. Each side's
// sector spans 45 degrees: its axis is its middle direction at the crossing's
// z; the loop goes in at the crossing.
TEST_F(TiltConnect, BreakLinesCutTheRunIntoStretches) {
  load({wallY(165)});
  std::vector<PathBreakLine> lines = {{{22.5, -100, 0}, {22.5, 100, 0}}};
  std::vector<int32_t> store(8, -1);
  PathBreakList breaks{int32_t(store.size()), 1, 0, lines.data(), store.data()};
  ToolPath* run = runOf(kTwoStretches);
  EXPECT_EQ(tiltConnectSearch(run, &params, &breaks, &scene.part.model, &settings, 0), 1);
  ASSERT_EQ(breaks.breakCount, 1);
  EXPECT_EQ(store[0], 5);
  const int n = 10 + kLoopPoints;
  ASSERT_EQ(run->count, n);
  // The crossing's axis bisects the neighbours' (dot product cos^2 30): its z
  // is cos 30 over the cosine of half their angle.
  const double cosFull = std::cos(30 * kDeg) * std::cos(30 * kDeg);  // their dot product
  const double z = std::cos(30 * kDeg) / std::sqrt((1 + cosFull) / 2);
  const double s = std::sqrt(1 - z * z);
  const Vec3 h0{s * std::cos(22.5 * kDeg), s * std::sin(22.5 * kDeg), z};
  const Vec3 h1{s * std::cos(67.5 * kDeg), s * std::sin(67.5 * kDeg), z};
  for (int i = 0; i < 5; ++i) expectAxis(run->axes[i], h0, 1e-9, "before the line");
  expectAxis(run->points[5], {22.5, 0, 0}, 1e-12, "the crossing starts the loop");
  for (int i = n - 5; i < n; ++i) expectAxis(run->axes[i], h1, 1e-9, "after the line");
  expectAxis(run->points[n - 5], {22.5, 0, 0}, 1e-12, "the crossing");
  for (int i = 1; i < n; ++i) EXPECT_GT(run->params[i], run->params[i - 1]) << i;
  for (int i = 0; i < n; ++i) EXPECT_TRUE(refFree(run->points[i], run->axes[i])) << i;
  EXPECT_EQ(messages(), std::vector<std::string>{"6100,2"});
  pathFree(run);
}

// A floor under the run (z <= 0) refuses every loop: the ball at the loop's
// lower points lies 5 deep in it. The search tries points 5 and 4 (the middle
// of 4 and 5) with the factors 1.0, 0.9, ..., 0.2, 0.1, 0.09, ..., 0.01, then
// sends 6103 and cuts the run before point 4. Through the entry the path
// keeps its points and axes.
TEST_F(TiltConnect, FailingConnectTriesNineteenFactors) {
  load({floorBox()});
  const double factors[] = {1.0, 0.9, 0.8, 0.7, 0.6, 0.5, 0.4, 0.3, 0.2, 0.1,
                            0.09, 0.08, 0.07, 0.06, 0.05, 0.04, 0.03, 0.02, 0.01};
  for (int threads : {1, 16}) {
    omp_set_num_threads(threads);
    tiltConnectResetRun();  // also clears the hook
    tiltConnectSetAttemptHook(recordAttempt);
    attempts().clear();
    ToolPath* run = runOf(kTwoStretches);
    EXPECT_EQ(tiltConnectSearch(run, &params, nullptr, &scene.part.model, &settings, 0), -2);
    ASSERT_EQ(attempts().size(), 38u);
    for (size_t k = 0; k < 38; ++k) {
      EXPECT_EQ(attempts()[k].n, k % 2 == 0 ? 5 : 4) << k;
      EXPECT_NEAR(attempts()[k].factor, factors[k / 2], 1e-15) << k;
    }
    EXPECT_EQ(run->count, 4);
    EXPECT_EQ(messages(), (std::vector<std::string>{"6103,0", "6100,2"}));
    pathFree(run);
  }
  ToolPath* path = runOf(kTwoStretches);
  EXPECT_EQ(tiltAvoidByConnect(path, &params, nullptr, &scene.part.model, &settings, 0), -2);
  ASSERT_EQ(path->count, 9);
  for (int i = 0; i < 9; ++i) expectAxis(path->axes[i], axisOf(kTwoStretches[i].first, kTwoStretches[i].second), 0, "kept");
  EXPECT_EQ(messages(), std::vector<std::string>{"6103,0"});  // two segments were reported already
  pathFree(path);
}

// The second stretch starting at point 1: the first attempt (point 1) fails
// on the floor, the next connect point would be the run's first: -2 at once,
// no 6103, the run not cut.
TEST_F(TiltConnect, ConnectPointOnTheFirstPointFails) {
  load({floorBox()});
  tiltConnectSetAttemptHook(recordAttempt);
  ToolPath* run = runOf({{30, 0}, {30, 90}, {30, 90}, {30, 90}, {30, 90}});
  EXPECT_EQ(tiltConnectSearch(run, &params, nullptr, &scene.part.model, &settings, 0), -2);
  ASSERT_EQ(attempts().size(), 1u);
  EXPECT_EQ(attempts()[0].n, 1);
  EXPECT_EQ(attempts()[0].factor, 1.0);
  EXPECT_EQ(run->count, 5);
  EXPECT_EQ(messages(), std::vector<std::string>{"6100,2"});
  pathFree(run);
}

// The wall y >= 145 meets the head leaning 30 degrees toward it (152.0): the
// second stretch's first point collides with its sector's axis and with its
// own, so the stretches cannot be covered. The assembly test runs whenever
// the collision check is on and a z-map exists, rows or none.
TEST_F(TiltConnect, AssemblyTestNeedsTheCheckAndAZMap) {
  load({wallY(145)});
  EXPECT_FALSE(refFree({25, 0, 0}, axisOf(30, 90)));
  ZMap withRows{};
  withRows.rows = 3;
  struct Case {
    int16_t check;
    ZMap* zmap;
    int result, intervals;
  } cases[] = {{1, &zmap, -2, 1}, {1, &withRows, -2, 1}, {0, &zmap, 1, 2}, {1, nullptr, 1, 2}};
  for (const Case& c : cases) {
    settings.collisionCheck = c.check;
    settings.zMap = c.zmap;
    ToolPath* run = runOf(kTwoStretches);
    AxisIntervalList* list = axisIntervalListCreate(kTiltConnectIntervals);
    EXPECT_EQ(tiltSectorIntervals(run, &scene.part.model, &settings, list, 0, 8, std::cos(45 * kDeg)), c.result)
        << c.check << " " << (c.zmap ? c.zmap->rows : -1);
    EXPECT_EQ(list->count, c.intervals);
    EXPECT_EQ(list->entries[0].first, 0);
    EXPECT_EQ(list->entries[0].last, 4);
    axisIntervalListFree(list);
    pathFree(run);
  }
}

// The wall y >= 155; points 5 .. 8 lean 30 degrees toward azimuths 90, 90,
// 60 and 90, point 7 moved to y = 10. Their sector (60 to 90 degrees) gives
// (30, 75), reaching 200 sin 30 sin 75 + 60 sqrt(1 - (sin 30 sin 75)^2) =
// 149.1 along y: free at 5 and 6, colliding at 7 (159.1), so the stretch is
// cut before 7. From 7 the sector's axis collides at once and point 7's own
// axis (140.7, 150.7 at y = 10) covers 7 and 8.
TEST_F(TiltConnect, StretchCutBeforeItsFirstCollision) {
  load({wallY(155)});
  ToolPath* run = runOf({{30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 90}, {30, 90}, {30, 60}, {30, 90}});
  run->points[7].y = 10;
  EXPECT_TRUE(refFree(run->points[5], axisOf(30, 75)));
  EXPECT_FALSE(refFree(run->points[7], axisOf(30, 75)));
  EXPECT_TRUE(refFree(run->points[7], axisOf(30, 60)));
  EXPECT_TRUE(refFree(run->points[8], axisOf(30, 60)));
  AxisIntervalList* list = axisIntervalListCreate(kTiltConnectIntervals);
  EXPECT_EQ(tiltSectorIntervals(run, &scene.part.model, &settings, list, 0, 8, std::cos(45 * kDeg)), 1);
  ASSERT_EQ(list->count, 3);
  const int spans[3][2] = {{0, 4}, {5, 6}, {7, 8}};
  const Vec3 axes[3] = {axisOf(30, 0), axisOf(30, 75), axisOf(30, 60)};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(list->entries[k].first, spans[k][0]) << k;
    EXPECT_EQ(list->entries[k].last, spans[k][1]) << k;
    expectAxis(list->entries[k].axis, axes[k], 1e-12, "interval " + std::to_string(k));
  }
  axisIntervalListFree(list);
  pathFree(run);
}

// One point before the wall x >= 140: leaning 30 degrees toward azimuth phi
// the head reaches 100 cos(phi) + 60 sqrt(1 - cos^2(phi) / 4) along x. The
// axis turns a degree at a time, either way, until the reference finds it
// free; the turn by one degree less collides. A sector of +-5 degrees is left
// before that: -2.
TEST_F(TiltConnect, TurnAxisInSectorUntilFree) {
  load({wallX(140)});
  ToolPath* run = runOf({{30, 0}});
  AxisSector wide{{std::cos(-60 * kDeg), std::sin(-60 * kDeg)}, {std::cos(60 * kDeg), std::sin(60 * kDeg)}, 0, 0, 0};
  Vec3 a = axisOf(30, 0);
  EXPECT_FALSE(refFree(run->points[0], a));
  ASSERT_EQ(tiltTurnAxisInSector(run, &settings, 0, 0, &a, &wide), 1);
  const double az = std::atan2(a.y, a.x) / kDeg;
  const int k = int(std::lround(std::fabs(az)));
  EXPECT_NEAR(std::fabs(az), k, 1e-9);
  EXPECT_NEAR(a.z, std::cos(30 * kDeg), 1e-15);
  const double sign = az > 0 ? 1 : -1;
  EXPECT_TRUE(refFree(run->points[0], a));
  EXPECT_FALSE(refFree(run->points[0], axisOf(30, sign * (k - 1))));
  int want = 0;
  while (!refFree(run->points[0], axisOf(30, want))) ++want;
  EXPECT_EQ(k, want);

  AxisSector narrow{{std::cos(-5 * kDeg), std::sin(-5 * kDeg)}, {std::cos(5 * kDeg), std::sin(5 * kDeg)}, 0, 0, 0};
  Vec3 b = axisOf(30, 0);
  EXPECT_EQ(tiltTurnAxisInSector(run, &settings, 0, 0, &b, &narrow), -2);
  // Free as given: no turn.
  Vec3 c = axisOf(30, 90);
  EXPECT_EQ(tiltTurnAxisInSector(run, &settings, 0, 0, &c, &narrow), 1);
  expectAxis(c, axisOf(30, 90), 0, "free as given");
  pathFree(run);
}

// Without walls (every point free): one interval when the axes fit the
// spread limit (all points on the sector's axis, no loop, 6100 with 1 on the
// first run), a spread limit beyond 179 degrees (or none) used as 179 and
// written back; a last point outside the sector joins the stretch before it.
TEST_F(TiltConnect, SpreadLimitOneIntervalAndMessages) {
  load({wallY(500)});
  const double nan = std::nan("");
  struct Case {
    const char* what;
    Axes axes;
    double spread, written;
    int count;            // points after the search
    Vec3 axis;            // of every point when one interval
    std::vector<std::string> messages;
  } cases[] = {
      {"within the limit", {{30, 0}, {20, 10}, {30, 20}}, 45, 45, 3, axisOf(20, 10), {"6100,1"}},
      {"200 used as 179", {{30, 0}, {30, 0}, {30, 90}, {30, 90}}, 200, 179, 4, axisOf(30, 45), {}},
      {"NaN used as 179", {{30, 0}, {30, 0}, {30, 90}, {30, 90}}, nan, 179, 4, axisOf(30, 45), {}},
      {"91 degrees", {{30, 0}, {30, 0}, {30, 90}, {30, 90}}, 91, 91, 4, axisOf(30, 45), {}},
      {"89 degrees", {{30, 0}, {30, 0}, {30, 90}, {30, 90}}, 89, 89, 4 + kLoopPoints, {}, {"6100,2"}},
      {"last point joins", {{30, 0}, {30, 0}, {30, 0}, {30, 90}}, 45, 45, 4, axisOf(30, 0), {"6100,1"}},
  };
  for (const Case& c : cases) {
    ToolPath* run = runOf(c.axes);
    Vec3 p{c.spread, 1, 30};
    EXPECT_EQ(tiltConnectSearch(run, &p, nullptr, &scene.part.model, &settings, 0), 1) << c.what;
    EXPECT_EQ(p.x, c.written) << c.what;
    EXPECT_EQ(p.y, 1.0);
    EXPECT_EQ(p.z, 30.0);
    ASSERT_EQ(run->count, c.count) << c.what;
    if (c.count == int(c.axes.size())) {
      for (int i = 0; i < run->count; ++i) expectAxis(run->axes[i], c.axis, 1e-12, c.what);
    }
    EXPECT_EQ(messages(), c.messages) << c.what;
    pathFree(run);
  }
  // A new run reports again.
  tiltConnectResetRun();
  EXPECT_EQ(tiltConnectReportedSegments(), -1);
  ToolPath* run = runOf({{30, 0}, {30, 0}});
  EXPECT_EQ(tiltConnectSearch(run, &params, nullptr, &scene.part.model, &settings, 0), 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"6100,1"});
  // Arc-length parameters.
  EXPECT_EQ(run->params[1], 5.0);
  pathFree(run);
}

// Runs through the entry: single points become link points; no run of two
// points gives 0; vertical first axes cannot be filled (-2).
TEST_F(TiltConnect, EntryRunsAndVerticalAxes) {
  load({wallY(500)});
  {
    ToolPath* p = runOf({{30, 0}}, {2, 0, 2, 2, 0});
    EXPECT_EQ(tiltAvoidByConnect(p, &params, nullptr, &scene.part.model, &settings, 0), 0);
    for (int i = 0; i < p->count; ++i) EXPECT_EQ(pathPointKind(p, i), PATH_KIND_LINK) << i;
    pathFree(p);
  }
  {
    ToolPath* p = runOf({}, {});
    EXPECT_EQ(tiltAvoidByConnect(p, &params, nullptr, &scene.part.model, &settings, 0), 0);
    pathFree(p);
  }
  struct Case {
    const char* what;
    Axes axes;
    int result;
  } cases[] = {
      {"first axes vertical", {{-1, 0}, {-1, 0}, {30, 0}, {30, 0}}, -2},
      {"all vertical", {{-1, 0}, {-1, 0}, {-1, 0}}, -2},
      {"vertical after a leaning one", {{30, 0}, {-1, 0}, {-1, 0}}, 1},
  };
  for (const Case& c : cases) {
    ToolPath* p = runOf(c.axes);
    EXPECT_EQ(tiltAvoidByConnect(p, &params, nullptr, &scene.part.model, &settings, 0), c.result) << c.what;
    if (c.result == 1) {
      for (int i = 0; i < p->count; ++i) expectAxis(p->axes[i], axisOf(30, 0), 1e-12, c.what);
    }
    pathFree(p);
  }
  // A filled axis that collides fails the fill: the wall y >= 145 against
  // (0, sin 30, cos 30) carried over to point 2.
  load({wallY(145)});
  ToolPath* p = runOf({{30, 90}, {30, 0}, {-1, 0}});
  p->points[0] = {0, -200, 0};
  EXPECT_EQ(tiltFillVerticalAxes(p, &settings), 1);
  p->axes[1] = axisOf(30, 90);
  p->axes[2] = {0, 0, 1};
  EXPECT_EQ(tiltFillVerticalAxes(p, &settings), -1);
  pathFree(p);
}

// Hostile runs end with a result, with the collision check on and off:
// not-finite axes (a success leaves only finite axes) and points (never a
// success), coincident points (no parameter span: a single interval's axes
// go back point by point, a loop cannot be laid), far-off coordinates.
TEST_F(TiltConnect, HostileRunsEnd) {
  load({wallY(500)});
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* what;
    Axes axes;
    int badPoint;     // index whose point is set to `point` (-1 none)
    Vec3 point;
    int badAxis;      // index whose axis is set to `axis` (-1 none)
    Vec3 axis;
    bool coincident;  // every point at the origin
    double offset;    // added to every x
    std::vector<int> results;
  } cases[] = {
      {"NaN axis", kTwoStretches, -1, {}, 6, {nan, nan, nan}, false, 0, {1, -2}},
      {"infinite axis", kTwoStretches, -1, {}, 2, {inf, 0, 1}, false, 0, {1, -2}},
      {"NaN point", kTwoStretches, 6, {nan, 0, 0}, -1, {}, false, 0, {-2}},
      {"NaN point first", kTwoStretches, 0, {nan, 0, 0}, -1, {}, false, 0, {-2}},
      {"infinite point last", kTwoStretches, 8, {40, inf, 0}, -1, {}, false, 0, {-2}},
      {"NaN height at a stretch start", kTwoStretches, -1, {}, 5, {0, 0.5, nan}, false, 0, {1, -2}},
      {"NaN height at the first point", kTwoStretches, -1, {}, 0, {0.5, 0, nan}, false, 0, {1, -2}},
      {"NaN direction, finite height", kTwoStretches, -1, {}, 3, {nan, 0.5, 0.8}, false, 0, {1, -2}},
      {"NaN height, one stretch", {{30, 0}, {30, 5}, {30, 10}}, -1, {}, 0, {0.5, 0, nan}, false, 0, {1, -2}},
      {"infinite height, one stretch", {{30, 0}, {30, 5}, {30, 10}}, -1, {}, 1, {0.5, 0, inf}, false, 0, {1, -2}},
      {"coincident, one stretch", {{30, 0}, {30, 10}, {30, 20}}, -1, {}, -1, {}, true, 0, {1}},
      {"coincident, two stretches", kTwoStretches, -1, {}, -1, {}, true, 0, {-2}},
      {"far off", kTwoStretches, -1, {}, -1, {}, false, 1e9, {1}},
  };
  for (int check : {1, 0}) {
    for (const Case& c : cases) {
      settings.collisionCheck = check;
      ToolPath* p = runOf(c.axes, {2});
      for (int i = 0; i < int(c.axes.size()); ++i) {
        if (c.coincident) p->points[i] = {0, 0, 0};
        p->points[i].x += c.offset;
      }
      if (c.badPoint >= 0) p->points[c.badPoint] = c.point;
      if (c.badAxis >= 0) p->axes[c.badAxis] = c.axis;
      const int r = tiltAvoidByConnect(p, &params, nullptr, &scene.part.model, &settings, 0);
      EXPECT_NE(std::find(c.results.begin(), c.results.end(), r), c.results.end())
          << c.what << " gave " << r << " (check " << check << ")";
      if (r == 1) {
        for (int i = 0; i < p->count; ++i) EXPECT_TRUE(vec3Finite(p->axes[i])) << c.what;
      }
      if (c.coincident && r == 1) {
        for (int i = 0; i < 3; ++i) expectAxis(p->axes[i], axisOf(30, 10), 1e-12, c.what);
      }
      pathFree(p);
    }
  }
}

// Refused allocations: every outcome is a result (1 with the whole loop in,
// or -1 / -2), never a crash or leak.
TEST_F(TiltConnect, RefusedAllocations) {
  load({wallY(500)});
  settings.collisionCheck = 0;
  settings.zMap = nullptr;
  ToolPath* path = runOf(kTwoStretches, {2});
  int result = 0;
  const auto steps = testsupport::stepAllocationFailures(
      [&] {
        Vec3 p = params;
        result = tiltAvoidByConnect(path, &p, nullptr, &scene.part.model, &settings, 0);
        return result == 1;
      },
      [&](bool ok, bool, long) {
        if (ok) {
          EXPECT_EQ(path->count, 10 + kLoopPoints);
          for (int i = 1; i < path->count; ++i) EXPECT_GT(path->params[i], path->params[i - 1]) << i;
        } else {
          EXPECT_TRUE(result == -1 || result == -2) << result;
        }
        pathFree(path);
        path = runOf(kTwoStretches, {2});
      });
  EXPECT_TRUE(steps.finished);
  pathFree(path);
}

}  // namespace

// Hostile connect parameters on the two-stretch run beside a far wall: a
// radius of 0, below 0, not finite, far too large or tiny; a lift of 0,
// below 0 or not finite; a NaN spread limit (taken as 179 degrees: one
// interval, no loop). Each ends with a result; a success leaves finite points
// and axes, and a NaN or infinite radius or lift never succeeds.
TEST_F(TiltConnect, HostileConnectParametersEnd) {
  load({wallY(500)});
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* what;
    Vec3 params;
    int joins;  // loops spliced on success; -1 when no success is allowed
  } cases[] = {
      {"radius 0", {45, 0, 30}, -1},      {"radius -1", {45, -1, 30}, -1}, {"radius NaN", {45, nan, 30}, -1},
      {"radius inf", {45, inf, 30}, -1},  {"radius 1e5", {45, 1e5, 30}, 1}, {"tiny radius", {45, 1e-4, 30}, 1},
      {"lift 0", {45, 1, 0}, 1},          {"lift -30", {45, 1, -30}, 1},    {"lift NaN", {45, 1, nan}, -1},
      {"lift inf", {45, 1, inf}, -1},     {"spread NaN", {nan, 1, 30}, 0},
  };
  for (const Case& c : cases) {
    ToolPath* p = runOf(kTwoStretches, {2});
    const int count = p->count;
    Vec3 params = c.params;
    const int r = tiltAvoidByConnect(p, &params, nullptr, &scene.part.model, &settings, 0);
    EXPECT_TRUE(r == 1 || r == -2) << c.what << " gave " << r;
    if (c.joins < 0) {
      EXPECT_EQ(r, -2) << c.what;
    }
    if (std::isnan(c.params.x)) {
      EXPECT_EQ(params.x, 179.0) << c.what;
    }
    if (r == 1) {
      EXPECT_EQ(p->count == count, c.joins == 0) << c.what;
      for (int i = 0; i < p->count; ++i)
        EXPECT_TRUE(vec3Finite(p->points[i]) && vec3Finite(p->axes[i])) << c.what << " point " << i;
    }
    pathFree(p);
  }
}

// Three stretches of four points (+x, +y, -x) and a floor under the third
// (x >= 38): the first loop goes in front of point 4; the second join's
// loops at points 8 and 7 (where the first loop moved them) meet the floor,
// and its search stays between the second stretch's last and the third's
// first point (their middle counted after the first loop moved both): the
// second stretch keeps its own axis and the run is cut after 6103.
TEST_F(TiltConnect, LaterSearchStaysBetweenItsStretches) {
  load({wallY(500), {{{38, -kBig, -kBig}, {kBig, kBig, 0}}, {{0, 0, -1}, 0}}});
  Axes axes;
  for (double az : {0.0, 90.0, 180.0})
    for (int i = 0; i < 4; ++i) axes.push_back({30, az});
  tiltConnectSetAttemptHook(recordAttempt);
  ToolPath* run = runOf(axes);
  const int r = tiltConnectSearch(run, &params, nullptr, &scene.part.model, &settings, 0);
  const int L = kLoopPoints;
  ASSERT_FALSE(attempts().empty());
  EXPECT_EQ(attempts()[0].n, 4);
  for (size_t k = 1; k < attempts().size(); ++k)
    EXPECT_TRUE(attempts()[k].n == 8 + L || attempts()[k].n == 7 + L) << k << ": n " << attempts()[k].n;
  EXPECT_EQ(r, -2);
  EXPECT_EQ(run->count, 7 + L);
  for (int i = 4 + L; i < run->count; ++i) expectAxis(run->axes[i], axisOf(30, 90), 1e-12, "second stretch");
  pathFree(run);
}
