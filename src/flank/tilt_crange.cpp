/*
 * Looks for tool axes that clear the assembly test for one run, trying wider C ranges from the
 * same starting data until one works. An attempt builds a B/C list, searches it, ties its first C
 * to the previous run's end where it can, smooths the result into the run and tests the points
 * again. The last end point and axis are kept in file-level state, so the order in which runs are
 * passed in affects their results, and tiltCrangeResetRun must come before a new sequence.
 */
#include "flank/tilt_crange.h"

#include "collision/tool_asm_collide.h"
#include "fillet/freeline.h"
#include "flank/auto_tilt.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "flank/bc_search_sym.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "geometry/toolpath.h"
#include "surface/surf_model.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kRadToDeg = 57.29577951308232;
constexpr double kRangeCap = 3.141592653589793 / 2 - 1e-5;

// Written only at the end of tiltCrange for a run that was freed. An emptied run, or one returned
// early with the collision check off, leaves it alone, so the next run is compared with the last
// freed one.
struct CrangeState {
  Vec3 prevEnd{0, 0, 0};
  Vec3 prevAxis{0, 0, 1};
  int havePrev = 0;
  int changes = 0;
};
CrangeState state;

// Every point but links free for the tool assembly with its axis.
bool allFree(const ToolPath* run) {
  for (int i = 0; i < run->count; ++i) {
    if (pathPointKind(run, i) == PATH_KIND_LINK) continue;
    int32_t hit = -1;
    if (bcTestIfEnabled(run->axes[i], run->points[i], &hit) != 1) return false;
  }
  return true;
}

// One attempt: 1 free, 2 free with the start changed, 0 failed.
int attempt(ToolPath* run, PathSettings* settings, double cRange, int directions) {
  BcAngleList* list = bcAngleListCreate(run, settings->tiltAngle, settings->maxTilt);
  if (!list) return 0;
  int found = bcSearchCSym(list, run, cRange, directions);
  if (found == 0) {
    bcAngleListFree(list);
    return 0;
  }
  if (found == 2) tiltCrangeReport(list);
  // The flag lives outside this call, so it is cleared first; otherwise a run starting far from
  // the previous end would inherit the setting of an earlier attempt.
  freeLineSetKeepStart(0);
  int changed = 0;
  if (state.havePrev && run->count > 0 &&
      std::hypot(run->points[0].x - state.prevEnd.x, run->points[0].y - state.prevEnd.y) < 0.2) {
    if (bcSetStartC(list, Vec2{state.prevAxis.x, state.prevAxis.y}) == 1)
      freeLineSetKeepStart(1);
    else
      changed = 1;
  }
  int smoothed = bcSmoothC(list, run, 0.035);
  bcAngleListFree(list);
  // Smoothing shifts axes after the search has accepted them, so the search's success alone does
  // not prove the final axes free.
  if (smoothed != 1 || !allFree(run)) return 0;
  return changed ? 2 : 1;
}

}  // namespace

void tiltCrangeReport(const BcAngleList* list) {
  if (!list || list->count <= 0) return;
  double lo = list->entries[0].b, hi = lo;
  for (int i = 1; i < list->count; ++i) {
    lo = std::min(lo, list->entries[i].b);
    hi = std::max(hi, list->entries[i].b);
  }
  lo *= kRadToDeg;
  hi *= kRadToDeg;
  if (hi - lo < 1e-5)
    msgSendValue(9, 7102, "* Tilt angle changed to %f", hi);
  else
    msgSendValues(9, 7103, "* Tilt angle varies between %f and %f", lo, hi);
}

int tiltCrange(SurfaceModel* model, ToolPath* run, PathSettings* settings, int fanMode, double cRange, int keepGoing,
               int directions, int fan) {
  if (!run || !settings || !run->axes) return -2;
  const int n = run->count;
  // A last point with the same parameter as its neighbour adds no length and is dropped before the
  // copy is taken, so retries do not bring it back.
  if (n >= 2 && std::fabs(run->params[n - 1] - run->params[n - 2]) < 1e-5) run->count = n - 1;
  for (int i = 0; i < run->count; ++i)
    if (pathPointKind(run, i) == PATH_KIND_REMOVED) pathSetPointKind(run, i, PATH_KIND_REGULAR);

  // Every attempt starts from the run as it came (a failed one may have
  // smoothed axes or inserted points).
  ToolPath* original = pathCreate(run->count > 0 ? run->count : 1, 1);
  if (!original || pathCopy(original, run) < 0) {
    pathFree(original);
    return -2;
  }
  int result = 0;
  for (int i = 0; i < 3 && result == 0; ++i) {
    if (i > 0 && pathCopy(run, original) < 0) break;
    // Capping happens after doubling: a range of 0.6 is tried as 0.6, 1.2 and then about 1.5708
    // instead of 2.4.
    cRange = std::min(cRange, kRangeCap);
    if (fan && model && model->tool) tiltFanAverage(run, model->tool->radius, fanMode, settings->tiltAngle);
    if (settings->collisionCheck == 0) {
      pathFree(original);
      return 1;
    }
    result = attempt(run, settings, cRange, directions);
    if (result == 0 && i < 2) {
      cRange *= 2.0;
      msgSendValue(9, 7100, "*crange increased to avoid collision", 0.0);
    }
  }
  pathFree(original);
  if (result == 0) {
    msgSendValue(9, 7101, "*cannot avoid collision: skip path", 0.0);
    run->count = 0;
    return keepGoing ? 1 : -2;
  }
  if (run->count > 0) {
    // The clamp keeps rounding from pushing the dot product past 1, where acos would give NaN and
    // the comparison would be false.
    if (state.havePrev && std::acos(std::max(-1.0, std::min(1.0, vec3Dot(run->axes[0], state.prevAxis)))) > 0.02) {
      result = 2;
      ++state.changes;
    }
    state.prevEnd = run->points[run->count - 1];
    state.prevAxis = run->axes[run->count - 1];
    state.havePrev = 1;
  }
  return result;
}

int tiltCrangeChanges() { return state.changes; }

void tiltCrangeResetRun() { state = CrangeState(); }
