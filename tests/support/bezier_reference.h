// Cubic Bezier points by de Casteljau's construction, for checking the link
// curves and their polylines.
#pragma once

#include <array>

namespace ref {

using P3 = std::array<double, 3>;

// The point at t of the cubic with control points b[0] .. b[3].
P3 bezierPoint(const std::array<P3, 4>& b, double t);
// Distance of q from the segment a-b.
double segmentDistance(const P3& q, const P3& a, const P3& b);

}  // namespace ref
