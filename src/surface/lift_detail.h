// Pieces shared by the sequential and the parallel path lift (not for other
// modules): the lift query of one point, what a lift does to the point, and the
// segment rules of the element-model refinement.
#pragma once

#include "geometry/toolpath.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <cmath>

namespace liftdetail {

constexpr Vec3 kUp{0, 0, 1};

// Lift axis of point i: its own axis, or +Z without axes or with verticalAxis.
inline Vec3 pointAxis(const ToolPath* path, int i, int32_t verticalAxis) {
  return path->axes && !verticalAxis ? path->axes[i] : kUp;
}

// Largest lift of the tool at `tip` along `axis` over the model and its further
// models, with a calculator of type Calc on the stack. 1 with *lift on a
// touch, 0 for none, -1 for a failed query.
template <class Calc>
int query(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double retreat,
          const int32_t* candidates, int32_t count, int32_t cone, double* lift) {
  Calc calc;
  calc.setConeCheck(cone);
  Vec3 dir = vec3Scale(-1.0, axis);
  Vec3 contact = tip;
  *lift = 0.0;
  if (model->subModels)
    return calc.maxLiftAll(model, candidates, count, tip, dir, retreat, lift, &contact);
  return calc.maxLift(model, candidates, count, tip, dir, retreat, lift, &contact);
}

// A touch with lift L: the point moves by L along the axis, or with the limit on
// and L above it stays and becomes a gap; a moved point gets kind 5 with markMoved.
inline void applyLift(double L, const Vec3& axis, int32_t limitOn, double limit, int32_t markMoved,
                      Vec3* point, uint16_t* flag) {
  if (limitOn && L > limit) {
    *flag = pathMakeFlag(PATH_KIND_LINK, pathFlagCode(*flag));
    return;
  }
  *point = vec3Add(*point, vec3Scale(L, axis));
  if (markMoved) *flag = pathMakeFlag(kLiftKindMoved, pathFlagCode(*flag));
}

// Whether segment (i-1, i) is examined by the element-model refinement.
inline bool segmentSelected(const ToolPath* path, int i, const LiftOptions& o) {
  int ka = pathPointKind(path, i - 1), kb = pathPointKind(path, i);
  bool gapA = ka == PATH_KIND_LINK, gapB = kb == PATH_KIND_LINK;
  if (!(!o.markMoved || ka == kLiftKindMoved || kb == kLiftKindMoved || !o.refineKindChange ||
        gapA || gapB))
    return false;
  if (gapA && gapB) return false;
  return o.refineKindChange || (!gapA && !gapB);
}

// A split needs the midpoint's parameter further than the insertion tolerance
// from both ends, or it would be placed outside the segment.
inline bool splittable(double dp) { return std::fabs(dp) > 2.0 * kPathParamTol; }

// The split decision of the element-model refinement for segment (i-1, i).
inline bool segmentSplits(const SurfaceModel* model, const ToolPath* path, int i,
                          const LiftOptions& o) {
  const int a = i - 1, b = i;
  double len = vec3Distance(path->points[a], path->points[b]);
  double dp = path->params[b] - path->params[a];
  if (!splittable(dp)) return false;
  int d = -1;  // undecided
  if (o.splitLong && len > model->step + 1e-5) d = 1;
  double spacing = o.fineSpacing ? 0.1 * model->tolerance : model->tolerance;
  if (std::fabs(dp) < spacing + 1e-5) d = 0;
  if (len < model->tolerance) return false;
  if (d >= 0) return d == 1;
  if (o.refineKindChange && pathKindsDiffer(path, a, b)) return true;
  return liftBendTestQuad(path, i - 1, i, i + 1) || liftBendTestQuad(path, i, i - 1, i - 2);
}

// Kind 5 marks back to 0; with markUnmoved every other point gets kind 3.
inline void endMarks(ToolPath* path, int32_t markUnmoved) {
  for (int i = 0; i < path->count; ++i) {
    if (pathPointKind(path, i) == kLiftKindMoved)
      pathSetPointKind(path, i, PATH_KIND_REGULAR);
    else if (markUnmoved)
      pathSetPointKind(path, i, PATH_KIND_REMOVED);
  }
}

// Owns a path for the length of a call.
struct PathHolder {
  ToolPath* path;
  explicit PathHolder(ToolPath* p) : path(p) {}
  ~PathHolder() { pathFree(path); }
  PathHolder(const PathHolder&) = delete;
  PathHolder& operator=(const PathHolder&) = delete;
};

}  // namespace liftdetail
