// An independent reference for the distance of a point and of a straight
// segment to a triangle soup, and for the clearance cut of a polyline: the
// point distance by the plane projection (inside by the three edge sides) or
// else the nearest of the three edges, the segment distance by a golden
// section search of the point distance along the segment (a convex function
// of the segment parameter), refined on a fine grid. Long double throughout.
#pragma once

#include <vector>

namespace rcref {

struct P {
  long double x, y, z;
};
struct T {
  P a, b, c;
};

// Distance of p to the triangle (a degenerate triangle: its edges).
long double pointTriangle(const P& p, const T& t);
// Nearest distance of p to the soup (+infinity when empty).
long double pointSoup(const P& p, const std::vector<T>& soup);
// Nearest distance of the segment a-b to the soup.
long double segmentSoup(const P& a, const P& b, const std::vector<T>& soup);

}  // namespace rcref
