// MacroPath: one approach or retract move, as the macro builders make it.
//
// macroCreate builds a macro from the macro definition, the path end P and its
// neighbour Q on the path: it picks the shape code for the macro type, checks
// the size, allocates the points by the shape's capacity rule and calls the
// shape's builder. Every builder works from the path end outward: point 0 is P
// and the following points move away from the path. A retract is driven in
// this order, an approach in reverse (so that it ends at P).
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct MacroDef;
struct ToolPath;

enum MacroType : int32_t { kMacroApproach = 1, kMacroRetract = 2 };

// Shape codes of the definition and of a built macro. (A) marks the shapes
// built only for an approach.
enum MacroShape : int32_t {
  kMacroLineUp = 0,                // P + (0, 0, r)
  kMacroVerticalArc = 1,
  kMacroTiltedLine = 2,            // length r away from the path, raised by the tilt angle
  kMacroHorizontalArc = 3,
  kMacroTurnedLine = 4,            // horizontal, turned about the vertical by tilt x side
  kMacroTurnedLineRight = 5,       // as 4 with a quarter turn
  kMacroHelix = 6,                 // (A)
  kMacroLineUpRamp = 7,            // approach: up by the ramp height; retract: P alone
  kMacroRampAlongPath = 8,         // (A)
  kMacroLevelTiltedLine = 9,       // as 2 from a neighbour at P's height
  kMacroVerticalArcClosed = 10,
  kMacroSidewaysLine = 11,         // P +- (0, r, 0)
  kMacroLineToTarget = 12,         // the axis argument read as a point
  kMacroRampOnPath = 13,           // (A)
  kMacroTurnedRaisedLine = 14,     // as 4 with the approach or retract angle, then raised
  kMacroLineUpPolyline = 15,       // as 0 (no polyline is ever stored)
  kMacroArcToTarget = 16,
  kMacroLineAlongAxis = 20,        // P + r x axis
  kMacroArcTowardAxis = 21,
  kMacroTurnedLineAxisRight = 22,
  kMacroHorizontalArcAxis = 23,
  kMacroTurnedLineAxis = 24,
  kMacroTiltedLineAxis = 25,       // as 2, the macro's tool axis the given axis
  kMacroArcAboutAxis = 26,
  kMacroArcTowardAxisClosed = 27,
  kMacroRampAlongPathAxis = 28,    // (A)
  kMacroUserFile = 100,
};

// A line of a user macro file, attached to its macro in file order.
struct MacroNote {
  int32_t pointIndex;  // the macro's point count when the line was read
  char* text;          // heap copy of the cleaned line
  MacroNote* next;
};

// Geometry an arc or helix builder records (zero otherwise).
struct MacroShapeData {
  int32_t kind;  // 0 none, 1 circular arc, 2 helix
  int32_t side;
  double slope;  // helix only
  double radius;
  Vec3 firstCurvePoint;
  Vec3 secondCurvePoint;
  Vec3 centre;
};

struct MacroPath {
  int32_t type;      // MacroType
  int32_t shape;     // MacroShape code of the builder that made it
  int32_t capacity;  // points allocated
  int32_t count;     // points used; point 0 is the path end P
  double startDistance;
  Vec3* points;      // from the macro's first point (P) outward
  Vec3 toolAxis;     // (0, 0, 1) unless the builder sets the move's axis
  Vec3* pointAxes;   // one axis per point, or null
  MacroNote* notes;  // lines of a user macro file, or null
  Vec3 direction;    // unit(P - Q), or (0, 0, 0)
  MacroShapeData shapeData;
};

// Builds the macro of `type` from the definition (which the approach line-up
// by the ramp height and a retract to a missing target modify), the path end
// P, its neighbour Q, the signed side (the generators pass the path's id), the
// path and run start for the ramps and the tool axis at P (read as a target
// point by the line to a target). The helix, the ramps and the user macro
// files (shape 100, the approach or retract file name of the definition's
// stores) make their own records. The arcs that turn by the side (3, 23, 26)
// turn for side 0 as for side 1. Null when the radius of an approach, or the
// arc step of an arc shape, is at most 1e-5 (or not finite), for a code outside
// the shape table or a retract of an approach-only code, when memory runs out,
// or when the shape's own builder fails. A degenerate input (P and Q within
// 1e-5, a horizontal part that vanishes) gives a macro that holds P alone.
MacroPath* macroCreate(int type, const Vec3& p, const Vec3& q, MacroDef* def, int side, ToolPath* path,
                       int index, const Vec3* axis);
// Frees the points, the point axes, every note with its text and the record;
// 0 for null, else 1.
int macroFree(MacroPath* macro);
// Moves `point` by the macro's tool axis times its start distance, unless the
// axis is (0, 0, 0) within 1e-5 per component.
void macroShiftStart(const MacroPath* macro, Vec3* point);

// The approach or retract distance that the last macroCreate remembered for the
// first driven point; the helix and the ramps take it (and clear it).
double macroPendingStartDistance();
double macroTakePendingStartDistance();

// Capacity of a shape by its rule (2 for the straight shapes, 2 + trunc(2 pi /
// angle step) for the arcs, 10000 for the helix, 100 for a user file); 0 for a
// code outside the table or a shape that makes its own record, -1 for an arc
// shape whose angle step is at most 1e-5 or not finite.
int64_t macroShapeCapacity(int shape, double angleStep);

// A record of `type` and `shape` with room for `capacity` points (count 0),
// tool axis (0, 0, 1), no notes, direction and shape data zero; with
// `withPointAxes` also the per-point axes. Null when memory runs out.
MacroPath* macroAlloc(int type, int shape, int32_t capacity, bool withPointAxes);
// Appends a point after the last one: 1, or 0 when the macro is full.
int macroAppendPoint(MacroPath* macro, const Vec3& point);

// Keep-start mode of the lines to a target: 1 makes a retract, 2 also an
// approach, end at P instead of the target (0 at load; set by the path checks
// with handling modes after a collision).
void macroSetKeepStartMode(int32_t mode);
int32_t macroKeepStartMode();
// Whether a line to a target of this macro type ends at P.
bool macroKeepStartApplies(int32_t type);

// Run start: no pending start distance, keep-start mode 0.
void macroPathResetRun();
