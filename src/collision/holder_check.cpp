#include "collision/holder_check.h"

#include "collision/holder_mode.h"
#include "collision/holder_sections.h"
#include "collision/mach_pos.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_len_opt.h"
#include "flank/bc_avoid.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "geometry/qeptrace.h"
#include "geometry/toolpath.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace {

const char* const kTraceSource = "holder_check";
constexpr int kTraceNoZMap = 1;
constexpr int kTraceNoMemory = 2;
constexpr int kTraceNoPath = 3;

const Vec3 kUp{0.0, 0.0, 1.0};

struct HolderCollState {
  int32_t toolLenOpt = 0;      // feed the tool-length optimiser
  int32_t recheckEnabled = 0;  // first re-test switch: nothing sets it
  int32_t recheck = 0;         // second re-test switch
  // The older section check (both must be set) and the machine-position
  // check: nothing in the system sets them.
  int32_t olderCheck[2] = {0, 0};
  int32_t machinePosition = 0;
  double machinePositionValue = 0.0;  // the stick-out of the path test's dimensions
};

HolderCollState holderColl;

bool tested(const ToolPath* path, int i) { return pathPointKind(path, i) != PATH_KIND_LINK; }

Vec3 testAxis(const ToolPath* path, int i) { return path->axes ? path->axes[i] : kUp; }

// A colliding point: flagged, and the lowest index and the result updated.
void noteCollision(HolderCollTask* t, int i, int32_t r) {
  pathSetPointKind(t->path, i, PATH_KIND_COLLISION);
#pragma omp critical(kb_holder_index)
  {
    if (i < t->lowest) {
      t->lowest = i;
      t->lowestResult = r;
    }
    t->result = -2;
  }
}

// Cut before the lowest colliding index; a single point left of several is
// no path.
void cutAt(ToolPath* path, int32_t index) {
  const int32_t had = path->count;
  path->count = index;
  if (path->count == 1 && had > 1) path->count = 0;
}

}  // namespace

void holderCollTestTask(HolderCollTask* t) {
  ToolPath* path = t->path;
  const int64_t n = path->count;
  const int64_t threads = omp_get_num_threads(), me = omp_get_thread_num();
  const int64_t chunk = n / threads, rest = n % threads;
  const int64_t begin = me * chunk + std::min(me, rest);
  const int64_t end = begin + chunk + (me < rest ? 1 : 0);
  for (int64_t k = begin; k < end; ++k) {
    const int i = int(k);
    if (!tested(path, i)) continue;
    Vec3 axis = testAxis(path, i);
    int32_t r = t->avoid != 0 ? toolAsmAvoidByTilt(path->points[i], &axis, t->avoid, 0)
                              : toolAsmCollides(path->points[i], axis, nullptr);
    if (holderColl.machinePosition != 0 && r >= 0) {
      // A position the machine cannot reach collides.
      const double value = holderColl.machinePositionValue;
      const Vec3 before = axis;
      const int32_t m = t->avoid != 0 ? machPosAvoid(path->points[i], &axis, value)
                                      : machPosValid(path->points[i], axis, value, nullptr);
      if (m != 1) r = -2;
      // An axis tilted back toward the vertical is tested again.
      else if (t->avoid != 0 && !(axis.x == before.x && axis.y == before.y && axis.z == before.z))
        r = std::min(r, toolAsmCollides(path->points[i], axis, nullptr));
    }
    if (path->axes) path->axes[i] = axis;  // the avoidance may have tilted it
    if (t->results) t->results[i] = r;
    else if (r < 0) noteCollision(t, i, r);
  }
}

int holderCollTestAndCut(ToolPath* path, int32_t avoid, int32_t feed, int32_t* firstResult) {
  if (firstResult) *firstResult = 1;
  const int32_t n = path->count;
  HolderCollTask task{path, avoid, nullptr, 1, n, 1};
  if (feed != 0 && n > 0) {
    task.results = static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * size_t(n)));
    if (!task.results) {
      qepTraceSet(-1, kTraceSource, kTraceNoMemory);
      return -1;
    }
  }
  if (n > 0) {
#pragma omp parallel num_threads(toolAsmTeamSize(std::min(omp_get_max_threads(), int(n))))
    holderCollTestTask(&task);
  }
  if (task.results) {
    // The optimiser's bisections depend on the order of its positions: fed in
    // point order on this thread, and the cut follows the fed results.
    for (int32_t i = 0; i < n; ++i) {
      if (!tested(path, i)) continue;
      int32_t r = task.results[i];
#pragma omp critical(kb_holder_feed)
      r = toolLenOptFeed(path->points[i], testAxis(path, i), 0, r);
      if (r < 0) noteCollision(&task, i, r);
    }
    // Failed avoidances recorded their obstacle points in whatever order the
    // threads met them. When no collision remains to overwrite that record,
    // the first failed position that records a point records it again.
    for (int32_t i = 0; task.result != -2 && avoid != 0 && i < n; ++i) {
      if (!tested(path, i) || task.results[i] >= 0) continue;
      const int32_t r = toolAsmCollidesGetHit(path->points[i], testAxis(path, i), nullptr);
      if (r <= kAsmCommon && r >= kAsmExtraHit) break;
    }
    memFree(task.results);
  }
  if (task.result != -2) return 1;
  if (firstResult) *firstResult = task.lowestResult;
  lastCollPointFromPath(path->points[task.lowest]);
  cutAt(path, task.lowest);
  return -2;
}

int holderCollTestPath(ToolPath* path, const ZMap* zMap, const ToolHolderDims* dims, int32_t avoid) {
  if (!path) {
    qepTraceSet(-1, kTraceSource, kTraceNoPath);
    return -1;
  }
  // Without the part's z-map the flank model was not built: nothing is
  // tested, which is not a clear path.
  if (!zMap) {
    qepTraceSet(-1, kTraceSource, kTraceNoZMap);
    return -1;
  }
  // While a check with handling modes runs, the path is tested vertically.
  if (holderCollModeCheckActive()) return holderCollVerticalTestPath(path);
  holderColl.machinePositionValue = dims ? dims->stickOut : 0.0;
  return holderCollTestAndCut(path, avoid, holderColl.toolLenOpt, nullptr);
}

int holderCollCheckPath(PathSettings* settings, ToolPath* path, int32_t avoid) {
  if (!settings || !path) {
    qepTraceSet(-1, kTraceSource, kTraceNoPath);
    return -1;
  }
  if (avoid != 0 && settings->avoidStrategy != 0) {
    const int b = bcAvoidPath(path, settings);
    if (holderColl.toolLenOpt != 0) {
      for (int32_t i = 0; i < path->count; ++i) {
#pragma omp critical(kb_holder_feed)
        toolLenOptFeed(path->points[i], testAxis(path, i), 0, b);
      }
    }
    return b < 0 ? -2 : b;
  }
  if (holderColl.olderCheck[0] != 0 && holderColl.olderCheck[1] != 0) {
    // The older check by sections against the assembly's part-test model.
    const ToolAsmModel* m = toolAsmModel();
    const int older = holderCheckPath(path, m ? m->partTest : nullptr, settings);
    return older < 0 ? -2 : 1;
  }
  int r = holderCollTestPath(path, settings->zMap, &settings->holderDims, avoid);
  if (r > 0 && holderColl.recheckEnabled != 0 && holderColl.recheck != 0)
    r = holderCollCutAtFirst(path, &settings->holderDims);
  return r;
}

int holderCollCutAtFirst(ToolPath* path, const ToolHolderDims* /*dims*/) {
  if (!path) return 1;
  for (int32_t i = 0; i < path->count; ++i) {
    if (!tested(path, i)) continue;
    const int32_t r = toolAsmCollides(path->points[i], testAxis(path, i), nullptr);
    if (r < 0) {
      path->count = i;
      return r;
    }
  }
  return 1;
}

void lastCollPointFromPath(const Vec3& point) {
#pragma omp critical(kb_holder_point)
  lastCollPointSet(Vec3{point.x, point.y, point.z - holderCollReferenceHeight()});
}

void holderCollSetToolLenOpt(int32_t on) { holderColl.toolLenOpt = on; }
int32_t holderCollToolLenOpt() { return holderColl.toolLenOpt; }
void holderCollSetRecheck(int32_t on) { holderColl.recheck = on; }
int32_t holderCollRecheck() { return holderColl.recheck; }

void holderCollSetOlderCheck(int32_t first, int32_t second) {
  holderColl.olderCheck[0] = first;
  holderColl.olderCheck[1] = second;
}
void holderCollSetMachinePosition(int32_t on) { holderColl.machinePosition = on; }

void holderCollResetRun() { holderColl = HolderCollState(); }
