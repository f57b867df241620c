// Retract clearance checks against one triangle: distances by hand at the
// face, edges and vertices, random points and segments against a dense
// sampling reference, the cut of a path and message 5501 with -4.
#include "macros/link_macro_tri_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "support/tri_distance_reference.h"
#include "drop_model_fixture.h"

namespace {

using droptest::Scene;
using droptest::tri;

class TriChecksTest : public macrotest::RunFixture {};

TEST_F(TriChecksTest, DistancesByHand) {
  // Radius 1, tolerance 0.01: the clearance is 0.98.
  Scene s(kSurfKindTriangles, {tri({0, 0, 0}, {10, 0, 0}, {0, 10, 0})}, kToolBall, 1.0, 1.0, 0.01, 0.5);
  EXPECT_DOUBLE_EQ(linkMacroTriRetractClearance(s.model()), 0.98);
  struct Case {
    Vec3 p;
    double distance;
  } points[] = {
      {{2, 2, 0.5}, 0.5},            // over the face
      {{2, 2, -3}, 3},               // under it
      {{-1, -1, 0}, std::sqrt(2.0)},  // beside the vertex at the origin
      {{5, -2, 1}, std::sqrt(5.0)},   // beside the edge on the x axis
      {{6, 6, 0}, std::sqrt(2.0)},    // beyond the hypotenuse x + y = 10
  };
  for (const Case& c : points) {
    SCOPED_TRACE(testing::Message() << c.p.x << " " << c.p.y << " " << c.p.z);
    EXPECT_NEAR(linkMacroTriNearestDistance(s.model(), c.p), c.distance, 1e-12);
    EXPECT_EQ(linkMacroTriRetractPointClear(s.model(), c.p), c.distance >= 0.98 ? 1 : 0);
  }
  struct Seg {
    Vec3 a, b;
    double distance;
  } segments[] = {
      {{2, 2, 5}, {2, 2, -5}, 0},                           // through the face
      {{1, 1, 0.99}, {3, 3, 0.99}, 0.99},                   // level over it
      {{-1, -0.5, 0}, {-0.5, -1, 0}, 1.5 / std::sqrt(2.0)},  // past the vertex
      {{-3, 5, 2}, {-3, 5, 2}, std::sqrt(13.0)},            // a single point
      {{12, 1, -1}, {12, 1, 1}, std::sqrt(5.0)},            // crossing the plane beside the vertex (10, 0, 0)
  };
  for (const Seg& c : segments) {
    EXPECT_NEAR(linkMacroTriSegmentDistance(s.model(), c.a, c.b), c.distance, 1e-12);
  }
}

TEST_F(TriChecksTest, RandomPointsAndSegmentsAgainstDenseSampling) {
  std::mt19937 rng(46);
  std::uniform_real_distribution<double> u(-3, 3);
  for (int scene = 0; scene < 12; ++scene) {
    // Every third triangle is a sliver nearly along a line.
    Vec3 a{u(rng), u(rng), u(rng)}, b{u(rng), u(rng), u(rng)}, c{u(rng), u(rng), u(rng)};
    if (scene % 3 == 0) c = vec3Add(vec3Scale(0.5, vec3Add(a, b)), {1e-7, 0, 0});
    Scene s(kSurfKindTriangles, {tri(a, b, c)}, kToolBall, 1.0, 1.0, 0.01, 0.5);
    const tridist::P ra{a.x, a.y, a.z}, rb{b.x, b.y, b.z}, rc{c.x, c.y, c.z};
    for (int k = 0; k < 8; ++k) {
      const Vec3 p{u(rng), u(rng), u(rng)}, q{u(rng), u(rng), u(rng)};
      const double ref = tridist::pointTriangle({p.x, p.y, p.z}, ra, rb, rc, 150);
      const double got = linkMacroTriNearestDistance(s.model(), p);
      EXPECT_LE(got, ref + 1e-12);
      EXPECT_GE(got, ref - 0.06);  // the grid spacing bounds the sampling error
      const double refSeg = tridist::segmentTriangle({p.x, p.y, p.z}, {q.x, q.y, q.z}, ra, rb, rc, 60, 30);
      const double gotSeg = linkMacroTriSegmentDistance(s.model(), p, q);
      EXPECT_LE(gotSeg, refSeg + 1e-12);
      EXPECT_GE(gotSeg, refSeg - 0.4);
    }
  }
}

TEST_F(TriChecksTest, PathCutAndSegmentFailure) {
  fwtest::RecordTap tap{{0}};
  msgSetOutputContext(&tap.context);
  Scene s(kSurfKindTriangles, {tri({0, 0, 0}, {10, 0, 0}, {0, 10, 0})}, kToolBall, 1.0, 1.0, 0.01, 0.5);
  ToolPath* path = pathCreate(4, 0);
  const double z[] = {3, 2, 0.9, 2};
  for (int i = 0; i < 4; ++i) pathAppend(path, i, {2, 2, z[i]}, 0, {0, 0, 1}, 0);
  EXPECT_EQ(linkMacroTriRetractPathCut(s.model(), path), 2);
  EXPECT_EQ(path->count, 2);
  pathFree(path);

  EXPECT_EQ(linkMacroTriRetractSegmentCheck(s.model(), {2, 2, 1}, {2, 2, 5}), 0);
  auto count5501 = [&] {
    size_t n = 0;
    for (const std::string& l : tap.take())
      if (l.find("5501") != std::string::npos) ++n;
    return n;
  };
  EXPECT_EQ(count5501(), 0u);
  EXPECT_EQ(linkMacroTriRetractSegmentCheck(s.model(), {2, 2, 1}, {2, 2, 0.97}), -4);
  EXPECT_EQ(count5501(), 1u);
  // An element model has no triangles to test: clear.
  Scene e(kSurfKindElements, {tri({0, 0, 0}, {10, 0, 0}, {0, 10, 0})}, kToolBall, 1.0, 1.0, 0.01, 0.5);
  EXPECT_EQ(linkMacroTriRetractSegmentCheck(e.model(), {2, 2, 0}, {2, 2, 0.5}), 0);
  msgSetOutputContext(nullptr);
}

}  // namespace
