#include "flank/boundary_ring.h"

#include "framework/mem.h"
#include "geometry/growlist.h"

#include <cstring>

namespace {

// Clears the links between every node of the ring through `entry` and the grid
// nodes they stand for. The walk follows next until it is back at the entry
// or meets a null link; a loop that does not pass the entry again is detected
// (Brent) and ends the walk, so a damaged ring cannot hang it.
void ringDetach(BoundaryNode* entry) {
  BoundaryNode* mark = entry;
  long power = 1, steps = 0;
  for (BoundaryNode* n = entry; n;) {
    BoundaryNode* g = n->partner;
    if (g && g->partner == n) g->partner = nullptr;
    n->partner = nullptr;
    n = n->next;
    if (n == entry || n == mark) break;
    if (++steps == power) {
      mark = n;
      power *= 2;
      steps = 0;
    }
  }
}

}  // namespace

BoundaryRingList* ringListCreate() { return static_cast<BoundaryRingList*>(memAllocZero(sizeof(BoundaryRingList))); }

int ringListAppend(BoundaryRingList* list, BoundaryNode* entry) {
  if (!list || !entry) return -1;
  if (list->count >= list->capacity) {
    int32_t next = growNextCapacity(list->capacity, 1.5, 1);
    if (next == 0 || !growArray(&list->entries, next)) return -1;
    list->capacity = next;
  }
  list->entries[list->count] = entry;
  return list->count++;
}

int ringListErase(BoundaryRingList* list, int position) {
  if (!list || position < 0 || position >= list->count) return -1;
  ringDetach(list->entries[position]);
  std::memmove(list->entries + position, list->entries + position + 1,
               static_cast<size_t>(list->count - position - 1) * sizeof(BoundaryNode*));
  --list->count;
  return position;
}

void ringListDestroy(BoundaryRingList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) ringDetach(list->entries[i]);
  memFree(list->entries);
  memFree(list);
}
