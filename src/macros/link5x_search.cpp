#include "macros/link5x_search.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/trilist.h"
#include "macros/link_output.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace {

int32_t assemblyTest(const Vec3& point, const Vec3& axis, Vec3* hit) {
  return hit ? toolAsmCollidesGetHit(point, axis, hit) : toolAsmCollides(point, axis, nullptr);
}

struct SearchState {
  std::atomic<Link5xPositionTestFn> test{assemblyTest};
  std::atomic<int64_t> sweepHits{0};
};
SearchState search;

constexpr double kTol = 1e-5;
// A sample count beyond this cannot be tested in any useful time (and would
// not fit the counters): the sweep answers a collision without a test.
constexpr double kMaxSamples = 1e15;
// A swept-axis test samples the assembly test itself: beyond ten million
// samples (a move to a clearance radius or height of 1e12, say) it would not
// end in any useful time, so such a move counts as blocked without a test.
constexpr double kMaxSweepSamples = 1e7;
// Samples below this count are tested on the calling thread alone.
constexpr int64_t kParallelFrom = 256;

bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// A step, tolerance or radius a loop may advance by.
bool usableStep(double s) { return std::isfinite(s) && s > kTol; }
double safety(const PathSettings* s) { return s ? s->safetyDistance : 0.0; }
Vec3 lerp(const Vec3& a, const Vec3& b, double t) { return vec3Add(vec3Scale(1.0 - t, a), vec3Scale(t, b)); }
Vec3 along(const Vec3& p, double d, const Vec3& axis) { return vec3Add(p, vec3Scale(d, axis)); }

// Index of the first of `count` samples for which `collides(i, hit)` is
// true, -1 when none, -2 when a stop was polled. Small counts run in order on
// the calling thread, which passes `hit` to the test; larger ones in chunks on
// a team (the test gets no hit pointer there), the first chunk with a
// collision giving its smallest colliding index, so the answer does not
// depend on the team.
template <class Collides>
int64_t firstCollidingSample(int64_t count, Collides&& collides, Vec3* hit) {
  const int team = count >= kParallelFrom ? toolAsmTeamSize(omp_get_max_threads()) : 1;
  if (team <= 1) {
    for (int64_t i = 0; i < count; ++i) {
      if (i % kParallelFrom == 0 && signalPoll()) return -2;
      if (collides(i, hit)) return i;
    }
    return -1;
  }
  const int64_t chunk = std::max<int64_t>(kParallelFrom, 16 * static_cast<int64_t>(team));
  for (int64_t begin = 0; begin < count; begin += chunk) {
    if (signalPoll()) return -2;
    const int64_t end = std::min(count, begin + chunk);
    std::atomic<int64_t> first{std::numeric_limits<int64_t>::max()};
#pragma omp parallel for num_threads(team) schedule(static, 1)
    for (int64_t i = begin; i < end; ++i) {
      if (i > first.load(std::memory_order_relaxed)) continue;
      if (!collides(i, nullptr)) continue;
      int64_t seen = first.load(std::memory_order_relaxed);
      while (i < seen && !first.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
    const int64_t found = first.load();
    if (found != std::numeric_limits<int64_t>::max()) {
      // The hit point of the first colliding sample, tested once more here.
      if (hit) collides(found, hit);
      return found;
    }
  }
  return -1;
}

struct SweepSample {
  Vec3 p0, p1, a0, a1;
  double angle;
  int64_t n;
  void at(int64_t i, Vec3* point, Vec3* axis) const {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    *point = lerp(p0, p1, t);
    link5xTurnAxis(axis, a0, a1, t * angle);
  }
};

// Samples 0..n of the sweep: the index of the first colliding one, -1, or -2
// on a stop; its hit point and position.
int64_t sweepFirstHit(const SweepSample& s, Vec3* hit, Vec3* hitPosition) {
  const Link5xPositionTestFn test = search.test.load();
  auto collides = [&](int64_t k, Vec3* h) {
    Vec3 point, axis;
    s.at(k, &point, &axis);
    if (h) *h = point;  // the test point stands for the hit without a triangle
    return test(point, axis, h) < 0;
  };
  const int64_t first = firstCollidingSample(s.n + 1, collides, hit);
  if (first >= 0) {
    Vec3 axis;
    s.at(first, hitPosition, &axis);
  }
  return first;
}

// The height above which the assembly, its reference point there and its
// axis pointing upwards, meets nothing the assembly test reads: the top of
// every obstacle mesh and of the part test's model (with its further
// models), raised by a sphere around the reference point that holds every
// moving part (their meshes lie in the tool's frame), the tool of the part
// test with its length and taper cone, and the axial offset. The part test's
// tool counts everything along its axis above it (it is dropped along the
// axis), so an axis that does not point upwards gets no bound; neither does
// a set-up that is missing or a box that is not finite. +infinity for none.
double assemblyClearTop(const Vec3& axis) {
  constexpr double kNone = std::numeric_limits<double>::infinity();
  const ToolAsmModel* m = toolAsmModel();
  if (!m || !m->threads || !(axis.z > kTol)) return kNone;
  double top = -kNone;
  auto widen = [&](double z) { top = std::max(top, z); };
  for (const TriListF* mesh : m->obstacleMesh)
    if (mesh && mesh->count > 0) widen(mesh->boxMax.z);
  if (m->partTest) {
    widen(m->partTest->boxMax.z);
    for (const SurfaceSubModel* sub = m->partTest->subModels; sub; sub = sub->next) widen(sub->boxMax.z);
  }
  double reach = 0.0;
  for (const TriListF* mesh : m->partMesh) {
    if (!mesh || mesh->count <= 0) continue;
    const double x = std::max(std::fabs(mesh->boxMin.x), std::fabs(mesh->boxMax.x));
    const double y = std::max(std::fabs(mesh->boxMin.y), std::fabs(mesh->boxMax.y));
    const double z = std::max(std::fabs(mesh->boxMin.z), std::fabs(mesh->boxMax.z));
    reach = std::max(reach, std::sqrt(x * x + y * y + z * z));
  }
  const double partTool = m->partTest && m->partTest->tool ? m->partTest->tool->radius : 0.0;
  const double cone = std::fabs(m->coneStartZ) + std::fabs(m->coneEndZ) + std::fabs(m->coneStartRadius) +
                      std::fabs(m->coneEndRadius);
  reach = std::max(reach, std::fabs(m->toolRadius) + std::fabs(partTool) + std::fabs(m->partTestLength) + cone) +
          std::fabs(m->axialOffset);
  // Float boxes and rounding: a margin well beyond either.
  const double bound = top + reach + 1.0 + 1e-3 * std::fabs(top);
  return std::isfinite(bound) ? bound : kNone;
}

// The end of a vertical rise from `start` to height z with the axis kept:
// z, or no higher than the assembly's clear top (and not below the start),
// where nothing further can be met.
Vec3 riseEnd(const Vec3& start, double z, const Vec3& axis) {
  const double ceiling = assemblyClearTop(axis);
  return Vec3{start.x, start.y, z > ceiling ? std::max(start.z, ceiling) : z};
}

bool samePoint(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Free at the tested position and, where it differs, at the written one.
bool bothFree(const Vec3& tested, const Vec3& written, const Vec3& axis) {
  if (link5xPositionFree(tested, axis) != 1) return false;
  return samePoint(tested, written) || link5xPositionFree(written, axis) == 1;
}

}  // namespace

int link5xSweepTestWritten(const Vec3& t0, const Vec3& a0, const Vec3& a1, double step, const Vec3& t1,
                           const Vec3& w0, const Vec3& w1) {
  const int r = link5xSweepTest(t0, a0, a1, step, t1);
  if (r != 1 || (samePoint(t0, w0) && samePoint(t1, w1))) return r;
  return link5xSweepTest(w0, a0, a1, step, w1);
}

// ---- axes and single positions ------------------------------------------------------------

int link5xTurnAxis(Vec3* out, const Vec3& v, const Vec3& w, double angle) {
  const int r = axisRotateToward(out, v, w, angle);
  const double len = vec3Length(*out);
  if (len > 0.0 && std::isfinite(len)) *out = vec3Scale(1.0 / len, *out);
  return r == 0 ? 0 : -1;
}

int link5xAxesEqual(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) < kTol && std::fabs(a.y - b.y) < kTol && std::fabs(a.z - b.z) < kTol ? 1 : 0;
}

int link5xPositionFree(const Vec3& point, const Vec3& axis) {
  return search.test.load()(point, axis, nullptr) >= 0 ? 1 : 0;
}

int link5xSweepTest(const Vec3& p0, const Vec3& a0, const Vec3& a1, double step, const Vec3& p1) {
  if (!usableStep(step) || !finite3(p0) || !finite3(p1) || !finite3(a0) || !finite3(a1)) return -2;
  const double samples = vec3Distance(p0, p1) / step;
  if (!(samples < kMaxSweepSamples)) return -2;
  int64_t n = static_cast<int64_t>(std::trunc(samples)) + 1;
  const double angle = mathAcosClamped(vec3Dot(a0, a1));
  const int64_t m = 1 + static_cast<int64_t>(std::trunc(angle / kLink5xSweepAngle));
  if (n < m) n = m;
  SweepSample s{p0, p1, a0, a1, angle, n};
  Vec3 hit = p0, position = p0;
  int64_t first = -1;
  if (n == 1) {
    s.n = 2;
  } else if (n > 500) {
    // A coarse pass over 21 samples finds most collisions before the fine loop.
    SweepSample coarse = s;
    coarse.n = 20;
    first = sweepFirstHit(coarse, &hit, &position);
    if (first == -2) return -2;
  }
  if (first == -1) {
    first = sweepFirstHit(s, &hit, &position);
    if (first == -2) return -2;
  }
  if (first < 0) return 1;
  linkSetLastCollision(hit, position);
  search.sweepHits.fetch_add(1);
  return -2;
}

// ---- lifts and heights -------------------------------------------------------------------

namespace {

// Bisection on [lo, hi] (free at hi) down to the tolerance: the upper end, or
// -2 on a stop. `free(x)` answers 1 for a free value.
template <class Free>
int bisectUpper(double lo, double hi, double tolerance, Free&& free, double* out) {
  while (hi - lo > tolerance) {
    if (signalPoll()) return -2;
    const double mid = 0.5 * (lo + hi);
    if (mid <= lo || mid >= hi) break;  // no double between them
    if (free(mid))
      hi = mid;
    else
      lo = mid;
  }
  *out = hi;
  return 1;
}

}  // namespace

int link5xLiftBisect(const PathSettings* settings, const Vec3& axis, const Vec3& point, double tolerance,
                     double* h) {
  if (!usableStep(tolerance)) return -2;
  const double S = safety(settings);
  auto free = [&](double x) { return bothFree(along(point, x - S, axis), along(point, x, axis), axis); };
  if (free(0.0)) {
    *h = 0.0;
    return 1;
  }
  if (!free(kLink5xMaxLift)) return -2;
  return bisectUpper(0.0, kLink5xMaxLift, tolerance, free, h);
}

int link5xZLift(const PathSettings* settings, double planeZ, double step, double* d, const Vec3& point,
                const Vec3& axis) {
  *d = 0.0;
  if (point.z > planeZ) return 1;
  if (!usableStep(step) || !std::isfinite(planeZ)) return -2;
  const double S = safety(settings);
  for (int64_t k = 0;; ++k) {
    const double lift = static_cast<double>(k) * step;
    if (!(lift < kLink5xMaxLift)) break;
    if (signalPoll()) return -2;
    const Vec3 start = along(along(point, lift, axis), -S, axis);
    const Vec3 end = riseEnd(start, std::max(planeZ, point.z + lift * axis.z) - S * axis.z, axis);
    // The rise as written: from the lifted point up to the plane.
    const Vec3 lifted = along(point, lift, axis);
    const Vec3 top = riseEnd(lifted, std::max(planeZ, lifted.z), axis);
    const int r = link5xSweepTestWritten(start, axis, axis, step / 2.0, end, lifted, top);
    if (r == 1) {
      *d = lift;
      return 1;
    }
  }
  return -2;
}

int link5xPlaneBisect(const Vec3& a0, double tolerance, double* h, const Vec3& p1, const Vec3& p0, const Vec3& a1,
                      const PathSettings* settings) {
  if (!usableStep(tolerance) || !std::isfinite(*h)) return -2;
  const double S = safety(settings);
  auto free = [&](double z) {
    const Vec3 w0{p0.x, p0.y, z}, w1{p1.x, p1.y, z};
    return link5xSweepTestWritten(along(w0, -S, a0), a0, a1, tolerance, along(w1, -S, a1), w0, w1) == 1;
  };
  const double base = *h;
  if (free(base)) return 1;
  if (signalPoll() || !free(base + kLink5xMaxLift)) return -2;
  return bisectUpper(base, base + kLink5xMaxLift, tolerance, free, h);
}

int link5xCommonLift(const PathSettings* settings, const Vec3& p0, const Vec3& p1, double tolerance, double* l0,
                     double* l1, const Vec3& a0, const Vec3& a1) {
  *l0 = 0.0;
  *l1 = 0.0;
  if (!usableStep(tolerance)) return -2;
  if (link5xAxesEqual(a0, a1)) {
    const double u0 = vec3Dot(p0, a0), u1 = vec3Dot(p1, a1);
    if (u1 < u0)
      *l1 = u0 - u1;
    else
      *l0 = u1 - u0;
  }
  const double S = safety(settings);
  auto free = [&](double e) {
    return link5xSweepTestWritten(along(p0, *l0 - S + e, a0), a0, a1, tolerance, along(p1, *l1 - S + e, a1),
                                  along(p0, *l0 + e, a0), along(p1, *l1 + e, a1)) == 1;
  };
  double e = 0.0;
  if (!free(0.0)) {
    if (signalPoll() || !free(kLink5xMaxLift)) return -2;
    if (bisectUpper(0.0, kLink5xMaxLift, tolerance, free, &e) < 0) return -2;
  }
  *l0 += e;
  *l1 += e;
  return 1;
}

int link5xViaPoint(const PathSettings* settings, double tolerance, double l0, double l1, Vec3* via, Vec3* viaAxis,
                   double d, const Vec3& p1, const Vec3& p0, const Vec3& a0, const Vec3& a1) {
  if (!usableStep(tolerance) || !std::isfinite(d)) return -2;
  const double S = safety(settings);
  const Vec3 P0 = along(p0, l0 - S, a0), P1 = along(p1, l1 - S, a1);
  const Vec3 M = vec3Scale(0.5, vec3Add(P0, P1));
  Vec3 r = vec3Add(a0, a1);
  const double len = vec3Length(r);
  if (!(len >= kTol)) return -2;
  r = vec3Scale(1.0 / len, r);
  // The route written through the via point V + S r from the lifted ends.
  const Vec3 W0 = along(p0, l0, a0), W1 = along(p1, l1, a1);
  auto free = [&](const Vec3& V) {
    const Vec3 W = along(V, S, r);
    return link5xSweepTestWritten(P0, a0, r, tolerance, V, W0, W) == 1 &&
           link5xSweepTestWritten(V, r, a1, tolerance, P1, W, W1) == 1;
  };
  if (free(along(M, -S, r))) {
    *via = M;
    *viaAxis = r;
    return 1;
  }
  if (signalPoll() || !free(along(M, d, r))) return -2;
  double e = d;
  if (bisectUpper(0.0, d, tolerance, [&](double x) { return free(along(M, x, r)); }, &e) < 0) return -2;
  *via = along(M, e + S, r);
  *viaAxis = r;
  return 1;
}

double link5xRouteLength(const Vec3& p0, double l0, double l1, const Vec3& a0, const Vec3& a1, const Vec3& p1,
                         const Vec3* via) {
  const Vec3 Q0 = along(p0, l0, a0), Q1 = along(p1, l1, a1);
  if (!via) return l0 + l1 + vec3Distance(Q0, Q1);
  return l0 + l1 + vec3Distance(Q0, *via) + vec3Distance(Q1, *via);
}

int link5xShortenByVia(const PathSettings* settings, const Vec3& p0, const Vec3& p1, double tolerance, double* l0,
                       double* l1, Vec3* via, Vec3* viaAxis, const Vec3& a1, const Vec3& a0) {
  if (link5xCommonLift(settings, p0, p1, tolerance, l0, l1, a0, a1) < 0) return -2;
  if (link5xAxesEqual(a0, a1) || std::fabs(*l0) < kTol || std::fabs(*l1) < kTol) return 0;
  const double L = link5xRouteLength(p0, *l0, *l1, a0, a1, p1, nullptr);
  for (int k = 2; k <= 4; ++k) {
    const double f = k / 5.0;
    Vec3 v, va;
    const int r = link5xViaPoint(settings, tolerance, f * *l0, f * *l1, &v, &va, L, p1, p0, a0, a1);
    if (signalPoll()) return -2;
    if (r != 1 || !(link5xRouteLength(p0, f * *l0, f * *l1, a0, a1, p1, &v) < L)) continue;
    *l0 *= f;
    *l1 *= f;
    *via = v;
    *viaAxis = va;
    return 1;
  }
  return 0;
}

// ---- pull-out tests ----------------------------------------------------------------------

int link5xRetractFree(const SurfaceModel* model, double length, const Vec3& point, const Vec3& axis) {
  if (!model || !model->tool || !std::isfinite(length) || !finite3(point) || !finite3(axis)) return -2;
  const double step = std::max(model->tool->radius, 0.1);
  SurfaceModel* copy = surfModelCopy(model);
  if (!copy) return -1;
  surfModelAddRadius(copy, -model->tolerance);
  const int check = surfModelCheckTool(copy, point, axis, length, nullptr, 0.0);
  surfModelFree(copy);
  if (check < 0) return -2;
  return link5xSweepTest(point, axis, axis, step, along(point, length, axis)) == 1 ? 1 : -2;
}

int link5xRetractFreeVertical(double length, const SurfaceModel* model, const Vec3& point, const Vec3& axis,
                              double topZ) {
  if (!model || !model->tool || !std::isfinite(length) || !finite3(point) || !finite3(axis)) return -2;
  const double step = model->tool->radius;
  if (!usableStep(step)) return -2;
  if (surfModelCheckTool(model, point, Vec3{0.0, 0.0, 1.0}, length, nullptr, 0.0) < 0) return -2;
  const Vec3 top = riseEnd(point, std::max(point.z + length, topZ), axis);
  return link5xSweepTest(point, axis, axis, step, top) == 1 ? 1 : -2;
}

// ---- the traverse over the clearance plane --------------------------------------------------

void link5xModelBoxMerge(SurfaceModel* model) {
  if (!model) return;
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next) {
    model->boxMin.x = std::min(model->boxMin.x, s->boxMin.x);
    model->boxMin.y = std::min(model->boxMin.y, s->boxMin.y);
    model->boxMin.z = std::min(model->boxMin.z, s->boxMin.z);
    model->boxMax.x = std::max(model->boxMax.x, s->boxMax.x);
    model->boxMax.y = std::max(model->boxMax.y, s->boxMax.y);
    model->boxMax.z = std::max(model->boxMax.z, s->boxMax.z);
  }
}

int link5xDiscTraverseFree(const SurfaceModel* model, const Vec3& end, double reach, double step, const Vec3& start) {
  if (!model || !finite3(start) || !finite3(end)) return -2;
  if (model->boxMax.z < start.z && model->boxMax.z < end.z) return 1;
  if (!usableStep(step) || !usableStep(reach)) return -2;
  const double samples = vec3Distance(start, end) / step;
  if (!(samples < kMaxSamples)) return -2;
  SurfaceModel* copy = surfModelCopy(model);
  if (!copy) return -1;
  if (!copy->tool) copy->tool = static_cast<ToolShape*>(memAllocZero(sizeof(ToolShape)));
  if (!copy->tool) {
    surfModelFree(copy);
    return -1;
  }
  ToolShape disc = *copy->tool;
  disc.type = kToolFlat;
  disc.radius = reach;
  disc.cornerRadius = 0.0;
  *copy->tool = disc;
  for (SurfaceSubModel* s = copy->subModels; s; s = s->next) s->tool = disc;
  const int64_t n = static_cast<int64_t>(std::trunc(samples)) + 1;
  const Vec3 down{0.0, 0.0, -1.0};
  auto touches = [&](int64_t i, Vec3*) {
    const Vec3 p = lerp(start, end, static_cast<double>(i) / static_cast<double>(n));
    double lift = 0.0;
    Vec3 contact;
    return surfModelMaxLift(copy, nullptr, 0, p, down, kLink5xMaxLift, &lift, &contact) != 0;
  };
  const int64_t first = firstCollidingSample(n + 1, touches, nullptr);
  surfModelFree(copy);
  return first == -1 ? 1 : -2;
}

int link5xTiltReachLift(const PathSettings* settings, const Vec3& T0, double step, double* h, const Vec3& T1,
                        const Vec3& end, const Vec3& start, const SurfaceModel* model) {
  if (!model || !model->tool || !std::isfinite(*h) || !usableStep(step)) return -2;
  const double tilt = std::max(mathAcosClamped(T0.z), mathAcosClamped(T1.z));
  const double R = model->tool->radius;
  double height = 0.0, radius = 0.0;
  toolAsmGetExtent(&height, &radius);
  double diag = std::sqrt(height * height + radius * radius);
  if (!(std::fabs(diag) >= kTol)) {
    // Without assembly extents (the part-only set-up) the tool stands for them.
    height = settings ? settings->holderDims.stickOut : 0.0;
    radius = R;
    diag = std::sqrt(height * height + radius * radius);
    if (!(std::fabs(diag) >= kTol)) return -2;
  }
  const double reach = diag * std::sin(std::min(mathAcosClamped(height / diag) + tilt, kPi / 2.0));
  const double S = safety(settings);
  int failure = 0;
  auto free = [&](double z) {
    const double lowest = z - R - S;
    const int r = link5xDiscTraverseFree(model, Vec3{end.x, end.y, lowest}, reach, step,
                                         Vec3{start.x, start.y, lowest});
    if (r == -1) failure = -1;
    return r == 1;
  };
  const double base = *h;
  if (free(base)) return 1;
  if (failure < 0) return -1;
  if (!free(base + kLink5xMaxLift)) return failure < 0 ? -1 : -2;
  if (bisectUpper(base, base + kLink5xMaxLift, step, free, h) < 0) return -2;
  return failure < 0 ? -1 : 1;
}

int link5xPlaneHeight(const Vec3& start, const Vec3& end, const Vec3& T1, const SurfaceModel* model,
                      const PathSettings* settings, const Vec3& T0, int tilted, double step, double* h) {
  if (tilted == 0 && link5xAxesEqual(T0, T1)) return link5xPlaneBisect(T0, step, h, end, start, T1, settings);
  return link5xTiltReachLift(settings, T0, step, h, T1, end, start, model);
}

void link5xFeedOptimiser(double step, const Vec3& axis, const Vec3& end, const Vec3& start) {
  if (!toolLenOptCurrent() || !usableStep(step)) return;
  const double samples = vec3Distance(start, end) / step;
  if (!(samples < kMaxSamples)) return;
  const int64_t n = static_cast<int64_t>(std::trunc(samples)) + 2;
  for (int64_t i = 0; i <= n; ++i)
    toolLenOptFeed(lerp(start, end, static_cast<double>(i) / static_cast<double>(n)), axis, 0, 0);
}

// ---- test seam and run state ----------------------------------------------------------------

void link5xSetPositionTest(Link5xPositionTestFn test) { search.test.store(test ? test : assemblyTest); }

int64_t link5xSweepHitCount() { return search.sweepHits.load(); }

void link5xSearchResetRun() {
  search.test.store(assemblyTest);
  search.sweepHits.store(0);
}
