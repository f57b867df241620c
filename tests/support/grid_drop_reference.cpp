#include "support/grid_drop_reference.h"

#include "support/drop_search.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace griddrop {

namespace {

bool readBinary(const std::string& bytes, std::vector<Tri>* out) {
  if (bytes.size() < 84) return false;
  uint32_t n;
  std::memcpy(&n, bytes.data() + 80, 4);
  if (bytes.size() != 84 + 50 * uint64_t(n)) return false;
  out->clear();
  for (uint32_t i = 0; i < n; ++i) {
    const char* rec = bytes.data() + 84 + 50 * size_t(i) + 12;
    Tri t;
    for (int k = 0; k < 3; ++k) {
      float c[3];
      std::memcpy(c, rec + 12 * k, 12);
      t.p[k] = P{c[0], c[1], c[2]};
    }
    out->push_back(t);
  }
  return true;
}

bool readAscii(const std::string& bytes, std::vector<Tri>* out) {
  std::istringstream in(bytes);
  std::string word;
  std::vector<P> corners;
  while (in >> word) {
    if (word != "vertex") continue;
    std::string xs, ys, zs;
    if (!(in >> xs >> ys >> zs)) return false;
    corners.push_back(P{std::strtod(xs.c_str(), nullptr), std::strtod(ys.c_str(), nullptr),
                        std::strtod(zs.c_str(), nullptr)});
  }
  if (corners.empty() || corners.size() % 3) return false;
  out->clear();
  for (size_t i = 0; i < corners.size(); i += 3) out->push_back(Tri{{corners[i], corners[i + 1], corners[i + 2]}});
  return true;
}

}  // namespace

bool readStl(const std::string& path, std::vector<Tri>* out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  const std::string bytes = ss.str();
  return readBinary(bytes, out) || readAscii(bytes, out);
}

void snapHeights(std::vector<Tri>* tris) {
  auto snap = [](P& a, P& b) {
    if (std::fabs(a.z - b.z) < 1e-4) a.z = b.z = std::max(a.z, b.z);
  };
  for (Tri& t : *tris) {
    snap(t.p[0], t.p[1]);
    snap(t.p[0], t.p[2]);
    snap(t.p[1], t.p[2]);
  }
}

bool ballDrop(double R, double cx, double cy, const Tri& t, double* height) {
  bool found = false;
  double best = -1e300;
  auto take = [&](double h) {
    found = true;
    best = std::max(best, h);
  };
  // Corners: the ball rests on a point at plan distance rho at z + sqrt(R^2 - rho^2).
  for (const P& v : t.p) {
    double rho2 = (v.x - cx) * (v.x - cx) + (v.y - cy) * (v.y - cy);
    if (rho2 <= R * R) take(v.z + std::sqrt(R * R - rho2));
  }
  // Edges: in the vertical plane of the edge, the ball's section is a circle of
  // radius sqrt(R^2 - d^2) (d the plan distance to the edge's line) resting on a
  // line of slope m; it touches at s_c + R' m / sqrt(1 + m^2) along the edge.
  for (int k = 0; k < 3; ++k) {
    const P& a = t.p[k];
    const P& b = t.p[(k + 1) % 3];
    double ex = b.x - a.x, ey = b.y - a.y, ez = b.z - a.z;
    double L = std::hypot(ex, ey);
    if (L < 1e-12) continue;  // a vertical edge: its top corner decides
    double ux = ex / L, uy = ey / L;
    double sc = (cx - a.x) * ux + (cy - a.y) * uy;
    double d = (cx - a.x) * uy - (cy - a.y) * ux;
    if (std::fabs(d) > R) continue;
    double Rp = std::sqrt(R * R - d * d);
    double m = ez / L;
    double s = sc + Rp * m / std::sqrt(1.0 + m * m);
    if (s < 0.0 || s > L) continue;
    take(a.z + m * sc + Rp * std::sqrt(1.0 + m * m));
  }
  // Face: the contact lies R from the centre along the upward unit normal.
  double e1x = t.p[1].x - t.p[0].x, e1y = t.p[1].y - t.p[0].y, e1z = t.p[1].z - t.p[0].z;
  double e2x = t.p[2].x - t.p[0].x, e2y = t.p[2].y - t.p[0].y, e2z = t.p[2].z - t.p[0].z;
  double nx = e1y * e2z - e1z * e2y, ny = e1z * e2x - e1x * e2z, nz = e1x * e2y - e1y * e2x;
  double nl = std::sqrt(nx * nx + ny * ny + nz * nz);
  if (nl > 0.0) {
    nx /= nl, ny /= nl, nz /= nl;
    if (nz < 0.0) nx = -nx, ny = -ny, nz = -nz;
    if (nz > 1e-12) {
      double qx = cx - R * nx, qy = cy - R * ny;
      // Plan barycentric coordinates of the contact.
      double det = e1x * e2y - e1y * e2x;
      double wx = qx - t.p[0].x, wy = qy - t.p[0].y;
      double u = (wx * e2y - wy * e2x) / det, v = (e1x * wy - e1y * wx) / det;
      if (u >= 0.0 && v >= 0.0 && u + v <= 1.0) {
        double qz = t.p[0].z + u * e1z + v * e2z;
        take(qz + R * nz);
      }
    }
  }
  if (found) *height = best;
  return found;
}

bool flatDrop(double R, double cx, double cy, const Tri& t, double* height) {
  // The highest point of the triangle inside the vertical cylinder of radius R:
  // z is linear over the part of the triangle within the disc, so it peaks at a
  // corner inside the disc, where an edge crosses the circle, or (a sloping
  // face) at the circle's point straight uphill.
  bool found = false;
  double best = -1e300;
  auto take = [&](double z) {
    found = true;
    best = std::max(best, z);
  };
  for (const P& v : t.p)
    if ((v.x - cx) * (v.x - cx) + (v.y - cy) * (v.y - cy) <= R * R) take(v.z);
  for (int k = 0; k < 3; ++k) {
    const P& a = t.p[k];
    const P& b = t.p[(k + 1) % 3];
    double ex = b.x - a.x, ey = b.y - a.y;
    double A = ex * ex + ey * ey;
    if (A == 0.0) continue;
    double fx = a.x - cx, fy = a.y - cy;
    double B = 2.0 * (fx * ex + fy * ey), C = fx * fx + fy * fy - R * R;
    double disc = B * B - 4.0 * A * C;
    if (disc < 0.0) continue;
    for (double sgn : {-1.0, 1.0}) {
      double s = (-B + sgn * std::sqrt(disc)) / (2.0 * A);
      if (s >= 0.0 && s <= 1.0) take(a.z + s * (b.z - a.z));
    }
  }
  double e1x = t.p[1].x - t.p[0].x, e1y = t.p[1].y - t.p[0].y, e1z = t.p[1].z - t.p[0].z;
  double e2x = t.p[2].x - t.p[0].x, e2y = t.p[2].y - t.p[0].y, e2z = t.p[2].z - t.p[0].z;
  double det = e1x * e2y - e1y * e2x;
  if (det != 0.0) {
    // Plan gradient of z over the face.
    double gx = (e1z * e2y - e2z * e1y) / det, gy = (e2z * e1x - e1z * e2x) / det;
    double g = std::hypot(gx, gy);
    double qx = cx, qy = cy;
    if (g > 0.0) qx += R * gx / g, qy += R * gy / g;
    double wx = qx - t.p[0].x, wy = qy - t.p[0].y;
    double u = (wx * e2y - wy * e2x) / det, v = (e1x * wy - e1y * wx) / det;
    if (u >= 0.0 && v >= 0.0 && u + v <= 1.0) take(t.p[0].z + u * e1z + v * e2z);
  }
  if (found) *height = best;
  return found;
}

bool meshDrop(const std::vector<Tri>& tris, Cutter cutter, double R, double r, double cx, double cy,
              double* height) {
  bool found = false;
  double best = -1e300;
  for (const Tri& t : tris) {
    // Plan box pre-test: a triangle wholly farther than R in x or y is out of reach.
    double lox = std::min({t.p[0].x, t.p[1].x, t.p[2].x}), hix = std::max({t.p[0].x, t.p[1].x, t.p[2].x});
    double loy = std::min({t.p[0].y, t.p[1].y, t.p[2].y}), hiy = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
    if (lox > cx + R || hix < cx - R || loy > cy + R || hiy < cy - R) continue;
    double h;
    bool hit;
    if (cutter == Cutter::Ball) {
      hit = ballDrop(R, cx, cy, t, &h);
    } else if (cutter == Cutter::Flat) {
      hit = flatDrop(R, cx, cy, t, &h);
    } else {
      dropsearch::Cutter c{dropsearch::Shape::Torus, R, r, 0, 0, 0, 0};
      auto q = [](const P& p) { return dropsearch::P3{p.x, p.y, p.z}; };
      dropsearch::Result res = dropsearch::drop(c, cx, cy, q(t.p[0]), q(t.p[1]), q(t.p[2]));
      hit = res.found;
      h = res.height;
    }
    if (hit) {
      found = true;
      best = std::max(best, h);
    }
  }
  if (found) *height = best;
  return found;
}

}  // namespace griddrop
