#include "datafiles/stl.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/textio.h"
#include "platform/file.h"

namespace {

constexpr size_t kBinaryHeader = 84;  // 80 bytes of text and a 32-bit facet count
constexpr size_t kBinaryRecord = 50;  // normal, three vertices (float32) and an attribute
constexpr size_t kProbeBytes = 1024;
// Characters kept of an ASCII line. A longer line is read to its end without
// being stored, and only its first word counts: a vertex line or a line whose
// first word lies beyond the kept part cannot be read and fails the file.
constexpr size_t kAsciiLineKeep = 65536;

// The module's one mesh-load hook slot.
struct MeshLoadHookSlot {
  MeshLoadHook hook;
};
MeshLoadHookSlot meshHook = {nullptr};

// Size of an open file in bytes, or -1.
long long fileSize(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

uint32_t readU32(const unsigned char* b, bool swapped) {
  if (swapped) return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

float readF32(const unsigned char* b, bool swapped) {
  uint32_t u = readU32(b, swapped);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// A normal that no writer of this byte order would produce: a component beyond
// 2 in magnitude or a squared length beyond 2.
bool implausibleNormal(const unsigned char* record) {
  float n[3];
  for (int k = 0; k < 3; ++k) n[k] = readF32(record + 4 * k, false);
  for (float c : n)
    if (std::fabs(c) > 2.0f) return true;
  float len2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  return len2 > 2.0f;
}

bool triangleFinite(const Triangle3& t) {
  for (const Vec3& p : t.p)
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  return true;
}

// The three vertices of a record; false when a coordinate is NaN or infinite.
bool recordTriangle(const unsigned char* record, bool swapped, Triangle3* t) {
  for (int v = 0; v < 3; ++v) {
    const unsigned char* p = record + 12 + 12 * v;
    t->p[v].x = readF32(p, swapped);
    t->p[v].y = readF32(p + 4, swapped);
    t->p[v].z = readF32(p + 8, swapped);
  }
  return triangleFinite(*t);
}

// The first whitespace-separated word of a line, and where it ends.
std::string firstWord(const std::string& line, size_t* end) {
  size_t a = 0;
  while (a < line.size() && std::isspace(static_cast<unsigned char>(line[a]))) ++a;
  size_t b = a;
  while (b < line.size() && !std::isspace(static_cast<unsigned char>(line[b]))) ++b;
  if (end) *end = b;
  return line.substr(a, b - a);
}

// A line cut at the kept length (one character more is read to tell).
bool lineWasCut(const std::string& line) { return line.size() > kAsciiLineKeep; }

// The next line that holds more than blanks; false at the end of the text and
// (with `unreadable` set) at a line whose kept part is blank although the line
// goes on.
bool nextLine(FILE* f, std::string& line, bool* unreadable) {
  while (textReadLine(f, line, nullptr, kAsciiLineKeep + 1)) {
    size_t end = 0;
    if (!firstWord(line, &end).empty()) return true;
    if (lineWasCut(line)) {
      *unreadable = true;
      return false;
    }
  }
  return false;
}

bool onlyBlanksFrom(const std::string& line, size_t from) {
  for (size_t k = from; k < line.size(); ++k)
    if (!std::isspace(static_cast<unsigned char>(line[k]))) return false;
  return true;
}

// A vertex line: any word and three finite numbers (C locale); never one that
// was cut, whose last number may have lost digits.
bool parseVertex(const std::string& line, Vec3* out) {
  if (lineWasCut(line)) return false;
  size_t end = 0;
  if (firstWord(line, &end).empty()) return false;
  const char* p = line.c_str() + end;
  double v[3];
  for (double& x : v) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    char* stop = nullptr;
    x = textToDouble(p, &stop);
    if (stop == p || !std::isfinite(x)) return false;
    p = stop;
  }
  *out = Vec3{v[0], v[1], v[2]};
  return true;
}

// Whether the first `kProbeBytes` bytes from the stream's position, searched as
// text (up to the first zero byte), hold both "facet" and "normal".
bool probeHoldsFacet(FILE* f, char* probe) {
  size_t n = std::fread(probe, 1, kProbeBytes, f);
  probe[n] = '\0';
  return std::strstr(probe, "facet") && std::strstr(probe, "normal");
}

// The size that a binary file with the facet count at byte 80 has, read in
// either byte order, equals the file's size.
bool sizeFitsBinary(const unsigned char* probe, size_t n, long long size) {
  if (n < kBinaryHeader) return false;
  for (bool swapped : {false, true}) {
    long long count = readU32(probe + 80, swapped);
    if (static_cast<long long>(kBinaryHeader) + static_cast<long long>(kBinaryRecord) * count == size) return true;
  }
  return false;
}

}  // namespace

int stlIsBinary(const char* path) {
  if (!path) return -1;
  // Only a regular file: a FIFO or a device would block the host or never end.
  FILE* f = platformFileOpen(path, "rb");
  if (!f) return -1;
  char probe[kProbeBytes + 1];
  size_t n = std::fread(probe, 1, kProbeBytes, f);
  probe[n] = '\0';
  // A file exactly as long as its facet count says is binary, whatever its
  // header's text (a header may well say "solid ... facet normal").
  if (sizeFitsBinary(reinterpret_cast<const unsigned char*>(probe), n, fileSize(f))) {
    std::fclose(f);
    return 1;
  }
  bool ascii = false;
  if (std::strncmp(probe, "solid", 5) == 0) {
    ascii = std::strstr(probe, "facet") && std::strstr(probe, "normal");
    if (!ascii) {
      // A long solid name may push the first facet out of the probe: look
      // again after the first line.
      size_t lineEnd = std::strcspn(probe, "\r\n");
      int c = 0;
      if (lineEnd < n) {
        c = std::fseek(f, static_cast<long>(lineEnd) + 1, SEEK_SET) == 0 ? '\n' : EOF;
      } else {
        while ((c = std::fgetc(f)) != EOF && c != '\n' && c != '\r') {
        }
      }
      ascii = c != EOF && probeHoldsFacet(f, probe);
    }
  }
  std::fclose(f);
  return ascii ? 0 : 1;
}

TriList* stlReadBinary(const char* path) {
  if (!path) return nullptr;
  FILE* f = platformFileOpen(path, "rb");
  if (!f) return nullptr;
  TriList* list = nullptr;
  unsigned char header[kBinaryHeader];
  unsigned char record[kBinaryRecord];
  long long size = fileSize(f);
  if (size < 0 || std::fread(header, 1, kBinaryHeader, f) != kBinaryHeader ||
      std::fread(record, 1, kBinaryRecord, f) != kBinaryRecord) {
    std::fclose(f);
    return nullptr;
  }
  // The facet count of the header may not claim more than the file holds (a
  // truncated file is an error, not a smaller mesh). The declared records are
  // read, and bytes after them are no triangles; writers that leave the count
  // 0 have every complete record read.
  long long records = (size - static_cast<long long>(kBinaryHeader)) / static_cast<long long>(kBinaryRecord);
  const bool swapped = implausibleNormal(record);
  const uint32_t declared = readU32(header + 80, swapped);
  if (static_cast<long long>(declared) > records) {
    std::fclose(f);
    return nullptr;
  }
  if (declared > 0) records = declared;
  if (records > INT32_MAX) {
    std::fclose(f);
    return nullptr;
  }
  list = triListCreate(static_cast<int32_t>(records));
  bool ok = list != nullptr;
  for (long long k = 0; ok && k < records; ++k) {
    if (k > 0 && std::fread(record, 1, kBinaryRecord, f) != kBinaryRecord) break;
    Triangle3 t;
    ok = recordTriangle(record, swapped, &t) && triListAppend(list, t) >= 0;
  }
  std::fclose(f);
  if (!ok) {
    triListFree(list);
    return nullptr;
  }
  return list;
}

TriList* stlReadAscii(const char* path) {
  if (!path) return nullptr;
  FILE* f = platformFileOpen(path, "rb");
  if (!f) return nullptr;
  std::string line;
  long long lines = 0;
  while (textReadLine(f, line, nullptr, 0)) ++lines;
  std::rewind(f);
  long long capacity = lines / 7;
  TriList* list = triListCreate(static_cast<int32_t>(capacity > INT32_MAX ? INT32_MAX : capacity));
  if (!list) {
    std::fclose(f);
    return nullptr;
  }
  // Blank lines are skipped wherever they stand. The file may end between
  // facets (without "endsolid"), but not inside one: a cut file is no model.
  bool ok = true, unreadable = false;
  while (ok && nextLine(f, line, &unreadable)) {
    size_t end = 0;
    std::string word = firstWord(line, &end);
    if (word == "end" && !lineWasCut(line) && onlyBlanksFrom(line, end)) break;
    if (word != "facet") continue;
    // outer loop, three vertices, end of loop, end of facet
    Triangle3 t;
    for (int k = 0; k < 6 && ok; ++k) {
      if (!nextLine(f, line, &unreadable))
        ok = false;
      else if (k >= 1 && k <= 3)
        ok = parseVertex(line, &t.p[k - 1]);
    }
    if (ok) ok = triListAppend(list, t) >= 0;
  }
  if (unreadable) ok = false;
  std::fclose(f);
  if (!ok) {
    triListFree(list);
    return nullptr;
  }
  return list;
}

TriList* stlRead(const char* path) {
  if (!path || !path[0]) return nullptr;
  int form = stlIsBinary(path);
  if (form < 0) return nullptr;
  return form == 1 ? stlReadBinary(path) : stlReadAscii(path);
}

MeshLoadHook meshLoadHookGet() { return meshHook.hook; }

void meshLoadHookClear() { meshHook.hook = nullptr; }
