/*
 * Copies the tool and technology values from the module-wide cycle settings into one record that
 * callers reach by pointer. The copy is made only when settingsFillTechnology runs, so settings
 * changed later need another fill. A reset after the fill loses the values.
 */
#include "flank/technology.h"

#include "flank/settings.h"

namespace {

struct TechnologyState {
  TechnologySettings record{};
};

TechnologyState technology;

}  // namespace

TechnologySettings* technologySettings() { return &technology.record; }

void settingsFillTechnology() {
  const CycleSettings& s = *cycleSettings;
  TechnologySettings& t = technology.record;
  t.toolNumber = s.wkznummer;
  t.tipMode = s.tool_tip;
  t.toolType = s.frtyp;
  t.toolLength = s.frlaenge;
  t.toolRadius = s.frradius;
  t.cornerRadius = s.frbogen;
  t.feedX = s.xvorschub;
  t.feedZ = s.zvorschub;
  t.spindleSpeed = s.drehzahl;
  t.spindleDirection = s.drehricht;
  t.coolant = s.kuehlmittel;
  t.safetyDistance = s.sichdist;
  // With clear_mode 0, clear_radius 80 and sichebene 50 the clearance is 50; with mode 1 it is 80.
  t.clearance = s.clear_mode != 0 ? s.clear_radius : s.sichebene;
  t.ncOrigin = s.ncko_o;
  t.ncX = s.ncko_x;
  t.ncY = s.ncko_y;
  t.ncZ = s.ncko_z;
  t.toolOrigin = s.wzko_o;
  t.toolX = s.wzko_x;
  t.toolY = s.wzko_y;
  t.toolZ = s.wzko_z;
  t.totalToolLength = s.total_tool_length;
  t.cuttingLength = s.cutting_length;
  t.holderDiameter1 = s.diameter1;
  t.holderDiameter2 = s.diameter2;
  t.holderLength1 = s.length1;
  t.holderLength2 = s.length2;
  t.reducedFeed = s.rvorschub;
  t.fullSectionFeed = s.vvorschub;
  t.macroStart = s.macro_start;
  t.macroEnd = s.macro_end;
  t.macroStartRadius = s.macro_srad;
  t.macroEndRadius = s.macro_erad;
  t.macroArcStepDeg = s.macro_iwin;
  t.safetyDistanceLimit = s.sich_maxdist;
  t.approachFeed = s.macro_sfeed;
  t.retractFeed = s.macro_efeed;
  t.infeedFeed = s.macro_lfeed;
  // The settings keep their negative value; in the record it looks the same as a given 0.
  t.clearanceFeed = s.clear_feedrate < 0.0 ? 0.0 : s.clear_feedrate;
  // A fill also wipes values written here through technologySettings().
  t.leadingEdgeFeed = t.trailingEdgeFeed = t.finalPathFeed = t.springPathFeed = t.fastRetractFeed = 0.0;
  t.finalPathSpindle = t.springPathSpindle = t.fullSectionSpindle = 0.0;
}

// Assigns in place, so pointers handed out earlier stay valid.
void technologySettingsResetRun() { technology.record = TechnologySettings{}; }
