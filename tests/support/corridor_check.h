// An independent check of a curve laid into a sampled corridor: the result
// table (parameters, bounds, values, inserted flags) against the corridor the
// caller gave. Plain arrays only; nothing of the code under test is used.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CorridorInput {
  std::vector<double> x, lo, up;  // the caller's samples, x ascending
};

struct CorridorResult {
  const double* para;
  const double* lo;
  const double* up;
  const double* out;
  const int* flags;
  int count;
  int maxCount;
  int inserted;
};

// The caller's corridor at x: linear between neighbouring samples; at a
// parameter held by several samples the narrowest of them.
void corridorBoundsAt(const CorridorInput& c, double x, double* lo, double* up);

// Empty when the result is a curve from ys to ye inside the corridor:
// Count within MaxCount, parameters ascending (never falling) over the
// caller's span, every caller sample kept with its parameter and bounds and
// flag 0, inserted samples flagged 1 and counted in `inserted`, their bounds
// the caller's corridor there, every value finite and inside the sample's
// bounds and the caller's corridor at its parameter within tol (relative to
// the corridor's magnitude), the end values ys and ye within endTol (also
// relative). Else the first fault found, as text.
std::string checkCurveInCorridor(const CorridorInput& c, const CorridorResult& r, double ys, double ye, double tol,
                                 double endTol);

// Empty when a failed call left the table as given but for the end values
// (Pout[0] = ys, Pout[last] = ye): count, parameters, bounds, flags and the
// other values as the caller's (`out0`).
std::string checkTableUnchanged(const CorridorInput& c, const std::vector<double>& out0, const CorridorResult& r,
                                double ys, double ye);

}  // namespace testsupport
