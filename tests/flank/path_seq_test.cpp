// Path sequencing: small hand-made paths through the sequencing and the
// element generator. With macro radii 0 and safety distance 0 every run is
// entered from the clearance plane (100) and left back up to it, so the runs
// show in the output as the stretches of points below the plane, in the order
// and direction the sequencing chose; every expected run is worked by hand.
#include "flank/path_seq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "flank/path_list.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "flank/tilt_driver.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "macros/link5x_search.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_tri.h"
#include "macros/link_output.h"
#include "surface/surf_model.h"

namespace {

using Lines = std::vector<std::string>;

struct Out {
  char kind;
  Vec3 p;
  Vec3 axis;
};
std::vector<Out> out;
int failFrom = -1;  // the point writer fails from this point on

int pointWriter(const Vec3& p, int kind) {
  out.push_back({kind == 1 ? 'F' : 'R', p, linkLastOutput().currentAxis});
  return failFrom >= 0 && static_cast<int>(out.size()) > failFrom ? -1 : 0;
}
int blockWriter() { return 0; }
int axisWriter(const Vec3&, int) { return 0; }

std::string text(const Vec3& p) {
  char buf[96];
  snprintf(buf, sizeof buf, "(%.6g %.6g %.6g)", p.x + 0.0, p.y + 0.0, p.z + 0.0);
  return buf;
}

// The stretches of output points below the clearance plane.
std::vector<Lines> runsOf(const std::vector<Out>& points) {
  std::vector<Lines> runs;
  bool open = false;
  for (const Out& o : points) {
    if (o.p.z >= 99.0) {
      open = false;
      continue;
    }
    if (!open) runs.emplace_back();
    open = true;
    runs.back().push_back(text(o.p));
  }
  return runs;
}

struct Pt {
  int kind;
  Vec3 p;
  Vec3 axis = {0, 0, 1};
};
using Pts = std::vector<Pt>;

ToolPath* makePath(const Pts& pts) {
  ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 4, 1);
  double s = 0.0;
  for (size_t k = 0; k < pts.size(); ++k) {
    if (k > 0) s += vec3Distance(pts[k].p, pts[k - 1].p);
    pathAppend(path, s, pts[k].p, pathMakeFlag(pts[k].kind, 0), pts[k].axis, 1);
  }
  return path;
}

// A list visited in the order given (the sequencing reverses it first).
PathList* makeList(const std::vector<Pts>& paths) {
  PathList* list = pathListCreate();
  for (const Pts& pts : paths) {
    ToolPath* path = makePath(pts);
    pathListPrependCopy(list, path);
    pathFree(path);
  }
  return list;
}

// A straight cutting run along x at height y, from x0 to x1 in unit steps.
Pts line(double y, double x0, double x1) {
  Pts pts;
  const double step = x1 > x0 ? 1.0 : -1.0;
  for (double x = x0; step * (x1 - x) >= -1e-9; x += step) pts.push_back({0, {x, y, 0}});
  return pts;
}
Lines run(double y, double x0, double x1) {
  Lines l;
  for (const Pt& p : line(y, x0, x1)) l.push_back(text(p.p));
  return l;
}
Pts join(std::initializer_list<Pts> parts) {
  Pts all;
  for (const Pts& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Pt link(double x, double y) { return {2, {x, y, 50}}; }

class PathSeq : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    out.clear();
    failFrom = -1;
    linkSetOutputHooks(pointWriter, blockWriter, blockWriter);
    linkSetAxisHook(axisWriter);
    settings = pathSettingsInitial();
    settings.macroDef.approachRadius = 0;
    settings.macroDef.retractRadius = 0;
    settings.safetyDistance = 0;
    // Every run is entered over the clearance plane, so the output shows the
    // runs as stretches between rises (near runs would be entered by infeeds).
    settings.safetyDistanceLimit = 0;
    tool.type = 1;
    tool.radius = 5;
    tool.cornerRadius = 5;
    model.kind = 0;
    model.tolerance = 0.01;
    model.tool = &tool;
    // The links test the tool against the part (here without facets: every
    // position is free).
    ASSERT_EQ(toolAsmSetupPartOnly(&model, &settings), 1);
    linkMacroElemReset();
  }
  void TearDown() override { runResetAll(); }

  int sequence(const std::vector<Pts>& paths, int a, int b, int c) {
    PathList* list = makeList(paths);
    const int r = pathSeqOutput(list, &settings, &model, a, b, c, 1.0);
    if (r > 0) {
      EXPECT_EQ(linkMacroElemFinish(&settings, &model), 0);
    }
    // Every path that had runs was used up and freed.
    for (const PathListNode* n = list->head; r > 0 && n; n = n->next) {
      EXPECT_EQ(n->path, nullptr);
    }
    pathListFree(list);
    return r;
  }

  PathSettings settings;
  SurfaceModel model{};
  ToolShape tool{};
};

TEST_F(PathSeq, RunsInTheirOrderAndDirection) {
  // Two runs of path A at y = 0 and y = 20, path B between them at y = 10.
  const Pts a = join({line(0, 0, 10), {link(10, 10)}, line(20, 0, 10)});
  const Pts b = line(10, 0, 10);
  // A run that climbs 6 before it descends.
  const Pts climbing = {{0, {0, 0, 0}}, {0, {5, 0, 6}}, {0, {10, 0, 0}}};
  const Lines climbed = {text({0, 0, 0}), text({5, 0, 6}), text({10, 0, 0})};
  const Lines climbedBack = {text({10, 0, 0}), text({5, 0, 6}), text({0, 0, 0})};
  // Cutting points 0-3 and 7-8 around collision points 4-6.
  Pts colliding = line(0, 0, 8);
  for (int i = 4; i <= 6; ++i) colliding[i].kind = PATH_KIND_COLLISION;
  struct Case {
    const char* what;
    std::vector<Pts> paths;
    int b, c;
    std::vector<Lines> runs;
  } cases[] = {
      {"a run under 5 x tolerance is dropped, one just over is output",
       {{{0, {0, 0, 0}}, {0, {0.02, 0, 0}}, {0, {0.049, 0, 0}}}, {{0, {0, 5, 0}}, {0, {0.051, 5, 0}}}},
       1, 2, {{text({0, 5, 0}), text({0.051, 5, 0})}}},
      {"single points between links, an empty path and only links output nothing",
       {{link(0, 0), {0, {1, 0, 0}}, link(2, 0), {0, {3, 0, 0}}}, {}, {link(0, 0), link(1, 0)}},
       1, 2, {}},
      {"previous-path comparison: A's second run lies as near to the run just output as B's, so A first",
       {a, b}, 1, 2, {run(0, 0, 10), run(20, 0, 10), run(10, 0, 10)}},
      {"without the comparison every pass takes one run of each path", {a, b}, 1, 1,
       {run(0, 0, 10), run(10, 0, 10), run(20, 0, 10)}},
      {"zig-zag: the climbing first run reversed, then alternating",
       {climbing, line(10, 0, 10), line(20, 0, 10)}, 2, 2, {climbedBack, run(10, 0, 10), run(20, 10, 0)}},
      {"no zig-zag: every run as it lies", {climbing, line(10, 0, 10), line(20, 0, 10)}, 1, 2,
       {climbed, run(10, 0, 10), run(20, 0, 10)}},
      {"collision points: the cutting runs first, then the collision run widened by one point each side",
       {colliding}, 1, 2, {run(0, 0, 3), run(0, 7, 8), run(0, 3, 7)}},
      {"a path of collision points only, between two cutting paths",
       {line(0, 0, 2), join({{link(0, 5)}, {{10, {0, 5, 0}}, {10, {1, 5, 0}}}}), line(10, 0, 2)}, 1, 1,
       {run(0, 0, 2), run(10, 0, 2), {text({0, 5, 0}), text({1, 5, 0})}}},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(sequence(c.paths, 1, c.b, c.c), 1) << c.what;
    EXPECT_EQ(runsOf(out), c.runs) << c.what;
  }
}

// The tool radius is lowered by 0.002 for the first stage with a = 4 only and
// always restored; the gap is at least 0.2 x the radius.
TEST_F(PathSeq, RadiusModeRestoresTheRadius) {
  for (int a : {1, 4}) {
    SetUp();
    EXPECT_EQ(sequence({line(0, 0, 3)}, a, 1, 2), 1);
    EXPECT_EQ(tool.radius, 5.0) << a;
    EXPECT_EQ(runsOf(out), (std::vector<Lines>{run(0, 0, 3)})) << a;
  }
}

// A failing point writer ends the sequencing with -3 at once; the remaining
// paths are not output and stay with the caller, who frees them.
TEST_F(PathSeq, FailingHandOverEndsTheSequencing) {
  for (int fail : {0, 2, 5}) {
    SetUp();
    failFrom = fail;
    PathList* list = makeList({line(0, 0, 3), line(10, 0, 3)});
    EXPECT_EQ(pathSeqOutput(list, &settings, &model, 1, 1, 2, 1.0), -3) << fail;
    EXPECT_EQ(static_cast<int>(out.size()), fail + 1) << fail;
    pathListFree(list);
  }
  SetUp();
  EXPECT_EQ(pathSeqOutput(nullptr, &settings, &model, 1, 1, 2, 1.0), -1);
  model.tool = nullptr;
  PathList* list = makeList({line(0, 0, 3)});
  EXPECT_EQ(pathSeqOutput(list, &settings, &model, 1, 1, 2, 1.0), -1);
  pathListFree(list);
}

int stopSet() { return 1; }
int32_t nothingFree(const Vec3&, const Vec3&, Vec3*) { return -1; }

// A link that cannot be routed fails the sequencing; a stop polled while a run
// is linked is passed on as a stop (-2), not turned into a failure.
TEST_F(PathSeq, StopDuringALinkIsPassedOn) {
  struct Case {
    const char* what;
    bool stop, blocked;
    int result;
  };
  const Case cases[] = {{"free", false, false, 1}, {"every position blocked", false, true, -4},
                        {"a stop", true, false, -2}, {"a stop, blocked as well", true, true, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    if (c.blocked) link5xSetPositionTest(nothingFree);
    if (c.stop) signalSetPoll(stopSet);
    PathList* list = makeList({line(0, 0, 3), line(10, 0, 3)});
    EXPECT_EQ(pathSeqOutput(list, &settings, &model, 1, 1, 2, 1.0), c.result);
    signalSetPoll(nullptr);
    link5xSetPositionTest(nullptr);
    pathListFree(list);
  }
}

// The tilt stage (switched on only here) fails without a tilt context: message
// 6012 and -1, nothing output. A triangle model's generator refuses its runs.
TEST_F(PathSeq, TiltFailureAndTriangleModels) {
  fwtest::RecordTap tap({0});
  msgSetOutputContext(&tap.context);
  pathSeqState()->tilt = 1;
  EXPECT_EQ(sequence({line(0, 0, 3)}, 1, 1, 2), -1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(tap.take(), (Lines{"0: 101 message name=\"error\" text=\"6012,0\""}));
  pathSeqState()->tilt = 0;
  // A triangle model's paths go to the triangle generator.
  model.kind = kSurfKindTriangles;
  EXPECT_EQ(sequence({line(0, 0, 3)}, 1, 1, 2), 1);
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(linkMacroTriLastEnd(nullptr, nullptr), 1);
  msgSetOutputContext(nullptr);
}

// The tilt stage with a context: strategy 7 keeps the axes, so the output is
// the one without the stage; strategy 6 gives every cutting point of the run
// its fixed axis (20 degrees toward +y), and the driver ran once per run.
TEST_F(PathSeq, TiltStageWithAContext) {
  const std::vector<Pts> paths = {line(0, 0, 3), line(10, 0, 4)};
  ASSERT_EQ(sequence(paths, 1, 1, 2), 1);
  const std::vector<Out> plain = out;
  TiltContext context = tiltContextInitial();
  context.fixedAzimuthDeg = 90;
  context.fixedTiltDeg = 20;
  for (int strategy : {7, 6}) {
    SCOPED_TRACE(strategy);
    SetUp();
    tiltSetContext(&context);
    pathSeqState()->tilt = 1;
    settings.tiltStrategy = int16_t(strategy);
    ASSERT_EQ(sequence(paths, 1, 1, 2), 1);
    EXPECT_EQ(tiltCallCount(), 2);
    ASSERT_EQ(out.size(), plain.size());
    const double t = 20 * 3.141592653589793 / 180;
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(text(out[i].p), text(plain[i].p)) << i;
      if (strategy == 7) {
        EXPECT_EQ(text(out[i].axis), text(plain[i].axis)) << i;
      } else if (out[i].p.z < 1e-9) {
        EXPECT_NEAR(out[i].axis.x, 0, 1e-12) << i;
        EXPECT_NEAR(out[i].axis.y, std::sin(t), 1e-12) << i;
        EXPECT_NEAR(out[i].axis.z, std::cos(t), 1e-12) << i;
      }
    }
    pathSeqState()->tilt = 0;
    tiltSetContext(nullptr);
  }
}

// The surface link along a guide on the x axis: ends located straight above
// it, inner guide points raised by the offsets blended from 1 (start) to 3
// (last end) by length; the ends on one parameter give the straight pair.
TEST_F(PathSeq, SurfaceLinkAlongAGuide) {
  PathList* guides = pathListCreate();
  ToolPath* g = makePath(line(0, 0, 10));
  pathListAppendCopy(guides, g);
  pathFree(g);
  pathSeqState()->surfaceGuides = guides;
  const Vec3 z{0, 0, 1};
  ToolPath* link = pathSeqSurfaceLink({8, 0, 3}, z, {2.5, 0, 1}, z);
  ASSERT_NE(link, nullptr);
  Lines got;
  for (int i = 0; i < link->count; ++i) got.push_back(text(link->points[i]));
  // Lengths 0.5, 1.5, ... 5.5 of 5.5 along the piece from 2.5 to 8.
  Lines expected = {text({2.5, 0, 1})};
  for (int x = 3; x <= 7; ++x) expected.push_back(text({double(x), 0, 1 + 2 * (x - 2.5) / 5.5}));
  expected.push_back(text({8, 0, 3}));
  EXPECT_EQ(got, expected);
  pathFree(link);

  link = pathSeqSurfaceLink({4, 0, 3}, z, {4, 0, 1}, z);
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->count, 2);
  EXPECT_EQ(text(link->points[0]), text({4, 0, 1}));
  EXPECT_EQ(text(link->points[1]), text({4, 0, 3}));
  pathFree(link);
  EXPECT_EQ(pathSeqSurfaceLink({4, 0, 1}, z, {4, 0, 1}, z), nullptr);       // coincide
  EXPECT_EQ(pathSeqSurfaceLink({4, 0.11, 3}, z, {2, 0, 1}, z), nullptr);    // 0.11 off the guide
  EXPECT_NE((link = pathSeqSurfaceLink({4, 0.09, 3}, z, {2, 0, 1}, z)), nullptr);
  pathFree(link);
  // An end on another guide.
  g = makePath(line(50, 0, 10));
  pathListAppendCopy(guides, g);
  pathFree(g);
  EXPECT_EQ(pathSeqSurfaceLink({4, 50, 3}, z, {2, 0, 1}, z), nullptr);
  pathSeqState()->surfaceGuides = nullptr;
  EXPECT_EQ(pathSeqSurfaceLink({4, 0, 3}, z, {2, 0, 1}, z), nullptr);
  pathListFree(guides);
}

// The ramp down from the generator's last end P = (0, 0, h) to a path along x
// of length 20 at 45 degrees: length d = h / 2; when d exceeds the path, a
// pass back is added (d = 25 - 20 / 2 = 15 for h = 50) and the ramp descends
// linearly over its whole length.
TEST_F(PathSeq, RampInFromTheLastEnd) {
  const double angle = 3.141592653589793 / 4;
  struct Case {
    const char* what;
    double h;
    Vec3 along;
    Lines ramp;
    int result;
  } cases[] = {
      {"one piece", 10, {0, 0, 1}, {text({5, 0, 0})}, 1},
      {"a pass back", 50, {0, 0, 1}, {text({15, 0, 25}), text({0, 0, 0})}, 1},
      {"axes that differ give no ramp", 10, {0, 0.1, 0.995}, {}, 0},
      {"more than 1000 passes give no ramp", 1e9, {0, 0, 1}, {}, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(linkMacroElemOutputPoint({0, 0, c.h}, 0), 0);
    out.clear();
    Pts pts = {{0, {0, 0, 0}}, {0, {20, 0, 0}, c.along}};
    ToolPath* path = makePath(pts);
    EXPECT_EQ(pathSeqRampIn(path, &settings, &model, angle), c.result) << c.what;
    Lines got;
    for (const Out& o : out) got.push_back(text(o.p));
    EXPECT_EQ(got, c.ramp) << c.what;
    pathFree(path);
  }
  // Without a last end, or with one off the path's line, no ramp.
  SetUp();
  ToolPath* path = makePath(line(0, 0, 20));
  EXPECT_EQ(pathSeqRampIn(path, &settings, &model, angle), 0);
  ASSERT_EQ(linkMacroElemOutputPoint({0, 1, 10}, 0), 0);
  EXPECT_EQ(pathSeqRampIn(path, &settings, &model, angle), 0);
  pathFree(path);
}

}  // namespace

namespace {

// A tool frame turned by 30 degrees about z and 20 about the new x and
// shifted, the NC frame the identity: the paths handed over in working
// coordinates come out as the same world points and axes as without the
// frame (the feed points are the cutting points after each run's first).
TEST_F(PathSeq, MovedToolFrameGivesTheIdentityJobsCuttingMoves) {
  const std::vector<Pts> world = {
      {{0, {0, 0, 0}, {0.6, 0, 0.8}}, {0, {10, 0, 1}, {0.6, 0, 0.8}}, {0, {20, 5, 2}, {0, 0.6, 0.8}}},
      {{0, {40, 0, 0}}, {0, {40, 10, 0}, {0, 0, 1}}, {0, {30, 10, 3}, {0.28, 0.96, 0}}}};
  auto feeds = [&](bool moved) {
    SetUp();
    if (moved) {
      const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), c2 = std::cos(M_PI / 9), s2 = std::sin(M_PI / 9);
      frameSetTool({10, -5, 3}, {c, s, 0}, {-s * c2, c * c2, s2}, {s * s2, -c * s2, c2});
      frameSetNc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
      EXPECT_EQ(frameInit(), 1);
    }
    std::vector<Pts> working = world;
    for (Pts& path : working)
      for (Pt& p : path) {
        frameWorldToTool(&p.p);
        frameVecWorldToTool(&p.axis);
      }
    EXPECT_EQ(sequence(working, 1, 1, 1), 1);
    std::vector<Out> f;
    for (const Out& o : out)
      if (o.kind == 'F') f.push_back(o);
    return f;
  };
  const std::vector<Out> plain = feeds(false);
  const std::vector<Out> framed = feeds(true);
  ASSERT_EQ(plain.size(), 4u);
  ASSERT_EQ(framed.size(), plain.size());
  const Vec3 expected[] = {{10, 0, 1}, {20, 5, 2}, {40, 10, 0}, {30, 10, 3}};
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(text(plain[i].p), text(expected[i])) << i;
    EXPECT_LT(vec3Distance(framed[i].p, plain[i].p), 1e-9) << i;
    EXPECT_LT(vec3Distance(framed[i].axis, plain[i].axis), 1e-12) << i;
  }
  EXPECT_EQ(text(plain[3].axis), text({0.28, 0.96, 0}));
}

}  // namespace

namespace {

// Every allocation of the sequencing refused in turn: the run fails with -1
// (or, once the sequencing no longer allocates, succeeds), never crashes or
// leaks.
TEST_F(PathSeq, RefusedAllocationsFailTheSequencing) {
  Pts colliding = line(0, 0, 8);
  for (int i = 4; i <= 6; ++i) colliding[i].kind = PATH_KIND_COLLISION;
  bool succeeded = false;
  int refused = 0;
  for (int k = 0; k < 200 && !succeeded; ++k) {
    SetUp();
    PathList* list = makeList({join({line(0, 0, 10), {link(10, 10)}, line(20, 0, 10)}), colliding});
    memTestFailAfter(k);
    const int r = pathSeqOutput(list, &settings, &model, 1, 2, 2, 1.0);
    memTestFailAfter(-1);
    EXPECT_TRUE(r == 1 || r == -1) << k << ": " << r;
    succeeded = r == 1;
    refused += r == -1;
    pathListFree(list);
  }
  EXPECT_TRUE(succeeded);
  // The scratch path, the run lists, the collision list and its copy, the
  // work copies of the runs.
  EXPECT_GE(refused, 5);
}

}  // namespace

namespace {

// Two hand-made paths through the NC output as the main driver installs it,
// with the macro definition's line-up approach and retract (radius 5), the
// safety distance 5 and the clearance plane 100: the first run's approach
// comes down inside the link element from the positioning at the plane, the
// run's turned axis goes out with its feed move, the far second run is left
// by the retract and entered over the plane (the link element is bracketed
// the first time only), the final rise is held back to the end of the output.
TEST(PathSeqOutput, TwoRunsThroughTheNcOutput) {
  runResetAll();
  fwtest::RecordTap tap;
  ncOutSetContext(&tap.context);
  msgSetOutputContext(&tap.context);
  linkSetOutputHooks(ncOutPoint5, ncOutPathBegin, ncOutPathEnd);
  linkSetAxisHook(ncOutSetToolAxis);
  ncOutReset();
  PathSettings settings = pathSettingsInitial();
  ToolShape tool{};
  tool.type = 1;
  tool.radius = 5;
  tool.cornerRadius = 5;
  SurfaceModel model{};
  model.tolerance = 0.01;
  model.tool = &tool;
  ASSERT_EQ(toolAsmSetupPartOnly(&model, &settings), 1);  // the links test the tool: nothing in the way
  linkMacroElemReset();
  PathList* list = makeList({{{0, {0, 0, 0}}, {0, {10, 0, 0}, {0.6, 0, 0.8}}}, {{0, {200, 0, 0}}, {0, {210, 0, 0}}}});
  EXPECT_EQ(pathSeqOutput(list, &settings, &model, 1, 1, 2, 1.0), 1);
  pathListFree(list);
  EXPECT_EQ(linkMacroElemFinish(&settings, &model), 0);
  EXPECT_EQ(ncOutFinish(), 0);
  Lines moves;
  for (const std::string& l : tap.take())
    if (l.rfind("31: ", 0) == 0 || l.rfind("12: ", 0) == 0) moves.push_back(l);
  const std::string linkBegin = "12: 5001 elementBegin number=0 kind=4 t1=\"link\" t2=\"\" t3=\"\"";
  const std::string linkEnd = "12: 5002 elementEnd number=0 kind=4 t1=\"link\" t2=\"\" t3=\"\"";
  const std::string mark = "12: 5005 linkMark code=115";
  EXPECT_EQ(moves, (Lines{linkBegin, "31: 3102 plane z=100",
                          "31: 3109 rapidAxis set=1,1,1 x=0 y=0 z=100 axisSet=1,1,1 i=0 j=0 k=1",
                          "31: 3107 rapid set=0,0,1 x=0 y=0 z=10", "31: 3114 feed set=0,0,1 x=0 y=0 z=5", linkEnd,
                          "31: 3114 feed set=0,0,1 x=0 y=0 z=0", mark,
                          "31: 3118 feedAxis set=1,0,0 x=10 y=0 z=0 axisSet=1,0,1 i=0.6 j=0 k=0.8",
                          "31: 3114 feed set=0,0,1 x=10 y=0 z=5", "31: 3107 rapid set=0,0,1 x=10 y=0 z=100",
                          "31: 3109 rapidAxis set=1,0,0 x=200 y=0 z=100 axisSet=1,0,1 i=0 j=0 k=1",
                          "31: 3107 rapid set=0,0,1 x=200 y=0 z=10", "31: 3114 feed set=0,0,1 x=200 y=0 z=5",
                          "31: 3114 feed set=0,0,1 x=200 y=0 z=0", mark, "31: 3114 feed set=1,0,0 x=210 y=0 z=0",
                          "31: 3114 feed set=0,0,1 x=210 y=0 z=5", linkBegin,
                          "31: 3107 rapid set=0,0,1 x=210 y=0 z=100", linkEnd, "12: 5004 outputEnd"}));
  linkClearOutputHooks();
  ncOutSetContext(nullptr);
  msgSetOutputContext(nullptr);
  runResetAll();
}

}  // namespace
