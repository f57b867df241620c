/*
 * Checks the paths that macroCreate builds from a start point P, a neighbour Q that gives the
 * direction, and a definition holding shape, radius and angles. The path holds P first and, where
 * the shape can be worked out, a second point; a refused input gives null instead. The call also
 * works by side effect: it can rewrite the caller's definition, and it leaves a pending start
 * distance behind for later calls. That distance and the keep-start mode outlive a single macro,
 * so tests set them before use and check that the run resets clear them. Each path made here is
 * handed back through macroFree.
 */
#include "macros/macro_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/run_reset.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"

namespace {

using macrotest::kPiForDegrees;
using macrotest::rad;

class MacroPathTest : public macrotest::RunFixture {};

// A definition with both radii r, the tilt angles t (degrees) and shape `shape`
// for both types.
MacroDef defWith(int shape, double r, double tDeg) {
  MacroDef d = macrotest::shapeDef(shape, r);
  d.approachTilt = rad(tDeg);
  d.retractTilt = rad(tDeg);
  return d;
}

// One row of the straight-shape table. Q matters only through P - Q, whose unit vector times r is
// the vector v that the shapes tilt or turn.
struct StraightCase {
  std::string name;
  int type;
  int shape;
  double r, tDeg;
  // Multiplies the turn angle rather than just choosing a direction: 0 cancels the turn of shape
  // 4, and 2 doubles the quarter turn of shape 5.
  int side;
  Vec3 p, q;
  bool hasAxis;
  // Passed as the last argument of macroCreate when hasAxis is set. Shape 12 reads that argument
  // as the target point, so its row expects the tool axis to stay vertical even though a vector is
  // given.
  Vec3 axis;
  bool wantSecond;  // false: the macro holds P alone
  Vec3 second;
  // Expected tool axis: the vector passed in, or straight up when none is passed or the shape
  // takes it as a target.
  Vec3 toolAxis;
};

TEST_F(MacroPathTest, StraightShapes) {
  // With r = 2 and 30 degrees the turned vector has the parts 2 cos 30 = sqrt(3) and 2 sin 30 = 1,
  // so the expected points below need no trigonometry.
  const double s30 = std::sqrt(3.0);
  const Vec3 up{0, 0, 1};
  // Worked rows: "along the axis" goes from (1, 2, 3) by 5 x (0, 0.6, 0.8) to (1, 5, 7). "turned
  // from a rising v" has P - Q = (3, 0, 4), whose horizontal length 3 is turned to +y, giving (1,
  // 4, 1). "quarter turn about a tilted axis" crosses (0, 0.6, 0.8) with (2, 0, 0) to get (0, 1.6,
  // -1.2). Where the turn has no defined plane, as with a vertical v or an axis parallel to v, the
  // macro keeps P alone.
  const std::vector<StraightCase> cases = {
      {"line up", kMacroApproach, 0, 5, 0, 1, {10, 0, 0}, {9, 0, 0}, false, {}, true, {10, 0, 5}, up},
      {"line up 15", kMacroRetract, 15, 5, 0, 1, {10, 0, 0}, {9, 0, 0}, false, {}, true, {10, 0, 5}, up},
      {"along the axis", kMacroRetract, 20, 5, 0, 1, {1, 2, 3}, {0, 2, 3}, true, {0, 0.6, 0.8}, true,
       {1, 5, 7}, {0, 0.6, 0.8}},
      {"along no axis", kMacroRetract, 20, 5, 0, 1, {1, 2, 3}, {0, 2, 3}, false, {}, true, {1, 2, 8}, up},
      // (2 cos 30, 0, 2 sin 30).
      {"tilted 30", kMacroRetract, 2, 2, 30, 1, {0, 0, 0}, {-1, 0, 0}, false, {}, true, {s30, 0, 1}, up},
      {"tilted 0 keeps v", kMacroRetract, 2, 5, 0, 1, {0, 0, 0}, {0, -3, -4}, false, {}, true, {0, 3, 4}, up},
      // v = (3, 0, 4) turned up by 90 degrees in its vertical plane: (-4, 0, 3).
      {"tilted 90 from a rising v", kMacroRetract, 2, 5, 90, 1, {0, 0, 0}, {-3, 0, -4}, false, {}, true,
       {-4, 0, 3}, up},
      {"tilted with a vertical v", kMacroRetract, 2, 5, 30, 1, {0, 0, 0}, {0, 0, -1}, false, {}, false, {}, up},
      {"tilted with axis", kMacroApproach, 25, 2, 30, 1, {0, 0, 0}, {-1, 0, 0}, true, {0, 1, 0}, true,
       {s30, 0, 1}, {0, 1, 0}},
      {"tilted with axis, Q straight below", kMacroRetract, 25, 2, 0.2 * 180 / kPiForDegrees, 1,
       {0, 0, 5}, {0, 0, 1}, true, {0, 0.6, 0.8}, false, {}, {0, 0.6, 0.8}},
      {"tilted with no axis acts as 2", kMacroRetract, 25, 2, 30, 1, {0, 0, 0}, {-1, 0, 0}, false, {}, true,
       {s30, 0, 1}, up},
      // Q moved to the height of P: d = (1, 0, 0).
      {"level tilted", kMacroRetract, 9, 2, 30, 1, {0, 0, 5}, {-1, 0, 0}, false, {}, true, {s30, 0, 6}, up},
      {"level tilted, Q straight below", kMacroRetract, 9, 2, 30, 1, {0, 0, 5}, {0, 0, 0}, false, {}, false,
       {}, up},
      // Turned by t x side about the vertical, at P's height.
      {"turned left", kMacroRetract, 4, 2, 90, 1, {0, 0, 0}, {-1, 0, 0}, false, {}, true, {0, 2, 0}, up},
      {"turned right", kMacroRetract, 4, 2, 90, -1, {0, 0, 0}, {-1, 0, 0}, false, {}, true, {0, -2, 0}, up},
      {"turned, approach negates side", kMacroApproach, 4, 2, 90, 1, {0, 0, 0}, {-1, 0, 0}, false, {}, true,
       {0, -2, 0}, up},
      {"turned, side 0", kMacroRetract, 4, 2, 90, 0, {0, 0, 0}, {-1, 0, 0}, false, {}, true, {2, 0, 0}, up},
      // The horizontal length of v, at P's height.
      {"turned from a rising v", kMacroRetract, 4, 5, 90, 1, {1, 1, 1}, {-2, 1, -3}, false, {}, true,
       {1, 4, 1}, up},
      {"turned 0 keeps v", kMacroRetract, 4, 3, 0, 1, {0, 0, 0}, {0, 0, -1}, false, {}, true, {0, 0, 3}, up},
      {"turned with a vertical v", kMacroRetract, 4, 3, 20, 1, {0, 0, 0}, {0, 0, -1}, false, {}, false, {}, up},
      // A quarter turn whatever the tilt angle; side 2 makes it a half turn.
      {"turned right angle", kMacroRetract, 5, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, false, {}, true, {0, 2, 0}, up},
      {"turned right angle, side 2", kMacroRetract, 5, 2, 0, 2, {0, 0, 0}, {-1, 0, 0}, false, {}, true,
       {-2, 0, 0}, up},
      // Sideways by the sign of d.x (negated for side <= 0), +r when d.x is 0.
      {"sideways", kMacroRetract, 11, 2, 0, 1, {1, 1, 1}, {0, 1, 1}, false, {}, true, {1, 3, 1}, up},
      {"sideways, side 0", kMacroRetract, 11, 2, 0, 0, {1, 1, 1}, {0, 1, 1}, false, {}, true, {1, -1, 1}, up},
      {"sideways, d across", kMacroRetract, 11, 2, 0, -1, {1, 1, 1}, {1, 0, 1}, false, {}, true, {1, 3, 1}, up},
      {"to a target", kMacroApproach, 12, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, true, {7, 8, 9}, true, {7, 8, 9}, up},
      {"to no target", kMacroApproach, 12, 2, 0, 1, {4, 0, 0}, {3, 0, 0}, false, {}, true, {4, 0, 0}, up},
      {"retract to no target is a line up", kMacroRetract, 12, 2, 0, 1, {4, 0, 0}, {3, 0, 0}, false, {}, true,
       {4, 0, 2}, up},
      {"retract line up by the ramp height", kMacroRetract, 7, 2, 0, 1, {4, 0, 0}, {3, 0, 0}, false, {}, false,
       {}, up},
      // Turned about the tool axis: P + sin(t side) r unit(A x v) + cos(t side) v, v = r unit(P - Q).
      {"quarter turn about the axis", kMacroRetract, 22, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, true, {0, 0, 1}, true,
       {0, 2, 0}, up},
      {"quarter turn about the axis, approach", kMacroApproach, 22, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, true,
       {0, 0, 1}, true, {0, -2, 0}, up},
      {"quarter turn about a tilted axis", kMacroRetract, 22, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, true,
       {0, 0.6, 0.8}, true, {0, 1.6, -1.2}, {0, 0.6, 0.8}},
      {"quarter turn about the path direction", kMacroRetract, 22, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, true,
       {1, 0, 0}, false, {}, {1, 0, 0}},
      {"quarter turn without an axis", kMacroRetract, 22, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, false, {}, true,
       {0, 2, 0}, up},
      {"turned 30 about the axis", kMacroRetract, 24, 2, 30, 1, {0, 0, 0}, {-1, 0, 0}, true, {0, 0, 1}, true,
       {s30, 1, 0}, up},
      {"turned 0 about the axis", kMacroRetract, 24, 2, 0, 1, {0, 0, 0}, {-1, 0, 0}, true, {0, 0, 1}, true,
       {2, 0, 0}, up},
      {"turned 90 without an axis", kMacroRetract, 24, 2, 90, -1, {0, 0, 0}, {-1, 0, 0}, false, {}, true,
       {0, -2, 0}, up},
  };
  for (const StraightCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each row because macroCreate may change the shape and radius stored in it.
    MacroDef d = defWith(c.shape, c.r, c.tDeg);
    MacroPath* m = macroCreate(c.type, c.p, c.q, &d, c.side, nullptr, 0, c.hasAxis ? &c.axis : nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, c.type);
    // The room for points follows from the shape, so it is 2 even when the macro ends up holding
    // only P.
    EXPECT_EQ(m->capacity, 2);
    // Exact comparison: P must be stored as given, while the second point is computed and gets a
    // tolerance.
    EXPECT_EQ(m->points[0].x, c.p.x);
    EXPECT_EQ(m->points[0].y, c.p.y);
    EXPECT_EQ(m->points[0].z, c.p.z);
    ASSERT_EQ(m->count, c.wantSecond ? 2 : 1);
    if (c.wantSecond) {
      EXPECT_NEAR(m->points[1].x, c.second.x, 1e-12);
      EXPECT_NEAR(m->points[1].y, c.second.y, 1e-12);
      EXPECT_NEAR(m->points[1].z, c.second.z, 1e-12);
    }
    EXPECT_EQ(m->toolAxis.x, c.toolAxis.x);
    EXPECT_EQ(m->toolAxis.y, c.toolAxis.y);
    EXPECT_EQ(m->toolAxis.z, c.toolAxis.z);
    // A straight shape carries no per-point axes, notes or shape data.
    EXPECT_EQ(m->pointAxes, nullptr);
    EXPECT_EQ(m->notes, nullptr);
    EXPECT_EQ(m->shapeData.kind, 0);
    macroFree(m);
  }
}

TEST_F(MacroPathTest, TurnedAndRaised) {
  // Turn by the retract angle (90, side 1), raise by r sin(tilt 30).
  MacroDef d = defWith(kMacroTurnedRaisedLine, 2, 30);
  // This shape reads two angles: the turn comes from the approach or retract angle, the rise from
  // the tilt. With v = (2, 0, 0) the 90 degree turn gives (0, 2, 0) and the rise adds 2 sin 30 =
  // 1. The horizontal length stays 2; it is not shortened to 2 cos 30.
  d.retractAngle = rad(90);
  d.approachAngle = rad(90);
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, 2);
  EXPECT_NEAR(m->points[1].x, 0.0, 1e-12);
  EXPECT_NEAR(m->points[1].y, 2.0, 1e-12);
  EXPECT_NEAR(m->points[1].z, 1.0, 1e-12);
  macroFree(m);
  // An approach turns the other way.
  m = macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, 2);
  EXPECT_NEAR(m->points[1].y, -2.0, 1e-12);
  EXPECT_NEAR(m->points[1].z, 1.0, 1e-12);
  macroFree(m);
}

TEST_F(MacroPathTest, CoincidentEndsAddNothing) {
  // Includes shapes whose end does not depend on the direction, such as the line up (0) and the
  // line to a target (12): they too stop at P when P and Q coincide.
  const int straight[] = {0, 2, 4, 5, 9, 11, 12, 14, 15, 20, 25};
  const Vec3 axis{0, 0, 1};
  for (int shape : straight) {
    // Both signs are tried because the difference must be compared by size; 9e-6 lies just inside
    // the 1e-5 limit.
    for (double offset : {0.0, 9e-6, -5e-6}) {
      MacroDef d = defWith(shape, 3, 30);
      MacroPath* m =
          macroCreate(kMacroRetract, {1, 2, 3}, {1 + offset, 2, 3}, &d, 1, nullptr, 0, &axis);
      ASSERT_NE(m, nullptr) << shape;
      EXPECT_EQ(m->count, 1) << shape << " " << offset;
      // The direction is left as the zero vector, not as a tiny difference scaled up to unit
      // length.
      EXPECT_EQ(m->direction.x, 0.0);
      EXPECT_EQ(m->direction.y, 0.0);
      EXPECT_EQ(m->direction.z, 0.0);
      macroFree(m);
    }
  }
  // Just beyond 1e-5 the direction exists.
  MacroDef d = defWith(0, 3, 0);
  // P - Q is only 2e-5 long, yet the stored direction is a unit vector, so x is 1.
  MacroPath* m = macroCreate(kMacroRetract, {1, 2, 3}, {1 - 2e-5, 2, 3}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 2);
  EXPECT_NEAR(m->direction.x, 1.0, 1e-12);
  macroFree(m);
}

TEST_F(MacroPathTest, Capacities) {
  // 2 + trunc(2 pi / 7 degrees) = 2 + trunc(51.43) = 53.
  const int arcs[] = {1, 3, 10, 16, 21, 23, 26, 27};
  for (int shape : arcs) EXPECT_EQ(macroShapeCapacity(shape, rad(7)), 53) << shape;
  // A quarter-turn step gives 2 + 4 = 6.
  EXPECT_EQ(macroShapeCapacity(21, kPiForDegrees / 2), 6);
  // Shapes 6 and 100 have fixed capacities and are asked with a zero step, which the arc rule
  // could not divide by.
  EXPECT_EQ(macroShapeCapacity(6, 0.0), 10000);
  EXPECT_EQ(macroShapeCapacity(100, 0.0), 100);
  for (int shape : {0, 2, 4, 5, 7, 9, 11, 12, 14, 15, 20, 22, 24, 25}) EXPECT_EQ(macroShapeCapacity(shape, 0), 2);

  // The arcs of the set-up: the allocation follows the rule.
  MacroDef d = defWith(kMacroArcAboutAxis, 5, 0);
  d.angleStep = rad(7);
  // Overrides the retract half only, so the two types must each pick their own shape from one
  // definition: 26 for the approach, 21 for the retract.
  d.retractShape = kMacroArcTowardAxis;
  for (int type : {kMacroApproach, kMacroRetract}) {
    MacroPath* m = macroCreate(type, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
    ASSERT_NE(m, nullptr) << type;
    EXPECT_EQ(m->capacity, 53);
    EXPECT_EQ(m->shape, type == kMacroApproach ? 26 : 21);
    macroFree(m);
  }
}

TEST_F(MacroPathTest, NullCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Arc shapes refuse an angle step at most 1e-5 or not finite, for both types.
  for (int shape : {1, 3, 10, 16, 21, 23, 26, 27}) {
    // The limit itself is refused. NaN and infinity need a check of their own: NaN fails every
    // ordered comparison, and infinity is above the limit.
    for (double step : {0.0, 1e-5, -0.1, nan, inf}) {
      MacroDef d = defWith(shape, 5, 0);
      d.angleStep = step;
      EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr)
          << shape << " " << step;
      EXPECT_EQ(macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr)
          << shape << " " << step;
    }
  }
  // The straight shapes do not read the angle step.
  MacroDef z = defWith(0, 5, 0);
  z.angleStep = 0.0;
  // The same zero step that stops an arc is accepted here.
  MacroPath* m = macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &z, 1, nullptr, 0, nullptr);
  EXPECT_NE(m, nullptr);
  macroFree(m);

  // Approach radius at most 1e-5: null for every approach shape but 8, 12, 13, 16, 100.
  for (int shape : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 20, 21, 22, 23, 24, 25, 26, 27, 28}) {
    for (double r : {0.0, 1e-5, -1.0}) {
      MacroDef d = defWith(shape, r, 0);
      EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr)
          << shape << " " << r;
    }
  }
  // These two get their end without the approach radius, so a zero radius is no reason to refuse
  // them. Shape 12 is accepted even though no target is passed.
  for (int shape : {12, 16}) {
    MacroDef d = defWith(shape, 0.0, 0);
    m = macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
    EXPECT_NE(m, nullptr) << shape;
    macroFree(m);
  }
  // The retract radius is not checked here.
  MacroDef rz = defWith(0, 0.0, 0);
  m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &rz, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // The second point is still added, although a line up by 0 ends where it started.
  EXPECT_EQ(m->count, 2);
  macroFree(m);

  // Codes outside the table, approach-only codes as a retract, unknown types.
  for (int shape : {-1, 17, 18, 19, 29, 99, 101, 32767}) {
    MacroDef d = defWith(shape, 5, 0);
    EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr) << shape;
    EXPECT_EQ(macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr) << shape;
  }
  // The radius and the other inputs are valid, so the null result comes from the pairing of shape
  // and type.
  for (int shape : {6, 8, 13, 28}) {
    MacroDef d = defWith(shape, 5, 0);
    EXPECT_EQ(macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr) << shape;
  }
  MacroDef d = defWith(0, 5, 0);
  // Shape and radius are valid here; only the type code 3 is unknown.
  EXPECT_EQ(macroCreate(3, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, nullptr, 1, nullptr, 0, nullptr), nullptr);
}

// The rewrite is visible to the caller, so a definition used again afterwards carries the replaced
// shape rather than the one first set.
TEST_F(MacroPathTest, DefinitionChanges) {
  // Approach line up by the ramp height: the definition becomes shape 0 with
  // the ramp height as its radius.
  MacroDef d = defWith(kMacroLineUpRamp, 4, 0);
  // Differs from the radius 4 so the checks can tell which value was used: the end is at z = 1.5.
  d.rampHeight = 1.5;
  MacroPath* m = macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->shape, kMacroLineUp);
  EXPECT_EQ(d.approachShape, kMacroLineUp);
  EXPECT_EQ(d.approachRadius, 1.5);
  EXPECT_EQ(m->points[1].z, 1.5);
  macroFree(m);

  // A retract to a missing target becomes a line up in the definition.
  d = defWith(kMacroLineToTarget, 2, 0);
  // The null last argument is what makes the target missing. The definition then holds shape 0,
  // and m->shape reports the replacement as well.
  m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(d.retractShape, kMacroLineUp);
  EXPECT_EQ(m->shape, kMacroLineUp);
  macroFree(m);
  // With a target it stays.
  d = defWith(kMacroLineToTarget, 2, 0);
  const Vec3 target{5, 5, 5};
  m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, &target);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(d.retractShape, kMacroLineToTarget);
  EXPECT_EQ(m->points[1].x, 5.0);
  macroFree(m);
}

// The keep-start mode makes a line to a target end at P: mode 1 for
// retracts, 2 for approaches too; the run reset clears it.
TEST_F(MacroPathTest, KeepStartModeOfLinesToATarget) {
  // Differs from P in each coordinate, so a single coordinate tells which of the two the line
  // ended at.
  const Vec3 target{5, 5, 5};
  const Vec3 p{1, 2, 3};
  struct Row {
    int mode;
    int type;
    bool atP;
  };
  const Row rows[] = {{0, kMacroRetract, false}, {0, kMacroApproach, false}, {1, kMacroRetract, true},
                      {1, kMacroApproach, false}, {2, kMacroRetract, true}, {2, kMacroApproach, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.type));
    // The mode is kept outside the macro and the definition, so it must be set before macroCreate
    // runs.
    macroSetKeepStartMode(r.mode);
    MacroDef d = defWith(kMacroLineToTarget, 2, 0);
    MacroPath* m = macroCreate(r.type, p, {-1, 0, 0}, &d, 1, nullptr, 0, &target);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count, 2);
    EXPECT_EQ(m->points[1].x, r.atP ? p.x : target.x);
    EXPECT_EQ(m->points[1].z, r.atP ? p.z : target.z);
    macroFree(m);
  }
  // The last row leaves mode 2 behind; the reset has to bring it back to 0.
  macroPathResetRun();
  EXPECT_EQ(macroKeepStartMode(), 0);
}

// The macro's own start distance is clamped at 0, while the pending distance keeps the raw value:
// -1.0 gives a start of 0 and a pending -1.0. Shapes 12 and 16 set their own start distance but
// leave the pending one untouched, which shows as the seeded 0.75.
TEST_F(MacroPathTest, StartDistances) {
  struct Row {
    int type;
    int shape;
    double distance;
    double wantStart;
    double wantPending;  // pending distance after the call, from 0.75 before
  };
  const std::vector<Row> rows = {
      {kMacroApproach, 0, 2.5, 2.5, 2.5},   {kMacroApproach, 0, -1.0, 0.0, -1.0},
      {kMacroApproach, 0, 0.0, 0.0, 0.0},   {kMacroRetract, 20, 3.0, 3.0, 3.0},
      {kMacroRetract, 20, -0.5, 0.0, -0.5}, {kMacroApproach, 12, 2.0, 2.0, 0.75},
      {kMacroApproach, 16, 2.0, 2.0, 0.75},
  };
  for (const Row& r : rows) {
    MacroDef d = defWith(r.shape, 5, 0);
    d.approachDistance = r.distance;
    d.retractDistance = r.distance;
    // Shape 16 is an arc and would give null without a usable angle step; the straight rows ignore
    // it.
    d.angleStep = rad(10);
    // Any macroCreate that remembers its distance leaves 0.75 behind.
    MacroDef seed = defWith(0, 5, 0);
    seed.approachDistance = 0.75;
    // The result is freed at once, since only the pending distance it leaves is wanted.
    macroFree(macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &seed, 1, nullptr, 0, nullptr));
    ASSERT_EQ(macroPendingStartDistance(), 0.75);
    // Serves as the target for shape 12 and as the axis for shape 20.
    const Vec3 target{1, 1, 1};
    MacroPath* m = macroCreate(r.type, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, &target);
    ASSERT_NE(m, nullptr) << r.shape;
    EXPECT_EQ(m->startDistance, r.wantStart) << r.shape << " " << r.distance;
    EXPECT_EQ(macroPendingStartDistance(), r.wantPending) << r.shape << " " << r.distance;
    macroFree(m);
  }
  // The last row was shape 16, so the seeded value is still pending. Taking it returns it and
  // clears it to 0.
  EXPECT_EQ(macroTakePendingStartDistance(), 0.75);
  EXPECT_EQ(macroPendingStartDistance(), 0.0);
  // Null results remember the distance too, before they give up.
  MacroDef d = defWith(0, 0.0, 0);
  d.approachDistance = 4.0;
  EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(macroPendingStartDistance(), 4.0);
  runResetAll();
  EXPECT_EQ(macroPendingStartDistance(), 0.0);
}

TEST_F(MacroPathTest, ShiftStart) {
  // Lives on the stack and is filled by hand, so it must not be passed to macroFree. Only the
  // start distance and the tool axis are set.
  MacroPath m{};
  m.startDistance = 5.0;
  struct Row {
    Vec3 axis;
    Vec3 want;
  };
  // The point moves by startDistance times the axis: 5 x (0, 0.6, 0.8) takes (1, 2, 3) to (1, 5,
  // 7). An axis with all components within 1e-5 counts as none; otherwise 9e-6 would shift by
  // 4.5e-5, far above the tolerance. The axis is not normalized, so 2e-5 moves x by just 1e-4.
  const std::vector<Row> rows = {
      {{0, 0, 1}, {1, 2, 8}},
      {{0, 0.6, 0.8}, {1, 5, 7}},
      {{0, 0, 0}, {1, 2, 3}},
      {{9e-6, -9e-6, 9e-6}, {1, 2, 3}},
      {{2e-5, 0, 0}, {1 + 1e-4, 2, 3}},
  };
  for (const Row& r : rows) {
    m.toolAxis = r.axis;
    Vec3 p{1, 2, 3};
    macroShiftStart(&m, &p);
    EXPECT_NEAR(p.x, r.want.x, 1e-12);
    EXPECT_NEAR(p.y, r.want.y, 1e-12);
    EXPECT_NEAR(p.z, r.want.z, 1e-12);
  }
  Vec3 p{1, 2, 3};
  // Without a macro the point stays where it is.
  macroShiftStart(nullptr, &p);
  EXPECT_EQ(p.z, 3.0);
}

TEST_F(MacroPathTest, FreeReleasesEverything) {
  // The return value tells whether there was a macro to release: 0 for null, 1 otherwise.
  EXPECT_EQ(macroFree(nullptr), 0);
  MacroDef d = defWith(0, 5, 0);
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // Notes and point axes as a user macro file and a ramp attach them.
  m->pointAxes = static_cast<Vec3*>(memAllocZero(m->capacity * sizeof(Vec3)));
  MacroNote* last = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto* note = static_cast<MacroNote*>(memAllocZero(sizeof(MacroNote)));
    ASSERT_NE(note, nullptr);
    note->pointIndex = i;
    // A heap copy, since a string literal could not be released along with its note.
    note->text = memStrDup("G1 X0");
    // Appends at the tail, so the list keeps the order of the point indices.
    if (last) last->next = note;
    else m->notes = note;
    last = note;
  }
  EXPECT_EQ(macroFree(m), 1);  // the leak check of the sanitizer build holds the rest
}

TEST_F(MacroPathTest, OutOfMemory) {
  MacroDef d = defWith(0, 5, 0);
  // The argument is the number of allocations that still succeed. macroCreate needs two, so 0
  // fails the first and 1 fails the second, when the first block already exists and has to be
  // given back.
  for (long n : {0L, 1L}) {
    memTestFailAfter(n);
    EXPECT_EQ(macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr) << n;
    // Switches the forced failure off again so that it does not reach later allocations.
    memTestFailAfter(-1);
  }
  // Two allowed allocations are just enough, which confirms that the loop above covered each point
  // of failure.
  memTestFailAfter(2);
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  memTestFailAfter(-1);
  EXPECT_NE(m, nullptr);
  macroFree(m);
}

}  // namespace
