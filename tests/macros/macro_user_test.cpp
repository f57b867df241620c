// The user-defined macro build and the rotation of the axis shapes on box
// scenes of both model kinds: the free target found by hand (the first turn
// of 0.087 rad whose ball clears a block), the fallbacks without a target, the
// arc trial, and the lift of a point beside a wall in closed form.
#include "macros/macro_user.h"

#include <gtest/gtest.h>

#include <cmath>

#include "drop_model_fixture.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/macro_path.h"

namespace {

using droptest::box;
using droptest::floorBox;
using droptest::Scene;
using droptest::operator+;

class MacroUserTest : public macrotest::RunFixture {};

constexpr double kTolerance = 1e-3;

void expectNear(const Vec3& a, const Vec3& b, double eps) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

MacroUserEntry entryOf(double reach = 0.0) {
  MacroUserEntry e{};
  e.enabled = 1;
  e.reach = reach;
  return e;
}

void useTable(const MacroUserEntry* table) {
  MacroSwitches sw = macroSwitchesInitial();
  sw.userTable = table;
  macroSwitchesSet(sw);
}

// A block in +x whose face lies at x = 2: a ball of radius 1 at the floor
// clears it for x < 1, so the target at radius 5 must turn until 5 cos(a) < 1.
TEST_F(MacroUserTest, TargetTurnsUntilTheBallClearsTheBlock) {
  const MacroStartRecord start{{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}};
  const double firstFree = 16 * kMacroUserTurnStep;  // 15 x 0.087 = 1.305 leaves x = 1.31
  struct Case {
    int side;
    Vec3 expected;
  } cases[] = {
      {1, {5 * std::cos(firstFree), 5 * std::sin(firstFree), 1}},
      {3, {5 * std::cos(firstFree), 5 * std::sin(firstFree), 1}},  // only the sense of the side counts
      {-1, {5 * std::cos(firstFree), -5 * std::sin(firstFree), 1}},
      {0, {0, -5, 1}},  // from -pi/2 upward: the first candidate is free
  };
  for (int32_t kind : droptest::kKinds) {
    Scene s(kind, floorBox() + box(2, -10, 0, 20, 10, 20), kToolBall, 1.0, 1.0, kTolerance, 0.25);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " side " << c.side);
      MacroDef def = macrotest::shapeDef(kMacroLineToTarget, 5);
      const MacroUserEntry entry = entryOf();
      Vec3 t{}, tAxis{};
      ASSERT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, start, def, 5.0, c.side, &t, &tAxis), 1);
      expectNear(t, c.expected, 1e-9);
      expectNear(tAxis, start.axis, 0.0);
      EXPECT_TRUE(droptest::moveClear(s, start.point, t, 2 * kTolerance));
    }
  }
}

TEST_F(MacroUserTest, UserBuildLinesArcsAndFallbacks) {
  const MacroStartRecord start{{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}};
  const double a = 16 * kMacroUserTurnStep;
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox() + box(2, -10, 0, 20, 10, 20), kToolBall, 1.0, 1.0, kTolerance, 0.25);
    const MacroDef def = macrotest::shapeDef(kMacroLineAlongAxis, 5);

    // The line to the target, lifted by the entry's lift value; the
    // radius at least 1.1 x the reach.
    MacroUserEntry table[2] = {entryOf(), entryOf(2.0)};
    table[1].liftValue = 0.5;
    useTable(table);
    macroSetKeepStartMode(2);
    MacroPath* m = linkMacroBuild(s.model(), nullptr, kMacroRetract, start, def, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroLineToTarget);
    // Keep-start mode 2 holds the line at P for its test and the build;
    // the mode is put back afterwards.
    EXPECT_EQ(macroKeepStartMode(), 2);
    macroFree(m);
    macroSetKeepStartMode(0);
    m = linkMacroBuild(s.model(), nullptr, kMacroRetract, start, def, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count, 2);
    expectNear(m->points[1], {5 * std::cos(a), 5 * std::sin(a), 1.5}, 1e-9);
    macroFree(m);

    // With the arc flag: the arc of radius -5 to the target, tested free.
    table[1] = entryOf();
    table[1].arcFlag = 1;
    m = linkMacroBuild(s.model(), nullptr, kMacroRetract, start, def, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroArcToTarget);
    ASSERT_GT(m->count, 2);
    expectNear(m->points[m->count - 1], {5 * std::cos(a), 5 * std::sin(a), 1}, 1e-9);
    for (int k = 1; k + 1 < m->count; ++k) EXPECT_GT(m->points[k].z, 1.0);
    EXPECT_EQ(macroArcToTargetRadius(), 0.0);  // restored
    macroFree(m);

    // Only the retract entry is enabled: the approach is built as usual.
    table[0].enabled = 0;
    m = linkMacroBuild(s.model(), nullptr, kMacroApproach, start, def, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroLineAlongAxis);
    macroFree(m);
  }
}

TEST_F(MacroUserTest, WalledInTheRetractGoesUpAndTheApproachRamps) {
  const MacroStartRecord start{{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}};
  const auto walls = box(2, -20, 0, 20, 20, 20) + box(-20, -20, 0, -2, 20, 20) + box(-20, 2, 0, 20, 20, 20) +
                     box(-20, -20, 0, 20, -2, 20);
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox() + walls, kToolBall, 1.0, 1.0, kTolerance, 0.25);
    MacroUserEntry table[2] = {entryOf(), entryOf()};
    table[0].allowedLift = table[1].allowedLift = 0.5;  // the walls need 20
    useTable(table);
    const MacroDef def = macrotest::shapeDef(kMacroLineAlongAxis, 5);
    Vec3 t{}, tAxis{};
    EXPECT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, table[1], start, def, 5.0, 1, &t, &tAxis), 0);
    MacroPath* m = linkMacroBuild(s.model(), nullptr, kMacroRetract, start, def, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroLineUp);
    ASSERT_EQ(m->count, 2);
    expectNear(m->points[1], {0, 0, 6}, 0.0);
    macroFree(m);

    // The approach becomes the ramp along the path with a 5-degree slope.
    ToolPath* path = pathCreate(11, 1);
    for (int i = 0; i <= 10; ++i) pathAppend(path, i, {0.1 * i, 0, 1}, 0, {0, 0, 1}, 0);
    MacroDef ramp = def;
    ramp.rampHeight = 0.01;
    m = linkMacroBuild(s.model(), nullptr, kMacroApproach, start, ramp, 1, path, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroRampAlongPathAxis);
    EXPECT_NEAR(m->points[m->count - 1].z, 1.01, 1e-12);
    macroFree(m);
    pathFree(path);
  }
}

TEST_F(MacroUserTest, DegenerateStartsFindNoTarget) {
  Scene s(kSurfKindTriangles, floorBox(), kToolBall, 1.0, 1.0, kTolerance, 0.25);
  const MacroUserEntry entry = entryOf();
  const MacroDef def = macrotest::shapeDef(kMacroLineToTarget, 5);
  Vec3 t{}, tAxis{};
  // P = Q: no direction.
  EXPECT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {0, 0, 1}},
                                def, 5.0, 1, &t, &tAxis),
            -1);
  // A zero axis, no model.
  EXPECT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, {{0, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {0, 0, 1}},
                                def, 5.0, 1, &t, &tAxis),
            -1);
  EXPECT_EQ(linkMacroUserTarget(nullptr, nullptr, kMacroRetract, entry, {{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, 1}},
                                def, 5.0, 1, &t, &tAxis),
            -1);
  // The model test of a macro of P alone on the floor passes; one through the floor fails.
  MacroPath* m = macroAlloc(kMacroRetract, kMacroLineToTarget, 2, false);
  macroAppendPoint(m, {0, 0, 1});
  EXPECT_EQ(linkMacroUserModelTest(m, s.model(), 0), 1);
  macroAppendPoint(m, {3, 0, 0.5});
  EXPECT_EQ(linkMacroUserModelTest(m, s.model(), 0), 0);
  macroFree(m);
}

// Beside a wall 1.05 from P a ball of radius 1.1 (1 + min(0.5, 0.1)) cuts it:
// P (the ball's centre) is lifted until the ball clears the wall's top edge
// at z = 20; away from the wall the wider ball only rises off the floor.
TEST_F(MacroUserTest, LiftPointAndRotationOfTheAxisShapes) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox() + box(1.05, -10, 0, 20, 10, 20), kToolBall, 1.0, 1.0, kTolerance, 0.25);
    Vec3 lifted{};
    ASSERT_EQ(linkMacroLiftPoint(s.model(), {0, 0, 1}, {0, 0, 1}, &lifted), 1);
    EXPECT_NEAR(lifted.z, 20.0 + std::sqrt(1.21 - 1.05 * 1.05), 2 * kTolerance);
    EXPECT_EQ(lifted.x, 0.0);
    EXPECT_EQ(s.model()->tool->radius, 1.0);  // the copy's tool was widened, not the model's
    // Away from the wall nothing lifts.
    ASSERT_EQ(linkMacroLiftPoint(s.model(), {-10, 0, 1.1}, {0, 0, 1}, &lifted), 0);
    EXPECT_NEAR(lifted.z, 1.1, kTolerance);
    EXPECT_EQ(linkMacroLiftPoint(nullptr, {0, 0, 0}, {0, 0, 1}, &lifted), -1);

    // The rotation keeps shape 20 along the lifted direction (here the axis
    // itself) and leaves an unlifted end as it was.
    MacroSwitches sw = macroSwitchesInitial();
    sw.keepDirection = 1;
    sw.rotateRetract[1] = 1;
    macroSwitchesSet(sw);
    const MacroDef def = macrotest::shapeDef(kMacroLineAlongAxis, 5);
    const MacroStartRecord start{{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}};
    MacroPath* m = linkMacroBuild(s.model(), nullptr, kMacroRetract, start, def, 1, nullptr, 0);
    ASSERT_NE(m, nullptr);
    expectNear(m->points[1], {0, 0, 6}, 1e-12);
    EXPECT_EQ(macroSwitches().rotateRetract[1], 0);  // cleared by the build
    macroFree(m);
  }
}

}  // namespace
