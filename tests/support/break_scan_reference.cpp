/*
 * Keeps ordered index spans, finds where a path crosses plan lines, and splices loops into paths.
 * The scan asks crossPlan about each segment and line it reaches, then either snaps the crossing
 * to an existing point or inserts a new one into its own copy of the path. Decisions within a
 * small margin of a threshold set the unsure flag, so a caller can tell a close call from a clear
 * result.
 */
#include "support/break_scan_reference.h"

#include <algorithm>
#include <cmath>

namespace breakref {

size_t insert(std::vector<Span>& list, int first, int last) {
  // Entries with an equal first index stay ahead of the new one. Inserting 3..12 between {0, 4}
  // and {10, 14} gives position 1 and the span {4, 10}.
  size_t pos = 0;
  while (pos < list.size() && !(list[pos].first > first)) ++pos;
  if (pos < list.size()) last = std::min(last, list[pos].first);
  if (pos > 0) first = std::max(first, list[pos - 1].last);
  list.insert(list.begin() + static_cast<long>(pos), Span{first, last});
  return pos;
}

void splitOverlaps(std::vector<Span>& list) {
  for (size_t i = 1; i < list.size(); ++i) {
    if (list[i].first < list[i - 1].last) {
      // Spans {0, 7} and {4, 9} sum to 11 and meet at 5, giving {0, 5} and {5, 9}.
      const long sum = long(list[i - 1].last) + long(list[i].first);
      const int meet = int(sum / 2);  // C++ division truncates toward zero
      list[i - 1].last = meet;
      list[i].first = meet;
    }
  }
}

std::set<int> covered(const std::vector<Span>& list) {
  std::set<int> out;
  for (const Span& s : list)
    for (int i = s.first; i <= s.last; ++i) out.insert(i);
  return out;
}

namespace {

V3 sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const V3& a) { return std::sqrt(dot(a, a)); }
double planNorm(const V3& a) { return std::sqrt(a.x * a.x + a.y * a.y); }
double cross2(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

// a0 turned toward a1 by `angle` in their common plane.
V3 turn(const V3& a0, const V3& a1, double angle) {
  const double c = std::max(-1.0, std::min(1.0, dot(a0, a1)));
  V3 u{a1.x - c * a0.x, a1.y - c * a0.y, a1.z - c * a0.z};
  const double l = norm(u);
  // Parallel or opposite axes leave no perpendicular part, so no plane to turn in is defined and
  // the start axis is kept.
  if (l < 1e-12) return a0;
  u = {u.x / l, u.y / l, u.z / l};
  return {std::cos(angle) * a0.x + std::sin(angle) * u.x, std::cos(angle) * a0.y + std::sin(angle) * u.y,
          std::cos(angle) * a0.z + std::sin(angle) * u.z};
}

bool near(double v, double threshold) { return std::fabs(v - threshold) < 1e-6; }

}  // namespace

Crossing crossPlan(const V3& a, const V3& b, const Line& l, double margin, double* x, double* y) {
  const double dx = b.x - a.x, dy = b.y - a.y, ex = l.x1 - l.x0, ey = l.y1 - l.y0;
  const double n1 = std::hypot(dx, dy), n2 = std::hypot(ex, ey);
  if (n2 < 1e-9) return kUnsure;
  // Distance of the segment's ends from the line.
  const double da = cross2(ex, ey, a.x - l.x0, a.y - l.y0) / n2;
  const double db = cross2(ex, ey, b.x - l.x0, b.y - l.y0) / n2;
  // The cross product is n1 * n2 times the sine of the angle, so this compares the angle alone,
  // whatever the lengths. Leaving here also keeps den below away from zero.
  if (n1 < 1e-9 || std::fabs(cross2(dx, dy, ex, ey)) < 1e-4 * n1 * n2) {
    if ((da > margin && db > margin) || (da < -margin && db < -margin)) return kNone;
    return kUnsure;
  }
  const double den = cross2(dx, dy, ex, ey);
  const double s = cross2(l.x0 - a.x, l.y0 - a.y, ex, ey) / den;
  const double u = cross2(l.x0 - a.x, l.y0 - a.y, dx, dy) / den;
  // The parameters are scaled to lengths so that the margin is a distance along each segment, not
  // a fraction of it.
  const double sl = s * n1, ul = u * n2;
  if (sl < -margin || sl > n1 + margin || ul < -margin || ul > n2 + margin) return kNone;
  if (sl < margin || sl > n1 - margin || ul < margin || ul > n2 - margin) return kUnsure;
  *x = a.x + s * dx;
  *y = a.y + s * dy;
  return kCross;
}

ScanResult scan(const std::vector<Point>& input, const std::vector<Line>& lines, int capacity) {
  ScanResult r;
  // The scan works on this copy, and the break indices refer to it with its inserted points, not
  // to the input.
  r.path = input;
  std::vector<Point>& p = r.path;
  size_t i = 1;
  while (i < p.size()) {
    if (p[i - 1].link || p[i].link) {
      ++i;
      continue;
    }
    size_t next = i + 1;
    for (const Line& l : lines) {
      double cx = 0, cy = 0;
      const Crossing c = crossPlan(p[i - 1].p, p[i].p, l, 1e-6, &cx, &cy);
      if (c == kUnsure) r.unsure = true;
      if (c != kCross) continue;
      // Tested before any insertion, so a crossing that no longer fits in the list leaves the path
      // unchanged.
      if (int(r.breaks.size()) >= capacity) return r;
      // Copies are needed because the insertion below can reallocate the vector and shift its
      // points.
      const Point a = p[i - 1], b = p[i];
      const V3 d = sub(b.p, a.p);
      const double plan = planNorm(d);
      V3 x = a.p;
      if (plan >= 1e-5) {
        const double t = std::hypot(cx - a.p.x, cy - a.p.y) / plan;
        x = {cx, cy, a.p.z + t * d.z};
      }
      const double len = norm(d), along = norm(sub(x, a.p));
      V3 axis = a.a;
      double param = a.t;
      if (len >= 1e-5) {
        const double share = std::min(1.0, along / len);
        const double angle = std::acos(std::max(-1.0, std::min(1.0, dot(a.a, b.a))));
        const V3 turned = turn(a.a, b.a, angle * share);
        // An axis turned to within 1e-5 of vertical has no usable plan direction; the axis of the
        // segment's start stays instead.
        if (std::hypot(turned.x, turned.y) >= 1e-5) axis = turned;
        param += along * (b.t - a.t) / len;
      }
      const size_t last = p.size() - 1;
      const double d0 = norm(sub(a.p, x)), d1 = norm(sub(b.p, x));
      // The same four thresholds choose the break's place below, so a value this near to one could
      // fall either way through rounding.
      if (near(param, p[0].t + 1.0) || near(param, p[last].t - 1.0) || near(d0, 0.01) || near(d1, 0.01))
        r.unsure = true;
      size_t index;
      bool atSegment = true;
      // The tests run in order of precedence: the path's ends by parameter, then the segment's
      // ends by distance, and only then a new point.
      if (param < p[0].t + 1.0) {
        index = 0;
        atSegment = false;
      } else if (param > p[last].t - 1.0) {
        index = last;
        atSegment = false;
      } else if (d0 < 0.01) {
        index = i - 1;
      } else if (d1 < 0.01) {
        index = i;
      } else {
        // Searching from the back puts the new point directly behind the last one whose parameter
        // is smaller by more than 1e-5.
        index = p.size();
        while (index > 0 && !(p[index - 1].t < param - 1e-5)) --index;
        p.insert(p.begin() + long(index), Point{x, axis, param, 0, 1, 1});
      }
      // Keeps the breaks ascending; an index that is already present is entered again.
      r.breaks.insert(std::upper_bound(r.breaks.begin(), r.breaks.end(), int(index)), int(index));
      // A crossing inserted at index 5 gives next = 7, so the remainder from 5 to 6 is not scanned
      // again. A break at the path's end moves next past the last point and ends the scan, while
      // one at the path's start just goes on to the following segment.
      if (atSegment || index + 1 > i) next = index + 2;
      break;
    }
    i = next;
  }
  return r;
}

std::vector<Point> splice(const std::vector<Point>& path, int k, const std::vector<Point>& loop) {
  std::vector<Point> out(path.begin(), path.begin() + k);
  // Needs k of at least 1 and a loop that is not empty. With parameters 0, 1, 2, k = 2 and loop
  // parameters 0.5, 1, the result is 0, 1, 1.5, 2, 3.
  const double base = path[size_t(k) - 1].t, lift = loop.back().t;
  for (Point q : loop) {
    q.t = base + q.t;
    q.byte = 1;
    out.push_back(q);
  }
  for (size_t i = size_t(k); i < path.size(); ++i) {
    Point q = path[i];
    q.t += lift;
    out.push_back(q);
  }
  return out;
}

}  // namespace breakref
