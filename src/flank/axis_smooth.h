// Tool-axis smoothing along a cutting run, for the tilt strategies:
// - axisLimitStep turns stretches of almost equal axes into even transitions
//   from the axis before the stretch to the axis after it;
// - axisSmoothAngles smooths the azimuth of the axes over the path's x-y
//   length: the graph of (length, scaled azimuth) is simplified, its corners
//   get fillet arcs, and the axes take the smoothed azimuths, keeping their z;
// - axisSmoothUpperCurve fits the curve of the points above the path
//   (point + length x axis) window by window with cubics and takes each axis
//   toward its fitted upper point.
// Everything runs on the calling thread. The step tolerance and the azimuth
// scale are module-wide and reset at every run start.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ElemList;
struct LineArc2;
struct ToolPath;

// ---- module-wide values ---------------------------------------------------------

// Largest difference per component of two axes that still counts as equal in
// axisLimitStep (0.1 at run start; the strategies set it from their step).
void axisSetStepTolerance(double tolerance);
double axisStepTolerance();
// The factor that maps the azimuth range of the last graph onto its x-y
// length (1.0 at run start; each axisSmoothAngles with a non-flat graph sets it).
double axisAzimuthScale();
// Merge tolerance of the graph simplification (scaled graph units).
constexpr double kAxisGraphMergeTol = 5.0;
// The corner rounding of the upper curve (axisRoundUpperCorners) is taken by
// axisSmoothUpperCurve only while this switch is set; it is 0 at run start and
// nothing in the module sets it.
void axisSetRoundCorners(int flag);
void axisSmoothResetRun();

// ---- the three smoothing operations ------------------------------------------------

// 1 always (a path without axes or with fewer than two points is left alone).
int axisLimitStep(ToolPath* path);
// 1, or -1 (axes unchanged) when an element list cannot be created or grown.
// A straight path, or one whose x-y length is below 1e-5, only gets
// axisLimitStep.
int axisSmoothAngles(ToolPath* path, double filletRadius);
// 0 on success; -1 (the fit failed, the path is shorter than the window or
// has no axes, or an axis would be null: axes unchanged), -2 (window below 4),
// -4 (no memory), -5 (upper points closer than 0.0001 to their predecessor).
int axisSmoothUpperCurve(ToolPath* path, int window, double length, int useAxes);

// ---- inner operations ----------------------------------------------------------------

// The next stretch of almost equal axes from `from`: the first i > from whose
// axis differs from axis i - 1 by less than the step tolerance in x, y and z
// gives s = i - 1, and e runs on while axis e + 1 differs from axis s by less
// than the tolerance in each component. 1 with s and e, 0 when none.
int axisNextFlatStretch(const ToolPath* path, int from, int* s, int* e);
// 1 when the path runs straight in plan: the chord c from the first to the
// last point is 1e-5 or longer and every segment of x-y length l >= 1e-5 has
// (segment / l) . (chord / c) >= 0.9961.
int axisPathIsStraight(const ToolPath* path);
// The azimuth graph: one line per segment from (s(i-1), a(i-1)) to (s(i),
// a(i)), s the cumulative x-y length, a the azimuth relative to the first
// axis' azimuth *a0, unwrapped by whole turns to within pi of its
// predecessor, then all y multiplied by the azimuth scale (length / azimuth
// range, kept when the range is below 1e-5). Null when memory runs out.
ElemList* axisAzimuthGraph(const ToolPath* path, double* a0);
// Greedy simplification: a kept line grows over the next element while every
// input vertex from its first one lies within the merge tolerance of the
// line from its start to that element's end. Null when memory runs out.
ElemList* axisGraphMerge(const ElemList* graph);
// The lines with fillet arcs between neighbouring lines (see
// axisGraphFilletFit). Null when memory runs out.
ElemList* axisGraphFillets(const ElemList* lines, double radius);
// Fillet of radius q between line l1 (ending at the corner) and line l2
// (starting there): 1 with the arc and both lines cut back to its ends; 0 when
// a tangent length exceeds a line's length (less 1e-5); -1 for parallel lines
// (cross product of the directions below 1e-5) or a line of no length.
int axisGraphFillet(const LineArc2& l1, const LineArc2& l2, double q, LineArc2* arc, LineArc2* cut1, LineArc2* cut2);
// Tries radius `radius` and halves it while above 0.5; a fillet counts when
// its centre lies within twice the starting radius of the corner. 1 with the
// arc and the cut lines, 0 when none fits.
int axisGraphFilletFit(const LineArc2& l1, const LineArc2& l2, double radius, LineArc2* arc, LineArc2* cut1,
                       LineArc2* cut2);
// The y values of every element of `graph` at its start and end x replaced
// by the value of `smooth` there: 1, or -1 at the first x outside `smooth`
// (the elements before it stay replaced).
int axisGraphReevaluate(ElemList* graph, const ElemList* smooth);
// Index of the first element whose x range holds x (1e-5 slack), -1 when none.
int axisGraphAt(const ElemList* graph, double x);
// y of the element at x: linear along a line, the circle's y on the arc's
// side (below the centre for a counter-clockwise arc, above for a clockwise
// one) on an arc.
double axisGraphValue(const LineArc2& element, double x);
// Axis i (from the second point on) gets azimuth a0 + y / scale with y the end
// value of graph element i - 1, keeping its z: (cos a w, sin a w, z), w =
// sqrt(1 - z^2) clamped at 0.
void axisAzimuthsBack(ToolPath* path, const ElemList* graph, double a0, double scale);
// Keeps each point farther than 0.0001 from the last kept one, with the chord
// length to it (steps[0] = 0): the number kept.
int axisUpperResample(const Vec3* points, int count, Vec3* kept, double* steps);
// Fits windows of `window` points from 0, window - 1, 2 (window - 1), ...
// while they fit, then the final `window` points, each by a cubic through
// its first and last points (out receives the fitted points): 0, or -1 when
// the sums cannot be formed.
int axisUpperFit(const Vec3* points, const double* steps, int count, int window, Vec3* out);
// The least-squares cubic C0 + C1 u + C2 u^2 + C3 u^3 through `first` (u = 0)
// and `last` (u = 1) from the power sums S_0 .. S_6 and the point sums
// B_0 .. B_3: 1 with the coefficients, 0 when the determinant of the 2 x 2
// system for C1 and C2 is below 0.001.
int axisUpperSolve(const double sums[7], const Vec3 pointSums[4], const Vec3& first, const Vec3& last,
                   Vec3 coeffs[4]);
// Largest distance between corresponding points of two arrays (0 for none).
double axisUpperDeviation(const Vec3* a, const Vec3* b, int count);
// Corner rounding of the upper curve: corners (turn beyond acos 0.7) of the
// upper points are marked kind 6 in `path`, the upper points around each are
// moved onto a smooth link curve whose end chord stays below `largestChord`
// (half-width grown by `step`, at most half way to a neighbouring corner or
// link), and the axes point from the path points to their moved upper
// points. 1, 0 when nothing was rounded, -1 when memory runs out.
int axisRoundUpperCorners(ToolPath* path, Vec3* upper, double length, double largestChord, double step);
