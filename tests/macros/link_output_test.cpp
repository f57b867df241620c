/*
 * Drives the link output functions through recording writers and checks what reaches them, what is
 * held back and what comes back to the caller. The writers append a readable line to one shared
 * list and return a result the test can preset, so a test compares both the order of calls and the
 * return codes. The last point, axis and hooks live outside the fixture and persist between calls,
 * so the fixture resets them around its tests, and steps within a test build on earlier ones.
 */
#include "framework/run_reset.h"
#include "macros/link_macro_angle.h"
#include "macros/link_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What the writers received, in order, as readable lines.
std::vector<std::string> calls;
// A negative value makes the output call return -3; zero or a positive value such as 5 counts as
// success.
int pointResult = 0;
int axisResult = 0;

// Six significant digits keep a 2e-5 move visible near 5: 5.00002 prints differently from 5.
std::string fmt(const char* what, const Vec3& v, int k) {
  char buf[128];
  snprintf(buf, sizeof buf, "%s %.6g %.6g %.6g %d", what, v.x, v.y, v.z, k);
  return buf;
}

int pointWriter(const Vec3& p, int kind) {
  calls.push_back(fmt("point", p, kind));
  return pointResult;
}
int axisWriter(const Vec3& a, int mode) {
  calls.push_back(fmt("axis", a, mode));
  return axisResult;
}
int beginWriter() {
  calls.push_back("begin");
  return 7;
}
int endWriter() {
  calls.push_back("end");
  return -1;
}

class LinkOutput : public ::testing::Test {
 protected:
  // The reset comes first because it also removes installed hooks, the axis writer included.
  void SetUp() override {
    runResetAll();
    calls.clear();
    pointResult = axisResult = 0;
    linkSetOutputHooks(pointWriter, beginWriter, endWriter);
    linkSetAxisHook(axisWriter);
  }
  void TearDown() override { runResetAll(); }
};

TEST_F(LinkOutput, LoadStateAndTheFirstPoint) {
  // Undoes the hooks SetUp installed, so the load state is what gets checked.
  runResetAll();
  const LinkLastOutput& last = linkLastOutput();
  EXPECT_EQ(last.lastKind, -1);
  EXPECT_EQ(last.lastPoint.x, 1234567.0);
  EXPECT_EQ(last.lastPoint.z, -1234567.0);
  EXPECT_EQ(last.currentAxis.x, -100.0);
  EXPECT_EQ(linkOutputHooks().axisFlag, 0);
  EXPECT_EQ(linkOutputHooks().pointWriter, nullptr);
  // Without writers everything succeeds silently; the point is still remembered.
  EXPECT_EQ(linkOutputPoint({1234567, 1234567, -1234567}, 0), 0);
  // The point's x and z equal the load values, so the kind going from -1 to 0 is what shows it was
  // recorded.
  EXPECT_EQ(linkLastOutput().lastKind, 0);
  EXPECT_EQ(linkOutputAxis({0, 0, 1}), 0);
  EXPECT_EQ(linkBlockBegin(), 0);
  EXPECT_EQ(linkBlockEnd(), 0);
  EXPECT_TRUE(calls.empty());
}

TEST_F(LinkOutput, RepeatsAreDroppedUnlessTheAxisOrAForcedKindSaysOtherwise) {
  struct Step {
    const char* what;
    Vec3 axis;  // made current before the point when x is not NaN
    Vec3 point;
    int kind;
    bool written;
  };
  const double none = std::nan("");
  // Order matters, as a row is judged against what earlier rows left behind. The axis at 2.5e-5 is
  // only 5e-6 from the previous 2e-5, so the point is dropped; the forced kind -1 is remembered
  // too, so the next repeat is still written.
  const Step steps[] = {
      {"first point of the run", {0, 0, 1}, {5, 5, 5}, 0, true},
      {"same point and axis", {none, 0, 0}, {5, 5, 5}, 0, false},
      {"same point, feed kind", {none, 0, 0}, {5, 5, 5.000009}, 1, false},
      {"axis 2e-5 off", {2e-5, 0, 1}, {5, 5, 5}, 1, true},
      {"axis 5e-6 off", {2.5e-5, 0, 1}, {5, 5, 5}, 1, false},
      {"moved 2e-5", {none, 0, 0}, {5.00002, 5, 5}, 1, true},
      {"forced repeat", {none, 0, 0}, {5.00002, 5, 5}, -1, true},
      {"repeat after a forced point", {none, 0, 0}, {5.00002, 5, 5}, 0, true},
      {"and then dropped again", {none, 0, 0}, {5.00002, 5, 5}, 0, false},
  };
  for (const Step& s : steps) {
    size_t before = calls.size();
    if (!std::isnan(s.axis.x)) {
      ASSERT_EQ(linkOutputAxis(s.axis), 0);
      // Counted again so that a line from the axis writer is not taken for a point.
      before = calls.size();
    }
    EXPECT_EQ(linkOutputPoint(s.point, s.kind), 0) << s.what;
    EXPECT_EQ(calls.size() - before, s.written ? 1u : 0u) << s.what;
    if (s.written) {
      EXPECT_EQ(calls.back(), fmt("point", s.point, s.kind)) << s.what;
    }
  }
  EXPECT_EQ(calls.front(), fmt("axis", {0, 0, 1}, 1));
}

TEST_F(LinkOutput, FailingWritersGiveMinusThree) {
  pointResult = -1;
  EXPECT_EQ(linkOutputPoint({1, 2, 3}, 1), -3);
  EXPECT_EQ(linkLastOutput().lastPoint.y, 2.0);  // remembered all the same
  EXPECT_EQ(linkLastOutput().lastKind, 1);
  pointResult = 5;
  // The changed z keeps this from being dropped as a repeat, which would return 0 without asking
  // the writer.
  EXPECT_EQ(linkOutputPoint({1, 2, 4}, 1), 0);
  axisResult = -2;
  EXPECT_EQ(linkOutputAxis({0, 1, 0}), -3);
  EXPECT_EQ(linkLastOutput().currentAxis.y, 1.0);
  // Block results pass through unchanged, without the mapping to -3.
  EXPECT_EQ(linkBlockBegin(), 7);
  EXPECT_EQ(linkBlockEnd(), -1);
  EXPECT_EQ(calls.back(), "end");
}

TEST_F(LinkOutput, NearTestAndHookLifecycle) {
  // The radius far exceeds the load-state coordinates, so distance alone would not give 0.
  EXPECT_EQ(linkLastPointNear({0, 0, 0}, 1e9, 1), 0);  // nothing output yet
  linkOutputPoint({0, 0, 0}, 0);
  EXPECT_EQ(linkLastPointNear({0.5, 0, 0}, 1.0, 1), 1);
  EXPECT_EQ(linkLastPointNear({1.0, 0, 0}, 1.0, 1), 0);  // strictly closer
  // Same distance as the passing case; the zero last argument alone turns the answer to 0.
  EXPECT_EQ(linkLastPointNear({0.5, 0, 0}, 1.0, 0), 0);

  linkClearOutputHooks();
  EXPECT_EQ(linkOutputHooks().pointWriter, nullptr);
  EXPECT_EQ(linkOutputHooks().blockBeginWriter, nullptr);
  EXPECT_EQ(linkOutputHooks().axisWriter, axisWriter);  // the axis writer stays
  EXPECT_EQ(linkOutputHooks().axisFlag, 1);
  size_t before = calls.size();
  // Remembered even with no writer, so the same point sent below would be a repeat without the
  // reinstall.
  EXPECT_EQ(linkOutputPoint({9, 9, 9}, 0), 0);
  EXPECT_EQ(calls.size(), before);

  // Installing the hooks for a new run starts a new output: the last point of
  // the previous run does not suppress the first point of this one.
  linkSetOutputHooks(pointWriter, nullptr, nullptr);
  EXPECT_EQ(linkLastOutput().lastKind, -1);
  EXPECT_EQ(linkOutputPoint({9, 9, 9}, 0), 0);
  EXPECT_EQ(calls.back(), fmt("point", {9, 9, 9}, 0));
}

TEST_F(LinkOutput, SettersAndInertEvents) {
  linkSetOption(1);
  EXPECT_EQ(linkOutputHooks().option, 1);
  linkMacroSetRapidTol(0.25);
  EXPECT_EQ(linkMacroRapidTol(), 0.25);
  linkNotifyEvent1(0xFFFF);
  linkNotifyEvent2(0xFFFF);
  EXPECT_TRUE(calls.empty());
  linkSetLastCollision({1, 2, 3}, {4, 5, 6});
  EXPECT_EQ(linkOutputHooks().lastCollisionPosition.z, 6.0);

  // Degrees go in and radians are stored: 90 becomes pi/2, while the triangle setting holds its
  // own pi/4.
  linkMacroElemSetCollAngle(90.0, 1);
  linkMacroTriSetCollAngle(45.0, 0);
  EXPECT_DOUBLE_EQ(linkMacroElemCollAngle().angle, 1.5707963267948966);
  EXPECT_EQ(linkMacroElemCollAngle().check, 1);
  EXPECT_DOUBLE_EQ(linkMacroTriCollAngle().angle, 0.7853981633974483);
  EXPECT_EQ(linkMacroTriCollAngle().check, 0);

  runResetAll();
  EXPECT_EQ(linkMacroRapidTol(), 0.0);
  EXPECT_EQ(linkOutputHooks().option, 0);
  // Unlike linkClearOutputHooks, the full reset drops the axis writer as well.
  EXPECT_EQ(linkOutputHooks().axisWriter, nullptr);
  EXPECT_EQ(linkMacroElemCollAngle().angle, 0.0);
}

}  // namespace
