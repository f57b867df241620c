// Independent reference for planar contours: exact distances between points,
// segments and polylines, and proper crossings of segments, by direct formulas
// (clamped projection, orientation signs). Shares no code with src/.
#pragma once

#include <vector>

namespace planar {

struct Pt {
  double x, y;
};

struct Seg {
  double x1, y1, x2, y2;
};

// Distance from a point to a segment (clamped projection).
double pointSegment(Pt p, const Seg& s);
// Distance between two segments: 0 when they cross or touch, else the smallest
// of the four end-to-segment distances.
double segmentSegment(const Seg& a, const Seg& b);
// Smallest distance from a point / a segment to any segment of a contour.
double pointContour(Pt p, const std::vector<Seg>& contour);
double segmentContour(const Seg& s, const std::vector<Seg>& contour);
// True when the open segments cross in one interior point (not at an end,
// not collinear); the point in *x.
bool properCrossing(const Seg& a, const Seg& b, Pt* x);

// Even-odd test of a point against the closed polygon through the points
// (a horizontal ray to the right, half-open edges).
bool insidePolygon(Pt p, const std::vector<Pt>& polygon);
// The point at plan arc length t along the polyline through the points
// (clamped to its ends).
Pt polylineAt(const std::vector<Pt>& points, double t);

// A closed polygon through the points, one segment per edge.
std::vector<Seg> polygon(const std::vector<Pt>& points);
// An open polyline through the points.
std::vector<Seg> polyline(const std::vector<Pt>& points);

}  // namespace planar
