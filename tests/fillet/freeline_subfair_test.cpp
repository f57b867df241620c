// Sub-interval fairing of the spline method: the span stack, the corridor
// statistics and touching runs by hand, the in-place corridor iteration and
// the sub-interval fairing against the projected-gradient reference, and
// the interval splitting with corner fillets.
#include "fillet/freeline_subfair.h"

#include "fillet/fair_band.h"
#include "fillet/fair_corridor.h"
#include "fillet/freeline_geom.h"
#include "fillet_fixture.h"
#include "support/fair_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace fillettest;
using SubFair = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shortest curve with both ends held at the values y holds.
Vec tautBetweenEnds(const Vec& x, const Vec& lo, const Vec& up, Vec y) {
  std::vector<bool> free(y.size(), true);
  free.front() = free.back() = false;
  fairref::tautString(fairref::stretchedWeights(x), lo, up, free, &y);
  return y;
}

double lengthExcess(const Vec& x, const Vec& got, const Vec& shortest) {
  const Vec l = fairref::stretchedWeights(x);
  const double s = fairref::curveLength(l, shortest);
  return (fairref::curveLength(l, got) - s) / s;
}

// A channel of width 5 over 41 samples, flat to sample 20, then rising 5 per sample.
void bendCorridor(Vec* x, Vec* lo, Vec* up) {
  *x = range(41, 1.0);
  lo->clear();
  up->clear();
  for (int i = 0; i < 41; ++i) {
    lo->push_back(i <= 20 ? 0.0 : 5.0 * (i - 20));
    up->push_back(lo->back() + 5);
  }
}

TEST_F(SubFair, SpanStackGrowsByHundreds) {
  SpanStack s;
  ASSERT_EQ(spanStackInit(&s), 1);
  EXPECT_EQ(s.capacity, 100);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(spanStackPush(&s, i, 2 * i), 1);
  EXPECT_EQ(s.capacity, 300);
  EXPECT_EQ(s.top, 250);
  SpanPair p;
  for (int i = 249; i >= 0; --i) {
    ASSERT_EQ(spanStackPop(&s, &p), 1);
    EXPECT_EQ(spanStackSame(p.first, p.last, i, 2 * i), 1);
  }
  EXPECT_EQ(spanStackPop(&s, &p), 0);
  EXPECT_EQ(spanStackSame(1, 2, 1, 3), 0);
  EXPECT_EQ(spanStackSame(1, 2, 2, 2), 0);
  // A push that cannot grow the stack changes nothing.
  for (int i = 0; i < 300; ++i) ASSERT_EQ(spanStackPush(&s, i, i), 1);
  {
    FailGuard guard;
    memTestFailAfter(0);
    EXPECT_EQ(spanStackPush(&s, 7, 7), 0);
  }
  EXPECT_EQ(s.top, 300);
  EXPECT_EQ(s.capacity, 300);
  ASSERT_EQ(spanStackPop(&s, &p), 1);
  EXPECT_EQ(p.first, 299);
  spanStackFree(&s);
  EXPECT_EQ(s.pairs, nullptr);
  FailGuard guard;
  memTestFailAfter(0);
  EXPECT_EQ(spanStackInit(&s), 0);
  EXPECT_EQ(s.capacity, 0);
  spanStackFree(&s);
}

TEST_F(SubFair, ClampedReciprocalAndSafeStep) {
  const Vec v{0.0, -1e-20, 2.0, -4.0, 1e-17};
  Vec out(5);
  EXPECT_EQ(fairVecReciprocalClamped(5, v.data(), out.data()), 0);
  const Vec want{1e16, 1e16, 0.5, -0.25, 1e16};
  EXPECT_EQ(out, want);
  // A zero dual fails the plain step rule; clamped, dzlo / zlo = -1e-15 x 1e16
  // = -10 is the smallest ratio: step 0.85 / 10.
  const Vec el{1, 1}, eu{1, 1}, zlo{0, 1}, zup{1, 1}, dzlo{-1e-15, 0}, dzup{0, 0}, dy{1, -1};
  Vec scratch(2);
  double step = 0.5;
  EXPECT_EQ(fairCorridorStep(2, el.data(), eu.data(), zlo.data(), zup.data(), dzlo.data(), dzup.data(), dy.data(),
                             &step, scratch.data()),
            -1);
  EXPECT_EQ(fairCorridorStepSafe(2, el.data(), eu.data(), zlo.data(), zup.data(), dzlo.data(), dzup.data(),
                                 dy.data(), &step, scratch.data()),
            0);
  EXPECT_DOUBLE_EQ(step, 0.085);
  // One free value keeps the step.
  step = 0.5;
  fairCorridorStepSafe(1, el.data(), eu.data(), zlo.data(), zup.data(), dzlo.data(), dzup.data(), dy.data(), &step,
                       scratch.data());
  EXPECT_EQ(step, 0.5);
}

TEST_F(SubFair, GapStatsAndTouchRunsByHand) {
  double smallest, largest, mean;
  freeLineGapStats(Vec{0, 1, 2}.data(), Vec{1, 3, 6}.data(), 3, &smallest, &largest, &mean);
  EXPECT_EQ(smallest, 1.0);
  EXPECT_EQ(largest, 4.0);
  EXPECT_DOUBLE_EQ(mean, 2.0);  // (2 + 4) / 3: sample 0 is not summed

  struct Run {
    int index, kind;
    double clear;
  };
  struct Case {
    const char* what;
    Vec y;
    int merge;
    std::vector<Run> runs;
    int room;
  };
  // Lower bound 0, upper 1, tol 0.05; the clearance is that of the run's own samples.
  const Case cases[] = {
      {"upper then lower", {0.5, 0.98, 0.99, 0.5, 0.5, 0.01, 0.02, 0.5}, 1,
       {{1, 2, 0.98}, {2, 2, 0.98}, {5, 1, 0.98}, {6, 1, 0.98}}, 16},
      // Sample 0 never starts a run.
      {"sample 0", {1.0, 0.5, 0.5}, 1, {}, 16},
      // A run reaching the last sample ends there; one starting there is closed there.
      {"to the last sample", {0.5, 0.99, 0.99, 0.97}, 1, {{1, 2, 0.97}, {3, 2, 0.97}}, 16},
      {"at the last sample", {0.5, 0.5, 0.5, 0.99}, 1, {{3, 2, 0.99}, {3, 2, 0.99}}, 16},
      // Two upper runs merge across the gap, or stay apart without merge.
      {"merged", {0.5, 0.99, 0.5, 0.98, 0.5}, 1, {{1, 2, 0.98}, {3, 2, 0.98}}, 16},
      {"not merged", {0.5, 0.99, 0.5, 0.98, 0.5}, 0, {{1, 2, 0.99}, {1, 2, 0.99}, {3, 2, 0.98}, {3, 2, 0.98}}, 16},
      // A lower run between keeps them apart.
      {"kinds alternate", {0.5, 0.99, 0.01, 0.98, 0.5}, 1,
       {{1, 2, 0.99}, {1, 2, 0.99}, {2, 1, 0.99}, {2, 1, 0.99}, {3, 2, 0.98}, {3, 2, 0.98}}, 16},
      // Within tol but beyond the bound: continues a run, never starts one.
      {"beyond the bound", {0.5, 1.02, 0.99, 1.03, 0.5}, 1, {{2, 2, 0.99}, {3, 2, 0.99}}, 16},
      // Room for one run only.
      {"room", {0.5, 0.99, 0.5, 0.01, 0.5}, 1, {{1, 2, 0.99}, {1, 2, 0.99}}, 3},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.y.size());
    const Vec lo(n, 0.0), up(n, 1.0);
    std::vector<int> index(16, -1), kind(16, -1);
    Vec clear(16, -1);
    int count = 0;
    EXPECT_EQ(freeLineTouchRuns(c.merge, lo.data(), up.data(), c.y.data(), n, 0.05, 0.005, &smallest, &largest,
                                &mean, index.data(), kind.data(), &count, clear.data(), c.room),
              1);
    EXPECT_EQ(smallest, 1.0);
    ASSERT_EQ(count, static_cast<int>(c.runs.size())) << c.what;
    for (int k = 0; k < count; ++k) {
      EXPECT_EQ(index[k], c.runs[k].index) << c.what << " " << k;
      EXPECT_EQ(kind[k], c.runs[k].kind) << c.what << " " << k;
      EXPECT_DOUBLE_EQ(clear[k], c.runs[k].clear) << c.what << " " << k;
    }
    for (int k = count; k < 16; ++k) EXPECT_EQ(index[k], -1) << c.what;  // nothing written beyond
  }
}

TEST_F(SubFair, InPlaceIterationReachesTheShortestCurve) {
  // From the corridor's midpoints with both ends held: the length within
  // 1e-7 of the reference's shortest.
  TestRng rng(105);
  int compared = 0;
  for (int fam = 0; fam < 4; ++fam)
    for (int rep = 0; rep < 30; ++rep) {
      const RandomCorridor c = randomCorridor(rng, fam, 4, 39);
      const int n = static_cast<int>(c.x.size());
      Vec y(n);
      for (int i = 0; i < n; ++i) y[i] = 0.5 * (c.lo[i] + c.up[i]);
      const Vec ref = tautBetweenEnds(c.x, c.lo, c.up, y);
      const int16_t code = fairCorridorIterateInPlace(c.x.data(), c.lo.data(), c.up.data(), y.data(), n, 1);
      for (double v : y) EXPECT_TRUE(std::isfinite(v));
      EXPECT_EQ(y.front(), 0.5 * (c.lo.front() + c.up.front()));
      EXPECT_EQ(y.back(), 0.5 * (c.lo.back() + c.up.back()));
      if (code != 1) {
        EXPECT_EQ(fam, 2) << rep;  // only a value pushed off a sample without gap
        continue;
      }
      EXPECT_TRUE(insideAndFinite(c.lo, c.up, y)) << fam << " " << rep;
      EXPECT_LT(lengthExcess(c.x, y, ref), 5e-7) << fam << " " << rep;
      ++compared;
    }
  EXPECT_GT(compared, 100);
}

TEST_F(SubFair, InPlaceIterationEdgeCases) {
  // A start curve outside the corridor is clamped and fails, keeping the
  // clamped (finite) values: 10 % inside the bound it crossed.
  {
    const Vec x = range(5), lo(5, 0.0), up(5, 1.0);
    Vec y{0.5, 2.0, 0.5, -1.0, 0.5};
    EXPECT_EQ(fairCorridorIterateInPlace(x.data(), lo.data(), up.data(), y.data(), 5, 1), 0);
    EXPECT_NEAR(y[1], 0.9, 1e-15);
    EXPECT_NEAR(y[3], 0.1, 1e-15);
    EXPECT_EQ(y[0], 0.5);
    EXPECT_EQ(y[4], 0.5);
  }
  // An inner sample without gap: its slack is 0, the clamped reciprocal lets
  // the iteration go on, and the curve bends through that sample.
  {
    const Vec x = range(9), lo{0, 0, 0, 0, 3, 0, 0, 0, 0}, up{4, 4, 4, 4, 3, 4, 4, 4, 4};
    Vec y{1, 2, 2, 2, 3, 2, 2, 2, 1};
    EXPECT_EQ(fairCorridorIterateInPlace(x.data(), lo.data(), up.data(), y.data(), 9, 1), 1);
    EXPECT_EQ(y[4], 3.0);
    const Vec ref = tautBetweenEnds(x, lo, up, Vec{1, 2, 2, 2, 3, 2, 2, 2, 1});
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(y[i], ref[i], 1e-3) << i;
  }
  // Equal neighbours are separated first (1e-4 below the one before).
  {
    const Vec x = range(4), lo(4, -5.0), up(4, 5.0);
    Vec y{0, 0, 0, 0};
    EXPECT_EQ(fairCorridorIterateInPlace(x.data(), lo.data(), up.data(), y.data(), 4, 1), 1);
    for (double v : y) EXPECT_NEAR(v, 0.0, 1e-3);
  }
  const Vec x = range(3), lo(3, 0.0), up(3, 1.0);
  Vec y{0.5, kNaN, 0.5};
  EXPECT_EQ(fairCorridorIterateInPlace(x.data(), lo.data(), up.data(), y.data(), 3, 1), 0);
  EXPECT_EQ(fairCorridorIterateInPlace(x.data(), lo.data(), up.data(), nullptr, 3, 1), 0);
  EXPECT_EQ(fairCorridorIterateInPlace(x.data(), lo.data(), up.data(), y.data(), 1, 1), 0);
}

TEST_F(SubFair, SubIntervalsFairTheWholeCorridor) {
  // Straight midpoints touch nothing: one span, the midpoints stay.
  {
    const Vec x = range(11);
    Vec lo, up, out(11, 0.0);
    for (int i = 0; i < 11; ++i) {
      lo.push_back(0.5 * i - 2);
      up.push_back(0.5 * i + 2);
    }
    out[10] = 5.0;
    EXPECT_EQ(freeLineFairSubIntervals(x.data(), lo.data(), up.data(), out.data(), 11, 0), 1);
    for (int i = 0; i < 11; ++i) EXPECT_NEAR(out[i], 0.5 * i, 1e-12) << i;
  }
  // The bend: the curve leans on the corner; every stretch between contacts
  // is faired again with its ends held. The result is the shortest curve
  // between the held ends.
  Vec x, lo, up;
  bendCorridor(&x, &lo, &up);
  for (int keep = 0; keep < 2; ++keep) {
    Vec out(41, 0.0);
    out[0] = keep ? 4.5 : 123.0;  // kept, or replaced by the midpoint
    out[40] = 0.5 * (lo[40] + up[40]);
    EXPECT_EQ(freeLineFairSubIntervals(x.data(), lo.data(), up.data(), out.data(), 41, keep), 1) << keep;
    EXPECT_EQ(out[0], keep ? 4.5 : 2.5);
    EXPECT_EQ(out[40], 0.5 * (lo[40] + up[40]));
    EXPECT_TRUE(insideAndFinite(lo, up, out));
    Vec start(41, 0.0);
    start.front() = out[0];
    start.back() = out[40];
    const Vec ref = tautBetweenEnds(x, lo, up, start);
    EXPECT_LT(lengthExcess(x, out, ref), 1e-6) << keep;
  }
  // Random corridors: inside and as short as the reference.
  TestRng rng(1051);
  int compared = 0;
  for (int fam = 0; fam < 4; ++fam)
    for (int rep = 0; rep < 20; ++rep) {
      const RandomCorridor c = randomCorridor(rng, fam, 5, 60);
      const int n = static_cast<int>(c.x.size());
      Vec out(n, 0.0);
      out[n - 1] = 0.5 * (c.lo[n - 1] + c.up[n - 1]);
      const int16_t code = freeLineFairSubIntervals(c.x.data(), c.lo.data(), c.up.data(), out.data(), n, 0);
      for (double v : out) EXPECT_TRUE(std::isfinite(v));
      if (code < 1) {
        EXPECT_EQ(fam, 2) << rep;
        continue;
      }
      EXPECT_TRUE(insideAndFinite(c.lo, c.up, out)) << fam << " " << rep;
      Vec start(n, 0.0);
      start.front() = out.front();
      start.back() = out.back();
      EXPECT_LT(lengthExcess(c.x, out, tautBetweenEnds(c.x, c.lo, c.up, start)), 1e-6) << fam << " " << rep;
      ++compared;
    }
  EXPECT_GT(compared, 50);
}

TEST_F(SubFair, SubIntervalFailures) {
  Vec x, lo, up;
  bendCorridor(&x, &lo, &up);
  Vec out(41, 0.0);
  EXPECT_EQ(freeLineFairSubIntervals(x.data(), lo.data(), up.data(), out.data(), 1, 0), 0);
  EXPECT_EQ(freeLineFairSubIntervals(nullptr, lo.data(), up.data(), out.data(), 41, 0), 0);
  Vec bad = lo;
  bad[7] = kNaN;
  EXPECT_EQ(freeLineFairSubIntervals(x.data(), bad.data(), up.data(), out.data(), 41, 0), 0);
  out[40] = kNaN;
  EXPECT_EQ(freeLineFairSubIntervals(x.data(), lo.data(), up.data(), out.data(), 41, 0), 0);
  // Every allocation in turn: a failure (never a success), no leak.
  FailGuard guard;
  int failures = 0;
  for (int k = 0; k < 40; ++k) {
    Vec o(41, 0.0);
    o[40] = 0.5 * (lo[40] + up[40]);
    memTestFailAfter(k);
    const int16_t code = freeLineFairSubIntervals(x.data(), lo.data(), up.data(), o.data(), 41, 0);
    memTestFailAfter(-1);
    if (code == 1) break;
    EXPECT_LE(code, 0) << k;
    ++failures;
  }
  EXPECT_GE(failures, 4);  // the run lists, the stack and the first fairing at least
  EXPECT_LT(failures, 40);
}

TEST_F(SubFair, SplittingWithCornerFillets) {
  // A V-shaped band: the pieces meet at the middle with a turn the fillet
  // rounds off. A gentle V ends within 30 degrees; a steep one does not.
  struct Case {
    double slope;
    int16_t plain, fillets;
  };
  const Case cases[] = {{0.2, 1, 1}, {1.5, 1, 0}};
  for (const Case& c : cases) {
    const int n = 21;
    const Vec x = range(n);
    Vec lo, up;
    for (int i = 0; i < n; ++i) {
      const double v = c.slope * std::fabs(i - 10.0);
      lo.push_back(v - 0.6);
      up.push_back(v + 0.6);
    }
    Vec plain(n), filleted(n);
    freeLineMidpoints(lo.data(), up.data(), plain.data(), n);
    filleted = plain;
    EXPECT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), plain.data(), n, 0), c.plain) << c.slope;
    EXPECT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), filleted.data(), n, 1), c.fillets) << c.slope;
    EXPECT_TRUE(insideAndFinite(lo, up, filleted));
    if (c.fillets == 1) {
      double turnPlain = 0, turnFillet = 0;
      freeLineMaxTurn(x.data(), plain.data(), n, &turnPlain);
      freeLineMaxTurn(x.data(), filleted.data(), n, &turnFillet);
      EXPECT_LT(turnFillet, turnPlain);
      EXPECT_LE(turnFillet * 57.29577951308232, 30.0);
      EXPECT_NE(filleted[10], plain[10]);  // the corner sample is rounded
    }
  }
  // The fillet variant's piece list can run out of memory.
  const Vec x = range(5), lo(5, 0.0), up(5, 1.0);
  Vec y(5, 0.5);
  FailGuard guard;
  memTestFailAfter(1);  // the stack succeeds, the list of piece starts does not
  EXPECT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), y.data(), 5, 1), -1);
}

}  // namespace
