// Option files: lines of a name, ":=" and a value, read pair by pair.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/kvlist.h"

// "| stdin" is standard input, any other name starting with '|' fails; a
// leading '~' stands for $HOME; otherwise the file is opened for binary reading.
FILE* optFileOpen(const char* name);
// Reads the next pair into `pair` (freeing its previous texts first); 1 when a
// complete pair (non-empty name and value) was read, else 0.
int optFileReadPair(FILE* stream, KvPair* pair);
// Reads an option file into the list (kvPut) until the first incomplete pair;
// out of memory the list is returned as it was, without any pair of the file.
KvList* kvReadOptionFile(KvList* list, const char* fileName, uint16_t tag);
// Closes a stream that the module opened; the standard streams are never closed.
void fileCloseIfRegular(FILE* stream);
