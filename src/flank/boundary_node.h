// Nodes and intervals of the flank grid, and the arena that owns them.
//
// The grid lives in the scaled parameter plane: a node's u and v are the
// surface parameters times the largest iso-curve length of that direction, so
// both are lengths. Every sampled row keeps its cutting intervals as node
// pairs; an interval's chain runs start -> crossing nodes -> end through next
// (prev runs back). Where an interval of one direction crosses one of the
// other, each chain holds a crossing node and the two are partners.
//
// Ownership: every node, pair and row is a record of one BoundaryArena (one
// per flank model) and is freed only when the arena is freed. The list
// operations that "destroy" rows or rings unlink them and clear the partner
// links that point back, so rows and rings can be destroyed in either order;
// the arena goes last. Everything here runs on one thread.
#pragma once

#include "geometry/vec.h"

#include <cstddef>
#include <cstdint>

struct NodePair;
struct BoundaryArena;

struct BoundaryNode {
  BoundaryNode* next;  // chain of an interval, or ring
  BoundaryNode* prev;
  double u, v;         // scaled parameters
  Vec3 point;          // the lifted surface point
  Vec3 vector;         // the point's tool axis; (0, 0, 1) in an empty node
  int32_t flag;        // 1 on the first and the last node of a sampled row
  NodePair* owner;     // the interval whose chain holds the node; null in ring nodes
  // Crossing node: its twin in the crossing interval. Interval end: its ring
  // node once a ring passes it. Ring node: the grid node it stands for.
  BoundaryNode* partner;
};

// One cutting interval of a row. Its chain changes only through
// nodePairLink and nodePairInsertCrossing.
struct NodePair {
  BoundaryNode* start;
  BoundaryNode* end;
  BoundaryArena* arena;  // where the crossings of this interval are created
  // 1 once a node went into the chain out of running order (a join placed
  // beyond an end, a crossing found within the tolerance past the end); while
  // 0 the nodes after the start never fall, and nodePairNodeAt may search
  // from the end.
  int32_t unordered;
};

// ---- arena ---------------------------------------------------------------------

// Empty arena, or null when it cannot be allocated.
BoundaryArena* boundaryArenaCreate();
// Frees every record of the arena (nodes, pairs, rows with their interval
// vectors). Null accepted. Nothing of the arena may be used afterwards.
void boundaryArenaFree(BoundaryArena* arena);
// Number of records allocated so far (a bound for walks over the grid).
long boundaryArenaRecordCount(const BoundaryArena* arena);
// A node initialised with boundaryNodeInit, or null on failure.
BoundaryNode* boundaryArenaNewNode(BoundaryArena* arena);
// An empty pair of this arena, or null on failure.
NodePair* boundaryArenaNewPair(BoundaryArena* arena);
// A zeroed record of `size` bytes (aligned for any field), or null. With
// `ownedOffset` >= 0 the record holds at that offset a pointer to a heap block
// (memRealloc) that the arena frees with the record.
void* boundaryArenaAlloc(BoundaryArena* arena, size_t size, ptrdiff_t ownedOffset = -1);

// ---- nodes -----------------------------------------------------------------------

// All fields zero, vector (0, 0, 1).
void boundaryNodeInit(BoundaryNode* node);
// The given values; links, owner and partner null, flag 0.
void boundaryNodeInitAt(BoundaryNode* node, double u, double v, const Vec3& point, const Vec3& vector);
// The given u, v; point, vector and flag copied from `other`, partner := other;
// links and owner null.
void boundaryNodeInitTwin(BoundaryNode* node, double u, double v, BoundaryNode* other);
// The given u, v; point (0, 0, 0), vector (0, 0, 1), flag 0; links, owner and
// partner null.
void boundaryNodeInitUv(BoundaryNode* node, double u, double v);
// 1 when the node is the start or the end of its owner; 0 otherwise (also
// without an owner).
int boundaryNodeIsPairEnd(const BoundaryNode* node);
// u when the node has no owner or its owner runs along u, else v.
double boundaryNodeRunCoord(const BoundaryNode* node);
// v when the node has no owner or its owner runs along u, else u.
double boundaryNodeConstCoord(const BoundaryNode* node);
// For a crossing node, the crossing node of the same crossing interval on the
// neighbouring parallel row: Before steps to lower v from an interval along u
// and to higher u from one along v (After the other way). Null for an
// interval end, or when the crossing interval ends there.
BoundaryNode* boundaryNodeCrossBefore(const BoundaryNode* node);
BoundaryNode* boundaryNodeCrossAfter(const BoundaryNode* node);

// ---- intervals ---------------------------------------------------------------------

// pair := (start, end); both nodes owned by the pair; start.next := end,
// end.prev := start.
void nodePairLink(NodePair* pair, BoundaryNode* start, BoundaryNode* end);
// 1 when end.u differs from start.u (exact comparison).
int nodePairRunsAlongU(const NodePair* pair);
// start.v when the pair runs along u, else start.u.
double nodePairConstCoord(const NodePair* pair);
// Creates a crossing between this pair and the interval that holds q: two
// nodes at (q.u, p.v) when this pair runs along u, else at (p.u, q.v),
// partners of each other. The first is owned by this pair and spliced right
// after p (null p: after the start), the second by q's pair right before q.
// Returns the first, or null when a node cannot be created or the nodes do
// not fit (p not in this chain or its end, q without a chain node before it).
BoundaryNode* nodePairInsertCrossing(NodePair* pair, BoundaryNode* p, BoundaryNode* q);
// From the node after the start, the first node whose running coordinate is x
// or more, or the last node of the chain. (On an ordered chain the same node
// is found walking back from the end, which is where the rows inserted in
// ascending order cross.)
BoundaryNode* nodePairNodeAt(const NodePair* pair, double x);
// For an interval end whose neighbouring rows both reach past it onto one
// crossing interval K (which passes this row just beyond the end), joins the
// end to K: the new node of this interval goes next to the end, K's between
// its crossings with the two neighbouring rows. 1 inserted, 0 nothing to do
// (also for a node without a chain neighbour), -1 out of memory.
int nodePairLinkEnd(BoundaryNode* node);
