// The path holder check's hand-overs: the vertical mode while a check with
// handling modes runs (and only then), the older check by sections, and the
// machine-position check of every tested position.
#include "collision/holder_check.h"
#include "box_part_fixture.h"

#include "collision/holder_mode.h"
#include "collision/holder_sections.h"
#include "collision/mach_pos.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "platform/machpos/machpos_api.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using asmref::Box;

class HolderHooksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(8);
    settings = pathSettingsInitial();
    zmap = zMapCreate(1.0, Vec3{0, 0, 0}, Vec3{1, 1, 0});
    settings.zMap = zmap;
  }
  void TearDown() override {
    reset();
    omp_set_num_threads(threadsWere);
    boxes.clear();
    zMapFree(zmap);
  }
  static void reset() {
    toolAsmResetRun();
    toolAsmCollideResetRun();
    holderModeResetRun();
    holderCollResetRun();
    holderSectionsResetRun();
    machPosResetRun();
    frameResetRun();
  }
  void loadPart(const Box& box) { boxes.load({box}, &tool); }
  void assemblyOver(const Box& box) {
    loadPart(box);
    ToolHolderDims d = testsupport::ballToolDims();
    d.shaftDiameter = 12;
    settings.holderDims = d;
    ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, 0.7), 1);
  }
  static ToolPath* pathAt(const std::vector<Vec3>& pts, const Vec3& axis) {
    ToolPath* p = pathCreate(int32_t(pts.size()) + 1, 1);
    for (size_t i = 0; i < pts.size(); ++i) pathAppend(p, double(i), pts[i], 0, axis, 0);
    return p;
  }

  BoxPart boxes;
  ToolShape tool{kToolBall, 5, 5, 0, 0, 10, 0, 0, 0};
  SurfaceModel& part = boxes.model;
  PathSettings settings{};
  ZMap* zmap = nullptr;
  int threadsWere = 1;
};

const double kTilt = 0.5;
Vec3 tiltX(double t) { return Vec3{std::sin(t), 0, std::cos(t)}; }

// The holder (r 15 to 20 from 50 to 100) stands clear of the wall at x = 30
// (top 60) when vertical at x = 5, but tilted by 0.5 toward it its lower rim
// reaches x = 5 + 50 sin 0.5 + 15 cos 0.5 = 42 at z = 37.
TEST_F(HolderHooksTest, TheVerticalModeEndsWithTheCheck) {
  assemblyOver(Box{{30, -5, 0}, {40, 5, 60}});
  const std::vector<Vec3> pts = {{0, 0, 0}, {5, 0, 0}};
  holderCollSetSkipSmoothing(1);
  for (int mode : {0, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    toolAsmCollideResetRun();
    ToolPath* p = pathAt(pts, tiltX(kTilt));
    // Tested vertically: free, the axes untouched.
    EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, p, mode, 0.0), 1);
    EXPECT_EQ(p->count, 2);
    EXPECT_EQ(p->axes[1].x, std::sin(kTilt));
    EXPECT_EQ(holderCollModeCheckActive(), 0);
    // A later five-axis check tests the tilt: the second point collides.
    EXPECT_EQ(holderCollCheckPath(&settings, p, 0), -2);
    EXPECT_EQ(p->count, 0) << "one point of two left: none";
    pathFree(p);
  }
}

TEST_F(HolderHooksTest, TheOlderCheckBySections) {
  // The wall on the left of the section check's tests: a vertical-ish axis
  // (tilted 0.01) meets it, 0.3 clears it (see the section tests).
  loadPart(Box{{-300, -300, 10}, {-38, 300, 300}});
  ToolHolderDims d = testsupport::ballToolDims();
  d.holder2Diameter = d.holder1Diameter = 30;
  d.head1Diameter = 0;
  d.head1Top = d.holder2Top;
  d.head2Diameter = 80;
  settings.holderDims = d;
  settings.collisionCheck = 1;
  ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
  ToolPath* p = pathAt({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, tiltX(0.3));
  p->axes[1] = tiltX(0.01);
  // Only with both switches: the assembly test (nothing meshed) passes it.
  holderCollSetOlderCheck(1, 0);
  EXPECT_EQ(holderCollCheckPath(&settings, p, 0), 1);
  EXPECT_EQ(p->count, 3);
  holderCollSetOlderCheck(1, 1);
  EXPECT_EQ(holderCollCheckPath(&settings, p, 0), -2);
  EXPECT_EQ(p->count, 1);
  pathFree(p);
  holderCollResetRun();
  ToolPath* q = pathAt({{0, 0, 0}, {0, 1, 0}}, tiltX(0.01));
  EXPECT_EQ(holderCollCheckPath(&settings, q, 0), 1) << "the run reset clears the switches";
  pathFree(q);
}

// As the parallel test, the older check without a set-up (no part-test
// model) cannot show a position free: the path is cut at its first tested
// point, with and without avoidance.
TEST_F(HolderHooksTest, TheOlderCheckWithoutASetUpIsNotClear) {
  settings.holderDims = testsupport::ballToolDims();
  settings.collisionCheck = 1;
  settings.maxTilt = 0.8;
  holderCollSetOlderCheck(1, 1);
  for (int avoid : {0, 1}) {
    SCOPED_TRACE(avoid);
    settings.avoidCollision = avoid;
    ToolPath* p = pathAt({{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, tiltX(0.3));
    pathSetPointKind(p, 0, PATH_KIND_LINK);
    EXPECT_EQ(holderCollCheckPath(&settings, p, 0), -2);
    EXPECT_EQ(p->count, 1) << "cut before the first tested point";
    pathFree(p);
  }
  EXPECT_NE(holderCheckSections(nullptr, settings.holderDims, 0.0, Vec3{0, 0, 0}, Vec3{0, 0, -1}, nullptr),
            kSectionFree);
}

TEST_F(HolderHooksTest, TheMachinePositionOfEveryTestedPoint) {
  assemblyOver(Box{{300, -5, 0}, {310, 5, 10}});  // far away: every position free
  const std::string library = std::string(KB_BIN_DIR) + "/" + KB_MACHPOS_STANDIN_LIBRARY;
  const double tilt40 = 40 * 3.14159265358979323846 / 180;
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    holderCollResetRun();
    machPosResetRun();
    ToolPath* p = pathAt({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, tiltX(0.2));
    p->axes[2] = tiltX(tilt40);
    EXPECT_EQ(holderCollCheckPath(&settings, p, 0), 1) << "the switch off: not asked";
    holderCollSetMachinePosition(1);
    EXPECT_EQ(holderCollCheckPath(&settings, p, 0), -2) << "no host: no position is valid";
    EXPECT_EQ(p->count, 0);
    pathFree(p);
    ASSERT_EQ(machPosSetHostLibrary(library.c_str()), 1);
    p = pathAt({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, tiltX(0.2));
    p->axes[2] = tiltX(tilt40);
    EXPECT_EQ(holderCollCheckPath(&settings, p, 0), -2) << "40 degrees is out of reach";
    EXPECT_EQ(p->count, 2);
    pathFree(p);
    // With avoid the axis is tilted back to the machine's 30 degrees.
    p = pathAt({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, tiltX(0.2));
    p->axes[2] = tiltX(tilt40);
    EXPECT_EQ(holderCollCheckPath(&settings, p, 1), 1);
    EXPECT_EQ(p->count, 4);
    const double tilt = std::atan2(p->axes[2].x, p->axes[2].z);
    EXPECT_LE(tilt, 30 * 3.14159265358979323846 / 180 + 1e-12);
    EXPECT_GE(tilt, 30 * 3.14159265358979323846 / 180 - 0.001);
    EXPECT_EQ(p->axes[1].x, std::sin(0.2)) << "a valid axis stays";
    pathFree(p);
  }
}

// An axis the machine-position check tilts back toward vertical is tested
// again: a block of 3 about (13.88, 0, 60.27) lies 18 from the axis at 59
// along it when the tool is tilted 30 degrees toward +x, across the holder's
// side (r 15 to 20 from 50 to 100); tilted 40 degrees it lies 28 from the
// axis, clear.
TEST_F(HolderHooksTest, AnAxisTheMachineTiltsBackIsTestedAgain) {
  const double deg = 3.14159265358979323846 / 180;
  assemblyOver(Box{{12.38, -1.5, 58.77}, {15.38, 1.5, 61.77}});
  const std::string library = std::string(KB_BIN_DIR) + "/" + KB_MACHPOS_STANDIN_LIBRARY;
  ASSERT_EQ(machPosSetHostLibrary(library.c_str()), 1);
  ASSERT_GE(toolAsmCollides(Vec3{0, 0, 0}, tiltX(40 * deg), nullptr), 0) << "40 degrees clears the block";
  ASSERT_LT(toolAsmCollides(Vec3{0, 0, 0}, tiltX(30 * deg - 0.0005), nullptr), 0) << "30 degrees meets it";
  holderCollSetMachinePosition(1);
  for (int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    ToolPath* p = pathAt({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, tiltX(40 * deg));
    EXPECT_EQ(holderCollCheckPath(&settings, p, 1), -2) << "the tilted-back axis meets the block";
    EXPECT_EQ(p->count, 0);
    pathFree(p);
  }
}

}  // namespace
