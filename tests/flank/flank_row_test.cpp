#include "flank/flank_row.h"

#include "grid_fixture.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

using namespace gridtest;

namespace {

TEST(PathNextCutRun, RunsBetweenGaps) {
  // kinds: 2 2 0 0 0 2 0 2 2 0 0
  const std::vector<int> kinds = {2, 2, 0, 0, 0, 2, 0, 2, 2, 0, 0};
  RowSpec r{0, {}, kinds};
  for (size_t i = 0; i < kinds.size(); ++i) r.s.push_back(double(i));
  ToolPath* p = rowPath(r, 1);
  struct Case {
    int from, result, first, last;
  } cases[] = {
      {-3, 1, 2, 4}, {0, 1, 2, 4}, {3, 1, 3, 4}, {5, 1, 6, 6}, {7, 1, 9, 10}, {10, 1, 10, 10}, {11, 0, -7, -7},
  };
  for (const Case& c : cases) {
    int pos = c.from, end = -7;
    EXPECT_EQ(pathNextCutRun(p, &end, &pos), c.result) << "from " << c.from;
    if (c.result) {
      EXPECT_EQ(pos, c.first) << "from " << c.from;
      EXPECT_EQ(end, c.last) << "from " << c.from;
    } else {
      EXPECT_EQ(end, -7) << "untouched";
    }
  }
  int pos = 0, end = 0;
  EXPECT_EQ(pathNextCutRun(nullptr, &end, &pos), 0);
  pathFree(p);
}

TEST(FlankRowInit, IntervalsFromCuttingRuns) {
  struct Case {
    const char* name;
    RowSpec spec;
    std::vector<std::pair<double, double>> runs;  // expected running ranges
    std::vector<std::pair<int, int>> flags;       // expected start / end flags
  } cases[] = {
      {"all gaps", {3, {0, 1, 2, 3}, {2, 2, 2, 2}}, {}, {}},
      {"one isolated cutting point", {3, {0, 1, 2, 3}, {2, 0, 2, 2}}, {}, {}},
      {"isolated points at both ends", {3, {0, 1, 2, 3}, {0, 2, 2, 0}}, {}, {}},
      {"one run over the whole row", {3, {0, 1, 2, 3}, {0, 0, 0, 0}}, {{0, 3}}, {{1, 1}}},
      {"runs at both ends and one inside",
       {3, {0, 1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 2, 0, 0, 2, 2, 0, 0}},
       {{0, 1}, {3, 4}, {7, 8}},
       {{1, 0}, {0, 0}, {0, 1}}},
      {"run whose ends share one parameter", {3, {0, 1, 1, 1, 2, 3}, {0, 2, 0, 0, 2, 0}}, {}, {}},
      {"tiny and huge parameters", {3, {-1e12, 1e-9, 2e-9, 1e12}, {2, 0, 0, 2}}, {{1e-9, 2e-9}}, {{0, 0}}},
  };
  for (const Case& c : cases) {
    for (int direction = 0; direction < 2; ++direction) {
      BoundaryArena* arena = boundaryArenaCreate();
      ToolPath* p = rowPath(c.spec, direction);
      FlankRow* row = flankRowInit(arena, p, direction, c.spec.param);
      ASSERT_NE(row, nullptr) << c.name;
      EXPECT_EQ(row->direction, direction);
      EXPECT_EQ(row->param, c.spec.param);
      ASSERT_EQ(row->count, static_cast<int>(c.runs.size())) << c.name;
      for (int k = 0; k < row->count; ++k) {
        const NodePair* pair = row->pairs[k];
        const BoundaryNode* a = pair->start;
        const BoundaryNode* b = pair->end;
        EXPECT_EQ(a->next, b);
        EXPECT_EQ(b->prev, a);
        EXPECT_EQ(a->owner, pair);
        EXPECT_EQ(nodePairRunsAlongU(pair), direction);
        EXPECT_EQ(boundaryNodeRunCoord(a), c.runs[k].first) << c.name;
        EXPECT_EQ(boundaryNodeRunCoord(b), c.runs[k].second) << c.name;
        EXPECT_EQ(nodePairConstCoord(pair), c.spec.param);
        EXPECT_EQ(a->flag, c.flags[k].first) << c.name << " interval " << k;
        EXPECT_EQ(b->flag, c.flags[k].second) << c.name << " interval " << k;
        // Point and axis of the path.
        double s = c.runs[k].first;
        Vec3 want = direction == 1 ? Vec3{s, c.spec.param, -s} : Vec3{c.spec.param, s, -s};
        EXPECT_EQ(a->point.x, want.x);
        EXPECT_EQ(a->point.y, want.y);
        EXPECT_EQ(a->point.z, want.z);
        EXPECT_EQ(a->vector.z, 1.0);
        EXPECT_EQ(a->partner, nullptr);
      }
      pathFree(p);
      boundaryArenaFree(arena);
    }
  }
}

TEST(FlankRowInit, PathWithoutAxesGivesZeroVectors) {
  BoundaryArena* arena = boundaryArenaCreate();
  ToolPath* p = rowPath(solidRow(1, 0, 2), 1, false);
  FlankRow* row = flankRowInit(arena, p, 1, 1);
  ASSERT_EQ(row->count, 1);
  for (const BoundaryNode* n : {row->pairs[0]->start, row->pairs[0]->end}) {
    EXPECT_EQ(n->vector.x, 0.0);
    EXPECT_EQ(n->vector.y, 0.0);
    EXPECT_EQ(n->vector.z, 0.0);
  }
  EXPECT_EQ(flankRowInit(nullptr, p, 1, 1), nullptr);
  EXPECT_EQ(flankRowInit(arena, nullptr, 1, 1), nullptr);
  pathFree(p);
  boundaryArenaFree(arena);
}

// A list of rows at 0, 1 and 2 (rows of constant v with one interval each).
void threeRows(Grid& g) {
  for (double x : {0.0, 1.0, 2.0}) ASSERT_GE(g.add(1, solidRow(x, 0, 4)), 0);
}

TEST(RowListFind, BinarySearchWithinTolerance) {
  Grid g;
  EXPECT_EQ(rowListFind(&g.vRows, 0.0), nullptr) << "empty list";
  threeRows(g);
  struct Case {
    double x;
    int row;  // -1: null
  } cases[] = {
      {0.0, 0},        {1.0, 1},          {2.0, 2},           {-1e9, 0},        {-0.5, 0},     {-2e-5, 0},
      {1 + 9e-6, 1},   {1 - 9e-6, 1},     {1 + 2e-5, -1},     {1 - 2e-5, -1},   {0.5, -1},     {2 + 9e-6, 2},
      {2 + 2e-5, -1},  {1e9, -1},         {1.5, -1},
  };
  for (const Case& c : cases) {
    FlankRow* want = c.row < 0 ? nullptr : g.vRows.rows[c.row];
    EXPECT_EQ(rowListFind(&g.vRows, c.x), want) << "x = " << c.x;
  }
}

TEST(RowListInsertSorted, PositionsAndMerges) {
  struct Case {
    double x;
    int position;
    int count;  // rows afterwards
  } cases[] = {
      {3.0, 3, 4},          // far above the last: appended
      {2 + 2e-5, 3, 4},     // more than 1e-5 above the last: appended
      {2 + 5e-6, 2, 3},     // within 1e-5 of the last: merged
      {-5.0, 0, 4},         // below the first: inserted first
      {-5e-6, 0, 3},        // below the first but within 1e-5: merged
      {0.5, 1, 4},          // between two rows
      {1 - 9e-6, 1, 3},     // within 1e-5 of a middle row: merged
      {1 + 9.9e-6, 1, 3},
      {1.5, 2, 4},
  };
  for (const Case& c : cases) {
    Grid g;
    threeRows(g);
    // The new row's interval lies beyond the listed ones, so a merge keeps it.
    int position = g.add(1, solidRow(c.x, 10, 12));
    EXPECT_EQ(position, c.position) << "x = " << c.x;
    EXPECT_EQ(g.vRows.count, c.count) << "x = " << c.x;
    expectWellFormed(g.vRows, g.uRows, true, "insert");
    const FlankRow* row = g.vRows.rows[position];
    bool merged = c.count == 3;
    ASSERT_EQ(row->count, merged ? 2 : 1);
    EXPECT_EQ(row->pairs[row->count - 1]->start->u, 10.0);
    if (!merged) {
      EXPECT_EQ(row->param, c.x);
    }
  }
}

TEST(RowListInsertSorted, InterleavedInsertsKeepTheOrder) {
  TestRng rng(27);
  Grid g;
  std::set<double> params;
  for (int i = 0; i < 200; ++i) {
    double x = std::floor(rng.uniform(-100, 100)) * 0.5;  // repeats merge
    ASSERT_GE(g.add(1, solidRow(x, 0, 1)), 0);
    params.insert(x);
  }
  ASSERT_EQ(g.vRows.count, static_cast<int>(params.size()));
  int i = 0;
  for (double x : params) EXPECT_EQ(g.vRows.rows[i++]->param, x);
  for (double x : params) EXPECT_EQ(rowListFind(&g.vRows, x)->param, x);
}

TEST(RowListInsertSorted, MergeKeepsRunningOrderAndDropsOverlaps) {
  Grid g;
  ASSERT_EQ(g.add(1, runsRow(5, {{0, 1}, {3, 4}})), 0);
  // Same parameter within 1e-5: between, overlapping, beyond, before, and
  // touching within 1e-5.
  ASSERT_EQ(g.add(1, runsRow(5 + 4e-6, {{-2, -1}, {1 + 5e-6, 1.2}, {1.5, 2.5}, {3.5, 5}, {6, 7}})), 0);
  ASSERT_EQ(g.vRows.count, 1);
  const FlankRow* row = g.vRows.rows[0];
  std::vector<std::pair<double, double>> got;
  for (int k = 0; k < row->count; ++k) got.push_back({row->pairs[k]->start->u, row->pairs[k]->end->u});
  std::vector<std::pair<double, double>> want = {{-2, -1}, {0, 1}, {1.5, 2.5}, {3, 4}, {6, 7}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(rowListInsertSorted(nullptr, nullptr, nullptr), -1);
}

// Hand-made grid: rows of constant v at 0, 1.5, 3 and rows of constant u at
// 0.25, 2, 3.5, 5, some with gaps.
void handGrid(Grid& g) {
  g.add(1, solidRow(0, 0, 4));
  g.add(1, runsRow(1.5, {{0, 1.2}, {2.5, 4}}));
  g.add(1, solidRow(3, 0.5, 4));
  g.add(0, solidRow(0.25, -1, 4));
  g.add(0, runsRow(2, {{-1, 1}, {2, 4}}));
  g.add(0, solidRow(3.5, 0.5, 3.5));
  g.add(0, solidRow(5, 0, 3));
}

TEST(RowListSplitAll, HandGridCrossings) {
  Grid g;
  handGrid(g);
  ASSERT_EQ(g.uRows.count, 4);
  ASSERT_EQ(g.vRows.count, 3);
  ASSERT_EQ(rowListSplitAll(&g.uRows, &g.vRows, kTol), 0);
  // Worked by hand: (u row, interval, v row, interval, u, v).
  std::vector<std::tuple<int, int, int, int, double, double>> want = {
      {0, 0, 0, 0, 0.25, 0.0}, {0, 0, 1, 0, 0.25, 1.5}, {1, 0, 0, 0, 2.0, 0.0},
      {1, 1, 2, 0, 2.0, 3.0},  {2, 0, 1, 1, 3.5, 1.5},  {2, 0, 2, 0, 3.5, 3.0},
  };
  std::vector<std::tuple<int, int, int, int, double, double>> got;
  for (const gridref::Crossing& x : gridCrossings(g.uRows, g.vRows))
    got.push_back({x.splitRow, x.splitIndex, x.crossRow, x.crossIndex, x.u, x.v});
  EXPECT_EQ(got, want);
  std::vector<std::tuple<int, int, int, int, double, double>> ref;
  for (const gridref::Crossing& x : gridref::crossingsAllPairs(segments(g.uRows), segments(g.vRows), false, kTol))
    ref.push_back({x.splitRow, x.splitIndex, x.crossRow, x.crossIndex, x.u, x.v});
  EXPECT_EQ(ref, want);
  expectWellFormed(g.uRows, g.vRows, true, "u rows");
  expectWellFormed(g.vRows, g.uRows, true, "v rows");
  // The chains of the rows of constant v, in running order.
  EXPECT_EQ(chainCoords(g.vRows.rows[0]->pairs[0]), (std::vector<double>{0, 0.25, 2, 4}));
  EXPECT_EQ(chainCoords(g.vRows.rows[1]->pairs[0]), (std::vector<double>{0, 0.25, 1.2}));
  EXPECT_EQ(chainCoords(g.vRows.rows[1]->pairs[1]), (std::vector<double>{2.5, 3.5, 4}));
  EXPECT_EQ(chainCoords(g.vRows.rows[2]->pairs[0]), (std::vector<double>{0.5, 2, 3.5, 4}));
  EXPECT_EQ(chainCoords(g.uRows.rows[3]->pairs[0]), (std::vector<double>{0, 3}));
  // A crossing found again returns the same interval of the crossing rows.
  EXPECT_EQ(rowListFindCrossing(-1, 4, 0.25, &g.vRows, kTol), g.vRows.rows[0]->pairs[0]);
  EXPECT_EQ(rowListFindCrossing(0.1, 4, 0.25, &g.vRows, kTol), g.vRows.rows[1]->pairs[0]);
  EXPECT_EQ(rowListFindCrossing(1.6, 4, 0.25, &g.vRows, kTol), nullptr);
  EXPECT_EQ(rowListFindCrossing(0, 3, 5, &g.vRows, kTol), nullptr);
}

// Random grids against the all-pairs reference. The samples of each row
// include the other direction's row parameters and points 5e-6 and 2e-5 off
// them, so run ends fall on, just inside and just outside the tolerance of a
// crossing; the scale runs from tiny to huge coordinates.
TEST(RowListSplitAll, RandomGridsMatchTheAllPairsReference) {
  TestRng rng(104);
  for (double scale : {1.0, 1e-3, 1e6, 1e12}) {
    for (int trial = 0; trial < 40; ++trial) {
      int nRows[2] = {2 + static_cast<int>(rng.next() % 7), 2 + static_cast<int>(rng.next() % 7)};
      std::vector<double> params[2];
      for (int d = 0; d < 2; ++d) {
        double x = rng.uniform(-1, 1) * scale;
        for (int i = 0; i < nRows[d]; ++i) {
          params[d].push_back(x);
          x += rng.uniform(0.5, 2.0) * scale;
        }
      }
      std::vector<RowSpec> specs[2];
      Grid g;
      for (int d = 0; d < 2; ++d) {
        const std::vector<double>& other = params[1 - d];
        double lo = other.front() - scale, hi = other.back() + scale;
        for (double x : params[d]) {
          std::set<double> s;
          for (int k = 0; k <= 12; ++k) s.insert(lo + (hi - lo) * k / 12);
          for (double y : other)
            for (double off : {0.0, 5e-6, -5e-6, 2e-5, -2e-5}) s.insert(y + off);
          RowSpec r{x, std::vector<double>(s.begin(), s.end()), {}};
          int kind = 0;
          for (size_t k = 0; k < r.s.size(); ++k) {
            if (rng.next() % 4 == 0) kind = 2 - kind;
            r.kinds.push_back(kind);
          }
          specs[d].push_back(r);
          ASSERT_GE(g.add(d, r), 0);
        }
      }
      ASSERT_EQ(rowListSplitAll(&g.uRows, &g.vRows, kTol), 0);
      // The intervals as sampled, then the crossings, against the reference.
      std::vector<gridref::Segment> uSeg = specSegments(specs[0]), vSeg = specSegments(specs[1]);
      std::vector<gridref::Segment> uGot = segments(g.uRows), vGot = segments(g.vRows);
      ASSERT_EQ(uGot.size(), uSeg.size());
      ASSERT_EQ(vGot.size(), vSeg.size());
      for (size_t i = 0; i < uSeg.size(); ++i) {
        EXPECT_EQ(uGot[i].lo, uSeg[i].lo);
        EXPECT_EQ(uGot[i].hi, uSeg[i].hi);
      }
      std::vector<gridref::Crossing> want = gridref::crossingsAllPairs(uSeg, vSeg, false, kTol);
      std::vector<gridref::Crossing> got = gridCrossings(g.uRows, g.vRows);
      ASSERT_EQ(got.size(), want.size()) << "scale " << scale << " trial " << trial;
      for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(std::tie(got[i].splitRow, got[i].splitIndex, got[i].crossRow, got[i].crossIndex),
                  std::tie(want[i].splitRow, want[i].splitIndex, want[i].crossRow, want[i].crossIndex))
            << "scale " << scale << " trial " << trial << " crossing " << i;
        EXPECT_EQ(got[i].u, want[i].u);
        EXPECT_EQ(got[i].v, want[i].v);
      }
      // Each crossing once on the other side as well.
      EXPECT_EQ(gridCrossings(g.vRows, g.uRows).size(), want.size());
      expectWellFormed(g.uRows, g.vRows, true, "u rows");
      expectWellFormed(g.vRows, g.uRows, true, "v rows");
      if (HasFailure()) return;
    }
  }
}

// Random grids that grow by inserted rows of either direction, each split
// against the other list and stitched to its neighbours, as the refinement
// does. Every crossing that the all-pairs reference finds for an inserted
// row's intervals is in the grid; every other crossing node is a join, next
// to an end of one of its two intervals; the chains stay well formed.
TEST(RowListStitchNeighbours, RandomInsertionsKeepEveryCrossingAndJoinOnlyAtEnds) {
  TestRng rng(2718);
  int joins = 0, inserted = 0;
  for (int trial = 0; trial < 60; ++trial) {
    Grid g;
    auto randomRow = [&](double param, double lo, double hi) {
      RowSpec r{param, {}, {}};
      int n = 4 + static_cast<int>(rng.next() % 12);
      int kind = 0;
      for (int k = 0; k <= n; ++k) {
        r.s.push_back(lo + (hi - lo) * k / n);
        if (rng.next() % 5 == 0) kind = 2 - kind;
        r.kinds.push_back(kind);
      }
      return r;
    };
    for (int d = 0; d < 2; ++d)
      for (int i = 0; i < 3 + static_cast<int>(rng.next() % 3); ++i) ASSERT_GE(g.add(d, randomRow(2.0 * i, -1, 9)), 0);
    ASSERT_EQ(rowListSplitAll(&g.uRows, &g.vRows, kTol), 0);
    std::vector<std::pair<int, double>> added;
    for (int k = 0; k < 6; ++k) {
      int d = static_cast<int>(rng.next() % 2);
      FlankRowList& list = g.list(d);
      // Between two rows (or just beyond the last), never within 1e-5 of one.
      double param = rng.uniform(-0.5, list.rows[list.count - 1]->param + 1.0);
      if (rowListFind(&list, param) && std::fabs(rowListFind(&list, param)->param - param) <= kTol) continue;
      int position = g.add(d, randomRow(param, -1, 9));
      ASSERT_GE(position, 0);
      ASSERT_EQ(list.rows[position]->param, param);
      ASSERT_EQ(flankRowSplit(list.rows[position], &g.list(1 - d), kTol), 0);
      ASSERT_GE(rowListStitchNeighbours(&list, position), 0);
      added.push_back({d, param});
      ++inserted;
    }
    expectWellFormed(g.uRows, g.vRows, false, "u rows");
    expectWellFormed(g.vRows, g.uRows, false, "v rows");
    // Crossings of the inserted rows by the reference, with the intervals as
    // they are now listed.
    for (const std::pair<int, double>& a : added) {
      int d = a.first;
      const FlankRowList& list = g.list(d);
      const FlankRowList& other = g.list(1 - d);
      std::vector<gridref::Segment> mine = segments(list), theirs = segments(other);
      std::vector<gridref::Segment> row;
      for (const gridref::Segment& sg : mine)
        if (sg.rowParam == a.second) row.push_back(sg);
      std::vector<gridref::Crossing> want = gridref::crossingsAllPairs(row, theirs, d == 1, kTol);
      std::vector<gridref::Crossing> got = gridCrossings(list, other);
      for (const gridref::Crossing& w : want) {
        bool found = false;
        for (const gridref::Crossing& x : got)
          found = found || (x.splitRow == w.splitRow && x.splitIndex == w.splitIndex && x.crossRow == w.crossRow &&
                            x.crossIndex == w.crossIndex && x.u == w.u && x.v == w.v);
        EXPECT_TRUE(found) << "trial " << trial << " row " << w.splitRow << " interval " << w.splitIndex
                           << " crossing row " << w.crossRow;
      }
    }
    // Every crossing node that no interval geometry asks for is a join: an
    // end of one of its two intervals lies next to it, or beyond joins only
    // (a stitch may join an interval end that a join already carried on).
    std::set<const BoundaryNode*> geometric;
    for (int d = 0; d < 2; ++d) {
      const FlankRowList& list = g.list(d);
      std::vector<gridref::Crossing> all =
          gridref::crossingsAllPairs(segments(list), segments(g.list(1 - d)), d == 1, kTol);
      PairIndex theirs = indexPairs(g.list(1 - d));
      for (int i = 0; i < list.count; ++i)
        for (int k = 0; k < list.rows[i]->count; ++k) {
          const NodePair* pair = list.rows[i]->pairs[k];
          for (const BoundaryNode* n = pair->start->next; n != pair->end; n = n->next) {
            std::pair<int, int> rk = theirs[n->partner->owner];
            for (const gridref::Crossing& x : all)
              if (x.splitRow == i && x.splitIndex == k && x.crossRow == rk.first && x.crossIndex == rk.second) {
                geometric.insert(n);
                geometric.insert(n->partner);
              }
          }
        }
    }
    auto reachesEnd = [&geometric](const BoundaryNode* n) {
      const BoundaryNode* m = n->prev;
      while (m != n->owner->start && !geometric.count(m)) m = m->prev;
      if (m == n->owner->start) return true;
      m = n->next;
      while (m != n->owner->end && !geometric.count(m)) m = m->next;
      return m == n->owner->end;
    };
    for (int d = 0; d < 2; ++d) {
      const FlankRowList& list = g.list(d);
      for (int i = 0; i < list.count; ++i)
        for (int k = 0; k < list.rows[i]->count; ++k) {
          const NodePair* pair = list.rows[i]->pairs[k];
          for (const BoundaryNode* n = pair->start->next; n != pair->end; n = n->next) {
            if (geometric.count(n)) continue;
            ++joins;
            EXPECT_TRUE(reachesEnd(n) || reachesEnd(n->partner))
                << "trial " << trial << " direction " << d << " at " << n->u << ", " << n->v;
          }
        }
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(inserted, 200);
  EXPECT_GT(joins, 20);
}

// An interval of the middle row c starts (ends) between two crossing
// intervals K and J while both neighbouring rows reach K: splitting row c
// after its neighbours joins the interval end to K, next to the end in c's
// chain and between K's crossings with the neighbours. `direction` is the
// direction of the rows L (at 0), c (at 1) and U (at 2); the crossing rows
// are K (0), J (1), J2 (2), K2 (3).
struct LinkEndCase {
  int direction;
  bool upperReachesK;  // U reaches K (else no join at the start)
  bool kWhole;         // K is one interval (else split at row c: no join at the start)
};

void linkEndGrid(Grid& g, const LinkEndCase& c, FlankRow** middle) {
  int d = c.direction, o = 1 - d;
  g.add(d, solidRow(0, -0.5, 3.5));
  g.add(d, c.upperReachesK ? solidRow(2, -0.5, 3.5) : solidRow(2, 0.5, 3.5));
  g.add(o, c.kWhole ? solidRow(0, -0.5, 2.5) : runsRow(0, {{-0.5, 0.5}, {1.5, 2.5}}));
  g.add(o, solidRow(1, -0.5, 2.5));
  g.add(o, solidRow(2, -0.5, 2.5));
  g.add(o, solidRow(3, -0.5, 2.5));
  ASSERT_EQ(rowListSplitAll(&g.list(d), &g.list(o), kTol), 0);
  ToolPath* p = rowPath(solidRow(1, 0.5, 2.5), d);
  *middle = flankRowInit(g.arena, p, d, 1);
  pathFree(p);
  int position = -1;
  ASSERT_EQ(rowListInsertSorted(&g.list(d), *middle, &position), 0);
  ASSERT_EQ(position, 1);
}

TEST(NodePairSplitAtRows, JoinsIntervalEndsToTheCrossingIntervalBeside) {
  const LinkEndCase cases[] = {
      {1, true, true}, {0, true, true}, {1, false, true}, {0, false, true}, {1, true, false}, {0, true, false},
  };
  for (const LinkEndCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << c.direction << " upper reaches K " << c.upperReachesK
                                    << " K whole " << c.kWhole);
    Grid g;
    FlankRow* middle = nullptr;
    linkEndGrid(g, c, &middle);
    int d = c.direction, o = 1 - d;
    ASSERT_EQ(nodePairSplitAtRows(middle->pairs[0], &g.list(o), kTol), 1) << "the end is joined to K2";
    bool startJoined = c.upperReachesK && c.kWhole;
    std::vector<double> want = startJoined ? std::vector<double>{0.5, 0, 1, 2, 3, 2.5} : std::vector<double>{0.5, 1, 2, 3, 2.5};
    EXPECT_EQ(chainCoords(middle->pairs[0]), want);
    // Partners: the crossing rows by their parameters.
    for (const BoundaryNode* n = middle->pairs[0]->start->next; n != middle->pairs[0]->end; n = n->next) {
      ASSERT_NE(n->partner, nullptr);
      EXPECT_EQ(n->partner->partner, n);
      EXPECT_EQ(nodePairConstCoord(n->partner->owner), boundaryNodeRunCoord(n));
      EXPECT_EQ(d == 1 ? n->v : n->u, 1.0);
    }
    // K2 (and K when joined) hold the new node between their crossings with
    // L and U: running order kept.
    FlankRowList& cross = g.list(o);
    const NodePair* k2 = cross.rows[3]->pairs[0];
    EXPECT_EQ(chainCoords(k2), (std::vector<double>{-0.5, 0, 1, 2, 2.5}));
    const NodePair* k = cross.rows[0]->pairs[0];
    if (startJoined) {
      EXPECT_EQ(chainCoords(k), (std::vector<double>{-0.5, 0, 1, 2, 2.5}));
    }
    expectWellFormed(g.list(d), cross, false, "rows");
    expectWellFormed(cross, g.list(d), true, "crossing rows");
  }
}

// Stitching: rows of constant v at 0 (before), 2 (after) and the inserted
// row at 1; rows of constant u at 0, 2, 4 reach through all three, the one
// at 1 stops at v = 0.5 (between the row before and the inserted row), the
// one at 3 starts at v = 1.5 (between the inserted row and the row after).
TEST(RowListStitchNeighbours, JoinsCrossingIntervalsThatStopShort) {
  for (int d = 0; d < 2; ++d) {
    SCOPED_TRACE(testing::Message() << "direction " << d);
    int o = 1 - d;
    Grid g;
    g.add(d, solidRow(0, -0.5, 4.5));
    g.add(d, solidRow(2, -0.5, 4.5));
    g.add(o, solidRow(0, -0.5, 2.5));
    g.add(o, solidRow(1, -0.5, 0.5));
    g.add(o, solidRow(2, -0.5, 2.5));
    g.add(o, solidRow(3, 1.5, 2.5));
    g.add(o, solidRow(4, -0.5, 2.5));
    ASSERT_EQ(rowListSplitAll(&g.list(d), &g.list(o), kTol), 0);
    int position = g.add(d, solidRow(1, -0.5, 4.5));
    ASSERT_EQ(position, 1);
    FlankRow* row = g.list(d).rows[1];
    ASSERT_EQ(flankRowSplit(row, &g.list(o), kTol), 0);
    EXPECT_EQ(chainCoords(row->pairs[0]), (std::vector<double>{-0.5, 0, 2, 4, 4.5}));
    ASSERT_EQ(rowListStitchNeighbours(&g.list(d), position), 2);
    // The inserted row now crosses all five; the short ones hold a node at
    // the inserted row next to their stopping end.
    EXPECT_EQ(chainCoords(row->pairs[0]), (std::vector<double>{-0.5, 0, 1, 2, 3, 4, 4.5}));
    for (const BoundaryNode* n = row->pairs[0]->start->next; n != row->pairs[0]->end; n = n->next) {
      ASSERT_NE(n->partner, nullptr);
      EXPECT_EQ(n->partner->partner, n);
      EXPECT_EQ(nodePairConstCoord(n->partner->owner), boundaryNodeRunCoord(n));
    }
    FlankRowList& cross = g.list(o);
    EXPECT_EQ(chainCoords(cross.rows[1]->pairs[0]), (std::vector<double>{-0.5, 0, 1, 0.5}));
    EXPECT_EQ(chainCoords(cross.rows[3]->pairs[0]), (std::vector<double>{1.5, 1, 2, 2.5}));
    EXPECT_EQ(cross.rows[1]->pairs[0]->end->prev->partner->owner, row->pairs[0]);
    EXPECT_EQ(cross.rows[3]->pairs[0]->start->next->partner->owner, row->pairs[0]);
    // Nothing left to join.
    EXPECT_EQ(rowListStitchNeighbours(&g.list(d), position), 0);
    EXPECT_EQ(rowListStitchNeighbours(&g.list(d), 3), -1);
    EXPECT_EQ(rowListStitchNeighbours(&g.list(d), -1), -1);
    expectWellFormed(g.list(d), cross, true, "rows");
    expectWellFormed(cross, g.list(d), false, "crossing rows");
  }
}

// Without two reaching crossings on one interval of the inserted row there is
// nothing to join: the inserted row has a gap over the short crossing interval.
TEST(RowListStitchNeighbours, NoJoinAcrossAGapOfTheInsertedRow) {
  Grid g;
  g.add(1, solidRow(0, -0.5, 4.5));
  g.add(1, solidRow(2, -0.5, 4.5));
  g.add(0, solidRow(0, -0.5, 2.5));
  g.add(0, solidRow(1, -0.5, 0.5));
  g.add(0, solidRow(2, -0.5, 2.5));
  ASSERT_EQ(rowListSplitAll(&g.vRows, &g.uRows, kTol), 0);
  int position = g.add(1, runsRow(1, {{-0.5, 0.8}, {1.2, 4.5}}));
  ASSERT_EQ(flankRowSplit(g.vRows.rows[position], &g.uRows, kTol), 0);
  EXPECT_EQ(rowListStitchNeighbours(&g.vRows, position), 0);
  EXPECT_EQ(chainCoords(g.uRows.rows[1]->pairs[0]), (std::vector<double>{-0.5, 0, 0.5}));
}

// An allocation failure at every allocation of a grid's construction: the
// failing step reports it, the grid stays well formed and is destroyed
// without a leak (the sanitizer build checks that).
TEST(FlankGrid, AllocationFailureAtEachStep) {
  int completed = 0;
  long n = 0;
  for (; n < 100000 && !completed; ++n) {
    Grid g;
    memTestFailAfter(n);
    bool failed = false;
    auto step = [&](bool ok) {
      if (!ok) failed = true;
      return ok;
    };
    handGrid(g);
    if (step(g.uRows.count == 4 && g.vRows.count == 3) && step(rowListSplitAll(&g.uRows, &g.vRows, kTol) == 0)) {
      int position = g.add(1, runsRow(0.75, {{0, 1}, {2.2, 4}}));
      if (step(position >= 0) && step(flankRowSplit(g.vRows.rows[position], &g.uRows, kTol) == 0) &&
          step(rowListStitchNeighbours(&g.vRows, position) >= 0)) {
        g.rings = ringListCreate();
        BoundaryNode* entry = g.rings ? makeRing(g.arena, {g.vRows.rows[0]->pairs[0]->start, g.vRows.rows[0]->pairs[0]->end}) : nullptr;
        if (step(entry != nullptr) && step(ringListAppend(g.rings, entry) == 0)) completed = 1;
      }
    }
    memTestFailAfter(-1);
    EXPECT_TRUE(failed || completed);
    expectWellFormed(g.uRows, g.vRows, false, "u rows after failure " + std::to_string(n));
    expectWellFormed(g.vRows, g.uRows, false, "v rows after failure " + std::to_string(n));
    if (HasFailure()) return;
  }
  EXPECT_EQ(completed, 1);
  EXPECT_GT(n, 50) << "every allocation of the construction was made to fail once";
}

}  // namespace
