// Growable lists of fixed-size elements: the common three-word shape
// {count, capacity, data}, the pair list, and the growth rule every list shares.
//
// A list grows by reallocating its array first and storing the new capacity
// only when that succeeded, so a failed growth leaves the list as it was.
#pragma once

#include "framework/mem.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

// Next capacity for a full list: trunc(capacity * factor + add), at least
// capacity + 1; 0 when the list cannot grow any further (int32 limit).
inline int32_t growNextCapacity(int32_t capacity, double factor, double add) {
  if (capacity < 0) capacity = 0;
  double next = static_cast<double>(capacity) * factor + add;
  if (next >= static_cast<double>(INT32_MAX)) {
    return capacity < INT32_MAX ? INT32_MAX : 0;
  }
  int32_t n = static_cast<int32_t>(next);
  return n > capacity ? n : capacity + 1;
}

// Reallocates *data to `capacity` elements of `elementSize` bytes. On success
// stores the new array and returns true; on failure *data is untouched.
template <class T>
bool growArray(T** data, int32_t capacity, size_t elementSize = sizeof(T)) {
  void* block = memRealloc(*data, static_cast<size_t>(capacity) * elementSize);
  if (!block) return false;
  *data = static_cast<T*>(block);
  return true;
}

template <class List>
constexpr size_t growListElementSize() {
  return sizeof(*std::declval<List&>().data);
}

// New zeroed header with `capacity` zeroed elements of `elementSize` bytes;
// null when either allocation fails (nothing is left allocated).
template <class List>
List* growListCreate(int32_t capacity, size_t elementSize = growListElementSize<List>()) {
  List* list = static_cast<List*>(memAllocZero(sizeof(List)));
  if (!list) return nullptr;
  void* data = memAllocZero(static_cast<size_t>(capacity) * elementSize);
  if (!data) {
    memFree(list);
    return nullptr;
  }
  list->data = static_cast<decltype(list->data)>(data);
  list->capacity = capacity;
  return list;
}

// Makes room for one more element in a full list: capacity becomes
// growNextCapacity(capacity, factor, add). False (list unchanged) on failure.
template <class List>
bool growListMakeRoom(List* list, double factor, double add, size_t elementSize = growListElementSize<List>()) {
  if (list->count < list->capacity) return true;
  int32_t next = growNextCapacity(list->capacity, factor, add);
  if (next == 0 || !growArray(&list->data, next, elementSize)) return false;
  list->capacity = next;
  return true;
}

// The common list shape. Other modules define their own element kinds in lists
// of this shape; all of them are freed by growListFree.
struct GrowList {
  int32_t count;
  int32_t capacity;
  void* data;
};

// An (int32, int32) element: index pairs of colliding tree leaves, index ranges.
struct IndexPair {
  int32_t a, b;
};

struct PairList {
  int32_t count;
  int32_t capacity;
  IndexPair* data;
};

// Frees the data array, then the header, of any list with a `data` member
// (null accepted). 1 when something was freed, 0 for null.
template <class List>
int growListFree(List* list) {
  if (!list) return 0;
  memFree(list->data);
  memFree(list);
  return 1;
}

// New pair list; capacity 3 when asked for 1 or less. Null on failure.
PairList* pairListCreate(int32_t capacity);
// Appends a copy of *pair; index of the new pair, -1 for a null list or data
// or a failed growth (list unchanged).
int pairListAppend(PairList* list, const IndexPair* pair);
// Count to 0 (null accepted); 1.
int pairListClear(PairList* list);
