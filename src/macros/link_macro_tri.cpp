#include "macros/link_macro_tri.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "collision/holder_check.h"
#include "flank/path_settings.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/axis.h"
#include "geometry/curve_link.h"
#include "geometry/frame.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "macros/link5x_move.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_elem_tested.h"
#include "macros/link_macro_tri_checks.h"
#include "macros/link_output.h"
#include "macros/link_retilt.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/macro_insert.h"
#include "macros/macro_path.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kSamePoint = 0.001;   // a point that moved less is the same point
constexpr double kNeighbourXy = 0.01;  // the neighbour that orients a macro lies further in XY
constexpr double kNearStart = 0.01;    // a tested macro starting this close needs no link
constexpr int kAvoidInfeed = 3;        // avoidance context of an infeed's holder check
constexpr int kMsgNoTest = 763;        // "* Warnung: Kein Memory fuer Zustell-Kollisionstest"

LinkMacroElemState tri = linkMacroStateAtLoad();

// The extensions shipped switched off: null and 0 at load.
struct TriExtras {
  LinkMacroTriBuildHook approachHook = nullptr;
  LinkMacroTriBuildHook retractHook = nullptr;
  int textPending = 0;
  std::string text;  // for the element "rmat" after the next run's entry
};

TriExtras triExtras;

bool samePoint(const Vec3& a, const Vec3& b) {
  return vec3WithinTol(a, b, kSamePoint);
}
bool sameAxis(const Vec3& a, const Vec3& b) {
  return vec3WithinTol(a, b, kTol);
}

Vec3 axisAt(const ToolPath* path, int i) { return path->axes ? path->axes[i] : Vec3{0.0, 0.0, 1.0}; }
bool axisHook() { return linkOutputHooks().axisFlag != 0; }
double tipOffsetOf(const SurfaceModel* model) { return model && model->tool ? model->tool->tipOffset : 0.0; }
double unitScale() {
  const double scale = frameState().scale;
  return scale > 0.0 ? scale : 1.0;
}

// 1 when something was output and P lies closer than `distance` to the last
// output point, both compared in the NC frame.
int nearLastOutput(const Vec3& p, double distance) {
  Vec3 q = p;
  frameToolToNc(&q);
  return linkLastPointNear(q, distance / unitScale(), 1);
}

// A link without a solution (-2) is reported as -4; a stop stays -2.
int noSolution(int r) { return r == -2 && !signalPoll() ? -4 : r; }

// The calculator settings a drop changes, put back however the caller ends.
struct CalcSettingsKeep {
  int32_t guideVertices, checkPass, reductionOn;
  double reduction;
  CalcSettingsKeep() {
    const SurfCalcSettings* s = surfCalcSettings();
    guideVertices = s->guideVertices;
    checkPass = s->checkPass;
    reductionOn = s->radiusReductionOn;
    reduction = s->radiusReduction;
  }
  ~CalcSettingsKeep() {
    surfPathSetGuideVertices(guideVertices);
    surfPathSetCheckPass(checkPass);
    surfPathSetRadiusReduction(reductionOn ? reduction : 0.0);
  }
};

// The tool dropped along `guide` on a copy of the model (the check pass off):
// the points in `tp` (emptied first), gaps back to regular points. 1 done, 0
// the drop gave nothing, -1 no memory or a model the drop cannot use.
int dropAlongGuide(const SurfaceModel* model, const GuideCurve* guide, double step, double tolerance, ToolPath* tp) {
  SurfaceModel copy = *model;
  copy.guide = const_cast<GuideCurve*>(guide);
  copy.step = step;
  copy.tolerance = tolerance;
  CalcSettingsKeep keep;
  surfPathSetCheckPass(0);
  const int r = surfPathComputeTri(&copy, tp);
  if (r < 0) return -1;
  for (int k = 0; k < tp->count; ++k)
    if (pathPointKind(tp, k) == PATH_KIND_LINK) pathSetPointKind(tp, k, PATH_KIND_REGULAR);
  return r > 0 ? 1 : 0;
}

int outputPoint(const Vec3& point, int kind) { return linkMacroStateOutputPoint(&tri, point, kind); }

int outputStep(double step, const PathSettings* settings, const Vec3& point, const Vec3& axis) {
  return linkMacroStateOutputStep(&tri, linkMacroTriCollAngle(), true, step, settings, point, axis);
}

int outputTested(const ToolPath* tp, const PathSettings* settings) {
  return linkMacroStateOutputTested(&tri, linkMacroTriCollAngle(), true, tp, settings);
}

void feedOn(bool approach, int on) {
  if (approach)
    feedUseApproach(on);
  else
    feedUseRetract(on);
}

int finishMacro(const MacroPath* macro, const Vec3& end) { return linkMacroStateFinishMacro(&tri, macro, end); }

// The leave of a retract: its end moved along the macro's axis by the start
// distance.
Vec3 retractLeave(const MacroPath* macro, const Vec3& end) {
  Vec3 e = end;
  macroShiftStart(macro, &e);
  return e;
}

// The retract-check mode on the moves a retract is about to write (`count`
// points, then the leave): the cut falls before the first point closer to the
// triangles than the clearance; every kept move, from the last output point
// on, is tested as a segment. The kept count (count + 1 with the leave), or
// -4 with message 5501.
int retractChecked(const SurfaceModel* model, const Vec3* points, int count, const Vec3& leave) {
  std::vector<Vec3> moves(points, points + count);
  moves.push_back(leave);
  const int kept = linkMacroTriRetractClearCount(model, moves.data(), static_cast<int>(moves.size()));
  for (int k = 0; k < kept; ++k) {
    if (k == 0 && !tri.hasLast) continue;
    const Vec3& from = k == 0 ? tri.lastPoint : moves[k - 1];
    if (linkMacroTriRetractSegmentCheck(model, from, moves[k]) < 0) return -4;
  }
  return kept;
}

// The macro as built: an approach entered at its far end moved by the start
// distance and driven back to the run, a retract driven outward; each point
// with its own axis when the macro has point axes. With the retract-check
// mode a retract keeps its moves up to the cut.
int outputUntested(const MacroPath* macro, const PathSettings* settings, SurfaceModel* model, int linkMode) {
  const bool approach = macro->type == kMacroApproach;
  int r = 0;
  auto point = [&](int k) {
    if (macro->pointAxes) tri.currentAxis = macro->pointAxes[k];
    r = outputPoint(macro->points[k], 1);
  };
  if (approach) {
    Vec3 s = macro->points[macro->count - 1];
    macroShiftStart(macro, &s);
    if (linkMode >= 0 && (r = linkMacroTriLinkTo(s, s, linkMode, settings, model)) < 0) return r;
    feedOn(true, 1);
    r = outputPoint(s, 1);
    for (int k = macro->count - 2; r >= 0 && k >= 0; --k) point(k);
  } else {
    int kept = macro->count;  // the macro's points 1 .. count-1, then the leave
    if (settings->retractCheckMode) {
      const Vec3 leave = retractLeave(macro, macro->points[macro->count - 1]);
      if ((kept = retractChecked(model, macro->points + 1, macro->count - 1, leave)) < 0) return kept;
    }
    feedOn(false, 1);
    for (int k = 1; r >= 0 && k < std::min(kept + 1, macro->count); ++k) point(k);
    if (r >= 0 && kept < macro->count) {
      feedOn(false, 0);  // cut: the leave is not written
      return 0;
    }
  }
  if (r < 0) {
    feedOn(approach, 0);
    return -3;
  }
  return finishMacro(macro, macro->points[macro->count - 1]);
}

// Cumulative 3D lengths of the macro's points in the order of its guide (an
// approach last to first).
std::vector<double> macroLengths(const MacroPath* macro, bool reversed) {
  std::vector<double> s(macro->count, 0.0);
  for (int k = 1; k < macro->count; ++k) {
    const int a = reversed ? macro->count - k : k - 1, b = reversed ? macro->count - 1 - k : k;
    s[k] = s[k - 1] + vec3Distance(macro->points[a], macro->points[b]);
  }
  return s;
}

// Each point of tp takes the macro's axis at its parameter, the macro's
// lengths rescaled to tp's parameter range.
void axesFromMacro(ToolPath* tp, const MacroPath* macro, bool approach) {
  const std::vector<double> s = macroLengths(macro, approach);
  const int n = macro->count;
  auto axisAtGuide = [&](int k) { return macro->pointAxes[approach ? n - 1 - k : k]; };
  const double t0 = tp->params[0], t1 = tp->params[tp->count - 1];
  const double total = s[n - 1];
  for (int i = 0; i < tp->count; ++i) {
    Vec3 axis = axisAtGuide(0);
    if (n > 1 && total > kTol && std::fabs(t1 - t0) > kTol) {
      const double x = (tp->params[i] - t0) / (t1 - t0) * total;
      int k = 0;
      while (k + 2 < n && s[k + 1] < x) ++k;
      const double span = s[k + 1] - s[k];
      const double f = span > kTol ? std::clamp((x - s[k]) / span, 0.0, 1.0) : 1.0;
      const Vec3 a = axisAtGuide(k), b = axisAtGuide(k + 1);
      const double angle = mathAcosClamped(vec3Dot(a, b));
      axisLimitToCone(&axis, a, b, f * angle);
    }
    tp->axes[i] = axis;
  }
}

// The pending retract by the pending definition.
MacroPath* buildPendingRetract(const SurfaceModel* model, const PathSettings* settings) {
  const MacroStartRecord start{tri.pendingEnd, tri.pendingEndAxis, tri.pendingBefore, tri.pendingBeforeAxis};
  const LinkMacroTriBuildHook build = triExtras.retractHook ? triExtras.retractHook : linkMacroBuild;
  return build(model, settings, kMacroRetract, start, tri.pendingDef, tri.pendingId, nullptr, 0);
}

// The pending retract before a run or at the finish: built and output only
// for a far run and a retract radius above 1e-5.
int outputPendingRetract(const PathSettings* settings, SurfaceModel* model, int link) {
  tri.pendingRetract = 0;  // a retract goes out once, whatever its output gives
  MacroPath* retract = nullptr;
  if (tri.pendingDef.retractRadius > kTol && link == 0) retract = buildPendingRetract(model, settings);
  linkNotifyEvent2(1);
  if (!retract) return 0;
  const int r = linkMacroTriOutputMacroTested(retract, settings, model, -1);
  macroFree(retract);
  return r < 0 ? r : 0;
}

// One near attempt along `guide` (smooth or straight): the tool dropped along
// it on a copy of the model, the axes turned from the current to the approach
// axis, the inner points checked against the guide's height and the path
// against the holder; when both pass, the link mark and the infeed. 1 done, 0
// a check failed (nothing output), -1 no memory, -3 an output failed, -4 a
// step collided.
int infeedAlongGuide(const GuideCurve* guide, bool smooth, const PathSettings* settings, SurfaceModel* model) {
  double step = model->step;
  const double range = std::fabs(guide->tEnd - guide->tStart);
  if (2.0 * step > range) step = std::min(step, 50.0 * model->tolerance);
  ToolPath* tp = pathCreate(linkMacroGuideCapacity(guide, model->tolerance), 1);
  if (!tp) return -1;
  const int dropped = dropAlongGuide(model, guide, step, model->tolerance, tp);
  if (dropped < 0 || tp->count < 1) {
    pathFree(tp);
    return dropped < 0 ? -1 : 0;
  }
  for (int k = 0; k < tp->count; ++k) tp->axes[k] = tri.currentAxis;
  if (tp->count > 1) {
    tp->axes[tp->count - 1] = tri.approachAxis;
    axisBlendOnPath(tp, 0, tp->count - 1, pathRangeLength(tp, 0, tp->count - 1));
  }
  // The tool may not rise above the guide by more than the model's step.
  bool pass = true;
  const double rise = model->step * unitScale();
  for (int k = 1; pass && k + 1 < tp->count; ++k) {
    Vec2 xy;
    double z = 0.0;
    if (guideCurveEval(guide, tp->params[k], &xy, &z) < 0) continue;
    if (tp->points[k].z > z + rise) pass = false;
  }
  if (pass && settings->zMap) {
    linkMacroSetAvoidContext(kAvoidInfeed);
    pass = holderCollCheckPath(const_cast<PathSettings*>(settings), tp, settings->avoidCollision) >= 0 && tp->count > 0;
  }
  if (!pass) {
    pathFree(tp);
    return 0;
  }
  if (smooth)
    ncOutMark113();
  else
    ncOutMark114();
  const Vec3 keptApproach = tri.approachAxis;
  if (axisHook()) tri.approachAxis = tp->axes[0];
  linkMacroThinPathAxes(tp, settings->maxStep, settings->minStep, settings->stepWindowCos);
  feedUseInfeed(1);
  const int r = outputTested(tp, settings);
  tri.approachAxis = keptApproach;
  pathFree(tp);
  if (r < 0) return r;  // the infeed feed stays on
  feedUseInfeed(0);
  return 1;
}

}  // namespace

const LinkMacroElemState& linkMacroTriState() { return tri; }

int linkMacroTriOutputPoint(const Vec3& point, int kind) { return outputPoint(point, kind); }

int linkMacroTriOutputPointAxis(const Vec3& point, const Vec3& axis, int kind) {
  tri.currentAxis = axis;
  return outputPoint(point, kind);
}

int linkMacroTriOutputStep(double step, const PathSettings* settings, const Vec3& point, const Vec3& axis) {
  return outputStep(step, settings, point, axis);
}

void linkMacroTriThinPath(ToolPath* path, double maxDist, double tolerance) {
  linkMacroThinPathByCode(path, maxDist, tolerance);
}

int linkMacroTriLastEnd(Vec3* point, Vec3* axis) {
  if (point) *point = tri.lastPoint;
  if (axis) *axis = tri.currentAxis;
  return tri.hasLast;
}

int linkMacroTriLastPoint(Vec3* point) {
  if (point) *point = tri.lastPoint;
  return tri.hasLast;
}

void linkMacroTriMarkOpen() { tri.openBlock = 1; }

ToolPath* linkMacroTriMacroOnModel(const MacroPath* macro, const PathSettings* settings, const SurfaceModel* model,
                                   int* status) {
  if (status) *status = 0;
  if (!macro || !settings || !model || !model->tool || macro->count < 1) return nullptr;
  const bool approach = macro->type == kMacroApproach;
  const Vec3 axis = approach ? tri.approachAxis : tri.currentAxis;
  GuideCurve* g = guideCurveFromPath(macro);
  if (!g) return nullptr;
  ToolPath* tp = pathCreate(linkMacroGuideCapacity(g, model->tolerance), 1);
  if (!tp) {
    guideCurveListFree(g);
    if (status) *status = -1;
    return nullptr;
  }
  double step = model->step, tolerance = model->tolerance;
  const double s = macro->count < 2 ? 1.0 : std::max(0.1, vec3Distance(macro->points[0], macro->points[1]));
  if (s < step) {
    step = s;
    if (s / 2.0 < tolerance) tolerance = s / 2.0;
  }
  int dropped;
  {
    CalcSettingsKeep keep;  // the radius reduction back however the drop ends
    const int shape = macro->shape;
    if (shape == kMacroHorizontalArc || shape == kMacroTurnedLineAxisRight || shape == kMacroHorizontalArcAxis) {
      double d = model->tool->radius < 10.0 ? model->tool->radius * 0.1 * 0.05 : 0.05;
      d = std::min(d, 2.0 * model->tolerance);
      surfPathSetRadiusReduction(d / 2.0);
    }
    dropped = dropAlongGuide(model, g, step, tolerance, tp);
  }
  guideCurveListFree(g);
  if (dropped < 0 || tp->count < 1) {
    pathFree(tp);
    if (status && dropped < 0) *status = -1;
    return nullptr;
  }
  if (macro->pointAxes)
    axesFromMacro(tp, macro, approach);
  else
    for (int k = 0; k < tp->count; ++k) tp->axes[k] = axis;
  linkMacroTriThinPath(tp, settings->maxStep, settings->minStep);
  pathRemoveMarked(tp);
  return tp;
}

int linkMacroTriOutputMacroTested(const MacroPath* macro, const PathSettings* settings, SurfaceModel* model,
                                  int linkMode) {
  if (!macro || !settings || macro->count < 1) return 0;
  const LinkRetiltOff retiltOff(settings);
  const bool approach = macro->type == kMacroApproach;
  const int shape = macro->shape;
  bool tested = model && (surfModelCount(model) > 0 || model->subModels) && shape != kMacroLineUp &&
                shape != kMacroRampAlongPath && shape != kMacroRampAlongPathAxis;
  if (tested && shape == kMacroLineAlongAxis)
    tested = vec2Distance(macro->points[0], macro->points[macro->count - 1]) >= kTol;
  if (!tested) return outputUntested(macro, settings, model, linkMode);

  int status = 0;
  ToolPath* tp = linkMacroTriMacroOnModel(macro, settings, model, &status);
  if (!tp && status < 0) return -1;
  if (!tp || tp->count < 2) {
    pathFree(tp);
    msgSendValue(9, kMsgNoTest, "* Warnung: Kein Memory fuer Zustell-Kollisionstest", 0.0);
    return outputUntested(macro, settings, model, linkMode);
  }
  if (settings->zMap) {
    if (linkMacroHolderCheckTested(tp, settings, approach) == 0) {
      pathFree(tp);
      return -2;
    }
    linkMacroTriThinPath(tp, settings->maxStep, settings->minStep);
  }
  bool leave = true;
  if (!approach && settings->retractCheckMode) {
    const int kept = retractChecked(model, tp->points, tp->count, retractLeave(macro, tp->points[tp->count - 1]));
    if (kept < 0) {
      pathFree(tp);
      return kept;
    }
    leave = kept > tp->count;
    if (kept < tp->count) tp->count = kept;
    if (tp->count == 0) {
      pathFree(tp);
      return 0;
    }
  }
  Vec3 s = tp->points[0];
  if (axisHook()) tri.approachAxis = tp->axes[0];
  if (approach) macroShiftStart(macro, &s);
  int r = 0;
  // Already at S with the approach axis: no link, no feed switch, no S.
  const bool atStart = tri.hasLast && vec3Distance(tri.lastPoint, s) <= kNearStart &&
                       sameAxis(tri.currentAxis, tri.approachAxis);
  if (!atStart) {
    if (linkMode >= 0) {
      Vec3 next, nextAxis;
      linkMacroPathNeighbour(tp, s, std::min(1, tp->count - 1), 1, kNeighbourXy, &next, &nextAxis);
      if ((r = linkMacroTriLinkTo(s, next, linkMode, settings, model)) < 0) {
        pathFree(tp);
        return r;
      }
    }
    feedOn(approach, 1);
    if (approach && outputPoint(s, 1) < 0) r = -3;
  }
  if (r >= 0) r = outputTested(tp, settings);
  const Vec3 end = tp->points[tp->count - 1];
  pathFree(tp);
  if (r < 0 || !leave) {
    feedOn(approach, 0);
    return r < 0 ? r : 0;
  }
  return finishMacro(macro, end);
}

double linkMacroTriTraverseLift(const Vec3& target, const PathSettings* settings, const SurfaceModel* model) {
  if (!settings || !model || !model->tool || !tri.hasLast) return 0.0;
  const double h = settings->clearanceHeight - settings->safetyDistance;
  GuideCurve* guide = guideCurveFromTwoPoints({tri.lastPoint.x, tri.lastPoint.y, h}, {target.x, target.y, h});
  if (!guide) return 0.0;
  ToolShape tool = *model->tool;
  const double half = 0.5 * tool.shaftDiameter;
  if (half > tool.radius + kTol) toolShapeAddRadius(&tool, half - tool.radius);
  SurfaceModel copy = *model;
  copy.tool = &tool;
  double lift = 0.0;
  ToolPath* tp = pathCreate(linkMacroGuideCapacity(guide, model->tolerance), 1);
  if (tp && dropAlongGuide(&copy, guide, model->step, model->tolerance, tp) > 0) {
    if (surfModelCount(model) == 0) macroClipPathToGuide(tp, guide);
    for (int k = 0; k < tp->count; ++k) lift = std::max(lift, tp->points[k].z - h);
    lift = std::max(0.0, lift - tool.tipOffset);
  }
  pathFree(tp);
  guideCurveListFree(guide);
  return lift;
}

int linkMacroTriRoute(const Vec3& target, double clearance, const PathSettings* settings, SurfaceModel* model) {
  if (!settings) return -1;
  if (settings->clearanceMode != 0) {
    const int r = noSolution(linkMacroClearanceLinkFor(&tri, target, clearance, tipOffsetOf(model), settings, model));
    return r < 0 ? r : 0;
  }
  PathSettings over = *settings;
  over.clearanceHeight = clearance;
  const int reduced = feedIsReducedForced();
  feedForceReduced(0);
  ncOutElementBegin(kNcElemLink);
  const Vec3* last = tri.hasLast ? &tri.lastPoint : nullptr;
  const int r = noSolution(link5xMove(model, &over, last, &target, tri.currentAxis, tri.approachAxis));
  ncOutElementEnd(kNcElemLink);
  feedForceReduced(reduced);
  return r < 0 ? r : 0;
}

int linkMacroTriLinkTo(const Vec3& target, const Vec3& next, int linkMode, const PathSettings* settings,
                       SurfaceModel* model) {
  if (!settings) return -1;
  if (tri.hasLast && samePoint(tri.lastPoint, target) && sameAxis(tri.currentAxis, tri.approachAxis)) return 0;
  if (linkMode == 0 || !tri.hasLast || !model || !model->tool || settings->clearanceMode != 0) {
    double clearance = settings->clearanceHeight;
    if (settings->clearanceMode == 0 && settings->directLink == 2 && settings->liftCheck == 0 && tri.hasLast &&
        model && model->tool) {
      SurfaceModel copy = *model;
      copy.step = 0.5 * model->tool->radius;
      copy.tolerance = std::min(0.01, copy.step);
      clearance += linkMacroTriTraverseLift(target, settings, &copy);
    }
    return linkMacroTriRoute(target, clearance, settings, model);
  }
  if (const int r = linkRetiltConnect(&tri, linkMacroTriCollAngle(), true, linkMode, settings, model);
      r != kLinkRetiltNotTaken) {
    if (r != 0) return r;
    // From the loop's end (the axes now agree) on to the target as without it.
    const LinkRetiltOff retiltOff(settings);
    return linkMacroTriLinkTo(target, next, linkMode, settings, model);
  }

  CalcSettingsKeep keep;  // guide vertices and radius reduction back on every return
  for (int mode = settings->smoothConnect; mode >= 1; --mode) {
    GuideCurve* guide = nullptr;
    const bool smooth = mode >= 2;
    if (smooth) {
      if (sameAxis(target, next)) continue;  // no direction to link smoothly into
      guide = curveLinkGuide(tri.lastPoint, tri.previousPoint, target, next, 0);
      if (!guide) continue;
      surfPathSetGuideVertices(1);
    } else {
      guide = guideCurveFromTwoPoints(tri.lastPoint, target);
      if (!guide) break;  // a failed infeed: the route follows
    }
    const int r = infeedAlongGuide(guide, smooth, settings, model);
    guideCurveListFree(guide);
    if (r < 0) return r;
    if (r == 0) continue;
    if (std::fabs(tri.lastPoint.z - target.z) >= kTol) {
      tri.currentAxis = tri.approachAxis;
      if (outputPoint(target, 1) < 0) return -3;
    }
    return 0;
  }
  return linkMacroTriRoute(target, settings->clearanceHeight, settings, model);
}

int linkMacroTriOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  if (!path || !settings || !model) return -1;
  tri.insertionFrame = 1;
  const bool withAxes = path->axes != nullptr;
  const bool hook = axisHook();
  double linkDistance = tri.openBlock ? 0.0 : settings->safetyDistanceLimit;
  bool allFar = false;  // after a collision stretch every run of the call is far
  int result = 0;
  int lastOutput = -1;
  int i = 0;
  while (i < path->count) {
    const int kind = pathPointKind(path, i);
    if (kind == PATH_KIND_COLLISION) {
      // The walk goes on at the cutting point the dump ended with, or after
      // the stretch when it ended the path.
      const int k = macroCollStretchDump(path, settings, i, tipOffsetOf(model));
      i = k > i && k < path->count && pathPointKind(path, k) != PATH_KIND_COLLISION ? k : std::max(k, i) + 1;
      result = 1;
      allFar = true;
      continue;
    }
    if (kind == PATH_KIND_LINK || kind == PATH_KIND_REMOVED || pathIsRunEnd(path, i)) {
      ++i;
      continue;
    }
    tri.openBlock = 0;
    result = 1;
    const Vec3 p = path->points[i];
    const int link = allFar ? 0 : nearLastOutput(p, linkDistance);
    linkDistance = settings->safetyDistanceLimit;
    int r = 0;
    if (tri.pendingRetract && (r = outputPendingRetract(settings, model, link)) < 0) return r;
    ncOutSbsBracket(2);
    if (macroOutputPendingChanges() < 0) return -1;

    // Enter the run: by its approach macro when far, else by a link to P.
    const int from = std::min(i + 1, path->count - 1);
    Vec3 q, qAxis;
    linkMacroPathNeighbour(path, p, from, 1, kNeighbourXy, &q, &qAxis);
    MacroPath* approach = nullptr;
    if (link == 0 || settings->macroDef.forcedMacro) {
      if (hook) tri.approachAxis = axisAt(path, i);
      const MacroStartRecord start{p, axisAt(path, i), q, qAxis};
      MacroDef def = settings->macroDef;
      // A helix whose circle meets the model above the run start: a ramp.
      if (settings->retractCheckMode && def.approachShape == kMacroHelix &&
          macroHelixCircle(p, def, model, settings->rampTestDistance) == kMacroRampAlongPath)
        def.approachShape = kMacroRampAlongPath;
      const LinkMacroTriBuildHook build = triExtras.approachHook ? triExtras.approachHook : linkMacroBuild;
      approach = build(model, settings, kMacroApproach, start, def, path->id, path, i);
      if (approach && approach->shape == kMacroRampAlongPathAxis && approach->pointAxes && approach->count > 0)
        tri.approachAxis = approach->pointAxes[approach->count - 1];
    }
    if (approach) {
      r = linkMacroTriOutputMacroTested(approach, settings, model, link);
      macroFree(approach);
    } else {
      if (hook && withAxes) tri.approachAxis = path->axes[i];
      r = linkMacroTriLinkTo(p, q, link, settings, model);
    }
    if (r < 0) return r;
    if (triExtras.textPending) {
      ncOutRmatBegin(triExtras.text.c_str());
      triExtras.textPending = 0;
    }
    linkNotifyEvent1(1);
    ncOutMark115();

    // The run's points, up to a link or a collision stretch.
    const int j = linkMacroStateOutputRun(&tri, linkMacroTriCollAngle(), true, path, i + 1, settings, true,
                                          kNeighbourXy, &lastOutput, settings->reducedFeedByCode != 0);
    if (j < 0) return j;
    tri.pendingId = path->id;
    i = j;
  }
  if (linkBlockEnd() < 0) return -3;
  return result;
}

int linkMacroTriFinish(PathSettings* settings, SurfaceModel* model) {
  if (!settings) return -1;
  if (!tri.pendingRetract) return 0;
  const int r = outputPendingRetract(settings, model, 0);
  const int end = linkBlockEnd();
  if (r < 0) return r;
  return end < 0 ? -3 : 0;
}

void linkMacroTriSetBuildHooks(LinkMacroTriBuildHook approach, LinkMacroTriBuildHook retract) {
  triExtras.approachHook = approach;
  triExtras.retractHook = retract;
}

void linkMacroTriSetPendingElementText(const char* text) {
  triExtras.textPending = text ? 1 : 0;
  triExtras.text = text ? text : "";
}

int linkMacroTriPendingElementText(const char** text) {
  if (text) *text = triExtras.text.c_str();
  return triExtras.textPending;
}

void linkMacroTriResetRun() {
  tri = linkMacroStateAtLoad();
  triExtras = TriExtras();
}
