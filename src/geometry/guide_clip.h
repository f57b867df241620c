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

