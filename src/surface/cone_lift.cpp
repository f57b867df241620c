// The cone-segment kernel and the cone tests over whole models.
#include "surface/contact.h"

#include "surface/bucket_grid.h"
#include "surface/surf_model.h"

#include <algorithm>
#include <cmath>

namespace {

// The cone segment's lower surface as seen from the part, over the distance rho
// from the axis, at heights measured against d above the reference point: the
// band rising from radius r1 at h1 to r2 at h2 (when r1 < r2 - 1e-5), the
// bottom disc of radius r1 at h1 (lower rim) and the top disc of radius r2 at h2
// (upper rim), each rim when switched on.
struct ConeSurface {
  double r1, r2, h1, h2, slope;
  bool band, bottom, top;

  // Lift of point x: the most that any piece over it needs; false when none lies
  // over it. Points computed on a rim circle may land a rounding error outside
  // it, so the circles are taken with a slack of that size: relative to the
  // distances from C, and to the coordinates themselves, whose rounding far
  // from the origin outweighs the distances' own.
  bool lift(const ContactQuery& q, const Vec3& x, double* out) const {
    Vec3 w = vec3Sub(x, q.position);
    double g = vec3Dot(w, q.direction);
    double rho = vec3Length(vec3Sub(w, vec3Scale(g, q.direction)));
    double far = std::max({std::fabs(x.x), std::fabs(x.y), std::fabs(x.z), std::fabs(q.position.x),
                           std::fabs(q.position.y), std::fabs(q.position.z)});
    double slack = 1e-12 * (1.0 + r2 + std::fabs(g) + rho + far);
    bool any = false;
    double best = 0.0;
    auto take = [&](double l) {
      if (!any || l > best) best = l;
      any = true;
    };
    if (band && rho >= r1 - slack && rho <= r2 + slack)
      take(-g - (h1 + (std::min(std::max(rho, r1), r2) - r1) * slope));
    if (bottom && rho <= r1 + slack) take(-g - h1);
    if (top && rho <= r2 + slack) take(-g - h2);
    *out = best;
    return any;
  }
};

// The points of edge (A, B) where the cone's lift along it can peak: where the
// edge crosses the circles of radius r1 and r2 around the axis (the ends of the
// pieces along it) and where the band is tangent to it (the lift's slope along
// the edge, -m per unit, meets the band's). The edge's ends are the triangle's
// corners, offered apart.
template <class Offer>
void coneEdgePoints(const ConeSurface& cone, const ContactQuery& q, const Vec3& A, const Vec3& B,
                    Offer offer) {
  const Vec3& d = q.direction;
  Vec3 e = vec3Sub(B, A);
  double m = vec3Dot(e, d);
  Vec3 across = vec3Sub(e, vec3Scale(m, d));  // the edge's part perpendicular to d
  double a2 = vec3Dot(across, across);
  if (!(a2 > 0.0)) return;  // parallel to the axis: the lift is highest at an end
  Vec3 w0 = vec3Sub(A, q.position);
  Vec3 off = vec3Sub(w0, vec3Scale(vec3Dot(w0, d), d));
  double t0 = -vec3Dot(off, across) / a2;  // nearest the axis
  double dist = vec3Length(vec3Add(off, vec3Scale(t0, across)));
  double speed = std::sqrt(a2);
  auto at = [&](double t) {
    if (t >= 0.0 && t <= 1.0) offer(vec3Add(A, vec3Scale(t, e)));
  };
  for (double radius : {cone.r1, cone.r2}) {
    if (!(radius > dist)) continue;
    double o = std::sqrt(radius * radius - dist * dist) / speed;
    at(t0 - o);
    at(t0 + o);
  }
  if (cone.band && cone.slope > 0.0) {
    // Along the edge rho = sqrt(dist^2 + sigma^2) with sigma = speed (t - t0);
    // the band's lift -g - slope rho peaks where sigma / rho = -m / (slope speed).
    double beta = -m / (cone.slope * speed);
    if (std::fabs(beta) < 1.0) at(t0 + beta * dist / std::sqrt(1.0 - beta * beta) / speed);
  }
}

}  // namespace

// The cone's lift over a triangle is the largest lift of its points. Piece by
// piece it is a concave function on the triangle's plane, so it peaks at a
// corner, at one of the edge points above, or inside the face at a rim point:
// on each circle of radius r1 and r2 the lift is highest where the face rises
// toward the tool, and between the circles it changes linearly along that
// direction (a face exactly perpendicular to d is level: its point on the axis
// stands for the bottom and top discs, any rim point for the band).
int triLiftCone(ContactQuery* q, double r1, double r2, double h1, double h2, int rimFlags) {
  q->contactKind = 0;
  if (h1 > h2 + 1e-5) return 0;
  ConeSurface cone{r1, r2, h1, h2, 0.0, r1 < r2 - 1e-5, (rimFlags & kConeRimLower) != 0,
                   (rimFlags & kConeRimUpper) != 0};
  if (cone.band) cone.slope = (h2 - h1) / (r2 - r1);
  if (!cone.band && !cone.bottom && !cone.top) return 0;
  if (contactCannotRaise<AxialContactPolicy, true>(*q, -std::min(h1, h2))) return 0;
  int raised = 0;
  auto offer = [&](const Vec3& x) {
    double lift;
    if (cone.lift(*q, x, &lift) && lift > q->best) {
      q->best = lift;
      q->contact = x;
      raised = 1;
    }
  };
  const Vec3 corners[3] = {q->p0, q->p1, q->p2};
  for (const Vec3& v : corners) offer(v);
  for (int k = 0; k < 3; ++k) coneEdgePoints(cone, *q, corners[k], corners[(k + 1) % 3], offer);

  const ContactQuery& cq = *q;
  ContactFrame f = contactFrame(cq);
  if (contactFaceClass(f.c, kContactClassFlatBelow, kContactClassPerpAbove) == 0) return raised;
  const Vec3& d = cq.direction;
  auto offerInside = [&](const Vec3& x) {
    double u, v;
    contactFaceUv(cq, f, x, &u, &v);
    if (contactInsideExact(u, v)) offer(x);
  };
  // The face's point on the axis.
  Vec3 onAxis = vec3Sub(cq.position, vec3Scale((vec3Dot(f.n, cq.position) + f.k0) / f.c, d));
  ContactRise rise;
  if (!contactFaceRise(f, d, &rise)) {
    offerInside(onAxis);
    Vec3 side = vec3Sub(f.e1, vec3Scale(vec3Dot(f.e1, d), d));
    rise.u = vec3Scale(1.0 / vec3Length(side), side);
    rise.sinT = 0.0;
  }
  double tanT = rise.sinT / f.c;
  // r1 = 0 (a pointed cone) puts the bottom rim point on the axis itself.
  for (double s : {r1, r2})
    if (s >= 0.0) offerInside(vec3Sub(vec3Add(onAxis, vec3Scale(s, rise.u)), vec3Scale(s * tanT, d)));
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
  // The rest lies lower still, facets up to the slack of their sort.
  const double cut = s.zCut - surfOrderSlack(set);
  for (int32_t k = 0; k < count; ++k) {
    int32_t i = all ? k : candidates[k];
    if (s.cutOff && cut > set.boxMax[i].z) break;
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
