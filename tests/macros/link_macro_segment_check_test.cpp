// The segment holder check of the element generator with a height map and
// the tool set-up: the straight move from the last output point to a target
// beside a pillar, by hand (the head of radius 60 reaches 60 from the axis),
// at 1, 2, 8 and 16 threads; a non-finite target or axis or a far target is
// not clear, and a check that cannot be made refuses the near link.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "collision/part_fixture.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_elem_tested.h"
#include "macros/link_gen_fixture.h"
#include "macros/link_output.h"
#include "support/asm_outline.h"
#include "support/tool_dims_fixture.h"
#include "surface/zmap.h"

namespace {

using asmref::Box;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class SegmentHolderCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
    settings.segmentHolderCheck = 1;
    // A pillar around the z axis, 10 wide; the floor far below.
    const Box pillar{{-5, -5, -1000}, {5, 5, 1000}};
    ASSERT_TRUE(part.load(asmref::boxTriangles(pillar)));
    part.model.step = 1.0;
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  void lastAt(const Vec3& p, const Vec3& axis) {
    LinkMacroElemState& e = linkMacroElemStateEdit();
    e.hasLast = 1;
    e.lastPoint = p;
    e.currentAxis = axis;
  }

  fwtest::RecordTap tap{{0}};
  colltest::TestPart part;
  int threadsWere = 1;
  ZMap zmap{};
  PathSettings settings{};
};

TEST_F(SegmentHolderCheck, MovesPastAPillarByHand) {
  const Vec3 up{0, 0, 1};
  const double t = 0.5;
  const Vec3 leaning{-std::sin(t), 0, std::cos(t)};  // toward -x
  struct Case {
    const char* what;
    Vec3 from, to, toAxis;
    int result;
  } cases[] = {
      {"beside the pillar, parallel to it", {-200, -100, 0}, {200, -100, 0}, up, 1},
      {"through the pillar, both ends free", {-200, 0, 0}, {200, 0, 0}, up, 0},
      {"ending beside it within the head's reach", {-200, 0, 0}, {-60, 0, 0}, up, 0},
      {"ending just out of the head's reach", {-200, 0, 0}, {-70, 0, 0}, up, 1},
      // Leaning away by 0.5 at x = -200: the head (radius 60 at 100 .. 200 up
      // the axis) stays far from the pillar; leaning toward it from x = 100
      // the head's rim at 150 up the axis passes x = 100 - 150 sin 0.5 + 60 cos 0.5 < -5.
      {"the axis turning away", {-150, 0, 0}, {-200, 0, 0}, leaning, 1},
      {"the axis turning into the pillar", {100, 50, 0}, {100, 0, 0}, leaning, 0},
      {"a point move", {-200, 0, 0}, {-200, 0, 0}, up, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int threads : {1, 2, 8, 16}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      toolAsmCollideResetRun();
      lastAt(c.from, up);
      EXPECT_EQ(linkMacroElemSegmentHolderCheck(&settings, &part.model, c.to, c.toAxis), c.result);
    }
  }
}

TEST_F(SegmentHolderCheck, NonFiniteAndFarTargetsAreNotClear) {
  const Vec3 up{0, 0, 1};
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Beside the pillar a finite move there would be clear (see above); a
  // target or an axis with a NaN or an infinity in any component is not.
  struct Case {
    const char* what;
    Vec3 to, toAxis;
  } cases[] = {
      {"NaN axis", {-190, -100, 0}, {kNaN, 0, 1}},
      {"infinite axis", {-190, -100, 0}, {0, kInf, 1}},
      {"NaN target", {kNaN, -100, 0}, up},
      {"NaN target height", {-190, -100, kNaN}, up},
      {"infinite target", {kInf, -100, 0}, up},
      {"target at minus infinity", {-190, -kInf, 0}, up},
      {"NaN target and axis", {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    lastAt({-200, -100, 0}, up);
    EXPECT_EQ(linkMacroElemSegmentHolderCheck(&settings, &part.model, c.to, c.toAxis), 0);
  }
  lastAt({-200, -100, 0}, up);
  EXPECT_EQ(linkMacroElemSegmentHolderCheck(&settings, &part.model, {-190, -100, 0}, up), 1);
  // Far moves are refused rather than resampled without bound.
  EXPECT_NE(linkMacroElemSegmentHolderCheck(&settings, &part.model, {1e6, -100, 0}, up), 1);
}

// What the element generator writes, one line a point or block bracket.
std::vector<std::string>& written() {
  static std::vector<std::string> lines;
  return lines;
}
int writePoint(const Vec3& p, int kind) {
  const Vec3 a = linkLastOutput().currentAxis;
  written().push_back(std::to_string(kind) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                      std::to_string(p.z) + " | " + std::to_string(a.x) + " " + std::to_string(a.y) + " " +
                      std::to_string(a.z));
  return 0;
}
int writeBegin() {
  written().push_back("begin");
  return 0;
}
int writeEnd() {
  written().push_back("end");
  return 0;
}

// A check that cannot be made (-1: the segment needs more than 100000 steps
// at the model's step of 0.001) is no clear segment: both callers refuse the
// near link as they refuse a cut one. The near run is then entered exactly
// as a run beyond the link distance, and the tested macro's start is
// reached exactly as by a far link. (That near and far differ here is shown
// at the step of 1, where a near link is cheap.)
TEST_F(SegmentHolderCheck, ACheckThatCannotBeMadeRefusesTheNearLink) {
  const Vec3 up{0, 0, 1};
  // The run ends 150 from where the tool is: 150000 steps.
  const Vec3 from{-290, -100, 0}, to{-140, -100, 0};
  part.model.step = 0.001;
  lastAt(from, up);
  EXPECT_EQ(linkMacroElemSegmentHolderCheck(&settings, &part.model, to, up), -1);

  // Two runs 150 apart in one path, with link distances 200 (near) and 100 (far).
  auto pathOutput = [&](double step, double linkDistance, int16_t check) {
    linkMacroElemReset();
    written().clear();
    linkSetOutputHooks(writePoint, writeBegin, writeEnd);
    part.model.step = step;
    settings.safetyDistanceLimit = linkDistance;
    settings.segmentHolderCheck = check;
    ToolPath* path = linkgentest::makePath(
        {{0, {-300, -100, 0}}, {0, from}, {2, {-200, -100, 30}}, {0, to}, {0, {-130, -100, 0}}});
    EXPECT_EQ(linkMacroElemOutputPath(path, &settings, &part.model), 1);
    pathFree(path);
    EXPECT_EQ(linkMacroElemFinish(&settings, &part.model), 0);
    return written();
  };
  EXPECT_NE(pathOutput(1, 200, 0), pathOutput(1, 100, 0)) << "a near link differs from a far one";
  EXPECT_EQ(pathOutput(0.001, 200, 1), pathOutput(0.001, 100, 0));

  // A tested sideways approach (0.2 long) starting 150 from the tool's last
  // point, a run end pending: linked (mode 1) or routed (mode 0).
  auto testedOutput = [&](double step, int linkMode, int16_t check) {
    linkMacroElemReset();
    written().clear();
    linkSetOutputHooks(writePoint, writeBegin, writeEnd);
    part.model.step = step;
    settings.safetyDistanceLimit = 200;
    settings.segmentHolderCheck = check;
    lastAt(from, up);
    linkMacroElemStateEdit().pendingRetract = 1;
    linkMacroElemStateEdit().approachAxis = up;
    linkgentest::HandMacro approach(kMacroApproach, kMacroSidewaysLine, {to, {-139.8, -100, 0}});
    EXPECT_EQ(linkMacroElemOutputMacroTested(&approach.m, &settings, &part.model, linkMode), 0);
    return written();
  };
  EXPECT_NE(testedOutput(1, 1, 0), testedOutput(1, 0, 0)) << "a link differs from a route";
  EXPECT_EQ(testedOutput(0.001, 1, 1), testedOutput(0.001, 0, 0));
}

}  // namespace
