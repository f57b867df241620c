/*
 * Measures how near points and straight segments come to a set of triangles, in long double.
 * pointTriangle takes the nearest edge and improves on it with the foot on the plane when that
 * lies inside. pointSoup and segmentSoup keep the minimum over the triangles, the latter by
 * searching pointTriangle along the segment; both stay at infinity for an empty set.
 */
#include "support/retract_clearance_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rcref {
namespace {

P sub(const P& a, const P& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P add(const P& a, const P& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P mul(long double s, const P& a) { return {s * a.x, s * a.y, s * a.z}; }
long double dot(const P& a, const P& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P cross(const P& a, const P& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
long double len(const P& a) { return std::sqrt(dot(a, a)); }

long double pointSegment(const P& p, const P& a, const P& b) {
  const P d = sub(b, a);
  const long double dd = dot(d, d);
  // A segment without length is treated as its point a, which avoids dividing by zero.
  long double s = dd > 0 ? dot(sub(p, a), d) / dd : 0;
  s = std::min<long double>(1, std::max<long double>(0, s));
  return len(sub(p, add(a, mul(s, d))));
}

}  // namespace

long double pointTriangle(const P& p, const T& t) {
  const P n = cross(sub(t.b, t.a), sub(t.c, t.a));
  const long double nn = dot(n, n);
  const long double edges =
      std::min({pointSegment(p, t.a, t.b), pointSegment(p, t.b, t.c), pointSegment(p, t.c, t.a)});
  if (!(nn > 0)) return edges;
  // The foot on the plane lies inside when it is on the inner side of each edge.
  const P foot = sub(p, mul(dot(sub(p, t.a), n) / nn, n));
  const P* v[3] = {&t.a, &t.b, &t.c};
  for (int k = 0; k < 3; ++k) {
    const P e = sub(*v[(k + 1) % 3], *v[k]);
    // Compared with the triangle's own normal, so either winding works; a foot exactly on an edge
    // gives 0 and counts as inside.
    if (dot(cross(e, sub(foot, *v[k])), n) < 0) return edges;
  }
  return std::min(edges, len(sub(p, foot)));
}

long double pointSoup(const P& p, const std::vector<T>& soup) {
  long double best = std::numeric_limits<long double>::infinity();
  for (const T& t : soup) best = std::min(best, pointTriangle(p, t));
  return best;
}

long double segmentSoup(const P& a, const P& b, const std::vector<T>& soup) {
  const P d = sub(b, a);
  long double best = std::numeric_limits<long double>::infinity();
  for (const T& t : soup) {
    // Searched for one triangle at a time: the distance to a single triangle is convex in s, while
    // the minimum over several can have more than one valley.
    auto f = [&](long double s) { return pointTriangle(add(a, mul(s, d)), t); };
    // A coarse grid brackets the minimum of the convex function, the golden
    // section narrows it.
    const int n = 32;
    int k0 = 0;
    long double f0 = f(0);
    for (int k = 1; k <= n; ++k) {
      const long double v = f(static_cast<long double>(k) / n);
      if (v < f0) f0 = v, k0 = k;
    }
    // The grid steps on both sides of the best one hold the minimum: k0 = 5 gives 4/32 .. 6/32, k0
    // = 0 is cut to 0 .. 1/32.
    long double lo = std::max(0, k0 - 1) / static_cast<long double>(n);
    long double hi = std::min(n, k0 + 1) / static_cast<long double>(n);
    const long double g = (std::sqrt(5.0L) - 1) / 2;
    long double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = f(x1), f2 = f(x2);
    // Each step keeps one of the two probes and evaluates one new one, leaving 0.618 of the
    // bracket; 90 steps shrink it to about 1.5e-19 of its width.
    for (int it = 0; it < 90; ++it) {
      if (f1 <= f2) {
        hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = f(x1);
      } else {
        lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = f(x2);
      }
    }
    best = std::min({best, f0, f1, f2, f(0), f(1)});
  }
  return best;
}

}  // namespace rcref
