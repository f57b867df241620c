// An independent evaluation of clamped B-spline curves by de Boor's
// algorithm (the triangle of affine combinations of control points, in
// homogeneous coordinates for rational curves) and knot insertion by Boehm's
// rule; no basis functions are formed.
#pragma once

#include <array>
#include <vector>

namespace deboorref {

using Point = std::array<double, 3>;

// The span i in order - 1 .. n - 1 with knots[i] <= u < knots[i+1], found by
// a linear walk (n - 1 at and beyond the end of the knot vector).
int span(const std::vector<double>& knots, int n, int order, double u);

// The curve point at u (weights empty: a plain curve). *weightSum, when
// given, receives the curve's weight (denominator) at u.
Point point(const std::vector<double>& knots, const std::vector<Point>& points,
            const std::vector<double>& weights, int order, double u, double* weightSum = nullptr);

// Inserts the knot u once (knots[order - 1] < u < knots[n]), updating the
// knots, the control points and the weights (if any) so that the curve stays
// the same.
void insertKnot(std::vector<double>& knots, std::vector<Point>& points, std::vector<double>& weights,
                int order, double u);

}  // namespace deboorref
