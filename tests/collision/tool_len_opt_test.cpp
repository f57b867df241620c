#include "collision/tool_len_opt.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "support/tool_dims_fixture.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "part_fixture.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using asmref::Box;

// Message numbers and texts sent since the last call ("number,..." each).
std::vector<std::string> sentTexts(fwtest::RecordTap& tap) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take()) {
    const size_t at = l.find("text=\"");
    if (l.rfind("0: 101 ", 0) == 0 && at != std::string::npos) out.push_back(l.substr(at + 6, l.size() - at - 7));
  }
  return out;
}
// The tool set-up (holder from 50 above the tip, radius 15 at its bottom)
// against one box; the tool's reference length is 50 + 5 = 55.
class ToolLenOptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolAsmResetRun();
    toolLenOptResetRun();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(2);
  }
  void TearDown() override {
    toolLenOptResetRun();
    toolAsmResetRun();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  static ToolHolderDims dims() {
    ToolHolderDims d = testsupport::ballToolDims();
    d.cornerRadius = 2;
    return d;
  }
  void scene(const Box& box) {
    toolAsmResetRun();
    ASSERT_TRUE(part.load(asmref::boxTriangles(box)));
    const ToolHolderDims d = dims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.01, 0.7), 1);
  }

  fwtest::RecordTap tap{{0}};
  colltest::TestPart part;
  int threadsWere = 1;
};

const Vec3 kUp{0, 0, 1};
const Box kShelf{{-200, -200, 0}, {200, 200, 20}};    // above: lengthening lifts the holder over it
const Box kFloor{{-200, -200, -20}, {200, 200, 0}};   // below: shortening lowers the holder onto it

TEST_F(ToolLenOptTest, CreateAndNoOptimiser) {
  EXPECT_EQ(toolLenOptFeed(Vec3{0, 0, 0}, kUp, 2, -3), -3) << "without an optimiser the result passes";
  EXPECT_EQ(toolLenOptReportUnresolved(0), 0);
  toolLenOptReport(0);
  EXPECT_EQ(sentTexts(tap), std::vector<std::string>{});
  struct Case {
    double step;
    int32_t reduce;
    double wantStep;
    int32_t start, bestReduce;
  };
  // available length 50 - 20 - 0 = 30
  const Case cases[] = {{0.05, 1, 0.1, -300, -300}, {1, 1, 1, -30, -30}, {0.7, 0, 0.7, -42, 0}, {-3, 1, 0.1, -300, -300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ASSERT_EQ(toolLenOptCreate(dims(), c.reduce, 1, c.step, 10), 1);
    const ToolLenOptimizer* o = toolLenOptCurrent();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->step, c.wantStep);
    EXPECT_EQ(o->startCount, c.start);
    EXPECT_EQ(o->bestReduce, c.bestReduce);
    EXPECT_EQ(o->bestExtend, 0);
    EXPECT_EQ(o->referenceLength, 55) << "stick-out + ball radius";
    EXPECT_EQ(o->availableLength, 30);
  }
  ToolHolderDims torus = dims();
  torus.type = 3;
  torus.chamferLength = 4;
  ASSERT_EQ(toolLenOptCreate(torus, 1, 0, 1, 0), 1);
  EXPECT_EQ(toolLenOptCurrent()->referenceLength, 52) << "stick-out + corner radius";
  EXPECT_EQ(toolLenOptCurrent()->availableLength, 26);
  toolLenOptSetActive(0);
  EXPECT_EQ(toolLenOptFeed(Vec3{0, 0, 0}, kUp, 5, -7), 1) << "inactive: every feed answers 1";
  toolLenOptFree();
  EXPECT_EQ(toolLenOptCurrent(), nullptr);

  // A failed allocation: -1 and no optimiser, the old one deleted.
  ASSERT_EQ(toolLenOptCreate(dims(), 1, 1, 1, 0), 1);
  memTestFailAfter(0);
  EXPECT_EQ(toolLenOptCreate(dims(), 1, 1, 1, 0), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(toolLenOptCurrent(), nullptr);
  // A step count beyond int32 is clamped, not converted out of range.
  ToolHolderDims huge = dims();
  huge.stickOut = 1e300;
  ASSERT_EQ(toolLenOptCreate(huge, 1, 0, 0.1, 0), 1);
  EXPECT_EQ(toolLenOptCurrent()->startCount, INT32_MIN);
  EXPECT_EQ(toolLenOptCurrent()->bestReduce, INT32_MIN);
  toolLenOptResetRun();
  EXPECT_EQ(toolLenOptCurrent(), nullptr) << "no optimiser outlives its run";
}

// The Part's cases as a table over known collision heights: the holder's
// bottom at p.z + 50 + shift meets the shelf top 20 or the floor top 0.
TEST_F(ToolLenOptTest, FeedsTable) {
  struct Case {
    const char* what;
    const Box* box;
    int32_t reduce, extend;
    double step, clearance;
    Vec3 p, axis;
    int32_t kind, result;  // fed
    int32_t want, bestReduce, bestExtend;
  };
  const double s = std::sin(0.4), c = std::cos(0.4);
  const Case cases[] = {
      // free iff 25 + shift > 0: at step 1 the best shortening is 24 steps
      {"free position lowers best reduce", &kFloor, 1, 0, 1, 0, {0, 0, -25}, kUp, 0, 1, 1, -24, 0},
      {"the same at step 0.5: 49 steps", &kFloor, 1, 0, 0.5, 0, {0, 0, -25}, kUp, 0, 1, 1, -49, 0},
      {"free at the best reduce: unchanged", &kFloor, 1, 0, 1, 0, {0, 0, -300}, kUp, 0, 1, 1, -30, 0},
      {"reduce off", &kFloor, 0, 0, 1, 0, {0, 0, -25}, kUp, 0, 1, 1, 0, 0},
      // tilted: the holder's lowest rim point at p.z + 50 cos t - 15 sin t + shift cos t
      {"tilted free position", &kFloor, 1, 0, 1, 0, {0, 0, -25}, {s, 0, c}, 0, 1, 1,
       -int32_t(std::ceil((-25 + 50 * c - 15 * s) / c) - 1), 0},
      // holder bottom -40 + 50 + shift must pass 20: free from shift > 10
      {"holder collision: extend 11 steps", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 2, -2, 1, 0, 11},
      {"derived from -3: the same", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 0, -3, 1, 0, 11},
      {"step 0.5: 21 steps", &kShelf, 0, 1, 0.5, -40, {0, 0, -40}, kUp, 2, -2, 1, 0, 21},
      {"clearance estimate already free", &kShelf, 0, 1, 1, 0, {0, 0, -40}, kUp, 2, -2, 1, 0, 11},
      {"extend off", &kShelf, 0, 0, 1, -40, {0, 0, -40}, kUp, 2, -2, -2, 0, 0},
      {"tool (kind 5) never by length", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 5, -7, -2, 0, 0},
      {"part (kind 1) never by length", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 1, -10, -2, 0, 0},
      {"cone (kind 4) never by length", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 4, -10, -2, 0, 0},
      {"unknown kind 9", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 9, -2, -2, 0, 0},
      {"derived from -10: part", &kShelf, 0, 1, 1, -40, {0, 0, -40}, kUp, 0, -10, -2, 0, 0},
  };
  const Box* built = nullptr;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (built != k.box) {
      scene(*k.box);
      built = k.box;
    }
    ASSERT_EQ(toolLenOptCreate(dims(), k.reduce, k.extend, k.step, k.clearance), 1);
    EXPECT_EQ(toolLenOptFeed(k.p, k.axis, k.kind, k.result), k.want);
    EXPECT_EQ(toolLenOptCurrent()->bestReduce, k.bestReduce);
    EXPECT_EQ(toolLenOptCurrent()->bestExtend, k.bestExtend);
  }
  // A holder collision that 100 steps above the clearance estimate cannot
  // free: a tall pillar cutting through the holder's side.
  scene(Box{{10, -5, -1000}, {30, 5, 1000}});
  ASSERT_EQ(toolLenOptCreate(dims(), 0, 1, 1, -40), 1);
  EXPECT_EQ(toolLenOptFeed(Vec3{0, 0, -40}, kUp, 2, -2), -2);
  EXPECT_EQ(toolLenOptCurrent()->bestExtend, 0);
  EXPECT_EQ(toolLenOptCurrent()->seenHolder, 1);
}

// Reports per type; each kind at most once; the length messages.
TEST_F(ToolLenOptTest, Reports) {
  scene(kShelf);
  const Vec3 p{0, 0, -40};
  struct Case {
    const char* what;
    int32_t reduce, extend;
    std::vector<int32_t> kinds;
    int type;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"holder unresolved, type 0", 0, 0, {2}, 0, {"5511", "5541"}},
      {"holder unresolved, type 2", 0, 0, {2}, 2, {"5521", "5541"}},
      {"head, holder, extension, other, type 3", 0, 0, {6, 3, 2, 5}, 3, {"5530", "5531", "5532", "5533", "5543"}},
      {"type 1 sends no unresolved kind", 0, 0, {3}, 1, {"5540"}},
      {"tool with extend: 5543 and nothing resolved", 0, 1, {5}, 0, {"5513", "5543", "5506"}},
      {"holder extended by 11", 0, 1, {2}, 0, {"5505,55.00,66.00", "5500,11"}},
      {"extend on, no collisions, reduce off", 0, 1, {}, 0, {"5506"}},
      {"reduce on, holder seen, extend off", 1, 0, {2}, 0, {"5511", "5541", "5506"}},
      {"reduce on, holder extended", 1, 1, {2}, 0, {"5505,55.00,66.00", "5500,11"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(toolLenOptCreate(dims(), c.reduce, c.extend, 1, -40), 1);
    for (int32_t k : c.kinds) toolLenOptFeed(p, kUp, k, -1);
    sentTexts(tap);
    toolLenOptReport(c.type);
    std::vector<std::string> got = sentTexts(tap);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].rfind(c.want[i], 0), 0u) << got[i] << " vs " << c.want[i];
    EXPECT_EQ(toolLenOptReportUnresolved(c.type), 0) << "each kind at most once";
  }
  // Reduce on, no collisions, best reduce -4 at step 0.5: L and L - 2.
  ToolHolderDims d = dims();
  d.tipLength = 48;
  ASSERT_EQ(toolLenOptCreate(d, 1, 0, 0.5, 0), 1);
  EXPECT_EQ(toolLenOptCurrent()->bestReduce, -4);
  sentTexts(tap);
  toolLenOptReport(0);
  const std::vector<std::string> got = sentTexts(tap);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("5504,55.00,53.00", 0), 0u) << got[0];
}

// Lengthening beside an overhang, step 1, clearance 60. P = (0, 0, -140) under
// a shelf of top 20: its holder (bottom at -90 + shift, head top at 60 +
// shift) is free from shift 110 on, found from the clearance estimate 200:
// best extend 111. Q = (500, 0, 0) under a ceiling from 280: its holder and
// head span 50 + shift to 200 + shift, free at its estimate 60 and meeting
// the ceiling at 111. Fed after P, Q is free at its estimate, which lies
// below the colliding best: the search between them runs only while the free
// count lies above the colliding one, so best extend becomes the estimate.
// Fed before P, Q is free at best extend 0 and changes nothing.
TEST_F(ToolLenOptTest, ExtendSearchBelowTheCollidingBest) {
  toolAsmResetRun();
  std::vector<testsupport::RefTriangle> tris = asmref::boxTriangles(Box{{-100, -100, -1000}, {100, 100, 20}});
  for (const auto& t : asmref::boxTriangles(Box{{400, -100, 280}, {600, 100, 400}})) tris.push_back(t);
  ASSERT_TRUE(part.load(tris));
  const ToolHolderDims d = dims();
  ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.01, 0.7), 1);
  const Vec3 P{0, 0, -140}, Q{500, 0, 0};
  struct Case {
    const char* what;
    std::vector<Vec3> fed;
    int32_t bestExtend;
  } cases[] = {
      {"P alone", {P}, 111},
      {"Q alone: free at 0", {Q}, 0},
      {"P, then Q", {P, Q}, 60},
      {"Q, then P", {Q, P}, 111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(toolLenOptCreate(dims(), 0, 1, 1, 60), 1);
    for (const Vec3& p : c.fed) EXPECT_EQ(toolLenOptFeed(p, kUp, 2, -2), 1);
    EXPECT_EQ(toolLenOptCurrent()->bestExtend, c.bestExtend);
  }
  // The counts by the shifted test itself: P's boundary, Q's window.
  ASSERT_EQ(toolLenOptCreate(dims(), 0, 1, 1, 60), 1);
  EXPECT_EQ(toolLenOptShiftedFree(110.5, P, kUp), 1);
  EXPECT_EQ(toolLenOptShiftedFree(109.5, P, kUp), 0);
  EXPECT_EQ(toolLenOptShiftedFree(60, Q, kUp), 1);
  EXPECT_EQ(toolLenOptShiftedFree(79.5, Q, kUp), 1);
  EXPECT_EQ(toolLenOptShiftedFree(80.5, Q, kUp), 0);
  EXPECT_EQ(toolLenOptShiftedFree(111, Q, kUp), 0);
}

// Feeding from every thread of a team gives the same best lengths.
TEST_F(ToolLenOptTest, ThreadsAlike) {
  omp_set_num_threads(16);
  scene(kShelf);
  for (int n : {1, 2, 8, 16}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(toolLenOptCreate(dims(), 1, 1, 1, -60), 1);
#pragma omp parallel for num_threads(toolAsmTeamSize(n))
    for (int i = 0; i < 32; ++i) {
      const Vec3 p{double(i), 0, -40.0 - (i % 4)};
#pragma omp critical(len_opt_feed)
      toolLenOptFeed(p, kUp, 2, -2);
    }
    EXPECT_EQ(toolLenOptCurrent()->bestExtend, 14) << "the lowest tip -43 needs shift > 13";
  }
}

}  // namespace
