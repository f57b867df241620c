/*
 * Builds the approach or retract macro of one path end by searching for a target point that the
 * tool can reach in a straight line. linkMacroUserBuild works on its own copy of the definition
 * and passes it to linkMacroUserTarget, which turns candidates about the tool axis and checks
 * first their lift on a model copy with a changed tool radius, then a trial line on the model
 * itself. A found target becomes an arc or a line; otherwise a fallback shape is built. The arc
 * settings are module-wide values, so a guard puts them back on return.
 */
#include "macros/macro_user.h"

#include <cmath>

#include "collision/tool_asm_collide.h"
#include "flank/bc_angle_list.h"
#include "flank/path_settings.h"
#include "geometry/toolpath.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kHalfPi = 1.5707963267948966;
constexpr int kTurnCount = 37;          // candidates per pass: 36 turns of 0.087 stay within pi
constexpr int64_t kMaxTestSamples = 100000;

// v turned about the unit axis a by angle t (Rodrigues).
Vec3 turnAbout(const Vec3& v, const Vec3& a, double t) {
  // The axis a must have length 1, or the part of v along it comes out scaled. For v = (1, 0, 0),
  // a = (0, 0, 1) and t = pi/2 the result is (0, 1, 0).
  const double c = std::cos(t), s = std::sin(t);
  return vec3Add(vec3Add(vec3Scale(c, v), vec3Scale(s, vec3Cross(a, v))), vec3Scale((1.0 - c) * vec3Dot(a, v), a));
}

// The axis at T: B and C of the two start axes, linear over the distance
// from P (Q lies at distance |P - Q| on the other side), C unwrapped to the
// nearer turn. The axis at P when an angle is not finite.
Vec3 axisAtTarget(const MacroStartRecord& start, const Vec3& t) {
  const double dq = vec3Distance(start.point, start.neighbour);
  if (!(dq >= kTol)) return start.axis;
  // Negative because T is taken to lie beyond P as seen from Q, so the angles are extrapolated.
  // With |P - Q| = 2 and |P - T| = 1, f is -0.5, and a B of 0.2 at P and 0.3 at Q gives 0.15 at T.
  const double f = -vec3Distance(start.point, t) / dq;
  double b0, b1, c0 = 0.0, c1 = 0.0;
  bcVectorToB(start.axis, &b0);
  bcVectorToB(start.neighbourAxis, &b1);
  const bool has0 = bcVectorToC(start.axis, &c0) != 0, has1 = bcVectorToC(start.neighbourAxis, &c1) != 0;
  // An axis that yields no C takes the other's, so the C difference is zero and no turn is
  // invented.
  if (!has0) c0 = c1;
  if (!has1) c1 = c0;
  if (!std::isfinite(b0) || !std::isfinite(b1) || !std::isfinite(c0) || !std::isfinite(c1)) return start.axis;
  // C values of 0.1 and 6.2 would differ by 6.1; less a full turn the second becomes about -0.08,
  // and the extrapolation follows the short way.
  if (c1 - c0 > kPi) c1 -= kTwoPi;
  if (c0 - c1 > kPi) c1 += kTwoPi;
  const double b = std::fmin(kPi, std::fmax(0.0, b0 + f * (b1 - b0)));
  Vec3 axis;
  if (!bcVectorFromAngles(&axis, c0 + f * (c1 - c0), b)) axis = {0.0, 0.0, std::cos(b) < 0.0 ? -1.0 : 1.0};
  return axis;
}

double& typeRadius(MacroDef& def, int type) { return type == kMacroApproach ? def.approachRadius : def.retractRadius; }

// Keeps the module values the user build changes and puts them back.
class UserValuesGuard {
 public:
  UserValuesGuard() : keepStart_(macroKeepStartMode()), arcRadius_(macroArcToTargetRadius()) {}
  ~UserValuesGuard() {
    macroSetKeepStartMode(keepStart_);
    macroSetArcToTargetRadius(arcRadius_);
  }
  UserValuesGuard(const UserValuesGuard&) = delete;
  UserValuesGuard& operator=(const UserValuesGuard&) = delete;

 private:
  int32_t keepStart_;
  double arcRadius_;
};

// The line (or arc) macro from P to T by the user build's definition copy.
MacroPath* buildTo(int type, const MacroStartRecord& start, MacroDef def, int16_t shape, int side, ToolPath* path,
                   int index, const Vec3& target) {
  def.approachShape = shape;
  def.retractShape = shape;
  return macroCreate(type, start.point, start.neighbour, &def, side, path, index, &target);
}

}  // namespace

// The lift is read back as the move of a one-point path along the axis, so the axis has to be of
// unit length; a move against it counts as 0.
int linkMacroLiftAlong(const SurfaceModel* model, const Vec3& p, const Vec3& axis, double* lift) {
  *lift = 0.0;
  if (!model || !model->tool) return -1;
  OwnedPath tp(pathCreate(1, 1));
  if (!tp || pathAppend(tp.get(), 0.0, p, 0, axis, 0) < 0) return -1;
  LiftOptions options;
  liftOptionsInit(&options);
  options.limitOn = 0;
  options.noRefine = 1;
  options.refineKindChange = 0;
  options.markMoved = 0;
  if (surfModelLiftPath(model, tp.get(), 0.0, nullptr, 0, &options) < 0 || tp->count < 1) return -1;
  *lift = std::fmax(0.0, vec3Dot(vec3Sub(tp->points[0], p), axis));
  return 0;
}

int linkMacroLiftPoint(const SurfaceModel* model, const Vec3& p, const Vec3& axis, Vec3* lifted) {
  if (!model || !model->tool) return -1;
  OwnedModel copy(surfModelCopy(model));
  if (!copy) return -1;
  // A radius of 3 grows by 0.3, one of 10 by the cap of 0.5.
  surfModelAddRadius(copy.get(), std::fmin(0.5, 0.1 * model->tool->radius));
  double lift = 0.0;
  if (linkMacroLiftAlong(copy.get(), p, axis, &lift) < 0) return -1;
  *lifted = vec3Add(p, vec3Scale(lift, axis));
  return lift >= kTol ? 1 : 0;
}

int linkMacroUserModelTest(const MacroPath* macro, const SurfaceModel* model, int testAssembly) {
  if (!macro || !model || macro->count < 1) return 0;
  // A non-finite point is never on or above the model (its drop compares false).
  for (int k = 0; k < macro->count; ++k) {
    const Vec3& x = macro->points[k];
    if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) return 0;
  }
  const double step = model->step > kTol ? model->step : 1.0;
  int64_t samples = 0;
  // A point is blocked by the model only when the drop reports a contact and ends higher by more
  // than the tolerance: with tolerance 0.01 and z = 5, a drop to 5.02 blocks and one to 5.005
  // passes.
  auto pointFree = [&](const Vec3& x, const Vec3& axis) {
    Vec3 d = x, contact{};
    int32_t touched = 0;
    if (surfCalcDropPoint(model, &d, &contact, &touched) > 0 && touched > 0 && d.z > x.z + model->tolerance)
      return false;
    return !testAssembly || toolAsmCollides(x, axis, nullptr) == kAsmFree;
  };
  auto axisAt = [&](int k) { return macro->pointAxes ? macro->pointAxes[k] : macro->toolAxis; };
  // The loop samples each segment from just after its start, so the very first point needs its own
  // test.
  if (!pointFree(macro->points[0], axisAt(0))) return 0;
  for (int k = 1; k < macro->count; ++k) {
    const Vec3 a = macro->points[k - 1], b = macro->points[k];
    const double n = std::ceil(vec3Distance(a, b) / step);
    if (!(n >= 1.0)) continue;  // coincident points add no sample
    // A macro too long to sample at the step within the bound is not passed
    // on coarser samples.
    if (n > static_cast<double>(kMaxTestSamples - samples)) return 0;
    const int64_t count = static_cast<int64_t>(n);
    samples += count;
    for (int64_t j = 1; j <= count; ++j) {
      const double f = static_cast<double>(j) / static_cast<double>(count);
      // Samples inside a segment use the axis of its end point, not a blend.
      if (!pointFree(vec3Add(a, vec3Scale(f, vec3Sub(b, a))), axisAt(k))) return 0;
    }
  }
  return 1;
}

int linkMacroUserTarget(const SurfaceModel* model, const PathSettings* /*settings*/, int type,
                        const MacroUserEntry& entry, const MacroStartRecord& start, const MacroDef& def,
                        double radius, int side, Vec3* target, Vec3* targetAxis) {
  if (!model || !model->tool) return -1;
  Vec3 dir;
  if (macroUnitDirection(start.neighbour, start.point, &dir) < 0) return -1;
  double axisLen = vec3Length(start.axis);
  if (!(axisLen >= kTol)) return -1;
  const Vec3 axis = vec3Scale(1.0 / axisLen, start.axis);
  OwnedModel copy(surfModelCopy(model));
  if (!copy) return -1;
  // Only the lift test sees this radius; the line test further down uses the unchanged model.
  surfModelAddRadiusRetype(copy.get(), entry.radiusChange);

  const double sense = side < 0 ? -1.0 : 1.0;
  const double first = side == 0 ? -kHalfPi : 0.0;
  const Vec3 reach = vec3Scale(radius, dir);
  for (int pass = 0; pass < 2; ++pass) {
    // With an allowed lift of 0.5, a candidate needing 0.3 is passed over at first and taken only
    // when no candidate works without a lift.
    const double allowed = pass == 0 ? 0.0 : std::fmax(0.0, entry.allowedLift);
    for (int k = 0; k < kTurnCount; ++k) {
      // The last k is 36, a turn of 3.132 rad: just short of pi for a given side, and from -1.571
      // to 1.561 for side 0.
      const double angle = side == 0 ? first + k * kMacroUserTurnStep : sense * k * kMacroUserTurnStep;
      Vec3 t = vec3Add(start.point, turnAbout(reach, axis, angle));
      const Vec3 tAxis = macroPostSwitchGet() ? axisAtTarget(start, t) : start.axis;
      double lift = 0.0;
      if (linkMacroLiftAlong(copy.get(), t, tAxis, &lift) < 0) return -1;
      if (!(lift <= allowed + kTol)) continue;
      t = vec3Add(t, vec3Scale(lift, tAxis));
      OwnedMacro line(buildTo(type, start, def, kMacroLineToTarget, side, nullptr, 0, t));
      if (!line || !linkMacroUserModelTest(line.get(), model, entry.testAssembly)) continue;
      if (entry.liftValue >= kTol) t = vec3Add(t, vec3Scale(entry.liftValue, tAxis));
      *target = t;
      *targetAxis = tAxis;
      return 1;
    }
  }
  return 0;
}

MacroPath* linkMacroUserBuild(const SurfaceModel* model, const PathSettings* settings, int type,
                              const MacroStartRecord& start, const MacroDef& def, int side, ToolPath* path,
                              int index) {
  const MacroUserEntry* table = macroSwitches().userTable;
  if (!table || (type != kMacroApproach && type != kMacroRetract)) return nullptr;
  // The enabled flag is not read here; the caller has to check it.
  const MacroUserEntry& entry = table[type == kMacroApproach ? 0 : 1];
  UserValuesGuard guard;
  MacroDef local = def;
  local.approachShape = kMacroLineToTarget;
  local.retractShape = kMacroLineToTarget;
  double& radius = typeRadius(local, type);
  radius = std::fmax(radius, 1.1 * entry.reach);

  Vec3 target{}, targetAxis{};
  const int found = linkMacroUserTarget(model, settings, type, entry, start, local, radius, side, &target, &targetAxis);
  MacroPath* macro = nullptr;
  if (found != 1) {
    if (type == kMacroRetract) {
      local.retractShape = kMacroLineUp;
    } else {
      local.approachShape = kMacroRampAlongPathAxis;
      local.approachTilt = kMacroUserFallbackTilt;
    }
    // These shapes get the start axis in the argument where the line and the arc get their target.
    macro = macroCreate(type, start.point, start.neighbour, &local, side, path, index, &start.axis);
  } else {
    if (entry.arcFlag) {
      macroSetArcToTargetRadius(-radius);
      macroSetKeepStartMode(0);
      macro = buildTo(type, start, local, kMacroArcToTarget, side, path, index, target);
      // An arc that fails the test is freed here, and the null makes the line below take its
      // place.
      if (macro && !linkMacroUserModelTest(macro, model, entry.testAssembly)) {
        macroFree(macro);
        macro = nullptr;
      }
    }
    if (!macro) macro = buildTo(type, start, local, kMacroLineToTarget, side, path, index, target);
  }
  if (!macro) return nullptr;
  macro->toolAxis = start.axis;
  if (macroPostSwitchGet() && macroPostAxes(macro, start) != 1) {
    macroFree(macro);
    return nullptr;
  }
  return macro;
}
