/*
 * Measures polylines and tilts directions away from +Z with plain vector arithmetic. The polyline
 * functions walk the segments in order and keep no state between calls; leanAtMost and limitTilt
 * test the angle and leave the turning to leanExactly.
 */
#include "support/tilt_curve_reference.h"

#include <algorithm>
#include <cmath>

namespace tcref {

V add(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V scale(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
double norm(V a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
V unit(V a) { return scale(1.0 / norm(a), a); }

double nearest(const std::vector<V>& line, V p, bool xy, V* q) {
  double best = HUGE_VAL;
  for (size_t i = 1; i < line.size(); ++i) {
    const V a = line[i - 1], u = sub(line[i], a), w = sub(p, a);
    const double uu = xy ? u.x * u.x + u.y * u.y : u.x * u.x + u.y * u.y + u.z * u.z;
    const double uw = xy ? u.x * w.x + u.y * w.y : u.x * w.x + u.y * w.y + u.z * w.z;
    // A segment of no length (in xy mode also a vertical one) has no projection, so its start
    // point stands for it.
    const double t = uu > 0 ? std::clamp(uw / uu, 0.0, 1.0) : 0.0;
    const V c = add(a, scale(t, u));
    const V e = sub(p, c);
    const double dist = xy ? std::hypot(e.x, e.y) : norm(e);
    if (dist < best) {
      best = dist;
      *q = c;
    }
  }
  // The distance is 3D even when xy chose the point: p 5 above the line returns 5, not 0. With
  // fewer than two points *q is left as the caller set it.
  return norm(sub(*q, p));
}

double length(const std::vector<V>& line) {
  double s = 0;
  for (size_t i = 1; i < line.size(); ++i) s += norm(sub(line[i], line[i - 1]));
  return s;
}

V atLength(const std::vector<V>& line, double s) {
  if (s <= 0) return line.front();
  for (size_t i = 1; i < line.size(); ++i) {
    const double l = norm(sub(line[i], line[i - 1]));
    // Here 0 < s <= l, so l is not zero. Segments of 3 and 4 with s = 5 leave 2, half of the
    // second one.
    if (s <= l) return add(line[i - 1], scale(s / l, sub(line[i], line[i - 1])));
    s -= l;
  }
  return line.back();
}

V leanExactly(V d, double a) {
  const double h = std::hypot(d.x, d.y);
  if (h == 0) return {0, 0, 1};  // straight up or down: no plane to turn in
  return {std::sin(a) * d.x / h, std::sin(a) * d.y / h, std::cos(a)};
}

V leanAtMost(V d, double a) {
  const V u = unit(d);
  // The clamp keeps rounding in u.z from making acos return NaN.
  return std::acos(std::clamp(u.z, -1.0, 1.0)) < a ? u : leanExactly(u, a);
}

V limitTilt(V v, double a) { return std::acos(std::clamp(v.z, -1.0, 1.0)) <= a ? v : leanExactly(v, a); }

}  // namespace tcref
