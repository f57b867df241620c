// Resampling and point reduction of a ToolPath.
//
// Resampling inserts evenly spaced points into every segment longer than a
// step; reduction marks points that lie within a tolerance of their
// neighbours' chord with kind 3 (pathRemoveMarked then deletes them).
//
// Reduction never removes a point when a point between the neighbours lies
// outside the span of their chord (a reversal, the tip of a spike, a retract
// that goes up and comes back), whatever its distance from the chord's line.
//
// Everything works on one path and keeps no state between calls: different
// paths may be reduced on different threads.
#pragma once

#include <cstdint>

struct ToolPath;

// ---- resampling ------------------------------------------------------------------

// Parameters become cumulative arc lengths; every segment of length b with
// b >= step + 1e-5 whose ends are not links (and whose end point does not carry
// the segment-end code 11 unless its start does) gets trunc(b / step) points
// evenly spaced inside it: code 1, byte 1, kind 10 next to a collision point,
// kind 11 when the end point has kind 11, else kind 0. Their axis slots hold the
// segment's start axis (callers set the axes afterwards).
// 0 when |step| < 1e-5, 1 ok, -1 when the points cannot be inserted (the path
// keeps its points) or the path would grow beyond kPathResampleMaxPoints.
int pathResample(ToolPath* path, double step);
// As pathResample without the code-11 skip and the kind-11 spreading; each new
// point's axis is the segment's start axis turned toward its end axis by the
// point's share of the angle between them.
int pathResampleWithAxes(ToolPath* path, double step);

// Largest point count that resampling builds.
constexpr int32_t kPathResampleMaxPoints = 10000000;

// ---- reduction -------------------------------------------------------------------

// Clears every kind 3, then reduces windows of 10000 segments (0 .. 10000,
// 10000 .. 20000, ...; neighbouring windows share their border point) with
// pathReduceShortSegments. Keep marks (kind 11) hold in every window and are
// cleared at the end. Returns the last window end (0 for fewer than 2 points).
int pathReducePoints(ToolPath* path, double maxLength, double tolerance);
// One pass over the points first .. last: segments are merged shortest first
// (up to merged chords of maxLength); a point goes (kind 3) when its neighbours'
// chord passes within the tolerance of every point between them. Points at the
// window border, at link/collision class and feed-change borders, feed points
// and points next to chords longer than maxLength stay. Every kind 11 of the
// path becomes 0 afterwards.
void pathReduceShortSegments(ToolPath* path, double maxLength, double tolerance, int first, int last);
// Kind 3 becomes 0 on every point.
void pathClearRemoved(ToolPath* path);

// Chord reduction in point order: two passes, the first removing what lies
// within 1e-6 of its chord, the second with the tolerance next to no point that
// the first pass removed. Not used by pathReducePoints.
void pathReduceChordTwoPass(ToolPath* path, double maxLength, double tolerance);
// One chord pass over the points 1 .. count - 2 (kinds 2 and 10 skipped): a
// point goes when its neighbours' chord is shorter than 1e-5 or passes within
// the tolerance of every point between them; the walk ends at the first point
// without both neighbours.
void pathReduceChord(ToolPath* path, double maxLength, double tolerance);
// Shortest distance between a point and the next point, both of kinds other
// than 2, 3 and 10, skipping pairs of two keep marks; the first minimum wins.
// 1 with the pair, 0 when there is none.
int pathShortestSegment(const ToolPath* path, double* outLength, int* outFirst, int* outSecond);
// Reduction by repeated shortest-pair search over the whole path (no windows).
void pathReduceIterative(ToolPath* path, double maxLength, double tolerance);

// ---- the segment list of a reduction pass -------------------------------------------

struct SegLenEntry {
  double length;
  int32_t first;
  int32_t second;
};

// Segments sorted by ascending length; equal lengths in the order they came.
struct SegLenList {
  int32_t capacity;
  int32_t count;
  SegLenEntry* data;
};

// The segments (i - 1, i), first < i <= last, whose two ends both have kind 0
// or 1, sorted by length (ties by index). Null for an empty path or when memory
// runs out.
SegLenList* segLenListCreate(const ToolPath* path, int first, int last);
void segLenListFree(SegLenList* list);
// Position of the entry with that index pair, searched from the first entry
// whose length exceeds length - 1e-5; -1 when absent.
int segLenListFind(const SegLenList* list, double length, int first, int second);
// The first position whose entry is longer than the length (count when none).
int segLenListUpperBound(const SegLenList* list, double length);
// Removes the entry at oldPos and inserts `entry` in front of the entry that
// stood at newPos before the removal (newPos from segLenListUpperBound, so it
// lands behind every entry of equal length). -1 for bad positions, else 0.
int segLenListMove(SegLenList* list, int oldPos, int newPos, const SegLenEntry& entry);
