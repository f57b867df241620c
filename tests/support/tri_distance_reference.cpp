/*
 * Takes the minimum over sample points; the segment form passes each of its samples to the point
 * form, which rescans the whole triangle grid.
 */
#include "tri_distance_reference.h"

#include <algorithm>
#include <cmath>

namespace tridist {

double pointTriangle(const P& p, const P& a, const P& b, const P& c, int n) {
  double best = 1e300;
  for (int i = 0; i <= n; ++i) {
    // Stopping at i + j = n keeps w from going negative beyond rounding; n = 2 gives 6 samples,
    // the corners and edge midpoints.
    for (int j = 0; i + j <= n; ++j) {
      const double u = double(i) / n, v = double(j) / n, w = 1.0 - u - v;
      const double x = w * a.x + u * b.x + v * c.x, y = w * a.y + u * b.y + v * c.y, z = w * a.z + u * b.z + v * c.z;
      best = std::min(best, std::sqrt((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) + (z - p.z) * (z - p.z)));
    }
  }
  return best;
}

double segmentTriangle(const P& s, const P& e, const P& a, const P& b, const P& c, int m, int n) {
  double best = 1e300;
  for (int k = 0; k <= m; ++k) {
    // Needs m >= 1, as 0 / 0 is NaN; both ends are sampled.
    const double f = double(k) / m;
    best = std::min(best, pointTriangle({s.x + f * (e.x - s.x), s.y + f * (e.y - s.y), s.z + f * (e.z - s.z)}, a, b, c, n));
  }
  return best;
}

}  // namespace tridist
