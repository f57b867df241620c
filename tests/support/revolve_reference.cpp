/*
 * Checks bands of triangles around the z axis against positions computed anew.
 * revolveSectorsFewest judges a sector count through revolveSagitta at n and n - 1.
 * revolveCheckBand rebuilds the corners of each sector, compares them with the mesh one by one and
 * can also measure each triangle with revolveSurfaceDistance, stopping at the first mismatch with
 * a text that names it.
 */
#include "support/revolve_reference.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace testsupport {

namespace {

constexpr double kPiRev = 3.14159265358979323846264338327950288;

// Distance of (px, pz) from the segment (ax, az) - (bx, bz).
double pointSegment(double px, double pz, double ax, double az, double bx, double bz) {
  const double dx = bx - ax, dz = bz - az;
  const double len2 = dx * dx + dz * dz;
  double u = 0.0;
  if (len2 > 0.0) u = std::clamp(((px - ax) * dx + (pz - az) * dz) / len2, 0.0, 1.0);
  return std::hypot(px - (ax + u * dx), pz - (az + u * dz));
}

}  // namespace

double revolveSagitta(double r, int64_t n) {
  // r (1 - cos(pi / n)) written without the cancellation near 1.
  const double s = std::sin(kPiRev / (2.0 * double(n)));
  return 2.0 * std::fabs(r) * s * s;
}

bool revolveSectorsFewest(double r, double t, int64_t n, double rel) {
  if (n < 2) return false;
  if (revolveSagitta(r, n) > t * (1.0 + rel)) return false;
  // For r = 1 and t = 0.3, n = 4 passes: its sagitta 0.293 fits, while three sectors give 0.5. Two
  // sectors have no smaller count to compare with.
  return n == 2 || revolveSagitta(r, n - 1) > t * (1.0 - rel);
}

double revolveSurfaceDistance(const RevolveTri& t, double r0, double z0, double r1, double z1, int steps) {
  double worst = 0.0;
  for (int i = 0; i <= steps; ++i)
    for (int j = 0; i + j <= steps; ++j) {
      // Barycentric weights of the grid, 15 points for steps = 4; steps must be at least 1.
      const double a = double(i) / steps, b = double(j) / steps, c = 1.0 - a - b;
      double p[3];
      for (int k = 0; k < 3; ++k) p[k] = a * t[size_t(k)] + b * t[size_t(3 + k)] + c * t[size_t(6 + k)];
      // Dropping the angle turns the surface into a line in the half-plane. A point on a chord has
      // a smaller rho than the circle, and that shortfall is what gets measured; rho is not
      // negative, hence the absolute radii.
      const double rho = std::hypot(p[0], p[1]);
      worst = std::max(worst, pointSegment(rho, p[2], std::fabs(r0), z0, std::fabs(r1), z1));
    }
  return worst;
}

std::string revolveCheckBand(const std::vector<RevolveTri>& mesh, size_t first, int64_t n, double r0, double z0,
                             double r1, double z1, double vertexTol, double chordTol) {
  std::ostringstream out;
  if (first + size_t(2 * n) > mesh.size()) {
    out << "band of " << 2 * n << " triangles from " << first << " beyond the mesh of " << mesh.size();
    return out.str();
  }
  // The radius keeps its sign here, so a negative one puts the corner on the opposite side of the
  // axis.
  auto at = [&](double r, double z, int64_t k, double p[3]) {
    const double a = 2.0 * kPiRev * double(k) / double(n);
    p[0] = r * std::cos(a);
    p[1] = r * std::sin(a);
    p[2] = z;
  };
  for (int64_t k = 0; k < n; ++k) {
    double q0[3], q1[3], s0[3], s1[3];
    at(r0, z0, k, q0);
    at(r0, z0, k + 1, q1);
    at(r1, z1, k, s0);
    at(r1, z1, k + 1, s1);
    // The two triangles share the diagonal q1 - s0. Corners are compared by position, so the same
    // triangle listed from another corner is reported.
    const double* want[2][3] = {{q0, s0, q1}, {q1, s0, s1}};
    for (int h = 0; h < 2; ++h) {
      const RevolveTri& t = mesh[first + size_t(2 * k + h)];
      for (int c = 0; c < 3; ++c) {
        const double d = std::sqrt(std::pow(t[size_t(3 * c)] - want[h][c][0], 2) +
                                   std::pow(t[size_t(3 * c + 1)] - want[h][c][1], 2) +
                                   std::pow(t[size_t(3 * c + 2)] - want[h][c][2], 2));
        // Written as a negation so that a NaN distance is reported too. The mesh holds floats, so
        // vertexTol must leave room for their rounding.
        if (!(d <= vertexTol)) {
          out << "sector " << k << " triangle " << h << " corner " << c << " is " << d << " from its place";
          return out.str();
        }
      }
      if (chordTol >= 0.0) {
        const double d = revolveSurfaceDistance(t, r0, z0, r1, z1);
        if (!(d <= chordTol)) {
          out << "sector " << k << " triangle " << h << " is " << d << " from the surface (tolerance " << chordTol
              << ")";
          return out.str();
        }
      }
    }
  }
  return "";
}

}  // namespace testsupport
