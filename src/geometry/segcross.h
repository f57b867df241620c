// Crossings of segment chains: a chain against a closed contour, and a contour
// against itself, as records in chain order; the records' list and order, and
// the test whether a circle crosses a contour.
#pragma once

#include <cstdint>

#include "geometry/seg2.h"

// One crossing. Segment numbers count from 1; for a self-crossing firstSeg <
// secondSeg. The flag is the loop walk's state of the record (see segwalk.h).
struct SegCrossing {
  double x, y;
  double fraction;  // position of the point on segment firstSeg (by x, or by y when x1 and x2 agree within 1e-4)
  int32_t firstSeg;
  int32_t secondSeg;
  int32_t flag;
  int32_t unused;
};
static_assert(sizeof(SegCrossing) == 40, "SegCrossing is a 40-byte record");

// Capacity first; the record array doubles when full. Freed with growListFree.
struct SegCrossingList {
  int32_t capacity;
  int32_t count;
  SegCrossing* data;
};

// Empty list with room for `capacity` records (at least 1); null on failure.
SegCrossingList* segCrossingListCreate(int32_t capacity);
// Copies the record to the end: 1, or -1 when the list cannot grow (unchanged).
int segCrossingListAppend(SegCrossingList* list, const SegCrossing* record);
// Inserts before `position` (clamped to 0 .. count), the rest moves up: 1 or -1.
int segCrossingListInsert(SegCrossingList* list, const SegCrossing* record, int position);

// Order of the records: by firstSeg, then by fraction. 1 when a sorts after b,
// else -1 (never "equal": on a tie b is taken as the larger).
int crossingCompare(const SegCrossing* a, const SegCrossing* b);
// Sorts by crossingCompare's keys; records with equal keys keep their order.
void crossingSort(SegCrossing* records, int count);

// 1 when the points agree within 1e-4 in x and in y, else 0.
int segCrossingSamePoint(const Vec2& p, const Vec2& q);
// Whether p is one of the segment's end points (1e-4).
inline bool segCrossingAtEnd(const Vec2& p, const Segment2& s) {
  return segCrossingSamePoint(p, {s.x1, s.y1}) || segCrossingSamePoint(p, {s.x2, s.y2});
}

// Position of p on s by x, or by y when x1 and x2 agree within 1e-4; 0 for a
// segment without extent in that coordinate.
double segCrossingFraction(const Segment2& s, double px, double py);

// Crossings of a chain with a closed contour, in chain order, into `out`
// (room for `capacity` records). Every point meeting is a record {point,
// fraction on the chain segment, chain segment, contour segment, flag 1}; a
// point at a vertex is found from both neighbouring segments. 0 when the
// chain equals the contour segment by segment (1e-5) or the contour is empty;
// -1 when the crossings do not fit into `out`.
int segChainIntersect(const Segment2* chain, int chainCount, const Segment2* contour, int contourCount,
                      SegCrossing* out, int capacity);

// The places where a contour crosses itself, appended to `list` (its count is
// reset first) and sorted by crossingCompare. Touching without crossing, the
// meeting of consecutive segments and the closing vertex of a closed contour
// give no record; a crossing at a vertex gives one. Mode -1 marks the gaps of
// a contour with unclosed joints. Number of records, -1 on memory failure.
int contourSelfCrossings(const Segment2* contour, int count, SegCrossingList* list, int mode);

// 1 when some segment meets the circle twice, or once at a point that is
// neither of its end points (1e-4); tangent points do not count. Else 0.
int contourCrossesCircle(const Circle2& circle, const Segment2* contour, int count);
