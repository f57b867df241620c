// Grids of the flank tests: rows built from hand-made sampled paths, the
// structural checks every grid must pass, and the crossings read back from a
// grid for comparison with the all-pairs reference.
#pragma once

#include "flank/boundary_node.h"
#include "flank/boundary_ring.h"
#include "flank/flank_row.h"
#include "framework/mem.h"
#include "geometry/toolpath.h"
#include "support/grid_crossings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gridtest {

constexpr double kTol = 1e-5;

// One sampled row: parameters along the row and the kind of each point.
struct RowSpec {
  double param;
  std::vector<double> s;
  std::vector<int> kinds;  // 0 cutting, 2 gap; missing entries are 0
};

// A row of cutting points from `from` to `to` in `n` steps (n + 1 points).
inline RowSpec solidRow(double param, double from, double to, int n = 4) {
  RowSpec r{param, {}, {}};
  for (int i = 0; i <= n; ++i) r.s.push_back(from + (to - from) * i / n);
  return r;
}

// Runs given as [a, b] pairs, sampled at the run ends and their middles, with
// a gap point between consecutive runs.
inline RowSpec runsRow(double param, const std::vector<std::pair<double, double>>& runs) {
  RowSpec r{param, {}, {}};
  for (size_t k = 0; k < runs.size(); ++k) {
    if (k > 0) {
      r.s.push_back((runs[k - 1].second + runs[k].first) / 2);
      r.kinds.resize(r.s.size() - 1, 0);
      r.kinds.push_back(2);
    }
    double a = runs[k].first, b = runs[k].second;
    for (double x : {a, (a + b) / 2, b}) r.s.push_back(x);
  }
  r.kinds.resize(r.s.size(), 0);
  return r;
}

// The sampled path of a row: point i is (s_i, param, -s_i) for rows of
// constant v (direction 1), (param, s_i, -s_i) for rows of constant u; axis
// (0, 0, 1).
inline ToolPath* rowPath(const RowSpec& r, int direction, bool withAxes = true) {
  ToolPath* p = pathAlloc(static_cast<int32_t>(r.s.size()) + 1, withAxes ? 1 : 0);
  for (size_t i = 0; i < r.s.size(); ++i) {
    int kind = i < r.kinds.size() ? r.kinds[i] : 0;
    Vec3 pt = direction == 1 ? Vec3{r.s[i], r.param, -r.s[i]} : Vec3{r.param, r.s[i], -r.s[i]};
    pathAppend(p, r.s[i], pt, pathMakeFlag(kind, 0), Vec3{0, 0, 1}, 1);
  }
  return p;
}

// An arena with one row list per direction. Releases everything (rings first
// or rows first) and restores the allocator.
struct Grid {
  BoundaryArena* arena = boundaryArenaCreate();
  FlankRowList uRows;  // rows of constant u (direction 0)
  FlankRowList vRows;  // rows of constant v (direction 1)
  BoundaryRingList* rings = nullptr;
  bool ringsFirst = false;

  Grid() {
    rowListInit(&uRows, arena, 0, 10.0, 1.0);
    rowListInit(&vRows, arena, 1, 10.0, 1.0);
  }
  ~Grid() {
    memTestFailAfter(-1);
    if (ringsFirst) ringListDestroy(rings);
    rowListDestroy(&uRows);
    rowListDestroy(&vRows);
    if (!ringsFirst) ringListDestroy(rings);
    boundaryArenaFree(arena);
  }
  Grid(const Grid&) = delete;
  Grid& operator=(const Grid&) = delete;

  FlankRowList& list(int direction) { return direction == 0 ? uRows : vRows; }

  // Builds the row and inserts it in its list; the position, or -1.
  int add(int direction, const RowSpec& r) {
    ToolPath* p = rowPath(r, direction);
    FlankRow* row = flankRowInit(arena, p, direction, r.param);
    pathFree(p);
    if (!row) return -1;
    int position = -1;
    if (rowListInsertSorted(&list(direction), row, &position) < 0) return -1;
    return position;
  }
};

// Interval -> (row, index) of both lists.
using PairIndex = std::map<const NodePair*, std::pair<int, int>>;

inline PairIndex indexPairs(const FlankRowList& list) {
  PairIndex m;
  for (int i = 0; i < list.count; ++i)
    for (int k = 0; k < list.rows[i]->count; ++k) m[list.rows[i]->pairs[k]] = {i, k};
  return m;
}

// nodePairNodeAt against a plain forward scan, at every node's coordinate,
// just around it and beyond both ends; an interval marked ordered must be.
inline void expectNodeAtScansForward(const NodePair* pair, const std::string& what) {
  std::vector<double> xs = {-1e300, 1e300};
  for (const BoundaryNode* n = pair->start; n; n = n == pair->end ? nullptr : n->next)
    for (double d : {-1e-7, 0.0, 1e-7}) xs.push_back(boundaryNodeRunCoord(n) + d);
  for (double x : xs) {
    const BoundaryNode* want = pair->start->next;
    while (boundaryNodeRunCoord(want) < x && want != pair->end) want = want->next;
    EXPECT_EQ(nodePairNodeAt(pair, x), want) << what << " x = " << x;
  }
  if (!pair->unordered) {
    for (const BoundaryNode* n = pair->start->next; n != pair->end; n = n->next)
      EXPECT_LE(boundaryNodeRunCoord(n), boundaryNodeRunCoord(n->next)) << what << " marked ordered";
  }
}

// Every chain of the list runs from its start to its end with mutual links
// and one owner; every crossing node has a mutual partner in a chain of the
// other list at the same (u, v). With `ordered` the running coordinates rise
// strictly along each chain.
inline void expectWellFormed(const FlankRowList& list, const FlankRowList& other, bool ordered, const std::string& what) {
  PairIndex theirs = indexPairs(other);
  for (int i = 0; i < list.count; ++i) {
    const FlankRow* row = list.rows[i];
    EXPECT_EQ(row->direction, list.direction) << what;
    if (i > 0) {
      EXPECT_GT(row->param, list.rows[i - 1]->param + kTol) << what << " rows ascend";
    }
    for (int k = 0; k < row->count; ++k) {
      const NodePair* pair = row->pairs[k];
      ASSERT_NE(pair->start, nullptr);
      EXPECT_EQ(pair->start->prev, nullptr) << what;
      EXPECT_EQ(pair->end->next, nullptr) << what;
      EXPECT_EQ(nodePairRunsAlongU(pair), list.direction == 1 ? 1 : 0) << what;
      int steps = 0;
      const BoundaryNode* n = pair->start;
      for (; n && n != pair->end && steps < 100000; n = n->next, ++steps) {
        ASSERT_NE(n->next, nullptr) << what << " row " << i << " interval " << k << " chain breaks";
        EXPECT_EQ(n->next->prev, n) << what;
        EXPECT_EQ(n->owner, pair) << what;
        if (ordered) {
          EXPECT_LE(boundaryNodeRunCoord(n), boundaryNodeRunCoord(n->next) + kTol) << what << " row " << i;
        }
        if (n != pair->start) {
          ASSERT_NE(n->partner, nullptr) << what << " crossing without partner";
          EXPECT_EQ(n->partner->partner, n) << what;
          EXPECT_EQ(n->partner->u, n->u) << what;
          EXPECT_EQ(n->partner->v, n->v) << what;
          EXPECT_TRUE(theirs.count(n->partner->owner)) << what << " partner outside the other list";
        }
      }
      EXPECT_EQ(n, pair->end) << what;
      EXPECT_EQ(pair->end->owner, pair) << what;
      expectNodeAtScansForward(pair, what);
      // Constant coordinate of every node is the row's (a merged interval keeps
      // its own, within 1e-5).
      for (const BoundaryNode* m = pair->start; m; m = m == pair->end ? nullptr : m->next)
        EXPECT_NEAR(list.direction == 1 ? m->v : m->u, row->param, kTol) << what;
    }
  }
}

// The crossings of the split list's intervals as the grid holds them.
inline std::vector<gridref::Crossing> gridCrossings(const FlankRowList& split, const FlankRowList& cross) {
  PairIndex theirs = indexPairs(cross);
  std::vector<gridref::Crossing> out;
  for (int i = 0; i < split.count; ++i)
    for (int k = 0; k < split.rows[i]->count; ++k) {
      const NodePair* pair = split.rows[i]->pairs[k];
      for (const BoundaryNode* n = pair->start->next; n && n != pair->end; n = n->next) {
        if (!n->partner || !theirs.count(n->partner->owner)) continue;
        auto rk = theirs[n->partner->owner];
        out.push_back({i, k, rk.first, rk.second, n->u, n->v});
      }
    }
  return out;
}

// The segments of a list for the reference.
inline std::vector<gridref::Segment> segments(const FlankRowList& list) {
  std::vector<gridref::Segment> out;
  for (int i = 0; i < list.count; ++i)
    for (int k = 0; k < list.rows[i]->count; ++k) {
      const NodePair* p = list.rows[i]->pairs[k];
      double a = list.direction == 1 ? p->start->u : p->start->v;
      double b = list.direction == 1 ? p->end->u : p->end->v;
      out.push_back({list.rows[i]->param, a, b, i, k});
    }
  return out;
}

// The intervals that rows sampled as `specs` (ascending parameters) must
// have: every run of cutting points with two or more points and distinct end
// parameters.
inline std::vector<gridref::Segment> specSegments(const std::vector<RowSpec>& specs) {
  std::vector<gridref::Segment> out;
  for (size_t i = 0; i < specs.size(); ++i) {
    const RowSpec& r = specs[i];
    int index = 0;
    size_t a = 0;
    while (a < r.s.size()) {
      if (a < r.kinds.size() && r.kinds[a] == 2) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b + 1 < r.s.size() && !(b + 1 < r.kinds.size() && r.kinds[b + 1] == 2)) ++b;
      if (b > a && r.s[a] != r.s[b]) out.push_back({r.param, r.s[a], r.s[b], static_cast<int>(i), index++});
      a = b + 1;
    }
  }
  return out;
}

// A ring of new ring nodes standing for the grid nodes, in the given order:
// each a twin of its grid node, partners both ways. The entry, or null when a
// node cannot be created (the grid nodes linked so far keep their ring nodes;
// the arena frees them).
inline BoundaryNode* makeRing(BoundaryArena* arena, const std::vector<BoundaryNode*>& gridNodes) {
  BoundaryNode* first = nullptr;
  BoundaryNode* last = nullptr;
  for (BoundaryNode* g : gridNodes) {
    BoundaryNode* r = boundaryArenaNewNode(arena);
    if (!r) return nullptr;
    boundaryNodeInitTwin(r, g->u, g->v, g);
    g->partner = r;
    if (!first) first = r;
    if (last) {
      last->next = r;
      r->prev = last;
    }
    last = r;
  }
  if (first) {
    last->next = first;
    first->prev = last;
  }
  return first;
}

// Running coordinates of an interval's chain, start to end.
inline std::vector<double> chainCoords(const NodePair* pair) {
  std::vector<double> out;
  for (const BoundaryNode* n = pair->start; n; n = n == pair->end ? nullptr : n->next) out.push_back(boundaryNodeRunCoord(n));
  return out;
}

}  // namespace gridtest
