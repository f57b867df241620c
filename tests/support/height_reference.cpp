/*
 * Probes a set of triangles straight down at one plan point and keeps the greatest height.
 * highestAt offers the face height and then the edge heights of each triangle; edgeAt also covers
 * the corners, since it clamps to the edge's ends.
 */
#include "support/height_reference.h"

#include <algorithm>
#include <cmath>

namespace heightref {

namespace {

// Height of the edge a-b above (x, y) when its plan passes within `slack`; a
// vertical edge gives its top.
bool edgeAt(const Pt& a, const Pt& b, double x, double y, double slack, double* z) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  const double l2 = ex * ex + ey * ey;
  if (l2 <= slack * slack) {
    if (std::hypot(x - a.x, y - a.y) > slack) return false;
    *z = std::max(a.z, b.z);
    return true;
  }
  double t = ((x - a.x) * ex + (y - a.y) * ey) / l2;
  t = std::min(1.0, std::max(0.0, t));
  const double px = a.x + t * ex, py = a.y + t * ey;
  if (std::hypot(x - px, y - py) > slack) return false;
  *z = a.z + t * (b.z - a.z);
  return true;
}

}  // namespace

bool highestAt(const std::vector<Tri>& tris, double x, double y, double* z, double slack) {
  bool found = false;
  double best = 0.0;
  auto offer = [&](double h) {
    // The found flag, not best's starting 0, decides the first offer, so heights below zero count
    // too.
    if (!found || h > best) best = h;
    found = true;
  };
  for (const Tri& t : tris) {
    const Pt* v[3] = {&t.a, &t.b, &t.c};
    // the face: plan barycentric coordinates
    const double d = (t.b.x - t.a.x) * (t.c.y - t.a.y) - (t.c.x - t.a.x) * (t.b.y - t.a.y);
    const double size = std::max({std::fabs(t.b.x - t.a.x), std::fabs(t.b.y - t.a.y), std::fabs(t.c.x - t.a.x),
                                  std::fabs(t.c.y - t.a.y), 1e-300});
    // A triangle that is vertical or degenerate in plan has no usable barycentric coordinates and
    // is left to its edges. The limit grows with the size squared, as d does: 1e-10 for a size of
    // 10.
    if (std::fabs(d) > 1e-12 * size * size) {
      const double l1 = ((x - t.a.x) * (t.c.y - t.a.y) - (t.c.x - t.a.x) * (y - t.a.y)) / d;
      const double l2 = ((t.b.x - t.a.x) * (y - t.a.y) - (x - t.a.x) * (t.b.y - t.a.y)) / d;
      const double l0 = 1.0 - l1 - l2;
      if (l0 >= -slack && l1 >= -slack && l2 >= -slack) offer(l0 * t.a.z + l1 * t.b.z + l2 * t.c.z);
    }
    for (int k = 0; k < 3; ++k) {
      double h;
      if (edgeAt(*v[k], *v[(k + 1) % 3], x, y, slack, &h)) offer(h);
    }
  }
  if (found) *z = best;
  return found;
}

}  // namespace heightref
