// 2D segments, direction angles, segment chains and line-circle intersections.
//
// Tolerances and tie rules are part of the contract: 1e-5 for coordinates and
// distances; 1e-5 on the squared length in seg2FootPoint; 1e-7 for a unit
// direction; 1e-13 in the angle functions; 0.005 for parallel turns; 1e-4 for
// touching collinear segments; 0.01 for the winding sum. A segment is degenerate
// when both |x1 - x2| and |y1 - y2| are below 1e-5.
#pragma once

#include "geometry/elemlist.h"
#include "geometry/vec.h"

#include <cmath>

// Start (x1, y1), end (x2, y2). Contours are arrays of these in order.
struct Segment2 {
  double x1, y1, x2, y2;
};

// A circle for the line-circle functions.
struct Circle2 {
  Vec2 centre;
  double radius;
};

inline Circle2 circleOfArc(const LineArc2& arc) { return {arc.centre, arc.radius}; }

inline bool seg2IsDegenerate(const Segment2& s) {
  return std::fabs(s.x1 - s.x2) < kGeomTol && std::fabs(s.y1 - s.y2) < kGeomTol;
}

inline bool vec2SameWithinTol(double ax, double ay, double bx, double by) {
  return std::fabs(ax - bx) < kGeomTol && std::fabs(ay - by) < kGeomTol;
}

// Direction angle of (x, y) in [0, 2 pi); note y first.
double vec2Angle(double y, double x);
// Signed turn (positive left) from direction P0->P1 to direction P1->P2, in
// (-pi, pi); 0 when the cross product is exactly 0.
double vec2TurnAngle(double x0, double y0, double x1, double y1, double x2, double y2);

// which 1 sets the start, any other value the end; returns 1.
inline int seg2SetEnd(Segment2* s, const Vec2& p, int which) {
  if (which == 1) {
    s->x1 = p.x;
    s->y1 = p.y;
  } else {
    s->x2 = p.x;
    s->y2 = p.y;
  }
  return 1;
}

// which 1 start, 2 end, 3 midpoint: 1. Any other selector: 0.
inline int seg2GetPoint(const Segment2& s, Vec2* out, int which) {
  switch (which) {
    case 1: *out = {s.x1, s.y1}; return 1;
    case 2: *out = {s.x2, s.y2}; return 1;
    case 3: *out = {(s.x1 + s.x2) * 0.5, (s.y1 + s.y2) * 0.5}; return 1;
    default: return 0;
  }
}

// Unit direction start->end: 1; 0 (out untouched) when shorter than 1e-7.
inline int seg2Direction(const Segment2& s, Vec2* out) {
  double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  double len = std::sqrt(dx * dx + dy * dy);
  if (len < 1e-7) return 0;
  *out = {dx / len, dy / len};
  return 1;
}

// Unit normal: side 1 the left normal (-dy, dx), any other side the right
// normal (dy, -dx). 0 when the segment has no direction.
inline int seg2Normal(const Segment2& s, Vec2* out, int side) {
  Vec2 d;
  if (!seg2Direction(s, &d)) return 0;
  *out = side == 1 ? Vec2{-d.y, d.x} : Vec2{d.y, -d.x};
  return 1;
}

// Turn code from the first segment's direction to the second's: 1 left, -1
// right, 0 parallel (|sine| below 0.005) in the same direction, -2 in opposite
// directions. 1, or 0 (out untouched) when a segment has no direction.
inline int seg2TurnDirection(const Segment2& first, const Segment2& second, int* out) {
  Vec2 d1, d2;
  if (!seg2Direction(first, &d1) || !seg2Direction(second, &d2)) return 0;
  double c = d1.x * d2.y - d1.y * d2.x;
  if (std::fabs(c) < 0.005)
    *out = vec2Dot(d1, d2) < 0.0 ? -2 : 0;
  else
    *out = c > 0.0 ? 1 : -1;
  return 1;
}

// Foot of (px, py) on the infinite line through the segment: 1; 0 (outputs
// untouched) when the squared length is below 1e-5.
inline int seg2FootPoint(const Segment2& s, double px, double py, double* outX, double* outY) {
  double dx = s.x1 - s.x2, dy = s.y1 - s.y2;
  double len2 = dx * dx + dy * dy;
  if (len2 < kGeomTol) return 0;
  double t = (dx * (px - s.x2) + dy * (py - s.y2)) / len2;
  *outX = s.x2 + dx * t;
  *outY = s.y2 + dy * t;
  return 1;
}

// 1 when the point lies within the segment's extent, by products of
// differences (meant for points already on the segment's line).
inline int seg2BoxContains(const Vec2& p, const Segment2& s) {
  if (seg2IsDegenerate(s)) return vec2SameWithinTol(p.x, p.y, s.x1, s.y1) ? 1 : 0;
  if (vec2SameWithinTol(p.x, p.y, s.x1, s.y1) || vec2SameWithinTol(p.x, p.y, s.x2, s.y2)) return 1;
  if ((s.x1 - p.x) * (s.x2 - p.x) >= kGeomTol) return 0;
  return (s.y2 - p.y) * (s.y1 - p.y) < kGeomTol ? 1 : 0;
}

// Distance to the infinite line (to the start when the foot cannot be formed).
inline double seg2LineDistance(double px, double py, const Segment2& s) {
  double fx = s.x1, fy = s.y1;
  seg2FootPoint(s, px, py, &fx, &fy);
  return std::sqrt((px - fx) * (px - fx) + (py - fy) * (py - fy));
}

// Distance from the point to the segment and its nearest point; on a tie
// between the two ends the end wins.
inline double seg2NearestPoint(const Vec2& p, const Segment2& s, Vec2* out) {
  Vec2 a{s.x1, s.y1}, b{s.x2, s.y2};
  if (seg2IsDegenerate(s)) {
    *out = a;
    return vec2Distance(p, a);
  }
  Vec2 f = a;
  seg2FootPoint(s, p.x, p.y, &f.x, &f.y);
  if (seg2BoxContains(f, s)) {
    *out = f;
    return vec2Distance(p, f);
  }
  double da = vec2Distance(p, a), db = vec2Distance(p, b);
  *out = db > da ? a : b;
  return db > da ? da : db;
}

inline double seg2PointDistance(const Vec2& p, const Segment2& s) {
  Vec2 unused;
  return seg2NearestPoint(p, s, &unused);
}

// Distance from the point to the segment a-b and its nearest point (the nearer
// end first, a only when b is strictly farther).
inline double seg2NearestPointPts(const Vec2& a, const Vec2& b, const Vec2& p, Vec2* out) {
  double da = vec2Distance(p, a), db = vec2Distance(p, b);
  Vec2 nearEnd = db > da ? a : b;
  double nearDist = db > da ? da : db;
  double len = vec2Distance(a, b);
  if (len >= kGeomTol) {
    Vec2 u{(b.x - a.x) / len, (b.y - a.y) / len};
    double v = (p.x - a.x) * u.x + (p.y - a.y) * u.y;
    if (v >= 0.0 && v <= len) {
      *out = {a.x + v * u.x, a.y + v * u.y};
      return vec2Distance(p, *out);
    }
  }
  *out = nearEnd;
  return nearDist;
}

// Scans the segments (i - 1, i) of a polyline of at least two points with
// nearest(a, b, p, &q) -> distance; the first minimum wins and the index is i
// of the segment taken.
template <class Point, class Nearest>
double polylineNearestScan(const Point* points, int count, const Point& p, Point* outPoint, int* outIndex,
                           Nearest nearest) {
  double best = 0.0;
  for (int i = 1; i < count; ++i) {
    Point q;
    double d = nearest(points[i - 1], points[i], p, &q);
    if (i == 1 || d < best) {
      best = d;
      *outPoint = q;
      *outIndex = i;
    }
  }
  return best;
}

// Even-odd test of (px, py) against the closed polygon of `count` vertices
// given by vertex(k), in the crossings-multiply form: the ray runs towards +x,
// a vertex at the point's height counts as above it.
template <class VertexAt>
int polygonCrossingsContains(int count, VertexAt vertex, double px, double py) {
  if (count <= 0) return 0;
  Vec2 prev = vertex(count - 1);
  bool prevAbove = prev.y >= py;
  int inside = 0;
  for (int k = 0; k < count; ++k) {
    Vec2 cur = vertex(k);
    bool curAbove = cur.y >= py;
    if (prevAbove != curAbove && (((cur.y - py) * (prev.x - cur.x) >= (cur.x - px) * (prev.y - cur.y)) == curAbove))
      inside = !inside;
    prev = cur;
    prevAbove = curAbove;
  }
  return inside;
}

// Nearest point on a polyline; index = end point of the nearest segment (the
// first minimum wins). Fewer than two points: 0, outputs not written.
double seg2PolylineNearest(const Vec2* points, int count, const Vec2& p, Vec2* outPoint, int* outIndex);
// Distance to the nearest segment of an array and its index (first minimum);
// an empty array gives 1e10 with index 0.
double seg2ListNearest(const Vec2& p, const Segment2* segs, int count, int* outIndex);
double seg2ListNearestPoint(const Vec2& p, const Segment2* segs, int count, int* outIndex, Vec2* outPoint);
// 1 when the first start equals the last end within 1e-5 in x and in y.
int seg2ListIsClosed(const Segment2* segs, int count);
// 1 counter-clockwise, -1 clockwise, 0 undecided (twice the area below 1e-5).
int seg2ListOrientation(const Segment2* segs, int count);
// 1 or -1 when the closed contour winds around the point, 0 outside.
int seg2ListWinding(const Segment2* segs, int count, const Vec2& p);

// Intersection of the infinite lines: 1 with the point, 0 parallel, -1 collinear.
int seg2LineIntersect(const Segment2& s1, const Segment2& s2, Vec2* out);
// The case of a degenerate segment: 1 with the point, else 0.
int seg2IntersectDegenerate(const Segment2& s1, const Segment2& s2, Vec2* out);
// Intersection of the segments: 1 with the point (also collinear ends touching
// within 1e-4), -1 overlapping collinear segments, 0 none.
int seg2Intersect(const Segment2& s1, const Segment2& s2, Vec2* out);

// Intersections of the infinite line with the circle: 0, 1 (tangent) or 2.
int seg2LineCircle(const Segment2& s, const Circle2& c, Vec2* first, Vec2* second);
// Intersections on the segment: 0, 1 or 2 points packed to the front of out,
// -1 for a tangent point on the segment.
int seg2CircleIntersect(const Segment2& s, const Circle2& c, Vec2 out[2]);
