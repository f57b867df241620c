// Re-tilt by axis sectors: the tool axes of each cutting run of a path are
// replaced by a few constant axes. The run is cut into stretches whose
// horizontal axis directions fit into a sector of limited spread, each
// stretch gets one axis that the tool assembly holds at all its points, and
// neighbouring stretches are joined by a connect loop that turns the axis
// from one stretch's to the next one's.
//
// The assembly test used here: with the collision check of the settings on
// and the part's z-map present, a point is tested with its axis by
// toolAsmAvoidByTilt(point, axis, 0, 0) (a negative result is a collision);
// otherwise every point counts as free.
//
// Everything runs on the calling thread (the holder checks inside a connect
// loop's creation may fork their own team).
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct AxisIntervalList;
struct PathBreakList;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// The horizontal directions and heights of a stretch of axes: the sector
// runs counter-clockwise from edge0 to edge1.
struct AxisSector {
  Vec2 edge0;     // unit
  Vec2 edge1;     // unit
  double zmax;    // largest axis z taken in
  double zmin;    // smallest axis z taken in
  int32_t count;  // set to 0, not used further
};

// Capacity of a run's interval list (it grows when needed).
constexpr int kTiltConnectIntervals = 100;

// The entry. `params`: x = sector spread limit in degrees (clamped to 179 in
// place), y = connect radius, z = connect lift height. Cutting runs are the
// stretches between link points (kind 2); a run of one point becomes a link
// point. Each longer run is copied, its vertical axes filled, searched by
// tiltConnectSearch and written back over itself (pathReplaceRange). The
// model is published for the connect loops' drop tests. Returns the last
// run's search result (1), 0 when the path has no run of two or more points,
// -2 when a run's vertical axes cannot be filled or a run cannot be given
// collision-free axes or joined (the scan ends there; that run keeps its
// axes), -1 when memory runs out.
int tiltAvoidByConnect(ToolPath* path, Vec3* params, PathBreakList* breaks, const SurfaceModel* model,
                       PathSettings* settings, int sort);

// One run: parameters set to arc lengths, the intervals found (by the breaks'
// stretches when breaks are given, then over every uncovered stretch by
// sectors of the spread limit), their axes applied and a connect loop spliced
// in at each change of interval (factors of the connect radius 1.0, 0.9, ...,
// 0.2, 0.1, 0.09, ..., 0.01 tried in turn). Message 6100 reports the interval
// count when it differs from the count last reported; message 6103 when no
// factor gives a loop (the run is then cut before the point where the last
// attempt stopped). 1; -2 when a point is not finite, a stretch gets no
// collision-free axis, a connect point falls on the run's first or last point
// or no loop is found;
// -1 when memory runs out.
int tiltConnectSearch(ToolPath* run, Vec3* params, PathBreakList* breaks, const SurfaceModel* model,
                      PathSettings* settings, int sort);

// In point order, an axis whose horizontal part is shorter than 1e-5 takes
// the last non-vertical axis before it and the point is tested with it. 1;
// -1 when no non-vertical axis precedes a vertical one or the test fails.
int tiltFillVerticalAxes(ToolPath* run, PathSettings* settings);

// The next run at or after `start` (below 0 taken as 0) where only link
// points (kind 2) end a run: 1 with its first and last index; 0 when start
// is not below the point count or only link points follow (the outputs are
// then left as they were).
int tiltNextNonLinkRun(int start, const ToolPath* path, int* first, int* last);

// The sector of the stretch from `start`: both edges the horizontal
// direction of start's axis, the heights from the first point not of kind 2,
// then the following points up to `lastIdx` taken in by tiltSectorAdd until
// a link point or an axis that would make it too wide. The index of the
// stretch's last point; -1 when lastIdx < start; -2 when start's axis is
// vertical (horizontal part below 1e-5).
int tiltSectorGrow(const ToolPath* run, int lastIdx, double cosLimit, int start, AxisSector* sector);

// Takes an axis into the sector: 0 when it is ignored (|x| and |y| below
// 0.0005, or a horizontal part below 1e-5) or lies strictly inside (heights
// taken in); 1 when an edge moved to it (heights taken in); -1, sector
// unchanged, when the new edges' dot product would fall below cosLimit or,
// with cosLimit above -1, the sector would turn beyond a half turn from edge0
// to edge1.
int tiltSectorAdd(AxisSector* sector, const Vec3& axis, double cosLimit);

// The sector's axis: z = zmax, the horizontal part along unit(edge0 + edge1)
// scaled by sqrt(1 - z^2). 1; -1 when edge0 + edge1 is shorter than 1e-5 or
// the axis is not finite (a height not finite).
int tiltSectorAxis(const AxisSector* sector, Vec3* axis);

// Turns the axis's horizontal direction by +angle (sign > 0) or -angle
// (radians) about z, keeping its z: 1; -1 (axis unchanged) when the axis is
// vertical or the turned direction leaves the sector (edges included).
int tiltSectorTurn(double angle, int sign, Vec3* axis, const AxisSector* sector);

// Covers points a .. b of the run with intervals: sectors grown from a on,
// each stretch given its sector's axis (or its first point's own axis where
// the sector's collides there) and cut before its first colliding point. 1
// (a stretch whose sector cannot be formed ends the covering early); -2 when
// nothing can be formed at a or a stretch's first point collides; -1 when an
// interval cannot be inserted.
int tiltSectorIntervals(ToolPath* run, const SurfaceModel* model, PathSettings* settings,
                        AxisIntervalList* intervals, int a, int b, double cosLimit);

// Makes the axis collision-free over points start .. end by turning it in
// one-degree steps inside the sector, away from the last recorded collision
// point. 1 with the axis; -2 when it would leave the sector (or after a full
// turn).
int tiltTurnAxisInSector(const ToolPath* run, PathSettings* settings, int start, int end, Vec3* axis,
                         const AxisSector* sector);

// The first index below count that no interval holds and the last index of
// the uncovered stretch that begins there, each widened by one point where
// the run allows. 1; -1 (first = -1) when every index is covered.
int tiltNextUncovered(int count, int* last, const AxisIntervalList* intervals, int* first);

// Calls of tiltConnectSearch in this run.
long tiltConnectSearchCalls();
// The interval count last reported by message 6100; -1 before the first.
int tiltConnectReportedSegments();

// Observer of the connect loop attempts: (run index n, factor of the connect
// radius). None is set by the system; tests may set one (null clears it).
using TiltConnectAttemptFn = void (*)(int n, double factor);
void tiltConnectSetAttemptHook(TiltConnectAttemptFn hook);

// Run start: the call counter to 0, the reported count to -1, no hook.
void tiltConnectResetRun();
