/*
 * Classifies points and triangles against a solid of revolution by comparing radii at critical
 * heights. A triangle becomes a grid of sample points, each point is reduced to a height and a
 * radius about the axis, and these are compared with the outline. The margins leave an undecided
 * band, reported as 0, between inside and outside.
 */
#include "support/solid_reference.h"

#include <algorithm>
#include <cmath>

namespace solidref {

int side(const std::vector<Seg>& outline, double h, double r, double mr, double mh) {
  if (!std::isfinite(h) || !std::isfinite(r)) return 0;
  // The radius just below or just above x, which differ at a step. If it drops from 5 to 3 at x,
  // the values are 5 and 3, so r = 4 with no radial margin is neither inside nor outside.
  auto radiusAt = [&](double x, bool below) {
    // Stays this low where no segment spans the height, so the point counts as outside there and
    // cannot count as inside.
    double best = -1e300;
    for (const Seg& g : outline) {
      if (g.z0 == g.z1) continue;
      const double lo = std::min(g.z0, g.z1), hi = std::max(g.z0, g.z1);
      if (below ? !(lo < x && x <= hi) : !(lo <= x && x < hi)) continue;
      best = std::max(best, g.r0 + (g.r1 - g.r0) * (x - g.z0) / (g.z1 - g.z0));
    }
    return best;
  };
  // Between neighbouring heights of this list the radius is linear, so its extremes occur at the
  // listed heights.
  std::vector<double> heights = {h - mh, h + mh};
  for (const Seg& g : outline)
    for (double z : {g.z0, g.z1})
      if (z >= h - mh && z <= h + mh) heights.push_back(z);
  bool inside = true, outside = true;
  for (double x : heights) {
    const double a = radiusAt(x, true), b = radiusAt(x, false);
    inside = inside && std::min(a, b) >= r + mr;
    outside = outside && std::max(a, b) <= r - mr;
  }
  return inside ? 1 : outside ? -1 : 0;
}

int pointSide(const std::vector<Seg>& outline, const double p[3], const double a[3], const double q[3], double mr,
              double mh) {
  const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const double h = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
  const double c[3] = {d[0] - h * a[0], d[1] - h * a[1], d[2] - h * a[2]};
  return side(outline, h, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), mr, mh);
}

int triangleSide(const std::vector<Seg>& outline, const double p[3], const double a[3], const double t[3][3],
                 double mr, double mh, int n) {
  double edge = 0;
  for (int i = 0; i < 3; ++i) {
    const double* u = t[i];
    const double* v = t[(i + 1) % 3];
    edge = std::max(edge, std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                                    (u[2] - v[2]) * (u[2] - v[2])));
  }
  // No point of the triangle is farther than this from some sample; n must be at least 1.
  const double reach = edge / n;
  bool outside = true;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) {
      const double w0 = double(n - i - j) / n, w1 = double(i) / n, w2 = double(j) / n;
      double q[3];
      for (int k = 0; k < 3; ++k) q[k] = w0 * t[0][k] + w1 * t[1][k] + w2 * t[2][k];
      if (pointSide(outline, p, a, q, mr, mh) > 0) return 1;
      // The wider margins cover the gaps between samples, so -1 speaks for the whole triangle.
      outside = outside && pointSide(outline, p, a, q, mr + reach, mh + reach) < 0;
    }
  return outside ? -1 : 0;
}

}  // namespace solidref
