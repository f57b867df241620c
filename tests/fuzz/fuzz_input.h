// Fuzz inputs handed to readers that take a file name: the bytes go into a
// file of a private temporary directory (mkdtemp under $TMPDIR, else /dev/shm,
// else /tmp), made on first use and removed with its files when the process
// exits.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the bytes to the file `name` of the private directory and returns its
// path (valid until the next call with the same name). Aborts when the file
// cannot be written: a fuzz run without its input would test nothing.
const char* fuzzWriteInput(const uint8_t* data, size_t size, const char* name = "input");

// Path of the file `name` in the private directory, without writing it.
const char* fuzzInputPath(const char* name);
