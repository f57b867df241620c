// Names of the cycle's temporary files: the directory, the process id and an
// extension.
#pragma once

#include <cstddef>

// Writes "<directory>/<pid>.<extension>" into `name` (`size` bytes, cut at
// size - 1): no '/' is put after an empty directory or one that already ends
// in '/' or '\'.
void tempFileMakeName(char* name, size_t size, const char* directory, const char* extension);
