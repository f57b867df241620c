// Names of the cycle's temporary files, and the run's private directory that
// holds them.
#pragma once

#include <cstddef>
#include <string>

// Writes "<directory>/<pid>.<extension>" into `name` (`size` bytes, cut at
// size - 1): no '/' is put after an empty directory or one that already ends
// in '/' or '\'.
void tempFileMakeName(char* name, size_t size, const char* directory, const char* extension);

// "<directory>/<name>" by the same rule: no '/' after an empty directory or
// one that ends in '/' or '\'.
std::string tempFileJoin(const char* directory, const char* name);

// The run's private directory for temporary and spill files: made with
// mkdtemp inside `base` (the current directory when empty) on the first call
// of a run, the same path on every later call of the run, whatever its base.
// Null when it cannot be made.
const char* tempFileRunDir(const char* base);
// The run's private directory when this run made one, else null (nothing is made).
const char* tempFileRunDirIfMade();
// Removes the run's private directory with everything in it (nothing when the
// run made none).
void tempFileRunDirRemove();
// Run start: a directory left by an earlier run is removed.
void tempFileResetRun();
