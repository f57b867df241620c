#include "support/separation_lift.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace seplift {

namespace {

using LD = long double;

struct Q {
  LD x, y, z;
};

Q sub(P a, P b) { return Q{LD(a.x) - LD(b.x), LD(a.y) - LD(b.y), LD(a.z) - LD(b.z)}; }
LD dot(Q a, Q b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Q cross(Q a, Q b) { return Q{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Q scale(LD s, Q a) { return Q{s * a.x, s * a.y, s * a.z}; }
Q unit(Q a) { return scale(1.0L / std::sqrt(dot(a, a)), a); }

// A 2D vector in the plane perpendicular to d.
struct V2 {
  LD x, y;
};
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator*(LD s, V2 a) { return {s * a.x, s * a.y}; }
LD dot2(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
LD cross2(V2 a, V2 b) { return a.x * b.y - a.y * b.x; }
LD len2(V2 a) { return std::sqrt(dot2(a, a)); }

// Support of the piece in direction d - a, less the reference point's share,
// as a function of s = |a|.
LD pieceSupport(const Piece& p, LD s) {
  switch (p.body) {
    case Body::Ball:
      return LD(p.radius) * std::sqrt(1.0L + s * s);
    case Body::Flat:
      return LD(p.radius) * s;
    case Body::Bullnose:
      return LD(p.radius) * s + LD(p.tube) * std::sqrt(1.0L + s * s);
    case Body::Frustum:
      return std::max(-LD(p.h1) + LD(p.r1) * s, -LD(p.h2) + LD(p.r2) * s);
  }
  return 0;
}

// The triangle as seen from the reference point: corner i at x[i] across the
// axis and depth g[i] along d.
struct Seen {
  V2 x[3];
  LD g[3];
};

// The bound of plane vector a: the triangle's support plus the body's.
LD bound(const Piece& p, const Seen& t, V2 a) {
  LD top = -std::numeric_limits<LD>::infinity();
  for (int i = 0; i < 3; ++i) top = std::max(top, dot2(a, t.x[i]) - t.g[i]);
  return top + pieceSupport(p, len2(a));
}

// Minimum of a convex function of one variable over the whole line. False when
// it falls on without bound (or is not finite). The samples at 0 and at
// +-10^j bracket the minimum between the neighbours of the best of them; a
// golden-section search closes the bracket.
template <class F>
bool lineMin(const F& f, LD* at) {
  constexpr int kSpan = 22;  // 10^-9 .. 10^12
  static const struct Samples {
    LD x[2 * kSpan + 1];
    Samples() {
      int n = 0;
      for (int j = kSpan - 1; j >= 0; --j) x[n++] = -std::pow(10.0L, LD(j - 9));
      x[n++] = 0;
      for (int j = 0; j < kSpan; ++j) x[n++] = std::pow(10.0L, LD(j - 9));
    }
  } samples;
  const LD* xs = samples.x;
  const int n = 2 * kSpan + 1;
  int best = 0;
  LD fBest = f(xs[0]);
  for (int k = 1; k < n; ++k) {
    LD v = f(xs[k]);
    if (v < fBest) best = k, fBest = v;
  }
  if (!std::isfinite(fBest)) return false;
  if (best == 0 || best == n - 1) {
    // Still falling at the last sample: unbounded (or a minimum too far out to
    // matter for any tool near the triangle).
    return false;
  }
  LD lo = xs[best - 1], hi = xs[best + 1];
  const LD ratio = (std::sqrt(5.0L) - 1.0L) / 2.0L;
  LD x1 = hi - ratio * (hi - lo), x2 = lo + ratio * (hi - lo);
  LD f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 200 && hi - lo > 1e-16L * (1 + std::fabs(lo) + std::fabs(hi)); ++i) {
    if (f1 <= f2) {
      hi = x2;
      x2 = x1;
      f2 = f1;
      x1 = hi - ratio * (hi - lo);
      f1 = f(x1);
    } else {
      lo = x1;
      x1 = x2;
      f1 = f2;
      x2 = lo + ratio * (hi - lo);
      f2 = f(x2);
    }
  }
  LD cand[3] = {xs[best], x1, x2};
  LD fc[3] = {fBest, f1, f2};
  int k = 0;
  for (int i = 1; i < 3; ++i)
    if (fc[i] < fc[k]) k = i;
  *at = cand[k];
  return true;
}

// Distance from the origin to the triangle x[0..2] of the plane.
LD originDistance(const V2 x[3]) {
  LD area = cross2(x[1] - x[0], x[2] - x[0]);
  if (area != 0) {
    LD s0 = cross2(x[1] - x[0], V2{0, 0} - x[0]);
    LD s1 = cross2(x[2] - x[1], V2{0, 0} - x[1]);
    LD s2 = cross2(x[0] - x[2], V2{0, 0} - x[2]);
    if (area > 0 ? (s0 >= 0 && s1 >= 0 && s2 >= 0) : (s0 <= 0 && s1 <= 0 && s2 <= 0)) return 0;
  }
  LD best = std::numeric_limits<LD>::infinity();
  for (int i = 0; i < 3; ++i) {
    V2 a = x[i], b = x[(i + 1) % 3];
    V2 ab = b - a;
    LD l2 = dot2(ab, ab);
    LD t = l2 > 0 ? std::clamp(-dot2(a, ab) / l2, LD(0), LD(1)) : LD(0);
    best = std::min(best, len2(a + t * ab));
  }
  return best;
}

}  // namespace

Piece ball(double R) { return Piece{Body::Ball, R, 0, 0, 0, 0, 0}; }
Piece flat(double R) { return Piece{Body::Flat, R, 0, 0, 0, 0, 0}; }
Piece bullnose(double ring, double tube) { return Piece{Body::Bullnose, ring, tube, 0, 0, 0, 0}; }
Piece frustum(double r1, double r2, double h1, double h2) {
  return Piece{Body::Frustum, 0, 0, r1, r2, h1, h2};
}

Piece shrunk(const Piece& p, double by) {
  Piece s = p;
  switch (p.body) {
    case Body::Ball:
    case Body::Flat:
      s.radius = p.radius - by;
      break;
    case Body::Bullnose:
      s.radius = std::max(0.0, p.radius - by);
      s.tube = p.tube - std::max(0.0, by - p.radius);
      break;
    case Body::Frustum:
      // The lower surface moved inward by `by`: z'(rho) = z(rho + by), the same
      // band with both rims `by` nearer the axis (a bottom disc that vanishes
      // leaves the band's point at `by`).
      if (p.r2 > p.r1) {
        double slope = (p.h2 - p.h1) / (p.r2 - p.r1);
        s.r1 = std::max(0.0, p.r1 - by);
        s.h1 = p.h1 + (s.r1 - (p.r1 - by)) * slope;
        s.r2 = p.r2 - by;
      } else {
        s.r1 = p.r1 - by;
        s.r2 = p.r2 - by;
      }
      break;
  }
  return s;
}

double pieceReach(const Piece& p) {
  switch (p.body) {
    case Body::Ball:
    case Body::Flat:
      return p.radius;
    case Body::Bullnose:
      return p.radius + p.tube;
    case Body::Frustum:
      return std::max(p.r1, p.r2);
  }
  return 0;
}

Lift pieceLift(const Piece& piece, P c, P d, P p0, P p1, P p2) {
  Lift out;
  Q dq = unit(Q{LD(d.x), LD(d.y), LD(d.z)});
  Q helper = std::fabs(dq.z) < 0.9L ? Q{0, 0, 1} : Q{1, 0, 0};
  Q ex = unit(cross(dq, helper));
  Q ey = cross(dq, ex);
  Seen t;
  const P corners[3] = {p0, p1, p2};
  for (int i = 0; i < 3; ++i) {
    Q w = sub(corners[i], c);
    t.x[i] = V2{dot(w, ex), dot(w, ey)};
    t.g[i] = dot(w, dq);
  }
  out.axisDistance = originDistance(t.x);
  if (!(out.axisDistance < LD(pieceReach(piece)))) return out;
  out.reaches = true;

  // The minimum lies where one corner's plane alone is active (on the line
  // through the origin toward that corner), on the line where two corners are
  // active together, or where all three are. Each candidate is an upper bound;
  // the true minimum is one of them.
  LD best = std::numeric_limits<LD>::infinity();
  auto onLine = [&](V2 base, V2 dir) {
    LD s;
    auto f = [&](LD u) { return bound(piece, t, base + u * dir); };
    if (lineMin(f, &s)) best = std::min(best, f(s));
  };
  for (int i = 0; i < 3; ++i) {
    LD rho = len2(t.x[i]);
    onLine(V2{0, 0}, rho > 0 ? (1.0L / rho) * t.x[i] : V2{1, 0});
  }
  for (int i = 0; i < 3; ++i) {
    int j = (i + 1) % 3;
    // a . (x_i - x_j) = g_i - g_j
    V2 n = t.x[i] - t.x[j];
    LD nn = dot2(n, n);
    if (!(nn > 0)) continue;  // the two corners differ by a constant: one dominates
    V2 base = ((t.g[i] - t.g[j]) / nn) * n;
    LD l = std::sqrt(nn);
    onLine(base, V2{-n.y / l, n.x / l});
  }
  {
    V2 e1 = t.x[1] - t.x[0], e2 = t.x[2] - t.x[0];
    LD det = cross2(e1, e2);
    if (det != 0) {
      LD r1 = t.g[1] - t.g[0], r2 = t.g[2] - t.g[0];
      V2 a{(r1 * e2.y - r2 * e1.y) / det, (e1.x * r2 - e2.x * r1) / det};
      best = std::min(best, bound(piece, t, a));
    }
  }
  out.lift = best;
  return out;
}

}  // namespace seplift
