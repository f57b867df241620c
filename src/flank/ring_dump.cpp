/*
 * Writes boundary rings and flank rows to text files as contours made of line segments. Both
 * writers share one header routine, return without a report when the file cannot be opened, and
 * close it themselves. A nonzero uvMode swaps space points for (u, v, 0) throughout, including the
 * distance test that drops short segments.
 */
#include "datafiles/kbx_record.h"
#include "flank/boundary_ring.h"
#include "flank/flank_row.h"
#include "flank/ring_build.h"
#include "framework/textio.h"
#include "platform/file.h"

#include <cstdio>

namespace {

constexpr double kSameDumpPoint = 1e-7;

// The coordinates a dump writes for a node: the point, or (u, v, 0).
Vec3 dumpCoords(const BoundaryNode* n, int uvMode) { return uvMode ? Vec3{n->u, n->v, 0.0} : n->point; }

FILE* openDump(const char* fileName) {
  FILE* f = platformFileOpen(fileName, "wt");
  if (!f) return nullptr;
  textPrintFile(f, "%s\n", kKbxIdentLine);
  textPrintFile(f, "kBX-Version: 1.0\n");
  textPrintFile(f, "temporary\n");
  textPrintFile(f, "zpdrilzb\n\n");
  textPrintFile(f, "vprecision(4) ; Nachkommastellen\n\n");
  return f;
}

void writeLine(FILE* f, const Vec3& a, const Vec3& b) {
  textPrintFile(f, "  oL( x[%.6lf/%.6lf] y[%.6lf/%.6lf] z[%.6lf/%.6lf] )\n", a.x, b.x, a.y, b.y, a.z, b.z);
}

void writeRing(FILE* f, BoundaryNode* entry, int uvMode) {
  textPrintFile(f, "oContour[1]()\n{\n");
  Vec3 from = dumpCoords(entry, uvMode);
  RingWalk walk(entry);
  while (walk.step()) {
    const Vec3 to = dumpCoords(walk.node(), uvMode);
    // `from` stays at the last written point, so short steps add up instead of vanishing: with
    // nodes 6e-8 apart on a line, the first is skipped and the second, 1.2e-7 away, is written.
    if (vec3Distance(to, from) < kSameDumpPoint) continue;
    writeLine(f, from, to);
    from = to;
  }
  const Vec3 back = dumpCoords(entry, uvMode);
  // Closes the contour; a ring of one node has no distance to cover and leaves an empty block.
  if (vec3Distance(back, from) >= kSameDumpPoint) writeLine(f, from, back);
  textPrintFile(f, "}\n");
}

}  // namespace

void ringListWriteKbx(const BoundaryRingList* rings, const char* fileName, int uvMode) {
  FILE* f = openDump(fileName);
  if (!f) return;
  // A null list still produces a file, holding the header alone.
  for (int i = 0; rings && i < rings->count; ++i) writeRing(f, rings->entries[i], uvMode);
  std::fclose(f);
}

void rowListWriteKbx(const FlankRowList* rows, const char* fileName, int uvMode) {
  FILE* f = openDump(fileName);
  if (!f) return;
  for (int i = 0; rows && i < rows->count; ++i) {
    const FlankRow* row = rows->rows[i];
    for (int k = 0; k < row->count; ++k) {
      textPrintFile(f, "oContour[1]()\n{\n");
      writeLine(f, dumpCoords(row->pairs[k]->start, uvMode), dumpCoords(row->pairs[k]->end, uvMode));
      textPrintFile(f, "}\n");
    }
  }
  std::fclose(f);
}
