#include "geometry/path_reduce.h"

#include "framework/mem.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The reduction mode (1: windows of shortest-first merging; 0: two chord
// passes; 2: repeated shortest-pair search) and the two switches of mode 0.
constexpr int kReduceMode = 1;
constexpr bool kRandomThinning = false;
constexpr bool kLongFirstPass = false;

constexpr int kReduceWindow = 10000;
constexpr double kExactTolerance = 1e-6;  // first chord pass of mode 0
constexpr double kLongChord = 1e5;

const Vec3 kVertical{0, 0, 1};

int kindAt(const ToolPath* path, int i) { return pathPointKind(path, i); }
bool linkClass(const ToolPath* path, int i) {
  int k = kindAt(path, i);
  return k == PATH_KIND_LINK || k == PATH_KIND_COLLISION;
}
bool feedChangeMark(const ToolPath* path, int i) { return pathPointCode(path, i) == PATH_CODE_FEED_CHANGE; }

// Every point of kind `from` in first .. last gets kind `to`.
void replaceKind(ToolPath* path, int from, int to, int first, int last) {
  for (int i = std::max(first, 0); i <= last && i < path->count; ++i)
    if (kindAt(path, i) == from) pathSetPointKind(path, i, to);
}
void replaceKind(ToolPath* path, int from, int to) { replaceKind(path, from, to, 0, path->count - 1); }

// ---- resampling ---------------------------------------------------------------

struct ResamplePlan {
  int pieces;     // the segment is cut into this many pieces (1: left alone)
  uint16_t flag;  // flag word of the inserted points
};

ResamplePlan resamplePlan(const ToolPath* path, int i, double step, bool withAxes) {
  ResamplePlan plan{1, 0};
  int k0 = kindAt(path, i - 1), k1 = kindAt(path, i);
  if (k0 == PATH_KIND_LINK || k1 == PATH_KIND_LINK) return plan;
  int kind = (k0 == PATH_KIND_COLLISION || k1 == PATH_KIND_COLLISION) ? PATH_KIND_COLLISION : PATH_KIND_REGULAR;
  if (!withAxes && pathPointCode(path, i) == PATH_CODE_SEGMENT_END &&
      pathPointCode(path, i - 1) != PATH_CODE_SEGMENT_END)
    return plan;
  double b = vec3Distance(path->points[i - 1], path->points[i]);
  if (!(b >= step + kGeomTol)) return plan;  // also a NaN length
  double pieces = std::trunc(b / step) + 1.0;
  if (!(pieces >= 2.0)) return plan;  // a negative step inserts nothing
  if (!withAxes && k1 == PATH_KIND_KEEP) kind = PATH_KIND_KEEP;
  plan.pieces = pieces > kPathResampleMaxPoints ? kPathResampleMaxPoints + 1 : static_cast<int>(pieces);
  plan.flag = pathMakeFlag(kind, PATH_CODE_INSERTED);
  return plan;
}

// One point's values, copied out of the path before its slot is overwritten.
struct PointCopy {
  double param;
  Vec3 point, axis;
  uint16_t flag;
  uint8_t byte;
};

PointCopy copyOut(const ToolPath* path, int i) {
  return {path->params[i], path->points[i], path->axes ? path->axes[i] : kVertical, path->flags[i],
          path->bytes ? path->bytes[i] : static_cast<uint8_t>(0)};
}

void putPoint(ToolPath* path, int n, const PointCopy& c) {
  path->params[n] = c.param;
  path->points[n] = c.point;
  path->flags[n] = c.flag;
  if (path->axes) {
    path->axes[n] = c.axis;
    path->bytes[n] = c.byte;
  }
}

// Every inserted point goes right behind the point before it, which is where
// an insertion by parameter puts it as long as the points lie more than 1e-5
// apart. The path grows once and is filled from its end, so every point moves
// at most once (point i - 1 still stands in its slot when segment i is done).
int resample(ToolPath* path, double step, bool withAxes) {
  if (!(std::fabs(step) >= kGeomTol)) return 0;
  if (!path) return -1;
  pathSetArcParams(path);
  int n = path->count;
  double total = n;
  for (int i = 1; i < n; ++i) total += resamplePlan(path, i, step, withAxes).pieces - 1;
  if (total > kPathResampleMaxPoints) return -1;
  if (total == n) return 1;
  int32_t size = static_cast<int32_t>(total);
  if (pathReserve(path, size) != 1) return -1;

  int dst = size - 1;
  for (int i = n - 1; i >= 1; --i) {
    ResamplePlan plan = resamplePlan(path, i, step, withAxes);
    PointCopy start = copyOut(path, i - 1), end = copyOut(path, i);
    putPoint(path, dst--, end);
    double angle = mathAcosClamped(std::min(vec3Dot(start.axis, end.axis), 1.0));
    for (int e = plan.pieces - 1; e >= 1; --e) {
      double g = static_cast<double>(e) / plan.pieces;
      PointCopy c{(1.0 - g) * start.param + g * end.param,
                  vec3Add(vec3Scale(1.0 - g, start.point), vec3Scale(g, end.point)), start.axis, plan.flag, 1};
      if (withAxes && path->axes) axisRotateToward(&c.axis, start.axis, end.axis, g * angle);
      putPoint(path, dst--, c);
    }
  }
  path->count = size;
  return 1;
}

// ---- candidate rules of the reduction ---------------------------------------------

// Every point strictly between b and a projects onto the chord b-a within its
// span (1e-5 either side); for a chord below 1e-5 every such point lies within
// 1e-5 of b. A point outside is a reversal, a spike's tip or a retract.
bool chordSpanHolds(const ToolPath* path, int b, int a) {
  Vec3 chord = vec3Sub(path->points[a], path->points[b]);
  double len = vec3Length(chord);
  for (int i = b + 1; i < a; ++i) {
    Vec3 v = vec3Sub(path->points[i], path->points[b]);
    if (len < kGeomTol) {
      if (vec3Length(v) > len + kGeomTol) return false;
      continue;
    }
    double s = vec3Dot(v, chord) / len;
    if (s < -kGeomTol || s > len + kGeomTol) return false;
  }
  return true;
}

// Neighbours b, a of q with every point between them alike in link/collision
// class and feed-change mark, no feed point at q, and a chord of at most
// maxLength that keeps every point between within its span.
bool removableShape(const ToolPath* path, int q, int b, int a, double maxLength) {
  if (linkClass(path, b) != linkClass(path, q) || linkClass(path, a) != linkClass(path, q)) return false;
  if (feedChangeMark(path, b) != feedChangeMark(path, q) || feedChangeMark(path, a) != feedChangeMark(path, q))
    return false;
  if (pathPointHasFeedCode(path, q) && (pathPointByte(path, q) != 0 || pathPointByte(path, a) != 0)) return false;
  if (vec3Distance(path->points[a], path->points[b]) > maxLength) return false;
  return chordSpanHolds(path, b, a);
}

// The window of a pass; a pass without windows takes the whole path.
struct Window {
  int first, last;
};

// Examines q: true with its chord deviation when it may go; otherwise it gets
// the keep mark. Points already kept or removed are no candidates.
bool examine(ToolPath* path, int q, const Window& w, double maxLength, double* deviation) {
  int k = kindAt(path, q);
  if (k == PATH_KIND_KEEP || k == PATH_KIND_REMOVED) return false;
  int b = -1, a = -1;
  bool ok = pathFindNeighbours(path, q, &b, &a) == 0 && b >= w.first && a <= w.last &&
            removableShape(path, q, b, a, maxLength);
  if (!ok) {
    pathSetPointKind(path, q, PATH_KIND_KEEP);
    return false;
  }
  *deviation = pathChordDeviation(path, b, a);
  return true;
}

void keep(ToolPath* path, int i) {
  if (kindAt(path, i) != PATH_KIND_REMOVED) pathSetPointKind(path, i, PATH_KIND_KEEP);
}

// Decides a pair after examining both: the point that goes, or -1. Of two
// candidates the one with the strictly smaller deviation is tried first, the
// second point on equal deviations.
int decidePair(ToolPath* path, int i0, bool c0, double d0, int i1, bool c1, double d1, double tolerance) {
  int gone = -1;
  if (c0 && c1) {
    if (d0 < d1 && d0 < tolerance)
      gone = i0;
    else if (d1 < tolerance)
      gone = i1;
  } else if (c1) {
    if (d1 < tolerance) gone = i1;
  } else if (c0) {
    if (d0 < tolerance) gone = i0;
  }
  if (gone < 0) {
    keep(path, i0);
    keep(path, i1);
  } else {
    pathSetPointKind(path, gone, PATH_KIND_REMOVED);
  }
  return gone;
}

// After `gone` was removed: the list entry of the segment between it and the
// neighbour on `side` (-1 before, +1 after) becomes the merged chord of its two
// neighbours, at its sorted place.
void mergeEntry(SegLenList* list, const ToolPath* path, int gone, int side) {
  int b = -1, a = -1;
  if (pathFindNeighbours(path, gone, &b, &a) != 0) return;
  int s0 = side < 0 ? b : gone, s1 = side < 0 ? gone : a;
  int pos = segLenListFind(list, vec3Distance(path->points[s0], path->points[s1]), s0, s1);
  if (pos < 0) return;
  SegLenEntry merged{vec3Distance(path->points[b], path->points[a]), b, a};
  segLenListMove(list, pos, segLenListUpperBound(list, merged.length), merged);
}

// One shortest-first pass over first .. last; the keep marks of clearFirst ..
// clearLast are cleared afterwards.
void reduceWindow(ToolPath* path, double maxLength, double tolerance, int first, int last, int clearFirst,
                  int clearLast) {
  if (!path || path->count < 2) return;
  first = std::max(first, 0);
  last = std::min(last, path->count - 1);
  if (last <= first) return;
  SegLenList* list = segLenListCreate(path, first, last);
  if (!list) return;
  Window w{first, last};
  for (int k = 0; k < list->count; ++k) {
    SegLenEntry e = list->data[k];
    if (e.length > maxLength) break;
    double d0 = 0.0, d1 = 0.0;
    bool c0 = examine(path, e.first, w, maxLength, &d0);
    bool c1 = examine(path, e.second, w, maxLength, &d1);
    int gone = decidePair(path, e.first, c0, d0, e.second, c1, d1, tolerance);
    if (gone == e.first) mergeEntry(list, path, gone, -1);
    if (gone == e.second) mergeEntry(list, path, gone, +1);
  }
  replaceKind(path, PATH_KIND_KEEP, PATH_KIND_REGULAR, clearFirst, clearLast);
  segLenListFree(list);
}

// Pseudo-random draw of the random thinning (a fixed sequence per pass).
struct Lcg {
  uint32_t state = 12345u;
  uint32_t next() {
    state = state * 1103515245u + 12345u;
    return (state >> 16) & 0x7FFF;
  }
};

}  // namespace

// ---- resampling ---------------------------------------------------------------------

int pathResample(ToolPath* path, double step) { return resample(path, step, false); }
int pathResampleWithAxes(ToolPath* path, double step) { return resample(path, step, true); }

// ---- reduction ----------------------------------------------------------------------

void pathClearRemoved(ToolPath* path) {
  if (path) replaceKind(path, PATH_KIND_REMOVED, PATH_KIND_REGULAR);
}

int pathReducePoints(ToolPath* path, double maxLength, double tolerance) {
  if (!path) return 0;
  if (kReduceMode == 0) {
    pathReduceChordTwoPass(path, maxLength, tolerance);
    return 0;
  }
  if (kReduceMode == 2) {
    pathReduceIterative(path, maxLength, tolerance);
    return 0;
  }
  pathClearRemoved(path);
  int last = 0;
  for (int first = 0; first < path->count - 1; first = last) {
    last = std::min(first + kReduceWindow, path->count - 1);
    // Keep marks ahead of the window must still hold when their window comes.
    reduceWindow(path, maxLength, tolerance, first, last, first, last);
  }
  return last;
}

void pathReduceShortSegments(ToolPath* path, double maxLength, double tolerance, int first, int last) {
  if (!path) return;
  reduceWindow(path, maxLength, tolerance, first, last, 0, path->count - 1);
}

void pathReduceChord(ToolPath* path, double maxLength, double tolerance) {
  if (!path) return;
  Lcg draw;
  for (int q = 1; q < path->count - 1; ++q) {
    int k = kindAt(path, q);
    if (k == PATH_KIND_LINK || k == PATH_KIND_COLLISION || k == PATH_KIND_REMOVED || k == PATH_KIND_SKIP ||
        k == PATH_KIND_KEEP)
      continue;
    int b = -1, a = -1;
    if (pathFindNeighbours(path, q, &b, &a) != 0) break;
    if (!removableShape(path, q, b, a, maxLength)) continue;
    if ((q - 1 > b && kindAt(path, q - 1) == PATH_KIND_SKIP) || (q + 1 < a && kindAt(path, q + 1) == PATH_KIND_SKIP))
      continue;
    bool shortChord = vec3Distance(path->points[a], path->points[b]) < kGeomTol;
    if (!shortChord && !(pathChordDeviation(path, b, a) < tolerance)) continue;
    if (kRandomThinning && draw.next() % 10 == 0) continue;
    pathSetPointKind(path, q, PATH_KIND_REMOVED);
  }
}

void pathReduceChordTwoPass(ToolPath* path, double maxLength, double tolerance) {
  if (!path) return;
  pathClearRemoved(path);
  pathReduceChord(path, kLongFirstPass ? kLongChord : maxLength, kExactTolerance);
  replaceKind(path, PATH_KIND_REMOVED, PATH_KIND_SKIP);
  pathReduceChord(path, maxLength, tolerance);
  replaceKind(path, PATH_KIND_SKIP, PATH_KIND_REMOVED);
}

int pathShortestSegment(const ToolPath* path, double* outLength, int* outFirst, int* outSecond) {
  if (!path) return 0;
  bool found = false;
  double best = 0.0;
  for (int i = 0; i < path->count; ++i) {
    int k = kindAt(path, i);
    if (k == PATH_KIND_LINK || k == PATH_KIND_REMOVED || k == PATH_KIND_COLLISION) continue;
    int j = -1;
    if (!pathNextRegular(path, i, &j)) break;
    if (k == PATH_KIND_KEEP && kindAt(path, j) == PATH_KIND_KEEP) continue;
    double d = vec3Distance(path->points[i], path->points[j]);
    if (!found || d < best) {
      found = true;
      best = d;
      *outFirst = i;
      *outSecond = j;
    }
  }
  if (found) *outLength = best;
  return found ? 1 : 0;
}

void pathReduceIterative(ToolPath* path, double maxLength, double tolerance) {
  if (!path) return;
  pathClearRemoved(path);
  Window whole{0, path->count - 1};
  double length = 0.0;
  int i0 = -1, i1 = -1;
  // Each round removes a point or gives a point its keep mark, so it ends.
  while (pathShortestSegment(path, &length, &i0, &i1) && length <= maxLength) {
    double d0 = 0.0, d1 = 0.0;
    bool c0 = examine(path, i0, whole, maxLength, &d0);
    bool c1 = examine(path, i1, whole, maxLength, &d1);
    decidePair(path, i0, c0, d0, i1, c1, d1, tolerance);
  }
  replaceKind(path, PATH_KIND_KEEP, PATH_KIND_REGULAR);
}

// ---- the segment list ------------------------------------------------------------------

SegLenList* segLenListCreate(const ToolPath* path, int first, int last) {
  if (!path || path->count <= 0) return nullptr;
  first = std::max(first, 0);
  last = std::min(last, path->count - 1);
  int32_t capacity = std::max(last - first, 1);
  SegLenList* list = static_cast<SegLenList*>(memAllocZero(sizeof(SegLenList)));
  if (!list) return nullptr;
  list->data = static_cast<SegLenEntry*>(memAllocZero(static_cast<size_t>(capacity) * sizeof(SegLenEntry)));
  if (!list->data) {
    memFree(list);
    return nullptr;
  }
  list->capacity = capacity;
  auto cutting = [path](int i) {
    int k = kindAt(path, i);
    return k == PATH_KIND_REGULAR || k == PATH_KIND_FACE;
  };
  for (int i = first + 1; i <= last; ++i)
    if (cutting(i - 1) && cutting(i))
      list->data[list->count++] = {vec3Distance(path->points[i - 1], path->points[i]), i - 1, i};
  std::stable_sort(list->data, list->data + list->count,
                   [](const SegLenEntry& x, const SegLenEntry& y) { return x.length < y.length; });
  return list;
}

void segLenListFree(SegLenList* list) {
  if (!list) return;
  memFree(list->data);
  memFree(list);
}

int segLenListFind(const SegLenList* list, double length, int first, int second) {
  if (!list) return -1;
  const SegLenEntry* begin = list->data;
  const SegLenEntry* end = list->data + list->count;
  double floor = length - kGeomTol;
  const SegLenEntry* start =
      std::partition_point(begin, end, [floor](const SegLenEntry& e) { return e.length <= floor; });
  for (const SegLenEntry* e = start; e < end; ++e)
    if (e->first == first && e->second == second) return static_cast<int>(e - begin);
  return -1;
}

int segLenListUpperBound(const SegLenList* list, double length) {
  if (!list) return 0;
  const SegLenEntry* begin = list->data;
  const SegLenEntry* end = list->data + list->count;
  return static_cast<int>(
      std::partition_point(begin, end, [length](const SegLenEntry& e) { return !(e.length > length); }) - begin);
}

int segLenListMove(SegLenList* list, int oldPos, int newPos, const SegLenEntry& entry) {
  if (!list || oldPos < 0 || oldPos >= list->count || newPos < 0 || newPos > list->count) return -1;
  SegLenEntry* d = list->data;
  if (newPos > oldPos) {
    // The entries between move down over the old one; the new one goes last.
    int at = newPos - 1;
    std::memmove(d + oldPos, d + oldPos + 1, static_cast<size_t>(at - oldPos) * sizeof(SegLenEntry));
    d[at] = entry;
  } else {
    std::memmove(d + newPos + 1, d + newPos, static_cast<size_t>(oldPos - newPos) * sizeof(SegLenEntry));
    d[newPos] = entry;
  }
  return 0;
}
