// Part models for the three-axis link and macro insertion tests: boxes and
// ridges of the test meshes as models of either kind (or loaded from an STL
// file written for the test), a vertical tool, and the clearance of a tool
// position or a straight move against the exact lift reference along -z.
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/facet_files.h"
#include "support/lift_meshes.h"
#include "support/temp_dir.h"
#include "surface/lift_fixture.h"
#include "surface/surf_model.h"

namespace droptest {

using liftref::Tri;
using oracle::V3;

inline std::vector<Tri> operator+(std::vector<Tri> a, const std::vector<Tri>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<Tri> box(double x0, double y0, double z0, double x1, double y1, double z1) {
  return liftref::boxMesh(V3{x0, y0, z0}, V3{x1, y1, z1});
}

// One triangle of the test meshes.
inline Tri tri(const Vec3& a, const Vec3& b, const Vec3& c) {
  Tri t{};
  t.p[0] = {a.x, a.y, a.z};
  t.p[1] = {b.x, b.y, b.z};
  t.p[2] = {c.x, c.y, c.z};
  return t;
}

// The floor every scene stands on: its top at z = 0.
inline std::vector<Tri> floorBox() { return box(-40, -40, -5, 40, 40, 0); }

// A model of the kind holding the mesh, with a vertical tool of `type`.
struct Scene {
  surftest::ModelHolder m;
  std::vector<Tri> mesh;
  Scene(int32_t kind, const std::vector<Tri>& tris, int16_t type, double radius, double corner, double tolerance,
        double step)
      : m(kind), mesh(tris) {
    lifttest::fillModel(m, kind, tris);
    lifttest::setTool(m.m, lifttest::ToolCase{"tool", type, radius, corner});
    m->tolerance = tolerance;
    m->step = step;
  }
  SurfaceModel* model() { return m.m; }
  oracle::Tool referenceTool() const {
    const ToolShape& t = *m.m->tool;
    return lifttest::referenceTool(lifttest::ToolCase{"tool", t.type, t.radius, t.cornerRadius});
  }
};

// An element model loaded from an ASCII STL file of the mesh.
inline void loadStl(SurfaceModel* model, const std::vector<Tri>& mesh, const testsupport::TempDir& dir) {
  std::vector<testsupport::RefTriangle> tris;
  for (const Tri& t : mesh) {
    testsupport::RefTriangle r{};
    for (int k = 0; k < 3; ++k) r.p[k][0] = t.p[k].x, r.p[k][1] = t.p[k].y, r.p[k][2] = t.p[k].z;
    tris.push_back(r);
  }
  const std::string file = dir.write("part.stl", testsupport::stlAscii(tris));
  ASSERT_EQ(surfModelLoad(model, file.c_str()), 0);
}

// How far the tool at p still cuts into the mesh (<= 0 when clear).
inline double cut(const Scene& s, const Vec3& p) {
  return lifttest::residualLift(s.mesh, s.referenceTool(), p, Vec3{0, 0, 1});
}

// Every point of the straight move from a to b (sampled at `spacing`, at
// most 400 samples) clears the mesh within `slack`.
inline ::testing::AssertionResult moveClear(const Scene& s, const Vec3& a, const Vec3& b, double slack,
                                            double spacing = 0.02) {
  const int n = std::min(400, std::max(1, int(std::ceil(vec3Distance(a, b) / spacing))));
  for (int i = 0; i <= n; ++i) {
    const Vec3 p = vec3Add(a, vec3Scale(double(i) / n, vec3Sub(b, a)));
    const double c = cut(s, p);
    if (c > slack)
      return ::testing::AssertionFailure() << "the tool cuts " << c << " deep at (" << p.x << ", " << p.y << ", "
                                           << p.z << ")";
  }
  return ::testing::AssertionSuccess();
}

struct Threads {
  int before;
  explicit Threads(int n) : before(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(before); }
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
};

constexpr int32_t kKinds[] = {kSurfKindTriangles, kSurfKindElements};

inline void expectNear(const Vec3& got, const Vec3& want, double tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

}  // namespace droptest
