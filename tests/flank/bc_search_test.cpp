#include "flank/bc_search.h"

#include "../collision/part_fixture.h"
#include "bc_fixture.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/bc_angle_list.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/time_bound.h"
#include "support/tool_dims_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using asmref::Box;

constexpr double kPiRef = 3.141592653589793;
// Holder and head of the ball tool; the tool itself reaches less far at every
// tilt.
const std::vector<asmref::OutlineSeg>& kOutline = bctest::ballToolOutline();
constexpr double kWall = 70;  // the obstacle: the box x >= 70
const Box kWallX{{kWall, -1000, -1000}, {1000, 1000, 1000}};
const int kThreads[] = {1, 2, 8, 16};

// Independent answer: does the assembly at the point, on the axis of (b, c),
// reach the wall?
bool refBlocked(const Vec3& p, double b, double c) {
  const double a[3] = {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)};
  const double u[3] = {1, 0, 0};
  return p.x + asmref::outlineReachAlong(kOutline, a, u) >= kWall;
}

// Brute-force scan from a free value v0 toward v1 (B at fixed c or C at fixed
// b) in steps of 1e-4: the last free value before the first blocked one, or
// v1 when none is blocked.
double refScanEnd(const Vec3& p, bool onB, double fixed, double v0, double v1) {
  const int n = int(std::ceil(std::fabs(v1 - v0) / 1e-4));
  double last = v0;
  for (int k = 1; k <= n; ++k) {
    const double v = v0 + (v1 - v0) * k / n;
    if (onB ? refBlocked(p, v, fixed) : refBlocked(p, fixed, v)) return last;
    last = v;
  }
  return v1;
}

class BcSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    const std::vector<testsupport::RefTriangle> tris = asmref::boxTriangles(kWallX);
    ASSERT_TRUE(part.load(tris));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
  }
  void TearDown() override {
    runResetAll();
    omp_set_num_threads(threadsWere);
  }
  static BcAngleEntry entry(double b, double c, double bLow, double bHigh, int collides) {
    BcAngleEntry e{};
    e.b = b;
    e.c = c;
    e.bLow = bLow;
    e.bHigh = bHigh;
    e.collides = collides;
    return e;
  }

  colltest::TestPart part;
  int threadsWere = 1;
};

TEST_F(BcSearchTest, AssemblyAnswersAgreeWithTheOutline) {
  // The assembly's own answers against the outline reference, away from the
  // boundary (the reference reach off by more than 0.5).
  int compared = 0;
  for (double x : {-60.0, -40.0, 0.0, 15.0})
    for (double b = 0.0; b < 1.3; b += 0.1)
      for (double c = -3.1; c < 3.2; c += kTestSanitized ? 0.7 : 0.35) {
        const Vec3 p{x, 0, 0};
        const double a[3] = {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)};
        const double u[3] = {1, 0, 0};
        const double reach = x + asmref::outlineReachAlong(kOutline, a, u);
        if (std::fabs(reach - kWall) < 0.5) continue;
        Vec3 axis;
        bcVectorFromAngles(&axis, c, b);
        EXPECT_EQ(bcTestIfEnabled(axis, p, nullptr) == 1, reach < kWall) << x << " " << b << " " << c;
        ++compared;
      }
  EXPECT_GT(compared, kTestSanitized ? 300 : 600);
}

TEST_F(BcSearchTest, RangeBEndsMatchTheScan) {
  struct Case {
    const char* name;
    double x, b, c, bLow, bHigh;
    int collides;
    int result;
    bool lowFree, highFree;  // ends expected where they were
  } cases[] = {
      {"toward the wall: high end bisected", -40, 0.1, 0.0, 0.0, 1.2, 0, 1, true, false},
      {"toward the wall from a low start", -40, 0.1, 0.0, 0.2, 1.2, 0, 1, true, false},
      {"away from the wall: all free", -40, 0.3, kPiRef, 0.0, 1.2, 0, 1, true, true},
      {"along the wall: all free", -40, 0.3, kPiRef / 2, 0.0, 1.2, 0, 1, true, true},
      {"near, away: low end bisected", 15, 0.1, kPiRef, 0.0, 1.2, 1, 1, false, true},
      {"near, oblique away: low end bisected", 15, 0.1, 2.5, 0.0, 1.2, 1, 1, false, true},
      {"near, toward: nothing free", 15, 0.1, 0.0, 0.0, 1.2, 1, 0, false, false},
      {"near, along: nothing free", 15, 0.1, -kPiRef / 2, 0.0, 1.2, 1, 0, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Vec3 p{k.x, 0, 0};
    BcAngleEntry e = entry(k.b, k.c, k.bLow, k.bHigh, k.collides);
    ASSERT_EQ(bcRangeB(&e, p), k.result);
    if (k.result == 0) continue;
    if (k.lowFree) {
      EXPECT_EQ(e.bLow, k.bLow);
    } else {
      const double ref = refScanEnd(p, true, k.c, k.bHigh, k.bLow);
      EXPECT_NEAR(e.bLow, ref, 0.005);
      EXPECT_GE(e.bLow, ref - 1e-4);  // the boundary found is free
    }
    if (k.highFree) {
      EXPECT_EQ(e.bHigh, k.bHigh);
    } else {
      const double ref = refScanEnd(p, true, k.c, k.bLow, k.bHigh);
      EXPECT_NEAR(e.bHigh, ref, 0.005);
      EXPECT_LE(e.bHigh, ref + 1e-4);
    }
    EXPECT_FALSE(refBlocked(p, e.bLow, k.c));
    EXPECT_FALSE(refBlocked(p, e.bHigh, k.c));
  }
}

TEST_F(BcSearchTest, RangeCEndsMatchTheScan) {
  // At B 0.6 the assembly at x = -40 reaches the wall for C near 0.
  struct Case {
    const char* name;
    double x, b, c, wA, wB;
    int result;
    int lowEnd, highEnd;  // 0 the allowance's end, 1 bisected
  } cases[] = {
      {"above the blocked sector: low end bisected", -40, 0.6, kPiRef / 2, kPiRef / 2, kPiRef / 2, 1, 1, 0},
      {"below it: high end bisected", -40, 0.6, -kPiRef / 2, kPiRef / 2, kPiRef / 2, 1, 0, 1},
      {"free all round", -40, 0.6, kPiRef, 0.26, 0.26, 1, 0, 0},
      {"over a turn of the line", -40, 0.6, kPiRef / 2 + 2 * kPiRef, kPiRef / 2, kPiRef / 2, 1, 1, 0},
      {"inside the sector: no range", -40, 0.6, 0.0, 0.26, 0.26, 0, 0, 0},
      {"vertical: no range", -40, 0.0, 1.0, 0.26, 0.26, 0, 0, 0},
      {"near, small tilt: free away only", 15, 0.4, kPiRef, 0.26, 0.26, 1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Vec3 p{k.x, 0, 0};
    BcAngleEntry e = entry(k.b, k.c, 0, 1, 0);
    e.state = 7;
    ASSERT_EQ(bcRangeC(&e, p, k.wA, k.wB), k.result);
    EXPECT_EQ(e.state, k.result ? 0 : -1);
    if (k.result == 0) continue;
    const double lo = k.c - k.wB, hi = k.c + k.wA;
    if (k.lowEnd == 0)
      EXPECT_EQ(e.cLow, lo);
    else
      EXPECT_NEAR(e.cLow, refScanEnd(p, false, k.b, hi, lo), 0.005);
    if (k.highEnd == 0)
      EXPECT_EQ(e.cHigh, hi);
    else
      EXPECT_NEAR(e.cHigh, refScanEnd(p, false, k.b, lo, hi), 0.005);
    EXPECT_FALSE(refBlocked(p, k.b, e.cLow));
    EXPECT_FALSE(refBlocked(p, k.b, e.cHigh));
  }
}

TEST_F(BcSearchTest, SwitchOffFreesEverything) {
  bcSetCollisionTest(0);
  const Vec3 p{15, 0, 0};
  Vec3 axis{0, 0, 1};
  EXPECT_EQ(bcTestIfEnabled(axis, p, nullptr), 1);
  BcAngleEntry e = entry(0.3, 0.0, 0.0, 1.2, 1);
  EXPECT_EQ(bcRangeB(&e, p), 1);
  EXPECT_EQ(e.bLow, 0.0);
  EXPECT_EQ(e.bHigh, 1.2);
  BcAngleEntry f = entry(0.6, 0.0, 0, 1, 0);
  EXPECT_EQ(bcRangeC(&f, p, 0.3, 0.2), 1);
  EXPECT_EQ(f.cLow, -0.2);
  EXPECT_EQ(f.cHigh, 0.3);
  // The run start turns the test back on.
  runResetAll();
  EXPECT_NE(bcTestIfEnabled(axis, p, nullptr), 1);
}

// The angular-interval route takes the B limits from the blocked rotation
// angles of the interval profiles: with none set nothing is blocked, so the
// whole range stays even where the steps would narrow it; an axis without
// an azimuth (B 0) has no intervals.
TEST_F(BcSearchTest, IntervalRouteTakesTheRotationIntervals) {
  const Vec3 p{15, 0, 0};
  bcSetIntervalRoute(1);
  BcAngleEntry e = entry(0.3, kPiRef, 0.0, 1.2, 1);
  EXPECT_EQ(bcRangeB(&e, p), 1);
  EXPECT_EQ(e.bLow, 0.0);
  EXPECT_EQ(e.bHigh, 1.2);
  BcAngleEntry v = entry(0.0, 0.0, 0.0, 1.2, 1);
  EXPECT_EQ(bcRangeB(&v, p), 0);
  bcSearchResetRun();  // the route off again
  BcAngleEntry s = entry(0.3, kPiRef, 0.0, 1.2, 1);
  EXPECT_EQ(bcRangeB(&s, p), 1);
  EXPECT_GT(s.bLow, 0.0) << "the steps bisect the low end";
}

// A run of points with C ranges searched at 1, 2, 8 and 16 threads: the same
// ranges bit for bit, each end within 0.005 of the scan.
TEST_F(BcSearchTest, SearchAllIndependentOfThreads) {
  const int n = int(testSize(24, 12));
  ToolPath* run = pathCreate(n + 1, 1);
  for (int i = 0; i < n; ++i) {
    const double c = 0.9 + 0.05 * i;  // above the blocked sector, some inside it with its allowance
    Vec3 a;
    bcVectorFromAngles(&a, c, 0.6);
    pathAppend(run, double(i), Vec3{-40.0 + 0.2 * i, 0, 0}, 0, a, 0);
  }
  std::vector<BcAngleEntry> first;
  for (int threads : kThreads) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    BcAngleList* list = bcAngleListCreate(run, 0.6, 1.2);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < n; ++i) list->entries[i].b = 0.6;
    const int r = bcAngleSearchAll(list, run, 0.26, 0.26);
    EXPECT_EQ(r, 1);
    for (int i = 0; i < n; ++i) {
      const BcAngleEntry& e = list->entries[i];
      EXPECT_EQ(e.state, 0) << i;
      EXPECT_FALSE(refBlocked(run->points[i], 0.6, e.cLow)) << i;
      EXPECT_FALSE(refBlocked(run->points[i], 0.6, e.cHigh)) << i;
    }
    if (first.empty())
      first.assign(list->entries, list->entries + n);
    else
      EXPECT_EQ(std::memcmp(first.data(), list->entries, n * sizeof(BcAngleEntry)), 0);
    bcAngleListFree(list);
  }
  // The first entries clip their low end on the sector: within 0.005 of the scan.
  const double low0 = first[0].cLow;
  EXPECT_NEAR(low0, refScanEnd(run->points[0], false, 0.6, first[0].cHigh, first[0].c - 0.26), 0.005);
  EXPECT_GT(low0, first[0].c - 0.26);
  pathFree(run);
}

TEST_F(BcSearchTest, SearchAllBFailsBlockedPoints) {
  // Points near the wall, C away from it: every B range bisected at its low end;
  // one point turned toward the wall has none and fails.
  const int n = 5;
  ToolPath* run = pathCreate(n + 1, 1);
  for (int i = 0; i < n; ++i) {
    Vec3 a;
    bcVectorFromAngles(&a, i == 3 ? 0.0 : kPiRef, 0.1);
    pathAppend(run, double(i), Vec3{15, 0, 0}, 0, a, 0);
  }
  BcAngleList* list = bcAngleListCreate(run, 0.1, 1.2);
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < n; ++i) {
    list->entries[i].collides = 1;
    list->entries[i].b = 0.1;
  }
  bcAngleInitLimitsB(list, 1.2);
  EXPECT_EQ(bcSearchAllB(list, run), 0);
  const double ref = refScanEnd(run->points[0], true, kPiRef, 1.2, 0.0);
  for (int i = 0; i < n; ++i) {
    if (i == 3) {
      EXPECT_EQ(list->entries[i].state, -1);
      continue;
    }
    EXPECT_NEAR(list->entries[i].bLow, ref, 0.005) << i;
    EXPECT_EQ(list->entries[i].bHigh, 1.2) << i;
  }
  bcAngleListFree(list);
  pathFree(run);
}

TEST(BcHitSide, SideOfTheAxisPlaneByHand) {
  struct Case {
    Vec3 axis, hit, point;
    int expected;
  } cases[] = {
      // By hand: z x a against u x a, u the unit direction to the hit. A hit
      // on the side the axis leans toward is -1, behind it 1.
      {{0.6, 0, 0.8}, {1, 0, 0}, {0, 0, 0}, -1},
      {{0.6, 0, 0.8}, {-1, 0, 0}, {0, 0, 0}, 1},
      {{0.6, 0, 0.8}, {5, 5, 5}, {5, 5, 5}, 0},
      {{0, 0.6, 0.8}, {0, 1, 0}, {0, 0, 0}, -1},
      {{0, 0.6, 0.8}, {0, -3, 4}, {0, 0, 1}, 1},
  };
  for (const Case& k : cases)
    EXPECT_EQ(bcHitSide(k.axis, k.hit, k.point), k.expected) << k.hit.x << " " << k.hit.y;
}

// Points next to the wall, nearly vertical: no C at their B is free, a B
// raised by the retry (away from the wall) is.
TEST_F(BcSearchTest, SearchCShiftsBWhereNoCIsFree) {
#if defined(__SANITIZE_THREAD__)
  // Sequential searches, several seconds under the thread sanitizer.
  GTEST_SKIP();
#endif
  const int n = 26;
  ToolPath* run = pathCreate(n + 1, 1);
  for (int i = 0; i < n; ++i) {
    const bool near = i == 13;
    Vec3 a;
    bcVectorFromAngles(&a, kPiRef, near ? 0.02 : 0.2);
    pathAppend(run, double(i), Vec3{near ? 15.0 : -40.0, 0, 0}, 0, a, 0);
  }
  // The sanitizer builds skip the search without retries (the same failing searches).
  for (int extended : {0, 1}) {
    if (kTestSanitized && !extended) continue;
    SCOPED_TRACE(extended);
    BcAngleList* list = bcAngleListCreate(run, 0.0, 1.2);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < n; ++i) {
      bcVectorToB(run->axes[i], &list->entries[i].b);
      list->entries[i].cLow = list->entries[i].c - 0.26;
      list->entries[i].cHigh = list->entries[i].c + 0.26;
    }
    bcAngleInitLimitsB(list, 1.2);
    const int r = bcSearchC(list, run, 0.26, 0.26, extended);
    if (!extended) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(list->entries[13].state, -1);
    } else {
      EXPECT_EQ(r, 2);
      for (int i = 0; i < n; ++i) {
        const BcAngleEntry& e = list->entries[i];
        EXPECT_EQ(e.state, 0) << i;
        EXPECT_GE(e.b, e.bLow);
        EXPECT_LE(e.b, e.bHigh);
        // The ranges found are free at the new B by the reference.
        EXPECT_FALSE(refBlocked(run->points[i], e.b, e.cLow)) << i;
        EXPECT_FALSE(refBlocked(run->points[i], e.b, e.cHigh)) << i;
      }
      // B raised by whole steps over the stretch (plateau), faded toward the window ends.
      const double shift = list->entries[13].b - 0.02;
      EXPECT_GT(shift, 0.0);
      EXPECT_NEAR(std::remainder(shift, 0.05), 0.0, 1e-9);
      for (int i = 4; i <= 13; ++i)  // the stretch widened backwards by the merge
        EXPECT_NEAR(list->entries[i].b, (i == 13 ? 0.02 : 0.2) + shift, 1e-12) << i;
      EXPECT_NEAR(list->entries[0].b, 0.2, 1e-12);  // the window's ends keep theirs
      EXPECT_NEAR(list->entries[23].b, 0.2, 1e-12);
      EXPECT_NEAR(list->entries[25].b, 0.2, 1e-12);  // outside the window
    }
    bcAngleListFree(list);
  }
  pathFree(run);
}

// Overlap checks on hand-made ranges (no collision test).
TEST(BcOverlap, NeighboursThatDoNotMeetFail) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> ranges;
    int result;
    std::vector<int> failed;
  } cases[] = {
      {"all meet", {{0, 1}, {0.5, 1.5}, {1.4, 2}, {1.9, 3}}, 1, {}},
      {"a gap", {{0, 1}, {1.2, 2}, {1.5, 2.5}}, 0, {0, 1}},
      {"the last entry is never marked", {{0, 1}, {0.5, 1}, {2, 3}}, 0, {1}},
      {"one entry", {{0, 1}}, 1, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<double> params(k.ranges.size());
    for (size_t i = 0; i < params.size(); ++i) params[i] = double(i);
    ToolPath* run = pathCreate(int32_t(params.size()) + 1, 1);
    for (double p : params) pathAppend(run, p, Vec3{0, 0, 0}, 0, Vec3{0.6, 0, 0.8}, 0);
    for (bool onC : {false, true}) {
      BcAngleList* list = bcAngleListCreate(run, 0.1, 1.0);
      ASSERT_NE(list, nullptr);
      for (size_t i = 0; i < params.size(); ++i) {
        BcAngleEntry& e = list->entries[i];
        (onC ? e.cLow : e.bLow) = k.ranges[i].first;
        (onC ? e.cHigh : e.bHigh) = k.ranges[i].second;
      }
      EXPECT_EQ(onC ? bcOverlapC(list) : bcOverlapB(list), k.result);
      std::vector<int> failed;
      for (int i = 0; i < list->count; ++i)
        if (list->entries[i].state == -1) failed.push_back(i);
      EXPECT_EQ(failed, k.failed) << (onC ? "C" : "B");
      bcAngleListFree(list);
    }
    pathFree(run);
  }
}

}  // namespace
