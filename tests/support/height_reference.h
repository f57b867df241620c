// Brute-force reference for height maps: the highest point of a triangle soup
// right below a plan point, as a vertical probe of no width meets it. Every
// triangle's face, edge and corner is tested on its own (faces by plan
// barycentric coordinates, edges and corners by plan distance), so vertical
// faces and points on shared edges count. Shares no code with src/.
#pragma once

#include <vector>

namespace heightref {

struct Pt {
  double x, y, z;
};
struct Tri {
  Pt a, b, c;
};

// The highest height over (x, y) of the triangles' faces (plan coordinates
// inside within `slack`, relative to the triangle's size), edges and corners
// (within `slack` in plan); false when nothing lies below the point.
bool highestAt(const std::vector<Tri>& tris, double x, double y, double* z, double slack = 1e-9);

}  // namespace heightref
