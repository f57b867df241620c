// The approach macros that make their own records: the helix and the ramps
// that lower the tool along the path's own points.
//
// A ramp collects path points with a running length s from the run start,
// going forward along the path and, where the path ends first, back and forth
// over what it collected, until the ramp length L = h / tan t is reached; each
// point is raised by what the slope t leaves of the ramp height h at its s.
// The passes that walk back measure in plan (XY), so a run that goes straight
// up or down never reaches L: a pass that adds less than 1e-5, or more than
// kMacroRampMaxPoints collected points, gives no ramp. Every ramp takes the
// pending start distance of macroCreate (and clears it).
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct MacroDef;
struct MacroPath;
struct ToolPath;

constexpr int32_t kMacroRampMaxPoints = 40000;

// Shape 6: a helix about P of the definition's helix radius and direction,
// rising with the approach tilt angle per angle step up to the ramp height,
// ending on its axis above P. Null when the slope or the height is below 1e-5,
// or (after printing "Zu viele Punkte \n" on standard output) when it would
// need more than 10000 points.
MacroPath* macroHelixBuild(const Vec3& p, const MacroDef& def);

// Shapes 8 and 28: the ramp from the run start `index` along the path, with
// the approach tilt angle t, the ramp height h and the ramp radius R
// (macroRampRadius). With R above 1e-5 the ramp zigzags over legs of length R
// and rises from the run start; otherwise it goes forward for half the ramp
// length and comes back to the run start from the top. Shape 28 needs the
// path's tool axes and lifts along them (point axes in the record); shape 8
// raises z and ends where the path meets a collision point (kind 10). Null for
// a tilt or height below 1e-5, a run start that ends its run, a ramp length
// h / tan t that is not positive, a path that has no room for the ramp, or no
// memory.
MacroPath* macroRampAlongPath(int shape, const ToolPath* path, int index, const MacroDef& def);

// Shape 13: on a closed path (ends within 0.1) the ramp winds down the path's
// laps and ends at its last point; an open path gets shape 8 from index 0.
// Null as for the ramp along the path, also for fewer than 2 points or a
// perimeter under 1e-5.
MacroPath* macroRampOnPath(const ToolPath* path, const MacroDef& def);

// The variant of shape 13: on a closed path (3 points or more, ends within
// 0.1) the ramp walks the path forward from its first point, lap after lap,
// until the ramp length L = h / tan t in plan; the end is interpolated at L.
// Point 0 is the first path point, point k is raised by h x s_k / L, so the
// last point lies h above the path at L. An open path, fewer than 3 points or
// a lap under 1e-5 in plan get shape 8 from index 0; null as for shape 13 and
// when the ramp would need more than kMacroRampMaxPoints points.
MacroPath* macroRampClosedForward(const ToolPath* path, const MacroDef& def);
