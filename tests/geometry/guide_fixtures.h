// Owning handles and builders for the guide-curve, clipping, profile and
// contour-file tests.
#pragma once

#include <memory>
#include <vector>

#include "framework/mem.h"
#include "geometry/guide_curve.h"
#include "geometry/rot_profile.h"

struct CurveListDeleter {
  void operator()(GuideCurve* c) const { guideCurveListFree(c); }
};
using CurvePtr = std::unique_ptr<GuideCurve, CurveListDeleter>;

struct ProfileDeleter {
  void operator()(RotProfile* p) const { profFree(p); }
};
using ProfilePtr = std::unique_ptr<RotProfile, ProfileDeleter>;

// A curve owning a heap copy of the points (and of the z values when given).
inline CurvePtr makeCurve(const std::vector<Vec2>& pts, const std::vector<double>& z = {}) {
  Vec2* p = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * (pts.size() + 1)));
  for (size_t i = 0; i < pts.size(); ++i) p[i] = pts[i];
  GuideCurve* c = guideCurveCreate(p, static_cast<int>(pts.size()), kGuidePolyline);
  if (!c) {
    memFree(p);
    return nullptr;
  }
  c->ownsPoints = 1;
  if (!z.empty()) {
    c->zValues = static_cast<double*>(memAllocZero(sizeof(double) * z.size()));
    for (size_t i = 0; i < z.size(); ++i) c->zValues[i] = z[i];
  }
  return CurvePtr(c);
}
