// What the collision and link benchmarks share: the repeatable numbers their
// scenes are drawn from, a tilted tool axis, and the wheel_in_box part.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include "geometry/vec.h"
#include "support/shared_data.h"
#include "surface/surf_model.h"

// Uniform numbers in [0, 1): a 64-bit linear congruential sequence, the same
// on every machine, so every run benchmarks the same positions.
struct BenchRandom {
  uint64_t state = 20261219;
  double next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(state >> 11) / double(1ULL << 53);
  }
};

// The unit axis tilted by `tilt` from +Z toward the azimuth `c`.
inline Vec3 benchTiltedAxis(double tilt, double c) {
  return Vec3{std::cos(c) * std::sin(tilt), std::sin(c) * std::sin(tilt), std::cos(tilt)};
}

// The shared data's wheel_in_box.stl as an element model with its grids,
// `tool` as its tool. When it does not load, says so under the benchmark's
// name and answers false.
inline bool benchLoadWheelInBox(SurfaceModel* part, ToolShape* tool, const char* bench) {
  const std::string file = testsupport::sharedDataDir() + "/stl/wheel_in_box.stl";
  surfModelInit(part, kSurfKindElements);
  part->tool = tool;
  if (surfModelLoad(part, file.c_str()) != 0 || surfModelBuildGrids(part) != 1) {
    std::fprintf(stderr, "%s: SKIPPED, %s does not load (set KB_SHARED_DATA_DIR)\n", bench, file.c_str());
    return false;
  }
  return true;
}
