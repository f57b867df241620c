/*
 * Tests the holder and shank of a tool standing vertically against a path or a single point, and
 * turns a hit into the reaction of the chosen handling mode. A path check opens a ModeScope, lets
 * startCheck prepare the kinds, runs the tests, which flag points and may cut the path, and hands
 * a failure to handleCollision for widening, reduction and messages. The tests read the mode from
 * modeState, so the scope must be open before they run. That state is module-wide, so path checks
 * must run one at a time. The parallel loops only fill per-point results; flags, cuts and the
 * recorded point are settled afterwards in point order.
 */
#include "collision/holder_mode.h"

#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"
#include "macros/macro_path.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <omp.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kTol = 1e-5;
constexpr double kDropReach = 0.01;  // how far a dropped tool may rest above the point

// ModeScope resets only the first three fields. The lift and the sent-message mark carry over from
// one check to the next until holderModeResetRun.
struct HolderModeState {
  int32_t active = 0;          // a check with handling modes runs
  int32_t mode = 0;            // its handling mode
  double referenceHeight = 0;  // its tool's tip offset
  int32_t reportedMode3 = 0;   // 6007 sent for a mode-3 check
  int32_t reportSuppress = 0;  // never set by the system
  int32_t forcedShank = 0;     // never set by the system
  double shankRadius = 0;      // never set by the system
  double lift = 0;             // shared lift of the mode-4 searches
  int32_t skipSmoothing = 0;
};

HolderModeState modeState;

bool isLink(const ToolPath* p, int i) { return pathPointKind(p, i) == PATH_KIND_LINK; }
bool isColl(const ToolPath* p, int i) { return pathPointKind(p, i) == PATH_KIND_COLLISION; }
// A point of kind PATH_KIND_REMOVED also counts as free here.
bool isFree(const ToolPath* p, int i) { return !isLink(p, i) && !isColl(p, i); }
bool linkOrColl(const ToolPath* p, int i) { return isLink(p, i) || isColl(p, i); }

// Clears the running check's mode and reference height on every return.
struct ModeScope {
  // Scopes must not nest: the destructor writes zeros, not the earlier values, so an inner scope
  // would end the outer check's mode.
  ModeScope(int32_t mode, double reference) {
    modeState.active = 1;
    modeState.mode = mode;
    modeState.referenceHeight = reference;
  }
  ~ModeScope() {
    modeState.active = 0;
    modeState.mode = 0;
    modeState.referenceHeight = 0;
  }
  // The destructor of a copy would clear the mode while the first scope's check still runs.
  ModeScope(const ModeScope&) = delete;
  ModeScope& operator=(const ModeScope&) = delete;
};

// Teams of the assembly tests are bounded by the assembly's slots; the shank
// drops need none.
int teamSize() { return toolAsmTeamSize(omp_get_max_threads()); }
// Called from inside a running team, the drops stay on the calling thread.
int dropTeamSize() { return omp_in_parallel() ? 1 : omp_get_max_threads(); }

// After a test: the lowest failing point cuts the path (modes 0 and 4 of the
// shank test, mode 0 of the vertical test) or flags every later non-link point.
void applyFirstFailure(ToolPath* path, int first, bool cut, bool flagRest) {
  // With the first failure at index 1 of 5 points, one point would remain, so the count becomes 0.
  // With it at index 3, points 0 to 2 stay.
  if (cut) {
    const int had = path->count;
    path->count = first;
    if (path->count == 1 && had > 1) path->count = 0;
  } else if (flagRest) {
    for (int i = first; i < path->count; ++i)
      if (!isLink(path, i)) pathSetPointKind(path, i, PATH_KIND_COLLISION);
  }
}

void reduce(ToolPath* path, const PathSettings* settings) {
  if (!modeState.skipSmoothing) pathReducePoints(path, settings->maxStep, settings->minStep);
}

// Widening goes first, because the short-run pass measures the free runs that widening leaves.
// Without a tool the radius is 0 and no run is shorter than that, so the second pass changes
// nothing.
void widenFlags(ToolPath* path, const SurfaceModel* model, double widening) {
  holderCollWidenFlags(path, widening);
  holderCollMarkShortRuns(path, model->tool ? model->tool->radius : 0.0);
}

// Writes the stored point back unchanged; the call is made for the recorded flag, which startCheck
// looks at in mode 2.
void setRecordedFlag() {
  Vec3 p{0, 0, 0};
  lastCollPointGet(&p);
  lastCollPointSet(p);
}

// Nothing is sent while path checks feed the tool-length optimiser. Mode 3 still marks its message
// as sent in that case.
void sendCollisionMessage() {
  if (!holderCollToolLenOpt()) msgSendValue(9, 6007, "* Tool holder Collision", 0.0);
}

// Steps shared by both checks: kind 3 cleared, mode 2 after a reported
// collision flags the whole path (result 0, else -1 to go on).
int startCheck(ToolPath* path) {
  for (int i = 0; i < path->count; ++i)
    if (pathPointKind(path, i) == PATH_KIND_REMOVED) pathSetPointKind(path, i, PATH_KIND_REGULAR);
  Vec3 ignored;
  // The caller returns this 0 without testing the path. It equals handleCollision's result for
  // mode 2, so a carried-over collision and a new one look alike to the outside.
  if (modeState.mode == kHolderModeFlagRest && lastCollPointGet(&ignored)) {
    for (int i = 0; i < path->count; ++i)
      if (!isLink(path, i)) pathSetPointKind(path, i, PATH_KIND_COLLISION);
    return 0;
  }
  return -1;
}

// What a collision does to the path, by mode. `shank` selects the shank
// check's variant (no keep-start call, the marked point in mode 2).
int handleCollision(SurfaceModel* model, PathSettings* settings, ToolPath* path, double widening, bool shank) {
  const int32_t mode = modeState.mode;
  // In the holder check a failed shank test has already set the keep-start mode to 1; mode 3
  // replaces that with 2 here. Both places use the same critical name because they write the same
  // setting.
  if (!shank && (mode == kHolderModeCut || mode == kHolderModeFlagRest || mode == kHolderModeReport)) {
#pragma omp critical(holderModeKeepStart)
    macroSetKeepStartMode(mode == kHolderModeReport ? 2 : 1);
  }
  switch (mode) {
    case kHolderModeCut:
    case kHolderModeLift:
      widenFlags(path, model, widening);
      // The vertical test does not cut in mode 4, so a one-point path that failed there can still
      // hold its point here.
      if (path->count == 1) path->count = 0;
      reduce(path, settings);
      return -2;
    case kHolderModeFlagRest:
      if (!modeState.reportSuppress) {
        sendCollisionMessage();
        if (shank) {
          Vec3 p{0, 0, 0};
          lastCollPointGet(&p);
          ncOutMarkPoint(p);
        }
        // A test that ended with -1 recorded no point. Raising the flag here makes later mode-2
        // checks flag their whole path in that case too.
        setRecordedFlag();
      }
      widenFlags(path, model, widening);
      reduce(path, settings);
      return 0;
    case kHolderModeReport:
      // The mark is cleared only by holderModeResetRun, so this message goes out at most once per
      // run, however many paths collide.
      if (!modeState.reportedMode3) {
        modeState.reportedMode3 = 1;
        sendCollisionMessage();
      }
      widenFlags(path, model, widening);
      reduce(path, settings);
      return 0;
    default:
      reduce(path, settings);
      return 0;
  }
}

int32_t normalMode(int32_t mode) { return mode == 1 ? kHolderModeCut : mode; }
double tipOffset(const SurfaceModel* model) { return model && model->tool ? model->tool->tipOffset : 0.0; }

}  // namespace

// ---- path checks ----------------------------------------------------------------

int holderCollCheckPathByMode(SurfaceModel* model, PathSettings* settings, ToolPath* path, int32_t mode,
                              double widening) {
  // Missing input gives the collision result, so it cannot pass for a clear path.
  if (!model || !settings || !path) return -2;
  ModeScope scope(normalMode(mode), tipOffset(model));
  const int start = startCheck(path);
  if (start >= 0) return start;
  // Because the scope is open, this call ends in holderCollVerticalTestPath, which reads the mode
  // set above. A null z-map gives -1 before that.
  const int a = holderCollTestPath(path, settings->zMap, &settings->holderDims, 0);
  int b = 0;
  const ToolShape* tool = model->tool;
  // The shank matters only where the shaft is wider than the cutter: radius 5 with shaft 12 is
  // tested (10 < 12), with shaft 10 it is not. It is tested even after a holder hit, on whatever
  // points the cut left.
  if (!holderCollToolLenOpt() && tool &&
      (modeState.forcedShank || 2.0 * tool->radius < tool->shaftDiameter))
    b = shankCollTestPath(model, path);
  // A result of -1, where nothing could be tested, is handled like a collision.
  if (a >= 0 && b >= 0) {
    reduce(path, settings);
    return 1;
  }
  return handleCollision(model, settings, path, widening, false);
}

int shankCollCheckPathByMode(SurfaceModel* model, PathSettings* settings, ToolPath* path, int32_t mode,
                             double widening) {
  if (!model || !settings || !path) return -2;
  const ToolShape* tool = model->tool;
  // Returning before the scope opens leaves the path exactly as it came: no kinds are reset and no
  // points are reduced.
  if (!modeState.forcedShank && (!tool || 2.0 * tool->radius + kTol >= tool->shaftDiameter)) return 1;
  ModeScope scope(normalMode(mode), tipOffset(model));
  const int start = startCheck(path);
  if (start >= 0) return start;
  const int b = shankCollTestPath(model, path);
  if (b >= 0) {
    reduce(path, settings);
    return 1;
  }
  return handleCollision(model, settings, path, widening, true);
}

int holderCollVerticalTestPath(ToolPath* path) {
  if (!path || path->count <= 0) return 1;
  const int n = path->count;
  const int32_t mode = modeState.mode;
  // One byte per point lets each thread write its own entries. Link points keep the zero and so
  // never count as failed.
  int8_t* failed = static_cast<int8_t*>(memAllocZero(size_t(n)));
  if (!failed) return -1;
  if (mode == kHolderModeLift) {
    // The lift searches share the lift: in point order, on this thread.
    for (int i = 0; i < n; ++i)
      if (!isLink(path, i)) failed[i] = toolAsmLiftSearch(path->points[i], &modeState.lift) < 0;
  } else {
#pragma omp parallel for schedule(static) num_threads(teamSize())
    for (int i = 0; i < n; ++i) {
      if (isLink(path, i)) continue;
      int32_t code = 0;
      failed[i] = toolAsmTestVertical(path->points[i], 1, &code) < 0;
    }
  }
  // The ascending scan makes the first failure the lowest index, whatever the thread count.
  int first = -1;
  for (int i = 0; i < n; ++i) {
    if (!failed[i]) continue;
    pathSetPointKind(path, i, PATH_KIND_COLLISION);
    if (first < 0) first = i;
  }
  memFree(failed);
  if (first < 0) return 1;
  // This has to happen inside the scope, since the reference height is subtracted from z: a point
  // at z 10 with a tip offset of 5 is recorded at z 5.
  lastCollPointFromPath(path->points[first]);
  // Modes 3 and 4 keep the whole path, with only the failing points flagged.
  applyFirstFailure(path, first, mode == kHolderModeCut, mode == kHolderModeFlagRest);
  return -2;
}

// ---- point checks ----------------------------------------------------------------

int toolDropCollidesWith(const SurfaceModel* model, const ToolShape& tool, const Vec3& point, Vec3* contact) {
  // The tool is dropped onto the model over the point. If it comes to rest clearly above the
  // point, the surface is in its way and the result is -1. Without a model there is nothing to
  // hit.
  if (!model) return 1;
  // A point with a NaN or infinite coordinate counts as colliding and is its own contact.
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) {
    if (contact) *contact = point;
    return -1;
  }
  Vec3 q = point;
  Vec3 c = point;
  int32_t touched = 0;
  // For a point at z 10, a rest at 10.005 is free and one at 10.02 collides, provided the drop
  // touched something. The negated comparison below is also true for NaN, which a plain
  // greater-than would let through as free.
  surfCalcDropPointTool(model, &tool, &q, &c, &touched);
  // A drop that ends in NaN cannot show the point free.
  if (!(q.z <= point.z + kDropReach) && (touched > 0 || !std::isfinite(q.z))) {
    if (contact) *contact = c;
    return -1;
  }
  return 1;
}

int toolDropCollides(const SurfaceModel* model, const Vec3& point, Vec3* contact) {
  if (!model || !model->tool) return 1;
  return toolDropCollidesWith(model, *model->tool, point, contact);
}

namespace {

// The two shank tools of a model's tool: its cone segment, and a flat end of
// the tool radius (or of `flatRadius` when that is given) to stand at the
// taper height; both radii become half the shank radius override when set.
void shankTools(const ToolShape& tool, double flatRadius, ToolShape* cone, ToolShape* flat) {
  *cone = tool;
  cone->type = kToolCone;
  *flat = tool;
  flat->type = kToolFlat;
  // The single-point check passes half the shaft diameter; the path test passes 0 and so gets the
  // tool radius.
  flat->radius = flatRadius > 0 ? flatRadius : tool.radius;
  flat->cornerRadius = 0;
  // The override is a diameter: 12 gives both shapes radius 6.
  if (modeState.shankRadius > 0) {
    cone->radius = modeState.shankRadius / 2;
    flat->radius = modeState.shankRadius / 2;
  }
}

}  // namespace

int shankDropCollides(const SurfaceModel* model, const Vec3& point) {
  if (!model || !model->tool) return 1;
  const ToolShape& tool = *model->tool;
  // Without a taper height there is no cone to test, unless the shank is forced.
  if (!modeState.forcedShank && std::fabs(tool.taperHeight) < kTol) return 1;
  ToolShape cone, flat;
  shankTools(tool, tool.shaftDiameter / 2, &cone, &flat);
  Vec3 c;
  if (toolDropCollidesWith(model, cone, point, &c) < 0) return -2;
  // The flat end stands on top of the taper: for a point at z 0 and a taper height of 20 it is
  // dropped against z 20.
  if (modeState.forcedShank) {
    const Vec3 raised{point.x, point.y, point.z + tool.taperHeight};
    if (toolDropCollidesWith(model, flat, raised, &c) < 0) return -2;
  }
  return 1;
}

int holderCollCheckPoint(const SurfaceModel* model, const PathSettings* /*settings*/, const Vec3& point) {
  // Any negative answer becomes -2, and the shank is dropped only when the assembly is clear.
  if (toolAsmCollidesVertical(point) < 0) return -2;
  return shankDropCollides(model, point) < 0 ? -2 : 1;
}

int shankCollCheckPoint(const SurfaceModel* model, const PathSettings* /*settings*/, const Vec3& point) {
  return shankDropCollides(model, point) < 0 ? -2 : 1;
}

int shankCollTestPath(const SurfaceModel* model, ToolPath* path) {
  if (!model || !model->tool || !path || path->count <= 0) return 1;
  const ToolShape& tool = *model->tool;
  // With no taper height the test is skipped when the shaft is no wider than the cutter, or when
  // the tool is flat or a torus with practically no corner radius. A wider shaft on another tool
  // type is still tested.
  if (!modeState.forcedShank && std::fabs(tool.taperHeight) < kTol &&
      (2.0 * tool.radius + kTol > tool.shaftDiameter || tool.type == kToolFlat ||
       (tool.type == kToolTorus && tool.cornerRadius < kTol)))
    return 1;
  ToolShape cone, flat;
  shankTools(tool, 0.0, &cone, &flat);
  const int n = path->count;
  struct PointResult {
    int8_t failed;
    Vec3 contact;
  };
  // Each thread writes only the entries of its own points, so the loop needs no lock.
  std::vector<PointResult> results(size_t(n), PointResult{0, Vec3{0, 0, 0}});
  const double raise = tool.taperHeight;
#pragma omp parallel for schedule(static) num_threads(dropTeamSize())
  for (int i = 0; i < n; ++i) {
    // Points the holder test has already flagged are neither dropped again nor fed to the
    // optimiser below.
    if (!isFree(path, i)) continue;
    const Vec3 p = path->points[i];
    Vec3 c = p;
    bool hit = toolDropCollidesWith(model, cone, p, &c) < 0;
    if (!hit) hit = toolDropCollidesWith(model, flat, Vec3{p.x, p.y, p.z + raise}, &c) < 0;
    // The drops write the contact only on a hit, so a hit found by the hook alone reports the path
    // point itself.
    if (!hit) {
      int32_t code = 0;
      hit = toolAsmVerticalHook(p, &code) < 0;
    }
    if (hit) results[size_t(i)] = PointResult{1, c};
  }
  // Flags, optimiser feeds and the lowest failure in point order.
  int first = -1;
  const bool feed = holderCollToolLenOpt() && modeState.mode != kHolderModeLift;
  for (int i = 0; i < n; ++i) {
    if (!results[size_t(i)].failed) continue;
    pathSetPointKind(path, i, PATH_KIND_COLLISION);
    if (feed) {
#pragma omp critical(holderModeFeed)
      // The returned value is not used: the point stays flagged whatever the optimiser answers,
      // unlike in holderCollTestAndCut, where the fed result decides.
      toolLenOptFeed(path->points[i], Vec3{0, 0, 1}, 5, -2);
    }
    if (first < 0) first = i;
  }
  if (first < 0) return 1;
#pragma omp critical(holderModeKeepStart)
  macroSetKeepStartMode(1);
  const int32_t mode = modeState.mode;
  const Vec3 contact = results[size_t(first)].contact;
  // With the first failure at index 3 of 8, mode 2 flags points 4 to 7, modes 0 and 4 keep points
  // 0 to 2, and other modes keep all eight. Point 3 already has its flag from the loop above.
  applyFirstFailure(path, first + 1, false, mode == kHolderModeFlagRest);
  if (mode == kHolderModeCut || mode == kHolderModeLift) applyFirstFailure(path, first, true, false);
  // Stores the contact as it is, without subtracting the reference height, and replaces a point
  // the holder test may have recorded.
  lastCollPointSet(contact);
  return -2;
}

// ---- flags of a tested path --------------------------------------------------------

void holderCollFillIsolated(ToolPath* path) {
  if (!path) return;
  // Only single points are filled: two free points between links stay free. The first and last
  // points of the path are never changed.
  for (int i = 1; i + 1 < path->count; ++i)
    if (isFree(path, i) && linkOrColl(path, i - 1) && linkOrColl(path, i + 1))
      pathSetPointKind(path, i, PATH_KIND_COLLISION);
}

void holderCollWidenFlags(ToolPath* path, double widening) {
  if (!path) return;
  const int n = path->count;
  // 1. A free point between two collision points.
  for (int i = 1; i + 1 < n; ++i)
    if (isFree(path, i) && isColl(path, i - 1) && isColl(path, i + 1))
      pathSetPointKind(path, i, PATH_KIND_COLLISION);
  if (std::fabs(widening) >= kTol && n > 0) {
    const double w = std::fabs(widening);
    // 2. Every collision run (as the test left them) widened both ways.
    std::vector<int> runs;
    // The runs are listed before any is widened; otherwise points flagged by the widening would be
    // found as part of a run and widened again.
    int first = 0, last = 0;
    for (int from = 0; holderCollNextRun(path, from, &first, &last); from = last + 1) {
      runs.push_back(first);
      runs.push_back(last);
    }
    for (size_t r = 0; r < runs.size(); r += 2) {
      double length = 0;
      // With widening 2 and points 1 apart, a run 5 to 6 grows to 3 to 8: the distance reaches 2
      // at point 3, which is still flagged, and 3 at point 2, which stops it. A link also stops
      // it, even with distance left.
      for (int j = runs[r] - 1; j >= 0 && !isLink(path, j); --j) {
        length += vec3Distance(path->points[j], path->points[j + 1]);
        if (length > w) break;
        pathSetPointKind(path, j, PATH_KIND_COLLISION);
      }
      length = 0;
      for (int j = runs[r + 1] + 1; j < n && !isLink(path, j); ++j) {
        length += vec3Distance(path->points[j], path->points[j - 1]);
        if (length > w) break;
        pathSetPointKind(path, j, PATH_KIND_COLLISION);
      }
    }
    // 3. Free runs shorter than the widening.
    for (int from = 0; holderCollNextFreeRun(path, from, &first, &last); from = last + 1)
      if (pathRangeLength(path, first, last) < w)
        for (int j = first; j <= last; ++j) pathSetPointKind(path, j, PATH_KIND_COLLISION);
  }
  // This pass runs even when the widening is zero.
  holderCollFillIsolated(path);
}

void holderCollMarkShortRuns(ToolPath* path, double radius) {
  if (!path) return;
  bool started = false;
  int first = 0, last = 0, touches = 0;
  // Free runs ahead of the first one that borders a collision are left alone. From that run on,
  // each one shorter than the radius is flagged, even between links: with radius 5, length 3 is
  // flagged and length 5 stays.
  for (int from = 0; holderCollNextFreeRun(path, from, &first, &last, &touches); from = last + 1) {
    if (touches) started = true;
    if (started && pathRangeLength(path, first, last) < radius)
      for (int j = first; j <= last; ++j) pathSetPointKind(path, j, PATH_KIND_COLLISION);
  }
}

namespace {

// Finds the next unbroken stretch of member points at or after the start index; both ends are
// inclusive, so callers continue at last + 1. When none is left it returns 0 and does not touch
// the outputs.
int nextRunOf(const ToolPath* path, int from, int* first, int* last, bool (*member)(const ToolPath*, int)) {
  if (!path || from < 0) return 0;
  int i = from;
  while (i < path->count && !member(path, i)) ++i;
  if (i >= path->count) return 0;
  *first = i;
  while (i + 1 < path->count && member(path, i + 1)) ++i;
  *last = i;
  return 1;
}

}  // namespace

int holderCollNextRun(const ToolPath* path, int from, int* first, int* last) {
  return nextRunOf(path, from, first, last, isColl);
}

int holderCollNextFreeRun(const ToolPath* path, int from, int* first, int* last) {
  return nextRunOf(path, from, first, last, isFree);
}

int holderCollNextFreeRun(const ToolPath* path, int from, int* first, int* last, int* touchesCollision) {
  // Link neighbours and the ends of the path do not count as touching a collision.
  if (!nextRunOf(path, from, first, last, isFree)) return 0;
  *touchesCollision = (*first > 0 && isColl(path, *first - 1)) || (*last + 1 < path->count && isColl(path, *last + 1));
  return 1;
}

// ---- state --------------------------------------------------------------------------

void holderCollSetLift(double lift) { modeState.lift = lift; }
double holderCollGetLift() { return modeState.lift; }
void holderCollSetSkipSmoothing(int32_t on) { modeState.skipSmoothing = on; }
int32_t holderCollGetSkipSmoothing() { return modeState.skipSmoothing; }
int32_t holderCollModeCheckActive() { return modeState.active; }
int32_t holderCollModeCurrent() { return modeState.mode; }
// Zero outside a check, so lastCollPointFromPath then records the point unshifted.
double holderCollReferenceHeight() { return modeState.referenceHeight; }
void holderCollSetForcedShank(int32_t on) { modeState.forcedShank = on; }
void holderCollSetReportSuppress(int32_t on) { modeState.reportSuppress = on; }
void holderCollSetShankRadius(double radius) { modeState.shankRadius = radius; }

// Must not run during a check: it would clear the active mark, and holderCollTestPath would no
// longer take the vertical test.
void holderModeResetRun() { modeState = HolderModeState(); }
