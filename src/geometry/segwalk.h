// The walk over a raw contour offset that leaves out its loops: each
// self-crossing is classified by its distance from the input contour and by
// the sense in which the two branches cross, then the raw offset is walked
// from crossing to crossing into one contour.
//
// Flags of a SegCrossing in the walk:
//   0  the walk arrives on segment firstSeg and goes on along segment secondSeg
//   1  it arrives on segment secondSeg and goes on along segment firstSeg
//   2  used (passed or given up)
// The walk reads and sets the offset's bad-pass flag (segoffset.h): not
// re-entrant.
#pragma once

#include "geometry/segcross.h"

// More segments than this in one walk give no result.
constexpr int kSegWalkMaxSegments = 5000;

// Sets the flag of every record (last to first) to 0 or 1: 0 when a circle of
// radius d - min(0.01 d, 0.001) around the point crosses the input (the point
// is closer than the offset distance); at the raw offset's first point the
// circle is moved a tenth of the way along the first segment; otherwise by
// segCrossingTurnSide.
void segCrossingClassify(SegCrossing* records, int count, const Segment2* raw, int rawCount, const Segment2* input,
                         int n, double d, int side);
// Sense of the crossing of the two branches for the offset side: 1 or 2.
int segCrossingTurnSide(int side, const Segment2* raw, int rawCount, const SegCrossing& record);

// Walks from record 0 (which the caller has made the first record with flag 1)
// into `buffer` (room for `capacity` segments): the number of segments
// written, or -1 for no result (a walk longer than 5000 segments or than the
// buffer, or a failed walk that covers no more than two thirds of the raw
// offset). A failed walk sets the bad-pass flag, or gives 0 segments when it was
// already set.
int segContourWalkLoops(SegCrossing* records, int count, const Segment2* raw, int rawCount, Segment2* buffer,
                        int capacity);
// Copies one piece, from the current record to the next along the walk, to
// `out` (room for `room` segments) and its length to *len. The index of the
// next record (0 = back at the start), -1 for a failed piece, -2 when the piece
// does not fit.
int segContourWalkPiece(const Segment2* raw, int rawCount, int key, const SegCrossing* records, int count, int current,
                        Segment2* out, int room, int* len);
// 1 with the index of the next record along the walk in *out, 0 when none.
int segCrossingNext(const Segment2* raw, int rawCount, int key, const SegCrossing* records, int count, int current,
                    int* out);
// 1 when p lies beyond q along the segment (by x, or by y when x1 and x2
// agree within 1e-4), else 2.
int segCrossingOrderOnSegment(const Segment2& segment, const Vec2& p, const Vec2& q);

// Moves the first record with flag 1 to the front and walks from it
// (segContourWalkLoops); after a walk with a result every flag 3 becomes 2.
// The walk's result; -1 when no record has flag 1.
int crossingListWalk(SegCrossing* records, int count, const Segment2* raw, int rawCount, Segment2* out, int capacity);
