// TechnologySettings: the tool and technology values that the NC output writes
// once as the technology header. The set-up fills it from the cycle settings
// (key names beside the fields); one module-wide instance, zero at every run
// start.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct TechnologySettings {
  int32_t toolNumber;        // *WKZNUMMER
  int16_t tipMode;           // *TOOL_TIP
  int16_t toolType;          // *FRTYP
  double toolLength;         // *FRLAENGE
  double toolRadius;         // *FRRADIUS
  double cornerRadius;       // *FRBOGEN
  double feedX;              // *XVORSCHUB ("FX")
  double feedZ;              // *ZVORSCHUB ("FZ", plunge)
  double spindleSpeed;       // *DREHZAHL
  int16_t spindleDirection;  // *DREHRICHT: 0 none, 2 counter-clockwise, else clockwise
  int16_t coolant;           // *KUEHLMITTEL
  double safetyDistance;     // *SICHDIST
  double clearance;          // *CLEAR_RADIUS when *CLEAR_MODE is non-zero, else *SICHEBENE
  Vec3 ncOrigin, ncX, ncY, ncZ;          // *NCKO_O, *NCKO_X, *NCKO_Y, *NCKO_Z
  Vec3 toolOrigin, toolX, toolY, toolZ;  // *WZKO_O, *WZKO_X, *WZKO_Y, *WZKO_Z
  double totalToolLength;    // *TOTAL_TOOL_LENGTH
  double cuttingLength;      // *CUTTING_LENGTH
  double holderDiameter1;    // *DIAMETER1
  double holderDiameter2;    // *DIAMETER2
  double holderLength1;      // *LENGTH1
  double holderLength2;      // *LENGTH2
  double reducedFeed;        // *RVORSCHUB
  double fullSectionFeed;    // *VVORSCHUB
  int16_t macroStart;        // *MACRO_START as given (not the shape code)
  int16_t macroEnd;          // *MACRO_END as given
  double macroStartRadius;   // *MACRO_SRAD
  double macroEndRadius;     // *MACRO_ERAD
  double macroArcStepDeg;    // *MACRO_IWIN, degrees
  double safetyDistanceLimit;  // *SICH_MAXDIST
  double approachFeed;       // *MACRO_SFEED
  double retractFeed;        // *MACRO_EFEED
  double infeedFeed;         // *MACRO_LFEED
  double clearanceFeed;      // *CLEAR_FEEDRATE
  // Set to 0 by the set-up.
  double leadingEdgeFeed, trailingEdgeFeed, finalPathFeed, springPathFeed, fastRetractFeed;
  double finalPathSpindle, springPathSpindle, fullSectionSpindle;
};

// The one instance.
TechnologySettings* technologySettings();
// Fills the instance from the cycle settings. A negative *CLEAR_FEEDRATE (its
// default -1 means "not given") gives 0, so the header defines no negative
// feed.
void settingsFillTechnology();
// Run start: every field 0.
void technologySettingsResetRun();
