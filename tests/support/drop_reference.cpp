/*
 * Finds where a vertical tool rests on a triangle by trying many contact points and keeping the
 * highest result. restHeight turns one contact point into a tool height or refuses it as out of
 * reach. bruteDrop feeds it points given as (u, v) from p0, first a grid with finer borders, then
 * a pattern search from up to three of the highest samples. When no sample is within reach, the
 * default Drop is returned.
 */
#include "support/drop_reference.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace dropref {

bool restHeight(const Tool& t, double cx, double cy, const Pt& x, double* h, double margin) {
  // The margin counts only in the reach test and is taken off again before the height: a ball of
  // radius 5 with margin 0.1 accepts distance 4.8 and rests 1.4 above the point.
  double rho = std::hypot(x.x - cx, x.y - cy) + margin;
  switch (t.cutter) {
    case Cutter::Ball:
      if (rho > t.radius) return false;
      rho -= margin;
      *h = x.z + std::sqrt(t.radius * t.radius - rho * rho);
      return true;
    case Cutter::Flat:
      if (rho > t.radius) return false;
      *h = x.z;
      return true;
    case Cutter::Torus: {
      double ring = t.radius - t.tube;
      if (rho > t.radius) return false;
      rho -= margin;
      // Zero under the flat part, so the full tube radius applies there.
      double o = std::max(rho - ring, 0.0);
      *h = x.z + std::sqrt(std::max(t.tube * t.tube - o * o, 0.0));
      return true;
    }
    case Cutter::Cone: {
      if (rho > t.r2) return false;
      rho -= margin;
      double best = x.z - t.z2;  // the shaft's bottom disc
      // Inside r1 only the disc counts.
      if (rho >= t.r1) best = std::max(best, x.z - t.z1 - (rho - t.r1) * (t.z2 - t.z1) / (t.r2 - t.r1));
      *h = best;
      return true;
    }
  }
  return false;
}

namespace {

Pt at(const Pt& p0, const Pt& p1, const Pt& p2, double u, double v) {
  return Pt{p0.x + u * (p1.x - p0.x) + v * (p2.x - p0.x), p0.y + u * (p1.y - p0.y) + v * (p2.y - p0.y),
            p0.z + u * (p1.z - p0.z) + v * (p2.z - p0.z)};
}

struct Sample {
  double h, u, v;
};

}  // namespace

Drop bruteDrop(const Tool& tool, double cx, double cy, const Pt& p0, const Pt& p1, const Pt& p2, double margin,
               int n) {
  std::vector<Sample> samples;
  auto take = [&](double u, double v) {
    double h;
    if (restHeight(tool, cx, cy, at(p0, p1, p2, u, v), &h, margin)) samples.push_back(Sample{h, u, v});
  };
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j) take(double(i) / n, double(j) / n);
  const int m = 8 * n;
  for (int i = 0; i <= m; ++i) {
    double s = double(i) / m;
    take(s, 0.0);
    take(0.0, s);
    take(1.0 - s, s);
  }
  Drop out;
  if (samples.empty()) return out;
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.h > b.h; });
  // Refine the best few by a pattern search over 24 directions in (u, v),
  // moving only to points inside the triangle and within reach.
  const int starts = std::min<int>(int(samples.size()), 3);
  Sample best = samples[0];
  for (int k = 0; k < starts; ++k) {
    Sample s = samples[k];
    for (double step = 2.0 / n; step > 1e-12; step *= 0.5) {
      for (int round = 0, moved = 1; moved && round < 40; ++round) {
        moved = 0;
        for (int d = 0; d < 24; ++d) {
          double a = d * (2 * M_PI / 24);
          double u = s.u + step * std::cos(a), v = s.v + step * std::sin(a);
          // A step out of the triangle slides onto its border instead.
          u = std::max(u, 0.0);
          v = std::max(v, 0.0);
          // Dividing by the sum lands on the edge u + v = 1: (0.9, 0.3) becomes (0.75, 0.25).
          if (u + v > 1) {
            double sum = u + v;
            u /= sum;
            v /= sum;
          }
          double h;
          // The strict comparison ends the rounds on a level stretch, where no move gains height.
          if (restHeight(tool, cx, cy, at(p0, p1, p2, u, v), &h, margin) && h > s.h) {
            s = Sample{h, u, v};
            moved = 1;
          }
        }
      }
    }
    if (s.h > best.h) best = s;
  }
  out.found = true;
  out.height = best.h;
  out.at = at(p0, p1, p2, best.u, best.v);
  return out;
}

}  // namespace dropref
