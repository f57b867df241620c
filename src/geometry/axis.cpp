/*
 * Turns unit tool axes by mixing perpendicular unit vectors with the cosine and sine of an angle,
 * or by turning coordinates in a local frame around an axis. The two path blends share one loop
 * that works out a turn angle per point and hands it to a rule: a direct turn in the plane of both
 * axes, or separate interpolation of azimuth and tilt. File-wide switches select variants of the
 * path blend and of the framed tilt limit.
 */
#include "geometry/axis.h"

#include "collision/holder_check.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "geometry/frame.h"
#include "geometry/mat4.h"
#include "geometry/toolpath.h"

#include <algorithm>
#include <cmath>

namespace {

struct AxisSwitches {
  int blendPolar = 1;  // polar branch of axisBlendOnPath
  int auxFrame = 0;    // auxiliary frame of axisLimitTiltFramed; never changed
};
AxisSwitches axisSwitches;

constexpr double kDegToRad = kPi / 180.0;

// Turns the local x/y of p about the local z by the angle.
Vec3 turnAboutLocalZ(const Vec3& p, double angle) {
  double c = std::cos(angle), s = std::sin(angle);
  return {p.x * c - p.y * s, p.x * s + p.y * c, p.z};
}

}  // namespace

// v moves in the plane of v and w, so this is a true rotation about the axis only when v is
// perpendicular to it; axisRotateVecAbout handles other vectors.
int axisRotateAbout(Vec3* out, const Vec3& v, const Vec3& axis, double angle) {
  Vec3 w;
  if (vec3UnitCross(axis, v, &w) != 0) {
    *out = v;
    return -1;
  }
  *out = vec3Add(vec3Scale(std::cos(angle), v), vec3Scale(std::sin(angle), w));
  return 0;
}

int axisRotateToward(Vec3* out, const Vec3& v, const Vec3& w, double angle) {
  Vec3 n, t;
  // t is perpendicular to v on the side of w: v = X and w = Y give n = Z and t = Y.
  if (vec3UnitCross(v, w, &n) != 0 || vec3UnitCross(n, v, &t) != 0) {
    *out = v;
    return -1;
  }
  *out = vec3Add(vec3Scale(std::cos(angle), v), vec3Scale(std::sin(angle), t));
  return 0;
}

int axisLimitToCone(Vec3* out, const Vec3& v, const Vec3& w, double limit) {
  double a = mathAcosClamped(vec3Dot(v, w));
  if (a < limit) {
    *out = w;
    return 1;
  }
  return axisRotateToward(out, v, w, limit) == 0 ? 0 : -1;
}

int axisLimitToConePolar(Vec3* out, const Vec3& v, const Vec3& w, double limit) {
  double a = mathAcosClamped(vec3Dot(v, w));
  if (a - 1e-5 < limit || a < 1e-5) {
    *out = w;
    return 1;
  }
  Vec3 hv, hw;
  if (!vec3UnitXY(v, &hv) || !vec3UnitXY(w, &hw)) return -1;
  // The share of the whole angle to cover. With equal azimuths, tilts of 20 and 60 degrees and a
  // limit of 10, a is 40, f is 0.25 and the new tilt t is 30 degrees.
  double f = limit / a;
  Vec3 d;
  // The result can be ignored: when the plan directions are parallel, d is hv, so the azimuth of v
  // stays.
  axisLimitToCone(&d, hv, hw, f * mathAcosClamped(vec3Dot(hv, hw)));
  double t = f * mathAcosClamped(w.z) + (1.0 - f) * mathAcosClamped(v.z);
  double c = std::cos(t);
  double s = std::sqrt(std::max(0.0, 1.0 - c * c));
  *out = {s * d.x, s * d.y, c};
  return 0;
}

int axisLimitTilt(Vec3* v, double limit) {
  if (v->z > 1.0) v->z = 1.0;
  if (mathAcosClamped(v->z) < limit) return 0;
  v->z = std::cos(limit);
  double r = std::sqrt(v->x * v->x + v->y * v->y);
  if (r < kGeomTol) {
    v->x = v->y = 0.0;
  } else {
    // Rescales x and y to keep unit length: (0.8, 0, 0.6) limited to 30 degrees gets k = 0.5 / 0.8
    // and becomes (0.5, 0, 0.866).
    double k = std::sqrt(std::max(0.0, 1.0 - v->z * v->z)) / r;
    v->x *= k;
    v->y *= k;
  }
  return 1;
}

int axisLimitTiltAux(double limit, Vec3* v) {
  frameVecToAux(v);
  int r = axisLimitTilt(v, limit);
  frameVecFromAux(v);
  return r;
}

int axisLimitTiltFramed(Vec3* v, double limit) {
  if (v->z > 1.0) v->z = 1.0;
  return axisSwitches.auxFrame ? axisLimitTiltAux(limit, v) : axisLimitTilt(v, limit);
}

int vec3UnitXY(const Vec3& src, Vec3* dest) {
  double r = std::sqrt(src.x * src.x + src.y * src.y);
  if (r < kGeomTol) {
    *dest = src;
    return 0;
  }
  *dest = {src.x / r, src.y / r, 0.0};
  return 1;
}

namespace {

bool blendRange(const ToolPath* path, int start, int end) {
  return path && path->axes && start >= 0 && end < path->count;
}

template <class Turn>
void blendAxes(ToolPath* path, int start, int end, double distance, Turn turn) {
  const Vec3 a0 = path->axes[start], a1 = path->axes[end];
  double A = mathAcosClamped(std::min(1.0, vec3Dot(a0, a1)));
  double s = 0.0;
  for (int i = start + 1; i < end; ++i) {
    s += vec3Distance(path->points[i], path->points[i - 1]);
    // By index, A = 0.6 over four steps gives 0.15 at the first point; the product with A comes
    // first, so no integer division occurs. By length, 5 travelled of distance 10 gives 0.3, and
    // longer travel stops at A.
    double f = std::fabs(distance) < kGeomTol ? A * (i - start) / (end - start) : std::min(A, s * A / distance);
    turn(&path->axes[i], a0, a1, f);
  }
}

}  // namespace

int axisBlendOnPath(ToolPath* path, int start, int end, double distance) {
  if (!blendRange(path, start, end)) return -1;
  if (start + 1 >= end) return 1;
  bool polar = axisSwitches.blendPolar && std::fabs(path->axes[start].z - path->axes[end].z) < kGeomTol;
  blendAxes(path, start, end, distance, [polar](Vec3* out, const Vec3& a0, const Vec3& a1, double f) {
    // Polar interpolation serves only turns below 0.2 rad between axes of equal z; it falls
    // through to the direct turn when an axis has no plan direction.
    if (polar && std::fabs(f) < 0.2 && axisLimitToConePolar(out, a0, a1, f) != -1) return;
    axisRotateToward(out, a0, a1, f);
  });
  return 1;
}

int axisBlendOnPathPolar(ToolPath* path, int start, int end, double distance) {
  if (!blendRange(path, start, end)) return -1;
  // The turn follows the travelled length, which needs a distance.
  if (std::fabs(distance) < kGeomTol) return 0;
  blendAxes(path, start, end, distance,
            [](Vec3* out, const Vec3& a0, const Vec3& a1, double f) { axisLimitToConePolar(out, a0, a1, f); });
  return 1;
}

void axisSetBlendPolar(int flag) { axisSwitches.blendPolar = flag; }

int axisRotateVecAbout(Vec3* v, const Vec3& axis, double angle) {
  Vec3 y, x;
  if (vec3UnitCross(axis, *v, &y) != 0 || vec3UnitCross(y, axis, &x) != 0) return 0;
  Mat4 M, inv;
  // x, y and axis are mutually perpendicular and v has no y part, so turning local x/y leaves the
  // part along the axis unchanged.
  mat4FromAxes(x, y, axis, &M);
  if (mat4Invert(M, &inv) != 0) return 0;
  Vec3 local;
  mat4ApplyPoint(*v, inv, &local);
  mat4ApplyPoint(turnAboutLocalZ(local, angle), M, v);
  return 1;
}

int axisRotatePointAboutLine(Vec3* p, const Vec3& origin, const Vec3& direction, double angle) {
  Mat4 M, inv;
  if (mat4FromOriginAxis(origin, direction, &M, &inv) != 1) return -1;
  Vec3 local;
  mat4ApplyPoint(*p, inv, &local);
  mat4ApplyPoint(turnAboutLocalZ(local, angle), M, p);
  return 1;
}

int axisSetFixedOnPath(PathSettings* settings, ToolPath* path, double azimuthDeg, double tiltDeg) {
  if (!path || !path->axes) return -1;
  double azimuth = azimuthDeg * kDegToRad, tilt = tiltDeg * kDegToRad;
  Vec3 d{std::cos(azimuth), std::sin(azimuth), 0.0};
  Vec3 axis;
  // d is horizontal, so a tilt above 90 degrees yields d itself.
  if (axisLimitToCone(&axis, Vec3{0, 0, 1}, d, tilt) < 0) return -1;
  for (int i = 0; i < path->count; ++i) path->axes[i] = axis;
  // The check runs after the axes are stored, and they stay changed when it fails with -2.
  if (settings && settings->collisionCheck != 0 && holderCollCheckPath(settings, path, 0) < 0) {
    if (toolLenOptReportUnresolved(0) == 0) msgSendValue(9, 6012, "* Abbruch der Bewegung", 0.0);
    return -2;
  }
  return 0;
}

void axisResetRun() { axisSwitches = AxisSwitches(); }
