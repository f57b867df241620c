// The arc-length table of one cubic piece worked out independently: the
// piece's 21 samples at s = j / 20 and their running chord lengths in long
// double, and the length polynomial s(L) = a1 L + a2 L^2 + a3 L^3 whose end
// condition a1 sl + a2 sl^2 + a3 sl^3 = 1 is substituted into the
// least-squares equations of the powers L^2 and L^3, leaving a 2 x 2 system
// solved by Cramer's rule.
#pragma once

namespace ref {

struct ArcLengthFit {
  bool ok;        // false when the 2 x 2 system is singular or the piece has no length
  double length;  // the chord sum sl of the 20 chords
  double a[3];    // a1, a2, a3
};

// Coefficients c0 .. c3 of x, y and z in the local parameter s in [0, 1].
ArcLengthFit arcLengthFit(const double x[4], const double y[4], const double z[4]);
// a1 L + a2 L^2 + a3 L^3.
double arcLengthParam(const ArcLengthFit& fit, double length);

}  // namespace ref
