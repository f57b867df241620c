// The parallel path lift: rows over a hemisphere and a ridge clear the mesh and
// touch it where they moved; the result is the same for 1, 2, 8 and 16 threads;
// refinement only at the bends and down to the tolerance; gaps of a clip box
// under a zero limit; the stop signal and out of memory; the per-thread lists
// and their merge by parameter.
#include "surface/lift_path.h"

#include "framework/mem.h"
#include "framework/messages.h"
#include "lift_fixture.h"
#include "surface/surf_model.h"
#include "surface/thread_path_lists.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cmath>
#include <string>
#include <tuple>

namespace {

using lifttest::Mesh;
using lifttest::PathOwner;
using lifttest::liftDefaults;

// Runs a call with the given number of OpenMP threads.
template <class Fn>
auto withThreads(int n, Fn fn) {
  int before = omp_get_max_threads();
  omp_set_num_threads(n);
  auto r = fn();
  omp_set_num_threads(before);
  return r;
}

class LiftParallelRows : public ::testing::TestWithParam<std::tuple<Mesh, int32_t>> {};

// Rows with tilted axes lifted and refined in parallel, for every tool shape:
// every point clears the mesh and every moved point touches it.
TEST_P(LiftParallelRows, ClearTheMeshAndTouchWhereTheyMoved) {
  lifttest::expectRowsLifted(std::get<0>(GetParam()), std::get<1>(GetParam()), [](SurfaceModel* m, ToolPath* row) {
    LiftOptions o = liftDefaults();
    return pathLiftParallel(m, row, 100.0, nullptr, 0, &o, 0);
  });
}

// The flank rows' sequence (lift onto the part without refinement, then gaps of
// a clip model with refinement) and a refined part lift give exactly the same
// points, axes, parameters and flags with 1, 2, 8 and 16 threads.
TEST_P(LiftParallelRows, SameResultForAnyNumberOfThreads) {
  const Mesh mesh = std::get<0>(GetParam());
  const int32_t kind = std::get<1>(GetParam());
  surftest::ModelHolder part(kind), clip(kind);
  lifttest::fillModel(part, kind, lifttest::meshOf(mesh));
  lifttest::fillModel(clip, kind, liftref::boxMesh(oracle::V3{5, -20, -5}, oracle::V3{7, 20, 12}));
  part->tolerance = clip->tolerance = 0.02;
  lifttest::setTool(part.m, lifttest::kPathTools[2]);
  lifttest::setTool(clip.m, lifttest::kPathTools[2]);
  auto flankRow = [&](int threads) {
    ToolPath* row = lifttest::rowOver(mesh, 61);
    withThreads(threads, [&] {
      LiftOptions o = liftDefaults();
      o.noRefine = 1;
      EXPECT_EQ(pathLiftParallel(part.m, row, 100.0, nullptr, 0, &o, 0), 1);
      LiftOptions c = liftDefaults();
      c.limitOn = 1;
      c.limit = 0.0;
      EXPECT_EQ(pathLiftParallel(clip.m, row, 100.0, nullptr, 0, &c, 0), 1);
      return 0;
    });
    return row;
  };
  auto refinedRow = [&](int threads) {
    ToolPath* row = lifttest::rowOver(mesh, 61);
    withThreads(threads, [&] {
      LiftOptions o = liftDefaults();
      o.markMoved = 0;
      EXPECT_EQ(pathLiftParallel(part.m, row, 100.0, nullptr, 0, &o, 0), 1);
      return 0;
    });
    return row;
  };
  PathOwner flankOne(flankRow(1)), refinedOne(refinedRow(1));
  int gaps = 0;
  for (int i = 0; i < flankOne->count; ++i) gaps += pathPointKind(flankOne.p, i) == PATH_KIND_LINK;
  EXPECT_GT(gaps, 0);
  EXPECT_LT(gaps, flankOne->count);
  EXPECT_GT(flankOne->count, 61);
  EXPECT_GT(refinedOne->count, 61);
  for (int threads : {2, 8, 16}) {
    SCOPED_TRACE(threads);
    PathOwner flank(flankRow(threads)), refined(refinedRow(threads));
    EXPECT_TRUE(lifttest::samePath(flankOne.p, flank.p));
    EXPECT_TRUE(lifttest::samePath(refinedOne.p, refined.p));
  }
}

INSTANTIATE_TEST_SUITE_P(MeshesAndKinds, LiftParallelRows,
                         ::testing::Combine(::testing::Values(Mesh::Hemisphere, Mesh::Ridge),
                                            ::testing::Values(kSurfKindElements, kSurfKindTriangles)),
                         lifttest::scenarioName);

// A flat end on a vertical axis over the ridge: the lifted row has corners where
// the bottom's rim reaches the ridge (x = -2, 2) and the eaves (x = -10, 10) and
// is straight in between. Points are inserted only near these corners, and
// wherever the row still bends its segments are below the tolerance.
TEST(LiftParallel, RefinementOnlyNearTheBendsDownToTheTolerance) {
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    lifttest::fillModel(m, kind, lifttest::meshOf(Mesh::Ridge));
    lifttest::setTool(m.m, lifttest::kPathTools[1]);
    const double tol = 0.01;
    m->tolerance = tol;
    PathOwner row(lifttest::makeRow(Vec3{-14, 0.5, 0}, Vec3{14, 0.5, 0}, 29, Vec3{0, 0, 1}));
    LiftOptions o = liftDefaults();
    ASSERT_EQ(pathLiftParallel(m.m, row.p, 100.0, nullptr, 0, &o, 0), 1);
    const double corners[4] = {-10, -2, 2, 10};
    int inserted = 0;
    for (int i = 0; i < row->count; ++i) {
      double x = row->points[i].x;
      if (std::fabs(x - std::round(x)) < 1e-12) continue;  // a sampled point
      ++inserted;
      double nearest = 1e9;
      for (double c : corners) nearest = std::min(nearest, std::fabs(x - c));
      EXPECT_LT(nearest, 1.0) << "inserted at x " << x;
    }
    EXPECT_GT(inserted, 8);
    for (double c : corners) {
      double closest = 1e9;
      for (int i = 1; i < row->count; ++i)
        if (row->points[i - 1].x <= c && row->points[i].x >= c)
          closest = row->params[i] - row->params[i - 1];
      EXPECT_LT(closest, tol + 1e-5) << "corner " << c;
    }
    for (int i = 1; i + 1 < row->count; ++i) {
      if (!liftBendTestQuad(row.p, i - 1, i, i + 1)) continue;
      for (int s : {i, i + 1}) {
        double dp = row->params[s] - row->params[s - 1];
        double len = vec3Distance(row->points[s], row->points[s - 1]);
        EXPECT_TRUE(dp < tol + 1e-5 || len < tol) << "bend at " << row->points[i].x;
      }
    }
  }
}

// A row through a box with the limit on and 0 (the clip model's pass): exactly
// the points whose tool would cut the box become gaps, nothing moves, and the
// gap ends are refined down to the tolerance.
TEST(LiftParallel, ClipBoxGapsUnderAZeroLimit) {
  std::vector<liftref::Tri> box = liftref::boxMesh(oracle::V3{10, -50, -5}, oracle::V3{20, 50, 5});
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    lifttest::fillModel(m, kind, box);
    m->tolerance = 0.01;
    const lifttest::ToolCase tc = lifttest::kPathTools[2];
    lifttest::setTool(m.m, tc);
    oracle::Tool tool = lifttest::referenceTool(tc);
    auto axisAt = [](int k) { return lifttest::tiltedAxis(0.3, 0.1 * k); };
    PathOwner row(lifttest::makeRow(Vec3{0.13, 0, 0}, Vec3{30.13, 0, 0}, 61, axisAt));
    LiftOptions o = liftDefaults();
    o.limitOn = 1;
    o.limit = 0.0;
    ASSERT_EQ(pathLiftParallel(m.m, row.p, 100.0, nullptr, 0, &o, 0), 1);
    EXPECT_GT(row->count, 61);
    int gaps = 0;
    for (int i = 0; i < row->count; ++i) {
      const Vec3& p = row->points[i];
      EXPECT_NEAR(p.x, 0.13 + row->params[i], 1e-9);
      EXPECT_NEAR(p.y, 0.0, 1e-12);
      EXPECT_NEAR(p.z, 0.0, 1e-12);
      int kindAt = pathPointKind(row.p, i);
      EXPECT_TRUE(kindAt == 0 || kindAt == PATH_KIND_LINK) << i;
      double need = lifttest::residualLift(box, tool, p, row->axes[i]);
      if (std::fabs(need - 1e-5) < 1e-6) continue;  // on the boundary, within the torus accuracy
      bool gap = kindAt == PATH_KIND_LINK;
      gaps += gap;
      EXPECT_EQ(gap, need >= 1e-5) << "point " << i << " at x " << p.x;
    }
    EXPECT_GT(gaps, 20);
    for (int i = 1; i < row->count; ++i) {
      bool edge = pathKindsDiffer(row.p, i - 1, i);
      if (edge) {
        EXPECT_LT(row->params[i] - row->params[i - 1], 0.01 + 1e-5);
      } else if (pathPointKind(row.p, i) != PATH_KIND_LINK) {
        // Away from the gap ends nothing was inserted (no point moved).
        double k = (row->params[i] - row->params[i - 1]) / 0.5;
        if (row->params[i] < 5 || row->params[i] > 25) {
          EXPECT_NEAR(k, 1.0, 1e-9) << "segment " << i;
        }
      }
    }
  }
}

TEST(LiftParallel, PathEdgeCases) {
  surftest::ModelHolder m(kSurfKindElements);
  lifttest::fillModel(m, kSurfKindElements,
                      {liftref::Tri{{oracle::V3{-100, -100, 1}, oracle::V3{100, -100, 1}, oracle::V3{0, 100, 1}}}});
  m->tool->type = kToolFlat;
  m->tool->cornerRadius = 0.0;
  LiftOptions o = liftDefaults();
  {
    PathOwner empty(pathCreate(4, 1));
    EXPECT_EQ(pathLiftParallel(m.m, empty.p, 100.0, nullptr, 0, &o, 0), 1);
    EXPECT_EQ(empty->count, 0);
  }
  {
    PathOwner one(lifttest::makeRow(Vec3{0, 0, 0}, Vec3{0, 0, 0}, 1, Vec3{0, 0, 1}));
    EXPECT_EQ(pathLiftParallel(m.m, one.p, 100.0, nullptr, 0, &o, 0), 1);
    EXPECT_EQ(one->count, 1);
    EXPECT_EQ(one->points[0].z, 1.0);
    EXPECT_EQ(pathPointKind(one.p, 0), 0);
  }
  {
    // noRefine: lifted points keep their kind-5 marks; gaps and, with skipLast,
    // the last point are not lifted; a path without axes lifts along +Z.
    PathOwner row(lifttest::makeRow(Vec3{0, 0, 0}, Vec3{4, 0, 0}, 5, Vec3{0, 0, 1}, false));
    pathSetPointKind(row.p, 2, PATH_KIND_LINK);
    LiftOptions n = o;
    n.noRefine = 1;
    n.skipLast = 1;
    EXPECT_EQ(pathLiftParallel(m.m, row.p, 100.0, nullptr, 0, &n, 0), 1);
    const double z[5] = {1, 1, 0, 1, 0};
    const int kind[5] = {kLiftKindMoved, kLiftKindMoved, PATH_KIND_LINK, kLiftKindMoved, 0};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(row->points[i].z, z[i]) << i;
      EXPECT_EQ(pathPointKind(row.p, i), kind[i]) << i;
    }
  }
}

// Without refinement the parallel lift moves the points as the sequential one.
TEST(LiftParallel, FirstPassAsTheSequentialLift) {
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    surftest::ModelHolder m(kind);
    lifttest::fillModel(m, kind, lifttest::meshOf(Mesh::Hemisphere));
    PathOwner a(lifttest::rowOver(Mesh::Hemisphere, 41)), b(lifttest::rowOver(Mesh::Hemisphere, 41));
    LiftOptions o = liftDefaults();
    o.noRefine = 1;
    o.markMoved = 0;
    ASSERT_GE(surfModelLiftPath(m.m, a.p, 100.0, nullptr, 0, &o), 0);
    ASSERT_EQ(pathLiftParallel(m.m, b.p, 100.0, nullptr, 0, &o, 0), 1);
    EXPECT_TRUE(lifttest::samePath(a.p, b.p)) << kind;
  }
}

// With the cone option every query tests the tool's taper cone, taken from the
// model's tool on each call: the rows are the same on 1, 2, 8 and 16 threads,
// and every lifted point clears both the cutter and its taper cone (each within
// the brute force's accuracy), the cone lifting some points further than the
// cutter alone. A steep roof, axes tilted 20 degrees toward it.
TEST(LiftParallel, TaperConeTheSameOnAnyNumberOfThreads) {
  surftest::ModelHolder m(kSurfKindElements);
  const std::vector<liftref::Tri> roof = liftref::ridgeMesh(0, 24, 3.0, 8, 8, -10, 10, 4, 4);
  lifttest::fillModel(m, kSurfKindElements, roof);
  lifttest::setTaperedTool(m.m, kToolTorus, 2.0, 0.5, 10.0, 6.0);
  const oracle::Tool cone = lifttest::taperConeOf(*m->tool);
  const oracle::Tool cutter = oracle::torusTool(1.5, 0.5);
  auto lifted = [&](int threads, int32_t coneValue) {
    auto axisAt = [](int k) { return lifttest::tiltedAxis(0.35, 3.0 * k / 60); };
    ToolPath* row = lifttest::makeRow(Vec3{-14, 0.5, 1}, Vec3{14, 0.5, 1}, 61, axisAt);
    withThreads(threads, [&] {
      LiftOptions o = liftDefaults();
      o.noRefine = 1;
      o.markMoved = 0;
      EXPECT_EQ(pathLiftParallel(m.m, row, 100.0, nullptr, 0, &o, coneValue), 1);
      return 0;
    });
    return row;
  };
  PathOwner one(lifted(1, 1)), plain(lifted(1, 0));
  ToolPath* original = lifttest::makeRow(Vec3{-14, 0.5, 1}, Vec3{14, 0.5, 1}, 61,
                                         [](int k) { return lifttest::tiltedAxis(0.35, 3.0 * k / 60); });
  int furtherByCone = 0;
  for (int i = 0; i < one->count; ++i) {
    oracle::V3 p = lifttest::toV3(one->points[i]), d = lifttest::toV3(vec3Scale(-1.0, one->axes[i]));
    liftref::MeshLift c = liftref::meshLiftExact(roof, cone, p, d, {}, -1.0);
    liftref::MeshLift t = liftref::meshLiftExact(roof, cutter, p, d, {}, -1.0);
    double residual = std::max(c.found ? c.lift : -HUGE_VAL, t.found ? t.lift : -HUGE_VAL);
    EXPECT_LE(residual, 1e-5 + 1e-6) << i;
    if (vec3Distance(one->points[i], original->points[i]) > 0.0) {
      EXPECT_GE(residual, -1e-6) << i << " moved but touches nothing";
    }
    if (vec3Distance(one->points[i], plain->points[i]) > 1e-3) ++furtherByCone;
  }
  pathFree(original);
  EXPECT_GT(furtherByCone, 3);
  for (int threads : {2, 8, 16}) {
    SCOPED_TRACE(threads);
    PathOwner other(lifted(threads, 1));
    EXPECT_TRUE(lifttest::samePath(one.p, other.p));
  }
}

// A stop in the first pass or at a refinement pass returns -2; running out of
// memory returns -1.
TEST(LiftParallel, StopAndOutOfMemory) {
  surftest::ModelHolder m(kSurfKindElements);
  lifttest::fillModel(m, kSurfKindElements, lifttest::meshOf(Mesh::Ridge));
  m->tolerance = 0.01;
  static std::atomic<int> polls;
  for (int after : {0, 10, 21}) {  // 21: the first poll after the first pass
    SCOPED_TRACE(after);
    PathOwner row(lifttest::rowOver(Mesh::Ridge, 21));
    polls = after;
    signalSetPoll([] { return polls.fetch_sub(1) <= 0 ? 1 : 0; });
    LiftOptions o = liftDefaults();
    EXPECT_EQ(pathLiftParallel(m.m, row.p, 100.0, nullptr, 0, &o, 0), -2);
    signalSetPoll(nullptr);
    if (after == 21) {
      EXPECT_EQ(row->count, 21) << "stopped before the first merge";
      EXPECT_GT(row->points[10].z, 2.0) << "the first pass lifted";
    }
  }
  // On two threads: the unlifted copy takes 6 allocations, each table of lists
  // 14, and every merge 6 more.
  for (long fail : {0L, 3L, 6L, 20L, 34L, 40L}) {
    SCOPED_TRACE(fail);
    PathOwner row(lifttest::rowOver(Mesh::Ridge, 21));
    LiftOptions o = liftDefaults();
    int r = withThreads(2, [&] {
      memTestFailAfter(fail);
      int result = pathLiftParallel(m.m, row.p, 100.0, nullptr, 0, &o, 0);
      memTestFailAfter(-1);
      return result;
    });
    EXPECT_EQ(r, -1);
    if (fail >= 6) {
      EXPECT_GT(row->points[10].z, 2.0) << "lifted points stay lifted";
    }
    for (int i = 1; i < row->count; ++i) EXPECT_GT(row->params[i], row->params[i - 1]);
  }
}

// ---- per-thread lists ---------------------------------------------------------------

ToolPath* listOf(std::initializer_list<double> params, int kind = 0) {
  ToolPath* p = pathCreate(8, 1);
  for (double t : params) pathAppend(p, t, Vec3{t, double(kind), 0}, pathMakeFlag(kind, 0), Vec3{0, 0, 1}, 1);
  return p;
}

void fill(ThreadPathLists* lists, int i, std::initializer_list<double> params, int kind) {
  ToolPath* src = listOf(params, kind);
  pathCopy(lists->lists[i], src);
  pathFree(src);
}

TEST(ThreadPathLists, CreateResetFree) {
  ThreadPathLists* t = threadPathListsCreate(3);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->count, 3);
  EXPECT_EQ(t->countAgain, 3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(t->lists[i], nullptr);
    EXPECT_EQ(t->lists[i]->capacity, 1000);
    EXPECT_NE(t->lists[i]->axes, nullptr);
  }
  fill(t, 1, {1, 2}, 0);
  threadPathListsReset(t);
  EXPECT_EQ(t->lists[1]->count, 0);
  threadPathListsFree(t);
  memTestFailAfter(2);
  EXPECT_EQ(threadPathListsCreate(2), nullptr);
  memTestFailAfter(-1);
}

// Merge by parameter: lists and the path interleave in parameter order, ties go
// to the earlier list and the path's own point comes last, a point within 2e-5
// of the last stored one is dropped; a descending path merges descending.
TEST(ThreadPathLists, MergeByParameter) {
  ThreadPathLists* t = threadPathListsCreate(3);
  PathOwner path(listOf({0, 1, 2, 3}));
  EXPECT_EQ(threadPathListsMerge(t, path.p), 0) << "all lists empty";
  fill(t, 0, {2.5, 3.5}, 5);
  fill(t, 2, {0.5, 1.00001, 2.5}, 2);
  EXPECT_EQ(threadPathListsMerge(t, path.p), 1);
  const double want[] = {0, 0.5, 1, 2, 2.5, 3, 3.5};
  ASSERT_EQ(path->count, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(path->params[i], want[i]) << i;
  EXPECT_EQ(path->points[4].y, 5.0) << "the tie at 2.5 goes to list 0";
  EXPECT_EQ(pathPointKind(path.p, 1), PATH_KIND_LINK);
  // Only dropped points: nothing changed.
  threadPathListsReset(t);
  fill(t, 1, {2.00001}, 5);
  EXPECT_EQ(threadPathListsMerge(t, path.p), 0);
  EXPECT_EQ(path->count, 7);
  // Descending: lists read in the path's order, whichever way they were filled.
  threadPathListsReset(t);
  PathOwner down(listOf({3, 2, 1, 0}));
  fill(t, 0, {0.5, 2.5}, 5);
  fill(t, 1, {1.5}, 5);
  EXPECT_EQ(threadPathListsMerge(t, down.p), 1);
  const double wantDown[] = {3, 2.5, 2, 1.5, 1, 0.5, 0};
  ASSERT_EQ(down->count, 7);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(down->params[i], wantDown[i]) << i;
  // Out of memory leaves the path as it was.
  memTestFailAfter(0);
  EXPECT_EQ(threadPathListsMerge(t, down.p), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(down->count, 7);
  threadPathListsFree(t);
}

}  // namespace
