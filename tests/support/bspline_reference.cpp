/*
 * Evaluates a B-spline curve by summing over all its control points and measures how far it strays
 * from a polyline. largestDeviation feeds each sampled curve point to distanceToPolyline and keeps
 * the worst result, so it sees the deviation at the samples only.
 */
#include "support/bspline_reference.h"

#include "support/nurbs_reference.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace bsplineref {

Point curvePoint(const std::vector<double>& knots, const std::vector<Point>& points,
                 const std::vector<double>& weights, int order, double u) {
  const int n = static_cast<int>(points.size());
  const double end = knots[static_cast<size_t>(n)];
  Point sum{0, 0, 0};
  double w = 0.0;
  for (int i = 0; i < n; ++i) {
    // The weight is already part of b, so w adds up to the denominator of a rational curve. Empty
    // weights count as 1 and skip the division.
    const double b = refBasis(knots, i, order - 1, u, end) * (weights.empty() ? 1.0 : weights[i]);
    for (int c = 0; c < 3; ++c) sum[c] += b * points[i][c];
    w += b;
  }
  if (!weights.empty())
    for (double& c : sum) c /= w;
  return sum;
}

double distanceToPolyline(const std::vector<Point>& polyline, const Point& p) {
  double best = HUGE_VAL;
  for (size_t k = 0; k < polyline.size(); ++k) {
    const Point& a = polyline[k];
    // The last point is paired with itself, so a polyline of one point still gives a distance; an
    // empty one gives HUGE_VAL.
    const Point& b = k + 1 < polyline.size() ? polyline[k + 1] : a;
    double ab[3], ap[3], len2 = 0.0, t = 0.0;
    for (int c = 0; c < 3; ++c) {
      ab[c] = b[c] - a[c];
      ap[c] = p[c] - a[c];
      len2 += ab[c] * ab[c];
      t += ab[c] * ap[c];
    }
    t = len2 > 0.0 ? std::clamp(t / len2, 0.0, 1.0) : 0.0;
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      const double e = ap[c] - t * ab[c];
      d2 += e * e;
    }
    best = std::min(best, std::sqrt(d2));
  }
  return best;
}

double largestDeviation(const std::vector<double>& knots, const std::vector<Point>& points,
                        const std::vector<double>& weights, int order, double u0, double u1,
                        const std::vector<Point>& polyline, int samples) {
  double worst = 0.0;
  for (int s = 0; s <= samples; ++s) {
    // Needs at least one sample interval. Four samples over [0, 2] give 0, 0.5, 1, 1.5 and 2, both
    // ends included.
    const double u = u0 + (u1 - u0) * s / samples;
    worst = std::max(worst, distanceToPolyline(polyline, curvePoint(knots, points, weights, order, u)));
  }
  return worst;
}

}  // namespace bsplineref
