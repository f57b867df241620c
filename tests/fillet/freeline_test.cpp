// The free-line table, the keep-start switch and the first method's
// shortcuts, hull chains, straight fit, greedy lines and corner fillets.
// Expected values are worked out by hand in the comments.
#include "fillet/freeline.h"

#include "fillet_fixture.h"
#include "framework/run_reset.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace fillettest;
using FreeLine = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

int16_t firstMethod(const Vec& x, const Vec& lo, const Vec& up, Vec* out) {
  return freeLineFirstMethod(x.data(), lo.data(), up.data(), out->data(), static_cast<int>(x.size()));
}

TEST_F(FreeLine, TableCreateScaleFree) {
  for (int count : {0, 1, 5}) {
    FreeLineTable* t = freeLineTableCreate(count);
    ASSERT_NE(t, nullptr) << count;
    EXPECT_EQ(t->MaxCount, 4 * count);
    EXPECT_EQ(t->Count, count);
    EXPECT_EQ(t->Eps, 0.05);
    EXPECT_EQ(t->Inserted, 0);
    for (int i = 0; i < t->MaxCount; ++i) {
      EXPECT_EQ(t->Para[i], 0.0);
      EXPECT_EQ(t->Plower[i], 0.0);
      EXPECT_EQ(t->Pupper[i], 0.0);
      EXPECT_EQ(t->Pout[i], 0.0);
      EXPECT_EQ(t->InsertedFlags[i], 0);
      t->Pout[i] = 1.0;  // the whole room is writable
    }
    freeLineTableFree(t);
  }
  // A negative count, or a room beyond the int range (4 x count in 64 bits).
  EXPECT_EQ(freeLineTableCreate(-1), nullptr);
  EXPECT_EQ(freeLineTableCreate(INT_MAX / 4 + 1), nullptr);
  EXPECT_EQ(freeLineTableCreate(INT_MAX), nullptr);
  freeLineTableFree(nullptr);

  // Degrees and back; Para and the samples beyond Count stay.
  FreeLineTable* t = freeLineTableCreate(3);
  ASSERT_NE(t, nullptr);
  const Vec vals{0.1, -2.5, 3.141592653589793};
  for (int i = 0; i < 4; ++i) {
    t->Para[i] = i + 0.5;
    t->Plower[i] = t->Pupper[i] = t->Pout[i] = i < 3 ? vals[i] : 7.0;
  }
  t->Count = 3;
  freeLineTableScale(t, kFreeLineRadToDeg);
  EXPECT_NEAR(t->Pupper[2], 180.0, 1e-12);
  freeLineTableScale(t, kFreeLineDegToRad);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(t->Plower[i], vals[i], 1e-15);
    EXPECT_NEAR(t->Pupper[i], vals[i], 1e-15);
    EXPECT_NEAR(t->Pout[i], vals[i], 1e-15);
    EXPECT_EQ(t->Para[i], i + 0.5);
  }
  EXPECT_EQ(t->Pout[3], 7.0);
  freeLineTableScale(nullptr, 2.0);
  freeLineTableFree(t);
}

TEST_F(FreeLine, TableAllocationFailuresGiveNull) {
  FailGuard guard;
  for (int k = 0; k < 6; ++k) {  // the record, then each of the five arrays
    memTestFailAfter(k);
    EXPECT_EQ(freeLineTableCreate(10), nullptr) << k;
  }
  memTestFailAfter(6);
  FreeLineTable* t = freeLineTableCreate(10);
  EXPECT_NE(t, nullptr);
  freeLineTableFree(t);
}

TEST_F(FreeLine, ShortcutsByHand) {
  struct Case {
    const char* what;
    Vec x, lo, up;
    int keep;
    double start;  // Pout[0] on entry
    int16_t code;
    Vec want;      // empty: not checked here
    double tol;
  };
  const Case cases[] = {
      // Largest lower 1, smallest upper 2: 1 + 0.3 (2 - 1).
      {"common band", range(4), {0, 1, 0.5, 0}, {3, 4, 2, 5}, 0, 0, 1, {1.3, 1.3, 1.3, 1.3}, 0},
      // No common band (largest lower 1.5, smallest upper 0.5); both hull
      // chains are the bounds, the fit takes their slope 0.5 through the
      // middle; the ends differ by 2 (114.6 < 120).
      {"straight line", range(5), {-0.5, 0, 0.5, 1, 1.5}, {0.5, 1, 1.5, 2, 2.5}, 0, 0, 1, {0, 0.5, 1, 1.5, 2}, 0},
      // Keep-start refuses the line; the faired string from the kept 0 to
      // the end midpoint is that same line, exactly.
      {"line with keep-start", range(5), {-0.5, 0, 0.5, 1, 1.5}, {0.5, 1, 1.5, 2, 2.5}, 1, 0, 500,
       {0, 0.5, 1, 1.5, 2}, 0},
      // Ends 2.5 apart fail the turn check; the free start rises to the
      // narrowed upper bound 0.5 - 0.2 and the string runs straight to 2.5.
      {"turn check", range(6), {-0.5, 0, 0.5, 1, 1.5, 2}, {0.5, 1, 1.5, 2, 2.5, 3}, 0, 0, 500,
       {0.3, 0.74, 1.18, 1.62, 2.06, 2.5}, 1e-4},
      // Two samples: the end midpoints, or the kept start.
      {"two samples", {0, 1}, {0, 5}, {1, 6}, 0, 0, 1, {0.5, 5.5}, 0},
      {"two samples, kept start", {0, 1}, {0, 5}, {1, 6}, 1, 0.8, 1, {0.8, 5.5}, 0},
      {"two samples, kept start outside", {0, 1}, {0, 5}, {1, 6}, 1, 2.0, 0, {}, 0},
      // Three samples skip the straight fit: the string from the narrowed
      // upper bound 0.4 to the end midpoint 2.25.
      {"three samples", range(3), {0, 1, 2}, {0.5, 1.5, 2.5}, 0, 0, 500, {0.4, 1.325, 2.25}, 1e-4},
      // Zero width everywhere: the narrowing is 0, the start curve sits on
      // the bounds, the iteration stops at once and keeps it.
      {"zero width", range(5), {0, 1, 0, 1, 0}, {0, 1, 0, 1, 0}, 0, 0, 500, {0, 1, 0, 1, 0}, 0},
  };
  for (const auto& c : cases) {
    freeLineSetKeepStart(c.keep);
    Vec out(c.x.size(), 0.0);
    out[0] = c.start;
    EXPECT_EQ(firstMethod(c.x, c.lo, c.up, &out), c.code) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(out[i], c.want[i], c.tol) << c.what << " " << i;
    if (c.code > 0) {
      EXPECT_TRUE(insideAndFinite(c.lo, c.up, out)) << c.what;
    }
  }
}

TEST_F(FreeLine, TurnLimitOfTheStraightLine) {
  // The degree factor applies to degree values: ends up to 120 / 57.29577951308232
  // = 2.0943951 apart pass.
  for (double rise : {2.0943, 2.0945}) {
    const Vec x = range(5);
    Vec lo(5), up(5), out(5, 0.0);
    for (int i = 0; i < 5; ++i) {
      lo[i] = rise / 4 * i - 0.5;
      up[i] = rise / 4 * i + 0.5;
    }
    EXPECT_EQ(firstMethod(x, lo, up, &out), rise < 2.0944 ? 1 : 500) << rise;
  }
}

TEST_F(FreeLine, BadInputLeavesPoutAlone) {
  struct Case {
    const char* what;
    Vec x, lo, up;
    int keep;
    double start;
    int16_t code;
  };
  const Vec x = range(4), lo{0, 0, 0, 0}, up{1, 1, 1, 1};
  const Case cases[] = {
      {"inverted at one sample", x, {0, 2, 0, 0}, up, 0, 0, -3},
      {"NaN parameter", {0, kNaN, 2, 3}, lo, up, 0, 0, 0},
      {"NaN lower", x, {0, 0, kNaN, 0}, up, 0, 0, 0},
      {"infinite upper", x, lo, {1, kInf, 1, 1}, 0, 0, 0},
      {"negative infinite lower", x, {-kInf, 0, 0, 0}, up, 0, 0, 0},
      {"NaN kept start", x, lo, up, 1, kNaN, 0},
      {"infinite kept start", x, lo, up, 1, kInf, 0},
  };
  for (const auto& c : cases) {
    freeLineSetKeepStart(c.keep);
    Vec out{c.start, 9, 9, 9};
    const Vec before = out;
    EXPECT_EQ(firstMethod(c.x, c.lo, c.up, &out), c.code) << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::isnan(before[i]))
        EXPECT_TRUE(std::isnan(out[i])) << c.what;
      else
        EXPECT_EQ(out[i], before[i]) << c.what;
    }
  }
  // A NaN start is no input while keep-start is off.
  freeLineSetKeepStart(0);
  Vec out{kNaN, 9, 9, 9};
  EXPECT_EQ(firstMethod(x, lo, up, &out), 1);
  // Fewer than two samples: 0 through the entry, -1 from the method itself.
  Vec one{5.0};
  EXPECT_EQ(freeLineFirstMethod(x.data(), lo.data(), up.data(), one.data(), 1), 0);
  EXPECT_EQ(freeLineFirstMethod(x.data(), lo.data(), up.data(), one.data(), 0), 0);
  EXPECT_EQ(one[0], 5.0);
  EXPECT_EQ(freeLineFirstMethodRun(x.data(), lo.data(), up.data(), one.data(), 1), -1);
  EXPECT_EQ(freeLineFirstMethodRun(nullptr, lo.data(), up.data(), out.data(), 4), -1);
}

TEST_F(FreeLine, KeepStartSwitchPersistsAndResets) {
  const Vec x = range(5), lo{-0.5, 0, 0.5, 1, 1.5}, up{0.5, 1, 1.5, 2, 2.5};
  Vec out(5, 0.0);
  freeLineSetKeepStart(1);
  EXPECT_EQ(firstMethod(x, lo, up, &out), 500);
  out.assign(5, 0.0);
  EXPECT_EQ(firstMethod(x, lo, up, &out), 500);  // still on
  EXPECT_EQ(freeLineKeepStart(), 1);
  freeLineSetKeepStart(0x10000);  // only the low 16 bits count
  EXPECT_EQ(firstMethod(x, lo, up, &out), 1);
  freeLineSetKeepStart(1);
  runResetAll();  // a run start puts it off
  EXPECT_EQ(freeLineKeepStart(), 0);
  EXPECT_EQ(firstMethod(x, lo, up, &out), 1);
}

TEST_F(FreeLine, HullChainsTakeTheNearestOfEqualSlopes) {
  auto chainOf = [](const std::vector<FreeLinePoint>& pts, bool upper) {
    std::vector<FreeLinePoint> c(pts.size());
    const int m = upper ? freeLineUpperHullChain(pts.data(), static_cast<int>(pts.size()), c.data())
                        : freeLineLowerHullChain(pts.data(), static_cast<int>(pts.size()), c.data());
    Vec xs;
    for (int i = 0; i < m; ++i) xs.push_back(c[i].x);
    return xs;
  };
  // From (0,0) the slopes to (1,1) and (2,2) tie: (1,1) is taken first.
  const std::vector<FreeLinePoint> ties{{0, 0}, {1, 1}, {2, 2}, {3, 0}};
  EXPECT_EQ(chainOf(ties, true), (Vec{0, 1, 2, 3}));
  EXPECT_EQ(chainOf(ties, false), (Vec{0, 3}));
  // A point within 1e-8 in x of the current one is passed over.
  const std::vector<FreeLinePoint> close{{0, 0}, {1e-9, 5}, {1, 0}};
  EXPECT_EQ(chainOf(close, true), (Vec{0, 1}));
  // Slopes are compared from -1000 (+1000): a steeper drop ends the chain.
  const std::vector<FreeLinePoint> steep{{0, 0}, {1, -2000}};
  EXPECT_EQ(chainOf(steep, true), (Vec{0}));
  EXPECT_EQ(chainOf(steep, false), (Vec{0, 1}));
  EXPECT_TRUE(chainOf({{0, 0}}, true).empty());
}

TEST_F(FreeLine, ChainSampling) {
  const std::vector<FreeLinePoint> chain{{0, 0}, {2, 2}, {3, 0}};
  const Vec x{0, 1, 2, 2.5, 3};
  Vec out(5, 9.0);
  ASSERT_EQ(freeLineChainSample(x.data(), 5, chain.data(), 3, out.data()), 1);
  EXPECT_EQ(out, (Vec{0, 1, 2, 1, 0}));
  // Beyond the chain's end its last segment goes on.
  const std::vector<FreeLinePoint> shortChain{{0, 0}, {1, 1}};
  const Vec x3{0, 1, 2};
  Vec out3(3);
  ASSERT_EQ(freeLineChainSample(x3.data(), 3, shortChain.data(), 2, out3.data()), 1);
  EXPECT_EQ(out3, (Vec{0, 1, 2}));
  // A segment shorter than 1e-5, a one-point chain, one sample: no sampling.
  const std::vector<FreeLinePoint> tiny{{0, 0}, {5e-6, 1}, {1, 1}};
  EXPECT_EQ(freeLineChainSample(x3.data(), 3, tiny.data(), 3, out3.data()), 0);
  EXPECT_EQ(freeLineChainSample(x3.data(), 3, shortChain.data(), 1, out3.data()), 0);
  EXPECT_EQ(freeLineChainSample(x3.data(), 1, shortChain.data(), 2, out3.data()), 0);
}

TEST_F(FreeLine, OnePointHullChainSkipsTheStraightLine) {
  // The lower bound drops steeper than the chain's slope limit, so its hull
  // chain is a single point: no straight line is tried and the fairing runs.
  const Vec x{0, 0.001, 0.002, 0.003, 0.004};
  const Vec lo{0, -3, -6, -9, -12}, up{1, -2, -5, -8, -11};
  Vec out(5, 0.0);
  const int16_t code = firstMethod(x, lo, up, &out);
  EXPECT_EQ(code, 500);
  EXPECT_TRUE(insideAndFinite(lo, up, out));
}

TEST_F(FreeLine, LineFitIsCheckedAgainstTheCorridor) {
  // Sample 1 lies 1e-9 after sample 0, so the hull chains pass over it: the
  // chain of the lower bound is 0 everywhere, that of the upper bound runs
  // 1, 0.4 (x 1), 1 (x 3). The fit between them, slope 0.15 through
  // (2, 0.35), gives 0.05 at sample 1, below its lower bound 0.5.
  const Vec x{0, 1e-9, 1, 2, 3}, lo{0, 0.5, 0, 0, 0}, up{1, 1, 0.4, 1, 1};
  Vec out(5, 0.0);
  const int16_t code = firstMethod(x, lo, up, &out);
  EXPECT_NE(code, 1);
  if (code > 0) {
    EXPECT_TRUE(insideAndFinite(lo, up, out)) << code;
  }
}

TEST_F(FreeLine, StraightFitSlopeRules) {
  // Seven samples, k = 3; far bounds elsewhere. Lower slopes around k: fL, gL;
  // upper: fU, gU; the line passes through (3, (L3 + U3) / 2).
  struct Case {
    const char* what;
    double L2, L3, L4, U2, U3, U4;
    double slope;  // of the fitted line
  };
  const Case cases[] = {
      // fU, gU = 0.5, 1.5: their mean 1 lies between fL = 0 and gL = 2.
      {"upper mean", -1, -1, 1, 1.5, 2, 3.5, 1.0},
      // Upper mean 3 is outside [0, 2]; the lower mean 1 lies in [0.5, 5.5].
      {"lower mean", -1, -1, 1, 1.5, 2, 7.5, 1.0},
      // Upper mean 3 outside [0.5, 1.5]; lower mean 1 outside [2.5, 3.5]: (1 + 3) / 2.
      {"mean of means", -1.5, -1, 0.5, -0.5, 2, 5.5, 2.0},
  };
  for (const auto& c : cases) {
    const Vec x = range(7);
    Vec L(7, -100), U(7, 100), out(7, 42);
    L[2] = c.L2, L[3] = c.L3, L[4] = c.L4;
    U[2] = c.U2, U[3] = c.U3, U[4] = c.U4;
    ASSERT_EQ(freeLineStraightFit(x.data(), L.data(), U.data(), out.data(), 7, 3), 1) << c.what;
    const double mid = 0.5 * (c.L3 + c.U3);
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(out[i], mid + c.slope * (i - 3)) << c.what;
  }
  // Not between the chains: nothing written.
  const Vec x = range(7);
  Vec L(7, -100), U(7, 100), out(7, 42);
  L[6] = 99;
  EXPECT_EQ(freeLineStraightFit(x.data(), L.data(), U.data(), out.data(), 7, 3), 0);
  EXPECT_EQ(out, Vec(7, 42));
  // Four samples: k is clamped to 2 whatever is asked; three are too few.
  const Vec x4 = range(4), L4{0, 0, 1, 1}, U4{2, 2, 3, 3};
  Vec a(4), b(4);
  ASSERT_EQ(freeLineStraightFit(x4.data(), L4.data(), U4.data(), a.data(), 4, 0), 1);
  ASSERT_EQ(freeLineStraightFit(x4.data(), L4.data(), U4.data(), b.data(), 4, 2), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(freeLineStraightFit(x4.data(), L4.data(), U4.data(), a.data(), 3, 1), 0);
}

TEST_F(FreeLine, BestStartAndEndValues) {
  // Trials 0.075 i across [0, 1.5]: those above 1 stay inside up to sample 7
  // (the corridor steps up there), the first is 14 x 0.075 = 1.05. At the
  // end [6, 7.5] the trials up to 6.45 reach back to sample 11: the first, 6.075.
  const Vec x = range(13);
  Vec lo(13), up(13);
  for (int i = 0; i < 13; ++i) {
    lo[i] = i <= 6 ? 0 : i - 6;
    up[i] = lo[i] + 1.5;
  }
  EXPECT_DOUBLE_EQ(freeLineBestStartValue(x.data(), lo.data(), up.data(), 13), 14 * (1.5 / 20));
  EXPECT_DOUBLE_EQ(freeLineBestEndValue(x.data(), lo.data(), up.data(), 13), 6 + 1.5 / 20);
  // No trial reaches past the end sample: the midpoint, whatever the parameters.
  const Vec neg{-4, -3, -2, -1}, lo2{0, 5, 5, 5}, up2{1, 6, 6, 6};
  EXPECT_EQ(freeLineBestStartValue(neg.data(), lo2.data(), up2.data(), 4), 0.5);
  EXPECT_EQ(freeLineBestStartValue(range(4).data(), lo2.data(), up2.data(), 4), 0.5);
  EXPECT_DOUBLE_EQ(freeLineBestEndValue(neg.data(), lo2.data(), up2.data(), 4), 5.05);
  const Vec lo3{5, 5, 5, 0}, up3{6, 6, 6, 1};
  EXPECT_EQ(freeLineBestEndValue(neg.data(), lo3.data(), up3.data(), 4), 0.5);
}

TEST_F(FreeLine, GreedyLinesByHand) {
  // Flat channel [0, 1.5] up to sample 6, then rising by 1 per sample.
  // Start 1.05, end 6.075 (above). The line between them leaves the channel;
  // the nearest limit is the upper bound at 6 (slope 0.075), the lower ones
  // over 1..6 give at most -0.175: piece value 1.05 + (0.66 * 0.075 + 0.34 *
  // -0.175) * 6 = 0.99. Then the line from (6, 0.99) to (12, 6.075), slope
  // 0.8475, fits; its corner gets the fillet of t = 0.3 (0.5 and 0.4 leave
  // the channel at sample 6): P0 (4, 1.01), P1 (6, 0.99), P2 (8, 2.685), x
  // linear in t there, so samples 5, 6, 7 take t = 0.25, 0.5, 0.75.
  const Vec x = range(13);
  Vec lo(13), up(13), y(13);
  for (int i = 0; i < 13; ++i) {
    lo[i] = i <= 6 ? 0 : i - 6;
    up[i] = lo[i] + 1.5;
  }
  ASSERT_EQ(freeLineGreedyMethod(x.data(), lo.data(), up.data(), y.data(), 13), 400);
  auto bez = [](double t) { return (1 - t) * (1 - t) * 1.01 + 2 * t * (1 - t) * 0.99 + t * t * 2.685; };
  const Vec want{1.05, 1.04, 1.03, 1.02, 1.01, bez(0.25), bez(0.5), bez(0.75),
                 2.685, 3.5325, 4.38, 5.2275, 6.075};
  for (int i = 0; i < 13; ++i) EXPECT_NEAR(y[i], want[i], 1e-9) << i;

  // A corridor the start line fits at once: constant 0.05 (the first trial).
  const Vec lo1(5, 0.0), up1(5, 1.0);
  Vec y1(5);
  ASSERT_EQ(freeLineGreedyMethod(range(5).data(), lo1.data(), up1.data(), y1.data(), 5), 400);
  for (double v : y1) EXPECT_DOUBLE_EQ(v, 0.05);

  // No strictly inside value anywhere: the first piece ends before it starts.
  const Vec zig{0, 1, 0, 1, 0};
  Vec y2(5);
  EXPECT_EQ(freeLineGreedyMethod(range(5).data(), zig.data(), zig.data(), y2.data(), 5), 0);
}

TEST_F(FreeLine, CornerFilletFollowsItsBezier) {
  // A corner at sample 5 of an uneven polyline in a wide corridor: t = 0.5
  // gives j0 = 2 (x 1.5 < 2.25 <= 3) and j2 = 9 (x 7 < 8.25 <= 9, plus 1).
  const Vec x{0, 1, 1.5, 3, 3.5, 4.5, 6, 6.5, 7, 9, 12};
  Vec y(11);
  for (int i = 0; i < 11; ++i) y[i] = x[i] <= 4.5 ? 2 * x[i] : 9 - 0.5 * (x[i] - 4.5);
  const Vec lo(11, -100), up(11, 100);
  const Vec before = y;
  ASSERT_EQ(freeLineCornerFillet(x.data(), lo.data(), up.data(), y.data(), 11, 0, 5, 10), 1);
  const double p0x = x[2], p0y = before[2], p1x = x[5], p1y = before[5], p2x = x[9], p2y = before[9];
  for (int j = 0; j < 11; ++j) {
    if (j <= 2 || j >= 9) {
      EXPECT_EQ(y[j], before[j]) << j;
      continue;
    }
    // x(t) = a t^2 + b t + p0x: the root in [0, 1].
    const double a = p0x - 2 * p1x + p2x, b = 2 * (p1x - p0x), c = p0x - x[j];
    const double t = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    const double want = (1 - t) * (1 - t) * p0y + 2 * t * (1 - t) * p1y + t * t * p2y;
    EXPECT_NEAR(y[j], want, 1e-5) << j;
  }
  // Fewer than four samples between the fillet ends, or no corner: nothing.
  Vec z = before;
  EXPECT_EQ(freeLineCornerFillet(x.data(), lo.data(), up.data(), z.data(), 11, 4, 5, 6), 0);
  EXPECT_EQ(freeLineCornerFillet(x.data(), lo.data(), up.data(), z.data(), 11, 5, 5, 10), 0);
  EXPECT_EQ(z, before);
  // A corridor no fillet fits in: unchanged.
  Vec tight = before;
  EXPECT_EQ(freeLineCornerFillet(x.data(), before.data(), before.data(), tight.data(), 11, 0, 5, 10), 0);
  EXPECT_EQ(tight, before);
}

TEST_F(FreeLine, BezierAtX) {
  // Symmetric control points: x = 2t, y = 4t (1 - t).
  const FreeLinePoint a{0, 0}, b{1, 2}, c{2, 0};
  EXPECT_DOUBLE_EQ(freeLineBezierAtX(a, b, c, 0.5), 0.75);
  // Uneven middle point: x = 0.4 t + 1.6 t^2 needs the bisection.
  const FreeLinePoint m{0.2, 1};
  const double t = (-0.4 + std::sqrt(0.16 + 6.4 * 1.3)) / 3.2;
  EXPECT_NEAR(freeLineBezierAtX(a, m, c, 1.3), 2 * t * (1 - t), 1e-6);
  const FreeLinePoint p = freeLineBezierPoint(a, m, c, 0.5);
  EXPECT_DOUBLE_EQ(p.x, 0.25 * 0 + 0.5 * 0.2 + 0.25 * 2);
  EXPECT_DOUBLE_EQ(p.y, 0.5);
  Vec out(4, 9);
  const Vec xs{0, 0.5, 1.5, 2};
  ASSERT_EQ(freeLineBezierSample(xs.data(), 4, a, b, c, out.data()), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_DOUBLE_EQ(out[1], 0.75);
  EXPECT_DOUBLE_EQ(out[2], 0.75);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(freeLineBezierSample(xs.data(), 1, a, b, c, out.data()), -1);
}

TEST_F(FreeLine, ArrayHelpers) {
  const Vec lo{0, 0, 1, 0, 0}, up{2, 2, 1.5, 2, 2}, y{1, 1, 2, 1, 1};
  EXPECT_EQ(freeLineReachForward(lo.data(), up.data(), 5, 1.0), 1);  // 1 is not strictly above lo[2]
  EXPECT_EQ(freeLineReachForward(lo.data(), up.data(), 5, 1.2), 4);
  EXPECT_EQ(freeLineReachBackward(lo.data(), up.data(), 5, 1.0), 3);
  EXPECT_EQ(freeLineReachBackward(lo.data(), up.data(), 5, 1.2), 0);
  EXPECT_EQ(freeLineReachBackward(lo.data(), up.data(), 5, 5.0), 4);
  int first = -9, last = -9;
  EXPECT_EQ(freeLineStrictRun(lo.data(), up.data(), y.data(), 5, 4, &first, &last), 0);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(freeLineStrictRun(lo.data(), up.data(), y.data(), 5, 2, &first, &last), 0);
  EXPECT_EQ(first, 3);  // k itself outside: k + 1, k - 1
  EXPECT_EQ(last, 1);
  const Vec yIn{1, 1, 1.2, 1, 1};
  EXPECT_EQ(freeLineStrictRun(lo.data(), up.data(), yIn.data(), 5, 2, &first, &last), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 4);
  double gap = 0;
  EXPECT_EQ(freeLineMinGap(lo.data(), up.data(), 5, &gap), 2);
  EXPECT_EQ(gap, 0.5);
  EXPECT_EQ(freeLineAllAtLeast(lo.data(), up.data(), 5), 1);
  EXPECT_EQ(freeLineAllAtLeast(up.data(), lo.data(), 5), 0);
  EXPECT_EQ(freeLineInsideCorridor(lo.data(), up.data(), y.data(), 5), 0);
  EXPECT_EQ(freeLineInsideCorridor(lo.data(), up.data(), yIn.data(), 5), 1);

  const Vec x{0, 1, 1 + 1e-9, 2, 4};
  const Vec v{0, 3, 100, 2, 4};
  double s = 0;
  EXPECT_EQ(freeLineMaxSlopeFrom(x.data(), v.data(), 5, 1, 3, &s), 4);  // x within 1e-8 passed over
  EXPECT_DOUBLE_EQ(s, 1.0 / 3);
  EXPECT_EQ(freeLineMinSlopeFrom(x.data(), v.data(), 5, 1, 3, &s), 3);
  EXPECT_DOUBLE_EQ(s, -1.0);
  EXPECT_EQ(freeLineMaxSlopeFrom(x.data(), v.data(), 5, 4, 3, &s), 4);  // none: k itself
  EXPECT_EQ(s, -1000);
  const Vec ties{0, 1, 2, 3};
  EXPECT_EQ(freeLineMaxSlopeFrom(range(4).data(), ties.data(), 4, 0, 0, &s), 1);  // equal slopes: nearest

  EXPECT_EQ(freeLineFindInterval(x.data(), 5, -1), 0);
  EXPECT_EQ(freeLineFindInterval(x.data(), 5, 4), 4);
  EXPECT_EQ(freeLineFindInterval(x.data(), 5, 1), 0);  // x[0] < 1 <= x[1]
  EXPECT_EQ(freeLineFindInterval(x.data(), 5, 3), 3);
  const Vec line{0, 1, 2, 3};
  EXPECT_EQ(freeLineCountAbove(range(4).data(), line.data(), 4, 1, 0), 4);
  EXPECT_EQ(freeLineCountAbove(range(4).data(), line.data(), 4, 1, -1e-9), 0);
  EXPECT_EQ(freeLineCountBelow(range(4).data(), Vec{0, 1, 1, 9}.data(), 4, 1, 0), 2);
  EXPECT_EQ(freeLineIsBetween(1, 2, 0), 1);
  EXPECT_EQ(freeLineIsBetween(2, 2, 0), 1);
  EXPECT_EQ(freeLineIsBetween(3, 2, 0), 0);
  EXPECT_EQ(freeLineSlope(1, 5, 1, 9), 0);
  EXPECT_EQ(freeLineSlope(1, 5, 3, 9), 2);
  Vec f(3);
  freeLineConstantFill(3, 1, 3, 0.25, f.data());
  EXPECT_EQ(f, (Vec{1.5, 1.5, 1.5}));
  freeLineLineFill(range(3).data(), 3, 2, 1, f.data());
  EXPECT_EQ(f, (Vec{1, 3, 5}));
  double m = 0;
  EXPECT_EQ(freeLineArgMax(v.data(), 5, &m), 2);
  EXPECT_EQ(m, 100);
  EXPECT_EQ(freeLinePointPairs(1, x.data(), v.data()), nullptr);
  FreeLinePoint* pts = freeLinePointPairs(2, x.data(), v.data());
  ASSERT_NE(pts, nullptr);
  EXPECT_EQ(pts[1].x, 1);
  EXPECT_EQ(pts[1].y, 3);
  memFree(pts);
  EXPECT_DOUBLE_EQ(freeLineMidpoint(1e308, 1.5e308), 1.25e308);
}

TEST_F(FreeLine, HostileCorridorsNeverReportAWrongCurve) {
  // Huge and tiny values, nearly equal and equal parameters, descending
  // parameters, zero-width samples: whatever the code, a positive one means
  // a finite curve inside the corridor.
  TestRng rng(404);
  for (int rep = 0; rep < 300; ++rep) {
    const int fam = rep % 6;
    const int n = 2 + static_cast<int>(rng.next() % 30);
    Vec x(n), lo(n), up(n);
    double t = 0, v = 0;
    for (int i = 0; i < n; ++i) {
      double h = 1.0;
      if (fam == 1) h = rng.uniform(0, 1) < 0.3 ? 0.0 : 1e-13;
      if (fam == 2) h = rng.uniform(-1, 2);
      if (i > 0) t += h;
      x[i] = t;
      v += rng.uniform(-3, 3);
      double g = rng.uniform(0, 4);
      if (fam == 3) g = rng.uniform(0, 1) < 0.3 ? 0.0 : g;
      const double scale = fam == 4 ? 1e300 : (fam == 5 ? 1e-300 : 1.0);
      lo[i] = scale * v;
      up[i] = scale * (v + g);
    }
    for (int keep = 0; keep < 2; ++keep) {
      freeLineSetKeepStart(keep);
      Vec out(n, 0.0);
      out[0] = 0.5 * lo[0] + 0.5 * up[0];
      const int16_t code = firstMethod(x, lo, up, &out);
      EXPECT_TRUE(code == 1 || code == 500 || code == 400 || code == 0) << rep << " code " << code;
      if (code > 0) {
        EXPECT_TRUE(insideAndFinite(lo, up, out)) << "rep " << rep << " keep " << keep << " code " << code;
      }
    }
  }
}

}  // namespace
