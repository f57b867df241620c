/*
 * Finds where axis-parallel intervals of two directions cross by testing each pair, keeps one hit
 * per split interval and crossing row, and sorts the results so that their order does not follow
 * the input's.
 */
#include "support/grid_crossings.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace gridref {

std::vector<Crossing> crossingsAllPairs(const std::vector<Segment>& split, const std::vector<Segment>& cross,
                                        bool splitAlongU, double tol) {
  std::vector<Crossing> out;
  for (const Segment& s : split) {
    // Lowest matching interval index per crossing row.
    std::map<int, const Segment*> firstInRow;
    for (const Segment& t : cross) {
      double c = s.rowParam, g = t.rowParam;
      bool inReach = g >= s.lo - tol && g <= s.hi + tol;
      bool overlaps = t.lo < c + tol && t.hi > c - tol;
      // Tolerance may stretch one of the two intervals but not both: with tol 0.1, s = [0, 10] at
      // 5 and t = [5.05, 9] at 10.05 pass the first two tests and fail here.
      bool strict = (t.lo <= c && c <= t.hi) || (s.lo <= g && g <= s.hi);
      if (!inReach || !overlaps || !strict) continue;
      auto it = firstInRow.find(t.row);
      if (it == firstInRow.end() || t.index < it->second->index) firstInRow[t.row] = &t;
    }
    for (const auto& [row, t] : firstInRow) {
      Crossing x{s.row, s.index, t->row, t->index, 0, 0};
      x.u = splitAlongU ? t->rowParam : s.rowParam;
      x.v = splitAlongU ? s.rowParam : t->rowParam;
      out.push_back(x);
    }
  }
  std::sort(out.begin(), out.end(), [](const Crossing& a, const Crossing& b) {
    return std::tie(a.splitRow, a.splitIndex, a.crossRow, a.crossIndex) <
           std::tie(b.splitRow, b.splitIndex, b.crossRow, b.crossIndex);
  });
  return out;
}

}  // namespace gridref
