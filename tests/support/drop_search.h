// A second, independent reference for the drop-cutter kernels, built on a
// different idea than the sampling reference: over the triangle, the rest
// height of a ball, flat end or torus is a concave function of the contact
// point (a concave, non-increasing profile of the plan distance, which is
// convex), and so is its maximum along each of a family of parallel lines
// across the triangle. The drop height is found by a golden-section search
// over the lines of a golden-section search along each line, each restricted
// in closed form to the tool's reach. A cone band is the same search with a
// linear profile plus its lower circle (where the band's reach starts), and
// the shaft's bottom disc. Shares no code with src/.
#pragma once

namespace dropsearch {

struct P3 {
  double x, y, z;
};

enum class Shape { Ball, Flat, Torus, Cone };

struct Cutter {
  Shape shape;
  double R;       // Ball, Flat: radius; Torus: outer radius
  double r;       // Torus: corner radius
  double r1, r2;  // Cone: band from r1 at z1 to r2 at z2 above the tip, shaft disc r2 at z2
  double z1, z2;
};

struct Result {
  bool found = false;  // some point of the triangle lies within reach
  double height = 0;   // highest rest height of the reference point
  P3 at{0, 0, 0};      // a point of the triangle where it is reached
};

// Highest rest height of the tool over plan point (cx, cy) on the triangle.
// `grow` > 0 makes the tool larger by that much (every surface point moved
// outward: the result is at least the true one), `grow` < 0 smaller (a tool
// inside the true one: the true result is at least this one, and a tool
// resting there penetrates the triangle by at most -grow).
Result drop(const Cutter& cutter, double cx, double cy, const P3& p0, const P3& p1, const P3& p2,
            double grow = 0.0);

}  // namespace dropsearch
