// Brute-force references for drops over whole meshes: an STL reader of its own
// (ASCII and binary), the exact drops of a ball and a flat end onto one
// triangle in closed form (face, edges, corners), and the highest drop over every triangle of a mesh.
// Shares no code with src/.
#pragma once

#include <string>
#include <vector>

namespace griddrop {

struct P {
  double x, y, z;
};
struct Tri {
  P p[3];
};

// The triangles of an STL file (binary when its size is 84 + 50 n for the n
// of its header, else ASCII); false when it cannot be read.
bool readStl(const std::string& path, std::vector<Tri>* out);

// A triangle model's corners as the model defines them: two corners whose
// heights differ by less than 1e-4 both take the higher height (pairs 01, 02,
// 12 in that order).
void snapHeights(std::vector<Tri>* tris);

// Exact rest height of a ball's centre over plan point (cx, cy) on the
// triangle: false when no point of it lies within R in plan.
bool ballDrop(double R, double cx, double cy, const Tri& t, double* height);

// Exact rest height of a flat end's bottom: the highest point of the triangle
// within R of the axis in plan.
bool flatDrop(double R, double cx, double cy, const Tri& t, double* height);

enum class Cutter { Ball, Flat, Torus };

// Highest rest height of the tool's reference point (ball centre, flat bottom,
// torus tube centres) over every triangle within reach; false when none is.
// Ball and flat exact; torus from the golden-section search reference.
bool meshDrop(const std::vector<Tri>& tris, Cutter cutter, double R, double r, double cx, double cy,
              double* height);

}  // namespace griddrop
