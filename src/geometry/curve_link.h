// Link curves: a cubic Bezier from the end of one move to the start of the
// next that leaves the first point in the direction the tool arrived there
// and reaches the second in the direction it will leave it, and the polyline
// approximation of any Spline within a tolerance by midpoint subdivision.
//
// Re-entrant: the subdivision stack lives on the caller's stack.
#pragma once

#include "geometry/vec.h"

struct GuideCurve;
struct Spline;
struct SplinePiece;

// Failure word of curve3DApprox (bit 0x8000 set, low 16 bits 0xffff).
constexpr int kCurveApproxFailed = -1;
// Halvings of a piece at most (so at most 1024 chords per piece).
constexpr int kCurveApproxDepth = 10;

// N0 is the point before P0 on the move that ends at P0, N1 the point after
// P1 on the move that starts at P1. d0 = unit(P0 - N0), d1 = unit(P1 - N1)
// (d1 reversed when d0 + d1 vanishes), k = 8 s / (3 |d0 + d1|): the Bezier
// P0, P0 + k d0, P1 + k d1, P1 over [0, 1]. Null when P0 and N0 or P1 and N1
// lie closer than 1e-5, a point or the scale is not finite, or memory runs out.
Spline* curveLinkBezier(const Vec3& p0, const Vec3& n0, const Vec3& p1, const Vec3& n1, double scale);
// The piece at t (Horner's rule in each coordinate).
void curvePieceEval(double t, Vec3* out, const SplinePiece* piece);
// 1 when M lies within the tolerance of the line A-B (also for a turn below
// 1e-5 or a chord below 1e-5 squared), 0 when it does not or when the middle
// turns back (u . v < 0 with u = M - A, v = B - M). The distance goes to
// outDeviation when it was computed.
int curveFlatEnough(const Vec3& a, const Vec3& m, const Vec3& b, double tolerance, double* outDeviation);
// Polyline of the whole spline: the start point, then per piece the end
// points of its accepted intervals (the shared breakpoints once). 0 with a
// heap array (freed by the caller with memFree) and its count; a spline
// without pieces gives 0 with null and 0. kCurveApproxFailed (message 2,
// outputs null and 0) when memory runs out.
int curve3DApprox(const Spline* spline, double tolerance, Vec3** outPoints, int* outCount);
// 0 when the 3D length stays within the limit, -1 as soon as it exceeds it
// (outLength holds the length summed so far).
int curvePolylineLength(const Vec3* points, int count, double limit, double* outLength);
// The link of curveLinkBezier as a polyline within the tolerance: 0; -1 (null
// and 0) when it cannot be built or is longer than |P0 - P1| + 2 scale.
int curveLinkPolyline(const Vec3& p0, const Vec3& n0, const Vec3& p1, const Vec3& n1, double scale, double tolerance,
                      Vec3** outPoints, int* outCount);

// The link from P0 to P1 (N0, N1 as for curveLinkBezier) as a polyline curve
// of kind 'p' with z values, within 0.01, with the scale |P0 - P1| / 2 times
// the link scale factor (1). With `dip` the z values are lowered linearly from
// both ends to the middle point, which goes down by that scale. Null when the
// link cannot be built (curveLinkPolyline fails) or memory runs out.
GuideCurve* curveLinkGuide(const Vec3& p0, const Vec3& n0, const Vec3& p1, const Vec3& n1, int dip);
// 1 when the link length limit is below 1e-5 (it is 0: no limit) or the curve
// is not longer than six times it, else 0.
int curveLinkLengthOk(const GuideCurve* curve, const Vec3& p0, const Vec3& p1);
