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
#include "macros/macro_extras.h"
#include "macros/macro_path.h"
#include "surface/surf_model.h"

LinkMacroElemState linkMacroStateAtLoad() {
  LinkMacroElemState s{};
  s.currentAxis = {0.0, 0.0, 1.0};
  s.approachAxis = {0.0, 0.0, 1.0};
  s.insertionFrame = 1;
  return s;
}

namespace {

constexpr double kTol = 1e-5;
constexpr double kSamePoint = 0.001;    // a point that moved less is the same point
constexpr double kNeighbourXy = 0.02;   // the neighbour that orients a macro lies further in XY
constexpr int64_t kMaxSteps = 100000;   // intermediate points of one step output
constexpr double kPolarTurn = 0.2;      // a polar turn of the step output below this angle

LinkMacroElemState elem = linkMacroStateAtLoad();

bool samePoint(const Vec3& a, const Vec3& b) {
  return vec3WithinTol(a, b, kSamePoint);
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
int closePendingRun(const PathSettings* settings, SurfaceModel* model, int link, bool firstRun) {
  // The pending definition's forced-macro switch builds the retract before a
  // path's first run when that is near too.
  if (firstRun && elem.pendingDef.forcedMacro) link = 0;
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

void linkMacroPathNeighbour(const ToolPath* path, const Vec3& p, int index, int direction, double distance, Vec3* out,
                            Vec3* outAxis) {
  for (int k = index; k >= 0 && k < path->count; k += direction) {
    if (vec2Distance(path->points[k], p) > distance) {
      *out = path->points[k];
      *outAxis = axisAt(path, k);
      return;
    }
  }
  *out = path->points[index];
  *outAxis = axisAt(path, index);
}

void linkMacroElemSecondPoint(const ToolPath* path, const Vec3& p, int index, int direction, Vec3* out,
                              Vec3* outAxis) {
  linkMacroPathNeighbour(path, p, index, direction, kNeighbourXy, out, outAxis);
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
void linkMacroElemSetTiltSwitch(int32_t on) { elem.tiltSwitch = on; }

int linkMacroElemLastEnd(Vec3* point, Vec3* axis) {
  if (point) *point = elem.lastPoint;
  if (axis) *axis = elem.currentAxis;
  return elem.hasLast;
}

int linkMacroElemLastPoint(Vec3* point) {
  if (point) *point = elem.lastPoint;
  return elem.hasLast;
}

int linkMacroStateOutputPoint(LinkMacroElemState* s, const Vec3& point, int kind) {
  if (!s->hasLast)
    s->previousPoint = point;
  else if (!samePoint(point, s->lastPoint))
    s->previousPoint = s->lastPoint;
  s->lastPoint = point;
  s->hasLast = 1;
  Vec3 axis = s->currentAxis;
  frameVecToolToNc(&axis);
  if (linkOutputAxis(axis) < 0) return -3;
  Vec3 p = point;
  frameToolToNc(&p);
  return linkOutputPoint(p, kind) < 0 ? -3 : 0;
}

int linkMacroElemOutputPoint(const Vec3& point, int kind) { return linkMacroStateOutputPoint(&elem, point, kind); }

int linkMacroElemOutputPointAxis(const Vec3& point, const Vec3& axis, int kind) {
  elem.currentAxis = axis;
  return linkMacroElemOutputPoint(point, kind);
}

int linkMacroStateOutputStep(LinkMacroElemState* s, const LinkMacroCollAngle& angleSet, bool polarTurn, double step,
                             const PathSettings* settings, const Vec3& point, const Vec3& axis) {
  if (!s->hasLast || !(std::fabs(step) >= kTol)) return 0;
  const double angleStep = angleSet.angle;
  const bool collisionCheck = settings && settings->collisionCheck != 0;
  const Vec3 start = s->lastPoint;
  const Vec3 startAxis = s->currentAxis;
  const double d = vec3Distance(point, start);
  if (d < step + kTol && angleStep < kTol) return 0;
  const double a = mathAcosClamped(vec3Dot(startAxis, axis));  // opposite axes may give a dot below -1
  double steps = std::trunc(d / std::fabs(step)) + 1.0;
  if (angleStep > kTol) steps = std::max(steps, std::trunc(a / angleStep) + 1.0);
  if (!(steps >= 1.0)) return 0;  // a NaN distance or axis
  // Axes of equal z turn in azimuth and tilt apart while the turn is small.
  const bool sameZ = polarTurn && std::fabs(startAxis.z - axis.z) < kTol;
  const int64_t n = static_cast<int64_t>(std::min(steps, static_cast<double>(kMaxSteps)));
  for (int64_t k = 1; k < n; ++k) {
    const double f = static_cast<double>(k) / static_cast<double>(n);
    const Vec3 x = vec3Add(start, vec3Scale(f, vec3Sub(point, start)));
    const bool polar = sameZ && f * a < kPolarTurn;
    Vec3 turned;
    if (!polar || axisLimitToConePolar(&turned, startAxis, axis, f * a) < 0) axisLimitToCone(&turned, startAxis, axis, f * a);
    if (collisionCheck && (angleSet.check != 0 || polar) && toolAsmCollides(x, turned, nullptr) != kAsmFree) {
      // A polar turn that collides falls back to the plain one, tested again
      // only under the interpolation check.
      bool collides = !polar;
      if (polar) {
        axisLimitToCone(&turned, startAxis, axis, f * a);
        collides = angleSet.check != 0 && toolAsmCollides(x, turned, nullptr) != kAsmFree;
      }
      if (collides) {
        s->pendingRetract = 0;
        return -4;
      }
    }
    s->currentAxis = turned;
    if (linkMacroStateOutputPoint(s, x, 1) < 0) return -1;
  }
  return 1;
}

int linkMacroElemOutputStep(double step, const PathSettings* settings, const Vec3& point, const Vec3& axis) {
  return linkMacroStateOutputStep(&elem, linkMacroElemCollAngle(), false, step, settings, point, axis);
}

int linkMacroStateOutputRun(LinkMacroElemState* s, const LinkMacroCollAngle& angles, bool polarTurn,
                            const ToolPath* path, int first, const PathSettings* settings, bool stopAtCollision,
                            double neighbourXy, int* lastOutput, bool reducedByCode) {
  const bool axisHook = linkOutputHooks().axisFlag != 0;
  int j = first;
  for (; j < path->count; ++j) {
    const int k = pathPointKind(path, j);
    if (k == PATH_KIND_LINK || (stopAtCollision && k == PATH_KIND_COLLISION)) break;
    if (k == PATH_KIND_REMOVED) continue;
    if (reducedByCode) feedForceReduced(pathPointCode(path, j) == PATH_CODE_FEED_CHANGE ? 1 : 0);
    const int r = linkMacroStateOutputStep(s, angles, polarTurn, settings->maxStep, settings, path->points[j],
                                           axisAt(path, j));
    if (r < 0) return r;
    if (axisHook && path->axes) s->currentAxis = path->axes[j];
    if (linkMacroStateOutputPoint(s, path->points[j], 1) < 0) return -3;
    *lastOutput = j;
  }
  // Its end waits for the retract.
  const int last = *lastOutput;
  if (last < 0) {
    s->pendingRetract = 0;
  } else {
    s->pendingEnd = path->points[last];
    s->pendingEndAxis = axisAt(path, last);
    linkMacroPathNeighbour(path, s->pendingEnd, std::max(last - 1, 0), -1, neighbourXy, &s->pendingBefore,
                           &s->pendingBeforeAxis);
    s->pendingDef = settings->macroDef;
    s->pendingRetract = 1;
  }
  return j;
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
    int link = nearLastOutput(p, linkDistance);
    linkDistance = settings->safetyDistanceLimit;
    // A near run whose straight segment the holder check refuses (or cannot
    // test: out of memory, too many steps) counts as far.
    if (link != 0 && settings->segmentHolderCheck &&
        linkMacroElemSegmentHolderCheck(settings, model, p, axisAt(path, i)) <= 0)
      link = 0;
    // The forced-macro switch enters the first run of the path by its approach.
    const bool forced = runs == 1 && settings->macroDef.forcedMacro != 0;
    int r = 0;
    if (elem.pendingRetract && (r = closePendingRun(settings, model, link, runs == 1)) < 0) return r;
    if (linkBlockBegin() < 0) return -3;
    if (macroOutputPendingChanges() < 0) return -1;

    // Enter the run: by its approach macro when far, else by a link to P.
    MacroPath* approach = nullptr;
    if (i + 1 < path->count && settings->macroDef.approachRadius > kTol && (link == 0 || forced)) {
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

    const int j = linkMacroStateOutputRun(&elem, linkMacroElemCollAngle(), false, path, i + 1, settings, false,
                                          kNeighbourXy, &lastOutput);
    if (j < 0) return j;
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

void linkMacroElemResetRun() { elem = linkMacroStateAtLoad(); }
