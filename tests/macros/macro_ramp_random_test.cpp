// The ramp on a closed path against an independent backward walk
// (tests/support/closed_ramp_reference) on random closed polygons: a few laps
// or a part of one, tiny perimeters, huge coordinates, ends that close only
// within 0.1, lap counts over the point cap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "macros/macro_ramp.h"
#include "support/closed_ramp_reference.h"
#include "support/rng.h"

namespace {

using testsupport::RampVec;

class MacroRampRandomTest : public macrotest::RunFixture {};

TEST_F(MacroRampRandomTest, ClosedPathRampMatchesTheBackwardWalk) {
  TestRng rng(0xc105edull);
  static const double kScales[] = {1e-4, 1.0, 50.0};
  static const double kOffsets[] = {0.0, 1e6};
  int compared = 0, nulls = 0, skipped = 0, multiLap = 0;
  for (int iter = 0; iter < 500; ++iter) {
    const int n = 3 + static_cast<int>(rng.next() % 18);
    const double scale = kScales[rng.next() % 3];
    const double off = kOffsets[rng.next() % 2];
    std::vector<RampVec> pts;
    for (int i = 0; i < n - 1; ++i) {
      const double a = 2 * 3.141592653589793 * i / (n - 1) + rng.uniform(-0.2, 0.2);
      const double rad = scale * rng.uniform(0.3, 1.0);
      pts.push_back({off + rad * std::cos(a), off + rad * std::sin(a), off * 0.5 + scale * rng.uniform(-0.2, 0.2)});
    }
    // The last point closes the path exactly or only within 0.1.
    const double gap = rng.next() % 2 ? 0.0 : std::fmin(0.05, scale * 0.1);
    pts.push_back({pts[0][0] + gap, pts[0][1] - gap * 0.5, pts[0][2]});
    double perimeter = 0.0;
    for (int i = 1; i < n; ++i) perimeter += std::hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]);
    const double laps = rng.next() % 4 == 0 ? rng.uniform(0.0, 1.0) : std::exp(rng.uniform(0.0, std::log(4000.0)));
    const double length = laps * perimeter;
    const double height = rng.uniform(0.1, 10.0);
    const double tilt = std::atan(height / length);
    const double used = height / std::tan(tilt);  // the length the ramp works with

    ToolPath* path = pathCreate(n, 0);
    ASSERT_NE(path, nullptr);
    for (const RampVec& p : pts) ASSERT_GE(pathAppend(path, 0.0, {p[0], p[1], p[2]}, 0, {0, 0, 1}, 0), 0);
    MacroDef def = macrotest::shapeDef(kMacroRampOnPath, 0.0);
    def.approachTilt = tilt;
    def.rampHeight = height;
    MacroPath* m = macroRampOnPath(path, def);
    char what[200];
    std::snprintf(what, sizeof what, "iter %d n %d scale %g offset %g laps %.17g height %.17g", iter, n, scale, off,
                  laps, height);
    const double whole = std::floor(used / perimeter);
    if (!(std::fabs(tilt) >= 1e-5) || !(std::fabs(std::tan(tilt)) >= 1e-5) || !(used >= 1e-5)) {
      EXPECT_EQ(m, nullptr) << what;  // too flat a slope, or no length to ramp over
      ++nulls;
      macroFree(m);
      pathFree(path);
      continue;
    }
    if (whole * (n - 1) > kMacroRampMaxPoints - 2 * n) {
      // Over the point cap: no ramp (and none near the cap is compared).
      if (whole > static_cast<double>(kMacroRampMaxPoints) / (n - 1)) {
        EXPECT_EQ(m, nullptr) << what;
      }
      ++nulls;
      macroFree(m);
      pathFree(path);
      continue;
    }
    const testsupport::ClosedRampReference ref = testsupport::closedRampRef(pts, height, used);
    if (ref.borderline || std::fabs(used / perimeter - std::round(used / perimeter)) < 1e-9 * (1 + whole)) {
      ++skipped;
      macroFree(m);
      pathFree(path);
      continue;
    }
    ASSERT_NE(m, nullptr) << what;
    ++compared;
    if (whole >= 2) ++multiLap;
    ASSERT_EQ(m->count, static_cast<int>(ref.points.size())) << what;
    const double tol = 1e-11 * (off + scale + height) * (1 + whole);
    for (int k = 0; k < m->count; ++k) {
      const RampVec& e = ref.points[k];
      ASSERT_NEAR(m->points[k].x, e[0], tol) << what << " point " << k;
      ASSERT_NEAR(m->points[k].y, e[1], tol) << what << " point " << k;
      ASSERT_NEAR(m->points[k].z, e[2], tol + 1e-9 * height) << what << " point " << k;
    }
    EXPECT_EQ(m->shape, kMacroRampAlongPath);
    EXPECT_EQ(m->pointAxes, nullptr);
    macroFree(m);
    pathFree(path);
  }
  EXPECT_GT(compared, 250);
  EXPECT_GT(multiLap, 120);
  EXPECT_GT(nulls, 10);
  EXPECT_LT(skipped, 20);
}

}  // namespace

namespace {

// XY length of the macro's polyline between points a and b (a <= b).
double planLength(const MacroPath* m, int a, int b) {
  double s = 0.0;
  for (int k = a + 1; k <= b; ++k)
    s += std::hypot(m->points[k].x - m->points[k - 1].x, m->points[k].y - m->points[k - 1].y);
  return s;
}

// The ramps along a path without axes read their heights off their own plan
// length: the zigzag rises by tan t per unit of its polyline from the run
// start, the forward-and-back ramp falls by tan t per unit from its top.
TEST_F(MacroRampRandomTest, RampsAlongThePathRiseWithTheirPlanLength) {
  TestRng rng(0xa1096a7bull);
  int zigzags = 0, forwardBack = 0, nulls = 0;
  for (int iter = 0; iter < 1500; ++iter) {
    const int n = 2 + static_cast<int>(rng.next() % 12);
    const double off = rng.next() % 3 == 0 ? 1e6 : 0.0;
    ToolPath* path = pathCreate(n, 0);
    ASSERT_NE(path, nullptr);
    Vec3 p{off + rng.uniform(-5, 5), off + rng.uniform(-5, 5), rng.uniform(-5, 5)};
    bool allSteep = true;
    for (int i = 0; i < n; ++i) {
      ASSERT_GE(pathAppend(path, 0.0, p, 0, {0, 0, 1}, 0), 0);
      // Steps in plan, coincident points, almost vertical steps.
      const int family = static_cast<int>(rng.next() % 5);
      const double len = family == 0 ? 0.0 : family == 1 ? 1e-7 : rng.uniform(0.01, 3.0);
      if (family >= 2) allSteep = false;
      const double a = rng.uniform(0, 6.283185307179586);
      p = {p.x + len * std::cos(a), p.y + len * std::sin(a), p.z + rng.uniform(-1, 1)};
    }
    const double radius = rng.next() % 2 ? 0.0 : rng.uniform(0.2, 4.0);
    macroSetRampRadius(radius);
    MacroDef def = macrotest::shapeDef(kMacroRampAlongPath, 5.0);
    def.rampHeight = rng.uniform(0.1, 6.0);
    def.approachTilt = macrotest::rad(rng.uniform(5.0, 80.0));
    const int i0 = static_cast<int>(rng.next() % (n - 1));
    char what[160];
    std::snprintf(what, sizeof what, "iter %d n %d i0 %d R %.17g h %.17g t %.17g", iter, n, i0, radius,
                  def.rampHeight, def.approachTilt);
    MacroPath* m = macroRampAlongPath(kMacroRampAlongPath, path, i0, def);
    if (!m) {
      // Only a run that has no plan length to ramp over gives none.
      double plan = 0.0;
      for (int i = i0 + 1; i < n; ++i) plan += vec2Distance(path->points[i - 1], path->points[i]);
      EXPECT_LT(plan, 1e-5) << what;
      ++nulls;
      pathFree(path);
      continue;
    }
    EXPECT_FALSE(allSteep && n > 2 && planLength(m, 0, m->count - 1) < 1e-5) << what;
    const double tanT = std::tan(def.approachTilt), h = def.rampHeight;
    const Vec3 start = path->points[i0];
    const double tol = 1e-9 * (1 + off + h);
    ASSERT_GE(m->count, 2) << what;
    EXPECT_NEAR(m->points[0].x, start.x, tol) << what;
    EXPECT_NEAR(m->points[0].y, start.y, tol) << what;
    if (radius > 0.0) {
      ++zigzags;
      EXPECT_EQ(m->points[0].z, start.z) << what;
      const double total = planLength(m, 0, m->count - 1);
      EXPECT_NEAR(total, h / tanT, 1e-5 + tol) << what;  // ends at the ramp length (within its 1e-5)
      for (int k = 0; k < m->count; ++k)
        ASSERT_NEAR(m->points[k].z, start.z + tanT * planLength(m, 0, k), tol + 1e-9 * h) << what << " point " << k;
    } else {
      ++forwardBack;
      const Vec3 top = m->points[m->count - 1];
      EXPECT_NEAR(top.x, start.x, tol) << what;
      EXPECT_NEAR(top.y, start.y, tol) << what;
      // zmin is the bottom; the top is h above it; heights fall with the
      // plan length walked down from the top, to zmin at the run start.
      const double zmin = m->points[0].z;
      EXPECT_LE(zmin, start.z) << what;
      EXPECT_NEAR(top.z, zmin + h, tol) << what;
      const int last = m->count - 1;
      for (int k = 1; k < last; ++k) {
        const double want = zmin + std::fmax(0.0, h - tanT * planLength(m, k, last));
        ASSERT_NEAR(m->points[k].z, want, tol + 1e-9 * h) << what << " point " << k;
      }
      // The plan length goes out and back: twice the half ramp length, or
      // less where the return ends at the run start.
      EXPECT_LE(planLength(m, 0, last), h / tanT + 1e-5 + tol) << what;
    }
    macroFree(m);
    pathFree(path);
  }
  EXPECT_GT(zigzags, 400);
  EXPECT_GT(forwardBack, 400);
  RecordProperty("nulls", nulls);
}

}  // namespace
