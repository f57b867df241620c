/*
 * Smooths a series of values inside a band by a primal-dual interior-point iteration that
 * minimises the squared, spacing-weighted second differences. Each round of fairSmoothInBand adds
 * the band's slacks and duals to the diagonal of a five-diagonal matrix, solves it for a direction
 * and shortens the step so that slacks and duals stay positive. The vector, five-diagonal,
 * tridiagonal and dense helpers work on plain arrays from the caller. A symmetric five-diagonal
 * matrix is one block of 3n values: the diagonal, then the first and the second off-diagonal,
 * where entry i couples i with i + 1 or i + 2.
 */
#include "fillet/fair_band.h"

#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr double kVecPivot = 1e-16;    // reciprocals and tridiagonal pivots
constexpr double kPentaPivot = 1e-15;  // five-diagonal pivots, relative to the row sum
constexpr double kMinSpacing = 1e-12;

double* newDoubles(size_t count) {
  return static_cast<double*>(memAllocZero(count * sizeof(double)));
}

bool allFinite(int n, const double* v) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// The factorisation and substitution on bands already copied into `work`.
int pentaSolveInPlace(int n, double* work, double* b) {
  return fairPentaSolve(0, n, work, work + n, work + 2 * static_cast<size_t>(n), b);
}

}  // namespace

// ---- vectors --------------------------------------------------------------

int fairVecNewFilled(int n, double** v, double value) {
  if (!v || n < 0) return -1;
  *v = newDoubles(static_cast<size_t>(n));
  if (!*v) return -1;
  for (int i = 0; i < n; ++i) (*v)[i] = value;
  return 0;
}

void fairVecCopy(int n, const double* src, double* dst) {
  if (n > 0 && src != dst) std::memmove(dst, src, static_cast<size_t>(n) * sizeof(double));
}

void fairVecScale(int n, double a, double* v) {
  for (int i = 0; i < n; ++i) v[i] *= a;
}

void fairVecAddScalar(int n, double a, double* v) {
  for (int i = 0; i < n; ++i) v[i] += a;
}

void fairVecAxpy(int n, double a, const double* x, double* y) {
  for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

void fairVecAddScaledProduct(int n, double a, const double* x, const double* y, double* z) {
  for (int i = 0; i < n; ++i) z[i] += a * x[i] * y[i];
}

void fairVecScaledProduct(int n, double a, const double* x, const double* y, double* z) {
  for (int i = 0; i < n; ++i) z[i] = a * x[i] * y[i];
}

double fairVecDot(int n, const double* x, const double* y) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i] * y[i];
  return s;
}

// Stops at the first entry that is too small, with the earlier reciprocals already written to out.
// A NaN passes the test and comes out as NaN.
int fairVecReciprocal(int n, const double* x, double* out) {
  for (int i = 0; i < n; ++i) {
    if (std::fabs(x[i]) < kVecPivot) return -1;
    out[i] = 1.0 / x[i];
  }
  return 0;
}

int fairVecReciprocalClamped(int n, const double* v, double* out) {
  // An entry too close to zero counts as +1e-16 whatever its sign, so its reciprocal is 1e16.
  for (int i = 0; i < n; ++i) out[i] = 1.0 / (std::fabs(v[i]) < kVecPivot ? kVecPivot : v[i]);
  return 0;
}

// The strict comparison returns the first index among equal minima; fairVecArgMax does the same
// for maxima.
int fairVecArgMin(const double* x, int n, double* min) {
  if (n < 1) return -1;
  int k = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] < x[k]) k = i;
  if (min) *min = x[k];
  return k;
}

int fairVecArgMax(const double* x, int n, double* max) {
  if (n < 1) return -1;
  int k = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] > x[k]) k = i;
  if (max) *max = x[k];
  return k;
}

double fairVecMinProduct(int n, const double* x, const double* y) {
  // The starting value is also a cap: without products below 1000, or with n = 0, the result is
  // 1000. fairVecMaxProduct mirrors this at -1000.
  double m = 1000.0;
  for (int i = 0; i < n; ++i)
    if (x[i] * y[i] < m) m = x[i] * y[i];
  return m;
}

double fairVecMaxProduct(int n, const double* x, const double* y) {
  double m = -1000.0;
  for (int i = 0; i < n; ++i)
    if (x[i] * y[i] > m) m = x[i] * y[i];
  return m;
}

// ---- five-diagonal matrices ---------------------------------------------

int fairBandNewFilled(int n, double** bands, double main, double first, double second) {
  if (!bands || n < 0) return -1;
  const size_t un = static_cast<size_t>(n);
  *bands = newDoubles(3 * un);
  if (!*bands) return -1;
  for (size_t i = 0; i < un; ++i) {
    (*bands)[i] = main;
    (*bands)[un + i] = first;
    (*bands)[2 * un + i] = second;
  }
  return 0;
}

// out must not be x, because row i still reads x[i - 1] and x[i - 2]. The unused tail entries of
// the off-diagonals are not read.
void fairPentaMul(int n, const double* bands, const double* x, double* out) {
  const size_t un = static_cast<size_t>(n > 0 ? n : 0);
  const double* d = bands;
  const double* e1 = bands + un;
  const double* e2 = bands + 2 * un;
  for (int i = 0; i < n; ++i) {
    double s = d[i] * x[i];
    if (i + 1 < n) s += e1[i] * x[i + 1];
    if (i + 2 < n) s += e2[i] * x[i + 2];
    if (i >= 1) s += e1[i - 1] * x[i - 1];
    if (i >= 2) s += e2[i - 2] * x[i - 2];
    out[i] = s;
  }
}

// Factors the matrix as L D L^T in place: d receives D, while e1 and e2 receive the multipliers
// one and two rows below the diagonal. For d = 4 5 6, e1 = 2 2 and e2 = 2 the result is d = 4 4
// 4.75, e1 = 0.5 0.25 and e2 = 0.5. When a pivot is refused, the rows before it are already
// overwritten, so the bands no longer hold the input matrix.
int fairPentaFactor(int n, double* d, double* e1, double* e2) {
  if (n <= 2 || !d || !e1 || !e2) return 1;
  e1[n - 1] = 0.0;
  e2[n - 2] = 0.0;
  e2[n - 1] = 0.0;
  // The entries left of the diagonal are overwritten by multipliers as the
  // rows go by; their input values are kept here for the row sums.
  double left1 = 0.0;      // a(i, i-1)
  double left2 = 0.0;      // a(i, i-2)
  double nextLeft2 = 0.0;  // a(i+1, i-1)
  for (int i = 0; i < n; ++i) {
    const double right1 = e1[i];  // a(i+1, i)
    const double right2 = e2[i];  // a(i+2, i)
    const double rowSum = std::fabs(left2) + std::fabs(left1) + std::fabs(d[i]) +
                          std::fabs(right1) + std::fabs(right2);
    double pivot = d[i];
    if (i >= 1) pivot -= e1[i - 1] * e1[i - 1] * d[i - 1];
    if (i >= 2) pivot -= e2[i - 2] * e2[i - 2] * d[i - 2];
    // The first pivot has to be positive, whereas later ones are tested by magnitude and may be
    // negative. Code 3 is kept for a first row of zeros.
    if (i == 0) {
      if (rowSum == 0.0) return 3;
      if (rowSum * kPentaPivot > pivot) return 2;
    } else {
      if (rowSum == 0.0) return 2;
      if (std::fabs(pivot) < rowSum * kPentaPivot) return 2;
    }
    d[i] = pivot;
    if (i < n - 1) {
      double a = right1;
      // Takes out what column i - 1 contributed to a(i+1, i), using the multipliers stored in the
      // previous pass.
      if (i >= 1) a -= e2[i - 1] * e1[i - 1] * d[i - 1];
      e1[i] = a / pivot;
    }
    if (i < n - 2) e2[i] = right2 / pivot;
    left2 = nextLeft2;
    nextLeft2 = right2;
    left1 = right1;
  }
  return 0;
}

int fairPentaSubstitute(int n, const double* d, const double* e1, const double* e2, double* b) {
  if (n <= 2 || !d || !e1 || !e2 || !b) return 1;
  // This threshold is absolute, unlike the one relative to the row sum in the factorisation.
  for (int i = 0; i < n; ++i)
    if (std::fabs(d[i]) < kPentaPivot) return 2;
  // Three passes over b: forward through L, division by D, then backward through the transpose of
  // L. Each overwrites b, so the right-hand side is lost.
  for (int i = 1; i < n; ++i) {
    double s = e1[i - 1] * b[i - 1];
    if (i >= 2) s += e2[i - 2] * b[i - 2];
    b[i] -= s;
  }
  for (int i = 0; i < n; ++i) b[i] /= d[i];
  for (int i = n - 2; i >= 0; --i) {
    double s = e1[i] * b[i + 1];
    if (i + 2 < n) s += e2[i] * b[i + 2];
    b[i] -= s;
  }
  return 0;
}

int fairPentaSolve(int type, int n, double* d, double* e1, double* e2, double* b) {
  if (n < 3) return 1;
  if (type < 0 || type > 2) return 3;
  // Type 0 factors and solves, type 1 only factors and does not touch b, and type 2 solves with
  // bands factored earlier. One factorisation can thus serve several right-hand sides.
  if (type != 2) {
    const int code = fairPentaFactor(n, d, e1, e2);
    if (code != 0 || type == 1) return code;
  }
  return fairPentaSubstitute(n, d, e1, e2, b);
}

// The bands are left unchanged because the factorisation runs on a copy. rhs and out may be the
// same array; if the factorisation fails, out holds the plain right-hand side.
int fairPentaSolveCopy(int n, const double* bands, const double* rhs, double* out) {
  if (n < 3) return 1;
  double* work = newDoubles(3 * static_cast<size_t>(n));
  if (!work) return -1;
  fairVecCopy(3 * n, bands, work);
  fairVecCopy(n, rhs, out);
  const int code = pentaSolveInPlace(n, work, out);
  memFree(work);
  return code;
}

// ---- tridiagonal and dense matrices -------------------------------------

int fairTridiagSolve(int n, const double* tri, const double* rhs, double* out) {
  // tri holds the diagonal, then the entries left of it, then those right of it, each indexed by
  // row; sub[0] is not used. Rows are not exchanged, so a vanishing pivot gives -1 even for an
  // invertible matrix such as 0 1 / 1 0. out may be rhs, since each right-hand value is read
  // before its slot is written.
  if (n < 1) return -1;
  const size_t un = static_cast<size_t>(n);
  const double* a = tri;
  const double* sub = tri + un;
  const double* sup = tri + 2 * un;
  double* c = newDoubles(un);
  if (!c) return -1;
  int result = 0;
  double pivot = a[0];
  if (std::fabs(pivot) < kVecPivot) {
    result = -1;
  } else {
    c[0] = sup[0] / pivot;
    out[0] = rhs[0] / pivot;
    for (int i = 1; i < n; ++i) {
      pivot = a[i] - sub[i] * c[i - 1];
      if (std::fabs(pivot) < kVecPivot) {
        result = -1;
        break;
      }
      c[i] = i + 1 < n ? sup[i] / pivot : 0.0;
      out[i] = (rhs[i] - sub[i] * out[i - 1]) / pivot;
    }
    if (result == 0)
      for (int i = n - 2; i >= 0; --i) out[i] -= c[i] * out[i + 1];
  }
  memFree(c);
  return result;
}

int fairTridiagInverse(int n, const double* tri, double* dense) {
  if (n < 1) return -1;
  const size_t un = static_cast<size_t>(n);
  double* e = newDoubles(un);
  if (!e) return -1;
  int result = 0;
  for (int i = 0; i < n && result == 0; ++i) {
    std::memset(e, 0, un * sizeof(double));
    e[i] = 1.0;
    // Solving for unit vector i yields column i of the inverse, which is stored contiguously from
    // dense[i * n].
    result = fairTridiagSolve(n, tri, e, dense + static_cast<size_t>(i) * un);
  }
  memFree(e);
  return result;
}

// Takes 2n values, the diagonal and then the off-diagonal with e[i] between rows i and i + 1.
// Elimination keeps the pivots apart, so sym is not changed.
int fairTridiagSolveSym(int n, const double* sym, const double* rhs, double* out) {
  if (n < 1) return -1;
  const size_t un = static_cast<size_t>(n);
  const double* a = sym;
  const double* e = sym + un;
  double* pivots = newDoubles(un);
  if (!pivots) return -1;
  int result = 0;
  pivots[0] = a[0];
  if (std::fabs(pivots[0]) < kVecPivot) result = -1;
  out[0] = rhs[0];
  for (int i = 1; i < n && result == 0; ++i) {
    const double l = e[i - 1] / pivots[i - 1];
    pivots[i] = a[i] - l * e[i - 1];
    if (std::fabs(pivots[i]) < kVecPivot) result = -1;
    out[i] = rhs[i] - l * out[i - 1];
  }
  if (result == 0) {
    out[n - 1] /= pivots[n - 1];
    // The untouched e[i] equals the multiplier times its pivot, so the backward pass needs no
    // stored multipliers.
    for (int i = n - 2; i >= 0; --i) out[i] = (out[i] - e[i] * out[i + 1]) / pivots[i];
  }
  memFree(pivots);
  return result;
}

void fairMatSetIdentity(int n, double* m) {
  const size_t un = static_cast<size_t>(n > 0 ? n : 0);
  std::memset(m, 0, un * un * sizeof(double));
  for (size_t i = 0; i < un; ++i) m[i * un + i] = 1.0;
}

int fairMatNewIdentity(int n, double** m) {
  if (!m || n < 0) return -1;
  const size_t un = static_cast<size_t>(n);
  *m = newDoubles(un * un);
  if (!*m) return -1;
  fairMatSetIdentity(n, *m);
  return 0;
}

// out must not be x, because each row reads the whole of x.
void fairMatVecMul(int n, const double* m, const double* x, double* out) {
  const size_t un = static_cast<size_t>(n > 0 ? n : 0);
  for (size_t i = 0; i < un; ++i) {
    double s = 0.0;
    for (size_t j = 0; j < un; ++j) s += m[i * un + j] * x[j];
    out[i] = s;
  }
}

// ---- the smoothing solver -----------------------------------------------

namespace {

// The step rule; `clamped` takes the reciprocals of the duals with
// fairVecReciprocalClamped, so the rule cannot fail.
int stepLength(int n, const double* invSl, const double* invSu, const double* zl, const double* zu,
               const double* dzl, const double* dzu, const double* dx, double fraction, double* step,
               double* scratch, bool clamped) {
  // The step is then left as the caller set it.
  if (n < 2) return 0;
  auto reciprocal = [&](const double* v) {
    return clamped ? fairVecReciprocalClamped(n, v, scratch) : fairVecReciprocal(n, v, scratch);
  };
  double m = fairVecMinProduct(n, dx, invSl);
  // min(-dx / su) = -max(dx / su), both limits starting from 1000.
  const double upper = -fairVecMaxProduct(n, dx, invSu);
  if (upper < m) m = upper;
  // scratch holds the reciprocals of zl and is then reused for those of zu, so the first minimum
  // has to be taken before the second call.
  if (reciprocal(zl) != 0) return -1;
  const double lowerDual = fairVecMinProduct(n, dzl, scratch);
  if (lowerDual < m) m = lowerDual;
  if (reciprocal(zu) != 0) return -1;
  const double upperDual = fairVecMinProduct(n, dzu, scratch);
  if (upperDual < m) m = upperDual;
  if (fraction <= 0.1) {
    *step = 1.0;
    return 0;
  }
  // -m is the fastest relative decrease among slacks and duals, so the step lets none lose more
  // than `fraction` of its value. With m = -4 and fraction 0.85 the step is 0.2125, and 4 * 0.2125
  // is 0.85. The floor of 0.5 keeps the divisor positive when nothing decreases.
  const double limit = -m > 0.5 ? -m : 0.5;
  const double s = fraction / limit;
  *step = s < 1.0 ? s : 1.0;
  return 0;
}

}  // namespace

int fairStepLength(int n, const double* invSl, const double* invSu, const double* zl,
                   const double* zu, const double* dzl, const double* dzu, const double* dx,
                   double fraction, double* step, double* scratch) {
  return stepLength(n, invSl, invSu, zl, zu, dzl, dzu, dx, fraction, step, scratch, false);
}

void fairStepLengthClamped(int n, const double* invSl, const double* invSu, const double* zl,
                           const double* zu, const double* dzl, const double* dzu, const double* dx,
                           double fraction, double* step, double* scratch) {
  stepLength(n, invSl, invSu, zl, zu, dzl, dzu, dx, fraction, step, scratch, true);
}

// A value outside goes to the fraction f of the band's width inside the limit it crossed: in the
// band 0 to 10 with f = 0.1, 12 becomes 9 and -3 becomes 1. With f = 0 it lands on the limit. A
// value equal to a limit does not count as moved.
int fairClampToBand(int n, double f, double* values, const double* lower, const double* upper) {
  int moved = 0;
  for (int i = 0; i < n; ++i) {
    if (values[i] > upper[i]) {
      values[i] = upper[i] - f * (upper[i] - lower[i]);
      ++moved;
    } else if (values[i] < lower[i]) {
      values[i] = lower[i] + f * (upper[i] - lower[i]);
      ++moved;
    }
  }
  return moved;
}

// A row of D holds w1, -(w1 + w2), w2, which is hmax times the change of slope at the middle
// value. Five evenly spaced values give the diagonal 1 5 6 5 1, first off-diagonal -2 -4 -4 -2 and
// second 1 1 1. Scaling by the widest spacing makes the result independent of the unit of t.
int fairSecondDiffBands(const double* t, int n, double* bands) {
  if (!t || !bands || n < 2) return -1;
  const size_t un = static_cast<size_t>(n);
  double* d = bands;
  double* e1 = bands + un;
  double* e2 = bands + 2 * un;
  double hmax = 0.0;
  for (int i = 1; i < n; ++i) {
    const double h = t[i] - t[i - 1];
    // The negated test also refuses a NaN spacing, and it keeps the divisions in w away from zero.
    if (!(h >= kMinSpacing)) return -1;
    if (h > hmax) hmax = h;
  }
  // w[i] = hmax / h[i], w[0] = 0 (never used).
  auto w = [&](int i) { return hmax / (t[i] - t[i - 1]); };
  auto sq = [](double v) { return v * v; };
  for (size_t i = 0; i < 3 * un; ++i) bands[i] = 0.0;
  if (n == 2) return 0;  // no second difference exists: D^T D is zero
  d[0] = sq(w(1));
  d[1] = sq(w(2)) + sq(w(1) + w(2));
  for (int j = 2; j <= n - 3; ++j) d[j] = 2.0 * (sq(w(j) + w(j + 1)) - w(j) * w(j + 1));
  d[n - 2] = sq(w(n - 2)) + sq(w(n - 2) + w(n - 1));
  d[n - 1] = sq(w(n - 1));
  // Three values: the two end rules overlap on the middle entry; the single
  // row of D gives it (w1 + w2)^2.
  if (n == 3) d[1] = sq(w(1) + w(2));
  e1[0] = -(w(1) + w(2)) * w(1);
  for (int j = 1; j <= n - 3; ++j) e1[j] = -(2.0 * w(j + 1) + w(j) + w(j + 2)) * w(j + 1);
  e1[n - 2] = -(w(n - 2) + w(n - 1)) * w(n - 1);
  for (int j = 0; j <= n - 3; ++j) e2[j] = w(j + 1) * w(j + 2);
  return 0;
}

// Gives 1 when the final values lie in the band, 0 when some had to be put back onto a limit, and
// -1 for bad input or a failed allocation. A loop that ends early is not an error: the last
// accepted iterate is used. out is written only at the end, so it may be the array y.
int16_t fairSmoothInBand(const double* t, const double* y, const double* below,
                         const double* above, double* out, int32_t n) {
  if (!t || !y || !below || !above || !out || n < 2) return -1;
  if (!allFinite(n, t) || !allFinite(n, y) || !allFinite(n, below) || !allFinite(n, above))
    return -1;
  for (int i = 0; i < n; ++i)
    if (below[i] < 0.0 || above[i] < 0.0) return -1;
  for (int i = 1; i < n; ++i)
    if (!(t[i] - t[i - 1] >= kMinSpacing)) return -1;

  const size_t un = static_cast<size_t>(n);
  // One block: H and K (3n each), then fourteen vectors.
  double* block = newDoubles(20 * un);
  if (!block) return -1;
  double* H = block;
  double* K = H + 3 * un;
  double* x = K + 3 * un;
  double* L = x + un;
  double* U = L + un;
  double* zl = U + un;
  double* zu = zl + un;
  double* sl = zu + un;
  double* su = sl + un;
  double* el = su + un;
  double* eu = el + un;
  double* g = eu + un;
  double* dx = g + un;
  double* dzl = dx + un;
  double* dzu = dzl + un;
  double* scratch = dzu + un;

  if (fairSecondDiffBands(t, n, H) != 0) {
    memFree(block);
    return -1;
  }
  // H = 2 (D^T D + I).
  for (size_t i = 0; i < 3 * un; ++i) H[i] *= 2.0;
  // D^T D alone is singular, since straight lines have no second difference; the added diagonal
  // makes H positive definite. It damps the step only, because the gradient below subtracts it
  // again.
  for (size_t i = 0; i < un; ++i) H[i] += 2.0;

  for (int i = 0; i < n; ++i) {
    x[i] = y[i];
    L[i] = y[i] - below[i];
    U[i] = y[i] + above[i];
    zl[i] = 1.0;
    zu[i] = 1.0;
  }
  double step = 0.5;
  for (int round = 0; round < 50; ++round) {
    if (fairClampToBand(n, 0.1, x, L, U) > 0) break;
    for (int i = 0; i < n; ++i) {
      sl[i] = x[i] - L[i];
      su[i] = U[i] - x[i];
    }
    // A slack of zero ends the loop here. Where below or above holds a 0 this happens in the first
    // round, and the values come back unchanged.
    if (fairVecReciprocal(n, sl, el) != 0 || fairVecReciprocal(n, su, eu) != 0) break;
    // The factorisation destroys K, so each round starts from H again.
    fairVecCopy(3 * n, H, K);
    // These terms come from eliminating the dual steps: the closer a value is to a limit, the
    // larger its diagonal entry and the smaller its move.
    for (int i = 0; i < n; ++i) K[i] += zu[i] * eu[i] + zl[i] * el[i];
    // g = H x - 2x = 2 D^T D x, the gradient of |Dx|^2.
    fairPentaMul(n, H, x, g);
    fairVecAxpy(n, -2.0, x, g);
    fairVecCopy(n, g, dx);
    // Two values also stop here, because the solver needs at least three, and they come back as
    // given.
    if (pentaSolveInPlace(n, K, dx) != 0) break;
    fairVecScale(n, -1.0, dx);
    if (!allFinite(n, dx)) break;
    for (int i = 0; i < n; ++i) {
      // Linearises slack times dual with a target of zero. For zl = 1, sl = 2 and dx = -1 this
      // gives -1 + 0.5 = -0.5. The sign of the last term differs for zu because su shrinks as x
      // grows.
      dzl[i] = -zl[i] - zl[i] * el[i] * dx[i];
      dzu[i] = -zu[i] + zu[i] * eu[i] * dx[i];
    }
    double dxMax = 0.0, dxMin = 0.0;
    fairVecArgMax(dx, n, &dxMax);
    fairVecArgMin(dx, n, &dxMin);
    // The largest and the smallest component together bound the magnitude of the others, so this
    // stops once no value would move by 1e-5, in the units of y.
    if (std::fabs(dxMax) < 1e-5 && std::fabs(dxMin) < 1e-5) break;
    // At most 85 percent of a slack or dual may be used up in one round, which keeps the
    // reciprocals of the next round finite.
    if (fairStepLength(n, el, eu, zl, zu, dzl, dzu, dx, 0.85, &step, scratch) != 0) break;
    // Keep the last finite iterate should a step overflow.
    for (int i = 0; i < n; ++i) scratch[i] = x[i] + step * dx[i];
    if (!allFinite(n, scratch)) break;
    fairVecCopy(n, scratch, x);
    // The duals move only after the new x is accepted, and by the same step, so both belong to the
    // same iterate.
    fairVecAxpy(n, step, dzl, zl);
    fairVecAxpy(n, step, dzu, zu);
    if (std::fabs(step) < 0.001) break;
    // Catches rounding at the limits. A value set onto its limit has no slack left, so the next
    // round ends at the reciprocals.
    fairClampToBand(n, 0.0, x, L, U);
  }
  fairVecCopy(n, x, out);
  const int moved = fairClampToBand(n, 0.0, out, L, U);
  memFree(block);
  return moved == 0 ? 1 : 0;
}
