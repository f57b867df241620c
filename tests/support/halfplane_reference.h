// The exact inner offset of a convex polygon as the intersection of the
// half-planes left of its edges, each moved inwards by the distance: a large
// square clipped edge by edge (Sutherland-Hodgman) in long double. Shares no
// code with src/.
#pragma once

#include <vector>

namespace hpref {

struct P {
  double x, y;
};

// Vertices of the convex polygon `ccw` (counter-clockwise, not repeated at
// the end) moved inwards by d; empty when nothing remains.
std::vector<P> convexInnerOffset(const std::vector<P>& ccw, double d);
// Signed area of an open vertex list (counter-clockwise positive).
double area(const std::vector<P>& poly);
// Distance from the point to the boundary of the polygon.
double boundaryDistance(const std::vector<P>& poly, P p);

}  // namespace hpref
