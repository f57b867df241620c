// Collision-angle settings of the link-macro collision test, one pair for each
// macro generator: element models (every model kind but 3) and triangle models
// (kind 3). The set-up stores them through linkSetAngleByKind.
#pragma once

#include <cstdint>

struct LinkMacroCollAngle {
  double angle;   // radians
  int32_t check;  // the interpolation check flag
};

// Each stores degrees * 0.017453292519943295 and the flag for its generator.
void linkMacroElemSetCollAngle(double degrees, int32_t check);
void linkMacroTriSetCollAngle(double degrees, int32_t check);
LinkMacroCollAngle linkMacroElemCollAngle();
LinkMacroCollAngle linkMacroTriCollAngle();

// Run start: both pairs back to 0.
void linkMacroAngleResetRun();
