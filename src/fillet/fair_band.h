// Band-constrained smoothing and the small linear algebra around it.
//
// fairSmoothInBand smooths values given over a strictly increasing parameter:
// it makes their weighted second differences small while every value stays in
// a band around its start value (an interior-point iteration on a symmetric
// five-diagonal system). The vector, band, tridiagonal and dense helpers serve
// it and the corridor fairing. Everything works on caller-owned arrays of
// doubles, allocates its own work arrays, keeps no state and is re-entrant.
//
// Storage:
// - symmetric five-diagonal matrix ("bands"): 3n doubles; [0, n) the main
//   diagonal, n + i couples rows i and i+1, 2n + i couples rows i and i+2
//   (the unused tail entries are ignored);
// - tridiagonal matrix: 3n doubles; [0, n) main, n + i row i column i-1,
//   2n + i row i column i+1;
// - symmetric tridiagonal matrix: 2n doubles; [0, n) main, n + i couples rows
//   i and i+1;
// - dense matrix: n x n doubles, row by row.
#pragma once

#include <cstdint>

// Vectors of n doubles. The ...New... functions return 0, or -1 when the
// array cannot be allocated (release it with memFree).
int fairVecNewFilled(int n, double** v, double value);
void fairVecCopy(int n, const double* src, double* dst);
void fairVecScale(int n, double a, double* v);                   // v = a v
void fairVecAddScalar(int n, double a, double* v);               // v = v + a
void fairVecAxpy(int n, double a, const double* x, double* y);   // y = y + a x
// z = z + a x.*y
void fairVecAddScaledProduct(int n, double a, const double* x, const double* y, double* z);
// z = a x.*y
void fairVecScaledProduct(int n, double a, const double* x, const double* y, double* z);
double fairVecDot(int n, const double* x, const double* y);
// out = 1 / x: 0, or -1 at the first element below 1e-16 in magnitude.
int fairVecReciprocal(int n, const double* x, double* out);
// out = 1 / v, an element below 1e-16 in magnitude taken as +1e-16: 0.
int fairVecReciprocalClamped(int n, const double* v, double* out);
// First index of the smallest (largest) element, the value through `min`
// (`max`); -1 for n < 1.
int fairVecArgMin(const double* x, int n, double* min);
int fairVecArgMax(const double* x, int n, double* max);
// Smallest x[i] y[i], starting from 1000; largest, starting from -1000.
double fairVecMinProduct(int n, const double* x, const double* y);
double fairVecMaxProduct(int n, const double* x, const double* y);

// Symmetric five-diagonal matrices.
// 3n doubles, each band filled with its value: 0 or -1.
int fairBandNewFilled(int n, double** bands, double main, double first, double second);
// out = A x (out must not alias x).
void fairPentaMul(int n, const double* bands, const double* x, double* out);
// In-place LDL^T without pivoting: d becomes the pivots, e1 and e2 the
// multipliers l(i+1,i) and l(i+2,i). 0 ok; 1 for n <= 2 or a missing array;
// 2 a pivot below 1e-15 times its row's absolute sum (a first pivot that is
// not positive, or a later zero row); 3 a zero first row.
int fairPentaFactor(int n, double* d, double* e1, double* e2);
// Solves with the factors, b becomes the solution: 0; 1 for n <= 2 or a
// missing array; 2 (b untouched) for a pivot below 1e-15 in magnitude.
int fairPentaSubstitute(int n, const double* d, const double* e1, const double* e2, double* b);
// type 0 factor and substitute, 1 factor only, 2 substitute only: 1 for
// n < 3, 3 for another type, else the code of the step that failed (0).
int fairPentaSolve(int type, int n, double* d, double* e1, double* e2, double* b);
// fairPentaSolve(0, ...) on copies of the bands and the right side; out gets
// the solution (it may be rhs). -1 when the copy cannot be allocated.
int fairPentaSolveCopy(int n, const double* bands, const double* rhs, double* out);

// Tridiagonal and dense matrices; all return 0, or -1 for a pivot below
// 1e-16 in magnitude, n < 1 or a failed allocation.
// Gaussian elimination without pivoting (out may be rhs).
int fairTridiagSolve(int n, const double* tri, const double* rhs, double* out);
// Row i of `dense` receives the solution for the unit vector e_i (the
// inverse, transposed).
int fairTridiagInverse(int n, const double* tri, double* dense);
// LDL^T elimination without pivoting (out may be rhs).
int fairTridiagSolveSym(int n, const double* sym, const double* rhs, double* out);
void fairMatSetIdentity(int n, double* m);
int fairMatNewIdentity(int n, double** m);
void fairMatVecMul(int n, const double* m, const double* x, double* out);

// Interior-point step length: with m = the smallest of dx/sl, -dx/su,
// dzl/zl and dzu/zu (each minimum starting from 1000), step = min(1,
// fraction / max(-m, 0.5)); 1 for a fraction of at most 0.1. `invSl`,
// `invSu` hold 1/sl and 1/su; `scratch` has room for n doubles. For n < 2
// the step is left unchanged. 0, or -1 when zl or zu has an element below
// 1e-16 in magnitude.
int fairStepLength(int n, const double* invSl, const double* invSu, const double* zl,
                   const double* zu, const double* dzl, const double* dzu, const double* dx,
                   double fraction, double* step, double* scratch);
// The same rule with the reciprocals of zl and zu clamped
// (fairVecReciprocalClamped): it never fails.
void fairStepLengthClamped(int n, const double* invSl, const double* invSu, const double* zl,
                           const double* zu, const double* dzl, const double* dzu, const double* dx,
                           double fraction, double* step, double* scratch);
// A value above its upper limit becomes upper - f (upper - lower), one below
// its lower limit lower + f (upper - lower): the number of values moved.
int fairClampToBand(int n, double f, double* values, const double* lower, const double* upper);

// The bands of D^T D, D the weighted second differences over t (row r =
// 1..n-2: w[r], -(w[r] + w[r+1]), w[r+1] at columns r-1..r+1, w[i] = the
// largest spacing / (t[i] - t[i-1])). 0; -1 for n < 2 or a spacing below 1e-12.
int fairSecondDiffBands(const double* t, int n, double* bands);

// Smooths y over t into out, value i staying in [y[i] - below[i], y[i] +
// above[i]]: 1 inside without correction, 0 when values had to be put onto a
// band limit at the end, -1 (out untouched) for n < 2, two parameters closer
// than 1e-12 (or descending), a negative distance, non-finite input or a
// failed allocation.
int16_t fairSmoothInBand(const double* t, const double* y, const double* below,
                         const double* above, double* out, int32_t n);
