// Nearest points on 3D segments and polylines, also measured in plan (x, y).
#pragma once

#include "geometry/vec.h"

// Distance from p to the segment a-b and the nearest point (the nearer end when
// the foot falls outside; on a tie the end b).
inline double seg3NearestPoint(const Vec3& a, const Vec3& b, const Vec3& p, Vec3* out) {
  double da = vec3Distance(p, a), db = vec3Distance(p, b);
  Vec3 nearEnd = db > da ? a : b;
  double nearDist = db > da ? da : db;
  Vec3 ab = vec3Sub(b, a);
  double len = vec3Length(ab);
  if (len >= kGeomTol) {
    Vec3 u = vec3Scale(1.0 / len, ab);
    Vec3 ap = vec3Sub(p, a);
    double t = vec3Dot(ap, u);
    if (t >= 0.0 && t <= len) {
      *out = vec3Add(a, vec3Scale(t, u));
      double q = vec3Dot(ap, ap) - t * t;
      return q < 0.0 ? 0.0 : std::sqrt(q);
    }
  }
  *out = nearEnd;
  return nearDist;
}

// The same measured in x and y; the nearest point lies on the 3D segment.
inline double seg3NearestPointXY(const Vec3& a, const Vec3& b, const Vec3& p, Vec3* out) {
  double da = vec2Distance(p, a), db = vec2Distance(p, b);
  Vec3 nearEnd = db > da ? a : b;
  double nearDist = db > da ? da : db;
  double len = vec2Distance(a, b);
  if (len >= kGeomTol) {
    double t = ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / len;
    if (t >= 0.0 && t <= len) {
      *out = vec3Add(a, vec3Scale(t / len, vec3Sub(b, a)));
      return vec2Distance(*out, p);
    }
  }
  *out = nearEnd;
  return nearDist;
}

// Nearest point on a polyline; index = end point of the nearest segment (the
// first minimum wins). A single point gives that point, index 1 and its
// distance; no points give -1 with nothing written.
double seg3PolylineNearest(const Vec3* points, int count, const Vec3& p, Vec3* outPoint, int* outIndex);
double seg3PolylineNearestXY(const Vec3* points, int count, const Vec3& p, Vec3* outPoint, int* outIndex);

// Closest points of two crossing 3D segments (each seen along their common
// normal): 1 when the projections cross, else 0.
int seg3ClosestPoints(const Vec3& a1, const Vec3& b1, const Vec3& a2, const Vec3& b2, Vec3* onFirst, Vec3* onSecond);
// Distance between two 3D segments and the two points that realise it.
double seg3Distance(const Vec3& a1, const Vec3& b1, const Vec3& a2, const Vec3& b2, Vec3* onFirst, Vec3* onSecond);
