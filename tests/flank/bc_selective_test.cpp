// The selective B/C avoidance beside the wall x >= 70: the collision stretches
// and their samples, the give-up rules, the C fill, the B links, the
// all-points test on every team, and whole runs in each mode through the
// avoidance driver, every kept axis free by the closed-form holder reference.
#include "flank/bc_selective.h"

#include "bc_fixture.h"
#include "fillet/freeline.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_avoid.h"
#include "flank/bc_search.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/time_bound.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using bctest::axisOf;
using bctest::RunPoint;
constexpr double kPiHere = 3.141592653589793;
const int kThreads[] = {1, 2, 8, 16};

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

using bctest::TestsOff;

// n points along y far from the wall (x = -40), tilted 0.3 away from it.
std::vector<RunPoint> farRun(int n) {
  std::vector<RunPoint> pts;
  for (int i = 0; i < n; ++i) pts.push_back({{-40, 0.5 * i, 0}, 0.3, kPiHere});
  return pts;
}

// A run along x from -90 to -30, tilted 0.4 toward the wall: the points from
// about x = -63 on collide (the head reaches x + 133.2).
std::vector<RunPoint> towardTheWall(int n) {
  std::vector<RunPoint> pts;
  for (int i = 0; i < n; ++i) pts.push_back({{-90 + 60.0 * i / (n - 1), 0, 0}, 0.4, 0.0});
  return pts;
}

std::string pathBytes(const ToolPath* p) {
  std::string out;
  const size_t n = size_t(p->count);
  out.append(reinterpret_cast<const char*>(p->points), n * sizeof(Vec3));
  out.append(reinterpret_cast<const char*>(p->axes), n * sizeof(Vec3));
  out.append(reinterpret_cast<const char*>(p->params), n * sizeof(double));
  out.append(reinterpret_cast<const char*>(p->flags), n * sizeof(uint16_t));
  return out;
}

class BcSelectiveTest : public ::testing::Test {
 public:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    ASSERT_TRUE(scene.load({bctest::wallAhead()}));
    settings = pathSettingsInitial();
    settings.maxTilt = 0.6;
    settings.avoidSubMode = 2;
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  static void resetAvoidance() { bctest::resetAvoidance(); }
  std::vector<std::string> messages() { return bctest::tapMessages(tap); }

  fwtest::RecordTap tap{{0}};
  bctest::WallScene scene;
  PathSettings settings{};
  int threadsWere = 1;
};

}  // namespace

// Collision stretches by hand.
TEST_F(BcSelectiveTest, CollisionStretches) {
  struct Case {
    const char* flags;
    int count, total;
    std::vector<std::pair<int, int>> stretches;
  } cases[] = {
      {"0110011101", 3, 6, {{1, 2}, {5, 7}, {9, 9}}},
      {"0000", 0, 0, {}},
      {"1111", 1, 4, {{0, 3}}},
      {"1", 1, 1, {{0, 0}}},
      {"1010101", 4, 4, {{0, 0}, {2, 2}, {4, 4}, {6, 6}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.flags);
    const int n = int(std::string(k.flags).size());
    const std::vector<RunPoint> pts = farRun(n);
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.26);
    for (int i = 0; i < n; ++i) list->entries[i].collides = k.flags[i] == '1';
    int total = -1;
    EXPECT_EQ(bcCollideStretchCount(list, &total), k.count);
    EXPECT_EQ(total, k.total);
    std::vector<std::pair<int, int>> got;
    int s = -7, e = -7;
    for (int from = -3; bcCollideNextStretch(list, from, &s, &e); from = e + 1) got.push_back({s, e});
    EXPECT_EQ(got, k.stretches);
    EXPECT_EQ(bcCollideNextStretch(list, n, &s, &e), 0);
    bcAngleListFree(list);
    pathFree(run);
  }
}

// With the collision tests of the searches off every sample finds its range
// at once, so the sampled entries are those with state 1: the stretch
// 100..124 of a 130-point run samples 112, 102 and 122 (on B the last entry
// as well); the run is free, so one round ends it.
TEST_F(BcSelectiveTest, StretchSamplesFromItsMiddle) {
  if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
  TestsOff off;
  for (int16_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    resetAvoidance();
    settings.avoidStrategy = mode;
    const std::vector<RunPoint> pts = farRun(130);
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.26);
    for (int i = 100; i <= 124; ++i) list->entries[i].collides = 1;
    const int r = mode == 1 ? bcAvoidSelectiveB(list, run, &settings, 0) : bcAvoidSelectiveC(list, run, &settings, 0);
    EXPECT_GE(r, 0);
    ASSERT_EQ(list->count, 130);
    for (int i = 0; i < 130; ++i) {
      const bool sampled = i == 102 || i == 112 || i == 122 || (mode == 1 && i == 129);
      EXPECT_EQ(list->entries[i].state, sampled ? 1 : 0) << i;
      EXPECT_EQ(list->entries[i].collides, 0) << i;
    }
    bcAngleListFree(list);
    pathFree(run);
  }
}

// The give-up rules at the first round: on C more than 20 stretches give -3
// before any search; 20 stretches, or 21 on B, are searched (and freed, the
// points being free).
TEST_F(BcSelectiveTest, TooManyStretchesGiveUpOnC) {
  if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
  TestsOff off;
  struct Case {
    int16_t mode;
    int stretches;
    bool givesUp;
  } cases[] = {{2, 20, false}, {2, 21, true}, {4, 25, true}, {1, 21, false}, {3, 25, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    SCOPED_TRACE(k.stretches);
    resetAvoidance();
    settings.avoidStrategy = k.mode;
    const std::vector<RunPoint> pts = farRun(130);
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.26);
    for (int j = 0; j < k.stretches; ++j) list->entries[2 + 5 * j].collides = 1;
    const bool onB = k.mode == 1 || k.mode == 3;
    const int r = onB ? bcAvoidSelectiveB(list, run, &settings, 0) : bcAvoidSelectiveC(list, run, &settings, 0);
    if (k.givesUp) {
      EXPECT_EQ(r, -3);
      for (int i = 0; i < list->count; ++i) EXPECT_EQ(list->entries[i].state, 0) << "nothing searched";
    } else {
      EXPECT_GE(r, 0);
      EXPECT_EQ(bcCollideStretchCount(list, nullptr), 0);
    }
    EXPECT_EQ(bcSmoothEndFlagB(), 0);
    EXPECT_EQ(bcSmoothEndFlagC(), 0);
    bcAngleListFree(list);
    pathFree(run);
  }
}

// The C fill by hand (c_i = i^2, parameters i): the anchors are the last
// sampled entry before the first failed one from each end, else the
// neighbours outside the stretch, else the list's end entries with a new C
// (their own when free); equal anchor parameters take the end anchor's C.
TEST_F(BcSelectiveTest, FillStretchCByHand) {
  struct Case {
    const char* what;
    const char* states;  // per entry: '1' sampled, 'x' failed, '0' other
    int s, e;
    int a, z;            // the anchors expected (-1: result 0)
    bool sameParams;
    bool testsOn;
    double width;        // the C allowances of a new C
  } cases[] = {
      {"sampled anchors inside", "00011x1000", 3, 7, 4, 6, false, false, 0.26},
      {"failed at both ends: the neighbours", "000x010x00", 3, 7, 2, 8, false, false, 0.26},
      {"the whole list: new C at its ends", "x0000000x0", 0, 9, 0, 9, false, false, 0.26},
      {"equal parameters take the end anchor", "00011x1000", 3, 7, 4, 6, true, false, 0.26},
      // Allowances within one C step leave no C to try.
      {"no free C for the first entry", "x000000000", 0, 3, -1, -1, false, true, 0.05},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<RunPoint> pts = farRun(10);
    if (k.testsOn) pts[0].p = Vec3{60, 0, 0};  // C = 0 (toward the wall) collides there
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.26);
    for (int i = 0; i < 10; ++i) {
      list->entries[i].c = double(i * i);
      list->entries[i].state = k.states[i] == '1' ? 1 : k.states[i] == 'x' ? -1 : 0;
      if (k.sameParams) list->entries[i].param = 0.0;
    }
    int r;
    if (k.testsOn) {
      r = bcFillStretchC(list, run, k.s, k.e, k.width, k.width);
    } else {
      TestsOff off;
      r = bcFillStretchC(list, run, k.s, k.e, k.width, k.width);
    }
    EXPECT_EQ(r, k.a >= 0 ? 1 : 0);
    for (int i = 0; i < 10; ++i) {
      double c = double(i * i);
      if (k.a >= 0 && i >= k.a && i <= k.z) {
        const double g = k.sameParams ? 1.0 : double(i - k.a) / (k.z - k.a);
        c = (1 - g) * k.a * k.a + g * k.z * k.z;
      }
      EXPECT_NEAR(list->entries[i].c, c, 1e-12) << i;
    }
    bcAngleListFree(list);
    pathFree(run);
  }
  EXPECT_EQ(bcFillStretchC(nullptr, nullptr, 0, 0, 0.26, 0.26), 0);
}

// B links by hand with the tests off: a range that does not overlap the one
// before becomes the middle of that one ([0.1, 0.3] then [0.5, 0.6] gives
// [0.2, 0.2]); overlapping ranges stay. With the tests on, a previous range
// with no free B at the point fails the links (-1).
TEST_F(BcSelectiveTest, LinkAllB) {
  std::vector<RunPoint> pts = farRun(4);
  ToolPath* run = bctest::makeRun(pts);
  BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.26);
  const double ranges[4][2] = {{0.1, 0.3}, {0.5, 0.6}, {0.15, 0.25}, {0.2, 0.4}};
  for (int i = 0; i < 4; ++i) {
    list->entries[i].bLow = ranges[i][0];
    list->entries[i].bHigh = ranges[i][1];
  }
  {
    TestsOff off;
    EXPECT_EQ(bcLinkAllB(list, run), 1);
  }
  const double expected[4][2] = {{0.1, 0.3}, {0.2, 0.2}, {0.15, 0.25}, {0.2, 0.4}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_DOUBLE_EQ(list->entries[i].bLow, expected[i][0]) << i;
    EXPECT_DOUBLE_EQ(list->entries[i].bHigh, expected[i][1]) << i;
  }
  // At x = 60 facing the wall (C = 0) no B of [0.2, 0.4] is free.
  run->points[2] = Vec3{60, 0, 0};
  list->entries[1].bLow = 0.2;
  list->entries[1].bHigh = 0.4;
  list->entries[2].c = 0.0;
  list->entries[2].bLow = 0.5;
  list->entries[2].bHigh = 0.6;
  EXPECT_EQ(bcLinkAllB(list, run), -1);
  bcAngleListFree(list);
  pathFree(run);
}

// The all-points test on teams of 1, 2, 8 and 16: the flags those of the
// reference for every point clearly in or out, the same on every team, set
// only on colliding entries (the others keep theirs).
TEST_F(BcSelectiveTest, AllPointsTestOnEveryTeam) {
  std::vector<RunPoint> pts;
  const int n = int(testSize(61, 23));
  for (int i = 0; i < n; ++i) pts.push_back({{-90 + 100.0 * i / (n - 1), 0.3 * i, 0}, 0.05 * (i % 9), 0.7 * i});
  std::vector<int> first;
  for (int threads : kThreads) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    ToolPath* run = bctest::makeRun(pts);
    BcAngleList* list = bctest::makeList(run, pts, 0.6, 0.26);
    list->entries[0].collides = 1;  // kept when the point is free
    const int r = bcCollideAllPoints(run, list);
    std::vector<int> flags;
    bool anyHit = false;
    for (int i = 0; i < n; ++i) {
      flags.push_back(list->entries[i].collides);
      const Vec3 a = axisOf(pts[size_t(i)].b, pts[size_t(i)].c);
      const bool refFree = scene.free(pts[size_t(i)].p, a);
      anyHit = anyHit || !refFree;
      if (i > 0 && std::fabs(scene.margin(pts[size_t(i)].p, a)) > 0.01) {
        EXPECT_EQ(flags[size_t(i)], refFree ? 0 : 1) << i;
      }
    }
    ASSERT_TRUE(anyHit);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(flags[0], 1);
    if (first.empty()) first = flags;
    else EXPECT_EQ(flags, first);
    bcAngleListFree(list);
    pathFree(run);
  }
  omp_set_num_threads(16);
  const std::vector<RunPoint> far = farRun(5);
  ToolPath* run = bctest::makeRun(far);
  BcAngleList* list = bctest::makeList(run, far, 0.6, 0.26);
  EXPECT_EQ(bcCollideAllPoints(run, list), 1);
  EXPECT_EQ(bcCollideAllPoints(nullptr, list), 0);
  bcAngleListFree(list);
  pathFree(run);
}

namespace {

// Points alternately far from the wall (x = -90) and beside it (x = -30),
// tilted 0.4 toward it: every second point collides, each its own stretch.
std::vector<RunPoint> alternating(int n) {
  std::vector<RunPoint> pts;
  for (int i = 0; i < n; ++i) pts.push_back({{i % 2 ? -30.0 : -90.0, 1.0 * i, 0}, 0.4, 0.0});
  return pts;
}

// Points from x = -40 to 15 along the wall, tilted 0.3 toward it: from
// about x = 10 on even the vertical axis collides (it reaches x + 60).
std::vector<RunPoint> upToTheWall(int n) {
  std::vector<RunPoint> pts;
  for (int i = 0; i < n; ++i) pts.push_back({{-40 + 55.0 * i / (n - 1), 0, 0}, 0.3, 0.0});
  return pts;
}

}  // namespace

// Whole runs through the driver with the sub-mode 2, modes 1 to 4, on teams
// of 1, 2, 8 and 16: the same path on every team; every kept point free by
// the reference, B within [0, *TILT_MAX], C steps within 0.035 on C; the
// messages 6011 and 7151 (B) or 7153 (C) once, then 7155 exactly when the
// selective rounds give up (-3, checked by a direct call on the same list),
// and the whole-run avoidance takes over. A run that cannot be freed (B
// held at 0 where even the vertical axis collides) fails its sampling (-2)
// without the fallback and is cut before its first colliding point.
TEST_F(BcSelectiveTest, RunsInEveryModeThroughTheDriver) {
  if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
  struct Case {
    const char* what;
    std::vector<RunPoint> pts;
    int16_t mode;
    double maxTilt;
    int direct;  // the selective result on the run's list; 99: any but -3 or -2
  };
  const int n = int(testSize(30, 12));
  const std::vector<Case> cases = {
      {"toward the wall on B", towardTheWall(n), 1, 0.6, 99},
      {"toward the wall on C", towardTheWall(n), 2, 0.6, -3},
      {"toward the wall, extended B", towardTheWall(n), 3, 0.6, 99},
      {"toward the wall, extended C", towardTheWall(n), 4, 0.6, -3},
      {"alternating on C: more than 20 stretches", alternating(45), 2, 0.6, -3},
      {"alternating on B", alternating(45), 1, 0.6, 99},
      {"B held at 0 beside the wall", upToTheWall(n), 1, 0.0, -2},
  };
  const std::vector<int> teams = kTestSanitized ? std::vector<int>{1, 16} : std::vector<int>{1, 2, 8, 16};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    if (kTestSanitized && k.mode > 2) continue;
    settings.avoidStrategy = k.mode;
    settings.maxTilt = k.maxTilt;
    const bool onB = k.mode == 1 || k.mode == 3;
    // The selective avoidance alone on the list the driver sets up.
    resetAvoidance();
    int direct = 0;
    {
      ToolPath* run = bctest::makeRun(k.pts);
      BcAngleList* list = bctest::makeList(run, k.pts, k.maxTilt, settings.avoidCWidthA);
      ASSERT_NE(bcAvoidTestRun(list, run, 0), -1) << "the run collides";
      direct = onB ? bcAvoidSelectiveB(list, run, &settings, 0) : bcAvoidSelectiveC(list, run, &settings, 0);
      if (k.direct == 99) {
        EXPECT_GE(direct, 0);
      } else {
        EXPECT_EQ(direct, k.direct);
      }
      bcAngleListFree(list);
      pathFree(run);
    }
    messages();
    std::string first;
    for (int threads : teams) {
      SCOPED_TRACE(threads);
      resetAvoidance();
      omp_set_num_threads(threads);
      ToolPath* path = bctest::makeRun(k.pts);
      const int r = bcAvoidPath(path, &settings);
      std::vector<std::string> expected = {"6011,0", onB ? "7151,0" : "7153,0"};
      if (direct == -3) expected.push_back("7155,0");
      // The extended C search over the whole run shifts B here (7104).
      if (direct == -3 && k.mode == 4) expected.push_back("7104,0");
      EXPECT_EQ(messages(), expected);
      if (direct == -2) {
        EXPECT_LT(r, 0);
        EXPECT_LT(path->count, int(k.pts.size()));
      } else {
        EXPECT_EQ(r, 1);
      }
      int kept = 0;
      for (int i = 0; i < path->count; ++i) {
        const Vec3& a = path->axes[i];
        EXPECT_TRUE(scene.free(path->points[i], a)) << i;
        const double b = std::acos(std::min(1.0, std::max(-1.0, a.z)));
        EXPECT_LE(b, k.maxTilt + 1e-9) << i;
        if (!onB && i > 0 && direct != -3) {  // the fallback's steps are the whole-run avoidance's
          EXPECT_LE(bctest::angleBetween(path->axes[i - 1], a), 0.035 + 1e-9) << i;
        }
        if (pathPointCode(path, i) != PATH_CODE_INSERTED) ++kept;
      }
      if (direct == -2) {
        // Cut before the first point the reference finds colliding.
        int firstHit = -1;
        for (size_t i = 0; i < k.pts.size() && firstHit < 0; ++i)
          if (!scene.free(k.pts[i].p, axisOf(k.pts[i].b, k.pts[i].c))) firstHit = int(i);
        EXPECT_EQ(path->count, firstHit);
      } else {
        EXPECT_EQ(kept, int(k.pts.size()));
      }
      if (first.empty()) first = pathBytes(path);
      else EXPECT_EQ(pathBytes(path), first);
      pathFree(path);
    }
  }
}

// The parallel pieces under the thread sanitizer: the selective avoidance of
// a short run toward the wall on B and on C at 16 threads, alike on 2.
TEST_F(BcSelectiveTest, SelectiveRunOnTeams) {
  const int n = int(testSize(16, 10));
  for (int16_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    settings.avoidStrategy = mode;
    std::string first;
    for (int threads : {16, 2}) {
      resetAvoidance();
      omp_set_num_threads(threads);
      ToolPath* path = bctest::makeRun(towardTheWall(n));
      EXPECT_EQ(bcAvoidPath(path, &settings), 1);
      for (int i = 0; i < path->count; ++i) EXPECT_TRUE(scene.free(path->points[i], path->axes[i])) << i;
      if (first.empty()) first = pathBytes(path);
      else EXPECT_EQ(pathBytes(path), first);
      pathFree(path);
    }
  }
}
