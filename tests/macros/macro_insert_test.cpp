// The macro insertion through path sequencing with its switch on: hand-made
// three-axis paths over a post and a ridge, on triangle models and on element
// models loaded from STL files. Close sections are joined after the trim
// bisection (the join by hand), far ones get their macros and clearance links
// with the link marks in order; every output move keeps the vertical tool
// clear of the part by the exact lift reference; the start and end collision
// messages; the last section comes out at the end; two runs and 1, 2, 8 and
// 16 threads give the same records. Then the trims and the output helpers.
#include "macros/macro_insert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/guide_curve.h"
#include "macro_ins_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_ins_link.h"
#include "macros/macro_ins_output.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "support/temp_dir.h"

namespace {

using droptest::Scene;
using droptest::box;
using droptest::floorBox;
using droptest::operator+;
using instest::Event;
using instest::Pts;

// A post (x -0.5 .. 0.5, y 0.55 .. 3, top 3) on the floor.
std::vector<liftref::Tri> postMesh() { return floorBox() + box(-0.5, 0.55, -5, 0.5, 3, 3); }

// Run A up along x = -2 to y = 0, run B down along x = 2 from y = 0.
Pts runA() { return instest::line({-2, -10, 0}, {-2, 0, 0}, 10); }
Pts runB() { return instest::line({2, 0, 0}, {2, -10, 0}, 10); }

enum Source { kTriangles, kStl };
const Source kSources[] = {kTriangles, kStl};

// The scene as a triangle model, or as an element model read from an STL file.
struct Part {
  testsupport::TempDir dir;
  Scene s;
  Part(Source source, const std::vector<liftref::Tri>& mesh, int16_t type, double radius, double corner)
      : s(source == kTriangles ? kSurfKindTriangles : kSurfKindElements, mesh, type, radius, corner, 0.01, 0.5) {
    if (source == kStl) {
      ToolShape* tool = s.model()->tool;
      surfModelFreeGeometry(s.model());
      surfModelInit(s.model(), kSurfKindElements);
      s.model()->tool = tool;
      droptest::loadStl(s.model(), mesh, dir);
      EXPECT_EQ(surfModelBuildGrids(s.model()), 1);
      s.model()->tolerance = 0.01;
      s.model()->step = 0.5;
    }
  }
  SurfaceModel* model() { return s.model(); }
};

class MacroInsert : public instest::InsFixture {
 protected:
  // Fresh run start between the cases of one test.
  void restart() {
    TearDown();
    SetUp();
  }
};

// Index of the last output point with x = -2 and z = 0 (the end of run A as
// output) and of the first with x = 2 and z = 0 (the start of run B).
void runEnds(const std::vector<Vec3>& pts, size_t* aEnd, size_t* bStart) {
  *aEnd = *bStart = pts.size();
  for (size_t i = 0; i < pts.size(); ++i) {
    if (std::fabs(pts[i].x + 2) < 1e-4 && std::fabs(pts[i].z) < 1e-4) *aEnd = i;
    if (std::fabs(pts[i].x - 2) < 1e-4 && std::fabs(pts[i].z) < 1e-4 && *bStart == pts.size()) *bStart = i;
  }
}

// The flat tool of radius 1 at y = -t clears the post's face y = 0.55 while
// passing x = 0 once 1 - t < 0.55: both runs are shortened by t just above
// 0.45 (the bisection stops within 0.01 above it) and joined by one link at
// y = -t.
TEST_F(MacroInsert, CloseSectionsJoinedAfterTheTrimBisection) {
  for (Source source : kSources) {
    SCOPED_TRACE(source);
    restart();
    Part part(source, postMesh(), kToolFlat, 1.0, 0.0);
    ASSERT_EQ(instest::sequence({runA(), runB()}, &settings, part.model()), 1);
    const std::vector<Event> ev = take();
    const std::vector<Vec3> pts = instest::pointsOf(ev);
    size_t a, b;
    runEnds(pts, &a, &b);
    ASSERT_LT(a, pts.size()) << instest::dump(ev);
    ASSERT_EQ(b, a + 1) << "one link move between the runs\n" << instest::dump(ev);
    EXPECT_GT(-pts[a].y, 0.45);
    EXPECT_LE(-pts[a].y, 0.46);
    EXPECT_NEAR(pts[b].y, pts[a].y, 1e-9) << "both ends shortened alike";
    EXPECT_EQ(pts[a - 1].y, -1.0) << "the points before the cut stay";
    EXPECT_TRUE(instest::movesClear(part.s, pts, 0.02));
    // The last section comes out at the end of the sequencing, to its end.
    const size_t last = source == kStl ? pts.size() - 2 : pts.size() - 1;
    droptest::expectNear(pts[last], {2, -10, 0}, 1e-9, "end of run B");
    const std::vector<int> marks = instest::marksOf(ev);
    const std::vector<int> want = source == kStl ? std::vector<int>{101, 103, 102, 111, 115, 113, 115}
                                                 : std::vector<int>{101, 103, 102, 111, 111, 115, 114, 115};
    EXPECT_EQ(marks, want) << instest::dump(ev);
  }
}

// Sections farther apart than the link limit: every run is left and entered
// by its macro and the runs are linked over the clearance height 20 with the
// marks 101, 103, 102, 111 in that order.
TEST_F(MacroInsert, FarSectionsGetMacrosAndClearanceLinks) {
  for (Source source : kSources) {
    SCOPED_TRACE(source);
    restart();
    settings.safetyDistanceLimit = 3.0;
    Part part(source, postMesh(), kToolFlat, 1.0, 0.0);
    ASSERT_EQ(instest::sequence({runA(), runB()}, &settings, part.model()), 1);
    const std::vector<Event> ev = take();
    const std::vector<Vec3> pts = instest::pointsOf(ev);
    EXPECT_TRUE(instest::movesClear(part.s, pts, 0.02));
    const std::vector<int> marks = instest::marksOf(ev);
    const std::vector<int> want = source == kStl
                                      ? std::vector<int>{101, 103, 102, 111, 115, 101, 103, 102, 111, 115}
                                      : std::vector<int>{101, 103, 102, 111, 111, 115, 101, 103, 102, 111, 111, 115};
    EXPECT_EQ(marks, want) << instest::dump(ev);
    // Run A's end unshortened, then up: by its retract (element models) or
    // straight to the clearance height; B entered from (2, 0, 2) after the
    // rapids at 20 and the safety height 3.
    size_t a, b;
    runEnds(pts, &a, &b);
    ASSERT_LT(b, pts.size());
    droptest::expectNear(pts[a], {-2, 0, 0}, 1e-9, "end of run A");
    droptest::expectNear(pts[b], {2, 0, 0}, 1e-9, "start of run B");
    const std::vector<Vec3> between(pts.begin() + a + 1, pts.begin() + b);
    std::vector<Vec3> want3 = {{-2, 0, 20}, {2, 0, 20}, {2, 0, 3}, {2, 0, 2}};
    if (source == kStl) want3.insert(want3.begin(), Vec3{-2, 0, 2});
    ASSERT_EQ(between.size(), want3.size()) << instest::dump(ev);
    for (size_t k = 0; k < want3.size(); ++k) droptest::expectNear(between[k], want3[k], 1e-9, "link point");
  }
}

// Runs of a ball (radius 1, positions at its centre) on the flat either side
// of a roof (top 4 at x = 0, slopes 1): close or far, the moves between them
// pass over the roof without touching it.
TEST_F(MacroInsert, RunsEitherSideOfARidge) {
  const auto mesh = liftref::ridgeMesh(0, 4, 1, 4, 6, -12, 2, 4, 4);
  const Pts left = instest::line({-6, -10, 1}, {-6, 0, 1}, 5);
  const Pts right = instest::line({6, 0, 1}, {6, -10, 1}, 5);
  for (Source source : kSources)
    for (double limit : {100.0, 3.0}) {
      SCOPED_TRACE(std::to_string(source) + " limit " + std::to_string(limit));
      restart();
      settings.safetyDistanceLimit = limit;
      Part part(source, mesh, kToolBall, 1.0, 1.0);
      ASSERT_EQ(instest::sequence({left, right}, &settings, part.model()), 1);
      const std::vector<Event> ev = take();
      const std::vector<Vec3> pts = instest::pointsOf(ev);
      EXPECT_TRUE(instest::movesClear(part.s, pts, 0.02)) << instest::dump(ev);
      double top = -1e9;
      for (const Vec3& p : pts) top = std::max(top, p.z);
      EXPECT_GE(top, 5.0) << "over the roof";
      droptest::expectNear(pts[source == kStl ? pts.size() - 2 : pts.size() - 1], {6, -10, 1}, 1e-9, "last point");
    }
}

// The messages of the collision tests at a link's ends: a run end below the
// floor with the tight check and the rapid mode 1 (5501; the collision -2
// reaches the sequencing as -1), a first run start below the floor with the
// start check of the plane (5502, -5), and a first run on the post's top
// above the plane less the safety distance (5502, -5).
TEST_F(MacroInsert, CollisionMessagesAtTheLinkEnds) {
  struct Case {
    const char* what;
    Source source;
    int16_t directLink, checkPlane;
    double clearance, radius;
    int tight;
    std::vector<Pts> paths;
    int message, result;
  };
  Pts sunkEnd = runA();
  sunkEnd.back().p.z = -0.5;
  Pts sunkStart = runA();
  sunkStart.front().p.z = -0.5;
  const Pts onPost = instest::line({0, 0.7, 3}, {0, 2.9, 3}, 2);
  const Case cases[] = {
      {"run end in the floor", kTriangles, 1, 0, 20, 2, 1, {sunkEnd, runB()}, kMsgInsLinkEndCollides, -1},
      {"start in the floor", kStl, 1, 2, 20, 0, 0, {sunkStart}, kMsgInsStartCollides, -5},
      {"start above the plane", kTriangles, 2, 2, 2, 0, 0, {onPost}, kMsgInsStartCollides, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    restart();
    settings.safetyDistanceLimit = 3.0;
    settings.directLink = c.directLink;
    settings.checkPlane = c.checkPlane;
    settings.clearanceHeight = c.clearance;
    settings.macroDef.approachRadius = settings.macroDef.retractRadius = c.radius;
    macroInsSwitches()->tightCheck = c.tight;
    Part part(c.source, postMesh(), kToolFlat, 1.0, 0.0);
    EXPECT_EQ(instest::sequence(c.paths, &settings, part.model()), c.result);
    const std::vector<Event> ev = take();
    EXPECT_EQ(instest::messagesOf(ev), std::vector<int>{c.message}) << instest::dump(ev);
  }
}

// The same paths twice in one process, and on teams of 1, 2, 8 and 16
// threads: the same records.
TEST_F(MacroInsert, RepeatableAndAlikeOnEveryTeam) {
  const auto mesh = postMesh();
  struct Case {
    Source source;
    double limit;  // joined on the triangles, macros on the elements
  };
  for (const Case& k : {Case{kTriangles, 100.0}, Case{kStl, 3.0}}) {
    SCOPED_TRACE(std::to_string(k.source) + " limit " + std::to_string(k.limit));
    std::string first;
    for (int threads : {2, 2, 1, 8, 16}) {
      restart();
      settings.safetyDistanceLimit = k.limit;
      droptest::Threads team(threads);
      Part part(k.source, mesh, kToolFlat, 1.0, 0.0);
      ASSERT_EQ(instest::sequence({runA(), runB()}, &settings, part.model()), 1);
      const std::string d = instest::dump(take());
      if (first.empty())
        first = d;
      else
        EXPECT_EQ(d, first) << threads << " threads";
    }
  }
}

// ---- the trims ----------------------------------------------------------------------------

ToolPath* straight(const Vec3& a, const Vec3& b, int n) {
  ToolPath* p = instest::makePath(instest::line(a, b, n));
  pathSetArcParams(p);
  return p;
}

// A path of 10 along x: trims by hand from either end, the point inserted at
// the cut (with its neighbour's axis), a trim longer than the path refused.
TEST(MacroInsertTrim, PathTrimByHand) {
  struct Case {
    double length;
    int end;
    int result;
    int count;
    Vec3 first, last;
  };
  const Case cases[] = {
      {2.5, 1, 1, 4, {0, 0, 0}, {7.5, 0, 0}},   {2.5, 0, 1, 4, {2.5, 0, 0}, {10, 0, 0}},
      {5.0, 1, 1, 3, {0, 0, 0}, {5, 0, 0}},     {5.0, 0, 1, 3, {5, 0, 0}, {10, 0, 0}},
      {0.0, 1, 1, 5, {0, 0, 0}, {10, 0, 0}},    {10.0, 1, 0, 5, {0, 0, 0}, {10, 0, 0}},
      {9.999995, 0, 0, 5, {0, 0, 0}, {10, 0, 0}}, {9.9, 0, 1, 2, {9.9, 0, 0}, {10, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " end " + std::to_string(c.end));
    OwnedPath p(straight({0, 0, 0}, {10, 0, 0}, 4));
    EXPECT_EQ(macroPathTrim(c.length, c.end, p.get()), c.result);
    ASSERT_EQ(p->count, c.count);
    droptest::expectNear(p->points[0], c.first, 1e-9, "first");
    droptest::expectNear(p->points[p->count - 1], c.last, 1e-9, "last");
    EXPECT_NEAR(p->params[0], c.end == 0 && c.result ? 0.0 : 0.0, 1e-12) << "arc length from the new start";
    for (int i = 0; i < p->count; ++i) EXPECT_DOUBLE_EQ(p->axes[i].z, 1.0);
  }
}

// Points at a length from either end with the neighbour towards the interior
// (a neighbour on the point is passed over).
TEST(MacroInsertTrim, PointAtLength) {
  OwnedPath p(straight({0, 0, 0}, {10, 0, 0}, 4));
  Vec3 at, beside;
  EXPECT_GE(macroPathPointAtLength(1.0, 1, &at, p.get(), &beside), 0);
  droptest::expectNear(at, {9, 0, 0}, 1e-12, "from the end");
  droptest::expectNear(beside, {7.5, 0, 0}, 1e-12, "towards the start");
  EXPECT_GE(macroPathPointAtLength(2.5, 0, &at, p.get(), &beside), 0);
  droptest::expectNear(at, {2.5, 0, 0}, 1e-12, "on a point");
  droptest::expectNear(beside, {5, 0, 0}, 1e-12, "the next one");
  EXPECT_EQ(macroPathPointAtLength(10.1, 0, &at, p.get(), &beside), -1);
  EXPECT_EQ(macroPathPointAtLength(10.0, 0, &at, p.get(), &beside), -1) << "nothing beyond the end";
}

// A tilted line retract of length 2 from the end of a run along x towards a
// post: its far point collides, so the run loses the macro's length; an
// approach at the free start keeps the path; a line up is never tested.
TEST_F(MacroInsert, EndMacroTrim) {
  Scene s(kSurfKindTriangles, floorBox() + box(10.5, -5, -5, 14, 5, 3), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  MacroDef def = macrotest::shapeDef(kMacroTiltedLine, 2.0);
  OwnedPath p(straight({0, 0, 0}, {9, 0, 0}, 9));
  EXPECT_EQ(macroEndMacroTrim(p.get(), &def, &settings, s.model(), 0), 1);
  EXPECT_EQ(p->count, 10) << "the approach side is free";
  EXPECT_EQ(macroEndMacroTrim(p.get(), &def, &settings, s.model(), 1), 1);
  droptest::expectNear(p->points[p->count - 1], {7, 0, 0}, 1e-9, "cut by the macro's length");
  MacroDef up = macrotest::shapeDef(kMacroLineUp, 2.0);
  OwnedPath q(straight({0, 0, 0}, {12, 0, 0}, 12));
  EXPECT_EQ(macroEndMacroTrim(q.get(), &up, &settings, s.model(), 1), 1);
  EXPECT_EQ(q->count, 13);
}

// The record is copied whole; the vertical path, the next distinct point.
TEST_F(MacroInsert, OutputHelpers) {
  MacroDef def = macrotest::shapeDef(kMacroHorizontalArc, 3.5);
  def.helixRadius = 7.25;
  def.reserved = 9;
  macroDefSave(&def);
  EXPECT_EQ(std::memcmp(&macroInsertState().def, &def, sizeof def), 0);

  OwnedMacro m(macroAlloc(kMacroApproach, kMacroLineUp, 2, false));
  macroAppendPoint(m.get(), {1, 2, 3});
  macroAppendPoint(m.get(), {1, 2, 5});
  MacroPlaced placed{m.get(), nullptr, 0};
  for (double h : {0.0, 1e-6, 2.0}) {
    OwnedPath v(macroVerticalPath(h, &placed));
    ASSERT_EQ(v->count, 2);
    droptest::expectNear(v->points[0], {1, 2, 3}, 0, "start");
    droptest::expectNear(v->points[1], {1, 2, h < 1e-5 ? 3.1 : 5.0}, 1e-12, "raised");
  }
  OwnedPath p(straight({0, 0, 0}, {0.002, 0, 0}, 4));
  Vec3 q;
  EXPECT_EQ(macroNextDistinct(0, p.get(), &q, {0, 0, 0}), 1);
  droptest::expectNear(q, {0.001, 0, 0}, 1e-12, "0.001 away");
  EXPECT_EQ(macroNextDistinct(0, p.get(), &q, {0.001, 0, 0}), 1);
  droptest::expectNear(q, {0, 0, 0}, 1e-12, "the first that differs");
  EXPECT_EQ(macroNextDistinct(3, p.get(), &q, {0.0016, 0, 0}), 0);
}

// A path whose points 3 .. 5 are collision points after the cutting point 2:
// points 2 .. 5 and 6 go out as auxiliary points and 6 is returned; a link at
// 6 is not dumped.
TEST_F(MacroInsert, CollisionStretchDump) {
  for (int kind6 : {0, 2}) {
    Pts pts = instest::line({0, 0, 0}, {8, 0, 0}, 8);
    for (int i = 3; i <= 5; ++i) pts[i].kind = PATH_KIND_COLLISION;
    pts[6].kind = kind6;
    OwnedPath p(instest::makePath(pts));
    EXPECT_EQ(macroCollStretchDump(p.get(), &settings, 3, 0.5), kind6 == 0 ? 6 : 5);
    int aux = 0;
    std::vector<std::string> lines;
    for (const Event& e : take())
      if (e.line.rfind("36: ", 0) == 0) {
        ++aux;
        lines.push_back(e.line);
      }
    EXPECT_EQ(aux, kind6 == 0 ? 5 : 4) << ::testing::PrintToString(lines);
  }
}

// A stretch that starts the path is dumped from its first point on (3103
// first); with the helix approach it is preceded by the approach macro's
// points, reversed from the second-last to the first, when a second point
// exists to build it, and not for a path of one point. The last index is
// returned when the stretch ends the path.
TEST_F(MacroInsert, CollisionStretchAtThePathStart) {
  auto auxLines = [&]() {
    std::vector<std::string> lines;
    for (const Event& e : take())
      if (e.line.rfind("36: ", 0) == 0) lines.push_back(e.line);
    return lines;
  };
  Pts pts = instest::line({0, 0, 0}, {3, 0, 0}, 3);
  for (auto& p : pts) p.kind = PATH_KIND_COLLISION;
  OwnedPath p(instest::makePath(pts));
  settings.macroDef.approachShape = kMacroLineUp;
  EXPECT_EQ(macroCollStretchDump(p.get(), &settings, 0, 0.0), 3);
  std::vector<std::string> plain = auxLines();
  ASSERT_EQ(plain.size(), 4u);
  EXPECT_EQ(plain[0].rfind("36: 3103 firstPoint x=0 y=0 z=0", 0), 0u) << plain[0];
  EXPECT_EQ(plain[3].rfind("36: 3113 nextPoint x=3 y=0 z=0", 0), 0u) << plain[3];

  settings.macroDef.approachShape = kMacroHelix;
  settings.macroDef.approachRadius = 5;
  settings.macroDef.helixRadius = 5;
  settings.macroDef.rampHeight = 3;
  settings.macroDef.approachTilt = 0.1;
  settings.macroDef.angleStep = 0.5;
  settings.macroDef.helixDirection = 1;
  EXPECT_EQ(macroCollStretchDump(p.get(), &settings, 0, 0.0), 3);
  std::vector<std::string> helix = auxLines();
  ASSERT_GT(helix.size(), 5u);
  EXPECT_EQ(helix[0].rfind("36: 3103 firstPoint", 0), 0u) << helix[0];
  for (size_t k = 1; k < helix.size(); ++k) EXPECT_EQ(helix[k].rfind("36: 3113 nextPoint", 0), 0u) << helix[k];
  // The macro's first point is the path's start; the stretch follows it.
  EXPECT_EQ(helix[helix.size() - 5], "36: 3113 nextPoint x=0 y=0 z=0");

  OwnedPath one(instest::makePath({pts[0]}));
  EXPECT_EQ(macroCollStretchDump(one.get(), &settings, 0, 0.0), 0);
  EXPECT_EQ(auxLines(), (std::vector<std::string>{"36: 3103 firstPoint x=0 y=0 z=0"}));
}

// Points above the guide come down to its height at their parameter; points
// below it and points outside its parameter range stay; a guide without
// heights changes nothing.
TEST_F(MacroInsert, ClipPathToGuide) {
  GuideCurve* g = guideCurveFromTwoPoints({0, 0, 5}, {10, 0, 7});
  ASSERT_NE(g, nullptr);
  ASSERT_NE(g->zValues, nullptr);
  ToolPath* p = pathCreate(8, 0);
  const double params[] = {0, 5, 10, 12};
  const double z[] = {3, 9, 6, 100};
  for (int k = 0; k < 4; ++k) pathAppend(p, params[k], {params[k], 0, z[k]}, 0, {0, 0, 1}, 0);
  macroClipPathToGuide(p, g);
  EXPECT_EQ(p->points[0].z, 3.0);
  EXPECT_NEAR(p->points[1].z, 6.0, 1e-12);
  EXPECT_EQ(p->points[2].z, 6.0);
  EXPECT_EQ(p->points[3].z, 100.0);
  double* heights = g->zValues;
  g->zValues = nullptr;
  p->points[2].z = 50;
  macroClipPathToGuide(p, g);
  EXPECT_EQ(p->points[2].z, 50.0);
  g->zValues = heights;
  guideCurveListFree(g);
  pathFree(p);
}

}  // namespace
