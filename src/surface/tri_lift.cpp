#include "surface/contact.h"

#include <cmath>

int16_t triLiftBall(ContactQuery* q) { return contactBall<AxialContactPolicy>(q); }
int16_t triLiftFlat(ContactQuery* q) { return contactFlat<AxialContactPolicy>(q); }
int16_t triLiftTorus(ContactQuery* q) { return contactTorus<AxialContactPolicy>(q); }

namespace {

// Slope residual of the torus's lower surface along a line at distance e.
double torusSlopeResidual(double sigma, double r, double Rc, double e, double k) {
  double rho = std::sqrt(e * e + sigma * sigma);
  double o = rho - Rc;
  return o * sigma / (std::sqrt(r * r - o * o) * rho) - k;
}

}  // namespace

int torusEdgeSlopeSolve(double* sigma, double r, double ringRadius, double e, double k) {
  const double Rc = ringRadius;
  const double tol = 0.001;
  double outer = (r + Rc) * (r + Rc) - e * e;
  if (!(outer >= 0.0)) return -1;  // the line misses the torus
  double lo = (Rc < e ? 0.0 : std::sqrt(Rc * Rc - e * e)) + 1e-6;
  double hi = std::sqrt(outer) - 1e-6;
  double flo = torusSlopeResidual(lo, r, Rc, e, k);
  if (std::fabs(flo) < tol) {
    *sigma = lo;
    return 0;
  }
  double fhi = torusSlopeResidual(hi, r, Rc, e, k);
  if (std::fabs(fhi) < tol) {
    *sigma = hi;
    return 0;
  }
  if (!((flo < 0.0) != (fhi < 0.0))) return -1;  // same sign (or no value): no root
  if (std::fabs(hi - lo) <= tol) {
    *sigma = lo;
    return 0;
  }
  for (;;) {
    double mid = 0.5 * (lo + hi);
    double fmid = torusSlopeResidual(mid, r, Rc, e, k);
    if (std::fabs(fmid) < tol) {
      *sigma = mid;
      return 0;
    }
    if ((fmid < 0.0) == (flo < 0.0)) {
      lo = mid;
      flo = fmid;
    } else {
      hi = mid;
    }
    if (std::fabs(hi - lo) <= tol) {
      *sigma = lo;
      return 0;
    }
  }
}
