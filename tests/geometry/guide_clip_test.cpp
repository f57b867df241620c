/*
 * Checks how a guide curve is cut into the parameter intervals that lie inside a boundary and
 * outside its islands. Hand-worked cases cover crossings, curves along the contour, contact
 * offsets, interval subtraction and failures; random trials then compare the intervals with a
 * separate point-in-polygon reference. Boundary builds the contour and links the islands,
 * makeCurve supplies the curve, and clipped runs the clip into a growing list and copies the
 * result out. Curve parameters are lengths along the polyline from its first vertex. The fixture
 * resets the offset state and captures error messages, so a test can also check what was reported.
 */
#include "geometry/guide_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "guide_fixtures.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/growlist.h"
#include "geometry/guide_curve.h"
#include "geometry/segcross.h"
#include "geometry/segoffset.h"
#include "support/planar_distance.h"
#include "support/rng.h"

namespace {

// Lists come from intervalListCreate and have to be released by growListFree, which a plain
// unique_ptr would not call.
struct ListDeleter {
  void operator()(IntervalList* l) const { growListFree(l); }
};
using ListPtr = std::unique_ptr<IntervalList, ListDeleter>;

// A boundary over its own closed contour through the points.
struct Boundary {
  explicit Boundary(const std::vector<Vec2>& pts) {
    for (size_t i = 0; i < pts.size(); ++i) {
      const Vec2& a = pts[i];
      // The modulo joins the last point to the first, so callers list each corner once and do not
      // repeat the first point.
      const Vec2& b = pts[(i + 1) % pts.size()];
      segs.push_back({a.x, a.y, b.x, b.y});
    }
    record.segCount = static_cast<int32_t>(segs.size());
    // The record points into segs, so segs must not grow or move after this line.
    record.segments = segs.data();
  }
  // Frees the intervals that guideCurveClipStore leaves in the record. The segments belong to segs
  // and are released with it.
  ~Boundary() { memFree(record.clipIntervals); }
  void addIsland(Boundary* island) {
    // Nodes are allocated one by one so that the next pointers stay valid when the vector grows.
    // Only the address of the island's record is kept, so the island must stay in place as long as
    // this boundary is clipped.
    nodes.push_back(std::make_unique<ClipIsland>(ClipIsland{&island->record, nullptr}));
    if (nodes.size() > 1) nodes[nodes.size() - 2]->next = nodes.back().get();
    record.islands = nodes.front().get();
  }
  std::vector<Segment2> segs;
  std::vector<std::unique_ptr<ClipIsland>> nodes;
  ClipBoundary record{};
};

// Runs counterclockwise when x0 < x1 and y0 < y1; tests that need the other orientation reverse
// the points.
std::vector<Vec2> square(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

using Intervals = std::vector<std::pair<double, double>>;

// The list starts with a request for one entry, so results with several intervals also exercise
// its growth. The intervals are copied out because the list is freed on return.
Intervals clipped(const ClipBoundary* b, const GuideCurve* c, int* rc = nullptr) {
  ListPtr list(intervalListCreate(1));
  int n = guideCurveClipToList(b, c, list.get());
  if (rc) *rc = n;
  Intervals out;
  for (int i = 0; i < list->count; ++i) out.push_back({list->data[i].t0, list->data[i].t1});
  return out;
}

void expectIntervals(const Intervals& got, const Intervals& want, const std::string& what) {
  // A fatal failure leaves only this helper, which keeps the loop from reading past the end of
  // got; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << what << " interval " << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << what << " interval " << i;
  }
}

// The output context is detached in TearDown, before the tap that owns it is destroyed with the
// fixture. The allocation failure is switched off there too, in case an ASSERT ended the test
// early.
class GuideClip : public ::testing::Test {
 protected:
  void SetUp() override {
    segOffsetResetRun();
    msgSetOutputContext(&tap.context);
  }
  void TearDown() override {
    msgSetOutputContext(nullptr);
    memTestFailAfter(-1);
    segOffsetResetRun();
  }
  // Returns what was captured since the previous call, so consecutive checks in one test each see
  // only their own messages.
  std::vector<std::string> messages() { return tap.take(); }
  static std::string message(const std::string& text) {
    return "0: 101 message name=\"error\" text=\"" + text + "\"";
  }
  fwtest::RecordTap tap{{0}};
};

TEST_F(GuideClip, BoundaryWithIslandsClipsALine) {
  Boundary outer(square(0, 0, 10, 10));
  Boundary island(square(4, 0, 6, 10));
  Boundary island2(square(7, 4, 8, 6));
  CurvePtr line = makeCurve({{-5, 5}, {15, 5}});  // parameters 0 .. 20
  CurvePtr inside = makeCurve({{1, 1}, {3, 2}, {2, 8}});
  CurvePtr outside = makeCurve({{-3, -3}, {-1, 20}});
  CurvePtr reversed = makeCurve({{15, 5}, {-5, 5}});

  expectIntervals(clipped(&outer.record, line.get()), {{5, 15}}, "square");
  // The line runs from x = 15 to x = -5, entering at x = 10 (parameter 5) and leaving at x = 0
  // (parameter 15), so the interval is still in rising order.
  expectIntervals(clipped(&outer.record, reversed.get()), {{5, 15}}, "reversed line");
  expectIntervals(clipped(&outer.record, inside.get()), {{0, inside->tEnd}}, "inside");
  expectIntervals(clipped(&outer.record, outside.get()), {}, "outside");
  // A missing boundary yields no intervals, not the whole curve.
  expectIntervals(clipped(nullptr, line.get()), {}, "no boundary");

  outer.addIsland(&island);
  // The island spans x = 4 to 6, which is parameter 9 to 11 on this line, and that piece is cut
  // out of 5 to 15.
  expectIntervals(clipped(&outer.record, line.get()), {{5, 9}, {11, 15}}, "island");
  outer.addIsland(&island2);
  expectIntervals(clipped(&outer.record, line.get()), {{5, 9}, {11, 12}, {13, 15}}, "two islands");

  // The stored form gives the same and replaces what was stored before.
  EXPECT_EQ(guideCurveClipStore(&outer.record, line.get()), 3);
  EXPECT_EQ(guideCurveClipStore(&outer.record, line.get()), 3);
  ASSERT_EQ(outer.record.clipCount, 3);
  EXPECT_NEAR(outer.record.clipIntervals[1].t0, 11, 1e-9);
  EXPECT_NEAR(outer.record.clipIntervals[2].t1, 15, 1e-9);
  EXPECT_EQ(guideCurveClipStore(nullptr, line.get()), 0);

  // The plain clip ignores islands.
  ClipInterval* raw = nullptr;
  // The returned array belongs to the caller, who releases it with memFree.
  EXPECT_EQ(guideCurveClip(&outer.record, line.get(), &raw), 1);
  ASSERT_NE(raw, nullptr);
  EXPECT_NEAR(raw[0].t0, 5, 1e-9);
  memFree(raw);
  EXPECT_TRUE(messages().empty());
}

TEST_F(GuideClip, CurveAlongTheContourIsOneInterval) {
  Boundary b(square(0, 0, 10, 10));
  struct Case {
    const char* what;
    std::vector<Vec2> pts;
    // 1 means the curve follows the contour in its own direction, -1 against it, and 0 means no
    // match. The cases show that the curve must start at the contour's first vertex, and that it
    // may leave out the closing point.
    int match;
  } cases[] = {
      {"forward, closed", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 1},
      {"forward, open", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 1},
      {"backward, closed", {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}, -1},
      {"backward, open", {{0, 0}, {0, 10}, {10, 10}, {10, 0}}, -1},
      {"within 1e-5", {{0, 5e-6}, {10, 0}, {10, 10}, {0, 10}}, 1},
      {"beyond 1e-5", {{0, 2e-5}, {10, 0}, {10, 10}, {0, 10}}, 0},
      {"other start", {{10, 0}, {10, 10}, {0, 10}, {0, 0}}, 0},
      {"too few vertices", {{0, 0}, {10, 0}, {10, 10}}, 0},
  };
  for (const Case& k : cases) {
    CurvePtr c = makeCurve(k.pts);
    EXPECT_EQ(guideCurveMatchesBoundary(c.get(), &b.record), k.match) << k.what;
    // A curve lying on the contour has no clear inside or outside, so the match decides: the whole
    // curve is kept as one interval.
    if (k.match != 0)
      expectIntervals(clipped(&b.record, c.get()), {{c->tStart, c->tEnd}}, k.what);
  }

  // Here the curve is a single segment that coincides with one contour segment in either
  // direction. The tolerance is wider than for the whole contour: ends that are 0.0005 off still
  // count.
  struct EdgeCase {
    const char* what;
    Vec2 a, b;
    int on;
  } edges[] = {
      {"along a segment", {10, 0}, {10, 10}, 1},
      {"against a segment", {10, 0}, {0, 0}, 1},
      {"wrap to the last segment", {0, 0}, {0, 10}, 1},
      {"within 0.001", {10.0005, 0}, {10, 9.9995}, 1},
      {"a diagonal", {0, 0}, {10, 10}, 0},
      {"not at a vertex", {5, 0}, {10, 0}, 0},
  };
  for (const EdgeCase& k : edges) {
    CurvePtr c = makeCurve({k.a, k.b});
    EXPECT_EQ(guideCurveOnBoundaryEdge(&b.record, c.get()), k.on) << k.what;
    if (k.on) expectIntervals(clipped(&b.record, c.get()), {{0, c->tEnd}}, k.what);
  }
  // The first leg lies on an edge, but the curve has a third vertex and goes on past the corner,
  // so it does not count as an edge.
  CurvePtr three = makeCurve({{10, 0}, {10, 10}, {10, 12}});
  EXPECT_EQ(guideCurveOnBoundaryEdge(&b.record, three.get()), 0);
}

TEST_F(GuideClip, ShortPiecesAndSingleCrossings) {
  CurvePtr line = makeCurve({{-5, 5}, {15, 5}});
  // The line starts at x = -5, so x = 0 is at parameter 5 and the 0.003 sliver becomes 5 to 5.003.
  // At the diamond's corners the line meets two segments at once, which must count as one
  // crossing, or entry and exit would cancel out.
  struct Case {
    const char* what;
    std::vector<Vec2> contour;
    Intervals want;
  } cases[] = {
      {"a sliver 0.001 wide is dropped", square(0, 0, 0.001, 10), {}},
      {"a sliver 0.003 wide stays", square(0, 0, 0.003, 10), {{5, 5.003}}},
      {"a vertex on the line: entry and exit", {{0, 5}, {5, 0}, {10, 5}, {5, 10}}, {{5, 15}}},
      {"touching at one vertex only", {{0, 5}, {-5, 0}, {-2, -2}}, {}},
  };
  for (const Case& k : cases) {
    Boundary b(k.contour);
    expectIntervals(clipped(&b.record, line.get()), k.want, k.what);
  }
  // One crossing: from inside to outside, and from the contour outward.
  Boundary b(square(0, 0, 10, 10));
  // The temporary curve lives until the end of the full statement, so the raw pointer stays valid
  // during the call. There is only one crossing, and the start parameter 0 supplies the other end
  // of the interval.
  expectIntervals(clipped(&b.record, makeCurve({{5, 5}, {15, 5}}).get()), {{0, 5}}, "inside out");
  expectIntervals(clipped(&b.record, makeCurve({{10, 5}, {15, 5}}).get()), {}, "from the contour out");
  // The start lies on the contour itself, so the side the curve moves to decides: inward keeps 0
  // to 5, while the outward curve above keeps nothing.
  expectIntervals(clipped(&b.record, makeCurve({{10, 5}, {5, 5}}).get()), {{0, 5}}, "from the contour in");
  // Along the contour up to a corner: the one crossing is at the corner and the
  // piece before it lies on the contour, which is not inside.
  expectIntervals(clipped(&b.record, makeCurve({{10, 5}, {10, 10}}).get()), {}, "along an edge to a corner");
}

TEST_F(GuideClip, ContactModeClipsByTheOffsetContour) {
  CurvePtr line = makeCurve({{-5, 5}, {15, 5}});
  // An inward offset of 1 leaves x = 1 to 9, which is parameter 6 to 14; an outward one gives x =
  // -1 to 11, or 4 to 16. Reversing the side and negating the distance have the same effect.
  struct Case {
    const char* what;
    double offset;
    int reverse;
    Intervals want;
  } cases[] = {
      {"inward", 1.0, 0, {{6, 14}}},
      {"outward by the reverse side", 1.0, 1, {{4, 16}}},
      {"outward by a negative distance", -1.0, 0, {{4, 16}}},
      {"below 1e-5: no offset", 5e-6, 0, {{5, 15}}},
  };
  for (const Case& k : cases) {
    // A new boundary for each case, so no offset setting is carried over.
    Boundary b(square(0, 0, 10, 10));
    b.record.contactOffset = k.offset;
    b.record.reverseSide = k.reverse;
    expectIntervals(clipped(&b.record, line.get()), k.want, k.what);
    // A clockwise contour gives the same: the side follows the orientation.
    std::vector<Vec2> cw = square(0, 0, 10, 10);
    std::reverse(cw.begin(), cw.end());
    Boundary c(cw);
    c.record.contactOffset = k.offset;
    c.record.reverseSide = k.reverse;
    expectIntervals(clipped(&c.record, line.get()), k.want, std::string(k.what) + ", clockwise");
  }
  EXPECT_TRUE(messages().empty());

  // A contour without area has no orientation.
  Boundary flat({{0, 0}, {10, 0}, {5, 0}});
  // The three points are collinear, so the signed area is zero and there is no inner side to
  // offset towards.
  flat.record.contactOffset = 1.0;
  int rc = 0;
  expectIntervals(clipped(&flat.record, line.get(), &rc), {}, "no area");
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(messages(), std::vector<std::string>{message("702,0")});

  // An offset that leaves nothing: a square shrunk by more than its half width.
  Boundary small(square(0, 0, 2, 2));
  small.record.contactOffset = 1.5;
  EXPECT_EQ(guideCurveClip(&small.record, line.get(), nullptr), -1);
  EXPECT_EQ(messages(), std::vector<std::string>{message("703,0")});

  // A contour longer than the offset takes is refused before its offset
  // buffer is sized from it: 703, and the curve is not clipped.
  std::vector<Vec2> many;
  // The inclusive bound gives one point, and so one segment, more than the limit. The contour is a
  // circle of radius 4 around (5, 5), which the line does cross, so the refusal is due to the
  // count alone.
  for (int i = 0; i <= kSegOffsetMaxSegments; ++i) {
    const double a = kTwoPi * i / (kSegOffsetMaxSegments + 1.0);
    many.push_back({5 + 4 * std::cos(a), 5 + 4 * std::sin(a)});
  }
  Boundary huge(many);
  ASSERT_EQ(huge.record.segCount, kSegOffsetMaxSegments + 1);
  huge.record.contactOffset = 0.5;
  EXPECT_EQ(guideCurveClip(&huge.record, line.get(), nullptr), -1);
  EXPECT_EQ(messages(), std::vector<std::string>{message("703,0")});

  // A failing island is skipped (with its message); the outer clip stands.
  Boundary outer(square(0, 0, 10, 10));
  // The island still carries its own contact offset of 1 and so fails as before. The outer record
  // has no offset, which shows that the setting belongs to each boundary separately.
  outer.addIsland(&flat);
  expectIntervals(clipped(&outer.record, line.get()), {{5, 15}}, "failing island");
  EXPECT_EQ(messages(), std::vector<std::string>{message("702,0")});
}

TEST_F(GuideClip, TooManyCrossingsFail) {
  // A zigzag across the bottom edge: 4100 crossings.
  std::vector<Vec2> zig;
  // x runs from 0.5 to 8.7 and y stays between -1 and 1, so only the bottom edge is crossed, once
  // per segment.
  for (int i = 0; i <= 4100; ++i) zig.push_back({0.5 + i * 0.002, i % 2 ? 1.0 : -1.0});
  CurvePtr c = makeCurve(zig);
  Boundary b(square(0, 0, 10, 10));
  int rc = 0;
  clipped(&b.record, c.get(), &rc);
  EXPECT_EQ(rc, -1);
  // 3900 crossings still fit.
  zig.resize(3901);
  CurvePtr d = makeCurve(zig);
  Intervals got = clipped(&b.record, d.get(), &rc);
  // The curve starts and ends below the square, so the 3900 crossings pair up as entry and exit
  // into 1950 intervals.
  EXPECT_EQ(rc, 1950);
}

TEST_F(GuideClip, SubtractIslandIntervals) {
  // Ends closer than 1e-5 count as equal. An island from 0.000005 to 4 therefore leaves no sliver
  // in front of it, and one ending at 1 does not move an interval start of 0.999995.
  struct Case {
    const char* what;
    Intervals in, islands, want;
  } cases[] = {
      {"two islands inside", {{0, 10}}, {{2, 3}, {5, 6}}, {{0, 2}, {3, 5}, {6, 10}}},
      {"covering island", {{0, 10}}, {{-1, 11}}, {}},
      {"start within 1e-5", {{0, 10}}, {{0.000005, 4}}, {{4, 10}}},
      {"end cut", {{0, 10}}, {{8, 12}}, {{0, 8}}},
      {"island ending within 1e-5 of the start", {{0.999995, 5}}, {{0, 1}}, {{0.999995, 5}}},
      {"island starting within 1e-5 of the end", {{0, 5}}, {{4.999995, 6}}, {{0, 5}}},
      {"island before and after", {{3, 5}}, {{0, 1}, {7, 9}}, {{3, 5}}},
      {"several intervals", {{0, 4}, {6, 10}}, {{1, 2}, {3, 7}, {8, 9}}, {{0, 1}, {2, 3}, {7, 8}, {9, 10}}},
      {"no islands", {{0, 4}}, {}, {{0, 4}}},
      {"no intervals", {}, {{0, 4}}, {}},
      {"many islands in one interval", {{0, 10}},
       {{1, 1.5}, {2, 2.5}, {3, 3.5}, {4, 4.5}, {5, 5.5}},
       {{0, 1}, {1.5, 2}, {2.5, 3}, {3.5, 4}, {4.5, 5}, {5.5, 10}}},
  };
  for (const Case& k : cases) {
    int n = static_cast<int>(k.in.size());
    // Allocated with the framework's allocator because intervalsSubtract gets the address of the
    // pointer and may replace the array, for instance when one interval splits into six. The extra
    // entry keeps the size above zero when there are no intervals.
    ClipInterval* a = static_cast<ClipInterval*>(memAllocZero(sizeof(ClipInterval) * (k.in.size() + 1)));
    for (int i = 0; i < n; ++i) a[i] = {k.in[i].first, k.in[i].second};
    std::vector<ClipInterval> isl;
    for (const auto& p : k.islands) isl.push_back({p.first, p.second});
    ASSERT_EQ(intervalsSubtract(&a, &n, isl.data(), static_cast<int>(isl.size())), 1) << k.what;
    Intervals got;
    for (int i = 0; i < n; ++i) got.push_back({a[i].t0, a[i].t1});
    expectIntervals(got, k.want, k.what);
    memFree(a);
  }
  EXPECT_TRUE(messages().empty());

  int n = 1;
  ClipInterval* a = static_cast<ClipInterval*>(memAllocZero(sizeof(ClipInterval)));
  a[0] = {0, 10};
  ClipInterval isl{2, 3};
  // Set only after the array is built, so that the failure falls on the subtraction. Cutting 2 to
  // 3 out of 0 to 10 needs two intervals, but on failure both the array and the count must stay as
  // they were.
  memTestFailAfter(0);
  EXPECT_EQ(intervalsSubtract(&a, &n, &isl, 1), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(n, 1);  // unchanged
  EXPECT_EQ(a[0].t1, 10.0);
  memFree(a);
  EXPECT_EQ(messages(), std::vector<std::string>{message("704,0")});
}

TEST_F(GuideClip, IntervalListGrowsByDoubling) {
  // A requested capacity of 0 is raised to 1, since doubling from zero would never grow.
  ListPtr list(intervalListCreate(0));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->capacity, 1);
  Boundary outer(square(0, 0, 10, 10));
  std::vector<std::unique_ptr<Boundary>> islands;
  for (int i = 0; i < 4; ++i) {
    // The islands cover x = 1 to 2, 3 to 4, 5 to 6 and 7 to 8, which leaves five pieces of the
    // line inside the square.
    islands.push_back(std::make_unique<Boundary>(square(1 + 2 * i, 4, 2 + 2 * i, 6)));
    outer.addIsland(islands.back().get());
  }
  CurvePtr line = makeCurve({{-5, 5}, {15, 5}});
  EXPECT_EQ(guideCurveClipToList(&outer.record, line.get(), list.get()), 5);
  EXPECT_EQ(list->count, 5);
  // Five entries take the capacity from 1 through 2 and 4 to 8.
  EXPECT_EQ(list->capacity, 8);
  // The count is reset, not appended to.
  EXPECT_EQ(guideCurveClipToList(&outer.record, line.get(), list.get()), 5);
  EXPECT_EQ(list->count, 5);
  // A missing list is an error, whereas a missing boundary is a valid empty result that also
  // resets the count.
  EXPECT_EQ(guideCurveClipToList(&outer.record, line.get(), nullptr), -1);
  EXPECT_EQ(guideCurveClipToList(nullptr, line.get(), list.get()), 0);
  EXPECT_EQ(list->count, 0);

  // A list that cannot grow.
  ListPtr tight(intervalListCreate(1));
  memTestFailAfter(40);  // enough for the clip itself, not for every growth
  int rc = guideCurveClipToList(&outer.record, line.get(), tight.get());
  memTestFailAfter(-1);
  // Both results are accepted because the outcome depends on how many allocations the clip makes
  // before the list grows. Either way the count must stay within the capacity.
  EXPECT_TRUE(rc == -1 || rc == 5) << rc;
  EXPECT_LE(tight->count, tight->capacity);
}

TEST_F(GuideClip, ParameterOfACrossing) {
  // The repeated vertex makes the second segment zero length, so finding a parameter on it must
  // not divide by that length.
  CurvePtr c = makeCurve({{0, 0}, {3, 4}, {3, 4}, {3, 10}});  // parameters 0, 5, 5, 11
  struct Case {
    // Segments are numbered from 1. On segment 3 the point (3, 7) is 3 past its start at parameter
    // 5, which gives 8; the numbers 0 and 4 are out of range and give -1.
    int seg;
    double x, y, t;
  } cases[] = {
      {1, 1.5, 2, 2.5}, {1, 3, 4, 5}, {2, 3, 4, 5}, {3, 3, 7, 8}, {0, 0, 0, -1}, {4, 3, 10, -1},
  };
  for (const Case& k : cases) {
    SegCrossing r{};
    r.x = k.x;
    r.y = k.y;
    r.firstSeg = k.seg;
    EXPECT_NEAR(guideCurveParamAt(c.get(), r), k.t, 1e-12) << k.seg;
  }
}

// Independent check on random star-shaped boundaries with an island: every
// sample of the curve away from both contours lies in an interval exactly when
// the reference says it is inside the boundary and outside the island.
TEST_F(GuideClip, RandomBoundariesAgreeWithTheReference) {
  // The fixed seed lets a failure be repeated from its trial number. All shapes draw from this one
  // generator, so adding or removing a draw changes every later one.
  TestRng rng(2024);
  // The angles rise evenly and only the radius is random, so for three or more points the contour
  // runs counterclockwise around its centre and does not cross itself.
  auto star = [&](double cx, double cy, double r0, double r1, int k, double phase) {
    std::vector<Vec2> p;
    for (int i = 0; i < k; ++i) {
      double a = phase + kTwoPi * i / k;
      double r = rng.uniform(r0, r1);
      p.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
    }
    return p;
  };
  auto toPlanar = [](const std::vector<Vec2>& v) {
    std::vector<planar::Pt> p;
    for (const Vec2& q : v) p.push_back({q.x, q.y});
    return p;
  };
  int checked = 0;
  for (int trial = 0; trial < 120; ++trial) {
    std::vector<Vec2> outerPts = star(0, 0, 5, 10, 5 + trial % 12, rng.uniform(0, 1));
    std::vector<Vec2> islandPts = star(rng.uniform(-1, 1), rng.uniform(-1, 1), 1, 3, 3 + trial % 5, 0.3);
    // Every third island runs clockwise, since the orientation of a contour must not affect what
    // counts as inside it.
    if (trial % 3 == 1) std::reverse(islandPts.begin(), islandPts.end());
    Boundary outer(outerPts);
    Boundary island(islandPts);
    outer.addIsland(&island);
    std::vector<Vec2> pts;
    switch (trial % 4) {
      case 0:  // random polyline
        for (int i = 0; i < 4; ++i) pts.push_back({rng.uniform(-12, 12), rng.uniform(-12, 12)});
        break;
      case 1:  // through two vertices of the boundary
        pts = {outerPts[0], outerPts[2]};
        // Extends the line at both ends by the distance between the two vertices. With x = 1 and x
        // = 3 the added points are at x = -1 and x = 5, so the vertices are crossed in mid-curve
        // rather than at its ends.
        pts.insert(pts.begin(), {2 * outerPts[0].x - outerPts[2].x, 2 * outerPts[0].y - outerPts[2].y});
        pts.push_back({2 * outerPts[2].x - outerPts[0].x, 2 * outerPts[2].y - outerPts[0].y});
        break;
      case 2:  // along an island edge and out through the boundary
        // The boundary reaches no farther than 10 from the origin, so a curve ending at (20, 20)
        // has to leave it.
        pts = {islandPts[0], islandPts[1], {20, 20}};
        break;
      default:  // almost horizontal, through the island's vertex
        // The tilt of 1e-7 makes the curve nearly level where it meets the vertex, so the crossing
        // test has to cope with almost equal heights.
        pts = {{-12, islandPts[1].y - 1e-7}, islandPts[1], {12, islandPts[1].y + 1e-7}};
        break;
    }
    CurvePtr c = makeCurve(pts);
    int rc = 0;
    Intervals got = clipped(&outer.record, c.get(), &rc);
    ASSERT_GE(rc, 0) << trial;
    for (size_t i = 0; i < got.size(); ++i) {
      // Intervals must have positive length, rise in order and not overlap; the small slack below
      // allows for rounding where two of them meet.
      EXPECT_LT(got[i].first, got[i].second) << trial;
      if (i) {
        EXPECT_LE(got[i - 1].second, got[i].first + 1e-9) << trial;
      }
    }
    std::vector<planar::Seg> outerRef = planar::polygon(toPlanar(outerPts));
    std::vector<planar::Seg> islandRef = planar::polygon(toPlanar(islandPts));
    std::vector<planar::Pt> poly = toPlanar(pts);
    for (int s = 0; s <= 400; ++s) {
      double t = c->tEnd * s / 400.0;
      planar::Pt q = planar::polylineAt(poly, t);
      // Close to a contour, rounding decides which side a sample is on. The margin also hides
      // dropped slivers: in a piece 0.001 long no point is more than 0.0005 from an end.
      if (planar::pointContour(q, outerRef) < 1e-3 || planar::pointContour(q, islandRef) < 1e-3) continue;
      bool want = planar::insidePolygon(q, toPlanar(outerPts)) && !planar::insidePolygon(q, toPlanar(islandPts));
      bool have = false;
      for (const auto& iv : got) have = have || (t >= iv.first && t <= iv.second);
      EXPECT_EQ(have, want) << "trial " << trial << " t " << t;
      ++checked;
    }
  }
  // Guards against a test that passes because nearly all samples were skipped; 120 trials of 401
  // samples give at most 48120.
  EXPECT_GT(checked, 20000);
}

TEST_F(GuideClip, SeveralIslandsAndDegenerateCurvesAgreeWithTheReference) {
  // Boundaries of either orientation with up to two islands that may overlap
  // each other or the outer contour, at unit scale, 1e4 times larger and
  // shifted by 1e5; curves through contour vertices, along an outer edge, with
  // coincident vertices at a contour vertex or at the start. Dense samples off
  // the contours must be covered exactly when they lie inside the outer
  // polygon and outside every island (even-odd reference).
  TestRng rng(77);
  auto toPlanar = [](const std::vector<Vec2>& v) {
    std::vector<planar::Pt> p;
    for (const Vec2& q : v) p.push_back({q.x, q.y});
    return p;
  };
  int checked = 0;
  for (int trial = 0; trial < 250; ++trial) {
    // Scale and shift follow different periods, so they occur separately and, on trials such as 0
    // and 35, together.
    const double scale = trial % 5 == 0 ? 1e4 : 1.0;
    const double shift = trial % 7 == 0 ? 1e5 : 0.0;
    auto star = [&](double cx, double cy, double r0, double r1, int k) {
      std::vector<Vec2> p;
      const double phase = rng.uniform(0, 1);
      for (int i = 0; i < k; ++i) {
        double a = phase + kTwoPi * i / k, r = rng.uniform(r0, r1);
        p.push_back({shift + scale * (cx + r * std::cos(a)), shift + scale * (cy + r * std::sin(a))});
      }
      return p;
    };
    std::vector<Vec2> outerPts = star(0, 0, 5, 10, 3 + trial % 12);
    if (trial % 2) std::reverse(outerPts.begin(), outerPts.end());
    std::vector<std::vector<Vec2>> islandPts;
    // Gives zero, one or two islands in turn, so the plain boundary is covered as well.
    for (int i = 0; i < trial % 3; ++i) {
      islandPts.push_back(star(rng.uniform(-4, 4), rng.uniform(-4, 4), 0.5, 3, 3 + (trial + i) % 6));
      if (rng.next() % 2) std::reverse(islandPts.back().begin(), islandPts.back().end());
    }
    Boundary outer(outerPts);
    std::vector<std::unique_ptr<Boundary>> islands;
    for (const auto& q : islandPts) {
      islands.push_back(std::make_unique<Boundary>(q));
      outer.addIsland(islands.back().get());
    }
    auto anywhere = [&]() -> Vec2 {
      return {shift + scale * rng.uniform(-12, 12), shift + scale * rng.uniform(-12, 12)};
    };
    // When there are islands, two draws in five pick an island vertex and the others an outer one.
    auto vertex = [&]() -> Vec2 {
      if (!islandPts.empty() && rng.next() % 5 < 2) {
        const auto& q = islandPts[rng.next() % islandPts.size()];
        return q[rng.next() % q.size()];
      }
      return outerPts[rng.next() % outerPts.size()];
    };
    std::vector<Vec2> pts;
    switch (trial % 5) {
      case 0:
        for (int i = 0; i < 5; ++i) pts.push_back(anywhere());
        break;
      case 1: {  // a line through two contour vertices
        Vec2 a = vertex(), b = vertex();
        // Both draws may return the same vertex. All four points then coincide, and the samples,
        // which lie on a contour, are skipped below.
        pts = {{2 * a.x - b.x, 2 * a.y - b.y}, a, b, {2 * b.x - a.x, 2 * b.y - a.y}};
        break;
      }
      case 2: {  // along an outer edge
        size_t k = rng.next() % outerPts.size();
        pts = {anywhere(), outerPts[k], outerPts[(k + 1) % outerPts.size()], anywhere()};
        break;
      }
      case 3: {  // coincident vertices on a contour vertex
        Vec2 v = vertex();
        // The repeated vertex puts a zero-length segment right on the contour, so the curve
        // arrives and leaves on different segments at the same parameter.
        pts = {anywhere(), v, v, anywhere(), anywhere()};
        break;
      }
      default: {  // a repeated first vertex
        Vec2 a = anywhere();
        // The first segment has no length and so no direction; whether the start is inside cannot
        // be read from it.
        pts = {a, a, anywhere(), anywhere()};
        break;
      }
    }
    CurvePtr c = makeCurve(pts);
    int rc = 0;
    Intervals got = clipped(&outer.record, c.get(), &rc);
    ASSERT_GE(rc, 0) << trial;
    std::vector<planar::Seg> outerRef = planar::polygon(toPlanar(outerPts));
    std::vector<std::vector<planar::Seg>> islandRef;
    for (const auto& q : islandPts) islandRef.push_back(planar::polygon(toPlanar(q)));
    std::vector<planar::Pt> poly = toPlanar(pts);
    for (int s = 0; s <= 300; ++s) {
      // Rounding could put the last sample just past tEnd, where it would fall outside an interval
      // that ends there.
      double t = std::min(c->tEnd * s / 300.0, c->tEnd);
      planar::Pt q = planar::polylineAt(poly, t);
      // The margin grows with the shape, because rounding errors do too: at scale 1e4 it is 10
      // units.
      bool nearContour = planar::pointContour(q, outerRef) < 1e-3 * scale;
      for (const auto& r : islandRef) nearContour = nearContour || planar::pointContour(q, r) < 1e-3 * scale;
      if (nearContour) continue;
      bool want = planar::insidePolygon(q, toPlanar(outerPts));
      // Lying in one island is enough to exclude a point, so overlapping islands do not cancel
      // each other.
      for (const auto& r : islandPts) want = want && !planar::insidePolygon(q, toPlanar(r));
      bool have = false;
      for (const auto& iv : got) have = have || (t >= iv.first && t <= iv.second);
      // Stops at the first mismatch, since one wrong interval would otherwise fail on many
      // neighbouring samples.
      ASSERT_EQ(have, want) << "trial " << trial << " t " << t;
      ++checked;
    }
  }
  EXPECT_GT(checked, 40000);
}

TEST_F(GuideClip, ContactModeKeepsTheOffsetFromAConvexBoundary) {
  // The contact offset of a convex polygon lies inside it at the distance d:
  // a curve point is clipped in exactly when it is inside and farther than d
  // from the contour, in either orientation (retries may add up to 0.012).
  TestRng rng(91);
  int checked = 0;
  for (int trial = 0; trial < 300; ++trial) {
    // Starts each trial with fresh offset state, so the result does not depend on the trials
    // before it.
    segOffsetResetRun();
    const int k = 3 + trial % 10;
    const double phase = rng.uniform(0, 1);
    std::vector<Vec2> pts;
    // Equal angles on a circle of radius 10 give a regular, and so convex, polygon. Even the
    // triangle has an inner radius of 5, so an offset of at most 2 never uses it up.
    for (int i = 0; i < k; ++i) pts.push_back({10 * std::cos(phase + kTwoPi * i / k), 10 * std::sin(phase + kTwoPi * i / k)});
    if (trial % 2) std::reverse(pts.begin(), pts.end());
    Boundary b(pts);
    const double d = rng.uniform(0.1, 2.0);
    b.record.contactOffset = d;
    std::vector<Vec2> cp;
    for (int i = 0; i < 4; ++i) cp.push_back({rng.uniform(-12, 12), rng.uniform(-12, 12)});
    CurvePtr c = makeCurve(cp);
    ClipInterval* raw = nullptr;
    const int n = guideCurveClip(&b.record, c.get(), &raw);
    ASSERT_GE(n, 0) << trial;
    // The check above comes first because a count of -1 would make this range invalid. The copy
    // allows the raw array to be freed before the samples are compared.
    std::vector<ClipInterval> iv(raw, raw + n);
    memFree(raw);
    std::vector<planar::Pt> poly;
    for (const Vec2& v : pts) poly.push_back({v.x, v.y});
    std::vector<planar::Pt> curvePts;
    for (const Vec2& v : cp) curvePts.push_back({v.x, v.y});
    const std::vector<planar::Seg> contour = planar::polygon(poly);
    for (int s = 0; s <= 300; ++s) {
      double t = std::min(c->tEnd * s / 300.0, c->tEnd);
      planar::Pt q = planar::polylineAt(curvePts, t);
      double dist = planar::pointContour(q, contour);
      // The skipped band is wider on the far side, since retries may push the offset contour up to
      // 0.012 deeper. For d = 1 it covers distances from 0.999 to 1.013.
      if (dist > d - 1e-3 && dist < d + 0.013) continue;
      // Distance alone is not enough, because a point outside the polygon can also be farther than
      // d from the contour.
      bool want = planar::insidePolygon(q, poly) && dist > d;
      bool have = false;
      for (const ClipInterval& i : iv) have = have || (t >= i.t0 && t <= i.t1);
      ASSERT_EQ(have, want) << "trial " << trial << " t " << t << " distance " << dist << " d " << d;
      ++checked;
    }
  }
  // At most 300 trials of 301 samples, or 90300, could be compared, so this bound shows that more
  // than half of them were.
  EXPECT_GT(checked, 50000);
}

}  // namespace
