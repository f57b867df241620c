// The link moves around the clearance cylinder on a faceted cylinder part of
// radius 20 about z (top z = 0) with a ball of radius 5, S = 5 and the
// clearance radius 50: the slides, approaches, retracts and links written by
// hand (arc points from the closed form of a circle about z), the fixed
// heights, the failures, the generator's use of them, every written move
// sampled clear of the part by an independent distance, and the same records
// on every team.
#include "macros/link5x_cyl.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_checks.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "support/capsule_lift.h"
#include "support/facet_files.h"
#include "support/time_bound.h"
#include "surface/tool_lift.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::kR;
using link5xtest::kS;
using link5xtest::unitAxis;

constexpr double kPi = 3.14159265358979323846;
constexpr double kClear = 50.0;  // clearance radius
constexpr double kStep = 0.1;    // the definition's arc angle step (radians)
const Vec3 kUp{0, 0, 1};
const std::vector<int> kTeams = kTestSanitized ? std::vector<int>{1, 16} : std::vector<int>{1, 2, 8, 16};

// ---- a capturing writer ---------------------------------------------------------------------

struct Written {
  Vec3 point, axis;
  int kind;
  double feed = 0.0;  // the feed in force when it was written
};
struct Capture {
  std::vector<Written> points;
  Vec3 axis{0, 0, 1};
  int failFrom = -1;  // the writer fails from this point on (-1 never)
};
Capture& cap() {
  static Capture c;
  return c;
}
int capturePoint(const Vec3& p, int kind) {
  cap().points.push_back({p, cap().axis, kind, feedOutput().current});
  return cap().failFrom >= 0 && static_cast<int>(cap().points.size()) > cap().failFrom ? -1 : 0;
}
int captureAxis(const Vec3& a, int) {
  cap().axis = a;
  return 0;
}

// The points of an arc of `radius` at height z about the z axis from angle a0
// towards a1, one every `step` radians, neither end included, each with the
// axis tilted `tilt` radians radially outward and the kind.
std::vector<Written> arcPoints(double radius, double z, double a0, double a1, double step, int kind,
                               double tilt = 0.0) {
  std::vector<Written> out;
  const double sign = a1 >= a0 ? 1.0 : -1.0;
  const int n = static_cast<int>(std::trunc(std::fabs(a1 - a0) / step));
  for (int k = 1; k <= n; ++k) {
    const double a = a0 + sign * k * step;
    out.push_back({{radius * std::cos(a), radius * std::sin(a), z},
                   {std::sin(tilt) * std::cos(a), std::sin(tilt) * std::sin(a), std::cos(tilt)},
                   kind});
  }
  return out;
}

std::vector<Written> join(std::vector<std::vector<Written>> parts) {
  std::vector<Written> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<std::string> sent(fwtest::RecordTap& tap, const std::string& number) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take())
    if (l.find("text=\"" + number) != std::string::npos) out.push_back(l);
  return out;
}

// The ball and 20 of its shaft against the mesh, sampled along every written
// move (from `start`) with the axis turned evenly. Triangles whose box lies
// further than 2 R from the column's box are passed over: only clearances
// below R matter.
double smallestClearance(const Vec3& start, const Vec3& startAxis, const std::vector<Written>& w,
                         const std::vector<capsule::Triangle>& mesh) {
  constexpr double kColumn = 20.0;
  std::vector<Written> route = {{start, startAxis, 0}};
  route.insert(route.end(), w.begin(), w.end());
  long double least = 1e300L;
  std::vector<capsule::Triangle> near;
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    const Written &a = route[i], &b = route[i + 1];
    const double angle = std::acos(std::max(-1.0, std::min(1.0, vec3Dot(a.axis, b.axis))));
    const int n = 1 + static_cast<int>(vec3Distance(a.point, b.point) / 0.5);
    for (int k = 0; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      const Vec3 p = vec3Add(vec3Scale(1 - t, a.point), vec3Scale(t, b.point));
      Vec3 ax = a.axis;
      if (angle > 1e-9)
        ax = vec3Add(vec3Scale(std::sin((1 - t) * angle) / std::sin(angle), a.axis),
                     vec3Scale(std::sin(t * angle) / std::sin(angle), b.axis));
      const Vec3 q = vec3Add(p, vec3Scale(kColumn, ax));
      near.clear();
      for (const capsule::Triangle& tri : mesh) {
        bool apart = false;
        const double tp[3][3] = {{tri.a.x, tri.a.y, tri.a.z}, {tri.b.x, tri.b.y, tri.b.z}, {tri.c.x, tri.c.y, tri.c.z}};
        const double lo[3] = {std::min(p.x, q.x), std::min(p.y, q.y), std::min(p.z, q.z)};
        const double hi[3] = {std::max(p.x, q.x), std::max(p.y, q.y), std::max(p.z, q.z)};
        for (int d = 0; d < 3 && !apart; ++d) {
          const double tlo = std::min({tp[0][d], tp[1][d], tp[2][d]}), thi = std::max({tp[0][d], tp[1][d], tp[2][d]});
          apart = tlo > hi[d] + 2 * kR || thi < lo[d] - 2 * kR;
        }
        if (!apart) near.push_back(tri);
      }
      if (!near.empty())
        least = std::min(least, capsule::columnDistance(near, kR, {p.x, p.y, p.z}, {ax.x, ax.y, ax.z}, 0.0, kColumn));
    }
  }
  return static_cast<double>(std::min(least, 1e300L));
}

std::vector<testsupport::RefTriangle> cylinderPart() { return testsupport::cylinderMesh(20.0, -40.0, 0.0, 48); }

// A box beside the run start (10, 0, 12), across its radial way out, with its
// top at 20.2: the centre of the radial move must rise to 25.2.
Box sideBox() { return Box{{30, -10, -40}, {40, 10, 20.2}}; }

class Link5xCyl : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    settings.clearanceHeight = kClear;
    settings.clearanceMode = 1;
    settings.macroDef.angleStep = kStep;
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
    fresh();
    feedTop = feedOutput().feeds.top;
  }
  void TearDown() override {
    ncOutSetContext(nullptr);
    msgSetOutputContext(nullptr);
    BoxFixture::TearDown();
  }
  // The part: the cylinder and the boxes.
  void scene(const std::vector<Box>& boxes) {
    std::vector<testsupport::RefTriangle> tris = cylinderPart();
    for (const Box& b : boxes)
      for (const auto& t : asmref::boxTriangles(b)) tris.push_back(t);
    mesh.clear();
    for (const auto& t : tris)
      mesh.push_back({{t.p[0][0], t.p[0][1], t.p[0][2]}, {t.p[1][0], t.p[1][1], t.p[1][2]},
                      {t.p[2][0], t.p[2][1], t.p[2][2]}});
    loadTriangles(tris);
    toolAsmFree();  // a part test once set up is kept: drop the previous scene's
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
  }
  // A new output: nothing written, the first point always goes out, the link
  // element may open again.
  void fresh() {
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    ncOutReset();
  }
  void expectWritten(const std::vector<Written>& expected, double tol = 1e-7) {
    const std::vector<Written>& got = cap().points;
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("point " + std::to_string(i));
      EXPECT_NEAR(got[i].point.x, expected[i].point.x, tol);
      EXPECT_NEAR(got[i].point.y, expected[i].point.y, tol);
      EXPECT_NEAR(got[i].point.z, expected[i].point.z, tol);
      EXPECT_NEAR(got[i].axis.x, expected[i].axis.x, 1e-7);
      EXPECT_NEAR(got[i].axis.y, expected[i].axis.y, 1e-7);
      EXPECT_NEAR(got[i].axis.z, expected[i].axis.z, 1e-7);
      EXPECT_EQ(got[i].kind, expected[i].kind);
    }
  }
  // The strict switches are off again (a ball resting 1 above the top is
  // free) and the part check as it was; no clearance feed or save mode is left.
  void expectRestored(int32_t partCheck, double feed) {
    EXPECT_EQ(surfModelCheckTool(&part, {0, 0, 1}, kUp, 20, nullptr, 0.0), 1);
    EXPECT_EQ(toolAsmModel()->partCheck, partCheck);
    EXPECT_EQ(toolAsmModel()->contactCheck, 0);
    EXPECT_EQ(feedOutput().current, feed);
    EXPECT_EQ(feedOutput().saveMode, 0);
    EXPECT_EQ(feedOutput().feeds.top, feedTop);
  }
  int along(const Vec3* from, const Vec3* to, const Vec3& fromAxis, const Vec3& toAxis, double offset = 0.0) {
    return link5xAlongAxis(&part, &settings, from, to, fromAxis, toAxis, offset);
  }
  bool linkElementClosed() const { return ncOutState().linkClosed == 1; }

  fwtest::RecordTap tap{{0}};
  std::vector<capsule::Triangle> mesh;
  int feedTop = 0;
};

const Vec3 kF{10, 0, 12};  // a run end above the top
const Vec3 kT{0, 10, 12};  // the next run start, a quarter turn on

// ---- slides ------------------------------------------------------------------------------------

TEST_F(Link5xCyl, SlidesByHand) {
  scene({sideBox()});
  struct Case {
    const char* name;
    Vec3 start, axis;
    int result;
    double slide;
  } cases[] = {
      {"free at once", {0, 12, 12}, kUp, 1, 0.0},
      {"outside the cylinder", {60, 0, -10}, kUp, 1, 0.0},
      // 12 + b - S must reach 20.2 + R: b = 18.2, the next whole step of 0.5.
      {"over the box", kF, kUp, 1, 18.5},
      // Tilted 30 degrees towards the box: the tested centre 12 + (b - S) cos 30
      // must reach 25.2 (b = 20.24, the next whole step 20.5).
      {"tilted", kF, unitAxis(30, 0), 1,
       0.5 * std::ceil((kS + (25.2 - 12) / std::cos(kPi / 6)) / 0.5)},
  };
  // Under the strict checks of a move (the resting ball then counts).
  const int32_t partCheck = linkStrictChecksBegin();
  EXPECT_NE(surfModelCheckTool(&part, {0, 0, 1}, kUp, 20, nullptr, 0.0), 1);
  for (const Case& c : cases) {
    double slide = -1;
    EXPECT_EQ(link5xClearSlide(c.axis, c.start, &part, &settings, &slide), c.result) << c.name;
    EXPECT_NEAR(slide, c.slide, 1e-12) << c.name;
  }
  linkStrictChecksEnd(partCheck);
  EXPECT_TRUE(sent(tap, "55").empty());
}

// A thin pillar above the run start, from z = 40 up, that only a test along
// the start's vertical line meets: the pull-out after the slide.
int32_t pillarTest(const Vec3& point, const Vec3& axis, Vec3* hit) {
  if (std::fabs(point.x - 10) < 0.5 && std::fabs(point.y) < 0.5 && point.z > 40) return -10;
  return hit ? toolAsmCollidesGetHit(point, axis, hit) : toolAsmCollides(point, axis, nullptr);
}

// A slab over the run start at z 22..24: the radial moves clear it at a
// slide of 22.5, but the slide up to there would pass through it.
Box slideOverhang() { return Box{{5, -10, 22}, {15, 10, 24}}; }

// A huge clearance radius ends the slide search within the longest lift: a
// tower around the run ends blocks every radial move from its first sample
// on, 10000 slides of 0.5 up to 5000; the radial moves of 1e300 are too long
// to sample and block at once.
TEST_F(Link5xCyl, HugeClearanceRadiusEnds) {
  scene({Box{{-20, -20, -40}, {20, 20, 1e6}}});
  for (double clear : {1e12, 1e300}) {
    SCOPED_TRACE(clear);
    settings.clearanceHeight = clear;
    double slide = -1;
    const int32_t partCheck = linkStrictChecksBegin();
    EXPECT_EQ(link5xClearSlide(kUp, kF, &part, &settings, &slide), -2);
    linkStrictChecksEnd(partCheck);
    fresh();
    EXPECT_EQ(along(&kF, &kT, kUp, kUp), -2);
    EXPECT_TRUE(cap().points.empty());
  }
}

// A free scene with a huge clearance radius: the radial move of 1e12 has
// 2e12 samples of 0.5, far too many to test, so it counts as blocked without
// a test and the slide search ends -2; a radius of 1e5 (2e5 samples) is still
// swept and found free. The counting test answers a collision from its
// millionth call on, so a sweep that would not stop shows as a count.
std::atomic<int64_t> sweepCalls{0};
constexpr int64_t kCallBound = 1000000;
int32_t countingTest(const Vec3& point, const Vec3&, Vec3* hit) {
  if (hit) *hit = point;
  return sweepCalls.fetch_add(1) >= kCallBound ? -10 : 1;
}

TEST_F(Link5xCyl, HugeClearanceRadiusTestsNoEndlessSweep) {
  scene({});
  link5xSetPositionTest(countingTest);
  struct Case {
    double clear;
    int result;
    int64_t fewest, most;  // position tests
  } cases[] = {
      {1e12, -2, 0, 0},
      {1e300, -2, 0, 0},
      // From radius 10 out to 1e5 in steps of 0.5: the coarse pass and every sample.
      {1e5, 1, 199980, 200100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clear);
    settings.clearanceHeight = c.clear;
    sweepCalls = 0;
    double slide = -1;
    EXPECT_EQ(link5xClearSlide(kUp, kF, &part, &settings, &slide), c.result);
    EXPECT_GE(sweepCalls.load(), c.fewest);
    EXPECT_LE(sweepCalls.load(), c.most);
    if (c.result == 1) {
      EXPECT_EQ(slide, 0.0);
    }
    if (c.result == -2) {
      sweepCalls = 0;
      fresh();
      EXPECT_EQ(along(&kF, &kT, kUp, kUp), -2);
      EXPECT_TRUE(cap().points.empty());
      EXPECT_EQ(sweepCalls.load(), 0);
    }
  }
  link5xSetPositionTest(nullptr);
}

TEST_F(Link5xCyl, SlidesThatFail) {
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    Vec3 axis;
    double toolRadius;
    bool pillar;
    const char* message;  // null: none
  } cases[] = {
      // A wall too high to pass: the slide reaches the clearance radius.
      {"wall", {Box{{30, -10, -40}, {40, 10, 1000}}}, kUp, kR, false, nullptr},
      // Sliding outward, the tool leaves the cylinder before the move is free.
      {"slides out", {Box{{45, -10, -40}, {48, 10, 1000}}}, unitAxis(60, 0), kR, false, nullptr},
      // Over the box, but the way up there is blocked.
      {"slide blocked", {sideBox(), slideOverhang()}, kUp, kR, false, "5501"},
      // Over the box, but the tool cannot be pulled out further.
      {"pull-out blocked", {sideBox()}, kUp, kR, true, "5501"},
      // No step to slide by.
      {"no step", {sideBox()}, kUp, 0.0, false, nullptr},
      {"NaN step", {sideBox()}, kUp, std::nan(""), false, nullptr},
      {"NaN axis", {sideBox()}, Vec3{std::nan(""), 0, 1}, kR, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    toolAsmFree();
    if (loaded) surfModelFreeGeometry(&part);
    loaded = false;
    scene(c.boxes);
    tap.take();
    tool.radius = c.toolRadius;
    link5xSetPositionTest(c.pillar ? pillarTest : nullptr);
    double slide = -1;
    const int32_t partCheck = linkStrictChecksBegin();
    EXPECT_EQ(link5xClearSlide(c.axis, kF, &part, &settings, &slide), -2);
    linkStrictChecksEnd(partCheck);
    link5xSetPositionTest(nullptr);
    tool.radius = kR;
    const std::vector<std::string> lines = sent(tap, "55");
    EXPECT_EQ(lines.size(), c.message ? 1u : 0u);
    if (c.message && !lines.empty()) {
      EXPECT_NE(lines[0].find(std::string("text=\"") + c.message + ","), std::string::npos) << lines[0];
    }
  }
}

// ---- the moves written by hand -----------------------------------------------------------------

TEST_F(Link5xCyl, MovesWrittenByHand) {
  scene({});
  enum Move { kApproach, kRetract, kLink };
  struct Case {
    const char* name;
    Move move;
    double retractRadius;
    int direct, mode;
    std::vector<Written> expected;
  };
  const int r = 0, f = 1;
  const std::vector<Case> cases = {
      {"approach", kApproach, 0, 0, 1, {{{0, 50, 17}, kUp, r}, {{0, 10, 17}, kUp, r}, {kT, kUp, f}}},
      {"approach, retract radius 30",
       kApproach,
       30,
       0,
       1,
       {{{0, 50, 17}, kUp, r}, {{0, 30, 17}, kUp, r}, {{0, 10, 17}, kUp, f}, {kT, kUp, f}}},
      {"retract", kRetract, 0, 0, 1, {{{50, 0, 12}, kUp, r}}},
      {"retract, retract radius 30", kRetract, 30, 0, 1, {{{30, 0, 12}, kUp, f}, {{50, 0, 12}, kUp, r}}},
      {"link",
       kLink,
       0,
       0,
       1,
       join({{{{50, 0, 12}, kUp, r}, {{50, 0, 17}, kUp, r}},
             arcPoints(50, 17, 0, kPi / 2, kStep, r),
             {{{0, 50, 17}, kUp, r}, {{0, 10, 17}, kUp, r}, {kT, kUp, f}}})},
      {"link, retract radius 30",
       kLink,
       30,
       0,
       1,
       join({{{{30, 0, 12}, kUp, f}, {{50, 0, 12}, kUp, r}, {{50, 0, 17}, kUp, r}},
             arcPoints(50, 17, 0, kPi / 2, kStep, r),
             {{{0, 50, 17}, kUp, r}, {{0, 30, 17}, kUp, r}, {{0, 10, 17}, kUp, f}, {kT, kUp, f}}})},
      // *ZUST_EILGANG 1: around on the retract radius, as feed moves unless
      // the radial moves are rapid; the way in from the arc's end repeats it.
      {"link on the retract radius, feed",
       kLink,
       30,
       1,
       1,
       join({{{{30, 0, 12}, kUp, f}, {{30, 0, 17}, kUp, r}},
             arcPoints(30, 17, 0, kPi / 2, kStep, f),
             {{{0, 30, 17}, kUp, r}, {{0, 10, 17}, kUp, f}, {kT, kUp, f}}})},
      {"link on the retract radius, rapid",
       kLink,
       30,
       1,
       2,
       join({{{{30, 0, 12}, kUp, f}, {{30, 0, 17}, kUp, r}},
             arcPoints(30, 17, 0, kPi / 2, kStep, r),
             {{{0, 30, 17}, kUp, r}, {{0, 10, 17}, kUp, f}, {kT, kUp, f}}})},
      // No retract radius to travel on: the clearance radius, not the axis.
      {"link, *ZUST_EILGANG 1 without a retract radius",
       kLink,
       0,
       1,
       1,
       join({{{{50, 0, 12}, kUp, r}, {{50, 0, 17}, kUp, r}},
             arcPoints(50, 17, 0, kPi / 2, kStep, f),
             {{{0, 50, 17}, kUp, r}, {{0, 10, 17}, kUp, r}, {kT, kUp, f}}})},
  };
  const double feed = feedOutput().current;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    settings.retractRadius = c.retractRadius;
    settings.cylinderDirectLink = static_cast<int16_t>(c.direct);
    settings.clearanceMode = static_cast<int16_t>(c.mode);
    const int result = c.move == kApproach ? along(nullptr, &kT, kUp, kUp)
                       : c.move == kRetract ? along(&kF, nullptr, kUp, kUp)
                                            : along(&kF, &kT, kUp, kUp);
    ASSERT_EQ(result, 1);
    expectWritten(c.expected);
    // The approach and the link bracket their moves in a link element; the
    // retract has none of its own.
    EXPECT_EQ(linkElementClosed(), c.move != kRetract);
    for (const Written& w : cap().points) EXPECT_EQ(w.feed, feed);
    expectRestored(1, feed);
    // From above the first point for the approach, from the run end otherwise.
    const Vec3 start = c.move == kApproach ? vec3Add(cap().points[0].point, Vec3{0, 0, 50}) : kF;
    EXPECT_GE(smallestClearance(start, kUp, cap().points, mesh), kR);
  }
}

// The arc carries the run end's axis at its first point and the next start's
// at its last, turned in between with the radial frame: tilted 30 degrees
// outward at both ends, every arc axis leans outward by about as much.
TEST_F(Link5xCyl, ArcCarriesTheEndAxes) {
  scene({});
  const double t = kPi / 6;
  const Vec3 a0{std::sin(t), 0, std::cos(t)}, a1{0, std::sin(t), std::cos(t)};
  const Vec3 G = vec3Add(kT, vec3Scale(kS, a1));
  ASSERT_EQ(along(&kF, &kT, a0, a1), 1);
  std::vector<Written> expected = join({{{{50, 0, 12}, a0, 0}, {{50, 0, G.z}, a0, 0}},
                                        arcPoints(50, G.z, 0, kPi / 2, kStep, 0),
                                        {{{0, 50, G.z}, a1, 0}, {G, a1, 0}, {kT, a1, 1}}});
  const std::vector<Written> got = cap().points;
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(vec3Distance(got[i].point, expected[i].point), 0.0, 1e-7);
    EXPECT_EQ(got[i].kind, expected[i].kind);
    EXPECT_NEAR(vec3Length(got[i].axis), 1.0, 1e-12);
    if (i < 2 || i + 3 >= got.size()) {
      // Off the arc: the end axes.
      EXPECT_NEAR(vec3Distance(got[i].axis, expected[i].axis), 0.0, 1e-9);
      continue;
    }
    // The arc's first and last point carry the end axes as they are.
    if (i == 2) {
      EXPECT_NEAR(vec3Distance(got[i].axis, a0), 0.0, 1e-9);
    }
    if (i + 4 == got.size()) {
      EXPECT_NEAR(vec3Distance(got[i].axis, a1), 0.0, 1e-9);
    }
    // Outward lean: the axis against the radial direction at its point.
    const Vec3 radial = vec3Scale(1.0 / 50.0, Vec3{got[i].point.x, got[i].point.y, 0});
    const double lean = std::asin(std::min(1.0, vec3Dot(got[i].axis, radial)));
    EXPECT_NEAR(lean, t, 0.1) << lean;
    EXPECT_LT(std::acos(std::min(1.0, vec3Dot(got[i].axis, got[i - 1].axis))), 2 * kStep);
  }
  EXPECT_GE(smallestClearance(kF, a0, got, mesh), kR);
  // The check itself: a move 3 above the top comes closer than R.
  EXPECT_LT(smallestClearance({-10, 0, 3}, kUp, {{{10, 0, 3}, kUp, 0}}, mesh), kR - 1.9);
}

TEST_F(Link5xCyl, ApproachesRetractsAndLinksAroundABox) {
  scene({sideBox()});
  const double b = 18.5;  // the slide of SlidesByHand
  {
    // The start outside needs no slide, yet the approach comes down by S.
    const Vec3 to{60, 0, -10};
    ASSERT_EQ(along(nullptr, &to, kUp, kUp), 1);
    expectWritten({{{50, 0, -5}, kUp, 0}, {{60, 0, -5}, kUp, 0}, {to, kUp, 1}});
  }
  {
    fresh();
    ASSERT_EQ(along(nullptr, &kF, kUp, kUp), 1);
    expectWritten({{{50, 0, 12 + b}, kUp, 0}, {{10, 0, 12 + b}, kUp, 0}, {kF, kUp, 1}});
  }
  {
    fresh();
    ASSERT_EQ(along(&kF, nullptr, kUp, kUp), 1);
    expectWritten({{{10, 0, 12 + b}, kUp, 1}, {{50, 0, 12 + b}, kUp, 0}});
    EXPECT_GE(smallestClearance(kF, kUp, cap().points, mesh), kR);
  }
  {
    // From the box's side a quarter turn back: slide, out, around (the
    // arc keeps the height of its start, above the end's), down at the end.
    fresh();
    ASSERT_EQ(along(&kF, &kT, kUp, kUp), 1);
    const double z = 12 + b;
    // Heights interpolate from z to 17 around the quarter turn.
    std::vector<Written> arc = arcPoints(50, 0, 0, kPi / 2, kStep, 0);
    for (size_t k = 0; k < arc.size(); ++k) arc[k].point.z = z + (17 - z) * (k + 1) * kStep / (kPi / 2);
    expectWritten(join({{{{10, 0, z}, kUp, 1}, {{50, 0, z}, kUp, 0}},
                        arc,
                        {{{0, 50, 17}, kUp, 0}, {{0, 10, 17}, kUp, 0}, {kT, kUp, 1}}}));
    EXPECT_GE(smallestClearance(kF, kUp, cap().points, mesh), kR);
  }
}

// *LINK_HEIGHT_OK: the arc at the link height, the clearance feed only on
// its points (with the feed arc of *ZUST_EILGANG 1), the feed restored after.
TEST_F(Link5xCyl, LinkHeightAndFeed) {
  scene({});
  settings.linkHeightSwitch = 1;
  settings.linkHeight = 45;
  settings.clearanceFeed = 777;
  const double feed = feedOutput().current;
  struct Case {
    double retractRadius;
    int direct;
    std::vector<Written> expected;
    bool clearanceFeed;
  } cases[] = {
      {30, 1,
       join({{{{30, 0, 12}, kUp, 1}, {{30, 0, 45}, kUp, 0}},
             arcPoints(30, 45, 0, kPi / 2, kStep, 1),
             {{{0, 30, 45}, kUp, 0}, {{0, 30, 17}, kUp, 0}, {{0, 10, 17}, kUp, 1}, {kT, kUp, 1}}}),
       true},
      {0, 0,
       join({{{{50, 0, 12}, kUp, 0}, {{50, 0, 45}, kUp, 0}},
             arcPoints(50, 45, 0, kPi / 2, kStep, 0),
             {{{0, 50, 45}, kUp, 0}, {{0, 50, 17}, kUp, 0}, {{0, 10, 17}, kUp, 0}, {kT, kUp, 1}}}),
       false},
  };
  for (const Case& c : cases) {
    fresh();
    settings.retractRadius = c.retractRadius;
    settings.cylinderDirectLink = static_cast<int16_t>(c.direct);
    ASSERT_EQ(along(&kF, &kT, kUp, kUp), 1);
    expectWritten(c.expected);
    const std::vector<Written>& got = cap().points;
    for (size_t i = 0; i < got.size(); ++i) {
      const bool onArc = i >= 2 && i < 2 + 15;
      EXPECT_EQ(got[i].feed, onArc && c.clearanceFeed ? 777.0 : feed) << i;
    }
    EXPECT_TRUE(linkElementClosed());
    expectRestored(1, feed);
    EXPECT_GE(smallestClearance(kF, kUp, got, mesh), kR);
  }
}

// *START_END_HEIGHT_OK: the approach starts above the cylinder at the fixed
// height (inside by the tip offset), the retract ends there; a box in the
// way of that vertical move blocks it with its hit as the collision point.
TEST_F(Link5xCyl, StartAndEndHeight) {
  settings.startEndHeightSwitch = 1;
  struct Case {
    const char* name;
    double height;
    bool blocked;
    bool approach;
    int result;
    std::vector<Written> expected;
  } cases[] = {
      {"approach", 100, false, true, 1,
       {{{47, 0, 100}, kUp, 0}, {{50, 0, 17}, kUp, 0}, {{10, 0, 17}, kUp, 0}, {kF, kUp, 1}}},
      {"retract", 100, false, false, 1, {{{50, 0, 12}, kUp, 0}, {{50, 0, 100}, kUp, 0}}},
      // A fixed height below a box beside the part.
      {"approach blocked", -30, true, true, -2, {{{47, 0, -30}, kUp, 0}}},
      {"retract blocked", -30, true, false, -2, {{{50, 0, 12}, kUp, 0}}},
  };
  const Box inTheWay{{45, -5, -20}, {55, 5, -10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings.startEndHeight = c.height;
    toolAsmFree();
    if (loaded) surfModelFreeGeometry(&part);
    loaded = false;
    scene(c.blocked ? std::vector<Box>{inTheWay} : std::vector<Box>{});
    fresh();
    lastCollPointSet({0, 0, 0});
    const int result = c.approach ? along(nullptr, &kF, kUp, kUp, 3.0) : along(&kF, nullptr, kUp, kUp, 3.0);
    EXPECT_EQ(result, c.result);
    expectWritten(c.expected);
    Vec3 hit{};
    lastCollPointGet(&hit);
    if (c.blocked) {
      // The tool position of the first colliding sample, on the move,
      // touching the box.
      EXPECT_GE(hit.x, 47 - 1e-9);
      EXPECT_LE(hit.x, 50 + 1e-9);
      EXPECT_NEAR(hit.y, 0, 1e-9);
      std::vector<capsule::Triangle> box;
      for (const auto& t : asmref::boxTriangles(inTheWay))
        box.push_back({{t.p[0][0], t.p[0][1], t.p[0][2]}, {t.p[1][0], t.p[1][1], t.p[1][2]},
                       {t.p[2][0], t.p[2][1], t.p[2][2]}});
      EXPECT_LE(capsule::columnDistance(box, kR, {hit.x, hit.y, hit.z}, {0, 0, 1}, 0.0, 50.0), kR + 0.01) << hit.z;
    } else {
      EXPECT_EQ(hit.z, 0);
    }
    EXPECT_EQ(linkElementClosed(), c.approach);
    expectRestored(1, feedOutput().current);
  }
}

// ---- failures --------------------------------------------------------------------------------------

int stopNow() { return 1; }
int pollsLeft = 0;
int stopLater() { return --pollsLeft < 0 ? 1 : 0; }

TEST_F(Link5xCyl, FailuresEndTheMoveCleanly) {
  scene({Box{{-5, 25, -20}, {5, 35, -10}}});  // over the arc's way up to the next start
  const double feed = feedOutput().current;
  settings.clearanceFeed = 777;
  struct Case {
    const char* name;
    double clear;     // clearance radius
    double step;      // arc angle step
    int linkHeight;   // -30 when set
    int failFrom;     // writer failure
    int result;
    size_t written;   // points written (-1: any)
    bool collision;   // a collision point recorded
  } cases[] = {
      {"no clearance radius", 0.0, kStep, 0, -1, -2, 0, false},
      {"tiny clearance radius", 1e-5, kStep, 0, -1, -2, 0, false},
      {"NaN clearance radius", std::nan(""), kStep, 0, -1, -2, 0, false},
      // No arc without an angle step: no chord across the cylinder either.
      {"no angle step", kClear, 0.0, 0, -1, -1, 2, false},
      // Up from the link height into the box: blocked after the arc's end.
      {"descent blocked", kClear, kStep, 1, -1, -2, 2 + 15 + 1, true},
      {"output fails", kClear, kStep, 0, 0, -3, 1, false},
      {"output fails on the feed arc", kClear, kStep, 1, 5, -3, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    cap().failFrom = c.failFrom;
    settings.clearanceHeight = c.clear;
    settings.macroDef.angleStep = c.step;
    settings.linkHeightSwitch = static_cast<int16_t>(c.linkHeight);
    settings.linkHeight = -30;
    settings.retractRadius = 30;
    settings.cylinderDirectLink = 1;
    lastCollPointSet({0, 0, 0});
    EXPECT_EQ(along(&kF, &kT, kUp, kUp), c.result);
    EXPECT_EQ(cap().points.size(), c.written);
    for (const Written& w : cap().points) EXPECT_GE(std::hypot(w.point.x, w.point.y), 30 - 1e-9);
    Vec3 hit{};
    lastCollPointGet(&hit);
    EXPECT_EQ(hit.z != 0, c.collision) << hit.z;
    // The element opened is closed again unless the move stopped before it.
    EXPECT_EQ(linkElementClosed(), c.result != -2 || c.collision);
    expectRestored(1, feed);
  }
  settings.clearanceHeight = kClear;
  settings.macroDef.angleStep = kStep;
  // Approach and retract give up on the clearance radius as well.
  settings.clearanceHeight = 0;
  fresh();
  EXPECT_EQ(along(nullptr, &kT, kUp, kUp), -2);
  EXPECT_EQ(along(&kF, nullptr, kUp, kUp), -2);
  EXPECT_EQ(along(nullptr, nullptr, kUp, kUp), 0);
  EXPECT_TRUE(cap().points.empty());
  EXPECT_TRUE(sent(tap, "55").empty());
}

TEST_F(Link5xCyl, StopEndsTheMoveQuietly) {
  scene({sideBox(), slideOverhang()});  // the slide would fail with 5501
  for (int polls : {0, 3}) {
    SCOPED_TRACE(polls);
    fresh();
    tap.take();
    pollsLeft = polls;
    signalSetPoll(polls == 0 ? stopNow : stopLater);
    EXPECT_EQ(along(nullptr, &kF, kUp, kUp), -2);
    EXPECT_EQ(along(&kF, nullptr, kUp, kUp), -2);
    EXPECT_EQ(along(&kF, &kT, kUp, kUp), -2);
    signalSetPoll(nullptr);
    EXPECT_TRUE(cap().points.empty());
    EXPECT_TRUE(sent(tap, "55").empty());
    expectRestored(1, feedOutput().current);
  }
}

// ---- the generator ---------------------------------------------------------------------------------

TEST_F(Link5xCyl, GeneratorGoesAroundTheCylinder) {
  scene({});
  settings.macroDef.approachRadius = 0;
  settings.macroDef.retractRadius = 0;
  settings.safetyDistanceLimit = 0;  // the second path is far too: routed, not entered by an infeed
  linkMacroElemSetClearMode(1);
  linkMacroElemSetRadialTransition(1);
  auto makePath = [](const std::vector<Vec3>& pts) {
    ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 4, 1);
    for (size_t k = 0; k < pts.size(); ++k) pathAppend(path, double(k), pts[k], pathMakeFlag(0, 0), kUp, 1);
    return path;
  };
  ToolPath* first = makePath({kF, kT});
  ToolPath* second = makePath({{-10, 0, 12}, {-10, -10, 12}});
  linkMacroElemReset();
  ASSERT_EQ(linkMacroElemOutputPath(first, &settings, &part), 1);
  ASSERT_EQ(linkMacroElemOutputPath(second, &settings, &part), 1);
  ASSERT_EQ(linkMacroElemFinish(&settings, &part), 0);
  expectWritten(join({{{{50, 0, 17}, kUp, 0}, {{10, 0, 17}, kUp, 0}, {kF, kUp, 1}, {kT, kUp, 1}},
                      {{{0, 50, 12}, kUp, 0}, {{0, 50, 17}, kUp, 0}},
                      arcPoints(50, 17, kPi / 2, kPi, kStep, 0),
                      {{{-50, 0, 17}, kUp, 0}, {{-10, 0, 17}, kUp, 0}, {{-10, 0, 12}, kUp, 1}},
                      {{{-10, -10, 12}, kUp, 1}, {{-50 / std::sqrt(2.0), -50 / std::sqrt(2.0), 12}, kUp, 0}}}));
  EXPECT_GE(smallestClearance({0, 0, 100}, kUp, cap().points, mesh), kR);

  // No way around: the generator's -4; a stop stays a stop.
  settings.clearanceHeight = 0;
  linkMacroElemReset();
  EXPECT_EQ(linkMacroElemOutputPath(first, &settings, &part), -4);
  signalSetPoll(stopNow);
  settings.clearanceHeight = kClear;
  linkMacroElemReset();
  EXPECT_EQ(linkMacroElemOutputPath(first, &settings, &part), -2);
  signalSetPoll(nullptr);
  pathFree(first);
  pathFree(second);
  expectRestored(1, feedOutput().current);
}

// ---- the same records on every team ------------------------------------------------------------------

TEST_F(Link5xCyl, SameMovesOnEveryTeam) {
  scene({sideBox()});
  settings.clearanceHeight = 150;  // long radial moves: their sweeps run on the team
  settings.retractRadius = 30;
  const Vec3 a0 = unitAxis(10, 200), a1 = unitAxis(20, 60);
  std::vector<Written> first;
  for (int threads : kTeams) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    fresh();
    ASSERT_EQ(along(&kF, &kT, a0, a1), 1);
    if (threads == 1) {
      first = cap().points;
      ASSERT_GT(first.size(), 20u);
      EXPECT_GE(smallestClearance(kF, a0, first, mesh), kR - 0.01);
      continue;
    }
    ASSERT_EQ(cap().points.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
      EXPECT_EQ(std::memcmp(&cap().points[i].point, &first[i].point, sizeof(Vec3)), 0) << i;
      EXPECT_EQ(std::memcmp(&cap().points[i].axis, &first[i].axis, sizeof(Vec3)), 0) << i;
      EXPECT_EQ(cap().points[i].kind, first[i].kind);
    }
  }
  omp_set_num_threads(16);
}

}  // namespace

// ---- against an analytic part ------------------------------------------------------------------

constexpr double kHalfTurn = 3.14159265358979323846;

// The distance from p to the solid cylinder of radius 20 about z (z -40..0),
// which holds its faceted mesh, and to a solid box.
double cylinderDistance(const Vec3& p) {
  const double dr = std::max(std::hypot(p.x, p.y) - 20.0, 0.0);
  const double dz = std::max({p.z, -40.0 - p.z, 0.0});
  return std::hypot(dr, dz);
}
double boxDistance(const Box& b, const Vec3& p) {
  const double dx = std::max({b.lo[0] - p.x, p.x - b.hi[0], 0.0});
  const double dy = std::max({b.lo[1] - p.y, p.y - b.hi[1], 0.0});
  const double dz = std::max({b.lo[2] - p.z, p.z - b.hi[2], 0.0});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}
// The least distance of a ball of radius R at p and 5 of its shaft along
// `axis` (the tool's length less S: the moves are tested S down the axis)
// from the cylinder and the boxes, sampled every 0.25 along the shaft.
double toolDistance(const Vec3& p, const Vec3& axis, const std::vector<Box>& boxes) {
  double least = 1e300;
  for (int i = 0; i <= 20; ++i) {
    const Vec3 q = vec3Add(p, vec3Scale(0.25 * i, axis));
    least = std::min(least, cylinderDistance(q));
    for (const Box& b : boxes) least = std::min(least, boxDistance(b, q));
  }
  return least;
}
// The least tool distance along the written moves from `start`, sampled every
// 0.25 with the axis interpolated and normalised.
double routeDistance(const Vec3& start, const Vec3& startAxis, const std::vector<Written>& w,
                     const std::vector<Box>& boxes) {
  std::vector<Written> route = {{start, startAxis, 0}};
  route.insert(route.end(), w.begin(), w.end());
  double least = 1e300;
  for (size_t i = 0; i + 1 < route.size(); ++i) {
    const Written &a = route[i], &b = route[i + 1];
    const int n = 1 + static_cast<int>(vec3Distance(a.point, b.point) / 0.25);
    for (int k = 0; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      Vec3 ax = vec3Add(vec3Scale(1 - t, a.axis), vec3Scale(t, b.axis));
      ax = vec3Scale(1.0 / std::sqrt(vec3Dot(ax, ax)), ax);
      least = std::min(least, toolDistance(vec3Add(vec3Scale(1 - t, a.point), vec3Scale(t, b.point)), ax, boxes));
    }
  }
  return least;
}

// Run starts whose slide is shorter than S (free at once): the approach and
// the link's way in leave from S up the axis, so that radial move is the one
// tested. A tilted start beside a box, whose radial line from S down the axis
// passes the box, S up the axis does not: met by the analytic check.
TEST_F(Link5xCyl, WayInTestsTheRadialMoveItWrites) {
  struct Case {
    const char* name;
    Box box;
    Vec3 to, axis;
  } cases[] = {
      {"tilted beside a box", Box{{29.23, -3.27, -40}, {38.17, 5.67, 19.86}}, {8.12, -4.24, 8.70},
       {0.3856, 0.2002, 0.9007}},
  };
  settings.retractRadius = 30.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene({c.box});
    const Vec3 axis = vec3Scale(1.0 / std::sqrt(vec3Dot(c.axis, c.axis)), c.axis);
    const Vec3 from{0, -12, 12};
    for (int link = 0; link < 2; ++link) {
      fresh();
      const int r = link ? along(&from, &c.to, kUp, axis) : along(nullptr, &c.to, kUp, axis);
      ASSERT_EQ(r, 1);  // a longer slide frees the way in
      std::vector<Written> route = cap().points;
      // The moves in, followed backwards from the run start.
      std::vector<Written> in;
      for (size_t i = route.size(); i-- > 0;) {
        in.push_back(route[i]);
        if (std::fabs(std::hypot(route[i].point.x, route[i].point.y) - kClear) < 1e-7) break;
      }
      EXPECT_GE(routeDistance(c.to, axis, in, {c.box}), kR - 0.1);
    }
  }
  settings.retractRadius = 0.0;
}
// Random boxes round the cylinder, random run ends and starts (tilted up to
// nearly flat, inside and outside the cylinder, on the clearance radius,
// coincident), retract radii 0, 30 and the clearance radius: every move that
// is written clears the analytic part by the ball radius (less the facets'
// sag and the sampling), no written point lies outside the clearance radius,
// and the points on it keep their distance from the axis at their height.
TEST_F(Link5xCyl, RandomMovesClearTheAnalyticPart) {
  std::mt19937 rng(39);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int scenes = kTestSanitized ? 4 : 10;
  int written = 0, moves = 0;
  for (int sc = 0; sc < scenes; ++sc) {
    std::vector<Box> boxes;
    for (int i = 0; i < 2; ++i) {
      const double a = 2 * kHalfTurn * u(rng), r = 24 + 12 * u(rng), h = 3 + 4 * u(rng);
      const Vec3 c{r * std::cos(a), r * std::sin(a), 0};
      boxes.push_back(Box{{c.x - h, c.y - h, -40}, {c.x + h, c.y + h, -5 + 30 * u(rng)}});
    }
    scene(boxes);
    for (int m = 0; m < 12; ++m) {
      auto point = [&](int family) {
        const double a = 2 * kHalfTurn * u(rng);
        double r = 45 * u(rng), z = 1 + 25 * u(rng);
        if (family == 1) r = kClear;                       // on the clearance radius
        if (family == 2) r = 55, z = -10 + 30 * u(rng);    // outside the cylinder
        if (family == 3) r = 1e-9 * u(rng);                // on the axis
        return Vec3{r * std::cos(a), r * std::sin(a), z};
      };
      auto axisOf = [&](int family) {
        const double tilt = family == 4 ? 89.9 + 0.099 * u(rng) : 60 * u(rng);
        return unitAxis(tilt, 360 * u(rng));
      };
      const int fs = m % 5, ts = (m / 2) % 5;
      const Vec3 from = point(fs), fa = axisOf(ts);
      const Vec3 to = m == 11 ? from : point(ts), ta = m == 11 ? fa : axisOf(fs);
      if (toolDistance(from, fa, boxes) < kR + 0.5 || toolDistance(to, ta, boxes) < kR + 0.5) continue;
      const double rr[] = {0.0, 30.0, kClear};
      settings.retractRadius = rr[m % 3];
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE("scene " + std::to_string(sc) + " move " + std::to_string(m) + " kind " + std::to_string(kind));
        fresh();
        const Vec3 start = kind == 0 ? to : from, startAxis = kind == 0 ? ta : fa;
        const int r = kind == 0 ? along(nullptr, &to, fa, ta) : kind == 1 ? along(&from, nullptr, fa, ta)
                                                                           : along(&from, &to, fa, ta);
        ++moves;
        if (r != 1) continue;
        ++written;
        const std::vector<Written>& w = cap().points;
        if (w.empty()) continue;  // a retract from outside the cylinder
        // The approach is written from the cylinder in: check it backwards from its end.
        std::vector<Written> route = w;
        Vec3 s0 = start, a0 = startAxis;
        if (kind == 0) {
          std::reverse(route.begin(), route.end());
          s0 = route.front().point, a0 = route.front().axis;
        }
        EXPECT_GE(routeDistance(s0, a0, route, boxes), kR - 0.1);
        for (const Written& p : w) {
          const double rho = std::hypot(p.point.x, p.point.y);
          if (std::hypot(start.x, start.y) <= kClear && std::hypot(to.x, to.y) <= kClear) {
            EXPECT_LE(rho, kClear + kS + 1e-7);  // the approach's slide of S may lead out
          }
        }
        if (kind == 2 && m % 3 == 1 && m != 11 && std::hypot(from.x, from.y) < 45 && std::hypot(to.x, to.y) < 45) {
          // Last point on the clearance radius before the descent: it ends the arc.
          int first = -1, last = -1;
          for (size_t i = 0; i < w.size(); ++i)
            if (std::fabs(std::hypot(w[i].point.x, w[i].point.y) - kClear) < 1e-7) {
              if (first < 0) first = static_cast<int>(i);
              last = static_cast<int>(i);
            }
          ASSERT_GE(first, 0);
          for (int i = first; i <= last; ++i)
            EXPECT_NEAR(std::hypot(w[i].point.x, w[i].point.y), kClear, 1e-7) << i;
          // The arc ends on the radial line the way in leaves along.
          if (last + 1 < static_cast<int>(w.size()) && std::hypot(w[last + 1].point.x, w[last + 1].point.y) > 1e-6) {
            const double a1 = std::atan2(w[last + 1].point.y, w[last + 1].point.x);
            const double a0 = std::atan2(w[last].point.y, w[last].point.x);
            EXPECT_NEAR(std::remainder(a1 - a0, 2 * kHalfTurn), 0.0, 1e-7);
          }
        }
      }
    }
  }
  settings.retractRadius = 0.0;
  EXPECT_GT(written, moves / 3);
  // A start or axis that is not finite writes nothing.
  const double nan = std::nan("");
  const Vec3 bad{nan, 0, 10};
  fresh();
  EXPECT_EQ(along(&bad, &kT, kUp, kUp), -2);
  EXPECT_EQ(along(&kF, &kT, Vec3{nan, 0, 1}, kUp), -2);
  EXPECT_EQ(along(nullptr, &bad, kUp, kUp), -2);
  EXPECT_TRUE(cap().points.empty());
}
