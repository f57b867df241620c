/*
 * Keeps two angle-and-flag pairs in module state; getters return copies, so a later set or reset
 * leaves a pair already fetched unchanged.
 */
#include "macros/link_macro_angle.h"

namespace {

struct LinkMacroAngles {
  LinkMacroCollAngle elem{0.0, 0};
  LinkMacroCollAngle tri{0.0, 0};
};

LinkMacroAngles macroAngles;

// 90 degrees gives about 1.5708 radians; neither the angle nor the flag is range-checked.
LinkMacroCollAngle fromDegrees(double degrees, int32_t check) { return {degrees * 0.017453292519943295, check}; }

}  // namespace

void linkMacroElemSetCollAngle(double degrees, int32_t check) { macroAngles.elem = fromDegrees(degrees, check); }
void linkMacroTriSetCollAngle(double degrees, int32_t check) { macroAngles.tri = fromDegrees(degrees, check); }
LinkMacroCollAngle linkMacroElemCollAngle() { return macroAngles.elem; }
LinkMacroCollAngle linkMacroTriCollAngle() { return macroAngles.tri; }

void linkMacroAngleResetRun() { macroAngles = LinkMacroAngles(); }
