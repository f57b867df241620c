// Parameterised polylines: 3D vertices with a parameter each (typically the
// path parameter of the tool path they came from), and where on them, and at
// which parameter, the point nearest to a point or a segment lies. The record
// owns both arrays; the parameters need not be monotone. Reentrant.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolPath;

struct ParamPolyline {
  int32_t capacity;
  int32_t count;
  Vec3* points;
  double* params;
};

// New empty polyline (a capacity of 0 counts as 1); null when out of memory.
ParamPolyline* plineCreate(int32_t capacity);
// Copy with the same capacity; null for null or out of memory.
ParamPolyline* plineCopy(const ParamPolyline* line);
// The path's points and parameters without its leading and trailing runs of
// link (kind 2) and removed (kind 3) points; capacity twice the path's count (1
// for an empty path). Null when every point has one of these kinds, for a null
// path or out of memory.
ParamPolyline* plineFromPath(const ToolPath* path);
void plineFree(ParamPolyline* line);

// Nearest point of the polyline to p, its parameter interpolated on the
// segment by 3D distances; the distance. A polyline of one vertex gives that
// vertex; an empty one (or null) gives -1 and writes nothing.
double plineNearestPoint(const ParamPolyline* line, const Vec3& p, double* param, Vec3* nearest);
// The same measured in XY (z ignored in the distances and the ratio).
double plineNearestPointXY(const ParamPolyline* line, const Vec3& p, double* param, Vec3* nearest);
// Segment of the polyline nearest to segment (a, b) (the first of equal
// distances), the parameter at its closest point, the closest points on the
// given segment and on the polyline; the distance. Fewer than 2 vertices: -1,
// nothing written.
double plineNearestToSegment(const ParamPolyline* line, const Vec3& a, const Vec3& b, double* param,
                             Vec3* onSegment, Vec3* onLine);
