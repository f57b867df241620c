// Plain reimplementations for the tilt-curve strategies: nearest points of
// polylines (in 3D, or in x-y with the 3D distance to the point found) by
// projection onto every segment, points at an arc length, and +Z leaned
// toward a direction by an angle (exactly, or at most) and the angle from +Z
// limited. Own vector type; shares no code with src/.
#pragma once

#include <vector>

namespace tcref {

struct V {
  double x, y, z;
};

V add(V a, V b);
V sub(V a, V b);
V scale(double s, V a);
double norm(V a);
V unit(V a);

// Nearest point of the polyline to p: in 3D, or (xy) by x-y distance, the
// first minimum in order winning; its 3D distance.
double nearest(const std::vector<V>& line, V p, bool xy, V* q);
// The point at arc length s along the polyline (clamped to its ends).
V atLength(const std::vector<V>& line, double s);
double length(const std::vector<V>& line);
// +Z turned toward d by exactly angle a (+Z itself for d straight up or down).
V leanExactly(V d, double a);
// d itself when within a of +Z, else +Z turned toward it by a.
V leanAtMost(V d, double a);
// v (unit) with its angle from +Z limited to a.
V limitTilt(V v, double a);

}  // namespace tcref
