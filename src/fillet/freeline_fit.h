// Inside check and weighted fit of the free-line fillet's spline method: a
// tessellated B-spline is tested against the work table's corridor, and
// where it leaves the corridor the weights of the control points near each
// violation are raised or lowered, section by section between kink pairs,
// until every piece lies inside or the section gives up.
#pragma once

#include "fillet/bspline_curve.h"
#include "fillet/freeline.h"
#include "fillet/freeline_polygon.h"
#include "geometry/vec.h"

// Points where a tessellation crosses a bound, in pairs (leaving, re-entering),
// each with its side: 1 the lower bound, 2 the upper bound. The list grows.
struct FreeLineViolations {
  FreeLinePoint* points;
  int* sides;
  int count;
  int room;
};
void freeLineViolationsFree(FreeLineViolations* list);

// 1 when the polyline (ascending in x, reaching Para[from] and Para[to]
// within 0.0001) lies strictly inside the corridor over samples from .. to
// (a value on a bound, or NaN, is outside); 0 otherwise and for a range
// outside 0 .. Count-1 or a polyline that does not reach its ends. With a
// list, every crossing of a bound is recorded (and the start when it is not
// inside), an odd list closed at the range end; the list is emptied first.
// -1 when the list cannot grow.
int freeLineCurveInside(const FreeLineTable* table, const Vec3* points, int m, int from, int to,
                        FreeLineViolations* violations);

// Marks the control points beside one violation pair P, Q (side as in the
// list): the points between the last one before and the first one after
// the pair that lie on the violated side, or those two when nothing lies
// between. Points not marked before are set in newMarks too. *nextStart is
// the first of the pair's after-point. The number marked.
int freeLineMarkSide(const FreeLinePolygon* polygon, int start, int end, FreeLinePoint P, FreeLinePoint Q, int side,
                     int* marks, int* newMarks, int* nextStart);
// freeLineMarkSide for every violation pair in turn, *start moving on: the
// number of pairs.
int freeLineMarkViolations(const FreeLinePolygon* polygon, int* start, int end, const FreeLineViolations* violations,
                           int* marks, int* newMarks);
// weights[c0+1 .. c1] = 1, then with violations every marked inner point
// gets factor; without, every inner point gets factor where the polygon
// turns left (or is straight) and 1 / factor where it turns right.
void freeLineSetWeights(const FreeLinePolygon* polygon, int c0, int c1, double* weights, double factor,
                        const FreeLineViolations* violations, const int* marks);

// The weighted fit of the rational curve over the polygon (weights of n
// entries attached): 1 when every section between kink pairs ends inside
// the corridor (the weights stay in the curve), 0 when a section does not
// (range = that section's tessellated control range) or for a curve
// without weights, -1 when memory runs out.
int freeLineWeightedFit(const FreeLineTable* table, BsplineCurve* curve, const FreeLinePolygon* polygon,
                        const int* kinkControl, const int* kinkSample, int kinkCount, double Eps, int range[2]);

// Flag arrays of n entries.
void freeLineFlagsClear(int* flags, int n);
int freeLineFlagsCopy(const int* from, int* to, int n);  // 1
int freeLineFlagsEqual(const int* a, const int* b, int n);  // 1 equal, 0 different or a null array
// c[i] = a[i] when b[i] is 0, b[i] when a[i] is 0, 1 when both are set: 1, or
// 0 (c unchanged) for a null array.
int freeLineFlagsOr(const int* a, const int* b, int* c, int n);
