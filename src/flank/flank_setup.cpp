/*
 * Turns the cycle settings into the state the flank cycle runs on: the path settings, the tool
 * shape, the two surface models and the module-level options of the collision, link, lift and axis
 * code. flankSetup is the entry; it reads the settings file, overwrites a few values with derived
 * ones, then runs the setup helpers in a fixed order. The helpers share the global settings record
 * and some write back into it, so a later one relies on what an earlier one left there.
 * toolShapeAddAllowance and settingsConvertExtraFacets are also usable on their own. Failures
 * return -1 with the earlier steps already applied.
 */
#include "flank/flank_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "collision/tool_holder_dims.h"
#include "collision/tool_len_opt.h"
#include "flank/length_unit.h"
#include "flank/path_settings.h"
#include "flank/settings.h"
#include "flank/technology.h"
#include "framework/messages.h"
#include "framework/temp_file.h"
#include "framework/textio.h"
#include "geometry/axis.h"
#include "geometry/frame.h"
#include "macros/link_output.h"
#include "macros/macro_def.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

namespace {

// Lengths and angles smaller than this count as zero; for optional real keys, a value above minus
// this counts as given.
constexpr double kTol = 1e-5;

// Empty, or a text that begins with a blank: a name that is not given.
bool isUnset(const char* text) { return text[0] == '\0' || text[0] == ' ' || text[0] == '\t'; }

// A settings file value that its key could not take as it stands (772), or an
// integer stored clamped (773): "<key> <value>".
void reportSetting(void* /*user*/, int message, const char* key, const char* value) {
  msgSend(message, textFormatString("%s %s", key, value).c_str());
}

// Step 4: the collision switches from *TOOL_COLL_CHECK.
void setupCollisionSwitches(CycleSettings& s, PathSettings& ps) {
  if (s.tool_coll_check > 0) {
    s.holdcheck = 1;
    s.coll_check_5ax = 1;
    ps.collisionCheck = 1;
  } else if (s.tool_coll_check == 0) {
    s.holdcheck = 0;
    s.coll_check_5ax = 0;
    ps.collisionCheck = 0;
  } else {
    // A negative switch leaves holdcheck and coll_check_5ax as the settings have them. It becomes
    // 0 here because setupHolderDims tests for != 0 and would otherwise take the checking branch.
    s.tool_coll_check = 0;
  }
}

// Step 7: the frames; a singular one is reported and the run goes on.
void setupFrames(const CycleSettings& s) {
  frameSetNc(s.ncko_o, s.ncko_x, s.ncko_y, s.ncko_z);
  frameSetTool(s.wzko_o, s.wzko_x, s.wzko_y, s.wzko_z);
  if (frameInit() < 0) {
    msgSendValue(9, 102, "the NC/tool frames failed to initialise", 0.0);
    msgSendValue(9, 103, "the NC/tool frames are not taken into account", 0.0);
  }
}

// Step 10: the cycle's tool from the tool keys.
void setupToolShape(CycleSettings& s, ToolShape* tool) {
  tool->radius = s.frradius;
  // The fallback is stored in the settings as well, so later readers see the same length as the
  // tool.
  if (s.tip_length < kTol) s.tip_length = s.taper_height;
  tool->taperHeight = s.tip_length;
  tool->shaftDiameter = s.shaft_diameter;
  tool->chamferLength = s.chamfer_length;
  tool->taperAngle = s.taper_angle;
  tool->taperOn = std::fabs(s.taper_angle) >= kTol ? 1 : 0;
  if (s.frtyp == kToolFlat) {
    tool->type = kToolFlat;
    tool->cornerRadius = 0.0;
  } else if (s.frtyp == kToolTorus) {
    tool->type = kToolTorus;
    tool->cornerRadius = s.frbogen;
  } else {
    // Any frtyp other than flat or torus gives a ball. s.frtyp itself is kept, since
    // setupHolderDims tests it for the barrel holder.
    tool->type = kToolBall;
    tool->cornerRadius = tool->radius;
  }
  // An allowance of 0 still matters: it sets the tip offset, takes the rounded tip off the taper
  // height and turns a torus with corner radius 0 into a flat tool.
  toolShapeAddAllowance(tool, 0.0, s.tool_tip);
}

// Steps 12 and 14: the path settings of the safety, step and link keys.
void setupLinkFields(const CycleSettings& s, PathSettings& ps) {
  ps.safetyDistanceLimit = s.sich_maxdist;
  // connect_smooth can only raise a smoothing that is already on; a smoothConnect of 0 stays 0.
  if (ps.smoothConnect != 0 && s.connect_smooth != 0) ps.smoothConnect = 2;
  ps.safetyDistance = s.sichdist;
  ps.clearanceHeight = s.clear_mode != 0 ? s.clear_radius : s.sichebene;
  ps.minStep = s.step_min;
  ps.maxStep = s.step_max;
  ps.directLink = s.zust_eilgang;
  linkMacroSetRapidTol(s.rapid_ipol_tol);
  // Only the values that are given: integers 0 or more, reals above -1e-5.
  if (s.check_plane >= 0) ps.checkPlane = s.check_plane;
  if (s.check_zlift >= 0) ps.liftCheck = s.check_zlift;
  if (s.rapid_logic >= 0) ps.rapidLogic = s.rapid_logic;
  // For these reals 0.0 counts as given, while -1.0 leaves the field at its previous value.
  if (s.max_plane_angle > -kTol) ps.maxPlaneAngleDeg = s.max_plane_angle;
  if (s.max_dist_angle > -kTol) ps.maxLinkAxisAngleDeg = s.max_dist_angle;
  if (s.clear_movement >= 0) ps.clearanceMovement = s.clear_movement;
  if (s.clear_feedrate > -kTol) ps.clearanceFeed = s.clear_feedrate;
  if (s.max_clear_dist > -kTol) ps.maxDirectLinkDistance = s.max_clear_dist;
}

// Step 18: the tilt, collision and axis-smoothing fields.
void setupTiltFields(const CycleSettings& s, PathSettings& ps) {
  ps.tiltAngle = mathRadians(s.tilt_angle);
  ps.maxTilt = mathRadians(s.tilt_max);
  // Replaces the value from setupCollisionSwitches. The two agree unless tool_coll_check was
  // negative, when coll_check_5ax decides alone.
  ps.collisionCheck = s.coll_check_5ax;
  ps.tiltStrategy = s.tilt_strategy;
  // Held as a cosine, so a wider window is a smaller number: 60 degrees gives 0.5.
  ps.stepWindowCos = std::cos(mathRadians(s.step_win));
  ps.avoidCollision = s.avoid_coll;
  ps.axisSmoothing = s.smooth_5ax;
  // With smoothing on, the tolerance is fixed and comp_axval has no effect.
  ps.axisTolerance = s.smooth_5ax != 0 ? 0.1 : s.comp_axval;
  ps.smoothingInterval = s.sinterval;
  ps.avoidStrategy = s.avoid_strategy;
}

// Step 19: the tool-assembly file names.
void setupAssemblyFiles(CycleSettings& s) {
  // A contour name replaces both kbx names even when they are given, whereas approx below only
  // fills 3df names that are empty.
  if (s.tool_contour[0] != '\0') {
    textCopyBounded(s.holder_kbx, sizeof s.holder_kbx, s.tool_contour);
    textCopyBounded(s.head_kbx, sizeof s.head_kbx, s.tool_contour);
  }
  if (s.holder_3df[0] == '\0') textCopyBounded(s.holder_3df, sizeof s.holder_3df, s.approx);
  if (s.head_3df[0] == '\0') textCopyBounded(s.head_3df, sizeof s.head_3df, s.approx);
}

// Steps 20 to 22: allowance switches and the holder dimensions. -1 when the
// tool-length optimiser cannot be made.
int setupHolderDims(CycleSettings& s, PathSettings& ps, const ToolShape& tool) {
  s.wcoll = 1;
  if (std::fabs(s.wcoll_htol) > kTol && s.tool_coll_check == 0) toolHolderDimsSetAllowance(s.wcoll_htol);
  toolHolderDimsSetExact(1);
  toolAsmSetExtraPart(0, 0.0, s.precision);

  ToolHolderDims& dims = ps.holderDims;
  if (s.tool_coll_check != 0) {
    toolHolderDimsSetExact(1);
    toolHolderDimsFromTool(&dims, tool, 0.0, s.length1, s.length2, s.total_tool_length, s.diameter1, s.diameter2,
                           s.thick_shaft);
    holderCollSetToolLenOpt(s.tool_coll_check);
    // The optimiser takes the dimensions as input, so it is created after they are filled.
    if (toolLenOptCreate(dims, s.tool_length_reduce, s.tool_length_extend, s.tool_length_incr, s.sichebene) < 0)
      return -1;
  } else {
    const ToolShape copy = tool;
    toolHolderDimsFromTool(&dims, copy, 0.0, s.length1, s.length2, s.total_tool_length, s.diameter1, s.diameter2,
                           s.thick_shaft);
    toolHolderDimsSetHead(&dims, 0.0, s.diameter3, s.length3, s.diameter4, s.length4);
  }
  if (s.frtyp == kToolHolderBarrel)
    toolHolderDimsShiftBarrel(&dims, s.center_height, s.barrel_radius + s.hori_aufmass, s.barrel_height);
  return 0;
}

// Step 24: the final step and tolerance of both models.
void setupModelSampling(const CycleSettings& s, SurfaceModel* model) {
  model->contactInRegion = 0;
  model->step = s.auflmax;
  model->tolerance = s.auflmin;
  model->regionCheck = isUnset(s.boundary) ? 0 : 1;
  // The tolerance is raised first, so that the step is compared with its final value and cannot
  // end up below it. A tolerance of 0.00008 becomes 0.0001, and a step of 0.00005 then becomes
  // 0.0001 too.
  model->tolerance = std::max(model->tolerance, 0.0001);
  model->step = std::max(model->step, model->tolerance);
}

}  // namespace

// Grows the tool in place by a (shrinks it when a is negative), changing its type where the edge
// gains or loses its rounding. Each call also shortens a nonzero taper height of a ball or torus,
// even for a = 0, so repeated calls add up.
void toolShapeAddAllowance(ToolShape* tool, double a, int tipMode) {
  const double r = tool->radius;
  const double c = tool->cornerRadius;
  switch (tool->type) {
    case kToolBall:
      tool->radius = r + a;
      tool->cornerRadius = r + a;
      tool->tipOffset = tipMode == 1 ? r : 0.0;
      break;
    case kToolFlat:
      tool->radius = r + a;
      // Growing a sharp edge rounds it: radius 10 with a = 0.5 becomes a torus of radius 10.5 and
      // corner 0.5. With a = -0.5 it stays flat, radius 9.5, tip offset 0.5.
      if (a > kTol) {
        tool->type = kToolTorus;
        tool->cornerRadius = a;
        tool->tipOffset = 0.0;
      } else {
        tool->cornerRadius = 0.0;
        tool->tipOffset = -a;
      }
      break;
    case kToolTorus:
      tool->radius = r + a;
      // The corner rounding may be used up: radius 10, corner 2 and a = -3 give a flat tool of
      // radius 7, and the missing 1 goes into the tip offset.
      if (c + a > kTol) {
        tool->cornerRadius = c + a;
        tool->tipOffset = tipMode == 1 ? c : 0.0;
      } else {
        tool->type = kToolFlat;
        tool->cornerRadius = 0.0;
        tool->tipOffset = -(c + a);
      }
      break;
    default:
      break;
  }
  tool->shaftDiameter += 2.0 * a;
  // Uses the type and radii after the allowance, so a flat tool that has just become a torus loses
  // its new corner radius here. A height of zero means no taper and stays untouched.
  if (std::fabs(tool->taperHeight) >= kTol) {
    if (tool->type == kToolBall) tool->taperHeight -= tool->radius;
    else if (tool->type == kToolTorus) tool->taperHeight -= tool->cornerRadius;
  }
  if (tool->type == kToolTorus && tool->radius + kTol < tool->cornerRadius) {
    msgSendValue(9, 329, "corner radius larger than shaft radius", 0.0);
    tool->radius = tool->cornerRadius;
  }
  if (tool->radius < -kTol) tool->radius = 0.0;
}

// Converts the facet file into extra.3df in the run directory and returns 1, or -1 on failure.
// extra_3df is changed only after the conversion succeeded; extra_count is left to the caller.
int settingsConvertExtraFacets(const char* extraFile, double tolerance) {
  CycleSettings& s = *cycleSettings;
  const char* dir = tempFileRunDir(s.tmp_dir);
  if (!dir) return -1;
  // A name cut to the field would name another file: it does not fit.
  const std::string name = tempFileJoin(dir, "extra.3df");
  if (name.size() >= sizeof s.extra_3df) return -1;
  if (facetFileConvert(extraFile, name.c_str(), s.dll_dir, tolerance) != 0) return -1;
  textCopyBounded(s.extra_3df, sizeof s.extra_3df, name.c_str());
  return 1;
}

// Prepares a run and returns 0, or -1 when it must not start. A null settingsFile skips reading
// and works from the settings as they stand.
int flankSetup(const char* settingsFile) {
  CycleSettings& s = *cycleSettings;
  PathSettings& ps = *pathSettings();
  SurfaceModel* models[2] = {surfModelPart(), surfModelClip()};
  ToolShape* tool = toolShapeCycle();

  lengthUnit = 1.0;
  if (settingsFile) {
    const int read = settingsReadFile(settingsFile, reportSetting);
    if (read == 0) {
      textPrintFile(stdout, "* Error: Configuration file %s not found\n", settingsFile);
      return -1;
    }
    // A value the file names but its key refused: the run would go on
    // without it.
    if (read < 0) return -1;
  }
  lengthUnit = 1.0;
  settingsScaleLengths(lengthUnit);

  setupCollisionSwitches(s, ps);
  for (SurfaceModel* m : models) {
    // Provisional values; setupModelSampling writes the final ones to both models near the end.
    m->step = 1.0;
    m->tolerance = 0.005;
    m->regionCheck = 0;
  }
  // These replace whatever the file gave: a precision of 0.01 yields auflmin 0.008 and step_min
  // 0.005. They must be set before setupLinkFields and setupModelSampling copy them.
  s.auflmax = 1.0;
  s.auflmin = 0.8 * s.precision;
  s.step_min = 0.5 * s.precision;

  // The message file of this cycle: its name is handed on and not read.
  const std::string messageFile = tempFileJoin(s.loc_dir, "zptelvozb.loc");
  msgSetInitFlag(messageFile.c_str());
  msgSetLevel(s.report, s.report_class);

  setupFrames(s);
  frameScaleMul(lengthUnit);
  if (s.startpt.z < -99999.99999) s.startpt.z = s.sichebene;

  setupToolShape(s, tool);
  macroDefSetup(&ps.macroDef, s);
  setupLinkFields(s, ps);
  toolAsmSetMeshTol(s.holder_3df_tol, s.head_3df_tol);
  linkSetAngleByKind(surfModelClip()->kind, s.ipol_angle, s.ipol_check);
  settingsFillTechnology();
  setupTiltFields(s, ps);
  setupAssemblyFiles(s);
  if (setupHolderDims(s, ps, *tool) < 0) return -1;
  settingsFillTechnology();
  for (SurfaceModel* m : models) setupModelSampling(s, m);
  linkSetOption(1);
  liftSetMarkMoved(0);

  if (s.extra_count > 0) {
    if (settingsConvertExtraFacets(s.extra_kbx, s.extra_tol) < 0) {
      // Going on without the named extra part would cut through it.
      s.extra_count = 0;
      msgSendText(9, 5200, "* Error: Missing Polymesh file %s", s.extra_kbx);
      return -1;
    }
  } else if (!isUnset(s.extra_3df)) {
    // A facet file named directly needs no conversion; the count is set so that it registers as
    // one extra part.
    s.extra_count = 1;
  }

  axisSetBlendPolar(0);
  toolAsmSetThickShaft(s.thick_shaft);
  return 0;
}
