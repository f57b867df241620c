// Smoothing of the B or C angles of a cutting run: one curve of the angle over
// the run's parameters inside the ranges the searches found, drawn by the
// free-line fillet's first method (in degrees), written back into the list
// and into the run's axes; the C smoothing then inserts points where
// neighbouring axes still turn by more than a step, and the checks test the
// middle of steps that stay large.
//
// The smoothing context (start condition, start vector, the two end flags) is
// module-wide and used only outside parallel regions. An armed end flag is
// cleared by the next smoothing of its axis (and at every run start).
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct BcAngleList;
struct ToolPath;

constexpr double kBcStepCheckB = 0.345;
constexpr double kBcSlopeCheckC = 0.0651;
constexpr double kBcStepLimitC = 0.035;

// The start condition: flag 0 clears it. Otherwise the start vector is
// (dp, e) / |(dp, e)| with e the degrees by which b0 (c0) differs from the
// B (C) of the axis a1 of point 1, (0, 0) for a zero axis or |dp| < 1e-5.
// The C difference is brought into (-pi, pi] first (0 for a vertical a1). A
// non-finite value gives the vector (0, 0).
void bcSmoothStartB(int32_t flag, const Vec3& a1, double b0, double dp);
void bcSmoothStartC(int32_t flag, const Vec3& a1, double c0, double dp);
// Arm (1) or clear (0) the end condition of the next B or C smoothing.
void bcSmoothEndB(int32_t flag);
void bcSmoothEndC(int32_t flag);
// The context as it stands, for reading.
int32_t bcSmoothStartWord();
Vec2 bcSmoothStartVector();
int32_t bcSmoothEndFlagB();
int32_t bcSmoothEndFlagC();

// 0 when two neighbouring points have parameters within 1e-5 of each other or
// lie within 1e-5 of each other (or for fewer than one point), else 1.
int32_t bcRunValid(const ToolPath* run);
// Inserts a point at `param` (tolerance 1e-5) with the axis interpolated
// there (also written to *axis when not null): 1, or 0 when the parameter lies
// outside the run or nothing could be inserted. An existing point within the
// tolerance is kept (1).
int32_t bcRunInsertAt(double param, Vec3* axis, ToolPath* run);

// The B curve: 1, -1 (a run that cannot be smoothed, no curve in the ranges,
// no memory) or a negative first-method result. Every b and every axis of
// the run are rewritten.
int32_t bcSmoothB(BcAngleList* list, ToolPath* run);
// The C curve on the unwrapped ranges: 1 (also for an empty list), -1 (as
// for B, or a range wider than 2 pi), -2 when a step of the curve fails its
// middle test, or a negative first-method result.
int32_t bcSmoothCurveC(BcAngleList* list, ToolPath* run);
// The C curve, then points inserted where neighbouring axes of kind 0 turn by
// more than maxStep: m = trunc(angle / maxStep) points at u = j / (m + 1),
// each tilted free by the tool assembly if needed (its entry takes the axis
// given). 1, the curve's negative result, or -1 when an inserted point
// cannot be freed or inserted.
int32_t bcSmoothC(BcAngleList* list, ToolPath* run, double maxStep);

// Neighbouring B values 0.345 or more apart: the middle of the two points at
// the mean angles must be free, else entry i fails (0). 1 when all are.
int32_t bcCheckStepsB(BcAngleList* list, const ToolPath* run);
// C changing by more than 0.0651 per parameter unit: the same middle test; 0
// at the first blocked one.
int32_t bcCheckStepsC(const BcAngleList* list, const ToolPath* run);

// The fillet's two-method entry in place of the first method, with its call
// dumps in the current directory. No operation of the system sets it (0 at
// load); for tests.
void bcSmoothSetFilletRoute(int32_t on);

// Run start: the context as at load, the route off, the dump counter 0.
void bcSmoothResetRun();
