// The ten ring and row dumps of a flank run, read back with the module's
// exchange-file reader.
#pragma once

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "datafiles/kbx_record.h"
#include "framework/optfile.h"

namespace flanktest {

struct Contour {
  std::vector<std::array<double, 6>> lines;  // x0 x1 y0 y1 z0 z1
};

inline bool fromTo(const char* text, double* a, double* b) { return text && std::sscanf(text, "%lf/%lf", a, b) == 2; }

// The contours of a dump, read with the exchange-file reader; false when the
// file does not open or does not read to its end.
inline bool readDump(const std::string& path, std::vector<Contour>* out) {
  KbxHeader header{};
  FILE* f = kbxOpen(path.c_str(), &header);
  if (!f) return false;
  bool sound = header.title && std::string(header.title) == "temporary" && header.subtitle &&
               std::string(header.subtitle) == "zpdrilzb" && header.versionMajor == 1 && header.versionMinor == 0;
  KbxRecord r{};
  int depth = 0, got;
  while ((got = kbxReadRecord(f, &r)) == 1) {
    if (r.kind == 'o' && std::string(r.name) == "Contour") {
      sound = sound && depth == 0;
      out->push_back({});
    } else if (r.kind == '{') {
      ++depth;
    } else if (r.kind == '}') {
      --depth;
    } else if (r.kind == 'o' && std::string(r.name) == "L") {
      std::array<double, 6> l{};
      std::map<std::string, const char*> params;
      for (const KbxParam* p = r.params; p; p = p->next)
        if (p->name) params[p->name] = p->value;
      sound = sound && depth == 1 && !out->empty() && fromTo(params["x"], &l[0], &l[1]) &&
              fromTo(params["y"], &l[2], &l[3]) && fromTo(params["z"], &l[4], &l[5]);
      if (!out->empty()) out->back().lines.push_back(l);
    } else if (r.kind == 'v') {
      sound = sound && std::string(r.name) == "precision";
    }
  }
  kbxRecordClear(&r);
  kbxHeaderClear(&header);
  fileCloseIfRegular(f);
  return sound && got == 0 && depth == 0;
}

inline const char* const kDumps[] = {"boundary_orig.kbx",     "boundaryUV_orig.kbx",  "boundary_refined.kbx",
                              "boundaryUV_refined.kbx", "v_row_refined.kbx",    "u_row_refined.kbx",
                              "v_rowUV_refined.kbx",    "u_rowUV_refined.kbx",  "boundary_final.kbx",
                              "boundaryUV_final.kbx"};

}  // namespace flanktest
