// Sub-interval fairing of the free-line fillet's spline method and the
// corridor statistics it reads: the curve is faired over the whole corridor,
// then again over every stretch between the places where it touches a bound,
// each stretch with its two ends held, until no stretch is left that is not
// straight.
#pragma once

#include <cstdint>

// Stack of (first, last) sample ranges; 100 pairs at creation, 100 more
// whenever a push finds it full.
struct SpanPair {
  int32_t first;
  int32_t last;
};
struct SpanStack {
  int32_t top;       // pairs held (0: empty)
  int32_t capacity;
  SpanPair* pairs;
};
// 1, or 0 (an empty stack without storage) when the storage cannot be made.
int spanStackInit(SpanStack* stack);
// 1, or 0 (nothing changed) when the stack cannot grow.
int spanStackPush(SpanStack* stack, int first, int last);
// 1 with the top pair, or 0 when the stack is empty.
int spanStackPop(SpanStack* stack, SpanPair* pair);
// 1 when a = c and b = d.
int spanStackSame(int a, int b, int c, int d);
void spanStackFree(SpanStack* stack);

// Smallest and largest upper[i] - lower[i] over the n samples, and the sum
// of the gaps of samples 1 .. n-1 divided by n (all 0 for n < 1).
void freeLineGapStats(const double* lower, const double* upper, int n, double* smallest, double* largest,
                      double* mean);

// The gap statistics, and the runs of samples 1 .. n-1 where y lies within
// tol of a bound (on or inside it) appended to the run lists at *runCount:
// two entries per run, its first and its last sample, each with the run's
// kind (1 lower, 2 upper) and its smallest clearance from the other bound.
// With merge set a run continues the previous one when that is of the same
// kind. A run still touching at the last sample ends there. A run is only
// started while the lists have room (runRoom entries) for its two entries.
// limit2 is accepted and not used. 1.
int freeLineTouchRuns(int merge, const double* lower, const double* upper, const double* y, int n, double tol,
                      double limit2, double* smallest, double* largest, double* mean, int* runIndex, int* runKind,
                      int* runCount, double* runClearance, int runRoom);

// Fairs Pout inside [Plower, Pupper]: the midpoints (but for the end value,
// and the start value with keepStart) faired as a whole with both ends held,
// then every stretch between touching runs that holds more than three
// samples and is not straight within 0.075, each faired with its ends held.
// The result of the last fairing (> 0 success, 0 failure: Pout holds the
// last finite iterate); 0 for Count < 2, a null array or a value that is not
// finite; -1 when working memory cannot be allocated.
int16_t freeLineFairSubIntervals(const double* Para, const double* Plower, const double* Pupper, double* Pout,
                                 int Count, int16_t keepStart);
