#include "flank/tilt_strategies.h"

#include "flank/axis_smooth.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

std::vector<double> xs(const SampledCurve* c) { return std::vector<double>(c->x, c->x + c->count); }
std::vector<double> ys(const SampledCurve* c) { return std::vector<double>(c->y, c->y + c->count); }

SampledCurve* curveOf(const std::vector<double>& x, const std::vector<double>& y) {
  SampledCurve* c = sampledCurveCreate(2);
  for (size_t i = 0; i < x.size(); ++i) EXPECT_EQ(sampledCurveAdd(c, x[i], y[i]), 1);
  return c;
}

// An axis tilted from +Z by `tilt` toward the azimuth (radians).
Vec3 tilted(double tilt, double azimuth) {
  return {std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
}

void expectAxis(const Vec3& got, const Vec3& want, const std::string& what, double tol = 1e-9) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

ToolPath* pathThrough(const std::vector<Vec3>& pts, const std::vector<Vec3>& axes = {},
                      const std::vector<int>& kinds = {}) {
  ToolPath* p = pathAlloc(static_cast<int32_t>(pts.size()) + 4, 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(p, double(i), pts[i], pathMakeFlag(kinds.empty() ? 0 : kinds[i], 0),
               axes.empty() ? Vec3{0, 0, 1} : axes[i], 0);
  return p;
}

TEST(SampledCurve, AddKeepsAscendingDistinctSamples) {
  SampledCurve* c = sampledCurveCreate(1);
  ASSERT_NE(c, nullptr);
  struct Case {
    double x, y;
    int result;
  } cases[] = {{1.0, 10, 1},  {1.000001, 11, 0}, {0.999995, 12, 0}, {3.0, 30, 1},
               {2.0, 20, 1},  {-1.0, -10, 1},    {1.00002, 13, 1},  {std::numeric_limits<double>::quiet_NaN(), 0, -1},
               {5.0, std::numeric_limits<double>::infinity(), -1}};
  for (const Case& k : cases) EXPECT_EQ(sampledCurveAdd(c, k.x, k.y), k.result) << k.x;
  EXPECT_EQ(xs(c), (std::vector<double>{-1.0, 1.0, 1.00002, 2.0, 3.0}));
  EXPECT_EQ(ys(c), (std::vector<double>{-10, 10, 13, 20, 30}));
  EXPECT_EQ(c->smallest, -1.0);
  EXPECT_GE(c->capacity, c->count + 1);
  EXPECT_EQ(c->capacity, 8);  // 1 -> 2 -> 4 -> 8, doubled whenever count reached capacity - 1

  // A refused growth keeps the samples.
  SampledCurve* full = curveOf({0, 1, 2}, {0, 1, 2});
  ASSERT_EQ(full->capacity, 4);
  memTestFailAfter(0);
  EXPECT_EQ(sampledCurveAdd(full, 5, 5), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(xs(full), (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(full->capacity, 4);
  EXPECT_EQ(sampledCurveAdd(nullptr, 1, 1), -1);
  sampledCurveFree(full);
  sampledCurveFree(c);
  sampledCurveFree(nullptr);
  memTestFailAfter(1);
  EXPECT_EQ(sampledCurveCreate(4), nullptr);  // an array refused: nothing left over
  memTestFailAfter(-1);
}

TEST(SampledCurve, SlopeIsTheMeanOfBothQuotients) {
  struct Case {
    std::vector<double> x, y, slope;
  } cases[] = {
      {{0, 1, 2, 3}, {0, 1, 4, 9}, {1, 2, 4, 5}},          // x^2: one-sided at the ends
      {{0, 1, 3}, {0, 2, 2}, {2, 1, 0}},                    // uneven steps: (2 + 0) / 2
      {{-2, 0}, {4, 0}, {-2, -2}},                          // two samples
      {{0, 1e-4, 1}, {0, 1e-4, 1}, {1, 1, 1}},              // a straight line stays straight
  };
  for (const Case& k : cases) {
    SampledCurve* in = curveOf(k.x, k.y);
    SampledCurve* out = curveOf({7}, {7});
    ASSERT_EQ(sampledCurveSlope(in, out), 1);
    EXPECT_EQ(xs(out), k.x);
    std::vector<double> got = ys(out);
    ASSERT_EQ(got.size(), k.slope.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], k.slope[i], 1e-9) << i;
    sampledCurveFree(in);
    sampledCurveFree(out);
  }
  SampledCurve* one = curveOf({1}, {1});
  SampledCurve* out = sampledCurveCreate(4);
  EXPECT_EQ(sampledCurveSlope(one, out), -1);
  sampledCurveFree(one);
  sampledCurveFree(out);
}

TEST(SampledCurve, NextZeroNeedsMagnitudeAboveOneOnBothSides) {
  SampledCurve* c = curveOf({0, 1, 2, 3, 4, 5, 6}, {-2, -0.5, 3, 4, -5, 2, 1.5});
  struct Case {
    double from;
    int result;
    double at;
  } cases[] = {
      {-10, 1, 3 + 4.0 / 9},     // -2 -> -0.5 and -0.5 -> 3 are too small
      {3 - 1e-5, 1, 3 + 4.0 / 9},  // the pair starting at x = 3 still counts
      {3 - 0.9e-5, 1, 4 + 5.0 / 7},  // x = 3 lies less than 1e-5 ahead: the next pair
      {3 + 4.0 / 9, 1, 4 + 5.0 / 7},  // from a crossing, strictly after it
      {4 + 5.0 / 7, -1, 0},
      {100, -1, 0},
  };
  for (const Case& k : cases) {
    double at = -99;
    EXPECT_EQ(sampledCurveNextZero(c, k.from, &at), k.result) << k.from;
    if (k.result == 1) {
      EXPECT_NEAR(at, k.at, 1e-12) << k.from;
    }
  }
  // A search that goes on from every crossing ends.
  SampledCurve* zigzag = curveOf({0, 1, 2, 3, 4}, {2, -2, 2, -2, 2});
  std::vector<double> found;
  double at = -1;
  while (sampledCurveNextZero(zigzag, at, &at) == 1) found.push_back(at);
  EXPECT_EQ(found, (std::vector<double>{0.5, 1.5, 2.5, 3.5}));
  EXPECT_EQ(sampledCurveNextZero(nullptr, 0, &at), -1);
  sampledCurveFree(c);
  sampledCurveFree(zigzag);
}

TEST(AxisTurnByShare, ShareOfTheAngleClamped) {
  const Vec3 z{0, 0, 1}, x{1, 0, 0};
  struct Case {
    double share;
    Vec3 want;
  } cases[] = {{0.5, tilted(45 * kDeg, 0)}, {0.25, tilted(22.5 * kDeg, 0)}, {0, z},
               {-3, z},                     {1, x},                         {7, x}};
  for (const Case& k : cases) {
    Vec3 out{};
    axisTurnByShare(k.share, &out, x, z);
    expectAxis(out, k.want, std::to_string(k.share));
  }
  Vec3 out{};
  EXPECT_EQ(axisTurnByShare(0.5, &out, z, z), -1);  // parallel: the axis it starts from
  expectAxis(out, z, "equal axes");
}

class TiltStrategies : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    settings = pathSettingsInitial();
    settings.holderDims.radius = 1.0;
    settings.tiltAngle = 0.0;
    settings.maxTilt = kPi / 2;
    settings.collisionCheck = 0;
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
  }
  std::vector<std::string> messages() {
    std::vector<std::string> out;
    for (const std::string& l : tap.take()) {
      const size_t at = l.find("text=\"");
      if (l.rfind("0: 101 ", 0) == 0 && at != std::string::npos) out.push_back(l.substr(at + 6, l.size() - at - 7));
    }
    return out;
  }
  fwtest::RecordTap tap{{0}};
  PathSettings settings{};
};

TEST_F(TiltStrategies, KeyVectorsWithoutKeysLeanAlongThePath) {
  settings.tiltAngle = 10 * kDeg;
  settings.axisTolerance = 0.02;
  // Along +x, then +y; a repeated point keeps the direction before it.
  ToolPath* p = pathThrough({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 20, 0}, {10, 30, 0}});
  ASSERT_EQ(tiltKeyVectors(p, &settings), 1);
  const Vec3 alongX = tilted(10 * kDeg, 0), alongY = tilted(10 * kDeg, kPi / 2);
  const Vec3 want[] = {alongX, alongX, alongY, alongY, alongY};
  for (int i = 0; i < 5; ++i) expectAxis(p->axes[i], want[i], "point " + std::to_string(i));
  std::vector<double> params(p->params, p->params + 5);
  EXPECT_EQ(params, (std::vector<double>{0, 10, 10, 30, 40}));
  EXPECT_EQ(axisStepTolerance(), 0.02);
  pathFree(p);
}

TEST_F(TiltStrategies, KeyVectorsFillByLengthShareAndLean) {
  // Eleven level points along +x, 10 apart; keys at the ends: 30 and 10
  // degrees toward +y, given by a second point 7 below the axis line.
  settings.tiltAngle = 5 * kDeg;
  settings.holderDims.radius = 5.0;  // windows of 20
  std::vector<Vec3> pts, axes;
  for (int i = 0; i <= 10; ++i) {
    pts.push_back({10.0 * i, 0, 3});
    axes.push_back({0, 0, 0});
  }
  const Vec3 a = tilted(30 * kDeg, kPi / 2), b = tilted(10 * kDeg, kPi / 2);
  axes[0] = vec3Sub(pts[0], vec3Scale(7, a));
  axes[10] = vec3Sub(pts[10], vec3Scale(7, b));
  ToolPath* p = pathThrough(pts, axes);
  p->bytes[0] = p->bytes[10] = 1;
  ASSERT_EQ(tiltKeyVectors(p, &settings), 1);
  for (int i = 0; i <= 10; ++i) {
    // 30 - 2i degrees toward +y on the meridian, then 5 degrees toward +x
    // (the path direction, perpendicular to it).
    const double t = (30 - 2 * i) * kDeg;
    const Vec3 want{std::sin(5 * kDeg), std::cos(5 * kDeg) * std::sin(t), std::cos(5 * kDeg) * std::cos(t)};
    expectAxis(p->axes[i], want, "point " + std::to_string(i));
    EXPECT_EQ(p->bytes[i], 1);
  }
  pathFree(p);
}

TEST_F(TiltStrategies, KeyVectorsThinKeysRoundAStepInZ) {
  // Ten points 1 apart in plan, z stepping by 10 between points 4 and 5: the
  // second slope of z changes sign at 4.5, so the keys within 3R = 3 of it
  // (points 2 .. 7) are cleared; the keys at 0, 1 (30 degrees) and 8, 9 (10
  // degrees) stay, the cleared ones are filled by 3D length share between 1
  // and 8, then blended in windows of 4R = 4 from 0: 0 .. 5 and 5 .. 9.
  const double r = 1.0;
  settings.holderDims.radius = r;
  std::vector<Vec3> pts, axes;
  std::vector<double> theta;
  for (int i = 0; i < 10; ++i) {
    pts.push_back({double(i), 0, i < 5 ? 0.0 : 10.0});
    const double key = i <= 1 ? 30 * kDeg : i >= 8 ? 10 * kDeg : 0;
    const Vec3 wanted = i <= 1 || i >= 8 ? tilted(key, kPi / 2) : tilted(60 * kDeg, kPi);
    axes.push_back(vec3Sub(pts.back(), wanted));
  }
  ToolPath* p = pathThrough(pts, axes);
  for (int i = 0; i < 10; ++i) p->bytes[i] = 1;
  ASSERT_EQ(tiltKeyVectors(p, &settings), 1);

  // 3D lengths along the path from point 0.
  std::vector<double> s(10, 0.0);
  for (int i = 1; i < 10; ++i) s[i] = s[i - 1] + (i == 5 ? std::sqrt(101.0) : 1.0);
  // Filled angles from +Z (all toward +y), then the two windows.
  std::vector<double> fill(10);
  for (int i = 0; i < 10; ++i)
    fill[i] = i <= 1 ? 30 : i >= 8 ? 10 : 30 - 20 * (s[i] - s[1]) / (s[8] - s[1]);
  std::vector<double> want = fill;
  for (int i = 1; i < 5; ++i) want[i] = fill[0] + (fill[5] - fill[0]) * (s[i] - s[0]) / (s[5] - s[0]);
  for (int i = 6; i < 9; ++i) want[i] = fill[5] + (fill[9] - fill[5]) * (s[i] - s[5]) / (s[9] - s[5]);
  for (int i = 0; i < 10; ++i) expectAxis(p->axes[i], tilted(want[i] * kDeg, kPi / 2), "point " + std::to_string(i));
  pathFree(p);
}

TEST_F(TiltStrategies, KeyVectorsRefuseAKeyOnItsOwnPoint) {
  ToolPath* p = pathThrough({{0, 0, 0}, {5, 0, 0}}, {{0, 0, -1}, {5, 0, 0}});
  p->bytes[0] = p->bytes[1] = 1;
  EXPECT_EQ(tiltKeyVectors(p, &settings), 0);
  ToolPath* none = pathAlloc(4, 0);
  EXPECT_EQ(tiltKeyVectors(none, &settings), -1);
  pathFree(p);
  pathFree(none);
}

TEST_F(TiltStrategies, NodeKeysTakeTheFirstCrossedCurve) {
  // Run: x = 0 .. 100 in steps of 10 with a link point at x = 50. Key curve
  // across x = 25 from y = -50 (20 degrees toward +x) to y = 50 (40 degrees):
  // crossed half way, 30 degrees. A curve without axes crossing earlier and
  // a single-point curve come first and are skipped.
  std::vector<Vec3> pts;
  std::vector<int> kinds;
  for (int i = 0; i <= 10; ++i) {
    pts.push_back({10.0 * i, 0, 0});
    kinds.push_back(i == 5 ? int(PATH_KIND_LINK) : 0);
  }
  ToolPath* run = pathThrough(pts, {}, kinds);
  run->axes[5] = {1, 0, 0};
  ToolPath* bare = pathAlloc(2, 0);
  pathAppend(bare, 0, Vec3{5, -50, 0}, 0, Vec3{0, 0, 1}, 0);
  pathAppend(bare, 1, Vec3{5, 50, 0}, 0, Vec3{0, 0, 1}, 0);
  ToolPath* single = pathThrough({{10, 0, 0}});
  ToolPath* key = pathThrough({{25, -50, 0}, {25, 50, 0}}, {tilted(20 * kDeg, 0), tilted(40 * kDeg, 0)});
  key->params[1] = 100;
  TiltKeyNode third{key, nullptr}, second{single, &third}, first{bare, &second};
  const TiltKeyNode* node = nullptr;
  ASSERT_EQ(tiltNodeKeys(run, &first, &settings, &node), 1);
  EXPECT_EQ(node, &third);
  const Vec3 want = tilted(30 * kDeg, 0);
  for (int i = 0; i <= 10; ++i)
    expectAxis(run->axes[i], i == 5 ? Vec3{1, 0, 0} : want, "point " + std::to_string(i));
  expectAxis(tiltLastKeyAxis(), want, "last key axis");

  // No curve crossed: the last key-curve axis of the module; after a run
  // start, vertical.
  ToolPath* again = pathThrough({{200, 0, 0}, {210, 0, 0}});
  node = nullptr;
  ASSERT_EQ(tiltNodeKeys(again, &first, &settings, &node), 1);
  EXPECT_EQ(node, nullptr);
  expectAxis(again->axes[1], want, "carried");
  tiltStrategiesResetRun();
  ASSERT_EQ(tiltNodeKeys(again, nullptr, &settings, &node), 1);
  expectAxis(again->axes[0], Vec3{0, 0, 1}, "after the reset");
  for (ToolPath* p : {run, bare, single, key, again}) pathFree(p);
}

TEST_F(TiltStrategies, ChordLeansAlongThePlanChord) {
  settings.tiltAngle = 10 * kDeg;
  struct Case {
    std::vector<Vec3> pts;
    int reverse, result;
    Vec3 want;
  } cases[] = {
      {{{0, 0, 0}, {5, 9, 2}, {30, 40, 7}}, 0, 1, tilted(10 * kDeg, std::atan2(0.8, 0.6))},
      {{{0, 0, 0}, {5, 9, 2}, {30, 40, 7}}, 1, 1, tilted(10 * kDeg, std::atan2(-0.8, -0.6))},
      {{{0, 0, 0}, {5, 9, 2}, {0, 0, 7}}, 0, -1, {0, 0, 1}},       // closed in plan
      {{{0, 0, 0}, {5, 9, 2}, {9e-6, 0, 0}}, 0, -1, {0, 0, 1}},    // ends closer than 1e-5
      {{{1, 1, 1}}, 0, -1, {0, 0, 1}},                              // one point
  };
  for (const Case& k : cases) {
    ToolPath* p = pathThrough(k.pts);
    EXPECT_EQ(tiltChordAvoid(p, &settings, k.reverse, 1), k.result);
    for (int i = 0; i < p->count; ++i) expectAxis(p->axes[i], k.want, "point " + std::to_string(i));
    EXPECT_EQ(p->count, int(k.pts.size()));
    pathFree(p);
  }
}

TEST_F(TiltStrategies, RadialLeansFromTheZAxis) {
  settings.tiltAngle = 15 * kDeg;
  settings.axisTolerance = 0.05;
  struct Case {
    int inward;
    double maxTilt;
    Vec3 want[3];
  } cases[] = {
      {0, kPi / 2, {tilted(15 * kDeg, 0), {0, 0, 1}, tilted(15 * kDeg, -kPi / 2)}},
      {1, kPi / 2, {tilted(15 * kDeg, kPi), {0, 0, 1}, tilted(15 * kDeg, kPi / 2)}},
      {0, 10 * kDeg, {tilted(10 * kDeg, 0), {0, 0, 1}, tilted(10 * kDeg, -kPi / 2)}},
  };
  for (const Case& k : cases) {
    settings.maxTilt = k.maxTilt;
    ToolPath* p = pathThrough({{10, 0, 0}, {0, 5e-6, 1}, {0, -5, 2}});
    ASSERT_EQ(tiltRadial(&settings, p, 0, 0, k.inward), 1);
    for (int i = 0; i < 3; ++i) expectAxis(p->axes[i], k.want[i], "point " + std::to_string(i));
    EXPECT_EQ(p->bytes[0], 1);
    EXPECT_EQ(p->bytes[1], 0);
    EXPECT_EQ(p->bytes[2], 1);
    EXPECT_EQ(messages(), (std::vector<std::string>{"6010,0"}));
    pathFree(p);
  }
  EXPECT_EQ(axisStepTolerance(), 0.05);
}

TEST_F(TiltStrategies, RadialSideTiltAndShift) {
  settings.tiltAngle = 15 * kDeg;
  ToolPath* p = pathThrough({{10, 0, 0}, {0, 10, 0}});
  ASSERT_EQ(tiltRadial(&settings, p, 5 * kDeg, 2.0, 0), 1);
  // At (10, 0): a = (sin 15, 0, cos 15), side n = unit(Z x a) = (0, 1, 0);
  // turned 5 degrees toward n. The shift uses the side of the turned axis.
  const Vec3 a0{std::cos(5 * kDeg) * std::sin(15 * kDeg), std::sin(5 * kDeg), std::cos(5 * kDeg) * std::cos(15 * kDeg)};
  expectAxis(p->axes[0], a0, "turned");
  const double l = std::hypot(a0.x, a0.y);
  const Vec3 n0{-a0.y / l, a0.x / l, 0};
  expectAxis(p->points[0], Vec3{10 - 2 * n0.x, -2 * n0.y, 0}, "shifted");
  // At (0, 10) the same turned a quarter turn about Z.
  expectAxis(p->axes[1], Vec3{-a0.y, a0.x, a0.z}, "turned at (0, 10)");
  expectAxis(p->points[1], Vec3{2 * n0.y, 10 - 2 * n0.x, 0}, "shifted at (0, 10)");
  pathFree(p);

  // A point on the Z axis has no side.
  ToolPath* q = pathThrough({{10, 0, 0}, {0, 0, 0}});
  EXPECT_EQ(tiltRadial(&settings, q, 5 * kDeg, 0, 0), -2);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6010,0", "6062,0"}));
  ToolPath* r = pathThrough({{0, 0, 0}});
  EXPECT_EQ(tiltRadial(&settings, r, 0, 1.0, 0), -2);
  pathFree(q);
  pathFree(r);
}

}  // namespace
