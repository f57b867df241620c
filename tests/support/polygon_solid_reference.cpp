/*
 * Judges points and triangles against a solid built from outline pieces, each a regular polygon
 * whose radius changes linearly with height. point takes every piece spanning the height, builds
 * its polygon with corners and flips a parity by the sign of inset. triangle sends its three
 * corners through point first, then cuts itself with the planes of the outline's two ends and
 * measures the trace with separation. Both start from outside and clear, and drop clear when a
 * boundary comes within the margin.
 */
#include "support/polygon_solid_reference.h"

#include <algorithm>
#include <cmath>

namespace polyref {
namespace {

const double kPiRef = 3.14159265358979323846;

// The polygon's corners (counter-clockwise) of signed corner radius r.
std::vector<double> corners(long n, double r) {
  std::vector<double> c(2 * size_t(n));
  // A negative radius turns the polygon by pi and keeps the order counter-clockwise, which the
  // sign in inset relies on: n = 4, r = -2 starts at (-2, 0).
  const double turn = r < 0 ? kPiRef : 0.0, a = std::fabs(r);
  for (long k = 0; k < n; ++k) {
    const double ang = turn + 2 * kPiRef * double(k) / double(n);
    c[2 * k] = a * std::cos(ang);
    c[2 * k + 1] = a * std::sin(ang);
  }
  return c;
}

// Smallest signed distance of (x, y) inside the polygon's edges (negative
// outside); -inf-like for a polygon of radius 0.
double inset(const std::vector<double>& c, double x, double y) {
  const size_t n = c.size() / 2;
  double worst = HUGE_VAL;
  for (size_t k = 0; k < n; ++k) {
    const size_t j = (k + 1) % n;
    const double ex = c[2 * j] - c[2 * k], ey = c[2 * j + 1] - c[2 * k + 1];
    const double len = std::hypot(ex, ey);
    // An edge without length means a polygon shrunk to one point; the result is not positive, so
    // nothing counts as inside it.
    if (!(len > 0)) return -std::hypot(x - c[0], y - c[1]);
    // Distance from the edge's line, positive to its left. Past a corner this is smaller than the
    // true distance, so such points are called unclear a little early.
    worst = std::min(worst, (ex * (y - c[2 * k + 1]) - ey * (x - c[2 * k])) / len);
  }
  return worst;
}

// Separation of the segment a-b from the convex polygon along the polygon's
// edge normals and the segment's normal: > 0 apart, < 0 overlapping.
double separation(const std::vector<double>& c, double ax, double ay, double bx, double by) {
  const size_t n = c.size() / 2;
  std::vector<double> axes;
  for (size_t k = 0; k < n; ++k) {
    const size_t j = (k + 1) % n;
    axes.push_back(-(c[2 * j + 1] - c[2 * k + 1]));
    axes.push_back(c[2 * j] - c[2 * k]);
  }
  // The segment's own normal is needed for a segment that slants past a corner: its projections
  // can overlap on every edge normal although the two are apart.
  axes.push_back(-(by - ay));
  axes.push_back(bx - ax);
  double best = -HUGE_VAL;
  for (size_t i = 0; i + 1 < axes.size(); i += 2) {
    const double len = std::hypot(axes[i], axes[i + 1]);
    if (!(len > 0)) continue;
    const double ux = axes[i] / len, uy = axes[i + 1] / len;
    double plo = HUGE_VAL, phi = -HUGE_VAL;
    for (size_t k = 0; k < n; ++k) {
      const double v = c[2 * k] * ux + c[2 * k + 1] * uy;
      plo = std::min(plo, v);
      phi = std::max(phi, v);
    }
    const double s0 = ax * ux + ay * uy, s1 = bx * ux + by * uy;
    const double slo = std::min(s0, s1), shi = std::max(s0, s1);
    // One axis with a gap is enough, hence the maximum: a polygon over -1 .. 1 and a segment over
    // 3 .. 4 give max(3 - 1, -1 - 4) = 2.
    best = std::max(best, std::max(slo - phi, plo - shi));
  }
  return best;
}

}  // namespace

Verdict point(const std::vector<Piece>& outline, const double q[3], double margin) {
  Verdict v{false, true};
  for (double c : {q[0], q[1], q[2]})
    if (!std::isfinite(c)) return v;
  bool in = false;
  for (const Piece& p : outline) {
    const double lo = std::min(p.z0, p.z1), hi = std::max(p.z0, p.z1);
    if (std::fabs(q[2] - p.z0) < margin || std::fabs(q[2] - p.z1) < margin) {
      if (q[2] > lo - margin && q[2] < hi + margin) v.clear = false;
    }
    // Strict on both sides, so a flat piece (z0 == z1) is skipped and the division below cannot be
    // by zero.
    if (!(q[2] > lo && q[2] < hi)) continue;
    const double r = p.r0 + (p.r1 - p.r0) * (q[2] - p.z0) / (p.z1 - p.z0);
    const double d = inset(corners(p.corners, r), q[0], q[1]);
    if (std::fabs(d) < margin) v.clear = false;
    if (d > 0) in = !in;
  }
  v.inside = in;
  return v;
}

Verdict triangle(const std::vector<Piece>& outline, const double t[3][3], double margin) {
  Verdict v{false, true};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      if (!std::isfinite(t[k][j])) return v;
  for (int k = 0; k < 3; ++k) {
    const Verdict c = point(outline, t[k], margin);
    if (!c.clear) v.clear = false;
    // One corner clearly inside settles the answer and overrides an unclear mark left by an
    // earlier corner.
    if (c.inside && c.clear) {
      v.inside = true;
      v.clear = true;
      return v;
    }
  }
  // The outline must hold at least one piece.
  const Piece ends[2] = {outline.front(), outline.back()};
  for (int e = 0; e < 2; ++e) {
    const double z = e == 0 ? ends[e].z0 : ends[e].z1, r = e == 0 ? ends[e].r0 : ends[e].r1;
    if (r == 0) continue;
    // The trace: where the edges cross the plane (corners near it make the
    // case unclear).
    std::vector<double> pts;
    for (int k = 0; k < 3; ++k) {
      const int j = (k + 1) % 3;
      const double dk = t[k][2] - z, dj = t[j][2] - z;
      if (std::fabs(dk) < margin) v.clear = false;
      if ((dk < 0 && dj > 0) || (dk > 0 && dj < 0)) {
        // Fraction of the edge at which it meets the plane: dk = 2, dj = -6 gives f = 0.25.
        const double f = dk / (dk - dj);
        pts.push_back(t[k][0] + f * (t[j][0] - t[k][0]));
        pts.push_back(t[k][1] + f * (t[j][1] - t[k][1]));
      }
    }
    if (pts.size() < 4) continue;
    const double s = separation(corners(ends[e].corners, r), pts[0], pts[1], pts[2], pts[3]);
    if (s < -margin) return Verdict{true, true};
    if (s < margin) v.clear = false;
  }
  return v;
}

}  // namespace polyref
