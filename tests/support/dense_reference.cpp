/*
 * Solves dense linear systems by elimination and back substitution, and multiplies a matrix by a
 * vector; the size n comes from the vector alone, so the matrix must hold n * n values.
 */
#include "support/dense_reference.h"

#include <cmath>
#include <cstddef>
#include <utility>

namespace ref {

std::vector<double> denseSolve(std::vector<double> a, std::vector<double> b) {
  const size_t n = b.size();
  for (size_t c = 0; c < n; ++c) {
    size_t p = c;
    for (size_t r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    // p marks the column's largest remaining entry, so a zero here means no row can supply a
    // pivot.
    if (a[p * n + c] == 0.0) return {};
    if (p != c) {
      for (size_t k = 0; k < n; ++k) std::swap(a[p * n + k], a[c * n + k]);
      std::swap(b[p], b[c]);
    }
    for (size_t r = c + 1; r < n; ++r) {
      double f = a[r * n + c] / a[c * n + c];
      for (size_t k = c; k < n; ++k) a[r * n + k] -= f * a[c * n + k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  // Tests before decrementing, so the unsigned index stops after 0.
  for (size_t i = n; i-- > 0;) {
    double s = b[i];
    for (size_t k = i + 1; k < n; ++k) s -= a[i * n + k] * x[k];
    x[i] = s / a[i * n + i];
  }
  return x;
}

std::vector<double> denseMultiply(const std::vector<double>& a, const std::vector<double>& x) {
  const size_t n = x.size();
  std::vector<double> y(n, 0.0);
  for (size_t i = 0; i < n; ++i)
    for (size_t k = 0; k < n; ++k) y[i] += a[i * n + k] * x[k];
  return y;
}

}  // namespace ref
