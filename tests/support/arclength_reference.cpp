#include "arclength_reference.h"

#include <cmath>

namespace ref {

namespace {

long double cubicAt(const double c[4], long double s) { return ((c[3] * s + c[2]) * s + c[1]) * s + c[0]; }

}  // namespace

ArcLengthFit arcLengthFit(const double x[4], const double y[4], const double z[4]) {
  ArcLengthFit fit{false, 0.0, {0.0, 0.0, 0.0}};
  long double L[21], s[21];
  long double px = cubicAt(x, 0), py = cubicAt(y, 0), pz = cubicAt(z, 0);
  L[0] = 0;
  s[0] = 0;
  for (int j = 1; j <= 20; ++j) {
    s[j] = (long double)j / 20;
    long double qx = cubicAt(x, s[j]), qy = cubicAt(y, s[j]), qz = cubicAt(z, s[j]);
    L[j] = L[j - 1] + std::sqrt((qx - px) * (qx - px) + (qy - py) * (qy - py) + (qz - pz) * (qz - pz));
    px = qx;
    py = qy;
    pz = qz;
  }
  const long double sl = L[20];
  fit.length = (double)sl;
  if (!(sl > 0) || !std::isfinite((double)sl)) return fit;
  // With a1 = (1 - a2 sl^2 - a3 sl^3) / sl, the residual of sample j is
  //   s_j - L_j / sl - a2 (L_j^2 - sl L_j) - a3 (L_j^3 - sl^2 L_j);
  // the least-squares equations of L^2 and L^3 (the rows weighted by L_j^2
  // and L_j^3) in a2 and a3. Lengths are taken relative to sl.
  long double m[2][2] = {{0, 0}, {0, 0}}, r[2] = {0, 0};
  for (int j = 1; j <= 20; ++j) {
    const long double u = L[j] / sl;
    const long double g2 = u * u - u, g3 = u * u * u - u, rest = s[j] - u;
    const long double w[2] = {u * u, u * u * u};
    for (int k = 0; k < 2; ++k) {
      m[k][0] += w[k] * g2;
      m[k][1] += w[k] * g3;
      r[k] += w[k] * rest;
    }
  }
  const long double det = m[0][0] * m[1][1] - m[0][1] * m[1][0];
  const long double scale = std::fabs(m[0][0] * m[1][1]) + std::fabs(m[0][1] * m[1][0]);
  if (!(std::fabs(det) > 1e-14L * scale)) return fit;
  const long double b2 = (r[0] * m[1][1] - m[0][1] * r[1]) / det;
  const long double b3 = (m[0][0] * r[1] - r[0] * m[1][0]) / det;
  const long double b1 = 1 - b2 - b3;
  fit.a[0] = (double)(b1 / sl);
  fit.a[1] = (double)(b2 / (sl * sl));
  fit.a[2] = (double)(b3 / (sl * sl * sl));
  fit.ok = true;
  return fit;
}

double arcLengthParam(const ArcLengthFit& fit, double length) {
  return ((fit.a[2] * length + fit.a[1]) * length + fit.a[0]) * length;
}

}  // namespace ref
