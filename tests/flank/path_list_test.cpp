// Path lists: order operations, the copies that leave out removed and
// isolated link points, and the polylines of the cutting runs.
#include "flank/path_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"

namespace {

// A path with one point per kind letter: '0' cutting, '2' link, '3' removed,
// 'c' collision (10); point i at (i, 2i, 0), parameter 10 i, axis (0, 0, 1),
// byte i, code 7.
ToolPath* pathOfKinds(const std::string& kinds, int id = 0, bool withAxes = true) {
  // The second argument of pathCreate decides whether the path has an axis array. pathAppend is
  // still handed an axis below when withAxes is false, and the copies of such a path are expected
  // to have null axes.
  ToolPath* p = pathCreate(10, withAxes ? 1 : 0);
  p->id = id;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const int kind = kinds[i] == 'c' ? 10 : kinds[i] - '0';
    const double x = static_cast<double>(i);
    // Each value follows from the index, so a copied point can be traced to its source: point 3 is
    // (3, 6, 0) with parameter 30 and byte 3.
    pathAppend(p, 10 * x, Vec3{x, 2 * x, 0}, pathMakeFlag(kind, 7), Vec3{0, 0, 1}, static_cast<uint8_t>(i));
  }
  return p;
}

// The x of every point: the original index of each kept point.
std::vector<int> indices(const ToolPath* p) {
  std::vector<int> out;
  for (int i = 0; i < p->count; ++i) out.push_back(static_cast<int>(p->points[i].x));
  return out;
}

std::vector<int> ids(const PathList* list) {
  std::vector<int> out;
  // A node without a path gives -999, so it shows as a mismatch in the expected ids instead of a
  // null access.
  for (const PathListNode* n = list->head; n; n = n->next) out.push_back(n->path ? n->path->id : -999);
  return out;
}

// The polylines sent: the point count of each, in order.
std::vector<int> polylineSizes(const std::vector<std::string>& lines) {
  std::vector<int> sizes;
  for (const std::string& line : lines) {
    // A begin record opens a new count at zero and each 3103 or 3113 record raises the latest one.
    // A point record must therefore come after a begin record, as back() needs an entry.
    if (line.rfind("41: 3001 polylineBegin", 0) == 0) sizes.push_back(0);
    if (line.rfind("41: 3103", 0) == 0 || line.rfind("41: 3113", 0) == 0) ++sizes.back();
  }
  return sizes;
}

class PathListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    ncOutSetContext(&tap.context);
  }
  void TearDown() override {
    // Lifts the allocation limit first, in case a failed assertion left a test while it was set.
    // The context is cleared here because it points into tap, which is destroyed with the fixture.
    memTestFailAfter(-1);
    ncOutSetContext(nullptr);
    runResetAll();
  }
  fwtest::RecordTap tap;
};

TEST_F(PathListTest, ReverseAndCount) {
  for (int n : {0, 1, 2, 5}) {
    PathList* list = pathListCreate();
    for (int i = 0; i < n; ++i) {
      ToolPath* p = pathOfKinds("00", i);
      ASSERT_EQ(pathListAppendCopy(list, p), 1);
      pathFree(p);
    }
    EXPECT_EQ(pathListCount(list), n);
    pathListReverse(list);
    std::vector<int> expected;
    for (int i = n - 1; i >= 0; --i) expected.push_back(i);
    EXPECT_EQ(ids(list), expected) << n;
    if (n > 0) {
      // The node appended first must end up as the tail with a null next, or the walk in ids()
      // would not stop there.
      EXPECT_EQ(list->tail->path->id, 0) << n;
      EXPECT_EQ(list->tail->next, nullptr) << n;
      // The tail still appends at the end after a reversal.
      ToolPath* p = pathOfKinds("0", 99);
      ASSERT_EQ(pathListAppendCopy(list, p), 1);
      pathFree(p);
      EXPECT_EQ(ids(list).back(), 99);
    } else {
      EXPECT_EQ(list->head, nullptr);
      EXPECT_EQ(list->tail, nullptr);
    }
    pathListFree(list);
  }
  pathListFree(nullptr);
  pathListReverse(nullptr);
}

TEST_F(PathListTest, CopiesLeaveOutRemovedPointsAndSendTheRuns) {
  struct Case {
    const char* kinds;
    std::vector<int> kept;
    std::vector<int> polylines;  // point count of each run sent
  };
  // Link and collision points both end a run, so "0020c00" sends runs of 2, 1 and 2 points.
  // Removed points count as part of a run: "3333" sends four points though the copy keeps none.
  const Case cases[] = {
      {"", {}, {}},
      {"0", {0}, {1}},
      {"00300", {0, 1, 3, 4}, {5}},  // the runs are sent before the removed points go
      {"0020c00", {0, 1, 2, 3, 4, 5, 6}, {2, 1, 2}},
      {"2222", {0, 1, 2, 3}, {}},
      {"3333", {}, {4}},
      {"cc0cc", {0, 1, 2, 3, 4}, {1}},
  };
  for (const Case& c : cases) {
    PathList* list = pathListCreate();
    ToolPath* p = pathOfKinds(c.kinds, 17);
    ASSERT_EQ(pathListAppendCopy(list, p), 1) << c.kinds;
    EXPECT_EQ(polylineSizes(tap.take()), c.polylines) << c.kinds;
    ASSERT_EQ(pathListCount(list), 1);
    const ToolPath* copy = list->head->path;
    EXPECT_EQ(indices(copy), c.kept) << c.kinds;
    EXPECT_EQ(copy->id, 17);
    for (int i = 0; i < copy->count; ++i) {
      // Maps the copy's index back to the source: for "00300", copy point 2 is source point 3,
      // with parameter 30 and byte 3.
      const int k = c.kept[i];
      EXPECT_EQ(copy->params[i], 10.0 * k);
      EXPECT_EQ(copy->bytes[i], k);
      EXPECT_EQ(copy->flags[i], pathStoredFlag(p->flags[k]));
    }
    pathFree(p);
    pathListFree(list);
  }
}

TEST_F(PathListTest, PrependPutsTheCopyFirst) {
  PathList* list = pathListCreate();
  for (int id : {1, 2, 3}) {
    ToolPath* p = pathOfKinds("020", id);
    ASSERT_EQ(pathListPrependCopy(list, p), 1);
    pathFree(p);
  }
  EXPECT_EQ(ids(list), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(list->tail->path->id, 1);
  // The link point splits each "020" into two runs of one point, so three paths send six.
  EXPECT_EQ(polylineSizes(tap.take()), (std::vector<int>{1, 1, 1, 1, 1, 1}));
  pathListFree(list);
}

TEST_F(PathListTest, CompactCopyDropsLinkPointsBetweenLinkPoints) {
  struct Case {
    const char* kinds;
    std::vector<int> kept;
    std::vector<int> polylines;
  };
  // A link point goes only if both its neighbours in the source are link points too. In "22200222"
  // that holds for points 1 and 6; points 0 and 7 have one neighbour each and stay.
  const Case cases[] = {
      {"2222", {0, 3}, {}},                 // the ends stay, the inner link points go
      {"22200222", {0, 2, 3, 4, 5, 7}, {2}},  // link points next to a cutting point stay
      {"0202", {0, 1, 2, 3}, {1, 1}},
      {"02320", {0, 1, 3, 4}, {1, 1}},      // a removed neighbour is not a link point
      {"2", {0}, {}},
      {"", {}, {}},
      {"0c2c0", {0, 1, 2, 3, 4}, {1, 1}},
  };
  for (const Case& c : cases) {
    PathList* list = pathListCreate();
    ToolPath* p = pathOfKinds(c.kinds, 5);
    ASSERT_EQ(pathListAppendCompact(list, p), 1) << c.kinds;
    const ToolPath* copy = list->head->path;
    EXPECT_EQ(indices(copy), c.kept) << c.kinds;
    // The capacity follows the kept points, not the source: "2222" keeps two and gets 12.
    EXPECT_EQ(copy->capacity, static_cast<int>(c.kept.size()) + 10) << c.kinds;
    EXPECT_EQ(copy->id, 5);
    // Taking the records here also empties the tap, so the check after the second append sees that
    // append alone.
    EXPECT_EQ(polylineSizes(tap.take()), c.polylines) << c.kinds;
    // With the switch off nothing is sent.
    pathListSetCopyPolylines(0);
    ASSERT_EQ(pathListAppendCompact(list, p), 1);
    EXPECT_TRUE(tap.take().empty()) << c.kinds;
    // The switch outlasts the list, and the next case expects its runs to be sent.
    pathListSetCopyPolylines(1);
    pathFree(p);
    pathListFree(list);
  }
}

TEST_F(PathListTest, CopyOfAPathWithoutAxesHasNone) {
  PathList* list = pathListCreate();
  ToolPath* p = pathOfKinds("000", 3, false);
  ASSERT_EQ(pathListAppendCompact(list, p), 1);
  ASSERT_EQ(pathListAppendCopy(list, p), 1);
  for (const PathListNode* n = list->head; n; n = n->next) {
    EXPECT_EQ(n->path->axes, nullptr);
    EXPECT_EQ(n->path->count, 3);
  }
  pathFree(p);
  pathListFree(list);
}

TEST_F(PathListTest, OutOfMemoryLeavesTheListAsItWas) {
  ToolPath* p = pathOfKinds("0000", 1);
  using Op = int (*)(PathList*, const ToolPath*);
  const Op ops[] = {pathListAppendCopy, pathListPrependCopy, pathListAppendCompact};
  for (Op op : ops) {
    // Each budget gets a fresh list of one node, so the failure can strike at a different stage of
    // the operation. The larger budgets may let it succeed, which the branch on r allows for.
    for (long budget = 0; budget < 12; ++budget) {
      PathList* list = pathListCreate();
      ASSERT_EQ(pathListAppendCopy(list, p), 1);
      memTestFailAfter(budget);
      const int r = op(list, p);
      memTestFailAfter(-1);
      if (r < 0) {
        EXPECT_EQ(pathListCount(list), 1) << budget;
        // With one node left, head and tail must still be the same; a failed call may not leave a
        // half-built node linked at either end.
        EXPECT_EQ(list->tail, list->head);
      } else {
        EXPECT_EQ(r, 1);
        EXPECT_EQ(pathListCount(list), 2) << budget;
      }
      pathListFree(list);
    }
  }
  EXPECT_EQ(pathListAppendCopy(nullptr, p), -1);
  EXPECT_EQ(pathListAppendCompact(nullptr, p), -1);
  PathList* list = pathListCreate();
  EXPECT_EQ(pathListPrependCopy(list, nullptr), -1);
  pathListFree(list);
  pathFree(p);
}

TEST_F(PathListTest, NewListResetsTheLastStartAxisAndRunStartTheSwitch) {
  *pathListLastStartAxis() = Vec3{1, 2, 3};
  PathList* list = pathListCreate();
  EXPECT_EQ(pathListLastStartAxis()->x, 0.0);
  EXPECT_EQ(pathListLastStartAxis()->z, 0.0);
  pathListFree(list);
  // Unlike the axis, which a new list zeroes, the switch is checked against the run reset, which
  // must turn it back on.
  pathListSetCopyPolylines(0);
  runResetAll();
  EXPECT_EQ(pathListCopyPolylines(), 1);
}

}  // namespace
