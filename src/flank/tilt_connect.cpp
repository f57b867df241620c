/*
 * Replaces the tool axes of each stretch between link points by intervals of constant axis that
 * keep the tool assembly free, and joins neighbouring intervals with connect loops.
 * tiltAvoidByConnect copies one stretch at a time to a work path, fills its vertical axes, runs
 * tiltConnectSearch and writes the result back. The search first collects the intervals, from the
 * breaks if given and then for the indices still uncovered. Only after that does it write axes and
 * splice loops, because splicing shifts the indices. A negative search result stops the work
 * before the current stretch is written back.
 */
#include "flank/tilt_connect.h"

#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "flank/tilt_path.h"
#include "framework/messages.h"
#include "geometry/toolpath.h"
#include "macros/axis_intervals.h"
#include "macros/connect_path.h"
#include "surface/surf_path.h"

#include <cmath>

namespace {

constexpr double kDegree = 3.141592653589793 / 180.0;
constexpr double kShort = 1e-5;      // shortest horizontal part of an axis
constexpr double kIgnore = 0.0005;   // an axis with |x| and |y| below this is taken as vertical
constexpr double kSpreadMax = 179.0;  // degrees
constexpr int kTurnMax = 720;        // one-degree turns of one search at most
constexpr int kMsgSegments = 6100;
constexpr int kMsgNoConnect = 6103;

// Kept between calls until tiltConnectResetRun replaces it whole. reportedSegments starts at -1,
// so the first count after a reset is reported even when it is 0.
struct ConnectState {
  long searchCalls = 0;
  int reportedSegments = -1;
  TiltConnectAttemptFn attemptHook = nullptr;
};
ConnectState state;

// The assembly test: true when the point is free with the axis.
bool pointFree(PathSettings* settings, const Vec3& p, const Vec3& axis) {
  // Without settings, with the check off or without a zMap every point counts as free, so the
  // searches below accept the first axis they try.
  if (!settings || settings->collisionCheck == 0 || !settings->zMap) return true;
  // The call gets a copy, so the caller's axis stays unchanged whatever is written through the
  // pointer.
  Vec3 a = axis;
  return toolAsmAvoidByTilt(p, &a, 0, 0) >= 0;
}

// Unit horizontal direction of an axis: false when shorter than 1e-5.
bool horizontal(const Vec3& a, Vec2* d) {
  const double len = std::hypot(a.x, a.y);
  // The negated test refuses a NaN length as well; d is then left unwritten.
  if (!(len >= kShort)) return false;
  *d = {a.x / len, a.y / len};
  return true;
}

// Positive when e lies counter-clockwise of d: d = (1,0) and e = (0,1) give 1. The sector tests
// rely on this sign, with edge0 as the clockwise edge and edge1 as the counter-clockwise one.
double cross2(const Vec2& d, const Vec2& e) { return d.x * e.y - d.y * e.x; }

// The axis along the unit horizontal direction d with height z.
Vec3 axisAt(const Vec2& d, double z) {
  // Horizontal length that makes a unit vector: 0.8 for z = 0.6. fmax keeps a z slightly beyond 1
  // from giving the root of a negative number.
  const double s = std::sqrt(std::fmax(0.0, 1.0 - z * z));
  return {s * d.x, s * d.y, z};
}

void takeHeight(AxisSector* s, double z) {
  if (z > s->zmax) s->zmax = z;
  if (z < s->zmin) s->zmin = z;
}

}  // namespace

// A negative start counts as 0. first and last are written only when the result is 1.
int tiltNextNonLinkRun(int start, const ToolPath* path, int* first, int* last) {
  if (!path) return 0;
  if (start < 0) start = 0;
  int i = start;
  while (i < path->count && pathPointKind(path, i) == PATH_KIND_LINK) ++i;
  if (i >= path->count) return 0;
  int j = i;
  while (j + 1 < path->count && pathPointKind(path, j + 1) != PATH_KIND_LINK) ++j;
  *first = i;
  *last = j;
  return 1;
}

// A vertical axis has no horizontal direction to build a sector from, so it takes the last
// non-vertical axis before it. A vertical first axis has none to take and fails. Only points whose
// axis is replaced are tested here, and replacements made before a failure remain in run.
int tiltFillVerticalAxes(ToolPath* run, PathSettings* settings) {
  if (!run || !run->axes) return -1;
  bool have = false;
  Vec3 previous{0.0, 0.0, 1.0};
  for (int i = 0; i < run->count; ++i) {
    const Vec3 a = run->axes[i];
    if (std::hypot(a.x, a.y) < kShort) {
      if (!have) return -1;
      run->axes[i] = previous;
      if (!pointFree(settings, run->points[i], previous)) return -1;
    } else {
      previous = a;
      have = true;
    }
  }
  return 1;
}

// Returns 1 when an edge was set to the direction of a, 0 when the edges stay, and -1 when the
// sector would become too wide; it is unchanged then.
int tiltSectorAdd(AxisSector* sector, const Vec3& a, double cosLimit) {
  // An axis such as (0.0004, 0.0003, 1) is long enough for horizontal() but must not widen the
  // sector, and its height is not taken in either.
  if (std::fabs(a.x) < kIgnore && std::fabs(a.y) < kIgnore) return 0;
  Vec2 d;
  if (!horizontal(a, &d)) return 0;
  const double c0 = cross2(d, sector->edge0);
  const double c1 = cross2(d, sector->edge1);
  if (c0 < 0.0 && c1 > 0.0) {
    takeHeight(sector, a.z);
    return 0;
  }
  Vec2 e0 = sector->edge0, e1 = sector->edge1;
  // Equal signs mean that d lies to one side of both edges: with both edges at (1,0), d = (0,1)
  // gives c0 = c1 = -1 and edge1 moves to d. Otherwise the edge nearer to d by dot product moves.
  const bool bothPositive = c0 > 0.0 && c1 > 0.0;
  const bool bothNegative = c0 < 0.0 && c1 < 0.0;
  if (!bothPositive && (bothNegative || vec2Dot(d, e1) >= vec2Dot(d, e0))) e1 = d;
  else e0 = d;
  // Beyond a half turn counter-clockwise from e0 to e1 the dot product reads
  // the sector as narrower than it is: with a spread limit (below 180
  // degrees) such a sector is too wide as well.
  if (vec2Dot(e0, e1) < cosLimit || (cosLimit > -1.0 && cross2(e0, e1) < 0.0)) return -1;
  sector->edge0 = e0;
  sector->edge1 = e1;
  takeHeight(sector, a.z);
  return 1;
}

// Starts with a sector of zero width at the axis of start and adds the following axes until
// lastIdx, a link point or a refused axis. Returns the last index taken in, -1 when lastIdx lies
// before start, or -2 when start is out of range or its axis is vertical.
int tiltSectorGrow(const ToolPath* run, int lastIdx, double cosLimit, int start, AxisSector* sector) {
  if (!run || !run->axes || start < 0 || start >= run->count) return -2;
  Vec2 d;
  if (!horizontal(run->axes[start], &d)) return -2;
  sector->edge0 = d;
  sector->edge1 = d;
  sector->count = 0;
  if (lastIdx < start) return -1;
  if (lastIdx >= run->count) lastIdx = run->count - 1;
  int i = start;
  while (i < lastIdx && pathPointKind(run, i) == PATH_KIND_LINK) ++i;
  sector->zmax = sector->zmin = run->axes[i].z;
  int j = i + 1;
  for (; j <= lastIdx && pathPointKind(run, j) != PATH_KIND_LINK; ++j)
    if (tiltSectorAdd(sector, run->axes[j], cosLimit) < 0) break;
  return j - 1;
}

// Takes the middle direction of the edges and the greatest height, which is the least tilt. Edges
// (1,0) and (0,1) with zmax 0.6 give about (0.566, 0.566, 0.6).
int tiltSectorAxis(const AxisSector* sector, Vec3* axis) {
  const Vec2 sum{sector->edge0.x + sector->edge1.x, sector->edge0.y + sector->edge1.y};
  const double len = vec2Length(sum);
  // Opposite edges cancel to a sum near zero and have no usable middle direction.
  if (!(len >= kShort)) return -1;
  // A fixed reference axis would set the height here; none is ever set.
  const Vec3 a = axisAt({sum.x / len, sum.y / len}, sector->zmax);
  if (!vec3Finite(a)) return -1;  // a height not finite taken in
  *axis = a;
  return 1;
}

// Turns the horizontal direction, counter-clockwise for a positive sign, and keeps the height. The
// axis is written only when the result still lies within the edges, so a sector of zero width
// refuses a one-degree turn.
int tiltSectorTurn(double angle, int sign, Vec3* axis, const AxisSector* sector) {
  Vec2 d;
  if (!horizontal(*axis, &d)) return -1;
  const double t = sign > 0 ? angle : -angle;
  const double c = std::cos(t), s = std::sin(t);
  const Vec2 r{c * d.x - s * d.y, s * d.x + c * d.y};
  if (cross2(r, sector->edge0) > 0.0 || cross2(r, sector->edge1) < 0.0) return -1;
  *axis = axisAt(r, axis->z);
  return 1;
}

// Looks for one axis that is free at all points from start to end. After a failure the axis may
// already be turned and no longer holds its input value.
int tiltTurnAxisInSector(const ToolPath* run, PathSettings* settings, int start, int end, Vec3* axis,
                         const AxisSector* sector) {
  if (!run || start < 0 || end >= run->count) return -2;
  int turn = 0, turns = 0, lastHit = -1;
  for (;;) {
    if (turn != 0) {
      if (++turns > kTurnMax || tiltSectorTurn(kDegree, turn, axis, sector) < 0) return -2;
      // The point that collided last is tested first, so the whole stretch is only walked again
      // once that point is free.
      if (lastHit >= 0 && !pointFree(settings, run->points[lastHit], *axis)) continue;
    }
    int hit = -1;
    for (int i = start; i <= end && hit < 0; ++i) {
      if (turn != 0 && i == lastHit) continue;
      if (!pointFree(settings, run->points[i], *axis)) hit = i;
    }
    if (hit < 0) return 1;
    lastHit = hit;
    Vec3 c;
    const Vec3& p = run->points[hit];
    // On the first hit a positive cross product puts the collision point counter-clockwise of the
    // axis, so the turn goes clockwise, away from it. Axis (1,0,z) with a collision point at p +
    // (0,1,0) gives 1 and turn -1.
    if (turn == 0 && lastCollPointGet(&c) && vec3Distance(c, p) >= kShort)
      turn = ((c.y - p.y) * axis->x - (c.x - p.x) * axis->y) > 0.0 ? -1 : 1;
    else
      turn = 1;
  }
}

// Covers a to b with consecutive intervals, each as long as its sector and the collision test
// allow. Some failures after the first interval end the loop with 1 and leave the rest uncovered,
// so callers must check the coverage themselves.
int tiltSectorIntervals(ToolPath* run, const SurfaceModel* /*model*/, PathSettings* settings,
                        AxisIntervalList* intervals, int a, int b, double cosLimit) {
  if (!run || !run->axes || !intervals || a < 0 || b >= run->count) return -2;
  for (int c = a; c <= b;) {
    AxisSector sector{};
    int d = tiltSectorGrow(run, b, cosLimit, c, &sector);
    if (d < 0) {
      if (c == a) return -2;
      break;
    }
    // Takes in a last point that would otherwise stand alone: with b = 9 a sector ending at 8 is
    // extended to 9. The collision test below still covers it.
    if (d == b - 1) d = b;
    Vec3 axis;
    if (tiltSectorAxis(&sector, &axis) < 0) break;
    // When the sector's axis collides at the first point, that point's own axis is tried for the
    // whole interval.
    if (!pointFree(settings, run->points[c], axis)) axis = run->axes[c];
    for (int i = c; i <= d; ++i) {
      if (!pointFree(settings, run->points[i], axis)) {
        // The interval ends before the colliding point, which starts the next one. A hit at c
        // itself makes d = c - 1, which fails below.
        d = i - 1;
        break;
      }
    }
    if (d < c) return -2;
    if (axisIntervalListInsert(intervals, c, d, axis) < 0) return -1;
    c = d + 1;
  }
  return 1;
}

// Widens the gap by one covered neighbour on each side where there is one: with 10 points and 0 to
// 3 and 7 to 9 covered, the gap 4 to 6 is returned as 3 to 7.
int tiltNextUncovered(int count, int* last, const AxisIntervalList* intervals, int* first) {
  *first = -1;
  int i = 0;
  while (i < count && axisIntervalListContains(intervals, i)) ++i;
  if (i >= count) return -1;
  int j = i;
  while (j + 1 < count && !axisIntervalListContains(intervals, j + 1)) ++j;
  *first = i > 0 ? i - 1 : i;
  *last = j < count - 1 ? j + 1 : j;
  return 1;
}

namespace {

// The intervals of the breaks' stretches: 1, -1 or -2.
int breakIntervals(ToolPath* run, PathBreakList* breaks, const SurfaceModel* model, PathSettings* settings,
                   AxisIntervalList* list, double cosLimit, int sort) {
  if (breaks->lineCount > 0 && breaks->lines && connectBreaksAtCrossings(breaks, run, sort) < 0) return -1;
  const int lastPoint = run->count - 1;
  const int stored = breaks->breaks ? breaks->breakCount : 0;
  // Neighbouring stretches share their break point: breaks 4 and 9 in 15 points give 0 to 4, 4 to
  // 9 and 9 to 14.
  for (int k = 0; k <= stored; ++k) {
    const int s = k == 0 ? 0 : breaks->breaks[k - 1];
    const int e = k < stored ? breaks->breaks[k] : lastPoint;
    if (s < 0 || e > lastPoint || e - s < 1) continue;
    AxisSector sector{};
    Vec3 axis;
    // The limit -1.0 switches the spread check off, so the sector can span the whole stretch. A
    // stretch without a usable sector is no failure, because coverUncovered handles what the list
    // lacks.
    if (tiltSectorGrow(run, e, -1.0, s, &sector) < 0 || tiltSectorAxis(&sector, &axis) < 0) return 1;
    // One axis for the whole stretch is tried first; only when turning finds none is it divided
    // into sectors within the spread limit.
    if (tiltTurnAxisInSector(run, settings, s, e, &axis, &sector) < 0) {
      const int r = tiltSectorIntervals(run, model, settings, list, s, e, cosLimit);
      if (r < 0) return r == -1 ? -1 : -2;
    } else if (axisIntervalListAppend(list, s, e, axis) < 0) {
      return -1;
    }
  }
  return 1;
}

// The stretches no interval covers yet, each covered by sectors: 1, -1 or -2.
// Every pass must cover the first uncovered index, else the search fails.
int coverUncovered(ToolPath* run, const SurfaceModel* model, PathSettings* settings, AxisIntervalList* list,
                   double cosLimit) {
  int first = -1, last = -1;
  for (int pass = 0; pass <= run->count && tiltNextUncovered(run->count, &last, list, &first) == 1; ++pass) {
    // first may be a covered neighbour, so step on to the index that this pass really has to
    // cover.
    int gap = first;
    while (axisIntervalListContains(list, gap)) ++gap;
    const int r = tiltSectorIntervals(run, model, settings, list, first, last, cosLimit);
    if (r < 0) return r == -1 ? -1 : -2;
    if (!axisIntervalListContains(list, gap)) return -2;
  }
  // The pass limit can also end the loop, so the coverage is checked once more.
  return tiltNextUncovered(run->count, &last, list, &first) == 1 ? -2 : 1;
}

// The connect loop in front of interval k: 1, -1 or -2 (run cut after 6103).
int connectInterval(ToolPath* run, AxisIntervalList* list, int k, const Vec3& params, const SurfaceModel* model,
                    PathSettings* settings) {
  const AxisInterval iv = list->entries[k];
  const Vec3 g = iv.axis;
  // Limits how far the join may move back: a previous end of 10 and a start of 16 allow positions
  // 16 down to 13.
  const int middle = (list->entries[k - 1].last + iv.first) / 2;
  int stop = iv.first;
  // The factor in hundredths: 1.0 down by 0.1 to 0.2, then by 0.01 to 0.01.
  for (int hundredths = 100; hundredths > 0; hundredths -= hundredths < 20 ? 1 : 10) {
    const double w = hundredths / 100.0;
    for (int n = iv.first; n >= middle; --n) {
      stop = n;
      // A join at n gives point n the axis g, and joins further back would do so too, so a
      // collision here ends this factor's walk.
      if (n != iv.first && !pointFree(settings, run->points[n], g)) break;
      // The loop is built from the points before and after n, so both must exist.
      if (n <= 0 || n > run->count - 2) return -2;
      if (state.attemptHook) state.attemptHook(n, w);
      ToolPath* loop = connectPathCreate(run->points[n - 1], run->points[n], &run->points[n + 1], run->axes[n - 1],
                                         g, w * params.y, params.z, model, settings, 0);
      if (!loop) continue;
      // The points between the join and the old interval start now follow the loop and must carry
      // its end axis.
      for (int i = n; i <= iv.first; ++i) run->axes[i] = g;
      const int spliced = pathSpliceAfter(run, n, loop);
      const int added = loop->count;
      pathFree(loop);
      if (spliced < 0) return -1;
      // This interval's points lie behind the loop as well: its indices rise
      // with the later ones', so that the next middle index is counted
      // between points of one path.
      for (int j = k; j < list->count; ++j) {
        // A loop of 5 points moves an interval 10 to 20 to 15 to 25.
        list->entries[j].first += added;
        list->entries[j].last += added;
      }
      return 1;
    }
  }
  msgSendValue(9, kMsgNoConnect, "* No collision-free connect macro possible", 0.0);
  // Drops the points from the last position tried. In tiltAvoidByConnect this cuts only the work
  // copy, which is not written back.
  run->count = stop;
  return -2;
}

// Writes the intervals' axes and joins them: 1, -1 or -2.
int applyIntervals(ToolPath* run, AxisIntervalList* list, const Vec3& params, const SurfaceModel* model,
                   PathSettings* settings) {
  for (int k = 0; k < list->count; ++k) {
    const AxisInterval& iv = list->entries[k];
    // Written before the join; the previous interval got its axes one pass earlier, so the loop
    // starts from final axes.
    for (int i = iv.first < 0 ? 0 : iv.first; i <= iv.last && i < run->count; ++i) run->axes[i] = iv.axis;
    if (k == 0) continue;
    const int r = connectInterval(run, list, k, params, model, settings);
    if (r < 0) return r;
  }
  return 1;
}

}  // namespace

int tiltConnectSearch(ToolPath* run, Vec3* params, PathBreakList* breaks, const SurfaceModel* model,
                      PathSettings* settings, int sort) {
  ++state.searchCalls;
  if (!run || !run->axes || !params || run->count < 1) return -2;
  pathSetArcParams(run);
  // A point not finite leaves no arc length to place loops and intervals by.
  if (!std::isfinite(run->params[run->count - 1])) return -2;
  // The negated test also replaces NaN, and the limit is written back to the caller's params. A
  // spread of 60 degrees gives cosLimit 0.5.
  if (!(params->x <= kSpreadMax)) params->x = kSpreadMax;
  const double cosLimit = std::cos(params->x * kDegree);
  AxisIntervalList* list = axisIntervalListCreate(kTiltConnectIntervals);
  if (!list) return -1;

  int result = 1;
  if (breaks) result = breakIntervals(run, breaks, model, settings, list, cosLimit, sort);
  if (result > 0) {
    // Stretches from the breaks share end points, so overlaps are dealt with before the gaps are
    // sought.
    axisIntervalListSplitOverlaps(list);
    result = coverUncovered(run, model, settings, list, cosLimit);
  }
  if (result > 0) result = applyIntervals(run, list, *params, model, settings);

  // Reported after failures too, but only when the count differs from the last one reported.
  if (list->count != state.reportedSegments) {
    state.reportedSegments = list->count;
    msgSendInt(9, kMsgSegments, "* Found %d segments", list->count);
  }
  axisIntervalListFree(list);
  return result;
}

// Returns 0 when an argument is null or no stretch has two or more points, else the last search's
// result or a negative code. Stretches finished before a failure keep their new axes and loops.
int tiltAvoidByConnect(ToolPath* path, Vec3* params, PathBreakList* breaks, const SurfaceModel* model,
                       PathSettings* settings, int sort) {
  if (!path || !params) return 0;
  surfModelPublish(model, 0);
  ToolPath* work = pathCreate(path->count + 1, 1);
  if (!work) return -1;
  int result = 0, first = 0, last = 0, start = 0;
  while (tiltNextNonLinkRun(start, path, &first, &last) == 1) {
    if (first == last) {
      // A single point cannot hold an interval and a join, so it becomes a link. The point after
      // it is a link or the path's end, hence the step of 2.
      pathSetPointKind(path, first, PATH_KIND_LINK);
      start = first + 2;
      continue;
    }
    if (pathCopyRange(work, path, first, last) < 0) {
      result = -1;
      break;
    }
    if (!work->axes || tiltFillVerticalAxes(work, settings) < 0) {
      result = -2;
      break;
    }
    result = tiltConnectSearch(work, params, breaks, model, settings, sort);
    if (result < 0) break;
    if (pathReplaceRange(path, first, last, work) < 0) {
      // Coincident points give the sub-path no parameter span: with nothing
      // spliced the axes go back point by point.
      if (work->count != last - first + 1) {
        // With a different point count the indices of work and path no longer match, so copying
        // axes one by one is not possible.
        result = -1;
        break;
      }
      for (int i = 0; path->axes && i < work->count; ++i) path->axes[first + i] = work->axes[i];
    }
    // Skips the stretch at its new length, loops included: 5 to 9 grown by 4 points continues at
    // 14.
    start = first + work->count;
  }
  pathFree(work);
  return result;
}

long tiltConnectSearchCalls() { return state.searchCalls; }

int tiltConnectReportedSegments() { return state.reportedSegments; }

void tiltConnectSetAttemptHook(TiltConnectAttemptFn hook) { state.attemptHook = hook; }

// Also clears the attempt hook, which must be set again after a reset.
void tiltConnectResetRun() { state = ConnectState{}; }
