// NURBS surface evaluation: point, first partial derivatives with the unit
// normal, and the even-odd test of a parameter point against a surface's
// trimming loop.
//
// Parameters are normalised: 0..1 in each direction spans the surface's knot
// range, [t[0], t[n]] in a clamped direction and [0, t[n]] (one period) in a
// periodic one, with n the control point count of that direction. For knots
// on [0, 1] the mapping is the identity. Derivatives are taken with respect
// to the normalised parameters.
//
// The evaluators are re-entrant: every call keeps its workspace on its own
// stack, allocates nothing and only reads the surface, so the row threads of
// the flank computation share one surface.
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct KbxSurface;

// Tensor-product B-spline surface as the kbx surface file gives it. The record
// that embeds it (KbxSurface) owns the arrays.
struct NurbsSurf {
  int32_t u_order;     // order in u (degree + 1)
  int32_t v_order;     // order in v
  int32_t u_num;       // control points in u (rows of the net)
  int32_t v_num;       // control points in v (columns of the net)
  int32_t u_rational;  // non-zero: rational (the reader sets both flags alike)
  int32_t v_rational;
  int32_t u_periodic;  // non-zero: u is periodic with period u_knots[u_num]
  int32_t v_periodic;
  double* u_knots;   // u_num + u_order knots, non-decreasing
  double* v_knots;   // v_num + v_order knots, non-decreasing
  Vec3** points;     // u_num rows of v_num control points; points[i][j]
  double** weights;  // u_num rows of v_num weights; rational surfaces only
};

// Orders of this size or more are refused by the evaluators.
constexpr int kNurbsOrderLimit = 50;

// Point at (u, v): 1 with `point` written; -1 (nothing written) when an order
// is 50 or more or the surface cannot be evaluated (order above its control
// point count, missing arrays, a knot range [t[0], t[n]] that is reversed or
// not finite, a periodic direction without a positive period, a parameter
// that is not finite).
int nurbsEvalPoint(const NurbsSurf* surf, double u, double v, Vec3* point);

// First partial derivatives and the unit normal (du x dv normalised; the zero
// vector when degenerate) at (u, v). Each output may be null; both derivatives
// are computed when the normal is asked for. 1, or -1 as nurbsEvalPoint.
int nurbsEvalDerivs(const NurbsSurf* surf, double u, double v, Vec3* du, Vec3* dv, Vec3* normal);

// 1 when (u, v) lies inside the single trimming loop of `surface` (even-odd
// rule), else 0; 0 also without exactly one loop or with fewer than 3 points.
int nurbsTrimContains(double u, double v, const KbxSurface* surface);
