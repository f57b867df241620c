// The spline method of the free-line fillet: a smooth curve from Ys leaving
// along Svec to Ye arriving along Evec inside the table's corridor, built as
// a clamped cubic B-spline over a control polygon and merged into the table.
//
// The method works on a private copy of the table (the work table): it
// draws the start and end segments (freeline_ends.h), fairs and corrects
// the curve (freeline_correct.h), builds the control polygon
// (freeline_polygon.h), fits the B-spline, rational where it leaves the
// corridor, refining the polygon after a failed pass (freeline_fit.h, at
// most 8 passes), and merges a tessellation of the curve into the caller's
// table, which gains samples flagged as inserted. One thread, no state
// kept between calls.
#pragma once

#include "fillet/freeline.h"
#include "geometry/vec.h"

#include <cstdint>

// 1 on success (the curve merged into the table), 0 when no curve was
// found (the table as the caller left it), -1 when the final merge failed
// (the table unchanged). A null Svec or Evec leaves that end without a
// direction; the vectors are normalised in place. first and last are the
// sample range (0 <= first < last <= Count - 1); Eps is the tessellation
// tolerance (at least 1e-6) and Mindist a parameter distance of the
// corridor correction. Values that are not finite give 0.
int16_t freeLineSplineMethod(FreeLineTable* table, double Ys, Vec2* Svec, double Ye, Vec2* Evec,
                             int first, int last, double Eps, double Mindist);

// The corridor analysis: the start vector turned toward increasing and the
// end vector toward decreasing parameter, normalised, their x at least
// 0.005 in magnitude (a y below 1e-6 taken as 0); minGap the smallest gap
// over first .. last (held to 10); share lowered where Ys at sample first
// or Ye at sample count - 1 - first lies within minGap of a bound (the
// distance to the other bound over minGap, at most 1); reach minGap, or 5
// from a gap of 10 on; fraction 0.3 from a gap of 10 on, 0.25 above 1, else
// 0.1. The caller presets fraction 0.1 and share 1.0. 1; 0 when a vector
// cannot be normalised, an argument is not finite or the range is
// unusable. With a minGap of 0 or less share is left alone.
int freeLineSplineAnalyse(const double* Plower, const double* Pupper, int first, int last, int count, double Ys,
                          double Ye, double* minGap, double* reach, double* fraction, double* share, Vec2* Svec,
                          Vec2* Evec);
