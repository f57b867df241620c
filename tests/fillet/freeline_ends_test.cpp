// Start and end segments of the spline method: the segments along the
// directions, the steps next to an end and the margin points.
#include "fillet/freeline_ends.h"

#include "fillet_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace fillettest;
using SplineEnds = FilletTest;

Vec2 unit(double x, double y) {
  const double l = std::hypot(x, y);
  return {x / l, y / l};
}

// A band [lo, up] over the samples 0, step, 2 step, ...
FreeLineTable* band(int n, double lo, double up, double step = 1.0) {
  return makeTable(range(n, step), Vec(n, lo), Vec(n, up), Vec(n, 0.0));
}

TEST_F(SplineEnds, SegmentsLieOnTheLinesAlongTheDirections) {
  // Band [-1, 1] over 0 .. 40, margin F 0.05, offset G 0.1 (band 0.9 wide
  // either side). The start line y = 0.1 x leaves above after x = 10 and is
  // clipped back to 9 (the margin); the step toward the band top 0.9 is
  // (9, 0.9), the last sample before it 8, whose successor 9 lies on the
  // line: the start index stays 9.
  // The end line y = 0.5 + 0.1 (40 - x) leaves above before x = 35 and is
  // clipped to 36; the step toward 0.9 (-4, 0.4) reaches sample 37, whose
  // neighbour 36 lies on the line: the end index is 36.
  FreeLineTable* t = band(41, -1, 1);
  TableGuard g{t};
  int first = 0, last = 40;
  FreeLineEnds ends;
  const Vec2 S = unit(1, 0.1), E = unit(-1, 0.1);
  ASSERT_EQ(freeLineSplineEnds(t, 0.0, &S, 1, 0.5, &E, 1, 0.05, 0.1, &first, &last, &ends), 1);
  EXPECT_EQ(t->Count, 41);
  EXPECT_EQ(last, 40);
  EXPECT_EQ(ends.changed, 0);
  EXPECT_EQ(ends.index[0], 9);
  EXPECT_EQ(ends.index[1], 36);
  EXPECT_NEAR(ends.value[0], 0.9, 1e-12);
  EXPECT_NEAR(ends.value[1], 0.9, 1e-12);
  for (int k = 0; k <= 9; ++k) EXPECT_NEAR(t->Pout[k], 0.1 * k, 1e-12) << k;
  for (int k = 36; k <= 40; ++k) EXPECT_NEAR(t->Pout[k], 0.5 + 0.1 * (40 - k), 1e-12) << k;
  // Both bands stay open: the band is [-0.9, 0.9] from either end.
  for (int e = 0; e < 2; ++e) {
    EXPECT_EQ(ends.close[e], -1);
    EXPECT_DOUBLE_EQ(ends.bottom[e], -0.9);
    EXPECT_DOUBLE_EQ(ends.top[e], 0.9);
  }
  EXPECT_DOUBLE_EQ(ends.level[0], 0.0);
}

TEST_F(SplineEnds, OverlappingSegmentsMeetAtTheIntegerMiddle) {
  // The start line y = 0.1 x is clipped at 9; the end line y = 0.05 (20 - x)
  // stays inside back to sample 0. The segments overlap and meet at 4 and 5:
  // the start keeps its line up to 4, the end line holds from 5 on. The end
  // step then runs (-4.99, 0.25) back from 20 and ends at sample 15.
  FreeLineTable* t = band(21, -1, 1);
  TableGuard g{t};
  int first = 0, last = 20;
  FreeLineEnds ends;
  const Vec2 S = unit(1, 0.1), E = unit(-1, 0.05);
  ASSERT_EQ(freeLineSplineEnds(t, 0.0, &S, 1, 0.0, &E, 1, 0.05, 0.1, &first, &last, &ends), 1);
  EXPECT_EQ(ends.index[0], 4);
  EXPECT_EQ(ends.index[1], 15);
  for (int k = 0; k <= 4; ++k) EXPECT_NEAR(t->Pout[k], 0.1 * k, 1e-12) << k;
  for (int k = 5; k <= 20; ++k) EXPECT_NEAR(t->Pout[k], 0.05 * (20 - k), 1e-12) << k;
  EXPECT_EQ(t->Count, 21);
}

TEST_F(SplineEnds, StartCasesByHand) {
  struct Case {
    const char* what;
    Vec para, lo, up;
    double ys;
    Vec2 s;
    bool hasStart;
    double F;
    int result;
    int index0;     // start index afterwards
    double value0;  // the curve there
    int count;      // samples afterwards
  };
  const Vec p21 = range(21);
  const Vec lo21(21, -1.0), up21(21, 1.0);
  const Vec p03 = range(21, 0.3);
  Vec lo03(21, -1.0);
  lo03[2] = 0.5;  // cuts the horizontal start line at the third sample
  const Case cases[] = {
      // A steep start inserts its first step at most 0.005 after Para[first]:
      // 0.005 x 0.9 toward the band top 0.9.
      {"steep", p21, lo21, up21, 0.0, unit(kFreeLineSteepX, 1), true, 0.05, 1, 1, 0.9, 22},
      {"steep down", p21, lo21, up21, 0.0, unit(kFreeLineSteepX, -1), true, 0.05, 1, 1, -0.9, 22},
      // No direction: the start stays at its sample.
      {"no direction", p21, lo21, up21, 0.25, {1, 0}, false, 0.05, 1, 0, 0.25, 21},
      // A horizontal start cut at 0.6 keeps sample 1 (0.3 away): too short.
      {"0.3 segment", p03, lo03, up21, 0.0, {1, 0}, true, 0.05, 0, 0, 0.0, 21},
      // A start value outside the corridor fails.
      {"start outside", p21, lo21, up21, 1.5, {1, 0}, true, 0.05, 0, 0, 0.0, 21},
      // Clipped within the margin at the start (the line at 0.5 climbing
      // 33 per unit leaves before sample 1 and 1 - 0.5 is within F 0.6):
      // no room; the first step of the steep start goes 0.005 up to 0.9 and
      // the start keeps Ys (not the end value).
      {"no room", p21, lo21, up21, 0.5, unit(0.03, 1), true, 0.6, 1, 1, 0.9, 22},
      // The horizontal line stays inside to the end (-0.5 there): the step
      // runs a quarter of the segment, (5, -0.125), onto the parameter of
      // sample 5, which becomes the start index (no second sample at 5).
      {"step on a sample", p21, lo21, up21, 0.0, {1, 0}, true, 0.05, 1, 5, 0.0, 21},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.para.size());
    // The table as the entry hands it over: the end value in place.
    Vec out(n, 0.0);
    out[n - 1] = -0.5;
    FreeLineTable* t = makeTable(c.para, c.lo, c.up, out);
    TableGuard g{t};
    int first = 0, last = n - 1;
    FreeLineEnds ends;
    const int r = freeLineSplineEnds(t, c.ys, &c.s, c.hasStart, -0.5, nullptr, 0, c.F, 0.1, &first, &last, &ends);
    EXPECT_EQ(r, c.result) << c.what;
    EXPECT_EQ(t->Count, c.count) << c.what;
    EXPECT_TRUE(tableSound(t)) << c.what;
    for (int i = 1; i < t->Count; ++i) EXPECT_LT(t->Para[i - 1], t->Para[i]) << c.what;
    if (r != 1) continue;
    EXPECT_EQ(last, t->Count - 1) << c.what;
    EXPECT_EQ(ends.index[0], c.index0) << c.what;
    EXPECT_NEAR(ends.value[0], c.value0, 1e-12) << c.what;
    EXPECT_NEAR(t->Pout[ends.index[0]], c.value0, 1e-12) << c.what;
    EXPECT_EQ(t->Pout[0], c.ys) << c.what;
    EXPECT_EQ(t->Pout[last], -0.5) << c.what;
    EXPECT_EQ(ends.index[1], last) << c.what;
    if (c.count > n) {
      EXPECT_GT(t->Para[1], 0.0) << c.what;
      EXPECT_LE(t->Para[1], 0.005) << c.what;
      EXPECT_EQ(ends.changed, 1) << c.what;
    }
  }
}

TEST_F(SplineEnds, SteepEndInsertsBeforeTheLastSample) {
  struct Case {
    const char* what;
    Vec2 E;
    double ye, F;
    double step;  // the inserted sample's distance before the last one
    double value;
  };
  const Case cases[] = {
      // Steep: 0.005 x 0.9 up toward the band top 0.9.
      {"steep", unit(-kFreeLineSteepX, 1), 0.0, 0.05, 0.0045, 0.9},
      // Clipped within the margin at the end itself (the line from 0.5
      // climbing 33 per unit leaves before sample 19, and 1 - 0.5 is within
      // F 0.6): no room, so the first step of the steep end goes 0.005 back
      // up to 0.9; the end keeps Ye (not the start value).
      {"no room", unit(-0.03, 1), 0.5, 0.6, 0.005, 0.9},
  };
  for (const Case& c : cases) {
    Vec out(21, 0.0);
    out[20] = c.ye;
    FreeLineTable* t = makeTable(range(21), Vec(21, -1.0), Vec(21, 1.0), out);
    TableGuard g{t};
    int first = 0, last = 20;
    FreeLineEnds ends;
    ASSERT_EQ(freeLineSplineEnds(t, 0.0, nullptr, 0, c.ye, &c.E, 1, c.F, 0.1, &first, &last, &ends), 1) << c.what;
    ASSERT_EQ(t->Count, 22) << c.what;
    EXPECT_EQ(last, 21) << c.what;
    EXPECT_EQ(ends.index[1], 20) << c.what;
    EXPECT_NEAR(t->Para[20], 20 - c.step, 1e-9) << c.what;
    EXPECT_NEAR(t->Pout[20], c.value, 1e-12) << c.what;
    EXPECT_EQ(t->Pout[21], c.ye) << c.what;
    EXPECT_EQ(t->Pout[0], 0.0) << c.what;
    EXPECT_EQ(ends.index[0], 0) << c.what;
    EXPECT_EQ(ends.changed, 1) << c.what;
  }
}

TEST_F(SplineEnds, SteepStepsByHand) {
  struct Case {
    const char* what;
    Vec2 V;
    double Y, target;
    Vec para, lo, up;  // the end sample and its neighbour (at the end: neighbour first)
    bool atEnd;
    double margin;
    int result;
    double step, value;
  };
  const Vec2 up = unit(kFreeLineSteepX, 1), down = unit(kFreeLineSteepX, -1);
  const double r = up.x / up.y;  // 0.005 up to rounding
  const Case cases[] = {
      {"toward the target", up, 0, 0.9, {0, 1}, {-1, -1}, {1, 1}, false, 0.1, 1, r * 0.9, 0.9},
      // A target within 0.35: the bound less the margin, the bound itself
      // when that lies within 1; the step then held to 0.005.
      {"target too close", up, 0, 0.3, {0, 1}, {-1, -1}, {1, 1}, false, 0.1, 1, 0.005, 1.0},
      {"bound less margin", up, 0, 0.2, {0, 1}, {-1, -1}, {3, 3}, false, 0.1, 1, 0.005, 2.9},
      {"held within 5", up, 0, 7, {0, 1}, {-1, -1}, {10, 10}, false, 0.1, 1, 0.005, 5.0},
      {"close neighbour", up, 0, 0.9, {0, 0.004}, {-1, -1}, {1, 1}, false, 0.1, 1, 0.002, 0.9},
      {"downward", down, 0, -0.9, {0, 1}, {-1, -1}, {1, 1}, false, 0.1, 1, r * 0.9, -0.9},
      {"end", unit(-kFreeLineSteepX, 1), 0, 0.9, {19, 20}, {-1, -1}, {1, 1}, true, 0.1, 1, -r * 0.9, 0.9},
      {"horizontal", {1, 0}, 0, 0.9, {0, 1}, {-1, -1}, {1, 1}, false, 0.1, 0, 0, 0},
      {"same parameter", up, 0, 0.9, {0, 0}, {-1, -1}, {1, 1}, false, 0.1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    double step = 0, value = 0;
    const int k = c.atEnd ? 1 : 0;
    const int res = c.atEnd ? freeLineSteepEndStep(c.V, c.Y, c.target, c.para.data() + k, c.lo.data() + k,
                                                   c.up.data() + k, c.margin, 1, &step, &value)
                            : freeLineSteepStartStep(c.V, c.Y, c.target, c.para.data(), c.lo.data(), c.up.data(),
                                                     c.margin, 1, &step, &value);
    EXPECT_EQ(res, c.result) << c.what;
    if (res != 1) continue;
    EXPECT_NEAR(step, c.step, 1e-12) << c.what;
    EXPECT_NEAR(value, c.value, 1e-12) << c.what;
  }
}

TEST_F(SplineEnds, MarginPointsByHand) {
  struct Case {
    const char* what;
    Vec para, lo, up;
    int side, k;
    double Y;
    Vec2 V;
    double margin;
    int result;
    double x, y;
  };
  const Case cases[] = {
      // The ray from (0, 1) along (0.6, -0.8) meets lower + 0.1 after 1.125.
      {"lower", {0, 1}, {0, 0}, {2, 2}, 0, 0, 1.0, {0.6, -0.8}, 0.1, 1, 0.675, 0.1},
      {"upper", {0, 1}, {0, 0}, {2, 2}, 1, 0, 1.0, {0.6, 0.8}, 0.1, 1, 0.675, 1.9},
      // Backward from the last sample toward its left neighbour.
      {"backward", {0, 1}, {0, 0}, {2, 2}, 0, 1, 1.0, {-0.6, -0.8}, 0.1, 1, 0.325, 0.1},
      {"rising margin line", {0, 1}, {0, 0.4}, {2, 2}, 0, 0, 1.5, {0.6, -0.8}, 0.0, 1, 0.9 / (0.24 + 0.8),
       1.5 - 1.2 / (0.24 + 0.8)},
      {"shorter than 0.99", {0, 1}, {0, 0}, {2, 2}, 0, 0, 0.8, {0.6, -0.8}, 0.1, 0, 0, 0},
      {"beyond the neighbour", {0, 1}, {0, 0}, {2, 2}, 0, 0, 1.0, {0.8, -0.6}, 0.1, 0, 0, 0},
      {"wrong side", {0, 1}, {0, 0}, {2, 2}, 0, 0, 0.05, {0.6, -0.8}, 0.1, 0, 0, 0},
      {"slant", {0, 1}, {0, 0}, {2, 2}, 0, 0, 1.0, {1, 0}, 0.1, 0, 0, 0},
      // A neighbour outside the table or at the same parameter: no point.
      {"no neighbour", {0, 1}, {0, 0}, {2, 2}, 0, 1, 1.0, {0.6, -0.8}, 0.1, 0, 0, 0},
      {"zero step", {0, 0}, {0, 0}, {2, 2}, 0, 0, 1.0, {0.6, -0.8}, 0.1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    FreeLineTable* t = makeTable(c.para, c.lo, c.up, Vec(c.para.size(), 0.0));
    TableGuard g{t};
    double x = -7, y = -7;
    EXPECT_EQ(freeLineEndPointOnMargin(t, c.side, c.k, c.Y, c.V, c.margin, &x, &y), c.result) << c.what;
    if (c.result != 1) continue;
    EXPECT_NEAR(x, c.x, 1e-12) << c.what;
    EXPECT_NEAR(y, c.y, 1e-12) << c.what;
  }
}

TEST_F(SplineEnds, StepsAlongTheSegmentByHand) {
  struct Case {
    const char* what;
    Vec para, out;
    Vec2 V;
    double Y, target, fraction;
    int i0, i1;
    bool atEnd;
    int result, pos;
    double dx, dy;
  };
  const Vec p = range(11);
  Vec line(11);
  for (int i = 0; i < 11; ++i) line[i] = 0.1 * i;
  const double dy1 = 5 / std::hypot(10, 1);
  Vec steepPara = range(11), steepOut(11);
  steepPara[1] = 1 - 0.5e-6;
  for (int i = 0; i < 11; ++i) steepOut[i] = 4 * steepPara[i];
  const Case cases[] = {
      // Toward the target 0.9 along the line of slope 0.1: 9 in parameter,
      // the last sample before it 8.
      {"toward the target", p, line, unit(1, 0.1), 0, 0.9, 1.0, 0, 10, false, 1, 8, 9, 0.9},
      // Toward 5 would need 50 in parameter, more than the segment: a value
      // of 5 / |D| of the segment instead, the last sample before it 4.
      {"share of the segment", p, line, unit(1, 0.1), 0, 5, 1.0, 0, 10, false, 1, 4, 10 * 5 / std::hypot(10, 1),
       dy1},
      // Toward 0.6: 6 in parameter; sample 6 lies on the step point, not
      // before it: the step follows sample 5.
      {"at a sample", p, line, unit(1, 0.1), 0, 0.6, 1.0, 0, 10, false, 1, 5, 6, 0.6},
      // A steep line (slope 4) toward 4: sample 1 lies 0.5e-6 before the
      // step point, within the tolerance: it takes the step value.
      {"on a sample", steepPara, steepOut, unit(1, 4), 0, 4, 1.0, 0, 10, false, 2, 1, 1 - 0.5e-6, 4 - 2e-6},
      // Flat: a share of the segment by parameter, dy 0.
      {"flat", p, Vec(11, 0.0), {1, 0}, 0, 0.0, 0.35, 0, 10, false, 1, 3, 3.5, 0},
      // Flat and long: 5 in parameter from 20.
      {"long", range(31), Vec(31, 0.0), {1, 0}, 0, 0.0, 1.0, 0, 30, false, 1, 4, 5, 0},
      // The end: back from 10 toward 0, the mirror of the first case.
      {"end", p, line, unit(-1, -0.1), 1.0, -4, 1.0, 10, 0, true, 1, 6, -10 * 5 / std::hypot(10, 1), -dy1},
      // A segment shorter than the tolerance: the walk stops at i0 and there
      // is no step.
      {"degenerate", {0, 5e-7}, {0, 0}, {1, 0}, 0, 0.0, 1.0, 0, 1, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int pos = -7;
    double dx = 0, dy = 0;
    const int r = c.atEnd ? freeLineEndStep(c.V, c.Y, c.target, c.fraction, c.para.data(), c.out.data(), c.i0, c.i1,
                                            1e-6, &pos, &dx, &dy)
                          : freeLineStartStep(c.V, c.Y, c.target, c.fraction, c.para.data(), c.out.data(), c.i0,
                                              c.i1, 1e-6, &pos, &dx, &dy);
    EXPECT_EQ(r, c.result) << c.what;
    if (r == 0) continue;
    EXPECT_EQ(pos, c.pos) << c.what;
    EXPECT_NEAR(dx, c.dx, 1e-9) << c.what;
    EXPECT_NEAR(dy, c.dy, 1e-9) << c.what;
  }
}

}  // namespace
