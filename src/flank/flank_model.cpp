#include "flank/flank_model.h"

#include "collision/tool_asm.h"
#include "collision/tool_holder_dims.h"
#include "datafiles/kbx_surface.h"
#include "flank/boundary_node.h"
#include "flank/boundary_ring.h"
#include "flank/path_list.h"
#include "flank/path_settings.h"
#include "flank/plist_set.h"
#include "flank/ring_build.h"
#include "flank/settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/parallel_result.h"
#include "framework/temp_file.h"
#include "geometry/frame.h"
#include "geometry/nurbs.h"
#include "geometry/toolpath.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_tri.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/zmap.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace {

constexpr int kMsgLevel = 9;
constexpr int kTraceLevel = 3;
constexpr int kMsgMissingMesh = 5200;
constexpr int kMsgGridFailed = 305;
constexpr int kMsgCollisionModel = 6005;
constexpr int kMsgNoSurface = 6023;

constexpr int32_t kSpillLimitDefault = 5000;
constexpr int32_t kRowPathCapacity = 1000;
constexpr int kSurfaceRoom = 10;
constexpr int kIsoPoints = 100;
// Rows of one direction, and rows of one direction times rows of the other
// (about the points of all rows of one direction): beyond these a job is
// refused instead of running for days.
constexpr double kRowCountCap = 1e7;
constexpr double kRowGridCap = 1e8;
// Samples of one call of the row sampling, and the largest sample index.
constexpr int64_t kRowSampleCap = int64_t(1) << 24;
constexpr double kSampleIndexCap = 4.0e15;
// Halvings of one state change (each at least halves the interval).
constexpr int kRefineDepthCap = 200;

struct FlankModelState {
  int32_t spillLimit = kSpillLimitDefault;
};

FlankModelState modelState;

bool emptyName(const char* text) { return !text || text[0] == '\0'; }

void toWorking(Vec3* point) {
  if (frameReady()) frameWorldToTool(point);
}

void axisToWorking(Vec3* axis) {
  if (frameReady()) frameVecWorldToTool(axis);
  const double length = vec3Length(*axis);
  *axis = length > 0.0 ? vec3Scale(1.0 / length, *axis) : Vec3{0.0, 0.0, 0.0};
}

// Nested parallelism on for the life of the object, the previous setting
// restored afterwards.
struct NestedParallel {
  int levels;
  NestedParallel() : levels(omp_get_max_active_levels()) {
    if (levels < 2) omp_set_max_active_levels(2);
  }
  ~NestedParallel() { omp_set_max_active_levels(levels); }
  NestedParallel(const NestedParallel&) = delete;
  NestedParallel& operator=(const NestedParallel&) = delete;
};

// Inserts a sample in parameter order; one within `same` of a sample already
// held is dropped. 1, or -1 when the path cannot grow.
int addSample(ToolPath* path, double param, const Vec3& point, uint16_t flag, const Vec3& axis, double same) {
  int lo = 0, hi = path->count;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (path->params[mid] < param)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo < path->count && path->params[lo] - param <= same) return 1;
  if (lo > 0 && param - path->params[lo - 1] <= same) return 1;
  const int r = lo == path->count ? pathAppend(path, param, point, flag, axis, 1)
                                  : pathInsertByParamBinary(path, param, point, flag, axis, 1);
  return r < 0 ? -1 : 1;
}

// One sample of the iso-line at normalised o: point, unit v-derivative and
// trim state, in working coordinates. 1, or -1.
int evalSample(const KbxSurface* surface, int direction, double x, double o, Vec3* point, Vec3* axis,
               bool* inside) {
  const double u = direction == 1 ? o : x;
  const double v = direction == 1 ? x : o;
  if (kbxSurfPoint(surface, u, v, point) < 0) return -1;
  if (nurbsEvalDerivs(&surface->surf, u, v, nullptr, axis, nullptr) < 0) return -1;
  toWorking(point);
  axisToWorking(axis);
  *inside = nurbsTrimContains(u, v, surface) == 1;
  return 1;
}

// Sampling of one row: the samples at o = i / l, l = 1 + trunc(1 / c), that
// cover [from, to], each added as it is evaluated.
struct RowSampler {
  ToolPath* path;
  const KbxSurface* surface;
  int direction;
  double x;
  double length;
  double e;     // normalised tolerance
  double same;  // samples this close in parameter are one

  // Evaluates and adds the sample at o; *inside := its trim state. 1, or -1.
  int add(double o, bool* inside) {
    Vec3 point, axis;
    if (evalSample(surface, direction, x, o, &point, &axis, inside) < 0) return -1;
    // A point without a tool axis cannot be cut.
    const bool cut = *inside && vec3Length(axis) > 0.0;
    const uint16_t flag = pathMakeFlag(cut ? PATH_KIND_REGULAR : PATH_KIND_LINK, 0);
    return addSample(path, o * length, point, flag, axis, same);
  }

  // The trim state changes between a and b, found at step c: the interval is
  // sampled again at half the step less the tolerance (no finer than the
  // tolerance), and so on where the state changes, until the change lies
  // within the tolerance or the step is spent. 1, or -1.
  int refine(double a, bool insideA, double b, bool insideB, double c, int depth) {
    if (!(b - a > e) || !(c - e > 1e-10) || depth > kRefineDepthCap) return 1;
    const double h = std::max((c - e) / 2.0, e);
    const double pieces = std::ceil((b - a) / h);
    const int64_t m = pieces < 2.0 ? 2 : static_cast<int64_t>(std::min(pieces, 64.0));
    double previous = a;
    bool previousInside = insideA;
    for (int64_t k = 1; k < m; ++k) {
      const double o = a + (b - a) * static_cast<double>(k) / static_cast<double>(m);
      bool inside;
      if (add(o, &inside) < 0) return -1;
      if (inside != previousInside && refine(previous, previousInside, o, inside, h, depth + 1) < 0) return -1;
      previous = o;
      previousInside = inside;
    }
    if (insideB != previousInside) return refine(previous, previousInside, b, insideB, h, depth + 1);
    return 1;
  }

  int sample(double c, double from, double to) {
    if (!(c > 0.0) || !std::isfinite(c)) return -1;
    const double q = 1.0 / c;
    if (!(q < kSampleIndexCap)) return -1;
    const int64_t l = 1 + static_cast<int64_t>(q);
    const double dl = static_cast<double>(l);
    const int64_t first = static_cast<int64_t>(std::floor(std::max(0.0, from) * dl));
    const int64_t last = static_cast<int64_t>(std::ceil(std::min(1.0, to) * dl));
    if (first > last) return 1;
    if (last - first >= kRowSampleCap) return -1;
    double previous = 0.0;
    bool previousInside = false;
    for (int64_t i = first; i <= last; ++i) {
      const double o = static_cast<double>(i) / dl;
      bool inside;
      if (add(o, &inside) < 0) return -1;
      if (i > first && inside != previousInside && refine(previous, previousInside, o, inside, c, 0) < 0)
        return -1;
      previous = o;
      previousInside = inside;
    }
    return 1;
  }
};

// The clip model's refinement places its points midway between lifted
// samples, lifted off the clip model only; on a curved part such a chord
// point lies inside the part. Every inserted point that is not a gap is
// lifted off the part along its axis and tested against the clip model once
// more at its new place (a gap where the clip model would have to move it).
// `params` holds the samples' parameters in ascending order. 1, or the
// lift's failure.
int liftInsertedPoints(ToolPath* path, const double* params, int sampled, const SurfaceModel* partModel,
                       const SurfaceModel* clipModel);

LiftOptions partLiftOptions() {
  LiftOptions o;
  liftOptionsInit(&o);
  o.limitOn = 0;
  o.noRefine = 1;
  return o;
}

LiftOptions clipLiftOptions() {
  LiftOptions o;
  liftOptionsInit(&o);
  o.limitOn = 1;
  o.limit = 0.0;
  return o;
}

int liftInsertedPoints(ToolPath* path, const double* params, int sampled, const SurfaceModel* partModel,
                       const SurfaceModel* clipModel) {
  if (path->count <= sampled) return 1;
  int* index = static_cast<int*>(memAllocZero(static_cast<size_t>(path->count) * sizeof(int)));
  ToolPath* inserted = index ? pathCreate(path->count - sampled, 1) : nullptr;
  int r = inserted ? 1 : -1;
  int n = 0;
  for (int i = 0, k = 0; r > 0 && i < path->count; ++i) {
    while (k < sampled && params[k] < path->params[i]) ++k;
    if (k < sampled && params[k] == path->params[i]) continue;
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    if (pathAppend(inserted, path->params[i], path->points[i], path->flags[i], path->axes[i], path->bytes[i]) < 0)
      r = -1;
    index[n++] = i;
  }
  if (r > 0 && n > 0) {
    LiftOptions part = partLiftOptions();
    part.markMoved = 0;
    r = pathLiftParallel(partModel, inserted, 100.0, nullptr, 0, &part, 0);
    LiftOptions clip = clipLiftOptions();
    clip.noRefine = 1;
    clip.markMoved = 0;
    if (r >= 0) r = pathLiftParallel(clipModel, inserted, 100.0, nullptr, 0, &clip, 0);
    for (int j = 0; r >= 0 && j < n; ++j) {
      path->points[index[j]] = inserted->points[j];
      path->flags[index[j]] = inserted->flags[j];
    }
  }
  pathFree(inserted);
  memFree(index);
  return r;
}

// Row length L and row step s of direction d: Lu, su for d = 0 (constant u,
// rows across u), Lv, sv for d = 1.
double rowsLength(const FlankModel* m, int d) { return d == 0 ? m->lu : m->lv; }
double rowsStep(const FlankModel* m, int d) { return d == 0 ? m->su : m->sv; }
// Running length and step along a row of direction d.
double runLength(const FlankModel* m, int d) { return d == 1 ? m->lu : m->lv; }
double runStep(const FlankModel* m, int d) { return d == 1 ? m->su : m->sv; }
FlankRowList* rowList(FlankModel* m, int d) { return d == 0 ? &m->uRows : &m->vRows; }

// Samples and projects the row of direction d at scaled parameter h into
// `path` (emptied first).
int sampleAndProject(FlankModel* m, int d, double h, ToolPath* path) {
  const double L = runLength(m, d);
  const double tol = m->clipModel->tolerance;
  path->count = 0;
  if (flankRowSample(path, m->surface, d, h / rowsLength(m, d), runStep(m, d) / L, L, tol / L, 0.0, 1.0) < 0)
    return -1;
  return flankRowProject(path, m->partModel, m->clipModel);
}

// The teams of the row loop: threads for the rows (as many as allowed, no
// more than rows), each running its lifts on a team of its own, so that all
// of them together stay within the threads allowed and the cores.
struct RowTeams {
  int outer;
  int inner;
};

RowTeams rowTeams(int64_t rows) {
  const int budget = std::max(1, omp_get_max_threads());
  const int outer = static_cast<int>(std::max<int64_t>(1, std::min<int64_t>(budget, rows)));
  const int cores = std::max(1, std::min(budget, omp_get_num_procs()));
  return RowTeams{outer, std::max(1, cores / outer)};
}

void msgTrace(const char* text, double value) { msgTraceValue(kTraceLevel, text, value); }

}  // namespace

// ---- model -------------------------------------------------------------------------

FlankModel::FlankModel(CycleSettings* cs, SurfaceModel* part, SurfaceModel* clip, PathSettings* ps) {
  flankModelInit(this, cs, part, clip, ps);
}

FlankModel::~FlankModel() { flankModelDestroy(this); }

void flankModelInit(FlankModel* m, CycleSettings* cs, SurfaceModel* part, SurfaceModel* clip, PathSettings* ps) {
  m->clipModel = clip;
  m->partModel = part;
  m->pathSettings = ps;
  m->zMap = nullptr;
  m->surfaces = nullptr;
  m->surface = nullptr;
  m->cycleSettings = cs;
  m->uRows = FlankRowList{};
  m->vRows = FlankRowList{};
  m->rings = nullptr;
  m->arena = nullptr;
  m->lu = m->lv = m->su = m->sv = 0.0;
  m->status = 0;
  m->precision = cs ? cs->precision : 0.0;
  if (!cs || !part || !clip || !ps) {
    m->status = -1;
    return;
  }
  const double p = cs->precision;
  const double r = cs->frradius;
  if (!(r > kGeomTol)) {
    msgTrace("* flank model: tool radius %lf too small", r);
    m->status = -1;
    return;
  }
  if (!(p > 0.0 && p <= 2.0 * r)) {
    msgTrace("* flank model: precision %lf outside the tool's range", p);
    m->status = -1;
    return;
  }
  const double q = 1.0 - p / r;
  clip->step = std::min(clip->step, 1.8 * r * std::sqrt(1.0 - q * q));
  clip->tolerance = std::min(clip->tolerance, 0.4 * p);
  int built = flankModelLoadPolymesh(m);
  if (built > 0) built = flankModelBuildCollision(m);
  if (built > 0) built = flankModelLoadSurfaces(m);
  if (built < 0) m->status = built == -2 ? -2 : -1;
}

void flankModelDestroy(FlankModel* m) {
  ringListDestroy(m->rings);
  m->rings = nullptr;
  rowListDestroy(&m->uRows);
  rowListDestroy(&m->vRows);
  boundaryArenaFree(m->arena);
  m->arena = nullptr;
  kbxSurfArrayFree(m->surfaces);
  m->surfaces = nullptr;
  m->surface = nullptr;
  if (m->pathSettings && m->pathSettings->zMap == m->zMap) m->pathSettings->zMap = nullptr;
  zMapFree(m->zMap);
  m->zMap = nullptr;
  toolAsmFree();
  if (m->clipModel) surfModelFreeGeometry(m->clipModel);
  if (m->partModel) surfModelFreeGeometry(m->partModel);
}

int flankModelLoadPolymesh(FlankModel* m) {
  const CycleSettings& s = *m->cycleSettings;
  const int part = s.extra_count > 0 ? surfModelLoadPair(m->partModel, s.approx, s.extra_3df)
                                     : surfModelLoad(m->partModel, s.approx);
  if (part < 0) {
    msgSendText(kMsgLevel, kMsgMissingMesh, "* Error: Missing Polymesh file %s", s.approx);
    return -1;
  }
  if (surfModelLoad(m->clipModel, s.clip_3df) < 0) {
    msgSendText(kMsgLevel, kMsgMissingMesh, "* Error: Missing Polymesh file %s", s.clip_3df);
    return -1;
  }
  if (surfModelBuildGrids(m->clipModel) < 0 || surfModelBuildGrids(m->partModel) < 0) {
    msgSendValue(kMsgLevel, kMsgGridFailed, "optimisation list cannot be generated", 0.0);
    return -1;
  }
  return 1;
}

void flankModelAssemblyFiles(const CycleSettings* s, ToolAsmSetupRec* rec) {
  rec->contourFile = s->tool_contour;
  rec->checkHead = s->check_head;
  rec->headMesh = emptyName(s->head_3df) ? s->approx : s->head_3df;
  rec->holderMesh = emptyName(s->holder_3df) ? rec->headMesh : s->holder_3df;
  rec->extensionMesh = emptyName(s->extension_3df) ? rec->holderMesh : s->extension_3df;
  rec->toolMesh = emptyName(s->shank_3df) ? s->approx : s->shank_3df;
  rec->headClearance = s->head_clearance;
  rec->holderClearance = s->holder_clearance;
  rec->extensionClearance = s->extension_clearance;
  rec->shankClearance = s->shank_clearance;
}

int flankModelBuildCollision(FlankModel* m) {
  CycleSettings& s = *m->cycleSettings;
  PathSettings& ps = *m->pathSettings;
  const int mode = ps.collisionCheck;
  if (mode == 3 && s.thick_shaft != 0) {
    s.head_kbx[0] = '\0';
    s.holder_kbx[0] = '\0';
    s.head_clearance = s.precision;
    s.holder_clearance = s.head_clearance;
  }
  double cell = toolHolderDimsHolderAllowance();
  int result = 1;
  if (mode <= 0 || (mode == 3 && s.thick_shaft == 0)) {
    result = toolAsmSetupPartOnly(m->clipModel, &ps);
  } else if (s.wcoll != 0) {
    if (s.tool_coll_check != 0) {
      toolAsmSetMaxTilt(ps.maxTilt);
      msgSendValue(kMsgLevel, kMsgCollisionModel, "creating the collision model", 0.0);
      ToolAsmSetupRec rec;
      flankModelAssemblyFiles(&s, &rec);
      result = toolAsmSetupFull(m->clipModel, &ps.holderDims, s.aufmass, &rec);
    } else if (!emptyName(s.holder_3df) || !emptyName(s.head_3df)) {
      toolAsmSetMaxTilt(ps.maxTilt);
      msgSendValue(kMsgLevel, kMsgCollisionModel, "creating the collision model", 0.0);
      result = toolAsmSetupHolder(m->clipModel, &ps.holderDims, s.aufmass, s.holder_3df, s.head_3df, s.holder_kbx,
                                  s.head_kbx, s.holder_clearance, s.head_clearance);
    } else {
      result = toolAsmSetupTool(m->clipModel, &ps.holderDims, cell, ps.maxTilt);
    }
    s.wcoll = 0;
    cell = 0.0;
  }
  if (result < 0) return -1;
  m->zMap = zMapCreate(cell, m->clipModel->boxMin, m->clipModel->boxMax);
  if (!m->zMap) return -1;
  ps.zMap = m->zMap;
  const int filled = zMapFill(m->zMap, m->clipModel);
  return filled < 0 ? filled : 1;
}

double flankIsoLength(const KbxSurface* surface, int direction, double x) {
  double sum = 0.0;
  Vec3 previous{0.0, 0.0, 0.0};
  for (int i = 0; i < kIsoPoints; ++i) {
    const double t = static_cast<double>(i) / (kIsoPoints - 1);
    Vec3 p;
    if (kbxSurfPoint(surface, direction == 1 ? t : x, direction == 1 ? x : t, &p) < 0) return -1.0;
    toWorking(&p);
    if (i > 0) sum += vec3Distance(previous, p);
    previous = p;
  }
  return sum;
}

int flankModelIsoLengths(double* lengthV, double* lengthU, const KbxSurface* surface) {
  *lengthU = *lengthV = 0.0;
  for (int d : {1, 0}) {
    double* out = d == 1 ? lengthU : lengthV;
    for (double x = 0.0; x <= 1.0; x += 0.1) {
      const double length = flankIsoLength(surface, d, x);
      if (length < 0.0) return -1;
      *out = std::max(*out, length);
    }
  }
  return 1;
}

int flankModelLoadSurfaces(FlankModel* m) {
  m->surfaces = kbxSurfArrayCreate(kSurfaceRoom);
  if (!m->surfaces || kbxSurfRead(m->cycleSettings->surface, m->surfaces) != 1 || m->surfaces->count < 1) {
    msgSendValue(kMsgLevel, kMsgNoSurface, "no surfaces selected", 0.0);
    return -1;
  }
  m->surface = &m->surfaces->surfaces[0];
  if (flankModelIsoLengths(&m->lv, &m->lu, m->surface) < 0) return -1;
  if (!(m->lu >= kGeomTol && m->lv >= kGeomTol) || !std::isfinite(m->lu) || !std::isfinite(m->lv)) {
    msgTrace("* flank model: iso-curve length %lf too small", std::min(m->lu, m->lv));
    return -1;
  }
  const double s = m->clipModel->step;
  const double nu = std::trunc(m->lu / s), nv = std::trunc(m->lv / s);
  if (!(s > 0.0) || !(nu < kRowCountCap && nv < kRowCountCap && (nu + 1.0) * (nv + 1.0) <= kRowGridCap)) {
    msgTrace("* flank model: row step %lf too small for the surface", s);
    return -1;
  }
  m->su = m->lu / (nu + 1.0);
  m->sv = m->lv / (nv + 1.0);
  m->arena = boundaryArenaCreate();
  if (!m->arena) return -1;
  rowListInit(&m->uRows, m->arena, 0, m->lu, m->su);
  rowListInit(&m->vRows, m->arena, 1, m->lv, m->sv);
  return 1;
}

// ---- rows ----------------------------------------------------------------------------

int flankRowSample(ToolPath* path, const KbxSurface* surface, int direction, double x, double c, double length,
                   double e, double from, double to) {
  if (!path || !surface || !path->axes) return -1;
  // Samples that different halvings reach at one parameter differ by rounding.
  RowSampler sampler{path, surface, direction, x, length, e, 1e-12 * std::max(1.0, std::fabs(length))};
  return sampler.sample(c, from, to);
}

int flankRowProject(ToolPath* path, const SurfaceModel* partModel, const SurfaceModel* clipModel) {
  if (!path) return -1;
  const LiftOptions part = partLiftOptions();
  int r = pathLiftParallel(partModel, path, 100.0, nullptr, 0, &part, 0);
  if (r < 0 || path->count == 0) return r;
  // The parameters of the lifted samples, to tell them from the points that
  // the clip model's refinement inserts between them.
  const int sampled = path->count;
  double* params = static_cast<double*>(memAllocZero(static_cast<size_t>(sampled) * sizeof(double)));
  if (!params) return -1;
  std::memcpy(params, path->params, static_cast<size_t>(sampled) * sizeof(double));
  const LiftOptions clip = clipLiftOptions();
  r = pathLiftParallel(clipModel, path, 100.0, nullptr, 0, &clip, 0);
  if (r >= 0) {
    const int inserted = liftInsertedPoints(path, params, sampled, partModel, clipModel);
    if (inserted < 0) r = inserted;
  }
  memFree(params);
  return r;
}

bool flankRowGapAt(const ToolPath* path, double x) {
  if (!path || path->count == 0) return true;
  const int n = path->count;
  const double first = path->params[0], last = path->params[n - 1];
  if (x < first || x > last) return true;
  if (std::fabs(x - first) <= kGeomTol && pathPointKind(path, 0) == PATH_KIND_LINK) return true;
  if (std::fabs(x - last) <= kGeomTol && pathPointKind(path, n - 1) == PATH_KIND_LINK) return true;
  if (n == 1) return pathPointKind(path, 0) == PATH_KIND_LINK;
  // The points around x: k - 1, the last at or before it, and k.
  int k = 1;
  while (k < n - 1 && path->params[k] <= x) ++k;
  return pathPointKind(path, k - 1) == PATH_KIND_LINK || pathPointKind(path, k) == PATH_KIND_LINK;
}

int flankRowTask(FlankModel* m, int d, int64_t i, PlistSet* set, int list) {
  if (signalPoll()) return -2;
  ToolPath* path = pathCreate(kRowPathCapacity, 1);
  if (!path) return -1;
  path->id = static_cast<int32_t>(i);
  int r = sampleAndProject(m, d, static_cast<double>(i) * rowsStep(m, d), path);
  if (r >= 0 && plistSetAdd(set, list, path, static_cast<int32_t>(i)) < 0) r = -1;
  pathFree(path);
  return r < 0 ? r : 1;
}

int flankModelBuildRows(FlankModel* m, int d) {
  if (!m || m->status < 0 || !m->surface) return -1;
  const double L = rowsLength(m, d), s = rowsStep(m, d);
  const int64_t n = static_cast<int64_t>((L + kGeomTol) / s);
  const RowTeams teams = rowTeams(n + 1);
  PathList* rows = pathListCreate();
  PlistSet* set = plistSetCreate(teams.outer, tempFileRunDir(m->cycleSettings->tmp_dir), modelState.spillLimit);
  pathListSetCopyPolylines(0);
  std::atomic<int> result{rows && set ? 1 : -1};

  if (result.load() > 0) {
#pragma omp parallel num_threads(teams.outer)
    {
      omp_set_num_threads(teams.inner);
      const int list = omp_get_thread_num();
#pragma omp for schedule(dynamic, 1)
      for (int64_t i = 0; i <= n; ++i) {
        if (result.load(std::memory_order_relaxed) < 0) continue;
        const int r = list < set->count ? flankRowTask(m, d, i, set, list) : -1;
        if (r < 0) parallelResultFail(&result, r);
      }
    }
  }
  if (result.load() > 0 && plistSetMerge(set, rows) < 0) result.store(-1);
  plistSetFree(set);

  // Each row once, in order: the k-th path is row k.
  int64_t k = 0;
  FlankRowList* list = rowList(m, d);
  for (PathListNode* node = rows ? rows->head : nullptr; result.load() > 0 && node; node = node->next, ++k) {
    int position;
    FlankRow* row = node->path && node->path->id == k
                        ? flankRowInit(m->arena, node->path, d, static_cast<double>(k) * s)
                        : nullptr;
    if (!row || rowListInsertSorted(list, row, &position) < 0) result.store(-1);
  }
  if (result.load() > 0 && k != n + 1) result.store(-1);
  pathListFree(rows);
  return result.load();
}

int flankModelInsertRow(FlankModel* m, int d, double h, double crossing, double spacing) {
  if (!m || m->status < 0 || !m->surface) return -1;
  ToolPath* path = pathCreate(kRowPathCapacity, 1);
  if (!path) return -1;
  int r = sampleAndProject(m, d, h, path);
  const double L = runLength(m, d);
  const double tol = m->clipModel->tolerance;
  if (r >= 0 && flankRowGapAt(path, crossing)) {
    const double from = std::max(0.0, (crossing - spacing) / L);
    const double to = std::min(1.0, (crossing + spacing) / L);
    r = flankRowSample(path, m->surface, d, h / rowsLength(m, d), tol / L, L, tol / L, from, to);
    if (r >= 0) r = flankRowProject(path, m->partModel, m->clipModel);
  }
  FlankRowList* list = rowList(m, d);
  FlankRow* row = r >= 0 ? flankRowInit(m->arena, path, d, h) : nullptr;
  int position = -1;
  if (r >= 0 && (!row || rowListInsertSorted(list, row, &position) < 0)) r = -1;
  if (r >= 0 && flankRowSplit(row, rowList(m, 1 - d), tol) < 0) r = -1;
  if (r >= 0 && rowListStitchNeighbours(list, position) < 0) r = -1;
  pathFree(path);
  return r < 0 ? r : 0;
}

// ---- the computation ---------------------------------------------------------------

int flankCompute(PathSettings* pathSettings, SurfaceModel* partModel, SurfaceModel* clipModel) {
  NestedParallel nested;
  ncFmtSetDecimals(12);
  FlankModel model(cycleSettings, partModel, clipModel, pathSettings);
  if (model.status < 0) return model.status;
  linkMacroElemReset();
  liftSetLimit(1, 0.0);
  int result = flankModelBuildRows(&model, 1);
  if (result > 0) result = flankModelBuildRows(&model, 0);
  if (result > 0) result = flankModelBoundaryStages(&model);
  if (result > 0) {
    const int output = flankModelOutputPaths(&model);
    if (output < 0) result = output;
  }
  if (result > 0) {
    // The final retract and the move to clearance; a failed output fails the
    // run, a stop stops it.
    const int finish = clipModel->kind == kSurfKindTriangles ? linkMacroTriFinish(pathSettings, clipModel)
                                                             : linkMacroElemFinish(pathSettings, clipModel);
    if (finish < 0) result = finish == -2 && !signalPoll() ? -1 : finish;
  }
  return result < 0 ? result : 1;
}

void flankModelSetSpillLimit(int32_t limit) { modelState.spillLimit = limit; }

void flankModelResetRun() { modelState = FlankModelState(); }
