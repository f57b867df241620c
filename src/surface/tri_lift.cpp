#include "surface/contact.h"

#include <algorithm>
#include <cmath>

int16_t triLiftBall(ContactQuery* q) { return contactBall<AxialContactPolicy>(q); }
int16_t triLiftFlat(ContactQuery* q) { return contactFlat<AxialContactPolicy>(q); }
int16_t triLiftTorus(ContactQuery* q) { return contactTorus<AxialContactPolicy>(q); }

namespace {

// Slope residual of the torus's lower surface along a line at distance e: the
// surface's slope at sigma minus k (infinite at the rim, where it is vertical).
double torusSlopeResidual(double sigma, double r, double Rc, double e, double k) {
  double rho = std::sqrt(e * e + sigma * sigma);
  double o = rho - Rc;
  return o * sigma / (std::sqrt(r * r - o * o) * rho) - k;
}

// How close to the line's largest lift the search ends.
constexpr double kTorusLiftTolerance = 1e-7;

}  // namespace

// Along the line the lift rises with the line's slope k and falls with the
// surface's depth: Lambda(sigma) = k sigma - torusLowerHeight(sigma), a concave
// function whose derivative is minus the slope residual. Its largest value past
// the ring lies where the residual changes sign, or at the rim itself when the
// line is steeper than the surface all the way out (there the surface turns
// vertical, so the bracket runs to the rim and never misses it). The search
// keeps the sign change bracketed and ends on the lift: the tangents at the
// bracket's ends bound Lambda over the bracket from above, and it stops once the
// better end is within the tolerance of that bound, however steep the line.
int torusEdgeSlopeSolve(double* sigma, double r, double ringRadius, double e, double k) {
  const double Rc = ringRadius;
  if (!(k >= 0.0)) return -1;  // a falling line (or no value)
  double outer = (r + Rc) * (r + Rc) - e * e;
  if (!(outer > 0.0)) return -1;  // the line misses the torus
  double hi = std::sqrt(outer);
  double lo = std::min((Rc < e ? 0.0 : std::sqrt(Rc * Rc - e * e)) + 1e-6, hi);
  auto lift = [&](double s) { return k * s - torusLowerHeight(s, r, Rc, e); };
  double fLo = torusSlopeResidual(lo, r, Rc, e, k);
  if (!(fLo < 0.0)) {  // the lift falls from the bracket's start on
    *sigma = lo;
    return 0;
  }
  double fHi = HUGE_VAL;  // the rim
  double lLo = lift(lo), lHi = lift(hi);
  // The next point: halfway while the rim bounds the bracket, else by false
  // position on the residual, with the weight of an end that stays twice in a
  // row halved (Illinois), so the bracket shrinks from both sides.
  double wLo = fLo, wHi = fHi;
  int kept = 0;  // -1: lo stayed last time, 1: hi stayed
  for (int i = 0; i < 200; ++i) {
    double width = hi - lo;
    double bound = std::min(lLo - fLo * width, lHi + fHi * width);
    if (bound - std::max(lLo, lHi) <= kTorusLiftTolerance) break;
    double mid = std::isinf(wHi) ? 0.5 * (lo + hi) : (lo * wHi - hi * wLo) / (wHi - wLo);
    if (!(mid > lo && mid < hi)) mid = 0.5 * (lo + hi);
    if (!(mid > lo && mid < hi)) break;
    double fMid = torusSlopeResidual(mid, r, Rc, e, k);
    if (fMid < 0.0) {
      lo = mid;
      fLo = wLo = fMid;
      lLo = lift(mid);
      if (kept == 1) wHi *= 0.5;
      kept = 1;
    } else {
      hi = mid;
      fHi = wHi = fMid;
      lHi = lift(mid);
      if (kept == -1) wLo *= 0.5;
      kept = -1;
    }
  }
  *sigma = lLo >= lHi ? lo : hi;
  return 0;
}
