/*
 * Pulls a rational B-spline into a corridor of sampled lower and upper bounds by changing only its
 * control point weights. freeLineWeightedFit goes section by section: it tessellates the section's
 * piece, freeLineCurveInside tests it and lists where it leaves, freeLineMarkViolations turns that
 * list into marks on control points, and freeLineSetWeights turns the marks into weights for the
 * next test. Two strategies, one raising and one lowering weights, share the curve's weight array;
 * this works because each turn rewrites the section's weights from its own marks before testing.
 */
#include "fillet/freeline_fit.h"

#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Both arrays share one room, raised only after both have grown, so if the second growth fails
// room still gives a size that both can hold. It goes 8, 16, 32 and so on, computed in 64 bits so
// that doubling cannot wrap before the limit test.
bool record(FreeLineViolations* list, double x, double y, int side) {
  if (list->count == list->room) {
    const int64_t room = list->room < 8 ? 8 : 2 * static_cast<int64_t>(list->room);
    if (room > INT32_MAX) return false;
    auto* pts = static_cast<FreeLinePoint*>(memRealloc(list->points, static_cast<size_t>(room) * sizeof(FreeLinePoint)));
    if (!pts) return false;
    list->points = pts;
    auto* sides = static_cast<int*>(memRealloc(list->sides, static_cast<size_t>(room) * sizeof(int)));
    if (!sides) return false;
    list->sides = sides;
    list->room = static_cast<int>(room);
  }
  list->points[list->count] = FreeLinePoint{x, y};
  list->sides[list->count] = side;
  ++list->count;
  return true;
}

// Refills the buffers that the target already owns, so repeated saves reuse its memory. A failed
// growth leaves only the first part of the list in it.
bool copyList(const FreeLineViolations& from, FreeLineViolations* to) {
  to->count = 0;
  for (int i = 0; i < from.count; ++i)
    if (!record(to, from.points[i].x, from.points[i].y, from.sides[i])) return false;
  return true;
}

// One strategy of the weighted fit: its violations, marks and kept mark sets.
struct Strategy {
  // list holds the latest test's violations, saved those from before the current pass.
  FreeLineViolations list{}, saved{};
  // The three arrays point into one block shared by both strategies and are released with it.
  int* marks = nullptr;
  int* keptOld = nullptr;
  int* keptNew = nullptr;
  // An inactive strategy sits out the rest of the section; a stuck one starts its next turn from
  // the union of its two kept sets.
  bool active = true, stuck = false;
};

}  // namespace

void freeLineViolationsFree(FreeLineViolations* list) {
  if (!list) return;
  memFree(list->points);
  memFree(list->sides);
  *list = FreeLineViolations{};
}

// Tests each overlap of a polyline segment with a sample interval at its two ends only, which is
// enough because curve and bounds are both linear in between. A curve that merely touches a bound
// is not inside yet records no crossing, so 0 can come with an empty list.
int freeLineCurveInside(const FreeLineTable* table, const Vec3* points, int m, int from, int to,
                        FreeLineViolations* violations) {
  if (violations) violations->count = 0;
  if (!table || !table->Para || !points || m < 2 || from < 0 || to < from || to >= table->Count) return 0;
  // The negated comparison refuses NaN as well as a step back in x; equal values pass and form a
  // vertical segment.
  for (int a = 1; a < m; ++a)
    if (!(points[a].x >= points[a - 1].x)) return 0;
  const double* para = table->Para;
  const double* lo = table->Plower;
  const double* up = table->Pupper;
  // The ends may fall short of the range by up to 0.0001: they are moved onto it.
  double firstX = points[0].x, lastX = points[m - 1].x;
  if (!(firstX <= para[from] + 1e-4) || !(lastX >= para[to] - 1e-4)) return 0;
  if (firstX > para[from]) firstX = para[from];
  if (lastX < para[to]) lastX = para[to];
  auto px = [&](int a) { return a == 0 ? firstX : (a == m - 1 ? lastX : points[a].x); };
  auto onSegment = [&](int t, double x) {
    const double a = px(t), b = px(t + 1);
    if (b == a) return points[t].y;
    return points[t].y + (x - a) * (points[t + 1].y - points[t].y) / (b - a);
  };
  auto valueAt = [&](double x) {
    int t = 0;
    while (t < m - 2 && px(t + 1) < x) ++t;
    return onSegment(t, x);
  };

  bool inside = true;
  bool grown = true;
  int lastSide = 1;
  auto note = [&](double x, double y, int side) {
    // After one failed growth nothing more is recorded, and grown stays false until the final -1.
    grown = grown && record(violations, x, y, side);
    lastSide = side;
  };
  const double y = valueAt(para[from]);
  if (!(lo[from] < y && y < up[from])) {
    inside = false;
    if (!violations) return 0;
    note(para[from], y, y < up[from] ? 1 : 2);
  }
  // s only moves forward, which relies on ascending samples; t restarts from it for each interval
  // because one segment can span several.
  int s = 0;
  for (int j = from; j < to; ++j) {
    const double xa = para[j], xb = para[j + 1];
    while (s < m - 2 && px(s + 1) < xa) ++s;
    for (int t = s; t < m - 1 && px(t) <= xb; ++t) {
      const double x0 = px(t) > xa ? px(t) : xa;
      const double x1 = px(t + 1) < xb ? px(t + 1) : xb;
      if (x0 > x1) continue;
      const bool vertical = px(t + 1) == px(t);
      const double y0 = vertical ? points[t].y : onSegment(t, x0);
      const double y1 = vertical ? points[t + 1].y : onSegment(t, x1);
      double lo0 = lo[j], up0 = up[j], lo1 = lo[j + 1], up1 = up[j + 1];
      // Bounds are interpolated at the overlap's ends: with lo going from 0 to 10 over x 0 to 4,
      // x0 = 1 gives w0 = 0.25 and lo0 = 2.5. Samples at equal x skip this, which avoids a
      // division by zero.
      if (xb > xa) {
        const double w0 = (x0 - xa) / (xb - xa), w1 = (x1 - xa) / (xb - xa);
        lo0 = lo[j] + w0 * (lo[j + 1] - lo[j]);
        up0 = up[j] + w0 * (up[j + 1] - up[j]);
        lo1 = lo[j] + w1 * (lo[j + 1] - lo[j]);
        up1 = up[j] + w1 * (up[j + 1] - up[j]);
      }
      if (y0 < up0 && y0 > lo0 && y1 < up1 && y1 > lo1) continue;
      inside = false;
      if (!violations) return 0;
      // Only a change between inside and outside is listed, at the overlap's midpoint. With bounds
      // 0 and 5, going from y 4 to 6 records y 5 on side 2; an overlap wholly above the corridor
      // records nothing.
      const bool crosses = (y0 <= up0 && y1 > up1) || (y0 > up0 && y1 <= up1) || (y0 >= lo0 && y1 < lo1) ||
                           (y0 < lo0 && y1 >= lo1);
      if (crosses) note(0.5 * x0 + 0.5 * x1, 0.5 * y0 + 0.5 * y1, y0 < up0 && y1 < up1 ? 1 : 2);
    }
  }
  if (!violations) return inside ? 1 : 0;
  // The marking reads the list in pairs, so a curve that ends outside would otherwise lose its
  // last violation.
  if (violations->count % 2 == 1) note(para[to], valueAt(para[to]), lastSide);
  if (!grown) return -1;
  if (inside) violations->count = 0;
  return inside ? 1 : 0;
}

// Uses the direction from P to Q as an axis and narrows start .. end to the nearest qualifying
// points a and b around the pair; where none qualifies, the limit itself stays. With a = 2 and b =
// 5, points 3 and 4 are marked and the next pair starts at 5.
int freeLineMarkSide(const FreeLinePolygon* polygon, int start, int end, FreeLinePoint P, FreeLinePoint Q, int side,
                     int* marks, int* newMarks, int* nextStart) {
  const Vec3* X = polygon->points;
  double ux = Q.x - P.x, uy = Q.y - P.y;
  const double len = std::hypot(ux, uy);
  // For a shorter pair u stays almost zero, so beside accepts no point and a and b remain start
  // and end.
  if (len > 1e-7) {
    ux /= len;
    uy /= len;
  }
  // For a pair running along +x this gives (0, -1) for side 1 and (0, 1) for side 2.
  const double nx = side == 1 ? uy : -uy, ny = side == 1 ? -ux : ux;
  // The quotient is the sine of the angle between PQ and the line from P to the point, so 0.01
  // asks for about 0.57 degrees. A point exactly on P gives NaN and does not count.
  auto beside = [&](int c) {
    const double dx = X[c].x - P.x, dy = X[c].y - P.y;
    return (dx * nx + dy * ny) / std::hypot(dx, dy) > 0.01;
  };
  auto along = [&](int c, const FreeLinePoint& R) { return (X[c].x - R.x) * ux + (X[c].y - R.y) * uy; };
  int a = start;
  for (int c = start; c <= end; ++c)
    if (along(c, P) < 0 && along(c, Q) < 0 && beside(c)) a = c;
  int b = end;
  for (int c = a + 1; c <= end; ++c)
    if (along(c, P) > 0 && along(c, Q) > 0 && beside(c)) {
      b = c;
      break;
    }
  int marked = 0;
  auto mark = [&](int c) {
    // marks must be read before it is set, or no point would ever count as new.
    if (!marks[c]) newMarks[c] = 1;
    marks[c] = 1;
    ++marked;
  };
  if (b == a + 1) {
    mark(a);
    mark(b);
  } else {
    for (int c = a + 1; c < b; ++c) mark(c);
  }
  *nextStart = b;
  return marked;
}

// Each search begins at the after-point of the pair before, and the side of a pair's first entry
// stands for both.
int freeLineMarkViolations(const FreeLinePolygon* polygon, int* start, int end, const FreeLineViolations* violations,
                           int* marks, int* newMarks) {
  const int pairs = violations->count / 2;
  for (int q = 0; q < pairs; ++q) {
    int next = *start;
    freeLineMarkSide(polygon, *start, end, violations->points[2 * q], violations->points[2 * q + 1],
                     violations->sides[2 * q], marks, newMarks, &next);
    *start = next;
  }
  return pairs;
}

// weights[c0] is left alone because it belongs to the section before, and weights[c1] ends at 1
// even when c1 is marked.
void freeLineSetWeights(const FreeLinePolygon* polygon, int c0, int c1, double* weights, double factor,
                        const FreeLineViolations* violations, const int* marks) {
  for (int k = c0 + 1; k <= c1; ++k) weights[k] = 1.0;
  const Vec3* P = polygon->points;
  const bool listed = violations && violations->count > 0;
  for (int k = c0 + 1; k < c1; ++k) {
    if (listed) {
      if (marks[k]) weights[k] = factor;
      continue;
    }
    // Both vectors start at P[k]: neighbours (-1, 0) and (1, 1) around (0, 0) give -1 and so 1 /
    // factor, while (-1, 0) and (1, -1) give 1 and so factor.
    const double ax = P[k - 1].x - P[k].x, ay = P[k - 1].y - P[k].y;
    const double bx = P[k + 1].x - P[k].x, by = P[k + 1].y - P[k].y;
    weights[k] = ax * by - ay * bx >= 0 ? factor : 1.0 / factor;
  }
}

int freeLineWeightedFit(const FreeLineTable* table, BsplineCurve* curve, const FreeLinePolygon* polygon,
                        const int* kinkControl, const int* kinkSample, int kinkCount, double Eps, int range[2]) {
  if (!polygon || !polygon->points) return 0;
  const int n = polygon->count;
  range[0] = 0;
  range[1] = n - 1;
  if (!table || !curve || !curve->weights || curve->count != n || n < 2 || !(Eps >= 1e-6) ||
      (kinkCount > 0 && (!kinkControl || !kinkSample)))
    return 0;
  double* weights = curve->weights;
  curve->rational = 1;
  for (int k = 0; k < n; ++k) weights[k] = 1.0;

  const size_t un = static_cast<size_t>(n);
  // One zeroed block holds seven arrays of n flags: three for each strategy and newMarks.
  int* block = static_cast<int*>(memAllocZero(7 * un * sizeof(int)));
  if (!block) return -1;
  Strategy A, B;
  A.marks = block;
  A.keptOld = A.marks + un;
  A.keptNew = A.keptOld + un;
  B.marks = A.keptNew + un;
  B.keptOld = B.marks + un;
  B.keptNew = B.keptOld + un;
  int* newMarks = B.keptNew + un;
  int result = 1;
  auto release = [&](int r) {
    freeLineViolationsFree(&A.list);
    freeLineViolationsFree(&A.saved);
    freeLineViolationsFree(&B.list);
    freeLineViolationsFree(&B.saved);
    memFree(block);
    return r;
  };

  // Only even entries of the kink arrays are used, each ending one section and starting the next:
  // four kinks give 0 .. kinkControl[0], kinkControl[0] .. kinkControl[2] and kinkControl[2] .. n
  // - 1.
  const int sections = kinkCount / 2;
  for (int k = 0; k <= sections && result == 1; ++k) {
    const int c0 = k == 0 ? 0 : kinkControl[2 * (k - 1)];
    const int s0 = k == 0 ? 0 : kinkSample[2 * (k - 1)];
    const int c1 = k < sections ? kinkControl[2 * k] : n - 1;
    const int s1 = k < sections ? kinkSample[2 * k] : table->Count - 1;
    if (c0 < 0 || c1 >= n || c0 > c1 || s0 < 0 || s1 >= table->Count || s0 > s1) return release(0);
    // The tested piece starts up to three control points earlier: c0 = 10 gives 7, c0 = 2 gives 0.
    const int t0 = c0 - (c0 < 3 ? c0 : 3);
    range[0] = t0;
    range[1] = c1;
    // The section's piece of the curve against the corridor, collecting its violations.
    auto test = [&](FreeLineViolations* list) {
      Vec3* pts = nullptr;
      int m = 0;
      if (bsplineTessellateRange(curve, Eps, t0, c1, &pts, &m) != 1) return -1;
      const int r = freeLineCurveInside(table, pts, m, s0, s1, list);
      memFree(pts);
      return r;
    };
    weights[c1] = 1.0;
    int r = test(&A.list);
    // Both strategies start from the violations found with the section's own weights still at 1.
    if (r < 0 || !copyList(A.list, &B.list)) return release(-1);
    if (r == 1) continue;

    std::memset(block, 0, 7 * un * sizeof(int));
    A.active = B.active = true;
    A.stuck = B.stuck = false;
    // Pass -1 tries these extreme factors first, to learn whether one direction alone can bring
    // the section inside.
    double fa = 256.0, fb = 1.0 / 256.0;
    bool inside = false;
    // One strategy's turn: marks, weights, a new test. 1 inside, 0 not, -1 no memory.
    auto turn = [&](Strategy& S, double* factor, bool raise, int pass) {
      // The union has to be built before the kept sets shift below, and keptNew must move to
      // keptOld before it is overwritten.
      if (S.stuck) freeLineFlagsOr(S.keptOld, S.keptNew, S.marks, n);
      if (pass >= 0) {
        freeLineFlagsCopy(S.keptNew, S.keptOld, n);
        freeLineFlagsCopy(S.marks, S.keptNew, n);
      }
      if (!S.stuck) freeLineFlagsClear(S.marks, n);
      freeLineFlagsClear(newMarks, n);
      int start = c0 + 1;
      freeLineMarkViolations(polygon, &start, c1, &S.list, S.marks, newMarks);
      // Stuck means that the marks repeat the last kept set but differ from the older one. The
      // factor then steps back towards 1, which cancels the change at the end of the pass: 8
      // becomes 4 for this test and 8 again for the next pass.
      S.stuck = freeLineFlagsEqual(S.marks, S.keptNew, n) && !freeLineFlagsEqual(S.marks, S.keptOld, n);
      if (S.stuck) *factor = raise ? *factor * 0.5 : *factor * 2.0;
      freeLineSetWeights(polygon, c0, c1, weights, *factor, &S.list, S.marks);
      return test(&S.list);
    };
    for (int pass = -1; pass <= 8 && !inside; ++pass) {
      if (!copyList(A.list, &A.saved) || !copyList(B.list, &B.saved)) return release(-1);
      bool switched = false;
      Strategy* order[2] = {&A, &B};
      for (Strategy* S : order) {
        if (!S->active || inside || switched) continue;
        const bool raise = S == &A;
        r = turn(*S, raise ? &fa : &fb, raise, pass);
        if (r < 0) return release(-1);
        if (r != 1) continue;
        // The search stops at once, because another turn would overwrite the weights that just
        // passed.
        if (pass >= 0) {
          inside = true;
          break;
        }
        // Inside with the extreme factor: this strategy alone looks for the mildest one.
        (raise ? B : A).active = false;
        fa = 2.0;
        fb = 0.5;
        weights[c1] = 1.0;
        // The successful test emptied this list, so the search for a milder factor needs the
        // violations from before the trial.
        if (!copyList(S->saved, &S->list)) return release(-1);
        switched = true;
      }
      if (inside) break;
      if (pass >= 0) {
        fa *= 2.0;
        fb *= 0.5;
      } else if (!switched) {
        weights[c1] = 1.0;
        if (!copyList(A.saved, &A.list) || !copyList(B.saved, &B.list)) return release(-1);
        fa = 2.0;
        fb = 0.5;
      }
    }
    // Ends the loop over sections with range still describing this one.
    if (!inside) result = 0;
  }
  return release(result);
}

void freeLineFlagsClear(int* flags, int n) {
  if (flags && n > 0) std::memset(flags, 0, static_cast<size_t>(n) * sizeof(int));
}

// Returns 1 even when a null array or n <= 0 means that nothing is copied; overlapping arrays are
// allowed.
int freeLineFlagsCopy(const int* from, int* to, int n) {
  if (from && to && n > 0) std::memmove(to, from, static_cast<size_t>(n) * sizeof(int));
  return 1;
}

int freeLineFlagsEqual(const int* a, const int* b, int n) {
  if (!a || !b) return 0;
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return 0;
  return 1;
}

// Each entry is read before it is written, so c may be the same array as a or b.
int freeLineFlagsOr(const int* a, const int* b, int* c, int n) {
  if (!a || !b || !c) return 0;
  for (int i = 0; i < n; ++i) c[i] = !b[i] ? a[i] : (!a[i] ? b[i] : 1);
  return 1;
}
