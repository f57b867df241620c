// Path check with handling modes: the entry into the holder check for paths
// that are inserted as macros, links or ramps. The path is tested with a
// vertical tool (the assembly's vertical test and a shank test on the part's
// surface model) and the caller chooses what a collision does to the path:
//   0 cut at the first collision (1 is taken as 0), 2 flag every later point,
//   3 report only, 4 cut with a lift search (the shared lift is raised).
// While a check runs, the parallel path test answers in its vertical mode.
//
// Every check runs on the thread that outputs the paths; the point tests of
// one path run on an OpenMP team, each thread with its own assembly slot.
// Results do not depend on the team size: the per-point results are gathered
// after the loop and applied in point order.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct ToolPath;
struct ToolShape;

// Handling modes.
enum HolderCollMode : int32_t {
  kHolderModeCut = 0,
  kHolderModeFlagRest = 2,
  kHolderModeReport = 3,
  kHolderModeLift = 4,
};

// ---- path checks (1 free, 0 handled without cutting, -2 cut) ---------------------

int holderCollCheckPathByMode(SurfaceModel* model, PathSettings* settings, ToolPath* path, int32_t mode,
                              double widening);
// The same with the shank test alone; 1 at once when the forced-shank switch
// is off and 2 x the tool radius + 1e-5 >= the shaft diameter.
int shankCollCheckPathByMode(SurfaceModel* model, PathSettings* settings, ToolPath* path, int32_t mode,
                             double widening);

// The vertical mode of the parallel path test: every point that is not a link
// is tested with the vertical assembly test (mode 4: its lift searched, in
// point order, with the shared lift); a failing point gets kind 10. Mode 0
// cuts the path before the first failing point (a path left with one point of
// several becomes empty), mode 2 flags every later non-link point, modes 3 and
// 4 leave the path. The lowest failing point, z lowered by the reference
// height, is recorded as the last collision point. 1, or -2 when a point
// failed.
int holderCollVerticalTestPath(ToolPath* path);

// ---- point checks ----------------------------------------------------------------

// The vertical assembly test plus the shank drop test: 1 or -2.
int holderCollCheckPoint(const SurfaceModel* model, const PathSettings* settings, const Vec3& point);
// The shank drop test alone: 1 or -2.
int shankCollCheckPoint(const SurfaceModel* model, const PathSettings* settings, const Vec3& point);
// Parallel shank test of every point that is neither link nor collision: the
// cone-segment copy of the tool at the point, the flat copy at the point
// raised by the taper height, then the vertical hook. Failing points get kind
// 10; the lowest one cuts the path (modes 0 and 4), flags every later non-link
// point (mode 2) or leaves it (mode 3), and its contact becomes the last
// collision point. 1, or -2 when a point failed.
int shankCollTestPath(const SurfaceModel* model, ToolPath* path);
// The model's tool dropped at the point's x, y: -1 with the contact when it
// rests more than 0.01 above the point, else 1.
int toolDropCollides(const SurfaceModel* model, const Vec3& point, Vec3* contact);
// As toolDropCollides with the given tool in place of the model's.
int toolDropCollidesWith(const SurfaceModel* model, const ToolShape& tool, const Vec3& point, Vec3* contact);
// The tool's cone segment (and with the forced-shank switch the flat shank of
// the shaft's radius at the taper height) dropped at the point: 1 free, -2.
int shankDropCollides(const SurfaceModel* model, const Vec3& point);

// ---- flags of a tested path --------------------------------------------------------

// Collision runs widened along the path by w (|w| >= 1e-5 and a non-empty
// path; otherwise only the single gaps and the isolated points are filled).
void holderCollWidenFlags(ToolPath* path, double widening);
// From the first free run that touches a collision point on, every free run
// shorter than r becomes collision points.
void holderCollMarkShortRuns(ToolPath* path, double radius);
// An inner free point between two link or collision points becomes a
// collision point.
void holderCollFillIsolated(ToolPath* path);

// Run walks: the next run at or after `from` of collision points (kind 10), or
// of free points (neither kind 2 nor 10): 1 with its first and last index, 0
// when there is none. The second free-run form also says whether the run
// touches a collision point at either end.
int holderCollNextRun(const ToolPath* path, int from, int* first, int* last);
int holderCollNextFreeRun(const ToolPath* path, int from, int* first, int* last);
int holderCollNextFreeRun(const ToolPath* path, int from, int* first, int* last, int* touchesCollision);

// ---- state --------------------------------------------------------------------------

void holderCollSetLift(double lift);
double holderCollGetLift();
// Non-zero: a collision-free path keeps its redundant points.
void holderCollSetSkipSmoothing(int32_t on);
int32_t holderCollGetSkipSmoothing();
// 1 while a check with handling modes runs (the parallel test is vertical).
int32_t holderCollModeCheckActive();
// The handling mode of the running check (0 outside one).
int32_t holderCollModeCurrent();
// The tip offset of the running check's tool, subtracted from the z of
// recorded collision points (0 outside a check).
double holderCollReferenceHeight();

// Switches no operation of the system sets; for tests only.
void holderCollSetForcedShank(int32_t on);
void holderCollSetReportSuppress(int32_t on);
void holderCollSetShankRadius(double radius);

// Run start: lift 0, skip-smoothing off, no check active, the report of mode 3
// not yet sent, the test-only switches off.
void holderModeResetRun();
