/*
 * Builds, copies, applies and inverts 4x4 frame matrices held in caller-owned arrays. csMatInverse
 * gets each element from csMatCofactor and falls back on csMatIdentity for a singular block.
 */
#include "framework/csmat.h"

#include <cmath>

void csMatIdentity(CsMat m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = r == c ? 1.0 : 0.0;
}

void csMatCopy(CsMat dest, const CsMat source) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dest[r][c] = source[r][c];
}

void csMatTransformPoint(double out[4], const CsMat m, const double p[4]) {
  // Collected apart from out, so out and p may be the same array. p[3] is not read; the origin is
  // added as if it were 1.
  double q[3];
  for (int r = 0; r < 3; ++r) q[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2] + m[r][3];
  out[0] = q[0];
  out[1] = q[1];
  out[2] = q[2];
  out[3] = 1.0;
}

double csMatCofactor(const CsMat m, int row, int column) {
  double minor[3][3];
  int mr = 0;
  for (int r = 0; r < 4; ++r) {
    if (r == row) continue;
    int mc = 0;
    for (int c = 0; c < 4; ++c) {
      if (c == column) continue;
      minor[mr][mc++] = m[r][c];
    }
    ++mr;
  }
  const double det = minor[0][0] * (minor[1][1] * minor[2][2] - minor[1][2] * minor[2][1]) -
                     minor[0][1] * (minor[1][0] * minor[2][2] - minor[1][2] * minor[2][0]) +
                     minor[0][2] * (minor[1][0] * minor[2][1] - minor[1][1] * minor[2][0]);
  return ((row + column) % 2 ? -1.0 : 1.0) * det;
}

void csMatInverse(CsMat out, const CsMat m) {
  // With the last row 0 0 0 1, this 3x3 determinant equals that of the whole matrix.
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (std::fabs(det) <= 1e-12) {
    csMatIdentity(out);
    return;
  }
  // The swapped indices transpose the cofactors, and the separate buffer lets out be m itself. For
  // x' = 2x + 4, element [0][3] is -4 / 2 = -2.
  double result[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) result[j][i] = csMatCofactor(m, i, j) / det;
  csMatCopy(out, result);
}

void vec4MakePoint(double out[4], double x, double y, double z) {
  out[0] = x;
  out[1] = y;
  out[2] = z;
  out[3] = 1.0;
}
