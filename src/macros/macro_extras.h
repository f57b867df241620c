// Extensions of the macro construction that this system ships switched off:
// each is entered only through a module-wide switch or value that is 0 (or
// null) at load and that no operation of the cycle sets. With the switches at
// their load values no macro changes. Tests (and a host that wants them) set
// them through macroSwitchesSet; the run start puts them back.
//
// What the switches reach:
// - macroCreate: a raise of the points along the macro by arc length, an extra
//   point at an offset, an approach or retract offset beyond the last point,
//   a lift of the arc shapes along the tool axis, the shape-13 variant
//   (macroRampClosedForward, macros/macro_ramp.h);
// - linkMacroBuild: the user-defined build (macros/macro_user.h), the rotation
//   of shapes 20 and 21 toward a lifted direction and B/C-interpolated point
//   axes (macroPostAxes);
// - both macro generators: feed and spindle changes pending for the next
//   approach.
// The keep-start mode and the arc-to-target radius are set by the user build
// (and the keep-start mode by the path check with handling modes).
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct MacroDef;
struct MacroPath;
struct MacroShapeData;
struct MacroStartRecord;
struct MacroUserEntry;
struct SurfaceModel;

// An offset record of the extra point: the offset in whole units of the part
// in x, y and z; the other three entries are kept for the record's size and
// not read.
struct MacroOffsetRecord {
  int32_t dx, dy, dz;
  int32_t unused[3];
};

struct MacroSwitches {
  const MacroUserEntry* userTable;  // [0] approach, [1] retract; null: no user build
  int32_t keepDirection;            // rotate shapes 20 and 21 toward the lifted direction
  int32_t rotateRetract[2];         // [0] on, [1] off for the next retract; cleared by each build
  int32_t postAxes;                 // B/C-interpolated point axes of the built macro
  int32_t extraPoint;               // append the last point plus the type's offset record
  MacroOffsetRecord extraOffset[2];  // [0] approach, [1] retract
  double approachOffset;            // append beyond the last point across the macro
  double retractOffset;
  double raise;                     // raise the points by raise x (s / S)^2 (cleared after use)
  int32_t shape13Variant;           // shape 13 by macroRampClosedForward
  double approachArcLift;           // shapes 23, 24, 26: raise along the tool axis by lift x (s / S)^2
  double retractArcLift;
  int32_t feedPending;              // a feed change before the next approach
  double pendingFeed;
  int32_t pendingFeedAlias;
  int32_t spindlePending;           // a spindle change before the next approach
  double pendingSpindle;
  int32_t pendingSpindleAlias;
};

// Every switch at its load value (all 0, null).
MacroSwitches macroSwitchesInitial();
const MacroSwitches& macroSwitches();
// Replaces every switch (tests; nothing in the cycle calls it).
void macroSwitchesSet(const MacroSwitches& switches);

// The post-processing switch.
int32_t macroPostSwitchGet();

// The radius of the arc to a target (shape 16): 0 at load; the user build
// sets minus the type's radius for its arc trial.
void macroSetArcToTargetRadius(double radius);
double macroArcToTargetRadius();

// Side direction of the last turned-line or arc builder ((0, 0, 0) before
// any); macroCreate clears it before each builder.
void macroNoteSideDirection(const Vec3& direction);
Vec3 macroSideDirection();

// Points that the switches add to a macro of this type (the capacity grows
// by them): 0 with every switch at its load value.
int32_t macroExtraCapacity(int32_t type);
// The extras after the builder, in this order: raise (then cleared), extra
// point, offset, arc lift (shapes 23, 24, 26). Lengths s_k are XY lengths for
// the raise and 3D lengths for the arc lift; with a total S under 1e-5 every
// point from 1 takes the full value.
void macroApplyExtras(MacroPath* macro, int32_t type);

// unit(to - from) into *direction: 0, or -1 when the points lie within 1e-5
// (direction untouched).
int macroUnitDirection(const Vec3& from, const Vec3& to, Vec3* direction);

// Point axes of a built macro: allocated when missing (the macro's capacity),
// the first the start record's axis at P. For shapes other than 0, 5, 12, 14,
// 20, 22 and 100 the axes go linearly in B and C (C unwrapped to the nearer
// turn) from the axis at P to the axis at Q along the arc length up to the
// first corner where the macro turns by more than 45 degrees (the last point
// when none), and the remaining points repeat the last interpolated axis;
// the listed shapes keep the axis at P everywhere. 1, 0 when no memory, -1
// for a non-finite angle.
int macroPostAxes(MacroPath* macro, const MacroStartRecord& start);

// The reach of a macro along `direction`: (last point - first point) . d; 0
// for an empty macro.
double macroReach(const MacroPath* macro, const Vec3& direction);
// An arc description reversed: side negated, the two curve points swapped.
void macroArcReverse(MacroShapeData* data);

// The circle that tests a helix approach on a triangle model: points at the
// angles 0, step, 2 step, ... and the closing 2 pi about P at the helix
// radius, at P's height. The point count, or -1 when it would exceed
// `capacity` (at most 10000) or the step is under 1e-5 or not finite.
int macroHelixCirclePoints(const Vec3& p, double radius, double step, Vec3* out, int capacity);
// The helix test: the circle of the definition's helix radius and angle
// step dropped onto the model; kMacroRampAlongPath (8) when a dropped point
// lies higher than P by more than 0.1 plus `testDistance`, else kMacroHelix
// (6); -1 when the circle cannot be formed (also for a non-finite P, radius
// or test distance).
int macroHelixCircle(const Vec3& p, const MacroDef& def, const SurfaceModel* model, double testDistance);

// The feed and spindle changes pending for the next approach (either
// generator): output and cleared. 0, or -1 when a change cannot be made.
int macroOutputPendingChanges();

// Run start: every switch, the arc-to-target radius and the side direction
// back to their load values.
void macroExtrasResetRun();
