/*
 * Computes reference values in plain doubles for distances to a triangle, a ramp along a closed
 * polyline, axes blended along a path, candidate turns and ball heights over boxes. The distances
 * build on one another: point to segment, then point to triangle, then a search along a segment.
 * The axis blend turns both end axes into angles, interpolates those and turns each result back
 * into a vector. Nothing is kept between calls, so the functions can be called in any order.
 */
#include "macro_switch_reference.h"

#include <algorithm>
#include <cmath>

namespace switchref {

namespace {

constexpr double kPiRef = 3.14159265358979323846;

V sub(const V& a, const V& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V add(const V& a, const V& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V mul(double s, const V& a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(const V& a, const V& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(const V& a, const V& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(const V& a) { return std::sqrt(dot(a, a)); }
double plan(const V& a, const V& b) { return std::hypot(a.x - b.x, a.y - b.y); }

double pointSegment(const V& p, const V& a, const V& b) {
  const V ab = sub(b, a);
  const double l2 = dot(ab, ab);
  // A zero-length segment keeps t at 0, which avoids dividing by zero and measures the distance to
  // a.
  double t = l2 > 0.0 ? dot(sub(p, a), ab) / l2 : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  return len(sub(p, add(a, mul(t, ab))));
}

}  // namespace

double pointTriangle(const V& p, const V& a, const V& b, const V& c) {
  const double edges = std::min({pointSegment(p, a, b), pointSegment(p, b, c), pointSegment(p, c, a)});
  const V n = cross(sub(b, a), sub(c, a));
  const double nl = len(n);
  // Both sides scale with the square of the triangle's size, so the test for a degenerate triangle
  // works at any scale. Collinear corners leave no usable normal, and the edges alone then give
  // the distance.
  if (!(nl > 1e-14 * (dot(sub(b, a), sub(b, a)) + dot(sub(c, a), sub(c, a))))) return edges;
  const V u = mul(1.0 / nl, n);
  const double h = dot(sub(p, a), u);
  const V x = sub(p, mul(h, u));  // p projected onto the plane
  // Inside when x lies on the inner side of all three edges.
  const double s0 = dot(cross(sub(b, a), sub(x, a)), u);
  const double s1 = dot(cross(sub(c, b), sub(x, b)), u);
  const double s2 = dot(cross(sub(a, c), sub(x, c)), u);
  // The normal follows the same corner order as the three edges, so inside is positive for either
  // winding.
  if (s0 >= 0.0 && s1 >= 0.0 && s2 >= 0.0) return std::min(std::fabs(h), edges);
  return edges;
}

double segmentTriangle(const V& s, const V& e, const V& a, const V& b, const V& c) {
  auto at = [&](double t) { return pointTriangle(add(s, mul(t, sub(e, s))), a, b, c); };
  double lo = 0.0, hi = 1.0;
  // Each pass keeps two thirds of the interval, so 200 passes shrink it far below double
  // resolution. On a tie the minimum of a convex function lies between m1 and m2, so dropping the
  // right third is sound.
  for (int i = 0; i < 200; ++i) {
    const double m1 = lo + (hi - lo) / 3.0, m2 = hi - (hi - lo) / 3.0;
    if (at(m1) <= at(m2)) {
      hi = m2;
    } else {
      lo = m1;
    }
  }
  return std::min({at(0.0), at(1.0), at(0.5 * (lo + hi))});
}

Ramp closedRampForward(const std::vector<V>& pts, double height, double tilt) {
  Ramp r;
  const size_t n = pts.size();
  const double length = height / std::tan(tilt);
  // Unrolled vertices with their plan lengths from pts[0].
  std::vector<V> walk{pts[0]};
  std::vector<double> s{0.0};
  size_t j = 1;
  while (s.back() < length - 1e-5) {
    const double d = plan(pts[j - 1], pts[j]);
    walk.push_back(pts[j]);
    s.push_back(s.back() + d);
    // The index runs 1 .. n-1 and then 1 again, so pts must repeat its start as its last point;
    // with n = 5 it goes 1, 2, 3, 4, 1.
    j = j + 1 < n ? j + 1 : 1;
  }
  for (double v : s)
    if (std::fabs(v - length) < 1e-4) r.borderline = true;
  // The last vertex passes L: the point on its segment at L instead.
  if (s.back() > length) {
    const size_t k = s.size() - 1;
    // The loop only went on while s[k - 1] was short of the length, so the divisor is positive.
    // With length 5 between 4 and 7, f is 1/3.
    const double f = (length - s[k - 1]) / (s[k] - s[k - 1]);
    walk[k] = add(walk[k - 1], mul(f, sub(walk[k], walk[k - 1])));
    s[k] = length;
  }
  for (size_t k = 0; k < walk.size(); ++k) r.points.push_back({walk[k].x, walk[k].y, walk[k].z + height * s[k] / length});
  return r;
}

// Clamping z keeps acos from returning NaN when rounding pushes it just past 1.
void anglesOf(const V& axis, double* b, double* c, bool* hasC) {
  *b = std::acos(std::min(1.0, std::max(-1.0, axis.z)));
  *hasC = !(std::fabs(axis.x) < 1e-5 && std::fabs(axis.y) < 1e-5);
  *c = *hasC ? std::atan2(axis.y, axis.x) : 0.0;
}

V axisOf(double b, double c) { return {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)}; }

std::vector<V> postAxes(const std::vector<V>& pts, const V& axisP, const V& axisQ, bool plain, bool* borderline) {
  *borderline = false;
  std::vector<V> out(pts.size(), axisP);
  if (plain || pts.size() < 2) return out;
  // Without a sharp corner the blend runs to the last point, which then gets axisQ.
  size_t corner = pts.size() - 1;
  for (size_t k = 1; k + 1 < pts.size(); ++k) {
    const V u = sub(pts[k], pts[k - 1]), w = sub(pts[k + 1], pts[k]);
    if (len(u) < 1e-5 || len(w) < 1e-5) continue;
    const double cs = dot(u, w) / (len(u) * len(w));
    if (std::fabs(cs - 0.707106) < 1e-9) *borderline = true;
    if (cs < 0.707106) {
      corner = k;
      break;
    }
  }
  double b0, c0, b1, c1;
  bool h0, h1;
  anglesOf(axisP, &b0, &c0, &h0);
  anglesOf(axisQ, &b1, &c1, &h1);
  // A vertical axis has no C of its own and borrows the other's, so the blend tilts without also
  // swinging round.
  if (!h0) c0 = c1;
  if (!h1) c1 = c0;
  // C of Q within half a turn of C at P.
  const double turns = std::round((c1 - c0) / (2.0 * kPiRef));
  // From 170 to -170 degrees, turns is -1 and c1 becomes 190, so the blend covers 20 degrees
  // instead of 340.
  c1 -= turns * 2.0 * kPiRef;
  double total = 0.0;
  for (size_t k = 1; k <= corner; ++k) total += len(sub(pts[k], pts[k - 1]));
  double s = 0.0;
  for (size_t k = 1; k <= corner; ++k) {
    s += len(sub(pts[k], pts[k - 1]));
    const double f = total >= 1e-5 ? s / total : 1.0;
    out[k] = axisOf(b0 + f * (b1 - b0), c0 + f * (c1 - c0));
  }
  for (size_t k = corner + 1; k < pts.size(); ++k) out[k] = out[corner];
  return out;
}

std::vector<double> targetTurns(int side) {
  std::vector<double> turns;
  if (side == 0) {
    // Multiplying k avoids accumulated rounding. The last k is 36, as 36 x 0.087 = 3.132 still
    // fits within pi, so the end angle itself is not tried.
    for (int k = 0; -kPiRef / 2 + k * 0.087 <= kPiRef / 2; ++k) turns.push_back(-kPiRef / 2 + k * 0.087);
  } else {
    const double sense = side < 0 ? -1.0 : 1.0;
    for (int k = 0; k * 0.087 <= kPiRef; ++k) turns.push_back(sense * k * 0.087);
  }
  return turns;
}

double planDistance(const Block& b, double x, double y) {
  // At most one of the two differences is positive, and 0 wins between the sides.
  const double dx = std::max({b.x0 - x, 0.0, x - b.x1}), dy = std::max({b.y0 - y, 0.0, y - b.y1});
  return std::hypot(dx, dy);
}

double ballCentreHeight(const std::vector<Block>& blocks, double radius, double x, double y) {
  double h = radius;
  for (const Block& b : blocks) {
    const double d = planDistance(b, x, y);
    // The ball rests on the block's top edge at plan distance d: radius 5, d = 3 and top 10 give
    // 10 + 4 = 14.
    if (d < radius) h = std::max(h, b.top + std::sqrt(radius * radius - d * d));
  }
  return h;
}

}  // namespace switchref
