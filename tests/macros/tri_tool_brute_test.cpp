// The torus solid against single triangles, judged by brute force: the solid
// is every point within the corner radius of the flat disc (ring radius) at
// the tube centres, so it meets a triangle exactly when some point of the
// triangle lies that close to the disc. The triangle is sampled on a fine
// barycentric grid; cases within the sampling error of touching are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "macros/macro_ins_geom.h"
#include "surface/surf_model.h"

namespace {

double discDistance(const Vec3& q, const Vec3& c, double ring) {
  const double rho = std::hypot(q.x - c.x, q.y - c.y);
  return std::hypot(std::max(0.0, rho - ring), q.z - c.z);
}

// Smallest sampled distance of the triangle to the disc, and the sampling
// spacing (the true distance is at most that much smaller).
double sampledDistance(const Triangle3& t, const Vec3& c, double ring, double* spacing) {
  const int n = 120;
  double best = HUGE_VAL;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) {
      const double a = double(i) / n, b = double(j) / n, w = 1.0 - a - b;
      const Vec3 q{w * t.p[0].x + a * t.p[1].x + b * t.p[2].x, w * t.p[0].y + a * t.p[1].y + b * t.p[2].y,
                   w * t.p[0].z + a * t.p[1].z + b * t.p[2].z};
      best = std::min(best, discDistance(q, c, ring));
    }
  double longest = 0.0;
  for (int k = 0; k < 3; ++k) longest = std::max(longest, vec3Distance(t.p[k], t.p[(k + 1) % 3]));
  *spacing = longest / n;
  return best;
}

TEST(TriToolBrute, RandomTrianglesAgainstTheSolid) {
  std::mt19937 rng(5216);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  struct ToolRow {
    int16_t type;
    double radius, corner;
  };
  const ToolRow tools[] = {{kToolTorus, 2.0, 0.5}, {kToolTorus, 1.0, 0.05}, {kToolBall, 1.0, 1.0},
                           {kToolTorus, 1e-3, 2e-4}, {kToolTorus, 500.0, 100.0}};
  int meets = 0, misses = 0, ambiguous = 0;
  for (const ToolRow& tr : tools) {
    const ToolShape tool{tr.type, tr.radius, tr.corner, 0, 0, 0, 0, 0, 0};
    const double s = tr.radius, ring = tr.radius - tr.corner;
    for (int trial = 0; trial < 300; ++trial) {
      const Vec3 c{s * u(rng), s * u(rng), s * u(rng)};
      Triangle3 t;
      const int family = trial % 6;
      for (int k = 0; k < 3; ++k) t.p[k] = Vec3{c.x + 1.6 * s * u(rng), c.y + 1.6 * s * u(rng), c.z + 1.6 * s * u(rng)};
      if (family == 1) {  // vertical: edges along the axis
        t.p[1] = Vec3{t.p[0].x, t.p[0].y, t.p[0].z + 2 * s * u(rng)};
        t.p[2] = Vec3{t.p[0].x + 1e-9 * u(rng), t.p[0].y + s * u(rng), t.p[2].z};
      } else if (family == 2) {  // level, at or near a tube's top or bottom
        const double z = c.z + tr.corner * (trial % 12 < 6 ? 1.0 : -1.0) * (1.0 + 1e-3 * u(rng));
        for (int k = 0; k < 3; ++k) t.p[k].z = z;
      } else if (family == 3) {  // almost level
        for (int k = 0; k < 3; ++k) t.p[k].z = t.p[0].z + 1e-7 * s * u(rng);
      } else if (family == 4) {  // two coincident corners: a segment
        t.p[2] = t.p[1];
      } else if (family == 5) {  // tiny
        for (int k = 1; k < 3; ++k)
          t.p[k] = Vec3{t.p[0].x + 1e-3 * s * u(rng), t.p[0].y + 1e-3 * s * u(rng), t.p[0].z + 1e-3 * s * u(rng)};
      }
      double spacing = 0.0;
      const double d = sampledDistance(t, c, ring, &spacing);
      const double margin = 1e-4 * s + 2e-5;
      const int got = triToolIntersects(t, tool, c);
      if (d < tr.corner - margin) {
        ++meets;
        EXPECT_EQ(got, 1) << "type " << tr.type << " R " << tr.radius << " trial " << trial << " distance " << d;
      } else if (d - spacing > tr.corner + margin) {
        ++misses;
        EXPECT_EQ(got, 0) << "type " << tr.type << " R " << tr.radius << " trial " << trial << " distance " << d;
      } else {
        ++ambiguous;
      }
    }
  }
  EXPECT_GT(meets, 200);
  EXPECT_GT(misses, 200);
  EXPECT_LT(ambiguous, 300);
}

}  // namespace
