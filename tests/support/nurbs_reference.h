// Independent NURBS surface reference for the tests: the plain Cox-de Boor
// basis recursion summed over the whole control net, with derivatives from
// the basis derivative formula and the quotient rule. Parameters are knot
// values; the end of the parameter range t[n] belongs to the last span.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

struct RefNurbs {
  int orderU = 2, orderV = 2;
  int numU = 0, numV = 0;
  std::vector<double> knotsU, knotsV;       // numU + orderU, numV + orderV knots
  std::vector<std::array<double, 3>> pts;   // row-major: pts[i * numV + j]
  std::vector<double> weights;              // empty: not rational
  bool periodicU = false, periodicV = false;

  const std::array<double, 3>& at(int i, int j) const { return pts[static_cast<std::size_t>(i) * numV + j]; }
  double weight(int i, int j) const { return weights.empty() ? 1.0 : weights[static_cast<std::size_t>(i) * numV + j]; }
};

using RefVec = std::array<double, 3>;

// Rational quarter cylinder of radius 1 about z: u around from (1,0) to (0,1),
// v along z from 0 to 2. Every point lies exactly at radius 1.
RefNurbs refQuarterCylinder();

// B-spline basis function N(i, p) over `knots` at x; `end` is the parameter
// range's end, where the last non-empty span is closed.
double refBasis(const std::vector<double>& knots, int i, int p, double x, double end);
// Its first derivative.
double refBasisDeriv(const std::vector<double>& knots, int i, int p, double x, double end);

// Point and first partial derivatives at knot parameters (u, v).
RefVec refNurbsPoint(const RefNurbs& s, double u, double v);
void refNurbsDerivs(const RefNurbs& s, double u, double v, RefVec* su, RefVec* sv);

// Unit normal su x sv (zero when degenerate).
RefVec refNormal(const RefVec& su, const RefVec& sv);

// Knot value of a normalised parameter: [t0, t[n]] clamped, [0, t[n]] periodic.
double refKnotParam(const std::vector<double>& knots, int num, bool periodic, double x);

// Winding number of the closed polygon (u, v pairs) around (u, v): non-zero
// inside. Points on the boundary are not meant to be asked.
int refWindingNumber(const std::vector<std::array<double, 2>>& polygon, double u, double v);
