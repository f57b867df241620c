// Brute-force reference of a tool assembly outline (a stack of cylinders,
// cones and flat rings revolved about the tool axis) against closed box
// meshes, for the path holder check. Shares no code with src/.
//
// The outline surface is covered by parameter cells (a piece of one outline
// segment over an angle range). For each cell and each box face the face's
// plane function is bounded over the cell exactly per term (height term over
// the segment's ends, radius term with the extrema of the cosine over the
// angle range); cells that no face settles are split until they are smaller
// than a floor (coarse cells first). A box counts as hit when the outline has
// cells certainly inside it and cells certainly outside it: two surfaces that
// cross. Where none cross, a box corner inside the outline's solid (the
// outline closed by flat ends: a box wholly inside, or one reaching in
// through an open end) is a hit too. A cell at the floor that is inside or
// outside only by less than the margin, a box corner within the margin of
// the solid's boundary, or the whole outline inside a box, leaves the answer
// unsure; tests then take another case. The first settled cell on each side of a box and every eighth one
// are checked once more at their centres by the distance to the box's
// triangles.
//
// The tool-length optimiser's step searches are mirrored on the same test of
// the outline moved along its axis; the lengthening search bisects only
// while the free count lies more than one step above the colliding best, and
// keeps a free count below it as it is.
#pragma once

#include <array>
#include <vector>

namespace outlinebox {

struct Seg {
  double r0, z0, r1, z1;  // radius over height above the tool tip
};

// A box: centre, three orthonormal axes (rows) and half sizes.
struct Box {
  double c[3];
  double u[3][3];
  double h[3];
};

using Tri = std::array<std::array<double, 3>, 3>;

// The box's 12 triangles, corners c +- h_k u_k.
std::vector<Tri> boxTriangles(const Box& b);

enum Verdict { kFree = 0, kHits = 1, kUnsure = 2 };

struct Scene {
  std::vector<Seg> outline;
  std::vector<Box> boxes;
  double margin = 0.002;   // a cell must be this far in or out to count
  double smallest = 0.01;  // cells are not split below this size
};

// The outline with its tip at p + shift * a (a unit) against every box.
Verdict classify(const Scene& scene, const double p[3], const double a[3], double shift);

// Distance from a point to a triangle (closest point by regions).
double pointTriangleDistance(const double q[3], const Tri& t);

// Signed distance of a point to a box mesh: the smallest distance to its
// triangles, negative inside.
double boxSignedDistance(const Box& b, const double q[3]);

// The optimiser mirror: lengths in whole steps.
struct Optimiser {
  bool reduce = false, extend = false;
  double step = 1, clearance = 0;
  int bestReduce = 0, bestExtend = 0;
  bool seenHolder = false;
};

// A tested position fed to the mirror: true when it is, or can be made,
// free. `unsure` is set when any shifted test along the way was unsure (the
// state is then not to be trusted).
bool feed(const Scene& scene, Optimiser* o, const double p[3], const double a[3], bool colliding, bool* unsure);

}  // namespace outlinebox
