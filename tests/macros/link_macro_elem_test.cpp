// The element-model macro generator: small paths through the link output
// hooks into a recorder; every expected point is worked out by hand from the
// macro shapes (line up by the radius), the link move over the clearance
// plane and the step rule.
#include "macros/link_macro_elem.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "framework/run_reset.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_tri.h"
#include "macros/link_output.h"
#include "macros/link_macro_elem_tested.h"
#include "macros/link_gen_fixture.h"
#include "macros/macro_extras.h"
#include "framework/feed.h"
#include "surface/surf_model.h"

namespace {

using linkgentest::makePath;
using linkgentest::Pt;
using Lines = std::vector<std::string>;

Lines out;
int failAfter = -1;  // the point writer fails from this point on (-1 never)

std::string line(char kind, const Vec3& p, const Vec3& a) {
  char buf[160];
  snprintf(buf, sizeof buf, "%c %.6g %.6g %.6g | %.6g %.6g %.6g", kind, p.x + 0.0, p.y + 0.0, p.z + 0.0, a.x + 0.0,
           a.y + 0.0, a.z + 0.0);
  return buf;
}
std::string R(double x, double y, double z, Vec3 a = {0, 0, 1}) { return line('R', {x, y, z}, a); }
std::string F(double x, double y, double z, Vec3 a = {0, 0, 1}) { return line('F', {x, y, z}, a); }

int pointWriter(const Vec3& p, int kind) {
  out.push_back(line(kind == 1 ? 'F' : 'R', p, linkLastOutput().currentAxis));
  if (failAfter >= 0 && static_cast<int>(out.size()) > failAfter) return -1;
  return 0;
}
int beginWriter() {
  out.push_back("begin");
  return 0;
}
int endWriter() {
  out.push_back("end");
  return 0;
}
int axisWriter(const Vec3&, int) { return 0; }

class ElemGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    out.clear();
    failAfter = -1;
    linkSetOutputHooks(pointWriter, beginWriter, endWriter);
    linkSetAxisHook(axisWriter);
    settings = pathSettingsInitial();
    model.kind = 0;
    model.tolerance = 0.01;
    model.tool = &tool;
    tool.type = 1;
    tool.radius = 5;
    tool.cornerRadius = 5;
    // The links test the tool against the part (here without facets: every
    // position is free).
    ASSERT_EQ(toolAsmSetupPartOnly(&model, &settings), 1);
    linkMacroElemReset();
  }
  void TearDown() override { runResetAll(); }

  // Every path through the generator, then the finish; the results in order.
  std::vector<int> run(const std::vector<ToolPath*>& paths) {
    std::vector<int> results;
    for (ToolPath* p : paths) {
      results.push_back(linkMacroElemOutputPath(p, &settings, &model));
      pathFree(p);
    }
    results.push_back(linkMacroElemFinish(&settings, &model));
    return results;
  }

  PathSettings settings;
  SurfaceModel model{};
  ToolShape tool{};
};

// The approach of the first run comes down from the clearance plane (100) to
// the safety distance (5) along the axis above the macro's start, feeds the
// line-up macro (radius 5) down to the run; the retract feeds up by its radius
// and the move to clearance rises to the plane inside the held-back link.
TEST_F(ElemGenerator, RunsWithTheirApproachRetractAndLinks) {
  const Vec3 up{0, 0, 30};
  struct Case {
    const char* what;
    std::vector<std::vector<Pt>> paths;
    double approachRadius, retractRadius;
    std::vector<int> results;
    Lines expected;
  } cases[] = {
      {"one run",
       {{{2, up}, {0, {0, 0, 0}}, {0, {10, 0, 0}}, {0, {20, 0, 0}}, {2, {20, 0, 30}}}},
       5, 5, {1, 0},
       {"begin", R(0, 0, 100), R(0, 0, 10), F(0, 0, 5), F(0, 0, 0), F(10, 0, 0), F(20, 0, 0), F(20, 0, 5),
        R(20, 0, 100), "end"}},
      {"two runs 5 apart: no retract, no approach, the infeed straight along the (empty) model",
       {{{2, up}, {0, {0, 0, 0}}, {0, {10, 0, 0}}, {2, {12, 0, 30}}, {0, {15, 0, 0}}, {0, {25, 0, 0}}, {2, up}}},
       5, 5, {1, 0},
       {"begin", R(0, 0, 100), R(0, 0, 10), F(0, 0, 5), F(0, 0, 0), F(10, 0, 0), "end", "begin", F(15, 0, 0),
        F(25, 0, 0), F(25, 0, 5), R(25, 0, 100), "end"}},
      {"two paths 150 apart: the retract, then the approach",
       {{{2, up}, {0, {0, 0, 0}}, {0, {10, 0, 0}}, {2, up}}, {{0, {160, 0, 0}}, {0, {170, 0, 0}}, {2, up}}},
       5, 5, {1, 1, 0},
       {"begin", R(0, 0, 100), R(0, 0, 10), F(0, 0, 5), F(0, 0, 0), F(10, 0, 0), F(10, 0, 5), "end", "begin",
        R(10, 0, 100), R(160, 0, 100), R(160, 0, 10), F(160, 0, 5), F(160, 0, 0), F(170, 0, 0), F(170, 0, 5),
        R(170, 0, 100), "end"}},
      {"radii 0: the link move reaches the run, the finish only rises",
       {{{0, {0, 0, 0}}, {0, {10, 0, 0}}}},
       0, 0, {1, 0},
       {"begin", R(0, 0, 100), R(0, 0, 5), F(0, 0, 0), F(10, 0, 0), R(10, 0, 100), "end"}},
      {"a single point before a link point is no run", {{{0, {0, 0, 0}}, {2, up}}}, 5, 5, {0, 0}, {}},
      {"an empty path", {{}}, 5, 5, {0, 0}, {}},
      {"only link points", {{{2, up}, {2, {1, 0, 0}}}}, 5, 5, {0, 0}, {}},
      {"removed points are skipped",
       {{{3, {-5, 0, 0}}, {0, {0, 0, 0}}, {3, {5, 0, 7}}, {0, {10, 0, 0}}}},
       0, 5, {1, 0},
       {"begin", R(0, 0, 100), R(0, 0, 5), F(0, 0, 0), F(10, 0, 0), F(10, 0, 5), R(10, 0, 100), "end"}},
  };
  for (const Case& c : cases) {
    SetUp();
    settings.macroDef.approachRadius = c.approachRadius;
    settings.macroDef.retractRadius = c.retractRadius;
    std::vector<ToolPath*> paths;
    for (const auto& p : c.paths) paths.push_back(makePath(p));
    EXPECT_EQ(run(paths), c.results) << c.what;
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// A path marked open is entered as a far run even when near: the first run of
// the next path (5 from the last point, well within the link distance 100)
// gets the retract of the previous run and its own approach; its second run,
// 5 on, and the first run of a further path are near again (the mark counts
// for one run only).
TEST_F(ElemGenerator, AnOpenMarkMakesOnlyTheNextRunFar) {
  const Vec3 up{0, 0, 30};
  const Lines common = {"begin", R(0, 0, 100), R(0, 0, 10), F(0, 0, 5), F(0, 0, 0), F(10, 0, 0)};
  struct Case {
    bool mark;
    Lines middle;  // between the first path's run and the second path's second run
  } cases[] = {
      {false, {"end", "begin", F(15, 0, 0), F(25, 0, 0)}},
      {true,
       {F(10, 0, 5), "end", "begin", R(10, 0, 100), R(15, 0, 100), R(15, 0, 10), F(15, 0, 5), F(15, 0, 0),
        F(25, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mark ? "marked open" : "not marked");
    SetUp();
    ToolPath* a = makePath({{2, up}, {0, {0, 0, 0}}, {0, {10, 0, 0}}});
    ToolPath* b = makePath({{0, {15, 0, 0}}, {0, {25, 0, 0}}, {2, {27, 0, 30}}, {0, {30, 0, 0}}, {0, {40, 0, 0}}});
    ToolPath* d = makePath({{0, {45, 0, 0}}, {0, {55, 0, 0}}});
    EXPECT_EQ(linkMacroElemOutputPath(a, &settings, &model), 1);
    if (c.mark) linkMacroElemMarkOpen();
    EXPECT_EQ(linkMacroElemOutputPath(b, &settings, &model), 1);
    EXPECT_EQ(linkMacroElemState().openBlock, 0);
    EXPECT_EQ(linkMacroElemOutputPath(d, &settings, &model), 1);
    EXPECT_EQ(linkMacroElemFinish(&settings, &model), 0);
    for (ToolPath* p : {a, b, d}) pathFree(p);
    Lines expected = common;
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    for (const std::string& l : {std::string("end"), std::string("begin"), F(30, 0, 0), F(40, 0, 0), std::string("end"),
                                 std::string("begin"), F(45, 0, 0), F(55, 0, 0), F(55, 0, 5), R(55, 0, 100),
                                 std::string("end")})
      expected.push_back(l);
    EXPECT_EQ(out, expected);
  }
}

// Long steps get intermediate feed points at equal fractions (10 with step 3:
// trunc(10 / 3) + 1 = 4 parts); a turning axis with an interpolation angle of
// 10 degrees over a turn of 25 degrees gets trunc(2.5) + 1 = 3 parts, each axis
// turned by a third of the turn.
TEST_F(ElemGenerator, StepOutputByLengthAndByAxisTurn) {
  settings.macroDef.approachRadius = 0;
  settings.macroDef.retractRadius = 0;
  settings.maxStep = 3;
  run({makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}})});
  EXPECT_EQ(out, (Lines{"begin", R(0, 0, 100), R(0, 0, 5), F(0, 0, 0), F(2.5, 0, 0), F(5, 0, 0), F(7.5, 0, 0),
                        F(10, 0, 0), R(10, 0, 100), "end"}));

  SetUp();
  settings.macroDef.approachRadius = 0;
  settings.macroDef.retractRadius = 0;
  linkMacroElemSetCollAngle(10.0, 0);
  const double t = 25.0 * 3.141592653589793 / 180.0;
  auto tilted = [](double a) { return Vec3{std::sin(a), 0.0, std::cos(a)}; };
  run({makePath({{0, {0, 0, 0}}, {0, {3, 0, 0}, tilted(t)}})});
  ASSERT_EQ(out.size(), 9u);
  EXPECT_EQ(out[3], F(0, 0, 0));
  EXPECT_EQ(out[4], F(1, 0, 0, tilted(t / 3)));
  EXPECT_EQ(out[5], F(2, 0, 0, tilted(2 * t / 3)));
  EXPECT_EQ(out[6], F(3, 0, 0, tilted(t)));
  // The move to clearance keeps the last axis.
  EXPECT_EQ(out[7], R(3, 0, 100, tilted(t)));
  EXPECT_EQ(out[8], "end");
}

// Points and axes leave in the NC frame: an NC frame turned by 90 degrees
// about z and shifted by 100 in x maps (x, y, z) to (y, 100 - x, z) and the
// axis (ax, ay, az) to (ay, -ax, az). The near test compares in that frame
// too: the two runs 5 apart stay near, the second entered by the infeed.
TEST_F(ElemGenerator, OutputInTheNcFrame) {
  frameSetTool({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  frameSetNc({100, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1});
  ASSERT_EQ(frameInit(), 1);
  settings.macroDef.approachRadius = 0;
  settings.macroDef.retractRadius = 0;
  const Vec3 a{0.6, 0, 0.8};
  run({makePath({{0, {0, 0, 0}, a}, {0, {10, 0, 0}, a}, {2, {10, 0, 30}, a}, {0, {15, 0, 0}, a}, {0, {20, 0, 0}, a}})});
  const Vec3 b{0, -0.6, 0.8};
  // The approach starts the safety distance 5 along the axis: (3, 0, 4).
  EXPECT_EQ(out, (Lines{"begin", R(0, 97, 100, b), R(0, 97, 4, b), F(0, 100, 0, b), F(0, 90, 0, b), "end",
                        "begin", F(0, 85, 0, b), F(0, 80, 0, b), R(0, 80, 100, b), "end"}));
  // The generator keeps its own points in working coordinates.
  Vec3 p, axis;
  EXPECT_EQ(linkMacroElemLastEnd(&p, &axis), 1);
  EXPECT_EQ(line('L', p, axis), line('L', {20, 0, 100}, a));
}

// A failing point writer ends the path with -3 at the first point; the last
// points are still remembered.
TEST_F(ElemGenerator, FailingHookEndsThePath) {
  for (int fail : {1, 3, 4, 5}) {
    SetUp();
    failAfter = fail;
    ToolPath* path = makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}, {0, {20, 0, 0}}, {2, {20, 0, 30}}});
    EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &model), -3) << fail;
    pathFree(path);
    EXPECT_EQ(static_cast<int>(out.size()), fail + 1) << fail;  // the failing point is the last
  }
  // The move to clearance of the finish fails the same way.
  SetUp();
  ToolPath* path = makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}});
  EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &model), 1);
  pathFree(path);
  failAfter = 0;
  EXPECT_EQ(linkMacroElemFinish(&settings, &model), -3);
}

// The previous point is the last one that moved by 0.001 or more; the reset
// forgets the last point and the pending retract; the triangle generator
// refuses its paths.
TEST_F(ElemGenerator, StateQueriesResetAndTheTriangleGenerator) {
  Vec3 p{9, 9, 9};
  EXPECT_EQ(linkMacroElemLastPoint(&p), 0);
  EXPECT_EQ(linkMacroElemOutputPoint({1, 2, 3}, 0), 0);
  EXPECT_EQ(linkMacroElemOutputPoint({1.0005, 2, 3}, 1), 0);
  EXPECT_EQ(linkMacroElemState().previousPoint.x, 1.0);
  EXPECT_EQ(linkMacroElemOutputPoint({2, 2, 3}, 1), 0);
  EXPECT_EQ(linkMacroElemState().previousPoint.x, 1.0005);
  EXPECT_EQ(linkMacroElemLastPoint(&p), 1);
  EXPECT_EQ(p.x, 2.0);
  EXPECT_EQ(linkMacroElemLinkMove(&model, &settings, nullptr, nullptr, {0, 0, 1}, {0, 0, 1}), 0);

  ToolPath* path = makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}});
  EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &model), 1);
  EXPECT_EQ(linkMacroElemState().pendingRetract, 1);
  linkMacroElemReset();
  EXPECT_EQ(linkMacroElemState().pendingRetract, 0);
  EXPECT_EQ(linkMacroElemLastPoint(&p), 0);
  out.clear();
  EXPECT_EQ(linkMacroElemFinish(&settings, &model), 0);
  EXPECT_TRUE(out.empty());

  // A triangle model's paths go to the triangle generator, with its own state.
  model.kind = kSurfKindTriangles;
  EXPECT_EQ(linkMacroTriLastEnd(&p, nullptr), 0);
  EXPECT_EQ(linkMacroTriOutputPath(path, &settings, &model), 1);
  EXPECT_EQ(linkMacroTriLastEnd(&p, nullptr), 1);
  EXPECT_EQ(linkMacroElemLastPoint(nullptr), 0);
  pathFree(path);
  EXPECT_EQ(linkMacroElemOutputPath(nullptr, &settings, &model), -1);
}

}  // namespace

namespace {

// The forced-macro switch of the definition: a path whose first run is near
// the last output point still gets the pending retract and its approach; at
// its load value 0 the near run is entered by the infeed, without either.
TEST_F(ElemGenerator, ForcedMacroBuildsRetractAndApproachOfANearFirstRun) {
  auto paths = [] {
    return std::vector<ToolPath*>{makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}}),
                                  makePath({{0, {15, 0, 0}}, {0, {25, 0, 0}}})};
  };
  auto contains = [](const Lines& l, const std::string& s) { return std::find(l.begin(), l.end(), s) != l.end(); };
  EXPECT_EQ(run(paths()), (std::vector<int>{1, 1, 0}));
  EXPECT_FALSE(contains(out, F(10, 0, 5)));
  EXPECT_FALSE(contains(out, F(15, 0, 5)));
  const Lines plain = out;

  SetUp();
  settings.macroDef.forcedMacro = 1;
  EXPECT_EQ(run(paths()), (std::vector<int>{1, 1, 0}));
  EXPECT_NE(out, plain);
  // The retract rises 5 at the first path's end, the approach comes down 5 onto the second.
  auto at = [&](const std::string& s) { return std::find(out.begin(), out.end(), s) - out.begin(); };
  ASSERT_TRUE(contains(out, F(10, 0, 5)));
  ASSERT_TRUE(contains(out, F(15, 0, 0)));
  EXPECT_LT(at(F(10, 0, 0)), at(F(10, 0, 5)));
  EXPECT_LT(at(F(10, 0, 5)), at(F(15, 0, 0)));
  EXPECT_TRUE(contains(out, F(15, 0, 5)) || contains(out, R(15, 0, 5)));
}

// Feed and spindle changes pending for the next approach go out with it and
// are cleared; at their load values the feed stays as it was.
TEST_F(ElemGenerator, PendingFeedAndSpindleChangesGoOutBeforeTheApproach) {
  const double before = feedOutput().current;
  run({makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}})});
  EXPECT_EQ(feedOutput().current, before);

  SetUp();
  MacroSwitches sw = macroSwitchesInitial();
  sw.feedPending = 1;
  sw.pendingFeed = 1234.5;
  sw.pendingFeedAlias = 2;
  sw.spindlePending = 1;
  sw.pendingSpindle = 800;
  sw.pendingSpindleAlias = 0;
  macroSwitchesSet(sw);
  run({makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}})});
  EXPECT_EQ(feedOutput().current, 1234.5);
  EXPECT_EQ(feedOutput().alias, 2);
  EXPECT_EQ(macroSwitches().feedPending, 0);
  EXPECT_EQ(macroSwitches().spindlePending, 0);
  // A change that cannot be made (an alias outside the table) fails the path.
  SetUp();
  sw.pendingFeedAlias = 999;
  sw.spindlePending = 0;
  macroSwitchesSet(sw);
  ToolPath* p = makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}});
  EXPECT_EQ(linkMacroElemOutputPath(p, &settings, &model), -1);
  pathFree(p);
}

// Without a height map the segment holder check tests nothing and keeps a
// near run near, so the switch on changes no output here.
TEST_F(ElemGenerator, SegmentHolderCheckWithoutAHeightMapKeepsNearRunsNear) {
  auto paths = [] { return std::vector<ToolPath*>{makePath({{0, {0, 0, 0}}, {0, {10, 0, 0}}, {2, {12, 0, 30}}, {0, {15, 0, 0}}, {0, {25, 0, 0}}})}; };
  run(paths());
  const Lines plain = out;
  SetUp();
  settings.segmentHolderCheck = 1;
  run(paths());
  EXPECT_EQ(out, plain);
  EXPECT_EQ(linkMacroElemSegmentHolderCheck(&settings, &model, {100, 0, 0}, {0, 0, 1}), 1);
}

}  // namespace
