// Independent references for the free-line fillet's numerics, written with
// dense matrices and plain loops (they share no code with src/).
#pragma once

#include <vector>

namespace fairref {

// Dense n x n matrix, row by row.
using Dense = std::vector<double>;

// Gaussian elimination with partial pivoting: x solves A x = b; false when a
// pivot is exactly zero.
bool denseSolve(int n, Dense A, std::vector<double> b, std::vector<double>* x);

// The weighted second-difference operator D ((n-2) x n, w[i] = largest
// spacing / (t[i] - t[i-1])) and D^T D (n x n).
Dense secondDiffOperator(const std::vector<double>& t);
Dense gramOfRows(const Dense& D, int rows, int n);

// The smoothing rounds written with dense matrices: H = 2 (D^T D + I), the
// barrier diagonal, the dense solve, the same step and clamp rules. Returns
// 1, 0 or -1 like the band solver and writes out.
int bandSmoothDense(const std::vector<double>& t, const std::vector<double>& y,
                    const std::vector<double>& below, const std::vector<double>& above,
                    std::vector<double>* out);

// Shortest curve through a sampled corridor: minimises sum over k of
// sqrt(l[k] + (y[k+1] - y[k])^2) subject to lower <= y <= upper at the free
// samples (free[i] true), the other samples keeping the values y holds on
// entry. Accelerated projected gradient with restarts, run until the iterate
// stops moving. Returns the number of iterations.
int tautString(const std::vector<double>& l, const std::vector<double>& lower,
               const std::vector<double>& upper, const std::vector<bool>& free,
               std::vector<double>* y);

// The interval weights of the corridor fairing: the smallest spacing counts
// as length 10, l[k] = (10 h[k] / hmin)^2.
std::vector<double> stretchedWeights(const std::vector<double>& para);

// Curve length sum sqrt(l[k] + dy^2).
double curveLength(const std::vector<double>& l, const std::vector<double>& y);

}  // namespace fairref
