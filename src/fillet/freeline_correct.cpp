/*
 * Improves a faired curve by moving the corridor bounds where the curve touches them and fairing
 * again inside the moved bounds. freeLineSplineCorrect fairs a first curve in a narrowed corridor,
 * lets freeLineContactCorrect shift a working copy of the bounds, fairs Pout in it, and repeats
 * this once with a finer margin. freeLineEndDirectionCorrect bends the two ends of Pout toward
 * given directions, the start before the end, because the end side needs to know which stretch the
 * start side left. The results share one scale: 1 success, 0 no usable curve, -1 no memory.
 */
#include "fillet/freeline_correct.h"

#include "fillet/fair_corridor.h"
#include "fillet/freeline_geom.h"
#include "fillet/freeline_subfair.h"
#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

// The measure is a mean sine of the slope angle, so 0.7 corresponds to a rise of about 0.98 per
// unit of parameter.
constexpr double kSteepMeasure = 0.7;

double minOf(double a, double b) { return a < b ? a : b; }
double maxOf(double a, double b) { return a > b ? a : b; }

// Touching runs of y in [lower, upper] as (first, last, kind, clearance).
struct Runs {
  // Entries r and r + 1 hold the first and last sample of a run; kind and clear are read at r. The
  // indices count from the pointers given to find, so a caller that passes shifted arrays must add
  // its offset.
  int* index = nullptr;
  // Points into the second half of the index block, so it is not freed on its own.
  int* kind = nullptr;
  double* clear = nullptr;
  int count = 0;  // entries, two per run
  int room = 0;

  bool allocate(int n) {
    room = 2 * n + 2;
    index = static_cast<int*>(memAllocZero(2 * static_cast<size_t>(room) * sizeof(int)));
    clear = static_cast<double*>(memAllocZero(static_cast<size_t>(room) * sizeof(double)));
    // After a failure the caller still has to call release, which returns whichever block was
    // obtained.
    if (!index || !clear) return false;
    kind = index + room;
    return true;
  }
  // There is no destructor, so each return path after allocate has to call this exactly once.
  void release() {
    memFree(index);
    memFree(clear);
  }
  void find(int merge, const double* lower, const double* upper, const double* y, int n, double tol) {
    double smallest, largest, mean;
    count = 0;
    freeLineTouchRuns(merge, lower, upper, y, n, tol, 0.005, &smallest, &largest, &mean, index, kind, &count, clear,
                      room);
  }
};

// The sub-interval fairing of arr over samples lo .. hi with both ends held:
// 1 success, 0 failure (also fewer than two samples), -1 no memory.
int fairRange(const FreeLineTable* t, const double* lower, const double* upper, double* arr, int lo, int hi) {
  const int m = hi - lo + 1;
  if (m < 2) return 0;
  // Both samples are held ends, so there is nothing to move and the range counts as done.
  if (m == 2) return 1;
  const int r = freeLineFairSubIntervals(t->Para + lo, lower + lo, upper + lo, arr + lo, m, 1);
  return r >= 1 ? 1 : (r < 0 ? -1 : 0);
}

// One end of the direction correction; s = 1 the start, -1 the end. from is
// where the stretch left by the start side begins.
int correctEnd(FreeLineTable* t, int s, int first, int last, int from, double Y, const Vec2& V, const double* nlo,
               const double* nup, double* clo, double* cup, int index[2], const double* A, double* B,
               bool* sameSide) {
  // k0 is the end sample and k1 its inner neighbour. The directions of curve A and of Pout are
  // both taken along this inward step, so on the end side its x part is negative.
  const double* x = t->Para;
  double* P = t->Pout;
  const int k0 = s > 0 ? first : last, k1 = k0 + s;
  const int e = s > 0 ? 0 : 1;
  const int s1 = freeLineTurnSign(V.x, V.y, x[k1] - x[k0], A[k1] - A[k0], 0.01);
  const int s2 = freeLineTurnSign(V.x, V.y, x[k1] - x[k0], P[k1] - P[k0], 0.01);

  *sameSide = s1 * s2 > 0 || s1 == 0 || s2 == 0;
  if (*sameSide) {
    // B is faired only over the stretch that may be copied: from the start index on the start
    // side, from the stretch's beginning on the end side.
    const int lo = s > 0 ? index[0] : from, hi = index[1];
    const int r = fairRange(t, clo, cup, B, lo, hi);
    if (r != 1) return r;
    // Curve B from the segment's end up to where the two curves cross or touch.
    const int stop = s > 0 ? hi : lo;
    // The copy walks inward and stops where B - Pout changes sign, so the join lies at a crossing.
    // With differences 0.3 and then -0.1, the second sample keeps its Pout value.
    for (int k = index[e];; k += s) {
      const double dk = B[k] - P[k];
      P[k] = B[k];
      if (k == stop) break;
      const double dn = B[k + s] - P[k + s];
      if (dn == 0.0 || dk * dn < 0.0) {
        // The next sample is so close to the crossing that taking B there as well avoids a tiny
        // step.
        if (std::fabs(dn) < 0.0001) P[k + s] = B[k + s];
        break;
      }
    }
    P[index[e]] = B[index[e]];
    return 1;
  }

  // The faired curve leaves on the other side of the direction: the line
  // along it is clipped against the curve.
  const int s3 = freeLineTurnSign(x[k1] - x[k0], A[k1] - A[k0], x[k1] - x[k0], P[k1] - P[k0], 0.01);
  const int n = t->Count;
  auto* scratch = static_cast<double*>(memAllocZero(static_cast<size_t>(n) * sizeof(double)));
  Runs runs;
  if (!scratch || !runs.allocate(last - first + 1)) {
    memFree(scratch);
    runs.release();
    return -1;
  }
  // Pout itself serves as one of the two bounds of the clip, so the line is worked out on a copy.
  std::memcpy(scratch, P, static_cast<size_t>(n) * sizeof(double));
  // The line may run between the faired curve and the narrowed bound on its far side. The test is
  // reversed on the end side because the inward step points to smaller x there.
  const bool curveBelow = s > 0 ? s3 < 1 : !(s3 < 1);
  const double* lower = curveBelow ? P : nlo;
  const double* upper = curveBelow ? nup : P;
  double value = 0.0;
  int at = k0, side = 0;
  const int clip = freeLineClipLine(x, lower, upper, scratch, 0.0, Y, V, k0, s > 0 ? last : first, &value, &at,
                                    &side);
  memFree(scratch);
  if (clip < 1) {
    runs.release();
    return 0;
  }
  // The index is updated before the later steps can fail, so a result of 0 can still leave it
  // changed.
  index[e] = at;
  runs.find(1, clo + first, cup + first, P + first, last - first + 1, 0.01);
  if (runs.count < 2) {
    runs.release();
    return 0;
  }
  // The start side uses the first touching run, the end side the last one.
  const int r0 = s > 0 ? 0 : runs.count - 2;
  const int rs = first + runs.index[r0], rt = first + runs.index[r0 + 1], kind = runs.kind[r0];
  runs.release();
  double* bound = kind == 1 ? clo : cup;
  const double* narrowed = kind == 1 ? nlo : nup;
  // The bound is set 0.05 outside the direction line, below it for a lower bound and above it for
  // an upper one, so the line itself stays admissible.
  const double shift = kind == 1 ? -0.05 : 0.05;
  const double mid = freeLineMidpoint(x[rs], x[rt]);
  // V.x must not be zero.
  const double slope = V.y / V.x;
  bool pinned = false;
  if (s > 0) {
    const double x0 = minOf(mid, x[index[0]]);
    const int lim = rt < index[0] ? rt : index[0];
    for (int k = first; k <= lim; ++k) {
      // Only one sample is tied to the direction line, the others return to the narrowed bound.
      // With x = k, first = 0, run 2 to 6 and index[0] = 5, x0 is 4 and lim is 5: sample 4 is
      // pinned, samples 0 to 3 and 5 are not.
      if (!pinned && k >= rs && x[k] >= x0 - 0.1) {
        bound[k] = P[first] + (x[k] - x[first]) * slope + shift;
        pinned = true;
      } else {
        bound[k] = narrowed[k];
      }
    }
    index[0] = lim;
    return fairRange(t, clo, cup, P, first, last);
  }
  // Mirror of the start side, scanning down from last: the pin is sought at the larger of the
  // run's middle and the end index.
  const double x0 = maxOf(mid, x[index[1]]);
  const int lim = rs > index[1] ? rs : index[1];
  for (int k = last; k >= lim; --k) {
    if (!pinned && k <= rt && x[k] <= x0 + 0.1) {
      bound[k] = P[last] + (x[k] - x[last]) * slope + shift;
      pinned = true;
    } else {
      bound[k] = narrowed[k];
    }
  }
  index[1] = lim;
  // Fairing begins at from, so a stretch that the start side took from curve B stays as it is.
  return fairRange(t, clo, cup, P, from, last);
}

}  // namespace

// Averages |rise| / length over up to five chords, each drawn from sample i itself, and stops once
// a chord spans 5 in parameter. With samples 2 apart it uses chords of 2, 4 and 6. A constant
// slope of 1 gives about 0.707, and the last sample gives 0.
double freeLineSlopeMeasure(const double* Para, const double* bound, int n, int i) {
  double sum = 0.0;
  int visited = 0;
  for (int j = 1; j <= 5 && i + j <= n - 1; ++j) {
    const double e = Para[i + j] - Para[i], d = bound[i + j] - bound[i];
    const double len = std::hypot(e, d);
    sum += len > 0.0 ? std::fabs(d) / len : 0.0;
    ++visited;
    if (e >= 5.0) break;
  }
  return visited > 0 ? sum / visited : 0.0;
}

// Works on the bounds, not on the curve: at chosen samples of each touching run the touched bound
// is moved past the curve into the corridor, so that the next fairing has to leave it. Missing
// input returns 1 with the bounds unchanged; -1 means no memory.
int freeLineContactCorrect(const double* Para, double* lower, double* upper, const double* curve,
                           const double* lower2, const double* upper2, const double* curve2, int n, double bandTop,
                           double bandBottom, double level, double e, double f, double Mindist) {
  if (!Para || !lower || !upper || !curve || n < 1) return 1;
  const size_t un = static_cast<size_t>(n);
  auto* block = static_cast<double*>(memAllocZero(4 * un * sizeof(double)));
  Runs runs;
  if (!block || !runs.allocate(n)) {
    memFree(block);
    runs.release();
    return -1;
  }
  // The original bounds are kept because slopes are measured on them and later steps compare with
  // or restore them.
  double* L0 = block;
  double* U0 = L0 + un;
  double* cand = U0 + un;   // the candidate value of every sample of a run
  double* dRef = cand + un;  // the reference distance after every sample
  std::memcpy(L0, lower, un * sizeof(double));
  std::memcpy(U0, upper, un * sizeof(double));

  double minGap, largest, mean;
  freeLineGapStats(lower, upper, n, &minGap, &largest, &mean);
  // Staying below half of minGap keeps the touch zones of the two bounds apart: a gap of 0.1 with
  // e = 0.05 gives 0.045.
  const double tol = minOf(0.45 * minGap, e);
  // With a second corridor and curve, touches are looked up there while the corrections still go
  // into lower and upper.
  const bool triple = lower2 && upper2 && curve2;
  if (triple)
    runs.find(0, lower2, upper2, curve2, n, tol);
  else
    runs.find(1, lower, upper, curve, n, tol);

  bool anyChanged = false, lastSteep = false;
  for (int r = 0; r + 1 < runs.count; r += 2) {
    const int s = runs.index[r], t = runs.index[r + 1], side = runs.kind[r];
    const double c = runs.clear[r];
    double* B = side == 1 ? lower : upper;
    const double* B0 = side == 1 ? L0 : U0;
    // The sign points from the touched bound into the corridor, so one set of formulas serves both
    // sides.
    const double sgn = side == 1 ? 1.0 : -1.0;
    const bool longRun = Para[t] - Para[s] > 1.0;
    // A long run is pinned from its first sample onward, a short one only at its middle sample.
    int pin = longRun ? s : (s + t) / 2;
    bool steepSeen = false;
    double steepAt = 0.0;
    int anchor = s, ref = s;
    double vAnchor = 0.0, vRef = 0.0, dAnchor = 0.0;
    for (int i = s; i <= t; ++i) {
      const double orig = B[i];
      const bool steep = freeLineSlopeMeasure(Para, B0, n, i) > kSteepMeasure;
      lastSteep = steep;
      // The margin is the share f of the clearance with a small floor, and the clearance counts as
      // 10 at most. For f = 0.1, c = 4 gives 0.4, c = 0.005 gives 0.004 and c = 20 gives 1.
      const double m = c <= 10.0 ? maxOf(c * f, minOf(0.01, 0.8 * c)) : maxOf(10.0 * f, 0.01);
      const double m2 = !steep && c <= 10.0 ? c : m;
      double v = curve[i] + sgn * m;
      bool set = i == pin;
      if (c <= 10.0 && steep) {
        // Steep samples are pinned every 5 in parameter from the run's first steep one.
        if (!steepSeen) {
          steepSeen = true;
          steepAt = Para[i];
        } else if (Para[i] > steepAt + 5.0) {
          set = true;
        }
        if (set) steepAt = Para[i];
      }
      if (set) B[i] = v;
      // Tested after the bound was written, so it sees the new gap. If less than e is left, the
      // candidate is rebuilt with m2, which is the full clearance on flat samples, and a pinned
      // bound takes it.
      const bool noRoom = side == 1 ? upper[i] - e <= lower[i] : lower[i] + e >= upper[i];
      if (noRoom) {
        v = curve[i] + sgn * m2;
        if (i == pin) B[i] = v;
      }
      cand[i] = v;
      const bool changed = std::fabs(B[i] - orig) > 0.001;
      anyChanged = anyChanged || changed;
      const double d = std::fabs(v - orig);
      if (i == s) {
        vAnchor = vRef = v;
        dAnchor = dRef[i] = d;
      } else {
        dRef[i] = dRef[i - 1];
        // The original bound reaches further into the corridor here than at the sample before, so
        // this sample becomes the reference that a straight chord might fail to clear.
        const bool rises = side == 1 ? orig > B[i - 1] : orig < B[i - 1];
        if (rises) {
          ref = i;
          vRef = orig;
          dRef[i] = d;
        }
        bool move = false, setPrev = false;
        // The test needs a reference strictly between the anchor and this sample. lv is the height
        // at the reference of the chord between the two candidate values.
        if (ref != anchor && ref != i) {
          const double span = Para[i] - Para[anchor];
          const double lv = span != 0.0 ? vAnchor + (v - vAnchor) * (Para[ref] - Para[anchor]) / span : v;
          const double room = std::fabs(curve[i] - B[i]);
          // Anchor value 1 at parameter 0 and candidate 1.4 at 4 give lv = 1.2 at 2. If the
          // original lower bound there is 1.5, the chord cuts through it, so the previous sample
          // is pinned as well.
          if (sgn * (lv - vRef) < 0.5 * minOf(minOf(d, dAnchor), room)) move = setPrev = true;
        }
        if (changed) move = true;
        if (move) {
          // The check restarts at the previous sample. With ref equal to anchor it stays off until
          // the bound rises again.
          anchor = i - 1;
          vAnchor = vRef;
          dAnchor = dRef[i - 1];
          ref = anchor;
          if (setPrev) B[i - 1] = cand[i - 1];
        }
      }
      if (i == pin && i < t && longRun) {
        // Pins lie at least Mindist apart, except that the run's last sample always gets one:
        // parameters 0 to 4 in steps of 1 with Mindist 2.5 pin 0, 3 and 4.
        int j = i + 1;
        while (j < t && Para[j] < Para[i] + Mindist) ++j;
        pin = j;
      }
    }
  }

  if (runs.count > 0) {
    // Of neighbouring corrected samples only the last keeps its correction.
    auto keepLast = [&](double* bound, const double* orig) {
      bool prev = std::fabs(bound[0] - orig[0]) > 0.001;
      for (int i = 1; i < n; ++i) {
        const bool here = std::fabs(bound[i] - orig[i]) > 0.001;
        // prev records the state before any restoring, so of corrected samples 3, 4 and 5 only 5
        // stays corrected.
        if (here && prev) bound[i - 1] = orig[i - 1];
        prev = here;
      }
    };
    keepLast(upper, U0);
    keepLast(lower, L0);
  }
  if (!triple && runs.count == 0) {
    // The curve touches nothing and both ends lie inside the band, so the corridor is replaced by
    // the constant band.
    if (bandBottom < curve[0] && curve[0] < bandTop && bandBottom < curve[n - 1] && curve[n - 1] < bandTop) {
      double lo = bandBottom, up = bandTop;
      // A band narrower than e is widened by e on both sides: a width of 0.02 becomes 0.12 for e =
      // 0.05.
      if (up - lo < e) {
        lo -= e;
        up += e;
      }
      for (int i = 0; i < n; ++i) {
        lower[i] = lo;
        upper[i] = up;
      }
    }
  } else if (!triple && !anyChanged) {
    // There were touches, but no bound moved by more than 0.001, so the whole corridor is
    // tightened instead, up to three times as much on steep parts. For g = 0.4 and a measure of
    // 0.5 the shift is 0.8. A steep last sample switches to a uniform shift.
    const double k = lastSteep ? 0.0 : 2.0;
    const double g = minOf(minGap, 10.0) * f;
    for (int i = 0; i < n; ++i) {
      lower[i] = L0[i] + (k * freeLineSlopeMeasure(Para, L0, n, i) + 1.0) * g;
      upper[i] = U0[i] - (k * freeLineSlopeMeasure(Para, U0, n, i) + 1.0) * g;
      if (lower[i] + e >= upper[i]) {
        // Where tightening leaves no more than e, both bounds move a quarter of the way toward the
        // level clamped between them, which keeps 75 percent of the gap. If that is still too
        // narrow, the originals return.
        const double lvl = level < L0[i] ? L0[i] : (level > U0[i] ? U0[i] : level);
        lower[i] = 0.75 * L0[i] + 0.25 * lvl;
        upper[i] = 0.75 * U0[i] + 0.25 * lvl;
        if (lower[i] + e >= upper[i]) {
          lower[i] = L0[i];
          upper[i] = U0[i];
        }
      }
    }
  }
  memFree(block);
  runs.release();
  return 1;
}

// Both ends of curveA and Pout are held during fairing, so they must be set before the call. nlo
// and nup must hold the corridor on entry.
int freeLineSplineCorrect(FreeLineTable* table, int first, double /*minGap*/, double Mindist, double bandBottom,
                          double bandTop, double level, double fraction, double* nlo, double* nup, double* curveA,
                          double* clo, double* cup) {
  if (!table || !nlo || !nup || !curveA || !clo || !cup || first < 0 || first > table->Count - 2) return 0;
  const int n = table->Count - first;
  const double* x = table->Para + first;
  double* P = table->Pout;
  const int last = table->Count - 1;
  freeLineNarrowCorridor(x, nlo + first, nup + first, nullptr, n, 0.1, nullptr);
  const int r1 = fairRange(table, nlo, nup, curveA, first, last);
  // Only a lack of memory stops here; a failed first fairing still goes on with curveA as it
  // stands.
  if (r1 < 0) return -1;
  // The corrections go into clo and cup, because the second pass still needs the uncorrected nlo
  // and nup to find touches.
  std::memcpy(clo + first, nlo + first, static_cast<size_t>(n) * sizeof(double));
  std::memcpy(cup + first, nup + first, static_cast<size_t>(n) * sizeof(double));
  if (freeLineContactCorrect(x, clo + first, cup + first, curveA + first, nullptr, nullptr, nullptr, n, bandTop,
                             bandBottom, level, 0.05, fraction, Mindist) < 0)
    return -1;
  const int r2 = fairRange(table, clo, cup, P, first, last);
  if (r2 < 0) return -1;
  if (r2 < 1) return 0;
  // Without a successful first fairing the single correction is kept as the result.
  if (r1 < 1) return 1;
  // The second pass looks for touches of the new Pout in the narrowed corridor and adds to the
  // bounds already corrected, with a tenth of the margin share.
  if (freeLineContactCorrect(x, clo + first, cup + first, P + first, nlo + first, nup + first, P + first, n,
                             bandTop, bandBottom, level, 0.05, fraction * 0.1, Mindist) < 0)
    return -1;
  return fairRange(table, clo, cup, P, first, last);
}

// A side without its flag or vector is skipped, so with neither the result is 1 and nothing
// changes. index[0] and index[1] must be ordered and lie within first to last; they may be moved.
int freeLineEndDirectionCorrect(FreeLineTable* table, int first, int last, double Ys, const Vec2* Svec,
                                int hasStart, double Ye, const Vec2* Evec, int hasEnd, const double* nlo,
                                const double* nup, double* clo, double* cup, int index[2], double* curveA,
                                double* curveB) {
  if (!table || !nlo || !nup || !clo || !cup || !curveA || !curveB || first < 0 || last >= table->Count ||
      last - first < 1 || index[0] < first || index[1] > last || index[0] > index[1])
    return 0;
  // from stays at first when the start side clipped a line, because that path has refaired the
  // whole stretch.
  int from = first;
  if (hasStart && Svec) {
    bool same = false;
    const int r =
        correctEnd(table, 1, first, last, first, Ys, *Svec, nlo, nup, clo, cup, index, curveA, curveB, &same);
    if (r != 1) return r;
    // The stretch left by the start side: from the start index when curve B was taken.
    if (same) from = index[0];
  }
  if (hasEnd && Evec) {
    bool same = false;
    const int r =
        correctEnd(table, -1, first, last, from, Ye, *Evec, nlo, nup, clo, cup, index, curveA, curveB, &same);
    // A failure here does not undo the start side, whose changes to Pout and the index remain.
    if (r != 1) return r;
  }
  return 1;
}
