// Piecewise cubic 3D curves: the Spline record, the interpolating C2 spline
// through a point sequence (open, or closed when the first and last point
// coincide), evaluation, the tridiagonal and cyclic tridiagonal solvers it
// uses, and the helpers of a local least-squares cubic fit with a dense
// Gauss-Jordan solver.
//
// Plain heap records (memAllocZero / memFree), integer results, no shared
// state: everything is re-entrant and a Spline may be evaluated from several
// threads at once.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

// Power-basis polynomial per coordinate in the piece's local parameter s in
// [0, 1]: value = c0 + c1 s + c2 s^2 + ... (order coefficients).
struct SplinePiece {
  int16_t order;
  double* x;
  double* y;
  double* z;
};

// n pieces with breakpoints t0 = 0 < t1 < ... < tn; piece i runs over
// [t_i, t_(i+1)] with s = (t - t_i) / (t_(i+1) - t_i). Owns the breakpoints,
// the pieces and every coefficient array.
struct Spline {
  int16_t count;
  double* breaks;
  SplinePiece* pieces;
};

enum SplineParamType : int {
  SPLINE_PARAM_UNIFORM = 0,  // every step 1
  SPLINE_PARAM_CHORD = 1,    // the distance between consecutive kept points
  SPLINE_PARAM_SQRT = 2,     // its square root
};

// Most pieces a Spline holds (its count is 16 bits).
constexpr int kSplineMaxPieces = 32767;
// Largest system splineSolveDense takes.
constexpr int kSplineDenseMax = 100;

// The C2 cubic through the points (points closer than 1e-5 to the previously
// kept one are skipped); closed when the first and the last point lie within
// 1e-6. Null for fewer than two kept points, more than kSplineMaxPieces
// pieces, a closed curve of fewer than four kept points (first = last), a
// tangent system the solver refuses, or when memory runs out ("*** ERROR : NO
// MEMORY" traced first).
Spline* splineThroughPoints(const Vec3* points, int count, int type);
// A one-piece spline with the Bezier control points b0 .. b3 and breakpoints
// 0 and endParam. Null when memory runs out.
Spline* splineFromBezier(const Vec3& b0, const Vec3& b1, const Vec3& b2, const Vec3& b3, double endParam);
void splineFree(Spline* spline);

// Position and derivative with respect to the local parameter at global t:
// piece i is the first with t <= t_(i+1) + 1e-5 (the last piece beyond the
// last breakpoint). 1, or -1 when t lies more than 1e-5 before the first
// piece or the spline has no pieces.
int splineEval(const Spline* spline, double t, Vec3* outPos, Vec3* outDeriv);
void splinePieceEval(const SplinePiece* piece, double s, Vec3* out);
// Derivative with respect to s.
void splinePieceDeriv(const SplinePiece* piece, double s, Vec3* out);
double splinePointDistance(const Vec3& a, const Vec3& b);

// steps[0] = distance of the first and the last input point; the first point
// is kept, each further point when it lies more than 1e-5 from the last kept
// one, with its step by the type. The number of kept points.
int splineParamSteps(const Vec3* points, int count, int type, double* outSteps, Vec3* outKept);
// Tangents (derivatives by the global parameter) at the m kept points; closed
// 1 for a closed curve. New array of m Vec3, or null when memory runs out, the
// solver refuses the system or a tangent is not finite.
Vec3* splineTangents(const Vec3* kept, int m, const double* steps, int16_t closed);
// One coordinate's tangents with the natural end conditions. 0; -1 when
// memory runs out; -2 when the solver refuses the system.
int splineTangentsOpen(const double* b, const double* values, const double* steps, const double* a, int count,
                       double* outTangents);
// The same for a closed coordinate sequence (values[count - 1] = values[0]).
int splineTangentsPeriodic(const double* steps, const double* values, const double* a, const double* b, int count,
                           double* outTangents);
// Coefficients of the cubic from p0 (s = 0) to p1 = p0 - d (s = 1) with the
// tangents m0 and m1 over the step h: new array of 4, or null.
double* splineHermiteCoeffs(double p0, double h, double d, double m0, double m1);
// The spline of m - 1 pieces through the kept points. Null on failure.
Spline* splineFromTangents(const Vec3* kept, const Vec3* tangents, int m, const double* steps);

// Thomas algorithm without pivoting on n rows (arrays changed in place; the
// solution replaces rhs; with `factored` set the factors of a previous call
// are reused). 0; 1 for n <= 1 or a missing array; 2 for a pivot below 1e-12.
int splineSolveTridiagonal(int n, double* lower, double* diag, double* upper, double* rhs, int factored);
// Tridiagonal with the two corners: lastRow[0] is the bottom-left element,
// lastCol[0] the top-right one; both arrays (n elements) hold the fill-in of
// the elimination afterwards. 0; 1 for n <= 2 or a missing array; 2 for a
// pivot below 1e-12.
int splineSolveCyclicTridiagonal(int n, double* lower, double* diag, double* upper, double* lastRow, double* lastCol,
                                 double* rhs, int factored);

// Local cubic fit over the window of w points from index k: u_0 = 0 and u_j
// the share of the window's steps up to point k + j. Each refuses a window
// that runs past the data (or an empty one) with -1 before writing anything.
// {w, sum u, sum u^2, ..., sum u^6}.
int splineFitParamSums(const double* steps, int count, int k, int w, double outSums[7]);
// B_p = sum u_j^p Q_(k+j), p = 0 .. 3.
int splineFitPointSums(const Vec3* points, const double* steps, int count, int k, int w, Vec3 outSums[4]);
// out[k + j] = sum_p C_p u_j^p, each point traced.
int splineFitEvalWindow(const double* steps, int count, int k, int w, const Vec3 coeffs[4], Vec3* out);
// out[k + j] = points[k + j].
int splineFitCopyWindow(const Vec3* points, int count, int k, int w, Vec3* out);
// M[r][c] = S[r + c] (w x w, row-major). 0; -1 when 2w - 2 >= count.
int splineMatrixCopy(const double* sums, int count, double* outMatrix, int w);
// Gauss-Jordan elimination with full pivoting: A (n x n, row-major) becomes
// its inverse, B (n x m) the solutions. 0; -1 when singular (a pivot below
// 1e-8), for n outside 1 .. kSplineDenseMax or m < 0.
int splineSolveDense(double* a, int n, double* b, int m);
