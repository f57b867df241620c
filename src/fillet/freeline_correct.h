// Corridor corrections of the free-line fillet's spline method: between the
// start and end segments and the control polygon, the raw curve of the work
// table is faired in a narrowed corridor, the corridor is corrected where
// the faired curve touches a bound (the bound pinned a margin beyond the
// curve, so that the next fairing lifts the curve off it), and the curve's
// ends are re-faired or re-shaped where the faired curve leaves its start
// (or reaches its end) on the other side of the given direction.
//
// All fairing is the sub-interval fairing (freeLineFairSubIntervals) with
// both ends held; it succeeds with a result of at least 1. Arrays are of
// the work table's Count doubles, indexed like it.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

// The sine of a bound's average slope angle at sample i (0 flat, 1
// vertical): the mean of |d| / |(e, d)| over the next samples i + j,
// j = 1 .. 5, with e their parameter distance and d the bound's rise, the
// window ending after the first e >= 5. 0 without a next sample; a sample
// at the same parameter and value counts 0.
double freeLineSlopeMeasure(const double* Para, const double* bound, int n, int i);

// Corrects lower and upper in place around every run where the curve
// touches a bound (runs found with tolerance min(0.45 smallest gap, e);
// with lower2, upper2 and curve2 all given, the runs of that triple without
// merging): the bound is pinned a margin beyond the curve at the run's pin
// samples (its middle for a run up to 1 long in parameter, else its first
// sample and then every Mindist), at steep samples every 5 in parameter,
// and where the bound rises again after the pin; of neighbouring corrected
// samples only the last keeps its correction. Without the triple: a curve
// touching nothing whose ends lie inside the band (bandBottom, bandTop)
// gets the band as its corridor; runs that changed nothing narrow the whole
// corridor by a share f of its gap. 1; -1 when memory runs out (nothing
// changed).
int freeLineContactCorrect(const double* Para, double* lower, double* upper, const double* curve,
                           const double* lower2, const double* upper2, const double* curve2, int n, double bandTop,
                           double bandBottom, double level, double e, double f, double Mindist);

// From sample first on: the narrowed corridor (nlo, nup, narrowed by 0.1 of
// its smallest gap up to 10), curve A faired in it, the corrected corridor
// (clo, cup) from it, and the table's Pout faired in that (once more
// corrected and faired when both fairings succeed). 1 when the table's Pout
// ends faired; 0 when it does not (or an argument is unusable), -1 when
// memory runs out. minGap is accepted and not used.
int freeLineSplineCorrect(FreeLineTable* table, int first, double minGap, double Mindist, double bandBottom,
                          double bandTop, double level, double fraction, double* nlo, double* nup, double* curveA,
                          double* clo, double* cup);

// The end directions: where the faired Pout leaves the start on the same
// side of Svec as curve A, curve B is faired between the start and end
// index in the corrected corridor and copied into Pout up to where the two
// cross; otherwise the start line is clipped against Pout, the corrected
// bound of the first contact run is reset to the narrowed one and pinned
// next to the start line, and Pout is faired again. The end mirrored.
// index[0], index[1] may move. 1; 0 for a failed fairing, a line that
// cannot be clipped, no contact run where one is needed or fewer than two
// samples between the indices; -1 when memory runs out.
int freeLineEndDirectionCorrect(FreeLineTable* table, int first, int last, double Ys, const Vec2* Svec,
                                int hasStart, double Ye, const Vec2* Evec, int hasEnd, const double* nlo,
                                const double* nup, double* clo, double* cup, int index[2], double* curveA,
                                double* curveB);
