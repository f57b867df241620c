/*
 * Recomputes tool axes run by run: tiltApplyToPath cuts the path into runs with tiltNextRun,
 * copies a run into a work path, sends it through tiltRunStrategy and writes the result back in
 * place. Inside tiltRunStrategy the order is fixed: the strategy from runTable, the join to the
 * previous run's end, the re-tilt, the holder check, then recording the run's end. That recorded
 * end lives in the shared TiltContext and shapes the start of the next run, so runs have to be
 * processed in path order. A context must be set before the first run, and tiltDriverResetRun
 * clears the carried state so that a new path does not join an old end.
 */
#include "flank/tilt_driver.h"

#include "collision/holder_check.h"
#include "collision/tool_len_opt.h"
#include "flank/auto_tilt.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search_sym.h"
#include "flank/path_settings.h"
#include "flank/tilt_connect.h"
#include "flank/tilt_crange.h"
#include "flank/tilt_curves.h"
#include "flank/tilt_inner_offset.h"
#include "flank/tilt_path.h"
#include "flank/tilt_strategies.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "macros/macro_def.h"
#include "macros/owned.h"
#include "surface/surf_model.h"

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Module-wide state: the driver borrows the context and never frees it, so it must outlive the
// runs that use it.
struct TiltDriverState {
  TiltContext* context = nullptr;
  int calls = 0;
  int32_t keepCopy = 0;
};
TiltDriverState driver;

constexpr Vec3 kUp{0, 0, 1};
// The axis recorded before the end of a run of one point.
constexpr Vec3 kDefaultAxisBeforeEnd{0, 0, 0};
constexpr double kTol = 1e-5;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kBlendRadii = 5.0;

constexpr int kMsgTiltProblem = 6014;
constexpr int kMsgToolCollision = 6007;

double toolRadius(const SurfaceModel* model) { return model && model->tool ? model->tool->radius : 0.0; }

bool axesDiffer(const Vec3& a, const Vec3& b) {
  return !vec3WithinTol(a, b, kTol);
}

// The automatic strategy: the fan averaging with its range fit, or the
// height grid (built once) and the tilt away from the higher cells.
int automaticTilt(SurfaceModel* model, ToolPath* run, PathSettings* settings, const TiltContext& ctx) {
  // Handed over before the choice of method, so the fan averaging and the grid tilt both start
  // from the carried end.
  if (ctx.havePrevious) autoTiltSetPrevious(ctx.previousEnd, ctx.previousEndAxis, ctx.axisBeforeEnd);
  if (ctx.fan == 1) {
    const double radius = toolRadius(model);
    autoTiltSetJoinDistance(radius);
    const int r = tiltFanAverage(run, radius, ctx.sideMode, settings->tiltAngle);
    if (r < 0) return r;
    return autoTiltRange(run, 0, run->count - 1, settings, 0);
  }
  autoTiltBuildGrid(model, ctx.gridSize);
  return autoTiltPath(settings, run, 0);
}

// The spline tilt curve reads each point's curve parameter from the x of its
// axis: the driver puts the point's path parameter there. A point that the
// curve gives no aim point gets NaN instead, so that no step limit or
// smoothing takes it for an axis, and its own axis back afterwards.
int splineTilt(ToolPath* run, PathSettings* settings, const TiltContext& ctx) {
  if (!run->axes) return -1;
  // Saved before the loop below overwrites the x components, because the own axes cannot be
  // recovered from the run afterwards.
  std::vector<Vec3> own(run->axes, run->axes + run->count);
  for (int i = 0; i < run->count; ++i) {
    Vec3 aim;
    const double t = run->params[i];
    // An aim point within 1e-5 of the run point gives no usable direction, so that point is
    // treated like one without an aim.
    const bool aims = tiltSplineAxisTarget(t, ctx.innerOffsetDistance, ctx.splineCap, ctx.spline, &aim) == 1 &&
                      vec3Distance(aim, run->points[i]) >= kTol;
    run->axes[i].x = aims ? t : std::numeric_limits<double>::quiet_NaN();
  }
  const int r = tiltSplineCurve(run, ctx.spline, settings, ctx.innerOffsetDistance, ctx.splineCap);
  // Byte 0 marks the points that got no axis from the curve. The second bound keeps the index
  // inside the saved copy should the run's count have changed.
  for (int i = 0; i < run->count && i < int(own.size()); ++i)
    if (run->bytes[i] == 0) run->axes[i] = own[size_t(i)];
  return r;
}

int innerOffsetTilt(SurfaceModel* model, ToolPath* run, PathSettings* settings, const TiltContext& ctx) {
  switch (ctx.innerOffsetMode) {
    case 0:
      return tiltInnerOffsetSearch(model, run, settings, ctx.guide, ctx.sideMode, ctx.innerOffsetDistance);
    case 1:
      return tiltInnerOffset(run, settings, ctx.innerOffsetDistance);
    case 2:
      return tiltInnerOffsetGuided(run, settings, ctx.guide, ctx.guideTiltDeg, ctx.innerOffsetDistance);
    default:
      return splineTilt(run, settings, ctx);
  }
}

// Keeps the axes the run came with and just limits their tilt; no new direction is computed.
int limitTilt(ToolPath* run, const PathSettings* settings) {
  if (!run->axes) return -1;
  for (int i = 0; i < run->count; ++i) axisLimitTiltFramed(&run->axes[i], settings->maxTilt);
  return 1;
}

// The strategy table.
int runTable(SurfaceModel* model, ToolPath* run, PathSettings* s, TiltContext& ctx) {
  switch (s->tiltStrategy) {
    case 1:
      return tiltKeyVectors(run, s);
    case 3:
      return ctx.sync ? tiltCurveSync(run, ctx.curves, s, ctx.reverse)
                      : tiltCurveNearest(run, ctx.curves, s, ctx.directionKind, ctx.nearest3D);
    case 4:
      return innerOffsetTilt(model, run, s, ctx);
    case 5:
      return ctx.sync ? tiltCurveSyncStepLimited(run, ctx.curves, s, ctx.reverse)
                      : tiltCurvesWeighted(run, ctx.curves, s, ctx.directionKind, ctx.nearest3D);
    case 6:
      return axisSetFixedOnPath(s, run, ctx.fixedAzimuthDeg, ctx.fixedTiltDeg);
    case 7:
      return 1;
    case 8:
      return tiltNodeKeys(run, ctx.keyCurves, s, &ctx.lastKeyNode);
    case 9:
      return tiltChordAvoid(run, s, ctx.reverse, ctx.recheck);
    case 10:
      return tiltRadial(s, run, ctx.sideTilt, ctx.sideShift, 0);
    case 11:
      // The context holds this range in degrees and the strategy gets radians, so 90 arrives as
      // about 1.5708. The radial cases' sideTilt is already in radians and is passed unscaled.
      return tiltCrange(model, run, s, ctx.sideMode, ctx.cRangeDeg * kDegToRad, ctx.keepGoing, ctx.directions,
                        ctx.fan);
    case 13:
      return limitTilt(run, s);
    case 14:
      return tiltRadial(s, run, ctx.sideTilt, ctx.sideShift, 1);
    default:  // 2, 12 and every number not listed
      return automaticTilt(model, run, s, ctx);
  }
}

// The re-tilt by axis sectors with the context's break list: 1 when it is
// off, else its result (negative on failure).
int retilt(SurfaceModel* model, ToolPath* run, PathSettings* settings, TiltContext& ctx) {
  if (settings->retilt == 0) return 1;
  // Three settings travel in one vector: spread limit in x, connecting radius in y, lift height in
  // z. Only x is copied back after the call.
  Vec3 params{settings->sectorSpreadLimitDeg, settings->connectRadius, settings->connectLiftHeight};
  const int r = tiltAvoidByConnect(run, &params, &ctx.breaks, model, settings, 1);
  settings->sectorSpreadLimitDeg = params.x;  // clamped by the search
  return r;
}

// 6007 unless the tool-length optimiser reports the collisions itself; the
// re-tilt and the holder check each have their own label.
void sendCollision(const char* label) {
  if (toolLenOptReportUnresolved(0) == 0) msgSendValue(9, kMsgToolCollision, label, 0.0);
}

// The run written back over points first .. last of the path: removed when
// empty, a single point kept with its own parameter, else the stretch
// replaced. The count of points written, or -1 (path unchanged).
int writeBack(ToolPath* path, int first, int last, const ToolPath* run) {
  if (run->count == 0) {
    pathRemoveRange(path, first, last);
    return 0;
  }
  if (run->count == 1) {
    path->points[first] = run->points[0];
    path->params[first] = run->params[0];
    path->flags[first] = pathStoredFlag(run->flags[0]);
    path->axes[first] = run->axes[0];
    path->bytes[first] = run->bytes[0];
    if (last > first) pathRemoveRange(path, first + 1, last);
    return 1;
  }
  // The return value is the run's new length, not the old stretch's, because the caller continues
  // its search from first plus this count.
  return pathReplaceRange(path, first, last, run) < 0 ? -1 : run->count;
}

}  // namespace

TiltContext tiltContextInitial() { return TiltContext{}; }

void tiltSetContext(TiltContext* context) { driver.context = context; }
TiltContext* tiltContext() { return driver.context; }
int tiltCallCount() { return driver.calls; }
void tiltSetKeepCopy(int32_t on) { driver.keepCopy = on; }
int32_t tiltKeepCopy() { return driver.keepCopy; }

int tiltRestoreAzimuths(ToolPath* path, const ToolPath* copy) {
  if (!path || !copy || path->count != copy->count || !path->axes || !copy->axes) return -1;
  // All copy axes are tested before the first one is written, so a vertical axis late in the copy
  // cannot leave the path half changed. A vertical axis has no azimuth, and its h would be a
  // divisor near 0 below.
  for (int i = 0; i < copy->count; ++i)
    if (std::hypot(copy->axes[i].x, copy->axes[i].y) < kTol) return -1;
  for (int i = 0; i < path->count; ++i) {
    const Vec3& c = copy->axes[i];
    const double h = std::hypot(c.x, c.y);
    const Vec3 toward{c.x / h, c.y / h, 0.0};
    Vec3 out = kUp;
    // Example: a copy axis (0.6, 0, 0.8) gives the direction (1, 0, 0); a path axis with z 0.866
    // stands about 30 degrees from +Z, so the result is about (0.5, 0, 0.866).
    axisRotateToward(&out, kUp, toward, mathAcosClamped(path->axes[i].z));
    path->axes[i] = out;
  }
  return 1;
}

int tiltBlendStartFromPrevious(ToolPath* path, const Vec3& previousAxis, const PathSettings* settings) {
  if (!path || !settings) return -1;
  BcAngleList* list = bcAngleListCreate(path, settings->tiltAngle, settings->maxTilt);
  if (!list) return 0;
  for (int i = 0; i < list->count && i < path->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    bcVectorToB(path->axes[i], &e.b);
    bcVectorToC(path->axes[i], &e.c);
    // The allowed C range may be lopsided: a C of 90 with allowances 10 and 20 gives 80 to 110.
    e.cLow = e.c - settings->avoidCWidthA;
    e.cHigh = e.c + settings->avoidCWidthB;
  }
  // The C angles were taken from the axes one by one, so neighbours can differ by a full turn;
  // this has to be evened out before the blend works along them.
  bcAngleListUnwrapC(list);
  const int r = bcBlendStartFromAxis(path, list, previousAxis, kBlendRadii * settings->holderDims.radius);
  // A negative blend result skips the rebuild, so the path keeps its axes; the list is freed
  // either way.
  if (r >= 0)
    for (int i = 0; i < list->count && i < path->count; ++i)
      bcVectorFromAngles(&path->axes[i], list->entries[i].c, list->entries[i].b);
  bcAngleListFree(list);
  return r;
}

int tiltRunStrategy(SurfaceModel* model, ToolPath* run, const PathSettings* settings) {
  if (!settings || !run) return -1;
  // Strategies and the re-tilt may write to the settings (the spread limit is one such value), so
  // they work on a copy and the caller's settings stay as they were for the next run.
  PathSettings s = *settings;
  ++driver.calls;
  TiltContext* ctx = driver.context;
  if (!ctx) return -1;

  const bool crange = s.tiltStrategy == 11;
  const int16_t collisionCheck = s.collisionCheck;
  // The strategies would otherwise run their own holder check on axes that the join and the
  // re-tilt can still change. The saved value is put back after the strategy, and the check then
  // runs once on the final axes.
  if (!crange) s.collisionCheck = 0;
  OwnedPath copy;
  if (driver.keepCopy && run->axes) {
    copy.reset(pathCreate(run->count + 1, 1));
    if (copy && pathCopy(copy.get(), run) < 0) copy.reset(nullptr);
  }
  const int strategy = runTable(model, run, &s, *ctx);
  if (copy) tiltRestoreAzimuths(run, copy.get());
  s.collisionCheck = collisionCheck;
  // Every negative strategy result, a -2 included, leaves here as -1; -2 from this function means
  // a collision found in the re-tilt or the holder check.
  if (strategy < 0) {
    msgSendValue(9, kMsgTiltProblem, "* Problems during tilt angle calculation", 0.0);
    return -1;
  }
  const bool changed = strategy == 2;

  // Joined to the previous run's end: its start turned away from that axis,
  // and the B/C avoidance told that a tilt check follows.
  bool joined = false;
  if (ctx->havePrevious && s.avoidStrategy > 0 && run->count > 0 && run->axes &&
      vec3Distance(run->points[0], ctx->previousEnd) < kTiltJoinDistance) {
    // Equal axes within 1e-5 need no blend, but the run still counts as joined and the avoid
    // context is set.
    if (axesDiffer(run->axes[0], ctx->previousEndAxis)) tiltBlendStartFromPrevious(run, ctx->previousEndAxis, &s);
    linkMacroSetAvoidContext(1);
    joined = true;
  }
  const bool holderCheck = s.collisionCheck != 0 && !crange;

  if (retilt(model, run, &s, *ctx) < 0) {
    if (joined) linkMacroSetAvoidContext(0);
    sendCollision("* Cancel because of Tool Collision");
    // An empty run makes writeBack remove the stretch from the path, so none of the colliding
    // points remain.
    run->count = 0;
    return -2;
  }
  // With a holder check still to come the avoid context stays set going into it.
  if (joined && !holderCheck) linkMacroSetAvoidContext(0);
  if (holderCheck && holderCollCheckPath(&s, run, s.avoidCollision) < 0) {
    tiltMarkLastCollision();
    sendCollision("* Kollision mit Kegel festgestelt");
    return -2;
  }

  // Reached only when no step failed, so a failed run leaves the previously carried end in place.
  if (run->count > 0 && run->axes) {
    ctx->havePrevious = 1;
    ctx->previousEndAxis = run->axes[run->count - 1];
    ctx->previousEnd = run->points[run->count - 1];
    ctx->axisBeforeEnd = run->count > 1 ? run->axes[run->count - 2] : kDefaultAxisBeforeEnd;
  }
  return changed ? 2 : 1;
}

int tiltApplyToPath(SurfaceModel* model, const PathSettings* settings, ToolPath* path) {
  if (!path || path->count == 0) return 0;
  if (!path->axes || !settings) return -1;
  // One work path is reused for all runs; sized for the whole path, it has room for the longest of
  // them.
  OwnedPath work(pathCreate(path->count, 1));
  if (!work) return -1;
  int combined = 0;
  int start = 0, first = -1, last = -1;
  while (tiltNextRun(start, path, &first, &last) == 1) {
    if (first == last) {
      pathSetPointKind(path, first, PATH_KIND_LINK);
      start = first + 1;
      continue;
    }
    if (pathCopyRange(work.get(), path, first, last) < 0) {
      combined = -1;
      path->count = first;
      break;
    }
    int r = tiltRunStrategy(model, work.get(), settings);
    // A 2 outlasts later 1s, while a failure replaces it: results 1, 2, 1 combine to 2, and 2
    // followed by -2 gives -2.
    if (!(r == 1 && combined == 2)) combined = r;
    // Written back even after a failure, so that the points left in the run survive before the
    // path is cut behind them.
    const int written = writeBack(path, first, last, work.get());
    if (written < 0) {
      // The run's new axes cannot be stored: the path ends before it.
      combined = r = -1;
      path->count = first;
      break;
    }
    if (r < 0) {
      // Example: a failed run at points 10 to 19 that was cut to 4 points ends the path at a count
      // of 14, dropping everything behind it.
      if (path->count > first + written) path->count = first + written;
      break;
    }
    // The stretch may have changed length, so last is no longer valid: a run from 10 to 19 written
    // back as 6 points continues at 16, and an emptied one at 10 again.
    start = first + written;
  }
  return combined;
}

// Leaves the context pointer, the keep-copy switch and the strategy parameters alone; without a
// context just the call counter is reset.
void tiltDriverResetRun() {
  driver.calls = 0;
  if (TiltContext* ctx = driver.context) {
    ctx->havePrevious = 0;
    ctx->previousEnd = Vec3{0, 0, 0};
    ctx->previousEndAxis = Vec3{0, 0, 0};
    ctx->axisBeforeEnd = Vec3{0, 0, 0};
    ctx->lastKeyNode = nullptr;
    ctx->breaks.breakCount = 0;
  }
}
