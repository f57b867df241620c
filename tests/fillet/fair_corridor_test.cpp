// Corridor fairing: interval splitting, the interior-point iteration against
// closed-form strings and a projected-gradient reference, and the fairing as
// the first method's third shape.
#include "fillet/fair_corridor.h"
#include "fillet/freeline.h"

#include "fillet_fixture.h"
#include "support/corridor_iteration.h"
#include "support/fair_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace fillettest;
using FairCorridor = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Vec narrowed(const Vec& v, double d) {
  Vec out = v;
  for (double& e : out) e += d;
  return out;
}

double narrowing(const Vec& lo, const Vec& up) {
  double gap = up[0] - lo[0];
  for (size_t i = 1; i < lo.size(); ++i) gap = std::min(gap, up[i] - lo[i]);
  return 0.2 * std::min(gap, 10.0);
}

// ---- closed-form corridors ----------------------------------------------------
//
// The fairing measures length with the smallest interval stretched to 10, so
// with equal spacings h a corridor given over X = 10 i is isotropic there and
// Para = h i may be anything.

struct Corridor {
  const char* name;
  Vec para, X, lo, up;
};

// Sloped band of half-width w around y = s X.
Corridor slopedBand() {
  Corridor c{"sloped band", range(21, 0.37), range(21, 10.0), {}, {}};
  for (double X : c.X) {
    c.lo.push_back(0.5 * X - 3);
    c.up.push_back(0.5 * X + 3);
  }
  return c;
}

// An arch: the lower bound is the top of a circle of radius 400 about the
// origin, over X = -100 .. 300; the upper bound lies 40 above it.
constexpr double kArchR = 400;
Corridor arch() {
  Corridor c{"arch", range(41, 2.5), {}, {}, {}};
  for (int i = 0; i < 41; ++i) {
    const double X = -100 + 10.0 * i;
    c.X.push_back(X);
    c.lo.push_back(std::sqrt(kArchR * kArchR - X * X));
    c.up.push_back(c.lo.back() + 40);
  }
  return c;
}

// A channel of width 5, flat up to X = 200, then rising with slope 0.5.
Corridor bend() {
  Corridor c{"bend", range(41, 1.0), range(41, 10.0), {}, {}};
  for (double X : c.X) {
    c.lo.push_back(X <= 200 ? 0.0 : 0.5 * (X - 200));
    c.up.push_back(c.lo.back() + 5);
  }
  return c;
}

double lineAt(double x0, double y0, double x1, double y1, double x) { return y0 + (y1 - y0) * (x - x0) / (x1 - x0); }

// The taut string of a corridor narrowed by d, fixed at the end (the
// midpoint) and, with keep, at the start; a free start takes the flattest
// string. Returned at the samples.
Vec slopedString(const Corridor& c, double d, bool keep, double start) {
  const double xE = c.X.back(), yE = 0.5 * (c.lo.back() + c.up.back());
  const double y0 = keep ? start : c.up[0] - d;  // free: as high as the band allows
  Vec y;
  for (double X : c.X) y.push_back(lineAt(0, y0, xE, yE, X));
  return y;
}

// Tangent point on the circle (centre (0, cy), radius R) seen from E, on the
// side toward the top: turning from E's direction by the tangent angle.
void tangentPoint(double ex, double ey, double cy, double R, bool fromLeft, double* tx, double* ty) {
  const double dx = ex, dy = ey - cy, dist = std::hypot(dx, dy);
  const double alpha = std::acos(R / dist), theta = std::atan2(dy, dx);
  const double t = fromLeft ? theta - alpha : theta + alpha;
  *tx = R * std::cos(t);
  *ty = cy + R * std::sin(t);
}

// The string over the arch, lower circle lifted by d: tangent from the
// start (or, free, the flat line over the top), the arc, tangent to the end.
Vec archString(const Corridor& c, double d, bool keep, double start) {
  const double xE = c.X.back(), yE = 0.5 * (c.lo.back() + c.up.back());
  double qx, qy, px = 0, py = kArchR + d;
  tangentPoint(xE, yE, d, kArchR, false, &qx, &qy);
  if (keep) tangentPoint(c.X[0], start, d, kArchR, true, &px, &py);
  Vec y;
  for (double X : c.X) {
    if (X <= px)
      y.push_back(keep ? lineAt(c.X[0], start, px, py, X) : kArchR + d);
    else if (X <= qx)
      y.push_back(d + std::sqrt(kArchR * kArchR - X * X));
    else
      y.push_back(lineAt(qx, qy, xE, yE, X));
  }
  return y;
}

// The string of the sampled problem over the arch: the upper hull of the
// start, the lifted arc samples and the end.
Vec archSampledString(const Corridor& c, double d, bool keep, double start) {
  const int n = static_cast<int>(c.X.size());
  std::vector<double> px, py;
  const int first = keep ? 0 : 10;  // free: flat from the top sample (X = 0) back
  for (int i = first; i < n; ++i) {
    px.push_back(c.X[i]);
    py.push_back(c.lo[i] + d);
  }
  if (keep) py.front() = start;
  py.back() = 0.5 * (c.lo.back() + c.up.back());
  std::vector<int> hull;
  for (int i = 0; i < static_cast<int>(px.size()); ++i) {
    while (hull.size() >= 2) {
      const int a = hull[hull.size() - 2], b = hull.back();
      const double cross = (px[b] - px[a]) * (py[i] - py[a]) - (py[b] - py[a]) * (px[i] - px[a]);
      if (cross < 0) break;
      hull.pop_back();
    }
    hull.push_back(i);
  }
  Vec y(n, kArchR + d);
  for (size_t k = 0; k + 1 < hull.size(); ++k)
    for (int i = hull[k]; i <= hull[k + 1]; ++i)
      y[first + i] = lineAt(px[hull[k]], py[hull[k]], px[hull[k + 1]], py[hull[k + 1]], px[i]);
  return y;
}

// The bend: free, flat along the narrowed upper bound to the corner, then
// straight to the end; kept, straight from the start to the corner first.
Vec bendString(const Corridor& c, double d, bool keep, double start) {
  const double xE = c.X.back(), yE = 0.5 * (c.lo.back() + c.up.back());
  const double cornerY = 5 - d;
  Vec y;
  for (double X : c.X)
    y.push_back(X <= 200 ? (keep ? lineAt(0, start, 200, cornerY, X) : cornerY) : lineAt(200, cornerY, xE, yE, X));
  return y;
}

// ---- interval stack and splitting ----------------------------------------------

TEST_F(FairCorridor, IvStackIsABoundedLifo) {
  IvStack s;
  ASSERT_EQ(ivStackInit(&s, 2), 0);
  EXPECT_EQ(ivStackEmpty(&s), 1);
  EXPECT_EQ(ivStackPush(&s, IvPair{1, 10}), 0);
  EXPECT_EQ(ivStackPush(&s, IvPair{2, 20}), 0);
  EXPECT_EQ(ivStackPush(&s, IvPair{3, 30}), -1);  // full
  IvPair p{};
  EXPECT_EQ(ivStackPop(&s, &p), 0);
  EXPECT_EQ(p.start, 2);
  EXPECT_EQ(p.count, 20);
  EXPECT_EQ(ivStackPop(&s, &p), 0);
  EXPECT_EQ(p.start, 1);
  EXPECT_EQ(ivStackEmpty(&s), 1);
  EXPECT_EQ(ivStackPop(&s, &p), -1);
  ivStackFree(&s);
  EXPECT_EQ(s.capacity, 0);
  EXPECT_EQ(s.top, -1);
  EXPECT_EQ(s.items, nullptr);
  // No storage: every push overflows.
  ASSERT_EQ(ivStackInit(&s, 0), 0);
  EXPECT_EQ(ivStackPush(&s, IvPair{0, 1}), -1);
  ivStackFree(&s);
  FailGuard guard;
  memTestFailAfter(0);
  EXPECT_EQ(ivStackInit(&s, 100), -2);
  ivStackFree(&s);
}

TEST_F(FairCorridor, SplitValueRules) {
  struct Case {
    Vec lo, up, y;  // three samples, split at 1
    int code;
    double value;
  };
  const Case cases[] = {
      {{0, 0, 0}, {4, 4, 4}, {1, 0, 3}, 1, 2.0},          // end mean inside the common band
      {{0, 3.5, 0}, {6, 4, 6}, {1, 0, 5}, 2, 3.75},       // band middle between the ends
      {{0, 1.8, 0}, {6, 4, 6}, {1, 0, 2}, 3, 2.0},        // higher end, inside the band
      {{0, 3, 0}, {6, 4, 6}, {1, 0, 2}, 5, 3.1},          // 0.9 band bottom + 0.1 band top
      {{5, 1.8, 0}, {6, 2, 6}, {1, 0, 1.5}, 6, 1.82},     // 0.9 lower + 0.1 upper at the split
      {{0, 0, 0}, {1, 5, 1}, {3, 0, 4}, 7, 3.0},          // lower end, inside at the split
      {{0, 0, 0}, {1, 2, 1}, {3, 0, 4}, 8, 0.9},          // 0.1 band bottom + 0.9 band top
      {{0, 0, -5}, {1, 2, -4}, {3, 0, 4}, 9, 1.8},        // 0.1 lower + 0.9 upper at the split
  };
  for (const auto& c : cases) {
    Vec y = c.y;
    EXPECT_EQ(freeLineSplitValue(c.lo.data(), c.up.data(), y.data(), 3, 1), c.code);
    EXPECT_DOUBLE_EQ(y[1], c.value) << "code " << c.code;
    EXPECT_EQ(y[0], c.y[0]);
    EXPECT_EQ(y[2], c.y[2]);
  }
}

TEST_F(FairCorridor, SplitLinesByHand) {
  // One straight piece: the line between the end midpoints.
  {
    const Vec x = range(5), lo{0, 1, 2, 3, 4}, up{1, 2, 3, 4, 5};
    Vec y{0.5, 9, 9, 9, 4.5};
    ASSERT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), y.data(), 5, 0), 1);
    EXPECT_EQ(y, (Vec{0.5, 1.5, 2.5, 3.5, 4.5}));
  }
  // A V: the flat line 3.5 leaves the corridor; split at x = 3 with rule 9
  // (0.9 of the bounds there: 0.9), then both halves are straight.
  {
    const Vec x = range(7), lo{3, 2, 1, 0, 1, 2, 3};
    Vec up = narrowed(lo, 1.0), y = narrowed(lo, 0.5);
    ASSERT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), y.data(), 7, 0), 1);
    const double s = 2.6 / 3;
    const Vec want{3.5, 3.5 - s, 3.5 - 2 * s, 0.9, 0.9 + s, 0.9 + 2 * s, 3.5};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(y[i], want[i], 1e-12) << i;
  }
  // The narrowest sample (4, inside 3 .. Count-4) starts as its own split at
  // its midpoint 5.1, even though the flat 5 would fit.
  {
    const Vec x = range(8), lo{0, 0, 0, 0, 5, 0, 0, 0}, up{10, 10, 10, 10, 5.2, 10, 10, 10};
    Vec y{5, 5, 5, 5, 5.1, 5, 5, 5};
    ASSERT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), y.data(), 8, 0), 1);
    const Vec want{5, 5.025, 5.05, 5.075, 5.1, 5.1 - 0.1 / 3, 5.1 - 0.2 / 3, 5};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(y[i], want[i], 1e-12) << i;
  }
  // A zigzag of 40 narrow windows needs more than 28 pieces.
  {
    const int n = 160;
    Vec x = range(n), lo(n), up(n), y(n);
    for (int i = 0; i < n; ++i) {
      lo[i] = (i / 4) % 2 ? 10 : 0;
      up[i] = lo[i] + 1;
      y[i] = lo[i] + 0.5;
    }
    EXPECT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), y.data(), n, 0), 0);
  }
  // Inverted, the stack without memory; with fillets a single straight
  // piece has no corner and no turn.
  const Vec x = range(4), lo{0, 2, 0, 0}, up{1, 1, 1, 1};
  Vec y(4, 0.5);
  EXPECT_EQ(freeLineSplitLines(x.data(), lo.data(), up.data(), y.data(), 4, 0), -3);
  const Vec lo2(4, 0.0);
  FailGuard guard;
  memTestFailAfter(0);
  EXPECT_EQ(freeLineSplitLines(x.data(), lo2.data(), up.data(), y.data(), 4, 0), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(freeLineSplitLines(x.data(), lo2.data(), up.data(), y.data(), 4, 1), 1);
  EXPECT_EQ(y, Vec(4, 0.5));
}

TEST_F(FairCorridor, NarrowCorridor) {
  const Vec x = range(3);
  Vec lo{0, 0, 0}, up{2, 0.5, 30};
  double d = -1;
  ASSERT_EQ(freeLineNarrowCorridor(x.data(), lo.data(), up.data(), nullptr, 3, 0.2, &d), 0);
  EXPECT_DOUBLE_EQ(d, 0.1);
  EXPECT_DOUBLE_EQ(lo[2], 0.1);
  EXPECT_DOUBLE_EQ(up[2], 29.9);
  Vec lo2{0, 0}, up2{20, 50};
  ASSERT_EQ(freeLineNarrowCorridor(x.data(), lo2.data(), up2.data(), nullptr, 2, 0.5, &d), 0);
  EXPECT_EQ(d, 5.0);  // the gap counts at most 10
  for (double f : {0.005, 0.6}) {
    Vec a{0, 0}, b{1, 1};
    EXPECT_EQ(freeLineNarrowCorridor(x.data(), a.data(), b.data(), nullptr, 2, f, &d), -1);
    EXPECT_EQ(a, (Vec{0, 0}));
    EXPECT_EQ(b, (Vec{1, 1}));
  }
  Vec a{0, 0}, b{1, 1};
  EXPECT_EQ(freeLineNarrowCorridor(x.data(), a.data(), b.data(), nullptr, 2, 0.01, &d), 0);
}

// ---- the iteration ---------------------------------------------------------------

struct StringCase {
  Corridor (*make)();
  Vec (*string)(const Corridor&, double, bool, double);
  double keptStart;  // offset of the kept start from the lower bound
};

TEST_F(FairCorridor, IterationFindsTheClosedFormStrings) {
  // On the corridors themselves (no narrowing): within 1e-4 of the strings.
  // Two exceptions, each stated where it applies: the arc between samples
  // is a chord (chord error 10^2 / (8 x 400)), and the bend's free flat
  // stretch lies along the upper bound with nothing pulling it there; the
  // iteration ends once the duals of the lower bounds there fall below 1e-16
  // (the step rule's reciprocals), with that stretch still up to 1e-3 short
  // of the bound (IterationFollowsItsStepsAsStated).
  const StringCase cases[] = {{slopedBand, slopedString, 4.0}, {arch, archString, 20.0}, {bend, bendString, 2.5}};
  for (const auto& sc : cases) {
    const Corridor c = sc.make();
    const int n = static_cast<int>(c.X.size());
    for (int keep = 0; keep < 2; ++keep) {
      const double start = c.lo[0] + sc.keptStart;
      Vec out(n, 0.0);
      out[0] = keep ? start : 0.0;
      out[n - 1] = 0.5 * (c.lo[n - 1] + c.up[n - 1]);
      ASSERT_EQ(fairCorridorIterate(c.para.data(), c.lo.data(), c.up.data(), out.data(), n, keep), 1)
          << c.name << " keep " << keep;
      const Vec want = sc.string(c, 0.0, keep, start);
      const bool isArch = sc.make == arch;
      for (int i = 0; i < n; ++i) {
        double tol = 1e-4;
        if (isArch) tol += 100.0 / (8 * kArchR);
        if (sc.make == bend && !keep && c.X[i] < 200) tol = 1e-3;
        EXPECT_NEAR(out[i], want[i], tol) << c.name << " keep " << keep << " sample " << i;
      }
      if (isArch) {
        const Vec sampled = archSampledString(c, 0.0, keep, start);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], sampled[i], 1e-4) << "arch samples " << i;
      }
      EXPECT_TRUE(insideAndFinite(c.lo, c.up, out)) << c.name;
    }
  }
}

// The iteration step by step against its statement written again with a
// dense solve (support/corridor_iteration): the same code and, on success,
// the same curve to rounding, on the closed-form corridors and on random ones.
TEST_F(FairCorridor, IterationFollowsItsStepsAsStated) {
  struct Run {
    std::string name;
    Vec x, lo, up;
    bool keep;
    double start;
  };
  std::vector<Run> runs;
  for (Corridor (*make)() : {slopedBand, arch, bend}) {
    const Corridor c = make();
    for (int keep = 0; keep < 2; ++keep) runs.push_back({c.name, c.para, c.lo, c.up, keep == 1, c.lo[0] + 2.5});
  }
  TestRng rng(4242);
  for (int fam = 0; fam < 4; ++fam)
    for (int rep = 0; rep < 30; ++rep) {
      const RandomCorridor c = randomCorridor(rng, fam, 3, 60);
      for (int keep = 0; keep < 2; ++keep)
        runs.push_back({"random " + std::to_string(fam) + "/" + std::to_string(rep), c.x, c.lo, c.up, keep == 1,
                        c.lo[0] + 0.3 * (c.up[0] - c.lo[0])});
    }
  int solved = 0;
  std::string bendStop;
  for (const Run& run : runs) {
    const int n = static_cast<int>(run.x.size());
    Vec out(n, 0.0);
    out[0] = run.keep ? run.start : 0.0;
    out[n - 1] = 0.5 * (run.lo[n - 1] + run.up[n - 1]);
    Vec model = out;
    std::string stop;
    int iterations = 0;
    const int want = corridorref::iterate(run.x, run.lo, run.up, &model, run.keep, &stop, &iterations);
    const int16_t got = fairCorridorIterate(run.x.data(), run.lo.data(), run.up.data(), out.data(), n, run.keep);
    ASSERT_EQ(got, want) << run.name << " keep " << run.keep << " (" << stop << ")";
    if (got != 1) continue;
    ++solved;
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(out[i], model[i], 1e-9 * (1 + std::fabs(model[i]))) << run.name << " keep " << run.keep << " " << i;
    if (run.name == std::string("bend") && !run.keep) bendStop = stop + " after " + std::to_string(iterations);
  }
  EXPECT_GT(solved, int(runs.size()) * 3 / 4);
  // The bend with a free start ends by the step rule: the duals of the lower
  // bounds along its flat stretch (never active there) fall below 1e-16, so
  // their reciprocals fail while the stretch is still settling toward the
  // upper bound. That stated stop, not a fault, is the 1e-3 the closed-form
  // comparisons allow there.
  EXPECT_EQ(bendStop.substr(0, 4), "dual") << bendStop;
}

TEST_F(FairCorridor, ReferenceAgreesWithTheClosedForms) {
  // The projected-gradient reference itself, on the same strings.
  const StringCase cases[] = {{slopedBand, slopedString, 4.0}, {bend, bendString, 2.5}};
  for (const auto& sc : cases) {
    const Corridor c = sc.make();
    const int n = static_cast<int>(c.X.size());
    for (int keep = 0; keep < 2; ++keep) {
      const double start = c.lo[0] + sc.keptStart;
      Vec y(n, 0.0);
      y[0] = keep ? start : 0.5 * (c.lo[0] + c.up[0]);
      y[n - 1] = 0.5 * (c.lo[n - 1] + c.up[n - 1]);
      std::vector<bool> free(n, true);
      free[n - 1] = false;
      free[0] = !keep;
      fairref::tautString(fairref::stretchedWeights(c.para), c.lo, c.up, free, &y);
      const Vec want = sc.string(c, 0.0, keep, start);
      for (int i = 0; i < n; ++i) EXPECT_NEAR(y[i], want[i], 1e-8) << c.name << " " << i;
    }
  }
}

TEST_F(FairCorridor, IterationMatchesTheReferenceOnRandomCorridors) {
  // Equal and uneven spacings, samples with almost no gap, values far from
  // zero. Where the curve is free between contacts its length hardly
  // depends on the value (the more so the longer the stretched intervals),
  // so the check is on the length, within 5e-7 of the shortest; the start
  // curves from straight pieces are 2e-6 or more above it.
  TestRng rng(2024);
  int compared = 0;
  for (int fam = 0; fam < 4; ++fam)
    for (int rep = 0; rep < 40; ++rep) {
      const RandomCorridor c = randomCorridor(rng, fam, 4, 39);
      const Vec &x = c.x, &lo = c.lo, &up = c.up;
      const int n = static_cast<int>(x.size());
      for (int keep = 0; keep < 2; ++keep) {
        Vec out(n, 0.0);
        out[n - 1] = 0.5 * (lo[n - 1] + up[n - 1]);
        if (keep) out[0] = lo[0] + 0.3 * (up[0] - lo[0]);
        const Vec before = out;
        const int16_t code = fairCorridorIterate(x.data(), lo.data(), up.data(), out.data(), n, keep);
        if (code != 1) {
          // Only a start value pushed off a sample without gap may fail.
          EXPECT_EQ(fam, 2) << rep;
          EXPECT_EQ(out, before);
          continue;
        }
        EXPECT_TRUE(insideAndFinite(lo, up, out)) << fam << " " << rep;
        Vec ref = before;
        if (!keep) ref[0] = 0.5 * (lo[0] + up[0]);
        std::vector<bool> free(n, true);
        free[n - 1] = false;
        free[0] = !keep;
        const Vec l = fairref::stretchedWeights(x);
        fairref::tautString(l, lo, up, free, &ref);
        const double shortest = fairref::curveLength(l, ref);
        const double excess = (fairref::curveLength(l, out) - shortest) / shortest;
        EXPECT_LT(excess, 5e-7) << "family " << fam << " rep " << rep << " keep " << keep;
        EXPECT_GT(excess, -1e-9) << "family " << fam << " rep " << rep;
        for (int i = 0; i < n; ++i) EXPECT_NEAR(out[i], ref[i], 0.05) << fam << " " << rep << " " << i;
        ++compared;
      }
    }
  EXPECT_GT(compared, 300);
}

TEST_F(FairCorridor, IterationEdgeCases) {
  // An inner sample without gap, met exactly by the start curve: its slack
  // is 0, so the iteration stops at once and the straight start curve stays.
  {
    const Vec x = range(7);
    Vec lo(7), up(7);
    for (int i = 0; i < 7; ++i) {
      lo[i] = 0.5 * i - 1;
      up[i] = 0.5 * i + 1;
    }
    lo[3] = up[3] = 1.5;
    Vec out(7, 0.0);
    out[6] = 3.0;
    ASSERT_EQ(fairCorridorIterate(x.data(), lo.data(), up.data(), out.data(), 7, 0), 1);
    EXPECT_EQ(out, (Vec{0, 0.5, 1, 1.5, 2, 2.5, 3}));
  }
  // Three samples with a kept start: one free sample, on the line between
  // the fixed ends.
  {
    const Vec x = range(3), lo(3, -1.0), up(3, 1.0);
    Vec out{-0.5, 7, 0.5};
    ASSERT_EQ(fairCorridorIterate(x.data(), lo.data(), up.data(), out.data(), 3, 1), 1);
    EXPECT_NEAR(out[1], 0.0, 1e-4);
    EXPECT_EQ(out[0], -0.5);
    EXPECT_EQ(out[2], 0.5);
  }
  // A kept start outside the corridor stays where it is and is allowed.
  {
    const Corridor c = slopedBand();
    const int n = 21;
    Vec out(n, 0.0);
    out[0] = c.up[0] + 1;
    out[n - 1] = 0.5 * (c.lo[n - 1] + c.up[n - 1]);
    ASSERT_EQ(fairCorridorIterate(c.para.data(), c.lo.data(), c.up.data(), out.data(), n, 1), 1);
    EXPECT_EQ(out[0], c.up[0] + 1);
    for (int i = 1; i < n; ++i) EXPECT_TRUE(c.lo[i] <= out[i] && out[i] <= c.up[i]) << i;
  }
  // Not finite fixed values, and an interval without length or rise
  // (equal parameters, equal fixed values): 0, Pout as it was.
  {
    const Vec x = range(4), lo(4, 0.0), up(4, 2.0);
    Vec out{0, 9, 9, kNaN};
    EXPECT_EQ(fairCorridorIterate(x.data(), lo.data(), up.data(), out.data(), 4, 0), 0);
    EXPECT_EQ(out[1], 9);
    Vec kept{std::numeric_limits<double>::infinity(), 9, 9, 1};
    EXPECT_EQ(fairCorridorIterate(x.data(), lo.data(), up.data(), kept.data(), 4, 1), 0);
    EXPECT_EQ(kept[1], 9);
    // Start curve 1, 0.9999, 1, then the fixed 1 at the repeated parameter.
    const Vec same{0, 1, 2, 2};
    Vec flat{0, 9, 9, 1};
    EXPECT_EQ(fairCorridorIterate(same.data(), lo.data(), up.data(), flat.data(), 4, 0), 0);
    EXPECT_EQ(flat, (Vec{0, 9, 9, 1}));
  }
}

// ---- the fairing in the first method --------------------------------------------

TEST_F(FairCorridor, FirstMethodFairsTheClosedFormCorridors) {
  // Result 500, inside the corridor, within the narrowing distance d of the
  // string of the narrowed corridor (plus the iteration's tolerance above).
  const StringCase cases[] = {{slopedBand, slopedString, 4.0}, {arch, archSampledString, 20.0}, {bend, bendString, 2.5}};
  for (const auto& sc : cases) {
    const Corridor c = sc.make();
    const int n = static_cast<int>(c.X.size());
    const double d = narrowing(c.lo, c.up);
    for (int keep = 0; keep < 2; ++keep) {
      freeLineSetKeepStart(keep);
      const double start = c.lo[0] + sc.keptStart;
      Vec out(n, 0.0);
      out[0] = start;
      ASSERT_EQ(freeLineFirstMethod(c.para.data(), c.lo.data(), c.up.data(), out.data(), n), 500)
          << c.name << " keep " << keep;
      EXPECT_TRUE(insideAndFinite(c.lo, c.up, out)) << c.name;
      const Vec want = sc.string(c, d, keep, start);
      for (int i = 0; i < n; ++i) {
        const double tol = (sc.make == bend && !keep && c.X[i] < 200) ? 1e-3 : 1e-4;
        EXPECT_LE(std::fabs(out[i] - want[i]), d + tol) << c.name << " keep " << keep << " sample " << i;
      }
    }
  }
}

TEST_F(FairCorridor, KeptStartOutsideItsBoundsIsNoFairedSuccess) {
  // The iteration keeps the start fixed; the band smoothing moves it by at
  // most d (1.2 here), so a start 5 above the corridor stays outside: the
  // fairing fails and the first method goes on to the greedy lines, whose
  // result is inside or 0.
  const Corridor c = slopedBand();
  const int n = 21;
  Vec out(n, 0.0);
  out[0] = c.up[0] + 5;
  out[n - 1] = 0.5 * (c.lo[n - 1] + c.up[n - 1]);
  EXPECT_EQ(freeLineFairCorridor(c.para.data(), c.lo.data(), c.up.data(), out.data(), n, 1), 0);
  freeLineSetKeepStart(1);
  Vec first(n, 0.0);
  first[0] = c.up[0] + 5;
  const int16_t code = freeLineFirstMethod(c.para.data(), c.lo.data(), c.up.data(), first.data(), n);
  EXPECT_NE(code, 500);
  if (code > 0) {
    EXPECT_TRUE(insideAndFinite(c.lo, c.up, first)) << code;
  }
}

TEST_F(FairCorridor, FirstMethodOnRandomCorridors) {
  // Positive results are inside, and the fairing is what serves most of
  // these corridors. (Its values are compared with the strings above: where
  // a string runs free along a bound the iteration may stop short of it,
  // and the band smoothing may move a kept start, so random corridors give
  // no tight bound on the values.)
  TestRng rng(31);
  int faired = 0, total = 0;
  for (int fam = 0; fam < 4; ++fam)
    for (int rep = 0; rep < 30; ++rep) {
      const RandomCorridor c = randomCorridor(rng, fam, 2, 39);
      const Vec &x = c.x, &lo = c.lo, &up = c.up;
      const int n = static_cast<int>(x.size());
      for (int keep = 0; keep < 2; ++keep) {
        freeLineSetKeepStart(keep);
        Vec out(n, 0.0);
        out[0] = lo[0] + 0.3 * (up[0] - lo[0]);
        const int16_t code = freeLineFirstMethod(x.data(), lo.data(), up.data(), out.data(), n);
        ASSERT_TRUE(code == 1 || code == 500 || code == 400 || code == 0) << code;
        if (code > 0) {
          EXPECT_TRUE(insideAndFinite(lo, up, out)) << fam << " " << rep << " code " << code;
        }
        faired += code == 500;
        ++total;
      }
    }
  EXPECT_GT(faired, total * 8 / 10);
}

TEST_F(FairCorridor, TinyValuesStopAtTheStartCurve) {
  // The iteration's thresholds are absolute (steps below 1e-5 end it), so a
  // corridor a thousandth of a degree wide is faired only as far as its
  // start curve; the result is still inside.
  const int n = 16;
  Vec x = range(n), lo(n), up(n);
  TestRng rng(7);
  double v = 0;
  for (int i = 0; i < n; ++i) {
    v += rng.uniform(-3, 3);
    lo[i] = 1e-3 * v;
    up[i] = 1e-3 * (v + rng.uniform(0.5, 6));
  }
  Vec out(n, 0.0);
  const int16_t code = freeLineFirstMethod(x.data(), lo.data(), up.data(), out.data(), n);
  EXPECT_GT(code, 0);
  EXPECT_TRUE(insideAndFinite(lo, up, out));
}

TEST_F(FairCorridor, AllocationFailuresAreReportedWithoutLeaks) {
  FailGuard guard;
  const Corridor c = bend();
  const int n = static_cast<int>(c.X.size());
  Vec want(n, 0.0);
  ASSERT_EQ(freeLineFirstMethod(c.para.data(), c.lo.data(), c.up.data(), want.data(), n), 500);
  // Every allocation in turn fails: the hull arrays give -1, the fairing's
  // arrays hand over to the greedy lines, whose curve is inside or 0.
  bool reachedFull = false;
  for (int k = 0; k < 200 && !reachedFull; ++k) {
    Vec out(n, 0.0);
    memTestFailAfter(k);
    const int16_t code = freeLineFirstMethod(c.para.data(), c.lo.data(), c.up.data(), out.data(), n);
    memTestFailAfter(-1);
    ASSERT_TRUE(code == -1 || code == 0 || code == 400 || code == 500) << k << " " << code;
    if (k < 4) {
      EXPECT_EQ(code, -1) << k;
    }
    if (code > 0) {
      EXPECT_TRUE(insideAndFinite(c.lo, c.up, out)) << k;
    }
    reachedFull = code == 500 && out == want;
  }
  EXPECT_TRUE(reachedFull);
  Vec out(n, 0.0);
  out[n - 1] = want[n - 1];
  memTestFailAfter(0);
  EXPECT_EQ(freeLineFairCorridor(c.para.data(), c.lo.data(), c.up.data(), out.data(), n, 0), -1);
  memTestFailAfter(0);
  EXPECT_EQ(fairCorridorIterate(c.para.data(), c.lo.data(), c.up.data(), out.data(), n, 0), 0);
  memTestFailAfter(-1);
}

}  // namespace
