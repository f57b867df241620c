/*
 * Builds rotations and frames as row-vector matrices and inverts them; mat4FromOriginAxis combines
 * an axis matrix with a translation and relies on mat4Invert for the way back.
 */
#include "geometry/mat4.h"

#include <cmath>

int mat4Rotation(int type, double angle, Mat4* out) {
  mat4Identity(out);
  double c = std::cos(angle), s = std::sin(angle);
  int a, b;  // the two coordinates the rotation mixes, turning a toward b
  switch (type) {
    case kRotAboutZ: a = 0, b = 1; break;
    case kRotAboutX: a = 1, b = 2; break;
    case kRotAboutY: a = 0, b = 2; break;
    default: return 1;
  }
  // Row a holds the image of axis a: at a quarter turn that is axis b, so the rotation about Y
  // takes x to z.
  out->m[a][a] = c;
  out->m[a][b] = s;
  out->m[b][a] = -s;
  out->m[b][b] = c;
  return 0;
}

int mat4Invert(const Mat4& M, Mat4* out) {
  Mat4 w = M;
  Mat4 inv;
  mat4Identity(&inv);
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(w.m[i][i]) < kGeomTol) {
      int j = i + 1;
      while (j < 4 && !(std::fabs(w.m[j][i]) >= kGeomTol)) ++j;
      if (j == 4) return -1;
      // Both matrices get the same row operations, so inv is the inverse once w has become the
      // identity.
      for (int c = 0; c < 4; ++c) {
        w.m[i][c] += w.m[j][c];
        inv.m[i][c] += inv.m[j][c];
      }
    }
    double pivot = w.m[i][i];
    for (int c = 0; c < 4; ++c) {
      w.m[i][c] /= pivot;
      inv.m[i][c] /= pivot;
    }
    for (int j = 0; j < 4; ++j) {
      if (j == i) continue;
      // Saved first, because the inner loop clears w.m[j][i] while later columns still need the
      // factor.
      double f = w.m[j][i];
      for (int c = 0; c < 4; ++c) {
        w.m[j][c] -= f * w.m[i][c];
        inv.m[j][c] -= f * inv.m[i][c];
      }
    }
  }
  *out = inv;
  return 0;
}

int mat4FromOriginAxis(const Vec3& origin, const Vec3& direction, Mat4* M, Mat4* inverse) {
  bool atOrigin = std::fabs(origin.x) < kGeomTol && std::fabs(origin.y) < kGeomTol &&
                  std::fabs(origin.z) < kGeomTol;
  bool alongZ = std::fabs(direction.x) < kGeomTol && std::fabs(direction.y) < kGeomTol &&
                std::fabs(direction.z - 1.0) < kGeomTol;
  if (atOrigin && alongZ) {
    mat4Identity(M);
    mat4Identity(inverse);
    return 1;
  }
  Vec3 y, x;
  // A direction parallel to Z has no usable cross product with it, so Y is tried instead.
  if (vec3UnitCross(direction, Vec3{0, 0, 1}, &y) != 0 && vec3UnitCross(direction, Vec3{0, 1, 0}, &y) != 0)
    return -1;
  if (vec3UnitCross(y, direction, &x) != 0) return -1;
  Mat4 axes, shift, frame;
  mat4FromAxes(x, y, direction, &axes);
  mat4Translation(origin, &shift);
  // Turning before shifting keeps the origin itself from being rotated.
  mat4Multiply(axes, shift, &frame);
  Mat4 inv;
  if (mat4Invert(frame, &inv) != 0) return -1;
  *M = frame;
  *inverse = inv;
  return 1;
}
