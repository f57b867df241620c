/*
 * Solves two smoothing problems with dense matrices or plain vectors, favouring directness over
 * speed. bandSmoothDense builds a second-difference matrix and its Gram matrix, then repeats
 * barrier steps that each call denseSolve. tautString works without matrices: it follows the
 * gradient of curveLength, clips to the corridor and adds momentum. Its interval weights come from
 * the caller, and stretchedWeights computes one such set. No state outlives a call.
 */
#include "fair_reference.h"

#include <algorithm>
#include <cmath>

namespace fairref {

// A and b are taken by value because elimination overwrites them. On failure *x is left as it was.
bool denseSolve(int n, Dense A, std::vector<double> b, std::vector<double>* x) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(A[r * n + c]) > std::fabs(A[p * n + c])) p = r;
    // The pivot is the largest entry left in the column, so zero here means the whole rest is
    // zero. The test is exact: a nearly singular matrix still gets through.
    if (A[p * n + c] == 0.0) return false;
    if (p != c) {
      for (int j = 0; j < n; ++j) std::swap(A[c * n + j], A[p * n + j]);
      std::swap(b[c], b[p]);
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r * n + c] / A[c * n + c];
      if (f == 0.0) continue;
      // Columns left of c are already eliminated and are not read again, so the row update starts
      // at c.
      for (int j = c; j < n; ++j) A[r * n + j] -= f * A[c * n + j];
      b[r] -= f * b[c];
    }
  }
  x->assign(n, 0.0);
  // Runs from the last row up, since each row needs the unknowns to its right.
  for (int r = n - 1; r >= 0; --r) {
    double s = b[r];
    for (int j = r + 1; j < n; ++j) s -= A[r * n + j] * (*x)[j];
    (*x)[r] = s / A[r * n + r];
  }
  return true;
}

Dense secondDiffOperator(const std::vector<double>& t) {
  const int n = static_cast<int>(t.size());
  double hmax = 0.0;
  for (int i = 1; i < n; ++i) hmax = std::max(hmax, t[i] - t[i - 1]);
  std::vector<double> w(n, 0.0);
  // w[i] belongs to the interval that ends at sample i, so w[0] stays zero. For t = 0, 1, 3 the
  // largest spacing is 2, the weights are 2 and 1, and the only row is 2, -3, 1. Applied to y = t
  // it gives -3 + 3 = 0: straight lines cost nothing.
  for (int i = 1; i < n; ++i) w[i] = hmax / (t[i] - t[i - 1]);
  const int rows = n > 2 ? n - 2 : 0;
  Dense D(static_cast<size_t>(rows) * n, 0.0);
  for (int r = 1; r <= n - 2; ++r) {
    double* row = &D[static_cast<size_t>(r - 1) * n];
    row[r - 1] = w[r];
    row[r] = -(w[r] + w[r + 1]);
    row[r + 1] = w[r + 1];
  }
  return D;
}

Dense gramOfRows(const Dense& D, int rows, int n) {
  Dense G(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int r = 0; r < rows; ++r) s += D[r * n + i] * D[r * n + j];
      G[i * n + j] = s;
    }
  return G;
}

int bandSmoothDense(const std::vector<double>& t, const std::vector<double>& y,
                    const std::vector<double>& below, const std::vector<double>& above,
                    std::vector<double>* out) {
  const int n = static_cast<int>(t.size());
  if (n < 2) return -1;
  // Written as a negation so that NaN is rejected together with equal and decreasing parameters.
  for (int i = 1; i < n; ++i)
    if (!(t[i] - t[i - 1] >= 1e-12)) return -1;
  for (int i = 0; i < n; ++i)
    if (below[i] < 0 || above[i] < 0) return -1;
  const Dense D = secondDiffOperator(t);
  const Dense G = gramOfRows(D, n > 2 ? n - 2 : 0, n);
  Dense H(G.size());
  // The identity keeps H positive definite even for straight lines, which G alone maps to zero.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) H[i * n + j] = 2.0 * (G[i * n + j] + (i == j ? 1.0 : 0.0));

  std::vector<double> x = y, L(n), U(n), zl(n, 1.0), zu(n, 1.0);
  for (int i = 0; i < n; ++i) {
    L[i] = y[i] - below[i];
    U[i] = y[i] + above[i];
  }
  // Brings stray values back into the corridor, a fraction f of its width inside the bound they
  // crossed, and counts them. For bounds 0 and 10 with f = 0.1, 12 becomes 9 and -3 becomes 1.
  auto clamp = [&](std::vector<double>& v, double f) {
    int moved = 0;
    for (int i = 0; i < n; ++i) {
      if (v[i] > U[i]) {
        v[i] = U[i] - f * (U[i] - L[i]);
        ++moved;
      } else if (v[i] < L[i]) {
        v[i] = L[i] + f * (U[i] - L[i]);
        ++moved;
      }
    }
    return moved;
  };
  double step = 0.5;
  for (int round = 0; round < 50; ++round) {
    if (clamp(x, 0.1) > 0) break;
    std::vector<double> sl(n), su(n);
    bool tiny = false;
    for (int i = 0; i < n; ++i) {
      sl[i] = x[i] - L[i];
      su[i] = U[i] - x[i];
      // The slacks are divisors below, so a value on its bound ends the rounds. A corridor of zero
      // width therefore stops at once with x equal to y.
      if (std::fabs(sl[i]) < 1e-16 || std::fabs(su[i]) < 1e-16) tiny = true;
    }
    if (tiny) break;
    if (n < 3) break;  // the five-diagonal factorisation needs three rows
    Dense K = H;
    // Each bound adds its multiplier over its slack to the diagonal, which stiffens samples close
    // to a bound.
    for (int i = 0; i < n; ++i) K[i * n + i] += zu[i] / su[i] + zl[i] / sl[i];
    std::vector<double> g(n, 0.0), rhs(n), dx;
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += G[i * n + j] * x[j];
      g[i] = 2.0 * s;
      rhs[i] = -g[i];
    }
    if (!denseSolve(n, K, rhs, &dx)) break;
    std::vector<double> dzl(n), dzu(n);
    double largest = 0.0;
    for (int i = 0; i < n; ++i) {
      // The linearised condition that multiplier times slack goes to zero. The signs of dx differ
      // because a growing x widens the lower slack and narrows the upper one.
      dzl[i] = -zl[i] - zl[i] / sl[i] * dx[i];
      dzu[i] = -zu[i] + zu[i] / su[i] * dx[i];
      largest = std::max(largest, std::fabs(dx[i]));
    }
    // Leaves before the step is applied, so x keeps the values of the previous round.
    if (largest < 1e-5) break;
    double m1 = 1000, m2 = 1000, m3 = 1000, m4 = 1000;
    bool dualTiny = false;
    for (int i = 0; i < n; ++i) {
      m1 = std::min(m1, dx[i] / sl[i]);
      m2 = std::min(m2, -dx[i] / su[i]);
      if (std::fabs(zl[i]) < 1e-16 || std::fabs(zu[i]) < 1e-16) dualTiny = true;
      m3 = std::min(m3, dzl[i] / zl[i]);
      m4 = std::min(m4, dzu[i] / zu[i]);
    }
    if (dualTiny) break;
    // m is the most negative relative change among slacks and multipliers. At m = -2 the step is
    // 0.85 / 2 = 0.425, which leaves 15 percent of that quantity; for m above -0.85 the full step
    // is taken. This keeps all of them positive, up to rounding.
    const double m = std::min(std::min(m1, m2), std::min(m3, m4));
    step = std::min(1.0, 0.85 / std::max(-m, 0.5));
    for (int i = 0; i < n; ++i) {
      x[i] += step * dx[i];
      zl[i] += step * dzl[i];
      zu[i] += step * dzu[i];
    }
    if (std::fabs(step) < 0.001) break;
    clamp(x, 0.0);
  }
  *out = x;
  // The result lies in the corridor either way; 0 tells that this last clamp had to move
  // something.
  return clamp(*out, 0.0) == 0 ? 1 : 0;
}

std::vector<double> stretchedWeights(const std::vector<double>& para) {
  const size_t n = para.size();
  double hmin = para[1] - para[0];
  for (size_t k = 1; k + 1 < n; ++k) hmin = std::min(hmin, para[k + 1] - para[k]);
  // Needs at least two samples. Spacings 2 and 4 give c = 5 and weights 100 and 400; a smallest
  // spacing of 1e-9 or less falls back to a fixed factor instead of dividing by it.
  const double c = hmin > 1e-9 ? 10.0 / hmin : 1000.0;
  std::vector<double> l(n - 1);
  for (size_t k = 0; k + 1 < n; ++k) l[k] = (c * (para[k + 1] - para[k])) * (c * (para[k + 1] - para[k]));
  return l;
}

double curveLength(const std::vector<double>& l, const std::vector<double>& y) {
  double s = 0.0;
  for (size_t k = 0; k < l.size(); ++k) {
    // l[k] is already a square: l = 9 with a rise of 4 adds 5. y must hold one value more than l.
    const double d = y[k + 1] - y[k];
    s += std::sqrt(l[k] + d * d);
  }
  return s;
}

int tautString(const std::vector<double>& l, const std::vector<double>& lowerIn,
               const std::vector<double>& upperIn, const std::vector<bool>& free,
               std::vector<double>* y) {
  const int n = static_cast<int>(y->size());
  // The length does not change when every value moves by the same amount:
  // solve about the first lower value so huge offsets cost no precision.
  const double shift = lowerIn[0];
  std::vector<double> lower(n), upper(n);
  for (int i = 0; i < n; ++i) {
    lower[i] = lowerIn[i] - shift;
    upper[i] = upperIn[i] - shift;
  }
  auto project = [&](std::vector<double>& v) {
    // Fixed samples are not clipped, so they may lie outside the corridor.
    for (int i = 0; i < n; ++i)
      if (free[i]) v[i] = std::min(std::max(v[i], lower[i]), upper[i]);
  };
  auto gradient = [&](const std::vector<double>& v, std::vector<double>& g) {
    std::fill(g.begin(), g.end(), 0.0);
    for (int k = 0; k + 1 < n; ++k) {
      const double d = v[k + 1] - v[k];
      // s is the sine of the segment's slope, between -1 and 1; it enters its two ends with
      // opposite signs.
      const double s = d / std::sqrt(l[k] + d * d);
      g[k + 1] += s;
      g[k] -= s;
    }
    for (int i = 0; i < n; ++i)
      if (!free[i]) g[i] = 0.0;
  };
  // The length's Hessian is tridiagonal with entries at most 1 / sqrt(l).
  double lip = 0.0;
  // Bounds the curvature by the largest absolute row sum, in which each neighbouring interval
  // counts twice, on and off the diagonal. Weights of 100 on both sides give 0.4 and a step h of
  // 2.5. The weights must be positive and there must be at least two samples, or these divisions
  // break down.
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    if (i > 0) s += 2.0 / std::sqrt(l[i - 1]);
    if (i + 1 < n) s += 2.0 / std::sqrt(l[i]);
    lip = std::max(lip, s);
  }
  const double h = 1.0 / lip;
  std::vector<double> x(n), z, prev, g(n);
  for (int i = 0; i < n; ++i) x[i] = (*y)[i] - shift;
  project(x);
  z = x;
  double t = 1.0;
  double fx = curveLength(l, x);
  int calm = 0;
  int it = 0;
  for (; it < 2000000 && calm < 50; ++it) {
    gradient(z, g);
    prev = x;
    for (int i = 0; i < n; ++i) x[i] = z[i] - h * g[i];
    project(x);
    const double fNew = curveLength(l, x);
    if (fNew > fx) {
      // Restart the momentum from a plain gradient step.
      gradient(prev, g);
      for (int i = 0; i < n; ++i) x[i] = prev[i] - h * g[i];
      project(x);
      z = x;
      t = 1.0;
      fx = curveLength(l, x);
    } else {
      // t starts at 1, so the first step after a start or restart carries no momentum.
      const double tNew = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * t * t));
      for (int i = 0; i < n; ++i) z[i] = x[i] + (t - 1.0) / tNew * (x[i] - prev[i]);
      t = tNew;
      fx = fNew;
    }
    double moved = 0.0, size = 1.0;
    for (int i = 0; i < n; ++i) {
      moved = std::max(moved, std::fabs(x[i] - prev[i]));
      size = std::max(size, std::fabs(x[i]));
    }
    // One small move can be momentum turning round, so 50 in a row are required.
    calm = moved < 1e-14 * size ? calm + 1 : 0;
  }
  for (int i = 0; i < n; ++i) (*y)[i] = x[i] + shift;
  return it;
}

}  // namespace fairref
