// The NC output layer driven as the macro code drives it: points and tool axes
// through the link output hooks, feeds, elements and marks called directly,
// and every record compared with a stream written out by hand.
#include "framework/ncout.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "flank/technology.h"
#include "framework/feed.h"
#include "framework/kvlist.h"
#include "framework/run_reset.h"
#include "framework/textio.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "macros/link_output.h"
#include "record_tap.h"

namespace {

using Lines = std::vector<std::string>;

// Builds the line the tap gives for an NC parameter record. The name and the text must match
// exactly, so number formats are checked along with the order of the records.
std::string P(const std::string& name, const std::string& text) {
  return "10: 301 param name=\"" + name + "\" text=\"" + text + "\"";
}
// Any word other than "begin" gives the end record. The defaults, number 0 and kind 4, fit the
// path, link and clearance elements; the job element at the end of the output passes its own
// number and kind 1.
std::string elem(const char* what, const std::string& t1, const std::string& t2 = "", const std::string& t3 = "",
                 int number = 0, int kind = 4) {
  const bool begin = std::strcmp(what, "begin") == 0;
  return std::string("12: ") + (begin ? "5001 elementBegin" : "5002 elementEnd") + " number=" + std::to_string(number) +
         " kind=" + std::to_string(kind) + " t1=\"" + t1 + "\" t2=\"" + t2 + "\" t3=\"" + t3 + "\"";
}
std::string mark(int code) { return "12: 5005 linkMark code=" + std::to_string(code); }

// Base feed 1000, reduced 500, plunge 200, spindle 10000.
TechnologySettings moveSettings() {
  // Zeroing first matters: a feed or spindle speed of 0 defines no alias, so a header made from
  // these settings defines only FX, FZ, reducedFeedrate and S.
  TechnologySettings t{};
  t.toolNumber = 3;
  t.feedX = 1000;
  t.feedZ = 200;
  t.reducedFeed = 500;
  t.spindleSpeed = 10000;
  t.spindleDirection = 1;
  t.safetyDistance = 2;
  t.clearance = 50;
  return t;
}

// Returns a closure instead of making the call, so step tables can be built before anything is
// output. Code that wants the call at once adds a second pair of parentheses, as in axis({0, 0,
// 1})().
std::function<void()> axis(Vec3 a) {
  return [a] { EXPECT_EQ(linkOutputAxis(a), 0); };
}
// The second argument of linkOutputPoint selects the kind of move: 0 is a rapid, 1 a feed move.
std::function<void()> rapid(Vec3 p) {
  return [p] { EXPECT_EQ(linkOutputPoint(p, 0), 0); };
}
std::function<void()> feed(Vec3 p) {
  return [p] { EXPECT_EQ(linkOutputPoint(p, 1), 0); };
}

// One action and the complete list of records it must cause. An empty list means that the action
// must send nothing at all.
struct Step {
  const char* what;
  std::function<void()> act;
  Lines expected;
};

// Gives each test a freshly reset output layer whose records end up in a tap. Tests drive it
// through the link hooks or by direct calls, then take the recorded lines and compare them. The
// output state is shared by the whole process, so set-up and tear-down both reset it.
class NcOut : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    tap.context.definitionName = "kbTelvo";
    startOutput();
  }
  void TearDown() override {
    // The hooks and the context are detached before the lists are freed, so the output layer no
    // longer refers to the tap's context while its lists go away.
    linkClearOutputHooks();
    ncOutSetContext(nullptr);
    kvFree(tap.context.cfgList);
    kvFree(tap.context.parameters);
    // The tap outlives this function by a little, so its context must not keep pointers to freed
    // lists.
    tap.context.cfgList = tap.context.parameters = nullptr;
    runResetAll();
  }
  // What the main driver does before the flank computation.
  void startOutput() {
    // Also called in the middle of tests to begin another output. The context and the hooks are
    // attached first and the reset of the output state comes last.
    ncOutSetContext(&tap.context);
    linkSetOutputHooks(ncOutPoint5, ncOutPathBegin, ncOutPathEnd);
    linkSetAxisHook(ncOutSetToolAxis);
    ncOutReset();
  }
  void header(const TechnologySettings& t = moveSettings()) {
    // Writes the header and throws its records away, so the next take returns only what the test
    // itself caused. Base feed, reduced feed and spindle speed stay set.
    ncOutTechnology(t);
    tap.take();
  }
  // The steps share one output state: a step starts from the position, axis, feed and open
  // elements the previous one left. Adding, removing or moving a step can therefore change what
  // the later ones must expect.
  void run(const std::vector<Step>& steps) {
    for (const Step& s : steps) {
      s.act();
      // Taking the lines also empties the tap, so records of one step cannot show up in the next.
      EXPECT_EQ(tap.take(), s.expected) << s.what;
    }
  }
  // The NC parameter records among the lines.
  static Lines params(const Lines& lines) {
    // Used where the feed choice matters but the coordinates do not; rfind with start position 0
    // accepts a line only if it begins with the prefix.
    Lines out;
    for (const std::string& l : lines)
      if (l.rfind("10: ", 0) == 0) out.push_back(l);
    return out;
  }

  fwtest::RecordTap tap;
};

TEST_F(NcOut, TechnologyHeaderInOrder) {
  // The change function receives settings that are all zero, so each value in the expected header
  // comes from the case itself, from the cfg list or from the plane difference.
  struct Case {
    const char* what;
    const char* definition;
    std::function<void(TechnologySettings&)> change;
    Lines expected;
  };
  // With a plane difference of 5 and a clearance of 50 the retract plane is 50 and the clearance
  // plane 55; 20.25 gives 20.25 and 25.25. The "arg" texts have four fixed decimals, while the
  // parameter after each uses the short number form. Spindle direction 2 is counterClockwise and 0
  // is none. A reduced feed of 0 leaves out its alias.
  const Case cases[] = {
      {"this cycle's header",
       "kbTelvo",
       [](TechnologySettings& t) {
         t.toolNumber = 7;
         t.feedX = 2000;
         t.feedZ = 500;
         t.spindleSpeed = 12000;
         t.spindleDirection = 2;
         t.safetyDistance = 2.5;
         t.clearance = 50;
         t.reducedFeed = 1000;
         t.approachFeed = 800;
         t.clearanceFeed = 3000;
         t.finalPathSpindle = 9000;
       },
       {P("cycleFct", "kbCycle"),
        P("arg", "F:clearancePlane:=55.0000"),
        P("CPLANE", "55"),
        P("arg", "F:retractPlane:=50.0000"),
        P("RPLANE", "50"),
        P("arg", "F:clearanceDistance:=2.5000"),
        P("CDIST", "2.5"),
        P("T", "7"),
        P("aliasDef", "FX,FX,2000,1"),
        P("aliasDef", "FZ,FZ,500,1"),
        P("aliasDef", "reducedFeedrate,FX,1000,1"),
        P("aliasDef", "approachFeedrate,FX,800,1"),
        P("aliasDef", "clearanceFeedrate,FX,3000,1"),
        P("aliasDef", "highFeedrate,FX,150.0,1"),
        P("aliasDef", "S,S,12000,1"),
        P("aliasDef", "finalPathSpindleSpeed,S,9000,1"),
        P("aliasUse", "S"),
        P("S", "12000"),
        P("SR", "counterClockwise"),
        P("tr", "S"),
        P("tr", "SR"),
        P("FX", "2000"),
        P("FZ", "500"),
        P("aliasUse", "FX"),
        P("tr", "FX")}},
      {"no reduced feed, every other alias, no rotation",
       "kbProf",
       [](TechnologySettings& t) {
         t.toolNumber = 12;
         t.feedX = 1500.5;
         t.feedZ = 300;
         t.spindleSpeed = 8000;
         t.spindleDirection = 0;
         t.safetyDistance = 1;
         t.clearance = 20.25;
         t.fullSectionFeed = 1;
         t.retractFeed = 2;
         t.infeedFeed = 3;
         t.leadingEdgeFeed = 4;
         t.trailingEdgeFeed = 5;
         t.finalPathFeed = 6;
         t.springPathFeed = 7;
         t.fastRetractFeed = 8;
         t.springPathSpindle = 100;
         t.fullSectionSpindle = 200;
       },
       {P("cycleFct", "profileFinishing"),
        P("arg", "F:clearancePlane:=25.2500"),
        P("CPLANE", "25.25"),
        P("arg", "F:retractPlane:=20.2500"),
        P("RPLANE", "20.25"),
        P("arg", "F:clearanceDistance:=1.0000"),
        P("CDIST", "1"),
        P("T", "12"),
        P("aliasDef", "FX,FX,1500.5,1"),
        P("aliasDef", "FZ,FZ,300,1"),
        P("aliasDef", "fullSectionFeedrate,FX,1,1"),
        P("aliasDef", "retractFeedrate,FX,2,1"),
        P("aliasDef", "infeedFeedrate,FX,3,1"),
        P("aliasDef", "leadingEdgeFeedrate,FX,4,1"),
        P("aliasDef", "trailingEdgeFeedrate,FX,5,1"),
        P("aliasDef", "finalPathFeedrate,FX,6,1"),
        P("aliasDef", "springPathFeedrate,FX,7,1"),
        P("aliasDef", "fastretractFeedrate,FX,8,1"),
        P("aliasDef", "highFeedrate,FX,150.0,1"),
        P("aliasDef", "S,S,8000,1"),
        P("aliasDef", "springPathSpindleSpeed,S,100,1"),
        P("aliasDef", "fullSectionSpindleSpeed,S,200,1"),
        P("aliasUse", "S"),
        P("S", "8000"),
        P("SR", "none"),
        P("tr", "S"),
        P("tr", "SR"),
        P("FX", "1500.5"),
        P("FZ", "300"),
        P("aliasUse", "FX"),
        P("tr", "FX")}},
  };
  // A value of 0 defines no alias; the others pass their text unchanged.
  tap.context.cfgList = kvAppend(tap.context.cfgList, "*HIGH_FEEDRATE", "150.0", kTagCall);
  tap.context.cfgList = kvAppend(tap.context.cfgList, "*RAMP_FEEDRATE", "0", kTagCall);
  // Set once for both cases: the plane difference is kept by the ncOutReset inside the loop, as
  // both expected clearance planes show.
  ncOutSetPlaneDifference(5);
  for (const Case& c : cases) {
    tap.context.definitionName = c.definition;
    TechnologySettings t{};
    c.change(t);
    // Each header starts from a reset output state, so the second case cannot inherit feeds or
    // spindle speed from the first.
    ncOutReset();
    EXPECT_EQ(ncOutTechnology(t), 0);
    EXPECT_EQ(tap.take(), c.expected) << c.what;
  }
  EXPECT_EQ(feedOutput().reduced, 1500.5) << "a reduced feed of 0 becomes the base feed";
  EXPECT_EQ(feedOutput().alias, kFeedAliasFX);
}

TEST_F(NcOut, RepeatedCfgFeedKeysTakeTheirLastLine) {
  // Each feed key given twice: the later line counts, as for every setting,
  // also where the first one would define an alias and the last one would not.
  const struct {
    const char* key;
    const char* first;
    const char* last;
  } lines[] = {{"*HIGH_FEEDRATE", "150", "175.5"}, {"*RAMP_FEEDRATE", "90", "0"}, {"*SLOT_FEEDRATE", "0", "60"}};
  // Two separate passes put the first lines of the three keys ahead of their last lines, so the
  // two entries of a key are not neighbours in the list. The ramp feed goes from 90 to 0 and loses
  // its alias, and the slot feed goes from 0 to 60 and gains one.
  for (const auto& l : lines) tap.context.cfgList = kvAppend(tap.context.cfgList, l.key, l.first, kTagCall);
  for (const auto& l : lines) tap.context.cfgList = kvAppend(tap.context.cfgList, l.key, l.last, kTagCall);
  ncOutReset();
  ASSERT_EQ(ncOutTechnology(moveSettings()), 0);
  Lines feeds;
  // The pattern picks the aliases derived from FX and passes over the definition of FX itself. The
  // reduced feed comes along because moveSettings sets it to 500.
  for (const std::string& line : tap.take())
    if (line.find("Feedrate,FX") != std::string::npos) feeds.push_back(line);
  EXPECT_EQ(feeds, (Lines{P("aliasDef", "reducedFeedrate,FX,500,1"), P("aliasDef", "highFeedrate,FX,175.5,1"),
                          P("aliasDef", "slotFeedrate,FX,60,1")}));
}

TEST_F(NcOut, TechnologyNames) {
  // Names are compared as a whole: "kbProfX" is longer than a known name and "kbCurv" shorter, and
  // both get the general name, just as "kbTelvo" does.
  const struct {
    const char* definition;
    const char* name;
  } cases[] = {{"kbProf", "profileFinishing"},  {"kbScal", "profileFinishing"}, {"kbRupp", "zlevelRoughing"},
               {"kbCast", "zlevelRoughing"},    {"kbZres", "zlevelRoughing"},   {"kbZfin", "zlevelFinishing"},
               {"kbRmat", "autoRestMachining"}, {"kbPecl", "pencilMilling"},    {"kbCurve", "curveMilling"},
               {"kbTelvo", "kbCycle"},          {"kbProfX", "kbCycle"},         {"kbCurv", "kbCycle"}};
  for (const auto& c : cases) {
    tap.context.definitionName = c.definition;
    EXPECT_STREQ(cycleTechnologyName(), c.name) << c.definition;
  }
  // A missing definition name and a missing context both give a null pointer instead of the
  // general name, so a caller has to allow for null.
  tap.context.definitionName = nullptr;
  EXPECT_EQ(cycleTechnologyName(), nullptr);
  ncOutSetContext(nullptr);
  EXPECT_EQ(cycleTechnologyName(), nullptr);
}

// A whole output as the driver and the per-path output make it: the header,
// paths built in memory inside path elements with their spindle speed and
// link mark, a link between them, the end of the output.
TEST_F(NcOut, PathsInMemoryReachTheHostWhole) {
  struct PathPlan {
    std::vector<Vec3> points, axes;
  };
  // The first path cuts along x and tilts the axis at its second point; the second path keeps the
  // axis upright. That way one output contains feed records both with and without an axis.
  const PathPlan plans[] = {{{{0, 0, 0}, {10, 0, 0}, {20, 0, -1}}, {{0, 0, 1}, {0, 0.6, 0.8}, {0, 0.6, 0.8}}},
                            {{{50, 0, 0}, {60, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}}};
  std::vector<ToolPath*> paths;
  for (const PathPlan& plan : plans) {
    ToolPath* path = pathCreate(int(plan.points.size()), 1);
    ASSERT_NE(path, nullptr);
    for (size_t i = 0; i < plan.points.size(); ++i) {
      path->points[i] = plan.points[i];
      path->axes[i] = plan.axes[i];
      path->params[i] = double(i);
      path->flags[i] = 0;
    }
    // The arrays are filled directly, so the count has to be set by hand; the output loop below
    // runs up to it.
    path->count = int(plan.points.size());
    paths.push_back(path);
  }
  // Order matters here: the mark and the spindle speed go out before the element opens, and the
  // spindle is restored after it closes. Set and restore come in pairs, so each path starts again
  // from the header's speed of 10000.
  const auto outputPath = [](const ToolPath* path) {
    ncOutMark115();
    EXPECT_EQ(spindleSet(12000, 3), 1);
    ncOutElementBegin(kNcElemPath);
    for (int i = 0; i < path->count; ++i) {
      // The axis must come before its point, because setting it sends nothing by itself; it
      // travels with the next move that is sent.
      EXPECT_EQ(linkOutputAxis(path->axes[i]), 0);
      EXPECT_EQ(linkOutputPoint(path->points[i], 1), 0);
    }
    ncOutElementEnd(kNcElemPath);
    EXPECT_EQ(spindleRestore(), 1);
  };

  EXPECT_EQ(ncOutTechnology(moveSettings()), 0);
  axis({0, 0, 1})();
  rapid({0, 0, 20})();
  outputPath(paths[0]);
  ncOutElementBegin(kNcElemLink);
  // While this mark is set, the rapid to (20, 0, 20) is held. It comes out when the rapid to (50,
  // 0, 20) arrives, which is why both records stand together inside the link element.
  ncOutElementBegin(kNcElemLinkPending);
  axis({0, 0, 1})();
  rapid({20, 0, 20})();
  ncOutElementEnd(kNcElemLinkPending);
  rapid({50, 0, 20})();
  ncOutElementEnd(kNcElemLink);
  outputPath(paths[1]);
  // This retract comes after the last path element has closed, so its records stand outside any
  // element, just ahead of the end of the output.
  rapid({60, 0, 50})();
  EXPECT_EQ(ncOutFinish(), 0);
  for (ToolPath* path : paths) pathFree(path);

  // Alias index 3 passed to spindleSet appears here as fullSectionSpindleSpeed. Restoring writes
  // the header's speed again under the alias "S".
  const Lines spindle12000 = {P("aliasUse", "fullSectionSpindleSpeed"), P("S", "12000"), P("tr", "S")};
  const Lines spindleBack = {P("aliasUse", "S"), P("S", "10000"), P("tr", "S")};
  Lines expected = {// The technology header.
                    P("cycleFct", "kbCycle"), P("arg", "F:clearancePlane:=50.0000"), P("CPLANE", "50"),
                    P("arg", "F:retractPlane:=50.0000"), P("RPLANE", "50"), P("arg", "F:clearanceDistance:=2.0000"),
                    P("CDIST", "2"), P("T", "3"), P("aliasDef", "FX,FX,1000,1"), P("aliasDef", "FZ,FZ,200,1"),
                    P("aliasDef", "reducedFeedrate,FX,500,1"), P("aliasDef", "S,S,10000,1"), P("aliasUse", "S"),
                    P("S", "10000"), P("SR", "clockwise"), P("tr", "S"), P("tr", "SR"), P("FX", "1000"), P("FZ", "200"),
                    P("aliasUse", "FX"), P("tr", "FX"),
                    // Positioning above the first path.
                    P("tr", "5X"), "31: 3102 plane z=20", "32: 4002 ncPlane z=20",
                    "31: 3109 rapidAxis set=1,1,1 x=0 y=0 z=20 axisSet=1,1,1 i=0 j=0 k=1",
                    "32: 4019 ncRapidAxis set=1,1,1 x=0 y=0 z=20 axisSet=1,1,1 i=0 j=0 k=1"};
  // From (0, 0, 20) the first point lies straight down the axis, so the plunge feed FZ is chosen;
  // the move to (10, 0, 0) is across the axis and returns to FX. The set flags name the changed
  // values: the last cut changes x and z and gives 1,0,1. Its axis equals the previous one, so the
  // plain feed record is used.
  const Lines path1 = {mark(115), spindle12000[0], spindle12000[1], spindle12000[2], elem("begin", "3dPath", "poly"),
                       // Down the tool axis on the plunge feed, then the cut on "FX" with the axis turning.
                       P("aliasUse", "FZ"), P("tr", "FZ"), "31: 3114 feed set=0,0,1 x=0 y=0 z=0",
                       "32: 4007 ncFeed set=0,0,1 x=0 y=0 z=0", P("aliasUse", "FX"), P("tr", "FX"),
                       "31: 3118 feedAxis set=1,0,0 x=10 y=0 z=0 axisSet=0,1,1 i=0 j=0.6 k=0.8",
                       "32: 4020 ncFeedAxis set=1,0,0 x=10 y=0 z=0 axisSet=0,1,1 i=0 j=0.6 k=0.8",
                       "31: 3114 feed set=1,0,1 x=20 y=0 z=-1", "32: 4007 ncFeed set=1,0,1 x=20 y=0 z=-1",
                       elem("end", "3dPath", "poly"), spindleBack[0], spindleBack[1], spindleBack[2],
                       // The link: its first rapid held back until the next point.
                       elem("begin", "link"), "31: 3109 rapidAxis set=0,0,1 x=20 y=0 z=20 axisSet=0,1,1 i=0 j=0 k=1",
                       "32: 4019 ncRapidAxis set=0,0,1 x=20 y=0 z=20 axisSet=0,1,1 i=0 j=0 k=1",
                       "31: 3107 rapid set=1,0,0 x=50 y=0 z=20", "32: 4016 ncRapid set=1,0,0 x=50 y=0 z=20",
                       elem("end", "link")};
  // The link element does not appear a second time, since there is no link after this path. The
  // final "5X0" answers the "5X" that was written before the first positioning move.
  const Lines path2 = {mark(115), spindle12000[0], spindle12000[1], spindle12000[2], elem("begin", "3dPath", "poly"),
                       P("aliasUse", "FZ"), P("tr", "FZ"), "31: 3114 feed set=0,0,1 x=50 y=0 z=0",
                       "32: 4007 ncFeed set=0,0,1 x=50 y=0 z=0", P("aliasUse", "FX"), P("tr", "FX"),
                       "31: 3114 feed set=1,0,0 x=60 y=0 z=0", "32: 4007 ncFeed set=1,0,0 x=60 y=0 z=0",
                       elem("end", "3dPath", "poly"), spindleBack[0], spindleBack[1], spindleBack[2],
                       // Retract and the end of the output.
                       "31: 3107 rapid set=0,0,1 x=60 y=0 z=50", "32: 4016 ncRapid set=0,0,1 x=60 y=0 z=50",
                       "12: 5004 outputEnd", P("tr", "5X0")};
  expected.insert(expected.end(), path1.begin(), path1.end());
  expected.insert(expected.end(), path2.begin(), path2.end());
  EXPECT_EQ(tap.take(), expected);
}

// Follows one chain of moves, in which each record flags just the coordinates that differ from the
// last position sent. Axis components are treated the same way and bring the axis form of the
// record with them.
TEST_F(NcOut, FirstMoveThenChangedCoordinatesOnly) {
  header();
  run({
      {"the first point positions: plane, rapid with every coordinate and the axis",
       [] {
         axis({0, 0, 1})();
         rapid({10, 20, 30})();
       },
       {P("tr", "5X"), "31: 3102 plane z=30", "32: 4002 ncPlane z=30",
        "31: 3109 rapidAxis set=1,1,1 x=10 y=20 z=30 axisSet=1,1,1 i=0 j=0 k=1",
        "32: 4019 ncRapidAxis set=1,1,1 x=10 y=20 z=30 axisSet=1,1,1 i=0 j=0 k=1"}},
      {"a feed move in the plane sends x only",
       feed({40, 20, 30}),
       {"31: 3114 feed set=1,0,0 x=40 y=20 z=30", "32: 4007 ncFeed set=1,0,0 x=40 y=20 z=30"}},
      {"a turned axis goes with the move, only its changed components flagged",
       [] {
         // The turn from (0, 0, 1) to (0, 0.6, 0.8) changes j and k but not i, hence
         // axisSet=0,1,1.
         axis({0, 0.6, 0.8})();
         feed({40, 50, 30})();
       },
       {"31: 3118 feedAxis set=0,1,0 x=40 y=50 z=30 axisSet=0,1,1 i=0 j=0.6 k=0.8",
        "32: 4020 ncFeedAxis set=0,1,0 x=40 y=50 z=30 axisSet=0,1,1 i=0 j=0.6 k=0.8"}},
      {"the same point and axis again: dropped by the hooks", feed({40, 50, 30}), {}},
      {"a feed point within 1e-5 of the last position: dropped by the output",
       [] {
         // The point differs by 0.000004 in z and is dropped, but the new axis is not forgotten.
         // It stays unsent and goes out with the rapid of the next step, whose record therefore
         // carries i, j and k.
         axis({0, 0, 1})();
         feed({40, 50, 30.000004})();
       },
       {}},
      {"a rapid up carries z and the axis not sent yet",
       rapid({40, 50, 80}),
       {"31: 3109 rapidAxis set=0,0,1 x=40 y=50 z=80 axisSet=0,1,1 i=0 j=0 k=1",
        "32: 4019 ncRapidAxis set=0,0,1 x=40 y=50 z=80 axisSet=0,1,1 i=0 j=0 k=1"}},
      {"a rapid across",
       rapid({70, 50, 80}),
       {"31: 3107 rapid set=1,0,0 x=70 y=50 z=80", "32: 4016 ncRapid set=1,0,0 x=70 y=50 z=80"}},
      {"a change below the output precision sends nothing",
       [] {
         // Calls the output directly, without the link hooks in between. The change of 0.0000004
         // in x disappears in the rounding to the output precision, so there is no changed
         // coordinate to send.
         EXPECT_EQ(ncOutPoint5({70.0000004, 50, 80}, 0), 0);
       },
       {}},
  });
}

TEST_F(NcOut, FirstMoveSettings) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
    Lines expected;
  };
  // The positioning part is the same in the cases below: settings that shift later points leave
  // the first one where it is.
  const std::string positioning = "x=10 y=20 z=30 axisSet=1,1,1 i=0 j=0 k=1";
  const Case cases[] = {
      {"plain",
       [] {},
       {P("tr", "5X"), "31: 3102 plane z=30", "32: 4002 ncPlane z=30", "31: 3109 rapidAxis set=1,1,1 " + positioning,
        "32: 4019 ncRapidAxis set=1,1,1 " + positioning, "31: 3114 feed set=1,0,0 x=40 y=20 z=30",
        "32: 4007 ncFeed set=1,0,0 x=40 y=20 z=30"}},
      {"plane record suppressed",
       [] { ncOutSuppressPlaneRecord(1); },
       {P("tr", "5X"), "31: 3109 rapidAxis set=1,1,1 " + positioning, "32: 4019 ncRapidAxis set=1,1,1 " + positioning,
        "31: 3114 feed set=1,0,0 x=40 y=20 z=30", "32: 4007 ncFeed set=1,0,0 x=40 y=20 z=30"}},
      {"tip offset 5: positioning to the point itself, then offset along the axis",
       [] {
         // The axis is (0, 0, 1), so an offset of 5 takes the second point from z = 30 to z = 25,
         // and the changed z is flagged as well. The positioning move keeps z = 30. The vector (9,
         // 9, 9) leaves no trace in the records.
         ncOutSetToolOffset(1, 5, {9, 9, 9});
       },
       {P("tr", "5X"), "31: 3102 plane z=30", "32: 4002 ncPlane z=30", "31: 3109 rapidAxis set=1,1,1 " + positioning,
        "32: 4019 ncRapidAxis set=1,1,1 " + positioning, "31: 3114 feed set=1,0,1 x=40 y=20 z=25",
        "32: 4007 ncFeed set=1,0,1 x=40 y=20 z=25"}},
      {"tip offset 5 less a tool reference offset of 2",
       [] {
         // The reference offset is subtracted from the tip offset: 5 - 2 = 3, so the feed point
         // goes to z = 30 - 3 = 27.
         ncOutSetToolRefOffset(2);
         ncOutSetToolOffset(1, 5, {0, 0, 0});
       },
       {P("tr", "5X"), "31: 3102 plane z=30", "32: 4002 ncPlane z=30", "31: 3109 rapidAxis set=1,1,1 " + positioning,
        "32: 4019 ncRapidAxis set=1,1,1 " + positioning, "31: 3114 feed set=1,0,1 x=40 y=20 z=27",
        "32: 4007 ncFeed set=1,0,1 x=40 y=20 z=27"}},
      {"tip offset in mode 0 is off",
       [] {
         // Mode 0 switches the offset off although a length of 5 is given, so the records equal
         // those of the plain case.
         ncOutSetToolOffset(0, 5, {0, 0, 0});
       },
       {P("tr", "5X"), "31: 3102 plane z=30", "32: 4002 ncPlane z=30", "31: 3109 rapidAxis set=1,1,1 " + positioning,
        "32: 4019 ncRapidAxis set=1,1,1 " + positioning, "31: 3114 feed set=1,0,0 x=40 y=20 z=30",
        "32: 4007 ncFeed set=1,0,0 x=40 y=20 z=30"}},
  };
  for (const Case& c : cases) {
    // Offsets and the suppressed plane record would otherwise carry over into the next case. The
    // case's own settings follow after the reset and the header.
    runResetAll();
    startOutput();
    header();
    c.setUp();
    rapid({10, 20, 30})();
    feed({40, 20, 30})();
    EXPECT_EQ(tap.take(), c.expected) << c.what;
  }
}

TEST_F(NcOut, FeedChoiceWritesRatiosOfFX) {
  // Each case makes two feed moves from (0, 0, 10): the first may trigger another feed, and the
  // second runs across the axis and shows whether the base feed comes back.
  struct Case {
    const char* what;
    double base, reduced;
    std::function<void()> setUp;
    Vec3 first, second;
    Lines expected;  // the feed records of the two feed points
  };
  // The plunge angle of 30 degrees gives a limit of cos 30 = 0.866. Going to (0, 0, 0) is straight
  // down and takes FZ. Going to (1, 0, 0) has a cosine of 10/10.05 = 0.995, which is steep and
  // takes the reduced feed, written as 500/1000 = FX*0.5. Going to (10, 0, 5) gives 5/11.18 =
  // 0.447 and keeps the base feed. With a base feed of 0 or 0.000001 the alias is written but no
  // ratio.
  const Case cases[] = {
      {"along the negative axis: plunge feed, then back",
       1000,
       500,
       [] {},
       {0, 0, 0},
       {10, 0, 0},
       {P("aliasUse", "FZ"), P("tr", "FZ"), P("aliasUse", "FX"), P("tr", "FX")}},
      {"steep: reduced feed, then back",
       1000,
       500,
       [] {},
       {1, 0, 0},
       {11, 0, 0},
       {P("aliasUse", "reducedFeedrate"), P("tr", "FX*0.5"), P("aliasUse", "FX"), P("tr", "FX")}},
      {"steep with the reduced feed equal to the base", 1000, 1000, [] {}, {1, 0, 0}, {11, 0, 0}, {}},
      {"steep with no reduced feed in the header", 1000, 0, [] {}, {1, 0, 0}, {11, 0, 0}, {}},
      {"not as steep as the plunge angle", 1000, 500, [] {}, {10, 0, 5}, {20, 0, 5}, {}},
      {"forced reduced feed stays on",
       1000,
       500,
       [] { feedForceReduced(1); },
       {10, 0, 10},
       {20, 0, 10},
       {P("aliasUse", "reducedFeedrate"), P("tr", "FX*0.5")}},
      {"forced reduced feed for one point",
       1000,
       500,
       [] { feedForceReducedOnce(1); },
       {10, 0, 10},
       {20, 0, 10},
       {P("aliasUse", "reducedFeedrate"), P("tr", "FX*0.5"), P("aliasUse", "FX"), P("tr", "FX")}},
      {"no choice while feeds are saved",
       1000,
       500,
       [] { feedSetSaveMode(kFeedSaveCurrent); },
       {1, 0, 0},
       {11, 0, 0},
       {}},
      {"base feed 0: no ratio at all", 0, 500, [] {}, {1, 0, 0}, {11, 0, 0}, {P("aliasUse", "reducedFeedrate")}},
      {"base feed below 1e-5", 0.000001, 500, [] {}, {1, 0, 0}, {11, 0, 0}, {P("aliasUse", "reducedFeedrate")}},
  };
  for (const Case& c : cases) {
    runResetAll();
    startOutput();
    TechnologySettings t = moveSettings();
    t.feedX = c.base;
    t.reducedFeed = c.reduced;
    // The header supplies the base and reduced feeds, so it comes before the forced or saved feed
    // settings of the case.
    header(t);
    ncOutSetPlungeAngle(30);
    c.setUp();
    rapid({0, 0, 10})();
    // Drops the records of the positioning move, leaving just the two feed points to look at.
    tap.take();
    feed(c.first)();
    feed(c.second)();
    const Lines lines = tap.take();
    EXPECT_EQ(params(lines), c.expected) << c.what;
    // Looks at the move records too, not only at the parameters, so a division by a base feed of 0
    // would be noticed wherever its result is printed.
    for (const std::string& l : lines) {
      EXPECT_EQ(l.find("inf"), std::string::npos) << c.what << ": " << l;
      EXPECT_EQ(l.find("nan"), std::string::npos) << c.what << ": " << l;
    }
  }
}

TEST_F(NcOut, PlungeLimit) {
  // The limit is the cosine of the angle: 60 degrees gives 0.5 and 90 gives 0. For 0 and -0.0001
  // degrees the limit is 0.99999, the same value that a reset leaves.
  const struct {
    double degrees, limit;
  } cases[] = {{0, 0.99999}, {-1e-4, 0.99999}, {60, 0.5}, {30, std::sqrt(3.0) / 2}, {90, 0.0}, {180, -1.0}};
  EXPECT_EQ(ncOutState().plungeLimit, 0.99999);
  for (const auto& c : cases) {
    ncOutSetPlungeAngle(c.degrees);
    EXPECT_NEAR(ncOutState().plungeLimit, c.limit, 1e-9) << c.degrees;
  }
}

TEST_F(NcOut, FeedSetAndRestore) {
  header();
  run({
      {"positioning",
       rapid({0, 0, 10}),
       {P("tr", "5X"), "31: 3102 plane z=10", "32: 4002 ncPlane z=10",
        "31: 3109 rapidAxis set=1,1,1 x=0 y=0 z=10 axisSet=1,1,1 i=0 j=0 k=1",
        "32: 4019 ncRapidAxis set=1,1,1 x=0 y=0 z=10 axisSet=1,1,1 i=0 j=0 k=1"}},
      {"a set feed goes out with the next feed move",
       [] {
         // feedSet only notes the feed and its alias; the records wait for the next feed move. The
         // text is the ratio to the base feed of 1000, so 1500 becomes FX*1.5.
         EXPECT_EQ(feedSet(1500, kFeedAliasClearance), 1);
         feed({10, 0, 10})();
       },
       {P("aliasUse", "clearanceFeedrate"), P("tr", "FX*1.5"), "31: 3114 feed set=1,0,0 x=10 y=0 z=10",
        "32: 4007 ncFeed set=1,0,0 x=10 y=0 z=10"}},
      {"within 1e-5 of the current feed nothing changes, not even the alias",
       [] {
         // The call reports success but is ignored as a whole: 1500.000001 counts as the current
         // feed, and the alias index 9 is not taken over.
         EXPECT_EQ(feedSet(1500.000001, 9), 1);
         feed({20, 0, 10})();
         EXPECT_EQ(feedOutput().alias, kFeedAliasClearance);
       },
       {"31: 3114 feed set=1,0,0 x=20 y=0 z=10", "32: 4007 ncFeed set=1,0,0 x=20 y=0 z=10"}},
      {"a rapid does not write the changed feed",
       [] {
         // The rapid moves the position while the changed feed stays waiting; the step after this
         // one gets it as 3000/1000 = 3.
         EXPECT_EQ(feedSet(3000, kFeedAliasClearance), 1);
         rapid({20, 0, 20})();
       },
       {"31: 3107 rapid set=0,0,1 x=20 y=0 z=20", "32: 4016 ncRapid set=0,0,1 x=20 y=0 z=20"}},
      {"the next feed move does",
       feed({30, 0, 20}),
       {P("aliasUse", "clearanceFeedrate"), P("tr", "FX*3"), "31: 3114 feed set=1,0,0 x=30 y=0 z=20",
        "32: 4007 ncFeed set=1,0,0 x=30 y=0 z=20"}},
      {"restore on an empty stack; alias indexes outside the table",
       [] {
         // A refused call must leave the feed as it was. The index equal to kFeedAliasCount is
         // already outside, and so is -1, and the current feed stays at 3000.
         EXPECT_EQ(feedRestore(), -1);
         EXPECT_EQ(feedSet(1200, kFeedAliasCount), -1);
         EXPECT_EQ(feedSet(1200, -1), -1);
         EXPECT_EQ(feedOutput().current, 3000);
       },
       {}},
      {"save mode 2 keeps the current feed and writes the set one even without a choice",
       [] {
         // In this mode feedSet puts the feed that was current, here 3000 with its alias, on the
         // stack before it takes the new one. That is what makes the restore in the next step
         // return to 3000.
         feedSetSaveMode(kFeedSaveCurrent);
         EXPECT_EQ(feedSet(250, kFeedAliasFastRetract), 1);
         feed({30, 10, 20})();
       },
       {P("aliasUse", "fastRetractFeedrate"), P("tr", "FX*0.25"), "31: 3114 feed set=0,1,0 x=30 y=10 z=20",
        "32: 4007 ncFeed set=0,1,0 x=30 y=10 z=20"}},
      {"restore returns to the earlier feed",
       [] {
         // Restoring brings back value and alias together, and like a set feed they are written
         // with the next feed move. The save mode is switched off separately, since restoring does
         // not need to end it.
         EXPECT_EQ(feedRestore(), 1);
         feedSetSaveMode(kFeedSaveNone);
         feed({30, 20, 20})();
       },
       {P("aliasUse", "clearanceFeedrate"), P("tr", "FX*3"), "31: 3114 feed set=0,1,0 x=30 y=20 z=20",
        "32: 4007 ncFeed set=0,1,0 x=30 y=20 z=20"}},
  });
}

TEST_F(NcOut, SaveModeOneGivesBackTheSetFeedsLatestFirst) {
  header();
  // Here the newly set value goes on the stack instead of the previous one. The first restore
  // therefore gives 1300, which is already the current feed, then come 1200 and 1100. The base
  // feed of 1000 is not among them.
  feedSetSaveMode(kFeedSaveNew);
  EXPECT_EQ(feedSet(1100, 6), 1);
  EXPECT_EQ(feedSet(1200, 7), 1);
  EXPECT_EQ(feedSet(1300, 8), 1);
  const double expected[] = {1300, 1200, 1100};
  for (double value : expected) {
    EXPECT_EQ(feedRestore(), 1);
    EXPECT_EQ(feedOutput().current, value);
  }
  EXPECT_EQ(feedRestore(), -1);
}

TEST_F(NcOut, StacksHoldAHundredEntries) {
  header();
  feedSetSaveMode(kFeedSaveNew);
  // The feeds run from 100 to 199, so a current feed of 199 after the refused push shows that the
  // value 5000 was not taken.
  for (int i = 0; i < kFeedStackSize; ++i) ASSERT_EQ(feedSet(100 + i, 6), 1) << i;
  EXPECT_EQ(feedSet(5000, 7), -1);
  EXPECT_EQ(feedOutput().current, 199) << "a full stack changes nothing";
  // The spindle stack accepts the same number of entries on top of the header's speed.
  for (int i = 0; i < kFeedStackSize; ++i) ASSERT_EQ(spindleSet(100 + i, 1), 1) << i;
  // Empties the tap of the records from the accepted speeds, so the check below sees only what the
  // refused one sends.
  tap.take();
  EXPECT_EQ(spindleSet(5000, 1), -1);
  EXPECT_TRUE(tap.take().empty());
  // Popping the feed stack never reaches the base entry; the spindle stack ends on it.
  for (int i = 0; i < kFeedStackSize; ++i) ASSERT_EQ(feedRestore(), 1);
  EXPECT_EQ(feedRestore(), -1);
  for (int i = 0; i < kFeedStackSize; ++i) ASSERT_EQ(spindleRestore(), 1);
  EXPECT_EQ(spindleRestore(), -1);
  const Lines lines = tap.take();
  ASSERT_GE(lines.size(), 3u);
  // The hundredth restore has to end on the header's speed: the last three records name the alias
  // "S" and 10000, and the restore after it is refused.
  EXPECT_EQ(Lines(lines.end() - 3, lines.end()), (Lines{P("aliasUse", "S"), P("S", "10000"), P("tr", "S")}));
}

// Unlike a feed, a spindle speed is written at once and does not wait for a move. Restoring writes
// the speed below with its own alias, so the steps climb to 7000.5 and come back over 8000 to
// 10000.
TEST_F(NcOut, SpindleSetAndRestore) {
  header();
  run({
      {"set writes the speed with its alias",
       [] { EXPECT_EQ(spindleSet(8000, 1), 1); },
       {P("aliasUse", "finalPathSpindleSpeed"), P("S", "8000"), P("tr", "S")}},
      {"a speed below 1e-5 writes and pushes nothing", [] { EXPECT_EQ(spindleSet(0.000005, 2), 1); }, {}},
      {"an alias outside the table is refused",
       [] {
         // Both calls return -1 and leave the stack alone; otherwise the restores further down
         // would meet a speed of 6000.
         EXPECT_EQ(spindleSet(6000, kSpindleAliasCount), -1);
         EXPECT_EQ(spindleSet(6000, -2), -1);
       },
       {}},
      {"a second speed",
       [] { EXPECT_EQ(spindleSet(7000.5, 3), 1); },
       {P("aliasUse", "fullSectionSpindleSpeed"), P("S", "7000.5"), P("tr", "S")}},
      {"restore writes the speed below",
       [] { EXPECT_EQ(spindleRestore(), 1); },
       {P("aliasUse", "finalPathSpindleSpeed"), P("S", "8000"), P("tr", "S")}},
      {"then the base speed of the header",
       [] { EXPECT_EQ(spindleRestore(), 1); },
       {P("aliasUse", "S"), P("S", "10000"), P("tr", "S")}},
      {"an empty stack", [] { EXPECT_EQ(spindleRestore(), -1); }, {}},
  });
}

TEST_F(NcOut, SpecialFeedSwitches) {
  header();
  // At this angle the move to (1, 0, 0) below is steep enough for the reduced feed, so that step
  // can show the approach feed taking precedence.
  ncOutSetPlungeAngle(30);
  run({
      {"positioning",
       rapid({0, 0, 10}),
       {P("tr", "5X"), "31: 3102 plane z=10", "32: 4002 ncPlane z=10",
        "31: 3109 rapidAxis set=1,1,1 x=0 y=0 z=10 axisSet=1,1,1 i=0 j=0 k=1",
        "32: 4019 ncRapidAxis set=1,1,1 x=0 y=0 z=10 axisSet=1,1,1 i=0 j=0 k=1"}},
      {"without values (as in this cycle) the switches do nothing",
       [] {
         // No special values have been given yet, so switching on and off leaves the feed at 1000
         // and sends no records.
         feedUseApproach(1);
         feedUseRetract(1);
         feedUseInfeed(1);
         feedUseApproach(0);
         EXPECT_EQ(feedOutput().current, 1000);
       },
       {}},
      {"approach on",
       [] {
         // The values are the approach, retract and infeed feeds, in that order. Switching one on
         // writes it at once, without waiting for a feed move: 800/1000 gives FX*0.8.
         feedSetSpecialValues(800, 900, 700);
         feedUseApproach(1);
       },
       {P("aliasUse", "approachFeedrate"), P("tr", "FX*0.8")}},
      {"a steep move keeps the approach feed",
       feed({1, 0, 0}),
       {"31: 3114 feed set=1,0,1 x=1 y=0 z=0", "32: 4007 ncFeed set=1,0,1 x=1 y=0 z=0"}},
      {"off: the base feed is written with the next feed point",
       [] {
         // Switching off sends nothing by itself; the return to FX is written with the feed point
         // that follows.
         feedUseApproach(0);
         feed({11, 0, 0})();
       },
       {P("aliasUse", "FX"), P("tr", "FX"), "31: 3114 feed set=1,0,0 x=11 y=0 z=0",
        "32: 4007 ncFeed set=1,0,0 x=11 y=0 z=0"}},
      {"retract on", [] { feedUseRetract(1); }, {P("aliasUse", "retractFeedrate"), P("tr", "FX*0.9")}},
      {"infeed on", [] { feedUseInfeed(1); }, {P("aliasUse", "infeedFeedrate"), P("tr", "FX*0.7")}},
  });
}

// Goes through one path and its link in order, then through elements that must not be sent twice.
// Whether a link has already been opened is remembered by the output state, so the later link
// steps rely on the earlier ones.
TEST_F(NcOut, ElementBracketsAndLinkMarks) {
  header();
  run({
      {"positioning",
       rapid({0, 0, 50}),
       {P("tr", "5X"), "31: 3102 plane z=50", "32: 4002 ncPlane z=50",
        "31: 3109 rapidAxis set=1,1,1 x=0 y=0 z=50 axisSet=1,1,1 i=0 j=0 k=1",
        "32: 4019 ncRapidAxis set=1,1,1 x=0 y=0 z=50 axisSet=1,1,1 i=0 j=0 k=1"}},
      {"path element begin", [] { ncOutElementBegin(kNcElemPath); }, {elem("begin", "3dPath", "poly")}},
      {"a cut",
       feed({10, 0, 50}),
       {"31: 3114 feed set=1,0,0 x=10 y=0 z=50", "32: 4007 ncFeed set=1,0,0 x=10 y=0 z=50"}},
      {"path element end", [] { ncOutElementEnd(kNcElemPath); }, {elem("end", "3dPath", "poly")}},
      {"the per-path mark", [] { ncOutMark115(); }, {mark(115)}},
      {"the first link opens its element", [] { ncOutElementBegin(kNcElemLink); }, {elem("begin", "link")}},
      {"the pending-link mark sends nothing", [] { ncOutElementBegin(kNcElemLinkPending); }, {}},
      {"the first rapid of the link is held back", rapid({10, 0, 80}), {}},
      {"the mark is cleared", [] { ncOutElementEnd(kNcElemLinkPending); }, {}},
      {"the held point comes out just before the next one",
       rapid({60, 0, 80}),
       {"31: 3107 rapid set=0,0,1 x=10 y=0 z=80", "32: 4016 ncRapid set=0,0,1 x=10 y=0 z=80",
        "31: 3107 rapid set=1,0,0 x=60 y=0 z=80", "32: 4016 ncRapid set=1,0,0 x=60 y=0 z=80"}},
      {"link end", [] { ncOutElementEnd(kNcElemLink); }, {elem("end", "link")}},
      {"a second link has no element records",
       [] {
         // The link element was already written once in this output, so a further begin and end
         // leave no records.
         ncOutElementBegin(kNcElemLink);
         ncOutElementEnd(kNcElemLink);
       },
       {}},
      {"the clearance element opens once and closes once",
       [] {
         // The state is a flag and not a depth: two begins give one begin record, and the first
         // end closes it. The second end finds nothing open. Afterwards the element can be opened
         // again, unlike the link element.
         ncOutElementBegin(kNcElemClearance);
         ncOutElementBegin(kNcElemClearance);
         ncOutElementEnd(kNcElemClearance);
         ncOutElementEnd(kNcElemClearance);
         ncOutElementBegin(kNcElemClearance);
         ncOutElementEnd(kNcElemClearance);
       },
       {elem("begin", "clearance"), elem("end", "clearance"), elem("begin", "clearance"), elem("end", "clearance")}},
      {"unknown kinds send nothing",
       [] {
         // The values 2 and 0 stand for no known element, and the calls return without sending a
         // record.
         ncOutElementBegin(2);
         ncOutElementEnd(0);
       },
       {}},
      {"the infeed marks of the triangle-model output",
       [] {
         ncOutMark113();
         ncOutMark114();
       },
       {mark(113), mark(114)}},
      {"every mark with its sub-code",
       [] {
         // The functions have the same signature, so they can stand in one list of function
         // pointers; each must send the code that its own name carries.
         for (auto m : {ncOutMark101, ncOutMark102, ncOutMark103, ncOutMark104, ncOutMark111, ncOutMark112,
                        ncOutMark113, ncOutMark114, ncOutMark115, ncOutMark121})
           m();
       },
       {mark(101), mark(102), mark(103), mark(104), mark(111), mark(112), mark(113), mark(114), mark(115), mark(121)}},
      {"no context: no elements and no marks",
       [this] {
         // With no context there is nowhere to send records, so these calls must have no visible
         // effect. The context is attached again at the end, so a step added after this one would
         // reach the tap.
         ncOutSetContext(nullptr);
         ncOutElementBegin(kNcElemPath);
         ncOutElementBegin(kNcElemClearance);
         ncOutMark115();
         ncOutSetContext(&tap.context);
       },
       {}},
  });
}

TEST_F(NcOut, EndOfOutput) {
  struct Case {
    // The script builds the output state and its records are thrown away; the expected lines are
    // those that ncOutFinish itself adds.
    const char* what;
    const char* jobId;
    std::function<void()> script;
    Lines expected;  // the records of ncOutFinish
  };
  const auto cut = [] {
    rapid({0, 0, 50})();
    feed({10, 0, 50})();
  };
  // These are the records for a link point that is still held at the end. The element begin sent
  // during the script has already been dropped, so the begin and end here are written by the
  // finish, around the held rapid.
  const Lines heldLink = {elem("begin", "link"),
                          "31: 3107 rapid set=0,0,1 x=10 y=0 z=80",
                          "32: 4016 ncRapid set=0,0,1 x=10 y=0 z=80",
                          elem("end", "link"),
                          "12: 5004 outputEnd",
                          P("tr", "5X0")};
  // The "5X0" record appears only where points were output, and the job element only for a job id
  // that reads as a positive number. For "12" the element end carries number 12 and kind 1; "0"
  // and "job" give none.
  const Case cases[] = {
      {"nothing output", nullptr, [] {}, {"12: 5004 outputEnd"}},
      {"five-axis points", nullptr, cut, {"12: 5004 outputEnd", P("tr", "5X0")}},
      {"with a job id", "12", cut, {elem("end", "", "", "", 12, 1), "12: 5004 outputEnd", P("tr", "5X0")}},
      {"a job id that is not a positive number", "0", cut, {"12: 5004 outputEnd", P("tr", "5X0")}},
      {"a job id that is no number", "job", cut, {"12: 5004 outputEnd", P("tr", "5X0")}},
      {"a held link point, written as a three-axis rapid in link brackets", nullptr,
       [cut] {
         cut();
         ncOutElementBegin(kNcElemLink);
         ncOutElementBegin(kNcElemLinkPending);
         rapid({10, 0, 80})();
         ncOutElementEnd(kNcElemLinkPending);
         ncOutElementEnd(kNcElemLink);
       },
       heldLink},
      {"a held link point while the pending mark is still set", nullptr,
       [cut] {
         cut();
         ncOutElementBegin(kNcElemLink);
         ncOutElementBegin(kNcElemLinkPending);
         rapid({10, 0, 80})();
         // The pending mark is left set on purpose, so the finish must write the held point in
         // this state too.
         ncOutElementEnd(kNcElemLink);
       },
       heldLink},
  };
  for (const Case& c : cases) {
    runResetAll();
    startOutput();
    // The id is stored as a parameter of the context, where the finish finds it. Cases without an
    // id leave the parameter list empty.
    if (c.jobId) tap.context.parameters = kvSet(tap.context.parameters, "ppJobID", c.jobId, kTagCall);
    header();
    c.script();
    tap.take();
    EXPECT_EQ(ncOutFinish(), 0);
    EXPECT_EQ(tap.take(), c.expected) << c.what;
    kvFree(tap.context.parameters);
    // Clearing the pointer keeps the context from using the freed list and removes the job id, so
    // the second finish can be expected to write just the end record. The held point and the
    // five-axis state were used up by the first one.
    tap.context.parameters = nullptr;
    EXPECT_EQ(ncOutFinish(), 0);
    EXPECT_EQ(tap.take(), Lines{"12: 5004 outputEnd"}) << c.what << ": a second finish";
  }
  // Without a context the finish still reports success but sends nothing, not even the end record.
  ncOutSetContext(nullptr);
  EXPECT_EQ(ncOutFinish(), 0);
  EXPECT_TRUE(tap.take().empty());
}

TEST_F(NcOut, EveryOutputStartsAlike) {
  // One complete output in a closure, so the same calls can be repeated from different starting
  // states. It covers a plunge, a cut, a mark and a held link point, so state left over in one of
  // these would change the lines. The header's own records are dropped inside.
  const auto script = [this] {
    header();
    axis({0, 0, 1})();
    rapid({0, 0, 50})();
    feed({0, 0, 10})();
    feed({30, 0, 10})();
    ncOutMark115();
    ncOutElementBegin(kNcElemLink);
    ncOutElementBegin(kNcElemLinkPending);
    rapid({30, 0, 60})();
    ncOutElementEnd(kNcElemLinkPending);
    ncOutElementEnd(kNcElemLink);
    ncOutFinish();
    return tap.take();
  };
  const Lines first = script();
  // Without this check, comparing two empty outputs would pass as well.
  ASSERT_FALSE(first.empty());

  // A later output in the same process, after an unfinished one that left a
  // link point held, the move counter steady and the feed on plunge.
  startOutput();
  header();
  rapid({5, 5, 5})();
  feed({5, 5, 1})();
  ncOutElementBegin(kNcElemLinkPending);
  rapid({5, 5, 70})();
  // Confirms that the unfinished output really leaves a point held; otherwise the comparison that
  // follows would prove nothing about clearing it.
  ASSERT_EQ(ncOutState().pendingHeld, 1);
  tap.take();
  // Repeats what the driver does at the start of an output, without the wider run reset, which
  // must be enough to discard the held point and the old feed.
  startOutput();
  EXPECT_EQ(script(), first) << "after ncOutReset alone";

  runResetAll();
  startOutput();
  EXPECT_EQ(script(), first) << "after the run reset";
}

TEST_F(NcOut, PolylineAndMarkerInTheNcFrame) {
  // The tool frame sits at the origin and the NC frame at x = 100 with the same directions. A
  // point at x = 1 therefore has x = 1 - 100 = -99 in the NC frame, while y and z stay the same.
  frameSetTool({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  frameSetNc({100, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  // Comes after both frames are set, and the test stops here if the frames cannot be prepared,
  // since the coordinates below depend on them.
  ASSERT_EQ(frameInit(), 1);
  const Vec3 points[] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
  // Neither zero points nor a null array may leave a begin record without its end: these two calls
  // send nothing.
  ncOutPolyline(points, 0, "none", "", "");
  ncOutPolyline(nullptr, 3, "none", "", "");
  ncOutPolyline(points, 3, "pl", "c", "0.5");
  ncOutMarkPoint({1, 2, 3});
  EXPECT_EQ(tap.take(),
            (Lines{"41: 3001 polylineBegin name=\"pl\" text=\"cmnt[c] u[0.5]\"", "41: 3103 firstPoint x=-99 y=2 z=3",
                   "41: 3113 nextPoint x=-96 y=5 z=6", "41: 3113 nextPoint x=-93 y=8 z=9", "41: 3002 polylineEnd",
                   "42: 7001 marker x=-99 y=2 z=3"}));
}

// Lets many threads write polylines and markers at the same time, then checks that the records of
// one polyline still stand together. The order of the polylines among themselves is free.
TEST_F(NcOut, PolylinesFromParallelLoopsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  constexpr int kPoints = 6;
#pragma omp parallel for num_threads(kThreads) schedule(dynamic, 1)
  for (int i = 0; i < kLines; ++i) {
    Vec3 points[kPoints];
    // The loop number goes into x and the point number into y, so a point that ended up in a
    // foreign polyline, or at the wrong place in its own, can be recognised.
    for (int k = 0; k < kPoints; ++k) points[k] = {double(i), double(k), 0};
    ncOutPolyline(points, kPoints, ("p" + std::to_string(i)).c_str(), "", "");
    ncOutMarkPoint({double(i), 0, 0});
  }
  Lines polylines;
  int markers = 0;
  for (const std::string& l : tap.take()) {
    // Markers use channel 42 and may fall between the records of a polyline; they are only
    // counted. The records on channel 41 keep their order in the separate list.
    if (l.rfind("41: ", 0) == 0) polylines.push_back(l);
    if (l.rfind("42: ", 0) == 0) ++markers;
  }
  EXPECT_EQ(markers, kLines);
  // A polyline gives one begin record, six points and one end record, 8 lines, so 200 of them make
  // 1600. The loop below relies on this length for its steps.
  ASSERT_EQ(polylines.size(), size_t(kLines * (kPoints + 2)));
  // Marks the numbers already met, so a polyline that arrives twice is noticed even though the
  // total would still fit.
  std::vector<bool> seen(kLines, false);
  for (size_t at = 0; at < polylines.size(); at += kPoints + 2) {
    const std::string& begin = polylines[at];
    const size_t name = begin.find("name=\"p");
    ASSERT_NE(name, std::string::npos) << begin;
    // The offset 7 skips the characters of name="p, and stoi stops at the closing quote, so "p12"
    // yields 12.
    const int i = std::stoi(begin.substr(name + 7));
    ASSERT_TRUE(i >= 0 && i < kLines && !seen[i]) << begin;
    seen[i] = true;
    for (int k = 0; k < kPoints; ++k) {
      const std::string type = k == 0 ? "3103 firstPoint" : "3113 nextPoint";
      EXPECT_EQ(polylines[at + 1 + k], "41: " + type + " x=" + std::to_string(i) + " y=" + std::to_string(k) + " z=0");
    }
    EXPECT_EQ(polylines[at + kPoints + 1], "41: 3002 polylineEnd");
  }
}

TEST_F(NcOut, OtherWriters) {
  ToolPath* path = pathCreate(2, 1);
  ASSERT_NE(path, nullptr);
  path->count = 2;
  path->points[0] = path->points[1] = {0, 0, 0};
  // For feedOutFactor the x component of the axis serves as the feed factor of the point, so 0.75
  // is expected as FX*0.750000, with six fixed decimals.
  path->axes[0] = {0.75, 0, 0};
  path->axes[1] = {1.25, 0, 0};
  // The second argument, 51, makes the output name the alias highFeedrate before the factor; the 0
  // of the next point gives the factor alone.
  path->flags[0] = pathMakeFlag(0, 51);
  path->flags[1] = pathMakeFlag(0, 0);
  run({
      {"compensation left", [] { ncOutCompOn(1); }, {P("CCX", "leftOfContour"), P("tr", "CCX")}},
      {"compensation right", [] { ncOutCompOn(0); }, {P("CCX", "rightOfContour"), P("tr", "CCX")}},
      {"compensation off", [] { ncOutCompOff(); }, {P("tr", "CC0X")}},
      {"compensation direction",
       [] {
         // The direction is taken in the plane and scaled to length 1: from (1, 1) to (4, 5) is
         // (3, 4), with length 5, so 0.6 and 0.8. The z values have no influence.
         ncOutCompDirection({1, 1, 0}, {4, 5, 9}, 1);
       },
       {P("CCdirX", "+1;0.6;0.8")}},
      {"compensation direction, negative side",
       [] {
         // The side goes out as the leading "-1" and does not turn the direction: (0, -2) becomes
         // 0 and -1.
         ncOutCompDirection({0, 0, 0}, {0, -2, 0}, -1);
       },
       {P("CCdirX", "-1;0;-1")}},
      {"no direction for points 1e-6 apart in the plane",
       [] {
         // The points are 5 apart in z but only 1e-6 in the plane, too little for a direction, so
         // no parameter is written.
         ncOutCompDirection({0, 0, 0}, {1e-6, 0, 5}, 1);
       },
       {}},
      {"tool change", [] { ncOutToolChange(12); }, {P("T", "12"), P("tr", "TC")}},
      {"arc, direction word 0",
       [] {
         // The direction word is turned round in the record: word 0 is sent as dir=1 and word 1 as
         // dir=0, each with its own record type on the NC channel.
         ncOutArc({{10, 20}, {30, 40}, 0});
       },
       {"31: 3121 arc dir=1 x1=10 y1=20 x2=30 y2=40", "32: 4008 ncArcDir1 x1=10 y1=20 x2=30 y2=40"}},
      {"arc, direction word 1",
       [] {
         ncOutArc({{1, 2}, {3, 4}, 1});
       },
       {"31: 3121 arc dir=0 x1=1 y1=2 x2=3 y2=4", "32: 4009 ncArc x1=1 y1=2 x2=3 y2=4"}},
      {"auxiliary points",
       [] {
         // The second argument tells a starting point (0) from a following one (1) and selects the
         // record type.
         ncOutAuxPoint({1, 2, 3}, 0);
         ncOutAuxPoint({4, 5, 6}, 1);
       },
       {"36: 3103 firstPoint x=1 y=2 z=3", "36: 3113 nextPoint x=4 y=5 z=6"}},
      {"literal text",
       [] {
         ncOutLiteral("G1 X0");
         // An empty text gives no record, so the step expects a single line for two calls.
         ncOutLiteral("");
       },
       {"32: 4101 literal text=\"G1 X0\""}},
      {"rest machining element", [] { ncOutRmatBegin("rest"); }, {elem("begin", "rmat", "rest", "path")}},
      {"feed of a path point with a feed alias",
       [path] { feedOutFactor(path, 0); },
       {P("aliasUse", "highFeedrate"), P("tr", "FX*0.750000")}},
      {"feed of a path point without one", [path] { feedOutFactor(path, 1); }, {P("tr", "FX*1.250000")}},
      {"the link axis is only kept",
       [] {
         // Before it is set, the link axis points down z. Setting it changes the state and sends
         // no record.
         EXPECT_EQ(ncOutState().linkAxis.z, -1.0);
         EXPECT_EQ(ncOutSetLinkAxis({0, 1, 0}), 0);
         EXPECT_EQ(ncOutState().linkAxis.y, 1.0);
       },
       {}},
  });
  // Freed after the run, because two of the steps above hold this pointer.
  pathFree(path);
}

// A spline writer that keeps the points and writes one literal line per flush.
struct FakeSpline {
  // Makes append fail on demand. It is shared by all buffers, so a test that sets it has to clear
  // it again before further points are buffered.
  static bool failAppend;
  static NcSplineBuffer* create(int capacity) {
    // The buffer and its point array are allocated separately, with a count of 0; release frees
    // both.
    auto* b = new NcSplineBuffer{capacity, 0, new Vec3[capacity]};
    return b;
  }
  static int append(NcSplineBuffer* b, const Vec3& p) {
    // A full buffer fails in the same way as a forced failure, so no point is written past the
    // capacity.
    if (failAppend || b->count == b->capacity) return -1;
    b->points[b->count++] = p;
    return 1;
  }
  static void release(NcSplineBuffer* b) {
    delete[] b->points;
    delete b;
  }
  // Writes the number of points and the feed as literal text, which lets the test see how much had
  // been buffered when the path ended. It does not free the buffer.
  static int flush(const char* kind, NcSplineBuffer* b, double feed) {
    ncOutLiteral(textFormatString("%s %d points F%g", kind, b->count, feed).c_str());
    return 1;
  }
  static int dspline(NcSplineBuffer* b, double feed) { return flush("dspline", b, feed); }
  static int poly(NcSplineBuffer* b, double feed) { return flush("poly", b, feed); }
};
bool FakeSpline::failAppend = false;
const NcSplineWriter kFakeSpline = {FakeSpline::create, FakeSpline::append, FakeSpline::release, FakeSpline::dspline,
                                    FakeSpline::poly};

TEST_F(NcOut, SplineModeHooks) {
  header();
  run({
      {"no spline mode: the hooks do nothing",
       [] {
         EXPECT_EQ(ncOutPathBegin(), 0);
         EXPECT_EQ(ncOutPathEnd(), 0);
       },
       {}},
      {"a spline mode without a spline writer cannot create its buffer",
       [] {
         // With a mode set but no writer, message 6000 reports that there is no buffer. The two
         // mode records still appear, with nothing between them.
         ncOutSetSplineWriter(nullptr);
         ncOutSetSplineMode(kNcSplineDSpline);
         ncOutPathBegin();
         ncOutPathEnd();
       },
       {"0: 101 message name=\"error\" text=\"6000\"", "0: 111 ncMode name=\"NCmode\" text=\"literal\"",
        "0: 111 ncMode name=\"NCmode\" text=\"standard\""}},
  });

  struct Case {
    int mode;
    const char* flush;
  };
  for (const Case c : {Case{kNcSplineDSpline, "dspline"}, Case{kNcSplinePoly, "poly"}}) {
    // Writer and mode are set before ncOutReset and are still in force after it, as the buffered
    // moves below show.
    ncOutSetSplineWriter(&kFakeSpline);
    ncOutSetSplineMode(c.mode);
    ncOutReset();
    header();
    // Declared outside the steps because they take it by reference and it has to live until run
    // returns.
    Vec3 p;
    run({
        {"path begin creates the buffer", [] { ncOutPathBegin(); }, {}},
        {"positioning sets z only and starts the buffer",
         [&p] {
           // This first rapid flags z alone, although it is the first position. The x and y flags
           // follow with the second move, even for y, which has not changed.
           p = {0, 0, 10};
           ncOutMove3(&p, 0);
         },
         {"31: 3107 rapid set=0,0,1 x=0 y=0 z=10", "32: 4016 ncRapid set=0,0,1 x=0 y=0 z=10"}},
        {"the second move sets x and y; the buffered point goes out as a plain feed",
         [&p] {
           // The NC channel gets two records: the point held in the buffer, (0, 0, 10), as a feed
           // with all coordinates set, and then the move to (10, 0, 10) itself.
           p = {10, 0, 10};
           ncOutMove3(&p, 1);
         },
         {"31: 3114 feed set=1,1,0 x=10 y=0 z=10", "32: 3114 feed set=1,1,1 x=0 y=0 z=10",
          "32: 4007 ncFeed set=1,1,0 x=10 y=0 z=10"}},
        {"steady feed moves are buffered, not sent on the NC channel",
         [&p] {
           // From the third move on, the points go into the buffer. Channel 31 still shows each
           // move, while channel 32 stays silent until the path ends, when the flush reports these
           // 3 points with the base feed of 1000.
           for (Vec3 q : {Vec3{20, 0, 10}, Vec3{30, 0, 5}, Vec3{40, 0, 5}}) {
             p = q;
             ncOutMove3(&p, 1);
           }
         },
         {"31: 3114 feed set=1,0,0 x=20 y=0 z=10", "31: 3114 feed set=1,0,1 x=30 y=0 z=5",
          "31: 3114 feed set=1,0,0 x=40 y=0 z=5"}},
        {"path end flushes them as spline text between the mode records",
         [] { ncOutPathEnd(); },
         {"0: 111 ncMode name=\"NCmode\" text=\"literal\"",
          "32: 4101 literal text=\"" + std::string(c.flush) + " 3 points F1000\"",
          "0: 111 ncMode name=\"NCmode\" text=\"standard\""}},
        {"without a buffer feed moves go out as plain moves",
         [&p] {
           // The flush at the path end also gave up the buffer, so this move appears on both
           // channels again.
           p = {50, 0, 5};
           ncOutMove3(&p, 1);
         },
         {"31: 3114 feed set=1,0,0 x=50 y=0 z=5", "32: 4007 ncFeed set=1,0,0 x=50 y=0 z=5"}},
        {"a failed append drops the buffer with message 6001",
         [&p] {
           // A new buffer is created and positioned by a rapid before the failure is switched on,
           // so it is the feed move that meets the failing append. The move is not lost: after
           // message 6001 it goes out as a plain feed on the NC channel.
           ncOutPathBegin();
           p = {50, 0, 20};
           ncOutMove3(&p, 0);
           FakeSpline::failAppend = true;
           p = {60, 0, 20};
           ncOutMove3(&p, 1);
           FakeSpline::failAppend = false;
           // The buffer must be gone after the failure, so later moves do not try to append to it.
           EXPECT_EQ(ncOutState().splineBuffer, nullptr);
         },
         {"31: 3107 rapid set=0,0,1 x=50 y=0 z=20", "32: 4016 ncRapid set=0,0,1 x=50 y=0 z=20",
          "31: 3114 feed set=1,0,0 x=60 y=0 z=20", "0: 101 message name=\"error\" text=\"6001\"",
          "32: 4007 ncFeed set=1,0,0 x=60 y=0 z=20"}},
    });
    // Closes the path that the failure step began and drops whatever that sends, so the next mode
    // starts with an empty tap.
    ncOutPathEnd();
    tap.take();
  }
  // Takes the fake writer out again, so later tests do not write through it.
  ncOutSetSplineWriter(nullptr);
}

}  // namespace
