/*
 * Works on curves by repeated blending of neighbouring control points held as weighted coordinates
 * plus weight. Both point and insertKnot first ask span for the knot interval k, then blend only
 * among the points k - p .. k, where p = order - 1. An empty weights vector marks a plain curve:
 * weight 1 is lifted in and the final division is left out.
 */
#include "support/deboor_reference.h"

namespace deboorref {

namespace {

using H = std::array<double, 4>;  // w x, w y, w z, w

H lift(const Point& p, double w) { return {w * p[0], w * p[1], w * p[2], w}; }

}  // namespace

int span(const std::vector<double>& knots, int n, int order, double u) {
  // The last match wins, so a u on a repeated interior knot gets the interval after its final
  // copy, not an empty one.
  int s = order - 1;
  for (int i = order - 1; i < n; ++i)
    if (knots[i] <= u) s = i;
  return s;
}

Point point(const std::vector<double>& knots, const std::vector<Point>& points,
            const std::vector<double>& weights, int order, double u, double* weightSum) {
  const int n = static_cast<int>(points.size());
  const int p = order - 1;
  const int k = span(knots, n, order, u);
  std::vector<H> d(order);
  for (int j = 0; j < order; ++j) {
    const int i = k - p + j;
    d[j] = lift(points[i], weights.empty() ? 1.0 : weights[i]);
  }
  // Each round overwrites d in place, so j runs downward: d[j] still needs the previous round's
  // d[j - 1].
  for (int r = 1; r <= p; ++r)
    for (int j = p; j >= r; --j) {
      const int i = k - p + j;
      // Both shares from their own knot distances: 1 - a loses no digits
      // when u lies next to a knot.
      const double len = knots[i + order - r] - knots[i];
      const double a = (u - knots[i]) / len, b = (knots[i + order - r] - u) / len;
      for (int c = 0; c < 4; ++c) d[j][c] = b * d[j - 1][c] + a * d[j][c];
    }
  const H& h = d[p];
  if (weightSum) *weightSum = h[3];
  if (weights.empty()) return {h[0], h[1], h[2]};
  return {h[0] / h[3], h[1] / h[3], h[2] / h[3]};
}

void insertKnot(std::vector<double>& knots, std::vector<Point>& points, std::vector<double>& weights,
                int order, double u) {
  const int n = static_cast<int>(points.size());
  const int p = order - 1;
  const int k = span(knots, n, order, u);
  const bool rational = !weights.empty();
  std::vector<H> q(n);
  for (int i = 0; i < n; ++i) q[i] = lift(points[i], rational ? weights[i] : 1.0);
  std::vector<H> r(n + 1);
  // With order 4 and k = 3, r[0] is q[0], r[1] to r[3] are blends and r[4] is q[3].
  for (int i = 0; i <= n; ++i) {
    if (i <= k - p) {
      r[i] = q[i];
    } else if (i > k) {
      r[i] = q[i - 1];
    } else {
      const double len = knots[i + p] - knots[i];
      const double a = (u - knots[i]) / len, b = (knots[i + p] - u) / len;
      for (int c = 0; c < 4; ++c) r[i][c] = b * q[i - 1][c] + a * q[i][c];
    }
  }
  // Must follow the blending, which reads the old knots.
  knots.insert(knots.begin() + k + 1, u);
  points.assign(n + 1, Point{});
  if (rational) weights.assign(n + 1, 0.0);
  for (int i = 0; i <= n; ++i) {
    const double w = r[i][3];
    if (rational) {
      weights[i] = w;
      points[i] = {r[i][0] / w, r[i][1] / w, r[i][2] / w};
    } else {
      points[i] = {r[i][0], r[i][1], r[i][2]};
    }
  }
}

}  // namespace deboorref
