// Independent reference for the lift of a ball-end tool along its axis, by
// distances instead of a contact search.
//
// A ball tool of radius R with its centre at c, lifted by t along the unit
// axis a, together with its shank above the ball, is the set of points closer
// than R to the half-line {c + (t + s) a, s >= 0}. It is clear of a triangle
// when the distance from that half-line to the triangle is at least R. The
// half-lines shrink as t grows, so the distance never falls with t and the
// smallest clear lift is found by bisection on t. The half-line is cut to a
// segment of length `column` (the meshes of the tests lie well within it).
//
// Distances are worked out in long double: segment against triangle is the
// smallest of the end points against the triangle and the segment against
// the three edges, or 0 where the segment pierces the triangle. Shares no
// code with src/.
#pragma once

#include <vector>

namespace capsule {

struct Pt {
  double x, y, z;
};

struct Triangle {
  Pt a, b, c;
};

// Distance from the segment (p, q) to the triangle.
long double segmentTriangleDistance(const Pt& p, const Pt& q, const Triangle& t);
// Distance from the point to the triangle (degenerate triangles: their edges).
long double pointTriangleDistance(const Pt& p, const Triangle& t);

// Smallest distance from the ball's column at lift t to the mesh.
long double columnDistance(const std::vector<Triangle>& mesh, double radius, const Pt& centre, const Pt& axis,
                           double t, double column);

// The smallest lift t in [0, limit] at which the column clears every triangle
// (distance at least `radius`), to within `accuracy`; 0 when the tool is clear
// where it stands; `limit` when even that does not clear it.
double ballLift(const std::vector<Triangle>& mesh, double radius, const Pt& centre, const Pt& axis, double limit,
                double column, double accuracy);

}  // namespace capsule
