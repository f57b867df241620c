// The tool lift calculators against the closed-form lift reference, their scan
// rules (candidates, early stop, tool types, tolerance), the further models, the
// taper cone, the tool check and the forwarders by model kind.
#include "surface/tool_lift.h"

#include "lift_fixture.h"
#include "macros/link_macro_angle.h"
#include "surface/surf_model.h"
#include "support/rng.h"
#include "support/shared_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cctype>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using lifttest::toV3;
using lifttest::toVec;
using oracle::V3;

using Rng = TestRng;

const lifttest::ToolCase kTools[] = {
    {"ball", kToolBall, 2.0, 2.0},
    {"flat", kToolFlat, 2.0, 0.0},
    {"torus", kToolTorus, 2.0, 0.5},
};

// Random mesh-sized triangles around the origin.
std::vector<liftref::Tri> randomMesh(uint64_t seed, int n) {
  Rng rng(seed);
  std::vector<liftref::Tri> mesh;
  for (int k = 0; k < n; ++k) {
    V3 a{rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-3, 3)};
    liftref::Tri t;
    for (V3& p : t.p) p = V3{a.x + rng.uniform(-1.5, 1.5), a.y + rng.uniform(-1.5, 1.5), a.z + rng.uniform(-1, 1)};
    mesh.push_back(t);
  }
  return mesh;
}

// For both model kinds and every tool shape: the largest lift over the model at
// random tips along tilted axes is the reference's, and the tool lifted by it
// touches the model at the reported contact.
TEST(ToolLift, MaxLiftMatchesReferenceOnRandomMeshes) {
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    for (const lifttest::ToolCase& tc : kTools) {
      SCOPED_TRACE(std::string(tc.name) + (kind == kSurfKindTriangles ? " triangles" : " elements"));
      std::vector<liftref::Tri> mesh = randomMesh(11 + kind, 40);
      surftest::ModelHolder m(kind);
      lifttest::fillModel(m, kind, mesh);
      lifttest::setTool(m.m, tc);
      oracle::Tool ref = lifttest::referenceTool(tc);
      // The torus edge contact is searched to a lift within 1e-7 of the largest.
      const double tol = tc.type == kToolTorus ? 1e-6 : 1e-7;
      Rng rng(5);
      int touched = 0;
      for (int k = 0; k < 60; ++k) {
        Vec3 tip{rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-2, 3)};
        Vec3 axis = lifttest::tiltedAxis(rng.uniform(0, 0.7), rng.uniform(0, 6.3));
        Vec3 dir = vec3Scale(-1.0, axis);
        double lift = -1;
        Vec3 contact{};
        int r = surfModelMaxLift(m.m, nullptr, 0, tip, dir, 100.0, &lift, &contact);
        double expect = lifttest::residualLift(mesh, ref, tip, axis);
        if (expect > 1e-5 + tol) {
          ++touched;
          ASSERT_EQ(r, 1) << k;
          EXPECT_NEAR(lift, expect, tol) << k;
          double at;
          Vec3 lifted = vec3Add(tip, vec3Scale(lift, axis));
          ASSERT_TRUE(oracle::pointLift(ref, toV3(lifted), toV3(dir), toV3(contact), &at, 1e-6)) << k;
          EXPECT_NEAR(at, 0.0, tol) << k;
        } else if (expect < 1e-5 - tol) {
          EXPECT_EQ(r, 0) << k;
          EXPECT_EQ(lift, 0.0) << k;
        }
      }
      EXPECT_GT(touched, 20);
    }
  }
}

// One horizontal triangle under a vertical tool at height h.
std::vector<liftref::Tri> plateAt(double h, double x0 = -3, double x1 = 3) {
  return {liftref::Tri{{V3{x0, -3, h}, V3{x1, -3, h}, V3{0, 3, h}}}};
}

// Candidate lists, lift threshold and tool types, on both model kinds.
TEST(ToolLift, ScanRulesAndToolTypes) {
  const Vec3 tip{0, 0, 0}, down{0, 0, -1};
  struct Case {
    const char* name;
    int16_t type;
    double plate;  // height of the plate below the ball centre's bottom point
    bool emptyList;
    int elem, tri;  // expected results on element and triangle models
  };
  const Case cases[] = {
      {"ball lifts by the plate's height", kToolBall, 0.5, false, 1, 1},
      {"empty candidate list", kToolBall, 0.5, true, 0, 0},
      {"lift below 1e-5 is no contact", kToolBall, 5e-6, false, 0, 0},
      {"cone segment tool never lifts", kToolCone, 0.5, false, 0, 0},
      {"type 13 is a ball on element models only", kToolBallAlt, 0.5, false, 1, 0},
      {"unknown type", 7, 0.5, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
      surftest::ModelHolder m(kind);
      lifttest::fillModel(m, kind, plateAt(-1.0 + c.plate));
      m->tool->type = c.type;
      const int32_t list[1] = {0};
      double lift = -1;
      Vec3 contact{};
      int r = surfModelMaxLift(m.m, c.emptyList ? list : nullptr, 0, tip, down, 100.0, &lift, &contact);
      int want = kind == kSurfKindElements ? c.elem : c.tri;
      EXPECT_EQ(r, want) << kind;
      if (want) {
        EXPECT_NEAR(lift, c.plate, 1e-12);
        EXPECT_NEAR(contact.z, -1.0 + c.plate, 1e-12);
      } else {
        EXPECT_EQ(lift, 0.0);
      }
    }
  }
}

// The scan stops at the first element below the tool with the axis pointing up
// (elements are stored top first), and never with a horizontal or downward axis.
// A flat end on a vertical axis stops already at the tip's height on element
// models. The models here are deliberately not sorted, so a stop shows.
TEST(ToolLift, EarlyStopOnlyWithTheAxisUp) {
  auto model = [](int32_t kind, surftest::ModelHolder& m) {
    // First a plate 1.5 below the tip, which a flat end on a vertical axis
    // clears, then a plate 0.5 above the tip that needs a lift.
    std::vector<Triangle3> tris = lifttest::toTriangles(plateAt(-1.5));
    std::vector<Triangle3> high = lifttest::toTriangles(plateAt(0.5));
    tris.push_back(high[0]);
    if (kind == kSurfKindTriangles) {
      surftest::fillTriangles(m.m, tris, true);
    } else {
      surftest::fillFacets(m.m, {quadFacetFromTriangle(tris[0], 0), quadFacetFromTriangle(tris[1], 0)});
    }
  };
  struct Case {
    const char* name;
    int16_t type;
    Vec3 dir;
    int elem, tri;
  };
  const Case cases[] = {
      {"ball, axis up: the low plate lies within reach, no stop", kToolBall, {0, 0, -1}, 1, 1},
      {"flat end, vertical axis: stops at the tip on element models", kToolFlat, {0, 0, -1}, 0, 1},
      {"flat end, tilted axis: no stop at the tip", kToolFlat, {0.1, 0, -0.99498743710662}, 1, 1},
      {"flat end, horizontal axis: no early stop", kToolFlat, {1, 0, 0}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
      surftest::ModelHolder m(kind);
      model(kind, m);
      m->tool->type = c.type;
      m->tool->radius = 2.0;
      m->tool->cornerRadius = c.type == kToolBall ? 2.0 : 0.0;
      double lift;
      Vec3 contact;
      EXPECT_EQ(surfModelMaxLift(m.m, nullptr, 0, Vec3{0, 0, 0}, c.dir, 100.0, &lift, &contact),
                kind == kSurfKindElements ? c.elem : c.tri)
          << kind;
    }
  }
  // With the axis up a plate wholly below the tool's reach stops the scan before
  // a later (unsorted) plate that would need a lift.
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    surftest::ModelHolder m(kind);
    std::vector<Triangle3> tris = lifttest::toTriangles(plateAt(-2.5));
    tris.push_back(lifttest::toTriangles(plateAt(0.5))[0]);
    if (kind == kSurfKindTriangles)
      surftest::fillTriangles(m.m, tris, true);
    else
      surftest::fillFacets(m.m, {quadFacetFromTriangle(tris[0], 0), quadFacetFromTriangle(tris[1], 0)});
    m->tool->radius = m->tool->cornerRadius = 2.0;
    double lift;
    Vec3 contact;
    EXPECT_EQ(surfModelMaxLift(m.m, nullptr, 0, Vec3{0, 0, 0}, Vec3{0, 0, -1}, 100.0, &lift, &contact), 0);
    EXPECT_EQ(surfModelMaxLift(m.m, nullptr, 0, Vec3{0, 0, 0}, Vec3{0, 0, 1}, 100.0, &lift, &contact), 1);
  }
}

// A lift counts from 1e-5 along the axis, and an axis tilted by phi raises the
// tool by only cos(phi) per unit of lift: an element whose top lies less than
// 1e-5 above the tool's lowest point can still need up to 1e-5 / cos(phi), so
// the early stop must not pass over it. A wide plate `rise` above the tool's
// lowest point needs rise / cos(phi). Rows: a ball on an axis 89 degrees
// from vertical (its lowest point R below the centre whatever the tilt); a flat
// end of radius 50 whose axis leans 1.4e-5 from vertical (its disc dips
// 50 sin(phi) below the tip on the low side); the taper cone of a ball on the
// 89 degree axis (its top rim lowest).
TEST(ToolLift, EarlyStopPassesOverNothingThatNeedsALift) {
  struct Row {
    const char* name;
    int16_t type;
    double radius, corner;
    Vec3 axis;
    double drop;  // depth of the tool's lowest point below the tip
    double rise;  // height of the plate above that point
    bool cone;
  };
  const double phi = 89.0 * kPi / 180.0;
  const Vec3 steep = lifttest::tiltedAxis(phi, 0.3);
  const Vec3 lean = vec3Scale(1.0 / std::sqrt(1.0 + 2 * 0.99e-5 * 0.99e-5), Vec3{0.99e-5, 0.99e-5, 1.0});
  const double leanSin = std::sqrt(lean.x * lean.x + lean.y * lean.y);
  // Taper cone of the ball of radius 1 at 15 degrees up to 10: its top rim, of
  // radius cos 15 + tan 15 (10 + sin 15), at height 10 along the axis.
  const double a15 = 15.0 * kPi / 180.0;
  const double rimRadius = std::cos(a15) + std::tan(a15) * (10.0 + std::sin(a15));
  const Row rows[] = {
      {"ball, axis 89 degrees from vertical", kToolBall, 2.0, 2.0, steep, 2.0, 0.5e-5, false},
      {"flat end R 50, axis 1.4e-5 from vertical", kToolFlat, 50.0, 0.0, lean, 50.0 * leanSin, 5e-5, false},
      {"taper cone of a ball, axis 89 degrees from vertical", kToolBall, 1.0, 1.0, steep,
       rimRadius * std::sin(phi) - 10.0 * std::cos(phi), 0.5e-5, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
      if (row.cone && kind == kSurfKindTriangles) continue;  // no cone test there
      SCOPED_TRACE(kind);
      const double z = -row.drop + row.rise;
      surftest::ModelHolder m(kind);
      lifttest::fillModel(m, kind, {liftref::Tri{{V3{-3000, -3000, z}, V3{3000, -3000, z}, V3{0, 3000, z}}}});
      if (row.cone)
        lifttest::setTaperedTool(m.m, row.type, row.radius, row.corner, 15.0, 10.0);
      m->tool->type = row.type;
      m->tool->radius = row.radius;
      m->tool->cornerRadius = row.corner;
      // The tool, moved along the axis, clears the plate once it has risen by
      // `rise`.
      const double want = row.rise / row.axis.z;
      ASSERT_GT(want, 1e-5);
      CompExp5xData_q elem;
      CompExp5xData_t tri;
      CompExp5xData& calc = kind == kSurfKindTriangles ? static_cast<CompExp5xData&>(tri) : elem;
      if (row.cone) calc.setConeCheck(1);
      double lift = 0;
      Vec3 contact;
      const Vec3 tip{0, 0, 0};
      EXPECT_EQ(calc.maxLift(m.m, nullptr, 0, tip, vec3Scale(-1.0, row.axis), 100.0, &lift, &contact), 1);
      EXPECT_NEAR(lift, want, 1e-9 + 1e-6 * want);
    }
  }
}

// Adds a further model holding `mesh` with its own ball tool of radius r.
void addFurther(SurfaceModel* m, const std::vector<liftref::Tri>& mesh, double r) {
  surftest::ModelHolder tmp(m->kind);
  lifttest::fillModel(tmp, m->kind, mesh);
  SurfaceSubModel* s = static_cast<SurfaceSubModel*>(memAllocZero(sizeof(SurfaceSubModel)));
  s->kind = m->kind;
  std::swap(s->triangles, tmp->triangles);
  std::swap(s->elements, tmp->elements);
  std::swap(s->elementCount, tmp->elementCount);
  std::swap(s->elemBoxMin, tmp->elemBoxMin);
  std::swap(s->elemBoxMax, tmp->elemBoxMax);
  s->boxMin = tmp->boxMin;
  s->boxMax = tmp->boxMax;
  s->tool.type = kToolBall;
  s->tool.radius = s->tool.cornerRadius = r;
  SurfaceSubModel** tail = &m->subModels;
  while (*tail) tail = &(*tail)->next;
  *tail = s;
}

// firstLift: the first element in candidate order, then the further models, whose
// lift reaches the tolerance; exactly the tolerance counts.
// Facets sorted as the loaders sort them (tops within 1e-5 count as equal) can
// leave a facet after a lower one through chains of near-equal tops; the early
// stop must not pass over it. Small squares far apart, their tops on a ramp of
// 0.9e-5 in shuffled order; over each, a ball and a flat end on a vertical axis
// whose lowest point lies `need` below the square: the lift is `need` by hand.
TEST(ToolLift, EarlyStopAllowsForTheOrderOfSortedFacets) {
  const std::vector<QuadFacet> facets = surftest::shuffledRampSquares(77, 2000, 0.9e-5);
  // The sort does leave higher facets after lower ones.
  double lowest = 1e300, inversion = 0;
  for (const QuadFacet& f : facets) {
    double z = quadFacetCorner(f, 0).z;
    inversion = std::max(inversion, z - lowest);
    lowest = std::min(lowest, z);
  }
  ASSERT_GT(inversion, 2.5e-5);
  surftest::ModelHolder m(kSurfKindElements);
  surftest::fillFacets(m.m, facets);
  m->tolerance = 1e-5;
  for (int16_t type : {kToolBall, kToolFlat}) {
    SCOPED_TRACE(type == kToolBall ? "ball" : "flat end");
    m->tool->type = type;
    m->tool->radius = 1.0;
    m->tool->cornerRadius = type == kToolBall ? 1.0 : 0.0;
    const double drop = type == kToolBall ? 1.0 : 0.0;  // tip above the lowest point
    int wrong = 0;
    for (const QuadFacet& f : facets) {
      Vec3 c = quadFacetCorner(f, 0);
      for (double need : {1.5e-5, 2.5e-5}) {
        Vec3 tip{c.x + 0.5, c.y + 0.5, c.z - need + drop};
        double lift = 0;
        Vec3 contact;
        Vec3 first;
        bool ok = surfModelMaxLift(m.m, nullptr, 0, tip, Vec3{0, 0, -1}, 100.0, &lift, &contact) == 1 &&
                  std::fabs(lift - need) < 1e-9 &&
                  surfModelFirstLift(m.m, nullptr, 0, tip, Vec3{0, 0, -1}, 100.0, &first) == 1;
        if (!ok && wrong++ == 0) ADD_FAILURE() << "facet at " << c.x << " " << c.y << " top " << c.z << " need " << need << " lift " << lift;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ToolLift, FirstLiftTakesTheFirstElementReachingTheTolerance) {
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    // Flat end, vertical axis: a plate at height h needs a lift of exactly h.
    std::vector<liftref::Tri> mesh = plateAt(0.25, -3, 0);
    mesh.push_back(plateAt(0.5, 0, 3)[0]);
    lifttest::fillModel(m, kind, mesh);  // sorted: the 0.5 plate is element 0
    m->tool->type = kToolFlat;
    m->tool->radius = 2.0;
    m->tool->cornerRadius = 0.0;
    m->tolerance = 0.25;
    const Vec3 tip{0, -1, 0}, down{0, 0, -1};
    Vec3 contact{};
    const int32_t lowFirst[2] = {1, 0}, highFirst[2] = {0, 1};
    ASSERT_EQ(surfModelFirstLift(m.m, lowFirst, 2, tip, down, 100.0, &contact), 1);
    EXPECT_EQ(contact.z, 0.25);
    ASSERT_EQ(surfModelFirstLift(m.m, highFirst, 2, tip, down, 100.0, &contact), 1);
    EXPECT_EQ(contact.z, 0.5);
    m->tolerance = 0.6;
    EXPECT_EQ(surfModelFirstLift(m.m, nullptr, 0, tip, down, 100.0, &contact), 0);
    // A further model with a plate at 1.0 (its own tool) is found after the model's own.
    addFurther(m.m, plateAt(1.0), 1.0);
    ASSERT_EQ(surfModelFirstLift(m.m, nullptr, 0, tip, down, 100.0, &contact), 1);
    EXPECT_NEAR(contact.z, 1.0, 1e-12);
  }
}

// maxLiftAll: the further models count with their own tool; a larger tool on a
// further model reaches an element that the model's own tool misses.
TEST(ToolLift, FurtherModelsWithTheirOwnTool) {
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    lifttest::fillModel(m, kind, plateAt(-5.0));  // far below: no lift
    m->tool->radius = m->tool->cornerRadius = 1.0;
    // Further model: a small plate 2.5 to the side at the tip's height, which a
    // ball of radius 3 must clear by sqrt(9 - 2.5^2) and a ball of radius 1 misses.
    std::vector<liftref::Tri> side = {liftref::Tri{{V3{2.5, -1, 0}, V3{4, -1, 0}, V3{2.5, 1, 0}}}};
    const Vec3 tip{0, 0, 0}, down{0, 0, -1};
    double lift;
    Vec3 contact;
    EXPECT_EQ(surfModelMaxLift(m.m, nullptr, 0, tip, down, 100.0, &lift, &contact), 0);
    addFurther(m.m, side, 3.0);
    ASSERT_EQ(surfModelMaxLift(m.m, nullptr, 0, tip, down, 100.0, &lift, &contact), 1);
    EXPECT_NEAR(lift, std::sqrt(9.0 - 6.25), 1e-12);
    EXPECT_NEAR(contact.x, 2.5, 1e-12);
    // The model's own maxLift does not see it.
    EXPECT_EQ((kind == kSurfKindTriangles ? surfTriMaxLift : surfQuadMaxLift)(m.m, nullptr, 0, tip, down, 100.0, &lift, &contact), 0);
  }
}

// The element calculator with the cone option tests the tool's taper cone too:
// an element beside the cutter that only the cone reaches needs the reference
// cone's lift.
TEST(ToolLift, TaperConeOnElementModels) {
  surftest::ModelHolder m(kSurfKindElements);
  // A small plate at radius 2.6 .. 3.2 from the axis, 3 above the tip: above the
  // cone's surface there (about 2.24), beyond the cutter's radius.
  std::vector<liftref::Tri> mesh = {liftref::Tri{{V3{2.6, -0.3, 3}, V3{3.2, 0, 3}, V3{2.6, 0.3, 3}}}};
  lifttest::fillModel(m, kSurfKindElements, mesh);
  lifttest::setTaperedTool(m.m, kToolFlat, 2.0, 0.0, 15.0, 4.0);
  const ToolShape& t = *m->tool;
  const Vec3 tip{0, 0, 0}, down{0, 0, -1};
  double lift = 0;
  Vec3 contact;
  CompExp5xData_q off;
  EXPECT_EQ(off.maxLiftAll(m.m, nullptr, 0, tip, down, 100.0, &lift, &contact), 0);
  CompExp5xData_q on;
  on.setConeCheck(1);
  ASSERT_EQ(on.maxLiftAll(m.m, nullptr, 0, tip, down, 100.0, &lift, &contact), 1);
  // Reference: the cone band from radius 2 at height 0 widening at 15 degrees.
  double top = 2.0 + std::tan(15.0 * kPi / 180.0) * 4.0;
  oracle::Tool cone = oracle::coneTool(2.0, top, 0.0, 4.0);
  oracle::TriangleLift ref = oracle::triangleLift(cone, toV3(tip), toV3(down), mesh[0].p[0], mesh[0].p[1], mesh[0].p[2]);
  ASSERT_TRUE(ref.found);
  EXPECT_NEAR(lift, ref.lift, 1e-6);
  // The triangle calculator has no cone test.
  CompExp5xData_t tri;
  tri.setConeCheck(1);
  surftest::ModelHolder mt(kSurfKindTriangles);
  lifttest::fillModel(mt, kSurfKindTriangles, mesh);
  *mt->tool = t;
  EXPECT_EQ(tri.maxLiftAll(mt.m, nullptr, 0, tip, down, 100.0, &lift, &contact), 0);
}

// On an axis tilted 80 degrees the wide top rim of a long taper dips below the
// tip by more than the cutter's radius: a ball of radius 1 with a 15 degree
// taper up to 10 reaches down to 1.92 below the tip (the rim of radius
// cos 15 + tan 15 (10 + sin 15) at height 10 cos 80, tilted by 80 degrees), so
// a plate 1.5 below the tip under that rim needs a lift although it lies
// wholly below the cutter's reach; the scan must not stop before it.
TEST(ToolLift, TaperConeReachesBelowTheCutterOnASteepAxis) {
  surftest::ModelHolder m(kSurfKindElements);
  std::vector<liftref::Tri> plate = {liftref::Tri{{V3{10.0, -0.5, -1.5}, V3{10.8, -0.5, -1.5}, V3{10.4, 0.5, -1.5}}}};
  lifttest::fillModel(m, kSurfKindElements, plate);
  lifttest::setTaperedTool(m.m, kToolBall, 1.0, 1.0, 15.0, 10.0);
  const oracle::Tool cone = lifttest::taperConeOf(*m->tool);
  const Vec3 axis = lifttest::tiltedAxis(80.0 * kPi / 180.0, 0.0), tip{0, 0, 0};
  ASSERT_LT(10.0 * axis.z - cone.r2 * axis.x, -1.9);  // the rim's lowest point
  oracle::ExactLift ref = oracle::exactTriangleLift(cone, toV3(tip),
                                                    toV3(vec3Scale(-1.0, axis)), plate[0].p[0], plate[0].p[1],
                                                    plate[0].p[2]);
  ASSERT_TRUE(ref.found);
  ASSERT_GT(ref.lift, 0.1);
  CompExp5xData_q calc;
  calc.setConeCheck(1);
  double lift = 0;
  Vec3 contact;
  ASSERT_EQ(calc.maxLift(m.m, nullptr, 0, tip, vec3Scale(-1.0, axis), 100.0, &lift, &contact), 1);
  EXPECT_NEAR(lift, ref.lift, 1e-9);
}

// The tool check: free below the tolerance; a contact beyond the tip is a
// collision; one at or below the tip level only with the any-contact switch.
TEST(ToolLift, CheckToolAndAnyContact) {
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    auto setAny = kind == kSurfKindTriangles ? surfCheckTriSetAnyContact : surfCheckSetAnyContact;
    auto setOther = kind == kSurfKindTriangles ? surfCheckSetAnyContact : surfCheckTriSetAnyContact;
    surftest::ModelHolder m(kind);
    // A plate at 0.5 over a vertical ball of radius 1: with the tip at 0 the lift
    // is 1.5 and the contact lies above the tip; with the tip at 1 the lift is
    // 0.5 and the contact lies below it.
    lifttest::fillModel(m, kind, plateAt(0.5));
    m->tolerance = 0.01;
    const Vec3 up{0, 0, 1};
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 0}, up, 10.0, nullptr, 0.0), -2);
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 2}, up, 10.0, nullptr, 0.0), 1);
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 1.495}, up, 10.0, nullptr, 0.0), 1);  // lift 0.005
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 1.0}, up, 10.0, nullptr, 0.0), 1);    // contact below
    setOther(1);
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 1.0}, up, 10.0, nullptr, 0.0), 1);
    setAny(1);
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 1.0}, up, 10.0, nullptr, 0.0), -2);
    setAny(0);
    setOther(0);
    // With a grid the candidates are the cell under the middle of the reach.
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 0}, up, 10.0, m->grid, 0.3), -2);
    EXPECT_EQ(surfModelCheckTool(m.m, Vec3{0, 0, 2}, up, 10.0, m->grid, 0.3), 1);
  }
}

TEST(ToolLift, SetAngleByKind) {
  linkSetAngleByKind(kSurfKindTriangles, 90.0, 1);
  linkSetAngleByKind(kSurfKindElements, 45.0, 0);
  EXPECT_NEAR(linkMacroTriCollAngle().angle, kPi / 2, 1e-15);
  EXPECT_EQ(linkMacroTriCollAngle().check, 1);
  EXPECT_NEAR(linkMacroElemCollAngle().angle, kPi / 4, 1e-15);
  EXPECT_EQ(linkMacroElemCollAngle().check, 0);
  linkSetAngleByKind(0, 30.0, 1);  // any kind but 3 is an element model
  EXPECT_NEAR(linkMacroElemCollAngle().angle, kPi / 6, 1e-15);
  linkMacroAngleResetRun();
}

}  // namespace

// ---- real meshes against the brute force over every triangle -------------------------

namespace {

// The triangles a model's lift scans: its triangles, or both of each element.
std::vector<liftref::Tri> modelTriangles(const SurfaceModel* m) {
  std::vector<liftref::Tri> out;
  auto tri = [](const Vec3& a, const Vec3& b, const Vec3& c) { return liftref::Tri{{toV3(a), toV3(b), toV3(c)}}; };
  if (m->kind == kSurfKindTriangles) {
    for (int i = 0; i < m->triangles->count; ++i) {
      const Triangle3& t = m->triangles->data[i];
      out.push_back(tri(t.p[0], t.p[1], t.p[2]));
    }
    return out;
  }
  for (int i = 0; i < m->elementCount; ++i) {
    const QuadFacet& f = m->elements[i];
    Vec3 c[4];
    for (int k = 0; k < 4; ++k) c[k] = quadFacetCorner(f, k);
    out.push_back(tri(c[0], c[1], c[2]));
    out.push_back(tri(c[0], c[2], c[3]));
  }
  return out;
}

struct RealCase {
  const char* name;
  int16_t type;
  double radius, corner;  // as fractions of the mesh's size
  bool taper;             // the tool's taper cone too (element models)
};

}  // namespace

class ToolLiftRealMeshes : public ::testing::TestWithParam<const char*> {};

// The largest lift over a real public mesh at tips near its surface, for every
// tool shape (and the taper cone on element models) and axes tilted up to 80
// degrees, is the brute force's over every triangle: never short beyond the
// kernels' accuracy and rim margin, never above.
TEST_P(ToolLiftRealMeshes, MaxLiftIsTheBruteForceLift) {
  const std::string path = testsupport::sharedDataDir() + "/stl/" + GetParam();
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    GTEST_SKIP() << "no shared mesh at " << path;
  }
  const RealCase cases[] = {
      {"ball", kToolBall, 0.03, 0.03, false},       {"small ball", kToolBall, 0.004, 0.004, false},
      {"flat", kToolFlat, 0.03, 0.0, false},        {"torus", kToolTorus, 0.03, 0.01, false},
      {"small torus", kToolTorus, 0.006, 0.002, false}, {"ball with taper", kToolBall, 0.02, 0.02, true},
      {"torus with taper", kToolTorus, 0.02, 0.005, true}, {"flat with taper", kToolFlat, 0.02, 0.0, true},
  };
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    surftest::ModelHolder m(kind);
    ASSERT_EQ(surfModelLoad(m.m, path.c_str()), 0);
    const std::vector<liftref::Tri> mesh = modelTriangles(m.m);
    const double size = vec3Distance(m->boxMin, m->boxMax);
    const double scale = 1 + size + vec3Length(m->boxMin) + vec3Length(m->boxMax);
    for (const RealCase& rc : cases) {
      if (rc.taper && kind == kSurfKindTriangles) continue;  // the triangle calculator has no cone
      SCOPED_TRACE(std::string(rc.name) + (kind == kSurfKindTriangles ? " triangles" : " elements"));
      ToolShape& tool = *m->tool;
      const double radius = rc.radius * size, corner = rc.type == kToolFlat ? 0.0 : rc.corner * size;
      lifttest::setTaperedTool(m.m, rc.type, radius, corner, 12.0, 4 * radius);
      tool.taperOn = rc.taper;
      lifttest::ToolCase tc{rc.name, rc.type, tool.radius, tool.cornerRadius};
      const oracle::Tool cutter = lifttest::referenceTool(tc);
      const double acc = 1e-9 * scale + (rc.type == kToolTorus ? 1e-6 : 0.0);
      Rng rng(std::hash<std::string>()(std::string(GetParam()) + rc.name) + kind);
      int touched = 0;
      for (int k = 0; k < 16; ++k) {
        // A tip near a random point of the surface, an axis up to 80 degrees off
        // vertical (a third of them vertical).
        const liftref::Tri& t = mesh[size_t(rng.uniform(0, 1) * mesh.size()) % mesh.size()];
        double u = rng.uniform(0, 1), v = rng.uniform(0, 1);
        if (u + v > 1) u = 1 - u, v = 1 - v;
        V3 onSurface = t.p[0] + u * (t.p[1] - t.p[0]) + v * (t.p[2] - t.p[0]);
        Vec3 axis = k % 3 == 0 ? Vec3{0, 0, 1} : lifttest::tiltedAxis(rng.uniform(0, 80 * M_PI / 180), rng.uniform(0, 2 * M_PI));
        Vec3 tip = vec3Add(toVec(onSurface), vec3Scale(tool.radius * rng.uniform(-0.5, 1.5), axis));
        Vec3 dir = vec3Scale(-1.0, axis);
        double lift = -1;
        Vec3 contact{};
        int r;
        if (rc.taper) {
          CompExp5xData_q calc;
          calc.setConeCheck(1);
          r = calc.maxLift(m.m, nullptr, 0, tip, dir, 3 * size, &lift, &contact);
        } else {
          r = surfModelMaxLift(m.m, nullptr, 0, tip, dir, 3 * size, &lift, &contact);
        }
        ASSERT_GE(r, 0);
        // Triangles that cannot need more than `floor` are passed over: what
        // counts is whether the lift reaches 1e-5 and, if so, its value.
        const double floor = std::min(r == 1 ? lift : 0.0, 0.0) - 1e-3;
        oracle::ExactOptions cut;
        cut.edgeReachMargin = 1e-7;
        liftref::MeshLift full = liftref::meshLiftExact(mesh, cutter, toV3(tip), toV3(dir), {}, floor);
        liftref::MeshLift low = liftref::meshLiftExact(mesh, cutter, toV3(tip), toV3(dir), cut, floor);
        if (rc.taper) {
          const oracle::Tool cone = lifttest::taperConeOf(tool);
          liftref::MeshLift c = liftref::meshLiftExact(mesh, cone, toV3(tip), toV3(dir), {}, floor);
          if (c.found && (!full.found || c.lift > full.lift)) full = c;
          if (c.found && (!low.found || c.lift > low.lift)) low = c;
        }
        double upper = full.found ? full.lift : -HUGE_VAL, lower = low.found ? low.lift : -HUGE_VAL;
        if (lower >= kLiftMin + acc) {
          ++touched;
          EXPECT_EQ(r, 1) << k << " lift " << lower;
          EXPECT_GE(lift, lower - acc) << k;
        }
        if (r == 1) {
          EXPECT_LE(lift, upper + acc) << k;
        }
        if (upper < kLiftMin - acc) {
          EXPECT_EQ(r, 0) << k;
        }
      }
      EXPECT_GT(touched, 3);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SharedStl, ToolLiftRealMeshes,
                         ::testing::Values("demo.stl", "sphere.stl", "cone_on_side.stl", "wheel_in_box.stl",
                                           "pycam-textbox.stl", "ktoolcav.stl"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string n = info.param;
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });
