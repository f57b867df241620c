/*
 * Finds the circumcircle of three points in space from the cross product of two of its chords, or
 * returns a zeroed result with ok false when the points span no plane.
 */
#include "support/circle_reference.h"

#include <cmath>

namespace testsupport {

namespace {

RefPoint sub(const RefPoint& a, const RefPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
RefPoint cross(const RefPoint& a, const RefPoint& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double dot(const RefPoint& a, const RefPoint& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

RefCircle circleThrough(const RefPoint& a, const RefPoint& b, const RefPoint& c) {
  RefCircle out{{0, 0, 0}, 0.0, {0, 0, 0}, false};
  // With u = b - a, v = c - a and n = u x v:
  // centre - a = (|u|^2 v - |v|^2 u) x n / (2 |n|^2).
  const RefPoint u = sub(b, a), v = sub(c, a);
  const RefPoint n = cross(u, v);
  const double nn = dot(n, n);
  const double scale = std::sqrt(dot(u, u) * dot(v, v));
  // nn is scale squared times the squared sine at a, so the limit is a sine of 1e-12 at any size.
  // The negated form also rejects coincident points and NaN.
  if (!(nn > 1e-24 * scale * scale)) return out;
  const double uu = dot(u, u), vv = dot(v, v);
  const RefPoint t{uu * v.x - vv * u.x, uu * v.y - vv * u.y, uu * v.z - vv * u.z};
  const RefPoint offset = cross(t, n);
  // For (0,0,0), (2,0,0), (0,2,0): nn = 16 and offset = (32, 32, 0), so the centre is (1, 1, 0).
  out.centre = {a.x + offset.x / (2.0 * nn), a.y + offset.y / (2.0 * nn), a.z + offset.z / (2.0 * nn)};
  const RefPoint r = sub(a, out.centre);
  out.radius = std::sqrt(dot(r, r));
  const double len = std::sqrt(nn);
  out.normal = {n.x / len, n.y / len, n.z / len};
  out.ok = true;
  return out;
}

}  // namespace testsupport
