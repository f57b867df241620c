// Rotational profiles: the outline of one rotationally symmetric part of the
// tool assembly (cutter and shank, extension, holder, head) in the half plane
// (r, z), r the distance from the tool axis and z the height above the tool
// tip. Profiles run from the bottom (tool side) to the top; a closed profile
// starts and ends on the axis with horizontal pieces.
//
// The collision set-ups build them from the tool and holder dimensions or from
// a contour file (contour_file.h), enlarge them by a clearance, shift them and
// hand them to the mesher; all of this runs before any parallel region.
#pragma once

#include <cstdint>

#include "geometry/seg2.h"

struct ToolHolderDims;

// Part code of a segment.
enum RotProfileCode : int16_t {
  kProfHolder = 1,  // holder, extension and head pieces; the shank piece under a holder
  kProfHead = 2,    // the head built from dimensions
  kProfTool = 3,    // tool pieces (shank, extra-part outlines): the mesher's own chord tolerance
};

struct RotProfile {
  int32_t count;
  int32_t capacity;
  double minR, minZ, maxR, maxZ;  // box of every stored end point
  Segment2* segments;             // (r0, z0) -> (r1, z1) as (x1, y1) -> (x2, y2)
  int16_t* codes;                 // RotProfileCode per segment
};

// Empty profile with room for max(capacity, 3); the box starts inverted at the
// largest finite double. Null when memory runs out.
RotProfile* profCreate(int capacity);
void profFree(RotProfile* profile);
// Appends, widening the box; a segment shorter than 1e-5 in both coordinates
// is skipped. 1 (also when skipped), -1 for a null profile or a failed growth
// (profile unchanged).
int profAppendSegment(RotProfile* profile, const Segment2& segment, int16_t code);
// Copy with room for count + 10, built by appending; null for null or no memory.
RotProfile* profCopy(const RotProfile* profile);
// Adds dz to every segment's heights (the box stays); returns the profile.
RotProfile* profShiftZ(RotProfile* profile, double dz);
// Largest angle (radians) between the axis and the direction from the origin
// to a segment's end point; end points within 1e-5 of the origin are skipped.
double profMaxConeAngle(const RotProfile* profile);
// Replaces the segments by their offset at |d| (outward for d >= 0, inward for
// d < 0) with the profile corner threshold. 1; 0 for a null or empty profile;
// -1 when the offset gives nothing, the profile has more segments than the
// offset takes (kSegOffsetMaxSegments) or memory runs out (profile unchanged).
int profOffset(RotProfile* profile, double d);
// 1 when a or b is shorter than 1e-5 or their unit directions agree within 1e-5.
int profSegmentsCollinear(const Segment2& a, const Segment2& b);
// Merges neighbouring collinear segments (the first keeps its code); 1 when
// anything changed.
int profMergeCollinear(RotProfile* profile);
// Horizontal pieces from the axis to the first start and from the last end to
// the axis where those lie off the axis, with the first segment's code. 0 for
// null (or no memory), else 1.
int profCloseToAxis(RotProfile* profile);
// Removes the closing pieces: a horizontal first piece from the axis, and the
// last piece, when the profile starts and ends on the axis.
void profDropAxisEnds(RotProfile* profile);
// Joins a copy of the source (closing pieces dropped) behind the target (its
// closing pieces dropped), bridging a gap, and closes the result to the axis.
// 1; -1 when memory runs out (the target may then hold part of the source).
int profAppendProfile(RotProfile* target, const RotProfile* source);

// Outlines from the tool and holder dimensions.
RotProfile* profHolderFromDims(const ToolHolderDims& dims);
RotProfile* profHeadFromDims(const ToolHolderDims& dims);
// Cone from the cutter to the shank and the shank up to the holder bottom;
// null when the shank is not wider than the cutter (unless thick shaft) or the
// cutter reduced by x does not fit inside it.
RotProfile* profShank(const ToolHolderDims& dims, double x);
// 1 when the cutter, reduced by x, fits inside the shank.
int profShankFits(double x, const ToolHolderDims& dims);
// Puts a code-1 cone and shank piece under a holder profile when the piece
// reaches lower; the piece alone without a profile.
RotProfile* profPrependShank(RotProfile* profile, const ToolHolderDims& dims, double diameter, int taperFlag);
// Outlines of the extra part.
RotProfile* profPrependTool(RotProfile* profile, const ToolHolderDims& dims, double diameter);
RotProfile* profToolReduced(const ToolHolderDims& dims, double x);
// One code-3 segment of the tapered cutter reduced by x: from where the taper
// line touches the reduced corner up to the cutting length; null when the
// tangent point lies at or above the cutting length.
RotProfile* profToolTaper(const ToolHolderDims& dims, double x);
