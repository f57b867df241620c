// The drop-cutter path driver on element models: samples along the guide
// curve, points in short clip intervals, the guide's own vertices, then
// refinement passes that split segments where the path bends or changes kind.
// Each parallel loop reads the path as it stood before the loop, collects its
// points in per-thread lists (a static schedule keeps each list in parameter
// order) and merges them by parameter afterwards, so the path is the same for
// any number of threads.
#include "surface/surf_path.h"

#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/guide_clip.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "surface/contact.h"
#include "surface/thread_path_lists.h"
#include "collision/trace.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// ---- thread statuses and sample lists ---------------------------------------------------

ThreadStatus* threadStatusCreate(int32_t n) {
  if (n < 1) n = 1;
  ThreadStatus* s = static_cast<ThreadStatus*>(memAllocZero(sizeof(ThreadStatus)));
  if (!s) return nullptr;
  s->data = static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * size_t(n)));
  if (!s->data) {
    memFree(s);
    return nullptr;
  }
  s->capacity = n;
  threadStatusReset(s);
  return s;
}

void threadStatusFree(ThreadStatus* status) {
  if (!status) return;
  memFree(status->data);
  memFree(status);
}

void threadStatusReset(ThreadStatus* status) {
  status->count = status->capacity;
  for (int32_t i = 0; i < status->count; ++i) status->data[i] = 1;
}

int32_t threadStatusValue(const ThreadStatus* status) {
  int32_t v = 1;
  for (int32_t i = 0; i < status->count; ++i) v = std::min(v, status->data[i]);
  return v;
}

SampleList* sampleListCreate() {
  SampleList* list = static_cast<SampleList*>(memAllocZero(sizeof(SampleList)));
  if (!list) return nullptr;
  list->data = static_cast<double*>(memAllocZero(sizeof(double) * 1000));
  if (!list->data) {
    memFree(list);
    return nullptr;
  }
  list->capacity = 1000;
  return list;
}

void sampleListFree(SampleList* list) {
  if (!list) return;
  memFree(list->data);
  memFree(list);
}

int sampleListAppend(SampleList* list, double t) {
  if (list->count >= list->capacity) {
    if (list->capacity >= kSampleListMax) return -1;
    int32_t capacity = std::min(kSampleListMax, list->capacity + list->capacity / 2 + 1);
    double* grown = static_cast<double*>(memRealloc(list->data, sizeof(double) * size_t(capacity)));
    if (!grown) return -1;
    list->data = grown;
    list->capacity = capacity;
  }
  list->data[list->count++] = t;
  return 1;
}

// Closer samples would merge into one point anyway.
constexpr double kMinSampleStep = 2e-5;

int guideCurveSampleParams(SampleList* list, const GuideCurve* guide, double first, double step, int32_t random) {
  if (!list || !guide) return -1;
  list->count = 0;
  const double end = guide->tEnd;
  if (!std::isfinite(end) || !std::isfinite(first) || !std::isfinite(step)) return -1;
  for (double t = 0.0; t <= end + 1e-5;) {
    if (sampleListAppend(list, t) < 0) return -1;
    double inc = t < first - 1e-5 ? first : step;
    if (random && std::fabs(t - first) < 1e-5) inc = first + (std::rand() % 1000) * (step - first) / 1000.0;
    if (t + inc > end) inc = std::max(end - t - first - 1e-5, first);
    t += std::max(inc, kMinSampleStep);
  }
  return 1;
}

// ---- guide candidates ---------------------------------------------------------------------

// Strips of more boxes than this are looked at in blocks.
constexpr int32_t kStripBlockMin = 64;

int32_t* surfCalcGuideCandidates(const SurfPathCalc* calc, const GuideCurve* guide, double radius, int32_t* count,
                                 const ClipBoundary* boundary, double window) {
  *count = 0;
  const SurfCalcSettings& s = calc->s;
  const int32_t n = s.elementCount;
  if (n <= 0 || !s.elemBoxMin || !s.elemBoxMax) return nullptr;
  int32_t* indices = static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * size_t(n)));
  if (!indices) {
    msgSendValue(2, 331, "* Warnung: Zu wenig Speicher - Keine Optimierung moeglich", 0.0);
    return nullptr;
  }
  GuideBoxStrip* strip = guideBoxStrip(guide, radius, boundary, window);
  if (!strip) {
    memFree(indices);
    msgSendValue(2, 331, "* Warnung: Zu wenig Speicher - Keine Optimierung moeglich", 0.0);
    return nullptr;
  }
  // A long strip is looked at in blocks of about the root of its box count,
  // each block's boxes only where the element overlaps the block's box: about
  // 2 sqrt(boxes) tests an element rather than one per box (a guide a million
  // windows long over a few dozen elements took seconds).
  const int32_t boxes = strip->count;
  int32_t span = boxes;
  GuideBox* blocks = nullptr;
  if (boxes > kStripBlockMin) {
    span = static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(boxes))));
    blocks = static_cast<GuideBox*>(memAllocZero(sizeof(GuideBox) * size_t((boxes + span - 1) / span)));
    if (!blocks) {
      guideBoxStripFree(strip);
      memFree(indices);
      msgSendValue(2, 331, "* Warnung: Zu wenig Speicher - Keine Optimierung moeglich", 0.0);
      return nullptr;
    }
    for (int32_t b = 0; b < boxes; ++b) {
      GuideBox& k = blocks[b / span];
      const GuideBox& g = strip->boxes[b];
      if (b % span == 0) k = g;
      k = GuideBox{std::min(k.minX, g.minX), std::min(k.minY, g.minY), std::max(k.maxX, g.maxX),
                   std::max(k.maxY, g.maxY)};
    }
  }
  auto overlaps = [](const Vec3& lo, const Vec3& hi, const GuideBox& g) {
    return lo.x < g.maxX && hi.x > g.minX && lo.y < g.maxY && hi.y > g.minY;
  };
  for (int32_t i = 0; i < n; ++i) {
    const Vec3& lo = s.elemBoxMin[i];
    const Vec3& hi = s.elemBoxMax[i];
    bool near = false;
    for (int32_t first = 0; first < boxes && !near; first += span) {
      if (blocks && !overlaps(lo, hi, blocks[first / span])) continue;
      for (int32_t b = first; b < std::min(boxes, first + span) && !near; ++b) near = overlaps(lo, hi, strip->boxes[b]);
    }
    if (near) indices[(*count)++] = i;
  }
  memFree(blocks);
  guideBoxStripFree(strip);
  return indices;
}

int32_t* surfCalcGuideCandidatesTri(const SurfPathCalc* calc, const GuideCurve* guide, double radius,
                                    int32_t* count, const ClipBoundary* boundary, double window) {
  *count = 0;
  if (!calc->s.triangles) return nullptr;
  return surfCalcGuideCandidates(calc, guide, radius, count, boundary, window);
}

int guideVertexIsCorner(const GuideCurve* guide, int i) {
  if (!guide || !guide->points || i <= 0 || i >= guide->count - 1) return 0;
  const Vec2& a = guide->points[i - 1];
  const Vec2& b = guide->points[i];
  const Vec2& c = guide->points[i + 1];
  const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
  const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
  if (!(lu > 0.0) || !(lv > 0.0)) return 0;
  return (ux * vx + uy * vy) / (lu * lv) <= 0.985 ? 1 : 0;
}

// ---- bend test and parameter search ------------------------------------------------------

int surfCalcBendTest(const SurfPathCalc* calc, const ToolPath* path, int i, int j, int k, double step,
                     double factor) {
  if (!path || i < 0 || j < 0 || k < 0 || i >= path->count || j >= path->count || k >= path->count) return 0;
  Vec3 u = vec3Sub(path->points[j], path->points[i]);
  Vec3 v = vec3Sub(path->points[k], path->points[j]);
  const double lu = vec3Length(u), lv = vec3Length(v);
  if (lu <= 1e-5 || lv <= 1e-5) return 0;
  u = vec3Scale(1.0 / lu, u);
  v = vec3Scale(1.0 / lv, v);
  const double threshold = lu < step - 1e-5 ? calc->s.cos2a : calc->s.cosa;
  const double c = vec3Dot(u, v);
  if (c <= threshold && std::fabs(u.z) >= 1e-5) return 1;
  if (c <= 0.99999) {
    const Vec3& a = path->points[j];
    const Vec3& b = path->points[k];
    if (vec2Distance(a, b) * factor < std::fabs(b.z - a.z)) return 1;
  }
  return 0;
}

int pathFindParamNear(const ToolPath* path, double t, double tolerance) {
  if (!path) return -1;
  for (int i = 0; i < path->count && t >= path->params[i] - tolerance; ++i)
    if (std::fabs(path->params[i] - t) <= tolerance) return i;
  return -1;
}

// ---- the run ------------------------------------------------------------------------------

namespace {

struct RunHolder {
  ThreadPathLists* lists = nullptr;
  ThreadStatus* status = nullptr;
  SampleList* samples = nullptr;
  int32_t* candidates = nullptr;
  ~RunHolder() {
    threadPathListsFree(lists);
    threadStatusFree(status);
    sampleListFree(samples);
    memFree(candidates);
  }
};

// How the two model forms differ within the loops: the per-point routine, the
// stop poll and how the vertex and refinement points are stored.
using PointFn = int (*)(SurfPathCalc*, SurfPathPoint*, const SurfaceModel*);
using StoreFn = int (*)(ToolPath*, double, const Vec3&, uint16_t, const Vec3&, uint8_t);

struct Run {
  SurfaceModel* model;
  const GuideCurve* guide;
  double startZ;
  PointFn pointFn;
  bool poll;           // a host stop is polled at every point
  StoreFn listStore;   // stores the vertex and refinement points into the thread lists
  StoreFn pathStore;   // stores the clip-interval points into the path
  double minClearance = 1.0;
  const int32_t* candidates = nullptr;
  int32_t candidateCount = 0;
  Run(SurfaceModel* m, PointFn fn, bool pollStop, StoreFn list, StoreFn inPath)
      : model(m), guide(m->guide), startZ(m->zMin), pointFn(fn), poll(pollStop), listStore(list), pathStore(inPath) {}
};

// One point at parameter t (xy and guide z given) on a private copy of the
// calculator: -2 when stopped, else 1 with the point and the routine's result.
int computePoint(const SurfPathCalc& base, Run& run, double t, const Vec2& xy, double guideZ, SurfPathPoint* pt,
                 int* result) {
  SurfPathCalc calc = base;
  pt->xy = xy;
  pt->guideZ = guideZ;
  pt->param = t;
  pt->candidates = run.candidates;
  pt->candidateCount = run.candidateCount;
  pt->contact = Vec3{xy.x, xy.y, run.startZ};
  *result = run.pointFn(&calc, pt, run.model);
  if (*result == -2) return -2;
  return 1;
}

uint16_t pointFlag(const SurfPathPoint& pt) { return uint16_t((pt.status << 8) | pt.touched); }

// A parallel loop over `n` items: `sample(i, &t, &xy, &z, &ok)` gives the
// item's parameter and guide point (false: no point for this item), a false
// `ok` marks a failed guide evaluation. Points go into the thread lists
// through `store`.
template <class Sample>
int pointLoop(const SurfPathCalc& calc, Run& run, int n, ThreadPathLists* lists, ThreadStatus* status, int team,
              StoreFn store, Sample sample, int section) {
  threadPathListsReset(lists);
  threadStatusReset(status);
  double& minClear = run.minClearance;
  const double required = run.model->clearance - 1e-5;
  const int32_t mode = run.model->clearanceMode;
  const bool poll = run.poll;
#pragma omp parallel for schedule(static) num_threads(team)
  for (int i = 0; i < n; ++i) {
    const int tid = omp_get_thread_num();
    if (tid >= status->count || tid >= lists->count) continue;
    int32_t& st = status->data[tid];
    if (st == -2) continue;
    if (poll && signalPoll()) {
      st = -2;
      continue;
    }
    double t, z;
    Vec2 xy{0.0, 0.0};
    bool evalOk = true;
    if (!sample(i, &t, &xy, &z, &evalOk)) continue;
    if (!evalOk) st = std::min(st, 0);
    SurfPathPoint pt{};
    int result = 0;
    if (computePoint(calc, run, t, xy, z, &pt, &result) == -2) {
      st = -2;
      continue;
    }
    if (store(lists->lists[tid], t, pt.point, pointFlag(pt), pt.contact, pt.hit) < 0) st = std::min(st, -1);
    double value;
    if (result == 1 && pt.hit == 1 && mode != 0 &&
        surfCalcClearance(&calc, run.guide, pt.param, pt.point, pt.contact, &value)) {
      bool failed = false;
      // One named section per loop, as each loop keeps its own.
      if (section == 0) {
#pragma omp critical(surfPathClearanceSamples)
        {
          minClear = std::min(minClear, value);
          failed = mode == 2 && minClear < required;
        }
      } else if (section == 1) {
#pragma omp critical(surfPathClearanceVertices)
        {
          minClear = std::min(minClear, value);
          failed = mode == 2 && minClear < required;
        }
      } else {
#pragma omp critical(surfPathClearanceRefine)
        {
          minClear = std::min(minClear, value);
          failed = mode == 2 && minClear < required;
        }
      }
      if (failed) st = std::min(st, 0);
    }
  }
  return threadStatusValue(status);
}

// How far the guide's candidate strip reaches: as far as the tool (a cone
// segment's band and shaft disc reach out to the shaft radius, beyond its
// lower radius; a probe of no width reaches as far as it does at the guide's
// farthest point), and as far as the override tool when that is dropped.
double stripReach(const ToolShape* tool, const GuideCurve* guide, const SurfCalcSettings& s) {
  auto reach = [guide](const ToolShape& t) {
    if (t.type == kToolCone) return std::max(t.radius, t.shaftDiameter / 2.0);
    if (t.type == kToolFlat && !(t.radius > kDropProbeRadius)) {
      double m = 0.0;
      for (int i = 0; guide->points && i < guide->count; ++i)
        m = std::max({m, std::fabs(guide->points[i].x), std::fabs(guide->points[i].y)});
      return dropProbeReachAt(m);
    }
    return t.radius;
  };
  return s.toolOverrideOn ? std::max(reach(*tool), reach(s.overrideTool)) : reach(*tool);
}

// The bend thresholds of the calculator from the angle step in degrees.
void setAngleStep(SurfPathCalc* calc, double degrees) {
  calc->s.angleStep = degrees;
  const double angle = degrees * M_PI / 180.0;
  calc->s.cos2a = std::cos(2.0 * angle);
  calc->s.cosa = std::cos(angle);
}

// Everything after the set-up, shared by both forms: the samples, the short
// clip intervals, the guide's vertices (`vertex(v)`: whether vertex v gets a
// point, over vertices `firstVertex` .. `lastVertex`), then refinement.
template <class VertexTest>
int runLoops(const SurfPathCalc& calc, Run& run, ToolPath* path, RunHolder& hold, double factor, int firstVertex,
             int lastVertex, VertexTest vertex) {
  SurfaceModel* model = run.model;
  const GuideCurve* guide = run.guide;
  path->count = 0;
  const double step = model->step;
  const double tol = model->tolerance;
  const int team = std::max(1, omp_get_max_threads());
  hold.lists = threadPathListsCreate(team);
  hold.status = threadStatusCreate(team);
  hold.samples = sampleListCreate();
  if (!hold.lists || !hold.status || !hold.samples) return -1;
  if (guideCurveSampleParams(hold.samples, guide, tol, step, model->randomStep) < 0) return -1;
  const bool hasZ = guide->zValues != nullptr;

  // Loop 1: the samples.
  const double* samples = hold.samples->data;
  int r = pointLoop(calc, run, hold.samples->count, hold.lists, hold.status, team, pathAppend,
                    [&](int i, double* t, Vec2* xy, double* z, bool* ok) {
                      *t = samples[i];
                      double gz = run.startZ;
                      *ok = guideCurveEval(guide, *t, xy, &gz) >= 0;
                      *z = hasZ ? gz : run.startZ;
                      return true;
                    }, 0);
  if (threadPathListsMerge(hold.lists, path) < 0) return -1;
  if (r != 1) return r;

  // Short clip intervals get a point at their middle.
  if (model->boundary && model->boundary->clipIntervals) {
    const ClipBoundary* b = model->boundary;
    for (int32_t k = 0; k < b->clipCount; ++k) {
      const double t0 = b->clipIntervals[k].t0, t1 = b->clipIntervals[k].t1;
      if (t1 - t0 > 2.0 * step) continue;
      const double tm = 0.5 * (t0 + t1);
      if (pathFindParamNear(path, tm, tol) >= 0) continue;
      Vec2 xy;
      double gz = run.startZ;
      if (guideCurveEval(guide, tm, &xy, &gz) < 0) {
        msgSendValue(9, 327, "* Fehler: Profil Punkt (1) nicht gefunden", 0.0);
        break;
      }
      SurfPathPoint pt{};
      int result = 0;
      if (computePoint(calc, run, tm, xy, hasZ ? gz : run.startZ, &pt, &result) == -2) return -2;
      if (run.pathStore(path, tm, pt.point, pointFlag(pt), pt.contact, pt.hit) < 0) return -1;
      double value;
      if (result == 1 && pt.hit == 1 && model->clearanceMode != 0 &&
          surfCalcClearance(&calc, guide, tm, pt.point, pt.contact, &value)) {
        run.minClearance = std::min(run.minClearance, value);
        if (model->clearanceMode == 2 && run.minClearance < model->clearance - 1e-5) return 0;
      }
    }
  }

  // Loop 2: the guide's own vertices.
  if (calc.s.guideVertices && lastVertex >= firstVertex) {
    const ToolPath* sampled = path;
    r = pointLoop(calc, run, lastVertex - firstVertex + 1, hold.lists, hold.status, team, run.listStore,
                  [&](int i, double* t, Vec2* xy, double* z, bool* ok) {
                    const int v = firstVertex + i;
                    if (!vertex(sampled, v)) return false;
                    *t = guide->params[v];
                    *xy = guide->points[v];
                    *z = hasZ ? guide->zValues[v] : run.startZ;
                    *ok = true;
                    return true;
                  }, 1);
    if (threadPathListsMerge(hold.lists, path) < 0) return -1;
    if (r != 1) return r;
  }

  // Loop 3: refinement until a pass adds nothing.
  for (;;) {
    const ToolPath* current = path;
    r = pointLoop(calc, run, current->count - 1, hold.lists, hold.status, team, run.listStore,
                  [&](int k, double* t, Vec2* xy, double* z, bool* ok) {
                    const int i = k + 1;
                    if (std::fabs(current->params[i] - current->params[i - 1]) < tol + 1e-5) return false;
                    if (!pathKindsDiffer(current, i - 1, i) &&
                        !surfCalcBendTest(&calc, current, i - 1, i, i + 1, step, factor) &&
                        !surfCalcBendTest(&calc, current, i, i - 1, i - 2, step, factor))
                      return false;
                    *t = 0.5 * (current->params[i - 1] + current->params[i]);
                    double gz = run.startZ;
                    *ok = guideCurveEval(guide, *t, xy, &gz) >= 0;
                    *z = hasZ ? gz : run.startZ;
                    return true;
                  }, 2);
    int merged = threadPathListsMerge(hold.lists, path);
    if (merged < 0) return -1;
    if (r != 1) return r;
    if (merged == 0) break;
  }

  if (model->clearanceMode != 0) model->clearance = 0.9 * run.minClearance;
  return 1;
}

}  // namespace

int surfPathComputeQuad(SurfaceModel* model, ToolPath* path) {
  if (!model || !path || !path->axes || !model->tool || !model->guide) return -1;
  const GuideCurve* guide = model->guide;
  ToolShape* tool = model->tool;

  Run run(model, surfCalcPoint, true, pathAppend, pathInsertByParam);
  // Step and bend thresholds from the tolerance.
  if (model->tolerance < 0.00728) {
    double s = std::sqrt(tool->radius * 8.0 * 0.01);
    if (s < model->step) model->step = std::max(s, 0.25);
  }
  // The model's geometry, limits and keep flag go into the module settings and
  // from there into the run's calculator.
  surfCalcSetQuadModel(model->elements, model->elementCount, model->elemBoxMax, model->elemBoxMin, model->presorted,
                       model->zMin, model->zMax, model->regionCheck);
  SurfPathCalc calc;
  surfCalcInit(&calc);
  calc.randomStep = model->randomStep;
  setAngleStep(&calc, std::max(model->tolerance < 0.00499 ? model->tolerance * 500.0 : 5.0, 1.0));

  if (tool->type == kToolBall) tool->cornerRadius = tool->radius;
  if (tool->type == kToolFlat) tool->cornerRadius = 0.0;

  RunHolder hold;
  if (!model->grid && model->elementCount > 0 && model->elements) {
    int32_t count = 0;
    hold.candidates =
        surfCalcGuideCandidates(&calc, guide, stripReach(tool, guide, calc.s), &count, model->boundary, model->stripStep);
    if (hold.candidates) {
      run.candidates = hold.candidates;
      run.candidateCount = count;
    }
  }
  const double factor = tool->type == kToolFlat ? 1.5 : 3.0;
  // The interior vertices, each of them.
  return runLoops(calc, run, path, hold, factor, 1, guide->count - 2, [](const ToolPath*, int) { return true; });
}

namespace {

int surfPathComputeTriRun(SurfPathCalc* calc, SurfaceModel* model, ToolPath* path) {
  if (!model || !path || !path->axes || !model->tool || !model->guide) return -1;
  const GuideCurve* guide = model->guide;
  const ToolShape* tool = model->tool;

  Run run(model, surfCalcTriPoint, false, pathInsertByParamBinary, pathInsertByParamBinary);
  // The calculator takes the model's triangles, limits and keep flag; the
  // module settings stay as they are.
  calc->s.elements = nullptr;
  calc->s.triangles = model->triangles;
  calc->s.elementCount = model->triangles ? model->triangles->count : 0;
  calc->s.elemBoxMax = model->elemBoxMax;
  calc->s.elemBoxMin = model->elemBoxMin;
  calc->s.presorted = model->presorted;
  calc->s.zLow = model->zMin;
  calc->s.zHigh = model->zMax;
  calc->s.keepUntouched = model->regionCheck;
  calc->randomStep = model->randomStep;
  setAngleStep(calc, std::max(model->tolerance < 0.00999 ? model->tolerance * 500.0 : 5.0, 0.5));

  RunHolder hold;
  if (!model->grid && model->triangles) {
    int32_t count = 0;
    hold.candidates =
        surfCalcGuideCandidatesTri(calc, guide, stripReach(tool, guide, calc->s), &count, model->boundary, model->stripStep);
    if (hold.candidates) {
      run.candidates = hold.candidates;
      run.candidateCount = count;
    }
  }
  double factor = 5.0;
  if (tool->type == kToolFlat)
    factor = 1.5;
  else if (tool->type == kToolTorus && tool->cornerRadius < model->step)
    factor = 3.0;
  // The ends and the corners of the guide where the samples left no point.
  const double tol = model->tolerance;
  return runLoops(*calc, run, path, hold, factor, 0, guide->count - 1, [guide, tol](const ToolPath* p, int v) {
    if (v > 0 && v < guide->count - 1 && !guideVertexIsCorner(guide, v)) return false;
    return pathFindParamNear(p, guide->params[v], tol) < 0;
  });
}

}  // namespace

int surfPathComputeTri(SurfaceModel* model, ToolPath* path) {
  SurfPathCalc calc;
  surfCalcInit(&calc);
  const int r = surfPathComputeTriRun(&calc, model, path);
  traceCheckpoint();
  return r;
}
