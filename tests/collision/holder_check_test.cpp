#include "collision/holder_check.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "collision/tool_len_opt.h"
#include "flank/bc_avoid.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "part_fixture.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/axis.h"
#include "geometry/qeptrace.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/holder_check_reference.h"
#include "support/rng.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using asmref::Box;
using asmref::OutlineSeg;

// Holder and head of testsupport::ballToolDims as the tool set-up revolves
// them (tip at 0).
const std::vector<OutlineSeg> kOutline = {{0, 50, 15, 50},    {15, 50, 20, 70},   {20, 70, 20, 100},
                                          {0, 100, 40, 100},  {40, 100, 60, 150}, {60, 150, 60, 200}};
constexpr double kBig = 1000;
const int kThreads[] = {1, 2, 8, 16};
const Vec3 kUp{0, 0, 1};

// Wall boxes: x >= 70 near the cases by hand; x >= 150, y <= -150 farther
// out; the floor z <= 0.
const Box kWallX{{70, -kBig, -kBig}, {kBig, kBig, kBig}};
const Box kFarX{{150, -kBig, -kBig}, {kBig, kBig, kBig}};
const Box kFarY{{-kBig, -kBig, -kBig}, {kBig, -150, kBig}};
const Box kFloor{{-kBig, -kBig, -kBig}, {kBig, kBig, 0}};
const holdref::Wall kRefWallX{{1, 0, 0}, 70};
const holdref::Wall kRefFarX{{1, 0, 0}, 150};
const holdref::Wall kRefFarY{{0, -1, 0}, 150};
const holdref::Wall kRefFloor{{0, 0, -1}, 0};

// By hand against the wall x >= 70, vertical axis: the head (radius 60)
// reaches x + 60.
const Vec3 kFree{-40, 0, 0};  // reaches 20
const Vec3 kHit{15, 0, 0};    // reaches 75

struct Pt {
  Vec3 p, a;
  int kind;
};

ToolPath* makePath(const std::vector<Pt>& pts, bool axes) {
  ToolPath* path = pathCreate(int32_t(pts.size()) + 1, axes ? 1 : 0);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(path, double(i), pts[i].p, pathMakeFlag(pts[i].kind, 0), pts[i].a, 0);
  return path;
}

std::vector<int> kinds(const ToolPath* path, int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(pathPointKind(path, i));
  return out;
}

class HolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  // The tool set-up (holder and head from the dimensions, within the chord
  // tolerance) against boxes.
  void scene(const std::vector<Box>& boxes, double tolerance = 0.001) {
    toolAsmResetRun();
    std::vector<testsupport::RefTriangle> tris;
    for (const Box& b : boxes) {
      const std::vector<testsupport::RefTriangle> t = asmref::boxTriangles(b);
      tris.insert(tris.end(), t.begin(), t.end());
    }
    ASSERT_TRUE(part.load(tris));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, tolerance, 0.7), 1);
    ASSERT_EQ(toolAsmModel()->threads->count, 16);
  }

  fwtest::RecordTap tap{{0}};
  colltest::TestPart part;
  int threadsWere = 1;
  ZMap zmap{};
  PathSettings settings{};
};

// The edge cases by hand against the wall x >= 70, at 1, 2, 8 and 16 threads:
// cut before the lowest colliding point whichever thread met it, colliding
// points flagged, link points neither tested nor cut, one point left of
// several is none.
TEST_F(HolderCheckTest, EdgeCases) {
  scene({kWallX});
  const Pt F{kFree, kUp, 0}, H{kHit, kUp, 0}, L{kHit, kUp, PATH_KIND_LINK};
  const Pt tiltedAway{kHit, {-std::sin(0.4), 0, std::cos(0.4)}, 0};  // head reaches 15 - 80 sin .4 + 60 cos .4 < 70
  const Pt tiltedInto{kFree, {std::sin(0.6), 0, std::cos(0.6)}, 0};  // -40 + 200 sin .6 + 60 cos .6 > 70
  struct Case {
    const char* what;
    std::vector<Pt> pts;
    bool axes;
    int result, count;
    std::vector<int> kinds;  // after the check, every point
  };
  const Case cases[] = {
      {"no axes: vertical tests, still no axes", {F, F, F, H, F}, false, -2, 3, {0, 0, 0, 10, 0}},
      {"collisions at 7 and 3", {F, F, F, H, F, F, F, H, F, F, F, F}, true, -2, 3, {0, 0, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0}},
      {"two points, the second collides: empty", {F, H}, true, -2, 0, {0, 10}},
      {"the first point collides", {H, F, F}, true, -2, 0, {10, 0, 0}},
      {"a single colliding point", {H}, true, -2, 0, {10}},
      {"three points, the third collides: two kept", {F, F, H}, true, -2, 2, {0, 0, 10}},
      {"link points are not tested", {F, L, F, L}, true, 1, 4, {0, 2, 0, 2}},
      {"link points only: unchanged", {L, L, L}, false, 1, 3, {2, 2, 2}},
      {"a link point does not cut, a later point does", {F, L, F, H, F}, true, -2, 3, {0, 2, 0, 10, 0}},
      {"a link point before the only other point", {L, H}, true, -2, 0, {2, 10}},
      {"clear", {F, F, F}, true, 1, 3, {0, 0, 0}},
      {"empty", {}, true, 1, 0, {}},
      {"each axis its own: tilted away frees, tilted into collides", {tiltedAway, F, tiltedInto}, true, -2, 2, {0, 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int n = int(c.pts.size());
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      toolAsmCollideResetRun();
      ToolPath* path = makePath(c.pts, c.axes);
      EXPECT_EQ(holderCollCheckPath(&settings, path, 0), c.result);
      EXPECT_EQ(path->count, c.count);
      EXPECT_EQ(kinds(path, n), c.kinds);
      EXPECT_EQ(path->axes != nullptr, c.axes);
      for (int i = 0; c.axes && i < n; ++i) {
        EXPECT_EQ(path->axes[i].x, c.pts[size_t(i)].a.x) << "no avoidance, axis " << i << " unchanged";
        EXPECT_EQ(path->axes[i].z, c.pts[size_t(i)].a.z);
      }
      Vec3 last{};
      const int recorded = lastCollPointGet(&last);
      if (c.result == -2) {
        // the lowest colliding index's point
        int lowest = 0;
        while (c.kinds[size_t(lowest)] != 10) ++lowest;
        ASSERT_EQ(recorded, 1);
        EXPECT_EQ(last.x, c.pts[size_t(lowest)].p.x);
        EXPECT_EQ(last.z, c.pts[size_t(lowest)].p.z);
      } else {
        EXPECT_EQ(recorded, 0);
      }
      pathFree(path);
    }
  }
}

// Without the z-map nothing is tested: -1, the path as it was, traced.
TEST_F(HolderCheckTest, NoZMap) {
  scene({kWallX});
  settings.zMap = nullptr;
  const Pt F{kFree, kUp, 0}, H{kHit, {std::sin(0.6), 0, std::cos(0.6)}, 0};
  for (int32_t avoid : {0, 1}) {
    SCOPED_TRACE(avoid);
    ToolPath* path = makePath({F, H, F}, true);
    qepTraceReset();
    EXPECT_EQ(holderCollCheckPath(&settings, path, avoid), -1);
    EXPECT_EQ(qepTraceCode(), -1);
    EXPECT_EQ(path->count, 3);
    EXPECT_EQ(kinds(path, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(path->axes[1].x, std::sin(0.6)) << "not tilted";
    EXPECT_EQ(holderCollTestPath(path, nullptr, &settings.holderDims, avoid), -1);
    pathFree(path);
  }
  EXPECT_EQ(holderCollCheckPath(&settings, nullptr, 0), -1);
  EXPECT_EQ(holderCollCheckPath(nullptr, nullptr, 0), -1);

  // No memory for the results of a feeding check: the same.
  settings.zMap = &zmap;
  holderCollSetToolLenOpt(1);
  const Pt T{{0, 0, 0}, {std::sin(0.6), 0, std::cos(0.6)}, 0};
  ToolPath* path = makePath({F, T, F}, true);
  memTestFailAfter(0);
  EXPECT_EQ(holderCollCheckPath(&settings, path, 1), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(path->count, 3);
  EXPECT_EQ(kinds(path, 3), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(path->axes[1].x, std::sin(0.6));
  EXPECT_EQ(holderCollCheckPath(&settings, path, 1), 1) << "tilted free once memory is there";
  EXPECT_NE(path->axes[1].x, std::sin(0.6));
  pathFree(path);
}

// Avoid set, *AVOID_STRATEGY 0: each colliding axis is tilted in its own
// vertical plane to within 0.001 of the boundary where the outline's reach
// meets the wall; a vertical colliding axis cannot be tilted and cuts.
TEST_F(HolderCheckTest, AvoidByTiltingEachPoint) {
  scene({kWallX});
  const double boundary = asmref::tiltAtReach(kOutline, 70, 0.6);
  // by hand: the head's top rim (60, 200) meets the wall, 200 sin t + 60 cos t = 70
  EXPECT_NEAR(boundary, std::asin(70 / std::hypot(200.0, 60.0)) - std::atan2(60.0, 200.0), 1e-9);
  const Vec3 into{std::sin(0.6), 0, std::cos(0.6)};
  const Pt T0{{0, 0, 0}, into, 0}, T1{{0, 5, -3}, into, 0}, V{kHit, kUp, 0}, F{kFree, kUp, 0};
  struct Case {
    const char* what;
    std::vector<Pt> pts;
    int result, count, tilted;
  };
  const Case cases[] = {
      {"every collision tilted free", {T0, F, T1, T0}, 1, 4, 3},
      {"the vertical collision cuts", {T0, T1, T0, V, F, T1}, -2, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<double>> tilts;
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      ToolPath* path = makePath(c.pts, true);
      EXPECT_EQ(holderCollCheckPath(&settings, path, 1), c.result);
      EXPECT_EQ(path->count, c.count);
      std::vector<double> t;
      int tilted = 0;
      for (size_t i = 0; i < c.pts.size(); ++i) {
        const Vec3& a = path->axes[i];
        if (c.pts[i].a.x == 0) {
          EXPECT_EQ(a.x, 0.0);
          EXPECT_EQ(a.z, 1.0) << "a vertical axis stays";
          EXPECT_EQ(pathPointKind(path, int(i)), c.pts[i].p.x == kHit.x ? 10 : 0);
          continue;
        }
        ++tilted;
        t.push_back(std::atan2(a.x, a.z));
        EXPECT_NEAR(a.y, 0, 1e-12);
        EXPECT_LE(t.back(), boundary + 1e-5) << i;
        EXPECT_GE(t.back(), boundary - 0.001 - 1e-5) << i;
        EXPECT_EQ(pathPointKind(path, int(i)), 0);
      }
      EXPECT_EQ(tilted, c.tilted);
      tilts.push_back(t);
      pathFree(path);
    }
    for (const std::vector<double>& t : tilts) EXPECT_EQ(t, tilts[0]) << "alike at every thread count";
  }
}

// Random tilted paths walking toward three walls, with link points: the cut,
// the flags and the optimiser's lengths equal the sequential closed-form
// reference at 1, 2, 8 and 16 threads, with the optimiser off, shortening,
// lengthening or both, at two length steps.
TEST_F(HolderCheckTest, MatchesReferenceAtAnyThreadCount) {
  scene({kFarX, kFarY, kFloor}, 0.005);
  const holdref::Scene ref{kOutline, {kRefFarX, kRefFarY, kRefFloor}};
  TestRng rng(20261219);
  // Every answer the check or the optimiser may ask for stands at least this
  // far from changing (the meshes lie within 0.005 of the outline).
  const double margin = 0.02;
  auto safe = [&](const holdref::PathPoint& q) {
    for (int k = -62; k <= 330; ++k) {
      double m;
      holdref::hits(ref, q.p, q.a, 0.5 * k, &m);
      if (m < margin) return false;
    }
    return true;
  };
  struct Variant {
    const char* what;
    bool feed, reduce, extend;
    double step;
    bool axes;
  };
  const Variant variants[] = {
      {"no optimiser", false, false, false, 1, true},
      {"shortening", true, true, false, 1, true},
      {"lengthening", true, false, true, 1, true},
      {"both, step 0.5", true, true, true, 0.5, true},
      {"both, no axes", true, true, true, 1, false},
  };
  int cuts = 0, extended = 0, reduced = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    for (int trial = 0; trial < 2; ++trial) {
      SCOPED_TRACE(trial);
      // Points from the middle toward the +x wall and the -y wall, the
      // holder's bottom above or below the floor, axes tilted up to 0.5 in
      // any azimuth; every eleventh a link point.
      std::vector<holdref::PathPoint> pts;
      const int n = 40 + 30 * trial;
      while (int(pts.size()) < n) {
        const double f = double(pts.size()) / n;
        holdref::PathPoint q{};
        q.p[0] = -50 + 150 * f + rng.uniform(-8, 8);
        q.p[1] = -10 - 60 * f + rng.uniform(-8, 8);
        q.p[2] = rng.uniform(-60, -30);
        const double t = v.axes ? rng.uniform(0, 0.5) : 0, c = rng.uniform(0, 6.283185307179586);
        q.a[0] = std::cos(c) * std::sin(t);
        q.a[1] = std::sin(c) * std::sin(t);
        q.a[2] = std::cos(t);
        q.link = pts.size() % 11 == 5;
        if (safe(q)) pts.push_back(q);
      }
      std::vector<Pt> path;
      for (const holdref::PathPoint& q : pts)
        path.push_back(Pt{{q.p[0], q.p[1], q.p[2]}, {q.a[0], q.a[1], q.a[2]}, q.link ? PATH_KIND_LINK : 0});
      holdref::Optimiser o;
      o.reduce = v.reduce;
      o.extend = v.extend;
      o.step = v.step;
      o.clearance = 0;
      if (v.reduce) o.bestReduce = -int(std::trunc(30 / v.step));  // shank 50 - 20
      const holdref::CheckResult want = holdref::check(ref, pts, v.feed ? &o : nullptr);
      ASSERT_GE(o.smallestMargin, margin);
      cuts += want.result == -2;
      extended += o.bestExtend > 0;
      reduced += o.bestReduce > -int(std::trunc(30 / v.step)) && o.bestReduce < 0;
      holderCollSetToolLenOpt(v.feed ? 1 : 0);
      for (int threads : kThreads) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        if (v.feed) {
          ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), v.reduce, v.extend, v.step, 0), 1);
        }
        ToolPath* p = makePath(path, v.axes);
        EXPECT_EQ(holderCollCheckPath(&settings, p, 0), want.result);
        EXPECT_EQ(p->count, want.count);
        for (int i = 0; i < n; ++i) {
          const int kind = pathPointKind(p, i);
          EXPECT_EQ(kind, pts[size_t(i)].link ? 2 : want.collides[size_t(i)] ? 10 : 0) << i;
        }
        if (v.feed) {
          const ToolLenOptimizer* got = toolLenOptCurrent();
          EXPECT_EQ(got->bestReduce, o.bestReduce);
          EXPECT_EQ(got->bestExtend, o.bestExtend);
          EXPECT_EQ(got->seenHolder != 0, o.seenHolder);
        }
        pathFree(p);
      }
    }
  }
  // The table reaches every outcome.
  EXPECT_GT(cuts, 3);
  EXPECT_GT(extended, 0);
  EXPECT_GT(reduced, 0);
}

// With *AVOID_STRATEGY set and avoid on, the path goes to the B/C avoidance,
// which (with no tilt allowed: *TILT_MAX 0) cannot free a run and cuts it;
// every remaining point is fed with its result. Avoid 0 keeps the parallel
// test.
TEST_F(HolderCheckTest, AvoidanceStrategyHandsThePathOn) {
  scene({kWallX, kFloor});
  settings.avoidStrategy = 1;
  const Vec3 into{std::sin(0.6), 0, std::cos(0.6)};
  const Pt F{kFree, kUp, 0}, T{{0, 0, 0}, into, 0}, L{kHit, kUp, PATH_KIND_LINK};
  // Tilted away from the wall: free, and a run that is not all vertical.
  const Pt A{kFree, {-std::sin(0.2), 0, std::cos(0.2)}, 0};
  for (int threads : kThreads) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    ToolPath* path = makePath({F, L, F, T, F}, true);
    bcAvoidSetContext(3);
    EXPECT_EQ(holderCollCheckPath(&settings, path, 1), -2);
    EXPECT_EQ(path->count, 3) << "cut at the tiltable collision: no tilting";
    EXPECT_EQ(path->axes[3].x, into.x);
    EXPECT_EQ(bcAvoidContext(), 0);
    pathFree(path);
    // The avoidance's own result: the assembly result of the first collision.
    path = makePath({F, T, F}, true);
    EXPECT_EQ(bcAvoidPath(path, &settings), kAsmCommon);
    EXPECT_EQ(path->count, 1) << "the point before the collision kept";
    EXPECT_EQ(path->params[0], 0.0);
    pathFree(path);
    path = makePath({A, A, L}, true);
    EXPECT_EQ(holderCollCheckPath(&settings, path, 1), 1);
    EXPECT_EQ(path->count, 3);
    pathFree(path);
    path = makePath({F, T, F, F}, true);
    EXPECT_EQ(holderCollCheckPath(&settings, path, 0), -2) << "avoid 0: the parallel test";
    EXPECT_EQ(path->count, 0);
    pathFree(path);
  }
  ToolPath* empty = makePath({}, false);
  EXPECT_EQ(bcAvoidPath(empty, &settings), 1);
  pathFree(empty);

  // Fed with the avoidance's result: three free positions shorten the tool
  // as the reference's shortening search over the same positions does.
  const holdref::Scene ref{kOutline, {kRefWallX, kRefFloor}};
  // Free iff the holder's bottom, 50 + shift above the tip, stays above the
  // floor: from -30 (the whole shank) for the first, from -26 for the second.
  const std::vector<Pt> pts = {{{-40, 0, -15.3}, kUp, 0}, {{-30, 0, -23.6}, kUp, 0}, {{-20, 0, -7.1}, kUp, 0}};
  holdref::Optimiser o;
  o.reduce = true;
  o.bestReduce = -30;
  for (const Pt& q : pts) {
    const double p[3] = {q.p.x, q.p.y, q.p.z}, a[3] = {0, 0, 1};
    holdref::feed(ref, &o, p, a, false);
  }
  ASSERT_GE(o.smallestMargin, 0.02);
  EXPECT_EQ(o.bestReduce, -26);
  holderCollSetToolLenOpt(1);
  ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), 1, 0, 1, 0), 1);
  ToolPath* path = makePath(pts, false);
  EXPECT_EQ(holderCollCheckPath(&settings, path, 1), 1);
  EXPECT_EQ(toolLenOptCurrent()->bestReduce, o.bestReduce);
  pathFree(path);
}

// With the optimiser feed, a failed avoidance that lengthening resolves leaves
// a clear path; the obstacle point recorded is the first failed position's,
// whatever the thread count.
TEST_F(HolderCheckTest, FeedResolvesFailedAvoidance) {
  const Box shelf{{-200, -200, 0}, {200, 200, 20}};
  scene({shelf});
  holderCollSetToolLenOpt(1);
  std::vector<Pt> pts;
  for (int i = 0; i < 24; ++i) pts.push_back(Pt{{double(i) - 12, 0.5 * i - 6, -40.5 - (i % 3)}, kUp, 0});
  std::vector<double> corners;
  for (int threads : kThreads) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    toolAsmCollideResetRun();
    ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), 0, 1, 1, -60), 1);
    ToolPath* path = makePath(pts, true);
    EXPECT_EQ(holderCollCheckPath(&settings, path, 1), 1);
    EXPECT_EQ(path->count, 24);
    // the lowest tip -42.5 needs the holder's bottom (50 above it) past 20
    EXPECT_EQ(toolLenOptCurrent()->bestExtend, 13);
    Vec3 last{};
    ASSERT_EQ(lastCollPointGet(&last), 1);
    EXPECT_TRUE(last.z == 0 || last.z == 20) << "a corner of the shelf";
    corners.push_back(last.x);
    corners.push_back(last.y);
    corners.push_back(last.z);
    pathFree(path);
  }
  for (size_t i = 3; i < corners.size(); ++i) EXPECT_EQ(corners[i], corners[i % 3]);
}

// The optimiser's searches depend on the order of the positions: between a
// shelf (z 0..20) and a ceiling (z 300..310) the holder's bottom (50 above
// the tip) must pass 20 and the head's top (200 above) stay below 300. P at
// -40.5 is free for shifts 11..140, Q at -170.5 for 141..270. P first: 11,
// then Q needs 141. Q first: 141, at which P collides; P's clearance
// estimate 100 is free and lies below the colliding 141, so the search does
// not run and the estimate becomes the best: 100 (no length frees both).
// Alike at any thread count.
TEST_F(HolderCheckTest, OptimiserFedInPointOrder) {
  scene({Box{{-200, -200, 0}, {200, 200, 20}}, Box{{-200, -200, 300}, {200, 200, 310}}});
  holderCollSetToolLenOpt(1);
  const Pt P{{0, 0, -40.5}, kUp, 0}, Q{{5, 5, -170.5}, kUp, 0};
  struct Case {
    std::vector<Pt> pts;
    int32_t bestExtend;
  };
  const Case cases[] = {{{P, Q}, 141}, {{Q, P}, 100}, {{P, Q, P, Q}, 141}, {{Q, P, Q}, 141}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bestExtend);
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), 0, 1, 1, 60), 1);
      ToolPath* path = makePath(c.pts, false);
      EXPECT_EQ(holderCollCheckPath(&settings, path, 0), 1) << "every collision resolved by lengthening";
      EXPECT_EQ(path->count, int(c.pts.size()));
      EXPECT_EQ(toolLenOptCurrent()->bestExtend, c.bestExtend);
      pathFree(path);
    }
  }
}

// The fixed-axis operation reaches the check: a colliding fixed axis gives
// -2 and message 6012, unless the optimiser reported the collision kind; a
// check that tests nothing is not clear either.
TEST_F(HolderCheckTest, FixedAxisOperation) {
  scene({kWallX});
  settings.collisionCheck = 1;
  const std::vector<Pt> pts = {{{0, 0, 0}, kUp, 0}, {{10, 0, 0}, kUp, 0}, {{20, 0, 0}, kUp, 0}};
  struct Case {
    const char* what;
    double azimuth;
    bool zMap, optimiser;
    int result, count;
    std::vector<std::string> messages;
  };
  // Tilted 30 degrees toward +x the head reaches x + 100 + 52: colliding;
  // toward -x at most x - 75 + 52: free.
  const Case cases[] = {
      {"tilted away: clear", 180, true, false, 0, 3, {}},
      {"tilted toward the wall", 0, true, false, -2, 0, {"6012"}},
      {"the optimiser reports the holder", 0, true, true, -2, 0, {"5511"}},
      {"no z-map: not clear", 180, false, false, -2, 3, {"6012"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.zMap = c.zMap ? &zmap : nullptr;
    toolLenOptFree();
    holderCollSetToolLenOpt(c.optimiser ? 1 : 0);
    if (c.optimiser) {
      ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), 0, 0, 1, 0), 1);
    }
    ToolPath* path = makePath(pts, true);
    tap.take();
    EXPECT_EQ(axisSetFixedOnPath(&settings, path, c.azimuth, 30), c.result);
    EXPECT_EQ(path->count, c.count);
    std::vector<std::string> got;
    for (const std::string& l : tap.take()) {
      const size_t at = l.find("text=\"");
      if (at != std::string::npos) got.push_back(l.substr(at + 6, 4));
    }
    EXPECT_EQ(got, c.messages);
    pathFree(path);
  }
}

// The sequential re-test cuts before its first collision (no emptying) and
// returns that result; it runs behind two switches of which only one has a
// setter. The switches and the avoidance context reset per run.
TEST_F(HolderCheckTest, SequentialRetestAndSwitches) {
  scene({kWallX});
  const Pt F{kFree, kUp, 0}, H{kHit, kUp, 0}, L{kHit, kUp, PATH_KIND_LINK};
  struct Case {
    std::vector<Pt> pts;
    int result, count;
  };
  const Case cases[] = {{{F, L, F, H, F, H}, kAsmCommon, 3}, {{F, H}, kAsmCommon, 1}, {{F, L, F}, 1, 3}, {{}, 1, 0}};
  for (const Case& c : cases) {
    ToolPath* path = makePath(c.pts, false);
    EXPECT_EQ(holderCollCutAtFirst(path, &settings.holderDims), c.result);
    EXPECT_EQ(path->count, c.count);
    pathFree(path);
  }
  holderCollSetRecheck(1);
  holderCollSetToolLenOpt(1);
  bcAvoidSetContext(1);
  EXPECT_EQ(holderCollRecheck(), 1);
  ToolPath* path = makePath({F, F}, true);
  EXPECT_EQ(holderCollCheckPath(&settings, path, 0), 1) << "the re-test alone changes nothing";
  pathFree(path);
  runResetAll();
  EXPECT_EQ(holderCollRecheck(), 0);
  EXPECT_EQ(holderCollToolLenOpt(), 0);
  EXPECT_EQ(bcAvoidContext(), 0);

  toolAsmCollideResetRun();
  lastCollPointFromPath(Vec3{1.5, -2, 7});
  Vec3 last{};
  ASSERT_EQ(lastCollPointGet(&last), 1);
  EXPECT_EQ(last.x, 1.5);
  EXPECT_EQ(last.y, -2);
  EXPECT_EQ(last.z, 7);
}

// Without a set-up every position counts as colliding: a path is cut at its
// first tested point, never passed as clear.
TEST_F(HolderCheckTest, NoAssemblyIsNotClear) {
  toolAsmResetRun();
  ToolPath* path = makePath({{kFree, kUp, PATH_KIND_LINK}, {kFree, kUp, 0}, {kFree, kUp, 0}}, true);
  EXPECT_EQ(holderCollCheckPath(&settings, path, 0), -2);
  EXPECT_EQ(path->count, 0) << "one point left of three";
  pathFree(path);
}

}  // namespace
