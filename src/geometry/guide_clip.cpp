/*
 * Finds the parameter ranges in which a guide curve runs inside a closed boundary, less those
 * inside its islands. clipByContour cuts the curve at its crossings with one contour and keeps the
 * stretches whose middle lies inside. clipWithIslands does this for the boundary and for each
 * island and has intervalsSubtract remove the island ranges. The result goes to the boundary
 * itself or to a caller's list. clipBoundaryHasParam later reads the ranges stored in the
 * boundary.
 */
#include "geometry/guide_clip.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/growlist.h"
#include "geometry/guide_curve.h"
#include "geometry/segcross.h"
#include "geometry/segoffset.h"

namespace {

constexpr double kMinPiece = 0.002;  // shorter pieces between crossings are dropped
constexpr double kEdgeTol = 0.001;   // a two-point curve on a contour segment

template <class T>
T* allocArray(size_t count) {
  // A count of 0 still gets room for one element, so null can only mean that memory ran out.
  return static_cast<T*>(memAllocZero(sizeof(T) * (count > 0 ? count : 1)));
}

bool samePoint(double ax, double ay, double bx, double by, double tol) {
  return std::fabs(ax - bx) < tol && std::fabs(ay - by) < tol;
}

// The contour to clip by: the boundary's own, or in contact mode its offset
// (owned, freed by the caller). Null with the failure's message sent.
struct ClipContour {
  // Points either to the boundary's own segments or into the owned array, so it must not be used
  // after this object is gone.
  const Segment2* segs = nullptr;
  int count = 0;
  Segment2* owned = nullptr;
  ~ClipContour() { memFree(owned); }
};

bool contactContour(const ClipBoundary* b, ClipContour* c) {
  c->segs = b->segments;
  c->count = b->segCount;
  // Offsets below the tolerance, and NaN, fall through to the boundary's own contour.
  if (!(std::fabs(b->contactOffset) >= kGeomTol)) return true;
  int orientation = seg2ListOrientation(b->segments, b->segCount);
  if (orientation == 0) {
    msgSendValue(9, 702, "* Fehler: Boundary Orientierung nicht bestimmbar", 0.0);
    return false;
  }
  // The side is relative to the direction in which the contour runs. With orientation 1,
  // reverseSide set and an offset of -0.5 it turns to -1 and back to 1, and the offset is made
  // with distance 0.5.
  int side = b->reverseSide ? -orientation : orientation;
  // A negative distance offsets to the other side.
  if (b->contactOffset < 0.0) side = -side;
  // A contour longer than the offset takes is refused before a buffer is
  // sized from its count (3 x a huge count would not fit an int).
  const int capacity = std::max(3 * std::min(b->segCount, kSegOffsetMaxSegments), 2000);
  if (b->segCount <= kSegOffsetMaxSegments) c->owned = allocArray<Segment2>(static_cast<size_t>(capacity));
  int n = c->owned ? segContourOffset(b->segments, b->segCount, std::fabs(b->contactOffset), c->owned, capacity, side)
                   : -1;
  if (n < 1) {
    msgSendValue(9, 703, "* Fehler: Boundary im Kontaktmodus nicht zu berechnen", 0.0);
    return false;
  }
  c->segs = c->owned;
  c->count = n;
  return true;
}

// The curve's parameter intervals inside one boundary contour.
int clipByContour(const ClipBoundary* b, const GuideCurve* curve, ClipInterval** out) {
  *out = nullptr;
  if (!b) return 0;
  if (!curve || curve->count < 1 || !curve->points || !curve->params) return -1;
  // A curve that coincides with the contour or one of its edges is kept whole, before any
  // crossings are sought. The comparison uses the boundary's own segments, also in contact mode.
  if (guideCurveMatchesBoundary(curve, b) != 0 || guideCurveOnBoundaryEdge(b, curve) == 1) {
    *out = allocArray<ClipInterval>(1);
    if (!*out) return -1;
    (*out)[0] = {curve->tStart, curve->tEnd};
    return 1;
  }
  if (b->segCount < 1 || !b->segments) return -1;
  int chainCount = 0;
  Segment2* chain = guideCurveToSegments(curve, 0, &chainCount);
  if (!chain) return -1;
  ClipContour contour;
  if (!contactContour(b, &contour)) {
    memFree(chain);
    return -1;
  }
  SegCrossing* crossings = allocArray<SegCrossing>(kGuideClipMaxCrossings);
  int n = crossings ? segChainIntersect(chain, chainCount, contour.segs, contour.count, crossings,
                                        kGuideClipMaxCrossings)
                    : -1;
  memFree(chain);
  if (n < 0) {
    memFree(crossings);
    return -1;
  }
  std::vector<double> at(static_cast<size_t>(n));
  // Neighbouring entries bound one stretch of the curve, so the crossings have to come in order
  // along it.
  for (int i = 0; i < n; ++i) at[i] = guideCurveParamAt(curve, crossings[i]);
  memFree(crossings);

  // n crossings leave at most n + 1 stretches. Crossings at 3 and 7 on a curve from 0 to 10 give
  // 0-3, 3-7 and 7-10; if the curve starts outside and passes through, 3-7 remains. Kept
  // neighbours are not merged, so a curve that touches the contour from inside gives two intervals
  // with a common bound.
  ClipInterval* result = allocArray<ClipInterval>(static_cast<size_t>(n) + 1);
  if (!result) return -1;
  int count = 0;
  for (int k = 0; k <= n; ++k) {
    // Clamping also catches the -1 that guideCurveParamAt returns for a segment it cannot place,
    // on a curve that starts above that.
    double a = std::max(k == 0 ? curve->tStart : at[k - 1], curve->tStart);
    double b2 = std::min(k == n ? curve->tEnd : at[k], curve->tEnd);
    if (!(std::fabs(a - b2) >= kMinPiece)) continue;
    Vec2 mid;
    if (guideCurveEval(curve, (a + b2) / 2.0, &mid, nullptr) < 0) continue;
    // The curve can change sides only at a crossing, so one point in the middle decides for the
    // whole stretch.
    if (seg2ListWinding(contour.segs, contour.count, mid) == 0) continue;
    if (n == 1) {
      int index = 0;
      if (seg2ListNearest(mid, contour.segs, contour.count, &index) < kGeomTol) continue;
    }
    result[count++] = {a, b2};
  }
  *out = result;
  return count;
}

int subtractFailed(ClipInterval* partial) {
  memFree(partial);
  msgSendValue(9, 704, "* Kein Memory fuer Schnitt zwischen Boundary und Leitkurve", 0.0);
  return -1;
}

// Room for one more piece at index w: doubles the array when full.
bool makeRoom(ClipInterval** out, size_t* room, size_t w) {
  if (w < *room) return true;
  void* grown = memRealloc(*out, sizeof(ClipInterval) * *room * 2);
  if (!grown) return false;
  *out = static_cast<ClipInterval*>(grown);
  *room *= 2;
  return true;
}

// Boundary minus islands as a new array; the count or a negative failure.
int clipWithIslands(const ClipBoundary* b, const GuideCurve* curve, ClipInterval** out) {
  // The boundary must not be null here, since its islands are read below; both callers check that
  // first.
  int count = clipByContour(b, curve, out);
  if (count < 0) return count;
  for (const ClipIsland* island = b->islands; island; island = island->next) {
    if (!island->boundary) continue;
    ClipInterval* cut = nullptr;
    int m = clipByContour(island->boundary, curve, &cut);
    // The array behind out may be replaced by each subtraction, and the next island works on what
    // the previous ones left.
    if (m > 0 && intervalsSubtract(out, &count, cut, m) < 0) {
      memFree(cut);
      memFree(*out);
      *out = nullptr;
      return -1;
    }
    memFree(cut);
  }
  return count;
}

}  // namespace

IntervalList* intervalListCreate(int32_t n) {
  IntervalList* list = static_cast<IntervalList*>(memAllocZero(sizeof(IntervalList)));
  if (!list) return nullptr;
  if (n < 1) n = 1;
  list->data = allocArray<ClipInterval>(static_cast<size_t>(n));
  if (!list->data) {
    memFree(list);
    return nullptr;
  }
  list->capacity = n;
  return list;
}

int intervalListAppend(IntervalList* list, double t0, double t1) {
  if (!list) return -1;
  // A list without an array is treated as full, so the first append allocates it.
  if (list->count >= list->capacity || !list->data) {
    int32_t next = growNextCapacity(list->capacity, 2.0, 0.0);
    if (next == 0 || !growArray(&list->data, next)) return -1;
    list->capacity = next;
  }
  list->data[list->count++] = {t0, t1};
  return 1;
}

int guideCurveClip(const ClipBoundary* boundary, const GuideCurve* curve, ClipInterval** out) {
  ClipInterval* unused = nullptr;
  // A caller that passes null wants only the count; the array is then caught here and freed below.
  // Islands play no part in this function.
  if (!out) out = &unused;
  int n = clipByContour(boundary, curve, out);
  if (out == &unused) memFree(unused);
  return n;
}

int guideCurveClipStore(ClipBoundary* boundary, const GuideCurve* curve) {
  if (!boundary) return 0;
  ClipInterval* intervals = nullptr;
  int count = clipWithIslands(boundary, curve, &intervals);
  if (count < 0) return count;
  // The old intervals are released only after the new ones exist, so a failed clip leaves the
  // boundary with its previous result.
  memFree(boundary->clipIntervals);
  boundary->clipIntervals = intervals;
  boundary->clipCount = count;
  return count;
}

int guideCurveClipToList(const ClipBoundary* boundary, const GuideCurve* curve, IntervalList* list) {
  if (!list) return -1;
  // Emptied first, so the list holds no old ranges if the clip fails. If an append fails, the
  // intervals added before it stay in the list.
  list->count = 0;
  if (!boundary) return 0;
  ClipInterval* intervals = nullptr;
  int count = clipWithIslands(boundary, curve, &intervals);
  if (count < 0) return count;
  int rc = count;
  for (int i = 0; i < count; ++i)
    if (intervalListAppend(list, intervals[i].t0, intervals[i].t1) < 0) {
      rc = -1;
      break;
    }
  memFree(intervals);
  return rc;
}

// Both arrays must be in rising order. On success the caller's array is freed and replaced; on
// failure it is untouched and still the caller's. For example, 0-10 less 2-3 and 8-12: the first
// island splits it into 0-2 and 3-10, the second trims the latter to 3-8.
int intervalsSubtract(ClipInterval** intervals, int* count, const ClipInterval* islands, int islandCount) {
  if (!intervals || !count) return -1;
  const double eps = kGeomTol;
  const int n = *count > 0 && *intervals ? *count : 0;
  const int m = islandCount > 0 && islands ? islandCount : 0;
  // Each island strictly inside a piece adds one piece; room grows if the
  // intervals overlap and more pieces come out.
  size_t room = std::max<size_t>(static_cast<size_t>(n) + static_cast<size_t>(m), 1);
  ClipInterval* out = allocArray<ClipInterval>(room);
  if (!out) return subtractFailed(nullptr);
  size_t w = 0;
  for (int i = 0; i < n; ++i) {
    if (!makeRoom(&out, &room, w)) return subtractFailed(out);
    out[w++] = (*intervals)[i];
    for (int j = 0; j < m; ++j) {
      // Taken anew for each island: after a split the last piece is the right-hand remainder, the
      // only part a later island can still reach.
      ClipInterval& piece = out[w - 1];
      const double a = islands[j].t0, b = islands[j].t1;
      const double s = piece.t0, e = piece.t1;
      if (e - eps < a) break;  // islands are ordered: the rest start later
      if (s + eps > b) continue;
      if (s + eps > a && b > e - eps) {
        // The loop must end here, because the last output is now a piece from an earlier interval,
        // or there is none.
        --w;  // covered
        break;
      }
      if (s + eps > a) {
        piece.t0 = b;
      } else if (b > e - eps) {
        piece.t1 = a;
      } else {
        // Shortened before makeRoom, which may move the array and leave this reference dangling.
        // The old end survives in e.
        piece.t1 = a;
        if (!makeRoom(&out, &room, w)) return subtractFailed(out);
        out[w++] = {b, e};
      }
    }
  }
  memFree(*intervals);
  *intervals = out;
  *count = static_cast<int>(w);
  return 1;
}

int guideCurveMatchesBoundary(const GuideCurve* curve, const ClipBoundary* boundary) {
  if (!curve || !boundary) return 0;
  const int n = boundary->segCount;
  // A curve may repeat its first point at the end, n + 1 points, or leave it out, n points.
  if (curve->count != n && curve->count != n + 1) return 0;
  if (n <= 0) return 1;
  if (!curve->points || !boundary->segments) return 0;
  const Vec2* p = curve->points;
  const Segment2* s = boundary->segments;
  bool forward = true;
  for (int i = 0; i < n && forward; ++i) forward = samePoint(p[i].x, p[i].y, s[i].x1, s[i].y1, kGeomTol);
  if (forward) return 1;
  for (int i = 0; i < n; ++i) {
    // Walks the curve backwards. With four segments and five points the indices are 4, 3, 2, 1;
    // with four points index 4 does not exist and wraps to 0. Corners are compared place by place,
    // so the same outline begun at another corner does not match.
    int v = n - i;
    if (v == n && curve->count == n) v = 0;
    if (!samePoint(p[v].x, p[v].y, s[i].x1, s[i].y1, kGeomTol)) return 0;
  }
  return -1;
}

int guideCurveOnBoundaryEdge(const ClipBoundary* boundary, const GuideCurve* curve) {
  if (!boundary || !curve || curve->count != 2 || !curve->points || boundary->segCount < 1 || !boundary->segments)
    return 0;
  const Vec2* p = curve->points;
  const Segment2* s = boundary->segments;
  const int n = boundary->segCount;
  for (int i = 0; i < n; ++i) {
    if (!samePoint(s[i].x1, s[i].y1, p[0].x, p[0].y, kEdgeTol)) continue;
    // The edge that ends at this corner, tested for a curve running against the contour; the first
    // segment's predecessor is the last one.
    const Segment2& before = s[i == 0 ? n - 1 : i - 1];
    return samePoint(p[1].x, p[1].y, s[i].x2, s[i].y2, kEdgeTol) ||
                   samePoint(p[1].x, p[1].y, before.x1, before.y1, kEdgeTol)
               ? 1
               : 0;
  }
  return 0;
}

double guideCurveParamAt(const GuideCurve* curve, const SegCrossing& record) {
  const int k = record.firstSeg;
  // firstSeg counts from 1, so segment k joins points k - 1 and k.
  if (!curve || !curve->points || !curve->params || k < 1 || k > curve->count - 1) return -1.0;
  const Vec2& a = curve->points[k - 1];
  const Vec2& b = curve->points[k];
  const double len = vec2Distance(a, b);
  if (len < kGeomTol) return curve->params[k - 1];
  // Linear along the segment: with parameters 2 and 4 at the ends of a segment 10 long, a crossing
  // 5 from its start gets 3.
  return curve->params[k - 1] + vec2Distance({record.x, record.y}, a) * (curve->params[k] - curve->params[k - 1]) / len;
}

int clipBoundaryHasParam(const ClipBoundary* boundary, double t) {
  // No boundary means no restriction, whereas a boundary without stored intervals admits nothing.
  if (!boundary) return 1;
  if (!boundary->clipIntervals) return 0;
  // Stops at the first interval that starts beyond t, which relies on the intervals being stored
  // in rising order.
  for (int i = 0; i < boundary->clipCount && t >= boundary->clipIntervals[i].t0 - kGeomTol; ++i)
    if (t < boundary->clipIntervals[i].t1 + kGeomTol) return 1;
  return 0;
}

int clipBoundaryContains(const ClipBoundary* boundary, const Vec2& p) {
  if (!boundary) return 1;
  if (!boundary->segments || boundary->segCount <= 0) return 0;
  // Tests the plain contour only, without contact offset or islands.
  return seg2ListWinding(boundary->segments, boundary->segCount, p) != 0 ? 1 : 0;
}
