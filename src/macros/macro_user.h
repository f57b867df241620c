// The user-defined macro build and the rotation of the axis shapes, both
// reached from linkMacroBuild only through switches of macros/macro_extras.h
// that no operation of the cycle sets.
//
// A user definition entry asks for a straight line (or, with its arc flag, an
// arc) from the path end P to a free target T at the type's radius: T starts
// at P + radius x unit(P - Q) and is turned about the tool axis through P in
// steps of 0.087 rad until the tool fits there (its lift off the part model
// within the allowed lift) and the line to it stays on or above the model.
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct MacroDef;
struct MacroPath;
struct MacroStartRecord;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// One entry of the user definition table (approach, then retract).
struct MacroUserEntry {
  int16_t enabled;       // the user build replaces the plain construction
  int16_t arcFlag;       // try an arc to the target first
  int16_t testAssembly;  // the model test also tests the tool assembly
  double reach;          // the type's radius becomes at least 1.1 x reach
  double radiusChange;   // tool radius change of the model copy for the target lift
  double allowedLift;    // a target needing a larger lift along its axis is refused
  double liftValue;      // a found target is lifted along its axis by this (when >= 1e-5)
};

constexpr double kMacroUserTurnStep = 0.087;  // rad between two target candidates
constexpr double kMacroUserFallbackTilt = 0.08726646259971647;

// The user build of one path end (the entry of `type` enabled): the macro or
// null. Restores the keep-start mode and the arc-to-target radius on every
// return; `def` is not changed.
MacroPath* linkMacroUserBuild(const SurfaceModel* model, const PathSettings* settings, int type,
                              const MacroStartRecord& start, const MacroDef& def, int side, ToolPath* path,
                              int index);

// Searches a free target for the line from P at `radius`: candidates turned
// about the axis at P by k x 0.087 x sign(side) (k = 0 .. 36, so up to pi) or,
// for side 0, from -pi/2 upward by 0.087 to pi/2; the first pass takes a
// candidate that needs no lift, the second one whose lift is within the
// entry's allowed lift (moved up by it). A found target is lifted by the
// entry's lift value. 1 with *target and *targetAxis, 0 when none is free,
// -1 when no direction can be formed or no memory.
int linkMacroUserTarget(const SurfaceModel* model, const PathSettings* settings, int type,
                        const MacroUserEntry& entry, const MacroStartRecord& start, const MacroDef& def, double radius,
                        int side, Vec3* target, Vec3* targetAxis);

// 1 when every point of the macro (each segment sampled at the model's step)
// dropped onto the model lies at most the model's tolerance higher, and, with
// `testAssembly`, the tool assembly is free at each (with the macro's point
// axes or its tool axis); 0 otherwise, also for a macro with a non-finite
// point or one that would need more than 100000 samples.
int linkMacroUserModelTest(const MacroPath* macro, const SurfaceModel* model, int testAssembly);

// The tool lift of P along `axis` on a model copy whose tool radius grows by
// min(0.5, 0.1 x radius): *lifted = P + lift x axis. 1 lifted by 1e-5 or
// more, 0 not, -1 no model or no memory.
int linkMacroLiftPoint(const SurfaceModel* model, const Vec3& p, const Vec3& axis, Vec3* lifted);

// The lift of P along `axis` needed on `model` as it stands (0 when free):
// 0, or -1 when it cannot be computed.
int linkMacroLiftAlong(const SurfaceModel* model, const Vec3& p, const Vec3& axis, double* lift);
