// Name/value lists of the run: named parameters, CFG lines and configuration
// files. The list owns its texts; every lookup returns a heap copy that the
// caller frees with memFree. Names are compared exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/name_index.h"

// Origin tag of an entry.
enum KvTag : uint16_t {
  kTagDefinition = 13,  // the cycle's definition file
  kTagCall = 21,        // the call's own parameter file, the CFG file, "cfgFile"
  kTagDerived = 31,     // derived by the framework
};

struct KvList {
  char* name;
  char* value;
  uint16_t tag;
  KvList* next;
};

// A name and a value handed over to kvPut (owned texts or null).
struct KvPair {
  char* name;
  char* value;
};

// Replaces the value and tag of the node with that name in place, or puts a new
// node at the front. An empty or missing name or value is not stored.
KvList* kvSet(KvList* list, const char* name, const char* value, uint16_t tag);
// As kvSet, taking ownership of the pair's texts where they are stored; the
// fields taken are set to null, the rest stay with the caller.
KvList* kvPut(KvList* list, KvPair* pair, uint16_t tag);
// Appends at the end without looking for the name (file order, repeated keys).
// A missing value is stored as an empty text; an empty name is not stored.
KvList* kvAppend(KvList* list, const char* name, const char* value, uint16_t tag);

// A detached node holding copies of the name and the value (a missing value
// as an empty text), or null when out of memory.
KvList* kvNodeCreate(const char* name, const char* value, uint16_t tag);
// Moves every node of `staged`, in order, into `list` as kvPut would store its
// name, value and tag: a known name takes the value in its place, a new one
// goes to the front. Nothing is allocated, so nothing can fail half-way;
// `staged` is consumed. Readers collect a file's entries first and move them
// in only when the whole file was read.
KvList* kvPutAll(KvList* list, KvList* staged);
// Links `staged` behind the last node of `list` (file order kept).
KvList* kvAppendAll(KvList* list, KvList* staged);

// An index beside a list while a reader fills it: the first node of each name
// and the list's last node, so that each kvPutIndexed or kvAppendIndexed costs
// constant time instead of a walk over the list. Valid as long as the list is
// changed only through these two calls; out of memory it falls back to walks.
struct KvIndex {
  NameIndex names;
  KvList* tail;
  bool ok;  // false: not (or no longer) usable, the calls walk the list
};
// Indexes `list`; free it with kvIndexFree once the reading is done.
void kvIndexBuild(KvIndex* index, KvList* list);
void kvIndexFree(KvIndex* index);
// kvPut and kvAppend with the index (null: without).
KvList* kvPutIndexed(KvList* list, KvIndex* index, KvPair* pair, uint16_t tag);
KvList* kvAppendIndexed(KvList* list, KvIndex* index, const char* name, const char* value, uint16_t tag);
// Heap copy of the value of the first node with the name, or null; `tag` (may
// be null) receives its tag.
char* kvGet(const KvList* list, const char* name, uint16_t* tag);
// Copies at most n characters of the value and a terminating NUL (the buffer
// needs n + 1 characters). 1 when found.
int kvGetInto(const KvList* list, const char* name, char* buffer, size_t n);
int kvHas(const KvList* list, const char* name);
void kvFree(KvList* list);
// Writes the list as an option file; the number of entries written, -1 for an
// empty list, -2 when the file cannot be created.
int kvWriteFile(const char* fileName, const KvList* list);
