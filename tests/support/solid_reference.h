// Point and triangle tests against a solid of revolution given by its
// outline: a stack of sections, each a chain of segments (radius over height
// above the tool tip) closed by flat ends, so that a point at height h and
// distance r from the axis lies inside when r <= R(h), R the largest radius
// of the non-horizontal segments spanning h (horizontal segments only close
// the stack). Triangles are judged by points sampled on them. Shares no code
// with src/.
#pragma once

#include <vector>

namespace solidref {

struct Seg {
  double r0, z0, r1, z1;
};

// The side of the point (h, r) with its neighbourhood: 1 when every point
// within mr across and mh along the axis lies inside, -1 when every such
// point lies outside, else 0. R is linear between the segments' end heights
// (one non-horizontal segment per height), so the height range is checked
// at its ends and at every end height inside it, from both sides.
int side(const std::vector<Seg>& outline, double h, double r, double mr, double mh);

// The side of point q for the outline standing on the unit axis a with its
// tip at p.
int pointSide(const std::vector<Seg>& outline, const double p[3], const double a[3], const double q[3], double mr,
              double mh);

// The triangle sampled on a barycentric grid of n steps per edge: 1 when a
// sample lies inside with the margins, -1 when every sample lies outside with
// the margins widened by the grid's reach (the longest edge over n), else 0.
int triangleSide(const std::vector<Seg>& outline, const double p[3], const double a[3], const double t[3][3],
                 double mr, double mh, int n);

}  // namespace solidref
