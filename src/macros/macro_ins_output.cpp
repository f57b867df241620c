/*
 * Sends cutting runs to the NC output together with the moves that enter, leave and join them.
 * macroInsPath walks a path run by run: it outputs the retract left pending by the run before,
 * enters the new run by approach macro or link, outputs its points and leaves a new retract
 * pending. macroInsMacro takes one macro through drop, check, link and output. Single points end
 * in macroInsOutputPoint, which records the position in the shared state that the link and
 * distance decisions read. That state outlives a path, so paths must come in machining order, with
 * macroInsOutputResetRun between runs.
 */
#include "macros/macro_ins_output.h"

#include "flank/path_settings.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/frame.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"
#include "macros/link_output.h"
#include "macros/macro_ins_geom.h"
#include "macros/macro_ins_link.h"
#include "macros/macro_insert.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "surface/surf_model.h"

#include <cmath>

namespace {

constexpr Vec3 kVertical{0.0, 0.0, 1.0};
constexpr double kKeepApart = 0.01;     // the previous output point differs by this much
constexpr double kNoLinkDistance = 0.02;  // a macro start this close to the last point is not linked to

InsertionState initialState() {
  InsertionState s{};
  s.currentAxis = s.targetAxis = s.firstAxis = kVertical;
  s.def = macroDefInitial();
  return s;
}

struct MacroInsOutput {
  InsertionState state = initialState();
  MacroInsSwitches switches{};
};
MacroInsOutput ins;

bool within(const Vec3& a, const Vec3& b, double tol) {
  return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
}

double tipOffset(const SurfaceModel* model) { return model->tool ? model->tool->tipOffset : 0.0; }

// The point writer and the feeds of a ramp or helix output, restored on every
// return.
struct RampOutputScope {
  LinkPointWriter writer;
  int32_t approachWasOn;
  bool active;
  explicit RampOutputScope(bool on) : writer(nullptr), approachWasOn(0), active(on) {
    // An inactive scope touches neither writer nor feeds, and its destructor does nothing, so
    // macroInsOutputMacro can create one for any approach shape.
    if (!active) return;
    // Read before the approach feed is switched off below; the destructor needs the old value to
    // decide whether that feed comes back.
    approachWasOn = feedOutput().approachActive;
    writer = linkExchangePointWriter(ncOutPoint3);
    feedUseApproach(0);
    feedForceReduced(1);
  }
  ~RampOutputScope() {
    if (!active) return;
    feedForceReduced(0);
    linkExchangePointWriter(writer);
    if (approachWasOn) feedUseApproach(1);
  }
  // A copy would run the restoring destructor a second time.
  RampOutputScope(const RampOutputScope&) = delete;
  RampOutputScope& operator=(const RampOutputScope&) = delete;
};

void useFeed(int type, int on) {
  if (type == kMacroApproach)
    feedUseApproach(on);
  else
    feedUseRetract(on);
}

void markEntry(int type) {
  if (type == kMacroApproach)
    ncOutMark111();
  else
    ncOutMark112();
}

}  // namespace

InsertionState* macroInsState() { return &ins.state; }
MacroInsSwitches* macroInsSwitches() { return &ins.switches; }
void macroInsOutputResetRun() { ins = MacroInsOutput(); }

void macroInsSetMacroDef(const MacroDef* definition) {
  if (definition) ins.state.def = *definition;
}

// ---- point output -----------------------------------------------------------------------

int macroInsOutputPoint(const Vec3& point, int kind, double tip) {
  InsertionState& st = ins.state;
  Vec3 p = point;
  p.z -= tip;
  // previousPoint supplies the direction in which the tool reached lastPoint, so it must not fall
  // onto it. From a last point at x = 0, a step to 0.005 moves lastPoint alone; a step to 0.02
  // also makes 0 the previous point.
  if (!st.hasOutput)
    st.previousPoint = p;
  else if (!within(p, st.lastPoint, kKeepApart))
    st.previousPoint = st.lastPoint;
  // Stored before the frame change and lowered by tip, so code that compares lastPoint with path
  // points has to add tip back. It is also stored before the writer runs, so a failed output
  // leaves the state advanced.
  st.lastPoint = p;
  st.hasOutput = 1;
  frameToolToNc(&p);
  Vec3 axis = st.currentAxis;
  frameVecToolToNc(&axis);
  ncOutSetLinkAxis(axis);
  return linkOutputPoint(p, kind);
}

int macroInsOutputMacro(double tip, int kind, const MacroPath* macro) {
  if (!macro) return 0;
  if (macro->type == kMacroApproach) {
    const int s = macro->shape;
    RampOutputScope scope(s == kMacroHelix || s == kMacroRampAlongPath || s == kMacroRampOnPath);
    // points[0] lies on the path and the last point is the far end, so an approach runs backwards.
    // enterMacro has already output the far end: with count 4 the order here is 2, 1, 0.
    for (int i = macro->count - 2; i >= 0; --i) {
      const int r = macroInsOutputPoint(macro->points[i], kind, tip);
      if (r < 0) return r;
    }
    return 0;
  }
  // The tool already stands at points[0] when a retract begins.
  for (int i = 1; i < macro->count; ++i) {
    const int r = macroInsOutputPoint(macro->points[i], kind, tip);
    if (r < 0) return r;
  }
  return 0;
}

int macroInsOutputPath(double tip, ToolPath* path) {
  if (!path || path->count < 1) return 0;
  InsertionState& st = ins.state;
  // Point 0 is taken as reached and is not output. If its height differs from the last output,
  // point 1 must go out even when it was marked for removal, or the height change would be carried
  // into a later point.
  if (path->count > 1 && std::fabs(path->points[0].z - tip - st.lastPoint.z) >= 1e-5 &&
      pathPointKind(path, 1) == PATH_KIND_REMOVED)
    pathSetPointKind(path, 1, PATH_KIND_REGULAR);
  for (int i = 1; i < path->count; ++i) {
    if (pathPointKind(path, i) == PATH_KIND_REMOVED) continue;
    // A zero axis entry fails the length test and leaves the axis in force; an accepted one stays
    // in the state after this path.
    if (path->axes && vec3Length(path->axes[i]) > 0.5) st.currentAxis = path->axes[i];
    const int r = macroInsOutputPoint(path->points[i], 1, tip);
    if (r < 0) return r;
  }
  return 0;
}

int macroInsOutputLink(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  // The reduced points are deleted before the link marks of mode 2 are set, so the marks go on the
  // points that are really output.
  pathReducePoints(path, settings->maxStep, settings->minStep);
  pathRemoveMarked(path);
  if (settings->linkMarkMode == 2) pathMarkLinks(path, 2);
  feedUseInfeed(1);
  const int r = macroInsOutputPath(tipOffset(model), path);
  // Switched off before the result is looked at, so a failed link does not leave the infeed feed
  // on.
  feedUseInfeed(0);
  return r < 0 ? -3 : 1;
}

// ---- arcs ------------------------------------------------------------------------------

namespace {

// Start and end of the macro's arc in the order the tool runs it.
void arcEnds(const MacroPath* macro, Vec3* start, Vec3* end) {
  const MacroShapeData& a = macro->shapeData;
  *start = macro->type == kMacroApproach ? a.secondCurvePoint : a.firstCurvePoint;
  *end = macro->type == kMacroApproach ? a.firstCurvePoint : a.secondCurvePoint;
}

}  // namespace

int macroInsArcFits(MacroPath* macro, const ToolPath* path) {
  if (!macro) return 0;
  MacroShapeData& a = macro->shapeData;
  if (a.kind != 1 || !path || path->count < 1) {
    a = MacroShapeData{};
    return 0;
  }
  Vec3 start, end;
  arcEnds(macro, &start, &end);
  // The drop may have lifted points off the arc's plane. A single point 1e-5 or more away in
  // height clears the record; a wrong end point alone gives 0 and keeps it.
  for (int i = 0; i < path->count; ++i)
    if (std::fabs(path->points[i].z - start.z) >= 1e-5) {
      a = MacroShapeData{};
      return 0;
    }
  return within(path->points[path->count - 1], end, 1e-5) ? 1 : 0;
}

int macroInsOutputArc(const MacroPath* macro, double tip, const ToolPath* /*path*/) {
  if (!macro || macro->shapeData.kind != 1) return 0;
  const MacroShapeData& a = macro->shapeData;
  Vec3 start, end;
  arcEnds(macro, &start, &end);
  Vec3 centre = a.centre;
  start.z -= tip;
  end.z -= tip;
  centre.z -= tip;
  InsertionState& st = ins.state;
  // With the start stored as lastPoint, the update after the arc makes it previousPoint, unless
  // both ends lie within kKeepApart. The state then looks as if start and end had been output as
  // points.
  st.lastPoint = start;
  // The direction as the tool runs it: an approach runs the arc backwards.
  const int side = macro->type == kMacroApproach ? -a.side : a.side;
  Vec3 e = end, c = centre;
  frameToolToNc(&e);
  frameToolToNc(&c);
  // A stored side of 1 gives direction flag 1 for a retract and 0 for an approach; side 0 gives 0
  // for both.
  const NcArc arc{Vec2{e.x, e.y}, Vec2{c.x, c.y}, side > 0 ? 1 : 0};
  if (ncOutArc(arc) < 0) return -3;
  if (!within(end, st.lastPoint, kKeepApart)) st.previousPoint = st.lastPoint;
  st.lastPoint = end;
  st.hasOutput = 1;
  return 1;
}

// Walks back from the end and cuts at points that repeat an earlier one within kKeepApart. For A B
// C D A B the count falls to 5, then to 4, leaving A B C D. A link or collision point ends the
// walk, so the stretch before it keeps its points.
int macroInsTrimTail(ToolPath* path) {
  const int before = path->count;
  for (int i = path->count - 1; i >= 1; --i) {
    const int kind = pathPointKind(path, i);
    if (kind == PATH_KIND_LINK || kind == PATH_KIND_COLLISION) break;
    for (int j = 0; j < i; ++j)
      if (within(path->points[j], path->points[i], kKeepApart)) {
        path->count = i;
        break;
      }
  }
  while (path->count > 0 && pathPointKind(path, path->count - 1) == PATH_KIND_REMOVED) --path->count;
  return path->count < before ? 1 : 0;
}

// ---- one macro ---------------------------------------------------------------------------

namespace {

// Decides whether a macro is dropped onto the surface or output as built. With the load values,
// helices, both ramp shapes and the straight line up are output as built, while the other shapes
// are dropped, apart from a line along the axis that turns out vertical.
bool macroChecked(const MacroPath* macro) {
  const MacroInsSwitches& sw = ins.switches;
  const int s = macro->shape;
  if (!sw.approachTest || s == kMacroLineUp) return false;
  if (s == kMacroHelix && sw.helixTest && sw.helixClearance < 0.01) return false;
  if ((s == kMacroRampAlongPath || s == kMacroRampOnPath) && sw.helixClearance < 0.01 && !sw.rampCheck) return false;
  if (s == kMacroLineAlongAxis && macro->count > 0) {
    const Vec3& a = macro->points[0];
    const Vec3& b = macro->points[macro->count - 1];
    if (std::fabs(a.x - b.x) < 1e-5 && std::fabs(a.y - b.y) < 1e-5) return false;
  }
  return true;
}

// The link to a macro's start, the entry mark and the feed; an approach also
// outputs the start and switches compensation on.
int enterMacro(const MacroPath* macro, const Vec3& start, const Vec3* after, PathSettings* settings,
               SurfaceModel* model, int linkAllowed, bool link) {
  // The order matters: the link runs before the entry mark and the macro's feed are set, so it is
  // not output with the approach or retract feed.
  InsertionState& st = ins.state;
  const double tip = tipOffset(model);
  if (link && linkAllowed >= 0) {
    const int r = macroInsLink(start, after, linkAllowed, settings, model);
    if (r < 0) return r;
  }
  markEntry(macro->type);
  useFeed(macro->type, 1);
  if (macro->type == kMacroApproach) {
    // Without a link the tool is already close enough to the start, and a second point there is
    // spared.
    if (link && macroInsOutputPoint(start, 1, tip) < 0) return -3;
    if (ins.switches.cutterComp) ncOutCompOn(st.compSide);
  }
  return 0;
}

}  // namespace

int macroInsMacro(MacroPath* macro, PathSettings* settings, SurfaceModel* model, int linkAllowed, const Vec3* next) {
  if (!macro || macro->count < 1 || !model->tool) return -1;
  InsertionState& st = ins.state;
  const MacroInsSwitches& sw = ins.switches;
  const double tip = tipOffset(model);
  const bool approach = macro->type == kMacroApproach;
  bool checked = macroChecked(macro);
  OwnedPath d;
  if (checked) {
    int changed = 0;
    // The dropped path is in running order for both types, so an approach comes back with its far
    // end first, unlike the macro's own points.
    d.reset(sw.approachDrop && approach ? macroInsDropApproach(macro, settings, model, &changed)
                                        : macroInsDropMacroPath(macro, settings, model));
    if (!d || d->count < 1) {
      // Under the tight check a missing drop counts as a collision. Otherwise it is reported and
      // the macro goes out undropped through the branch below.
      if (sw.tightCheck) return -2;
      msgSendValue(kMsgLevelError, kMsgInsNoInfeedMemory, "* Error no memory for the infeed test", 0.0);
      checked = false;
    }
  }
  int result = 0;
  if (checked) {
    // The drop may have moved the end of the line; the macro's first point is put back so that the
    // approach still ends on the path.
    if (approach && macro->shape == kMacroLineToTarget) d->points[d->count - 1] = macro->points[0];
    if (macroInsPathCheckWanted(settings, model)) {
      // Turned round so that the check walks an approach from the path outwards, as it does a
      // retract, and turned back for the output. The check can shorten the path, hence the count
      // test after it.
      if (approach) pathReverse(d.get());
      macroInsPathCheck(d.get(), settings, model, true);
      if (approach) pathReverse(d.get());
      if (d->count < 1) return -2;
    }
    if (sw.tightCheck && !st.runLinked) macroInsTrimColliding(d.get(), model);
    if (d->count < 1) return -2;
    Vec3 start = d->points[0];
    // lastPoint is stored lowered, so tip is added before comparing: with tip 5, a stored z of 10
    // stands for a working z of 15.
    const bool far = !st.hasOutput || vec3Distance(Vec3{st.lastPoint.x, st.lastPoint.y, st.lastPoint.z + tip},
                                                   start) > kNoLinkDistance;
    if (far && approach) macroShiftStart(macro, &start);
    const Vec3* after = d->count > 1 ? &d->points[1] : nullptr;
    result = enterMacro(macro, start, after, settings, model, linkAllowed, far);
    if (result < 0) return result;
    int r;
    // The arc record is used when the dropped path still matches it; otherwise the dropped points
    // are output, which follow the surface.
    if (sw.arcOutput == 1 && macro->shapeData.kind == 1 && macroInsArcFits(macro, d.get()))
      r = macroInsOutputArc(macro, tip, d.get()) < 0 ? -3 : 0;
    else
      r = macroInsOutputPath(tip, d.get());
    if (r < 0) {
      useFeed(macro->type, 0);
      return -3;
    }
    if (!approach && sw.cutterComp) ncOutCompOff();
    useFeed(macro->type, 0);
  } else {
    if (approach) {
      // Undropped points run from the path outwards, so the approach starts at the last one and
      // heads for the one before it.
      Vec3 start = macro->points[macro->count - 1];
      macroShiftStart(macro, &start);
      const Vec3* after = macro->count > 1 ? &macro->points[macro->count - 2] : nullptr;
      result = enterMacro(macro, start, after, settings, model, linkAllowed, true);
    } else {
      // A retract begins where the tool stands: -1 and false keep enterMacro from linking, leaving
      // the mark and the feed.
      result = enterMacro(macro, macro->points[0], nullptr, settings, model, -1, false);
    }
    if (result < 0) return result;
    const int r = macroInsOutputMacro(tip, 1, macro);
    useFeed(macro->type, 0);
    if (r < 0) return -3;
  }
  if (!approach) {
    // Works on the position actually reached, which a shortened macro may have left before its far
    // end. The retract feed is already off for this closing point.
    Vec3 p{st.lastPoint.x, st.lastPoint.y, st.lastPoint.z + tip};
    macroShiftStart(macro, &p);
    if (macroInsOutputPoint(p, 1, tip) < 0) return -3;
    if (next) {
      Vec3 n = *next;
      // In mark mode 2 the link does not descend: from a working height of 20 to a next point at
      // 5, it ends at 20.
      if (settings->linkMarkMode == 2) n.z = std::max(n.z, st.lastPoint.z + tip);
      const int r = macroInsLink(n, nullptr, 1, settings, model);
      if (r < 0) return r;
    }
  }
  return result;
}

// ---- one path ------------------------------------------------------------------------------

namespace {

double linkDistanceOf(const PathSettings* settings) {
  return settings->smoothConnect < 1 ? 0.0 : settings->safetyDistanceLimit;
}

bool cuttingKind(int kind) { return kind != PATH_KIND_LINK && kind != PATH_KIND_REMOVED; }

}  // namespace

int macroInsPath(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  if (!path || !settings || !model || !model->tool) return -1;
  InsertionState& st = ins.state;
  const MacroInsSwitches& sw = ins.switches;
  const double tip = tipOffset(model);
  double linkDistance = linkDistanceOf(settings);
  bool handled = false, collisionHandled = false, firstRun = true;
  int i = 0;
  while (i < path->count) {
    // The start of the next run.
    while (i < path->count && !cuttingKind(pathPointKind(path, i))) ++i;
    if (i >= path->count) break;
    if (pathPointKind(path, i) == PATH_KIND_COLLISION) {
      // The dump returns the last index it output, so the walk goes on behind it. From here on
      // collisionHandled keeps the later runs of this path from being linked by distance.
      i = macroCollStretchDump(path, settings, i, tip) + 1;
      handled = collisionHandled = true;
      continue;
    }
    if (pathIsRunEnd(path, i) && i + 1 < path->count) {
      ++i;
      continue;
    }
    const int start = i;
    const Vec3 runStart = path->points[start];
    const bool hasNext = start + 1 < path->count && cuttingKind(pathPointKind(path, start + 1)) &&
                         pathPointKind(path, start + 1) != PATH_KIND_COLLISION;
    // A single-point run has no direction; runNext then equals runStart, and hasNext tells the
    // link below to pass no second point.
    const Vec3 runNext = hasNext ? path->points[start + 1] : runStart;
    if (firstRun) {
      st.firstStart = runStart;
      st.firstNext = runNext;
      st.firstAxis = path->axes ? path->axes[start] : kVertical;
    }
    int linked = collisionHandled ? 0 : macroInsNearLast(linkDistance, settings->smoothConnect, tip, runStart, settings);
    if (linked && sw.directMoveTest && st.pendingRetract && !settings->macroDef.forcedMacro &&
        !macroInsDirectFree(runStart, model, settings))
      linked = 0;

    // The pending retract of the previous run (built only for a retract length).
    if (st.pendingRetract) {
      OwnedMacro retract;
      if (st.pendingRetractLength > 1e-5) {
        // The retract belongs to the run being left, so it is built with the definition held in
        // the state and not with the one in the current settings.
        PathSettings own = *settings;
        own.macroDef = st.def;
        retract.reset(macroInsBuildMacro(model, kMacroRetract, st.pendingPoint, st.pendingPrevious, &own,
                                         st.retractSide, nullptr, 0, nullptr, 0.0));
        if (!retract && sw.tightCheck) {
          msgSendValue(kMsgLevelError, kMsgInsNoRetract, "* Error retract macro could not be created", 0.0);
          return -2;
        }
      }
      linkNotifyEvent2(0);
      if (retract) {
        const int r = macroInsMacro(retract.get(), settings, model, -1, nullptr);
        if (r < 0) return r;
      }
      // Cleared even when no macro was built, so a retract is not tried again at the next run.
      st.pendingRetract = 0;
    }

    if (!linked && sw.firstRun && st.hasPreviousPath && st.pendingRetract) ++st.firstRunCounter;
    if (st.firstRunCounter == 1 && vec3Distance(runStart, st.firstStart) > settings->safetyDistanceLimit)
      st.firstRunCounter = 0;

    // The approach.
    OwnedMacro approach;
    const MacroDef& def = settings->macroDef;
    // A linked run normally needs no approach. A forced macro still gets one if its radius is
    // above 1e-5 and the run has a second point to give the direction.
    if ((hasNext && def.approachRadius > 1e-5 && def.forcedMacro) || !linked) {
      // The change from helix to ramp is made in a copy, so the next run tries the helix again.
      PathSettings own = *settings;
      if (own.macroDef.approachShape == kMacroHelix && sw.helixTest &&
          macroInsHelixNestedBlocked(&own.macroDef, model, &own, runStart))
        own.macroDef.approachShape = kMacroRampAlongPath;
      approach.reset(macroInsBuildMacro(model, kMacroApproach, runStart, runNext, &own, path->id, path, start,
                                        nullptr, 0.0));
      if (!approach && sw.tightCheck && own.macroDef.approachShape == kMacroArcToTarget) {
        msgSendValue(kMsgLevelError, kMsgInsNoApproach, "* Error approach macro could not be created", 0.0);
        return -2;
      }
      // The trim shortens the path itself; the point loop below reads path->count afresh and stops
      // at the new end.
      if (approach && approach->shape == kMacroRampOnPath) macroInsTrimTail(path);
    }
    // Restoring comes first; the other way round it would undo the feed set just below.
    if (st.feedRestorePending) {
      feedRestore();
      st.feedRestorePending = 0;
    }
    if (st.feedSetPending) {
      feedSet(st.feedSetValue, st.feedSetAlias);
      st.feedSetPending = 0;
    }
    // macroInsMacro reads this to leave out the trim of colliding points for a linked run.
    st.runLinked = linked;
    if (approach) {
      const int r = macroInsMacro(approach.get(), settings, model, linked, &runStart);
      if (r < 0) return r;
    } else {
      PathSettings own = *settings;
      // Mode 2 is kept for the link into a path's first run; links between runs of the same path
      // use mode 1.
      if (!firstRun && own.smoothConnect == 2) own.smoothConnect = 1;
      const int r = macroInsLink(runStart, hasNext ? &runNext : nullptr, 1, &own, model);
      if (r < 0) return r;
    }
    linkNotifyEvent1(0);
    linkDistance = linkDistanceOf(settings);
    if (settings->smoothConnect == 0 || (sw.settingsCount > 1 && sw.settingsSwitch == 1)) linkDistance = 0.0;
    if (!st.suppressMark115) ncOutMark115();

    // The run's points.
    int output = 0;
    // The start point has been reached by the approach or link, so output begins with the one
    // after it.
    int j = start + 1;
    for (; j < path->count; ++j) {
      const int kind = pathPointKind(path, j);
      if (kind == PATH_KIND_LINK || kind == PATH_KIND_COLLISION) break;
      if (kind == PATH_KIND_REMOVED) continue;
      // Feed changes go out before the point they belong to, so they act on the move towards it.
      if (pathPointHasFeedCode(path, j) && pathPointByte(path, j) != 0) feedOutFactor(path, j);
      if (sw.reducedFeedOnCode && pathPointCode(path, j) == PATH_CODE_FEED_CHANGE) feedForceReducedOnce(1);
      if (macroInsOutputPoint(path->points[j], 1, tip) < 0) return -3;
      ++output;
    }
    if (output > 0 || st.hasOutput) {
      // Kept in working heights, with tip added back, because the retract is built from them like
      // any macro from path points. It stays pending after the last run, for the next path's first
      // run to output.
      st.pendingPoint = Vec3{st.lastPoint.x, st.lastPoint.y, st.lastPoint.z + tip};
      st.pendingPrevious = Vec3{st.previousPoint.x, st.previousPoint.y, st.previousPoint.z + tip};
      st.def = settings->macroDef;
      st.pendingRetract = 1;
    } else {
      st.pendingRetract = 0;
    }
    st.compSide = path->id;
    ++st.runCounter;
    handled = true;
    firstRun = false;
    // j stands on the link or collision point that ended the run, or at the end, and the loop top
    // handles each of these.
    i = j;
  }
  linkBlockEnd();
  st.hasPreviousPath = 1;
  return handled ? 1 : 0;
}
