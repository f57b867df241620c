// PathSettings: the run settings that the set-up derives from the cycle
// settings and passes by pointer to the flank computation, the link and macro
// code and the collision checks.
//
// One module-wide instance. The set-up fills it on the cycle's thread before
// any parallel work; afterwards it is only read, apart from the z-map pointer
// that the flank model stores and the re-tilt switch that a macro generator
// clears and restores around one test. Every run starts from the initial
// values. Fields marked "fixed" keep them: nothing changes them.
#pragma once

#include <cstdint>

#include "collision/tool_holder_dims.h"
#include "macros/macro_def.h"

struct ZMap;

struct PathSettings {
  MacroDef macroDef;             // the macro keys (the macro definition's own set-up)
  double safetyDistanceLimit;    // *SICH_MAXDIST (100)
  double safetyDistance;         // *SICHDIST (5)
  double clearanceHeight;        // *CLEAR_RADIUS when *CLEAR_MODE is non-zero, else *SICHEBENE (100)
  double minStep;                // *STEP_MIN (1e-5)
  double maxStep;                // *STEP_MAX (1000)
  int16_t linkMarkMode;          // fixed 1: the mode the generators pass to pathMarkLinks
  int16_t linkDistanceSwitch;    // fixed 1
  int16_t directLink;            // *ZUST_EILGANG (0): direct link only when 1
  int16_t smoothConnect;         // 1; 2 when *CONNECT_SMOOTH is non-zero
  int16_t macroSwitchC;          // fixed 0
  int32_t linkDistanceCount;     // fixed 1
  double tiltAngle;              // *TILT_ANGLE, radians (0)
  int16_t collisionCheck;        // *TOOL_COLL_CHECK first, then *COLL_CHECK (0)
  int16_t avoidCollision;        // *AVOID_COLL (0)
  double maxTilt;                // *TILT_MAX, radians (0)
  int16_t tiltStrategy;          // *TILT_STRATEGY (1)
  ToolHolderDims holderDims;     // the holder-dimension calls (type 1, radius 5)
  ZMap* zMap;                    // the clip model's z-map, stored by the flank model (null)
  double stepWindowCos;          // cos(*STEP_WIN) (0.996)
  int16_t axisSmoothing;         // *SMOOTH_5AX (0)
  double axisTolerance;          // *COMP_AXVAL, or 0.1 with *SMOOTH_5AX (0.0001)
  int16_t macroTestLift;         // fixed 1: the macro test lifts (0 would drop)
  double smoothingInterval;      // *SINTERVAL (50)
  int16_t infeedTest;            // fixed 1
  double rampTestDistance;       // fixed 0
  int16_t secondLift;            // fixed 0
  int16_t macroSwitchI;          // fixed 0
  int16_t retilt;                // 0; cleared and restored by a macro generator
  double connectRadius;          // fixed 1.0
  double sectorSpreadLimitDeg;   // fixed 45
  double connectLiftHeight;      // fixed 30
  double macroFeed;              // fixed 0 (made the current feed with alias 12 when non-zero)
  int16_t clearanceMode;         // driver: 1 with *CLEAR_MODE 1, 2 with *CLEAR_RADIAL_RAPID too (0)
  double retractRadius;          // driver, *CLEAR_MODE 1: *RETRACT_RADIUS (0)
  int16_t cylinderDirectLink;    // driver, *CLEAR_MODE 1: *ZUST_EILGANG (0)
  int16_t linkHeightSwitch;      // driver, *CLEAR_MODE 1: *LINK_HEIGHT_OK (0)
  double linkHeight;             // driver, *CLEAR_MODE 1: *LINK_HEIGHT (0)
  int16_t startEndHeightSwitch;  // driver, *CLEAR_MODE 1: *START_END_HEIGHT_OK (0)
  double startEndHeight;         // driver, *CLEAR_MODE 1: *START_END_HEIGHT (0)
  double plainLinkDistance;      // fixed 0
  double macroTestRadiusReduction;  // fixed 0
  int16_t checkPlane;            // *CHECK_PLANE when >= 0 (0)
  int16_t liftCheck;             // *CHECK_ZLIFT when >= 0 (1)
  int16_t rapidLogic;            // *RAPID_LOGIC when >= 0 (0)
  double maxPlaneAngleDeg;       // *MAX_PLANE_ANGLE when > -1e-5 (45)
  double maxLinkAxisAngleDeg;    // *MAX_DIST_ANGLE when > -1e-5 (15)
  double maxDirectLinkDistance;  // *MAX_CLEAR_DIST when > -1e-5 (100000)
  double clearanceFeed;          // *CLEAR_FEEDRATE when > -1e-5 (9999)
  int16_t clearanceMovement;     // *CLEAR_MOVEMENT when >= 0 (2)
  int16_t avoidStrategy;         // *AVOID_STRATEGY (0)
  int16_t avoidSubMode;          // fixed 0
  double avoidCWidthA;           // fixed: C window below, 15 degrees in radians
  double avoidCWidthB;           // fixed: C window above, 15 degrees in radians
  int16_t segmentHolderCheck;    // fixed 0: a near link whose segment the holder check refuses counts as far
  int16_t retractCheckMode;      // fixed 0: the triangle generator's model checks (retract clearance, helix circle)
  int16_t reducedFeedByCode;     // fixed 0: the triangle generator's forced reduced feed at code-100 run points
};

// The one instance.
PathSettings* pathSettings();
// The values before the first run.
PathSettings pathSettingsInitial();
// Run start: the instance back to its initial values.
void pathSettingsResetRun();
