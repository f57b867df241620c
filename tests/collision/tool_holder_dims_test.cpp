/*
 * Checks the measurements that describe a tool with its holder and machine head: stick-out,
 * section tops, diameters and the widest cone angle seen from the cutter. toolHolderDimsFromTool
 * fills a record from a ToolShape and the holder sizes, toolHolderDimsSetHead stacks two head
 * sections on it, and toolHolderDimsShiftBarrel moves a barrel cutter's record along the axis. The
 * allowance switches lie outside the record and last from call to call, so they must be set before
 * the record is built and reset between cases. Expected values are worked by hand.
 */
#include "collision/tool_holder_dims.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/run_reset.h"
#include "surface/surf_model.h"

namespace {

class HolderDims : public ::testing::Test {
 protected:
  // Reset on both sides: before, so a test does not depend on what ran earlier, and after, so its
  // switches do not reach tests outside this fixture.
  void SetUp() override { toolHolderDimsResetRun(); }
  void TearDown() override { toolHolderDimsResetRun(); }
};

// A ball end is given a corner radius equal to its radius; that is the length t taken off the
// stick-out.
ToolShape ball(double r) { return ToolShape{kToolBall, r, r, 0.0, 0.0, 0.0, 0.0, 0.0, 0}; }

// The holder section values every builder case checks, worked by hand.
struct Expected {
  double holderAllowance;
  double stickOut;
  double holder1Top, holder2Top;
  double holder1Diameter, holder2Diameter;
  double tipLength, shaftDiameter, chamferLength;
  double coneAngle;
};

struct FromToolCase {
  std::string name;
  ToolShape shape;
  int exact;         // toolHolderDimsSetExact before the call
  double fixed;      // < 0: no fixed allowance
  double a;
  // The upper section comes before the lower one, in the order of the call below. Swapped values
  // would still compile, as they are all doubles.
  double length2, length1, total, diameter2, diameter1;
  Expected want;
};

void expectDims(const ToolHolderDims& d, const Expected& w, const std::string& name) {
  SCOPED_TRACE(name);
  // This value comes from the module's state and not from d, so the check has to follow its own
  // build before another build or reset.
  EXPECT_NEAR(toolHolderDimsHolderAllowance(), w.holderAllowance, 1e-12);
  EXPECT_NEAR(d.stickOut, w.stickOut, 1e-12);
  EXPECT_NEAR(d.holder1Top, w.holder1Top, 1e-12);
  EXPECT_NEAR(d.holder2Top, w.holder2Top, 1e-12);
  EXPECT_NEAR(d.holder1Diameter, w.holder1Diameter, 1e-12);
  EXPECT_NEAR(d.holder2Diameter, w.holder2Diameter, 1e-12);
  // Until a head is set, its lower section takes over the upper holder diameter and both head tops
  // are 0.
  EXPECT_NEAR(d.head1Diameter, w.holder2Diameter, 1e-12);
  EXPECT_NEAR(d.tipLength, w.tipLength, 1e-12);
  EXPECT_NEAR(d.shaftDiameter, w.shaftDiameter, 1e-12);
  EXPECT_NEAR(d.chamferLength, w.chamferLength, 1e-12);
  EXPECT_NEAR(d.coneAngle, w.coneAngle, 1e-12);
  EXPECT_EQ(d.head1Top, 0.0);
  EXPECT_EQ(d.head2Top, 0.0);
  EXPECT_EQ(d.reserved, 0.0);
  EXPECT_EQ(d.barrelHeight, 0.0);
  EXPECT_EQ(d.barrelRadius, 0.0);
  EXPECT_EQ(d.barrelOffset, 0.0);
}

TEST_F(HolderDims, FromToolCases) {
  // The tip offset of 0.5 has no part in the stick-out: 100 - 2 gives 98. The flat cutter's -0.2
  // is left out in the same way.
  ToolShape torus{kToolTorus, 6.0, 2.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0};
  ToolShape flat{kToolFlat, 4.0, 0.0, -0.2, 0.0, 0.0, 0.0, 0.0, 0};
  ToolShape type12{12, 3.0, 3.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0};
  // Neck: taper height 12, shaft 20 around a cutter of diameter 10, chamfer 3.
  ToolShape necked{kToolBall, 5.0, 5.0, 0.0, 12.0, 20.0, 3.0, 4.0, 1};
  // A chamfer longer than the stick-out leaves.
  ToolShape longChamfer{kToolBall, 5.0, 5.0, 0.0, 12.0, 20.0, 500.0, 0.0, 0};
  ToolShape noShaft{kToolBall, 5.0, 5.0, 0.0, 7.0, 0.0, 2.0, 0.0, 0};
  // The cone angle is the largest atan2(diameter / 2 - radius, height) over the lower corners of
  // the sections; a corner at height 0 is skipped, and with none left the angle is 0. It may be
  // negative: a holder of diameter 6 over ball 5 gives atan2(-2, 30). A neck wider than the cutter
  // adds a corner at taper height plus chamfer, 12 + 3 = 15 for the necked tool. A fixed allowance
  // overrides the exact switch, which is why that case has a stick-out of 94 and not 95.
  const std::vector<FromToolCase> cases = {
      // h = max(0.2 x 5, 0.025 x 63) = 1.575 = o.
      {"allowance from the upper diameter", ball(5), 0, -1, 0.0, 50, 30, 100, 63, 15,
       {1.575, 100 - 5 - 1.575, 93.425 + 30, 93.425 + 80, 15 + 3.15, 63 + 3.15, 0, 10, 0,
        std::atan2(66.15 / 2 - 5, 123.425)}},
      // h = max(1.0, 0.75) = 1.0; a adds to it.
      {"allowance from the radius plus a", ball(5), 0, -1, 0.5, 50, 30, 100, 30, 15,
       {1.0, 100 - 5 - 1.5, 93.5 + 30, 93.5 + 80, 15 + 3.0, 30 + 3.0, 0, 10, 0,
        std::atan2(16.5 - 5, 123.5)}},
      // Exact, a = 0: nothing added; h is still computed.
      {"exact switch", ball(5), 1, -1, 0.0, 50, 30, 100, 63, 15,
       {1.575, 95, 125, 175, 15, 63, 0, 10, 0, std::atan2(31.5 - 5, 125.0)}},
      // Fixed 0.5: h = 0.5, o = 1.0 (the stick-out loses 1.0, diameters grow by 2.0).
      {"fixed allowance", ball(5), 1, 0.5, 0.0, 50, 30, 100, 63, 15,
       {0.5, 94, 124, 174, 17, 65, 0, 10, 0, std::atan2(32.5 - 5, 124.0)}},
      {"fixed allowance below its floor", ball(5), 0, 1e-7, 0.0, 50, 30, 100, 63, 15,
       {0.0001, 95 - 0.0002, 125 - 0.0002, 175 - 0.0002, 15.0004, 63.0004, 0, 10, 0,
        std::atan2(31.5002 - 5, 125 - 0.0002)}},
      // Lower corner wider in angle than the upper one.
      {"lower corner decides", ball(5), 1, -1, 0.0, 10, 10, 20, 12, 40,
       {1.0, 15, 25, 35, 40, 12, 0, 10, 0, std::atan2(20.0 - 5, 15.0)}},
      // Total length shorter than t: stick-out 0, only the section 2 corner counts.
      {"stick-out 0", ball(5), 1, -1, 0.0, 50, 30, 3, 30, 15,
       {1.0, 0, 30, 80, 15, 30, 0, 10, 0, std::atan2(15.0 - 5, 30.0)}},
      // ... even when that corner lies inside the cutter's radius.
      {"stick-out 0 under a narrow holder", ball(5), 1, -1, 0.0, 50, 30, 3, 6, 15,
       {1.0, 0, 30, 80, 15, 6, 0, 10, 0, std::atan2(3.0 - 5, 30.0)}},
      {"stick-out 0 and no section 1", ball(5), 1, -1, 0.0, 50, 0, 3, 30, 15,
       {1.0, 0, 0, 50, 15, 30, 0, 10, 0, 0.0}},
      {"torus: t is the corner", torus, 1, -1, 0.0, 50, 30, 100, 30, 15,
       {1.2, 98, 128, 178, 15, 30, 0, 12, 0, std::atan2(15.0 - 6, 128.0)}},
      {"flat: t is 0", flat, 1, -1, 0.0, 50, 30, 100, 30, 15,
       {0.8, 100, 130, 180, 15, 30, 0, 8, 0, std::atan2(15.0 - 4, 130.0)}},
      {"type 12: t is the radius", type12, 1, -1, 0.0, 50, 30, 100, 30, 15,
       {0.75, 97, 127, 177, 15, 30, 0, 6, 0, std::atan2(15.0 - 3, 127.0)}},
      // Shaft 20 around a cutter of 10: atan2(10 - 5, 3 + 12) beats the holder.
      {"shaft wider than the cutter", necked, 1, -1, 0.0, 50, 30, 100, 30, 15,
       {1.0, 95, 125, 175, 15, 30, 12, 20, 3, std::atan2(10.0 - 5, 15.0)}},
      {"chamfer capped by the stick-out", longChamfer, 1, -1, 0.0, 50, 30, 100, 30, 15,
       {1.0, 95, 125, 175, 15, 30, 12, 20, 95 - 12, std::atan2(15.0 - 5, 125.0)}},
      // Shaft 0 is the cutter's diameter: no widening.
      {"shaft 0", noShaft, 1, -1, 0.0, 50, 30, 100, 30, 15,
       {1.0, 95, 125, 175, 15, 30, 7, 10, 2, std::atan2(15.0 - 5, 125.0)}},
  };
  for (const FromToolCase& c : cases) {
    // The switches of the previous case would otherwise still apply, above all a fixed allowance,
    // which cases with -1 do not overwrite.
    toolHolderDimsResetRun();
    toolHolderDimsSetExact(c.exact);
    if (c.fixed >= 0) toolHolderDimsSetAllowance(c.fixed);
    ToolHolderDims d;
    // The closing 1 must come back as thickShaft, also for shapes whose own last field is 0.
    toolHolderDimsFromTool(&d, c.shape, c.a, c.length2, c.length1, c.total, c.diameter2, c.diameter1, 1);
    expectDims(d, c.want, c.name);
    EXPECT_EQ(d.type, c.shape.type) << c.name;
    EXPECT_EQ(d.radius, c.shape.radius) << c.name;
    EXPECT_EQ(d.cornerRadius, c.shape.cornerRadius) << c.name;
    EXPECT_EQ(d.tipOffset, c.shape.tipOffset) << c.name;
    EXPECT_EQ(d.taperAngle, c.shape.taperAngle) << c.name;
    EXPECT_EQ(d.thickShaft, 1) << c.name;
  }
}

// Here the lower section comes first and each diameter stands before its length, unlike the holder
// values in FromToolCase.
struct HeadCase {
  std::string name;
  double headDiameter1, headLength1, headDiameter2, headLength2;
  double wantDiameter1, wantDiameter2;
  double wantCone;
};

TEST_F(HolderDims, HeadSections) {
  // Base record: ball 5, exact, holder tops 125 and 175, holder section 2
  // diameter 30, cone angle atan2(15 - 5, 125).
  const double base = std::atan2(10.0, 125.0);
  // A head section is not narrower than the one below it: 20 over a holder of 30 becomes 30, and
  // an upper 50 over a lower 80 becomes 80. Each section brings a corner at the height where it
  // begins, 175 for the lower and 185 for an upper one above a length of 10, and the angle can
  // just grow from its base value.
  const std::vector<HeadCase> cases = {
      {"narrower head keeps the holder's width", 20, 10, 25, 10, 30, 30, base},
      {"wide lower section widens", 80, 10, 50, 20, 80, 80, std::max(base, std::atan2(40.0 - 5, 175.0))},
      {"wide upper section widens both corners", 20, 10, 90, 20, 30, 90,
       std::max({base, std::atan2(15.0 - 5, 175.0), std::atan2(45.0 - 5, 185.0)})},
      {"equal to the holder within 1e-5", 30.000005, 10, 10, 10, 30, 30, base},
  };
  for (const HeadCase& c : cases) {
    toolHolderDimsResetRun();
    toolHolderDimsSetExact(1);
    ToolHolderDims d;
    toolHolderDimsFromTool(&d, ball(5), 0.0, 50, 30, 100, 30, 15, 0);
    // Confirms the starting angle first; if it were wrong, the cases that expect no widening would
    // fail for another reason.
    ASSERT_NEAR(d.coneAngle, base, 1e-12);
    toolHolderDimsSetHead(&d, 0.0, c.headDiameter1, c.headLength1, c.headDiameter2, c.headLength2);
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(d.head1Diameter, c.wantDiameter1, 1e-12);
    EXPECT_NEAR(d.head2Diameter, c.wantDiameter2, 1e-12);
    EXPECT_NEAR(d.head1Top, 175 + c.headLength1, 1e-12);
    EXPECT_NEAR(d.head2Top, 175 + c.headLength1 + c.headLength2, 1e-12);
    EXPECT_NEAR(d.coneAngle, c.wantCone, 1e-12);
  }
}

TEST_F(HolderDims, HeadTakesTheAllowance) {
  // Default switches, ball 5 and an upper holder diameter of 63: o = 1.575.
  ToolHolderDims d;
  toolHolderDimsFromTool(&d, ball(5), 0.0, 50, 30, 100, 63, 15, 0);
  toolHolderDimsSetHead(&d, 0.0, 100, 20, 120, 30);
  // Head diameters grow by 2 x 1.575 like those of the holder, but the head lengths are taken as
  // given.
  EXPECT_NEAR(d.head1Diameter, 103.15, 1e-12);
  EXPECT_NEAR(d.head2Diameter, 123.15, 1e-12);
  EXPECT_NEAR(d.head1Top, 173.425 + 20, 1e-12);
  // The upper head corner decides here: 56.575 / 193.425 is about 0.293, against 46.575 / 173.425
  // or 0.269 for the lower one.
  EXPECT_NEAR(d.coneAngle, std::atan2(123.15 / 2 - 5, 193.425), 1e-12);
}

TEST_F(HolderDims, BarrelShift) {
  ToolHolderDims plain[3];
  const int16_t types[3] = {kToolBall, kToolFlat, kToolTorus};
  // For cutters that are not barrels the shift returns the same record with its values untouched,
  // so callers need not check the type first.
  for (int i = 0; i < 3; ++i) {
    ToolShape s{types[i], 5.0, types[i] == kToolFlat ? 0.0 : 2.0, 0.0, 0.0, 0.0, 0.0, 3.0, 1};
    toolHolderDimsFromTool(&plain[i], s, 0.0, 50, 30, 100, 30, 15, 0);
    ToolHolderDims copy = plain[i];
    EXPECT_EQ(toolHolderDimsShiftBarrel(&copy, 2.0, 7.0, 10.0), &copy);
    EXPECT_EQ(copy.tipOffset, plain[i].tipOffset);
    EXPECT_EQ(copy.stickOut, plain[i].stickOut);
    EXPECT_EQ(copy.holder1Top, plain[i].holder1Top);
    EXPECT_EQ(copy.taperAngle, 3.0);
    EXPECT_EQ(copy.barrelHeight, 0.0);
    EXPECT_EQ(copy.barrelOffset, 0.0);
  }

  // With nothing added the sizes are whole numbers, so the barrel checks can compare exactly.
  toolHolderDimsSetExact(1);
  ToolShape barrel{kToolHolderBarrel, 5.0, 20.0, 0.0, 0.0, 0.0, 0.0, 3.0, 1};
  ToolHolderDims d;
  toolHolderDimsFromTool(&d, barrel, 0.0, 50, 30, 100, 30, 15, 0);
  // The head has to be set before the shift, because the shift also moves the head tops and a top
  // set afterwards would not be covered.
  toolHolderDimsSetHead(&d, 0.0, 60, 10, 60, 10);
  ASSERT_EQ(d.stickOut, 100.0);  // t is 0 for type 14
  toolHolderDimsShiftBarrel(&d, 2.0, 7.0, 10.0);
  EXPECT_EQ(d.tipOffset, 2.0);
  // The stick-out and the four tops drop by the shift of 2, so the section lengths stay the same:
  // 128 - 98 is still 30. The taper angle is cleared and the barrel height becomes 10 - 2 = 8.
  EXPECT_EQ(d.stickOut, 98.0);
  EXPECT_EQ(d.holder1Top, 128.0);
  EXPECT_EQ(d.holder2Top, 178.0);
  EXPECT_EQ(d.head1Top, 188.0);
  EXPECT_EQ(d.head2Top, 198.0);
  EXPECT_EQ(d.taperAngle, 0.0);
  EXPECT_EQ(d.barrelHeight, 8.0);
  EXPECT_EQ(d.barrelRadius, 7.0);
  EXPECT_EQ(d.barrelOffset, -2.0);
  EXPECT_EQ(toolHolderDimsShiftBarrel(nullptr, 2.0, 7.0, 10.0), nullptr);
}

TEST_F(HolderDims, RunStartRestoresTheAllowanceState) {
  toolHolderDimsSetExact(1);
  toolHolderDimsSetAllowance(0.5);
  ToolHolderDims d;
  toolHolderDimsFromTool(&d, ball(5), 0.0, 50, 30, 100, 63, 15, 0);
  EXPECT_EQ(toolHolderDimsHolderAllowance(), 0.5);
  // Goes through the general run reset and not toolHolderDimsResetRun, which shows that the
  // module's state is part of what a run start restores.
  runResetAll();
  // 1.0 is the value before a tool has been handled; the next build replaces it with the computed
  // 1.575.
  EXPECT_EQ(toolHolderDimsHolderAllowance(), 1.0);
  // No switch survives: the default allowance h applies again.
  toolHolderDimsFromTool(&d, ball(5), 0.0, 50, 30, 100, 63, 15, 0);
  // A surviving fixed allowance would give 94 here and a surviving exact switch 95, so 93.425
  // rules out both.
  EXPECT_NEAR(d.stickOut, 100 - 5 - 1.575, 1e-12);
  EXPECT_NEAR(toolHolderDimsHolderAllowance(), 1.575, 1e-12);
}

}  // namespace
