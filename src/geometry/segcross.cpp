#include "geometry/segcross.h"

#include <algorithm>
#include <cstring>

#include "framework/mem.h"
#include "geometry/growlist.h"
#include "geometry/segmonotone.h"

// ---- list -------------------------------------------------------------------

SegCrossingList* segCrossingListCreate(int32_t capacity) {
  return growListCreate<SegCrossingList>(capacity < 1 ? 1 : capacity);
}

int segCrossingListAppend(SegCrossingList* list, const SegCrossing* record) {
  return segCrossingListInsert(list, record, list ? list->count : 0);
}

int segCrossingListInsert(SegCrossingList* list, const SegCrossing* record, int position) {
  if (!list || !list->data || !record) return -1;
  SegCrossing copy = *record;  // the record may lie inside the array that moves
  if (!growListMakeRoom(list, 2.0, 0.0)) return -1;
  position = std::max(0, std::min(position, static_cast<int>(list->count)));
  std::memmove(list->data + position + 1, list->data + position,
               sizeof(SegCrossing) * static_cast<size_t>(list->count - position));
  list->data[position] = copy;
  ++list->count;
  return 1;
}

// ---- order ------------------------------------------------------------------

namespace {

bool crossingLess(const SegCrossing& a, const SegCrossing& b) {
  if (a.firstSeg != b.firstSeg) return a.firstSeg < b.firstSeg;
  return a.fraction < b.fraction;
}

}  // namespace

int crossingCompare(const SegCrossing* a, const SegCrossing* b) { return crossingLess(*b, *a) ? 1 : -1; }

void crossingSort(SegCrossing* records, int count) {
  if (count > 1) std::stable_sort(records, records + count, crossingLess);
}

int segCrossingSamePoint(const Vec2& p, const Vec2& q) {
  return mathNearlyEqual(p.x, q.x) && mathNearlyEqual(p.y, q.y) ? 1 : 0;
}

double segCrossingFraction(const Segment2& s, double px, double py) {
  bool byY = mathNearlyEqual(s.x1, s.x2) != 0;
  double d = byY ? s.y2 - s.y1 : s.x2 - s.x1;
  if (d == 0.0) return 0.0;
  return byY ? (py - s.y1) / d : (px - s.x1) / d;
}

// ---- chain against contour --------------------------------------------------

namespace {

bool sameSegment(const Segment2& a, const Segment2& b) {
  return std::fabs(a.x1 - b.x1) < kGeomTol && std::fabs(a.y1 - b.y1) < kGeomTol && std::fabs(a.x2 - b.x2) < kGeomTol &&
         std::fabs(a.y2 - b.y2) < kGeomTol;
}

bool sameChain(const Segment2* a, int na, const Segment2* b, int nb) {
  if (na != nb) return false;
  for (int i = 0; i < na; ++i)
    if (!sameSegment(a[i], b[i])) return false;
  return true;
}

}  // namespace

int segChainIntersect(const Segment2* chain, int chainCount, const Segment2* contour, int contourCount,
                      SegCrossing* out, int capacity) {
  if (!contour || contourCount <= 0 || !chain || chainCount <= 0) return 0;
  if (sameChain(chain, chainCount, contour, contourCount)) return 0;
  // Without an index every contour segment is a candidate.
  SegMonotoneIndex* index = segMonotoneIndexCreate(contour, contourCount, 1, 0);
  int n = 0;
  for (int k = 0; k < chainCount; ++k) {
    int first = n;
    for (int m = segMonotoneNextCandidate(chain[k], index, 0); m >= 0 && m < contourCount;
         m = segMonotoneNextCandidate(chain[k], index, m + 1)) {
      Vec2 x;
      if (seg2Intersect(chain[k], contour[m], &x) != 1) continue;
      if (n >= capacity || !out) {
        segMonotoneIndexFree(index);
        return -1;
      }
      SegCrossing& r = out[n++];
      r = SegCrossing{};
      r.x = x.x;
      r.y = x.y;
      r.fraction = segCrossingFraction(chain[k], x.x, x.y);
      r.firstSeg = k + 1;
      r.secondSeg = m + 1;
      r.flag = 1;
    }
    crossingSort(out + first, n - first);
  }
  segMonotoneIndexFree(index);
  return n;
}

// ---- contour against itself -------------------------------------------------

namespace {

struct SelfCrossingScan {
  const Segment2* seg;
  int count;
  bool closed;
  const uint8_t* gap;  // mode -1 only: 1 where a segment's end misses the next start
};

bool nearPoint(const Vec2& p, double x, double y) { return segCrossingSamePoint(p, {x, y}) != 0; }

double backAngle(const Segment2& s) { return vec2Angle(s.y1 - s.y2, s.x1 - s.x2); }
double forwardAngle(const Segment2& s) { return vec2Angle(s.y2 - s.y1, s.x2 - s.x1); }

bool gapBetween(const SelfCrossingScan& c, int from, int to) {
  if (!c.gap) return false;
  for (int k = from; k < to; ++k)
    if (c.gap[k]) return true;
  return false;
}

// Whether X is the closing vertex of a closed contour, met from its first
// segment.
bool atClosingVertex(const SelfCrossingScan& c, int i, const Vec2& x) {
  return c.closed && i == 0 && nearPoint(x, c.seg[0].x1, c.seg[0].y1);
}

// Whether the chain through segment j only touches the chain through segment i
// at X. The directions around X are taken from G (back along i): i's chain
// splits the turn into (G, D) and (D, G + 2 pi), with D along segment i + 1
// when X is i's end, else straight on; j's chain, arriving from F and leaving
// along H, touches when both lie on one side. At the closing vertex i's chain
// arrives along the last segment (G) and leaves along the first (D).
bool touches(const SelfCrossingScan& c, int i, int j, const Vec2& x, double f, double h) {
  const Segment2& si = c.seg[i];
  double g = backAngle(si);
  double d;
  if (atClosingVertex(c, i, x)) {
    g = backAngle(c.seg[c.count - 1]);
    d = forwardAngle(si);
    if (d < g) d += kTwoPi;
  } else if (nearPoint(x, si.x2, si.y2)) {
    d = forwardAngle(c.seg[i + 1]);
    if (d < g) d += kTwoPi;
  } else {
    d = g + kPi;
  }
  if (f < g - 0.0001) f += kTwoPi;
  if (h < g - 0.0001) h += kTwoPi;
  if (f > d && h > d + 0.0001) return true;
  if (f < d && g + 0.0001 < h && h < d - 0.0001) return true;
  if (!gapBetween(c, i, j) && (mathNearlyEqual(h, g) || mathNearlyEqual(h, d))) return true;
  return false;
}

}  // namespace

int contourSelfCrossings(const Segment2* contour, int count, SegCrossingList* list, int mode) {
  if (!list) return -1;
  list->count = 0;
  if (!contour || count <= 0) return 0;
  SelfCrossingScan c{contour, count, seg2ListIsClosed(contour, count) != 0, nullptr};
  uint8_t* gap = nullptr;
  if (mode == -1) {
    gap = static_cast<uint8_t*>(memAllocZero(static_cast<size_t>(count)));
    if (!gap) return -1;
    for (int k = 0; k < count; ++k) {
      const Segment2& next = contour[(k + 1) % count];
      gap[k] = (mathNearlyEqual(contour[k].x2, next.x1) && mathNearlyEqual(contour[k].y2, next.y1)) ? 0 : 1;
    }
    c.gap = gap;
  }
  SegMonotoneIndex* index = segMonotoneIndexCreate(contour, count, 1, 0);

  int result = 0;
  int marker = -1;  // the last segment that the current segment overlapped collinearly
  for (int i = 0; i + 1 < count; ++i) {
    const Segment2& si = contour[i];
    if (i < count - 2 && segMonotoneNextCandidate(si, index, i + 2) < 0) continue;
    // The segment overlaps itself: this resets the marker for its own candidates,
    // while the previous segment's marker decides at its start point.
    int previousMarker = marker;
    marker = i;
    int appended = 0;
    for (int j = segMonotoneNextCandidate(si, index, i + 1); j >= 0 && j < count;
         j = j == count - 1 ? -1 : segMonotoneNextCandidate(si, index, j + 1)) {
      const Segment2& sj = contour[j];
      Vec2 x;
      int r = seg2Intersect(si, sj, &x);
      if (r == -1) {
        marker = j;
        continue;
      }
      if (r == 0) continue;
      if (j == i + 1) continue;
      if (c.closed && i == 0 && j == count - 1) continue;
      int first = i, second = j;
      if (nearPoint(x, sj.x1, sj.y1)) {
        // Found (or to be found) at the end of segment j - 1, unless i ran along it.
        if (marker != j - 1) continue;
        second = j - 1;
      } else if (nearPoint(x, si.x1, si.y1) && i > 0) {
        if (previousMarker != j) continue;
        first = i - 1;
      } else if (nearPoint(x, sj.x2, sj.y2)) {
        if (j == count - 1) continue;
        if (c.gap && gapBetween(c, i, j) && c.gap[j]) continue;
        if (touches(c, i, j, x, backAngle(sj), forwardAngle(contour[j + 1]))) continue;
      } else if (atClosingVertex(c, i, x) || nearPoint(x, si.x2, si.y2)) {
        // The closing vertex, or a vertex of i, inside segment j: j's chain
        // runs straight through X.
        if (touches(c, i, j, x, backAngle(sj), forwardAngle(sj))) continue;
      }
      SegCrossing rec{};
      rec.x = x.x;
      rec.y = x.y;
      rec.fraction = segCrossingFraction(contour[first], x.x, x.y);
      rec.firstSeg = first + 1;
      rec.secondSeg = second + 1;
      if (segCrossingListAppend(list, &rec) < 0) {
        result = -1;
        break;
      }
      ++appended;
    }
    if (result < 0) break;
    if (appended) {
      // Records before segment i's (firstSeg below i, counted from 1) are in
      // order already and none of the new ones sorts among them.
      SegCrossing* from = std::partition_point(list->data, list->data + list->count,
                                               [i](const SegCrossing& r) { return r.firstSeg < i; });
      crossingSort(from, static_cast<int>(list->data + list->count - from));
    }
  }
  segMonotoneIndexFree(index);
  memFree(gap);
  return result < 0 ? -1 : list->count;
}

// ---- circle -----------------------------------------------------------------

int contourCrossesCircle(const Circle2& circle, const Segment2* contour, int count) {
  // A meeting point lies on the circle and within the segment's extent (up to
  // the extent test's tolerance, well below 0.01): segments whose box is
  // farther from the centre cannot meet it.
  const double reach = circle.radius + 0.01;
  for (int k = 0; k < count; ++k) {
    const Segment2& s = contour[k];
    if (circle.centre.x < std::min(s.x1, s.x2) - reach || circle.centre.x > std::max(s.x1, s.x2) + reach ||
        circle.centre.y < std::min(s.y1, s.y2) - reach || circle.centre.y > std::max(s.y1, s.y2) + reach)
      continue;
    Vec2 p[2];
    int r = seg2CircleIntersect(contour[k], circle, p);
    if (r == 2) return 1;
    if (r == 1 && !segCrossingAtEnd(p[0], contour[k])) return 1;
  }
  return 0;
}
