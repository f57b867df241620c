/*
 * Smooths the tool axes of a path by way of two angles in degrees, one about a chosen coordinate
 * axis and one of elevation along it. The angles are extracted as continuous sequences, each is
 * smoothed within a band around its values, and the axes are rebuilt only if both succeed. The
 * work arrays live for one call; the end pin flag is the only state kept between calls.
 */
#include "flank/axis_fair.h"

#include "fillet/fair_band.h"
#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <cmath>
#include <initializer_list>

namespace {

struct FairState {
  int endPin = 0;  // never set
};
FairState fairState;

constexpr double kDeg = 180.0 / 3.141592653589793;
constexpr double kRad = 3.141592653589793 / 180.0;
constexpr double kEndPinBand = 1e-5;

// Rounding can push a ratio slightly past 1, where acos and asin would return NaN.
double clampUnit(double x) { return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x); }

// Whole turns toward p when r lies more than 180 degrees away.
double unwrapToward(double p, double r) {
  // For p = 170 and r = -170 the difference is 340, one turn is added and the result is 190. A
  // difference of exactly 180 changes nothing.
  double diff = p - r;
  if (!(std::fabs(diff) > 180.0) || !std::isfinite(diff)) return r;
  return r + std::trunc((diff + (diff > 0.0 ? 180.0 : -180.0)) / 360.0) * 360.0;
}

}  // namespace

// While non-zero, fairAxisAngles narrows the bands of the first and last sample to kEndPinBand,
// which all but fixes the end axes.
void fairSetEndPin(int flag) { fairState.endPin = flag; }
void fairAxisResetRun() { fairState = FairState{}; }

double fairAngleAbout(double previous, int32_t c, const Vec3& v) {
  // The two components across the chosen axis: the angle is measured from
  // the first toward the second.
  double from, toward;
  switch (c) {
    case kFairAxisX:
      from = v.y, toward = v.z;
      break;
    case kFairAxisY:
      from = v.z, toward = v.x;
      break;
    case kFairAxisZ:
      from = v.x, toward = v.y;
      break;
    default:
      return unwrapToward(previous, 0.0);
  }
  double d = std::sqrt(from * from + toward * toward);
  // A vector along the chosen axis has no angle about it; 0 is returned as it is, not unwrapped
  // toward previous.
  if (d < 1e-5) return 0.0;
  double a = std::acos(clampUnit(from / d));
  // acos covers 0 to 180 degrees only, so the sign of the second component picks the half. About
  // z, (0, -1, 0) gives -90, or 270 when previous is 200.
  return unwrapToward(previous, (toward < 0.0 ? -a : a) * kDeg);
}

double fairAngleElevation(double previous, int32_t c, const Vec3& v) {
  double s = c == kFairAxisX ? v.x : c == kFairAxisY ? v.y : c == kFairAxisZ ? v.z : 0.0;
  return unwrapToward(previous, std::asin(clampUnit(s)) * kDeg);
}

// Reverses the two angle functions for unit vectors. Whole turns added by the unwrapping make no
// difference here, and an elevation of 90 gives the chosen axis itself.
void fairAxisFromAngles(const double angles[2], int32_t c, Vec3* out) {
  double A = angles[0] * kRad, B = angles[1] * kRad;
  double ca = std::cos(A), sa = std::sin(A), cb = std::cos(B), sb = std::sin(B);
  switch (c) {
    case kFairAxisX:
      *out = {sb, cb * ca, cb * sa};
      break;
    case kFairAxisY:
      *out = {cb * sa, sb, cb * ca};
      break;
    default:
      *out = {cb * ca, cb * sa, sb};
  }
}

int fairAxisAnglesExtract(const ToolPath* path, double* params, double* first, double* second, int32_t c) {
  // Carries the last angles from point to point, so a sequence crossing 180 degrees runs on
  // without a jump that the smoothing would otherwise see.
  double pa = 0.0, pb = 0.0;
  for (int i = 0; i < path->count; ++i) {
    params[i] = path->params[i];
    first[i] = pa = fairAngleAbout(pa, c, path->axes[i]);
    second[i] = pb = fairAngleElevation(pb, c, path->axes[i]);
  }
  return 1;
}

int fairAxesFromAngles(const double* first, const double* second, ToolPath* path, const double* params, int32_t c) {
  (void)params;
  for (int i = 0; i < path->count; ++i) {
    const double angles[2] = {first[i], second[i]};
    fairAxisFromAngles(angles, c, &path->axes[i]);
  }
  return 1;
}

FairAngleWork* fairAngleWorkCreate(int32_t n) {
  if (n < 0) return nullptr;
  FairAngleWork* w = static_cast<FairAngleWork*>(memAllocZero(sizeof(FairAngleWork)));
  if (!w) return nullptr;
  w->count = n;
  // One element more than n is allocated, so an empty path does not request zero bytes. The struct
  // starts zeroed, so after a failure the free meets only finished arrays or nulls.
  double** arrays[] = {&w->params, &w->first, &w->second, &w->below, &w->above, &w->fairFirst, &w->fairSecond};
  for (double** a : arrays) {
    *a = static_cast<double*>(memAllocZero(sizeof(double) * (static_cast<size_t>(n) + 1)));
    if (!*a) {
      fairAngleWorkFree(w);
      return nullptr;
    }
  }
  return w;
}

void fairAngleWorkFree(FairAngleWork* w) {
  if (!w) return;
  for (double* a : {w->params, w->first, w->second, w->below, w->above, w->fairFirst, w->fairSecond}) memFree(a);
  memFree(w);
}

int16_t fairSmoothSequence(const double* t, const double* y, const double* below, const double* above, double* out,
                           int32_t n) {
  if (n < 2) return 0;
  int16_t r = fairSmoothInBand(t, y, below, above, out, n);
  // Zero and negative results pass through as failures; any positive one becomes 1.
  return r <= 0 ? r : 1;
}

int fairAxisAngles(ToolPath* path, double tolerance, int32_t c) {
  if (!path || !path->axes) return -1;
  // The parameters serve as the smoothing's abscissa, so they are brought up to date before being
  // extracted.
  pathSetArcParams(path);
  const int n = path->count;
  FairAngleWork* w = fairAngleWorkCreate(n);
  if (!w) return -1;
  fairAxisAnglesExtract(path, w->params, w->first, w->second, c);
  // The tolerance is the full width of the band: 10 allows 5 degrees to either side.
  for (int i = 0; i < n; ++i) w->below[i] = w->above[i] = 0.5 * tolerance;
  if (fairState.endPin && n > 0) {
    w->below[0] = w->above[0] = kEndPinBand;
    w->below[n - 1] = w->above[n - 1] = kEndPinBand;
  }
  int16_t ra = fairSmoothSequence(w->params, w->first, w->below, w->above, w->fairFirst, n);
  int16_t rb = fairSmoothSequence(w->params, w->second, w->below, w->above, w->fairSecond, n);
  // Both sequences must succeed before any axis is written, so a path never gets one smoothed
  // angle with one raw angle. Fewer than two points end here as well.
  if (ra <= 0 || rb <= 0) {
    fairAngleWorkFree(w);
    return -2;
  }
  fairAxesFromAngles(w->fairFirst, w->fairSecond, path, w->params, c);
  pathSetArcParams(path);
  fairAngleWorkFree(w);
  return 1;
}
