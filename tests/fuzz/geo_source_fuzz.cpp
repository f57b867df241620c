// Geometry kbx files converted into boundary, profile and synch files (the
// first byte picks the arc step, 5 to 64 degrees): every file written holds
// only its header, point or pair lines of finite numbers and its end lines,
// and a conversion that fails leaves no file open.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafiles/geo_source.h"
#include "framework/common_cycle.h"
#include "framework/cycle_context.h"
#include "framework/temp_file.h"
#include "fuzz_input.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"

namespace {

// A number as the writer prints it: sign, digits, point, six digits.
const char* number(const char* p) {
  if (*p == '-') ++p;
  if (*p < '0' || *p > '9') std::abort();
  while (*p >= '0' && *p <= '9') ++p;
  if (*p++ != '.') std::abort();
  for (int k = 0; k < 6; ++k, ++p)
    if (*p < '0' || *p > '9') std::abort();
  return p;
}

void checkLine(const std::string& line) {
  if (line.rfind("**", 0) == 0) return;  // header and end lines
  const char* p = line.c_str();
  for (int field = 0; *p; ++field) {
    if (field > 0 && *p++ != ' ') std::abort();
    if (!std::strchr("XYZxyz", *p)) std::abort();
    p = number(p + 1);
    if (field >= 5) break;
  }
  if (*p) std::abort();
}

void checkFile(const char* name) {
  if (!name || !*name) return;
  FILE* f = std::fopen(name, "rb");
  if (!f) return;
  std::string line;
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c != '\n') {
      line += (char)c;
      continue;
    }
    checkLine(line);
    line.clear();
  }
  std::fclose(f);
  if (!line.empty()) std::abort();  // every line ends
}

void resetState() {
  geoSourceResetRun();
  tempFileResetRun();
  frameResetRun();
  mirrorResetRun();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const double step = size > 0 ? 5 + data[0] % 60 : 30;
  std::string path = fuzzWriteInput(data, size, "geo.kbx");
  std::string dir = path.substr(0, path.rfind('/'));
  resetState();
  CommonCycleParams params{};
  CycleContext ctx{};
  ctx.cycleRecord = &params;
  params.tempDirectory = const_cast<char*>(dir.c_str());
  params.geoSource = const_cast<char*>(path.c_str());
  params.circularMacroSegmentAngle = step;
  geoSourceConvert(&ctx);
  if (bndFileClose() != 0) std::abort();  // nothing is left open
  for (int slot = 0; slot < kGeoSourceSlots; ++slot) checkFile(geoSourceOutputName(slot));
  if (!std::isfinite(params.surface) || !std::isfinite(params.depth)) std::abort();
  for (double v : params.startPoint)
    if (!std::isfinite(v)) std::abort();
  resetState();
  return 0;
}
