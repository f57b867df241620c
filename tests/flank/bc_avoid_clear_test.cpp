// What goes out of the B/C avoidance is clear of the part, by a check of its
// own: the holder and head of testsupport::ballToolDims sampled as rings of
// points along each kept point's axis, every sample tested against the wall
// as an analytic box. Random runs beside the wall, with the families where
// the angle code breaks: axes almost parallel to the wall, points that just
// touch it, B at exactly *TILT_MAX, C across +-pi, coincident points, runs of
// one and two points, an axis that is not a number.
#include "flank/bc_avoid.h"

#include "../collision/part_fixture.h"
#include "collision/tool_asm.h"
#include "fillet/freeline.h"
#include "flank/bc_search.h"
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
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPiHere = 3.141592653589793;

// The solid above the cutter as (radius, height) corners of its profile: the
// holder cone from 15 at 50 to 20 at 70, the cylinder 20 up to 100, the step
// to 40, the head cone to 60 at 150, the cylinder 60 up to 200.
struct Corner {
  double r, z;
};
const Corner kProfile[] = {{0, 50}, {15, 50}, {20, 70}, {20, 100}, {40, 100}, {60, 150}, {60, 200}, {0, 200}};

struct AnalyticBox {
  double lo[3], hi[3];
};
// The wall x >= 70 (large enough to stand for a half-space here).
const AnalyticBox kWall{{70, -1000, -1000}, {1000, 1000, 1000}};

// How deep the sampled solid on the axis a at p reaches into the box (<= 0:
// not at all). Rings every 1.0 along the profile (its corners included), 360
// points a ring; a ring point misses the true depth by at most
// 60 (1 - cos(0.5 deg)) < 0.0023. A non-finite or zero axis gives +inf.
double depthInBox(const AnalyticBox& box, const Vec3& p, const Vec3& axis) {
  const double len = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  if (!(len > 1e-9) || !std::isfinite(len)) return HUGE_VAL;
  const double a[3] = {axis.x / len, axis.y / len, axis.z / len};
  // u: a unit vector across the axis, v = a x u.
  double u[3];
  if (std::fabs(a[2]) < 0.9) {
    const double n = std::sqrt(a[0] * a[0] + a[1] * a[1]);
    u[0] = -a[1] / n, u[1] = a[0] / n, u[2] = 0;
  } else {
    const double n = std::sqrt(a[1] * a[1] + a[2] * a[2]);
    u[0] = 0, u[1] = -a[2] / n, u[2] = a[1] / n;
  }
  const double v[3] = {a[1] * u[2] - a[2] * u[1], a[2] * u[0] - a[0] * u[2], a[0] * u[1] - a[1] * u[0]};
  const double o[3] = {p.x, p.y, p.z};
  constexpr int kRing = 360;
  static std::vector<double> cs, sn;
  if (cs.empty())
    for (int k = 0; k < kRing; ++k) cs.push_back(std::cos(2 * kPiHere * k / kRing)), sn.push_back(std::sin(2 * kPiHere * k / kRing));
  double deepest = -HUGE_VAL;
  const int corners = int(sizeof(kProfile) / sizeof(kProfile[0]));
  for (int s = 0; s + 1 < corners; ++s) {
    const Corner c0 = kProfile[s], c1 = kProfile[s + 1];
    const double length = std::hypot(c1.r - c0.r, c1.z - c0.z);
    const int steps = std::max(1, int(std::ceil(length / 1.0)));
    for (int j = 0; j <= steps; ++j) {
      const double t = double(j) / steps;
      const double r = c0.r + t * (c1.r - c0.r), z = c0.z + t * (c1.z - c0.z);
      for (int k = 0; k < kRing; ++k) {
        double q[3];
        for (int d = 0; d < 3; ++d) q[d] = o[d] + z * a[d] + r * (cs[k] * u[d] + sn[k] * v[d]);
        double depth = HUGE_VAL;
        for (int d = 0; d < 3; ++d) depth = std::min(depth, std::min(q[d] - box.lo[d], box.hi[d] - q[d]));
        deepest = std::max(deepest, depth);
      }
    }
  }
  return deepest;
}

Vec3 axisBC(double b, double c) { return Vec3{std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)}; }

// Reach along +x of the sampled solid tilted by b toward the azimuth c (tip
// at x = 0), by the same sampling: the x a point must stay below to be clear.
double reachX(double b, double c = 0.0) {
  const AnalyticBox far{{0, -1e6, -1e6}, {1e6, 1e6, 1e6}};
  // Depth into x >= 0 of the solid with its tip at x = -1000, plus 1000.
  return depthInBox(far, Vec3{-1000, 0, 0}, axisBC(b, c)) + 1000;
}

// The meshed part lies within its chord tolerance (0.001); the rings miss
// under 0.0023. Deeper than this collides by any account.
constexpr double kDepthTol = 0.004;

// B and C of an axis, from the components.
double bOfAxis(const Vec3& a) { return std::atan2(std::hypot(a.x, a.y), a.z); }
double angleOf(const Vec3& a, const Vec3& b) {
  const double cr = std::sqrt(std::pow(a.y * b.z - a.z * b.y, 2) + std::pow(a.z * b.x - a.x * b.z, 2) +
                              std::pow(a.x * b.y - a.y * b.x, 2));
  return std::atan2(cr, a.x * b.x + a.y * b.y + a.z * b.z);
}

struct Pt {
  Vec3 p;
  Vec3 a;
  int kind;
};

// The thread sanitizer runs the searches some twenty times slower; its build
// checks the parallel loops in the other avoidance tests.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitized = true;
#else
constexpr bool kThreadSanitized = false;
#endif

class BcAvoidClearTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (kThreadSanitized) GTEST_SKIP() << "sequential checks, covered by the other builds";
    runResetAll();
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);
    toolAsmResetRun();
    ASSERT_TRUE(part.load(asmref::boxTriangles(asmref::Box{{kWall.lo[0], kWall.lo[1], kWall.lo[2]},
                                                          {kWall.hi[0], kWall.hi[1], kWall.hi[2]}})));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
    omp_set_num_threads(2);  // the answers do not depend on the team; small teams stay quick on a busy machine
  }
  void TearDown() override {
    if (kThreadSanitized) return;
    runResetAll();
    omp_set_num_threads(threadsWere);
  }
  static void resetAvoidance() {
    bcAvoidResetRun();
    bcSearchResetRun();
    bcSmoothResetRun();
    freeLineResetRun();
  }

  // Avoids the path on the strategy and checks what went out: every kept
  // cutting point clear, on a finite unit axis with B in [0, tilt limit];
  // parameters rising; on plain B the C of each original point kept; on C the
  // neighbouring axes of a run within the step limit where the input's were.
  void avoidAndCheck(const std::vector<Pt>& pts, int16_t strategy, double maxTilt, const std::string& what) {
    if (kTestSanitized && strategy > 2) return;  // the sanitizer builds take the plain strategies only
    SCOPED_TRACE(what);
    SCOPED_TRACE(strategy);
    resetAvoidance();
    PathSettings s = pathSettingsInitial();
    s.maxTilt = maxTilt;
    s.avoidStrategy = strategy;
    ToolPath* path = pathCreate(int32_t(pts.size()) + 1, 1);
    for (size_t i = 0; i < pts.size(); ++i) pathAppend(path, double(i), pts[i].p, pathMakeFlag(pts[i].kind, 0), pts[i].a, 0);
    bool inputHits = false;
    for (const Pt& q : pts) inputHits = inputHits || (q.kind == 0 && depthInBox(kWall, q.p, q.a) > kDepthTol);
    const int r = bcAvoidPath(path, &s);
    if (inputHits) ++(r >= 1 ? avoided : cut);
    const double limit = maxTilt >= 0 ? std::min(maxTilt, kPiHere) : 0.0;
    bool inputStepsSmall = true;
    for (size_t i = 1; i < pts.size(); ++i)
      if (pts[i].kind == 0 && pts[i - 1].kind == 0 && !(angleOf(pts[i].a, pts[i - 1].a) <= 0.03)) inputStepsSmall = false;
    int original = -1;
    for (int i = 0; i < path->count; ++i) {
      const bool inserted = pathPointCode(path, i) == PATH_CODE_INSERTED;
      if (!inserted) ++original;
      ASSERT_LT(original, int(pts.size()));
      if (i > 0) {
        EXPECT_GT(path->params[i], path->params[i - 1]) << i;
      }
      if (!inserted) {
        EXPECT_EQ(path->params[i], double(original)) << i;
      }
      const int kind = pathPointKind(path, i);
      if (kind == PATH_KIND_LINK || kind == PATH_KIND_COLLISION) continue;
      const Vec3& a = path->axes[i];
      const double depth = depthInBox(kWall, path->points[i], a);
      EXPECT_LE(depth, kDepthTol) << "point " << i << " of " << path->count << " kept colliding (result " << r
                                   << ")";
      ++kept;
      const double b = bOfAxis(a);
      EXPECT_LE(b, limit + 1e-9) << i;
      EXPECT_NEAR(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), 1.0, 1e-9) << i;
      const bool onB = strategy == 1 || strategy == 3;
      // The extended B search may turn C as well; the plain one keeps it.
      if (strategy == 1 && !inserted) {
        // C kept: the new axis lies in the vertical plane of the old one.
        const Vec3& o = pts[size_t(original)].a;
        if (std::hypot(o.x, o.y) > 1e-6 && b > 1e-6) {
          EXPECT_LT(std::fabs(o.x * a.y - o.y * a.x), 1e-9 * std::hypot(o.x, o.y)) << i;
          EXPECT_GE(o.x * a.x + o.y * a.y, 0.0) << i;
        }
      }
      if (!onB && inputStepsSmall && i > 0 && pathPointKind(path, i - 1) == 0) {
        EXPECT_LE(angleOf(path->axes[i - 1], a), 0.035 + 1e-9) << i;
      }
    }
    // A cut leaves the path short of its input; when nothing was cut every
    // input point is there.
    if (r >= 1) {
      EXPECT_EQ(original + 1, int(pts.size()));
    } else {
      EXPECT_LT(original + 1, int(pts.size()));
    }
    pathFree(path);
  }

  colltest::TestPart part;
  int threadsWere = 1;
  // Paths whose input collided, avoided whole or cut; kept points checked.
  int avoided = 0, cut = 0, kept = 0;
};

// A run along y in front of the wall, tilted toward it (C about 0) or along it
// (C about +-pi/2): n points, B rising smoothly, every neighbour step small.
std::vector<Pt> runBeside(std::mt19937& rng, int n, double x, double b0, double b1, double c, double dy) {
  std::vector<Pt> out;
  std::uniform_real_distribution<double> jitter(-1e-3, 1e-3);
  for (int i = 0; i < n; ++i) {
    const double t = n > 1 ? double(i) / (n - 1) : 0.0;
    out.push_back({{x + jitter(rng), dy * i, 0}, axisBC(b0 + t * (b1 - b0), c), 0});
  }
  return out;
}

}  // namespace

// The sampled reach by hand: tilted 0.4 toward the wall, the head's top rim
// reaches 200 sin .4 + 60 cos .4 = 133.15; vertical, the head's radius 60.
TEST_F(BcAvoidClearTest, TheCheckItself) {
  EXPECT_NEAR(reachX(0.05, 3.141592653589793), 60 * std::cos(0.05) - 150 * std::sin(0.05), 1e-3);
  EXPECT_NEAR(reachX(0.4), 200 * std::sin(0.4) + 60 * std::cos(0.4), 1e-3);
  EXPECT_NEAR(reachX(0.0), 60, 1e-9);
  EXPECT_GT(depthInBox(kWall, {15, 0, 0}, {0, 0, 1}), 4.99);
  EXPECT_LT(depthInBox(kWall, {9.99, 0, 0}, {0, 0, 1}), 0);
  EXPECT_EQ(depthInBox(kWall, {0, 0, 0}, {std::nan(""), 0, 1}), HUGE_VAL);
}

// Random runs leaned toward the wall, partly colliding, in every strategy.
TEST_F(BcAvoidClearTest, RandomRunsTowardTheWall) {
  std::mt19937 rng(4301);
  std::uniform_real_distribution<double> u01(0, 1);
  const int cases = int(testSize(5, 2));
  for (int k = 0; k < cases; ++k) {
    const int n = 4 + int(u01(rng) * 6);
    const double b0 = 0.1 + 0.3 * u01(rng), b1 = b0 + 0.02 * (n - 1) * u01(rng);
    const double c = (u01(rng) - 0.5) * 0.4;
    // Reach at the larger B a little past the wall.
    const double x = 70 - reachX(b1) + 2 + 20 * u01(rng);
    const std::vector<Pt> pts = runBeside(rng, n, x, b0, b1, c, 1.0);
    for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "random " + std::to_string(k));
  }
  // The draws collide and most are freed.
  EXPECT_GE(avoided, 2 * cases);
}

// Axes almost parallel to the wall, points just touching it: a few random
// draws each.
TEST_F(BcAvoidClearTest, AxesAlmostParallelOrJustTouching) {
  std::mt19937 rng(4302);
  std::uniform_real_distribution<double> u01(0, 1);
  for (int k = 0; k < int(testSize(2, 1)); ++k) {
    // Axis almost parallel to the wall: tilted along y, a hair toward it; the
    // vertical head reaches 60, so the wall cuts the head's rim.
    {
      const double c = kPiHere / 2 - 1e-7 * u01(rng);
      const std::vector<Pt> pts = runBeside(rng, 6, 70 - 60 + 0.5 + u01(rng), 0.3, 0.4, c, 1.0);
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "almost parallel");
    }
    // One point just touching (a hair in), the others clear.
    {
      std::vector<Pt> pts = runBeside(rng, 6, 70 - reachX(0.3) - 5, 0.3, 0.3, 0.0, 1.0);
      pts[3].p.x = 70 - reachX(0.3) + 0.004 + 0.01 * u01(rng);
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "just touching");
    }
  }
  EXPECT_GT(avoided, 0);
  EXPECT_GT(cut, 0);
}

// B at the limit, C across +-pi.
TEST_F(BcAvoidClearTest, AnglesAtTheirBounds) {
  std::mt19937 rng(4304);
  std::uniform_real_distribution<double> u01(0, 1);
  for (int k = 0; k < int(testSize(2, 1)); ++k) {
    // B at exactly *TILT_MAX on the colliding points.
    {
      const double limit = 0.45;
      const std::vector<Pt> pts = runBeside(rng, 6, 70 - reachX(limit) + 3 + 5 * u01(rng), limit, limit, 0.0, 1.0);
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, limit, "B at the limit");
    }
    // C across +-pi: leaned away from the wall, C stepping over pi; the head's
    // near rim still meets the wall. Once: no C frees it, and finding that
    // out is slow.
    if (k == 0) {
      std::vector<Pt> pts;
      for (int i = 0; i < 5; ++i) {
        double c = kPiHere - 0.02 + 0.01 * i;
        if (c > kPiHere) c -= 2 * kPiHere;
        pts.push_back({{70 - reachX(0.05, kPiHere) + 1 + u01(rng), double(i), 0}, axisBC(0.05, c), 0});
      }
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "C across pi");
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(avoided, 0);
  EXPECT_GT(cut, 0);
}

// Coincident points, short runs, axes that are not numbers.
TEST_F(BcAvoidClearTest, HostileRuns) {
  std::mt19937 rng(4303);
  std::uniform_real_distribution<double> u01(0, 1);
  const double nan = std::nan("");
  const Pt link{{-300, 0, 0}, {0, 0, 1}, PATH_KIND_LINK};
  for (int k = 0; k < int(testSize(2, 1)); ++k) {
    // Coincident consecutive points among colliding ones.
    {
      std::vector<Pt> pts = runBeside(rng, 6, 70 - reachX(0.35) + 3, 0.35, 0.35, 0.0, 1.0);
      pts[3] = pts[2];
      pts[4].p = pts[2].p;
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "coincident points");
    }
    // Runs of one and two points between links, colliding.
    {
      const Pt hit{{70 - reachX(0.3) + 3, 0, 0}, axisBC(0.3, 0.0), 0};
      Pt hit2 = hit;
      hit2.p.y += 1;
      const std::vector<Pt> pts = {link, hit, link, hit, hit2, link};
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "one and two points");
    }
    // An axis that is not a number inside a colliding run.
    {
      std::vector<Pt> pts = runBeside(rng, 6, 70 - reachX(0.3) + 3, 0.3, 0.3, 0.0, 1.0);
      pts[2].a = Vec3{nan, 0, nan};
      for (int16_t strategy : {1, 2, 3, 4}) avoidAndCheck(pts, strategy, 0.6, "NaN axis");
      pts[0].a = Vec3{nan, nan, nan};
      for (int16_t strategy : {1, 2}) avoidAndCheck(pts, strategy, 0.6, "NaN first axis");
    }
  }
  EXPECT_GT(kept, 0);
  EXPECT_GT(avoided, 0);
  EXPECT_GT(cut, 0);
}
