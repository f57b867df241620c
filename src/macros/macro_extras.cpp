/*
 * Keeps the run-wide switches for optional macro changes and applies them to a macro's point
 * array, with helpers for axes, reach and the helix test. The room for added points is counted
 * from the same switches that later append them, so the switches must not change between the two
 * steps. Raise and pending feed or spindle changes are used once and then cleared, while the other
 * switches stay until they are replaced or the run is reset. The side direction noted by a builder
 * sets where the offset point goes.
 */
#include "macros/macro_extras.h"

#include <cmath>

#include "flank/bc_angle_list.h"
#include "framework/feed.h"
#include "framework/mem.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "surface/surf_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kCorner = 0.707106;  // cosine of the 45-degree turn that ends the interpolation

struct MacroExtrasState {
  MacroSwitches switches = macroSwitchesInitial();
  double arcToTargetRadius = 0.0;
  Vec3 sideDirection{0.0, 0.0, 0.0};
};

MacroExtrasState extras;

// Tests each component alone, so a vector slightly longer than 1e-5 can still count as zero.
bool isZero(const Vec3& v) { return std::fabs(v.x) < kTol && std::fabs(v.y) < kTol && std::fabs(v.z) < kTol; }

// Cumulative lengths of the macro's points (XY or 3D) into s[0 .. count-1].
double cumulative(const MacroPath* m, bool planar, double* s) {
  s[0] = 0.0;
  for (int k = 1; k < m->count; ++k)
    s[k] = s[k - 1] + (planar ? vec2Distance(m->points[k - 1], m->points[k])
                              : vec3Distance(m->points[k - 1], m->points[k]));
  return s[m->count - 1];
}

// The weight (s_k / S)^2 of point k >= 1; the full weight when S is under 1e-5.
double weight(double sk, double total) {
  // The negated test also catches a NaN total. Otherwise a point halfway along, 5 of 10, gets the
  // weight 0.25.
  if (!(total >= kTol)) return 1.0;
  const double f = sk / total;
  return f * f;
}

// Raises every point from 1 by `value` x weight along `dir`.
bool raiseAlong(MacroPath* m, double value, const Vec3& dir, bool planar) {
  if (m->count < 2) return true;
  auto* s = static_cast<double*>(memAllocZero(static_cast<size_t>(m->count) * sizeof(double)));
  if (!s) return false;
  // All lengths are taken before any point moves, since moved points would change the 3D lengths
  // behind the later weights.
  const double total = cumulative(m, planar, s);
  for (int k = 1; k < m->count; ++k) m->points[k] = vec3Add(m->points[k], vec3Scale(value * weight(s[k], total), dir));
  memFree(s);
  return true;
}

// Appends a point, with the last axis repeated when the macro has point axes.
void appendRepeatingAxis(MacroPath* m, const Vec3& point) {
  // A full macro drops the point silently, and an empty one has no last axis to repeat.
  if (m->count < 1 || m->count >= m->capacity) return;
  // Written before the append, while count is still the index of the new point.
  if (m->pointAxes) m->pointAxes[m->count] = m->pointAxes[m->count - 1];
  macroAppendPoint(m, point);
}

double offsetOf(int32_t type) {
  // The retract value is negated, so a retract offset of 3 moves 3 against the side direction.
  return type == kMacroApproach ? extras.switches.approachOffset : -extras.switches.retractOffset;
}

bool arcLiftShape(int32_t shape) {
  return shape == kMacroHorizontalArcAxis || shape == kMacroTurnedLineAxis || shape == kMacroArcAboutAxis;
}

// B and C of an axis; *hasC is false for an axis along z (no C of its own).
// False for a non-finite angle.
bool anglesOf(const Vec3& axis, double* b, double* c, bool* hasC) {
  *c = 0.0;
  bcVectorToB(axis, b);
  *hasC = bcVectorToC(axis, c) != 0;
  return std::isfinite(*b) && std::isfinite(*c);
}

// Index of the first point where the macro turns by more than 45 degrees; the
// last point when it never does. Zero-length segments make no corner.
int firstCorner(const MacroPath* m) {
  for (int k = 1; k + 1 < m->count; ++k) {
    const Vec3 a = vec3Sub(m->points[k], m->points[k - 1]);
    const Vec3 b = vec3Sub(m->points[k + 1], m->points[k]);
    const double la = vec3Length(a), lb = vec3Length(b);
    if (!(la >= kTol) || !(lb >= kTol)) continue;
    // A 30-degree turn has cosine 0.866 and passes; a right angle gives 0 and is a corner.
    if (vec3Dot(a, b) / (la * lb) < kCorner) return k;
  }
  return m->count - 1;
}

bool plainAxisShape(int32_t shape) {
  switch (shape) {
    case kMacroLineUp:
    case kMacroTurnedLineRight:
    case kMacroLineToTarget:
    case kMacroTurnedRaisedLine:
    case kMacroLineAlongAxis:
    case kMacroTurnedLineAxisRight:
    case kMacroUserFile:
      return true;
    default:
      return false;
  }
}

}  // namespace

MacroSwitches macroSwitchesInitial() { return MacroSwitches{}; }
const MacroSwitches& macroSwitches() { return extras.switches; }
void macroSwitchesSet(const MacroSwitches& switches) { extras.switches = switches; }

int32_t macroPostSwitchGet() { return extras.switches.postAxes; }

void macroSetArcToTargetRadius(double radius) { extras.arcToTargetRadius = radius; }
double macroArcToTargetRadius() { return extras.arcToTargetRadius; }

void macroNoteSideDirection(const Vec3& direction) { extras.sideDirection = direction; }
Vec3 macroSideDirection() { return extras.sideDirection; }

int32_t macroExtraCapacity(int32_t type) {
  int32_t n = 0;
  if (extras.switches.extraPoint) ++n;
  // Uses the same threshold as macroApplyExtras, so a slot is reserved whenever the offset point
  // may be appended.
  if (std::fabs(offsetOf(type)) >= kTol) ++n;
  return n;
}

void macroApplyExtras(MacroPath* m, int32_t type) {
  if (!m || m->count < 1) return;
  MacroSwitches& sw = extras.switches;
  if (std::fabs(sw.raise) >= kTol) {
    // Lengths are measured in XY, so a purely vertical macro has total 0 and every point after the
    // first gets the full raise.
    raiseAlong(m, sw.raise, {0.0, 0.0, 1.0}, true);
    sw.raise = 0.0;
  }
  if (sw.extraPoint) {
    const MacroOffsetRecord& o = sw.extraOffset[type == kMacroApproach ? 0 : 1];
    const Vec3 last = m->points[m->count - 1];
    appendRepeatingAxis(m, {last.x + o.dx, last.y + o.dy, last.z + o.dz});
  }
  const double offset = offsetOf(type);
  if (std::fabs(offset) >= kTol) {
    Vec3 side = extras.sideDirection;
    if (!isZero(m->toolAxis)) {
      const double la = vec3Length(m->toolAxis);
      const Vec3 a = vec3Scale(1.0 / la, m->toolAxis);
      // Removes the part along the tool axis so that the offset runs across the tool: with axis
      // (0, 0, 1), side (0.6, 0, 0.8) becomes (0.6, 0, 0).
      side = vec3Sub(side, vec3Scale(vec3Dot(side, a), a));
    }
    const double len = vec3Length(side);
    // Measured from the current last point, which is the extra point if one was just added. A side
    // direction with no length left adds nothing.
    if (len >= kTol) appendRepeatingAxis(m, vec3Add(m->points[m->count - 1], vec3Scale(offset / len, side)));
  }
  const double lift = type == kMacroApproach ? sw.approachArcLift : sw.retractArcLift;
  // Comes last, so appended points are lifted too and the final one takes the full lift.
  if (arcLiftShape(m->shape) && std::fabs(lift) >= kTol) raiseAlong(m, lift, m->toolAxis, false);
}

int macroUnitDirection(const Vec3& from, const Vec3& to, Vec3* direction) {
  const Vec3 d = vec3Sub(to, from);
  const double len = vec3Length(d);
  if (!(len >= kTol)) return -1;
  *direction = vec3Scale(1.0 / len, d);
  return 0;
}

int macroPostAxes(MacroPath* m, const MacroStartRecord& start) {
  if (!m || m->count < 1) return 1;
  if (!m->pointAxes) {
    // Sized by capacity rather than count, so that points appended later have room for an axis.
    m->pointAxes = static_cast<Vec3*>(memAllocZero(static_cast<size_t>(m->capacity) * sizeof(Vec3)));
    if (!m->pointAxes) return 0;
  }
  m->pointAxes[0] = start.axis;
  if (plainAxisShape(m->shape) || m->count < 2) {
    for (int k = 1; k < m->count; ++k) m->pointAxes[k] = start.axis;
    return 1;
  }
  double b0, c0, b1, c1;
  bool hasC0, hasC1;
  if (!anglesOf(start.axis, &b0, &c0, &hasC0) || !anglesOf(start.neighbourAxis, &b1, &c1, &hasC1)) return -1;
  // An axis along z has no C of its own: it takes the other's.
  if (!hasC0) c0 = c1;
  // When both axes lie along z, both C values are still the 0 set by anglesOf.
  if (!hasC1) c1 = c0;
  // C unwrapped to within half a turn of the start.
  while (c1 - c0 > kPi) c1 -= 2.0 * kPi;
  while (c0 - c1 > kPi) c1 += 2.0 * kPi;
  const int corner = firstCorner(m);
  double sCorner = 0.0;
  // Only the length up to the corner counts, so the interpolation reaches the axis at Q exactly
  // there.
  for (int k = 1; k <= corner; ++k) sCorner += vec3Distance(m->points[k - 1], m->points[k]);
  double s = 0.0;
  for (int k = 1; k <= corner; ++k) {
    s += vec3Distance(m->points[k - 1], m->points[k]);
    // With no length before the corner, the points take the axis at Q at once.
    const double f = sCorner >= kTol ? s / sCorner : 1.0;
    Vec3 axis;
    // With C running from 170 to -170 degrees, the end is unwrapped to 190, so halfway gives 180
    // and not 0.
    const double b = b0 + f * (b1 - b0);
    // If no vector can be formed from the angles, the axis falls back to z, pointing down when the
    // cosine of B is negative.
    if (!bcVectorFromAngles(&axis, c0 + f * (c1 - c0), b)) axis = {0.0, 0.0, std::cos(b) < 0.0 ? -1.0 : 1.0};
    m->pointAxes[k] = axis;
  }
  for (int k = corner + 1; k < m->count; ++k) m->pointAxes[k] = m->pointAxes[corner];
  return 1;
}

double macroReach(const MacroPath* m, const Vec3& direction) {
  if (!m || m->count < 1) return 0.0;
  // The result is signed and scales with the direction, so it is a length only for a unit
  // direction.
  return vec3Dot(vec3Sub(m->points[m->count - 1], m->points[0]), direction);
}

void macroArcReverse(MacroShapeData* data) {
  if (!data) return;
  // Side and curve points change together; a second call restores the original description.
  data->side = -data->side;
  const Vec3 first = data->firstCurvePoint;
  data->firstCurvePoint = data->secondCurvePoint;
  data->secondCurvePoint = first;
}

int macroHelixCirclePoints(const Vec3& p, double radius, double step, Vec3* out, int capacity) {
  if (!(step >= kTol) || !std::isfinite(step) || capacity < 1) return -1;
  // Rounded up so the circle closes: step 0.1 gives 62.83, hence 63 chords and 64 points, the last
  // chord being shorter.
  const double chords = std::ceil(kTwoPi / step);
  // Compared as doubles before the cast to int, so a tiny step with a huge chord count is rejected
  // here.
  if (!(chords + 1.0 <= static_cast<double>(capacity < 10000 ? capacity : 10000))) return -1;
  const int n = static_cast<int>(chords);
  for (int k = 0; k <= n; ++k) {
    // The last angle is set to the full turn, because k * step would usually overshoot it.
    const double a = k == n ? kTwoPi : k * step;
    out[k] = {p.x + radius * std::cos(a), p.y + radius * std::sin(a), p.z};
  }
  return n + 1;
}

int macroHelixCircle(const Vec3& p, const MacroDef& def, const SurfaceModel* model, double testDistance) {
  constexpr int kCircleMax = 10000;
  // Non-finite values form no circle (a NaN height would pass every test).
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(def.helixRadius) ||
      !std::isfinite(testDistance))
    return -1;
  auto* points = static_cast<Vec3*>(memAllocZero(kCircleMax * sizeof(Vec3)));
  if (!points) return -1;
  const int n = macroHelixCirclePoints(p, def.helixRadius, def.angleStep, points, kCircleMax);
  // A failed circle skips the loop and returns -1; without a model the helix is accepted untested.
  int shape = n < 0 ? -1 : kMacroHelix;
  for (int k = 0; model && k < n && shape == kMacroHelix; ++k) {
    Vec3 d = points[k], contact{};
    d.z = p.z;
    int32_t touched = 0;
    // With P at height 10 and a test distance of 2, a contact must lie above 12.1 to turn the
    // helix into the ramp. The first such point ends the loop.
    if (surfCalcDropPoint(model, &d, &contact, &touched) > 0 && touched > 0 && d.z > p.z + 0.1 + testDistance)
      shape = kMacroRampAlongPath;
  }
  memFree(points);
  return shape;
}

int macroOutputPendingChanges() {
  const MacroSwitches sw = extras.switches;  // a copy: the switches are cleared below
  if (!sw.feedPending && !sw.spindlePending) return 0;
  // Both requests are cleared before output, so a failed change is not tried again at the next
  // approach.
  extras.switches.feedPending = 0;
  extras.switches.spindlePending = 0;
  // The feed goes out first, and its failure returns before the spindle change is made.
  if (sw.feedPending && feedSet(sw.pendingFeed, sw.pendingFeedAlias) < 0) return -1;
  if (sw.spindlePending && spindleSet(sw.pendingSpindle, sw.pendingSpindleAlias) < 0) return -1;
  return 0;
}

void macroExtrasResetRun() { extras = MacroExtrasState(); }
