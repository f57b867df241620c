// Sequential closed-form reference of the path holder check: the holder and
// head as a solid of revolution (outline pieces of radius over height above
// the tool tip) against walls, half-spaces {x : d.x >= w} modelled by boxes
// far larger than the tool assembly, and the tool-length optimiser's step
// searches run on the same closed form. Shares no code with src/.
//
// Wall boxes are meshes: a solid that lies wholly inside one touches none of
// its faces and counts as free, as for any mesh-against-mesh test. The
// reference therefore counts a wall as hit when its plane passes through the
// solid's extent along the wall's direction.
#pragma once

#include "support/asm_outline.h"

#include <vector>

namespace holdref {

struct Wall {
  double d[3];  // unit direction into the wall
  double w;     // the wall starts at d.x = w
};

// Extent of the solid, tip at p, unit axis a, along the unit direction d:
// [lowest, highest] of d.x over the solid. Exact: along d the outline point
// (r, z) spans p.d + z (a.d) +- r sqrt(1 - (a.d)^2), linear in (r, z), so the
// outline pieces' ends bound it.
void outlineExtent(const std::vector<asmref::OutlineSeg>& outline, const double p[3], const double a[3],
                   const double d[3], double* lo, double* hi);

struct Scene {
  std::vector<asmref::OutlineSeg> outline;
  std::vector<Wall> walls;
};

// Does the solid, moved by `shift` along its axis, cross a wall's plane?
// `margin` (may be null) gets the smallest distance of an extent end from a
// wall plane: how far the answer is from changing.
bool hits(const Scene& scene, const double p[3], const double a[3], double shift, double* margin);

// The optimiser's state (the lengths in whole steps).
struct Optimiser {
  bool reduce = false, extend = false;
  double step = 1, clearance = 0;
  int bestReduce = 0, bestExtend = 0;
  bool seenHolder = false;
  double smallestMargin = 1e300;  // of every shifted test made
};

// A position fed: free (reduce search) or colliding with the holder (extend
// search). Returns true when it is, or can be made, free by a length change.
bool feed(const Scene& scene, Optimiser* o, const double p[3], const double a[3], bool colliding);

struct PathPoint {
  double p[3], a[3];
  bool link;
};

struct CheckResult {
  int result;                  // 1, or -2 after a cut
  int count;                   // points kept
  std::vector<bool> collides;  // per point, after the optimiser
  double smallestMargin;       // of the unshifted tests
};

// The check in point order: each non-link point tested, fed to the optimiser
// when one is given, and the path cut before the first colliding point (no
// point left when one would remain of several).
CheckResult check(const Scene& scene, const std::vector<PathPoint>& path, Optimiser* o);

}  // namespace holdref
