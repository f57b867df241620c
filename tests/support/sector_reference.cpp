/*
 * Grows a stretch of axes by recomputing, for each new one, the smallest arc over the azimuths
 * kept so far, and stops once its width passes the limit.
 */
#include "support/sector_reference.h"

#include <cmath>

namespace sectorref {

namespace {
const double kTwoPi = 6.283185307179586;
const double kPi = 3.141592653589793;

// Counter-clockwise angle from a to b in [0, 2 pi).
double ccw(double a, double b) {
  double t = std::fmod(b - a, kTwoPi);
  // fmod keeps the sign of b - a, so a negative remainder is moved up by one turn.
  if (t < 0) t += kTwoPi;
  return t;
}
}  // namespace

Arc smallestArc(const std::vector<double>& az) {
  Arc best{0.0, kTwoPi};
  for (double s : az) {
    double w = 0.0;
    // From 0, the azimuths 0 and 3 pi / 2 span 3 pi / 2; from 3 pi / 2 they span pi / 2, the arc
    // kept.
    for (double a : az) w = std::fmax(w, ccw(s, a));
    if (w < best.width) best = {s, w};
  }
  if (best.start <= -kPi) best.start += kTwoPi;
  return best;
}

bool ignored(const Axis& a) {
  if (std::fabs(a.x) < 0.0005 && std::fabs(a.y) < 0.0005) return true;
  return std::sqrt(a.x * a.x + a.y * a.y) < 1e-5;
}

int stretchEnd(const std::vector<Axis>& axes, int start, int last, double limitDeg, Arc* arc, double* zmax,
               double* closest) {
  std::vector<double> az{std::atan2(axes[start].y, axes[start].x)};
  double top = axes[start].z;
  *closest = 1e300;
  *arc = smallestArc(az);
  int j = start + 1;
  for (; j <= last; ++j) {
    const Axis& a = axes[j];
    if (ignored(a)) continue;
    std::vector<double> with = az;
    with.push_back(std::atan2(a.y, a.x));
    const Arc w = smallestArc(with);
    const double deg = w.width * 180.0 / kPi;
    *closest = std::fmin(*closest, std::fabs(deg - limitDeg));
    if (deg > limitDeg) break;
    az = with;
    *arc = w;
    top = std::fmax(top, a.z);
  }
  *zmax = top;
  // Ignored axes before the break still belong to the stretch, though they add neither azimuth nor
  // height.
  return j - 1;
}

}  // namespace sectorref
