// The inner-offset tilt: each tool axis of a cutting run leans toward a
// contour that lies a given distance inside the run (or inside a guide path)
// in x-y. The run is turned into a 2D contour of segments, offset with
// fallbacks (half steps, dropped short leading segments, a 0.01 smaller
// distance, and last the centre of the contour's box), and the x-y direction
// from each point to the nearest point of the offset contour becomes its lean
// direction; +Z is then turned toward it by the tilt angle.
//
// Three entries: the plain tilt (tiltInnerOffset), the tilt toward a guide's
// offset with a fixed fallback axis (tiltInnerOffsetGuided), and the search
// that halves the distance until the holder check passes
// (tiltInnerOffsetSearch).
//
// Everything runs on the calling thread (the holder checks inside run their
// own thread team). Module-wide state, reset at every run start: the
// vertical-fallback flag, the guide fallback axis and the contour counter.
// Every contour computation writes "offset.kbx" into the current directory;
// the 29th of a run also writes its input contour to "problem.bnd".
#pragma once

#include "geometry/seg2.h"
#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// A contour of segments in a buffer of its own (memAllocZero), grown as the
// offsets need.
struct InnerContour {
  Segment2* segs;
  int32_t count;
  int32_t capacity;
};

// Room for `capacity` segments (contents kept): 1, or -1 (buffer unchanged)
// when memory runs out or the capacity exceeds the offset's largest contour.
int innerContourReserve(InnerContour* contour, int32_t capacity);
void innerContourFree(InnerContour* contour);

// Result of innerOffsetContour when its own buffers cannot be allocated.
constexpr int kInnerOffsetNoMemory = -3;
// The contour count at which "problem.bnd" is written.
constexpr int kInnerOffsetProblemDump = 29;

// ---- the tilt of a path ---------------------------------------------------------

// Lean directions for every point of the path: the points are reduced first
// (pathReducePoints(path, 10000, 0.1)), the contour runs through the points
// that stay and the core gives every point its direction. A distance below
// 1e-5 in magnitude is taken as 0.1. 1 (offset contour used), 2 (the offset
// failed, every direction points at the centre of the contour's box), 0 (no
// point of a kind other than 2), -1 (no memory, a null path or one without
// axes, a point or distance that is not finite). The reduction's kind-3
// marks are cleared again on every return.
int innerOffsetTiltRuns(ToolPath* path, int side, double distance);
// The same with the contour built from the (reduced) guide and the
// directions written to every point of `path`; 0 also for an empty path.
int innerOffsetTiltInto(ToolPath* path, int side, double distance, ToolPath* guide);
// The core over the points from .. to of the path (every point of the path
// when a guide gives the contour): contour, offset (or box centre), the dump
// and polyline of the offset contour, and the lean directions: a point takes
// the nearest point of the offset contour at the first and last point and
// whenever 2.5 of x-y length have passed since the last such point (byte 1),
// the others interpolate by x-y length between those (byte 0); the direction
// is the unit x-y vector toward it (z 0). A point without one (on the offset
// contour) takes the nearest earlier point's direction, else the nearest
// later one's, else (0, 0, 1). 1, 2, or -1 (no memory, bad range).
int innerOffsetTiltCore(ToolPath* path, int from, int to, int side, double distance, const ToolPath* guide);

// ---- the offset with its fallbacks ---------------------------------------------

// Offset of the n segments by d to the side into `out`: half steps down to
// d / 32, then once more from the input with d - 0.01 when d > 0.01 and the
// result looks wrong (its closedness differs from the input's, or it has
// fewer than n / 3.5 segments). The segment count, or the failure as it came
// (-1 for n <= 1 and for every failure of the offsets, -2 when a closed loop
// vanishes, kInnerOffsetNoMemory). Counts the call; the 29th of the run
// writes the input to "problem.bnd".
int innerOffsetContour(const Segment2* segments, int n, double d, InnerContour* out, int side);
// innerOffsetOnce by b; when it fails (not -2), two half steps by b / 2 each
// (recursively, the minimum m staying) unless b / 2 is below m (less 1e-5)
// or below m itself. The count, -2 as it came, or -1. A step or minimum that
// is not finite: -1.
int innerOffsetHalving(InnerContour* contour, double b, double m, int side);
// One offset by b, replacing the contour on success: a closed contour (ends
// within 0.001 in x and y) whose orientation is the side takes the
// closed-loop offset, any other segContourOffset (with the room of its
// largest result) and, when that fails on an open contour, once more without
// the leading segments shorter in total than 0.3 b. The count, -2 (the
// closed loop vanished or lost more than 0.4 of its length to loops) or -1.
int innerOffsetOnce(InnerContour* contour, double b, int side);

// ---- the three sub-modes --------------------------------------------------------

// Sub-mode 1: directions toward the offset (side 1), step-limited, +Z turned
// toward them by at most *TILT_ANGLE and limited to *TILT_MAX; when the
// offset fails (or has failed before in this run) every axis is vertical
// (message 6013 the first time) and the result is 2. With *COLL_CHECK the
// holder check runs: a negative result gives message 6012 (unless the
// tool-length optimiser reported), the last collision point as a marked
// point, and -2. Otherwise 1 (2 after the fallback); -1 for a null run or
// one without axes.
int tiltInnerOffset(ToolPath* run, PathSettings* settings, double distance);
// Sub-mode 2: as sub-mode 1 toward the guide's offset (the run itself when
// no guide), with the guide fallback axis in place of the vertical one; a
// failed holder check is tried once more with the run as it came and the
// distance 0.1 smaller.
int tiltInnerOffsetGuided(ToolPath* run, PathSettings* settings, ToolPath* guide, double guideTiltDeg,
                          double distance);
// The guide fallback axis, computed once per run: +Z turned by at most the
// angle (degrees) toward the x-y direction from the first run point that lies
// 1e-5 or more from the centre of the guide's box to that centre ((0, 0, 1)
// when none does). Every run point gets it: 1; -1 for a null run or one
// without axes.
int tiltInnerOffsetFallbackAxis(ToolPath* run, const ToolPath* guide, double guideTiltDeg);
// Sub-mode 0: up to six attempts with the distance d, d / 2, d / 4 ... on the
// run as it came (side 1 for side mode 1, else -1), toward the guide's
// offset when a guide with points is given; each leaned and limited as in
// sub-mode 1, then faired (*AVOID_STRATEGY with *SMOOTH_5AX) or smoothed
// (*SMOOTH_5AX without it, unless the box centre was used), and with
// *COLL_CHECK held to the holder check. 1 at the first attempt that passes;
// -2 with message 6014 and an empty run when an offset fails, or after the
// sixth failed check with messages 6007 and 6012 and the last collision point.
int tiltInnerOffsetSearch(SurfaceModel* model, ToolPath* run, PathSettings* settings, ToolPath* guide,
                          int sideMode, double distance);

// ---- state ------------------------------------------------------------------------

// The vertical-fallback flag (0 at run start).
int innerOffsetVerticalFallback();
// Contour computations of this run so far.
int innerOffsetContourCount();
// The island variant of the directions is selected by this switch; it is 0
// at run start and nothing in the module sets it, and the variant does not act.
int innerOffsetIslandSwitch();
// Run start: the flag, the fallback axis and the counter back to their start.
void innerOffsetResetRun();
