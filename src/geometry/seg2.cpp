/*
 * Measures direction and turn angles, finds the nearest segment of a chain, classifies contours,
 * and intersects segments with each other and with circles. The intersections solve the infinite
 * line first, then let seg2BoxContains decide whether the result lies on the segment. Degenerate
 * segments branch off before any division by a length. The winding test sums turn angles, which
 * are differences of direction angles, so changing the range of either angle changes the winding
 * result. No state is kept between calls.
 */
#include "geometry/seg2.h"

#include <cmath>

double vec2Angle(double y, double x) {
  if (std::fabs(x) < 1e-13) {
    if (std::fabs(y) < 1e-13) return 0.0;
    return y >= 1e-13 ? kPi / 2 : 3 * kPi / 2;
  }
  // atan covers only (-pi/2, pi/2), so the quadrant is restored from the signs: x = -1, y = -1
  // gives pi/4 + pi = 5 pi/4, and x = 1, y = -1 gives -pi/4 + 2 pi = 7 pi/4.
  double e = std::atan(y / x);
  if (x < 0.0) return e + kPi;
  if (y < 0.0) return e + kTwoPi;
  return e;
}

double vec2TurnAngle(double x0, double y0, double x1, double y1, double x2, double y2) {
  double ax = x1 - x0, ay = y1 - y0, bx = x2 - x1, by = y2 - y1;
  double c = ax * by - ay * bx;
  if (c == 0.0) return 0.0;
  // The difference jumps by a full turn where the direction passes +x, and the sign of c tells the
  // real side. From 350 to 10 degrees d is -340 with c positive, so the turn becomes 20.
  double d = vec2Angle(by, bx) - vec2Angle(ay, ax);
  if (c > 0.0 && d < -1e-13) d += kTwoPi;
  if (c < 0.0 && d > 1e-13) d -= kTwoPi;
  return d;
}

double seg2PolylineNearest(const Vec2* points, int count, const Vec2& p, Vec2* outPoint, int* outIndex) {
  if (count < 2) return 0.0;
  return polylineNearestScan(points, count, p, outPoint, outIndex, seg2NearestPointPts);
}

double seg2ListNearest(const Vec2& p, const Segment2* segs, int count, int* outIndex) {
  double best = 1e10;
  *outIndex = 0;
  for (int i = 0; i < count; ++i) {
    double d = seg2PointDistance(p, segs[i]);
    if (d < best) {
      best = d;
      *outIndex = i;
    }
  }
  return best;
}

double seg2ListNearestPoint(const Vec2& p, const Segment2* segs, int count, int* outIndex, Vec2* outPoint) {
  // When no distance is below 1e10, as with an empty array, outPoint stays unwritten although
  // outIndex is 0.
  double best = 1e10;
  *outIndex = 0;
  for (int i = 0; i < count; ++i) {
    Vec2 q;
    double d = seg2NearestPoint(p, segs[i], &q);
    if (d < best) {
      best = d;
      *outIndex = i;
      *outPoint = q;
    }
  }
  return best;
}

int seg2ListIsClosed(const Segment2* segs, int count) {
  if (count <= 0) return 0;
  return vec2SameWithinTol(segs[0].x1, segs[0].y1, segs[count - 1].x2, segs[count - 1].y2) ? 1 : 0;
}

int seg2ListOrientation(const Segment2* segs, int count) {
  if (count <= 1) return 0;
  double s = 0.0;
  for (int i = 0; i < count; ++i) {
    const Segment2& next = segs[(i + 1) % count];
    const Segment2& prev = segs[(i + count - 1) % count];
    // Shoelace sum over the start points, equal to twice the signed area. The counter-clockwise
    // unit square from (0, 0) gives 0 + 1 + 1 + 0 = 2.
    s += segs[i].x1 * (next.y1 - prev.y1);
  }
  if (std::fabs(s) < kGeomTol) return 0;
  return s < 0.0 ? -1 : 1;
}

int seg2ListWinding(const Segment2* segs, int count, const Vec2& p) {
  if (count <= 0) return 0;
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    // The angle under which the segment is seen from p: the turn from the
    // direction p->start to the direction p->end.
    double ax = segs[i].x1 - p.x, ay = segs[i].y1 - p.y;
    double bx = segs[i].x2 - p.x, by = segs[i].y2 - p.y;
    // The third point is a + b so that the second leg is exactly b. Around an inside point the
    // turns add up to a full 2 pi; outside they cancel. At the middle of a square's edge that edge
    // gives 0 and the others pi, so the point counts as wound.
    sum += vec2TurnAngle(0.0, 0.0, ax, ay, ax + bx, ay + by);
  }
  if (sum < -0.01) return -1;
  if (sum > 0.01) return 1;
  return 0;
}

int seg2IntersectDegenerate(const Segment2& s1, const Segment2& s2, Vec2* out) {
  bool d1 = seg2IsDegenerate(s1), d2 = seg2IsDegenerate(s2);
  if (d1 && d2) {
    if (!vec2SameWithinTol(s1.x1, s1.y1, s2.x1, s2.y1)) return 0;
    *out = {s1.x1, s1.y1};
    return 1;
  }
  if (d2) {
    Vec2 p{s2.x1, s2.y1};
    if (!(seg2PointDistance(p, s1) < kGeomTol)) return 0;
    *out = p;
    return 1;
  }
  if (d1) {
    Vec2 p{s1.x1, s1.y1};
    if (!(seg2PointDistance(p, s2) < kGeomTol)) return 0;
    *out = p;
    return 1;
  }
  return 0;
}

int seg2LineIntersect(const Segment2& s1, const Segment2& s2, Vec2* out) {
  if (seg2IsDegenerate(s1) || seg2IsDegenerate(s2)) return seg2IntersectDegenerate(s1, s2, out);
  double l1 = std::sqrt((s1.y2 - s1.y1) * (s1.y2 - s1.y1) + (s1.x1 - s1.x2) * (s1.x1 - s1.x2));
  double l2 = std::sqrt((s2.y2 - s2.y1) * (s2.y2 - s2.y1) + (s2.x1 - s2.x2) * (s2.x1 - s2.x2));
  if (l1 < kGeomTol || l2 < kGeomTol) return 0;
  // Each line is written as unit normal times point = offset, and the pair is solved by Cramer's
  // rule. With unit normals det is the sine of the angle between the lines, so its tolerance
  // doesn't depend on segment length.
  Vec2 u{(s1.y2 - s1.y1) / l1, (s1.x1 - s1.x2) / l1};
  Vec2 w{(s2.y2 - s2.y1) / l2, (s2.x1 - s2.x2) / l2};
  double c = u.x * s1.x1 + u.y * s1.y1;
  double e = w.x * s2.x1 + w.y * s2.y1;
  double det = u.x * w.y - u.y * w.x;
  double nx = c * w.y - e * u.y;
  double ny = e * u.x - c * w.x;
  if (std::fabs(det) >= kGeomTol) {
    *out = {nx / det, ny / det};
    return 1;
  }
  // For parallel lines both numerators vanish only when the offsets agree too, which means one
  // common line.
  return (std::fabs(nx) < kGeomTol && std::fabs(ny) < kGeomTol) ? -1 : 0;
}

int seg2Intersect(const Segment2& s1, const Segment2& s2, Vec2* out) {
  *out = {0.0, 0.0};
  int r = seg2LineIntersect(s1, s2, out);
  if (r == 0) return 0;
  // On a miss out still holds the point where the lines meet, so callers must go by the return
  // value.
  if (r == 1) return (seg2BoxContains(*out, s1) && seg2BoxContains(*out, s2)) ? 1 : 0;
  // Collinear: compare along the first segment's longer extent.
  bool alongX = std::fabs(s1.y2 - s1.y1) <= std::fabs(s1.x2 - s1.x1);
  auto key = [alongX](double x, double y) { return alongX ? x : y; };
  struct End {
    double k;
    Vec2 p;
  };
  auto sorted = [&](const Segment2& s, End* lo, End* hi) {
    End a{key(s.x1, s.y1), {s.x1, s.y1}}, b{key(s.x2, s.y2), {s.x2, s.y2}};
    if (b.k < a.k) {
      *lo = b;
      *hi = a;
    } else {
      *lo = a;
      *hi = b;
    }
  };
  End lo1, hi1, lo2, hi2;
  sorted(s1, &lo1, &hi1);
  sorted(s2, &lo2, &hi2);
  // Touching ends must be tested before the overlap below, which would also accept them: extents
  // 0..1 and 1..3 share only 1 and give a point, not -1.
  if (mathNearlyEqual(lo1.k, hi2.k)) {
    *out = lo1.p;
    return 1;
  }
  if (mathNearlyEqual(lo2.k, hi1.k)) {
    *out = lo2.p;
    return 1;
  }
  if (lo1.k <= hi2.k && lo2.k <= hi1.k) return -1;
  return 0;
}

int seg2LineCircle(const Segment2& s, const Circle2& circle, Vec2* first, Vec2* second) {
  if (seg2IsDegenerate(s)) return 0;
  const double cx = circle.centre.x, cy = circle.centre.y, r = circle.radius;
  double d = seg2LineDistance(cx, cy, s);
  if (d > r + kGeomTol) return 0;
  if (std::fabs(d - r) < kGeomTol) {
    double fx = 0.0, fy = 0.0;
    if (!seg2FootPoint(s, cx, cy, &fx, &fy)) return 0;
    *first = {fx, fy};
    return 1;
  }
  // A vertical line has no slope, so it is solved for y, lower point first. For x = 3 and radius 5
  // about the origin, h is 4 and the points are (3, -4) and (3, 4).
  if (std::fabs(s.x1 - s.x2) < kGeomTol) {
    double q = r * r - (s.x1 - cx) * (s.x1 - cx);
    if (q < 0.0) return 0;
    double h = std::sqrt(q);
    *first = {s.x1, cy - h};
    if (h < kGeomTol) return 1;
    *second = {s.x2, cy + h};
    return 2;
  }
  double m = (s.y2 - s.y1) / (s.x2 - s.x1);
  double k = (s.x1 * s.y2 - s.x2 * s.y1) / (s.x1 - s.x2);
  double o = (cy - k) * m + cx;
  double D = r * r * (1 + m * m) - (m * cx + k - cy) * (m * cx + k - cy);
  if (D < 0.0) return 0;
  double rootD = std::sqrt(D);
  double xa = (o - rootD) / (1 + m * m), xb = (o + rootD) / (1 + m * m);
  // The step below divides by m, so a nearly horizontal line takes its y straight from the
  // intercept k.
  if (std::fabs(m) < kGeomTol) {
    *first = {xa, k};
    if (rootD < kGeomTol) return 1;
    *second = {xb, k};
    return 2;
  }
  double n = 1.0 / m, A = cy - k;
  double E = r * r * (1 + n * n) - (n * A - cx) * (n * A - cx);
  if (E < 0.0) return 0;
  double rootE = std::sqrt(E);
  double ya = k + (n * cx + A - rootE) / (1 + n * n);
  double yb = k + (n * cx + A + rootE) / (1 + n * n);
  // The smaller x goes with the smaller y on a rising line, the larger on a falling one.
  if (m > 0.0) {
    *first = {xa, ya};
    *second = {xb, yb};
  } else {
    *first = {xa, yb};
    *second = {xb, ya};
  }
  return 2;
}

int seg2CircleIntersect(const Segment2& s, const Circle2& c, Vec2 out[2]) {
  Vec2 p[2];
  int n = seg2LineCircle(s, c, &p[0], &p[1]);
  if (n == 0) return 0;
  if (n == 1) {
    if (!seg2BoxContains(p[0], s)) return 0;
    out[0] = p[0];
    return -1;
  }
  // A result of 1 here means a secant with one point on the segment, which callers can tell from
  // the tangent's -1.
  int kept = 0;
  for (int i = 0; i < 2; ++i)
    if (seg2BoxContains(p[i], s)) out[kept++] = p[i];
  return kept;
}
