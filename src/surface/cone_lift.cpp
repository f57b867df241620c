// The cone-segment kernel and the cone tests over whole models.
#include "surface/contact.h"

#include "geometry/seg3.h"
#include "surface/bucket_grid.h"
#include "surface/surf_model.h"

#include <algorithm>
#include <cmath>

namespace {

// Lift of the cone band at a point x, when x lies within its reach.
struct ConeBand {
  double r1, r2, h1, h2, slope;

  double heightAt(double rho) const {
    return h1 + std::max(rho - r1, 0.0) * slope;
  }
  bool lift(const ContactQuery& q, const Vec3& x, double* out) const {
    Vec3 w = vec3Sub(x, q.position);
    double g = vec3Dot(w, q.direction);
    double len = vec3Length(w);
    double rho = len < g + 1e-5 ? 0.0 : mathSqrtClamped(len * len - g * g);
    if (rho > r2 - 1e-5) return false;
    *out = -g - heightAt(rho);
    return true;
  }
};

}  // namespace

int triLiftCone(ContactQuery* q, double r1, double r2, double h1, double h2, int rimFlags) {
  q->contactKind = 0;
  if (h1 > h2 + 1e-5) return 0;
  ContactQuery rim = *q;
  int raised = 0;
  auto offer = [&](double lift, const Vec3& at) {
    if (lift > q->best) {
      q->best = lift;
      q->contact = at;
      raised = 1;
    }
  };
  if (r1 < r2 - 1e-5) {
    ConeBand band{r1, r2, h1, h2, (h2 - h1) / (r2 - r1)};
    const Vec3* corners[3] = {&q->p0, &q->p1, &q->p2};
    double lift;
    for (const Vec3* v : corners)
      if (band.lift(*q, *v, &lift)) offer(lift, *v);
    Vec3 axisEnd = vec3Add(q->position, vec3Scale(2.0 * h2 + 1000.0, q->direction));
    const Vec3* edges[3][2] = {{&q->p0, &q->p1}, {&q->p1, &q->p2}, {&q->p2, &q->p0}};
    for (auto& e : edges) {
      Vec3 onEdge, onAxis;
      seg3Distance(*e[0], *e[1], q->position, axisEnd, &onEdge, &onAxis);
      if (band.lift(*q, onEdge, &lift)) offer(lift, onEdge);
    }
  }
  if (rimFlags & kConeRimUpper) {
    rim.radius = r2;
    if (triLiftFlat(&rim) != kContactNone) offer(rim.best - h2, rim.contact);
  }
  if (rimFlags & kConeRimLower) {
    rim.radius = r1;
    if (triLiftFlat(&rim) != kContactNone) offer(rim.best - h1, rim.contact);
  }
  return raised;
}

// ---- the cone against a whole model ---------------------------------------------

namespace {


struct ConeScan {
  Vec3 base;  // the tip retreated by the retreat length
  Vec3 d;
  double retreat;
  double threshold;
  bool cutOff;
  double zCut;
  double xLo, xHi, yLo, yHi;
  double r1, r2, h1, h2;
  int rimFlags;
};

ConeScan coneScanSetup(const SurfaceModel* model, const Vec3& p, const Vec3& d, double retreat,
                       double r1, double r2, double h1, double h2, int rimFlags) {
  ConeScan s;
  s.base = vec3Sub(p, vec3Scale(retreat, d));
  s.d = d;
  s.retreat = retreat;
  s.threshold = model->tolerance;
  if (std::fabs(r2 - r1) >= 1e-5 && std::fabs(h2 - h1) >= 1e-5)
    s.threshold = model->tolerance * (h2 - h1) / (r2 - r1);
  // With the axis pointing up, nothing below the cone's lowest point can touch
  // it: the band's ends at heights h along the axis, each reaching down by its
  // radius times the axis tilt.
  s.cutOff = d.z < -1e-5;
  if (s.cutOff) {
    double up = -d.z;
    double omega = mathSqrtClamped(1.0 - d.z * d.z);
    s.zCut = p.z + std::min(h1 * up - r1 * omega, h2 * up - r2 * omega);
  }
  double reach = std::max(r1, r2);
  s.xLo = std::min(p.x, s.base.x) - reach;
  s.xHi = std::max(p.x, s.base.x) + reach;
  s.yLo = std::min(p.y, s.base.y) - reach;
  s.yHi = std::max(p.y, s.base.y) + reach;
  s.r1 = r1;
  s.r2 = r2;
  s.h1 = h1;
  s.h2 = h2;
  s.rimFlags = rimFlags;
  return s;
}

// Tests element i of the set; true on a hit.
bool coneScanElement(const ConeScan& s, const SurfGeometry& set, int32_t i) {
  const Vec3& bmin = set.boxMin[i];
  const Vec3& bmax = set.boxMax[i];
  if (!(bmax.x > s.xLo && bmin.x < s.xHi && bmax.y > s.yLo && bmin.y < s.yHi)) return false;
  ContactQuery q;
  q.position = s.base;
  q.direction = s.d;
  q.best = -s.retreat;
  q.contact = s.base;
  q.contactKind = 0;
  q.radius = q.ringRadius = q.cornerRadius = 0.0;
  if (set.tool) {
    q.radius = q.ringRadius = set.tool->radius;
    q.cornerRadius = set.tool->cornerRadius;
    if (set.tool->type == kToolTorus) q.ringRadius = set.tool->radius - set.tool->cornerRadius;
  }
  int raised;
  if (set.kind == kSurfKindTriangles) {
    contactSetTriangle(&q, set.triangles->data[i]);
    raised = triLiftCone(&q, s.r1, s.r2, s.h1, s.h2, s.rimFlags);
  } else {
    contactSetFacetFirst(&q, set.elements[i]);
    raised = triLiftCone(&q, s.r1, s.r2, s.h1, s.h2, s.rimFlags);
    contactSetFacetSecond(&q, set.elements[i]);
    raised |= triLiftCone(&q, s.r1, s.r2, s.h1, s.h2, s.rimFlags);
  }
  return raised && s.retreat + q.best >= s.threshold;
}

// Scans every element in order, or the `count` candidates when `all` is false;
// 1 on the first hit.
int coneScanSet(const ConeScan& s, const SurfGeometry& set, bool all, const int32_t* candidates,
                int32_t count) {
  if (all) count = set.count;
  for (int32_t k = 0; k < count; ++k) {
    int32_t i = all ? k : candidates[k];
    if (s.cutOff && s.zCut > set.boxMax[i].z) break;  // the rest lies lower still
    if (coneScanElement(s, set, i)) return 1;
  }
  return 0;
}

}  // namespace

int coneHitsModel(const SurfaceModel* model, const Vec3& p, const Vec3& d, double retreat,
                  double r1, double r2, double h1, double h2) {
  if (!model || surfModelCount(model) <= 0) return 0;
  ConeScan s = coneScanSetup(model, p, d, retreat, r1, r2, h1, h2, kConeRimBoth);
  return coneScanSet(s, surfGeometryOf(model), true, nullptr, 0);
}

int coneHitsModelGrid(const SurfaceModel* model, const Vec3& p, const Vec3& d, double retreat,
                      double angle, const BucketGrid* grid, int rimFlags, double r1, double r2,
                      double h1, double h2) {
  if (!model) return 0;
  ConeScan s = coneScanSetup(model, p, d, retreat, r1, r2, h1, h2, rimFlags);
  if (surfModelCount(model) > 0) {
    bool hit;
    if (grid) {
      double l = retreat * std::sin(angle) / 2.0;
      const BucketCell* cell = bucketGridCell(grid, p.x - l * d.x, p.y - l * d.y);
      hit = coneScanSet(s, surfGeometryOf(model), false, cell->indices, cell->count);
    } else {
      hit = coneScanSet(s, surfGeometryOf(model), true, nullptr, 0);
    }
    if (hit) return 1;
  }
  for (const SurfaceSubModel* sub = model->subModels; sub; sub = sub->next) {
    SurfGeometry set = surfGeometryOf(sub);
    if (set.count > 0 && coneScanSet(s, set, true, nullptr, 0)) return 1;
  }
  return 0;
}
