/*
 * Builds triangle meshes of simple shapes and finds how far a tool must move back to clear a mesh
 * by going through its triangles one by one. The mesh builders share one quad splitter, which cuts
 * along the diagonal from first to third corner. Both lift queries run the same scan, which
 * discards triangles by two cheap bounds before calling the solver passed to it; they differ only
 * in that solver. The bounds must stay conservative, or the triangle that decides the result could
 * be dropped.
 */
#include "support/lift_meshes.h"

#include <algorithm>
#include <cmath>

namespace liftref {

using oracle::V3;

namespace {

void quad(std::vector<Tri>* out, V3 a, V3 b, V3 c, V3 d) {
  out->push_back(Tri{{a, b, c}});
  out->push_back(Tri{{a, c, d}});
}

// Distance of p from the line through c along unit d.
double lineDistance(V3 p, V3 c, V3 d) {
  // Pythagoras, with g the part of w along d; rounding can push the difference slightly below
  // zero, so it is clamped before the root.
  V3 w = p - c;
  double g = oracle::dot(w, d);
  return std::sqrt(std::max(0.0, oracle::dot(w, w) - g * g));
}

}  // namespace

std::vector<Tri> hemisphereMesh(double cx, double cy, double base, double radius, double outer,
                                int rings, int sectors) {
  const double pi = std::acos(-1.0);
  std::vector<Tri> out;
  auto at = [&](int ring, int sector) {
    double polar = 0.5 * pi * ring / rings;  // 0 at the pole
    double az = 2.0 * pi * sector / sectors;
    double r = radius * std::sin(polar);
    return V3{cx + r * std::cos(az), cy + r * std::sin(az), base + radius * std::cos(polar)};
  };
  for (int s = 0; s < sectors; ++s) {
    // Ring 0 is a single point, so it gives one triangle per sector and the quads start at ring 1.
    // With 4 rings and 8 sectors the mesh has 8 * (1 + 6 + 2) = 72 triangles.
    out.push_back(Tri{{at(0, 0), at(1, s), at(1, s + 1)}});
    for (int k = 1; k < rings; ++k) quad(&out, at(k, s), at(k + 1, s), at(k + 1, s + 1), at(k, s + 1));
    double a0 = 2.0 * pi * s / sectors, a1 = 2.0 * pi * (s + 1) / sectors;
    V3 o0{cx + outer * std::cos(a0), cy + outer * std::sin(a0), base};
    V3 o1{cx + outer * std::cos(a1), cy + outer * std::sin(a1), base};
    quad(&out, at(rings, s), o0, o1, at(rings, s + 1));
  }
  return out;
}

std::vector<Tri> ridgeMesh(double cx, double top, double slope, double halfWidth, double flat,
                           double y0, double y1, int strips, int parts) {
  std::vector<Tri> out;
  const double eaves = top - slope * halfWidth;
  std::vector<double> xs;
  xs.push_back(-halfWidth - flat);
  // With parts = 2 and halfWidth = 10 this adds -10, -5, 0, 5, 10, so the ridge falls on mesh
  // vertices and no triangle spans the crease.
  for (int k = 0; k <= 2 * parts; ++k) xs.push_back(-halfWidth + halfWidth * k / parts);
  xs.push_back(halfWidth + flat);
  auto z = [&](double x) { return std::fabs(x) <= halfWidth ? top - slope * std::fabs(x) : eaves; };
  for (int j = 0; j < strips; ++j) {
    double ya = y0 + (y1 - y0) * j / strips, yb = y0 + (y1 - y0) * (j + 1) / strips;
    for (size_t k = 0; k + 1 < xs.size(); ++k) {
      double xa = xs[k], xb = xs[k + 1];
      quad(&out, V3{cx + xa, ya, z(xa)}, V3{cx + xb, ya, z(xb)}, V3{cx + xb, yb, z(xb)},
           V3{cx + xa, yb, z(xa)});
    }
  }
  return out;
}

std::vector<Tri> boxMesh(V3 lo, V3 hi) {
  std::vector<Tri> out;
  V3 c[8];
  for (int i = 0; i < 8; ++i)
    c[i] = V3{(i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z};
  // Bit 0 of a corner index picks x, bit 1 y and bit 2 z, so corner 5 is (hi.x, lo.y, hi.z).
  const int faces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1},
                           {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  for (auto& f : faces) quad(&out, c[f[0]], c[f[1]], c[f[2]], c[f[3]]);
  return out;
}

// Deepest point of the tool's lower surface below its reference point.
double toolDepth(const oracle::Tool& tool) {
  switch (tool.shape) {
    case oracle::Shape::Ball:
      return tool.radius;
    case oracle::Shape::Flat:
      return 0.0;
    case oracle::Shape::Torus:
      return tool.tube;
    case oracle::Shape::Cone:
      // Cone heights count against d, hence the minus sign; the smaller height is the deeper end.
      return -std::min(tool.h1, tool.h2);
  }
  return 0.0;
}

namespace {

// Largest lift over the triangles that can reach above `floor` and lie within
// the reach of the axis, each from `triangle` (found, lift).
template <class PerTriangle>
MeshLift meshScan(const std::vector<Tri>& mesh, const oracle::Tool& tool, V3 c, V3 d, double floor,
                  PerTriangle triangle) {
  MeshLift best;
  const double reach = oracle::toolReach(tool);
  const double depth = toolDepth(tool);
  for (const Tri& t : mesh) {
    // A point's lift is the tool's depth there minus the point's depth along d,
    // at most the deepest depth minus the shallowest corner's.
    double shallow = std::min({oracle::dot(t.p[0] - c, d), oracle::dot(t.p[1] - c, d),
                               oracle::dot(t.p[2] - c, d)});
    // With depth 3 and the shallowest corner at 5, no lift can exceed -2, so a floor of 0 drops
    // the triangle.
    if (depth - shallow < floor) continue;
    // Skip triangles whose bounding sphere lies beyond the reach of the axis.
    V3 centre = (1.0 / 3.0) * (t.p[0] + t.p[1] + t.p[2]);
    double spread = 0.0;
    for (const V3& p : t.p) spread = std::max(spread, oracle::norm(p - centre));
    if (lineDistance(centre, c, d) - spread > reach + 1e-9) continue;
    double lift;
    if (!triangle(t, &lift)) continue;
    // The first hit is taken whatever its sign; lift starts at 0, which would otherwise hide a
    // mesh whose lifts are all negative.
    if (!best.found || lift > best.lift) best.lift = lift;
    best.found = true;
  }
  return best;
}

}  // namespace

MeshLift meshLift(const std::vector<Tri>& mesh, const oracle::Tool& tool, V3 c, V3 d, double floor) {
  return meshScan(mesh, tool, c, d, floor, [&](const Tri& t, double* lift) {
    oracle::TriangleLift l = oracle::triangleLift(tool, c, d, t.p[0], t.p[1], t.p[2]);
    *lift = l.lift;
    return l.found;
  });
}

MeshLift meshLiftExact(const std::vector<Tri>& mesh, const oracle::Tool& tool, V3 c, V3 d,
                       const oracle::ExactOptions& options, double floor) {
  return meshScan(mesh, tool, c, d, floor, [&](const Tri& t, double* lift) {
    oracle::ExactLift l = oracle::exactTriangleLift(tool, c, d, t.p[0], t.p[1], t.p[2], options);
    *lift = l.lift;
    return l.found;
  });
}

}  // namespace liftref
