/*
 * Offsets a convex polygon inwards by clipping and measures polygons by area and by distance to
 * the boundary. convexInnerOffset narrows one working polygon edge by edge in long double and
 * rounds to double only at the end; area and boundaryDistance do not depend on it and treat the
 * last vertex as joined to the first.
 */
#include "halfplane_reference.h"

#include <algorithm>
#include <cmath>

namespace hpref {

namespace {

struct Q {
  long double x, y;
};

}  // namespace

std::vector<P> convexInnerOffset(const std::vector<P>& ccw, double d) {
  const size_t n = ccw.size();
  long double big = 1;
  for (const P& p : ccw) big = std::max({big, std::fabs((long double)p.x), std::fabs((long double)p.y)});
  // Four times the largest coordinate, and at least 4, puts the starting square's sides clear
  // outside the input.
  big *= 4;
  std::vector<Q> poly = {{-big, -big}, {big, -big}, {big, big}, {-big, big}};
  for (size_t i = 0; i < n && !poly.empty(); ++i) {
    const P& a = ccw[i];
    const P& b = ccw[(i + 1) % n];
    const long double ex = (long double)b.x - a.x, ey = (long double)b.y - a.y;
    const long double len = std::sqrt(ex * ex + ey * ey);
    if (len == 0) continue;
    // Keep what lies left of the edge by d or more: f(q) = cross(e, q - a) / |e| - d >= 0.
    auto f = [&](const Q& q) { return (ex * (q.y - a.y) - ey * (q.x - a.x)) / len - d; };
    std::vector<Q> next;
    for (size_t k = 0; k < poly.size(); ++k) {
      const Q& u = poly[k];
      const Q& v = poly[(k + 1) % poly.size()];
      const long double fu = f(u), fv = f(v);
      if (fu >= 0) next.push_back(u);
      // The side changes between u and v, so fu - fv cannot be zero; with fu = 3 and fv = -1, t =
      // 0.75 puts the new vertex three quarters of the way to v.
      if ((fu >= 0) != (fv >= 0)) {
        const long double t = fu / (fu - fv);
        next.push_back({u.x + t * (v.x - u.x), u.y + t * (v.y - u.y)});
      }
    }
    poly = next;
  }
  std::vector<P> out;
  for (const Q& q : poly) out.push_back({(double)q.x, (double)q.y});
  return out;
}

double area(const std::vector<P>& poly) {
  long double twice = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const P& a = poly[i];
    const P& b = poly[(i + 1) % poly.size()];
    twice += (long double)a.x * b.y - (long double)a.y * b.x;
  }
  return (double)(twice / 2);
}

double boundaryDistance(const std::vector<P>& poly, P p) {
  long double best = INFINITY;
  for (size_t i = 0; i < poly.size(); ++i) {
    const P& a = poly[i];
    const P& b = poly[(i + 1) % poly.size()];
    const long double ex = (long double)b.x - a.x, ey = (long double)b.y - a.y;
    const long double l2 = ex * ex + ey * ey;
    long double t = l2 > 0 ? ((p.x - a.x) * ex + (p.y - a.y) * ey) / l2 : 0;
    // Clamping keeps the nearest point on the edge itself rather than on its line.
    t = std::min<long double>(1, std::max<long double>(0, t));
    const long double dx = a.x + t * ex - p.x, dy = a.y + t * ey - p.y;
    best = std::min(best, std::sqrt(dx * dx + dy * dy));
  }
  return (double)best;
}

}  // namespace hpref
