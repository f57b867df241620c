/*
 * Turns each boundary ring into a closed tool path and sends the collected paths to the sequence
 * output. A path comes in from a point off the entry, runs round the ring back to the entry and
 * leaves to that same point, then is reduced with the step limits of the settings. Any failure on
 * the way ends the run before output.
 */
#include "flank/boundary_ring.h"
#include "flank/flank_model.h"
#include "flank/path_list.h"
#include "flank/path_seq.h"
#include "flank/path_settings.h"
#include "flank/ring_build.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"

namespace {

constexpr int32_t kRingPathCapacity = 1000;
constexpr double kRingPathOut = 20.0;
constexpr double kSamePathPoint = 1e-5;

// The path of the ring through `entry`, or null when out of memory.
ToolPath* ringPath(BoundaryNode* entry, const PathSettings& settings) {
  ToolPath* path = pathCreate(kRingPathCapacity, 1);
  if (!path) return nullptr;
  const uint16_t link = pathMakeFlag(PATH_KIND_LINK, 0);
  const uint16_t cut = pathMakeFlag(PATH_KIND_REGULAR, 0);
  const Vec3 out = vec3Add(entry->point, vec3Scale(kRingPathOut, entry->vector));
  bool ok = pathAppend(path, 0.0, out, link, entry->vector, 1) >= 0 &&
            pathAppend(path, 0.0, entry->point, cut, entry->vector, 1) >= 0;
  double length = 0.0;
  Vec3 last = entry->point;
  // Appends a node unless it lies within kSamePathPoint of the last kept point; a skipped node
  // counts as success. `length` grows only between kept points, so a square ring of side 10 gets
  // 0, 10, 20, 30 and 40 at its corners and the closing entry.
  auto add = [&](const BoundaryNode* n) {
    const double d = vec3Distance(n->point, last);
    if (!(d > kSamePathPoint)) return true;
    length += d;
    last = n->point;
    return pathAppend(path, length, n->point, cut, n->vector, 1) >= 0;
  };
  // Round the ring from the entry's next node back to the entry itself.
  RingWalk walk(entry);
  while (ok && walk.step()) ok = add(walk.node());
  ok = ok && add(entry);
  // The way out repeats the final length, as the way in repeats 0, so neither link move counts.
  ok = ok && pathAppend(path, length, out, link, entry->vector, 1) >= 0;
  if (!ok) {
    pathFree(path);
    return nullptr;
  }
  pathReducePoints(path, settings.maxStep, settings.minStep);
  return path;
}

}  // namespace

int flankModelBoundaryToPaths(FlankModel* m, PathList* list) {
  if (!m || !list || !m->pathSettings) return -1;
  // A model without rings succeeds and adds no paths.
  for (int i = 0; m->rings && i < m->rings->count; ++i) {
    ToolPath* path = ringPath(m->rings->entries[i], *m->pathSettings);
    if (!path) return -1;
    const int r = pathListPrependCopy(list, path);
    // The list holds its own copy, so this path is freed before the result is checked.
    pathFree(path);
    if (r < 0) return -1;
  }
  return 0;
}

int flankModelOutputPaths(FlankModel* m) {
  PathList* list = pathListCreate();
  if (!list) return -1;
  int result = flankModelBoundaryToPaths(m, list);
  if (result >= 0) result = pathSeqOutput(list, m->pathSettings, m->clipModel, 1, 1, 2, 1.0);
  pathListFree(list);
  return result;
}
