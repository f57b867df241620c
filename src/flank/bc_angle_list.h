// B/C angles of one cutting run: B is the tilt of the tool axis from +Z, C its
// azimuth about Z. The list keeps both angles of every point of the run with
// their allowed ranges, in path order and index for index with the run's
// points (also after insertions: the avoidance inserts one parameter into
// both). Besides the list: the conversions between an axis and the two angles,
// the removal of 2 pi jumps, the range tests and edits the searches share, the
// stretches of points whose search failed, the degree-7 blend and the
// trapezoid blend of a B shift along a stretch.
//
// All angles are radians, parameters the path parameters of the run. Nothing
// here tests collisions; everything runs on the calling thread. A value whose
// 2 pi turns cannot be counted (not finite, or more than a few thousand turns
// away) fails the operation that would turn it.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct ToolPath;

struct BcAngleEntry {
  int32_t collides;  // 1 when the point's current (B, C) collides
  int32_t state;     // 0 unknown/found, 1 found by sampling, -1 failed, -2 transient mark
  double param;      // path parameter of the point
  double bWinLow;    // B minus the B window (only while windowed)
  double bWinHigh;   // B plus the B window
  double bLow;       // smallest allowed B
  double b;
  double bHigh;      // largest allowed B
  double cLow;       // smallest allowed C (the range may lie anywhere on the line)
  double c;
  double cHigh;      // largest allowed C
};

struct BcAngleList {
  int32_t capacity;  // entries the array has room for
  int32_t count;     // entries in use
  double tiltAngle;  // the run's tilt angle at creation; not read by the avoidance
  double maxTilt;    // the largest B the avoidance may use
  int32_t windowed;  // 1 once bcAngleWindowB has narrowed the B ranges
  BcAngleEntry* entries;
};

// Six doubles: base value, plateau value and t0 .. t3. The plateau between t1
// and t2, the base outside [t0, t3], blended with bcBlend7 on [t0, t1] and
// [t2, t3]; the parameters run in either direction.
struct BcTrapezoid {
  double base;
  double plateau;
  double t0, t1, t2, t3;
};

// The 2 pi step and the unwrapping threshold (pi less 1e-5).
constexpr double kBcTwoPi = 6.283185307179586;
constexpr double kBcUnwrapHalf = 3.141582653589793;

// The list of a run with axes and point bytes: room for 2n + 2 entries, every
// entry with the point's parameter, B = tiltAngle in [0.0001, maxTilt], C =
// the azimuth of its axis and C range [0, 0]. Vertical axes take the C of the
// point before them (of the first tilted point after them at the start of the
// run). Every point byte of the run becomes 1. Null when an allocation fails,
// for a run without axes or points, and when every axis is vertical (the bytes
// are then 0).
BcAngleList* bcAngleListCreate(ToolPath* run, double tiltAngle, double maxTilt);
// Releases the entries and the list; 0.
int bcAngleListFree(BcAngleList* list);

// Inserts an entry at parameter `param` (the list kept in its order, ascending
// or descending): its limits, and B and C without an axis (C also for a
// vertical axis), interpolated between its neighbours. Beyond either end the
// values of the end entry are taken (the neighbour pair clamped to the list, the
// weight to [0, 1]). With an axis, B and C are those of the axis. A full array
// grows to 1.5 times its size first; the capacity is stored once the growth
// succeeded. The new entry's index, or -1 (list unchanged) when the array
// cannot be grown or for a null list.
int32_t bcAngleListInsert(BcAngleList* list, double param, const Vec3* axis);

// c = atan2(y, x) and 1; 0 with c untouched when |x| and |y| are below 1e-5.
int32_t bcVectorToC(const Vec3& axis, double* c);
// b = arc cosine of z clamped to [-1, 1]; 1.
int32_t bcVectorToB(const Vec3& axis, double* b);
// axis = (cos c sin b, sin c sin b, cos b) and 1; (0, 0, 1) and 0 when |sin b|
// is below 1e-5.
int32_t bcVectorFromAngles(Vec3* axis, double c, double b);

// A copy of cLow (column 1), cHigh (column 2) or c (column 3) of every entry
// with its 2 pi jumps removed; failed entries (state -1) keep their value and
// do not move the reference. The caller releases it with memFree. Null when
// it cannot be allocated, for another column, or when a value cannot be turned.
double* bcAngleUnwrapColumn(const BcAngleList* list, int32_t column);
// cLow, c and cHigh of every entry replaced by their unwrapped columns; the
// list unchanged when a column fails. 1, or 0 when nothing was changed.
int32_t bcAngleListUnwrapC(BcAngleList* list);

// 1 when c, lowered by whole turns until it is not above cHigh, is not below
// cLow (cLow first brought to within one turn below cHigh); c is never raised.
// A range narrower than 1e-5 accepts only its own value. 0 for values that
// cannot be turned.
int32_t bcAngleCInRange(const BcAngleEntry& entry, double c);

// The C corrections at the two ends of the stretch first .. last padded by
// `pad`: the entry first - pad (last + pad), when it lies in the list and its
// C is outside its range, gives offStart (offEnd) = the middle of its range
// less its C, less 2 pi when that exceeds pi; otherwise 0.
void bcAngleWindowOffsets(int32_t first, double* offEnd, int32_t pad, double* offStart, const BcAngleList* list,
                          int32_t last);
// Fades the C correction offStart (at `from`) to offEnd (at `to`) by
// parameter over the entries from .. to: a corrected C outside the entry's
// range (unless the range is [0, 0]) is replaced by the range's middle.
// Nothing when to < from or either end lies outside the list; equal end
// parameters take the end correction.
void bcAngleBlendC(double offStart, double offEnd, int32_t to, int32_t from, BcAngleList* list);

// y0 + (35 f^4 - 84 f^5 + 70 f^6 - 20 f^7)(y1 - y0) with f = (x - x0) / (x1 - x0);
// y1 when x0 and x1 are equal.
double bcBlend7(double x, double x0, double x1, double y0, double y1);

// Null when the record cannot be allocated.
BcTrapezoid* bcTrapezoidCreate(double base, double plateau, double t0, double t1, double t2, double t3);
void bcTrapezoidFree(BcTrapezoid* t);
double bcTrapezoidEval(const BcTrapezoid* t, double x);

// 0 when upper[i] - lower[i] > 2 pi for some i < n, else 1.
int32_t bcAngleWidthsOk(const double* upper, const double* lower, int32_t n);
// The next stretch of failed entries (state -1) at or after *first: 1 with
// *first and *last its ends, or 0 (both untouched) when there is none.
int32_t bcAngleNextFailed(const BcAngleList* list, int32_t* first, int32_t* last);
// Widens and joins the stretches of failed entries (pad w): the first is
// widened backwards by w - 1 entries (not below 0), stretches with fewer than
// 2w - 1 entries between them are joined, the last is carried to the end of
// the list when fewer than w - 1 entries follow it. Entries with a negative
// state keep it.
void bcAngleMergeFailed(int32_t pad, BcAngleList* list);
// Shrinks every C range by factor / 2 of its width at each end.
void bcAngleNarrowC(double factor, BcAngleList* list);
void bcAngleClearCollides(BcAngleList* list);

// B in [0, maxTilt], within the B window when the list is windowed (and from
// the auxiliary frame while the frame-limit switch is on).
void bcAngleInitLimitsB(BcAngleList* list, double maxTilt);
// C ranges unchanged (from the auxiliary frame while the frame-limit switch is on).
void bcAngleInitLimitsC(BcAngleList* list, double maxTilt);
// windowed = 1; every B range narrowed to B +- window.
void bcAngleWindowB(BcAngleList* list, double window);

// B limits of an axis of azimuth c from the auxiliary frame: 1, or -1 when the
// frame allows no B.
int32_t bcAngleFrameLimitsB(double c, double maxTilt, double* bLow, double* bHigh);
// C limits from the auxiliary frame: 1 (a range), 2 (the whole turn), 0 (none)
// or -1 when the frame's z axis is vertical.
int32_t bcAngleFrameLimitsC(double c, double b, double maxTilt, double* cLow, double* cHigh);

// The module-wide switches of the frame limits and of the B window. No
// operation sets them: the frame limits stay off and the B window 0.
int32_t bcAngleFrameLimitsOn();
double bcAngleBWindow();
