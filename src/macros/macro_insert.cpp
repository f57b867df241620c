/*
 * Puts approaches, retracts and links between path sections, holding each section back until the
 * next is known. macroInsertIntoPath splits a path into sections; macroInsertSection trims the
 * facing ends of the pending and the new section, decides whether they can be joined, outputs the
 * pending one with its own settings and stores the new one. Triangle models go through
 * macroInsPath, others through macroSectionOutput, which also keeps the last retract back.
 * macroInsertFlush must therefore follow the last path, or the final section and retract stay
 * unwritten. The tool position is shared with the other insertion code through macroInsState.
 */
#include "macros/macro_insert.h"

#include "collision/holder_mode.h"
#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/curve_link.h"
#include "geometry/frame.h"
#include "geometry/guide_curve.h"
#include "geometry/path_reduce.h"
#include "geometry/qeptrace.h"
#include "geometry/toolpath.h"
#include "macros/link3x.h"
#include "macros/link_output.h"
#include "macros/macro_ins_geom.h"
#include "macros/macro_ins_link.h"
#include "macros/macro_ins_output.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

constexpr Vec3 kVertical{0.0, 0.0, 1.0};

// linkMarks starts at 1, which sends macroOutputLink3x through the clearance link and not through
// the plain plane output.
MacroInsertState initialState() {
  MacroInsertState s{};
  s.def = macroDefInitial();
  s.retractDef = s.def;
  s.linkMarks = 1;
  return s;
}

MacroInsertState insert = initialState();

bool within(const Vec3& a, const Vec3& b, double tol) {
  return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
}

double tipOffset(const SurfaceModel* model) { return model->tool ? model->tool->tipOffset : 0.0; }
double toolRadius(const SurfaceModel* model) { return model->tool ? model->tool->radius : 0.0; }

Vec3 atHeight(Vec3 p, double z) {
  p.z = z;
  return p;
}

bool triangleModel(const SurfaceModel* model) { return model->kind == kSurfKindTriangles; }

// The last output point in working heights.
Vec3 lastWork(const SurfaceModel* model) {
  Vec3 p = macroInsState()->lastPoint;
  p.z += tipOffset(model);
  return p;
}

// Vectors of 1e-9 or shorter have no usable direction and give the fallback, which also avoids a
// division by zero.
Vec3 unitOr(const Vec3& v, const Vec3& fallback) {
  const double l = vec3Length(v);
  return l > 1e-9 ? vec3Scale(1.0 / l, v) : fallback;
}

double lastParam(const ToolPath* path) { return path->count > 0 ? path->params[path->count - 1] : 0.0; }
// Holds as a length because the parameters are running arc lengths, which macroInsertIntoPath sets
// before any trim.
double arcLength(const ToolPath* path) { return path->count > 0 ? lastParam(path) - path->params[0] : 0.0; }

void trace(int line) { qepTraceSet(1, __FILE__, line); }

// Kinds not named here are skipped when a section start is looked for, so this test is narrower
// than one that excludes just links and removed points.
bool cuttingKind(int kind) { return kind == PATH_KIND_REGULAR || kind == PATH_KIND_FACE || kind == PATH_KIND_COLLISION; }

// One section: no link point, and the points of kinds 0, 1 and 10 are all of
// kind 10 or all of the other two.
bool oneSection(const ToolPath* path) {
  // -1 means that no cutting point has been seen; the first one fixes the kind for the rest.
  // Regular, face, regular is one section, while regular followed by collision is not.
  int collisions = -1;
  for (int i = 0; i < path->count; ++i) {
    const int kind = pathPointKind(path, i);
    if (kind == PATH_KIND_LINK) return false;
    if (!cuttingKind(kind)) continue;
    const int c = kind == PATH_KIND_COLLISION ? 1 : 0;
    if (collisions >= 0 && c != collisions) return false;
    collisions = c;
  }
  return true;
}

PathSettings* copySettings(const PathSettings* settings) {
  // Allocated once and overwritten afterwards, so pointers to the previous settings stay valid
  // between sections. A failed allocation returns null, which the caller turns into -1.
  if (!insert.previous) insert.previous = new (std::nothrow) PathSettings(*settings);
  else *insert.previous = *settings;
  return insert.previous;
}

}  // namespace

const MacroInsertState& macroInsertState() { return insert; }

void macroDefSave(const MacroDef* def) {
  if (def) insert.def = *def;
}

void macroPlacedFree(MacroPlaced* placed) {
  if (!placed) return;
  // The record owns both the macro and its dropped path; resetting it afterwards makes a second
  // call harmless.
  macroFree(placed->macro);
  pathFree(placed->drop);
  *placed = MacroPlaced{};
}

void macroInsertResetRun() {
  // The pending path and the settings copy are owned by the state and must be freed before the
  // assignment overwrites their pointers.
  pathFree(insert.pending);
  delete insert.previous;
  insert = initialState();
}

// ---- collision stretches ---------------------------------------------------------------

int macroAuxPointOut(const Vec3& point, int next, double offset) {
  Vec3 p = point;
  p.z -= offset;
  frameToolToNc(&p);
  ncOutAuxPoint(p, next);
  return 0;
}

int macroCollStretchDump(ToolPath* path, PathSettings* settings, int start, double offset) {
  // A start outside the path comes back unchanged, so the callers' + 1 still moves them on.
  if (!path || start < 0 || start >= path->count) return start;
  int first = start;
  bool firstPoint = true;
  if (start == 0 || pathPointKind(path, start - 1) == PATH_KIND_LINK) {
    const int shape = settings->macroDef.approachShape;
    if ((shape == kMacroHelix || shape == kMacroRampAlongPath) && start + 1 < path->count) {
      MacroDef def = settings->macroDef;
      OwnedMacro m(macroCreate(kMacroApproach, path->points[start], path->points[start + 1], &def, path->id, path,
                               start, nullptr));
      if (m) {
        // The macro's points run from the path outwards, so they are output backwards, without the
        // far end. The first point output gets 0 and starts a new chain; the others get 1.
        for (int k = m->count - 2; k >= 0; --k) {
          macroAuxPointOut(m->points[k], firstPoint ? 0 : 1, offset);
          firstPoint = false;
        }
      }
    }
  } else {
    // The stretch continues a run, so the point before it is included and the drawn line starts
    // where the cut ended.
    first = start - 1;
  }
  int last = first;
  // The test i <= start lets that earlier point through although it is not a collision point. With
  // kinds R R C C R R and start 2, indices 1, 2 and 3 are output here, 4 is added below as the
  // closing point, and 4 is returned.
  for (int i = first; i < path->count && (i <= start || pathPointKind(path, i) == PATH_KIND_COLLISION); ++i) {
    macroAuxPointOut(path->points[i], firstPoint ? 0 : 1, offset);
    firstPoint = false;
    last = i;
  }
  if (last + 1 < path->count && pathPointKind(path, last + 1) != PATH_KIND_LINK) {
    macroAuxPointOut(path->points[last + 1], 1, offset);
    return last + 1;
  }
  return last;
}

void macroClipPathToGuide(ToolPath* path, const GuideCurve* guide) {
  // Points are looked up by parameter, so the path must carry the guide's parameters. Heights are
  // lowered to the guide and not raised.
  if (!path || !guide || !guide->zValues) return;  // a plan guide has no height
  for (int i = 0; i < path->count; ++i) {
    Vec2 xy;
    double z = 0.0;
    if (guideCurveEval(guide, path->params[i], &xy, &z) < 0) continue;
    if (z < path->points[i].z) path->points[i].z = z;
  }
}

// ---- trims --------------------------------------------------------------------------

int macroPathTrim(double length, int end, ToolPath* path) {
  // A cut that would leave less than 1e-5 of the path is refused with 0 and changes nothing.
  if (!path || path->count < 1 || length > arcLength(path) - 1e-5) return 0;
  // For parameters 0 to 10 and a length of 3, trimming the end cuts at 7 and trimming the start
  // cuts at 3.
  const double x = end == 1 ? lastParam(path) - length : path->params[0] + length;
  const int inserted = pathFindOrInsertAtParam(path, x, 1e-5);
  // Fetched right after the search, since the index belongs to the last search made.
  const int index = pathLastFoundIndex();
  if (inserted < 0 || index < 0) return 0;
  if (inserted == 1 && path->axes) {
    // An inserted point has no axis of its own and takes its neighbour's: the one before, or the
    // one after at index 0.
    const int from = index > 0 ? index - 1 : index + 1;
    if (from >= 0 && from < path->count) path->axes[index] = path->axes[from];
  }
  if (end == 1) {
    path->count = index + 1;
    return 1;
  }
  pathRemoveRange(path, 0, index - 1);
  // With the front removed the parameters no longer start at the new first point, so they are set
  // again for later length calculations.
  pathSetArcParams(path);
  return 1;
}

// Shortens one end of a path when its macro would collide there, by the macro's own length, so
// that the macro gets room. Gives 1 when the end can be used, trimmed or not, and 0 when the path
// is too short for the trim.
int macroEndMacroTrim(ToolPath* path, const MacroDef* def, PathSettings* settings, SurfaceModel* model, int end) {
  if (!path || path->count <= 1) return 1;
  const int type = end == 0 ? kMacroApproach : kMacroRetract;
  const int shape = end == 0 ? def->approachShape : def->retractShape;
  // These shapes are not tested here and leave the path end as it is.
  if (shape == kMacroLineUp || shape == kMacroHelix || shape == kMacroLineUpRamp || shape == kMacroRampAlongPath ||
      shape == kMacroLineAlongAxis)
    return 1;
  const int at = end == 0 ? 0 : path->count - 1;
  const int beside = end == 0 ? 1 : path->count - 2;
  MacroDef copy = *def;
  OwnedMacro macro(macroCreate(type, path->points[at], path->points[beside], &copy, path->id, path, at, nullptr));
  // A macro that cannot be built gives no reason to trim, so the end counts as usable.
  if (!macro || macro->count < 1) return 1;
  double length = 0.0;
  for (int i = 1; i < macro->count; ++i) length += vec3Distance(macro->points[i - 1], macro->points[i]);
  bool collides = false;
  for (int i = macro->count - 1; i >= 0 && !collides; --i)
    if (!macroInsPointFree(model, settings, macro->points[i])) collides = true;
  // The corner points can all be free while the first move cuts into the surface. One more point,
  // a tolerance away from the path towards the second macro point, catches that.
  if (!collides && macro->count > 1) {
    const Vec3 d = unitOr(vec3Sub(macro->points[1], macro->points[0]), kVertical);
    collides = !macroInsPointFree(model, settings, vec3Add(macro->points[0], vec3Scale(model->tolerance, d)));
  }
  if (!collides) return 1;
  return macroPathTrim(length, end, path);
}

int macroPathPointAtLength(double length, int end, Vec3* point, const ToolPath* path, Vec3* neighbour) {
  if (!path || path->count < 2 || length > arcLength(path) + 1e-5) return -1;
  const double x = end == 1 ? lastParam(path) - length : path->params[0] + length;
  // The length test above allows 1e-5 too much, so the parameter may fall just outside the path
  // and is brought back to its ends.
  const double clamped = std::min(std::max(x, path->params[0]), lastParam(path));
  int k = pathPointAtParam(path, clamped, point);
  if (k < 0) return -1;
  const int step = end == 1 ? -1 : 1;
  int j = end == 1 ? k : k + 1;
  // The neighbour gives a direction and must differ from the point found. If the cut falls on a
  // path point, the search goes one further into the part that would be kept: with parameters 0,
  // 4, 8 and an end length of 4, the neighbour is the point at 0.
  if (j >= 0 && j < path->count && within(path->points[j], *point, 1e-5)) j += step;
  if (j < 0 || j >= path->count) return -1;
  *neighbour = path->points[j];
  return k;
}

GuideCurve* macroTrimLink(PathSettings* previousSettings, ToolPath* next, PathSettings* settings, int withMacros,
                          double trim, ToolPath* prev) {
  // A trim beyond either path's length gives no guide; the paths stay as
  // they are (the search only probes: emptying a run here would lose it).
  Vec3 a, na, b, nb;
  if (macroPathPointAtLength(trim, 1, &a, prev, &na) < 0) return nullptr;
  if (macroPathPointAtLength(trim, 0, &b, next, &nb) < 0) return nullptr;
  if (withMacros) {
    MacroDef rd = previousSettings->macroDef, ad = settings->macroDef;
    OwnedMacro r(macroCreate(kMacroRetract, a, na, &rd, prev->id, prev, prev->count - 1, nullptr));
    OwnedMacro m(macroCreate(kMacroApproach, b, nb, &ad, next->id, next, 0, nullptr));
    // With macros the link runs between their far ends, the last point in both cases, and no
    // longer between the path points.
    if (r && r->count > 0) a = r->points[r->count - 1];
    if (m && m->count > 0) b = m->points[m->count - 1];
  }
  const int mode = settings->smoothConnect;
  // The curved link needs a direction at both ends; where one is missing, or no curve comes out,
  // the straight guide below is used.
  if (mode > 1 && !within(b, nb, kMacroInsSamePoint)) {
    // Out of prev as it arrives at a (from na), into next towards nb.
    GuideCurve* g = vec3Distance(a, na) >= 1e-5 ? curveLinkGuide(a, na, b, nb, mode == 3 ? 1 : 0) : nullptr;
    if (g) return g;
  }
  return guideCurveFromTwoPoints(a, b);
}

int macroConnectionBlocked(int widen, const GuideCurve* guide, SurfaceModel* model, PathSettings* settings,
                           int moreWidening) {
  // Blocked is also the answer to a failure: without guide, tool, copy or dropped path the
  // connection is not taken.
  if (!guide || !model->tool) return 1;
  OwnedModel copy(surfModelCopy(model));
  if (!copy) return 1;
  // The larger tool demands some clearance beside the link. It is set on the copy, so the caller's
  // model keeps its radius.
  if (widen) surfModelAddRadius(copy.get(), (moreWidening ? 5.0 : 1.0) * model->tolerance);
  OwnedPath path(macroInsDropAlong(copy.get(), guide, 0.0));
  if (!path) return 1;
  // The two end points are left out. In between, a dropped height more than the tolerance above
  // the guide means that the surface stands in the way.
  for (int i = 1; i + 1 < path->count; ++i) {
    Vec3 g;
    if (guideCurveEvalPoint(guide, path->params[i], &g) < 0) continue;
    if (path->points[i].z > g.z + model->tolerance) return 1;
  }
  if (settings->collisionCheck > 0 && macroInsPathCheck(path.get(), settings, model, false) != 1) return 1;
  return 0;
}

// Looks for the shortest equal trim of both ends that frees the link between them. Gives 0 when it
// is free untrimmed, 1 after a trim or when no guide exists even without one, and 2 when the ends
// cannot be joined; 0 and 2 leave both paths as they were.
int macroTrimSearch(int flag, PathSettings* previousSettings, PathSettings* settings, ToolPath* prev,
                    ToolPath* next, SurfaceModel* model) {
  const int widen = settings->smoothConnect > 1 ? 1 : 0;
  auto blocked = [&](double trim) {
    OwnedCurve g(macroTrimLink(previousSettings, next, settings, flag, trim, prev));
    return !g || macroConnectionBlocked(widen, g.get(), model, settings, 0) != 0;
  };
  {
    OwnedCurve g(macroTrimLink(previousSettings, next, settings, flag, 0.0, prev));
    if (!g) return 1;
    if (!macroConnectionBlocked(widen, g.get(), model, settings, 0)) return 0;
  }
  // Both paths have at least two points here, since the guide for trim 0 was built. Their end
  // distance is the longest trim tried; if that is blocked too, the search gives up.
  const double c = vec3Distance(prev->points[prev->count - 1], next->points[0]);
  if (prev->count < 2 || next->count < 2 || blocked(c)) return 2;
  // lo stays blocked and hi stays free, so the trim made with hi has been tested. With c = 8, a
  // blocked 4 and a free 6 narrow the range to 4 to 6.
  double lo = 0.0, hi = c;
  while (hi - lo > kMacroInsTrimInterval) {
    const double mid = 0.5 * (lo + hi);
    if (blocked(mid))
      lo = mid;
    else
      hi = mid;
  }
  macroPathTrim(hi, 1, prev);
  macroPathTrim(hi, 0, next);
  return 1;
}

// ---- output helpers ------------------------------------------------------------------------

int macroOutputPoint(int kind, double offset, const Vec3& point) {
  // The insertion's one output state: the previous point kept apart by 0.001.
  InsertionState* st = macroInsState();
  Vec3 p = point;
  p.z -= offset;
  if (!st->hasOutput)
    st->previousPoint = p;
  else if (!within(p, st->lastPoint, kMacroInsSamePoint))
    st->previousPoint = st->lastPoint;
  st->lastPoint = p;
  st->hasOutput = 1;
  frameToolToNc(&p);
  Vec3 axis = st->currentAxis;
  frameVecToolToNc(&axis);
  ncOutSetLinkAxis(axis);
  return linkOutputPoint(p, kind) < 0 ? -3 : 0;
}

int macroOutputLink3x(double height, double safety, int mode, double tip, PathSettings* settings,
                      const Vec3& point) {
  // The two outputs expect different heights: the clearance link takes the point and height in
  // working heights, the plane output takes the lowered point and lengths divided by the unit
  // scale.
  if (insert.linkMarks) return macroInsClearanceLink(height + tip, safety, mode, tip, settings, 0, point);
  Vec3 p = point;
  p.z -= tip;
  const double unit = macroInsUnitScale();
  return link3xPlaneOutput(p, height / unit, safety / unit, mode);
}

int macroOutputMacro(double offset, int kind, const MacroPath* macro) { return macroInsOutputMacro(offset, kind, macro); }

int macroOutputPath(double offset, ToolPath* path) {
  if (!path) return 0;
  const InsertionState* st = macroInsState();
  // A removed first point is needed after all when the tool stands at another height; without it
  // that height change would be lost. Unlike macroInsOutputPath, this output begins with point 0.
  if (path->count > 0 && pathPointKind(path, 0) == PATH_KIND_REMOVED &&
      std::fabs(path->points[0].z - offset - st->lastPoint.z) >= 1e-5)
    pathSetPointKind(path, 0, PATH_KIND_REGULAR);
  for (int i = 0; i < path->count; ++i) {
    if (pathPointKind(path, i) == PATH_KIND_REMOVED) continue;
    if (path->axes && vec3Length(path->axes[i]) > 0.5) macroInsState()->currentAxis = path->axes[i];
    if (macroOutputPoint(1, offset, path->points[i]) < 0) return -3;
  }
  return 0;
}

void macroCutAtRise(int reverse, const GuideCurve* guide, double limit, ToolPath* path) {
  // Reversing moves the cut to the other end. With a limit of 0.5, rises of 0, 0.2 and 0.7 keep
  // two points; reversed, the first point looked at already exceeds it and none is left.
  if (reverse) pathReverse(path);
  for (int i = 0; i < path->count; ++i) {
    Vec3 g;
    if (guideCurveEvalPoint(guide, path->params[i], &g) < 0) continue;
    if (path->points[i].z - g.z > limit + 1e-5) {
      path->count = i;
      break;
    }
  }
  if (reverse) pathReverse(path);
}

int macroRampZ(SurfaceModel* model, double height, ToolPath* path) {
  if (!model->guide) return -1;
  OwnedPath dropped(macroInsDropAlong(model, model->guide, 0.0));
  // The given path is replaced by the dropped guide, so whatever it held before is lost.
  if (!dropped || pathCopy(path, dropped.get()) < 0) return -1;
  if (path->count < 1) return 1;
  const double t0 = path->params[0], t1 = lastParam(path), span = t1 - t0;
  for (int i = 0; i < path->count; ++i) {
    const double u = span > 0.0 ? (path->params[i] - t0) / span : 0.0;
    // Adds a tent over the path: nothing at both ends and the full height in the middle. A height
    // of 4 adds 2 at a quarter of the length and 4 at half.
    path->points[i].z += height * (1.0 - std::fabs(2.0 * u - 1.0));
  }
  return 1;
}

ToolPath* macroDropPath(SurfaceModel* model, const MacroPath* macro, PathSettings* settings) {
  if (!macro || macro->count < 1 || !model->tool) return nullptr;
  OwnedCurve guide(guideCurveFromPath(macro));
  OwnedModel copy(guide ? surfModelCopy(model) : nullptr);
  if (!copy) return nullptr;
  // At least 0.1, even where half the first distance is shorter.
  double step = macro->count > 1 ? 0.5 * vec3Distance(macro->points[0], macro->points[1]) : copy->step;
  step = std::max(std::min(step, copy->step), 0.1);
  copy->step = step;
  // The tolerance is held to half the step, so a short macro with a fine step is also dropped
  // finely.
  copy->tolerance = std::min(copy->tolerance, step / 2.0);
  OwnedPath path(macroInsDropAlong(copy.get(), guide.get(), 0.0));
  if (!path) return nullptr;
  if (insert.rampHeight > 1e-5) {
    // The guide is lent to the copy for macroRampZ and taken back before the error test, because
    // the local owner frees it.
    copy->guide = guide.get();
    const int r = macroRampZ(copy.get(), insert.rampHeight, path.get());
    copy->guide = nullptr;
    if (r < 0) return nullptr;
  }
  // Marks are cleared first, so that the removal below takes out what the reduction marked and
  // nothing else.
  for (int i = 0; i < path->count; ++i) pathSetPointKind(path.get(), i, PATH_KIND_REGULAR);
  pathReducePoints(path.get(), settings->maxStep, settings->minStep);
  pathRemoveMarked(path.get());
  return path.release();
}

ToolPath* macroVerticalPath(double height, const MacroPlaced* record) {
  if (!record || !record->macro || record->macro->count < 1) return nullptr;
  const Vec3 p = record->macro->points[0];
  // A height of nearly zero becomes 0.1, so the two points stay distinct. The same value is the
  // second parameter, which keeps parameters equal to arc lengths.
  const double h = height < 1e-5 ? 0.1 : height;
  ToolPath* path = pathCreate(2, 1);
  if (!path) return nullptr;
  pathAppend(path, 0.0, p, 0, kVertical, 0);
  pathAppend(path, h, atHeight(p, p.z + h), 0, kVertical, 0);
  return path;
}

int macroNextDistinct(int index, const ToolPath* path, Vec3* point, const Vec3& reference) {
  // An invalid index leaves the output point untouched. If all points from the index on equal the
  // reference, the result is 0 and the point is the one at the index.
  if (!path || index < 0 || index >= path->count) return 0;
  *point = path->points[index];
  for (int i = index; i < path->count; ++i)
    if (!within(path->points[i], reference, kMacroInsSamePoint)) {
      *point = path->points[i];
      return 1;
    }
  return 0;
}

// ---- placed macros ---------------------------------------------------------------------------

int macroPlace(MacroPath* macro, MacroPlaced* placed, PathSettings* settings, SurfaceModel* model) {
  macroPlacedFree(placed);
  // Ownership passes before the first return, so the macro is freed with the record even when
  // placing fails.
  placed->macro = macro;
  if (!macro || macro->count < 1) return 0;
  const int shape = macro->shape;
  // A result of 0 without a dropped path tells macroOutputPlaced to use the macro's own points.
  if (shape == kMacroLineUp || shape == kMacroRampAlongPath || !macroInsSwitches()->approachTest) return 0;
  if (shape == kMacroLineAlongAxis &&
      (macro->count < 2 || vec3Distance(macro->points[0], macro->points[macro->count - 1]) < 1e-5))
    return 0;
  ToolPath* drop = macroDropPath(model, macro, settings);
  if (!drop) return -1;
  const bool approach = macro->type == kMacroApproach;
  // The drop may end above or below the path point; its last height is put back so that the
  // approach arrives there.
  if (approach && drop->count > 0) drop->points[drop->count - 1].z = macro->points[0].z;
  int result = 0;
  if (settings->collisionCheck > 0 && drop->count > 0) {
    const int n = drop->count;
    if (approach) pathReverse(drop);
    macroInsPathCheck(drop, settings, model, true);
    if (approach) pathReverse(drop);
    if (drop->count < n) result = 1;
  }
  if (approach && drop->count < 1) {
    pathFree(drop);
    double height = 0.0;
    // Nothing of the approach survived the check, so a vertical move as high as the macro replaces
    // it. Heights 5, 8 and 10 with the path point at 5 give a move of 5.
    for (int i = 0; i < macro->count; ++i) height = std::max(height, macro->points[i].z - macro->points[0].z);
    drop = macroVerticalPath(height, placed);
    if (!drop) return -1;
    // The vertical move runs down to the path point.
    pathReverse(drop);
  }
  placed->drop = drop;
  placed->shortened = result;
  return result;
}

int macroOutputPlaced(int mode, MacroPlaced* placed, PathSettings* settings, SurfaceModel* model, const Vec3* next) {
  if (!placed || !placed->macro) return 0;
  const MacroPath* macro = placed->macro;
  const bool approach = macro->type == kMacroApproach;
  const double tip = tipOffset(model);
  // The points in the order the tool runs them.
  std::vector<Vec3> points;
  // A dropped path is already in running order; an undropped approach has to be turned round. A
  // retract emptied by the check leaves no points and outputs nothing.
  if (placed->drop) {
    for (int i = 0; i < placed->drop->count; ++i)
      if (pathPointKind(placed->drop, i) != PATH_KIND_REMOVED) points.push_back(placed->drop->points[i]);
  } else if (approach) {
    for (int i = macro->count - 1; i >= 0; --i) points.push_back(macro->points[i]);
  } else {
    for (int i = 0; i < macro->count; ++i) points.push_back(macro->points[i]);
  }
  if (points.empty()) return 0;
  // A retract is output with mode -1, because the tool already stands at its first point.
  if (mode >= 0) {
    const int r = macroLink3x(settings, points[0], points.size() > 1 ? points[1] : points[0], 0, model);
    if (r < 0) return r;
  }
  if (approach) {
    feedUseApproach(1);
    if (macroInsSwitches()->cutterComp) ncOutCompOn(macroInsState()->compSide);
  } else {
    feedUseRetract(1);
  }
  int r = 0;
  // The retract skips the point on the path. The loop stops at the first error, but the feed is
  // switched off before that error is returned.
  for (size_t i = approach ? 0 : 1; i < points.size() && r == 0; ++i) r = macroOutputPoint(1, tip, points[i]);
  if (approach) {
    feedUseApproach(0);
  } else {
    feedUseRetract(0);
    if (macroInsSwitches()->cutterComp) ncOutCompOff();
  }
  if (r < 0) return -3;
  if (next) return macroLink3x(settings, *next, *next, 0, model);
  return 0;
}

// ---- the insertion's links ---------------------------------------------------------------------

int macroTraverseHeight(const Vec3& a, const Vec3& b, PathSettings* settings, SurfaceModel* model, double* h) {
  if (!model->tool) return -4;
  double top = std::max(a.z, b.z);
  OwnedModel wide(surfModelCopy(model));
  OwnedCurve guide(guideCurveFromTwoPoints(atHeight(a, top), atHeight(b, top)));
  if (!wide || !guide) return -4;
  // The shaft can be wider than the cutter: a shaft diameter of 12 and a radius of 5 widen the
  // tool by 1. A thinner shaft changes nothing.
  const double widen = model->tool->shaftDiameter / 2.0 - model->tool->radius;
  if (widen > 0.0) surfModelAddRadius(wide.get(), widen);
  OwnedPath path(macroInsDropAlong(wide.get(), guide.get(), 0.0));
  if (!path) return -4;
  double highest = top;
  // The safety distance is added to the dropped heights, not to the ends. With ends at 20, a
  // dropped height of 18 and a safety distance of 5, the traverse runs at 23.
  for (int i = 0; i < path->count; ++i) highest = std::max(highest, path->points[i].z + settings->safetyDistance);
  top = std::max(top, highest);
  if (settings->collisionCheck > 0 && toolAsmModel()->threads) {
    // The holder is tested at the height where the move will run, not on the dropped surface.
    for (int i = 0; i < path->count; ++i) path->points[i].z = top;
    const double before = holderCollGetLift();
    holderCollCheckPathByMode(model, settings, path.get(), kHolderModeLift, 0.0);
    top += std::max(0.0, holderCollGetLift() - before);
    // This is a probe, so the lift it caused is used here and then taken back.
    holderCollSetLift(before);
  }
  *h = top - model->tool->tipOffset;
  return 0;
}

int macroTraverseLift(const Vec3& a, const Vec3& b, PathSettings* settings, SurfaceModel* model, double* lift) {
  return macroInsPlaneLift(a, b, settings, model, lift);
}

int macroLiftPoint(const Vec3& p, SurfaceModel* model, PathSettings* settings, double* lift) {
  *lift = 0.0;
  if (!(toolRadius(model) > 1e-5)) return -4;
  Vec3 d = p, c{};
  int32_t touched = 0;
  // The point is free, with no lift, when the tool dropped there touches the surface no higher
  // than the point plus the tolerance. In other cases the climb starts one radius lower.
  if (surfCalcDropPoint(model, &d, &c, &touched) > 0 && touched > 0 && d.z <= p.z + model->tolerance) return 0;
  Vec3 below = p;
  below.z -= toolRadius(model);
  return macroInsClimbHeight(below, model, settings, lift);
}

int macroCurvedLink(const GuideCurve* guide, PathSettings* settings, SurfaceModel* model, MacroPlaced* /*placed*/) {
  OwnedModel copy(surfModelCopy(model));
  if (!copy) return -4;
  // A guide shorter than two steps would get hardly any points, so its step is held to 40
  // tolerances: 0.4 for a tolerance of 0.01.
  if (2.0 * copy->step > guideCurveLength(guide)) copy->step = std::min(copy->step, 40.0 * copy->tolerance);
  OwnedPath path(macroInsDropAlong(copy.get(), guide, 0.0));
  if (!path) return -4;
  const double tip = tipOffset(model);
  // Result -2 gives up following the surface; the tool goes through the clearance height to the
  // last point the check left.
  if (settings->collisionCheck > 0 && macroInsPathCheck(path.get(), settings, model, true) == -2) {
    Vec3 end;
    guideCurveEvalPoint(guide, lastParam(path.get()), &end);
    return macroOutputLink3x(settings->clearanceHeight, settings->safetyDistance, 0, tip, settings,
                             path->count > 0 ? path->points[path->count - 1] : end);
  }
  pathReducePoints(path.get(), settings->maxStep, settings->minStep);
  pathRemoveMarked(path.get());
  ncOutMark113();
  if (macroInsSwitches()->cutterComp && path->count > 1)
    ncOutCompDirection(path->points[0], path->points[path->count - 1], macroInsState()->compSide);
  feedUseInfeed(1);
  int r = 0;
  // Point 0 is where the tool stands, so output starts with the next one.
  for (int i = 1; i < path->count && r == 0; ++i) r = macroOutputPoint(1, tip, path->points[i]);
  feedUseInfeed(0);
  return r < 0 ? -3 : 0;
}

// Moves the tool to from, its target; to lies behind it and supplies the arrival direction for a
// curved link. flag permits a link along the surface, without which the move goes through a height
// chosen by directLink.
int macroLink3x(PathSettings* settings, const Vec3& from, const Vec3& to, int flag, SurfaceModel* model) {
  const InsertionState* st = macroInsState();
  const double tip = tipOffset(model), S = settings->safetyDistance;
  Vec3 lowered = from;
  lowered.z -= tip;
  // Already there, so no move is made. That lets an approach be followed by a link to its own end
  // at no cost.
  if (st->hasOutput && within(st->lastPoint, lowered, kMacroInsSamePoint)) return 0;
  const int mode = settings->directLink;
  double h = settings->clearanceHeight;
  if (st->hasOutput && (mode == 1 || mode == 2)) {
    PathSettings own = *settings;
    own.macroDef.approachShape = kMacroLineUp;
    OwnedModel copy(surfModelCopy(model));
    if (!copy) return -1;
    const double R = toolRadius(model);
    // Half the tool radius is enough for finding a height: a radius of 6 gives step 3 and
    // tolerance 0.01, and a missing radius gives 0.001 for both.
    copy->step = R > 1e-5 ? R / 2.0 : 0.001;
    copy->tolerance = std::min(0.01, copy->step);
    if (mode == 1) {
      if (macroTraverseHeight(from, lastWork(model), &own, copy.get(), &h) < 0) return -3;
    } else {
      double lift = 0.0;
      if (macroTraverseLift(from, lastWork(model), &own, copy.get(), &lift) < 0) return -3;
      h = settings->clearanceHeight + lift;
    }
  } else if (!st->hasOutput && mode == 1 && settings->checkPlane == 2) {
    double lift = 0.0;
    // There is no last point to measure a traverse from, so only the target is tested; having to
    // lift it means that the start collides.
    if (macroLiftPoint(from, model, settings, &lift) > 0 && lift > 1e-5) {
      msgSendValue(kMsgLevelError, kMsgInsStartCollides, "* Error startpoint in collision", 0.0);
      return -5;
    }
  }
  if (flag && st->hasOutput) {
    const Vec3 last = lastWork(model);
    OwnedCurve guide;
    if (settings->smoothConnect >= 2 && !within(from, to, kMacroInsSamePoint)) {
      Vec3 previous = st->previousPoint;
      previous.z += tip;
      // The curve needs the direction in which the tool arrived; if the previous point coincides
      // with the last one, the straight guide is used.
      if (vec3Distance(previous, last) >= 1e-5) guide.reset(curveLinkGuide(last, previous, from, to, 0));
    }
    if (!guide) guide.reset(guideCurveFromTwoPoints(last, from));
    if (guide) {
      const int r = macroCurvedLink(guide.get(), settings, model, nullptr);
      // An output error ends the link, while other failures go on to the clearance move at the
      // end.
      if (r == -3) return -3;
      if (r == 0) {
        // The dropped link can end above or below the target; a closing point brings the tool to
        // its height.
        if (std::fabs(macroInsState()->lastPoint.z - lowered.z) >= 1e-5 && macroOutputPoint(1, tip, from) < 0)
          return -3;
        return 0;
      }
    }
  }
  return macroOutputLink3x(h, S, 0, tip, settings, from);
}

// ---- sections --------------------------------------------------------------------------------

namespace {

// Builds and places the pending retract with the kept definition.
int placeRetract(PathSettings* settings, SurfaceModel* model, MacroPlaced* placed) {
  PathSettings own = *settings;
  own.macroDef = insert.retractDef;
  // Gives 1 when placed, 0 when there is no macro, and -1 on failure. The caller owns the record
  // in all three cases.
  MacroPath* m = macroInsBuildMacro(model, kMacroRetract, insert.retractPoint, insert.retractBefore, &own, 0,
                                    nullptr, 0, nullptr, 0.0);
  if (!m) return 0;
  return macroPlace(m, placed, &own, model) < 0 ? -1 : 1;
}

struct PlacedOwner {
  MacroPlaced p{};
  ~PlacedOwner() { macroPlacedFree(&p); }
};

}  // namespace

int macroSectionOutput(ToolPath* section, PathSettings* settings, SurfaceModel* model) {
  if (!section || !model->tool) return -1;
  const double tip = tipOffset(model);
  // Applies to the first stretch of the section alone; it is cleared after that, so later
  // stretches get macros.
  bool joined = insert.pendingJoined != 0;
  int done = 0;
  int i = 0;
  while (i < section->count) {
    if (pathPointKind(section, i) == PATH_KIND_COLLISION) {
      i = macroCollStretchDump(section, settings, i, tip) + 1;
      continue;
    }
    // Stops at a collision point too, which the continue below hands back to the dump at the loop
    // top.
    while (i < section->count && (pathPointKind(section, i) == PATH_KIND_LINK ||
                                  pathPointKind(section, i) == PATH_KIND_REMOVED))
      ++i;
    if (i >= section->count) break;
    if (pathPointKind(section, i) == PATH_KIND_COLLISION) continue;
    const int s = i;
    int e = s;
    // Removed points do not end a stretch; they are skipped in the output.
    while (e + 1 < section->count && pathPointKind(section, e + 1) != PATH_KIND_LINK &&
           pathPointKind(section, e + 1) != PATH_KIND_COLLISION)
      ++e;
    const Vec3 first = section->points[s];
    const Vec3 second = e > s ? section->points[s + 1] : first;
    if (joined && insert.retractPending) {
      // Close to the end of the section before: one link, no macros.
      const int r = macroLink3x(settings, first, second, 1, model);
      if (r < 0) return r;
    } else {
      PlacedOwner retract, approach;
      // Both macros are placed before either is output, so a failure here does not leave a retract
      // without its approach.
      if (insert.retractPending && placeRetract(settings, model, &retract.p) < 0) return -1;
      MacroPath* a = macroInsBuildMacro(model, kMacroApproach, first, second, settings, section->id, section, s,
                                        nullptr, 0.0);
      if (a && macroPlace(a, &approach.p, settings, model) < 0) return -1;
      if (retract.p.macro) {
        linkNotifyEvent2(0);
        const int r = macroOutputPlaced(-1, &retract.p, settings, model, nullptr);
        if (r < 0) return r;
      }
      if (insert.retractPending) {
        // Closes the block of the finished stretch after its retract and opens a new one before
        // the approach.
        linkBlockEnd();
        linkBlockBegin();
      }
      linkNotifyEvent1(0);
      // The approach is followed by a link to the stretch's first point, which does nothing if the
      // approach ended there.
      const int r = approach.p.macro ? macroOutputPlaced(0, &approach.p, settings, model, &first)
                                     : macroLink3x(settings, first, second, 0, model);
      if (r < 0) return r;
    }
    joined = false;
    ncOutMark115();
    // The link or approach ends at the stretch's first point.
    Vec3 reached = macroInsState()->lastPoint;
    reached.z += tip;
    // The first point is output again when the link stopped short of it, for example after a
    // shortened approach.
    const int from = within(reached, first, kMacroInsSamePoint) ? s + 1 : s;
    for (int k = from; k <= e; ++k) {
      const int kind = pathPointKind(section, k);
      if (kind == PATH_KIND_LINK || kind == PATH_KIND_COLLISION || kind == PATH_KIND_REMOVED) continue;
      if (macroOutputPoint(1, tip, section->points[k]) < 0) return -3;
    }
    // The retract waits here until the next stretch or the flush, since a join would make it
    // unnecessary. It needs the end point and the one before it for its direction.
    insert.retractPoint = section->points[e];
    insert.retractBefore = e > s ? section->points[e - 1] : first;
    insert.retractDef = insert.def;
    insert.retractPending = 1;
    done = 1;
    i = e + 1;
  }
  return done;
}

namespace {

// The pending path with the previous settings, by the model's kind.
int outputPending(SurfaceModel* model) {
  PathSettings* previous = insert.previous;
  // The pending path is output with the settings it came with, not with those of the section that
  // pushes it out.
  if (!insert.pending || !previous || insert.pending->count < 1) return 0;
  if (triangleModel(model)) {
    macroInsSetMacroDef(&insert.def);
    return macroInsPath(insert.pending, previous, model);
  }
  return macroSectionOutput(insert.pending, previous, model);
}

}  // namespace

int macroInsertSection(SurfaceModel* model, PathSettings* settings, ToolPath* section) {
  ++insert.sectionCount;
  int b = 1;
  bool trimmedStart = false;
  if (!insert.pending) {
    b = macroEndMacroTrim(section, &settings->macroDef, settings, model, 0);
    // The very first section is too short for its approach: nothing becomes pending, and the next
    // call starts afresh.
    if (b == 0) {
      trace(__LINE__);
      return 0;
    }
    trimmedStart = true;
    insert.pending = pathCreate(kMacroInsPendingPoints, 1);
    if (!insert.pending) return -1;
    insert.pending->count = 0;
  }
  ToolPath* pending = insert.pending;
  // With a safety distance of 2 and no smooth connection, ends less than 6 apart count as close.
  const double limit = settings->smoothConnect ? settings->safetyDistanceLimit : 3.0 * settings->safetyDistance;
  const bool close = pending->count > 0 && section->count > 0 &&
                     vec3Distance(pending->points[pending->count - 1], section->points[0]) < limit;
  if (triangleModel(model))
    macroInsSetMacroDef(&settings->macroDef);
  else
    macroDefSave(&settings->macroDef);
  PathSettings* previous = insert.previous ? insert.previous : settings;
  int d = 1, result = 0;
  const bool forced = settings->macroDef.forcedMacro != 0;
  bool joined = false;
  if (forced || !close) {
    // d tells whether the pending path can be output and b whether the new section can be kept. An
    // empty pending path gives 0, so the first section is stored without output.
    d = pending->count == 0 ? 0 : macroEndMacroTrim(pending, &previous->macroDef, previous, model, 1);
    if (!trimmedStart) b = macroEndMacroTrim(section, &settings->macroDef, settings, model, 0);
    if (d < 1) result = 0;
  }
  if ((!forced && close) || d >= 1) {
    if (b > 0 && close && !forced) {
      // Result 1 also covers paths of a single point, for which no guide exists; the count tests
      // below take back the join in that case.
      const int t = macroTrimSearch(0, previous, settings, pending, section, model);
      joined = t == 0 || t == 1;
      if (pending->count <= 1) {
        b = macroEndMacroTrim(section, &settings->macroDef, settings, model, 0);
        d = 0;
        joined = false;
      } else if (section->count <= 1) {
        // The new section has too few points left: it is dropped through b, and the pending path
        // gets its retract end.
        d = macroEndMacroTrim(pending, &previous->macroDef, previous, model, 1);
        b = 0;
        joined = false;
      } else if (!joined) {
        // Not joinable: both ends get their macros.
        d = macroEndMacroTrim(pending, &previous->macroDef, previous, model, 1);
        b = macroEndMacroTrim(section, &settings->macroDef, settings, model, 0);
      }
    }
    if (d >= 1) {
      // Must come before pendingJoined is set below, because macroSectionOutput reads there how
      // the pending path itself was joined to its predecessor.
      result = outputPending(model);
      if (result < 0) return result;
    } else if (pending->count > 0) {
      trace(__LINE__);
    }
  }
  if (pathCopy(pending, section) < 0) return -1;
  // An unusable section leaves an empty pending path, so the next one is treated like a first
  // section and is not joined.
  if (b == 0) {
    pending->count = 0;
    trace(__LINE__);
  }
  insert.pendingJoined = joined ? 1 : 0;
  // Copied last, since the output above still needed the settings of the older section.
  if (!copySettings(settings)) return -1;
  return result;
}

int macroInsertIntoPath(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  if (!path || !settings || !model || !model->tool) return -1;
  if (path->count < 1) return 0;
  // The trims and the link search measure along these parameters, so they must be arc lengths
  // before anything else runs.
  pathSetArcParams(path);
  // A single section is passed on without a copy, so the trims work on the caller's path.
  if (oneSection(path)) return macroInsertSection(model, settings, path);
  OwnedPath work(pathCreate(path->count + 1, path->axes ? 1 : 0));
  if (!work) return -1;
  int result = 0;
  int i = 0;
  while (i < path->count) {
    while (i < path->count && !cuttingKind(pathPointKind(path, i))) ++i;
    if (i >= path->count) break;
    const bool collisions = pathPointKind(path, i) == PATH_KIND_COLLISION;
    int e = i;
    while (e + 1 < path->count) {
      const int kind = pathPointKind(path, e + 1);
      if (kind == PATH_KIND_LINK) break;
      // Collision points and other points go into separate sections. Kinds R R L C C R give the
      // ranges 0 to 1, 3 to 4 and 5 to 5.
      if (collisions != (kind == PATH_KIND_COLLISION)) break;
      ++e;
    }
    if (pathCopyRange(work.get(), path, i, e) < 0) return -1;
    // The copied range still carries the parameters of the whole path, so they are counted anew.
    pathSetArcParams(work.get());
    result = macroInsertSection(model, settings, work.get());
    if (result < 0) break;
    i = e + 1;
  }
  return result;
}

int macroInsertFlush(PathSettings* /*settings*/, SurfaceModel* model) {
  int r = outputPending(model);
  if (r < 0) return r;
  // For triangle models the last retract is kept in the insertion state and not here, so this part
  // is for the other kinds.
  if (!triangleModel(model) && insert.retractPending && insert.previous) {
    PlacedOwner retract;
    if (placeRetract(insert.previous, model, &retract.p) < 0) return -1;
    if (retract.p.macro) {
      linkNotifyEvent2(0);
      r = macroOutputPlaced(-1, &retract.p, insert.previous, model, nullptr);
      if (r < 0) return r;
    }
    insert.retractPending = 0;
  }
  // Emptied but not freed, so the next path reuses the storage and a second flush finds nothing to
  // output.
  if (insert.pending) insert.pending->count = 0;
  linkBlockEnd();
  return 0;
}
