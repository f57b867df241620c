/*
 * Scans a model's whole triangle list for the smallest distance to a point or a straight segment
 * and compares it with the clearance. Both scans start at +infinity, so a model without triangles
 * passes any finite clearance. The passing side of each comparison uses >=, which makes a NaN
 * distance fail. The path functions test points one by one, while the segment check also covers
 * the space between its two ends.
 */
#include "macros/link_macro_tri_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "framework/messages.h"
#include "geometry/facet.h"
#include "geometry/toolpath.h"
#include "geometry/trilist.h"
#include "surface/surf_model.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Closest point of triangle abc to p (by the Voronoi regions of its vertices,
// edges and face).
Vec3 closestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab = vec3Sub(b, a), ac = vec3Sub(c, a), ap = vec3Sub(p, a);
  const double d1 = vec3Dot(ab, ap), d2 = vec3Dot(ac, ap);
  if (d1 <= 0.0 && d2 <= 0.0) return a;
  const Vec3 bp = vec3Sub(p, b);
  const double d3 = vec3Dot(ab, bp), d4 = vec3Dot(ac, bp);
  if (d3 >= 0.0 && d4 <= d3) return b;
  const double vc = d1 * d4 - d3 * d2;
  // d1 - d3 equals the squared length of ab, so the quotient is the position along the edge: with
  // ab 10 long and p 4 along it, d1 = 40, d3 = -60 and the factor is 0.4.
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return vec3Add(a, vec3Scale(d1 / (d1 - d3), ab));
  const Vec3 cp = vec3Sub(p, c);
  const double d5 = vec3Dot(ab, cp), d6 = vec3Dot(ac, cp);
  if (d6 >= 0.0 && d5 <= d6) return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return vec3Add(a, vec3Scale(d2 / (d2 - d6), ac));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0)
    return vec3Add(b, vec3Scale((d4 - d3) / ((d4 - d3) + (d5 - d6)), vec3Sub(c, b)));
  const double sum = va + vb + vc;
  if (!(std::fabs(sum) > 0.0)) return a;  // a degenerate triangle: its vertex regions cover it
  const double v = vb / sum, w = vc / sum;
  return vec3Add(a, vec3Add(vec3Scale(v, ab), vec3Scale(w, ac)));
}

// Distance between segments p1-q1 and p2-q2.
double segmentSegment(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2) {
  const Vec3 d1 = vec3Sub(q1, p1), d2 = vec3Sub(q2, p2), r = vec3Sub(p1, p2);
  const double a = vec3Dot(d1, d1), e = vec3Dot(d2, d2), f = vec3Dot(d2, r);
  double s = 0.0, t = 0.0;
  if (a <= 1e-30 && e <= 1e-30) return vec3Length(r);
  if (a <= 1e-30) {
    t = std::clamp(f / e, 0.0, 1.0);
  } else {
    const double c = vec3Dot(d1, r);
    if (e <= 1e-30) {
      s = std::clamp(-c / a, 0.0, 1.0);
    } else {
      const double b = vec3Dot(d1, d2), denom = a * e - b * b;
      // Parallel segments give denom 0; s = 0 then serves as a start to which t is fitted.
      s = denom > 0.0 ? std::clamp((b * f - c * e) / denom, 0.0, 1.0) : 0.0;
      t = (b * s + f) / e;
      // A t outside 0..1 is clamped and s solved again for that end. For p1 (0,0,0), q1 (10,0,0),
      // p2 (4,3,0), q2 (7,7,0), s starts at 0.175 and t comes to -0.75; t becomes 0, s 0.4 and the
      // distance 3.
      if (t < 0.0) {
        t = 0.0;
        s = std::clamp(-c / a, 0.0, 1.0);
      } else if (t > 1.0) {
        t = 1.0;
        s = std::clamp((b - c) / a, 0.0, 1.0);
      }
    }
  }
  return vec3Distance(vec3Add(p1, vec3Scale(s, d1)), vec3Add(p2, vec3Scale(t, d2)));
}

// Whether segment a-b meets triangle t (both ends on opposite sides of its
// plane and the crossing inside it).
bool segmentCrosses(const Vec3& a, const Vec3& b, const Triangle3& t) {
  const Vec3 n = vec3Cross(vec3Sub(t.p[1], t.p[0]), vec3Sub(t.p[2], t.p[0]));
  const double da = vec3Dot(n, vec3Sub(a, t.p[0])), db = vec3Dot(n, vec3Sub(b, t.p[0]));
  // Equal values here mean both are 0, which would divide by zero below; a segment lying in the
  // plane is left to the caller's end and edge distances.
  if (!((da <= 0.0 && db >= 0.0) || (da >= 0.0 && db <= 0.0)) || da == db) return false;
  const Vec3 x = vec3Add(a, vec3Scale(da / (da - db), vec3Sub(b, a)));
  const Vec3 c = closestOnTriangle(x, t.p[0], t.p[1], t.p[2]);
  return vec3Distance(c, x) <= 1e-12 * (1.0 + vec3Length(x));
}

// Tested before a scan because std::min(best, NaN) keeps best: a non-finite position would end at
// +infinity and pass as clear.
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

const TriList* trianglesOf(const SurfaceModel* model) {
  if (!model || model->kind != kSurfKindTriangles || !model->triangles) return nullptr;
  return model->triangles;
}

}  // namespace

// Radius 5 and tolerance 0.01 give 4.98. A result of 0 or less lets every finite position pass,
// since distances are not negative.
double linkMacroTriRetractClearance(const SurfaceModel* model) {
  if (!model || !model->tool) return 0.0;
  return model->tool->radius - 2.0 * model->tolerance;
}

double linkMacroTriNearestDistance(const SurfaceModel* model, const Vec3& p) {
  const TriList* list = trianglesOf(model);
  // A non-finite position has no distance (and keeps no clearance).
  if (list && list->count > 0 && !finite(p)) return std::numeric_limits<double>::quiet_NaN();
  double best = kInf;
  for (int32_t i = 0; list && i < list->count; ++i) {
    const Triangle3& t = list->data[i];
    best = std::min(best, vec3Distance(p, closestOnTriangle(p, t.p[0], t.p[1], t.p[2])));
  }
  return best;
}

double linkMacroTriSegmentDistance(const SurfaceModel* model, const Vec3& a, const Vec3& b) {
  const TriList* list = trianglesOf(model);
  if (list && list->count > 0 && !(finite(a) && finite(b))) return std::numeric_limits<double>::quiet_NaN();
  double best = kInf;
  for (int32_t i = 0; list && i < list->count; ++i) {
    const Triangle3& t = list->data[i];
    if (segmentCrosses(a, b, t)) return 0.0;
    // Without a crossing, the shortest distance is found at an end of the segment or along one of
    // the triangle's edges, so these five candidates suffice.
    best = std::min(best, vec3Distance(a, closestOnTriangle(a, t.p[0], t.p[1], t.p[2])));
    best = std::min(best, vec3Distance(b, closestOnTriangle(b, t.p[0], t.p[1], t.p[2])));
    for (int k = 0; k < 3; ++k) best = std::min(best, segmentSegment(a, b, t.p[k], t.p[(k + 1) % 3]));
  }
  return best;
}

int linkMacroTriRetractPointClear(const SurfaceModel* model, const Vec3& p) {
  // NaN (a non-finite position) compares false: not clear.
  return linkMacroTriNearestDistance(model, p) >= linkMacroTriRetractClearance(model) ? 1 : 0;
}

int linkMacroTriRetractClearCount(const SurfaceModel* model, const Vec3* points, int count) {
  for (int i = 0; i < count; ++i)
    if (!linkMacroTriRetractPointClear(model, points[i])) return i;
  return count < 0 ? 0 : count;
}

int linkMacroTriRetractPathCut(const SurfaceModel* model, ToolPath* path) {
  if (!path) return 0;
  // Only the count changes, the points behind it stay in the array; a failing first point gives 0.
  path->count = linkMacroTriRetractClearCount(model, path->points, path->count);
  return path->count;
}

int linkMacroTriRetractSegmentCheck(const SurfaceModel* model, const Vec3& a, const Vec3& b) {
  if (linkMacroTriSegmentDistance(model, a, b) >= linkMacroTriRetractClearance(model)) return 0;
  msgSendValue(9, 5501, "* Error: Unsolvable colliiso during retract", 0.0);
  return -4;
}
