#include "flank/boundary_ring.h"
#include "flank/flank_model.h"
#include "flank/flank_row.h"
#include "flank/ring_build.h"
#include "framework/messages.h"
#include "surface/surf_model.h"

#include <cmath>

namespace {

// Rows laid through one segment before it counts as done.
constexpr int kRowsPerSegment = 16;

struct Uv {
  double u, v;
};

Uv uvOf(const BoundaryNode* n) { return Uv{n->u, n->v}; }
Uv uvSub(Uv a, Uv b) { return Uv{a.u - b.u, a.v - b.v}; }
Uv uvAdd(Uv a, Uv b) { return Uv{a.u + b.u, a.v + b.v}; }
Uv uvScale(double k, Uv a) { return Uv{k * a.u, k * a.v}; }
double uvLength(Uv a) { return std::hypot(a.u, a.v); }
// Unit vector; a zero vector stays zero.
Uv uvUnit(Uv a) {
  const double l = uvLength(a);
  return l > 0.0 ? uvScale(1.0 / l, a) : Uv{0.0, 0.0};
}

double pointSegmentDistance(Uv c, Uv a, Uv b) {
  const Uv d = uvSub(b, a);
  const double dd = d.u * d.u + d.v * d.v;
  double t = dd > 0.0 ? ((c.u - a.u) * d.u + (c.v - a.v) * d.v) / dd : 0.0;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return uvLength(uvSub(c, uvAdd(a, uvScale(t, d))));
}

// Whether nodePairInsertCrossing(pair, p, q) has what it needs, so that a
// null result from it means out of memory.
bool crossingFits(const NodePair* pair, const BoundaryNode* p, const BoundaryNode* q) {
  if (!pair || !pair->start || !pair->end || !q || !q->owner || q->owner == pair || !q->prev) return false;
  const BoundaryNode* after = p ? p : pair->start;
  return after->owner == pair && after != pair->end && after->next;
}

FlankRowList* rowsOf(FlankModel* m, int d) { return d == 0 ? &m->uRows : &m->vRows; }

// The first interval (scanning forward) whose start lies within tol of D
// from below or beyond it, when that start is below D + tol.
NodePair* findStartNear(const FlankRow* row, double D, double tol) {
  for (int k = 0; k < row->count; ++k) {
    const double x = boundaryNodeRunCoord(row->pairs[k]->start);
    if (x > D - tol) return x < D + tol ? row->pairs[k] : nullptr;
  }
  return nullptr;
}

// The last interval (scanning backward) whose end lies within tol of D from
// above or below it, when that end is above D - tol.
NodePair* findEndNear(const FlankRow* row, double D, double tol) {
  for (int k = row->count - 1; k >= 0; --k) {
    const double x = boundaryNodeRunCoord(row->pairs[k]->end);
    if (x < D + tol) return x > D - tol ? row->pairs[k] : nullptr;
  }
  return nullptr;
}

// Whether the walk round the ring from `from` meets `node`.
bool ringHolds(BoundaryNode* from, const BoundaryNode* node) {
  if (from == node) return true;
  RingWalk walk(from);
  while (walk.step())
    if (walk.node() == node) return true;
  return false;
}

// Whether the walk along next from `node` comes back to it.
bool ringClosed(BoundaryNode* node) {
  RingWalk walk(node);
  while (walk.step()) {
  }
  return walk.node() == node;
}

}  // namespace

int ringSegmentNeedsRefine(const BoundaryNode* prev, const BoundaryNode* a, const BoundaryNode* b,
                           const BoundaryNode* next, double R, double g) {
  const Uv A = uvOf(a), B = uvOf(b);
  if (uvLength(uvSub(B, A)) < g) return 0;
  const Uv n1 = uvUnit(Uv{a->v - prev->v, prev->u - a->u});
  const Uv q1 = uvAdd(A, uvScale(R, n1));
  const Uv n2 = uvUnit(Uv{next->v - b->v, b->u - next->u});
  const Uv q2 = uvAdd(B, uvScale(R, n2));
  if (uvLength(uvSub(B, q1)) < R || uvLength(uvSub(A, q2)) < R) return 0;
  const Uv mid = uvScale(0.5, uvAdd(q1, q2));
  const Uv n3 = uvUnit(Uv{q1.v - q2.v, q2.u - q1.u});
  const double half = uvLength(uvSub(q1, q2));
  const double square = R * R - half * half / 4.0;
  if (square < 0.0) return 1;
  const Uv c = uvAdd(mid, uvScale(std::sqrt(square), n3));
  return pointSegmentDistance(c, A, B) > g ? 1 : 0;
}

int flankModelConnectCornerChecked(FlankModel* m, int d, double x, BoundaryNode* A, BoundaryNode* B,
                                   bool* outOfMemory) {
  if (outOfMemory) *outOfMemory = false;
  if (!m || !A || !B || !A->owner || !B->owner || (d != 0 && d != 1)) return -1;
  const FlankRow* row = rowListFind(rowsOf(m, d), x);
  if (!row) return -1;
  const double tol = m->clipModel->tolerance;
  const bool aStart = A->owner->start == A, aEnd = A->owner->end == A;
  const bool bStart = B->owner->start == B, bEnd = B->owner->end == B;
  const bool aU = nodePairRunsAlongU(A->owner) != 0, bU = nodePairRunsAlongU(B->owner) != 0;
  // The crossing to insert: into `pair` after `p`, its twin before `q`.
  NodePair* pair = nullptr;
  BoundaryNode* p = nullptr;
  BoundaryNode* q = nullptr;
  if (aStart && aU && bStart && !bU) {
    BoundaryNode* w = (d == 1 ? B : A)->next;
    if (!w) return -1;
    NodePair* found = findStartNear(row, boundaryNodeConstCoord(w), tol);
    if (!found) return -1;
    pair = found, p = found->start, q = w;
  } else if (aStart && !aU && bEnd && bU && d == 0) {
    NodePair* found = findStartNear(row, boundaryNodeConstCoord(B), tol);
    if (!found) return -1;
    pair = found, p = found->start, q = B;
  } else if (aStart && !aU && bEnd && bU && d == 1) {
    NodePair* found = findEndNear(row, boundaryNodeConstCoord(A), tol);
    if (!found) return -1;
    pair = A->owner, p = A, q = found->end;
  } else if (aEnd && aU && bEnd && !bU) {
    BoundaryNode* node = d == 0 ? A : B;
    NodePair* found = findEndNear(row, boundaryNodeConstCoord(node), tol);
    if (!found) return -1;
    pair = node->owner, p = node->prev, q = found->end;
  } else if (aEnd && !aU && bStart && bU && d == 0) {
    NodePair* found = findEndNear(row, boundaryNodeConstCoord(B), tol);
    if (!found) return -1;
    pair = B->owner, p = B, q = found->end;
  } else if (aEnd && !aU && bStart && bU && d == 1) {
    NodePair* found = findStartNear(row, boundaryNodeConstCoord(A), tol);
    if (!found) return -1;
    pair = found, p = found->start, q = A;
  } else {
    return -1;
  }
  if (!crossingFits(pair, p, q)) return -1;
  if (!nodePairInsertCrossing(pair, p, q)) {
    if (outOfMemory) *outOfMemory = true;
    return -1;
  }
  return 0;
}

int flankModelConnectCorner(FlankModel* m, int d, double x, BoundaryNode* A, BoundaryNode* B) {
  return flankModelConnectCornerChecked(m, d, x, A, B, nullptr);
}

namespace {

// Refines the ring at `index` of the list. The last trace result, or a
// negative failure.
int refineRing(FlankModel* m, int index) {
  BoundaryRingList* rings = m->rings;
  const double R = m->clipModel->tool ? m->clipModel->tool->radius : 0.0;
  const double g = m->precision;
  const double spacing = m->clipModel->step;
  BoundaryNode* E = rings->entries[index];
  if (!E->partner) return -1;
  int result = ringTrace(E->partner, E->partner);
  if (result < 0) return -1;

  BoundaryNode* a = E;
  BoundaryNode* b = a->next;
  BoundaryNode* n = ringNextDistinct(b);
  BoundaryNode* p = ringPrevDistinct(E);
  BoundaryNode* end = E;
  // Rows laid from the current a, and the length of its segment before them.
  int rows = 0;
  double before = 0.0;
  // Every turn of the loop either moves a on round the ring or lays a row;
  // both are bounded by the records of the grid, which the rows enlarge.
  for (long turn = 0;; ++turn) {
    if (turn > 8 * boundaryArenaRecordCount(m->arena) + 64 || !a || !b || !n || !p) return -1;
    if (signalPoll()) return -2;
    const double length = std::hypot(b->u - a->u, b->v - a->v);
    int c = ringSegmentNeedsRefine(p, a, b, n, R, g);
    // Rows that no longer shorten the segment: it stays as it is.
    if (c == 1 && rows > 0 && (rows >= kRowsPerSegment || before - length < g)) c = 0;
    if (c == 1) {
      BoundaryNode* ga = a->partner;
      BoundaryNode* gb = b->partner;
      if (!ga || !gb) return -1;
      if (ringTrace(ga, gb) < 0) return -1;
      if (b == a->next) {
        const double du = b->u - a->u, dv = b->v - a->v;
        int d;
        double h, crossing;
        if (std::fabs(dv) < std::fabs(du)) {
          d = 0;
          h = a->u + du / 2;
          crossing = a->v + dv / 2;
        } else {
          d = 1;
          h = a->v + dv / 2;
          crossing = a->u + du / 2;
        }
        ++rows;
        before = length;
        const int inserted = flankModelInsertRow(m, d, h, crossing, spacing);
        if (inserted < 0) return inserted;
        result = ringTrace(ga, gb);
        if (result < 0) return -1;
        if (result == 0) {
          // The row split the ring: the part from b becomes a ring of its own;
          // the current one now closes at a. When its entry went with b's part,
          // a stands for it, so that no ring is left without an entry.
          if (ringListAppend(rings, b) < 0) return -1;
          if (!ringHolds(a, rings->entries[index])) rings->entries[index] = a;
          end = a;
        }
        if (b == a->next) {
          bool outOfMemory = false;
          flankModelConnectCornerChecked(m, d, h, ga, gb, &outOfMemory);
          if (outOfMemory) return -1;
          if (ringTrace(ga, gb) < 0) return -1;
          if (b == a->next) {
            // The corner is as good as it gets: on to b, and done when b is
            // where the walk ends.
            if (b == end) break;
            a = b;
            rows = 0;
          }
        }
      }
      // A re-trace may have joined the ring to another one and left the
      // ring through a open, or moved the node where the walk ends onto
      // another ring: the ring through a is traced whole again, and ends at a
      // (with a as its entry) when the old end is elsewhere.
      if (!ringClosed(a)) {
        if (!a->partner || ringTrace(a->partner, a->partner) < 0) return -1;
      }
      if (!ringHolds(a, end)) {
        if (ringListAppend(rings, a) < 0) return -1;
        end = a;
      }
      b = a->next;
      n = ringNextDistinct(b);
      continue;
    }
    if (b == end) break;
    p = ringPrevDistinct(b);
    a = b;
    rows = 0;
    b = b->next;
    n = ringNextDistinct(b);
  }
  return result;
}

}  // namespace

int flankModelRefineBoundary(FlankModel* m) {
  if (!m || !m->rings) return -1;
  int result = 0;
  // By index: refining appends the rings that it splits off.
  for (int i = 0; i < m->rings->count; ++i) {
    if (signalPoll()) return -2;
    result = refineRing(m, i);
    if (result < 0) return result;
  }
  return result;
}
