// Geometry of the clearance cylinder: the clearance axis (Z of the working
// frame, through its origin), radial projections and distance gains about it,
// the radial frame at a point, and the clearance arc around the axis whose
// tool axes keep their orientation relative to the radial frame. No state;
// the arc reads the rapid interpolation tolerance (linkMacroRapidTol). All of
// it runs on the thread that outputs the paths.
//
// Radial frame at p (off the axis line): X = unit radial direction from the
// axis line to p, Y = unit(axis x X), Z = the axis, origin p; M maps a local
// point (x, y, z) to p + x X + y Y + z Z, its inverse maps world points in.
#pragma once

#include "geometry/mat4.h"
#include "geometry/vec.h"

struct ToolPath;

// out = (0, 0, 1).
void macroClearAxisGet(Vec3* out);
// A vector perpendicular to v. For v along Z (|v.x| and |v.y| below 1e-5):
// (-v.z, v.y, v.x), so (0, 0, 1) gives (-1, 0, 0); otherwise the unit vector
// (-v.y, v.x, 0) / |(v.x, v.y)|.
void macroPerpendicular(const Vec3& v, Vec3* out);
// |b - c| - |a - c|: how much further b lies from c than a.
double macroDistGain(const Vec3& a, const Vec3& b, const Vec3& c);
// foot = (p . axis) axis, the foot of p on the axis line; out = foot + radius
// d with d the unit direction from the foot to p. 1 when p lies on the axis
// line (closer than 1e-5; d = macroPerpendicular(axis)), else 0.
int macroRadialPoint(const Vec3& axis, double radius, const Vec3& p, Vec3* out, Vec3* foot);
// The radial frame at p into M and its inverse into Minv: 1, or -1 when p lies
// on the axis line or the frame cannot be formed.
int macroRadialFrame(Mat4* M, const Vec3& axis, const Vec3& p, Mat4* Minv);
// Turns the tool axes strictly between i0 and i1 from axis[i0] to axis[i1]
// so that they keep their orientation relative to the radial frame: both end
// axes are taken into their points' radial frames, blended there
// (axisBlendOnPath with `length`) and every axis i0 .. i1 is taken back out
// of its own point's frame. Where a frame cannot be built (a point on the
// axis line) the end axes are restored and blended plainly. 1, or -1 for a
// path without axes or indices outside it.
int macroArcAxisBlend(const Vec3& axis, ToolPath* path, int i0, int i1, double length);
// The clearance arc from `start` towards `end` around the axis, into `path`
// (emptied first; it must have axes): points at the angle step (the chord
// angle whose sagitta at the larger radius is the rapid interpolation
// tolerance when that exceeds 1e-5, else `angleStep`), radius and height
// interpolated between the ends, neither end included; parameters the summed
// chord lengths from the first arc point; code 1, kind 0, byte 1; tool axes
// from startAxis to endAxis kept relative to the radial frame (opposite end
// axes turn through the outward radial direction at the middle point). 0 (an
// empty path when the ends lie within one step), or -1 for a path without
// axes, an angle step below 1e-5 where it is used, an end that is not a
// finite point, or a failed insertion.
// The number of points is at most 40000 (the step widens to fit).
int macroClearArc(ToolPath* path, const Vec3& axis, const Vec3& start, const Vec3& end, const Vec3& startAxis,
                  const Vec3& endAxis, double angleStep);
