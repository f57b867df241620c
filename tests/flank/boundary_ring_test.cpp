#include "flank/boundary_ring.h"

#include "grid_fixture.h"

#include <gtest/gtest.h>

using namespace gridtest;

namespace {

// The hand grid of three rows of constant v crossed by rows of constant u,
// with a ring over the ends of each row of constant v and an orphan ring node
// (a grid end's partner that no ring holds, as a re-trace can leave it).
struct RingGrid {
  Grid g;
  BoundaryNode* orphanOwner = nullptr;
  explicit RingGrid(bool ringsFirst) {
    g.ringsFirst = ringsFirst;
    g.add(1, solidRow(0, 0, 4));
    g.add(1, runsRow(1.5, {{0, 1.2}, {2.5, 4}}));
    g.add(1, solidRow(3, 0.5, 4));
    g.add(0, solidRow(0.25, -1, 4));
    g.add(0, solidRow(2, -1, 4));
    EXPECT_EQ(rowListSplitAll(&g.uRows, &g.vRows, kTol), 0);
    g.rings = ringListCreate();
    for (int i = 0; i < g.vRows.count; ++i) {
      std::vector<BoundaryNode*> ends;
      for (int k = 0; k < g.vRows.rows[i]->count; ++k) {
        ends.push_back(g.vRows.rows[i]->pairs[k]->start);
        ends.push_back(g.vRows.rows[i]->pairs[k]->end);
      }
      EXPECT_EQ(ringListAppend(g.rings, makeRing(g.arena, ends)), i);
    }
    orphanOwner = g.uRows.rows[0]->pairs[0]->end;
    makeRing(g.arena, {orphanOwner})->next = nullptr;
  }
};

// Grid ends of the rows of constant v whose partner is a ring node.
int linkedEnds(const Grid& g) {
  int n = 0;
  for (int i = 0; i < g.vRows.count; ++i)
    for (int k = 0; k < g.vRows.rows[i]->count; ++k)
      for (const BoundaryNode* e : {g.vRows.rows[i]->pairs[k]->start, g.vRows.rows[i]->pairs[k]->end})
        if (e->partner && e->partner->partner == e && !e->partner->owner) ++n;
  return n;
}

TEST(RingList, RingsAndRowsDestroyedInEitherOrder) {
  for (bool ringsFirst : {true, false}) {
    RingGrid r(ringsFirst);
    ASSERT_EQ(r.g.rings->count, 3);
    EXPECT_EQ(linkedEnds(r.g), 8);
    const BoundaryNode* entry = r.g.rings->entries[1];
    EXPECT_EQ(entry->partner, r.g.vRows.rows[1]->pairs[0]->start);
    EXPECT_EQ(entry->u, 0.0);
    EXPECT_EQ(entry->v, 1.5);
    EXPECT_EQ(entry->flag, 1);
    if (ringsFirst) {
      BoundaryNode* e0 = r.g.rings->entries[0];
      ringListDestroy(r.g.rings);
      r.g.rings = nullptr;
      EXPECT_EQ(linkedEnds(r.g), 0) << "the grid ends no longer point at ring nodes";
      EXPECT_EQ(e0->partner, nullptr);
    } else {
      BoundaryNode* e0 = r.g.rings->entries[0];
      rowListDestroy(&r.g.uRows);
      rowListDestroy(&r.g.vRows);
      EXPECT_EQ(e0->partner, nullptr) << "ring nodes no longer point into the destroyed rows";
      EXPECT_EQ(e0->next->partner, nullptr);
      EXPECT_EQ(r.g.vRows.count, 0);
      rowListDestroy(&r.g.vRows);  // a second time: nothing left
    }
    // The grid destructor releases the rest in the same order; the orphan
    // and every dropped record go with the arena (the sanitizer build checks
    // for leaks and use after free).
  }
}

TEST(RingList, EraseClearsOneRingAndReturnsTheNextPosition) {
  RingGrid r(false);
  BoundaryRingList* rings = r.g.rings;
  BoundaryNode* second = rings->entries[1];
  BoundaryNode* third = rings->entries[2];
  EXPECT_EQ(ringListErase(rings, 1), 1);
  ASSERT_EQ(rings->count, 2);
  EXPECT_EQ(rings->entries[1], third);
  EXPECT_EQ(second->partner, nullptr);
  EXPECT_EQ(r.g.vRows.rows[1]->pairs[0]->start->partner, nullptr);
  EXPECT_EQ(r.g.vRows.rows[1]->pairs[1]->end->partner, nullptr);
  EXPECT_EQ(linkedEnds(r.g), 4) << "the other rings keep their links";
  EXPECT_EQ(ringListErase(rings, 1), 1) << "the last: the position is the count";
  EXPECT_EQ(rings->count, 1);
  EXPECT_EQ(ringListErase(rings, 1), -1);
  EXPECT_EQ(ringListErase(rings, -1), -1);
  EXPECT_EQ(ringListErase(nullptr, 0), -1);
  EXPECT_EQ(ringListErase(rings, 0), 0);
  EXPECT_EQ(rings->count, 0);
  EXPECT_EQ(linkedEnds(r.g), 0);
  // The orphan's link is untouched: no ring holds it.
  EXPECT_NE(r.orphanOwner->partner, nullptr);
}

TEST(RingList, DamagedRingsEndTheWalk) {
  Grid g;
  g.add(1, solidRow(0, 0, 4));
  g.add(1, solidRow(1, 0, 4));
  g.rings = ringListCreate();
  // A ring cut open, and one whose tail loops back past its entry.
  BoundaryNode* open = makeRing(g.arena, {g.vRows.rows[0]->pairs[0]->start, g.vRows.rows[0]->pairs[0]->end});
  open->prev->next = nullptr;
  BoundaryNode* loop = makeRing(g.arena, {g.vRows.rows[1]->pairs[0]->start, g.vRows.rows[1]->pairs[0]->end});
  BoundaryNode* extra = boundaryArenaNewNode(g.arena);
  loop->next->next = extra;
  extra->next = loop->next;
  ASSERT_EQ(ringListAppend(g.rings, open), 0);
  ASSERT_EQ(ringListAppend(g.rings, loop), 1);
  EXPECT_EQ(ringListAppend(g.rings, nullptr), -1);
  EXPECT_EQ(ringListAppend(nullptr, open), -1);
  ringListDestroy(g.rings);
  g.rings = nullptr;
  EXPECT_EQ(linkedEnds(g), 0);
  ringListDestroy(nullptr);
}

TEST(RingList, AppendFailureLeavesTheList) {
  BoundaryRingList* rings = ringListCreate();
  ASSERT_NE(rings, nullptr);
  BoundaryNode nodes[5];
  for (BoundaryNode& n : nodes) {
    boundaryNodeInit(&n);
    n.next = n.prev = &n;
  }
  int i = 0;
  while (i < 4 || rings->count < rings->capacity) {
    ASSERT_EQ(ringListAppend(rings, &nodes[i % 4]), i);
    ++i;
  }
  memTestFailAfter(0);
  EXPECT_EQ(ringListAppend(rings, &nodes[4]), -1);
  EXPECT_EQ(ringListCreate(), nullptr);
  memTestFailAfter(-1);
  EXPECT_EQ(rings->count, i);
  EXPECT_EQ(rings->entries[i - 1], &nodes[(i - 1) % 4]);
  EXPECT_EQ(ringListAppend(rings, &nodes[4]), i);
  ringListDestroy(rings);
}

}  // namespace
