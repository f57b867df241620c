#include "flank/boundary_node.h"

#include "framework/mem.h"

namespace {

// Every record of an arena carries this header in front of it; the header is
// 16 bytes, so the record keeps the allocator's alignment.
struct alignas(16) ArenaRecord {
  ArenaRecord* next;
  ptrdiff_t ownedOffset;  // -1: nothing owned
};
static_assert(sizeof(ArenaRecord) == 16, "record header keeps 16-byte alignment");

void* recordBody(ArenaRecord* record) { return reinterpret_cast<char*>(record) + sizeof(ArenaRecord); }

}  // namespace

struct BoundaryArena {
  ArenaRecord* head;
  long count;
};

BoundaryArena* boundaryArenaCreate() { return static_cast<BoundaryArena*>(memAllocZero(sizeof(BoundaryArena))); }

void boundaryArenaFree(BoundaryArena* arena) {
  if (!arena) return;
  ArenaRecord* r = arena->head;
  while (r) {
    ArenaRecord* next = r->next;
    if (r->ownedOffset >= 0) {
      void** owned = reinterpret_cast<void**>(static_cast<char*>(recordBody(r)) + r->ownedOffset);
      memFree(*owned);
    }
    memFree(r);
    r = next;
  }
  memFree(arena);
}

long boundaryArenaRecordCount(const BoundaryArena* arena) { return arena ? arena->count : 0; }

void* boundaryArenaAlloc(BoundaryArena* arena, size_t size, ptrdiff_t ownedOffset) {
  if (!arena) return nullptr;
  auto* r = static_cast<ArenaRecord*>(memAllocZero(sizeof(ArenaRecord) + size));
  if (!r) return nullptr;
  r->ownedOffset = ownedOffset;
  r->next = arena->head;
  arena->head = r;
  ++arena->count;
  return recordBody(r);
}

BoundaryNode* boundaryArenaNewNode(BoundaryArena* arena) {
  auto* node = static_cast<BoundaryNode*>(boundaryArenaAlloc(arena, sizeof(BoundaryNode)));
  if (node) boundaryNodeInit(node);
  return node;
}

NodePair* boundaryArenaNewPair(BoundaryArena* arena) {
  auto* pair = static_cast<NodePair*>(boundaryArenaAlloc(arena, sizeof(NodePair)));
  if (pair) pair->arena = arena;
  return pair;
}

// ---- nodes -----------------------------------------------------------------------

void boundaryNodeInit(BoundaryNode* node) {
  *node = BoundaryNode{};
  node->vector = {0, 0, 1};
}

void boundaryNodeInitAt(BoundaryNode* node, double u, double v, const Vec3& point, const Vec3& vector) {
  boundaryNodeInit(node);
  node->u = u;
  node->v = v;
  node->point = point;
  node->vector = vector;
}

void boundaryNodeInitTwin(BoundaryNode* node, double u, double v, BoundaryNode* other) {
  boundaryNodeInitAt(node, u, v, other->point, other->vector);
  node->flag = other->flag;
  node->partner = other;
}

void boundaryNodeInitUv(BoundaryNode* node, double u, double v) { boundaryNodeInitAt(node, u, v, {0, 0, 0}, {0, 0, 1}); }

int boundaryNodeIsPairEnd(const BoundaryNode* node) {
  if (!node || !node->owner) return 0;
  return node->owner->start == node || node->owner->end == node ? 1 : 0;
}

static bool ownerRunsAlongU(const BoundaryNode* node) { return !node->owner || nodePairRunsAlongU(node->owner); }

double boundaryNodeRunCoord(const BoundaryNode* node) { return ownerRunsAlongU(node) ? node->u : node->v; }

double boundaryNodeConstCoord(const BoundaryNode* node) { return ownerRunsAlongU(node) ? node->v : node->u; }

// From a crossing node over its twin one step along the crossing interval
// (towards its start when `towardsStart`), then back over that node's twin.
static BoundaryNode* crossNeighbour(const BoundaryNode* node, bool towardsStart) {
  if (!node || !node->owner || boundaryNodeIsPairEnd(node) || !node->partner) return nullptr;
  const BoundaryNode* step = towardsStart ? node->partner->prev : node->partner->next;
  if (!step || boundaryNodeIsPairEnd(step)) return nullptr;
  return step->partner;
}

BoundaryNode* boundaryNodeCrossBefore(const BoundaryNode* node) {
  return node ? crossNeighbour(node, ownerRunsAlongU(node)) : nullptr;
}

BoundaryNode* boundaryNodeCrossAfter(const BoundaryNode* node) {
  return node ? crossNeighbour(node, !ownerRunsAlongU(node)) : nullptr;
}

// ---- intervals ---------------------------------------------------------------------

void nodePairLink(NodePair* pair, BoundaryNode* start, BoundaryNode* end) {
  pair->unordered = 0;
  pair->start = start;
  pair->end = end;
  start->owner = pair;
  end->owner = pair;
  start->next = end;
  end->prev = start;
}

int nodePairRunsAlongU(const NodePair* pair) { return pair->end->u != pair->start->u ? 1 : 0; }

double nodePairConstCoord(const NodePair* pair) { return nodePairRunsAlongU(pair) ? pair->start->v : pair->start->u; }

// Records whether a node spliced between prev and next of its owner's chain
// keeps the running order of the nodes after the start.
static void noteOrder(const BoundaryNode* node) {
  NodePair* pair = node->owner;
  double x = boundaryNodeRunCoord(node);
  bool fits = (node->prev == pair->start || boundaryNodeRunCoord(node->prev) <= x) &&
              (!node->next || x <= boundaryNodeRunCoord(node->next));
  if (!fits) pair->unordered = 1;
}

BoundaryNode* nodePairInsertCrossing(NodePair* pair, BoundaryNode* p, BoundaryNode* q) {
  if (!pair || !pair->start || !pair->end || !q || !q->owner || q->owner == pair || !q->prev) return nullptr;
  BoundaryNode* after = p ? p : pair->start;
  if (after->owner != pair || after == pair->end || !after->next) return nullptr;
  // Both nodes first, so that a failure leaves both chains as they were.
  BoundaryNode* mine = boundaryArenaNewNode(pair->arena);
  BoundaryNode* theirs = mine ? boundaryArenaNewNode(pair->arena) : nullptr;
  if (!theirs) return nullptr;
  bool alongU = nodePairRunsAlongU(pair) != 0;
  double u = alongU ? q->u : after->u;
  double v = alongU ? after->v : q->v;
  boundaryNodeInitUv(mine, u, v);
  boundaryNodeInitUv(theirs, u, v);
  mine->partner = theirs;
  theirs->partner = mine;

  mine->owner = pair;
  mine->prev = after;
  mine->next = after->next;
  after->next->prev = mine;
  after->next = mine;

  theirs->owner = q->owner;
  theirs->next = q;
  theirs->prev = q->prev;
  q->prev->next = theirs;
  q->prev = theirs;
  noteOrder(mine);
  noteOrder(theirs);
  return mine;
}

BoundaryNode* nodePairNodeAt(const NodePair* pair, double x) {
  BoundaryNode* n = pair->start->next;
  if (!n) return pair->start;
  if (!pair->unordered && n->owner == pair && x == x) {
    // Ordered: the nodes from x on are a tail of the chain; its first node.
    BoundaryNode* m = pair->end;
    while (m->prev && m->prev != pair->start && boundaryNodeRunCoord(m->prev) >= x) m = m->prev;
    return m;
  }
  while (boundaryNodeRunCoord(n) < x && n->next) n = n->next;
  return n;
}

int nodePairLinkEnd(BoundaryNode* node) {
  NodePair* pair = node ? node->owner : nullptr;
  if (!pair) return 0;
  bool atStart = pair->start == node;
  if (!atStart && pair->end != node) return 0;
  BoundaryNode* n = atStart ? node->next : node->prev;
  if (!n) return 0;
  BoundaryNode* r = boundaryNodeCrossBefore(n);
  BoundaryNode* q = boundaryNodeCrossAfter(n);
  if (!r || !q) return 0;
  // One step further out from the interval, on both neighbouring rows.
  BoundaryNode* r1 = atStart ? r->prev : r->next;
  BoundaryNode* q1 = atStart ? q->prev : q->next;
  if (!r1 || !q1 || boundaryNodeIsPairEnd(r1) || boundaryNodeIsPairEnd(q1)) return 0;
  BoundaryNode* kr = r1->partner;
  BoundaryNode* kq = q1->partner;
  if (!kr || !kq || !kr->owner || kr->owner != kq->owner) return 0;
  // kr and kq are the crossings of one interval K with the two neighbouring
  // rows; K's new node goes between them, so they must be neighbours in K.
  BoundaryNode* lower;
  BoundaryNode* upper;
  if (kr->next == kq) {
    lower = kr;
    upper = kq;
  } else if (kq->next == kr) {
    lower = kq;
    upper = kr;
  } else {
    return 0;
  }
  BoundaryNode* made = atStart ? nodePairInsertCrossing(pair, node, upper) : nodePairInsertCrossing(lower->owner, lower, node);
  return made ? 1 : -1;
}
