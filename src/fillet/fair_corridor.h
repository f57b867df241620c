// Corridor fairing of the free-line fillet: the shortest curve through a
// narrowed corridor (a taut string), started from straight pieces found by
// interval splitting, shortened by an interior-point iteration and then
// smoothed by the band solver within the narrowing distance.
//
// Arrays as in freeline.h (Para ascending; lower, upper, Pout of Count
// doubles). keepStart non-zero keeps Pout[0] fixed; Pout[Count-1] is always
// fixed. Nothing here keeps state; everything runs on the caller's thread.
#pragma once

#include <cstdint>

// Narrow by 0.2, iterate, smooth within the narrowing distance d: 1 with the
// faired curve in Pout, finite and inside [Plower, Pupper] at every sample;
// 0 failure (also when the smoothing had to put values onto a band limit or
// the result left the corridor); -1 when the smoothing found two parameters
// closer than 1e-12 or a working array could not be allocated.
int16_t freeLineFairCorridor(const double* Para, const double* Plower, const double* Pupper,
                             double* Pout, int Count, int16_t keepStart);
// d = x min(smallest gap, 10); lower += d, upper -= d: 0, or -1 (nothing
// changed) when x < 0.01 or x > 0.5. Para and Pout are not used.
int freeLineNarrowCorridor(const double* Para, double* lower, double* upper, const double* Pout,
                           int Count, double x, double* d);
// The interior-point iteration on the corridor [lower, upper]: 1 with the
// curve in Pout, inside at every sample that is not fixed; 0 (Pout untouched)
// when a value was driven out of the corridor, an interval degenerated
// (l + d^2 < 1e-13), the iterate stopped being finite, a fixed value is not
// finite, an allocation failed or the result leaves the corridor.
int16_t fairCorridorIterate(const double* Para, const double* lower, const double* upper,
                            double* Pout, int Count, int16_t keepStart);

// The same iteration on the given curve y of n samples, in place: the start
// curve is y (with freeLineSeparateEqual, its fixed ends kept), up to 1000
// rounds, slack reciprocals clamped (fairVecReciprocalClamped) and the step
// by fairCorridorStepSafe, so only a value driven out of the corridor, a
// degenerate interval or an iterate that stops being finite fails it (0,
// y holding the last finite iterate). 1 when y ends inside wherever it is
// free; 0 also for null arrays, n < 2 or a y that is not finite.
int16_t fairCorridorIterateInPlace(const double* Para, const double* lower, const double* upper, double* y,
                                   int n, int16_t keepStart);

// Straight pieces through the corridor by interval splitting: 1 (y holds
// the pieces), 0 more than 28 pieces, -1 stack or memory failure, -3
// inverted corridor. With withFillets set every inner corner then gets a
// corner fillet (freeLineCornerFillet) and the result is 1 only when the
// curve is inside with no turn above 30 degrees (freeLineTurnCheck), else 0.
int16_t freeLineSplitLines(const double* Para, const double* lower, const double* upper,
                           double* y, int Count, int16_t withFillets);
// Sets y[j] for the split of a piece of c samples (ends y[0] and y[c-1]);
// the code 1..9 tells which rule chose the value.
int freeLineSplitValue(const double* lower, const double* upper, double* y, int c, int j);

void freeLineMidpoints(const double* lower, const double* upper, double* y, int n);
// Allocates *y (memFree it) and fills the midpoints: 0, or -1.
int freeLineMidpointsNew(const double* lower, const double* upper, double** y, int n);
// For i = 1..n-1 in order: y[i] -= 1e-4 when it lies within 1e-5 of y[i-1].
void freeLineSeparateEqual(double* y, int n);
// Values outside [lower, upper] move to the fraction f inside the nearer
// bound, their duals to 0.5: the number moved.
int fairCorridorClamp(int n, double f, double* y, const double* lower, const double* upper,
                      double* zlo, double* zup);
// The interior-point step length (fairStepLength with fraction 0.85).
// fairCorridorStepSafe: the same with the duals' reciprocals clamped; 0.
int fairCorridorStep(int n, const double* el, const double* eu, const double* zlo,
                     const double* zup, const double* dzlo, const double* dzup, const double* dy,
                     double* step, double* scratch);
int fairCorridorStepSafe(int n, const double* el, const double* eu, const double* zlo,
                         const double* zup, const double* dzlo, const double* dzup, const double* dy,
                         double* step, double* scratch);

// Stack of (start index, sample count) pairs.
struct IvPair {
  int32_t start;
  int32_t count;
};
struct IvStack {
  IvPair* items;
  int16_t capacity;
  int16_t top;  // -1 when empty
};
// 0 (also for a capacity below 1, with no storage), -2 when the storage
// cannot be allocated.
int ivStackInit(IvStack* stack, int16_t capacity);
// 0, or -1 with the trace message "* error: Iv stack overflow" when full.
int ivStackPush(IvStack* stack, IvPair pair);
// 0, or -1 with "* error: Iv stack underflow" when empty.
int ivStackPop(IvStack* stack, IvPair* pair);
int ivStackEmpty(const IvStack* stack);
void ivStackFree(IvStack* stack);
