// Interval lists, crossing breaks and loop splices against the plain
// references of tests/support on random cases: lists grown from room for two
// with touching, nested, inverted and negative intervals; paths with
// near-parallel lines, lines through run points and run ends, coincident
// points, vertical segments, axes almost vertical and coordinates near 1e5;
// hostile values end without a crash or a success on garbage.
#include "macros/axis_intervals.h"

#include "framework/mem.h"
#include "geometry/toolpath.h"
#include "support/break_scan_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using breakref::Span;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<Span> spansOf(const AxisIntervalList* list) {
  std::vector<Span> out;
  for (int i = 0; i < list->count; ++i) out.push_back({list->entries[i].first, list->entries[i].last});
  return out;
}

TEST(AxisIntervalReview, RandomListsMatchTheReference) {
  std::mt19937 rng(5011);
  int checkedContains = 0;
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    AxisIntervalList* list = axisIntervalListCreate(2);
    ASSERT_NE(list, nullptr);
    std::vector<Span> ref;
    std::vector<double> refAxis;  // axis.x of each entry, in the reference's order
    const int ops = int(rng() % 12);
    const int span = trial % 3 == 0 ? 8 : 60;  // small index ranges touch and nest often
    for (int op = 0; op < ops; ++op) {
      int first = int(rng() % unsigned(span)) - 3;
      int last = first + int(rng() % 15) - (trial % 5 == 0 ? 7 : 0);  // some inverted
      const double tag = op + 1;
      if (rng() % 4 == 0) {
        ASSERT_EQ(axisIntervalListAppend(list, first, last, Vec3{tag, 0, 0}), 1);
        ref.push_back({first, last});
        refAxis.push_back(tag);
      } else {
        ASSERT_EQ(axisIntervalListInsert(list, first, last, Vec3{tag, 0, 0}), 1);
        const size_t at = breakref::insert(ref, first, last);
        refAxis.insert(refAxis.begin() + long(at), tag);
      }
      ASSERT_EQ(spansOf(list), ref);
      ASSERT_GE(list->capacity, list->count);
    }
    for (int i = 0; i < list->count; ++i) EXPECT_EQ(list->entries[i].axis.x, refAxis[size_t(i)]) << i;
    const std::set<int> in = breakref::covered(ref);
    for (int i = -12; i < span + 30; ++i, ++checkedContains)
      EXPECT_EQ(axisIntervalListContains(list, i), in.count(i) ? 1 : 0) << i;
    axisIntervalListSplitOverlaps(list);
    breakref::splitOverlaps(ref);
    EXPECT_EQ(spansOf(list), ref);
    axisIntervalListFree(list);
  }
  EXPECT_GT(checkedContains, 10000);
}

// ---- crossing breaks ---------------------------------------------------------------

struct Scene {
  std::vector<breakref::Point> path;
  std::vector<breakref::Line> lines;
  int capacity;
};

ToolPath* toPath(const std::vector<breakref::Point>& pts) {
  ToolPath* p = pathAlloc(int32_t(pts.size()) + 2, 1);  // little spare room: insertions grow it
  for (const breakref::Point& q : pts)
    pathAppend(p, q.t, Vec3{q.p.x, q.p.y, q.p.z}, pathMakeFlag(q.link ? PATH_KIND_LINK : 0, 0),
               Vec3{q.a.x, q.a.y, q.a.z}, 0);
  return p;
}

breakref::V3 unit(breakref::V3 v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

// A random scene of family f: 0 plain, 1 far from the origin (1e5), 2 lines
// through run points, 3 lines almost parallel to a segment, 4 coincident
// points and vertical segments, 5 axes almost vertical, 6 links.
Scene randomScene(std::mt19937& rng, int f) {
  std::uniform_real_distribution<double> u(-1, 1);
  Scene s;
  const int n = 2 + int(rng() % 7);
  const double off = f == 1 ? 1e5 : 0;
  double t = u(rng) * 5;
  breakref::V3 at{off + 20 * u(rng), off + 20 * u(rng), 5 * u(rng)};
  for (int i = 0; i < n; ++i) {
    breakref::V3 a = f == 5 ? unit({1e-6 * u(rng), 1e-6 * u(rng), 1}) : unit({0.4 * u(rng), 0.4 * u(rng), 1});
    s.path.push_back({at, a, t, f == 6 && rng() % 4 == 0, 0, 0});
    const bool repeat = f == 4 && rng() % 3 == 0;
    const bool vertical = f == 4 && rng() % 3 == 0;
    breakref::V3 step{repeat || vertical ? 0 : 15 * u(rng), repeat || vertical ? 0 : 15 * u(rng),
                      repeat ? 0 : 4 * u(rng)};
    at = {at.x + step.x, at.y + step.y, at.z + step.z};
    t += (rng() % 5 == 0) ? 0.5 + std::fabs(u(rng)) : std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z) + 1e-3;
  }
  const int lines = 1 + int(rng() % 3);
  for (int l = 0; l < lines; ++l) {
    const breakref::Point& q = s.path[rng() % s.path.size()];
    double cx = q.p.x + 10 * u(rng), cy = q.p.y + 10 * u(rng), ang = 3.2 * u(rng);
    if (f == 2) {  // through a run point (the ends included)
      cx = q.p.x;
      cy = q.p.y;
    }
    if (f == 3 && s.path.size() >= 2) {  // almost along a segment, crossing it
      const breakref::V3 a = s.path[0].p, b = s.path[1].p;
      ang = std::atan2(b.y - a.y, b.x - a.x) + (rng() % 2 ? 1 : -1) * (2e-4 + 1e-3 * std::fabs(u(rng)));
      const double m = 0.3 + 0.4 * std::fabs(u(rng));
      cx = a.x + m * (b.x - a.x);
      cy = a.y + m * (b.y - a.y);
    }
    const double r = 30 + 20 * std::fabs(u(rng));
    s.lines.push_back({cx - r * std::cos(ang), cy - r * std::sin(ang), cx + r * std::cos(ang), cy + r * std::sin(ang)});
  }
  s.capacity = rng() % 4 == 0 ? 1 + int(rng() % 2) : 20;
  return s;
}

TEST(ConnectBreaksReview, RandomPathsMatchTheReference) {
  std::mt19937 rng(7120);
  int decided = 0, withBreaks = 0, inserted = 0, total = 0;
  for (int trial = 0; trial < 3500; ++trial) {
    const int family = trial % 7;
    Scene s = randomScene(rng, family);
    const breakref::ScanResult want = breakref::scan(s.path, s.lines, s.capacity);
    ++total;
    if (want.unsure) continue;
    ++decided;
    SCOPED_TRACE("trial " + std::to_string(trial) + " family " + std::to_string(family));
    ToolPath* p = toPath(s.path);
    std::vector<PathBreakLine> lines;
    for (const breakref::Line& l : s.lines) lines.push_back({Vec3{l.x0, l.y0, 0}, Vec3{l.x1, l.y1, 0}});
    std::vector<int32_t> store(size_t(s.capacity) + 1, -99);
    PathBreakList b{s.capacity, int32_t(lines.size()), 5, lines.data(), store.data()};
    const int got = connectBreaksAtCrossings(&b, p, 0);
    ASSERT_EQ(got, int(want.breaks.size()));
    EXPECT_EQ(std::vector<int>(store.begin(), store.begin() + got), want.breaks);
    EXPECT_EQ(store[size_t(s.capacity)], -99);
    ASSERT_EQ(p->count, int(want.path.size()));
    const double tol = family == 1 ? 1e-6 : 1e-8;
    for (int i = 0; i < p->count; ++i) {
      const breakref::Point& q = want.path[size_t(i)];
      EXPECT_NEAR(p->points[i].x, q.p.x, tol) << i;
      EXPECT_NEAR(p->points[i].y, q.p.y, tol) << i;
      EXPECT_NEAR(p->points[i].z, q.p.z, tol) << i;
      EXPECT_NEAR(p->params[i], q.t, tol) << i;
      EXPECT_NEAR(p->axes[i].x, q.a.x, 1e-7) << i;
      EXPECT_NEAR(p->axes[i].y, q.a.y, 1e-7) << i;
      EXPECT_NEAR(p->axes[i].z, q.a.z, 1e-7) << i;
      EXPECT_EQ(p->bytes[i], q.byte) << i;
      EXPECT_EQ(pathPointCode(p, i), q.flag) << i;
    }
    withBreaks += got > 0;
    inserted += p->count - int(s.path.size());
    pathFree(p);
  }
  std::printf("crossing scans: %d of %d decided, %d with breaks, %d points inserted\n", decided, total, withBreaks,
              inserted);
  // Most cases are decided, and they exercise every rule.
  EXPECT_GT(decided, total * 6 / 10);
  EXPECT_GT(withBreaks, decided / 3);
  EXPECT_GT(inserted, 300);
}

TEST(ConnectBreaksReview, HostileValuesEndWithinTheList) {
  // NaN and infinite coordinates, axes and parameters: the scan ends, never
  // writes past the list and inserts at most one point per break.
  struct Case {
    const char* name;
    int which;  // 0 point, 1 axis, 2 parameter
    double value;
  } cases[] = {{"NaN point", 0, kNaN},        {"infinite point", 0, HUGE_VAL}, {"NaN axis", 1, kNaN},
               {"infinite axis", 1, HUGE_VAL}, {"NaN parameter", 2, kNaN},     {"huge parameter", 2, 1e300}};
  for (const Case& c : cases) {
    for (int at = 0; at < 4; ++at) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
      ToolPath* p = pathAlloc(4, 1);
      for (int i = 0; i < 4; ++i) pathAppend(p, 10.0 * i, Vec3{10.0 * i, 0, 0}, 0, Vec3{0, 0, 1}, 0);
      if (c.which == 0) p->points[at].x = c.value;
      if (c.which == 1) p->axes[at] = Vec3{c.value, 0, c.value};
      if (c.which == 2) p->params[at] = c.value;
      std::vector<PathBreakLine> lines{{Vec3{5, -9, 0}, Vec3{5, 9, 0}}, {Vec3{15, -9, 0}, Vec3{15, 9, 0}},
                                       {Vec3{25, -9, 0}, Vec3{25, 9, 0}}};
      std::vector<int32_t> store(5, -99);
      PathBreakList b{4, 3, 0, lines.data(), store.data()};
      const int got = connectBreaksAtCrossings(&b, p, 1);
      EXPECT_LE(got, 4);
      EXPECT_EQ(store[4], -99);
      EXPECT_LE(p->count, 4 + std::max(got, 0));
      for (int k = 0; k < std::max(got, 0); ++k) {
        EXPECT_GE(store[size_t(k)], 0);
        EXPECT_LT(store[size_t(k)], p->count);
      }
      pathFree(p);
    }
  }
}

// A closed polygon turned to start at its break nearest to the start,
// checked by the plain rotation of the points.
TEST(ConnectBreaksReview, ClosedPathsTurnToTheNearestBreak) {
  std::mt19937 rng(40);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    const int distinct = 3 + int(rng() % 10);
    std::vector<Vec3> pts;
    const double off = trial % 4 == 0 ? 1e5 : 0;
    for (int i = 0; i < distinct; ++i) pts.push_back({off + 30 * u(rng), 30 * u(rng), 3 * u(rng)});
    pts.push_back(pts[0]);
    const int n = int(pts.size());
    ToolPath* p = pathAlloc(n, 1);
    for (int i = 0; i < n; ++i) pathAppend(p, 2.0 * i, pts[size_t(i)], 0, Vec3{0, 0, 1}, uint8_t(i));
    std::vector<int32_t> store(8, -1);
    PathBreakList b{8, 0, 0, nullptr, store.data()};
    const int nb = 1 + int(rng() % 4);
    std::vector<int> breaks;
    for (int k = 0; k < nb; ++k) {
      const int index = int(rng() % unsigned(n));
      pathBreakListAdd(&b, index);
      breaks.push_back(index);
    }
    // The nearest break (the first of equals in list order).
    std::sort(breaks.begin(), breaks.end());
    int nearest = breaks[0];
    double best = 1e300;
    for (int index : breaks) {
      const Vec3 d{pts[size_t(index)].x - pts[0].x, pts[size_t(index)].y - pts[0].y, pts[size_t(index)].z - pts[0].z};
      const double dist = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      if (dist < best) {
        best = dist;
        nearest = index;
      }
    }
    // The turned polygon: the distinct points from `nearest` on, closed again.
    std::vector<Vec3> turned;
    std::vector<int> bytes;
    for (int i = 0; i < n - 1; ++i) {
      turned.push_back(pts[size_t((nearest + i) % (n - 1))]);
      // Old point 0 goes first; its copy at the old end keeps its own byte.
      bytes.push_back(nearest + i <= n - 1 ? nearest + i : nearest + i - (n - 1));
    }
    turned.push_back(turned[0]);
    std::vector<int> wantBreaks;
    for (int index : breaks) wantBreaks.push_back(index - nearest < 0 ? index - nearest + n - 1 : index - nearest);
    std::sort(wantBreaks.begin(), wantBreaks.end());

    EXPECT_EQ(pathStartAtNearestBreak(&b, p), 1);
    EXPECT_EQ(std::vector<int>(store.begin(), store.begin() + nb), wantBreaks);
    ASSERT_EQ(p->count, n);
    double s = 0;
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(p->points[i].x, turned[size_t(i)].x) << i;
      EXPECT_EQ(p->points[i].y, turned[size_t(i)].y) << i;
      if (i > 0) {
        const Vec3& a = turned[size_t(i - 1)];
        const Vec3& c = turned[size_t(i)];
        s += std::sqrt((c.x - a.x) * (c.x - a.x) + (c.y - a.y) * (c.y - a.y) + (c.z - a.z) * (c.z - a.z));
      }
      EXPECT_NEAR(p->params[i], s, 1e-9 * (1 + s)) << i;
      if (i < n - 1 && nearest < n - 1) {
        EXPECT_EQ(p->bytes[i], bytes[size_t(i)]) << i;
      }
    }
    pathFree(p);
  }
}

// ---- splices ------------------------------------------------------------------------

TEST(PathSpliceReview, RandomLoopsLandInFrontOfPointK) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0, 1);
  for (int trial = 0; trial < 500; ++trial) {
    SCOPED_TRACE(trial);
    const int n = 2 + int(rng() % 8), m = 1 + int(rng() % 6);
    std::vector<breakref::Point> path, loop;
    double t = 100 * (u(rng) - 0.5);
    for (int i = 0; i < n; ++i) {
      path.push_back({{double(i), 0, 0}, {0, 0, 1}, t, 0, 0, 0});
      t += 0.01 + 5 * u(rng);
    }
    double lt = 0;
    for (int j = 0; j < m; ++j) {
      lt += 0.01 + 3 * u(rng);
      loop.push_back({{50.0 + j, 1, 2}, unit({u(rng), u(rng), 1}), lt, 0, int(rng() % 3), 0});
    }
    const int k = 1 + int(rng() % unsigned(n - 1));
    const std::vector<breakref::Point> want = breakref::splice(path, k, loop);

    ToolPath* p = pathAlloc(n, 1);  // no spare room: the splice grows it
    for (const breakref::Point& q : path) pathAppend(p, q.t, Vec3{q.p.x, q.p.y, q.p.z}, 0, Vec3{0, 0, 1}, 0);
    ToolPath* l = pathAlloc(m, 1);
    for (const breakref::Point& q : loop)
      pathAppend(l, q.t, Vec3{q.p.x, q.p.y, q.p.z}, pathMakeFlag(q.flag, 7), Vec3{q.a.x, q.a.y, q.a.z}, 0);
    ASSERT_EQ(pathSpliceAfter(p, k, l), 1);
    ASSERT_EQ(p->count, int(want.size()));
    for (int i = 0; i < p->count; ++i) {
      const breakref::Point& q = want[size_t(i)];
      EXPECT_EQ(p->points[i].x, q.p.x) << i;
      EXPECT_NEAR(p->params[i], q.t, 1e-9) << i;
      EXPECT_EQ(p->axes[i].x, q.a.x) << i;
      EXPECT_EQ(p->axes[i].y, q.a.y) << i;
      EXPECT_EQ(p->bytes[i], q.byte) << i;
      if (q.byte) {
        EXPECT_EQ(pathPointKind(p, i), q.flag) << i;
      }
      if (i > 0) {
        EXPECT_GT(p->params[i], p->params[i - 1]) << i;
      }
    }
    pathFree(p);
    pathFree(l);
  }
}

TEST(PathSpliceReview, RefusedSplicesChangeNothing) {
  // Every refusal, a refused growth at each allocation of it, and a loop with
  // a NaN value: -1 with the path as it was.
  auto loopWith = [](int which) {
    ToolPath* l = pathAlloc(3, 1);
    for (int j = 1; j <= 3; ++j) pathAppend(l, 2.0 * j, Vec3{5, double(j), 1}, 0, Vec3{0, 0, 1}, 0);
    if (which == 1) l->points[1].y = kNaN;
    if (which == 2) l->params[2] = kNaN;
    if (which == 3) l->axes[0].x = kNaN;
    if (which == 4) l->params[0] = kNaN;
    return l;
  };
  struct Case {
    const char* name;
    int k, loop;
    long failAfter;
  } cases[] = {{"k 0", 0, 0, -1},          {"k -1", -1, 0, -1},         {"k at the count", 4, 0, -1},
               {"k far out", 1 << 30, 0, -1}, {"refused growth 0", 2, 0, 0}, {"refused growth 1", 2, 0, 1},
               {"refused growth 2", 2, 0, 2}, {"refused growth 3", 2, 0, 3}, {"NaN loop point", 2, 1, -1},
               {"NaN last parameter", 2, 2, -1}, {"NaN loop axis", 2, 3, -1}, {"NaN first parameter", 2, 4, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* p = pathAlloc(4, 1);
    for (int i = 0; i < 4; ++i) pathAppend(p, 10.0 * i, Vec3{10.0 * i, 0, 0}, 0, Vec3{0, 0, 1}, 0);
    ToolPath* l = loopWith(c.loop);
    if (c.failAfter >= 0) memTestFailAfter(c.failAfter);
    const int r = pathSpliceAfter(p, c.k, l);
    memTestFailAfter(-1);
    if (c.failAfter >= 1 && r == 1) {
      // The growth took fewer allocations than this: a whole success.
      EXPECT_EQ(p->count, 7);
    } else {
      EXPECT_EQ(r, -1);
      ASSERT_EQ(p->count, 4);
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p->params[i], 10.0 * i) << i;
        EXPECT_EQ(p->points[i].x, 10.0 * i) << i;
      }
    }
    pathFree(p);
    pathFree(l);
  }
}

TEST(PathSpliceReview, LoopKeepsItsOrderWhereParametersTie) {
  // A loop whose first point lies on point k - 1 (first parameter 0, the two
  // run points coincident) and whose points 1 and 2 are 4e-6 apart in
  // parameter (within the insertion's tolerance): the loop still lands whole
  // and in order between point k - 1 and the old point k.
  struct Case {
    const char* name;
    std::vector<double> loopParams;
  } cases[] = {{"first parameter 0", {0, 3, 5, 8}},
               {"two parameters 4e-6 apart", {2, 3, 3 + 4e-6, 8}},
               {"all within 1e-5", {1e-6, 2e-6, 3e-6, 4e-6}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* p = pathAlloc(3, 1);
    for (int i = 0; i < 3; ++i) pathAppend(p, 10.0 * i, Vec3{10.0 * i, 0, 0}, 0, Vec3{0, 0, 1}, 0);
    ToolPath* l = pathAlloc(4, 1);
    for (int j = 0; j < 4; ++j)
      pathAppend(l, c.loopParams[size_t(j)], Vec3{10, 1.0 + j, 2}, pathMakeFlag(PATH_KIND_TEMP, j), Vec3{1, 0, 0}, 0);
    ASSERT_EQ(pathSpliceAfter(p, 1, l), 1);
    ASSERT_EQ(p->count, 7);
    const double lift = c.loopParams[3];
    // Loop point j at param(0) + its own parameter.
    const std::vector<double> want{0, c.loopParams[0], c.loopParams[1], c.loopParams[2],
                                   c.loopParams[3], 10 + lift, 20 + lift};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(p->params[i], want[size_t(i)], 1e-12) << i;
    EXPECT_EQ(p->points[0].x, 0.0);
    for (int j = 0; j < 4; ++j) {
      EXPECT_EQ(p->points[1 + j].y, 1.0 + j) << j;
      EXPECT_EQ(pathPointCode(p, 1 + j), j) << j;
      EXPECT_EQ(p->bytes[1 + j], 1) << j;
    }
    EXPECT_EQ(p->points[5].x, 10.0);
    EXPECT_EQ(p->points[6].x, 20.0);
    pathFree(p);
    pathFree(l);
  }
}

}  // namespace
