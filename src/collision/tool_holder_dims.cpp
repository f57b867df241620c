/*
 * Builds the stacked holder and head sections and the cone angle of the simplified tool.
 * toolHolderDimsFromTool resets the record, sets stick-out and holder sections and ends with the
 * neck; toolHolderDimsSetHead has to follow it, because it stacks on holder2Top and compares with
 * holder2Diameter. Both draw on one module-wide allowance, so the exact switch and a fixed
 * allowance must be set before them.
 */
#include "collision/tool_holder_dims.h"

#include <algorithm>
#include <cmath>

#include "surface/surf_model.h"

namespace {

constexpr double kTol = 1e-5;

struct AllowanceState {
  double holderAllowance = 1.0;  // h
  int32_t exact = 0;
  int32_t fixedOn = 0;
  double fixedValue = 0.0;
};

AllowanceState allowance;

// The allowance o used by both builders, from the kept holder allowance.
double allowanceUsed(double a) {
  // A fixed allowance takes precedence over the exact switch and ignores a: a fixed value of 0.5
  // gives 1.0.
  if (allowance.fixedOn) return 2.0 * allowance.fixedValue;
  return allowance.exact ? a : allowance.holderAllowance + a;
}

// Keeps the larger of the cone angle and the angle of a corner at half the
// given diameter and the given height, seen from the cutter's outer edge.
void widenCone(ToolHolderDims* dims, double diameter, double height) {
  // Diameter 20, radius 5 and height 50 give atan2(5, 50), about 0.1 rad.
  dims->coneAngle = std::max(dims->coneAngle, std::atan2(diameter / 2.0 - dims->radius, height));
}

}  // namespace

void toolHolderDimsFromTool(ToolHolderDims* dims, const ToolShape& shape, double a, double length2,
                            double length1, double totalLength, double diameter2, double diameter1,
                            int32_t thickShaft) {
  // Radius 5 with an upper diameter of 60 gives max(1.0, 1.5) = 1.5; with a = 0.5 and neither
  // switch set, o becomes 2.0.
  double h = 0.2 * shape.radius;
  if (h < 0.025 * diameter2) h = 0.025 * diameter2;
  allowance.holderAllowance = allowance.fixedOn ? allowance.fixedValue : h;
  // Must follow the assignment above, since allowanceUsed reads the holder allowance just stored.
  const double o = allowanceUsed(a);

  *dims = ToolHolderDims{};
  dims->thickShaft = thickShaft;
  dims->type = shape.type;
  dims->radius = shape.radius;
  dims->cornerRadius = shape.cornerRadius;
  dims->tipOffset = shape.tipOffset;

  double t = 0.0;
  if (shape.type == kToolBall || shape.type == 12) t = shape.radius;
  else if (shape.type == kToolTorus) t = shape.cornerRadius;
  // A ball of radius 5 with total length 80 and o = 2 leaves 73; the floor at 0 keeps the holder
  // from starting below the reference point.
  dims->stickOut = std::max(totalLength - t - o, 0.0);

  dims->holder1Top = dims->stickOut + length1;
  dims->holder2Top = dims->holder1Top + length2;
  dims->holder1Diameter = diameter1 + 2.0 * o;
  dims->holder2Diameter = diameter2 + 2.0 * o;
  dims->head1Diameter = dims->holder2Diameter;
  dims->tipLength = dims->stickOut;
  dims->shaftDiameter = 2.0 * dims->radius;

  // The larger of the angles of the two lower holder corners that have a
  // height; only the upper one when the stick-out is 0.
  bool haveCone = false;
  // At height 0 atan2 would turn a holder wider than the cutter into a right angle, so such a
  // corner is left out.
  if (std::fabs(dims->stickOut) >= kTol) {
    dims->coneAngle = std::atan2(dims->holder1Diameter / 2.0 - dims->radius, dims->stickOut);
    haveCone = true;
  }
  if (std::fabs(dims->holder1Top) >= kTol) {
    const double c = std::atan2(dims->holder2Diameter / 2.0 - dims->radius, dims->holder1Top);
    // haveCone lets a negative first angle, from a holder narrower than the cutter, replace the
    // initial 0.
    if (!haveCone || c > dims->coneAngle) dims->coneAngle = c;
  }

  // Comes last because the neck is clipped to the stick-out and may widen the cone angle found
  // above.
  toolHolderDimsSetNeck(shape.taperHeight, shape.shaftDiameter, shape.chamferLength, shape.taperAngle,
                        dims);
}

void toolHolderDimsSetNeck(double tipLength, double shaftDiameter, double chamferLength,
                           double taperAngle, ToolHolderDims* dims) {
  dims->tipLength = std::min(tipLength, dims->stickOut);
  dims->shaftDiameter = std::fabs(shaftDiameter) < kTol ? 2.0 * dims->radius : shaftDiameter;
  // The tip is served first and the chamfer gets the rest: stick-out 30, tip 25 and chamfer 10
  // leave a chamfer of 5.
  dims->chamferLength = std::min(chamferLength, dims->stickOut - dims->tipLength);
  dims->taperAngle = taperAngle;
  if (std::fabs(dims->shaftDiameter - 2.0 * dims->radius) >= kTol)
    widenCone(dims, dims->shaftDiameter, dims->chamferLength + dims->tipLength);
}

void toolHolderDimsSetHead(ToolHolderDims* dims, double a, double headDiameter1, double headLength1,
                           double headDiameter2, double headLength2) {
  const double o = allowanceUsed(a);
  bool widen = true;
  dims->head1Diameter = headDiameter1 + 2.0 * o;
  if (dims->holder2Diameter + kTol > headDiameter1 + 2.0 * o) {
    dims->head1Diameter = dims->holder2Diameter;
    widen = false;
  }
  dims->head2Diameter = headDiameter2 + 2.0 * o;
  // A second section wider than the first turns widening on again, even when the first took the
  // holder's width.
  if (dims->head1Diameter + kTol > headDiameter2 + 2.0 * o) dims->head2Diameter = dims->head1Diameter;
  else widen = true;
  dims->head1Top = dims->holder2Top + headLength1;
  dims->head2Top = dims->head1Top + headLength2;
  if (!widen) return;
  // Each head section is measured at its lower face: section 1 at holder2Top, section 2 at
  // head1Top.
  if (std::fabs(dims->holder2Top) >= kTol) widenCone(dims, dims->head1Diameter, dims->holder2Top);
  if (std::fabs(dims->head1Top) >= kTol) widenCone(dims, dims->head2Diameter, dims->head1Top);
}

void toolHolderDimsSetExact(int32_t flag) { allowance.exact = flag; }

void toolHolderDimsSetAllowance(double value) {
  // Stays on until toolHolderDimsResetRun; records already built keep their old allowance.
  allowance.fixedOn = 1;
  allowance.fixedValue = std::max(value, 0.0001);
}

ToolHolderDims* toolHolderDimsShiftBarrel(ToolHolderDims* dims, double c, double barrelRadius,
                                          double barrelHeight) {
  if (!dims || dims->type != kToolHolderBarrel) return dims;
  dims->tipOffset = c;
  // Every call subtracts c again, so a record may be shifted only once. Tip length, diameters and
  // cone angle keep their values.
  dims->stickOut -= c;
  dims->holder1Top -= c;
  dims->holder2Top -= c;
  dims->head1Top -= c;
  dims->head2Top -= c;
  dims->taperAngle = 0.0;
  dims->barrelHeight = barrelHeight - c;
  dims->barrelRadius = barrelRadius;
  dims->barrelOffset = -c;
  return dims;
}

double toolHolderDimsHolderAllowance() { return allowance.holderAllowance; }

void toolHolderDimsResetRun() { allowance = AllowanceState(); }
