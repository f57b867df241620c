// Output of the macro insertion: the point output's last and previous points,
// a ramp's points through the three-axis writer with the point writer and the
// forced feed restored on every return, the arc record (kind 1 only; its
// centre equidistant from both ends), the tail trim by hand, a macro whose
// start lies at the last point (no link), the messages 761, 762 and 763, and a
// run within the link distance joined by a link rather than an approach.
#include "macros/macro_ins_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/feed.h"
#include "framework/mem.h"
#include "macro_ins_fixture.h"
#include "macros/macro_ins_link.h"
#include "macros/macro_path.h"
#include "macros/owned.h"

namespace {

using droptest::Scene;
using droptest::box;
using droptest::floorBox;
using droptest::operator+;
using instest::Event;

class MacroInsOutput : public instest::InsFixture {};

MacroPath* macroOf(int type, int shape, const std::vector<Vec3>& points) {
  MacroPath* m = macroAlloc(type, shape, int32_t(points.size()), false);
  for (const Vec3& p : points) macroAppendPoint(m, p);
  return m;
}

TEST_F(MacroInsOutput, PointOutputKeepsLastAndPrevious) {
  const InsertionState* st = macroInsState();
  EXPECT_EQ(macroInsOutputPoint({1, 2, 3.5}, 1, 0.5), 0);
  droptest::expectNear(st->lastPoint, {1, 2, 3}, 0, "lowered by the tip offset");
  droptest::expectNear(st->previousPoint, {1, 2, 3}, 0, "both at the first output");
  EXPECT_EQ(macroInsOutputPoint({1.005, 2, 3.5}, 1, 0.5), 0);
  droptest::expectNear(st->previousPoint, {1, 2, 3}, 0, "closer than 0.01: kept");
  EXPECT_EQ(macroInsOutputPoint({5, 2, 3.5}, 1, 0.5), 0);
  droptest::expectNear(st->previousPoint, {1.005, 2, 3}, 0, "the last point before");
  EXPECT_EQ(instest::pointsOf(take()).size(), 3u);
}

// A ramp approach goes out through the three-axis writer with the reduced
// feed forced; the writer and the feed come back also when a point fails.
TEST_F(MacroInsOutput, RampOutputRestoresWriterAndFeed) {
  OwnedMacro ramp(macroOf(kMacroApproach, kMacroRampAlongPath, {{0, 0, 0}, {1, 0, 0.5}, {2, 0, 1}}));
  for (int fail : {-1, 1}) {
    SCOPED_TRACE(fail);
    rec.failFrom = fail;
    rec.points = 0;
    const int r = macroInsOutputMacro(0.0, 1, ramp.get());
    EXPECT_EQ(linkOutputHooks().pointWriter, &instest::recordPoint);
    EXPECT_EQ(feedOutput().forceReduced, 0);
    if (fail < 0) {
      EXPECT_EQ(r, 0);
    }
  }
  // A retract from its second point on, through the installed writer.
  rec.failFrom = -1;
  take();
  OwnedMacro up(macroOf(kMacroRetract, kMacroLineUp, {{0, 0, 0}, {0, 0, 2}, {0, 0, 4}}));
  EXPECT_EQ(macroInsOutputMacro(0.0, 1, up.get()), 0);
  const std::vector<Vec3> pts = instest::pointsOf(take());
  ASSERT_EQ(pts.size(), 2u);
  EXPECT_EQ(pts[0].z, 2.0);
  rec.failFrom = 0;
  rec.points = 0;
  EXPECT_LT(macroInsOutputMacro(0.0, 1, up.get()), 0) << "the first failure is returned";
}

// A level arc retract of radius 3 (shape 3) from a run end along +x: its
// record fits the arc's own points; the centre lies at the radius from both
// ends; a record of kind 0 or 2 is no arc; a point off the arc's height
// clears the record.
TEST_F(MacroInsOutput, ArcRecord) {
  MacroDef def = macrotest::shapeDef(kMacroHorizontalArc, 3);
  def.angleStep = 0.1;
  def.arcEndAngle = macrotest::rad(90);
  OwnedMacro arc(macroCreate(kMacroRetract, {0, 0, 1}, {-1, 0, 1}, &def, 1, nullptr, 0, nullptr));
  ASSERT_TRUE(arc);
  ASSERT_EQ(arc->shapeData.kind, 1);
  const MacroShapeData data = arc->shapeData;
  const double r0 = vec3Distance(data.centre, data.firstCurvePoint);
  const double r1 = vec3Distance(data.centre, data.secondCurvePoint);
  EXPECT_NEAR(r0, r1, 1e-9) << "centre equidistant from the ends";
  EXPECT_NEAR(r0, 3.0, 1e-9);
  OwnedPath path(pathFromMacro(arc.get()));
  ASSERT_TRUE(path);
  EXPECT_EQ(macroInsArcFits(arc.get(), path.get()), 1);
  EXPECT_EQ(macroInsOutputArc(arc.get(), 0.0, path.get()), 1);
  droptest::expectNear(macroInsState()->lastPoint, data.secondCurvePoint, 1e-12, "at the arc's end");
  int arcs = 0;
  std::vector<std::string> seen;
  for (const Event& e : take()) {
    if (!e.point) seen.push_back(e.line);
    if (!e.point && e.line.find("arc") != std::string::npos) ++arcs;
  }
  EXPECT_EQ(arcs, 1) << ::testing::PrintToString(seen);
  for (int kind : {0, 2}) {
    arc->shapeData = data;
    arc->shapeData.kind = kind;
    EXPECT_EQ(macroInsArcFits(arc.get(), path.get()), 0);
    EXPECT_EQ(arc->shapeData.kind, 0) << "cleared";
    EXPECT_EQ(macroInsOutputArc(arc.get(), 0.0, path.get()), 0);
  }
  arc->shapeData = data;
  path->points[1].z += 1e-4;
  EXPECT_EQ(macroInsArcFits(arc.get(), path.get()), 0);
  EXPECT_EQ(arc->shapeData.kind, 0);
}

// Walking back: link and collision points stop the walk; a point equal to an
// earlier one (within 0.01) is dropped with all behind it; trailing removed
// points go as well.
TEST_F(MacroInsOutput, TrimTailByHand) {
  struct Case {
    const char* what;
    std::vector<instest::Pt> pts;
    int result, count;
  };
  const Case cases[] = {
      {"loop closes on the start", {{0, {0, 0, 0}}, {0, {1, 0, 0}}, {0, {1, 1, 0}}, {0, {0.005, 0, 0}}, {0, {2, 2, 0}}},
       1, 3},
      {"no repeat", {{0, {0, 0, 0}}, {0, {1, 0, 0}}, {0, {2, 0, 0}}}, 0, 3},
      {"removed tail", {{0, {0, 0, 0}}, {0, {1, 0, 0}}, {3, {2, 0, 0}}, {3, {3, 0, 0}}}, 1, 2},
      {"a link stops the walk", {{0, {0, 0, 0}}, {0, {1, 0, 0}}, {2, {1, 0, 0}}, {0, {5, 0, 0}}}, 0, 4},
  };
  for (const Case& c : cases) {
    OwnedPath p(instest::makePath(c.pts));
    EXPECT_EQ(macroInsTrimTail(p.get()), c.result) << c.what;
    EXPECT_EQ(p->count, c.count) << c.what;
  }
}

// A tilted-line approach checked on the floor: with its start at the last
// output point no link goes out, only the approach feed.
TEST_F(MacroInsOutput, MacroAtTheLastPointIsNotLinked) {
  Scene s(kSurfKindTriangles, floorBox(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  OwnedMacro m(macroOf(kMacroApproach, kMacroTiltedLine, {{0, 0, 0}, {2, 0, 1}}));
  ASSERT_EQ(macroInsOutputPoint({2.01, 0, 1}, 1, 0.0), 0);
  take();
  EXPECT_EQ(macroInsMacro(m.get(), &settings, s.model(), 0, nullptr), 0);
  const std::vector<Event> ev = take();
  EXPECT_EQ(instest::marksOf(ev), std::vector<int>{111}) << instest::dump(ev);
  const std::vector<Vec3> pts = instest::pointsOf(ev);
  ASSERT_FALSE(pts.empty());
  droptest::expectNear(pts.back(), {0, 0, 0}, 1e-4, "down the macro to the path");
  // Farther away: linked first (the straight link over the floor).
  ASSERT_EQ(macroInsOutputPoint({5, 3, 1}, 1, 0.0), 0);
  take();
  EXPECT_EQ(macroInsMacro(m.get(), &settings, s.model(), 1, nullptr), 0);
  EXPECT_EQ(instest::marksOf(take()), (std::vector<int>{114, 111}));
}

// 763: a macro whose drop cannot be made (every allocation refused in turn)
// is output unchecked, and never anything worse than a failed output; 762:
// with the tight check an arc approach to a target that cannot be built; 761:
// with the tight check a pending retract that cannot be built.
TEST_F(MacroInsOutput, MacroMessages) {
  Scene s(kSurfKindTriangles, floorBox(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  OwnedMacro m(macroOf(kMacroApproach, kMacroTiltedLine, {{0, 0, 0}, {2, 0, 1}}));
  int unchecked = 0;
  for (long n = 0; n < 80; ++n) {
    ASSERT_EQ(macroInsOutputPoint({5, 0, 5}, 1, 0.0), 0);
    take();
    memTestFailOnce(n);
    const int r = macroInsMacro(m.get(), &settings, s.model(), 1, nullptr);
    const bool refused = memTestRefused();
    memTestFailAfter(-1);
    EXPECT_TRUE(r == 0 || r == -3 || r == -4) << n << ": " << r;
    const std::vector<int> msgs = instest::messagesOf(take());
    if (std::find(msgs.begin(), msgs.end(), kMsgInsNoInfeedMemory) != msgs.end()) {
      EXPECT_EQ(r, 0) << "output unchecked";
      ++unchecked;
    }
    if (!refused) break;
  }
  EXPECT_GT(unchecked, 0);
  macroInsSwitches()->tightCheck = 1;
  OwnedPath run(instest::makePath(instest::line({20, 0, 0}, {30, 0, 0}, 5)));
  settings.safetyDistanceLimit = 1;  // far: entered by its approach
  settings.macroDef.approachShape = kMacroArcToTarget;
  settings.macroDef.angleStep = 0;  // an arc without a step: none is built
  EXPECT_EQ(macroInsPath(run.get(), &settings, s.model()), -2);
  const std::vector<Event> ev = take();
  EXPECT_EQ(instest::messagesOf(ev), std::vector<int>{kMsgInsNoApproach}) << instest::dump(ev);

  settings.macroDef.approachShape = kMacroLineUp;
  settings.macroDef.angleStep = 0.1;
  InsertionState* st = macroInsState();
  st->pendingRetract = 1;
  st->pendingRetractLength = 1;
  st->def.retractShape = kMacroHelix;  // an approach-only shape: no retract
  EXPECT_EQ(macroInsPath(run.get(), &settings, s.model()), -2);
  EXPECT_EQ(instest::messagesOf(take()), std::vector<int>{kMsgInsNoRetract});
}

// A run starting within the link distance of the last output point is joined
// by a link (mark 114), not entered through its approach; beyond it, the
// approach's clearance link and entry mark.
TEST_F(MacroInsOutput, NearRunLinkedFarRunApproached) {
  Scene s(kSurfKindTriangles, floorBox(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  OwnedPath first(instest::makePath(instest::line({0, 0, 0}, {5, 0, 0}, 5)));
  EXPECT_EQ(macroInsPath(first.get(), &settings, s.model()), 1);
  take();
  settings.safetyDistanceLimit = 4;
  OwnedPath near(instest::makePath(instest::line({5, 3, 0}, {0, 3, 0}, 5)));
  EXPECT_EQ(macroInsPath(near.get(), &settings, s.model()), 1);
  EXPECT_EQ(instest::marksOf(take()), (std::vector<int>{114, 115}));
  OwnedPath far(instest::makePath(instest::line({0, 10, 0}, {5, 10, 0}, 5)));
  EXPECT_EQ(macroInsPath(far.get(), &settings, s.model()), 1);
  const std::vector<Event> ev = take();
  EXPECT_EQ(instest::marksOf(ev), (std::vector<int>{114, 111, 115})) << instest::dump(ev);
}

}  // namespace
