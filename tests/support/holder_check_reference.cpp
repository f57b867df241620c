/*
 * Checks a tool path point by point for the holder crossing walls, and optionally searches for a
 * tool length that avoids it. check walks the points in order and calls hits for each non-link
 * one; feed then tries shifted positions through the same hits. The Optimiser carries its best
 * lengths from one point to the next, so the order of the points matters.
 */
#include "support/holder_check_reference.h"

#include <algorithm>
#include <cmath>

namespace holdref {

namespace {

double dot(const double u[3], const double v[3]) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

int truncSteps(double v) { return int(std::trunc(v)); }

}  // namespace

void outlineExtent(const std::vector<asmref::OutlineSeg>& outline, const double p[3], const double a[3],
                   const double d[3], double* lo, double* hi) {
  // Rounding can push c * c just over 1 when the axis is parallel to d; the max keeps the root
  // real.
  const double c = dot(a, d), s = std::sqrt(std::max(0.0, 1 - c * c)), base = dot(p, d);
  *lo = 1e300;
  *hi = -1e300;
  for (const asmref::OutlineSeg& seg : outline) {
    const double ends[2][2] = {{seg.r0, seg.z0}, {seg.r1, seg.z1}};
    for (const auto& e : ends) {
      *lo = std::min(*lo, base + e[1] * c - e[0] * s);
      *hi = std::max(*hi, base + e[1] * c + e[0] * s);
    }
  }
}

bool hits(const Scene& scene, const double p[3], const double a[3], double shift, double* margin) {
  const double q[3] = {p[0] + shift * a[0], p[1] + shift * a[1], p[2] + shift * a[2]};
  bool hit = false;
  double m = 1e300;
  for (const Wall& wall : scene.walls) {
    double lo, hi;
    outlineExtent(scene.outline, q, a, wall.d, &lo, &hi);
    if (lo <= wall.w && wall.w <= hi) hit = true;
    m = std::min({m, std::fabs(lo - wall.w), std::fabs(hi - wall.w)});
  }
  if (margin) *margin = m;
  return hit;
}

bool feed(const Scene& scene, Optimiser* o, const double p[3], const double a[3], bool colliding) {
  auto freeAt = [&](int k) {
    double m;
    const bool hit = hits(scene, p, a, k * o->step, &m);
    o->smallestMargin = std::min(o->smallestMargin, m);
    return !hit;
  };
  // lo free, hi colliding, bisected to neighbours while lo lies above hi
  auto bisect = [&](int lo, int hi) {
    // With lo = 0 free and hi = -8 colliding, the tests go to -4, -6 and -5; if only -6 of these
    // collides, -5 is returned.
    while (lo - hi > 1) {
      const int mid = (lo + hi) / 2;
      (freeAt(mid) ? lo : hi) = mid;
    }
    return lo;
  };
  if (!colliding) {
    if (!o->reduce || o->bestReduce == 0 || freeAt(o->bestReduce)) return true;
    o->bestReduce = bisect(0, o->bestReduce);
    return true;
  }
  o->seenHolder = true;
  if (!o->extend) return false;
  // Start from the whole steps that fit between the tip and the clearance height: clearance 60,
  // tip at 20 and step 1 give 40.
  int lo = std::max(0, truncSteps((o->clearance - p[2]) / o->step));
  if (!freeAt(lo)) {
    lo += 100;
    if (!freeAt(lo)) return false;
  }
  if (freeAt(o->bestExtend)) return true;
  o->bestExtend = bisect(lo, o->bestExtend);
  return true;
}

CheckResult check(const Scene& scene, const std::vector<PathPoint>& path, Optimiser* o) {
  CheckResult out{1, int(path.size()), std::vector<bool>(path.size(), false), 1e300};
  int first = -1;
  for (size_t i = 0; i < path.size(); ++i) {
    const PathPoint& pt = path[i];
    if (pt.link) continue;
    double m;
    bool hit = hits(scene, pt.p, pt.a, 0.0, &m);
    out.smallestMargin = std::min(out.smallestMargin, m);
    // A hit that a length change can cure is cleared here, so it does not cut the path.
    if (o) hit = !feed(scene, o, pt.p, pt.a, hit);
    out.collides[i] = hit;
    if (hit && first < 0) first = int(i);
  }
  if (first >= 0) {
    out.result = -2;
    out.count = first;
    if (out.count == 1 && path.size() > 1) out.count = 0;
  }
  return out;
}

}  // namespace holdref
