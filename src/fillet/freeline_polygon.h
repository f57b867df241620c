// Control polygon of the free-line fillet's spline method: the polygon that
// a clamped cubic B-spline is fitted to. It follows the faired curve of the
// work table (a point wherever the slope turns by more than the tolerance
// or a straight leg would leave the corridor), brackets every place where
// the faired curve crosses the reference curve A with a kink pair, takes
// the start and end directions, and is refined where a fit failed.
//
// Points are (parameter, value, 0), ascending in x. Every change of the
// polygon is followed by its knot list (freeLineKnotVector by (x, y) leg
// lengths). The lists grow as needed; the functions that insert samples
// into the work table keep Para ascending.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

struct FreeLinePolygon {
  Vec3* points;  // the control polygon
  int count;
  int room;
  double* kinks;  // x of the two points of every kink pair, in pairs
  int kinkCount;
  int kinkRoom;
  double* knots;  // count + 4 knots of the clamped cubic
  int knotCount;
};

// Releases the three lists and zeroes the record (null: nothing).
void freeLinePolygonFree(FreeLinePolygon* polygon);

// Builds the polygon over the samples startIndex .. startIndex + count - 1
// of the work table (sample i of the arrays is the table's sample
// startIndex + i; curveA, curve, lower and upper may be the table's own
// arrays): the start polyline's points (startCount 2 or 0), the walk along
// the curve up to the end index with its kink pairs, the end polyline and
// the last sample, filled up to four points, cleaned of points that add
// nothing, long legs (10 or more) split at a sample near their middle (or
// at the middle itself, which then becomes a sample of the table), and the
// knot list (only for four points or more: a straight curve between both
// end polylines keeps just its two ends until the end tangent points are
// added). 1; 0 (polygon empty) for arguments that give no polygon or one of
// fewer than two points; -1 when memory runs out (polygon empty, the table
// keeps what was inserted).
int freeLineControlPolygon(double slopeTol, double insertDist, const double* startX, const double* startY,
                           int startCount, const double* endX, const double* endY, int endCount,
                           FreeLineTable* table, const double* curveA, const double* curve, const double* lower,
                           const double* upper, int count, int startIndex, int endIndex,
                           FreeLinePolygon* polygon);

// Makes the first leg lie along the start direction (hasStart) and the last
// along the end direction (hasEnd): where the second and third points are
// the samples index[0] and index[0] + 1, the second point moves to the
// intersection X of the start leg with the next leg (the sample index[0]
// moving to X when that keeps Para ascending, else X becomes a sample) and
// a point halfway along the start leg is added; otherwise a point halfway
// along the first leg is added. The new point becomes a sample of the table
// too. The same mirrored at the end with index[1]. index[0] and index[1]
// follow the samples they named as samples are inserted before them;
// *changed is the number of samples inserted. 1; 0 for a polygon of fewer
// than two points or indices outside the table (nothing changed), or one
// that still has fewer than four points afterwards (no cubic fits it); -1
// when memory runs out.
int freeLineEndTangentPoints(FreeLineTable* table, const Vec2* Svec, int hasStart, const Vec2* Evec, int hasEnd,
                             int index[2], FreeLinePolygon* polygon, int* changed);

// Sorts the kink list and matches every entry to the control point and the
// sample of (within 1e-6) its parameter; a pair with an entry matched to
// neither is dropped from the list. Beside a kink pair whose sharper turn
// exceeds slopeTol a control point is added at a sample halfway along the
// leg before (or after) it. *controlIndex and *sampleIndex (memFree them)
// receive per kink entry its control point and its sample index, updated
// for the added points. 1; -1 when memory runs out.
int freeLineKinkRefine(const double* Para, int sampleCount, double slopeTol, FreeLinePolygon* polygon,
                       int** controlIndex, int** sampleIndex);

// Inserts the midpoint of every leg k (range[0] <= k <= range[1], the leg
// ending at point k) that is longer than both the mean leg length over the
// range times factor and `shortest`; the kink control indices move with
// their points. The result of the new knot list (1, or -1 when memory runs
// out: the polygon is then unchanged).
int freeLinePolygonRefine(FreeLinePolygon* polygon, const int range[2], double factor, double shortest,
                          int* kinkControl, int kinkCount);

// Ascending order of doubles for qsort: 0 equal, -1 when *b > *a, else 1.
int freeLineCompareDouble(const void* a, const void* b);
