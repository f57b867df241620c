// The inward offset of a simple polygon judged as a region: the set of
// points inside the polygon at distance d or more from its boundary,
// sampled on a grid by plain point-to-segment distances and a crossing
// count. A candidate loop passes when every corner lies inside at the
// distance, every point along it at least at the distance, and the grid
// points of the region (away from the reflex corners, where a mitred or
// chamfered offset may give up some of it) lie inside it while those
// nearer to the boundary or outside lie outside.
#pragma once

#include <string>
#include <vector>

namespace insetref {

struct P {
  double x, y;
};

// Distance from p to the closed polygon's boundary.
double boundaryDistance(const std::vector<P>& poly, P p);
// Crossing-number test against the closed polygon (or loop).
bool inside(const std::vector<P>& loop, P p);
// Largest boundary distance over an n x n grid of the polygon's box
// (a lower bound of the inradius within the grid spacing).
double gridInradius(const std::vector<P>& poly, int n, double* spacing);

struct Verdict {
  bool ok = true;
  std::string why;  // the first fault found
};

// The loop (corners in order, closed back to the first) against the inset
// of `poly` by d: corners within tol of the distance, samples along the
// loop no nearer than d - tol, grid points (n x n over the polygon's box)
// classified with the margin `margin`.
Verdict checkInset(const std::vector<P>& poly, double d, const std::vector<P>& loop, double tol, double margin,
                   int n);

}  // namespace insetref
