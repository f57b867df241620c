/*
 * Builds an arc of points about an axis line and gives each a tool axis. clearArc places the
 * points and their summed chord lengths first, because blend needs both: it expresses the end axes
 * in the radial frames of their points, interpolates there by travelled length, and turns each
 * result back to world directions. An axis thus keeps its relation to the radial direction as the
 * arc goes round.
 */
#include "support/clear_arc_reference.h"

#include <algorithm>
#include <cmath>

namespace arcref {

namespace {

V add(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V sub(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V mul(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(V a) { return std::sqrt(dot(a, a)); }
V unit(V a) { return mul(1.0 / norm(a), a); }

struct Frame {
  V x, y, z;
};

// Radial frame at p about the axis line.
Frame radialFrame(V axis, V p) {
  // Taking away the part along the axis leaves the radial direction. This needs a unit axis, and a
  // point on the axis line would leave nothing to normalise.
  V radial = sub(p, mul(dot(p, axis), axis));
  V x = unit(radial);
  return {x, cross(axis, x), axis};
}

V toLocal(const Frame& f, V w) { return {dot(w, f.x), dot(w, f.y), dot(w, f.z)}; }
V toWorld(const Frame& f, V l) { return add(add(mul(l.x, f.x), mul(l.y, f.y)), mul(l.z, f.z)); }

// Great-circle interpolation between unit vectors, share t in [0, 1].
V slerp(V a, V b, double t) {
  double c = std::max(-1.0, std::min(1.0, dot(a, b)));
  double w = std::acos(c);
  // Nearly equal vectors would mean dividing by a sine close to zero.
  if (w < 1e-12) return a;
  double s = std::sin(w);
  return add(mul(std::sin((1 - t) * w) / s, a), mul(std::sin(t * w) / s, b));
}

// Axes from index i0 to i1 of the arc: the end axes given in their frames,
// interpolated by travelled length, back out of each point's frame.
void blend(Arc* arc, V axis, int i0, int i1, V a, V b) {
  V la = toLocal(radialFrame(axis, arc->points[i0]), a);
  V lb = toLocal(radialFrame(axis, arc->points[i1]), b);
  double total = arc->lengths[i1] - arc->lengths[i0];
  for (int k = i0; k <= i1; ++k) {
    double t = total > 0 ? (arc->lengths[k] - arc->lengths[i0]) / total : 0.0;
    // The ends take their given axes directly, free of interpolation error.
    V l = k == i0 ? la : (k == i1 ? lb : slerp(la, lb, t));
    arc->axes[k] = unit(toWorld(radialFrame(axis, arc->points[k]), l));
  }
}

}  // namespace

Arc clearArc(V axis, V start, V end, V startAxis, V endAxis, double step, bool turnPositive) {
  Arc arc;
  V f0 = mul(dot(start, axis), axis), f1 = mul(dot(end, axis), axis);
  double r0 = norm(sub(start, f0)), r1 = norm(sub(end, f1));
  Frame s = radialFrame(axis, start);
  V u1 = unit(sub(end, f1));
  // Angle from the start's radial direction to the end's, about the axis.
  double a = std::atan2(dot(u1, s.y), dot(u1, s.x));
  double total = std::fabs(a);
  double sense = a > 0 || (a == 0 && turnPositive) ? 1.0 : -1.0;
  // For opposite ends the sign of the angle is down to rounding, so turnPositive decides.
  if (std::fabs(total - M_PI) < 1e-12) sense = turnPositive ? 1.0 : -1.0;
  // An angle of 1.0 with step 0.3 gives three points, at 0.3, 0.6 and 0.9. An angle smaller than
  // the step gives none, and the arc comes back empty.
  int n = static_cast<int>(std::floor(total / step));
  for (int k = 1; k <= n; ++k) {
    double f = k * step / total;
    double r = (1 - f) * r0 + f * r1;
    double t = sense * k * step;
    V centre = add(mul(1 - f, f0), mul(f, f1));
    V p = add(centre, mul(r, add(mul(std::cos(t), s.x), mul(std::sin(t), s.y))));
    arc.points.push_back(p);
    // p is already stored, so its predecessor is the second to last point.
    arc.lengths.push_back(k == 1 ? 0.0 : arc.lengths.back() + norm(sub(p, arc.points[arc.points.size() - 2])));
  }
  const int count = static_cast<int>(arc.points.size());
  arc.axes.assign(count, V{0, 0, 0});
  if (count == 0) return arc;
  // Opposite axes have no unique great circle between them; going through the outward radial
  // direction settles the way. Both blends write the same axis at point m.
  if (dot(startAxis, endAxis) < -0.99999 && count > 2) {
    int m = count / 2;
    V out = radialFrame(axis, arc.points[m]).x;
    blend(&arc, axis, 0, m, startAxis, out);
    blend(&arc, axis, m, count - 1, out, endAxis);
  } else {
    blend(&arc, axis, 0, count - 1, startAxis, endAxis);
  }
  // With a single point blend leaves the start axis there; the end axis takes precedence.
  if (count == 1) arc.axes[0] = endAxis;
  return arc;
}

}  // namespace arcref
