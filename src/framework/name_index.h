// Hash index from names to the entries of a caller's list, so that lists read
// from files (parameters, CFG lines, kbx variables) find a name in constant time
// instead of walking the list.
//
// The index does not own its keys: each key is the name text of the entry it
// maps to, which must stay alive (and unchanged) while the key is in the index.
// Out of memory never loses an entry: a failed growth leaves the index as it
// was and the call reports it, so callers can fall back to a walk.
#pragma once

#include <cstdint>

struct NameIndex {
  const char** keys;  // null in free slots
  void** values;
  uint32_t slots;  // 0 or a power of two
  uint32_t used;
};

// An empty index (no allocation until the first put).
void nameIndexInit(NameIndex* index);
void nameIndexFree(NameIndex* index);

// The value stored for `name`, or null.
void* nameIndexFind(const NameIndex* index, const char* name);
// Stores `value` for `name` (the key is kept as the pointer given, replacing the
// earlier key of an equal name). False out of memory: nothing changed.
bool nameIndexPut(NameIndex* index, const char* name, void* value);
// Removes the name; nothing when it is not there.
void nameIndexRemove(NameIndex* index, const char* name);
