// Binary facet files: a header, then 98-byte QuadFacet records, little-endian.
//
// Format 1 has a 256-byte header:
//   0 float32 version (1.x), 4 box min, 28 box max, 52 second box min, 76 second
//   box max, 100 centre (3 doubles each), 124 4x4 matrix (16 doubles, row by
//   row), 252 int32 record count.
// Format 2 has a 1300-byte header: bytes 0-255 as in format 1 (version 2.x),
//   256 int32 header size (1300), 260 int32 record size (98), 264 seven blocks
//   of 148 bytes (int32, 128 bytes of text, double, double).
//
// The readers keep the open file in module state: one file of each format can
// be open at a time, known by the handle 1.
#pragma once

#include <cstdint>

#include "geometry/facet.h"

constexpr int kFacetBinHeader1 = 256;
constexpr int kFacetBinHeader2 = 1300;
constexpr int kFacetBinRecord = 98;
constexpr int kFacetBinCountOffset = 252;

enum FacetBinMode { kFacetBinRead = 1, kFacetBinCreate = 2, kFacetBinUpdate = 3, kFacetBinAppend = 4 };

// Format 1. Open: the handle 1; -1 for a mode outside 1..4, -2 when the file
// cannot be opened, -3 when a format-1 file is already open (it stays open).
int facetBinOpen(const char* path, int mode);
// 0 ok; -3 not the open file's handle; -1 not opened for reading; -2 a short
// read, or a record count that is negative or more than the file holds.
int facetBinReadHeader(int handle, unsigned char header[kFacetBinHeader1]);
// The next record: 0 ok; -3, -1 as above; -2 at the end, on a short read or
// for a record with a coordinate that is NaN or infinite.
int facetBinReadRecord(int handle, QuadFacet* facet);
// Closes the file; in modes 2 and 4 first rewrites the header with the
// identity matrix and the record count the file's size gives. The count
// written (modes 2 and 4) or 0; -1 not the open file's handle; -2 the header
// could not be written (the file stays open).
int facetBinClose(int handle);

// Format 2 (read only). Open: mode must be 1 (else -1); -2 cannot be opened; -3
// one is already open; else the handle 1.
int facetBin2Open(const char* path, int mode);
// Reads the header field by field: 0 ok; -3 wrong handle; -1 not opened for
// reading, a short read, a header or record size other than 1300 and 98, or a
// record count that is negative or more than the file holds.
int facetBin2ReadHeader(int handle, unsigned char header[kFacetBinHeader2]);
// 0 ok; -3 wrong handle; -1 not opened for reading; -2 at the end, a short read
// or a coordinate that is NaN or infinite.
int facetBin2ReadRecord(int handle, QuadFacet* facet);
// Re-reads the header's record count, closes the file and returns the count;
// -1 for a wrong handle, or when the header cannot be read again (the file is
// closed all the same).
int facetBin2Close(int handle);

// The float32 version at offset 0 as a double: 1 ok, -1 cannot be opened, -2
// shorter than 4 bytes.
int facetBinReadVersion(const char* path, double* version);

// The record count of a header buffer (offset 252).
int32_t facetBinHeaderCount(const unsigned char* header);

// Run start: any binary facet file left open is closed.
void facetBinResetRun();
