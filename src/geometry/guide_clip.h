// Clipping of guide curves by a closed boundary contour with islands: the
// parameter intervals of a curve that lie inside the boundary and outside every
// island. In contact mode the contour is first offset by the contact distance
// (segoffset.h, not re-entrant: such clips run on one thread at a time).
#pragma once

#include <cstdint>

#include "geometry/seg2.h"

struct GuideCurve;
struct SegCrossing;

// Curve parameters t0 < t1.
struct ClipInterval {
  double t0, t1;
};

// Capacity first; doubles when full, so create it with a capacity of at least
// 1. Freed with growListFree.
struct IntervalList {
  int32_t capacity;
  int32_t count;
  ClipInterval* data;
};

struct ClipBoundary;

struct ClipIsland {
  ClipBoundary* boundary;
  ClipIsland* next;
};

// Built by its users; the clip reads the contour, the islands and the contact
// offset, and writes only the stored clip intervals.
struct ClipBoundary {
  unsigned char reserved[32];  // not touched here
  int32_t segCount;            // segments of the closed contour
  int32_t clipCount;           // stored clip intervals
  int32_t reverseSide;         // non-zero: the contact offset goes to the other side
  double contactOffset;        // below 1e-5 in magnitude: no offset
  ClipBoundary* next;          // next boundary of a list (not read here)
  ClipIsland* islands;
  Segment2* segments;          // the contour, segment i ending where i + 1 starts
  ClipInterval* clipIntervals; // owned; replaced by guideCurveClipStore
};

// Longest crossing record buffer of one clip; more crossings fail the clip.
constexpr int kGuideClipMaxCrossings = 4000;

// Empty list with room for n intervals (at least 1); null on failure.
IntervalList* intervalListCreate(int32_t n);
// Appends (t0, t1), doubling the capacity when full: 1, or -1 (list unchanged).
int intervalListAppend(IntervalList* list, double t0, double t1);

// Intervals of the curve inside the boundary's own contour, in curve order, in
// a new array (*out, owned by the caller; null when the result is not
// positive). 0 for a null boundary; -1 on failure (messages 702 and 703 in
// contact mode, also for a contour longer than the offset takes; a missing
// contour, more than kGuideClipMaxCrossings crossings, no memory).
int guideCurveClip(const ClipBoundary* boundary, const GuideCurve* curve, ClipInterval** out);
// Boundary minus islands, stored in the boundary (the old intervals freed).
// The count, 0 for a null boundary, or the negative result of the outer clip
// or the subtraction (then the boundary keeps its old intervals).
int guideCurveClipStore(ClipBoundary* boundary, const GuideCurve* curve);
// Boundary minus islands appended to `list` after its count is reset: the
// count, 0 for a null boundary, the negative result of the outer clip or the
// subtraction, or -1 when the list is null or cannot grow.
int guideCurveClipToList(const ClipBoundary* boundary, const GuideCurve* curve, IntervalList* list);
// Replaces *intervals (count *count) by the intervals minus the island
// intervals (ordered); 1, or -1 with message 704 (input unchanged).
int intervalsSubtract(ClipInterval** intervals, int* count, const ClipInterval* islands, int islandCount);

// 1 when a stored clip interval [t0 - 1e-5, t1 + 1e-5) holds t (intervals in
// ascending order, scanned while t >= t0 - 1e-5); a null boundary holds every
// parameter, one without intervals none.
int clipBoundaryHasParam(const ClipBoundary* boundary, double t);
// 1 when the boundary's contour winds around p (a null boundary contains
// everything; one without contour nothing).
int clipBoundaryContains(const ClipBoundary* boundary, const Vec2& p);

// 1 when the curve's vertices are the contour's segment starts in order, -1 in
// reverse order (1e-5 per coordinate), else 0.
int guideCurveMatchesBoundary(const GuideCurve* curve, const ClipBoundary* boundary);
// 1 when a two-vertex curve lies on one contour segment (0.001), else 0.
int guideCurveOnBoundaryEdge(const ClipBoundary* boundary, const GuideCurve* curve);
// Curve parameter of a crossing on curve segment record.firstSeg (1-based);
// -1 for a segment number outside the curve.
double guideCurveParamAt(const GuideCurve* curve, const SegCrossing& record);
