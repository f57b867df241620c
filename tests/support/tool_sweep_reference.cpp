/*
 * Builds convex solids and measures how near a tool axis comes to them, at one pose or over a
 * whole move. Distances build up in layers: point to triangle, to solid, to scene, then a march
 * along the axis, then a march along the move. Both marches choose their step from the room left
 * above a threshold, because a distance cannot change faster than the point moves. restHeight
 * bisects on the pose distance. A solid has to pass through finish before it is measured, since
 * the scene search relies on its box.
 */
#include "support/tool_sweep_reference.h"

#include <algorithm>
#include <cmath>

namespace toolsweep {

namespace {

P3 add(const P3& a, const P3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 mul(double k, const P3& a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(const P3& a, const P3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(const P3& a) { return std::sqrt(dot(a, a)); }

// Closest point of the triangle to p, by the regions of its corners, edges
// and face.
P3 closestOnTriangle(const P3& p, const Tri& t) {
  const P3 ab = sub(t.b, t.a), ac = sub(t.c, t.a), ap = sub(p, t.a);
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  // p lies behind a along both sides, so corner a is nearest. The tests at b and c work the same
  // way.
  if (d1 <= 0 && d2 <= 0) return t.a;
  const P3 bp = sub(p, t.b);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0 && d4 <= d3) return t.b;
  // vc, vb and va are the unscaled weights of corners c, b and a. One at or below zero puts p on
  // the outer side of the opposite edge, and the d values then place it along that edge: d1 = 3
  // and d3 = -1 give 3/4 of the way from a to b.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0 && d1 >= 0 && d3 <= 0) return add(t.a, mul(d1 / (d1 - d3), ab));
  const P3 cp = sub(p, t.c);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0 && d5 <= d6) return t.c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0 && d2 >= 0 && d6 <= 0) return add(t.a, mul(d2 / (d2 - d6), ac));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
    return add(t.b, mul((d4 - d3) / ((d4 - d3) + (d5 - d6)), sub(t.c, t.b)));
  const double den = 1.0 / (va + vb + vc);
  return add(t.a, add(mul(vb * den, ab), mul(vc * den, ac)));
}

double boxDistance(const Solid& s, const P3& p) {
  // At most one of the two differences is positive, and neither is within the slab: for 0 to 10, p
  // at 13 gives 3 and p at 4 gives 0.
  const double dx = std::max({s.lo.x - p.x, 0.0, p.x - s.hi.x});
  const double dy = std::max({s.lo.y - p.y, 0.0, p.y - s.hi.y});
  const double dz = std::max({s.lo.z - p.z, 0.0, p.z - s.hi.z});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

P3 fround(const P3& p) {
  return {static_cast<double>(static_cast<float>(p.x)), static_cast<double>(static_cast<float>(p.y)),
          static_cast<double>(static_cast<float>(p.z))};
}

void finish(Solid& s) {
  // Starts inverted so that the first corner sets both ends. A solid without triangles keeps this
  // box; its distance overflows to infinity and sceneDistance passes it over.
  s.lo = {1e300, 1e300, 1e300};
  s.hi = {-1e300, -1e300, -1e300};
  for (Tri& t : s.tris)
    for (P3* q : {&t.a, &t.b, &t.c}) {
      *q = fround(*q);  // as a part file holds them
      s.lo = {std::min(s.lo.x, q->x), std::min(s.lo.y, q->y), std::min(s.lo.z, q->z)};
      s.hi = {std::max(s.hi.x, q->x), std::max(s.hi.y, q->y), std::max(s.hi.z, q->z)};
    }
}

P3 blendAxis(const P3& a0, const P3& a1, double t) {
  const P3 v = add(mul(1 - t, a0), mul(t, a1));
  const double n = norm(v);
  // Opposite axes cancel at t = 0.5 and leave no direction to normalize, so the first axis is
  // used.
  return n > 1e-12 ? mul(1.0 / n, v) : a0;
}

}  // namespace

// Cuts a large square on each plane by all the other planes; what remains is that plane's face.
// extent must reach past the face from the plane's point nearest the origin, or the square's own
// border shows up in the solid.
Solid convexSolid(const std::vector<Plane>& input, double extent) {
  Solid s;
  // Scaling d along with the normal makes it a true distance: n = (0, 0, 2) with d = 10 becomes
  // (0, 0, 1) with d = 5.
  for (const Plane& q : input) {
    const double n = norm(q.n);
    s.planes.push_back({mul(1.0 / n, q.n), q.d / n});
  }
  for (size_t i = 0; i < s.planes.size(); ++i) {
    const Plane& pl = s.planes[i];
    // Picks an axis well away from the normal, so the cross product is not near zero and can be
    // normalized.
    const P3 helper = std::fabs(pl.n.x) < 0.6 ? P3{1, 0, 0} : P3{0, 1, 0};
    P3 u = cross(pl.n, helper);
    u = mul(1.0 / norm(u), u);
    const P3 v = cross(pl.n, u);  // u x v = n: the square runs counter-clockwise seen from outside
    const P3 c = mul(pl.d, pl.n);
    std::vector<P3> poly = {add(c, add(mul(-extent, u), mul(-extent, v))), add(c, add(mul(extent, u), mul(-extent, v))),
                            add(c, add(mul(extent, u), mul(extent, v))), add(c, add(mul(-extent, u), mul(extent, v)))};
    for (size_t j = 0; j < s.planes.size() && poly.size() >= 3; ++j) {
      if (j == i) continue;
      const Plane& cut = s.planes[j];
      std::vector<P3> kept;
      for (size_t k = 0; k < poly.size(); ++k) {
        const P3& a = poly[k];
        const P3& b = poly[(k + 1) % poly.size()];
        const double fa = dot(cut.n, a) - cut.d, fb = dot(cut.n, b) - cut.d;
        if (fa <= 0) kept.push_back(a);
        // Only a strict change of side adds a point, because a corner on the plane is already kept
        // above. With fa = -1 and fb = 3 the cut lies 1/4 of the way from a to b.
        if ((fa < 0 && fb > 0) || (fa > 0 && fb < 0)) kept.push_back(add(a, mul(fa / (fa - fb), sub(b, a))));
      }
      poly.swap(kept);
    }
    for (size_t k = 1; k + 1 < poly.size(); ++k) s.tris.push_back({poly[0], poly[k], poly[k + 1]});
  }
  finish(s);
  return s;
}

Solid boxSolid(const P3& lo, const P3& hi) {
  Solid s;
  s.planes = {{{1, 0, 0}, hi.x}, {{-1, 0, 0}, -lo.x}, {{0, 1, 0}, hi.y},
              {{0, -1, 0}, -lo.y}, {{0, 0, 1}, hi.z}, {{0, 0, -1}, -lo.z}};
  // Bits 1, 2 and 4 of the index choose the high side in x, y and z: corner 5 is (hi.x, lo.y,
  // hi.z).
  auto corner = [&](int i) { return P3{i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z}; };
  // Each face as two triangles counter-clockwise seen from outside.
  const int faces[6][4] = {{1, 3, 7, 5}, {0, 4, 6, 2}, {2, 6, 7, 3}, {0, 1, 5, 4}, {4, 5, 7, 6}, {0, 2, 3, 1}};
  for (const auto& f : faces) {
    s.tris.push_back({corner(f[0]), corner(f[1]), corner(f[2])});
    s.tris.push_back({corner(f[0]), corner(f[2]), corner(f[3])});
  }
  finish(s);
  // Lets pointDistance use the box formula on lo and hi, which finish has just rounded, instead of
  // going through the triangles.
  s.box = true;
  return s;
}

// Points inside or on the surface give 0, so the result tells nothing about how deep a point lies.
double pointDistance(const Solid& s, const P3& p) {
  if (s.box) return boxDistance(s, p);
  bool inside = true;
  for (const Plane& q : s.planes)
    if (dot(q.n, p) > q.d) {
      inside = false;
      break;
    }
  if (inside) return 0.0;
  double best = 1e300;
  for (const Tri& t : s.tris) best = std::min(best, norm(sub(p, closestOnTriangle(p, t))));
  return best;
}

// The box encloses the triangles, so a solid whose box is no nearer than the best so far cannot
// win and skips the costly search. An empty scene gives 1e300.
double sceneDistance(const std::vector<Solid>& scene, const P3& p) {
  double best = 1e300;
  for (const Solid& s : scene)
    if (boxDistance(s, p) < best) best = std::min(best, pointDistance(s, p));
  return best;
}

// Expects a of unit length, so that a step in s is a distance. Below the threshold it returns the
// smallest sampled distance; otherwise a lower bound, not the distance itself.
double poseAxisDistance(const std::vector<Solid>& scene, const ToolRef& tool, const P3& c, const P3& a,
                        double threshold) {
  constexpr double kMinStep = 0.005;
  double least = 1e300;  // smallest distance found below the threshold
  double bound = 1e300;  // lower bound of the distance elsewhere
  for (double s = 0.0;;) {
    const double d = sceneDistance(scene, add(c, mul(s, a)));
    double step;
    if (d < threshold) {
      least = std::min(least, d);
      step = kMinStep;
    } else {
      // Half the room: every point of the step stays at least halfway from
      // the threshold to d.
      step = std::max(0.5 * (d - threshold), kMinStep);
      // With threshold 5 and d = 9 the step is 2, and no point on it can be nearer than 7, the
      // value kept here.
      bound = std::min(bound, std::max(threshold, 0.5 * (d + threshold)));
    }
    if (s >= tool.column) break;
    // Clamped so that the far end of the column gets a sample of its own.
    s = std::min(tool.column, s + step);
  }
  return least < 1e300 ? least : bound;
}

double moveAxisDistance(const std::vector<Solid>& scene, const ToolRef& tool, const P3& p0, const P3& a0,
                        const P3& p1, const P3& a1, double threshold, double minStep) {
  const double len = norm(sub(p1, p0));
  // Shortest length the blend of two unit axes passes through, at t = 0.5; dividing by it bounds
  // the turning rate. The floor in the next line keeps the rate finite for opposite axes.
  const double half = 0.5 * norm(add(a0, a1));
  const double turn = norm(sub(a1, a0)) / std::max(half, 1e-3);
  const double speed = len + tool.column * turn;  // bound of how fast any axis point moves with t
  if (!(speed < 1e300)) return -1.0;              // a non-finite move
  const double tMin = speed > 0 ? std::min(1.0, minStep / speed) : 1.0;
  double least = 1e300;
  for (double t = 0.0;;) {
    const double d = poseAxisDistance(scene, tool, add(p0, mul(t, sub(p1, p0))), blendAxis(a0, a1, t), threshold);
    least = std::min(least, d);
    if (t >= 1.0) break;
    const double room = d - threshold;
    // Moves on by the share of the move that cannot use up the room: speed 20 and room 4 advance t
    // by 0.2. Without room it creeps by tMin, which also makes the loop end.
    t = std::min(1.0, t + (room > 0 && speed > 0 ? std::max(room / speed, tMin) : tMin));
  }
  return least;
}

// Expects the pose at zHigh to be clear, which is not tested, and a single change from blocked to
// clear in the range. The result is the upper end of the last interval: from 0 to 8 with accuracy
// 1 it takes three halvings.
double restHeight(const std::vector<Solid>& scene, const ToolRef& tool, double x, double y, const P3& a,
                  double zLow, double zHigh, double accuracy) {
  auto clear = [&](double z) { return poseAxisDistance(scene, tool, {x, y, z}, a, tool.radius) >= tool.radius; };
  if (clear(zLow)) return zLow;
  while (zHigh - zLow > accuracy) {
    const double m = 0.5 * (zLow + zHigh);
    if (clear(m))
      zHigh = m;
    else
      zLow = m;
  }
  return zHigh;
}

}  // namespace toolsweep
