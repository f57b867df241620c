#include "geometry/seg3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

void expectVec(const Vec3& v, double x, double y, double z, double tol = 1e-12) {
  EXPECT_NEAR(v.x, x, tol);
  EXPECT_NEAR(v.y, y, tol);
  EXPECT_NEAR(v.z, z, tol);
}

// Independent reference: the distance of two segments by dense sampling of
// one, each sample's exact foot on the other found by clamping.
double bruteSegmentDistance(const Vec3& a1, const Vec3& b1, const Vec3& a2, const Vec3& b2) {
  Vec3 e = {b2.x - a2.x, b2.y - a2.y, b2.z - a2.z};
  double ee = e.x * e.x + e.y * e.y + e.z * e.z;
  double best = 1e300;
  const int n = 20000;
  for (int i = 0; i <= n; ++i) {
    double s = double(i) / n;
    Vec3 p = {a1.x + s * (b1.x - a1.x), a1.y + s * (b1.y - a1.y), a1.z + s * (b1.z - a1.z)};
    double t = ((p.x - a2.x) * e.x + (p.y - a2.y) * e.y + (p.z - a2.z) * e.z) / ee;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    double dx = p.x - (a2.x + t * e.x), dy = p.y - (a2.y + t * e.y), dz = p.z - (a2.z + t * e.z);
    best = std::fmin(best, std::sqrt(dx * dx + dy * dy + dz * dz));
  }
  return best;
}

TEST(Seg3, NearestPointOnASegment) {
  Vec3 q;
  EXPECT_NEAR(seg3NearestPoint({0, 0, 0}, {10, 0, 0}, {4, 3, 4}, &q), 5, 1e-12);
  expectVec(q, 4, 0, 0);
  EXPECT_NEAR(seg3NearestPoint({0, 0, 0}, {10, 0, 0}, {13, 4, 0}, &q), 5, 1e-12);  // beyond b
  expectVec(q, 10, 0, 0);
  EXPECT_NEAR(seg3NearestPoint({0, 0, 0}, {10, 0, 0}, {-3, 0, 4}, &q), 5, 1e-12);
  expectVec(q, 0, 0, 0);
  // Shorter than 1e-5 with both ends equally far: b.
  EXPECT_NEAR(seg3NearestPoint({0, 0, 0}, {2e-6, 0, 0}, {1e-6, 0, 2}, &q), std::sqrt(4 + 1e-12), 1e-12);
  expectVec(q, 2e-6, 0, 0, 0);
}

TEST(Seg3, NearestPointInPlanLiesOnTheSegment) {
  Vec3 q;
  EXPECT_NEAR(seg3NearestPointXY({0, 0, 0}, {10, 0, 20}, {4, 3, -100}, &q), 3, 1e-12);
  expectVec(q, 4, 0, 8);  // z follows the plan fraction
  EXPECT_NEAR(seg3NearestPointXY({0, 0, 0}, {10, 0, 20}, {12, 0, 0}, &q), 2, 1e-12);
  expectVec(q, 10, 0, 20);
  // A vertical segment has no plan length: the nearer end in plan (a tie: b).
  EXPECT_NEAR(seg3NearestPointXY({1, 1, 0}, {1, 1, 5}, {4, 5, 1}, &q), 5, 1e-12);
  expectVec(q, 1, 1, 5);
}

TEST(Seg3, PolylineNearestFirstMinimumAndSinglePoints) {
  const Vec3 pts[] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  Vec3 q;
  int index = -1;
  EXPECT_NEAR(seg3PolylineNearest(pts, 4, {1, 1, 0}, &q, &index), 1, 1e-12);
  EXPECT_EQ(index, 1);
  expectVec(q, 1, 0, 0);
  EXPECT_NEAR(seg3PolylineNearest(pts, 4, {1, 2.5, 3}, &q, &index), std::sqrt(9.25), 1e-12);
  EXPECT_EQ(index, 3);
  EXPECT_NEAR(seg3PolylineNearestXY(pts, 4, {1, 2.5, 30}, &q, &index), 0.5, 1e-12);
  EXPECT_EQ(index, 3);
  EXPECT_NEAR(seg3PolylineNearestXY(pts, 1, {3, 4, 9}, &q, &index), 5, 1e-12);
  EXPECT_EQ(index, 1);
  expectVec(q, 0, 0, 0);
  EXPECT_NEAR(seg3PolylineNearest(pts, 1, {3, 4, 12}, &q, &index), 13, 1e-12);
  index = 77;
  EXPECT_LT(seg3PolylineNearest(pts, 0, {3, 4, 12}, &q, &index), 0);
  EXPECT_EQ(index, 77);
}

TEST(Seg3, ClosestPointsOfCrossingSegments) {
  Vec3 p, q;
  ASSERT_EQ(seg3ClosestPoints({-1, 0, 0}, {1, 0, 0}, {0.5, -1, 2}, {0.5, 1, 2}, &p, &q), 1);
  expectVec(p, 0.5, 0, 0);
  expectVec(q, 0.5, 0, 2);
  EXPECT_NEAR(seg3Distance({-1, 0, 0}, {1, 0, 0}, {0.5, -1, 2}, {0.5, 1, 2}, &p, &q), 2, 1e-12);
  // Parallel: no crossing; the distance is the smallest end distance.
  EXPECT_EQ(seg3ClosestPoints({0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {3, 1, 0}, &p, &q), 0);
  EXPECT_NEAR(seg3Distance({0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {3, 1, 0}, &p, &q), 1, 1e-12);
  expectVec(p, 0.5, 0, 0);  // a2 against the first segment
  expectVec(q, 0.5, 1, 0);
  // Skew, the projections do not cross: b1 to the second segment is nearest.
  EXPECT_NEAR(seg3Distance({0, 0, 0}, {1, 0, 0}, {2, -1, 1}, {2, 1, 1}, &p, &q), std::sqrt(2.0), 1e-12);
  expectVec(p, 1, 0, 0);
  expectVec(q, 2, 0, 1);
  // Degenerate first segment.
  EXPECT_EQ(seg3ClosestPoints({0, 0, 0}, {0, 0, 0}, {0, -1, 1}, {0, 1, 1}, &p, &q), 0);
  EXPECT_NEAR(seg3Distance({0, 0, 0}, {0, 0, 0}, {0, -1, 1}, {0, 1, 1}, &p, &q), 1, 1e-12);
}

TEST(Seg3, DistanceMatchesBruteForce) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int trial = 0; trial < 60; ++trial) {
    Vec3 a1{u(rng), u(rng), u(rng)}, b1{u(rng), u(rng), u(rng)}, a2{u(rng), u(rng), u(rng)}, b2{u(rng), u(rng), u(rng)};
    Vec3 p, q;
    double d = seg3Distance(a1, b1, a2, b2, &p, &q);
    double ref = bruteSegmentDistance(a1, b1, a2, b2);
    EXPECT_NEAR(d, ref, 1e-5) << "trial " << trial;
    EXPECT_NEAR(vec3Distance(p, q), d, 1e-9) << "trial " << trial;
  }
}

}  // namespace
