// A revolved outline as its faceted solid: every outline segment, at each
// height it spans, a regular polygon of its own corner count with a corner
// at angle 0 (at angle pi for a negative radius), counted even-odd over the
// segments; flat ends at the outline's first and last points. Points are
// judged by the polygons' edge half-planes, a triangle's trace in an end's
// plane by separating axes. Each answer carries whether it is clear of the
// boundary by the margin. Shares no code with src/.
#pragma once

#include <vector>

namespace polyref {

struct Piece {
  double r0, z0, r1, z1;
  long corners;
};

struct Verdict {
  bool inside;
  bool clear;  // no boundary within the margin
};

Verdict point(const std::vector<Piece>& outline, const double q[3], double margin);
// A corner inside, or the triangle's trace in an end's plane meeting the end
// (ends of radius 0 left out).
Verdict triangle(const std::vector<Piece>& outline, const double t[3][3], double margin);

}  // namespace polyref
