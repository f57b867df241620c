#include "geometry/segwalk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "contour_fixtures.h"
#include "geometry/segoffset.h"

namespace {

SegCrossing rec(double x, double y, int first, int second, int flag) {
  return crossingRecord(x, y, first, second, flag);
}

// Unit segments along the x axis: segment k (1-based) runs from k - 1 to k.
std::vector<Segment2> unitSteps(int n) {
  std::vector<Segment2> s;
  for (int k = 1; k <= n; ++k) s.push_back({double(k - 1), 0, double(k), 0});
  return s;
}

class SegWalk : public ::testing::Test {
 protected:
  void SetUp() override { segOffsetResetRun(); }
  void TearDown() override { segOffsetResetRun(); }
};

TEST_F(SegWalk, OrderAlongASegmentAndSamePoints) {
  struct Case {
    Segment2 seg;
    Vec2 p, q;
    int order;
  };
  const Case cases[] = {
      {{0, 0, 4, 1}, {3, 0}, {1, 0}, 1},       {{0, 0, 4, 1}, {1, 0}, {3, 0}, 2},
      {{4, 1, 0, 0}, {1, 0}, {3, 0}, 1},       {{0, 0, 4, 1}, {2, 0}, {2, 5}, 2},  // equal x: not beyond
      {{1, 0, 1.00005, 4}, {0, 3}, {0, 1}, 1},  // x1 and x2 agree within 1e-4: along y
      {{1, 4, 1, 0}, {0, 3}, {0, 1}, 2},       {{1, 1, 1, 1}, {0, 3}, {0, 1}, 2},  // no extent: never beyond
  };
  for (const Case& c : cases)
    EXPECT_EQ(segCrossingOrderOnSegment(c.seg, c.p, c.q), c.order) << c.seg.x1 << "," << c.seg.y1 << " " << c.p.x;
  EXPECT_EQ(segCrossingSamePoint({1, 2}, {1.00009, 1.99991}), 1);
  EXPECT_EQ(segCrossingSamePoint({1, 2}, {1.00011, 2}), 0);
}

TEST_F(SegWalk, TurnSideOfTwoCrossingBranches) {
  // Figure eight: branch 1 leaves (1, 1) at 45 degrees, branch 3 at 135.
  std::vector<Segment2> eight = closedContour({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
  SegCrossing x = rec(1, 1, 1, 3, 0);
  EXPECT_EQ(segCrossingTurnSide(1, eight.data(), 4, x), 2);
  EXPECT_EQ(segCrossingTurnSide(-1, eight.data(), 4, x), 1);
  SegCrossing swapped = rec(1, 1, 3, 1, 0);
  EXPECT_EQ(segCrossingTurnSide(1, eight.data(), 4, swapped), 1);
  // A branch whose segment ends at the crossing leaves along the following one:
  // segment 2 ends at (2, 0), where segment 3 leaves at 135 degrees; segment 4
  // passes through (2, 0) at 45 degrees.
  std::vector<Segment2> chain = {{0, 0, 2, 0}, {2, 2, 2, 0}, {2, 0, 0, 2}, {1, -1, 3, 1}};
  EXPECT_EQ(segCrossingTurnSide(1, chain.data(), 4, rec(2, 0, 2, 4, 0)), 1);
  EXPECT_EQ(segCrossingTurnSide(-1, chain.data(), 4, rec(2, 0, 2, 4, 0)), 2);
}

TEST_F(SegWalk, ClassifyByDistanceFromTheInputAndByTurn) {
  std::vector<Segment2> input = openContour({{0, 0}, {10, 0}});
  // A raw offset 1 above the input with a loop: segments 2 and 4 cross at (5, 1.5).
  std::vector<Segment2> raw = openContour({{0, 1}, {4, 1}, {6, 2}, {6, 1}, {4, 2}, {10, 1}});
  std::vector<SegCrossing> r = {
      rec(0, 1, 1, 5, 1),    // the raw start: tested a tenth along segment 1
      rec(5, 1.5, 2, 4, 1),  // 1.5 from the input: by its turn
      rec(5, 0.5, 2, 4, 1),  // 0.5 from the input: closer than the distance
  };
  segCrossingClassify(r.data(), 3, raw.data(), 5, input.data(), 1, 1.0, 1);
  EXPECT_EQ(r[0].flag, 1);
  EXPECT_EQ(r[2].flag, 0);
  // Segment 2 leaves (5, 1.5) at 26.6 degrees, segment 4 at 153.4: for side 1
  // the difference -126.9 degrees gives 2, so flag 0 (on from segment 2 to
  // segment 4, leaving the loop out); for side -1 flag 1.
  EXPECT_EQ(r[1].flag, 0);
  segCrossingClassify(r.data(), 2, raw.data(), 5, input.data(), 1, 1.0, -1);
  EXPECT_EQ(r[1].flag, 1);
  EXPECT_EQ(r[0].flag, 1);

  // A raw start closer than the distance a little along the walk gets flag 0;
  // the next record on the first segment is where the test point is aimed.
  // (0, 1) lies 1.315 from the short input segment, (0.4, 1) only 0.922.
  std::vector<Segment2> far = openContour({{0, 1}, {4, 1}, {4, 3}});
  std::vector<SegCrossing> s = {rec(0, 1, 1, 2, 1), rec(-4, 1, 1, 2, 1)};
  std::vector<Segment2> near = {{-10, 0, 10, 0}, {1.3, 1.2, 3, 1.2}};
  segCrossingClassify(s.data(), 1, far.data(), 2, near.data(), 2, 1.0, 1);
  EXPECT_EQ(s[0].flag, 0);  // tested at 0.9 (0, 1) + 0.1 (4, 1) = (0.4, 1)
  segCrossingClassify(s.data(), 2, far.data(), 2, near.data(), 2, 1.0, 1);
  EXPECT_EQ(s[0].flag, 1);  // aimed at (-4, 1): (-0.4, 1) is 1.71 from the short segment

  // A circle of radius r' that meets the input only at segment ends does not
  // count as closer: the turn decides (flag 1 here).
  std::vector<Segment2> spokes = {{5.999, 1.5, 9, 1.5}, {5, 2.499, 5, 9}};
  std::vector<SegCrossing> t = {rec(5, 1.5, 2, 4, 0)};
  segCrossingClassify(t.data(), 1, raw.data(), 5, spokes.data(), 2, 1.0, -1);
  EXPECT_EQ(t[0].flag, 1);
  segCrossingClassify(t.data(), 1, raw.data(), 5, spokes.data(), 2, 1.0, 1);
  EXPECT_EQ(t[0].flag, 0);
}

TEST_F(SegWalk, NextRecordAlongTheWalk) {
  std::vector<Segment2> raw = unitSteps(8);
  std::vector<SegCrossing> r = {
      rec(0, 0, 1, 8, 1),    // start
      rec(2.5, 0, 3, 6, 0),  // met on segment 3
      rec(2.2, 0, 3, 7, 0),  // earlier on segment 3: wins
      rec(4.5, 0, 2, 5, 1),  // flag 1: met on segment 5
      rec(1.5, 0, 2, 4, 2),  // used
  };
  int next = -1;
  ASSERT_EQ(segCrossingNext(raw.data(), 8, 1, r.data(), 5, 0, &next), 1);
  EXPECT_EQ(next, 2);
  // From record 2 along segment 7 (key 2): record 0 at its second segment 8.
  ASSERT_EQ(segCrossingNext(raw.data(), 8, 2, r.data(), 5, 2, &next), 1);
  EXPECT_EQ(next, 0);
  // On the current segment only records beyond the current point count, the
  // nearest first; a record at the current point itself is taken.
  std::vector<SegCrossing> s = {rec(3.2, 0, 4, 6, 0), rec(3.7, 0, 4, 7, 0), rec(3.5, 0, 4, 8, 0)};
  ASSERT_EQ(segCrossingNext(raw.data(), 8, 1, s.data(), 3, 0, &next), 1);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(segCrossingNext(raw.data(), 8, 2, s.data(), 3, 0, &next), 0);  // nothing from segment 6 on
  std::vector<SegCrossing> u = {rec(3.5, 0, 4, 8, 0), rec(3.2, 0, 4, 6, 0)};
  EXPECT_EQ(segCrossingNext(raw.data(), 8, 1, u.data(), 2, 0, &next), 0);  // (3.2, 0) lies behind
  std::vector<SegCrossing> v = {rec(3.5, 0, 4, 8, 0), rec(3.50005, 0, 4, 6, 0)};
  ASSERT_EQ(segCrossingNext(raw.data(), 8, 1, v.data(), 2, 0, &next), 1);
  EXPECT_EQ(next, 1);
}

TEST_F(SegWalk, WalkWithoutCrossingsCopiesTheRawOffsetInOnePiece) {
  std::vector<Segment2> raw = closedContour({{0, 0}, {3, 0}, {3, 2}, {0, 2}});
  std::vector<SegCrossing> r = {rec(0, 0, 1, 4, 1)};
  std::vector<Segment2> out(10);
  int n = crossingListWalk(r.data(), 1, raw.data(), 4, out.data(), 10);
  ASSERT_EQ(n, 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].x1, raw[i].x1);
    EXPECT_EQ(out[i].y2, raw[i].y2);
  }
  EXPECT_EQ(r[0].flag, 2);
  EXPECT_EQ(segOffsetBadPass(), 0);
}

TEST_F(SegWalk, WalkLeavesTheLoopOutAndStartsAtTheFirstRecordWithFlagOne) {
  // A loop between segments 2 and 4, which cross at (5, 1.5); the walk goes
  // from segment 2 straight on to segment 4 (flag 0).
  std::vector<Segment2> raw = openContour({{0, 1}, {4, 1}, {6, 2}, {6, 1}, {4, 2}, {4, 3}});
  std::vector<SegCrossing> r = {rec(5, 1.5, 2, 4, 0), rec(0, 1, 1, 5, 1), rec(9, 9, 4, 4, 3)};
  std::vector<Segment2> out(10);
  int n = crossingListWalk(r.data(), 3, raw.data(), 5, out.data(), 10);
  ASSERT_EQ(n, 4);
  const Segment2 expected[] = {{0, 1, 4, 1}, {4, 1, 5, 1.5}, {5, 1.5, 4, 2}, {4, 2, 4, 3}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out[i].x1, expected[i].x1) << i;
    EXPECT_EQ(out[i].y1, expected[i].y1) << i;
    EXPECT_EQ(out[i].x2, expected[i].x2) << i;
    EXPECT_EQ(out[i].y2, expected[i].y2) << i;
  }
  // The start record was moved to the front; a flag 3 became 2.
  EXPECT_EQ(r[0].firstSeg, 1);
  EXPECT_EQ(r[1].flag, 2);
  EXPECT_EQ(r[2].flag, 2);
  std::vector<SegCrossing> none = {rec(5, 1.5, 2, 4, 0)};
  EXPECT_EQ(crossingListWalk(none.data(), 1, raw.data(), 5, out.data(), 10), -1);
}

TEST_F(SegWalk, BrokenPieceKeepsThePartWalkedOnlyBeyondTwoThirds) {
  // Ten unit steps, segment 9 starts above the end of segment 8. The second
  // piece (segments 8 and 9) breaks.
  std::vector<Segment2> raw = unitSteps(10);
  raw[8] = {8, 1, 9, 1};
  raw[9] = {9, 1, 10, 1};
  struct Case {
    double firstCrossing;
    int firstSeg;
    bool alreadyBad;
    int result;
  };
  const Case cases[] = {
      {6.5, 7, false, 7},   // 7 segments walked, more than trunc(20 / 3) = 6
      {5.5, 6, false, -1},  // 6 segments: not more
      {6.5, 7, true, 0},    // a pass already flagged bad gives nothing
  };
  for (const Case& c : cases) {
    segOffsetResetRun();
    if (c.alreadyBad) segOffsetMarkBadPass();
    std::vector<SegCrossing> r = {rec(0, 0, 1, 10, 1), rec(c.firstCrossing, 0, c.firstSeg, 8, 0), rec(8.5, 1, 9, 9, 0)};
    std::vector<Segment2> out(20);
    EXPECT_EQ(segContourWalkLoops(r.data(), 3, raw.data(), 10, out.data(), 20), c.result) << c.firstSeg;
    EXPECT_EQ(segOffsetBadPass(), 1) << c.firstSeg;
    EXPECT_EQ(r[0].flag, 2);
  }
}

TEST_F(SegWalk, WalksLongerThan5000SegmentsOrThanTheBufferGiveNothing) {
  std::vector<Segment2> raw = unitSteps(5001);
  std::vector<SegCrossing> r = {rec(0, 0, 1, 5001, 1)};
  std::vector<Segment2> out(5001);
  EXPECT_EQ(segContourWalkLoops(r.data(), 1, raw.data(), 5001, out.data(), 5001), -1);
  r[0] = rec(0, 0, 1, 5000, 1);
  EXPECT_EQ(segContourWalkLoops(r.data(), 1, raw.data(), 5000, out.data(), 5001), 5000);
  // A buffer too small for the walk: nothing is written past it.
  std::vector<Segment2> small(11, Segment2{7, 7, 7, 7});
  r[0] = rec(0, 0, 1, 20, 1);
  EXPECT_EQ(segContourWalkLoops(r.data(), 1, raw.data(), 20, small.data(), 10), -1);
  EXPECT_EQ(small[10].x1, 7.0);
  EXPECT_EQ(segOffsetBadPass(), 0);
}

}  // namespace
