/*
 * Turns boxes into triangles and compares outlines, whose segments sweep cone frustums, with boxes
 * and walls. Both reach functions look at segment ends only, because the reach is linear along a
 * straight segment and so peaks at an end; they give -1e300 for an empty outline. tiltAtReach
 * bisects on outlineReachX.
 */
#include "support/asm_outline.h"

#include <algorithm>
#include <cmath>

namespace asmref {

std::vector<testsupport::RefTriangle> boxTriangles(const Box& b) {
  double v[8][3];
  for (int i = 0; i < 8; ++i) {
    // Bit 0 of the corner index picks x, bit 1 y and bit 2 z, so corner 5 is (hi, lo, hi). The
    // face table relies on this numbering.
    v[i][0] = (i & 1) ? b.hi[0] : b.lo[0];
    v[i][1] = (i & 2) ? b.hi[1] : b.lo[1];
    v[i][2] = (i & 4) ? b.hi[2] : b.lo[2];
  }
  // faces as corner quads, counter-clockwise seen from outside
  const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<testsupport::RefTriangle> out;
  for (const auto& f : faces) {
    const int tri[2][3] = {{f[0], f[1], f[2]}, {f[0], f[2], f[3]}};
    for (const auto& t : tri) {
      testsupport::RefTriangle r;
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) r.p[c][k] = v[t[c]][k];
      out.push_back(r);
    }
  }
  return out;
}

bool outlineHitsBoxVertical(const std::vector<OutlineSeg>& outline, const double p[3], const Box& b) {
  // Zero while the axis lies within the box's x range, else the gap to the nearer side.
  const double dx = std::max({b.lo[0] - p[0], 0.0, p[0] - b.hi[0]});
  const double dy = std::max({b.lo[1] - p[1], 0.0, p[1] - b.hi[1]});
  const double d = std::sqrt(dx * dx + dy * dy);
  for (const OutlineSeg& s : outline) {
    const double za = std::min(s.z0, s.z1) + p[2], zb = std::max(s.z0, s.z1) + p[2];
    const double lo = std::max(za, b.lo[2]), hi = std::min(zb, b.hi[2]);
    if (lo > hi) continue;
    auto radius = [&](double z) {
      // A flat segment is a disc with no height to interpolate over; returning early avoids
      // dividing by zero.
      if (zb - za <= 0) return std::max(s.r0, s.r1);
      const double f = (z - (s.z0 + p[2])) / (s.z1 - s.z0);
      return s.r0 + f * (s.r1 - s.r0);
    };
    // The radius is linear in height, so its maximum over the shared heights is at one end.
    if (std::max(radius(lo), radius(hi)) >= d) return true;
  }
  return false;
}

double outlineReachX(const std::vector<OutlineSeg>& outline, double t) {
  double reach = -1e300;
  for (const OutlineSeg& s : outline) {
    reach = std::max(reach, s.z0 * std::sin(t) + s.r0 * std::cos(t));
    reach = std::max(reach, s.z1 * std::sin(t) + s.r1 * std::cos(t));
  }
  return reach;
}

double outlineReachAlong(const std::vector<OutlineSeg>& outline, const double a[3], const double u[3]) {
  const double au = a[0] * u[0] + a[1] * u[1] + a[2] * u[2];
  // Rounding can push au * au slightly above 1, which would make the root NaN.
  const double side = std::sqrt(std::max(0.0, 1.0 - au * au));
  double reach = -1e300;
  for (const OutlineSeg& s : outline) {
    reach = std::max(reach, s.z0 * au + s.r0 * side);
    reach = std::max(reach, s.z1 * au + s.r1 * side);
  }
  return reach;
}

double tiltAtReach(const std::vector<OutlineSeg>& outline, double wall, double hi) {
  double lo = 0;
  while (hi - lo > 1e-12) {
    const double mid = (lo + hi) / 2;
    (outlineReachX(outline, mid) < wall ? lo : hi) = mid;
  }
  return lo;
}

}  // namespace asmref
