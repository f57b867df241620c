#include "flank/bc_avoid.h"

#include "../collision/part_fixture.h"
#include "bc_fixture.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "fillet/freeline.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/holder_check_reference.h"
#include "support/time_bound.h"
#include "support/tool_dims_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using bctest::angleBetween;
using bctest::axisOf;
const std::vector<asmref::OutlineSeg>& kOutline = bctest::ballToolOutline();

constexpr double kPiRef = 3.141592653589793;
constexpr double kBig = 1000;
// Walls: x >= 70 ahead, x <= -110 behind.
const Box kAhead{{70, -kBig, -kBig}, {kBig, kBig, kBig}};
const Box kBehind{{-kBig, -kBig, -kBig}, {-110, kBig, kBig}};
const holdref::Wall kRefAhead{{1, 0, 0}, 70};
const holdref::Wall kRefBehind{{-1, 0, 0}, 110};
// Walls y >= 120 and y <= -120 beside the line y = 0.
const Box kLeft{{-kBig, 120, -kBig}, {kBig, kBig, kBig}};
const Box kRight{{-kBig, -kBig, -kBig}, {kBig, -120, kBig}};
const holdref::Wall kRefLeft{{0, 1, 0}, 120};
const holdref::Wall kRefRight{{0, -1, 0}, 120};
const int kThreads[] = {1, 2, 8, 16};

struct Pt {
  Vec3 p;
  double b, c;
  int kind;
};

ToolPath* makePath(const std::vector<Pt>& pts) {
  ToolPath* path = pathCreate(int32_t(pts.size()) + 1, 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(path, double(i), pts[i].p, pathMakeFlag(pts[i].kind, 0), axisOf(pts[i].b, pts[i].c), 0);
  return path;
}

// A straight run of n points from x0 to x1 (y = 0) on one axis.
std::vector<Pt> line(int n, double x0, double x1, double b, double c) {
  std::vector<Pt> out;
  for (int i = 0; i < n; ++i) out.push_back({{x0 + (x1 - x0) * i / (n - 1), 0, 0}, b, c, 0});
  return out;
}

class BcAvoidTest : public ::testing::Test {
 public:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    scene({kAhead});
    settings = pathSettingsInitial();
    settings.maxTilt = 0.6;
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  void scene(const std::vector<Box>& boxes) {
    toolAsmResetRun();
    std::vector<testsupport::RefTriangle> tris;
    ref.walls.clear();
    for (const Box& b : boxes) {
      const std::vector<testsupport::RefTriangle> t = asmref::boxTriangles(b);
      tris.insert(tris.end(), t.begin(), t.end());
      ref.walls.push_back(b.lo[0] > 0 ? kRefAhead : b.hi[0] < 0 ? kRefBehind : b.lo[1] > 0 ? kRefLeft : kRefRight);
    }
    ASSERT_TRUE(part.load(tris));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
  }
  // Free by the outline reference (a hit within 0.002 of a wall's plane
  // counts as free: the meshed assembly lies within its chord tolerance).
  bool refFree(const Vec3& p, const Vec3& a) const {
    const double pp[3] = {p.x, p.y, p.z}, aa[3] = {a.x, a.y, a.z};
    double margin = 0;
    return !holdref::hits(ref, pp, aa, 0.0, &margin) || margin < 0.002;
  }
  // What a run start resets of the avoidance (the scene stays).
  static void resetAvoidance() { bctest::resetAvoidance(); }
  bool refFreePublic(const Vec3& p, const Vec3& a) const { return refFree(p, a); }
  std::vector<std::string> messages() { return bctest::tapMessages(tap); }

  fwtest::RecordTap tap{{0}};
  colltest::TestPart part;
  holdref::Scene ref{kOutline, {}};
  PathSettings settings{};
  int threadsWere = 1;
};

// Every array of the path's first n points, for comparing paths byte for byte.
std::string pathBytes(const ToolPath* p) {
  std::string out;
  const size_t n = size_t(p->count);
  out.append(reinterpret_cast<const char*>(p->points), n * sizeof(Vec3));
  out.append(reinterpret_cast<const char*>(p->axes), n * sizeof(Vec3));
  out.append(reinterpret_cast<const char*>(p->params), n * sizeof(double));
  out.append(reinterpret_cast<const char*>(p->flags), n * sizeof(uint16_t));
  out.append(reinterpret_cast<const char*>(p->bytes), n);
  return out;
}

double bOf(const Vec3& a) {
  double b = 0;
  bcVectorToB(a, &b);
  return b;
}
double cOf(const Vec3& a) {
  double c = 0;
  bcVectorToC(a, &c);
  return c;
}

// A run along x from -90 to -30, axes tilted 0.4 toward the wall x >= 70: the
// head reaches -40 + 200 sin b + 60 cos b, so the points from about x = -63
// on collide (b = 0.4 reaches x + 133.2).
// Shorter under the sanitizers.
const int kRunPoints = int(testSize(30, 8));
// The thread sanitizer build runs only the parallel loops' tests, small: it
// runs the searches some twenty times slower.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif
std::vector<Pt> towardTheWall() { return line(kRunPoints, -90, -30, 0.4, 0.0); }

// The index of the first point that collides by the reference (-1: none).
int firstBlocked(const BcAvoidTest& t, const ToolPath* p);

}  // namespace

// The edge cases by hand beside the wall x >= 70.
TEST_F(BcAvoidTest, EdgeCases) {
  const Pt away{{15, 0, 0}, 0.4, kPiRef, 0};     // 15 + 60 cos .4 - 100 sin .4 < 70: free
  const Pt linkHit{{15, 0, 0}, 0.0, 0.0, PATH_KIND_LINK};
  const Pt collHit{{15, 0, 0}, 0.0, 0.0, PATH_KIND_COLLISION};
  std::vector<Pt> bent = towardTheWall();
  struct Case {
    const char* what;
    std::vector<Pt> pts;
    int16_t strategy;
    double maxTilt;
    int result;
    int count;          // -1: the first point the reference finds colliding
    bool unchanged;     // every array as it was
  };
  const Case cases[] = {
      {"empty path", {}, 1, 0.6, 1, 0, true},
      {"links and collisions only: no run", {linkHit, collHit, linkHit}, 1, 0.6, 1, 3, true},
      {"a free run is left alone", {away, away, away, away}, 1, 0.6, 1, 4, true},
      {"strategy 5 avoids nothing: cut before the first collision", bent, 5, 0.6, -20, -1, false},
      {"strategy 0 the same", bent, 0, 0.6, -20, -1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    resetAvoidance();
    settings.avoidStrategy = k.strategy;
    settings.maxTilt = k.maxTilt;
    ToolPath* path = makePath(k.pts);
    const std::string before = pathBytes(path);
    const int expectedCount = k.count >= 0 ? k.count : firstBlocked(*this, path);
    ASSERT_GE(expectedCount, 0);
    EXPECT_EQ(bcAvoidPath(path, &settings), k.result);
    EXPECT_EQ(path->count, expectedCount);
    if (k.unchanged) {
      EXPECT_EQ(pathBytes(path), before);
    }
    for (int i = 0; i < path->count; ++i) {
      if (pathPointKind(path, i) == PATH_KIND_LINK || pathPointKind(path, i) == PATH_KIND_COLLISION) continue;
      EXPECT_TRUE(refFree(path->points[i], path->axes[i])) << i;
      EXPECT_EQ(path->params[i], double(i));
    }
    pathFree(path);
  }
}

// A single cutting point between links becomes a link and is not tested; a
// run that no tilt can free (*TILT_MAX 0) ends the path before its first
// colliding point with that point's assembly result; the context is cleared.
TEST_F(BcAvoidTest, SinglePointsAndRunsThatCannotBeFreed) {
  settings.avoidStrategy = 1;
  const Pt hit{{15, 0, 0}, 0.0, 0.0, 0};
  const Pt link{{-40, 0, 0}, 0.0, 0.0, PATH_KIND_LINK};
  ToolPath* path = makePath({link, hit, link});
  EXPECT_EQ(bcAvoidPath(path, &settings), 1);
  EXPECT_EQ(path->count, 3);
  EXPECT_EQ(pathPointKind(path, 1), PATH_KIND_LINK);
  pathFree(path);

  for (int16_t strategy : {1, 2, 3, 4}) {
    SCOPED_TRACE(strategy);
    settings.avoidStrategy = strategy;
    settings.maxTilt = 0.0;  // B stays 0 .. 0; C cannot turn a vertical axis
    std::vector<Pt> pts = {link};
    for (int i = 0; i < 8; ++i) pts.push_back({{-35.0 + 10 * i, 0, 0}, i < 4 ? 0.05 : 0.0, 0.0, 0});
    path = makePath(pts);
    bcAvoidSetContext(3);
    const int first = firstBlocked(*this, path);
    // Vertical at x = 15 reaches 75; tilted 0.05 toward the wall the head
    // reaches x + 200 sin .05 + 60 cos .05 = x + 69.9, free at x = -5.
    ASSERT_EQ(first, 6);
    int32_t hitIndex = 0;
    const int32_t expected = toolAsmCollides(path->points[first], path->axes[first], &hitIndex);
    ASSERT_LT(expected, 0);
    EXPECT_EQ(bcAvoidPath(path, &settings), expected);
    EXPECT_EQ(path->count, first);
    EXPECT_EQ(bcAvoidContext(), 0);
    for (int i = 1; i < path->count; ++i) EXPECT_EQ(path->params[i], double(i));
    pathFree(path);
  }
}

// Hostile input: an axis that is not a number, a *TILT_MAX that is infinite,
// not a number or beyond pi, far-away coordinates. Every call ends; what is
// kept is free by the reference.
TEST_F(BcAvoidTest, HostileInput) {
  if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
  const double nan = std::nan("");
  struct Case {
    const char* what;
    int16_t strategy;
    double maxTilt;
    bool nanAxis;
    double offset;  // added to y
  } cases[] = {
      {"NaN axis on B", 1, 0.6, true, 0},  {"NaN axis on C", 2, 0.6, true, 0},
      {"infinite limit on B", 3, HUGE_VAL, false, 0}, {"NaN limit on C", 4, nan, false, 0},
      {"limit beyond pi", 1, 10.0, false, 0},          {"beyond the wall's end", 2, 0.6, false, 1e7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    resetAvoidance();
    settings.avoidStrategy = k.strategy;
    settings.maxTilt = k.maxTilt;
    std::vector<Pt> pts = towardTheWall();
    for (Pt& p : pts) p.p.y += k.offset;
    ToolPath* path = makePath(pts);
    const int bad = kRunPoints * 2 / 3;  // among the colliding points
    if (k.nanAxis) path->axes[bad] = Vec3{nan, 0, nan};
    const int r = bcAvoidPath(path, &settings);
    if (k.nanAxis) {
      EXPECT_LT(r, 0);
      EXPECT_LE(path->count, bad);
    }
    if (k.offset != 0) {
      EXPECT_EQ(r, 1);
      EXPECT_EQ(path->count, kRunPoints);
    }
    const bool onB = k.strategy == 1 || k.strategy == 3;
    for (int i = 0; i < path->count; ++i) {
      if (k.offset == 0) {
        EXPECT_TRUE(refFree(path->points[i], path->axes[i])) << i;
      }
      if (onB) {
        EXPECT_LE(bOf(path->axes[i]), (k.maxTilt >= 0 ? std::min(k.maxTilt, kPiRef) : 0.0) + 1e-9) << i;
      }
    }
    pathFree(path);
  }
}

// The run toward the wall avoided in each mode at 1, 2, 8 and 16 threads: the
// same path bit for bit; every point free by the reference, B within
// [0, *TILT_MAX]; on B the C of every axis kept, on C the B; after the C
// smoothing neighbouring axes at most 0.035 apart, inserted points (code 1)
// between their neighbours' parameters.
TEST_F(BcAvoidTest, AvoidedRunsAreFreeOnEveryTeam) {
  const std::vector<int16_t> strategies = kTestSanitized ? std::vector<int16_t>{1, 2} : std::vector<int16_t>{1, 2, 3, 4};
  const std::vector<int> teams = kThreadSanitized ? std::vector<int>{16}
                                 : kTestSanitized  ? std::vector<int>{1, 16}
                                                   : std::vector<int>{1, 2, 8, 16};
  for (int16_t strategy : strategies) {
    SCOPED_TRACE(strategy);
    settings.avoidStrategy = strategy;
    std::string first;
    for (int threads : teams) {
      if (strategy > 2 && threads != 16) continue;  // the same parallel loops as 1 and 2
      SCOPED_TRACE(threads);
      resetAvoidance();
      omp_set_num_threads(threads);
      ToolPath* path = makePath(towardTheWall());
      ASSERT_EQ(bcAvoidPath(path, &settings), 1);
      if (first.empty()) {
        first = pathBytes(path);
        const bool onB = strategy == 1 || strategy == 3;
        if (onB) {
          EXPECT_EQ(path->count, kRunPoints) << "only the C smoothing inserts points";
        }
        int original = 0;
        for (int i = 0; i < path->count; ++i) {
          const Vec3& a = path->axes[i];
          EXPECT_TRUE(refFree(path->points[i], a)) << i;
          EXPECT_GE(bOf(a), -1e-12);
          EXPECT_LE(bOf(a), settings.maxTilt + 1e-12);
          if (onB) {
            EXPECT_NEAR(cOf(a), 0.0, 1e-12) << i;
          } else if (strategy == 2) {
            EXPECT_NEAR(bOf(a), 0.4, 1e-9) << i;  // strategy 4 shifts B where C alone fails
          }
          if (pathPointCode(path, i) == PATH_CODE_INSERTED) {
            ASSERT_GT(i, 0);
            EXPECT_GT(path->params[i], path->params[i - 1]);
            EXPECT_LT(path->params[i], std::floor(path->params[i - 1]) + 1.0);
          } else {
            EXPECT_EQ(path->params[i], double(original)) << i;
            ++original;
          }
          if (!onB && i > 0) {
            EXPECT_LE(angleBetween(path->axes[i - 1], a), 0.035 + 1e-9) << i;
          }
        }
        EXPECT_EQ(original, kRunPoints);
      } else {
        EXPECT_EQ(pathBytes(path), first);
      }
      pathFree(path);
    }
  }
}

// Strategy 4: no C within reach frees the first run's colliding points (the
// y walls block every turn), so its C search shifts B over the whole run,
// first point included (the failed stretch is widened back to it), while the
// context keeps the first axis; the C avoidance fails and the run is avoided
// again on B (strategy 3), keeping every C. The next run then starts in
// strategy 3: B and C move (B's retry moves C), where strategy 4 alone moves
// only C.
TEST_F(BcAvoidTest, FailedRunRetriedInTheOtherExtendedMode) {
  if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
  scene({kAhead, kLeft, kRight});
  // y walls at 120 block every C turn of the points at x = -40, b = 0.5.
  std::vector<Pt> run1, run2;
  for (int i = 0; i < 3; ++i) run1.push_back({{-100, 2.0 * i, 0}, 0.5, 0.0, 0});
  for (int i = 0; i < 8; ++i) run1.push_back({{-40, 10 + 2.0 * i, 0}, 0.5, 0.0, 0});
  for (int i = 0; i < 6; ++i) run2.push_back({{-20, 52 + 2.0 * i, 0}, 0.25, 0.0, 0});
  std::vector<Pt> pts = run1;
  pts.push_back({{-40, 50, 0}, 0.0, 0.0, PATH_KIND_LINK});
  pts.insert(pts.end(), run2.begin(), run2.end());

  settings.avoidStrategy = 4;
  ToolPath* alone = makePath(run2);
  ASSERT_EQ(bcAvoidPath(alone, &settings), 1);
  double spreadC = 0;
  for (int i = 0; i < alone->count; ++i) {
    EXPECT_NEAR(bOf(alone->axes[i]), 0.25, 1e-9);
    spreadC = std::max(spreadC, std::fabs(cOf(alone->axes[i])));
  }
  EXPECT_GT(spreadC, 0.1);
  pathFree(alone);
  messages();

  std::string first;
  // The sanitizer builds take the largest team only.
  for (int threads : kTestSanitized ? std::vector<int>{16} : std::vector<int>{1, 16}) {
    SCOPED_TRACE(threads);
    resetAvoidance();
    omp_set_num_threads(threads);
    settings.avoidStrategy = 4;
    ToolPath* path = makePath(pts);
    bcAvoidSetContext(1);
    EXPECT_EQ(bcAvoidPath(path, &settings), 2) << "the second run's first point collided";
    ASSERT_EQ(path->count, int(pts.size()));
    if (first.empty()) first = pathBytes(path);
    else EXPECT_EQ(pathBytes(path), first);
    for (int i = 0; i < path->count; ++i) {
      if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
      EXPECT_TRUE(refFree(path->points[i], path->axes[i])) << i;
      if (i < 11) {
        EXPECT_EQ(cOf(path->axes[i]), 0.0) << i;
      }
    }
    bool bMoved = false, cMoved = false;
    for (int i = 12; i < path->count; ++i) {
      bMoved = bMoved || std::fabs(bOf(path->axes[i]) - 0.25) > 0.01;
      cMoved = cMoved || std::fabs(cOf(path->axes[i])) > 0.01;
    }
    EXPECT_TRUE(bMoved);
    EXPECT_TRUE(cMoved);
    // The C search of the first attempt shifted B (7104).
    EXPECT_EQ(messages(), (std::vector<std::string>{"6011,0", "7152,0", "7104,0"}));
    pathFree(path);
  }
}

// Messages: 6011 and 7150 (B) or 7152 (C) on the first avoidance of a run
// only; 7104 every time the C search had to shift B; 7154 for a sub-mode not
// built (the run cut), 7151 for the selective sub-mode, 7155 when it falls
// back to the avoidance over the whole run.
TEST_F(BcAvoidTest, Messages) {
  if (kThreadSanitized) GTEST_SKIP() << "sequential searches, covered by the other builds";
  auto avoid = [&](int16_t strategy, int16_t sub, const std::vector<Pt>& pts) {
    settings.avoidStrategy = strategy;
    settings.avoidSubMode = sub;
    ToolPath* path = makePath(pts);
    const int r = bcAvoidPath(path, &settings);
    pathFree(path);
    return r;
  };
  EXPECT_EQ(avoid(1, 0, towardTheWall()), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6011,0", "7150,0"}));
  EXPECT_EQ(avoid(2, 0, towardTheWall()), 1);
  EXPECT_EQ(messages(), std::vector<std::string>{});
  resetAvoidance();
  EXPECT_EQ(avoid(2, 0, towardTheWall()), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6011,0", "7152,0"}));

  // Nearly vertical beside the wall: no C is free at B 0.02, a B shift frees it.
  std::vector<Pt> shiftB;
  for (int i = 0; i < 26; ++i)
    shiftB.push_back(i == 13 ? Pt{{15, 0, 0}, 0.02, kPiRef, 0} : Pt{{-40, 0.5 * i, 0}, 0.2, kPiRef, 0});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(avoid(4, 0, shiftB), 1);
    EXPECT_EQ(messages(), std::vector<std::string>{"7104,0"});
  }

  resetAvoidance();
  EXPECT_LT(avoid(1, 1, towardTheWall()), 0);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6011,0", "7154,0"}));
  // The selective avoidance frees the run toward the wall on B in its
  // rounds; on C its rounds give up and the run is avoided as a whole.
  EXPECT_EQ(avoid(1, 2, towardTheWall()), 1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"6011,0", "7151,0"}));
  EXPECT_EQ(avoid(2, 2, towardTheWall()), 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"7155,0"});
  EXPECT_EQ(bcAvoidMessageFlag(), 1);
  resetAvoidance();
  EXPECT_EQ(bcAvoidMessageFlag(), 0);
}

// The context: a colliding first point gives 2 and the run no start or end
// condition; a free first point keeps the context's conditions. The context
// and both end flags are cleared when the avoidance returns.
TEST_F(BcAvoidTest, ContextAndEndFlags) {
  settings.avoidStrategy = 1;
  struct Case {
    int32_t context;
    double x0;  // the run starts here
    int result;
  } cases[] = {{0, -90, 1}, {1, -90, 1}, {3, -90, 1}, {1, -60, 2}, {3, -60, 2}, {2, -60, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.context);
    SCOPED_TRACE(k.x0);
    ToolPath* path = makePath(line(20, k.x0, -30, 0.4, 0.0));
    bcAvoidSetContext(k.context);
    EXPECT_EQ(bcAvoidPath(path, &settings), k.result);
    EXPECT_EQ(bcAvoidContext(), 0);
    EXPECT_EQ(bcSmoothEndFlagB(), 0);
    EXPECT_EQ(bcSmoothEndFlagC(), 0);
    for (int i = 0; i < path->count; ++i) EXPECT_TRUE(refFree(path->points[i], path->axes[i])) << i;
    EXPECT_EQ(path->count, 20);
    pathFree(path);
  }
}

namespace {

int firstBlocked(const BcAvoidTest& t, const ToolPath* p) {
  for (int i = 0; i < p->count; ++i) {
    const int kind = pathPointKind(p, i);
    if (kind == PATH_KIND_LINK || kind == PATH_KIND_COLLISION) continue;
    if (!t.refFreePublic(p->points[i], p->axes[i])) return i;
  }
  return -1;
}

}  // namespace
