#include "framework/cfgfile.h"

#include <cmath>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/textio.h"

namespace {
struct CfgReader {
  char key[kCfgKeySize];
  char value[kCfgValueSize];
};
CfgReader reader;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Splits one line into key and value; false for an empty or comment-only line.
bool parseLine(const std::string& line) {
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && isBlank(line[i])) ++i;
  if (i == n || line[i] == '#') return false;
  size_t k = 0;
  while (i < n && !isBlank(line[i]) && line[i] != '#') {
    if (k < kCfgKeySize - 1) reader.key[k++] = line[i];
    ++i;
  }
  reader.key[k] = '\0';
  while (i < n && isBlank(line[i])) ++i;
  size_t v = 0;
  while (i < n && line[i] != '#') {
    if (v < kCfgValueSize - 1) reader.value[v++] = isBlank(line[i]) ? ' ' : line[i];
    ++i;
  }
  while (v > 0 && reader.value[v - 1] == ' ') --v;
  reader.value[v] = '\0';
  return true;
}

bool readThree(const char* text, double out[3]) {
  double a = 0, b = 0, c = 0;
  if (textParseNumbers(text, &a, &b, &c) != 3) return false;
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
        const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 1e-8)
          for (int k = 0; k < 3; ++k) out[k] = v[k] / len;
      } else {
        for (int k = 0; k < 3; ++k) out[k] = v[k];
      }
    }
    if (firstOnly) return;
  }
}
}  // namespace

int cfgReadLine(FILE* stream, const char** key, const char** value) {
  std::string line;
  while (textReadLine(stream, line)) {
    if (!parseLine(line)) continue;
    *key = reader.key;
    *value = reader.value;
    return 1;
  }
  return 0;
}

KvList* cfgReadFile(KvList* list, const char* fileName, uint16_t tag) {
  if (!fileName) return list;
  FILE* stream = std::fopen(fileName, "rb");
  if (!stream) return list;
  const char* key = nullptr;
  const char* value = nullptr;
  while (cfgReadLine(stream, &key, &value)) list = kvAppend(list, key, value, tag);
  std::fclose(stream);
  return list;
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
