#include "macros/link_macro_elem_tested.h"

#include <algorithm>
#include <cmath>

#include "collision/holder_check.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "flank/tilt_driver.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/curve_link.h"
#include "geometry/guide_curve.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"
#include "framework/ncout.h"
#include "macros/clear_cylinder.h"
#include "macros/link_checks.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "macros/link_retilt.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/owned.h"
#include "macros/macro_path.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kSamePoint = 0.001;
constexpr double kThinCos = 0.5;           // a point between the neighbours at most 60 degrees off their chord
constexpr int kAvoidMacro = 1;             // avoidance context of a macro's holder check
constexpr int kAvoidInfeed = 3;            // ... and of an infeed's
constexpr int64_t kMaxSegmentSteps = 100000;

LinkMacroElemState& st() { return linkMacroElemStateEdit(); }

bool samePoint(const Vec3& a, const Vec3& b) {
  return vec3WithinTol(a, b, kSamePoint);
}

bool axisHook() { return linkOutputHooks().axisFlag != 0; }

// Capacity of a path resampled from a guide: its parameter range over the
// tolerance, plus room for the ends.
int32_t guideCapacity(const GuideCurve* g, double tolerance) {
  const double range = std::fabs(g->tEnd - g->tStart);
  const double n = tolerance > 0.0 ? std::trunc(range / tolerance) + 10.0 : 10.0;
  if (!(n < static_cast<double>(PATH_MAX_CAPACITY))) return PATH_MAX_CAPACITY;
  return static_cast<int32_t>(n);
}

// The guide's points (x, y, z) at their cumulative 3D length, repeats closer
// than 1e-5 dropped, resampled at `step`; every axis `axis`. 0, or -1 when
// memory runs out.
int pathFromGuide(ToolPath* tp, const GuideCurve* g, double step, const Vec3& axis) {
  double s = 0.0;
  for (int k = 0; k < g->count; ++k) {
    const Vec3 p{g->points[k].x, g->points[k].y, g->zValues ? g->zValues[k] : 0.0};
    if (tp->count > 0) {
      const double d = vec3Distance(p, tp->points[tp->count - 1]);
      if (!(d >= kTol)) continue;
      s += d;
    }
    if (pathAppend(tp, s, p, pathMakeFlag(PATH_KIND_REGULAR, 0), axis, 0) < 0) return -1;
  }
  if (pathResample(tp, step) < 0) return -1;
  for (int k = 0; k < tp->count; ++k) tp->axes[k] = axis;
  return 0;
}

// The lift of a tested path along its axes, resampled with them at half the
// step first. Kind 2 (gaps of the lift) become regular points again. The
// lift's result (negative on failure), kNoRoom when the resampling fails.
constexpr int kNoRoom = -100;
int liftOnModel(const SurfaceModel* copy, ToolPath* tp, double retreat, bool skipLast) {
  LiftOptions options;
  liftOptionsInit(&options);
  if (skipLast) options.skipLast = 1;
  if (pathResampleWithAxes(tp, copy->step / 2.0) < 0) return kNoRoom;
  const int r = surfModelLiftPath(copy, tp, retreat, nullptr, 0, &options);
  if (r < 0) return r;
  for (int k = 0; k < tp->count; ++k)
    if (pathPointKind(tp, k) == PATH_KIND_LINK) pathSetPointKind(tp, k, PATH_KIND_REGULAR);
  return r;
}

double macroLength(const MacroPath* macro) {
  double len = 0.0;
  for (int k = 1; k < macro->count; ++k) len += vec3Distance(macro->points[k], macro->points[k - 1]);
  return len;
}

// Distance of q from the line through a with unit direction u.
double lineDistance(const Vec3& q, const Vec3& a, const Vec3& u) {
  const Vec3 d = vec3Sub(q, a);
  const double t = vec3Dot(d, u);
  return vec3Length(vec3Sub(d, vec3Scale(t, u)));
}

// Does point i lie between its neighbours b and a within the tolerance, with
// every point between them close to and along their chord?
bool removable(const ToolPath* path, int b, int a, double maxDist, double tolerance) {
  const Vec3 pb = path->points[b], pa = path->points[a];
  const double chord = vec3Distance(pb, pa);
  if (!(chord <= maxDist)) return false;
  if (chord < kTol) return true;
  const Vec3 u = vec3Scale(1.0 / chord, vec3Sub(pa, pb));
  for (int k = b + 1; k < a; ++k) {
    const Vec3 q = path->points[k];
    if (!(lineDistance(q, pb, u) <= tolerance)) return false;
    const double dq = vec3Distance(q, pb);
    if (dq >= kTol && !(std::fabs(vec3Dot(vec3Scale(1.0 / dq, vec3Sub(q, pb)), u)) >= kThinCos)) return false;
  }
  return true;
}

void thin(ToolPath* path, double maxDist, double tolerance, bool byCode) {
  if (!path) return;
  for (int i = 1; i + 1 < path->count; ++i) {
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    int b = -1, a = -1;
    if (pathFindNeighbours(path, i, &b, &a) != 0) break;
    const bool li = false;  // i is no link point
    if ((pathPointKind(path, b) == PATH_KIND_LINK) != li || (pathPointKind(path, a) == PATH_KIND_LINK) != li) continue;
    if (byCode) {
      const bool ci = pathPointCode(path, i) == PATH_CODE_FEED_CHANGE;
      if ((pathPointCode(path, b) == PATH_CODE_FEED_CHANGE) != ci ||
          (pathPointCode(path, a) == PATH_CODE_FEED_CHANGE) != ci)
        continue;
    }
    if (removable(path, b, a, maxDist, tolerance)) pathSetPointKind(path, i, PATH_KIND_REMOVED);
  }
}

bool keptPoint(const ToolPath* path, int k) {
  const int kind = pathPointKind(path, k);
  return kind != PATH_KIND_REMOVED && kind != PATH_KIND_LINK;
}

// A marked point is kept again when no kept point lies before it (direction
// +1; after it for -1) or when its axis turns from that point's by more than
// the step window.
void keepTurned(ToolPath* path, double stepWindowCos, int direction) {
  const int n = path->count;
  int kept = -1;
  for (int s = 0; s < n; ++s) {
    const int k = direction > 0 ? s : n - 1 - s;
    if (pathPointKind(path, k) != PATH_KIND_REMOVED) {
      if (keptPoint(path, k)) kept = k;
      continue;
    }
    if (kept < 0 || vec3Dot(path->axes[k], path->axes[kept]) < stepWindowCos) {
      pathSetPointKind(path, k, PATH_KIND_REGULAR);
      kept = k;
    }
  }
}

void clearRemovalMarks(ToolPath* tp) {
  for (int k = 0; k < tp->count; ++k)
    if (pathPointKind(tp, k) == PATH_KIND_REMOVED) pathSetPointKind(tp, k, PATH_KIND_REGULAR);
}

int outputTested(const ToolPath* tp, const PathSettings* settings) {
  return linkMacroStateOutputTested(&st(), linkMacroElemCollAngle(), false, tp, settings);
}

void feedOn(bool approach, int on) {
  if (approach)
    feedUseApproach(on);
  else
    feedUseRetract(on);
}

int finishMacro(const MacroPath* macro, bool /*approach*/, const Vec3& end) {
  return linkMacroStateFinishMacro(&st(), macro, end);
}

// The macro as built: an approach entered at its far end moved by the start
// distance and driven back to the run, a retract driven outward.
int outputUntested(const MacroPath* macro, const PathSettings* settings, SurfaceModel* model, int linkMode) {
  const bool approach = macro->type == kMacroApproach;
  LinkMacroElemState& e = st();
  int r = 0;
  if (approach) {
    Vec3 s = macro->points[macro->count - 1];
    macroShiftStart(macro, &s);
    if (linkMode >= 0 && (r = linkMacroElemLinkTo(s, s, linkMode, settings, model)) < 0) return r;
    feedOn(true, 1);
    r = linkMacroElemOutputPoint(s, 1);
    const bool ownAxes = macro->shape == kMacroRampAlongPathAxis && macro->pointAxes;
    for (int k = macro->count - 2; r >= 0 && k >= 0; --k) {
      if (ownAxes) e.currentAxis = macro->pointAxes[k];
      r = linkMacroElemOutputPoint(macro->points[k], 1);
    }
  } else {
    feedOn(false, 1);
    for (int k = 1; r >= 0 && k < macro->count; ++k) r = linkMacroElemOutputPoint(macro->points[k], 1);
  }
  if (r < 0) {
    feedOn(approach, 0);
    return -3;
  }
  return finishMacro(macro, approach, macro->points[macro->count - 1]);
}

// The guided infeed. `routed` tells whether the result is the route's.
int infeed(const GuideCurve* guide, const PathSettings* settings, SurfaceModel* model, bool* routed) {
  *routed = false;
  if (!guide || !model || guide->count < 1) return -1;
  LinkMacroElemState& e = st();
  SurfaceModel copy = *model;
  ToolPath* tp = pathCreate(guideCapacity(guide, copy.tolerance), 1);
  if (!tp) return -1;
  if (pathFromGuide(tp, guide, copy.step, e.currentAxis) < 0) {
    pathFree(tp);
    return -1;
  }
  if (tp->count > 1) {
    tp->axes[tp->count - 1] = e.approachAxis;
    axisBlendOnPath(tp, 0, tp->count - 1, pathRangeLength(tp, 0, tp->count - 1));
  }
  if (e.tiltSwitch != 0) {
    // A failed tilt fails the infeed, so the link takes the route.
    if (tiltApplyToPath(&copy, settings, tp) < 0) {
      pathFree(tp);
      return -1;
    }
  } else {
    const int lift = liftOnModel(&copy, tp, 0.0, false);
    if (lift < 0) {
      pathFree(tp);
      return lift == -2 ? -2 : -1;
    }
  }
  for (int k = 0; k < tp->count; ++k)
    if (pathPointKind(tp, k) == PATH_KIND_LINK) pathSetPointKind(tp, k, PATH_KIND_REGULAR);
  if (settings->zMap) {
    linkMacroSetAvoidContext(kAvoidInfeed);
    if (holderCollCheckPath(const_cast<PathSettings*>(settings), tp, settings->avoidCollision) == -2) {
      pathFree(tp);
      Vec3 target{guide->points[guide->count - 1].x, guide->points[guide->count - 1].y,
                  guide->zValues ? guide->zValues[guide->count - 1] : 0.0};
      *routed = true;
      return linkMacroElemRouteTo(target, settings, model);
    }
  }
  const Vec3 keptApproach = e.approachAxis;
  if (axisHook() && tp->count > 0) e.approachAxis = tp->axes[0];
  linkMacroThinPathAxes(tp, settings->maxStep, settings->minStep, settings->stepWindowCos);
  feedUseInfeed(1);
  const int r = outputTested(tp, settings);
  feedUseInfeed(0);
  e.approachAxis = keptApproach;
  pathFree(tp);
  if (r < 0) return r == -4 ? -4 : -3;
  return 1;
}

}  // namespace

int linkMacroStateOutputTested(LinkMacroElemState* state, const LinkMacroCollAngle& angles, bool polarTurn,
                               const ToolPath* tp, const PathSettings* settings) {
  LinkMacroElemState& e = *state;
  const bool forceSecond = tp->count > 1 && std::fabs(e.lastPoint.z - tp->points[0].z) >= kTol;
  for (int k = 1; k < tp->count; ++k) {
    if (pathPointKind(tp, k) == PATH_KIND_REMOVED && !(k == 1 && forceSecond)) continue;
    const Vec3 axis = tp->axes ? tp->axes[k] : e.currentAxis;
    const int r = linkMacroStateOutputStep(state, angles, polarTurn, settings->maxStep, settings, tp->points[k], axis);
    if (r == -4) return -4;
    if (r < 0) return -3;
    if (tp->axes) e.currentAxis = axis;
    if (linkMacroStateOutputPoint(state, tp->points[k], 1) < 0) return -3;
  }
  return 0;
}

int linkMacroStateFinishMacro(LinkMacroElemState* state, const MacroPath* macro, const Vec3& end) {
  const bool approach = macro->type == kMacroApproach;
  feedOn(approach, 0);
  if (approach) return 0;
  Vec3 e = end;
  macroShiftStart(macro, &e);
  return linkMacroStateOutputPoint(state, e, 1) < 0 ? -3 : 0;
}

int linkMacroHolderCheckTested(ToolPath* tp, const PathSettings* settings, bool approach) {
  clearRemovalMarks(tp);
  if (approach) pathReverse(tp);
  linkMacroSetAvoidContext(kAvoidMacro);
  holderCollCheckPath(const_cast<PathSettings*>(settings), tp, settings->avoidCollision);
  if (approach) pathReverse(tp);
  return tp->count;
}

void linkMacroElemThinPath(ToolPath* path, double maxDist, double tolerance) { thin(path, maxDist, tolerance, false); }
void linkMacroThinPathByCode(ToolPath* path, double maxDist, double tolerance) { thin(path, maxDist, tolerance, true); }
int32_t linkMacroGuideCapacity(const GuideCurve* guide, double tolerance) { return guideCapacity(guide, tolerance); }
int linkMacroPathFromGuide(ToolPath* tp, const GuideCurve* guide, double step, const Vec3& axis) {
  return pathFromGuide(tp, guide, step, axis);
}

void linkMacroThinPathAxes(ToolPath* path, double maxDist, double tolerance, double stepWindowCos) {
  if (!path || !path->axes) {
    thin(path, maxDist, tolerance, false);
    return;
  }
  thin(path, maxDist, tolerance, true);
  keepTurned(path, stepWindowCos, 1);
  keepTurned(path, stepWindowCos, -1);
}

namespace {

// With the post-processing switch: every point of the tested path takes the
// macro's axis, or the macro's point axis at its parameter (the macro's
// lengths rescaled to the path's parameter range), and its byte 1.
void macroAxesOntoTested(const MacroPath* macro, ToolPath* tp) {
  if (!tp->axes || tp->count < 1) return;
  const bool approach = macro->type == kMacroApproach;
  double total = 0.0;
  for (int k = 1; k < macro->count; ++k) total += vec3Distance(macro->points[k - 1], macro->points[k]);
  const double p0 = tp->params[0], range = tp->params[tp->count - 1] - p0;
  for (int i = 0; i < tp->count; ++i) {
    Vec3 axis = macro->toolAxis;
    if (macro->pointAxes && macro->count > 1 && total >= kTol && std::fabs(range) >= kTol) {
      // The guide runs an approach from its last point to its first.
      double at = (tp->params[i] - p0) / range * total;
      if (approach) at = total - at;
      int k = 1;
      double s = 0.0, len = 0.0;
      for (; k < macro->count; ++k) {
        len = vec3Distance(macro->points[k - 1], macro->points[k]);
        if (s + len >= at || k == macro->count - 1) break;
        s += len;
      }
      const double f = len >= kTol ? std::clamp((at - s) / len, 0.0, 1.0) : 1.0;
      const Vec3 a = macro->pointAxes[k - 1], b = macro->pointAxes[k];
      const Vec3 blend = vec3Add(a, vec3Scale(f, vec3Sub(b, a)));
      const double l = vec3Length(blend);
      axis = l >= kTol ? vec3Scale(1.0 / l, blend) : b;
    }
    tp->axes[i] = axis;
    tp->bytes[i] = 1;
  }
}

}  // namespace

ToolPath* linkMacroElemMacroOnModel(const MacroPath* macro, const PathSettings* settings, const SurfaceModel* model,
                                    int* status) {
  if (status) *status = 0;
  if (!macro || !settings || !model || macro->count < 1) return nullptr;
  const bool approach = macro->type == kMacroApproach;
  const Vec3 axis = approach ? st().approachAxis : st().currentAxis;
  SurfaceModel copy = *model;
  GuideCurve* g = guideCurveFromPath(macro);
  if (!g) return nullptr;
  ToolPath* tp = pathCreate(guideCapacity(g, copy.tolerance), 1);
  if (!tp) {
    guideCurveListFree(g);
    return nullptr;
  }
  const double s = macro->count < 2 ? 1.0 : std::max(0.1, vec3Distance(macro->points[0], macro->points[1]));
  if (s < copy.step) {
    copy.step = s;
    if (s / 2.0 < copy.tolerance) copy.tolerance = s / 2.0;
  }
  const int filled = pathFromGuide(tp, g, copy.step, axis);
  guideCurveListFree(g);
  if (filled < 0) {  // no room: the macro goes out untested
    pathFree(tp);
    return nullptr;
  }
  const int lifted = liftOnModel(&copy, tp, macroLength(macro), approach);
  if (lifted < 0) {
    pathFree(tp);
    if (status && lifted != kNoRoom) *status = lifted;
    return nullptr;
  }
  if (macroPostSwitchGet()) macroAxesOntoTested(macro, tp);
  linkMacroElemThinPath(tp, settings->maxStep, settings->minStep);
  return tp;
}

int linkMacroElemOutputMacroTested(const MacroPath* macro, const PathSettings* settings, SurfaceModel* model,
                                   int linkMode) {
  if (!macro || !settings || macro->count < 1) return 0;
  const LinkRetiltOff retiltOff(settings);
  // A macro built from a NaN axis or point has no position to go to, tested
  // or not: it fails before anything is written.
  for (int k = 0; k < macro->count; ++k)
    if (!vec3Finite(macro->points[k])) return -1;
  const bool approach = macro->type == kMacroApproach;
  const int shape = macro->shape;
  bool tested = model && shape != kMacroLineUp && shape != kMacroRampAlongPath && shape != kMacroRampAlongPathAxis;
  if (tested && shape == kMacroLineAlongAxis)
    tested = vec2Distance(macro->points[0], macro->points[macro->count - 1]) >= model->tolerance;
  if (!tested) return outputUntested(macro, settings, model, linkMode);

  LinkMacroElemState& e = st();
  int status = 0;
  ToolPath* tp = linkMacroElemMacroOnModel(macro, settings, model, &status);
  if (!tp && status < 0) return status == -2 ? -2 : -1;
  if (!tp || tp->count < 2) {
    pathFree(tp);
    msgSendValue(9, 763, "* Warnung: Kein Memory fuer Zustell-Kollisionstest", 0.0);
    return outputUntested(macro, settings, model, linkMode);
  }
  if (settings->zMap) {
    if (linkMacroHolderCheckTested(tp, settings, approach) == 0) {
      pathFree(tp);
      return -4;
    }
    linkMacroElemThinPath(tp, settings->maxStep, settings->minStep);
  }
  Vec3 s = tp->points[0];
  if (axisHook()) e.approachAxis = tp->axes[0];
  if (approach) macroShiftStart(macro, &s);
  int r = 0;
  if (linkMode > 0 && settings->segmentHolderCheck && e.pendingRetract &&
      linkMacroElemSegmentHolderCheck(settings, model, s, tp->axes ? tp->axes[0] : e.approachAxis) <= 0)
    linkMode = 0;  // the segment to the tested path's start is refused: routed
  if (linkMode >= 0) {
    Vec3 next, nextAxis;
    linkMacroElemSecondPoint(tp, s, std::min(1, tp->count - 1), 1, &next, &nextAxis);
    if ((r = linkMacroElemLinkTo(s, next, linkMode, settings, model)) < 0) {
      pathFree(tp);
      return r;
    }
  }
  feedOn(approach, 1);
  if (approach && linkMacroElemOutputPoint(s, 1) < 0) r = -3;
  if (r >= 0) r = outputTested(tp, settings);
  const Vec3 end = tp->points[tp->count - 1];
  pathFree(tp);
  if (r < 0) {
    feedOn(approach, 0);
    return r;
  }
  return finishMacro(macro, approach, end);
}

int linkMacroElemInfeedAlongGuide(const GuideCurve* guide, const PathSettings* settings, SurfaceModel* model) {
  if (!settings) return -1;
  bool routed = false;
  return infeed(guide, settings, model, &routed);
}

int linkMacroElemLinkTo(const Vec3& target, const Vec3& next, int linkMode, const PathSettings* settings,
                        SurfaceModel* model) {
  LinkMacroElemState& e = st();
  if (e.hasLast && samePoint(e.lastPoint, target)) return 0;
  if (linkMode == 0 || !e.hasLast || !model || !model->tool || (settings->clearanceMode != 0 && e.clearMode == 0))
    return linkMacroElemRouteTo(target, settings, model);
  if (const int r = linkRetiltConnect(&e, linkMacroElemCollAngle(), false, linkMode, settings, model);
      r != kLinkRetiltNotTaken) {
    if (r != 0) return r;
    // From the loop's end (the axes now agree) on to the target as without it.
    const LinkRetiltOff retiltOff(settings);
    return linkMacroElemLinkTo(target, next, linkMode, settings, model);
  }

  GuideCurve* guide = nullptr;
  if (settings->smoothConnect == 2 && !samePoint(target, next) &&
      (guide = curveLinkGuide(e.lastPoint, e.previousPoint, target, next, 0)) != nullptr)
    surfPathSetGuideVertices(1);
  if (!guide) guide = guideCurveFromTwoPoints(e.lastPoint, target);
  int result = -1;
  bool routed = false;
  if (guide) {
    // The infeed's own copy of the model with a tool smaller by the tolerance:
    // the shared tool stays as it is.
    SurfaceModel copy = *model;
    ToolShape tool = *model->tool;
    toolShapeAddRadius(&tool, -model->tolerance);
    copy.tool = &tool;
    result = infeed(guide, settings, &copy, &routed);
    guideCurveListFree(guide);
    if (result >= 0 && !routed && std::fabs(e.lastPoint.z - target.z) >= kTol &&
        linkMacroElemOutputPoint(target, 1) < 0)
      result = -3;
  }
  surfPathSetGuideVertices(0);
  if (result == -3) return -3;
  if (result >= 0) return 0;
  if (routed) return result;
  return linkMacroElemRouteTo(target, settings, model);
}

int linkMacroElemSegmentFree(const Vec3& to, const Vec3& from, const SurfaceModel* model, const Vec3& axis) {
  const Vec3 d = vec3Sub(to, from);
  const double len = vec3Length(d);
  if (len < kTol) return 1;
  const double radius = model && model->tool ? model->tool->radius : 0.0;
  // Positions a tool radius apart leave the tool's sweep between them
  // untested by up to R (1 - cos 30 deg): a block there passed as free.
  // Spaced 2 sqrt(tol (2R - tol)) apart they miss no more than the model's
  // tolerance.
  double spacing = radius;
  const double tol = model ? model->tolerance : 0.0;
  if (tol > 0.0 && tol < radius) spacing = std::min(radius, 2.0 * std::sqrt(tol * (2.0 * radius - tol)));
  double steps = spacing > kTol ? std::trunc(len / spacing) + 1.0 : 1.0;
  if (!(steps >= 1.0)) return 0;  // a NaN end
  const int64_t n = static_cast<int64_t>(std::min(steps, static_cast<double>(kMaxSegmentSteps)));
  const int32_t partCheck = linkStrictChecksBegin();
  int free = 1;
  for (int64_t k = 1; k <= n && free; ++k) {
    const Vec3 p = vec3Add(from, vec3Scale(static_cast<double>(k) / static_cast<double>(n), d));
    if (toolAsmCollides(p, axis, nullptr) != kAsmFree) free = 0;
  }
  linkStrictChecksEnd(partCheck);
  return free;
}

namespace {

// The point at `radius` through p about the clearance axis, and whether it
// lies farther out than p by more than 1e-5.
Vec3 radialPoint(double radius, const Vec3& p, bool* farther) {
  Vec3 axis, out, foot;
  macroClearAxisGet(&axis);
  macroRadialPoint(axis, radius, p, &out, &foot);
  if (farther) *farther = macroDistGain(p, out, foot) > kTol;
  return out;
}

// The moves of a link around the cylinder. With a model each straight move
// from the last point is tested first (the tool assembly with the current
// axis, as the final retract tests its radial moves): a blocked one is not
// written, message 5501 and -2. The move onto the run's start is tested from
// there backward, so that the start itself, where the tool touches the
// model, is not one of the tested positions.
struct LinkOut {
  LinkMacroElemState* state = nullptr;
  const SurfaceModel* model = nullptr;
  int result = 0;
  void point(const Vec3& p, int kind, bool ontoTarget = false) {
    if (result < 0) return;
    LinkMacroElemState& e = *state;
    if (model && e.hasLast) {
      const int free = ontoTarget ? linkMacroElemSegmentFree(e.lastPoint, p, model, e.currentAxis)
                                  : linkMacroElemSegmentFree(p, e.lastPoint, model, e.currentAxis);
      if (!free) {
        msgSendValue(9, 5501, "* Collision error", 0.0);
        result = -2;
        return;
      }
    }
    if (linkMacroStateOutputPoint(state, p, kind) < 0) result = -3;
  }
};

}  // namespace

int linkMacroElemClearanceLink(const Vec3& target, double clearance, double tipOffset, const PathSettings* settings,
                               const SurfaceModel* model) {
  return linkMacroClearanceLinkFor(&st(), target, clearance, tipOffset, settings, model);
}

int linkMacroClearanceLinkFor(LinkMacroElemState* state, const Vec3& target, double clearance, double tipOffset,
                              const PathSettings* settings, const SurfaceModel* model) {
  if (!settings || !(clearance > kTol)) return -2;
  LinkMacroElemState& e = *state;
  const bool direct = settings->cylinderDirectLink == 1;
  double c = clearance;
  if (e.hasLast && direct && settings->retractRadius > kTol) c = settings->retractRadius;
  const int traverseKind = direct && settings->clearanceMode != 2 ? 1 : 0;
  ncOutElementBegin(kNcElemLink);
  LinkOut out;
  out.state = state;
  out.model = model;

  const Vec3 t = radialPoint(c, target, nullptr);
  Vec3 axis, foot, onAxis;
  macroClearAxisGet(&axis);
  macroRadialPoint(axis, 0.0, target, &onAxis, &foot);
  double a = settings->safetyDistance;
  a = std::min(a, c - vec3Distance(target, foot));
  if (!(a > 0.0)) a = 0.0;
  const double toT = vec3Distance(t, target);
  const Vec3 dir = toT > 0.0 ? vec3Scale(1.0 / toT, vec3Sub(t, target)) : Vec3{0, 0, 0};
  if (!(toT > 0.0)) a = 0.0;
  const double r = std::min(settings->retractRadius, clearance);

  if (e.hasLast) {
    bool farther = false;
    const Vec3 pr = radialPoint(r, e.lastPoint, &farther);
    if (r > kTol && farther) out.point(pr, 1);
    if (r < clearance - kTol) out.point(radialPoint(c, e.lastPoint, nullptr), 0);
  }
  if (e.hasLast || !settings->startEndHeightSwitch) {
    if (e.hasLast && out.result >= 0) {
      ToolPath* arc = pathCreate(64, 1);
      if (!arc) out.result = -1;
      const Vec3 from = e.lastPoint;
      Vec3 arcStart = from, arcEnd{t.x, t.y, std::max(from.z, t.z)};
      if (settings->linkHeightSwitch) {
        arcStart = {from.x, from.y, settings->linkHeight};
        arcEnd = {t.x, t.y, settings->linkHeight};
        out.point(arcStart, 0);
      } else if (from.z < t.z) {
        arcStart = {from.x, from.y, t.z};
        out.point(arcStart, 0);
      }
      if (out.result >= 0 &&
          macroClearArc(arc, axis, arcStart, arcEnd, e.currentAxis, e.approachAxis, settings->macroDef.angleStep) < 0)
        out.result = -1;
      const bool slowArc = settings->linkHeightSwitch && traverseKind == 1;
      if (slowArc && out.result >= 0) {
        feedSetSaveMode(2);
        feedSet(settings->clearanceFeed, 7);
      }
      for (int k = 0; arc && out.result >= 0 && k < arc->count; ++k) {
        e.currentAxis = arc->axes[k];
        out.point(arc->points[k], traverseKind);
      }
      if (slowArc) {
        feedRestore();
        feedSetSaveMode(0);
      }
      if (settings->linkHeightSwitch) out.point(arcEnd, 0);
      pathFree(arc);
    }
  } else {
    Vec3 high = radialPoint(c - tipOffset, target, nullptr);
    high.z = settings->startEndHeight;
    e.currentAxis = e.approachAxis;
    out.point(high, 0);
  }

  e.currentAxis = e.approachAxis;
  out.point(t, 0);
  int kind = 0;
  bool farther = false;
  const Vec3 pr = radialPoint(r, target, &farther);
  if (r > kTol && farther) {
    out.point(pr, 0);
    kind = 1;
  }
  if (a > kTol) out.point(vec3Add(target, vec3Scale(a, dir)), kind);
  out.point(target, 1, true);
  ncOutElementEnd(kNcElemLink);
  return out.result;
}

int linkMacroElemClearanceRetract(const PathSettings* settings, const SurfaceModel* model) {
  LinkMacroElemState& e = st();
  if (!settings || !e.hasLast) return 0;
  const double clearance = settings->clearanceHeight;
  const double r = std::min(settings->retractRadius, clearance);
  // One straight radial move, tested first.
  auto move = [&](double radius, int kind) {
    bool farther = false;
    const Vec3 to = radialPoint(radius, e.lastPoint, &farther);
    if (!farther) return 0;
    if (!linkMacroElemSegmentFree(to, e.lastPoint, model, e.currentAxis)) {
      msgSendValue(9, 5501, "* Collision error", 0.0);
      return -2;
    }
    return linkMacroElemOutputPoint(to, kind) < 0 ? -3 : 0;
  };
  int result = 0;
  if (r > kTol && (result = move(r, 1)) < 0) return result;
  if (clearance > r + kTol && (result = move(clearance, 0)) < 0) return result;
  if (settings->startEndHeightSwitch) {
    Vec3 high = radialPoint(clearance, e.lastPoint, nullptr);
    high.z = settings->startEndHeight;
    result = linkMacroElemOutputPoint(high, 0) < 0 ? -3 : 0;
  }
  return result;
}

int linkMacroElemSegmentHolderCheck(const PathSettings* settings, const SurfaceModel* model, const Vec3& target,
                                    const Vec3& targetAxis) {
  LinkMacroElemState& e = st();
  if (!settings || !e.hasLast || !settings->zMap) return 1;
  // NaN slips past the length test below: a segment without a finite end is never clear.
  if (!vec3Finite(target) || !vec3Finite(targetAxis)) return 0;
  const double length = vec3Distance(e.lastPoint, target);
  if (!(length >= kTol)) return 1;
  OwnedPath tp(pathCreate(2, 1));
  if (!tp || pathAppend(tp.get(), 0.0, e.lastPoint, 0, e.currentAxis, 0) < 0 ||
      pathAppend(tp.get(), length, target, 0, targetAxis, 0) < 0)
    return -1;
  const double step = model && model->step > kTol ? model->step : 1.0;
  if (length / step > 100000.0 || pathResampleWithAxes(tp.get(), step) < 0) return -1;
  const int32_t before = tp->count;
  const int r = holderCollCheckPath(const_cast<PathSettings*>(settings), tp.get(), 0);
  return r < 0 || tp->count < before ? 0 : 1;
}
