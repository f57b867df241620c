// Independent check of written tool moves against an analytic part.
//
// The part is a union of convex solids, each the intersection of half-spaces
// {x : n . x <= d}. A solid's faces are built by clipping a large square in
// each plane by all the other half-spaces, so the same solid gives the
// triangles of a part file and the exact point distance of the check: 0
// inside, else the smallest distance to its face triangles.
//
// The tool is a ball of radius R whose reference point is its centre, with a
// shank of the same radius: the set of points closer than R to the segment
// {c + s a : 0 <= s <= column}. Its distance from the part is found by walking
// the segment with steps that the 1-Lipschitz distance allows, so no stretch
// nearer than the threshold is stepped over; a move from (p0, a0) to (p1, a1)
// is walked the same way, the axis the normalised blend of the two. Shares no
// code with src/.
#pragma once

#include <vector>

namespace toolsweep {

struct P3 {
  double x, y, z;
};

struct Plane {
  P3 n;  // unit outward normal
  double d;
};

struct Tri {
  P3 a, b, c;  // counter-clockwise seen from outside
};

struct Solid {
  std::vector<Plane> planes;
  std::vector<Tri> tris;
  P3 lo, hi;  // bounding box of the faces
  bool box = false;  // an axis-aligned box: lo and hi are the solid
};

// The convex solid of the half-spaces (normals need not be unit); faces cut
// from squares of half-size `extent` about the planes' nearest points to the
// origin. Planes that bound nothing give no face.
Solid convexSolid(const std::vector<Plane>& planes, double extent = 1e4);
Solid boxSolid(const P3& lo, const P3& hi);

// Distance of p from the solid (0 inside).
double pointDistance(const Solid& s, const P3& p);
// Smallest distance of p from the solids.
double sceneDistance(const std::vector<Solid>& scene, const P3& p);

struct ToolRef {
  double radius;  // R
  double column;  // length of the shank's axis above the ball's centre
};

// The smallest distance from the tool's axis segment at centre c, unit axis
// a, to the solids, when it is below `threshold`; otherwise a value at least
// `threshold` (a lower bound of the true distance that is at least half the
// way from `threshold` to it).
double poseAxisDistance(const std::vector<Solid>& scene, const ToolRef& tool, const P3& c, const P3& a,
                        double threshold);

// Smallest axis distance over the move from (p0, a0) to (p1, a1); walks with
// steps no longer than `minStep` where the distance is below `threshold`.
double moveAxisDistance(const std::vector<Solid>& scene, const ToolRef& tool, const P3& p0, const P3& a0,
                        const P3& p1, const P3& a1, double threshold, double minStep);

// The lowest centre height in [zLow, zHigh] over (x, y) at which the tool
// with axis a clears the part (axis distance at least R), by bisection to
// `accuracy`; the solids must have no overhangs.
double restHeight(const std::vector<Solid>& scene, const ToolRef& tool, double x, double y, const P3& a,
                  double zLow, double zHigh, double accuracy);

}  // namespace toolsweep
