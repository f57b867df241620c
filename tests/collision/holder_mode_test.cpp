#include "collision/holder_mode.h"

#include "box_part_fixture.h"

#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macros/macro_path.h"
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
using asmref::OutlineSeg;

// Flags of a path as letters: F free, C collision (10), L link (2), R removed (3).
std::string kinds(const ToolPath* p) {
  std::string s;
  for (int i = 0; i < p->count; ++i) {
    const int k = pathPointKind(p, i);
    s += k == PATH_KIND_COLLISION ? 'C' : k == PATH_KIND_LINK ? 'L' : k == PATH_KIND_REMOVED ? 'R' : 'F';
  }
  return s;
}

// A path through the given points with the flags of the letters (F, C, L, R).
ToolPath* makePath(const std::vector<Vec3>& pts, const std::string& flags = "") {
  ToolPath* p = pathCreate(int32_t(pts.size()) + 1, 0);
  for (size_t i = 0; i < pts.size(); ++i) {
    const char f = i < flags.size() ? flags[i] : 'F';
    const int kind = f == 'C' ? PATH_KIND_COLLISION : f == 'L' ? PATH_KIND_LINK : f == 'R' ? PATH_KIND_REMOVED : 0;
    pathAppend(p, double(i), pts[i], pathMakeFlag(kind, 0), Vec3{0, 0, 1}, 0);
  }
  return p;
}

// Points 0, 1, 2, ... along x at height z.
std::vector<Vec3> line(int n, double z = 0, double x0 = 0, double step = 1) {
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) pts.push_back(Vec3{x0 + step * i, 0, z});
  return pts;
}

ToolPath* flagged(const std::string& flags) { return makePath(line(int(flags.size())), flags); }

std::vector<std::string> sent(fwtest::RecordTap& tap, const std::string& number) {
  std::vector<std::string> out;
  for (const std::string& l : tap.take())
    if (l.find("text=\"" + number + ",") != std::string::npos) out.push_back(l);
  return out;
}

// ---- flags of a tested path ------------------------------------------------------------

// Unit-spaced points along x; every expected flag string worked out by hand.
TEST(HolderModeFlags, WideningShortRunsAndIsolatedPoints) {
  struct Case {
    const char* what;
    const char* in;
    double widening;
    const char* out;
  };
  const Case cases[] = {
      {"widened by 1.5: one point each way", "FFFFCCFFFFF", 1.5, "FFFCCCCFFFF"},
      {"a widening of exactly 2 reaches two points; a run of length 1 closes", "FFFFCCFFFFF", 2.0, "CCCCCCCCFFF"},
      {"a link stops it; the short free runs close", "FFLFCCFFFFF", 2.5, "CCLCCCCCCCC"},
      {"no widening: single gaps and isolated points only", "FCFCFFFLFLF", 0.0, "FCCCFFFLCLF"},
      {"below 1e-5 counts as none", "FFFFCCFFFFF", 1e-6, "FFFFCCFFFFF"},
      {"the first and last point are never isolated", "FLFFFFFFLF", 0.0, "FLFFFFFFLF"},
      {"two runs widened each; the gap of length 2 stays", "FCFFFFFCFFFFFF", 1.5, "CCCFFFCCCFFFFF"},
      {"no collision: free runs shorter than the widening", "FFFLFFFFFFFF", 2.5, "CCCLFFFFFFFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolPath* p = flagged(c.in);
    holderCollWidenFlags(p, c.widening);
    EXPECT_EQ(kinds(p), c.out);
    pathFree(p);
  }
  // An empty path and null are left alone.
  ToolPath* empty = flagged("");
  holderCollWidenFlags(empty, 3.0);
  holderCollWidenFlags(nullptr, 3.0);
  holderCollMarkShortRuns(nullptr, 3.0);
  EXPECT_EQ(empty->count, 0);
  pathFree(empty);

  const Case shortRuns[] = {
      {"from the first run touching a collision on", "FFFCFFCFFFFF", 2.5, "CCCCCCCFFFFF"},
      {"runs before the first touching one stay", "FFFFFLFFCFF", 1.5, "FFFFFLCCCCC"},
      {"runs as long as the radius stay", "FFFCFFFFCFFFF", 2.0, "FFFCFFFFCFFFF"},
      {"no collision at all: nothing", "FFLFF", 5.0, "FFLFF"},
  };
  for (const Case& c : shortRuns) {
    SCOPED_TRACE(c.what);
    ToolPath* p = flagged(c.in);
    holderCollMarkShortRuns(p, c.widening);
    EXPECT_EQ(kinds(p), c.out);
    pathFree(p);
  }
}

TEST(HolderModeFlags, RunWalksAndRangeLength) {
  ToolPath* p = flagged("FCCLFFCF");
  int first = -1, last = -1, touches = -1;
  ASSERT_EQ(holderCollNextRun(p, 0, &first, &last), 1);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 2);
  ASSERT_EQ(holderCollNextRun(p, 3, &first, &last), 1);
  EXPECT_EQ(first, 6);
  EXPECT_EQ(last, 6);
  EXPECT_EQ(holderCollNextRun(p, 7, &first, &last), 0);
  ASSERT_EQ(holderCollNextFreeRun(p, 1, &first, &last, &touches), 1);
  EXPECT_EQ(first, 4);
  EXPECT_EQ(last, 5);
  EXPECT_EQ(touches, 1);
  ASSERT_EQ(holderCollNextFreeRun(p, 0, &first, &last, &touches), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
  EXPECT_EQ(touches, 1);
  ASSERT_EQ(holderCollNextFreeRun(p, 7, &first, &last), 1);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(holderCollNextFreeRun(p, 8, &first, &last), 0);
  EXPECT_EQ(holderCollNextFreeRun(p, -1, &first, &last), 0);
  pathFree(p);

  ToolPath* q = makePath({{0, 0, 0}, {3, 4, 0}, {3, 4, 12}, {3, 4, 12}});
  EXPECT_DOUBLE_EQ(pathRangeLength(q, 0, 3), 17.0);
  EXPECT_DOUBLE_EQ(pathRangeLength(q, 1, 2), 12.0);
  EXPECT_DOUBLE_EQ(pathRangeLength(q, 2, 2), 0.0);
  EXPECT_DOUBLE_EQ(pathRangeLength(q, 3, 1), 0.0);
  EXPECT_DOUBLE_EQ(pathRangeLength(q, -5, 99), 17.0) << "indices cut to the path";
  EXPECT_DOUBLE_EQ(pathRangeLength(nullptr, 0, 3), 0.0);
  pathFree(q);
}

// ---- checks over STL boxes -----------------------------------------------------------------

// Holder and head of the tool set-up from the dimensions below (tip at 0).
const std::vector<OutlineSeg> kHolder = {{0, 50, 15, 50}, {15, 50, 20, 70}, {20, 70, 20, 100}};
const std::vector<OutlineSeg> kHead = {{0, 100, 40, 100}, {40, 100, 60, 150}, {60, 150, 60, 200}};

class HolderModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetAll();
    ncOutSetContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);
    settings = pathSettingsInitial();
    zmap = zMapCreate(1.0, Vec3{0, 0, 0}, Vec3{1, 1, 0});
    settings.zMap = zmap;
  }
  void TearDown() override {
    resetAll();
    ncOutSetContext(nullptr);
    omp_set_num_threads(threadsWere);
    boxes.clear();
    zMapFree(zmap);
  }
  static void resetAll() {
    toolAsmResetRun();
    toolAsmCollideResetRun();
    holderModeResetRun();
    holderCollResetRun();
    macroPathResetRun();
  }
  void loadPart(const Box& box) { boxes.load({box}, &tool); }
  // The tool set-up: holder and head of the dimensions against the part.
  void assemblyOver(const Box& box) {
    loadPart(box);
    ToolHolderDims d = testsupport::ballToolDims();
    d.shaftDiameter = 12;
    ASSERT_EQ(toolAsmSetupTool(&part, &d, 0.001, 0.7), 1);
  }
  // Per point: does the vertical holder or head meet the box (closed form)?
  static std::string expectedHits(const std::vector<Vec3>& pts, const Box& box) {
    std::string s;
    for (const Vec3& v : pts) {
      const double p[3] = {v.x, v.y, v.z};
      const bool hit = asmref::outlineHitsBoxVertical(kHolder, p, box) || asmref::outlineHitsBoxVertical(kHead, p, box);
      s += hit ? 'C' : 'F';
    }
    return s;
  }
  void expectCleared() {
    EXPECT_EQ(holderCollModeCheckActive(), 0);
    EXPECT_EQ(holderCollModeCurrent(), 0);
    EXPECT_EQ(holderCollReferenceHeight(), 0.0);
  }

  fwtest::RecordTap tap{{0, 42}};
  BoxPart boxes;
  // Ball of radius 5, no taper: the shank test has nothing to test.
  ToolShape tool{kToolBall, 5, 5, 0.5, 0, 10, 0, 0, 0};
  SurfaceModel& part = boxes.model;
  PathSettings settings{};
  ZMap* zmap = nullptr;
  int threadsWere = 1;
};

// The box stands beside the path: the holder's cone (15 wide at 50, 20 at 70)
// reaches its top at 60 with radius 17.5 once the plan distance 30 - x falls
// below it, from x = 13 on (x = 12.5 touches).
const Box kWall{{30, -5, 0}, {40, 5, 60}};

TEST_F(HolderModeTest, ModesOnAPathBesideABox) {
  assemblyOver(kWall);
  const std::vector<Vec3> pts = line(21);
  const std::string hits = expectedHits(pts, kWall);
  ASSERT_EQ(hits, "FFFFFFFFFFFFFCCCCCCCC") << "the closed form";
  holderCollSetSkipSmoothing(1);
  struct Case {
    const char* what;
    int32_t mode;
    int result;
    int count;
    const char* flags;
    int keepStart;
    int messages;
  };
  const Case cases[] = {
      {"mode 0 cuts before the first collision", 0, -2, 13, "FFFFFFFFFFFFF", 1, 0},
      {"mode 1 is mode 0", 1, -2, 13, "FFFFFFFFFFFFF", 1, 0},
      {"mode 2 flags the rest and reports", 2, 0, 21, "FFFFFFFFFFFFFCCCCCCCC", 1, 1},
      {"mode 3 only reports", 3, 0, 21, "FFFFFFFFFFFFFCCCCCCCC", 2, 1},
      {"mode 4 lifts: free at the lift", 4, 1, 21, "FFFFFFFFFFFFFFFFFFFFF", 0, 0},
  };
  for (int threads : {1, 2, 8, 16}) {
    omp_set_num_threads(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      toolAsmCollideResetRun();
      holderModeResetRun();
      holderCollSetSkipSmoothing(1);
      macroPathResetRun();
      tap.take();
      ToolPath* p = makePath(pts);
      EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, p, c.mode, 0.0), c.result);
      EXPECT_EQ(p->count, c.count);
      EXPECT_EQ(kinds(p), c.flags);
      EXPECT_EQ(macroKeepStartMode(), c.keepStart);
      EXPECT_EQ(sent(tap, "6007").size(), size_t(c.messages));
      expectCleared();
      Vec3 last{0, 0, 0};
      ASSERT_EQ(lastCollPointGet(&last), c.mode == 4 ? 0 : 1);
      if (c.mode != 4) {
        // The first colliding point, lowered by the tool's tip offset.
        EXPECT_EQ(last.x, 13.0);
        EXPECT_EQ(last.z, -0.5);
      } else {
        // The holder clears the box's top at 60 from a lift of 10 on
        // (x >= 15); the searches stop within 0.01 above.
        EXPECT_GE(holderCollGetLift(), 10.0 - 0.005);
        EXPECT_LE(holderCollGetLift(), 10.0 + 0.015);
      }
      pathFree(p);
    }
  }
}

TEST_F(HolderModeTest, ReportsAndLiftsAcrossPaths) {
  assemblyOver(kWall);
  holderCollSetSkipSmoothing(1);
  // Mode 2 after a reported collision: a free path is flagged whole (links
  // excepted) and not tested.
  ToolPath* p = makePath(line(21));
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, p, 2, 0.0), 0);
  pathFree(p);
  ToolPath* free = makePath(line(5), "FLFRF");
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, free, 2, 0.0), 0);
  EXPECT_EQ(kinds(free), "CLCCC") << "a removed mark is cleared first";
  expectCleared();
  pathFree(free);

  // Mode 3 reports once per run.
  tap.take();
  for (int k = 0; k < 3; ++k) {
    ToolPath* q = makePath(line(21));
    EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, q, 3, 0.0), 0);
    pathFree(q);
  }
  EXPECT_EQ(sent(tap, "6007").size(), 1u);
  holderModeResetRun();
  holderCollSetSkipSmoothing(1);
  ToolPath* q = makePath(line(21));
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, q, 3, 0.0), 0);
  EXPECT_EQ(sent(tap, "6007").size(), 1u) << "again after the run reset";
  pathFree(q);

  // Mode 4 keeps a lift that is already enough, and raises a smaller one: the
  // holder at x = 13 clears from z = 4 x 13 - 50 = 2 on, at 14 from 6.
  struct Lift {
    double x, start, lo, hi;
  };
  for (const Lift& l : {Lift{13, 0, 2, 2.02}, Lift{14, 0, 6, 6.02}, Lift{14, 12, 12, 12}, Lift{5, 0, 0, 0}}) {
    holderCollSetLift(l.start);
    ToolPath* one = makePath({{l.x, 0, 0}, {l.x - 0.5, 0, 0}});
    EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, one, 4, 0.0), 1);
    EXPECT_GE(holderCollGetLift(), l.lo - 0.005) << l.x;
    EXPECT_LE(holderCollGetLift(), l.hi) << l.x;
    pathFree(one);
  }

  // A free path is reduced unless the skip switch is set.
  holderCollSetSkipSmoothing(0);
  ToolPath* straight = makePath(line(8));
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, straight, 0, 0.0), 1);
  EXPECT_EQ(kinds(straight), "FRRRRRRF");
  pathFree(straight);
}

TEST_F(HolderModeTest, WideningAfterACutAndNoZMap) {
  assemblyOver(kWall);
  holderCollSetSkipSmoothing(1);
  // Mode 2 with a widening of 2.5: the collision run from x = 13 grows back
  // to x = 11, then the short free runs from there on (below the tool radius
  // 5) close; the links stop the widening.
  ToolPath* p = makePath(line(21), "FFFFFFFFFFFFFFFFFFFFF");
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, p, 2, 2.5), 0);
  EXPECT_EQ(kinds(p), "FFFFFFFFFFFCCCCCCCCCC");
  pathFree(p);

  toolAsmCollideResetRun();
  ToolPath* links = makePath(line(21), "FFFFFFFLFFFFLFFFFFFFF");
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, links, 2, 2.5), 0);
  // The link at 12 stops the widening back from 13; the free run 8..11 lies
  // between links and is 3 long.
  EXPECT_EQ(kinds(links), "FFFFFFFLFFFFLCCCCCCCC");
  pathFree(links);

  // A cut that leaves one point of several leaves none.
  toolAsmCollideResetRun();
  ToolPath* two = makePath({{12, 0, 0}, {14, 0, 0}, {15, 0, 0}});
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, two, 0, 0.0), -2);
  EXPECT_EQ(two->count, 0);
  pathFree(two);

  // Without a z-map nothing is tested and the path is not clear.
  settings.zMap = nullptr;
  ToolPath* untested = makePath(line(21));
  EXPECT_EQ(holderCollCheckPathByMode(&part, &settings, untested, 0, 0.0), -2);
  EXPECT_EQ(untested->count, 21);
  expectCleared();
  pathFree(untested);
  EXPECT_EQ(holderCollCheckPathByMode(nullptr, &settings, nullptr, 0, 0.0), -2);
}

TEST_F(HolderModeTest, PointChecks) {
  assemblyOver(kWall);
  EXPECT_EQ(holderCollCheckPoint(&part, &settings, Vec3{10, 0, 0}), 1);
  EXPECT_EQ(holderCollCheckPoint(&part, &settings, Vec3{14, 0, 0}), -2);
  EXPECT_EQ(holderCollCheckPoint(&part, &settings, Vec3{14, 0, 7}), 1);
  EXPECT_EQ(holderCollCheckPoint(&part, &settings, Vec3{14, 0, NAN}), -2);
  EXPECT_EQ(shankCollCheckPoint(&part, &settings, Vec3{14, 0, 0}), 1) << "no taper: no shank test";
  // The ball (radius 5) dropped beside and onto the box.
  Vec3 contact{0, 0, 0};
  EXPECT_EQ(toolDropCollides(&part, Vec3{24, 0, 100}, &contact), 1);
  EXPECT_EQ(toolDropCollides(&part, Vec3{24.5, 0, 0}, &contact), 1) << "beside the wall";
  EXPECT_EQ(toolDropCollides(&part, Vec3{35, 0, 64.9}, &contact), -1);
  EXPECT_NEAR(contact.z, 60, 1e-9);
  EXPECT_EQ(toolDropCollides(&part, Vec3{35, 0, 64.995}, &contact), 1) << "within 0.01";
  EXPECT_EQ(toolDropCollides(&part, Vec3{NAN, 0, 0}, &contact), -1);
}

// ---- the shank test ----------------------------------------------------------------------

// A ball of radius 2 whose cone segment widens from 2 at 10 above the tip to
// the shaft's 4 at 14; the box's top edge at x = 5, z = 20. The cone meets the
// edge at plan distance d = 5 - x in [2, 4] at 10 + 2 (d - 2) above the tip:
// from z = 5 the tool must rise to 14 - 2 d, beyond 5.01 for x > 0.505.
class ShankTest : public HolderModeTest {
 protected:
  void SetUp() override {
    HolderModeTest::SetUp();
    tool = ToolShape{kToolBall, 2, 2, 0, 10, 8, 4, 0, 0};
    loadPart(kBlock);
  }
  const Box kBlock{{5, -5, 0}, {10, 5, 20}};
};

TEST_F(ShankTest, ShankTestByMode) {
  // Points 2 and 5 collide; the free runs 0..1 and 3..4 are longer than the
  // tool radius, the single point 6 is not.
  const std::vector<Vec3> pts = {{-30, 0, 5}, {-20, 0, 5}, {1.5, 0, 5}, {-10, 0, 5},
                                 {-4, 0, 5},  {2, 0, 5},   {-20, 0, 5}};
  // The test alone, outside a check: mode 0 cuts before point 2.
  for (int threads : {1, 2, 8, 16}) {
    omp_set_num_threads(threads);
    SCOPED_TRACE(threads);
    toolAsmCollideResetRun();
    macroPathResetRun();
    ToolPath* p = makePath(pts);
    EXPECT_EQ(shankCollTestPath(&part, p), -2);
    EXPECT_EQ(kinds(p), "FF");
    EXPECT_EQ(macroKeepStartMode(), 1);
    Vec3 last{0, 0, 0};
    ASSERT_EQ(lastCollPointGet(&last), 1);
    EXPECT_NEAR(last.x, 5, 1e-6) << "the cone's contact on the box's edge";
    EXPECT_NEAR(last.z, 20, 1e-6);
    pathFree(p);
  }
  holderCollSetSkipSmoothing(1);
  struct Case {
    int32_t mode;
    int result;
    const char* flags;
    int marks;
  };
  const Case cases[] = {
      {0, -2, "FF", 0},
      {2, 0, "FFCCCCC", 1},
      {3, 0, "FFCFFCC", 0},
      {4, -2, "FF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    toolAsmCollideResetRun();
    tap.take();
    ToolPath* p = makePath(pts);
    EXPECT_EQ(shankCollCheckPathByMode(&part, &settings, p, c.mode, 0.0), c.result);
    EXPECT_EQ(kinds(p), c.flags);
    size_t marks = 0;
    for (const std::string& l : tap.take())
      if (l.rfind("42:", 0) == 0) ++marks;
    EXPECT_EQ(marks, size_t(c.marks)) << "mode 2 marks the contact";
    expectCleared();
    pathFree(p);
  }
  // A tool whose shaft is no wider than its cutter has no shank to test.
  tool.shaftDiameter = 4;
  ToolPath* p = makePath(pts);
  EXPECT_EQ(shankCollCheckPathByMode(&part, &settings, p, 0, 0.0), 1);
  EXPECT_EQ(shankCollTestPath(&part, p), 1);
  EXPECT_EQ(p->count, 7);
  pathFree(p);
}

TEST_F(ShankTest, ShankDropsAndSwitches) {
  struct Case {
    const char* what;
    Vec3 p;
    int result;
  };
  const Case cases[] = {
      {"far from the block", {-3, 0, 5}, 1},
      {"the cone's rim passes the edge", {0.5, 0, 5}, 1},
      {"the cone meets the edge", {1.5, 0, 5}, -2},
      {"high enough at 1.5: 14 - 7 = 7", {1.5, 0, 7.02}, 1},
      {"just below it", {1.5, 0, 6.95}, -2},
      {"the cone's foot on the top", {6, 0, 5}, -2},
      {"above the block", {6, 0, 10.02}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shankDropCollides(&part, c.p), c.result);
    EXPECT_EQ(shankCollCheckPoint(&part, &settings, c.p), c.result);
  }
  // No taper height: nothing to test unless the shank is forced.
  tool.taperHeight = 0;
  EXPECT_EQ(shankDropCollides(&part, Vec3{6, 0, 5}), 1);
  holderCollSetForcedShank(1);
  EXPECT_EQ(shankDropCollides(&part, Vec3{6, 0, -30}), -2);
  holderModeResetRun();
  EXPECT_EQ(shankDropCollides(&part, Vec3{6, 0, -30}), 1) << "the switch resets per run";
}

}  // namespace
