/*
 * Puts the run state of the program's modules back by calling their reset functions one after
 * another. runResetAll takes no arguments, keeps no state of its own and looks at no result, so it
 * cannot tell its caller that a reset went wrong. A module that gains state which changes during a
 * run needs its header included above and its call added to the list; otherwise values from one
 * run can still be there in the next.
 */
#include "framework/run_reset.h"

#include "collision/holder_check.h"
#include "collision/holder_mode.h"
#include "collision/holder_sections.h"
#include "collision/mach_pos.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "collision/tool_len_opt.h"
#include "datafiles/facet_3df.h"
#include "datafiles/facet_bin.h"
#include "datafiles/facet_mesh.h"
#include "datafiles/geo_source.h"
#include "fillet/freeline.h"
#include "flank/auto_tilt.h"
#include "flank/axis_fair.h"
#include "flank/axis_smooth.h"
#include "flank/bc_avoid.h"
#include "flank/bc_search.h"
#include "flank/bc_smooth.h"
#include "flank/flank_model.h"
#include "flank/length_unit.h"
#include "flank/path_list.h"
#include "flank/path_seq.h"
#include "flank/path_settings.h"
#include "flank/settings.h"
#include "flank/technology.h"
#include "flank/tilt_connect.h"
#include "flank/tilt_crange.h"
#include "flank/tilt_driver.h"
#include "flank/tilt_inner_offset.h"
#include "flank/tilt_strategies.h"
#include "framework/common_cycle.h"
#include "framework/cycle_methods.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/ncspline.h"
#include "framework/temp_file.h"
#include "geometry/axis.h"
#include "geometry/contour_file.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"
#include "geometry/qeptrace.h"
#include "geometry/segoffset.h"
#include "geometry/toolpath.h"
#include "macros/link5x_search.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_tri.h"
#include "macros/link_output.h"
#include "macros/macro_arc.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/macro_file.h"
#include "macros/macro_ins_geom.h"
#include "macros/macro_ins_output.h"
#include "macros/macro_insert.h"
#include "macros/macro_path.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"
#include "surface/tool_lift.h"

// Every module whose state a run changes has one ...ResetRun() function; this is
// the one list of them, called at the start of each run.
void runResetAll() {
  // These calls also run before the first run, so a reset function has to work on a module that
  // has not been used yet. No call depends on a condition, and an exception from one of them would
  // leave the modules after it without their reset.
  msgResetRun();
  ncOutResetRun();
  ncSplineResetRun();
  commonCycleResetRun();
  cycleMethodsResetRun();
  settingsResetRun();
  pathSettingsResetRun();
  technologySettingsResetRun();
  frameResetRun();
  mirrorResetRun();
  qepTraceResetRun();
  segOffsetResetRun();
  contourFileResetRun();
  surfaceResetRun();
  toolLiftResetRun();
  liftResetRun();
  surfPathResetRun();
  pathResetRun();
  axisResetRun();
  tiltStrategiesResetRun();
  tiltCrangeResetRun();
  tiltConnectResetRun();
  tiltDriverResetRun();
  lengthUnitResetRun();
  pathListResetRun();
  flankModelResetRun();
  linkOutputResetRun();
  linkMacroAngleResetRun();
  macroDefResetRun();
  macroPathResetRun();
  macroArcResetRun();
  macroExtrasResetRun();
  macroFileResetRun();
  macroInsGeomResetRun();
  macroInsOutputResetRun();
  macroInsertResetRun();
  toolHolderDimsResetRun();
  toolAsmResetRun();
  toolAsmCollideResetRun();
  toolLenOptResetRun();
  holderCollResetRun();
  // The list does not strictly follow the folders of the headers: this flank reset stands between
  // two holder resets. Search the whole list for a name before adding it, and do not regroup the
  // calls without checking what the moved functions touch.
  bcAvoidResetRun();
  holderModeResetRun();
  holderSectionsResetRun();
  machPosResetRun();
  bcSearchResetRun();
  bcSmoothResetRun();
  linkMacroElemResetRun();
  linkMacroTriResetRun();
  pathSeqResetRun();
  link5xSearchResetRun();
  geoSourceResetRun();
  tempFileResetRun();
  facet3dfResetRun();
  facetBinResetRun();
  facetMeshResetRun();
  freeLineResetRun();
  axisSmoothResetRun();
  fairAxisResetRun();
  autoTiltResetRun();
  innerOffsetResetRun();
}
