/*
 * Gives each thread its own path to append to, then joins those paths with the main one in a k-way
 * merge by parameter. Each list and the path itself become a source with a reading position, and
 * the foremost head is taken until all are used up. Merging leaves the lists filled, so they must
 * be reset before the next loop or their old points would be merged again.
 */
#include "surface/thread_path_lists.h"

#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

ThreadPathLists* threadPathListsCreate(int32_t n) {
  if (n < 1) n = 1;
  ThreadPathLists* t = static_cast<ThreadPathLists*>(memAllocZero(sizeof(ThreadPathLists)));
  if (!t) return nullptr;
  t->lists = static_cast<ToolPath**>(memAllocZero(sizeof(ToolPath*) * static_cast<size_t>(n)));
  if (!t->lists) {
    memFree(t);
    return nullptr;
  }
  // Set before the loop so that threadPathListsFree, called when a path cannot be made, reaches
  // the lists already created.
  t->count = t->countAgain = n;
  for (int32_t i = 0; i < n; ++i) {
    t->lists[i] = pathCreate(1000, 1);
    if (!t->lists[i]) {
      threadPathListsFree(t);
      return nullptr;
    }
  }
  return t;
}

void threadPathListsFree(ThreadPathLists* lists) {
  if (!lists) return;
  if (lists->lists)
    for (int32_t i = 0; i < lists->count; ++i) pathFree(lists->lists[i]);
  memFree(lists->lists);
  memFree(lists);
}

void threadPathListsReset(ThreadPathLists* lists) {
  if (!lists) return;
  for (int32_t i = 0; i < lists->count; ++i)
    if (lists->lists[i]) lists->lists[i]->count = 0;
}

namespace {

// Judged by the end points alone; fewer than two points, or equal ends, count as ascending.
bool descendingPath(const ToolPath* p) {
  return p->count >= 2 && p->params[p->count - 1] < p->params[0];
}

// Reading position in one source, walking it in the merged order: a list whose
// own order runs against the path's is read from its end.
struct Source {
  const ToolPath* path;
  int next;
  int step;
  bool done() const { return next < 0 || next >= path->count; }
};

Source sourceOf(const ToolPath* p, bool down) {
  bool reverse = p->count >= 2 && descendingPath(p) != down;
  return reverse ? Source{p, p->count - 1, -1} : Source{p, 0, 1};
}

}  // namespace

int threadPathListsMerge(ThreadPathLists* lists, ToolPath* path) {
  if (!lists || !path) return -1;
  int64_t total = path->count;
  for (int32_t i = 0; i < lists->count; ++i) total += lists->lists[i]->count;
  if (total == path->count) return 0;
  if (total > INT32_MAX) return -1;
  bool down = descendingPath(path);
  if (path->count < 2)  // no order of its own: take the first ordered list's
    for (int32_t i = 0; i < lists->count; ++i)
      if (lists->lists[i]->count >= 2) {
        down = descendingPath(lists->lists[i]);
        break;
      }
  ToolPath* merged = pathAlloc(static_cast<int32_t>(total), path->axes != nullptr);
  if (!merged) return -1;
  std::vector<Source> sources;
  sources.reserve(static_cast<size_t>(lists->count) + 1);
  for (int32_t i = 0; i < lists->count; ++i) sources.push_back(sourceOf(lists->lists[i], down));
  sources.push_back(Source{path, 0, 1});
  const size_t own = sources.size() - 1;
  const Vec3 up{0, 0, 1};
  bool tookListPoint = false;
  for (;;) {
    size_t pick = sources.size();
    double best = 0.0;
    for (size_t s = 0; s < sources.size(); ++s) {
      if (sources[s].done()) continue;
      double x = sources[s].path->params[sources[s].next];
      if (pick == sources.size() || (down ? x > best : x < best)) {
        pick = s;
        best = x;
      }
    }
    if (pick == sources.size()) break;
    Source& src = sources[pick];
    const ToolPath* p = src.path;
    int k = src.next;
    src.next += src.step;
    // Measured from the last stored point, not the last one read: of 0, 1.5e-5 and 3e-5 the middle
    // one is dropped and the third kept.
    if (merged->count > 0 && std::fabs(best - merged->params[merged->count - 1]) < 2e-5) continue;
    const Vec3& axis = p->axes ? p->axes[k] : up;
    uint8_t byte = p->axes ? p->bytes[k] : 0;
    pathAppend(merged, best, p->points[k], p->flags[k], axis, byte);  // room for all: cannot fail
    if (pick != own) tookListPoint = true;
  }
  // A list point that merely displaces the path's own point at the same parameter leaves the count
  // as it was and gives 0, which ends a caller's loop that runs until nothing is added.
  bool changed = merged->count != path->count;
  // Swapping the members keeps the caller's ToolPath pointer valid, while the old arrays go with
  // merged.
  std::swap(path->capacity, merged->capacity);
  std::swap(path->count, merged->count);
  std::swap(path->points, merged->points);
  std::swap(path->axes, merged->axes);
  std::swap(path->bytes, merged->bytes);
  std::swap(path->params, merged->params);
  std::swap(path->flags, merged->flags);
  pathFree(merged);
  return tookListPoint && changed ? 1 : 0;
}
