/*
 * Checks plane angles, line segments, segment lists and circles against results worked out by
 * hand, mostly as tables of cases that one loop feeds to the function under test. The functions
 * return a code or a distance and write points and indices through pointers. Several tests
 * therefore load the outputs with marker values such as 9, 99 or -7 first, so a write where none
 * is allowed shows up. The last test uses no table: it checks computed circle points by measuring
 * them back against circle and line. The tests share no mutable state and can run in any order.
 */
#include "geometry/seg2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Where the diagonals y = x and y = -x meet the unit circle: h * h + h * h = 1.
const double h = std::sqrt(0.5);

TEST(Vec2Angle, DirectionAnglesAndTheirEdges) {
  struct Case {
    double y, x, angle;
  };
  // Arguments go y first, as in atan2, but the result runs from 0 up to 2 pi instead of turning
  // negative: (-1, 0) gives 3 pi / 2. The 1e-14 row would be pi / 4 by its ratio; the expected 0
  // pins that so short a vector counts as having no direction.
  const Case cases[] = {
      {0, 0, 0},          {1, 0, kPi / 2},         {-1, 0, 3 * kPi / 2},      {0, 1, 0},
      {0, -1, kPi},       {1, 1, kPi / 4},         {1, -1, 3 * kPi / 4},      {-1, -1, 5 * kPi / 4},
      {-1, 1, 7 * kPi / 4}, {1e-14, 1e-14, 0},     {-0.001, 1, kTwoPi - std::atan(0.001)},
  };
  for (const Case& c : cases) EXPECT_NEAR(vec2Angle(c.y, c.x), c.angle, 1e-12) << c.y << "," << c.x;
  // The tolerance above would also accept 2 pi itself, so the open upper end of the range is
  // checked strictly.
  EXPECT_LT(vec2Angle(-0.001, 1), kTwoPi);
}

TEST(Vec2TurnAngle, SignedTurnBetweenConsecutiveDirections) {
  struct Case {
    double x0, y0, x1, y1, x2, y2, turn;
  };
  // Each row is three points; the turn is the angle from the first leg to the second, positive to
  // the left. From 7 pi / 4 to 0 the plain difference is -7 pi / 4, and adding 2 pi gives the
  // expected pi / 4. In the last row the legs point at pi and just past it, a left turn of
  // atan(0.001).
  const Case cases[] = {
      {0, 0, 1, 0, 1, 1, kPi / 2},         // left
      {0, 0, 1, 0, 1, -1, -kPi / 2},       // right
      {0, 0, 1, 0, 2, 0, 0},               // straight on
      {0, 0, 1, 0, 0, 0, 0},               // reversing: cross product exactly 0
      {0, -1, 0, 0, -1, 1, kPi / 4},       // across the 0 / 2 pi seam, to the left
      {0, 0, 1, -1, 2, -1, kPi / 4},       // from 7 pi / 4 to 0: left
      {0, 0, 1, 0, 2, -1, -kPi / 4},       // from 0 to 7 pi / 4: right
      {0, 0, -1, 0, -2, -1e-3, std::atan(1e-3)},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(vec2TurnAngle(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2), c.turn, 1e-12)
        << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2;
}

TEST(Seg2, EndsDirectionsAndNormals) {
  Segment2 s{0, 0, 1, 0};
  Vec2 p{9, 9};
  // Selector 3 is the midpoint and 2 the second end. An unknown selector such as 4 returns 0 and
  // must leave the point alone, hence the reset to 9 before it.
  EXPECT_EQ(seg2GetPoint(s, &p, 3), 1);
  EXPECT_EQ(p.x, 0.5);
  EXPECT_EQ(seg2GetPoint(s, &p, 2), 1);
  EXPECT_EQ(p.x, 1.0);
  p = {9, 9};
  EXPECT_EQ(seg2GetPoint(s, &p, 4), 0);
  EXPECT_EQ(p.x, 9.0);
  Segment2 t = s;
  // Here the selector is a flag: 1 replaces the first end, 0 the second, so t finishes as (5, 6)
  // to (7, 8).
  EXPECT_EQ(seg2SetEnd(&t, {5, 6}, 1), 1);
  EXPECT_EQ(t.x1, 5.0);
  EXPECT_EQ(seg2SetEnd(&t, {7, 8}, 0), 1);
  EXPECT_EQ(t.y2, 8.0);

  Vec2 n;
  // For a segment pointing along +x, side 1 is the left normal (0, 1) and side 2 the right one (0,
  // -1).
  ASSERT_EQ(seg2Normal(s, &n, 1), 1);
  EXPECT_EQ(n.x, 0.0);
  EXPECT_EQ(n.y, 1.0);
  ASSERT_EQ(seg2Normal(s, &n, 2), 1);
  EXPECT_EQ(n.y, -1.0);

  // Length 0.003: a direction exists (above 1e-7), a foot does not (squared
  // length 9e-6 below 1e-5).
  Segment2 tiny{0, 0, 0.003, 0};
  Vec2 d{9, 9};
  EXPECT_EQ(seg2Direction(tiny, &d), 1);
  EXPECT_EQ(d.x, 1.0);
  double fx = 9, fy = 9;
  EXPECT_EQ(seg2FootPoint(tiny, 0.001, 1, &fx, &fy), 0);
  EXPECT_EQ(fx, 9.0);
  // Length 5e-8 is under the 1e-7 limit, so both direction and normal fail, and the failed
  // direction call leaves d untouched.
  Segment2 dot{1, 1, 1 + 5e-8, 1};
  d = {9, 9};
  EXPECT_EQ(seg2Direction(dot, &d), 0);
  EXPECT_EQ(d.x, 9.0);
  EXPECT_EQ(seg2Normal(dot, &n, 1), 0);
  // The foot parameter is (2 * 2 + 0 * 2) / 8 = 0.5, which puts the foot at (1, 1).
  EXPECT_EQ(seg2FootPoint(Segment2{0, 0, 2, 2}, 2, 0, &fx, &fy), 1);
  EXPECT_NEAR(fx, 1, 1e-15);
  EXPECT_NEAR(fy, 1, 1e-15);
}

TEST(Seg2, TurnDirectionCodes) {
  struct Case {
    Segment2 a, b;
    int code;
  };
  // The cosine that goes with sine 0.004 gives the second segment length 1, so its cross product
  // with the unit first segment is the sine itself.
  const double s004 = 0.004, c004 = std::sqrt(1 - s004 * s004);
  const Case cases[] = {
      {{0, 0, 1, 0}, {1, 0, 2, 1}, 1},
      {{0, 0, 1, 0}, {1, 0, 2, -1}, -1},
      {{0, 0, 1, 0}, {1, 0, 1 + c004, s004}, 0},    // sine 0.004: parallel
      {{0, 0, 1, 0}, {1, 0, 1 - c004, s004}, -2},   // ... against each other
      {{0, 0, 1, 0}, {1, 0, 1 + 0.99, 0.141}, 1},   // sine about 0.14: a turn
  };
  for (const Case& c : cases) {
    int code = 99;
    EXPECT_EQ(seg2TurnDirection(c.a, c.b, &code), 1);
    EXPECT_EQ(code, c.code);
  }
  int code = 99;
  // Without a direction there is no turn: the call returns 0 and code keeps its 99.
  EXPECT_EQ(seg2TurnDirection(Segment2{0, 0, 0, 0}, Segment2{0, 0, 1, 0}, &code), 0);
  EXPECT_EQ(code, 99);
}

TEST(Seg2, BoxContainsUsesProductsOfDifferences) {
  struct Case {
    Vec2 p;
    Segment2 s;
    int in;
  };
  // On each axis the distances to the two ends are multiplied, so the slack past an end depends on
  // segment length: 0.002 passes for a segment 0.001 long, while 0.01 fails for length 1. The last
  // row has a product of only 1e-6 and must still be rejected, so a degenerate segment needs a
  // tighter test than the product.
  const Case cases[] = {
      {{0.003, 0}, {0, 0, 0.001, 0}, 1},  // 0.003 * 0.002 = 6e-6 stays below 1e-5
      {{0.5, 0}, {0, 0, 1, 0}, 1},
      {{1.01, 0}, {0, 0, 1, 0}, 0},       // 1.01 * 0.01 above 1e-5
      {{1.000005, 0}, {0, 0, 1, 0}, 1},   // the end within 1e-5
      {{0.5, 0.5}, {0, 0, 1, 1}, 1},
      {{0.5, 1.5}, {0, 0, 1, 1}, 0},      // x inside, y outside
      {{2, 2}, {2, 2, 2, 2}, 1},          // degenerate: only its start
      {{2.001, 2}, {2, 2, 2, 2}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(seg2BoxContains(c.p, c.s), c.in) << c.p.x << "," << c.p.y;
}

TEST(Seg2, NearestPointsAndDistances) {
  struct Case {
    Vec2 p;
    Segment2 s;
    double dist;
    Vec2 nearest;
  };
  // Beyond an end the nearest point is that end: from (3, 4) to (1, 0) the offsets are 2 and 4,
  // giving the root of 20. The 0.003 row expects the start although the other end is about 0.002
  // nearer.
  const Case cases[] = {
      {{0.5, 2}, {0, 0, 1, 0}, 2, {0.5, 0}},
      {{3, 4}, {0, 0, 1, 0}, std::sqrt(4 + 16), {1, 0}},
      {{-3, 4}, {0, 0, 1, 0}, 5, {0, 0}},
      {{5, 5}, {0, 0, 0.003, 0}, std::sqrt(50), {0, 0}},  // no foot: the start
      {{5, 5}, {1, 1, 1, 1}, std::sqrt(32), {1, 1}},      // degenerate
  };
  for (const Case& c : cases) {
    Vec2 q{99, 99};
    EXPECT_NEAR(seg2NearestPoint(c.p, c.s, &q), c.dist, 1e-12);
    EXPECT_NEAR(q.x, c.nearest.x, 1e-12);
    EXPECT_NEAR(q.y, c.nearest.y, 1e-12);
    EXPECT_NEAR(seg2PointDistance(c.p, c.s), c.dist, 1e-12);
  }
  // Distance to the endless line, not to the segment: 4 here, where the segment itself is the root
  // of 20 away.
  EXPECT_NEAR(seg2LineDistance(3, 4, Segment2{0, 0, 1, 0}), 4, 1e-12);
  EXPECT_NEAR(seg2LineDistance(3, 4, Segment2{0, 0, 0.003, 0}), 5, 1e-12);  // to the start

  Vec2 q;
  EXPECT_NEAR(seg2NearestPointPts({0, 0}, {2, 0}, {1, 1}, &q), 1, 1e-12);
  EXPECT_EQ(q.x, 1.0);
  EXPECT_NEAR(seg2NearestPointPts({0, 0}, {2, 0}, {3, 1}, &q), std::sqrt(2.0), 1e-12);
  EXPECT_EQ(q.x, 2.0);
  // A short segment with both ends equally far: the end b.
  EXPECT_NEAR(seg2NearestPointPts({0, 0}, {2e-6, 0}, {1e-6, 3}, &q), std::sqrt(9 + 1e-12), 1e-12);
  EXPECT_EQ(q.x, 2e-6);
}

TEST(Seg2, PolylineAndListNearestTakeTheFirstMinimum) {
  const Vec2 line[] = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  Vec2 q{9, 9};
  int index = -7;
  // Four points make three segments, with no closing side, and the index counts from 1.
  EXPECT_NEAR(seg2PolylineNearest(line, 4, {1, 1}, &q, &index), 1, 1e-12);  // equally far from all three
  EXPECT_EQ(index, 1);
  EXPECT_EQ(q.x, 1.0);
  EXPECT_EQ(q.y, 0.0);
  EXPECT_NEAR(seg2PolylineNearest(line, 4, {3, 1.5}, &q, &index), 1, 1e-12);
  EXPECT_EQ(index, 2);
  q = {9, 9};
  index = -7;
  // With no segment the result is 0.0, the same as for a point lying on the line, so a caller can
  // tell the two apart only by the untouched index and point.
  EXPECT_EQ(seg2PolylineNearest(line, 1, {3, 1.5}, &q, &index), 0.0);
  EXPECT_EQ(index, -7);
  EXPECT_EQ(q.x, 9.0);

  const Segment2 segs[] = {{0, 0, 2, 0}, {2, 0, 2, 2}, {2, 2, 0, 2}, {0, 2, 0, 0}};
  // Unlike the polyline version, the list version counts from 0.
  EXPECT_NEAR(seg2ListNearest({1, 1}, segs, 4, &index), 1, 1e-12);
  EXPECT_EQ(index, 0);
  EXPECT_NEAR(seg2ListNearestPoint({-1, 1.5}, segs, 4, &index, &q), 1, 1e-12);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(q.y, 1.5);
  // An empty list gives the start value 1e10 and resets index from 3 to 0, so index 0 alone does
  // not prove a hit.
  EXPECT_EQ(seg2ListNearest({1, 1}, segs, 0, &index), 1e10);
  EXPECT_EQ(index, 0);
}

TEST(Seg2, ContourClosureOrientationAndWinding) {
  const Segment2 ccw[] = {{0, 0, 1, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 0, 0}};
  const Segment2 cw[] = {{0, 0, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 0}, {1, 0, 0, 0}};
  EXPECT_EQ(seg2ListIsClosed(ccw, 4), 1);
  // Without the fourth side the chain stops at (0, 1) and never returns to (0, 0).
  EXPECT_EQ(seg2ListIsClosed(ccw, 3), 0);
  EXPECT_EQ(seg2ListOrientation(ccw, 4), 1);
  EXPECT_EQ(seg2ListOrientation(cw, 4), -1);
  EXPECT_EQ(seg2ListOrientation(ccw, 2), 0);
  EXPECT_EQ(seg2ListOrientation(ccw, 1), 0);
  EXPECT_EQ(seg2ListWinding(cw, 4, {0.5, 0.5}), -1);
  EXPECT_EQ(seg2ListWinding(ccw, 4, {0.3, 0.8}), 1);
  EXPECT_EQ(seg2ListWinding(cw, 4, {1.5, 0.5}), 0);
  EXPECT_EQ(seg2ListWinding(ccw, 4, {-3, 7}), 0);
  EXPECT_EQ(seg2ListWinding(ccw, 0, {0.5, 0.5}), 0);
}

TEST(Seg2, LineIntersections) {
  Vec2 p;
  // y = x meets y = 2 - x / 2 at x = 4 / 3, beyond both segments, since only the lines count.
  // Parallel lines give 0 and coincident ones -1, even when the segments are apart or run in
  // opposite directions.
  EXPECT_EQ(seg2LineIntersect(Segment2{0, 0, 1, 1}, Segment2{0, 2, 1, 1.5}, &p), 1);
  EXPECT_NEAR(p.x, 4.0 / 3, 1e-12);
  EXPECT_NEAR(p.y, 4.0 / 3, 1e-12);
  EXPECT_EQ(seg2LineIntersect(Segment2{0, 0, 1, 0}, Segment2{0, 1, 1, 1}, &p), 0);
  EXPECT_EQ(seg2LineIntersect(Segment2{0, 0, 1, 0}, Segment2{3, 0, 5, 0}, &p), -1);
  EXPECT_EQ(seg2LineIntersect(Segment2{0, 0, 1, 1}, Segment2{3, 3, -2, -2}, &p), -1);
}

TEST(Seg2, SegmentIntersectionTable) {
  struct Case {
    const char* what;
    Segment2 a, b;
    int result;
    Vec2 point;  // checked when result is 1
  };
  // Results are 1 for a single point, 0 for none and -1 for a collinear overlap of some length.
  // Collinear segments 5e-5 apart still count as touching, and the point reported is the lower end
  // of the upper segment, 1.00005; a gap of 0.001 is too wide.
  const Case cases[] = {
      {"crossing", {0, 0, 2, 2}, {0, 2, 2, 0}, 1, {1, 1}},
      {"lines cross outside", {0, 0, 1, 1}, {0, 4, 1, 3}, 0, {}},
      {"touching at an end", {0, 0, 2, 0}, {1, 0, 1, 3}, 1, {1, 0}},
      {"end on end", {0, 0, 1, 0}, {1, 0, 1, 1}, 1, {1, 0}},
      {"collinear gap within 1e-4", {0, 0, 1, 0}, {1.00005, 0, 2, 0}, 1, {1.00005, 0}},
      {"collinear, first's lower end on second's upper", {1, 0, 2, 0}, {0, 0, 1, 0}, 1, {1, 0}},
      {"collinear overlap", {0, 0, 2, 0}, {1, 0, 3, 0}, -1, {}},
      {"collinear contained", {0, 0, 4, 0}, {3, 0, 1, 0}, -1, {}},
      {"collinear apart", {0, 0, 1, 0}, {1.001, 0, 2, 0}, 0, {}},
      {"vertical collinear touching", {0, 0, 0, 1}, {0, 1.00002, 0, 3}, 1, {0, 1.00002}},
      {"parallel", {0, 0, 1, 0}, {0, 1e-3, 1, 1e-3}, 0, {}},
      {"point on segment", {0, 0, 2, 0}, {1, 0, 1, 0}, 1, {1, 0}},
      {"point off segment", {0, 0, 2, 0}, {1, 0.1, 1, 0.1}, 0, {}},
      {"two equal points", {5, 5, 5, 5}, {5, 5, 5, 5}, 1, {5, 5}},
      {"two different points", {5, 5, 5, 5}, {5, 6, 5, 6}, 0, {}},
  };
  for (const Case& c : cases) {
    Vec2 p{99, 99};
    EXPECT_EQ(seg2Intersect(c.a, c.b, &p), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_NEAR(p.x, c.point.x, 1e-12) << c.what;
      EXPECT_NEAR(p.y, c.point.y, 1e-12) << c.what;
    }
  }
  // A crossing outside the segments leaves the line intersection in out.
  Vec2 p;
  seg2Intersect(Segment2{0, 0, 1, 1}, Segment2{0, 4, 1, 3}, &p);
  EXPECT_NEAR(p.x, 2, 1e-12);
  EXPECT_NEAR(p.y, 2, 1e-12);
}

TEST(Seg2, CircleIntersectionTable) {
  const Circle2 unit{{0, 0}, 1};
  struct Case {
    const char* what;
    Segment2 s;
    Circle2 c;
    int result;
    std::vector<Vec2> points;
  };
  const double v = std::sqrt(0.75);
  // A tangent point on the segment gives -1 and is still stored. Two points come in order of
  // rising x, or of rising y on a vertical line. In the lone second point row the line also meets
  // the circle at (-h, -h), off the segment, so (h, h) has to land in out[0]. The degenerate row
  // lies on the circle and still gives 0.
  const Case cases[] = {
      {"half inside, horizontal", {-2, 0, 0, 0}, unit, 1, {{-1, 0}}},
      {"tangent on the segment", {-2, 1, 2, 1}, unit, -1, {{0, 1}}},
      {"tangent off the segment", {1, 1, 2, 1}, unit, 0, {}},
      {"through, rising", {-2, -2, 2, 2}, unit, 2, {{-h, -h}, {h, h}}},
      {"through, falling", {-2, 2, 2, -2}, unit, 2, {{-h, h}, {h, -h}}},
      {"lone second point moves forward", {0, 0, 2, 2}, unit, 1, {{h, h}}},
      {"vertical", {0.5, -2, 0.5, 2}, unit, 2, {{0.5, -v}, {0.5, v}}},
      {"miss", {-2, 3, 2, 3.5}, unit, 0, {}},
      {"inside only", {-0.1, 0, 0.1, 0.1}, unit, 0, {}},
      {"off-centre circle", {0, 3, 10, 3}, {{5, 3}, 2}, 2, {{3, 3}, {7, 3}}},
      {"degenerate segment", {0, 1, 0, 1}, unit, 0, {}},
  };
  for (const Case& c : cases) {
    Vec2 out[2] = {{99, 99}, {99, 99}};
    int r = seg2CircleIntersect(c.s, c.c, out);
    EXPECT_EQ(r, c.result) << c.what;
    for (size_t i = 0; i < c.points.size(); ++i) {
      EXPECT_NEAR(out[i].x, c.points[i].x, 1e-9) << c.what << " point " << i;
      EXPECT_NEAR(out[i].y, c.points[i].y, 1e-9) << c.what << " point " << i;
    }
  }
  // The line function reports both points, whether on the segment or not.
  Vec2 a, b;
  // The segment stops at (0, 0), so the second point (1, 0) is only on its extension.
  EXPECT_EQ(seg2LineCircle(Segment2{-2, 0, 0, 0}, unit, &a, &b), 2);
  EXPECT_NEAR(a.x, -1, 1e-12);
  EXPECT_NEAR(b.x, 1, 1e-12);
  EXPECT_EQ(seg2LineCircle(Segment2{3, 0, 3, 1}, unit, &a, &b), 0);
  // An arc record serves as its circle.
  LineArc2 arc{};
  arc.centre = {5, 3};
  arc.radius = 2;
  Vec2 out[2];
  EXPECT_EQ(seg2CircleIntersect(Segment2{0, 3, 5, 3}, circleOfArc(arc), out), 1);
  EXPECT_NEAR(out[0].x, 3, 1e-12);
}

TEST(Seg2, LineCircleAgreesWithTheCircleForManyLines) {
  // Every reported point lies on the line and on the circle.
  const Circle2 c{{1.5, -0.5}, 2.0};
  for (int i = 0; i < 72; ++i) {
    double t = i * kPi / 36 + 0.01;
    // The start lies 0.7 from the centre and the segment has length 1, so it stays within 1.7 of
    // the centre, inside radius 2. The line thus always cuts the circle twice, both times outside
    // the segment, while t takes the direction through a full turn.
    Segment2 s{1.5 + 0.7 * std::cos(t + 1), -0.5 + 0.7 * std::sin(t + 1), 1.5 + 0.7 * std::cos(t + 1) + std::cos(t),
               -0.5 + 0.7 * std::sin(t + 1) + std::sin(t)};
    Vec2 a, b;
    ASSERT_EQ(seg2LineCircle(s, c, &a, &b), 2) << i;
    for (const Vec2& p : {a, b}) {
      EXPECT_NEAR(vec2Distance(p, c.centre), 2.0, 1e-9) << i;
      EXPECT_NEAR(seg2LineDistance(p.x, p.y, s), 0.0, 1e-9) << i;
    }
    // The point with the smaller x comes first whichever way the segment runs; the slack covers
    // rounding.
    EXPECT_LT(a.x, b.x + 1e-12) << i;
  }
}

}  // namespace
