/*
 * Finds stretches of cutting or collision points in a path and measures, picks, copies and
 * rewrites them. One template search, nextStretch, serves both kinds through a predicate;
 * collectStretches repeats it from just past the previous stretch to fill a pair list. Turning a
 * run's points into link points hides it from later searches, so the point kinds record what is
 * still to do. The distance functions take index pairs and treat each run as a polyline.
 */
#include "flank/path_runs.h"

#include "geometry/growlist.h"
#include "geometry/seg3.h"
#include "geometry/toolpath.h"

namespace {

bool cutting(const ToolPath* path, int i) {
  const int kind = pathPointKind(path, i);
  return kind != PATH_KIND_LINK && kind != PATH_KIND_COLLISION;
}

bool colliding(const ToolPath* path, int i) { return pathPointKind(path, i) == PATH_KIND_COLLISION; }

// The first stretch at or after `from` whose points all satisfy `in`: 1, or -1.
template <class In>
int nextStretch(int from, const ToolPath* path, int* first, int* last, In in) {
  if (!path) return -1;
  int i = from < 0 ? 0 : from;
  while (i < path->count && !in(path, i)) ++i;
  if (i >= path->count) return -1;
  int j = i;
  while (j + 1 < path->count && in(path, j + 1)) ++j;
  *first = i;
  *last = j;
  return 1;
}

template <class In>
int collectStretches(PairList* runs, const ToolPath* path, In in) {
  pairListClear(runs);
  int first = 0, last = -1, n = 0;
  while (nextStretch(last + 1, path, &first, &last, in) > 0) {
    // A lone point is skipped, but the search still moves past it: with C for a cutting point and
    // L for a link, C C L C L C C gives (0, 1) and (5, 6) and returns 2.
    if (first == last) continue;
    const IndexPair pair{first, last};
    if (pairListAppend(runs, &pair) < 0) return -1;
    ++n;
  }
  return n;
}

// Distance from p to the polyline of points f .. l.
double toRun(const Vec3& p, const ToolPath* path, int f, int l) {
  Vec3 nearest;
  int index;
  return seg3PolylineNearest(path->points + f, l - f + 1, p, &nearest, &index);
}

}  // namespace

int pathNextRun(int from, const ToolPath* path, int* first, int* last) {
  return nextStretch(from, path, first, last, cutting);
}

int pathNextRunSpan(int from, const ToolPath* path, int* first, int* last) {
  if (pathNextRun(from, path, first, last) < 0) return -1;
  return *first != *last ? 1 : 0;
}

int pathNextCollisionRun(int from, const ToolPath* path, int* first, int* last) {
  if (nextStretch(from, path, first, last, colliding) < 0) return -1;
  return *first != *last ? 1 : 0;
}

int pathSeqCuttingRuns(PairList* runs, const ToolPath* path) { return collectStretches(runs, path, cutting); }

int pathSeqCollisionRuns(PairList* runs, const ToolPath* path) { return collectStretches(runs, path, colliding); }

int pathHasCollisionPoints(const ToolPath* path) {
  for (int i = 0; path && i < path->count; ++i)
    if (colliding(path, i)) return 1;
  return 0;
}

void pathDropShortRuns(ToolPath* path, double limit) {
  int first = 0, last = -1;
  while (pathNextRun(last + 1, path, &first, &last) > 0) {
    double length = 0.0;
    for (int i = first; i < last; ++i) length += vec3Distance(path->points[i], path->points[i + 1]);
    // A run exactly at the limit stays: with a limit of 0.05, a length of 0.04 goes and 0.05 is
    // kept.
    if (length >= limit) continue;
    for (int i = first; i <= last; ++i) pathSetPointKind(path, i, PATH_KIND_LINK);
  }
}

int pathSeqCopyRun(ToolPath* dst, const ToolPath* src, int first, int last) {
  // The range is checked before dst is emptied, so a bad range leaves dst as it was.
  if (!dst || !src || first < 0 || last < first || last >= src->count) return -1;
  dst->count = 0;
  for (int i = first; i <= last; ++i) {
    const Vec3 axis = src->axes ? src->axes[i] : Vec3{0.0, 0.0, 1.0};
    const uint8_t byte = src->bytes ? src->bytes[i] : 0;
    if (pathInsertByParam(dst, src->params[i], src->points[i], src->flags[i], axis, byte) < 0) return -1;
  }
  return 0;
}

int pathSeqChooseRun(const PairList* runs, const ToolPath* path, const ToolPath* work, double gap) {
  if (!runs || runs->count == 0 || !work || work->count == 0) return 0;
  const Vec3 end = work->points[work->count - 1];
  int best = 0;
  double bestDist = 0.0;
  for (int k = 0; k < runs->count; ++k) {
    const double d = toRun(end, path, runs->data[k].a, runs->data[k].b);
    if (k == 0 || d < bestDist) {
      best = k;
      bestDist = d;
    }
  }
  if (bestDist > gap) return best;
  // Several runs may pass close to the end of work, so its middle decides: with a gap of 2, end
  // distances 0.5 and 1.5 and middle distances 9 and 3, the second run is chosen. The nearest run
  // has passed the gap test, so chosen does not stay -1.
  const Vec3 middle = work->points[work->count / 2];
  int chosen = -1;
  double chosenDist = 0.0;
  for (int k = 0; k < runs->count; ++k) {
    if (toRun(end, path, runs->data[k].a, runs->data[k].b) > gap) continue;
    const double d = toRun(middle, path, runs->data[k].a, runs->data[k].b);
    if (chosen < 0 || d < chosenDist) {
      chosen = k;
      chosenDist = d;
    }
  }
  return chosen;
}

double pathSeqRunDistance(const ToolPath* path, int f, int l, const ToolPath* other, int of, int ol) {
  if (!other || other->count == 0) return 0.0;
  const Vec3* p = path->points;
  const Vec3* w = other->points;
  // These six samples can miss a closer spot between them, so the result is an upper bound. The
  // middle is taken by index, rounded down: a run 4 .. 7 uses point 5.
  const double d[6] = {toRun(w[of], path, f, l),           toRun(w[ol], path, f, l),
                       toRun(p[f], other, of, ol),         toRun(p[l], other, of, ol),
                       toRun(w[(of + ol) / 2], path, f, l), toRun(p[(f + l) / 2], other, of, ol)};
  double least = d[0];
  for (double v : d)
    if (v < least) least = v;
  return least;
}

double pathSeqPrevRunDistance(const PairList* prevRuns, const ToolPath* prevPath, const ToolPath* path, int f,
                              int l) {
  // A large value, so that the comparison in runStage sees no previous run nearby.
  if (!prevPath || prevPath->count == 0 || !prevRuns || prevRuns->count == 0) return 100000.0;
  double least = 0.0;
  for (int k = 0; k < prevRuns->count; ++k) {
    const double d = pathSeqRunDistance(path, f, l, prevPath, prevRuns->data[k].a, prevRuns->data[k].b);
    if (k == 0 || d < least) least = d;
  }
  return least;
}

int pathSeqOtherRuns(PairList* dst, const PairList* runs, int index) {
  pairListClear(dst);
  for (int k = 0; runs && k < runs->count; ++k)
    if (k != index && pairListAppend(dst, &runs->data[k]) < 0) return -1;
  return 1;
}

int pathSeqRisesFirst(const ToolPath* path, int first, int last) {
  const double z0 = path->points[first].z;
  for (int i = first + 1; i <= last; ++i) {
    // Steps of up to 5 decide nothing: from z 10, the heights 14, 15 and 15.5 return 1 at the
    // third.
    if (path->points[i].z > z0 + 5.0) return 1;
    if (path->points[i].z < z0 - 5.0) return 0;
  }
  return 0;
}

// The arguments take last before first. A run 4 .. 6 between two cutting points becomes 3 .. 7,
// all five of them collision points; at a path end or beside a link point that side stays put.
void pathSeqWidenRun(int* last, int* first, ToolPath* path) {
  if (*first > 0 && pathPointKind(path, *first - 1) != PATH_KIND_LINK) {
    --*first;
    pathSetPointKind(path, *first, PATH_KIND_COLLISION);
  }
  if (*last < path->count - 1 && pathPointKind(path, *last + 1) != PATH_KIND_LINK) {
    ++*last;
    pathSetPointKind(path, *last, PATH_KIND_COLLISION);
  }
}
