// 4x4 frame matrices of the cycle context: stored row by row, used in the
// column convention (p' = M p): the first three columns are the frame's unit
// axes, the fourth its origin, the last row 0 0 0 1.
#pragma once

using CsMat = double[4][4];

void csMatIdentity(CsMat m);
void csMatCopy(CsMat dest, const CsMat source);
// x' = m00 x + m01 y + m02 z + m03, likewise y' and z'; w' = 1.
void csMatTransformPoint(double out[4], const CsMat m, const double p[4]);
// (-1)^(row + column) times the determinant of the 3x3 minor.
double csMatCofactor(const CsMat m, int row, int column);
// Inverse of a frame whose last row is 0 0 0 1; the identity when the upper-left
// 3x3 block is singular (|det| <= 1e-12).
void csMatInverse(CsMat out, const CsMat m);
void vec4MakePoint(double out[4], double x, double y, double z);
