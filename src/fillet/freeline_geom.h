// Small geometry of the free-line fillet's spline method: 2D distances,
// signs and intersections, the chord test of the B-spline tessellation, the
// reach of a narrowed corridor, a line clipped at the corridor, the largest
// turn of a polyline and the knot vector of a clamped cubic over a control
// polygon. Points are (parameter, value) pairs; a 3D point carries the pair
// in x and y. Nothing here keeps state.
#pragma once

#include "geometry/vec.h"

// Distance of P from the line through A and B; the distance of P from B
// when |B - A| <= 1e-6.
double freeLinePointLineDistance(double px, double py, double ax, double ay, double bx, double by);

// 1 when every inner point of the n points lies within tol of the line
// through the first and the last; 0 for null arrays, n <= 0, or a chord
// from the first to the last point shorter than tol.
int freeLineIsStraight(const double* x, const double* y, int n, double tol);

// 1 when the line through (x1, y1) and (x2, y2) lies within
// [lower[i] + margin, upper[i] - margin] at every sample with
// x1 <= x[i] <= x2, else 0 (also for a value that is not finite). A line
// with x1 = x2 must keep both y1 and y2 inside at the samples at x1.
int freeLineLineInCorridor(double x1, double y1, double x2, double y2, const double* x,
                           const double* lower, const double* upper, int n, double margin);

// Sign of a d - c b: 1, -1 or 0.
int freeLineCrossSign(double a, double b, double c, double d);
// 0 when a or b is shorter than 1e-6 or |a x b| / (|a| |b|) < tol, else the
// sign of that sine.
int freeLineTurnSign(double ax, double ay, double bx, double by, double tol);
// The intersection of the line through A and B with the line through C and
// D: 1, or 0 (x, y untouched) when the determinant
// (bx - ax)(cy - dy) - (cx - dx)(by - ay) is below tol in magnitude.
int freeLineIntersect(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                      double dy, double tol, double* x, double* y);
// out = v / |v|: 0, or -1 (out untouched) when |v|^2 < 1e-12 or not finite.
// out may be v.
int freeLineNormalize2(const Vec2* v, Vec2* out);

// Chord test of the midpoint P1 between P0 and P2: 0 when the legs turn
// back (a . b < 0, a = P1 - P0, b = P2 - P1); 1 when they are collinear
// (|a x b| < 1e-10) or the chord P0 P2 is shorter than 1e-10 (with the
// trace message "* chord too short : %lf"); otherwise ratio = the distance of
// P1 from the chord and 1 when it is at most limit, else 0.
int freeLineChordCheck(const Vec3& P0, const Vec3& P1, const Vec3& P2, double limit, double* ratio);

// Walks from sample 0 forward (or from n - 1 backward) keeping the running
// largest of lower + offset and the running smallest of upper - offset, and
// stops at the first sample where the largest exceeds the smallest: 1 with
// that sample as index (the start sample when they cross there at once) and
// as value the running smallest when it was last improved no later than the
// largest, else the running largest. 0 (nothing written) when they never
// cross or n < 1.
int freeLineReachOffset(const double* lower, const double* upper, int n, int backwards,
                        double offset, double* value, int* index);

// The same walk, also giving the running band: *bottom (largest lower +
// offset) and *top (smallest upper - offset) where the walk stopped, at the
// crossing or, when they never cross (result 0, value and index untouched),
// at the last sample walked.
int freeLineBandReach(const double* lower, const double* upper, int n, int backwards, double offset,
                      double* bottom, double* top, double* value, int* index);

// Draws the line from (x[k], y0) along dir into y toward sample kEnd, up to
// where it would leave the corridor, and backs off to the last sample that
// keeps `margin` from the bound it would cross (side 0 lower, 1 upper):
// 1 when that sample keeps the margin, 0 when the line stays inside up to
// kEnd (index kEnd) or no sample back to k keeps the margin (index k),
// -1 (nothing written) when y0 lies outside [lower[k], upper[k]] or
// |dir| < 1e-5. y gets the line from k to the index. A vertical direction
// (|u.x| < 1e-7) moves y[k] to the margin below or above y0 (result 1), or
// keeps y0 with result 0 when neither bound leaves that room. Value, index
// and side are written on every result but -1; side is the direction's for
// a line that never leaves.
int freeLineClipLine(const double* x, const double* lower, const double* upper, double* y,
                     double margin, double y0, Vec2 dir, int k, int kEnd, double* value,
                     int* index, int* side);

// The largest turn between consecutive chords of the polyline (chords
// shorter than 1e-5 are skipped, the next one compared with the last good
// one): the angle through `angle` (0 when nothing is compared) and the result
// of the last chord's normalisation (1, or -1 when it was too short); -1 for
// n < 3.
int freeLineMaxTurn(const double* x, const double* y, int n, double* angle);
// 1 when n > 2, the curve lies inside [lower, upper] and its largest turn is
// at most 30 degrees, else 0.
int freeLineTurnCheck(const double* Para, const double* lower, const double* upper,
                      const double* y, int n);

// Knot vector of the clamped cubic over the count control points into *knots
// (reallocated to count + 4 entries, memFree it): four zeros, then for
// i = 4 .. count the previous knot plus L(i-3) + L(i-2) + L(i-1), then the
// last knot three more times; L(i) is the leg from point i-1 to i, its
// x extent when byX is set, else its length in (x, y). 1, or -1 (*knots and
// *knotCount untouched) for fewer than four points, null arrays or a failed
// allocation.
int freeLineKnotVector(const Vec3* points, int count, double** knots, int* knotCount, int byX);
