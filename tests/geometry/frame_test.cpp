/*
 * Checks the frame transforms (world, tool, NC, auxiliary and program frame) and the mirror
 * against hand-worked points and an independent reflection formula. Both modules keep their state
 * globally, so a test sets axes or planes first, then transforms points in place and compares them
 * with expectVec. Tool and NC axes are set before frameInit, and a scale is applied after it,
 * because frameInit puts the scale back to 1. The fixture resets the global state around each test
 * so that no frame or mirror reaches the next one.
 */
#include "framework/mem.h"
#include "framework/run_reset.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The default tolerance suits the short hand-worked cases. Callers pass 1e-10 where rounding adds
// up over tilted planes, and 0 where the point must not change at all.
void expectVec(const Vec3& v, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

const Vec3 kO{0, 0, 0}, kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

// TearDown also turns the simulated allocation failure off, because a failed ASSERT can leave a
// test before its own memTestFailAfter(-1) runs.
class Frames : public ::testing::Test {
 protected:
  void SetUp() override { runResetAll(); }
  void TearDown() override {
    runResetAll();
    memTestFailAfter(-1);
  }
};

TEST_F(Frames, IdentityFramesLeavePointsUnchanged) {
  ASSERT_EQ(frameInit(), 1);
  EXPECT_EQ(frameReady(), 1);
  EXPECT_EQ(frameToolEqualsNc(), 1);
  EXPECT_EQ(frameZDiffers(), 0);
  void (*transforms[])(Vec3*) = {frameWorldToTool, frameToolToWorld, frameToolToNc, frameNcToTool,
                                 frameVecToolToNc, frameVecToAux,    frameVecFromAux, progFrameApplyInverse};
  for (auto t : transforms) {
    Vec3 p{1.5, -2, 7};
    t(&p);
    expectVec(p, 1.5, -2, 7);
  }
}

TEST_F(Frames, ShiftedAndTurnedToolFrames) {
  frameSetTool({10, 0, 0}, kX, kY, kZ);
  ASSERT_EQ(frameInit(), 1);
  // The tool origin itself must map to zero, which shows that the origin is subtracted on the way
  // in and added on the way back.
  Vec3 p{10, 0, 0};
  frameWorldToTool(&p);
  expectVec(p, 0, 0, 0);
  frameToolToWorld(&p);
  expectVec(p, 10, 0, 0);

  // Tool x along world y: world (0, 1, 0) is tool (1, 0, 0), and a tool
  // vector (1, 0, 0) is (0, 1, 0) in the identity NC frame.
  frameSetTool(kO, {0, 1, 0}, {-1, 0, 0}, kZ);
  ASSERT_EQ(frameInit(), 1);
  p = {0, 1, 0};
  frameWorldToTool(&p);
  expectVec(p, 1, 0, 0);
  Vec3 v{1, 0, 0};
  frameVecToolToNc(&v);
  expectVec(v, 0, 1, 0);
  // A turn about z makes the tool frame differ from the NC frame while their z axes still agree,
  // so the two flags have to be worked out separately.
  EXPECT_EQ(frameToolEqualsNc(), 0);
  EXPECT_EQ(frameZDiffers(), 0);
}

TEST_F(Frames, ToolToNcAndBackWithScale) {
  // Tool frame: origin (1, 2, 3), turned 90 degrees about z. NC frame: origin
  // (0, 0, 5), z axis tilted to world -y (x stays).
  frameSetTool({1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, kZ);
  frameSetNc({0, 0, 5}, kX, {0, 0, 1}, {0, -1, 0});
  ASSERT_EQ(frameInit(), 1);
  // Applied after frameInit, which would otherwise set it back to 1. Working coordinates are tool
  // coordinates times this factor.
  frameScaleMul(2.0);
  EXPECT_EQ(frameState().scale, 2.0);
  EXPECT_EQ(frameZDiffers(), 1);

  // Working (4, 6, 8) is tool (2, 3, 4): world = 1 + (-3), 2 + 2, 3 + 4 = (-2, 4, 7);
  // in NC coordinates (x, y, z) with world = (0, 0, 5) + x X + y (0, 0, 1) + z (0, -1, 0):
  // x = -2, y = 2, z = -4.
  Vec3 p{4, 6, 8};
  frameToolToNc(&p);
  expectVec(p, -2, 2, -4);
  frameNcToTool(&p);
  expectVec(p, 4, 6, 8);
  Vec3 w{-2, 4, 7};
  // World (-2, 4, 7) less the origin (1, 2, 3) is (-3, 2, 4). Along the tool axes that is (2, 3,
  // 4), and the scale of 2 makes it (4, 6, 8).
  frameWorldToTool(&w);
  expectVec(w, 4, 6, 8);

  // Rotation only: tool x is world y, which is NC -z.
  Vec3 v{1, 0, 0};
  // The scale of 2 is still set, yet the result has length 1: directions are turned but neither
  // scaled nor shifted.
  frameVecToolToNc(&v);
  expectVec(v, 0, 0, -1);
  Vec3 z;
  ASSERT_EQ(frameNcZInTool(&z), 1);
  expectVec(z, 0, 1, 0);  // working z = world z = NC y
}

TEST_F(Frames, SingularFrameIsRefused) {
  ASSERT_EQ(frameInit(), 1);
  // Equal x and y axes leave the matrix without an inverse. The earlier successful init must not
  // keep the frames ready.
  frameSetTool({5, 5, 5}, kX, kX, kZ);
  EXPECT_EQ(frameInit(), -1);
  EXPECT_EQ(frameReady(), 0);
  frameSetTool(kO, kX, kY, kZ);
  // The tool frame is valid again here, so the second refusal comes from the null z axis of the NC
  // frame alone.
  frameSetNc(kO, kX, kY, {0, 0, 0});
  EXPECT_EQ(frameInit(), -1);
  EXPECT_EQ(frameReady(), 0);
}

TEST_F(Frames, InitResetsTheScaleAndRunResetRestoresLoadState) {
  frameScaleMul(3.0);
  ASSERT_EQ(frameInit(), 1);
  EXPECT_EQ(frameState().scale, 1.0);
  frameScaleMul(2.0);
  Vec3 p{1, 1, 1};
  frameWorldToTool(&p);
  expectVec(p, 2, 2, 2);
  frameToolToWorld(&p);
  expectVec(p, 1, 1, 1);
  frameSetTool({1, 1, 1}, kY, kX, kZ);
  progFrameSet({3, 0, 0}, kX, kY, kZ);
  runResetAll();
  EXPECT_EQ(frameReady(), 0);
  EXPECT_EQ(frameState().scale, 1.0);
  // No frameInit has run since the reset, so the reset itself must bring back equal frames and the
  // identity program frame.
  EXPECT_EQ(frameToolEqualsNc(), 1);
  p = {1, 1, 1};
  progFrameApplyInverse(&p);
  expectVec(p, 1, 1, 1);
}

TEST_F(Frames, ProgramFrameInverse) {
  // The program frame reports success as 0, not 1 as frameInit does, and it works without a
  // frameInit call.
  EXPECT_EQ(progFrameSet({3, 0, 0}, {0, 1, 0}, {-1, 0, 0}, kZ), 0);
  Vec3 p{3, 2, 1};  // world (3, 2, 1) is (2, 0, 1) in the program frame
  progFrameApplyInverse(&p);
  expectVec(p, 2, 0, 1);
  EXPECT_EQ(progFrameSet(kO, kX, kX, kZ), -1);
}

// Independent reference: p - 2 ((p - o) . n) n / |n|^2.
Vec3 reflect(const Vec3& p, const Vec3& o, const Vec3& n) {
  // Dividing by |n|^2 lets n have any length but not zero, so callers skip planes with a null
  // normal. For p.x = 7, o.x = 5 and n = (1, 0, 0), k is 4 and x becomes 3.
  double k = 2 * ((p.x - o.x) * n.x + (p.y - o.y) * n.y + (p.z - o.z) * n.z) / (n.x * n.x + n.y * n.y + n.z * n.z);
  return {p.x - k * n.x, p.y - k * n.y, p.z - k * n.z};
}

TEST_F(Frames, MirrorInOnePlane) {
  // Each plane is a point and a normal. The null second normal switches the second plane off,
  // leaving one reflection and so a reversed orientation.
  ASSERT_EQ(mirrorCreate({5, 0, 0}, {1, 0, 0}, kO, kO), 1);
  Vec3 p{7, 1, 2};
  EXPECT_EQ(mirrorPoint(&p), 1);
  expectVec(p, 3, 1, 2);
  EXPECT_EQ(mirrorPointInverse(&p), 1);
  expectVec(p, 7, 1, 2);
  EXPECT_EQ(mirrorOrientationSign(), -1);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(mirrorKindEnabled(k), 1) << k;
  EXPECT_EQ(mirrorKindEnabled(0), 0);
  EXPECT_EQ(mirrorKindEnabled(6), 0);
}

TEST_F(Frames, MirrorMatchesReflectionFormulaForTiltedPlanes) {
  struct Case {
    Vec3 o1, n1, o2, n2;
  };
  const Case cases[] = {
      {{1, 2, 3}, {0, 3, 4}, kO, kO},                // unnormalised normal, off the origin
      {{-2, 0, 1}, {1, 1, 1}, {0, 4, 0}, {0, 1, 0}},  // two planes
      {kO, kO, {0, 0, 7}, {0, 0, -2}},               // only the second plane
      {{3, 3, 0}, {1, -2, 0.5}, kO, {0, 0, 1}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(mirrorCreate(c.o1, c.n1, c.o2, c.n2), 1);
    bool one = (std::fabs(c.n1.x) + std::fabs(c.n1.y) + std::fabs(c.n1.z) > 0);
    bool two = (std::fabs(c.n2.x) + std::fabs(c.n2.y) + std::fabs(c.n2.z) > 0);
    // One reflection reverses orientation, while two together restore it.
    EXPECT_EQ(mirrorOrientationSign(), one != two ? -1 : 1);
    for (const Vec3& p : {Vec3{0, 0, 0}, Vec3{1, -4, 2.5}, Vec3{10, 3, -7}}) {
      Vec3 ref = p;
      // The order matters: reflections in planes that are not perpendicular, such as those of the
      // second case, do not commute. The inverse must undo them in the opposite order.
      if (one) ref = reflect(ref, c.o1, c.n1);
      if (two) ref = reflect(ref, c.o2, c.n2);
      Vec3 got = p;
      mirrorPoint(&got);
      expectVec(got, ref.x, ref.y, ref.z, 1e-10);
      mirrorPointInverse(&got);
      expectVec(got, p.x, p.y, p.z, 1e-10);
    }
  }
}

TEST_F(Frames, MirrorInTwoAxisPlanesAndKindsAndFacets) {
  ASSERT_EQ(mirrorCreate(kO, {1, 0, 0}, kO, {0, 1, 0}), 1);
  EXPECT_EQ(mirrorOrientationSign(), 1);
  Vec3 p{1, 2, 3};
  mirrorPoint(&p);
  expectVec(p, -1, -2, 3);

  QuadFacet f{};
  for (int i = 0; i < 4; ++i) quadFacetSetCorner(&f, i, {1.0 + i, 2, 3});
  EXPECT_EQ(mirrorTriangle(&f), 1);
  for (int i = 0; i < 4; ++i) expectVec(quadFacetCorner(f, i), -1.0 - i, -2, 3);
  Triangle3 t{{{1, 1, 1}, {2, 0, 0}, {0, 3, 0}}};
  EXPECT_EQ(mirrorTriangle(&t), 1);
  expectVec(t.p[2], 0, -3, 0);

  mirrorKindSet(5, 0);
  EXPECT_EQ(mirrorKindEnabled(5), 0);
  // A non-zero value other than 1 switches the kind on and is reported back as 1.
  mirrorKindSet(5, 7);
  EXPECT_EQ(mirrorKindEnabled(5), 1);
  mirrorKindSet(9, 0);  // ignored
  EXPECT_EQ(mirrorKindEnabled(4), 1);
}

TEST_F(Frames, WithoutAMirrorNothingMoves) {
  // A normal of length 1e-6 counts as null, so there is no plane left and the result is 0 rather
  // than an error.
  EXPECT_EQ(mirrorCreate({1, 1, 1}, kO, {2, 2, 2}, {1e-6, 0, 0}), 0);  // both normals null
  EXPECT_EQ(mirrorCurrent(), nullptr);
  Vec3 p{7, 1, 2};
  EXPECT_EQ(mirrorPoint(&p), 0);
  expectVec(p, 7, 1, 2, 0);
  EXPECT_EQ(mirrorPointInverse(&p), 0);
  QuadFacet f{};
  EXPECT_EQ(mirrorTriangle(&f), 0);
  EXPECT_EQ(mirrorKindEnabled(1), 0);
  EXPECT_EQ(mirrorOrientationSign(), 1);
  mirrorKindSet(1, 1);
  EXPECT_EQ(mirrorKindEnabled(1), 0);
}

TEST_F(Frames, MirrorCreateReplacesAndFailsHonestly) {
  ASSERT_EQ(mirrorCreate(kO, {1, 0, 0}, kO, kO), 1);
  ASSERT_EQ(mirrorCreate(kO, {0, 1, 0}, kO, kO), 1);  // the first one is freed
  Vec3 p{1, 2, 3};
  mirrorPoint(&p);
  // Only y is negated. Had the first plane stayed in force, x would be -1 as well.
  expectVec(p, 1, -2, 3);
  // Makes the next allocation fail. The failed create must leave no mirror at all, not the
  // previous one.
  memTestFailAfter(0);
  EXPECT_EQ(mirrorCreate(kO, {0, 0, 1}, kO, kO), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(mirrorCurrent(), nullptr);
  ASSERT_EQ(mirrorCreate(kO, {0, 0, 1}, kO, kO), 1);
  runResetAll();
  EXPECT_EQ(mirrorCurrent(), nullptr);
}

TEST_F(Frames, PlaneMatricesOfANullNormalAreTheIdentity) {
  Mat4 m;
  // A value the identity does not have, so the comparison proves that the matrix is written even
  // when the function returns 0.
  m.m[0][0] = 5;
  EXPECT_EQ(mirrorPlaneMatrices({1, 2, 3}, {0, 0, 0}, &m), 0);
  EXPECT_EQ(mat4Equal(m, mat4IdentityValue()), 1);
  // The normal has length 2, but the distance must not be scaled by it: the origin mirrored in the
  // plane z = 3 lands at z = 6.
  EXPECT_EQ(mirrorPlaneMatrices({1, 2, 3}, {0, 0, 2}, &m), 1);
  Vec3 p{0, 0, 0};
  mat4ApplyPoint(p, m, &p);
  expectVec(p, 0, 0, 6);
}

}  // namespace
