#include "support/drop_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dropsearch {

namespace {

constexpr double kNone = -std::numeric_limits<double>::infinity();
constexpr int kIterations = 64;  // 0.618^64 ~ 4e-14 of the interval

// Height of the reference point above the contact as a function of the plan
// distance rho <= reach: concave and non-increasing.
struct Profile {
  enum Kind { Sphere, Level, Tube, Line } kind;
  double reach;
  double a, b;  // Sphere: radius; Level: offset a; Tube: ring a, tube b; Line: a - (rho - b) * slope
  double slope;
  double at(double rho) const {
    switch (kind) {
      case Sphere: return std::sqrt(std::max(a * a - rho * rho, 0.0));
      case Level: return a;
      case Tube: {
        double o = std::max(rho - a, 0.0);
        return std::sqrt(std::max(b * b - o * o, 0.0));
      }
      case Line: return a - (rho - b) * slope;
    }
    return 0;
  }
};

// Golden-section search for the maximum of a unimodal f on [lo, hi]; the ends
// are tried as well.
template <class F>
double goldenMax(F f, double lo, double hi, double* arg) {
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  double best = f(lo), bestArg = lo;
  double fh = f(hi);
  if (fh > best) best = fh, bestArg = hi;
  if (!(hi > lo)) {
    *arg = bestArg;
    return best;
  }
  double a = lo, b = hi;
  double c = b - g * (b - a), d = a + g * (b - a);
  double fc = f(c), fd = f(d);
  for (int i = 0; i < kIterations; ++i) {
    if (fc >= fd) {
      b = d, d = c, fd = fc;
      c = b - g * (b - a);
      fc = f(c);
    } else {
      a = c, c = d, fc = fd;
      d = a + g * (b - a);
      fd = f(d);
    }
  }
  if (fc > best) best = fc, bestArg = c;
  if (fd > best) best = fd, bestArg = d;
  *arg = bestArg;
  return best;
}

// The triangle in coordinates relative to the axis (plan origin at the axis).
struct Tri {
  P3 p[3];
  // Line a of the family parallel to edge (p1, p2): from p0 + a (p1 - p0) to
  // p0 + a (p2 - p0); s runs along it.
  P3 point(double a, double s) const {
    P3 u{p[0].x + a * (p[1].x - p[0].x), p[0].y + a * (p[1].y - p[0].y), p[0].z + a * (p[1].z - p[0].z)};
    P3 v{p[0].x + a * (p[2].x - p[0].x), p[0].y + a * (p[2].y - p[0].y), p[0].z + a * (p[2].z - p[0].z)};
    return P3{u.x + s * (v.x - u.x), u.y + s * (v.y - u.y), u.z + s * (v.z - u.z)};
  }
};

// Plan distance squared along line a: A s^2 + 2 B s + C.
void lineQuadratic(const Tri& t, double a, double* A, double* B, double* C) {
  P3 u = t.point(a, 0.0), v = t.point(a, 1.0);
  double dx = v.x - u.x, dy = v.y - u.y;
  *A = dx * dx + dy * dy;
  *B = u.x * dx + u.y * dy;
  *C = u.x * u.x + u.y * u.y;
}

// The part [lo, hi] of line a within `reach` of the axis; false when none.
bool lineRange(const Tri& t, double a, double reach, double* lo, double* hi) {
  double A, B, C;
  lineQuadratic(t, a, &A, &B, &C);
  const double r2 = reach * reach;
  if (!(A > 1e-300)) {
    if (C > r2) return false;
    *lo = 0.0, *hi = 1.0;
    return true;
  }
  double disc = B * B - A * (C - r2);
  if (disc < 0.0) return false;
  double root = std::sqrt(disc);
  // the two roots without cancellation
  double q = -(B + (B >= 0 ? root : -root));
  double s1 = q / A, s2 = q != 0.0 ? (C - r2) / q : s1;
  double l = std::min(s1, s2), h = std::max(s1, s2);
  l = std::max(l, 0.0), h = std::min(h, 1.0);
  if (l > h) return false;
  *lo = l, *hi = h;
  return true;
}

// Smallest plan distance squared on line a (convex in a).
double lineNearest2(const Tri& t, double a) {
  double A, B, C;
  lineQuadratic(t, a, &A, &B, &C);
  double s = A > 1e-300 ? std::min(std::max(-B / A, 0.0), 1.0) : 0.0;
  return std::max(C + s * (2.0 * B + A * s), 0.0);
}

double restValue(const Profile& prof, const P3& x) { return x.z + prof.at(std::hypot(x.x, x.y)); }

// Largest x.z + prof(rho(x)) over the triangle within the profile's reach.
Result maxConcave(const Tri& t, const Profile& prof) {
  Result out;
  if (!(prof.reach >= 0.0)) return out;
  const double r2 = prof.reach * prof.reach;
  // the lines that meet the reach form one interval [aLo, aHi] of a
  double aMid;
  double nearest = -goldenMax([&](double a) { return -lineNearest2(t, a); }, 0.0, 1.0, &aMid);
  if (nearest > r2) return out;
  auto bisect = [&](double in, double out) {
    for (int i = 0; i < 200 && in != out; ++i) {
      double m = 0.5 * (in + out);
      if (m == in || m == out) break;
      (lineNearest2(t, m) <= r2 ? in : out) = m;
    }
    return in;
  };
  double aLo = lineNearest2(t, 0.0) <= r2 ? 0.0 : bisect(aMid, 0.0);
  double aHi = lineNearest2(t, 1.0) <= r2 ? 1.0 : bisect(aMid, 1.0);
  auto lineBest = [&](double a, double* sArg) {
    double lo, hi;
    if (!lineRange(t, a, prof.reach, &lo, &hi)) return kNone;
    return goldenMax([&](double s) { return restValue(prof, t.point(a, s)); }, lo, hi, sArg);
  };
  double aBest;
  double best = goldenMax([&](double a) {
    double s;
    return lineBest(a, &s);
  }, aLo, aHi, &aBest);
  // the line through the search's own minimum of the distance meets the reach
  double s;
  double atMid = lineBest(aMid, &s);
  if (atMid > best) best = atMid, aBest = aMid;
  if (best == kNone) return out;
  lineBest(aBest, &s);
  out.found = true;
  out.height = best;
  out.at = t.point(aBest, s);
  return out;
}

// Largest x.z over the points of the triangle at plan distance rho from the
// axis: where an edge crosses that circle, or inside the face where the face
// rises most along it (a face upright in plan holds its highest points over a
// plan point on its edges).
Result maxOnCircle(const Tri& t, double rho) {
  Result out;
  auto offer = [&](const P3& x) {
    if (!out.found || x.z > out.height) out.found = true, out.height = x.z, out.at = x;
  };
  for (int i = 0; i < 3; ++i) {
    const P3& a = t.p[i];
    const P3& b = t.p[(i + 1) % 3];
    double dx = b.x - a.x, dy = b.y - a.y;
    double A = dx * dx + dy * dy, B = a.x * dx + a.y * dy, C = a.x * a.x + a.y * a.y - rho * rho;
    if (!(A > 1e-300)) continue;
    double disc = B * B - A * C;
    if (disc < 0.0) continue;
    double root = std::sqrt(disc);
    for (double s : {(-B - root) / A, (-B + root) / A}) {
      if (s < -1e-12 || s > 1 + 1e-12) continue;
      s = std::min(std::max(s, 0.0), 1.0);
      offer(P3{a.x + s * dx, a.y + s * dy, a.z + s * (b.z - a.z)});
    }
  }
  // the face as z = gx x + gy y + g0 over its plan
  const P3 &p0 = t.p[0], &p1 = t.p[1], &p2 = t.p[2];
  double ux = p1.x - p0.x, uy = p1.y - p0.y, uz = p1.z - p0.z;
  double vx = p2.x - p0.x, vy = p2.y - p0.y, vz = p2.z - p0.z;
  double det = ux * vy - uy * vx;
  double size = std::max({ux * ux + uy * uy, vx * vx + vy * vy, 1e-300});
  if (std::fabs(det) > 1e-12 * size) {
    double gx = (uz * vy - uy * vz) / det, gy = (ux * vz - uz * vx) / det;
    double gl = std::hypot(gx, gy);
    double cx = gl > 0 ? rho * gx / gl : rho, cy = gl > 0 ? rho * gy / gl : 0.0;
    // barycentric coordinates of (cx, cy)
    double wx = cx - p0.x, wy = cy - p0.y;
    double bu = (wx * vy - wy * vx) / det, bv = (ux * wy - uy * wx) / det;
    if (bu >= 0 && bv >= 0 && bu + bv <= 1) offer(P3{cx, cy, p0.z + bu * uz + bv * vz});
  }
  return out;
}

void keepHigher(Result* best, const Result& r) {
  if (r.found && (!best->found || r.height > best->height)) *best = r;
}

}  // namespace

Result drop(const Cutter& c, double cx, double cy, const P3& p0, const P3& p1, const P3& p2, double grow) {
  Tri t;
  const P3* in[3] = {&p0, &p1, &p2};
  for (int i = 0; i < 3; ++i) t.p[i] = P3{in[i]->x - cx, in[i]->y - cy, in[i]->z};
  Result out;
  switch (c.shape) {
    case Shape::Ball: {
      double R = c.R + grow;
      out = maxConcave(t, Profile{Profile::Sphere, R, R, 0, 0});
      break;
    }
    case Shape::Flat:
      out = maxConcave(t, Profile{Profile::Level, c.R + grow, 0, 0, 0});
      break;
    case Shape::Torus: {
      double ring = c.R - c.r, tube = c.r + grow;
      if (tube < 0) ring += tube, tube = 0;  // shrunk past the corner: a smaller flat bottom
      out = maxConcave(t, Profile{Profile::Tube, ring + tube, ring, tube, 0});
      break;
    }
    case Shape::Cone: {
      const double k = (c.z2 - c.z1) / (c.r2 - c.r1);
      const double outer = c.r2 + grow;
      const double inner = grow > 0 ? std::max(c.r1 - grow, 0.0) : c.r1;
      // the shaft's bottom disc
      out = maxConcave(t, Profile{Profile::Level, outer, -c.z2, 0, 0});
      // the band, continued inward over the whole disc (still concave): its
      // maximum counts where it lies in the band; otherwise the band's own
      // maximum lies on its inner circle (the segment from any band point to
      // the inner maximum crosses that circle no lower than the band point)
      Result band = maxConcave(t, Profile{Profile::Line, outer, -c.z1, c.r1, k});
      if (band.found && std::hypot(band.at.x, band.at.y) < inner) {
        band = maxOnCircle(t, inner);
        if (band.found) band.height += -c.z1 - (inner - c.r1) * k;
      }
      keepHigher(&out, band);
      break;
    }
  }
  if (out.found) out.at.x += cx, out.at.y += cy;
  return out;
}

}  // namespace dropsearch
