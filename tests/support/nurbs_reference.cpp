/*
 * Evaluates a rational surface by brute force. refSums visits the full control net for a parameter
 * pair and gathers weighted sums, and refNurbsPoint and refNurbsDerivs both divide those sums by
 * the summed weight. The basis functions beneath recurse on degree, with no span search or
 * caching. The remaining functions stand alone: a normal, a parameter mapping, a winding number
 * and a sample surface.
 */
#include "support/nurbs_reference.h"

#include <cmath>

double refBasis(const std::vector<double>& t, int i, int p, double x, double end) {
  if (p == 0) {
    // Half-open spans let an interior knot value belong to one span, so the basis functions don't
    // count it twice.
    if (t[i] <= x && x < t[i + 1]) return 1.0;
    // Closed last span: x at the range end belongs to the span ending there.
    if (x == end && t[i] < t[i + 1] && t[i + 1] == end) return 1.0;
    return 0.0;
  }
  double left = 0.0, right = 0.0;
  double d1 = t[i + p] - t[i];
  // A repeated knot makes the denominator zero; the term is then dropped, which is the usual 0/0 =
  // 0 convention.
  if (d1 != 0.0) left = (x - t[i]) / d1 * refBasis(t, i, p - 1, x, end);
  double d2 = t[i + p + 1] - t[i + 1];
  if (d2 != 0.0) right = (t[i + p + 1] - x) / d2 * refBasis(t, i + 1, p - 1, x, end);
  return left + right;
}

double refBasisDeriv(const std::vector<double>& t, int i, int p, double x, double end) {
  if (p == 0) return 0.0;
  double r = 0.0;
  double d1 = t[i + p] - t[i];
  if (d1 != 0.0) r += p / d1 * refBasis(t, i, p - 1, x, end);
  double d2 = t[i + p + 1] - t[i + 1];
  if (d2 != 0.0) r -= p / d2 * refBasis(t, i + 1, p - 1, x, end);
  return r;
}

namespace {
// Sums of the homogeneous net: value A (x, y, z, w) and its u and v derivatives.
struct RefSums {
  double a[4] = {0, 0, 0, 0};
  double au[4] = {0, 0, 0, 0};
  double av[4] = {0, 0, 0, 0};
};

RefSums refSums(const RefNurbs& s, double u, double v) {
  RefSums r;
  const int pu = s.orderU - 1, pv = s.orderV - 1;
  const double endU = s.knotsU[s.numU], endV = s.knotsV[s.numV];
  for (int i = 0; i < s.numU; ++i) {
    double nu = refBasis(s.knotsU, i, pu, u, endU);
    double nud = refBasisDeriv(s.knotsU, i, pu, u, endU);
    for (int j = 0; j < s.numV; ++j) {
      double nv = refBasis(s.knotsV, j, pv, v, endV);
      double nvd = refBasisDeriv(s.knotsV, j, pv, v, endV);
      double w = s.weight(i, j);
      const auto& p = s.at(i, j);
      // Coordinates are multiplied by the weight before summing, so the division by the summed
      // weight must come last.
      double h[4] = {w * p[0], w * p[1], w * p[2], w};
      for (int c = 0; c < 4; ++c) {
        r.a[c] += nu * nv * h[c];
        r.au[c] += nud * nv * h[c];
        r.av[c] += nu * nvd * h[c];
      }
    }
  }
  return r;
}
}  // namespace

RefVec refNurbsPoint(const RefNurbs& s, double u, double v) {
  RefSums r = refSums(s, u, v);
  return {r.a[0] / r.a[3], r.a[1] / r.a[3], r.a[2] / r.a[3]};
}

void refNurbsDerivs(const RefNurbs& s, double u, double v, RefVec* su, RefVec* sv) {
  RefSums r = refSums(s, u, v);
  double w = r.a[3];
  for (int c = 0; c < 3; ++c) {
    // p is the projected coordinate, so the quotient rule (A'w - Aw') / w^2 shortens to (A' - w'p)
    // / w.
    double p = r.a[c] / w;
    (*su)[c] = (r.au[c] - r.au[3] * p) / w;
    (*sv)[c] = (r.av[c] - r.av[3] * p) / w;
  }
}

RefVec refNormal(const RefVec& a, const RefVec& b) {
  RefVec n = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (len == 0.0) return {0, 0, 0};
  return {n[0] / len, n[1] / len, n[2] / len};
}

double refKnotParam(const std::vector<double>& knots, int num, bool periodic, double x) {
  // With knots[0] = 2, knots[num] = 6 and x = 0.25, the clamped result is 3 and the periodic one
  // 1.5.
  double low = periodic ? 0.0 : knots[0];
  return low + x * (knots[num] - low);
}

int refWindingNumber(const std::vector<std::array<double, 2>>& poly, double u, double v) {
  // Sum of the signed angles subtended by the edges, in whole turns.
  double total = 0.0;
  const size_t n = poly.size();
  for (size_t k = 0; k < n; ++k) {
    const auto& a = poly[k];
    const auto& b = poly[(k + 1) % n];
    double ax = a[0] - u, ay = a[1] - v, bx = b[0] - u, by = b[1] - v;
    // atan2 of cross and dot gives the signed turn from a to b; a square seen from its centre adds
    // four quarter turns, giving 1 or -1 by direction.
    total += std::atan2(ax * by - ay * bx, ax * bx + ay * by);
  }
  return static_cast<int>(std::lround(total / (2.0 * 3.14159265358979323846)));
}

RefNurbs refQuarterCylinder() {
  RefNurbs r;
  r.orderU = 3;
  r.orderV = 2;
  r.numU = 3;
  r.numV = 2;
  r.knotsU = {0, 0, 0, 1, 1, 1};
  r.knotsV = {0, 0, 1, 1};
  // The middle weight is cos 45 degrees. At u = 0.5 the basis is 1/4, 1/2, 1/4, so x = 0.6036 /
  // 0.8536 = 0.7071, on the circle.
  const double h = std::sqrt(0.5);
  r.pts = {{1, 0, 0}, {1, 0, 2}, {1, 1, 0}, {1, 1, 2}, {0, 1, 0}, {0, 1, 2}};
  r.weights = {1, 1, h, h, 1, 1};
  return r;
}
