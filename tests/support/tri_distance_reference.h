// Distances to a triangle by dense sampling (no closed form): the triangle is
// sampled on a barycentric grid, a segment along its length. An upper bound
// of the true distance that approaches it as the grid grows.
#pragma once

namespace tridist {

struct P {
  double x, y, z;
};

// Smallest distance between p and the samples of triangle abc (n steps per side).
double pointTriangle(const P& p, const P& a, const P& b, const P& c, int n);
// Smallest distance between the samples of segment s-e (m steps) and of the triangle.
double segmentTriangle(const P& s, const P& e, const P& a, const P& b, const P& c, int m, int n);

}  // namespace tridist
