// Generated float meshes and poses for the mesh collision tests and benchmark:
// a height-field part, a revolved holder, random triangle soups, and tool
// poses (tilted axis frames with float offsets).
#pragma once

#include "support/colldet_reference.h"
#include "support/rng.h"

#include <vector>

namespace collmesh {

using collref::Pose;
using collref::TriF;
using oracle::V3;

// Smooth bumps over the plane: z = 6 sin(x / 17) cos(y / 23) + 2.5 sin((x + 2y) / 9).
double partHeight(double x, double y);
// Height field over [0, size] x [0, size] in cells x cells squares, two
// triangles each (2 * cells * cells triangles), in row order.
std::vector<TriF> heightFieldPart(int cells, double size);

// A holder revolved about +z from its reference point: a nose cone, a shank
// and a flange, an outline of 17 segments closed to the axis at both ends,
// turned in `sectors` steps band by band (34 sectors triangles). Scaled by
// `scale`.
std::vector<TriF> revolvedHolder(int sectors, double scale = 1.0);

// `count` random triangles with corners in [lo, hi]^3 and edges up to `size`.
std::vector<TriF> randomSoup(TestRng* rng, int count, double lo, double hi, double size);

// The tool frame of a unit axis (row-vector rows y, x, a with x = unit(a x z),
// or unit(a x y) for a vertical axis, y = unit(x x a)) and a float offset.
Pose axisPose(V3 axis, float ox, float oy, float oz);

// Fixed random holder poses over the height field: axis tilted up to `maxTilt`
// radians from +z, reference point over the part at height(x, y) + h with h in
// [hLo, hHi].
std::vector<Pose> holderPoses(uint64_t seed, int count, double size, double maxTilt, double hLo, double hHi);

}  // namespace collmesh
