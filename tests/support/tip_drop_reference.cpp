#include "tip_drop_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <utility>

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

// Whether p, a point of the triangle's plane (unit normal n), lies inside
// it (boundary excluded: the edges count on their own), from the signs of the
// three sub-triangles p makes with the sides, which slivers keep; q the point
// of the triangle with those weights. On a triangle of (almost) no area the
// plane is not well defined: q is still a point of the triangle, so the tip
// height over it is never above the true one.
bool insidePoint(const Tri3& t, const Pt& n, const Pt& p, Pt* q) {
  double w[3];
  for (int k = 0; k < 3; ++k) w[k] = dot(n, cross(sub(t.p[(k + 1) % 3], p), sub(t.p[(k + 2) % 3], p)));
  if (!(w[0] > 0.0 && w[1] > 0.0 && w[2] > 0.0)) {
    if (!(w[0] < 0.0 && w[1] < 0.0 && w[2] < 0.0)) return false;  // n against the corners' turn
  }
  const double sum = w[0] + w[1] + w[2];
  *q = Pt{0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    q->x += w[k] / sum * t.p[k].x;
    q->y += w[k] / sum * t.p[k].y;
    q->z += w[k] / sum * t.p[k].z;
  }
  return true;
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
    return insidePoint(t, n, p, &q) ? pointTip(c, A, q) : kNone;
  }
  // The tool's lowest point along -n: on the corner circle (radius R - r, r
  // above the tip) toward the plane's uphill side, then r along -n.
  const double a = c.R - c.r;
  const double ux = -n.x / nh, uy = -n.y / nh;
  const double reach = reachOf(c);
  Pt p;
  if (a + c.r * nh <= reach) {
    // Tangency: n . (tip point + offsets - P) = 0, solved for the tip height
    // relative to P, so that far from the origin nothing cancels.
    const double tip = P.z + (-n.x * (A.x - P.x) - n.y * (A.y - P.y) - c.r * n.z + a * nh + c.r) / n.z;
    p = Pt{A.x + a * ux - c.r * n.x, A.y + a * uy - c.r * n.y, tip + c.r - c.r * n.z};
  } else {
    // The tangency lies beyond the reach: over the circle at the reach, where
    // the tip stands a fixed height above the points, the plane's uphill point.
    const double x = A.x + reach * ux, y = A.y + reach * uy;
    p = Pt{x, y, P.z - (n.x * (x - P.x) + n.y * (y - P.y)) / n.z};
  }
  Pt q;
  if (!insidePoint(t, n, p, &q)) return kNone;
  // The tip over the triangle's own point there: equal to the tangency's
  // up to rounding. p lies within the reach by construction, q within
  // rounding of p: a rim point may come out a few bits beyond it.
  const double d = planDistance(A, q.x, q.y);
  if (!(d <= reach * (1.0 + 1e-9) + 1e-15 * (std::fabs(A.x) + std::fabs(A.y)))) return kNone;
  return q.z + lift(c, d);
}

}  // namespace

bool triangleTip(const Cutter& c, double x, double y, const Tri3& t, double* tip) {
  for (const Pt& p : t.p)
    if (!finite(p)) return false;
  const Axis A{x, y};
  // Nothing of a triangle whose plan box lies beyond the reach can touch.
  const double reach = reachOf(c);
  const double gx = std::max({0.0, std::min({t.p[0].x, t.p[1].x, t.p[2].x}) - x, x - std::max({t.p[0].x, t.p[1].x, t.p[2].x})});
  const double gy = std::max({0.0, std::min({t.p[0].y, t.p[1].y, t.p[2].y}) - y, y - std::max({t.p[0].y, t.p[1].y, t.p[2].y})});
  if (gx > reach || gy > reach) return false;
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

bool readStlFile(const std::string& path, std::vector<Tri3>* out) {
  out->clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() >= 84) {
    uint32_t n = 0;
    for (int k = 3; k >= 0; --k) n = (n << 8) | uint32_t(static_cast<unsigned char>(bytes[80 + k]));
    if (bytes.size() == 84 + 50 * uint64_t(n)) {
      for (uint32_t i = 0; i < n; ++i) {
        Tri3 t;
        for (int v = 0; v < 3; ++v) {
          float f[3];
          std::memcpy(f, bytes.data() + 84 + 50 * size_t(i) + 12 + 12 * v, sizeof f);  // little-endian host
          t.p[v] = Pt{f[0], f[1], f[2]};
        }
        out->push_back(t);
      }
      return !out->empty();
    }
  }
  std::istringstream text(bytes);
  text.imbue(std::locale::classic());
  std::string word;
  std::vector<Pt> corners;
  while (text >> word) {
    if (word != "vertex") continue;
    Pt p;
    if (!(text >> p.x >> p.y >> p.z)) return false;
    corners.push_back(p);
  }
  if (corners.size() % 3 != 0) return false;
  for (size_t i = 0; i + 2 < corners.size(); i += 3) out->push_back(Tri3{{corners[i], corners[i + 1], corners[i + 2]}});
  return !out->empty();
}

void snapCornerHeights(std::vector<Tri3>* tris) {
  for (Tri3& t : *tris)
    for (const auto& pair : {std::make_pair(0, 1), std::make_pair(0, 2), std::make_pair(1, 2)}) {
      Pt& a = t.p[pair.first];
      Pt& b = t.p[pair.second];
      if (std::fabs(a.z - b.z) < 1e-4) a.z = b.z = std::max(a.z, b.z);
    }
}

}  // namespace tipdrop
