#include "geometry/segmonotone.h"

#include <algorithm>

#include "framework/mem.h"

namespace {

// Slack of the range tests: a segment whose extent ends within it may still
// meet the query by the intersection's own tolerances.
constexpr double kRangeSlack = 1e-5;

double coordStart(const Segment2& s, int axis) { return axis == 0 ? s.x1 : s.y1; }
double coordEnd(const Segment2& s, int axis) { return axis == 0 ? s.x2 : s.y2; }

void queryRange(const Segment2& q, int axis, double* lo, double* hi) {
  double a = coordStart(q, axis), b = coordEnd(q, axis);
  *lo = std::min(a, b);
  *hi = std::max(a, b);
}

void addPiece(SegMonotoneIndex* index, int first, int last, int direction, double min, double max) {
  SegMonotonePiece& p = index->piece[index->pieces++];
  p.used = 1;
  p.first = first;
  p.last = last;
  p.direction = direction;
  p.min = min;
  p.max = max;
}

// Rule 1: piece 1 runs from the first segment to the end of the run at the
// maximum, piece 2 (direction -1) from there to the last segment. Every segment
// belongs to a piece: when the run or the last segment reaches the maximum the
// one piece covers the whole chain.
void splitAtMaximum(SegMonotoneIndex* index, const Segment2* chain, int n, int axis) {
  double min = 1e10, max = -1e10;
  for (int i = 0; i < n; ++i) {
    double a = coordStart(chain[i], axis), b = coordEnd(chain[i], axis);
    min = std::min(min, std::min(a, b));
    max = std::max(max, std::max(a, b));
  }
  auto reachesMax = [&](int i) {
    return std::max(coordStart(chain[i], axis), coordEnd(chain[i], axis)) >= max - kGeomTol;
  };
  int run = 0;
  while (run < n && !reachesMax(run)) ++run;
  while (run + 1 < n && coordEnd(chain[run + 1], axis) >= max - kGeomTol) ++run;
  if (run >= n - 1 || reachesMax(n - 1)) {
    addPiece(index, 0, n - 1, 1, min, max);
    return;
  }
  addPiece(index, 0, run, 1, min, max);
  addPiece(index, run + 1, n - 1, -1, min, max);
}

// Rule 2: a new piece each time the running direction of the coordinate
// reverses (segments without extent keep the running direction).
bool splitAtReversals(SegMonotoneIndex* index, const Segment2* chain, int n, int axis) {
  int first = 0, direction = 0;
  double min = 1e10, max = -1e10;
  for (int i = 0; i < n; ++i) {
    double a = coordStart(chain[i], axis), b = coordEnd(chain[i], axis);
    int d = b > a ? 1 : (b < a ? -1 : 0);
    if (d != 0 && direction != 0 && d != direction) {
      if (index->pieces >= kSegMonotoneMaxPieces) return false;
      addPiece(index, first, i - 1, direction, min, max);
      first = i;
      min = 1e10;
      max = -1e10;
    }
    if (d != 0) direction = d;
    min = std::min(min, std::min(a, b));
    max = std::max(max, std::max(a, b));
  }
  if (index->pieces >= kSegMonotoneMaxPieces) return false;
  addPiece(index, first, n - 1, direction == 0 ? 1 : direction, min, max);
  return true;
}

void fillBounds(SegMonotoneIndex* index, const Segment2* chain) {
  for (int p = 0; p < index->pieces; ++p) {
    const SegMonotonePiece& piece = index->piece[p];
    double min = 1e10, max = -1e10;
    for (int i = piece.first; i <= piece.last; ++i) {
      min = std::min(min, std::min(coordStart(chain[i], index->axis), coordEnd(chain[i], index->axis)));
      max = std::max(max, std::max(coordStart(chain[i], index->axis), coordEnd(chain[i], index->axis)));
      index->prefix[i] = {min, max};
    }
    min = 1e10;
    max = -1e10;
    for (int i = piece.last; i >= piece.first; --i) {
      min = std::min(min, std::min(coordStart(chain[i], index->axis), coordEnd(chain[i], index->axis)));
      max = std::max(max, std::max(coordStart(chain[i], index->axis), coordEnd(chain[i], index->axis)));
      index->suffix[i] = {min, max};
    }
  }
}

bool reachesSuffix(const SegMonotoneIndex* index, int k, double lo, double hi) {
  const SegMonotoneBound& s = index->suffix[k];
  return !(lo > s.max + kRangeSlack) && !(hi < s.min - kRangeSlack);
}

// Bisection over from .. piece.last for the smallest number whose running bound
// from the piece's first segment can reach the query: the prefix maximum (which
// never falls) for direction +1, the prefix minimum (which never rises) for -1.
// -1 when none.
int firstReaching(const SegMonotoneIndex* index, const SegMonotonePiece& piece, int from, double lo, double hi) {
  auto reaches = [&](int k) {
    return piece.direction > 0 ? index->prefix[k].max >= lo - kRangeSlack : index->prefix[k].min <= hi + kRangeSlack;
  };
  int left = from, right = piece.last;
  if (left > right || !reaches(right)) return -1;
  while (left < right) {
    int mid = left + (right - left) / 2;
    if (reaches(mid))
      right = mid;
    else
      left = mid + 1;
  }
  return left;
}

}  // namespace

SegMonotoneIndex* segMonotoneIndexCreate(const Segment2* chain, int n, int rule, int axis) {
  if (!chain || n <= 0 || (rule != 1 && rule != 2) || (axis != 0 && axis != 1)) return nullptr;
  auto* index = static_cast<SegMonotoneIndex*>(memAllocZero(sizeof(SegMonotoneIndex)));
  if (!index) return nullptr;
  index->count = n;
  index->axis = axis;
  index->prefix = static_cast<SegMonotoneBound*>(memAllocZero(sizeof(SegMonotoneBound) * static_cast<size_t>(n)));
  index->suffix = static_cast<SegMonotoneBound*>(memAllocZero(sizeof(SegMonotoneBound) * static_cast<size_t>(n)));
  if (!index->prefix || !index->suffix) {
    segMonotoneIndexFree(index);
    return nullptr;
  }
  if (rule == 1) {
    splitAtMaximum(index, chain, n, axis);
  } else if (!splitAtReversals(index, chain, n, axis)) {
    segMonotoneIndexFree(index);
    return nullptr;
  }
  fillBounds(index, chain);
  return index;
}

void segMonotoneIndexFree(SegMonotoneIndex* index) {
  if (!index) return;
  memFree(index->prefix);
  memFree(index->suffix);
  memFree(index);
}

int segMonotoneNextCandidate(const Segment2& query, const SegMonotoneIndex* index, int a) {
  if (!index) return a;
  if (a < 0) a = 0;
  if (a >= index->count) return -1;
  return segMonotoneFind(index, query, a);
}

int segMonotoneFind(const SegMonotoneIndex* index, const Segment2& query, int a) {
  if (!index) return a;
  if (a < 0) a = 0;
  double lo, hi;
  queryRange(query, index->axis, &lo, &hi);
  for (int p = 0; p < index->pieces; ++p) {
    const SegMonotonePiece& piece = index->piece[p];
    if (piece.last < a) continue;
    if (lo > piece.max + kRangeSlack || hi < piece.min - kRangeSlack) continue;
    // Before k no segment of the piece reaches the query; when nothing from k
    // to the piece's end does either, the piece is done.
    int k = firstReaching(index, piece, std::max(a, piece.first), lo, hi);
    if (k >= 0 && reachesSuffix(index, k, lo, hi)) return k;
  }
  return -1;
}
