// The sequential path lift over the module's lift settings, its bend tests and
// the module setters.
#include "surface/lift_path.h"

#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "surface/lift_detail.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <algorithm>
#include <cmath>

using namespace liftdetail;

namespace {

// The settings of the triangle variant (it ignores the other fields).
struct TriLiftSettings {
  int32_t limitOn;
  double limit;
  int32_t verticalAxis;
  int32_t noRefine;
  int32_t refineKindChange;
};

// Module-wide lift settings: one set per model kind, with pushDown shared by
// both (the element set's own pushDown field is not used).
struct LiftSettings {
  LiftOptions quad;
  TriLiftSettings tri;
  int32_t pushDown;
};

// Both kinds start from liftOptionsInit, so the triangle set begins with limit 10 and
// refineKindChange 1, and its other entries at 0.
LiftSettings initialSettings() {
  LiftSettings s;
  liftOptionsInit(&s.quad);
  // The values are positional and must follow the field order of TriLiftSettings.
  s.tri = TriLiftSettings{s.quad.limitOn, s.quad.limit, s.quad.verticalAxis, s.quad.noRefine,
                          s.quad.refineKindChange};
  s.pushDown = s.quad.pushDown;
  return s;
}

// Shared by every lift of this file and by the setters, with no lock, so two lifts that go through
// LiftSettingsGuard must not overlap.
LiftSettings liftSettings = initialSettings();

// Applies the non-negative entries of a call's options over the module settings
// and puts every setting back when the call returns, whichever way it returns.
class LiftSettingsGuard {
 public:
  // saved_ is filled before the body runs, so it holds the settings as they were before any entry
  // of this call.
  LiftSettingsGuard(const LiftOptions& o, bool triangles) : saved_(liftSettings) {
    LiftSettings& s = liftSettings;
    auto take = [](int32_t value, int32_t* setting) {
      if (value >= 0) *setting = value;
    };
    take(o.pushDown, &s.pushDown);
    if (triangles) {
      // The limit has no "keep" value of its own and follows limitOn: limitOn -1 with limit 5
      // changes neither, limitOn 0 with limit 5 stores both.
      if (o.limitOn >= 0) s.tri.limitOn = o.limitOn, s.tri.limit = o.limit;
      take(o.verticalAxis, &s.tri.verticalAxis);
      take(o.noRefine, &s.tri.noRefine);
      take(o.refineKindChange, &s.tri.refineKindChange);
      return;
    }
    if (o.limitOn >= 0) s.quad.limitOn = o.limitOn, s.quad.limit = o.limit;
    take(o.verticalAxis, &s.quad.verticalAxis);
    take(o.skipLast, &s.quad.skipLast);
    take(o.noRefine, &s.quad.noRefine);
    take(o.refineKindChange, &s.quad.refineKindChange);
    take(o.fineSpacing, &s.quad.fineSpacing);
    take(o.splitLong, &s.quad.splitLong);
    take(o.markMoved, &s.quad.markMoved);
    take(o.markUnmoved, &s.quad.markUnmoved);
  }
  // Puts back the whole record, so a setter called while the guard lives is undone as well.
  ~LiftSettingsGuard() { liftSettings = saved_; }
  LiftSettingsGuard(const LiftSettingsGuard&) = delete;
  LiftSettingsGuard& operator=(const LiftSettingsGuard&) = delete;

 private:
  LiftSettings saved_;
};

// Unit direction from a to b and its length.
double unitBetween(const Vec3& a, const Vec3& b, Vec3* u) {
  Vec3 d = vec3Sub(b, a);
  double len = vec3Length(d);
  // For coinciding points *u stays unwritten; bendCosine checks the lengths before it reads the
  // directions.
  if (len > 0.0) *u = vec3Scale(1.0 / len, d);
  return len;
}

bool inPath(const ToolPath* path, int i) { return i >= 0 && i < path->count; }

// Cosine of the turn at b, or false for an index outside the path or a segment
// of at most 1e-5.
bool bendCosine(const ToolPath* path, int a, int b, int c, double* cosine, double* lenAB) {
  // The indices need not ascend: the triangle refinement also passes i, i - 1, i - 2 to look at a
  // bend from the other side.
  if (!inPath(path, a) || !inPath(path, b) || !inPath(path, c)) return false;
  Vec3 u, v;
  double la = unitBetween(path->points[a], path->points[b], &u);
  double lb = unitBetween(path->points[b], path->points[c], &v);
  if (la <= 1e-5 || lb <= 1e-5) return false;
  *cosine = vec3Dot(u, v);
  *lenAB = la;
  return true;
}

// Lifts point i of the path with calculator Calc; -1 for a failed query (also
// for a point or axis that is not finite: no contact can be found for it, and
// leaving it in place would pass it as clear), else 1 when it touched, 0 when
// not.
template <class Calc>
int liftOne(const SurfaceModel* model, ToolPath* path, int i, double retreat,
            const int32_t* candidates, int32_t count, int32_t verticalAxis, int32_t limitOn,
            double limit, int32_t markMoved) {
  Vec3 axis = pointAxis(path, i, verticalAxis);
  if (!vec3Finite(axis) || !vec3Finite(path->points[i])) return -1;
  double L;
  int r = query<Calc>(model, path->points[i], axis, retreat, candidates, count, 0, &L);
  if (r < 0) return -1;
  // Without contact the point and its flag stay as they are, and L is not read.
  if (r == 0) return 0;
  applyLift(L, axis, limitOn, limit, markMoved, &path->points[i], &path->flags[i]);
  return 1;
}

// Inserts the midpoint of segment (i-1, i) at the mean parameter and the mean of
// the ends' unlifted positions into the path and the copy; its index, or -1.
int insertMidpoint(ToolPath* path, ToolPath* copy, int i, uint16_t flag) {
  // Path and copy must stay index for index alike, since the midpoint comes from the copy but goes
  // into both. With unlifted ends at z 0 and lifted ends at z 2 and 4, the new point starts at z
  // 0, not 3, and gets its own lift from there.
  const int a = i - 1, b = i;
  double t = 0.5 * (path->params[a] + path->params[b]);
  Vec3 m = vec3Scale(0.5, vec3Add(copy->points[a], copy->points[b]));
  // Start value only: both refinement loops replace it with a blended axis before the new point is
  // lifted.
  Vec3 axis = path->axes ? path->axes[a] : kUp;
  uint8_t byte = path->bytes ? path->bytes[a] : 0;
  int g = pathInsertByParam(path, t, m, flag, axis, byte);
  if (g < 0) return -1;
  // A different index in the copy would mean the two paths no longer match, so it counts as a
  // failure.
  if (pathInsertByParam(copy, t, m, flag, axis, byte) != g) return -1;
  return g;
}

// Needs a neighbour on both sides of g, which a midpoint just inserted between two points has.
double twoSegmentLength(const ToolPath* path, int g) {
  return vec3Distance(path->points[g - 1], path->points[g]) +
         vec3Distance(path->points[g], path->points[g + 1]);
}

}  // namespace

LiftOptions* liftOptionsInit(LiftOptions* options) {
  *options = LiftOptions{};
  options->limit = 10.0;
  options->refineKindChange = 1;
  options->markMoved = 1;
  return options;
}

// The limit is a turn of about 5.1 degrees. For (0,0), (1,0), (2,0.1) the cosine is 1 / sqrt(1.01)
// = 0.995, which gives 1; three points on a line give 0.
int liftBendTestQuad(const ToolPath* path, int a, int b, int c) {
  double cosine, lenAB;
  if (!path || !bendCosine(path, a, b, c, &cosine, &lenAB)) return 0;
  return cosine <= 0.996 ? 1 : 0;
}

int liftBendTestTri(const ToolPath* path, int a, int b, int c, double f, double step) {
  double cosine, lenAB;
  if (!path || !bendCosine(path, a, b, c, &cosine, &lenAB)) return 0;
  // A short segment tolerates a sharper turn, about 9.9 instead of 5.1 degrees, before it is split
  // again. With step 1, a length of 0.5 uses 0.985 and a length of 1 uses 0.996.
  double threshold = lenAB < step - 1e-5 ? 0.985 : 0.996;
  if (cosine <= threshold) return 1;
  // An almost straight run is left out here, so a steep but straight climb is not split for its
  // slope alone.
  if (cosine <= 0.99999) {
    const Vec3& p = path->points[b];
    const Vec3& q = path->points[c];
    // With f = 5, an XY length of 1 and a z change of 6 give 5 < 6 and so a split; a z change of 4
    // does not.
    if (vec2Distance(p, q) * f < std::fabs(q.z - p.z)) return 1;
  }
  return 0;
}

// Both levels are signed distances from the point along its axis, and a missing neighbour counts
// as 0. With an upward axis, the point at 5 and neighbours at 3 and 4, the distances are -2 and
// -1, so it moves to 3. If neither neighbour lies lower, it stays.
void liftPushAlongAxis(ToolPath* path, int i) {
  if (!liftSettings.pushDown || !path || !path->axes || !inPath(path, i)) return;
  const Vec3& axis = path->axes[i];
  const Vec3& p = path->points[i];
  double b = i > 0 ? vec3Dot(vec3Sub(path->points[i - 1], p), axis) : 0.0;
  double c = i + 1 < path->count ? vec3Dot(vec3Sub(path->points[i + 1], p), axis) : 0.0;
  double m = std::min(b, c);
  if (m < -1e-5) path->points[i] = vec3Add(p, vec3Scale(m, axis));
}

void liftSetMarkMoved(int32_t on) { liftSettings.quad.markMoved = on; }

void liftSetLimit(int32_t on, double limit) {
  liftSettings.quad.limitOn = on;
  liftSettings.quad.limit = limit;
}

// Covers the triangle settings and pushDown too. Called during a guarded lift it would not last,
// because the guard writes its saved record back.
void liftResetRun() { liftSettings = initialSettings(); }

// ---- element models ----------------------------------------------------------------

int surfQuadLiftPathRun(const SurfaceModel* model, ToolPath* path, double retreat,
                        const int32_t* candidates, int32_t count) {
  if (!model || !path) return -1;
  // Taken once, so the options in o stay fixed for the run; pushDown is the exception, as
  // liftPushAlongAxis reads it from the module settings.
  const LiftOptions o = liftSettings.quad;
  // The copy keeps the unlifted positions, from which insertMidpoint places new points; it must be
  // made before the first lift. A later return of -1 or -2 leaves the path itself partly lifted.
  PathHolder copyHolder(pathCreate(path->count + 1, path->axes != nullptr));
  ToolPath* copy = copyHolder.path;
  if (!copy || pathCopy(copy, path) < 0) return -1;
  auto lift = [&](int i) {
    return liftOne<CompExp5xData_q>(model, path, i, retreat, candidates, count, o.verticalAxis,
                                    o.limitOn, o.limit, o.markMoved);
  };
  for (int i = 0; i < path->count; ++i) {
    if (signalPoll()) return -2;
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    if (o.skipLast && i == path->count - 1) continue;
    if (lift(i) < 0) return -1;
  }
  if (o.noRefine) return 1;
  // Passes repeat until one inserts nothing, since a new lifted point can create bends that need
  // points of their own.
  for (bool inserted = true; inserted;) {
    if (signalPoll()) return -2;
    if (path->count < 2) break;
    inserted = false;
    for (int i = 1; i < path->count;) {
      if (!segmentSelected(path, i, o) || !segmentSplits(model, path, i, o)) {
        ++i;
        continue;
      }
      int g = insertMidpoint(path, copy, i, 0);
      if (g < 0) return -1;
      if (path->axes) {
        // The axis must be settled first: the push moves the point along it, and the lift then
        // raises the point from wherever the push left it.
        axisBlendOnPath(path, g - 1, g + 1, twoSegmentLength(path, g));
        copy->axes[g] = path->axes[g];
        if (!o.verticalAxis) liftPushAlongAxis(path, g);
      }
      if (lift(g) < 0) return -1;
      inserted = true;
      // Steps back one segment, because the new point changes the bend at its predecessor. For g =
      // 5 the loop goes on with segment (3, 4); for g = 1 it restarts at segment (0, 1).
      i = std::max(g - 2, 0) + 1;
    }
  }
  endMarks(path, o.markUnmoved);
  return 1;
}

int surfQuadLiftPath(const SurfaceModel* model, ToolPath* path, double retreat,
                     const int32_t* candidates, int32_t count, const LiftOptions* options) {
  if (!options) return -1;
  // Has to be a named local: it must outlive the call below, which reads the settings it has
  // changed.
  LiftSettingsGuard guard(*options, false);
  return surfQuadLiftPathRun(model, path, retreat, candidates, count);
}

// ---- triangle models ------------------------------------------------------------------

int surfTriLiftPathRun(const SurfaceModel* model, ToolPath* path, double retreat,
                       const int32_t* candidates, int32_t count) {
  // A tool is required here because the slope factor f is chosen from its shape.
  if (!model || !path || !model->tool) return -1;
  const TriLiftSettings o = liftSettings.tri;
  PathHolder copyHolder(pathCreate(path->count + 1, path->axes != nullptr));
  ToolPath* copy = copyHolder.path;
  if (!copy || pathCopy(copy, path) < 0) return -1;
  auto lift = [&](int i) {
    return liftOne<CompExp5xData_t>(model, path, i, retreat, candidates, count, o.verticalAxis,
                                    o.limitOn, o.limit, 0);
  };
  bool touched = false;
  for (int i = 0; i < path->count; ++i) {
    if (signalPoll()) return -2;
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    int r = lift(i);
    if (r < 0) return -1;
    touched |= r > 0;
  }
  // With no contact the path is unchanged, so there is nothing to refine.
  if (!touched) return 0;
  if (o.noRefine) return 1;
  const ToolShape& tool = *model->tool;
  // A smaller f makes gentler slopes count as steep: 1.5 splits from about 56 degrees, 3 from
  // about 72 and 5 from about 79, provided the path also turns there.
  double f = 5.0;
  if (tool.type == kToolFlat)
    f = 1.5;
  else if (tool.type == kToolTorus && tool.cornerRadius < model->step)
    f = 3.0;
  for (bool inserted = true; inserted;) {
    inserted = false;
    for (int i = 1; i < path->count;) {
      if (signalPoll()) return -2;
      const int a = i - 1, b = i;
      bool gap = pathPointKind(path, a) == PATH_KIND_LINK || pathPointKind(path, b) == PATH_KIND_LINK;
      double dp = path->params[b] - path->params[a];
      // Spacing is measured in the path parameter, and halving it on each split ends the
      // refinement. With tolerance 0.008 a segment needs a spacing of at least 0.00801.
      bool examine = (o.refineKindChange || !gap) && std::fabs(dp) >= model->tolerance + 1e-5 &&
                     splittable(dp);
      bool split = false;
      if (examine) {
        split = o.refineKindChange && pathKindsDiffer(path, a, b);
        // Tests the bend at both ends of the segment, the second one walking backwards. At the
        // ends of the path the outer index falls outside and the test gives 0, so no range check
        // is needed here.
        if (!split)
          split = liftBendTestTri(path, i - 1, i, i + 1, f, model->step) ||
                  liftBendTestTri(path, i, i - 1, i - 2, f, model->step);
      }
      if (!split) {
        ++i;
        continue;
      }
      int g = insertMidpoint(path, copy, i, pathMakeFlag(PATH_KIND_REGULAR, PATH_CODE_INSERTED));
      if (g < 0) return -1;
      if (copy->axes) {
        // Unlike the element variant, the blend runs on the copy, so it is weighted by unlifted
        // distances, and the result is then carried over to the path.
        axisBlendOnPath(copy, g - 1, g + 1, twoSegmentLength(copy, g));
        path->axes[g] = copy->axes[g];
      }
      if (path->axes && !o.verticalAxis) liftPushAlongAxis(path, g);
      // Only failure matters here: touched has already been decided by the first pass.
      if (lift(g) < 0) return -1;
      inserted = true;
      i = std::max(g - 2, 0) + 1;
    }
  }
  return 1;
}

int surfTriLiftPath(const SurfaceModel* model, ToolPath* path, double retreat,
                    const int32_t* candidates, int32_t count, const LiftOptions* options) {
  if (!options) return -1;
  LiftSettingsGuard guard(*options, true);
  return surfTriLiftPathRun(model, path, retreat, candidates, count);
}

int surfModelLiftPath(const SurfaceModel* model, ToolPath* path, double retreat,
                      const int32_t* candidates, int32_t count, const LiftOptions* options) {
  // Checked here because the kind is read next; a null path or null options are turned down by the
  // variant called.
  if (!model) return -1;
  if (model->kind == kSurfKindTriangles)
    return surfTriLiftPath(model, path, retreat, candidates, count, options);
  return surfQuadLiftPath(model, path, retreat, candidates, count, options);
}
