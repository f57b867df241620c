/*
 * Reads binary facet files and keeps the record count in format-1 headers up to date. Each format
 * has one slot in `bins`; an open fills it through openInto, and the calls that take a handle
 * check it against that slot. Records are read from wherever the stream stands, so a caller opens,
 * reads the header, which leaves the stream at the first record, then reads records and closes.
 * Numbers are assembled byte by byte, so the host's byte order does not matter. Closing a created
 * or appended format-1 file derives the count from the file's size.
 */
#include "datafiles/facet_bin.h"

#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "geometry/mat4.h"
#include "platform/file.h"

namespace {

// The name buffer has one byte more for the terminator, so a path of 1023 characters still fits
// and one of 1024 is refused.
constexpr size_t kMaxName = 1023;
constexpr int kMatrixOffset = 124;
constexpr int kHeaderSizeOffset = 256;
constexpr int kRecordSizeOffset = 260;
constexpr int kBlocksOffset = 264;
// Seven blocks of 148 bytes from offset 264 end at 264 + 1036 = 1300, exactly the format-2 header
// size.
constexpr int kBlockCount = 7;
constexpr int kBlockText = 128;

struct FacetBinFile {
  FILE* stream;
  int handle;  // 1 while open, 0 when none
  int mode;
  char name[kMaxName + 1];
};

// The open file of each format.
struct FacetBinState {
  FacetBinFile format1;
  FacetBinFile format2;
};

FacetBinState bins = {};

// Each byte is widened to unsigned before the shift, so a top byte of 0x80 or more cannot overflow
// a signed int. The bytes 14 05 00 00 (hex) give 20 + 5 * 256 = 1300.
int32_t getI32(const unsigned char* b) {
  return static_cast<int32_t>(uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24));
}

void putI32(unsigned char* b, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
}

// Builds the bit pattern from the most significant byte (b[7]) down, then copies the bits; a cast
// of the pointer would need aligned data, which record fields at offset 2 are not.
double getF64(const unsigned char* b) {
  uint64_t u = 0;
  for (int k = 7; k >= 0; --k) u = (u << 8) | b[k];
  double d;
  std::memcpy(&d, &u, sizeof d);
  return d;
}

void putF64(unsigned char* b, double d) {
  uint64_t u;
  std::memcpy(&u, &d, sizeof u);
  for (int k = 0; k < 8; ++k) b[k] = static_cast<unsigned char>(u >> (8 * k));
}

// A 98-byte little-endian record as a facet; false when a coordinate is NaN
// or infinite.
bool decodeFacet(const unsigned char* b, QuadFacet* f) {
  f->flags = static_cast<int16_t>(uint16_t{b[0]} | (uint16_t{b[1]} << 8));
  bool finite = true;
  for (int c = 0; c < 4; ++c) {
    // Two flag bytes come first, then 24 bytes per corner: corner 3 starts at 2 + 72 = 74 and ends
    // at 98. All corners are stored even when one is not finite, so the caller's facet is
    // overwritten on failure too.
    const unsigned char* p = b + 2 + 24 * c;
    Vec3 corner{getF64(p), getF64(p + 8), getF64(p + 16)};
    finite = finite && std::isfinite(corner.x) && std::isfinite(corner.y) && std::isfinite(corner.z);
    quadFacetSetCorner(f, c, corner);
  }
  return finite;
}

long long streamSize(FILE* f) {
  // Output still in the stream's buffer must reach the file first, or fstat would report too small
  // a size and the count derived from it would be short.
  struct stat s;
  if (std::fflush(f) != 0 || fstat(fileno(f), &s) != 0) return -1;
  return static_cast<long long>(s.st_size);
}

// A record count that the file can hold after a header of `headerSize` bytes.
bool countFits(FILE* f, int32_t count, int headerSize) {
  long long size = streamSize(f);
  // Computed in long long, since a large int32 count times 98 overflows an int. Two format-1
  // records need 256 + 196 = 452 bytes; extra bytes after them are accepted.
  return count >= 0 && size >= 0 && headerSize + static_cast<long long>(count) * kFacetBinRecord <= size;
}

bool readExact(FILE* f, unsigned char* into, size_t n) { return std::fread(into, 1, n, f) == n; }

void fileClear(FacetBinFile* f) {
  f->stream = nullptr;
  f->handle = 0;
  f->mode = 0;
  f->name[0] = '\0';
}

int openInto(FacetBinFile* f, const char* path, int mode) {
  // This length limit is what keeps the copy into f->name below within its buffer.
  if (!path || std::strlen(path) > kMaxName) return -2;
  FILE* s = nullptr;
  switch (mode) {
    // Read only regular files: a FIFO or a device would block the host.
    case kFacetBinRead: s = platformFileOpen(path, "rb"); break;
    // "wb" creates or empties the file; it is then reopened for both reading and writing, because
    // facetBinClose reads the header back before rewriting it.
    case kFacetBinCreate: {
      FILE* created = std::fopen(path, "wb");
      if (!created) return -2;
      std::fclose(created);
      s = std::fopen(path, "r+b");
      break;
    }
    case kFacetBinUpdate: s = std::fopen(path, "r+b"); break;
    // Opened with "r+b" rather than an append mode, which would force the header rewrite at close
    // to the end of the file. The file must therefore exist already.
    case kFacetBinAppend:
      s = std::fopen(path, "r+b");
      if (s && std::fseek(s, 0, SEEK_END) != 0) {
        std::fclose(s);
        s = nullptr;
      }
      break;
    default: return -1;
  }
  if (!s) return -2;
  // The slot is filled only after the open has succeeded, so a failed open leaves it free.
  f->stream = s;
  f->handle = 1;
  f->mode = mode;
  std::memcpy(f->name, path, std::strlen(path) + 1);
  return 1;
}

// Reads the format-2 header fields into their places in `h`.
bool readHeader2Fields(FILE* s, unsigned char* h) {
  // Fields are read in file order without gaps, so the stream position keeps step with the offsets
  // in `h` and ends at 1300, the first record.
  if (std::fseek(s, 0, SEEK_SET) != 0) return false;
  std::memset(h, 0, kFacetBinHeader2);
  // version, five triples (boxes and centre), the matrix, the record count,
  // header size and record size
  if (!readExact(s, h, 4)) return false;
  // 31 doubles after the 4-byte version end at 4 + 248 = 252, where the record count begins.
  for (int k = 0; k < 15 + 16; ++k)
    if (!readExact(s, h + 4 + 8 * k, 8)) return false;
  for (int off : {kFacetBinCountOffset, kHeaderSizeOffset, kRecordSizeOffset})
    if (!readExact(s, h + off, 4)) return false;
  for (int b = 0; b < kBlockCount; ++b) {
    unsigned char* block = h + kBlocksOffset + 148 * b;
    if (!readExact(s, block, 4)) return false;
    for (int k = 0; k < kBlockText; ++k) {
      int c = std::fgetc(s);
      if (c == EOF) return false;
      block[4 + k] = static_cast<unsigned char>(c);
    }
    if (!readExact(s, block + 4 + kBlockText, 8) || !readExact(s, block + 4 + kBlockText + 8, 8)) return false;
  }
  return true;
}

// A record with a bad coordinate has still been consumed, so the next call goes on with the record
// after it.
bool readRecord(FILE* s, QuadFacet* facet) {
  unsigned char b[kFacetBinRecord];
  return readExact(s, b, sizeof b) && decodeFacet(b, facet);
}

}  // namespace

int32_t facetBinHeaderCount(const unsigned char* header) { return getI32(header + kFacetBinCountOffset); }

int facetBinOpen(const char* path, int mode) {
  if (mode < kFacetBinRead || mode > kFacetBinAppend) return -1;
  if (bins.format1.handle) return -3;
  return openInto(&bins.format1, path, mode);
}

int facetBinReadHeader(int handle, unsigned char header[kFacetBinHeader1]) {
  FacetBinFile& f = bins.format1;
  if (!f.handle || handle != f.handle) return -3;
  if (f.mode != kFacetBinRead) return -1;
  // Leaves the stream at byte 256. Without this call the first record would be taken from the
  // header's bytes; calling it again restarts at the first record.
  if (std::fseek(f.stream, 0, SEEK_SET) != 0 || !readExact(f.stream, header, kFacetBinHeader1)) return -2;
  if (!countFits(f.stream, facetBinHeaderCount(header), kFacetBinHeader1)) return -2;
  return 0;
}

int facetBinReadRecord(int handle, QuadFacet* facet) {
  FacetBinFile& f = bins.format1;
  if (!f.handle || handle != f.handle) return -3;
  if (f.mode != kFacetBinRead) return -1;
  return facet && readRecord(f.stream, facet) ? 0 : -2;
}

int facetBinClose(int handle) {
  FacetBinFile& f = bins.format1;
  if (!f.handle || handle != f.handle) return -1;
  int result = 0;
  // Update mode is not included: such a file is closed with its header as it stands.
  if (f.mode == kFacetBinCreate || f.mode == kFacetBinAppend) {
    unsigned char header[kFacetBinHeader1] = {};
    // The old header is loaded first so that its version and boxes survive; only the matrix and
    // the count are replaced.
    std::fseek(f.stream, 0, SEEK_SET);
    size_t got = std::fread(header, 1, sizeof header, f.stream);
    (void)got;  // a shorter file keeps zeros
    Mat4 identity;
    mat4Identity(&identity);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) putF64(header + kMatrixOffset + 8 * (4 * r + c), identity.m[r][c]);
    long long size = streamSize(f.stream);
    // The division drops an incomplete last record: 560 bytes give (560 - 256) / 98 = 3. A file no
    // longer than a header counts 0 records.
    long long count = size > kFacetBinHeader1 ? (size - kFacetBinHeader1) / kFacetBinRecord : 0;
    // Returning here keeps the slot occupied and the handle valid, so the close can be tried
    // again; until then facetBinOpen answers -3.
    if (size < 0 || count > INT32_MAX) return -2;
    putI32(header + kFacetBinCountOffset, static_cast<int32_t>(count));
    // The seek is also required by the C library between reading and writing on the same stream.
    if (std::fseek(f.stream, 0, SEEK_SET) != 0 || std::fwrite(header, 1, sizeof header, f.stream) != sizeof header ||
        std::fflush(f.stream) != 0)
      return -2;
    result = static_cast<int>(count);
  }
  std::fclose(f.stream);
  fileClear(&f);
  return result;
}

int facetBin2Open(const char* path, int mode) {
  if (mode != kFacetBinRead) return -1;
  if (bins.format2.handle) return -3;
  return openInto(&bins.format2, path, mode);
}

int facetBin2ReadHeader(int handle, unsigned char header[kFacetBinHeader2]) {
  FacetBinFile& f = bins.format2;
  if (!f.handle || handle != f.handle) return -3;
  if (f.mode != kFacetBinRead || !readHeader2Fields(f.stream, header)) return -1;
  // the records must have the layout this reader knows, and fit in the file
  if (getI32(header + kHeaderSizeOffset) != kFacetBinHeader2 || getI32(header + kRecordSizeOffset) != kFacetBinRecord)
    return -1;
  if (!countFits(f.stream, facetBinHeaderCount(header), kFacetBinHeader2)) return -1;
  return 0;
}

int facetBin2ReadRecord(int handle, QuadFacet* facet) {
  FacetBinFile& f = bins.format2;
  if (!f.handle || handle != f.handle) return -3;
  if (f.mode != kFacetBinRead) return -1;
  return facet && readRecord(f.stream, facet) ? 0 : -2;
}

int facetBin2Close(int handle) {
  FacetBinFile& f = bins.format2;
  if (!f.handle || handle != f.handle) return -1;
  unsigned char header[kFacetBinHeader2];
  const bool read = readHeader2Fields(f.stream, header);
  // Closed whether or not the header could be read again: a file left open
  // here would refuse every later format-2 open of the process.
  std::fclose(f.stream);
  fileClear(&f);
  return read ? facetBinHeaderCount(header) : -1;
}

int facetBinReadVersion(const char* path, double* version) {
  // Uses a stream of its own and leaves `bins` alone, so it works while a file of either format is
  // open.
  FILE* s = path ? platformFileOpen(path, "rb") : nullptr;
  if (!s) return -1;
  unsigned char b[4];
  bool ok = readExact(s, b, 4);
  std::fclose(s);
  if (!ok) return -2;
  uint32_t u = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
  float v;
  std::memcpy(&v, &u, sizeof v);
  if (version) *version = v;
  return 1;
}

void facetBinResetRun() {
  // Closes directly, without the header rewrite of facetBinClose, so a created or appended file
  // does not get its count updated here.
  for (FacetBinFile* f : {&bins.format1, &bins.format2}) {
    if (f->stream) std::fclose(f->stream);
    fileClear(f);
  }
}
