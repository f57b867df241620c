// Holder check of whole paths: every cutting point of a path is tested against
// the tool assembly; colliding points are flagged (kind 10) and the path is cut
// before its first collision that cannot be avoided. With the avoidance
// settings the whole path goes to the B/C-axis avoidance instead; with the
// optimiser feed on, every tested position also goes to the tool-length
// optimiser.
//
// The points are tested by one OpenMP team (contiguous blocks, each thread on
// its own assembly slot). Everything shared is settled after the loop in point
// order, so the cut, the flags, the optimiser's lengths and the last collision
// point are the same at any thread count. Path checks are called one at a
// time: the optimiser and the last collision point are module-wide.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct ToolHolderDims;
struct ToolPath;
struct ZMap;

// 1 (or the B/C avoidance's non-negative result) when the path is clear or
// was made clear; -2 when collisions remain (the path was cut, or the B/C
// avoidance failed); -1 when nothing could be tested (no z-map, no memory:
// the path unchanged). Callers take every negative result as not clear.
// `avoid` non-zero with *AVOID_STRATEGY set hands the path to bcAvoidPath;
// otherwise a non-zero `avoid` tilts each colliding axis in its own vertical
// plane when that frees it. With avoid 0 the check only tests and cuts.
int holderCollCheckPath(PathSettings* settings, ToolPath* path, int32_t avoid);

// The parallel test: every point of kind other than 2 with its own axis (or
// (0, 0, 1) for a path without axes); a colliding point gets kind 10 and the
// path keeps the points before its first colliding one (none when a single
// point would remain of several). 1 when nothing collides, -2 after a cut, -1
// without a z-map or when memory runs out (traced; the path unchanged).
int holderCollTestPath(ToolPath* path, const ZMap* zMap, const ToolHolderDims* dims, int32_t avoid);

// Records the point as the last collision point (inside its own critical
// section) and sets the recorded flag.
void lastCollPointFromPath(const Vec3& point);

// Whether the path checks feed the tool-length optimiser (the set-up passes
// *TOOL_COLL_CHECK).
void holderCollSetToolLenOpt(int32_t on);
int32_t holderCollToolLenOpt();
// The second of the two switches of the sequential re-test after a clear
// parallel test; the first has no setter, so the re-test never runs.
void holderCollSetRecheck(int32_t on);
int32_t holderCollRecheck();

// Switches no operation of the system sets; for tests only. Both older-check
// switches hand the path to the older check by sections (against the
// assembly's part-test model) in place of the parallel test; the
// machine-position switch makes every tested position that the machine
// cannot reach (or, with avoid, reach after tilting) a collision.
void holderCollSetOlderCheck(int32_t first, int32_t second);
void holderCollSetMachinePosition(int32_t on);

// The sequential re-test: the points of kind other than 2 in order; the first
// collision cuts the path before that point and its result is returned; 1
// when none collides.
int holderCollCutAtFirst(ToolPath* path, const ToolHolderDims* dims);

// ---- internals ---------------------------------------------------------------

// Shared state of one parallel test.
struct HolderCollTask {
  ToolPath* path;
  int32_t avoid;     // tilt colliding axes
  int32_t* results;  // per point, when the results are settled after the loop; else null
  int32_t result;    // 1, or -2 once a point collided (index section)
  int32_t lowest;    // lowest colliding index, the point count while none (index section)
  int32_t lowestResult;  // the test result at the lowest colliding index
};

// The loop body, one call per thread of the team: the thread's contiguous
// block of the points.
void holderCollTestTask(HolderCollTask* task);

// The test and the cut without the z-map gate: `feed` feeds the optimiser
// after the loop in point order and cuts by the fed results. 1, -2 after a
// cut (`firstResult`, may be null, gets the result at the first colliding
// point), -1 when memory runs out.
int holderCollTestAndCut(ToolPath* path, int32_t avoid, int32_t feed, int32_t* firstResult);

// Run start: the optimiser feed and the re-test switches off.
void holderCollResetRun();
