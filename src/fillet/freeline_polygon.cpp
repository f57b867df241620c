/*
 * Turns the curve of a work table into the control polygon of a clamped cubic, adapts the
 * polygon's ends and splits legs where a finer polygon is wanted. freeLineControlPolygon fills an
 * empty FreeLinePolygon in stages: collect points, fill up to four, clean up, split long legs,
 * compute knots. The end tangent, kink and refinement functions then modify that same record, and
 * the first two stages that insert samples into the table change its arrays as well. Kinks are
 * tied to points by their x value, so a change of a kink point's x has to be carried into the kink
 * list. Once points have changed, the knots must be rebuilt, because they depend on the leg
 * lengths.
 */
#include "fillet/freeline_polygon.h"

#include "fillet/freeline_geom.h"
#include "fillet/freeline_table.h"
#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Makes room for need elements by doubling, with at least 8 and at least need: room 8 and need 9
// give 16, room 0 and need 20 give 20. The doubling is done in 64 bits so that it cannot overflow
// before the INT32_MAX test. *block and *room are written only after success, so a failure leaves
// the caller's list and its size in agreement.
bool grow(void** block, int* room, int need, size_t size) {
  if (need <= *room) return true;
  int64_t r = *room < 8 ? 8 : 2 * static_cast<int64_t>(*room);
  if (r < need) r = need;
  if (r > INT32_MAX) return false;
  void* grown = memRealloc(*block, static_cast<size_t>(r) * size);
  if (!grown) return false;
  *block = grown;
  *room = static_cast<int>(r);
  return true;
}

// May move the array, so a pointer taken from p->points earlier must be fetched again afterwards.
bool reservePoints(FreeLinePolygon* p, int need) {
  void* block = p->points;
  const bool ok = grow(&block, &p->room, need, sizeof(Vec3));
  p->points = static_cast<Vec3*>(block);
  return ok;
}

// Needs 0 <= at <= count. v must not refer to an element of p->points, because the reallocation or
// the shift could change it before it is read; the callers pass copies. Knots are left as they
// were and have to be rebuilt by the caller.
bool insertPoint(FreeLinePolygon* p, int at, const Vec3& v) {
  if (!reservePoints(p, p->count + 1)) return false;
  std::memmove(p->points + at + 1, p->points + at, static_cast<size_t>(p->count - at) * sizeof(Vec3));
  p->points[at] = v;
  ++p->count;
  return true;
}

bool pushPoint(FreeLinePolygon* p, const Vec3& v) { return insertPoint(p, p->count, v); }

void erasePoint(FreeLinePolygon* p, int at) {
  std::memmove(p->points + at, p->points + at + 1, static_cast<size_t>(p->count - at - 1) * sizeof(Vec3));
  --p->count;
}

bool pushKink(FreeLinePolygon* p, double x) {
  void* block = p->kinks;
  const bool ok = grow(&block, &p->kinkRoom, p->kinkCount + 1, sizeof(double));
  p->kinks = static_cast<double*>(block);
  if (!ok) return false;
  p->kinks[p->kinkCount++] = x;
  return true;
}

// Exact comparison works because kink values are copied from the points' x without further
// arithmetic.
bool isKink(const FreeLinePolygon* p, double x) {
  for (int i = 0; i < p->kinkCount; ++i)
    if (p->kinks[i] == x) return true;
  return false;
}

// Looks at the even entries only, so it relies on the list still being in the order in which the
// pairs were pushed.
bool isKinkPairStart(const FreeLinePolygon* p, double x) {
  for (int i = 0; i < p->kinkCount; i += 2)
    if (p->kinks[i] == x) return true;
  return false;
}

// With all unset only the first match changes, so a second pair that shares the value keeps it.
void replaceKinks(FreeLinePolygon* p, double from, double to, bool all) {
  for (int i = 0; i < p->kinkCount; ++i)
    if (p->kinks[i] == from) {
      p->kinks[i] = to;
      if (!all) return;
    }
}

bool samePoint(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y; }

Vec3 midpoint(const Vec3& a, const Vec3& b) { return {0.5 * a.x + 0.5 * b.x, 0.5 * a.y + 0.5 * b.y, 0.0}; }

double dist2(const Vec3& a, const Vec3& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The leg from a to b at parameter x (the middle value for a leg without extent).
double legValue(const Vec3& a, const Vec3& b, double x) {
  if (b.x == a.x) return 0.5 * a.y + 0.5 * b.y;
  return a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x);
}

double slopeOf(const Vec3& a, const Vec3& b) { return freeLineSlope(a.x, a.y, b.x, b.y); }

// Largest j with x[j] <= v (0 when none).
int lastAtOrBefore(const double* x, int n, double v) {
  // Runs through the whole list, so of several equal samples the last one is returned.
  int j = 0;
  for (int i = 0; i < n; ++i)
    if (x[i] <= v) j = i;
  return j;
}

bool finiteArray(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Shrinks a list to its count (an empty one is freed and left null).
template <typename T>
void shrink(T** list, int count, int* room) {
  if (count == 0) {
    memFree(*list);
    *list = nullptr;
    *room = 0;
    return;
  }
  // A failed reallocation does no harm here: the list stays in its larger block and room still
  // describes that block.
  void* small = memRealloc(*list, static_cast<size_t>(count) * sizeof(T));
  if (small) {
    *list = static_cast<T*>(small);
    *room = count;
  }
}

int rebuildKnots(FreeLinePolygon* p) { return freeLineKnotVector(p->points, p->count, &p->knots, &p->knotCount, 0); }

// Inserts (x, y) into the table with Eps set to eps for the call; index[]
// entries naming samples at or after x move with them.
int insertSample(FreeLineTable* t, double x, double y, double eps, int index[2], int* inserted) {
  // The shift is worked out before the insertion, while Para still has its old numbering, and
  // taken over only on success. With index {3, 9} and x between samples 3 and 4 the result is {3,
  // 10}.
  int shifted[2] = {index[0], index[1]};
  for (int& s : shifted)
    if (s >= 0 && s < t->Count && t->Para[s] >= x) ++s;
  t->Eps = eps;
  const int r = freeLineTableInsert(t, x, y);
  // Eps ends at 0.05 on success and failure alike, whatever it held before the call.
  t->Eps = 0.05;
  if (r != 1) return r;
  index[0] = shifted[0];
  index[1] = shifted[1];
  ++*inserted;
  return 1;
}

// Sample k moved to X when that keeps Para ascending, else X inserted.
int moveOrInsert(FreeLineTable* t, int k, const Vec3& X, int index[2], int* inserted) {
  // Equal neighbours count as ascending. A move overwrites the sample's value too and leaves both
  // the sample count and *inserted unchanged.
  const bool ascending = (k == 0 || t->Para[k - 1] <= X.x) && (k == t->Count - 1 || X.x <= t->Para[k + 1]);
  if (ascending) {
    t->Para[k] = X.x;
    t->Pout[k] = X.y;
    return 1;
  }
  return insertSample(t, X.x, X.y, 1e-6, index, inserted);
}

}  // namespace

void freeLinePolygonFree(FreeLinePolygon* polygon) {
  if (!polygon) return;
  memFree(polygon->points);
  memFree(polygon->kinks);
  memFree(polygon->knots);
  *polygon = FreeLinePolygon{};
}

// Compares instead of subtracting, since a difference such as 0.4 would become 0 as an int and
// make unequal values look equal.
int freeLineCompareDouble(const void* a, const void* b) {
  const double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
  if (x == y) return 0;
  return y > x ? -1 : 1;
}

// Overwrites *polygon without releasing it, so the record may arrive uninitialised, but a polygon
// it still owns has to be freed first. ok latches the first failure: later additions then do
// nothing, and the exit at the end releases the lists.
int freeLineControlPolygon(double slopeTol, double insertDist, const double* startX, const double* startY,
                           int startCount, const double* endX, const double* endY, int endCount,
                           FreeLineTable* table, const double* curveA, const double* curve, const double* lower,
                           const double* upper, int count, int startIndex, int endIndex,
                           FreeLinePolygon* polygon) {
  *polygon = FreeLinePolygon{};
  if (!table || !table->Para || !curveA || !curve || !lower || !upper || count < 1 || startIndex < 0 ||
      static_cast<int64_t>(startIndex) + count > table->Count)
    return 0;
  // The walk may stop before the last sample; the stretch from there to sample count - 1 is then
  // left to the end polyline.
  const int E = endIndex - startIndex;  // the walk's end, relative to the start index
  if (E < 0 || E >= count) return 0;
  if (startCount < 2) startCount = 0;
  if (endCount < 2) endCount = 0;
  if ((startCount && (!startX || !startY)) || (endCount && (!endX || !endY))) return 0;
  // Points into the table and is valid only until the first insertion, which happens no earlier
  // than the splitting of long legs.
  const double* x = table->Para + startIndex;
  if (!finiteArray(x, count) || !finiteArray(curve, count) || !finiteArray(curveA, count) ||
      !finiteArray(lower, count) || !finiteArray(upper, count) || (startCount && !finiteArray(startX, startCount)) ||
      (startCount && !finiteArray(startY, startCount)) || (endCount && !finiteArray(endX, endCount)) ||
      (endCount && !finiteArray(endY, endCount)))
    return 0;

  FreeLinePolygon& p = *polygon;
  // Only a starting size; pushPoint enlarges the list when the walk needs more.
  bool ok = reservePoints(&p, 2 * count + 8);
  auto add = [&](const Vec3& v) { ok = ok && pushPoint(&p, v); };
  auto kink = [&](double v) { ok = ok && pushKink(&p, v); };
  auto S = [&](int i) { return Vec3{x[i], curve[i], 0.0}; };
  auto last = [&]() { return p.points[p.count - 1]; };

  // The start polyline, with its points where its slope turns, then sample 0.
  if (startCount) {
    add({startX[0], startY[0], 0});
    // Slopes are compared with the first leg, not with the preceding one, so a slow bend is
    // noticed once it has added up to more than slopeTol. The polyline's last point is not added,
    // as sample 0 follows in its place.
    const double first = freeLineSlope(startX[0], startY[0], startX[1], startY[1]);
    for (int j = 1; j + 1 < startCount; ++j)
      if (std::fabs(freeLineSlope(startX[j], startY[j], startX[j + 1], startY[j + 1]) - first) > slopeTol)
        add({startX[j], startY[j], 0});
  }
  add(S(0));
  double slope0 = count > 1 ? slopeOf(S(0), S(1)) : 0.0;
  // lastSample is a sample at or before the last point, from which corridor checks start. J counts
  // consecutive crossing steps of one contact between the curves.
  int lastSample = 0, J = 0;

  // The walk along the curve.
  for (int i = 2; ok && i <= E; ++i) {
    // Touching counts as crossing, so a curve that meets A exactly at a sample gives a crossing in
    // the steps on both sides of it. The end sample is excluded: it is handled as an ordinary
    // step, which also keeps S(i + 1) below within the arrays.
    const bool crossing = i < E && ((curveA[i - 1] <= curve[i - 1] && curveA[i] >= curve[i]) ||
                                    (curveA[i - 1] >= curve[i - 1] && curveA[i] <= curve[i]));
    if (!crossing) {
      J = 0;
      const double si = slopeOf(S(i - 1), S(i));
      int reach = i;
      while (reach < count - 1 && !(x[reach] > x[i] + 5.0)) ++reach;
      double gap = 0.0;
      freeLineMinGap(lower + lastSample, upper + lastSample, reach - lastSample + 1, &gap);
      // The narrower the corridor, the larger the margin: a gap of 20 gives 0.01, 3 gives 0.05 and
      // 0.5 gives 0.1. The stretch measured runs on to the first sample more than 5 beyond sample
      // i, so a narrowing ahead counts already.
      const double margin = gap >= 10.0 ? 0.01 : (gap >= 1.0 ? 0.05 : 0.1);
      const Vec3 P = last();
      // When the slope has turned or a straight leg to sample i would break the margin, the leg
      // has to end one sample earlier, at i - 1.
      if (std::fabs(si - slope0) > slopeTol ||
          !freeLineLineInCorridor(P.x, P.y, x[i], curve[i], x + lastSample, lower + lastSample,
                                  upper + lastSample, i - lastSample + 1, margin)) {
        slope0 = si;
        // After a crossing or an earlier turn the last point may already sit at sample i - 1;
        // adding it again would give a leg without length.
        if (x[i - 1] != P.x) {
          add(S(i - 1));
          lastSample = i - 1;
        }
      }
      if (i == E) add(S(i));
      continue;
    }
    // A crossing of curve A between samples i-1 and i: bracket it.
    if (std::fabs(curve[i] - curveA[i]) <= 0.01) {
      if (J < 2) ++J;
    } else if (J != 0) {
      ++J;
    }
    const Vec3 a = S(i - 1), b = S(i);
    const Vec3 D{b.x - a.x, b.y - a.y, 0};
    const double len = std::hypot(D.x, D.y);
    const double den = D.y - (curveA[i] - curveA[i - 1]);
    // s is the fraction of the leg at which the two curves, taken as straight between the samples,
    // meet. For a curve from (0, 0) to (3, 4) and A constant at 2, s = 2 / 4 = 0.5. Nearly
    // parallel curves give no usable quotient, so the middle is taken.
    const double s = std::fabs(den) < 1e-7 ? 0.5 : (curveA[i - 1] - curve[i - 1]) / den;
    auto unit = [](double t) { return t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t); };
    // Q0 and Q1 lie 0.1 along the leg on either side of the crossing, clamped to the leg. In the
    // example above the leg is 5 long, so s0 = 0.48 and s1 = 0.52, giving (1.44, 1.92) and (1.56,
    // 2.08).
    const double s0 = unit(len > 0 ? s - 0.1 / len : 0.0), s1 = unit(len > 0 ? s + 0.1 / len : 1.0);
    const Vec3 Q0{a.x + s0 * D.x, a.y + s0 * D.y, 0}, Q1{a.x + s1 * D.x, a.y + s1 * D.y, 0};
    const Vec3 P = last();
    // A bracket point closer than 0.1 to a sample is replaced by that sample, which avoids tiny
    // legs. Otherwise sample i - 1 gets its own point only if the previous point lies more than
    // insertDist off the line through a and Q0, where going straight to Q0 would cut the corner.
    const bool q0Apart = dist2(Q0, a) >= 0.1;
    if (q0Apart && freeLinePointLineDistance(P.x, P.y, Q0.x, Q0.y, a.x, a.y) > insertDist) add(a);
    add(q0Apart ? Q0 : a);
    if (dist2(b, Q1) < 0.1) {
      add(b);
      slope0 = slopeOf(b, S(i + 1));
    } else {
      add(Q1);
      slope0 = slopeOf(Q0, Q1);
    }
    // The pair is the two points just added, hence the check of ok: after a failed addition those
    // positions would hold other points.
    if (J <= 1 && ok) {
      kink(p.points[p.count - 2].x);
      kink(p.points[p.count - 1].x);
    }
    // Not i, because the last point may lie between the two samples and the next corridor check
    // has to cover that whole stretch.
    lastSample = i - 1;
  }
  if (E == 1) add(S(1));  // a walk too short to run still reaches its end

  // The end polyline, with its points where its slope turns, then the last sample.
  if (endCount && ok) {
    add({endX[0], endY[0], 0});
    const double first = freeLineSlope(endX[0], endY[0], endX[1], endY[1]);
    for (int j = 1; j + 1 < endCount; ++j)
      if (std::fabs(freeLineSlope(endX[j], endY[j], endX[j + 1], endY[j + 1]) - first) > slopeTol)
        add({endX[j], endY[j], 0});
    add(S(count - 1));
  }

  // At least four points: samples at a quarter and three quarters (two
  // points) or halfway between the second and the third (three points).
  bool filled = false;
  // The end point is appended again and its former slot overwritten with a sample, so P0, P1
  // becomes P0, quarter, three quarters, P1. For x from 0 to 100 these are the last samples at or
  // before 25 and 75. With few samples some may coincide; the clean-up then removes the repeats
  // and fewer than four points remain.
  if (ok && p.count == 2) {
    const Vec3 P0 = p.points[0], P1 = p.points[1];
    add(P1);
    if (ok) p.points[1] = S(lastAtOrBefore(x, count, P0.x + 0.25 * (P1.x - P0.x)));
    add(last());
    if (ok) p.points[2] = S(lastAtOrBefore(x, count, P0.x + 0.75 * (P1.x - P0.x)));
    filled = true;
  } else if (ok && p.count == 3) {
    const double mid = 0.5 * p.points[1].x + 0.5 * p.points[2].x;
    add(last());
    if (ok) p.points[2] = S(lastAtOrBefore(x, count, mid));
    filled = true;
  }

  // Clean-up: repeated points, and inner points that add nothing.
  for (int k = 1; ok && k < p.count;) {
    // k stays put after an erasure, so the point that moved up is tested against its new
    // neighbour. Only exact repeats are removed from a filled polygon, since the added points lie
    // close to a straight line and would otherwise go again. Kink points are spared because later
    // steps look them up by x.
    const Vec3 P = p.points[k];
    if (samePoint(P, p.points[k - 1])) {
      erasePoint(&p, k);
      continue;
    }
    if (!filled && k < p.count - 1 && !isKink(&p, P.x)) {
      const Vec3 A = p.points[k - 1], B = p.points[k + 1];
      if (freeLinePointLineDistance(P.x, P.y, A.x, A.y, B.x, B.y) < 0.1 &&
          freeLineLineInCorridor(A.x, A.y, B.x, B.y, x, lower, upper, count - 1, 0.01)) {
        erasePoint(&p, k);
        continue;
      }
    }
    ++k;
  }

  // Long legs are split near their middle; a split between samples becomes a
  // sample of the table as well (the table's arrays may move).
  for (int k = 0; ok && !filled && k <= p.count - 3;) {
    const Vec3 a = p.points[k], b = p.points[k + 1];
    // The short leg inside a kink pair must stay whole. The loop bound leaves out the polygon's
    // last leg.
    if (isKinkPairStart(&p, a.x) || !(dist2(a, b) >= 10.0)) {
      ++k;
      continue;
    }
    const double xm = 0.5 * a.x + 0.5 * b.x;
    // Fetched anew for each leg, since an insertion in the previous round may have moved the
    // arrays and raised Count.
    const double* px = table->Para + startIndex;
    const int pn = table->Count - startIndex;
    int j = 0;
    while (j < pn && px[j] < xm) ++j;
    // Takes the first sample at or after the middle if it is at most 2 beyond it. For a leg from 0
    // to 20, a sample at 11.5 is used, while samples at 9 and 13 lead to a new one at 10.
    if (j < pn && px[j] < b.x && px[j] - xm <= 2.0) {
      ok = insertPoint(&p, k + 1, {px[j], legValue(a, b, px[j]), 0});
    } else {
      const Vec3 m{xm, legValue(a, b, xm), 0};
      ok = insertPoint(&p, k + 1, m);
      table->Eps = 1e-5;
      if (ok) ok = freeLineTableInsert(table, m.x, m.y) == 1;
      table->Eps = 0.05;
    }
    // Steps over both halves, so a leg is halved once only: a leg of 40 ends as two of 20.
    k += 2;
  }

  // A polygon of two or three points (a straight curve with both end
  // polylines) waits for its end tangent points before it has knots.
  if (ok && p.count >= 4) ok = rebuildKnots(&p) == 1;
  if (!ok || p.count < 2) {
    freeLinePolygonFree(&p);
    return ok ? 0 : -1;
  }
  shrink(&p.points, p.count, &p.room);
  shrink(&p.kinks, p.kinkCount, &p.kinkRoom);
  return 1;
}

// The directions are taken from the polygon's own first and last legs; Svec and Evec are only
// tested for null. The start is handled first, and its insertions may shift index[1], so the end
// reads index[1] and the point count afterwards.
int freeLineEndTangentPoints(FreeLineTable* table, const Vec2* Svec, int hasStart, const Vec2* Evec, int hasEnd,
                             int index[2], FreeLinePolygon* polygon, int* changed) {
  *changed = 0;
  if (!table || !polygon || !polygon->points || polygon->count < 2) return 0;
  if (index[0] < 0 || index[1] >= table->Count || index[0] > index[1]) return 0;
  FreeLinePolygon& p = *polygon;
  int inserted = 0;
  bool touched = false;

  if (hasStart && Svec) {
    const int i0 = index[0];
    Vec3* P = p.points;
    bool useX = false;
    double xx = 0, xy = 0;
    // The exact comparisons hold only for points copied straight from the table. X must also lie
    // clearly between the first and third points, or the polygon would no longer ascend in x.
    if (p.count >= 5 && i0 + 1 < table->Count && P[1].x == table->Para[i0] && P[2].x == table->Para[i0 + 1] &&
        freeLineIntersect(P[0].x, P[0].y, P[1].x, P[1].y, P[2].x, P[2].y, P[3].x, P[3].y, 1e-6, &xx, &xy) == 1)
      useX = xx > P[0].x + 1e-5 && xx < P[2].x - 1e-5;
    if (!useX) {
      if (!insertPoint(&p, 1, midpoint(p.points[0], p.points[1]))) return -1;
    } else {
      const Vec3 X{xx, xy, 0};
      // Kinks are renamed while the old x values are still in the points, so this has to come
      // before P[2] and P[1] are overwritten.
      replaceKinks(&p, P[2].x, X.x, false);
      const double oldX = P[1].x;
      P[2] = X;
      int r;
      // If X lies at or before the old second point, the sample there is moved back to X and its
      // kinks follow; otherwise X becomes a new sample. For (0, 0), (2, 2), (4, 2), (5, 1) the
      // legs meet at X = (3, 3): since 2 < 3, X is inserted, the third point becomes X and the
      // second (1.5, 1.5).
      if (oldX >= X.x) {
        replaceKinks(&p, oldX, X.x, true);
        r = moveOrInsert(table, index[0], X, index, &inserted);
      } else {
        r = insertSample(table, X.x, X.y, 1e-6, index, &inserted);
      }
      if (r != 1) return -1;
      P[1] = midpoint(P[0], P[2]);
    }
    const Vec3 P1 = p.points[1];
    // Eps is a tenth of the x distance to the first point and so scales with the leg: a new point
    // 1.5 from the start uses 0.15.
    if (insertSample(table, P1.x, P1.y, 0.1 * (P1.x - p.points[0].x), index, &inserted) != 1) return -1;
    touched = true;
  }

  if (hasEnd && Evec) {
    const int i1 = index[1];
    const int n = p.count;
    Vec3* P = p.points;
    bool useX = false;
    double xx = 0, xy = 0;
    // Mirror of the start: the third point from the end takes over X, and the sample at index[1]
    // moves forward when it lies at or before X.
    if (n > 4 && i1 >= 1 && P[n - 3].x == table->Para[i1 - 1] && P[n - 2].x == table->Para[i1] &&
        freeLineIntersect(P[n - 1].x, P[n - 1].y, P[n - 2].x, P[n - 2].y, P[n - 3].x, P[n - 3].y, P[n - 4].x,
                          P[n - 4].y, 1e-6, &xx, &xy) == 1)
      useX = P[n - 3].x + 1e-5 < xx && xx < P[n - 1].x - 1e-6;
    if (!useX) {
      if (!insertPoint(&p, n - 1, midpoint(p.points[n - 2], p.points[n - 1]))) return -1;
    } else {
      const Vec3 X{xx, xy, 0};
      replaceKinks(&p, P[n - 3].x, X.x, false);
      const double oldX = P[n - 2].x;
      P[n - 3] = X;
      int r;
      if (oldX <= X.x) {
        replaceKinks(&p, oldX, X.x, true);
        r = moveOrInsert(table, index[1], X, index, &inserted);
      } else {
        r = insertSample(table, X.x, X.y, 1e-6, index, &inserted);
      }
      if (r != 1) return -1;
      P[n - 2] = midpoint(P[n - 3], P[n - 1]);
    }
    // Read again, because the branch that inserts a midpoint has raised the count and may have
    // moved the points.
    const int m = p.count;
    const Vec3 Pm = p.points[m - 2];
    if (insertSample(table, Pm.x, Pm.y, 0.1 * (p.points[m - 1].x - Pm.x), index, &inserted) != 1) return -1;
    touched = true;
  }

  *changed = inserted;
  // *changed is already set, so samples inserted into the table are reported even when the result
  // is 0.
  if (p.count < 4) return 0;  // no cubic over fewer than four points
  if (touched && rebuildKnots(&p) != 1) return -1;
  return 1;
}

// Result 1 can come with both output pointers null, namely when no kink pair exists or none could
// be placed; kinkCount is then 0.
int freeLineKinkRefine(const double* Para, int sampleCount, double slopeTol, FreeLinePolygon* polygon,
                       int** controlIndex, int** sampleIndex) {
  *controlIndex = *sampleIndex = nullptr;
  FreeLinePolygon& p = *polygon;
  if (p.kinkCount < 2 || !p.kinks) {
    p.kinkCount = 0;
    return 1;
  }
  p.kinkCount -= p.kinkCount % 2;  // entries come in pairs
  // Sorting puts equal entries side by side, which the sharing of matches below depends on. From
  // here on entries 0 and 1, 2 and 3 and so on are read as pairs.
  std::qsort(p.kinks, static_cast<size_t>(p.kinkCount), sizeof(double), freeLineCompareDouble);
  const size_t kc = static_cast<size_t>(p.kinkCount);
  int* ctrl = static_cast<int*>(memAllocZero(kc * sizeof(int)));
  int* samp = static_cast<int*>(memAllocZero(kc * sizeof(int)));
  if (!ctrl || !samp) {
    memFree(ctrl);
    memFree(samp);
    return -1;
  }
  // Each entry's control point and sample (within 1e-6); equal entries share them.
  for (int e = 0; e < p.kinkCount; ++e) {
    const double v = p.kinks[e];
    if (e > 0 && v == p.kinks[e - 1]) {
      ctrl[e] = ctrl[e - 1];
      samp[e] = samp[e - 1];
      continue;
    }
    ctrl[e] = samp[e] = -1;
    for (int c = 0; c < p.count && ctrl[e] < 0; ++c)
      if (std::fabs(p.points[c].x - v) <= 1e-6) ctrl[e] = c;
    for (int s = 0; s < sampleCount && samp[e] < 0; ++s)
      if (std::fabs(Para[s] - v) <= 1e-6) samp[e] = s;
  }
  // Pairs that cannot be placed are dropped.
  int kept = 0;
  for (int e = 0; e < p.kinkCount; e += 2) {
    // A pair stays only if both entries found a control point and a sample. The lists are
    // compacted in place, which works because kept does not run ahead of e.
    if (ctrl[e] < 0 || ctrl[e + 1] < 0 || samp[e] < 0 || samp[e + 1] < 0) continue;
    for (int k = 0; k < 2; ++k) {
      p.kinks[kept + k] = p.kinks[e + k];
      ctrl[kept + k] = ctrl[e + k];
      samp[kept + k] = samp[e + k];
    }
    kept += 2;
  }
  p.kinkCount = kept;

  bool added = false, ok = true;
  // Reports failure for a leg without length, whose direction is undefined; such a pair gets no
  // extra point.
  auto unit = [](const Vec3& from, const Vec3& to, Vec3* u) {
    const double l = std::hypot(to.x - from.x, to.y - from.y);
    if (!(l > 0.0)) return false;
    *u = {(to.x - from.x) / l, (to.y - from.y) / l, 0};
    return true;
  };
  // An inserted point moves those from its position on up by one, so the control indices follow.
  // Sample indices stay, as the table is not changed here.
  auto shiftFrom = [&](int at) {
    for (int e = 0; e < kept; ++e)
      if (ctrl[e] >= at) ++ctrl[e];
  };
  for (int e = 0; ok && e < kept; e += 2) {
    const int a = ctrl[e], b = ctrl[e + 1];
    // Both neighbours of the pair are needed to measure the turns.
    if (a < 1 || b < a || b + 1 >= p.count) continue;
    const Vec3* P = p.points;
    Vec3 before, leg, after;
    if (!unit(P[a - 1], P[a], &before) || !unit(P[a], P[b], &leg) || !unit(P[b], P[b + 1], &after)) continue;
    // The cross product of unit vectors is the sine of the turn, and this is what slopeTol is
    // compared with. From direction (1, 0) to (0.6, 0.8) it is 0.8.
    const double turnA = std::fabs(leg.x * before.y - leg.y * before.x);
    const double turnB = std::fabs(leg.x * after.y - leg.y * after.x);
    // A control point at a sample halfway along the leg beside the sharper turn.
    int at = -1, j = -1;
    Vec3 added3{0, 0, 0};
    // A sharper or equal turn at b puts the new point on the leg ending at a; the other branch,
    // for a sharper turn at a, uses the leg starting at b.
    if (turnB >= turnA && turnB > slopeTol) {
      const double mid = 0.5 * P[a - 1].x + 0.5 * P[a].x;
      j = samp[e];
      while (j > 0 && Para[j] > mid) --j;
      // The sample must lie strictly inside the leg, or the new point would coincide with an end.
      // For a leg from 10 to 20 with samples 10, 14, 18 and 20 the middle is 15 and sample 14 is
      // chosen.
      if (Para[j] <= mid && P[a - 1].x < Para[j] && Para[j] < P[a].x) {
        at = a;
        added3 = {Para[j], legValue(P[a - 1], P[a], Para[j]), 0};
      }
    } else if (turnA > turnB && turnA > slopeTol) {
      const double mid = 0.5 * P[b].x + 0.5 * P[b + 1].x;
      j = samp[e + 1];
      while (j < sampleCount - 1 && Para[j] < mid) ++j;
      if (Para[j] >= mid && P[b].x < Para[j] && Para[j] < P[b + 1].x) {
        at = b + 1;
        added3 = {Para[j], legValue(P[b], P[b + 1], Para[j]), 0};
      }
    }
    if (at < 0) continue;
    ok = insertPoint(&p, at, added3);
    if (ok) {
      shiftFrom(at);
      added = true;
    }
  }
  // One rebuild after the loop is enough, since the loop itself does not read the knots.
  if (ok && added) ok = rebuildKnots(&p) == 1;
  if (!ok || kept == 0) {
    memFree(ctrl);
    memFree(samp);
    return ok ? 1 : -1;
  }
  *controlIndex = ctrl;
  *sampleIndex = samp;
  return 1;
}

// Builds the new points and knots beside the old ones and swaps them in only when both exist, so a
// failure leaves the polygon and kinkControl untouched.
int freeLinePolygonRefine(FreeLinePolygon* polygon, const int range[2], double factor, double shortest,
                          int* kinkControl, int kinkCount) {
  FreeLinePolygon& p = *polygon;
  const int n = p.count;
  if (n < 2 || !p.points) return -1;
  const int from = range[0] > 1 ? range[0] : 1;
  const int to = range[1] < n ? range[1] : n;
  double sum = 0.0;
  for (int k = from; k < to; ++k) sum += dist2(p.points[k - 1], p.points[k]);
  const double mean = sum / (n - 1) * factor;

  // At most one midpoint per leg gives 2n - 1 points, so 2n entries suffice.
  auto* out = static_cast<Vec3*>(memAllocZero(static_cast<size_t>(2 * n) * sizeof(Vec3)));
  auto* added = static_cast<int*>(memAllocZero(static_cast<size_t>(n) * sizeof(int)));  // midpoints before point k
  if (!out || !added) {
    memFree(out);
    memFree(added);
    return -1;
  }
  int m = 0, before = 0;
  out[m++] = p.points[0];
  for (int k = 1; k < n; ++k) {
    const double len = dist2(p.points[k - 1], p.points[k]);
    if (range[0] <= k && k <= range[1] && len > mean && len > shortest) {
      out[m++] = midpoint(p.points[k - 1], p.points[k]);
      ++before;
    }
    // Running count of midpoints placed before point k. With four points and legs 1 and 3 split it
    // reads 0, 1, 1, 2, so a kink at point 3 moves to 5.
    added[k] = before;
    out[m++] = p.points[k];
  }
  double* knots = nullptr;
  int knotCount = 0;
  if (freeLineKnotVector(out, m, &knots, &knotCount, 0) != 1) {
    memFree(out);
    memFree(added);
    return -1;
  }
  // Entries outside 0 .. n - 1, such as -1 for no match, are left as they are.
  for (int e = 0; e < kinkCount; ++e)
    if (kinkControl[e] >= 0 && kinkControl[e] < n) kinkControl[e] += added[kinkControl[e]];
  memFree(p.points);
  memFree(p.knots);
  p.points = out;
  p.count = m;
  // Must equal the size allocated for out, because grow relies on room when points are inserted
  // later.
  p.room = 2 * n;
  p.knots = knots;
  p.knotCount = knotCount;
  memFree(added);
  return 1;
}
