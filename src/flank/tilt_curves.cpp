/*
 * Tilts the axes of a run toward or away from guide curves, then smooths them and checks the
 * holder. Guide points are found in one of three ways: the nearest point on one or several curves,
 * the point at the same share of the length, or a spline entry looked up by parameter. The inner
 * operations write an axis per point and set its byte to 1, or to 0 where the curve gave no usable
 * direction; the strategies wrap them, set the step tolerance first and run the holder check last,
 * on the final axes. A negative result can leave the run with axes already changed.
 */
#include "flank/tilt_curves.h"

#include "collision/tool_len_opt.h"
#include "flank/axis_smooth.h"
#include "flank/path_settings.h"
#include "flank/tilt_path.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/path_reduce.h"
#include "geometry/seg3.h"
#include "geometry/toolpath.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr Vec3 kUp{0, 0, 1};

bool usableCurve(const TiltCurve* curve) { return curve && curve->count >= 2 && curve->points; }

bool usableRun(const ToolPath* run) { return run && run->axes; }

void warnOnCurve() { msgSendValue(9, 6010, "* Warning: Distance to Tilt Curve = 0.0", 0.0); }

// The nearest point of the curve to p (3D, or in x-y with the 3D distance to
// the point found) and its distance. With `vertical3D`, a nearest segment
// that has no x-y length is searched in 3D.
double nearestOnCurve(const TiltCurve* curve, const Vec3& p, int nearest3D, bool vertical3D, Vec3* q) {
  // The index names the end point of the nearest segment, so the segment runs from index - 1 to
  // index.
  int index = 1;
  *q = curve->points[0];
  if (nearest3D) return seg3PolylineNearest(curve->points, curve->count, p, q, &index);
  seg3PolylineNearestXY(curve->points, curve->count, p, q, &index);
  // On a vertical segment all points are equally near in x-y, so the plan search cannot choose a
  // height; the 3D search does.
  if (vertical3D && index >= 1 && index < curve->count) {
    const Vec3& a = curve->points[index - 1];
    const Vec3& b = curve->points[index];
    if (vec2Distance(a, b) < kGeomTol) seg3NearestPoint(a, b, p, q);
  }
  return vec3Distance(*q, p);
}

// The ending of the two nearest-point strategies.
int nearestEnding(ToolPath* run, PathSettings* settings) {
  // Smoothing comes before the holder check because it changes the axes that the check has to
  // judge.
  if (settings->axisSmoothing != 0) axisSmoothAngles(run, settings->smoothingInterval);
  if (tiltHolderCheck(settings, run) < 0) {
    if (toolLenOptReportUnresolved(0) == 0) msgSendValue(9, 6012, "* Abbruch der Bewegung", 0.0);
    return -2;
  }
  return 1;
}

// The ending of the two synchronised strategies after their smoothing.
int syncEnding(ToolPath* run, PathSettings* settings) {
  // Unlike nearestEnding, both messages are sent on each failure, without asking
  // toolLenOptReportUnresolved.
  if (tiltHolderCheck(settings, run) < 0) {
    msgSendValue(9, 6007, "* Kollision mit Kegel festgestelt", 0.0);
    msgSendValue(9, 6012, "* Abbruch der Bewegung", 0.0);
    return -2;
  }
  return 1;
}

Vec3 mix(const Vec3& a, const Vec3& b, double t) { return vec3Add(a, vec3Scale(t, vec3Sub(b, a))); }

}  // namespace

// ---- inner operations --------------------------------------------------------------

int tiltTowardCurvePoint(double angle, int sign, int limited, const Vec3& curvePoint, const Vec3& pathPoint,
                         Vec3* out) {
  const Vec3 v = vec3Sub(curvePoint, pathPoint);
  const double len = vec3Length(v);
  // Written as a negated comparison so that a NaN length is refused together with a too short one.
  if (!(len >= kGeomTol)) return 0;
  // With sign 1 the direction points at the curve, with -1 away from it; dividing by the length
  // makes it a unit vector.
  const Vec3 d = vec3Scale(double(sign) / len, v);
  if (limited)
    axisLimitToCone(out, kUp, d, angle);
  else
    axisRotateToward(out, kUp, d, angle);
  return 1;
}

// Uses only the first curve of the list; its next pointer is not followed.
int tiltCurveAxesNearest(ToolPath* run, const TiltCurve* curves, const PathSettings* settings, int kind,
                         int nearest3D) {
  if (!usableRun(run) || !settings || !usableCurve(curves)) return -1;
  for (int i = 0; i < run->count; ++i) {
    const Vec3 p = run->points[i];
    Vec3 q;
    const double d = nearestOnCurve(curves, p, nearest3D, false, &q);
    // A point lying on the curve has no direction to it, so it gets the vertical axis and byte 0,
    // and the run carries on.
    if (!(d >= kGeomTol)) {
      warnOnCurve();
      run->axes[i] = kUp;
      run->bytes[i] = 0;
      continue;
    }
    Vec3 axis;
    if (nearest3D || kind == kTiltDirectAxis)
      axis = vec3Scale(1.0 / d, vec3Sub(q, p));
    else if (!tiltTowardCurvePoint(settings->tiltAngle, 1, kind == kTiltLimitedAxis, q, p, &axis))
      return -1;
    // The tiltAngle limit is skipped for kTiltDirectAxis, while the maxTilt limit applies to every
    // kind.
    if (kind != kTiltDirectAxis) axisLimitTilt(&axis, settings->tiltAngle);
    axisLimitTiltFramed(&axis, settings->maxTilt);
    run->axes[i] = axis;
    run->bytes[i] = 1;
  }
  return 1;
}

// The whole list is checked before the first axis is written, so one unusable curve rejects the
// call with the run unchanged. Curves that touch a point are left out for that point only.
int tiltCurveAxesWeighted(ToolPath* run, const TiltCurve* curves, const PathSettings* settings, int kind,
                          int nearest3D) {
  if (!usableRun(run) || !settings || !curves) return -1;
  for (const TiltCurve* c = curves; c; c = c->next)
    if (!usableCurve(c)) return -1;
  const bool limited = kind == kTiltLimitedAxis;
  for (int i = 0; i < run->count; ++i) {
    const Vec3 p = run->points[i];
    Vec3 sum{0, 0, 0}, single{0, 0, 0};
    int left = 0;
    for (const TiltCurve* c = curves; c; c = c->next) {
      Vec3 q;
      const double d = nearestOnCurve(c, p, nearest3D, true, &q);
      if (!(d >= kGeomTol)) {
        warnOnCurve();
        continue;
      }
      ++left;
      // The direction away from this curve: by the several-curve rule into
      // the sum, by the one-curve rule into `single`.
      Vec3 away;
      if (nearest3D) {
        away = vec3Scale(1.0 / d, vec3Sub(p, q));
      } else if (!tiltTowardCurvePoint(settings->tiltAngle, -1, limited, q, p, &away)) {
        return -1;
      }
      // The weight falls with the cube of the distance: curves at distances 2 and 4 weigh 1/8 and
      // 1/64, so the nearer one counts eight times as much.
      sum = vec3Add(sum, vec3Scale(1.0 / (d * d * d), away));
      // Overwritten by each curve in turn, but read only when exactly one curve was left, so it
      // then holds that curve's direction.
      if (kind == kTiltDirectAxis) {
        single = vec3Scale(1.0 / d, vec3Sub(p, q));
      } else if (!tiltTowardCurvePoint(settings->tiltAngle, -1, limited, q, p, &single)) {
        return -1;
      }
    }
    // With every curve touching the point, the axis it came with stays; byte 0 marks it.
    if (left == 0) {
      run->bytes[i] = 0;
      continue;
    }
    Vec3 v;
    if (left >= 2) {
      // Opposite directions of equal weight, as midway between two curves, cancel out; the sum
      // then cannot be normalized and the vertical axis is used.
      if (axisNormalize(sum, &v) < 0) v = kUp;
      if (kind != kTiltDirectAxis) axisLimitTilt(&v, settings->tiltAngle);
    } else {
      v = single;
      if (kind != kTiltDirectAxis) axisLimitTilt(&v, settings->tiltAngle);
    }
    axisLimitTiltFramed(&v, settings->maxTilt);
    run->axes[i] = v;
    run->bytes[i] = 1;
  }
  return 1;
}

// Pairs each run point with the curve point at the same share of the total parameter span, so
// run->params must be set beforehand and must differ between the first and last point.
int tiltCurveAxesSync(const TiltCurve* curves, ToolPath* run, const PathSettings* settings, int sign, int reverse) {
  if (!usableRun(run) || !settings || !usableCurve(curves) || run->count < 1) return -1;
  const double first = run->params[0];
  const double span = run->params[run->count - 1] - first;
  if (!(std::fabs(span) >= kGeomTol)) return -1;
  ToolPath* curve = pathCreate(curves->count, 0);
  if (!curve) return -1;
  for (int k = 0; k < curves->count; ++k)
    if (pathAppend(curve, 0.0, curves->points[k], 0, kUp, 0) < 0) {
      pathFree(curve);
      return -1;
    }
  // Reversing has to precede the arc parameters, so that they are measured from the new start.
  if (reverse) pathReverse(curve);
  pathSetArcParams(curve);
  // Maps run parameters to curve length: with a run from 10 to 30 and a curve 50 long the scale is
  // 2.5, and parameter 18 lands at 20. A falling run works too, since both factors are then
  // negative.
  const double scale = curve->params[curve->count - 1] / span;
  for (int i = 0; i < run->count; ++i) {
    const Vec3 p = run->points[i];
    Vec3 q = p;
    // A failed lookup counts as distance 0 and so takes the same path as a point on the curve.
    const double d = pathPointAtParam(curve, (run->params[i] - first) * scale, &q) < 0 ? 0.0 : vec3Distance(q, p);
    if (!(d >= kGeomTol)) {
      warnOnCurve();
      run->axes[i] = kUp;
      run->bytes[i] = 0;
      continue;
    }
    Vec3 v = vec3Scale((sign == 2 ? -1.0 : 1.0) / d, vec3Sub(q, p));
    axisLimitTilt(&v, settings->tiltAngle);
    axisLimitTiltFramed(&v, settings->maxTilt);
    run->axes[i] = v;
    run->bytes[i] = 1;
  }
  pathFree(curve);
  return 1;
}

// The outputs are written only on success. A single entry without parameters serves any finite t.
int tiltSplineCurvePoint(double t, const TiltSplineCurve* curve, Vec3* q, Vec3* a, Vec3* b, Vec3* m) {
  if (!curve || curve->count < 1 || !curve->entries || !std::isfinite(t)) return 0;
  const int n = curve->count;
  TiltSplineEntry e = curve->entries[0];
  if (curve->params) {
    const double* p = curve->params;
    // Parameters must be ascending. A t beyond either end by more than kGeomTol is refused, not
    // extended from the last pair.
    if (!(t >= p[0] - kGeomTol && t <= p[n - 1] + kGeomTol)) return 0;
    if (n >= 2) {
      // The first entry from the second whose parameter exceeds t - 1e-5; past
      // the last entry, the last pair.
      int i = 1;
      while (i < n - 1 && !(p[i] > t - kGeomTol)) ++i;
      const TiltSplineEntry& e0 = curve->entries[i - 1];
      const TiltSplineEntry& e1 = curve->entries[i];
      const double gap = p[i] - p[i - 1];
      // With parameters 0, 10, 20, a t of 12 picks the second pair with share 0.2, a t of 10 picks
      // the first pair with share 1, and a t of 0 ends here with the first entry itself.
      if (std::fabs(t - p[i - 1]) < kGeomTol) {
        e = e0;
      } else {
        // Entries with equal parameters: share 0.
        const double share = gap < kGeomTol ? 0.0 : std::min(1.0, std::max(0.0, (t - p[i - 1]) / gap));
        e = {mix(e0.a, e1.a, share), mix(e0.b, e1.b, share), mix(e0.q, e1.q, share)};
      }
    }
  } else if (n >= 2) {
    return 0;  // parameters are required for two or more entries
  }
  // Neither a nor b may lie above q, so m does not either. Clamping follows the mixing, so it
  // holds for interpolated entries as well.
  e.a.z = std::min(e.a.z, e.q.z);
  e.b.z = std::min(e.b.z, e.q.z);
  *q = e.q;
  *a = e.a;
  *b = e.b;
  *m = {(e.a.x + e.b.x) / 2, (e.a.y + e.b.y) / 2, (e.a.z + e.b.z) / 2};
  return 1;
}

// Starts at q and goes backwards along the line from q to m. As m is not above q, a positive
// distance puts the target level with q or higher.
int tiltSplineAxisTarget(double t, double distance, double cap, const TiltSplineCurve* curve, Vec3* out) {
  Vec3 q, a, b, m;
  if (!tiltSplineCurvePoint(t, curve, &q, &a, &b, &m)) return 0;
  const Vec3 qm = vec3Sub(m, q);
  const double len = vec3Length(qm);
  if (!(len >= kGeomTol)) return 0;
  const Vec3 u = vec3Scale(1.0 / len, qm);
  // The check point: at 2 cap along u, moved in to the x-y distance cap.
  double reach = 2 * cap;
  // For m - q = (3, 0, -4), u is (0.6, 0, -0.8) and h is 0.6; a cap of 5 gives a reach of 5 / 0.6
  // = 8.33, below the limit of 10.
  const double h = std::hypot(u.x, u.y);
  if (std::fabs(cap) >= kGeomTol && h >= kGeomTol && cap / h <= 2 * cap) reach = cap / h;
  const Vec3 check = vec3Add(q, vec3Scale(reach, u));
  // The cap does not shift the target, it can only refuse it: a cap of 0 gives reach 0 and no
  // target. In the example above, distance 10 puts the target at q + (-6, 0, 8).
  if (!(vec3Distance(check, q) >= kGeomTol)) return 0;
  *out = vec3Sub(q, vec3Scale(distance, u));
  return 1;
}

// ---- the strategies ----------------------------------------------------------------

int tiltCurveNearest(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int kind, int nearest3D) {
  if (!settings) return -1;
  // The smoothing call takes no tolerance argument, so the tolerance is set before any axis work.
  axisSetStepTolerance(settings->axisTolerance);
  const int r = tiltCurveAxesNearest(run, curves, settings, kind, nearest3D);
  if (r < 0) return r;
  return nearestEnding(run, settings);
}

int tiltCurvesWeighted(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int kind, int nearest3D) {
  if (!settings) return -1;
  axisSetStepTolerance(settings->axisTolerance);
  const int r = tiltCurveAxesWeighted(run, curves, settings, kind, nearest3D);
  if (r < 0) return r;
  return nearestEnding(run, settings);
}

int tiltCurveSync(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int reverse) {
  if (!settings) return -1;
  axisSetStepTolerance(settings->axisTolerance);
  // Sign 1 tilts toward the curve; the step-limited variant passes 2 and tilts away from it.
  const int r = tiltCurveAxesSync(curves, run, settings, 1, reverse);
  if (r < 0) return r;
  if (settings->axisSmoothing != 0) axisSmoothAngles(run, settings->smoothingInterval);
  return syncEnding(run, settings);
}

int tiltCurveSyncStepLimited(ToolPath* run, const TiltCurve* curves, PathSettings* settings, int reverse) {
  if (!settings) return -1;
  axisSetStepTolerance(settings->axisTolerance);
  const int r = tiltCurveAxesSync(curves, run, settings, 2, reverse);
  if (r < 0) return r;
  // Exactly one of the two passes runs: the step limit stands in when smoothing is switched off.
  if (settings->axisSmoothing != 0)
    axisSmoothAngles(run, settings->smoothingInterval);
  else
    axisLimitStep(run);
  return syncEnding(run, settings);
}

int tiltSplineCurve(ToolPath* run, const TiltSplineCurve* curve, PathSettings* settings, double distance, double cap) {
  if (!usableRun(run) || !settings) return -1;
  axisSetStepTolerance(settings->axisTolerance);
  pathClearRemoved(run);
  for (int i = 0; i < run->count; ++i) {
    const Vec3 p = run->points[i];
    Vec3 aim;
    // On entry the x of each axis carries the curve parameter, not a direction. It is overwritten
    // here, so the function cannot be run twice on the same run without refilling the axes.
    if (tiltSplineAxisTarget(run->axes[i].x, distance, cap, curve, &aim) && vec3Distance(aim, p) >= kGeomTol) {
      run->axes[i] = vec3Scale(1.0 / vec3Distance(aim, p), vec3Sub(aim, p));
      run->bytes[i] = 1;
    } else {
      run->bytes[i] = 0;
    }
  }
  // The points the curve gave no axis keep the one they came with through the
  // limits and the smoothing.
  std::vector<Vec3> kept(size_t(run->count));
  for (int i = 0; i < run->count; ++i) kept[size_t(i)] = run->axes[i];
  axisLimitStep(run);
  for (int i = 0; i < run->count; ++i) {
    // Points without a curve axis skip the limits, since their vector need not be a direction.
    if (run->bytes[i] == 0) continue;
    Vec3 axis = kUp;
    axisLimitToCone(&axis, kUp, run->axes[i], settings->tiltAngle);
    axisLimitTiltFramed(&axis, settings->maxTilt);
    run->axes[i] = axis;
  }
  if (settings->axisSmoothing != 0)
    axisSmoothAngles(run, settings->smoothingInterval);
  else
    axisLimitStep(run);
  // Restored after smoothing but before the holder check, so the check sees the axes that the run
  // will keep.
  for (int i = 0; i < run->count; ++i)
    if (run->bytes[i] == 0) run->axes[i] = kept[size_t(i)];
  if (tiltHolderCheck(settings, run) < 0) {
    if (toolLenOptReportUnresolved(0) == 0) msgSendValue(9, 6012, "* Cancel movement", 0.0);
    tiltMarkLastCollision();
    return -2;
  }
  return 1;
}
