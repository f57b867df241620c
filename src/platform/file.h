// Files the module reads, writes or appends to, in place of the C library's fopen.
#pragma once

#include <cstdio>

// Opens `name` like fopen with `mode` ("r", "rb", "rt", "w", "wb", "wt", "a",
// "ab", "at"), but only when it names a regular file: the file is opened
// without blocking (a FIFO or a device never makes the call wait), checked
// with fstat, and anything that is not a regular file (FIFO, device,
// directory, socket) is refused as if it were missing. A writing or appending mode creates a missing
// file; a writing mode empties a regular file it opened.
// Null on refusal or failure (errno set), also for a null name or a mode of
// another kind.
FILE* platformFileOpen(const char* name, const char* mode);
