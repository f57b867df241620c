// Tool stick-out length optimiser: fed with every position the path holder
// check tests, it keeps how far the tool could be shortened (pulled into the
// holder) without a tested free position colliding, and how far it would have
// to be lengthened so that the colliding positions become free, in whole steps
// of the length increment. At the end of the run it reports the collision
// kinds a length change cannot remove and the suggested tool length.
//
// One module-wide optimiser, created by the cycle set-up and freed by the main
// driver (and at the next run start). Feeding threads call it one at a time
// (the path check feeds inside its own critical section); the shifted tests
// run on the feeding thread's slot.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolHolderDims;

struct ToolLenOptimizer {
  uint8_t reduce;  // shortening allowed
  uint8_t extend;  // lengthening allowed
  double step;     // length increment, at least 0.1
  uint8_t active;  // while 0 every feed answers 1
  // Seen kinds: other (part, cone, tool, unknown), extension, holder, head.
  uint8_t seenOther, seenExtension, seenHolder, seenHead;
  // Reported kinds, in the same order.
  uint8_t reportedOther, reportedExtension, reportedHolder, reportedHead;
  double referenceLength;  // stick-out + radius (ball) or corner radius
  double availableLength;  // stick-out - tip length - chamfer length
  double clearance;        // clearance height
  int32_t bestReduce;      // <= 0: steps of shortening still allowed
  int32_t bestExtend;      // >= 0: steps of lengthening needed so far
  int32_t startCount;      // -trunc(available length / step)
};

// Replaces the optimiser by one for the dimensions, the reduce and extend
// switches, the length increment (raised to 0.1) and the clearance height: 1,
// or -1 when it cannot be allocated (then there is none).
int toolLenOptCreate(const ToolHolderDims& dims, int32_t reduce, int32_t extend, double step, double clearance);
// Feeds one tested position: the kind (CollKind), or with kind 0 the kind
// derived from a negative assembly result (-10, -5 part; -7 tool; -6
// extension; -4 head; others holder). Without an optimiser the result is
// returned unchanged, else toolLenOptTest.
int32_t toolLenOptFeed(const Vec3& point, const Vec3& axis, int32_t kind, int32_t result);
// 1 when the position is free or can be made free by a length change within
// the limits (the best lengths updated), -2 when it cannot.
int32_t toolLenOptTest(const Vec3& point, const Vec3& axis, int32_t kind);
// 1 when extension, holder and head, moved by `shift` along the axis, are free.
int32_t toolLenOptShiftedFree(double shift, const Vec3& point, const Vec3& axis);
// One message per collision kind not removed and not yet reported (report
// types 0, 2, 3): 1 when it sent any, 0 when none or without an optimiser.
int toolLenOptReportUnresolved(int reportType);
// The unresolved kinds, then the length messages; nothing without an optimiser.
void toolLenOptReport(int reportType);
// Deletes the optimiser (none: nothing).
void toolLenOptFree();
// Sets the active flag (no operation of the system calls it).
void toolLenOptSetActive(int32_t on);
// The optimiser, or null.
const ToolLenOptimizer* toolLenOptCurrent();
// Run start: no optimiser outlives its run.
void toolLenOptResetRun();
