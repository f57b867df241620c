// The revolved parts' solids against an independent faceted-solid reference
// (edge half-planes, separating axes): random outlines with steps, cones,
// zero-height sections and ends on the axis, coarse sector counts so that
// many points fall between the polygon and its circle, and triangles of all
// sizes (points, needles, level ones in an end's plane, 1e-9 and 1e5 across).
#include "collision/colldet.h"
#include "collision/tool_asm.h"
#include "geometry/mat4.h"
#include "geometry/trilist.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_asm_solid.h"
#include "geometry/rot_profile.h"
#include "support/polygon_solid_reference.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Outline {
  RotProfile* profile = nullptr;
  AsmSolid* solid = nullptr;
  std::vector<polyref::Piece> pieces;
  ~Outline() {
    asmSolidFree(solid);
    profFree(profile);
  }
};

// A chain from (r, 0) upwards: vertical runs, cones in and out, level steps
// (to the axis too), with a chance of starting or ending on the axis.
void randomOutline(TestRng& rng, double tolerance, Outline* o) {
  const int n = 1 + int(rng.uniform(0, 6));
  o->profile = profCreate(n);
  double r = rng.uniform(0, 1) < 0.2 ? 0.0 : rng.uniform(1, 12), z = rng.uniform(-5, 5);
  if (r == 0) {
    const double r2 = rng.uniform(2, 12);
    profAppendSegment(o->profile, Segment2{0, z, r2, z}, kProfHolder);
    r = r2;
  }
  for (int i = 0; i < n; ++i) {
    const double kind = rng.uniform(0, 1);
    double r2 = r, z2 = z;
    if (kind < 0.35) {
      z2 = z + rng.uniform(0.5, 10);
    } else if (kind < 0.7) {
      z2 = z + rng.uniform(0.5, 10);
      r2 = rng.uniform(0.5, 14);
    } else if (kind < 0.85) {
      r2 = rng.uniform(0.5, 14);  // a level step
    } else {
      z2 = z + rng.uniform(0.5, 10);
      r2 = rng.uniform(0, 1) < 0.5 ? 0.0 : rng.uniform(0.5, 14);  // a cone to the axis
      if (r2 == 0) i = n;
    }
    profAppendSegment(o->profile, Segment2{r, z, r2, z2}, kProfHolder);
    r = r2;
    z = z2;
  }
  o->solid = asmSolidCreate(o->profile, tolerance);
  for (int32_t i = 0; i < o->profile->count; ++i) {
    const Segment2& s = o->profile->segments[i];
    o->pieces.push_back(polyref::Piece{s.x1, s.y1, s.x2, s.y2, long(toolAsmSegmentSectors(o->profile, i, tolerance))});
  }
}

TEST(ToolAsmSolidPolygon, PointsAndTrianglesAgainstTheFacetedReference) {
  toolAsmResetRun();
  TestRng rng(91173);
  int points = 0, pointsIn = 0, band = 0, tris = 0, trisIn = 0, capOnly = 0;
  for (int outline = 0; outline < 60; ++outline) {
    SCOPED_TRACE(outline);
    const double tolerance = rng.uniform(0, 1) < 0.5 ? rng.uniform(0.3, 1.5) : 0.01;
    Outline o;
    randomOutline(rng, tolerance, &o);
    ASSERT_NE(o.solid, nullptr);
    ASSERT_EQ(o.solid->count, o.profile->count);
    for (int32_t i = 0; i < o.solid->count; ++i) EXPECT_EQ(o.solid->pieces[i].sectors, o.pieces[size_t(i)].corners);
    const double zLo = o.solid->zLo, zHi = o.solid->zHi, rMax = o.solid->rMax;
    for (int i = 0; i < 400; ++i) {
      const double h = rng.uniform(zLo - 1, zHi + 1), phi = rng.uniform(-4, 4);
      // half the points in the band between the circle and the chords
      double rad = rng.uniform(0, rMax + 1);
      const double q[3] = {rad * std::cos(phi), rad * std::sin(phi), h};
      const polyref::Verdict v = polyref::point(o.pieces, q, 1e-9);
      if (!v.clear) continue;
      ++points;
      pointsIn += v.inside;
      const polyref::Verdict circle = polyref::point(o.pieces, q, 1e-9);
      (void)circle;
      EXPECT_EQ(asmSolidContains(*o.solid, Vec3{q[0], q[1], q[2]}), v.inside ? 1 : 0)
          << q[0] << " " << q[1] << " " << q[2];
    }
    // Points just inside the circle of a piece's corner radius at mid-edge:
    // between the chord and the circle, outside the faceted solid there.
    for (const polyref::Piece& p : o.pieces) {
      if (p.z0 == p.z1) continue;
      const double h = 0.5 * (p.z0 + p.z1), r = std::fabs(0.5 * (p.r0 + p.r1));
      const double a = 3.14159265358979323846 / double(p.corners) * (2 * int(rng.uniform(0, 5)) + 1);
      const double q[3] = {0.999 * r * std::cos(a), 0.999 * r * std::sin(a), h};
      const polyref::Verdict v = polyref::point(o.pieces, q, 1e-9);
      if (!v.clear) continue;
      ++band;
      EXPECT_EQ(asmSolidContains(*o.solid, Vec3{q[0], q[1], q[2]}), v.inside ? 1 : 0);
    }
    for (int i = 0; i < 300; ++i) {
      const int family = i % 6;
      double c[3][3];
      const double h = family == 3 ? (i % 12 < 6 ? zLo : zHi) : rng.uniform(zLo - 3, zHi + 3);
      const double phi = rng.uniform(-4, 4), rad = rng.uniform(0, rMax + 3);
      const double size = family == 0 ? 1e-9 : family == 1 ? rng.uniform(0.1, 3) : family == 4 ? 1e5 : rng.uniform(3, 30);
      for (int k = 0; k < 3; ++k) {
        c[k][0] = rad * std::cos(phi) + size * rng.uniform(-1, 1);
        c[k][1] = rad * std::sin(phi) + size * rng.uniform(-1, 1);
        c[k][2] = h + size * rng.uniform(-1, 1);
      }
      if (family == 2) {  // a needle along the axis direction
        c[1][0] = c[0][0] + 1e-7;
        c[2][0] = c[0][0];
        c[2][1] = c[0][1] + 1e-7;
        c[1][1] = c[0][1];
        c[0][2] = h - rng.uniform(0, 30);
        c[1][2] = c[0][2];
        c[2][2] = h + rng.uniform(0, 30);
      }
      if (family == 3) c[0][2] = c[1][2] = h;  // an edge in an end's plane
      if (family == 5) {                       // level, crossing an end's plane slightly tilted
        for (int k = 0; k < 3; ++k) c[k][2] = (i % 2 ? zLo : zHi) + 1e-3 * rng.uniform(-1, 1);
      }
      const polyref::Verdict v = polyref::triangle(o.pieces, c, 1e-7 * (1 + size));
      if (!v.clear) continue;
      ++tris;
      trisIn += v.inside;
      const Vec3 t[3] = {{c[0][0], c[0][1], c[0][2]}, {c[1][0], c[1][1], c[1][2]}, {c[2][0], c[2][1], c[2][2]}};
      bool corner = false;
      for (const Vec3& p : t) corner = corner || asmSolidContains(*o.solid, p) == 1;
      capOnly += v.inside && !corner;
      EXPECT_EQ(asmSolidMeetsTriangle(*o.solid, t), v.inside ? 1 : 0)
          << "family " << family << " i " << i << ": " << c[0][0] << " " << c[0][1] << " " << c[0][2] << " / "
          << c[1][0] << " " << c[1][1] << " " << c[1][2] << " / " << c[2][0] << " " << c[2][1] << " " << c[2][2];
    }
  }
  std::printf("points %d (inside %d), band %d, triangles %d (meeting %d, by an end only %d)\n", points, pointsIn, band,
              tris, trisIn, capOnly);
  EXPECT_GT(points, 15000);
  EXPECT_GT(pointsIn, points / 10);
  EXPECT_GT(band, 40);
  EXPECT_GT(tris, 9000);
  EXPECT_GT(capOnly, 200);
}

// The obstacle descent under axes within 1e-9 of level and straight down,
// with triangles far larger than the part (1e5 across, cutting clear through
// it with every corner outside): each obstacle of one triangle agrees with
// the faceted reference on the triangle taken into the part's frame.
TEST(ToolAsmSolidPolygon, DescentWithHugeTrianglesAndLevelAxes) {
  toolAsmResetRun();
  TestRng rng(4417);
  Outline o;
  o.profile = profCreate(3);
  profAppendSegment(o.profile, Segment2{6, 0, 6, 30}, kProfHolder);
  profAppendSegment(o.profile, Segment2{6, 30, 15, 40}, kProfHolder);
  profAppendSegment(o.profile, Segment2{15, 40, 15, 60}, kProfHolder);
  o.solid = asmSolidCreate(o.profile, 0.5);
  ASSERT_NE(o.solid, nullptr);
  for (int32_t i = 0; i < o.profile->count; ++i) {
    const Segment2& s = o.profile->segments[i];
    o.pieces.push_back(polyref::Piece{s.x1, s.y1, s.x2, s.y2, long(toolAsmSegmentSectors(o.profile, i, 0.5))});
  }
  TriListF* partMesh = toolAsmMeshProfile(o.profile, 0.5);
  ASSERT_NE(partMesh, nullptr);
  CollDetObject* part = collDetCreate(partMesh);
  ASSERT_NE(part, nullptr);
  int meets = 0, cases = 0, through = 0;
  const double pi = 3.14159265358979323846;
  const double tilts[] = {pi / 2, pi / 2 - 1e-9, pi / 2 + 1e-9, pi - 1e-9, 1e-9};
  for (int scene = 0; scene < 40; ++scene) {
    const double t = tilts[scene % 5], az = rng.uniform(0, 2 * pi);
    Vec3 rows[3];
    ASSERT_EQ(toolAsmAxisFrame(Vec3{std::sin(t) * std::cos(az), std::sin(t) * std::sin(az), std::cos(t)}, rows), 0);
    Mat4 frame;
    mat4Identity(&frame);
    for (int r = 0; r < 3; ++r) {
      frame.m[r][0] = rows[r].x;
      frame.m[r][1] = rows[r].y;
      frame.m[r][2] = rows[r].z;
    }
    const float off[3] = {float(rng.uniform(-50, 50)), float(rng.uniform(-50, 50)), float(rng.uniform(-50, 50))};
    collDetSetFrame(part, frame);
    collDetSetOffset(part, off[0], off[1], off[2]);
    collDetRefit(part);
    for (int i = 0; i < 25; ++i) {
      // a plane through a local point near the part, spanned by a huge triangle
      const Vec3 c{rng.uniform(-20, 20), rng.uniform(-20, 20), rng.uniform(-10, 70)};
      const Vec3 u{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
      const Vec3 v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
      const double size = i % 2 ? 1e5 : 200;
      Triangle3F tri;
      for (int k = 0; k < 3; ++k) {
        const double a = std::cos(2 * pi * k / 3) * size, b = std::sin(2 * pi * k / 3) * size;
        const Vec3 l = vec3Add(c, vec3Add(vec3Scale(a, u), vec3Scale(b, v)));
        const Vec3 w = vec3Add(vec3Add(vec3Scale(l.x, rows[0]), vec3Scale(l.y, rows[1])),
                               vec3Add(vec3Scale(l.z, rows[2]), Vec3{off[0], off[1], off[2]}));
        tri.p[k] = Vec3F{float(w.x), float(w.y), float(w.z)};
      }
      double back[3][3];
      Vec3 backV[3];
      for (int k = 0; k < 3; ++k) {
        const Vec3 d = vec3Sub(Vec3{tri.p[k].x, tri.p[k].y, tri.p[k].z}, Vec3{off[0], off[1], off[2]});
        backV[k] = Vec3{vec3Dot(d, rows[0]), vec3Dot(d, rows[1]), vec3Dot(d, rows[2])};
        back[k][0] = backV[k].x;
        back[k][1] = backV[k].y;
        back[k][2] = backV[k].z;
      }
      const polyref::Verdict ref = polyref::triangle(o.pieces, back, 1e-6 * size);
      TriListF* single = triListFCreate(1);
      triListFAppend(single, tri);
      CollDetObject* one = collDetCreate(single);
      ASSERT_NE(one, nullptr);
      const int got = asmSolidHitsObstacle(o.solid, part, one, nullptr);
      EXPECT_EQ(got, asmSolidMeetsTriangle(*o.solid, backV)) << scene << " " << i;
      // A triangle through an inside point meets the part: the mesh test
      // or the solid's finds it.
      const double cc[3] = {c.x, c.y, c.z};
      const polyref::Verdict centre = polyref::point(o.pieces, cc, 1e-3);
      if (centre.clear && centre.inside) {
        ++through;
        EXPECT_TRUE(collDetCollide(one, part, 0, nullptr) != 0 || got == 1) << scene << " " << i;
      }
      if (ref.clear) {
        ++cases;
        meets += ref.inside;
        EXPECT_EQ(got, ref.inside ? 1 : 0) << scene << " " << i;
      }
      collDetFree(one);
      triListFFree(single);
    }
  }
  std::printf("huge triangles %d (meeting an end %d), through an inside point %d\n", cases, meets, through);
  EXPECT_GT(through, 100);
  EXPECT_GT(cases, 800);
  EXPECT_GT(meets, 50);
  collDetFree(part);
  triListFFree(partMesh);
}

}  // namespace
