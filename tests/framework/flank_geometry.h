// The flank geometry that every job of the module's own runs needs.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "support/flank_job.h"

namespace fwtest {

// The flank geometry of a job written into `dir` (an untrimmed patch, whose
// rows are all gaps, over a part box, with a clip mesh far away), as the CFG
// lines that name it.
inline std::vector<std::string> flankGeometry(const std::string& dir) {
  auto write = [&](const std::string& name, const std::string& bytes) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  return {"*SURFACE " + write("wall.kbx", testsupport::planePatchFile({0, 0, 20}, {20, 0, 0}, {0, 0, 10})),
          "*APPROX " + write("part.stl", testsupport::meshStl(liftref::boxMesh({0, -10, 0}, {20, 10, 5}))),
          "*CLIP_3DF " + write("clip.stl", testsupport::meshStl(testsupport::farTriangle()))};
}
inline std::string flankGeometryText(const std::string& dir) {
  std::string out;
  for (const std::string& line : flankGeometry(dir)) out += line + "\n";
  return out;
}

}  // namespace fwtest
