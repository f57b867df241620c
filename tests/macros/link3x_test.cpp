// Three-axis link moves on boxes: the escape out of a slot between two blocks
// (direction and height worked out by hand), detours with one and two via
// points, plane and direct links, the approach and retract, messages 5501 and
// 5502, the moves without a writer, the contact-check switches, the segment
// guards; every written move clears the part by the exact lift reference, and
// the output does not depend on the number of threads.
#include "macros/link3x.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "drop_model_fixture.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "macros/link_output.h"
#include "surface/tool_lift.h"

namespace {

using droptest::Scene;
using droptest::box;
using droptest::floorBox;
using droptest::operator+;

struct Written {
  int kind;
  double value;
  Vec3 p;
  int anyContact;  // both any-contact switches on
  int partCheck;
};
std::vector<Written> written;
int writerResult = 0;

int capture(int kind, double value, const Vec3& p) {
  written.push_back({kind, value, p, surfCheckAnyContact() && surfCheckTriAnyContact(), toolAsmModel()->partCheck});
  return writerResult;
}

class Link3x : public macrotest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    written.clear();
    writerResult = 0;
    settings = pathSettingsInitial();
    settings.clearanceHeight = 50.0;
    msgSetOutputContext(&tap.context);
  }
  void TearDown() override {
    msgSetOutputContext(nullptr);
    RunFixture::TearDown();
  }
  static void installWriter(int forcePlane = 0) {
    Link3xHooks h{};
    h.moveWriter = capture;
    h.forcePlane = forcePlane;
    linkSet3xHooks(h);
  }
  std::vector<std::string> sent(const std::string& number) {
    std::vector<std::string> out;
    for (const std::string& l : tap.take())
      if (l.find("text=\"" + number + ",") != std::string::npos) out.push_back(l);
    return out;
  }
  // The written points from `start` on clear the part, move by move.
  static void expectWrittenClear(const Scene& s, Vec3 start) {
    for (const Written& w : written) {
      EXPECT_TRUE(droptest::moveClear(s, start, w.p, 1e-6));
      start = w.p;
    }
  }
  PathSettings settings;
  fwtest::RecordTap tap{{0}};
  // Every drop path runs a team: two threads keep the tests short on a busy
  // machine (the team sizes are compared below).
  droptest::Threads team{2};
};

// A slot between two blocks (tops at z = 1 for x <= 0 and x >= 4) on the
// floor, a ball of radius 2: the escape widens it to 2.2 and tries eight
// directions 0.22 away, starting with the one from the reference point. By
// hand: beside the left block at x = 1 the lowest is +x, resting on the
// block's edge at 1 + sqrt(2.2^2 - 1.22^2), raised by the margin 0.4; in the
// middle the floor (2.2) ties five directions and the first in order wins.
TEST_F(Link3x, EscapeFromASlotBetweenTwoBlocks) {
  const auto mesh = floorBox() + box(-40, -40, -5, 0, 40, 1) + box(4, -40, -5, 40, 40, 1);
  const double edge = 1.0 + std::sqrt(2.2 * 2.2 - 1.22 * 1.22) + 0.4;
  struct Case {
    const char* what;
    Vec3 p;
    bool hasRef;
    Vec3 ref;
    int result;
    Vec3 want;
  };
  const Case cases[] = {
      {"beside the left block, reference behind", {1, 0, 3.1}, true, {1, -5, 0}, 1, {1.22, 0, edge}},
      {"beside the right block", {3, 0, 3.1}, true, {3, -5, 0}, 1, {2.78, 0, edge}},
      {"no reference: +x first", {1, 0, 3.1}, false, {}, 1, {1.22, 0, edge}},
      {"middle, +y first", {2, 0, 2.5}, true, {2, -5, 0}, 1, {2, 0.22, 2.6}},
      {"middle, -y first", {2, 0, 2.5}, true, {2, 5, 0}, 1, {2, -0.22, 2.6}},
      {"free with the margin: stays", {2, 0, 3.0}, true, {2, -5, 0}, 0, {2, 0, 3.0}},
      // Resting on the edge: the sideways move would cut, so it only rises.
      {"resting on the edge: only up", {1, 0, 1 + std::sqrt(3.0)}, true, {1, -5, 0}, 1, {1, 0, edge}},
  };
  testsupport::TempDir dir;
  for (int source = 0; source < 3; ++source) {
    const int32_t kind = source == 0 ? kSurfKindTriangles : kSurfKindElements;
    Scene s(kind, mesh, kToolBall, 2.0, 2.0, 0.01, 0.5);
    if (source == 2) {  // the same blocks from an STL file, with grids
      ToolShape* tool = s.model()->tool;
      surfModelFreeGeometry(s.model());
      surfModelInit(s.model(), kSurfKindElements);
      s.model()->tool = tool;
      droptest::loadStl(s.model(), mesh, dir);
      ASSERT_EQ(surfModelBuildGrids(s.model()), 1);
      s.model()->tolerance = 0.01;
      s.model()->step = 0.5;
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " source " + std::to_string(source));
      Vec3 p = c.p;
      EXPECT_EQ(link3xEscape(s.model(), &settings, &p, c.hasRef ? &c.ref : nullptr), c.result);
      droptest::expectNear(p, c.want, 1e-9, "moved point");
    }
  }
}

// Point tests with the margin, the lift, and the segment guards: a segment
// without plan length is the tool at its lower end.
TEST_F(Link3x, PointTestsLiftsAndSegmentGuards) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
    SurfaceModel* m = s.model();
    EXPECT_EQ(link3xPointFree(m, &settings, {0, 0, 1.0}, 0), 1);
    EXPECT_EQ(link3xPointFree(m, &settings, {0, 0, 0.98}, 0), 0);
    EXPECT_EQ(link3xPointFree(m, &settings, {0, 0, 1.395}, 1), 1);
    EXPECT_EQ(link3xPointFree(m, &settings, {0, 0, 1.38}, 1), 0);
    Vec3 p{3, 4, 0.2};
    link3xPointLift(m, &settings, &p);
    droptest::expectNear(p, {3, 4, 1.4}, 1e-12, "lifted from below");
    p = Vec3{3, 4, 7};
    link3xPointLift(m, &settings, &p);
    droptest::expectNear(p, {3, 4, 7}, 1e-12, "already above");
    double rise = -1;
    ToolPath* one = link3xDropPath(m, {1, 1, 2}, {1, 1, 2}, &rise);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->count, 1);
    EXPECT_EQ(rise, 0.0);
    pathFree(one);
    EXPECT_EQ(link3xDropPath(m, {1, 1, 5}, {1, 1, 0.5}, nullptr), nullptr) << "the lower end cuts";
    ToolPath* down = link3xDropPath(m, {1, 1, 5}, {1, 1, 0.5}, &rise);
    ASSERT_NE(down, nullptr);
    EXPECT_NEAR(rise, 0.5, 1e-12);
    pathFree(down);
    EXPECT_EQ(link3xSegmentFree({1, 1, 5}, {1, 1, 1.5}, m, &settings, 1), 1);
    EXPECT_EQ(link3xSegmentFree({-5, 1, 2}, {5, 1, 2}, m, &settings, 1), 1);
    EXPECT_EQ(link3xSegmentFree({-5, 1, 2}, {5, 1, 0.9}, m, &settings, 0), 0);
    ToolPath* two = pathCreate(4, 1);
    EXPECT_EQ(link3xTwoPointPath(two, 2.0, {1, 2, 3}, {1, 2, 3}), 1);
    EXPECT_EQ(two->count, 1);
    EXPECT_EQ(link3xTwoPointPath(two, 2.0, {1, 2, 3}, {4, 2, 3}), 1);
    ASSERT_EQ(two->count, 2);
    EXPECT_EQ(two->points[1].z, 5.0);
    pathFree(two);
  }
}

// A plateau of height 40 with a pit 6 wide round the start (0, 0) and one
// round the end (10, 0): no via point outside the pits is free.
std::vector<droptest::Tri> pitsInAPlateau() {
  return box(-40, -40, -5, -3, 40, 40) + box(3, -40, -5, 7, 40, 40) + box(13, -40, -5, 40, 40, 40) +
         box(-3, 3, -5, 3, 40, 40) + box(-3, -40, -5, 3, -3, 40) + box(7, 3, -5, 13, 40, 40) +
         box(7, -40, -5, 13, -3, 40);
}

struct DetourCase {
  const char* what;
  std::vector<droptest::Tri> obstacle;
  int result;
  std::vector<Vec3> vias;  // from (0, 0, 2) toward (10, 0, 2)
  double step;             // the model's step: fine where a leg only grazes a corner
};

// Worked out by hand for a ball of radius 1 (widened to 1.2, tested 0.4
// lower) between (0, 0, 2) and (10, 0, 2): n = 10, twenty detour steps of 1,
// five spreads; the bump rises by 10 / (2 x 5) per step; left is +y.
std::vector<DetourCase> detourCases() {
  return {
      {"straight is free", {}, 0, {}, 0.25},
      {"low box: the first bump", box(4, -1, -5, 6, 1, 1), 1, {{5, 0, 3}}, 0.25},
      // A tall wall: beside it the legs pass its corner (4, 2) at 0.94 for
      // step 4 and at 1.41 for step 5.
      {"tall wall: left at step 5", box(4, -2, -5, 6, 2, 20), 1, {{5, 5, 2}}, 0.25},
      // A long block: no single via point clears its corners; two at the
      // widest spread 3 to the left pass the corner (1.6, 1) at 1.27.
      {"long block: two via points", box(1.6, -1, -5, 8.4, 1, 3), 2,
       {{5.0 - 50.0 / 12.0, 3, 2}, {5.0 + 50.0 / 12.0, 3, 2}},
       0.05},
      {"walled in", pitsInAPlateau(), -2, {}, 0.25},
      // A slab (top 0.6) that the widened tool clears only 0.4 higher, and a
      // tall post on the middle of the line: the first free via point is the
      // raised one two steps to the left, between the raised ends.
      {"slab and post: raised", box(1.5, -40, -5, 8.5, 40, 0.6) + box(4.8, -0.3, -5, 5.2, 0.3, 40), 3,
       {{0, 0, 2.4}, {5, 2, 2.4}, {10, 0, 2.4}},
       0.25},
  };
}

TEST_F(Link3x, DetourViaPoints) {
  for (const DetourCase& c : detourCases())
    for (int32_t kind : droptest::kKinds) {
      SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
      Scene s(kind, floorBox() + c.obstacle, kToolBall, 1.0, 1.0, 0.01, c.step);
      Vec3 vias[kLink3xMaxVias];
      const Vec3 from{0, 0, 2}, to{10, 0, 2};
      ASSERT_EQ(link3xDetour(from, s.model(), to, &settings, vias), c.result);
      for (size_t k = 0; k < c.vias.size(); ++k) droptest::expectNear(vias[k], c.vias[k], 1e-9, "via point");
    }
}

TEST_F(Link3x, DetourGuards) {
  Scene s(kSurfKindTriangles, floorBox() + box(4, -1, -5, 6, 1, 1), kToolBall, 1.0, 1.0, 0.01, 0.05);
  Vec3 vias[kLink3xMaxVias];
  EXPECT_EQ(link3xDetour({5, 0, 1}, s.model(), {5, 0, 1}, &settings, vias), -1) << "coinciding points in the box";
  EXPECT_EQ(link3xDetour({5, 0, 5}, s.model(), {5, 0, 5}, &settings, vias), 0) << "one free point";
  s.model()->tool->type = kToolFlat;
  s.model()->tool->radius = s.model()->tool->cornerRadius = 0.0;
  s.model()->tool->radius = 1e-6;
  EXPECT_EQ(link3xDetour({0, 0, 0.5}, s.model(), {10, 0, 0.5}, &settings, vias), -2) << "no tool radius";
}

// Direct links: the detour is searched from the end back, so "left" is -y,
// and the via points come out from the start on.
TEST_F(Link3x, DirectLinksWriteTheirViaPointsInOrder) {
  installWriter();
  struct Row {
    int detour;  // index into detourCases()
    std::vector<Vec3> points;
  };
  const Row rows[] = {
      {0, {{10, 0, 2}}},
      {1, {{5, 0, 3}, {10, 0, 2}}},
      {2, {{5, -5, 2}, {10, 0, 2}}},
      {3, {{5.0 - 50.0 / 12.0, -3, 2}, {5.0 + 50.0 / 12.0, -3, 2}, {10, 0, 2}}},
      {5, {{0, 0, 2.4}, {5, -2, 2.4}, {10, 0, 2.4}, {10, 0, 2}}},
  };
  const std::vector<DetourCase> cases = detourCases();
  for (const Row& row : rows)
    for (int32_t kind : droptest::kKinds) {
      SCOPED_TRACE(std::string(cases[row.detour].what) + " kind " + std::to_string(kind));
      Scene s(kind, floorBox() + cases[row.detour].obstacle, kToolBall, 1.0, 1.0, 0.01, cases[row.detour].step);
      written.clear();
      const Vec3 from{0, 0, 2}, to{10, 0, 2};
      const int before = linkOutputHooks().link3x.directCount;
      EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, &to, nullptr), 1);
      EXPECT_EQ(linkOutputHooks().link3x.directCount, before + 1);
      ASSERT_EQ(written.size(), row.points.size());
      for (size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ(written[k].kind, 0);
        droptest::expectNear(written[k].p, row.points[k], 1e-9, "written point");
        EXPECT_EQ(written[k].anyContact, 1) << "strict checks while the move runs";
        EXPECT_EQ(written[k].partCheck, 1);
      }
      expectWrittenClear(s, from);
    }
}

// Plane links by hand: up to the clearance height, across, down; with the
// plane check a tall box raises the traverse to 0.4 above the tool resting on
// it (60 + 1 + 0.4); a failed detour falls back to a checked plane link at
// the higher end.
TEST_F(Link3x, PlaneLinks) {
  const Vec3 from{0, 0, 2}, to{10, 0, 2};
  struct Row {
    const char* what;
    std::vector<droptest::Tri> obstacle;
    int checkPlane, forcePlane;
    double maxDirect;
    std::vector<Vec3> points;
  };
  const Row rows[] = {
      {"forced", {}, 0, 1, 100000, {{0, 0, 50}, {10, 0, 50}, {10, 0, 2}}},
      {"beyond the direct distance", {}, 0, 0, 5, {{0, 0, 50}, {10, 0, 50}, {10, 0, 2}}},
      {"tall box, unchecked", box(4, -1, -5, 6, 1, 60), 0, 1, 100000, {{0, 0, 50}, {10, 0, 50}, {10, 0, 2}}},
      {"tall box, checked", box(4, -1, -5, 6, 1, 60), 1, 1, 100000, {{0, 0, 61.4}, {10, 0, 61.4}, {10, 0, 2}}},
      {"no detour: checked plane at the ends' height", pitsInAPlateau(), 0, 0, 100000,
       {{0, 0, 41.4}, {10, 0, 41.4}, {10, 0, 2}}},
  };
  for (const Row& row : rows)
    for (int32_t kind : droptest::kKinds) {
      SCOPED_TRACE(std::string(row.what) + " kind " + std::to_string(kind));
      Scene s(kind, floorBox() + row.obstacle, kToolBall, 1.0, 1.0, 0.01, 0.25);
      installWriter(row.forcePlane);
      settings.checkPlane = static_cast<int16_t>(row.checkPlane);
      settings.maxDirectLinkDistance = row.maxDirect;
      written.clear();
      EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, &to, nullptr), 1);
      ASSERT_EQ(written.size(), row.points.size());
      for (size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ(written[k].kind, 0);
        droptest::expectNear(written[k].p, row.points[k], 1e-9, "written point");
      }
      if (row.checkPlane || row.obstacle.empty() || !row.forcePlane) expectWrittenClear(s, from);
    }
}

// Approach and retract on the floor (ball radius 1 rests at 1): a point with
// the margin needs no escape; a point on the floor escapes straight up to the
// widened rest plus the margin, 1.6, as the sideways move would rise from the
// floor.
TEST_F(Link3x, ApproachAndRetract) {
  installWriter();
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
    const Vec3 high{0, 0, 2}, low{0, 0, 1};
    written.clear();
    EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, &high, nullptr), 1);
    EXPECT_TRUE(written.empty()) << "nothing to write without an escape";
    EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, &low, nullptr), 1);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].kind, 1);
    EXPECT_EQ(written[0].value, kLink3xEscapeFeed);
    droptest::expectNear(written[0].p, low, 0, "approach ends at the target");
    written.clear();
    EXPECT_EQ(link3xMove(s.model(), &settings, &high, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(written.size(), 1u);
    droptest::expectNear(written[0].p, {0, 0, 50}, 0, "retract to the clearance height");
    written.clear();
    EXPECT_EQ(link3xMove(s.model(), &settings, &low, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].kind, 1);
    droptest::expectNear(written[0].p, {0, 0, 1.6}, 1e-12, "escape");
    droptest::expectNear(written[1].p, {0, 0, 50}, 0, "retract");
    expectWrittenClear(s, low);
    written.clear();
    const Vec3 above{0, 0, 70};
    EXPECT_EQ(link3xMove(s.model(), &settings, &above, nullptr, nullptr, nullptr), 1);
    ASSERT_EQ(written.size(), 1u);
    droptest::expectNear(written[0].p, above, 0, "no descent to the clearance height");
  }
}

// 5502: an approach whose escape ends above the clearance height; 5502 and
// 5501 with the holder check for ends the tool cannot stand at. The switches
// come back on every return.
TEST_F(Link3x, CollisionMessages) {
  installWriter();
  Scene s(kSurfKindTriangles, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
  toolAsmSetPartCheck(0);
  const Vec3 low{0, 0, 1}, inside{0, 0, 0.5}, high{0, 0, 2};
  settings.clearanceHeight = 1.5;
  tap.take();
  EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, &low, nullptr), -2);
  EXPECT_EQ(sent("5502").size(), 1u);
  EXPECT_TRUE(written.empty());
  settings.clearanceHeight = 50;
  settings.collisionCheck = 1;
  EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, &inside, nullptr), -2);
  EXPECT_EQ(sent("5502").size(), 1u);
  EXPECT_EQ(link3xMove(s.model(), &settings, &inside, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(sent("5501").size(), 1u);
  EXPECT_EQ(link3xMove(s.model(), &settings, &inside, nullptr, &high, nullptr), -2);
  EXPECT_EQ(sent("5501").size(), 1u);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(surfCheckAnyContact(), 0);
  EXPECT_EQ(surfCheckTriAnyContact(), 0);
  EXPECT_EQ(toolAsmModel()->partCheck, 0) << "the previous part check is back";
  EXPECT_EQ(toolAsmModel()->contactCheck, 0);
  EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(toolAsmModel()->partCheck, 0);
}

// Without a move writer every output answers -3, which ends the move: an
// approach without an escape writes nothing and succeeds.
TEST_F(Link3x, WithoutAWriterTheMoveEndsAtTheFirstOutput) {
  Scene s(kSurfKindElements, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
  const Vec3 from{0, 0, 2}, to{10, 0, 2}, low{0, 0, 1};
  EXPECT_EQ(link3xOutputMove(0, 0.0, from), -3);
  EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, &from, nullptr), 1);
  EXPECT_EQ(link3xMove(s.model(), &settings, nullptr, nullptr, &low, nullptr), -3);
  EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, nullptr, nullptr), -3);
  EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, &to, nullptr), -3);
  settings.maxDirectLinkDistance = 1;
  EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, &to, nullptr), -3);
  // A failing writer ends it the same way after its first point.
  installWriter(1);
  writerResult = -1;
  EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, &to, nullptr), -3);
  EXPECT_EQ(written.size(), 1u);
  EXPECT_EQ(surfCheckAnyContact(), 0);
}

// The insertion's own plane output through the point writer of the output
// switchboard: before anything was output there is no last point to rise from.
std::vector<Vec3> planePoints;
std::vector<int> planeKinds;
int planeWriter(const Vec3& p, int kind) {
  planePoints.push_back(p);
  planeKinds.push_back(kind);
  return 0;
}

TEST_F(Link3x, PlaneOutput) {
  planePoints.clear();
  planeKinds.clear();
  linkSetOutputHooks(planeWriter, nullptr, nullptr);
  EXPECT_EQ(link3xPlaneOutput({1, 2, 3}, 20, 5, 0), 0);
  EXPECT_EQ(link3xPlaneOutput({4, 5, 18}, 20, 5, 0), 0);
  EXPECT_EQ(link3xPlaneOutput({7, 8, 9}, 20, 5, 1), 0);
  const std::vector<Vec3> want = {{1, 2, 20}, {1, 2, 8}, {1, 2, 3}, {1, 2, 20}, {4, 5, 20}, {4, 5, 18}, {7, 8, 9}};
  const std::vector<int> kinds = {0, 0, 1, 0, 0, 1, 1};
  ASSERT_EQ(planePoints.size(), want.size()) << "the rapid to min(20, 23) repeats the point above and is dropped";
  for (size_t k = 0; k < want.size(); ++k) {
    droptest::expectNear(planePoints[k], want[k], 0, "plane output");
    EXPECT_EQ(planeKinds[k], kinds[k]);
  }
}

// The same links on 1, 2, 8 and 16 threads write the same points.
TEST_F(Link3x, SameOutputOnEveryTeamSize) {
  installWriter();
  const std::vector<DetourCase> cases = detourCases();
  for (int32_t kind : droptest::kKinds) {
    Scene s(kind, floorBox() + cases[2].obstacle, kToolBall, 1.0, 1.0, 0.01, cases[2].step);
    std::vector<Written> first;
    for (int threads : {1, 2, 8, 16}) {
      droptest::Threads team(threads);
      written.clear();
      const Vec3 from{0, 0, 2}, to{10, 0, 2};
      EXPECT_EQ(link3xMove(s.model(), &settings, &from, nullptr, &to, nullptr), 1);
      if (threads == 1) {
        first = written;
        continue;
      }
      ASSERT_EQ(written.size(), first.size()) << threads;
      for (size_t k = 0; k < written.size(); ++k) {
        EXPECT_EQ(written[k].p.x, first[k].p.x);
        EXPECT_EQ(written[k].p.y, first[k].p.y);
        EXPECT_EQ(written[k].p.z, first[k].p.z);
      }
    }
  }
}

}  // namespace
