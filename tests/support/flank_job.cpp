/*
 * Builds the input of a small milling job as text in memory and writes it to disk. A case picks
 * the two box meshes in flankJobGeometry; flankJobFiles turns them into STL text and adds the
 * trimmed wall patch and the configuration, and writeFlankJob stores the resulting pairs of name
 * and text. No state is kept between calls.
 */
#include "support/flank_job.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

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

// Five points for four corners: the first is repeated at the end to close the loop.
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

FlankJobFiles flankJobGeometry(FlankCase c) {
  FlankJobFiles g;
  g.part = liftref::boxMesh({-20, -20, -5}, {120, 20, 3});
  if (c == FlankCase::A)
    g.clip = liftref::boxMesh({400, 400, 0}, {410, 410, 10});
  else
    g.clip = liftref::boxMesh({46, 1, 0}, {54, 9, c == FlankCase::B ? 20.0 : 40.0});
  return g;
}

std::vector<std::pair<std::string, std::string>> flankJobFiles(FlankCase c, const std::string& extraCfg) {
  const FlankJobFiles g = flankJobGeometry(c);
  const std::string cfg =
      "# The example flank job: a trimmed wall over a floor slab, one ball mill.\n"
      "*SURFACE         flank.kbx\n"
      "*APPROX          part.stl\n"
      "*CLIP_3DF        clip.stl\n"
      "*TMP_DIR         ./tmp\n"
      "*FRTYP           1\n"
      "*FRRADIUS        4\n"
      "*PRECISION       0.05\n"
      "*SICHEBENE       60\n"
      "*REPORT_CLASS    9\n"
      "*TOOL_COLL_CHECK 0\n"
      "*MACRO_START     1\n"
      "*MACRO_END       1\n" +
      extraCfg;
  // With the wall 100 long and 30 high, the loop from 0.02 to 0.98 leaves x from 2 to 98 and z
  // from 0.6 to 29.4.
  return {{"flank.kbx", planePatchFile({0, 0, 0}, {100, 0, 0}, {0, 0, 30}, trimSquare(0.02, 0.98))},
          {"part.stl", meshStl(g.part)},
          {"clip.stl", meshStl(g.clip)},
          {"JOB.CFG", cfg}};
}

bool writeFlankJob(const std::string& dir, FlankCase c, const std::string& extraCfg) {
  for (const auto& [name, bytes] : flankJobFiles(c, extraCfg)) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << bytes;
    // Flushing here brings a buffered write error to light while it can still be returned; a
    // failed open is caught here too.
    if (!out.flush()) return false;
  }
  const std::string tmp = dir + "/tmp";
  struct stat st;
  // mkdir fails when the folder is already there, so a rerun into the same dir relies on the stat
  // test, which refuses a plain file of that name.
  return ::mkdir(tmp.c_str(), 0755) == 0 || (::stat(tmp.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

}  // namespace testsupport
