// Brute-force reference for the drop-cutter kernels: the height at which a
// vertical tool lowered onto a triangle comes to rest, as the highest rest height
// over dense samples of the triangle (face grid, edges, corners), refined by a
// shrinking pattern search. Every value it reports is reached at a real point of
// the triangle, so it never exceeds the true drop height: a kernel that comes out
// below it lets the tool cut into the triangle. Shares no code with src/.
#pragma once

namespace dropref {

struct Pt {
  double x, y, z;
};

enum class Cutter { Ball, Flat, Torus, Cone };

struct Tool {
  Cutter cutter;
  double radius;  // Ball, Flat: R; Torus: outer radius R
  double tube;    // Torus: corner radius r
  double r1, r2;  // Cone: band from r1 at z1 to r2 at z2 above the tip, shaft disc r2 at z2
  double z1, z2;
};

// Height of the tool's reference point (ball centre, flat bottom, torus tube
// centres, cone tip) when the tool over plan point (cx, cy) rests on point x;
// false when x is out of the tool's reach (made smaller by `margin`).
bool restHeight(const Tool& tool, double cx, double cy, const Pt& x, double* h, double margin = 0.0);

struct Drop {
  bool found = false;  // some sample lies within reach
  double height = 0;
  Pt at{0, 0, 0};
};

// Highest rest height over the triangle; `n` face grid steps (edges get 8 n);
// only points within the reach minus `margin` count.
Drop bruteDrop(const Tool& tool, double cx, double cy, const Pt& p0, const Pt& p1, const Pt& p2,
               double margin = 0.0, int n = 40);

}  // namespace dropref
