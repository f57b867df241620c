/*
 * Checks the tool path container: creation, growth, ordered insertion, search by parameter,
 * queries on point kinds, copying, editing, link marking and conversion from a macro path. Helpers
 * build small paths whose x coordinate, parameter and byte encode the original index, so a test
 * can see where each point went. The arrays of a path run in parallel, and edits are checked for
 * moving them together. Searches share state between calls, a cursor for each thread and a last
 * found index, so the order of calls in those tests matters. Guards free the paths and reset that
 * state along with the allocation countdown.
 */
#include "framework/mem.h"
#include "geometry/toolpath.h"
#include "macros/macro_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

const Vec3 kUp{0, 0, 1};

// Owns a path for a scope. Destroying any guard also resets the search state and disarms the
// allocation countdown, so a guard ending in an inner block affects searches made after it. Do not
// copy a guard, since both copies would free the path.
struct PathGuard {
  ToolPath* p;
  explicit PathGuard(ToolPath* path) : p(path) {}
  ~PathGuard() {
    pathFree(p);
    memTestFailAfter(-1);
    pathResetRun();
  }
  ToolPath* operator->() const { return p; }
  operator ToolPath*() const { return p; }
};

// A path with the given parameters; point i is (i, 0, 0), axis (0, 0, 1),
// byte i, flag word of kind kinds[i] (0 when absent).
ToolPath* makePath(const std::vector<double>& params, int capacity = 0, bool axes = true,
                   const std::vector<int>& kinds = {}) {
  // The default leaves two free slots, because pathFindParam refuses a path with fewer than that.
  ToolPath* p = pathAlloc(capacity > 0 ? capacity : static_cast<int>(params.size()) + 2, axes);
  for (size_t i = 0; i < params.size(); ++i) {
    int kind = i < kinds.size() ? kinds[i] : 0;
    pathAppend(p, params[i], Vec3{double(i), 0, 0}, pathMakeFlag(kind, 0), kUp, static_cast<uint8_t>(i));
  }
  return p;
}

ToolPath* pathOfPoints(const std::vector<Vec3>& pts, const std::vector<int>& kinds = {}) {
  // Room for exactly the given points, so a later insertion has to grow the path.
  ToolPath* p = pathCreate(static_cast<int>(pts.size()), 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(p, double(i), pts[i], pathMakeFlag(i < kinds.size() ? kinds[i] : 0, 0), kUp, 0);
  return p;
}

// Returns a copy, which stays valid when the path grows, changes or is freed.
std::vector<double> paramsOf(const ToolPath* p) { return std::vector<double>(p->params, p->params + p->count); }
std::vector<int> kindsOf(const ToolPath* p) {
  std::vector<int> k;
  for (int i = 0; i < p->count; ++i) k.push_back(pathPointKind(p, i));
  return k;
}
std::vector<double> xsOf(const ToolPath* p) {
  std::vector<double> x;
  for (int i = 0; i < p->count; ++i) x.push_back(p->points[i].x);
  return x;
}

TEST(ToolPathCreate, CapacityLimitAndFailures) {
  {
    PathGuard p(pathCreate(100000, 1));
    ASSERT_NE(p.p, nullptr);
    // A request above 40000 is cut down to that limit rather than refused; further room comes
    // through growth.
    EXPECT_EQ(p->capacity, 40000);
    EXPECT_EQ(p->count, 0);
    EXPECT_EQ(p->id, 0);
    EXPECT_EQ(p->next, nullptr);
    EXPECT_NE(p->axes, nullptr);
    EXPECT_NE(p->bytes, nullptr);
  }
  {
    PathGuard p(pathCreate(7, 0));
    EXPECT_EQ(p->capacity, 7);
    EXPECT_EQ(p->axes, nullptr);
    EXPECT_EQ(p->bytes, nullptr);
  }
  // Every allocation that can fail, with and without axes: null, nothing leaked
  // (the sanitizer build checks the leaks), never a path without its axes.
  for (int withAxes = 0; withAxes < 2; ++withAxes) {
    // One allocation for the path itself and three for parameters, points and flags; axes and
    // bytes add two more.
    int arrays = withAxes ? 6 : 4;
    for (int allowed = 0; allowed < arrays; ++allowed) {
      memTestFailAfter(allowed);
      EXPECT_EQ(pathAlloc(10, withAxes), nullptr) << allowed;
      // Armed again because the call before used up the countdown.
      memTestFailAfter(allowed);
      EXPECT_EQ(pathCreate(10, withAxes), nullptr) << allowed;
    }
    memTestFailAfter(-1);
  }
  EXPECT_EQ(pathFree(nullptr), 0);
}

TEST(ToolPathAppend, GrowthByHalfAndFromTinyCapacities) {
  PathGuard p(pathAlloc(4, 1));
  std::vector<int> caps;
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(pathAppend(p, i, Vec3{double(i), 0, 0}, 0, kUp, 0), i);
    caps.push_back(p->capacity);
  }
  // Capacity grows by half when the path is full: 4 becomes 6 at the fifth point and 6 becomes 9
  // at the seventh.
  EXPECT_EQ(caps, (std::vector<int>{4, 4, 4, 4, 6, 6, 9}));
  for (int i = 0; i < 7; ++i) EXPECT_EQ(p->points[i].x, double(i));

  // Half of 0 or 1 rounds down to 0, so growth by half alone would add no room. These starts
  // require a minimum gain.
  for (int start = 0; start < 2; ++start) {
    PathGuard q(pathCreate(start, 1));
    for (int i = 0; i < 5; ++i) ASSERT_EQ(pathAppend(q, i, Vec3{}, 0, kUp, 0), i) << start;
    EXPECT_GE(q->capacity, 5);
  }
}

TEST(ToolPathAppend, FailedGrowthKeepsThePath) {
  PathGuard p(pathAlloc(2, 1));
  pathAppend(p, 0, Vec3{1, 2, 3}, 0, kUp, 5);
  pathAppend(p, 1, Vec3{4, 5, 6}, 0, kUp, 6);
  for (int allowed = 0; allowed < 5; ++allowed) {  // fail each of the five arrays in turn
    memTestFailAfter(allowed);
    EXPECT_EQ(pathAppend(p, 2, Vec3{7, 8, 9}, 0, kUp, 7), -1) << allowed;
    // The path is full, so an insertion needs the same growth as an append and must fail in the
    // same way.
    EXPECT_EQ(pathInsertByParam(p, 0.5, Vec3{7, 8, 9}, 0, kUp, 7), -1) << allowed;
    memTestFailAfter(-1);
    EXPECT_EQ(p->count, 2);
    // Capacity may change only once all five arrays have been obtained. Otherwise it would promise
    // room that one of them does not have.
    EXPECT_EQ(p->capacity, 2);
  }
  EXPECT_EQ(p->points[1].z, 6.0);
  EXPECT_EQ(pathAppend(p, 2, Vec3{7, 8, 9}, 0, kUp, 7), 2);
  EXPECT_EQ(p->bytes[2], 7);
  EXPECT_EQ(pathAppend(nullptr, 0, Vec3{}, 0, kUp, 0), -1);
}

TEST(ToolPathReserve, RoomWithoutPointsAndFailedGrowth) {
  PathGuard p(pathAlloc(2, 1));
  pathAppend(p, 0, Vec3{1, 2, 3}, 0, kUp, 5);
  // The second argument is the total number of points wanted, not the number to add: one point is
  // present and one is asked for, so nothing changes.
  EXPECT_EQ(pathReserve(p, 1), 1) << "already room";
  EXPECT_EQ(p->capacity, 2);
  for (int allowed = 0; allowed < 5; ++allowed) {
    memTestFailAfter(allowed);
    EXPECT_EQ(pathReserve(p, 50), -1) << allowed;
    memTestFailAfter(-1);
    EXPECT_EQ(p->capacity, 2);
    EXPECT_EQ(p->count, 1);
  }
  EXPECT_EQ(pathReserve(p, 50), 1);
  // Reserving gives exactly the size asked for, without the growth by half that an append uses.
  EXPECT_EQ(p->capacity, 50);
  EXPECT_EQ(p->count, 1);
  EXPECT_EQ(p->bytes[0], 5);
  // Filling the room allocates nothing more.
  memTestFailAfter(0);
  for (int i = 1; i < 50; ++i) EXPECT_EQ(pathAppend(p, i, Vec3{0, 0, 0}, 0, kUp, 0), i);
  memTestFailAfter(-1);
  EXPECT_EQ(pathReserve(nullptr, 5), -1);
}

TEST(ToolPathAppend, FlagWordsAxesAndBytes) {
  PathGuard p(pathCreate(4, 1));
  pathAppend(p, 0, Vec3{}, pathMakeFlag(PATH_KIND_LINK, 51), Vec3{1, 0, 0}, 9);
  pathAppend(p, 1, Vec3{}, pathMakeFlag(PATH_KIND_COLLISION, 51), kUp, 3);
  // A link point loses its feed code when appended, so 51 is stored as 0, while the collision
  // point below keeps it. Code that needs a feed code on a link has to write the flag word
  // directly.
  EXPECT_EQ(p->flags[0], pathMakeFlag(2, 0));
  EXPECT_EQ(pathPointCode(p, 1), 51);
  EXPECT_EQ(pathPointKind(p, 1), 10);
  EXPECT_EQ(p->axes[0].x, 1.0);
  EXPECT_EQ(p->bytes[0], 9);
  PathGuard q(pathCreate(4, 0));
  // On a path without axes the axis and the byte are accepted and dropped, so callers need not
  // tell the two sorts of path apart.
  EXPECT_EQ(pathAppend(q, 0, Vec3{1, 1, 1}, 0, Vec3{1, 0, 0}, 9), 0);
  EXPECT_EQ(q->axes, nullptr);
  // A point appended from the path's own arrays survives the growth.
  PathGuard r(pathAlloc(1, 1));
  pathAppend(r, 0, Vec3{3, 4, 5}, 0, Vec3{0, 1, 0}, 1);
  // The single slot is taken, so this append must grow the path while its arguments come from the
  // arrays being replaced.
  EXPECT_EQ(pathAppend(r, 1, r->points[0], 0, r->axes[0], 1), 1);
  EXPECT_EQ(r->points[1].y, 4.0);
  EXPECT_EQ(r->axes[1].y, 1.0);
}

// A path's parameters, the parameter inserted and the index it gets.
struct InsertCase {
  std::vector<double> params;
  double x;
  int index;
};

TEST(ToolPathInsert, LinearInsertionTieRules) {
  using Case = InsertCase;
  // On a rising path the new point goes before an equal one, on a falling path after it. Up to
  // 1e-5 above a parameter still counts as equal: 1.000005 goes before the 1, while 1.00002 goes
  // after it.
  const Case cases[] = {
      {{0, 1, 2}, 1, 1},            // the new point precedes the existing 1
      {{2, 1, 0}, 1, 2},            // descending
      {{0.5, 1}, 0, 0},
      {{0, 1, 2}, 1.000005, 1},     // within 1e-5 above 1: still before it
      {{0, 1, 2}, 1.00002, 2},
      {{0, 1, 2}, 5, 3},
      {{3, 2, 1, 0}, 2.5, 1},
      {{3, 2, 1, 0}, -1, 4},
      {{}, 7, 0},
  };
  for (const Case& c : cases) {
    PathGuard p(makePath(c.params));
    EXPECT_EQ(pathInsertByParam(p, c.x, Vec3{-1, -1, -1}, 0, kUp, 0), c.index) << c.x;
    // The parameter is stored as given and not snapped to the neighbour it was matched with.
    EXPECT_EQ(p->params[c.index], c.x);
    EXPECT_EQ(p->points[c.index].x, -1.0);
    EXPECT_EQ(p->count, static_cast<int>(c.params.size()) + 1);
  }
}

TEST(ToolPathInsert, BinaryInsertionTieRules) {
  using Case = InsertCase;
  // Ties differ from the linear insertion: a new 1 in 0, 1, 2, 3 gets index 2 here, where the
  // linear one would put it at 1. A path with a single point is treated as rising.
  const Case cases[] = {
      {{0, 1, 2, 3}, 1.5, 2}, {{0, 1, 2, 3}, 5, 4}, {{0, 1, 2, 3}, -1, 0}, {{0, 1, 2, 3}, 1, 2},
      {{0, 1, 2, 3}, 0, 1},   {{0, 1, 2, 3}, 3, 4},                         // equal points stay before
      {{3, 2, 1, 0}, 2.5, 1}, {{3, 2, 1, 0}, -1, 4}, {{3, 2, 1, 0}, 4, 0}, {{3, 2, 1, 0}, 2, 2},
      {{}, 1, 0},             {{5}, 1, 0},             {{5}, 5, 1},
  };
  for (const Case& c : cases) {
    PathGuard p(makePath(c.params));
    EXPECT_EQ(pathInsertByParamBinary(p, c.x, Vec3{-1, -1, -1}, 0, kUp, 0), c.index) << c.x;
    EXPECT_EQ(p->points[c.index].x, -1.0);
  }
}

TEST(ToolPathInsert, BinaryInsertionMatchesCounting) {
  // Independent reference: the new index is the number of points that stay
  // before x (parameter <= x ascending, >= x descending).
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    int n = 2 + trial % 9;
    std::vector<double> params;
    // Even parameters only, so the integer x drawn below hits existing points when even and gaps
    // when odd. Its range also reaches beyond both ends.
    for (int i = 0; i < n; ++i) params.push_back(i * 2.0);
    bool down = trial % 2;
    if (down) std::reverse(params.begin(), params.end());
    double x = std::uniform_int_distribution<int>(-2, 2 * n + 1)(rng) * 1.0;
    // On a sorted path the points that stay in front form its head, so their number is the new
    // index.
    int expect = 0;
    for (double p : params) expect += down ? (p >= x) : (p <= x);
    PathGuard p(makePath(params));
    EXPECT_EQ(pathInsertByParamBinary(p, x, Vec3{}, 0, kUp, 0), expect) << trial;
  }
}

TEST(ToolPathSearch, FindParamCursorAndRefusals) {
  {
    // Nine points in ten slots leave one free. The search refuses this although the parameter 3 is
    // present and a search adds no point.
    PathGuard full(makePath({0, 1, 2, 3, 4, 5, 6, 7, 8}, 10));  // fewer than two free slots
    EXPECT_EQ(pathFindParam(full, 3, nullptr, nullptr, nullptr), -1);
  }
  PathGuard p(makePath({0, 1, 2, 3, 4, 5, 6, 7}, 10));
  Vec3 point, axis;
  int hasAxis = -1;
  EXPECT_EQ(pathFindParam(p, 3, &point, &axis, &hasAxis), 3);
  EXPECT_EQ(point.x, 3.0);
  EXPECT_EQ(hasAxis, 1);
  EXPECT_EQ(axis.z, 1.0);
  // A match needs only to lie within the tolerance: 4.000001 finds point 4, while 4.5 finds
  // nothing and is not rounded to a neighbour.
  EXPECT_EQ(pathFindParam(p, 4.000001, &point, &axis, &hasAxis), 4);
  EXPECT_EQ(pathFindParam(p, 4.5, &point, &axis, &hasAxis), -1);
  EXPECT_EQ(pathFindParam(p, 7, &point, nullptr, nullptr), 7);

  // Two points within the tolerance: the probe after the last hit wins over the
  // backward search, which finds the later one.
  PathGuard dup(makePath({0, 1, 2, 3, 3, 5}, 10, false));
  // Clears the cursor left by the searches above, so the next call has to take the backward search
  // and finds index 4.
  pathResetRun();
  EXPECT_EQ(pathFindParam(dup, 3, &point, &axis, &hasAxis), 4);
  EXPECT_EQ(hasAxis, 0);
  EXPECT_EQ(pathFindParam(dup, 2, &point, nullptr, nullptr), 2);
  // The hit at 2 left the cursor there, so the probe of the following point finds index 3 first.
  // The same question gave 4 above, so the answer depends on the previous search.
  EXPECT_EQ(pathFindParam(dup, 3, &point, nullptr, nullptr), 3);
  // A cursor left by a longer path is taken modulo this path's count.
  PathGuard small(makePath({0, 1, 2}, 10));
  // Leaves the cursor at 7. For the path of three points that becomes 7 % 3 = 1, which is inside
  // its arrays.
  EXPECT_EQ(pathFindParam(p, 7, nullptr, nullptr, nullptr), 7);
  EXPECT_EQ(pathFindParam(small, 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(pathFindParam(small, 2, nullptr, nullptr, nullptr), 2);
}

TEST(ToolPathSearch, CursorIsPerThread) {
  PathGuard dup(makePath({0, 1, 2, 3, 3, 5}, 10));
  EXPECT_EQ(pathFindParam(dup, 2, nullptr, nullptr, nullptr), 2);  // this thread's cursor: 2
  int other = -7;
  std::thread t([&] { other = pathFindParam(dup, 3, nullptr, nullptr, nullptr); });
  // The join comes first, so reading other does not race with the thread that writes it.
  t.join();
  EXPECT_EQ(other, 4);  // a fresh cursor: found by the backward search
  // This thread's cursor is still at 2, so the probe finds 3. With a shared cursor at 4 the probe
  // would miss and the backward search would return 4 again.
  EXPECT_EQ(pathFindParam(dup, 3, nullptr, nullptr, nullptr), 3);
}

TEST(ToolPathSearch, FindOrInsertAtParam) {
  struct Case {
    std::vector<double> params;
    double x, tol;
    int result, index;
  };
  // Result 1 means a point was inserted, 0 that one within tol was found, and -1 a refusal, which
  // also sets the last index to -1. A path with one point has no segment, and a segment of length
  // 1e-6 is too short to interpolate on.
  const Case cases[] = {
      {{0, 1}, 0.5, 0.01, 1, 1},     {{0, 1}, 0.995, 0.01, 0, 1},      {{0, 1}, 0.004, 0.01, 0, 0},
      {{0, 1}, 2, 0.01, -1, -1},     {{0, 0.000001}, 0.0000005, 0.01, -1, -1},
      {{1, 0}, 0.25, 0.01, 1, 1},    {{0}, 0, 0.01, -1, -1},           {{0, 1, 2, 3}, 2.5, 0.1, 1, 3},
  };
  for (const Case& c : cases) {
    PathGuard p(makePath(c.params));
    EXPECT_EQ(pathFindOrInsertAtParam(p, c.x, c.tol), c.result) << c.x;
    EXPECT_EQ(pathLastFoundIndex(), c.index) << c.x;
    if (c.result == 1) {
      // An inserted point can be recognised later by its code and by the byte 1.
      EXPECT_EQ(pathPointCode(p, c.index), PATH_CODE_INSERTED);
      EXPECT_EQ(p->bytes[c.index], 1);
      EXPECT_EQ(p->params[c.index], c.x);
    }
  }
  // The point is interpolated, with the first point's kind.
  PathGuard p(pathCreate(4, 1));
  pathAppend(p, 0, Vec3{0, 0, 0}, pathMakeFlag(PATH_KIND_FACE, 0), kUp, 0);
  pathAppend(p, 1, Vec3{10, 20, 0}, 0, kUp, 0);
  // At 0.3 between (0, 0, 0) and (10, 20, 0) the new point is (3, 6, 0). It takes its kind from
  // the start of the segment, not from the end.
  ASSERT_EQ(pathFindOrInsertAtParam(p, 0.3, 0.01), 1);
  EXPECT_NEAR(p->points[1].x, 3, 1e-12);
  EXPECT_NEAR(p->points[1].y, 6, 1e-12);
  EXPECT_EQ(pathPointKind(p, 1), PATH_KIND_FACE);
  EXPECT_EQ(pathFindOrInsertAtParam(nullptr, 0.3, 0.01), -1);
  EXPECT_EQ(pathLastFoundIndex(), -1);
}

// Falling parameters (a reversed approach): the segment holding x is found
// from the start as on a rising path, the last point included. Point i lies
// at (i, 0, 0), so a new point at parameter x lies at ((10 - x) / 2, 0, 0).
TEST(ToolPathSearch, FindOrInsertOnFallingParams) {
  struct Case {
    double x, tol;
    int result, index;
  };
  // For x = 7 the segment runs from 8 to 6, so the new point gets index 2 and lies at (10 - 7) / 2
  // = 1.5. For 8.5 with tolerance 0.6 the point at 8 is near enough and nothing is inserted. Past
  // the end 3.999995 still matches the last point, but 3.9999 is refused.
  const Case cases[] = {
      {7, 1e-5, 1, 2},           {5, 1e-5, 1, 3},        {6, 1e-5, 0, 2},           {10, 1e-5, 0, 0},
      {4, 1e-5, 0, 3},           {4.000005, 1e-5, 0, 3}, {3.999995, 1e-5, 0, 3},    {6.000005, 1e-5, 0, 2},
      {5.999995, 1e-5, 0, 2},    {4.005, 0.01, 0, 3},    {3, 1e-5, -1, -1},         {3.9999, 1e-5, -1, -1},
      {8.5, 0.6, 0, 1},          {4.00002, 1e-5, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    PathGuard p(makePath({10, 8, 6, 4}));
    EXPECT_EQ(pathFindOrInsertAtParam(p, c.x, c.tol), c.result);
    EXPECT_EQ(pathLastFoundIndex(), c.index);
    // Only a real insertion may change the count; a match or a refusal leaves the path as it was.
    EXPECT_EQ(p->count, c.result == 1 ? 5 : 4);
    if (c.result == 1) {
      EXPECT_EQ(p->params[c.index], c.x);
      EXPECT_NEAR(p->points[c.index].x, (10 - c.x) / 2, 1e-9);
      EXPECT_EQ(pathPointCode(p, c.index), PATH_CODE_INSERTED);
      // The neighbours must lie strictly on either side, so the path still falls after the
      // insertion.
      EXPECT_GT(p->params[c.index - 1], c.x);
      EXPECT_LT(p->params[c.index + 1], c.x);
    }
  }
  // Before the start, each direction as its mirror: the point goes to the
  // front on the line through the first two points.
  for (const double sign : {1.0, -1.0}) {
    // A sign of 1 gives the rising path -10 to -4 and -1 the falling path 10 to 4. The requested
    // parameter lies 1 before the start where a segment spans 2, so the point goes half a segment
    // back, to x = -0.5. Beyond the last point the same call refuses.
    PathGuard p(makePath({-sign * 10, -sign * 8, -sign * 6, -sign * 4}));
    EXPECT_EQ(pathFindOrInsertAtParam(p, -sign * 11, 1e-5), 1) << sign;
    EXPECT_EQ(pathLastFoundIndex(), 0) << sign;
    EXPECT_NEAR(p->points[0].x, -0.5, 1e-12) << sign;
  }
  // Rising paths still find their last point within the slack.
  PathGuard up(makePath({4, 6, 8, 10}));
  EXPECT_EQ(pathFindOrInsertAtParam(up, 10.000005, 1e-5), 0);
  EXPECT_EQ(pathLastFoundIndex(), 3);
}

TEST(ToolPathSearch, PointAndAxisAtParam) {
  PathGuard p(pathCreate(4, 1));
  pathAppend(p, 0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  pathAppend(p, 1, Vec3{10, 0, 0}, 0, Vec3{1, 0, 0}, 0);
  pathAppend(p, 2, Vec3{10, 10, 0}, 0, Vec3{1, 0, 0}, 0);
  struct Case {
    double x;
    int index;
    Vec3 point;
  };
  // A parameter on an inner point belongs to the segment that ends there, so x = 1 gives index 0.
  // Up to 1e-5 beyond either end is accepted, and anything further gives -1.
  const Case cases[] = {
      {0, 0, {0, 0, 0}},     {0.25, 0, {2.5, 0, 0}}, {1, 0, {10, 0, 0}},   {1.5, 1, {10, 5, 0}},
      {2, 1, {10, 10, 0}},   {-0.000005, 0, {0, 0, 0}}, {2.000005, 1, {10, 10, 0.0}},
      {-0.1, -1, {}},        {2.1, -1, {}},
  };
  for (const Case& c : cases) {
    Vec3 q{99, 99, 99};
    EXPECT_EQ(pathPointAtParam(p, c.x, &q), c.index) << c.x;
    if (c.index >= 0) {
      // The loose tolerance leaves room for the cases slightly outside the range, where 5e-6 of a
      // segment of length 10 is 5e-5.
      EXPECT_NEAR(q.x, c.point.x, 1e-3) << c.x;
      EXPECT_NEAR(q.y, c.point.y, 1e-3) << c.x;
    }
  }
  Vec3 q, a;
  ASSERT_EQ(pathPointAxisAtParam(p, 0.5, &q, &a), 1);
  // Halfway between (0, 0, 1) and (1, 0, 0) a plain average would be (0.5, 0, 0.5); the result
  // must have unit length, hence the square root of 0.5.
  EXPECT_NEAR(a.x, std::sqrt(0.5), 1e-12);
  EXPECT_NEAR(a.z, std::sqrt(0.5), 1e-12);
  // With equal axes there is no angle to turn through, and the axis has to come back unchanged.
  ASSERT_EQ(pathPointAxisAtParam(p, 1.5, &q, &a), 1);  // parallel end axes
  EXPECT_EQ(a.x, 1.0);
  EXPECT_EQ(pathPointAxisAtParam(p, 3, &q, &a), -1);
  PathGuard noAxes(makePath({0, 1}, 0, false));
  EXPECT_EQ(pathPointAxisAtParam(noAxes, 0.5, &q, &a), -1);
  PathGuard empty(pathCreate(2, 0));
  EXPECT_EQ(pathPointAtParam(empty, 0, &q), -1);
  PathGuard single(makePath({4}));
  // A single point answers at its own parameter, although there is no segment to interpolate on.
  EXPECT_EQ(pathPointAtParam(single, 4, &q), 0);
}

TEST(ToolPathQueries, LengthsAndChordDeviation) {
  PathGuard p(pathOfPoints({{0, 0, 0}, {3, 4, 0}, {3, 4, 12}, {3, 4, 13}}, {0, 0, 2, 0}));
  // The segments measure 5, 12 and 1. The one leading into the link point and the one leaving it
  // are both left out, so 5 remains.
  EXPECT_DOUBLE_EQ(pathLengthNoLinks(p), 5.0);
  double* params = pathSetArcParams(p);
  // The returned pointer is the path's own array, overwritten in place. The caller must not free
  // it.
  ASSERT_EQ(params, p->params);
  EXPECT_EQ(paramsOf(p), (std::vector<double>{0, 5, 17, 18}));
  PathGuard empty(pathCreate(1, 0));
  EXPECT_EQ(pathSetArcParams(empty), nullptr);

  struct Case {
    std::vector<Vec3> pts;
    double dev;
  };
  // In the second case the inner points lie 0.1 and 0.3 off the chord and the larger distance is
  // the result. The result is not always a distance: the first case expects 1e5 although its inner
  // point is 5 off the chord.
  const Case cases[] = {
      {{{0, 0, 0}, {1, 5, 0}, {10, 0, 0}}, 1e5},
      {{{0, 0, 0}, {2, 0.1, 0}, {5, 0.3, 0}, {10, 0, 0}}, 0.3},
      {{{0, 0, 0}, {-1, 0, 0}, {10, 0, 0}}, 0},
      {{{0, 0, 0}, {3, 0, 4}, {0, 0, 0.000001}}, 0},  // chord too short
  };
  for (const Case& c : cases) {
    PathGuard q(pathOfPoints(c.pts));
    EXPECT_NEAR(pathChordDeviation(q, 0, q->count - 1), c.dev, 1e-12);
  }
}

TEST(ToolPathQueries, KindScans) {
  //                 0  1  2  3  4   5  6  7   8
  PathGuard p(makePath({0, 1, 2, 3, 4, 5, 6, 7, 8}, 0, true, {3, 0, 6, 2, 10, 0, 4, 12, 2}));
  int before = -1, after = -1;
  // Going outward from 3, point 2 of kind 6 is skipped, so the neighbour before is 1, while point
  // 4 of kind 10 is accepted as the one after.
  EXPECT_EQ(pathFindNeighbours(p, 3, &before, &after), 0);
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 4);
  before = after = -1;
  // Point 0 has kind 3 and does not count, so the call fails. The neighbour after is still filled
  // in, and a caller must look at the result and not only at the outputs.
  EXPECT_EQ(pathFindNeighbours(p, 1, &before, &after), -1);  // nothing usable before 1
  EXPECT_EQ(after, 3);
  int next = -1;
  // Looks for kind 0 strictly after the index, passing over the points of kind 2 and 10 at 3 and
  // 4.
  EXPECT_EQ(pathNextRegular(p, 2, &next), 1);
  EXPECT_EQ(next, 5);
  EXPECT_EQ(pathNextRegular(p, 7, &next), 0);

  struct RunEnd {
    int index, end;
  };
  // Points 2 and 7 are each followed by a link and count as ends, as does the last point, 8. Index
  // 9 lies outside the path and answers 0.
  for (RunEnd c : {RunEnd{2, 1}, RunEnd{3, 0}, RunEnd{7, 1}, RunEnd{8, 1}, RunEnd{0, 0}, RunEnd{9, 0}})
    EXPECT_EQ(pathIsRunEnd(p, c.index), c.end) << c.index;

  struct Differ {
    int a, b, differ;
  };
  // A 0 does not prove that two kinds are equal. It is also the answer for the indices -1 and 9
  // outside the path, and for points 0 and 4, whose kinds are 3 and 10.
  const Differ differ[] = {{1, 5, 0}, {1, 3, 1}, {3, 8, 0}, {5, 6, 1}, {6, 7, 1},
                           {7, 7, 0}, {0, 4, 0}, {-1, 0, 0}, {1, 9, 0}};
  for (const Differ& d : differ) EXPECT_EQ(pathKindsDiffer(p, d.a, d.b), d.differ) << d.a << "," << d.b;
  EXPECT_EQ(pathKindsDiffer(nullptr, 0, 0), 0);
}

TEST(ToolPathQueries, FeedCodes) {
  struct Case {
    int code;
    int hasCode, hasAlias;
    const char* alias;
  };
  // Codes 50 to 54 are feed codes, but 54 has no name: its alias is an empty string, whereas codes
  // outside the range give null. A caller has to handle both.
  const Case cases[] = {
      {49, 0, 0, nullptr},      {50, 1, 1, "FX"},           {51, 1, 1, "highFeedrate"},
      {52, 1, 1, "rampFeedrate"}, {53, 1, 1, "slotFeedrate"}, {54, 1, 0, ""},
      {55, 0, 0, nullptr},      {100, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    PathGuard p(pathCreate(2, 1));
    // The axis serves as storage here: the feed factor is read back from its x component.
    pathAppend(p, 0, Vec3{}, pathMakeFlag(0, c.code), Vec3{0.75, 0, 0}, 4);
    EXPECT_EQ(pathPointHasFeedCode(p, 0), c.hasCode) << c.code;
    EXPECT_EQ(pathPointHasFeedAlias(p, 0), c.hasAlias) << c.code;
    if (c.alias)
      EXPECT_STREQ(pathPointFeedAlias(p, 0), c.alias);
    else
      EXPECT_EQ(pathPointFeedAlias(p, 0), nullptr);
    EXPECT_EQ(pathPointByte(p, 0), 4);
    EXPECT_EQ(pathPointFeedFactor(p, 0), 0.75);
    PathGuard q(pathCreate(2, 0));
    pathAppend(q, 0, Vec3{}, pathMakeFlag(0, c.code), Vec3{}, 0);
    EXPECT_EQ(pathPointHasFeedCode(q, 0), 0);
    EXPECT_EQ(pathPointFeedAlias(q, 0), nullptr);
    // Without axes the point does not count as having a feed code and yields no name, but this
    // query looks at the code alone and answers as before.
    EXPECT_EQ(pathPointHasFeedAlias(q, 0), c.hasAlias);
  }
}

TEST(ToolPathCopy, CopyAndCopyRange) {
  // The source has neither axes nor bytes while the destination has both, so the copy must fill
  // them in: axis (0, 0, 1) and byte 0, not the index that makePath passed.
  PathGuard src(makePath({0, 1, 2, 3}, 0, false, {0, 2, 0, 0}));
  src->id = 12;
  PathGuard dest(makePath({9, 9}));
  ASSERT_EQ(pathCopy(dest, src), 1);
  EXPECT_EQ(dest->id, 12);
  EXPECT_EQ(paramsOf(dest), (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(dest->axes[2].z, 1.0);
  EXPECT_EQ(dest->bytes[2], 0);
  EXPECT_EQ(kindsOf(dest), (std::vector<int>{0, 2, 0, 0}));

  // A descending range keeps its order and values.
  PathGuard down(makePath({10, 8, 6, 4, 2}));
  // Both ends of the range are included, so 1 to 3 copies three points, and the previous content
  // of the destination is replaced.
  ASSERT_EQ(pathCopyRange(dest, down, 1, 3), 1);
  EXPECT_EQ(paramsOf(dest), (std::vector<double>{8, 6, 4}));
  EXPECT_EQ(xsOf(dest), (std::vector<double>{1, 2, 3}));
  ASSERT_EQ(pathCopyRange(dest, src, 2, 3), 1);
  EXPECT_EQ(paramsOf(dest), (std::vector<double>{2, 3}));
  EXPECT_EQ(pathCopyRange(dest, src, 2, 7), -1);
  // A range whose end comes before its start is empty and succeeds, in contrast to an end beyond
  // the source, which is refused.
  ASSERT_EQ(pathCopyRange(dest, src, 3, 2), 1);
  EXPECT_EQ(dest->count, 0);
  // Failure part way: -1, the destination holds what was copied.
  PathGuard small(pathAlloc(1, 1));
  memTestFailAfter(0);
  EXPECT_EQ(pathCopyRange(small, down, 0, 4), -1);
  EXPECT_EQ(pathCopy(small, down), -1);
  memTestFailAfter(-1);
}

// A range copy keeps the source's order and every value, also where the
// parameters repeat or lie within the search tolerance of each other (a link
// point and a cutting point at one place), and whatever their direction.
TEST(ToolPathCopy, CopyRangeKeepsOrderAtEqualParameters) {
  struct Case {
    const char* what;
    std::vector<double> params;
    std::vector<int> kinds;
  } cases[] = {
      {"link and cutting point at one parameter", {0, 1, 1, 2}, {0, 2, 0, 0}},
      {"three at one parameter", {0, 1, 1, 1, 2}, {0, 0, 2, 10, 0}},
      {"within the tolerance, rising", {0, 1, 1 + 5e-6, 1 + 9e-6, 2}, {0, 2, 0, 2, 0}},
      {"within the tolerance, falling back", {0, 1, 1 - 5e-6, 2}, {0, 0, 2, 0}},
      {"descending with a repeat", {5, 4, 4, 3, 2}, {0, 2, 0, 11, 0}},
      {"not monotonic at all", {0, 3, 1, 2, 1}, {0, 0, 2, 0, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PathGuard src(makePath(c.params, 0, true, c.kinds));
    src->id = -3;
    // a feed code on a link point, as a producer may set it directly
    src->flags[1] = static_cast<uint16_t>(src->flags[1] | 51);
    // Gives each point its own unit axis, so an axis copied from the wrong index shows up.
    for (int i = 0; i < src->count; ++i) src->axes[i] = Vec3{0, std::sin(i * 0.5), std::cos(i * 0.5)};
    const int first = 1, last = src->count - 1;
    // The destination starts with room for three points, so the cases that copy four also have to
    // grow it.
    PathGuard dest(makePath({9}));
    ASSERT_EQ(pathCopyRange(dest, src, first, last), 1);
    EXPECT_EQ(dest->id, -3);
    ASSERT_EQ(dest->count, last - first + 1);
    for (int i = first; i <= last; ++i) {
      const int k = i - first;
      EXPECT_EQ(dest->params[k], src->params[i]) << i;
      EXPECT_EQ(dest->points[k].x, src->points[i].x) << i;
      EXPECT_EQ(dest->flags[k], src->flags[i]) << i;
      EXPECT_EQ(dest->bytes[k], src->bytes[i]) << i;
      EXPECT_EQ(dest->axes[k].y, src->axes[i].y) << i;
      EXPECT_EQ(dest->axes[k].z, src->axes[i].z) << i;
    }
  }
}

TEST(ToolPathCopy, CompactDropsRemovedPoints) {
  // Points 1 and 3 have kind 3, the mark for removal, and must be missing from the copy.
  PathGuard src(makePath({0, 1, 2, 3, 4}, 20, false, {0, 3, 0, 3, 2}));
  src->id = -4;
  PathGuard dest(makePath({7, 8, 9}, 50, true));
  ASSERT_EQ(pathCopyCompact(src, dest), 1);
  // The new capacity is the source's point count of 5, neither its capacity of 20 nor the 3 points
  // that are kept.
  EXPECT_EQ(dest->capacity, 5);
  EXPECT_EQ(dest->axes, nullptr);  // the source has none
  EXPECT_EQ(dest->bytes, nullptr);
  EXPECT_EQ(dest->id, -4);
  EXPECT_EQ(paramsOf(dest), (std::vector<double>{0, 2, 4}));
  EXPECT_EQ(kindsOf(dest), (std::vector<int>{0, 0, 2}));
  // Onto itself, and a failed allocation leaves the destination unchanged.
  ASSERT_EQ(pathCopyCompact(src, src), 1);
  // Source and destination are the same path here, so the points have to be read before the old
  // arrays are released.
  EXPECT_EQ(paramsOf(src), (std::vector<double>{0, 2, 4}));
  memTestFailAfter(0);
  EXPECT_EQ(pathCopyCompact(src, dest), -1);
  memTestFailAfter(-1);
  // The new arrays must be obtained before the old ones are given up, or a failed allocation would
  // lose these points.
  EXPECT_EQ(paramsOf(dest), (std::vector<double>{0, 2, 4}));
  PathGuard empty(pathCreate(0, 1));
  ASSERT_EQ(pathCopyCompact(empty, dest), 1);
  EXPECT_EQ(dest->count, 0);
  EXPECT_EQ(pathAppend(dest, 0, Vec3{}, 0, kUp, 0), 0);  // a capacity of 0 still grows
  EXPECT_EQ(pathCopyCompact(src, nullptr), -1);
}

TEST(ToolPathEdit, RemoveMarkedRangeAndReverse) {
  PathGuard p(makePath({0, 1, 2, 3, 4, 5}, 0, true, {3, 0, 3, 3, 0, 0}));
  pathRemoveMarked(p);
  EXPECT_EQ(paramsOf(p), (std::vector<double>{1, 4, 5}));
  // The bytes move along with their points: parameter 4 now sits at index 1 and still has byte 4.
  EXPECT_EQ(p->bytes[1], 4);

  PathGuard r(makePath({0, 1, 2, 3, 4, 5}));
  pathRemoveRange(r, 1, 2);
  EXPECT_EQ(paramsOf(r), (std::vector<double>{0, 3, 4, 5}));
  // A range with its end before its start removes nothing.
  pathRemoveRange(r, 2, 1);
  EXPECT_EQ(r->count, 4);
  pathRemoveRange(r, 2, 100);  // cut to the last point
  EXPECT_EQ(paramsOf(r), (std::vector<double>{0, 3}));
  // A start before the path is ignored as a whole, whereas an end beyond the path is cut to the
  // last point.
  pathRemoveRange(r, -1, 0);
  EXPECT_EQ(r->count, 2);

  PathGuard v(makePath({0, 1, 2}));
  v->id = 7;
  pathReverse(v);
  // Reversing flips the sign of the id, so doing it twice restores it. The parameters are reversed
  // with the points and not renumbered, so a rising path becomes a falling one.
  EXPECT_EQ(v->id, -7);
  EXPECT_EQ(paramsOf(v), (std::vector<double>{2, 1, 0}));
  EXPECT_EQ(xsOf(v), (std::vector<double>{2, 1, 0}));
  EXPECT_EQ(v->bytes[0], 2);
  v->id = 0;
  pathReverse(v);
  EXPECT_EQ(v->id, 0);
}

// The stepwise definition of the closed shift: n times, every point one place
// forward and the new first point copied into the last slot.
std::vector<double> stepwiseShift(std::vector<double> a, int n) {
  // With 0, 1, 2, 3, 4 and n = 2 the first step gives 1, 2, 3, 4, 1 and the second 2, 3, 4, 1, 2.
  // The old first value disappears because on a closed path it stands for the same place as the
  // last.
  for (int s = 0; s < n; ++s) {
    for (size_t i = 0; i + 1 < a.size(); ++i) a[i] = a[i + 1];
    a.back() = a.front();
  }
  return a;
}

TEST(ToolPathEdit, ShiftStart) {
  // Closed square of five points (first equals last), shifted by 2.
  PathGuard sq(pathOfPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}));
  pathShiftStart(sq, 2);
  ASSERT_EQ(sq->count, 5);
  EXPECT_EQ(sq->points[0].x, 1.0);
  EXPECT_EQ(sq->points[0].y, 1.0);
  EXPECT_EQ(sq->points[4].x, 1.0);
  EXPECT_EQ(sq->points[4].y, 1.0);
  // Parameters travel with their points, so they no longer rise after the shift. A caller that
  // needs rising ones has to set them again, for instance with pathSetArcParams.
  EXPECT_EQ(paramsOf(sq), (std::vector<double>{2, 3, 4, 1, 2}));

  // Against the stepwise definition for every shift of closed paths.
  for (int c = 2; c < 9; ++c) {
    // The range goes one beyond the valid shifts on either side; 0, -1 and c must leave the path
    // alone.
    for (int n = -1; n <= c; ++n) {
      std::vector<Vec3> pts;
      std::vector<double> ids;
      for (int i = 0; i < c; ++i) {
        // Dividing by c - 1 brings the last point back to the start in x and y. The z offset is at
        // most 0.07, at c = 8, which makes each point distinct yet still counts as closed.
        double t = kTwoPi * i / (c - 1);
        pts.push_back({std::cos(t), std::sin(t), 0.01 * i});  // closes within 0.1
        ids.push_back(i);
      }
      PathGuard p(pathOfPoints(pts));
      for (int i = 0; i < c; ++i) p->bytes[i] = static_cast<uint8_t>(i);
      pathShiftStart(p, n);
      std::vector<double> expect = (n <= 0 || n >= c) ? ids : stepwiseShift(ids, n);
      EXPECT_EQ(paramsOf(p), expect) << c << " " << n;
      for (int i = 0; i < c; ++i) {
        EXPECT_EQ(p->bytes[i], static_cast<int>(expect[i]));
        EXPECT_EQ(p->points[i].z, 0.01 * expect[i]);
      }
    }
  }
  // An open path loses its first n points.
  PathGuard open(makePath({0, 1, 2, 3, 4}));
  pathShiftStart(open, 2);
  EXPECT_EQ(paramsOf(open), (std::vector<double>{2, 3, 4}));
  // Three points are left, so a shift by 3 would remove them all and is ignored instead.
  pathShiftStart(open, 3);
  EXPECT_EQ(open->count, 3);
}

TEST(ToolPathLinks, ModeTwoRaisesRunsAndMarksTheTail) {
  PathGuard p(pathOfPoints({{0, 0, 0}, {1, 0, 2}, {2, 0, 1}, {3, 0, 3}}));
  pathMarkLinks(p, 2);
  // Within a run no point may lie lower than one before it: heights 0, 2, 1, 3 become 0, 2, 2, 3.
  EXPECT_EQ(p->points[2].z, 2.0);
  EXPECT_EQ(p->points[3].z, 3.0);
  EXPECT_EQ(kindsOf(p), (std::vector<int>{0, 0, 0, 0}));

  PathGuard q(pathOfPoints({{0, 0, 5}, {1, 0, 1}, {2, 0, 0}, {3, 0, 0}, {4, 0, 4}}, {0, 0, 2, 0, 0}));
  q->flags[4] = pathMakeFlag(0, 51);
  pathMarkLinks(q, 2);
  // From the first link on, the remaining regular points become links too, whereas the run before
  // it keeps its kind.
  EXPECT_EQ(kindsOf(q), (std::vector<int>{0, 0, 2, 2, 2}));
  EXPECT_EQ(pathPointCode(q, 4), 51);  // codes stay
  EXPECT_EQ(q->points[1].z, 5.0);      // raised within the first run
  EXPECT_EQ(q->points[3].z, 0.0);      // a new run after the link starts afresh
  EXPECT_EQ(q->points[4].z, 4.0);

  // The link at the front comes before the first regular point and therefore does not start a
  // tail, so the regular point at the end stays regular.
  PathGuard lead(pathOfPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {2, 3, 0}));
  pathMarkLinks(lead, 2);  // no link after the first regular point
  EXPECT_EQ(kindsOf(lead), (std::vector<int>{2, 3, 0}));
}

TEST(ToolPathLinks, ModeThreeTable) {
  struct Case {
    const char* what;
    std::vector<Vec3> pts;
    std::vector<int> kinds, expect;
  };
  // Points that do no lasting work turn into links. In the climb case the points below the top at
  // height 2 change and the level part stays, while a rise of 0.2 changes nothing. In the last
  // case the opening run of length 0.6 becomes a link, but the tail of length 2 stays regular.
  const Case cases[] = {
      {"long level run stays", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"single points between links",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}},
       {0, 2, 0, 2, 0, 0},
       {2, 2, 2, 2, 0, 0}},
      {"climb of 2 becomes a link",
       {{0, 0, 0}, {1, 0, 0.5}, {2, 0, 1}, {3, 0, 2}, {4, 0, 2}, {5, 0, 2}},
       {0, 0, 0, 0, 0, 0},
       {2, 2, 2, 0, 0, 0}},
      {"small rise is cleared", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0.2}, {3, 0, 0.2}, {4, 0, 0.2}}, {0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0}},
      {"short run becomes a link",
       {{0, 0, 0}, {0.3, 0, 0}, {0.6, 0, 0}, {3, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}},
       {0, 0, 0, 2, 0, 0, 0},
       {2, 2, 2, 2, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    PathGuard p(pathOfPoints(c.pts, c.kinds));
    pathMarkLinks(p, 3);
    EXPECT_EQ(kindsOf(p), c.expect) << c.what;
  }
  PathGuard p(pathOfPoints({{0, 0, 0}, {1, 0, 5}}));
  pathMarkLinks(p, 4);  // other modes do nothing
  EXPECT_EQ(kindsOf(p), (std::vector<int>{0, 0}));
  pathMarkLinks(nullptr, 2);
}

TEST(ToolPathMacro, FromMacroReversesApproachesAndMeasuresInPlan) {
  Vec3 pts[3] = {{0, 0, 0}, {3, 4, 10}, {3, 4, 20}};
  Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Zeroed first, so pointAxes is null and the first conversion has to supply the default axis (0,
  // 0, 1).
  MacroPath m{};
  m.type = kMacroRetract;
  m.count = 3;
  m.points = pts;
  PathGuard r(pathFromMacro(&m));
  ASSERT_NE(r.p, nullptr);
  // Lengths ignore height: the step to (3, 4) counts 5, and the vertical rise from 10 to 20 adds
  // nothing.
  EXPECT_EQ(paramsOf(r), (std::vector<double>{0, 5, 5}));
  EXPECT_EQ(r->axes[1].z, 1.0);
  EXPECT_EQ(r->bytes[2], 1);
  EXPECT_EQ(r->flags[2], 0);
  m.type = kMacroApproach;
  m.pointAxes = axes;
  PathGuard a(pathFromMacro(&m));
  // An approach is stored in the opposite direction, so its last point comes first and the axes
  // are reversed with it. The vertical step now comes first, which gives the parameters 0, 0, 5.
  EXPECT_EQ(a->points[0].z, 20.0);
  EXPECT_EQ(a->axes[0].z, 1.0);
  EXPECT_EQ(a->axes[2].x, 1.0);
  EXPECT_EQ(paramsOf(a), (std::vector<double>{0, 0, 5}));
  memTestFailAfter(0);
  EXPECT_EQ(pathFromMacro(&m), nullptr);
  memTestFailAfter(-1);
}

}  // namespace
