// The list of boundary rings of the flank grid.
//
// A ring is a circular doubly linked list (next, prev) of ring nodes; each
// ring node copies an interval end node of the grid, its partner is that grid
// node and the grid node's partner is the ring node. The list holds one entry
// node per ring. Ring nodes are records of the grid's BoundaryArena
// (boundary_node.h): erasing or destroying rings clears the links between
// their nodes and the grid, and the arena frees the nodes, also those that a
// re-trace left outside every ring. Rings and rows may be destroyed in either
// order, the arena last.
#pragma once

#include "flank/boundary_node.h"

#include <cstdint>

struct BoundaryRingList {
  int32_t count;
  int32_t capacity;
  BoundaryNode** entries;  // the entry node of each ring
};

// Empty list, or null on failure.
BoundaryRingList* ringListCreate();
// Appends a ring entry: its index, or -1 out of memory (list unchanged) or for
// a null list or node.
int ringListAppend(BoundaryRingList* list, BoundaryNode* entry);
// Removes the ring at `position`: the partner links between its nodes and the
// grid are cleared and its entry removed. The position of the next entry (the
// same index; count when it was the last), or -1 for a position outside.
int ringListErase(BoundaryRingList* list, int position);
// Clears every ring's links with the grid and frees the list. Null accepted.
void ringListDestroy(BoundaryRingList* list);
