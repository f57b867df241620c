// Connect loops: a loop of tool positions that leaves a path point B along
// the path's direction, climbs across it, turns over and comes back down
// behind B, the tool axis turning from a start axis to an end axis on the way.
// The macro generators use it to bridge an axis change at a near link, the
// re-tilt by sectors to bridge a stretch whose axes change.
#pragma once

#include "geometry/vec.h"

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// The loop at B (A the point before it, C the point after it or null): n = 1 +
// trunc(2 pi / angleStep) points P_k = B + r sin(k phi) m + r (1 - cos(k phi))
// w, phi = 2 pi / n, m the unit tangent (A to B, plus B to C when C lies 1e-5
// or more from B), w the unit part of the mean axis across m. Points 0 .. q-1
// (q = n / 4) carry startAxis, 3q to the last endAxis, the ones between are
// blended by travelled length; every point has the flag word 1 and the byte 1,
// parameters the summed chords from A. With |lift| >= 1e-5 a copy of P_{q-1}
// (startAxis) follows it and a copy of P_{3q} (endAxis) precedes it, at the
// halfway parameters, and every point from the first copy through the second
// is moved by lift along the mean axis. Null for an angle step at most 1e-5 or
// not finite, fewer than 4 loop points, a radius at most 1e-5, A within 1e-5
// of B, a tangent, mean axis or climb direction shorter than 1e-5, or no
// memory. The caller frees the path.
ToolPath* connectPathBuild(const Vec3& a, const Vec3& b, const Vec3* c, const Vec3& startAxis, const Vec3& endAxis,
                           double radius, double lift, double angleStep);

// The loop with the settings' arc step (the macro definition's), rejected
// (null) when, with the collision check on, a point from index 2 to count - 3
// must rise by more than 3 x the model's tolerance to clear the part (a tool
// smaller by 3 x the tolerance, a smaller rise raises the point), or when the
// settings carry the part's height map and the holder check fails (a negative
// result) or removes points. `avoid` goes to the holder check. No input is
// written; the caller frees the path.
ToolPath* connectPathCreate(const Vec3& a, const Vec3& b, const Vec3* c, const Vec3& startAxis, const Vec3& endAxis,
                            double radius, double lift, const SurfaceModel* model, PathSettings* settings, int avoid);
