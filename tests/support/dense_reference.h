// Plain dense linear algebra for checking the solvers: Gaussian elimination
// with partial pivoting on a copy, and the matrix-vector product.
#pragma once

#include <vector>

namespace ref {

// Solution x of A x = b (A row-major n x n); empty when a pivot is exactly 0.
std::vector<double> denseSolve(std::vector<double> a, std::vector<double> b);
// A x (A row-major, n = x.size()).
std::vector<double> denseMultiply(const std::vector<double>& a, const std::vector<double>& x);

}  // namespace ref
