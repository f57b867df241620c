#include "macros/connect_path.h"

#include <cmath>
#include <vector>

#include "collision/holder_check.h"
#include "flank/path_settings.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr uint16_t kLoopFlag = 1;  // kind 0, point code 1
constexpr uint8_t kLoopByte = 1;
constexpr double kToolCut = 3.0;   // the part test's tool is smaller by 3 tolerances ...
constexpr double kRiseLimit = 3.0; // ... and a point may rise by 3 tolerances

// v / |v| when |v| >= 1e-5 (and finite).
bool unit(const Vec3& v, Vec3* out) {
  const double len = vec3Length(v);
  if (!(len >= kTol) || !std::isfinite(len)) return false;
  *out = vec3Scale(1.0 / len, v);
  return true;
}

}  // namespace

ToolPath* connectPathBuild(const Vec3& a, const Vec3& b, const Vec3* c, const Vec3& startAxis, const Vec3& endAxis,
                           double radius, double lift, double angleStep) {
  if (!(angleStep > kTol) || !std::isfinite(angleStep) || !(radius > kTol) || !std::isfinite(radius)) return nullptr;
  if (!std::isfinite(lift)) return nullptr;
  const double count = 1.0 + std::trunc(kTwoPi / angleStep);
  if (count < 4.0) return nullptr;  // no quarter marks inside the loop
  const int n = static_cast<int>(count);
  const double phi = kTwoPi / n;

  Vec3 t1, m, s, w;
  if (!unit(vec3Sub(b, a), &t1)) return nullptr;
  m = t1;
  if (c) {
    Vec3 t2;
    if (unit(vec3Sub(*c, b), &t2)) m = vec3Add(t1, t2);
  }
  if (!unit(m, &m) || !unit(vec3Add(startAxis, endAxis), &s)) return nullptr;
  if (!unit(vec3Sub(s, vec3Scale(vec3Dot(s, m), m)), &w)) return nullptr;

  // The loop in order, its parameters the summed chords from A.
  const int q = n / 4;
  std::vector<Vec3> loop(n);
  std::vector<double> params(n);
  Vec3 previous = a;
  double param = 0.0;
  for (int k = 0; k < n; ++k) {
    const double angle = k * phi;
    loop[k] = vec3Add(b, vec3Add(vec3Scale(radius * std::sin(angle), m), vec3Scale(radius * (1.0 - std::cos(angle)), w)));
    param += vec3Distance(loop[k], previous);
    params[k] = param;
    previous = loop[k];
  }
  const bool lifted = std::fabs(lift) >= kTol;
  ToolPath* path = pathCreate(2 * n, 1);
  if (!path) return nullptr;
  bool ok = true;
  auto add = [&](double t, const Vec3& p, const Vec3& axis) {
    ok = ok && pathAppend(path, t, p, kLoopFlag, axis, kLoopByte) >= 0;
  };
  // Axes before the blend: the start axis up to the first quarter, the end
  // axis from the third on (the last point in any case).
  for (int k = 0; k < n; ++k) {
    if (lifted && k == q) add(0.5 * (params[q - 1] + params[q]), loop[q - 1], startAxis);
    if (lifted && k == 3 * q) add(0.5 * (params[3 * q - 1] + params[3 * q]), loop[3 * q], endAxis);
    add(params[k], loop[k], k >= 3 * q || k == n - 1 ? endAxis : startAxis);
  }
  if (!ok) {
    pathFree(path);
    return nullptr;
  }
  int from = q - 1, to = 3 * q;  // P_{q-1} (or its copy) and P_3q
  if (lifted) {
    from = q;
    to = 3 * q + 2;
    for (int k = from; k < to; ++k) path->points[k] = vec3Add(path->points[k], vec3Scale(lift, s));
  }
  if (to - from > 1) axisBlendOnPath(path, from, to, path->params[to] - path->params[from]);
  return path;
}

ToolPath* connectPathCreate(const Vec3& a, const Vec3& b, const Vec3* c, const Vec3& startAxis, const Vec3& endAxis,
                            double radius, double lift, const SurfaceModel* model, PathSettings* settings, int avoid) {
  if (!model || !settings) return nullptr;
  ToolPath* path = connectPathBuild(a, b, c, startAxis, endAxis, radius, lift, settings->macroDef.angleStep);
  if (!path) return nullptr;
  const double tol = model->tolerance;

  // The part: a point that the tool (smaller by 3 tolerances) must lift by
  // more than 3 tolerances cuts into the part.
  if (settings->collisionCheck != 0 && path->count > 4 && model->tool) {
    SurfaceModel work = *model;
    ToolShape tool = *model->tool;
    if (tool.radius > kToolCut * tol) toolShapeAddRadius(&tool, -kToolCut * tol);
    work.tool = &tool;
    for (int k = 2; k <= path->count - 3; ++k) {
      const double z0 = path->points[k].z;
      Vec3 p = path->points[k], contact{};
      int32_t touched = 0;
      if (surfModelDropPointMain(&work, &p, &contact, &touched) == 0) continue;
      if (p.z > z0 + kRiseLimit * tol) {
        pathFree(path);
        return nullptr;
      }
      if (p.z > z0) path->points[k].z = p.z;
    }
  }

  // The holder: a failed check or one that removed points rejects the loop.
  if (settings->zMap) {
    const int before = path->count;
    if (holderCollCheckPath(settings, path, avoid) < 0 || path->count < before) {
      pathFree(path);
      return nullptr;
    }
  }
  return path;
}
