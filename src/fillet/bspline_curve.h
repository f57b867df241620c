// B-spline curves of the free-line fillet's spline method: a clamped curve
// over a control polygon, optionally rational, with the knot-span search,
// the Cox-de Boor basis, curve points and the tessellation into a polyline
// by midpoint subdivision of every knot interval.
//
// For the spline method a control point is (parameter, value, 0). The curve
// owns its three arrays (bsplineCurveFree releases them). Nothing here keeps
// state between calls: each tessellation works on a stack of its own, so
// the functions may run on several threads at once on different curves.
#pragma once

#include "geometry/vec.h"

struct BsplineCurve {
  int order;        // degree + 1
  int count;        // control points n
  int rational;     // non-zero: the weights apply
  double* knots;    // order + count entries, non-decreasing
  Vec3* points;     // count entries
  double* weights;  // count entries, or null
};

// Largest order the basis handles (degree 31).
constexpr int kBsplineMaxOrder = 32;

// The span i with knots[i] <= u < knots[i+1]: n - 1 when u >= knots[n],
// order - 1 when u < knots[order], otherwise by bisection between order - 1
// and n. Always an index in order - 1 .. n - 1 (also for a broken knot
// vector or a NaN u, for which the bisection stops where it stands).
int bsplineFindSpan(const double* knots, int n, int order, double u);

// The order non-zero basis functions at u in the span into N: 0, or -1 for
// a span outside order - 1 .. n - 1 or an order outside 1 .. kBsplineMaxOrder
// (N then holds 1.0 in every entry, the knots are not read), and -1 when a
// denominator of the recursion was below 1e-8 (its quotient counts as 0, the
// computation goes on).
int bsplineBasisFuns(const double* knots, int n, int order, int span, double u, double* N);

// The curve point at u: 0, or -1 with (0, 0, 0) for a non-finite u or a
// failed basis; a rational curve whose weight sum is below 1e-10 in
// magnitude gives the unweighted sum and -1. u at or beyond the ends of the
// knot vector is moved 1e-8 inside.
int bsplineCurvePoint(const BsplineCurve* curve, double u, Vec3* point);

// Tessellation within the chord tolerance tol (freeLineChordCheck): a heap
// polyline (memFree it) from the start of the curve, one point per accepted
// piece, each knot interval halved at most ten times. 1, or -1 with *points
// null and *m 0 for tol < 1e-6 (or not finite), fewer than two control
// points, fewer points than the order, an order below 2 or a failed
// allocation.
int bsplineTessellate(const BsplineCurve* curve, double tol, Vec3** points, int* m);
// The same over the knots knots[c0 + order - 1] .. knots[c1 + order - 1],
// the part of the curve that control points c0 .. c1 shape most; -1 also for
// c0 or c1 outside 0 .. n.
int bsplineTessellateRange(const BsplineCurve* curve, double tol, int c0, int c1, Vec3** points,
                           int* m);

// A heap knot vector of `total` entries for n = total - order control
// points: order zeros, knots[i] = i - 1 for i = order .. n - 1, then n up to
// the end. 0, or -1 (*knots null) when it cannot be allocated or the sizes
// make no knot vector (order < 1, total < 2 order).
int bsplineKnotsInteger(int order, double** knots, int total);

// A plain curve of the given degree over a copy of the n points with the
// integer knot vector: 0, or -1 with every array null for null points,
// n <= 1, n below the order, a degree outside 1 .. kBsplineMaxOrder - 1 or a
// failed allocation.
int bsplineCurveCreate(const Vec3* points, int n, int degree, BsplineCurve* curve);
// Releases the knots, points and weights and zeroes the record (null: nothing).
void bsplineCurveFree(BsplineCurve* curve);
