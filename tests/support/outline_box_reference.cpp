#include "support/outline_box_reference.h"

#include "support/solid_reference.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace outlinebox {

namespace {

constexpr double kTwoPi = 6.283185307179586;

double dot(const double u[3], const double v[3]) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }

void sub(const double u[3], const double v[3], double out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = u[k] - v[k];
}

bool finite3(const double v[3]) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }

// Two unit vectors that make a right-handed frame with the unit axis a.
void perpendiculars(const double a[3], double e1[3], double e2[3]) {
  const double pick[3] = {std::fabs(a[0]) < 0.6 ? 1.0 : 0.0, std::fabs(a[0]) < 0.6 ? 0.0 : 1.0, 0.0};
  const double d = dot(pick, a);
  for (int k = 0; k < 3; ++k) e1[k] = pick[k] - d * a[k];
  const double l = std::sqrt(dot(e1, e1));
  for (int k = 0; k < 3; ++k) e1[k] /= l;
  e2[0] = a[1] * e1[2] - a[2] * e1[1];
  e2[1] = a[2] * e1[0] - a[0] * e1[2];
  e2[2] = a[0] * e1[1] - a[1] * e1[0];
}

// A face's plane function n.X - d (positive outside), as terms of the
// outline's cell parameters.
struct Face {
  double A, B;     // n.q - d, n.a
  double rho, psi;  // n.e1 = rho cos psi, n.e2 = rho sin psi
};

struct Cell {
  int seg;
  double t0, t1, f0, f1;
  int depth;
};

// Range of rho cos(phi - psi) over [f0, f1].
void cosineRange(const Face& f, double f0, double f1, double* lo, double* hi) {
  const double g0 = f.rho * std::cos(f0 - f.psi), g1 = f.rho * std::cos(f1 - f.psi);
  *lo = std::min(g0, g1);
  *hi = std::max(g0, g1);
  auto contains = [&](double at) {
    const double k = std::ceil((f0 - at) / kTwoPi);
    return at + k * kTwoPi <= f1;
  };
  if (contains(f.psi)) *hi = f.rho;
  if (contains(f.psi + kTwoPi / 2)) *lo = -f.rho;
}

// The exact range of a face's plane function over a cell: for a fixed angle
// the function is linear in the segment parameter, and for a fixed parameter
// it is the radius (>= 0) times the cosine term, so the ends of the
// parameter range with the cosine's extremes bound it.
void faceRange(const Face& f, const Seg& s, const Cell& c, double* lo, double* hi) {
  double gl, gh;
  cosineRange(f, c.f0, c.f1, &gl, &gh);
  *lo = 1e300;
  *hi = -1e300;
  for (double t : {c.t0, c.t1}) {
    const double z = s.z0 + t * (s.z1 - s.z0), r = s.r0 + t * (s.r1 - s.r0);
    *lo = std::min(*lo, f.A + f.B * z + r * gl);
    *hi = std::max(*hi, f.A + f.B * z + r * gh);
  }
}

void cellPoint(const Seg& s, const Cell& c, const double q[3], const double a[3], const double e1[3],
               const double e2[3], double out[3]) {
  const double t = 0.5 * (c.t0 + c.t1), f = 0.5 * (c.f0 + c.f1);
  const double z = s.z0 + t * (s.z1 - s.z0), r = s.r0 + t * (s.r1 - s.r0);
  for (int k = 0; k < 3; ++k) out[k] = q[k] + z * a[k] + r * (std::cos(f) * e1[k] + std::sin(f) * e2[k]);
}

}  // namespace

std::vector<Tri> boxTriangles(const Box& b) {
  auto corner = [&](int i) {
    std::array<double, 3> p{};
    for (int k = 0; k < 3; ++k) {
      p[size_t(k)] = b.c[k];
      for (int j = 0; j < 3; ++j) p[size_t(k)] += ((i >> j) & 1 ? 1.0 : -1.0) * b.h[j] * b.u[j][k];
    }
    return p;
  };
  // Each face as a quad of corner indices, split into two triangles.
  static const int quads[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  std::vector<Tri> out;
  for (const auto& q : quads) {
    out.push_back(Tri{corner(q[0]), corner(q[1]), corner(q[2])});
    out.push_back(Tri{corner(q[0]), corner(q[2]), corner(q[3])});
  }
  return out;
}

double pointTriangleDistance(const double q[3], const Tri& t) {
  const double* a = t[0].data();
  const double* b = t[1].data();
  const double* c = t[2].data();
  double ab[3], ac[3], ap[3], bp[3], cp[3];
  sub(b, a, ab);
  sub(c, a, ac);
  sub(q, a, ap);
  double closest[3];
  auto at = [&](double v, double w) {
    for (int k = 0; k < 3; ++k) closest[k] = a[k] + v * ab[k] + w * ac[k];
  };
  const double d1 = dot(ab, ap), d2 = dot(ac, ap);
  sub(q, b, bp);
  const double d3 = dot(ab, bp), d4 = dot(ac, bp);
  sub(q, c, cp);
  const double d5 = dot(ab, cp), d6 = dot(ac, cp);
  const double vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
  if (d1 <= 0 && d2 <= 0) at(0, 0);
  else if (d3 >= 0 && d4 <= d3) at(1, 0);
  else if (d6 >= 0 && d5 <= d6) at(0, 1);
  else if (vc <= 0 && d1 >= 0 && d3 <= 0) at(d1 / (d1 - d3), 0);
  else if (vb <= 0 && d2 >= 0 && d6 <= 0) at(0, d2 / (d2 - d6));
  else if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0) {
    const double w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
    at(1 - w, w);
  } else {
    const double denom = 1 / (va + vb + vc);
    at(vb * denom, vc * denom);
  }
  double d[3];
  sub(q, closest, d);
  return std::sqrt(dot(d, d));
}

namespace {

double signedDistance(const Box& b, const std::vector<Tri>& tris, const double q[3]) {
  double m = 1e300;
  for (const Tri& t : tris) m = std::min(m, pointTriangleDistance(q, t));
  double rel[3];
  sub(q, b.c, rel);
  bool inside = true;
  for (int k = 0; k < 3; ++k) inside = inside && std::fabs(dot(rel, b.u[k])) < b.h[k];
  return inside ? -m : m;
}

}  // namespace

double boxSignedDistance(const Box& b, const double q[3]) { return signedDistance(b, boxTriangles(b), q); }

Verdict classify(const Scene& scene, const double p[3], const double a[3], double shift) {
  if (!finite3(p) || !finite3(a) || !std::isfinite(shift)) return kUnsure;
  const double q[3] = {p[0] + shift * a[0], p[1] + shift * a[1], p[2] + shift * a[2]};
  double e1[3], e2[3];
  perpendiculars(a, e1, e2);
  const size_t nb = scene.boxes.size();
  std::vector<std::array<Face, 6>> faces(nb);
  std::vector<double> reach(nb);  // box centre to corner
  std::vector<std::vector<Tri>> tris(nb);
  for (size_t b = 0; b < nb; ++b) {
    const Box& box = scene.boxes[b];
    tris[b] = boxTriangles(box);
    reach[b] = std::sqrt(box.h[0] * box.h[0] + box.h[1] * box.h[1] + box.h[2] * box.h[2]);
    for (int k = 0; k < 6; ++k) {
      const double s = k % 2 ? -1.0 : 1.0;
      const double n[3] = {s * box.u[k / 2][0], s * box.u[k / 2][1], s * box.u[k / 2][2]};
      Face& f = faces[b][size_t(k)];
      f.A = dot(n, q) - dot(n, box.c) - box.h[k / 2];
      f.B = dot(n, a);
      const double al = dot(n, e1), be = dot(n, e2);
      f.rho = std::hypot(al, be);
      f.psi = std::atan2(be, al);
    }
  }
  std::vector<char> in(nb, 0), out(nb, 0);
  // Coarse cells first, so that crossings show before any cell is split
  // fine; a cell at the floor that no face settles ends the test unsure.
  std::deque<Cell> queue;
  for (size_t s = 0; s < scene.outline.size(); ++s) {
    const Seg& g = scene.outline[s];
    const double len = std::hypot(g.r1 - g.r0, g.z1 - g.z0);
    const int nt = std::max(1, int(std::ceil(len / 10))), nf = 16;
    for (int i = 0; i < nt; ++i)
      for (int j = 0; j < nf; ++j)
        queue.push_back(Cell{int(s), double(i) / nt, double(i + 1) / nt, kTwoPi * j / nf, kTwoPi * (j + 1) / nf, 0});
  }
  const double m = scene.margin;
  long settled = 0;
  while (!queue.empty()) {
    const Cell c = queue.front();
    queue.pop_front();
    const Seg& g = scene.outline[size_t(c.seg)];
    const double len = std::hypot(g.r1 - g.r0, g.z1 - g.z0);
    const double along = len * (c.t1 - c.t0);
    const double around = std::max(std::fabs(g.r0), std::fabs(g.r1)) * (c.f1 - c.f0);
    double centre[3];
    cellPoint(g, c, q, a, e1, e2, centre);
    const double radius = along + around;  // bounds the cell's distance from its centre
    bool open = false;
    for (size_t b = 0; b < nb; ++b) {
      const Box& box = scene.boxes[b];
      double rel[3];
      sub(centre, box.c, rel);
      if (std::sqrt(dot(rel, rel)) > reach[b] + radius + m) {
        out[b] = 1;
        continue;
      }
      // The largest plane function (below the signed distance outside, equal
      // to it inside) lies within [glo, ghi] over the cell.
      bool isOut = false, isIn = true;
      double glo = -1e300, ghi = -1e300;
      for (const Face& f : faces[b]) {
        double lo, hi;
        faceRange(f, g, c, &lo, &hi);
        isOut = isOut || lo > m;
        isIn = isIn && hi < -m;
        glo = std::max(glo, lo);
        ghi = std::max(ghi, hi);
      }
      // No part of the cell can be settled: all of it lies within the margin.
      if (!isOut && !isIn && glo > -m && ghi < m) return kUnsure;
      if (isOut || isIn) {
        // A second opinion at the cell's centre, for the first cell on each
        // side and every eighth: its distance to the box's triangles on the
        // same side.
        if (!(isOut ? out : in)[b] || ++settled % 8 == 0) {
          const double sd = signedDistance(box, tris[b], centre);
          if ((isOut && sd <= m) || (isIn && sd >= -m)) return kUnsure;
        }
        (isOut ? out : in)[b] = 1;
        if (in[b] && out[b]) return kHits;
      } else if (std::max(along, around) > scene.smallest && c.depth < 60) {
        open = true;
      } else {
        return kUnsure;
      }
    }
    if (open) {
      Cell l = c, r = c;
      l.depth = r.depth = c.depth + 1;
      if (along >= around) l.t1 = r.t0 = 0.5 * (c.t0 + c.t1);
      else l.f1 = r.f0 = 0.5 * (c.f0 + c.f1);
      queue.push_back(l);
      queue.push_back(r);
    }
  }
  // No surfaces cross. A box can still lie in the outline's solid, wholly
  // or reaching in through an open end: then a corner of it lies inside
  // (one beyond the side wall or the closed bottom would have made the
  // surfaces cross).
  bool nearSolid = false;
  std::vector<solidref::Seg> solid;
  for (const Seg& g : scene.outline) solid.push_back(solidref::Seg{g.r0, g.z0, g.r1, g.z1});
  for (size_t b = 0; b < nb; ++b) {
    const Box& box = scene.boxes[b];
    for (int i = 0; i < 8; ++i) {
      double c[3];
      for (int k = 0; k < 3; ++k) {
        c[k] = box.c[k] - q[k];
        for (int j = 0; j < 3; ++j) c[k] += ((i >> j) & 1 ? 1.0 : -1.0) * box.h[j] * box.u[j][k];
      }
      const double h = dot(c, a);
      const double r = std::sqrt(std::max(0.0, dot(c, c) - h * h));
      const int side = solidref::side(solid, h, r, m, m);
      if (side > 0) return kHits;
      nearSolid = nearSolid || side == 0;
    }
  }
  for (size_t b = 0; b < nb; ++b)
    if (in[b]) return kUnsure;  // the whole outline inside the box
  return nearSolid ? kUnsure : kFree;
}

bool feed(const Scene& scene, Optimiser* o, const double p[3], const double a[3], bool colliding, bool* unsure) {
  auto freeAt = [&](int k) {
    const Verdict v = classify(scene, p, a, k * o->step);
    if (v == kUnsure) *unsure = true;
    return v == kFree;
  };
  if (!colliding) {
    if (!o->reduce || o->bestReduce == 0 || freeAt(o->bestReduce)) return true;
    int lo = 0, hi = o->bestReduce;
    while (lo - hi > 1) {
      const int mid = (lo + hi) / 2;
      (freeAt(mid) ? lo : hi) = mid;
    }
    o->bestReduce = lo;
    return true;
  }
  o->seenHolder = true;
  if (!o->extend) return false;
  int lo = std::max(0, int(std::trunc((o->clearance - p[2]) / o->step)));
  if (!freeAt(lo)) {
    lo += 100;
    if (!freeAt(lo)) return false;
  }
  int hi = o->bestExtend;
  if (freeAt(hi)) return true;
  // Only while the free count lies above the colliding best: one below it
  // is kept as it is.
  while (lo - hi > 1) {
    const int mid = (lo + hi) / 2;
    (freeAt(mid) ? lo : hi) = mid;
  }
  o->bestExtend = lo;
  return true;
}

}  // namespace outlinebox
