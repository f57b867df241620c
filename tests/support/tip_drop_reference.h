// Brute-force reference for a vertical tool lowered along (0, 0, -1) onto
// triangles: the height of the tool tip (its lowest point) when it first
// touches. Shares no code with src/ nor with the other drop references.
//
// Every tool is a bull nose with radius R and corner radius r: the ball is
// r = R, the flat end r = 0. Its lower surface over a plan distance d from
// the axis lies g(d) above the tip, so a point p touches the tool when the tip
// is at p.z + lift(d) with lift(d) = -g(d): 0 on the flat part (d <= R - r),
// sqrt(r^2 - e^2) - r with e = d - (R - r) on the corner. lift is concave and
// never rises with d, and the plan distance from the axis is convex along any
// segment or plane, so the tip height over the points of a segment, or of a
// triangle, is a concave function: its largest value is found without any
// guess on where the contact lies: the corners, a golden-section search along
// each edge, and the face's own point of tangency when it lies inside.
#pragma once

#include <string>
#include <vector>

namespace tipdrop {

struct Pt {
  double x, y, z;
};
struct Tri3 {
  Pt p[3];
};

struct Cutter {
  double R;  // tool radius
  double r;  // corner radius: R for a ball, 0 for a flat end
  // Plan distance from the axis up to which points count (the tool's shape
  // kept, its rim height beyond R); below 0: R.
  double reach = -1.0;
};

// Tip height over plan point (x, y) on one triangle; false when no point of
// it lies within R of the axis in plan or a corner is not finite.
bool triangleTip(const Cutter& c, double x, double y, const Tri3& t, double* tip);

// Highest tip height over every triangle; false when none is within reach.
bool meshTip(const Cutter& c, double x, double y, const std::vector<Tri3>& tris, double* tip);

// The tip height of the tool counting points up to R - delta and up to
// R + delta from the axis: any correct drop that treats points within delta
// of the rim either way lies between the two. found* false when that reach
// touches nothing (its value then -inf).
struct Bracket {
  bool foundLow, foundHigh;
  double low, high;
};
Bracket meshTipBracket(const Cutter& c, double x, double y, const std::vector<Tri3>& tris, double delta);

// The triangles of an STL file: binary when its size is 84 + 50 n for the
// count n its header gives, else ASCII ("vertex x y z" lines, three to a
// facet). False when it cannot be read or holds no whole facet.
bool readStlFile(const std::string& path, std::vector<Tri3>* out);

// Corners as a triangle model holds them: two corners whose heights differ by
// less than 1e-4 both take the higher one, pairs 01, 02 and 12 in turn.
void snapCornerHeights(std::vector<Tri3>* tris);

}  // namespace tipdrop
