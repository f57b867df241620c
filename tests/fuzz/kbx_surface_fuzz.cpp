// kbx surface files: every surface read, then evaluated at a few parameters
// (with its offset), as the flank rows do. Every stored number (knots, control
// points, weights, offset, trimming points) is finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "datafiles/kbx_surface.h"
#include "fuzz_input.h"

namespace {

void checkSurface(const KbxSurface& s) {
  const NurbsSurf& n = s.surf;
  // Sizes and pointers are checked first, because the loops below index the arrays by them without
  // further tests.
  if (n.u_num < 2 || n.v_num < 2 || n.u_order < 2 || n.v_order < 2 || !n.u_knots || !n.v_knots || !n.points)
    std::abort();
  if (!std::isfinite(s.offset)) std::abort();
  // A knot vector has as many entries as control points plus order: 4 points of order 3 need 7
  // knots.
  for (int i = 0; i < n.u_num + n.u_order; ++i)
    if (!std::isfinite(n.u_knots[i])) std::abort();
  for (int i = 0; i < n.v_num + n.v_order; ++i)
    if (!std::isfinite(n.v_knots[i])) std::abort();
  for (int i = 0; i < n.u_num; ++i)
    for (int j = 0; j < n.v_num; ++j) {
      const Vec3& p = n.points[i][j];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
      // Weights are optional: a surface without them passes.
      if (n.weights && !std::isfinite(n.weights[i][j])) std::abort();
    }
  // No trim loops at all is valid, and so is a loop without points; a positive count needs its
  // array.
  if (s.trimLoopCount < 0 || (s.trimLoopCount > 0 && !s.trimLoops)) std::abort();
  for (int t = 0; t < s.trimLoopCount; ++t) {
    const KbxTrimLoop& loop = s.trimLoops[t];
    if (loop.count < 0 || (loop.count > 0 && !loop.points)) std::abort();
    for (int k = 0; k < loop.count; ++k)
      if (!std::isfinite(loop.points[k].x) || !std::isfinite(loop.points[k].y)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "part.kbx");
  KbxSurfArray* array = kbxSurfArrayCreate(0);
  if (!array) std::abort();
  const int rc = kbxSurfRead(path, array);
  // A read that fails with -1 is not the end of the check: the surfaces it left in the array must
  // be as complete as those of a successful read.
  if (rc != 1 && rc != -1) std::abort();
  if (array->count < 0 || array->count > array->capacity) std::abort();
  for (int k = 0; k < array->count; ++k) {
    const KbxSurface& s = array->surfaces[k];
    checkSurface(s);
    // Both ends and one inner value in each direction give nine evaluations per surface. The point
    // is not examined; the evaluation only has to run through on any surface that passed the
    // checks.
    for (double u : {0.0, 0.37, 1.0})
      for (double v : {0.0, 0.5, 1.0}) {
        Vec3 p;
        kbxSurfPoint(&s, u, v, &p);
      }
  }
  kbxSurfArrayFree(array);
  return 0;
}
