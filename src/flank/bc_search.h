// Collision-free B and C ranges of the points of a cutting run: B is searched
// at the point's fixed C, C at its fixed B, by steps, bisections (to 0.005)
// and midpoint searches; the overlap checks between neighbouring ranges mark
// the entries that cannot be linked as failed.
//
// Every collision question goes to the tool assembly (toolAsmCollides) with
// the point and the axis of the angles, unless the collision-test switch is
// off: then every position is free. A position is free when the test gives 1.
// The tests run on the calling thread's assembly slot; bcSearchAllB and
// bcAngleSearchAll search the entries on a thread team within the slot table.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct BcAngleEntry;
struct BcAngleList;
struct BcTrapezoid;
struct ToolPath;

constexpr double kBcStepB = 0.05;
constexpr double kBcStepC = 0.087;
constexpr double kBcBisectTol = 0.005;
constexpr double kBcJumpCheckB = 0.348;

// The collision-test switch (1 at the run start).
void bcSetCollisionTest(int32_t on);
// toolAsmCollides(point, axis, hitIndex) while the switch is on, else 1.
int32_t bcTestIfEnabled(const Vec3& axis, const Vec3& point, int32_t* hitIndex);

// 1 when every B step from lo + 0.05 below hi - 0.05 (+ 1e-5) is free at c;
// else 0 with *firstBlocked the first blocked step (a vertical step counts as
// blocked).
int32_t bcStepsFreeB(double lo, double hi, double c, const Vec3& point, double* firstBlocked);
// Bisects between a free and a blocked B at c to 0.005: *boundary the last
// free B. 0 when the boundary lies further than 0.348 from the free start and
// the B halfway between them is blocked, else 1.
int32_t bcBisectB(double free, double blocked, double c, double* boundary, const Vec3& point);
// A free B in [lo, hi] at c by halving (down to 0.005): 1, or -1 for none.
int32_t bcMidSearchB(const Vec3& point, double lo, double hi, double c, double* b);
// Sets [bLow, bHigh] of the entry to a collision-free B range at its C: 1, or 0.
int32_t bcRangeB(BcAngleEntry* entry, const Vec3& point);
// 1 when every entry's B range overlaps those of its neighbours; the others
// become failed, 0.
int32_t bcOverlapB(BcAngleList* list);
// The B range of every entry (on a thread team within the slot table), then
// in order the links of ranges that do not overlap with the previous one;
// entries without a range become failed. 1 when every entry got one, else 0.
// The ranges do not depend on the team size.
int32_t bcSearchAllB(BcAngleList* list, const ToolPath* run);
// A range of the current entry linked to the previous one's (the two do not
// overlap): 1, or 0 when the previous range holds no free B at this point.
int32_t bcLinkRangeB(const BcAngleEntry* prev, BcAngleEntry* entry, const Vec3& point, double maxTilt);

// A C near the entry's at which some B in [bLow, bHigh] is free: the entry's
// own (c, b) when free; otherwise C moved by steps of 0.087 to the side away
// from the hit point (limit wA upwards, wB downwards), then the other side,
// and half a step (0.0436) further when that is free too. 1 with *c and *b, or
// -1.
int32_t bcNewC(double wA, double wB, double* c, double* b, const BcAngleEntry* entry, const Vec3& point);
// One failed stretch s .. e (window padded by 10 on the sides `flags` names):
// C blended over the window from a free C at each end, then the B range of
// every entry of the window searched again. 1 when all are found, else 0.
int32_t bcRetryWindowB(BcAngleList* list, const ToolPath* run, double wA, double wB, int32_t e, int32_t flags,
                       int32_t s);
// Every failed stretch (merged with pad 10) retried: 1 when all succeed.
int32_t bcRetryWindowsB(BcAngleList* list, const ToolPath* run, double wA, double wB);
// Every entry moved to a C with a free B (bcNewC) and its C limits found
// there, the C curve smoothed, then the B search again: its result, or 0.
int32_t bcRetryMoveC(ToolPath* run, double wA, double wB, BcAngleList* list);
// The B search of a run: 1 all ranges found, 2 found after moving C (only
// when extended and the first entry has a range), 0 otherwise.
int32_t bcSearchB(BcAngleList* list, ToolPath* run, double wA, double wB, int32_t extended);

// The angular-interval route of bcRangeB: B limits from the tool's blocked
// rotation angles. No operation of the system sets it (0 at load); for tests.
void bcSetIntervalRoute(int32_t on);

// As the B searches, on C at fixed b with the step 0.087; a vertical b has no
// C: the steps count as blocked, the bisection answers 0 without bisecting.
int32_t bcStepsFreeC(double lo, double hi, double b, const Vec3& point, double* firstBlocked);
int32_t bcBisectC(double free, double blocked, double b, double* boundary, const Vec3& point);
int32_t bcMidSearchC(const Vec3& point, double lo, double hi, double b, double* c);
// Sets [cLow, cHigh] of the entry to a collision-free C range within c - wB ..
// c + wA at its B: 1, or 0 with the entry failed (state -1).
int32_t bcRangeC(BcAngleEntry* entry, const Vec3& point, double wA, double wB);
// The overlap check of bcOverlapB on the unwrapped C ranges (a reversed range
// reverses the comparisons). 1 when nothing was marked; 0 also when the
// columns cannot be unwrapped.
int32_t bcOverlapC(BcAngleList* list);
// The C range of every entry, tried with the allowances (wA, wB), (2 wA, 2 wB)
// and (pi/2, pi/2), on a thread team; then bcOverlapC. 1 when every entry got
// a range and they overlap, else 0. The ranges do not depend on the team size.
int32_t bcAngleSearchAll(BcAngleList* list, const ToolPath* run, double wA, double wB);
// One entry of bcAngleSearchAll: 1 found, 0 none. Its three searches share
// the point and the B, so each tested axis is asked of the assembly once.
int32_t bcAngleSearchTask(BcAngleList* list, const ToolPath* run, int32_t i, double wA, double wB);

// The C limits at the entry's B within c - wB .. c + wA (an end that is blocked
// bisected from c); when the middle of the range is blocked the high end is
// bisected from the low one. 1 when the middle is free, else 0; 0 for a
// vertical b.
int32_t bcRangeCAt(double wA, double wB, const Vec3& point, BcAngleEntry* entry);
// The side of the hit point about the vertical plane of the axis: -1 or 1, 0
// when the hit point is the point itself.
int32_t bcHitSide(const Vec3& axis, const Vec3& hit, const Vec3& point);
// The next B shift (steps of 0.05, faded by the trapezoid at the entry's
// parameter) at which the entry has a free C within c - wB .. c + wA: 1 with
// *shift and the entry's c updated, or -1. From shift 0 the side comes from
// the hit point (a free entry starts upwards) and the other side is tried
// after it; from a shift the search goes on in its direction only.
int32_t bcShiftSearchB(const Vec3& point, BcAngleEntry* entry, const BcTrapezoid* t, double roomDown,
                       double roomUp, double wA, double wB, double* shift);
// One B shift over the failed stretch s .. e, faded in and out over the window
// padded by 10 points on the sides that `flags` names (bit 0 before, bit 1
// after): 1 with every entry of the window ranged, shifted and found, else 0.
int32_t bcRetryShiftB(const ToolPath* run, double wA, double wB, int32_t s, int32_t e, int32_t flags,
                      BcAngleList* list);
// The C correction of the stretch s .. e faded over its window padded by 10
// points (bcAngleWindowOffsets, bcAngleBlendC); the window's flags: bit 0
// when it reaches before s, bit 1 after e.
int32_t bcBlendWindowC(BcAngleList* list, int32_t s, int32_t e);
// Every failed stretch (merged with pad 10) retried with a C correction blended
// over its window and a B shift: 1 when all succeed, else 0.
int32_t bcRetryWindowsC(BcAngleList* list, const ToolPath* run, double wA, double wB);
// The C search of a run: -1 failure, 0 some point has no range, 1 all found,
// 2 found after shifting B (only when extended).
int32_t bcSearchC(BcAngleList* list, const ToolPath* run, double wA, double wB, int32_t extended);

// Run start: the collision-test switch on.
void bcSearchResetRun();
