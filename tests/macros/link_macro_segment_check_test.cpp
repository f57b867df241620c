// The segment holder check of the element generator with a height map and
// the tool set-up: the straight move from the last output point to a target
// beside a pillar, by hand (the head of radius 60 reaches 60 from the axis),
// at 1, 2, 8 and 16 threads; a non-finite axis or a far target is not clear.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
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
  lastAt({-200, -100, 0}, up);
  EXPECT_EQ(linkMacroElemSegmentHolderCheck(&settings, &part.model, {-190, -100, 0}, {kNaN, 0, 1}), 0);
  EXPECT_NE(linkMacroElemSegmentHolderCheck(&settings, &part.model,
                                            {std::numeric_limits<double>::infinity(), -100, 0}, up),
            1);
  // Far moves are refused rather than resampled without bound.
  EXPECT_NE(linkMacroElemSegmentHolderCheck(&settings, &part.model, {1e6, -100, 0}, up), 1);
}

}  // namespace
