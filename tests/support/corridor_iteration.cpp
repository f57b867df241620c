/*
 * Fits a short curve into a sampled corridor by an interior-point iteration. splitLines lays a
 * starting curve of straight pieces, and iterate then takes damped Newton steps that shorten the
 * curve, with a multiplier for each bound of each free sample. The slack to the bounds enters as a
 * reciprocal, so values have to stay strictly inside, and the step length is chosen to keep them
 * there.
 */
#include "support/corridor_iteration.h"

#include "support/fair_reference.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corridorref {

namespace {

using V = std::vector<double>;

double mid(double a, double b) { return (a + b) / 2; }

// The largest k with x[k] < v (0 when v <= x[0], n - 1 when v >= x[n - 1]).
int intervalOf(const double* x, int n, double v) {
  if (v <= x[0]) return 0;
  if (v >= x[n - 1]) return n - 1;
  int k = 0;
  while (k + 1 < n && x[k + 1] < v) ++k;
  return k;
}

// The value at split sample j of a piece of c samples starting at lo, up, y.
void splitValue(const double* lo, const double* up, double* y, int c, int j) {
  const double eLo = std::min(y[0], y[c - 1]), eHi = std::max(y[0], y[c - 1]);
  // The band is what all samples of the piece have in common; it is empty when bandLo reaches
  // bandHi.
  double bandLo = lo[0], bandHi = up[0];
  for (int i = 1; i < c; ++i) bandLo = std::max(bandLo, lo[i]), bandHi = std::min(bandHi, up[i]);
  auto inBand = [&](double v) { return bandLo < v && v < bandHi; };
  auto inBounds = [&](double v) { return lo[j] < v && v < up[j]; };
  double v = mid(eLo, eHi);
  if (inBand(v)) {
    y[j] = v;
    return;
  }
  // The middle of the band is the next choice, or of sample j's own bounds when the band is empty.
  // If it lies beyond both end values, the nearer end value is tried, then a point a tenth of the
  // way in from the nearer edge. Ends 0 and 2 with band 4 to 8 give 0.9 * 4 + 0.1 * 8 = 4.4.
  v = bandHi > bandLo ? mid(bandLo, bandHi) : mid(lo[j], up[j]);
  if (eLo <= v && v <= eHi) {
    y[j] = v;
    return;
  }
  if (v > eHi) {
    v = eHi;
    if (!inBand(v)) {
      v = 0.9 * bandLo + 0.1 * bandHi;
      if (!inBounds(v)) v = 0.9 * lo[j] + 0.1 * up[j];
    }
  } else {
    v = eLo;
    if (!inBounds(v)) {
      v = 0.1 * bandLo + 0.9 * bandHi;
      if (!inBounds(v)) v = 0.1 * lo[j] + 0.9 * up[j];
    }
  }
  y[j] = v;
}

}  // namespace

// The caller must have set the first and last values of y, as the lines start from them. Returns 1
// on success, 0 for too many pieces, -1 when the stack is full and -3 when some upper bound is
// below its lower one.
int splitLines(const V& x, const V& lower, const V& upper, V* yp) {
  V& y = *yp;
  const int c = static_cast<int>(x.size());
  int k = 0;
  for (int i = 1; i < c; ++i)
    if (upper[i] - lower[i] < upper[k] - lower[k]) k = i;
  if (upper[k] - lower[k] < 0) return -3;
  std::vector<std::pair<int, int>> stack;  // at most 100 pending pieces
  auto push = [&](int s, int m) {
    if (stack.size() >= 100) return false;
    stack.push_back({s, m});
    return true;
  };
  // A narrowest sample at least three away from both ends is fixed at its middle first, since a
  // line has least room there. Both pieces contain sample k, and the left one, pushed last, is
  // handled first.
  if (k >= 3 && k <= c - 4) {
    if (!push(k, c - k)) return -1;
    y[k] = mid(lower[k], upper[k]);
    if (!push(0, k + 1)) return -1;
  } else if (!push(0, c)) {
    return -1;
  }
  int pieces = 0;
  while (!stack.empty()) {
    const auto [s, m] = stack.back();
    stack.pop_back();
    if (m < 2) break;
    const int e = s + m - 1;
    const double slope = x[e] == x[s] ? 0.0 : (y[e] - y[s]) / (x[e] - x[s]);
    bool inside = true;
    for (int j = s; j <= e; ++j) {
      // Values written for a piece that fails are provisional; its two halves interpolate them
      // again.
      if (j > s && j < e) y[j] = y[s] + slope * (x[j] - x[s]);
      if (!(lower[j] <= y[j] && y[j] <= upper[j])) inside = false;
    }
    if (inside) {
      if (pieces > 2999) return 0;
      ++pieces;
      continue;
    }
    // This is the first sample at or past the middle in x. If it falls within one sample of an
    // end, the middle index is used: x = 0, 1, 2, 3, 4, 20 gives k = 5, replaced by 2.
    k = s + 1 + intervalOf(&x[s], m, (x[s] + x[e]) / 2);
    if (std::abs(k - s) < 2 || std::abs(k - e) < 2) k = (s + e) / 2;
    splitValue(&lower[s], &upper[s], &y[s], m, k - s);
    if (!push(k, e + 1 - k) || !push(s, k + 1 - s)) return -1;
  }
  return pieces > 28 ? 0 : 1;
}

int iterate(const V& x, const V& lower, const V& upper, V* out, bool keepStart, std::string* stop, int* iterations) {
  const int n = static_cast<int>(x.size());
  // The last value is always fixed and the first one only with keepStart, so unknown i stands for
  // sample r + i.
  const int r = keepStart ? 1 : 0, nf = n - 1 - r;
  *stop = "limit";
  *iterations = 0;
  // Start curve.
  V y(n);
  for (int i = 0; i < n; ++i) y[i] = mid(lower[i], upper[i]);
  // Any result below 1 may leave y partly overwritten, so the midpoints are restored.
  if (splitLines(x, lower, upper, &y) < 1)
    for (int i = 0; i < n; ++i) y[i] = mid(lower[i], upper[i]);
  for (int i = 1; i < n; ++i)
    if (std::fabs(y[i] - y[i - 1]) < 1e-5) y[i] -= 0.0001;
  y[n - 1] = (*out)[n - 1];
  if (r) y[0] = (*out)[0];
  // Interval weights.
  double hmin = x[1] - x[0];
  for (int k = 1; k + 1 < n; ++k) hmin = std::min(hmin, x[k + 1] - x[k]);
  // Parameters are scaled so that the shortest interval becomes 10: hmin = 0.5 gives c = 20 and l
  // = 100 there. Repeated parameters fall back to a fixed factor.
  const double c = hmin > 1e-9 ? 10 / hmin : 1000;
  V l(n - 1);
  for (int k = 0; k + 1 < n; ++k) l[k] = (c * (x[k + 1] - x[k])) * (c * (x[k + 1] - x[k]));

  V zlo(nf, 1.0), zup(nf, 1.0), el(nf), eu(nf), m(n - 1), o(n - 1), w(n - 1);
  bool failed = false;
  double step = 0.5;
  for (int it = 0; it < 100 && nf > 0; ++it) {
    bool moved = false;
    for (int i = 0; i < nf; ++i) {
      const int j = r + i;
      const double width = upper[j] - lower[j];
      if (y[j] > upper[j] || y[j] < lower[j]) {
        y[j] = y[j] > upper[j] ? upper[j] - 0.1 * width : lower[j] + 0.1 * width;
        zlo[i] = zup[i] = 0.5;
        moved = true;
      }
    }
    // A value outside its bounds has a negative slack, so the run ends as a failure.
    if (moved) {
      failed = true;
      *stop = "clamp";
      break;
    }
    bool tiny = false;
    for (int i = 0; i < nf; ++i) {
      const double sl = y[r + i] - lower[r + i], su = upper[r + i] - y[r + i];
      if (std::fabs(sl) < 1e-16 || std::fabs(su) < 1e-16) tiny = true;
      el[i] = 1 / sl;
      eu[i] = 1 / su;
    }
    if (tiny) {
      *stop = "slack";
      break;
    }
    for (int k = 0; k + 1 < n; ++k) {
      const double dk = y[k + 1] - y[k];
      if (std::fabs(l[k] + dk * dk) < 1e-13) failed = true;
      // Interval k has length sqrt(l + dk * dk); o is its reciprocal and w its second derivative
      // in dk. For l = 9 and dk = 4 the length is 5, o = 0.2 and w = 9 / 125.
      m[k] = 1 / (l[k] + dk * dk);
      o[k] = std::sqrt(m[k]);
      w[k] = l[k] * o[k] * m[k];
    }
    if (failed) {
      *stop = "interval";
      break;
    }
    fairref::Dense H(static_cast<size_t>(nf) * nf, 0.0);
    V g(nf);
    for (int i = 0; i < nf; ++i) {
      const int j = r + i;
      // A fixed neighbour adds to the diagonal but gets no off-diagonal entry, because it does not
      // move.
      H[i * nf + i] = (j == 0 ? w[0] : w[j - 1] + w[j]) + el[i] * zlo[i] + eu[i] * zup[i];
      if (i + 1 < nf) H[i * nf + i + 1] = H[(i + 1) * nf + i] = -w[j];
      g[i] = j == 0 ? (y[0] - y[1]) * o[0] : (y[j] - y[j - 1]) * o[j - 1] + (y[j] - y[j + 1]) * o[j];
    }
    V dy;
    if (!fairref::denseSolve(nf, H, g, &dy)) {
      *stop = "solve";
      break;
    }
    // The system was solved with the gradient g itself, so the sign is turned to go downhill.
    for (double& v : dy) v = -v;
    bool finite = true;
    for (double v : dy) finite = finite && std::isfinite(v);
    if (!finite) {
      failed = true;
      *stop = "not finite";
      break;
    }
    V dzlo(nf), dzup(nf);
    double big = 0;
    for (int i = 0; i < nf; ++i) {
      // The multiplier steps come from linearising multiplier times slack = 0 along dy.
      dzlo[i] = -zlo[i] * (1 + el[i] * dy[i]);
      dzup[i] = zup[i] * (-1 + eu[i] * dy[i]);
      big = std::max(big, std::fabs(dy[i]));
    }
    if (big < 1e-5) {
      *stop = "small step dy";
      break;
    }
    if (nf >= 2) {
      double ratio = 1000;
      bool dualTiny = false;
      for (int i = 0; i < nf; ++i) {
        ratio = std::min({ratio, dy[i] * el[i], -(dy[i] * eu[i])});
        if (std::fabs(zlo[i]) < 1e-16 || std::fabs(zup[i]) < 1e-16) dualTiny = true;
      }
      if (dualTiny) {
        *stop = "dual";
        break;
      }
      for (int i = 0; i < nf; ++i) ratio = std::min({ratio, dzlo[i] * (1 / zlo[i]), dzup[i] * (1 / zup[i])});
      // ratio is the most negative relative change of a slack or multiplier, so the step uses at
      // most 85 percent of the way to zero: -2 gives 0.425, while -0.5 gives the full step 1. A
      // single unknown keeps 0.5.
      step = std::min(1.0, 0.85 / std::max(-ratio, 0.5));
    }
    for (int i = 0; i < nf; ++i) {
      y[r + i] += step * dy[i];
      zlo[i] += step * dzlo[i];
      zup[i] += step * dzup[i];
      finite = finite && std::isfinite(y[r + i]);
    }
    ++*iterations;
    if (!finite) {
      failed = true;
      *stop = "not finite";
      break;
    }
    if (step < 1e-5) {
      *stop = "step";
      break;
    }
  }
  // A failed run leaves *out as given. The other stops keep the current curve, which counts only
  // if its free samples are within bounds; *out is written either way.
  if (failed) return 0;
  *out = y;
  for (int i = 0; i < n; ++i) {
    const bool fixed = i == n - 1 || (i == 0 && r == 1);
    if (!fixed && !(lower[i] <= y[i] && y[i] <= upper[i])) return 0;
  }
  return 1;
}

}  // namespace corridorref
