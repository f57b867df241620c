/*
 * Joins the end of one move to the start of the next by a cubic curve and delivers it as a
 * polyline with heights. curveLinkGuide takes the scale from the distance between the two points
 * and asks curveLinkPolyline for the points. That function builds the Bezier, has curve3DApprox
 * subdivide it and rejects a result that is too long. The failure paths release the blocks built
 * so far before they return, so a caller gets either a finished curve or null.
 */
#include "geometry/curve_link.h"

#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/guide_curve.h"
#include "geometry/spline.h"

#include <cmath>

namespace {

constexpr int kMsgNoMemory = 2;
// Must be at least 1: the start point is stored without a check, and append grows by doubling,
// which would never leave 0.
constexpr int kApproxStartRoom = 51;

// The links of curveLinkGuide: scale factor, tolerance and length limit (0:
// no limit; nothing sets another).
constexpr double kLinkScale = 1.0;
constexpr double kLinkTolerance = 0.01;
constexpr double kLinkLengthLimit = 0.0;

// One interval of the subdivision: its end points, parameters and the number
// of halvings that made it. The frames above the bottom one are the left halves
// still to do, so an interval's depth is at least its place in the stack.
struct ApproxFrame {
  Vec3 a, b;
  double t0, t1;
  int depth;
};

void noMemory() { msgSendValue(kMsgLevelError, kMsgNoMemory, "* Error: no memory", 0.0); }

// The growing result of curve3DApprox.
struct PointBuffer {
  Vec3* data = nullptr;
  int count = 0;
  int room = 0;

  bool append(const Vec3& p) {
    if (count >= room) {
      msgTraceValue(kMsgLevelTrace, "*  curveApprox: realloc", 0.0);
      Vec3* grown = static_cast<Vec3*>(memRealloc(data, static_cast<size_t>(room) * 2 * sizeof(Vec3)));
      if (!grown) return false;
      data = grown;
      room *= 2;
    }
    data[count++] = p;
    return true;
  }
};

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

Spline* curveLinkBezier(const Vec3& p0, const Vec3& n0, const Vec3& p1, const Vec3& n1, double scale) {
  // A point or scale that is not finite has no link: its control points and
  // every polyline point would be NaN, and NaN lengths pass any length check.
  if (!finite(p0) || !finite(n0) || !finite(p1) || !finite(n1) || !std::isfinite(scale)) return nullptr;
  // n0 lies before p0 but n1 lies after p1, so both differences point from the moves into the gap
  // to be bridged.
  Vec3 e0 = vec3Sub(p0, n0), e1 = vec3Sub(p1, n1);
  double l0 = vec3Length(e0), l1 = vec3Length(e1);
  if (l0 < kGeomTol || l1 < kGeomTol) return nullptr;
  Vec3 d0 = vec3Scale(1.0 / l0, e0), d1 = vec3Scale(1.0 / l1, e1);
  if (vec3Length(vec3Add(d0, d1)) < kGeomTol) d1 = vec3Scale(-1.0, d1);
  // For a U-turn d0 equals d1, the sum has length 2 and k is 4/3 of the scale. With the points 2
  // apart and scale 1 the middle of the curve then stands out by 3/4 k = 1, which is close to a
  // half circle of radius 1.
  double k = 8.0 * scale / (3.0 * vec3Length(vec3Add(d0, d1)));
  return splineFromBezier(p0, vec3Add(p0, vec3Scale(k, d0)), vec3Add(p1, vec3Scale(k, d1)), p1, 1.0);
}

void curvePieceEval(double t, Vec3* out, const SplinePiece* piece) { splinePieceEval(piece, t, out); }

int curveFlatEnough(const Vec3& a, const Vec3& m, const Vec3& b, double tolerance, double* outDeviation) {
  Vec3 u = vec3Sub(m, a), v = vec3Sub(b, m);
  // A middle point beyond either end can lie on the line and still not be covered by the chord, so
  // such an interval is split.
  if (vec3Dot(u, v) < 0.0) return 0;
  Vec3 cross = vec3Cross(u, v), chord = vec3Add(u, v);
  double cross2 = vec3Dot(cross, cross), chord2 = vec3Dot(chord, chord);
  if (cross2 < kGeomTol || chord2 < kGeomTol) return 1;
  // u x v equals u x (u + v), so dividing by the chord length gives the distance of m from the
  // line. For a = (0, 0), m = (1, 0.05), b = (2, 0) that is 0.1 / 2 = 0.05. The test below
  // compares squares and needs no root.
  if (outDeviation) *outDeviation = std::sqrt(cross2) / std::sqrt(chord2);
  return cross2 <= tolerance * tolerance * chord2 ? 1 : 0;
}

int curve3DApprox(const Spline* spline, double tolerance, Vec3** outPoints, int* outCount) {
  msgTraceValue(kMsgLevelTrace, "* curve3DApprox: start", 0.0);
  *outPoints = nullptr;
  *outCount = 0;
  if (!spline || spline->count < 1) return 0;
  PointBuffer out;
  out.data = static_cast<Vec3*>(memAllocZero(kApproxStartRoom * sizeof(Vec3)));
  if (!out.data) {
    noMemory();
    return kCurveApproxFailed;
  }
  out.room = kApproxStartRoom;
  Vec3 start;
  // Only the first piece contributes its start; after that each accepted interval adds just its
  // end point.
  curvePieceEval(0.0, &start, &spline->pieces[0]);
  out.data[out.count++] = start;
  msgTraceInt(kMsgLevelTrace, "* curve3DApprox: %10ld", out.room);

  // A split happens only below depth 10, so at place 9 at most, and the push then reaches index
  // 10, the last of the 11 frames.
  ApproxFrame stack[kCurveApproxDepth + 1];
  for (int i = 0; i < spline->count; ++i) {
    const SplinePiece* piece = &spline->pieces[i];
    int k = 0;
    curvePieceEval(0.0, &stack[0].a, piece);
    curvePieceEval(1.0, &stack[0].b, piece);
    stack[0].t0 = 0.0;
    stack[0].t1 = 1.0;
    stack[0].depth = 0;
    while (k >= 0) {
      ApproxFrame top = stack[k];
      double tm = 0.5 * (top.t0 + top.t1);
      Vec3 mid;
      curvePieceEval(tm, &mid, piece);
      double deviation = 0.0;
      bool flat = curveFlatEnough(top.a, mid, top.b, tolerance, &deviation) != 0;
      if (!flat && top.depth < kCurveApproxDepth) {
        // The right half replaces the interval and the left half goes on top, so the left is
        // finished first and the points come out in rising t. [0, 1] becomes [0.5, 1] below [0,
        // 0.5].
        stack[k] = {mid, top.b, tm, top.t1, top.depth + 1};
        stack[++k] = {top.a, mid, top.t0, tm, top.depth + 1};
        continue;
      }
      if (!out.append(top.b)) {
        noMemory();
        memFree(out.data);
        return kCurveApproxFailed;
      }
      if (top.depth >= kCurveApproxDepth)
        msgTraceValue(kMsgLevelError, "* Warning: converting spline to polyline: Stack Overflow", 0.0);
      --k;
    }
  }
  msgTraceInt(kMsgLevelTrace, "* curve3DApprox: %10ld", out.count);
  *outPoints = out.data;
  *outCount = out.count;
  return 0;
}

int curvePolylineLength(const Vec3* points, int count, double limit, double* outLength) {
  double length = 0.0;
  for (int i = 1; i < count; ++i) {
    length += vec3Distance(points[i - 1], points[i]);
    if (!(length <= limit)) {  // a length that overflowed to NaN exceeds every limit
      *outLength = length;
      return -1;
    }
  }
  *outLength = length;
  return 0;
}

int curveLinkPolyline(const Vec3& p0, const Vec3& n0, const Vec3& p1, const Vec3& n1, double scale, double tolerance,
                      Vec3** outPoints, int* outCount) {
  *outPoints = nullptr;
  *outCount = 0;
  Spline* spline = curveLinkBezier(p0, n0, p1, n1, scale);
  if (!spline) return -1;
  Vec3* points = nullptr;
  int count = 0;
  int status = curve3DApprox(spline, tolerance, &points, &count);
  splineFree(spline);
  if (status == kCurveApproxFailed) return -1;
  double length = 0.0;
  // With the scale curveLinkGuide passes, half the chord, the limit is twice the chord. For points
  // 10 apart that is 20, while a half circle over them measures about 15.7.
  if (curvePolylineLength(points, count, vec3Distance(p0, p1) + 2.0 * scale, &length) != 0) {
    memFree(points);
    return -1;
  }
  *outPoints = points;
  *outCount = count;
  return 0;
}

int curveLinkLengthOk(const GuideCurve* curve, const Vec3& /*p0*/, const Vec3& /*p1*/) {
  if (kLinkLengthLimit < kGeomTol) return 1;
  return guideCurveLength(curve) <= 6.0 * kLinkLengthLimit ? 1 : 0;
}

GuideCurve* curveLinkGuide(const Vec3& p0, const Vec3& n0, const Vec3& p1, const Vec3& n1, int dip) {
  double chord = vec3Distance(p0, p1);
  if (chord < 0.01 * kLinkLengthLimit) return nullptr;
  double s = chord / 2.0 * kLinkScale;
  Vec3* points = nullptr;
  int count = 0;
  if (curveLinkPolyline(p0, n0, p1, n1, s, kLinkTolerance, &points, &count) != 0) return nullptr;
  Vec2* xy = static_cast<Vec2*>(memAllocZero(static_cast<size_t>(count) * sizeof(Vec2)));
  double* z = static_cast<double*>(memAllocZero(static_cast<size_t>(count) * sizeof(double)));
  if (xy && z) {
    // The dip goes by point index, not by length along the curve. Five points give m = 2 and are
    // lowered by 0, s/2, s, s/2 and 0. Two points give m = 0 and stay as they are, which also
    // avoids the division by zero.
    int m = (count - 1) / 2;
    for (int i = 0; i < count; ++i) {
      xy[i] = {points[i].x, points[i].y};
      z[i] = points[i].z;
      if (dip && m > 0) z[i] -= s * (i <= m ? i : count - 1 - i) / m;
    }
  }
  memFree(points);
  // The curve's parameters come from the plan points, so they are filled first.
  GuideCurve* curve = xy && z ? guideCurveCreate(xy, count, kGuidePolyline) : nullptr;
  if (!curve) {
    memFree(xy);
    memFree(z);
    return nullptr;
  }
  // Up to here a failure has to free xy and z by hand; afterwards they are released through the
  // curve.
  curve->ownsPoints = 1;
  curve->zValues = z;
  if (!curveLinkLengthOk(curve, p0, p1)) {
    guideCurveListFree(curve);
    return nullptr;
  }
  return curve;
}
