// Start and end segments of the free-line fillet's spline method: a straight
// segment from (Para[first], Ys) along the start direction and one back from
// (Para[last], Ye) along the end direction are drawn into the work table's
// Pout, clipped where they would leave the corridor; where the clip leaves
// no room a sample is inserted close to the end so that the curve still
// leaves in a controlled direction. Per end the band reach (the running
// band of Plower + G and Pupper - G from that end) is worked out for the
// corridor corrections.
//
// Index 0 of the per-end arrays is the start, index 1 the end. Directions
// are the normalised ones of the spline method's analysis: a start x of
// about 0.005 or more, an end x of about -0.005 or less.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

// The double next above 0.005: a direction with an x at most this is steep.
constexpr double kFreeLineSteepX = 0.005000000000000001;

// The band reach of one end and the segment's result.
struct FreeLineEnds {
  int index[2];      // where the start segment ends and the end segment begins
  double value[2];   // the curve there
  int close[2];      // the sample where the band closed, -1 when it never did
  double level[2];   // the band's level
  double bottom[2];  // band bottom (running largest Plower + G)
  double top[2];     // band top (running smallest Pupper - G)
  int changed;       // 1 when samples were inserted into the table
};

// Draws both segments into table->Pout (samples *first .. *last) with
// margin F and band offset G; *last follows inserted samples. 1; 0 when an
// end value lies outside the corridor at its sample, a margin line gives no
// end point, a segment is shorter than 0.35 or an argument is unusable;
// -1 when memory runs out. hasStart / hasEnd without a vector count as none.
int freeLineSplineEnds(FreeLineTable* table, double Ys, const Vec2* Svec, int hasStart, double Ye,
                       const Vec2* Evec, int hasEnd, double F, double G, int* first, int* last,
                       FreeLineEnds* ends);

// Intersection of the ray from (Para[k], Y) along V with the margin line of
// one bound (side 0: Plower + margin, 1: Pupper - margin) between sample k
// and its neighbour k + d (d = 1 when V.x > 0, else -1); the margin line's
// start is held within 5 of Y. 1 with the point; 0 when the ray starts on
// the wrong side of it, meets it at a slant below 0.001, within 0.99 of its
// start or beyond the neighbour, or when the neighbour lies outside the
// table or at the same parameter.
int freeLineEndPointOnMargin(const FreeLineTable* table, int side, int k, double Y, Vec2 V, double margin,
                             double* x, double* y);

// First step of a nearly vertical start: arrays from the end sample (index
// 0, its neighbour 1). The value is the target when that lies 0.35 to 5
// ahead of Y in V's vertical sense, else the bound ahead less the margin
// (the bound itself when that lies within 1 of Y, held within 5 of Y); the
// step is the parameter that V needs for it, at most 0.005 and less than
// the neighbour's spacing. 1; 0 for a horizontal V or a step that is not
// positive (equal parameters).
int freeLineSteepStartStep(Vec2 V, double Y, double target, const double* Para, const double* Plower,
                           const double* Pupper, double margin, int side, double* step, double* value);
// The mirror at the end: arrays from the end sample, its neighbour at index
// -1, a negative step.
int freeLineSteepEndStep(Vec2 V, double Y, double target, const double* Para, const double* Plower,
                         const double* Pupper, double margin, int side, double* step, double* value);

// The step along a non-steep start from the end sample i0 toward the
// segment end i1 (i1 > i0): toward the target along V when that lies 0.35
// or more ahead and makes a step of 1 to the segment's length, else a share
// of the segment (a value step of at most 5). pos is the last sample before
// the step point (never before i0). 1: a sample belongs at (Para[i0] + dx,
// Pout[i0] + dy) after pos; 2: sample pos lies on the step point and takes
// its value; 0: no step (a degenerate segment or direction).
int freeLineStartStep(Vec2 V, double Y, double target, double fraction, const double* Para, const double* Pout,
                      int i0, int i1, double tol, int* pos, double* dx, double* dy);
// The mirror at the end: from the end sample i0 back toward i1 (i1 < i0),
// pos the first sample after the step point (never after i0), dx < 0.
int freeLineEndStep(Vec2 V, double Y, double target, double fraction, const double* Para, const double* Pout,
                    int i0, int i1, double tol, int* pos, double* dx, double* dy);
