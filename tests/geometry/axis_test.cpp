/*
 * Checks the functions that turn, limit and blend axis directions, on single vectors and along a
 * path. Expected values are exact angles worked out by hand or come from reference formulas
 * written here, which random input is compared with as well. Return codes are checked next to the
 * vectors, because they tell a finished result from one left alone or refused, and their meaning
 * differs between functions. The choice of blend is state of the run, so the fixture resets it
 * after each test.
 */
#include "flank/path_settings.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// A tolerance of 0 demands equal coordinates. It is used where a function must hand back a vector
// untouched instead of computing it anew.
void expectVec(const Vec3& v, const Vec3& e, double tol = 1e-12) {
  EXPECT_NEAR(v.x, e.x, tol);
  EXPECT_NEAR(v.y, e.y, tol);
  EXPECT_NEAR(v.z, e.z, tol);
}

const double kDeg = kPi / 180;

// Tilt is measured from +z and azimuth from +x towards +y, and the result has unit length: (90,
// 45) gives (0, 0.707, 0.707).
Vec3 tiltedAxis(double azimuthDeg, double tiltDeg) {
  double a = azimuthDeg * kDeg, t = tiltDeg * kDeg;
  return {std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), std::cos(t)};
}

// Independent references: spherical interpolation on the great circle, and
// Rodrigues' rotation about a unit axis.
Vec3 slerp(const Vec3& a, const Vec3& b, double share) {
  // Both vectors must have unit length and be neither parallel nor opposite, since sin(A) is a
  // divisor below.
  double A = std::acos(a.x * b.x + a.y * b.y + a.z * b.z);
  double wa = std::sin((1 - share) * A) / std::sin(A), wb = std::sin(share * A) / std::sin(A);
  return {wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z};
}

// Keeps the part of v along k and turns the rest right-handed. k may have any length but zero, as
// it is normalised first.
Vec3 rodrigues(const Vec3& v, Vec3 k, double angle) {
  double len = std::sqrt(k.x * k.x + k.y * k.y + k.z * k.z);
  k = {k.x / len, k.y / len, k.z / len};
  double c = std::cos(angle), s = std::sin(angle), d = k.x * v.x + k.y * v.y + k.z * v.z;
  Vec3 kxv{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
  return {v.x * c + kxv.x * s + k.x * d * (1 - c), v.y * c + kxv.y * s + k.y * d * (1 - c),
          v.z * c + kxv.z * s + k.z * d * (1 - c)};
}

class Axis : public ::testing::Test {
 protected:
  // Runs even when an ASSERT leaves a test early, so a switched blend can't leak into the next
  // test.
  void TearDown() override { axisResetRun(); }
};

TEST_F(Axis, RotateTowardAndAbout) {
  Vec3 out;
  EXPECT_EQ(axisRotateToward(&out, {0, 0, 1}, {1, 0, 0}, kPi / 6), 0);
  expectVec(out, {0.5, 0, std::sqrt(3.0) / 2});
  // Opposite vectors define no plane to turn in, so the start comes back with -1.
  EXPECT_EQ(axisRotateToward(&out, {0, 0, 1}, {0, 0, -1}, kPi / 6), -1);
  expectVec(out, {0, 0, 1}, 0);
  EXPECT_EQ(axisRotateAbout(&out, {1, 0, 0}, {0, 0, 1}, kPi / 2), 0);
  expectVec(out, {0, 1, 0});
  // A vector along the rotation axis has nothing to turn. It is copied with its length of 3 kept,
  // not normalised.
  EXPECT_EQ(axisRotateAbout(&out, {0, 0, 3}, {0, 0, 1}, kPi / 2), -1);
  expectVec(out, {0, 0, 3}, 0);
}

TEST_F(Axis, LimitToCone) {
  Vec3 out;
  EXPECT_EQ(axisLimitToCone(&out, {0, 0, 1}, {1, 0, 0}, 0.1), 0);
  expectVec(out, {std::sin(0.1), 0, std::cos(0.1)});
  // The two axes are 1.57 rad apart, less than the limit of 2, so the target itself is returned.
  EXPECT_EQ(axisLimitToCone(&out, {0, 0, 1}, {1, 0, 0}, 2), 1);
  expectVec(out, {1, 0, 0}, 0);
  EXPECT_EQ(axisLimitToCone(&out, {0, 0, 1}, {0, 0, -1}, 1), -1);
  expectVec(out, {0, 0, 1}, 0);
  EXPECT_EQ(axisLimitToCone(&out, {0, 0, 1}, {0, 0, 1}, 0.1), 1);  // same axis: within
}

TEST_F(Axis, LimitToConePolarInterpolatesAzimuthAndTilt) {
  // From azimuth 0 / tilt 30 to azimuth 90 / tilt 60, half the angle: the
  // azimuth turns halfway (45) and the tilt goes halfway (45).
  Vec3 v = tiltedAxis(0, 30), w = tiltedAxis(90, 60), out;
  // The angle is about 64 degrees. Halfway along the great circle the azimuth would be 60, so the
  // 45 expected below shows that azimuth and tilt are interpolated separately.
  double a = std::acos(v.x * w.x + v.y * w.y + v.z * w.z);
  EXPECT_EQ(axisLimitToConePolar(&out, v, w, a / 2), 0);
  expectVec(out, tiltedAxis(45, 45));
  EXPECT_EQ(axisLimitToConePolar(&out, v, w, a - 0.5e-5), 1);  // within the limit less 1e-5
  expectVec(out, w, 0);
  // Filler values show that a refusal leaves the output unwritten, unlike axisLimitToCone, which
  // stores the start.
  out = {9, 9, 9};
  EXPECT_EQ(axisLimitToConePolar(&out, {0, 0, 1}, w, 0.1), -1);  // no azimuth for the vertical
  expectVec(out, {9, 9, 9}, 0);
}

TEST_F(Axis, LimitTiltFromZ) {
  struct Case {
    Vec3 v;
    double limit;
    int result;
    Vec3 out;
  };
  // (0.6, 0, 0.8) is tilted by acos(0.8) = 0.6435 rad: a limit of 0.5 cuts it and a limit of 1.0
  // doesn't. Cutting keeps the azimuth, as the last row shows, where (-0.48, 0.64) has the
  // direction (-0.6, 0.8).
  const Case cases[] = {
      {{0.6, 0, 0.8}, 0.5, 1, {std::sin(0.5), 0, std::cos(0.5)}},
      {{0, 0.6, 0.8}, 1.0, 0, {0, 0.6, 0.8}},
      {{0, 0, 1.0000001}, 0.1, 0, {0, 0, 1}},
      {{0, 0, 1}, 0.0, 1, {0, 0, 1}},  // equal to the limit counts as limited
      {{-0.48, 0.64, 0.6}, 0.5, 1, {-0.6 * std::sin(0.5), 0.8 * std::sin(0.5), std::cos(0.5)}},
  };
  for (const Case& c : cases) {
    Vec3 v = c.v;
    EXPECT_EQ(axisLimitTilt(&v, c.limit), c.result);
    expectVec(v, c.out);
    Vec3 f = c.v;
    EXPECT_EQ(axisLimitTiltFramed(&f, c.limit), c.result);
    expectVec(f, c.out);
    Vec3 x = c.v;
    // Only this form gets z brought down to 1 beforehand. The two calls above must cope with a z
    // just over 1, whose arc cosine doesn't exist.
    if (x.z > 1) x.z = 1;
    EXPECT_EQ(axisLimitTiltAux(c.limit, &x), c.result);
    expectVec(x, c.out);
  }
  Vec3 d;
  EXPECT_EQ(vec3UnitXY({3, 4, 5}, &d), 1);
  expectVec(d, {0.6, 0.8, 0});
  // A horizontal part this short gives no direction, so the input comes back whole, z included.
  EXPECT_EQ(vec3UnitXY({0, 1e-6, 2}, &d), 0);
  expectVec(d, {0, 1e-6, 2}, 0);
}

// Points lie on the x axis, so travelled lengths are plain differences of xs. Inner axes start
// vertical and are there to be overwritten; xs must not be empty.
ToolPath* blendPath(const std::vector<double>& xs, const Vec3& first, const Vec3& last) {
  ToolPath* p = pathCreate(static_cast<int>(xs.size()), 1);
  for (size_t i = 0; i < xs.size(); ++i) pathAppend(p, 0, Vec3{xs[i], 0, 0}, 0, Vec3{0, 0, 1}, 0);
  p->axes[0] = first;
  p->axes[xs.size() - 1] = last;
  return p;
}

TEST_F(Axis, BlendOnPathByIndexAndByLength) {
  const std::vector<double> xs{0, 1, 3, 6, 10};
  Vec3 a0{0, 0, 1}, a4{1, 0, 0};
  ToolPath* p = blendPath(xs, a0, a4);
  // A length of 0 shares the turn by index: 90 degrees over four steps is 22.5 each.
  EXPECT_EQ(axisBlendOnPath(p, 0, 4, 0.0), 1);
  for (int i = 1; i < 4; ++i) expectVec(p->axes[i], tiltedAxis(0, 22.5 * i));
  EXPECT_EQ(axisBlendOnPath(p, 0, 4, 10.0), 1);  // shares of the travelled length 1, 3, 6 of 10
  for (int i = 1; i < 4; ++i) expectVec(p->axes[i], tiltedAxis(0, 9.0 * xs[i]));
  // Now 18 degrees fall on each unit of length. The point at x = 6 would get 108 and stops at 90.
  EXPECT_EQ(axisBlendOnPath(p, 0, 4, 5.0), 1);   // capped at the whole angle
  expectVec(p->axes[3], a4);
  expectVec(p->axes[4], a4, 0);
  EXPECT_EQ(axisBlendOnPath(p, 2, 3, 0.0), 1);   // nothing strictly between
  // The path has five points, so index 5 is past its end.
  EXPECT_EQ(axisBlendOnPath(p, 0, 5, 0.0), -1);
  pathFree(p);
  ToolPath* noAxes = pathCreate(3, 0);
  EXPECT_EQ(axisBlendOnPath(noAxes, 0, 1, 0.0), -1);
  pathFree(noAxes);
}

TEST_F(Axis, BlendOnPathPolarBranchForEqualHeights) {
  // End axes at equal z: small turns follow azimuth and tilt separately,
  // larger ones (0.2 rad and more) the great circle.
  Vec3 a0 = tiltedAxis(0, 20), a4 = tiltedAxis(90, 20);
  // A is about 0.49 rad, so the points turn by 0.12, 0.24 and 0.37. Only the first stays below
  // 0.2; the two ASSERTs below confirm this split.
  double A = std::acos(a0.x * a4.x + a0.y * a4.y + a0.z * a4.z);
  ToolPath* p = blendPath({0, 1, 2, 3, 4}, a0, a4);
  ASSERT_EQ(axisBlendOnPath(p, 0, 4, 0.0), 1);
  ASSERT_LT(A / 4, 0.2);
  ASSERT_GE(A / 2, 0.2);
  expectVec(p->axes[1], tiltedAxis(22.5, 20));
  expectVec(p->axes[2], slerp(a0, a4, 0.5));
  expectVec(p->axes[3], slerp(a0, a4, 0.75));
  axisSetBlendPolar(0);  // as the set-up does: the great circle everywhere
  ASSERT_EQ(axisBlendOnPath(p, 0, 4, 0.0), 1);
  expectVec(p->axes[1], slerp(a0, a4, 0.25));
  axisResetRun();
  ASSERT_EQ(axisBlendOnPathPolar(p, 0, 4, 4.0), 1);
  for (int i = 1; i < 4; ++i) expectVec(p->axes[i], tiltedAxis(22.5 * i, 20));
  p->axes[2] = {0, 0, 1};
  // Here a length of 0 means no blending at all, not sharing by index. The vertical axis put in
  // the middle shows that nothing was written.
  EXPECT_EQ(axisBlendOnPathPolar(p, 0, 4, 0.0), 0);
  expectVec(p->axes[2], {0, 0, 1}, 0);
  pathFree(p);
}

TEST_F(Axis, RotateVectorsAndPointsRightHanded) {
  Vec3 v{1, 0, 0};
  EXPECT_EQ(axisRotateVecAbout(&v, {0, 0, 1}, kPi / 2), 1);
  expectVec(v, {0, 1, 0});
  v = {0, 0, 2};
  EXPECT_EQ(axisRotateVecAbout(&v, {0, 0, 1}, kPi / 2), 0);
  expectVec(v, {0, 0, 2}, 0);
  // Relative to the line the point is (1, 0, 0), which turns to (0, 1, 0) and is moved back to (1,
  // 1, 0).
  Vec3 p{2, 0, 0};
  EXPECT_EQ(axisRotatePointAboutLine(&p, {1, 0, 0}, {0, 0, 1}, kPi / 2), 1);
  expectVec(p, {1, 1, 0});
  EXPECT_EQ(axisRotatePointAboutLine(&p, {1, 0, 0}, {0, 0, 0}, 1.0), -1);

  // The fixed seed gives the same 40 cases on each run. The axes k are not normalised, so their
  // length must not affect the result.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int trial = 0; trial < 40; ++trial) {
    Vec3 k{u(rng), u(rng), u(rng)}, w{u(rng), u(rng), u(rng)}, o{u(rng), u(rng), u(rng)};
    double angle = u(rng) * 2;
    Vec3 r = w;
    ASSERT_EQ(axisRotateVecAbout(&r, k, angle), 1);
    expectVec(r, rodrigues(w, k, angle), 1e-9);
    Vec3 q = w;
    ASSERT_EQ(axisRotatePointAboutLine(&q, o, k, angle), 1);
    Vec3 rel{w.x - o.x, w.y - o.y, w.z - o.z};
    Vec3 e = rodrigues(rel, k, angle);
    expectVec(q, {e.x + o.x, e.y + o.y, e.z + o.z}, 1e-9);
  }
}

TEST_F(Axis, FixedAxisOnPath) {
  struct Case {
    double azimuth, tilt;
    Vec3 axis;
  };
  const Case cases[] = {
      {0, 30, {0.5, 0, std::sqrt(3.0) / 2}},
      {90, 45, {0, std::sqrt(0.5), std::sqrt(0.5)}},
      {180, 120, {-1, 0, 0}},  // 90 degrees or more: the azimuth direction itself
      {30, 0, {0, 0, 1}},
  };
  PathSettings settings{};
  for (const Case& c : cases) {
    ToolPath* p = pathCreate(3, 1);
    // The axes start along y, which no case expects, so a point that was skipped would be noticed.
    for (int i = 0; i < 3; ++i) pathAppend(p, i, Vec3{double(i), 0, 0}, 0, Vec3{0, 1, 0}, 0);
    EXPECT_EQ(axisSetFixedOnPath(&settings, p, c.azimuth, c.tilt), 0);
    for (int i = 0; i < 3; ++i) expectVec(p->axes[i], c.axis, 1e-12);
    pathFree(p);
  }
  // With the holder check switched on but nothing to test against (no
  // z-map, no assembly) the path is not clear: -2. The check itself is
  // tested with the collision tests.
  settings.collisionCheck = 1;
  ToolPath* p = pathCreate(2, 1);
  pathAppend(p, 0, Vec3{}, 0, Vec3{0, 0, 1}, 0);
  EXPECT_EQ(axisSetFixedOnPath(&settings, p, 0, 10), -2);
  EXPECT_EQ(p->count, 1) << "nothing tested, nothing cut";
  pathFree(p);
  ToolPath* noAxes = pathCreate(2, 0);
  // The check is still switched on, yet a path without axes gives -1, not -2.
  EXPECT_EQ(axisSetFixedOnPath(&settings, noAxes, 0, 10), -1);
  pathFree(noAxes);
}

}  // namespace
