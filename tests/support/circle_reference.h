// Circles through points, for checking chorded arcs: the circumcircle of three
// points in space, worked out from the plane they span.
#pragma once

namespace testsupport {

struct RefPoint {
  double x, y, z;
};

struct RefCircle {
  RefPoint centre;
  double radius;
  RefPoint normal;  // unit normal of the circle's plane (right-handed for a, b, c)
  bool ok;          // false for collinear or coincident points
};

// The circle through a, b and c.
RefCircle circleThrough(const RefPoint& a, const RefPoint& b, const RefPoint& c);

}  // namespace testsupport
