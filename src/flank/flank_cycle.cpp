/*
 * Runs one flank cycle in two layers: an inner sequence that may return early, and an outer
 * function that cleans up whatever the outcome. The settings prepared by the set-up first
 * configure the NC output and then feed the computation. Tool positions reach the NC writer
 * through hooks, so these must be installed before the computation starts.
 */
#include "flank/flank_cycle.h"

#include "collision/tool_len_opt.h"
#include "flank/auto_tilt.h"
#include "flank/flank_model.h"
#include "flank/flank_setup.h"
#include "flank/path_settings.h"
#include "flank/settings.h"
#include "flank/technology.h"
#include "framework/ncout.h"
#include "framework/temp_file.h"
#include "geometry/mirror.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "surface/surf_model.h"

namespace {

// The tool offset of the output: the corner radius of a torus, the radius of a
// ball, 0 for other tools.
double toolTipOffset(const CycleSettings& s) {
  if (s.frtyp == 3 || s.frtyp == 13) return s.frbogen;
  if (s.frtyp == 1 || s.frtyp == 12) return s.frradius;
  return 0.0;
}

// The driver's clearance fields of the path settings (*CLEAR_MODE 1).
void setupClearance(const CycleSettings& s, PathSettings& ps) {
  // Any non-zero clear_radial_rapid, negative ones included, selects mode 2; zero selects mode 1.
  ps.clearanceMode = s.clear_radial_rapid != 0 ? 2 : 1;
  ps.retractRadius = s.retract_radius;
  ps.cylinderDirectLink = s.zust_eilgang;
  ps.linkHeightSwitch = s.link_height_ok;
  ps.linkHeight = s.link_height;
  ps.startEndHeightSwitch = s.start_end_height_ok;
  ps.startEndHeight = s.start_end_height;
}

int runSteps(const char* settingsFile) {
  if (flankSetup(settingsFile) < 0) return -1;
  if (settingsApplyMirror() < 0) return -1;
  CycleSettings& s = *cycleSettings;
  PathSettings& ps = *pathSettings();
  s.nc_body = 1;

  linkSetOutputHooks(ncOutPoint5, ncOutPathBegin, ncOutPathEnd);
  linkSetAxisHook(ncOutSetToolAxis);
  ncOutReset();
  ncOutTechnology(*technologySettings());
  ncOutSetPlungeAngle(s.fred_angle);
  ncOutSetToolOffset(s.tool_tip, toolTipOffset(s), Vec3{0.0, 0.0, 0.0});
  if (s.clear_mode == 1) {
    setupClearance(s, ps);
    ncOutSuppressPlaneRecord(1);
    linkMacroElemSetClearMode(1);
  }
  if (s.radial_transition != 0) linkMacroElemSetRadialTransition(s.radial_transition);

  const int result = flankCompute(&ps, surfModelPart(), surfModelClip());
  // Reached for a failed or stopped computation too: the output is finished and the report made,
  // while the negative result is kept for the caller.
  ncOutFinish();
  linkClearOutputHooks();
  toolLenOptReport(s.holdcheck_mode);
  return result;
}

}  // namespace

int flankCycleRun(const char* settingsFile) {
  const int result = runSteps(settingsFile);
  // The clean-up sits outside runSteps so that its early returns pass through here as well; the
  // optimiser is freed only after runSteps has reported on it.
  linkClearOutputHooks();
  toolLenOptFree();
  mirrorFree();
  autoTiltFreeGrid();
  tempFileRunDirRemove();
  return result;
}
