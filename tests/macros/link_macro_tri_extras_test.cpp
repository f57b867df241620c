// The triangle generator's extensions that ship switched off, each switched
// on by its setter on the box scenes of the generator's own tests: the build
// hooks (called with the run's start and definition, their macro written),
// the element text after the next run's entry, the forced reduced feed at
// code-100 run points, the forced approach of near runs, the pending feed and
// spindle changes before the next entry, the helix approach turned into a
// ramp by its circle, and the retract cut before its first point too close to
// the triangles (against the dense-sampling distance of tests/support). With
// every switch off the records are those of the plain generator.
#include "macros/link_macro_tri_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "macros/link_macro_tri_checks.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "support/tri_distance_reference.h"

namespace {

using namespace tritest;

constexpr int kPathId = 7;  // the id of the paths that run() makes; the hooks get it as side

// The written points and the records in the order they went out: each point
// as "P x y z k<kind> r<forced reduced feed>", the records as the tap decodes
// them (drained before each point).
struct Events {
  fwtest::RecordTap* tap = nullptr;
  std::vector<std::string> lines;
  void drain() {
    if (!tap) return;
    for (std::string& l : tap->take()) lines.push_back(std::move(l));
  }
};
Events& events() {
  static Events e;
  return e;
}
std::string pointLine(const Vec3& p, int kind, int reduced) {
  char b[160];
  std::snprintf(b, sizeof b, "P %.6f %.6f %.6f k%d r%d", p.x, p.y, p.z, kind, reduced);
  return b;
}
int eventPoint(const Vec3& p, int kind) {
  events().drain();
  events().lines.push_back(pointLine(p, kind, feedIsReducedForced()));
  return capturePoint(p, kind);
}

// What a build hook was handed.
struct BuildCall {
  int type;
  MacroStartRecord start;
  int16_t approachShape, retractShape;
  int side;
  const ToolPath* path;
  int index;
  double feed;        // the current feed when the hook ran
  size_t linesBefore;  // events written before it ran
};
struct Hooks {
  std::vector<BuildCall> calls;
  enum Mode { kPass, kNull, kHand } mode = kPass;
  std::vector<Vec3> hand;  // the points of the hand-made macro (kHand)
  int16_t handShape = kMacroLineUp;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}
MacroPath* recordingBuild(const SurfaceModel* model, const PathSettings* settings, int type,
                          const MacroStartRecord& start, const MacroDef& def, int side, ToolPath* path, int index) {
  events().drain();
  hooks().calls.push_back({type, start, def.approachShape, def.retractShape, side, path, index, feedOutput().current,
                           events().lines.size()});
  switch (hooks().mode) {
    case Hooks::kNull:
      return nullptr;
    case Hooks::kHand: {
      MacroPath* m = macroAlloc(type, hooks().handShape, static_cast<int32_t>(hooks().hand.size()), false);
      for (const Vec3& p : hooks().hand) macroAppendPoint(m, p);
      return m;
    }
    default:
      return linkMacroBuild(model, settings, type, start, def, side, path, index);
  }
}

// The point of a "P x y z ..." line ((nan, nan, nan) for another line).
Vec3 pointOf(const std::string& line) {
  Vec3 p{NAN, NAN, NAN};
  if (std::sscanf(line.c_str(), "P %lf %lf %lf", &p.x, &p.y, &p.z) != 3) return {NAN, NAN, NAN};
  return p;
}

bool samePoint(const Vec3& a, const Vec3& b, double tol = 1e-9) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

class TriExtras : public TriGenerator {
 protected:
  void SetUp() override {
    TriGenerator::SetUp();
    events() = Events{};
    events().tap = &all;
    ncOutSetContext(&all.context);
    hooks() = Hooks{};
    linkMacroTriResetRun();
    linkOutputResetRun();
    macroExtrasResetRun();
    hookUp();
    settings.macroDef.approachShape = kMacroLineUp;
    settings.macroDef.retractShape = kMacroLineUp;
    settings.macroDef.approachRadius = 5;
    settings.macroDef.retractRadius = 5;
    settings.macroDef.angleStep = 0.1;
    settings.macroDef.helixRadius = 5;
  }
  void TearDown() override {
    linkMacroTriResetRun();
    macroExtrasResetRun();
    events().tap = nullptr;
    TriGenerator::TearDown();
  }
  // Each path through the generator, then the finish; the results.
  std::vector<int> run(const std::vector<std::vector<Pt>>& paths) {
    std::vector<int> results;
    for (const auto& pts : paths) {
      ToolPath* p = makePath(pts, kPathId);
      results.push_back(linkMacroTriOutputPath(p, &settings, &part));
      pathFree(p);
    }
    results.push_back(linkMacroTriFinish(&settings, &part));
    events().drain();
    return results;
  }
  // The link output into the events and the capture (a link output reset
  // drops the hooks).
  static void hookUp() {
    linkSetOutputHooks(eventPoint, captureBegin, captureEnd);
    linkSetAxisHook(captureAxis);
  }
  // A fresh generator state for another run of the same scene (the build
  // hooks and the pending text go too).
  void again() {
    linkMacroTriResetRun();
    linkOutputResetRun();
    ncOutResetRun();
    ncOutSetContext(&all.context);
    hookUp();
    cap() = Capture{};
    events().lines.clear();
    hooks().calls.clear();
    all.take();
  }
  std::vector<std::string> pointsOnly() const {
    std::vector<std::string> out;
    for (const std::string& l : events().lines)
      if (l.rfind("P ", 0) == 0) out.push_back(l);
    return out;
  }
  // The index in the events of the first line containing `text`, or -1.
  static int find(const std::string& text, size_t from = 0) {
    for (size_t i = from; i < events().lines.size(); ++i)
      if (events().lines[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  static size_t count(const std::string& text) {
    size_t n = 0;
    for (const std::string& l : events().lines)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }

  fwtest::RecordTap all{{0, 10, 12, 36}};  // messages, parameters, elements and marks, auxiliary points
};

// Two runs 5 apart, then a path 150 away (the plain generator's scene).
std::vector<std::vector<Pt>> twoPaths() {
  return {{{0, {0, 0, kRest}}, {0, {10, 0, kRest}}, {2, {12, 0, 30}}, {0, {15, 0, kRest}}, {0, {18, 0, kRest}}},
          {{0, {-15, 150, kRest}}, {0, {-10, 150, kRest}}}};
}
// Its writes by hand: line-up macros of radius 5 below the plane 100 with the
// safety distance 5; the near run linked straight; the finish's retract.
const std::vector<Written> kTwoPathsPlain = {
    R(0, 0, 100),      R(0, 0, 15),      F(0, 0, 10),      F(0, 0, kRest),    F(10, 0, kRest),
    F(15, 0, kRest),   F(18, 0, kRest),  F(18, 0, 10),     R(18, 0, 100),     R(-15, 150, 100),
    R(-15, 150, 15),   F(-15, 150, 10),  F(-15, 150, kRest), F(-10, 150, kRest), F(-10, 150, 10)};

// ---- build hooks --------------------------------------------------------------------------------

// The approach hook is called for each far run with the run's start, its
// neighbour, the settings' definition, the path's id as side, the path and
// the run's index; the retract hook for the pending retract before the far
// path and at the finish with the run's end and the point before it. What
// they return is written: linkMacroBuild's macro gives the plain writes; a
// hand-made line up of 7 comes down from 17 to 12; no macro, the run start
// reached by the link (down from 10 at the safety distance).
TEST_F(TriExtras, BuildHooksReplaceTheConstruction) {
  triangles({centreBox()});
  linkMacroTriSetBuildHooks(recordingBuild, recordingBuild);
  EXPECT_EQ(run(twoPaths()), (std::vector<int>{1, 1, 0}));
  expectWritten(kTwoPathsPlain, 2e-5);
  const std::vector<BuildCall>& c = hooks().calls;
  ASSERT_EQ(c.size(), 4u);
  struct Want {
    int type;
    Vec3 point, neighbour;
    int index;
  } want[] = {{kMacroApproach, {0, 0, kRest}, {10, 0, kRest}, 0},
              {kMacroRetract, {18, 0, kRest}, {15, 0, kRest}, 0},
              {kMacroApproach, {-15, 150, kRest}, {-10, 150, kRest}, 0},
              {kMacroRetract, {-10, 150, kRest}, {-15, 150, kRest}, 0}};
  for (size_t k = 0; k < c.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(c[k].type, want[k].type);
    EXPECT_TRUE(samePoint(c[k].start.point, want[k].point));
    EXPECT_TRUE(samePoint(c[k].start.neighbour, want[k].neighbour));
    EXPECT_TRUE(samePoint(c[k].start.axis, {0, 0, 1}));
    EXPECT_EQ(c[k].approachShape, kMacroLineUp);
    EXPECT_EQ(c[k].side, kPathId);
    EXPECT_EQ(c[k].index, want[k].index);
    EXPECT_EQ(c[k].path != nullptr, want[k].type == kMacroApproach);  // a retract gets no path
  }

  // Only the approach hook, returning other macros.
  struct Case {
    const char* what;
    Hooks::Mode mode;
    std::vector<Written> expected;
  } cases[] = {
      {"a hand-made line up of 7", Hooks::kHand,
       {R(0, 0, 100), R(0, 0, 17), F(0, 0, 12), F(0, 0, kRest), F(10, 0, kRest), F(10, 0, 15)}},
      {"no macro: the link", Hooks::kNull, {R(0, 0, 100), R(0, 0, 10), F(0, 0, kRest), F(10, 0, kRest), F(10, 0, 15)}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    again();
    linkMacroTriSetBuildHooks(recordingBuild, nullptr);
    hooks().mode = k.mode;
    hooks().hand = {{0, 0, kRest}, {0, 0, kRest + 7}};
    settings.macroDef.retractRadius = 10;  // the retract built by the plain construction
    EXPECT_EQ(run({{{0, {0, 0, kRest}}, {0, {10, 0, kRest}}}}), (std::vector<int>{1, 0}));
    expectWritten(k.expected, 2e-5);
    EXPECT_EQ(hooks().calls.size(), 1u);
  }
  // The run start clears them.
  linkMacroTriResetRun();
  again();
  settings.macroDef.retractRadius = 5;
  run(twoPaths());
  EXPECT_TRUE(hooks().calls.empty());
  expectWritten(kTwoPathsPlain, 2e-5);
}

// ---- the element text ---------------------------------------------------------------------------

// A pending text opens the element "rmat" once, after the entry of the next
// run (its approach's last point) and before the run's next point; the flag
// is cleared, later runs open none. A null text clears a pending one.
TEST_F(TriExtras, PendingElementTextOpensOnceAfterTheNextEntry) {
  triangles({centreBox()});
  linkMacroTriSetPendingElementText("rest pass 2");
  const char* text = nullptr;
  EXPECT_EQ(linkMacroTriPendingElementText(&text), 1);
  EXPECT_STREQ(text, "rest pass 2");
  EXPECT_EQ(run(twoPaths()), (std::vector<int>{1, 1, 0}));
  expectWritten(kTwoPathsPlain, 2e-5);
  EXPECT_EQ(count("rmat"), 1u);
  const int at = find("rmat");
  ASSERT_GE(at, 1);
  EXPECT_NE(events().lines[at].find("rest pass 2"), std::string::npos) << events().lines[at];
  EXPECT_EQ(events().lines[at - 1], pointLine({0, 0, kRest}, 1, 0));  // the approach's end
  EXPECT_EQ(find("P ", at), find(pointLine({10, 0, kRest}, 1, 0)));   // the run's next point
  EXPECT_EQ(linkMacroTriPendingElementText(nullptr), 0);

  linkMacroTriSetPendingElementText("dropped");
  linkMacroTriSetPendingElementText(nullptr);
  EXPECT_EQ(linkMacroTriPendingElementText(nullptr), 0);
  again();
  run(twoPaths());
  EXPECT_EQ(count("rmat"), 0u);

  // A text entering a near run: after its link.
  again();
  run({{{0, {0, 0, kRest}}, {0, {10, 0, kRest}}}});
  linkMacroTriSetPendingElementText("near");
  events().lines.clear();
  ToolPath* p = makePath({{0, {15, 0, kRest}}, {0, {18, 0, kRest}}});
  EXPECT_EQ(linkMacroTriOutputPath(p, &settings, &part), 1);
  pathFree(p);
  events().drain();
  ASSERT_EQ(count("rmat"), 1u);
  const int near = find("rmat");
  EXPECT_TRUE(samePoint(pointOf(events().lines[near - 1]), {15, 0, kRest}, 2e-5)) << events().lines[near - 1];
  EXPECT_EQ(find("P ", near), find(pointLine({18, 0, kRest}, 1, 0)));
}

// ---- reduced feed by code -----------------------------------------------------------------------

// With the switch on, the forced reduced feed is on exactly while the run
// points of code 100 are written and off at the others; the run's first point
// comes with its entry (feed as it was). Switched off, it is never forced.
TEST_F(TriExtras, ReducedFeedFollowsTheCodeOfEachRunPoint) {
  triangles({centreBox()});
  const int codes[] = {100, 0, 100, 100, 0, 11, 100};
  auto makeCoded = [&] {
    ToolPath* p = pathCreate(8, 1);
    for (int k = 0; k < 7; ++k)
      pathAppend(p, 2.0 * k, {2.0 * k, 0, kRest}, pathMakeFlag(PATH_KIND_REGULAR, codes[k]), {0, 0, 1}, 1);
    p->id = 1;
    return p;
  };
  for (int on : {0, 1}) {
    SCOPED_TRACE(on);
    again();
    settings.reducedFeedByCode = static_cast<int16_t>(on);
    ToolPath* p = makeCoded();
    EXPECT_EQ(linkMacroTriOutputPath(p, &settings, &part), 1);
    pathFree(p);
    events().drain();
    // The approach (plane, safety distance, macro top, P), then the six run points.
    const std::vector<std::string> pts = pointsOnly();
    ASSERT_EQ(pts.size(), 4u + 6u);
    for (size_t k = 0; k < 4; ++k) EXPECT_NE(pts[k].find(" r0"), std::string::npos) << pts[k];
    for (int k = 1; k < 7; ++k) {
      const int want = on && codes[k] == 100 ? 1 : 0;
      EXPECT_EQ(pts[3 + k], pointLine({2.0 * k, 0, kRest}, 1, want));
    }
  }
}

// ---- forced macro -------------------------------------------------------------------------------

// The forced-macro switch builds the approach of every run, the near one too:
// its macro top is reached by the near link from the first run's end and it
// feeds down onto the run start; the pending retract stays with the far rule
// (none before the near run). Off: the near run is linked straight.
TEST_F(TriExtras, ForcedMacroApproachesEveryRun) {
  triangles({centreBox()});
  const std::vector<std::vector<Pt>> one = {twoPaths()[0]};
  for (int forced : {0, 1}) {
    SCOPED_TRACE(forced);
    again();
    linkMacroTriSetBuildHooks(recordingBuild, recordingBuild);
    settings.macroDef.forcedMacro = static_cast<int16_t>(forced);
    EXPECT_EQ(run(one), (std::vector<int>{1, 0}));
    std::vector<int> approaches;
    int retracts = 0;
    for (const BuildCall& c : hooks().calls) {
      if (c.type == kMacroApproach) approaches.push_back(c.index);
      if (c.type == kMacroRetract) ++retracts;
    }
    EXPECT_EQ(approaches, forced ? (std::vector<int>{0, 3}) : (std::vector<int>{0}));
    EXPECT_EQ(retracts, 1);  // the finish's
    const std::vector<Written>& w = cap().points;
    ASSERT_GE(w.size(), 8u);
    // The first approach and run as plain.
    for (int k = 0; k < 5; ++k) EXPECT_TRUE(samePoint(w[k].point, kTwoPathsPlain[k].point, 2e-5)) << k;
    // Then, forced: down the macro from its top (15, 0, 10) onto the run start.
    const size_t n = w.size();
    EXPECT_TRUE(samePoint(w[n - 1].point, {18, 0, 10}, 2e-5));  // the finish's retract
    EXPECT_TRUE(samePoint(w[n - 2].point, {18, 0, kRest}, 2e-5));
    EXPECT_TRUE(samePoint(w[n - 3].point, {15, 0, kRest}, 2e-5));
    if (forced) {
      EXPECT_TRUE(samePoint(w[n - 4].point, {15, 0, 10}, 2e-5));
      for (size_t k = 5; k + 3 < n; ++k) EXPECT_LE(w[k].point.z, 10 + 1e-5) << "no retract over the plane";
    } else {
      EXPECT_EQ(n, 8u);
    }
  }
}

// ---- feed and spindle pendings ------------------------------------------------------------------

// Pending feed and spindle changes go out before the next run's entry, once:
// the approach is built with the new feed current and after the spindle's
// records; the switches are cleared, the far path after them finds no new
// spindle record. A change that cannot be made fails the path (-1).
TEST_F(TriExtras, PendingFeedAndSpindleGoOutBeforeTheNextApproachOnce) {
  triangles({centreBox()});
  linkMacroTriSetBuildHooks(recordingBuild, recordingBuild);
  MacroSwitches sw = macroSwitchesInitial();
  sw.feedPending = 1;
  sw.pendingFeed = 1234.5;
  sw.pendingFeedAlias = 2;
  sw.spindlePending = 1;
  sw.pendingSpindle = 800;
  sw.pendingSpindleAlias = 0;
  macroSwitchesSet(sw);
  const double feedBefore = feedOutput().current;
  ASSERT_NE(feedBefore, 1234.5);
  EXPECT_EQ(run(twoPaths()), (std::vector<int>{1, 1, 0}));
  expectWritten(kTwoPathsPlain, 2e-5);
  ASSERT_EQ(hooks().calls.size(), 4u);
  const BuildCall& first = hooks().calls[0];
  EXPECT_EQ(first.feed, 1234.5);
  EXPECT_GE(find("P "), static_cast<int>(first.linesBefore)) << "nothing written before the hook ran";
  // The spindle's records, all before the approach was built.
  std::vector<size_t> spindle;
  for (size_t k = 0; k < events().lines.size(); ++k)
    if (events().lines[k].find("800") != std::string::npos) spindle.push_back(k);
  ASSERT_FALSE(spindle.empty());
  EXPECT_LT(spindle.back(), first.linesBefore);
  EXPECT_EQ(macroSwitches().feedPending, 0);
  EXPECT_EQ(macroSwitches().spindlePending, 0);

  again();
  sw.pendingFeedAlias = 999;  // outside the alias table
  sw.spindlePending = 0;
  macroSwitchesSet(sw);
  ToolPath* p = makePath(twoPaths()[1]);
  EXPECT_EQ(linkMacroTriOutputPath(p, &settings, &part), -1);
  pathFree(p);
  EXPECT_TRUE(cap().points.empty());
}

// ---- helix circle -------------------------------------------------------------------------------

// The helix circle (radius 5 about P = (0, 0, 5) in steps of 0.1) meets a
// block over x >= 3 of height h: the ball over it rests h higher than P. A
// rise above 0.1 + the ramp test distance turns the approach into the ramp
// (shape 8), else it stays a helix (6); a circle that cannot be formed gives
// -1. Through the generator with the retract-check mode on, the approach is
// built with the shape the circle gives; with the mode off always as a helix.
TEST_F(TriExtras, HelixCircleTurnsAHelixApproachIntoARamp) {
  struct Case {
    double h;  // block height, 0: no block
    double testDistance;
    int shape;
  } cases[] = {
      {0, 0, kMacroHelix},     {0.05, 0, kMacroHelix},          {0.15, 0, kMacroRampAlongPath},
      {0.55, 0.5, kMacroHelix}, {0.65, 0.5, kMacroRampAlongPath},
  };
  const Vec3 p{0, 0, kRest};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "h " << c.h << " test distance " << c.testDistance);
    std::vector<Box> boxes = {centreBox()};
    if (c.h > 0) boxes.push_back(Box{{3, -20, 0}, {20, 20, c.h}});
    triangles(boxes);
    EXPECT_EQ(macroHelixCircle(p, settings.macroDef, &part, c.testDistance), c.shape);
    for (int mode : {0, 1}) {
      SCOPED_TRACE(mode);
      again();
      linkMacroTriSetBuildHooks(recordingBuild, nullptr);
      hooks().mode = Hooks::kNull;
      settings.macroDef.approachShape = kMacroHelix;
      settings.retractCheckMode = static_cast<int16_t>(mode);
      settings.rampTestDistance = c.testDistance;
      ToolPath* path = makePath({{0, p}, {0, {-10, 0, kRest}}});
      EXPECT_EQ(linkMacroTriOutputPath(path, &settings, &part), 1);
      pathFree(path);
      ASSERT_EQ(hooks().calls.size(), 1u);
      EXPECT_EQ(hooks().calls[0].approachShape, mode ? c.shape : kMacroHelix);
      EXPECT_EQ(settings.macroDef.approachShape, kMacroHelix);  // the settings keep theirs
    }
  }
  MacroDef bad = settings.macroDef;
  bad.angleStep = 0;
  EXPECT_EQ(macroHelixCircle(p, bad, &part, 0), -1);
  bad.angleStep = 2 * 3.141592653589793 / 20000;  // more than 10000 points
  EXPECT_EQ(macroHelixCircle(p, bad, &part, 0), -1);
}

// ---- retract checks -----------------------------------------------------------------------------

// The distance of p from the scene's triangles by dense sampling.
double referenceDistance(const std::vector<Box>& boxes, const Vec3& p) {
  double best = 1e300;
  for (const Box& b : boxes)
    for (const auto& t : asmref::boxTriangles(b)) {
      const tridist::P a{t.p[0][0], t.p[0][1], t.p[0][2]}, c{t.p[1][0], t.p[1][1], t.p[1][2]},
          d{t.p[2][0], t.p[2][1], t.p[2][2]};
      best = std::min(best, tridist::pointTriangle({p.x, p.y, p.z}, a, c, d, 120));
    }
  return best;
}

// A rising line of 7 points from a run's end at the box top, 2 apart in y and
// 1 in z, and a plain line from there over a thin plate.
std::vector<Vec3> risingLine() {
  std::vector<Vec3> r;
  for (int k = 0; k < 7; ++k) r.push_back({0, 2.0 * k, kRest + 1.0 * k});
  return r;
}
const Box kShelf{{-20, 7, 12}, {20, 20, 13}};    // its underside 12 high from y = 7 on
const Box kPlate{{-20, 5.9, 0}, {20, 6.1, 7.5}};  // across y = 6 up to 7.5
const std::vector<Vec3> kOverPlate = {{0, 0, kRest}, {0, 12, kRest + 6}};

// Retracts written as built (line-up shape, leave 2 along the axis) under the
// shelf or over the plate. With the retract-check mode a retract ends before
// its first point closer than R - 2 x tolerance to a triangle, its leave not
// written: under the shelf (0, 6, 8) is 4.1 from its edge, (0, 4, 7) 5.8.
// Every written point keeps that distance and the first left out does not,
// both by dense sampling. Over the plate both points are clear but the move
// passes 0.5 over it: 5501, -4, nothing written. With the mode off every
// point and the leave go out.
TEST_F(TriExtras, RetractChecksCutBeforeTheFirstTooClosePoint) {
  const double clearance = kR - 2.0 * 0.008;  // the model's tolerance
  const Box far{{-20, 40, 0}, {20, 45, 30}};
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    std::vector<Vec3> macro;
    int mode;
    int result;
    size_t written;  // the macro's points 1 .. written, then the leave when all are kept
    bool leave;
  } cases[] = {
      {"shelf: cut at the first close point", {centreBox(), kShelf}, risingLine(), 1, 0, 2, false},
      {"shelf, mode off", {centreBox(), kShelf}, risingLine(), 0, 0, 6, true},
      {"free: all and the leave", {centreBox(), far}, risingLine(), 1, 0, 6, true},
      {"over the plate: the segment fails", {centreBox(), kPlate}, kOverPlate, 1, -4, 0, false},
      {"over the plate, mode off", {centreBox(), kPlate}, kOverPlate, 0, 0, 1, true},
      {"the first point too close: nothing", {centreBox()}, {{0, 0, kRest}, {0, 0, kRest - 0.5}, {0, 0, 12}}, 1, 0,
       0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    triangles(c.boxes);
    settings.retractCheckMode = static_cast<int16_t>(c.mode);
    HandMacro retract(kMacroRetract, kMacroLineUp, c.macro, 2.0);
    startAt(c.macro[0]);
    events().drain();
    events().lines.clear();
    EXPECT_EQ(linkMacroTriOutputMacroTested(&retract.m, &settings, &part, -1), c.result);
    events().drain();
    EXPECT_EQ(count("5501"), c.result == -4 ? 1u : 0u);
    std::vector<Written> want;
    for (size_t k = 1; k <= c.written; ++k) want.push_back(F(c.macro[k].x, c.macro[k].y, c.macro[k].z));
    if (c.leave) {
      const Vec3 last = c.macro.back();
      want.push_back(F(last.x, last.y, last.z + 2));
    }
    expectWritten(want);
    if (c.mode == 0) continue;
    for (const Written& w : cap().points) EXPECT_GE(referenceDistance(c.boxes, w.point), clearance) << w.point.y;
    if (c.result == 0 && !c.leave) {
      EXPECT_LT(referenceDistance(c.boxes, c.macro[c.written + 1]), clearance);
    }
    if (c.result == -4) {
      for (const Vec3& p : c.macro) EXPECT_GE(referenceDistance(c.boxes, p), clearance) << p.y;
    }
  }

  // A dropped (tested) retract along the flat top keeps the distance: as off.
  triangles({centreBox()});
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    settings.retractCheckMode = static_cast<int16_t>(mode);
    HandMacro side(kMacroRetract, kMacroSidewaysLine, {{0, 0, kRest}, {0, -10, kRest}}, 2.0);
    startAt({0, 0, kRest});
    EXPECT_EQ(linkMacroTriOutputMacroTested(&side.m, &settings, &part, -1), 0);
    ASSERT_FALSE(cap().points.empty());
    EXPECT_TRUE(samePoint(cap().points.back().point, {0, -10, kRest + 2}, 2e-5));
  }
}

// The pending retract of a path goes through the check too: a hand-made
// retract along +y at the run's height toward a wall from y = 10.5 on is cut
// before (0, 6, 5), 4.5 from the wall; the route over the plane to the next
// path leaves from (0, 4, 5). Over the plate the path stops with -4 after the
// first run.
TEST_F(TriExtras, PendingRetractIsCheckedBeforeTheNextPath) {
  settings.retractCheckMode = 1;
  const Box wall{{-20, 10.5, 0}, {20, 12, 30}};
  const std::vector<Vec3> level = {{0, 0, kRest}, {0, 2, kRest}, {0, 4, kRest}, {0, 6, kRest}, {0, 8, kRest}};
  for (bool plate : {false, true}) {
    SCOPED_TRACE(plate ? "plate" : "wall");
    triangles({centreBox(), plate ? kPlate : wall});
    again();
    linkMacroTriSetBuildHooks(nullptr, recordingBuild);
    hooks().mode = Hooks::kHand;
    hooks().hand = plate ? kOverPlate : level;
    const std::vector<int> results = run({{{0, {-10, 0, kRest}}, {0, {0, 0, kRest}}},
                                          {{0, {-15, -150, kRest}}, {0, {-10, -150, kRest}}}});
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], plate ? -4 : 1);
    const std::vector<Written>& w = cap().points;
    size_t end = 0;
    while (end < w.size() && !samePoint(w[end].point, {0, 0, kRest}, 2e-5)) ++end;
    ASSERT_LT(end, w.size()) << "the first run's end";
    if (plate) {
      EXPECT_EQ(w.size(), end + 1) << "nothing after the run's end";
    } else {
      ASSERT_GT(w.size(), end + 4);
      EXPECT_TRUE(samePoint(w[end + 1].point, {0, 2, kRest}));
      EXPECT_TRUE(samePoint(w[end + 2].point, {0, 4, kRest}));
      // Then the route: up by the safety distance and to the plane.
      EXPECT_TRUE(samePoint(w[end + 3].point, {0, 4, kRest + 5}, 1e-6));
      EXPECT_TRUE(samePoint(w[end + 4].point, {0, 4, 100}, 1e-6));
      EXPECT_EQ(w[end + 3].kind, 0);
    }
  }
}

// ---- switched off -------------------------------------------------------------------------------

// A scene where the extensions would act (code-100 points, helix approaches
// whose circle meets a block 0.5 high, a near run): with every switch at its
// load value, or switched on and back off by its setter, the records are the
// same.
TEST_F(TriExtras, SwitchedOffRecordsEqualTheLoadBehaviour) {
  triangles({centreBox(), Box{{6, -20, 0}, {20, 20, 0.5}}});
  settings.macroDef.approachShape = kMacroHelix;
  settings.macroDef.retractShape = kMacroLineUp;
  settings.macroDef.rampHeight = 3;
  settings.macroDef.helixDirection = 1;
  settings.macroDef.approachTilt = 0.2;  // the helix's slope
  auto coded = [&] {
    std::vector<int> results;
    for (const auto& pts : twoPaths()) {
      ToolPath* p = makePath(pts);
      for (int k = 0; k < p->count; k += 2) p->flags[k] = pathMakeFlag(pathPointKind(p, k), PATH_CODE_FEED_CHANGE);
      results.push_back(linkMacroTriOutputPath(p, &settings, &part));
      pathFree(p);
    }
    results.push_back(linkMacroTriFinish(&settings, &part));
    events().drain();
    return results;
  };
  again();
  const std::vector<int> plainResults = coded();
  const std::vector<std::string> plain = events().lines;
  ASSERT_GT(pointsOnly().size(), 10u);

  again();
  linkMacroTriSetBuildHooks(recordingBuild, recordingBuild);
  linkMacroTriSetBuildHooks(nullptr, nullptr);
  linkMacroTriSetPendingElementText("off");
  linkMacroTriSetPendingElementText(nullptr);
  MacroSwitches sw = macroSwitchesInitial();
  sw.feedPending = 1;
  sw.pendingFeed = 777;
  macroSwitchesSet(sw);
  macroSwitchesSet(macroSwitchesInitial());
  settings.macroDef.forcedMacro = 0;
  settings.reducedFeedByCode = 0;
  settings.retractCheckMode = 0;
  EXPECT_EQ(coded(), plainResults);
  EXPECT_EQ(events().lines, plain);
  EXPECT_TRUE(hooks().calls.empty());

  // The scene tells each switch: on alone, it changes the records.
  struct On {
    const char* what;
    void (*set)(PathSettings*);
  } ons[] = {
      {"forced macro", [](PathSettings* s) { s->macroDef.forcedMacro = 1; }},
      {"reduced feed by code", [](PathSettings* s) { s->reducedFeedByCode = 1; }},
      {"check mode (the helix)", [](PathSettings* s) { s->retractCheckMode = 1; }},
      {"element text", [](PathSettings*) { linkMacroTriSetPendingElementText("on"); }},
  };
  for (const On& on : ons) {
    SCOPED_TRACE(on.what);
    again();
    PathSettings kept = settings;
    on.set(&settings);
    coded();
    EXPECT_NE(events().lines, plain);
    settings = kept;
  }
}

}  // namespace
