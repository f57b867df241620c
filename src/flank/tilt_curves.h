// The tilt strategies that point the tool axes of a cutting run toward or
// away from given curves:
// - toward the nearest point of one tilt curve (tiltCurveNearest);
// - away from several tilt curves, weighted by their distances
//   (tiltCurvesWeighted);
// - toward (or away from) the curve point at the same share of length as the
//   run point (tiltCurveSync, tiltCurveSyncStepLimited);
// - toward an aim point behind a spline tilt curve of point pairs, found by
//   the spline parameter that each run point carries in its axis' x
//   (tiltSplineCurve).
// The point byte of a run point becomes 1 where the strategy gave the point
// an axis and 0 where it left it. Everything runs on the calling thread (the
// holder check at the end runs its own thread team).
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct ToolPath;

// A node of a list of tilt curves.
struct TiltCurve {
  int32_t count;
  Vec3* points;
  TiltCurve* next;
};

// One entry of a spline tilt curve: the pair A, B and the base point Q.
struct TiltSplineEntry {
  Vec3 a;
  Vec3 b;
  Vec3 q;
};
static_assert(sizeof(TiltSplineEntry) == 72, "three points per entry");

// Entries with one parameter each in ascending order (the parameters may be
// null for a single entry).
struct TiltSplineCurve {
  int32_t count;
  TiltSplineEntry* entries;
  double* params;
};

// Direction kinds of the nearest-point strategies: 1 the unit direction to
// (or from) the curve point itself, 2 +Z turned toward it by at most
// *TILT_ANGLE, any other +Z turned toward it by exactly *TILT_ANGLE.
enum TiltDirectionKind : int32_t { kTiltDirectAxis = 1, kTiltLimitedAxis = 2 };

// ---- the strategies ----------------------------------------------------------------
// Each sets the axis step tolerance from the settings, gives the run its
// axes, smooths them with *SMOOTH_5AX (axisSmoothAngles over *SINTERVAL) and
// with *COLL_CHECK holds the run to the holder check. 1, -2 on a collision
// (message 6012 unless the tool-length optimiser reported; the synchronised
// two send 6007 and 6012), -1 for a null run, a run without axes, no curve
// list, a curve of fewer than two points (every curve of the list for the
// weighted strategy, the first for the others) or a run whose parameter span
// is below 1e-5 (synchronised).

// Toward the nearest point of the first curve (3D, or x-y with `nearest3D` 0).
int tiltCurveNearest(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int kind, int nearest3D);
// Away from every curve of the list.
int tiltCurvesWeighted(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int kind, int nearest3D);
// Toward the first curve's point at the same share of length (the curve
// taken backwards with `reverse`).
int tiltCurveSync(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int reverse);
// Away from it, step-limited when not smoothed.
int tiltCurveSyncStepLimited(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int reverse);
// Toward the aim point Q - u a of each run point's spline parameter (the x
// of its axis), u the unit direction from Q to the middle of the pair (its z
// capped at Q's); a check point at the x-y distance `cap` from Q along u (or
// 2 cap along it) must lie 1e-5 or more from Q, so a cap of 0 fails every
// point. Then step-limited, limited to *TILT_ANGLE and *TILT_MAX and smoothed
// or step-limited; a point whose parameter fails keeps its axis (byte 0).
// 1, or -2 on a collision (6012 unless the optimiser reported, the last
// collision point marked); -1 for a null run or one without axes.
int tiltSplineCurve(ToolPath* run, const TiltSplineCurve* curve, PathSettings* settings, double distance, double cap);

// ---- inner operations --------------------------------------------------------------

// Axes toward the nearest point q of the first curve: a point within 1e-5 of
// the curve gets (0, 0, 1), byte 0 and message 6010; else (q - P) / d with
// `nearest3D` or kind 1, otherwise tiltTowardCurvePoint (limited for kind 2);
// unless kind 1 limited to *TILT_ANGLE from +Z; then to *TILT_MAX; byte 1.
// 1, -1 on bad input.
int tiltCurveAxesNearest(ToolPath* run, const TiltCurve* curves, const PathSettings* settings, int kind,
                         int nearest3D);
// Axes away from every curve: the curves within 1e-5 of the point are left
// out (message 6010 each); of two or more the directions away from them are
// summed with weights 1 / d^3, normalised and (unless kind 1) limited to
// *TILT_ANGLE; of one the direction away from it; then limited to
// *TILT_MAX, byte 1. With none left the axis stays, byte 0. 1, -1 on bad input.
int tiltCurveAxesWeighted(ToolPath* run, const TiltCurve* curves, const PathSettings* settings, int kind,
                          int nearest3D);
// Axes toward (sign 1) or away from (sign 2) the first curve's point at the
// run point's share of the run's parameter span, limited to *TILT_ANGLE and
// *TILT_MAX. 1, -1 on bad input or no memory.
int tiltCurveAxesSync(const TiltCurve* curves, ToolPath* run, const PathSettings* settings, int sign, int reverse);
// d = sign unit(curve point - path point); out = +Z turned toward d by at
// most (limited) or exactly the angle. 1, or 0 (out untouched) when the two
// points lie within 1e-5 of each other.
int tiltTowardCurvePoint(double angle, int sign, int limited, const Vec3& curvePoint, const Vec3& pathPoint,
                         Vec3* out);
// The base point Q, the pair A, B (their z capped at Q's) and their middle M
// at the parameter t: 1, or 0 when t lies outside the parameters (1e-5
// slack) or the curve has no entries.
int tiltSplineCurvePoint(double t, const TiltSplineCurve* curve, Vec3* q, Vec3* a, Vec3* b, Vec3* m);
// The aim point at t: 1, or 0 when t fails, M lies within 1e-5 of Q or the
// check point within 1e-5 of Q.
int tiltSplineAxisTarget(double t, double distance, double cap, const TiltSplineCurve* curve, Vec3* out);
