// The spline method of the free-line fillet: a smooth curve from Ys leaving
// along Svec to Ye arriving along Evec inside the table's corridor, built as
// a clamped cubic B-spline over a control polygon and merged into the table.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

#include <cstdint>

// 1 on success (the curve merged into the table), 0 when no curve was
// found, -1 when the final merge failed. A null Svec or Evec leaves that end
// without a direction; the vectors are normalised in place. first and last
// are the sample range; Eps is the tessellation tolerance and Mindist a
// parameter distance of the corridor correction.
// The method itself is not built yet: it always finds no curve (0).
int16_t freeLineSplineMethod(FreeLineTable* table, double Ys, Vec2* Svec, double Ye, Vec2* Evec,
                             int first, int last, double Eps, double Mindist);
