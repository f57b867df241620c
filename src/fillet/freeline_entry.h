// The two-method entry of the free-line fillet and the dump of its call.
//
// Mode 0 runs the first method (freeline.h) on the table's arrays. Mode 1
// fixes the curve's ends at Ys and Ye and runs the spline method
// (freeline_spline.h), which may insert samples into the table and merges
// its curve back into it. Results: those of the first method for mode 0;
// for mode 1, 510 for a curve found, 0 for none (also for non-finite
// arguments or table values, with the table untouched) and -3 for an
// inverted corridor; any other mode gives 0.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

#include <cstdint>

// 0 for a null table or Count < 2, else freeLineFillet's result.
int16_t FreeLineFillet2(FreeLineTable* table, int16_t Mode, double Ys, Vec2* Svec, double Ye,
                        Vec2* Evec, double Eps, double Mindist);
// -1 for a null or broken table or Count < 2; mode 0: the first method;
// otherwise -3 for an inverted corridor; mode 1: 510 or 0 (two samples: 510
// when Ys and Ye lie within their bounds, ends included); other modes 0.
int16_t freeLineFillet(FreeLineTable* table, int16_t Mode, double Ys, Vec2* Svec, double Ye,
                       Vec2* Evec, double Eps, double Mindist);

// Writes the call as text to "<name>.txt" (the call line, Ys, Ye, Svec, Eps
// and Mindist) and the corridor to "<name>.bnd" (a block of the lower and
// one of the upper bound points), numbers in the C locale; a null Svec is
// written as (0, 0). Only regular files are written (or created). 1; 0 for
// a null or broken table or name; -1 when a file cannot be written.
int freeLineDumpCall(const FreeLineTable* table, const char* name, double Ys, double Ye,
                     const Vec2* Svec, double Eps, double Mindist);
