// The model lifts on real public meshes against a brute force over every
// triangle by the separating-plane reference: every tool shape and the taper
// cone, axes from vertical (and leaning by less than 1e-5) to 89 degrees and
// nearly level, so that the early stop, the box test and the running-best start
// are all at work. Skipped when the shared meshes are absent.
#include "surface/tool_lift.h"

#include "lift_fixture.h"
#include "support/rng.h"
#include "support/separation_lift.h"
#include "support/shared_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rng = TestRng;

seplift::P toP(const Vec3& v) { return seplift::P{v.x, v.y, v.z}; }

struct Tri {
  Vec3 p[3];
};

// The triangles a model's lift scans: its triangles, or both of each element.
std::vector<Tri> scannedTriangles(const SurfaceModel* m) {
  std::vector<Tri> out;
  if (m->kind == kSurfKindTriangles) {
    for (int i = 0; i < m->triangles->count; ++i) {
      const Triangle3& t = m->triangles->data[i];
      out.push_back(Tri{{t.p[0], t.p[1], t.p[2]}});
    }
    return out;
  }
  for (int i = 0; i < m->elementCount; ++i) {
    Vec3 c[4];
    for (int k = 0; k < 4; ++k) c[k] = quadFacetCorner(m->elements[i], k);
    out.push_back(Tri{{c[0], c[1], c[2]}});
    out.push_back(Tri{{c[0], c[2], c[3]}});
  }
  return out;
}

// The tool's pieces: its cutter and, with the cone option, its taper cone from
// the cutter's tangent circle at the taper angle up to the taper height.
std::vector<seplift::Piece> toolPieces(const ToolShape& t, bool cone) {
  std::vector<seplift::Piece> out;
  if (t.type == kToolBall) out.push_back(seplift::ball(t.radius));
  if (t.type == kToolFlat) out.push_back(seplift::flat(t.radius));
  if (t.type == kToolTorus) out.push_back(seplift::bullnose(t.radius - t.cornerRadius, t.cornerRadius));
  if (cone) {
    double a = t.taperAngle * M_PI / 180.0;
    double c = t.type == kToolBall ? t.radius : t.type == kToolTorus ? t.cornerRadius : 0.0;
    double h1 = -c * std::sin(a), r1 = t.radius - c + c * std::cos(a);
    double h2 = t.taperHeight, r2 = r1 + std::tan(a) * (h2 - h1);
    out.push_back(seplift::frustum(r1, r2, h1, h2));
  }
  return out;
}

struct Brute {
  bool found = false;
  double lift = -HUGE_VAL;
};

// How far below the reference point the piece reaches along d.
double deepestOf(const seplift::Piece& p) {
  switch (p.body) {
    case seplift::Body::Ball: return p.radius;
    case seplift::Body::Flat: return 0.0;
    case seplift::Body::Bullnose: return p.tube;
    case seplift::Body::Frustum: return -std::min(p.h1, p.h2);
  }
  return 0.0;
}

// Largest lift of the pieces (each made smaller by `by`) over the triangles.
// No triangle needs more than the piece's depth plus its highest corner's
// height, so the triangles are taken by that bound, highest first, until it
// falls below the largest lift found.
Brute bruteLift(const std::vector<Tri>& mesh, const std::vector<seplift::Piece>& pieces, double by,
                const Vec3& tip, const Vec3& dir) {
  Brute out;
  std::vector<std::pair<double, size_t>> order;
  for (const seplift::Piece& p0 : pieces) {
    seplift::Piece p = seplift::shrunk(p0, by);
    order.clear();
    for (size_t i = 0; i < mesh.size(); ++i) {
      double top = -HUGE_VAL;
      for (const Vec3& c : mesh[i].p) top = std::max(top, vec3Dot(vec3Sub(tip, c), dir));
      order.push_back({deepestOf(p) + top, i});
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [bound, i] : order) {
      if (out.found && bound + 1e-9 * (1 + std::fabs(bound)) < out.lift) break;
      const Tri& t = mesh[i];
      seplift::Lift l = seplift::pieceLift(p, toP(tip), toP(dir), toP(t.p[0]), toP(t.p[1]), toP(t.p[2]));
      if (!l.reaches) continue;
      out.found = true;
      out.lift = std::max(out.lift, double(l.lift));
    }
  }
  return out;
}

// Axis for case k: vertical, leaning by less than 1e-5, tilted 80 to 89
// degrees, nearly level but still pointing up, or anywhere up to 89 degrees.
Vec3 axisFor(Rng& rng, int k) {
  double az = rng.uniform(0, 2 * M_PI);
  switch (k % 5) {
    case 0: return Vec3{0, 0, 1};
    case 1: return lifttest::tiltedAxis(rng.uniform(1e-7, 1.4e-5), az);
    case 2: return lifttest::tiltedAxis(rng.uniform(80, 89) * M_PI / 180, az);
    case 3: return lifttest::tiltedAxis(M_PI / 2 - rng.uniform(2e-5, 1e-3), az);
    default: return lifttest::tiltedAxis(rng.uniform(0, 89) * M_PI / 180, az);
  }
}

struct ToolRow {
  const char* name;
  int16_t type;
  double radius, corner;  // fractions of the mesh's size
  bool taper;
};

}  // namespace

class LiftSeparationRealMeshes : public ::testing::TestWithParam<const char*> {};

TEST_P(LiftSeparationRealMeshes, MaxLiftIsTheLargestSeparatingMove) {
  const std::string path = testsupport::sharedDataDir() + "/stl/" + GetParam();
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    GTEST_SKIP() << "no shared mesh at " << path;
  }
  const ToolRow rows[] = {
      {"ball", kToolBall, 0.03, 0.03, false},
      {"flat", kToolFlat, 0.04, 0.0, false},
      {"torus", kToolTorus, 0.03, 0.008, false},
      {"flat with taper", kToolFlat, 0.02, 0.0, true},
      {"torus with taper", kToolTorus, 0.02, 0.006, true},
  };
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    surftest::ModelHolder m(kind);
    ASSERT_EQ(surfModelLoad(m.m, path.c_str()), 0);
    const std::vector<Tri> mesh = scannedTriangles(m.m);
    const double size = vec3Distance(m->boxMin, m->boxMax);
    const double scale = 1 + size + vec3Length(m->boxMin) + vec3Length(m->boxMax);
    for (const ToolRow& row : rows) {
      if (row.taper && kind == kSurfKindTriangles) continue;  // no cone test there
      SCOPED_TRACE(std::string(row.name) + (kind == kSurfKindTriangles ? ", triangles" : ", elements"));
      const double radius = row.radius * size;
      lifttest::setTaperedTool(m.m, row.type, radius, row.corner * size, 10.0, 3 * radius);
      m->tool->taperOn = row.taper;
      const std::vector<seplift::Piece> pieces = toolPieces(*m->tool, row.taper);
      const double acc = 1e-9 * scale + (row.type == kToolTorus ? 1e-7 : 0.0);
      Rng rng(std::hash<std::string>()(std::string(GetParam()) + row.name) + kind);
      int touched = 0;
      for (int k = 0; k < 15; ++k) {
        const Tri& t = mesh[size_t(rng.uniform(0, 1) * mesh.size()) % mesh.size()];
        double u = rng.uniform(0, 1), v = rng.uniform(0, 1);
        if (u + v > 1) u = 1 - u, v = 1 - v;
        Vec3 onSurface = vec3Add(t.p[0], vec3Add(vec3Scale(u, vec3Sub(t.p[1], t.p[0])),
                                                 vec3Scale(v, vec3Sub(t.p[2], t.p[0]))));
        Vec3 axis = axisFor(rng, k);
        Vec3 tip = vec3Add(onSurface, vec3Scale(radius * rng.uniform(-0.3, 1.0), axis));
        Vec3 dir = vec3Scale(-1.0, axis);
        double lift = -1;
        Vec3 contact{};
        int r;
        if (row.taper) {
          CompExp5xData_q calc;
          calc.setConeCheck(1);
          r = calc.maxLift(m.m, nullptr, 0, tip, dir, 3 * size, &lift, &contact);
        } else {
          r = surfModelMaxLift(m.m, nullptr, 0, tip, dir, 3 * size, &lift, &contact);
        }
        ASSERT_GE(r, 0);
        Brute inner = bruteLift(mesh, pieces, 2e-7, tip, dir);
        Brute outer = bruteLift(mesh, pieces, -1e-12 * scale, tip, dir);
        if (inner.found && inner.lift >= kLiftMin + acc) {
          ++touched;
          EXPECT_EQ(r, 1) << k << " needs " << inner.lift;
          if (r == 1) {
            EXPECT_GE(lift, inner.lift - acc) << k;
          }
        }
        if (r == 1) {
          EXPECT_LE(lift, outer.lift + acc) << k;
        }
        if (!outer.found || outer.lift < kLiftMin - acc) {
          EXPECT_EQ(r, 0) << k;
        }
      }
      EXPECT_GT(touched, 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedStl, LiftSeparationRealMeshes,
                         ::testing::Values("demo.stl", "sphere.stl", "cone_on_side.stl", "wheel_in_box.stl",
                                           "pycam-textbox.stl", "ktoolcav.stl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });
