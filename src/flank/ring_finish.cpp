#include "flank/boundary_ring.h"
#include "flank/flank_model.h"
#include "flank/ring_build.h"
#include "framework/textio.h"
#include "surface/surf_model.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kUvTol = 1e-5;
// Rounds of the untangling walk over a ring.
constexpr int kUntangleRounds = 4;

// The node of the ring with the smallest u, ties to the smaller v (the first
// such node from `entry` on).
BoundaryNode* ringLowestNode(BoundaryNode* entry) {
  BoundaryNode* best = entry;
  RingWalk walk(entry);
  while (walk.step()) {
    const BoundaryNode* n = walk.node();
    if (n->u < best->u || (n->u == best->u && n->v < best->v)) best = walk.node();
  }
  return best;
}

// Whether the ring reaches beyond `step` in u from the smallest u met before
// a node, and beyond `step` in v overall, at one node.
bool ringLargeEnough(BoundaryNode* entry, double step) {
  double minU = entry->u, maxV = entry->v, minV = entry->v;
  RingWalk walk(entry);
  while (walk.step()) {
    const BoundaryNode* n = walk.node();
    maxV = std::fmax(maxV, n->v);
    minV = std::fmin(minV, n->v);
    if (std::fabs(n->u - minU) > step && maxV - minV > step) return true;
    minU = std::fmin(minU, n->u);
  }
  return false;
}

// Exchanges the stretch q .. r->prev with the stretch r .. s->prev in the
// ring (q and r with the nodes that lie within 1e-6 of them).
void swapStretches(BoundaryNode* q, BoundaryNode* r, BoundaryNode* s) {
  BoundaryNode* before = q->prev;
  BoundaryNode* qLast = r->prev;
  BoundaryNode* rLast = s->prev;
  before->next = r;
  r->prev = before;
  rLast->next = q;
  q->prev = rLast;
  qLast->next = s;
  s->prev = qLast;
}

}  // namespace

int uvSegmentsIntersect(const BoundaryNode* p, const BoundaryNode* r, const BoundaryNode* q,
                        const BoundaryNode* s) {
  const double l = (q->u - p->u) * (s->v - r->v) - (s->u - r->u) * (q->v - p->v);
  const double m = (s->u - r->u) * (p->v - r->v) - (p->u - r->u) * (s->v - r->v);
  const double o = (q->u - p->u) * (p->v - r->v) - (p->u - r->u) * (q->v - p->v);
  if (std::fabs(l) >= kUvTol) {
    const double t = m / l, w = o / l;
    return t >= 0.0 && t <= 1.0 && w >= 0.0 && w <= 1.0 ? 1 : 0;
  }
  if (std::fabs(m) >= kUvTol || std::fabs(o) >= kUvTol) return 0;
  // Collinear: the extents overlap along the running axis. A segment that is
  // a single point gives no running axis and leaves m and o zero wherever it
  // lies, so the extents must also meet (within the tolerance) across it.
  const auto overlap = [](double a0, double a1, double b0, double b1, double tol) {
    return std::fmax(std::fmin(a0, a1), std::fmin(b0, b1)) <= std::fmin(std::fmax(a0, a1), std::fmax(b0, b1)) + tol;
  };
  const bool alongV = std::fabs(q->u - p->u) < kUvTol;
  const bool inU = overlap(p->u, q->u, r->u, s->u, alongV ? kUvTol : 0.0);
  const bool inV = overlap(p->v, q->v, r->v, s->v, alongV ? 0.0 : kUvTol);
  return inU && inV ? 1 : 0;
}

int ringUntangle(BoundaryNode* start) {
  if (!start) return 0;
  // Four distinct nodes, or the ring is too small to untangle.
  BoundaryNode* q0 = ringNextDistinct(start);
  BoundaryNode* r0 = ringNextDistinct(q0);
  BoundaryNode* s0 = ringNextDistinct(r0);
  if (!q0 || !r0 || !s0 || q0 == start || r0 == start || s0 == start || r0 == q0 || s0 == q0 || s0 == r0) return 0;
  long length = 1;
  for (RingWalk walk(start); walk.step();) ++length;
  int swaps = 0;
  BoundaryNode* p = start;
  for (long step = 0; step < kUntangleRounds * length; ++step) {
    BoundaryNode* q = ringNextDistinct(p);
    BoundaryNode* r = ringNextDistinct(q);
    BoundaryNode* s = ringNextDistinct(r);
    if (!q || !r || !s) break;
    const bool distinct = p != q && p != r && p != s && q != r && q != s && r != s;
    // The stretch of q's near copies must end right before r and r's right
    // before s for the exchange to keep every node in the ring.
    if (distinct && (uvSegmentsIntersect(p, r, q, s) ||
                     vec3Distance(p->point, r->point) + vec3Distance(q->point, s->point) <
                         vec3Distance(p->point, q->point) + vec3Distance(r->point, s->point))) {
      swapStretches(q, r, s);
      ++swaps;
    }
    if (q == start) break;
    p = q;
  }
  return swaps;
}

int flankModelFinishBoundary(FlankModel* m) {
  if (!m || !m->rings) return -1;
  BoundaryRingList* rings = m->rings;
  for (int i = 0; i < rings->count; ++i) rings->entries[i] = ringLowestNode(rings->entries[i]);
  for (int i = 1; i < rings->count;) {
    bool repeated = false;
    for (int k = 0; k < i && !repeated; ++k) repeated = rings->entries[k] == rings->entries[i];
    if (repeated) {
      // Only the entry goes: its ring is the earlier entry's.
      for (int k = i + 1; k < rings->count; ++k) rings->entries[k - 1] = rings->entries[k];
      --rings->count;
    } else {
      ++i;
    }
  }
  const double step = m->clipModel->step;
  for (int i = 0; i < rings->count;) {
    const BoundaryNode* e = rings->entries[i];
    textPrintFile(stdout, " boundary size check for starting point U = %g V = %g\n", e->u, e->v);
    if (ringLargeEnough(rings->entries[i], step)) {
      ++i;
    } else if (ringListErase(rings, i) < 0) {
      return -1;
    }
  }
  int result = 0;
  for (int i = 0; i < rings->count; ++i) result = ringUntangle(rings->entries[i]);
  return result;
}
