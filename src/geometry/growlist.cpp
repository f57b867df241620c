/*
 * Appends copies of index pairs to a growing list and returns their positions; clearing resets
 * only the count, so the array is reused.
 */
#include "geometry/growlist.h"

PairList* pairListCreate(int32_t capacity) {
  return growListCreate<PairList>(capacity <= 1 ? 3 : capacity);
}

int pairListAppend(PairList* list, const IndexPair* pair) {
  if (!list || !list->data || !pair) return -1;
  IndexPair value = *pair;  // the pair may lie in the array that grows
  if (!growListMakeRoom(list, 1.5, 1.0)) return -1;
  list->data[list->count] = value;
  return list->count++;
}

int pairListClear(PairList* list) {
  if (list) list->count = 0;
  return 1;
}
