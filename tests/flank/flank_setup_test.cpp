/*
 * Checks how configuration entries become the values a milling run works with. Entries go in as
 * key and value text through settingsApplyCfgEntry, flankSetup turns them into global run state,
 * and the tests read that state back through accessors for the cycle, path, tool, surface and
 * technology values. Because the state is global, the fixture resets it around each test and the
 * table loops reset it again per row. Numbered messages are caught by a tap, so their text and
 * order are tested too. Further tests call the tool allowance function directly and follow an
 * extra part file through conversion, removal and failure.
 */
#include "flank/flank_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "collision/tool_holder_dims.h"
#include "flank/path_settings.h"
#include "flank/settings.h"
#include "flank/technology.h"
#include "framework/framework_fixture.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "framework/temp_file.h"
#include "geometry/mirror.h"
#include "macros/link_macro_angle.h"
#include "macros/link_output.h"
#include "macros/macro_def.h"
#include "support/facet_files.h"
#include "surface/surf_model.h"

namespace {

using Lines = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

// Results are compared with EXPECT_EQ, which wants identical doubles, so the order of
// multiplication and division matters here: a mathematically equal rewrite can differ in the last
// bit and break the angle cases.
double rad(double degrees) { return degrees * 3.141592653589793 / 180.0; }

// Builds the complete record as the tap returns it, so a test states just the text part, such as
// "329,0".
std::string message(const std::string& text) { return "0: 101 message name=\"error\" text=\"" + text + "\""; }

// Every test starts from a run start, with the numbered messages going to a tap.
class FlankSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
  }
  // The output context points into tap, a member of this fixture, so it is detached here while the
  // member still exists.
  void TearDown() override {
    msgSetOutputContext(nullptr);
    mirrorFree();
    runResetAll();
  }
  // Entries are applied in list order, and a result of 1 is required for each one. The function
  // must return void because ASSERT_EQ leaves by a plain return; a failure therefore ends apply,
  // not the test that called it.
  static void apply(const Settings& lines) {
    for (const auto& [key, value] : lines) ASSERT_EQ(settingsApplyCfgEntry(key.c_str(), value.c_str()), 1) << key;
  }
  // The messages the set-up sent.
  Lines messages() { return tap.take(); }

  fwtest::RecordTap tap{{0}};
};

// One row of the table: the entries to apply on top of the reset state, a check of the resulting
// values, and the expected messages. A row that names no messages demands that the set-up sends
// none.
struct SetupCase {
  std::string name;
  Settings lines;
  std::function<void(const CycleSettings&, const PathSettings&, const ToolShape&)> check;
  Lines messages = {};  // the numbered messages, in order
};

TEST_F(FlankSetup, SettingsGiveTheRunValues) {
  using S = const CycleSettings&;
  using P = const PathSettings&;
  using T = const ToolShape&;
  // Keys a row leaves out keep their reset values, and many checks rest on these: a ball tool of
  // radius 4, a clearance of 100 and holder diameters of 15 and 30. Changing a default therefore
  // breaks rows that never mention its key.
  const std::vector<SetupCase> cases = {
      {"ball, tip mode 1", {{"*FRTYP", "1"}, {"*FRRADIUS", "5"}, {"*TOOL_TIP", "1"}},
       [](S, P, T t) {
         EXPECT_EQ(t.type, kToolBall);
         EXPECT_EQ(t.radius, 5.0);
         EXPECT_EQ(t.cornerRadius, 5.0);
         // In tip mode 1 the offset equals the corner radius: 5 for this ball, 2 for the torus
         // below, and 0 for the flat end, which has no corner.
         EXPECT_EQ(t.tipOffset, 5.0);
       }},
      {"ball, tip mode 2", {{"*FRRADIUS", "5"}},
       [](S, P, T t) {
         EXPECT_EQ(t.type, kToolBall);
         EXPECT_EQ(t.tipOffset, 0.0);
       }},
      {"flat, tip mode 1", {{"*FRTYP", "2"}, {"*FRRADIUS", "5"}, {"*TOOL_TIP", "1"}},
       [](S, P, T t) {
         EXPECT_EQ(t.type, kToolFlat);
         EXPECT_EQ(t.cornerRadius, 0.0);
         EXPECT_EQ(t.tipOffset, 0.0);
       }},
      {"torus, tip mode 1", {{"*FRTYP", "3"}, {"*FRRADIUS", "6"}, {"*FRBOGEN", "2"}, {"*TOOL_TIP", "1"}},
       [](S, P p, T t) {
         EXPECT_EQ(t.type, kToolTorus);
         EXPECT_EQ(t.radius, 6.0);
         EXPECT_EQ(t.cornerRadius, 2.0);
         EXPECT_EQ(t.tipOffset, 2.0);
         EXPECT_EQ(p.holderDims.stickOut, 98.0);  // 100 less the corner
       }},
      {"torus without corner is a flat end", {{"*FRTYP", "3"}, {"*FRBOGEN", "0"}},
       [](S, P, T t) {
         EXPECT_EQ(t.type, kToolFlat);
         EXPECT_EQ(t.cornerRadius, 0.0);
         EXPECT_EQ(t.tipOffset, 0.0);
       }},
      {"torus corner beyond its radius", {{"*FRTYP", "3"}, {"*FRRADIUS", "5"}, {"*FRBOGEN", "7"}},
       [](S, P, T t) {
         EXPECT_EQ(t.type, kToolTorus);
         // The corner wins over the radius: 5 is raised to 7. The set-up still succeeds and
         // reports the change with message 329,0.
         EXPECT_EQ(t.radius, 7.0);
         EXPECT_EQ(t.cornerRadius, 7.0);
       },
       {message("329,0")}},
      {"barrel cutter is a ball", {{"*FRTYP", "14"}, {"*CENTER_HEIGHT", "3"}, {"*BARREL_HEIGHT", "9"}},
       [](S, P p, T t) {
         EXPECT_EQ(t.type, kToolBall);
         // No radius is given, so the corner is the default radius 4. The two barrel heights are
         // accepted as entries but leave no trace in the holder dimensions.
         EXPECT_EQ(t.cornerRadius, 4.0);
         EXPECT_EQ(p.holderDims.type, kToolBall);
         EXPECT_EQ(p.holderDims.barrelHeight, 0.0);
         EXPECT_EQ(p.holderDims.tipOffset, 0.0);
       }},
      {"taper height 12 - 5", {{"*FRRADIUS", "5"}, {"*TAPER_HEIGHT", "12"}, {"*TAPER_ANGLE", "3"}},
       [](S s, P p, T t) {
         EXPECT_EQ(s.tip_length, 12.0);
         // The tool shape measures the taper height from the corner centre, 12 - 5 = 7, while the
         // cycle settings keep the full 12 as tip length.
         EXPECT_EQ(t.taperHeight, 7.0);
         EXPECT_EQ(t.taperOn, 1);
         EXPECT_EQ(p.holderDims.tipLength, 7.0);
         EXPECT_EQ(p.holderDims.taperAngle, 3.0);
       }},
      {"tip length before the taper height", {{"*FRRADIUS", "5"}, {"*TIP_LENGTH", "4"}, {"*TAPER_HEIGHT", "12"},
                                              {"*TAPER_ANGLE", "0.000005"}},
       [](S s, P, T t) {
         EXPECT_EQ(s.tip_length, 4.0);
         // The given tip length 4 is used instead of the 12, and 4 - 5 = -1 shows that the result
         // is not limited to zero. The tiny taper angle counts as no taper.
         EXPECT_EQ(t.taperHeight, -1.0);
         EXPECT_EQ(t.taperOn, 0);
       }},
      {"precision 0.0001", {{"*PRECISION", "0.0001"}},
       [](S s, P p, T) {
         for (const SurfaceModel* m : {surfModelPart(), surfModelClip()}) {
           EXPECT_EQ(m->tolerance, 0.0001);
           EXPECT_EQ(m->step, 1.0);
         }
         EXPECT_EQ(s.auflmax, 1.0);
         // Written as a product, not as 0.00008, because the comparison is exact and the rounding
         // of the multiplication is part of the expected value.
         EXPECT_EQ(s.auflmin, 0.8 * 0.0001);
         EXPECT_EQ(s.step_min, 0.5 * 0.0001);
         EXPECT_EQ(p.minStep, 0.5 * 0.0001);
       }},
      {"default precision", {{"*AUFLMAX", "7"}, {"*AUFLMIN", "3"}},
       [](S, P, T) {
         for (const SurfaceModel* m : {surfModelPart(), surfModelClip()}) {
           // The entries 7 and 3 for *AUFLMAX and *AUFLMIN do not reach the models: step stays 1.0
           // and the tolerance is 0.8 times 0.01.
           EXPECT_EQ(m->tolerance, 0.8 * 0.01);
           EXPECT_EQ(m->step, 1.0);
           EXPECT_EQ(m->contactInRegion, 0);
           EXPECT_EQ(m->regionCheck, 0);
         }
       }},
      {"boundary named", {{"*BOUNDARY", "b.bnd"}},
       [](S, P, T) {
         // The name alone turns the check on for both models. This test writes no such file, and
         // the set-up still returns 0.
         EXPECT_EQ(surfModelPart()->regionCheck, 1);
         EXPECT_EQ(surfModelClip()->regionCheck, 1);
       }},
      {"boundary of blanks", {{"*BOUNDARY", "   "}},
       [](S, P, T) { EXPECT_EQ(surfModelPart()->regionCheck, 0); }},
      {"start point not given", {{"*SICHEBENE", "60"}},
       [](S s, P p, T) {
         // Without a start point, z takes the clearance height 60 while x stays 0. The rows below
         // show that a given z is kept, even one very close to the mark for "not given".
         EXPECT_EQ(s.startpt.z, 60.0);
         EXPECT_EQ(s.startpt.x, 0.0);
         EXPECT_EQ(p.clearanceHeight, 60.0);
       }},
      {"start point given", {{"*STARTPT", "1 2 3"}}, [](S s, P, T) { EXPECT_EQ(s.startpt.z, 3.0); }},
      {"start point just above the mark", {{"*STARTPT", "0 0 -99999.99998"}},
       [](S s, P, T) { EXPECT_EQ(s.startpt.z, -99999.99998); }},
      {"direct-link distance not given", {}, [](S, P p, T) { EXPECT_EQ(p.maxDirectLinkDistance, 100000.0); }},
      {"direct-link distance 0", {{"*MAX_CLEAR_DIST", "0"}},
       [](S, P p, T) { EXPECT_EQ(p.maxDirectLinkDistance, 0.0); }},
      {"link limits only when given",
       {{"*CHECK_PLANE", "-1"}, {"*CHECK_ZLIFT", "0"}, {"*RAPID_LOGIC", "2"}, {"*MAX_PLANE_ANGLE", "30"},
        {"*MAX_DIST_ANGLE", "-0.5"}, {"*CLEAR_MOVEMENT", "0"}, {"*CLEAR_FEEDRATE", "-0.000005"}},
       [](S, P p, T) {
         // Negative entries count as not given here: -1 leaves checkPlane at 0, and -0.5 leaves
         // the link axis angle at 15. A zero is a real value, so liftCheck and clearanceMovement
         // drop from their defaults 1 and 2 to 0.
         EXPECT_EQ(p.checkPlane, 0);
         EXPECT_EQ(p.liftCheck, 0);
         EXPECT_EQ(p.rapidLogic, 2);
         EXPECT_EQ(p.maxPlaneAngleDeg, 30.0);
         EXPECT_EQ(p.maxLinkAxisAngleDeg, 15.0);
         EXPECT_EQ(p.clearanceMovement, 0);
         // A feed just below zero is still taken as given; otherwise the 9999 of the next row
         // would appear here.
         EXPECT_EQ(p.clearanceFeed, -0.000005);
       }},
      {"clearance feed not given", {},
       [](S, P p, T) {
         EXPECT_EQ(p.clearanceFeed, 9999.0);
         // The two users of the feed differ when the key is absent: the path gets 9999, the
         // technology values get 0. A given feed reaches both unchanged.
         EXPECT_EQ(technologySettings()->clearanceFeed, 0.0);
         EXPECT_EQ(p.clearanceMovement, 2);
         EXPECT_EQ(p.liftCheck, 1);
       }},
      {"clearance feed given", {{"*CLEAR_FEEDRATE", "300"}},
       [](S, P p, T) {
         EXPECT_EQ(p.clearanceFeed, 300.0);
         EXPECT_EQ(technologySettings()->clearanceFeed, 300.0);
       }},
      {"step window 5 degrees", {{"*STEP_WIN", "5"}},
       [](S, P p, T) { EXPECT_EQ(p.stepWindowCos, std::cos(rad(5))); }},
      {"axis smoothing", {{"*SMOOTH_5AX", "1"}, {"*COMP_AXVAL", "0.001"}},
       [](S, P p, T) {
         EXPECT_EQ(p.axisSmoothing, 1);
         // With smoothing on, the entry 0.001 comes out as 0.1; the next row shows the same entry
         // taken unchanged when smoothing is off.
         EXPECT_EQ(p.axisTolerance, 0.1);
       }},
      {"axis tolerance without smoothing", {{"*COMP_AXVAL", "0.001"}},
       [](S, P p, T) { EXPECT_EQ(p.axisTolerance, 0.001); }},
      {"tilt and avoidance",
       {{"*TILT_ANGLE", "30"}, {"*TILT_MAX", "60"}, {"*TILT_STRATEGY", "3"}, {"*AVOID_COLL", "1"},
        {"*AVOID_STRATEGY", "2"}, {"*SINTERVAL", "20"}, {"*CONNECT_SMOOTH", "1"}, {"*ZUST_EILGANG", "1"}},
       [](S, P p, T) {
         EXPECT_EQ(p.tiltAngle, rad(30));
         EXPECT_EQ(p.maxTilt, rad(60));
         EXPECT_EQ(p.tiltStrategy, 3);
         EXPECT_EQ(p.avoidCollision, 1);
         EXPECT_EQ(p.avoidStrategy, 2);
         EXPECT_EQ(p.smoothingInterval, 20.0);
         EXPECT_EQ(p.smoothConnect, 2);
         EXPECT_EQ(p.directLink, 1);
       }},
      {"approach ramp", {{"*MACRO_START", "4"}, {"*MACRO_SWIN", "10"}, {"*MACRO_SHEIGHT", "6"}, {"*MACRO_SRAD", "2"}},
       [](S, P p, T) {
         // The path holds a shape code chosen from the key, while the technology values keep the
         // key's own number. Across the rows, 1 gives 20, 3 gives 25 and 4 gives 28.
         EXPECT_EQ(p.macroDef.approachShape, 28);
         EXPECT_EQ(p.macroDef.approachTilt, rad(10));
         EXPECT_EQ(p.macroDef.rampHeight, 6.0);
         EXPECT_EQ(macroRampRadius(), 2.0);
         EXPECT_EQ(technologySettings()->macroStart, 4);
       }},
      {"approach along the axis", {{"*MACRO_START", "1"}, {"*MACRO_SHEIGHT", "6"}},
       [](S, P p, T) {
         EXPECT_EQ(p.macroDef.approachShape, 20);
         // This approach has no ramp, so the given height 6 is dropped.
         EXPECT_EQ(p.macroDef.rampHeight, 0.0);
       }},
      {"approach distance without radius", {{"*MACRO_SABST", "2"}, {"*MACRO_SRAD", "0"}},
       [](S, P p, T) { EXPECT_EQ(p.macroDef.approachRadius, 0.0001); }},
      {"tool collision check at its default",
       {{"*COLL_CHECK", "1"}, {"*HOLDCHECK", "1"}, {"*WCOLL_HTOL", "0.5"}},
       [](S s, P p, T) {
         // The key is absent in this row, and the holder check stays on although the value reads
         // 0. The next row gives an explicit 0, which switches the checks off, so the set-up must
         // tell the two apart.
         EXPECT_EQ(s.tool_coll_check, 0);
         EXPECT_EQ(s.holdcheck, 1);
         EXPECT_EQ(s.coll_check_5ax, 1);
         EXPECT_EQ(p.collisionCheck, 1);
         EXPECT_EQ(s.wcoll, 1);
         // Fixed allowance 0.5: the stick-out loses 1.0, diameters grow by 2.0.
         EXPECT_EQ(toolHolderDimsHolderAllowance(), 0.5);
         // From the default 100, the ball corner 4 leaves 96 and the allowance leaves 95. The
         // diameters 15 and 30 become 17 and 32.
         EXPECT_EQ(p.holderDims.stickOut, 95.0);
         EXPECT_EQ(p.holderDims.holder1Diameter, 17.0);
         EXPECT_EQ(p.holderDims.holder2Diameter, 32.0);
       }},
      {"tool collision check 0", {{"*TOOL_COLL_CHECK", "0"}, {"*COLL_CHECK", "1"}, {"*HOLDCHECK", "1"}},
       [](S s, P p, T) {
         // An explicit 0 overrules the holder and collision checks that the same row switches on.
         EXPECT_EQ(s.holdcheck, 0);
         EXPECT_EQ(s.coll_check_5ax, 0);
         EXPECT_EQ(p.collisionCheck, 0);
         EXPECT_EQ(holderCollToolLenOpt(), 0);
       }},
      {"tool collision check on", {{"*TOOL_COLL_CHECK", "1"}, {"*WCOLL_HTOL", "0.5"}, {"*DIAMETER3", "50"}},
       [](S s, P p, T) {
         EXPECT_EQ(s.holdcheck, 1);
         EXPECT_EQ(s.coll_check_5ax, 1);
         EXPECT_EQ(p.collisionCheck, 1);
         EXPECT_EQ(holderCollToolLenOpt(), 1);
         // No fixed allowance and no head with the tool collision check.
         EXPECT_EQ(p.holderDims.stickOut, 96.0);
         EXPECT_EQ(p.holderDims.holder1Diameter, 15.0);
         EXPECT_EQ(p.holderDims.head1Top, 0.0);
       }},
      {"holder and head from the keys",
       {{"*DIAMETER3", "50"}, {"*LENGTH3", "10"}, {"*HEAD_DIAMETER1", "60"}, {"*LENGTH4", "20"}},
       [](S, P p, T) {
         const ToolHolderDims& d = p.holderDims;
         EXPECT_EQ(toolHolderDimsHolderAllowance(), 0.8);  // 0.2 x 4 beats 0.025 x 30
         // The derived allowance 0.8 is reported but not worked into the dimensions: stick-out and
         // diameters stay at 96, 15 and 30, unlike the row with *WCOLL_HTOL.
         EXPECT_EQ(d.stickOut, 96.0);
         EXPECT_EQ(d.holder1Top, 126.0);  // *LENGTH2 is the lower section
         // Each top adds a section length to the one below: 96 + 30 = 126, + 50 = 176, then
         // *LENGTH3 gives 186 and *LENGTH4 gives 206.
         EXPECT_EQ(d.holder2Top, 176.0);
         EXPECT_EQ(d.holder1Diameter, 15.0);
         EXPECT_EQ(d.holder2Diameter, 30.0);
         EXPECT_EQ(d.head1Diameter, 50.0);
         EXPECT_EQ(d.head2Diameter, 60.0);
         EXPECT_EQ(d.head1Top, 186.0);
         EXPECT_EQ(d.head2Top, 206.0);
         // The numbers match the upper head: radius 30 from diameter 60, starting at height 186,
         // less the tool radius 4. Its slope 26/186 is steeper than the lower head's 21/176.
         EXPECT_EQ(d.coneAngle, std::atan2(30.0 - 4, 186.0));
       }},
      {"clearance radius", {{"*CLEAR_MODE", "1"}, {"*CLEAR_RADIUS", "40"}},
       [](S, P p, T) {
         // With *CLEAR_MODE 1 the radius 40 takes the place of the default clearance 100, in the
         // path and the technology values alike.
         EXPECT_EQ(p.clearanceHeight, 40.0);
         EXPECT_EQ(technologySettings()->clearance, 40.0);
       }},
      {"technology values", {{"*WKZNUMMER", "7"}, {"*MACRO_START", "3"}, {"*MACRO_IWIN", "12"}},
       [](S, P p, T) {
         const TechnologySettings& t = *technologySettings();
         EXPECT_EQ(t.toolNumber, 7);
         EXPECT_EQ(t.macroStart, 3);
         EXPECT_EQ(t.macroArcStepDeg, 12.0);
         EXPECT_EQ(t.clearance, 100.0);
         EXPECT_EQ(t.toolRadius, 4.0);
         EXPECT_EQ(p.macroDef.approachShape, 25);
       }},
      {"tool assembly files", {{"*TOOL_CONTOUR", "c.kbx"}, {"*APPROX", "part.stl"}, {"*HEAD_3DF", "head.stl"}},
       [](S s, P, T) {
         EXPECT_STREQ(s.holder_kbx, "c.kbx");
         // The contour file serves holder and head together, whereas *APPROX fills the holder's
         // facet file and *HEAD_3DF the head's.
         EXPECT_STREQ(s.head_kbx, "c.kbx");
         EXPECT_STREQ(s.holder_3df, "part.stl");
         EXPECT_STREQ(s.head_3df, "head.stl");
       }},
      {"tool assembly setters",
       {{"*HOLDER_3DF_TOL", "0.2"}, {"*HEAD_3DF_TOL", "0.3"}, {"*THICK_SHAFT", "1"}, {"*PRECISION", "0.02"}},
       [](S, P p, T) {
         const ToolAsmModel& v = *toolAsmModel();
         EXPECT_EQ(v.holderMeshTol, 0.2);
         EXPECT_EQ(v.headMeshTol, 0.3);
         EXPECT_EQ(v.thickShaft, 1);
         EXPECT_EQ(v.extraPartMode, 0);
         EXPECT_EQ(v.extraPartAxial, 0.0);
         // This tolerance follows *PRECISION; the two mesh tolerances above have keys of their
         // own.
         EXPECT_EQ(v.code3Tolerance, 0.02);
         EXPECT_EQ(p.holderDims.thickShaft, 1);
       }},
      {"link switches", {{"*IPOL_ANGLE", "30"}, {"*IPOL_CHECK", "1"}, {"*RAPID_IPOL_TOL", "0.3"}, {"*REPORT_CLASS", "5"}},
       [](S, P, T) {
         // The clip model is an element model at set-up.
         EXPECT_EQ(linkMacroElemCollAngle().angle, 30 * 0.017453292519943295);
         EXPECT_EQ(linkMacroElemCollAngle().check, 1);
         // The angle goes to the record for the clip model's kind alone, so the triangle record
         // stays at 0.
         EXPECT_EQ(linkMacroTriCollAngle().angle, 0.0);
         EXPECT_EQ(linkMacroRapidTol(), 0.3);
         EXPECT_EQ(linkOutputHooks().option, 1);
         EXPECT_EQ(msgLevel(), 5);
       }},
      {"singular tool frame", {{"*WZKO_X", "0 0 0"}}, [](S, P, T) {}, {message("102,0"), message("103,0")}},
      {"extra part named", {{"*EXTRA_3DF", "part.3df"}}, [](S s, P, T) { EXPECT_EQ(s.extra_count, 1); }},
      {"extra part of blanks", {{"*EXTRA_3DF", "  "}}, [](S s, P, T) { EXPECT_EQ(s.extra_count, 0); }},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Entries from the previous row would otherwise carry over, since they live in global state.
    // The tap is attached after the reset, in the same order as in SetUp.
    runResetAll();
    msgSetOutputContext(&tap.context);
    apply(c.lines);
    // A failed set-up ends the whole test, because the check below would read values that were not
    // fully derived.
    ASSERT_EQ(flankSetup(nullptr), 0);
    c.check(*cycleSettings, *pathSettings(), *toolShapeCycle());
    EXPECT_EQ(messages(), c.messages);
  }
}

TEST_F(FlankSetup, ToolAllowance) {
  struct Row {
    std::string name;
    ToolShape in;
    // Added once to the radius and twice to the shaft diameter: 0.5 turns 5 into 5.5 and 10 into
    // 11. The cone row keeps its radius and corner and changes the shaft alone.
    double a;
    // In mode 1 a growing ball or torus gets its corner before the allowance as offset, 5 or 2,
    // replacing the 9 put in. Mode 0 gives 0.
    int tipMode;
    // The taper angle, taper flag and chamfer are listed to fill the braces but are not compared
    // below.
    ToolShape want;
  };
  // type, radius, corner, tip offset, taper height, shaft, chamfer, taper angle, taper flag
  const std::vector<Row> rows = {
      {"ball grows", {1, 5, 5, 9, 0, 10, 0, 0, 0}, 0.5, 1, {1, 5.5, 5.5, 5, 0, 11, 0, 0, 0}},
      {"ball, tip mode 0", {1, 5, 5, 9, 0, 10, 0, 0, 0}, 0.5, 0, {1, 5.5, 5.5, 0, 0, 11, 0, 0, 0}},
      {"flat becomes a torus", {2, 5, 0, 9, 0, 10, 0, 0, 0}, 0.5, 1, {3, 5.5, 0.5, 0, 0, 11, 0, 0, 0}},
      {"flat stays flat", {2, 5, 0, 9, 0, 10, 0, 0, 0}, 0.000005, 1, {2, 5.000005, 0, -0.000005, 0, 10.00001, 0, 0, 0}},
      {"flat shrinks", {2, 5, 0, 9, 0, 10, 0, 0, 0}, -0.5, 1, {2, 4.5, 0, 0.5, 0, 9, 0, 0, 0}},
      {"torus grows", {3, 5, 2, 9, 12, 10, 0, 0, 0}, 0.5, 1, {3, 5.5, 2.5, 2, 9.5, 11, 0, 0, 0}},
      {"torus loses its corner", {3, 5, 0.5, 9, 0, 10, 0, 0, 0}, -0.5, 1, {2, 4.5, 0, 0, 0, 9, 0, 0, 0}},
      {"cone keeps its shape", {10, 5, 1, 9, 12, 10, 0, 0, 0}, 0.5, 1, {10, 5, 1, 9, 12, 11, 0, 0, 0}},
      {"ball taper height", {1, 5, 5, 0, 12, 0, 0, 0, 0}, 0.0, 2, {1, 5, 5, 0, 7, 0, 0, 0, 0}},
      {"negative radius becomes 0", {1, 0.5, 0.5, 0, 0, 0, 0, 0, 0}, -1.0, 2, {1, 0, -0.5, 0, 0, -2, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ToolShape t = r.in;
    toolShapeAddAllowance(&t, r.a, r.tipMode);
    EXPECT_EQ(t.type, r.want.type);
    // The sums are not exact in binary, hence a tolerance; at 1e-12 it still resolves the 0.000005
    // allowance of the flat end that stays flat.
    EXPECT_NEAR(t.radius, r.want.radius, 1e-12);
    EXPECT_NEAR(t.cornerRadius, r.want.cornerRadius, 1e-12);
    EXPECT_NEAR(t.tipOffset, r.want.tipOffset, 1e-12);
    EXPECT_NEAR(t.taperHeight, r.want.taperHeight, 1e-12);
    EXPECT_NEAR(t.shaftDiameter, r.want.shaftDiameter, 1e-12);
  }
  EXPECT_TRUE(messages().empty());
  // The corner exceeds the radius by 0.00002. Even with a zero allowance the radius is raised to
  // the corner and message 329,0 is sent.
  ToolShape t{3, 5, 5.00002, 0, 0, 0, 0, 0, 0};
  toolShapeAddAllowance(&t, 0.0, 1);
  EXPECT_EQ(t.radius, 5.00002);
  EXPECT_EQ(messages(), Lines{message("329,0")});
}

// The extra part: "extra.3df" in the run's private directory inside *TMP_DIR.
class ExtraPart : public FlankSetup {
 protected:
  void SetUp() override {
    FlankSetup::SetUp();
    part = dir.write("part.stl", testsupport::stlAscii(testsupport::refCube()));
  }
  // The set-up's result with *EXTRA_COUNT 1 and the given directory.
  int setupWith(const std::string& tmpDir, const std::string& extraFile) {
    // These entries are added to whatever was applied before, so a test can preset other keys
    // first, as the failure test does with *EXTRA_3DF.
    apply({{"*EXTRA_COUNT", "1"}, {"*EXTRA_KBX", extraFile}, {"*TMP_DIR", tmpDir}, {"*DLL_DIR", KB_BIN_DIR}});
    return flankSetup(nullptr);
  }
  // Searching backwards from position 0 can match only at the start, so the rest of the string is
  // not scanned.
  static bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
  static bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  fwtest::TempDir dir;
  std::string part;
};

TEST_F(ExtraPart, ConvertedIntoTheRunsPrivateDirectory) {
  struct Row {
    std::string tmpDir;
    std::string prefix;  // of the private directory's name
  };
  const std::vector<Row> rows = {
      {dir.path(), dir.path() + "/kbTelvo-"},
      {dir.path() + "/", dir.path() + "/kbTelvo-"},
      // A backslash ends the directory as it stands: no "/" is put behind it.
      {dir.path() + "/sub\\", dir.path() + "/sub\\kbTelvo-"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tmpDir);
    runResetAll();
    ASSERT_EQ(setupWith(r.tmpDir, part), 0);
    const std::string name = cycleSettings->extra_3df;
    EXPECT_TRUE(startsWith(name, r.prefix)) << name;
    // Guards the substr below: for a name shorter than 10 characters, size() - 10 would wrap to a
    // huge position and substr would throw.
    ASSERT_GT(name.size(), std::string("/extra.3df").size());
    EXPECT_EQ(name.substr(name.size() - 10), "/extra.3df");
    EXPECT_EQ(cycleSettings->extra_count, 1);
    EXPECT_TRUE(isFile(name));
    SurfaceModel m{};
    ToolShape tool{kToolBall, 1, 1, 0, 0, 0, 0, 0, 0};
    surfModelInit(&m, kSurfKindTriangles);
    m.tool = &tool;
    EXPECT_EQ(surfModelLoad(&m, name.c_str()), 0);  // a binary facet file of the part
    // A cube has six faces of two triangles each, so 12 shows that the whole part came through the
    // conversion.
    EXPECT_EQ(surfModelCount(&m), 12);
    surfModelFreeGeometry(&m);
    // The run's end takes the directory with it.
    tempFileRunDirRemove();
    EXPECT_FALSE(isFile(name));
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(ExtraPart, EmptyDirectoryIsTheCurrentOne) {
  // The resulting name is relative, so the working directory is moved into the test's own
  // directory, and the file checks put that path in front.
  fwtest::ChangeDir cd(dir.path());
  ASSERT_EQ(setupWith("", part), 0);
  const std::string name = cycleSettings->extra_3df;
  EXPECT_TRUE(startsWith(name, "kbTelvo-")) << name;
  EXPECT_TRUE(isFile(dir.path() + "/" + name));
  tempFileRunDirRemove();
  EXPECT_FALSE(isFile(dir.path() + "/" + name));
}

TEST_F(ExtraPart, FailuresEndTheSetup) {
  // At 240 characters the directory can be created as a single path component, but "/kbTelvo-" and
  // "/extra.3df" add at least 19 more, which passes 256 even before the parent path is counted.
  const std::string longDir = dir.path() + "/" + std::string(240, 'd');
  ASSERT_EQ(mkdir(longDir.c_str(), 0700), 0);
  struct Row {
    std::string name;
    std::string tmpDir;
    std::string file;
  };
  const std::vector<Row> rows = {
      {"missing part file", dir.path(), dir.file("missing.stl")},
      {"no such directory", dir.file("none/deeper"), part},
      // The name would not fit its 256 characters: never cut.
      {"name too long", longDir, part},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    runResetAll();
    msgSetOutputContext(&tap.context);
    // A name set beforehand shows what a failure leaves behind: the count goes to 0 while the
    // given name stays as it was.
    apply({{"*EXTRA_3DF", "given.3df"}});
    EXPECT_EQ(setupWith(r.tmpDir, r.file), -1);
    EXPECT_EQ(cycleSettings->extra_count, 0);
    EXPECT_STREQ(cycleSettings->extra_3df, "given.3df");
    // The message names the part file in each row, also when the cause is the directory or the
    // length of the name.
    EXPECT_EQ(messages(), Lines{message("5200," + r.file)});
  }
}

}  // namespace
