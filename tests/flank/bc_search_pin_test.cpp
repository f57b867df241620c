// The C range search and the C avoidance pinned on a table of scenes: the
// angles, states and cuts they gave before their collision tests were
// remembered per point, so that a change in how often the assembly is asked
// shows as a changed answer. The scenes: the ball tool beside the wall x >= 70;
// points whose C is free within 15 degrees, that need the 30-degree or the
// quarter-turn allowance, that find no C at all (every halving tested), and
// runs toward the wall avoided on C (strategies 2 and 4) with their cuts.
#include "flank/bc_search.h"

#include "../collision/part_fixture.h"
#include "bc_fixture.h"
#include "collision/tool_asm.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_avoid.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/time_bound.h"
#include "support/tool_dims_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using asmref::Box;

const Box kWallX{{70, -1000, -1000}, {1000, 1000, 1000}};
// The pins are values: the plain build checks them. The address sanitizer
// runs the single points (the memo's memory); the thread sanitizer, twenty
// times slower, checks the parallel loops in the other search tests.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
const bool kPrint = std::getenv("KB_BC_PIN_PRINT") != nullptr;

struct Pt {
  double x, b, c;
};

ToolPath* makeRun(const std::vector<Pt>& pts) {
  ToolPath* run = pathCreate(int32_t(pts.size()) + 1, 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(run, double(i), Vec3{pts[i].x, 0, 0}, 0, bctest::axisOf(pts[i].b, pts[i].c), 0);
  return run;
}

class BcSearchPinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);
    ASSERT_TRUE(part.load(asmref::boxTriangles(kWallX)));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
  }
  void TearDown() override {
    runResetAll();
    omp_set_num_threads(threadsWere);
  }
  colltest::TestPart part;
  int threadsWere = 1;
};

// ---- the C ranges of single points ----------------------------------------------------

struct RangeCase {
  const char* name;
  Pt p;
  int result, state;
  double cLow, cHigh;
};

TEST_F(BcSearchPinTest, RangesOfSinglePoints) {
  if (kThreadSanitized) GTEST_SKIP() << "values, checked by the other builds";
  const RangeCase cases[] = {
#include "bc_search_pin_ranges.inc"
  };
  for (const RangeCase& k : cases) {
    SCOPED_TRACE(k.name);
    ToolPath* run = makeRun({k.p});
    BcAngleList* list = bcAngleListCreate(run, 0.1, 1.2);
    ASSERT_NE(list, nullptr);
    BcAngleEntry& e = list->entries[0];
    e.b = k.p.b;
    e.c = k.p.c;
    e.cLow = e.c - 0.2617993877991494;
    e.cHigh = e.c + 0.2617993877991494;
    const int r = bcAngleSearchTask(list, run, 0, 0.2617993877991494, 0.2617993877991494);
    if (kPrint) {
      std::printf("      {\"%s\", {%.17g, %.17g, %.17g}, %d, %d, %.17g, %.17g},\n", k.name, k.p.x, k.p.b, k.p.c, r,
                  e.state, e.cLow, e.cHigh);
    } else {
      EXPECT_EQ(r, k.result);
      EXPECT_EQ(e.state, k.state);
      EXPECT_EQ(e.cLow, k.cLow);
      EXPECT_EQ(e.cHigh, k.cHigh);
    }
    bcAngleListFree(list);
    pathFree(run);
  }
}

// ---- the C avoidance of runs ---------------------------------------------------------

struct AvoidCase {
  const char* name;
  int strategy;
  double x0, x1, b, c;  // 8 points from x0 to x1 on one axis
  int result, count;
  std::vector<double> c_;  // the C of every kept axis
  std::vector<double> b_;  // and its B
};

TEST_F(BcSearchPinTest, CAvoidanceOfRuns) {
  if (kTestSanitized) GTEST_SKIP() << "values, checked by the plain build";
  const AvoidCase cases[] = {
#include "bc_search_pin_avoid.inc"
  };
  for (const AvoidCase& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<Pt> pts;
    for (int i = 0; i < 8; ++i) pts.push_back({k.x0 + (k.x1 - k.x0) * i / 7, k.b, k.c});
    ToolPath* path = makeRun(pts);
    PathSettings s = pathSettingsInitial();
    s.maxTilt = 1.2;
    s.avoidStrategy = int16_t(k.strategy);
    bcAvoidResetRun();
    bcSmoothResetRun();
    const int r = bcAvoidPath(path, &s);
    std::vector<double> cs, bs;
    for (int i = 0; i < path->count; ++i) {
      double c = 0.0, b = 0.0;
      bcVectorToC(path->axes[i], &c);
      bcVectorToB(path->axes[i], &b);
      cs.push_back(c);
      bs.push_back(b);
    }
    if (kPrint) {
      std::printf("      {\"%s\", %d, %.17g, %.17g, %.17g, %.17g, %d, %d, {", k.name, k.strategy, k.x0, k.x1, k.b, k.c, r,
                  path->count);
      for (double c : cs) std::printf("%.17g, ", c);
      std::printf("}, {");
      for (double b : bs) std::printf("%.17g, ", b);
      std::printf("}},\n");
    } else {
      EXPECT_EQ(r, k.result);
      EXPECT_EQ(path->count, k.count);
      EXPECT_EQ(cs, k.c_);
      EXPECT_EQ(bs, k.b_);
    }
    pathFree(path);
  }
}

}  // namespace
