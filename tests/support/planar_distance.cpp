/*
 * Computes plane distances and crossings in plain double arithmetic. Distances build up from point
 * to segment, to segment pairs, to whole contours by taking minima, and a pair that touches or
 * crosses short-circuits to zero. Contours are unordered segment lists for this purpose, whereas
 * insidePolygon and polylineAt work on points and depend on their order.
 */
#include "planar_distance.h"

#include <algorithm>
#include <cmath>

namespace planar {

namespace {

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// Sign of the turn a -> b -> c: +1 left, -1 right, 0 collinear.
int orient(Pt a, Pt b, Pt c) {
  double v = cross(b.x - a.x, b.y - a.y, c.x - a.x, c.y - a.y);
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Checks only the bounding box, so callers first establish that p is collinear with s.
bool onSegment(Pt p, const Seg& s) {
  return std::min(s.x1, s.x2) <= p.x && p.x <= std::max(s.x1, s.x2) && std::min(s.y1, s.y2) <= p.y &&
         p.y <= std::max(s.y1, s.y2);
}

}  // namespace

double pointSegment(Pt p, const Seg& s) {
  double dx = s.x2 - s.x1, dy = s.y2 - s.y1;
  double len2 = dx * dx + dy * dy;
  // A segment of zero length keeps t at 0, which makes the result the distance to its single
  // point.
  double t = len2 > 0 ? ((p.x - s.x1) * dx + (p.y - s.y1) * dy) / len2 : 0.0;
  t = std::max(0.0, std::min(1.0, t));
  return std::hypot(s.x1 + t * dx - p.x, s.y1 + t * dy - p.y);
}

double segmentSegment(const Seg& a, const Seg& b) {
  Pt a1{a.x1, a.y1}, a2{a.x2, a.y2}, b1{b.x1, b.y1}, b2{b.x2, b.y2};
  int o1 = orient(a1, a2, b1), o2 = orient(a1, a2, b2), o3 = orient(b1, b2, a1), o4 = orient(b1, b2, a2);
  if (o1 * o2 < 0 && o3 * o4 < 0) return 0.0;
  // A zero orientation alone only places the point on the infinite line, hence the paired extent
  // check.
  if ((o1 == 0 && onSegment(b1, a)) || (o2 == 0 && onSegment(b2, a)) || (o3 == 0 && onSegment(a1, b)) ||
      (o4 == 0 && onSegment(a2, b)))
    return 0.0;
  return std::min(std::min(pointSegment(b1, a), pointSegment(b2, a)),
                  std::min(pointSegment(a1, b), pointSegment(a2, b)));
}

double pointContour(Pt p, const std::vector<Seg>& contour) {
  // Stays infinite for an empty contour, so any real distance compares as smaller.
  double best = INFINITY;
  for (const Seg& s : contour) best = std::min(best, pointSegment(p, s));
  return best;
}

double segmentContour(const Seg& s, const std::vector<Seg>& contour) {
  double best = INFINITY;
  for (const Seg& c : contour) best = std::min(best, segmentSegment(s, c));
  return best;
}

bool properCrossing(const Seg& a, const Seg& b, Pt* x) {
  Pt a1{a.x1, a.y1}, a2{a.x2, a.y2}, b1{b.x1, b.y1}, b2{b.x2, b.y2};
  // Touching ends and parallel segments give a zero or positive product and are refused, leaving
  // *x unwritten.
  if (!(orient(a1, a2, b1) * orient(a1, a2, b2) < 0 && orient(b1, b2, a1) * orient(b1, b2, a2) < 0)) return false;
  double rx = a.x2 - a.x1, ry = a.y2 - a.y1, sx = b.x2 - b.x1, sy = b.y2 - b.y1;
  // Solves a1 + t r = b1 + u s for t by crossing both sides with s. For a from (0,0) to (4,0) and
  // b from (3,-1) to (3,1), t = 6 / 8 = 0.75, so x = 3.
  double t = cross(b.x1 - a.x1, b.y1 - a.y1, sx, sy) / cross(rx, ry, sx, sy);
  *x = {a.x1 + t * rx, a.y1 + t * ry};
  return true;
}

bool insidePolygon(Pt p, const std::vector<Pt>& polygon) {
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Pt& a = polygon[i];
    const Pt& b = polygon[j];
    // Even-odd rule on a ray towards +x. The height comparison comes first because it also rules
    // out horizontal edges, whose division would be by zero.
    if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) inside = !inside;
  }
  return inside;
}

// t is a length along the line, not a fraction. For (0,0), (3,0), (3,4) and t = 5, the first
// segment uses up 3 and the remaining 2 of 4 gives (3,2). Values outside the line clamp to its
// ends.
Pt polylineAt(const std::vector<Pt>& points, double t) {
  for (size_t i = 1; i < points.size(); ++i) {
    double len = std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
    if (t <= len || i + 1 == points.size()) {
      double f = len > 0 ? std::min(std::max(t / len, 0.0), 1.0) : 0.0;
      return {points[i - 1].x + f * (points[i].x - points[i - 1].x), points[i - 1].y + f * (points[i].y - points[i - 1].y)};
    }
    t -= len;
  }
  return points.empty() ? Pt{0, 0} : points.front();
}

std::vector<Seg> polyline(const std::vector<Pt>& points) {
  std::vector<Seg> s;
  for (size_t i = 0; i + 1 < points.size(); ++i)
    s.push_back({points[i].x, points[i].y, points[i + 1].x, points[i + 1].y});
  return s;
}

std::vector<Seg> polygon(const std::vector<Pt>& points) {
  std::vector<Seg> s = polyline(points);
  // A single point gets no closing segment; two points give one segment each way.
  if (points.size() > 1) s.push_back({points.back().x, points.back().y, points.front().x, points.front().y});
  return s;
}

}  // namespace planar
