/*
 * Checks how a macro definition gets its values and how a macro is built from it. Values start in
 * macroDefInitial, are overwritten from a CycleSettings by macroDefSetup, and then go with a start
 * record into linkMacroBuild, which returns a path the caller frees. The ramp radius, the two file
 * names and the avoidance context live outside the definition as state of the run. They outlast a
 * single setup and go back to zero or empty on runResetAll.
 */
#include "macros/macro_def.h"

#include "flank/bc_avoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flank/settings.h"
#include "framework/run_reset.h"
#include "macro_fixture.h"
#include "macros/macro_path.h"

namespace {

using macrotest::rad;

class MacroDefTest : public macrotest::RunFixture {};

TEST_F(MacroDefTest, InitialValues) {
  const MacroDef d = macroDefInitial();
  EXPECT_EQ(d.approachShape, 0);
  EXPECT_EQ(d.retractShape, 0);
  EXPECT_EQ(d.forcedMacro, 0);
  EXPECT_EQ(d.angleStep, 0.1);
  EXPECT_EQ(d.arcEndAngle, 0.0);
  EXPECT_EQ(d.approachRadius, 5.0);
  EXPECT_EQ(d.retractRadius, 5.0);
  EXPECT_EQ(d.approachDistance, 0.0);
  EXPECT_EQ(d.retractDistance, 0.0);
  EXPECT_EQ(d.approachAngle, 0.0);
  EXPECT_EQ(d.retractAngle, 0.0);
  EXPECT_EQ(d.approachTilt, 0.0);
  EXPECT_EQ(d.retractTilt, 0.0);
  EXPECT_EQ(d.rampHeight, 3.0);
  EXPECT_EQ(d.helixDirection, 1);
  EXPECT_EQ(d.helixRadius, 5.0);
  EXPECT_EQ(d.reserved, 2);
}

TEST_F(MacroDefTest, ShapeMapping) {
  struct Row {
    int setting;
    int16_t approach;  // from 7 as the current code
    int16_t retract;
  };
  // A setting without a shape of its own returns the current code, here 7, so the caller's value
  // survives. Setting 4 is one-sided: it gives 28 for the approach but leaves the retract at 7.
  const std::vector<Row> rows = {
      {1, 20, 20}, {2, 26, 21}, {3, 25, 25}, {4, 28, 7}, {100, 100, 100},
      {0, 7, 7},   {5, 7, 7},   {-1, 7, 7},  {101, 7, 7}, {32767, 7, 7},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(macroApproachShapeOf(r.setting, 7), r.approach) << r.setting;
    EXPECT_EQ(macroRetractShapeOf(r.setting, 7), r.retract) << r.setting;
  }
}

TEST_F(MacroDefTest, SetupFromSettings) {
  struct Case {
    std::string name;
    int start, end;
    double srad, erad, sabst, eabst;
    int16_t wantApproach, wantRetract;
    // Equal to srad and erad unless the radius is below 1e-5 while the distance is above it; then
    // 0.0001 takes its place. So srad 0 with sabst 2 gives 0.0001, while a distance of exactly
    // 1e-5 leaves the radius at 0 and a radius of exactly 1e-5 is kept.
    double wantApproachRadius, wantRetractRadius;
    // Start code 4 is the special case: its tilt comes from macro_swin (10) instead of macro_tswin
    // (20), and only then is macro_sheight taken over. Otherwise the ramp height becomes 0, not
    // the initial 3.
    double wantTilt, wantRamp;
  };
  // *MACRO_SWIN 10, *MACRO_TSWIN 20, *MACRO_SHEIGHT 6 throughout.
  const std::vector<Case> cases = {
      {"along the axis", 1, 1, 3, 4, 0, 0, 20, 20, 3, 4, rad(20), 0.0},
      {"ramp: tilt from the approach angle", 4, 2, 3, 4, 0, 0, 28, 21, 3, 4, rad(10), 6.0},
      {"unknown codes keep the initial 0", 5, 4, 3, 4, 0, 0, 0, 0, 3, 4, rad(20), 0.0},
      {"approach distance without radius", 3, 3, 0, 0, 2, 0, 25, 25, 0.0001, 0, rad(20), 0.0},
      {"retract distance without radius", 3, 3, 0, 0, 0, 2, 25, 25, 0, 0.0001, rad(20), 0.0},
      {"distance at the threshold", 1, 1, 0, 0, 1e-5, 1e-5, 20, 20, 0, 0, rad(20), 0.0},
      {"radius at the threshold kept", 1, 1, 1e-5, 1e-5, 2, 2, 20, 20, 1e-5, 1e-5, rad(20), 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CycleSettings s = settingsDefaults();
    s.macro_start = static_cast<int16_t>(c.start);
    s.macro_end = static_cast<int16_t>(c.end);
    s.macro_srad = c.srad;
    s.macro_erad = c.erad;
    s.macro_sabst = c.sabst;
    s.macro_eabst = c.eabst;
    // The angles all differ, so a field filled from the wrong setting shows up as a failure.
    s.macro_swin = 10;
    s.macro_tswin = 20;
    s.macro_sheight = 6;
    s.macro_iwin = 7;
    s.macro_awin = 90;
    s.macro_ewin = 30;
    s.macro_tewin = 15;
    // A fresh definition for each case matters because unknown codes keep the shape already there,
    // which is 0 here.
    MacroDef d = macroDefInitial();
    macroDefSetup(&d, s);
    EXPECT_EQ(d.approachShape, c.wantApproach);
    EXPECT_EQ(d.retractShape, c.wantRetract);
    EXPECT_EQ(d.approachRadius, c.wantApproachRadius);
    EXPECT_EQ(d.retractRadius, c.wantRetractRadius);
    EXPECT_EQ(d.approachDistance, c.sabst);
    EXPECT_EQ(d.retractDistance, c.eabst);
    EXPECT_EQ(d.approachTilt, c.wantTilt);
    EXPECT_EQ(d.rampHeight, c.wantRamp);
    // Settings are in degrees and the definition in radians. The comparison is exact, so rad must
    // round just as the conversion in the setup does.
    EXPECT_EQ(d.angleStep, rad(7));
    EXPECT_EQ(d.arcEndAngle, rad(90));
    EXPECT_EQ(d.approachAngle, rad(10));
    EXPECT_EQ(d.retractAngle, rad(30));
    EXPECT_EQ(d.retractTilt, rad(15));
    EXPECT_EQ(d.forcedMacro, 0);
    // The initial values were 1, 5.0 and 2, so these zeros show that setup clears the three
    // fields.
    EXPECT_EQ(d.helixDirection, 0);
    EXPECT_EQ(d.helixRadius, 0.0);
    EXPECT_EQ(d.reserved, 0);
  }
}

TEST_F(MacroDefTest, SetupStoresBeside) {
  CycleSettings s = settingsDefaults();
  s.macro_start = 4;
  s.macro_srad = 2.5;
  s.macro_end = 100;
  std::snprintf(s.macro_ename, sizeof s.macro_ename, "%s", "/jobs/out.mac");
  std::snprintf(s.macro_sname, sizeof s.macro_sname, "%s", "/jobs/in.mac");
  MacroDef d = macroDefInitial();
  macroDefSetup(&d, s);
  EXPECT_EQ(macroRampRadius(), 2.5);
  EXPECT_STREQ(macroEndFileName(), "/jobs/out.mac");
  EXPECT_STREQ(macroStartFileName(), "");  // only *MACRO_START 100 stores it

  // The other settings stay as they were, so the start name set earlier is stored now that the
  // code is 100, while the radius 9 must not replace the stored 2.5.
  s.macro_start = 100;
  s.macro_srad = 9;
  macroDefSetup(&d, s);
  EXPECT_EQ(d.approachShape, 100);
  EXPECT_STREQ(macroStartFileName(), "/jobs/in.mac");
  EXPECT_EQ(macroRampRadius(), 2.5);  // only *MACRO_START 4 stores it

  runResetAll();
  EXPECT_STREQ(macroStartFileName(), "");
  EXPECT_STREQ(macroEndFileName(), "");
  EXPECT_EQ(macroRampRadius(), 0.0);
}

TEST_F(MacroDefTest, FileNamesAreBounded) {
  const std::string longName(400, 'm');
  macroSetStartFileName(longName.c_str());
  macroSetEndFileName(longName.c_str());
  // One byte of the buffer goes to the terminator, so a longer name is cut to kMacroFileNameSize -
  // 1 characters.
  EXPECT_EQ(std::string(macroStartFileName()), longName.substr(0, kMacroFileNameSize - 1));
  EXPECT_EQ(std::string(macroEndFileName()), longName.substr(0, kMacroFileNameSize - 1));
  // Null empties the stored name; it doesn't leave the previous one in place.
  macroSetStartFileName(nullptr);
  EXPECT_STREQ(macroStartFileName(), "");
}

TEST_F(MacroDefTest, AvoidContext) {
  EXPECT_EQ(linkMacroAvoidContext(), 0);
  // The setter returns the new value, not the 0 it replaces.
  EXPECT_EQ(linkMacroSetAvoidContext(3), 3);
  EXPECT_EQ(linkMacroAvoidContext(), 3);
  // The avoidance of the next holder check reads this very value.
  EXPECT_EQ(bcAvoidContext(), 3);
  runResetAll();
  EXPECT_EQ(linkMacroAvoidContext(), 0);
}

TEST_F(MacroDefTest, BuildTakesTheAxisAtP) {
  MacroDef def = macroDefInitial();
  def.retractShape = kMacroLineAlongAxis;
  def.retractRadius = 5;
  def.approachShape = kMacroLineUp;
  def.approachRadius = 4;
  // The axes at the point and at its neighbour differ on purpose, so the end point reveals which
  // one was used.
  const MacroStartRecord start{{1, 2, 3}, {0, 1, 0}, {0, 2, 3}, {0, 0, 1}};

  // Along the axis at P: the start record's axis, not the neighbour's.
  MacroPath* r = linkMacroBuild(nullptr, nullptr, kMacroRetract, start, def, 1, nullptr, 0);
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(r->count, 2);
  EXPECT_EQ(r->points[1].x, 1.0);
  // 2 + 5 along (0, 1, 0); the neighbour's axis would have left y at 2 and raised z to 8.
  EXPECT_EQ(r->points[1].y, 7.0);
  EXPECT_EQ(r->points[1].z, 3.0);
  EXPECT_EQ(r->toolAxis.y, 1.0);
  macroFree(r);

  // The line up leaves (0, 0, 1); the construction puts the axis at P on it.
  MacroPath* a = linkMacroBuild(nullptr, nullptr, kMacroApproach, start, def, 1, nullptr, 0);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->count, 2);
  // 3 + 4 straight up, although the tool axis lies along y.
  EXPECT_EQ(a->points[1].z, 7.0);
  EXPECT_EQ(a->toolAxis.x, 0.0);
  EXPECT_EQ(a->toolAxis.y, 1.0);
  EXPECT_EQ(a->toolAxis.z, 0.0);
  macroFree(a);
}

TEST_F(MacroDefTest, BuildLeavesTheCallersDefinition) {
  MacroDef def = macroDefInitial();
  def.approachShape = kMacroLineUpRamp;  // turns the working copy into a line up
  def.approachRadius = 4;
  def.rampHeight = 2;
  const MacroStartRecord start{{0, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, 1}};
  MacroPath* m = linkMacroBuild(nullptr, nullptr, kMacroApproach, start, def, 1, nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->shape, kMacroLineUp);
  // The height is rampHeight 2, not approachRadius 4.
  EXPECT_EQ(m->points[1].z, 2.0);
  EXPECT_EQ(def.approachShape, kMacroLineUpRamp);
  EXPECT_EQ(def.approachRadius, 4.0);
  macroFree(m);
  // Null from the shape gives null from the construction.
  def.approachRadius = 0;
  // The ramp height is still 2, so a zero radius alone is enough to get no macro.
  EXPECT_EQ(linkMacroBuild(nullptr, nullptr, kMacroApproach, start, def, 1, nullptr, 0), nullptr);
}

}  // namespace
