/*
 * Keeps one shared factor, 1.0 at load and after each reset.
 */
#include "flank/length_unit.h"

double lengthUnit = 1.0;

void lengthUnitResetRun() { lengthUnit = 1.0; }
