#include "flank/boundary_node.h"

#include "grid_fixture.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace gridtest;

namespace {

void expectVec(const Vec3& v, double x, double y, double z, const char* what) {
  EXPECT_EQ(v.x, x) << what;
  EXPECT_EQ(v.y, y) << what;
  EXPECT_EQ(v.z, z) << what;
}

TEST(BoundaryNode, Initialisers) {
  BoundaryNode other{};
  boundaryNodeInitAt(&other, 1, 2, {3, 4, 5}, {0, 1, 0});
  other.flag = 1;
  BoundaryNode n;
  std::memset(&n, 0xAB, sizeof n);
  boundaryNodeInit(&n);
  EXPECT_EQ(n.next, nullptr);
  EXPECT_EQ(n.prev, nullptr);
  EXPECT_EQ(n.owner, nullptr);
  EXPECT_EQ(n.partner, nullptr);
  EXPECT_EQ(n.u, 0.0);
  EXPECT_EQ(n.flag, 0);
  expectVec(n.point, 0, 0, 0, "init point");
  expectVec(n.vector, 0, 0, 1, "init vector");

  std::memset(&n, 0xAB, sizeof n);
  boundaryNodeInitAt(&n, -1, 7, {1, 2, 3}, {0.6, 0, 0.8});
  EXPECT_EQ(n.u, -1.0);
  EXPECT_EQ(n.v, 7.0);
  expectVec(n.point, 1, 2, 3, "at point");
  expectVec(n.vector, 0.6, 0, 0.8, "at vector");
  EXPECT_EQ(n.flag, 0);
  EXPECT_EQ(n.next, nullptr);
  EXPECT_EQ(n.partner, nullptr);

  std::memset(&n, 0xAB, sizeof n);
  boundaryNodeInitTwin(&n, 9, 8, &other);
  EXPECT_EQ(n.u, 9.0);
  EXPECT_EQ(n.v, 8.0);
  expectVec(n.point, 3, 4, 5, "twin point");
  expectVec(n.vector, 0, 1, 0, "twin vector");
  EXPECT_EQ(n.flag, 1);
  EXPECT_EQ(n.partner, &other);
  EXPECT_EQ(n.owner, nullptr);
  EXPECT_EQ(n.prev, nullptr);

  std::memset(&n, 0xAB, sizeof n);
  boundaryNodeInitUv(&n, 4, 5);
  EXPECT_EQ(n.u, 4.0);
  EXPECT_EQ(n.v, 5.0);
  expectVec(n.point, 0, 0, 0, "uv point");
  expectVec(n.vector, 0, 0, 1, "uv vector");
  EXPECT_EQ(n.partner, nullptr);
  EXPECT_EQ(n.flag, 0);
}

// An interval from (u0, v0) to (u1, v1) with no crossings.
NodePair* handInterval(BoundaryArena* arena, double u0, double v0, double u1, double v1) {
  NodePair* p = boundaryArenaNewPair(arena);
  BoundaryNode* a = boundaryArenaNewNode(arena);
  BoundaryNode* b = boundaryArenaNewNode(arena);
  boundaryNodeInitUv(a, u0, v0);
  boundaryNodeInitUv(b, u1, v1);
  nodePairLink(p, a, b);
  return p;
}

// Two intervals by hand: A along u at v = 1 from u = 0 to 4, B along v at
// u = 2 from v = -1 to 3.
struct Cross {
  BoundaryArena* arena = boundaryArenaCreate();
  NodePair* a = handInterval(arena, 0, 1, 4, 1);
  NodePair* b = handInterval(arena, 2, -1, 2, 3);
  ~Cross() { boundaryArenaFree(arena); }
};

TEST(NodePair, DirectionCoordinatesAndEnds) {
  Cross x;
  EXPECT_EQ(nodePairRunsAlongU(x.a), 1);
  EXPECT_EQ(nodePairRunsAlongU(x.b), 0);
  EXPECT_EQ(nodePairConstCoord(x.a), 1.0);
  EXPECT_EQ(nodePairConstCoord(x.b), 2.0);
  EXPECT_EQ(boundaryNodeRunCoord(x.a->end), 4.0);
  EXPECT_EQ(boundaryNodeConstCoord(x.a->end), 1.0);
  EXPECT_EQ(boundaryNodeRunCoord(x.b->end), 3.0);
  EXPECT_EQ(boundaryNodeConstCoord(x.b->end), 2.0);
  BoundaryNode loose;
  boundaryNodeInitUv(&loose, 5, 6);
  EXPECT_EQ(boundaryNodeRunCoord(&loose), 5.0) << "no owner: u";
  EXPECT_EQ(boundaryNodeConstCoord(&loose), 6.0);
  EXPECT_EQ(boundaryNodeIsPairEnd(&loose), 0);
  EXPECT_EQ(boundaryNodeIsPairEnd(x.a->start), 1);
  EXPECT_EQ(boundaryNodeIsPairEnd(x.a->end), 1);
  EXPECT_EQ(x.a->start->owner, x.a);
  EXPECT_EQ(x.a->start->next, x.a->end);
  EXPECT_EQ(x.a->end->prev, x.a->start);
  EXPECT_EQ(x.a->arena, x.arena);
}

TEST(NodePair, InsertCrossingSplicesTwinsIntoBothChains) {
  for (bool fromA : {true, false}) {
    Cross x;
    NodePair* self = fromA ? x.a : x.b;
    NodePair* other = fromA ? x.b : x.a;
    BoundaryNode* mine = nodePairInsertCrossing(self, nullptr, other->end);
    ASSERT_NE(mine, nullptr);
    BoundaryNode* theirs = mine->partner;
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(theirs->partner, mine);
    // The crossing point (2, 1) on both sides, closed form.
    for (const BoundaryNode* n : {mine, theirs}) {
      EXPECT_EQ(n->u, 2.0);
      EXPECT_EQ(n->v, 1.0);
      expectVec(n->vector, 0, 0, 1, "crossing vector");
    }
    EXPECT_EQ(mine->owner, self);
    EXPECT_EQ(theirs->owner, other);
    EXPECT_EQ(self->start->next, mine);
    EXPECT_EQ(mine->next, self->end);
    EXPECT_EQ(self->end->prev, mine);
    EXPECT_EQ(other->start->next, theirs);
    EXPECT_EQ(theirs->next, other->end);
    EXPECT_EQ(other->end->prev, theirs);
    EXPECT_EQ(boundaryNodeIsPairEnd(mine), 0);
    EXPECT_EQ(nodePairNodeAt(self, -100), mine);
    double at = fromA ? 2.0 : 1.0;  // the crossing's running coordinate
    EXPECT_EQ(boundaryNodeRunCoord(mine), at);
    EXPECT_EQ(nodePairNodeAt(self, at), mine);
    EXPECT_EQ(nodePairNodeAt(self, at + 0.5), self->end);
    EXPECT_EQ(nodePairNodeAt(self, 100), self->end);
    // Nodes that do not fit: nothing changes.
    long records = boundaryArenaRecordCount(x.arena);
    EXPECT_EQ(nodePairInsertCrossing(self, self->end, other->end), nullptr) << "after the end";
    EXPECT_EQ(nodePairInsertCrossing(self, theirs, other->end), nullptr) << "p of another chain";
    EXPECT_EQ(nodePairInsertCrossing(self, nullptr, other->start), nullptr) << "before a start";
    EXPECT_EQ(nodePairInsertCrossing(self, nullptr, mine), nullptr) << "q in the same chain";
    EXPECT_EQ(boundaryArenaRecordCount(x.arena), records);
    // Out of memory at either node: null, chains unchanged.
    for (long n = 0; n < 2; ++n) {
      memTestFailAfter(n);
      EXPECT_EQ(nodePairInsertCrossing(self, mine, other->end), nullptr);
      memTestFailAfter(-1);
      EXPECT_EQ(mine->next, self->end);
      EXPECT_EQ(theirs->next, other->end);
    }
  }
}

// A 3 x 3 patch by hand: rows of constant v at 0, 1, 2 (intervals along u
// from -1 to 3) crossed by rows of constant u at 0, 1, 2 (along v from -1 to
// 3); node (i, j) is the crossing of u = i with v = j.
struct Patch {
  BoundaryArena* arena = boundaryArenaCreate();
  NodePair* h[3];  // along u, at v = j
  NodePair* w[3];  // along v, at u = i
  BoundaryNode* onH[3][3] = {};  // [j][i]: the node of h[j] at u = i
  Patch() {
    for (int k = 0; k < 3; ++k) {
      h[k] = handInterval(arena, -1, k, 3, k);
      w[k] = handInterval(arena, k, -1, k, 3);
    }
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) onH[j][i] = nodePairInsertCrossing(h[j], i ? onH[j][i - 1] : nullptr, w[i]->end);
  }
  ~Patch() { boundaryArenaFree(arena); }
};

TEST(BoundaryNode, CrossBeforeAndAfterStepToTheNeighbouringRows) {
  Patch p;
  // From the middle node of the row along u: before is the row below, after the row above.
  EXPECT_EQ(boundaryNodeCrossBefore(p.onH[1][1]), p.onH[0][1]);
  EXPECT_EQ(boundaryNodeCrossAfter(p.onH[1][1]), p.onH[2][1]);
  // At the bottom row the crossing interval runs on to its start: none below.
  EXPECT_EQ(boundaryNodeCrossBefore(p.onH[0][1]), nullptr);
  EXPECT_EQ(boundaryNodeCrossAfter(p.onH[2][1]), nullptr);
  // From a node of an interval along v: before is the row at higher u, after at lower u.
  BoundaryNode* onW11 = p.onH[1][1]->partner;
  EXPECT_EQ(boundaryNodeCrossBefore(onW11), p.onH[1][2]->partner);
  EXPECT_EQ(boundaryNodeCrossAfter(onW11), p.onH[1][0]->partner);
  EXPECT_EQ(boundaryNodeCrossBefore(p.onH[1][2]->partner), nullptr);
  EXPECT_EQ(boundaryNodeCrossBefore(p.h[1]->start), nullptr) << "interval end";
  EXPECT_EQ(boundaryNodeCrossAfter(p.w[0]->end), nullptr) << "interval end";
}

// By hand: rows L (v = 0) and U (v = 2) along u from -1 to 3, crossing
// intervals K (u = 1) and J (u = 2) along v from -1 to 3, and I along u at
// v = 1 from 1.5 to 2.5 crossing J. Both neighbours of I's row reach K, so
// I's start is joined to K between its crossings with L and U; unless K
// already crosses I's row (another interval O over u = 1), which leaves no
// room for a second node at v = 1.
TEST(NodePair, LinkEndJoinsOnlyWhereTheCrossingIntervalHasRoom) {
  for (bool kTaken : {false, true}) {
    BoundaryArena* arena = boundaryArenaCreate();
    auto line = [&](double u0, double v0, double u1, double v1) { return handInterval(arena, u0, v0, u1, v1); };
    NodePair* L = line(-1, 0, 3, 0);
    NodePair* U = line(-1, 2, 3, 2);
    NodePair* K = line(1, -1, 1, 3);
    NodePair* J = line(2, -1, 2, 3);
    NodePair* I = line(1.5, 1, 2.5, 1);
    BoundaryNode* lk = nodePairInsertCrossing(L, nullptr, K->end);
    nodePairInsertCrossing(L, lk, J->end);
    BoundaryNode* uk = nodePairInsertCrossing(U, nullptr, K->end);
    BoundaryNode* uj = nodePairInsertCrossing(U, uk, J->end);
    ASSERT_NE(nodePairInsertCrossing(I, nullptr, uj->partner), nullptr);
    if (kTaken) {
      NodePair* O = line(0.8, 1, 1.2, 1);
      ASSERT_NE(nodePairInsertCrossing(O, nullptr, uk->partner), nullptr);
    }
    EXPECT_EQ(chainCoords(J), (std::vector<double>{-1, 0, 1, 2, 3}));
    EXPECT_EQ(nodePairLinkEnd(I->start), kTaken ? 0 : 1);
    EXPECT_EQ(nodePairLinkEnd(I->end), 0) << "the rows do not reach past I's end onto one interval";
    std::vector<double> want = kTaken ? std::vector<double>{1.5, 2, 2.5} : std::vector<double>{1.5, 1, 2, 2.5};
    EXPECT_EQ(chainCoords(I), want);
    EXPECT_EQ(chainCoords(K), (std::vector<double>{-1, 0, 1, 2, 3}));
    if (!kTaken) {
      BoundaryNode* joined = I->start->next;
      EXPECT_EQ(joined->u, 1.0);
      EXPECT_EQ(joined->v, 1.0);
      ASSERT_NE(joined->partner, nullptr);
      EXPECT_EQ(joined->partner->partner, joined);
      EXPECT_EQ(joined->partner->owner, K);
      EXPECT_EQ(joined->partner->prev, lk->partner);
      EXPECT_EQ(joined->partner->next, uk->partner);
    }
    boundaryArenaFree(arena);
  }
}

TEST(NodePair, LinkEndWithoutANeighbourDoesNothing) {
  BoundaryArena* arena = boundaryArenaCreate();
  NodePair* pair = boundaryArenaNewPair(arena);
  BoundaryNode* a = boundaryArenaNewNode(arena);
  BoundaryNode* b = boundaryArenaNewNode(arena);
  boundaryNodeInitUv(a, 0, 1);
  boundaryNodeInitUv(b, 2, 1);
  nodePairLink(pair, a, b);
  b->prev = nullptr;  // a damaged chain: the end has no neighbour
  a->next = nullptr;
  EXPECT_EQ(nodePairLinkEnd(a), 0);
  EXPECT_EQ(nodePairLinkEnd(b), 0);
  a->next = b;
  b->prev = a;
  EXPECT_EQ(nodePairLinkEnd(a), 0) << "the neighbour is the other end";
  EXPECT_EQ(nodePairLinkEnd(nullptr), 0);
  BoundaryNode loose;
  boundaryNodeInit(&loose);
  EXPECT_EQ(nodePairLinkEnd(&loose), 0) << "no owner";
  boundaryArenaFree(arena);
}

TEST(BoundaryArena, RecordsAndFailures) {
  BoundaryArena* arena = boundaryArenaCreate();
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(boundaryArenaRecordCount(arena), 0);
  BoundaryNode* n = boundaryArenaNewNode(arena);
  ASSERT_NE(n, nullptr);
  expectVec(n->vector, 0, 0, 1, "new node");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(n) % alignof(std::max_align_t), 0u);
  NodePair* p = boundaryArenaNewPair(arena);
  EXPECT_EQ(p->arena, arena);
  EXPECT_EQ(p->start, nullptr);
  EXPECT_EQ(boundaryArenaRecordCount(arena), 2);
  memTestFailAfter(0);
  EXPECT_EQ(boundaryArenaNewNode(arena), nullptr);
  EXPECT_EQ(boundaryArenaNewPair(arena), nullptr);
  EXPECT_EQ(boundaryArenaCreate(), nullptr);
  memTestFailAfter(-1);
  EXPECT_EQ(boundaryArenaRecordCount(arena), 2);
  EXPECT_EQ(boundaryArenaNewNode(nullptr), nullptr);
  boundaryArenaFree(arena);
  boundaryArenaFree(nullptr);
}

}  // namespace
