// Contours of the segment tests: conversion between the library's segments and
// the independent reference's, and the contours several tests share.
#pragma once

#include <memory>
#include <vector>

#include "geometry/growlist.h"
#include "geometry/segcross.h"
#include "support/planar_distance.h"

struct CrossingListDeleter {
  void operator()(SegCrossingList* l) const { growListFree(l); }
};
using CrossingListPtr = std::unique_ptr<SegCrossingList, CrossingListDeleter>;

inline SegCrossing crossingRecord(double x, double y, int first, int second, int flag, double fraction = 0) {
  SegCrossing r{};
  r.x = x;
  r.y = y;
  r.fraction = fraction;
  r.firstSeg = first;
  r.secondSeg = second;
  r.flag = flag;
  return r;
}

inline std::vector<Segment2> toSegments(const std::vector<planar::Seg>& s) {
  std::vector<Segment2> out;
  for (const planar::Seg& q : s) out.push_back({q.x1, q.y1, q.x2, q.y2});
  return out;
}

inline std::vector<planar::Seg> toPlanar(const Segment2* s, int n) {
  std::vector<planar::Seg> out;
  for (int i = 0; i < n; ++i) out.push_back({s[i].x1, s[i].y1, s[i].x2, s[i].y2});
  return out;
}

inline std::vector<Segment2> closedContour(const std::vector<planar::Pt>& p) { return toSegments(planar::polygon(p)); }
inline std::vector<Segment2> openContour(const std::vector<planar::Pt>& p) { return toSegments(planar::polyline(p)); }

// Two 4 x 4 squares joined by a channel 1 wide and 2 long, counter-clockwise.
inline std::vector<Segment2> dumbbell() {
  return closedContour(
      {{0, 0}, {4, 0}, {4, 1.5}, {6, 1.5}, {6, 0}, {10, 0}, {10, 4}, {6, 4}, {6, 2.5}, {4, 2.5}, {4, 4}, {0, 4}});
}
