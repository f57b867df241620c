// The arc builders of the macro shapes: polygons of equal chords on a circle of
// the macro's radius that lead the tool away from the path end (or, driven in
// reverse, into the path start).
//
// The chord of one angle step is c = r sqrt(2 (1 - cos step)); consecutive
// chords turn by the step, so every vertex lies on a circle of radius r. The
// arcs end once the chord has turned to within the arc end angle e of the
// direction they turn to (with e = 0: past a quarter turn), or when the macro
// is full. The straight lines turned about the tool axis (22, 24) are with the
// other straight shapes.
#pragma once

#include "geometry/vec.h"

struct MacroPath;
struct ToolPath;

struct MacroArcInput {
  int type;          // MacroType
  Vec3 p;            // path end, the macro's point 0
  Vec3 q;            // neighbour point on the path
  const Vec3* axis;  // tool axis at P (the target point of shape 16), or null
  double r;          // radius of the macro type
  double step;       // angle step, radians
  double endAngle;   // arc end angle e, radians
  int side;          // turning side of shapes 3, 23 and 26, never 0
  ToolPath* path;    // the path of the macro (shapes 10 and 27), or null
};

// r sqrt(2 (1 - cos step)); 0 when 2 (1 - cos step) <= 1e-5. An arc of chord 0
// adds no point.
double macroArcChord(double r, double step);

// Appends the points of arc shape 1, 3, 10, 16, 21, 23, 26 or 27 after P (the
// macro holds P already). A builder that cannot form its directions adds
// nothing. Shape 3 and 23 record the arc's geometry in the shape data.
void macroArcBuild(MacroPath* macro, int shape, const MacroArcInput& in);

// The copy of the last path given to shape 27, which shapes 10 and 27 use
// when they get no path; null when none is kept.
const ToolPath* macroArcKeptPath();

// Run start: the kept path is released.
void macroArcResetRun();
