/*
 * Builds the text of a surface file in memory and puts it on disk in a separate step. The header
 * and each object come back as strings, so they can be joined before the file is written. An
 * object holds its attributes, two knot vectors, rows of control points and, for a trimmed
 * surface, its loops. The local helpers append to the caller's string, so the order of calls is
 * the order of lines.
 */
#include "support/kbx_surface_writer.h"

#include <cstdio>

namespace {
// Seventeen significant digits let any finite double be read back to the same value; the longest
// such text, 24 characters, fits the buffer.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

void knots(std::string& out, const char* dir, const std::vector<double>& k) {
  out += "  oKnots[" + std::string(dir) + "](num[" + std::to_string(k.size()) + "])\n  (\n  {\n";
  for (double v : k) out += "    k[" + num(v) + "]\n";
  out += "  }\n";
}

// Needs at least two points, because the first oL line pairs points 0 and 1 as start/end; each
// later line gives only the next end. Three points thus give two oL lines under num[3].
void contour(std::string& out, const KbxTrimContour& c, int id) {
  out += "  oContour[" + std::to_string(id) + "](num[" + std::to_string(c.size()) + "])\n  {\n";
  out += "    oL (x[" + num(c[0][0]) + "/" + num(c[1][0]) + "] y[" + num(c[0][1]) + "/" + num(c[1][1]) + "])\n";
  for (size_t k = 2; k < c.size(); ++k) out += "    oL (x[" + num(c[k][0]) + "] y[" + num(c[k][1]) + "])\n";
  out += "  }\n";
}
}  // namespace

std::string kbxSurfFileHeader() {
  return "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nSurface\ntest surfaces\n";
}

std::string kbxSurfObjectText(const RefNurbs& s, const KbxSurfWriteOptions& options) {
  std::string out = options.object + "[1]\n(\n";
  out += "  order[" + std::to_string(s.orderU) + "/" + std::to_string(s.orderV) + "]\n";
  out += std::string("  rational[") + (s.weights.empty() ? "false" : "true") + "]\n";
  out += std::string("  trimmed[") + (options.trimmed ? "true" : "false") + "]\n";
  out += std::string("  periodicu[") + (s.periodicU ? "true" : "false") + "]\n";
  out += std::string("  periodicv[") + (s.periodicV ? "true" : "false") + "]\n";
  out += "  offset[" + num(options.offset) + "]\n";
  out += "  nco[" + std::to_string(s.numU) + "]\n)\n{\n";
  knots(out, "u", s.knotsU);
  knots(out, "v", s.knotsV);
  for (int i = 0; i < s.numU; ++i) {
    out += "  oRow[" + std::to_string(i) + "](num[" + std::to_string(s.numV) + "])\n  {\n";
    for (int j = 0; j < s.numV; ++j) {
      const auto& p = s.at(i, j);
      out += "    oP(x[" + num(p[0]) + "] y[" + num(p[1]) + "] z[" + num(p[2]) + "]";
      if (!s.weights.empty()) out += " h[" + num(s.weight(i, j)) + "]";
      out += ")\n";
    }
    out += "  }\n";
  }
  if (!options.trimmed) return out + "}\n\n";
  out += "  oTrim(type[" + options.trimType + "] num[" + std::to_string(options.loops.size()) + "])\n  {\n";
  if (options.trimType == "surface3D") return out + "  }\n}\n";
  for (const auto& loop : options.loops) {
    if (loop.size() == 1) {
      contour(out, loop[0], 1);
      continue;
    }
    out += "  oCrvSet[1](num[" + std::to_string(loop.size()) + "])\n  {\n";
    for (size_t c = 0; c < loop.size(); ++c) contour(out, loop[c], static_cast<int>(c + 1));
    out += "  }\n";
  }
  return out + "  }\n}\n";
}

bool kbxWriteTextFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered bytes may fail only when flushed.
  return std::fclose(f) == 0 && ok;
}
