// Bookkeeping of the re-tilt by axis sectors: index intervals of a run with
// the tool axis to apply to each, the break indices where a path crosses
// given plan lines (the crossing points inserted into the path), and the
// splicing of a connect loop into a path. Everything runs on the calling
// thread; no module state.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolPath;

// Points first .. last (both included) take `axis`.
struct AxisInterval {
  int32_t first;
  int32_t last;
  Vec3 axis;
};
static_assert(sizeof(AxisInterval) == 32, "AxisInterval keeps its 32-byte layout");

struct AxisIntervalList {
  int32_t capacity;
  int32_t count;
  AxisInterval* entries;  // room for capacity entries
};

// One plan line of a break list: only x and y of the ends are used.
struct PathBreakLine {
  Vec3 a;
  Vec3 b;
};
static_assert(sizeof(PathBreakLine) == 48, "PathBreakLine keeps its 48-byte layout");

struct PathBreakList {
  int32_t capacity;    // most breaks the list may hold
  int32_t lineCount;
  int32_t breakCount;
  PathBreakLine* lines;  // lineCount lines, owned by whoever filled them
  int32_t* breaks;       // room for capacity indices, ascending
};

// ---- axis interval lists -----------------------------------------------------------

// Capacity n, count 0; null for n < 1 or when memory runs out.
AxisIntervalList* axisIntervalListCreate(int n);
void axisIntervalListFree(AxisIntervalList* list);
// Ordered by first index: the entry goes before the first entry whose first
// index is greater (after equal ones). `last` is lowered to the successor's
// first index and `first` raised to the predecessor's last index where they
// reach past them. 1, or -1 (list unchanged) for a null list or a failed growth.
int axisIntervalListInsert(AxisIntervalList* list, int first, int last, const Vec3& axis);
// Stores the entry at the end without ordering or clipping: 1 or -1.
int axisIntervalListAppend(AxisIntervalList* list, int first, int last, const Vec3& axis);
// An entry starting before its predecessor ends: both meet at
// (predecessor last + this first) / 2, truncated toward zero.
void axisIntervalListSplitOverlaps(AxisIntervalList* list);
// 1 when some entry has first <= index <= last, else 0.
int axisIntervalListContains(const AxisIntervalList* list, int index);

// ---- crossing breaks ---------------------------------------------------------------

// Inserts the index after every stored break not greater than it: the new
// break count, or -1 when the list is full.
int pathBreakListAdd(PathBreakList* breaks, int index);
// The breaks where the path's segments (neither end a link point) cross the
// list's lines in plan, the first crossing line of a segment only. A crossing
// within 1 (in parameter) of the path's ends breaks at the end point, one
// within 0.01 of a segment end at that point; otherwise the crossing is
// inserted into the path (code 1, byte 1, the axis turned along the segment).
// A full list ends the scan. With `sort`, a closed path is then turned to
// start at its break nearest to the start (pathStartAtNearestBreak). The
// break count; 0 at once for a list without lines; -1 when a crossing point
// cannot be inserted (the breaks found before it stay).
int connectBreaksAtCrossings(PathBreakList* breaks, ToolPath* path, int sort);
// For a closed path (ends equal within 1e-5 per component) with breaks: the
// path is turned to start at the break nearest to its first point, the breaks
// follow (a negative index raised by count - 1) and are sorted, and the
// parameters become cumulative 3D arc lengths. 1 when turned, else 0.
int pathStartAtNearestBreak(PathBreakList* breaks, ToolPath* path);

// ---- splicing ----------------------------------------------------------------------

// Inserts every point of `loop`, in its order, in front of point k of `path`
// (1 <= k < count): the parameters from k on rise by the loop's last
// parameter, and loop point j goes in with the parameter param(k - 1) + its
// own, its flag word, its axis and the byte 1. The room is made first, so a failure changes nothing: 1, or
// -1 (k outside, a null path or loop, a loop point, parameter or axis not
// finite, no room). An empty loop changes nothing.
int pathSpliceAfter(ToolPath* path, int k, const ToolPath* loop);
