// Growable array of items of one size in bytes, zero-filled at creation.
#pragma once

#include <cstdint>

struct ItemArray {
  int32_t count;
  int32_t capacity;
  int32_t itemSize;
  unsigned char* data;
};

// Capacity at least 3; header and data zeroed; null on failure or for an item
// size below 1.
ItemArray* itemArrayCreate(int32_t capacity, int32_t itemSize);
// Copies `size` bytes of `item` to the end (growing to trunc(capacity * 1.5));
// the item may lie inside the same array. 1, or -1 for a null array or item, a
// size outside 1 .. the array's item size, or a failed growth (array unchanged).
int itemArrayAppendSized(ItemArray* array, const void* item, int32_t size);
int itemArrayAppend(ItemArray* array, const void* item);
// Address of item `index` (no bounds check).
inline void* itemArrayAt(ItemArray* array, int32_t index) {
  return array->data + static_cast<int64_t>(index) * array->itemSize;
}
void itemArrayFree(ItemArray* array);
