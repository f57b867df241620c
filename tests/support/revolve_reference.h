// Independent checks of a profile revolved about z into a triangle band per
// segment: the chord rule (the fewest sectors whose chords keep their sagitta
// within the tolerance), the place of every vertex on its end's circle, and
// the distance of every triangle from the true surface of revolution.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using RevolveTri = std::array<float, 9>;  // three corners, x y z each

// Sagitta of one chord of a circle of radius r cut into n equal sectors.
double revolveSagitta(double r, int64_t n);

// Whether n sectors are the fewest (n >= 2) whose sagitta at radius r stays
// within t: sagitta(n) <= t and, above two sectors, sagitta(n - 1) > t, both
// with a relative slack `rel` for rounding at the boundary.
bool revolveSectorsFewest(double r, double t, int64_t n, double rel = 1e-9);

// Largest distance, in the (radius, height) half-plane, of the triangle's
// points (its corners, edge points and inner points on a barycentric grid of
// `steps`) from the generating segment (|r0|, z0) - (|r1|, z1).
double revolveSurfaceDistance(const RevolveTri& t, double r0, double z0, double r1, double z1, int steps = 4);

// Checks the 2 n triangles of one segment's band, starting at `first`:
// triangle 2k is (q_k, s_k, q_k+1), triangle 2k+1 is (q_k+1, s_k, s_k+1),
// with q_k = (r0 cos a_k, r0 sin a_k, z0), s_k the same of (r1, z1), a_k =
// 2 pi k / n. Every corner within `vertexTol` of its place. When `chordTol`
// is not negative, every triangle within it of the true surface. Returns ""
// or the first fault found.
std::string revolveCheckBand(const std::vector<RevolveTri>& mesh, size_t first, int64_t n, double r0, double z0,
                             double r1, double z1, double vertexTol, double chordTol);

}  // namespace testsupport
