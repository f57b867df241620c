/*
 * Finds nearest points between a point and a 3D polyline, and between two 3D segments. The
 * polyline functions share one helper and differ only in measuring in space or in plan. Segment
 * distance first tries the common-normal construction, which reduces the problem to a 2D
 * intersection, and falls back to comparing end points when that gives no crossing.
 */
#include "geometry/seg3.h"

#include "geometry/mat4.h"
#include "geometry/seg2.h"

namespace {

template <class Nearest, class Dist>
double polylineNearest(const Vec3* points, int count, const Vec3& p, Vec3* outPoint, int* outIndex, Nearest nearest,
                       Dist dist) {
  if (count <= 0) return -1.0;
  // A lone point forms no segment, and the scan would return 0 without writing the outputs.
  if (count == 1) {
    *outPoint = points[0];
    *outIndex = 1;
    return dist(points[0], p);
  }
  return polylineNearestScan(points, count, p, outPoint, outIndex, nearest);
}

}  // namespace

double seg3PolylineNearest(const Vec3* points, int count, const Vec3& p, Vec3* outPoint, int* outIndex) {
  return polylineNearest(points, count, p, outPoint, outIndex, seg3NearestPoint,
                         [](const Vec3& a, const Vec3& b) { return vec3Distance(a, b); });
}

double seg3PolylineNearestXY(const Vec3* points, int count, const Vec3& p, Vec3* outPoint, int* outIndex) {
  return polylineNearest(points, count, p, outPoint, outIndex, seg3NearestPointXY,
                         [](const Vec3& a, const Vec3& b) { return vec2Distance(a, b); });
}

int seg3ClosestPoints(const Vec3& a1, const Vec3& b1, const Vec3& a2, const Vec3& b2, Vec3* onFirst,
                      Vec3* onSecond) {
  Vec3 e1 = vec3Sub(b1, a1), e2 = vec3Sub(b2, a2);
  double l1 = vec3Length(e1), l2 = vec3Length(e2);
  if (l1 < kGeomTol || l2 < kGeomTol) return 0;
  Vec3 d1 = vec3Scale(1.0 / l1, e1), d2 = vec3Scale(1.0 / l2, e2);
  Vec3 n, y;
  // Parallel directions have no single common normal, so the caller is left to compare end points.
  if (vec3UnitCross(d1, d2, &n) != 0) return 0;
  if (vec3UnitCross(n, d1, &y) != 0) return 0;
  Mat4 axes, shift, frame, inverse;
  mat4FromAxes(d1, y, n, &axes);
  mat4Translation(a1, &shift);
  mat4Multiply(axes, shift, &frame);
  if (mat4Invert(frame, &inverse) != 0) return 0;
  Vec3 la1, lb1, la2, lb2;
  mat4ApplyPoint(a1, inverse, &la1);
  mat4ApplyPoint(b1, inverse, &lb1);
  mat4ApplyPoint(a2, inverse, &la2);
  mat4ApplyPoint(b2, inverse, &lb2);
  // The frame starts at a1 with x along the first segment and z along the common normal, so
  // dropping z views both segments along that normal. The first lies at z = 0, which is why the
  // crossing goes back with z 0.
  Segment2 s1{la1.x, la1.y, lb1.x, lb1.y}, s2{la2.x, la2.y, lb2.x, lb2.y};
  Vec2 cross;
  if (seg2Intersect(s1, s2, &cross) != 1) return 0;
  mat4ApplyPoint(Vec3{cross.x, cross.y, 0.0}, frame, onFirst);
  seg3NearestPoint(a2, b2, *onFirst, onSecond);
  return 1;
}

double seg3Distance(const Vec3& a1, const Vec3& b1, const Vec3& a2, const Vec3& b2, Vec3* onFirst, Vec3* onSecond) {
  if (seg3ClosestPoints(a1, b1, a2, b2, onFirst, onSecond)) return vec3Distance(*onFirst, *onSecond);
  Vec3 q;
  // Without a crossing the minimum is reached at an end of one segment, so four end-to-segment
  // distances suffice. Strict comparisons keep the earliest pair on a tie.
  double best = seg3NearestPoint(a1, b1, a2, &q);
  *onFirst = q;
  *onSecond = a2;
  double d = seg3NearestPoint(a1, b1, b2, &q);
  if (d < best) {
    best = d;
    *onFirst = q;
    *onSecond = b2;
  }
  d = seg3NearestPoint(a2, b2, a1, &q);
  if (d < best) {
    best = d;
    *onFirst = a1;
    *onSecond = q;
  }
  d = seg3NearestPoint(a2, b2, b1, &q);
  if (d < best) {
    best = d;
    *onFirst = b1;
    *onSecond = q;
  }
  return best;
}
