// Closed-form outline tests for the tool assembly: every assembly part as a
// solid of revolution given by its outline (radius over height above the tool
// tip), tested against axis-aligned boxes; the reach of a tilted outline
// toward a wall. Shares no code with src/.
#pragma once

#include "support/facet_files.h"

#include <vector>

namespace asmref {

struct OutlineSeg {
  double r0, z0, r1, z1;  // radius and height at both ends
};

struct Box {
  double lo[3], hi[3];
};

// The 12 triangles of the box, outward.
std::vector<testsupport::RefTriangle> boxTriangles(const Box& b);

// Does the solid of revolution of the outline, standing vertical with its tip
// at (px, py, pz), meet the box (touching counts)? Exact for the solid: the
// box's plan distance from the axis against the largest radius over the
// heights both share.
bool outlineHitsBoxVertical(const std::vector<OutlineSeg>& outline, const double p[3], const Box& b);

// Reach of the outline tilted by t from +z toward +x, with its tip at x = 0:
// the largest x of the solid, max over outline points of z sin t + r cos t.
double outlineReachX(const std::vector<OutlineSeg>& outline, double t);

// Reach of the outline standing on the unit axis `a` (tip at the origin)
// along the unit direction `u`: max over outline points of z (a.u) + r
// sqrt(1 - (a.u)^2), the outline circles being perpendicular to the axis.
double outlineReachAlong(const std::vector<OutlineSeg>& outline, const double a[3], const double u[3]);

// The tilt in [0, hi] at which the reach equals `wall`, for a reach that grows
// with the tilt there: bisected to 1e-12.
double tiltAtReach(const std::vector<OutlineSeg>& outline, double wall, double hi);

}  // namespace asmref
