/*
 * Finds by bisection how far a ball tool must rise along its axis to clear a mesh. ballLift asks
 * columnDistance at each trial lift; that builds the column's centre segment and takes the
 * smallest segmentTriangleDistance over the mesh. The triangle distance is in turn put together
 * from point and segment distances in long double. The bisection depends on the distance not
 * falling as the lift grows.
 */
#include "support/capsule_lift.h"

#include <algorithm>
#include <cmath>

namespace capsule {

namespace {

using R = long double;

struct L3 {
  R x, y, z;
};

L3 of(const Pt& p) { return L3{p.x, p.y, p.z}; }
L3 sub(const L3& a, const L3& b) { return L3{a.x - b.x, a.y - b.y, a.z - b.z}; }
L3 add(const L3& a, const L3& b) { return L3{a.x + b.x, a.y + b.y, a.z + b.z}; }
L3 mul(R s, const L3& a) { return L3{s * a.x, s * a.y, s * a.z}; }
R dot(const L3& a, const L3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
L3 cross(const L3& a, const L3& b) { return L3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
R len(const L3& a) { return std::sqrt(dot(a, a)); }

R pointSegment(const L3& p, const L3& a, const L3& b) {
  const L3 ab = sub(b, a);
  const R n = dot(ab, ab);
  // The clamp holds the foot between a and b; a segment of zero length uses a itself.
  R s = n > 0 ? dot(sub(p, a), ab) / n : 0;
  s = std::min<R>(1, std::max<R>(0, s));
  return len(sub(p, add(a, mul(s, ab))));
}

// Closest distance of two segments: the minimum of the convex function of
// (s, s') over the unit square lies at its stationary point, when that is
// inside, or on one of the four sides.
R segmentSegment(const L3& p0, const L3& p1, const L3& q0, const L3& q1) {
  // Fixing one parameter at 0 or 1 leaves a point against a segment, so these four distances cover
  // the sides of the unit square.
  R best = std::min({pointSegment(p0, q0, q1), pointSegment(p1, q0, q1), pointSegment(q0, p0, p1),
                     pointSegment(q1, p0, p1)});
  const L3 d1 = sub(p1, p0), d2 = sub(q1, q0), r = sub(p0, q0);
  const R a = dot(d1, d1), e = dot(d2, d2), b = dot(d1, d2), c = dot(d1, r), f = dot(d2, r);
  const R den = a * e - b * b;
  // den is a * e times the squared sine of the angle, so the limit is relative to the lengths.
  // Parallel segments have no single stationary point, and their minimum is already among the end
  // distances.
  if (den > 1e-30L * a * e && a > 0 && e > 0) {
    const R s = (b * f - c * e) / den, u = (a * f - b * c) / den;
    if (s > 0 && s < 1 && u > 0 && u < 1) best = std::min(best, len(sub(add(p0, mul(s, d1)), add(q0, mul(u, d2)))));
  }
  return best;
}

// Barycentric test of a point in the triangle's plane; false for a degenerate one.
bool insideTriangle(const L3& p, const L3& a, const L3& b, const L3& c) {
  const L3 n = cross(sub(b, a), sub(c, a));
  const R nn = dot(n, n);
  if (!(nn > 0)) return false;
  // u, v and w are the signed area shares of the three corners and sum to 1. A negative share puts
  // the point beyond an edge; zero, on an edge, counts as inside.
  const R u = dot(cross(sub(c, b), sub(p, b)), n) / nn;
  const R v = dot(cross(sub(a, c), sub(p, c)), n) / nn;
  const R w = dot(cross(sub(b, a), sub(p, a)), n) / nn;
  return u >= 0 && v >= 0 && w >= 0;
}

R pointTriangle(const L3& p, const L3& a, const L3& b, const L3& c) {
  R best = std::min({pointSegment(p, a, b), pointSegment(p, b, c), pointSegment(p, c, a)});
  const L3 n = cross(sub(b, a), sub(c, a));
  const R nl = len(n);
  if (nl > 0) {
    const L3 un = mul(1 / nl, n);
    const R h = dot(sub(p, a), un);
    const L3 foot = sub(p, mul(h, un));
    // The height over the plane is the distance only if the foot falls within the triangle;
    // otherwise the nearest point is on an edge.
    if (insideTriangle(foot, a, b, c)) best = std::min(best, std::fabs(h));
  }
  return best;
}

}  // namespace

long double pointTriangleDistance(const Pt& p, const Triangle& t) {
  return pointTriangle(of(p), of(t.a), of(t.b), of(t.c));
}

long double segmentTriangleDistance(const Pt& p, const Pt& q, const Triangle& t) {
  const L3 P = of(p), Q = of(q), A = of(t.a), B = of(t.b), C = of(t.c);
  // Pierced: the segment crosses the plane inside the triangle.
  const L3 n = cross(sub(B, A), sub(C, A));
  // The heights are scaled by the length of n, which does not matter because only signs and a
  // ratio are used. Heights 3 and -1 give s = 0.75.
  const R hp = dot(sub(P, A), n), hq = dot(sub(Q, A), n);
  if ((hp <= 0 && hq >= 0) || (hp >= 0 && hq <= 0)) {
    // Equal heights here are both zero: the segment lies in the plane or the triangle is
    // degenerate. The distances below handle both cases.
    if (hp != hq) {
      const R s = hp / (hp - hq);
      if (insideTriangle(add(P, mul(s, sub(Q, P))), A, B, C)) return 0;
    }
  }
  return std::min({pointTriangle(P, A, B, C), pointTriangle(Q, A, B, C), segmentSegment(P, Q, A, B),
                   segmentSegment(P, Q, B, C), segmentSegment(P, Q, C, A)});
}

long double columnDistance(const std::vector<Triangle>& mesh, double radius, const Pt& centre, const Pt& axis,
                           double t, double column) {
  (void)radius;
  const L3 c = of(centre), a = of(axis);
  const L3 p = add(c, mul(t, a)), q = add(c, mul(R(t) + column, a));
  const Pt pp{double(p.x), double(p.y), double(p.z)}, qq{double(q.x), double(q.y), double(q.z)};
  // An empty mesh leaves this at infinity, so the tool counts as clear and ballLift gives 0.
  R best = HUGE_VALL;
  for (const Triangle& tri : mesh) best = std::min(best, segmentTriangleDistance(pp, qq, tri));
  return best;
}

double ballLift(const std::vector<Triangle>& mesh, double radius, const Pt& centre, const Pt& axis, double limit,
                double column, double accuracy) {
  auto clear = [&](double t) { return columnDistance(mesh, radius, centre, axis, t, column) >= radius; };
  if (clear(0.0)) return 0.0;
  if (!clear(limit)) return limit;
  // From here on lo is a lift that is not clear and hi one that is, which is why hi is returned.
  // With limit 10 and accuracy 0.1, seven halvings bring the gap to about 0.078.
  double lo = 0.0, hi = limit;
  while (hi - lo > accuracy) {
    const double mid = 0.5 * (lo + hi);
    // Ends the loop once no double lies between lo and hi; an accuracy finer than that spacing
    // would never be reached.
    if (mid <= lo || mid >= hi) break;
    (clear(mid) ? hi : lo) = mid;
  }
  return hi;
}

}  // namespace capsule
