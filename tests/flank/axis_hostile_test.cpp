// The axis smoothing, fairing and fan averaging on random hostile runs:
// coincident and tiny steps, huge coordinates, vertical stacks, axes nearly
// parallel, nearly opposite, vertical and turning across +-pi, huge and
// infinite radii, NaN points. Every call ends with one of its results; a
// success leaves unit axes, a failure that promises it leaves them as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "flank/auto_tilt.h"
#include "flank/axis_fair.h"
#include "flank/axis_smooth.h"
#include "geometry/toolpath.h"

namespace {

constexpr double kPiD = 3.14159265358979323846;

// `finite` is false when a point holds a NaN. The operations must still return one of their
// results then, but unit axes are not demanded.
struct HostileRun {
  std::vector<Vec3> pts, axes;
  bool finite = true;
};

// The length must not be 0, as nothing here guards the division. The callers keep one component
// clearly away from 0; in the random case z is at least 0.5.
Vec3 unit(const Vec3& v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

// The family picks the points and family % 4 the axes, so families 4 and 5 reuse the axes of 0 and
// 1. A run has 2 to 31 points, which includes runs shorter than the smoothing windows.
HostileRun hostileRun(std::mt19937& rng, int family) {
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 2 + int(rng() % 30);
  HostileRun r;
  const double scale = family == 1 ? 1e-9 : family == 2 ? 1e8 : 1.0;
  const Vec3 offset = family == 2 ? Vec3{3e8, -2e8, 1e7} : Vec3{0, 0, 0};
  Vec3 p = offset;
  // Starting 0.01 below pi with 0.004 per point, the azimuth passes pi at i = 3, where the
  // arctangent jumps to about -pi.
  const double a0 = kPiD - 0.01;
  for (int i = 0; i < n; ++i) {
    switch (family) {
      case 3:  // coincident points
        break;
      case 4:  // a vertical stack
        p.z += u(rng);
        break;
      default:
        // x never steps back, as 1 + u is not negative, while y stands still at every third point.
        // In family 1 the steps are below about 2e-9.
        p = {p.x + scale * (1 + u(rng)), p.y + scale * u(rng) * (i % 3), p.z + scale * 0.1 * u(rng)};
    }
    r.pts.push_back(p);
    Vec3 a;
    switch (family % 4) {
      case 0:  // nearly parallel, nearly vertical
        // The tilt stays below 2e-7, under the 1e-5 at which the fairing about z stops taking an
        // azimuth.
        a = unit({1e-7 * u(rng), 1e-7 * u(rng), 1});
        break;
      case 1:  // nearly opposite neighbours
        a = unit({i % 2 ? 1.0 : -1.0, 1e-9 * u(rng), 1e-9 * u(rng)});
        break;
      case 2:  // azimuth across +-pi
        a = unit({std::cos(a0 + 0.004 * i) * 0.6, std::sin(a0 + 0.004 * i) * 0.6, 0.8});
        break;
      default:
        a = unit({u(rng), u(rng), u(rng) + 1.5});
    }
    r.axes.push_back(a);
  }
  if (family == 5) {
    r.pts[n / 2].x = std::numeric_limits<double>::quiet_NaN();
    r.finite = false;
  }
  return r;
}

ToolPath* pathOf(const HostileRun& r) {
  ToolPath* p = pathAlloc(int32_t(r.pts.size()) + 2, 1);
  for (size_t i = 0; i < r.pts.size(); ++i) pathAppend(p, double(i), r.pts[i], 0, r.axes[i], 0);
  return p;
}

// The assertion ends only this helper at the first axis that is not finite; the caller goes on.
void expectUnit(const ToolPath* p, const char* what, int rep) {
  for (int i = 0; i < p->count; ++i) {
    const Vec3& a = p->axes[i];
    ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) << what << " rep " << rep << " " << i;
    EXPECT_NEAR(std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z), 1.0, 1e-9) << what << " rep " << rep << " " << i;
  }
}

// Exact comparison works for the family with a NaN as well, because the NaN sits in a point and
// the axes are finite.
void expectUnchanged(const ToolPath* p, const HostileRun& r, const char* what, int rep) {
  for (int i = 0; i < p->count; ++i) {
    EXPECT_EQ(p->axes[i].x, r.axes[i].x) << what << " rep " << rep << " " << i;
    EXPECT_EQ(p->axes[i].y, r.axes[i].y) << what << " rep " << rep << " " << i;
    EXPECT_EQ(p->axes[i].z, r.axes[i].z) << what << " rep " << rep << " " << i;
  }
}

TEST(AxisHostile, EveryOperationEndsWithItsResults) {
  std::mt19937 rng(4848);
  const double inf = std::numeric_limits<double>::infinity();
  for (int rep = 0; rep < 240; ++rep) {
    // Values kept between calls, such as the azimuth scale, go back to their start, so a
    // repetition does not depend on the one before.
    axisSmoothResetRun();
    const int family = rep % 6;
    const HostileRun r = hostileRun(rng, family);
    {
      // The operations change the axes in place, so each call gets a fresh path built from the
      // same run.
      ToolPath* p = pathOf(r);
      EXPECT_EQ(axisLimitStep(p), 1);
      if (r.finite) expectUnit(p, "limit step", rep);
      pathFree(p);
    }
    for (double radius : {20.0, 1e-3, 1e12, inf}) {
      ToolPath* p = pathOf(r);
      EXPECT_EQ(axisSmoothAngles(p, radius), 1) << rep;
      if (r.finite) expectUnit(p, "smooth angles", rep);
      pathFree(p);
    }
    for (int window : {4, 5, 9}) {
      ToolPath* p = pathOf(r);
      // The length of 1e8 matches the coordinates of family 2. The result -2 is not accepted: it
      // stands for a window below 4, and none is used here.
      const int res = axisSmoothUpperCurve(p, window, family == 2 ? 1e8 : 10.0, 1);
      EXPECT_TRUE(res == 0 || res == -1 || res == -5) << rep << " " << res;
      if (res == 0 && r.finite) expectUnit(p, "upper curve", rep);
      if (res != 0) expectUnchanged(p, r, "upper curve refused", rep);
      pathFree(p);
    }
    for (int c = 1; c <= 3; ++c) {
      ToolPath* p = pathOf(r);
      const int res = fairAxisAngles(p, 10.0, c);
      // The path exists and has axes, so -1 cannot be a proper answer here.
      EXPECT_TRUE(res == 1 || res == -2) << rep << " " << res;
      if (res == 1 && r.finite) expectUnit(p, "fairing", rep);
      if (res == -2) expectUnchanged(p, r, "fairing refused", rep);
      pathFree(p);
    }
    for (double radius : {5.0, 1e-4, 1e9, inf}) {
      ToolPath* p = pathOf(r);
      // pathOf stores the plain index as parameter; the averaging is given arc lengths instead.
      pathSetArcParams(p);
      const int res = tiltFanAverage(p, radius, 1 + rep % 2, 0.3);
      EXPECT_TRUE(res == 1 || res == -1) << rep << " " << res;
      if (res == 1 && r.finite) expectUnit(p, "fan", rep);
      if (res == -1) expectUnchanged(p, r, "fan refused", rep);
      pathFree(p);
    }
  }
}

}  // namespace
