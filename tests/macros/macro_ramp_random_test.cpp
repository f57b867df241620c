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
  for (int iter = 0; iter < 1200; ++iter) {
    const int n = 3 + static_cast<int>(rng.next() % 10);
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
    const double laps = rng.next() % 4 == 0 ? rng.uniform(0.0, 1.0) : std::exp(rng.uniform(0.0, std::log(8000.0)));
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
  EXPECT_GT(compared, 600);
  EXPECT_GT(multiLap, 300);
  EXPECT_GT(nulls, 20);
  EXPECT_LT(skipped, 40);
}

}  // namespace
