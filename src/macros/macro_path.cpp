/*
 * Builds the approach or retract macro for one path end as a short polyline that begins at the end
 * point P and leaves along the direction from its neighbour Q. macroCreate reads the shape from
 * the definition: file, helix and ramp shapes go straight to their own builders, the others are
 * allocated here, seeded with P and filled by buildStraight or macroArcBuild before the extras are
 * applied. Two module-wide values outlive a call: the start distance left for a caller to collect,
 * and the keep-start mode that decides whether a line to a target really goes there.
 * macroPathResetRun puts both back to zero.
 */
#include "macros/macro_path.h"

#include <cmath>
#include <cstdint>

#include "framework/mem.h"
#include "macros/macro_arc.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/macro_file.h"
#include "macros/macro_ramp.h"

namespace {

// Serves for lengths and for angles in radians alike.
constexpr double kTol = 1e-5;
constexpr double kHalfPi = 1.5707963267948966;

struct MacroPathState {
  // Written by macroCreate before its later checks, so a build that returns null can still have
  // changed it.
  double pendingStartDistance = 0.0;
  int32_t keepStartMode = 0;  // 1: retracts to a target keep P; 2: approaches too
};

MacroPathState macroState;

enum class ShapeRule { kNone, kStraight, kArc, kHelix, kOwn, kUserFile };

// How the shape table sizes a code; kOwn shapes make their own record (approach
// only), kNone is a code outside the table.
ShapeRule ruleOf(int shape) {
  switch (shape) {
    case kMacroLineUp:
    case kMacroTiltedLine:
    case kMacroTurnedLine:
    case kMacroTurnedLineRight:
    case kMacroLineUpRamp:
    case kMacroLevelTiltedLine:
    case kMacroSidewaysLine:
    case kMacroLineToTarget:
    case kMacroTurnedRaisedLine:
    case kMacroLineUpPolyline:
    case kMacroLineAlongAxis:
    case kMacroTurnedLineAxisRight:
    case kMacroTurnedLineAxis:
    case kMacroTiltedLineAxis:
      return ShapeRule::kStraight;
    case kMacroVerticalArc:
    case kMacroHorizontalArc:
    case kMacroVerticalArcClosed:
    case kMacroArcToTarget:
    case kMacroArcTowardAxis:
    case kMacroHorizontalArcAxis:
    case kMacroArcAboutAxis:
    case kMacroArcTowardAxisClosed:
      return ShapeRule::kArc;
    case kMacroHelix:
      return ShapeRule::kHelix;
    case kMacroRampAlongPath:
    case kMacroRampOnPath:
    case kMacroRampAlongPathAxis:
      return ShapeRule::kOwn;
    case kMacroUserFile:
      return ShapeRule::kUserFile;
    default:
      return ShapeRule::kNone;
  }
}

// These shapes have a builder on the approach branch alone; macroCreate returns null when a
// retract asks for one.
bool isApproachOnly(int shape) {
  return shape == kMacroHelix || shape == kMacroRampAlongPath || shape == kMacroRampOnPath ||
         shape == kMacroRampAlongPathAxis;
}

// Builder input: P, the unit direction away from the path (null when P and Q
// lie within 1e-5) and the values taken by type.
struct BuildInput {
  Vec3 p;
  Vec3 q;
  bool degenerate;  // |P - Q| < 1e-5
  Vec3 d;           // unit(P - Q)
  double r;         // approach or retract radius
  double t;         // tilt angle (the turn angle for shape 14)
  double raise;     // shape 14: the raise angle
  int side;
  // A direction for the axis shapes, but the target point itself for kMacroLineToTarget; may be
  // null.
  const Vec3* axis;
};

BuildInput inputFor(const Vec3& p, const Vec3& q, double r, double t, double raise, int side,
                    const Vec3* axis) {
  BuildInput in{p, q, false, {0, 0, 0}, r, t, raise, side, axis};
  const Vec3 diff = vec3Sub(p, q);
  const double len = vec3Length(diff);
  // Written as a negated >= so that a NaN length also counts as degenerate; d then stays zero.
  in.degenerate = !(len >= kTol);
  if (!in.degenerate) in.d = vec3Scale(1.0 / len, diff);
  return in;
}

// Horizontal part of v: unit direction u and length l; false when l < 1e-5.
bool horizontalOf(const Vec3& v, Vec3* u, double* l) {
  *l = std::sqrt(v.x * v.x + v.y * v.y);
  if (!(*l >= kTol)) return false;
  *u = {v.x / *l, v.y / *l, 0.0};
  return true;
}

// v turned upward by t in the vertical plane through it.
void buildTilted(MacroPath* m, const BuildInput& in) {
  const Vec3 v = vec3Scale(in.r, in.d);
  // Taken before the horizontal split, so an untilted vertical v still gives a line; a tilted
  // vertical one has no plane to turn in and adds nothing.
  if (std::fabs(in.t) < kTol) {
    macroAppendPoint(m, vec3Add(in.p, v));
    return;
  }
  Vec3 u;
  double l;
  if (!horizontalOf(v, &u, &l)) return;
  // A plane rotation that keeps the length r: a level v of length 10 tilted by 30 degrees ends
  // 8.66 along u and 5 higher.
  const double across = l * std::cos(in.t) - v.z * std::sin(in.t);
  macroAppendPoint(m, {in.p.x + across * u.x, in.p.y + across * u.y, in.p.z + l * std::sin(in.t) + v.z * std::cos(in.t)});
}

// A horizontal line of v's horizontal length at P's height, turned about the
// vertical by `angle`; false when nothing was appended.
bool buildTurned(MacroPath* m, const BuildInput& in, double t) {
  const Vec3 v = vec3Scale(in.r, in.d);
  // Without a turn the line keeps v's own slope; the level run at P's height applies to the turned
  // case below.
  if (std::fabs(t) < kTol) {
    macroAppendPoint(m, vec3Add(in.p, v));
    return true;
  }
  Vec3 u;
  double l;
  if (!horizontalOf(v, &u, &l)) return false;
  // u turned a quarter counterclockwise seen from above, so a positive a swings the line to that
  // hand. Side 0 makes a zero and leaves the line along u.
  const Vec3 w{-u.y, u.x, 0.0};
  const double a = t * in.side;
  macroNoteSideDirection(vec3Scale(a < 0.0 ? -1.0 : 1.0, w));
  macroAppendPoint(m, {in.p.x + l * (std::cos(a) * u.x + std::sin(a) * w.x),
             in.p.y + l * (std::cos(a) * u.y + std::sin(a) * w.y), in.p.z});
  return true;
}

// v = r unit(P - Q) turned by t x side about the tool axis; without an axis
// the horizontal turned line.
void buildTurnedAboutAxis(MacroPath* m, const BuildInput& in) {
  if (!in.axis) {
    buildTurned(m, in, in.t);
    return;
  }
  m->toolAxis = *in.axis;
  const Vec3 v = vec3Scale(in.r, in.d);
  if (std::fabs(in.t) < kTol) {
    macroAppendPoint(m, vec3Add(in.p, v));
    return;
  }
  Vec3 w;
  // Fails when v runs along the axis, which leaves no direction to turn towards; the macro then
  // holds P alone.
  if (vec3UnitCross(*in.axis, v, &w) < 0) return;
  const double a = in.t * in.side;
  macroNoteSideDirection(vec3Scale(a < 0.0 ? -1.0 : 1.0, w));
  // w is perpendicular to v and v has length r, so the end point stays r away from P for any
  // angle.
  macroAppendPoint(m, vec3Add(in.p, vec3Add(vec3Scale(std::sin(a) * in.r, w), vec3Scale(std::cos(a), v))));
}

void buildStraight(MacroPath* m, int shape, BuildInput in) {
  // Applies even to shapes that need no direction, such as the line up: with P and Q together
  // nothing is added.
  if (in.degenerate) return;
  switch (shape) {
    case kMacroLineUp:
    case kMacroLineUpPolyline:
      macroAppendPoint(m, {in.p.x, in.p.y, in.p.z + in.r});
      break;
    case kMacroLineAlongAxis:
      if (in.axis) {
        m->toolAxis = *in.axis;
        macroAppendPoint(m, vec3Add(in.p, vec3Scale(in.r, *in.axis)));
      } else {
        macroAppendPoint(m, {in.p.x, in.p.y, in.p.z + in.r});
      }
      break;
    case kMacroTiltedLineAxis:
      if (in.axis) m->toolAxis = *in.axis;
      buildTilted(m, in);
      break;
    case kMacroTiltedLine:
      buildTilted(m, in);
      break;
    case kMacroLevelTiltedLine: {
      // The neighbour moved to P's height: the direction is horizontal.
      BuildInput level = inputFor(in.p, {in.q.x, in.q.y, in.p.z}, in.r, in.t, in.raise, in.side, in.axis);
      // Levelling first gives the full r horizontally: with P - Q = (3, 0, 4) the direction
      // becomes (1, 0, 0) instead of (0.6, 0, 0.8). A neighbour straight above or below P is
      // degenerate here and adds nothing.
      if (!level.degenerate) buildTilted(m, level);
      break;
    }
    case kMacroTurnedLine:
    case kMacroTurnedLineRight:
      buildTurned(m, in, in.t);
      break;
    case kMacroTurnedRaisedLine:
      // Lifts the point just appended, hence the test of the result: without a new point this
      // would move P. Radius 10 and a raise of 30 degrees lift the end by 5 while its horizontal
      // length stays.
      if (buildTurned(m, in, in.t)) m->points[m->count - 1].z += in.r * std::sin(in.raise);
      break;
    // Runs along the Y axis whatever the path direction; d.x and the side only choose the sign.
    // With d.x = -0.8 and side -1, c is 0.8 and the line goes to +Y. Side 0 counts as negative,
    // and a path nearly square to X takes +Y.
    case kMacroSidewaysLine: {
      double c = in.d.x;
      if (in.side <= 0) c = -c;
      if (std::fabs(c) < kTol) c = 1.0;
      macroAppendPoint(m, {in.p.x, in.p.y + (c > 0.0 ? in.r : -in.r), in.p.z});
      break;
    }
    case kMacroLineToTarget:
      // When the start is kept, P is appended again, so the macro has two coincident points rather
      // than one.
      macroAppendPoint(m, in.axis && !macroKeepStartApplies(m->type) ? *in.axis : in.p);
      break;
    case kMacroTurnedLineAxisRight:
    case kMacroTurnedLineAxis:
      buildTurnedAboutAxis(m, in);
      break;
    default:
      // The line up by the ramp height of a retract holds P alone.
      break;
  }
}

}  // namespace

int64_t macroShapeCapacity(int shape, double angleStep) {
  switch (ruleOf(shape)) {
    case ShapeRule::kStraight:
      return 2;
    case ShapeRule::kArc:
      // Refuses a zero, negative, NaN or infinite step before the division. A step of 0.1 gives 2
      // + 62 = 64 points.
      if (!(angleStep > kTol) || !std::isfinite(angleStep)) return -1;
      return 2 + static_cast<int64_t>(kTwoPi / angleStep);
    case ShapeRule::kHelix:
      return 10000;
    case ShapeRule::kUserFile:
      return 100;
    case ShapeRule::kOwn:
    case ShapeRule::kNone:
      break;
  }
  return 0;
}

MacroPath* macroAlloc(int type, int shape, int32_t capacity, bool withPointAxes) {
  if (capacity <= 0) return nullptr;
  auto* m = static_cast<MacroPath*>(memAllocZero(sizeof(MacroPath)));
  if (!m) return nullptr;
  m->type = type;
  m->shape = shape;
  // Vertical unless a builder stores another axis; macroShiftStart moves along it.
  m->toolAxis = {0.0, 0.0, 1.0};
  m->points = static_cast<Vec3*>(memAllocZero(static_cast<size_t>(capacity) * sizeof(Vec3)));
  if (m->points && withPointAxes)
    m->pointAxes = static_cast<Vec3*>(memAllocZero(static_cast<size_t>(capacity) * sizeof(Vec3)));
  // The record was zeroed, so macroFree finds an empty note list even when an array is absent.
  if (!m->points || (withPointAxes && !m->pointAxes)) {
    macroFree(m);
    return nullptr;
  }
  m->capacity = capacity;
  return m;
}

// A full macro drops the point and returns 0; the builders here do not look at the result, so the
// capacity must be right beforehand.
int macroAppendPoint(MacroPath* m, const Vec3& point) {
  if (m->count >= m->capacity) return 0;
  m->points[m->count++] = point;
  return 1;
}

// Can rewrite the caller's def: a ramp line up on approach, and a retract to a target without one,
// both become kMacroLineUp there and stay so after the call. The caller owns the result and
// releases it with macroFree.
MacroPath* macroCreate(int type, const Vec3& p, const Vec3& q, MacroDef* def, int side, ToolPath* path,
                       int index, const Vec3* axis) {
  if (!def || (type != kMacroApproach && type != kMacroRetract)) return nullptr;
  const bool approach = type == kMacroApproach;
  // Ring paths have id 0: the arcs that turn by the side turn for it as for id 1.
  const int arcSide = side != 0 ? (approach ? -side : side) : (approach ? -1 : 1);
  int shape;
  if (approach) {
    shape = def->approachShape;
    // The shapes listed here need no radius and leave the pending start distance as it was; the
    // rest must have a radius above 1e-5.
    if (shape != kMacroRampAlongPath && shape != kMacroLineToTarget && shape != kMacroRampOnPath &&
        shape != kMacroArcToTarget && shape != kMacroUserFile) {
      macroState.pendingStartDistance = def->approachDistance;
      if (!(def->approachRadius > kTol)) return nullptr;
    }
    // P - Q points against the travel at the start and along it at the end, so the sign flips to
    // keep both macros on the same hand. For travel along +X and side 1, both turn towards +Y.
    if (side != 0) side = -side;
    switch (shape) {
      case kMacroUserFile:
        return macroFileRead(kMacroApproach, p, q, *def, macroStartFileName());
      case kMacroHelix:
        return macroHelixBuild(p, *def);
      case kMacroRampAlongPath:
      case kMacroRampAlongPathAxis:
        return macroRampAlongPath(shape, path, index, *def);
      case kMacroRampOnPath:
        return macroSwitches().shape13Variant ? macroRampClosedForward(path, *def) : macroRampOnPath(path, *def);
      case kMacroLineUpRamp:
        def->approachShape = kMacroLineUp;
        // Must come before r is read below, which takes this height as the length of the line.
        def->approachRadius = def->rampHeight;
        shape = kMacroLineUp;
        break;
      default:
        break;
    }
  } else {
    shape = def->retractShape;
    if (shape == kMacroUserFile) return macroFileRead(kMacroRetract, p, q, *def, macroEndFileName());
    macroState.pendingStartDistance = def->retractDistance;
    if (shape == kMacroLineToTarget && !axis) {
      def->retractShape = kMacroLineUp;
      shape = kMacroLineUp;
    }
    if (isApproachOnly(shape)) return nullptr;
  }

  const int64_t shapeCapacity = macroShapeCapacity(shape, def->angleStep);
  if (shapeCapacity <= 0 || shapeCapacity > INT32_MAX - 2) return nullptr;
  const int64_t capacity = shapeCapacity + macroExtraCapacity(type);

  double r = approach ? def->approachRadius : def->retractRadius;
  double t = approach ? def->approachTilt : def->retractTilt;
  double raise = 0.0;
  // For this shape the tilt field holds the raise and the turn comes from the angle field.
  if (shape == kMacroTurnedRaisedLine) {
    raise = t;
    t = approach ? def->approachAngle : def->retractAngle;
  }
  if (shape == kMacroTurnedLineRight || shape == kMacroTurnedLineAxisRight) t = kHalfPi;

  MacroPath* m = macroAlloc(type, shape, static_cast<int32_t>(capacity), false);
  if (!m) return nullptr;
  const Vec3 diff = vec3Sub(p, q);
  const double len = vec3Length(diff);
  if (len >= kTol) m->direction = vec3Scale(1.0 / len, diff);
  m->points[0] = p;
  m->count = 1;

  // A builder that finds its input degenerate adds nothing: the macro holds P.
  // The builder fills the shape's own capacity; the extras use the rest.
  m->capacity = static_cast<int32_t>(shapeCapacity);
  // Clears the direction noted by an earlier build, since shapes that do not turn note none of
  // their own.
  macroNoteSideDirection({0.0, 0.0, 0.0});
  if (ruleOf(shape) == ShapeRule::kStraight) {
    buildStraight(m, shape, inputFor(p, q, r, t, raise, side, axis));
  } else {
    const MacroArcInput in{type, p, q, axis, r, def->angleStep, def->arcEndAngle, arcSide, path};
    macroArcBuild(m, shape, in);
  }
  m->capacity = static_cast<int32_t>(capacity);
  macroApplyExtras(m, type);

  const double distance = approach ? def->approachDistance : def->retractDistance;
  // A negative or NaN distance becomes 0.
  m->startDistance = distance >= 0.0 ? distance : 0.0;
  return m;
}

int macroFree(MacroPath* macro) {
  if (!macro) return 0;
  memFree(macro->points);
  memFree(macro->pointAxes);
  for (MacroNote* note = macro->notes; note;) {
    // Read before the note is freed, as the link lies inside it.
    MacroNote* next = note->next;
    memFree(note->text);
    memFree(note);
    note = next;
  }
  memFree(macro);
  return 1;
}

// Moves the point by the start distance along the macro's axis: distance 2 on a vertical axis
// takes z from 5 to 7. The axis is not normalised, so its length scales the shift.
void macroShiftStart(const MacroPath* macro, Vec3* point) {
  if (!macro || !point) return;
  const Vec3& a = macro->toolAxis;
  if (std::fabs(a.x) < kTol && std::fabs(a.y) < kTol && std::fabs(a.z) < kTol) return;
  *point = vec3Add(*point, vec3Scale(macro->startDistance, a));
}

double macroPendingStartDistance() { return macroState.pendingStartDistance; }

// Hands the distance over once: a second call gives 0 until macroCreate sets it again, whereas
// macroPendingStartDistance only looks.
double macroTakePendingStartDistance() {
  const double d = macroState.pendingStartDistance;
  macroState.pendingStartDistance = 0.0;
  return d;
}

void macroSetKeepStartMode(int32_t mode) { macroState.keepStartMode = mode; }
int32_t macroKeepStartMode() { return macroState.keepStartMode; }
bool macroKeepStartApplies(int32_t type) {
  const int32_t mode = macroState.keepStartMode;
  return mode >= 2 || (mode == 1 && type == kMacroRetract);
}

void macroPathResetRun() { macroState = MacroPathState(); }
