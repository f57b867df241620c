// Tool contour files: kbx files of named contours, each an object "Contour"
// (its id the contour's name) followed by a scope of line ("L") and arc ("A")
// pieces and the variables "surface", "depth" and "Cs_o", "Cs_x", "Cs_y",
// "Cs_z" (origin and axes of the contour frame). The reader turns them into
// guide curves; profFromContourFile makes a rotational profile of one of them.
//
// Module state (the contour frame, its origin and axes, kept from one file to
// the next until set again) and the global mirror switch: not re-entrant.
#pragma once

#include <cstdint>

#include "geometry/guide_curve.h"
#include "geometry/rot_profile.h"
#include "geometry/vec.h"

struct PtList;

// The list of contours in file order (kind 'p', x and y in the points, z in
// the z values, name, surface and bottom level), or null when the file cannot
// be read, is not a regular file, breaks off or has a syntax error, holds a
// value that is not finite, has unmatched scopes ("{" inside a contour's scope,
// "}" without an open contour, a contour left open), holds more than
// kContourFileMaxPoints points, holds no contour, or gives a point, chord
// length or level beyond double (from finite values).
// With the transform flag the points are mirrored (kind-5 switch) and taken
// into working coordinates, and the contour frame applies.
GuideCurve* guideCurveReadContours(const char* fileName, double chordTolerance, int transform);
// The profile of the contour named `name` (exact match) with every segment of
// `code`: coordinates times the length unit, the first point moved to height
// `startHeight`, radius and height made non-decreasing, closed to the axis and
// collinear pieces merged. Null when the file cannot be read, the name is
// missing, the contour has no points, a scaled or shifted coordinate lies
// beyond double, or memory runs out. `status` (when given) tells these apart:
// 1 a profile, 0 the readable file holds no such contour (or it has no
// points), -1 the file cannot be read, -2 a coordinate beyond double or no
// memory.
RotProfile* profFromContourFile(const char* fileName, const char* name, double chordTolerance, double startHeight,
                                int16_t code, int* status = nullptr);
// Makes x and, separately, y non-decreasing along the curve (a value below its
// predecessor takes the predecessor's); 1 when anything changed.
int guideCurveClampMonotone(GuideCurve* curve);

// Most points one contour file gives (over all its contours). An arc adds up
// to 2 pi / 0.001 points whatever its size in the file, so a few kilobytes of
// arcs would otherwise fill gigabytes; a file beyond this is refused.
constexpr int32_t kContourFileMaxPoints = 1 << 20;

// Pieces of a contour into its point list (z per point). A line adds its start
// when the list is empty, then its end: 1, or 0 when an append fails or would
// take the list beyond kContourFileMaxPoints points.
int contourFileAddLine(const Vec3& p1, const Vec3& p2, PtList* list, int transform);
// An arc from start to end about the centre, clockwise for direction '-',
// as chords within the tolerance (steps of at least 0.001 rad), every point at
// height z. 1 (also for a radius below 0.0001, which adds nothing), 0 when an
// append fails.
int contourFileAddArc(char direction, PtList* list, double tolerance, const Vec2& start, const Vec2& end, double z,
                      const Vec2& centre, int transform);
// "x,y,z": 1 with the three numbers, -1 (out unchanged) when a comma is missing.
int contourParseXyz(const char* text, Vec3* out);

// Run start: contour frame origin 0, axes the unit axes.
void contourFileResetRun();
