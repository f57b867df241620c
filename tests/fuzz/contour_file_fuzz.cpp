// Tool contour files: every contour read into guide curves (with and without
// the contour frame, by the first byte's lowest bit), and the rotational
// profile of the first contour built from the same file. The curves and the
// profile hold only finite values and parameters that never decrease.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "flank/length_unit.h"
#include "fuzz_input.h"
#include "geometry/contour_file.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"

namespace {

bool isFinite(double v) { return std::isfinite(v); }

void checkCurves(const GuideCurve* list) {
  for (const GuideCurve* c = list; c; c = c->next) {
    if (c->count < 0 || (c->count > 0 && (!c->points || !c->params))) std::abort();
    for (int32_t k = 0; k < c->count; ++k) {
      if (!isFinite(c->points[k].x) || !isFinite(c->points[k].y) || !isFinite(c->params[k])) std::abort();
      if (k > 0 && c->params[k] < c->params[k - 1]) std::abort();
      if (c->zValues && !isFinite(c->zValues[k])) std::abort();
    }
  }
}

void resetState() {
  contourFileResetRun();
  mirrorResetRun();
  frameResetRun();
  lengthUnitResetRun();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int transform = size > 0 ? data[0] & 1 : 0;
  const char* path = fuzzWriteInput(data, size, "contours.kbx");
  resetState();
  GuideCurve* curves = guideCurveReadContours(path, 0.01, transform);
  checkCurves(curves);
  if (curves) {
    RotProfile* profile = profFromContourFile(path, curves->name, 0.01, 0.0, kProfHolder);
    if (profile) {
      if (profile->count < 0 || profile->count > profile->capacity) std::abort();
      for (int32_t k = 0; k < profile->count; ++k) {
        const Segment2& s = profile->segments[k];
        if (!isFinite(s.x1) || !isFinite(s.y1) || !isFinite(s.x2) || !isFinite(s.y2)) std::abort();
      }
      profFree(profile);
    }
  }
  guideCurveListFree(curves);
  resetState();
  return 0;
}
