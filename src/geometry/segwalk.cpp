/*
 * Turns a self-crossing raw offset into one contour by copying runs of its segments between
 * crossings and trimming each run to the crossing points. segCrossingClassify has to run first,
 * because the walk chooses its route from the flags it leaves. crossingListWalk then brings a
 * record with flag 1 to index 0, and segContourWalkLoops copies piece after piece until index 0
 * comes up again, with segCrossingNext choosing each next record. Segment numbers in the records
 * count from 1, so segment g is raw[g - 1]. The walk overwrites flags and may swap records, so
 * indices held from before it can be stale.
 */
#include "geometry/segwalk.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "geometry/segoffset.h"

namespace {

Vec2 pointOf(const SegCrossing& r) { return {r.x, r.y}; }

bool sameWithinTol(const Vec2& a, double x, double y) { return vec2SameWithinTol(a.x, a.y, x, y); }

// Direction of a branch leaving the crossing along raw segment `number`: the
// segment itself, or the following one when the segment ends at the crossing.
double branchAngle(const Segment2* raw, int rawCount, int number, const Vec2& x) {
  if (number < 1 || number > rawCount) return 0.0;
  const Segment2& s = raw[number - 1];
  if (sameWithinTol(x, s.x2, s.y2)) {
    if (number < rawCount) {
      const Segment2& t = raw[number];
      return std::atan2(t.y2 - x.y, t.x2 - x.x);
    }
    // The last segment has no successor, so its own direction up to the crossing is used.
    return std::atan2(x.y - s.y1, x.x - s.x1);
  }
  return std::atan2(s.y2 - x.y, s.x2 - x.x);
}

}  // namespace

int segCrossingTurnSide(int side, const Segment2* raw, int rawCount, const SegCrossing& record) {
  Vec2 x = pointOf(record);
  double diff = branchAngle(raw, rawCount, record.firstSeg, x) - branchAngle(raw, rawCount, record.secondSeg, x);
  // The difference of two atan2 angles can be off by a full turn: -3 and 3 give -6, really a turn
  // of about 0.28, which the test below -pi catches. Result 1 means the first branch lies up to
  // half a turn counter-clockwise of the second.
  int r = ((diff >= 0.0 && diff <= kPi) || diff < -kPi) ? 1 : 2;
  if (side == -1) r = 3 - r;
  return r;
}

void segCrossingClassify(SegCrossing* records, int count, const Segment2* raw, int rawCount, const Segment2* input,
                         int n, double d, int side) {
  // Slightly short of d, so that a crossing at just the offset distance is not rejected: d = 1
  // gives 0.999, d = 0.05 gives 0.0495.
  const double r = d - std::min(0.01 * d, 0.001);
  for (int idx = count - 1; idx >= 0; --idx) {
    SegCrossing& rec = records[idx];
    Vec2 x = pointOf(rec);
    if (contourCrossesCircle({x, r}, input, n)) {
      rec.flag = 0;
    } else if (rawCount > 0 && sameWithinTol(x, raw[0].x1, raw[0].y1)) {
      // The start of the raw offset: test a point a little way along the walk.
      int g = std::max(1, std::min(rec.firstSeg, rawCount));
      Vec2 p{raw[g - 1].x2, raw[g - 1].y2};
      if (segCrossingSamePoint(x, p) && g < rawCount) {
        ++g;
        p = {raw[g - 1].x2, raw[g - 1].y2};
      }
      // If the next record lies on the same segment, its point becomes the far end, which keeps
      // the sample short of that crossing.
      if (idx + 1 < count && records[idx + 1].firstSeg == g) p = pointOf(records[idx + 1]);
      Vec2 c{0.9 * x.x + 0.1 * p.x, 0.9 * x.y + 0.1 * p.y};
      rec.flag = contourCrossesCircle({c, r}, input, n) ? 0 : 1;
    } else {
      rec.flag = segCrossingTurnSide(side, raw, rawCount, rec) == 1 ? 1 : 0;
    }
  }
}

int segCrossingOrderOnSegment(const Segment2& segment, const Vec2& p, const Vec2& q) {
  // (p - start) / (end - start) > (q - start) / (end - start), without dividing.
  double along = mathNearlyEqual(segment.x1, segment.x2) ? (p.y - q.y) * (segment.y2 - segment.y1)
                                                         : (p.x - q.x) * (segment.x2 - segment.x1);
  // Multiplying by the segment's extent gives the same sign as dividing by it: from x = 10 to 0, p
  // at 2 and q at 6 give -4 * -10 = 40, so p is farther along. Coinciding points give 2.
  return along > 0.0 ? 1 : 2;
}

int segCrossingNext(const Segment2* raw, int rawCount, int key, const SegCrossing* records, int count, int current,
                    int* out) {
  const SegCrossing& cur = records[current];
  const int a = key == 1 ? cur.firstSeg : cur.secondSeg;
  int best = 10000, winner = -1;
  for (int e = 0; e < count; ++e) {
    const SegCrossing& E = records[e];
    if (e == current || E.flag == 2 || E.flag == key) continue;
    int g = E.flag == 1 ? E.secondSeg : E.firstSeg;
    if (g == 0 || g < a || g > rawCount) continue;
    const Segment2& seg = raw[g - 1];
    bool take = false;
    if (g < best) {
      take = g != a || segCrossingSamePoint(pointOf(E), pointOf(cur)) ||
             segCrossingOrderOnSegment(seg, pointOf(E), pointOf(cur)) == 1;
    } else if (g == best) {
      // E wins a tie when the present winner lies beyond it; on the current segment it must also
      // lie past the current point, or the walk would turn back.
      take = segCrossingOrderOnSegment(seg, pointOf(records[winner]), pointOf(E)) == 1 &&
             (g != a || segCrossingOrderOnSegment(seg, pointOf(E), pointOf(cur)) == 1);
    }
    if (take) {
      best = g;
      winner = e;
    }
  }
  if (winner < 0) return 0;
  *out = winner;
  return 1;
}

int segContourWalkPiece(const Segment2* raw, int rawCount, int key, const SegCrossing* records, int count, int current,
                        Segment2* out, int room, int* len) {
  *len = 0;
  const bool closed = seg2ListIsClosed(raw, rawCount) != 0;
  int next = 0;
  if (!segCrossingNext(raw, rawCount, key, records, count, current, &next)) next = 0;
  const SegCrossing& cur = records[current];
  const SegCrossing& E = records[next];
  int c = key == 1 ? cur.firstSeg : cur.secondSeg;
  int e = (next == 0 || E.flag != 0) ? E.secondSeg : E.firstSeg;
  // Refuses a piece that would run backwards, and keeps the copy below inside raw.
  if (e < c || c < 1 || e > rawCount) return -1;
  int n = e - c + 1;
  if (n > room) return -2;
  std::copy(raw + (c - 1), raw + e, out);
  out[0].x1 = cur.x;
  out[0].y1 = cur.y;
  Vec2 end = pointOf(E);
  // The last segment is cut at the crossing only if that point lies within 0.01 of it; otherwise
  // its own end stays.
  if ((closed || !sameWithinTol(end, raw[0].x1, raw[0].y1)) && seg2PointDistance(end, out[n - 1]) < 0.01) {
    out[n - 1].x2 = end.x;
    out[n - 1].y2 = end.y;
  }
  *len = n;
  // A gap between neighbouring segments fails the piece, except on the piece that returns to the
  // start.
  if (next != 0)
    for (int k = 0; k + 1 < n; ++k)
      if (!vec2SameWithinTol(out[k].x2, out[k].y2, out[k + 1].x1, out[k + 1].y1)) return -1;
  return next;
}

int segContourWalkLoops(SegCrossing* records, int count, const Segment2* raw, int rawCount, Segment2* buffer,
                        int capacity) {
  if (count <= 0) return -1;
  int key = records[0].flag != 0 ? 1 : 2;
  int current = 0, pos = 0;
  for (;;) {
    int len = 0;
    int next = segContourWalkPiece(raw, rawCount, key, records, count, current, buffer + pos, capacity - pos, &len);
    if (next == -2) return -1;
    if (next < 0) {
      records[0].flag = 2;
      if (segOffsetBadPass()) return 0;
      segOffsetMarkBadPass();
      // The failed piece is not counted in pos. With rawCount = 30 the walk must have written more
      // than 20 segments to be kept.
      return pos > (2 * rawCount) / 3 ? pos : -1;
    }
    pos += len;
    if (pos > kSegWalkMaxSegments) return -1;
    if (next == 0) {
      records[0].flag = 2;
      return pos;
    }
    // The flag must be read before it is overwritten with 2. Marking each record passed keeps it
    // from being chosen again, so the loop ends.
    key = records[next].flag != 0 ? 1 : 2;
    records[next].flag = 2;
    current = next;
  }
}

int crossingListWalk(SegCrossing* records, int count, const Segment2* raw, int rawCount, Segment2* out, int capacity) {
  int first = -1;
  for (int e = 0; e < count; ++e)
    if (records[e].flag == 1) {
      first = e;
      break;
    }
  if (first < 0) return -1;
  std::swap(records[0], records[first]);
  int result = segContourWalkLoops(records, count, raw, rawCount, out, capacity);
  if (result >= 0)
    for (int e = 0; e < count; ++e)
      if (records[e].flag == 3) records[e].flag = 2;
  return result;
}
