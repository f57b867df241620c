// Independent clearance of a ball-end tool against a triangle soup, for
// checking swept tool moves by dense sampling.
//
// The tool is taken as the set of points closer than R to the segment from
// the ball centre c to c + shank * a (a unit axis): a capsule, which lies
// inside a ball tool with a cylindrical shaft of length shank + R. Its
// clearance is the distance from that segment to the nearest triangle, less
// R. Distances are exact (closest points of segment against segment and
// point against triangle, 0 where the segment pierces the triangle), worked
// in long double. Shares no code with src/.
#pragma once

#include <vector>

namespace sweepref {

struct P {
  long double x, y, z;
};
struct Tri {
  P a, b, c;
};

long double segmentTriangleDistance(const P& p, const P& q, const Tri& t);
// Smallest distance from the segment c .. c + shank a to the soup, less R.
long double toolClearance(const std::vector<Tri>& soup, const P& c, const P& a, long double shank,
                          long double R);
// The axis at fraction t of the turn from unit a0 to unit a1 in their plane
// (spherical interpolation; a0 for parallel axes, and for opposite axes a
// turn about an axis normal to a0, in the xz or yz plane).
P turnAxis(const P& a0, const P& a1, long double t);

}  // namespace sweepref
