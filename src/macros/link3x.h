// Three-axis link moves: approach, retract and links between two points of
// three-axis paths for a fixed vertical tool axis (0, 0, 1), built on the
// drop-cutter tools of the part model. An end point in a tight spot is first
// moved sideways (the escape); a straight link that collides is replaced by a
// sideways or raised detour through one or two via points, or by a link over
// the clearance plane.
//
// Only the macro insertion of three-axis paths calls these moves, and nothing
// installs their move writer: every point output then answers -3, which ends
// the move. Runs on the thread that outputs the paths.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

constexpr double kLink3xEscapeRadius = 0.2;                         // added to the tool radius
constexpr double kLink3xEscapeDistance = 1.1 * kLink3xEscapeRadius;  // sideways move of an escape
constexpr double kLink3xZMargin = 0.4;        // points are tested this much lower; raise of the raised detours
constexpr double kLink3xEscapeFeed = 100.0;   // feed of the escape moves
constexpr int kLink3xEscapeFeedAlias = 7;
constexpr double kLink3xDetourStepFactor = 0.5;  // detour step = 2 x factor x tool radius
constexpr int kLink3xEscapeDirections = 8;       // 45 degrees apart
constexpr double kLink3xMinRadius = 1e-5;        // a detour needs a larger tool radius
constexpr double kLink3xMinLength = 1e-5;        // a shorter segment is tested as a point
constexpr int32_t kLink3xMaxSamples = 10000;     // most optimiser sample intervals of one move
constexpr int kLink3xMaxVias = 4;                // two via points and the two raised ends

// The move: approach (from missing), retract (to missing), or a link over the
// clearance height (force-plane hook, or farther apart than *MAX_CLEAR_DIST)
// or a direct one. fromRef and toRef (may be null) are neighbours whose plan
// direction orients the escape search. 0 when both points are missing (no
// switch changed), -1 without a model, tool or settings, else 1 done, -2
// collision, -3 an output failed. The strict contact checks are on for the
// duration of the move and restored on every return.
int link3xMove(SurfaceModel* model, PathSettings* settings, const Vec3* from, const Vec3* fromRef,
               const Vec3* to, const Vec3* toRef);

// One point through the move writer after feeding the optimiser with the axis
// (0, 0, 1): 0 written, -3 without a writer or when it fails.
int link3xOutputMove(int kind, double value, const Vec3& point);
// The plane link of the insertion's own output. mode != 0: point as a feed
// point. mode 0: rapids at the last output point raised to height (left out
// before anything was output), at point raised to height, at point with z =
// min(height, point.z + safety), then point as a feed point. 0, or -3 when an
// output fails.
int link3xPlaneOutput(const Vec3& point, double height, double safety, int mode);

// ---- point and segment tests ------------------------------------------------------

// The tool dropped at p (lowered by the z margin when asked) comes to rest no
// higher than the tested z plus the model's tolerance, and with the collision
// check on the assembly stands free there vertically: 1 free, else 0.
int link3xPointFree(SurfaceModel* model, PathSettings* settings, const Vec3& p, int lowered);
// Raises p to the drop height of the tool at p lowered by the z margin, plus
// the margin; with the collision check on, adds the assembly's lift.
void link3xPointLift(SurfaceModel* model, PathSettings* settings, Vec3* p);
// link3xPointFree (not lowered) at the n interior points i / (n + 1).
int link3xSamplesFree(SurfaceModel* model, PathSettings* settings, const Vec3& a, const Vec3& b, int n);
// Drop-cutter path along the straight guide from a to b, step min(0.1 x
// length, model step). rise (when asked) gets the largest height of the path
// above the guide where it exceeds the tolerance (else 0). Without rise the
// path is returned only when no point rises more than the tolerance. A segment
// shorter than 1e-5 in plan is one point dropped at its lower end. Null on
// failure; the caller frees the path.
ToolPath* link3xDropPath(SurfaceModel* model, const Vec3& a, const Vec3& b, double* rise);
// Both ends lowered by the margin when asked; two samples, the drop path, and
// with the holder check the path check of mode 0. 1 free, else 0.
int link3xSegmentFree(const Vec3& a, const Vec3& b, SurfaceModel* model, PathSettings* settings, int lowered);
// Raises h by the rise of the traverse from start to end at max(h, start.z,
// end.z) - margin; with the holder check the holder lift of mode 4 too. 1, or
// -1 when no drop path could be computed (h unchanged).
int link3xTraverseLift(const Vec3& start, PathSettings* settings, const Vec3& end, SurfaceModel* model,
                       double* h);
// trunc(|b - a| / step) + 2 intervals (2 for a step of 1e-5 or less, at most
// kLink3xMaxSamples), every sample point fed to the optimiser with axis (0, 0, 1).
void link3xOptimiserSamples(double step, const Vec3& a, const Vec3& b);
// Empties the path and appends a and b raised by height (b left out when the
// two coincide within 1e-5). 1, or -1 when an append fails.
int link3xTwoPointPath(ToolPath* path, double height, const Vec3& a, const Vec3& b);

// ---- moves ------------------------------------------------------------------------------

// Moves an end point out of a tight spot: 0 nothing moved (it is free on the
// widened tool), 1 moved (sideways when the move is free, else only up).
int link3xEscape(SurfaceModel* model, PathSettings* settings, Vec3* p, const Vec3* ref);
int link3xApproach(SurfaceModel* model, PathSettings* settings, const Vec3& to, const Vec3* toRef);
int link3xRetract(SurfaceModel* model, PathSettings* settings, const Vec3& from, const Vec3* fromRef);
int link3xPlaneLink(SurfaceModel* model, PathSettings* settings, const Vec3& from, const Vec3* fromRef,
                    const Vec3& to, const Vec3* toRef, double height);
int link3xDirect(SurfaceModel* model, PathSettings* settings, const Vec3& from, const Vec3* fromRef,
                 const Vec3& to, const Vec3* toRef);
// Via points of a detour from `from` to `to` on the tool widened by the escape
// radius: 0 the straight segment is free; 1 or 2 via points; 3 or 4 via
// points of a raised detour (vias then holds the raised start, the via
// points and the raised end, in order: count + 2 entries); -1 the points
// coincide; -2 nothing found or a tool radius of 1e-5 or less. vias needs
// kLink3xMaxVias entries.
int link3xDetour(const Vec3& from, SurfaceModel* model, const Vec3& to, PathSettings* settings, Vec3* vias);
