// The parallel path lift: one OpenMP loop lifts every point, then refinement
// passes split the selected segments in one parallel loop each and merge the
// lifted midpoints by parameter afterwards, so the path itself never changes
// while threads read it. Each split depends only on the path as it stood at the
// start of its pass, and the merge orders by parameter, so the result is the
// same for any number of threads.
#include "surface/lift_path.h"

#include "framework/messages.h"
#include "framework/parallel_result.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "surface/lift_detail.h"
#include "surface/surf_model.h"
#include "surface/thread_path_lists.h"
#include "surface/tool_lift.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace liftdetail;

namespace {

bool failed(const std::atomic<int>& result) { return result.load(std::memory_order_relaxed) < 0; }

int liftQuery(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double retreat,
              const int32_t* candidates, int32_t count, int32_t cone, double* lift) {
  if (model->kind == kSurfKindTriangles)
    return query<CompExp5xData_t>(model, tip, axis, retreat, candidates, count, cone, lift);
  return query<CompExp5xData_q>(model, tip, axis, retreat, candidates, count, cone, lift);
}

// Axis of the midpoint of segment (a, b): the axis of a turned toward the axis of
// b by half their angle; +Z without axes or with verticalAxis.
Vec3 midpointAxis(const ToolPath* path, int a, int b, int32_t verticalAxis) {
  if (!path->axes || verticalAxis) return kUp;
  const Vec3& u = path->axes[a];
  const Vec3& v = path->axes[b];
  double half = 0.5 * std::acos(std::min(vec3Dot(u, v), 1.0));
  Vec3 out;
  axisLimitToCone(&out, u, v, half);
  return out;
}

struct ListsHolder {
  ThreadPathLists* lists;
  explicit ListsHolder(ThreadPathLists* l) : lists(l) {}
  ~ListsHolder() { threadPathListsFree(lists); }
  ListsHolder(const ListsHolder&) = delete;
  ListsHolder& operator=(const ListsHolder&) = delete;
};

}  // namespace

int pathLiftParallel(const SurfaceModel* model, ToolPath* path, double retreat,
                     const int32_t* candidates, int32_t count, const LiftOptions* options,
                     int32_t coneValue) {
  if (!model || !path || !options) return -1;
  const LiftOptions o = *options;
  if (path->count == 0) return 1;
  PathHolder copyHolder(pathCreate(path->count + 1, 1));
  ToolPath* copy = copyHolder.path;
  if (!copy || pathCopy(copy, path) < 0) return -1;

  // The team of every loop below, and the size of the per-thread tables.
  const int team = std::max(1, omp_get_max_threads());
  std::atomic<int> result{1};

  const int points = path->count;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
  for (int i = 0; i < points; ++i) {
    if (signalPoll()) {
      parallelResultFail(&result, -2);
      continue;
    }
    if (failed(result)) continue;
    if (o.skipLast && i == points - 1) continue;
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    Vec3 axis = pointAxis(path, i, o.verticalAxis);
    double lift;
    int r = liftQuery(model, path->points[i], axis, retreat, candidates, count, coneValue, &lift);
    if (r < 0) {
      parallelResultFail(&result, -1);
      continue;
    }
    if (r > 0) applyLift(lift, axis, o.limitOn, o.limit, o.markMoved, &path->points[i], &path->flags[i]);
  }
  if (failed(result) || o.noRefine) return result.load();

  ListsHolder lifted(threadPathListsCreate(team));
  ListsHolder unlifted(threadPathListsCreate(team));
  if (!lifted.lists || !unlifted.lists) parallelResultFail(&result, -1);
  for (;;) {
    if (signalPoll()) {
      parallelResultFail(&result, -2);
      break;
    }
    if (failed(result)) break;
    threadPathListsReset(lifted.lists);
    threadPathListsReset(unlifted.lists);
    const int segments = path->count;
    // Only the selected segments cost a lift, and they bunch where the row
    // meets the model: threads take small chunks as they come free. Each
    // thread still sees its segments in rising order, and the merge orders by
    // parameter (midpoints of distinct segments lie more than 2e-5 apart), so
    // which thread split which segment does not show in the result.
#pragma omp parallel for schedule(dynamic, 4) num_threads(team)
    for (int i = 1; i < segments; ++i) {
      if (failed(result)) continue;
      if (!segmentSelected(path, i, o) || !segmentSplits(model, path, i, o)) continue;
      const int tid = omp_get_thread_num();
      if (tid >= lifted.lists->count) {
        parallelResultFail(&result, -1);
        continue;
      }
      const int a = i - 1, b = i;
      double t = 0.5 * (path->params[a] + path->params[b]);
      Vec3 m = vec3Scale(0.5, vec3Add(copy->points[a], copy->points[b]));
      Vec3 axis = midpointAxis(path, a, b, o.verticalAxis);
      Vec3 p = m;
      if (o.pushDown && !o.verticalAxis && path->axes) {
        double down = std::min(vec3Dot(vec3Sub(path->points[b], m), axis),
                               vec3Dot(vec3Sub(path->points[a], m), axis));
        if (down < -1e-5) p = vec3Add(p, vec3Scale(down, axis));
      }
      uint16_t flag = 0;
      double lift;
      int r = liftQuery(model, p, axis, retreat, candidates, count, coneValue, &lift);
      if (r < 0) {
        parallelResultFail(&result, -1);
        continue;
      }
      if (r > 0) applyLift(lift, axis, o.limitOn, o.limit, o.markMoved, &p, &flag);
      uint8_t byte = path->bytes ? path->bytes[a] : 0;
      if (pathInsertByParam(lifted.lists->lists[tid], t, p, flag, axis, byte) < 0 ||
          pathInsertByParam(unlifted.lists->lists[tid], t, m, 0, axis, byte) < 0)
        parallelResultFail(&result, -1);
    }
    if (failed(result)) break;
    if (threadPathListsMerge(unlifted.lists, copy) < 0) {
      parallelResultFail(&result, -1);
      break;
    }
    int merged = threadPathListsMerge(lifted.lists, path);
    if (merged < 0) parallelResultFail(&result, -1);
    if (merged <= 0) break;
  }
  endMarks(path, o.markUnmoved);
  return result.load();
}
