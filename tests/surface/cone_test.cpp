// The cone-segment kernel and the cone tests over whole models.
#include "surface/bucket_grid.h"
#include "surface/contact.h"

#include "model_fixture.h"
#include "support/lift_oracle.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace {

using oracle::V3;
using surftest::ModelHolder;

Vec3 toVec(V3 v) { return Vec3{v.x, v.y, v.z}; }

using Rng = TestRng;

struct ConeCase {
  double r1, r2, h1, h2;
  V3 c, d, p[3];
};

// A band and a triangle around its axis; `perpendicular` puts the triangle in a
// plane perpendicular to d.
ConeCase randomCone(Rng& rng, bool perpendicular, bool cylinder = false) {
  ConeCase k;
  k.r1 = rng.uniform(0.2, 2.0);
  k.r2 = cylinder ? k.r1 * rng.uniform(0.5, 1.0) : k.r1 + rng.uniform(0.5, 3.0);
  k.h1 = rng.uniform(-1.0, 2.0);
  k.h2 = k.h1 + rng.uniform(0.3, 4.0);
  k.d = rng.uniform(0, 1) < 0.3 ? V3{0, 0, -1} : oracle::randomUnitVector(rng);
  k.c = V3{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
  V3 helper = std::fabs(k.d.z) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
  V3 ex = oracle::unit(oracle::cross(k.d, helper));
  V3 ey = oracle::cross(k.d, ex);
  double reach = std::max(k.r1, k.r2);
  double size = rng.uniform(0.3, 2.0) * reach;
  double depth = rng.uniform(-k.h2 - 2, 2);
  for (V3& p : k.p) {
    double a = rng.uniform(0, 2 * M_PI), rho = size * std::sqrt(rng.uniform(0, 1));
    double g = perpendicular ? depth : rng.uniform(-k.h2 - 2, 2);
    p = k.c + (rho * std::cos(a)) * ex + (rho * std::sin(a)) * ey + g * k.d;
  }
  return k;
}

ContactQuery coneQuery(const ConeCase& k) {
  ContactQuery q{};
  q.p0 = toVec(k.p[0]);
  q.p1 = toVec(k.p[1]);
  q.p2 = toVec(k.p[2]);
  q.position = toVec(k.c);
  q.direction = toVec(k.d);
  q.best = -1e5;
  q.contactKind = -1;
  return q;
}

oracle::TriangleLift coneReference(const ConeCase& k) {
  return oracle::triangleLift(oracle::coneTool(k.r1, k.r2, k.h1, k.h2), k.c, k.d, k.p[0], k.p[1],
                              k.p[2]);
}

}  // namespace

// On a triangle perpendicular to d the band is lowest where the triangle comes
// nearest the axis, which the corner, nearest-edge-point and rim tests cover
// exactly.
TEST(ConeKernel, PerpendicularTrianglesMatchReference) {
  Rng rng(51);
  int touched = 0;
  for (int i = 0; i < 800; ++i) {
    ConeCase k = randomCone(rng, true);
    oracle::TriangleLift ref = coneReference(k);
    ContactQuery q = coneQuery(k);
    int raised = triLiftCone(&q, k.r1, k.r2, k.h1, k.h2);
    EXPECT_EQ(q.contactKind, 0);
    if (!ref.found) {
      EXPECT_EQ(raised, 0) << i;
      continue;
    }
    ASSERT_EQ(raised, 1) << i;
    EXPECT_NEAR(q.best, ref.lift, 1e-7) << i;
    ++touched;
  }
  EXPECT_GT(touched, 300);
}

// On any triangle every candidate is the lift of a real point of the band, so
// the result never exceeds the true lift (the edges are tested at their points
// nearest the axis, not at their highest contact).
TEST(ConeKernel, NeverExceedsTheTrueLift) {
  Rng rng(52);
  int touched = 0;
  for (int i = 0; i < 800; ++i) {
    ConeCase k = randomCone(rng, false);
    oracle::TriangleLift ref = coneReference(k);
    ContactQuery q = coneQuery(k);
    if (!triLiftCone(&q, k.r1, k.r2, k.h1, k.h2)) continue;
    ASSERT_TRUE(ref.found) << i;
    EXPECT_LE(q.best, ref.lift + 1e-9) << i;
    ++touched;
  }
  EXPECT_GT(touched, 300);
}

// A band whose radii do not grow (r1 >= r2 - 1e-5) is a cylinder: only its rims
// are tested, and the lower one decides.
TEST(ConeKernel, CylinderIsTestedByItsRims) {
  Rng rng(53);
  int touched = 0;
  for (int i = 0; i < 400; ++i) {
    ConeCase k = randomCone(rng, i % 2 == 0, true);
    oracle::TriangleLift ref = coneReference(k);
    ContactQuery q = coneQuery(k);
    int raised = triLiftCone(&q, k.r1, k.r2, k.h1, k.h2);
    if (!ref.found) continue;
    ASSERT_EQ(raised, 1) << i;
    EXPECT_NEAR(q.best, ref.lift, 1e-7) << i;
    ++touched;
  }
  EXPECT_GT(touched, 100);
}

TEST(ConeKernel, RimSwitchesAndInvertedHeights) {
  // A horizontal triangle around the axis, all corners beyond the band: only the
  // rims can touch it. Band r1 = 1 at h1 = 0.5, r2 = 2 at h2 = 1.5; the triangle
  // lies 3 below the reference point.
  ContactQuery base{};
  base.p0 = {-10, -10, -3};
  base.p1 = {10, -10, -3};
  base.p2 = {0, 10, -3};
  base.position = {0, 0, 0};
  base.direction = {0, 0, -1};
  base.best = -1e5;
  struct Case {
    int flags;
    int raised;
    double best;
  } cases[] = {{kConeRimBoth, 1, -3 - 0.5}, {kConeRimUpper, 1, -3 - 1.5}, {kConeRimLower, 1, -3 - 0.5},
               {0, 0, -1e5}};
  for (const Case& c : cases) {
    ContactQuery q = base;
    EXPECT_EQ(triLiftCone(&q, 1, 2, 0.5, 1.5, c.flags), c.raised) << c.flags;
    EXPECT_DOUBLE_EQ(q.best, c.best) << c.flags;
  }
  // Lower height above the upper one: nothing at all.
  ContactQuery q = base;
  q.contactKind = 7;
  EXPECT_EQ(triLiftCone(&q, 1, 2, 1.6, 1.5), 0);
  EXPECT_EQ(q.best, -1e5);
  EXPECT_EQ(q.contactKind, 0);
}

// ---- cone against a model ---------------------------------------------------------

namespace {

// A plate of two triangles at height z over [-10, 10]^2.
std::vector<Triangle3> plate(double z) {
  return {Triangle3{{{-10, -10, z}, {10, -10, z}, {10, 10, z}}},
          Triangle3{{{-10, -10, z}, {10, 10, z}, {-10, 10, z}}}};
}

}  // namespace

TEST(ConeHitsModel, PlateUnderVerticalCone) {
  ModelHolder m;
  surftest::fillTriangles(m.m, plate(0));
  m->tolerance = 0.01;
  // Band r1 = 1 at h1 = 0 up to r2 = 3 at h2 = 2: slope 1, threshold 0.01. The
  // cone's flat bottom is at the tip: a hit once the tip is 0.01 below the plate.
  struct Case {
    double tipZ, retreat;
    int hit;
  } cases[] = {{-0.02, 0, 1}, {-0.005, 0, 0}, {1, 0, 0}, {-0.02, 5, 1}, {-0.005, 5, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(coneHitsModel(m.m, {0, 0, c.tipZ}, {0, 0, -1}, c.retreat, 1, 3, 0, 2), c.hit)
        << c.tipZ << " " << c.retreat;
  // The threshold scales with the band's slope: slope 2 doubles it.
  EXPECT_EQ(coneHitsModel(m.m, {0, 0, -0.015}, {0, 0, -1}, 0, 1, 3, 0, 4), 0);
  EXPECT_EQ(coneHitsModel(m.m, {0, 0, -0.025}, {0, 0, -1}, 0, 1, 3, 0, 4), 1);
}

// With a tilted axis the cone's lowest point is the lower rim reaching down by
// its radius times the tilt, at its height times the axis's vertical part; an
// element above that point but below (tip z + h1 - r1 * tilt) still cuts the cone
// and must not be cut off by the scan's early stop.
TEST(ConeHitsModel, TiltedAxisDoesNotStopAboveTheConesLowestPoint) {
  const double t = M_PI / 4, s = std::sin(t), c = std::cos(t);
  Vec3 tip{0, 0, 0}, d{s, 0, -c};
  const double r1 = 1, r2 = 3, h1 = 10, h2 = 12;
  // Lowest point of the lower rim.
  Vec3 low{-h1 * s - r1 * c, 0, h1 * c - r1 * s};
  // A small horizontal triangle 0.3 above it, reaching in under the rim.
  double z = low.z + 0.3;
  std::vector<Triangle3> tri = {
      Triangle3{{{low.x - 0.5, -0.5, z}, {low.x + 0.8, -0.5, z}, {low.x + 0.8, 0.5, z}}}};
  ASSERT_LT(z, tip.z + std::min(h1 - r1 * s, h2 - r2 * s));  // below the naive cut-off
  oracle::TriangleLift ref = oracle::triangleLift(
      oracle::coneTool(r1, r2, h1, h2), V3{tip.x, tip.y, tip.z}, V3{d.x, d.y, d.z},
      V3{tri[0].p[0].x, tri[0].p[0].y, z}, V3{tri[0].p[1].x, tri[0].p[1].y, z},
      V3{tri[0].p[2].x, tri[0].p[2].y, z});
  ASSERT_TRUE(ref.found);
  ASSERT_GT(ref.lift, 0.1);  // the cone at the tip cuts the triangle
  ModelHolder m;
  surftest::fillTriangles(m.m, tri);
  m->tolerance = 0.01;
  EXPECT_EQ(coneHitsModel(m.m, tip, d, 20, r1, r2, h1, h2), 1);
}

// The scan stops at the first element that lies wholly below the cone: what
// follows it is never tested, which is why models are kept highest first.
TEST(ConeHitsModel, ScanStopsAtFirstElementBelowTheCone) {
  std::vector<Triangle3> tris = plate(0);
  std::vector<Triangle3> low = {Triangle3{{{-1, -1, -50}, {1, -1, -50}, {0, 1, -50}}}};
  // Sorted (plate first): the plate is found.
  {
    ModelHolder m;
    std::vector<Triangle3> all = {low[0], tris[0], tris[1]};
    surftest::fillTriangles(m.m, all);
    EXPECT_EQ(coneHitsModel(m.m, {0, 0, -1}, {0, 0, -1}, 0, 1, 3, 0, 2), 1);
  }
  // Kept out of order with the low triangle first: the scan ends before the plate.
  {
    ModelHolder m;
    std::vector<Triangle3> all = {low[0], tris[0], tris[1]};
    surftest::fillTriangles(m.m, all, true);
    EXPECT_EQ(coneHitsModel(m.m, {0, 0, -1}, {0, 0, -1}, 0, 1, 3, 0, 2), 0);
  }
}

// The grid form takes its candidates from one cell of a cone-reach grid and then
// tests every further model; on a vertical axis it agrees with the plain scan.
TEST(ConeHitsModel, GridFormAgreesAndTestsFurtherModels) {
  Rng rng(61);
  std::vector<Triangle3> tris;
  for (int i = 0; i < 300; ++i) {
    Vec3 a{rng.uniform(-40, 40), rng.uniform(-40, 40), rng.uniform(-3, 3)};
    tris.push_back(Triangle3{{a,
                              {a.x + rng.uniform(-3, 3), a.y + rng.uniform(-3, 3), rng.uniform(-3, 3)},
                              {a.x + rng.uniform(-3, 3), a.y + rng.uniform(-3, 3), rng.uniform(-3, 3)}}});
  }
  ModelHolder m;
  surftest::fillTriangles(m.m, tris);
  m->tolerance = 0.01;
  m->tool->radius = 3.0;  // reach of the grid: length * sin(angle) + radius >= r2
  BucketGrid* grid = surfModelGridForCone(m.m, 10, 0.3);
  ASSERT_NE(grid, nullptr);
  int hits = 0;
  for (int i = 0; i < 400; ++i) {
    Vec3 p{rng.uniform(-45, 45), rng.uniform(-45, 45), rng.uniform(-2, 4)};
    int plain = coneHitsModel(m.m, p, {0, 0, -1}, 5, 1, 3, 0, 2);
    EXPECT_EQ(coneHitsModelGrid(m.m, p, {0, 0, -1}, 5, 0.3, grid, kConeRimBoth, 1, 3, 0, 2), plain)
        << i;
    hits += plain;
  }
  EXPECT_GT(hits, 50);
  bucketGridFree(grid);

  // A model without geometry of its own, with the plate as a further model.
  ModelHolder empty;
  ModelHolder plateModel;
  surftest::fillTriangles(plateModel.m, plate(0));
  SurfaceSubModel* sub = static_cast<SurfaceSubModel*>(memAllocZero(sizeof(SurfaceSubModel)));
  sub->kind = kSurfKindTriangles;
  sub->triangles = plateModel->triangles;
  sub->elemBoxMin = plateModel->elemBoxMin;
  sub->elemBoxMax = plateModel->elemBoxMax;
  empty->subModels = sub;
  empty->tolerance = 0.01;
  EXPECT_EQ(coneHitsModelGrid(empty.m, {0, 0, -1}, {0, 0, -1}, 0, 0.3, nullptr, kConeRimBoth, 1, 3,
                              0, 2),
            1);
  EXPECT_EQ(coneHitsModel(empty.m, {0, 0, -1}, {0, 0, -1}, 0, 1, 3, 0, 2), 0);
  empty->subModels = nullptr;
  memFree(sub);
}

// Element models test each facet as two triangles.
TEST(ConeHitsModel, ElementModelTestsBothTrianglesOfAFacet) {
  ModelHolder m(kSurfKindElements);
  // One facet whose second triangle (p0, p2, p3) holds the point under the axis.
  surftest::fillFacets(m.m, {surftest::facetOf({-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0})});
  m->tolerance = 0.01;
  EXPECT_EQ(coneHitsModel(m.m, {-3, 3, -0.5}, {0, 0, -1}, 0, 0.5, 1.5, 0, 1), 1);
  EXPECT_EQ(coneHitsModel(m.m, {-3, 3, 0.5}, {0, 0, -1}, 0, 0.5, 1.5, 0, 1), 0);
}
