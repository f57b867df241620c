// B/C range operations of the tilt strategies: the C range search with one
// symmetric allowance x on both sides of an entry's C, a window retry that
// moves B in steps of 0.05 until the window finds C ranges, the start C of a
// list and the blend of a path's first stretch from a given axis.
//
// Every collision question goes through the collision-test switch
// (bcTestIfEnabled): while it is 0 every position is free. Everything runs on
// the calling thread.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct BcAngleEntry;
struct BcAngleList;
struct ToolPath;

// Entry 0's c = atan2(direction) (0 for a direction below 1e-5 in both
// components) when that lies in its C range: 1; 0 for an empty list or a C
// outside the range (the entry unchanged).
int32_t bcSetStartC(BcAngleList* list, const Vec2& direction);
// The angles of the path's first points, up to the first one further than
// `length` along the path from point 0 (the last point when none is; none
// for fewer than two points), blended by parameter from the axis's B and C
// (C within pi of entry 0's by whole turns) at point 0 to their own at that
// point. B (C) is blended only when it differs from the axis's by 1e-5 or
// more; equal end parameters keep the entries' own angles. 1 when B was
// blended, else 0.
int32_t bcBlendStartFromAxis(const ToolPath* path, BcAngleList* list, const Vec3& axis, double length);

// The C range of the entry within c - x .. c + x at its B: both ends free and
// the middle free keep the whole allowance; otherwise bisected from the free
// end, or around a free C found by halving. 1, or 0 with the entry failed
// (state -1; also for a vertical B or an allowance that is not finite).
int32_t bcRangeCSym(double x, const Vec3& point, BcAngleEntry* entry);
// The C limits within c - x .. c + x (an end that is blocked bisected from c):
// 1 when the middle of the limits is free, else 0; 0 for a vertical B.
int32_t bcRangeCAtSym(double x, const Vec3& point, BcAngleEntry* entry);
// The nearest B in 0.05 steps (b - d before b + d, d = 0.05, 0.10 ...) within
// [bLow, bHigh] at which a C within c - x .. c + x is free: 1 with *b and *c,
// or -1 once both steps leave the bounds (also for values that are not
// finite, and after a full turn of B).
int32_t bcFindBWithC(const Vec3& point, double x, double bLow, double bHigh, double* b, double* c);
// B stepped by 0.05 from *b, downwards (direction < 0, while above bLow) or
// upwards (while below bHigh), never *b itself: the first with a free C
// within *c - x .. *c + x gives 1 with *b and *c; -1 at the bound (also for
// values that are not finite, and after a full turn of B).
int32_t bcStepBWithC(double x, double bLow, double bHigh, int32_t direction, double* b, double* c,
                     const Vec3& point);

// Every entry in order searched with bcRangeCSym, then bcOverlapC: 1 when all
// got a range and they overlap, else 0.
int32_t bcSearchAllCSym(BcAngleList* list, const ToolPath* run, double x);
// The failed stretch s .. e with its window padded by 10 on the sides `flags`
// names (bit 0 before, bit 1 after): a B with a free C at the middle entry
// (bcFindBWithC) given to the whole stretch and faded into the padding
// (bcBlend7); an entry that finds no C range there moves B further the same
// way (bcStepBWithC) and becomes the new middle. 1 with every entry of the
// window ranged (state 0), else 0.
int32_t bcRetryWindowSymB(int32_t flags, BcAngleList* list, const ToolPath* run, double x, int32_t s, int32_t e);
// Every failed stretch (merged with pad 10), its C correction blended over the
// window, retried with bcRetryWindowSymB: 1 when all succeed, else 0.
int32_t bcRetryWindowsCSym(BcAngleList* list, const ToolPath* run, double x);
// bcSearchAllCSym; when it fails and `extended` is set, the window retries: 2
// when they succeed, else 0.
int32_t bcSearchCSym(BcAngleList* list, const ToolPath* run, double x, int32_t extended);
