/*
 * Checks the vector, matrix and packed facet helpers against results worked out by hand, and the
 * matrix inverse against a second inverse computed here from cofactors. Points act as row vectors:
 * rows 0 to 2 of a matrix hold the images of the local axes, row 3 the translation, and in a
 * product the left operand is applied first. The tests share no state, so they can run in any
 * order. Return codes differ between helpers: mat4Invert gives 0 on success, while
 * mat4FromOriginAxis gives 1.
 */
#include "geometry/facet.h"
#include "geometry/mat4.h"
#include "geometry/vec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>

namespace {

void expectVec(const Vec3& v, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Independent reference: inverse by cofactors (adjugate / determinant).
double det3(const double a[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

// Determinant of m without one row and one column. i and j count the kept rows and columns, so
// with row = 1 the source rows 0, 2, 3 land in 0, 1, 2; i must not advance on the skipped row.
double minor4(const Mat4& m, int row, int col) {
  double a[3][3];
  for (int r = 0, i = 0; r < 4; ++r) {
    if (r == row) continue;
    for (int c = 0, j = 0; c < 4; ++c) {
      if (c == col) continue;
      a[i][j++] = m.m[r][c];
    }
    ++i;
  }
  return det3(a);
}

// Expands the determinant along row 0 with signs + - + -. Needs an invertible matrix, since det
// divides each entry.
Mat4 cofactorInverse(const Mat4& m) {
  double det = 0;
  for (int c = 0; c < 4; ++c) det += ((c % 2) ? -1 : 1) * m.m[0][c] * minor4(m, 0, c);
  Mat4 inv;
  // The cofactor of (r, c) is stored at (c, r): this swap is the transpose that turns the cofactor
  // matrix into the adjugate.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inv.m[c][r] = (((r + c) % 2) ? -1 : 1) * minor4(m, r, c) / det;
  return inv;
}

TEST(Vec, LengthsDistancesAndUnitCross) {
  EXPECT_DOUBLE_EQ(vec3Length({3, 4, 12}), 13.0);
  EXPECT_DOUBLE_EQ(vec3Distance({1, 1, 1}, {4, 5, 1}), 5.0);
  EXPECT_DOUBLE_EQ(vec3CrossLength({2, 0, 0}, {0, 3, 0}), 6.0);
  EXPECT_DOUBLE_EQ(vec2Distance(Vec3{0, 0, 100}, Vec3{3, 4, -7}), 5.0);  // plan distance of 3D points
  EXPECT_DOUBLE_EQ(vec2Distance(Vec2{1, 1}, Vec2{4, 5}), 5.0);

  Vec3 out;
  EXPECT_EQ(vec3UnitCross({2, 0, 0}, {0, 5, 0}, &out), 0);
  expectVec(out, 0, 0, 1);
  // Parallel input has a zero cross product, so there is no unit direction: the call reports -1
  // and out holds zeros.
  EXPECT_EQ(vec3UnitCross({1, 0, 0}, {2, 0, 0}, &out), -1);
  expectVec(out, 0, 0, 0);
  // Short but not parallel: the unscaled cross product stays in out.
  EXPECT_EQ(vec3UnitCross({1e-3, 0, 0}, {0, 1e-3, 0}, &out), -1);
  expectVec(out, 0, 0, 1e-6, 1e-18);
}

TEST(Vec, TwoDimensionalHelpers) {
  // The sevens are a marker: a sign argument of 0 must return 0 and leave them in place.
  Vec2 out{7, 7};
  EXPECT_EQ(vec2AddSub({1, 2}, {3, 5}, &out, 1), 1);
  EXPECT_EQ(out.x, 4.0);
  EXPECT_EQ(vec2AddSub({1, 2}, {3, 5}, &out, -1), 1);
  EXPECT_EQ(out.y, -3.0);
  out = {7, 7};
  EXPECT_EQ(vec2AddSub({1, 2}, {3, 5}, &out, 0), 0);
  EXPECT_EQ(out.x, 7.0);
  vec2Scale(-2, {1.5, 3}, &out);
  EXPECT_EQ(out.x, -3.0);
  EXPECT_EQ(out.y, -6.0);
  EXPECT_EQ(vec2Dot({1, 2}, {3, 4}), 11.0);
  EXPECT_EQ(vec2Length({3, 4}), 5.0);
  // Rounding can push a computed cosine slightly past 1, where acos would give NaN. The argument
  // is limited to [-1, 1], so -3 is taken as -1 and yields pi.
  EXPECT_EQ(mathAcosClamped(1.0000001), 0.0);
  EXPECT_DOUBLE_EQ(mathAcosClamped(-3.0), kPi);
  EXPECT_EQ(mathSqrtClamped(-1e-9), 0.0);
  EXPECT_EQ(mathSqrtClamped(9.0), 3.0);
  // Differences of 9e-5 and 11e-5 bracket the tolerance from both sides.
  EXPECT_EQ(mathNearlyEqual(1.0, 1.00009), 1);
  EXPECT_EQ(mathNearlyEqual(1.0, 1.00011), 0);
}

TEST(Mat4, RotationsTurnAxesAsTheTypesSay) {
  struct Case {
    int type;
    Vec3 in;
    Vec3 out;
  };
  // The turn about Y takes x to +z and z to -x, opposite in sense to the right-handed turns about
  // X and Z.
  const Case cases[] = {
      {kRotAboutZ, {1, 0, 0}, {0, 1, 0}}, {kRotAboutZ, {0, 1, 0}, {-1, 0, 0}},
      {kRotAboutX, {0, 1, 0}, {0, 0, 1}}, {kRotAboutX, {0, 0, 1}, {0, -1, 0}},
      {kRotAboutY, {1, 0, 0}, {0, 0, 1}}, {kRotAboutY, {0, 0, 1}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    Mat4 r;
    EXPECT_EQ(mat4Rotation(c.type, kPi / 2, &r), 0);
    Vec3 p;
    mat4ApplyPoint(c.in, r, &p);
    expectVec(p, c.out.x, c.out.y, c.out.z);
  }
  Mat4 r;
  // An unknown type is reported, yet r is still written: it becomes the identity.
  EXPECT_NE(mat4Rotation(3, 1.0, &r), 0);
  EXPECT_EQ(mat4Equal(r, mat4IdentityValue()), 1);
  // x' = x c - y s, y' = x s + y c for an arbitrary angle.
  mat4Rotation(kRotAboutZ, 0.3, &r);
  Vec3 p;
  mat4ApplyPoint({2, 1, 5}, r, &p);
  expectVec(p, 2 * std::cos(0.3) - std::sin(0.3), 2 * std::sin(0.3) + std::cos(0.3), 5);
}

TEST(Mat4, AxesTranslationAndProductOrder) {
  Mat4 axes, shift, frame;
  mat4FromAxes({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, &axes);
  mat4Translation({10, 20, 30}, &shift);
  mat4Multiply(axes, shift, &frame);
  Vec3 p;
  mat4ApplyPoint({0, 0, 0}, frame, &p);
  expectVec(p, 10, 20, 30);
  mat4ApplyPoint({1, 0, 0}, frame, &p);  // local x goes to t + x axis
  expectVec(p, 10, 21, 30);
  // Two steps along the local y axis (-1, 0, 0) from (10, 20, 30) give (8, 20, 30).
  mat4ApplyPoint({0, 2, 0}, frame, &p);
  expectVec(p, 8, 20, 30);
  // Applying in place and multiplying into an operand give the same answers.
  Vec3 q{1, 0, 0};
  // The new y is 20 + old x = 21. If x were overwritten with 10 before y is computed, the result
  // would be 30.
  mat4ApplyPoint(q, frame, &q);
  expectVec(q, 10, 21, 30);
  Mat4 alias = axes;
  mat4Multiply(alias, shift, &alias);
  EXPECT_EQ(mat4Equal(alias, frame), 1);
  Mat4 copy;
  mat4Assign(&copy, frame);
  EXPECT_EQ(mat4Equal(copy, frame), 1);
  // An offset of 2e-5 in one entry breaks equality, while the remaining 0.5e-5 does not, so the
  // tolerance lies between the two.
  copy.m[2][1] += 2e-5;
  EXPECT_EQ(mat4Equal(copy, frame), 0);
  copy.m[2][1] -= 1.5e-5;
  EXPECT_EQ(mat4Equal(copy, frame), 1);
}

TEST(Mat4, InverseMatchesCofactorReference) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  for (int trial = 0; trial < 50; ++trial) {
    Mat4 m;
    mat4Identity(&m);
    // Column 3 keeps the identity's 0, 0, 0, 1, so the random matrices are affine, with a
    // translation in row 3.
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] = u(rng);
    for (int i = 0; i < 3; ++i) m.m[i][i] += 3.0;  // keep it well conditioned
    Mat4 inv;
    ASSERT_EQ(mat4Invert(m, &inv), 0);
    Mat4 ref = cofactorInverse(m);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_NEAR(inv.m[r][c], ref.m[r][c], 1e-10);
    Mat4 prod;
    mat4Multiply(m, inv, &prod);
    EXPECT_EQ(mat4Equal(prod, mat4IdentityValue()), 1);
  }
}

TEST(Mat4, InverseBorrowsALaterRowForAWeakPivotAndFailsOnSingular) {
  // (0,0) is 0 but row 1 has a pivot in column 0: solved by adding rows.
  Mat4 m;
  mat4FromAxes({0, 1, 0}, {1, 0, 0}, {0, 0, 1}, &m);
  Mat4 inv;
  ASSERT_EQ(mat4Invert(m, &inv), 0);
  Mat4 ref = cofactorInverse(m);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(inv.m[r][c], ref.m[r][c], 1e-12);
  // Two equal axes: singular.
  mat4FromAxes({1, 0, 0}, {1, 0, 0}, {0, 0, 1}, &m);
  EXPECT_EQ(mat4Invert(m, &inv), -1);
  // (3,3) drops below 1e-5 and no row follows it.
  mat4Identity(&m);
  // The determinant is 1e-6, not zero: the refusal comes from the pivot limit, not from true
  // singularity.
  m.m[3][3] = 1e-6;
  EXPECT_EQ(mat4Invert(m, &inv), -1);
}

TEST(Mat4, FrameFromOriginAndAxis) {
  Mat4 M, inv;
  EXPECT_EQ(mat4FromOriginAxis({0, 0, 0}, {0, 0, 1}, &M, &inv), 1);
  EXPECT_EQ(mat4Equal(M, mat4IdentityValue()), 1);
  EXPECT_EQ(mat4Equal(inv, mat4IdentityValue()), 1);

  struct Case {
    Vec3 dir;
    Vec3 x, y;
  };
  // In both cases y equals dir cross x, so the expected frames are right-handed.
  const Case cases[] = {
      {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
      {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(mat4FromOriginAxis({0, 0, 0}, c.dir, &M, &inv), 1);
    expectVec({M.m[0][0], M.m[0][1], M.m[0][2]}, c.x.x, c.x.y, c.x.z);
    expectVec({M.m[1][0], M.m[1][1], M.m[1][2]}, c.y.x, c.y.y, c.y.z);
    expectVec({M.m[2][0], M.m[2][1], M.m[2][2]}, c.dir.x, c.dir.y, c.dir.z);
  }
  // With an origin: the local origin maps to it, and the inverse undoes M.
  ASSERT_EQ(mat4FromOriginAxis({5, -1, 2}, {1, 1, 0}, &M, &inv), 1);
  Vec3 p;
  mat4ApplyPoint({0, 0, 0}, M, &p);
  expectVec(p, 5, -1, 2);
  mat4ApplyPoint({0, 0, 1}, M, &p);  // unnormalised z axis
  expectVec(p, 6, 0, 2);
  mat4ApplyPoint(p, inv, &p);
  expectVec(p, 0, 0, 1);
  EXPECT_EQ(mat4FromOriginAxis({1, 0, 0}, {0, 0, 0}, &M, &inv), -1);
}

TEST(QuadFacet, PackedLayoutAndCorners) {
  // 2 bytes of flags plus 4 corners of 24 bytes make 98, with no padding before the doubles.
  EXPECT_EQ(sizeof(QuadFacet), 98u);
  EXPECT_EQ(offsetof(QuadFacet, corner), 2u);
  QuadFacet facets[2];
  std::memset(facets, 0, sizeof facets);
  Triangle3 t{{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  facets[1] = quadFacetFromTriangle(t, kQuadFacetNewGroup);
  // Byte layout: flags at 0, P0 at 2, P1 at 26, P2 at 50, P3 at 74.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&facets[1]);
  int16_t flags;
  // Fields are copied out with memcpy because packed doubles need not lie at addresses aligned for
  // double.
  std::memcpy(&flags, bytes, 2);
  EXPECT_EQ(flags, 8);
  const size_t offsets[4] = {2, 26, 50, 74};
  // A triangle fills four corners by repeating its third one, hence 7 twice.
  const double expectX[4] = {1, 4, 7, 7};
  for (int i = 0; i < 4; ++i) {
    double x;
    std::memcpy(&x, bytes + offsets[i], sizeof x);
    EXPECT_EQ(x, expectX[i]);
  }
  Vec3 c = quadFacetCorner(facets[1], 3);
  expectVec(c, 7, 8, 9, 0);
  quadFacetSetCorner(&facets[1], 0, {-1, -2, -3});
  expectVec(quadFacetCorner(facets[1], 0), -1, -2, -3, 0);
  expectVec(quadFacetCorner(facets[1], 1), 4, 5, 6, 0);
  // The neighbour was zeroed beforehand, so a write running over the front of facets[1] would show
  // here.
  EXPECT_EQ(facets[0].flags, 0);
}

}  // namespace
