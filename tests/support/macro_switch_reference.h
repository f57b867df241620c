// Independent constructions for the switched-off macro facilities, in plain
// doubles and sharing nothing with the module:
// - the exact distance of a point to a triangle (projection onto the plane,
//   else the nearest edge) and of a segment to a triangle (the distance along
//   a segment to a convex set is convex: a ternary search finds its minimum);
// - the forward ramp over a closed polyline, unrolled lap after lap;
// - B/C-interpolated point axes of a macro up to its first sharp corner;
// - the candidate turns of a free-target search and the height a ball must
//   reach over boxes standing on a floor.
#pragma once

#include <vector>

namespace switchref {

struct V {
  double x, y, z;
};

double pointTriangle(const V& p, const V& a, const V& b, const V& c);
double segmentTriangle(const V& s, const V& e, const V& a, const V& b, const V& c);

// The ramp that walks the closed polyline `pts` forward from pts[0] (a lap is
// pts[1] .. pts[n-1], each lap starting again at pts[1]) for the plan length
// L = height / tan(tilt), every vertex raised by height x s / L, the walk
// ended at the point interpolated at L. `borderline` when L lies within 1e-4
// of a vertex (rounding may then keep or cut that vertex).
struct Ramp {
  bool borderline = false;
  std::vector<V> points;
};
Ramp closedRampForward(const std::vector<V>& pts, double height, double tilt);

// B = acos z, C = atan2(y, x) (no C when |x| and |y| are under 1e-5).
void anglesOf(const V& axis, double* b, double* c, bool* hasC);
V axisOf(double b, double c);
// Point axes of a macro: the first axisP; with `plain` all axisP; otherwise B
// and C linear in 3D length from axisP to axisQ up to the first corner turning
// by more than 45 degrees (cosine under 0.707106; zero-length segments make
// none), C taken to the nearer turn, later points repeating the corner's.
// `borderline` when a turn's cosine lies within 1e-9 of the threshold.
std::vector<V> postAxes(const std::vector<V>& pts, const V& axisP, const V& axisQ, bool plain, bool* borderline);

// The turns tried by the target search, in order: from -pi/2 to pi/2 for side
// 0, else from 0 to pi in the side's sense, in steps of 0.087.
std::vector<double> targetTurns(int side);

// An axis-aligned box standing on the floor z = 0.
struct Block {
  double x0, y0, x1, y1, top;
};
// The lowest height of the centre of a ball of `radius` above plan position
// (x, y) that touches neither the floor (centre at `radius`) nor any block.
double ballCentreHeight(const std::vector<Block>& blocks, double radius, double x, double y);
// Plan distance of (x, y) to the block (0 inside).
double planDistance(const Block& b, double x, double y);

}  // namespace switchref
