// Tool-axis fairing along a path: every axis is described by two angles
// (degrees) relative to a chosen coordinate axis, both angle sequences are
// smoothed over the path's arc length with the band-constrained smoothing,
// each value staying within half a tolerance of where it was, and the axes
// are rebuilt from the smoothed angles. Runs on the calling thread; no state
// survives a call.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolPath;

// The seven arrays of n + 1 doubles of one fairing.
struct FairAngleWork {
  int32_t count;
  double* params;
  double* first;
  double* second;
  double* below;
  double* above;
  double* fairFirst;
  double* fairSecond;
};

// Coordinate axis the angles refer to.
enum FairAxisChoice : int32_t { kFairAxisX = 1, kFairAxisY = 2, kFairAxisZ = 3 };

// The end-pin switch: when set, the first and last angles get the band 1e-5
// on both sides. 0 at run start; nothing in the module sets it.
void fairSetEndPin(int flag);
void fairAxisResetRun();

// Parameters become the arc length; both angle sequences are smoothed within
// tolerance / 2 (degrees) and the axes rebuilt: 1; -1 out of memory or a path
// without axes; -2 a fairing did not end inside its band (axes unchanged,
// parameters recomputed).
int fairAxisAngles(ToolPath* path, double tolerance, int32_t axisChoice);
// 0 for n < 2; the smoothing's result when it is not positive, else 1.
int16_t fairSmoothSequence(const double* t, const double* y, const double* below, const double* above, double* out,
                           int32_t n);

// The signed angle of v about the chosen axis in degrees (0 when v's part
// across that axis is below 1e-5), unwrapped by whole turns toward
// `previous` when it lies more than 180 away.
double fairAngleAbout(double previous, int32_t axisChoice, const Vec3& v);
// The angle of v out of the plane across the chosen axis (arc sine of that
// component) in degrees, unwrapped toward `previous` in the same way.
double fairAngleElevation(double previous, int32_t axisChoice, const Vec3& v);
// The axis of the two angles (degrees): c = 1 (sin B, cos B cos A, cos B sin A),
// 2 (cos B sin A, sin B, cos B cos A), 3 (cos B cos A, cos B sin A, sin B).
void fairAxisFromAngles(const double angles[2], int32_t axisChoice, Vec3* out);
// Parameters and both angle sequences of the path's axes (previous 0 at the
// first point): 1.
int fairAxisAnglesExtract(const ToolPath* path, double* params, double* first, double* second, int32_t axisChoice);
// Every axis rebuilt from its two angles: 1.
int fairAxesFromAngles(const double* first, const double* second, ToolPath* path, const double* params,
                       int32_t axisChoice);
// Null when any array cannot be allocated (n below 0 also).
FairAngleWork* fairAngleWorkCreate(int32_t n);
void fairAngleWorkFree(FairAngleWork* work);
