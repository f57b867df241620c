/*
 * Evaluates a cubic by repeated linear interpolation and measures a point's distance from a
 * segment by clamped projection.
 */
#include "support/bezier_reference.h"

#include <algorithm>
#include <cmath>

namespace ref {

namespace {
P3 lerp(const P3& a, const P3& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}
}  // namespace

P3 bezierPoint(const std::array<P3, 4>& b, double t) {
  P3 q01 = lerp(b[0], b[1], t), q12 = lerp(b[1], b[2], t), q23 = lerp(b[2], b[3], t);
  P3 r0 = lerp(q01, q12, t), r1 = lerp(q12, q23, t);
  return lerp(r0, r1, t);
}

double segmentDistance(const P3& q, const P3& a, const P3& b) {
  double d[3], w[3], dd = 0.0, wd = 0.0;
  for (int i = 0; i < 3; ++i) {
    d[i] = b[i] - a[i];
    w[i] = q[i] - a[i];
    dd += d[i] * d[i];
    wd += w[i] * d[i];
  }
  // Clamping measures a point beyond an end to that end. A segment of zero length has dd = 0 and
  // takes t = 0, the distance to a.
  double t = dd > 0.0 ? std::clamp(wd / dd, 0.0, 1.0) : 0.0;
  double s = 0.0;
  for (int i = 0; i < 3; ++i) {
    double e = q[i] - (a[i] + t * d[i]);
    s += e * e;
  }
  return std::sqrt(s);
}

}  // namespace ref
