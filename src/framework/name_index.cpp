#include "framework/name_index.h"

#include <cstring>

#include "framework/mem.h"

namespace {

constexpr uint32_t kFirstSlots = 16;

// FNV-1a over the name's bytes, then a final mix: the multiplications only
// carry low bits upward, and the slot is taken from the low bits.
uint32_t nameHash(const char* name) {
  uint32_t h = 2166136261u;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    h ^= *p;
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

// Slot of `name`, or of the free slot where it belongs (the table is never full).
uint32_t slotOf(const NameIndex* index, const char* name) {
  const uint32_t mask = index->slots - 1;
  uint32_t i = nameHash(name) & mask;
  while (index->keys[i] && std::strcmp(index->keys[i], name) != 0) i = (i + 1) & mask;
  return i;
}

// Rehashes into `slots` slots; false out of memory (the index unchanged).
bool rehash(NameIndex* index, uint32_t slots) {
  const char** keys = static_cast<const char**>(memAllocZero(sizeof(const char*) * slots));
  void** values = static_cast<void**>(memAllocZero(sizeof(void*) * slots));
  if (!keys || !values) {
    memFree(keys);
    memFree(values);
    return false;
  }
  NameIndex grown = {keys, values, slots, index->used};
  for (uint32_t k = 0; k < index->slots; ++k) {
    if (!index->keys[k]) continue;
    uint32_t i = slotOf(&grown, index->keys[k]);
    grown.keys[i] = index->keys[k];
    grown.values[i] = index->values[k];
  }
  memFree(index->keys);
  memFree(index->values);
  *index = grown;
  return true;
}

}  // namespace

void nameIndexInit(NameIndex* index) { *index = NameIndex{nullptr, nullptr, 0, 0}; }

void nameIndexFree(NameIndex* index) {
  memFree(index->keys);
  memFree(index->values);
  nameIndexInit(index);
}

void* nameIndexFind(const NameIndex* index, const char* name) {
  if (!index->slots || !name) return nullptr;
  uint32_t i = slotOf(index, name);
  return index->keys[i] ? index->values[i] : nullptr;
}

bool nameIndexPut(NameIndex* index, const char* name, void* value) {
  if (!name) return false;
  // At most half full, so that probes stay short.
  if (2 * (uint64_t(index->used) + 1) > index->slots) {
    if (index->slots >= (1u << 31)) return false;
    if (!rehash(index, index->slots ? 2 * index->slots : kFirstSlots)) return false;
  }
  uint32_t i = slotOf(index, name);
  if (!index->keys[i]) ++index->used;
  index->keys[i] = name;
  index->values[i] = value;
  return true;
}

void nameIndexRemove(NameIndex* index, const char* name) {
  if (!index->slots || !name) return;
  const uint32_t mask = index->slots - 1;
  uint32_t i = slotOf(index, name);
  if (!index->keys[i]) return;
  index->keys[i] = nullptr;
  index->values[i] = nullptr;
  --index->used;
  // Moves back the entries of the probe run after the hole that would no
  // longer be found past it.
  for (uint32_t j = (i + 1) & mask; index->keys[j]; j = (j + 1) & mask) {
    uint32_t home = nameHash(index->keys[j]) & mask;
    // The entry may stay when its home lies cyclically in (i, j].
    bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    index->keys[i] = index->keys[j];
    index->values[i] = index->values[j];
    index->keys[j] = nullptr;
    index->values[j] = nullptr;
    i = j;
  }
}
