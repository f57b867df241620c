// Corridor corrections of the spline method: the slope measure, the contact
// correction with its pins, and the correction and fairing passes.
#include "fillet/freeline_correct.h"

#include "fillet_fixture.h"
#include "support/alloc_steps.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace fillettest;
using SplineCorrect = FilletTest;

TEST_F(SplineCorrect, SlopeMeasureByHand) {
  struct Case {
    const char* what;
    Vec para, bound;
    int i;
    double measure;
  };
  const double s45 = std::sqrt(0.5);
  const Case cases[] = {
      {"flat", {0, 1, 2, 3}, {1, 1, 1, 1}, 0, 0.0},
      {"45 degrees", {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, 1, s45},
      // The mean over the samples visited: a step of 1 up at the second.
      {"one step", {0, 1, 2}, {0, 0, 1}, 0, (0 + 1 / std::sqrt(5.0)) / 2},
      // The window ends after the first sample 5 or more away.
      {"window", {0, 5, 6}, {0, 5, 100}, 0, s45},
      // Five samples at most.
      {"five", {0, 1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0, 100}, 0, 0.0},
      // No sample after i: 0 (not 0 / 0); a sample at the same parameter
      // and value counts 0.
      {"last sample", {0, 1, 2}, {0, 5, 9}, 2, 0.0},
      {"duplicate", {0, 0, 1}, {0, 0, 1}, 0, s45 / 2},
  };
  for (const Case& c : cases) {
    const double m = freeLineSlopeMeasure(c.para.data(), c.bound.data(), static_cast<int>(c.para.size()), c.i);
    EXPECT_NEAR(m, c.measure, 1e-12) << c.what;
    EXPECT_TRUE(std::isfinite(m)) << c.what;
  }
}

// A corridor [0, 10] over 0, 0.2, .. 10 (51 samples) with the curve at 5,
// on the lower bound at the given samples.
struct Touching {
  Vec x = range(51, 0.2), lo = Vec(51, 0.0), up = Vec(51, 10.0), y = Vec(51, 5.0);
  explicit Touching(int from, int to) {
    for (int i = from; i <= to; ++i) y[i] = 0.0;
  }
};

TEST_F(SplineCorrect, ContactRunsArePinnedByHand) {
  // The clearance of every run is 10, f = 0.1: the margin is 1, the lower
  // bound at a pin becomes 1.
  struct Case {
    const char* what;
    int from, to;
    double mindist;
    std::vector<int> pins;
  };
  const Case cases[] = {
      // 0.6 long: its middle sample only.
      {"short run", 20, 23, 100, {21}},
      // 6 long: its first sample, then every Mindist 2 in parameter.
      {"long run", 10, 40, 2, {10, 20, 30, 40}},
      // A pin at every sample: of the neighbours only the last keeps it.
      {"adjacent pins", 10, 16, 0.1, {16}},
  };
  for (const Case& c : cases) {
    Touching k(c.from, c.to);
    EXPECT_EQ(freeLineContactCorrect(k.x.data(), k.lo.data(), k.up.data(), k.y.data(), nullptr, nullptr, nullptr, 51,
                                     20, -20, 5, 0.05, 0.1, c.mindist),
              1)
        << c.what;
    Vec expected(51, 0.0);
    for (int p : c.pins) expected[p] = 1.0;
    for (int i = 0; i < 51; ++i) {
      EXPECT_NEAR(k.lo[i], expected[i], 1e-12) << c.what << " at " << i;
      EXPECT_EQ(k.up[i], 10.0) << c.what << " at " << i;
    }
  }
}

TEST_F(SplineCorrect, CorridorWithoutContactBecomesTheBand) {
  struct Case {
    const char* what;
    double bottom, top;
    double lo, up;  // the corridor afterwards
  };
  const Case cases[] = {
      {"band", 3, 7, 3, 7},
      // Narrower than e: widened by e on both sides.
      {"narrow band", 4.99, 5.01, 4.94, 5.06},
      // The curve's ends outside the band: the corridor stays.
      {"ends outside", 6, 7, 0, 10},
  };
  for (const Case& c : cases) {
    Touching k(1, 0);  // no contact
    freeLineContactCorrect(k.x.data(), k.lo.data(), k.up.data(), k.y.data(), nullptr, nullptr, nullptr, 51, c.top,
                           c.bottom, 5, 0.05, 0.1, 100);
    for (int i = 0; i < 51; ++i) {
      EXPECT_NEAR(k.lo[i], c.lo, 1e-12) << c.what;
      EXPECT_NEAR(k.up[i], c.up, 1e-12) << c.what;
    }
  }
}

TEST_F(SplineCorrect, UnchangedRunsShiftTheCorridorWithinItsBounds) {
  // The curve lies on the lower bound where the corridor is 0.001 wide
  // (samples 0 .. 4), in the middle where it is 2 wide. The margin 0.0008
  // changes no sample by more than 0.001, so the whole corridor is shifted
  // inward by (2 s + 1) min(gap, 10) f = 1e-4 on the flat bounds. Where
  // that leaves less than e = 0.05, a blend with the level (5, held to the
  // corridor) keeps 0.00075 only, still less than e: those samples keep
  // their bounds (the plain blend 0.75 (U0 + level) would put them near 4).
  const int n = 11;
  Vec x = range(n), lo(n, 0.0), up(n, 2.0), y(n, 1.0);
  for (int i = 0; i <= 4; ++i) {
    up[i] = 0.001;
    y[i] = 0.0;
  }
  freeLineContactCorrect(x.data(), lo.data(), up.data(), y.data(), nullptr, nullptr, nullptr, n, 20, -20, 5, 0.05,
                         0.1, 100);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(lo[i], i <= 4 ? 0.0 : 1e-4, 1e-15) << i;
    EXPECT_NEAR(up[i], i <= 4 ? 0.001 : 2 - 1e-4, 1e-15) << i;
  }
}

TEST_F(SplineCorrect, ContactCorrectionMemoryFailure) {
  FailGuard guard;
  auto steps = testsupport::stepAllocationFailures(
      [&] {
        Touching k(10, 40);
        const Vec lo0 = k.lo;
        const int r = freeLineContactCorrect(k.x.data(), k.lo.data(), k.up.data(), k.y.data(), nullptr, nullptr,
                                             nullptr, 51, 20, -20, 5, 0.05, 0.1, 2);
        return r == 1 || (r == -1 && k.lo == lo0);
      },
      [](bool ok, bool, long) { EXPECT_TRUE(ok); });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 0);
}

}  // namespace
