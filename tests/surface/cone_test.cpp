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
#include <vector>

namespace {

using oracle::V3;
using surftest::ModelHolder;

Vec3 toVec(V3 v) { return Vec3{v.x, v.y, v.z}; }
V3 toV3(const Vec3& v) { return V3{v.x, v.y, v.z}; }

using Rng = TestRng;

struct ConeCase {
  double r1, r2, h1, h2;
  V3 c, d, p[3];
};

// Unit vector at angle `a` from unit d, turned toward a random direction.
V3 tiltedFrom(Rng& rng, V3 d, double a) {
  V3 helper = std::fabs(d.z) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
  V3 ex = oracle::unit(oracle::cross(d, helper));
  V3 ey = oracle::cross(d, ex);
  double az = rng.uniform(0, 2 * M_PI);
  return oracle::unit(std::cos(a) * d + std::sin(a) * (std::cos(az) * ex + std::sin(az) * ey));
}

enum class Placement { Any, Perpendicular, NearPerpendicular, SteepEdge };

// A band and a triangle around its axis: corners anywhere, in a plane
// perpendicular to d, in a plane within 1e-3 of it (spread wide), or with one
// edge steep to the axis across the band. Directions are vertical, tilted up to
// 80 degrees, or anywhere.
ConeCase randomCone(Rng& rng, Placement place, bool cylinder = false) {
  ConeCase k;
  k.r1 = rng.uniform(0.2, 2.0);
  k.r2 = cylinder ? k.r1 * rng.uniform(0.5, 1.0) : k.r1 + rng.uniform(0.5, 3.0);
  k.h1 = rng.uniform(-1.0, 2.0);
  k.h2 = k.h1 + rng.uniform(0.3, 4.0);
  double pick = rng.uniform(0, 1);
  k.d = pick < 0.3   ? V3{0, 0, -1}
        : pick < 0.6 ? tiltedFrom(rng, V3{0, 0, -1}, rng.uniform(0, 80 * M_PI / 180))
                     : oracle::randomUnitVector(rng);
  k.c = V3{rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)};
  double reach = std::max(k.r1, k.r2);
  V3 normal = place == Placement::NearPerpendicular ? tiltedFrom(rng, k.d, std::exp(rng.uniform(std::log(1e-9), std::log(1e-3))))
                                                    : k.d;
  V3 helper = std::fabs(normal.z) < 0.9 ? V3{0, 0, 1} : V3{1, 0, 0};
  V3 ex = oracle::unit(oracle::cross(normal, helper));
  V3 ey = oracle::cross(normal, ex);
  double size = (place == Placement::NearPerpendicular ? rng.uniform(0.3, 15.0) : rng.uniform(0.3, 2.0)) * reach;
  double depth = rng.uniform(-k.h2 - 2, 2);
  for (V3& p : k.p) {
    double a = rng.uniform(0, 2 * M_PI), rho = size * std::sqrt(rng.uniform(0, 1));
    bool flat = place == Placement::Perpendicular || place == Placement::NearPerpendicular;
    double g = flat ? depth : rng.uniform(-k.h2 - 2, 2);
    p = k.c + (rho * std::cos(a)) * ex + (rho * std::sin(a)) * ey + g * normal;
  }
  if (place == Placement::SteepEdge) {
    V3 dir = tiltedFrom(rng, k.d, rng.uniform(1e-4, 0.4));
    V3 mid = k.c + rng.uniform(0, 1.1 * reach) * ex + rng.uniform(-k.h2 - 1, 1) * k.d;
    double len = rng.uniform(1, 10) * reach;
    k.p[0] = mid - (0.5 * len) * dir;
    k.p[1] = mid + (0.5 * len) * dir;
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

oracle::ExactLift coneReference(const ConeCase& k, int rimFlags) {
  oracle::ExactOptions o;
  o.coneBottom = (rimFlags & kConeRimLower) != 0;
  o.coneTop = (rimFlags & kConeRimUpper) != 0;
  return oracle::exactTriangleLift(oracle::coneTool(k.r1, k.r2, k.h1, k.h2), k.c, k.d, k.p[0], k.p[1],
                                   k.p[2], o);
}

// Lift of one point x: the most that any piece of the cone over it needs (the
// circles taken 1e-9 wide); false when none lies over it.
bool coneLiftAt(const ConeCase& k, int rimFlags, V3 x, double* lift) {
  V3 w = x - k.c;
  double g = oracle::dot(w, k.d);
  double rho = oracle::norm(w - g * k.d);
  const double slack = 1e-9;
  bool any = false;
  *lift = -HUGE_VAL;
  auto take = [&](double l) {
    *lift = std::max(*lift, l);
    any = true;
  };
  if (k.r1 < k.r2 && rho >= k.r1 - slack && rho <= k.r2 + slack)
    take(-g - (k.h1 + (std::max(rho, k.r1) - k.r1) * (k.h2 - k.h1) / (k.r2 - k.r1)));
  if ((rimFlags & kConeRimLower) && rho <= k.r1 + slack) take(-g - k.h1);
  if ((rimFlags & kConeRimUpper) && rho <= k.r2 + slack) take(-g - k.h2);
  return any;
}

}  // namespace

// The cone's lift is the exact largest lift over the triangle of its band, its
// bottom disc (lower rim) and its top disc (upper rim), for every rim switch, on
// triangles anywhere, perpendicular or within 1e-3 of perpendicular to d, with
// steep edges across the band, and on cylinders (tested by their rims only).
TEST(ConeKernel, MatchesTheExactLift) {
  struct Row {
    const char* name;
    Placement place;
    bool cylinder;
    int minTouched;
  } rows[] = {{"any", Placement::Any, false, 150},
              {"perpendicular", Placement::Perpendicular, false, 150},
              {"near perpendicular", Placement::NearPerpendicular, false, 150},
              {"steep edge", Placement::SteepEdge, false, 150},
              {"cylinder", Placement::Any, true, 80},
              {"cylinder, perpendicular", Placement::Perpendicular, true, 80}};
  for (const Row& row : rows) {
    for (int flags : {kConeRimBoth, kConeRimUpper, kConeRimLower, 0}) {
      SCOPED_TRACE(testing::Message() << row.name << ", rims " << flags);
      Rng rng(51 + int(row.place) + 10 * row.cylinder);
      int touched = 0, onFace = 0;
      for (int i = 0; i < 300; ++i) {
        ConeCase k = randomCone(rng, row.place, row.cylinder);
        oracle::ExactLift ref = coneReference(k, flags);
        ContactQuery q = coneQuery(k);
        int raised = triLiftCone(&q, k.r1, k.r2, k.h1, k.h2, flags);
        EXPECT_EQ(q.contactKind, 0);
        if (!ref.found) {
          EXPECT_EQ(raised, 0) << i;
          continue;
        }
        ASSERT_EQ(raised, 1) << i << " exact lift " << ref.lift;
        double scale = 1 + k.r2 + k.h2 + oracle::norm(k.p[0] - k.c) + oracle::norm(k.p[1] - k.c) +
                       oracle::norm(k.p[2] - k.c);
        ASSERT_NEAR(q.best, ref.lift, 1e-9 * scale) << i;
        // The contact is a point of the triangle whose own lift is the result.
        double atContact;
        EXPECT_TRUE(coneLiftAt(k, flags, toV3(q.contact), &atContact)) << i;
        EXPECT_NEAR(atContact, q.best, 1e-9 * scale) << i;
        V3 onTri;
        EXPECT_LT(oracle::triangleNearestByRegions(k.p[0], k.p[1], k.p[2], toV3(q.contact), &onTri), 1e-9 * scale) << i;
        ++touched;
        onFace += ref.where == oracle::ExactWhere::Face;
      }
      if (row.cylinder && flags == 0) {  // a cylinder without its rims has no surface
        EXPECT_EQ(touched, 0);
        continue;
      }
      EXPECT_GT(touched, row.minTouched);
      if (row.place != Placement::SteepEdge) {
        EXPECT_GT(onFace, 10);
      }
    }
  }
}

// A plate 3 below the reference point, all corners beyond the cone's reach: the
// band touches it with its inner circle, the bottom disc with its whole face,
// the top disc 1 higher. A band that does not widen (a cylinder) has only its
// rims, so with both switched off nothing touches.
TEST(ConeKernel, RimSwitchesAndInvertedHeights) {
  ContactQuery base{};
  base.p0 = {-10, -10, -3};
  base.p1 = {10, -10, -3};
  base.p2 = {0, 10, -3};
  base.position = {0, 0, 0};
  base.direction = {0, 0, -1};
  base.best = -1e5;
  struct Case {
    double r1, r2;
    int flags;
    int raised;
    double best;
  } cases[] = {{1, 2, kConeRimBoth, 1, -3 - 0.5}, {1, 2, kConeRimUpper, 1, -3 - 0.5},
               {1, 2, kConeRimLower, 1, -3 - 0.5}, {1, 2, 0, 1, -3 - 0.5},
               {2, 2, kConeRimBoth, 1, -3 - 0.5}, {2, 2, kConeRimUpper, 1, -3 - 1.5},
               {2, 2, kConeRimLower, 1, -3 - 0.5}, {2, 2, 0, 0, -1e5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r1 << " " << c.r2 << " rims " << c.flags);
    ContactQuery q = base;
    EXPECT_EQ(triLiftCone(&q, c.r1, c.r2, 0.5, 1.5, c.flags), c.raised);
    EXPECT_DOUBLE_EQ(q.best, c.best);
    if (c.raised) {
      EXPECT_DOUBLE_EQ(q.contact.z, -3.0);
    }
  }
  // Lower height above the upper one: nothing at all.
  ContactQuery q = base;
  q.contactKind = 7;
  EXPECT_EQ(triLiftCone(&q, 1, 2, 1.6, 1.5), 0);
  EXPECT_EQ(q.best, -1e5);
  EXPECT_EQ(q.contactKind, 0);
}

// A cone standing 0.5 deep in a face tilted by 0.001: its bottom disc meets the
// face highest at its rim on the rising side, 0.5 + 0.001 * r1 above the
// reference point, so the cone must move back by 0.501 (the top rim would need
// only 0.503 - 2).
TEST(ConeKernel, BottomDiscInsideATiltedFace) {
  ContactQuery q{};
  q.p0 = {-50, -50, 0.5 - 0.05};
  q.p1 = {50, -50, 0.5 + 0.05};
  q.p2 = {0, 50, 0.5};
  q.position = {0, 0, 0};
  q.direction = {0, 0, -1};
  q.best = -1e5;
  ASSERT_EQ(triLiftCone(&q, 1, 3, 0, 2), 1);
  EXPECT_NEAR(q.best, 0.501, 1e-12);
  EXPECT_NEAR(q.contact.x, 1.0, 1e-9);
  EXPECT_NEAR(q.contact.y, 0.0, 1e-9);
  ModelHolder m;
  surftest::fillTriangles(m.m, {Triangle3{{q.p0, q.p1, q.p2}}});
  m->tolerance = 0.01;
  EXPECT_EQ(coneHitsModel(m.m, {0, 0, 0}, {0, 0, -1}, 0, 1, 3, 0, 2), 1);
  EXPECT_EQ(coneHitsModel(m.m, {0, 0, 0.5}, {0, 0, -1}, 0, 1, 3, 0, 2), 0);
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

// Facets sorted as the loaders sort them may leave a facet after a lower one
// (tops within 1e-5 count as equal); the cut-off must not pass over it. Small
// squares far apart with tops on a shuffled ramp of 0.9e-5; a vertical cone
// with its bottom disc 2.5e-5 below each in turn, against a threshold of 2e-5
// (tolerance 1e-5, band slope 2): a hit every time.
TEST(ConeHitsModel, CutOffAllowsForTheOrderOfSortedFacets) {
  const std::vector<QuadFacet> facets = surftest::shuffledRampSquares(78, 2000, 0.9e-5);
  ModelHolder m(kSurfKindElements);
  surftest::fillFacets(m.m, facets);
  m->tolerance = 1e-5;
  int missed = 0;
  for (const QuadFacet& f : facets) {
    Vec3 c = quadFacetCorner(f, 0);
    if (coneHitsModel(m.m, {c.x + 0.5, c.y + 0.5, c.z - 2.5e-5}, {0, 0, -1}, 0, 0.5, 1, 0, 1) != 1 &&
        missed++ == 0)
      ADD_FAILURE() << "facet at " << c.x << " " << c.y << " top " << c.z;
  }
  EXPECT_EQ(missed, 0);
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
