/*
 * Measures the distance from a tool's axis segment to a triangle soup by testing every triangle. A
 * segment that pierces a triangle has distance 0; otherwise the closest pair involves a segment
 * end or a triangle edge, so those cases are enough. The tool radius is taken off once at the end.
 * The turned axis is computed separately, for a caller to pass in as the unit axis.
 */
#include "support/sweep_clearance.h"

#include <algorithm>
#include <cmath>

namespace sweepref {
namespace {

P sub(const P& u, const P& v) { return {u.x - v.x, u.y - v.y, u.z - v.z}; }
P add(const P& u, const P& v) { return {u.x + v.x, u.y + v.y, u.z + v.z}; }
P mul(long double s, const P& u) { return {s * u.x, s * u.y, s * u.z}; }
long double dot(const P& u, const P& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
P cross(const P& u, const P& v) { return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x}; }
long double len(const P& u) { return std::sqrt(dot(u, u)); }
long double clamp01(long double t) { return t < 0 ? 0 : t > 1 ? 1 : t; }

long double pointSegment(const P& p, const P& a, const P& b) {
  const P ab = sub(b, a);
  const long double l2 = dot(ab, ab);
  // Clamping moves a projection beyond an end back to that end; a zero-length segment is treated
  // as the point a.
  const long double t = l2 > 0 ? clamp01(dot(sub(p, a), ab) / l2) : 0;
  return len(sub(p, add(a, mul(t, ab))));
}

// Segment against segment: the smallest of the four end points against the
// other segment and, where the interior closest points of the two lines lie
// on both segments, their distance.
long double segmentSegment(const P& p, const P& q, const P& a, const P& b) {
  long double best = std::min(std::min(pointSegment(p, a, b), pointSegment(q, a, b)),
                              std::min(pointSegment(a, p, q), pointSegment(b, p, q)));
  const P d1 = sub(q, p), d2 = sub(b, a), r = sub(p, a);
  const long double A = dot(d1, d1), E = dot(d2, d2), B = dot(d1, d2), C = dot(d1, r), F = dot(d2, r);
  const long double den = A * E - B * B;
  // Nearly parallel lines make den too small to divide by; the end point distances above already
  // hold their minimum. The threshold scales with A * E, so it does not depend on the segments'
  // lengths.
  if (den > 1e-24L * A * E && A > 0 && E > 0) {
    const long double s = (B * F - C * E) / den, t = (A * F - B * C) / den;
    // If either parameter falls outside 0..1, the closest pair includes an end point and is
    // already in best.
    if (s >= 0 && s <= 1 && t >= 0 && t <= 1) best = std::min(best, len(sub(add(p, mul(s, d1)), add(a, mul(t, d2)))));
  }
  return best;
}

long double pointTriangle(const P& p, const Tri& t) {
  long double best = std::min(pointSegment(p, t.a, t.b), std::min(pointSegment(p, t.b, t.c), pointSegment(p, t.c, t.a)));
  const P n = cross(sub(t.b, t.a), sub(t.c, t.a));
  const long double nl = len(n);
  // A triangle without area has no normal, and its edges already give the distance.
  if (nl <= 0) return best;
  const long double h = dot(sub(p, t.a), n) / nl;
  const P f = sub(p, mul(h / nl, n));  // foot on the plane
  // Inside when the foot lies on the inner side of all three edges.
  const long double s0 = dot(cross(sub(t.b, t.a), sub(f, t.a)), n), s1 = dot(cross(sub(t.c, t.b), sub(f, t.b)), n),
                    s2 = dot(cross(sub(t.a, t.c), sub(f, t.c)), n);
  // With the foot outside the triangle the nearest point is on an edge, so the plane distance
  // would be too small.
  if (s0 >= 0 && s1 >= 0 && s2 >= 0) best = std::min(best, std::fabs(h));
  return best;
}

bool pierces(const P& p, const P& q, const Tri& t) {
  const P n = cross(sub(t.b, t.a), sub(t.c, t.a));
  const long double dp = dot(sub(p, t.a), n), dq = dot(sub(q, t.a), n);
  // Equal signed distances mean a segment parallel to the plane or in it; returning here also
  // avoids dividing by zero. A segment in the plane is left to the end point and edge distances,
  // which give 0 on contact.
  if ((dp > 0 && dq > 0) || (dp < 0 && dq < 0) || dp == dq) return false;
  // With dp = 3 and dq = -1 the plane is crossed at 3/4 of the way from p to q.
  const P x = add(p, mul(dp / (dp - dq), sub(q, p)));
  const long double s0 = dot(cross(sub(t.b, t.a), sub(x, t.a)), n), s1 = dot(cross(sub(t.c, t.b), sub(x, t.b)), n),
                    s2 = dot(cross(sub(t.a, t.c), sub(x, t.c)), n);
  return s0 >= 0 && s1 >= 0 && s2 >= 0;
}

}  // namespace

long double segmentTriangleDistance(const P& p, const P& q, const Tri& t) {
  // Needed as its own test: a segment through the middle of a triangle is at a positive distance
  // from all edges and may have both ends far from the plane.
  if (pierces(p, q, t)) return 0;
  long double best = std::min(pointTriangle(p, t), pointTriangle(q, t));
  best = std::min(best, segmentSegment(p, q, t.a, t.b));
  best = std::min(best, segmentSegment(p, q, t.b, t.c));
  best = std::min(best, segmentSegment(p, q, t.c, t.a));
  return best;
}

long double toolClearance(const std::vector<Tri>& soup, const P& c, const P& a, long double shank, long double R) {
  const P top = add(c, mul(shank, a));
  // An empty soup leaves this infinite, so the clearance is infinite too.
  long double best = INFINITY;
  for (const Tri& t : soup) best = std::min(best, segmentTriangleDistance(c, top, t));
  // Negative when the axis segment comes closer to a triangle than R, down to -R when it pierces
  // one.
  return best - R;
}

P turnAxis(const P& a0, const P& a1, long double t) {
  // Rounding can push the dot product of unit vectors just past 1, where acos would return NaN.
  const long double c = std::max(-1.0L, std::min(1.0L, dot(a0, a1)));
  const long double angle = std::acos(c);
  if (angle < 1e-12L) return a0;
  P w = sub(a1, mul(c, a0));  // the part of a1 normal to a0
  long double wl = len(w);
  // Here a1 - c * a0 vanishes and gives no direction to turn in. The helper axis is chosen well
  // away from a0 so that the cross product does not vanish as well.
  if (wl < 1e-12L) {
    // Opposite axes: any normal of a0.
    w = std::fabs(a0.z) < 0.9L ? cross(a0, P{0, 0, 1}) : cross(a0, P{0, 1, 0});
    wl = len(w);
  }
  w = mul(1.0L / wl, w);
  // a0 and w are perpendicular unit vectors, so the result is a unit vector; for axes 90 degrees
  // apart, t = 1/3 turns a0 by 30 degrees.
  return add(mul(std::cos(t * angle), a0), mul(std::sin(t * angle), w));
}

}  // namespace sweepref
