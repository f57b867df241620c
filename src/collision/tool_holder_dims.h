// The simplified tool, holder and head of the collision checks.
//
// ToolHolderDims is measured along the tool axis from the tool's reference
// point (the point whose position the paths give) and already carries the
// allowance o: holder and head sections are widened by it and the free
// stick-out is shortened by it. The set-up fills the record inside the path
// settings from the cycle's tool shape and the holder and head keys; the
// collision set-ups build their rotational profiles from it.
//
// The allowance state (holder allowance, exact switch, fixed allowance) is
// module-wide; the set-up writes it on the cycle's thread before any parallel
// work, and a run start puts it back to its load values.
#pragma once

#include <cstdint>

struct ToolShape;

constexpr int16_t kToolHolderBarrel = 14;  // barrel cutter: the barrel shift applies

struct ToolHolderDims {
  int16_t type;          // ToolShape type (1 ball, 2 flat end, 3 torus; 12 and 14 where stated)
  double radius;
  double cornerRadius;
  double tipOffset;
  double stickOut;       // height of the holder's lower face, less the allowance
  double tipLength;      // length of the cutting part, at most the stick-out
  double shaftDiameter;
  double chamferLength;  // cone between cutter and shaft, at most stick-out - tip length
  double taperAngle;     // degrees
  double holder1Top;     // section 1 starts at the stick-out
  double holder2Top;     // section 2 starts at the top of section 1
  double holder1Diameter;  // allowance included
  double holder2Diameter;
  double head1Top;       // head section 1 starts at the top of holder section 2
  double head1Diameter;
  double head2Top;
  double head2Diameter;
  double coneAngle;      // radians: the largest half-angle seen from the cutter's outer edge
  double reserved;       // 0
  double barrelHeight;   // type 14 only, else 0
  double barrelRadius;
  double barrelOffset;
  int32_t thickShaft;
};

// Fills `dims` from the tool shape with the allowance a. Section 2 is the upper
// holder section, section 1 the lower one (the set-up passes *LENGTH1,
// *LENGTH2, *TOTAL_TOOL_LENGTH, *DIAMETER1, *DIAMETER2 in this order). Computes
// and keeps the holder allowance: 0.2 x the tool radius, at least 0.025 x the
// diameter of section 2, or the fixed allowance when one is set.
void toolHolderDimsFromTool(ToolHolderDims* dims, const ToolShape& shape, double a, double length2,
                            double length1, double totalLength, double diameter2, double diameter1,
                            int32_t thickShaft);
// The two head sections above holder section 2: section 1 (the lower one) with
// diameter and length headDiameter1, headLength1, section 2 above it. A head
// narrower than what lies below it takes that width and does not widen the
// cone angle.
void toolHolderDimsSetHead(ToolHolderDims* dims, double a, double headDiameter1, double headLength1,
                           double headDiameter2, double headLength2);
// With the flag set, the allowance used is a as given instead of the holder
// allowance plus a.
void toolHolderDimsSetExact(int32_t flag);
// A fixed allowance max(value, 0.0001): the holder allowance becomes that value
// and the allowance used twice that value.
void toolHolderDimsSetAllowance(double value);
// Barrel cutter (type 14) only, centre height c: the tip offset becomes c, the
// stick-out and every section top are lowered by c, and the barrel fields are
// set. Other records are returned unchanged.
ToolHolderDims* toolHolderDimsShiftBarrel(ToolHolderDims* dims, double c, double barrelRadius,
                                          double barrelHeight);
// The neck below the holder: tip length min(tipLength, stick-out), the shaft
// diameter (the cutter's diameter when 0), chamfer length min(chamferLength,
// stick-out - tip length), the taper angle; a shaft wider or narrower than the
// cutter widens the cone angle.
void toolHolderDimsSetNeck(double tipLength, double shaftDiameter, double chamferLength,
                           double taperAngle, ToolHolderDims* dims);

// The kept holder allowance (1.0 until toolHolderDimsFromTool ran): the chord
// tolerance of the tool's collision model and the z-map cell size.
double toolHolderDimsHolderAllowance();

// Run start: holder allowance 1.0, exact switch and fixed allowance off.
void toolHolderDimsResetRun();
