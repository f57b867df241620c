#include "geometry/segoffset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "contour_fixtures.h"
#include "framework/mem.h"
#include "support/offset_reference.h"
#include "support/rng.h"

namespace {

const double kT = std::sqrt(2.0) - 1.0;  // tan(22.5 degrees): a 90-degree chamfer's reach along each offset

class SegOffset : public ::testing::Test {
 protected:
  void SetUp() override { segOffsetResetRun(); }
  void TearDown() override {
    memTestFailAfter(-1);
    segOffsetResetRun();
  }
};

std::vector<Segment2> offset(const std::vector<Segment2>& in, double d, int side, int capacity = 5000) {
  std::vector<Segment2> out(capacity);
  int n = segContourOffset(in.data(), static_cast<int>(in.size()), d, out.data(), capacity, side);
  out.resize(n > 0 ? n : 0);
  return out;
}

// The result as the chain of its vertices (every segment starts where the
// previous one ends).
void expectVertices(const std::vector<Segment2>& out, const std::vector<planar::Pt>& v, double tol, const char* what) {
  ASSERT_EQ(out.size(), v.size()) << what;
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_NEAR(out[i].x1, v[i].x, tol) << what << " vertex " << i;
    EXPECT_NEAR(out[i].y1, v[i].y, tol) << what << " vertex " << i;
    if (i + 1 < v.size()) {
      EXPECT_EQ(out[i].x2, out[i + 1].x1) << what << " joint " << i;
      EXPECT_EQ(out[i].y2, out[i + 1].y1) << what << " joint " << i;
    }
  }
}

// Brute-force distances of the result from the input: no vertex and no point
// of a segment nearer than d - tol; with `touching`, every segment also comes
// within d + tol (it lies on an offset line or is a chamfer touching the arc).
void expectAtDistance(const std::vector<Segment2>& in, const std::vector<Segment2>& out, double d, double tol,
                      bool touching, const char* what) {
  std::vector<planar::Seg> input = toPlanar(in.data(), static_cast<int>(in.size()));
  for (size_t i = 0; i < out.size(); ++i) {
    planar::Seg s{out[i].x1, out[i].y1, out[i].x2, out[i].y2};
    EXPECT_GE(planar::pointContour({s.x1, s.y1}, input), d - tol) << what << " vertex " << i;
    double near = planar::segmentContour(s, input);
    EXPECT_GE(near, d - tol) << what << " segment " << i;
    if (touching) {
      // The segment's nearest approach, by dense sampling of its points.
      double best = INFINITY;
      for (int k = 0; k <= 2000; ++k) {
        double t = k / 2000.0;
        best = std::min(best, planar::pointContour({s.x1 + t * (s.x2 - s.x1), s.y1 + t * (s.y2 - s.y1)}, input));
      }
      EXPECT_NEAR(best, d, std::max(tol, 1e-6)) << what << " segment " << i;
    }
  }
}

TEST_F(SegOffset, RectangleInBothCornerModes) {
  const std::vector<Segment2> rect = closedContour({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  const std::vector<Segment2> before = rect;
  // Mode 0: a chamfer at each corner, touching the circle of radius 1 about it.
  std::vector<Segment2> chamfered = offset(rect, 1.0, -1);
  expectVertices(chamfered,
                 {{-kT, -1}, {4 + kT, -1}, {5, -kT}, {5, 2 + kT}, {4 + kT, 3}, {-kT, 3}, {-1, 2 + kT}, {-1, -kT}},
                 1e-12, "mode 0");
  EXPECT_EQ(chamfered.back().x2, chamfered.front().x1);
  EXPECT_EQ(chamfered.back().y2, chamfered.front().y1);
  expectAtDistance(rect, chamfered, 1.0, 1e-9, true, "mode 0");
  // The chamfer's middle is the corner's point at distance d along the bisector.
  EXPECT_NEAR((chamfered[1].x1 + chamfered[1].x2) / 2, 4 + std::sqrt(0.5), 1e-12);
  EXPECT_NEAR((chamfered[1].y1 + chamfered[1].y2) / 2, -std::sqrt(0.5), 1e-12);

  segOffsetSetMode(1);
  std::vector<Segment2> mitred = offset(rect, 1.0, -1);
  expectVertices(mitred, {{-1, -1}, {5, -1}, {5, 3}, {-1, 3}}, 1e-12, "mode 1");
  expectAtDistance(rect, mitred, 1.0, 1e-9, true, "mode 1");
  // Inward (side +1 of a counter-clockwise contour) the corners are cut.
  segOffsetSetMode(0);
  expectVertices(offset(rect, 0.5, 1), {{0.5, 0.5}, {3.5, 0.5}, {3.5, 1.5}, {0.5, 1.5}}, 1e-12, "inward");
  // Farther inward than half the height nothing is left.
  EXPECT_TRUE(offset(rect, 1.5, 1).empty());
  EXPECT_EQ(std::memcmp(rect.data(), before.data(), sizeof(Segment2) * rect.size()), 0);
}

TEST_F(SegOffset, DistancesBelowTheToleranceCopyAndBadArgumentsGiveNothing) {
  const std::vector<Segment2> rect = closedContour({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  std::vector<Segment2> copy = offset(rect, 5e-6, 1);
  ASSERT_EQ(copy.size(), rect.size());
  EXPECT_EQ(std::memcmp(copy.data(), rect.data(), sizeof(Segment2) * rect.size()), 0);
  Segment2 out[16];
  EXPECT_EQ(segContourOffset(rect.data(), 4, NAN, out, 16, 1), 0);
  EXPECT_EQ(segContourOffset(rect.data(), 4, INFINITY, out, 16, 1), 0);
  EXPECT_EQ(segContourOffset(rect.data(), 4, -1.0, out, 16, 1), 0);
  EXPECT_EQ(segContourOffset(rect.data(), 4, 1.0, out, 16, 0), 0);
  EXPECT_EQ(segContourOffset(rect.data(), 4, 1.0, out, 16, 2), 0);
  EXPECT_EQ(segContourOffset(rect.data(), 0, 1.0, out, 16, 1), 0);
  EXPECT_EQ(segContourOffset(nullptr, 4, 1.0, out, 16, 1), 0);
  EXPECT_EQ(segContourOffset(rect.data(), 4, 1.0, nullptr, 16, 1), 0);
}

TEST_F(SegOffset, OpenContoursGetNoClosingVertexOrSegment) {
  const std::vector<Segment2> ell = openContour({{0, 0}, {4, 0}, {4, 2}});
  // Left: the corner is cut; right: chamfered, and the chain ends where the
  // last segment's offset ends.
  expectVertices(offset(ell, 1.0, 1), {{0, 1}, {3, 1}}, 1e-12, "left");
  std::vector<Segment2> right = offset(ell, 1.0, -1);
  expectVertices(right, {{0, -1}, {4 + kT, -1}, {5, -kT}}, 1e-12, "right");
  EXPECT_EQ(right.back().x2, 5.0);
  EXPECT_EQ(right.back().y2, 2.0);
  expectAtDistance(ell, right, 1.0, 1e-9, true, "right");
}

TEST_F(SegOffset, NeckThatPinchesOffKeepsTheLoopThroughTheStart) {
  // Inward by 0.8 the channel (1 wide) closes: the chamfers of its two mouths
  // cross at y = 2, and the walk from the start keeps the left square's loop.
  const std::vector<Segment2> in = dumbbell();
  std::vector<Segment2> out = offset(in, 0.8, 1);
  const double c = 1.5 + 0.8 * kT;  // where the mouth's chamfer meets x = 3.2
  expectVertices(out, {{0.8, 0.8}, {3.2, 0.8}, {3.2, c}, {3.2 + (2 - c), 2}, {3.2, 4 - c}, {3.2, 3.2}, {0.8, 3.2}},
                 1e-12, "neck");
  EXPECT_EQ(out.back().x2, 0.8);
  EXPECT_EQ(out.back().y2, 0.8);
  EXPECT_EQ(segOffsetBadPass(), 0);
  expectAtDistance(in, out, 0.8, 1e-9, false, "neck");
}

TEST_F(SegOffset, EachRetryAddsSixTenThousandths) {
  // A segment of length 1e-8 has no direction: the first pass fails, the first
  // retry drops the segment and offsets at 1.0006.
  const std::vector<Segment2> in = closedContour({{0, 0}, {2, 0}, {2 + 1e-8, 0}, {4, 0}, {4, 2}, {0, 2}});
  const std::vector<Segment2> before = in;
  std::vector<Segment2> out = offset(in, 1.0, -1);
  const double d = 1.0006, t = d * kT;
  expectVertices(
      out,
      {{-t, -d}, {2, -d}, {4 + t, -d}, {4 + d, -t}, {4 + d, 2 + t}, {4 + t, 2 + d}, {-t, 2 + d}, {-d, 2 + t}, {-d, -t}},
      1e-9, "retry");
  EXPECT_EQ(segOffsetBadPass(), 0);
  expectAtDistance(before, out, d, 1e-9, true, "retry");
  // The caller's contour is not thinned.
  ASSERT_EQ(in.size(), 6u);
  EXPECT_EQ(std::memcmp(in.data(), before.data(), sizeof(Segment2) * in.size()), 0);
}

TEST_F(SegOffset, WhenEveryRetryIsFlaggedTheLastPassAtPlusTwelveThousandthsStands) {
  // Left of the short upright the offsets leave a wide gap: the result ends at
  // it, and its end lies 0.512 from the upright's top, nearer than 0.9 d,
  // every time. The last pass, made at 1.012, stands: it keeps clear of the
  // contour.
  const std::vector<Segment2> in = openContour({{0, 0}, {10, 0}, {10, 0.5}});
  std::vector<Segment2> out(16, Segment2{7, 7, 7, 7});
  EXPECT_EQ(segContourOffset(in.data(), 2, 1.0, out.data(), 16, 1), 1);
  EXPECT_NEAR(out[0].y1, 1.012, 1e-12);
  EXPECT_NEAR(out[0].y2, 1.012, 1e-12);
  EXPECT_EQ(out[0].x1, 0.0);
  EXPECT_EQ(out[0].x2, 10.0);
  EXPECT_EQ(out[1].x1, 7.0);
  EXPECT_EQ(segOffsetBadPass(), 1);
}

// A 20 x 10 box whose bottom is cut into `bottom` collinear pieces, one of them
// followed by a piece of length 1e-8 (so that the first pass fails and the
// retries run), with an S-shaped step of height `step` in its top at x = 10.
std::vector<Segment2> steppedBox(int bottom, double step = 0.5) {
  std::vector<planar::Pt> p;
  for (int i = 0; i < bottom; ++i) {
    p.push_back({20.0 * i / bottom, 0});
    if (i == bottom / 2) p.push_back({20.0 * i / bottom + 1e-8, 0});
  }
  for (planar::Pt q : std::vector<planar::Pt>{{20, 0}, {20, 10}, {10, 10}, {10, 10 + step}, {0, 10 + step}})
    p.push_back(q);
  return closedContour(p);
}

bool hasVertex(const std::vector<Segment2>& out, double x, double y, double tol) {
  for (const Segment2& s : out)
    if (std::fabs(s.x1 - x) < tol && std::fabs(s.y1 - y) < tol) return true;
  return false;
}

TEST_F(SegOffset, RetriesMergeShortSegmentsFromFiftySegmentsOn) {
  const double d = 1.0006, t = d * kT;
  // 49 segments: no merging; the step keeps its chamfer, and the top's offset
  // is cut where it crosses it.
  std::vector<Segment2> in49 = steppedBox(43);
  ASSERT_EQ(in49.size(), 49u);
  std::vector<Segment2> out49 = offset(in49, 1.0, -1);
  EXPECT_EQ(out49.size(), 52u);
  EXPECT_TRUE(hasVertex(out49, 10.5 + t, 10 + d, 1e-9));
  EXPECT_TRUE(hasVertex(out49, 10 + t, 10.5 + d, 1e-9));
  expectAtDistance(in49, out49, d, 1e-9, false, "49");

  // 50 segments: a step of height h (turning right then left) collapses to
  // its midpoint (10, 10 + h / 2): the top becomes one straight line from
  // (20, 10) to (0, 10 + h), offset by d along its normal (h / 2, 10) / |(h /
  // 2, 10)|. The result keeps the distance from the merged contour, not from
  // the step: its vertex above the midpoint lies 1 - h / 2 from the step's
  // top, nearer than d for h = 0.5 but clear of the contour, so it stands.
  for (double h : {0.1, 0.5}) {
    std::vector<Segment2> in50 = steppedBox(44, h);
    ASSERT_EQ(in50.size(), 50u);
    std::vector<Segment2> out50 = offset(in50, 1.0, -1);
    EXPECT_EQ(out50.size(), 52u) << h;
    const double len = std::hypot(h / 2, 10.0);
    EXPECT_TRUE(hasVertex(out50, 10 + d * h / 2 / len, 10 + h / 2 + d * 10 / len, 1e-9)) << h;
    EXPECT_FALSE(hasVertex(out50, 10 + h + t, 10 + d, 1e-3)) << h;
    EXPECT_EQ(segOffsetBadPass(), 0) << h;
    std::vector<Segment2> merged = closedContour({{0, 0}, {20, 0}, {20, 10}, {10, 10 + h / 2}, {0, 10 + h}});
    expectAtDistance(merged, out50, d, 1e-9, false, h == 0.1 ? "50 low" : "50 high");
  }
}

TEST_F(SegOffset, ARetryWhoseMergedCopyCutsThroughTheContourGivesNothing) {
  // A 30 x 10 box whose bottom is a square wave (teeth 0.9 wide and 0.9 deep,
  // 64 segments) with a piece of 1e-8 that fails the first pass. Merging
  // collapses every tooth's S-shaped sides into a straight bottom at mid-height,
  // y = 0.45: its offset by 0.3 (at y = 0.15) runs through every tooth.
  std::vector<planar::Pt> p{{0, 0}};
  for (int k = 0; k < 15; ++k) {
    double x = 1.8 * k;
    for (planar::Pt q : std::vector<planar::Pt>{{x + 0.9, 0}, {x + 0.9, 0.9}, {x + 1.8, 0.9}, {x + 1.8, 0}})
      p.push_back(q);
  }
  for (planar::Pt q : std::vector<planar::Pt>{{27 + 1e-8, 0}, {30, 0}, {30, 10}, {0, 10}}) p.push_back(q);
  const std::vector<Segment2> in = closedContour(p);
  ASSERT_EQ(in.size(), 65u);
  std::vector<Segment2> out(200, Segment2{7, 7, 7, 7});
  EXPECT_EQ(segContourOffset(in.data(), 65, 0.3, out.data(), 200, -1), 0);
  EXPECT_EQ(segOffsetBadPass(), 1);
  // Without the piece that fails the first pass, the teeth are offset as they
  // are: every point keeps 0.3 from them.
  p.erase(p.begin() + 61);
  const std::vector<Segment2> plain = closedContour(p);
  ASSERT_EQ(plain.size(), 64u);
  segOffsetResetRun();
  std::vector<Segment2> res = offset(plain, 0.3, -1);
  ASSERT_FALSE(res.empty());
  EXPECT_EQ(segOffsetBadPass(), 0);
  expectAtDistance(plain, res, 0.3, 1e-9, false, "teeth");
}

TEST_F(SegOffset, OnePassClosesNarrowGapsAndEndsAtWideOnes) {
  struct Case {
    const char* name;
    std::vector<Segment2> in;
    double d;
    std::vector<Segment2> expected;
    int flagged;
  };
  const Case cases[] = {
      // The upright (0.1) is shorter than d: its offset does not reach the
      // bottom's; the gap (0.28) is closed by moving the bottom's end.
      {"narrow gap", openContour({{0, 0}, {10, 0}, {10, 0.1}}), 0.2, {{0, 0.2, 9.8, 0}, {9.8, 0, 9.8, 0.1}}, 1},
      // A gap of 1.41: the result ends at it.
      {"wide gap", openContour({{0, 0}, {10, 0}, {10, 0.5}}), 1.0, {{0, 1, 10, 1}}, 1},
      // The same gap, but what follows (6 long) outweighs 0.4 times what
      // precedes it (1 long): nothing.
      {"longer tail", openContour({{0, 0}, {1, 0}, {1, 0.5}, {-5, 0.5}}), 1.0, {}, 0},
  };
  for (const Case& c : cases) {
    segOffsetResetRun();
    Segment2 out[64];
    int n = segContourOffsetOnce(c.in.data(), static_cast<int>(c.in.size()), c.d, out, 64, 1);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(out[i].x1, c.expected[i].x1, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(out[i].y1, c.expected[i].y1, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(out[i].x2, c.expected[i].x2, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(out[i].y2, c.expected[i].y2, 1e-12) << c.name << " " << i;
    }
    EXPECT_EQ(segOffsetBadPass(), c.flagged) << c.name;
  }
}

TEST_F(SegOffset, CornerCutMitresSmallTurnsAndChamfersTheRest) {
  struct Case {
    int mode;
    double turnDegrees;  // left turn of b after a, offset to the right (the convex side)
    int result;
  };
  const Case cases[] = {
      {0, 11, 2}, {0, 12, 1}, {0, 90, 1}, {1, 90, 2}, {1, 91, 2}, {1, 92, 1}, {1, 150, 1},
  };
  const double d = 0.7;
  for (const Case& c : cases) {
    segOffsetSetMode(c.mode);
    double th = c.turnDegrees * kPi / 180;
    Segment2 a{-3, 0, 0, 0}, b{0, 0, 2 * std::cos(th), 2 * std::sin(th)}, out;
    ASSERT_EQ(segContourCornerCut(&a, &b, d, &out, -1), c.result) << c.mode << " " << c.turnDegrees;
    // The bisector of the two right normals (0, -1) and (sin th, -cos th).
    Vec2 u{std::sin(th) / 2, (-1 - std::cos(th)) / 2};
    double ul = std::hypot(u.x, u.y);
    u = {u.x / ul, u.y / ul};
    // Both ends of the cut lie on the offset lines; a ends and b starts there.
    EXPECT_NEAR(out.y1, -d, 1e-12);
    EXPECT_NEAR(out.x2 * std::sin(th) - out.y2 * std::cos(th), d, 1e-12);
    EXPECT_EQ(a.x2, out.x1);
    EXPECT_EQ(b.x1, out.x2);
    EXPECT_NEAR(a.y1, -d, 1e-12);
    if (c.result == 2) {
      // The mitre point on the bisector, d / cos(th / 2) from the corner.
      EXPECT_EQ(out.x1, out.x2);
      EXPECT_NEAR(std::hypot(out.x1, out.y1), d / std::cos(th / 2), 1e-12);
      EXPECT_NEAR(out.x1 * u.y - out.y1 * u.x, 0, 1e-12);
    } else {
      // The chamfer's middle is d along the bisector, and it is perpendicular to it.
      EXPECT_NEAR((out.x1 + out.x2) / 2, d * u.x, 1e-12);
      EXPECT_NEAR((out.y1 + out.y2) / 2, d * u.y, 1e-12);
      EXPECT_NEAR((out.x2 - out.x1) * u.x + (out.y2 - out.y1) * u.y, 0, 1e-12);
    }
  }
  segOffsetSetMode(0);
  // An exact reversal has no bisector; a segment without direction fails.
  Segment2 a{0, 0, 5, 0}, back{5, 0, 2, 0}, dot{5, 0, 5, 0}, out;
  EXPECT_EQ(segContourCornerCut(&a, &back, 0.5, &out, 1), -1);
  a = {0, 0, 5, 0};
  EXPECT_EQ(segContourCornerCut(&a, &dot, 0.5, &out, 1), -1);
}

TEST_F(SegOffset, NearReversalsAreCappedAroundTheTipOnBothSides) {
  // The chain goes out to (5, 0) and back, 0.0033 rad off: whichever way it
  // leans and whichever side is offset, the cut passes the tip at x = 5.5.
  struct Case {
    double lean;
    int side;
  };
  const Case cases[] = {{0.01, 1}, {0.01, -1}, {-0.01, 1}, {-0.01, -1}};
  for (const Case& c : cases) {
    Segment2 a{0, 0, 5, 0}, b{5, 0, 2, c.lean}, out;
    ASSERT_EQ(segContourCornerCut(&a, &b, 0.5, &out, c.side), 1) << c.lean << " " << c.side;
    EXPECT_NEAR((out.x1 + out.x2) / 2, 5.5, 1e-5) << c.lean << " " << c.side;
    EXPECT_GT(std::min(out.x1, out.x2), 5.49) << c.lean << " " << c.side;
    Segment2 raw[8];
    int count;
    std::vector<Segment2> in = {{0, 0, 5, 0}, {5, 0, 2, c.lean}};
    EXPECT_EQ(segContourOffsetRaw(0.5, in.data(), 2, raw, 8, &count, c.side), -3);
    EXPECT_EQ(count, 3);
  }
}

TEST_F(SegOffset, RawOffsetResultCodesAndLimits) {
  Segment2 raw[32];
  int count = -1;
  std::vector<Segment2> rect = closedContour({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  EXPECT_EQ(segContourOffsetRaw(1.0, rect.data(), 4, raw, 32, &count, -1), 1);
  EXPECT_EQ(count, 8);
  // One segment per input segment and a chamfer per corner: 8 do not fit in 7.
  EXPECT_EQ(segContourOffsetRaw(1.0, rect.data(), 4, raw, 7, &count, -1), 0);
  segOffsetSetRawLimit(8);
  EXPECT_EQ(segContourOffsetRaw(1.0, rect.data(), 4, raw, 32, &count, -1), 0);
  segOffsetSetRawLimit(9);
  EXPECT_EQ(segContourOffsetRaw(1.0, rect.data(), 4, raw, 32, &count, -1), 1);
  segOffsetSetRawLimit(0);
  // A concave joint whose offsets do not meet (the upright is shorter than d).
  std::vector<Segment2> step = openContour({{0, 0}, {10, 0}, {10, 0.5}});
  EXPECT_EQ(segContourOffsetRaw(1.0, step.data(), 2, raw, 32, &count, 1), -1);
  EXPECT_EQ(count, 2);
  // Collinear pieces join straight on; a zero-length segment fails.
  std::vector<Segment2> straight = openContour({{0, 0}, {1, 0}, {3, 0.001}});
  EXPECT_EQ(segContourOffsetRaw(1.0, straight.data(), 2, raw, 32, &count, 1), 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(raw[1].x1, raw[0].x2);
  std::vector<Segment2> dot = openContour({{0, 0}, {1, 0}, {1, 0}, {1, 1}});
  EXPECT_EQ(segContourOffsetRaw(1.0, dot.data(), 3, raw, 32, &count, 1), 0);
}

TEST_F(SegOffset, ThinningAndMergingHelpers) {
  std::vector<Segment2> c = {{0, 0, 1, 0}, {1, 0, 1.005, 0}, {1.005, 0, 1.00505, 0}, {1.00505, 0, 3, 0}};
  EXPECT_EQ(segContourDropShort(c.data(), 4, 0.01), 2);
  EXPECT_EQ(c[1].x1, 1.00505);
  c = {{0, 0, 1, 0}, {1, 0, 1.00005, 0.00009}, {1, 0, 1.0002, 0}};
  EXPECT_EQ(segContourDropDegenerate(c.data(), 3), 2);
  EXPECT_EQ(c[1].x2, 1.0002);

  struct MergeCase {
    const char* name;
    std::vector<Segment2> contour;
    int count;
  };
  const MergeCase merges[] = {
      // Right then left: an S-shaped step always collapses.
      {"step", openContour({{0, 0}, {5, 0}, {5, 0.5}, {10, 0.5}}), 2},
      // A short facet in a corner that turns left twice stays.
      {"corner facet", openContour({{0, 0}, {5, 0}, {5.5, 0.5}, {5.5, 5}}), 3},
      // The facet reverses the corner: collapsing it keeps the sense, but the
      // merged corner reverses (dot product below 0), so it collapses.
      {"hairpin facet", openContour({{0, 0}, {5, 0}, {5, 0.5}, {0, 0.6}}), 2},
      {"long step", openContour({{0, 0}, {5, 0}, {5, 1.5}, {10, 1.5}}), 3},
      {"two segments", openContour({{0, 0}, {5, 0}, {5, 0.5}}), 2},
  };
  for (const MergeCase& m : merges) {
    std::vector<Segment2> s = m.contour;
    int n = segContourMergeShort(s.data(), static_cast<int>(s.size()), 1.0);
    EXPECT_EQ(n, m.count) << m.name;
    if (n == static_cast<int>(m.contour.size()) - 1) {
      Vec2 mid{(m.contour[1].x1 + m.contour[1].x2) / 2, (m.contour[1].y1 + m.contour[1].y2) / 2};
      EXPECT_EQ(s[0].x2, mid.x) << m.name;
      EXPECT_EQ(s[0].y2, mid.y) << m.name;
      EXPECT_EQ(s[1].x1, mid.x) << m.name;
      EXPECT_EQ(s[1].y1, mid.y) << m.name;
    }
  }
  // Merge check: same sense and no reversal is 0.
  EXPECT_EQ(segContourMergeCheck({0, 0, 1, 0}, {1, 0, 2, 1}, 1), 0);
  EXPECT_EQ(segContourMergeCheck({0, 0, 1, 0}, {1, 0, 2, 1}, -1), 1);
  EXPECT_EQ(segContourMergeCheck({0, 0, 1, 0}, {1, 0, 0, 1}, 1), 1);

  std::vector<Segment2> tail = openContour({{0, 0}, {10, 0}, {10, 5}, {14, 5}, {14, 6}});
  EXPECT_EQ(segContourTailLonger(tail.data(), 4, 1), 1);  // 4 + 1 > 0.4 * 10
  EXPECT_EQ(segContourTailLonger(tail.data(), 4, 2), 0);  // 1 > 0.4 * 15 fails
  EXPECT_EQ(segContourTailLonger(tail.data(), 4, 3), 0);

  std::vector<Segment2> line = openContour({{0, 0}, {10, 0}});
  std::vector<Segment2> above = {{0, 1, 5, 1}, {5, 1, 6, 0.91}};
  EXPECT_EQ(segContourOffsetCheck(line.data(), 1, 1.0, above.data(), 2), 1);
  above[1].y2 = 0.89;
  EXPECT_EQ(segContourOffsetCheck(line.data(), 1, 1.0, above.data(), 2), 0);
}

TEST_F(SegOffset, CircleCrossingsAndTheCutAtTheStartCircle) {
  CrossingListPtr list(segCrossingListCreate(4));
  std::vector<Segment2> input = openContour({{0, 0}, {5, 0}});
  // The unit circle about the input's first point is crossed twice by the
  // first segment; the second segment only touches it at its end.
  std::vector<Segment2> out = {{-2, 0.5, 2, 0.5}, {2, 0.5, 1, 0}, {1, 0, 1, -3}};
  EXPECT_EQ(segContourCircleCrossings(3, out.data(), list.get(), {{0, 0}, 1}), 2);
  EXPECT_NEAR(list->data[0].x, -std::sqrt(0.75), 1e-12);
  EXPECT_NEAR(list->data[1].x, std::sqrt(0.75), 1e-12);
  EXPECT_EQ(list->data[1].firstSeg, 1);
  // Tangent (the third segment, x = 1) gives nothing.
  EXPECT_EQ(segContourCircleCrossings(1, out.data() + 2, list.get(), {{0, 0}, 1}), 0);

  // The last record of the list is taken: on a falling upright the line-circle
  // order (lower point first) makes it the upper crossing.
  std::vector<Segment2> chain = {{-3, 2, -0.5, 2}, {-0.5, 2, -0.5, -2}, {-0.5, -2, 3, -2}};
  int n = segContourCutAtStartCircle(3, 1.0, input.data(), chain.data(), list.get());
  ASSERT_EQ(n, 2);
  EXPECT_EQ(chain[0].x1, -0.5);
  EXPECT_NEAR(chain[0].y1, std::sqrt(0.75), 1e-12);
  EXPECT_EQ(chain[0].y2, -2.0);
  EXPECT_EQ(chain[1].x2, 3.0);
  // No crossing: unchanged.
  std::vector<Segment2> far = {{5, 5, 6, 6}};
  EXPECT_EQ(segContourCutAtStartCircle(1, 1.0, input.data(), far.data(), list.get()), 1);
  EXPECT_EQ(far[0].x1, 5.0);
}

TEST_F(SegOffset, OutputBuffersAndMemoryAreBounded) {
  std::vector<Segment2> rect = closedContour({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  // The chamfered result has 8 segments: a buffer of 7 is refused untouched.
  std::vector<Segment2> out(8, Segment2{7, 7, 7, 7});
  EXPECT_EQ(segContourOffset(rect.data(), 4, 1.0, out.data(), 7, -1), 0);
  for (const Segment2& s : out) EXPECT_EQ(s.x1, 7.0);
  EXPECT_EQ(segContourOffset(rect.data(), 4, 1.0, out.data(), 8, -1), 8);
  // The copy, the pass buffers or the crossing list cannot be had.
  for (int n : {0, 1, 2, 3}) {
    memTestFailAfter(n);
    EXPECT_EQ(segContourOffset(rect.data(), 4, 1.0, out.data(), 8, -1), -1) << n;
    memTestFailAfter(-1);
  }
  EXPECT_EQ(segContourOffset(rect.data(), kSegOffsetMaxSegments + 1, 1.0, out.data(), 8, -1), -1);
}

TEST_F(SegOffset, ArcCornersKeepEveryVertexAtTheDistance) {
  segOffsetSetCornerMethod(1);
  std::vector<Segment2> rect = closedContour({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  std::vector<Segment2> out = offset(rect, 1.0, -1);
  // 18 chords per corner: 2 acos(0.999) = 0.0894 rad, 90 degrees / 0.0894 = 17.6.
  ASSERT_EQ(out.size(), 4u + 4 * 18);
  std::vector<planar::Seg> input = toPlanar(rect.data(), 4);
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_NEAR(planar::pointContour({out[i].x1, out[i].y1}, input), 1.0, 1e-9) << i;
    // A chord stays within 0.001 of its arc.
    double mx = (out[i].x1 + out[i].x2) / 2, my = (out[i].y1 + out[i].y2) / 2;
    EXPECT_GE(planar::pointContour({mx, my}, input), 1.0 - 0.001) << i;
    EXPECT_EQ(out[i].x2, out[(i + 1) % out.size()].x1) << i;
  }
  segOffsetResetRun();
  EXPECT_EQ(offset(rect, 1.0, -1).size(), 8u);
}

TEST_F(SegOffset, ResetRunRestoresTheDefaults) {
  std::vector<Segment2> rect = closedContour({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  segOffsetSetMode(1);
  segOffsetSetCornerMethod(1);
  segOffsetSetRawLimit(3);
  segOffsetMarkBadPass();
  segOffsetResetRun();
  EXPECT_EQ(segOffsetBadPass(), 0);
  EXPECT_EQ(offset(rect, 1.0, -1).size(), 8u);
}

// Random contours from near-degenerate families. Every result that no pass
// flagged is one closed chain whose end points keep 0.9 d from the input (the
// pass's own check); where every concave joint of the raw offset met, every
// point keeps the distance d itself, less what joining turns below 0.005 rad
// straight on can take: d (1 - cos 0.005) < 1.25e-5 d. (Contours of 50
// segments or more are merged on a retry and are covered above.)
TEST_F(SegOffset, RandomContoursKeepTheDistance) {
  TestRng rng(1912);
  int checked = 0, exact = 0, trials = 0;
  for (int trial = 0; trial < 240; ++trial) {
    const int family = trial % 6;
    int m = 6 + static_cast<int>(rng.next() % (family == 4 ? 36 : 50));
    std::vector<planar::Pt> base;
    double start = rng.uniform(0, kTwoPi);
    for (int i = 0; i < m; ++i) {
      double a = start + kTwoPi * i / m, r = 6;
      switch (family) {
        case 0:
          r = rng.uniform(5, 8);
          break;  // star
        case 1:
          r = 6 + (i % 2 ? 0.4 : -0.4);
          break;  // regular zigzag
        case 2:
          r = 6 + rng.uniform(-1e-4, 1e-4);
          break;  // almost a regular polygon
        default:
          r = rng.uniform(5.5, 6.5);
          break;
      }
      base.push_back({r * std::cos(a), r * std::sin(a)});
    }
    std::vector<planar::Pt> p;
    for (int i = 0; i < m; ++i) {
      const planar::Pt& a = base[i];
      const planar::Pt& b = base[(i + 1) % m];
      p.push_back(a);
      if (family == 3 && i % 3 == 0) {
        // A nearly collinear vertex: 1e-7 off the edge's middle.
        double len = std::hypot(b.x - a.x, b.y - a.y);
        p.push_back({(a.x + b.x) / 2 - 1e-7 * (b.y - a.y) / len, (a.y + b.y) / 2 + 1e-7 * (b.x - a.x) / len});
      }
      if (family == 4 && i % 7 == 0) p.push_back({a.x + 1e-9, a.y});  // coincident points
    }
    if (family == 5)
      for (planar::Pt& q : p) q = {q.x + 1e5, q.y - 1e5};  // far from the origin
    std::vector<Segment2> in = closedContour(p);
    double d = rng.uniform(0.05, 1.2);
    int side = rng.next() % 2 ? 1 : -1;
    std::vector<Segment2> before = in;
    std::vector<Segment2> out(5001, Segment2{9, 9, 9, 9});
    int n = segContourOffset(in.data(), static_cast<int>(in.size()), d, out.data(), 5000, side);
    ++trials;
    EXPECT_EQ(out[5000].x1, 9.0);
    EXPECT_EQ(std::memcmp(in.data(), before.data(), sizeof(Segment2) * in.size()), 0);
    if (n <= 0 || segOffsetBadPass()) continue;
    ++checked;
    out.resize(n);
    // One closed chain.
    for (int i = 0; i < n; ++i) {
      const Segment2& a = out[i];
      const Segment2& b = out[(i + 1) % n];
      ASSERT_TRUE(std::fabs(a.x2 - b.x1) < 1e-9 && std::fabs(a.y2 - b.y1) < 1e-9)
          << "trial " << trial << " joint " << i;
    }
    std::vector<planar::Seg> input = toPlanar(before.data(), static_cast<int>(before.size()));
    for (int i = 0; i < n; ++i)
      EXPECT_GE(planar::pointContour({out[i].x2, out[i].y2}, input), 0.9 * d) << "trial " << trial << " end " << i;
    std::vector<Segment2> raw(2 * in.size() + 2);
    int rawCount;
    int code = segContourOffsetRaw(d, in.data(), static_cast<int>(in.size()), raw.data(), static_cast<int>(raw.size()),
                                   &rawCount, side);
    if (code != 1 && code != -3) continue;
    ++exact;
    std::string what = "trial " + std::to_string(trial) + " family " + std::to_string(family);
    expectAtDistance(before, out, d, d * 1.25e-5 + 1e-9, false, what.c_str());
  }
  // The checks are not vacuous: most offsets come out clean, most of them exact.
  EXPECT_GT(checked, trials * 3 / 4) << checked << " of " << trials;
  EXPECT_GT(exact, checked / 2) << exact << " of " << checked;
}


// What an offset must be, judged by the second reference (exact segment
// distances, crossings and winding numbers) rather than by how it is made:
// every result of random contours from near-degenerate families, flagged or
// not and from any pass, is one chain (closed for closed input) that never
// meets the input and runs around it (outward, without crossing itself) or
// inside it (inward). A result whose pass was not flagged keeps 0.9 d from
// the input at its segment ends, and every point lies within 1.415 d of it (a
// chamfer's ends reach d / cos 45 degrees). Retries offset a thinned copy
// (segments below 0.02 dropped, so 0.02 of slack), from 50 segments on also
// merged (short segments collapsed to their midpoints, which moves the copy
// by up to 0.5 per collapse: no bound from the given contour but the crossing).
TEST_F(SegOffset, EveryResultIsAnOffsetByTheSecondReference) {
  TestRng rng(4711);
  const char* names[] = {"star", "spiky", "zigzag", "near regular", "collinear", "tiny edges", "far", "huge", "open"};
  for (int family = 0; family < 9; ++family) {
    for (int side : {-1, 1}) {
      int results = 0, trials = 0;
      for (int trial = 0; trial < 30; ++trial) {
        const int m = 5 + static_cast<int>(rng.next() % 60);
        const double scale = family == 7 ? 1e4 : 1.0;
        const double start = rng.uniform(0, kTwoPi);
        std::vector<offref::P> p;
        for (int i = 0; i < m; ++i) {
          // The open chains run over half a turn, so their ends lie far apart.
          double a = start + (family == 8 ? kPi : kTwoPi) * i / m, r;
          switch (family) {
            case 0: r = rng.uniform(5, 8); break;
            case 1: r = i % 2 ? rng.uniform(1, 2) : rng.uniform(7, 9); break;
            case 2: r = 6 + (i % 2 ? 0.4 : -0.4); break;
            case 3: r = 6 + rng.uniform(-1e-4, 1e-4); break;
            default: r = rng.uniform(5.5, 6.5); break;
          }
          p.push_back({scale * r * std::cos(a), scale * r * std::sin(a)});
          if (family == 4 && i % 3 == 0) {
            // Nearly collinear: a vertex 1e-8 off the middle of the edge.
            double b = start + kTwoPi * (i + 1) / m;  // the collinear family is closed
            p.push_back({(p.back().x + r * std::cos(b)) / 2 + 1e-8, (p.back().y + r * std::sin(b)) / 2});
          }
          if (family == 5 && i % 5 == 0) p.push_back({p.back().x + 1e-6, p.back().y});  // a piece 1e-6 long along x
        }
        if (family == 6)
          for (offref::P& q : p) q = {q.x + 1e5, q.y - 1e5};
        const bool closed = family != 8;
        std::vector<offref::S> ref = closed ? offref::polygon(p) : offref::polyline(p);
        std::vector<Segment2> in;
        for (const offref::S& q : ref) in.push_back({q.a.x, q.a.y, q.b.x, q.b.y});
        const std::vector<Segment2> before = in;
        const double d = scale * rng.uniform(0.05, 1.5);
        // Whether the first pass stood (no retry ran).
        segOffsetResetRun();
        std::vector<Segment2> once(4000);
        const bool first = segContourOffsetOnce(in.data(), static_cast<int>(in.size()), d, once.data(), 4000, side) > 0 &&
                           !segOffsetBadPass();
        segOffsetResetRun();
        const int capacity = 4000;
        std::vector<Segment2> out(capacity + 1, Segment2{9, 9, 9, 9});
        int n = segContourOffset(in.data(), static_cast<int>(in.size()), d, out.data(), capacity, side);
        ++trials;
        std::string what = std::string(names[family]) + " side " + std::to_string(side) + " trial " +
                           std::to_string(trial);
        ASSERT_GE(n, 0) << what;
        EXPECT_EQ(out[capacity].x1, 9.0) << what;
        EXPECT_EQ(std::memcmp(in.data(), before.data(), sizeof(Segment2) * in.size()), 0) << what;
        if (n == 0) continue;
        ++results;
        std::vector<offref::S> res;
        for (int i = 0; i < n; ++i) res.push_back({{out[i].x1, out[i].y1}, {out[i].x2, out[i].y2}});
        for (int i = 0; i + (closed ? 0 : 1) < n; ++i) {
          const offref::S& a = res[i];
          const offref::S& b = res[(i + 1) % n];
          ASSERT_TRUE(std::fabs(a.b.x - b.a.x) < 1e-5 * scale && std::fabs(a.b.y - b.a.y) < 1e-5 * scale)
              << what << " joint " << i;
        }
        // (Inward, where the core nearly vanishes, the walk can go round it
        // twice; outward the offset is one loop.)
        if (closed && side == -1) {
          EXPECT_EQ(offref::nonNeighbourMeetings(res), 0) << what;
        }
        const bool flagged = segOffsetBadPass() != 0;
        const bool merged = !first && in.size() >= 50;
        const double slack = first ? 0.0 : 0.02 * scale;
        for (int i = 0; i < n; ++i) {
          if (!flagged && !merged) {
            double endDistance = INFINITY;
            for (const offref::S& q : ref) endDistance = std::min(endDistance, offref::pointSeg(res[i].b, q));
            EXPECT_GE(endDistance, 0.9 * d - slack) << what << " end " << i;
            EXPECT_LE(offref::segChainMax(res[i], ref, 16), 1.415 * (d + 0.012 * scale) + slack)
                << what << " segment " << i;
          }
          // The ends are checked, the segments between may pass nearer (the
          // closing segment of a closed result cuts a corner), never through
          // the input.
          EXPECT_GT(offref::segChain(res[i], ref), 0.0) << what << " segment " << i;
        }
        if (closed && side == -1) {
          for (const offref::S& q : ref) EXPECT_EQ(offref::winding(res, q.a), 1) << what;
        }
        if (closed && side == 1) {
          for (const offref::S& q : res) EXPECT_EQ(offref::winding(ref, q.a), 1) << what;
        }
      }
      // Not vacuous: most contours give a result (spiky stars inward lose
      // their core at the larger distances and give none more often).
      EXPECT_GE(results, trials * (family == 1 || family == 5 ? 1 : 2) / 3) << names[family] << " side " << side;
    }
  }
}

}  // namespace
