// Brute-force run order of path sequencing, written from the description of
// the algorithm with plain vectors: every path cut into runs of cutting
// points (kinds other than 2 and 10) and of collision points (kind 10), short
// cutting runs dropped, then pass after pass each path's run nearest to the
// run output last, with the restart at the first path when a remaining run of
// the previous path lies nearer, zig-zag reversal, and the collision runs,
// widened by one point each side, in a second stage.
#pragma once

#include <vector>

namespace runref {

struct P3 {
  double x, y, z;
};

struct Path {
  std::vector<P3> points;
  std::vector<int> kinds;  // 0 cutting, 2 link, 3 removed (cut), 10 collision
};

using Run = std::vector<P3>;

// The runs in output order, each with its points in output order. `zigzag`
// 2 alternates directions, `compare` 2 turns on the previous-path test; `gap`
// is raised to 0.2 x the tool radius; runs shorter than 5 x `tolerance` are
// dropped. The copies of the paths with collision points leave out their
// kind-3 points.
std::vector<Run> sequence(std::vector<Path> paths, int zigzag, int compare, double gap, double toolRadius,
                          double tolerance);

// Distance from p to the segment ab, and to the polyline pts[f..l].
double segmentDistance(const P3& p, const P3& a, const P3& b);
double polylineDistance(const P3& p, const std::vector<P3>& pts, int f, int l);

}  // namespace runref
