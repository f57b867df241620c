#include "collision/tool_asm_solid.h"

#include "collision/colldet.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "geometry/mat4.h"
#include "geometry/rot_profile.h"
#include "geometry/trilist.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kPiHere = 3.14159265358979323846;

// A cylinder of radius 10 from 0 to 20, open at both ends: one segment of
// 71 sectors at the tolerance 0.01 (1 - trunc(-pi / acos(0.999)) = 71).
struct Cylinder {
  RotProfile* profile = nullptr;
  AsmSolid* solid = nullptr;
  Cylinder() {
    toolAsmResetRun();
    profile = profCreate(1);
    profAppendSegment(profile, Segment2{10, 0, 10, 20}, kProfHolder);
    solid = asmSolidCreate(profile, 0.01);
  }
  ~Cylinder() {
    asmSolidFree(solid);
    profFree(profile);
  }
};

const double kInner = 10 * std::cos(kPiHere / 71);  // the polygon's inner radius
const double kHalf = kPiHere / 71;                    // half a sector

Vec3 polar(double r, double angle, double z) { return Vec3{r * std::cos(angle), r * std::sin(angle), z}; }

TEST(ToolAsmSolid, PointsAgainstTheMeshPolygonAndTheClosingCaps) {
  Cylinder c;
  ASSERT_NE(c.solid, nullptr);
  ASSERT_EQ(c.solid->count, 1);
  EXPECT_EQ(c.solid->pieces[0].sectors, 71);
  // The mesh's corners lie on the polygon: at radius 10, every 2 pi / 71 from 0.
  TriListF* mesh = toolAsmMeshProfile(c.profile, 0.01);
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->count, 142);
  for (int i = 0; i < mesh->count; ++i)
    for (const Vec3F& v : mesh->data[i].p) {
      const double a = std::atan2(double(v.y), double(v.x)) / (2 * kHalf);
      EXPECT_NEAR(a, std::round(a), 1e-5);
      EXPECT_NEAR(std::hypot(double(v.x), double(v.y)), 10, 1e-5);
    }
  triListFFree(mesh);
  struct Case {
    const char* what;
    Vec3 q;
    int inside;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {"the axis", {0, 0, 10}, 1},
      {"a corner direction, just inside", polar(10 - 1e-9, 0, 10), 1},
      {"a corner direction, just beyond", polar(10 + 1e-9, 0, 10), 0},
      {"a corner direction 40 sectors on", polar(10 - 1e-9, 80 * kHalf, 5), 1},
      {"mid-edge, just inside", polar(kInner - 1e-9, kHalf, 10), 1},
      {"mid-edge, just beyond (inside the circle)", polar(kInner + 1e-9, kHalf, 10), 0},
      {"mid-edge of the last sector, beyond", polar(kInner + 1e-9, -kHalf, 10), 0},
      {"on the bottom cap", polar(5, 1, 0), 1},
      {"1e-12 under the bottom cap", polar(5, 1, -1e-12), 0},
      {"on the top cap", polar(9.9, 0, 20), 1},
      {"1e-12 over the top cap", polar(5, 1, 20 + 1e-12), 0},
      {"on the top cap beyond the polygon", polar(kInner + 1e-9, kHalf, 20), 0},
      {"far off", {1e300, 0, 10}, 0},
      {"NaN", {nan, 0, 10}, 0},
      {"NaN height", {0, 0, nan}, 0},
      {"infinite", {0, 0, HUGE_VAL}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(asmSolidContains(*c.solid, k.q), k.inside);
  }
}

// Triangles with no corner inside: through both open ends, or through a cap
// only (its trace a chord in the band between the polygon's inner and corner
// circles: across a corner ray it meets the polygon, parallel to an edge
// beyond it not); in the cap's plane around the whole cap; degenerate and
// non-finite ones.
TEST(ToolAsmSolid, TrianglesThroughTheOpenEnds) {
  Cylinder c;
  ASSERT_NE(c.solid, nullptr);
  const double band = (kInner + 10) / 2, nan = std::nan("");
  auto turned = [](double angle, double x, double y, double z) {
    return Vec3{x * std::cos(angle) - y * std::sin(angle), x * std::sin(angle) + y * std::cos(angle), z};
  };
  struct Case {
    const char* what;
    Vec3 t[3];
    int meets;
  };
  const Case cases[] = {
      {"a needle through both ends", {{0, 0, -5}, {0.5, 0, -5}, {0.2, 0.2, 25}}, 1},
      {"a needle beside", {{11, 0, -5}, {11.5, 0, -5}, {11.2, 0.2, 25}}, 0},
      {"a needle ending 1e-9 under the bottom cap", {{0, 0, -5}, {0.5, 0, -5}, {0.2, 0.2, -1e-9}}, 0},
      {"a needle ending on the bottom cap", {{0, 0, -5}, {0.5, 0, -5}, {0.2, 0.2, 0}}, 1},
      {"in the top's plane around the cap", {{-30, -30, 20}, {30, -30, 20}, {0, 40, 20}}, 1},
      {"in the top's plane beside the cap", {{11, -3, 20}, {15, -3, 20}, {13, 3, 20}}, 0},
      {"an edge in the top's plane across a corner ray",
       {turned(0, band, -2, 20), turned(0, band, 2, 20), turned(0, band + 5, 0, 15)}, 1},
      {"the same edge across the ray of the last corner",
       {turned(-2 * kHalf, band, -2, 20), turned(-2 * kHalf, band, 2, 20), turned(-2 * kHalf, band + 5, 0, 15)}, 1},
      {"the same edge parallel to a side, beyond it",
       {turned(kHalf, band, -0.2, 20), turned(kHalf, band, 0.2, 20), turned(kHalf, band + 5, 0, 15)}, 0},
      {"through the top's plane, its trace across a corner ray",
       {turned(0, band, -2, 25), turned(0, band, 2, 25), turned(0, band, 0, 15.5)}, 1},
      {"through the top's plane, its trace parallel to a side",
       {turned(kHalf, band, -0.2, 25), turned(kHalf, band, 0.2, 25), turned(kHalf, band, 0, 15.5)}, 0},
      {"a point inside", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 1},
      {"a segment through an end", {{1, 2, 30}, {1, 2, 30}, {1, 2, 10}}, 1},
      {"a point beside", {{11, 2, 3}, {11, 2, 3}, {11, 2, 3}}, 0},
      {"a NaN corner inside", {{1, 2, 3}, {nan, 2, 3}, {1, 3, 3}}, 0},
      {"an infinite corner", {{1, 2, 3}, {HUGE_VAL, 2, 3}, {1, 3, 3}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(asmSolidMeetsTriangle(*c.solid, k.t), k.meets);
  }
}

// The obstacle tree's descent finds a triangle exactly when one of the
// obstacle's triangles, taken alone into the part's frame, meets the solid:
// random frames (axes from vertical to level and down), offsets near the
// origin and 1e5 out, obstacles of small and long random triangles around
// the part with NaN and degenerate ones among them.
TEST(ToolAsmSolid, ObstacleDescentAgreesWithEveryTriangleAlone) {
  toolAsmResetRun();
  RotProfile* profile = profCreate(3);
  profAppendSegment(profile, Segment2{0, 10, 8, 10}, kProfHolder);
  profAppendSegment(profile, Segment2{8, 10, 14, 30}, kProfHolder);
  profAppendSegment(profile, Segment2{14, 30, 14, 45}, kProfHolder);
  AsmSolid* solid = asmSolidCreate(profile, 0.01);
  TriListF* partMesh = toolAsmMeshProfile(profile, 0.01);
  ASSERT_NE(solid, nullptr);
  ASSERT_NE(partMesh, nullptr);
  CollDetObject* part = collDetCreate(partMesh);
  ASSERT_NE(part, nullptr);
  TestRng rng(6060);
  int found = 0, scenes = 0, meeting = 0, triangles = 0;
  for (int scene = 0; scene < 24; ++scene) {
    SCOPED_TRACE(scene);
    const double far = scene % 3 == 2 ? 1e5 : 0.0;
    const double t = rng.uniform(0, kPiHere * 0.75), az = rng.uniform(0, 2 * kPiHere);
    const Vec3 a{std::sin(t) * std::cos(az), std::sin(t) * std::sin(az), std::cos(t)};
    Vec3 rows[3];
    ASSERT_EQ(toolAsmAxisFrame(a, rows), 0);
    Mat4 frame;
    mat4Identity(&frame);
    for (int r = 0; r < 3; ++r) {
      frame.m[r][0] = rows[r].x;
      frame.m[r][1] = rows[r].y;
      frame.m[r][2] = rows[r].z;
    }
    const float o[3] = {float(far + rng.uniform(-5, 5)), float(rng.uniform(-5, 5)), float(rng.uniform(-5, 5))};
    collDetSetFrame(part, frame);
    collDetSetOffset(part, o[0], o[1], o[2]);
    collDetRefit(part);
    // Triangles about the part: small ones at random local points.
    TriListF* obstacleMesh = triListFCreate(64);
    std::vector<int> alone;
    for (int i = 0; i < 40; ++i) {
      const double r = rng.uniform(0, 20), phi = rng.uniform(0, 2 * kPiHere), h = rng.uniform(0, 55);
      Triangle3F tri;
      Vec3 local[3];
      for (int k = 0; k < 3; ++k) {
        // every fifth a point, every third a long one
        const double s = i % 5 == 0 ? 0.0 : i % 3 == 0 ? rng.uniform(5, 25) : rng.uniform(0.1, 3);
        local[k] = Vec3{r * std::cos(phi) + s * rng.uniform(-1, 1), r * std::sin(phi) + s * rng.uniform(-1, 1),
                        h + s * rng.uniform(-1, 1)};
        const Vec3 w = vec3Add(vec3Add(vec3Scale(local[k].x, rows[0]), vec3Scale(local[k].y, rows[1])),
                               vec3Add(vec3Scale(local[k].z, rows[2]), Vec3{o[0], o[1], o[2]}));
        tri.p[k] = Vec3F{float(w.x), float(w.y), float(w.z)};
      }
      if (i % 13 == 7) tri.p[1].y = std::nanf("");
      ASSERT_EQ(triListFAppend(obstacleMesh, tri), i + 1);
      // The triangle alone, its float corners back into the part's frame.
      Vec3 back[3];
      for (int k = 0; k < 3; ++k) {
        const Vec3 d = vec3Sub(Vec3{tri.p[k].x, tri.p[k].y, tri.p[k].z}, Vec3{o[0], o[1], o[2]});
        back[k] = Vec3{vec3Dot(d, rows[0]), vec3Dot(d, rows[1]), vec3Dot(d, rows[2])};
      }
      const bool meets = asmSolidMeetsTriangle(*solid, back) == 1;
      if (meets) alone.push_back(i);
      // The descent over an obstacle of this triangle alone (its box tested).
      TriListF* single = triListFCreate(1);
      triListFAppend(single, tri);
      CollDetObject* one = collDetCreate(single);
      ASSERT_NE(one, nullptr);
      EXPECT_EQ(asmSolidHitsObstacle(solid, part, one, nullptr), meets ? 1 : 0) << "triangle " << i;
      collDetFree(one);
      triListFFree(single);
    }
    meeting += int(alone.size());
    triangles += obstacleMesh->count;
    CollDetObject* obstacle = collDetCreate(obstacleMesh);
    ASSERT_NE(obstacle, nullptr);
    int32_t hit = -7;
    const int got = asmSolidHitsObstacle(solid, part, obstacle, &hit);
    EXPECT_EQ(got, alone.empty() ? 0 : 1);
    if (got) {
      EXPECT_NE(std::find(alone.begin(), alone.end(), hit), alone.end()) << hit;
      ++found;
    } else {
      EXPECT_EQ(hit, -7) << "untouched";
    }
    // Without the hits the rest is free: every hit triangle moved far off.
    for (int i : alone)
      for (Vec3F& v : obstacleMesh->data[i].p) v.x += 1e4f;
    collDetFree(obstacle);
    obstacle = collDetCreate(obstacleMesh);
    EXPECT_EQ(asmSolidHitsObstacle(solid, part, obstacle, nullptr), 0);
    collDetFree(obstacle);
    triListFFree(obstacleMesh);
    ++scenes;
  }
  EXPECT_GT(found, scenes / 3);
  EXPECT_GT(meeting, triangles / 10);
  EXPECT_LT(meeting, triangles / 2);
  EXPECT_EQ(asmSolidHitsObstacle(nullptr, part, part, nullptr), 0) << "no solid";
  collDetFree(part);
  triListFFree(partMesh);
  asmSolidFree(solid);
  profFree(profile);
}

}  // namespace
