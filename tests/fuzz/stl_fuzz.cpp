// STL files: the reader that tells the form itself, and both forms forced.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "datafiles/stl.h"
#include "fuzz_input.h"

namespace {
void check(TriList* list) {
  if (!list) return;
  if (list->count < 0 || list->count > list->capacity) std::abort();
  for (int32_t k = 0; k < list->count; ++k)
    for (const Vec3& p : list->data[k].p)
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
  triListFree(list);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "part.stl");
  check(stlRead(path));
  check(stlReadAscii(path));
  check(stlReadBinary(path));
  return 0;
}
