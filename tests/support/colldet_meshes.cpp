/*
 * Builds test geometry as flat lists of float triangles, and the poses that place it. Coordinates
 * are computed in double and narrowed to float in tri, so a corner shared by neighbouring grid or
 * holder triangles comes from the same expression and is identical in each. partHeight ties part
 * and poses together: heightFieldPart samples it, and holderPoses sets its reference points
 * relative to it. In the random generators the order of the draws is part of the result for a
 * given seed.
 */
#include "support/colldet_meshes.h"

#include <cmath>

namespace collmesh {

namespace {

TriF tri(V3 a, V3 b, V3 c) {
  return TriF{
      {float(a.x), float(a.y), float(a.z), float(b.x), float(b.y), float(b.z), float(c.x), float(c.y), float(c.z)}};
}

V3 crossV(V3 a, V3 b) { return oracle::cross(a, b); }

}  // namespace

double partHeight(double x, double y) {
  return 6.0 * std::sin(x / 17.0) * std::cos(y / 23.0) + 2.5 * std::sin((x + 2.0 * y) / 9.0);
}

std::vector<TriF> heightFieldPart(int cells, double size) {
  std::vector<TriF> out;
  out.reserve(size_t(2) * cells * cells);
  double h = size / cells;
  auto at = [&](int i, int j) {
    double x = i * h, y = j * h;
    return V3{x, y, partHeight(x, y)};
  };
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // Both triangles use the diagonal from (i, j) to (i + 1, j + 1) and run counterclockwise
      // seen from +z, so their normals point up.
      out.push_back(tri(at(i, j), at(i + 1, j), at(i + 1, j + 1)));
      out.push_back(tri(at(i, j), at(i + 1, j + 1), at(i, j + 1)));
    }
  return out;
}

std::vector<TriF> revolvedHolder(int sectors, double scale) {
  // (r, z) outline from the axis at the nose up and back to the axis at the top:
  // cone, collar, shank, flange, top shank.
  static const double outline[][2] = {{0, 0},   {3.5, 0}, {5, 1},   {7, 6},   {9, 12},  {9.5, 16},
                                      {11, 18}, {11, 30}, {12, 40}, {18, 41}, {22, 44}, {24, 48},
                                      {24, 54}, {21, 57}, {15, 58}, {14, 66}, {14, 80}, {0, 80}};
  const int points = int(sizeof outline / sizeof outline[0]);
  const double pi = std::acos(-1.0);
  auto at = [&](int k, int s) {
    // The remainder sends s = sectors back to angle 0, so the last sector closes on exactly the
    // corners of the first; the sine of a rounded 2 pi would not be exactly 0.
    double a = 2.0 * pi * (s % sectors) / sectors;
    return V3{scale * outline[k][0] * std::cos(a), scale * outline[k][0] * std::sin(a), scale * outline[k][1]};
  };
  // Band by band, each band's sectors in turn (q, s, q') and (q', s, s'), as a
  // profile is revolved; the bands that end on the axis give triangles with two
  // coinciding corners.
  std::vector<TriF> out;
  for (int k = 0; k + 1 < points; ++k)
    for (int s = 0; s < sectors; ++s) {
      V3 q = at(k, s), e = at(k + 1, s), q1 = at(k, s + 1), e1 = at(k + 1, s + 1);
      out.push_back(tri(q, e, q1));
      out.push_back(tri(q1, e, e1));
    }
  return out;
}

std::vector<TriF> randomSoup(TestRng* rng, int count, double lo, double hi, double size) {
  std::vector<TriF> out;
  for (int i = 0; i < count; ++i) {
    V3 a{rng->uniform(lo, hi), rng->uniform(lo, hi), rng->uniform(lo, hi)};
    // Only a is confined to [lo, hi]; b and c lie within size of it in each coordinate and may
    // fall outside that range.
    V3 b = a + V3{rng->uniform(-size, size), rng->uniform(-size, size), rng->uniform(-size, size)};
    V3 c = a + V3{rng->uniform(-size, size), rng->uniform(-size, size), rng->uniform(-size, size)};
    out.push_back(tri(a, b, c));
  }
  return out;
}

Pose axisPose(V3 axis, float ox, float oy, float oz) {
  V3 a = oracle::unit(axis);
  V3 x = crossV(a, V3{0, 0, 1});
  // a x z has length sin(tilt), so close to the vertical it gives no usable direction and the y
  // axis steps in.
  if (oracle::norm(x) < 1e-5) x = crossV(a, V3{0, 1, 0});
  x = oracle::unit(x);
  V3 y = oracle::unit(crossV(x, a));
  Pose p = collref::identityPose();
  // Rows are the images of the local axes under p' = p * M: local +z goes to the tool axis, and
  // the order y, x, a makes the frame right-handed.
  const V3 rows[3] = {y, x, a};
  for (int r = 0; r < 3; ++r) {
    p.m[r][0] = rows[r].x;
    p.m[r][1] = rows[r].y;
    p.m[r][2] = rows[r].z;
  }
  p.off[0] = ox, p.off[1] = oy, p.off[2] = oz;
  return p;
}

std::vector<Pose> holderPoses(uint64_t seed, int count, double size, double maxTilt, double hLo, double hHi) {
  TestRng rng(seed);
  std::vector<Pose> out;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < count; ++i) {
    double tilt = rng.uniform(0.0, maxTilt), azimuth = rng.uniform(0.0, 2.0 * pi);
    double x = rng.uniform(0.2 * size, 0.8 * size), y = rng.uniform(0.2 * size, 0.8 * size);
    double z = partHeight(x, y) + rng.uniform(hLo, hHi);
    V3 axis{std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
    out.push_back(axisPose(axis, float(x), float(y), float(z)));
  }
  return out;
}

}  // namespace collmesh
