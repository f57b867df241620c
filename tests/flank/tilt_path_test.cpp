/*
 * Exercises toolpath helpers on small hand-built paths: finding runs by point kind, normalising an
 * axis, reversing parameters and splicing one path into another. The builders encode each point's
 * index in its x, and mainPath and subPath also in its byte, so a check can tell where a point
 * came from after a splice. Builders return heap paths that the calling test releases with
 * pathFree. The splice tests compare against hand-worked parameters, then against an untouched
 * copy when the call is refused or an allocation fails.
 */
#include "flank/tilt_path.h"

#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Point i gets parameter i and x = i, with one slot of capacity to spare. The caller owns the
// result.
ToolPath* pathOfKinds(const std::vector<int>& kinds) {
  ToolPath* p = pathAlloc(static_cast<int32_t>(kinds.size()) + 1, 1);
  for (size_t i = 0; i < kinds.size(); ++i)
    pathAppend(p, double(i), Vec3{double(i), 0, 0}, pathMakeFlag(kinds[i], 0), Vec3{0, 0, 1}, 0);
  return p;
}

TEST(TiltNextRun, RunsBetweenLinksAndCollisions) {
  ToolPath* a = pathOfKinds({2, 2, 2, 0, 0, 0, 0, 0, 10});
  ToolPath* b = pathOfKinds({2, 2, 2, 0, 0, 0, 0, 0, 10, 2, 5, 1});
  ToolPath* c = pathOfKinds({0, 0, 0});
  // Kinds 2 and 10 bound a run while 0, 1 and 5 belong to one: from 8 in b the search passes 10
  // and 2 and returns 10..11. A negative start acts as 0, and a start inside a run begins there,
  // so 5 in a gives 5..7.
  struct Case {
    const ToolPath* path;
    int start, result, first, last;
  } cases[] = {
      {a, 0, 1, 3, 7},    {a, -5, 1, 3, 7},  {a, 5, 1, 5, 7},    {a, 8, 0, -1, -1}, {a, 9, 0, 77, 88},
      {a, 100, 0, 77, 88}, {b, 8, 1, 10, 11}, {b, 11, 1, 11, 11}, {c, 0, 1, 0, 2},   {nullptr, 0, 0, 77, 88},
  };
  for (const Case& k : cases) {
    // The sentinels separate two kinds of failure: a valid start with no run after it writes -1 to
    // both, while a start past the end or a null path leaves 77 and 88 alone.
    int first = 77, last = 88;
    EXPECT_EQ(tiltNextRun(k.start, k.path, &first, &last), k.result) << "start " << k.start;
    EXPECT_EQ(first, k.first) << "start " << k.start;
    EXPECT_EQ(last, k.last) << "start " << k.start;
  }
  for (ToolPath* p : {a, b, c}) pathFree(p);
}

TEST(TiltFixedRef, NeverSet) {
  // Starts nonzero so the check shows that the getter writes 0 when no reference is set.
  double height = 5.0;
  EXPECT_EQ(tiltFixedRefGet(&height), nullptr);
  EXPECT_EQ(height, 0.0);
  EXPECT_EQ(tiltFixedRefGet(nullptr), nullptr);
}

TEST(AxisNormalize, UnitOrZero) {
  // The cutoff applies to the length: (6e-6, 0, 7e-6) is about 9.2e-6 long and yields zero with
  // -1, while 5e-5 still normalises. For 1e300 a plain sum of squares in double would overflow to
  // infinity.
  struct Case {
    Vec3 v, want;
    int result;
  } cases[] = {
      {{0, 0, 1e-6}, {0, 0, 0}, -1},
      {{3, 0, 4}, {0.6, 0, 0.8}, 1},
      {{0, -2, 0}, {0, -1, 0}, 1},
      {{6e-6, 0, 7e-6}, {0, 0, 0}, -1},
      {{3e-5, 0, 4e-5}, {0.6, 0, 0.8}, 1},
      {{1e300, 0, 0}, {1, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    // Runs each case twice because the output may be the input vector itself.
    for (bool inPlace : {false, true}) {
      // The nines show that a rejected vector still has its output overwritten with zeros.
      Vec3 out{9, 9, 9};
      Vec3 v = c.v;
      int r = inPlace ? axisNormalize(v, &v) : axisNormalize(c.v, &out);
      const Vec3& got = inPlace ? v : out;
      EXPECT_EQ(r, c.result);
      EXPECT_NEAR(got.x, c.want.x, 1e-15);
      EXPECT_NEAR(got.y, c.want.y, 1e-15);
      EXPECT_NEAR(got.z, c.want.z, 1e-15);
    }
  }
}

TEST(PathReverseParams, OnlyTheParameters) {
  ToolPath* p = pathOfKinds({0, 2, 0, 10});
  pathReverseParams(p);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p->params[i], 3.0 - i);
    EXPECT_EQ(p->points[i].x, double(i));
  }
  EXPECT_EQ(pathPointKind(p, 1), 2);
  // An empty path and a null one must both be accepted without a crash.
  p->count = 0;
  pathReverseParams(p);
  pathReverseParams(nullptr);
  pathFree(p);
}

// Path point i: (i, 0, 0), axis (0, 0, 1), byte i, kind 0 code 0. Sub point
// j: (100 + j, 0, 0), axis (1, 0, 0), byte 50 + j; flags: kind 0 code 1,
// then kind 2 with code 7 (stored without its code), kind 10, repeating.
ToolPath* mainPath(const std::vector<double>& params, bool axes = true, int extra = 1) {
  // With extra = 0 the path is exactly full, so any net gain in points forces it to grow.
  ToolPath* p = pathAlloc(static_cast<int32_t>(params.size()) + extra, axes ? 1 : 0);
  for (size_t i = 0; i < params.size(); ++i)
    pathAppend(p, params[i], Vec3{double(i), 0, 0}, 0, Vec3{0, 0, 1}, static_cast<uint8_t>(i));
  return p;
}

uint16_t subFlag(int j) {
  const uint16_t f[3] = {pathMakeFlag(0, 1), pathMakeFlag(2, 7), pathMakeFlag(10, 0)};
  return f[j % 3];
}

ToolPath* subPath(const std::vector<double>& params) {
  // Fills the arrays directly instead of appending, so the flags stay raw, and therefore has to
  // set count itself at the end.
  ToolPath* p = pathAlloc(static_cast<int32_t>(params.size()), 1);
  for (size_t j = 0; j < params.size(); ++j) {
    p->params[j] = params[j];
    p->points[j] = {100.0 + j, 0, 0};
    p->flags[j] = subFlag(static_cast<int>(j));  // as given, code 7 included
    p->axes[j] = {1, 0, 0};
    p->bytes[j] = static_cast<uint8_t>(50 + j);
  }
  p->count = static_cast<int32_t>(params.size());
  return p;
}

// Takes a number of values, not an end: range(9, -1, 10) runs from 9 down to 0.
std::vector<double> range(double from, double step, int n) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(from + step * i);
  return v;
}

TEST(PathReplaceRange, SubPathTakesTheStretchWithMappedParameters) {
  struct Case {
    const char* name;
    std::vector<double> params;
    int i0, i1;
    std::vector<double> sub;
    std::vector<double> want;  // parameters afterwards, worked by hand
  } cases[] = {
      // 20 rising points, 5 .. 9 replaced by 7 points over 0 .. 3: scale 4/3.
      {"rising", range(0, 1, 20), 5, 9, {0, 0.3, 1, 1.2, 2, 2.7, 3},
       {0, 1, 2, 3, 4, 5, 5.4, 5 + 4.0 / 3, 6.6, 5 + 8.0 / 3, 8.6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      // Falling path, longer sub-path: 7 + s (5 - 7) / 4.
      {"falling, longer sub", range(9, -1, 10), 2, 4, {0, 1, 2, 3, 4}, {9, 8, 7, 6.5, 6, 5.5, 5, 4, 3, 2, 1, 0}},
      // Falling path, shorter sub-path: 8 + (s - 10) (3 - 8) / 4.
      {"falling, shorter sub", range(9, -1, 10), 1, 6, {10, 11, 14}, {9, 8, 6.75, 3, 2, 1, 0}},
      // Falling sub-path on a rising path: 3 + (s - 4) (6 - 3) / (0 - 4), spacing kept.
      {"falling sub", range(0, 1, 10), 3, 6, {4, 3.5, 1, 0}, {0, 1, 2, 3, 3.375, 5.25, 6, 7, 8, 9}},
      // Equal stretch end parameters: every sub point takes that parameter.
      {"equal stretch ends", {0, 1, 2, 2, 3}, 2, 3, {0, 1, 2}, {0, 1, 2, 2, 2, 3}},
      {"one point replaced", range(0, 1, 5), 2, 2, {0, 1, 2}, {0, 1, 2, 2, 2, 3, 4}},
      // Sub points tied within 1e-5 keep their order.
      {"tied sub points", range(0, 1, 6), 1, 4, {0, 1e-6, 2e-6, 3}, {0, 1, 1 + 1e-6, 1 + 2e-6, 4, 5}},
      {"whole path", range(0, 2, 3), 0, 2, {0, 1}, {0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* p = mainPath(c.params);
    ToolPath* s = subPath(c.sub);
    int n = static_cast<int>(c.params.size()), m = static_cast<int>(c.sub.size());
    ASSERT_EQ(pathReplaceRange(p, c.i0, c.i1, s), 1);
    // Must stop the test on a mismatch, since the loop below indexes want by the path's count.
    ASSERT_EQ(p->count, static_cast<int>(c.want.size()));
    ASSERT_EQ(p->count, n - (c.i1 - c.i0 + 1) + m);
    for (int k = 0; k < p->count; ++k) {
      EXPECT_NEAR(p->params[k], c.want[k], 1e-12) << "point " << k;
      bool fromSub = k >= c.i0 && k < c.i0 + m;
      if (fromSub) {
        int j = k - c.i0;
        EXPECT_EQ(p->points[k].x, 100.0 + j) << "point " << k;
        EXPECT_EQ(p->axes[k].x, 1.0);
        EXPECT_EQ(p->bytes[k], 50 + j);
        EXPECT_EQ(p->flags[k], pathStoredFlag(subFlag(j))) << "point " << k;
      } else {
        // Maps a point behind the splice back to its old index: in the rising case k = 12 gives 12
        // - 7 + 5 = 10.
        int i = k < c.i0 ? k : k - m + (c.i1 - c.i0 + 1);
        EXPECT_EQ(p->points[k].x, double(i)) << "point " << k;
        // Compared exactly, because points outside the stretch must keep their parameters rather
        // than have them recomputed.
        EXPECT_EQ(p->params[k], c.params[i]) << "untouched point " << k;
        EXPECT_EQ(p->axes[k].z, 1.0);
        EXPECT_EQ(p->bytes[k], i);
        EXPECT_EQ(p->flags[k], 0);
      }
    }
    // The stretch's ends exactly.
    EXPECT_EQ(p->params[c.i0], c.params[c.i0]);
    // Exact equality rules out rounding left over from the scaling at the last sub point.
    EXPECT_EQ(p->params[c.i0 + m - 1], c.params[c.i1]);
    pathFree(p);
    pathFree(s);
  }
}

// Compares contents only, so a different capacity does not count as a change. If a has axes, b
// must have them too.
bool samePath(const ToolPath* a, const ToolPath* b) {
  if (a->count != b->count) return false;
  for (int i = 0; i < a->count; ++i) {
    if (a->params[i] != b->params[i] || a->flags[i] != b->flags[i] || a->points[i].x != b->points[i].x) return false;
    if (a->axes && (a->axes[i].z != b->axes[i].z || a->bytes[i] != b->bytes[i])) return false;
  }
  return true;
}

TEST(PathReplaceRange, RefusalsAndFailedGrowthLeaveThePath) {
  ToolPath* p = mainPath(range(0, 1, 6), true, 0);
  ToolPath* copy = mainPath(range(0, 1, 6));
  ToolPath* s = subPath({0, 1, 2});
  ToolPath* one = subPath({0});
  // Only the end parameters matter here: the middle point at 1 does not help, as the ends differ
  // by just 5e-6 and that difference is the divisor of the mapping.
  ToolPath* flat = subPath({0, 1, 5e-6});
  ToolPath* bare = pathAlloc(3, 0);
  for (int j = 0; j < 3; ++j) pathAppend(bare, j, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  struct Case {
    const char* name;
    int i0, i1;
    const ToolPath* sub;
  } cases[] = {
      {"i0 below 0", -1, 2, s}, {"i1 past the end", 2, 6, s}, {"i1 before i0", 3, 2, s},
      {"one sub point", 1, 2, one}, {"sub ends within 1e-5", 1, 2, flat}, {"sub without axes", 1, 2, bare},
      {"null sub", 1, 2, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathReplaceRange(p, c.i0, c.i1, c.sub), -1) << c.name;
    EXPECT_TRUE(samePath(p, copy)) << c.name;
  }
  EXPECT_EQ(pathReplaceRange(nullptr, 0, 0, s), -1);
  // The path is full: replacing one point by three needs room, and a failed
  // growth changes nothing.
  ASSERT_EQ(p->count, p->capacity);
  // Moves the failing allocation one step later each round until the call succeeds, so each
  // allocation in the growth gets its turn to fail.
  for (long n = 0; n <= 5; ++n) {
    memTestFailAfter(n);
    int r = pathReplaceRange(p, 2, 2, s);
    // Switched off straight after the call so that the failure does not carry over into later
    // allocations.
    memTestFailAfter(-1);
    if (r == 1) break;
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(samePath(p, copy)) << "failure after " << n;
  }
  // 6 - 1 + 3 points; this also fails if no round of the loop succeeded.
  EXPECT_EQ(p->count, 8);
  // Shrinking needs no room: no allocation, so it succeeds even then.
  memTestFailAfter(0);
  // Five points give way to three, so 8 becomes 6.
  EXPECT_EQ(pathReplaceRange(p, 1, 5, s), 1);
  memTestFailAfter(-1);
  EXPECT_EQ(p->count, 6);
  // A path without axes takes the points, parameters and flags.
  ToolPath* noAxes = mainPath(range(0, 1, 4), false);
  EXPECT_EQ(pathReplaceRange(noAxes, 1, 2, s), 1);
  EXPECT_EQ(noAxes->count, 5);
  EXPECT_EQ(noAxes->points[2].x, 101.0);
  // The middle sub point maps to 1 + (1 - 0) (2 - 1) / 2.
  EXPECT_EQ(noAxes->params[2], 1.5);
  for (ToolPath* x : {p, copy, s, one, flat, bare, noAxes}) pathFree(x);
}

}  // namespace
