#include "support/inset_reference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace insetref {
namespace {

double segDistance(P a, P b, P p) {
  const double ux = b.x - a.x, uy = b.y - a.y, vx = p.x - a.x, vy = p.y - a.y;
  const double ll = ux * ux + uy * uy;
  double t = ll > 0 ? (ux * vx + uy * vy) / ll : 0.0;
  t = std::min(1.0, std::max(0.0, t));
  return std::hypot(vx - t * ux, vy - t * uy);
}

double signedArea(const std::vector<P>& poly) {
  double a = 0;
  for (size_t i = 0; i < poly.size(); ++i) {
    const P& p = poly[i];
    const P& q = poly[(i + 1) % poly.size()];
    a += p.x * q.y - q.x * p.y;
  }
  return a / 2;
}

std::string fault(const char* what, P p, double value) {
  char text[160];
  std::snprintf(text, sizeof text, "%s at (%.9g, %.9g): %.9g", what, p.x, p.y, value);
  return text;
}

}  // namespace

double boundaryDistance(const std::vector<P>& poly, P p) {
  double best = HUGE_VAL;
  for (size_t i = 0; i < poly.size(); ++i) best = std::min(best, segDistance(poly[i], poly[(i + 1) % poly.size()], p));
  return best;
}

bool inside(const std::vector<P>& loop, P p) {
  bool in = false;
  for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    const P& a = loop[i];
    const P& b = loop[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

double gridInradius(const std::vector<P>& poly, int n, double* spacing) {
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const P& p : poly) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const double h = std::max(x1 - x0, y1 - y0) / n;
  if (spacing) *spacing = h;
  double best = 0;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const P g{x0 + i * h, y0 + j * h};
      if (inside(poly, g)) best = std::max(best, boundaryDistance(poly, g));
    }
  return best;
}

Verdict checkInset(const std::vector<P>& poly, double d, const std::vector<P>& loop, double tol, double margin,
                   int n) {
  Verdict v;
  auto fail = [&](const std::string& why) {
    if (v.ok) v.why = why;
    v.ok = false;
  };
  if (loop.size() < 3) {
    fail("loop of fewer than three corners");
    return v;
  }
  // The region a mitre or a chamfer may leave out: round each reflex corner
  // (for the polygon's own orientation) out to the mitre's reach.
  const double orient = signedArea(poly) > 0 ? 1.0 : -1.0;
  std::vector<std::pair<P, double>> reflex;
  double least = 1.0;  // the smallest cos(turn / 2) of a reflex corner
  const size_t m = poly.size();
  for (size_t i = 0; i < m; ++i) {
    const P& a = poly[(i + m - 1) % m];
    const P& b = poly[i];
    const P& c = poly[(i + 1) % m];
    const double ux = b.x - a.x, uy = b.y - a.y, wx = c.x - b.x, wy = c.y - b.y;
    const double lu = std::hypot(ux, uy), lw = std::hypot(wx, wy);
    if (lu <= 0 || lw <= 0) continue;
    const double cross = (ux * wy - uy * wx) / (lu * lw), dot = (ux * wx + uy * wy) / (lu * lw);
    if (orient * cross < 0) {
      const double half = std::acos(std::max(-1.0, std::min(1.0, dot))) / 2;
      reflex.push_back({b, d / std::max(std::cos(half), 0.05) + margin});
      least = std::min(least, std::cos(half));
    }
  }
  // Every corner at the distance, or (by the tilt round a reflex corner)
  // nearer by at most the sagitta; one at least at the distance. (A corner
  // turning by less than 0.01 moves along one normal: 1 - cos 0.01 nearer.)
  tol += 6e-5 * d;
  double farthest = 0;
  for (const P& c : loop) {
    if (!inside(poly, c)) fail(fault("corner outside the polygon", c, 0));
    const double dist = boundaryDistance(poly, c);
    farthest = std::max(farthest, dist);
    if (dist > d + tol || dist < d * least - tol) fail(fault("corner off the distance", c, dist));
  }
  if (std::fabs(farthest - d) > tol) fail(fault("no corner at the distance", loop[0], farthest));
  auto nearReflex = [&](P g) {
    for (const auto& r : reflex)
      if (std::hypot(g.x - r.first.x, g.y - r.first.y) < r.second) return true;
    return false;
  };
  for (size_t i = 0; i < loop.size(); ++i) {
    const P& a = loop[i];
    const P& b = loop[(i + 1) % loop.size()];
    for (int k = 1; k < 16; ++k) {
      const P s{a.x + (b.x - a.x) * k / 16.0, a.y + (b.y - a.y) * k / 16.0};
      const double dist = boundaryDistance(poly, s);
      // (an offset corner on the circle of radius d round a reflex corner, in
      // place of the mitre, tilts its two segments in by up to the sagitta)
      if (dist < d * least - tol) fail(fault("loop nearer than the distance", s, dist));
    }
  }
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const P& p : poly) {
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  const double hx = (x1 - x0) / n, hy = (y1 - y0) / n;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) {
      const P g{x0 + (i + 0.37) * hx, y0 + (j + 0.61) * hy};
      const bool inPoly = inside(poly, g);
      const double dist = inPoly ? boundaryDistance(poly, g) : -1.0;
      const bool inLoop = inside(loop, g);
      if (inLoop && (!inPoly || dist < d * least - margin)) fail(fault("loop holds a point nearer than the distance", g, dist));
      if (!inLoop && inPoly && dist > d + margin && !nearReflex(g))
        fail(fault("loop misses a point of the inset", g, dist));
    }
  return v;
}

}  // namespace insetref
