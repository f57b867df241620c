// Offset of a planar contour of segments: every segment moves by a distance to
// one side, convex corners get a mitre point or a chamfer segment, concave
// corners are cut at the intersection, and the loops that a large distance
// makes are walked out, so that one contour at the distance remains. A pass
// that looks doubtful is retried with a slightly larger distance on a thinned
// copy of the contour.
//
// Side +1 offsets to the left of the direction of travel, -1 to the right (for
// a closed counter-clockwise contour -1 is outward).
//
// Module state (the bad-pass flag, the corner threshold): not re-entrant.
#pragma once

#include "geometry/segcross.h"

// The largest contour the offset takes.
constexpr int kSegOffsetMaxSegments = 1000000;

// Offset with up to 20 retries, each 0.0006 farther on a thinned (and, from 50
// segments, merged) copy of the input; the input is never changed. The result
// goes to `out` (room for `capacity` segments). Returns the segment count of
// the last pass (0 when nothing usable came out, also when the result does not
// fit into `out`, for a negative or non-finite distance or a side other than
// +1 and -1), -1 when memory ran out. After retries (which offset a thinned
// and merged copy) a result that meets the given contour is nothing usable:
// 0, with the bad-pass flag set.
int segContourOffset(const Segment2* input, int n, double d, Segment2* out, int capacity, int side);
// One pass: count, 0, or -1; may set the bad-pass flag.
int segContourOffsetOnce(const Segment2* input, int n, double d, Segment2* out, int capacity, int side);

// Mode 1 (profiles): mitre points for every turn up to about 91 degrees
// (corner threshold 1.02); any other mode: only below about 11.5 degrees (0.02).
void segOffsetSetMode(int mode);
// Non-zero selects arc corners (chords within 0.001) in place of the corner cut.
void segOffsetSetCornerMethod(int method);
// When positive, a raw offset that would reach this many segments fails.
void segOffsetSetRawLimit(int limit);
// The bad-pass flag: set by a pass whose result is doubtful.
int segOffsetBadPass();
void segOffsetMarkBadPass();
// Corner mode 0, no arc corners, no raw limit, flag clear.
void segOffsetResetRun();

// Raw offset into `out` (room for `capacity`), its count in *count: 1 ok, -1
// ok but a concave gap stayed unclosed, -2 the first and last input segments
// overlap, -3 the input reverses somewhere, 0 failure (a segment without
// direction, a failed corner, no room).
int segContourOffsetRaw(double d, const Segment2* input, int n, Segment2* out, int capacity, int* count, int side);
// Corner between the offsets of a and b (both replaced by their offsets, cut
// at the corner): 2 mitre (out is the mitre point twice), 1 chamfer segment in
// out, touching the circle of radius d around the corner; -1 failure.
int segContourCornerCut(Segment2* a, Segment2* b, double d, Segment2* out, int side);
// Arc corner: chords around the corner from the previous offset's end to the
// next one's start, turning against the side, within `tolerance` of the arc,
// written from out[count] on (room for `capacity` in all). Number of chords,
// or -1 (no radius, no room).
int segContourCornerArc(const Vec2& previousEnd, const Vec2& nextStart, const Vec2& corner, int side, double tolerance,
                        Segment2* out, int capacity, int count);

// Removes every segment shorter than `length`; new count.
int segContourDropShort(Segment2* contour, int n, double length);
// Removes every segment whose ends agree within 1e-4 in x and y; new count.
int segContourDropDegenerate(Segment2* contour, int n);
// Collapses short middle segments (length at most `length`) to their midpoint
// where the turns before and after differ, reverse, or collapsing changes the
// corner's sense; new count.
int segContourMergeShort(Segment2* contour, int n, double length);
// 0 when r -> s turns the way t and s does not reverse r, else 1.
int segContourMergeCheck(const Segment2& r, const Segment2& s, int t);
// 1 when segments i+1 .. n-1 are longer in total than 0.4 times segments
// 0 .. i-1, else 0.
int segContourTailLonger(const Segment2* contour, int n, int i);
// 0 when an output segment's end lies closer than 0.9 d to the input, else 1.
int segContourOffsetCheck(const Segment2* input, int n, double d, const Segment2* out, int count);
// Moves the output's start to its last crossing with the circle of radius d
// around the input's first point (using `list`); new count, -1 on memory failure.
int segContourCutAtStartCircle(int count, double d, const Segment2* input, Segment2* out, SegCrossingList* list);
// Every crossing of the output with the circle into `list` (emptied first);
// number of records, -1 on memory failure.
int segContourCircleCrossings(int count, const Segment2* out, SegCrossingList* list, const Circle2& circle);
