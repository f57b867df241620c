// The module-wide length unit factor: lengths are divided by it on output and
// contour coordinates multiplied by it on input. The set-up sets it to 1.0 on
// every run before any geometry is read.
#pragma once

extern double lengthUnit;

// Run start: back to 1.0.
void lengthUnitResetRun();
