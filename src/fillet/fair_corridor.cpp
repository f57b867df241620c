/*
 * Finds a short, smooth curve through a corridor given by a lower and an upper limit per sample.
 * freeLineFairCorridor narrows copies of the limits, has fairCorridorIterate shorten a curve
 * inside them, then lets fairSmoothInBand move it by at most the narrowing distance, so the room
 * taken off first is the room left for smoothing. The start curve comes from freeLineSplitLines,
 * which draws straight lines and splits those leaving the corridor, with the open stretches on an
 * IvStack. fairCorridorIterate and fairCorridorIterateInPlace share iterateCurve, but differ in
 * start curve, round limit and treatment of tiny slacks and duals.
 */
#include "fillet/fair_corridor.h"

#include "fillet/fair_band.h"
#include "fillet/freeline.h"
#include "fillet/freeline_geom.h"
#include "framework/mem.h"
#include "framework/messages.h"

#include <cmath>
#include <cstddef>

namespace {

double* newDoubles(size_t count) {
  return static_cast<double*>(memAllocZero(count * sizeof(double)));
}

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Both limits and both end indices are inclusive. The negated test makes a NaN count as outside.
bool insideRange(const double* lo, const double* up, const double* y, int from, int to) {
  for (int i = from; i <= to; ++i)
    if (!(lo[i] <= y[i] && y[i] <= up[i])) return false;
  return true;
}

// False for every v when lo >= up, which freeLineSplitValue relies on when its samples share no
// common band.
bool strictlyInside(double lo, double up, double v) { return lo < v && v < up; }

// Straight line from (x[s], y[s]) to (x[e], y[e]) over the samples between;
// the two ends keep their values exactly.
void drawLine(const double* x, double* y, int s, int e) {
  const double slope = freeLineSlope(x[s], y[s], x[e], y[e]);
  for (int j = s + 1; j < e; ++j) y[j] = y[s] + slope * (x[j] - x[s]);
}

// Each split pops one stretch and pushes two, so the stack grows by one per split until a stretch
// is accepted.
constexpr int kSplitStackSize = 100;
constexpr int kMaxPieceStarts = 3000;
// Tested only after the splitting has ended, so y already holds all the lines when this limit
// gives 0.
constexpr int kMaxPieces = 28;

}  // namespace

// ---- interval stack ----------------------------------------------------------

int ivStackInit(IvStack* stack, int16_t capacity) {
  // The stack is made empty before anything can fail, so ivStackFree may follow any outcome. With
  // capacity still 0, a push reports overflow instead of writing through the null pointer.
  stack->items = nullptr;
  stack->capacity = 0;
  stack->top = -1;
  if (capacity < 1) return 0;
  stack->items = static_cast<IvPair*>(memAllocZero(static_cast<size_t>(capacity) * sizeof(IvPair)));
  if (!stack->items) return -2;
  stack->capacity = capacity;
  return 0;
}

int ivStackPush(IvStack* stack, IvPair pair) {
  if (stack->top + 1 >= stack->capacity) {
    msgTraceValue(1, "* error: Iv stack overflow", 0.0);
    return -1;
  }
  ++stack->top;
  stack->items[stack->top] = pair;
  return 0;
}

int ivStackPop(IvStack* stack, IvPair* pair) {
  if (stack->top < 0) {
    msgTraceValue(1, "* error: Iv stack underflow", 0.0);
    return -1;
  }
  *pair = stack->items[stack->top];
  --stack->top;
  return 0;
}

int ivStackEmpty(const IvStack* stack) { return stack->top < 0 ? 1 : 0; }

void ivStackFree(IvStack* stack) {
  memFree(stack->items);
  stack->items = nullptr;
  stack->capacity = 0;
  stack->top = -1;
}

// ---- start curve -------------------------------------------------------------

void freeLineMidpoints(const double* lower, const double* upper, double* y, int n) {
  for (int i = 0; i < n; ++i) y[i] = freeLineMidpoint(lower[i], upper[i]);
}

int freeLineMidpointsNew(const double* lower, const double* upper, double** y, int n) {
  if (!y || n < 0) return -1;
  *y = newDoubles(static_cast<size_t>(n));
  if (!*y) return -1;
  freeLineMidpoints(lower, upper, *y, n);
  return 0;
}

// Each value is compared with its already adjusted predecessor, so a run of equal values
// alternates instead of descending: 5, 5, 5, 5 becomes 5, 4.9999, 5, 4.9999.
void freeLineSeparateEqual(double* y, int n) {
  for (int i = 1; i < n; ++i)
    if (std::fabs(y[i] - y[i - 1]) < 1e-5) y[i] -= 0.0001;
}

int freeLineSplitValue(const double* lower, const double* upper, double* y, int c, int j) {
  const double ya = y[0], yb = y[c - 1];
  const double eLo = ya < yb ? ya : yb;
  const double eHi = ya < yb ? yb : ya;
  // The common band runs from the highest lower limit to the lowest upper limit of the piece. A
  // level inside it suits all c samples; it is empty when bandHi <= bandLo.
  double bandLo = lower[0], bandHi = upper[0];
  for (int i = 1; i < c; ++i) {
    if (lower[i] > bandLo) bandLo = lower[i];
    if (upper[i] < bandHi) bandHi = upper[i];
  }
  double v = freeLineMidpoint(eLo, eHi);
  if (strictlyInside(bandLo, bandHi, v)) {
    y[j] = v;
    return 1;
  }
  // The ends' middle did not fit, so try the middle of the common band, or of sample j's own
  // limits when that band is empty. It is taken if it lies between the end values: ends 0 and 10
  // with band 1..4 reject 5 and take 2.5, code 2.
  v = bandHi > bandLo ? freeLineMidpoint(bandLo, bandHi) : freeLineMidpoint(lower[j], upper[j]);
  if (eLo <= v && v <= eHi) {
    y[j] = v;
    return 2;
  }
  int code;
  // The corridor lies above both ends, so the value stays as low as it can. Ends 0 and 2 with band
  // 1.8..6 give 2, code 3; ends 0 and 1 with band 2..6 give 0.9 * 2 + 0.1 * 6 = 2.4, code 5. The
  // last fallback uses only sample j's limits, because the weighted value of an empty common band
  // may miss them.
  if (v > eHi) {
    v = eHi;
    if (strictlyInside(bandLo, bandHi, v)) {
      code = 3;
    } else {
      v = 0.9 * bandLo + 0.1 * bandHi;
      if (strictlyInside(lower[j], upper[j], v)) {
        code = 5;
      } else {
        v = 0.9 * lower[j] + 0.1 * upper[j];
        code = 6;
      }
    }
  } else {
    v = eLo;
    if (strictlyInside(lower[j], upper[j], v)) {
      code = 7;
    } else {
      // The mirrored choice for a corridor below both ends leans towards the upper limit: band
      // 2..6 gives 0.2 + 5.4 = 5.6.
      v = 0.1 * bandLo + 0.9 * bandHi;
      if (strictlyInside(lower[j], upper[j], v)) {
        code = 8;
      } else {
        v = 0.1 * lower[j] + 0.9 * upper[j];
        code = 9;
      }
    }
  }
  y[j] = v;
  return code;
}

int16_t freeLineSplitLines(const double* Para, const double* lower, const double* upper,
                           double* y, int Count, int16_t withFillets) {
  // The caller must have set y[0] and y[Count-1]: they are the ends of the first line and are not
  // computed here.
  if (!Para || !lower || !upper || !y || Count < 1) return -1;
  double gap = 0.0;
  int k = freeLineMinGap(lower, upper, Count, &gap);
  if (gap < 0.0) return -3;
  IvStack stack;
  if (ivStackInit(&stack, kSplitStackSize) != 0) return -1;
  // The piece starts, for the corner fillets.
  int* starts = nullptr;
  if (withFillets) {
    // One entry more than the piece limit, because the end of the last piece is stored behind the
    // starts.
    starts = static_cast<int*>(memAllocZero((kMaxPieceStarts + 1) * sizeof(int)));
    if (!starts) {
      ivStackFree(&stack);
      return -1;
    }
  }
  auto finish = [&](int16_t result) {
    ivStackFree(&stack);
    memFree(starts);
    return result;
  };
  int pushed = 0;
  // Split first at the sample returned by freeLineMinGap, if at least three intervals remain on
  // either side; for Count 10 that means k from 3 to 6. The right part is pushed first so that the
  // left one is popped first. Pieces are therefore accepted from left to right, and starts is
  // ascending.
  if (k >= 3 && k <= Count - 4) {
    pushed = ivStackPush(&stack, IvPair{k, Count - k});
    y[k] = freeLineMidpoint(lower[k], upper[k]);
    if (pushed == 0) pushed = ivStackPush(&stack, IvPair{0, k + 1});
  } else {
    pushed = ivStackPush(&stack, IvPair{0, Count});
  }
  if (pushed != 0) return finish(-1);

  // Accepted pieces; the list of their starts holds at most 3000.
  int pieces = 0, lastEnd = 0;
  while (!ivStackEmpty(&stack)) {
    IvPair piece;
    if (ivStackPop(&stack, &piece) != 0) break;
    const int s = piece.start, m = piece.count;
    if (m < 2) break;
    const int e = s + m - 1;
    drawLine(Para, y, s, e);
    if (insideRange(lower, upper, y, s, e)) {
      if (pieces > kMaxPieceStarts - 1) return finish(0);
      if (starts) starts[pieces] = s;
      ++pieces;
      lastEnd = e;
      continue;
    }
    const double xm = 0.5 * (Para[s] + Para[e]);
    k = s + 1 + freeLineFindInterval(Para + s, m, xm);
    // A split sample needs two intervals on each side, otherwise the middle index is used. For s =
    // 0 and e = 10, k may be 2 to 8, else it becomes 5; a piece of three samples always splits at
    // its middle one.
    if (k - s < 2 || e - k < 2) k = (s + e) / 2;
    // Sample k belongs to both parts, so its value must be set before either line is drawn;
    // sharing it keeps the curve connected.
    freeLineSplitValue(lower + s, upper + s, y + s, m, k - s);
    if (ivStackPush(&stack, IvPair{k, e + 1 - k}) != 0 ||
        ivStackPush(&stack, IvPair{s, k + 1 - s}) != 0)
      return finish(-1);
  }
  if (pieces > kMaxPieces) return finish(0);
  if (!starts) return finish(1);
  // Every inner corner gets a fillet; the turns must stay within 30 degrees.
  starts[pieces] = lastEnd;
  for (int i = 1; i < pieces; ++i)
    freeLineCornerFillet(Para, lower, upper, y, Count, starts[i - 1], starts[i], starts[i + 1]);
  return finish(freeLineTurnCheck(Para, lower, upper, y, Count) == 1 ? 1 : 0);
}

// ---- the iteration -------------------------------------------------------------

int freeLineNarrowCorridor(const double* /*Para*/, double* lower, double* upper,
                           const double* /*Pout*/, int Count, double x, double* d) {
  if (x < 0.01 || x > 0.5) return -1;
  double gap = 0.0;
  freeLineMinGap(lower, upper, Count, &gap);
  // As x is at most 0.5, a corridor with a non-negative gap cannot invert. With x = 0.2, a
  // smallest gap of 5 gives a distance of 1 and leaves 3, while a gap of 40 counts as 10 and gives
  // 2.
  const double dist = x * (gap < 10.0 ? gap : 10.0);
  for (int i = 0; i < Count; ++i) {
    lower[i] += dist;
    upper[i] -= dist;
  }
  if (d) *d = dist;
  return 0;
}

int fairCorridorClamp(int n, double f, double* y, const double* lower, const double* upper,
                      double* zlo, double* zup) {
  // Samples are clamped one at a time because fairClampToBand returns just a count, and the duals
  // to reset belong to the moved samples.
  int moved = 0;
  for (int i = 0; i < n; ++i)
    if (fairClampToBand(1, f, y + i, lower + i, upper + i) > 0) {
      zlo[i] = 0.5;
      zup[i] = 0.5;
      ++moved;
    }
  return moved;
}

int fairCorridorStep(int n, const double* el, const double* eu, const double* zlo,
                     const double* zup, const double* dzlo, const double* dzup, const double* dy,
                     double* step, double* scratch) {
  // The fraction 0.85 keeps 15 percent of the tightest slack. If a slack of 0.2 with dy = -0.4
  // gives the smallest ratio, -2, the step is 0.85 / 2 = 0.425; the sample moves by 0.17 and 0.03
  // remains.
  return fairStepLength(n, el, eu, zlo, zup, dzlo, dzup, dy, 0.85, step, scratch);
}

int fairCorridorStepSafe(int n, const double* el, const double* eu, const double* zlo,
                         const double* zup, const double* dzlo, const double* dzup, const double* dy,
                         double* step, double* scratch) {
  fairStepLengthClamped(n, el, eu, zlo, zup, dzlo, dzup, dy, 0.85, step, scratch);
  return 0;
}

namespace {

// The interior-point iteration on y (the start curve, its free samples
// r .. Count-2): up to maxIter rounds. `safe` takes the slacks' reciprocals
// clamped (they never end the rounds) and the step by fairCorridorStepSafe.
// y always holds the last finite iterate. True when the fairing failed (a
// value driven out of the corridor, a degenerate interval, an iterate that
// stopped being finite or no working memory).
bool iterateCurve(const double* Para, const double* lower, const double* upper, double* y, int Count, int r,
                  int maxIter, bool safe) {
  const int nf = Count - 1 - r;  // free samples r .. Count-2
  const int nk = Count - 1;      // intervals
  const size_t unf = static_cast<size_t>(nf), unk = static_cast<size_t>(nk);
  // Eleven arrays of nf and the 2 nf of sym make 13 nf; l, o, w and diag take 4 nk. A new array
  // needs both a pointer below and a larger factor here.
  double* block = newDoubles(13 * unf + 4 * unk + 1);
  if (!block) return true;
  double* zlo = block;
  double* zup = zlo + unf;
  double* sl = zup + unf;
  double* su = sl + unf;
  double* el = su + unf;
  double* eu = el + unf;
  double* g = eu + unf;
  double* dy = g + unf;
  double* dzlo = dy + unf;
  double* dzup = dzlo + unf;
  double* scratch = dzup + unf;
  double* sym = scratch + unf;  // 2 nf
  double* l = sym + 2 * unf;
  double* o = l + unk;
  double* w = o + unk;
  double* diag = w + unk;  // tridiagonal H over samples 0 .. Count-2

  // Interval weights: the smallest interval counts as length 10.
  double hmin = Para[1] - Para[0];
  for (int k = 1; k < nk; ++k)
    if (Para[k + 1] - Para[k] < hmin) hmin = Para[k + 1] - Para[k];
  // The scale applies to the parameter but not to y, so it decides how strongly height differences
  // count in the length. Intervals 0.5 and 1 give c = 20 and squared lengths 100 and 400.
  const double c = hmin > 1e-9 ? 10.0 / hmin : 1000.0;
  for (int k = 0; k < nk; ++k) {
    const double ch = c * (Para[k + 1] - Para[k]);
    l[k] = ch * ch;
  }
  for (int i = 0; i < nf; ++i) zlo[i] = zup[i] = 1.0;

  double* yf = y + r;
  const double* lof = lower + r;
  const double* upf = upper + r;
  bool failed = false;
  // This value matters for a single free sample: the step rule leaves step unchanged for n < 2, so
  // each round then takes half of dy.
  double step = 0.5;
  for (int iter = 0; iter < maxIter && nf > 0; ++iter) {
    // The step rule should keep the samples inside, so a moved value means failure. In the first
    // round this also rejects a start curve whose free samples lie outside.
    if (fairCorridorClamp(nf, 0.1, yf, lof, upf, zlo, zup) > 0) {
      failed = true;
      break;
    }
    for (int i = 0; i < nf; ++i) {
      sl[i] = yf[i] - lof[i];
      su[i] = upf[i] - yf[i];
    }
    if (safe) {
      fairVecReciprocalClamped(nf, sl, el);
      // In the plain form a slack below 1e-16 ends the rounds without failure, and the curve
      // reached so far is kept.
      fairVecReciprocalClamped(nf, su, eu);
    } else if (fairVecReciprocal(nf, sl, el) != 0 || fairVecReciprocal(nf, su, eu) != 0) {
      break;
    }
    for (int k = 0; k < nk && !failed; ++k) {
      // The quantity being shortened is the sum of sqrt(l + dk^2). o is the reciprocal of each
      // term and w = l / (l + dk^2)^1.5 its second derivative; l = 100 and dk = 0 give 0.1 for
      // both.
      const double dk = y[k + 1] - y[k];
      const double den = l[k] + dk * dk;
      if (std::fabs(den) < 1e-13) {
        failed = true;
        break;
      }
      const double m = 1.0 / den;
      o[k] = std::sqrt(m);
      w[k] = l[k] * o[k] * m;
    }
    if (failed) break;
    // The length's Hessian (tridiagonal) plus the barrier terms on the free rows.
    diag[0] = w[0];
    for (int j = 1; j < nk; ++j) diag[j] = w[j - 1] + w[j];
    for (int i = 0; i < nf; ++i) {
      const int j = r + i;
      sym[i] = diag[j] + el[i] * zlo[i] + eu[i] * zup[i];
      // Couplings to fixed samples are left out because these do not move, while their intervals
      // still count in the diagonal and in g.
      sym[unf + i] = i + 1 < nf ? -w[j] : 0.0;
      // The gradient holds no dual terms: putting the dual steps below into the Newton equation
      // cancels zlo and zup on the right side and leaves only el * zlo and eu * zup on the
      // diagonal.
      g[i] = j == 0 ? (y[0] - y[1]) * o[0]
                    : (y[j] - y[j - 1]) * o[j - 1] + (y[j] - y[j + 1]) * o[j];
    }
    if (fairTridiagSolveSym(nf, sym, g, dy) != 0) break;
    fairVecScale(nf, -1.0, dy);
    if (!allFinite(dy, nf)) {
      failed = true;
      break;
    }
    for (int i = 0; i < nf; ++i) {
      // Linearised conditions that aim each product of slack and dual at zero. The upper one has
      // the opposite sign on dy because su shrinks as y grows.
      dzlo[i] = -zlo[i] * (1.0 + el[i] * dy[i]);
      dzup[i] = zup[i] * (-1.0 + eu[i] * dy[i]);
    }
    double dyMax = 0.0, dyMin = 0.0;
    fairVecArgMax(dy, nf, &dyMax);
    fairVecArgMin(dy, nf, &dyMin);
    // Both extremes are needed, as a small maximum alone could hide a large downward move. The
    // remaining tiny step is not applied.
    if (std::fabs(dyMax) < 1e-5 && std::fabs(dyMin) < 1e-5) break;
    // With dy near zero the step is about 0.85, so the dual of an inactive limit keeps some 15
    // percent per round and falls from 1 below 1e-16 in about twenty rounds. The plain form then
    // stops normally with the current curve; the safe form goes on.
    if (safe)
      fairCorridorStepSafe(nf, el, eu, zlo, zup, dzlo, dzup, dy, &step, scratch);
    else if (fairCorridorStep(nf, el, eu, zlo, zup, dzlo, dzup, dy, &step, scratch) != 0)
      break;
    // The step is taken only when it keeps the curve finite.
    for (int i = 0; i < nf; ++i) scratch[i] = yf[i] + step * dy[i];
    if (!allFinite(scratch, nf)) {
      failed = true;
      break;
    }
    fairVecCopy(nf, scratch, yf);
    fairVecAxpy(nf, step, dzlo, zlo);
    fairVecAxpy(nf, step, dzup, zup);
    if (step < 1e-5) break;
  }
  memFree(block);
  return failed;
}

// Inside wherever the curve is free; a fixed end may lie outside.
int16_t insideWhereFree(const double* lower, const double* upper, const double* y, int Count, int r) {
  for (int i = 0; i < Count; ++i) {
    const bool fixed = i == Count - 1 || (i == 0 && r == 1);
    if (!fixed && !(lower[i] <= y[i] && y[i] <= upper[i])) return 0;
  }
  return 1;
}

}  // namespace

int16_t fairCorridorIterate(const double* Para, const double* lower, const double* upper,
                            double* Pout, int Count, int16_t keepStart) {
  if (!Para || !lower || !upper || !Pout || Count < 2) return 0;
  const int r = keepStart ? 1 : 0;
  if (!std::isfinite(Pout[Count - 1]) || (r == 1 && !std::isfinite(Pout[0]))) return 0;

  double* y = nullptr;
  if (freeLineMidpointsNew(lower, upper, &y, Count) != 0) return 0;
  // Start curve: straight pieces (the midpoints when the splitting fails).
  if (freeLineSplitLines(Para, lower, upper, y, Count, 0) < 1) freeLineMidpoints(lower, upper, y, Count);
  // The separation may shift the last sample, so the fixed ends are written after it. They also
  // come after the splitting, whose lines therefore run between the midpoints of the end samples.
  freeLineSeparateEqual(y, Count);
  y[Count - 1] = Pout[Count - 1];
  if (r == 1) y[0] = Pout[0];

  int16_t result = 0;
  if (!iterateCurve(Para, lower, upper, y, Count, r, 100, false)) {
    fairVecCopy(Count, y, Pout);
    result = insideWhereFree(lower, upper, Pout, Count, r);
  }
  memFree(y);
  return result;
}

int16_t fairCorridorIterateInPlace(const double* Para, const double* lower, const double* upper, double* y,
                                   int n, int16_t keepStart) {
  if (!Para || !lower || !upper || !y || n < 2 || !allFinite(y, n)) return 0;
  const int r = keepStart ? 1 : 0;
  // The given curve is the start curve; its fixed ends keep their values.
  const double y0 = y[0], yE = y[n - 1];
  freeLineSeparateEqual(y, n);
  y[n - 1] = yE;
  if (r == 1) y[0] = y0;
  // A failure leaves the caller's y changed, since the iteration works directly on it.
  if (iterateCurve(Para, lower, upper, y, n, r, 1000, true)) return 0;
  return insideWhereFree(lower, upper, y, n, r);
}

int16_t freeLineFairCorridor(const double* Para, const double* Plower, const double* Pupper,
                             double* Pout, int Count, int16_t keepStart) {
  if (!Para || !Plower || !Pupper || !Pout || Count < 2) return 0;
  const size_t n = static_cast<size_t>(Count);
  double* block = newDoubles(4 * n);
  if (!block) return -1;
  double* lower = block;
  double* upper = lower + n;
  double* ref = upper + n;
  double* dist = ref + n;
  fairVecCopy(Count, Plower, lower);
  fairVecCopy(Count, Pupper, upper);
  double d = 0.0;
  freeLineNarrowCorridor(Para, lower, upper, Pout, Count, 0.2, &d);
  int16_t result = 0;
  if (fairCorridorIterate(Para, lower, upper, Pout, Count, keepStart) >= 1) {
    // The smoothing band is centred on this copy, as Pout receives the result. A sample inside the
    // narrowed limits can move by d either way and still meet the original ones.
    fairVecCopy(Count, Pout, ref);
    for (int i = 0; i < Count; ++i) dist[i] = d;
    result = fairSmoothInBand(Para, ref, dist, dist, Pout, Count);
    // The smoothing may move a kept start; success needs the whole curve inside.
    if (result == 1 && !(allFinite(Pout, Count) && freeLineInsideCorridor(Plower, Pupper, Pout, Count)))
      result = 0;
  }
  memFree(block);
  return result;
}
