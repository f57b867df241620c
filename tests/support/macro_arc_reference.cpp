#include "support/macro_arc_reference.h"

#include <cmath>

namespace testsupport {
namespace {

constexpr double kTol = 1e-5;

ArcVec sub(const ArcVec& a, const ArcVec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
ArcVec scale(double f, const ArcVec& a) { return {f * a[0], f * a[1], f * a[2]}; }
ArcVec cross(const ArcVec& a, const ArcVec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const ArcVec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// Near a threshold when within a relative 1e-9 of it.
bool near(double value, double threshold, double scaleOf) {
  return std::fabs(value - threshold) <= 1e-9 * (std::fabs(scaleOf) + 1e-300) + 1e-15;
}

// Chord length of one step: 2 r sin(step / 2) (equal to r sqrt(2 (1 - cos
// step))), 0 when 4 sin^2(step / 2) <= 1e-5.
double chordOf(double r, double step, bool* borderline) {
  const double s = std::sin(step / 2.0);
  const double q = 4.0 * s * s;
  if (near(q, kTol, kTol)) *borderline = true;
  return q <= kTol ? 0.0 : 2.0 * r * std::fabs(s);
}

// P + c sum_{j=first}^{k} (cos(j t) e1 + sin(j t) e2), k = first .. last,
// with the sum in closed form: e^{i(first+k)t/2} sin((k-first+1)t/2) / sin(t/2).
void appendSums(ArcReference& out, const ArcVec& p, const ArcVec& e1, const ArcVec& e2, double c, double t,
                int first, int last, double phase) {
  const double half = std::sin(t / 2.0);
  for (int k = first; k <= last; ++k) {
    const double m = k - first + 1;
    const double mid = phase + (first + k) * t / 2.0;
    const double amp = std::fabs(half) > 1e-300 ? std::sin(m * t / 2.0) / half : m;
    const double ca = c * amp * std::cos(mid), sa = c * amp * std::sin(mid);
    out.points.push_back({p[0] + ca * e1[0] + sa * e2[0], p[1] + ca * e1[1] + sa * e2[1],
                          p[2] + ca * e1[2] + sa * e2[2]});
  }
}

// The turned-chord arcs of shapes 21 and 26 in their frame (e1 along the
// start, e2 across): the state after j turns is (cos j t, sin j t); the loop
// runs while |sin j t| < 1e-5 or c cos j t > limit and appends from the second
// turn on.
void turnedChords(ArcReference& out, const ArcVec& p, const ArcVec& e1, const ArcVec& e2, double c, double t,
                  double limit, int maxPoints) {
  int j = 0, appended = 0;
  for (;;) {
    const double a = std::sin(j * t), b = std::cos(j * t);
    if (j > 0 && (near(std::fabs(a), kTol, 1.0) || near(b * c, limit, c))) out.borderline = true;
    if (!(std::fabs(a) < kTol || b * c > limit) || appended >= maxPoints) break;
    ++j;
    if (j >= 2) ++appended;
  }
  if (appended > 0) appendSums(out, p, e1, e2, c, t, 2, appended + 1, 0.0);
}

// A length within rounding of the tolerance marks the case borderline; one
// below it gives no arc.
bool usableLength(double l, ArcReference& out) {
  if (near(l, kTol, kTol)) out.borderline = true;
  if (!(l >= kTol)) {
    out.none = true;
    return false;
  }
  return true;
}

}  // namespace

ArcReference arcTowardAxisRef(const ArcVec& p, const ArcVec& q, const ArcVec& axis, double r, double step,
                              double endAngle, int maxPoints) {
  ArcReference out;
  const ArcVec d = sub(p, q);
  const double len = norm(d);
  if (near(len, kTol, kTol)) out.borderline = true;
  const double c = chordOf(r, step, &out.borderline);
  if (!(len >= kTol) || !(c > 0.0)) {
    out.none = true;
    return out;
  }
  const ArcVec v = scale(c / len, d);
  const ArcVec n = cross(v, axis);
  const double nl = norm(n);
  if (!usableLength(nl, out)) return out;
  const ArcVec nu = scale(1.0 / nl, n);
  const ArcVec w = cross(nu, v);
  const double wl = norm(w);
  if (!usableLength(wl, out)) return out;
  turnedChords(out, p, scale(1.0 / len, d), scale(1.0 / wl, w), c, step, std::fabs(std::sin(endAngle) * c),
               maxPoints);
  return out;
}

ArcReference arcAboutAxisRef(const ArcVec& p, const ArcVec& q, const ArcVec& axis, double r, double step,
                             double turn, double endAngle, int maxPoints) {
  ArcReference out;
  const ArcVec d = sub(p, q);
  const double len = norm(d);
  if (near(len, kTol, kTol)) out.borderline = true;
  const double c = chordOf(r, step, &out.borderline);
  if (!(len >= kTol) || !(c > 0.0)) {
    out.none = true;
    return out;
  }
  const ArcVec n = cross(d, axis);
  const double nl = norm(n);
  if (!usableLength(nl, out)) return out;
  const ArcVec u = cross(axis, scale(1.0 / nl, n));
  const double ul = norm(u);
  if (!usableLength(ul, out)) return out;
  const ArcVec along = scale(1.0 / ul, u);
  const ArcVec w = cross(scale(c, along), axis);
  const double wl = norm(w);
  if (!usableLength(wl, out)) return out;
  turnedChords(out, p, along, scale(1.0 / wl, w), c, turn, std::fabs(std::sin(endAngle) * c), maxPoints);
  return out;
}

ArcReference arcHorizontalRef(const ArcVec& p, const ArcVec& q, double r, double step, double turn,
                              double endAngle, int maxPoints) {
  ArcReference out;
  const double hx = p[0] - q[0], hy = p[1] - q[1];
  const double l = std::hypot(hx, hy);
  if (near(l, kTol, kTol)) out.borderline = true;
  const double c = chordOf(r, step, &out.borderline);
  if (!(l >= kTol) || !(c > 0.0)) {
    out.none = true;
    return out;
  }
  const double limit = std::fabs(std::sin(endAngle) * c);
  // Chord j (j >= 1) is appended; the loop ends after chord J, the first with
  // |c sin J t| >= 1e-5 and c cos J t <= limit (state 0 always continues).
  int j = 1;
  for (;; ++j) {
    if (j > maxPoints) {
      j = maxPoints;
      break;
    }
    const double a = c * std::sin(j * turn), b = c * std::cos(j * turn);
    if (near(std::fabs(a), kTol, kTol) || near(b, limit, c)) out.borderline = true;
    if (!(std::fabs(a) < kTol || b > limit)) break;
  }
  appendSums(out, {p[0], p[1], p[2]}, {hx / l, hy / l, 0.0}, {-hy / l, hx / l, 0.0}, c, turn, 1, j, 0.0);
  return out;
}

ArcReference arcVerticalRef(const ArcVec& p, const ArcVec& q, double r, double step, double endAngle,
                            int maxPoints) {
  ArcReference out;
  const ArcVec d = sub(p, q);
  const double len = norm(d);
  if (near(len, kTol, kTol)) out.borderline = true;
  const double c = chordOf(r, step, &out.borderline);
  if (!(len >= kTol) || !(c > 0.0)) {
    out.none = true;
    return out;
  }
  const double planLen = std::hypot(d[0], d[1]);
  if (near(c * planLen / len, kTol, kTol)) out.borderline = true;
  if (!(c * planLen / len >= kTol)) {
    out.points.push_back({p[0] + r * d[0] / len, p[1] + r * d[1] / len, p[2] + r * d[2] / len});
    return out;
  }
  const double limit = std::fabs(std::sin(endAngle) * c);
  const double alpha = std::atan2(d[2], planLen);  // elevation of the first chord
  int count = 0;
  for (int j = 0; count < maxPoints; ++j, ++count) {
    const double g = c * std::sin(alpha + j * step), dd = c * std::cos(alpha + j * step);
    if (near(g, kTol, kTol) || near(dd, limit, c)) out.borderline = true;
    if (!(g < kTol || dd > limit)) break;
  }
  if (count > 0)
    appendSums(out, p, {d[0] / planLen, d[1] / planLen, 0.0}, {0.0, 0.0, 1.0}, c, step, 0, count - 1, alpha);
  return out;
}

}  // namespace testsupport
