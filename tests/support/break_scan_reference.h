// Plain references for the bookkeeping of the re-tilt by axis sectors: index
// interval lists kept as vectors (ordered insert clipped to its neighbours,
// overlap split, membership by the set of covered indices), the scan of a
// path for the breaks where it crosses plan lines (own segment intersection
// by parameters, own axis turn by Rodrigues' rotation), and the splice of a
// loop into a path. Shares no code with src/.
#pragma once

#include <cstddef>
#include <set>
#include <vector>

namespace breakref {

struct Span {
  int first, last;
  bool operator==(const Span& o) const { return first == o.first && last == o.last; }
};

// The entry goes before the first entry with a greater first index; its last
// is lowered to that entry's first, its first raised to the predecessor's last.
// The entry's position.
size_t insert(std::vector<Span>& list, int first, int last);
// Each entry that starts before its predecessor ends: both at the truncated mean.
void splitOverlaps(std::vector<Span>& list);
// Every index some entry covers (first <= i <= last).
std::set<int> covered(const std::vector<Span>& list);

struct V3 {
  double x, y, z;
};

struct Point {
  V3 p;
  V3 a;        // unit axis
  double t;    // parameter
  int link;    // 1 for a link point
  int flag;    // flag word of an inserted point (code), 0 else
  int byte;
};

struct Line {
  double x0, y0, x1, y1;
};

enum Crossing { kNone = 0, kCross = 1, kUnsure = 2 };

// Plan crossing of segment a-b with line l by the two segment parameters:
// kCross with the point when both lie within [0, 1] by more than `margin`
// (in length along each segment) and the directions are not within 1e-4
// rad of parallel; kNone when either lies outside by more than the margin
// or the two are parallel and apart; kUnsure otherwise.
Crossing crossPlan(const V3& a, const V3& b, const Line& l, double margin, double* x, double* y);

struct ScanResult {
  bool unsure = false;  // some decision too close to call
  std::vector<int> breaks;
  std::vector<Point> path;
};

// The crossing scan: segments in order (skipping those with a link end), the
// first crossed line of a segment only, breaks at the path's ends within 1
// in parameter, at a segment end within 0.01, else at an inserted crossing
// (z along the plan share, axis turned by the 3D share of the angle,
// parameter by the 3D share), the scan going on after the break; a full list
// of `capacity` ends it.
ScanResult scan(const std::vector<Point>& path, const std::vector<Line>& lines, int capacity);

// The loop's points in front of point k: parameters from k on raised by the
// loop's last parameter, loop point j at param(k - 1) + its parameter with
// byte 1.
std::vector<Point> splice(const std::vector<Point>& path, int k, const std::vector<Point>& loop);

}  // namespace breakref
