// Retract clearance checks of the triangle macro generator: a point, a path
// and a straight segment tested against the nearest triangle of a triangle
// model. A position counts as clear when no triangle lies closer than the
// tool radius minus twice the model tolerance. Only switched-off branches of
// the generator call them.
#pragma once

#include "geometry/vec.h"

struct SurfaceModel;
struct ToolPath;

// The clearance a retract keeps: the tool radius minus twice the tolerance
// (0 without a tool).
double linkMacroTriRetractClearance(const SurfaceModel* model);

// The distance of p to the nearest triangle of the model (exact closest
// point); +infinity without triangles, NaN for a non-finite p.
double linkMacroTriNearestDistance(const SurfaceModel* model, const Vec3& p);
// The distance of segment a-b to the nearest triangle; 0 when it passes
// through one; +infinity without triangles, NaN for a non-finite end.
double linkMacroTriSegmentDistance(const SurfaceModel* model, const Vec3& a, const Vec3& b);

// 1 when p keeps the clearance, 0 when a triangle lies closer (or p is not
// finite).
int linkMacroTriRetractPointClear(const SurfaceModel* model, const Vec3& p);
// How many leading points keep the clearance (the index of the first that
// does not, or count).
int linkMacroTriRetractClearCount(const SurfaceModel* model, const Vec3* points, int count);
// Cuts the path at its first point that does not keep the clearance (that
// point and the rest are dropped); the new point count.
int linkMacroTriRetractPathCut(const SurfaceModel* model, ToolPath* path);
// 0 when the segment keeps the clearance; otherwise message 5501 and -4.
int linkMacroTriRetractSegmentCheck(const SurfaceModel* model, const Vec3& a, const Vec3& b);
