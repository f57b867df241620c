#include "collision/holder_sections.h"

#include "box_part_fixture.h"

#include "collision/mach_pos.h"
#include "collision/tool_holder_dims.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "platform/machpos/machpos_api.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using asmref::OutlineSeg;

constexpr double kPi = 3.14159265358979323846;

std::vector<std::string> sent(fwtest::RecordTap& tap, const std::string& number) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take())
    if (l.find("text=\"" + number + ",") != std::string::npos) out.push_back(l);
  return out;
}

class HolderSectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    holderSectionsResetRun();
    msgSetOutputContext(&tap.context);
  }
  void TearDown() override {
    holderSectionsResetRun();
    msgSetOutputContext(nullptr);
    boxes.clear();
  }
  void load(const std::vector<Box>& list) { boxes.load(list, &tool); }
  int sectionsAt(const ToolHolderDims& d, double length = 0.0) {
    return holderCheckSections(&part, d, length, Vec3{0, 0, 0}, Vec3{0, 0, -1}, nullptr);
  }

  fwtest::RecordTap tap{{0}};
  BoxPart boxes;
  ToolShape tool{kToolBall, 5, 5, 0, 0, 10, 0, 0, 0};
  SurfaceModel& part = boxes.model;
};

// A box at plan distance d from the vertical axis (on +x), over heights z0..z1.
Box beside(double d, double z0, double z1, double width = 4) { return Box{{d, -1, z0}, {d + width, 1, z1}}; }

// The ball tool of the fixture: shank r 5 from the tip length 20, holder r 15
// from 50 with a cone to 20 at 70, head r 40 from 100 with a cone to 60 at
// 150. Every cylinder is tested up to the head's top (200), every cone swept
// back up the axis (covering its top radius above it); the first section that
// meets the box answers.
TEST_F(HolderSectionsTest, SectionsAgainstBoxes) {
  struct Case {
    const char* what;
    Box box;
    int code;
  };
  const Case cases[] = {
      {"the shank", beside(4, 30, 40), kSectionShank},
      {"below the shank's start", beside(4, 5, 15), kSectionFree},
      {"the holder's cylinder", beside(12, 60, 65), kSectionHolder},
      {"the holder's cone", beside(16, 66, 68), kSectionHolder},
      {"beside the holder's cone", beside(16, 50.5, 53), kSectionFree},
      {"above the holder's cone, in its sweep", beside(18, 80, 90), kSectionHolder},
      {"the head's cylinder", beside(30, 120, 130), kSectionHead},
      {"the head's cone", beside(45, 140, 145), kSectionHead},
      {"above the head's cone, in its sweep", beside(50, 160, 190), kSectionHead},
      {"beside the whole assembly", beside(61, 10, 400), kSectionFree},
  };
  const ToolHolderDims d = testsupport::ballToolDims();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load({c.box});
    EXPECT_EQ(sectionsAt(d), c.code);
  }

  // The tool's own sections: a taper cone from 5 cos 10 at -5 sin 10 to the
  // shaft's 6 at 20, a chamfer cone from 5 at 20 to 6 at 30, a first cylinder
  // of half the length from the tip.
  ToolHolderDims t = d;
  t.shaftDiameter = 12;
  t.taperAngle = 10;
  load({beside(5.5, 15, 18)});
  EXPECT_EQ(sectionsAt(t), kSectionTaper);
  t.taperAngle = 0;
  EXPECT_EQ(sectionsAt(t), kSectionFree);
  t.chamferLength = 30;
  load({beside(5.7, 26, 29)});
  EXPECT_EQ(sectionsAt(t), kSectionChamfer) << "the chamfer before the shank's cylinder";
  load({beside(5.5, 2, 8)});
  EXPECT_EQ(sectionsAt(t, 12.0), kSectionCylinder);
  EXPECT_EQ(sectionsAt(t, 10.0), kSectionFree) << "half of 10 stays clear of 5.5";

  // Without holder and head only the tool's own sections count.
  ToolHolderDims bare = d;
  bare.holder1Diameter = bare.holder2Diameter = bare.head1Diameter = bare.head2Diameter = 0;
  load({beside(12, 60, 65)});
  EXPECT_EQ(sectionsAt(bare), kSectionFree);
  load({beside(4, 30, 40)});
  EXPECT_EQ(sectionsAt(bare), kSectionShank);

  // An empty first holder section: the upper one is tested as a cylinder
  // (r 20 from 50).
  ToolHolderDims upper = d;
  upper.holder1Top = upper.stickOut;
  load({beside(18, 80, 90)});
  EXPECT_EQ(sectionsAt(upper), kSectionCylinder);
  load({beside(21, 80, 90)});
  EXPECT_EQ(sectionsAt(upper), kSectionFree);

  // A section shorter than 1e-5 is passed over, not the whole check: with
  // the head's top at the tip length no cylinder remains, the holder's cone
  // still meets the box.
  ToolHolderDims low = d;
  low.head2Top = low.tipLength;
  load({beside(17, 62, 68)});
  EXPECT_EQ(sectionsAt(low), kSectionHolder);
}

// An assembly of cylinders only: shank r 5 from 20, holder r 15 from 50, head
// r 40 from 100, all up to 200 (tip at the origin).
ToolHolderDims cylinders() {
  ToolHolderDims d = testsupport::ballToolDims();
  d.holder2Diameter = d.holder1Diameter = 30;
  d.head1Diameter = 0;
  d.head1Top = d.holder2Top;
  d.head2Diameter = 80;
  return d;
}
const std::vector<OutlineSeg> kCylinders = {{5, 20, 5, 200}, {15, 50, 15, 200}, {40, 100, 40, 200}};

// Largest reach of the outline toward -x when tilted by t toward +x.
double leftReach(double t) {
  double reach = -1e300;
  for (const OutlineSeg& s : kCylinders)
    for (double z : {s.z0, s.z1}) reach = std::max(reach, s.r0 * std::cos(t) - z * std::sin(t));
  return reach;
}

Vec3 tiltX(double t) { return Vec3{std::sin(t), 0, std::cos(t)}; }

TEST_F(HolderSectionsTest, AvoidanceCandidates) {
  const ToolHolderDims d = cylinders();
  // A wall on the right: the vertical is free, tilts beyond t* meet it.
  load({Box{{45, -300, 10}, {300, 300, 300}}});
  const double rightLimit = asmref::tiltAtReach(kCylinders, 45, 0.5);
  for (int mode : {1, 2}) {
    SCOPED_TRACE(mode);
    Vec3 axis = tiltX(0.3);
    double angle = 0;
    const int r = holderCheckAvoid(0.0, &axis, mode, 0.8, &angle, &part, Vec3{0, 0, 0}, d);
    // Mode 1 finds the vertical among its candidates, mode 2 tries the limit
    // tilt there and the vertical last; both bisect back to the wall.
    EXPECT_EQ(r, mode);
    const double tilt = std::atan2(axis.x, axis.z);
    EXPECT_LE(tilt, rightLimit + 1e-4);
    EXPECT_GE(tilt, rightLimit - 0.002);
    EXPECT_NEAR(axis.y, 0, 1e-12);
    EXPECT_NEAR(angle, (mode == 2 ? 1 : -1) * (0.3 - tilt), 1e-9);
  }

  // A wall on the left: tilting further right frees the axis; the first
  // candidate s + 0.1 is free and the bisection comes back to the wall.
  const double wall = 38;
  double lo = 0, hi = 0.2;
  while (hi - lo > 1e-12) ((leftReach((lo + hi) / 2) > wall) ? lo : hi) = (lo + hi) / 2;
  const double leftLimit = hi;
  load({Box{{-300, -300, 10}, {-wall, 300, 300}}});
  Vec3 axis = tiltX(0.01);
  double angle = 0;
  ASSERT_EQ(holderCheckAvoid(0.0, &axis, 2, 0.8, &angle, &part, Vec3{0, 0, 0}, d), 2);
  double tilt = std::atan2(axis.x, axis.z);
  EXPECT_GE(tilt, leftLimit - 1e-4);
  EXPECT_LE(tilt, leftLimit + 0.002);
  EXPECT_NEAR(angle, tilt - 0.01, 1e-9);

  // A limit below the wall's tilt leaves nothing free: -2, the axis as given.
  axis = tiltX(0.01);
  EXPECT_EQ(holderCheckAvoid(0.0, &axis, 2, 0.005, &angle, &part, Vec3{0, 0, 0}, d), -2);
  EXPECT_EQ(axis.x, std::sin(0.01));
  // The last axis comes first, whatever the limit.
  holderCheckSetLastAxisZ(std::cos(0.4));
  ASSERT_EQ(holderCheckAvoid(0.0, &axis, 2, 0.005, &angle, &part, Vec3{0, 0, 0}, d), 2);
  tilt = std::atan2(axis.x, axis.z);
  EXPECT_GE(tilt, leftLimit - 1e-4);
  EXPECT_LE(tilt, leftLimit + 0.002);
  // A vertical axis cannot be turned: -2.
  Vec3 up{0, 0, 1};
  EXPECT_EQ(holderCheckAvoid(0.0, &up, 2, 0.8, &angle, &part, Vec3{0, 0, 0}, d), -2);
}

TEST_F(HolderSectionsTest, PathCheck) {
  const ToolHolderDims d = cylinders();
  load({Box{{-300, -300, 10}, {-38, 300, 300}}});
  PathSettings settings = pathSettingsInitial();
  settings.holderDims = d;
  settings.maxTilt = 0.8;
  // Points along y; 1 and 3 stand with the axis tilted 0.01 (colliding), the
  // others tilted 0.3 (free).
  auto makePath = [](bool withAxes) {
    ToolPath* p = pathCreate(8, withAxes ? 1 : 0);
    const double tilts[] = {0.3, 0.01, 0.3, 0.01, 0.3};
    for (int i = 0; i < 5; ++i) pathAppend(p, i, Vec3{0, double(i), 0}, 0, tiltX(tilts[i]), 0);
    return p;
  };
  ToolPath* p = makePath(true);
  EXPECT_EQ(holderCheckPath(p, &part, &settings), 0) << "*COLL_CHECK off: nothing tested";
  EXPECT_EQ(p->count, 5);
  settings.collisionCheck = 1;
  // Without avoidance the path is cut before the first collision.
  EXPECT_EQ(holderCheckPath(p, &part, &settings), -2);
  EXPECT_EQ(p->count, 1);
  EXPECT_NEAR(holderCheckLastAxisZ(), std::cos(0.3), 1e-15);
  pathFree(p);
  // With avoidance both axes turn, 6011 goes out once.
  holderSectionsResetRun();
  settings.avoidCollision = 1;
  tap.take();
  p = makePath(true);
  EXPECT_EQ(holderCheckPath(p, &part, &settings), 1);
  EXPECT_EQ(p->count, 5);
  EXPECT_EQ(sent(tap, "6011").size(), 1u);
  for (int i : {1, 3}) EXPECT_GT(std::atan2(p->axes[i].x, p->axes[i].z), 0.015) << i;
  EXPECT_EQ(p->axes[2].x, std::sin(0.3));
  EXPECT_GT(holderCheckLargestAngle(), 0.005);
  pathFree(p);
  // A path without axes stands vertical: colliding and not avoidable with a
  // vertical axis: cut, 6012.
  tap.take();
  p = makePath(false);
  EXPECT_EQ(holderCheckPath(p, &part, &settings), -2);
  EXPECT_EQ(p->count, 0);
  EXPECT_EQ(sent(tap, "6012").size(), 1u);
  pathFree(p);
  // With mark-as-link the colliding points become links and nothing is cut.
  holderCheckSetMarkAsLink(1);
  settings.avoidCollision = 0;
  p = makePath(true);
  EXPECT_EQ(holderCheckPath(p, &part, &settings), 0);
  EXPECT_EQ(p->count, 5);
  EXPECT_EQ(pathPointKind(p, 1), PATH_KIND_LINK);
  EXPECT_EQ(pathPointKind(p, 3), PATH_KIND_LINK);
  EXPECT_EQ(pathPointKind(p, 2), 0);
  pathFree(p);
  // The run reset: 6011 may go out again.
  holderSectionsResetRun();
  EXPECT_EQ(holderCheckLargestAngle(), 0.0);
  EXPECT_EQ(holderCheckLastAxisZ(), 0.0);
}

TEST_F(HolderSectionsTest, LiftAlongALine) {
  const ToolHolderDims d = cylinders();
  // A block over the shank's reach: the vertical tool standing at x = 0 meets
  // it (plan distance 3 < 5) from z = 40 - 200 = -160 up to 60 - 20 = 40.
  load({Box{{3, -1, 40}, {6, 1, 60}}});
  Vec3 point{0, 0, 0};
  const Vec3 up{0, 0, 1};
  ASSERT_EQ(holderCheckLiftAlong(&part, d, 0.0, &point, up, Vec3{0, 0, 100}, 0.0), 1);
  // Within the bisection's 0.001 and the model's tolerance, under which the
  // lift test sees no contact.
  EXPECT_NEAR(point.z, 40, 0.012);
  Vec3 same{0, 0, 100};
  EXPECT_EQ(holderCheckLiftAlong(&part, d, 0.0, &same, up, Vec3{0, 0, 100}, 0.0), -2) << "no line";
  Vec3 blocked{0, 0, 0};
  EXPECT_EQ(holderCheckLiftAlong(&part, d, 0.0, &blocked, up, Vec3{0, 0, 30}, 0.0), -2) << "the start collides";
  // The guided form without a guide lifts along the last axis (vertical here).
  Vec3 axis = tiltX(0.2);
  Vec3 q{0, 0, 0};
  ASSERT_EQ(holderCheckLiftGuided(&part, d, 0.0, &q, &axis, nullptr, 0, 100.0), 1);
  EXPECT_NEAR(q.z, 40, 0.012);
  EXPECT_EQ(axis.z, 1.0);
}

// A position or axis that is not finite is never free: every entry answers
// it as a collision (the path cut before it, or no avoidance found).
TEST_F(HolderSectionsTest, NonFiniteInputsCollide) {
  const ToolHolderDims d = cylinders();
  load({Box{{300, -1, 40}, {306, 1, 60}}});  // far away: every finite position is free
  struct Case {
    const char* what;
    Vec3 point, dir;
  };
  const Case cases[] = {
      {"NaN x", {NAN, 0, 0}, {0, 0, -1}},
      {"NaN z", {0, 0, NAN}, {0, 0, -1}},
      {"infinite x", {INFINITY, 0, 0}, {0, 0, -1}},
      {"NaN axis", {0, 0, 0}, {NAN, 0, -1}},
      {"infinite axis", {0, 0, 0}, {0, 0, -INFINITY}},
  };
  ASSERT_EQ(holderCheckSections(&part, d, 0.0, Vec3{0, 0, 0}, Vec3{0, 0, -1}, nullptr), kSectionFree);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(holderCheckSections(&part, d, 0.0, c.point, c.dir, nullptr), kSectionFree);
    EXPECT_NE(holderCheckSections(&part, d, 12.0, c.point, c.dir, nullptr), kSectionFree);
  }
  // A path with a NaN point: cut before it without avoidance; with avoidance
  // no axis frees it, so it is cut as well.
  PathSettings settings = pathSettingsInitial();
  settings.holderDims = d;
  settings.maxTilt = 0.8;
  settings.collisionCheck = 1;
  for (int avoid : {0, 1}) {
    SCOPED_TRACE(avoid);
    settings.avoidCollision = avoid;
    ToolPath* p = pathCreate(4, 1);
    pathAppend(p, 0, Vec3{0, 0, 0}, 0, tiltX(0.1), 0);
    pathAppend(p, 1, Vec3{1, 0, NAN}, 0, tiltX(0.1), 0);
    pathAppend(p, 2, Vec3{2, 0, 0}, 0, tiltX(0.1), 0);
    EXPECT_EQ(holderCheckPath(p, &part, &settings), -2);
    EXPECT_EQ(p->count, 1);
    pathFree(p);
  }
  // A NaN axis at a free position is replaced by a free one.
  Vec3 axis{NAN, 0, 1};
  double angle = 0;
  EXPECT_GT(holderCheckAvoid(0.0, &axis, 2, 0.8, &angle, &part, Vec3{0, 0, 0}, d), 0);
  EXPECT_TRUE(std::isfinite(axis.x) && std::isfinite(axis.y) && std::isfinite(axis.z));
  EXPECT_EQ(holderCheckSections(&part, d, 0.0, Vec3{0, 0, 0}, vec3Scale(-1.0, axis), nullptr), kSectionFree);
}

// ---- the machine-position check ------------------------------------------------------

class MachPosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machPosResetRun();
    frameResetRun();
  }
  void TearDown() override { machPosResetRun(); }
  static std::string library() { return std::string(KB_BIN_DIR) + "/" + KB_MACHPOS_STANDIN_LIBRARY; }
};

TEST_F(MachPosTest, StandInAllowingThirtyDegrees) {
  const Vec3 p{1, 2, 3};
  Vec3 axis{std::sin(0.8) * 0.6, std::sin(0.8) * 0.8, std::cos(0.8)};
  EXPECT_EQ(machPosValid(p, axis, 50, nullptr), -1) << "no handle";
  EXPECT_EQ(machPosAvoid(p, &axis, 50), -1);
  EXPECT_EQ(machPosSetHostLibrary("libkbMachPosHost.so"), -1) << "a bare name is never searched for";
  ASSERT_EQ(machPosSetHostLibrary(library().c_str()), 1);
  const double limit = kPi / 6;
  struct Case {
    const char* what;
    double tilt;
    int valid;
  };
  const Case cases[] = {{"vertical", 0, 1}, {"20 degrees", 20 * kPi / 180, 1}, {"40 degrees", 40 * kPi / 180, 0},
                        {"89 degrees", 89 * kPi / 180, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Vec3 a{std::sin(c.tilt) * 0.6, std::sin(c.tilt) * 0.8, std::cos(c.tilt)};
    EXPECT_EQ(machPosValid(p, a, 50, nullptr), c.valid);
    const Vec3 given = a;
    ASSERT_EQ(machPosAvoid(p, &a, 50), 1);
    if (c.valid) {
      EXPECT_EQ(a.x, given.x) << "a valid axis stays";
      continue;
    }
    // Tilted back in its own vertical plane to the limit, on the valid side.
    const double tilt = std::acos(a.z);
    EXPECT_LE(tilt, limit + 1e-12);
    EXPECT_GE(tilt, limit - 0.001);
    EXPECT_NEAR(a.x / a.y, 0.75, 1e-9);
  }
  Vec3 zero{0, 0, 0};
  EXPECT_EQ(machPosValid(p, zero, 50, nullptr), -2) << "an axis shorter than 1e-5";
  Vec3 bad{NAN, 0, 1};
  EXPECT_EQ(machPosValid(p, bad, 50, nullptr), -2) << "no axis";
  Vec3 tilted40{std::sin(0.7), 0, std::cos(0.7)};
  EXPECT_EQ(machPosValid(p, tilted40, NAN, nullptr), -1) << "the host's error";
  EXPECT_EQ(machPosAvoid(p, &tilted40, NAN), -1);
  EXPECT_EQ(tilted40.x, std::sin(0.7));
  machPosResetRun();
  EXPECT_EQ(machPosValid(p, axis, 50, nullptr), -1) << "the run reset closes the handle";
}

}  // namespace
