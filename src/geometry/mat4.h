// 4x4 homogeneous matrices in row-vector convention: p' = (x, y, z, 1) * M.
// Rows 0-2 hold the images of the x, y and z axes, row 3 the translation; the
// fourth column is (0, 0, 0, 1) in every matrix the library builds. A product
// A * B applies A first, then B.
#pragma once

#include "geometry/vec.h"

#include <cmath>

struct Mat4 {
  double m[4][4];  // m[row][column]
};

// Rotation types of mat4Rotation.
enum Mat4RotationType { kRotAboutZ = 0, kRotAboutX = 1, kRotAboutY = 2 };

inline Mat4* mat4Identity(Mat4* out) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out->m[r][c] = r == c ? 1.0 : 0.0;
  return out;
}

inline Mat4 mat4IdentityValue() {
  Mat4 m;
  mat4Identity(&m);
  return m;
}

// 1 when all sixteen elements differ by less than 1e-5.
inline int mat4Equal(const Mat4& a, const Mat4& b) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(std::fabs(a.m[r][c] - b.m[r][c]) < kGeomTol)) return 0;
  return 1;
}

inline void mat4Assign(Mat4* dest, const Mat4& src) { *dest = src; }

// Identity with rows 0, 1, 2 replaced by the three axes (no translation).
inline void mat4FromAxes(const Vec3& x, const Vec3& y, const Vec3& z, Mat4* out) {
  mat4Identity(out);
  const Vec3* axes[3] = {&x, &y, &z};
  for (int r = 0; r < 3; ++r) {
    out->m[r][0] = axes[r]->x;
    out->m[r][1] = axes[r]->y;
    out->m[r][2] = axes[r]->z;
  }
}

// Identity with row 3 = (t.x, t.y, t.z, 1).
inline void mat4Translation(const Vec3& t, Mat4* out) {
  mat4Identity(out);
  out->m[3][0] = t.x;
  out->m[3][1] = t.y;
  out->m[3][2] = t.z;
}

// dest = src * M including the translation. src and dest may be the same record.
inline void mat4ApplyPoint(const Vec3& src, const Mat4& M, Vec3* dest) {
  Vec3 p = src;
  dest->x = p.x * M.m[0][0] + p.y * M.m[1][0] + p.z * M.m[2][0] + M.m[3][0];
  dest->y = p.x * M.m[0][1] + p.y * M.m[1][1] + p.z * M.m[2][1] + M.m[3][1];
  dest->z = p.x * M.m[0][2] + p.y * M.m[1][2] + p.z * M.m[2][2] + M.m[3][2];
}

// out = A * B (A first, then B). out may alias A or B.
inline void mat4Multiply(const Mat4& A, const Mat4& B, Mat4* out) {
  Mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += A.m[i][k] * B.m[k][j];
      r.m[i][j] = s;
    }
  *out = r;
}

// Rotation by `angle` (radians) about Z (type 0), X (type 1) or Y (type 2);
// returns 0. Any other type leaves the identity in out and returns 1.
int mat4Rotation(int type, double angle, Mat4* out);

// Gauss-Jordan inverse without row exchange (a weak pivot borrows the first
// later row that has one). 0 on success, -1 when M is singular.
int mat4Invert(const Mat4& M, Mat4* out);

// Frame with its origin at `origin` and its z axis along `direction` (not
// normalised): M maps local to world, inverse world to local. 1, or -1 when an
// axis or the inverse cannot be formed.
int mat4FromOriginAxis(const Vec3& origin, const Vec3& direction, Mat4* M, Mat4* inverse);
