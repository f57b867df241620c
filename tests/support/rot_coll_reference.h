// Brute-force reference of the angular collision intervals: the solid of
// revolution of (r, z) segments about the tool axis turned by an angle about
// the rotation axis e through p, and a triangle sampled densely; the signed
// distance of every sample from the turned solid in its meridian plane.
// Shares no code with src/.
#pragma once

#include <vector>

namespace rotref {

struct Seg {
  double r0, z0, r1, z1;
};

struct V3 {
  double x, y, z;
};

// Signed distance of a point at height z and radius r (r >= 0) from the solid
// of the segments: negative inside (minus the distance to the nearest
// boundary of a segment holding it), positive outside.
double pointDistance(const std::vector<Seg>& segs, double z, double r);

// The tool axis a turned by theta about e (toward e x a for theta > 0).
V3 turnedAxis(const V3& a, const V3& e, double theta);

// Smallest signed distance over the triangle's samples (n per edge) from the
// solid with its tip at p and its axis turned by theta.
double triangleDistance(const std::vector<Seg>& segs, const V3 tri[3], const V3& p, const V3& a, const V3& e,
                        double theta, int n);

// The horizontal rotation axis of a: (-a.y, a.x, 0) / |(a.x, a.y)|.
V3 rotationAxis(const V3& a);

}  // namespace rotref
