#include "flank/flank_row.h"

#include "framework/mem.h"
#include "geometry/growlist.h"
#include "geometry/toolpath.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr double kRowTol = 1e-5;

// Makes room for `extra` more pointers in a {data, count, capacity} vector:
// grows to 1.5 times (at least what is needed). False, vector unchanged, on
// failure.
template <class T>
bool reserveMore(T*** data, int32_t count, int32_t* capacity, int32_t extra) {
  if (extra <= 0 || count + static_cast<int64_t>(extra) <= *capacity) return true;
  int32_t want = growNextCapacity(*capacity, 1.5, 1);
  if (want == 0) return false;
  if (static_cast<int64_t>(want) < count + static_cast<int64_t>(extra)) {
    if (count + static_cast<int64_t>(extra) > INT32_MAX) return false;
    want = count + extra;
  }
  if (!growArray(data, want)) return false;
  *capacity = want;
  return true;
}

// Inserts item at index (0 .. count) of a vector with room for it.
template <class T>
void insertAt(T** data, int32_t* count, int32_t index, T* item) {
  std::memmove(data + index + 1, data + index, static_cast<size_t>(*count - index) * sizeof(T*));
  data[index] = item;
  ++*count;
}

// First row whose parameter is x or more (count when none).
int lowerBoundRow(const FlankRowList* list, double x) {
  int lo = 0, hi = list->count;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (list->rows[mid]->param < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Index of the row within 1e-5 of x (the nearer of two), or -1.
int rowIndexNear(const FlankRowList* list, double x) {
  int k = lowerBoundRow(list, x - kRowTol);
  int best = -1;
  double bestDist = 0.0;
  for (int i = k; i < list->count && i <= k + 1; ++i) {
    double d = std::fabs(list->rows[i]->param - x);
    if (d <= kRowTol && (best < 0 || d < bestDist)) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

// Running range of an interval, low end first.
void runRange(const NodePair* pair, double* lo, double* hi) {
  double a = boundaryNodeRunCoord(pair->start), b = boundaryNodeRunCoord(pair->end);
  *lo = a < b ? a : b;
  *hi = a < b ? b : a;
}

bool intervalsTouch(const NodePair* a, const NodePair* b) {
  double alo, ahi, blo, bhi;
  runRange(a, &alo, &ahi);
  runRange(b, &blo, &bhi);
  return alo <= bhi + kRowTol && blo <= ahi + kRowTol;
}

// Merges the intervals of `from` into `into` (room for all of them made by the
// caller), in ascending running coordinate, dropping those that touch one of
// `into`.
void mergeRowIntervals(FlankRow* into, const FlankRow* from) {
  for (int32_t i = 0; i < from->count; ++i) {
    NodePair* pair = from->pairs[i];
    double lo, hi;
    runRange(pair, &lo, &hi);
    int32_t at = 0;
    while (at < into->count) {
      double olo, ohi;
      runRange(into->pairs[at], &olo, &ohi);
      if (olo >= lo) break;
      ++at;
    }
    if ((at > 0 && intervalsTouch(into->pairs[at - 1], pair)) || (at < into->count && intervalsTouch(into->pairs[at], pair)))
      continue;
    insertAt(into->pairs, &into->count, at, pair);
  }
}

// The first interval of crossList, from row `from` on, that crosses; *rowIndex
// receives its row.
NodePair* findCrossingFrom(double lo, double hi, double c, const FlankRowList* crossList, double tol, int from,
                           int* rowIndex) {
  if (!crossList) return nullptr;
  int first = lowerBoundRow(crossList, lo - tol);
  for (int i = first > from ? first : from; i < crossList->count; ++i) {
    const FlankRow* row = crossList->rows[i];
    double g = row->param;
    if (g < lo - tol) continue;
    if (g > hi + tol) break;
    bool gInside = lo <= g && g <= hi;
    for (int32_t k = 0; k < row->count; ++k) {
      const NodePair* cand = row->pairs[k];
      // Coordinates across the row: v on a row of constant u, u on one of constant v.
      double h = row->direction == 0 ? cand->start->v : cand->start->u;
      double l = row->direction == 0 ? cand->end->v : cand->end->u;
      if (h < c + tol && l > c - tol && ((h <= c && c <= l) || gInside)) {
        *rowIndex = i;
        return row->pairs[k];
      }
    }
  }
  return nullptr;
}

bool rowHolds(const FlankRow* row, const NodePair* pair) {
  for (int32_t i = 0; i < row->count; ++i)
    if (row->pairs[i] == pair) return true;
  return false;
}

// The interval of `inserted` that the crossing c of a neighbouring row reaches
// through its crossing interval (one step towards the inserted row), with the
// node reached in *reached; null when the step lands on an interval end (set
// *passed) or on a node that is not a crossing with the inserted row.
NodePair* reachedInterval(const BoundaryNode* c, bool fromBefore, const FlankRow* inserted, BoundaryNode** reached,
                          bool* passed) {
  *passed = false;
  const BoundaryNode* p = c->partner;
  const BoundaryNode* t = p ? (fromBefore ? p->next : p->prev) : nullptr;
  if (!t) return nullptr;
  if (boundaryNodeIsPairEnd(t)) {
    *passed = true;
    return nullptr;
  }
  BoundaryNode* m = t->partner;
  if (!m || !m->owner || !rowHolds(inserted, m->owner)) return nullptr;
  *reached = m;
  return m->owner;
}

// The crossing interval end that a passed-over crossing a stops at: its end
// (row before) or its start (row after); null when it is not that one.
BoundaryNode* stoppedEnd(const BoundaryNode* a, bool fromBefore) {
  const BoundaryNode* p = a->partner;
  BoundaryNode* t = p ? (fromBefore ? p->next : p->prev) : nullptr;
  if (!t || !t->owner) return nullptr;
  return (fromBefore ? t->owner->end : t->owner->start) == t ? t : nullptr;
}

// Stitches the inserted row to one neighbouring row (walked forward from each
// interval's start for the row before, backward from each end for the row
// after). Number of insertions or -1.
int stitchFrom(const FlankRow* walked, const FlankRow* inserted, bool fromBefore) {
  int made = 0;
  for (int32_t w = 0; w < walked->count; ++w) {
    const NodePair* pair = walked->pairs[w];
    BoundaryNode* stop = fromBefore ? pair->end : pair->start;
    BoundaryNode* lastC = nullptr;
    NodePair* lastI = nullptr;
    BoundaryNode* lastM = nullptr;
    for (BoundaryNode* c = fromBefore ? pair->start->next : pair->end->prev; c && c != stop;
         c = fromBefore ? c->next : c->prev) {
      BoundaryNode* m = nullptr;
      bool passed = false;
      NodePair* I = reachedInterval(c, fromBefore, inserted, &m, &passed);
      if (passed) continue;
      if (!I) {
        lastC = nullptr;
        continue;
      }
      if (lastC && I == lastI) {
        BoundaryNode* at = lastM;
        for (BoundaryNode* a = fromBefore ? lastC->next : lastC->prev; a && a != c; a = fromBefore ? a->next : a->prev) {
          BoundaryNode* e = stoppedEnd(a, fromBefore);
          if (!e) continue;
          if (fromBefore) {
            at = nodePairInsertCrossing(I, at, e);
            if (!at) return -1;
          } else {
            BoundaryNode* x = nodePairInsertCrossing(e->owner, e, at);
            if (!x) return -1;
            at = x->partner;
          }
          ++made;
        }
      }
      lastC = c;
      lastI = I;
      lastM = m;
    }
  }
  return made;
}

// Clears the partner links between the node and a partner that points back.
void clearPartner(BoundaryNode* node) {
  BoundaryNode* p = node->partner;
  if (p && p->partner == node) p->partner = nullptr;
  node->partner = nullptr;
}

}  // namespace

int pathNextCutRun(const ToolPath* path, int* end, int* position) {
  if (!path || !end || !position) return 0;
  int i = *position < 0 ? 0 : *position;
  while (i < path->count && pathPointKind(path, i) == PATH_KIND_LINK) ++i;
  if (i >= path->count) return 0;
  int j = i;
  while (j + 1 < path->count && pathPointKind(path, j + 1) != PATH_KIND_LINK) ++j;
  *position = i;
  *end = j;
  return 1;
}

FlankRow* flankRowInit(BoundaryArena* arena, const ToolPath* path, int direction, double parameter) {
  if (!arena || !path) return nullptr;
  auto* row = static_cast<FlankRow*>(boundaryArenaAlloc(arena, sizeof(FlankRow), offsetof(FlankRow, pairs)));
  if (!row) return nullptr;
  row->direction = direction;
  row->param = parameter;
  auto nodeAt = [&](int index) -> BoundaryNode* {
    BoundaryNode* node = boundaryArenaNewNode(arena);
    if (!node) return nullptr;
    double s = path->params[index];
    Vec3 axis = path->axes ? path->axes[index] : Vec3{0, 0, 0};
    boundaryNodeInitAt(node, direction == 1 ? s : parameter, direction == 1 ? parameter : s, path->points[index], axis);
    return node;
  };
  int position = 0, end = 0;
  while (pathNextCutRun(path, &end, &position)) {
    // A single point, or a run whose ends share one parameter, is no interval
    // (its direction could not be told from its ends).
    if (end > position && path->params[position] != path->params[end]) {
      BoundaryNode* a = nodeAt(position);
      BoundaryNode* b = a ? nodeAt(end) : nullptr;
      NodePair* pair = b ? boundaryArenaNewPair(arena) : nullptr;
      if (!pair || !reserveMore(&row->pairs, row->count, &row->capacity, 1)) {
        memFree(row->pairs);
        *row = FlankRow{};
        return nullptr;
      }
      a->flag = position == 0 ? 1 : 0;
      b->flag = end == path->count - 1 ? 1 : 0;
      nodePairLink(pair, a, b);
      row->pairs[row->count++] = pair;
    }
    position = end + 1;
  }
  return row;
}

int nodePairSplitAtRows(NodePair* pair, FlankRowList* crossList, double tolerance) {
  if (!pair || !pair->start || !pair->end) return -1;
  double lo = boundaryNodeRunCoord(pair->start);
  double hi = boundaryNodeRunCoord(pair->end);
  double c = nodePairConstCoord(pair);
  BoundaryNode* p = nullptr;
  int from = 0;
  for (;;) {
    int rowIndex = -1;
    NodePair* q = findCrossingFrom(lo, hi, c, crossList, tolerance, from, &rowIndex);
    if (!q) break;
    p = nodePairInsertCrossing(pair, p, nodePairNodeAt(q, c));
    if (!p) return -1;
    lo = nodePairConstCoord(q) + tolerance + 1e-6;
    // Never the same row twice, also where lo cannot grow by so little.
    from = rowIndex + 1;
  }
  if (nodePairLinkEnd(pair->start) < 0) return -1;
  return nodePairLinkEnd(pair->end);
}

NodePair* rowListFindCrossing(double lo, double hi, double c, const FlankRowList* crossList, double tolerance) {
  int rowIndex = -1;
  return findCrossingFrom(lo, hi, c, crossList, tolerance, 0, &rowIndex);
}

int flankRowSplit(FlankRow* row, FlankRowList* crossList, double tolerance) {
  if (!row) return -1;
  for (int32_t i = 0; i < row->count; ++i)
    if (nodePairSplitAtRows(row->pairs[i], crossList, tolerance) < 0) return -1;
  return 0;
}

void rowListInit(FlankRowList* list, BoundaryArena* arena, int direction, double length, double step) {
  *list = FlankRowList{};
  list->direction = direction;
  list->length = length;
  list->step = step;
  list->arena = arena;
}

int rowListSplitAll(FlankRowList* list, FlankRowList* crossList, double tolerance) {
  if (!list) return -1;
  for (int32_t i = 0; i < list->count; ++i)
    if (flankRowSplit(list->rows[i], crossList, tolerance) < 0) return -1;
  return 0;
}

FlankRow* rowListFind(const FlankRowList* list, double x) {
  if (!list || list->count == 0) return nullptr;
  if (x < list->rows[0]->param) return list->rows[0];
  if (x > list->rows[list->count - 1]->param + kRowTol) return nullptr;
  int k = rowIndexNear(list, x);
  return k >= 0 ? list->rows[k] : nullptr;
}

int rowListInsertSorted(FlankRowList* list, FlankRow* row, int* position) {
  if (!list || !row) return -1;
  int n = list->count;
  double x = row->param;
  if (n > 0 && x <= list->rows[n - 1]->param + kRowTol) {
    int same = rowIndexNear(list, x);
    if (same >= 0) {
      FlankRow* into = list->rows[same];
      if (!reserveMore(&into->pairs, into->count, &into->capacity, row->count)) return -1;
      mergeRowIntervals(into, row);
      memFree(row->pairs);
      row->pairs = nullptr;
      row->count = row->capacity = 0;
      if (position) *position = same;
      return 0;
    }
  }
  if (!reserveMore(&list->rows, list->count, &list->capacity, 1)) return -1;
  int at = (n == 0 || x > list->rows[n - 1]->param) ? n : lowerBoundRow(list, x);
  insertAt(list->rows, &list->count, at, row);
  if (position) *position = at;
  return 0;
}

int rowListStitchNeighbours(FlankRowList* list, int position) {
  if (!list || position < 0 || position >= list->count) return -1;
  const FlankRow* row = list->rows[position];
  int made = 0;
  if (position > 0) {
    int r = stitchFrom(list->rows[position - 1], row, true);
    if (r < 0) return -1;
    made += r;
  }
  if (position + 1 < list->count) {
    int r = stitchFrom(list->rows[position + 1], row, false);
    if (r < 0) return -1;
    made += r;
  }
  return made;
}

void rowListDestroy(FlankRowList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) {
    FlankRow* row = list->rows[i];
    for (int32_t k = 0; k < row->count; ++k) {
      NodePair* pair = row->pairs[k];
      for (BoundaryNode* n = pair->start; n; n = n == pair->end ? nullptr : n->next) clearPartner(n);
    }
    memFree(row->pairs);
    row->pairs = nullptr;
    row->count = row->capacity = 0;
  }
  memFree(list->rows);
  list->rows = nullptr;
  list->count = list->capacity = 0;
}
