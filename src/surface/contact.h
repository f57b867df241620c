// Tool-contact kernels: one triangle against one tool placed at a reference point
// and moving along a unit direction d toward the part.
//
// The axial kernels (triLift*) report the lift: how far the tool has to move back
// against d to just touch the triangle (negative: it may still advance). Each call
// raises the running best value of a ContactQuery, so a caller walks all candidate
// triangles with one query and ends with the largest lift over them.
//
// The ball, flat-end and torus kernels are one template over a policy: the drop
// kernels (vertical direction, heights instead of lifts) share the geometry and
// differ only in the points a policy supplies (start value, near-flat bands, the
// contacts of faces and edges perpendicular to d, how a lift becomes the compared
// value). All of it is inline and allocation-free: these are the inner loops of
// every lift, drop and collision test, called from many threads at once.
#pragma once

#include "geometry/facet.h"
#include "geometry/vec.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

struct SurfaceModel;
struct BucketGrid;

// The record shared by every contact kernel and its callers.
struct ContactQuery {
  Vec3 p0, p1, p2;     // the triangle
  Vec3 position;       // tool reference point C
  double best;         // in: best value so far; out: raised when this triangle needs more
  Vec3 contact;        // out: contact point of the best value
  double radius;       // R of ball and flat end
  double ringRadius;   // Rc = R - r of a torus (callers set R for ball and flat end)
  double cornerRadius; // r, tube radius of a torus
  int32_t contactKind; // out: 1 rim, tube, face or edge end; 2 flat bottom; 0 cone on entry
  Vec3 direction;      // unit direction d toward the part (the negated tool axis)
};

// Result codes of the shape kernels.
constexpr int16_t kContactNone = 0;
constexpr int16_t kContactEdge = 1;  // raised by an edge or vertex (or face not inside)
constexpr int16_t kContactFace = 2;  // raised by the face

// Rim switches of the cone kernel.
constexpr int kConeRimUpper = 1;
constexpr int kConeRimLower = 2;
constexpr int kConeRimBoth = kConeRimUpper | kConeRimLower;

int16_t triLiftBall(ContactQuery* q);
int16_t triLiftFlat(ContactQuery* q);
int16_t triLiftTorus(ContactQuery* q);
// Cone segment from radius r1 at height h1 to r2 at h2 above the reference point
// (heights against d); 1 when best was raised, else 0.
int triLiftCone(ContactQuery* q, double r1, double r2, double h1, double h2,
                int rimFlags = kConeRimBoth);

// Drop-cutter kernels: the tool held vertical and lowered along (0, 0, -1) onto
// the triangle (the query's direction is set to it). `best` is the highest height
// of the tool's reference point so far (ball centre, flat bottom, tube-centre
// circle of a torus, tip of a cone segment), C.z the height the tool drops from.
int16_t triDropBall(ContactQuery* q);
int16_t triDropFlat(ContactQuery* q);
int16_t triDropTorus(ContactQuery* q);
// A flat end this narrow or narrower reaches no edge in triDropFlat (edges count
// within the radius less 1e-8); the drops take it as a probe of no width,
// which reaches edges and corners within dropProbeReachAt in plan.
constexpr double kDropProbeRadius = 1e-8;
constexpr double kDropProbeReach = 1e-9;
// Far from the origin a plan position worked out along a guide lies a few
// units in the last place off (one unit is 1.9e-9 at 1e7): there the reach is
// 16 such units of the larger coordinate (3.6e-15 of it, above 1e-9 beyond
// about 2.8e5).
constexpr double kDropProbeRelReach = 16.0 * DBL_EPSILON;
// The probe's reach at a plan position of magnitude `magnitude` (the larger of
// |x| and |y|); kDropProbeReach for one that is not finite.
inline double dropProbeReachAt(double magnitude) {
  const double r = kDropProbeRelReach * std::fabs(magnitude);
  return r > kDropProbeReach && r < HUGE_VAL ? r : kDropProbeReach;
}
inline double dropProbeReachAt(double x, double y) {
  return dropProbeReachAt(std::max(std::fabs(x), std::fabs(y)));
}
// A probe of no width at C's plan position: the triangle's height right below
// it, from the face where the plan position lies inside the triangle (code 2),
// else from an edge or corner within dropProbeReachAt(C.x, C.y) in plan (code 1; a
// vertical edge or face gives its top). best is raised also when equalled;
// contactKind 1.
int16_t triDropPoint(ContactQuery* q);
// Cone band from radius r1 at height z1 above the tip to r2 at z2, with the
// shaft's bottom disc of radius r2 at z2 above it; 1 when best was raised, else
// 0. contactKind is 0 on return unless best was raised (then 1).
int triDropCone(ContactQuery* q, double r1, double r2, double z1, double z2);

// Along a line at distance e from the axis that rises with slope k, the offset
// sigma (measured from the line's point nearest the axis, past the ring) where
// the lift is largest: where the torus's lower surface has the slope k, or the
// rim when the line is steeper all the way out; within 1e-7 of the largest lift.
// 0 and sigma, or -1 when the line misses the torus or k is negative.
int torusEdgeSlopeSolve(double* sigma, double r, double ringRadius, double e, double k);
// Height of the torus's lower surface below the tube-centre plane at offsets
// (sigma, e) from the axis; 0 when outside the tube.
inline double torusLowerHeight(double sigma, double r, double ringRadius, double e) {
  double o = ringRadius - std::sqrt(sigma * sigma + e * e);
  double arg = r * r - o * o;
  return arg < 0.0 ? 0.0 : -std::sqrt(arg);
}

// Would the cone segment with its tip at p have to move back along -d by at least
// the model's tolerance (scaled by the cone's slope) to clear the model? The
// elements are tested with the cone retreated by `retreat`. 1 hit, else 0.
int coneHitsModel(const SurfaceModel* model, const Vec3& p, const Vec3& d, double retreat,
                  double r1, double r2, double h1, double h2);
// As coneHitsModel, with the candidates of one cell of `grid` (or all elements
// without a grid) and every further model tested too; `rimFlags` selects the rims.
int coneHitsModelGrid(const SurfaceModel* model, const Vec3& p, const Vec3& d, double retreat,
                      double angle, const BucketGrid* grid, int rimFlags, double r1, double r2,
                      double h1, double h2);

// The triangles of a facet element: (p0, p1, p2) and (p0, p2, p3).
inline void contactSetFacetFirst(ContactQuery* q, const QuadFacet& f) {
  q->p0 = quadFacetCorner(f, 0);
  q->p1 = quadFacetCorner(f, 1);
  q->p2 = quadFacetCorner(f, 2);
}
inline void contactSetFacetSecond(ContactQuery* q, const QuadFacet& f) {
  q->p0 = quadFacetCorner(f, 0);
  q->p1 = quadFacetCorner(f, 2);
  q->p2 = quadFacetCorner(f, 3);
}
inline void contactSetTriangle(ContactQuery* q, const Triangle3& t) {
  q->p0 = t.p[0];
  q->p1 = t.p[1];
  q->p2 = t.p[2];
}

// ---- shared geometry of the shape kernels ----------------------------------

// Plane of the query's triangle seen along d.
struct ContactFrame {
  Vec3 e1, e2;  // p1 - p0, p2 - p0
  Vec3 n;       // unit normal with n . d >= 0 (undefined for a degenerate triangle)
  double c;     // n . d, 0 for a degenerate triangle
  double k0;    // plane offset -n . p0
};

[[gnu::always_inline]] inline ContactFrame contactFrame(const ContactQuery& q) {
  ContactFrame f;
  f.e1 = vec3Sub(q.p1, q.p0);
  f.e2 = vec3Sub(q.p2, q.p0);
  if (vec3UnitCross(f.e1, f.e2, &f.n) != 0) {
    f.c = 0.0;
    f.k0 = 0.0;
    return f;
  }
  if (vec3Dot(f.n, q.direction) < 0.0) f.n = vec3Scale(-1.0, f.n);
  f.c = vec3Dot(f.n, q.direction);
  f.k0 = -vec3Dot(f.n, q.p0);
  return f;
}

// Face class: 0 face parallel to d (no face test), 2 face perpendicular to d,
// 1 otherwise.
inline int contactFaceClass(double c, double flatBelow, double perpAbove) {
  if (c < flatBelow) return 0;
  if (c > perpAbove) return 2;
  return 1;
}

// Barycentric coordinates of point x in the triangle's plane.
inline void contactFaceUv(const ContactQuery& q, const ContactFrame& f, const Vec3& x, double* u,
                          double* v) {
  Vec3 w = vec3Sub(x, q.p0);
  double d11 = vec3Dot(f.e1, f.e1), d22 = vec3Dot(f.e2, f.e2), d12 = vec3Dot(f.e1, f.e2);
  double den = d11 * d22 - d12 * d12;
  double we1 = vec3Dot(w, f.e1), we2 = vec3Dot(w, f.e2);
  *u = (d22 * we1 - d12 * we2) / den;
  *v = (d11 * we2 - d12 * we1) / den;
}

inline bool contactInsideExact(double u, double v) {
  return u >= 0.0 && u <= 1.0 && v >= 0.0 && v <= 1.0 && u + v <= 1.0;
}

// Where a face rises toward the tool: sinT = |n - (n . d) d| (accurate also for
// faces nearly perpendicular to d, where sqrt(1 - c^2) is not) and the unit direction
// u perpendicular to d in which the face rises. False only for a face exactly
// perpendicular to d, which rises nowhere.
struct ContactRise {
  double sinT;
  Vec3 u;
};

inline bool contactFaceRise(const ContactFrame& f, const Vec3& d, ContactRise* r) {
  Vec3 h = vec3Sub(f.n, vec3Scale(f.c, d));
  if (f.c < 0.99) {  // well away from perpendicular both forms agree
    r->sinT = std::sqrt(1.0 - f.c * f.c);
  } else {
    h = vec3Sub(h, vec3Scale(vec3Dot(h, d), d));  // once more: h is tiny here
    r->sinT = vec3Length(h);                      // |n - (n . d) d| = |n x d|
    if (!(r->sinT > 0.0)) return false;
  }
  r->u = vec3Scale(1.0 / r->sinT, h);
  return true;
}

// Squared distance of x from the axis line through c along d.
inline double contactAxisDistance2(const Vec3& c, const Vec3& d, const Vec3& x) {
  Vec3 w = vec3Sub(x, c);
  double g = vec3Dot(w, d);
  return vec3Dot(w, w) - g * g;
}

// Edge (a, b) seen from the axis: direction q, the common normal a of d and q
// (false when q is parallel to d: |d x q| below the geometry tolerance, as the
// unit cross product has it), w = C - A and the parameter s0 of the edge point
// nearest the axis line.
struct ContactEdge {
  Vec3 a0;        // edge start A
  Vec3 q;         // B - A
  Vec3 an;        // unit(d x q)
  Vec3 w;         // C - A
  double m;       // d . q
  double across;  // |d x q| = |q| sin(theta): the edge's extent across the axis
};

inline bool contactEdgeSetup(const ContactQuery& cq, const Vec3& A, const Vec3& B,
                             ContactEdge* e) {
  e->a0 = A;
  e->q = vec3Sub(B, A);
  e->an = vec3Cross(cq.direction, e->q);
  e->across = vec3Length(e->an);
  if (e->across < kGeomTol) return false;
  e->an = vec3Scale(1.0 / e->across, e->an);
  e->w = vec3Sub(cq.position, A);
  e->m = vec3Dot(cq.direction, e->q);
  return true;
}

inline double contactEdgeNearestParam(const ContactQuery& cq, const ContactEdge& e) {
  double wd = vec3Dot(e.w, cq.direction);
  return (vec3Dot(e.w, e.q) - e.m * wd) / (vec3Dot(e.q, e.q) - e.m * e.m);
}

// Depth x . d of a point below C and its squared distance from the axis.
inline void contactAxisOffset(const ContactQuery& cq, const Vec3& x, double* g, double* rho2) {
  Vec3 w = vec3Sub(x, cq.position);
  *g = vec3Dot(w, cq.direction);
  Vec3 across = vec3Sub(w, vec3Scale(*g, cq.direction));
  *rho2 = vec3Dot(across, across);
}

// Edge parameter of the point where the edge's line meets the cylinder of
// radius sqrt(rho2) about the axis on the side where the line rises toward the
// tool (a line that only grazes it gives its point nearest the axis). The
// quadratic is set up from the line's point nearest C, where it stays well
// conditioned also for an edge nearly parallel to the axis: there the point
// nearest the axis lies far away, and a parameter measured from it would lose
// the digits that count.
inline double contactEdgeRising(const ContactQuery& cq, const ContactEdge& e, double rho2) {
  double sc = vec3Dot(e.w, e.q) / vec3Dot(e.q, e.q);  // nearest C
  double g0, rho0sq;
  contactAxisOffset(cq, vec3Add(e.a0, vec3Scale(sc, e.q)), &g0, &rho0sq);
  // rho^2 along the line, t edge lengths from there: rho0^2 - 2 b t + a2 t^2
  // with b = g0 m, a2 = |d x q|^2; the wanted root is the one with the smaller
  // m t (the line's higher side), (b - sg root) / a2. Where that form cancels
  // and its error (eps b / a2) would exceed that of the product form
  // k / (b + sg root) (eps rho^2 / b), the latter is taken.
  double a2 = e.across * e.across;
  double b = g0 * e.m, k = rho0sq - rho2;
  double root = mathSqrtClamped(b * b - a2 * k);
  double sg = e.m > 0.0 ? 1.0 : -1.0;
  bool product = b * sg > 0.0 && 2.0 * b * b > a2 * (rho0sq + rho2);
  return sc + (product ? k / (b + sg * root) : (b - sg * root) / a2);
}

// Lower surface of a torus at distance rho from the axis, below the tube-centre
// plane (r under the flat part).
inline double contactTorusDepth(double rho, double r, double ringRadius) {
  double o = rho - ringRadius;
  return o <= 0.0 ? r : mathSqrtClamped(r * r - o * o);
}

// On an edge nearly perpendicular to d, the point of its piece s0 - h .. s0 + h
// (clipped to the edge) that lies nearest the tool: the lift along the edge
// changes by -m per unit of s, so the piece's highest point is one of its ends.
inline Vec3 contactPieceTop(const ContactEdge& e, double s0, double h) {
  double s = e.m > 0.0 ? std::max(0.0, s0 - h) : std::min(1.0, s0 + h);
  return vec3Add(e.a0, vec3Scale(s, e.q));
}

inline Vec3 contactOnAxisAtDepthOf(const ContactQuery& cq, const Vec3& p) {
  double g = vec3Dot(vec3Sub(p, cq.position), cq.direction);
  return vec3Add(cq.position, vec3Scale(g, cq.direction));
}

// Rounding allowance of an edge parameter computed from a crossing.
constexpr double kContactParamSlack = 1e-12;

// ---- policy of the axial kernels -------------------------------------------
//
// A policy supplies, as static members:
//   kLocalBestStart                 start of a triangle's local best lift
//   kFlatFlatBelow, kFlatPerpAbove  face class bands of the flat end (ball and
//                                   torus use 1e-7 and 0.9999999 in every policy)
//   kFlatEdgeReach                  no flat-end edge contact when |e| > R - this
//   kVertexReach                    no ball or torus corner contact farther from
//                                   the axis than the reach - this
//   flatFaceInside(u, v)            inside test of the flat-end face
//   flatFacePerp(q, f, &x)          flat end on a face exactly perpendicular to d
//                                   (any tilt at all takes the rim): contact point
//                                   and lift
//   torusFacePerp(q, f, &x)         the same for the torus
//   flatEdgePerpContact(q, X, A, B) contact of a flat end on an edge (A, B)
//                                   perpendicular to d, whose highest point under
//                                   the disc is X
//   value(q, lift)                  the value compared with and stored in `best`
//                                   (increasing in the lift)
struct AxialContactPolicy {
  static constexpr double kLocalBestStart = -1000000.0;
  static constexpr double kFlatFlatBelow = 1e-7;
  static constexpr double kFlatPerpAbove = 0.9999999;
  static constexpr double kFlatEdgeReach = 1e-7;
  // Every corner within the reach counts: a corner near the rim on top of a
  // wall leaning toward the axis is all that holds the tool there.
  static constexpr double kVertexReach = 0.0;

  static bool flatFaceInside(double u, double v) { return contactInsideExact(u, v); }
  static double flatFacePerp(const ContactQuery& q, const ContactFrame&, Vec3* x) {
    *x = contactOnAxisAtDepthOf(q, q.p0);
    return -vec3Dot(vec3Sub(q.p0, q.position), q.direction);
  }
  static double torusFacePerp(const ContactQuery& q, const ContactFrame& f, Vec3* x) {
    *x = contactOnAxisAtDepthOf(q, q.p0);
    return q.cornerRadius + (vec3Dot(f.n, q.position) + f.k0) / f.c;
  }
  // Point of the tool's bottom on the axis at the edge's depth (for a vertical
  // axis (C.x, C.y, X.z)).
  static Vec3 flatEdgePerpContact(const ContactQuery& q, const Vec3& top, const Vec3&, const Vec3&) {
    return contactOnAxisAtDepthOf(q, top);
  }
  static double value(const ContactQuery&, double lift) { return lift; }
};

constexpr double kContactClassFlatBelow = 1e-7;
constexpr double kContactClassPerpAbove = 0.9999999;

// No point of the triangle can need more than the tool's deepest point below C
// (`deepest`) plus the highest corner's height above C along -d: when even that
// cannot beat the running best, the triangle cannot raise it and needs no test
// (the outcome is the same, the test is only skipped). `value` is increasing.
// The bound allows for rounding: a contact computed on an edge near the top
// corner may come out a few units in the last place above the corner's own
// lift, and an equal lift must still reach the kernel for the tie rules.
template <class P, bool kStrict>
inline bool contactCannotRaise(const ContactQuery& cq, double deepest) {
  const Vec3& d = cq.direction;
  double top = std::max({vec3Dot(vec3Sub(cq.position, cq.p0), d), vec3Dot(vec3Sub(cq.position, cq.p1), d),
                         vec3Dot(vec3Sub(cq.position, cq.p2), d)});
  double far = 1.0 + std::fabs(deepest) + std::fabs(top);
  for (const Vec3* p : {&cq.position, &cq.p0, &cq.p1, &cq.p2})
    far = std::max({far, std::fabs(p->x), std::fabs(p->y), std::fabs(p->z)});
  double bound = P::value(cq, deepest + top + 1e-12 * far);
  return kStrict ? !(bound > cq.best) : bound < cq.best;
}

// Local result of one triangle test.
struct ContactLocal {
  double best;
  Vec3 at;
  int32_t kind;
};

// Candidate of an edge or vertex: raises the local best only when strictly larger.
inline void contactOffer(ContactLocal* local, double value, const Vec3& at, int32_t kind) {
  if (value > local->best) {
    local->best = value;
    local->at = at;
    local->kind = kind;
  }
}

// ---- ball --------------------------------------------------------------------

template <class P>
[[gnu::always_inline]] inline bool contactBallEdge(const ContactQuery& cq, const Vec3& A, const Vec3& B,
                            ContactLocal* local) {
  ContactEdge e;
  if (!contactEdgeSetup(cq, A, B, &e)) return false;
  const double R = cq.radius;
  double ed = std::fabs(vec3Dot(e.w, e.an));
  if (ed > R - 1e-7) return false;
  // The ball touches the edge's line where the line, at angle theta to d, is
  // tangent to the circle of radius t = sqrt(R^2 - e^2) that the ball cuts from
  // the plane through the line parallel to d: at the distance
  // sqrt(e^2 + t^2 cos^2) = sqrt(R^2 cos^2 + e^2 sin^2) from the axis, on the
  // line's higher side. The lift is that point's own.
  double s = contactEdgeRising(
      cq, e, (R * R * e.m * e.m + ed * ed * e.across * e.across) / vec3Dot(e.q, e.q));
  if (!(s >= 0.0 && s <= 1.0)) return false;
  Vec3 x = vec3Add(A, vec3Scale(s, e.q));
  double g, rho2;
  contactAxisOffset(cq, x, &g, &rho2);
  double lift = mathSqrtClamped(R * R - rho2) - g;
  contactOffer(local, P::value(cq, lift), x, 1);
  return true;
}

template <class P>
[[gnu::always_inline]] inline bool contactBallVertex(const ContactQuery& cq, const Vec3& V, ContactLocal* local) {
  const double R = cq.radius;
  Vec3 w = vec3Sub(V, cq.position);
  double g = vec3Dot(w, cq.direction);
  double rho = mathSqrtClamped(vec3Dot(w, w) - g * g);
  if (rho > R - P::kVertexReach) return false;
  double lift = mathSqrtClamped(R * R - rho * rho) - g;
  contactOffer(local, P::value(cq, lift), V, 1);
  return true;
}

// Shared tail of every shape kernel: store the local best in the query when it
// beats (ball) or reaches (flat end, torus) the running best.
template <bool kStrict, bool kWritesKind>
inline int16_t contactCommit(ContactQuery* q, int16_t code, const ContactLocal& local) {
  if (code == kContactNone) return kContactNone;
  bool better = kStrict ? (local.best > q->best) : (local.best >= q->best);
  if (!better) return kContactNone;
  q->best = local.best;
  q->contact = local.at;
  if (kWritesKind) q->contactKind = local.kind;
  return code;
}

// A contact on the face inside the triangle: it becomes the local best when it
// beats it (the face code), else the edges found so far stand (the edge code).
template <bool kStrict, bool kWritesKind>
inline int16_t contactCommitFace(ContactQuery* q, ContactLocal& local, double value, const Vec3& at) {
  int16_t code = kContactEdge;
  if (value > local.best) {
    local.best = value;
    local.at = at;
    local.kind = 1;
    code = kContactFace;
  }
  return contactCommit<kStrict, kWritesKind>(q, code, local);
}

template <class P>
inline int16_t contactBall(ContactQuery* q) {
  const ContactQuery& cq = *q;
  if (contactCannotRaise<P, true>(cq, cq.radius)) return kContactNone;
  ContactFrame f = contactFrame(cq);
  ContactLocal local{P::kLocalBestStart, cq.position, 1};
  if (contactFaceClass(f.c, kContactClassFlatBelow, kContactClassPerpAbove) != 0) {
    const double R = cq.radius;
    double lift = (vec3Dot(f.n, cq.position) + f.k0 + R) / f.c;
    Vec3 x = vec3Add(vec3Sub(cq.position, vec3Scale(lift, cq.direction)), vec3Scale(R, f.n));
    double u, v;
    contactFaceUv(cq, f, x, &u, &v);
    if (contactInsideExact(u, v)) return contactCommitFace<true, false>(q, local, P::value(cq, lift), x);
  }
  bool any = false;
  any |= contactBallEdge<P>(cq, cq.p0, cq.p1, &local);
  any |= contactBallEdge<P>(cq, cq.p0, cq.p2, &local);
  any |= contactBallEdge<P>(cq, cq.p1, cq.p2, &local);
  any |= contactBallVertex<P>(cq, cq.p0, &local);
  any |= contactBallVertex<P>(cq, cq.p1, &local);
  any |= contactBallVertex<P>(cq, cq.p2, &local);
  return contactCommit<true, false>(q, any ? kContactEdge : kContactNone, local);
}

// ---- flat end ----------------------------------------------------------------

template <class P>
[[gnu::always_inline]] inline bool contactFlatEdge(const ContactQuery& cq, const Vec3& A, const Vec3& B,
                            ContactLocal* local) {
  ContactEdge e;
  const double R = cq.radius;
  const Vec3& d = cq.direction;
  if (!contactEdgeSetup(cq, A, B, &e)) {
    // Along d (or too short to tell a direction): the lift is highest at the
    // higher end, taken when it lies under the disc. Without this an edge whose
    // ends are the triangle's top would count for nothing, and a triangle
    // smaller than the geometry tolerance would never touch.
    const Vec3& top = vec3Dot(vec3Sub(B, A), d) > 0.0 ? A : B;
    double g, rho2;
    contactAxisOffset(cq, top, &g, &rho2);
    if (!(rho2 < R * R)) return false;
    contactOffer(local, P::value(cq, -g), top, 1);
    return true;
  }
  double ed = vec3Dot(e.w, e.an);
  if (std::fabs(ed) > R - P::kFlatEdgeReach) return false;
  if (std::fabs(e.m) < 1e-6) {
    double s0 = contactEdgeNearestParam(cq, e);
    Vec3 b;
    vec3UnitCross(e.an, d, &b);
    double h = mathSqrtClamped(R * R - ed * ed) / std::fabs(vec3Dot(b, e.q));
    if (s0 - h > 1.0 || s0 + h < 0.0) return false;
    Vec3 top = contactPieceTop(e, s0, h);
    double lift = vec3Dot(vec3Sub(cq.position, top), d);
    contactOffer(local, P::value(cq, lift), P::flatEdgePerpContact(cq, top, A, B), 2);
    return true;
  }
  // The rim meets the edge on its higher side; beyond the edge's end there,
  // the end itself when it lies under the disc. A crossing a rounding error
  // beyond an end is that end: an end on the rim itself is where the edge
  // enters the disc, and its rounded square distance need not come out below R^2.
  double s = contactEdgeRising(cq, e, R * R);
  if (s >= -kContactParamSlack && s <= 1.0 + kContactParamSlack) {
    s = std::min(std::max(s, 0.0), 1.0);
    Vec3 x = vec3Add(A, vec3Scale(s, e.q));
    contactOffer(local, P::value(cq, vec3Dot(vec3Sub(cq.position, x), d)), x, 1);
    return true;
  }
  if (s < 0.0 && e.m > 0.0) {
    double wd = vec3Dot(e.w, d);
    if (!(vec3Dot(e.w, e.w) - wd * wd < R * R)) return false;
    contactOffer(local, P::value(cq, wd), A, 1);
    return true;
  }
  if (s > 1.0 && e.m < 0.0) {
    Vec3 wB = vec3Sub(cq.position, B);
    double wBd = vec3Dot(wB, d);
    if (!(vec3Dot(wB, wB) - wBd * wBd < R * R)) return false;
    contactOffer(local, P::value(cq, wBd), B, 1);
    return true;
  }
  return false;
}

template <class P>
inline int16_t contactFlat(ContactQuery* q) {
  const ContactQuery& cq = *q;
  if (contactCannotRaise<P, false>(cq, 0.0)) return kContactNone;
  ContactFrame f = contactFrame(cq);
  ContactLocal local{P::kLocalBestStart, cq.position, 1};
  int cls = contactFaceClass(f.c, P::kFlatFlatBelow, P::kFlatPerpAbove);
  if (cls != 0) {
    const double R = cq.radius;
    const Vec3& d = cq.direction;
    double lift;
    Vec3 x;
    // The rim touches the face where it rises toward the tool; only a face
    // exactly perpendicular to d (which rises nowhere) takes the bottom's
    // contact. Near-perpendicular faces keep the rim: the bottom's depth at one
    // corner would be off by the tilt times the distance to the contact.
    ContactRise rise;
    if (contactFaceRise(f, d, &rise)) {
      lift = (vec3Dot(f.n, cq.position) + f.k0 + R * rise.sinT) / f.c;
      x = vec3Add(vec3Sub(cq.position, vec3Scale(lift, d)), vec3Scale(R, rise.u));
      lift = P::value(cq, lift);
    } else {
      lift = P::flatFacePerp(cq, f, &x);
    }
    double u, v;
    contactFaceUv(cq, f, x, &u, &v);
    if (P::flatFaceInside(u, v)) return contactCommitFace<false, true>(q, local, lift, x);
  }
  bool any = false;
  any |= contactFlatEdge<P>(cq, cq.p0, cq.p1, &local);
  any |= contactFlatEdge<P>(cq, cq.p1, cq.p2, &local);
  any |= contactFlatEdge<P>(cq, cq.p2, cq.p0, &local);
  return contactCommit<false, true>(q, any ? kContactEdge : kContactNone, local);
}

// ---- torus -------------------------------------------------------------------

template <class P>
[[gnu::always_inline]] inline bool contactTorusEdge(const ContactQuery& cq, const Vec3& A, const Vec3& B,
                             ContactLocal* local) {
  ContactEdge e;
  if (!contactEdgeSetup(cq, A, B, &e)) return false;
  const double r = cq.cornerRadius, Rc = cq.ringRadius;
  const Vec3& d = cq.direction;
  double ed = std::fabs(vec3Dot(e.w, e.an));
  if (ed > r + Rc - 1e-7) return false;
  if (std::fabs(e.m) < 1e-5) {
    double s0 = contactEdgeNearestParam(cq, e);
    double h, lift;
    Vec3 x;
    if (ed <= Rc) {
      h = mathSqrtClamped(Rc * Rc - ed * ed) / vec3Length(e.q);
      Vec3 top = contactPieceTop(e, s0, h);
      x = contactOnAxisAtDepthOf(cq, top);
      lift = vec3Dot(vec3Sub(cq.position, top), d) + r;
    } else {
      h = 0.0;
      x = vec3Add(A, vec3Scale(s0, e.q));
      lift = vec3Dot(vec3Sub(cq.position, x), d) + mathSqrtClamped(r * r - (ed - Rc) * (ed - Rc));
    }
    if (s0 - h > 1.0 || s0 + h < 0.0) return false;
    contactOffer(local, P::value(cq, lift), x, 2);
    return true;
  }
  // The tube touches the edge at a distance from the axis that the slope of
  // the line fixes: for a line meeting the axis where the tube's profile circle
  // has the line's slope (Rc + r |cos(theta)|), else where the surface's slope
  // along the line equals it (sigma along the line from its point nearest the
  // axis). The point lies on the line's higher side; the lift is its own.
  double touch2;
  if (ed < 1e-5) {
    double rho = Rc + r * std::fabs(e.m) / vec3Length(e.q);
    touch2 = rho * rho;
  } else {
    double sigma;
    if (torusEdgeSlopeSolve(&sigma, r, Rc, ed, std::fabs(e.m) / e.across) != 0) return false;
    touch2 = sigma * sigma + ed * ed;
  }
  double s = contactEdgeRising(cq, e, touch2);
  if (!(s >= 0.0 && s <= 1.0)) return false;
  Vec3 x = vec3Add(A, vec3Scale(s, e.q));
  double g, rho2;
  contactAxisOffset(cq, x, &g, &rho2);
  double lift = contactTorusDepth(std::sqrt(rho2), r, Rc) - g;
  contactOffer(local, P::value(cq, lift), x, 1);
  return true;
}

template <class P>
[[gnu::always_inline]] inline bool contactTorusVertex(const ContactQuery& cq, const Vec3& V, ContactLocal* local) {
  const double r = cq.cornerRadius, Rc = cq.ringRadius;
  double rho = mathSqrtClamped(contactAxisDistance2(cq.position, cq.direction, V));
  if (rho > Rc + r - P::kVertexReach) return false;
  double base = vec3Dot(vec3Sub(cq.position, V), cq.direction);
  contactOffer(local, P::value(cq, base + contactTorusDepth(rho, r, Rc)), V, rho > Rc ? 1 : 2);
  return true;
}

template <class P>
inline int16_t contactTorus(ContactQuery* q) {
  const ContactQuery& cq = *q;
  if (contactCannotRaise<P, false>(cq, cq.cornerRadius)) return kContactNone;
  ContactFrame f = contactFrame(cq);
  ContactLocal local{P::kLocalBestStart, cq.position, 1};
  int cls = contactFaceClass(f.c, kContactClassFlatBelow, kContactClassPerpAbove);
  if (cls != 0) {
    const double r = cq.cornerRadius, Rc = cq.ringRadius;
    const Vec3& d = cq.direction;
    double lift;
    Vec3 x;
    // As the flat end: the tube touches a face where it rises toward the tool,
    // unless the face is exactly perpendicular to d.
    ContactRise rise;
    if (contactFaceRise(f, d, &rise)) {
      double l = (vec3Dot(f.n, cq.position) + f.k0 + Rc * rise.sinT + r) / f.c;
      x = vec3Add(vec3Add(vec3Sub(cq.position, vec3Scale(l, d)), vec3Scale(Rc, rise.u)),
                  vec3Scale(r, f.n));
      lift = P::value(cq, l);
    } else {
      lift = P::torusFacePerp(cq, f, &x);
    }
    double u, v;
    contactFaceUv(cq, f, x, &u, &v);
    if (contactInsideExact(u, v)) return contactCommitFace<false, true>(q, local, lift, x);
  }
  bool any = false;
  any |= contactTorusEdge<P>(cq, cq.p0, cq.p1, &local);
  any |= contactTorusEdge<P>(cq, cq.p0, cq.p2, &local);
  any |= contactTorusEdge<P>(cq, cq.p1, cq.p2, &local);
  any |= contactTorusVertex<P>(cq, cq.p0, &local);
  any |= contactTorusVertex<P>(cq, cq.p1, &local);
  any |= contactTorusVertex<P>(cq, cq.p2, &local);
  return contactCommit<false, true>(q, any ? kContactEdge : kContactNone, local);
}
