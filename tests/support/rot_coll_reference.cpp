/*
 * Finds how near a sampled triangle comes to a solid of revolution with a turned axis.
 * triangleDistance gets the axis from turnedAxis, reduces every sample to its height along that
 * axis and its radius from it, and keeps the smallest value of pointDistance. pointDistance treats
 * each segment as a solid of its own and merges the signed results. rotationAxis gives a unit
 * direction perpendicular to the tool axis, as turnedAxis needs.
 */
#include "support/rot_coll_reference.h"

#include <algorithm>
#include <cmath>

namespace rotref {

namespace {

double dot(const V3& u, const V3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
V3 cross(const V3& u, const V3& v) { return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x}; }

// Distance in the plane from (px, py) to the segment (ax, ay)-(bx, by).
double edge(double px, double py, double ax, double ay, double bx, double by) {
  const double ux = bx - ax, uy = by - ay;
  const double l = ux * ux + uy * uy;
  double s = l > 0 ? ((px - ax) * ux + (py - ay) * uy) / l : 0;
  if (s < 0) s = 0;
  if (s > 1) s = 1;
  return std::hypot(ax + s * ux - px, ay + s * uy - py);
}

}  // namespace

double pointDistance(const std::vector<Seg>& segs, double z, double r) {
  // Also the answer when there are no segments.
  double best = 1e300;
  double deepest = 0;
  bool inside = false;
  for (const Seg& s : segs) {
    double lo = s.z0, hi = s.z1, rlo = s.r0, rhi = s.r1;
    // Heights and radii are swapped together so that each radius stays with its height.
    if (lo > hi) {
      std::swap(lo, hi);
      std::swap(rlo, rhi);
    }
    // The outline of the segment's solid in the meridian plane: bottom, side, top.
    const double dBottom = edge(z, r, lo, 0, lo, rlo);
    const double dSide = edge(z, r, lo, rlo, hi, rhi);
    const double dTop = edge(z, r, hi, 0, hi, rhi);
    const double d = std::min(dBottom, std::min(dSide, dTop));
    bool in = false;
    // A flat segment holds no point, which also avoids a division by zero, but its disc still
    // counts for the distance. A radius going 2 to 4 over z = 0 .. 10 allows r up to 3 at z = 5.
    if (hi > lo && z >= lo && z <= hi) in = r <= rlo + (rhi - rlo) * (z - lo) / (hi - lo);
    if (in) {
      inside = true;
      deepest = std::max(deepest, d);
    } else {
      best = std::min(best, d);
    }
  }
  // Once some segment holds the point, the distances to the others no longer matter; depths 1 and
  // 3 in two overlapping segments give -3.
  return inside ? -deepest : best;
}

// The rotation formula without its term along e, so e must be a unit vector perpendicular to a. A
// quarter turn gives e x a.
V3 turnedAxis(const V3& a, const V3& e, double theta) {
  const V3 w = cross(e, a);
  return {a.x * std::cos(theta) + w.x * std::sin(theta), a.y * std::cos(theta) + w.y * std::sin(theta),
          a.z * std::cos(theta) + w.z * std::sin(theta)};
}

double triangleDistance(const std::vector<Seg>& segs, const V3 tri[3], const V3& p, const V3& a, const V3& e,
                        double theta, int n) {
  const V3 axis = turnedAxis(a, e, theta);
  double best = 1e300;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) {
      const double u = double(i) / n, v = double(j) / n, s = 1 - u - v;
      const V3 q{s * tri[0].x + u * tri[1].x + v * tri[2].x - p.x, s * tri[0].y + u * tri[1].y + v * tri[2].y - p.y,
                 s * tri[0].z + u * tri[1].z + v * tri[2].z - p.z};
      // A height only when the axis has unit length; turnedAxis preserves the length of a, so a
      // must be a unit vector.
      const double z = dot(q, axis);
      const V3 radial{q.x - z * axis.x, q.y - z * axis.y, q.z - z * axis.z};
      best = std::min(best, pointDistance(segs, z, std::sqrt(dot(radial, radial))));
    }
  return best;
}

V3 rotationAxis(const V3& a) {
  // The axis a must not be vertical, as h would be 0. For a = (0.6, 0, 0.8) the result is (0, 1,
  // 0), and a positive turn lowers the axis.
  const double h = std::hypot(a.x, a.y);
  return {-a.y / h, a.x / h, 0};
}

}  // namespace rotref
