/*
 * Shifts each segment of a contour along its normal, joins neighbours corner by corner, and then
 * removes the loops and gaps this leaves. The raw offset feeds one pass, which finds the
 * self-crossings, classifies them against the input and walks along those kept to get a single
 * contour. An outer loop repeats doubtful passes on a thinned copy at a slightly larger distance.
 * They communicate through one shared state: a pass sets the bad-pass flag but does not clear it,
 * so the outer loop clears it before each pass. A return of 0 can be retried, while -1 means
 * memory ran out and ends the work.
 */
#include "geometry/segoffset.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "framework/mem.h"
#include "geometry/growlist.h"
#include "geometry/segmonotone.h"
#include "geometry/segwalk.h"

namespace {

// The initial values are also the reset state, because a reset assigns a fresh object. A rawLimit
// of 0 means no limit beyond the caller's capacity.
struct SegOffsetState {
  int badPass = 0;
  double cornerThreshold = 0.02;
  int cornerMethod = 0;
  int rawLimit = 0;
};

SegOffsetState offsetState;

double segLength(const Segment2& s) { return std::sqrt((s.x2 - s.x1) * (s.x2 - s.x1) + (s.y2 - s.y1) * (s.y2 - s.y1)); }

bool endMeetsStart(const Segment2& a, const Segment2& b) { return vec2SameWithinTol(a.x2, a.y2, b.x1, b.y1); }

void setStart(Segment2* s, const Vec2& p) {
  s->x1 = p.x;
  s->y1 = p.y;
}

void setEnd(Segment2* s, const Vec2& p) {
  s->x2 = p.x;
  s->y2 = p.y;
}

Vec2 startOf(const Segment2& s) { return {s.x1, s.y1}; }
Vec2 endOf(const Segment2& s) { return {s.x2, s.y2}; }

// The segment moved by d along its side normal; false without a direction.
bool offsetSegment(const Segment2& s, double d, int side, Segment2* out) {
  Vec2 n;
  // A segment without direction has no normal. The raw offset then fails as a whole, since
  // skipping the segment would leave its two corners undefined.
  if (!seg2Normal(s, &n, side == 1 ? 1 : 2)) return false;
  *out = {s.x1 + d * n.x, s.y1 + d * n.y, s.x2 + d * n.x, s.y2 + d * n.y};
  return true;
}

// Removes the segments for which `drop` answers true; new count.
template <class Drop>
int removeSegments(Segment2* contour, int n, Drop drop) {
  // Compacts in place: kept never passes i, so nothing unread is overwritten and the order stays.
  // Neighbours of a removed segment are not joined, so a gap as long as that segment can remain.
  int kept = 0;
  for (int i = 0; i < n; ++i)
    if (!drop(contour[i])) contour[kept++] = contour[i];
  return kept;
}

}  // namespace

// ---- module state -------------------------------------------------------------

void segOffsetSetMode(int mode) { offsetState.cornerThreshold = mode == 1 ? 1.02 : 0.02; }
void segOffsetSetCornerMethod(int method) { offsetState.cornerMethod = method; }
void segOffsetSetRawLimit(int limit) { offsetState.rawLimit = limit; }
int segOffsetBadPass() { return offsetState.badPass; }
void segOffsetMarkBadPass() { offsetState.badPass = 1; }
void segOffsetResetRun() { offsetState = SegOffsetState(); }

// ---- helpers ------------------------------------------------------------------

int segContourDropShort(Segment2* contour, int n, double length) {
  return removeSegments(contour, n, [length](const Segment2& s) { return segLength(s) < length; });
}

int segContourDropDegenerate(Segment2* contour, int n) {
  return removeSegments(contour, n,
                        [](const Segment2& s) { return mathNearlyEqual(s.x1, s.x2) && mathNearlyEqual(s.y1, s.y2); });
}

// Failure to find a turn or a direction also answers 1, so the caller collapses the segment in
// that case.
int segContourMergeCheck(const Segment2& r, const Segment2& s, int t) {
  int turn;
  Vec2 dr, ds;
  if (seg2TurnDirection(r, s, &turn) && turn == t && seg2Direction(r, &dr) && seg2Direction(s, &ds) &&
      vec2Dot(dr, ds) >= 0.0)
    return 0;
  return 1;
}

int segContourMergeShort(Segment2* contour, int n, double length) {
  // The first and last segments are never collapsed, so the chain keeps both of its end points.
  // Fewer than three segments leave no middle one.
  if (n < 3) return n;
  int i = 1;
  while (i <= n - 2) {
    const Segment2& s = contour[i];
    int t1, t2;
    if (segLength(s) <= length && seg2TurnDirection(contour[i - 1], s, &t1) &&
        seg2TurnDirection(s, contour[i + 1], &t2) && t1 != 0 && t2 != 0) {
      // Both neighbours are stretched to the midpoint, so each moves by half the short segment's
      // length: a segment from (0,0) to (1,0) becomes the point (0.5,0). The change is made on
      // copies first, because the check below may reject it.
      Vec2 m{(s.x1 + s.x2) * 0.5, (s.y1 + s.y2) * 0.5};
      Segment2 r = contour[i - 1], t = contour[i + 1];
      setEnd(&r, m);
      setStart(&t, m);
      // Equal turns that survive the collapse are left alone, which keeps the short chords of a
      // rounded corner. Opposite turns form a small step and are flattened.
      if (t1 != t2 || t1 == -2 || segContourMergeCheck(r, t, t1) == 1) {
        contour[i - 1] = r;
        contour[i + 1] = t;
        std::memmove(contour + i, contour + i + 1, sizeof(Segment2) * static_cast<size_t>(n - i - 1));
        --n;
        // i stays put because the following segment has just slid into this slot and must be
        // tested against its changed predecessor.
        continue;
      }
    }
    ++i;
  }
  return n;
}

// Segment i itself counts in neither sum. With 10 units before it, 5 units after give 1 (5 > 4),
// while 3 units give 0.
int segContourTailLonger(const Segment2* contour, int n, int i) {
  double before = 0.0, after = 0.0;
  for (int k = 0; k < i && k < n; ++k) before += segLength(contour[k]);
  for (int k = i + 1; k < n; ++k) after += segLength(contour[k]);
  return after > 0.4 * before ? 1 : 0;
}

// Only segment ends are measured, not the start of the first segment or points in between. With d
// = 10 an end 8.9 away fails and one 9.1 away passes. An empty output passes.
int segContourOffsetCheck(const Segment2* input, int n, double d, const Segment2* out, int count) {
  for (int k = 0; k < count; ++k) {
    int index;
    if (seg2ListNearest(endOf(out[k]), input, n, &index) < 0.9 * d) return 0;
  }
  return 1;
}

int segContourCircleCrossings(int count, const Segment2* out, SegCrossingList* list, const Circle2& circle) {
  list->count = 0;
  for (int i = 0; i < count; ++i) {
    Vec2 p[2];
    int r = seg2CircleIntersect(out[i], circle, p);
    // A single hit at a segment's end is left out; two hits on one segment are both taken,
    // wherever they lie.
    int take = r == 2 ? 2 : (r == 1 && !segCrossingAtEnd(p[0], out[i]) ? 1 : 0);
    for (int k = 0; k < take; ++k) {
      SegCrossing rec{};
      rec.x = p[k].x;
      rec.y = p[k].y;
      rec.fraction = segCrossingFraction(out[i], p[k].x, p[k].y);
      // Segment numbers in crossing records are 1-based, unlike the array indices.
      rec.firstSeg = i + 1;
      if (segCrossingListAppend(list, &rec) < 0) return -1;
    }
  }
  return list->count;
}

// Overwrites the list with circle crossings, so self-crossings found earlier are gone and must be
// searched again. Without a crossing the output stays as it is.
int segContourCutAtStartCircle(int count, double d, const Segment2* input, Segment2* out, SegCrossingList* list) {
  Circle2 circle{startOf(input[0]), d};
  int h = segContourCircleCrossings(count, out, list, circle);
  if (h < 0) return -1;
  if (h == 0) return count;
  const SegCrossing& last = list->data[h - 1];
  // Records follow the order of the segments, so the last one lies on the latest segment crossed.
  // If that is number 4 of 10, index is 3, three segments are dropped and 7 remain.
  int index = last.firstSeg - 1;
  std::memmove(out, out + index, sizeof(Segment2) * static_cast<size_t>(count - index));
  out[0].x1 = last.x;
  out[0].y1 = last.y;
  return count - index;
}

// ---- corners ------------------------------------------------------------------

int segContourCornerCut(Segment2* a, Segment2* b, double d, Segment2* out, int side) {
  Vec2 da, db, na, nb;
  int normalSide = side == 1 ? 1 : 2;
  if (!seg2Direction(*a, &da) || !seg2Direction(*b, &db) || !seg2Normal(*a, &na, normalSide) ||
      !seg2Normal(*b, &nb, normalSide))
    return -1;
  // The offsets are built in locals, and a and b are written only on success, so a failed corner
  // leaves them unchanged.
  Segment2 ao{a->x1 + d * na.x, a->y1 + d * na.y, a->x2 + d * na.x, a->y2 + d * na.y};
  Segment2 bo{b->x1 + d * nb.x, b->y1 + d * nb.y, b->x2 + d * nb.x, b->y2 + d * nb.y};
  Vec2 u{na.x + nb.x, na.y + nb.y};
  double len = vec2Length(u);
  // Opposite normals cancel out and give no bisector to cut along.
  if (len < kGeomTol) return -1;
  u = {u.x / len, u.y / len};
  // The corner's outward direction leans forward along a and back along b. Only
  // at a near reversal that turns slightly to the offset side does the sum of
  // the normals point back into the turn; the cut then goes around the tip.
  if (u.x * (da.x - db.x) + u.y * (da.y - db.y) < 0.0) u = {-u.x, -u.y};
  Vec2 c = endOf(*a);
  // The dot product is the cosine of the turn: the default threshold gives a mitre above 0.98,
  // mode 1 above -0.02. Sharper turns get the chamfer, since the mitre point runs ever farther
  // from the corner.
  if (vec2Dot(da, db) > 1.0 - offsetState.cornerThreshold) {
    Segment2 bisector{c.x, c.y, c.x + u.x, c.y + u.y};
    Vec2 x;
    if (seg2LineIntersect(ao, bisector, &x) != 1) return -1;
    setEnd(&ao, x);
    setStart(&bo, x);
    *out = {x.x, x.y, x.x, x.y};
    *a = ao;
    *b = bo;
    return 2;
  }
  // The cut runs perpendicular to the bisector at distance d. For d = 10, going along +x to (0,0),
  // then along +y, offset to the right, q is (7.07,-7.07) and the chamfer runs from (4.14,-10) to
  // (10,-4.14). The mitre point (10,-10) would be 14.1 from the corner.
  Vec2 q{c.x + d * u.x, c.y + d * u.y};
  Segment2 cut{q.x, q.y, q.x - u.y, q.y + u.x};
  Vec2 x1, x2;
  if (seg2LineIntersect(ao, cut, &x1) != 1 || seg2LineIntersect(bo, cut, &x2) != 1) return -1;
  setEnd(&ao, x1);
  setStart(&bo, x2);
  *out = {x1.x, x1.y, x2.x, x2.y};
  *a = ao;
  *b = bo;
  return 1;
}

int segContourCornerArc(const Vec2& previousEnd, const Vec2& nextStart, const Vec2& corner, int side, double tolerance,
                        Segment2* out, int capacity, int count) {
  double r0 = vec2Distance(previousEnd, corner), r1 = vec2Distance(nextStart, corner);
  double r = std::min(r0, r1);
  if (!(r > 0.0)) return -1;
  // A chord spanning this angle bulges from its arc by the tolerance. For r = 10 and 0.001 it is
  // about 0.0283 radians, so a quarter turn takes 56 chords. A tolerance of zero gives a zero step
  // and is refused.
  double step = 2.0 * mathAcosClamped((r - tolerance) / r);
  if (!(step > 0.0)) return -1;
  double a0 = std::atan2(previousEnd.y - corner.y, previousEnd.x - corner.x);
  double a1 = std::atan2(nextStart.y - corner.y, nextStart.x - corner.x);
  double sense = side == 1 ? -1.0 : 1.0;  // against the side
  // Brings the sweep into one turn, measured in the turning sense. Counter-clockwise from 170 to
  // -170 degrees the difference is -340, which becomes 20.
  double sweep = std::fmod((a1 - a0) * sense, kTwoPi);
  if (sweep < 0.0) sweep += kTwoPi;
  int chords = static_cast<int>(sweep / step) + 1;
  // Checked before anything is written, so a refused arc leaves the output untouched.
  if (chords > capacity - count) return -1;
  double equalStep = sweep / chords;
  Vec2 from = previousEnd;
  for (int m = 1; m <= chords; ++m) {
    // The last chord ends exactly at nextStart instead of at a computed point, so rounding leaves
    // no gap. The radius in between blends from r0 to r1, as the two ends may differ slightly in
    // distance.
    Vec2 to = nextStart;
    if (m < chords) {
      double angle = a0 + sense * equalStep * m;
      double radius = r0 + (r1 - r0) * m / chords;
      to = {corner.x + radius * std::cos(angle), corner.y + radius * std::sin(angle)};
    }
    out[count + m - 1] = {from.x, from.y, to.x, to.y};
    from = to;
  }
  return chords;
}

// ---- raw offset ---------------------------------------------------------------

int segContourOffsetRaw(double d, const Segment2* input, int n, Segment2* out, int capacity, int* count, int side) {
  *count = 0;
  if (!input || n <= 0 || !out || capacity < 1) return 0;
  int limit = capacity;
  // A limit of 100 stores at most 99 segments, so reaching the limit itself already fails.
  if (offsetState.rawLimit > 0) limit = std::min(limit, offsetState.rawLimit - 1);
  if (limit < 1 || !offsetSegment(input[0], d, side, &out[0])) return 0;
  int cnt = 1;
  auto append = [&](const Segment2& s) {
    if (cnt >= limit) return false;
    out[cnt++] = s;
    return true;
  };
  bool reversal = false;
  int result = 1;
  const bool closedInput =
      mathNearlyEqual(input[0].x1, input[n - 1].x2) && mathNearlyEqual(input[0].y1, input[n - 1].y2);
  // A closed contour has one more corner, between the last and the first segment. There v equals
  // n, and the next offset is out[0], which already exists and is adjusted rather than appended.
  const int vertices = n - 1 + (closedInput ? 1 : 0);
  for (int v = 1; v <= vertices; ++v) {
    const bool closing = v == n;
    const Segment2& p = input[v - 1];
    const Segment2& nx = closing ? input[0] : input[v];
    int t;
    if (!seg2TurnDirection(p, nx, &t)) return 0;
    // Must come before the multiplication by side, which could turn -2 into 2 and end in the
    // failure branch. After this step -1 is a corner that opens on the offset side and 1 one that
    // closes there.
    if (t == -2) {
      t = -1;
      reversal = true;
    } else {
      t *= side;
    }
    Segment2 next;
    if (!offsetSegment(nx, d, side, &next)) return 0;
    // Taken before anything is appended, so it still names the offset of p after cnt grows.
    const int last = cnt - 1;
    if (t == -1 && offsetState.cornerMethod != 0) {
      int chords = segContourCornerArc(endOf(out[last]), startOf(next), endOf(p), side, 0.001, out, limit, cnt);
      if (chords < 0) return 0;
      cnt += chords;
      if (!closing && !append(next)) return 0;
    } else if (t == -1) {
      // The cut works on scratch copies with untrimmed far ends. Only the corner points are
      // carried over, so the trimming done at the previous corner survives.
      Segment2 a = p, b = nx, corner;
      int cut = segContourCornerCut(&a, &b, d, &corner, side);
      if (cut < 0) return 0;
      setEnd(&out[last], startOf(corner));
      Vec2 x;
      if (!closing && cnt >= 2 && seg2Intersect(out[last], out[last - 1], &x) == 1) {
        // A small loop between the two last segments is cut off.
        setEnd(&out[last - 1], x);
        setStart(&out[last], x);
      }
      // A mitre returns one point twice, so only a chamfer adds a segment.
      if (cut == 1 && !append(corner)) return 0;
      if (!closing) {
        setStart(&next, endOf(corner));
        if (!append(next)) return 0;
      } else {
        setStart(&out[0], endOf(corner));
        if (seg2Intersect(input[0], input[n - 1], &x) == -1) result = -2;
      }
    } else if (t == 1) {
      if (!closing && !append(next)) return 0;
      Segment2& fresh = closing ? out[0] : out[cnt - 1];
      Segment2& prev = out[last];
      Vec2 x;
      int r = seg2Intersect(prev, fresh, &x);
      if (r == 1) {
        setEnd(&prev, x);
        setStart(&fresh, x);
      } else if (r == 0) {
        // Offsets that miss each other by less than 0.06 in x and in y are snapped together. A
        // wider gap is left open and reported, for the pass to deal with later.
        if (std::fabs(prev.x2 - fresh.x1) < 0.06 && std::fabs(prev.y2 - fresh.y1) < 0.06)
          setStart(&fresh, endOf(prev));
        else
          result = -1;
      }
    } else if (t == 0) {
      if (!closing) {
        // On a straight run both points should coincide; copying the old end removes rounding
        // differences.
        setStart(&next, endOf(out[last]));
        if (!append(next)) return 0;
      }
    } else {
      return 0;
    }
  }
  *count = segContourDropDegenerate(out, cnt);
  // A reversal is reported only when no open gap or overlap was found.
  return result == 1 && reversal ? -3 : result;
}

// ---- one pass -----------------------------------------------------------------

namespace {

// The buffers of one pass; all freed together.
struct OffsetPass {
  // The two buffers trade places during a pass, and the destructor frees them whichever way round
  // they are, on early returns too.
  Segment2* raw = nullptr;
  Segment2* work = nullptr;
  SegCrossingList* list = nullptr;
  ~OffsetPass() {
    memFree(raw);
    memFree(work);
    growListFree(list);
  }
};

// Returning 0 with the flag set makes the outer loop retry, unlike -1.
int failPass() {
  segOffsetMarkBadPass();
  return 0;
}

int copyResult(const Segment2* result, int count, Segment2* out, int capacity) {
  if (count > capacity) return failPass();
  std::copy(result, result + count, out);
  return count;
}

// Closes small gaps; at the first wide gap the result ends there, or is empty
// when what follows it is the longer part.
int closeGaps(Segment2* s, int count) {
  for (int i = 1; i < count; ++i) {
    if (endMeetsStart(s[i - 1], s[i])) continue;
    // The earlier segment's end moves to the later one's start, so the later segment keeps its
    // place.
    if (vec2Distance(endOf(s[i - 1]), startOf(s[i])) < 0.4) {
      setEnd(&s[i - 1], startOf(s[i]));
      continue;
    }
    return segContourTailLonger(s, count, i) ? 0 : i;
  }
  return count;
}

}  // namespace

int segContourOffsetOnce(const Segment2* input, int n, double d, Segment2* out, int capacity, int side) {
  if (!input || n <= 0 || !out || n > kSegOffsetMaxSegments) return failPass();
  const bool closed = seg2ListIsClosed(input, n) != 0;
  if (std::fabs(d) < kGeomTol) return copyResult(input, n, out, capacity);

  // Room for the raw offset (at most 2n segments) and a walk (up to 3n), plus
  // one closing segment.
  const int room = std::max(3 * n, 1000);
  OffsetPass pass;
  pass.raw = static_cast<Segment2*>(memAllocZero(sizeof(Segment2) * static_cast<size_t>(room + 1)));
  pass.work = static_cast<Segment2*>(memAllocZero(sizeof(Segment2) * static_cast<size_t>(room + 1)));
  if (!pass.raw || !pass.work) return -1;
  Segment2* res = pass.raw;
  int count = 0;
  int m = segContourOffsetRaw(d, input, n, res, room, &count, side);
  if (m == 0) return failPass();
  pass.list = segCrossingListCreate(1000);
  if (!pass.list) return -1;
  SegCrossingList* list = pass.list;

  // Index of the first segment that does not start where its predecessor ends; 0 means no such
  // break has been found.
  int k = 0;
  // Runs at most twice. The second sweep happens only when the first flagged no crossing, after
  // the start was moved to the circle around the input's first point.
  for (int sweep = 1;; ++sweep) {
    if (contourSelfCrossings(res, count, list, m) < 0) return -1;
    for (int i = 1; i < count; ++i)
      if (!endMeetsStart(res[i - 1], res[i])) {
        k = i;
        break;
      }
    // Puts the contour's own start in front as a record, so the walk has a place to begin, unless
    // the first crossing already lies within 0.005 of it in x and y.
    if (count > 0 && (list->count == 0 || std::fabs(list->data[0].x - res[0].x1) >= 0.005 ||
                      std::fabs(list->data[0].y - res[0].y1) >= 0.005)) {
      SegCrossing start{};
      start.x = res[0].x1;
      start.y = res[0].y1;
      start.firstSeg = 1;
      start.secondSeg = count;
      start.flag = 1;
      if (segCrossingListInsert(list, &start, 0) < 0) return -1;
    }
    if (list->count > 0) segCrossingClassify(list->data, 1, res, count, input, n, d, side);
    // When the start is rejected and a break comes no later than the next crossing's segment, the
    // start record moves past the break: for k = 3 it names segment 4.
    if (list->count > 1 && k > 0 && list->data[0].flag == 0 && k <= list->data[1].firstSeg - 1) {
      SegCrossing& first = list->data[0];
      first.x = res[k].x1;
      first.y = res[k].y1;
      first.firstSeg = k + 1;
      first.flag = 1;
    }
    segCrossingClassify(list->data, list->count, res, count, input, n, d, side);
    bool anyFlagged = false;
    for (int e = 0; e < list->count; ++e) anyFlagged = anyFlagged || list->data[e].flag != 0;
    if (sweep == 2 || list->count == 0 || anyFlagged) break;
    count = segContourCutAtStartCircle(count, d, input, res, list);
    if (count < 0) return -1;
  }

  // With just the start record and no break, the raw offset is already the result and needs no
  // walk.
  if (list->count > 1 || k > 0) {
    int walked = crossingListWalk(list->data, list->count, res, count, pass.work, room);
    count = walked < 0 ? 0 : walked;
    // The walk wrote into work, so the swap makes that buffer the current one. res must be set
    // again, as it still points to the old buffer.
    std::swap(pass.raw, pass.work);
    res = pass.raw;
  }

  if (count >= 2) count = closeGaps(res, count);
  if (closed && count > 0 && !vec2SameWithinTol(res[count - 1].x2, res[count - 1].y2, res[0].x1, res[0].y1)) {
    Vec2 last = endOf(res[count - 1]), first = startOf(res[0]);
    // A closed input must give a closed result: ends at least d apart get a segment of their own,
    // nearer ones are pulled together.
    if (vec2Distance(last, first) >= d)
      res[count++] = {last.x, last.y, first.x, first.y};
    else
      setEnd(&res[count - 1], first);
  }
  Vec2 da, db;
  // Drops a last segment that doubles back on its predecessor to within about 2.6 degrees.
  if (count > 1 && seg2Direction(res[count - 2], &da) && seg2Direction(res[count - 1], &db) && vec2Dot(da, db) < -0.999)
    --count;
  // A doubtful result is still copied out and counted; the flag alone tells the caller not to rely
  // on it.
  if (!segOffsetBadPass() && !segContourOffsetCheck(input, n, d, res, count)) segOffsetMarkBadPass();
  return copyResult(res, count, out, capacity);
}

// ---- with retries -------------------------------------------------------------

namespace {

// Whether some segment of the result meets the contour. The contour's x-range
// index passes over the segments outside a result segment's x-range (all are
// tested when it cannot be built).
bool meetsContour(const Segment2* contour, int n, const Segment2* result, int count) {
  SegMonotoneIndex* index = segMonotoneIndexCreate(contour, n, 1, 0);
  bool meets = false;
  for (int i = 0; i < count && !meets; ++i) {
    const Segment2& s = result[i];
    // Only the x-range matters to an index on axis 0, so y is simply repeated. Without an index
    // each k comes back unchanged, and the test against n ends the loop.
    const Segment2 span{std::min(s.x1, s.x2), s.y1, std::max(s.x1, s.x2), s.y1};
    Vec2 x;
    for (int k = segMonotoneNextCandidate(span, index, 0); k >= 0 && k < n && !meets;
         k = segMonotoneNextCandidate(span, index, k + 1))
      meets = seg2Intersect(s, contour[k], &x) != 0;
  }
  segMonotoneIndexFree(index);
  return meets;
}

}  // namespace

int segContourOffset(const Segment2* input, int n, double d, Segment2* out, int capacity, int side) {
  if (!input || n <= 0 || !out || capacity <= 0) return 0;
  if (!std::isfinite(d) || d < 0.0 || (side != 1 && side != -1)) return 0;
  if (n > kSegOffsetMaxSegments) return -1;
  Segment2* copy = static_cast<Segment2*>(memAllocZero(sizeof(Segment2) * static_cast<size_t>(n)));
  if (!copy) return -1;
  std::copy(input, input + n, copy);

  offsetState.badPass = 0;
  int rc = segContourOffsetOnce(copy, n, d, out, capacity, side);
  // A count of 0 goes on to the retries even when the flag is clear.
  if (rc < 0 || (rc > 0 && !offsetState.badPass)) {
    memFree(copy);
    return rc;
  }
  double thinning = d > 15 ? 0.02 : 0.01;
  int c = n;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (d > 10 && attempt > 10) thinning = 0.02;
    // The additions build up, so the twentieth retry lies 0.012 beyond the requested distance. The
    // thinning builds up too, since each retry starts from the copy the last one left.
    d += 0.0006;
    const int before = c;
    c = segContourDropShort(copy, c, thinning);
    // Judged by the count before thinning. One merge can make another possible, so it repeats
    // until the count stops falling.
    if (before >= 50) {
      int previous;
      do {
        previous = c;
        c = segContourMergeShort(copy, c, 1.0);
      } while (c < previous);
    }
    offsetState.badPass = 0;
    rc = segContourOffsetOnce(copy, c, d, out, capacity, side);
    // If the flag is still set after the last attempt, that attempt's result is returned with the
    // flag left on.
    if (!offsetState.badPass) break;
  }
  memFree(copy);
  // A retry offsets the thinned and merged copy and checks its result against
  // that copy. Merging moves the copy (half a unit per collapsed segment,
  // repeatedly), so the result may pass nearer to the given contour than the
  // distance, which the retries accept; but one that meets or cuts through the
  // given contour is no offset of it.
  if (rc > 0 && meetsContour(input, n, out, rc)) {
    segOffsetMarkBadPass();
    return 0;
  }
  return rc;
}
