// The macro generator for element models: outputs every cutting run with its
// approach and retract macros and links it to the next run.
//
// Only what the set-up and the driver call is in place yet: the two setters
// store their values; the reset and the finish do nothing.
#pragma once

#include <cstdint>

struct PathSettings;
struct SurfaceModel;

// With the settings' clear mode on and this flag off a near link is routed
// instead of guided; the driver passes 1 when *CLEAR_MODE is 1.
void linkMacroElemSetClearMode(int32_t value);
// *RADIAL_TRANSITION when it is not 0.
void linkMacroElemSetRadialTransition(int32_t value);
int32_t linkMacroElemClearMode();
int32_t linkMacroElemRadialTransition();

// Before the first path of a computation. Nothing to clear yet.
void linkMacroElemReset();
// After the last path: the pending final retract. None yet: 0.
int linkMacroElemFinish(PathSettings* settings, SurfaceModel* model);

// Run start: both values 0.
void linkMacroElemResetRun();
