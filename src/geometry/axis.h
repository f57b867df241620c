// Tool-axis rotation and limits: turning unit axes toward each other, limiting
// the angle between two axes or from +Z, blending the axes along a stretch of a
// ToolPath, and rotating vectors and points about an axis or a line.
//
// Angles are radians except the two degree arguments of axisSetFixedOnPath.
// Everything is re-entrant except axisSetBlendPolar, which the set-up calls
// before any parallel work.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolPath;
struct PathSettings;

// w = unit(axis x v); out = cos(angle) v + sin(angle) w: 0. When axis x v is
// shorter than 1e-5, out = v and -1.
int axisRotateAbout(Vec3* out, const Vec3& v, const Vec3& axis, double angle);
// v turned toward w in their common plane by the angle: 0; out = v and -1 when
// they are parallel.
int axisRotateToward(Vec3* out, const Vec3& v, const Vec3& w, double angle);
// out = w and 1 when the angle between v and w is below the limit; else v
// turned toward w by the limit and 0; -1 (out = v) when they are parallel.
int axisLimitToCone(Vec3* out, const Vec3& v, const Vec3& w, double limit);
// As axisLimitToCone, interpolating azimuth and angle from Z separately: 1
// with out = w when within the limit; 0 after the interpolation; -1 (out
// untouched) when v or w has a plan projection shorter than 1e-5.
int axisLimitToConePolar(Vec3* out, const Vec3& v, const Vec3& w, double limit);
// Limits the angle of v from +Z (an angle equal to the limit counts as
// limited): 1 when limited, 0 when within.
int axisLimitTilt(Vec3* v, double limit);
// axisLimitTilt inside the auxiliary frame.
int axisLimitTiltAux(double limit, Vec3* v);
// z above 1 becomes 1; then the auxiliary variant when its switch is on, else axisLimitTilt.
int axisLimitTiltFramed(Vec3* v, double limit);
// dest = (x, y, 0) / |(x, y)|: 1; a copy of the source and 0 when shorter than 1e-5.
int vec3UnitXY(const Vec3& src, Vec3* dest);

// Sets the axes of the points strictly between start and end by turning the
// start axis toward the end axis: by index share when |distance| < 1e-5, else
// by travelled length * angle / distance (at most the whole angle). 1; -1 for
// a path without axes or indices outside it.
int axisBlendOnPath(ToolPath* path, int start, int end, double distance);
// The same by travelled length with the polar interpolation always: 1; 0
// (nothing changed) when |distance| < 1e-5. A point whose axes have no plan
// direction keeps its axis.
int axisBlendOnPathPolar(ToolPath* path, int start, int end, double distance);
// The polar-interpolation switch of axisBlendOnPath (1 at load; the set-up passes 0).
void axisSetBlendPolar(int flag);

// Rotates the vector about the axis direction, right-handed: 1, or 0 (vector
// unchanged) when it is parallel to the axis.
int axisRotateVecAbout(Vec3* v, const Vec3& axis, double angle);
// Rotates the point about the line through the origin with that direction,
// right-handed: 1, or -1 when no frame can be formed on the line.
int axisRotatePointAboutLine(Vec3* p, const Vec3& origin, const Vec3& direction, double angle);

// One fixed tool axis for the whole path (+Z tilted toward the azimuth by the
// tilt, both in degrees), then the holder check when the settings ask for it:
// 0; -1 for a path without axes or no axis; -2 when the check does not
// find the path clear (a collision remains, or nothing could be tested;
// message 6012 unless the tool-length optimiser reported it).
int axisSetFixedOnPath(PathSettings* settings, ToolPath* path, double azimuthDeg, double tiltDeg);

// Run start: the switches back to their load values.
void axisResetRun();
