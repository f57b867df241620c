// Independent reference for the crossings of the flank grid: every interval of
// the rows of one direction tested against every interval of the other
// direction, as plain axis-parallel segments. Shares no code with src/.
#pragma once

#include <vector>

namespace gridref {

// One cutting interval: the row's parameter, its running range and where it sits.
struct Segment {
  double rowParam;  // constant coordinate
  double lo, hi;    // running range, lo <= hi
  int row;          // row number in its direction (ascending rowParam)
  int index;        // interval number within the row
};

struct Crossing {
  int splitRow, splitIndex;  // the interval that was split
  int crossRow, crossIndex;  // the interval it crosses
  double u, v;               // the crossing point
};

// Crossings of `split` (intervals along u when splitAlongU, else along v)
// with `cross` (the other direction). An interval [lo, hi] at constant c and a
// crossing interval [h, l] at constant g cross when g lies in
// [lo - tol, hi + tol], h < c + tol, l > c - tol and either h <= c <= l or
// lo <= g <= hi; of several intervals of one crossing row only the one with
// the lowest index counts. Sorted by split row, split index, then cross row.
std::vector<Crossing> crossingsAllPairs(const std::vector<Segment>& split, const std::vector<Segment>& cross,
                                        bool splitAlongU, double tol);

}  // namespace gridref
