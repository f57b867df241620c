// The element generator's tested macros, infeeds and links on an STL box part
// (the box [-20, 20]^2 x [-10, 0], a ball of radius 5 whose reference point is
// its centre: it rests at z = 5) with a ridge across y in [4, 6] up to z = 2,
// over which a resting ball's centre must rise to z = 7. Expected writes are
// worked by hand; every written move of the tested paths is sampled against
// the independent capsule distance of tests/support.
#include "macros/link_macro_elem_tested.h"

#include "collision/tool_asm.h"
#include "flank/tilt_driver.h"
#include "framework/feed.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_gen_fixture.h"
#include "macros/link_checks.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "macros/macro_path.h"
#include "support/alloc_steps.h"
#include "support/capsule_lift.h"
#include "surface/surf_path.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::centreBox;
using link5xtest::kR;

using namespace linkgentest;  // the capture, the ridge scene, hand-made macros

class ElemTested : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    msgSetOutputContext(&tap.context);
    settings.maxStep = 1000;
    settings.minStep = 1e-5;
  }
  void TearDown() override {
    msgSetOutputContext(nullptr);
    BoxFixture::TearDown();
  }
  // A new scene of boxes on a fresh run: the part, the tool alone against it,
  // the capture and the message tap.
  void scene(const std::vector<Box>& boxes) {
    toolAsmFree();
    partOnly(boxes);
    runResetAll();
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    msgSetOutputContext(&tap.context);
    tap.take();
    cap() = Capture{};
  }
  // The generator's last point at p (written as a first point, then dropped
  // from the capture).
  void startAt(const Vec3& p) {
    ASSERT_EQ(linkMacroElemOutputPointAxis(p, {0, 0, 1}, 1), 0);
    cap().points.clear();
  }
  std::vector<std::string> sent(const std::string& number) {
    std::vector<std::string> out;
    for (const std::string& l : tap.take())
      if (l.find("text=\"" + number) != std::string::npos) out.push_back(l);
    return out;
  }

  fwtest::RecordTap tap{{0}};
};

// ---- thinning -------------------------------------------------------------------------------

struct ThinPt {
  Vec3 p;
  int kind = 0;
  int code = 0;
  Vec3 axis = {0, 0, 1};
};
ToolPath* thinPath(const std::vector<ThinPt>& pts) {
  ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 1, 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(path, double(i), pts[i].p, pathMakeFlag(pts[i].kind, pts[i].code), pts[i].axis, 0);
  return path;
}
std::vector<int> kinds(const ToolPath* path) {
  std::vector<int> out;
  for (int i = 0; i < path->count; ++i) out.push_back(pathPointKind(path, i));
  return out;
}

TEST(ElemThinning, MarksPointsOnTheChordOfTheirNeighbours) {
  const Vec3 tilted{0.6, 0, 0.8};
  struct Case {
    const char* what;
    std::vector<ThinPt> pts;
    double maxDist, tolerance;
    bool withAxes;
    std::vector<int> expected;
  } cases[] = {
      {"a straight line keeps its ends", {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}}}, 10, 1e-5, false,
       {0, 3, 3, 0}},
      {"the chord grows past maxDist: the point before it stays",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}}}, 2.5, 1e-5, false, {0, 3, 0, 0}},
      {"a bend beyond the tolerance stays", {{{0, 0, 0}}, {{1, 0.1, 0}}, {{2, 0, 0}}}, 10, 0.01, false, {0, 0, 0}},
      {"a bend within the tolerance goes", {{{0, 0, 0}}, {{1, 0.1, 0}}, {{2, 0, 0}}}, 10, 0.2, false, {0, 3, 0}},
      {"a spike between coincident neighbours goes", {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 0, 0}}}, 10, 1e-5, false,
       {0, 3, 0}},
      {"a point behind the first neighbour on the chord line goes", {{{0, 0, 0}}, {{-1, 0, 0}}, {{2, 0, 0}}}, 10,
       1e-5, false, {0, 3, 0}},
      // (0.01, 0.03) lies 0.03 from the chord but 71.6 degrees off it.
      {"a point near the first neighbour but steeply off the chord stays",
       {{{0, 0, 0}}, {{0.01, 0.03, 0}}, {{2, 0, 0}}}, 10, 0.05, false, {0, 0, 0}},
      {"a link neighbour disagrees", {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, 2}, {{3, 0, 0}}}, 10, 1e-5, false,
       {0, 0, 2, 0}},
      {"a removed point off the line still bounds the chords over it",
       {{{0, 0, 0}}, {{1, 5, 0}, 3}, {{2, 0, 0}}, {{3, 0, 0}}}, 10, 1e-5, false, {0, 3, 0, 0}},
      {"with axes: a feed change keeps the points on both its sides",
       {{{0, 0, 0}}, {{1, 0, 0}, 0, 100}, {{2, 0, 0}}, {{3, 0, 0}}}, 10, 1e-5, true, {0, 0, 0, 0}},
      {"with axes: the same on straight points", {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}}}, 10, 1e-5,
       true, {0, 3, 3, 0}},
      // All three inner points thinned first; the one after the turn (cos 0.8
      // below the window 0.996 against the kept point before it) and the one
      // before the turn (against the point after it) come back.
      {"with axes: the points at an axis turn are kept",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}, 0, 0, tilted}, {{4, 0, 0}, 0, 0, tilted}}, 10, 1e-5,
       true, {0, 3, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ToolPath* path = thinPath(c.pts);
    if (c.withAxes)
      linkMacroThinPathAxes(path, c.maxDist, c.tolerance, 0.996);
    else
      linkMacroElemThinPath(path, c.maxDist, c.tolerance);
    EXPECT_EQ(kinds(path), c.expected) << c.what;
    pathFree(path);
  }
}

// ---- the tested macro output ----------------------------------------------------------------------

// Macros by hand at P = (0, 0, 5) resting on the top, start distance 3 along
// (0, 0, 1). Untested shapes go out as built: an approach from its far end
// raised by 3 back to P, a retract from its second point out and up by 3.
// Tested ones are lifted: the sideways approach from y = 10 comes over the
// ridge (its centre at 7 there) and down to P; its first output is its lifted
// start raised by 3 and, since that is higher than the tested path's start,
// the tested path's second point follows: the 10 long line resampled at the
// step 1 into trunc(10 / 1) + 1 = 11 parts, each halved, so y = 10 - 10 / 22.
TEST_F(ElemTested, MacrosTestedOrAsBuilt) {
  partOnly({centreBox(), ridge()});
  const std::vector<capsule::Triangle> mesh = meshOf({centreBox(), ridge()});
  const Vec3 p{0, 0, kRest};
  struct Case {
    const char* what;
    HandMacro macro;
    std::vector<Written> expected;  // empty: checked by the clearance and the ends only
    Vec3 last;
    double top;
  } cases[] = {
      {"line-up approach as built", {kMacroApproach, kMacroLineUp, {p, {0, 0, 10}}, 3},
       {{{0, 0, 13}, {}, 1}, {p, {}, 1}}, p, 13},
      {"vertical axis line shorter than the tolerance in XY as built",
       {kMacroApproach, kMacroLineAlongAxis, {p, {0.001, 0, 10}}, 3}, {{{0.001, 0, 13}, {}, 1}, {p, {}, 1}}, p, 13},
      {"line-up retract as built", {kMacroRetract, kMacroLineUp, {p, {0, 0, 10}}, 3},
       {{{0, 0, 10}, {}, 1}, {{0, 0, 13}, {}, 1}}, {0, 0, 13}, 13},
      {"sideways approach on the flat: tested, the inner points thinned",
       {kMacroApproach, kMacroSidewaysLine, {p, {0, -10, kRest}}, 3},
       {{{0, -10, 8}, {}, 1}, {{0, -10 + 10.0 / 22, kRest}, {}, 1}, {p, {}, 1}}, p, 8},
      {"sideways approach over the ridge", {kMacroApproach, kMacroSidewaysLine, {p, {0, 10, kRest}}, 3}, {}, p,
       kRest + 3},
      // The mend: the retract ends over its lifted end on the ridge, not over
      // the macro's own end point.
      {"sideways retract ending on the ridge", {kMacroRetract, kMacroSidewaysLine, {p, {0, 5, kRest}}, 3}, {},
       {0, 5, kOverRidge + 3}, kOverRidge + 3},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    cap().points.clear();
    startAt(p);
    EXPECT_EQ(linkMacroElemOutputMacroTested(&c.macro.m, &settings, &part, -1), 0);
    if (!c.expected.empty()) expectWritten(c.expected, 1e-6);
    ASSERT_FALSE(cap().points.empty());
    const Vec3 last = cap().points.back().point;
    EXPECT_NEAR(last.x, c.last.x, 1e-6);
    EXPECT_NEAR(last.y, c.last.y, 1e-6);
    EXPECT_NEAR(last.z, c.last.z, 0.02);
    EXPECT_NEAR(highest(), c.top, 0.02);
    EXPECT_GE(smallestClearance(cap().points, 0, mesh), kR - 0.02);
    EXPECT_TRUE(sent("763").empty());
  }
}

// A macro whose tested path has a single point: warning 763, then as built.
TEST_F(ElemTested, MacroWithoutTestedPathGoesOutAsBuilt) {
  partOnly({centreBox()});
  HandMacro one(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}}, 3);
  startAt({0, 0, kRest});
  EXPECT_EQ(linkMacroElemOutputMacroTested(&one.m, &settings, &part, -1), 0);
  expectWritten({{{0, 0, kRest + 3}, {}, 1}});
  EXPECT_EQ(sent("763").size(), 1u);
}

// The holder check: a wall beside the run that the holder (radius 15, 50 above
// the tip) meets everywhere on the macro while the tool does not: the tested
// path is emptied (-4, nothing written). Without a z-map it goes untested.
// A failing writer gives -3.
TEST_F(ElemTested, HolderCheckAndWriterFailures) {
  const Box wall{{12, -30, -10}, {30, 30, 200}};
  holderSetup({centreBox(), wall});
  ZMap zmap{};
  HandMacro approach(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}, {0, -10, kRest}}, 3);
  HandMacro retract(kMacroRetract, kMacroSidewaysLine, {{0, 0, kRest}, {0, -10, kRest}}, 3);
  for (HandMacro* m : {&approach, &retract}) {
    cap().points.clear();
    settings.zMap = &zmap;
    startAt({0, 0, kRest});
    EXPECT_EQ(linkMacroElemOutputMacroTested(&m->m, &settings, &part, -1), -4);
    EXPECT_TRUE(cap().points.empty());
    EXPECT_EQ(linkMacroAvoidContext(), 1);
    settings.zMap = nullptr;
    EXPECT_EQ(linkMacroElemOutputMacroTested(&m->m, &settings, &part, -1), 0);
    EXPECT_FALSE(cap().points.empty());
    cap().points.clear();
    cap().failFrom = 0;
    EXPECT_EQ(linkMacroElemOutputMacroTested(&m->m, &settings, &part, -1), -3);
    cap().failFrom = -1;
  }
}

// ---- links ---------------------------------------------------------------------------------------

// Near links are guided over the model by a tool smaller by the tolerance:
// along the flat only the target is written; over the ridge the infeed rises
// to the ridge (7 less the tolerance) and comes down to the target; the shared
// tool keeps its radius and shaft. With *CONNECT_SMOOTH the guide leaves the
// last point along the move into it and reaches the target along the move
// out of it: from (0, -10) heading +y to (6, -4) heading +y it swings off the
// straight chord (and beyond the target, still short of the ridge). Already there: nothing. Far, or in clear mode without the
// generator's flag: routed, over the clearance plane (100) or around the
// clearance cylinder.
TEST_F(ElemTested, LinksGuidedOrRouted) {
  partOnly({centreBox(), ridge()});
  const std::vector<capsule::Triangle> mesh = meshOf({centreBox(), ridge()});
  const double tol = part.tolerance;
  const Vec3 from{0, -10, kRest}, before{0, -12, kRest};
  struct Case {
    const char* what;
    Vec3 to, next;
    int linkMode, clearMode, smooth;
    double top;
    size_t count;     // 0: not checked
    bool offChord;    // some written point lies more than 0.1 off the chord
  } cases[] = {
      {"already there", {0.0005, -10, kRest}, {}, 1, 0, 1, -1e300, 0, false},
      {"near on the flat", {0, -2, kRest}, {}, 1, 0, 1, kRest, 1, false},
      {"near on the flat, smooth", {6, -4, kRest}, {6, -2, kRest}, 1, 0, 2, kRest, 0, true},
      {"near on the flat, smooth but the next point is the target", {6, -4, kRest}, {6, -4, kRest}, 1, 0, 2, kRest,
       1, false},
      {"near over the ridge", {0, 15, kRest}, {}, 1, 0, 1, kOverRidge - tol, 0, false},
      {"far: routed", {0, 15, kRest}, {}, 0, 0, 1, 100, 0, false},
      // Around the clearance cylinder (radius 100, without a radial transition)
      // at the run's height.
      {"near in clear mode without the flag: routed", {0, 15, kRest}, {}, 1, 1, 1, kRest, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runResetAll();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    settings.clearanceMode = static_cast<int16_t>(c.clearMode);
    settings.smoothConnect = static_cast<int16_t>(c.smooth);
    startAt(before);
    startAt(from);
    const Vec3 next = c.smooth == 2 ? c.next : c.to;
    EXPECT_EQ(linkMacroElemLinkTo(c.to, next, c.linkMode, &settings, &part), 0);
    EXPECT_EQ(tool.radius, kR);
    EXPECT_EQ(tool.shaftDiameter, 10.0);
    if (c.count) {
      EXPECT_EQ(cap().points.size(), c.count);
    }
    if (c.top < -1e299) {
      EXPECT_TRUE(cap().points.empty());
      continue;
    }
    ASSERT_FALSE(cap().points.empty());
    const Vec3 last = cap().points.back().point;
    EXPECT_NEAR(vec3Distance(last, c.to), 0.0, 1e-6);
    EXPECT_NEAR(highest(), c.top, 0.02);
    double off = 0;
    const Vec3 u = vec3Scale(1.0 / vec3Distance(c.to, from), vec3Sub(c.to, from));
    for (const Written& w : cap().points) {
      Vec3 d = vec3Sub(w.point, from);
      d.z = 0;  // off the chord in the plan
      off = std::max(off, vec3Length(vec3Sub(d, vec3Scale(vec3Dot(d, u), u))));
    }
    if (c.clearMode) {
      double widest = 0;
      for (const Written& w : cap().points) widest = std::max(widest, std::hypot(w.point.x, w.point.y));
      EXPECT_NEAR(widest, settings.clearanceHeight, 1e-9);
    }
    if (c.offChord) {
      EXPECT_GT(off, 0.1);
    } else if (c.linkMode == 1 && c.clearMode == 0) {
      EXPECT_LT(off, 1e-9);
    }
    cap().points.insert(cap().points.begin(), Written{from, {0, 0, 1}, 1});
    EXPECT_GE(smallestClearance(cap().points, 0, mesh), kR - tol - 0.02);
  }
  settings.clearanceMode = 0;
}

// The holder refuses the infeed (a wall beside the path that the holder meets
// everywhere): the link is routed instead and the infeed writes nothing; the
// route over the wall's height finds no free move either (-4). Without the
// z-map the infeed goes through.
TEST_F(ElemTested, InfeedRefusedByTheHolderIsRouted) {
  const Box wall{{12, -30, -10}, {30, 30, 200}};
  holderSetup({centreBox(), wall});
  ZMap zmap{};
  settings.zMap = &zmap;
  startAt({0, -10, kRest});
  const int routed = linkMacroElemLinkTo({0, 10, kRest}, {0, 10, kRest}, 1, &settings, &part);
  EXPECT_LT(routed, 0);
  EXPECT_EQ(linkMacroAvoidContext(), 3);
  for (const Written& w : cap().points) EXPECT_GT(w.point.z, kRest + 1) << "no infeed point along the top";
  settings.zMap = nullptr;
  cap().points.clear();
  startAt({0, -10, kRest});
  EXPECT_EQ(linkMacroElemLinkTo({0, 10, kRest}, {0, 10, kRest}, 1, &settings, &part), 0);
  ASSERT_FALSE(cap().points.empty());
  EXPECT_NEAR(cap().points.back().point.y, 10, 1e-9);
}

// The tilt switch hands the guided infeed to the tilt driver in place of the
// lift: with a context keeping the axes (strategy 7) the infeed runs along
// the guide at the resting height straight through the ridge, once through
// the driver; without a context the tilt fails and the link is routed over
// the clearance plane; with the switch at 0 (its load value) the lift rises
// over the ridge.
TEST_F(ElemTested, InfeedThroughTheTiltDriverBehindItsSwitch) {
  partOnly({centreBox(), ridge()});
  TiltContext context = tiltContextInitial();
  settings.tiltStrategy = 7;
  struct Case {
    const char* what;
    int tiltSwitch;
    TiltContext* context;
    double top;
    int calls;
  } cases[] = {
      {"lifted over the ridge", 0, &context, kOverRidge - part.tolerance, 0},
      {"kept on the guide by strategy 7", 1, &context, kRest, 1},
      {"no context: routed", 1, nullptr, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runResetAll();
    ASSERT_EQ(linkMacroElemState().tiltSwitch, 0) << "0 at every run start";
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    linkMacroElemSetTiltSwitch(c.tiltSwitch);
    tiltSetContext(c.context);
    startAt({0, -10, kRest});
    EXPECT_EQ(linkMacroElemLinkTo({0, 15, kRest}, {0, 15, kRest}, 1, &settings, &part), 0);
    EXPECT_EQ(tiltCallCount(), c.calls);
    ASSERT_FALSE(cap().points.empty());
    EXPECT_NEAR(highest(), c.top, 0.02);
    EXPECT_NEAR(vec3Distance(cap().points.back().point, {0, 15, kRest}), 0.0, 1e-6);
    tiltSetContext(nullptr);
  }
  linkMacroElemSetTiltSwitch(0);
}

// ---- the segment test and the tested step output ------------------------------------------------

// Half a unit above the resting height: free along the flat, blocked across
// the ridge (its centre would have to be at 7), free with no length; the
// strict checks are off again afterwards.
TEST_F(ElemTested, SegmentsAndStepsAgainstTheRidge) {
  partOnly({centreBox(), ridge()});
  const double z = kRest + 0.5;
  struct Case {
    Vec3 from, to;
    int free;
  } cases[] = {
      {{0, -10, z}, {0, -1, z}, 1},
      {{0, -10, z}, {0, 10, z}, 0},
      {{0, 5, z}, {0, 5, z}, 1},
      // Ends at y = 0 (5.3 from the ridge's edge 3.5 below) and y = 1 (4.6).
      {{-10, -10, z}, {10, 0, z}, 1},
      {{-10, -10, z}, {10, 1, z}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linkMacroElemSegmentFree(c.to, c.from, &part, {0, 0, 1}), c.free);
    EXPECT_EQ(surfCheckAnyContact(), 0);
  }

  // Steps of 3 over 20 across the ridge: seven parts at y = -10 + 20k / 7; the
  // fourth (y = 1.43, 4.34 from the ridge's edge) collides when the checks
  // are on and the part is tested: three written, -4, the pending retract
  // dropped.
  settings.collisionCheck = 1;
  linkMacroElemSetCollAngle(0, 1);
  startAt({0, -10, z});
  linkMacroElemStateEdit().pendingRetract = 1;
  const int32_t partCheck = linkStrictChecksBegin();
  EXPECT_EQ(linkMacroElemOutputStep(3, &settings, {0, 10, z}, {0, 0, 1}), -4);
  linkStrictChecksEnd(partCheck);
  EXPECT_EQ(cap().points.size(), 3u);
  EXPECT_EQ(linkMacroElemState().pendingRetract, 0);
  linkMacroElemSetCollAngle(0, 0);
  cap().points.clear();
  startAt({0, -10, z});
  EXPECT_EQ(linkMacroElemOutputStep(3, &settings, {0, 10, z}, {0, 0, 1}), 1);
  EXPECT_EQ(cap().points.size(), 6u);
}

// ---- whole paths ------------------------------------------------------------------------------------

// Three runs in one path on the box with sideways macros of radius 10 and a
// link distance of 20: the first entered from above, the second 14.6 away
// beyond the ridge by the infeed over it, the third 36.7 away after the
// retract of the second, with its own approach; the finish retracts and
// rises to the clearance plane (60). The runs' own points are written as
// given and every written move clears the part.
TEST_F(ElemTested, ThreeRunsInAPath) {
  partOnly({centreBox(), ridge()});
  const std::vector<capsule::Triangle> mesh = meshOf({centreBox(), ridge()});
  settings.macroDef.approachShape = kMacroSidewaysLine;
  settings.macroDef.retractShape = kMacroSidewaysLine;
  settings.macroDef.approachRadius = 10;
  settings.macroDef.retractRadius = 10;
  settings.safetyDistanceLimit = 20;
  settings.clearanceHeight = 60;
  const double z = kRest;
  const std::vector<std::pair<int, Vec3>> pts = {
      {0, {-10, -12, z}}, {0, {-10, -2, z}}, {2, {-10, -2, 60}}, {0, {-6, 12, z}}, {0, {-6, 18, z}},
      {2, {-6, 18, 60}},  {0, {10, -15, z}}, {0, {15, -15, z}}};
  ToolPath* path = pathCreate(16, 1);
  for (size_t k = 0; k < pts.size(); ++k)
    pathAppend(path, double(k), pts[k].second, pathMakeFlag(pts[k].first, 0), {0, 0, 1}, 0);
  EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &part), 1);
  EXPECT_EQ(linkMacroElemFinish(&settings, &part), 0);
  pathFree(path);
  ASSERT_FALSE(cap().points.empty());
  EXPECT_GE(smallestClearance(cap().points, 0, mesh), kR - part.tolerance - 0.02);
  // In order: each run's two points written one after the other, the infeed
  // between the first and second run over the ridge (no rise to the plane).
  std::vector<size_t> at;
  for (const auto& q : pts) {
    if (q.first == 2) continue;
    size_t k = at.empty() ? 0 : at.back() + 1;
    while (k < cap().points.size() && vec3Distance(cap().points[k].point, q.second) > 1e-9) ++k;
    ASSERT_LT(k, cap().points.size()) << q.second.x << " " << q.second.y;
    at.push_back(k);
  }
  EXPECT_EQ(at[1], at[0] + 1);
  EXPECT_EQ(at[3], at[2] + 1);
  EXPECT_EQ(at[5], at[4] + 1);
  double infeedTop = 0;
  for (size_t k = at[1]; k <= at[2]; ++k) infeedTop = std::max(infeedTop, cap().points[k].point.z);
  EXPECT_NEAR(infeedTop, kOverRidge - part.tolerance, 0.02);
  double linkTop = 0;
  for (size_t k = at[3]; k <= at[4]; ++k) linkTop = std::max(linkTop, cap().points[k].point.z);
  EXPECT_NEAR(linkTop, 60, 1e-9);
  EXPECT_NEAR(cap().points.back().point.z, 60, 1e-9);
}

// ---- failures inside the tested output -------------------------------------------------------------

// A run end at E = (0, 0, 5) waiting for its sideways retract (radius 10,
// start distance 3): the tested retract runs along the top to (0, +-10, 5)
// and leaves up by 3. Its last write fails, so the finish tries the untested
// fallback, a line along the axis over 10 + 3 to (0, 0, 18), which goes out
// only when the tool pulls out freely there: a slab over E (z 14 to 16, the
// ball at 18 reaches down to 13) holds it back. Either way the finish rises
// to the clearance plane (100) from the last point and returns 0.
TEST_F(ElemTested, FinishFallbackRetractOnlyWhenTheToolPullsOutFreely) {
  const Vec3 e{0, 0, kRest};
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked over the end" : "free over the end");
    std::vector<Box> boxes = {centreBox()};
    if (blocked) boxes.push_back(Box{{-3, -3, 14}, {3, 3, 16}});
    scene(boxes);
    startAt(e);
    LinkMacroElemState& s = linkMacroElemStateEdit();
    s.pendingRetract = 1;
    s.pendingEnd = e;
    s.pendingEndAxis = {0, 0, 1};
    s.pendingBefore = {-10, 0, kRest};
    s.pendingBeforeAxis = {0, 0, 1};
    s.pendingDef = settings.macroDef;
    s.pendingDef.retractShape = kMacroSidewaysLine;
    s.pendingDef.retractRadius = 10;
    s.pendingDef.retractDistance = 3;
    auto retractEnd = [](const Vec3& p) { return std::fabs(std::fabs(p.y) - 10) < 1e-9 && std::fabs(p.z - 8) < 1e-9; };
    cap().failOnceAt = retractEnd;
    EXPECT_EQ(linkMacroElemFinish(&settings, &part), 0);
    const std::vector<Written>& w = cap().points;
    const auto failed = std::find_if(w.begin(), w.end(), [&](const Written& x) { return retractEnd(x.point); });
    ASSERT_NE(failed, w.end()) << "the tested retract reached its end";
    EXPECT_EQ(std::count_if(w.begin(), w.end(), [&](const Written& x) { return retractEnd(x.point); }), 1);
    const auto fallback = std::find_if(w.begin(), w.end(), [](const Written& x) {
      return vec3Distance(x.point, {0, 0, kRest + 13}) < 1e-9;
    });
    if (blocked) {
      EXPECT_EQ(fallback, w.end());
      ASSERT_FALSE(w.empty());
      EXPECT_NEAR(std::fabs(w.back().point.y), 10, 1e-9);
    } else {
      ASSERT_NE(fallback, w.end());
      EXPECT_EQ(fallback - failed, 1) << "the fallback right after the failed write";
      EXPECT_EQ(fallback->kind, 1);
      EXPECT_NEAR(w.back().point.x, 0, 1e-9);
      EXPECT_NEAR(w.back().point.y, 0, 1e-9);
    }
    EXPECT_NEAR(w.back().point.z, settings.clearanceHeight, 1e-9);
    EXPECT_EQ(linkMacroElemState().pendingRetract, 0);
  }
}

// Two far paths: the retract of the first fails at its last write before the
// second is entered; the path fails with -3 and the retract, dropped before
// it went out, is not written again by the finish (the writes at the
// retract's end stay one).
TEST_F(ElemTested, AFailedRetractGoesOutOnce) {
  partOnly({centreBox()});
  settings.macroDef.approachShape = kMacroLineUp;
  settings.macroDef.retractShape = kMacroSidewaysLine;
  settings.macroDef.approachRadius = 5;
  settings.macroDef.retractRadius = 10;
  settings.macroDef.retractDistance = 3;
  settings.safetyDistanceLimit = 20;
  auto makePath = [](const std::vector<Vec3>& pts) {
    ToolPath* path = pathCreate(8, 1);
    for (size_t k = 0; k < pts.size(); ++k) pathAppend(path, double(k), pts[k], pathMakeFlag(0, 0), {0, 0, 1}, 0);
    return path;
  };
  ToolPath* first = makePath({{-15, -5, kRest}, {-5, -5, kRest}});
  ToolPath* second = makePath({{15, 5, kRest}, {15, 15, kRest}});
  // The sideways retract from (-5, -5) ends 10 off y = -5 and 3 up.
  auto retractEnd = [](const Vec3& p) {
    return std::fabs(p.x + 5) < 1e-9 && std::fabs(std::fabs(p.y + 5) - 10) < 1e-9 && std::fabs(p.z - 8) < 1e-9;
  };
  EXPECT_EQ(linkMacroElemOutputPath(first, &settings, &part), 1);
  EXPECT_EQ(linkMacroElemState().pendingRetract, 1);
  cap().failOnceAt = retractEnd;
  EXPECT_EQ(linkMacroElemOutputPath(second, &settings, &part), -3);
  EXPECT_EQ(linkMacroElemState().pendingRetract, 0);
  EXPECT_EQ(linkMacroElemFinish(&settings, &part), 0);
  const std::vector<Written>& w = cap().points;
  EXPECT_EQ(std::count_if(w.begin(), w.end(), [&](const Written& x) { return retractEnd(x.point); }), 1);
  for (const Written& x : w) EXPECT_LT(x.point.x, 0) << "nothing of the second path";
  ASSERT_FALSE(w.empty());
  EXPECT_NEAR(w.back().point.z, settings.clearanceHeight, 1e-9);
  pathFree(first);
  pathFree(second);
}

// A writer that fails in the middle of a tested macro or an infeed: -3 (the
// output failed, no collision), and the special feed it switched on is off
// again.
TEST_F(ElemTested, WriterFailingMidwayGivesMinus3WithTheFeedOff) {
  partOnly({centreBox(), ridge()});
  feedSetSpecialValues(100, 200, 300);
  HandMacro approach(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}, {0, 10, kRest}}, 3);
  HandMacro retract(kMacroRetract, kMacroSidewaysLine, {{0, 0, kRest}, {0, 10, kRest}}, 3);
  for (int what = 0; what < 3; ++what) {
    SCOPED_TRACE(what);
    startAt({0, what == 2 ? -10.0 : 0.0, kRest});
    auto writes = std::make_shared<int>(0);
    cap().failOnceAt = [writes](const Vec3&) { return ++*writes == 3; };
    int r = 0;
    if (what == 0) r = linkMacroElemOutputMacroTested(&approach.m, &settings, &part, -1);
    if (what == 1) r = linkMacroElemOutputMacroTested(&retract.m, &settings, &part, -1);
    if (what == 2) r = linkMacroElemLinkTo({0, 15, kRest}, {0, 15, kRest}, 1, &settings, &part);
    EXPECT_EQ(r, -3);
    EXPECT_EQ(cap().points.size(), 3u) << "nothing after the failed write";
    EXPECT_EQ(feedOutput().approachActive, 0);
    EXPECT_EQ(feedOutput().infeedActive, 0);
  }
  feedSetSpecialValues(0, 0, 0);
}

int stopNow() { return 1; }

// A stop during the lift of a tested macro or an infeed ends it with -2 and
// nothing written (no warning 763); so does a whole path entered by a tested
// approach.
TEST_F(ElemTested, AStopInsideATestedMacroOrInfeed) {
  partOnly({centreBox(), ridge()});
  HandMacro approach(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}, {0, 10, kRest}}, 3);
  HandMacro retract(kMacroRetract, kMacroSidewaysLine, {{0, 0, kRest}, {0, 10, kRest}}, 3);
  for (int what = 0; what < 4; ++what) {
    SCOPED_TRACE(what);
    cap().points.clear();
    tap.take();
    startAt({0, -10, kRest});
    signalSetPoll(stopNow);
    int r = 0;
    if (what == 0) r = linkMacroElemOutputMacroTested(&approach.m, &settings, &part, -1);
    if (what == 1) r = linkMacroElemOutputMacroTested(&retract.m, &settings, &part, -1);
    if (what == 2) r = linkMacroElemLinkTo({0, 15, kRest}, {0, 15, kRest}, 1, &settings, &part);
    if (what == 3) {
      settings.macroDef.approachShape = kMacroSidewaysLine;
      settings.macroDef.approachRadius = 10;
      ToolPath* path = pathCreate(4, 1);
      pathAppend(path, 0, {0, 0, kRest}, pathMakeFlag(0, 0), {0, 0, 1}, 0);
      pathAppend(path, 1, {10, 0, kRest}, pathMakeFlag(0, 0), {0, 0, 1}, 0);
      linkMacroElemReset();
      r = linkMacroElemOutputPath(path, &settings, &part);
      pathFree(path);
    }
    signalSetPoll(nullptr);
    EXPECT_EQ(r, -2);
    EXPECT_TRUE(cap().points.empty());
    EXPECT_TRUE(sent("763").empty());
  }
  EXPECT_EQ(tool.radius, kR);
}

// Every allocation of a tested approach refused in turn (once, and from then
// on): a refusal before the lift leaves no tested path, so the macro goes out
// as built after warning 763 (0); a refusal inside the lift fails the lift,
// and the macro with -1 before anything is written. Both happen.
TEST_F(ElemTested, RefusedMemoryGivesTheMacroAsBuiltOrAFailedLift) {
  partOnly({centreBox(), ridge()});
  HandMacro approach(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}, {0, 10, kRest}}, 3);
  int asBuilt = 0, failedLift = 0;
  const testsupport::AllocationSteps steps = testsupport::stepAllocationFailures(
      [&] {
        cap().points.clear();
        tap.take();
        linkMacroElemStateEdit().hasLast = 0;
        const int r = linkMacroElemOutputMacroTested(&approach.m, &settings, &part, -1);
        const bool warned = !sent("763").empty();
        if (!memTestRefused()) return r == 0 && !warned && cap().points.size() > 2;
        if (r == 0 && warned) {
          // As built: from its far end raised by 3 straight back to the start.
          ++asBuilt;
          return cap().points.size() == 2 && vec3Distance(cap().points[0].point, {0, 10, kRest + 3}) < 1e-9 &&
                 vec3Distance(cap().points[1].point, {0, 0, kRest}) < 1e-9;
        }
        if (r == -1) {
          ++failedLift;
          return cap().points.empty() && !warned;
        }
        return r == 0 && !warned;  // a refusal passed over: tested as usual
      },
      [](bool ok, bool, long step) { EXPECT_TRUE(ok) << "step " << step; });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(asBuilt, 0);
  EXPECT_GT(failedLift, 0);
}

// The per-run reset: the clear-mode flag, the radial-transition value and the
// rest of the state back to their load values.
TEST_F(ElemTested, RunResetRestoresTheLoadState) {
  linkMacroElemSetClearMode(1);
  linkMacroElemSetRadialTransition(2);
  startAt({1, 2, 3});
  linkMacroElemStateEdit().approachAxis = {1, 0, 0};
  runResetAll();
  const LinkMacroElemState& s = linkMacroElemState();
  EXPECT_EQ(s.clearMode, 0);
  EXPECT_EQ(s.radialTransition, 0);
  EXPECT_EQ(s.hasLast, 0);
  EXPECT_EQ(s.approachAxis.x, 0.0);
  EXPECT_EQ(s.approachAxis.z, 1.0);
  EXPECT_EQ(s.currentAxis.z, 1.0);
}

}  // namespace

// ---- around the clearance cylinder -----------------------------------------------------------------

// From (20, 0, 5) to (0, 20, 5), clearance radius 50, retract radius 30,
// safety distance 5, by hand: out over the retract radius (feed) to the
// travel radius (rapid), the arc over the quarter turn (its ends left out),
// in at the travel radius, the retract radius and 5 before the target. With
// *ZUST_EILGANG 1 the travel radius is the retract radius and the arc is fed;
// at *LINK_HEIGHT the arc runs at that height; without a last point the
// start comes from *START_END_HEIGHT. A clearance radius 0 fails at once.
TEST_F(ElemTested, ClearanceCylinderLinkByHand) {
  struct Case {
    const char* what;
    bool last;
    int direct, linkHeight, startEnd;
    double clearance;
    int result;
    std::vector<Written> head, tail;  // writes before and after the arc
    double arcRadius, arcZ;
    int arcKind;
  } cases[] = {
      {"plain", true, 0, 0, 0, 50, 0, {{{30, 0, 5}, {}, 1}, {{50, 0, 5}, {}, 0}},
       {{{0, 50, 5}, {}, 0}, {{0, 30, 5}, {}, 0}, {{0, 25, 5}, {}, 1}, {{0, 20, 5}, {}, 1}}, 50, 5, 0},
      // The repeated points at the retract radius reach the writer once.
      {"direct", true, 1, 0, 0, 50, 0, {{{30, 0, 5}, {}, 1}},
       {{{0, 30, 5}, {}, 0}, {{0, 25, 5}, {}, 1}, {{0, 20, 5}, {}, 1}}, 30, 5, 1},
      {"link height", true, 0, 1, 0, 50, 0, {{{30, 0, 5}, {}, 1}, {{50, 0, 5}, {}, 0}, {{50, 0, 40}, {}, 0}},
       {{{0, 50, 40}, {}, 0}, {{0, 50, 5}, {}, 0}, {{0, 30, 5}, {}, 0}, {{0, 25, 5}, {}, 1}, {{0, 20, 5}, {}, 1}},
       50, 40, 0},
      {"no last point, start height", false, 0, 0, 1, 50, 0, {},
       {{{0, 50, 80}, {}, 0}, {{0, 50, 5}, {}, 0}, {{0, 30, 5}, {}, 0}, {{0, 25, 5}, {}, 1}, {{0, 20, 5}, {}, 1}}, 0,
       0, 0},
      {"no clearance radius", true, 0, 0, 0, 0, -2, {}, {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    runResetAll();
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    cap() = Capture{};
    settings.clearanceMode = 1;
    settings.retractRadius = 30;
    settings.safetyDistance = 5;
    settings.cylinderDirectLink = static_cast<int16_t>(c.direct);
    settings.linkHeightSwitch = static_cast<int16_t>(c.linkHeight);
    settings.linkHeight = 40;
    settings.startEndHeightSwitch = static_cast<int16_t>(c.startEnd);
    settings.startEndHeight = 80;
    settings.macroDef.angleStep = 0.1;  // the arc by the angle step: no rapid tolerance
    linkMacroSetRapidTol(0.0);
    if (c.last) startAt({20, 0, 5});
    EXPECT_EQ(linkMacroElemClearanceLink({0, 20, 5}, c.clearance, 0.0, &settings, nullptr), c.result);
    const std::vector<Written> got = cap().points;
    if (c.result < 0) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_GE(got.size(), c.head.size() + c.tail.size());
    std::vector<Written> ends(got.begin(), got.begin() + static_cast<long>(c.head.size()));
    ends.insert(ends.end(), got.end() - static_cast<long>(c.tail.size()), got.end());
    std::vector<Written> expected = c.head;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    cap().points = ends;
    expectWritten(expected, 1e-9);
    cap().points = got;
    const size_t arcPoints = got.size() - c.head.size() - c.tail.size();
    if (!c.last) {
      EXPECT_EQ(arcPoints, 0u);
      continue;
    }
    EXPECT_GT(arcPoints, 1u);
    for (size_t k = c.head.size(); k < c.head.size() + arcPoints; ++k) {
      const Vec3 q = got[k].point;
      EXPECT_NEAR(std::hypot(q.x, q.y), c.arcRadius, 1e-6);
      EXPECT_NEAR(q.z, c.arcZ, 1e-9);
      EXPECT_GT(q.x, 0.0);
      EXPECT_GT(q.y, 0.0);
      EXPECT_EQ(got[k].kind, c.arcKind);
    }
  }
  settings.clearanceMode = 0;
}

// With the part model every move of the link is tested before it is written:
// from (10, 0, 5) resting on the box to (0, 10, 5), clearance radius 50,
// retract radius 30. Free, it writes what the untested link writes (by hand
// above); a block across the way out, a column on the arc (at 45 degrees) or
// a block across the way in stops it before the blocked move with message
// 5501 and -2, every written move clear of the part.
TEST_F(ElemTested, ClearanceCylinderLinkTestsItsMoves) {
  enum Last { kNothing, kOnTheArc, kPoint };
  struct Case {
    const char* what;
    std::vector<Box> blocks;
    Last last;
    Vec3 lastWritten;
  } cases[] = {
      {"free", {}, kPoint, {0, 10, 5}},
      {"across the way out", {Box{{22, -5, 0}, {24, 5, 10}}}, kNothing, {}},
      {"a column on the arc", {Box{{33, 33, 0}, {37, 37, 100}}}, kOnTheArc, {}},
      // In at the travel radius and the retract radius, then blocked before
      // the safety distance (15).
      {"across the way in", {Box{{-5, 18, 0}, {5, 20, 10}}}, kPoint, {0, 30, 5}},
  };
  std::vector<Written> untested;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Box> boxes = {centreBox()};
    boxes.insert(boxes.end(), c.blocks.begin(), c.blocks.end());
    scene(boxes);
    settings.clearanceMode = 1;
    settings.retractRadius = 30;
    settings.safetyDistance = 5;
    settings.macroDef.angleStep = 0.1;
    linkMacroSetRapidTol(0.0);
    const Vec3 from{10, 0, 5}, to{0, 10, 5};
    if (untested.empty()) {
      startAt(from);
      ASSERT_EQ(linkMacroElemClearanceLink(to, 50, 0.0, &settings, nullptr), 0);
      untested = cap().points;
    }
    startAt(from);
    const bool blocked = !c.blocks.empty();
    EXPECT_EQ(linkMacroElemClearanceLink(to, 50, 0.0, &settings, &part), blocked ? -2 : 0);
    EXPECT_EQ(sent("5501").size(), blocked ? 1u : 0u);
    const std::vector<Written> got = cap().points;
    ASSERT_LE(got.size(), untested.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_LT(vec3Distance(got[k].point, untested[k].point), 1e-12) << k;
    if (!blocked) {
      EXPECT_EQ(got.size(), untested.size());
    } else {
      EXPECT_LT(got.size(), untested.size());
    }
    if (c.last == kNothing) {
      EXPECT_TRUE(got.empty());
    } else if (c.last == kPoint) {
      ASSERT_FALSE(got.empty());
      EXPECT_LT(vec3Distance(got.back().point, c.lastWritten), 1e-9);
    } else {
      ASSERT_GT(got.size(), 3u);
      const double angle = std::atan2(got.back().point.y, got.back().point.x);
      EXPECT_GT(angle, 0.1);
      EXPECT_LT(angle, 3.141592653589793 / 4);
    }
    std::vector<Written> moves = got;
    moves.insert(moves.begin(), Written{from, {0, 0, 1}, 1});
    EXPECT_GE(smallestClearance(moves, 0, meshOf(boxes)), kR - 1e-6);
  }
  settings.clearanceMode = 0;
}

// The final retract from (10, 0, 5) on the box: out to the retract radius 30
// (feed) and the clearance radius 50 (rapid), each straight move tested
// first; a block across the way out stops it with message 5501 and -2.
TEST_F(ElemTested, ClearanceCylinderRetract) {
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked" : "free");
    std::vector<Box> boxes = {centreBox()};
    if (blocked) boxes.push_back(Box{{22, -5, 0}, {24, 5, 10}});
    if (loaded) surfModelFreeGeometry(&part);
    toolAsmFree();
    partOnly(boxes);
    cap() = Capture{};
    settings.clearanceHeight = 50;
    settings.retractRadius = 30;
    startAt({10, 0, 5});
    EXPECT_EQ(linkMacroElemClearanceRetract(&settings, &part), blocked ? -2 : 0);
    if (blocked) {
      EXPECT_TRUE(cap().points.empty());
      EXPECT_EQ(sent("5501").size(), 1u);
    } else {
      expectWritten({{{30, 0, 5}, {}, 1}, {{50, 0, 5}, {}, 0}});
    }
  }
  runResetAll();
  EXPECT_EQ(linkMacroElemClearanceRetract(&settings, &part), 0);  // no last point
}

// A run in clear mode without a radial transition: entered around the
// clearance cylinder (radius 50) from above (no last point: down to the
// travel radius, in to the target) and left radially out to it by the tested
// final retract inside the held-back link; by hand.
TEST_F(ElemTested, GeneratorInClearModeWithoutRadialTransition) {
  partOnly({centreBox()});
  settings.macroDef.approachRadius = 0;
  settings.macroDef.retractRadius = 0;
  settings.clearanceMode = 1;
  settings.clearanceHeight = 50;
  settings.retractRadius = 0;
  settings.safetyDistance = 5;
  linkMacroElemSetClearMode(1);
  ToolPath* path = pathCreate(4, 1);
  const double z = kRest + 0.5;
  pathAppend(path, 0, {10, 0, z}, pathMakeFlag(0, 0), {0, 0, 1}, 0);
  pathAppend(path, 1, {5, 0, z}, pathMakeFlag(0, 0), {0, 0, 1}, 0);
  EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &part), 1);
  EXPECT_EQ(linkMacroElemFinish(&settings, &part), 0);
  pathFree(path);
  // In: the travel radius through the target (50, 0), 5 before the target
  // (15, 0), the target; the run; out: the clearance radius through its end.
  expectWritten({{{50, 0, z}, {}, 0}, {{15, 0, z}, {}, 0}, {{10, 0, z}, {}, 1}, {{5, 0, z}, {}, 1}, {{50, 0, z}, {}, 0}});
  settings.clearanceMode = 0;
}
