/*
 * Spreads stretches of nearly equal axes evenly between the axes around them, and reads the height
 * of a probe over boxes. limitStep finds a stretch with near, then spaces its axes with
 * angleBetween and turn; probeHeight works on its own. Length tests are written so that NaN takes
 * the fallback branch.
 */
#include "support/tilt_axis_reference.h"

#include <algorithm>
#include <cmath>

namespace tiltref {

namespace {

V3 cross(const V3& a, const V3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const V3& a) { return std::sqrt(dot(a, a)); }
double dist(const V3& a, const V3& b) { return norm(V3{a.x - b.x, a.y - b.y, a.z - b.z}); }

bool near(const V3& a, const V3& b, double tol) {
  return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
}

// a turned toward b by the angle t in their common plane (a when the plane is
// undefined).
V3 turn(const V3& a, const V3& b, double t) {
  V3 n = cross(a, b);
  double ln = norm(n);
  if (!(ln >= 1e-5)) return a;
  n = {n.x / ln, n.y / ln, n.z / ln};
  // n x a lies in the common plane, square to a on b's side: for a = +X and b = +Y it is +Y.
  V3 w = cross(n, a);
  double lw = norm(w);
  if (!(lw >= 1e-5)) return a;
  w = {w.x / lw, w.y / lw, w.z / lw};
  return {std::cos(t) * a.x + std::sin(t) * w.x, std::cos(t) * a.y + std::sin(t) * w.y,
          std::cos(t) * a.z + std::sin(t) * w.z};
}

}  // namespace

double angleBetween(const V3& a, const V3& b) { return std::atan2(norm(cross(a, b)), dot(a, b)); }

std::vector<V3> limitStep(const std::vector<V3>& points, const std::vector<V3>& axes, const std::vector<int>& kinds,
                          double tol) {
  std::vector<V3> out = axes;
  const int n = int(out.size());
  for (int a = 0; a < n; ++a) {
    if (kinds[a] == 2) continue;
    int s = -1, e = -1;
    for (int i = a + 1; i < n && s < 0; ++i)
      if (near(out[i], out[i - 1], tol)) {
        s = i - 1;
        e = i;
        while (e + 1 < n && near(out[e + 1], out[s], tol)) ++e;
      }
    if (s < 0) break;
    // No axis precedes point 0. The search moves on by one point only, so the rest of this stretch
    // can still be found from points 1 and 2.
    if (s == 0) continue;
    if (e + 1 < n) {
      double L = 0;
      for (int i = s - 1; i < e + 1; ++i) L += dist(points[i], points[i + 1]);
      if (L >= 1e-5) {
        const V3 a0 = out[s - 1], a1 = out[e + 1];
        const double A = angleBetween(a0, a1);
        double run = 0;
        // With equal spacing, s = 1 and e = 2, L is three steps and the axes turn by A / 3 and 2A
        // / 3.
        for (int i = s; i <= e; ++i) {
          run += dist(points[i], points[i - 1]);
          out[i] = turn(a0, a1, std::min(A, run * A / L));
        }
      }
    }
    a = e;
  }
  return out;
}

double probeHeight(const std::vector<TopBox>& boxes, double x, double y, double rho, bool ball, bool* found) {
  double best = -INFINITY;
  *found = false;
  for (const TopBox& b : boxes) {
    const double dx = std::max({b.x0 - x, 0.0, x - b.x1});
    const double dy = std::max({b.y0 - y, 0.0, y - b.y1});
    const double d2 = dx * dx + dy * dy;
    // Also keeps the root below from going negative: rho 5 and d 3 give top - 5 + 4.
    if (d2 > rho * rho) continue;
    *found = true;
    best = std::max(best, ball ? b.top - rho + std::sqrt(rho * rho - d2) : b.top);
  }
  return best;
}

}  // namespace tiltref
