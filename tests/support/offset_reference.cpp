/*
 * Measures segments and chains by testing every pair, with no spatial index. Orientation signs
 * decide whether segments touch or cross, and clamped projections supply the distances when they
 * don't. The chain functions fold these pair results into a minimum, a sampled maximum, a list of
 * crossings or a count. Winding and area read the same segment lists, but rely on them being
 * closed and consistently directed, as polygon builds them.
 */
#include "support/offset_reference.h"

#include <algorithm>
#include <cmath>

namespace offref {

namespace {

// Twice the signed area of triangle a, b, c: positive when c lies left of a to b. Widening before
// the subtraction keeps rounding from flipping the sign of nearly collinear points.
long double orient(P a, P b, P c) {
  return (static_cast<long double>(b.x) - a.x) * (static_cast<long double>(c.y) - a.y) -
         (static_cast<long double>(b.y) - a.y) * (static_cast<long double>(c.x) - a.x);
}

int sign(long double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// A bounding-box test only, so it proves p is on the segment only once orient has returned zero.
bool within(P a, P b, P p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

double dist(P a, P b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

double pointSeg(P p, const S& s) {
  long double dx = static_cast<long double>(s.b.x) - s.a.x, dy = static_cast<long double>(s.b.y) - s.a.y;
  long double len2 = dx * dx + dy * dy;
  // A segment of zero length has no direction to project on, and the division below would be 0/0.
  if (len2 == 0) return dist(p, s.a);
  long double t = ((p.x - static_cast<long double>(s.a.x)) * dx + (p.y - static_cast<long double>(s.a.y)) * dy) / len2;
  t = std::max<long double>(0, std::min<long double>(1, t));
  long double fx = s.a.x + t * dx, fy = s.a.y + t * dy;
  return static_cast<double>(std::sqrt((p.x - fx) * (p.x - fx) + (p.y - fy) * (p.y - fy)));
}

bool meet(const S& s, const S& t) {
  int o1 = sign(orient(s.a, s.b, t.a)), o2 = sign(orient(s.a, s.b, t.b));
  int o3 = sign(orient(t.a, t.b, s.a)), o4 = sign(orient(t.a, t.b, s.b));
  // Strictly opposite signs on both segments mean a crossing of interiors; the four tests after it
  // catch touching ends and collinear overlap.
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  if (o1 == 0 && within(s.a, s.b, t.a)) return true;
  if (o2 == 0 && within(s.a, s.b, t.b)) return true;
  if (o3 == 0 && within(t.a, t.b, s.a)) return true;
  if (o4 == 0 && within(t.a, t.b, s.b)) return true;
  return false;
}

double segSeg(const S& s, const S& t) {
  if (meet(s, t)) return 0.0;
  // Segments that don't meet are closest at an end of one of them, so four point distances
  // suffice.
  return std::min(std::min(pointSeg(s.a, t), pointSeg(s.b, t)), std::min(pointSeg(t.a, s), pointSeg(t.b, s)));
}

double segChain(const S& s, const std::vector<S>& chain) {
  // An empty chain leaves the result infinite.
  double best = INFINITY;
  for (const S& t : chain) best = std::min(best, segSeg(s, t));
  return best;
}

// Needs samples of at least 1. The distance changes no faster than the point moves, so the true
// maximum exceeds the result by at most half the sample spacing.
double segChainMax(const S& s, const std::vector<S>& chain, int samples) {
  double worst = 0.0;
  for (int k = 0; k <= samples; ++k) {
    double f = static_cast<double>(k) / samples;
    P p{s.a.x + f * (s.b.x - s.a.x), s.a.y + f * (s.b.y - s.a.y)};
    double best = INFINITY;
    for (const S& t : chain) best = std::min(best, pointSeg(p, t));
    worst = std::max(worst, best);
  }
  return worst;
}

namespace {

bool properCross(const S& s, const S& t, double endTol, P* x) {
  // Crossings close to an end are rejected first, so a joint shared by neighbouring segments isn't
  // reported.
  if (pointSeg(s.a, t) < endTol || pointSeg(s.b, t) < endTol || pointSeg(t.a, s) < endTol ||
      pointSeg(t.b, s) < endTol)
    return false;
  int o1 = sign(orient(s.a, s.b, t.a)), o2 = sign(orient(s.a, s.b, t.b));
  int o3 = sign(orient(t.a, t.b, s.a)), o4 = sign(orient(t.a, t.b, s.b));
  if (!(o1 * o2 < 0 && o3 * o4 < 0)) return false;
  long double a1 = orient(t.a, t.b, s.a), a2 = orient(t.a, t.b, s.b);
  // The signs of a1 and a2 differ, so the divisor isn't zero. For s from (0,0) to (4,0) and t from
  // (1,-1) to (1,1), a1 = 2 and a2 = -6, so f = 0.25 and x = 1.
  long double f = a1 / (a1 - a2);
  x->x = static_cast<double>(s.a.x + f * (static_cast<long double>(s.b.x) - s.a.x));
  x->y = static_cast<double>(s.a.y + f * (static_cast<long double>(s.b.y) - s.a.y));
  return true;
}

}  // namespace

std::vector<Crossing> selfCrossings(const std::vector<S>& chain, double endTol) {
  std::vector<Crossing> out;
  for (size_t i = 0; i < chain.size(); ++i)
    for (size_t j = i + 1; j < chain.size(); ++j) {
      P x;
      if (properCross(chain[i], chain[j], endTol, &x)) out.push_back({static_cast<int>(i), static_cast<int>(j), x});
    }
  return out;
}

std::vector<Crossing> chainCrossings(const std::vector<S>& chain, const std::vector<S>& contour, double endTol) {
  std::vector<Crossing> out;
  for (size_t i = 0; i < chain.size(); ++i)
    for (size_t j = 0; j < contour.size(); ++j) {
      P x;
      if (properCross(chain[i], contour[j], endTol, &x)) out.push_back({static_cast<int>(i), static_cast<int>(j), x});
    }
  return out;
}

int nonNeighbourMeetings(const std::vector<S>& closed) {
  const size_t n = closed.size();
  int count = 0;
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 2; j < n; ++j) {
      // The first and last segments are neighbours through the closing joint. With four segments
      // only the pairs 0-2 and 1-3 are tested.
      if (i == 0 && j == n - 1) continue;
      if (meet(closed[i], closed[j])) ++count;
    }
  return count;
}

int winding(const std::vector<S>& closed, P p) {
  int w = 0;
  for (const S& s : closed) {
    // Each edge includes its lower end and excludes its upper one, so a vertex level with p isn't
    // counted twice, and horizontal edges add nothing.
    if (s.a.y <= p.y) {
      if (s.b.y > p.y && orient(s.a, s.b, p) > 0) ++w;
    } else if (s.b.y <= p.y && orient(s.a, s.b, p) < 0) {
      --w;
    }
  }
  return w;
}

double area(const std::vector<S>& closed) {
  long double a = 0;
  // Shoelace sum; it depends on the choice of origin unless the chain closes.
  for (const S& s : closed) a += static_cast<long double>(s.a.x) * s.b.y - static_cast<long double>(s.b.x) * s.a.y;
  return static_cast<double>(a / 2);
}

std::vector<S> polygon(const std::vector<P>& pts) {
  std::vector<S> out;
  for (size_t i = 0; i < pts.size(); ++i) out.push_back({pts[i], pts[(i + 1) % pts.size()]});
  return out;
}

std::vector<S> polyline(const std::vector<P>& pts) {
  std::vector<S> out;
  // Writing i + 1 on the left avoids the unsigned wrap of size() - 1 for an empty list.
  for (size_t i = 0; i + 1 < pts.size(); ++i) out.push_back({pts[i], pts[i + 1]});
  return out;
}

}  // namespace offref
