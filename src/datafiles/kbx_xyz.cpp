/*
 * Fills a KbxXyzText in two layers: kbxXyzInit lays down the defaults, then kbxXyzFromParams
 * overwrites just the parts a record supplies. The init has to come first, since a part the record
 * leaves out keeps whatever the struct already held.
 */
#include <cstring>

#include "datafiles/kbx_vars.h"
#include "framework/textio.h"

namespace {

// Copies the first `n` characters of `text` into a coordinate field, cut to fit.
void copyPart(char* field, const char* text, size_t n) {
  // Leaves room for the terminator: a 30-character part is cut to 23, and the zero goes into
  // field[23].
  if (n > kKbxXyzField - 1) n = kKbxXyzField - 1;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// Splits a value at "/" into up to three parts; an empty part keeps its field.
void splitValue(const char* value, char* part1, char* part2, char* part3) {
  if (!value) return;
  char* parts[3] = {part1, part2, part3};
  const char* p = value;
  // "1//3" sets parts 1 and 3; "5" sets part 1 alone; in "a/b/c/d" the "d" is dropped.
  for (int k = 0; k < 3; ++k) {
    const char* slash = std::strchr(p, '/');
    size_t n = slash ? static_cast<size_t>(slash - p) : std::strlen(p);
    if (n > 0) copyPart(parts[k], p, n);
    if (!slash) break;
    p = slash + 1;
  }
}

}  // namespace

void kbxXyzInit(KbxXyzText* xyz, const char* defaultX, const char* defaultY, const char* defaultZ) {
  if (!xyz) return;
  std::memset(xyz, 0, sizeof *xyz);
  if (defaultX && defaultX[0]) {
    textCopyBounded(xyz->x1, kKbxXyzField, defaultX);
    textCopyBounded(xyz->x2, kKbxXyzField, defaultX);
    textCopyBounded(xyz->x3, kKbxXyzField, defaultX);
  }
  if (defaultY && defaultY[0]) {
    textCopyBounded(xyz->y1, kKbxXyzField, defaultY);
    textCopyBounded(xyz->y2, kKbxXyzField, defaultY);
    textCopyBounded(xyz->y3, kKbxXyzField, defaultY);
  }
  if (defaultZ && defaultZ[0]) {
    textCopyBounded(xyz->z1, kKbxXyzField, defaultZ);
    textCopyBounded(xyz->z2, kKbxXyzField, defaultZ);
    textCopyBounded(xyz->z3, kKbxXyzField, defaultZ);
  }
}

int kbxXyzFromParams(KbxXyzText* xyz, const KbxRecord* record) {
  if (!xyz || !record) return 0;
  int seen = 0;
  for (const KbxParam* p = record->params; p; p = p->next) {
    // Testing name[0] first keeps name[1] from being read past the end of an empty name.
    if (!p->name || !p->name[0] || p->name[1]) continue;
    switch (p->name[0]) {
      case 'o': textCopyBounded(xyz->name, kKbxXyzField, p->value ? p->value : ""); break;
      // The bit is set even when the value is null or empty and no part changes.
      case 'x': seen |= 1; splitValue(p->value, xyz->x1, xyz->x2, xyz->x3); break;
      case 'y': seen |= 2; splitValue(p->value, xyz->y1, xyz->y2, xyz->y3); break;
      case 'z': seen |= 4; splitValue(p->value, xyz->z1, xyz->z2, xyz->z3); break;
      default: break;
    }
  }
  return seen;
}
