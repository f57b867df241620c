// Small geometry of the spline method, every value worked out by hand.
#include "fillet/freeline_geom.h"

#include "fillet_fixture.h"
#include "framework/mem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using fillettest::FailGuard;
using fillettest::Vec;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FreeLineGeom, DistancesSignsAndIntersections) {
  EXPECT_DOUBLE_EQ(freeLinePointLineDistance(0, 1, 0, 0, 2, 0), 1.0);
  EXPECT_DOUBLE_EQ(freeLinePointLineDistance(5, -3, 0, 0, 2, 0), 3.0);   // beyond B: the line, not the segment
  EXPECT_DOUBLE_EQ(freeLinePointLineDistance(3, 4, 0, 0, 0, 0), 5.0);    // A = B: distance from B
  EXPECT_DOUBLE_EQ(freeLinePointLineDistance(3, 4, 0, 0, 5e-7, 0), std::hypot(3 - 5e-7, 4.0));

  EXPECT_EQ(freeLineCrossSign(1, 0, 0, 1), 1);
  EXPECT_EQ(freeLineCrossSign(0, 1, 1, 0), -1);
  EXPECT_EQ(freeLineCrossSign(1, 2, 2, 4), 0);

  struct Turn {
    double ax, ay, bx, by, tol;
    int sign;
  };
  const Turn turns[] = {{1, 0, 0, 1, 0.01, 1},     {1, 0, 0, -1, 0.01, -1}, {1, 0, 1, 0.005, 0.01, 0},
                        {1, 0, 1, 0.02, 0.01, 1},  {1e-7, 0, 0, 1, 0.01, 0}, {2, 0, 0, 1e-7, 0.0, 0},
                        {-1, 0, 0, 1, 0.01, -1}};
  for (const Turn& t : turns) EXPECT_EQ(freeLineTurnSign(t.ax, t.ay, t.bx, t.by, t.tol), t.sign) << t.bx << "," << t.by;

  double x = 7, y = 7;
  EXPECT_EQ(freeLineIntersect(0, 0, 2, 2, 0, 2, 2, 0, 1e-6, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 1.0);
  EXPECT_DOUBLE_EQ(y, 1.0);
  // Lines, not segments: (0,0)-(1,0) meets x = 5.
  EXPECT_EQ(freeLineIntersect(0, 0, 1, 0, 5, 1, 5, 2, 1e-6, &x, &y), 1);
  EXPECT_DOUBLE_EQ(x, 5.0);
  EXPECT_DOUBLE_EQ(y, 0.0);
  x = y = 7;
  EXPECT_EQ(freeLineIntersect(0, 0, 1, 1, 0, 1, 1, 2, 1e-6, &x, &y), 0);  // parallel
  EXPECT_EQ(freeLineIntersect(0, 0, 1, 0, 0, 1, 1, 1.0000001, 1e-6, &x, &y), 0);  // det 1e-7
  EXPECT_EQ(x, 7.0);

  Vec2 v{3, 4}, out{0, 0};
  EXPECT_EQ(freeLineNormalize2(&v, &out), 0);
  EXPECT_DOUBLE_EQ(out.x, 0.6);
  EXPECT_DOUBLE_EQ(out.y, 0.8);
  EXPECT_EQ(freeLineNormalize2(&v, &v), 0);  // in place
  EXPECT_DOUBLE_EQ(v.y, 0.8);
  for (Vec2 bad : {Vec2{1e-7, 0}, Vec2{0, 0}, Vec2{kNaN, 1}}) {
    out = {9, 9};
    EXPECT_EQ(freeLineNormalize2(&bad, &out), -1);
    EXPECT_EQ(out.x, 9.0);
  }
}

TEST(FreeLineGeom, StraightnessAndLinesInTheCorridor) {
  const Vec x{0, 1, 2, 3, 4};
  EXPECT_EQ(freeLineIsStraight(x.data(), Vec{0, 1, 2, 3, 4}.data(), 5, 0.075), 1);
  EXPECT_EQ(freeLineIsStraight(x.data(), Vec{0, 1, 2.1, 3, 4}.data(), 5, 0.05), 0);  // 0.1 / sqrt 2 = 0.0707 off
  EXPECT_EQ(freeLineIsStraight(x.data(), Vec{0, 1, 2.1, 3, 4}.data(), 5, 0.075), 1);
  EXPECT_EQ(freeLineIsStraight(Vec{0, 1, 0}.data(), Vec{0, 1, 0.01}.data(), 3, 0.05), 0);  // chord 0.01
  EXPECT_EQ(freeLineIsStraight(nullptr, x.data(), 5, 0.1), 0);
  EXPECT_EQ(freeLineIsStraight(x.data(), x.data(), 0, 0.1), 0);

  const Vec lo{0, 0, 0, 0, 0}, up{2, 2, 2, 2, 2};
  struct Case {
    double x1, y1, x2, y2, margin;
    int inside;
  };
  const Case cases[] = {
      {0, 1, 4, 1, 0.5, 1},     {0, 1, 4, 1, 1.01, 0},      {0, 0.5, 4, 1.5, 0.5, 1},
      {0, 0.5, 4, 1.6, 0.5, 0}, {1, 0.4, 3, 0.4, 0.5, 0},   {1.5, 0.4, 1.9, 0.4, 0.5, 1},  // no sample inside
      {2, 1, 2, 1.4, 0.5, 1},   {2, 1, 2, 1.6, 0.5, 0},     {2, 0.4, 2, 1, 0.5, 0},        // vertical lines
      {0, kNaN, 4, 1, 0.0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(freeLineLineInCorridor(c.x1, c.y1, c.x2, c.y2, x.data(), lo.data(), up.data(), 5, c.margin), c.inside)
        << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " m " << c.margin;
  // Samples outside [x1, x2] are not looked at.
  const Vec lo2{5, 0, 0, 0, 5};
  EXPECT_EQ(freeLineLineInCorridor(1, 1, 3, 1, x.data(), lo2.data(), up.data(), 5, 0.5), 1);
}

TEST(FreeLineGeom, ChordCheck) {
  double ratio = -1;
  // Collinear: 1 without a ratio.
  EXPECT_EQ(freeLineChordCheck({0, 0, 0}, {1, 1, 0}, {3, 3, 0}, 1e-3, &ratio), 1);
  EXPECT_EQ(ratio, -1.0);
  // The midpoint turns back: 0.
  EXPECT_EQ(freeLineChordCheck({0, 0, 0}, {2, 1, 0}, {1, 0, 0}, 10.0, &ratio), 0);
  // a = (1, 0.5), b = (1, -0.5): |a x b| = 1 over a chord of 2.
  EXPECT_EQ(freeLineChordCheck({0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}, 0.5, &ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 0.5);
  EXPECT_EQ(freeLineChordCheck({0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}, 0.49, &ratio), 0);
  // Out of the plane as well: a = (1, 0, 1), b = (1, 0, -1).
  EXPECT_EQ(freeLineChordCheck({0, 0, 0}, {1, 0, 1}, {2, 0, 0}, 2.0, &ratio), 1);
  EXPECT_DOUBLE_EQ(ratio, 1.0);
}

TEST(FreeLineGeom, ReachOffset) {
  struct Case {
    const char* what;
    Vec lo, up;
    double offset;
    int found, index;
    double value;
  };
  const Case cases[] = {
      // The bottom rises to 3.5 at sample 4 over the top 3.3 (both improved there).
      {"bottom meets top", {0, 0, 1, 2, 3}, {4, 4, 4, 4, 3.8}, 0.5, 1, 4, 3.3},
      // The top drops to 1.5 at sample 2, the bottom passes it at 3: the top limits.
      {"top first", {0, 0, 1, 2, 3}, {4, 4, 2, 4, 4}, 0.5, 1, 3, 1.5},
      // The bottom rises to 3.5 at 2, the top drops below it at 3: the bottom limits.
      {"bottom first", {0, 0, 3, 0}, {9, 9, 9, 2}, 0.5, 1, 3, 3.5},
      // Crossing at once: the start sample.
      {"at once", {5, 0, 0}, {5.5, 9, 9}, 0.5, 1, 0, 5.0},
      {"never", {0, 0, 1, 2, 3}, {4, 4, 4, 4, 4}, 0.5, 0, -7, -7},
  };
  for (const Case& c : cases) {
    const int n = static_cast<int>(c.lo.size());
    double value = -7;
    int index = -7;
    EXPECT_EQ(freeLineReachOffset(c.lo.data(), c.up.data(), n, 0, c.offset, &value, &index), c.found) << c.what;
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_DOUBLE_EQ(value, c.value) << c.what;
    // Walking back over the reversed arrays mirrors the answer.
    const Vec rlo(c.lo.rbegin(), c.lo.rend()), rup(c.up.rbegin(), c.up.rend());
    value = -7;
    index = -7;
    EXPECT_EQ(freeLineReachOffset(rlo.data(), rup.data(), n, 1, c.offset, &value, &index), c.found) << c.what;
    EXPECT_EQ(index, c.found ? n - 1 - c.index : -7) << c.what;
    EXPECT_DOUBLE_EQ(value, c.value) << c.what;
  }
}

TEST(FreeLineGeom, ClipLine) {
  const Vec x{0, 1, 2, 3, 4, 5}, lo(6, 0.0), up(6, 2.0);
  struct Case {
    const char* what;
    double y0;
    Vec2 dir;
    int k, kEnd;
    double margin;
    int result, index, side;
    double value;
    Vec y;  // 9 where nothing is written
  };
  const Case cases[] = {
      {"horizontal to the end", 1, {1, 0}, 0, 5, 0.1, 0, 5, 0, 1, {1, 1, 1, 1, 1, 1}},
      // 1 + 0.5 j: 2 at j = 2 still inside, 2.5 leaves; 2 keeps no margin, 1.5 does.
      {"rising, backs off", 1, {1, 0.5}, 0, 5, 0.1, 1, 1, 1, 1.5, {1, 1.5, 9, 9, 9, 9}},
      // A value on the bound keeps no margin, not even 0: 1.5 is the last.
      {"rising, zero margin", 1, {1, 0.5}, 0, 5, 0.0, 1, 1, 1, 1.5, {1, 1.5, 9, 9, 9, 9}},
      // 1 + 0.4 j: 1.8 at j = 2 keeps 0.2 > 0.1.
      {"rising, margin kept", 1, {1, 0.4}, 0, 5, 0.1, 1, 2, 1, 1.8, {1, 1.4, 1.8, 9, 9, 9}},
      // Leaves at once and sample k itself lacks the margin: index k.
      {"steep at k", 1.95, {1, 10}, 0, 5, 0.1, 0, 0, 1, 1.95, {1.95, 9, 9, 9, 9, 9}},
      // Backward from 5: 1 + 0.5 (j - 5) leaves below at j = 2.
      {"backward", 1, {-1, -0.5}, 5, 0, 0.1, 1, 4, 0, 0.5, {9, 9, 9, 9, 0.5, 1}},
      {"stops at kEnd", 1, {1, 0.5}, 0, 1, 0.1, 0, 1, 1, 1.5, {1, 1.5, 9, 9, 9, 9}},
      {"kEnd behind k", 1, {1, 0}, 2, 0, 0.1, 0, 2, 0, 1, {9, 9, 1, 9, 9, 9}},
      // Vertical: the margin above the lower bound (1 - 0 > 0.1).
      {"vertical", 1, {0, 1}, 3, 5, 0.1, 1, 3, 0, 0.1, {9, 9, 9, 0.1, 9, 9}},
      {"vertical near the lower bound", 0.05, {0, -1}, 3, 5, 0.1, 1, 3, 1, 1.9, {9, 9, 9, 1.9, 9, 9}},
      {"start outside", 2.5, {1, 0}, 0, 5, 0.1, -1, -7, -7, -7, {9, 9, 9, 9, 9, 9}},
      {"no direction", 1, {1e-6, 0}, 0, 5, 0.1, -1, -7, -7, -7, {9, 9, 9, 9, 9, 9}},
  };
  for (const Case& c : cases) {
    Vec y(6, 9.0);
    double value = -7;
    int index = -7, side = -7;
    EXPECT_EQ(freeLineClipLine(x.data(), lo.data(), up.data(), y.data(), c.margin, c.y0, c.dir, c.k, c.kEnd, &value,
                               &index, &side),
              c.result)
        << c.what;
    EXPECT_EQ(index, c.index) << c.what;
    EXPECT_EQ(side, c.side) << c.what;
    EXPECT_DOUBLE_EQ(value, c.value) << c.what;
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(y[i], c.y[i]) << c.what << " " << i;
  }
  // A vertical direction in a corridor narrower than twice the margin keeps y0.
  const Vec narrowLo{0, 0, 1}, narrowUp{2, 2, 1.05};
  Vec y(3, 9.0);
  double value = -7;
  int index = -7, side = -7;
  EXPECT_EQ(freeLineClipLine(x.data(), narrowLo.data(), narrowUp.data(), y.data(), 0.1, 1.0, {0, 1}, 2, 2, &value,
                             &index, &side),
            0);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(value, 1.0);
  EXPECT_EQ(side, 1);
  EXPECT_EQ(y[2], 1.0);
}

TEST(FreeLineGeom, TurnsOfPolylines) {
  struct Case {
    const char* what;
    Vec x, y;
    int result;
    double degrees;
  };
  const Case cases[] = {
      {"45 degrees", {0, 1, 2}, {0, 0, 1}, 1, 45},
      {"largest of several", {0, 1, 2, 3}, {0, 0, 1, 1}, 1, 45},
      {"short chord skipped", {0, 1, 1, 2}, {0, 0, 0, 1}, 1, 45},
      {"last chord short", {0, 1, 2, 2}, {0, 0, 1, 1}, -1, 45},
      {"straight", {0, 1, 2, 3}, {0, 1, 2, 3}, 1, 0},
      {"reversal", {0, 1, 0}, {0, 0, 0}, 1, 180},
      {"too few", {0, 1}, {0, 1}, -1, -1},
  };
  for (const Case& c : cases) {
    double angle = -1;
    EXPECT_EQ(freeLineMaxTurn(c.x.data(), c.y.data(), static_cast<int>(c.x.size()), &angle), c.result) << c.what;
    // acos near 1 turns a rounding of 1e-16 into 1e-8.
    if (c.degrees >= 0) {
      EXPECT_NEAR(angle * 57.29577951308232, c.degrees, 1e-5) << c.what;
    }
  }
  // 45 degrees fails the 30 degree check, 20 passes, outside fails.
  const Vec x{0, 1, 2}, lo{-5, -5, -5}, up{5, 5, 5};
  const double t20 = std::tan(20.0 / 57.29577951308232);
  EXPECT_EQ(freeLineTurnCheck(x.data(), lo.data(), up.data(), Vec{0, 0, 1}.data(), 3), 0);
  EXPECT_EQ(freeLineTurnCheck(x.data(), lo.data(), up.data(), Vec{0, 0, t20}.data(), 3), 1);
  EXPECT_EQ(freeLineTurnCheck(x.data(), lo.data(), Vec{5, 5, 0.1}.data(), Vec{0, 0, t20}.data(), 3), 0);
  EXPECT_EQ(freeLineTurnCheck(x.data(), lo.data(), up.data(), Vec{0, 0}.data(), 2), 0);
}

TEST(FreeLineGeom, KnotVector) {
  // Legs 5, 3, 4 (by length) or 3, 3, 0 (by x), then 4 more.
  std::vector<Vec3> pts{{0, 0, 0}, {3, 4, 0}, {6, 4, 0}, {6, 0, 0}, {10, 0, 0}};
  double* knots = nullptr;
  int count = 0;
  ASSERT_EQ(freeLineKnotVector(pts.data(), 4, &knots, &count, 0), 1);
  EXPECT_EQ(std::vector<double>(knots, knots + count), (std::vector<double>{0, 0, 0, 0, 12, 12, 12, 12}));
  ASSERT_EQ(freeLineKnotVector(pts.data(), 4, &knots, &count, 1), 1);
  EXPECT_EQ(std::vector<double>(knots, knots + count), (std::vector<double>{0, 0, 0, 0, 6, 6, 6, 6}));
  ASSERT_EQ(freeLineKnotVector(pts.data(), 5, &knots, &count, 0), 1);  // the list grows
  EXPECT_EQ(std::vector<double>(knots, knots + count), (std::vector<double>{0, 0, 0, 0, 12, 23, 23, 23, 23}));
  double* kept = knots;
  EXPECT_EQ(freeLineKnotVector(pts.data(), 3, &knots, &count, 0), -1);
  EXPECT_EQ(knots, kept);
  EXPECT_EQ(count, 9);
  {
    FailGuard guard;
    memTestFailAfter(0);
    std::vector<Vec3> more(40, Vec3{1, 1, 0});
    EXPECT_EQ(freeLineKnotVector(more.data(), 40, &knots, &count, 0), -1);
    EXPECT_EQ(knots, kept);
    EXPECT_EQ(count, 9);
  }
  memFree(knots);
}

}  // namespace
