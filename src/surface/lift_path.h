// Path lifts: every point of a ToolPath is moved along its tool axis until the
// tool no longer cuts into a model, then the lifted path is refined by lifted
// midpoints where it bends. A point that would have to move further than an
// allowed limit becomes a gap (kind 2) instead.
//
// surfModelLiftPath lifts one point after the other and is not re-entrant (it
// rewrites the module's lift settings for the call); pathLiftParallel lifts in
// parallel, takes its options as given and touches no module-wide state.
#pragma once

#include <cstdint>

struct SurfaceModel;
struct ToolPath;

// Point kind of a point moved by a lift while it runs.
constexpr int kLiftKindMoved = 5;

struct LiftOptions {
  int32_t limitOn;          // 1: a point needing a lift above `limit` becomes a gap
  double limit;             // taken together with limitOn
  int32_t verticalAxis;     // lift along (0, 0, 1) instead of each point's axis
  int32_t pushDown;         // an inserted point first moves down to its lower neighbour
  int32_t skipLast;         // the last point is not lifted
  int32_t noRefine;         // no midpoint refinement
  int32_t refineKindChange; // split where the ends' kinds differ; examine gap ends
  int32_t fineSpacing;      // smallest spacing 0.1 x tolerance instead of the tolerance
  int32_t splitLong;        // split segments longer than the model's step
  int32_t markMoved;        // moved points get kind 5; refine only at them and at gaps
  int32_t markUnmoved;      // at the end every unmoved point gets kind 3
};

// The defaults: limit 10, refineKindChange and markMoved 1, everything else 0.
LiftOptions* liftOptionsInit(LiftOptions* options);

// Lifts `path` in place off `model` (kind 3 the triangle variant, else the
// element variant). A negative option entry keeps the module setting of that
// field for the call (a negative limitOn also keeps the limit); the module
// settings are restored on every return. 1 (element variant always, triangle
// variant when a point needed a lift), 0 (triangle variant, nothing touched), -1
// out of memory or a failed query, -2 stopped by the host.
int surfModelLiftPath(const SurfaceModel* model, ToolPath* path, double retreat,
                      const int32_t* candidates, int32_t count, const LiftOptions* options);
int surfQuadLiftPath(const SurfaceModel* model, ToolPath* path, double retreat,
                     const int32_t* candidates, int32_t count, const LiftOptions* options);
int surfTriLiftPath(const SurfaceModel* model, ToolPath* path, double retreat,
                    const int32_t* candidates, int32_t count, const LiftOptions* options);
// The lifts over the module settings as they stand.
int surfQuadLiftPathRun(const SurfaceModel* model, ToolPath* path, double retreat,
                        const int32_t* candidates, int32_t count);
int surfTriLiftPathRun(const SurfaceModel* model, ToolPath* path, double retreat,
                       const int32_t* candidates, int32_t count);

// Bend at b: 1 when the directions a->b and b->c turn by more than acos(0.996);
// 0 when an index lies outside the path or a segment is at most 1e-5 long.
int liftBendTestQuad(const ToolPath* path, int a, int b, int c);
// As liftBendTestQuad with the threshold 0.985 when a-b is shorter than
// step - 1e-5; when that gives 0 and the turn exceeds acos(0.99999), also 1 when
// segment b-c climbs steeper than f (its XY length times f below its z change).
int liftBendTestTri(const ToolPath* path, int a, int b, int c, double f, double step);
// While the module's pushDown setting is on: moves point i along its axis down to
// the lower of its neighbours' levels along that axis (when more than 1e-5 below).
void liftPushAlongAxis(ToolPath* path, int i);

// Module settings of the element variant: markMoved, and limitOn with the limit.
void liftSetMarkMoved(int32_t on);
void liftSetLimit(int32_t on, double limit);
// Run start: the module settings back to their defaults.
void liftResetRun();

// Lifts `path` in place off `model` in parallel (one lift query per point), then,
// unless options->noRefine, refines it pass by pass with lifted midpoints.
// Options are used as given (no module settings); `coneValue` is the cone option
// of the calculators. The result does not depend on the number of threads.
// 1 done, -1 out of memory or a failed query, -2 stopped by the host (a stop wins
// over a failure).
int pathLiftParallel(const SurfaceModel* model, ToolPath* path, double retreat,
                     const int32_t* candidates, int32_t count, const LiftOptions* options,
                     int32_t coneValue);
