// The tilt driver on contexts made here: single-point runs, the kept axes and
// the recorded end, the join to the previous end at 1.4 and 1.6, no context,
// a failing strategy that ends the path after its run, every strategy of the
// table through the driver against its closed form or the strategy called
// directly on a copy, the holder check after the strategy beside a wall
// (judged by the assembly outline's reach) at 1, 2, 8 and 16 threads, the
// keep-copy switch and the restored azimuths by hand.
#include "flank/tilt_driver.h"

#include "flank/auto_tilt.h"
#include "flank/axis_smooth.h"
#include "flank/tilt_crange.h"
#include "flank/tilt_curves.h"
#include "flank/tilt_inner_offset.h"
#include "flank/tilt_strategies.h"
#include "geometry/axis.h"
#include "macros/macro_def.h"
#include "surface/surf_model.h"
#include "tilt_fixture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using tilttest::TiltTest;

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;
constexpr double kTilt = 0.3;
constexpr double kMax = 1.2;

// +Z tilted by `tilt` toward the azimuth.
Vec3 tilted(double tilt, double azimuth) {
  return {std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
}

void expectAxis(const Vec3& got, const Vec3& want, const std::string& what, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// A path through the points, parameters 0, 1, 2 ..., axes (0, 0, 1) unless given.
ToolPath* pathOf(const std::vector<Vec3>& pts, const std::vector<Vec3>& axes = {}, const std::vector<int>& kinds = {}) {
  ToolPath* p = pathCreate(int32_t(pts.size()) + 2, 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(p, double(i), pts[i], pathMakeFlag(kinds.empty() ? 0 : kinds[i], 0),
               axes.empty() ? Vec3{0, 0, 1} : axes[i], 0);
  return p;
}

ToolPath* copyOf(const ToolPath* p) {
  ToolPath* c = pathCreate(p->count + 2, 1);
  pathCopy(c, p);
  return c;
}

std::vector<Vec3> lineX(int n, double x0, double step, double y = 0, double z = 0) {
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) pts.push_back({x0 + step * i, y, z});
  return pts;
}

// The strategies' own run state back to its start.
void resetStrategies() {
  tiltStrategiesResetRun();
  tiltCrangeResetRun();
  innerOffsetResetRun();
  autoTiltResetRun();
  axisSmoothResetRun();
}

// The strategies' inputs: tilt curves along x at y = 10 (north) and y = -4,
// a key curve across x = 5 with the axis `key`, a spline tilt curve over the
// parameters 0 .. 10 with its bases at y = 120.
struct StrategyInputs {
  std::vector<Vec3> north{{-50, 10, 0}, {50, 10, 0}}, south{{-50, -4, 0}, {50, -4, 0}};
  TiltCurve southCurve{2, south.data(), nullptr};
  TiltCurve curves{2, north.data(), &southCurve};
  Vec3 keyAxis = tilted(0.25, 2.0);
  ToolPath* keyPath = pathOf({{5, -5, 0}, {5, 5, 0}}, {keyAxis, keyAxis});
  TiltKeyNode key{keyPath, nullptr};
  std::vector<TiltSplineEntry> entries{{{0, 140, 0}, {0, 160, 0}, {0, 120, 0}}, {{10, 140, 0}, {10, 160, 0}, {10, 120, 0}}};
  std::vector<double> params{0, 10};
  TiltSplineCurve spline{2, entries.data(), params.data()};
  StrategyInputs() = default;
  StrategyInputs(const StrategyInputs&) = delete;
  StrategyInputs& operator=(const StrategyInputs&) = delete;
  ~StrategyInputs() { pathFree(keyPath); }
};

class TiltDriver : public TiltTest {
 protected:
  void SetUp() override {
    TiltTest::SetUp();
    ctx = tiltContextInitial();
    tiltSetContext(&ctx);
    settings.tiltAngle = kTilt;
    settings.maxTilt = kMax;
    settings.tiltStrategy = 7;
    tool.type = 1;
    tool.radius = 5;
    tool.cornerRadius = 5;
    model.tool = &tool;
  }
  void TearDown() override {
    tiltSetContext(nullptr);
    tiltSetKeepCopy(0);
    TiltTest::TearDown();
  }
  TiltContext ctx{};
  ToolShape tool{};
  SurfaceModel model{};
};

// Single-point runs only: each becomes kind 2 (a collision point stays), no
// strategy runs, result 0. Strategy 7 keeps the axes and records the run's
// end; a run of one point records the default axis before its end.
TEST_F(TiltDriver, SinglePointsAndTheKeptRun) {
  ToolPath* singles = pathOf({{0, 0, 0}, {0, 0, 9}, {5, 0, 0}, {5, 0, 9}, {9, 0, 0}}, {}, {0, 2, 0, 10, 0});
  EXPECT_EQ(tiltApplyToPath(&model, &settings, singles), 0);
  ASSERT_EQ(singles->count, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pathPointKind(singles, i), i == 3 ? 10 : 2) << i;
  EXPECT_EQ(tiltCallCount(), 0);
  EXPECT_EQ(ctx.havePrevious, 0);
  pathFree(singles);

  const std::vector<Vec3> axes = {tilted(0.1, 0.5), tilted(0.2, 1.5), tilted(0.4, -2.0)};
  ToolPath* run = pathOf({{0, 0, 0}, {3, 1, 0}, {6, 2, 1}}, axes);
  EXPECT_EQ(tiltApplyToPath(&model, &settings, run), 1);
  ASSERT_EQ(run->count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(run->axes[i].x, axes[size_t(i)].x);
    EXPECT_EQ(run->axes[i].y, axes[size_t(i)].y);
    EXPECT_EQ(run->axes[i].z, axes[size_t(i)].z);
    EXPECT_EQ(run->params[i], double(i));
  }
  EXPECT_EQ(tiltCallCount(), 1);
  EXPECT_EQ(ctx.havePrevious, 1);
  expectAxis(ctx.previousEnd, {6, 2, 1}, "end", 0);
  expectAxis(ctx.previousEndAxis, axes[2], "end axis", 0);
  expectAxis(ctx.axisBeforeEnd, axes[1], "axis before", 0);
  EXPECT_TRUE(messages().empty());
  pathFree(run);

  ToolPath* one = pathOf({{1, 2, 3}}, {axes[0]});
  EXPECT_EQ(tiltRunStrategy(&model, one, &settings), 1);
  expectAxis(ctx.previousEnd, {1, 2, 3}, "end of one point", 0);
  expectAxis(ctx.axisBeforeEnd, {0, 0, 0}, "default axis before the end", 0);
  pathFree(one);

  // The run start clears the carried end and the counter, not the context.
  tiltDriverResetRun();
  EXPECT_EQ(tiltContext(), &ctx);
  EXPECT_EQ(ctx.havePrevious, 0);
  EXPECT_EQ(tiltCallCount(), 0);
}

// The join: a first point 1.6 from the previous end is left alone; at 1.4
// with another axis the first 5 tool radii (25) turn from the previous end
// axis (B equal, C from pi/2 to 0), the rest keep theirs; with its own axis
// nothing is blended. Without a holder check after it the avoidance context
// is cleared again; without *AVOID_STRATEGY nothing is joined.
TEST_F(TiltDriver, JoinToThePreviousEnd) {
  settings.avoidStrategy = 1;
  const Vec3 own = tilted(kTilt, 0), previous = tilted(kTilt, kPi / 2);
  struct Case {
    double gap;
    Vec3 previousAxis;
    int avoidStrategy;
    bool blended;
  } cases[] = {{1.6, previous, 1, false}, {1.4, previous, 1, true}, {1.4, own, 1, false}, {1.4, previous, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gap);
    settings.avoidStrategy = int16_t(c.avoidStrategy);
    ctx.havePrevious = 1;
    ctx.previousEnd = {-c.gap, 0, 0};
    ctx.previousEndAxis = c.previousAxis;
    linkMacroSetAvoidContext(0);
    const std::vector<Vec3> pts = lineX(21, 0, 2);
    ToolPath* run = pathOf(pts, std::vector<Vec3>(pts.size(), own));
    ToolPath* expected = copyOf(run);
    if (c.blended) {
      ASSERT_GE(tiltBlendStartFromPrevious(expected, previous, &settings), 0);
    }
    EXPECT_EQ(tiltApplyToPath(&model, &settings, run), 1);
    ASSERT_EQ(run->count, 21);
    for (int i = 0; i < 21; ++i) {
      expectAxis(run->axes[i], expected->axes[i], "as the blend on a copy " + std::to_string(i), 0);
      if (!c.blended || pts[size_t(i)].x > 25) expectAxis(run->axes[i], own, "own axis " + std::to_string(i));
    }
    if (c.blended) {
      expectAxis(run->axes[0], previous, "the previous end axis", 1e-9);
      double before = kPi / 2 + 1e-9;
      for (int i = 0; i < 21; ++i) {
        EXPECT_NEAR(std::acos(run->axes[i].z), kTilt, 1e-9) << "B kept " << i;
        const double cNow = std::atan2(run->axes[i].y, run->axes[i].x);
        EXPECT_LE(cNow, before) << i;
        before = cNow;
      }
      EXPECT_GT(std::atan2(run->axes[6].y, run->axes[6].x), 0.01) << "turning on the way";
    }
    EXPECT_EQ(linkMacroAvoidContext(), 0) << "no holder check followed";
    expectAxis(ctx.previousEnd, pts.back(), "the run's end", 0);
    pathFree(run);
    pathFree(expected);
  }
}

// No context: -1 at once, no message, the call counted, the path ends after
// the first run.
TEST_F(TiltDriver, NoContext) {
  tiltSetContext(nullptr);
  ToolPath* path = pathOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 0, 9}, {3, 0, 0}, {4, 0, 0}}, {}, {0, 0, 0, 2, 0, 0});
  EXPECT_EQ(tiltApplyToPath(&model, &settings, path), -1);
  EXPECT_EQ(path->count, 3);
  EXPECT_EQ(tiltCallCount(), 1);
  EXPECT_EQ(tiltRunStrategy(&model, path, &settings), -1);
  EXPECT_EQ(tiltCallCount(), 2);
  EXPECT_TRUE(messages().empty());
  ToolPath* empty = pathOf({});
  EXPECT_EQ(tiltApplyToPath(&model, &settings, empty), 0);
  pathFree(empty);
  pathFree(path);
  // A path without axes is refused.
  tiltSetContext(&ctx);
  ToolPath* bare = pathCreate(4, 0);
  pathAppend(bare, 0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  pathAppend(bare, 1, Vec3{1, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  EXPECT_EQ(tiltApplyToPath(&model, &settings, bare), -1);
  pathFree(bare);
}

// The chord strategy fails on a closed run: message 6014, -1, and the path
// ends after that run; the run before it keeps its chord lean and is the
// recorded end.
TEST_F(TiltDriver, FailingStrategyEndsThePathAfterItsRun) {
  settings.tiltStrategy = 9;
  std::vector<Vec3> pts = {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 0, 9}, {0, 5, 0}, {3, 8, 0}, {0, 5, 2},
                           {0, 5, 9}, {0, 9, 0},  {4, 9, 0}};
  ToolPath* path = pathOf(pts, {}, {0, 0, 0, 2, 0, 0, 0, 2, 0, 0});
  EXPECT_EQ(tiltApplyToPath(&model, &settings, path), -1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6014"}));
  EXPECT_EQ(path->count, 7);
  for (int i = 0; i < 3; ++i) expectAxis(path->axes[i], tilted(kTilt, 0), "chord lean " + std::to_string(i));
  expectAxis(ctx.previousEnd, pts[2], "end of the first run", 0);
  EXPECT_EQ(tiltCallCount(), 2);
  pathFree(path);
}

// Every number of the table through the driver: the closed form where there
// is one, and always the strategy (or its calls) on a copy with the
// driver's settings (*COLL_CHECK off).
TEST_F(TiltDriver, EveryStrategyThroughTheDriver) {
  const double s = std::sin(kTilt), c = std::cos(kTilt);
  StrategyInputs in;
  TiltCurve& curves = in.curves;
  TiltKeyNode& key = in.key;
  TiltSplineCurve& spline = in.spline;
  const Vec3 k = in.keyAxis;
  // A square of side 20 (counter-clockwise) for the inner offset.
  std::vector<Vec3> square;
  for (int i = 0; i <= 40; ++i) {
    const int side = i / 10, t = i % 10;
    const double u = 2.0 * t;
    const Vec3 corners[] = {{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 0}};
    const Vec3 a = corners[std::min(side, 3)], b = corners[std::min(side, 3) + 1];
    square.push_back(side == 4 ? Vec3{0, 0, 0} : Vec3{a.x + (b.x - a.x) * u / 20, a.y + (b.y - a.y) * u / 20, 0});
  }
  const std::vector<Vec3> line = lineX(13, 10, 1);  // x = 10 .. 22 on y = 0
  const std::vector<Vec3> steep(line.size(), tilted(1.4, 0.7));

  struct Case {
    std::string what;
    int strategy;
    std::function<void(TiltContext&)> context;
    std::vector<Vec3> pts, axes;
    int result;
    // The strategy on the copy; null: the kept axes.
    std::function<int(ToolPath*, PathSettings*)> direct;
    // The closed form of axis i, when there is one.
    std::function<Vec3(int, const ToolPath*)> byHand;
  };
  auto none = [](TiltContext&) {};
  const std::vector<Case> cases = {
      {"1 key vectors without keys lean along the path", 1, none, line, {}, 1,
       [](ToolPath* r, PathSettings* p) { return tiltKeyVectors(r, p); }, [&](int, const ToolPath*) { return Vec3{s, 0, c}; }},
      {"2 automatic with the fan", 2, [](TiltContext& t) { t.fan = 1; t.sideMode = 1; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) {
         autoTiltSetJoinDistance(5);
         if (tiltFanAverage(r, 5, 1, p->tiltAngle) < 0) return -1;
         return autoTiltRange(r, 0, r->count - 1, p, 0);
       },
       nullptr},
      {"12 automatic with the fan, right side", 12, [](TiltContext& t) { t.fan = 1; t.sideMode = 2; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) {
         autoTiltSetJoinDistance(5);
         if (tiltFanAverage(r, 5, 2, p->tiltAngle) < 0) return -1;
         return autoTiltRange(r, 0, r->count - 1, p, 0);
       },
       nullptr},
      {"3 toward the nearest curve point", 3, [&](TiltContext& t) { t.curves = &curves; t.directionKind = 2; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) { return tiltCurveNearest(r, &curves, p, 2, 0); },
       [&](int, const ToolPath*) { return Vec3{0, s, c}; }},
      {"3 synchronised", 3, [&](TiltContext& t) { t.curves = &curves; t.sync = 1; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) { return tiltCurveSync(r, &curves, p, 0); }, nullptr},
      {"4 sub-mode 0: the offset search", 4, [](TiltContext& t) { t.innerOffsetMode = 0; t.sideMode = 1; t.innerOffsetDistance = 2; },
       square, {}, 1, [](ToolPath* r, PathSettings* p) { return tiltInnerOffsetSearch(nullptr, r, p, nullptr, 1, 2); }, nullptr},
      {"4 sub-mode 1: leaned toward the inset", 4, [](TiltContext& t) { t.innerOffsetMode = 1; t.innerOffsetDistance = 2; },
       square, {}, 1, [](ToolPath* r, PathSettings* p) { return tiltInnerOffset(r, p, 2); }, nullptr},
      {"4 sub-mode 2: toward the run's own inset", 4,
       [](TiltContext& t) { t.innerOffsetMode = 2; t.innerOffsetDistance = 2; t.guideTiltDeg = 10; }, square, {}, 1,
       [](ToolPath* r, PathSettings* p) { return tiltInnerOffsetGuided(r, p, nullptr, 10, 2); }, nullptr},
      {"4 sub-mode 3: the spline tilt curve by path parameter", 4,
       [&](TiltContext& t) { t.innerOffsetMode = 3; t.spline = &spline; t.innerOffsetDistance = 2; t.splineCap = 3; },
       lineX(13, 0, 1), std::vector<Vec3>(13, tilted(0.2, -1.0)), 1, nullptr,
       [&](int i, const ToolPath*) { return i <= 10 ? Vec3{0, s, c} : tilted(0.2, -1.0); }},
      {"5 away from both curves, weighted", 5, [&](TiltContext& t) { t.curves = &curves; t.directionKind = 0; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) { return tiltCurvesWeighted(r, &curves, p, 0, 0); }, nullptr},
      {"5 synchronised, away", 5, [&](TiltContext& t) { t.curves = &curves; t.sync = 1; t.reverse = 1; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) { return tiltCurveSyncStepLimited(r, &curves, p, 1); }, nullptr},
      {"6 one fixed axis", 6, [](TiltContext& t) { t.fixedAzimuthDeg = 30; t.fixedTiltDeg = 20; }, line, {}, 1,
       [](ToolPath* r, PathSettings* p) { return axisSetFixedOnPath(p, r, 30, 20); },
       [](int, const ToolPath*) { return tilted(20 * kDeg, 30 * kDeg); }},
      {"7 kept", 7, none, line, steep, 1, nullptr, [&](int, const ToolPath*) { return tilted(1.4, 0.7); }},
      {"8 the crossed key curve", 8, [&](TiltContext& t) { t.keyCurves = &key; }, lineX(11, 0, 1), {}, 1,
       [&](ToolPath* r, PathSettings* p) {
         const TiltKeyNode* n = nullptr;
         return tiltNodeKeys(r, &key, p, &n);
       },
       [&](int, const ToolPath*) { return k; }},
      {"9 along the chord", 9, none, line, {}, 1, nullptr, [&](int, const ToolPath*) { return Vec3{s, 0, c}; }},
      {"9 along the reversed chord", 9, [](TiltContext& t) { t.reverse = 1; }, line, {}, 1, nullptr,
       [&](int, const ToolPath*) { return Vec3{-s, 0, c}; }},
      {"10 radially outward", 10, none, line, {}, 1, nullptr, [&](int, const ToolPath*) { return Vec3{s, 0, c}; }},
      {"10 outward, turned sideways", 10, [](TiltContext& t) { t.sideTilt = 0.1; }, line, {}, 1,
       [](ToolPath* r, PathSettings* p) { return tiltRadial(p, r, 0.1, 0, 0); }, nullptr},
      {"11 C range without the check keeps the axes", 11, [](TiltContext& t) { t.cRangeDeg = 20; }, line, steep, 1, nullptr,
       [&](int, const ToolPath*) { return tilted(1.4, 0.7); }},
      {"11 C range with the fan", 11, [](TiltContext& t) { t.cRangeDeg = 20; t.fan = 1; t.sideMode = 1; }, line, {}, 1,
       [&](ToolPath* r, PathSettings* p) { return tiltCrange(&model, r, p, 1, 20 * kDeg, 0, 0, 1); },
       [&](int, const ToolPath*) { return Vec3{0, s, c}; }},
      {"13 limited to *TILT_MAX", 13, none, line, steep, 1, nullptr, [&](int, const ToolPath*) { return tilted(kMax, 0.7); }},
      {"14 radially inward", 14, none, line, {}, 1, nullptr, [&](int, const ToolPath*) { return Vec3{-s, 0, c}; }},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(cs.what);
    ctx = tiltContextInitial();
    cs.context(ctx);
    settings.tiltStrategy = int16_t(cs.strategy);
    ToolPath* path = pathOf(cs.pts, cs.axes);
    ToolPath* expected = copyOf(path);
    if (cs.direct) {
      resetStrategies();
      PathSettings copy = settings;
      copy.collisionCheck = 0;
      EXPECT_GE(cs.direct(expected, &copy), 0);
    }
    resetStrategies();
    EXPECT_EQ(tiltApplyToPath(&model, &settings, path), cs.result);
    ASSERT_EQ(path->count, expected->count);
    for (int i = 0; i < path->count; ++i) {
      const std::string at = " at " + std::to_string(i);
      if (cs.direct) expectAxis(path->axes[i], expected->axes[i], "as called directly" + at, 0);
      if (cs.byHand) expectAxis(path->axes[i], cs.byHand(i, expected), "by hand" + at, 1e-9);
      expectAxis(path->points[i], cs.pts[size_t(i)], "points stay" + at, 0);
      EXPECT_EQ(path->params[i], double(i)) << "parameters stay" << at;
      EXPECT_NEAR(vec3Length(path->axes[i]), 1.0, 1e-12) << at;
    }
    EXPECT_EQ(ctx.havePrevious, 1);
    if (cs.strategy == 8) {
      EXPECT_EQ(ctx.lastKeyNode, &key);
    }
    tap.take();
    pathFree(path);
    pathFree(expected);
  }
}

// Beside a wall at y >= 80: axes leaning +y by the tilt angle reach beyond
// it, -y stays clear. Strategy 7 keeps two clear axes and then leaning ones:
// the holder check after the strategy (with *COLL_CHECK back on) cuts the
// run before its first colliding point, marks the collision point, sends
// 6007 and gives -2; the path ends after the cut run. The chord strategy,
// run with the check off, does not turn itself (no 6011): the holder check
// after it finds the lean. A clear joined run keeps the avoidance context
// for its check. Alike at 1, 2, 8 and 16 threads.
TEST_F(TiltDriver, HolderCheckAfterTheStrategy) {
  wall(asmref::Box{{-300, 80, -100}, {300, 400, 500}});
  const Vec3 into = tilted(kTilt, kPi / 2), away = tilted(kTilt, -kPi / 2);
  const std::vector<Vec3> pts = lineX(5, 0, 3, 5);
  for (const Vec3& p : pts) {
    ASSERT_GT(tilttest::reachY(p, into), 81);
    ASSERT_LT(tilttest::reachY(p, away), 79);
  }
  for (int threads : {1, 2, 8, 16}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    ctx = tiltContextInitial();
    settings.tiltStrategy = 7;
    std::vector<Vec3> all = pts;
    all.push_back({12, 5, 40});
    all.push_back({0, 30, 0});
    all.push_back({3, 30, 0});
    ToolPath* path = pathOf(all, {away, away, into, into, into, {0, 0, 1}, away, away}, {0, 0, 0, 0, 0, 2, 0, 0});
    EXPECT_EQ(tiltApplyToPath(&model, &settings, path), -2);
    bool marked = false;
    EXPECT_EQ(messages(&marked), (std::vector<std::string>{"6007"}));
    EXPECT_TRUE(marked);
    ASSERT_EQ(path->count, 2) << "the clear points before the first collision";
    for (int i = 0; i < 2; ++i) {
      expectAxis(path->points[i], pts[size_t(i)], "kept point", 0);
      expectAxis(path->axes[i], away, "kept axis", 0);
      EXPECT_LT(tilttest::reachY(path->points[i], path->axes[i]), 80);
    }
    EXPECT_EQ(ctx.havePrevious, 0) << "a collision records no end";
    pathFree(path);

    settings.tiltStrategy = 9;
    ToolPath* chord = pathOf({{0, 5, 0}, {0, 8, 0}, {0, 11, 0}});
    EXPECT_EQ(tiltApplyToPath(&model, &settings, chord), -2);
    EXPECT_EQ(messages(), (std::vector<std::string>{"6007"}));
    pathFree(chord);

    // A joined clear run: its avoidance context stays for the check.
    settings.tiltStrategy = 7;
    settings.avoidStrategy = 1;
    ctx.havePrevious = 1;
    ctx.previousEnd = {-1, 5, 0};
    ctx.previousEndAxis = away;
    linkMacroSetAvoidContext(0);
    ToolPath* clear = pathOf(pts, std::vector<Vec3>(pts.size(), away));
    EXPECT_EQ(tiltApplyToPath(&model, &settings, clear), 1);
    EXPECT_EQ(linkMacroAvoidContext(), 1);
    EXPECT_EQ(clear->count, 5);
    for (int i = 0; i < clear->count; ++i) EXPECT_LT(tilttest::reachY(clear->points[i], clear->axes[i]), 80);
    settings.avoidStrategy = 0;
    EXPECT_TRUE(messages().empty());
    pathFree(clear);
  }
}

// The re-tilt after the strategy, while its switch is on: axes whose
// azimuths spread from 0 to 30 degrees become the one axis of their sector
// (z the highest, of the axis tilted 0.25, and the sector's middle azimuth,
// 15 degrees), reported as one
// segment (6100). A run of vertical axes cannot be re-tilted: 6007, the run
// emptied and removed, -2 and the path ends there; its join's avoidance
// context is cleared, as no holder check follows.
TEST_F(TiltDriver, RetiltAfterTheStrategy) {
  settings.retilt = 1;
  settings.sectorSpreadLimitDeg = 200;  // used as 179 on the driver's copy only
  const std::vector<Vec3> pts = lineX(7, 0, 2);
  std::vector<Vec3> spread;
  for (int i = 0; i < 7; ++i) spread.push_back(tilted(i == 3 ? 0.25 : kTilt, 5.0 * i * kDeg));
  ToolPath* run = pathOf(pts, spread);
  EXPECT_EQ(tiltApplyToPath(&model, &settings, run), 1);
  ASSERT_EQ(run->count, 7);
  for (int i = 0; i < 7; ++i) {
    expectAxis(run->axes[i], tilted(0.25, 15 * kDeg), "the sector's axis " + std::to_string(i), 1e-12);
    expectAxis(run->points[i], pts[size_t(i)], "points stay", 0);
    EXPECT_NEAR(run->params[i], double(i), 1e-12);
  }
  EXPECT_EQ(messages(), (std::vector<std::string>{"6100"}));
  EXPECT_EQ(settings.sectorSpreadLimitDeg, 200) << "the caller's settings stay";
  expectAxis(ctx.previousEndAxis, tilted(0.25, 15 * kDeg), "the recorded end axis", 1e-12);
  pathFree(run);

  settings.avoidStrategy = 1;
  ctx.previousEnd = {-1, 0, 0};
  std::vector<Vec3> all = pts;
  all.push_back({20, 0, 50});
  all.push_back({30, 0, 0});
  all.push_back({31, 0, 0});
  ToolPath* vertical = pathOf(all, {}, {0, 0, 0, 0, 0, 0, 0, 2, 0, 0});
  linkMacroSetAvoidContext(0);
  EXPECT_EQ(tiltApplyToPath(&model, &settings, vertical), -2);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6007"}));
  EXPECT_EQ(vertical->count, 0);
  EXPECT_EQ(linkMacroAvoidContext(), 0) << "joined, but no holder check followed";
  pathFree(vertical);
}

// Strategy 11 tests itself (the driver's holder check is left out): beside
// a wall at x >= 55 that the head's rim reaches at every azimuth within 90
// degrees of +x, the first run cannot be freed. With keep-going it is
// emptied and removed from the path, and the free run after the link goes on
// (result 1); without, the strategy fails: 6014, -1, and the path ends where
// the emptied run stood.
TEST_F(TiltDriver, CrangeRunThatCannotBeFreed) {
  wall(asmref::Box{{55, -1000, -1000}, {2000, 1000, 1000}});
  settings.tiltStrategy = 11;
  settings.tiltAngle = 30 * kDeg;
  const Vec3 lean = tilted(30 * kDeg, 0);
  const std::vector<Vec3> pts = {{0, -20, 0}, {0, 20, 0}, {0, 20, 300}, {-300, 0, 0}, {-300, 10, 0}, {-300, 20, 0}};
  for (int keepGoing : {1, 0}) {
    SCOPED_TRACE(keepGoing);
    // The search runs on the calling thread; the thread count does not enter.
    for (int threads : {keepGoing ? 16 : 1}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      resetStrategies();
      ctx = tiltContextInitial();
      ctx.cRangeDeg = 100;
      ctx.keepGoing = keepGoing;
      ToolPath* path = pathOf(pts, std::vector<Vec3>(pts.size(), lean), {0, 0, 2, 0, 0, 0});
      const std::vector<std::string> expected =
          keepGoing ? std::vector<std::string>{"7100", "7100", "7101"}
                    : std::vector<std::string>{"7100", "7100", "7101", "6014"};
      EXPECT_EQ(tiltApplyToPath(&model, &settings, path), keepGoing ? 1 : -1);
      EXPECT_EQ(messages(), expected);
      if (keepGoing) {
        ASSERT_EQ(path->count, 4);
        EXPECT_EQ(pathPointKind(path, 0), PATH_KIND_LINK);
        for (int i = 1; i < 4; ++i) {
          expectAxis(path->points[i], pts[size_t(i + 2)], "the free run", 0);
          EXPECT_NEAR(std::acos(path->axes[i].z), 30 * kDeg, 1e-9);
          EXPECT_LT(path->points[i].x + 60 + 200 * std::sin(30 * kDeg), 55) << "the head stays short of the wall";
        }
        expectAxis(ctx.previousEnd, pts[5], "the free run's end", 0);
      } else {
        EXPECT_EQ(path->count, 0);
        EXPECT_EQ(ctx.havePrevious, 0);
      }
      pathFree(path);
    }
  }
}

// The combined result: the C-range tilt reports 2 for a run whose first
// axis turns more than 0.02 from the previous run's end axis (the second
// run), 1 for the others; a later 1 keeps the 2, a later failure wins.
TEST_F(TiltDriver, CombinedResultOfTheRuns) {
  wall(asmref::Box{{400, -1000, -1000}, {2000, 1000, 1000}});
  settings.tiltStrategy = 11;
  ctx.cRangeDeg = 20;
  const Vec3 a = tilted(kTilt, 0), b = tilted(kTilt, 1.0);
  struct Case {
    std::vector<Vec3> axes;
    bool failLast;
    int result;
  } cases[] = {{{a, b, b}, false, 2}, {{a, a, a}, false, 1}, {{a, b, b}, true, -1}};
  for (const Case& c : cases) {
    resetStrategies();
    std::vector<Vec3> pts, axes;
    std::vector<int> kinds;
    for (int r = 0; r < 3; ++r) {
      for (int i = 0; i < 3; ++i) {
        pts.push_back({-100.0 * r, 10.0 * i, 0});
        axes.push_back(c.axes[size_t(r)]);
        kinds.push_back(0);
      }
      pts.push_back({-100.0 * r - 50, 0, 300});
      axes.push_back({0, 0, 1});
      kinds.push_back(2);
    }
    if (c.failLast) {
      // A last run on one parameter: its last point goes, the single point
      // left gives no angle list, so every attempt fails (7101, -2 without
      // keep-going) and the driver reports 6014.
      pts.push_back({-400, 0, 0});
      pts.push_back({-400, 5, 0});
      axes.push_back({0, 0, 1});
      axes.push_back({0, 0, 1});
      kinds.push_back(0);
      kinds.push_back(0);
    }
    ToolPath* path = pathOf(pts, axes, kinds);
    if (c.failLast) path->params[path->count - 1] = path->params[path->count - 2];
    EXPECT_EQ(tiltApplyToPath(&model, &settings, path), c.result);
    EXPECT_EQ(tiltCrangeChanges(), c.result == 1 ? 0 : 1);
    const std::vector<std::string> sent = messages();
    EXPECT_EQ(!sent.empty() && sent.back() == "6014", c.failLast) << ::testing::PrintToString(sent);
    if (c.failLast) {
      EXPECT_EQ(path->count, 12) << "the path ends after the failed run";
    }
    pathFree(path);
  }
}

// Hostile and near-degenerate runs through every strategy (the holder check
// off): coincident points, a run straight up the Z axis, steps of 1e-7, a
// run a million from the origin, a NaN point and a NaN axis. Each ends with
// a result of the driver's range and never grows the path; a finite run
// that the driver passes keeps finite unit axes.
TEST_F(TiltDriver, HostileRunsEndWithAResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  StrategyInputs in;
  struct Family {
    const char* what;
    std::vector<Vec3> pts;
    bool finite;
    int nanAxis;  // index of a NaN axis, or -1
  };
  const std::vector<Family> families = {
      {"coincident points", std::vector<Vec3>(5, Vec3{3, 4, 0}), true, -1},
      {"straight up the Z axis", {{0, 0, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}}, true, -1},
      {"steps of 1e-7", {{1, 1, 0}, {1 + 1e-7, 1, 0}, {1 + 2e-7, 1, 0}, {1 + 3e-7, 1, 0}}, true, -1},
      {"a million from the origin", lineX(6, 1e6, 1, 1e6, 1e6), true, -1},
      {"a NaN point", {{0, 0, 0}, {1, 0, 0}, {nan, 0, 0}, {3, 0, 0}}, false, -1},
      {"a NaN axis", lineX(4, 10, 1), false, 2},
  };
  for (int strategy = 0; strategy <= 15; ++strategy) {
    for (int mode : strategy == 4 ? std::vector<int>{0, 1, 2, 3} : std::vector<int>{0}) {
      for (const Family& f : families) {
        SCOPED_TRACE(std::string(f.what) + ", strategy " + std::to_string(strategy) + " mode " + std::to_string(mode));
        resetStrategies();
        ctx = tiltContextInitial();
        ctx.curves = &in.curves;
        ctx.keyCurves = &in.key;
        ctx.spline = &in.spline;
        ctx.innerOffsetMode = mode;
        ctx.innerOffsetDistance = 2;
        ctx.splineCap = 3;
        ctx.fixedAzimuthDeg = 30;
        ctx.fixedTiltDeg = 20;
        ctx.cRangeDeg = 20;
        ctx.fan = strategy == 2 ? 1 : 0;
        ctx.sideMode = 1;
        settings.tiltStrategy = int16_t(strategy);
        std::vector<Vec3> axes(f.pts.size(), tilted(0.2, 0.5));
        if (f.nanAxis >= 0) axes[size_t(f.nanAxis)] = {nan, 0, 1};
        ToolPath* path = pathOf(f.pts, axes);
        const int n = path->count;
        const int r = tiltApplyToPath(&model, &settings, path);
        EXPECT_GE(r, -2);
        EXPECT_LE(r, 2);
        EXPECT_LE(path->count, n);
        if (f.finite && r >= 0)
          for (int i = 0; i < path->count; ++i) {
            EXPECT_TRUE(std::isfinite(path->axes[i].x) && std::isfinite(path->axes[i].y) &&
                        std::isfinite(path->axes[i].z))
                << i;
            EXPECT_NEAR(vec3Length(path->axes[i]), 1.0, 1e-9) << i;
          }
        tap.take();
        pathFree(path);
      }
    }
  }
}

// The azimuths of a copy by hand; refusals change nothing. Through the
// driver with the keep-copy switch the radial lean keeps each run point's
// own azimuth.
TEST_F(TiltDriver, RestoredAzimuths) {
  ToolPath* path = pathOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {tilted(0.3, 0), tilted(0.5, 1), {0, 0, 1}});
  ToolPath* copy = pathOf({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {tilted(0.7, 2), tilted(0.2, -1), tilted(0.1, 3)});
  ASSERT_EQ(tiltRestoreAzimuths(path, copy), 1);
  expectAxis(path->axes[0], tilted(0.3, 2), "0");
  expectAxis(path->axes[1], tilted(0.5, -1), "1");
  expectAxis(path->axes[2], {0, 0, 1}, "a vertical axis stays");

  const std::vector<Vec3> before(path->axes, path->axes + 3);
  copy->axes[1] = {1e-6, -1e-6, 1};
  EXPECT_EQ(tiltRestoreAzimuths(path, copy), -1) << "a vertical copy axis";
  copy->axes[1] = tilted(0.2, -1);
  copy->count = 2;
  EXPECT_EQ(tiltRestoreAzimuths(path, copy), -1) << "counts differ";
  EXPECT_EQ(tiltRestoreAzimuths(path, nullptr), -1);
  for (int i = 0; i < 3; ++i) expectAxis(path->axes[i], before[size_t(i)], "unchanged", 0);
  pathFree(path);
  pathFree(copy);

  settings.tiltStrategy = 10;
  tiltSetKeepCopy(1);
  const std::vector<Vec3> pts = lineX(4, 10, 1);
  ToolPath* run = pathOf(pts, std::vector<Vec3>(pts.size(), tilted(0.2, kPi / 2)));
  EXPECT_EQ(tiltApplyToPath(&model, &settings, run), 1);
  for (int i = 0; i < run->count; ++i) expectAxis(run->axes[i], tilted(kTilt, kPi / 2), std::to_string(i), 1e-12);
  pathFree(run);
}

}  // namespace
