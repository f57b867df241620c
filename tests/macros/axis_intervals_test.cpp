/*
 * Checks lists of index intervals, sorted lists of path breaks, and the path edits that go with
 * them: inserting points where break lines cross a tool path, turning a closed path to start at a
 * break, and splicing a loop in. Small builders set up lists and paths, and each test frees what
 * they return. Failure tests call memTestFailAfter(n) to refuse memory after n more allocations,
 * and must lift that with -1 before other code allocates. Many tables pair an input with the exact
 * indices expected afterwards, since an insertion shifts every later index.
 */
#include "macros/axis_intervals.h"

#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
using Span = std::pair<int, int>;

// Leaves the axes out, so the interval tests compare index ranges alone.
std::vector<Span> spans(const AxisIntervalList* list) {
  std::vector<Span> out;
  for (int i = 0; i < list->count; ++i) out.push_back({list->entries[i].first, list->entries[i].last});
  return out;
}

// Builds through append, which stores the ranges as given. Insert would clip them against their
// neighbours, and the overlapping inputs of the split test could not be set up. The caller frees
// the list.
AxisIntervalList* listOf(const std::vector<Span>& entries, int capacity = 100) {
  AxisIntervalList* list = axisIntervalListCreate(capacity);
  for (const Span& s : entries) axisIntervalListAppend(list, s.first, s.second, Vec3{0, 0, 1});
  return list;
}

// A path through the given points with the given parameters, axes vertical
// unless given.
ToolPath* pathThrough(const std::vector<Vec3>& pts, const std::vector<double>& params,
                      const std::vector<Vec3>& axes = {}, int spare = 8) {
  // With spare 0 the arrays are exactly full, so the next insertion has to allocate. The
  // refused-memory tests depend on that.
  ToolPath* p = pathAlloc(static_cast<int32_t>(pts.size()) + spare, 1);
  // Flag and byte both start at 0, which lets the tests tell these points from inserted or spliced
  // ones, whose byte is 1.
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(p, params[i], pts[i], 0, axes.empty() ? Vec3{0, 0, 1} : axes[i], 0);
  return p;
}

// Holds the arrays that the list points into, so it must outlive each call that uses the list. A
// copy would still point at the original's storage.
struct Breaks {
  std::vector<PathBreakLine> lines;
  std::vector<int32_t> store;
  PathBreakList list{};
  // One slot more than the capacity is allocated and filled with -99, so that a write past the
  // capacity shows up.
  Breaks(std::vector<PathBreakLine> l, int capacity) : lines(std::move(l)), store(capacity + 1, -99) {
    list.capacity = capacity;
    list.lineCount = static_cast<int32_t>(lines.size());
    // An impossible count: a scan that really runs has to reset it, and an early return leaves it
    // at 77. Tests that add breaks by hand set it to 0 first.
    list.breakCount = 77;
    list.lines = lines.empty() ? nullptr : lines.data();
    list.breaks = store.data();
  }
  // Trusts breakCount, so it must not be called while that is still 77, which is past the end of
  // the store.
  std::vector<int> got() const { return std::vector<int>(store.begin(), store.begin() + list.breakCount); }
};

// A plan line across y at x.
PathBreakLine lineAtX(double x) { return {Vec3{x, -100, 0}, Vec3{x, 100, 0}}; }

TEST(AxisIntervalList, InsertOrdersAndClipsToNeighbours) {
  struct Case {
    std::vector<Span> before;
    Span added;
    std::vector<Span> after;
  } cases[] = {
      {{{0, 12}, {18, 30}}, {10, 20}, {{0, 12}, {12, 18}, {18, 30}}},  // clipped on both sides
      {{}, {5, 9}, {{5, 9}}},                                            // empty list
      {{{10, 20}}, {0, 4}, {{0, 4}, {10, 20}}},                          // in front, apart
      {{{10, 20}}, {0, 15}, {{0, 10}, {10, 20}}},                        // in front, end lowered
      {{{10, 20}}, {10, 25}, {{10, 20}, {20, 25}}},                      // equal first goes after
      {{{10, 20}}, {30, 40}, {{10, 20}, {30, 40}}},                      // at the end, apart
      {{{0, 12}, {12, 18}}, {12, 14}, {{0, 12}, {12, 18}, {18, 14}}},    // touching: raised past its end
      {{{0, 10}, {20, 30}}, {10, 20}, {{0, 10}, {10, 20}, {20, 30}}},    // touching exactly
  };
  for (const Case& c : cases) {
    AxisIntervalList* list = listOf(c.before);
    ASSERT_EQ(axisIntervalListInsert(list, c.added.first, c.added.second, Vec3{1, 0, 0}), 1);
    EXPECT_EQ(spans(list), c.after) << "adding " << c.added.first << ".." << c.added.second;
    axisIntervalListFree(list);
  }
}

// The second insert lands in front, so the first entry has to move to index 1 together with its
// axis.
TEST(AxisIntervalList, KeepsTheAxisOfEachEntry) {
  AxisIntervalList* list = axisIntervalListCreate(100);
  axisIntervalListInsert(list, 20, 30, Vec3{0, 1, 0});
  axisIntervalListInsert(list, 0, 10, Vec3{1, 0, 0});
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->entries[0].axis.x, 1.0);
  EXPECT_EQ(list->entries[1].axis.y, 1.0);
  axisIntervalListFree(list);
}

TEST(AxisIntervalList, GrowsByHalfAndKeepsEntriesWhenGrowthFails) {
  AxisIntervalList* list = axisIntervalListCreate(2);
  ASSERT_NE(list, nullptr);
  // Starts run down from 60 to 0, so each insert goes to the front and shifts all earlier entries,
  // also across a growth.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(axisIntervalListInsert(list, 10 * (6 - i), 10 * (6 - i) + 5, Vec3{0, 0, 1}), 1);
  EXPECT_EQ(list->count, 7);
  // Each growth adds half the capacity, truncated: 3 gains 1, 4 gains 2 and 6 gains 3.
  EXPECT_EQ(list->capacity, 9);  // 2 -> 3 -> 4 -> 6 -> 9
  for (int i = 0; i < 7; ++i) EXPECT_EQ(list->entries[i].first, 10 * i);

  // Capacity 9, fill to 9, then the growth is refused.
  axisIntervalListAppend(list, 100, 105, Vec3{0, 0, 1});
  axisIntervalListAppend(list, 110, 115, Vec3{0, 0, 1});
  ASSERT_EQ(list->count, 9);
  std::vector<Span> before = spans(list);
  // The refusal holds until it is lifted, so both the insert and the append below fail to grow.
  memTestFailAfter(0);
  EXPECT_EQ(axisIntervalListInsert(list, 1, 2, Vec3{0, 0, 1}), -1);
  EXPECT_EQ(axisIntervalListAppend(list, 200, 205, Vec3{0, 0, 1}), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(spans(list), before);
  EXPECT_EQ(list->capacity, 9);
  axisIntervalListFree(list);

  // A list created with room for one still grows (to two).
  AxisIntervalList* one = axisIntervalListCreate(1);
  ASSERT_EQ(axisIntervalListAppend(one, 0, 1, Vec3{0, 0, 1}), 1);
  ASSERT_EQ(axisIntervalListAppend(one, 2, 3, Vec3{0, 0, 1}), 1);
  // Half of 1 truncates to 0, so the growth has to add at least one entry.
  EXPECT_EQ(one->capacity, 2);
  axisIntervalListFree(one);
}

TEST(AxisIntervalList, CreationRefusals) {
  EXPECT_EQ(axisIntervalListCreate(0), nullptr);
  EXPECT_EQ(axisIntervalListCreate(-4), nullptr);
  // With n = 1 the first allocation succeeds and the second is refused, so creation has to fail
  // after the header already exists.
  for (long n : {0L, 1L}) {  // the header, then the entries refused
    memTestFailAfter(n);
    EXPECT_EQ(axisIntervalListCreate(100), nullptr) << n;
    memTestFailAfter(-1);
  }
  // A null list is an error for insert, holds nothing for contains, and is ignored by split and
  // free; for those two, returning at all is the check.
  EXPECT_EQ(axisIntervalListInsert(nullptr, 0, 1, Vec3{0, 0, 1}), -1);
  EXPECT_EQ(axisIntervalListContains(nullptr, 0), 0);
  axisIntervalListSplitOverlaps(nullptr);
  axisIntervalListFree(nullptr);
}

// Where an entry's last exceeds the next one's first, both become half their sum, truncated. In
// the chain, 20 and 10 meet at 15, then 30 and the new 15 meet at 22, so the pairs have to be
// taken from front to back.
TEST(AxisIntervalList, SplitOverlapsMeetHalfWay) {
  struct Case {
    std::vector<Span> before, after;
  } cases[] = {
      {{{0, 12}, {10, 30}}, {{0, 11}, {11, 30}}},
      {{{0, 12}, {13, 30}}, {{0, 12}, {13, 30}}},                    // apart
      {{{0, 12}, {12, 30}}, {{0, 12}, {12, 30}}},                    // touching
      {{{0, 12}, {9, 30}}, {{0, 10}, {10, 30}}},                     // 21 / 2 truncated
      {{{-5, -1}, {-4, 0}}, {{-5, -2}, {-2, 0}}},                    // -5 / 2 toward zero
      {{{0, 20}, {10, 30}, {15, 40}}, {{0, 15}, {15, 22}, {22, 40}}},  // a chain, each after the last change
      {{{0, 40}, {10, 20}}, {{0, 25}, {25, 20}}},                    // a nested entry is not widened
      {{}, {}},
      {{{3, 4}}, {{3, 4}}},
  };
  for (const Case& c : cases) {
    AxisIntervalList* list = listOf(c.before);
    axisIntervalListSplitOverlaps(list);
    EXPECT_EQ(spans(list), c.after);
    axisIntervalListFree(list);
  }
}

// Both ends belong to an interval, so 20..20 holds exactly one index, while 13 and 19 fall in the
// gaps beside it.
TEST(AxisIntervalList, Contains) {
  AxisIntervalList* list = listOf({{0, 12}, {20, 20}, {30, 40}});
  AxisIntervalList* empty = listOf({});
  struct Case {
    const AxisIntervalList* list;
    int index, want;
  } cases[] = {{list, 12, 1}, {list, 13, 0}, {list, 0, 1},  {list, -1, 0}, {list, 20, 1},
               {list, 19, 0}, {list, 35, 1}, {list, 41, 0}, {empty, 0, 0}};
  for (const Case& c : cases) EXPECT_EQ(axisIntervalListContains(c.list, c.index), c.want) << c.index;
  axisIntervalListFree(list);
  axisIntervalListFree(empty);
}

// Add returns the new count, keeps duplicates (7 appears twice), and answers -1 without touching
// the list once the capacity is reached.
TEST(PathBreakList, AddKeepsAscendingOrderUntilFull) {
  Breaks b({}, 4);
  b.list.breakCount = 0;
  EXPECT_EQ(pathBreakListAdd(&b.list, 7), 1);
  EXPECT_EQ(pathBreakListAdd(&b.list, 3), 2);
  EXPECT_EQ(pathBreakListAdd(&b.list, 7), 3);
  EXPECT_EQ(pathBreakListAdd(&b.list, 5), 4);
  EXPECT_EQ(b.got(), (std::vector<int>{3, 5, 7, 7}));
  EXPECT_EQ(pathBreakListAdd(&b.list, 1), -1);
  EXPECT_EQ(b.got(), (std::vector<int>{3, 5, 7, 7}));
  EXPECT_EQ(b.store[4], -99);  // nothing written past the room
  EXPECT_EQ(pathBreakListAdd(nullptr, 1), -1);
}

// The path (0,0,0) - (50,0,10) - (100,0,10), parameters 0, 50, 100, axes
// vertical, tilted 30 degrees toward +x, vertical.
ToolPath* bentPath() {
  Vec3 tilted{std::sin(kPi / 6), 0, std::cos(kPi / 6)};
  // The parameters equal x rather than the travelled length, so the parameter expected at a
  // crossing is the x of its line.
  return pathThrough({{0, 0, 0}, {50, 0, 10}, {100, 0, 10}}, {0, 50, 100}, {{0, 0, 1}, tilted, {0, 0, 1}});
}

TEST(ConnectBreaks, CrossingInTheMiddleOfASegmentIsInserted) {
  ToolPath* p = bentPath();
  Breaks b({lineAtX(25)}, 10);
  // The last argument 0 keeps the start of the path where it is; the closed square below passes 1
  // and its path is also turned.
  EXPECT_EQ(connectBreaksAtCrossings(&b.list, p, 0), 1);
  EXPECT_EQ(b.got(), (std::vector<int>{1}));
  ASSERT_EQ(p->count, 4);
  // Half way along the first segment: z 5, parameter 25, the axis turned by
  // half of the 30 degrees.
  EXPECT_NEAR(p->points[1].x, 25.0, 1e-12);
  EXPECT_NEAR(p->points[1].y, 0.0, 1e-12);
  EXPECT_NEAR(p->points[1].z, 5.0, 1e-12);
  EXPECT_NEAR(p->params[1], 25.0, 1e-9);
  EXPECT_NEAR(p->axes[1].x, std::sin(kPi / 12), 1e-9);
  EXPECT_NEAR(p->axes[1].z, std::cos(kPi / 12), 1e-9);
  // The inserted point gets kind 0 with code 1, and byte 1, unlike the points it was put between.
  EXPECT_EQ(p->flags[1], pathMakeFlag(0, 1));
  EXPECT_EQ(p->bytes[1], 1);
  EXPECT_EQ(p->points[2].x, 50.0);
  pathFree(p);
}

// A count of 3 afterwards means the crossing was taken by an existing point; each insertion adds
// one. With lines at 25 and 75 the first insertion moves the old point 1 to index 2, so the second
// crossing lands at 3. With room for one break the scan stops before 75 is inserted, so no point
// is added without a recorded break.
TEST(ConnectBreaksTable, WhereTheBreaksFall) {
  struct Case {
    const char* name;
    std::vector<double> lineXs;
    int capacity;
    std::vector<int> breaks;
    int count;  // points afterwards
  } cases[] = {
      {"near the start: break 0, nothing inserted", {0.5}, 10, {0}, 3},
      {"near the end: the last index", {99.5}, 10, {2}, 3},
      {"within 0.01 after a point", {50.005}, 10, {1}, 3},
      {"within 0.01 before a point", {49.995}, 10, {1}, 3},
      {"two lines on one segment: the first only", {25, 30}, 10, {1}, 4},
      {"the rest of a split segment is not tried again", {30, 25}, 10, {1}, 4},
      {"one crossing on each segment", {25, 75}, 10, {1, 3}, 5},
      {"a full list ends the scan", {25, 75}, 1, {1}, 4},
      {"no crossing", {150}, 10, {}, 3},
      {"through the middle point: once", {50}, 10, {1}, 3},
  };
  for (const Case& c : cases) {
    ToolPath* p = bentPath();
    std::vector<PathBreakLine> lines;
    for (double x : c.lineXs) lines.push_back(lineAtX(x));
    Breaks b(lines, c.capacity);
    EXPECT_EQ(connectBreaksAtCrossings(&b.list, p, 0), static_cast<int>(c.breaks.size())) << c.name;
    EXPECT_EQ(b.got(), c.breaks) << c.name;
    EXPECT_EQ(p->count, c.count) << c.name;
    // Strictly rising parameters show that a crossing close to a point did not leave a second
    // point on the same parameter.
    for (int i = 1; i < p->count; ++i) EXPECT_GT(p->params[i], p->params[i - 1]) << c.name;
    pathFree(p);
  }
}

TEST(ConnectBreaks, LinkSegmentsAndEmptyListsAreSkipped) {
  ToolPath* p = bentPath();
  // Marking point 1 takes out both segments that touch it: neither the line at 25 nor the one at
  // 75 gives a break, though the table above finds one on each.
  pathSetPointKind(p, 1, PATH_KIND_LINK);
  Breaks b({lineAtX(25), lineAtX(75)}, 10);
  EXPECT_EQ(connectBreaksAtCrossings(&b.list, p, 0), 0);
  EXPECT_EQ(p->count, 3);
  // The sorting argument is 1 here, but with no lines there is nothing to sort and the count is
  // not even reset.
  Breaks none({}, 10);
  EXPECT_EQ(connectBreaksAtCrossings(&none.list, p, 1), 0);
  EXPECT_EQ(none.list.breakCount, 77);  // returned at once
  pathFree(p);
}

TEST(ConnectBreaks, CrossingsOnPointsAroundAVerticalSegment) {
  ToolPath* p = pathThrough({{0, 0, 0}, {25, 0, 0}, {25, 0, 10}, {60, 0, 10}}, {0, 25, 35, 70});
  Breaks b({lineAtX(25)}, 10);
  // The segment ending at point 1 meets the line at its end, the vertical
  // segment after it is skipped, and the next one meets it at its start.
  EXPECT_EQ(connectBreaksAtCrossings(&b.list, p, 0), 2);
  // Points 1 and 2 share x and y and differ in z alone. They count as two breaks because their
  // indices differ, whereas a crossing shared by two segments at one index is recorded once.
  EXPECT_EQ(b.got(), (std::vector<int>{1, 2}));
  EXPECT_EQ(p->count, 4);
  pathFree(p);
}

TEST(ConnectBreaks, InsertionFailureIsReported) {
  // No spare room, so inserting the crossing needs the allocation that is refused below.
  ToolPath* p = pathThrough({{0, 0, 0}, {50, 0, 10}, {100, 0, 10}}, {0, 50, 100}, {}, 0);
  Breaks b({lineAtX(25)}, 10);
  memTestFailAfter(0);
  int r = connectBreaksAtCrossings(&b.list, p, 0);
  memTestFailAfter(-1);
  EXPECT_EQ(r, -1);
  EXPECT_EQ(p->count, 3);
  pathFree(p);
}

// A closed polygon of n - 1 distinct points on a circle of radius 10 (the
// last point repeats the first); parameters by index.
ToolPath* closedCircle(int n) {
  std::vector<Vec3> pts;
  std::vector<double> params;
  for (int i = 0; i < n; ++i) {
    // The remainder brings the last index back to angle 0, so the closing point equals the first
    // one exactly instead of to within rounding.
    double a = 2 * kPi * (i % (n - 1)) / (n - 1);
    pts.push_back({10 * std::cos(a), 10 * std::sin(a), 1});
    params.push_back(i);
  }
  return pathThrough(pts, params);
}

TEST(PathStartAtNearestBreak, ClosedPathTurnsToTheNearestBreak) {
  // 45 points, 44 distinct: point 40 is four steps from the start, point 5 five.
  ToolPath* p = closedCircle(45);
  // Saved before the call, because the turn reorders the points in place.
  Vec3 old40 = p->points[40], old5 = p->points[5];
  Breaks b({}, 10);
  b.list.breakCount = 0;
  pathBreakListAdd(&b.list, 5);
  pathBreakListAdd(&b.list, 40);
  EXPECT_EQ(pathStartAtNearestBreak(&b.list, p), 1);
  // Break 40 becomes the start, 0. The closing point is a repeat, so indices wrap over 44 points:
  // 5 - 40 + 44 = 9. The list is ascending again afterwards.
  EXPECT_EQ(b.got(), (std::vector<int>{0, 5 + 45 - 1 - 40}));
  ASSERT_EQ(p->count, 45);
  EXPECT_EQ(p->points[0].x, old40.x);
  EXPECT_EQ(p->points[0].y, old40.y);
  EXPECT_EQ(p->points[9].x, old5.x);
  EXPECT_EQ(p->points[9].y, old5.y);
  // The old closing point is dropped and the new start is repeated at the end, which keeps the
  // count at 45.
  EXPECT_EQ(p->points[44].x, p->points[0].x);
  // The parameters went in as plain indices. After the turn they are summed distances from the new
  // start, each step being one chord of about 1.427.
  double chord = 2 * 10 * std::sin(kPi / 44);
  EXPECT_EQ(p->params[0], 0.0);
  EXPECT_NEAR(p->params[44], 44 * chord, 1e-9);
  EXPECT_NEAR(p->params[9], 9 * chord, 1e-9);
  pathFree(p);
}

TEST(PathStartAtNearestBreak, OpenPathsAndNoBreaksStay) {
  // The ends coincide in x and y and differ by 1e-4 in z, so the closed test must look at height
  // too. The break at 2 is kept and the parameters are not rewritten.
  ToolPath* open = pathThrough({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {0, 0, 1e-4}}, {0, 1, 2, 3});
  ToolPath* closed = closedCircle(10);
  Breaks b({}, 10);
  b.list.breakCount = 0;
  EXPECT_EQ(pathStartAtNearestBreak(&b.list, closed), 0);  // no breaks
  pathBreakListAdd(&b.list, 2);
  EXPECT_EQ(pathStartAtNearestBreak(&b.list, open), 0);  // ends 1e-4 apart in z
  EXPECT_EQ(b.got(), (std::vector<int>{2}));
  EXPECT_EQ(open->points[0].x, 0.0);
  EXPECT_EQ(open->params[3], 3.0);
  pathFree(open);
  pathFree(closed);
}

TEST(ConnectBreaks, SortedScanOfAClosedSquare) {
  // The square (0,0) (40,0) (40,40) (0,40) back to (0,0), crossed by x = 20
  // on its bottom and top edges and by y = 35 on its right edge.
  ToolPath* p = pathThrough({{0, 0, 0}, {40, 0, 0}, {40, 40, 0}, {0, 40, 0}, {0, 0, 0}}, {0, 40, 80, 120, 160});
  // The second line runs from x = 30 to 50 only, so it misses the left edge at x = 0, which an
  // endless line would cross as well.
  Breaks b({lineAtX(20), {Vec3{30, 35, 0}, Vec3{50, 35, 0}}}, 10);
  EXPECT_EQ(connectBreaksAtCrossings(&b.list, p, 1), 3);
  // Inserted (20,0) at 1, (40,35) at 3, (20,40) at 5; the nearest to the
  // start is (20,0), so the path starts there.
  ASSERT_EQ(p->count, 8);
  // The breaks were at 1, 3 and 5; starting the path at point 1 lowers each by one. The old corner
  // (0,0), which was both first and last, is left once, at index 6.
  EXPECT_EQ(b.got(), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(p->points[0].x, 20.0);
  EXPECT_EQ(p->points[0].y, 0.0);
  EXPECT_EQ(p->points[2].y, 35.0);
  EXPECT_EQ(p->points[4].x, 20.0);
  EXPECT_EQ(p->points[4].y, 40.0);
  EXPECT_EQ(p->points[7].x, 20.0);
  // The perimeter, 4 x 40, is the same wherever the path starts.
  EXPECT_NEAR(p->params[7], 160.0, 1e-9);
  EXPECT_NEAR(p->params[2], 20.0 + 35.0, 1e-9);
  pathFree(p);
}

TEST(PathSpliceAfter, LoopLandsBetweenItsNeighbours) {
  ToolPath* p = pathThrough({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {0, 10, 20});
  Vec3 side{1, 0, 0};
  // The loop ends on the path's own point 1. That point is not merged: it appears at index 3 from
  // the loop and at index 4 from the path.
  ToolPath* loop = pathThrough({{10, 5, 3}, {12, 6, 3}, {10, 0, 0}}, {10, 15, 20}, {side, side, side});
  loop->flags[1] = pathMakeFlag(PATH_KIND_TEMP, 7);
  // The loop goes in front of the old point 1, so k is the number of points kept ahead of it.
  ASSERT_EQ(pathSpliceAfter(p, 1, loop), 1);
  ASSERT_EQ(p->count, 6);
  std::vector<double> params(p->params, p->params + 6);
  // The loop's points sit at 10, 15 and 20, and the old points at 10 and 20 move up by 20, the
  // loop's last parameter, to 30 and 40.
  EXPECT_EQ(params, (std::vector<double>{0, 10, 15, 20, 30, 40}));
  EXPECT_EQ(p->points[1].y, 5.0);
  EXPECT_EQ(p->points[2].x, 12.0);
  EXPECT_EQ(p->points[4].x, 10.0);
  EXPECT_EQ(p->points[5].x, 20.0);
  // Spliced points keep their own axis and flag but have their byte set to 1, although the loop
  // was built with 0.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(p->bytes[i], 1);
    EXPECT_EQ(p->axes[i].x, 1.0);
  }
  EXPECT_EQ(p->flags[2], pathMakeFlag(PATH_KIND_TEMP, 7));
  EXPECT_EQ(p->bytes[4], 0);
  EXPECT_EQ(p->axes[4].z, 1.0);
  pathFree(p);
  pathFree(loop);
}

// For three points, k = 0 and k = 3 are refused, so a splice needs a point on either side. An
// empty loop is no error: it returns 1 and leaves the path as it was.
TEST(PathSpliceAfter, RefusalsChangeNothing) {
  ToolPath* loop = pathThrough({{1, 1, 0}, {2, 1, 0}}, {1, 2});
  ToolPath* empty = pathThrough({}, {});
  struct Case {
    int k;
    const ToolPath* loop;
    bool refuseMemory;
    int want;
  } cases[] = {{0, loop, false, -1}, {-3, loop, false, -1}, {3, loop, false, -1},
               {1, nullptr, false, -1}, {1, loop, true, -1},   {2, empty, false, 1}};
  for (const Case& c : cases) {
    // Built with no spare room and before memory is refused, so in the refused case it is the
    // splice itself that fails to grow.
    ToolPath* p = pathThrough({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, {0, 10, 20}, {}, 0);
    if (c.refuseMemory) memTestFailAfter(0);
    EXPECT_EQ(pathSpliceAfter(p, c.k, c.loop), c.want) << c.k;
    memTestFailAfter(-1);
    ASSERT_EQ(p->count, 3);
    std::vector<double> params(p->params, p->params + 3);
    EXPECT_EQ(params, (std::vector<double>{0, 10, 20})) << c.k;
    pathFree(p);
  }
  EXPECT_EQ(pathSpliceAfter(nullptr, 1, loop), -1);
  pathFree(loop);
  pathFree(empty);
}

}  // namespace
