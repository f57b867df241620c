#include "macros/link5x_move.h"

#include "collision/tool_asm.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_tri.h"
#include "macros/link_output.h"
#include "support/capsule_lift.h"
#include "support/outline_box_reference.h"
#include "support/time_bound.h"
#include "surface/tool_lift.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::centreBox;
using link5xtest::kR;
using link5xtest::kS;
using link5xtest::unitAxis;

const Vec3 kUp{0, 0, 1};
// Teams of the thread-count comparison (two under the sanitizers).
const std::vector<int> kTeams = kTestSanitized ? std::vector<int>{1, 16} : std::vector<int>{1, 2, 8, 16};

// ---- a capturing writer ------------------------------------------------------------------

struct Written {
  Vec3 point, axis;
  int kind;
};
struct Capture {
  std::vector<Written> points;
  Vec3 axis{0, 0, 1};
  int failFrom = -1;  // the point writer fails from this point on (-1 never)
};
Capture& cap() {
  static Capture c;
  return c;
}
int capturePoint(const Vec3& p, int kind) {
  cap().points.push_back({p, cap().axis, kind});
  return cap().failFrom >= 0 && static_cast<int>(cap().points.size()) > cap().failFrom ? -1 : 0;
}
int captureAxis(const Vec3& a, int) {
  cap().axis = a;
  return 0;
}

std::vector<std::string> sent(fwtest::RecordTap& tap, const std::string& number) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take())
    if (l.find("text=\"" + number) != std::string::npos) out.push_back(l);
  return out;
}

class Link5xMoves : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    // The moves turn the contact switches on themselves.
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    msgSetOutputContext(&tap.context);
  }
  void TearDown() override {
    msgSetOutputContext(nullptr);
    BoxFixture::TearDown();
  }
  // Expected writes: (point, axis, kind) worked by hand.
  void expectWritten(const std::vector<Written>& expected, double tol = 1e-9) {
    const std::vector<Written>& got = cap().points;
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("point " + std::to_string(i));
      EXPECT_NEAR(got[i].point.x, expected[i].point.x, tol);
      EXPECT_NEAR(got[i].point.y, expected[i].point.y, tol);
      EXPECT_NEAR(got[i].point.z, expected[i].point.z, tol);
      EXPECT_NEAR(got[i].axis.x, expected[i].axis.x, 1e-9);
      EXPECT_NEAR(got[i].axis.y, expected[i].axis.y, 1e-9);
      EXPECT_NEAR(got[i].axis.z, expected[i].axis.z, 1e-9);
      EXPECT_EQ(got[i].kind, expected[i].kind);
    }
  }
  // The switches are back: any-contact off (a ball resting 1 above the top
  // is free again), the part check as it was.
  void expectSwitchesRestored(int32_t partCheck) {
    EXPECT_EQ(surfModelCheckTool(&part, {0, 0, 1}, kUp, 20, nullptr, 0.0), 1);
    EXPECT_EQ(toolAsmModel()->partCheck, partCheck);
    EXPECT_EQ(toolAsmModel()->contactCheck, 0);
  }
  // A fresh fixture with holder and head over the centre box, and the extra
  // box when asked.
  void freshHolderScene(bool withExtra, const Box& extra) {
    TearDown();
    SetUp();
    std::vector<Box> boxes = {centreBox()};
    if (withExtra) boxes.push_back(extra);
    holderSetup(boxes);
    tap.take();
    // The searches on the calling thread alone: these scenes are many.
    omp_set_num_threads(1);
  }
  // 0 full link, 1 direct link over the plane, 2 retract from `from`, 3
  // approach to `to`.
  int moveOfKind(int kind, const Vec3& from, const Vec3& to, const Vec3& fromAxis, const Vec3& toAxis) {
    switch (kind) {
      case 0: return link5xFullLink(&part, &settings, from, to, fromAxis, toAxis);
      case 1: return link5xDirectPlane(&part, &settings, from, to, fromAxis, toAxis);
      case 2: return link5xRetract(&part, &settings, from, fromAxis);
      default: return link5xApproach(&part, &settings, to, toAxis);
    }
  }
  int move(const Vec3* from, const Vec3* to, const Vec3& fromAxis, const Vec3& toAxis) {
    return link5xMove(&part, &settings, from, to, fromAxis, toAxis);
  }

  fwtest::RecordTap tap{{0}};
};

// The centre box and an overhang to the +x side, far above its top.
Box overhang() { return Box{{46, -10, 52}, {56, 10, 62}}; }

TEST_F(Link5xMoves, NothingToJoin) {
  partOnly({centreBox()});
  toolAsmSetPartCheck(0);
  EXPECT_EQ(move(nullptr, nullptr, kUp, kUp), 0);
  EXPECT_TRUE(cap().points.empty());
  EXPECT_EQ(toolAsmModel()->partCheck, 0);
}

// Approaches and retracts over the box top z = 0 (clearance height 100,
// S = 5, R = 5: the ball's centre must stay R + S above the top along the
// tested positions).
TEST_F(Link5xMoves, ApproachAndRetractByHand) {
  settings.maxTilt = 1.0;
  partOnly({centreBox(), overhang()});
  const Vec3 a30 = unitAxis(30, 90), a45 = unitAxis(45, 0);
  {
    // Down to the run start: clearance height, S above the start along the
    // axis, then the start as a feed point (S above repeats and is dropped).
    const Vec3 to{0, 0, 12};
    ASSERT_EQ(move(nullptr, &to, kUp, kUp), 1);
    expectWritten({{{0, 0, 100}, kUp, 0}, {{0, 0, 17}, kUp, 0}, {{0, 0, 12}, kUp, 1}});
  }
  {
    cap().points.clear();
    const Vec3 to{3, 0, 11};
    const Vec3 q = vec3Add(to, vec3Scale(kS, a30));
    ASSERT_EQ(move(nullptr, &to, kUp, a30), 1);
    expectWritten({{{q.x, q.y, 100}, a30, 0}, {q, a30, 0}, {to, a30, 1}});
  }
  {
    // Clear movement 1: S up in z instead of along the axis.
    cap().points.clear();
    settings.clearanceMovement = 1;
    const Vec3 to{3, 0, 11};
    ASSERT_EQ(move(nullptr, &to, kUp, a30), 1);
    expectWritten({{{3, 0, 100}, a30, 0}, {{3, 0, 16}, a30, 0}, {to, a30, 1}});
    settings.clearanceMovement = 2;
  }
  {
    cap().points.clear();
    const Vec3 to{0, 0, 2.0};  // the ball in the top: the start fails
    EXPECT_EQ(move(nullptr, &to, kUp, kUp), -2);
    EXPECT_TRUE(cap().points.empty());
    EXPECT_EQ(sent(tap, "5502").size(), 1u);
  }
  {
    // Retract: the end, then (under a pending link element) the clearance height.
    cap().points.clear();
    const Vec3 from{0, 0, 12};
    ASSERT_EQ(move(&from, nullptr, kUp, kUp), 1);
    expectWritten({{from, kUp, 0}, {{0, 0, 100}, kUp, 0}});
  }
  {
    // Above the clearance height: no further rise.
    cap().points.clear();
    const Vec3 from{0, 0, 150};
    ASSERT_EQ(move(&from, nullptr, kUp, kUp), 1);
    expectWritten({{from, kUp, 0}});
  }
  {
    // Leaning into the overhang: the pull-out along the axis fails, the
    // vertical rise with the axis kept is free.
    cap().points.clear();
    const Vec3 from{0, 0, 12};
    ASSERT_EQ(move(&from, nullptr, a45, a45), 1);
    expectWritten({{from, a45, 0}, {{0, 0, 100}, a45, 0}});
  }
  {
    // Under the overhang: no way out.
    cap().points.clear();
    tap.take();
    const Vec3 from{51, 0, 12};
    EXPECT_EQ(move(&from, nullptr, kUp, kUp), -2);
    EXPECT_TRUE(cap().points.empty());
    EXPECT_EQ(sent(tap, "5501").size(), 1u);
  }
  expectSwitchesRestored(1);
}

// The z-lift of the approach: the tested tip S below the raised point.
TEST_F(Link5xMoves, ApproachLiftsInWholeSteps) {
  partOnly({centreBox()});
  settings.clearanceMovement = 0;  // no offset of the start
  // From 6 above the top with a vertical axis: the tested centre 6 + d - S
  // must clear R, d = k R / 2: d = 2.5 gives 3.5, d = 5 gives 6.
  const Vec3 to{0, 0, 6};
  ASSERT_EQ(move(nullptr, &to, kUp, kUp), 1);
  expectWritten({{{0, 0, 100}, kUp, 0}, {{0, 0, 11}, kUp, 0}, {to, kUp, 0}});
}

TEST_F(Link5xMoves, FullLinkByHand) {
  partOnly({centreBox()});
  {
    // Equal vertical axes: up to the clearance height, across, down to S above
    // the next start, the start as a feed point.
    const Vec3 from{-10, 0, 12}, to{10, 0, 12};
    ASSERT_EQ(move(&from, &to, kUp, kUp), 1);
    expectWritten({{from, kUp, 0},
                   {{-10, 0, 100}, kUp, 0},
                   {{10, 0, 100}, kUp, 0},
                   {{10, 0, 17}, kUp, 0},
                   {to, kUp, 1}});
  }
  {
    // An end axis tilted 60 degrees with a plane angle of 45: the traverse
    // ends tilted 45 towards it, then the end axis at the same position.
    cap().points.clear();
    const Vec3 a60 = unitAxis(60, 0), a45 = unitAxis(45, 0);
    const Vec3 from{-10, 0, 12}, to{30, 0, 10};
    const Vec3 D = vec3Add(to, vec3Scale(kS, a60));
    ASSERT_EQ(move(&from, &to, kUp, a60), 1);
    expectWritten({{from, kUp, 0},
                   {{-10, 0, 100}, kUp, 0},
                   {{D.x, D.y, 100}, a45, 0},
                   {{D.x, D.y, 100}, a60, 0},
                   {D, a60, 0},
                   {to, a60, 1}});
  }
  {
    // Plane angle 0 and two tilted axes: the traverse starts vertical and
    // ends tilted by 0.00174528 rad towards the end axis.
    cap().points.clear();
    settings.maxPlaneAngleDeg = 0;
    const Vec3 a0 = unitAxis(30, 180), a1 = unitAxis(30, 0);
    const Vec3 from{-30, 0, 10}, to{30, 0, 10};
    const Vec3 D = vec3Add(to, vec3Scale(kS, a1));
    const Vec3 T1{std::sin(0.00174528), 0, std::cos(0.00174528)};
    ASSERT_EQ(move(&from, &to, a0, a1), 1);
    expectWritten({{from, a0, 0},
                   {{-30, 0, 100}, a0, 0},
                   {{-30, 0, 100}, kUp, 0},
                   {{D.x, D.y, 100}, T1, 0},
                   {{D.x, D.y, 100}, a1, 0},
                   {D, a1, 0},
                   {to, a1, 1}});
  }
  expectSwitchesRestored(1);
}

TEST_F(Link5xMoves, DirectOrFullByDistanceAndAngle) {
  partOnly({centreBox()});
  const Vec3 from{-5, 0, 12}, to{5, 0, 12};
  struct Case {
    int direct;
    double degrees;
    bool expectDirect;
  } cases[] = {{1, 14.9, true}, {1, 15.1, false}, {0, 0.0, false}, {0, 14.9, false}, {1, 0.0, true}};
  for (const Case& c : cases) {
    cap().points.clear();
    settings.directLink = static_cast<int16_t>(c.direct);
    const Vec3 a1 = unitAxis(c.degrees, 0);
    ASSERT_EQ(move(&from, &to, kUp, a1), 1);
    bool high = false;
    for (const Written& w : cap().points) high = high || w.point.z > 99;
    EXPECT_EQ(!high, c.expectDirect) << c.direct << " " << c.degrees;
  }
  // Beyond the longest direct link: the full link.
  cap().points.clear();
  settings.directLink = 1;
  settings.maxDirectLinkDistance = 9.99;
  ASSERT_EQ(move(&from, &to, kUp, kUp), 1);
  EXPECT_NEAR(cap().points[1].point.z, 100, 1e-12);
}

TEST_F(Link5xMoves, DirectLinksByHand) {
  partOnly({centreBox()});
  settings.directLink = 1;
  const Vec3 from{-5, 0, 12}, to{5, 0, 12};
  {
    // Over the plane: S above the next start is the traverse height (its
    // tested centre 12 is clear), one traverse point for equal axes.
    ASSERT_EQ(move(&from, &to, kUp, kUp), 1);
    expectWritten({{from, kUp, 0}, {{-5, 0, 17}, kUp, 0}, {{5, 0, 17}, kUp, 0}, {to, kUp, 1}});
  }
  {
    // Along the axes, common lift: the lower end raised to the higher one.
    cap().points.clear();
    settings.rapidLogic = 1;
    ASSERT_EQ(move(&from, &to, kUp, kUp), 1);
    expectWritten({{{-5, 0, 17}, kUp, 0}, {{5, 0, 17}, kUp, 0}, {to, kUp, 1}});
  }
  {
    // Over the plane with a turn of 10 degrees: the clearance feed on the
    // traverse (kind 1), turned in 2 steps of at most 5.1 degrees, and the
    // feed restored.
    cap().points.clear();
    settings.rapidLogic = 0;
    const double feedBefore = feedOutput().current;
    const int topBefore = feedOutput().feeds.top;
    const Vec3 a10 = unitAxis(10, 0);
    const Vec3 H = vec3Add(to, vec3Scale(kS, a10));
    ASSERT_EQ(move(&from, &to, kUp, a10), 1);
    const double t = std::max(12.0, H.z);
    expectWritten({{from, kUp, 0},
                   {{-5, 0, t}, kUp, 0},
                   {{0.5 * (-5 + H.x), 0, t}, unitAxis(5, 0), 1},
                   {{H.x, 0, t}, a10, 1},  // Q and H repeat it and are dropped
                   {to, a10, 1}});
    EXPECT_EQ(feedOutput().current, feedBefore);
    EXPECT_EQ(feedOutput().feeds.top, topBefore);
    EXPECT_EQ(feedOutput().saveMode, 0);
  }
  expectSwitchesRestored(1);
}

// An end the tool cannot be pulled out of: 5501, or 6103 for the end of a
// direct link over the plane; nothing is written and the switches are back.
TEST_F(Link5xMoves, BlockedEndsByMessage) {
  partOnly({centreBox()});
  const Vec3 good{0, 0, 12}, bad{5, 0, 2};  // the ball of `bad` in the top
  struct Case {
    int direct, rapidLogic;
    bool fromBad;
    const char* message;
  } cases[] = {
      {0, 0, true, "5501"}, {0, 0, false, "5501"},  // full link
      {1, 0, true, "5501"}, {1, 0, false, "6103"},  // direct over the plane
      {1, 1, true, "5501"}, {1, 2, false, "5501"},  // direct along the axes
  };
  for (const Case& c : cases) {
    cap() = Capture{};
    tap.take();
    settings.directLink = static_cast<int16_t>(c.direct);
    settings.rapidLogic = static_cast<int16_t>(c.rapidLogic);
    const Vec3& from = c.fromBad ? bad : good;
    const Vec3& to = c.fromBad ? good : bad;
    EXPECT_EQ(move(&from, &to, kUp, kUp), -2) << c.message;
    EXPECT_TRUE(cap().points.empty());
    const std::vector<std::string> lines = tap.take();
    int count = 0;
    for (const std::string& l : lines) count += l.find("text=\"") != std::string::npos;
    EXPECT_EQ(count, 1) << c.message;
    for (const std::string& l : lines) {
      if (l.find("text=\"") != std::string::npos) {
        EXPECT_NE(l.find(std::string("text=\"") + c.message), std::string::npos) << l;
      }
    }
    expectSwitchesRestored(1);
  }
}

// Point outputs that fail end the move with -3; the switches and the feed
// are restored all the same.
TEST_F(Link5xMoves, FailedOutputEndsTheMove) {
  partOnly({centreBox()});
  toolAsmSetPartCheck(0);
  const Vec3 from{-5, 0, 12}, to{5, 0, 12};
  const Vec3 a10 = unitAxis(10, 0);
  const double feedBefore = feedOutput().current;
  struct Case {
    int direct, rapidLogic, failFrom;
    const Vec3* from;
    const Vec3* to;
  } cases[] = {
      {0, 0, 0, nullptr, &to},  {0, 0, 1, nullptr, &to}, {0, 0, 0, &from, nullptr}, {0, 0, 1, &from, nullptr},
      {0, 0, 2, &from, &to},    {1, 0, 0, &from, &to},   {1, 0, 2, &from, &to},     {1, 0, 3, &from, &to},
      {1, 1, 0, &from, &to},    {1, 1, 1, &from, &to},
  };
  for (const Case& c : cases) {
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    cap().failFrom = c.failFrom;
    settings.directLink = static_cast<int16_t>(c.direct);
    settings.rapidLogic = static_cast<int16_t>(c.rapidLogic);
    EXPECT_EQ(move(c.from, c.to, kUp, a10), -3) << c.direct << c.rapidLogic << c.failFrom;
    EXPECT_EQ(static_cast<int>(cap().points.size()), c.failFrom + 1);
    EXPECT_EQ(feedOutput().current, feedBefore);
    EXPECT_EQ(feedOutput().saveMode, 0);
    expectSwitchesRestored(0);
  }
}

// A triangle model's moves go out through the triangle generator's point
// output: its last point moves, the element generator's does not.
TEST_F(Link5xMoves, TriangleModelWritesThroughItsGenerator) {
  EXPECT_EQ(link5xOutputMove(kSurfKindTriangles, 0, kUp, {1, 2, 3}), 0);
  ASSERT_EQ(cap().points.size(), 1u);
  EXPECT_EQ(cap().points[0].point.y, 2.0);
  Vec3 last{};
  EXPECT_EQ(linkMacroTriLastPoint(&last), 1);
  EXPECT_EQ(last.z, 3.0);
  EXPECT_EQ(linkMacroElemLastPoint(nullptr), 0);
}

TEST_F(Link5xMoves, TraversePointCounts) {
  struct Case {
    double turnDeg, stepDeg;
    size_t points;
  } cases[] = {{22, 5, 5}, {0, 5, 1}, {4.9, 5, 1}, {5.1, 5, 2}, {10, 0, 100}, {0, 0, 1}, {600, 1, 100}};
  for (const Case& c : cases) {
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    const Vec3 a1 = unitAxis(c.turnDeg, 0);
    const double cosStep = std::cos(c.stepDeg * 3.141592653589793 / 180);
    EXPECT_EQ(link5xOutputTraverse({0, 0, 0}, kUp, {10, 0, 0}, a1, 0, cosStep, kSurfKindElements), 0);
    ASSERT_EQ(cap().points.size(), c.points) << c.turnDeg;
    const Written& last = cap().points.back();
    EXPECT_NEAR(last.point.x, 10, 1e-12);
    EXPECT_NEAR(vec3Dot(last.axis, a1), 1.0, 1e-12);
    EXPECT_NEAR(cap().points[0].point.x, 10.0 / c.points, 1e-12);
  }
}

// ---- every written move clears the part; the same writes on any team -------------------------------

// The ball column (centre, axis and 20 of shank) against the box triangles,
// sampled along each written move with the axis turned evenly.
double smallestClearance(const std::vector<Written>& w, const std::vector<capsule::Triangle>& mesh,
                         double shank = 20.0) {
  long double least = 1e300L;
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    const double angle = std::acos(std::max(-1.0, std::min(1.0, vec3Dot(w[i].axis, w[i + 1].axis))));
    for (int k = 0; k <= 40; ++k) {
      const double t = k / 40.0;
      const Vec3 p = vec3Add(vec3Scale(1 - t, w[i].point), vec3Scale(t, w[i + 1].point));
      Vec3 a = w[i].axis;
      if (angle > 1e-9) {
        const double s0 = std::sin((1 - t) * angle) / std::sin(angle), s1 = std::sin(t * angle) / std::sin(angle);
        a = vec3Add(vec3Scale(s0, w[i].axis), vec3Scale(s1, w[i + 1].axis));
      }
      least = std::min(least, capsule::columnDistance(mesh, kR, {p.x, p.y, p.z}, {a.x, a.y, a.z}, 0.0, shank));
    }
  }
  return static_cast<double>(least);
}

std::vector<capsule::Triangle> meshOf(const std::vector<Box>& boxes) {
  std::vector<capsule::Triangle> mesh;
  for (const Box& b : boxes)
    for (const auto& t : asmref::boxTriangles(b))
      mesh.push_back({{t.p[0][0], t.p[0][1], t.p[0][2]}, {t.p[1][0], t.p[1][1], t.p[1][2]},
                      {t.p[2][0], t.p[2][1], t.p[2][2]}});
  return mesh;
}

TEST_F(Link5xMoves, WrittenMovesClearThePartOnAnyTeam) {
  const std::vector<Box> boxes = {centreBox(), Box{{-5, -20, 0}, {5, 20, 30}}};
  partOnly(boxes);
  part.step = 2.0;  // the tolerance of the searches along the axes: min(R / 2, step)
  const std::vector<capsule::Triangle> mesh = meshOf(boxes);
  settings.maxLinkAxisAngleDeg = 90;
  struct Case {
    Vec3 from, to;
    double tilt0, az0, tilt1, az1;
    int direct, rapidLogic, checkPlane;
    bool teams;  // compared on every team
  } cases[] = {
      {{-15, 0, 8}, {15, 0, 8}, 0, 0, 0, 0, 1, 0, 0, false},      // direct over the plane, across the wall
      {{-18, 0, 8}, {18, 0, 8}, 10, 0, 10, 180, 1, 2, 0, false},  // along the axes, via point
      {{-18, 0, 8}, {18, 0, 8}, 10, 0, 5, 180, 1, 1, 0, false},   // along the axes, common lift
      {{-18, 0, 8}, {18, 0, 8}, 30, 180, 30, 0, 0, 0, 1, false},  // full link, tilted reach
      {{-400, 0, -5}, {400, 0, -5}, 0, 0, 0, 0, 0, 0, 1, false},  // full link, long plane search
      // A long traverse: its sweeps run on the team.
      {{-400, 0, -5}, {400, 0, -5}, 10, 90, 0, 0, 1, 0, 0, true},  // direct link
  };
  for (const Case& c : cases) {
    settings.directLink = static_cast<int16_t>(c.direct);
    settings.rapidLogic = static_cast<int16_t>(c.rapidLogic);
    settings.checkPlane = static_cast<int16_t>(c.checkPlane);
    settings.clearanceHeight = 20;  // below the wall's top: the searches must rise
    const Vec3 a0 = unitAxis(c.tilt0, c.az0), a1 = unitAxis(c.tilt1, c.az1);
    std::vector<Written> first;
    for (int threads : c.teams ? kTeams : std::vector<int>{1}) {
      omp_set_num_threads(threads);
      cap() = Capture{};
      linkSetOutputHooks(capturePoint, nullptr, nullptr);  // a new output: the first point is written
      ASSERT_EQ(move(&c.from, &c.to, a0, a1), 1) << c.rapidLogic << " on " << threads;
      if (threads == 1) {
        first = cap().points;
        // From the run end to the next start: every sample keeps the ball
        // column R clear of the part (less the model's tolerance).
        std::vector<Written> route = {{c.from, a0, 0}};
        route.insert(route.end(), first.begin(), first.end());
        EXPECT_GE(smallestClearance(route, mesh), kR - 0.01) << c.rapidLogic;
        continue;
      }
      ASSERT_EQ(cap().points.size(), first.size()) << threads;
      for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(std::memcmp(&cap().points[i].point, &first[i].point, sizeof(Vec3)), 0) << threads;
        EXPECT_EQ(std::memcmp(&cap().points[i].axis, &first[i].axis, sizeof(Vec3)), 0) << threads;
        EXPECT_EQ(cap().points[i].kind, first[i].kind);
      }
    }
  }
  omp_set_num_threads(16);
}

// The turns of a full link at the traverse height between an end axis and
// its traverse axis (plane angle 0: an end tilted 60 degrees turns from or to
// the vertical at the clearance height 100). Free ones are written as worked
// by hand and keep the ball column R clear of the part by the reference; a
// block over the turned tool, which the traverse's disc test below the
// traverse does not see, ends the move with -2 before anything is written,
// where the route written without the turn test is shown to collide.
TEST_F(Link5xMoves, FullLinkTestsTheTurnsAtTheTraverseHeight) {
  const Box overFrom{{-3, -3, 112}, {3, 3, 120}}, overTo{{1.33, -3, 112}, {7.33, 3, 120}};
  const Vec3 a60 = unitAxis(60, 0);
  struct Case {
    bool atStart;
    std::vector<Box> extra;
  } cases[] = {{true, {}}, {true, {overFrom}}, {false, {}}, {false, {overTo}}};
  for (const Case& c : cases) {
    const bool blocked = !c.extra.empty();
    SCOPED_TRACE(std::string(c.atStart ? "start" : "end") + (blocked ? " blocked" : " free"));
    TearDown();
    SetUp();
    std::vector<Box> boxes = {centreBox()};
    for (const Box& b : c.extra) boxes.push_back(b);
    partOnly(boxes);
    tap.take();
    settings.checkPlane = 1;
    settings.maxPlaneAngleDeg = 0;
    Vec3 from{0, 0, 12}, to{-60, 0, 12}, fromAxis = a60, toAxis = kUp;
    std::vector<Written> route = {{from, a60, 0},           {{0, 0, 100}, a60, 0},   {{0, 0, 100}, kUp, 0},
                                  {{-60, 0, 100}, kUp, 0}, {{-60, 0, 17}, kUp, 0}, {to, kUp, 1}};
    if (!c.atStart) {
      std::swap(from, to);
      std::swap(fromAxis, toAxis);
      // The end tilts by 0.00174528 rad over the traverse.
      const Vec3 D = vec3Add(to, vec3Scale(kS, a60)), T1{std::sin(0.00174528), 0, std::cos(0.00174528)};
      route = {{from, kUp, 0},          {{-60, 0, 100}, kUp, 0}, {{D.x, 0, 100}, T1, 0},
               {{D.x, 0, 100}, a60, 0}, {D, a60, 0},            {to, a60, 1}};
    }
    const int r = move(&from, &to, fromAxis, toAxis);
    EXPECT_EQ(toolAsmModel()->partCheck, 1);
    EXPECT_EQ(toolAsmModel()->contactCheck, 0);
    if (blocked) {
      EXPECT_EQ(r, -2);
      EXPECT_TRUE(cap().points.empty());
      EXPECT_TRUE(sent(tap, "55").empty());
      EXPECT_LT(smallestClearance(route, meshOf(boxes)), kR - 1.0);
      continue;
    }
    ASSERT_EQ(r, 1);
    expectWritten(route);
    EXPECT_GE(smallestClearance(route, meshOf(boxes)), kR - 0.01);
  }
}

// The rises of a full link, and of a direct link over the plane, from the
// clearance height (100) on to a traverse raised over a wall (top 250), the
// holder and head against the part (the two links write the same). Free:
// written as worked by hand, the traverse where the holder's foot (50 above
// the tip, the tip S below the traverse) clears the wall's top, and every
// sampled position clear by the outline reference. A shelf over either end
// above the head's reach at the clearance height ends the move with -2
// before anything is written; the traverse then has to pass over the shelf,
// and the rise to it, which the z-lifts up to the clearance height leave
// out, goes through it.
TEST_F(Link5xMoves, LinksTestTheRisesAboveTheClearanceHeight) {
  const Box wall{{-5, -20, 0}, {5, 20, 250}};
  // The ends beyond the head's reach (radius 60) of the wall; the shelves
  // within it, out of the tool's column (the pull-out would see them there).
  const Box shelfFrom{{-45, -10, 320}, {-35, 10, 325}}, shelfTo{{35, -10, 320}, {45, 10, 325}};
  const Vec3 from{-70, 0, 12}, to{70, 0, 12};
  // Samples of the written moves (all vertical) that the outline finds in a box.
  auto hits = [](const std::vector<Written>& w, const std::vector<Box>& boxes) {
    int count = 0;
    for (size_t i = 0; i + 1 < w.size(); ++i)
      for (int k = 0; k <= 400; ++k) {
        const Vec3 p = vec3Add(vec3Scale(1 - k / 400.0, w[i].point), vec3Scale(k / 400.0, w[i + 1].point));
        for (const Box& b : boxes) count += link5xtest::outlineHits(p, b) ? 1 : 0;
      }
    return count;
  };
  struct Case {
    int direct;
    std::vector<Box> extra;
  } cases[] = {{0, {}}, {0, {shelfFrom}}, {0, {shelfTo}}, {1, {}}, {1, {shelfFrom}}, {1, {shelfTo}}};
  for (const Case& c : cases) {
    const int direct = c.direct;
    const std::vector<Box>& extra = c.extra;
    SCOPED_TRACE(extra.empty() ? "free" : extra[0].lo[0] < 0 ? "shelf over the start" : "shelf over the end");
    SCOPED_TRACE(direct ? "direct link" : "full link");
    TearDown();
    SetUp();
    std::vector<Box> boxes = {centreBox(), wall};
    for (const Box& b : extra) boxes.push_back(b);
    holderSetup(boxes);
    tap.take();
    settings.checkPlane = 1;
    settings.directLink = static_cast<int16_t>(direct);
    const int r = move(&from, &to, kUp, kUp);
    if (!extra.empty()) {
      EXPECT_EQ(r, -2);
      EXPECT_TRUE(cap().points.empty());
      EXPECT_TRUE(sent(tap, "55").empty());
      // Over the shelf the holder's foot clears its top 325: the route at 285.
      const std::vector<Written> route = {{from, kUp, 0}, {{-70, 0, 285}, kUp, 0}, {{70, 0, 285}, kUp, 0},
                                          {{70, 0, 17}, kUp, 0}};
      EXPECT_GT(hits(route, extra), 0);
      EXPECT_EQ(hits({route[1], route[2]}, boxes), 0);
      continue;
    }
    ASSERT_EQ(r, 1);
    ASSERT_EQ(cap().points.size(), 5u);
    const double h = cap().points[1].point.z;
    EXPECT_GE(h, 250 - 50 + kS - 0.01);
    EXPECT_LE(h, 250 - 50 + kS + kR / 2 + 0.01);
    expectWritten({{from, kUp, 0}, {{-70, 0, h}, kUp, 0}, {{70, 0, h}, kUp, 0}, {{70, 0, 17}, kUp, 0}, {to, kUp, 1}});
    EXPECT_EQ(hits(cap().points, boxes), 0);
  }
}

// A direct link along the axes lifts the lower end to the higher one and
// then both by a common lift; the lifts beyond the pull-out over the stick-out
// (50) are tested as well. The holder and head against the part; the start
// 100 below the end (so lifted by at least 100), a shelf over the start's
// head beyond its pull-out (the head's top 212 + 50 below the shelf's foot
// 280) but in the way of the lift: -2 with nothing written, where the
// written route without that test goes through it. Without the shelf: the
// start lifted to the end's level, across, the end, as worked by hand.
TEST_F(Link5xMoves, DirectLinkAlongTheAxesTestsItsLifts) {
  const Box shelf{{-45, -10, 280}, {-35, 10, 285}};
  const Vec3 from{-70, 0, 12}, to{70, 0, 112};
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "shelf" : "free");
    freshHolderScene(blocked, shelf);
    settings.directLink = 1;
    settings.rapidLogic = 1;
    settings.maxDirectLinkDistance = 1000;
    const int r = move(&from, &to, kUp, kUp);
    if (blocked) {
      EXPECT_EQ(r, -2);
      EXPECT_TRUE(cap().points.empty());
      EXPECT_TRUE(sent(tap, "55").empty());
      // The common lift that takes the head over the shelf (its foot 100 above
      // the tip, the tip S below the traverse): the start at 190 or higher.
      int hits = 0;
      for (int k = 0; k <= 400; ++k)
        hits += link5xtest::outlineHits({-70, 0, 12 + (190 - 12) * k / 400.0}, shelf) ? 1 : 0;
      EXPECT_GT(hits, 0);
      continue;
    }
    ASSERT_EQ(r, 1);
    // S above the end along its axis, the start raised to it: 117.
    expectWritten({{{-70, 0, 117}, kUp, 0}, {{70, 0, 117}, kUp, 0}, {to, kUp, 1}});
  }
}

double deg30() { return 30 * 3.141592653589793 / 180; }

// Samples of the written moves (axes turned evenly) at which the assembly,
// moved S towards the part along its axis as the searches test it, meets the
// part.
int assemblyHits(const std::vector<Written>& w, int samples = 200) {
  int count = 0;
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    const double angle = std::acos(std::max(-1.0, std::min(1.0, vec3Dot(w[i].axis, w[i + 1].axis))));
    for (int k = 0; k <= samples; ++k) {
      const double t = static_cast<double>(k) / samples;
      const Vec3 p = vec3Add(vec3Scale(1 - t, w[i].point), vec3Scale(t, w[i + 1].point));
      Vec3 a = w[i].axis;
      if (angle > 1e-9) {
        const double s0 = std::sin((1 - t) * angle) / std::sin(angle), s1 = std::sin(t * angle) / std::sin(angle);
        a = vec3Add(vec3Scale(s0, w[i].axis), vec3Scale(s1, w[i + 1].axis));
      }
      count += toolAsmCollides(vec3Add(p, vec3Scale(-kS, a)), a, nullptr) < 0 ? 1 : 0;
    }
  }
  return count;
}

// The links, the retract and the approach lift a tilted end along its axis
// (in whole steps) until the rise from there is free. A shelf over
// the start's head, beyond its pull-out over the stick-out (50), in the way
// of that lift: the rises from the start and from the first lifted positions
// meet it, so the end is lifted until the tool is above it, and the lift
// itself must be tested beyond the pull-out. Holder and head against the
// part, the start tilted 45 degrees towards -x, the clearance height 400
// (above the shelf): -2, or a route whose every sample is free (the approach
// written the other way round). Without the shelf the route is free.
TEST_F(Link5xMoves, LinksTestTheLiftsOfTiltedEnds) {
  const Box shelf{{-235, -30, 250}, {-150, 30, 260}};
  const Vec3 a45 = unitAxis(45, 180);
  const Vec3 from{-10, 0, 12}, to{10, 0, 12};
  const char* names[] = {"full link", "direct link", "retract", "approach"};
  for (int kind : {0, 1, 2, 3}) {
    for (bool blocked : {false, true}) {
      SCOPED_TRACE(std::string(names[kind]) + (blocked ? ", shelf" : ", free"));
      freshHolderScene(blocked, shelf);
      settings.clearanceHeight = 400;
      settings.checkPlane = 1;
      settings.directLink = static_cast<int16_t>(kind == 1);
      settings.maxDirectLinkDistance = 1000;
      settings.maxLinkAxisAngleDeg = 90;
      if (blocked) {
        // The rise straight up from the start meets the shelf; the pull-out
        // does not.
        EXPECT_GT(assemblyHits({{from, a45, 0}, {{from.x, from.y, 400}, a45, 0}}), 0);
        EXPECT_EQ(assemblyHits({{from, a45, 0}, {vec3Add(from, vec3Scale(50, a45)), a45, 0}}), 0);
      }
      const int r = kind == 3 ? moveOfKind(kind, from, from, a45, a45) : moveOfKind(kind, from, to, a45, kUp);
      // The approach starts at its first written point and ends at the start.
      std::vector<Written> route;
      if (kind != 3) route.push_back({from, a45, 0});
      route.insert(route.end(), cap().points.begin(), cap().points.end());
      if (kind == 3 && !route.empty()) std::reverse(route.begin(), route.end());
      if (r == -2) {
        EXPECT_TRUE(blocked);
        EXPECT_TRUE(cap().points.empty());
        continue;
      }
      ASSERT_EQ(r, 1);
      EXPECT_EQ(assemblyHits(route), 0) << "lifted by " << vec3Distance(from, route[1].point);
    }
  }
}

// Random shelves over tilted ends (beside and above the tool, in reach of
// the holder and head on the way up, along the axis, at the turn), holder
// and head against the part: every link, retract and approach ends with -2
// or writes a route whose every sample is free; most write one.
TEST_F(Link5xMoves, RandomShelvesOverTiltedEnds) {
  std::mt19937 rng(3838);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int scenes = static_cast<int>(testSize(3, 2));
  int written = 0, runs = 0;
  for (int k = 0; k < scenes; ++k) {
    const Vec3 from{-30 + 20 * u(rng), 20 * u(rng) - 10, 8 + 10 * u(rng)};
    const Vec3 to{10 + 20 * u(rng), 20 * u(rng) - 10, 8 + 10 * u(rng)};
    const Vec3 a0 = unitAxis(60 * u(rng), 360 * u(rng)), a1 = unitAxis(60 * u(rng), 360 * u(rng));
    // A shelf somewhere over an end: along its axis, or off it.
    const Vec3& end = k % 2 ? from : to;
    const Vec3& axis = k % 2 ? a0 : a1;
    const double reach = 60 + 260 * u(rng), off = 300 * u(rng) - 150;
    const Vec3 c = vec3Add(end, vec3Scale(reach, axis));
    const double w = 5 + 40 * u(rng);
    const Box shelf{{c.x + off - w, c.y - w, c.z}, {c.x + off + w, c.y + w, c.z + 5 + 10 * u(rng)}};
    const double clear = 60 + 300 * u(rng);
    for (int kind : {0, 1, 2, 3}) {
      SCOPED_TRACE("scene " + std::to_string(k) + " kind " + std::to_string(kind));
      freshHolderScene(true, shelf);
      cap() = Capture{};
      linkSetOutputHooks(capturePoint, nullptr, nullptr);
      settings.clearanceHeight = clear;
      settings.checkPlane = 1;
      settings.maxPlaneAngleDeg = 20;
      const int r = moveOfKind(kind, from, to, a0, a1);
      ++runs;
      if (r == -2) continue;
      ASSERT_EQ(r, 1);
      ++written;
      std::vector<Written> route;
      if (kind != 3) route.push_back({from, a0, 0});
      route.insert(route.end(), cap().points.begin(), cap().points.end());
      EXPECT_EQ(assemblyHits(route, 60), 0);
    }
  }
  EXPECT_GT(written, runs / 4);
}

// The searches test a position with the assembly S down its axis, but the
// position itself is written: a shelf whose underside lies just above the
// head (its top 200 above the tip) at a written position, 1.3 below the
// head's top there and so S - 1.3 above it at the tested one. Holder and head
// against the part, vertical axes, the clearance height 100: the retract's
// and the approach's clearance point under a shelf at 298.7 across the
// head's rim (beside the tool's column, whose own pull-out test counts
// anything above it; the rise to the clearance point meets the shelf, so
// both give up with nothing written); the full link's
// traverse at 100 under a shelf at 298.7 over the middle; the direct links'
// traverse at 17 (S above the next start) under a shelf at 215.7 (those
// three go over the shelf, their ends' columns beyond its reach). Every
// written position and every sample of the written moves (the run end
// first, the approach ending at its start) clears every box by the outline.
TEST_F(Link5xMoves, WrittenPositionsClearAShelfAboveTheHead) {
  const Box overEnd{{-80, 40, 298.7}, {-60, 80, 305}}, overTraverse{{-5, -10, 298.7}, {5, 10, 305}},
            overDirect{{-5, -10, 215.7}, {5, 10, 225}};
  const Vec3 from{-70, 0, 12}, to{70, 0, 12};
  struct Case {
    const char* name;
    int kind;  // as moveOfKind, 4 direct along the axes
    int rapidLogic;
    Box shelf;
    int result;
  } cases[] = {{"retract", 2, 0, overEnd, -2},          {"approach", 3, 0, overEnd, -2},
               {"full link", 0, 0, overTraverse, 1},     {"direct over the plane", 1, 0, overDirect, 1},
               {"direct, common lift", 4, 1, overDirect, 1}, {"direct, via point", 4, 2, overDirect, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    freshHolderScene(true, c.shelf);
    settings.checkPlane = 1;
    settings.rapidLogic = static_cast<int16_t>(c.rapidLogic);
    const Vec3& end = c.kind == 3 ? from : to;
    const int r = c.kind == 4 ? link5xDirectAxes(&part, &settings, from, to, kUp, kUp)
                              : moveOfKind(c.kind, from, end, kUp, kUp);
    EXPECT_EQ(r, c.result);
    if (r != 1) {
      EXPECT_TRUE(cap().points.empty());
      continue;
    }
    std::vector<Written> route;
    if (c.kind != 3) route.push_back({from, kUp, 0});
    route.insert(route.end(), cap().points.begin(), cap().points.end());
    const std::vector<Box> boxes = {centreBox(), c.shelf};
    int hits = 0;
    for (const Written& w : route)
      for (const Box& b : boxes) hits += link5xtest::outlineHits(w.point, b) ? 1 : 0;
    for (size_t i = 0; i + 1 < route.size(); ++i)
      for (int k = 0; k <= 400; ++k) {
        const Vec3 p = vec3Add(vec3Scale(1 - k / 400.0, route[i].point), vec3Scale(k / 400.0, route[i + 1].point));
        for (const Box& b : boxes) hits += link5xtest::outlineHits(p, b) ? 1 : 0;
      }
    EXPECT_EQ(hits, 0) << "written points " << cap().points.size();
  }
}

// The same for an end tilted 30 degrees towards +x: its retract rises
// vertically with the axis kept, so the head's highest rim point (48 along
// x from the tip, 203.2 above it) is 4.33 lower at the tested rise than at
// the written one; a shelf over that rim at the clearance height, 1.3 below
// the written rim. The written route (sampled, the axis kept) clears both
// boxes by the outline reference, or the retract gives up writing nothing.
TEST_F(Link5xMoves, TiltedRetractClearsAShelfOverTheHeadsRim) {
  const Vec3 a30 = unitAxis(30, 0), from{-70, 0, 12};
  const double rimX = 200 * 0.5 - 60 * std::cos(deg30()), rimZ = 100 + 200 * std::cos(deg30()) + 30;
  const Box shelf{{from.x + rimX - 10, -10, rimZ - 1.3}, {from.x + rimX + 10, 10, rimZ + 8}};
  freshHolderScene(true, shelf);
  settings.checkPlane = 1;
  const int r = moveOfKind(2, from, from, a30, a30);
  ASSERT_TRUE(r == 1 || r == -2) << r;
  if (r == -2) {
    EXPECT_TRUE(cap().points.empty());
    return;
  }
  outlinebox::Scene scene;
  for (const asmref::OutlineSeg& g : link5xtest::holderHeadOutline()) scene.outline.push_back({g.r0, g.z0, g.r1, g.z1});
  for (const Box& b : {centreBox(), shelf}) {
    outlinebox::Box o{};
    for (int k = 0; k < 3; ++k) {
      o.c[k] = 0.5 * (b.lo[k] + b.hi[k]);
      o.h[k] = 0.5 * (b.hi[k] - b.lo[k]);
      o.u[k][k] = 1;
    }
    scene.boxes.push_back(o);
  }
  std::vector<Written> route = {{from, a30, 0}};
  route.insert(route.end(), cap().points.begin(), cap().points.end());
  int hits = 0;
  const double a[3] = {a30.x, a30.y, a30.z};
  for (size_t i = 0; i + 1 < route.size(); ++i)
    for (int k = 0; k <= 100; ++k) {
      const Vec3 p = vec3Add(vec3Scale(1 - k / 100.0, route[i].point), vec3Scale(k / 100.0, route[i + 1].point));
      const double q[3] = {p.x, p.y, p.z};
      hits += outlinebox::classify(scene, q, a, 0.0) == outlinebox::kHits ? 1 : 0;
    }
  EXPECT_EQ(hits, 0) << "written points " << cap().points.size();
}

int stopNow() { return 1; }

// A stop ends the move without a message.
TEST_F(Link5xMoves, StopEndsTheMoveQuietly) {
  partOnly({centreBox()});
  signalSetPoll(stopNow);
  const Vec3 from{-5, 0, 12}, to{5, 0, 12};
  EXPECT_EQ(move(&from, &to, kUp, kUp), -2);
  EXPECT_EQ(move(nullptr, &to, kUp, kUp), -2);
  EXPECT_EQ(move(&from, nullptr, kUp, kUp), -2);
  signalSetPoll(nullptr);
  EXPECT_TRUE(cap().points.empty());
  EXPECT_TRUE(sent(tap, "55").empty());
  expectSwitchesRestored(1);
}

// The element generator enters its runs by these moves: a start the tool can
// reach comes down from the clearance height; a start in the part gives the
// generator's -4 after message 5502; a stop stays a stop.
TEST_F(Link5xMoves, GeneratorEntersRunsByTestedMoves) {
  partOnly({centreBox()});
  settings.macroDef.approachRadius = 0;
  settings.macroDef.retractRadius = 0;
  auto makePath = [](const std::vector<Vec3>& pts) {
    ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 4, 1);
    for (size_t k = 0; k < pts.size(); ++k) pathAppend(path, double(k), pts[k], pathMakeFlag(0, 0), kUp, 1);
    return path;
  };
  ToolPath* path = makePath({{0, 0, 12}, {10, 0, 12}});
  linkMacroElemReset();
  ASSERT_EQ(linkMacroElemOutputPath(path, &settings, &part), 1);
  expectWritten({{{0, 0, 100}, kUp, 0}, {{0, 0, 17}, kUp, 0}, {{0, 0, 12}, kUp, 1}, {{10, 0, 12}, kUp, 1}});
  pathFree(path);

  tap.take();
  path = makePath({{0, 0, 2}, {10, 0, 2}});
  linkMacroElemReset();
  EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &part), -4);
  EXPECT_EQ(sent(tap, "5502").size(), 1u);
  signalSetPoll(stopNow);
  linkMacroElemReset();
  EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &part), -2);
  signalSetPoll(nullptr);
  pathFree(path);
  expectSwitchesRestored(1);
}

}  // namespace
