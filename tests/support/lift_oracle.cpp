/*
 * Computes how far a tool must move back against d so that it just clears a triangle, and the
 * point of a triangle nearest to a given point, each by two routes. A lift is the depth of the
 * tool's surface minus the depth of the triangle's point, both measured along d from the reference
 * point c. One route samples the triangle and refines with a nested search over its two
 * parameters; the other splits the tool into pieces and searches one-dimensional spans on the face
 * and edges. Directions d must be unit vectors, since depths are plain dot products with them.
 */
#include "support/lift_oracle.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace oracle {

namespace {

// Stands for a point out of the tool's reach: it loses every comparison with a real lift, and a
// maximum still equal to it means nothing was found.
constexpr double kNone = -std::numeric_limits<double>::infinity();

// Maximum of a concave function g on [a, b] (golden section, both ends kept).
template <class G>
double goldenMax(const G& g, double a, double b, double* at) {
  const double ratio = 0.5 * (std::sqrt(5.0) - 1.0);
  // Both ends are evaluated because the inner probes only approach them; a maximum at an end is
  // thus returned with its exact parameter.
  double best = g(a), bestAt = a;
  double gb = g(b);
  if (gb > best) best = gb, bestAt = b;
  // The ratio r satisfies r * r = 1 - r, so one probe can be reused after each cut. On [0, 1] the
  // probes are 0.382 and 0.618; after a moves to 0.382, the old 0.618 is the new lower probe.
  double x1 = b - ratio * (b - a), x2 = a + ratio * (b - a);
  double f1 = g(x1), f2 = g(x2);
  // The tolerance is near the spacing of doubles, so the iteration cap ends the search where
  // rounding stops the interval from shrinking.
  for (int i = 0; i < 200 && b - a > 1e-16 * (1.0 + std::fabs(a) + std::fabs(b)); ++i) {
    if (f1 < f2) {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + ratio * (b - a);
      f2 = g(x2);
    } else {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - ratio * (b - a);
      f1 = g(x1);
    }
  }
  if (f1 > best) best = f1, bestAt = x1;
  if (f2 > best) best = f2, bestAt = x2;
  *at = bestAt;
  return best;
}

// The triangle p0 + u e1 + v e2 (u, v >= 0, u + v <= 1) cut by the cylinder of
// radius `reach` about the line through c along d.
struct Domain {
  V3 p0, e1, e2, c, d;
  double reach;

  V3 point(double u, double v) const { return p0 + u * e1 + v * e2; }
  V3 perp(V3 w) const { return w - dot(w, d) * d; }

  // Interval of v in [0, 1 - u] inside the cylinder; false when empty.
  bool vRange(double u, double* lo, double* hi) const {
    double top = 1.0 - u;
    if (top < 0) return false;
    if (std::isinf(reach)) {
      *lo = 0;
      *hi = top;
      return true;
    }
    // Solves |b + v * a| <= reach for v, across the axis only. With a = (4, 0), b = (-2, 0) and
    // reach 1: qa = 16, qb = -16, qc = 3, disc = 64, so v runs from 0.25 to 0.75.
    V3 a = perp(e2), b = perp(p0 + u * e1 - c);
    double qa = dot(a, a), qb = 2.0 * dot(a, b), qc = dot(b, b) - reach * reach;
    double l = 0, h = top;
    // When e2 is parallel to the axis, v does not change the distance, so the sign of qc alone
    // accepts or rejects the range; the quadratic formula would divide by zero here.
    if (qa < 1e-300) {
      if (std::fabs(qb) < 1e-300) {
        if (qc > 0) return false;
      } else if (qb > 0) {
        h = std::min(h, -qc / qb);
      } else {
        l = std::max(l, -qc / qb);
      }
    } else {
      double disc = qb * qb - 4.0 * qa * qc;
      if (disc < 0) return false;
      double s = std::sqrt(disc);
      double r0 = (-qb - s) / (2.0 * qa), r1 = (-qb + s) / (2.0 * qa);
      l = std::max(l, r0);
      h = std::min(h, r1);
    }
    if (l > h) return false;
    *lo = l;
    *hi = h;
    return true;
  }
};

// Largest value of a function that is concave on the domain, found from a seed
// u0 with a non-empty v range.
double nestedMax(const Domain& dom, const std::function<double(V3)>& f, double u0, double* uAt,
                 double* vAt) {
  double lo, hi;
  auto feasible = [&](double u) { return dom.vRange(u, &lo, &hi); };
  double uL = 0, uR = 1;
  // The domain is convex, so its feasible u form one interval around u0. Bisection keeps b
  // feasible and a infeasible, and returning b keeps the limit inside the domain; the upper end
  // mirrors this with a.
  if (!feasible(0.0)) {
    double a = 0, b = u0;
    for (int i = 0; i < 200; ++i) {
      double m = 0.5 * (a + b);
      if (m == a || m == b) break;
      if (feasible(m)) b = m; else a = m;
    }
    uL = b;
  }
  if (!feasible(1.0)) {
    double a = u0, b = 1;
    for (int i = 0; i < 200; ++i) {
      double m = 0.5 * (a + b);
      if (m == a || m == b) break;
      if (feasible(m)) a = m; else b = m;
    }
    uR = a;
  }
  // Maximising a concave function over v leaves a function concave in u, which is what lets the
  // outer search be a golden section too.
  auto inner = [&](double u, double* vBest) {
    double l, h;
    if (!dom.vRange(u, &l, &h)) return kNone;
    return goldenMax([&](double v) { return f(dom.point(u, v)); }, l, h, vBest);
  };
  double u;
  double best = goldenMax([&](double uu) { double v; return inner(uu, &v); }, uL, uR, &u);
  double v = 0;
  // The outer search discards the v of its probes, so the inner one is run again at the final u to
  // recover it.
  inner(u, &v);
  *uAt = u;
  *vAt = v;
  return best;
}

}  // namespace

double norm(V3 a) { return std::sqrt(dot(a, a)); }
V3 unit(V3 a) { return (1.0 / norm(a)) * a; }

Tool ballTool(double radius) { return Tool{Shape::Ball, radius, 0, 0, 0, 0, 0, 0}; }
Tool flatTool(double radius) { return Tool{Shape::Flat, radius, 0, 0, 0, 0, 0, 0}; }
Tool torusTool(double ring, double tube) { return Tool{Shape::Torus, 0, ring, tube, 0, 0, 0, 0}; }
Tool coneTool(double r1, double r2, double h1, double h2) {
  return Tool{Shape::Cone, 0, 0, 0, r1, r2, h1, h2};
}

double toolReach(const Tool& tool) {
  switch (tool.shape) {
    case Shape::Ball:
    case Shape::Flat:
      return tool.radius;
    case Shape::Torus:
      return tool.ring + tool.tube;
    case Shape::Cone:
      return std::max(tool.r1, tool.r2);
  }
  return 0;
}

// Leaves *lift untouched when it returns false. For a ball of radius 5, a point at rho = 3 and g =
// 10 has f = 4 and lift -6: the tool could still advance by 6.
bool pointLift(const Tool& tool, V3 c, V3 d, V3 x, double* lift, double slack) {
  V3 w = x - c;
  double g = dot(w, d);  // depth of x along d below the reference point
  double rho2 = dot(w, w) - g * g;
  double rho = rho2 > 0 ? std::sqrt(rho2) : 0.0;
  if (rho > toolReach(tool) + slack) return false;
  double f = 0;
  switch (tool.shape) {
    case Shape::Ball:
      f = std::sqrt(std::max(0.0, tool.radius * tool.radius - rho * rho));
      break;
    case Shape::Flat:
      f = 0;
      break;
    case Shape::Torus: {
      double o = rho - tool.ring;
      // Within the ring radius the underside is flat at the tube's depth; beyond it the tube's arc
      // rises to depth 0 at ring + tube.
      f = o <= 0 ? tool.tube : std::sqrt(std::max(0.0, tool.tube * tool.tube - o * o));
      break;
    }
    case Shape::Cone:
      if (tool.r1 >= tool.r2) {
        f = -tool.h1;
      } else {
        // With r1 = 2, r2 = 6, h1 = 1 and h2 = 9 the slope is 2, so rho = 4 gives f = -5. Below r1
        // the height stays h1. The branch above keeps r2 - r1 from being zero here.
        double k = (tool.h2 - tool.h1) / (tool.r2 - tool.r1);
        f = -(tool.h1 + std::max(rho - tool.r1, 0.0) * k);
      }
      break;
  }
  *lift = f - g;
  return true;
}

TriangleLift triangleLift(const Tool& tool, V3 c, V3 d, V3 p0, V3 p1, V3 p2) {
  Domain dom{p0, p1 - p0, p2 - p0, c, d, toolReach(tool)};
  auto f = [&](V3 x) {
    double l;
    return pointLift(tool, c, d, x, &l) ? l : kNone;
  };
  TriangleLift out;
  out.sampled = kNone;
  // A negative bestU marks that no sample fell within reach, which sends the choice of u0 to the
  // seeds.
  double bestU = -1, bestV = 0;
  // Dense samples of the face, its edges and its corners.
  const int n = 120;
  auto take = [&](double u, double v) {
    double l = f(dom.point(u, v));
    if (l > out.sampled) {
      out.sampled = l;
      bestU = u;
      bestV = v;
    }
  };
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) take(double(i) / n, double(j) / n);
  // The edges get 4001 samples each, against 7381 for the whole face, because a maximum often sits
  // on an edge that the tool only just reaches.
  const int m = 4000;
  for (int i = 0; i <= m; ++i) {
    double t = double(i) / m;
    take(t, 0);
    take(0, t);
    take(t, 1 - t);
  }
  // Seeds for thin pieces of the domain the samples may miss: the edge pieces
  // inside the cylinder.
  double seeds[3] = {-1, -1, -1};
  {
    double lo, hi;
    if (dom.vRange(0.0, &lo, &hi)) seeds[0] = 0.0;
    for (int i = 0; i <= 2000 && seeds[1] < 0; ++i) {
      double u = double(i) / 2000;
      if (dom.vRange(u, &lo, &hi)) seeds[1] = u;
    }
  }
  // nestedMax needs a u whose v range is not empty. A sample within reach provides one; otherwise
  // the scan's first feasible u does, and without either the triangle counts as out of reach.
  double u0 = bestU >= 0 ? bestU : (seeds[0] >= 0 ? seeds[0] : seeds[1]);
  if (u0 < 0) return out;
  double u, v;
  out.lift = nestedMax(dom, f, u0, &u, &v);
  out.found = out.lift > kNone;
  out.u = u;
  out.v = v;
  out.at = dom.point(u, v);
  if (out.sampled > out.lift) {  // never below a sample
    out.lift = out.sampled;
    out.u = bestU;
    out.v = bestV;
    out.at = dom.point(bestU, bestV);
  }
  return out;
}

// ---- exact reference -------------------------------------------------------------

namespace {

// One piece of a tool's lower surface: over the distances rho in [lo, hi] from
// the axis it lies at depth(rho) along d below the reference point.
struct Piece {
  enum Kind { Sphere, Level, Tube, Band } kind;
  double lo, hi;
  double a, b, c;  // Sphere: radius a; Level: depth a; Tube: ring a, tube b; Band: h1 a, r1 b, slope c

  double depth(double rho) const {
    switch (kind) {
      case Sphere:
        return std::sqrt(std::max(0.0, a * a - rho * rho));
      case Level:
        return a;
      case Tube: {
        double o = rho - a;
        return o <= 0 ? b : std::sqrt(std::max(0.0, b * b - o * o));
      }
      case Band:
        return -(a + (rho - b) * c);
    }
    return 0;
  }
};

// Room for three suffices: a cone gives at most a band, a bottom and a top, the other shapes one
// piece each. add does not check the bound.
struct Pieces {
  int n = 0;
  Piece p[3];
  void add(Piece piece) { p[n++] = piece; }
};

Pieces piecesOf(const Tool& tool, const ExactOptions& o) {
  Pieces out;
  switch (tool.shape) {
    case Shape::Ball:
      out.add({Piece::Sphere, 0, tool.radius, tool.radius, 0, 0});
      break;
    case Shape::Flat:
      out.add({Piece::Level, 0, tool.radius, 0, 0, 0});
      break;
    case Shape::Torus:
      out.add({Piece::Tube, 0, tool.ring + tool.tube, tool.ring, tool.tube, 0});
      break;
    case Shape::Cone:
      // The band exists only where the radius grows from r1 to r2, which also keeps its slope from
      // dividing by zero.
      if (tool.r1 < tool.r2)
        out.add({Piece::Band, tool.r1, tool.r2, tool.h1, tool.r1, (tool.h2 - tool.h1) / (tool.r2 - tool.r1)});
      if (o.coneBottom) out.add({Piece::Level, 0, tool.r1, -tool.h1, 0, 0});
      if (o.coneTop) out.add({Piece::Level, 0, tool.r2, -tool.h2, 0, 0});
      break;
  }
  return out;
}

// Any unit vector perpendicular to unit d.
V3 anyPerpendicular(V3 d) {
  // The helper axis must not be nearly parallel to d. If |d.x| < 0.6 the cross product is longer
  // than 0.8; otherwise |d.y| is at most 0.8 and its length at least 0.6.
  V3 helper = std::fabs(d.x) < 0.6 ? V3{1, 0, 0} : V3{0, 1, 0};
  return unit(cross(d, helper));
}

}  // namespace

ExactLift exactTriangleLift(const Tool& tool, V3 c, V3 d, V3 p0, V3 p1, V3 p2,
                            const ExactOptions& options) {
  ExactLift out;
  auto offer = [&](double lift, V3 at, ExactWhere where) {
    if (!std::isfinite(lift)) return;
    // Ties keep the earlier candidate, so a face point offered first is not relabelled by an edge
    // with the same lift.
    if (!out.found || lift > out.lift) {
      out.found = true;
      out.lift = lift;
      out.at = at;
      out.where = where;
    }
  };
  const Pieces pieces = piecesOf(tool, options);
  const V3 e1 = p1 - p0, e2 = p2 - p0;
  const V3 area = cross(e1, e2);
  const double area2 = dot(area, area);

  // Face: the optimum of each piece on the ray from the plane's axis point in
  // the rising direction, and the piece's rim points on that ray.
  if (area2 > 0) {
    V3 n = (1.0 / std::sqrt(area2)) * area;
    // Turning the normal along d makes the result independent of the triangle's winding.
    if (dot(n, d) < 0) n = -1.0 * n;
    const double cosT = dot(n, d);
    // A plane parallel to the axis has no single depth on it; such a triangle is left to the edge
    // pass, as are those without area.
    if (cosT > 1e-12) {
      // At a distance s from the axis the plane comes closest to the tool in direction u, at depth
      // gF - s * tanT, so only this ray needs searching. On a 45 degree plane a ball of radius 5
      // peaks at s = 3.54 with lift 7.07 - gF.
      V3 h = n - cosT * d;
      double sinT = norm(h);
      V3 u = sinT > 0 ? (1.0 / sinT) * h : anyPerpendicular(d);
      double tanT = sinT / cosT;
      double gF = dot(p0 - c, n) / cosT;  // depth of the plane on the axis
      V3 F = c + gF * d;
      auto pointAt = [&](double s) { return F + s * u - (s * tanT) * d; };
      auto inside = [&](V3 x) {
        V3 w = x - p0;
        // a and b are the weights of e1 and e2 in w, since the cross product of w with one edge
        // cancels that edge's share.
        double a = dot(cross(w, e2), area) / area2;
        double b = dot(cross(e1, w), area) / area2;
        return a >= 0 && b >= 0 && a + b <= 1;
      };
      for (int i = 0; i < pieces.n; ++i) {
        const Piece& piece = pieces.p[i];
        auto lift = [&](double s) { return piece.depth(s) - gF + s * tanT; };
        double sBest;
        goldenMax(lift, piece.lo, piece.hi, &sBest);
        for (double s : {sBest, piece.lo, piece.hi}) {
          V3 x = pointAt(s);
          if (inside(x)) offer(lift(s), x, ExactWhere::Face);
        }
      }
    }
  }

  // Edges: the largest lift on every interval of an edge inside a piece's band.
  const V3 corners[3] = {p0, p1, p2};
  for (int k = 0; k < 3; ++k) {
    const V3 A = corners[k], B = corners[(k + 1) % 3];
    const V3 q = B - A, w0 = A - c;
    const double m = dot(q, d), g0 = dot(w0, d);
    const V3 qp = q - m * d, ap = w0 - g0 * d;  // parts perpendicular to the axis
    const double a2 = dot(qp, qp);
    for (int i = 0; i < pieces.n; ++i) {
      const Piece& piece = pieces.p[i];
      const double lo = piece.lo, hi = piece.hi - options.edgeReachMargin;
      if (hi < lo) continue;
      // Rounding at the ends of a span can put the distance just outside the piece, where its
      // depth formula does not apply, so it is clamped.
      auto rhoAt = [&](double t) { return std::min(hi, std::max(lo, norm(ap + t * qp))); };
      auto lift = [&](double t) { return piece.depth(rhoAt(t)) - (g0 + m * t); };
      int nSpans = 0;
      double spans[2][2];
      if (a2 == 0) {
        double rho = norm(ap);
        if (rho >= lo && rho <= hi) spans[nSpans][0] = 0, spans[nSpans++][1] = 1;
      } else {
        // The edge is nearest to the axis at t0, at distance e. With e = 0, lo = 3, hi = 5 and
        // speed 10 the half-widths are 0.5 and 0.3, which leaves two spans, t0 - 0.5 to t0 - 0.3
        // and t0 + 0.3 to t0 + 0.5.
        double t0 = -dot(ap, qp) / a2;
        double e = norm(ap + t0 * qp);
        if (e <= hi) {
          double speed = std::sqrt(a2);
          double outer = std::sqrt(hi * hi - e * e) / speed;
          double inner = lo > e ? std::sqrt(lo * lo - e * e) / speed : 0.0;
          if (inner == 0) {
            spans[nSpans][0] = t0 - outer, spans[nSpans++][1] = t0 + outer;
          } else {
            spans[nSpans][0] = t0 - outer, spans[nSpans++][1] = t0 - inner;
            spans[nSpans][0] = t0 + inner, spans[nSpans++][1] = t0 + outer;
          }
        }
      }
      for (int j = 0; j < nSpans; ++j) {
        double a = std::max(0.0, spans[j][0]), b = std::min(1.0, spans[j][1]);
        if (a > b) continue;
        double t;
        double l = goldenMax(lift, a, b, &t);
        // Comparing t exactly works because goldenMax returns an end of the clamped span unchanged
        // when that end is best.
        offer(l, A + t * q, t == 0 || t == 1 ? ExactWhere::Corner : ExactWhere::Edge);
      }
    }
  }
  return out;
}

double triangleNearest(V3 p0, V3 p1, V3 p2, V3 p, V3* nearest) {
  // The infinite reach switches the cylinder off, so the axis direction has no effect, and u = 0
  // is a valid seed. The negated squared distance is concave, as nestedMax needs.
  Domain dom{p0, p1 - p0, p2 - p0, p, v3(0, 0, 1), std::numeric_limits<double>::infinity()};
  auto f = [&](V3 x) { V3 w = x - p; return -dot(w, w); };
  double u, v;
  double best = nestedMax(dom, f, 0.0, &u, &v);
  *nearest = dom.point(u, v);
  return std::sqrt(-best);
}

double triangleNearestByRegions(V3 a, V3 b, V3 c, V3 p, V3* nearest) {
  V3 ab = b - a, ac = c - a, ap = p - a;
  double d1 = dot(ab, ap), d2 = dot(ac, ap);
  V3 x;
  if (d1 <= 0 && d2 <= 0) {
    x = a;
  } else {
    V3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    V3 cp = p - c;
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    // Up to a common factor these are the weights of a, b and c at the projection of p; one that
    // is not positive points to the edge opposite that corner.
    double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
    if (d3 >= 0 && d4 <= d3) {
      x = b;
    } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
      // With a at the origin, ab = (4, 0, 0) and p = (1, -2, 0), d1 = 4 and d3 = -12, so the
      // fraction is 0.25 and x = (1, 0, 0).
      x = a + (d1 / (d1 - d3)) * ab;
    } else if (d6 >= 0 && d5 <= d6) {
      x = c;
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
      x = a + (d2 / (d2 - d6)) * ac;
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
      x = b + ((d4 - d3) / ((d4 - d3) + (d5 - d6))) * (c - b);
    } else {
      double den = va + vb + vc;
      if (den == 0) {  // degenerate: nearest of the three edges
        V3 best = a;
        double bestD = 1e300;
        V3 ends[3][2] = {{a, b}, {b, c}, {c, a}};
        for (auto& e : ends) {
          V3 q = e[1] - e[0];
          double qq = dot(q, q);
          // An edge of zero length falls back to its start point, so a triangle collapsed to a
          // point still gives an answer.
          double t = qq > 0 ? std::min(1.0, std::max(0.0, dot(p - e[0], q) / qq)) : 0.0;
          V3 y = e[0] + t * q;
          if (norm(p - y) < bestD) bestD = norm(p - y), best = y;
        }
        x = best;
      } else {
        x = a + (vb / den) * ab + (vc / den) * ac;
      }
    }
  }
  *nearest = x;
  return norm(p - x);
}

}  // namespace oracle
