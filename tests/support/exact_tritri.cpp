#include "support/exact_tritri.h"

#include <algorithm>
#include <cmath>

namespace exactgeo {

namespace {

// ---- expansions: exact sums of doubles, components non-overlapping and in
// increasing magnitude, zeros dropped -------------------------------------------

// Room for the longest expansion here: a product of a two-term difference
// and a sum of two products of two-term differences (8 terms each), three of
// them summed.
constexpr int kMaxTerms = 256;

struct Expansion {
  int n = 0;
  double v[kMaxTerms];
  Expansion() = default;
  Expansion(const Expansion& o) : n(o.n) { std::copy(o.v, o.v + o.n, v); }
  Expansion& operator=(const Expansion& o) {
    n = o.n;
    std::copy(o.v, o.v + o.n, v);
    return *this;
  }
  void push(double x) {
    if (n < kMaxTerms) v[n++] = x;
  }
};

inline void twoSum(double a, double b, double* x, double* y) {
  *x = a + b;
  const double bv = *x - a, av = *x - bv;
  *y = (a - av) + (b - bv);
}

inline void twoProduct(double a, double b, double* x, double* y) {
  *x = a * b;
  *y = std::fma(a, b, -*x);
}

// e + b, in place.
void grow(Expansion* e, double b) {
  int k = 0;
  double q = b;
  for (int i = 0; i < e->n; ++i) {
    double x, y;
    twoSum(q, e->v[i], &x, &y);
    if (y != 0.0) e->v[k++] = y;
    q = x;
  }
  e->n = k;
  if (q != 0.0) e->push(q);
}

Expansion add(Expansion e, const Expansion& f) {
  for (int i = 0; i < f.n; ++i) grow(&e, f.v[i]);
  return e;
}

Expansion scale(const Expansion& e, double b) {
  Expansion r;
  for (int i = 0; i < e.n; ++i) {
    double x, y;
    twoProduct(e.v[i], b, &x, &y);
    grow(&r, y);
    grow(&r, x);
  }
  return r;
}

Expansion mul(const Expansion& e, const Expansion& f) {
  Expansion r;
  for (int i = 0; i < f.n; ++i) r = add(r, scale(e, f.v[i]));
  return r;
}

Expansion neg(Expansion e) {
  for (int i = 0; i < e.n; ++i) e.v[i] = -e.v[i];
  return e;
}

Expansion diff(double a, double b) {
  double x, y;
  twoSum(a, -b, &x, &y);
  Expansion e;
  if (y != 0.0) e.push(y);
  if (x != 0.0) e.push(x);
  return e;
}

// The most significant component decides.
int sign(const Expansion& e) {
  if (e.n == 0) return 0;
  const double top = e.v[e.n - 1];
  return top > 0.0 ? 1 : top < 0.0 ? -1 : 0;
}

// ---- predicates -------------------------------------------------------------------

// Coordinate k of a point (0 x, 1 y, 2 z).
inline double coord(const P3& p, int k) { return k == 0 ? p.x : k == 1 ? p.y : p.z; }

// 2D point of the projection that drops axis k.
struct P2 {
  double u, v;
};
inline P2 project(const P3& p, int drop) {
  return drop == 0 ? P2{p.y, p.z} : drop == 1 ? P2{p.z, p.x} : P2{p.x, p.y};
}

int orient2d(const P2& a, const P2& b, const P2& c) {
  const double bu = b.u - a.u, bv = b.v - a.v, cu = c.u - a.u, cv = c.v - a.v;
  const double det = bu * cv - bv * cu, perm = std::fabs(bu * cv) + std::fabs(bv * cu);
  // A bound well above the rounding of the differences and products.
  if (det > 1e-14 * perm) return 1;
  if (-det > 1e-14 * perm) return -1;
  const Expansion e = add(mul(diff(b.u, a.u), diff(c.v, a.v)), neg(mul(diff(b.v, a.v), diff(c.u, a.u))));
  return sign(e);
}

bool onSegment(const P2& a, const P2& b, const P2& p) {  // p collinear with a, b
  return std::fmin(a.u, b.u) <= p.u && p.u <= std::fmax(a.u, b.u) && std::fmin(a.v, b.v) <= p.v &&
         p.v <= std::fmax(a.v, b.v);
}

// Closed segments ab and cd (either may be a point).
bool segmentsMeet2(const P2& a, const P2& b, const P2& c, const P2& d) {
  const int o1 = orient2d(a, b, c), o2 = orient2d(a, b, d), o3 = orient2d(c, d, a), o4 = orient2d(c, d, b);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  return (o1 == 0 && onSegment(a, b, c)) || (o2 == 0 && onSegment(a, b, d)) || (o3 == 0 && onSegment(c, d, a)) ||
         (o4 == 0 && onSegment(c, d, b));
}

bool pointInTriangle2(const P2& p, const P2 T[3]) {
  const int s = orient2d(T[0], T[1], T[2]);
  if (s == 0)
    return segmentsMeet2(p, p, T[0], T[1]) || segmentsMeet2(p, p, T[1], T[2]) || segmentsMeet2(p, p, T[2], T[0]);
  for (int i = 0; i < 3; ++i)
    if (orient2d(T[i], T[(i + 1) % 3], p) * s < 0) return false;
  return true;
}

// Closed triangles in the plane (a flat one is its edges).
bool trianglesMeet2(const P2 P[3], const P2 Q[3]) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (segmentsMeet2(P[i], P[(i + 1) % 3], Q[j], Q[(j + 1) % 3])) return true;
  return pointInTriangle2(P[0], Q) || pointInTriangle2(Q[0], P);
}

// Sets in one plane meet exactly when their projections along every axis
// meet: at least one of the projections is one-to-one on the plane (on a line,
// two of them are).
bool coplanarMeet(const P3 P[3], const P3 Q[3]) {
  for (int drop = 0; drop < 3; ++drop) {
    P2 p[3], q[3];
    for (int k = 0; k < 3; ++k) p[k] = project(P[k], drop), q[k] = project(Q[k], drop);
    if (!trianglesMeet2(p, q)) return false;
  }
  return true;
}

// Closed segment ab against a triangle with area.
bool segmentMeetsTriangle(const P3& a, const P3& b, const P3 T[3]) {
  const int s1 = orient3d(T[0], T[1], T[2], a), s2 = orient3d(T[0], T[1], T[2], b);
  if (s1 * s2 > 0) return false;
  if (s1 == 0 && s2 == 0) {
    const P3 seg[3] = {a, b, b};
    return coplanarMeet(seg, T);
  }
  if (s1 == 0 || s2 == 0) {
    const P3 p = s1 == 0 ? a : b;
    const P3 point[3] = {p, p, p};
    return coplanarMeet(point, T);
  }
  // The segment crosses the plane strictly: its line passes through the
  // closed triangle when the three volumes share a sign.
  const int o1 = orient3d(a, b, T[0], T[1]), o2 = orient3d(a, b, T[1], T[2]), o3 = orient3d(a, b, T[2], T[0]);
  return (o1 >= 0 && o2 >= 0 && o3 >= 0) || (o1 <= 0 && o2 <= 0 && o3 <= 0);
}

bool segmentsMeet3(const P3& a, const P3& b, const P3& c, const P3& d) {
  if (orient3d(a, b, c, d) != 0) return false;
  const P3 s[3] = {a, b, b}, t[3] = {c, d, d};
  return coplanarMeet(s, t);
}

}  // namespace

int orient3d(const P3& a, const P3& b, const P3& c, const P3& d) {
  const double bx = b.x - a.x, by = b.y - a.y, bz = b.z - a.z;
  const double cx = c.x - a.x, cy = c.y - a.y, cz = c.z - a.z;
  const double dx = d.x - a.x, dy = d.y - a.y, dz = d.z - a.z;
  const double det = bx * (cy * dz - cz * dy) + by * (cz * dx - cx * dz) + bz * (cx * dy - cy * dx);
  const double perm = std::fabs(bx) * (std::fabs(cy * dz) + std::fabs(cz * dy)) +
                      std::fabs(by) * (std::fabs(cz * dx) + std::fabs(cx * dz)) +
                      std::fabs(bz) * (std::fabs(cx * dy) + std::fabs(cy * dx));
  if (det > 1e-13 * perm) return 1;
  if (-det > 1e-13 * perm) return -1;
  const Expansion Bx = diff(b.x, a.x), By = diff(b.y, a.y), Bz = diff(b.z, a.z);
  const Expansion Cx = diff(c.x, a.x), Cy = diff(c.y, a.y), Cz = diff(c.z, a.z);
  const Expansion Dx = diff(d.x, a.x), Dy = diff(d.y, a.y), Dz = diff(d.z, a.z);
  const Expansion m1 = add(mul(Cy, Dz), neg(mul(Cz, Dy)));
  const Expansion m2 = add(mul(Cz, Dx), neg(mul(Cx, Dz)));
  const Expansion m3 = add(mul(Cx, Dy), neg(mul(Cy, Dx)));
  return sign(add(add(mul(Bx, m1), mul(By, m2)), mul(Bz, m3)));
}

int triangleFlat(const P3 T[3]) {
  for (int drop = 0; drop < 3; ++drop)
    if (orient2d(project(T[0], drop), project(T[1], drop), project(T[2], drop)) != 0) return 0;
  return 1;
}

int trianglesMeet(const P3 P[3], const P3 Q[3]) {
  const bool flatP = triangleFlat(P) != 0, flatQ = triangleFlat(Q) != 0;
  for (int i = 0; i < 3; ++i) {
    const P3 &a = P[i], &b = P[(i + 1) % 3];
    if (flatQ) {
      if (flatP)
        for (int j = 0; j < 3; ++j) {
          if (segmentsMeet3(a, b, Q[j], Q[(j + 1) % 3])) return 1;
        }
    } else if (segmentMeetsTriangle(a, b, Q)) {
      return 1;
    }
  }
  if (!flatP)
    for (int j = 0; j < 3; ++j)
      if (segmentMeetsTriangle(Q[j], Q[(j + 1) % 3], P)) return 1;
  return 0;
}

}  // namespace exactgeo
