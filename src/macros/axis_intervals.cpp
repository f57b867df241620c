/*
 * Keeps index intervals with their tool axes, breaks a path where it crosses plan lines, and
 * inserts one path into another. Interval lists are filled by ordered insert or plain append, and
 * overlaps can then be split. The crossing scan walks the path segment by segment, may insert
 * points as it goes and collects break indices in ascending order; on request a closed path is
 * then turned to start at one of them.
 */
#include "macros/axis_intervals.h"

#include "framework/mem.h"
#include "geometry/axis.h"
#include "geometry/seg2.h"
#include "geometry/toolpath.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr Vec3 kVertical{0.0, 0.0, 1.0};

// Room for one more entry: grows to trunc(1.5 x capacity), at least capacity + 1.
bool intervalRoom(AxisIntervalList* list) {
  if (list->count < list->capacity) return true;
  int grown = static_cast<int>(1.5 * list->capacity);
  // Small capacities need this floor: 1 gives trunc(1.5) = 1 and is raised to 2, while 4 gives 6.
  if (grown < list->capacity + 1) grown = list->capacity + 1;
  void* block = memRealloc(list->entries, static_cast<size_t>(grown) * sizeof(AxisInterval));
  if (!block) return false;
  list->entries = static_cast<AxisInterval*>(block);
  list->capacity = grown;
  return true;
}

double planLength(const Vec3& a, const Vec3& b) { return std::hypot(b.x - a.x, b.y - a.y); }

bool finiteVec(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Every point, parameter and axis of the loop finite.
bool finiteLoop(const ToolPath* loop) {
  for (int j = 0; j < loop->count; ++j)
    if (!std::isfinite(loop->params[j]) || !finiteVec(loop->points[j]) || (loop->axes && !finiteVec(loop->axes[j])))
      return false;
  return true;
}

}  // namespace

// ---- axis interval lists -----------------------------------------------------------

AxisIntervalList* axisIntervalListCreate(int n) {
  if (n < 1) return nullptr;
  auto* list = static_cast<AxisIntervalList*>(memAllocZero(sizeof(AxisIntervalList)));
  if (!list) return nullptr;
  list->entries = static_cast<AxisInterval*>(memAllocZero(static_cast<size_t>(n) * sizeof(AxisInterval)));
  if (!list->entries) {
    memFree(list);
    return nullptr;
  }
  list->capacity = n;
  return list;
}

void axisIntervalListFree(AxisIntervalList* list) {
  if (!list) return;
  memFree(list->entries);
  memFree(list);
}

int axisIntervalListInsert(AxisIntervalList* list, int first, int last, const Vec3& axis) {
  if (!list || !intervalRoom(list)) return -1;
  int pos = 0;
  while (pos < list->count && list->entries[pos].first <= first) ++pos;
  // Only the new entry is clipped, not its neighbours. With [0, 10] and [20, 30] stored, inserting
  // 8 to 25 lands at position 1 and is stored as [10, 20].
  if (pos < list->count && list->entries[pos].first < last) last = list->entries[pos].first;
  if (pos > 0 && list->entries[pos - 1].last > first) first = list->entries[pos - 1].last;
  std::memmove(list->entries + pos + 1, list->entries + pos,
               static_cast<size_t>(list->count - pos) * sizeof(AxisInterval));
  list->entries[pos] = {first, last, axis};
  ++list->count;
  return 1;
}

int axisIntervalListAppend(AxisIntervalList* list, int first, int last, const Vec3& axis) {
  if (!list || !intervalRoom(list)) return -1;
  list->entries[list->count++] = {first, last, axis};
  return 1;
}

void axisIntervalListSplitOverlaps(AxisIntervalList* list) {
  if (!list) return;
  for (int i = 1; i < list->count; ++i) {
    AxisInterval& prev = list->entries[i - 1];
    AxisInterval& cur = list->entries[i];
    // Relies on entries ordered by first index. For [0, 10] and [6, 20] the meeting index is (10 +
    // 6) / 2 = 8, giving [0, 8] and [8, 20]; index 8 then belongs to both.
    if (cur.first < prev.last) {
      int meet = (prev.last + cur.first) / 2;
      prev.last = meet;
      cur.first = meet;
    }
  }
}

int axisIntervalListContains(const AxisIntervalList* list, int index) {
  if (!list) return 0;
  for (int i = 0; i < list->count; ++i)
    if (list->entries[i].first <= index && index <= list->entries[i].last) return 1;
  return 0;
}

// ---- crossing breaks ---------------------------------------------------------------

int pathBreakListAdd(PathBreakList* breaks, int index) {
  if (!breaks || !breaks->breaks || breaks->breakCount >= breaks->capacity) return -1;
  // Duplicates are kept: adding 7 to {3, 7} gives {3, 7, 7} and returns 3.
  int pos = 0;
  while (pos < breaks->breakCount && breaks->breaks[pos] <= index) ++pos;
  std::memmove(breaks->breaks + pos + 1, breaks->breaks + pos,
               static_cast<size_t>(breaks->breakCount - pos) * sizeof(int32_t));
  breaks->breaks[pos] = index;
  return ++breaks->breakCount;
}

int connectBreaksAtCrossings(PathBreakList* breaks, ToolPath* path, int sort) {
  if (!breaks || breaks->lineCount <= 0 || !breaks->lines || !path) return 0;
  breaks->breakCount = 0;
  int i = 1;
  while (i < path->count) {
    if (pathPointKind(path, i - 1) == PATH_KIND_LINK || pathPointKind(path, i) == PATH_KIND_LINK) {
      ++i;
      continue;
    }
    const Vec3 p0 = path->points[i - 1];
    const Vec3 p1 = path->points[i];
    const Segment2 seg{p0.x, p0.y, p1.x, p1.y};
    int next = i + 1;
    // Lines are tried in list order, so the one that breaks a segment need not be the one met
    // first along it.
    for (int l = 0; l < breaks->lineCount; ++l) {
      const PathBreakLine& line = breaks->lines[l];
      Vec2 cross{0.0, 0.0};
      if (seg2Intersect(seg, Segment2{line.a.x, line.a.y, line.b.x, line.b.y}, &cross) != 1) continue;
      // Checked before the insertion below, so a full list does not leave an extra point in the
      // path without a break.
      if (breaks->breakCount >= breaks->capacity) return breaks->breakCount;

      // The crossing point, its axis and parameter along the segment.
      Vec3 x = p0;
      double plan = planLength(p0, p1);
      // A segment that is nearly a point in plan has no usable plan share; x then stays at p0.
      if (plan >= 1e-5) {
        double t = std::hypot(cross.x - p0.x, cross.y - p0.y) / plan;
        x = {cross.x, cross.y, p0.z + t * (p1.z - p0.z)};
      }
      const Vec3 a0 = path->axes ? path->axes[i - 1] : kVertical;
      const Vec3 a1 = path->axes ? path->axes[i] : kVertical;
      double len = vec3Distance(p0, p1);
      double along = vec3Distance(p0, x);
      Vec3 axis = a0;
      double param = path->params[i - 1];
      if (len >= 1e-5) {
        // Rounding could push the share above 1 and turn the axis too far. With end axes 30
        // degrees apart, a share of 0.25 allows 7.5 degrees.
        double share = std::min(1.0, along / len);
        double angle = mathAcosClamped(vec3Dot(a0, a1));
        Vec3 turned = a0;
        axisLimitToCone(&turned, a0, a1, angle * share);
        if (std::hypot(turned.x, turned.y) >= 1e-5) axis = turned;
        // Scaled by the segment's own parameter span: 2 along a length of 8 with parameters 10 to
        // 14 gives 10 + 2 * 4 / 8 = 11.
        param += along * (path->params[i] - path->params[i - 1]) / len;
      }

      // The break: an end of the path, a segment end near the crossing, or
      // the crossing inserted.
      int last = path->count - 1;
      int index;
      bool atSegment = false;
      // The path ends are tested first and by parameter, so they win even when a segment end lies
      // closer to the crossing.
      if (param < path->params[0] + 1.0) {
        index = 0;
      } else if (param > path->params[last] - 1.0) {
        index = last;
      } else if (vec3Distance(p0, x) < 0.01) {
        index = i - 1;
        atSegment = true;
      } else if (vec3Distance(p1, x) < 0.01) {
        index = i;
        atSegment = true;
      } else {
        // The scan has already passed the stored breaks, so inserting here does not shift their
        // indices.
        index = pathInsertByParam(path, param, x, pathMakeFlag(PATH_KIND_REGULAR, PATH_CODE_INSERTED), axis, 1);
        if (index < 0) return -1;
        atSegment = true;
      }
      // Skips the piece that starts at the break, which would meet the same line again: a crossing
      // inserted at index 4 sends i to 6, so segment 4 to 5 is not tested. A break at the last
      // point ends the loop; one at point 0 leaves the normal step.
      if (pathBreakListAdd(breaks, index) > 0 && (atSegment || index + 1 > i)) next = index + 2;
      break;
    }
    i = next;
  }
  if (sort) pathStartAtNearestBreak(breaks, path);
  return breaks->breakCount;
}

int pathStartAtNearestBreak(PathBreakList* breaks, ToolPath* path) {
  if (!breaks || !path || path->count < 2 || breaks->breakCount < 1) return 0;
  const Vec3 first = path->points[0];
  const Vec3 end = path->points[path->count - 1];
  // Only a closed path can be turned: its last point repeats the first, which the index arithmetic
  // below relies on.
  if (std::fabs(first.x - end.x) >= 1e-5 || std::fabs(first.y - end.y) >= 1e-5 || std::fabs(first.z - end.z) >= 1e-5)
    return 0;
  int nearest = 0;
  double best = -1.0;
  for (int b = 0; b < breaks->breakCount; ++b) {
    int index = breaks->breaks[b];
    if (index < 0 || index >= path->count) continue;
    double d = vec3Distance(path->points[index], first);
    if (best < 0.0 || d < best) {
      best = d;
      nearest = index;
    }
  }
  if (best < 0.0) return 0;
  pathShiftStart(path, nearest);
  for (int b = 0; b < breaks->breakCount; ++b) {
    int index = breaks->breaks[b] - nearest;
    // One round is count - 1 steps because the closing point is a repeat. With count 11 and
    // nearest 4, breaks {2, 4, 8} become {8, 0, 4}, hence the sort.
    if (index < 0) index += path->count - 1;
    breaks->breaks[b] = index;
  }
  std::sort(breaks->breaks, breaks->breaks + breaks->breakCount);
  pathSetArcParams(path);
  return 1;
}

// ---- splicing ----------------------------------------------------------------------

int pathSpliceAfter(ToolPath* path, int k, const ToolPath* loop) {
  if (!path || !loop || k < 1 || k >= path->count) return -1;
  if (loop->count == 0) return 1;
  // A loop with a non-finite value would land anywhere: refused unchanged.
  if (!finiteLoop(loop)) return -1;
  const int m = loop->count, n = path->count;
  if (pathReserve(path, n + m) < 0) return -1;
  const double lift = loop->params[m - 1];
  // With path parameters 0, 5, 9, k = 2 and loop parameters 1, 4, the lift is 4 and the base 5,
  // giving 0, 5, 6, 9, 13.
  for (int i = k; i < n; ++i) path->params[i] += lift;
  const double base = path->params[k - 1];
  // The loop goes in front of point k in its own order. (Placed by parameter
  // with the usual 1e-5 tolerance, a loop point on point k - 1 would go in
  // front of it, and loop points within 1e-5 of each other would swap.)
  const size_t tail = static_cast<size_t>(n - k);
  // The tail must move before the loop is written over its old place. Old and new ranges overlap
  // when the tail is longer than the loop, hence memmove.
  std::memmove(path->points + k + m, path->points + k, tail * sizeof(Vec3));
  std::memmove(path->params + k + m, path->params + k, tail * sizeof(double));
  std::memmove(path->flags + k + m, path->flags + k, tail * sizeof(uint16_t));
  if (path->axes) {
    std::memmove(path->axes + k + m, path->axes + k, tail * sizeof(Vec3));
    std::memmove(path->bytes + k + m, path->bytes + k, tail * sizeof(uint8_t));
  }
  for (int j = 0; j < m; ++j) {
    const int at = k + j;
    path->points[at] = loop->points[j];
    path->params[at] = base + loop->params[j];
    path->flags[at] = pathStoredFlag(loop->flags[j]);
    if (path->axes) {
      path->axes[at] = loop->axes ? loop->axes[j] : kVertical;
      path->bytes[at] = 1;
    }
  }
  path->count = n + m;
  return 1;
}
