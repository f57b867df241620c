/*
 * Draws a straight segment from each end of the curve into Pout and works out, per end, how far
 * the band between the bounds stays open. freeLineSplineEnds goes through fixed phases: band
 * reach, clip of both lines (the end line in a copy of Pout), separation of segments that cross,
 * copy back, then finishEnd for the start and after it for the end. An inserted sample shifts the
 * indices behind it, so *last and ends->index are updated with the insertion and must be read
 * afresh afterwards. The start and end variants share one body through the sign s, 1 walking up
 * and -1 walking down.
 */
#include "fillet/freeline_ends.h"

#include "fillet/freeline_geom.h"
#include "fillet/freeline_table.h"
#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr double kShortestSegment = 0.35;
constexpr double kLongestStep = 5.0;  // half the reference width 10
// Ten times wider than kFreeLineSteepX: a direction with x 0.02 is still clipped like a slanted
// one, but takes the steep step once the clip has left it no room.
constexpr double kSteepNoRoom = 0.05;

// Index of the end a step belongs to: 0 start (walking up), 1 end (walking down).
int endOf(int s) { return s > 0 ? 0 : 1; }

// The step of a steep end; s = 1 at the start (neighbour at +1), -1 at the
// end (neighbour at -1, negative step).
int steepStep(Vec2 V, double Y, double target, const double* Para, const double* Plower, const double* Pupper,
              double margin, int s, double* step, double* value) {
  if (!(V.y != 0.0) || !std::isfinite(V.x) || !std::isfinite(V.y)) return 0;
  double v;
  if (V.y > 0) {
    if (target - Y <= kShortestSegment || std::fabs(target - Y) > kLongestStep) {
      // With Y 0 and margin 1, an upper bound of 8 gives 7, which is held to 5; an upper bound of
      // 1.5 gives 0.5, less than 1 ahead, so the bound itself is taken.
      v = Pupper[0] - margin;
      if (v < Y + 1.0) v = Pupper[0];
      if (v > Y + kLongestStep) v = Y + kLongestStep;
    } else {
      v = target;
    }
  } else {
    if (target - Y >= -kShortestSegment || std::fabs(target - Y) > kLongestStep) {
      v = Plower[0] + margin;
      if (v > Y - 1.0) v = Plower[0];
      if (v < Y - kLongestStep) v = Y - kLongestStep;
    } else {
      v = target;
    }
  }
  double st = std::fabs(V.x / V.y) * std::fabs(v - Y);
  if (st > 0.005) st = 0.005;
  // Para points at the end sample, so the neighbour at Para[s] must exist. Halving the spacing
  // keeps the new sample strictly between the two: samples 0.004 apart turn a step of 0.005 into
  // 0.002, and equal parameters leave 0, which is refused below.
  const double spacing = std::fabs(Para[s] - Para[0]);
  if (spacing <= st) st = spacing * 0.5;
  if (!(st > 0.0)) return 0;
  *step = s * st;
  *value = v;
  return 1;
}

// The step along a non-steep end; s = 1 from the start sample upward, -1
// from the end sample downward.
int stepAlong(Vec2 V, double Y, double target, double fraction, const double* Para, const double* Pout, int i0,
              int i1, double tol, int s, int* pos, double* dx, double* dy) {
  if (!(s * (i1 - i0) > 0)) return 0;
  const double Dx = Para[i1] - Para[i0], Dy = Pout[i1] - Pout[i0];
  const double len = std::hypot(Dx, Dy);
  double sx = 0.0, sy = 0.0;
  // Only a target ahead in V's vertical sense can be reached along V. With V (0.8, 0.6), Y 0 and
  // target 3 the step is (4, 3), of length 5.
  const bool toward = ((target < Y && V.y < 0) || (target > Y && V.y > 0)) &&
                      std::fabs(target - Y) >= kShortestSegment;
  bool alongD = true;
  if (toward) {
    sy = target - Pout[i0];
    sx = sy * V.x / V.y;
    const double l = std::hypot(sx, sy);
    // A step along V that is too short, too high or longer than the segment is dropped for a share
    // of the chord from i0 to i1. A chord of (16, 12) with fraction 1 is cut to 5/12, a step of
    // about (6.67, 5).
    alongD = l < 1.0 || std::fabs(sy) > kLongestStep || l > len + 0.1;
    if (alongD) {
      if (std::fabs(Dy) * fraction > kLongestStep)
        fraction = kLongestStep / std::fabs(Dy);
      else if (len > kLongestStep)
        fraction = kLongestStep / len;
    }
  } else if (std::fabs(V.y) >= 0.1 || Dx == 0.0) {
    if (std::fabs(Dy) * fraction > kLongestStep) fraction = kLongestStep / std::fabs(Dy);
  } else if (s * Dx > 10.0) {
    // On a nearly flat direction the value hardly limits the step, so the parameter does: a chord
    // 20 long in parameter is cut to a quarter, 5.
    fraction = kLongestStep / std::fabs(Dx);
  }
  if (alongD) {
    sx = Dx * fraction;
    sy = Dy * fraction;
  }
  // The step must lead into the segment; this also keeps the division for ratio away from zero.
  if (!std::isfinite(sx) || !std::isfinite(sy) || !(s * sx > 0.0)) return 0;
  const double ratio = sy / sx;
  // A rise this small cannot order the samples by value, so the search below compares parameters
  // instead. The ratio is taken before, so it keeps the true slope.
  if (std::fabs(sy) <= 10.0 * tol) sy = 0.0;
  const double x0 = Para[i0], at = x0 + sx;
  // The last sample before the step point, walking back toward i0.
  auto before = [&](int p) {
    if (sy == 0.0) return s * (Para[p] - at) < -tol;
    return std::fabs((Para[p] - x0) * ratio) < std::fabs(sy) - tol;
  };
  int p = i1;
  while (p != i0 && !before(p)) p -= s;
  // Usual case: the step point lies clear of sample p, so a new sample fits there.
  if (std::fabs(Para[p] - at) >= tol) {
    *pos = p;
    *dx = sx;
    *dy = sy;
    return 1;
  }
  if (p == i0) return 0;  // the step point falls on the end sample itself
  int result;
  if (s * (at - Para[p]) <= 0.0) {
    if (std::fabs(Para[p - s] - Para[p]) < tol) {
      sx = Para[p] - s * tol - x0;
    } else {
      p -= s;
      sx = 0.5 * Para[p] + 0.5 * Para[p + s] - x0;
    }
    result = 1;
  } else {
    // On a steep line p can match the point within tol in parameter and still miss it by more than
    // tol in value: at slope 10, half a tol is 5 tol. Then p itself takes the step, and dy is
    // recomputed for its parameter.
    sx = Para[p] - x0;
    result = 2;
  }
  *pos = p;
  *dx = sx;
  *dy = sx * ratio;
  return result;
}

// Inserts (x, v) into the table with Eps set to eps for the call.
int insertWithEps(FreeLineTable* t, double x, double v, double eps) {
  // The caller's Eps is restored whatever the insertion returns. Any result but 1 becomes -1,
  // which the callers pass on unchanged as their own failure.
  const double saved = t->Eps;
  t->Eps = eps;
  const int r = freeLineTableInsert(t, x, v);
  t->Eps = saved;
  return r == 1 ? 1 : -1;
}

// Band reach of one end: the running band from that end and its level.
void bandReach(const FreeLineTable* t, int first, int last, int backwards, double G, double Y, const Vec2* V,
               FreeLineEnds* ends, int e) {
  const int n = last - first + 1;
  double value = 0.0;
  int at = 0;
  if (freeLineBandReach(t->Plower + first, t->Pupper + first, n, backwards, G, &ends->bottom[e], &ends->top[e],
                        &value, &at) == 1) {
    // The reach counts from the start of the passed range, hence the shift by first.
    ends->close[e] = first + at;
    ends->level[e] = value;
    return;
  }
  ends->close[e] = -1;
  // A curve that starts outside an open band and heads for it aims at the nearer edge: top 4, Y 6
  // and a falling V give level 4. Otherwise the middle of the band serves.
  if (V && Y > ends->top[e] && V->y < 0)
    ends->level[e] = ends->top[e];
  else if (V && Y < ends->bottom[e] && V->y > 0)
    ends->level[e] = ends->bottom[e];
  else
    ends->level[e] = freeLineMidpoint(ends->bottom[e], ends->top[e]);
}

// In a band that never closed, a rising direction aims at its top and a falling one at its bottom;
// a closed band or a horizontal direction uses the level.
double targetOf(const FreeLineEnds* ends, int e, const Vec2& V) {
  if (ends->close[e] < 0 && V.y > 0) return ends->top[e];
  if (ends->close[e] < 0 && V.y < 0) return ends->bottom[e];
  return ends->level[e];
}

// Where a segment has no room along its direction (its index is its own end
// sample): a first step inserted next to the end sample. s = 1 start, -1 end.
int noRoom(FreeLineTable* t, int s, double Y, const Vec2& V, double F, int side, int* last, FreeLineEnds* ends) {
  const int e = endOf(s);
  const int k = ends->index[e];
  double x, v;
  if (std::fabs(V.x) <= kSteepNoRoom) {
    double step = 0.0;
    const int ok = s > 0 ? freeLineSteepStartStep(V, Y, targetOf(ends, e, V), t->Para + k, t->Plower + k,
                                                  t->Pupper + k, F, side, &step, &v)
                         : freeLineSteepEndStep(V, Y, targetOf(ends, e, V), t->Para + k, t->Plower + k,
                                                t->Pupper + k, F, side, &step, &v);
    if (!ok) return 0;
    x = t->Para[k] + step;
    // Eps is set to half the step, so the new sample lies farther from sample k than Eps even when
    // the step is tiny.
    if (insertWithEps(t, x, v, std::fabs(step * 0.5)) != 1) return -1;
  } else {
    if (!freeLineEndPointOnMargin(t, side, k, Y, V, F, &x, &v)) return 0;
    if (insertWithEps(t, x, v, t->Eps) != 1) return -1;
  }
  // With samples 0 to 9, a start insertion takes index 1 and moves the end segment's index up by
  // one; an end insertion takes index 9 and pushes the old end sample to 10.
  ++*last;
  if (s > 0) {
    ends->index[0] = k + 1;
    ++ends->index[1];
  } else {
    ends->index[1] = *last - 1;
  }
  t->Pout[ends->index[e]] = v;
  ends->value[0] = t->Pout[ends->index[0]];
  ends->value[1] = t->Pout[ends->index[1]];
  ends->changed = 1;
  return 1;
}

// A segment with room: its end moved to the step point along its
// direction from the end sample k. s = 1 start, -1 end.
int withRoom(FreeLineTable* t, int s, int k, double Y, const Vec2& V, double fraction, int* last,
             FreeLineEnds* ends) {
  const int e = endOf(s);
  const double L = t->Para[k], M = t->Pout[k];
  int pos = ends->index[e];
  double dx = 0.0, dy = 0.0;
  const int r = s > 0 ? freeLineStartStep(V, Y, targetOf(ends, e, V), fraction, t->Para, t->Pout, k, pos, 1e-6,
                                          &pos, &dx, &dy)
                      : freeLineEndStep(V, Y, targetOf(ends, e, V), fraction, t->Para, t->Pout, k, pos, 1e-6,
                                        &pos, &dx, &dy);
  if (r == 2) {
    t->Pout[pos] = M + dy;
    ends->changed = 1;
  } else if (r == 1) {
    // A step point on the next sample's parameter takes that sample: a
    // second sample there would give the fairing two equal parameters.
    const int next = pos + s;
    // A new sample is worth its place only at a distance from its neighbours: for a sloped step
    // more than 0.1 in value from the next sample, for a flat one more than 0.1 in parameter from
    // the next and 0.05 from pos. Otherwise the next sample takes the step.
    const bool apart = next >= 0 && next < t->Count && std::fabs(t->Para[next] - (L + dx)) >= 1e-6 &&
                       ((dy != 0.0 && std::fabs(t->Pout[next] - (M + dy)) > 0.1) ||
                        (dy == 0.0 && std::fabs(t->Para[next] - (L + dx)) > 0.1 &&
                         std::fabs(t->Para[pos] - (L + dx)) > 0.05));
    if (apart) {
      if (insertWithEps(t, L + dx, M + dy, 0.5e-6) != 1) return -1;
      ++*last;
      if (s > 0) {
        ++pos;
        ++ends->index[1];
      }
      // At the end the new sample takes index pos: it lies before the old one.
      ends->changed = 1;
    } else if (next >= 0 && next < t->Count) {
      pos += s;
    }
  }
  // The start is finished first, so its index is final here and the end segment has to begin after
  // it.
  if (s < 0 && pos <= ends->index[0]) pos = ends->index[0] + 1;
  ends->index[e] = pos;
  // The value comes from the line through Y, not from the step. Dividing by V.x works because a
  // steep direction keeps its index on the end sample and goes to noRoom instead.
  const double v = Y + (t->Para[pos] - L) * V.y / V.x;
  ends->value[e] = v;
  // A segment that starts above the band and falls through its top raises the top just over Y: Y
  // 6, top 4 and v 3 give top 6.1.
  if (Y > ends->top[e] && V.y < 0 && v < ends->top[e]) ends->top[e] = Y + 0.1;
  if (Y < ends->bottom[e] && V.y > 0 && v < ends->bottom[e]) ends->bottom[e] = Y - 0.1;
  t->Pout[pos] = v;
  return 1;
}

// One end after the clip: no direction, no room, or room along it; then the
// segment's length check.
int finishEnd(FreeLineTable* t, int s, double Y, const Vec2* V, double F, int side, double fraction, int* first,
              int* last, FreeLineEnds* ends) {
  const int e = endOf(s);
  const int k = s > 0 ? *first : *last;
  if (!V) {
    ends->index[e] = k;
    ends->value[e] = Y;
    t->Pout[k] = Y;
    return 1;
  }
  const int r = ends->index[e] == k ? noRoom(t, s, Y, *V, F, side, last, ends)
                                    : withRoom(t, s, k, Y, *V, fraction, last, ends);
  if (r != 1) return r;
  // *last is read again because an insertion may have moved it. The length counts both axes, so a
  // steep step of 0.005 passes only if its value changes by about 0.35.
  const int end = s > 0 ? *first : *last, at = ends->index[e];
  if (std::hypot(t->Para[at] - t->Para[end], t->Pout[at] - t->Pout[end]) < kShortestSegment) return 0;
  return 1;
}

bool finiteVec(const Vec2* v) { return !v || (std::isfinite(v->x) && std::isfinite(v->y)); }

}  // namespace

// The side argument is not read: the sign of V.y already chooses the bound.
int freeLineSteepStartStep(Vec2 V, double Y, double target, const double* Para, const double* Plower,
                           const double* Pupper, double margin, int /*side*/, double* step, double* value) {
  return steepStep(V, Y, target, Para, Plower, Pupper, margin, 1, step, value);
}

int freeLineSteepEndStep(Vec2 V, double Y, double target, const double* Para, const double* Plower,
                         const double* Pupper, double margin, int /*side*/, double* step, double* value) {
  return steepStep(V, Y, target, Para, Plower, Pupper, margin, -1, step, value);
}

int freeLineStartStep(Vec2 V, double Y, double target, double fraction, const double* Para, const double* Pout,
                      int i0, int i1, double tol, int* pos, double* dx, double* dy) {
  return stepAlong(V, Y, target, fraction, Para, Pout, i0, i1, tol, 1, pos, dx, dy);
}

int freeLineEndStep(Vec2 V, double Y, double target, double fraction, const double* Para, const double* Pout,
                    int i0, int i1, double tol, int* pos, double* dx, double* dy) {
  return stepAlong(V, Y, target, fraction, Para, Pout, i0, i1, tol, -1, pos, dx, dy);
}

int freeLineEndPointOnMargin(const FreeLineTable* table, int side, int k, double Y, Vec2 V, double margin,
                             double* x, double* y) {
  // The neighbour is taken on the side V points to, so span has the sign of V.x and t below is a
  // positive share of the interval.
  const int d = V.x > 0 ? 1 : -1;
  if (!table || k < 0 || k >= table->Count || k + d < 0 || k + d >= table->Count) return 0;
  const double span = table->Para[k + d] - table->Para[k];
  if (!(span != 0.0)) return 0;
  double L0, L1;
  if (side == 0) {
    L0 = table->Plower[k] + margin;
    L1 = table->Plower[k + d] + margin;
    if (L0 < Y - kLongestStep) L0 = Y - kLongestStep;
    if (!(Y > L0)) return 0;
  } else {
    L0 = table->Pupper[k] - margin;
    L1 = table->Pupper[k + d] - margin;
    if (L0 > Y + kLongestStep) L0 = Y + kLongestStep;
    if (!(L0 > Y)) return 0;
  }
  // Setting Y + s * V.y equal to the margin line at s * V.x gives this denominator. With Y 2, a
  // level margin line at 1, V (0.8, -0.6) and span 4, den is 0.6, s 1.67 and t 0.33.
  const double den = (L1 - L0) * V.x / span - V.y;
  if (!(std::fabs(den) >= 0.001)) return 0;
  const double s = (Y - L0) / den;
  if (!(s >= 0.99)) return 0;
  const double t = s * V.x / span;
  if (!(t >= 0.0 && t <= 1.0)) return 0;
  *x = table->Para[k] + s * V.x;
  *y = Y + s * V.y;
  return 1;
}

int freeLineSplineEnds(FreeLineTable* table, double Ys, const Vec2* Svec, int hasStart, double Ye,
                       const Vec2* Evec, int hasEnd, double F, double G, int* first, int* last,
                       FreeLineEnds* ends) {
  *ends = FreeLineEnds{};
  if (!table || !first || !last || *first < 0 || *last >= table->Count || *first >= *last) return 0;
  if (!std::isfinite(Ys) || !std::isfinite(Ye) || !std::isfinite(F) || !std::isfinite(G) || !finiteVec(Svec) ||
      !finiteVec(Evec))
    return 0;
  const Vec2* S = hasStart ? Svec : nullptr;
  const Vec2* E = hasEnd ? Evec : nullptr;
  FreeLineTable* t = table;

  bandReach(t, *first, *last, 0, G, Ys, S, ends, 0);
  bandReach(t, *first, *last, 1, G, Ye, E, ends, 1);

  const int n = t->Count;
  // The end line is drawn in a copy taken before the start line, so that neither line overwrites
  // the other where they overlap.
  auto* P2 = static_cast<double*>(memAllocZero(static_cast<size_t>(n) * sizeof(double)));
  if (!P2) return -1;
  std::memcpy(P2, t->Pout, static_cast<size_t>(n) * sizeof(double));

  double fraction = 1.0;
  int sideS = 0, sideE = 0;
  ends->index[0] = *first;
  ends->index[1] = *last;
  ends->value[0] = Ys;
  ends->value[1] = Ye;
  int result = 1;
  if (S) {
    if (S->x > kFreeLineSteepX) {
      const int r = freeLineClipLine(t->Para, t->Plower, t->Pupper, t->Pout, F, Ys, *S, *first, *last,
                                     &ends->value[0], &ends->index[0], &sideS);
      if (r < 0) result = 0;
      if (r == 0 && ends->index[0] == *last) {
        t->Pout[*last] = Ye;  // the line stays inside to the last sample
        fraction = 0.5;
      } else if (r == 0) {
        ends->index[0] = *first;  // the line leaves without the margin: no room
      }
    } else {
      // A steep direction is not clipped. Its index stays on the end sample, which sends it to
      // noRoom, and the side is the bound it heads for.
      sideS = S->y > 0 ? 1 : 0;
    }
  }
  if (result && E) {
    if (-E->x > kFreeLineSteepX) {
      const int r = freeLineClipLine(t->Para, t->Plower, t->Pupper, P2, F, Ye, *E, *last, *first,
                                     &ends->value[1], &ends->index[1], &sideE);
      if (r < 0) result = 0;
      if (r == 0 && ends->index[1] == *first) {
        t->Pout[*first] = Ys;
        P2[*first] = Ys;  // the start value stays when the end line is copied back
        fraction = 0.5;
      } else if (r == 0) {
        ends->index[1] = *last;
      }
    } else {
      sideE = E->y > 0 ? 1 : 0;
    }
  }
  // Segments that meet or cross are parted at the middle: indices 7 and 4 become 5 and 6. If the
  // start line ran to the last sample, the split goes next to the end, except that a steep end
  // keeps its own sample.
  if (result && S && E && ends->index[1] <= ends->index[0]) {
    if (ends->index[0] < *last) {
      ends->index[0] = (ends->index[0] + ends->index[1]) / 2;
      ends->index[1] = ends->index[0] + 1;
    } else {
      ends->index[0] = S->x <= kFreeLineSteepX ? *first : *last - 2;
      ends->index[1] = -E->x <= kFreeLineSteepX ? *last : *last - 1;
    }
    if (ends->index[0] < *first) ends->index[0] = *first;
    ends->value[0] = t->Pout[ends->index[0]];
    ends->value[1] = P2[ends->index[1]];
    fraction = 1.0;
  }
  // Pout keeps the start line below index[1] and takes the end line from there on.
  if (result)
    for (int k = ends->index[1]; k < n; ++k) t->Pout[k] = P2[k];
  memFree(P2);
  if (!result) return 0;

  // The start must come first: its insertion shifts *last and index[1], which the end then uses.
  int r = finishEnd(t, 1, Ys, S, F, sideS, fraction, first, last, ends);
  if (r == 1) r = finishEnd(t, -1, Ye, E, F, sideE, fraction, first, last, ends);
  return r;
}
