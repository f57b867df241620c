#include "tip_drop_reference.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tipdrop {

namespace {

const double kNone = -std::numeric_limits<double>::infinity();

bool finite(const Pt& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double reachOf(const Cutter& c) { return c.reach < 0.0 ? c.R : c.reach; }

// How far above a touched point the tip sits, for a plan distance d from the
// axis (d clamped to R: beyond it the rim's height holds).
double lift(const Cutter& c, double d) {
  const double a = c.R - c.r;
  if (d <= a) return 0.0;
  const double e = std::min(d, c.R) - a;
  return std::sqrt(std::max(0.0, c.r * c.r - e * e)) - c.r;
}

struct Axis {
  double x, y;
};

double planDistance(const Axis& A, double px, double py) { return std::hypot(px - A.x, py - A.y); }

// Tip height touching point p; kNone out of reach.
double pointTip(const Cutter& c, const Axis& A, const Pt& p) {
  const double d = planDistance(A, p.x, p.y);
  if (!(d <= reachOf(c))) return kNone;
  return p.z + lift(c, d);
}

// Largest tip height over the segment P Q (its corners not included, they
// count on their own). The reachable part is the parameter interval where the
// plan distance is at most the reach; the tip height is concave on it.
double edgeTip(const Cutter& c, const Axis& A, const Pt& P, const Pt& Q) {
  const double ux = P.x - A.x, uy = P.y - A.y, vx = Q.x - P.x, vy = Q.y - P.y;
  const double vv = vx * vx + vy * vy;
  if (!(vv > 0.0)) return kNone;  // vertical in plan: the upper corner decides
  const double uv = ux * vx + uy * vy, uu = ux * ux + uy * uy;
  const double reach = reachOf(c);
  const double disc = uv * uv - vv * (uu - reach * reach);
  if (!(disc >= 0.0)) return kNone;
  const double root = std::sqrt(disc);
  double t0 = (-uv - root) / vv, t1 = (-uv + root) / vv;
  t0 = std::max(t0, 0.0);
  t1 = std::min(t1, 1.0);
  if (!(t0 <= t1)) return kNone;
  auto at = [&](double t) {
    const double x = P.x + t * vx, y = P.y + t * vy, z = P.z + t * (Q.z - P.z);
    return z + lift(c, planDistance(A, x, y));
  };
  // Golden-section search of the concave function on [t0, t1].
  const double g = 0.5 * (std::sqrt(5.0) - 1.0);
  double a = t0, b = t1;
  double m1 = b - g * (b - a), m2 = a + g * (b - a);
  double f1 = at(m1), f2 = at(m2);
  for (int k = 0; k < 90 && b - a > 0.0; ++k) {
    if (f1 < f2) {
      a = m1;
      m1 = m2;
      f1 = f2;
      m2 = a + g * (b - a);
      f2 = at(m2);
    } else {
      b = m2;
      m2 = m1;
      f2 = f1;
      m1 = b - g * (b - a);
      f1 = at(m1);
    }
  }
  return std::max({at(t0), at(t1), f1, f2, at(0.5 * (a + b))});
}

Pt sub(const Pt& a, const Pt& b) { return Pt{a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const Pt& a, const Pt& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Pt cross(const Pt& a, const Pt& b) { return Pt{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The point of the triangle nearest to p's projection on its plane, when that
// projection lies inside it (boundary excluded: the edges count on their own)
// and within a hair of p; false otherwise. On a sliver or a triangle of no
// area the plane is not well defined: the point found is still a point of the
// triangle, so the tip height over it is never above the true one.
bool insidePoint(const Tri3& t, const Pt& p, Pt* q) {
  const Pt e0 = sub(t.p[1], t.p[0]), e1 = sub(t.p[2], t.p[0]), w = sub(p, t.p[0]);
  const double d00 = dot(e0, e0), d01 = dot(e0, e1), d11 = dot(e1, e1), d20 = dot(w, e0), d21 = dot(w, e1);
  const double den = d00 * d11 - d01 * d01;
  if (!(den > 0.0)) return false;
  const double b = (d11 * d20 - d01 * d21) / den, g = (d00 * d21 - d01 * d20) / den;
  if (!(b > 0.0 && g > 0.0 && b + g < 1.0)) return false;
  *q = Pt{t.p[0].x + b * e0.x + g * e1.x, t.p[0].y + b * e0.y + g * e1.y, t.p[0].z + b * e0.z + g * e1.z};
  const Pt gap = sub(*q, p);
  const double size = std::sqrt(std::max(d00, d11)) + std::fabs(p.x) + std::fabs(p.y) + std::fabs(p.z);
  return std::sqrt(dot(gap, gap)) <= 1e-12 * size;
}

// The tip height where the tool rests on the triangle's plane, when the point
// of tangency lies inside the triangle; else kNone.
double faceTip(const Cutter& c, const Axis& A, const Tri3& t) {
  Pt n = cross(sub(t.p[1], t.p[0]), sub(t.p[2], t.p[0]));
  const double len = std::sqrt(dot(n, n));
  if (!(len > 0.0) || !std::isfinite(len)) return kNone;
  n = Pt{n.x / len, n.y / len, n.z / len};
  if (n.z < 0.0) n = Pt{-n.x, -n.y, -n.z};
  if (!(n.z > 0.0)) return kNone;  // vertical: its edges decide
  const double nh = std::hypot(n.x, n.y);
  const Pt& P = t.p[0];
  if (!(nh > 0.0)) {  // level: the point under the axis
    const Pt p{A.x, A.y, P.z};
    Pt q;
    return insidePoint(t, p, &q) ? pointTip(c, A, q) : kNone;
  }
  // The tool's lowest point along -n: on the corner circle (radius R - r, r
  // above the tip) toward the plane's uphill side, then r along -n.
  const double a = c.R - c.r;
  const double ux = -n.x / nh, uy = -n.y / nh;
  // Tangency: n . (tip point + offsets - P) = 0, solved for the tip height.
  // Relative to P, so far from the origin nothing cancels.
  const double tip = P.z + (-n.x * (A.x - P.x) - n.y * (A.y - P.y) - c.r * n.z + a * nh + c.r) / n.z;
  const Pt p{A.x + a * ux - c.r * n.x, A.y + a * uy - c.r * n.y, tip + c.r - c.r * n.z};
  Pt q;
  if (!insidePoint(t, p, &q)) return kNone;
  // The tip over the triangle's own point there: equal to `tip` up to
  // rounding (p lies within R of the axis by construction, q within
  // rounding of p: a flat end's rim point may come out a few bits beyond R).
  return q.z + lift(c, planDistance(A, q.x, q.y));
}

}  // namespace

bool triangleTip(const Cutter& c, double x, double y, const Tri3& t, double* tip) {
  for (const Pt& p : t.p)
    if (!finite(p)) return false;
  const Axis A{x, y};
  double best = kNone;
  for (int k = 0; k < 3; ++k) {
    best = std::max(best, pointTip(c, A, t.p[k]));
    best = std::max(best, edgeTip(c, A, t.p[k], t.p[(k + 1) % 3]));
  }
  best = std::max(best, faceTip(c, A, t));  // a large face may hold the whole tool
  if (best == kNone) return false;
  *tip = best;
  return true;
}

bool meshTip(const Cutter& c, double x, double y, const std::vector<Tri3>& tris, double* tip) {
  double best = kNone;
  for (const Tri3& t : tris) {
    // The tip never stands above the highest corner: such a triangle cannot win.
    if (std::max({t.p[0].z, t.p[1].z, t.p[2].z}) <= best) continue;
    double h;
    if (triangleTip(c, x, y, t, &h)) best = std::max(best, h);
  }
  if (best == kNone) return false;
  *tip = best;
  return true;
}

Bracket meshTipBracket(const Cutter& c, double x, double y, const std::vector<Tri3>& tris, double delta) {
  Bracket b{false, false, kNone, kNone};
  const Cutter lo{c.R, c.r, std::max(0.0, c.R - delta)}, hi{c.R, c.r, c.R + delta};
  b.foundLow = meshTip(lo, x, y, tris, &b.low);
  b.foundHigh = meshTip(hi, x, y, tris, &b.high);
  return b;
}

}  // namespace tipdrop
