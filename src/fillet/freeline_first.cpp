// The first method of the free-line fillet: constant, straight line, corridor
// fairing, then greedy straight pieces with Bezier corner fillets.
#include "fillet/fair_corridor.h"
#include "fillet/freeline.h"

#include "framework/mem.h"

#include <cmath>
#include <cstddef>

namespace {

bool allFinite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A positive result promises a finite curve inside the corridor.
bool finiteInside(const double* lo, const double* up, const double* y, int n) {
  return allFinite(y, n) && freeLineInsideCorridor(lo, up, y, n) == 1;
}

bool insideRange(const double* lo, const double* up, const double* y, int from, int to) {
  for (int i = from; i <= to; ++i)
    if (!(lo[i] <= y[i] && y[i] <= up[i])) return false;
  return true;
}

// The hull chain by the extreme slope from the current point; `upper` takes
// the largest slope (the chain over the points), else the smallest.
int hullChain(const FreeLinePoint* points, int n, FreeLinePoint* chain, bool upper) {
  if (n < 2) return 0;
  int m = 0;
  chain[m++] = points[0];
  int current = 0;
  for (;;) {
    int best = -1;
    double bestSlope = upper ? -1000.0 : 1000.0;
    for (int j = current + 1; j < n; ++j) {
      const double dx = points[j].x - points[current].x;
      if (std::fabs(dx) < 1e-8) continue;
      const double s = (points[j].y - points[current].y) / dx;
      if (upper ? s > bestSlope : s < bestSlope) {
        bestSlope = s;
        best = j;
      }
    }
    if (best < 0) break;
    chain[m++] = points[best];
    current = best;
  }
  return m;
}

}  // namespace

int freeLineUpperHullChain(const FreeLinePoint* points, int n, FreeLinePoint* chain) {
  return hullChain(points, n, chain, true);
}

int freeLineLowerHullChain(const FreeLinePoint* points, int n, FreeLinePoint* chain) {
  return hullChain(points, n, chain, false);
}

int freeLineChainSample(const double* x, int n, const FreeLinePoint* chain, int m, double* out) {
  // A chain of one point has no segment to sample along.
  if (n < 2 || m < 2) return 0;
  out[0] = chain[0].y;
  int j = 1;
  double slope = 0.0;
  for (int i = 1; i < m; ++i) {
    const double dx = chain[i].x - chain[i - 1].x;
    if (std::fabs(dx) < 1e-5) return 0;
    slope = (chain[i].y - chain[i - 1].y) / dx;
    while (j < n && (j == n - 1 || x[j + 1] <= chain[i].x)) {
      out[j] = chain[i - 1].y + (x[j] - chain[i - 1].x) * slope;
      ++j;
    }
  }
  // Samples beyond the chain's end continue its last segment.
  const FreeLinePoint& a = chain[m - 2];
  for (; j < n; ++j) out[j] = a.y + (x[j] - a.x) * slope;
  return 1;
}

int freeLineStraightFit(const double* x, const double* L, const double* U, double* out, int n,
                        int k) {
  if (n < 4) return 0;
  if (k > n - 3) k = n - 3;
  if (k < 3) k = 3;
  if (k >= n - 2) k = n - 2;
  const double fL = freeLineSlope(x[k - 1], L[k - 1], x[k], L[k]);
  const double gL = freeLineSlope(x[k], L[k], x[k + 1], L[k + 1]);
  const double fU = freeLineSlope(x[k - 1], U[k - 1], x[k], U[k]);
  const double gU = freeLineSlope(x[k], U[k], x[k + 1], U[k + 1]);
  double o = 0.5 * (fU + gU);
  if (!freeLineIsBetween(o, fL, gL)) {
    const double t = 0.5 * (fL + gL);
    o = freeLineIsBetween(t, fU, gU) ? t : 0.5 * (t + o);
  }
  const double b = 0.5 * (L[k] + U[k]) - o * x[k];
  if (freeLineCountAbove(x, L, n, o, b) != n || freeLineCountBelow(x, U, n, o, b) != n) return 0;
  freeLineLineFill(x, n, o, b, out);
  return 1;
}

int16_t freeLineFirstMethodRun(const double* Para, const double* Plower, const double* Pupper,
                               double* Pout, int Count) {
  if (Count < 2) return -1;
  if (!Para || !Plower || !Pupper || !Pout) return -1;
  const int16_t keepStart = static_cast<int16_t>(freeLineKeepStart() & 0xFFFF);
  const double startValue = Pout[0];
  if (!allFinite(Para, Count) || !allFinite(Plower, Count) || !allFinite(Pupper, Count) ||
      (keepStart && !std::isfinite(startValue)))
    return 0;
  const int n = Count;

  double gap = 0.0;
  freeLineMinGap(Plower, Pupper, n, &gap);
  if (gap < 0.0) return -3;

  // A constant inside the common band of every sample.
  double maxLower = 0.0, minUpper = 0.0;
  freeLineArgMax(Plower, n, &maxLower);
  freeLineArgMin(Pupper, n, &minUpper);
  if (!keepStart && minUpper > maxLower) {
    freeLineConstantFill(n, maxLower, minUpper, 0.3, Pout);
    if (finiteInside(Plower, Pupper, Pout, n)) return 1;  // not when the band overflows
  }

  // Hull chains: the upper chain of the lower bound is sampled into Pout, the
  // lower chain of the upper bound into U.
  FreeLinePoint* lowerPts = freeLinePointPairs(n, Para, Plower);
  FreeLinePoint* upperPts = freeLinePointPairs(n, Para, Pupper);
  auto* chain = static_cast<FreeLinePoint*>(memAllocZero(static_cast<size_t>(n) * sizeof(FreeLinePoint)));
  auto* U = static_cast<double*>(memAllocZero(static_cast<size_t>(n) * sizeof(double)));
  if (!lowerPts || !upperPts || !chain || !U) {
    memFree(lowerPts);
    memFree(upperPts);
    memFree(chain);
    memFree(U);
    return -1;
  }
  int m = freeLineUpperHullChain(lowerPts, n, chain);
  const int sampledLower = freeLineChainSample(Para, n, chain, m, Pout);
  m = freeLineLowerHullChain(upperPts, n, chain);
  const int sampledUpper = freeLineChainSample(Para, n, chain, m, U);

  // One straight line between the two chains.
  bool lineAccepted = false;
  if (sampledLower == 1 && sampledUpper == 1 && freeLineAllAtLeast(Pout, U, n)) {
    const int k = freeLineMinGap(Pout, U, n, nullptr);  // the narrowest place between the chains
    if (freeLineStraightFit(Para, Pout, U, Pout, n, k) == 1) {
      // The total-turn check applies the degree factor to degree values on
      // purpose: end values more than about 2.094 apart are refused.
      const bool turnOk = std::fabs(Pout[n - 1] - Pout[0]) * kFreeLineRadToDeg <= 120.0;
      // The chains pass over a sample within 1e-8 in parameter of the chain
      // point before it, so they need not bound the corridor there: the
      // line must also lie inside the corridor itself.
      lineAccepted = turnOk && finiteInside(Plower, Pupper, Pout, n);
    }
  }
  memFree(lowerPts);
  memFree(upperPts);
  memFree(chain);
  memFree(U);
  if (lineAccepted && !keepStart) return 1;

  // End values: the end midpoints, or the kept start.
  Pout[0] = keepStart ? startValue : freeLineMidpoint(Plower[0], Pupper[0]);
  Pout[n - 1] = freeLineMidpoint(Plower[n - 1], Pupper[n - 1]);
  if (n == 2) return finiteInside(Plower, Pupper, Pout, n) ? 1 : 0;

  if (freeLineFairCorridor(Para, Plower, Pupper, Pout, n, keepStart) > 0) return 500;
  return freeLineGreedyMethod(Para, Plower, Pupper, Pout, n) > 0 ? 400 : 0;
}

// ---- greedy lines ------------------------------------------------------------

int16_t freeLineGreedyMethod(const double* Para, const double* Plower, const double* Pupper,
                             double* Pout, int Count) {
  if (Count < 2) return 0;
  const double y0 = freeLineBestStartValue(Para, Plower, Pupper, Count);
  const double yE = freeLineBestEndValue(Para, Plower, Pupper, Count);
  return freeLineGreedyLines(Para, Plower, Pupper, Pout, Count, y0, yE);
}

int16_t freeLineGreedyLines(const double* x, const double* lo, const double* up, double* y,
                            int n, double y0, double yE) {
  if (n < 2) return 0;
  constexpr double w = 0.66;
  int s = 0;
  double ys = y0;
  int p = 0;
  while (s < n - 1) {
    // The straight line from the piece start to the end value.
    if (std::fabs(x[n - 1] - x[s]) < 1e-5) return 0;
    const double a = (yE - ys) / (x[n - 1] - x[s]);
    const double b = ys - a * x[s];
    freeLineLineFill(x + s, n - s, a, b, y + s);
    freeLineCornerFillet(x, lo, up, y, n, p, s, n - 1);
    if (finiteInside(lo, up, y, n)) return 400;

    // The first sample that limits the view from the piece start.
    double sL = 0.0, sU = 0.0;
    int iL = freeLineMaxSlopeFrom(x, lo, n, s, ys, &sL);
    int iU = freeLineMinSlopeFrom(x, up, n, s, ys, &sU);
    int idx = iL < iU ? iL : iU;
    int e = idx;
    const double dx = x[idx] - x[s];
    const double lv = a * x[idx] + b;
    double value = 0.0;
    if (iL < iU) {
      iU = freeLineMinSlopeFrom(x, up, idx + 1, s, ys, &sU);
      if (sL < sU) {
        const double t = ys + (w * sL + (1.0 - w) * sU) * dx;
        value = (idx > s && lv < lo[idx] && lv > t) ? lv : t;
        while (e + 2 < n && lo[e] < lo[e + 1]) ++e;
      } else {
        value = 0.9 * up[iU] + 0.1 * lo[iU];
        idx = e = iU;
      }
    } else if (iL > iU) {
      iL = freeLineMaxSlopeFrom(x, lo, idx + 1, s, ys, &sL);
      if (sL < sU) {
        const double t = ys + (w * sU + (1.0 - w) * sL) * dx;
        value = (idx > s && lv < up[idx] && lv > t) ? lv : t;
        while (e + 2 < n && up[e] > up[e + 1]) ++e;
      } else {
        value = 0.8 * lo[iL] + 0.2 * up[iL];
        idx = e = iL;
      }
    } else {
      value = freeLineMidpoint(lo[idx], up[idx]);
    }

    // The piece toward the chosen value, carried on to e while it stays inside.
    const double slope = idx == s ? 0.0 : (value - ys) / (x[idx] - x[s]);
    for (int j = s; j <= e; ++j) y[j] = ys + slope * (x[j] - x[s]);
    if (insideRange(lo, up, y, idx, e)) {
      idx = e;
      value = y[idx];
    } else {
      e = (idx + e) / 2;
      if (e > idx && insideRange(lo, up, y, idx, e)) {
        idx = e;
        value = y[idx];
      }
    }
    if (idx <= s) break;
    if (p < s) freeLineCornerFillet(x, lo, up, y, n, p, s, idx);

    // The piece ends at its last strictly inside sample.
    int j = s;
    while (j <= idx && lo[j] < y[j] && y[j] < up[j]) ++j;
    if (j <= idx) {
      idx = j - 1;
      if (idx >= 0) value = y[idx];
    }
    p = s;
    if (idx <= s) return 0;
    s = idx;
    ys = value;
  }
  return finiteInside(lo, up, y, n) ? 400 : 0;
}

// ---- corner fillets ----------------------------------------------------------

int freeLineBezierFillet(const double* x, const double* lo, const double* up, double* y, int n,
                         int i0, int i1, int i2, double t) {
  const double xa = t * x[i0] + (1.0 - t) * x[i1];
  const int j0 = freeLineFindInterval(x, n, xa);
  const double xb = t * x[i2] + (1.0 - t) * x[i1];
  int j2 = freeLineFindInterval(x, n, xb);
  if (j2 < i2) ++j2;
  const int m = j2 - j0 + 1;
  if (m < 4) return 0;
  const FreeLinePoint P0{x[j0], y[j0]};
  const FreeLinePoint P1{x[i1], y[i1]};
  const FreeLinePoint P2{x[j2], y[j2]};
  // Test every sample first, so a fillet that leaves the corridor changes nothing.
  for (int j = j0 + 1; j < j2; ++j) {
    const double v = freeLineBezierAtX(P0, P1, P2, x[j]);
    if (!(lo[j] <= v && v <= up[j])) return 0;
  }
  if (!insideRange(lo, up, y, j0, j0) || !insideRange(lo, up, y, j2, j2)) return 0;
  freeLineBezierSample(x + j0, m, P0, P1, P2, y + j0);
  return 1;
}

int freeLineCornerFillet(const double* x, const double* lo, const double* up, double* y, int n,
                         int i0, int i1, int i2) {
  if (!(i0 < i1 && i1 < i2)) return 0;
  int result = 0;
  for (int k = 5; k >= 1; --k) {
    result = freeLineBezierFillet(x, lo, up, y, n, i0, i1, i2, k * 0.1);
    if (result == 1) break;
  }
  return result;
}
