/*
 * Translates the cycle's macro settings into one macro definition and builds the macro of a single
 * path end from it. The set-up writes the definition and, beside it, the file-scope stores for the
 * file names and ramp radius, so it has to run before a build that relies on them. The build reads
 * the run-wide switches, hands over to the user build when its table entry is enabled, and
 * otherwise picks shape and axis, creates the macro and may add an axis per point.
 */
#include "macros/macro_def.h"

#include "flank/bc_avoid.h"
#include "flank/settings.h"
#include "framework/textio.h"
#include "macros/macro_extras.h"
#include "macros/macro_user.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kRadiusDefault = 0.0001;

struct MacroDefStores {
  char startFileName[kMacroFileNameSize] = {};
  char endFileName[kMacroFileNameSize] = {};
  double rampRadius = 0.0;
};

MacroDefStores stores;

}  // namespace

MacroDef macroDefInitial() {
  MacroDef d{};
  d.approachShape = 0;
  d.retractShape = 0;
  d.forcedMacro = 0;
  d.angleStep = 0.1;
  d.arcEndAngle = 0.0;
  d.approachRadius = 5.0;
  d.retractRadius = 5.0;
  d.rampHeight = 3.0;
  d.helixDirection = 1;
  d.helixRadius = 5.0;
  d.reserved = 2;
  return d;
}

int16_t macroApproachShapeOf(int setting, int16_t current) {
  switch (setting) {
    case 1: return kMacroLineAlongAxis;
    case 2: return kMacroArcAboutAxis;
    case 3: return kMacroTiltedLineAxis;
    case 4: return kMacroRampAlongPathAxis;
    case 100: return kMacroUserFile;
    default: return current;
  }
}

// Setting 4 has no case here, so for a retract it keeps the current shape, and 2 gives a different
// arc than it does for an approach.
int16_t macroRetractShapeOf(int setting, int16_t current) {
  switch (setting) {
    case 1: return kMacroLineAlongAxis;
    case 2: return kMacroArcTowardAxis;
    case 3: return kMacroTiltedLineAxis;
    case 100: return kMacroUserFile;
    default: return current;
  }
}

void macroDefSetup(MacroDef* def, const CycleSettings& s) {
  // An unlisted setting keeps the shape already in the definition, so the definition must hold
  // valid shapes on entry.
  def->approachShape = macroApproachShapeOf(s.macro_start, def->approachShape);
  if (s.macro_start == 4) macroSetRampRadius(s.macro_srad);
  if (s.macro_start == 100) macroSetStartFileName(s.macro_sname);
  def->retractShape = macroRetractShapeOf(s.macro_end, def->retractShape);
  if (s.macro_end == 100) macroSetEndFileName(s.macro_ename);

  // For the ramp, macro_swin feeds both the approach angle and the approach tilt, and macro_tswin
  // is not read.
  const bool ramp = s.macro_start == 4;
  def->angleStep = mathRadians(s.macro_iwin);
  def->arcEndAngle = mathRadians(s.macro_awin);
  def->approachRadius = s.macro_srad;
  def->retractRadius = s.macro_erad;
  def->approachDistance = s.macro_sabst;
  def->retractDistance = s.macro_eabst;
  def->approachAngle = mathRadians(s.macro_swin);
  def->retractAngle = mathRadians(s.macro_ewin);
  def->approachTilt = mathRadians(ramp ? s.macro_swin : s.macro_tswin);
  def->retractTilt = mathRadians(s.macro_tewin);
  def->rampHeight = ramp ? s.macro_sheight : 0.0;
  def->helixDirection = 0;
  def->helixRadius = 0.0;
  def->reserved = 0;

  // These checks must follow the assignments above. A distance of 2 with radius 0 gets radius
  // 0.0001, while distance 0 leaves the radius at 0.
  if (def->retractDistance > kTol && def->retractRadius < kTol) def->retractRadius = kRadiusDefault;
  if (def->approachDistance > kTol && def->approachRadius < kTol) def->approachRadius = kRadiusDefault;
}

void macroSetStartFileName(const char* text) {
  textCopyBounded(stores.startFileName, sizeof stores.startFileName, text ? text : "");
}

void macroSetEndFileName(const char* text) {
  textCopyBounded(stores.endFileName, sizeof stores.endFileName, text ? text : "");
}

// The pointer leads into the store itself, so its text changes with the next set or reset; copy it
// to keep it.
const char* macroStartFileName() { return stores.startFileName; }
const char* macroEndFileName() { return stores.endFileName; }

void macroSetRampRadius(double value) { stores.rampRadius = value; }
double macroRampRadius() { return stores.rampRadius; }

// The context is the one the B/C-axis avoidance reads (and clears) at its
// next holder check.
int linkMacroSetAvoidContext(int value) {
  bcAvoidSetContext(value);
  return value;
}

int linkMacroAvoidContext() { return bcAvoidContext(); }

MacroPath* linkMacroBuild(const SurfaceModel* model, const PathSettings* settings, int type,
                          const MacroStartRecord& start, const MacroDef& def, int side, ToolPath* path,
                          int index) {
  MacroSwitches sw = macroSwitches();
  const MacroUserEntry* table = sw.userTable;
  if (table && (type == kMacroApproach || type == kMacroRetract) && table[type == kMacroApproach ? 0 : 1].enabled)
    return linkMacroUserBuild(model, settings, type, start, def, side, path, index);

  // The rotation toward the lifted direction: by the keep-direction switch,
  // for a retract switched on or off by the rotate-retract pair, which every
  // build clears.
  bool rotate = sw.keepDirection != 0;
  if (type == kMacroRetract) {
    if (sw.rotateRetract[0]) rotate = true;
    // Tested second, so off wins when both entries are set.
    if (sw.rotateRetract[1]) rotate = false;
  }
  if (sw.rotateRetract[0] || sw.rotateRetract[1]) {
    sw.rotateRetract[0] = sw.rotateRetract[1] = 0;
    macroSwitchesSet(sw);
  }
  const int16_t shape = type == kMacroApproach ? def.approachShape : def.retractShape;
  Vec3 axis = start.axis;
  if (rotate && model && (shape == kMacroLineAlongAxis || shape == kMacroArcTowardAxis)) {
    Vec3 lifted, direction;
    // If the lift fails or the lifted point lies within 1e-5 of the start, the axis of the start
    // record stays in use.
    if (linkMacroLiftPoint(model, start.point, start.axis, &lifted) >= 0 &&
        macroUnitDirection(start.point, lifted, &direction) == 0)
      axis = direction;
  }

  MacroDef local = def;
  MacroPath* macro = macroCreate(type, start.point, start.neighbour, &local, side, path, index, &axis);
  if (!macro) return nullptr;
  // The macro carries the true tool axis even when it was built along the rotated direction.
  macro->toolAxis = start.axis;
  // Results 0 and -1 both discard the macro. It is freed here because the caller only sees null.
  if (sw.postAxes && macroPostAxes(macro, start) != 1) {
    macroFree(macro);
    return nullptr;
  }
  return macro;
}

void macroDefResetRun() { stores = MacroDefStores(); }
