// Test meshes for the path lifts and a brute-force clearance reference: the
// largest closed-form lift of a tool over every triangle of a mesh. Shares no
// code with src/.
#pragma once

#include "support/lift_oracle.h"

#include <vector>

namespace liftref {

struct Tri {
  oracle::V3 p[3];
};

// Dome of the given radius on the plane z = base, centred at (cx, cy), with a
// flat ring around it out to `outer`; `rings` latitude bands, `sectors` around.
std::vector<Tri> hemisphereMesh(double cx, double cy, double base, double radius, double outer,
                                int rings, int sectors);
// Roof along y: z = top - slope * |x - cx| for |x - cx| <= halfWidth, flat at
// the eaves' height beyond, out to |x - cx| = halfWidth + flat; y from y0 to y1
// in `strips` strips, each slope split into `parts` along x.
std::vector<Tri> ridgeMesh(double cx, double top, double slope, double halfWidth, double flat,
                           double y0, double y1, int strips, int parts);
// The twelve triangles of an axis-parallel box.
std::vector<Tri> boxMesh(oracle::V3 lo, oracle::V3 hi);

struct MeshLift {
  bool found = false;  // some triangle lies within the tool's reach
  double lift = 0.0;   // largest lift over those triangles
};

// Largest lift of the tool at reference point c moving along unit d (toward the
// part) over the mesh: the tool has to move back by this much to clear it.
// Triangles that cannot need more than `floor` are passed over, so a result
// below `floor` (or none found) only says that the lift lies below it.
MeshLift meshLift(const std::vector<Tri>& mesh, const oracle::Tool& tool, oracle::V3 c,
                  oracle::V3 d, double floor = -1e300);

// The same from the exact per-triangle reference (oracle::exactTriangleLift).
MeshLift meshLiftExact(const std::vector<Tri>& mesh, const oracle::Tool& tool, oracle::V3 c,
                       oracle::V3 d, const oracle::ExactOptions& options = oracle::ExactOptions{},
                       double floor = -1e300);

}  // namespace liftref
