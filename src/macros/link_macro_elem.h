// The macro generator for element models: outputs every cutting run of a path
// with its approach and retract macros and links it to the last output point.
//
// For each run it decides from the distance to the last output point whether
// the run is near (no retract and no approach, a link straight to the run's
// start) or far (the pending retract of the previous run, then this run's
// approach macro), outputs the run's points with their tool axes (with
// intermediate steps where the step is long or the axis turns) and keeps the
// run's end as the next pending retract. After the last path the finish
// outputs that retract and the move to clearance. Every point leaves through
// linkMacroElemOutputPoint, which takes it and the current tool axis into the
// NC frame and hands them to the link output hooks (macros/link_output.h).
//
// The macros go out with the infeed test (lifted onto the part model, checked
// against the holder), near runs are entered by the guided infeed over the
// model and far ones by the route over the clearance plane, the collision-
// tested five-axis link move (linkMacroElemLinkMove) inside the element
// "link" (macros/link_macro_elem_tested.h); in clear mode with a radial
// transition the links, approaches and the final retract go around the
// clearance cylinder along the tool axes instead (link5xAlongAxis). The step
// output tests the tool assembly when the collision check and the
// interpolation check are on.
//
// Module-wide state, one run at a time, on the thread that outputs the paths.
#pragma once

#include <cstdint>

#include "geometry/vec.h"
#include "macros/link_macro_angle.h"
#include "macros/macro_def.h"

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// The generator's state (readable for tests and diagnostics).
struct LinkMacroElemState {
  Vec3 lastPoint;      // the last point output, working coordinates
  int32_t hasLast;     // 0 until the first output after a reset
  Vec3 previousPoint;  // the last point before it that differed by 0.001 or more
  int32_t openBlock;   // set by linkMacroElemMarkOpen: link distance 0 for the next path's first run
  Vec3 currentAxis;    // made current before each output point ((0, 0, 1) at load)
  Vec3 approachAxis;   // tool axis at the start of the run being entered ((0, 0, 1) at load)
  int32_t pendingRetract;  // 1 while a run end waits for its retract (an output block is open)
  int32_t pendingId;       // id of the path whose end is pending (the retract's side)
  Vec3 pendingEnd, pendingEndAxis;        // the last run point output, with its axis
  Vec3 pendingBefore, pendingBeforeAxis;  // the point before it (more than 0.02 away in XY)
  MacroDef pendingDef;                    // the macro definition when the end was kept
  int32_t clearMode;         // linkMacroElemSetClearMode
  int32_t radialTransition;  // linkMacroElemSetRadialTransition
  int32_t insertionFrame;    // read by the macro insertion; 1 at load and stays 1
  int32_t axisChanged;       // set by linkMacroElemNoteAxisChange
  int32_t tiltSwitch;        // the infeed goes to the tilt driver in place of its lift (0; tests only)
};

// A generator's state when the module loads: nothing output, both axes
// (0, 0, 1), the insertion frame flag 1.
LinkMacroElemState linkMacroStateAtLoad();

const LinkMacroElemState& linkMacroElemState();
// The same state for the generator's own operations (link_macro_elem_tested.h).
LinkMacroElemState& linkMacroElemStateEdit();

// With the settings' clear mode on and this flag off a near link is routed
// instead of guided; the driver passes 1 when *CLEAR_MODE is 1.
void linkMacroElemSetClearMode(int32_t value);
// *RADIAL_TRANSITION when it is not 0.
void linkMacroElemSetRadialTransition(int32_t value);
int32_t linkMacroElemClearMode();
int32_t linkMacroElemRadialTransition();

// Before the first path of a computation: no last point, no pending retract,
// no open block; the insertion frame flag 1 when the tool and NC frames' z
// axes differ.
void linkMacroElemReset();
// The next path's first run is measured with the link distance 0, so it is
// entered as a far run, with retract and approach.
void linkMacroElemMarkOpen();
// Path sequencing tells the generator that the start axis changed.
void linkMacroElemNoteAxisChange();
// The tilt switch: while it is non-zero a guided infeed is handed to the tilt
// driver (tiltApplyToPath) in place of the lift. 0 at load and after every
// run start; nothing in the cycle sets it.
void linkMacroElemSetTiltSwitch(int32_t on);

// Outputs the cutting runs of one path (runs are stretches between kind-2
// points; kind-3 points are skipped; a single point before a link point is no
// run). 1 when at least one run was output, 0 when none, negative on failure:
// -1 no memory or a failed step, -3 an output hook failed, -4 a link without a
// solution.
int linkMacroElemOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);
// After the last path: the pending retract, the move to clearance and the end
// of the open block. 0, or negative (-3, -4) when the move to clearance fails.
int linkMacroElemFinish(PathSettings* settings, SurfaceModel* model);

// The last point output (working coordinates) and the current tool axis; the
// has-last flag. Either pointer may be null.
int linkMacroElemLastEnd(Vec3* point, Vec3* axis);
int linkMacroElemLastPoint(Vec3* point);

// Every point of the generator goes out here: the last point is remembered
// (and the one before it that differed by 0.001 or more), the point and the
// current axis are taken into the NC frame, the axis is made current and the
// point output (kind 0 rapid, 1 feed). 0, or -3 when a hook fails.
int linkMacroElemOutputPoint(const Vec3& point, int kind);
// Makes `axis` current and outputs the point (the link moves' output).
int linkMacroElemOutputPointAxis(const Vec3& point, const Vec3& axis, int kind);
// Intermediate feed points from the last point toward `point`: as many as the
// step (and the interpolation angle, when set) asks for, the axis turned from
// the current one toward `axis`. 0 when none are due, 1 after them, -1 when an
// output fails.
int linkMacroElemOutputStep(double step, const PathSettings* settings, const Vec3& point, const Vec3& axis);

// From `index` in `direction` (+1 or -1), the first point of the path further
// than 0.02 from `p` in XY, with its axis ((0, 0, 1) for a path without axes);
// the point at `index` when none is.
void linkMacroElemSecondPoint(const ToolPath* path, const Vec3& p, int index, int direction, Vec3* out,
                              Vec3* outAxis);
// The same with the XY distance given.
void linkMacroPathNeighbour(const ToolPath* path, const Vec3& p, int index, int direction, double distance, Vec3* out,
                            Vec3* outAxis);

// The point and step outputs on a generator's state (the element generator's
// or the triangle generator's). With polarTurn, an axis of the same z as the
// target axis turns in azimuth and tilt apart (axisLimitToConePolar) while
// the turn is below 0.2 rad, and the tool assembly is tested at such a step
// even without the interpolation check (a colliding polar step turns the
// plain way, tested again only under the check).
int linkMacroStateOutputPoint(LinkMacroElemState* state, const Vec3& point, int kind);
// The points of a run from `first` up to a link point (or, with
// stopAtCollision, a collision stretch), kind 3 skipped, each after a step
// output with the point's axis made current (axis hook installed); then the
// last one output (`lastOutput`, kept across the runs of a path) waits for its
// retract, with its neighbour back more than neighbourXy away in XY and the
// settings' macro definition. With reducedByCode the forced reduced feed is
// switched on before each point whose code is 100 and off before any other.
// The index where the run stopped, or -1, -3, -4.
int linkMacroStateOutputRun(LinkMacroElemState* state, const LinkMacroCollAngle& angles, bool polarTurn,
                            const ToolPath* path, int first, const PathSettings* settings, bool stopAtCollision,
                            double neighbourXy, int* lastOutput, bool reducedByCode = false);
int linkMacroStateOutputStep(LinkMacroElemState* state, const LinkMacroCollAngle& angles, bool polarTurn, double step,
                             const PathSettings* settings, const Vec3& point, const Vec3& axis);

// The route from the last point to `target` over the clearance: the link move
// inside the element "link". 0, or negative: -4 when the link has no solution,
// -2 a stop, -3 an output hook failed, -1.
int linkMacroElemRouteTo(const Vec3& target, const PathSettings* settings, SurfaceModel* model);

// The link move between two tool positions (either may be missing: an
// approach from above, a retract to clearance): the collision-tested
// five-axis link over the clearance plane (link5xMove, which also widens the
// model's box to its further models). 0 when both are missing, 1 done, -2 no
// collision-free move (or a stop), -3 when an output fails, -1.
int linkMacroElemLinkMove(SurfaceModel* model, const PathSettings* settings, const Vec3* from, const Vec3* to,
                          const Vec3& fromAxis, const Vec3& toAxis);

// Run start: the whole state back to its load values.
void linkMacroElemResetRun();
