/*
 * Judges a finished result table against the corridor it was made for and returns the first fault
 * as text, or an empty string. checkCurveInCorridor settles the count first, because it bounds the
 * later reads, then walks the rows once, matching unflagged rows to the given samples in order and
 * comparing flagged ones with corridorBoundsAt. checkTableUnchanged covers failed calls, where the
 * table must still equal the input apart from its end values.
 */
#include "support/corridor_check.h"

#include <cmath>
#include <sstream>

namespace testsupport {

// Needs at least one sample. Beyond either end the bounds of the end sample are held.
void corridorBoundsAt(const CorridorInput& c, double x, double* lo, double* up) {
  const size_t n = c.x.size();
  bool hit = false;
  for (size_t i = 0; i < n; ++i) {
    // Matching is exact, and the first match sets both outputs, so the caller need not initialise
    // them. Samples [0, 4] and [1, 5] at one parameter give [1, 4].
    if (c.x[i] != x) continue;
    if (!hit || c.lo[i] > *lo) *lo = c.lo[i];
    if (!hit || c.up[i] < *up) *up = c.up[i];
    hit = true;
  }
  if (hit) return;
  if (x < c.x[0]) {
    *lo = c.lo[0];
    *up = c.up[0];
    return;
  }
  if (x > c.x[n - 1]) {
    *lo = c.lo[n - 1];
    *up = c.up[n - 1];
    return;
  }
  size_t a = 0;
  while (a + 1 < n && c.x[a + 1] < x) ++a;
  // No sample equals x here, so x lies strictly between samples a and a + 1 and the divisor is
  // positive.
  const double w = (x - c.x[a]) / (c.x[a + 1] - c.x[a]);
  *lo = c.lo[a] + w * (c.lo[a + 1] - c.lo[a]);
  *up = c.up[a] + w * (c.up[a + 1] - c.up[a]);
}

namespace {

double magnitude(const CorridorInput& c) {
  // Starting from 1 keeps the tolerance from vanishing for a corridor close to zero. Bounds
  // reaching 50 with tol 1e-9 allow 5e-8.
  double m = 1.0;
  for (size_t i = 0; i < c.x.size(); ++i) m = std::fmax(m, std::fmax(std::fabs(c.lo[i]), std::fabs(c.up[i])));
  return m;
}

}  // namespace

std::string checkCurveInCorridor(const CorridorInput& c, const CorridorResult& r, double ys, double ye, double tol,
                                 double endTol) {
  std::ostringstream f;
  f.precision(17);
  const int n = static_cast<int>(c.x.size());
  if (r.count < n || r.count > r.maxCount) {
    f << "count " << r.count << " (given " << n << ", room " << r.maxCount << ")";
    return f.str();
  }
  const double t = tol * magnitude(c);
  int flagged = 0, old = 0;
  for (int i = 0; i < r.count; ++i) {
    const double x = r.para[i], v = r.out[i];
    if (!std::isfinite(x) || !std::isfinite(v) || !std::isfinite(r.lo[i]) || !std::isfinite(r.up[i])) {
      f << "sample " << i << " not finite";
      return f.str();
    }
    // Equal neighbours pass, since the given samples may repeat a parameter.
    if (i > 0 && x < r.para[i - 1]) {
      f << "Para[" << i << "] = " << x << " after " << r.para[i - 1];
      return f.str();
    }
    if (x < c.x[0] || x > c.x[n - 1]) {
      f << "Para[" << i << "] = " << x << " outside the span";
      return f.str();
    }
    if (r.flags[i] != 0 && r.flags[i] != 1) {
      f << "flag " << r.flags[i] << " at " << i;
      return f.str();
    }
    double lo = 0, up = 0;
    corridorBoundsAt(c, x, &lo, &up);
    if (r.flags[i]) {
      ++flagged;
      // Inserted bounds are computed by interpolation and get the tolerance; those of kept samples
      // must match exactly.
      if (std::fabs(r.lo[i] - lo) > t || std::fabs(r.up[i] - up) > t) {
        f << "inserted sample " << i << " at " << x << " has bounds [" << r.lo[i] << ", " << r.up[i]
          << "], the corridor there [" << lo << ", " << up << "]";
        return f.str();
      }
    } else {
      // old is the index of the next given sample due, so a changed, reordered or extra unflagged
      // row shows up at once.
      if (old >= n || c.x[old] != x || c.lo[old] != r.lo[i] || c.up[old] != r.up[i]) {
        f << "sample " << i << " at " << x << " is not the given sample " << old;
        return f.str();
      }
      ++old;
    }
    // Both pairs of bounds are needed: at a repeated parameter a row may carry wider bounds than
    // the narrowest ones there.
    if (v < r.lo[i] - t || v > r.up[i] + t || v < lo - t || v > up + t) {
      f << "value " << v << " at " << x << " (sample " << i << (r.flags[i] ? ", inserted" : "")
        << ") outside [" << r.lo[i] << ", " << r.up[i] << "] (corridor [" << lo << ", " << up << "])";
      return f.str();
    }
  }
  // The walk alone would accept a table whose last given samples are missing or flagged as
  // inserted.
  if (old != n) {
    f << old << " of " << n << " given samples kept";
    return f.str();
  }
  if (flagged != r.inserted) {
    f << "Inserted " << r.inserted << ", flagged " << flagged;
    return f.str();
  }
  const double te = endTol * magnitude(c);
  if (std::fabs(r.out[0] - ys) > te || std::fabs(r.out[r.count - 1] - ye) > te) {
    f << "ends " << r.out[0] << ", " << r.out[r.count - 1] << " for " << ys << ", " << ye;
    return f.str();
  }
  return {};
}

std::string checkTableUnchanged(const CorridorInput& c, const std::vector<double>& out0, const CorridorResult& r,
                                double ys, double ye) {
  std::ostringstream f;
  f.precision(17);
  const int n = static_cast<int>(c.x.size());
  if (r.count != n || r.inserted != 0) {
    f << "count " << r.count << ", inserted " << r.inserted << " after a failure (given " << n << ")";
    return f.str();
  }
  for (int i = 0; i < n; ++i) {
    const double want = i == 0 ? ys : i == n - 1 ? ye : out0[i];
    // NaN never equals itself, so a NaN that was given and is still there has to be accepted
    // explicitly.
    const bool same = (r.out[i] == want) || (std::isnan(r.out[i]) && std::isnan(want));
    const bool sameX = r.para[i] == c.x[i] || (std::isnan(r.para[i]) && std::isnan(c.x[i]));
    const bool sameLo = r.lo[i] == c.lo[i] || (std::isnan(r.lo[i]) && std::isnan(c.lo[i]));
    const bool sameUp = r.up[i] == c.up[i] || (std::isnan(r.up[i]) && std::isnan(c.up[i]));
    if (!same || !sameX || !sameLo || !sameUp || r.flags[i] != 0) {
      f << "sample " << i << " changed by a failure: value " << r.out[i] << " (expected " << want << ")";
      return f.str();
    }
  }
  return {};
}

}  // namespace testsupport
