/*
 * Orders the runs of a list of tool paths and sends them one by one to the link generator that
 * fits the surface model. pathSeqOutput prepares the list and calls runStage twice, first for
 * cutting runs, then for collision runs copied beforehand. Each run is copied into a work path,
 * passed through outputRun and then marked as link points, which takes it out of later passes.
 * pathSeqOutputPath is the last step before the generator and keeps the last end point in the
 * shared state, where the next call looks for a surface link. That state also switches the
 * optional steps.
 */
#include "flank/path_seq.h"

#include <algorithm>
#include <cmath>

#include "collision/tool_len_opt.h"
#include "flank/path_list.h"
#include "flank/path_runs.h"
#include "flank/path_settings.h"
#include "flank/tilt_driver.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/growlist.h"
#include "geometry/seg3.h"
#include "geometry/toolpath.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_tri.h"
#include "macros/macro_insert.h"
#include "surface/surf_model.h"

namespace {

constexpr double kTol = 1e-5;
constexpr int32_t kWorkCapacity = 1000;
constexpr double kGapRadiusShare = 0.2;
constexpr double kRadiusMode4Cut = 0.002;
constexpr double kPrevRunShare = 1.2;
constexpr double kShortRunTolerances = 5.0;
constexpr double kGuideReach = 1000.0;
constexpr double kGuideNear = 0.1;
constexpr int kMaxRampPasses = 1000;
constexpr int kMsgToolholderCollision = 6012;  // "* Stop Toolholder collision"

PathSeqState loadState() {
  PathSeqState s{};
  // Below the -9999 test in pathSeqOutputPath, so the ramp height step stays off until a greater
  // height is set.
  s.rampHeight = -100000.0;
  return s;
}

PathSeqState seq = loadState();

bool triangleModel(const SurfaceModel* model) { return model->kind == kSurfKindTriangles; }

int generatorOutput(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  return triangleModel(model) ? linkMacroTriOutputPath(path, settings, model)
                             : linkMacroElemOutputPath(path, settings, model);
}

int generatorLastEnd(const SurfaceModel* model, Vec3* point, Vec3* axis) {
  return triangleModel(model) ? linkMacroTriLastEnd(point, axis) : linkMacroElemLastEnd(point, axis);
}

Vec3 axisOf(const ToolPath* path, int i) { return path->axes ? path->axes[i] : Vec3{0.0, 0.0, 1.0}; }

bool differ(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) >= kTol || std::fabs(a.y - b.y) >= kTol || std::fabs(a.z - b.z) >= kTol;
}

// The scratch lists of one sequencing, freed together.
struct Scratch {
  ToolPath* work = nullptr;
  PairList* runs = nullptr;
  PairList* otherRuns = nullptr;  // of the previous path, with c = 2
  PathList* collisions = nullptr;
  ~Scratch() {
    pathFree(work);
    growListFree(runs);
    growListFree(otherRuns);
    pathListFree(collisions);
  }
};

// The tool radius lowered for the first stage and put back however it ends.
struct RadiusCut {
  ToolShape* tool = nullptr;
  double radius = 0.0;
  // Saves the old radius instead of adding the cut back later, which avoids rounding. Call it once
  // per cut, since a second call would save the lowered radius.
  void lower(ToolShape* t, double by) {
    tool = t;
    radius = t->radius;
    t->radius -= by;
  }
  void restore() {
    if (tool) tool->radius = radius;
    tool = nullptr;
  }
  ~RadiusCut() { restore(); }
};

int countWithPoints(const PathList* list) {
  int n = 0;
  for (const PathListNode* node = list->head; node; node = node->next)
    if (node->path && node->path->count > 0) ++n;
  return n;
}

// What a stage differs in.
struct Stage {
  bool collisions;  // the second stage: collision runs, widened, no comparison, no ramp-in
  int zigzag;       // b
  int compare;      // c
};

// The optional stages of one run in `work`, then its hand-over.
int outputRun(ToolPath* work, PathSettings* settings, SurfaceModel* model, const Stage& stage, bool* tiltFailed) {
  // Done before the tilt, so the axis compared and remembered is the untilted one, taken from the
  // first point of the stage's kind.
  if (seq.axisNote) {
    const int wanted = stage.collisions ? PATH_KIND_COLLISION : PATH_KIND_REGULAR;
    for (int i = 0; i < work->count; ++i) {
      if (pathPointKind(work, i) != wanted) continue;
      Vec3* last = pathListLastStartAxis();
      const Vec3 axis = axisOf(work, i);
      if (differ(axis, *last) && !triangleModel(model)) linkMacroElemNoteAxisChange();
      *last = axis;
      break;
    }
  }
  if (seq.tilt && tiltApplyToPath(model, settings, work) < 0) {
    *tiltFailed = true;
    // 0 is not an error code here: the caller must read tiltFailed to tell this from success.
    return 0;
  }
  if (!stage.collisions && seq.rampIn) {
    const int r = pathSeqRampIn(work, settings, model, 1.0);
    if (r < 0) return r;
  }
  if (seq.macroInsert == 1) return macroInsertIntoPath(work, settings, model);
  return pathSeqOutputPath(work, settings, model);
}

// One stage over `list`: passes over the paths until no run is left, a
// hand-over fails or the tilt fails. 1, or the negative result.
int runStage(PathList* list, Scratch& s, PathSettings* settings, SurfaceModel* model, double gap, const Stage& stage,
             bool* tiltFailed) {
  // Counts paths, not runs. A path gives up at most one run per pass and leaves the count once it
  // has none of two points or more.
  int remaining = countWithPoints(list);
  bool reverse = false;
  while (remaining > 0 && !*tiltFailed) {
    s.work->count = 0;
    // Forgotten at each new pass, because the path it points to may be freed there. The first path
    // with runs then has nothing to be compared with, so each pass makes progress.
    const ToolPath* previous = nullptr;
    bool restart = false;
    for (PathListNode* node = list->head; node && !restart; node = node->next) {
      ToolPath* path = node->path;
      if (!path) continue;
      const int n = stage.collisions ? pathSeqCollisionRuns(s.runs, path) : pathSeqCuttingRuns(s.runs, path);
      if (n < 0) return -1;
      if (n == 0) {
        if (path->count > 0) --remaining;
        pathFree(path);
        node->path = nullptr;
        continue;
      }
      const int k = pathSeqChooseRun(s.runs, path, s.work, gap);
      int f = s.runs->data[k].a;
      int l = s.runs->data[k].b;
      if (!stage.collisions && stage.compare == 2) {
        const double d1 = pathSeqRunDistance(path, f, l, s.work, 0, s.work->count - 1);
        const double d2 = pathSeqPrevRunDistance(s.otherRuns, previous, path, f, l);
        // With d1 = 10, a d2 of 11 starts a new pass while 13 does not. For the first run of a
        // pass d1 is 0 and d2 is 100000, so that run is output.
        if (d2 < kPrevRunShare * d1) {
          restart = true;  // a run of the previous path lies nearer: start again at the head
          break;
        }
        if (pathSeqOtherRuns(s.otherRuns, s.runs, k) < 0) return -1;
        previous = path;
      }
      if (stage.collisions) pathSeqWidenRun(&l, &f, path);
      if (l > f) {
        // Decided while work is still empty, on the first run of a pass: one that climbs first is
        // turned round. Later runs alternate.
        if (stage.zigzag == 2 && s.work->count == 0 && !stage.collisions) reverse = pathSeqRisesFirst(path, f, l) != 0;
        if (pathSeqCopyRun(s.work, path, f, l) < 0) return -1;
        if (reverse) pathReverse(s.work);
        const int r = outputRun(s.work, settings, model, stage, tiltFailed);
        if (r < 0) return r;
        if (*tiltFailed) return 1;
        if (stage.zigzag == 2) reverse = !reverse;
      }
      // Takes the run out of later passes. In the collision stage this includes the points added
      // by widening.
      for (int i = f; i <= l; ++i) pathSetPointKind(path, i, PATH_KIND_LINK);
    }
  }
  return 1;
}

// ---- surface link ----------------------------------------------------------------

struct GuideSpot {
  const ToolPath* guide = nullptr;
  double param = 0.0;
  Vec3 point{};
};

// Where the line through p along its axis (1000 to each side) passes nearest
// to a guide segment (first minimum); found only within 0.1.
bool locateOnGuides(const Vec3& p, const Vec3& axis, GuideSpot* spot) {
  const Vec3 a = vec3Sub(p, vec3Scale(kGuideReach, axis));
  const Vec3 b = vec3Add(p, vec3Scale(kGuideReach, axis));
  double best = 0.0;
  bool found = false;
  for (const PathListNode* node = seq.surfaceGuides ? seq.surfaceGuides->head : nullptr; node; node = node->next) {
    const ToolPath* g = node->path;
    for (int i = 0; g && i + 1 < g->count; ++i) {
      Vec3 onLine, onGuide;
      const double d = seg3Distance(a, b, g->points[i], g->points[i + 1], &onLine, &onGuide);
      if (found && !(d < best)) continue;
      const double len = vec3Distance(g->points[i], g->points[i + 1]);
      // The share of the segment is carried over to the parameter: parameters 10 and 20 with the
      // nearest point a quarter along give 12.5. A segment of zero length uses its start.
      const double t = len > 0.0 ? vec3Distance(g->points[i], onGuide) / len : 0.0;
      best = d;
      found = true;
      spot->guide = g;
      spot->point = onGuide;
      spot->param = g->params[i] + t * (g->params[i + 1] - g->params[i]);
    }
  }
  return found && best <= kGuideNear;
}

// The signed distance from the guide to the end point along its axis side.
double guideOffset(const GuideSpot& spot, const Vec3& end, const Vec3& axis) {
  const Vec3 d = vec3Sub(end, spot.point);
  const double length = vec3Length(d);
  return vec3Dot(d, axis) < 0.0 ? -length : length;
}

// The point and axis of `g` at parameter x (ascending or descending).
void guideAt(const ToolPath* g, double x, Vec3* point, Vec3* axis) {
  // Needs two points or more, since a segment i, i + 1 is read without a check. With parameters 0,
  // 10, 20 and x = 15 the search stops at segment 1 and t is 0.5; an x outside the range is
  // clamped to the nearer end point.
  const bool up = g->params[g->count - 1] >= g->params[0];
  int i = 0;
  while (i + 2 < g->count && (up ? g->params[i + 1] < x : g->params[i + 1] > x)) ++i;
  const double span = g->params[i + 1] - g->params[i];
  double t = span != 0.0 ? (x - g->params[i]) / span : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  *point = vec3Add(g->points[i], vec3Scale(t, vec3Sub(g->points[i + 1], g->points[i])));
  const Vec3 a = axisOf(g, i), b = axisOf(g, i + 1);
  axisRotateToward(axis, a, b, mathAcosClamped(vec3Dot(a, b)) * t);
}

// Appends p with its axis unless it lies within 1e-5 of the last point;
// parameters are the running length. false on a failed growth.
bool appendRunning(ToolPath* path, const Vec3& p, const Vec3& axis, uint16_t flag) {
  double s = 0.0;
  if (path->count > 0) {
    const double d = vec3Distance(p, path->points[path->count - 1]);
    if (d < kTol) return true;
    s = path->params[path->count - 1] + d;
  }
  return pathAppend(path, s, p, flag, axis, 1) >= 0;
}

// The piece of `g` from parameter x0 to x1 (either direction) into `out`.
bool appendPiece(ToolPath* out, const ToolPath* g, double x0, double x1, uint16_t flag) {
  Vec3 p, a;
  guideAt(g, x0, &p, &a);
  if (!appendRunning(out, p, a, flag)) return false;
  const bool forward = x1 >= x0;
  for (int n = 0; n < g->count; ++n) {
    const int i = forward ? n : g->count - 1 - n;
    const double t = g->params[i];
    // Strict at both ends, because guideAt supplies the points at x0 and x1. On parameters 0, 5,
    // 10 the piece from 7 to 2 has the points at 7, 5 and 2.
    const bool inside = forward ? (t > x0 && t < x1) : (t < x0 && t > x1);
    if (inside && !appendRunning(out, g->points[i], axisOf(g, i), flag)) return false;
  }
  guideAt(g, x1, &p, &a);
  return appendRunning(out, p, a, flag);
}

}  // namespace

PathSeqState* pathSeqState() { return &seq; }

ToolPath* pathSeqSurfaceLink(const Vec3& lastEnd, const Vec3& lastAxis, const Vec3& start, const Vec3& startAxis) {
  GuideSpot from, to;
  if (!locateOnGuides(start, startAxis, &from) || !locateOnGuides(lastEnd, lastAxis, &to)) return nullptr;
  if (from.guide != to.guide) return nullptr;
  const uint16_t flag = pathMakeFlag(PATH_KIND_REGULAR, 0);
  // Both ends sit over the same spot of the guide, so a piece of it would shrink to a single
  // point; one straight segment is used instead.
  if (std::fabs(from.param - to.param) < kTol) {
    if (!differ(start, lastEnd)) return nullptr;
    ToolPath* pair = pathCreate(2, 1);
    if (!pair) return nullptr;
    if (pathAppend(pair, 0.0, start, flag, startAxis, 1) < 0 ||
        pathAppend(pair, vec3Distance(start, lastEnd), lastEnd, flag, lastAxis, 1) < 0) {
      pathFree(pair);
      return nullptr;
    }
    return pair;
  }
  const ToolPath* g = from.guide;
  ToolPath* link = pathCreate(g->count + 2, 1);
  if (!link || !appendPiece(link, g, from.param, to.param, flag) || link->count < 2) {
    pathFree(link);
    return nullptr;
  }
  const double startOffset = guideOffset(from, start, startAxis);
  const double endOffset = guideOffset(to, lastEnd, lastAxis);
  const double total = link->params[link->count - 1];
  // Inner points lie on the guide; each is moved along its axis by an offset blended between those
  // of the two ends: offsets 2 and 4 give 3 halfway.
  for (int i = 1; i + 1 < link->count; ++i) {
    const double t = total > 0.0 ? link->params[i] / total : 0.0;
    const double offset = startOffset + t * (endOffset - startOffset);
    link->points[i] = vec3Add(link->points[i], vec3Scale(offset, link->axes[i]));
  }
  link->points[0] = start;
  link->axes[0] = startAxis;
  link->points[link->count - 1] = lastEnd;
  link->axes[link->count - 1] = lastAxis;
  return link;
}

int pathSeqRampIn(ToolPath* path, PathSettings* settings, SurfaceModel* model, double angle) {
  if (!path || !settings || !model || !model->tool || path->count < 2 || !path->axes) return 0;
  const Vec3 axis = path->axes[0];
  // One shared axis is required, because the whole ramp is lifted along it.
  for (int i = 1; i < path->count; ++i)
    if (differ(path->axes[i], axis)) return 0;
  // t0 below adds distances to parameters, so these must be lengths first. The caller's path keeps
  // the new parameters even when no ramp comes out.
  pathSetArcParams(path);
  const double L = path->params[path->count - 1];
  Vec3 p, pAxis;
  if (!(L > kTol) || generatorLastEnd(model, &p, &pAxis) == 0) return 0;
  // Where the line from P down along the axis meets the path.
  const Vec3 bottom = vec3Sub(p, vec3Scale(kGuideReach, axis));
  double nearest = 0.0, t0 = 0.0, h = 0.0;
  for (int i = 0; i + 1 < path->count; ++i) {
    Vec3 onLine, onPath;
    const double d = seg3Distance(p, bottom, path->points[i], path->points[i + 1], &onLine, &onPath);
    if (i > 0 && !(d < nearest)) continue;
    nearest = d;
    t0 = path->params[i] + vec3Distance(path->points[i], onPath);
    h = vec3Distance(p, onPath);
  }
  // The line must meet the path within twice the tolerance, and a tenth of the length must remain:
  // with L = 50, a hit beyond 45 gives no ramp.
  if (!(nearest <= 2.0 * model->tolerance) || L - t0 < 0.1 * L) return 0;
  double d = std::max(0.0, (h / std::tan(angle) - t0) / 2.0);
  // An angle of 0 with a positive h divides by zero and gives infinity; leaving here keeps that
  // out of the loop below.
  if (!std::isfinite(d)) return 0;
  int passes = 0;
  while (d > L - t0 && passes <= kMaxRampPasses) {
    ++passes;
    d -= L * passes / 2.0;
  }
  if (passes > kMaxRampPasses) return 0;  // a ramp far too steep for the path
  // Each leg adds at most the path's own points and two cut points, and there are passes + 1 legs.
  ToolPath* ramp = pathCreate((path->count + 2) * (passes + 1), 1);
  if (!ramp) return -1;
  const uint16_t flag = pathMakeFlag(PATH_KIND_REGULAR, 0);
  bool ok = appendPiece(ramp, path, t0, t0 + d, flag);
  double at = t0 + d;
  for (int k = 0; ok && k < passes; ++k) {
    const double next = k % 2 == 0 ? 0.0 : L;
    ok = appendPiece(ramp, path, at, next, flag);
    at = next;
  }
  if (!ok) {
    pathFree(ramp);
    return -1;
  }
  const double Lr = ramp->params[ramp->count - 1];
  for (int i = 0; i < ramp->count; ++i) {
    // The lift falls evenly from h to 0: with h = 4 and Lr = 20, a point at 5 is raised by 3.
    const double lift = Lr > 0.0 ? h * (Lr - ramp->params[i]) / Lr : 0.0;
    ramp->points[i] = vec3Add(ramp->points[i], vec3Scale(lift, axis));
  }
  // A ramp feed of 0 means the current feed is kept. The restore does not depend on r, so a failed
  // output does not leave the ramp feed set.
  const bool ownFeed = seq.rampFeed != 0.0;
  if (ownFeed) feedSet(seq.rampFeed, 0);
  const int r = pathSeqOutputPath(ramp, settings, model);
  if (ownFeed) feedRestore();
  pathFree(ramp);
  return r;
}

int pathSeqOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model) {
  if (!path || !settings || !model) return -1;
  if (seq.lastEndValid && seq.surfaceGuides && path->count > 0 &&
      vec3Distance(seq.lastEnd, path->points[0]) < settings->safetyDistanceLimit) {
    ToolPath* link = pathSeqSurfaceLink(seq.lastEnd, seq.lastEndAxis, path->points[0], axisOf(path, 0));
    if (link) {
      const int r = generatorOutput(link, settings, model);
      pathFree(link);
      if (r < 0) return r;
    }
  }
  if (seq.rampHeight > -9999.0 && model->tool) {
    for (int i = 0; i < path->count; ++i) {
      if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
      // Taken from the first point that is not a link: height 50, z 42, corner radius 1 and safety
      // distance 2 give 11, while z 60 gives -7, raised to 0.1. The value stays in the caller's
      // settings.
      settings->macroDef.rampHeight = std::max(
          0.1, seq.rampHeight - path->points[i].z + model->tool->cornerRadius + settings->safetyDistance);
      break;
    }
  }
  const int result = generatorOutput(path, settings, model);
  // A failed output leaves the remembered end as it was; without guides it is marked invalid.
  if (result >= 0)
    seq.lastEndValid = seq.surfaceGuides ? generatorLastEnd(model, &seq.lastEnd, &seq.lastEndAxis) : 0;
  return result;
}

int pathSeqOutput(PathList* list, PathSettings* settings, SurfaceModel* model, int a, int b, int c, double gap) {
  if (!list || !settings || !model || !model->tool) return -1;
  // The floor uses the full radius, so it must come before the radius cut: a radius of 10 gives a
  // gap of at least 2.
  gap = std::max(gap, kGapRadiusShare * model->tool->radius);
  // Changes the caller's list in place. The first stage also frees its paths as they run out, so
  // the list cannot be sequenced twice.
  pathListReverse(list);
  Scratch s;
  s.work = pathCreate(kWorkCapacity, 1);
  s.runs = pairListCreate(16);
  if (c == 2) s.otherRuns = pairListCreate(16);
  // Creating this list also resets the remembered start axis to zero, so with axisNote set the
  // first run of an element model counts as an axis change.
  s.collisions = pathListCreate();
  if (!s.work || !s.runs || (c == 2 && !s.otherRuns) || !s.collisions) return -1;

  RadiusCut cut;
  if (a == 4) cut.lower(model->tool, kRadiusMode4Cut);
  for (PathListNode* node = list->head; node; node = node->next) {
    ToolPath* path = node->path;
    if (!path) continue;
    pathDropShortRuns(path, kShortRunTolerances * model->tolerance);
    // Copied before the first stage, which marks and frees the originals. Short cutting runs are
    // already link points by now, so widening cannot take them in.
    if (pathHasCollisionPoints(path) && pathListPrependCopy(s.collisions, path) < 0) return -1;
  }
  // Prepending turned the order round; this brings back the order of list.
  pathListReverse(s.collisions);

  bool tiltFailed = false;
  int r = runStage(list, s, settings, model, gap, Stage{false, b, c}, &tiltFailed);
  cut.restore();
  if (r >= 0 && !tiltFailed) r = runStage(s.collisions, s, settings, model, gap, Stage{true, b, c}, &tiltFailed);
  // The insertion holds its last section back until the next one arrives.
  if (r >= 0 && !tiltFailed && seq.macroInsert == 1) r = macroInsertFlush(settings, model);
  // A -2 of a hand-over fails the run unless the stop signal is set: a stop
  // is passed on.
  if (r < 0) return r == -2 && !signalPoll() ? -1 : r;
  if (tiltFailed) {
    // The general message goes out only when the report call returned 0.
    if (toolLenOptReportUnresolved(0) == 0) msgSendValue(kMsgLevelError, kMsgToolholderCollision, "* Stop Toolholder collision", 0.0);
    return -1;
  }
  return 1;
}

void pathSeqResetRun() { seq = loadState(); }
