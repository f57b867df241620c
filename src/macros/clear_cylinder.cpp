#include "macros/clear_cylinder.h"

#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "macros/link_output.h"

#include <cmath>
#include <initializer_list>

namespace {

constexpr int kArcMaxPoints = 40000;

}  // namespace

void macroClearAxisGet(Vec3* out) { *out = {0, 0, 1}; }

void macroPerpendicular(const Vec3& v, Vec3* out) {
  if (std::fabs(v.x) < kGeomTol && std::fabs(v.y) < kGeomTol) {
    *out = {-v.z, v.y, v.x};
    return;
  }
  double len = std::sqrt(v.x * v.x + v.y * v.y);
  *out = {-v.y / len, v.x / len, 0.0};
}

double macroDistGain(const Vec3& a, const Vec3& b, const Vec3& c) { return vec3Distance(b, c) - vec3Distance(a, c); }

int macroRadialPoint(const Vec3& axis, double radius, const Vec3& p, Vec3* out, Vec3* foot) {
  Vec3 f = vec3Scale(vec3Dot(p, axis), axis);
  Vec3 radial = vec3Sub(p, f);
  double e = vec3Length(radial);
  Vec3 d;
  int onAxis = 0;
  if (e < kGeomTol) {
    macroPerpendicular(axis, &d);
    onAxis = 1;
  } else {
    d = vec3Scale(1.0 / e, radial);
  }
  *out = vec3Add(f, vec3Scale(radius, d));
  *foot = f;
  return onAxis;
}

int macroRadialFrame(Mat4* M, const Vec3& axis, const Vec3& p, Mat4* Minv) {
  Vec3 q, foot;
  if (macroRadialPoint(axis, 1.0, p, &q, &foot) == 1) return -1;
  Vec3 x = vec3Sub(q, foot);
  Vec3 y;
  if (vec3UnitCross(axis, x, &y) != 0) return -1;
  Mat4 axes, shift;
  mat4FromAxes(x, y, axis, &axes);
  mat4Translation(p, &shift);
  mat4Multiply(axes, shift, M);
  return mat4Invert(*M, Minv) == 0 ? 1 : -1;
}

// The rotation part of M applied to the vector v (row-vector convention).
static Vec3 rotateBy(const Vec3& v, const Mat4& M) {
  return {v.x * M.m[0][0] + v.y * M.m[1][0] + v.z * M.m[2][0], v.x * M.m[0][1] + v.y * M.m[1][1] + v.z * M.m[2][1],
          v.x * M.m[0][2] + v.y * M.m[1][2] + v.z * M.m[2][2]};
}

// The axis at point i taken into (toLocal) or out of its radial frame; false
// when the frame cannot be built or the axis vanishes. The tip point + axis
// moves with the frame exactly as the axis turns with its rotation, which is
// what is applied (no loss to the translation far from the origin).
static bool axisThroughFrame(const Vec3& axis, ToolPath* path, int i, bool toLocal) {
  Mat4 M, Minv;
  if (macroRadialFrame(&M, axis, path->points[i], &Minv) != 1) return false;
  if (toLocal) {
    path->axes[i] = rotateBy(path->axes[i], Minv);
    return true;
  }
  Vec3 d = rotateBy(path->axes[i], M);
  double len = vec3Length(d);
  if (!(len > 0.0)) return false;
  path->axes[i] = vec3Scale(1.0 / len, d);
  return true;
}

int macroArcAxisBlend(const Vec3& axis, ToolPath* path, int i0, int i1, double length) {
  if (!path || !path->axes || i0 < 0 || i1 < i0 || i1 >= path->count) return -1;
  Vec3 a = path->axes[i0], b = path->axes[i1];
  // Each end axis goes into its frame once (a single point is both ends).
  bool ok = axisThroughFrame(axis, path, i0, true) && (i1 == i0 || axisThroughFrame(axis, path, i1, true));
  if (ok) {
    axisBlendOnPath(path, i0, i1, length);
    for (int i = i0; i <= i1 && ok; ++i) ok = axisThroughFrame(axis, path, i, false);
  }
  if (!ok) {
    // A point on the axis line: the plain blend between the original ends.
    path->axes[i0] = a;
    path->axes[i1] = b;
    axisBlendOnPath(path, i0, i1, length);
  }
  return 1;
}

int macroClearArc(ToolPath* path, const Vec3& axis, const Vec3& start, const Vec3& end, const Vec3& startAxis,
                  const Vec3& endAxis, double angleStep) {
  if (!path || !path->axes) return -1;
  path->count = 0;
  // The number of points comes from the angle between the ends: it must exist.
  for (double c : {start.x, start.y, start.z, end.x, end.y, end.z})
    if (!std::isfinite(c)) return -1;
  // Feet and the radial directions at radius 1 (the fallback direction for an
  // end on the axis line).
  Vec3 q0, q1, f0, f1;
  macroRadialPoint(axis, 1.0, start, &q0, &f0);
  macroRadialPoint(axis, 1.0, end, &q1, &f1);
  double r0 = vec3Distance(start, f0), r1 = vec3Distance(end, f1);
  double rmax = r0 > r1 ? r0 : r1;
  double tol = linkMacroRapidTol();
  double x;
  if (tol > kGeomTol) {
    x = tol >= rmax ? kTwoPi : 2.0 * std::acos((rmax - tol) / rmax);
  } else {
    if (!(angleStep >= kGeomTol)) return -1;
    x = angleStep;
  }
  Vec3 u0 = vec3Sub(q0, f0), u1 = vec3Sub(q1, f1);
  double theta = mathAcosClamped(vec3Dot(u0, u1));
  if (!std::isfinite(theta) || !std::isfinite(x)) return -1;
  Vec3 v;
  if (vec3UnitCross(axis, u0, &v) != 0) return -1;
  int n;
  if (theta / x > kArcMaxPoints) {
    x = theta / kArcMaxPoints;
    n = kArcMaxPoints;
  } else {
    n = static_cast<int>(std::trunc(theta / x));
  }
  double step = x;
  if (vec3Dot(v, u1) < 0) x = -x;

  const double cx = std::cos(x), sx = std::sin(x);
  double s = 0.0, c = 1.0, param = 0.0;
  Vec3 last{0, 0, 0};
  for (int k = 1; k <= n; ++k) {
    double sk = s * cx + c * sx;
    c = c * cx - s * sx;
    s = sk;
    double f = k * step / theta;
    double rk = (1.0 - f) * r0 + f * r1;
    Vec3 centre = vec3Add(vec3Scale(1.0 - f, f0), vec3Scale(f, f1));
    Vec3 p = vec3Add(centre, vec3Scale(rk, vec3Add(vec3Scale(s, v), vec3Scale(c, u0))));
    if (k > 1) param += vec3Distance(p, last);
    // In arc order: the parameters never fall, and a chord below 1e-5 must
    // not put a point before its predecessor.
    if (pathAppend(path, param, p, pathMakeFlag(PATH_KIND_REGULAR, PATH_CODE_INSERTED), p, 1) < 0) return -1;
    last = p;
  }
  int count = path->count;
  if (count == 0) return 0;

  if (vec3Dot(startAxis, endAxis) < -0.99999 && count > 2) {
    int m = count / 2;
    Vec3 q, foot;
    macroRadialPoint(axis, 0.1, path->points[m], &q, &foot);
    Vec3 d = vec3Sub(q, foot);
    path->axes[m] = vec3Scale(1.0 / vec3Length(d), d);
    path->axes[0] = startAxis;
    path->axes[count - 1] = endAxis;
    macroArcAxisBlend(axis, path, 0, m, path->params[m] - path->params[0]);
    macroArcAxisBlend(axis, path, m, count - 1, path->params[count - 1] - path->params[m]);
  } else {
    path->axes[0] = startAxis;
    path->axes[count - 1] = endAxis;
    macroArcAxisBlend(axis, path, 0, count - 1, path->params[count - 1]);
  }
  return 0;
}
