// Output side of the macro insertion into three-axis paths: for one path the
// cutting runs are walked, each joined to the previous output by a link or
// entered through an approach macro (and the previous one left through its
// retract), every macro dropped, checked, linked to and output with the
// approach or retract feed and cutter compensation, and the run's points
// output with their feeds. InsertionState keeps the last output point, the
// pending retract and the first path's start from run to run and path to
// path; a run start puts it back to its load values.
//
// Path sequencing enters the insertion only while its insertion switch is 1
// (nothing in the module sets it). Runs on the thread that outputs the paths.
#pragma once

#include <cstdint>

#include "geometry/vec.h"
#include "macros/macro_def.h"

struct MacroPath;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// Settings the insertion reads that the set-up never fills: their load values.
struct MacroInsSwitches {
  int32_t approachTest = 1;     // drop and check the macros
  int32_t helixTest = 1;        // test helices (a blocked one becomes a ramp)
  double helixClearance = 0.0;  // allowed rise of a tested helix
  double nearZLimit = 0.0;      // z limit of the near test (0: none)
  int32_t tightCheck = 0;       // tight drops; a collision is an error
  int32_t cutterComp = 0;       // cutter compensation around the macros
  int32_t approachDrop = 0;     // approaches through the approach drop
  int32_t arcOutput = 0;        // 1: arc macros as arc records
  int32_t rampCheck = 0;        // test ramp macros
  int32_t firstRun = 0;         // first-path start handling
  int32_t twoPoint = 0;         // a rising macro is rebuilt with two points
  double macroLift = 0.0;       // rise of dropped macro points above the guide
  int32_t reducedFeedOnCode = 0;
  int32_t directMoveTest = 0;   // a pending retract's direct move must be free to link
  int32_t settingsCount = 1;
  int32_t settingsSwitch = 1;
};

// Messages of the insertion's macros (level 9, value 0).
constexpr int kMsgInsNoRetract = 761;       // the retract macro could not be created
constexpr int kMsgInsNoApproach = 762;      // the approach macro could not be created
constexpr int kMsgInsNoInfeedMemory = 763;  // no memory for the infeed test of a macro

struct InsertionState {
  Vec3 lastPoint, previousPoint;  // last output point, and the one before it 0.01 or more away
  int32_t hasOutput;
  Vec3 currentAxis, targetAxis;   // (0, 0, 1)
  Vec3 firstStart, firstNext, firstAxis;  // first run of the last path
  int32_t firstRunCounter;
  int32_t hasPreviousPath;
  int32_t pendingRetract;
  Vec3 pendingPoint, pendingPrevious;
  MacroDef def;                   // the insertion's own definition
  int32_t retractSide;
  int32_t compSide, compSidePending;
  int32_t mark121Pending, mark104Pending;
  int32_t runLinked;              // the run being entered was linked
  int32_t runCounter;
  int32_t feedRestorePending, feedSetPending;
  double feedSetValue;
  int32_t feedSetAlias;
  // Words that start at 0 and that nothing sets.
  double pendingRetractLength;    // the pending retract is built only above 1e-5
  int32_t carryAxes;
  int32_t elementRequest;
  int32_t suppressMark115;
};

InsertionState* macroInsState();
// Test-only: nothing in the module changes the switches.
MacroInsSwitches* macroInsSwitches();

// The point lowered by tipOffset; the last and previous output points kept;
// the point and the current axis taken into the NC frame; linkOutputPoint.
// Its result (negative on failure).
int macroInsOutputPoint(const Vec3& point, int kind, double tipOffset);
// An approach's points from count-2 down to 0, a retract's from 1 on (ramps
// and helices through the three-axis point writer with the reduced feed). 0,
// or the first output error; the point writer and the feeds are restored on
// every return.
int macroInsOutputMacro(double tipOffset, int kind, const MacroPath* macro);
// Points 1 .. n-1 that are not marked for removal, as feed points. 0, or the
// first output error.
int macroInsOutputPath(double tipOffset, ToolPath* path);
// A link path reduced, link-marked and output with the infeed feed: 1, or -3.
int macroInsOutputLink(ToolPath* path, PathSettings* settings, SurfaceModel* model);
// 1 when the macro's arc record fits the path (every point at the arc's
// height, the last point at the arc's end); the record is cleared when it
// does not (or holds no arc). 0.
int macroInsArcFits(MacroPath* macro, const ToolPath* path);
// The macro's arc as an arc record: 1, or 0 without an arc.
int macroInsOutputArc(const MacroPath* macro, double tipOffset, const ToolPath* path);
// Drops a repeated tail of the path and its trailing removed points: 1 when
// it became shorter.
int macroInsTrimTail(ToolPath* path);
// The insertion's definition (a copy).
void macroInsSetMacroDef(const MacroDef* definition);

// One approach or retract macro: dropped and checked, linked to from the last
// output point (linkAllowed 1, 0, or -1 for none), output with its feed; for a
// retract, next (may be null) is linked to afterwards. 0 or negative.
int macroInsMacro(MacroPath* macro, PathSettings* settings, SurfaceModel* model, int linkAllowed, const Vec3* next);
// Outputs the runs of one path with links and macros: 1 when a run was
// processed, 0 none, negative on failure (-2 collision, -3 output failed).
int macroInsPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);

// Run start: the state and switches back to their load values.
void macroInsOutputResetRun();
