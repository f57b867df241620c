// Free-line fillet: a smooth curve inside a corridor sampled over one
// parameter. Sample i has a parameter Para[i] (ascending), a lower bound
// Plower[i] and an upper bound Pupper[i]; the curve Pout[i] should satisfy
// Plower[i] <= Pout[i] <= Pupper[i].
//
// The first method tries, in this order, a constant, one straight line, the
// faired corridor curve (fair_corridor.h) and greedy straight pieces with
// quadratic Bezier corner fillets. Its results:
//    1  a constant, a single straight line, or a corridor of two samples
//  500  the corridor fairing
//  400  the greedy lines with corner fillets
//    0  no curve inside the corridor was found (also for non-finite input,
//       which leaves Pout untouched); Pout holds the last attempt
//   -1  a working array could not be allocated, or a missing array
//   -3  the corridor is inverted (Pupper[i] < Plower[i] somewhere)
// A positive result always means a finite Pout inside the corridor at every
// sample. Values are degrees where a threshold depends on the unit.
//
// Everything runs on the caller's thread; the keep-start switch is the one
// module-wide word, so the fillet must not run on two threads at once.
#pragma once

#include <cstdint>

struct FreeLineTable {
  int MaxCount;        // room in each array: 4 x the count given at creation
  int Count;           // samples in use (at most MaxCount)
  double Eps;          // tolerance of the spline method (0.05)
  int Inserted;        // samples inserted by the spline method
  double* Para;
  double* Plower;
  double* Pupper;
  double* Pout;
  int* InsertedFlags;  // 1 for a sample the spline method inserted
};

constexpr double kFreeLineRadToDeg = 57.29577951308232;
constexpr double kFreeLineDegToRad = 0.017453292519943295;

// Room for 4 x count samples in every array, the first count entries 0,
// Count = count, Eps 0.05: the table, or null for a negative count, a room
// beyond the int range or a failed allocation.
FreeLineTable* freeLineTableCreate(int count);
// Multiplies the first Count values of Plower, Pupper and Pout by factor.
void freeLineTableScale(FreeLineTable* table, double factor);
void freeLineTableFree(FreeLineTable* table);

// The keep-start switch (0 at load and at every run start): while its low 16
// bits are non-zero the first method keeps the caller's Pout[0] as the start.
void freeLineSetKeepStart(int flag);
int freeLineKeepStart();
void freeLineResetRun();

// Count <= 1: 0 with Pout untouched; else the first method's result.
int16_t freeLineFirstMethod(const double* Para, const double* Plower, const double* Pupper,
                            double* Pout, int Count);
// The first method itself (-1 for Count < 2).
int16_t freeLineFirstMethodRun(const double* Para, const double* Plower, const double* Pupper,
                               double* Pout, int Count);
// Best start and end values, then the greedy lines: 400 when the curve ends
// inside the corridor, else 0.
int16_t freeLineGreedyMethod(const double* Para, const double* Plower, const double* Pupper,
                             double* Pout, int Count);
// Greedy straight pieces from (x[0], y0) toward (x[n-1], yE) with corner
// fillets: 400 or 0.
int16_t freeLineGreedyLines(const double* x, const double* lo, const double* up, double* y,
                            int n, double y0, double yE);
// Replaces the corner at i1 between the pieces i0..i1 and i1..i2 by a
// quadratic Bezier fillet (t = 0.5 down to 0.1): 1 when one fits inside, else
// 0 with y unchanged.
int freeLineCornerFillet(const double* x, const double* lo, const double* up, double* y, int n,
                         int i0, int i1, int i2);
// One fillet try with the share t of the neighbouring pieces: 1 or 0.
int freeLineBezierFillet(const double* x, const double* lo, const double* up, double* y, int n,
                         int i0, int i1, int i2, double t);

// ---- hull chains and straight fit -----------------------------------------

struct FreeLinePoint {
  double x, y;
};

// Upper hull chain of the points (the chain lies on or above every point),
// built by the largest slope from the current point: the chain's length
// (0 for fewer than 2 points). `chain` has room for n points.
int freeLineUpperHullChain(const FreeLinePoint* points, int n, FreeLinePoint* chain);
// The mirror: the lower hull chain (on or below every point).
int freeLineLowerHullChain(const FreeLinePoint* points, int n, FreeLinePoint* chain);
// Samples the chain at x[0..n-1] into out: 1, or 0 for n < 2, a chain of
// fewer than two points or a chain segment shorter than 1e-5 in x (out is
// then partly written).
int freeLineChainSample(const double* x, int n, const FreeLinePoint* chain, int m, double* out);
// A straight line between L and U around sample k: 1 with the line in out
// (out may be L), else 0 with out untouched.
int freeLineStraightFit(const double* x, const double* L, const double* U, double* out, int n,
                        int k);

// ---- helpers (arrays of n doubles; inside means lower <= value <= upper) ---

int freeLineAllAtLeast(const double* a, const double* b, int n);  // b[i] >= a[i] for all i
int freeLineInsideCorridor(const double* lo, const double* up, const double* y, int n);
// Smallest b[i] - a[i] through gap, its first index as the result (-1 for n < 1).
int freeLineMinGap(const double* a, const double* b, int n, double* gap);
// The run of samples with lo < y < up around k: its first and last index
// (k + 1 and k - 1 when sample k itself is not strictly inside); 1 when the
// run reaches back to sample 0 or 1 and forward to the last sample, else 0.
int freeLineStrictRun(const double* lo, const double* up, const double* y, int n, int k,
                      int* first, int* last);
double freeLineBestStartValue(const double* Para, const double* lo, const double* up, int n);
double freeLineBestEndValue(const double* Para, const double* lo, const double* up, int n);
// (The smallest i >= 1 where v is not strictly inside) - 1; n - 1 when none.
int freeLineReachForward(const double* lo, const double* up, int n, double v);
// From n - 2 down while v is strictly inside: the first index of that run
// (n - 1 when none).
int freeLineReachBackward(const double* lo, const double* up, int n, double v);
void freeLineConstantFill(int n, double a, double b, double c, double* y);  // y = a + (b - a) c
int freeLineArgMin(const double* v, int n, double* value);
int freeLineArgMax(const double* v, int n, double* value);
// Over j > k with |x[j] - x[k]| >= 1e-8 the largest (v[j] - y0) / (x[j] - x[k])
// (starting from -1000, only a strictly larger one replaces): its index (k
// when none) and the slope through `slope`.
int freeLineMaxSlopeFrom(const double* x, const double* v, int n, int k, double y0, double* slope);
// The same with the smallest slope, starting from +1000.
int freeLineMinSlopeFrom(const double* x, const double* v, int n, int k, double y0, double* slope);
// Heap array of (x[i], v[i]) (memFree it); null for n <= 1 or no memory.
FreeLinePoint* freeLinePointPairs(int n, const double* x, const double* v);
void freeLineLineFill(const double* x, int n, double a, double b, double* y);  // y = a x + b
// Leading samples with a x[i] + b >= v[i] (<= v[i] for CountBelow).
int freeLineCountAbove(const double* x, const double* v, int n, double a, double b);
int freeLineCountBelow(const double* x, const double* v, int n, double a, double b);
void freeLineCopy(const double* src, int n, double* dst);
int freeLineIsBetween(double v, double a, double b);
// (a + b) / 2 without overflow for huge values of one sign.
inline double freeLineMidpoint(double a, double b) { return 0.5 * a + 0.5 * b; }  // a <= v <= b or b <= v <= a
double freeLineSlope(double x1, double y1, double x2, double y2);  // 0 for x2 = x1
// 0 when v <= x[0], n - 1 when v >= x[n-1], else k with x[k] < v <= x[k+1].
int freeLineFindInterval(const double* x, int n, double v);
FreeLinePoint freeLineBezierPoint(FreeLinePoint P0, FreeLinePoint P1, FreeLinePoint P2, double t);
// y of the quadratic Bezier where its x equals x (x monotone in t).
double freeLineBezierAtX(FreeLinePoint P0, FreeLinePoint P1, FreeLinePoint P2, double x);
// out[0] = P0.y, out[m-1] = P2.y, freeLineBezierAtX between: 0, or -1 for m < 2.
int freeLineBezierSample(const double* x, int m, FreeLinePoint P0, FreeLinePoint P1,
                         FreeLinePoint P2, double* out);
