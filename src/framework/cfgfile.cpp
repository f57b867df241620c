#include "framework/cfgfile.h"

#include <cmath>
#include <cstring>

#include "framework/mem.h"
#include "framework/textio.h"
#include "platform/file.h"

namespace {
struct CfgReader {
  char key[kCfgKeySize];
  char value[kCfgValueSize];
};
CfgReader reader;

bool isBlank(int c) { return c == ' ' || c == '\t'; }
bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

// The next character; ^Z is the end of the file for this and every later read.
int readChar(FILE* stream) {
  const int c = std::fgetc(stream);
  if (c == 26) {
    std::ungetc(c, stream);
    return EOF;
  }
  return c;
}

// After a '\r', a '\n' belongs to the same line end.
void finishLineEnd(FILE* stream, int c) {
  if (c != '\r') return;
  const int next = std::fgetc(stream);
  if (next != '\n' && next != EOF) std::ungetc(next, stream);
}

// Skips to the end of the line; returns the character that ended it.
int skipLine(FILE* stream) {
  int c;
  while ((c = readChar(stream)) != EOF && !isLineEnd(c)) {
  }
  finishLineEnd(stream, c);
  return c;
}

enum class LineResult { Entry, Skipped, End };

// Reads one line character by character into the key and value buffers. A
// line of any length is read to its end, but only what fits the buffers is
// kept. A line holding a NUL byte is malformed and skipped, so that a cut
// text never stands for another key.
LineResult parseLine(FILE* stream) {
  int c = readChar(stream);
  while (isBlank(c)) c = readChar(stream);
  if (c == EOF) return LineResult::End;
  if (isLineEnd(c)) {
    finishLineEnd(stream, c);
    return LineResult::Skipped;
  }
  if (c == '#') {
    skipLine(stream);
    return LineResult::Skipped;
  }
  bool malformed = false;
  size_t k = 0;
  while (c != EOF && !isBlank(c) && !isLineEnd(c) && c != '#') {
    if (c == '\0') malformed = true;
    if (k < kCfgKeySize - 1) reader.key[k++] = static_cast<char>(c);
    c = readChar(stream);
  }
  reader.key[k] = '\0';
  while (isBlank(c)) c = readChar(stream);
  size_t v = 0;
  while (c != EOF && !isLineEnd(c) && c != '#') {
    if (c == '\0') malformed = true;
    if (v < kCfgValueSize - 1) reader.value[v++] = isBlank(c) ? ' ' : static_cast<char>(c);
    c = readChar(stream);
  }
  if (c == '#')
    skipLine(stream);
  else
    finishLineEnd(stream, c);
  while (v > 0 && reader.value[v - 1] == ' ') --v;
  reader.value[v] = '\0';
  return malformed ? LineResult::Skipped : LineResult::Entry;
}

bool readThree(const char* text, double out[3]) {
  double a = 0, b = 0, c = 0;
  if (textParseNumbers(text, &a, &b, &c) != 3) return false;
  // A number beyond double (1e999) is bad input, like a missing one.
  if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c)) return false;
  out[0] = a;
  out[1] = b;
  out[2] = c;
  return true;
}

void readVector(const KvList* list, const char* name, int firstOnly, double out[3], bool unit) {
  for (const KvList* node = list; node; node = node->next) {
    if (!node->name || std::strcmp(node->name, name) != 0) continue;
    double v[3];
    if (readThree(node->value, v)) {
      if (unit) {
        double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        double scale = 1.0;
        if (std::isinf(len)) {
          // The squares of finite numbers overflowed: measure the vector
          // divided by its largest component, which keeps its direction.
          scale = std::fmax(std::fabs(v[0]), std::fmax(std::fabs(v[1]), std::fabs(v[2])));
          len = std::sqrt((v[0] / scale) * (v[0] / scale) + (v[1] / scale) * (v[1] / scale) +
                          (v[2] / scale) * (v[2] / scale));
        }
        if (len * scale > 1e-8)
          for (int k = 0; k < 3; ++k) out[k] = v[k] / scale / len;
      } else {
        for (int k = 0; k < 3; ++k) out[k] = v[k];
      }
    }
    if (firstOnly) return;
  }
}
}  // namespace

int cfgReadLine(FILE* stream, const char** key, const char** value) {
  for (;;) {
    switch (parseLine(stream)) {
      case LineResult::End:
        return 0;
      case LineResult::Skipped:
        continue;
      case LineResult::Entry:
        *key = reader.key;
        *value = reader.value;
        return 1;
    }
  }
}

KvList* cfgReadFile(KvList* list, const char* fileName, uint16_t tag) {
  if (!fileName) return list;
  FILE* stream = platformFileOpen(fileName, "rb");
  if (!stream) return list;
  // The lines are collected first and appended only when every one of them
  // could be held: out of memory the list stays as it was.
  const char* key = nullptr;
  const char* value = nullptr;
  KvList* staged = nullptr;
  KvList** tail = &staged;
  bool ok = true;
  while (ok && cfgReadLine(stream, &key, &value)) {
    if (!*key) continue;
    KvList* node = kvNodeCreate(key, value, tag);
    ok = node != nullptr;
    if (ok) {
      *tail = node;
      tail = &node->next;
    }
  }
  std::fclose(stream);
  if (!ok) {
    kvFree(staged);
    return list;
  }
  return kvAppendAll(list, staged);
}

void cfgReadUnitVector(const KvList* list, const char* name, int firstOnly, double out[3]) {
  readVector(list, name, firstOnly, out, true);
}

void cfgReadVector(const KvList* list, const char* name, int firstOnly, double out[3]) {
  readVector(list, name, firstOnly, out, false);
}

char* cfgGetLast(const KvList* list, const char* name, uint16_t* tag) {
  if (!name) return nullptr;
  const KvList* last = nullptr;
  for (const KvList* node = list; node; node = node->next)
    if (node->name && std::strcmp(node->name, name) == 0) last = node;
  if (!last) return nullptr;
  char* copy = memStrDup(last->value ? last->value : "");
  if (copy && tag) *tag = last->tag;
  return copy;
}
