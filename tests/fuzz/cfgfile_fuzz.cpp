// CFG files (*KEY value lines), and the frame vectors read from them.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/cfgfile.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "job.CFG");
  KvList* list = kvAppend(nullptr, "*APT", "out.pof", kTagCall);
  list = cfgReadFile(list, path, kTagCall);
  for (const KvList* node = list; node; node = node->next) {
    // Keys and values are held within their fields.
    if (!node->name || std::strlen(node->name) >= kCfgKeySize || !node->value ||
        std::strlen(node->value) >= kCfgValueSize)
      std::abort();
  }
  double axis[3] = {1, 0, 0};
  double origin[3] = {0, 0, 0};
  cfgReadUnitVector(list, "*NCKO_X", 0, axis);
  cfgReadVector(list, "*NCKO_O", 0, origin);
  // Numbers of a file are finite; a unit vector stays of unit length.
  for (int k = 0; k < 3; ++k)
    if (!std::isfinite(axis[k]) || !std::isfinite(origin[k])) std::abort();
  if (std::fabs(std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]) - 1.0) > 1e-9) std::abort();
  uint16_t tag = 0;
  char* last = cfgGetLast(list, "*APT", &tag);
  if (!last) std::abort();  // the entry put before the file is still there
  memFree(last);
  kvFree(list);
  return 0;
}
