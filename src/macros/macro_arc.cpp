#include "macros/macro_arc.h"

#include <cmath>

#include "geometry/toolpath.h"
#include "macros/macro_extras.h"
#include "macros/macro_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kClosedTol = 0.1;  // shape 27 takes a path as closed within this

struct MacroArcState {
  ToolPath* keptPath = nullptr;  // copy of the last path given to shape 27
};

MacroArcState arcState;

bool full(const MacroPath* m) { return m->count >= m->capacity; }

// The axis counts as given when a component is 1e-5 or more away from 0.
bool nonZero(const Vec3& v) { return std::fabs(v.x) >= kTol || std::fabs(v.y) >= kTol || std::fabs(v.z) >= kTol; }

// Shape 1: an arc in the vertical plane through the path direction, from the
// chord along P - Q turned upward until it lies within e of the vertical.
void buildVerticalArc(MacroPath* m, const MacroArcInput& in, double c) {
  const Vec3 diff = vec3Sub(in.p, in.q);
  const double len = vec3Length(diff);
  if (!(len >= kTol) || !(c > 0.0)) return;
  const Vec3 unit = vec3Scale(1.0 / len, diff);
  const Vec3 v = vec3Scale(c, unit);
  const double limit = std::fabs(std::sin(in.endAngle) * c);
  const double horizontal = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(horizontal >= kTol)) {
    // A vertical path end gives no plane to turn in: a straight line of length r.
    macroAppendPoint(m, vec3Add(in.p, vec3Scale(in.r, unit)));
    return;
  }
  const Vec3 u{v.x / horizontal, v.y / horizontal, 0.0};
  const double cs = std::cos(in.step), sn = std::sin(in.step);
  double along = horizontal, up = v.z;
  Vec3 x = in.p;
  while ((up < kTol || along > limit) && !full(m)) {
    x = {x.x + along * u.x, x.y + along * u.y, x.z + up};
    macroAppendPoint(m, x);
    const double nextUp = up * cs + along * sn;
    along = along * cs - up * sn;
    up = nextUp;
  }
}

// Shape 3: an arc at P's height, starting along the horizontal part of P - Q
// and turning by step x side per chord (left for a positive side). The arc's
// geometry goes into the shape data: its centre lies on the perpendicular
// bisector of P and the last point, sqrt(r^2 - (d/2)^2) from their midpoint on
// the turning side.
void buildHorizontalArc(MacroPath* m, const MacroArcInput& in, double c) {
  const double hx = in.p.x - in.q.x, hy = in.p.y - in.q.y;
  const double l = std::sqrt(hx * hx + hy * hy);
  if (!(l >= kTol) || !(c > 0.0)) return;
  const Vec3 along{hx / l, hy / l, 0.0};
  const Vec3 across{-along.y, along.x, 0.0};
  const double limit = std::fabs(std::sin(in.endAngle) * c);
  const double turn = in.step * in.side;
  macroNoteSideDirection(vec3Scale(in.side > 0 ? 1.0 : -1.0, across));
  const double cs = std::cos(turn), sn = std::sin(turn);
  double b = c, a = 0.0;  // lengths along the path direction and across it
  Vec3 x = in.p;
  while ((std::fabs(a) < kTol || b > limit) && !full(m)) {
    const double nextA = a * cs + b * sn;
    b = b * cs - a * sn;
    a = nextA;
    x = {x.x + a * across.x + b * along.x, x.y + a * across.y + b * along.y, in.p.z};
    macroAppendPoint(m, x);
  }

  MacroShapeData& data = m->shapeData;
  data.kind = 1;
  data.side = in.side;
  data.radius = in.r;
  data.firstCurvePoint = in.p;
  data.secondCurvePoint = m->points[m->count - 1];
  const double cx = data.secondCurvePoint.x - in.p.x, cy = data.secondCurvePoint.y - in.p.y;
  const double d = std::sqrt(cx * cx + cy * cy);
  const double h2 = in.r * in.r - 0.25 * d * d;
  if (!(d >= kTol) || !(h2 >= 0.0)) return;  // no centre
  const double offset = std::sqrt(h2);
  // The chord's normal toward the side the arc turns to.
  const Vec3 normal = in.side > 0 ? Vec3{-cy / d, cx / d, 0.0} : Vec3{cy / d, -cx / d, 0.0};
  data.centre = {in.p.x + 0.5 * cx + offset * normal.x, in.p.y + 0.5 * cy + offset * normal.y, in.p.z};
}

// The chord polygon of shapes 21 and 26: coefficients (b along v, a along w)
// start at (1, 0) and turn by `turn` per chord; the first turn adds no point,
// every later one appends X + a w + b v, until the chord has turned far
// enough (|a| >= 1e-5 and b c <= limit) or the macro is full.
void turnChords(MacroPath* m, const Vec3& p, const Vec3& v, const Vec3& w, double c, double limit, double turn) {
  const double cs = std::cos(turn), sn = std::sin(turn);
  double a = 0.0, b = 1.0;
  bool first = true;
  Vec3 x = p;
  while ((std::fabs(a) < kTol || b * c > limit) && !full(m)) {
    const double nextA = a * cs + b * sn;
    b = b * cs - a * sn;
    a = nextA;
    if (first) {
      first = false;
      continue;
    }
    x = vec3Add(x, vec3Add(vec3Scale(a, w), vec3Scale(b, v)));
    macroAppendPoint(m, x);
  }
}

// Shape 21: an arc that starts away from the path and turns toward the tool
// axis, in the plane of P - Q and the axis.
void buildArcTowardAxis(MacroPath* m, const MacroArcInput& in, double c) {
  if (!in.axis) {
    buildVerticalArc(m, in, c);
    return;
  }
  const Vec3 axis = *in.axis;
  m->toolAxis = axis;
  const Vec3 diff = vec3Sub(in.p, in.q);
  const double len = vec3Length(diff);
  if (!(len >= kTol) || !(c > 0.0)) return;
  const Vec3 v = vec3Scale(c / len, diff);
  Vec3 n, w;
  if (vec3UnitCross(v, axis, &n) < 0 || vec3UnitCross(n, v, &w) < 0) return;
  macroNoteSideDirection(w);
  turnChords(m, in.p, v, vec3Scale(c, w), c, std::fabs(std::sin(in.endAngle) * c), in.step);
}

// Shape 26: an arc in the plane through P perpendicular to the tool axis,
// starting away from the path and turning by step x (-side) per chord.
void buildArcAboutAxis(MacroPath* m, const MacroArcInput& in, double c) {
  if (!in.axis) {
    buildHorizontalArc(m, in, c);
    return;
  }
  const Vec3 axis = *in.axis;
  m->toolAxis = axis;
  const Vec3 diff = vec3Sub(in.p, in.q);
  if (!(vec3Length(diff) >= kTol) || !(c > 0.0)) return;
  Vec3 n, unit;
  if (vec3UnitCross(diff, axis, &n) < 0 || vec3UnitCross(axis, n, &unit) < 0) return;
  const Vec3 v = vec3Scale(c, unit);
  Vec3 w;
  if (vec3UnitCross(v, axis, &w) < 0) return;
  macroNoteSideDirection(vec3Scale(-in.side > 0 ? 1.0 : -1.0, w));
  turnChords(m, in.p, v, vec3Scale(c, w), c, std::fabs(std::sin(in.endAngle) * c), in.step * -in.side);
}

// XY length of a path's polyline.
double xyLength(const ToolPath* path) {
  double s = 0.0;
  for (int i = 1; i < path->count; ++i) s += vec2Distance(path->points[i - 1], path->points[i]);
  return s;
}

// The point of a closed path at XY length s (wrapped around the perimeter C;
// on a perimeter under 1e-5 not wrapped but held to the path), counted forward
// from the first point or back from the last one.
Vec3 pointAtXYLength(const ToolPath* path, double s, bool backward) {
  const double perimeter = xyLength(path);
  if (perimeter >= kTol) {
    s = std::fmod(s, perimeter);
    if (s < 0.0) s += perimeter;
  } else {
    s = s < 0.0 ? 0.0 : s;
  }
  const int n = path->count;
  auto at = [&](int k) { return path->points[backward ? n - 1 - k : k]; };
  double walked = 0.0;
  for (int k = 1; k < n; ++k) {
    const Vec3 a = at(k - 1), b = at(k);
    const double d = vec2Distance(a, b);
    if (d > 0.0 && walked + d >= s) {
      const double f = (s - walked) / d;
      return vec3Add(a, vec3Scale(f, vec3Sub(b, a)));
    }
    walked += d;
  }
  return at(n - 1);
}

bool closedWithin(const ToolPath* path, double tol) {
  return path && path->count >= 2 && vec3Distance(path->points[0], path->points[path->count - 1]) <= tol;
}

// Shape 10: each point after P keeps its height and takes the plan position of
// the closed path at the length of its XY distance from P.
void wrapVertical(MacroPath* m, const MacroArcInput& in) {
  const ToolPath* closed = in.path ? in.path : arcState.keptPath;
  if (!closedWithin(closed, kTol)) return;
  const bool backward = in.type == kMacroApproach;
  for (int i = 1; i < m->count; ++i) {
    const Vec3 at = pointAtXYLength(closed, vec2Distance(in.p, m->points[i]), backward);
    m->points[i].x = at.x;
    m->points[i].y = at.y;
  }
}

// Shape 27: keeps a copy of the given path without its removed points; each
// point after P, with g its part along unit(P - Q) and l its part across (in
// the plane of that direction and the macro's extent), becomes the closed
// path's point at XY length g raised by l along the tool axis.
void wrapTowardAxis(MacroPath* m, const MacroArcInput& in) {
  if (in.path) {
    pathFree(arcState.keptPath);
    arcState.keptPath = pathCreate(1, in.path->axes != nullptr);
    if (arcState.keptPath && pathCopyCompact(in.path, arcState.keptPath) < 0) {
      pathFree(arcState.keptPath);
      arcState.keptPath = nullptr;
    }
  }
  const ToolPath* closed = arcState.keptPath;
  if (!closedWithin(closed, kClosedTol) || m->count < 2) return;
  const Vec3 diff = vec3Sub(in.p, in.q);
  const double len = vec3Length(diff);
  if (!(len >= kTol)) return;
  const Vec3 u = vec3Scale(1.0 / len, diff);
  const Vec3 extent = vec3Sub(m->points[m->count - 1], in.p);
  Vec3 across = vec3Sub(extent, vec3Scale(vec3Dot(extent, u), u));
  const double acrossLen = vec3Length(across);
  if (!(acrossLen >= kTol)) return;
  across = vec3Scale(1.0 / acrossLen, across);
  const bool backward = in.type == kMacroApproach;
  for (int i = 1; i < m->count; ++i) {
    const Vec3 rel = vec3Sub(m->points[i], in.p);
    const Vec3 at = pointAtXYLength(closed, vec3Dot(rel, u), backward);
    m->points[i] = vec3Add(at, vec3Scale(vec3Dot(rel, across), m->toolAxis));
  }
}

// The arc of radius |radius| from P to T in the vertical plane through them
// (the plane through x when P and T lie on a vertical), the shorter way round:
// a negative radius bulges upward, a positive one downward. Chords of at most
// the angle step, ending at T. False (nothing appended) when T lies within
// 1e-5 of P or further than twice the radius.
bool appendArcTo(MacroPath* m, const Vec3& p, const Vec3& t, double radius, double step) {
  const Vec3 chord = vec3Sub(t, p);
  const double d = vec3Length(chord);
  const double r = std::fabs(radius);
  if (!(d >= kTol) || !(r >= 0.5 * d) || !(step > 0.0) || full(m)) return false;
  const Vec3 u = vec3Scale(1.0 / d, chord);
  Vec3 n = vec3Sub(Vec3{0.0, 0.0, 1.0}, vec3Scale(u.z, u));
  if (!(vec3Length(n) >= kTol)) n = vec3Sub(Vec3{1.0, 0.0, 0.0}, vec3Scale(u.x, u));
  n = vec3Scale(1.0 / vec3Length(n), n);
  const double h = std::sqrt(std::fmax(0.0, r * r - 0.25 * d * d));
  const Vec3 mid = vec3Add(p, vec3Scale(0.5, chord));
  const Vec3 centre = vec3Add(mid, vec3Scale(radius < 0.0 ? -h : h, n));
  const Vec3 e1 = vec3Scale(1.0 / r, vec3Sub(p, centre));
  const Vec3 toT = vec3Sub(t, centre);
  Vec3 e2 = vec3Sub(toT, vec3Scale(vec3Dot(toT, e1), e1));
  const double l2 = vec3Length(e2);
  const double sweep = 2.0 * std::asin(std::fmin(1.0, 0.5 * d / r));
  if (l2 >= kTol) {
    e2 = vec3Scale(1.0 / l2, e2);
  } else {
    e2 = n;  // a half circle: T lies opposite P
  }
  const double room = static_cast<double>(m->capacity - m->count);
  const int k = static_cast<int>(std::fmax(1.0, std::fmin(room, std::ceil(sweep / step - 1e-9))));
  for (int j = 1; j < k; ++j) {
    const double a = sweep * j / k;
    macroAppendPoint(m, vec3Add(centre, vec3Add(vec3Scale(r * std::cos(a), e1), vec3Scale(r * std::sin(a), e2))));
  }
  macroAppendPoint(m, t);
  return true;
}

// Shape 16: the arc of the arc-to-target radius from P to the target; with
// that radius at 0 (its load value), the target's plan position at the
// higher of the two heights.
void buildArcToTarget(MacroPath* m, const MacroArcInput& in) {
  if (!in.axis) {
    macroAppendPoint(m, in.p);  // the line to a target without a target
    return;
  }
  // The keep-start mode puts the target at P.
  const Vec3 target = macroKeepStartApplies(in.type) ? in.p : *in.axis;
  if (in.type == kMacroRetract && vec3Distance(target, in.p) < kTol) {
    m->shape = kMacroLineUp;
    macroAppendPoint(m, in.p);
    return;
  }
  const double radius = macroArcToTargetRadius();
  if (std::fabs(radius) >= kTol && appendArcTo(m, in.p, target, radius, in.step)) return;
  macroAppendPoint(m, {target.x, target.y, std::fmax(target.z, in.p.z)});
}

}  // namespace

double macroArcChord(double r, double step) {
  const double q = 2.0 * (1.0 - std::cos(step));
  return q <= kTol ? 0.0 : r * std::sqrt(q);
}

void macroArcBuild(MacroPath* m, int shape, const MacroArcInput& in) {
  const double c = macroArcChord(in.r, in.step);
  switch (shape) {
    case kMacroVerticalArc:
      buildVerticalArc(m, in, c);
      break;
    case kMacroVerticalArcClosed:
      buildVerticalArc(m, in, c);
      wrapVertical(m, in);
      break;
    case kMacroHorizontalArc:
      buildHorizontalArc(m, in, c);
      break;
    case kMacroHorizontalArcAxis:
      buildHorizontalArc(m, in, c);
      if (in.axis && nonZero(*in.axis)) m->toolAxis = *in.axis;
      break;
    case kMacroArcToTarget:
      buildArcToTarget(m, in);
      break;
    case kMacroArcTowardAxis:
      buildArcTowardAxis(m, in, c);
      break;
    case kMacroArcTowardAxisClosed:
      buildArcTowardAxis(m, in, c);
      wrapTowardAxis(m, in);
      break;
    case kMacroArcAboutAxis:
      buildArcAboutAxis(m, in, c);
      break;
    default:
      break;
  }
}

const ToolPath* macroArcKeptPath() { return arcState.keptPath; }

void macroArcResetRun() {
  pathFree(arcState.keptPath);
  arcState = MacroArcState();
}
