// Models and rows for the path-lift tests: reference meshes turned into models
// of either kind, tools of each shape with their reference counterpart, rows of
// points with tilted axes, and the clearance check of a lifted position against
// the brute-force reference.
#pragma once

#include "geometry/toolpath.h"
#include "model_fixture.h"
#include "support/lift_meshes.h"
#include "surface/bucket_grid.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

namespace lifttest {

using oracle::V3;

inline Vec3 toVec(V3 v) { return Vec3{v.x, v.y, v.z}; }
inline V3 toV3(const Vec3& v) { return V3{v.x, v.y, v.z}; }

inline std::vector<Triangle3> toTriangles(const std::vector<liftref::Tri>& mesh) {
  std::vector<Triangle3> out;
  for (const liftref::Tri& t : mesh) out.push_back(Triangle3{{toVec(t.p[0]), toVec(t.p[1]), toVec(t.p[2])}});
  return out;
}

// Fills a model of the kind with the mesh, highest corner first as loaded.
inline void fillModel(surftest::ModelHolder& m, int32_t kind, const std::vector<liftref::Tri>& mesh) {
  std::vector<Triangle3> tris = toTriangles(mesh);
  if (kind == kSurfKindTriangles) {
    surftest::fillTriangles(m.m, tris);
    return;
  }
  std::stable_sort(tris.begin(), tris.end(), [](const Triangle3& a, const Triangle3& b) {
    return surftest::topOf(a) > surftest::topOf(b);
  });
  std::vector<QuadFacet> facets;
  for (const Triangle3& t : tris) facets.push_back(quadFacetFromTriangle(t, 0));
  surftest::fillFacets(m.m, facets);
}

struct ToolCase {
  const char* name;
  int16_t type;
  double radius;
  double corner;
};

inline void setTool(SurfaceModel* m, const ToolCase& t) {
  *m->tool = ToolShape{};
  m->tool->type = t.type;
  m->tool->radius = t.radius;
  m->tool->cornerRadius = t.corner;
}

// A tool with its taper cone at `angleDeg` up to `height` switched on.
inline void setTaperedTool(SurfaceModel* m, int16_t type, double radius, double corner, double angleDeg,
                           double height) {
  *m->tool = ToolShape{};
  m->tool->type = type;
  m->tool->radius = radius;
  m->tool->cornerRadius = corner;
  m->tool->taperOn = 1;
  m->tool->taperAngle = angleDeg;
  m->tool->taperHeight = height;
}

// The taper cone of a tool, worked out from its shape: the cone line at the
// taper angle a touches the corner arc (radius c: R for a ball, r for a torus,
// 0 for a flat end, centred R - c off the axis at the tip's height) at the
// height -c sin(a) and radius R - c + c cos(a), and widens at tan(a) up to the
// taper height.
inline oracle::Tool taperConeOf(const ToolShape& t) {
  double a = t.taperAngle * M_PI / 180.0;
  double c = t.type == kToolBall ? t.radius : t.type == kToolTorus ? t.cornerRadius : 0.0;
  double h1 = -c * std::sin(a), r1 = t.radius - c + c * std::cos(a);
  double h2 = t.taperHeight, r2 = r1 + std::tan(a) * (h2 - h1);
  return oracle::coneTool(r1, r2, h1, h2);
}

inline oracle::Tool referenceTool(const ToolCase& t) {
  if (t.type == kToolBall) return oracle::ballTool(t.radius);
  if (t.type == kToolFlat) return oracle::flatTool(t.radius);
  return oracle::torusTool(t.radius - t.corner, t.corner);
}

// Axis +Z tilted by `tilt` (radians) toward the plan direction at `azimuth`.
inline Vec3 tiltedAxis(double tilt, double azimuth) {
  return Vec3{std::sin(tilt) * std::cos(azimuth), std::sin(tilt) * std::sin(azimuth), std::cos(tilt)};
}

// A row from `from` to `to` of n points, parameters the distance from the
// start, every point with axis `axis` (or its own, from axisAt(k)).
template <class AxisAt>
ToolPath* makeRow(Vec3 from, Vec3 to, int n, AxisAt axisAt, bool withAxes = true) {
  ToolPath* p = pathCreate(n, withAxes ? 1 : 0);
  double len = vec3Distance(from, to);
  for (int k = 0; k < n; ++k) {
    double t = n > 1 ? double(k) / (n - 1) : 0.0;
    Vec3 x = vec3Add(from, vec3Scale(t, vec3Sub(to, from)));
    pathAppend(p, t * len, x, 0, axisAt(k), 1);
  }
  return p;
}

inline ToolPath* makeRow(Vec3 from, Vec3 to, int n, Vec3 axis, bool withAxes = true) {
  return makeRow(from, to, n, [&](int) { return axis; }, withAxes);
}

inline Vec3 axisOf(const ToolPath* p, int i) { return p->axes ? p->axes[i] : Vec3{0, 0, 1}; }

// How far the tool at p along the axis still cuts into the mesh (the reference
// lift; <= 0 when clear); -inf when nothing is in reach. Lifts below -1 are only
// known to lie below -1.
inline double residualLift(const std::vector<liftref::Tri>& mesh, const oracle::Tool& tool,
                           const Vec3& p, const Vec3& axis) {
  liftref::MeshLift l = liftref::meshLiftExact(mesh, tool, toV3(p), toV3(vec3Scale(-1.0, axis)), {}, -1.0);
  return l.found ? l.lift : -HUGE_VAL;
}

struct PathOwner {
  ToolPath* p;
  explicit PathOwner(ToolPath* path) : p(path) {}
  ~PathOwner() { pathFree(p); }
  PathOwner(const PathOwner&) = delete;
  PathOwner& operator=(const PathOwner&) = delete;
  ToolPath* operator->() { return p; }
};

// Whether two paths hold exactly the same points, axes, parameters and flags.
inline ::testing::AssertionResult samePath(const ToolPath* a, const ToolPath* b) {
  if (a->count != b->count)
    return ::testing::AssertionFailure() << "count " << a->count << " vs " << b->count;
  for (int i = 0; i < a->count; ++i) {
    bool same = a->params[i] == b->params[i] && a->flags[i] == b->flags[i] &&
                a->points[i].x == b->points[i].x && a->points[i].y == b->points[i].y &&
                a->points[i].z == b->points[i].z;
    if (same && a->axes)
      same = b->axes && a->axes[i].x == b->axes[i].x && a->axes[i].y == b->axes[i].y &&
             a->axes[i].z == b->axes[i].z && a->bytes[i] == b->bytes[i];
    if (!same) return ::testing::AssertionFailure() << "point " << i << " differs";
  }
  return ::testing::AssertionSuccess();
}

inline LiftOptions liftDefaults() {
  LiftOptions o;
  liftOptionsInit(&o);
  return o;
}

// ---- scenarios: a mesh, a model of it, a tool and a row of points ------------------

enum class Mesh { Hemisphere, Ridge };

inline std::vector<liftref::Tri> meshOf(Mesh m) {
  if (m == Mesh::Hemisphere) return liftref::hemisphereMesh(0, 0, 0, 10, 18, 8, 24);
  return liftref::ridgeMesh(0, 8, 0.8, 8, 8, -10, 10, 4, 4);
}

// A row across the mesh at a height where its middle points need a lift, with
// axes tilted by about 20 degrees in directions turning along the row.
inline ToolPath* rowOver(Mesh m, int n) {
  auto axisAt = [n](int k) { return tiltedAxis(0.35, 3.0 * k / (n - 1)); };
  if (m == Mesh::Hemisphere) return makeRow(Vec3{-16, 3, 3}, Vec3{16, 3, 3}, n, axisAt);
  return makeRow(Vec3{-14, 0.5, 0}, Vec3{14, 0.5, 0}, n, axisAt);
}

inline const char* meshName(Mesh m) { return m == Mesh::Hemisphere ? "hemisphere" : "ridge"; }

// Test name of a (mesh, model kind) parameter.
inline std::string scenarioName(const ::testing::TestParamInfo<std::tuple<Mesh, int32_t>>& info) {
  return std::string(meshName(std::get<0>(info.param))) +
         (std::get<1>(info.param) == kSurfKindTriangles ? "_triangles" : "_elements");
}

const ToolCase kPathTools[] = {
    {"ball", kToolBall, 2.0, 2.0},
    {"flat", kToolFlat, 2.0, 0.0},
    {"torus", kToolTorus, 2.0, 0.5},
};

// Accuracy of the kernels' lifts: closed forms, except the torus edge contact
// (searched to a lift within 1e-7 of the line's largest).
inline double liftAccuracy(const ToolCase& t) { return t.type == kToolTorus ? 1e-6 : 1e-7; }

// Checks a lifted row against its unlifted original: every point that is not a
// gap clears the mesh; an original point that moved touches it, one that stayed
// did not need a lift. For a ball, the near-point query of the model agrees.
inline void expectLiftedRow(const SurfaceModel* model, const std::vector<liftref::Tri>& mesh,
                            const ToolCase& tc, const ToolPath* original, const ToolPath* lifted) {
  oracle::Tool tool = referenceTool(tc);
  const double acc = liftAccuracy(tc);
  int moved = 0, k = 0;
  for (int i = 0; i < lifted->count; ++i) {
    if (pathPointKind(lifted, i) == PATH_KIND_LINK) continue;
    const Vec3& p = lifted->points[i];
    Vec3 axis = axisOf(lifted, i);
    double residual = residualLift(mesh, tool, p, axis);
    EXPECT_LE(residual, 1e-5 + acc) << "point " << i << " cuts the mesh";
    if (tc.type == kToolBall) {
      Vec3 near;
      EXPECT_EQ(surfModelFindNear(model, p, tc.radius - 1e-6, &near), 1) << "point " << i;
    }
    while (k < original->count && original->params[k] < lifted->params[i] - 1e-12) ++k;
    if (k >= original->count || original->params[k] != lifted->params[i]) continue;  // inserted
    const Vec3& o = original->points[k];
    if (vec3Distance(o, p) > 0.0) {
      ++moved;
      EXPECT_GE(residual, -acc) << "moved point " << i << " does not touch";
      if (tc.type == kToolBall) {
        Vec3 near;
        EXPECT_EQ(surfModelFindNear(model, p, tc.radius + 1e-6, &near), 0) << "point " << i;
      }
    } else {
      EXPECT_LT(residualLift(mesh, tool, o, axisOf(original, k)), 1e-5 + acc) << "point " << i;
    }
  }
  EXPECT_GT(moved, 3);
}

// For every tool shape: a row over the mesh on a model of the kind, lifted and
// refined by lift(model, row) (which must return 1), clears the mesh and touches
// it where it moved; the refinement added points, parameters still ascend, the
// axes stay unit and no kind-5 mark is left.
template <class Lift>
void expectRowsLifted(Mesh mesh, int32_t kind, Lift lift) {
  std::vector<liftref::Tri> tris = meshOf(mesh);
  for (const ToolCase& tc : kPathTools) {
    SCOPED_TRACE(tc.name);
    surftest::ModelHolder m(kind);
    fillModel(m, kind, tris);
    setTool(m.m, tc);
    m->tolerance = 0.05;
    m->step = 1.0;
    PathOwner original(rowOver(mesh, 33));
    PathOwner row(rowOver(mesh, 33));
    EXPECT_EQ(lift(m.m, row.p), 1);
    EXPECT_GT(row->count, original->count) << "the bends are refined";
    for (int i = 0; i < row->count; ++i) {
      EXPECT_NE(pathPointKind(row.p, i), kLiftKindMoved) << "end marks cleared";
      EXPECT_NEAR(vec3Length(row->axes[i]), 1.0, 1e-12);
      if (i > 0) {
        EXPECT_GT(row->params[i], row->params[i - 1]);
      }
    }
    expectLiftedRow(m.m, tris, tc, original.p, row.p);
  }
}

}  // namespace lifttest
