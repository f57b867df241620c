// Point reduction of a path written out step by step for checking the
// library's: shortest segments first in windows of 10000 segments, the keep
// rules, the chord deviation with its 60-120 degree refusal, removal of the
// point with the strictly smaller deviation (the second on ties), and the
// merged chord moved behind every entry of its length. Points outside the
// span of their neighbours' chord are kept. Plain vectors and linear scans;
// shares no code with src/.
#pragma once

#include <vector>

namespace ref {

struct ReducePoint {
  double x, y, z;
  int kind;  // 0 cutting, 1 face, 2 link, 3 removed, 10 collision, 11 keep
  int code;  // 100 feed change, 50 .. 54 feed codes
  int byte;
};

// The kinds after the reduction with maximum merged length L and tolerance T
// (3 marks a removed point; keep marks are cleared).
std::vector<int> reducePoints(std::vector<ReducePoint> points, double L, double T);

}  // namespace ref
