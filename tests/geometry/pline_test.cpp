// Parameterised polylines: trimming a tool path into one, and the nearest-point
// queries with their interpolated parameters, worked out by hand.
#include "geometry/pline.h"

#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Lets a unique_ptr release a polyline through plineFree, so a test that leaves early on a failed
// ASSERT still frees it.
struct LineDeleter {
  void operator()(ParamPolyline* p) const { plineFree(p); }
};
using LinePtr = std::unique_ptr<ParamPolyline, LineDeleter>;

// Builds a polyline from point and parameter pairs, doubling the capacity whenever it is full.
// This relies on plineCreate(0) giving room for at least one point, since doubling zero would
// never make space.
LinePtr lineOf(std::initializer_list<std::pair<Vec3, double>> v) {
  LinePtr l(plineCreate(0));
  for (const auto& e : v) {
    if (l->count == l->capacity) {
      ParamPolyline* bigger = plineCreate(l->capacity * 2);
      for (int i = 0; i < l->count; ++i) bigger->points[i] = l->points[i], bigger->params[i] = l->params[i];
      bigger->count = l->count;
      // The old polyline is freed here, so its points and parameters must have been copied first.
      l.reset(bigger);
    }
    l->points[l->count] = e.first;
    l->params[l->count] = e.second;
    ++l->count;
  }
  return l;
}

}  // namespace

TEST(ParamPolyline, FromPathTrimsLinkAndRemovedEnds) {
  ToolPath* path = pathCreate(10, 0);
  // Kinds 2 and 3 are trimmed from the ends only: index 0 goes at the front, 4 and 5 at the back,
  // leaving indices 1 to 3 with parameters 10, 20 and 30.
  const int kinds[] = {2, 0, 4, 0, 3, 2};
  for (int i = 0; i < 6; ++i) pathAppend(path, 10.0 * i, Vec3{double(i), 0, 0}, pathMakeFlag(kinds[i], 0), Vec3{0, 0, 1}, 0);
  LinePtr l(plineFromPath(path));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->capacity, 12);
  ASSERT_EQ(l->count, 3);  // kinds 0, 4, 0 stay
  EXPECT_EQ(l->params[0], 10.0);
  EXPECT_EQ(l->params[2], 30.0);
  EXPECT_EQ(l->points[1].x, 2.0);
  LinePtr copy(plineCopy(l.get()));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->capacity, 12);
  EXPECT_EQ(copy->count, 3);
  EXPECT_EQ(copy->params[1], 20.0);
  EXPECT_EQ(plineCopy(nullptr), nullptr);
  // every point a link or removed: nothing
  path->count = 0;
  for (int i = 0; i < 3; ++i) pathAppend(path, i, Vec3{0, 0, 0}, pathMakeFlag(i % 2 ? 3 : 2, 0), Vec3{0, 0, 1}, 0);
  // A path trimmed to nothing yields null, whereas the path without points below yields an empty
  // polyline.
  EXPECT_EQ(plineFromPath(path), nullptr);
  path->count = 0;
  LinePtr empty(plineFromPath(path));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->capacity, 1);
  EXPECT_EQ(empty->count, 0);
  pathFree(path);
}

TEST(ParamPolyline, NearestPointQueries) {
  // The parameter rises by 10 per unit on the first segment and by 5 on the second, so a nearest
  // point at (2, 3, 0) gives 30 + 3 * 5 = 45.
  LinePtr l = lineOf({{{0, 0, 0}, 10}, {{2, 0, 0}, 30}, {{2, 4, 0}, 50}});
  struct Row {
    Vec3 p;
    bool xy;
    double dist, param;
    Vec3 nearest;
  };
  const Row rows[] = {
      {{1, 1, 0}, false, 1.0, 20.0, {1, 0, 0}},
      {{1, 1, 50}, true, 1.0, 20.0, {1, 0, 0}},           // z ignored
      {{3, 3, 0}, false, 1.0, 45.0, {2, 3, 0}},           // on the second segment
      {{-3, -4, 0}, false, 5.0, 10.0, {0, 0, 0}},         // before the start
      {{1, 0, 2}, false, 2.0, 20.0, {1, 0, 0}},
  };
  for (const Row& row : rows) {
    double t;
    Vec3 q;
    double d = row.xy ? plineNearestPointXY(l.get(), row.p, &t, &q) : plineNearestPoint(l.get(), row.p, &t, &q);
    EXPECT_NEAR(d, row.dist, 1e-12);
    EXPECT_NEAR(t, row.param, 1e-12);
    EXPECT_NEAR(q.x, row.nearest.x, 1e-12);
    EXPECT_NEAR(q.y, row.nearest.y, 1e-12);
  }
  double t;
  Vec3 a, b;
  // a segment crossing above the second polyline segment at height 3
  EXPECT_NEAR(plineNearestToSegment(l.get(), Vec3{1, 2, 3}, Vec3{3, 2, 3}, &t, &a, &b), 3.0, 1e-12);
  // The crossing is halfway up the second segment: 30 + 2 / 4 * 20 = 40.
  EXPECT_NEAR(t, 40.0, 1e-12);
  EXPECT_NEAR(a.x, 2.0, 1e-12);
  EXPECT_NEAR(b.y, 2.0, 1e-12);
  LinePtr one = lineOf({{{1, 1, 1}, 7}});
  EXPECT_NEAR(plineNearestPoint(one.get(), Vec3{1, 1, 4}, &t, &a), 3.0, 1e-12);
  EXPECT_EQ(t, 7.0);
  // A single point answers point queries but has no segment to measure against, hence -1.
  EXPECT_EQ(plineNearestToSegment(one.get(), Vec3{0, 0, 0}, Vec3{1, 0, 0}, &t, &a, &b), -1.0);
  LinePtr none(plineCreate(4));
  EXPECT_EQ(plineNearestPoint(none.get(), Vec3{0, 0, 0}, &t, &a), -1.0);
}
