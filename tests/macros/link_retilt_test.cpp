// The re-tilt branch of both generators' near links, on the box of the
// generator tests (a ball of radius 5 resting at z = 5): the tool last at
// (0, -10, 5), come from (0, -12, 5), linked to (0, -2, 5) with the current
// axis up and the approach axis turned about y by the case's angle. With the
// switch on and a turn above 0.087 rad the link is a connect loop at the last
// point, checked point by point against the loop worked out here (a circle
// of radius 1 in the plane of the move's direction m = +y and the mean axis
// s, 37 points for a 10 degree step, its upper half lifted by 30 along s),
// then the guided infeed from the loop's end to the target, every move of it
// clear of the boxes by the independent distance of tests/support; otherwise
// the guided infeed (or the route) reaches the target as before.
#include "macros/link_retilt.h"

#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_gen_fixture.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_elem_tested.h"
#include "macros/link_macro_tri.h"
#include "macros/link_output.h"
#include "macros/macro_path.h"
#include "surface/surf_path.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::centreBox;
using link5xtest::kR;
using namespace linkgentest;  // the capture, the ridge scene, hand-made macros

constexpr double kPi = 3.141592653589793;
constexpr double kStep = 10.0 * kPi / 180.0;  // the macro definition's arc step
const Vec3 kZ{0, 0, 1};
const Vec3 kPrevious{0, -12, kRest}, kLast{0, -10, kRest}, kTarget{0, -2, kRest};

Vec3 unit(const Vec3& v) { return vec3Scale(1.0 / vec3Length(v), v); }
// The up axis turned about y by `angle`.
Vec3 turned(double angle) { return {std::sin(angle), 0.0, std::cos(angle)}; }
double angleBetween(const Vec3& a, const Vec3& b) { return std::acos(std::max(-1.0, std::min(1.0, vec3Dot(a, b)))); }

// The loop at b entered from a, with the given radius and lift: every point of
// it in order (the first one b itself), the upper half lifted along the mean
// axis s, with a copy of the last point before the lift and of the first one
// after it.
std::vector<Vec3> expectedLoop(const Vec3& a, const Vec3& b, const Vec3& start, const Vec3& end, double radius,
                               double lift) {
  const Vec3 m = unit(vec3Sub(b, a));
  const Vec3 s = unit(vec3Add(start, end));
  const Vec3 w = unit(vec3Sub(s, vec3Scale(vec3Dot(s, m), m)));
  const int n = 1 + static_cast<int>(2.0 * kPi / kStep);
  const int q = n / 4;
  const double phi = 2.0 * kPi / n;
  auto at = [&](int k) {
    return vec3Add(b, vec3Add(vec3Scale(radius * std::sin(k * phi), m), vec3Scale(radius * (1 - std::cos(k * phi)), w)));
  };
  const Vec3 up = vec3Scale(lift, s);
  std::vector<Vec3> out;
  for (int k = 0; k < n; ++k) {
    if (k == q) out.push_back(vec3Add(at(q - 1), up));
    if (k == 3 * q) out.push_back(vec3Add(at(3 * q), up));
    out.push_back(k >= q && k < 3 * q ? vec3Add(at(k), up) : at(k));
  }
  return out;
}

struct Gen {
  const char* name;
  bool tri;
};
const Gen kGens[] = {{"element generator", false}, {"triangle generator", true}};

class RetiltLink : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    settings.maxStep = 1000;
    settings.minStep = 1e-5;
    settings.clearanceHeight = 100;
    settings.macroDef.angleStep = kStep;
  }
  void TearDown() override {
    ncOutSetContext(nullptr);
    msgSetOutputContext(nullptr);
    BoxFixture::TearDown();
  }
  // The boxes as the generator's model (elements or triangles) on a fresh run,
  // the tool alone against them, the capture and the message tap.
  void scene(const Gen& gen, const std::vector<Box>& boxes) {
    toolAsmFree();
    loadBoxes(boxes, gen.tri ? kSurfKindTriangles : kSurfKindElements);
    runResetAll();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
    linkSetOutputHooks(linkgentest::capturePoint, linkgentest::captureBegin, linkgentest::captureEnd);
    linkSetAxisHook(linkgentest::captureAxis);
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
    tap.take();
    cap() = linkgentest::Capture{};
    current = &gen;
  }
  // The generator's record: the test places the tool in it.
  LinkMacroElemState& state() {
    return current->tri ? const_cast<LinkMacroElemState&>(linkMacroTriState()) : linkMacroElemStateEdit();
  }
  // The generator's last points written (then dropped from the capture), its
  // current axis up and the approach axis `approach`.
  void placeTool(const std::vector<Vec3>& points, const Vec3& approach) {
    for (const Vec3& p : points)
      ASSERT_EQ(current->tri ? linkMacroTriOutputPointAxis(p, kZ, 1) : linkMacroElemOutputPointAxis(p, kZ, 1), 0);
    cap().points.clear();
    state().approachAxis = approach;
  }
  int linkTo(const Vec3& target, int linkMode = 1) {
    return current->tri ? linkMacroTriLinkTo(target, target, linkMode, &settings, &part)
                        : linkMacroElemLinkTo(target, target, linkMode, &settings, &part);
  }
  size_t sent(const std::string& number) {
    size_t count = 0;
    for (const std::string& l : tap.take())
      if (l.find("text=\"" + number) != std::string::npos) ++count;
    return count;
  }
  // The written points are the loop at the last point after its first point,
  // all feed moves, the axis turning from up to `approach` on the way; then
  // the link goes on from the loop's end to `target` with the approach axis:
  // the target written once, as the last point, every move from the loop's
  // end on clear of `boxes` (within the infeed's tolerance). With `endsThere`
  // the generator ends at the target with the approach axis.
  void expectLoopWritten(const Vec3& previous, const Vec3& last, const Vec3& approach, const Vec3& target,
                         const std::vector<Box>& boxes, bool endsThere = true) {
    ASSERT_GT(cap().points.size(), 38u) << "the link goes on to the target";
    expectLoop(previous, last, approach);
    const std::vector<Written>& got = cap().points;
    // From the loop's end on to the target.
    size_t atTarget = 0;
    for (size_t i = 37; i < got.size(); ++i) {
      SCOPED_TRACE("written point " + std::to_string(i));
      EXPECT_NEAR(vec3Distance(got[i].axis, approach), 0.0, 1e-12);
      if (vec3Distance(got[i].point, target) < 1e-4) ++atTarget;
    }
    EXPECT_EQ(atTarget, 1u) << "the target written once";
    EXPECT_NEAR(vec3Distance(got.back().point, target), 0.0, 1e-4);
    EXPECT_GE(smallestClearance(got, 37, meshOf(boxes)), kR - 0.02);
    if (!endsThere) return;
    EXPECT_NEAR(vec3Distance(state().lastPoint, got.back().point), 0.0, 0.0);
    EXPECT_NEAR(vec3Distance(state().currentAxis, approach), 0.0, 1e-12);
  }
  // The first 38 written points are the loop (see above).
  void expectLoop(const Vec3& previous, const Vec3& last, const Vec3& approach) {
    const std::vector<Vec3> loop = expectedLoop(previous, last, kZ, approach, settings.connectRadius,
                                                settings.connectLiftHeight);
    ASSERT_EQ(loop.size(), 39u);
    const std::vector<Written>& got = cap().points;
    ASSERT_GE(got.size(), loop.size() - 1);
    double turn = 0.0, top = -1e300;
    const Vec3 s = unit(vec3Add(kZ, approach));
    for (size_t i = 0; i + 1 < loop.size(); ++i) {
      SCOPED_TRACE("written point " + std::to_string(i));
      EXPECT_NEAR(vec3Distance(got[i].point, loop[i + 1]), 0.0, 1e-9);
      EXPECT_EQ(got[i].kind, 1);
      const double a = angleBetween(kZ, got[i].axis);
      EXPECT_GE(a, turn - 1e-12) << "the axis turns one way";
      turn = a;
      top = std::max(top, vec3Dot(vec3Sub(got[i].point, last), s));
    }
    const Written& loopEnd = got[loop.size() - 2];
    EXPECT_NEAR(vec3Distance(got.front().axis, kZ), 0.0, 1e-12);
    EXPECT_NEAR(vec3Distance(loopEnd.axis, approach), 0.0, 1e-12);
    // Lifted by 30 and across the loop's top: 18 of 37 steps round a circle
    // of radius 1 (w = s here: the mean axis lies across the move).
    EXPECT_NEAR(top, 30.0 + 1.0 - std::cos(18 * 2 * kPi / 37), 1e-9);
    // One step short of closing: behind the last point, level with it.
    EXPECT_NEAR(loopEnd.point.y, last.y - std::sin(2 * kPi / 37), 1e-9);
  }

  fwtest::RecordTap tap{{0, 12, 36}};
  const Gen* current = &kGens[0];
};

// ---- when the branch is taken -----------------------------------------------------------------------

// Switch 0 or 1 x the tool's position and axes x both generators: the loop
// exactly when the switch is on, a last point exists and the axes differ by
// 1e-5 somewhere and more than 0.087 rad in angle; every other link reaches
// the target as before (the guided infeed along the flat, or the route from
// the clearance plane without a last point), no 6103.
TEST_F(RetiltLink, TakenExactlyForATurnAboveTheLimitWhileSwitchedOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    bool last;
    Vec3 approach;
    bool taken;  // with the switch on
  } cases[] = {
      {"no last point", false, turned(0.3), false},
      {"axes equal", true, kZ, false},
      {"axes differ by less than 1e-5", true, turned(6e-6), false},
      {"angle 0.05", true, turned(0.05), false},
      {"angle just under 0.087", true, turned(0.0869), false},
      {"angle just over 0.087", true, turned(0.0871), true},
      {"angle 0.3", true, turned(0.3), true},
      {"angle 0.3 the other way", true, turned(-0.3), true},
      {"a non-finite approach axis", true, {nan, 0, 1}, false},
  };
  for (const Gen& gen : kGens) {
    for (int16_t on : {int16_t{0}, int16_t{1}}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(gen.name) + ", switch " + std::to_string(on) + ": " + c.what);
        scene(gen, {centreBox()});
        settings.retilt = on;
        placeTool(c.last ? std::vector<Vec3>{kPrevious, kLast} : std::vector<Vec3>{}, c.approach);
        const int r = linkTo(kTarget);
        EXPECT_EQ(sent("6103"), 0u);
        EXPECT_EQ(settings.retilt, on);
        if (on && c.taken) {
          EXPECT_EQ(r, 0);
          expectLoopWritten(kPrevious, kLast, c.approach, kTarget, {centreBox()});
          continue;
        }
        if (!std::isfinite(c.approach.x)) continue;  // where the link then goes is not this branch's
        EXPECT_EQ(r, 0);
        ASSERT_FALSE(cap().points.empty());
        EXPECT_NEAR(vec3Distance(cap().points.back().point, kTarget), 0.0, 1e-4);
        if (c.last) {
          for (const Written& w : cap().points) EXPECT_LT(w.point.z, kRest + 0.5) << "along the flat";
        }
      }
    }
  }
}

// A far link is routed whatever the axes (the link move, no loop); the triangle generator links a
// target at the last point with a turned axis by the loop (it is not there
// yet) and back from the loop's end onto it, the element generator is
// already there and writes nothing.
TEST_F(RetiltLink, FarLinksAndATargetAtTheLastPoint) {
  for (const Gen& gen : kGens) {
    SCOPED_TRACE(gen.name);
    scene(gen, {centreBox()});
    settings.retilt = 1;
    placeTool({kPrevious, kLast}, turned(0.3));
    EXPECT_EQ(linkTo(kTarget, 0), 0);
    ASSERT_FALSE(cap().points.empty());
    EXPECT_NEAR(vec3Distance(cap().points.back().point, kTarget), 0.0, 1e-4);
    const std::vector<Vec3> loop = expectedLoop(kPrevious, kLast, kZ, turned(0.3), 1.0, 30.0);
    EXPECT_GT(vec3Distance(cap().points.front().point, loop[1]), 0.1) << "no loop";

    scene(gen, {centreBox()});
    settings.retilt = 1;
    placeTool({kPrevious, kLast}, turned(0.3));
    EXPECT_EQ(linkTo(kLast), 0);
    if (gen.tri) {
      expectLoopWritten(kPrevious, kLast, turned(0.3), kLast, {centreBox()});
    } else {
      EXPECT_TRUE(cap().points.empty());
    }
    EXPECT_EQ(sent("6103"), 0u);
  }
}

// A whole path whose run starts near the last point with its axis turned by
// 0.3: the generator enters it by the loop (its approach axis the run's),
// then links from the loop's end to the run's start as without the loop, and
// the run goes on with its next point; with the switch off the guided infeed
// reaches the run's start first. On the flat and over a ridge 0.5 high
// between the last point and the run's start (the loop and the run clear it:
// the ball's centre lies at least sqrt(3.5^2 + 4.5^2) and sqrt(2.5^2 + 4.5^2)
// from its near edges): the link rises over the ridge rather than cut it.
TEST_F(RetiltLink, APathEnteredByTheLoop) {
  const Box lowRidge{{-20, -5.5, 0}, {20, -4.5, 0.5}};
  const Vec3 runEnd{0, 0, kRest};
  struct Scene {
    const char* what;
    std::vector<Box> boxes;
    bool flat;
  } scenes[] = {{"on the flat", {centreBox()}, true}, {"over a low ridge", {centreBox(), lowRidge}, false}};
  for (const Gen& gen : kGens) {
    for (const Scene& sc : scenes) {
      for (int16_t on : {int16_t{0}, int16_t{1}}) {
        SCOPED_TRACE(std::string(gen.name) + ", " + sc.what + ", switch " + std::to_string(on));
        scene(gen, sc.boxes);
        settings.retilt = on;
        placeTool({kPrevious, kLast}, kZ);
        ToolPath* path = makePath({{0, kTarget, turned(0.3)}, {0, runEnd, turned(0.3)}}, 1);
        const int r = gen.tri ? linkMacroTriOutputPath(path, &settings, &part)
                              : linkMacroElemOutputPath(path, &settings, &part);
        pathFree(path);
        EXPECT_EQ(r, 1);
        ASSERT_FALSE(cap().points.empty());
        EXPECT_NEAR(vec3Distance(cap().points.back().point, runEnd), 0.0, 1e-9);
        EXPECT_NEAR(vec3Distance(cap().points.back().axis, turned(0.3)), 0.0, 1e-12);
        // The run's move from its start on the flat.
        EXPECT_GE(smallestClearance(cap().points, cap().points.size() - 2, meshOf(sc.boxes)), kR - 0.02);
        if (on) {
          // The link ends at the run's start; the run goes on from there with
          // its next point.
          cap().points.pop_back();
          expectLoopWritten(kPrevious, kLast, turned(0.3), kTarget, sc.boxes, false);
        } else {
          bool start = false;
          for (const Written& w : cap().points) {
            if (sc.flat) {
              EXPECT_LT(w.point.z, kRest + 0.5) << "along the flat";
            }
            start = start || vec3Distance(w.point, kTarget) < 1e-4;
          }
          EXPECT_TRUE(start) << "the run's start written";
          EXPECT_GE(smallestClearance(cap().points, 0, meshOf(sc.boxes)), kR - 0.02);
        }
        if (!sc.flat) {
          EXPECT_GT(highest(), kRest + 0.5 - 0.02) << "over the ridge";
        }
        EXPECT_EQ(sent("6103"), 0u);
      }
    }
  }
}

// ---- when no loop results, and failing writers ------------------------------------------------------

// With the collision check on, a block over the last point (its underside 2
// above the resting ball's top, its top at 45) stands in every loop's way:
// the loop would rise onto the block by far more than 3 tolerances. A tool
// whose last point is its only one (no move into it) gives no loop either.
// Both: message 6103, -1, nothing written, the generator's state unchanged.
TEST_F(RetiltLink, NoLoopGives6103AndMinus1) {
  const Box block{{-10, -15, kRest + 5 + 2}, {10, -5, 45}};
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    std::vector<Vec3> placed;
  } cases[] = {
      {"a block over the last point", {centreBox(), block}, {kPrevious, kLast}},
      {"a single point written", {centreBox()}, {kLast}},
  };
  for (const Gen& gen : kGens) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(gen.name) + ": " + c.what);
      scene(gen, c.boxes);
      settings.retilt = 1;
      settings.collisionCheck = 1;
      placeTool(c.placed, turned(0.3));
      EXPECT_EQ(linkTo(kTarget), -1);
      EXPECT_TRUE(cap().points.empty());
      EXPECT_EQ(sent("6103"), 1u);
      EXPECT_NEAR(vec3Distance(state().lastPoint, kLast), 0.0, 0.0);
      EXPECT_NEAR(vec3Distance(state().currentAxis, kZ), 0.0, 0.0);
      settings.collisionCheck = 0;
    }
  }
  // The same block with the collision check off: the loop goes through it.
  // What follows the loop is the generator's ordinary near link from under
  // the block (its drop along the guide meets the block's top), not this
  // branch's: only the loop is checked here.
  for (const Gen& gen : kGens) {
    SCOPED_TRACE(gen.name);
    scene(gen, {centreBox(), block});
    settings.retilt = 1;
    placeTool({kPrevious, kLast}, turned(0.3));
    EXPECT_NE(linkTo(kTarget), -1);
    EXPECT_EQ(sent("6103"), 0u);
    expectLoop(kPrevious, kLast, turned(0.3));
  }
}

// A writer failing at the loop's first point, or in its middle: -3, nothing
// written after the failed write.
TEST_F(RetiltLink, AFailingWriterGivesMinus3) {
  for (const Gen& gen : kGens) {
    for (int failFrom : {0, 17}) {
      SCOPED_TRACE(std::string(gen.name) + ", failing after " + std::to_string(failFrom));
      scene(gen, {centreBox()});
      settings.retilt = 1;
      placeTool({kPrevious, kLast}, turned(0.3));
      cap().failFrom = failFrom;
      EXPECT_EQ(linkTo(kTarget), -3);
      EXPECT_EQ(cap().points.size(), static_cast<size_t>(failFrom + 1));
      EXPECT_EQ(sent("6103"), 0u);
    }
  }
}

// ---- the tested macro outputs clear the switch ------------------------------------------------------

// A tested approach entered by a near link from the last point with the axes
// 0.3 apart: the link to the tested path's start is the guided infeed (no
// loop: nothing above the flat), and the switch is back on afterwards.
TEST_F(RetiltLink, TestedMacroOutputsLinkWithoutTheLoop) {
  for (const Gen& gen : kGens) {
    SCOPED_TRACE(gen.name);
    scene(gen, {centreBox()});
    settings.retilt = 1;
    HandMacro approach(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}, {0, -6, kRest}});
    placeTool({kPrevious, kLast}, turned(0.3));
    const int r = gen.tri ? linkMacroTriOutputMacroTested(&approach.m, &settings, &part, 1)
                          : linkMacroElemOutputMacroTested(&approach.m, &settings, &part, 1);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(settings.retilt, 1);
    ASSERT_FALSE(cap().points.empty());
    for (const Written& w : cap().points) EXPECT_LT(w.point.z, kRest + 0.5) << "no loop";
    EXPECT_NEAR(vec3Distance(cap().points.back().point, {0, 0, kRest}), 0.0, 1e-4);
    EXPECT_EQ(sent("6103"), 0u);
  }
}

// The switch's guard: cleared while it lives, restored after, a null
// settings pointer left alone.
TEST(RetiltSwitchGuard, ClearsAndRestores) {
  PathSettings s = pathSettingsInitial();
  EXPECT_EQ(s.retilt, 0);
  for (int16_t value : {int16_t{1}, int16_t{-7}, int16_t{0}}) {
    s.retilt = value;
    {
      const LinkRetiltOff off(&s);
      EXPECT_EQ(s.retilt, 0);
    }
    EXPECT_EQ(s.retilt, value);
  }
  const LinkRetiltOff none(nullptr);
  EXPECT_EQ(none.settings, nullptr);
}

}  // namespace

// ---- hostile axes and thread counts -----------------------------------------------------------------

// Hostile axes at the branch: a NaN current or approach axis, a zero
// approach axis, axes opposite each other, an approach axis 1e-6 off. No
// crash in either generator; with a NaN or zero axis the branch is not taken
// (no 6103) and the link goes on as without it; opposite axes (no mean axis
// for the loop) give 6103 and -1 with nothing written.
TEST_F(RetiltLink, HostileAxesEndWithAResult) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    Vec3 current, approach;
  } cases[] = {
      {"NaN approach axis", kZ, {nan, 0, 1}},
      {"NaN current axis", {0, nan, 1}, turned(0.3)},
      {"zero approach axis", kZ, {0, 0, 0}},
      {"opposite axes", kZ, {0, 0, -1}},
      {"1e-6 off", kZ, {1e-6, 0, 1}},
  };
  for (const Gen& gen : kGens) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(gen.name) + ", " + c.what);
      scene(gen, {centreBox()});
      settings.retilt = 1;
      placeTool({kPrevious, kLast}, c.approach);
      state().currentAxis = c.current;
      const int r = linkTo(kTarget);
      const size_t noLoop = sent("6103");
      if (std::string(c.what) == "opposite axes") {
        EXPECT_EQ(r, -1);
        EXPECT_EQ(noLoop, 1u);
        EXPECT_TRUE(cap().points.empty());
      } else if (std::string(c.what) == "1e-6 off") {
        EXPECT_EQ(noLoop, 0u);
        EXPECT_EQ(r, 0);
        EXPECT_NEAR(vec3Distance(cap().points.back().point, kTarget), 0.0, 1e-4);
      } else {
        EXPECT_EQ(noLoop, 0u);
        EXPECT_GE(r, -4);
      }
    }
  }
}

// The loop and the link after it write the same at 1, 2, 8 and 16 threads.
TEST_F(RetiltLink, SameWritesAtEveryThreadCount) {
  const int before = omp_get_max_threads();
  for (const Gen& gen : kGens) {
    SCOPED_TRACE(gen.name);
    std::vector<Written> first;
    for (int n : {1, 2, 8, 16}) {
      SCOPED_TRACE(n);
      omp_set_num_threads(n);
      scene(gen, {centreBox()});
      settings.retilt = 1;
      placeTool({kPrevious, kLast}, turned(0.3));
      EXPECT_EQ(linkTo(kTarget), 0);
      if (n == 1) {
        first = cap().points;
        ASSERT_GT(first.size(), 38u);
        continue;
      }
      ASSERT_EQ(cap().points.size(), first.size());
      for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(vec3Distance(cap().points[i].point, first[i].point), 0.0) << i;
        EXPECT_EQ(vec3Distance(cap().points[i].axis, first[i].axis), 0.0) << i;
      }
    }
  }
  omp_set_num_threads(before);
}
