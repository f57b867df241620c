/*
 * Keeps tool paths as parallel arrays, one slot per point in each, and adds, copies, rearranges
 * and measures those points. New points go through insertAt, which grows the arrays, opens a gap
 * and fills it; in-place rearrangement moves the arrays together so that one index keeps meaning
 * one point. Searches by parameter rely on the parameters running in one direction, so that order
 * must hold again before the next search once a path has been turned or edited. pathFindParam and
 * pathFindOrInsertAtParam each leave an index in per-thread state; pathLastFoundIndex reads the
 * second one, and pathResetRun clears both.
 */
#include "geometry/toolpath.h"

#include "framework/mem.h"
#include "geometry/axis.h"
#include "geometry/growlist.h"
#include "macros/macro_path.h"

#include <algorithm>
#include <cmath>

namespace {

// Search state of pathFindParam and pathFindOrInsertAtParam, one per thread so
// that paths on different threads never share it.
struct PathSearchState {
  int cursor = -1;     // index of the last pathFindParam hit
  int lastFound = -1;  // index of the last pathFindOrInsertAtParam
};
thread_local PathSearchState pathSearch;

const Vec3 kVertical{0, 0, 1};

bool inPath(const ToolPath* path, int index) { return path && index >= 0 && index < path->count; }

uint16_t storedFlag(uint16_t flag) { return pathStoredFlag(flag); }

// Compares just the two ends, so the answer costs no scan but holds only for monotonic parameters.
// An empty path, a single point and equal ends count as ascending.
bool descending(const ToolPath* path) {
  return path->count >= 2 && path->params[path->count - 1] < path->params[0];
}

// Grows every array to `next` slots; the capacity is stored only when every
// array succeeded.
bool growTo(ToolPath* path, int32_t next) {
  if (!growArray(&path->params, next) || !growArray(&path->flags, next) || !growArray(&path->points, next))
    return false;
  if (path->axes && (!growArray(&path->axes, next) || !growArray(&path->bytes, next))) return false;
  // When a later array fails to grow, earlier ones may already be longer. The old capacity is
  // still a valid bound for each array, so the path stays usable.
  path->capacity = next;
  return true;
}

// Grows every array to trunc(capacity * 1.5) (at least one more slot).
bool pathMakeRoom(ToolPath* path) {
  if (path->count < path->capacity) return true;
  int32_t next = growNextCapacity(path->capacity, 1.5, 0.0);
  return next != 0 && growTo(path, next);
}

void storePoint(ToolPath* path, int i, double param, const Vec3& point, uint16_t flag, const Vec3& axis,
                uint8_t byte) {
  path->params[i] = param;
  path->points[i] = point;
  // A link loses its code here: 0x0232 (kind 2, code 50) is stored as 0x0200, and
  // pathPointHasFeedCode then gives 0 for that point.
  path->flags[i] = storedFlag(flag);
  if (path->axes) {
    path->axes[i] = axis;
    path->bytes[i] = byte;
  }
}

// Copies point i of `from` into slot n of `to` (whose arrays match `from`'s).
void copySlot(ToolPath* to, int n, const ToolPath* from, int i) {
  to->params[n] = from->params[i];
  to->flags[n] = from->flags[i];
  to->points[n] = from->points[i];
  if (from->axes) {
    to->axes[n] = from->axes[i];
    to->bytes[n] = from->bytes[i];
  }
}

// Applies fn to every per-point array of the path.
template <class Fn>
void eachArray(ToolPath* path, Fn fn) {
  // The arrays are passed by pointer value, so fn may move elements but cannot replace an array. A
  // new per-point array has to be added here and also in growTo, storePoint, copySlot, pathAlloc
  // and pathFree, or it falls out of step with the points.
  fn(path->params);
  fn(path->flags);
  fn(path->points);
  if (path->axes) {
    fn(path->axes);
    fn(path->bytes);
  }
}

// Opens a gap at `index` by moving points index .. count - 1 up by one.
void openGap(ToolPath* path, int index) {
  int end = path->count;
  if (end <= index) return;
  // Needs one free slot beyond count, which pathMakeRoom provides. The copy runs from the end
  // because source and target overlap: with count 4 and index 1, points 3, 2, 1 go to slots 4, 3,
  // 2 in that order.
  eachArray(path, [index, end](auto* a) { std::copy_backward(a + index, a + end, a + end + 1); });
}

int insertAt(ToolPath* path, int index, double param, const Vec3& point, uint16_t flag, const Vec3& axis,
             uint8_t byte) {
  // Copies first: the caller's values may lie in the arrays that move.
  Vec3 p = point, a = axis;
  // Room is made before anything moves, so a failed growth leaves the points and the count as they
  // were.
  if (!pathMakeRoom(path)) return -1;
  openGap(path, index);
  storePoint(path, index, param, p, flag, a, byte);
  ++path->count;
  return index;
}

template <class T>
void rotateClosed(T* a, int count, int n) {
  // As n single steps: [a1 .. a(c-1)] turned to start at a(n), then the new
  // first point copied into the last slot.
  std::rotate(a + 1, a + n, a + count);
  // Slot 0 repeats the closing point and is overwritten here. For A B C D A and n = 2 the rotation
  // gives A C D A B, this copy gives C D A B B, and the last assignment closes the path as C D A B
  // C. The caller guarantees 0 < n < count.
  std::copy(a + 1, a + count, a);
  a[count - 1] = a[0];
}

}  // namespace

// ---- creation and release ------------------------------------------------------

ToolPath* pathAlloc(int32_t capacity, int withAxes) {
  if (capacity < 0) capacity = 0;
  ToolPath* path = static_cast<ToolPath*>(memAllocZero(sizeof(ToolPath)));
  if (!path) return nullptr;
  size_t n = static_cast<size_t>(capacity);
  path->params = static_cast<double*>(memAllocZero(n * sizeof(double)));
  // Each array is requested only if the one before it succeeded. Since the header starts zeroed,
  // arrays that were not reached stay null, and pathFree can release a half-built path.
  path->flags = path->params ? static_cast<uint16_t*>(memAllocZero(n * sizeof(uint16_t))) : nullptr;
  path->points = path->flags ? static_cast<Vec3*>(memAllocZero(n * sizeof(Vec3))) : nullptr;
  bool ok = path->points != nullptr;
  if (ok && withAxes) {
    path->axes = static_cast<Vec3*>(memAllocZero(n * sizeof(Vec3)));
    path->bytes = path->axes ? static_cast<uint8_t*>(memAllocZero(n)) : nullptr;
    ok = path->bytes != nullptr;
  }
  if (!ok) {
    pathFree(path);
    return nullptr;
  }
  path->capacity = capacity;
  return path;
}

ToolPath* pathCreate(int32_t requested, int withAxes) {
  int32_t capacity = std::min(requested, PATH_MAX_CAPACITY);
  ToolPath* path = pathAlloc(capacity, withAxes);
  // A request for 100000 is tried with 40000 slots and then with 4000; a request for 5 falls back
  // to 1. The result may thus hold fewer slots than asked for, and callers rely on insertAt to
  // grow it.
  if (!path) path = pathAlloc(std::max(capacity / 10, 1), withAxes);
  return path;
}

int pathFree(ToolPath* path) {
  if (!path) return 0;
  memFree(path->points);
  memFree(path->axes);
  memFree(path->bytes);
  memFree(path->flags);
  memFree(path->params);
  memFree(path);
  return 1;
}

ToolPath* pathFromMacro(const MacroPath* macro) {
  if (!macro) return nullptr;
  int n = std::max(macro->count, 0);
  ToolPath* path = pathCreate(n, 1);
  if (!path) return nullptr;
  for (int i = 0; i < n; ++i) {
    const Vec3& axis = macro->pointAxes ? macro->pointAxes[i] : kVertical;
    // The index serves as a provisional parameter; the loop at the end replaces it.
    if (pathAppend(path, i, macro->points[i], 0, axis, 1) < 0) {
      pathFree(path);
      return nullptr;
    }
  }
  // Reversal comes before the distances are summed, so the parameters rise from 0 in the final
  // order for an approach too.
  if (macro->type == kMacroApproach) pathReverse(path);
  double s = 0.0;
  for (int i = 0; i < path->count; ++i) {
    // Height does not count, so a purely vertical move gives two points the same parameter.
    if (i > 0) s += vec2Distance(path->points[i - 1], path->points[i]);
    path->params[i] = s;
  }
  return path;
}

// ---- adding points ----------------------------------------------------------------

int pathReserve(ToolPath* path, int32_t capacity) {
  if (!path) return -1;
  // A capacity at or below the present one, zero and negative values included, succeeds without
  // touching the arrays; they never shrink here.
  if (capacity <= path->capacity) return 1;
  return growTo(path, capacity) ? 1 : -1;
}

int pathAppend(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis, uint8_t byte) {
  if (!path) return -1;
  return insertAt(path, path->count, param, point, flag, axis, byte);
}

int pathInsertByParam(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis,
                      uint8_t byte) {
  if (!path) return -1;
  bool down = descending(path);
  int i = path->count - 1;
  // The tolerance is subtracted for both directions, which puts equal parameters on different
  // sides. Inserting 1 into 0, 1, 2 gives index 1, before the equal point; inserting 1 into 2, 1,
  // 0 gives index 2, after it.
  double bound = param - kPathParamTol;
  while (i >= 0 && !(down ? path->params[i] > bound : path->params[i] < bound)) --i;
  return insertAt(path, i + 1, param, point, flag, axis, byte);
}

int pathInsertByParamBinary(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis,
                            uint8_t byte) {
  if (!path) return -1;
  int n = path->count;
  // Handled first because the tests below read the first and last parameters.
  if (n == 0) return insertAt(path, 0, param, point, flag, axis, byte);
  bool down = descending(path);
  // "before" in the path's direction; a parameter equal to x stays before x.
  auto before = [down](double x, double p) { return down ? x > p : x < p; };
  if (!before(param, path->params[n - 1])) return insertAt(path, n, param, point, flag, axis, byte);
  if (before(param, path->params[0])) return insertAt(path, 0, param, point, flag, axis, byte);
  // From here the path has at least two points, since the two end tests settle a single one. The
  // new point belongs after lo and before hi throughout the loop. Inserting 1 into 0, 1, 1, 2
  // moves lo to 1 and then 2, so the point lands at index 3, behind both equals.
  int lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    if (before(param, path->params[mid]))
      hi = mid;
    else
      lo = mid;
  }
  return insertAt(path, lo + 1, param, point, flag, axis, byte);
}

// ---- copies and rearrangement ---------------------------------------------------

int pathCopy(ToolPath* dest, const ToolPath* src) {
  if (!dest || !src) return -1;
  // Must come before the count is cleared, or copying a path onto itself would empty it.
  if (dest == src) return 1;
  dest->count = 0;
  dest->id = src->id;
  for (int i = 0; i < src->count; ++i) {
    const Vec3& axis = src->axes ? src->axes[i] : kVertical;
    uint8_t byte = src->axes ? src->bytes[i] : 0;
    // A failure part way leaves the destination with the points copied so far.
    if (pathAppend(dest, src->params[i], src->points[i], src->flags[i], axis, byte) < 0) return -1;
  }
  return 1;
}

int pathCopyRange(ToolPath* dest, const ToolPath* src, int first, int last) {
  if (!dest || !src || dest == src) return -1;
  // A range with last below first is accepted whatever the indices are, and it leaves an empty
  // destination.
  if (last >= first && (first < 0 || last >= src->count)) return -1;
  dest->count = 0;
  dest->id = src->id;
  // In the source's order, every value as it stands: a search by parameter
  // would swap points whose parameters are equal or within the tolerance (a
  // link point and a cutting point at one place).
  for (int i = first; i <= last; ++i) {
    const Vec3& axis = src->axes ? src->axes[i] : kVertical;
    uint8_t byte = src->axes ? src->bytes[i] : 0;
    int n = insertAt(dest, dest->count, src->params[i], src->points[i], src->flags[i], axis, byte);
    if (n < 0) return -1;
    // insertAt clears the code of a link point. Writing the source word again keeps a code that
    // pathSetPointKind left on a point when turning it into a link.
    dest->flags[n] = src->flags[i];
  }
  return 1;
}

int pathCopyCompact(const ToolPath* src, ToolPath* dest) {
  if (!src || !dest) return -1;
  // New arrays first, so a failure leaves the destination as it was (and the
  // source may be the destination itself).
  ToolPath* fresh = pathAlloc(src->count, src->axes != nullptr);
  if (!fresh) return -1;
  int n = 0;
  for (int i = 0; i < src->count; ++i) {
    if (pathFlagKind(src->flags[i]) == PATH_KIND_REMOVED) continue;
    copySlot(fresh, n++, src, i);
  }
  ToolPath* next = dest->next;
  // Read before the swap, because the source may be the destination, whose header is about to be
  // exchanged. The list pointer is saved for the same reason: the swap would replace it with the
  // null of the fresh path.
  int32_t id = src->id;
  std::swap(*dest, *fresh);
  pathFree(fresh);  // the destination's old arrays
  dest->count = n;
  dest->id = id;
  dest->next = next;
  return 1;
}

void pathRemoveMarked(ToolPath* path) {
  if (!path) return;
  int n = 0;
  for (int i = 0; i < path->count; ++i) {
    if (pathFlagKind(path->flags[i]) == PATH_KIND_REMOVED) continue;
    // The write index n never passes the read index i, so no unread point is overwritten. With
    // kinds 0, 3, 0, point 2 moves to slot 1 and the count becomes 2.
    if (n != i) copySlot(path, n, path, i);
    ++n;
  }
  path->count = n;
}

void pathReverse(ToolPath* path) {
  if (!path) return;
  int n = path->count;
  // Parameters are reversed along with the points, so an ascending path becomes descending. The
  // insertion functions handle both directions, while pathFindParam and pathPointAtParam expect
  // ascending values; pathSetArcParams makes them rise again.
  eachArray(path, [n](auto* a) { std::reverse(a, a + n); });
  if (path->id != 0) path->id = -path->id;
}

void pathShiftStart(ToolPath* path, int n) {
  if (!path || n <= 0 || n >= path->count) return;
  int c = path->count;
  bool closed = vec3Distance(path->points[0], path->points[c - 1]) < 0.1;
  if (!closed) {
    eachArray(path, [c, n](auto* a) { std::copy(a + n, a + c, a); });
    path->count = c - n;
    return;
  }
  // Parameters turn with their points: 0, 1, 2, 3 with n = 2 becomes 2, 3, 1, 2. They need setting
  // again, for instance by pathSetArcParams, before a search by parameter.
  eachArray(path, [c, n](auto* a) { rotateClosed(a, c, n); });
}

void pathRemoveRange(ToolPath* path, int a, int b) {
  if (!path || b < a || a < 0 || a >= path->count) return;
  int c = path->count;
  if (b >= c) b = c - 1;
  // With 6 points, a = 1 and b = 3, points 4 and 5 move to slots 1 and 2 and the count becomes 3.
  // When b is the last point nothing moves and the count alone cuts the tail.
  eachArray(path, [c, a, b](auto* arr) { std::copy(arr + b + 1, arr + c, arr + a); });
  path->count = c - (b - a + 1);
}

namespace {

void markLinksRaise(ToolPath* path) {
  int c = path->count;
  // Within each run of non-link points z never falls below the run's maximum so far.
  double top = 0.0;
  bool inRun = false;
  for (int i = 0; i < c; ++i) {
    if (pathPointKind(path, i) == PATH_KIND_LINK) {
      inRun = false;
      continue;
    }
    // The first point of a run sets the maximum itself, so heights below zero work and nothing
    // carries over from the previous run. Heights 5, 3, 7, 6 become 5, 5, 7, 7.
    if (!inRun || path->points[i].z > top) top = path->points[i].z;
    path->points[i].z = top;
    inRun = true;
  }
  int first = 0;
  while (first < c && (pathPointKind(path, first) == PATH_KIND_LINK || pathPointKind(path, first) == PATH_KIND_REMOVED))
    ++first;
  int link = first + 1;
  while (link < c && pathPointKind(path, link) != PATH_KIND_LINK) ++link;
  // Only the first run survives as cutting points: kinds 2, 0, 0, 2, 0, 0 become 2, 0, 0, 2, 2, 2.
  // If no further link follows that run, the loop has nothing to mark.
  for (int i = link + 1; i < c; ++i) pathSetPointKind(path, i, PATH_KIND_LINK);
}

void markLinksShortRuns(ToolPath* path) {
  int c = path->count;
  // 1. Single points between links, and rising points.
  int visited = 0;
  for (int i = 0; i < c; ++i) {
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    ++visited;
    bool last = i == c - 1;
    if (visited == 1 && (last || pathPointKind(path, i + 1) == PATH_KIND_LINK)) {
      pathSetPointKind(path, i, PATH_KIND_LINK);
      visited = 0;
    } else if (!last && path->points[i + 1].z > path->points[i].z + 1e-5) {
      // The mark goes on the lower point of a rising pair, not on the point that is reached.
      pathSetPointKind(path, i, PATH_KIND_TEMP);
      visited = 0;
    }
  }
  // 2. Rising groups that climb less than 1 in total are not marked.
  int i = 1;
  while (i < c - 1) {
    if (pathPointKind(path, i) != PATH_KIND_TEMP) {
      ++i;
      continue;
    }
    double climb = 0.0;
    int m = i;
    for (; m < c - 1; ++m) {
      // Added before the kind is tested, so the step to the first unmarked point counts as well;
      // that step is the last rise, as marks sit on the lower points. For heights 0, 0, 0.4, 0.8,
      // 0.8 with points 1 and 2 marked the climb is 0 + 0.4 + 0.4 = 0.8, and both marks are taken
      // back. They return as regular, whatever kind they had before marking.
      climb += std::fabs(path->points[m].z - path->points[m - 1].z);
      if (pathPointKind(path, m) != PATH_KIND_TEMP) break;
    }
    if (climb < 1.0)
      for (int k = i; k <= m && k < c - 1; ++k)
        if (pathPointKind(path, k) == PATH_KIND_TEMP) pathSetPointKind(path, k, PATH_KIND_REGULAR);
    i = m + 1;
  }
  // 3. Runs shorter than 1 become marks.
  int start = 0;
  while (start < c) {
    int k = pathPointKind(path, start);
    if (k == PATH_KIND_LINK || k == PATH_KIND_TEMP) {
      ++start;
      continue;
    }
    int end = start;
    double len = 0.0;
    while (end + 1 < c && pathPointKind(path, end + 1) != PATH_KIND_LINK &&
           pathPointKind(path, end + 1) != PATH_KIND_TEMP) {
      len += vec3Distance(path->points[end], path->points[end + 1]);
      ++end;
    }
    // Three points 0.4 apart measure 0.8 and are marked; 0.6 apart they measure 1.2 and stay. A
    // point standing alone between marks or links has length 0 and is marked.
    if (len < 1.0)
      for (int q = start; q <= end; ++q) pathSetPointKind(path, q, PATH_KIND_TEMP);
    start = end + 1;
  }
  // 4. Every mark becomes a link.
  for (int q = 0; q < c; ++q)
    if (pathPointKind(path, q) == PATH_KIND_TEMP) pathSetPointKind(path, q, PATH_KIND_LINK);
}

}  // namespace

void pathMarkLinks(ToolPath* path, int mode) {
  if (!path) return;
  if (mode == 2)
    markLinksRaise(path);
  else if (mode == 3)
    markLinksShortRuns(path);
}

// ---- queries --------------------------------------------------------------------

int pathFindParam(const ToolPath* path, double x, Vec3* outPoint, Vec3* outAxis, int* outHasAxis) {
  if (!path || path->count <= 0 || path->count + 1 >= path->capacity) return -1;
  int c = path->count;
  // The cursor may come from another, longer path: taken modulo this count.
  int probe = pathSearch.cursor + 1;
  if (probe < 0 || probe >= c) probe = probe < 0 ? 0 : probe % c;
  int hit = -1;
  if (std::fabs(path->params[probe] - x) < kPathParamTol) {
    hit = probe;
  } else {
    for (int i = c - 1; i >= 0; --i) {
      // Ascending order lets the backward scan stop as soon as a parameter falls below x by more
      // than the tolerance.
      if (path->params[i] < x - kPathParamTol) break;
      if (std::fabs(path->params[i] - x) < kPathParamTol) {
        hit = i;
        break;
      }
    }
  }
  // A miss stores -1, so the next search on this thread probes point 0 first.
  pathSearch.cursor = hit;
  if (hit < 0) return -1;
  if (outPoint) *outPoint = path->points[hit];
  // On a path without axes outAxis is left untouched, so the caller has to look at this value
  // before using it.
  if (outHasAxis) *outHasAxis = 0;
  if (path->axes && path->bytes) {
    if (outAxis) *outAxis = path->axes[hit];
    if (outHasAxis) *outHasAxis = 1;
  }
  return hit;
}

int pathFindOrInsertAtParam(ToolPath* path, double x, double tolerance) {
  // Cleared before any check, so each failing return leaves -1 for pathLastFoundIndex.
  pathSearch.lastFound = -1;
  if (!path) return -1;
  int c = path->count;
  int kind = c > 0 ? pathPointKind(path, 0) : 0;
  bool down = descending(path);
  // The first point at or past x within the slack, in the path's direction:
  // on falling parameters the slack lies above x, so the last point is found
  // as on a rising path.
  int i = 1;
  while (i < c && !(down ? path->params[i] < x + kPathParamTol : path->params[i] > x - kPathParamTol)) ++i;
  if (i >= c) return -1;
  double p0 = path->params[i - 1], p1 = path->params[i];
  // The interpolation below divides by this difference.
  if (std::fabs(p1 - p0) < kPathParamTol) return -1;
  // The start of the segment is tested first, so it wins when the tolerance reaches both ends.
  if (std::fabs(x - p0) < tolerance) {
    pathSearch.lastFound = i - 1;
    return 0;
  }
  if (std::fabs(p1 - x) < tolerance) {
    pathSearch.lastFound = i;
    return 0;
  }
  // Holds in both directions: x = 3 between 2 and 6 gives 0.25, and between 6 and 2 it gives (3 -
  // 6) / (2 - 6) = 0.75.
  double t = (x - p0) / (p1 - p0);
  Vec3 point = vec3Add(vec3Scale(1.0 - t, path->points[i - 1]), vec3Scale(t, path->points[i]));
  // Until the caller sets it, the new point carries its predecessor's axis.
  Vec3 axis = path->axes ? path->axes[i - 1] : kVertical;
  // The insertion makes its own search with its own tolerance, so the index is taken from its
  // result and not from i. If the first point is a link, the new point is stored as a link too and
  // its code is cleared.
  int index = pathInsertByParam(path, x, point, pathMakeFlag(kind, PATH_CODE_INSERTED), axis, 1);
  if (index < 0) return -1;
  pathSearch.lastFound = index;
  return 1;
}

// Belongs to the path searched last on this thread. Later insertions or removals shift points
// without adjusting it, so it should be read straight after the search.
int pathLastFoundIndex() { return pathSearch.lastFound; }

namespace {

// Segment of x on an ascending path: start index and the parameter fraction
// (0 at the start point). -1 when outside or empty.
int segmentAtParam(const ToolPath* path, double x, double* fraction) {
  if (!path || path->count <= 0) return -1;
  int c = path->count;
  if (x < path->params[0] - kPathParamTol || x > path->params[c - 1] + kPathParamTol) return -1;
  // A point's own parameter selects the segment that ends there: with 0, 1, 2 and x = 1 the result
  // is index 0 and fraction 1. Index 0 with fraction 0 comes from x = 0. A non-zero fraction
  // implies that point i + 1 exists, which both callers depend on.
  int i = 1;
  while (i < c && !(path->params[i] > x - kPathParamTol)) ++i;
  if (i >= c) {
    // Only the last point itself is left (a single point, or x at the upper margin).
    *fraction = 0.0;
    return c - 1;
  }
  double p0 = path->params[i - 1], p1 = path->params[i];
  if (std::fabs(x - p0) < kPathParamTol || p1 == p0) {
    *fraction = 0.0;
  } else {
    *fraction = (x - p0) / (p1 - p0);
  }
  return i - 1;
}

}  // namespace

int pathPointAtParam(const ToolPath* path, double x, Vec3* outPoint) {
  double t = 0.0;
  int i = segmentAtParam(path, x, &t);
  if (i < 0) return -1;
  // More than a shortcut: for the last index there is no point i + 1 to read. The exact comparison
  // works because segmentAtParam assigns a literal 0.0 in those cases.
  if (t == 0.0)
    *outPoint = path->points[i];
  else
    *outPoint = vec3Add(path->points[i], vec3Scale(t, vec3Sub(path->points[i + 1], path->points[i])));
  return i;
}

int pathPointAxisAtParam(const ToolPath* path, double x, Vec3* outPoint, Vec3* outAxis) {
  if (!path || !path->axes) return -1;
  double t = 0.0;
  int i = segmentAtParam(path, x, &t);
  if (i < 0) return -1;
  pathPointAtParam(path, x, outPoint);
  if (t == 0.0) {
    *outAxis = path->axes[i];
    return 1;
  }
  const Vec3& a = path->axes[i];
  const Vec3& b = path->axes[i + 1];
  // Taking the angle from the dot product requires unit axes. Axes 60 degrees apart with t = 0.25
  // give a turn of 15 degrees from the start axis.
  double angle = mathAcosClamped(vec3Dot(a, b));
  axisRotateToward(outAxis, a, b, angle * t);
  return 1;
}

double* pathSetArcParams(ToolPath* path) {
  if (!path || path->count <= 0) return nullptr;
  double s = 0.0;
  path->params[0] = 0.0;
  for (int i = 1; i < path->count; ++i) {
    s += vec3Distance(path->points[i - 1], path->points[i]);
    // Coinciding neighbours receive equal parameters. The returned array still belongs to the
    // path, so the caller must not free it.
    path->params[i] = s;
  }
  return path->params;
}

double pathLengthNoLinks(const ToolPath* path) {
  if (!path) return 0.0;
  double s = 0.0;
  for (int i = 1; i < path->count; ++i)
    if (pathPointKind(path, i - 1) != PATH_KIND_LINK && pathPointKind(path, i) != PATH_KIND_LINK)
      s += vec3Distance(path->points[i - 1], path->points[i]);
  return s;
}

double pathRangeLength(const ToolPath* path, int a, int b) {
  if (!path || path->count < 2) return 0.0;
  if (a < 0) a = 0;
  if (b > path->count - 1) b = path->count - 1;
  double s = 0.0;
  for (int i = a; i < b; ++i) s += vec3Distance(path->points[i], path->points[i + 1]);
  return s;
}

double pathChordDeviation(const ToolPath* path, int a, int b) {
  if (!inPath(path, a) || !inPath(path, b)) return 0.0;
  Vec3 chord = vec3Sub(path->points[b], path->points[a]);
  double len = vec3Length(chord);
  if (len < kGeomTol) return 0.0;
  Vec3 u = vec3Scale(1.0 / len, chord);
  double worst = 0.0;
  for (int i = a + 1; i < b; ++i) {
    Vec3 v = vec3Sub(path->points[i], path->points[a]);
    double lv = vec3Length(v);
    // The cosine is taken absolute, so a point behind a passes as long as it stays near the line.
    // With a at the origin and the chord along x, (3, 1, 0) has cosine 0.95 and deviates by 1,
    // while (1, 3, 0) has 0.32 and ends the search with 1e5. Points almost on a skip the test, as
    // their direction would need a division by nearly zero.
    if (lv >= kGeomTol && std::fabs(vec3Dot(v, u) / lv) < 0.5) return 1e5;
    worst = std::max(worst, vec3CrossLength(v, u));
  }
  return worst;
}

int pathFindNeighbours(const ToolPath* path, int index, int* outBefore, int* outAfter) {
  if (!path) return -1;
  auto usable = [path](int i) {
    int k = pathPointKind(path, i);
    return k != PATH_KIND_REMOVED && k != PATH_KIND_SKIP;
  };
  bool before = false, after = false;
  // The index itself is not examined and may lie outside the path: -1 searches forward from point
  // 0, and count searches backward from the last point.
  for (int i = std::min(index, path->count) - 1; i >= 0; --i)
    if (usable(i)) {
      *outBefore = i;
      before = true;
      break;
    }
  for (int i = std::max(index + 1, 0); i < path->count; ++i)
    if (usable(i)) {
      *outAfter = i;
      after = true;
      break;
    }
  return before && after ? 0 : -1;
}

int pathNextRegular(const ToolPath* path, int index, int* outIndex) {
  if (!path) return 0;
  // Starting with index -1 and passing each result back in visits the accepted points in order.
  // Unlike pathFindNeighbours, this accepts kind 6 but passes over links and collisions.
  for (int i = std::max(index + 1, 0); i < path->count; ++i) {
    int k = pathPointKind(path, i);
    if (k != PATH_KIND_LINK && k != PATH_KIND_REMOVED && k != PATH_KIND_COLLISION) {
      *outIndex = i;
      return 1;
    }
  }
  return 0;
}

int pathIsRunEnd(const ToolPath* path, int index) {
  if (!inPath(path, index)) return 0;
  // Tested first because the next line reads the flag of the following point.
  if (index == path->count - 1) return 1;
  return pathPointKind(path, index + 1) == PATH_KIND_LINK ? 1 : 0;
}

int pathKindsDiffer(const ToolPath* path, int a, int b) {
  if (!inPath(path, a) || !inPath(path, b)) return 0;
  int ka = pathPointKind(path, a), kb = pathPointKind(path, b);
  // Differences between other kinds do not count: kinds 0 and 1 give 0, while 2 and 0, or 2 and 4,
  // give 1.
  for (int k : {PATH_KIND_LINK, PATH_KIND_OUTSIDE, PATH_KIND_ALT_GAP})
    if ((ka == k) != (kb == k)) return 1;
  return 0;
}

int pathPointHasFeedCode(const ToolPath* path, int index) {
  if (!inPath(path, index) || !path->axes || !path->bytes) return 0;
  int code = pathPointCode(path, index);
  return code >= PATH_CODE_FEED_FIRST && code <= PATH_CODE_FEED_LAST ? 1 : 0;
}

int pathPointHasFeedAlias(const ToolPath* path, int index) {
  if (!inPath(path, index)) return 0;
  int code = pathPointCode(path, index);
  return code >= PATH_CODE_FEED_FIRST && code < PATH_CODE_FEED_LAST ? 1 : 0;
}

const char* pathPointFeedAlias(const ToolPath* path, int index) {
  static const char* const kAliases[] = {"FX", "highFeedrate", "rampFeedrate", "slotFeedrate", ""};
  if (!pathPointHasFeedCode(path, index)) return nullptr;
  // The check above keeps the index within 0 to 4; code 52 reads entry 2, "rampFeedrate".
  // Extending the code range needs a matching table entry.
  return kAliases[pathPointCode(path, index) - PATH_CODE_FEED_FIRST];
}

int pathPointByte(const ToolPath* path, int index) {
  if (!inPath(path, index) || !path->bytes) return 0;
  return path->bytes[index];
}

double pathPointFeedFactor(const ToolPath* path, int index) {
  if (!inPath(path, index) || !path->axes) return 0.0;
  // Reads the axis slot without looking at the point's code, so the value is a feed factor only
  // where the path's creator stored one there; a vertical tool axis gives 0.
  return path->axes[index].x;
}

// Affects the calling thread alone; other threads keep their cursors.
void pathResetRun() { pathSearch = PathSearchState(); }
