// The macro definition: one description of the wanted approach (lead-in) and
// retract (lead-out) moves, from which every macro of a run is built.
//
// The set-up fills the MacroDef at the head of the path settings from the macro
// keys before each run (macroDefSetup) and stores the two user macro file names
// and the ramp radius beside it. linkMacroBuild turns the definition and one
// path end into a MacroPath. All of it runs on the thread that outputs the
// paths; a run start puts the stores back to their load values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/vec.h"
#include "macros/macro_path.h"

struct CycleSettings;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// Angles in radians, lengths in the part's units.
struct MacroDef {
  int16_t approachShape;   // MacroShape code
  int16_t retractShape;
  int16_t forcedMacro;     // not set by the set-up
  double angleStep;        // arc step
  double arcEndAngle;
  double approachRadius;   // length of the approach move
  double retractRadius;
  double approachDistance;
  double retractDistance;
  double approachAngle;
  double retractAngle;
  double approachTilt;
  double retractTilt;
  double rampHeight;
  int32_t helixDirection;
  double helixRadius;
  int32_t reserved;
};

// One path end handed to linkMacroBuild: P (the path start for an approach,
// its end for a retract), the tool axis at P, the neighbour Q that orients the
// macro and the tool axis at Q.
struct MacroStartRecord {
  Vec3 point;
  Vec3 axis;
  Vec3 neighbour;
  Vec3 neighbourAxis;
};

// The definition before the first run: shapes 0, angle step 0.1, radii 5,
// ramp height 3, helix direction 1 and radius 5, reserved 2, the rest 0.
MacroDef macroDefInitial();

// Shape code of a *MACRO_START value (1 -> 20, 2 -> 26, 3 -> 25, 4 -> 28,
// 100 -> 100) and of a *MACRO_END value (1 -> 20, 2 -> 21, 3 -> 25,
// 100 -> 100); any other value gives `current`.
int16_t macroApproachShapeOf(int setting, int16_t current);
int16_t macroRetractShapeOf(int setting, int16_t current);

// The set-up's part: shape codes from *MACRO_START and *MACRO_END (with the
// ramp radius for 4 and the file names for 100), every other field from the
// macro keys (degrees to radians), then the radius defaults: a distance above
// 1e-5 with a radius below 1e-5 gives the radius 0.0001.
void macroDefSetup(MacroDef* def, const CycleSettings& settings);

constexpr size_t kMacroFileNameSize = 257;

// The user macro file names (copies cut at 256 characters; a null text stores
// the empty name).
void macroSetStartFileName(const char* text);
void macroSetEndFileName(const char* text);
const char* macroStartFileName();
const char* macroEndFileName();

// The radius of the ramp shapes (0.0 at load).
void macroSetRampRadius(double value);
double macroRampRadius();

// Who runs the next holder check: 1 a macro, 3 an infeed move (0 at load).
// Stores the value and returns it.
int linkMacroSetAvoidContext(int value);
int linkMacroAvoidContext();

// Builds the macro of one path end: macroCreate on a copy of `def` (the
// caller's definition is never changed) with P, Q and the axis at P of the
// start record; the macro's tool axis becomes the axis at P. Null when no
// macro results. The caller frees it with macroFree.
MacroPath* linkMacroBuild(const SurfaceModel* model, const PathSettings* settings, int type,
                          const MacroStartRecord& start, const MacroDef& def, int side, ToolPath* path,
                          int index);

// Run start: file names empty, ramp radius 0, avoidance context 0.
void macroDefResetRun();
