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

TEST_F(SplineCorrect, EndDirectionOnTheOtherSide) {
  // Band [-1, 1] over 0 .. 10, start direction (1, 0) from 0. Curve A
  // leaves downward, Pout upward (to 0.5 at sample 1): the two leave on
  // different sides, and Pout turns left of A, so the start line is clipped
  // between the narrowed lower bound and Pout.
  struct Case {
    const char* what;
    double after;      // Pout from sample 2 on
    bool touch;        // Pout on the lower bound at samples 5 .. 7
    int result;
    int index0;
  };
  const Case cases[] = {
      // Pout 0 from sample 2: the line y = 0 stays inside to the end.
      {"line stays inside", 0.0, false, 0, 0},
      // Pout -0.2 from sample 2: the line leaves above it there and keeps
      // to sample 1; no contact run follows.
      {"no contact run", -0.2, false, 0, 1},
      // With a contact run further on: its bounds before the start index
      // return to the narrowed ones, the start index stays 1, and Pout is
      // faired again.
      {"contact run", -0.2, true, 1, 1},
  };
  for (const Case& c : cases) {
    const int n = 11;
    Vec x = range(n), lo(n, -1.0), up(n, 1.0), out(n, c.after);
    out[0] = 0.0;
    out[1] = 0.5;
    if (c.touch)
      for (int i = 5; i <= 7; ++i) out[i] = -1.0;
    FreeLineTable* t = makeTable(x, lo, up, out);
    TableGuard g{t};
    Vec A(n, -0.2), B(n, 0.0), nlo(n, -0.9), nup(n, 0.9), clo(n, -0.5), cup(n, 0.9);
    A[0] = 0.0;
    A[1] = -0.5;
    clo[5] = clo[6] = clo[7] = -1.0;  // the run lies on the corrected bound
    int index[2] = {3, 8};
    const Vec2 S{1, 0};
    const int r = freeLineEndDirectionCorrect(t, 0, n - 1, 0.0, &S, 1, c.after, nullptr, 0, nlo.data(), nup.data(),
                                              clo.data(), cup.data(), index, A.data(), B.data());
    EXPECT_EQ(r, c.result) << c.what;
    if (c.result == 1 || c.index0 == 1) {
      EXPECT_EQ(index[0], c.index0) << c.what;
    }
    if (c.result != 1) continue;
    EXPECT_EQ(clo[0], -0.9) << c.what;
    EXPECT_EQ(clo[1], -0.9) << c.what;
    EXPECT_EQ(t->Pout[0], 0.0) << c.what;
    EXPECT_TRUE(insideAndFinite(clo, cup, column(t->Pout, n))) << c.what;
  }
  // On the same side with no sample between the two indices: no curve.
  const int n = 11;
  FreeLineTable* t = makeTable(range(n), Vec(n, -1.0), Vec(n, 1.0), Vec(n, 0.0));
  TableGuard g{t};
  Vec A(n, 0.0), B(n, 0.0), nlo(n, -0.9), nup(n, 0.9), clo = nlo, cup = nup;
  int index[2] = {4, 4};
  const Vec2 S{1, 0};
  EXPECT_EQ(freeLineEndDirectionCorrect(t, 0, n - 1, 0.0, &S, 1, 0.0, nullptr, 0, nlo.data(), nup.data(), clo.data(),
                                        cup.data(), index, A.data(), B.data()),
            0);
}

TEST_F(SplineCorrect, EndDirectionMemoryFailure) {
  // The other-side path with its contact run (as in the case above), every
  // allocation refused in turn: a failure or the corrected curve.
  FailGuard guard;
  const int n = 11;
  auto steps = testsupport::stepAllocationFailures(
      [&] {
        Vec out(n, -0.2);
        out[0] = 0.0;
        out[1] = 0.5;
        for (int i = 5; i <= 7; ++i) out[i] = -1.0;
        FreeLineTable* t = makeTable(range(n), Vec(n, -1.0), Vec(n, 1.0), out);
        if (!t) return true;  // refused before the call
        Vec A(n, -0.2), B(n, 0.0), nlo(n, -0.9), nup(n, 0.9), clo(n, -0.5), cup(n, 0.9);
        A[0] = 0.0;
        A[1] = -0.5;
        clo[5] = clo[6] = clo[7] = -1.0;
        int index[2] = {3, 8};
        const Vec2 S{1, 0};
        const int r = freeLineEndDirectionCorrect(t, 0, n - 1, 0.0, &S, 1, -0.2, nullptr, 0, nlo.data(), nup.data(),
                                                  clo.data(), cup.data(), index, A.data(), B.data());
        freeLineTableFree(t);
        // The fairing reports its own refused memory as no curve (0).
        return r == 1 || (memTestRefused() && r <= 0);
      },
      [](bool ok, bool, long step) { EXPECT_TRUE(ok) << "step " << step; });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 0);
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
