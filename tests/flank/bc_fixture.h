// What the B/C angle tests share: the holder and head outline of
// testsupport::ballToolDims as the tool set-up revolves it (tip at 0), the
// axis of a (B, C) pair and the angle between two axes, written here from
// their definitions.
#pragma once

#include "geometry/vec.h"
#include "support/asm_outline.h"

#include <cmath>
#include <vector>

namespace bctest {

inline const std::vector<asmref::OutlineSeg>& ballToolOutline() {
  static const std::vector<asmref::OutlineSeg> outline = {{0, 50, 15, 50},   {15, 50, 20, 70},
                                                          {20, 70, 20, 100}, {0, 100, 40, 100},
                                                          {40, 100, 60, 150}, {60, 150, 60, 200}};
  return outline;
}

// Tilted b from +Z toward the azimuth c.
inline Vec3 axisOf(double b, double c) {
  return Vec3{std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)};
}

inline double angleBetween(const Vec3& a, const Vec3& b) {
  const double d = a.x * b.x + a.y * b.y + a.z * b.z;
  return std::acos(d > 1 ? 1 : (d < -1 ? -1 : d));
}

}  // namespace bctest
