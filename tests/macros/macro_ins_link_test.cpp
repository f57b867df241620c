// Drops and links of the macro insertion on a block (x 2 .. 4, y -1 .. 1,
// top 3) standing on the floor: the clearance link's records by hand, the
// rapid, plane and climb heights by hand, the link to the last point (none),
// the straight link over the floor and the clearance link over the block,
// the near test's z limit, the direct-move test, the nested helix test and
// the colliding tail; every output move clears the part by the exact lift
// reference.
#include "macros/macro_ins_link.h"
#include "macros/macro_ins_geom.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collision/holder_mode.h"
#include "collision/tool_asm.h"
#include "framework/feed.h"
#include "macro_ins_fixture.h"
#include "macros/macro_ins_output.h"
#include "macros/macro_path.h"
#include "macros/owned.h"

namespace {

using droptest::Scene;
using droptest::box;
using droptest::floorBox;
using droptest::operator+;
using instest::Event;

std::vector<liftref::Tri> blockMesh() { return floorBox() + box(2, -1, -5, 4, 1, 3); }

class MacroInsLink : public instest::InsFixture {
 protected:
  // One point output to start from.
  void startAt(const Vec3& p, double tip = 0.0) {
    ASSERT_EQ(macroInsOutputPoint(p, 1, tip), 0);
    take();
  }
};

std::string pointLine(double x, double y, double z, char kind) {
  return instest::text({x, y, z}) + (kind == 'F' ? " F" : " R");
}

std::vector<std::string> lines(const std::vector<Event>& ev) {
  std::vector<std::string> out;
  for (const Event& e : ev) out.push_back(e.point ? instest::text(e.p) + (e.kind == 1 ? " F" : " R") : e.line);
  return out;
}

const std::string kBegin = "12: 5001 elementBegin number=0 kind=4 t1=\"link\" t2=\"\" t3=\"\"";
const std::string kEnd = "12: 5002 elementEnd number=0 kind=4 t1=\"link\" t2=\"\" t3=\"\"";
std::string mark(int code) { return "12: 5005 linkMark code=" + std::to_string(code); }

// By hand: up from the last point to the height, across, down to the target
// raised by the safety distance (left out when that is not 1e-5 below the
// height), then the target as a feed point; heights lowered by the tip offset.
TEST_F(MacroInsLink, ClearanceLinkRecords) {
  struct Case {
    const char* what;
    bool output;
    double tip;
    Vec3 target;
    int oneShot104;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"after output", true, 0.0, {5, 0, 2}, 0,
       {kBegin, mark(101), pointLine(0, 0, 10, 'R'), mark(103), pointLine(5, 0, 10, 'R'), mark(102),
        pointLine(5, 0, 3, 'R'), mark(111), pointLine(5, 0, 2, 'F'), kEnd}},
      {"target close below the height", true, 0.0, {5, 0, 9.5}, 0,
       {kBegin, mark(101), pointLine(0, 0, 10, 'R'), mark(103), pointLine(5, 0, 10, 'R'), mark(102), mark(111),
        pointLine(5, 0, 9.5, 'F'), kEnd}},
      {"nothing output yet", false, 0.0, {5, 0, 2}, 1,
       {kBegin, mark(101), pointLine(5.02, 0, 10, 'R'), mark(104), pointLine(5, 0, 10, 'R'), mark(102),
        pointLine(5, 0, 3, 'R'), mark(111), pointLine(5, 0, 2, 'F'), kEnd}},
      {"tip offset 0.5", true, 0.5, {5, 0, 2}, 0,
       {kBegin, mark(101), pointLine(0, 0, 9.5, 'R'), mark(103), pointLine(5, 0, 9.5, 'R'), mark(102),
        pointLine(5, 0, 2.5, 'R'), mark(111), pointLine(5, 0, 1.5, 'F'), kEnd}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    if (c.output) startAt({0, 0, c.tip}, c.tip);
    macroInsState()->mark104Pending = c.oneShot104;
    EXPECT_EQ(macroInsClearanceLink(10, 1, 0, c.tip, &settings, 0, c.target), 0);
    EXPECT_EQ(lines(take()), c.want);
    EXPECT_EQ(macroInsState()->mark104Pending, 0);
  }
  rec.failFrom = 0;
  EXPECT_EQ(macroInsClearanceLink(10, 1, 0, 0, &settings, 0, {1, 1, 1}), -3);
}

// Flat tool of radius 1; clearance 20, safety 1.
TEST_F(MacroInsLink, HeightsByHand) {
  Scene s(kSurfKindTriangles, blockMesh(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  SurfaceModel* m = s.model();
  struct Rapid {
    const char* what;
    Vec3 from, to;
    double shaft;
    double height;
  };
  const Rapid rapids[] = {
      {"across the block: its top + safety", {0, 0, 0}, {6, 0, 0}, 0, 4},
      {"beside the block", {0, 2.5, 0}, {6, 2.5, 0}, 0, 1},
      {"beside, the shaft (radius 2) reaches it", {0, 2.5, 0}, {6, 2.5, 0}, 4, 4},
      {"near the clearance: the clearance", {0, 0, 19.5}, {6, 0, 0}, 0, 20},
      {"from high above", {0, 0, 30}, {6, 0, 0}, 0, 30},
  };
  for (const Rapid& c : rapids) {
    SCOPED_TRACE(c.what);
    m->tool->shaftDiameter = c.shaft;
    double h = -1;
    EXPECT_EQ(macroInsRapidHeight(c.from, c.to, &settings, m, &h), 0);
    EXPECT_NEAR(h, c.height, 1e-9);
  }
  m->tool->shaftDiameter = 0;
  settings.clearanceHeight = 3.5;  // the plane less the safety distance: 2.5
  struct Plane {
    Vec3 from, to;
    double tip;
    int result;
    double lift;
  };
  const Plane planes[] = {
      {{0, 0, 0}, {6, 0, 0}, 0, 1, 0.5}, {{0, 0, 0}, {6, 0, 0}, 0.2, 1, 0.3}, {{0, 2.5, 0}, {6, 2.5, 0}, 0, 0, 0}};
  for (const Plane& c : planes) {
    m->tool->tipOffset = c.tip;
    double lift = -1;
    EXPECT_EQ(macroInsPlaneLift(c.from, c.to, &settings, m, &lift), c.result);
    EXPECT_NEAR(lift, c.lift, 1e-9);
  }
  m->tool->tipOffset = 0;
  settings.clearanceHeight = 20;
  // Climbing in steps of the radius from a point under the block's top: free
  // from z = 3 on, two steps above the first test at z + 1.
  double lift = -1;
  EXPECT_EQ(macroInsClimbHeight({2.5, 0, 0}, m, &settings, &lift), 1);
  EXPECT_NEAR(lift, 2.0, 1e-9);
  EXPECT_EQ(macroInsClimbHeight({-3, 0, 0}, m, &settings, &lift), 0);
  EXPECT_EQ(lift, 0.0);
  m->tool->radius = 1e-6;
  EXPECT_EQ(macroInsClimbHeight({2.5, 0, 0}, m, &settings, &lift), -4) << "no steps of a vanishing radius";
}

// With the tool assembly and the holder check on, the heights run the path
// check of mode 4 and leave its skip-smoothing switch and shared lift as they
// found them; the block's heights stay those worked by hand.
TEST_F(MacroInsLink, HeightsRestoreTheCheckSwitches) {
  Scene s(kSurfKindTriangles, blockMesh(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  settings.collisionCheck = 1;
  ASSERT_EQ(toolAsmSetupPartOnly(s.model(), &settings), 1);
  for (int32_t skip : {0, 1}) {
    holderCollSetSkipSmoothing(skip);
    holderCollSetLift(0.7);
    double h = -1;
    EXPECT_EQ(macroInsRapidHeight({0, 0, 0}, {6, 0, 0}, &settings, s.model(), &h), 0);
    EXPECT_NEAR(h, 4.0, 1e-9);
    EXPECT_EQ(holderCollGetSkipSmoothing(), skip);
    EXPECT_EQ(holderCollGetLift(), 0.7);
    settings.clearanceHeight = 3.5;
    EXPECT_EQ(macroInsPlaneLift({0, 0, 0}, {6, 0, 0}, &settings, s.model(), &h), 1);
    EXPECT_NEAR(h, 0.5, 1e-9);
    EXPECT_EQ(holderCollGetSkipSmoothing(), skip);
    EXPECT_EQ(holderCollGetLift(), 0.7);
    settings.clearanceHeight = 20;
  }
}

TEST_F(MacroInsLink, LinksOverTheFloorAndTheBlock) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    TearDown();
    SetUp();
    Scene s(kind, blockMesh(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
    SurfaceModel* m = s.model();
    startAt({0, 0, 0});
    EXPECT_EQ(macroInsLink({0.005, 0.009, 0.002}, nullptr, 1, &settings, m), 0);
    EXPECT_TRUE(take().empty()) << "a link to the last point within 0.01 outputs nothing";
    // Over the floor: the straight guide is free (mark 114).
    EXPECT_EQ(macroInsLink({0, 6, 0}, nullptr, 1, &settings, m), 0);
    std::vector<Event> ev = take();
    EXPECT_EQ(instest::marksOf(ev), std::vector<int>{114});
    std::vector<Vec3> pts = instest::pointsOf(ev);
    ASSERT_FALSE(pts.empty());
    droptest::expectNear(pts.back(), {0, 6, 0}, 1e-4, "at the target");
    pts.insert(pts.begin(), Vec3{0, 0, 0});
    EXPECT_TRUE(instest::movesClear(s, pts, 0.02));
    // Across the block the straight guide rises: the clearance link.
    EXPECT_EQ(macroInsLink({6, 6, 0}, nullptr, 1, &settings, m), 0);
    startAt({-1, 0, 0});
    EXPECT_EQ(macroInsLink({7, 0, 0}, nullptr, 1, &settings, m), 0);
    ev = take();
    EXPECT_EQ(instest::marksOf(ev), (std::vector<int>{101, 103, 102, 111}));
    pts = instest::pointsOf(ev);
    pts.insert(pts.begin(), Vec3{-1, 0, 0});
    EXPECT_TRUE(instest::movesClear(s, pts, 0.02));
    EXPECT_NEAR(pts[1].z, 20, 1e-9);
    // A full move by the rapid mode 1: over the block's top + safety (4).
    settings.directLink = 1;
    startAt({-1, 0, 0});
    EXPECT_EQ(macroInsLink({7, 0, 0}, nullptr, 0, &settings, m), 0);
    pts = instest::pointsOf(take());
    ASSERT_EQ(pts.size(), 4u);
    droptest::expectNear(pts[0], {-1, 0, 4}, 1e-9, "up");
    droptest::expectNear(pts[1], {7, 0, 4}, 1e-9, "across");
    droptest::expectNear(pts[2], {7, 0, 1}, 1e-9, "down to the safety height");
    droptest::expectNear(pts[3], {7, 0, 0}, 1e-9, "the target");
    // Mode 2: the clearance 3.5 lifted by the block above 2.5.
    settings.directLink = 2;
    settings.clearanceHeight = 3.5;
    startAt({-1, 0, 0});
    EXPECT_EQ(macroInsLink({7, 0, 0}, nullptr, 0, &settings, m), 0);
    pts = instest::pointsOf(take());
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_NEAR(pts[0].z, 4.0, 1e-9);
  }
}

// Link order 2: a smooth curve from the last point (leaving along +x) to the
// target (entered along +x) over the floor (mark 113), its moves clear; past
// the block's side the curve rises, and the straight guide of order 1 is
// tried next before the clearance link.
TEST_F(MacroInsLink, SmoothCurveLink) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    TearDown();
    SetUp();
    settings.smoothConnect = 2;
    Scene s(kind, blockMesh(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
    startAt({-2, -6, 0});
    startAt({-1, -6, 0});
    const Vec3 next{1, -3, 0};
    EXPECT_EQ(macroInsLink({0, -3, 0}, &next, 1, &settings, s.model()), 0);
    std::vector<Event> ev = take();
    EXPECT_EQ(instest::marksOf(ev), std::vector<int>{113}) << instest::dump(ev);
    std::vector<Vec3> pts = instest::pointsOf(ev);
    ASSERT_GT(pts.size(), 2u) << "a curve, not one move";
    droptest::expectNear(pts.back(), {0, -3, 0}, 1e-4, "at the target");
    for (const Vec3& p : pts) EXPECT_GE(p.x, -1.0 - 1e-9) << "leaves along +x, never back";
    pts.insert(pts.begin(), Vec3{-1, -6, 0});
    EXPECT_TRUE(instest::movesClear(s, pts, 0.02));
    const Vec3 beyond{8, 0, 0};
    EXPECT_EQ(macroInsLink({7, 0, 0}, &beyond, 1, &settings, s.model()), 0);
    ev = take();
    EXPECT_EQ(instest::marksOf(ev), (std::vector<int>{101, 103, 102, 111})) << instest::dump(ev);
  }
}

TEST_F(MacroInsLink, NearTestAndDirectMove) {
  Scene s(kSurfKindTriangles, blockMesh(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
  startAt({0, 0, 0});
  struct Case {
    double limit, distance;
    Vec3 p;
    int near;
  };
  const Case cases[] = {{0, 5, {1, 0, 0.5}, 1},   {0.3, 5, {1, 0, 0.5}, 0}, {0.6, 5, {1, 0, 0.5}, 1},
                        {0, 0.5, {1, 0, 0.5}, 0}, {0, 5, {6, 0, 0}, 0}};
  for (const Case& c : cases) {
    macroInsSwitches()->nearZLimit = c.limit;
    EXPECT_EQ(macroInsNearLast(c.distance, 1, 0.0, c.p, &settings), c.near) << c.limit << " " << c.distance;
  }
  EXPECT_EQ(macroInsNearLast(5, 0, 0.0, {1, 0, 0}, &settings), 0) << "link order 0: never near";
  macroInsSwitches()->nearZLimit = 0;
  EXPECT_EQ(macroInsDirectFree({0, 6, 0}, s.model(), &settings), 1);
  EXPECT_EQ(macroInsDirectFree({6, 0, 0}, s.model(), &settings), 0) << "across the block";
  macroInsSwitches()->approachTest = 0;
  EXPECT_EQ(macroInsDirectFree({6, 0, 0}, s.model(), &settings), 1) << "untested";
}

// Helices (radius 5, rising 1 at the slope 0.02: more than a turn) about the
// origin, a pin at (0, -2) (top 3): laid flat, the helix of radius 5 passes
// it, the nested one of radius 2 (2 x 0.5 x 2) runs over it; a vanishing tool
// radius tests the given radius alone; over the pin's top within 0.1 the
// helix is free.
TEST_F(MacroInsLink, NestedHelices) {
  Scene s(kSurfKindTriangles, floorBox() + box(-0.2, -2.2, -5, 0.2, -1.8, 3), kToolFlat, 0.5, 0.0, 0.01, 0.5);
  MacroDef def = macrotest::shapeDef(kMacroHelix, 2);
  def.helixRadius = 5;
  def.rampHeight = 1;
  def.approachTilt = 0.02;
  def.angleStep = 0.2;
  EXPECT_EQ(macroInsHelixBlocked(&def, &settings, s.model(), {0, 0, 0}), 0);
  EXPECT_EQ(macroInsHelixNestedBlocked(&def, s.model(), &settings, {0, 0, 0}), 1);
  s.model()->tool->radius = 1e-6;
  EXPECT_EQ(macroInsHelixNestedBlocked(&def, s.model(), &settings, {0, 0, 0}), 0);
  s.model()->tool->radius = 0.5;
  def.helixRadius = 2;
  EXPECT_EQ(macroInsHelixBlocked(&def, &settings, s.model(), {0, 0, 0}), 1) << "runs over the pin";
  EXPECT_EQ(macroInsHelixBlocked(&def, &settings, s.model(), {0, 0, 2.95}), 0) << "0.05 below its top";
  EXPECT_EQ(macroInsHelixBlocked(&def, &settings, s.model(), {0, 0, 2.85}), 1) << "0.15 below its top";
}

// A dropped tilted-line retract clears the part by the lift reference; the
// tail of a path that sinks into the floor is cut.
TEST_F(MacroInsLink, MacroDropAndCollidingTail) {
  for (int32_t kind : droptest::kKinds) {
    Scene s(kind, blockMesh(), kToolFlat, 1.0, 0.0, 0.01, 0.5);
    MacroDef def = macrotest::shapeDef(kMacroTiltedLine, 6);
    def.retractTilt = 0.3;
    OwnedMacro m(macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &def, 1, nullptr, 0, nullptr));
    ASSERT_TRUE(m);
    OwnedPath d(macroInsDropMacroPath(m.get(), &settings, s.model()));
    ASSERT_TRUE(d);
    std::vector<Vec3> pts(d->points, d->points + d->count);
    EXPECT_TRUE(instest::movesClear(s, pts, 0.02));
    double top = 0;
    for (const Vec3& p : pts) top = std::max(top, p.z);
    EXPECT_NEAR(top, 3.0, 0.02) << "over the block";
    for (int i = 0; i < d->count; ++i) EXPECT_NE(pathPointKind(d.get(), i), PATH_KIND_LINK);

    OwnedPath tail(instest::makePath(instest::line({-10, 0, 0}, {-5, 0, 0}, 5)));
    tail->points[4].z = tail->points[5].z = -0.5;
    EXPECT_EQ(macroInsTrimColliding(tail.get(), s.model()), 1);
    EXPECT_EQ(tail->count, 4);
    EXPECT_EQ(macroInsTrimColliding(tail.get(), s.model()), 0);
  }
}

}  // namespace
