// Runs of a tool path: the stretches of cutting and collision points, short
// runs dropped, the run copy, the distances between runs and the choice of the
// next run, the climb test of zig-zag runs and the widening of collision runs.
// Every expected value is worked out by hand from the small paths below.
#include "flank/path_runs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "geometry/growlist.h"
#include "geometry/toolpath.h"

namespace {

using Runs = std::vector<std::pair<int, int>>;

int kindOf(char c) { return c == 'c' ? PATH_KIND_COLLISION : c - '0'; }

// One point per kind letter ('0' cutting, '1' face, '2' link, '3' removed, 'c'
// collision): point i at (i, 0, 0) unless `points` gives it, parameter i,
// code 7, axis (0, 0, 1), byte i.
ToolPath* pathOf(const std::string& kinds, const std::vector<Vec3>& points = {}) {
  ToolPath* p = pathCreate(16, 1);
  for (size_t i = 0; i < kinds.size(); ++i) {
    const Vec3 at = i < points.size() ? points[i] : Vec3{static_cast<double>(i), 0, 0};
    pathAppend(p, static_cast<double>(i), at, pathMakeFlag(kindOf(kinds[i]), 7), Vec3{0, 0, 1},
               static_cast<uint8_t>(i));
  }
  return p;
}

std::string kindsOf(const ToolPath* p) {
  std::string s;
  for (int i = 0; i < p->count; ++i) {
    const int k = pathPointKind(p, i);
    s += k == PATH_KIND_COLLISION ? 'c' : static_cast<char>('0' + k);
  }
  return s;
}

Runs pairsOf(const PairList* list) {
  Runs out;
  for (int i = 0; i < list->count; ++i) out.emplace_back(list->data[i].a, list->data[i].b);
  return out;
}

PairList* listOf(const Runs& runs) {
  PairList* list = pairListCreate(4);
  for (const auto& r : runs) {
    const IndexPair pair{r.first, r.second};
    pairListAppend(list, &pair);
  }
  return list;
}

// Every stretch that a next-run function walks through, with its result.
template <class Next>
std::vector<std::pair<std::pair<int, int>, int>> walk(const ToolPath* p, Next next) {
  std::vector<std::pair<std::pair<int, int>, int>> out;
  int first = -7, last = -1;
  for (int r; (r = next(last + 1, p, &first, &last)) >= 0;) out.push_back({{first, last}, r});
  return out;
}

TEST(PathRunsTest, StretchesAndRunsByKind) {
  struct Case {
    std::string kinds;
    Runs cutStretches;  // every cutting stretch, single points included
    Runs cutRuns;       // those of two points or more
    Runs collStretches;
    Runs collRuns;
  };
  const std::vector<Case> cases = {
      {"", {}, {}, {}, {}},
      {"0", {{0, 0}}, {}, {}, {}},
      {"2", {}, {}, {}, {}},
      {"c", {}, {}, {{0, 0}}, {}},
      {"00200", {{0, 1}, {3, 4}}, {{0, 1}, {3, 4}}, {}, {}},
      // kind 3 (and 1) belong to a cutting run; a single collision point is no run
      {"0312c0", {{0, 2}, {5, 5}}, {{0, 2}}, {{4, 4}}, {}},
      {"cc0cc", {{2, 2}}, {}, {{0, 1}, {3, 4}}, {{0, 1}, {3, 4}}},
      {"2c2c2", {}, {}, {{1, 1}, {3, 3}}, {}},
      {"22000cc002", {{2, 4}, {7, 8}}, {{2, 4}, {7, 8}}, {{5, 6}}, {{5, 6}}},
      {"0202020", {{0, 0}, {2, 2}, {4, 4}, {6, 6}}, {}, {}, {}},
  };
  PairList* runs = pairListCreate(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    ToolPath* p = pathOf(c.kinds);
    std::vector<std::pair<std::pair<int, int>, int>> expectRun, expectSpan, expectColl;
    for (const auto& s : c.cutStretches) {
      expectRun.push_back({s, 1});
      expectSpan.push_back({s, s.first != s.second ? 1 : 0});
    }
    for (const auto& s : c.collStretches) expectColl.push_back({s, s.first != s.second ? 1 : 0});
    EXPECT_EQ(walk(p, pathNextRun), expectRun);
    EXPECT_EQ(walk(p, pathNextRunSpan), expectSpan);
    EXPECT_EQ(walk(p, pathNextCollisionRun), expectColl);

    const IndexPair stale{99, 99};
    pairListAppend(runs, &stale);  // cleared by the collection
    EXPECT_EQ(pathSeqCuttingRuns(runs, p), static_cast<int>(c.cutRuns.size()));
    EXPECT_EQ(pairsOf(runs), c.cutRuns);
    EXPECT_EQ(pathSeqCollisionRuns(runs, p), static_cast<int>(c.collRuns.size()));
    EXPECT_EQ(pairsOf(runs), c.collRuns);
    EXPECT_EQ(pathHasCollisionPoints(p), c.collStretches.empty() ? 0 : 1);
    pathFree(p);
  }
  growListFree(runs);
}

TEST(PathRunsTest, NextRunStartsAtFrom) {
  ToolPath* p = pathOf("00200");
  int first = -1, last = -1;
  EXPECT_EQ(pathNextRun(1, p, &first, &last), 1);  // the tail of the first run
  EXPECT_EQ(first, 1);
  EXPECT_EQ(last, 1);
  EXPECT_EQ(pathNextRunSpan(1, p, &first, &last), 0);
  EXPECT_EQ(pathNextRun(2, p, &first, &last), 1);
  EXPECT_EQ(first, 3);
  EXPECT_EQ(last, 4);
  first = last = -5;
  EXPECT_EQ(pathNextRun(5, p, &first, &last), -1);
  EXPECT_EQ(pathNextRunSpan(9, p, &first, &last), -1);
  EXPECT_EQ(pathNextCollisionRun(0, p, &first, &last), -1);
  EXPECT_EQ(first, -5);  // nothing written without a run
  EXPECT_EQ(pathNextRun(0, nullptr, &first, &last), -1);
  pathFree(p);
}

TEST(PathRunsTest, DropShortRunsByPolylineLength) {
  // Limit 0.05 (5 x a tolerance of 0.01): a run strictly shorter goes to kind 2.
  struct Case {
    const char* name;
    std::string kinds;
    std::vector<Vec3> points;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"single point", "0", {{0, 0, 0}}, "2"},
      {"coincident points", "000", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, "222"},
      {"just short", "00", {{0, 0, 0}, {0.0499, 0, 0}}, "22"},
      {"exactly the limit", "00", {{0, 0, 0}, {0.05, 0, 0}}, "00"},
      // the chord is 0.0424, the polyline 0.06: kept
      {"length along the polyline", "000", {{0, 0, 0}, {0.03, 0, 0}, {0.03, 0, 0.03}}, "000"},
      {"folded back", "000", {{0, 0, 0}, {0.03, 0, 0}, {0, 0, 0}}, "000"},
      // kind-3 points are part of the run and keep their place in its length
      {"removed point inside", "030", {{0, 0, 0}, {0.03, 0, 0}, {0.06, 0, 0}}, "030"},
      {"removed point dropped too", "03", {{0, 0, 0}, {0.01, 0, 0}}, "22"},
      // runs are measured one by one; collision and link points stay
      {"mixed",
       "00c002000",
       {{0, 0, 0}, {0.02, 0, 0}, {5, 0, 0}, {9, 0, 0}, {9, 1, 0}, {20, 0, 0}, {30, 0, 0}, {30.01, 0, 0},
        {30.02, 0, 0}},
       "22c002222"},
      {"huge coordinates", "00", {{1e7, 1e7, 1e7}, {1e7 + 0.01, 1e7, 1e7}}, "22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* p = pathOf(c.kinds, c.points);
    pathDropShortRuns(p, 0.05);
    EXPECT_EQ(kindsOf(p), c.after);
    for (int i = 0; i < p->count; ++i) {
      if (pathPointKind(p, i) != PATH_KIND_LINK) {
        EXPECT_EQ(pathPointCode(p, i), 7);
      }
    }
    pathFree(p);
  }
}

TEST(PathRunsTest, CopyRunInsertsByParameter) {
  ToolPath* src = pathOf("02c03");
  src->params[2] = 10.0;  // out of order: the copy sorts it behind point 4
  src->axes[1] = Vec3{1, 0, 0};
  ToolPath* dst = pathOf("000000");
  ASSERT_EQ(pathSeqCopyRun(dst, src, 1, 4), 0);
  ASSERT_EQ(dst->count, 4);
  const std::vector<int> order = {1, 3, 4, 2};
  for (int i = 0; i < 4; ++i) {
    const int s = order[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(dst->points[i].x, src->points[s].x);
    EXPECT_EQ(dst->params[i], src->params[s]);
    EXPECT_EQ(dst->bytes[i], src->bytes[s]);
    EXPECT_EQ(dst->axes[i].x, src->axes[s].x);
    EXPECT_EQ(pathPointKind(dst, i), pathPointKind(src, s));
  }
  EXPECT_EQ(pathPointCode(dst, 2), 7);  // the code of a kind-3 point stays
  EXPECT_EQ(pathPointCode(dst, 0), 0);  // a link point is stored without its code

  // a single point; a bad range leaves -1
  ASSERT_EQ(pathSeqCopyRun(dst, src, 0, 0), 0);
  EXPECT_EQ(dst->count, 1);
  for (const auto& r : Runs{{-1, 2}, {3, 2}, {0, 5}, {5, 5}}) EXPECT_EQ(pathSeqCopyRun(dst, src, r.first, r.second), -1);
  EXPECT_EQ(pathSeqCopyRun(nullptr, src, 0, 1), -1);

  // a source without axes gives the vertical axis and byte 0
  ToolPath* plain = pathCreate(4, 0);
  pathAppend(plain, 0.0, Vec3{1, 2, 3}, pathMakeFlag(0, 0), Vec3{1, 0, 0}, 5);
  ASSERT_EQ(pathSeqCopyRun(dst, plain, 0, 0), 0);
  EXPECT_EQ(dst->axes[0].z, 1.0);
  EXPECT_EQ(dst->bytes[0], 0);
  pathFree(plain);
  pathFree(dst);
  pathFree(src);
}

// Runs A = 0..1, B = 3..4, C = 6..7 of one path.
ToolPath* threeRuns() {
  return pathOf("00200200", {{0, 0, 0}, {1, 0, 0}, {5, 0, 0}, {10, 0, 0}, {11, 0, 0}, {15, 0, 0}, {20, 0, 0},
                             {20, 1, 0}});
}

TEST(PathRunsTest, ChooseRunNearEndThenNearMiddle) {
  ToolPath* p = threeRuns();
  PairList* runs = listOf({{0, 1}, {3, 4}, {6, 7}});
  struct Case {
    const char* name;
    Vec3 middle, end;
    double gap;
    int expected;
  };
  // E = (15, 0, 0) lies 14 from A, 4 from B and 5 from C.
  const std::vector<Case> cases = {
      {"nearest beyond the gap", {25, 0, 0}, {15, 0, 0}, 3.9, 1},
      {"only the nearest within the gap", {25, 0, 0}, {15, 0, 0}, 4.999, 1},
      {"two within the gap: nearer the middle", {25, 0, 0}, {15, 0, 0}, 5.0, 2},
      {"a run outside the gap never wins by the middle", {-5, 0, 0}, {15, 0, 0}, 6.0, 1},
      {"all within the gap", {-5, 0, 0}, {15, 0, 0}, 14.0, 0},
      // E 4.5 from B and C: ties to the first, by the end and by the middle
      {"tie beyond the gap", {25, 0, 0}, {15.5, 0, 0}, 1.0, 1},
      {"tie at the middle", {15.5, 0, 0}, {15.5, 0, 0}, 10.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* work = pathOf("000", {{100, 100, 100}, c.middle, c.end});
    EXPECT_EQ(pathSeqChooseRun(runs, p, work, c.gap), c.expected);
    pathFree(work);
  }
  // the middle is point count / 2: of four points, point 2
  ToolPath* work = pathOf("0000", {{-5, 0, 0}, {-5, 0, 0}, {25, 0, 0}, {15, 0, 0}});
  EXPECT_EQ(pathSeqChooseRun(runs, p, work, 5.0), 2);
  ToolPath* empty = pathOf("");
  EXPECT_EQ(pathSeqChooseRun(runs, p, empty, 5.0), 0);
  PairList* none = pairListCreate(1);
  EXPECT_EQ(pathSeqChooseRun(none, p, work, 5.0), 0);
  growListFree(none);
  pathFree(empty);
  pathFree(work);
  growListFree(runs);
  pathFree(p);
}

TEST(PathRunsTest, RunDistanceTakesTheLeastOfSix) {
  // P's run is the segment (0,0,0)-(10,0,0) (its middle index is 0).
  ToolPath* p = pathOf("00", {{0, 0, 0}, {10, 0, 0}});
  struct Case {
    const char* name;
    std::vector<Vec3> w;
    int wf, wl;
    double expected;
  };
  const std::vector<Case> cases = {
      // only the middle point W[(1 + 4) / 2] comes within 1; the ends of W are 10
      // and 20 away, the ends of P 50 / sqrt(106) from W's polyline
      {"middle of the other run", {{0, 100, 0}, {0, 10, 0}, {5, 1, 0}, {10, 10, 0}, {10, 20, 0}}, 1, 4, 1.0},
      {"end of the other run", {{12, 0, 0}, {20, 0, 0}}, 0, 1, 2.0},
      // W's ends and middle lie sqrt(901) away; P's end (10,0,0) lies 1 from W's segment
      {"end of this run", {{0, 3, 0}, {20, 3, 0}, {11, -30, 0}, {11, 30, 0}}, 2, 3, 1.0},
      // crossing runs: only points are measured, so the ends of W give 1, not 0
      {"crossing runs", {{5, -1, 0}, {5, 1, 0}}, 0, 1, 1.0},
      {"points outside the run ignored", {{1, 0, 0}, {0, 7, 0}, {10, 7, 0}}, 1, 2, 7.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* w = pathOf(std::string(c.w.size(), '0'), c.w);
    EXPECT_NEAR(pathSeqRunDistance(p, 0, 1, w, c.wf, c.wl), c.expected, 1e-12);
    EXPECT_NEAR(pathSeqRunDistance(w, c.wf, c.wl, p, 0, 1), c.expected, 1e-12);
    pathFree(w);
  }
  ToolPath* empty = pathOf("");
  EXPECT_EQ(pathSeqRunDistance(p, 0, 1, empty, 0, 0), 0.0);
  pathFree(empty);
  pathFree(p);
}

TEST(PathRunsTest, PrevRunDistanceOverEveryRun) {
  ToolPath* prev = threeRuns();
  ToolPath* p = pathOf("00", {{10, 5, 0}, {11, 5, 0}});  // 5 from B, sqrt(81 + 16) from C
  PairList* runs = listOf({{0, 1}, {6, 7}});
  EXPECT_NEAR(pathSeqPrevRunDistance(runs, prev, p, 0, 1), std::sqrt(97.0), 1e-12);
  const IndexPair b{3, 4};
  pairListAppend(runs, &b);
  EXPECT_NEAR(pathSeqPrevRunDistance(runs, prev, p, 0, 1), 5.0, 1e-12);
  ToolPath* empty = pathOf("");
  PairList* none = pairListCreate(1);
  EXPECT_EQ(pathSeqPrevRunDistance(runs, nullptr, p, 0, 1), 100000.0);
  EXPECT_EQ(pathSeqPrevRunDistance(runs, empty, p, 0, 1), 100000.0);
  EXPECT_EQ(pathSeqPrevRunDistance(none, prev, p, 0, 1), 100000.0);
  EXPECT_EQ(pathSeqPrevRunDistance(nullptr, prev, p, 0, 1), 100000.0);
  growListFree(none);
  pathFree(empty);
  growListFree(runs);
  pathFree(p);
  pathFree(prev);
}

TEST(PathRunsTest, OtherRunsLeaveOneOut) {
  PairList* runs = listOf({{0, 1}, {3, 4}, {6, 7}});
  PairList* dst = listOf({{50, 60}});
  const std::vector<std::pair<int, Runs>> cases = {
      {0, {{3, 4}, {6, 7}}}, {1, {{0, 1}, {6, 7}}}, {2, {{0, 1}, {3, 4}}}, {3, {{0, 1}, {3, 4}, {6, 7}}}};
  for (const auto& c : cases) {
    pathSeqOtherRuns(dst, runs, c.first);
    EXPECT_EQ(pairsOf(dst), c.second) << c.first;
  }
  growListFree(dst);
  growListFree(runs);
}

TEST(PathRunsTest, RisesFirstBeyondFive) {
  struct Case {
    std::vector<double> z;
    int first, last, expected;
  };
  const std::vector<Case> cases = {
      {{0, 3, 6}, 0, 2, 1},          {{0, -6, 10}, 0, 2, 0},  {{0, 5, -5, 5}, 0, 3, 0},  // 5 is not more than 5
      {{0, 5.001}, 0, 1, 1},         {{0, -5.001, 9}, 0, 2, 0}, {{0, 1, 2}, 0, 2, 0},
      {{100, 0, 6}, 1, 2, 1},        {{0, 1, 10}, 0, 1, 0},   {{7}, 0, 0, 0},
      {{1e6, 1e6 + 4, 1e6 + 5.5}, 0, 2, 1},
  };
  for (const Case& c : cases) {
    std::vector<Vec3> pts;
    for (double z : c.z) pts.push_back(Vec3{0, 0, z});
    ToolPath* p = pathOf(std::string(pts.size(), '0'), pts);
    EXPECT_EQ(pathSeqRisesFirst(p, c.first, c.last), c.expected) << c.z.size() << " from " << c.first;
    pathFree(p);
  }
}

TEST(PathRunsTest, WidenRunByOneNeighbourEachSide) {
  struct Case {
    std::string kinds;
    int first, last;
    std::string after;
    int newFirst, newLast;
  };
  const std::vector<Case> cases = {
      {"0cc0", 1, 2, "cccc", 0, 3},   {"2cc2", 1, 2, "2cc2", 1, 2}, {"cc", 0, 1, "cc", 0, 1},
      {"3cc1", 1, 2, "cccc", 0, 3},   {"00c02", 2, 2, "0ccc2", 1, 3}, {"20cc00", 2, 3, "2cccc0", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kinds);
    ToolPath* p = pathOf(c.kinds);
    int first = c.first, last = c.last;
    pathSeqWidenRun(&last, &first, p);
    EXPECT_EQ(first, c.newFirst);
    EXPECT_EQ(last, c.newLast);
    EXPECT_EQ(kindsOf(p), c.after);
    for (int i = 0; i < p->count; ++i) {
      if (pathPointKind(p, i) != PATH_KIND_LINK) {
        EXPECT_EQ(pathPointCode(p, i), 7);
      }
    }
    pathFree(p);
  }
}

}  // namespace
