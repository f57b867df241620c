/*
 * Keeps fixed-size records in one growing block; an append copies the item aside, makes room, then
 * writes the slot and counts it.
 */
#include "geometry/itemarray.h"

#include "framework/mem.h"
#include "geometry/growlist.h"

#include <cstring>

ItemArray* itemArrayCreate(int32_t capacity, int32_t itemSize) {
  if (itemSize < 1) return nullptr;
  // Growth to trunc(capacity * 1.5) turns 3 into 4 but would leave 1 at 1.
  ItemArray* array = growListCreate<ItemArray>(capacity < 3 ? 3 : capacity, static_cast<size_t>(itemSize));
  if (!array) return nullptr;
  array->itemSize = itemSize;
  return array;
}

int itemArrayAppendSized(ItemArray* array, const void* item, int32_t size) {
  if (!array || !array->data || !item) return -1;
  // A larger item would run past its slot.
  if (size < 1 || size > array->itemSize) return -1;
  // Copy first: the item may lie in the array that is about to move.
  void* copy = memAllocZero(static_cast<size_t>(size));
  if (!copy) return -1;
  std::memcpy(copy, item, static_cast<size_t>(size));
  if (!growListMakeRoom(array, 1.5, 0.0, static_cast<size_t>(array->itemSize))) {
    memFree(copy);
    return -1;
  }
  // The slot address is taken only after the growth, which can move the data.
  unsigned char* slot = static_cast<unsigned char*>(itemArrayAt(array, array->count));
  std::memcpy(slot, copy, static_cast<size_t>(size));
  // A shorter item leaves no stale bytes behind it: 10 bytes in a 16-byte slot clear the other 6.
  std::memset(slot + size, 0, static_cast<size_t>(array->itemSize - size));
  memFree(copy);
  ++array->count;
  return 1;
}

int itemArrayAppend(ItemArray* array, const void* item) {
  if (!array) return -1;
  return itemArrayAppendSized(array, item, array->itemSize);
}

void itemArrayFree(ItemArray* array) { growListFree(array); }
