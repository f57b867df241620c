// The switched-off macro extensions: at their load values nothing changes;
// each switched on by macroSwitchesSet against values worked out by hand or
// from closed forms (circle points, (s / S)^2 weights of the unchanged macro).
#include "macros/macro_extras.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_arc.h"
#include "macros/macro_path.h"
#include "macros/macro_ramp.h"

namespace {

using macrotest::rad;
using macrotest::shapeDef;

class MacroExtrasTest : public macrotest::RunFixture {};

constexpr double kEps = 1e-9;

void expectNear(const Vec3& a, const Vec3& b, double eps = kEps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

struct Built {
  std::vector<Vec3> points;
  int capacity = 0;
  int shape = -1;
  Vec3 toolAxis{};
};

Built build(int type, int shape, double r, const Vec3& p, const Vec3& q, int side, const Vec3* axis,
            double tilt = 0.0) {
  MacroDef def = shapeDef(shape, r);
  def.approachTilt = def.retractTilt = tilt;
  def.angleStep = rad(10);
  MacroPath* m = macroCreate(type, p, q, &def, side, nullptr, 0, axis);
  Built b;
  if (!m) return b;
  b.points.assign(m->points, m->points + m->count);
  b.capacity = m->capacity;
  b.shape = m->shape;
  b.toolAxis = m->toolAxis;
  macroFree(m);
  return b;
}

// (s_k / S)^2 of the unchanged points, by XY or 3D length; 1 for S under 1e-5.
std::vector<double> weights(const std::vector<Vec3>& pts, bool planar) {
  std::vector<double> s(pts.size(), 0.0);
  for (size_t k = 1; k < pts.size(); ++k) {
    const double dx = pts[k].x - pts[k - 1].x, dy = pts[k].y - pts[k - 1].y, dz = pts[k].z - pts[k - 1].z;
    s[k] = s[k - 1] + std::sqrt(dx * dx + dy * dy + (planar ? 0.0 : dz * dz));
  }
  std::vector<double> w(pts.size(), 0.0);
  for (size_t k = 1; k < pts.size(); ++k) w[k] = s.back() < 1e-5 ? 1.0 : (s[k] / s.back()) * (s[k] / s.back());
  return w;
}

TEST_F(MacroExtrasTest, LoadValuesChangeNoMacro) {
  const MacroSwitches& sw = macroSwitches();
  EXPECT_EQ(sw.userTable, nullptr);
  EXPECT_EQ(sw.keepDirection | sw.postAxes | sw.extraPoint | sw.shape13Variant | sw.feedPending | sw.spindlePending, 0);
  EXPECT_EQ(sw.raise, 0.0);
  EXPECT_EQ(macroPostSwitchGet(), 0);
  EXPECT_EQ(macroArcToTargetRadius(), 0.0);
  EXPECT_EQ(macroExtraCapacity(kMacroApproach), 0);
  EXPECT_EQ(macroExtraCapacity(kMacroRetract), 0);

  // The hand values of the plain shapes, capacities by their own rule.
  const Vec3 axis{0, 0.6, 0.8};
  struct Case {
    int type, shape;
    Vec3 p, q;
    double r, tilt;
    Vec3 second;
    int capacity;
  } cases[] = {
      {kMacroApproach, kMacroLineUp, {10, 0, 0}, {9, 0, 0}, 5, 0, {10, 0, 5}, 2},
      {kMacroRetract, kMacroLineAlongAxis, {0, 0, 0}, {-1, 0, 0}, 5, 0, {0, 3, 4}, 2},
      {kMacroRetract, kMacroTiltedLine, {0, 0, 0}, {-1, 0, 0}, 2, rad(30), {2 * std::cos(rad(30)), 0, 1}, 2},
      {kMacroRetract, kMacroArcTowardAxis, {0, 0, 0}, {-1, 0, 0}, 5, 0, {}, 2 + int(2 * 3.141592653589793 / rad(10))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    const Built b = build(c.type, c.shape, c.r, c.p, c.q, 1, &axis, c.tilt);
    ASSERT_GE(b.points.size(), 2u);
    EXPECT_EQ(b.capacity, c.capacity);
    if (c.shape != kMacroArcTowardAxis) {
      EXPECT_EQ(b.points.size(), 2u);
      expectNear(b.points[1], c.second);
    }
  }
}

// At the load values linkMacroBuild is macroCreate on a copy of the
// definition with the axis at P as the macro's tool axis, for every shape of
// the table and both types (the ramps on a path, the line and arc to a target
// with the axis argument read as the target).
TEST_F(MacroExtrasTest, LoadValuesLeaveLinkMacroBuildThePlainConstruction) {
  ToolPath* path = pathCreate(12, 1);
  for (int i = 0; i <= 10; ++i) pathAppend(path, i, {double(i), 0, 0}, 0, {0, 0.6, 0.8}, 0);
  const MacroStartRecord start{{0, 0, 0}, {0, 0.6, 0.8}, {-1, 0.5, 0}, {0, 0.6, 0.8}};
  const int shapes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 21, 22, 23, 24, 25, 26, 27, 28};
  int built = 0;
  for (int type : {int(kMacroApproach), int(kMacroRetract)}) {
    for (int shape : shapes) {
      SCOPED_TRACE(testing::Message() << "type " << type << " shape " << shape);
      MacroDef def = shapeDef(shape, 4);
      def.approachTilt = def.retractTilt = rad(30);
      def.rampHeight = 2;
      MacroDef copy = def;
      MacroPath* a = macroCreate(type, start.point, start.neighbour, &copy, 3, path, 0, &start.axis);
      macroArcResetRun();  // shape 27 keeps a copy of the path
      MacroPath* b = linkMacroBuild(nullptr, nullptr, type, start, def, 3, path, 0);
      macroArcResetRun();
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (!a) continue;
      ++built;
      EXPECT_EQ(a->shape, b->shape);
      ASSERT_EQ(a->count, b->count);
      for (int k = 0; k < a->count; ++k) expectNear(a->points[k], b->points[k], 0.0);
      expectNear(b->toolAxis, start.axis, 0.0);
      EXPECT_EQ(a->pointAxes == nullptr, b->pointAxes == nullptr);
      EXPECT_EQ(a->capacity, b->capacity);
      macroFree(a);
      macroFree(b);
    }
  }
  EXPECT_GT(built, 40);
  pathFree(path);
}

TEST_F(MacroExtrasTest, RaiseByPlanLengthSquared) {
  const Vec3 axis{0, 0, 1};
  struct Case {
    const char* name;
    int shape;
    Vec3 p, q;
  } cases[] = {
      {"arc about the axis", kMacroArcAboutAxis, {0, 0, 0}, {-1, 0, 0}},
      {"tilted line", kMacroTiltedLine, {0, 0, 0}, {-1, 0, 0}},
      {"line up: plan length 0, full raise", kMacroLineUp, {10, 0, 0}, {9, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Built plain = build(kMacroRetract, c.shape, 4, c.p, c.q, 1, &axis, rad(20));
    ASSERT_GE(plain.points.size(), 2u);
    MacroSwitches sw = macroSwitchesInitial();
    sw.raise = 3.0;
    macroSwitchesSet(sw);
    const Built raised = build(kMacroRetract, c.shape, 4, c.p, c.q, 1, &axis, rad(20));
    EXPECT_EQ(macroSwitches().raise, 0.0);  // cleared by its use
    ASSERT_EQ(raised.points.size(), plain.points.size());
    const std::vector<double> w = weights(plain.points, true);
    for (size_t k = 0; k < w.size(); ++k) {
      expectNear(raised.points[k], {plain.points[k].x, plain.points[k].y, plain.points[k].z + 3.0 * w[k]});
    }
    // The next macro is built plain again.
    const Built again = build(kMacroRetract, c.shape, 4, c.p, c.q, 1, &axis, rad(20));
    ASSERT_EQ(again.points.size(), plain.points.size());
    for (size_t k = 0; k < w.size(); ++k) expectNear(again.points[k], plain.points[k]);
  }
  // A raise under 1e-5 does nothing.
  MacroSwitches sw = macroSwitchesInitial();
  sw.raise = 9e-6;
  macroSwitchesSet(sw);
  const Built tiny = build(kMacroRetract, kMacroLineUp, 4, {10, 0, 0}, {9, 0, 0}, 1, &axis);
  expectNear(tiny.points[1], {10, 0, 4});
}

TEST_F(MacroExtrasTest, ExtraPointAndOffsets) {
  // Extra point: one more capacity and the last point plus the type's record.
  MacroSwitches sw = macroSwitchesInitial();
  sw.extraPoint = 1;
  sw.extraOffset[0] = {1, 2, 3, {}};
  sw.extraOffset[1] = {-1, 0, 7, {}};
  macroSwitchesSet(sw);
  Built b = build(kMacroApproach, kMacroLineUp, 5, {10, 0, 0}, {9, 0, 0}, 1, nullptr);
  ASSERT_EQ(b.points.size(), 3u);
  EXPECT_EQ(b.capacity, 3);
  expectNear(b.points[2], {11, 2, 8});
  b = build(kMacroRetract, kMacroLineUp, 5, {10, 0, 0}, {9, 0, 0}, 1, nullptr);
  ASSERT_EQ(b.points.size(), 3u);
  expectNear(b.points[2], {9, 0, 12});
  // A degenerate builder (P = Q): the extra point follows P itself.
  b = build(kMacroRetract, kMacroLineUp, 5, {10, 0, 0}, {10, 0, 0}, 1, nullptr);
  ASSERT_EQ(b.points.size(), 2u);
  expectNear(b.points[1], {9, 0, 7});

  // Offsets across the turned line (tilt 90 degrees): a retract of side 1
  // turns left to (0, 2, 0) and its offset is negated; the approach's side is
  // negated by macroCreate, so it turns right.
  sw = macroSwitchesInitial();
  sw.approachOffset = 1.5;
  sw.retractOffset = 1.5;
  macroSwitchesSet(sw);
  b = build(kMacroRetract, kMacroTurnedLine, 2, {0, 0, 0}, {-1, 0, 0}, 1, nullptr, rad(90));
  ASSERT_EQ(b.points.size(), 3u);
  expectNear(b.points[1], {0, 2, 0});
  expectNear(b.points[2], {0, 0.5, 0});
  b = build(kMacroApproach, kMacroTurnedLine, 2, {0, 0, 0}, {-1, 0, 0}, 1, nullptr, rad(90));
  ASSERT_EQ(b.points.size(), 3u);
  expectNear(b.points[1], {0, -2, 0});
  expectNear(b.points[2], {0, -3.5, 0});
  // About a tilted tool axis the side direction is taken off the axis.
  const Vec3 tilted{0, std::sqrt(0.5), std::sqrt(0.5)};
  b = build(kMacroRetract, kMacroTurnedLineAxis, 2, {0, 0, 0}, {-1, 0, 0}, 1, &tilted, rad(90));
  ASSERT_EQ(b.points.size(), 3u);
  const Vec3 off = vec3Sub(b.points[2], b.points[1]);
  EXPECT_NEAR(vec3Length(off), 1.5, 1e-9);
  EXPECT_NEAR(vec3Dot(off, tilted), 0.0, 1e-9);
  // No turned-line or arc builder: no side direction, nothing appended.
  b = build(kMacroRetract, kMacroLineUp, 2, {0, 0, 0}, {-1, 0, 0}, 1, nullptr);
  EXPECT_EQ(b.points.size(), 2u);
}

TEST_F(MacroExtrasTest, ArcLiftAlongTheToolAxis) {
  const Vec3 axis{0, 0, 1};
  const Built plain = build(kMacroApproach, kMacroArcAboutAxis, 5, {0, 0, 0}, {-1, 0, 0}, 1, &axis);
  ASSERT_GT(plain.points.size(), 3u);
  MacroSwitches sw = macroSwitchesInitial();
  sw.approachArcLift = 2.0;
  sw.retractArcLift = 4.0;
  macroSwitchesSet(sw);
  const Built lifted = build(kMacroApproach, kMacroArcAboutAxis, 5, {0, 0, 0}, {-1, 0, 0}, 1, &axis);
  ASSERT_EQ(lifted.points.size(), plain.points.size());
  const std::vector<double> w = weights(plain.points, false);
  for (size_t k = 0; k < w.size(); ++k) expectNear(lifted.points[k], vec3Add(plain.points[k], {0, 0, 2.0 * w[k]}));
  EXPECT_NEAR(lifted.points.back().z, 2.0, kEps);
  // Other shapes are not lifted.
  const Built line = build(kMacroRetract, kMacroLineAlongAxis, 5, {0, 0, 0}, {-1, 0, 0}, 1, &axis);
  expectNear(line.points[1], {0, 0, 5});
}

TEST_F(MacroExtrasTest, PostAxesInterpolateBAndCUpToTheFirstCorner) {
  const double s8 = std::sin(rad(22.5)), c8 = std::cos(rad(22.5));
  auto macroOf = [](int shape, std::vector<Vec3> pts) {
    MacroPath* m = macroAlloc(kMacroRetract, shape, static_cast<int32_t>(pts.size()), false);
    for (const Vec3& p : pts) macroAppendPoint(m, p);
    return m;
  };
  // A right-angle corner at point 2: B from 0 to 45 degrees over lengths 0, 1, 2.
  MacroStartRecord start{{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {std::sin(rad(45)), 0, std::cos(rad(45))}};
  MacroPath* m = macroOf(kMacroHorizontalArc, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}});
  ASSERT_EQ(macroPostAxes(m, start), 1);
  ASSERT_NE(m->pointAxes, nullptr);
  expectNear(m->pointAxes[0], {0, 0, 1});
  expectNear(m->pointAxes[1], {s8, 0, c8});
  expectNear(m->pointAxes[2], start.neighbourAxis);
  expectNear(m->pointAxes[3], start.neighbourAxis);
  macroFree(m);

  // The straight shapes keep the axis at P.
  m = macroOf(kMacroLineAlongAxis, {{0, 0, 0}, {0, 0, 5}});
  ASSERT_EQ(macroPostAxes(m, start), 1);
  expectNear(m->pointAxes[1], {0, 0, 1});
  macroFree(m);

  // C unwrapped across the half turn: 170 and -170 degrees meet at 180.
  const double b = rad(30);
  start.axis = {std::cos(rad(170)) * std::sin(b), std::sin(rad(170)) * std::sin(b), std::cos(b)};
  start.neighbourAxis = {std::cos(rad(-170)) * std::sin(b), std::sin(rad(-170)) * std::sin(b), std::cos(b)};
  m = macroOf(kMacroArcAboutAxis, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  ASSERT_EQ(macroPostAxes(m, start), 1);
  expectNear(m->pointAxes[1], {-std::sin(b), 0, std::cos(b)}, 1e-12);
  macroFree(m);

  // A non-finite axis is refused.
  start.neighbourAxis = {NAN, 0, 1};
  m = macroOf(kMacroArcAboutAxis, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(macroPostAxes(m, start), -1);
  macroFree(m);
}

TEST_F(MacroExtrasTest, PostSwitchGivesLinkMacroBuildPointAxes) {
  const MacroStartRecord start{{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, 1}};
  const MacroDef def = shapeDef(kMacroArcTowardAxis, 5);
  MacroPath* plain = linkMacroBuild(nullptr, nullptr, kMacroRetract, start, def, 1, nullptr, 0);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->pointAxes, nullptr);
  MacroSwitches sw = macroSwitchesInitial();
  sw.postAxes = 1;
  macroSwitchesSet(sw);
  EXPECT_EQ(macroPostSwitchGet(), 1);
  MacroPath* post = linkMacroBuild(nullptr, nullptr, kMacroRetract, start, def, 1, nullptr, 0);
  ASSERT_NE(post, nullptr);
  ASSERT_NE(post->pointAxes, nullptr);
  ASSERT_EQ(post->count, plain->count);
  for (int k = 0; k < post->count; ++k) {
    expectNear(post->points[k], plain->points[k]);
    expectNear(post->pointAxes[k], {0, 0, 1});
  }
  macroFree(plain);
  macroFree(post);
}

TEST_F(MacroExtrasTest, UnitDirectionReachAndArcReversal) {
  Vec3 d{7, 7, 7};
  EXPECT_EQ(macroUnitDirection({1, 1, 1}, {1, 1, 1 + 9e-6}, &d), -1);
  expectNear(d, {7, 7, 7});
  EXPECT_EQ(macroUnitDirection({0, 0, 0}, {0, 3, 4}, &d), 0);
  expectNear(d, {0, 0.6, 0.8});

  MacroPath* m = macroAlloc(kMacroRetract, kMacroLineUp, 3, false);
  EXPECT_EQ(macroReach(m, {1, 0, 0}), 0.0);
  macroAppendPoint(m, {1, 2, 3});
  macroAppendPoint(m, {4, 0, 0});
  macroAppendPoint(m, {5, 6, 7});
  EXPECT_DOUBLE_EQ(macroReach(m, {1, 0, 0}), 4.0);
  EXPECT_DOUBLE_EQ(macroReach(m, {0, 0.6, 0.8}), 0.6 * 4 + 0.8 * 4);
  macroFree(m);

  MacroShapeData data{};
  data.side = 1;
  data.firstCurvePoint = {1, 0, 0};
  data.secondCurvePoint = {0, 1, 0};
  macroArcReverse(&data);
  EXPECT_EQ(data.side, -1);
  expectNear(data.firstCurvePoint, {0, 1, 0});
  expectNear(data.secondCurvePoint, {1, 0, 0});
  macroArcReverse(nullptr);
}

TEST_F(MacroExtrasTest, ArcToTargetRadius) {
  const Vec3 p{0, 0, 0}, t{5, 0, 0};
  // Load value: the target's plan position at the higher height.
  Built b = build(kMacroRetract, kMacroArcToTarget, 5, p, {-1, 0, 0}, 1, &t);
  ASSERT_EQ(b.points.size(), 2u);
  expectNear(b.points[1], t);

  // Radius -5: an arc bulging upward about (2.5, 0, -sqrt(18.75)), ending at T.
  macroSetArcToTargetRadius(-5.0);
  b = build(kMacroRetract, kMacroArcToTarget, 5, p, {-1, 0, 0}, 1, &t);
  ASSERT_GT(b.points.size(), 3u);
  const Vec3 centre{2.5, 0, -std::sqrt(18.75)};
  for (const Vec3& x : b.points) {
    EXPECT_NEAR(vec3Distance(x, centre), 5.0, 1e-9);
    EXPECT_GE(x.z, -1e-12);
    EXPECT_NEAR(x.y, 0.0, 1e-12);
  }
  expectNear(b.points.back(), t);
  // 60 degrees of arc in steps of at most 10: 6 chords.
  EXPECT_EQ(b.points.size(), 7u);
  // Positive: bulging downward.
  macroSetArcToTargetRadius(5.0);
  b = build(kMacroApproach, kMacroArcToTarget, 5, p, {-1, 0, 0}, 1, &t);
  ASSERT_GT(b.points.size(), 3u);
  EXPECT_LT(b.points[2].z, 0.0);
  // A radius under half the distance: the plain target point.
  macroSetArcToTargetRadius(-2.0);
  b = build(kMacroRetract, kMacroArcToTarget, 5, p, {-1, 0, 0}, 1, &t);
  ASSERT_EQ(b.points.size(), 2u);
  // Keep-start for retracts: the target is P, so the macro becomes shape 0 with P again.
  macroSetArcToTargetRadius(-5.0);
  macroSetKeepStartMode(1);
  b = build(kMacroRetract, kMacroArcToTarget, 5, p, {-1, 0, 0}, 1, &t);
  EXPECT_EQ(b.shape, kMacroLineUp);
  ASSERT_EQ(b.points.size(), 2u);
  expectNear(b.points[1], p);
}

ToolPath* squarePath(double side, int laps = 1) {
  const Vec3 corners[] = {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}};
  ToolPath* path = pathCreate(4 * laps + 1, 1);
  for (int i = 0; i <= 4 * laps; ++i) pathAppend(path, i, corners[i % 4], 0, {0, 0, 1}, 0);
  return path;
}

TEST_F(MacroExtrasTest, ClosedRampForwardWalksLapsFromTheFirstPoint) {
  MacroDef def = shapeDef(kMacroRampOnPath, 5);
  def.approachTilt = rad(45);
  struct Case {
    double height;
    std::vector<Vec3> expected;
  } cases[] = {
      // L = 3, cut inside the first edge.
      {3, {{0, 0, 0}, {3, 0, 3}}},
      // L = 20: one lap of 16 and the first edge of the next, no cut.
      {20, {{0, 0, 0}, {4, 0, 4}, {4, 4, 8}, {0, 4, 12}, {0, 0, 16}, {4, 0, 20}}},
      // L = 18: cut at 2 into the second lap's first edge.
      {18, {{0, 0, 0}, {4, 0, 4}, {4, 4, 8}, {0, 4, 12}, {0, 0, 16}, {2, 0, 18}}},
  };
  ToolPath* path = squarePath(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.height);
    def.rampHeight = c.height;
    MacroPath* m = macroRampClosedForward(path, def);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroRampAlongPath);
    ASSERT_EQ(m->count, static_cast<int>(c.expected.size()));
    for (int k = 0; k < m->count; ++k) expectNear(m->points[k], c.expected[k], 1e-9);
    macroFree(m);
  }

  // Through macroCreate only with the variant switch; shape 13 otherwise.
  def.rampHeight = 3;
  MacroDef copy = def;
  MacroPath* plain = macroCreate(kMacroApproach, {0, 0, 0}, {1, 0, 0}, &copy, 1, path, 0, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_NEAR(plain->points[plain->count - 1].z, 3.0, 1e-9);
  expectNear(plain->points[0], {0, 0, 0});
  EXPECT_NE(plain->points[plain->count - 1].x, 3.0);
  macroFree(plain);
  MacroSwitches sw = macroSwitchesInitial();
  sw.shape13Variant = 1;
  macroSwitchesSet(sw);
  copy = def;
  MacroPath* variant = macroCreate(kMacroApproach, {0, 0, 0}, {1, 0, 0}, &copy, 1, path, 0, nullptr);
  ASSERT_NE(variant, nullptr);
  ASSERT_EQ(variant->count, 2);
  expectNear(variant->points[1], {3, 0, 3});
  macroFree(variant);
  pathFree(path);
}

TEST_F(MacroExtrasTest, ClosedRampForwardFallsBackAndStaysBounded) {
  MacroDef def = shapeDef(kMacroRampOnPath, 5);
  def.approachTilt = rad(45);
  def.rampHeight = 2;
  // An open path: the ramp along the path from index 0 (shape 8).
  ToolPath* open = pathCreate(11, 1);
  for (int i = 0; i <= 10; ++i) pathAppend(open, i, {double(i), 0, 0}, 0, {0, 0, 1}, 0);
  MacroPath* a = macroRampClosedForward(open, def);
  MacroPath* b = macroRampAlongPath(kMacroRampAlongPath, open, 0, def);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(a->count, b->count);
  for (int k = 0; k < a->count; ++k) expectNear(a->points[k], b->points[k]);
  macroFree(a);
  macroFree(b);
  pathFree(open);

  // A closed path of coincident points (lap 0) goes to shape 8 (no ramp there).
  ToolPath* still = pathCreate(3, 1);
  for (int i = 0; i < 3; ++i) pathAppend(still, i, {1, 1, 1}, 0, {0, 0, 1}, 0);
  EXPECT_EQ(macroRampClosedForward(still, def), nullptr);
  pathFree(still);

  // A lap of 4e-4 under a ramp of 1e6: too many laps, no ramp (and no hang).
  ToolPath* tiny = squarePath(1e-4);
  def.rampHeight = 1e6;
  EXPECT_EQ(macroRampClosedForward(tiny, def), nullptr);
  // Null conditions of shape 13.
  def.rampHeight = 0;
  EXPECT_EQ(macroRampClosedForward(tiny, def), nullptr);
  def.rampHeight = 1;
  def.approachTilt = 0;
  EXPECT_EQ(macroRampClosedForward(tiny, def), nullptr);
  EXPECT_EQ(macroRampClosedForward(nullptr, def), nullptr);
  pathFree(tiny);
}

TEST_F(MacroExtrasTest, HelixCirclePoints) {
  Vec3 out[10000];
  const Vec3 p{1, 2, 3};
  ASSERT_EQ(macroHelixCirclePoints(p, 2, rad(90), out, 10000), 5);
  const Vec3 quarter[] = {{3, 2, 3}, {1, 4, 3}, {-1, 2, 3}, {1, 0, 3}, {3, 2, 3}};
  for (int k = 0; k < 5; ++k) expectNear(out[k], quarter[k], 1e-12);
  // 7 degrees: ceil(360 / 7) = 52 chords, the last closing the circle.
  const int n = macroHelixCirclePoints(p, 2, rad(7), out, 10000);
  ASSERT_EQ(n, 53);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(vec3Distance(out[k], p), 2.0, 1e-12);
  expectNear(out[52], {3, 2, 3}, 1e-12);
  expectNear(out[51], {1 + 2 * std::cos(rad(357)), 2 + 2 * std::sin(rad(357)), 3}, 1e-12);
  // Too fine a step, a zero or non-finite step, too small a buffer.
  EXPECT_EQ(macroHelixCirclePoints(p, 2, 2 * 3.141592653589793 / 10000.0, out, 10000), -1);
  EXPECT_EQ(macroHelixCirclePoints(p, 2, 0.0, out, 10000), -1);
  EXPECT_EQ(macroHelixCirclePoints(p, 2, NAN, out, 10000), -1);
  EXPECT_EQ(macroHelixCirclePoints(p, 2, rad(90), out, 4), -1);
}

}  // namespace
