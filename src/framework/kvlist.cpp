/*
 * Keeps named, tagged text values in a singly linked list whose nodes own their name and value.
 * Functions that may add a node return the head, which the caller must store, because the set and
 * put functions insert at the front. Lookups take the first node with a name, either by scanning
 * or through an optional KvIndex that also remembers the tail. If the index cannot grow it is
 * switched off, and the same calls go on by scanning.
 */
#include "framework/kvlist.h"

#include <cstdio>
#include <cstring>

#include "framework/mem.h"

namespace {
bool present(const char* text) { return text && *text; }

KvList* findNode(const KvList* list, const char* name) {
  for (const KvList* node = list; node; node = node->next)
    if (node->name && std::strcmp(node->name, name) == 0) return const_cast<KvList*>(node);
  return nullptr;
}

bool indexUsable(const KvIndex* index) { return index && index->ok; }

// A null or given-up index falls back to the scan, so callers get the same node either way.
KvList* findIndexed(const KvList* list, const KvIndex* index, const char* name) {
  if (indexUsable(index)) return static_cast<KvList*>(nameIndexFind(&index->names, name));
  return findNode(list, name);
}

// A new node joins the index unless an earlier node has its name (lookups take
// the first). An index that cannot grow is given up.
void indexAdd(KvIndex* index, KvList* node) {
  if (!indexUsable(index) || nameIndexFind(&index->names, node->name)) return;
  if (!nameIndexPut(&index->names, node->name, node)) {
    nameIndexFree(&index->names);
    index->ok = false;
  }
}

void writeQuoted(FILE* file, const char* text) {
  std::fputc('"', file);
  for (const char* p = text ? text : ""; *p; ++p) {
    if (*p == '"' || *p == '\\') std::fputc('\\', file);
    std::fputc(*p, file);
  }
  std::fputc('"', file);
}
}  // namespace

KvList* kvSet(KvList* list, const char* name, const char* value, uint16_t tag) {
  if (!present(name) || !present(value)) return list;
  if (KvList* node = findNode(list, name)) {
    // The copy is made before the old value is freed: a failed allocation leaves the node intact,
    // and value may even point into the old text.
    char* copy = memStrDup(value);
    if (!copy) return list;
    memFree(node->value);
    node->value = copy;
    node->tag = tag;
    return list;
  }
  KvList* node = kvNodeCreate(name, value, tag);
  if (!node) return list;
  node->next = list;
  return node;
}

// All or nothing: if either copy fails, the node is released too. A null value becomes an empty
// text.
KvList* kvNodeCreate(const char* name, const char* value, uint16_t tag) {
  KvList* node = static_cast<KvList*>(memAllocZero(sizeof(KvList)));
  if (!node) return nullptr;
  node->name = memStrDup(name);
  node->value = memStrDup(value ? value : "");
  if (!node->name || !node->value) {
    memFree(node->name);
    memFree(node->value);
    memFree(node);
    return nullptr;
  }
  node->tag = tag;
  return node;
}

KvList* kvPut(KvList* list, KvPair* pair, uint16_t tag) { return kvPutIndexed(list, nullptr, pair, tag); }

// Takes over the strings of the pair instead of copying them and nulls each pointer it took. For a
// known name only the value moves and the name stays with the caller; when the allocation fails,
// both stay.
KvList* kvPutIndexed(KvList* list, KvIndex* index, KvPair* pair, uint16_t tag) {
  if (!pair || !present(pair->name) || !present(pair->value)) return list;
  if (KvList* node = findIndexed(list, index, pair->name)) {
    memFree(node->value);
    node->value = pair->value;
    node->tag = tag;
    pair->value = nullptr;
    return list;
  }
  KvList* node = static_cast<KvList*>(memAllocZero(sizeof(KvList)));
  if (!node) return list;
  node->name = pair->name;
  node->value = pair->value;
  node->tag = tag;
  node->next = list;
  pair->name = nullptr;
  pair->value = nullptr;
  // Insertion at the front moves the tail only when the list was empty.
  if (index && !list) index->tail = node;
  indexAdd(index, node);
  return node;
}

KvList* kvAppend(KvList* list, const char* name, const char* value, uint16_t tag) {
  return kvAppendIndexed(list, nullptr, name, value, tag);
}

// Does not look for an existing name: a duplicate goes to the end, where lookups still find the
// earlier node. An index passed here must describe this same list, since its tail is where the
// walk starts.
KvList* kvAppendIndexed(KvList* list, KvIndex* index, const char* name, const char* value, uint16_t tag) {
  if (!present(name)) return list;
  KvList* node = kvNodeCreate(name, value, tag);
  if (!node) return list;
  KvList* last = nullptr;
  if (list) {
    last = indexUsable(index) ? index->tail : list;
    while (last->next) last = last->next;
    last->next = node;
  }
  if (index) index->tail = node;
  indexAdd(index, node);
  return list ? list : node;
}

// Consumes the staged nodes. New names go to the front one by one, so staged A, B before X ends as
// B, A, X; a name staged twice keeps the later value.
KvList* kvPutAll(KvList* list, KvList* staged) {
  KvIndex index;
  kvIndexBuild(&index, list);
  while (staged) {
    KvList* node = staged;
    staged = staged->next;
    node->next = nullptr;
    if (KvList* known = findIndexed(list, &index, node->name)) {
      // The known node takes the value and tag in its place.
      memFree(known->value);
      known->value = node->value;
      known->tag = node->tag;
      memFree(node->name);
      memFree(node);
      continue;
    }
    node->next = list;
    list = node;
    indexAdd(&index, node);
  }
  kvIndexFree(&index);
  return list;
}

// Links the staged chain as it is, without merging names; its nodes then belong to the joined
// list.
KvList* kvAppendAll(KvList* list, KvList* staged) {
  if (!list) return staged;
  KvList* last = list;
  while (last->next) last = last->next;
  last->next = staged;
  return list;
}

void kvIndexBuild(KvIndex* index, KvList* list) {
  nameIndexInit(&index->names);
  index->ok = true;
  index->tail = nullptr;
  // Walking from the head makes the first of several equal names win, as in a scan.
  for (KvList* node = list; node; node = node->next) {
    index->tail = node;
    if (node->name) indexAdd(index, node);
  }
}

void kvIndexFree(KvIndex* index) {
  nameIndexFree(&index->names);
  index->ok = false;
  index->tail = nullptr;
}

// Returns a copy that the caller releases with memFree; tag is left untouched when the name is
// absent.
char* kvGet(const KvList* list, const char* name, uint16_t* tag) {
  if (!name) return nullptr;
  const KvList* node = findNode(list, name);
  if (!node) return nullptr;
  if (tag) *tag = node->tag;
  return memStrDup(node->value);
}

int kvGetInto(const KvList* list, const char* name, char* buffer, size_t n) {
  if (!name || !buffer) return 0;
  const KvList* node = findNode(list, name);
  if (!node) return 0;
  size_t len = std::strlen(node->value);
  // n counts characters without the terminator, so the buffer must hold n + 1 bytes.
  if (len > n) len = n;
  std::memcpy(buffer, node->value, len);
  buffer[len] = '\0';
  return 1;
}

int kvHas(const KvList* list, const char* name) { return name && findNode(list, name) ? 1 : 0; }

void kvFree(KvList* list) {
  while (list) {
    KvList* next = list->next;
    memFree(list->name);
    memFree(list->value);
    memFree(list);
    list = next;
  }
}

// Returns the number of entries written, -1 for an empty list, which leaves an existing file
// alone, or -2 when the file cannot be opened.
int kvWriteFile(const char* fileName, const KvList* list) {
  if (!list) return -1;
  std::remove(fileName);
  FILE* file = std::fopen(fileName, "w");
  if (!file) return -2;
  std::fputs("\n\n", file);
  int count = 0;
  for (const KvList* node = list; node; node = node->next) {
    std::fputs("   ", file);
    std::fprintf(file, "\"%s\"", node->name);
    std::fputs(" := ", file);
    writeQuoted(file, node->value);
    std::fputc('\n', file);
    ++count;
  }
  std::fclose(file);
  return count;
}
