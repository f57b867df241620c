// ToolPath: the point list in which every subsystem hands tool paths around.
//
// Each point has a position, a curve parameter, a 16-bit flag word and, in
// paths created with axes, a unit tool axis and an attribute byte. Where the
// parameters matter (search, insertion, interpolation) they run monotonically:
// ascending, or descending when the last parameter is below the first.
//
// A path is used by one thread at a time. The parameter-search cursor and the
// last found index are kept per thread.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct MacroPath;

struct ToolPath {
  int32_t capacity;  // slots in every array
  int32_t count;     // valid points 0 .. count - 1
  int32_t id;        // the creator's number; pathReverse negates it
  Vec3* points;
  Vec3* axes;        // null unless created with axes
  uint8_t* bytes;    // present exactly when the axes are
  double* params;
  uint16_t* flags;   // high byte: PathPointKind, low byte: PathPointCode
  ToolPath* next;    // next path of a list; never followed or freed here
};

// Point kinds (high byte of the flag word).
enum PathPointKind : uint8_t {
  PATH_KIND_REGULAR = 0,
  PATH_KIND_FACE = 1,         // drop-cutter face contact inside the z limits
  PATH_KIND_LINK = 2,         // link or air move; a gap in drop-cutter paths
  PATH_KIND_REMOVED = 3,      // marked as redundant
  PATH_KIND_OUTSIDE = 4,      // drop-cutter contact outside the region
  PATH_KIND_TEMP = 5,         // temporary mark (rising point, moved point)
  PATH_KIND_SKIP = 6,         // skipped by the neighbour search
  PATH_KIND_COLLISION = 10,   // flagged by the holder check
  PATH_KIND_KEEP = 11,        // the reduction must keep it
  PATH_KIND_ALT_GAP = 12,     // alternative gap of a further check model
};

// Point codes (low byte of the flag word).
enum PathPointCode : uint8_t {
  PATH_CODE_NONE = 0,
  PATH_CODE_INSERTED = 1,     // inserted point; the touched flag of drop-cutter paths
  PATH_CODE_SEGMENT_END = 11,
  PATH_CODE_FEED_FIRST = 50,  // 50 .. 54: feed alias codes
  PATH_CODE_FEED_LAST = 54,
  PATH_CODE_FEED_CHANGE = 100,
};

constexpr int32_t PATH_MAX_CAPACITY = 40000;
constexpr double kPathParamTol = 1e-5;

inline int pathFlagKind(uint16_t flag) { return flag >> 8; }
inline int pathFlagCode(uint16_t flag) { return flag & 0xFF; }
inline uint16_t pathMakeFlag(int kind, int code) {
  return static_cast<uint16_t>(((kind & 0xFF) << 8) | (code & 0xFF));
}
inline int pathPointKind(const ToolPath* path, int index) { return pathFlagKind(path->flags[index]); }
inline int pathPointCode(const ToolPath* path, int index) { return pathFlagCode(path->flags[index]); }
// The flag word as a path stores it: kind 2 with its code cleared.
inline uint16_t pathStoredFlag(uint16_t flag) {
  return pathFlagKind(flag) == PATH_KIND_LINK ? static_cast<uint16_t>(flag & 0xFF00) : flag;
}
// Sets the kind of a point, keeping its code.
inline void pathSetPointKind(ToolPath* path, int index, int kind) {
  path->flags[index] = pathMakeFlag(kind, pathFlagCode(path->flags[index]));
}

// ---- creation and release ------------------------------------------------------

// A path of exactly `capacity` slots (count 0, id 0, next null). With axes it
// also has the axes and bytes; when any array cannot be allocated the result
// is null (a path asked for with axes never comes back without them).
ToolPath* pathAlloc(int32_t capacity, int withAxes);
// pathAlloc with min(requested, 40000); when that fails, once more with a
// tenth of that capacity (at least 1).
ToolPath* pathCreate(int32_t requested, int withAxes);
// Frees the arrays and the header, not the next path. 1, or 0 for null.
int pathFree(ToolPath* path);
// A path with axes holding the macro's points (an approach is reversed), with
// parameters the cumulative distance in plan. Null on failure.
ToolPath* pathFromMacro(const MacroPath* macro);

// ---- adding points (index of the new point, or -1 for a null path or a failed
// growth; the axis and the byte are stored only when the path has them; a flag
// word of kind 2 is stored with its code cleared) ---------------------------------

int pathAppend(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis, uint8_t byte);
// Room for at least `capacity` points (count unchanged): 1, or -1 for a null
// path or a failed growth (capacity and points unchanged).
int pathReserve(ToolPath* path, int32_t capacity);
// In parameter order, found by a backward linear search with tolerance 1e-5: on
// an ascending path the new point goes after every point whose parameter is
// below param - 1e-5.
int pathInsertByParam(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis,
                      uint8_t byte);
// In parameter order, found by a binary search without tolerance; points whose
// parameter equals param stay before the new point.
int pathInsertByParamBinary(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis,
                            uint8_t byte);

// ---- copies and rearrangement ---------------------------------------------------

// Destination emptied, id copied, every source point appended (axis (0, 0, 1)
// and byte 0 from a source without axes). 1, or -1 when an append fails.
int pathCopy(ToolPath* dest, const ToolPath* src);
// Destination emptied, id copied, points first .. last (inclusive) appended in
// the source's order with every value (flag words included) as it stands,
// whatever the parameters. 1, or -1 for a bad range or a failed growth.
int pathCopyRange(ToolPath* dest, const ToolPath* src, int first, int last);
// Destination rebuilt with capacity = source count and the source's arrays,
// then every point whose kind is not 3 copied; id copied. 1, or -1 for a null
// path or a failed allocation (destination unchanged). Note the order: source first.
int pathCopyCompact(const ToolPath* src, ToolPath* dest);
// Deletes every point of kind 3, keeping the order of the others.
void pathRemoveMarked(ToolPath* path);
// Reverses all arrays in place; a non-zero id is negated.
void pathReverse(ToolPath* path);
// n <= 0 or n >= count: nothing. Open path (ends 0.1 or more apart): the first
// n points are dropped. Closed path: the path is turned to start at point n and
// stays closed with the same count (as n single steps, each moving every point
// one place forward and copying the new first point into the last slot).
void pathShiftStart(ToolPath* path, int n);
// Removes points a .. b inclusive; nothing when b < a or a is outside the
// path; b is cut to the last point.
void pathRemoveRange(ToolPath* path, int a, int b);
// Link clean-up: mode 2 (raise z within runs, mark the tail after the first
// link) and mode 3 (single points and short or rising stretches become links);
// other modes do nothing.
void pathMarkLinks(ToolPath* path, int mode);

// ---- queries --------------------------------------------------------------------

// Index of the point whose parameter equals x within 1e-5 (parameters taken as
// ascending), with its point and, when the path has axes, its axis (hasAxis
// 1). -1 when not found, or for a path with fewer than two free slots. The
// first probe is the point after the previous hit on this thread.
int pathFindParam(const ToolPath* path, double x, Vec3* outPoint, Vec3* outAxis, int* outHasAxis);
// 0 when an existing point lies within `tolerance` of x, 1 when a point was
// inserted there (code 1, the first point's kind, byte 1; its axis is the
// caller's to set), -1 otherwise. The index is in pathLastFoundIndex.
int pathFindOrInsertAtParam(ToolPath* path, double x, double tolerance);
// Index found or inserted by this thread's last pathFindOrInsertAtParam; -1
// after a failure.
int pathLastFoundIndex();
// Linear interpolation at x (ascending parameters): index of the segment's
// start point, -1 when outside or empty.
int pathPointAtParam(const ToolPath* path, double x, Vec3* outPoint);
// The point as pathPointAtParam and the axis turned from the segment's start
// axis toward its end axis by the parameter share of their angle. 1, or -1
// without axes or outside.
int pathPointAxisAtParam(const ToolPath* path, double x, Vec3* outPoint, Vec3* outAxis);
// Parameters become the cumulative 3D distance from the first point; returns
// the parameter array, null for an empty path.
double* pathSetArcParams(ToolPath* path);
// Sum of the segment lengths of which neither end has kind 2.
double pathLengthNoLinks(const ToolPath* path);
// Summed distances of the consecutive points a .. b (indices cut to the path);
// 0 when b <= a.
double pathRangeLength(const ToolPath* path, int a, int b);
// Largest distance of the points strictly between a and b from the line
// through points a and b; 1e5 as soon as a point lies between 60 and 120
// degrees off the chord as seen from point a; 0 for a chord below 1e-5.
double pathChordDeviation(const ToolPath* path, int a, int b);
// Nearest points before and after the index whose kind is neither 3 nor 6: 0
// when both exist, else -1 (before may be written even then).
int pathFindNeighbours(const ToolPath* path, int index, int* outBefore, int* outAfter);
// First point after the index whose kind is not 2, 3 or 10: 1 with its index, else 0.
int pathNextRegular(const ToolPath* path, int index, int* outIndex);
// 1 when the index is the last point or the next point has kind 2.
int pathIsRunEnd(const ToolPath* path, int index);
// 1 when exactly one of the two points has kind 2, or kind 4, or kind 12; 0
// otherwise, for a null path or an index outside the path.
int pathKindsDiffer(const ToolPath* path, int a, int b);
// 1 when the code is 50-54 and the path has axes and bytes.
int pathPointHasFeedCode(const ToolPath* path, int index);
// 1 when the code is 50-53.
int pathPointHasFeedAlias(const ToolPath* path, int index);
// "FX", "highFeedrate", "rampFeedrate", "slotFeedrate", "" for codes 50-54;
// null for other codes or without axes and bytes.
const char* pathPointFeedAlias(const ToolPath* path, int index);
// The attribute byte; 0 without bytes or outside the path.
int pathPointByte(const ToolPath* path, int index);
// The first component of the point's axis (the feed factor); 0 without axes
// or outside the path.
double pathPointFeedFactor(const ToolPath* path, int index);

// Run start: this thread's search cursor and last found index back to -1.
void pathResetRun();
