// The drop-cutter kernels. Ball, flat end and torus are the shape kernels of
// contact.h with the direction fixed at (0, 0, -1) and a policy that compares
// heights (C.z + lift) and supplies the drop's own bands and contacts; the cone
// band has a kernel of its own.
#include "surface/contact.h"

#include "geometry/seg2.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr Vec3 kDown{0.0, 0.0, -1.0};

double meanCornerHeight(const ContactQuery& q) { return (q.p0.z + q.p1.z + q.p2.z) / 3.0; }

struct DropContactPolicy {
  // Heights are absolute: any finite start would be a floor that a part lying
  // lower reads as a contact at that floor.
  static constexpr double kLocalBestStart = -std::numeric_limits<double>::infinity();
  static constexpr double kFlatFlatBelow = 1e-8;
  static constexpr double kFlatPerpAbove = 0.99999999;
  static constexpr double kFlatEdgeReach = 1e-8;
  // Every corner within the reach counts: a corner passed over near the rim
  // can be the top of an edge that leans toward the axis, too steep for its
  // own tangency, and the tool would sink along the whole edge.
  static constexpr double kVertexReach = 0.0;

  static bool flatFaceInside(double u, double v) {
    return u >= 0.0 && u <= 1.0 && v >= -1e-8 && v <= 1.00000001 && u + v <= 1.00000001;
  }
  static double flatFacePerp(const ContactQuery& q, const ContactFrame&, Vec3* x) {
    double z = meanCornerHeight(q);
    *x = Vec3{q.position.x, q.position.y, z};
    return z;
  }
  static double torusFacePerp(const ContactQuery& q, const ContactFrame& f, Vec3* x) {
    *x = Vec3{q.position.x, q.position.y, meanCornerHeight(q)};
    return q.position.z + (vec3Dot(f.n, q.position) + f.k0) / f.c + q.cornerRadius;
  }
  // The point of the edge's plan nearest the axis, at the edge's start height.
  static Vec3 flatEdgePerpContact(const ContactQuery& q, const Vec3&, const Vec3& A, const Vec3& B) {
    Vec2 n;
    seg2NearestPoint(Vec2{q.position.x, q.position.y}, Segment2{A.x, A.y, B.x, B.y}, &n);
    return Vec3{n.x, n.y, A.z};
  }
  static double value(const ContactQuery& q, double lift) { return q.position.z + lift; }
};

}  // namespace

int16_t triDropBall(ContactQuery* q) {
  q->direction = kDown;
  return contactBall<DropContactPolicy>(q);
}
int16_t triDropFlat(ContactQuery* q) {
  q->direction = kDown;
  return contactFlat<DropContactPolicy>(q);
}
int16_t triDropTorus(ContactQuery* q) {
  q->direction = kDown;
  return contactTorus<DropContactPolicy>(q);
}

// ---- point probe ----------------------------------------------------------------

namespace {

// Height of the edge a-b where its plan passes within `reach` of (x, y); a
// vertical edge gives its top.
bool probeEdge(const Vec3& a, const Vec3& b, double x, double y, double reach, double* z) {
  const double ex = b.x - a.x, ey = b.y - a.y;
  const double l2 = ex * ex + ey * ey;
  const bool along = l2 > reach * reach;
  double t = 0.0;
  if (along) t = std::min(1.0, std::max(0.0, ((x - a.x) * ex + (y - a.y) * ey) / l2));
  // Measured from a: far from the origin a + t e would round by more than the reach.
  if (!(std::hypot((x - a.x) - t * ex, (y - a.y) - t * ey) <= reach)) return false;
  *z = along ? a.z + t * (b.z - a.z) : std::max(a.z, b.z);
  return true;
}

}  // namespace

int16_t triDropPoint(ContactQuery* q) {
  q->direction = kDown;
  const Vec3& a = q->p0;
  const Vec3& b = q->p1;
  const Vec3& c = q->p2;
  // A corner that is not finite leaves the triangle without a surface.
  for (const Vec3* p : {&a, &b, &c})
    if (!std::isfinite(p->x) || !std::isfinite(p->y) || !std::isfinite(p->z)) return kContactNone;
  if (std::max({a.z, b.z, c.z}) < q->best) return kContactNone;
  const double x = q->position.x, y = q->position.y;
  bool found = false;
  int16_t code = kContactEdge;
  double h = 0.0;
  const double d = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
  if (d != 0.0) {
    const double l1 = ((x - a.x) * (c.y - a.y) - (c.x - a.x) * (y - a.y)) / d;
    const double l2 = ((b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y)) / d;
    const double l0 = 1.0 - l1 - l2;
    if (l0 >= 0.0 && l1 >= 0.0 && l2 >= 0.0) {
      h = l0 * a.z + l1 * b.z + l2 * c.z;
      found = true;
      code = kContactFace;
    }
  }
  const Vec3* v[3] = {&a, &b, &c};
  const double reach = dropProbeReachAt(x, y);
  for (int k = 0; k < 3; ++k) {
    double e;
    if (probeEdge(*v[k], *v[(k + 1) % 3], x, y, reach, &e) && (!found || e > h)) {
      h = e;
      found = true;
      code = kContactEdge;
    }
  }
  if (!found || h < q->best) return kContactNone;
  q->best = h;
  q->contact = Vec3{x, y, h};
  q->contactKind = 1;
  return code;
}

// ---- cone band ------------------------------------------------------------------
//
// Dropped onto a point X at plan distance rho from the axis (r1 <= rho <= r2),
// the band rests with its tip at h(X) = X.z - z1 - (rho - r1) k, k the band's
// rise per unit of radius. Over a triangle the highest h lies at a corner, where
// an edge's line is tangent to the band, where an edge or the face meets the
// band's lower circle (rho = r1), or under the shaft's bottom disc of radius r2
// at z2 (the rim, which also covers the band's upper circle): along any ray from
// the axis the face's h changes linearly, so inside the face only the two
// circles count.

namespace {

struct ConeDrop {
  ContactQuery* q;
  double r1, r2, z1, z2, k;
  int raised = 0;

  double rho(const Vec3& x) const { return std::hypot(x.x - q->position.x, x.y - q->position.y); }
  double height(const Vec3& x, double rhoX) const { return x.z - z1 - (rhoX - r1) * k; }
  void offer(double h, const Vec3& at) {
    if (h > q->best) {
      q->best = h;
      q->contact = at;
      q->contactKind = 1;
      raised = 1;
    }
  }

  void corner(const Vec3& v) {
    double p = rho(v);
    if (p >= r1 && p <= r2 - 1e-5) offer(height(v, p), v);
  }

  // Where the edge's line is tangent to the band: along the line's plan
  // direction u, sigma measured from its foot point F nearest the axis and s
  // the line's rise per unit of plan length, h(sigma) = F.z + s sigma -
  // (sqrt(o^2 + sigma^2) - r1) k - z1 is concave and peaks where
  // sigma / rho = s / k, that is sigma = o (s/k) / sqrt(1 - (s/k)^2): only for a
  // line less steep than the band.
  void edgeTangent(const Vec3& A, const Vec3& B) {
    Vec3 e = vec3Sub(B, A);
    if (vec3Length(e) < 1e-5) return;
    double lh = std::hypot(e.x, e.y);
    if (!(lh > 0.0)) return;
    double ux = e.x / lh, uy = e.y / lh;
    double ax = A.x - q->position.x, ay = A.y - q->position.y;
    double sF = -(ax * ux + ay * uy);  // plan distance from A to the foot point
    double o = std::fabs(ax * uy - ay * ux);
    if (o > r2 - 1e-5) return;
    double s = e.z / lh;
    double ratio = s / k;
    double den = 1.0 - ratio * ratio;
    if (!(den >= 1e-5)) return;
    double sigma = o * ratio / std::sqrt(den);
    double t = (sF + sigma) / lh;  // edge parameter of the tangent point
    if (!(t >= 0.0 && t <= 1.0)) return;
    Vec3 x = vec3Add(A, vec3Scale(t, e));
    double p = std::hypot(o, sigma);
    if (p < r1 || p > r2) return;
    offer(height(x, p), x);
  }

  // Where the edge crosses the lower circle (plan distance r1 from the axis).
  void edgeLowerCircle(const Vec3& A, const Vec3& B) {
    if (!(r1 > 0.0)) return;
    Vec3 e = vec3Sub(B, A);
    double a2 = e.x * e.x + e.y * e.y;
    if (!(a2 > 0.0)) return;
    double ax = A.x - q->position.x, ay = A.y - q->position.y;
    double b = ax * e.x + ay * e.y;
    double c = ax * ax + ay * ay - r1 * r1;
    double disc = b * b - a2 * c;
    if (disc < 0.0) return;
    double root = std::sqrt(disc);
    for (double t : {(-b - root) / a2, (-b + root) / a2}) {
      if (!(t >= 0.0 && t <= 1.0)) continue;
      Vec3 x = vec3Add(A, vec3Scale(t, e));
      offer(x.z - z1, x);
    }
  }

  // The face's highest point on the lower circle: where the face rises (any
  // point of the circle for a level face), when it lies inside the triangle.
  void faceLowerCircle() {
    const ContactQuery& cq = *q;
    ContactFrame f = contactFrame(cq);
    if (contactFaceClass(f.c, kContactClassFlatBelow, kContactClassPerpAbove) == 0) return;
    ContactRise rise;
    Vec3 u;
    if (contactFaceRise(f, kDown, &rise)) {
      u = rise.u;
    } else {
      Vec3 side{f.e1.x, f.e1.y, 0.0};
      double l = vec3Length(side);
      if (!(l > 0.0)) return;
      u = vec3Scale(1.0 / l, side);
    }
    Vec3 x{cq.position.x + r1 * u.x, cq.position.y + r1 * u.y, 0.0};
    x.z = (f.n.x * x.x + f.n.y * x.y + f.k0) / f.c;  // n . x + k0 = 0 with n.z = -c
    double uu, vv;
    contactFaceUv(cq, f, x, &uu, &vv);
    if (contactInsideExact(uu, vv)) offer(x.z - z1, x);
  }
};

}  // namespace

int triDropCone(ContactQuery* q, double r1, double r2, double z1, double z2) {
  q->contactKind = 0;
  q->direction = kDown;
  if (r1 > r2 - 1e-5 || z1 > z2 + 1e-5) return 0;
  ContactQuery rim = *q;
  ConeDrop cone{q, r1, r2, z1, z2, (z2 - z1) / (r2 - r1)};
  const Vec3 corners[3] = {q->p0, q->p1, q->p2};
  // Nothing of the triangle can hold the tip above its top corner minus z1.
  double top = std::max({q->p0.z, q->p1.z, q->p2.z});
  if (top - std::min(z1, z2) >= q->best) {
    for (const Vec3& v : corners) cone.corner(v);
    for (int i = 0; i < 3; ++i) cone.edgeTangent(corners[i], corners[(i + 1) % 3]);
    for (int i = 0; i < 3; ++i) cone.edgeLowerCircle(corners[i], corners[(i + 1) % 3]);
    cone.faceLowerCircle();
  }
  if (top >= z2 + q->best) {
    rim.radius = rim.ringRadius = r2;
    rim.best = q->best + z2;
    if (triDropFlat(&rim) > 0) {
      double h = rim.best - z2;
      if (h > q->best) {
        q->best = h;
        q->contact = q->position;
        q->contactKind = 1;
        cone.raised = 1;
      }
    }
  }
  return cone.raised;
}
