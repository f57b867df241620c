// Selective B/C-axis avoidance: only the stretches of a run whose points
// collide are searched, every tenth point of each stretch from its middle
// outwards; the angle curve is smoothed through those samples, the whole run
// tested again on a thread team, and the stretches that still collide are
// taken again, for a bounded number of rounds. The mode switch of the
// avoidance runs it for the sub-mode 2 and falls back to the avoidance over
// the whole run when the rounds give up (-3).
//
// Runs on the calling thread except bcCollideAllPoints, whose team lies within
// the tool assembly's slot table (none inside an active parallel region).
#pragma once

#include <atomic>
#include <cstdint>

struct BcAngleList;
struct PathSettings;
struct ToolPath;

// The avoidance of one run on B (modes 1 and 3) or C (modes 2 and 4), with
// the start and end conditions of the context as for the whole-run avoidance.
// The smoothing's result (>= 0) when the run is free, the list holding its
// angles and every collides flag clear; -2 when a stretch cannot be sampled,
// filled or linked or the B smoothing fails; -3 when the rounds give up: the
// stretches grow in number, the colliding points grow after five rounds,
// more than 20 rounds, after the first round more than a sixth of the points
// collide, and on C more than 20 stretches (a failed C smoothing starts the
// next round from the old flags). Mode 3 fills C over a stretch whose B
// search failed, mode 4 shifts B over it (message 7104 once the run is free).
int32_t bcAvoidSelectiveB(BcAngleList* list, ToolPath* run, const PathSettings* settings, int32_t context);
int32_t bcAvoidSelectiveC(BcAngleList* list, ToolPath* run, const PathSettings* settings, int32_t context);

// The next stretch of entries with collides = 1 at or after `from`: 1 with
// *first and *last its ends, or 0 (both untouched).
int32_t bcCollideNextStretch(const BcAngleList* list, int32_t from, int32_t* first, int32_t* last);
// The number of collision stretches; *total (may be null) their points.
int32_t bcCollideStretchCount(const BcAngleList* list, int32_t* total);
// One point of bcCollideAllPoints: a colliding point sets collides of its
// entry and clears *result. Returns the assembly result.
int32_t bcCollideTask(BcAngleList* list, const ToolPath* run, int32_t i, std::atomic<int32_t>* result);
// Every point of the run tested on its own axis on a thread team: 1 when all
// are free, else 0 with collides = 1 in every colliding entry (the others
// untouched). The flags do not depend on the team.
int32_t bcCollideAllPoints(const ToolPath* run, BcAngleList* list);

// C interpolated by parameter over the stretch s .. e between two anchors:
// from s onwards the last sampled entry (state 1) before the first failed one
// (state -1), else the entry before the stretch, else entry 0 with a new C
// (bcNewC with wA, wB); from e backwards likewise. Equal anchor parameters
// take the end anchor's C. 1, or 0 when no new C is found.
int32_t bcFillStretchC(BcAngleList* list, const ToolPath* run, int32_t s, int32_t e, double wA, double wB);
// Every B range that does not overlap the previous entry's linked to it
// (bcLinkRangeB): 1, or -1 when a link finds no free B.
int32_t bcLinkAllB(BcAngleList* list, const ToolPath* run);
// C corrected over the stretch padded by 10 points, then one faded B shift
// over it (bcRetryShiftB): 1 when every entry of the window was found, else 0.
int32_t bcShiftStretchB(BcAngleList* list, const ToolPath* run, int32_t s, int32_t e, double wA, double wB);
