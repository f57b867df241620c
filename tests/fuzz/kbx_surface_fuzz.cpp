// kbx surface files: every surface read, then evaluated at a few parameters
// (with its offset), as the flank rows do.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "datafiles/kbx_surface.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "part.kbx");
  KbxSurfArray* array = kbxSurfArrayCreate(0);
  if (!array) std::abort();
  const int rc = kbxSurfRead(path, array);
  if (rc != 1 && rc != -1) std::abort();
  for (int k = 0; k < array->count; ++k) {
    const KbxSurface& s = array->surfaces[k];
    for (int t = 0; t < s.trimLoopCount; ++t)
      if (s.trimLoops[t].count < 0) std::abort();
    for (double u : {0.0, 0.37, 1.0})
      for (double v : {0.0, 0.5, 1.0}) {
        Vec3 p;
        kbxSurfPoint(&s, u, v, &p);
      }
  }
  kbxSurfArrayFree(array);
  return 0;
}
