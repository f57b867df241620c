// Independent references for the free-line fillet's B-spline curves: the
// curve point as the plain sum of every basis function (refBasis) times its
// weighted control point, and distances of points from a polyline.
#pragma once

#include <array>
#include <vector>

namespace bsplineref {

using Point = std::array<double, 3>;

// Sum over every control point of N(i, order - 1)(u) w[i] P[i], divided by
// the sum of N w for a rational curve (weights not empty). u is used as it
// stands (the end of the range belongs to the last span).
Point curvePoint(const std::vector<double>& knots, const std::vector<Point>& points,
                 const std::vector<double>& weights, int order, double u);

// Distance of p from the polyline (smallest over its segments), in (x, y, z).
double distanceToPolyline(const std::vector<Point>& polyline, const Point& p);

// The largest distance of the curve, sampled at `samples` + 1 evenly spaced
// parameters over [u0, u1], from the polyline.
double largestDeviation(const std::vector<double>& knots, const std::vector<Point>& points,
                        const std::vector<double>& weights, int order, double u0, double u1,
                        const std::vector<Point>& polyline, int samples);

}  // namespace bsplineref
