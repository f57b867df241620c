// Brute-force reference of the horizontal directions of a stretch of tool
// axes as an angular interval: the smallest arc that holds every azimuth
// (tried from each azimuth as its start), and the stretch that grows from a
// start point while that arc stays within a spread limit. Shares no code
// with src/.
#pragma once

#include <vector>

namespace sectorref {

struct Axis {
  double x, y, z;
};

// The smallest counter-clockwise arc holding every azimuth (radians):
// start in (-pi, pi], width in [0, 2 pi).
struct Arc {
  double start;
  double width;
};
Arc smallestArc(const std::vector<double>& azimuths);

// An axis taken as vertical: |x| and |y| below 0.0005, or a horizontal part
// below 1e-5.
bool ignored(const Axis& a);

// The stretch from `start` (its azimuth always taken) up to `last`: the
// index of its last point, ending before the first axis (not ignored) that
// makes the smallest arc wider than `limitDeg`. `arc` and `zmax` of the
// stretch; `closest` the smallest |width - limit| (degrees) met on the way,
// so that a caller can skip cases too close to call.
int stretchEnd(const std::vector<Axis>& axes, int start, int last, double limitDeg, Arc* arc, double* zmax,
               double* closest);

}  // namespace sectorref
