// The free-line table, the keep-start switch, the first-method entry and the
// array helpers of the first method.
#include "fillet/freeline.h"

#include "fillet/fair_band.h"
#include "framework/mem.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// freeLineResetRun replaces the whole struct with a default-built one, so a field added here needs
// a default initializer that suits the start of a run.
struct FreeLineState {
  int32_t keepStart = 0;
};
FreeLineState freeLine;

// Both comparisons are strict, so a zero-width corridor (lo == up) holds no value, and a NaN in
// any argument gives false.
bool strictlyInside(double lo, double up, double v) { return lo < v && v < up; }

}  // namespace

// ---- table -----------------------------------------------------------------

FreeLineTable* freeLineTableCreate(int count) {
  if (count < 0) return nullptr;
  // The product is formed in 64 bits so that the test sees its true size: a count of 536870911
  // gives 2147483644 and passes, one more gives 2147483648 and is refused.
  const int64_t room = 4 * static_cast<int64_t>(count);
  if (room > INT_MAX) return nullptr;
  auto* table = static_cast<FreeLineTable*>(memAllocZero(sizeof(FreeLineTable)));
  if (!table) return nullptr;
  const size_t n = static_cast<size_t>(room);
  table->Para = static_cast<double*>(memAllocZero(n * sizeof(double)));
  table->Plower = static_cast<double*>(memAllocZero(n * sizeof(double)));
  table->Pupper = static_cast<double*>(memAllocZero(n * sizeof(double)));
  table->Pout = static_cast<double*>(memAllocZero(n * sizeof(double)));
  table->InsertedFlags = static_cast<int*>(memAllocZero(n * sizeof(int)));
  // One test covers all five arrays, because the zeroed table leaves each failed pointer null.
  // freeLineTableFree then undoes a partial creation.
  if (!table->Para || !table->Plower || !table->Pupper || !table->Pout || !table->InsertedFlags) {
    freeLineTableFree(table);
    return nullptr;
  }
  table->MaxCount = static_cast<int>(room);
  table->Count = count;
  table->Eps = 0.05;
  table->Inserted = 0;
  return table;
}

// Para is left alone because only the curve and its bounds change unit. All three must be scaled
// together, or Pout would no longer lie in its corridor.
void freeLineTableScale(FreeLineTable* table, double factor) {
  if (!table) return;
  int n = table->Count;
  // Count is a public field that a caller may raise, so the clamp keeps the scaling inside the
  // allocated arrays.
  if (n > table->MaxCount) n = table->MaxCount;
  fairVecScale(n, factor, table->Plower);
  fairVecScale(n, factor, table->Pupper);
  fairVecScale(n, factor, table->Pout);
}

// The arrays go first, since their pointers are read from the table itself.
void freeLineTableFree(FreeLineTable* table) {
  if (!table) return;
  memFree(table->Para);
  memFree(table->Plower);
  memFree(table->Pupper);
  memFree(table->Pout);
  memFree(table->InsertedFlags);
  memFree(table);
}

// ---- switch and entry ------------------------------------------------------

void freeLineSetKeepStart(int flag) { freeLine.keepStart = flag; }

int freeLineKeepStart() { return freeLine.keepStart; }

void freeLineResetRun() { freeLine = FreeLineState(); }

int16_t freeLineFirstMethod(const double* Para, const double* Plower, const double* Pupper,
                            double* Pout, int Count) {
  if (Count <= 1) return 0;
  return freeLineFirstMethodRun(Para, Plower, Pupper, Pout, Count);
}

// ---- helpers -----------------------------------------------------------------

int freeLineAllAtLeast(const double* a, const double* b, int n) {
  // The negated comparison makes a NaN on either side count as a failure. For n <= 0 the result is
  // 1.
  for (int i = 0; i < n; ++i)
    if (!(b[i] >= a[i])) return 0;
  return 1;
}

int freeLineInsideCorridor(const double* lo, const double* up, const double* y, int n) {
  for (int i = 0; i < n; ++i)
    if (!(lo[i] <= y[i] && y[i] <= up[i])) return 0;
  return 1;
}

// Ties keep the lowest index. A negative gap means that the bounds cross at that sample, and for n
// < 1 the gap is not written.
int freeLineMinGap(const double* a, const double* b, int n, double* gap) {
  if (n < 1) return -1;
  int k = 0;
  double g = b[0] - a[0];
  for (int i = 1; i < n; ++i)
    if (b[i] - a[i] < g) {
      g = b[i] - a[i];
      k = i;
    }
  if (gap) *gap = g;
  return k;
}

// The backward scan counts as reaching the start when it stops at index 0
// or passes it.
int freeLineStrictRun(const double* lo, const double* up, const double* y, int n, int k,
                      int* first, int* last) {
  // Both scans start at k itself, so a failing k leaves an empty run with first greater than last.
  // The range tests also cover a k outside the arrays.
  int i = k;
  while (i >= 0 && i < n && strictlyInside(lo[i], up[i], y[i])) --i;
  int j = k;
  while (j >= 0 && j < n && strictlyInside(lo[j], up[j], y[j])) ++j;
  if (first) *first = i + 1;
  if (last) *last = j - 1;
  // With n = 5, k = 2 and samples 1 to 4 strictly inside, i stops at 0 and j at 5: first is 1,
  // last is 4 and the result is 1 although sample 0 is not inside.
  return (i <= 0 && j >= n) ? 1 : 0;
}

int freeLineReachForward(const double* lo, const double* up, int n, double v) {
  // Sample 0 is not tested; freeLineBestStartValue takes its trials from that sample's own bounds.
  for (int i = 1; i < n; ++i)
    if (!strictlyInside(lo[i], up[i], v)) return i - 1;
  return n - 1;
}

int freeLineReachBackward(const double* lo, const double* up, int n, double v) {
  int i = n - 2;
  while (i >= 0 && strictlyInside(lo[i], up[i], v)) --i;
  return i + 1;
}

// Of 19 trial values across the first sample's bounds, the one that stays
// strictly inside up to the largest parameter; the midpoint when no trial
// reaches beyond the first sample.
double freeLineBestStartValue(const double* Para, const double* lo, const double* up, int n) {
  double best = Para[0];
  double value = freeLineMidpoint(lo[0], up[0]);
  // Steps 1 to 19 of 20 keep the trials off the bounds themselves: bounds 0 and 10 give 0.5, 1.0
  // and so on up to 9.5.
  for (int i = 1; i <= 19; ++i) {
    const double v = lo[0] + i * (up[0] - lo[0]) / 20.0;
    const int r = freeLineReachForward(lo, up, n, v);
    // Para ascends, so a larger Para[r] means a longer reach. The strict comparison keeps the
    // trial nearest the lower bound among equals.
    if (Para[r] > best) {
      best = Para[r];
      value = v;
    }
  }
  return value;
}

// Mirror of freeLineBestStartValue: trials across the last sample's bounds compete for the
// smallest parameter reached going backward, and the midpoint stays when none gets past the last
// sample. It needs n >= 1.
double freeLineBestEndValue(const double* Para, const double* lo, const double* up, int n) {
  const int e = n - 1;
  double best = Para[e];
  double value = freeLineMidpoint(lo[e], up[e]);
  for (int i = 1; i <= 19; ++i) {
    const double v = lo[e] + i * (up[e] - lo[e]) / 20.0;
    const int r = freeLineReachBackward(lo, up, n, v);
    if (Para[r] < best) {
      best = Para[r];
      value = v;
    }
  }
  return value;
}

void freeLineConstantFill(int n, double a, double b, double c, double* y) {
  for (int i = 0; i < n; ++i) y[i] = a + (b - a) * c;
}

int freeLineArgMin(const double* v, int n, double* value) { return fairVecArgMin(v, n, value); }

int freeLineArgMax(const double* v, int n, double* value) { return fairVecArgMax(v, n, value); }

int freeLineMaxSlopeFrom(const double* x, const double* v, int n, int k, double y0, double* slope) {
  int best = k;
  // A slope of -1000 or less is never taken, so a result of k together with -1000 means that no
  // candidate was found.
  double s = -1000.0;
  for (int j = k + 1; j < n; ++j) {
    const double dx = x[j] - x[k];
    if (std::fabs(dx) < 1e-8) continue;
    const double sj = (v[j] - y0) / dx;
    if (sj > s) {
      s = sj;
      best = j;
    }
  }
  if (slope) *slope = s;
  return best;
}

int freeLineMinSlopeFrom(const double* x, const double* v, int n, int k, double y0, double* slope) {
  int best = k;
  // Mirrored start value: slopes of 1000 or more are never taken.
  double s = 1000.0;
  for (int j = k + 1; j < n; ++j) {
    const double dx = x[j] - x[k];
    if (std::fabs(dx) < 1e-8) continue;
    const double sj = (v[j] - y0) / dx;
    if (sj < s) {
      s = sj;
      best = j;
    }
  }
  if (slope) *slope = s;
  return best;
}

FreeLinePoint* freeLinePointPairs(int n, const double* x, const double* v) {
  if (n <= 1) return nullptr;
  auto* pts = static_cast<FreeLinePoint*>(memAllocZero(static_cast<size_t>(n) * sizeof(FreeLinePoint)));
  if (!pts) return nullptr;
  for (int i = 0; i < n; ++i) pts[i] = FreeLinePoint{x[i], v[i]};
  return pts;
}

void freeLineLineFill(const double* x, int n, double a, double b, double* y) {
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + b;
}

int freeLineCountAbove(const double* x, const double* v, int n, double a, double b) {
  // Counting stops at the first sample that fails, so later samples on the right side of the line
  // do not count.
  int i = 0;
  while (i < n && a * x[i] + b >= v[i]) ++i;
  return i;
}

int freeLineCountBelow(const double* x, const double* v, int n, double a, double b) {
  int i = 0;
  while (i < n && a * x[i] + b <= v[i]) ++i;
  return i;
}

void freeLineCopy(const double* src, int n, double* dst) { fairVecCopy(n, src, dst); }

int freeLineIsBetween(double v, double a, double b) {
  return ((a <= v && v <= b) || (b <= v && v <= a)) ? 1 : 0;
}

double freeLineSlope(double x1, double y1, double x2, double y2) {
  return x2 == x1 ? 0.0 : (y2 - y1) / (x2 - x1);
}

int freeLineFindInterval(const double* x, int n, double v) {
  // Past these two returns n is at least 2 and v lies strictly between the first and last x, which
  // the bisection relies on.
  if (n < 1 || v <= x[0]) return 0;
  if (v >= x[n - 1]) return n - 1;
  int lo = 0, hi = n - 1;  // x[lo] < v < x[hi]
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    // A v equal to a sample goes to hi and so belongs to the interval on its left: for x = 0, 1,
    // 2, 3 and v = 2 the result is 1.
    if (x[mid] < v)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// The three weights sum to 1, so t = 0 gives P0 and t = 1 gives P2.
FreeLinePoint freeLineBezierPoint(FreeLinePoint P0, FreeLinePoint P1, FreeLinePoint P2, double t) {
  const double a = (1.0 - t) * (1.0 - t), b = 2.0 * t * (1.0 - t), c = t * t;
  return FreeLinePoint{a * P0.x + b * P1.x + c * P2.x, a * P0.y + b * P1.y + c * P2.y};
}

double freeLineBezierAtX(FreeLinePoint P0, FreeLinePoint P1, FreeLinePoint P2, double x) {
  // This first guess is exact when P1.x lies midway between P0.x and P2.x, because x is then
  // linear in t. P0.x and P2.x must differ.
  double t = (x - P0.x) / (P2.x - P0.x);
  if (std::fabs(freeLineBezierPoint(P0, P1, P2, t).x - x) <= 1e-6)
    return freeLineBezierPoint(P0, P1, P2, t).y;
  double lo = 0.0, hi = 1.0;
  // The bisection needs x to grow with t. It ends at 1e-6 in x, or after about 30 halvings once
  // the t interval falls below 1e-9, so it also ends when the x tolerance is not met.
  for (;;) {
    t = 0.5 * (lo + hi);
    const double bx = freeLineBezierPoint(P0, P1, P2, t).x;
    if (std::fabs(bx - x) <= 1e-6) break;
    if (x > bx)
      lo = t;
    else
      hi = t;
    if (hi - lo < 1e-9) break;
  }
  return freeLineBezierPoint(P0, P1, P2, t).y;
}

int freeLineBezierSample(const double* x, int m, FreeLinePoint P0, FreeLinePoint P1,
                         FreeLinePoint P2, double* out) {
  if (m < 2) return -1;
  // Both ends come straight from the control points without a search. x[0] and x[m-1] are not
  // read, so they are taken to equal P0.x and P2.x.
  out[0] = P0.y;
  for (int i = 1; i < m - 1; ++i) out[i] = freeLineBezierAtX(P0, P1, P2, x[i]);
  out[m - 1] = P2.y;
  return 0;
}
