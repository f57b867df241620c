#include "support/flank_job.h"

#include <cstdio>

namespace testsupport {

RefNurbs planePatch(P3 o, P3 eu, P3 ev) {
  RefNurbs s;
  s.orderU = s.orderV = 2;
  s.numU = s.numV = 2;
  s.knotsU = s.knotsV = {0.0, 0.0, 1.0, 1.0};
  auto at = [&](double a, double b) {
    return P3{o[0] + a * eu[0] + b * ev[0], o[1] + a * eu[1] + b * ev[1], o[2] + a * eu[2] + b * ev[2]};
  };
  s.pts = {at(0, 0), at(0, 1), at(1, 0), at(1, 1)};  // row i along u, column j along v
  return s;
}

std::string planePatchFile(P3 o, P3 eu, P3 ev, const KbxTrimContour& trim) {
  KbxSurfWriteOptions options;
  if (!trim.empty()) {
    options.trimmed = true;
    options.loops = {{trim}};
  }
  return kbxSurfFileHeader() + kbxSurfObjectText(planePatch(o, eu, ev), options);
}

KbxTrimContour trimSquare(double a, double b) { return {{a, a}, {b, a}, {b, b}, {a, b}, {a, a}}; }

std::string meshStl(const std::vector<liftref::Tri>& mesh) {
  std::string out = "solid mesh\n";
  char line[200];
  for (const liftref::Tri& t : mesh) {
    out += "  facet normal 0 0 1\n    outer loop\n";
    for (const oracle::V3& p : t.p) {
      std::snprintf(line, sizeof line, "      vertex %.17g %.17g %.17g\n", p.x, p.y, p.z);
      out += line;
    }
    out += "    endloop\n  endfacet\n";
  }
  return out + "endsolid mesh\n";
}

std::vector<liftref::Tri> farTriangle() {
  return {liftref::Tri{{oracle::V3{-5000, -5000, -5000}, oracle::V3{-4999, -5000, -5000}, oracle::V3{-5000, -4999, -5000}}}};
}

}  // namespace testsupport
