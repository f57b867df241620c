/*
 * Fairs a curve by working down a stack of sample ranges instead of recursing. A range is popped
 * and faired in place, the samples where the result touches the corridor are gathered as runs, and
 * the stretches between those runs go back on the stack. The runs live in caller-supplied parallel
 * arrays holding two entries per run, so the stretch loop steps through them by twos. Progress
 * relies on a range never being pushed again unchanged, and working memory lasts for one call.
 */
#include "fillet/freeline_subfair.h"

#include "fillet/fair_corridor.h"
#include "fillet/freeline.h"
#include "fillet/freeline_geom.h"
#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int kSpanGrowth = 100;

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Run start at sample i: the kind (0 none) and the clearance from the other bound.
int runStart(const double* lower, const double* upper, const double* y, int i, double tol, double* clear) {
  // The upper bound is tested first, so in a corridor narrow enough to touch both the sample
  // counts as upper: with bounds 0 and 0.08, y 0.04 and tol 0.05 the kind is 2 and the clearance
  // 0.04.
  if (std::fabs(upper[i] - y[i]) < tol && y[i] <= upper[i]) {
    *clear = y[i] - lower[i];
    return 2;
  }
  if (std::fabs(lower[i] - y[i]) < tol && y[i] >= lower[i]) {
    *clear = upper[i] - y[i];
    return 1;
  }
  return 0;
}

}  // namespace

// ---- span stack ----------------------------------------------------------------

int spanStackInit(SpanStack* stack) {
  stack->top = 0;
  stack->capacity = 0;
  stack->pairs = static_cast<SpanPair*>(memAllocZero(kSpanGrowth * sizeof(SpanPair)));
  if (!stack->pairs) return 0;
  stack->capacity = kSpanGrowth;
  return 1;
}

int spanStackPush(SpanStack* stack, int first, int last) {
  if (stack->top >= stack->capacity) {
    // The sum is formed in 64 bits so that the limit test itself cannot overflow.
    const int64_t room = static_cast<int64_t>(stack->capacity) + kSpanGrowth;
    if (room > INT32_MAX) return 0;
    auto* grown = static_cast<SpanPair*>(memRealloc(stack->pairs, static_cast<size_t>(room) * sizeof(SpanPair)));
    if (!grown) return 0;
    // The pointer is replaced only after success; until then the stack still owns its old storage.
    stack->pairs = grown;
    stack->capacity = static_cast<int32_t>(room);
  }
  stack->pairs[stack->top++] = SpanPair{first, last};
  return 1;
}

int spanStackPop(SpanStack* stack, SpanPair* pair) {
  if (stack->top <= 0) return 0;
  *pair = stack->pairs[--stack->top];
  return 1;
}

int spanStackSame(int a, int b, int c, int d) { return a == c && b == d ? 1 : 0; }

void spanStackFree(SpanStack* stack) {
  memFree(stack->pairs);
  stack->pairs = nullptr;
  stack->top = 0;
  stack->capacity = 0;
}

// ---- statistics ------------------------------------------------------------------

void freeLineGapStats(const double* lower, const double* upper, int n, double* smallest, double* largest,
                      double* mean) {
  *smallest = *largest = *mean = 0.0;
  if (n < 1) return;
  double lo = upper[0] - lower[0], hi = lo, sum = 0.0;
  for (int i = 1; i < n; ++i) {
    const double g = upper[i] - lower[i];
    if (g < lo) lo = g;
    if (g > hi) hi = g;
    sum += g;
  }
  *smallest = lo;
  *largest = hi;
  *mean = sum / n;
}

int freeLineTouchRuns(int merge, const double* lower, const double* upper, const double* y, int n, double tol,
                      double /*limit2*/, double* smallest, double* largest, double* mean, int* runIndex,
                      int* runKind, int* runCount, double* runClearance, int runRoom) {
  freeLineGapStats(lower, upper, n, smallest, largest, mean);
  int count = *runCount;
  int kind = 0, startEntry = -1;
  double clear = 0.0;
  auto begin = [&](int i) {
    double c = 0.0;
    const int k = runStart(lower, upper, y, i, tol, &c);
    if (k == 0) return;
    // The samples between two touches of the same bound are absorbed: lower runs 3..5 and 9..10
    // become 3..10, unless an upper run was recorded between them. No room test is needed, as the
    // dropped end entry frees the slot that closing the run will use.
    if (merge && count >= 2 && runKind[count - 1] == k) {
      // The previous run of this kind continues: its end entry goes.
      --count;
      startEntry = count - 1;
      clear = runClearance[count] < c ? runClearance[count] : c;
      kind = k;
      return;
    }
    // Room for both entries is demanded here because closing the run writes without a check. When
    // it is lacking, kind stays 0 and the sample is passed over.
    if (count + 2 > runRoom) return;
    runIndex[count] = i;
    runKind[count] = k;
    runClearance[count] = c;
    startEntry = count++;
    clear = c;
    kind = k;
  };
  auto end = [&](int last) {
    runIndex[count] = last;
    runKind[count] = kind;
    runClearance[count] = clear;
    // The start entry was written with the first sample's clearance, so it is brought up to date
    // with the smallest one found.
    runClearance[startEntry] = clear;
    ++count;
    kind = 0;
  };
  for (int i = 1; i < n; ++i) {
    if (kind == 0) {
      begin(i);
      continue;
    }
    // The clearance is that of the run's own samples: a sample that ends
    // the run does not count.
    const double off = kind == 1 ? std::fabs(y[i] - lower[i]) : std::fabs(upper[i] - y[i]);
    // A run starts strictly below tol but ends only above it, and the distance ignores the side,
    // so a sample slightly outside the bound keeps a run going. The sample that ends a run is
    // tried at once as the start of one on the other bound.
    if (off > tol) {
      end(i - 1);
      begin(i);
      continue;
    }
    const double other = kind == 1 ? upper[i] - y[i] : y[i] - lower[i];
    if (other < clear) clear = other;
    if (i == n - 1) end(i);
  }
  if (kind != 0) end(n - 1);  // a run that started at the last sample
  *runCount = count;
  return 1;
}

// ---- sub-interval fairing ----------------------------------------------------------

int16_t freeLineFairSubIntervals(const double* Para, const double* Plower, const double* Pupper, double* Pout,
                                 int Count, int16_t keepStart) {
  if (!Para || !Plower || !Pupper || !Pout || Count < 2) return 0;
  const int n = Count;
  if (!allFinite(Para, n) || !allFinite(Plower, n) || !allFinite(Pupper, n) || !std::isfinite(Pout[n - 1]) ||
      (keepStart && !std::isfinite(Pout[0])))
    return 0;
  // Runs hold at least one of samples 1 .. n-1 and take two entries, so 2n entries always suffice.
  const size_t room = 2 * static_cast<size_t>(n);
  auto* runIndex = static_cast<int*>(memAllocZero(2 * room * sizeof(int)));
  auto* runClear = static_cast<double*>(memAllocZero(room * sizeof(double)));
  SpanStack stack;
  // The stack is set up before any allocation is tested, so the shared failure path can free it.
  const int stackOk = spanStackInit(&stack);
  if (!runIndex || !runClear || !stackOk) {
    memFree(runIndex);
    memFree(runClear);
    spanStackFree(&stack);
    return -1;
  }
  int* runKind = runIndex + room;

  // Saved because the midpoint fill may overwrite both ends.
  const double y0 = Pout[0], yE = Pout[n - 1];
  freeLineMidpoints(Plower, Pupper, Pout, n - 1);
  Pout[n - 1] = yE;
  if (keepStart) Pout[0] = y0;

  int16_t result = 0;
  if (spanStackPush(&stack, 0, n - 1) != 1) result = -1;
  SpanPair span;
  while (result >= 0 && spanStackPop(&stack, &span)) {
    const int first = span.first, last = span.last, m = last - first + 1;
    result = fairCorridorIterateInPlace(Para + first, Plower + first, Pupper + first, Pout + first, m, 1);
    // Stops with ranges possibly still stacked; they are dropped and this result is returned.
    if (result <= 0) break;
    int runs = 0;
    double smallest, largest, mean;
    freeLineTouchRuns(1, Plower + first, Pupper + first, Pout + first, m, 0.05, 0.005, &smallest, &largest, &mean,
                      runIndex, runKind, &runs, runClear, static_cast<int>(room));
    // The stretches between runs (and before the first, after the last).
    int a = first;
    // Here runs counts entries. For range 0..20 with runs 5..7 and 12..12 the stretches are 0..5,
    // 7..12 and 12..20; the last pass, at r equal to runs, takes the tail.
    for (int r = 0; r <= runs; r += 2) {
      const int b = r < runs ? first + runIndex[r] : last;
      // Without the comparison to the current range, a curve touching no bound would give the
      // whole range back and the loop would repeat it endlessly.
      if (a < b - 2 && !spanStackSame(a, b, first, last) &&
          !freeLineIsStraight(Para + a, Pout + a, b - a + 1, 0.075) && spanStackPush(&stack, a, b) != 1) {
        // The break leaves only the inner loop; the negative result then ends the outer one.
        result = -1;
        break;
      }
      // Run indices are relative to the range, hence the added first. The next stretch begins on
      // the touching sample itself, which becomes its held end.
      if (r < runs) a = first + runIndex[r + 1];
    }
  }
  spanStackFree(&stack);
  memFree(runIndex);
  memFree(runClear);
  return result;
}
