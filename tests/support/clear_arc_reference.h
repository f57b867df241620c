// Independent reference for the clearance arc around an axis line through the
// origin: the arc points between two ends (angle, radius and height
// interpolated, both ends left out) and the tool axes that keep their
// orientation relative to the radial frame (X radial, Y = axis x X, Z the
// axis), turned along a great circle in that frame by the travelled length.
// Shares no code with src/.
#pragma once

#include <vector>

namespace arcref {

struct V {
  double x, y, z;
};

struct Arc {
  std::vector<V> points;
  std::vector<double> lengths;  // summed chord lengths from the first point
  std::vector<V> axes;
};

// The arc from `start` towards `end` about the unit `axis` with points every
// `step` radians (the last one at or before the end), turning the shorter way
// (when the ends lie opposite, the way the frame's Y at the start points:
// `turnPositive` chooses). Axes from startAxis at the first point to endAxis
// at the last; ends that lie opposite (dot below -0.99999, more than two
// points) pass through the outward radial direction at the middle point
// (count / 2). Both ends must lie off the axis line.
Arc clearArc(V axis, V start, V end, V startAxis, V endAxis, double step, bool turnPositive);

}  // namespace arcref
