// STL reader: ASCII and binary STL files into a list of triangles. Facet
// normals are not used: a triangle is its three vertices in file order.
// Binary files written with the opposite byte order are recognised.
#pragma once

#include "geometry/trilist.h"

// The triangles of an STL file (ASCII or binary, told by its first bytes) as a
// new list that the caller frees with triListFree; null for an empty path, a
// file that cannot be opened, a binary file without a complete record or whose
// facet count exceeds what the file holds, a malformed ASCII vertex line (or
// one longer than the 65536 characters an ASCII line keeps; a longer line of
// another kind is read to its end unstored), or out of memory. An ASCII file without facets gives an empty list, which
// callers treat as nothing loaded.
TriList* stlRead(const char* path);

// 0 ASCII (begins with "solid" and its first 1024 bytes hold "facet" and
// "normal"), 1 binary, -1 when the file cannot be opened.
int stlIsBinary(const char* path);

TriList* stlReadBinary(const char* path);
TriList* stlReadAscii(const char* path);

// Slot of a callback that the binary facet loader consults around a load;
// nothing sets it, so it stays null.
using MeshLoadHook = int (*)(void* phase);
MeshLoadHook meshLoadHookGet();
void meshLoadHookClear();
