// The tilt driver: recomputes the tool axes of a path run by run by one of
// the tilt strategies (tilt_strategies.h, tilt_crange.h, tilt_curves.h,
// tilt_inner_offset.h, auto_tilt.h, the fixed axis and the tilt limit of
// geometry/axis.h), checks each run against the tool holder and keeps the end
// of the run so that the next one can start from it.
//
// The strategies' parameters and the carried end live in one TiltContext,
// reached through a module-wide pointer that is null when the module loads
// and that nothing in the cycle sets (tiltSetContext is for tests); without
// it every run fails at once. Path sequencing and the element generator's
// infeed reach the driver only behind their own switches, which also stay 0.
//
// Everything runs on the calling thread with module-wide state; the holder
// checks and the B/C searches inside run their own thread teams, so results
// do not depend on the thread count.
#pragma once

#include "geometry/vec.h"
#include "macros/axis_intervals.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct TiltCurve;
struct TiltKeyNode;
struct TiltSplineCurve;
struct ToolPath;

// The parameters of the tilt strategies and the state carried from run to
// run. The driver reads the parameters and writes only the carried end and
// lastKeyNode; whoever fills the record owns the curves, paths and lines it
// points to.
struct TiltContext {
  // carried from one run to the next
  int32_t havePrevious;
  Vec3 previousEnd;
  Vec3 previousEndAxis;
  Vec3 axisBeforeEnd;  // axis of the point before the previous end
  // tilt curves (3, 5) and key curves (8)
  TiltCurve* curves;
  int32_t sync;     // 3 and 5: pair points by share of length
  int32_t reverse;  // 3 and 5 with sync, and 9: the curve or chord reversed
  TiltKeyNode* keyCurves;
  const TiltKeyNode* lastKeyNode;  // written by strategy 8
  // inner offset and spline tilt curve (4), fixed axis (6)
  ToolPath* guide;
  int32_t innerOffsetMode;  // 0 search, 1 plain, 2 guided, 3 and above the spline tilt curve
  int32_t sideMode;         // 4, 11 and the fan averaging
  double innerOffsetDistance;
  double guideTiltDeg;      // sub-mode 2
  double fixedAzimuthDeg;
  double fixedTiltDeg;
  // automatic tilt (2, 12, every number not listed)
  int32_t gridSize;
  int32_t fan;              // 1: fan averaging
  PathBreakList breaks;     // plan lines for the re-tilt's stretch boundaries
  // C range (11), chord (9)
  double cRangeDeg;
  int32_t keepGoing;
  int32_t directions;
  int32_t recheck;
  // spline tilt curve (4, sub-mode 3 and above)
  TiltSplineCurve* spline;
  double splineCap;
  // 3 and 5 without sync
  int32_t directionKind;
  int32_t nearest3D;
  // radial (10, 14): radians and a length
  double sideTilt;
  double sideShift;
};

// Every field 0 or null.
TiltContext tiltContextInitial();

// The module-wide context (null at load; tests only).
void tiltSetContext(TiltContext* context);
TiltContext* tiltContext();
// How often tiltRunStrategy was called this run (counted, read by tests).
int tiltCallCount();
// With the keep-copy switch (0 at load, tests only) each run keeps its own
// azimuths through the strategy (tiltRestoreAzimuths on a copy taken before).
void tiltSetKeepCopy(int32_t on);
int32_t tiltKeepCopy();
// A first point within this distance of the previous end joins that run.
constexpr double kTiltJoinDistance = 1.5;

// Every cutting run of the path (tiltNextRun) through tiltRunStrategy on a
// copy of its own, written back in place: a run emptied by the driver is
// removed, one cut to a single point keeps that point with its parameter, any
// other replaces its stretch (pathReplaceRange). A single-point run becomes
// kind 2 untouched. A negative result ends the path after the written-back
// run. 0 for an empty path or one of single points only; otherwise 1, 2 when
// some run reported 2 and none failed later, or the first negative result
// (-1 also for a path without axes, no memory or a failed write-back).
int tiltApplyToPath(SurfaceModel* model, const PathSettings* settings, ToolPath* path);

// One run on a copy of the settings: the strategy *TILT_STRATEGY (with
// *COLL_CHECK off unless it is 11), the join to the previous end, the re-tilt
// when its switch is on, the holder check with *COLL_CHECK (not for 11), and
// the run's end recorded in the context. 1; 2 when the strategy reported a
// noticeable change; -1 when the strategy fails (message 6014) or there is no
// context; -2 for a collision left (message 6007 unless the tool-length
// optimiser reported it; the re-tilt empties the run, the holder check leaves
// it as it cut it).
int tiltRunStrategy(SurfaceModel* model, ToolPath* run, const PathSettings* settings);

// The start of the path turned smoothly away from the previous axis: the
// run's B/C angles (C ranges from the settings' two C allowances, unwrapped),
// the first 5 tool radii blended from the previous axis (bcBlendStartFromAxis)
// and the axes rebuilt from their angles. The blend's result; 0 (nothing
// changed) when the angle list cannot be made.
int tiltBlendStartFromPrevious(ToolPath* path, const Vec3& previousAxis, const PathSettings* settings);

// Each axis of `path` takes the azimuth of the same axis of `copy` and keeps
// its angle from +Z. 1, or -1 with the path unchanged when the counts differ,
// either has no axes or some copy axis is vertical (plan part below 1e-5).
int tiltRestoreAzimuths(ToolPath* path, const ToolPath* copy);

// Run start: the context's carried end and last key curve, the call counter.
void tiltDriverResetRun();
