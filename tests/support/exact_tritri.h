// Exact intersection of two closed triangles in 3D with double corners, for
// checking collision code. Signs of orientation determinants are computed
// exactly with floating-point expansions (sums of non-overlapping doubles), so
// touching, coplanar and collinear configurations are decided without any
// tolerance. A triangle without area is the union of its three edges (a point
// when its corners are equal). Shares no code with src/.
//
// Exact as long as no product underflows or overflows: keep coordinates
// between about 1e-70 and 1e70 in magnitude (or zero).
#pragma once

namespace exactgeo {

struct P3 {
  double x, y, z;
};

// Sign (-1, 0, 1) of the determinant of (b - a, c - a, d - a).
int orient3d(const P3& a, const P3& b, const P3& c, const P3& d);

// 1 when the closed triangles share at least one point, else 0.
int trianglesMeet(const P3 P[3], const P3 Q[3]);

// 1 when the three corners are collinear (or coincide), exactly.
int triangleFlat(const P3 T[3]);

}  // namespace exactgeo
