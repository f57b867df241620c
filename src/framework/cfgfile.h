// CFG files: lines of a key and a value, '#' comments.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/kvlist.h"

constexpr size_t kCfgKeySize = 260;    // keys up to 259 characters
constexpr size_t kCfgValueSize = 520;  // values up to 519 characters

// Reads the next entry; 1 with `key` and `value` pointing into the reader's
// buffers (valid until the next call), 0 at the end of the file.
int cfgReadLine(FILE* stream, const char** key, const char** value);
// Appends every entry of the file to the list (kvAppend); a file that cannot be
// opened, or memory that runs out while reading, leaves the list as it was.
KvList* cfgReadFile(KvList* list, const char* fileName, uint16_t tag);

// Heap copy of the value of the last node with the name (later CFG lines win),
// or null; `tag` (may be null) receives its tag. The caller frees it.
char* cfgGetLast(const KvList* list, const char* name, uint16_t* tag);

// For a node with the name whose value holds three numbers of length above 1e-8,
// stores the normalised vector. With firstOnly only the first such node is
// looked at; otherwise every node in list order, so the last valid one counts.
void cfgReadUnitVector(const KvList* list, const char* name, int firstOnly, double out[3]);
// The same without normalising and without the length test.
void cfgReadVector(const KvList* list, const char* name, int firstOnly, double out[3]);
