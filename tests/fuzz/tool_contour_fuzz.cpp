// The run's tool contour set: each input read twice into the same set (the
// second read reuses the arrays of the first). A read that fails leaves every
// contour empty; a contour holds at most its limit of elements, starts with a
// start point and holds only finite values.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "collision/tool_contour.h"
#include "fuzz_input.h"

namespace {

void check(const ToolContourSet& set, int rc) {
  if (rc < -1 || rc > 1) std::abort();
  for (const ToolContour& c : set.contours) {
    if (c.count < 0 || c.count > c.capacity || c.count > kToolContourMaxElements) std::abort();
    if (rc != 1 && c.count != 0) std::abort();
    for (int32_t k = 0; k < c.count; ++k) {
      const ToolContourElem& e = c.elements[k];
      if ((k == 0) != (e.kind == 0) || e.kind < 0 || e.kind > 3) std::abort();
      if (!std::isfinite(e.x) || !std::isfinite(e.y) || !std::isfinite(e.a) || !std::isfinite(e.b)) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "contours.kbx");
  ToolContourSet set{};
  for (int pass = 0; pass < 2; ++pass) {
    const int rc = toolContourRead(path, &set);
    check(set, rc);
  }
  toolContourClear(&set);
  return 0;
}
