#include "flank/boundary_ring.h"
#include "flank/flank_model.h"
#include "flank/flank_row.h"
#include "flank/ring_build.h"
#include "surface/surf_model.h"

namespace {

constexpr double kDistinct = 1e-6;

// Steps a trace may take: every state (node, turn) at most once on a sound
// grid, with room to spare.
long traceStepLimit(const BoundaryNode* from) {
  return 4 * boundaryArenaRecordCount(from->owner->arena) + 16;
}

BoundaryNode* distinctNeighbour(BoundaryNode* node, bool backward) {
  if (!node) return nullptr;
  RingWalk walk(node, backward);
  while (walk.step())
    if (vec3Distance(walk.node()->point, node->point) >= kDistinct) return walk.node();
  return backward ? node->prev : node->next;
}

}  // namespace

BoundaryNode* ringNodeOfGrid(const BoundaryNode* gridNode) {
  if (!gridNode) return nullptr;
  BoundaryNode* r = gridNode->partner;
  return r && !r->owner && r->partner == gridNode ? r : nullptr;
}

BoundaryNode* ringNextDistinct(BoundaryNode* node) { return distinctNeighbour(node, false); }

BoundaryNode* ringPrevDistinct(BoundaryNode* node) { return distinctNeighbour(node, true); }

int ringTrace(BoundaryNode* from, BoundaryNode* to) {
  if (!from || !from->owner || !boundaryNodeIsPairEnd(from) || !to) return -1;
  BoundaryArena* arena = from->owner->arena;
  BoundaryNode* fromRing = ringNodeOfGrid(from);
  const bool retrace = fromRing != nullptr;
  // A new ring hangs from a head on the stack until it is closed. A re-trace
  // starts at from's ring node itself; its old prev may belong to another
  // ring by now (after a split) and is left alone.
  BoundaryNode head;
  boundaryNodeInit(&head);
  BoundaryNode* tail = retrace ? fromRing : &head;

  int s = (nodePairRunsAlongU(from->owner) ? 1 : 0) + (from != from->owner->end ? 2 : 0);
  BoundaryNode* b = from;
  BoundaryNode* last = nullptr;
  BoundaryNode* stop = nullptr;
  int result = -1;
  // A new ring that cannot be closed must not keep a link to the head.
  auto fail = [&]() {
    if (head.next && head.next->prev == &head) head.next->prev = nullptr;
    return -1;
  };
  const long limit = traceStepLimit(from);
  for (long step = 0; step < limit; ++step) {
    BoundaryNode* next;
    if (boundaryNodeIsPairEnd(b)) {
      BoundaryNode* r = ringNodeOfGrid(b);
      if (!r) {
        if (b->partner) return fail();  // an end tied to something that is no ring node
        r = boundaryArenaNewNode(arena);
        if (!r) return fail();
        boundaryNodeInitTwin(r, b->u, b->v, b);
        b->partner = r;
      }
      if (r != tail) {
        tail->next = r;
        r->prev = tail;
        tail = r;
      }
      last = r;
      s = (s + 2) & 3;
      next = s > 1 ? b->prev : b->next;
    } else {
      if (!b->partner || !b->partner->owner) return fail();  // a crossing without its twin
      b = b->partner;
      s = (s + 1) & 3;
      next = s > 1 ? b->prev : b->next;
    }
    if (!next) {
      next = b;
      s = (s + 1) & 3;
    }
    if (next == to) {
      result = 1;
      stop = next;
      break;
    }
    if (next == from) {
      result = 0;
      stop = next;
      break;
    }
    b = next;
  }
  if (result < 0 || !last) return fail();
  BoundaryNode* closing = retrace ? ringNodeOfGrid(stop) : ringNodeOfGrid(from);
  if (!closing) {
    // The walk stopped at a node that no ring passes: it joins the ring here.
    closing = boundaryArenaNewNode(arena);
    if (!closing) return fail();
    boundaryNodeInitTwin(closing, stop->u, stop->v, stop);
    stop->partner = closing;
  }
  if (closing != last) {
    closing->prev = last;
    last->next = closing;
  } else if (!retrace) {
    closing->prev = closing->next = closing;
  }
  return result;
}

int flankModelBuildBoundary(FlankModel* m) {
  if (!m) return -1;
  if (rowListSplitAll(&m->uRows, &m->vRows, m->clipModel->tolerance) < 0) return -1;
  ringListDestroy(m->rings);
  m->rings = ringListCreate();
  if (!m->rings) return -1;
  int result = 0;
  for (int i = 0; i < m->vRows.count; ++i) {
    const FlankRow* row = m->vRows.rows[i];
    for (int k = 0; k < row->count; ++k) {
      BoundaryNode* start = row->pairs[k]->start;
      if (start->partner) continue;
      result = ringTrace(start, start);
      if (result < 0) return -1;
      if (ringListAppend(m->rings, ringNodeOfGrid(start)) < 0) return -1;
    }
  }
  return result;
}
