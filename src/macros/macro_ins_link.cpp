/*
 * Decides how the tool travels from the last output point to the next target, and drops approach
 * and retract macros onto the part. macroInsLink takes a rapid move over the part where the
 * settings ask for one, else tries a link dropped along a curve or line, and falls back to a move
 * through the clearance height. Path drops run on model copies that borrow their guide, while
 * calculator settings and the shared holder lift are put back afterwards. The insertion state
 * carries the last position and pending marks from call to call and keeps its points lowered by
 * the tip offset, which must be added or removed before comparing heights.
 */
#include "macros/macro_ins_link.h"

#include "collision/holder_mode.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/curve_link.h"
#include "geometry/frame.h"
#include "geometry/guide_curve.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"
#include "macros/link_output.h"
#include "macros/macro_def.h"
#include "macros/macro_ins_geom.h"
#include "macros/macro_ins_output.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "surface/bucket_grid.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Vec3 kVertical{0.0, 0.0, 1.0};
constexpr int32_t kDirectRoom = 1000;   // path room of the direct-move drop
constexpr int kMaxNestedHelices = 100;  // radii tested below the definition's
// Bounds the climb in macroInsClimbHeight, whose step is the tool radius and can be very small
// against the height of the model.
constexpr int64_t kMaxClimbSteps = 1000000;

bool holderCheckOn(const PathSettings* settings) { return settings->collisionCheck > 0; }
// The assembly counts as present once its model has a thread list; otherwise the path checks use
// the shank test.
bool holderPresent() { return toolAsmModel()->threads != nullptr; }
bool subMode4(const PathSettings* settings) { return settings->avoidSubMode == 4; }

// Gives 0 without a tool, which macroInsClimbHeight turns into its failure return.
double toolRadius(const SurfaceModel* model) { return model->tool ? model->tool->radius : 0.0; }
double tipOffset(const SurfaceModel* model) { return model->tool ? model->tool->tipOffset : 0.0; }

// Compares axis by axis with a strict limit, so this is a box around the point and not a distance.
bool within(const Vec3& a, const Vec3& b, double tol) {
  return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
}

Vec3 atHeight(Vec3 p, double z) {
  p.z = z;
  return p;
}

// The last output point in working heights (the state keeps it lowered by the
// tip offset).
Vec3 lastWork(const SurfaceModel* model) {
  Vec3 p = macroInsState()->lastPoint;
  p.z += tipOffset(model);
  return p;
}
Vec3 previousWork(const SurfaceModel* model) {
  Vec3 p = macroInsState()->previousPoint;
  p.z += tipOffset(model);
  return p;
}

// Settings of the path calculator changed for one drop, restored on every
// return.
struct CalcScope {
  int32_t checkPass;
  double reduction;
  int32_t reductionOn;
  // The old values are read before the two setters run, since the setters change the same shared
  // settings.
  explicit CalcScope(double radiusReduction) {
    const SurfCalcSettings* s = surfCalcSettings();
    checkPass = surfPathGetCheckPass();
    reduction = s->radiusReduction;
    reductionOn = s->radiusReductionOn;
    surfPathSetCheckPass(0);
    surfPathSetRadiusReduction(radiusReduction);
  }
  ~CalcScope() {
    surfPathSetCheckPass(checkPass);
    // The saved reduction counts only if its switch was on; otherwise 0 goes back.
    surfPathSetRadiusReduction(reductionOn ? reduction : 0.0);
  }
  // A copied scope would restore the settings a second time, possibly over newer ones.
  CalcScope(const CalcScope&) = delete;
  CalcScope& operator=(const CalcScope&) = delete;
};

// The skip-smoothing switch and the shared lift of the path check, restored
// on every return.
struct LiftScope {
  double lift;
  int32_t skip;
  // Both values are saved in the initialiser list, before the body changes the switch. The path
  // check reports its result by changing the shared lift, so callers must read the difference
  // while the scope is still open.
  explicit LiftScope(int32_t skipSmoothing) : lift(holderCollGetLift()), skip(holderCollGetSkipSmoothing()) {
    holderCollSetSkipSmoothing(skipSmoothing);
  }
  ~LiftScope() {
    holderCollSetSkipSmoothing(skip);
    holderCollSetLift(lift);
  }
  LiftScope(const LiftScope&) = delete;
  LiftScope& operator=(const LiftScope&) = delete;
};

int32_t pathRoom(double length, double tolerance) {
  const double q = tolerance > 0.0 ? std::fabs(length) / tolerance : HUGE_VAL;
  const int64_t room = (q < double(PATH_MAX_CAPACITY) ? static_cast<int64_t>(q) : int64_t(PATH_MAX_CAPACITY)) + 10;
  return static_cast<int32_t>(std::min<int64_t>(room, PATH_MAX_CAPACITY));
}

// The drop-cutter path along `guide` of an already prepared model copy.
ToolPath* computeOn(SurfaceModel* copy, const GuideCurve* guide, int32_t room, double reduction) {
  ToolPath* path = pathCreate(room, 1);
  if (!path) return nullptr;
  // The guide is only lent to the copy. The former pointer goes back on success and on failure
  // alike, so the copy does not keep pointing at a curve that the caller owns.
  GuideCurve* was = copy->guide;
  copy->guide = const_cast<GuideCurve*>(guide);
  int r;
  {
    CalcScope scope(reduction);
    r = copy->kind == kSurfKindTriangles ? surfPathComputeTri(copy, path) : surfPathComputeQuad(copy, path);
  }
  copy->guide = was;
  // A path without points counts as a failure, so callers may rely on at least one point.
  if (r < 0 || path->count < 1) {
    pathFree(path);
    return nullptr;
  }
  return path;
}

// Detaches the nodes and further models from the copy only; the source model is const and stays as
// it was. The caller owns the result.
SurfaceModel* bareCopy(const SurfaceModel* model) {
  SurfaceModel* copy = surfModelCopy(model);
  if (!copy) return nullptr;
  surfModelFreeNodes(copy);
  copy->subModels = nullptr;
  return copy;
}

// Refines the sampling of guides shorter than two steps. With step 1, tolerance 0.01 and a guide
// 1.5 long, 2 exceeds 1.5 and the step becomes 0.5; the minimum keeps an already finer step.
void limitStep(SurfaceModel* copy, const GuideCurve* guide) {
  if (2.0 * copy->step > guideCurveLength(guide)) copy->step = std::min(copy->step, 50.0 * copy->tolerance);
}

// A straight two-point guide, dropped: null on failure.
ToolPath* dropSegment(SurfaceModel* model, const Vec3& a, const Vec3& b, double reduction) {
  OwnedCurve guide(guideCurveFromTwoPoints(a, b));
  if (!guide) return nullptr;
  return macroInsDropAlong(model, guide.get(), reduction);
}

// The guide's height at the path point's parameter: false without heights.
bool guideHeight(const GuideCurve* curve, double t, double* z) {
  Vec2 xy;
  return guideCurveEval(curve, t, &xy, z) >= 0;
}

// Clears kind 2 marks, marks links by mode 2 when asked, reduces the points.
void finishDrop(ToolPath* path, const PathSettings* settings) {
  if (settings->linkMarkMode == 2) pathMarkLinks(path, 2);
  for (int i = 0; i < path->count; ++i)
    if (pathPointKind(path, i) == PATH_KIND_LINK) pathSetPointKind(path, i, PATH_KIND_REGULAR);
  pathReducePoints(path, settings->maxStep, settings->minStep);
  pathRemoveMarked(path);
}

// Sums the chords between neighbouring points, so a macro of one point has length 0.
double macroLength(const MacroPath* macro) {
  double l = 0.0;
  for (int i = 1; i < macro->count; ++i) l += vec3Distance(macro->points[i - 1], macro->points[i]);
  return l;
}

bool inShapes(int shape, std::initializer_list<int> shapes) {
  return std::find(shapes.begin(), shapes.end(), shape) != shapes.end();
}

// Any number other than kMsgInsStartCollides gets the link end text. The result is 0 whatever was
// sent; callers choose their own error code.
int sendMessage(int number) {
  msgSendValue(kMsgLevelError, number, number == kMsgInsStartCollides ? "* Error startpoint in collision"
                                                                        : "* Error collision at link end",
               0.0);
  return 0;
}

}  // namespace

// ---- shared helpers --------------------------------------------------------------------

ToolPath* macroInsDropAlong(const SurfaceModel* model, const GuideCurve* guide, double reduction) {
  // Works on a bare copy so that the step limit and the borrowed guide do not reach the caller's
  // model. The path returned belongs to the caller.
  if (!guide || !model->tool) return nullptr;
  OwnedModel copy(bareCopy(model));
  if (!copy) return nullptr;
  limitStep(copy.get(), guide);
  return computeOn(copy.get(), guide, pathRoom(guideCurveLength(guide), copy->tolerance), reduction);
}

// Radius 4 gives 0.02, and from radius 10 on the reduction is kMacroInsDropReduction. A model
// tolerance below 0.01 caps it: at tolerance 0.005 the radius 4 tool is reduced by 0.005 only.
double macroInsLinkReduction(const SurfaceModel* model) {
  const double radius = toolRadius(model);
  double r = radius < 10.0 ? 0.005 * radius : kMacroInsDropReduction;
  if (model->tolerance < 0.01 && model->tolerance < r) r = model->tolerance;
  return r;
}

// Without a tool assembly a check is still wanted at collisionCheck 2 when the shaft is wider than
// the cutter, for example shaft diameter 12 over radius 5. A shaft no wider than the cutter needs
// none.
bool macroInsPathCheckWanted(const PathSettings* settings, const SurfaceModel* model) {
  if (holderPresent() && holderCheckOn(settings)) return true;
  return settings->collisionCheck == 2 && model->tool &&
         model->tool->shaftDiameter > 2.0 * model->tool->radius + 1e-5;
}

// The lift mode is used only when the caller permits it and the avoidance sub mode is 4; otherwise
// the cut mode runs. Callers here take 1 as a path that passed and everything else as blocked.
int macroInsPathCheck(ToolPath* path, PathSettings* settings, SurfaceModel* model, bool mode4) {
  const int32_t mode = mode4 && subMode4(settings) ? kHolderModeLift : kHolderModeCut;
  return holderPresent() ? holderCollCheckPathByMode(model, settings, path, mode, 0.0)
                         : shankCollCheckPathByMode(model, settings, path, mode, 0.0);
}

// Replaces a zero or negative scale by 1, because macroInsNearLast divides by the result.
double macroInsUnitScale() {
  const double s = frameState().scale;
  return s > 0.0 ? s : 1.0;
}

// ---- heights for rapid moves ---------------------------------------------------------------

int macroInsRapidHeight(const Vec3& from, const Vec3& to, PathSettings* settings, SurfaceModel* model,
                        double* height) {
  // The height is written only on success; every failure returns -4 and leaves the caller's value
  // alone.
  if (!model->tool) return -4;
  const double S = settings->safetyDistance, clearance = settings->clearanceHeight;
  double h = std::max(from.z, to.z);
  Vec3 a = atHeight(from, h), b = atHeight(to, h);
  // Near the clearance height the test line is lowered by the safety distance, so that the
  // distance added back later does not push the result above the clearance without need. With
  // clearance 50 and distance 2 this applies from just under 48.
  const bool raised = h > clearance - S - 1e-5;
  if (raised) a.z = b.z = h - S;
  OwnedModel wide(surfModelCopy(model));
  if (!wide) return -4;
  // Widens the tool to its shaft when that is thicker, so the height found also clears the shaft:
  // diameter 12 over radius 5 adds 1.
  const double widen = model->tool->shaftDiameter / 2.0 - model->tool->radius;
  if (widen > 1e-5) surfModelAddRadius(wide.get(), widen);
  OwnedPath path(dropSegment(wide.get(), a, b, 0.0));
  if (!path) return -4;
  double top = h;
  // Each resting height needs the safety distance above it. For ends at 10 and 20 and a part that
  // holds the tool at 30, a distance of 2 gives 32.
  for (int i = 0; i < path->count; ++i) top = std::max(top, path->points[i].z + S);
  if (raised && top < clearance) top = clearance;
  if (holderPresent() && holderCheckOn(settings)) {
    // The path is set to the height found so far, so the lift from the holder check is what is
    // missing beyond it: a lift of 5 turns 32 into 37.
    for (int i = 0; i < path->count; ++i) path->points[i].z = top;
    LiftScope scope(1);
    const double before = holderCollGetLift();
    holderCollCheckPathByMode(model, settings, path.get(), kHolderModeLift, 0.0);
    top += std::max(0.0, holderCollGetLift() - before);
  }
  *height = top;
  return 0;
}

// Measures how far the part, and then the holder, reach above the plane at clearance less safety
// distance. With clearance 50, distance 2 and a dropped point at 51 the plane is 48 and the lift
// 3, before the tip offset comes off. Returns 1 for a lift to apply, 0 for none and -4 on failure.
int macroInsPlaneLift(const Vec3& from, const Vec3& to, PathSettings* settings, SurfaceModel* model, double* lift) {
  if (!model->tool) return -4;
  const double b = settings->clearanceHeight - settings->safetyDistance;
  OwnedPath path(dropSegment(model, atHeight(from, b), atHeight(to, b), 0.0));
  if (!path) return -4;
  double l = 0.0;
  for (int i = 0; i < path->count; ++i) l = std::max(l, path->points[i].z - b);
  if (holderPresent() && holderCheckOn(settings)) {
    // The holder is tested at the plane already raised by the cutter's lift, so its own lift can
    // simply be added.
    for (int i = 0; i < path->count; ++i) path->points[i].z = b + l;
    LiftScope scope(0);
    const double before = holderCollGetLift();
    holderCollCheckPathByMode(model, settings, path.get(), kHolderModeLift, 0.0);
    l += std::max(0.0, holderCollGetLift() - before);
  }
  l = std::max(0.0, l - model->tool->tipOffset);
  *lift = l;
  return l >= 1e-5 ? 1 : 0;
}

int macroInsClimbHeight(const Vec3& point, SurfaceModel* model, PathSettings* /*settings*/, double* lift) {
  *lift = 0.0;
  const double R = toolRadius(model);
  // Also catches a missing tool, whose radius reads as 0. The climb below advances by R and would
  // stand still without this guard.
  if (!(R > 1e-5)) return -4;
  double l = 0.0;
  // The vertical move from the point at h up to the clearance height is free
  // when the tool dropped at the point's plan position rests no higher than h.
  Vec3 rest = point, contact{};
  int32_t touched = 0;
  if (surfCalcDropPoint(model, &rest, &contact, &touched) <= 0) return -4;
  // When the tool touches nothing, the floor of minus infinity ends the loop at its first test,
  // leaving lift 0 and result 0.
  const double floor = touched > 0 ? rest.z : -HUGE_VAL;
  int64_t steps = 0;
  for (double h = point.z + R; h < model->boxMax.z && steps < kMaxClimbSteps; h += R, ++steps) {
    if (floor <= h + model->tolerance) break;
    l += R;
  }
  *lift = l;
  return l >= 1e-5 ? 1 : 0;
}

// Tests and changes the path at once: points within the permitted rise are set to the guide's
// height until the first one too high stops the walk. The point handed back is the guide's, not
// the path's. Point 0 is neither tested nor moved, and a guide without heights returns 0 with the
// path unchanged.
int macroInsFirstAboveCurve(const GuideCurve* curve, double rise, Vec3* point, ToolPath* path) {
  if (!curve || !curve->zValues) return 0;
  for (int i = 1; i < path->count; ++i) {
    Vec3 g;
    if (guideCurveEvalPoint(curve, path->params[i], &g) < 0) continue;
    if (path->points[i].z > g.z + rise) {
      *point = g;
      return 1;
    }
    path->points[i].z = g.z;
  }
  return 0;
}

int macroInsDirectFree(const Vec3& point, SurfaceModel* model, PathSettings* settings) {
  const InsertionState* st = macroInsState();
  const MacroInsSwitches* sw = macroInsSwitches();
  // Returns free untested when there is no move to judge yet, when the approach test is off, or
  // when the tight check is on.
  if (!st->hasOutput || !sw->approachTest || sw->tightCheck) return 1;
  const Vec3 last = lastWork(model);
  if (within(last, point, kMacroInsSameTol)) return 1;
  OwnedCurve guide(guideCurveFromTwoPoints(last, point));
  OwnedModel copy(guide ? bareCopy(model) : nullptr);
  // A guide or copy that could not be made counts as not free, as does a failed drop below, so a
  // failure never approves the direct move.
  if (!copy) return 0;
  limitStep(copy.get(), guide.get());
  OwnedPath path(computeOn(copy.get(), guide.get(), kDirectRoom, macroInsLinkReduction(model)));
  if (!path) return 0;
  Vec3 g;
  if (macroInsFirstAboveCurve(guide.get(), kMacroInsDirectRise, &g, path.get())) return 0;
  // The rise test has already moved the points after the first onto the guide, so the holder is
  // checked along the planned straight move rather than along the dropped heights.
  if (holderCheckOn(settings) && !subMode4(settings) && macroInsPathCheck(path.get(), settings, model, false) != 1)
    return 0;
  return 1;
}

// ---- link paths ------------------------------------------------------------------------

ToolPath* macroInsDropLink(SurfaceModel* model, const GuideCurve* curve, PathSettings* settings) {
  if (!curve || !model->tool) return nullptr;
  ToolPath* path;
  if (macroInsSwitches()->tightCheck) {
    OwnedModel copy(bareCopy(model));
    if (!copy) return nullptr;
    limitStep(copy.get(), curve);
    // macroInsDropTight takes its curve from the model, so the copy borrows it for the call and
    // drops it again before being freed.
    copy->guide = const_cast<GuideCurve*>(curve);
    path = pathCreate(pathRoom(guideCurveLength(curve), copy->tolerance), 1);
    const int r = path ? macroInsDropTight(path, copy.get(), settings, 0) : -1;
    copy->guide = nullptr;
    if (r < 0) {
      pathFree(path);
      return nullptr;
    }
  } else {
    // The tool override is switched off for this drop and restored before the result is examined,
    // so the failure return leaves it restored as well.
    ToolShape override{};
    const int32_t on = surfCalcGetToolOverride(&override);
    surfCalcSetToolOverride(0, nullptr);
    // macroInsDropAlong sets the reduction itself for the time of the drop, so the one in force
    // must be handed in or it would be replaced. This is how the reduction set by macroInsLink
    // reaches the drop.
    path = macroInsDropAlong(model, curve, surfCalcSettings()->radiusReductionOn ? surfCalcSettings()->radiusReduction : 0.0);
    surfCalcSetToolOverride(on, &override);
    if (!path) return nullptr;
  }
  for (int i = 0; i < path->count; ++i)
    if (pathPointKind(path, i) == PATH_KIND_LINK) pathSetPointKind(path, i, PATH_KIND_REGULAR);
  return path;
}

// The height test comes first and returns -4 at the first inner point too far above the guide; the
// end points are not measured. Only a path that passes goes on to the holder or shank check, whose
// result is returned as it is, so callers must compare with 1.
int macroInsLinkFree(ToolPath* path, const GuideCurve* curve, PathSettings* settings, SurfaceModel* model) {
  const double allowed = macroInsUnitScale() * kMacroInsLinkRise * model->step;
  for (int i = 1; i + 1 < path->count; ++i) {
    double z;
    if (guideHeight(curve, path->params[i], &z) && path->points[i].z > z + allowed) return -4;
  }
  if (!macroInsPathCheckWanted(settings, model)) return 1;
  return macroInsPathCheck(path, settings, model, true);
}

// ---- the clearance link ------------------------------------------------------------------

int macroInsClearanceLink(double height, double safety, int /*mode*/, double tip, PathSettings* /*settings*/,
                          int /*raised*/, const Vec3& target) {
  InsertionState* st = macroInsState();
  ncOutElementBegin(kNcElemLink);
  ncOutMark101();
  int r = 0;
  // The first failed output is remembered and suppresses the later points. The marks still go out
  // and the element is still closed, so begin and end stay paired.
  auto out = [&](const Vec3& p, int kind) {
    if (r == 0 && macroInsOutputPoint(p, kind, tip) < 0) r = -3;
  };
  // Without an earlier position the link starts beside the target, shifted in x, so that there is
  // still a level move to make.
  const Vec3 start = st->hasOutput ? Vec3{st->lastPoint.x, st->lastPoint.y, height}
                                   : Vec3{target.x + kMacroInsClearShift, target.y, height};
  // Copied before anything is output, so the compensation direction starts from where the tool
  // stood before this link, whatever the outputs do to the shared state.
  const Vec3 from = st->lastPoint;
  out(start, 0);
  // Pending marks are one-shot: the flag is cleared as the mark goes out, so the next link does
  // not repeat it.
  if (st->mark121Pending) {
    ncOutMark121();
    st->mark121Pending = 0;
  }
  if (macroInsSwitches()->cutterComp) ncOutCompDirection(from, target, st->compSide);
  if (st->mark104Pending) {
    ncOutMark104();
    st->mark104Pending = 0;
  } else {
    ncOutMark103();
  }
  out(atHeight(target, height), 0);
  ncOutMark102();
  // Stops at the safety distance above the target before the last move. For target 5, distance 2
  // and height 50 the stop is at 7; at height 7 it would repeat the point just output and is left
  // out.
  if (target.z + safety < height - 1e-5) out(atHeight(target, target.z + safety), 0);
  ncOutMark111();
  out(target, 1);
  ncOutElementEnd(kNcElemLink);
  return r;
}

// The point is lowered by the tip offset to match the stored last point, and heights are compared
// before the change to NC coordinates, while both are still in the same frame. A limit of 0 turns
// the height test off.
int macroInsNearLast(double distance, int kind, double tip, const Vec3& point, PathSettings* /*settings*/) {
  const InsertionState* st = macroInsState();
  const double limit = macroInsSwitches()->nearZLimit;
  Vec3 p = point;
  p.z -= tip;
  if (limit > 1e-5 && st->hasOutput && std::fabs(st->lastPoint.z - p.z) > limit + 1e-5) return 0;
  frameToolToNc(&p);
  return linkLastPointNear(p, distance / macroInsUnitScale(), kind);
}

// ---- the link ------------------------------------------------------------------------------

namespace {

// Message and -2 when the tool dropped at the point collides.
int endCollides(const SurfaceModel* model, const Vec3& p, int message) {
  Vec3 contact;
  if (toolDropCollides(model, p, &contact) >= 0) return 0;
  sendMessage(message);
  return -2;
}

// The curve links of orders k down to 1: 1 done, 0 none found, -3.
int curveLink(const Vec3& target, const Vec3* next, int order, PathSettings* settings, SurfaceModel* model) {
  const Vec3 last = lastWork(model), previous = previousWork(model);
  const double tip = tipOffset(model);
  // Tries the curve first and the straight line last; an order of 0 tries nothing. A candidate
  // that cannot be built, dropped or passed as free leads to the next one, and nothing is output
  // until one is free.
  for (int k = order; k >= 1; --k) {
    OwnedCurve guide;
    if (k > 1) {
      // The curve leaves the last point as the tool arrived there (from the
      // previous point) and enters the target towards the next point.
      const Vec3 n0 = vec3Distance(previous, last) >= 1e-5 ? previous : vec3Sub(last, vec3Sub(target, last));
      const Vec3 n1 = next && vec3Distance(*next, target) >= 1e-5 ? *next : vec3Add(target, vec3Sub(target, last));
      // The guide vertex setting is shared, so it is changed for this one curve and put back at
      // once.
      const int32_t vertices = surfPathSetGuideVertices(1);
      guide.reset(curveLinkGuide(last, n0, target, n1, 0));
      surfPathSetGuideVertices(vertices);
    } else {
      guide.reset(guideCurveFromTwoPoints(last, target));
    }
    if (!guide) continue;
    OwnedPath path(macroInsDropLink(model, guide.get(), settings));
    if (!path || macroInsLinkFree(path.get(), guide.get(), settings, model) != 1) continue;
    if (k < 2)
      ncOutMark114();
    else
      ncOutMark113();
    const InsertionState* st = macroInsState();
    if (macroInsSwitches()->cutterComp) ncOutCompDirection(st->lastPoint, target, st->compSide);
    // From here on output has begun, so a failure returns -3 instead of trying a lower order,
    // which would add a second link after a partial one.
    if (macroInsOutputLink(path.get(), settings, model) < 0) return -3;
    // The dropped path may end above or below the target. The stored last point is lowered by the
    // tip offset, hence the same subtraction before comparing, and a closing move is added only
    // when the heights differ.
    if (std::fabs(target.z - tip - macroInsState()->lastPoint.z) >= 1e-5 && macroInsOutputPoint(target, 1, tip) < 0)
      return -3;
    return 1;
  }
  return 0;
}

}  // namespace

int macroInsLink(const Vec3& target, const Vec3* next, int linkAllowed, PathSettings* settings, SurfaceModel* model) {
  if (!model->tool || !settings) return -4;
  const InsertionState* st = macroInsState();
  const MacroInsSwitches* sw = macroInsSwitches();
  const double tip = model->tool->tipOffset, R = model->tool->radius;
  Vec3 lowered = target;
  lowered.z -= tip;
  // The tool already stands at the target, so nothing is output and the link counts as done.
  if (st->hasOutput && within(st->lastPoint, lowered, kMacroInsSameTol)) return 0;

  PathSettings work = *settings;  // the macro shapes of a rapid link are lines up
  OwnedModel copy(surfModelCopy(model));
  if (!copy) return -4;
  const int order = settings->smoothConnect;
  // The radius reduction applies to order 2 only; other orders drop their links with the unreduced
  // tool.
  const double reduction = order == 2 ? macroInsLinkReduction(model) : 0.0;
  const double S = settings->safetyDistance;
  double clearance = settings->clearanceHeight;
  bool curveAllowed = sw->approachTest != 0;
  const int mode = settings->directLink;

  if (linkAllowed == 0 && st->hasOutput) {
    const Vec3 last = lastWork(model);
    if (mode == 1 || mode == 2) {
      work.macroDef.approachShape = work.macroDef.retractShape = kMacroLineUp;
      // Samples the rapid height search by tool radius instead of the model's own step: radius 5
      // gives step 2.5 and tolerance 0.01.
      copy->step = R / 2.0;
      copy->tolerance = std::min(0.01, R / 2.0);
    }
    if (mode == 1) {
      double h = clearance;
      if (macroInsRapidHeight(last, target, &work, copy.get(), &h) < 0) return -3;
      if (sw->tightCheck) {
        // Both ends are tested before any output, so a collision returns -2 with the program so
        // far unchanged.
        int r = endCollides(model, last, kMsgInsLinkEndCollides);
        if (r == 0) r = endCollides(model, target, kMsgInsLinkEndCollides);
        if (r < 0) return r;
      }
      return macroInsClearanceLink(h, S, 0, tip, &work, h != clearance, target);
    }
    if (mode == 2) {
      double lift = 0.0;
      if (macroInsPlaneLift(last, target, &work, copy.get(), &lift) < 0) return -4;
      if (sw->tightCheck && 2.0 * R > model->tool->shaftDiameter) {
        const int r = endCollides(model, target, kMsgInsStartCollides);
        if (r < 0) return r;
      }
      return macroInsClearanceLink(clearance + lift, S, 0, tip, &work, lift >= 1e-5, target);
    }
    if (mode == 0 && !frameToolEqualsNc()) {
      // With a tool frame that differs from the NC frame the rapid is built in three parts: a
      // vertical retract where needed, the clearance link, and a vertical approach where needed.
      work.macroDef.approachShape = work.macroDef.retractShape = kMacroLineUp;
      copy->step = copy->tolerance = std::max(R, 1.0);
      double up = 0.0, down = 0.0;
      const int a = macroInsClimbHeight(last, copy.get(), &work, &up);
      if (a < 0) return a;
      if (a == 1) {
        MacroDef def = work.macroDef;
        // The climb found becomes the length of the vertical line through the radius field, set in
        // a local definition so that the settings keep their value.
        def.retractRadius = up;
        OwnedMacro retract(macroCreate(kMacroRetract, last, previousWork(model), &def, 0, nullptr, 0, nullptr));
        if (retract && macroInsOutputMacro(tip, 0, retract.get()) < 0) return -3;
      }
      const int b = macroInsClimbHeight(target, copy.get(), &work, &down);
      if (b < 0) return b;
      const int r = endCollides(model, last, kMsgInsLinkEndCollides);
      if (r < 0) return r;
      // The clearance link ends above the target by the descent, and the approach macro then
      // covers exactly that remainder.
      Vec3 entry = target;
      if (b == 1) entry.z += down;
      if (macroInsClearanceLink(clearance, S, 0, tip, &work, 0, entry) < 0) return -3;
      if (b == 1) {
        MacroDef def = work.macroDef;
        def.approachRadius = down;
        OwnedMacro approach(macroCreate(kMacroApproach, target, next ? *next : target, &def, 0, nullptr, 0, nullptr));
        if (approach && macroInsOutputMacro(tip, 1, approach.get()) < 0) return -3;
      }
      return 0;
    }
  }
  const bool planeCase = mode == 2 || (mode == 1 && !st->hasOutput && settings->checkPlane);
  if (planeCase) {
    double lift = 0.0;
    int r;
    // Before the first output there is no move to test, so check plane 2 tests the target alone.
    // Any lift needed there is reported as a collision with -5 instead of being applied.
    if (!st->hasOutput && settings->checkPlane == 2) {
      r = macroInsPlaneLift(target, target, &work, copy.get(), &lift);
      if (r >= 0 && lift > 1e-5) {
        sendMessage(kMsgInsStartCollides);
        return -5;
      }
    } else {
      const Vec3 from = st->hasOutput ? lastWork(model) : target;
      r = macroInsPlaneLift(from, target, &work, copy.get(), &lift);
    }
    if (r < 0) return -4;
    clearance += lift;
    // Raising the clearance plane replaces the curve links; the move then goes over the part.
    curveAllowed = false;
  }
  if (curveAllowed && st->hasOutput) {
    int r;
    {
      CalcScope scope(reduction);
      r = curveLink(target, next, order < 0 ? 0 : order, &work, copy.get());
    }
    // A negative result means output failed partway, so the clearance link must not follow. Only
    // 0, no free link found, falls through to it.
    if (r < 0) return r;
    if (r == 1) return 0;
  }
  return macroInsClearanceLink(clearance, S, 0, tip, &work, clearance != settings->clearanceHeight, target);
}

// ---- macro drops ------------------------------------------------------------------------

ToolPath* macroInsDropMacroPath(MacroPath* macro, PathSettings* settings, SurfaceModel* model) {
  if (!macro || macro->count < 1 || !model->tool) return nullptr;
  const int shape = macro->shape;
  const bool approach = macro->type == kMacroApproach;
  OwnedCurve curve(guideCurveFromPath(macro));
  OwnedModel copy(curve ? bareCopy(model) : nullptr);
  if (!copy) return nullptr;
  // Takes the spacing of the macro's first two points as step, at least 0.1, so the path follows
  // the macro's own shape. A spacing of 0.3 under a model step of 1 gives 0.3, and the tolerance
  // is held to half of that at most.
  const double step = macro->count > 1 ? std::max(vec3Distance(macro->points[0], macro->points[1]), 0.1) : 1.0;
  if (step < copy->step) {
    copy->step = step;
    copy->tolerance = std::min(copy->tolerance, step / 2.0);
  }
  const double R = model->tool->radius, tol = model->tolerance;
  double reduction = 0.0;
  // For these shapes the drop uses a slightly smaller tool, 0.03 less at radius 6 and
  // kMacroInsDropReduction from radius 10 on. Four of them also lose one tolerance of radius
  // below.
  if (inShapes(shape, {3, 4, 5, 11, 12, 14, 16, 21})) reduction = R < 10.0 ? 0.005 * R : kMacroInsDropReduction;
  if (inShapes(shape, {3, 4, 14, 16})) surfModelAddRadius(copy.get(), -tol);
  const int32_t room = pathRoom(guideCurveLength(curve.get()), tol);
  OwnedPath path;
  if (macroInsSwitches()->tightCheck) {
    path.reset(pathCreate(room, 1));
    if (!path) return nullptr;
    copy->guide = curve.get();
    // The end at the cutting path is exempt from the tests: the last point for an approach, the
    // first otherwise.
    const int r = macroInsDropTight(path.get(), copy.get(), settings, approach ? 2 : 1);
    copy->guide = nullptr;
    if (r < 0) return nullptr;
  } else {
    path.reset(computeOn(copy.get(), curve.get(), room, reduction));
    if (!path) return nullptr;
    bool rises = false;
    for (int i = 0; i < path->count && !rises; ++i) {
      double z;
      // Rises up to two tolerances are accepted as they are; only more than that changes the
      // macro's shape.
      if (guideHeight(curve.get(), path->params[i], &z) && path->points[i].z > z + 2.0 * tol) rises = true;
    }
    if (rises && macroInsSwitches()->twoPoint) {
      if (!macroInsStraighten(settings, macro, model, path.get())) return nullptr;
      // macroInsStraighten has rewritten both macro and path, so the old curve no longer fits the
      // path's parameters. The height comparisons below need the new one.
      curve.reset(guideCurveFromPath(macro));
      if (!curve) return nullptr;
    } else if (rises && !approach && shape == kMacroHorizontalArc) {
      // A rising level arc out of the part becomes a line up from its start.
      const Vec3 p0 = macro->points[0];
      path->count = 0;
      pathAppend(path.get(), 0.0, p0, 0, kVertical, 0);
      pathAppend(path.get(), settings->macroDef.approachRadius, atHeight(p0, p0.z + settings->macroDef.approachRadius),
                 0, kVertical, 0);
      finishDrop(path.get(), settings);
      return path.release();
    }
    if (macroInsSwitches()->macroLift != 0.0) {
      // macroInsLiftAboveCurve compares with the guide of the model it receives, so the copy
      // borrows the curve again.
      copy->guide = curve.get();
      macroInsLiftAboveCurve(path.get(), copy.get(), macroInsSwitches()->macroLift);
      copy->guide = nullptr;
    }
  }
  for (int i = 0; i < path->count; ++i) {
    double z;
    // Points within one tolerance of the macro take its exact height, which removes the small
    // steps left by the drop.
    if (guideHeight(curve.get(), path->params[i], &z) && std::fabs(path->points[i].z - z) <= tol)
      path->points[i].z = z;
  }
  // An approach must not end below its macro where it meets the cut, so a lower last point is
  // raised. For kMacroTurnedRaisedLine the end takes the macro's height even when it lies above
  // it.
  if (approach && shape != kMacroRampAlongPath && path->count > 0) {
    const int last = path->count - 1;
    double z;
    if (guideHeight(curve.get(), path->params[last], &z)) {
      if (shape == kMacroTurnedRaisedLine || path->points[last].z < z) path->points[last].z = z;
    }
  }
  finishDrop(path.get(), settings);
  return path.release();
}

// Drops with a narrowed tool along the model's guide, then either tests or corrects the points.
// Bit 1 of flags exempts the first point and bit 2 the last. Returns 1 or -1, and after a failed
// test the path already holds the rejected points.
int macroInsDropTight(ToolPath* path, SurfaceModel* model, PathSettings* settings, int flags) {
  if (!model->tool || !model->guide) return -1;
  const GuideCurve* curve = model->guide;
  OwnedModel narrow(surfModelCopy(model));
  if (!narrow) return -1;
  const double ramp = macroRampRadius();
  // The ramp radius is taken off when one is set, otherwise what the cutter has beyond its shaft:
  // radius 6 with shaft diameter 10 loses 1. A value that would use up the whole radius is not
  // applied.
  const double reduce = ramp > 1e-5 ? ramp : model->tool->radius - model->tool->shaftDiameter / 2.0;
  if (reduce > 1e-5 && reduce < model->tool->radius) surfModelAddRadius(narrow.get(), -reduce);
  OwnedPath dropped(computeOn(narrow.get(), curve, std::max(path->capacity, 2), 0.0));
  if (!dropped) return -1;
  if (pathCopy(path, dropped.get()) < 0) return -1;
  const int first = (flags & 1) ? 1 : 0;
  const int last = path->count - ((flags & 2) ? 2 : 1);
  const ToolShape& tool = *narrow->tool;
  for (int i = first; i <= last; ++i) {
    Vec3& p = path->points[i];
    double z;
    const bool hasZ = guideHeight(curve, path->params[i], &z);
    if (holderCheckOn(settings)) {
      const double taper = std::max(0.0, model->tool->taperHeight);
      // A point too far above the guide means the part blocks the macro. It is recorded as the
      // last collision point before the failure is returned.
      if (hasZ && p.z > z + model->tolerance + taper) {
        lastCollPointSet(p);
        return -1;
      }
      if (tool.type == kToolBall) {
        // The ball is tested by distance: a surface point nearer than its narrowed radius less the
        // tolerance is a gouge. A nonzero result means none was found.
        Vec3 near;
        const int none = model->kind == kSurfKindTriangles
                             ? surfModelFindNearTri(model, p, tool.radius - model->tolerance, &near)
                             : surfModelFindNearQuad(model, p, tool.radius - model->tolerance, &near);
        if (!none) return -1;
      } else if (tool.type == kToolTorus && !toolPointFree(narrow.get(), p)) {
        return -1;
      }
    } else if (hasZ && p.z < z) {
      // Points below the guide take its height; points above keep the
      // dropped height (lowering them would cut the part).
      p.z = z;
    }
  }
  return 1;
}

// Turns the macro into one line from its first point, square to its first segment, towards the
// side of its last point and as long as the macro was. Points (0,0), (1,0), (1,3) have length 4
// and become (0,0), (0,4). The macro is changed before the drop, so it stays changed even when the
// drop fails and 0 is returned.
int macroInsStraighten(PathSettings* settings, MacroPath* macro, SurfaceModel* model, ToolPath* path) {
  if (!macro || macro->count < 2) return 0;
  const Vec3 p0 = macro->points[0];
  const Vec3 d1 = vec3Sub(macro->points[1], p0);
  const double l1 = vec3Length(d1);
  if (!(l1 > 1e-9)) return 0;
  const Vec3 u = vec3Scale(1.0 / l1, d1);
  const Vec3 v = vec3Sub(macro->points[macro->count - 1], p0);
  const Vec3 perp = vec3Sub(v, vec3Scale(vec3Dot(v, u), u));
  const double lp = vec3Length(perp);
  // A straight macro has no sideways part and so no direction to turn to; it is returned unchanged
  // with 0.
  if (!(lp > 1e-9)) return 0;
  const double length = macroLength(macro);
  macro->points[1] = vec3Add(p0, vec3Scale(length / lp, perp));
  macro->count = 2;
  path->count = 0;
  OwnedPath dropped(macroInsDropMacro(model, macro, nullptr));
  if (!dropped || pathCopy(path, dropped.get()) < 0) return 0;
  (void)settings;
  return 1;
}

// Shortens the path from its end until the last point is free. Collisions further in are not
// looked at, and a path that collides throughout is left with no points. Returns 1 when anything
// was cut off.
int macroInsTrimColliding(ToolPath* path, SurfaceModel* model) {
  const int before = path->count;
  int n = path->count;
  while (n > 0) {
    Vec3 contact;
    if (toolDropCollides(model, path->points[n - 1], &contact) >= 0) break;
    --n;
  }
  path->count = n;
  return n < before ? 1 : 0;
}

// ---- helix tests ---------------------------------------------------------------------------

int macroInsHelixBlocked(const MacroDef* definition, PathSettings* settings, SurfaceModel* model, const Vec3& point) {
  MacroDef def = *definition;
  def.approachShape = kMacroHelix;
  OwnedMacro helix(macroCreate(kMacroApproach, point, vec3Sub(point, Vec3{1.0, 0.0, 0.0}), &def, 1, nullptr, 0, nullptr));
  // Failing to build or drop the helix counts as blocked, so 0 is returned only after the tests
  // have really run.
  if (!helix) return 1;
  // The helix laid flat at the point's height: its drop shows how far the part
  // rises under it.
  for (int i = 0; i < helix->count; ++i) helix->points[i].z = point.z;
  OwnedPath path(macroInsDropMacro(model, helix.get(), nullptr));
  if (!path) return 1;
  // Permits a rise of at most 0.1 above the point, less at unit scales below 1, plus the
  // configured clearance. For a point at 10, scale 1 and no clearance the limit is 10.1.
  const double limit = point.z + 0.1 * std::min(macroInsUnitScale(), 1.0) + macroInsSwitches()->helixClearance;
  for (int i = 0; i < path->count; ++i)
    if (path->points[i].z > limit) return 1;
  if (macroInsPathCheckWanted(settings, model)) {
    // The count is kept because a check may shorten the path; a shortened helix counts as blocked
    // even if the check reports success.
    const int n = path->count;
    if (macroInsPathCheck(path.get(), settings, model, true) != 1 || path->count < n) return 1;
  }
  return 0;
}

// Besides the full helix, tests smaller ones a tool diameter apart, since a wide helix alone says
// nothing about the area inside it. For helix radius 25 and tool radius 5 these are 10 and 20.
// Below one tool diameter of helix radius the outer test is enough.
int macroInsHelixNestedBlocked(const MacroDef* definition, SurfaceModel* model, PathSettings* settings,
                               const Vec3& point) {
  if (macroInsHelixBlocked(definition, settings, model, point)) return 1;
  const double R = toolRadius(model), radius = definition->helixRadius;
  if (!(R > 1e-5) || radius < 2.0 * R) return 0;
  // The cap is applied before the cast, which keeps the value in integer range and limits the
  // number of drops.
  const int n = static_cast<int>(std::min(radius / (2.0 * R), double(kMaxNestedHelices)));
  MacroDef def = *definition;
  for (int k = 1; k <= n; ++k) {
    def.helixRadius = 2.0 * R * k;
    if (macroInsHelixBlocked(&def, settings, model, point)) return 1;
  }
  return 0;
}
