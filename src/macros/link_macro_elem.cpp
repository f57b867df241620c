#include "macros/link_macro_elem.h"

#include <algorithm>
#include <cmath>

#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/axis.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "macros/link5x_cyl.h"
#include "macros/link5x_move.h"
#include "macros/link5x_search.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_elem_tested.h"
#include "macros/link_output.h"
#include "macros/macro_path.h"
#include "surface/surf_model.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kSamePoint = 0.001;    // a point that moved less is the same point
constexpr double kNeighbourXy = 0.02;   // the neighbour that orients a macro lies further in XY
constexpr int64_t kMaxSteps = 100000;   // intermediate points of one step output

LinkMacroElemState loadState() {
  LinkMacroElemState s{};
  s.currentAxis = {0.0, 0.0, 1.0};
  s.approachAxis = {0.0, 0.0, 1.0};
  s.insertionFrame = 1;
  return s;
}

LinkMacroElemState elem = loadState();

bool samePoint(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) < kSamePoint && std::fabs(a.y - b.y) < kSamePoint && std::fabs(a.z - b.z) < kSamePoint;
}

Vec3 axisAt(const ToolPath* path, int i) { return path->axes ? path->axes[i] : Vec3{0.0, 0.0, 1.0}; }

// 1 when something was output and P lies closer than `distance` to the last
// output point, both compared in the NC frame.
int nearLastOutput(const Vec3& p, double distance) {
  Vec3 q = p;
  frameToolToNc(&q);
  const double scale = frameState().scale;
  return linkLastPointNear(q, scale > 0.0 ? distance / scale : distance, 1);
}

int blockResult(int r) { return r < 0 ? -3 : 0; }

// In clear mode with a radial transition the links go around the clearance
// cylinder along the tool axes.
bool alongAxis(const PathSettings* settings) { return settings->clearanceMode != 0 && elem.radialTransition != 0; }

// A link without a solution (-2) is reported as -4; a stop stays -2.
int noSolution(int r) { return r == -2 && !signalPoll() ? -4 : r; }

// The route to `target` from the last point: around the clearance cylinder
// (the move opens its own "link" element), or the link move inside the
// element "link".
int route(const Vec3& target, const PathSettings* settings, SurfaceModel* model) {
  const Vec3* last = elem.hasLast ? &elem.lastPoint : nullptr;
  int r;
  const double tipOffset = model && model->tool ? model->tool->tipOffset : 0.0;
  if (alongAxis(settings)) {
    r = noSolution(link5xAlongAxis(model, settings, last, &target, elem.currentAxis, elem.approachAxis, tipOffset));
  } else if (settings->clearanceMode != 0) {
    r = noSolution(linkMacroElemClearanceLink(target, settings->clearanceHeight, tipOffset, settings, model));
  } else {
    ncOutElementBegin(kNcElemLink);
    r = noSolution(linkMacroElemLinkMove(model, settings, last, &target, elem.currentAxis, elem.approachAxis));
    ncOutElementEnd(kNcElemLink);
  }
  return r < 0 ? r : 0;
}

// The retract of the pending run end by the pending definition.
MacroPath* buildPendingRetract(const SurfaceModel* model, const PathSettings* settings) {
  const MacroStartRecord start{elem.pendingEnd, elem.pendingEndAxis, elem.pendingBefore, elem.pendingBeforeAxis};
  return linkMacroBuild(model, settings, kMacroRetract, start, elem.pendingDef, elem.pendingId, nullptr, 0);
}

// The pending retract before a run: built and output only for a far run and
// a retract radius above 1e-5; the open block is closed either way.
int closePendingRun(const PathSettings* settings, SurfaceModel* model, int link) {
  elem.pendingRetract = 0;  // a retract goes out once, whatever its output gives
  MacroPath* retract = nullptr;
  if (elem.pendingDef.retractRadius > kTol && link == 0) retract = buildPendingRetract(model, settings);
  linkNotifyEvent2(1);
  if (retract) {
    const int r = linkMacroElemOutputMacroTested(retract, settings, model, -1);
    macroFree(retract);
    if (r < 0) return r;
  }
  return blockResult(linkBlockEnd());
}

// The final retract: as built, or when that output fails, a retract along
// the tool axis over the retract radius and distance. Its results are not
// passed on.
void finalRetract(const PathSettings* settings, SurfaceModel* model) {
  linkNotifyEvent2(1);
  if (!(elem.pendingDef.retractRadius > kTol)) return;
  MacroPath* retract = buildPendingRetract(model, settings);
  if (!retract) return;
  const int r = linkMacroElemOutputMacroTested(retract, settings, model, -1);
  macroFree(retract);
  if (r >= 0) return;
  MacroDef def = elem.pendingDef;
  def.retractShape = kMacroLineAlongAxis;
  def.retractRadius = def.retractRadius + def.retractDistance;
  // The fallback goes out untested, so only when the tool pulls out freely.
  if (link5xRetractFree(model, def.retractRadius, elem.pendingEnd, elem.pendingEndAxis) != 1) return;
  MacroPath* line = macroCreate(kMacroRetract, elem.pendingEnd, elem.pendingBefore, &def, elem.pendingId, nullptr,
                                0, &elem.pendingEndAxis);
  for (int k = 1; line && k < line->count; ++k)
    if (linkMacroElemOutputPoint(line->points[k], 1) < 0) break;
  macroFree(line);
}


}  // namespace

const LinkMacroElemState& linkMacroElemState() { return elem; }
LinkMacroElemState& linkMacroElemStateEdit() { return elem; }

void linkMacroElemSecondPoint(const ToolPath* path, const Vec3& p, int index, int direction, Vec3* out,
                              Vec3* outAxis) {
  for (int k = index; k >= 0 && k < path->count; k += direction) {
    if (vec2Distance(path->points[k], p) > kNeighbourXy) {
      *out = path->points[k];
      *outAxis = axisAt(path, k);
      return;
    }
  }
  *out = path->points[index];
  *outAxis = axisAt(path, index);
}

int linkMacroElemRouteTo(const Vec3& target, const PathSettings* settings, SurfaceModel* model) {
  return route(target, settings, model);
}

void linkMacroElemSetClearMode(int32_t value) { elem.clearMode = value; }
void linkMacroElemSetRadialTransition(int32_t value) { elem.radialTransition = value; }
int32_t linkMacroElemClearMode() { return elem.clearMode; }
int32_t linkMacroElemRadialTransition() { return elem.radialTransition; }

void linkMacroElemReset() {
  elem.hasLast = 0;
  elem.pendingRetract = 0;
  elem.openBlock = 0;
  if (frameZDiffers()) elem.insertionFrame = 1;
}

void linkMacroElemMarkOpen() { elem.openBlock = 1; }
void linkMacroElemNoteAxisChange() { elem.axisChanged = 1; }

int linkMacroElemLastEnd(Vec3* point, Vec3* axis) {
  if (point) *point = elem.lastPoint;
  if (axis) *axis = elem.currentAxis;
  return elem.hasLast;
}

int linkMacroElemLastPoint(Vec3* point) {
  if (point) *point = elem.lastPoint;
  return elem.hasLast;
}

int linkMacroElemOutputPoint(const Vec3& point, int kind) {
  if (!elem.hasLast)
    elem.previousPoint = point;
  else if (!samePoint(point, elem.lastPoint))
    elem.previousPoint = elem.lastPoint;
  elem.lastPoint = point;
  elem.hasLast = 1;
  Vec3 axis = elem.currentAxis;
  frameVecToolToNc(&axis);
  if (linkOutputAxis(axis) < 0) return -3;
  Vec3 p = point;
  frameToolToNc(&p);
  return linkOutputPoint(p, kind) < 0 ? -3 : 0;
}

int linkMacroElemOutputPointAxis(const Vec3& point, const Vec3& axis, int kind) {
  elem.currentAxis = axis;
  return linkMacroElemOutputPoint(point, kind);
}

int linkMacroElemOutputStep(double step, const PathSettings* settings, const Vec3& point, const Vec3& axis) {
  if (!elem.hasLast || !(std::fabs(step) >= kTol)) return 0;
  const LinkMacroCollAngle angleSet = linkMacroElemCollAngle();
  const double angleStep = angleSet.angle;
  const bool tested = settings && settings->collisionCheck != 0 && angleSet.check != 0;
  const Vec3 start = elem.lastPoint;
  const Vec3 startAxis = elem.currentAxis;
  const double d = vec3Distance(point, start);
  if (d < step + kTol && angleStep < kTol) return 0;
  const double a = mathAcosClamped(vec3Dot(startAxis, axis));  // opposite axes may give a dot below -1
  double steps = std::trunc(d / std::fabs(step)) + 1.0;
  if (angleStep > kTol) steps = std::max(steps, std::trunc(a / angleStep) + 1.0);
  if (!(steps >= 1.0)) return 0;  // a NaN distance or axis
  const int64_t n = static_cast<int64_t>(std::min(steps, static_cast<double>(kMaxSteps)));
  for (int64_t k = 1; k < n; ++k) {
    const double f = static_cast<double>(k) / static_cast<double>(n);
    const Vec3 x = vec3Add(start, vec3Scale(f, vec3Sub(point, start)));
    Vec3 turned;
    axisLimitToCone(&turned, startAxis, axis, f * a);
    if (tested && toolAsmCollides(x, turned, nullptr) != kAsmFree) {
      elem.pendingRetract = 0;
      return -4;
    }
    elem.currentAxis = turned;
    if (linkMacroElemOutputPoint(x, 1) < 0) return -1;
  }
  return 1;
}

int linkMacroElemLinkMove(SurfaceModel* model, const PathSettings* settings, const Vec3* from, const Vec3* to,
                          const Vec3& fromAxis, const Vec3& toAxis) {
  return link5xMove(model, settings, from, to, fromAxis, toAxis);
}

int linkMacroElemOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  if (!path || !settings || !model) return -1;
  elem.insertionFrame = 1;
  const bool axisHook = linkOutputHooks().axisFlag != 0;
  const bool withAxes = path->axes != nullptr;
  double linkDistance = elem.openBlock ? 0.0 : settings->safetyDistanceLimit;
  int result = 0;
  int runs = 0;
  int lastOutput = -1;  // index of the path point output last by this call
  int i = 0;
  while (i < path->count) {
    const int kind = pathPointKind(path, i);
    if (kind == PATH_KIND_LINK || kind == PATH_KIND_REMOVED || pathIsRunEnd(path, i)) {
      ++i;
      continue;
    }
    elem.openBlock = 0;
    result = 1;
    if (runs++ > 0) elem.pendingId = path->id;
    const Vec3 p = path->points[i];
    const int link = nearLastOutput(p, linkDistance);
    linkDistance = settings->safetyDistanceLimit;
    int r = 0;
    if (elem.pendingRetract && (r = closePendingRun(settings, model, link)) < 0) return r;
    if (linkBlockBegin() < 0) return -3;

    // Enter the run: by its approach macro when far, else by a link to P.
    MacroPath* approach = nullptr;
    if (i + 1 < path->count && settings->macroDef.approachRadius > kTol && link == 0) {
      Vec3 q, qAxis;
      linkMacroElemSecondPoint(path, p, i + 1, 1, &q, &qAxis);
      if (axisHook) elem.approachAxis = axisAt(path, i);
      const MacroStartRecord start{p, axisAt(path, i), q, qAxis};
      approach = linkMacroBuild(model, settings, kMacroApproach, start, settings->macroDef, path->id, path, i);
      if (approach && approach->shape == kMacroRampAlongPathAxis && approach->pointAxes && approach->count > 0)
        elem.approachAxis = approach->pointAxes[approach->count - 1];
    }
    if (approach) {
      r = linkMacroElemOutputMacroTested(approach, settings, model, link);
      macroFree(approach);
    } else {
      if (axisHook && withAxes) elem.approachAxis = path->axes[i];
      r = linkMacroElemLinkTo(p, i + 1 < path->count ? path->points[i + 1] : p, link, settings, model);
    }
    if (r < 0) return r;
    linkNotifyEvent1(1);
    ncOutMark115();

    // The run's points.
    int j = i + 1;
    for (; j < path->count; ++j) {
      const int k = pathPointKind(path, j);
      if (k == PATH_KIND_LINK) break;
      if (k == PATH_KIND_REMOVED) continue;
      if ((r = linkMacroElemOutputStep(settings->maxStep, settings, path->points[j], axisAt(path, j))) < 0) return r;
      if (axisHook && withAxes) elem.currentAxis = path->axes[j];
      if (linkMacroElemOutputPoint(path->points[j], 1) < 0) return -3;
      lastOutput = j;
    }

    // Its end waits for the retract.
    if (lastOutput < 0) {
      elem.pendingRetract = 0;
    } else {
      elem.pendingEnd = path->points[lastOutput];
      elem.pendingEndAxis = axisAt(path, lastOutput);
      linkMacroElemSecondPoint(path, elem.pendingEnd, lastOutput - 1, -1, &elem.pendingBefore, &elem.pendingBeforeAxis);
      elem.pendingDef = settings->macroDef;
      elem.pendingRetract = 1;
    }
    i = j;
  }
  elem.pendingId = path->id;
  return result;
}

int linkMacroElemFinish(PathSettings* settings, SurfaceModel* model) {
  if (!settings) return -1;
  if (elem.pendingRetract) finalRetract(settings, model);
  const Vec3* last = elem.hasLast ? &elem.lastPoint : nullptr;
  int r;
  if (alongAxis(settings)) {
    r = noSolution(link5xAlongAxis(model, settings, last, nullptr, elem.currentAxis, elem.approachAxis, 0.0));
  } else if (settings->clearanceMode != 0) {
    // Radially out to the clearance cylinder; a blocked move is the
    // retract's own collision (5501, -2).
    ncOutElementBegin(kNcElemLinkPending);
    r = linkMacroElemClearanceRetract(settings, model);
    ncOutElementEnd(kNcElemLinkPending);
  } else {
    r = noSolution(linkMacroElemLinkMove(model, settings, last, nullptr, elem.currentAxis, elem.approachAxis));
  }
  if (r < 0) return r;
  r = 0;
  if (elem.pendingRetract) r = blockResult(linkBlockEnd());
  elem.pendingRetract = 0;
  return r;
}

void linkMacroElemResetRun() { elem = loadState(); }
