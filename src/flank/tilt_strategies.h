// Tilt strategies of the tilt driver that lean the tool axis by key vectors
// (1), by key curves (8), along the run's chord (9) and radially outward or
// inward from the Z axis (10, 14), with the sampled curves that the key
// vectors thin their keys by and the turn of an axis by a share of an angle.
//
// Each strategy receives one cutting run (a ToolPath with axes, no link
// points) and the driver's copy of the path settings, and writes new axes.
// Everything runs on the calling thread; the holder checks inside run their
// own parallel loops. The module state (last key-curve axis, the avoidance
// warning) is reset at every run start.
#pragma once

#include "geometry/vec.h"

struct PathSettings;
struct ToolPath;

// ---- sampled curves ------------------------------------------------------------------

// Samples (x, y) in ascending x.
struct SampledCurve {
  int capacity;
  int count;
  double smallest;  // the smallest x stored (0 while empty)
  double* x;
  double* y;
};

// Room for n samples (at least 1); null when memory runs out.
SampledCurve* sampledCurveCreate(int n);
void sampledCurveFree(SampledCurve* curve);
// Adds the sample in x order: 1; 0 (nothing added) when x lies within 1e-5
// of a stored x; -1 for a null curve, a non-finite sample or a failed growth
// (the table doubles when the count reaches capacity - 1).
int sampledCurveAdd(SampledCurve* curve, double x, double y);
// `out` emptied and filled with (x_i, slope_i): the mean of the left and the
// right difference quotient, one-sided at the ends. 1, or -1 for fewer than
// two samples or a failed add.
int sampledCurveSlope(const SampledCurve* in, SampledCurve* out);
// The first sample pair (i, i + 1) with x_i at or beyond x + 1e-5 whose
// values change sign with magnitudes above 1 on both sides: 1 with the
// crossing by linear interpolation (always beyond x_i, so a search that goes
// on from it moves forward); -1 when there is none.
int sampledCurveNextZero(const SampledCurve* curve, double x, double* outX);

// `from` turned toward `to` by share x (their angle), share clamped to [0, 1]
// (axisLimitToCone's result; -1 with out = from when they are parallel).
int axisTurnByShare(double share, Vec3* out, const Vec3& to, const Vec3& from);

// ---- strategies ----------------------------------------------------------------------

// A key curve of strategy 8: a path with axes, in a singly linked list.
struct TiltKeyNode {
  ToolPath* path;
  TiltKeyNode* next;
};

// Strategy 1: key points (point byte set, kind not 2) carry in their axis
// entry a second point on the wanted axis line; the keys are thinned round
// the turns of the z profile, the other points filled by length share
// between the keys, blended in windows of 4R (8R with *SMOOTH_5AX), and every
// axis leaned toward the path direction by at most *TILT_ANGLE and limited
// to *TILT_MAX. Parameters become cumulative plan lengths. 1, or 0 when a key
// point coincides with its second point or their distance is not finite (the
// run partly written); -1 for a run without axes, a point that is not finite
// or a failed allocation.
int tiltKeyVectors(ToolPath* run, PathSettings* settings);
// Strategy 8: each stretch between link and collision points takes the axis
// of the first key curve (with points and axes) that it crosses in plan, at
// the crossing (a crossing whose axis is not finite gives none), else the
// axis of an earlier stretch of this call, else the last key-curve axis
// (which each stretch then sets). `outNode` receives the
// key curve last crossed. Then the holder check with *COLL_CHECK: 1, or -2
// when it does not find the run clear (message 6012 unless the tool-length
// optimiser reported it).
int tiltNodeKeys(ToolPath* run, const TiltKeyNode* keys, PathSettings* settings, const TiltKeyNode** outNode);
// Strategy 9: one axis for the run, leaned by *TILT_ANGLE along its plan
// chord (reversed with `reverse`); with *COLL_CHECK tested on a copy (with
// `recheck`, the sequential re-test follows the parallel one), and when it
// collides, turned about Z by 1, -1 ... 45, -45 degrees (-e before +e) each
// tested on a fresh copy. 1 when free; -1 for fewer than two points or ends
// closer than 1e-5 in plan (or not finite); -2 with the run emptied when no
// turn frees it.
// The re-test switch is as before on every return.
int tiltChordAvoid(ToolPath* run, PathSettings* settings, int reverse, int recheck);
// Strategies 10 (inward 0) and 14 (inward 1): each axis leaned by *TILT_ANGLE
// away from (toward) the Z axis in the point's radial plane and limited to
// *TILT_MAX (vertical with message 6010 on the Z axis); azimuths smoothed
// with *SMOOTH_5AX; then turned sideways by `sideTilt` (radians) and the
// points shifted sideways by `sideShift`; then the holder check with
// *COLL_CHECK (passing *AVOID_COLL). 1, or -2 (message 6062 for a point that
// is not finite or when a sideways turn fails, 6012 after the check; a
// vertical axis cannot be shifted).
int tiltRadial(PathSettings* settings, ToolPath* run, double sideTilt, double sideShift, int inward);

// The last key-curve axis ((0, 0, 1) at run start).
Vec3 tiltLastKeyAxis();
// Run start: the last key-curve axis and the avoidance warning.
void tiltStrategiesResetRun();
