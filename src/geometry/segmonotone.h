// x-range index of a chain of segments: the chain is cut into a few runs, and
// running bounds of each run let a crossing search skip every segment whose
// extent along the axis cannot meet a query segment.
//
// The index is only a filter: it never skips a segment that can reach the
// query's range, and the caller tests every candidate it yields itself.
#pragma once

#include <cstdint>

#include "geometry/seg2.h"

constexpr int kSegMonotoneMaxPieces = 30;

// A run of consecutive segments [first, last] (0-based).
struct SegMonotonePiece {
  int32_t used;
  int32_t first, last;
  int32_t direction;  // +1 or -1
  double min, max;
};

struct SegMonotoneBound {
  double min, max;
};

struct SegMonotoneIndex {
  int32_t count;   // segments of the chain
  int32_t pieces;  // pieces in use
  int32_t axis;    // 0: x coordinates, 1: y coordinates
  SegMonotonePiece piece[kSegMonotoneMaxPieces];
  SegMonotoneBound* prefix;  // bounds from the piece's first segment up to this one
  SegMonotoneBound* suffix;  // bounds from this segment up to the piece's last
};

// Split rule 1 (used by the crossing searches): at most two pieces, up to and
// after the run at the chain's maximum. Rule 2: a new piece at every reversal of
// the coordinate's direction. Null for another rule or axis, an empty chain, no
// memory, or more than 30 pieces.
SegMonotoneIndex* segMonotoneIndexCreate(const Segment2* chain, int n, int rule, int axis);
void segMonotoneIndexFree(SegMonotoneIndex* index);

// The first segment number >= a (0-based) that may reach the query's range;
// -1 when none; a itself when the index is null.
int segMonotoneNextCandidate(const Segment2& query, const SegMonotoneIndex* index, int a);
// The first candidate from a on in the pieces whose range overlaps the query's:
// a bisection over the running bounds skips the segments before it, the bounds
// from it to the piece's end skip the rest of a piece that cannot reach the
// query; -1 when none.
int segMonotoneFind(const SegMonotoneIndex* index, const Segment2& query, int a);
