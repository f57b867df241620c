// The sequential path lift: rows over a hemisphere and a ridge clear the mesh
// and touch it where they moved (against the brute-force reference), gaps under
// a limit, the refinement's rules, the module settings and their restoring, the
// stop signal, and the bend and push helpers.
#include "surface/lift_path.h"

#include "framework/messages.h"
#include "lift_fixture.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <tuple>

namespace {

using lifttest::Mesh;
using lifttest::PathOwner;
using lifttest::liftDefaults;

TEST(LiftPath, OptionDefaults) {
  LiftOptions o;
  o.limitOn = o.verticalAxis = o.pushDown = o.skipLast = o.noRefine = o.fineSpacing = 7;
  o.splitLong = o.markUnmoved = o.refineKindChange = o.markMoved = 7;
  o.limit = 1;
  EXPECT_EQ(liftOptionsInit(&o), &o);
  EXPECT_EQ(o.limitOn, 0);
  EXPECT_EQ(o.limit, 10.0);
  EXPECT_EQ(o.verticalAxis + o.pushDown + o.skipLast + o.noRefine + o.fineSpacing + o.splitLong +
                o.markUnmoved,
            0);
  EXPECT_EQ(o.refineKindChange, 1);
  EXPECT_EQ(o.markMoved, 1);
}

// Rows with tilted axes over a hemisphere and a ridge, on both model kinds and
// every tool shape: after the lift and its refinement every point clears the
// mesh and every moved point touches it.
class LiftPathRows : public ::testing::TestWithParam<std::tuple<Mesh, int32_t>> {};

TEST_P(LiftPathRows, ClearTheMeshAndTouchWhereTheyMoved) {
  lifttest::expectRowsLifted(std::get<0>(GetParam()), std::get<1>(GetParam()), [](SurfaceModel* m, ToolPath* row) {
    LiftOptions o = liftDefaults();
    return surfModelLiftPath(m, row, 100.0, nullptr, 0, &o);
  });
}

INSTANTIATE_TEST_SUITE_P(MeshesAndKinds, LiftPathRows,
                         ::testing::Combine(::testing::Values(Mesh::Hemisphere, Mesh::Ridge),
                                            ::testing::Values(kSurfKindElements, kSurfKindTriangles)),
                         lifttest::scenarioName);

// A row through a box with the limit on and 0: exactly the points whose tool
// would cut the box become gaps, and no point moves. The refinement adds points
// at the gap ends down to the tolerance.
TEST(LiftPath, LimitZeroTurnsThePointsInsideIntoGaps) {
  std::vector<liftref::Tri> box = liftref::boxMesh(oracle::V3{10, -50, -5}, oracle::V3{20, 50, 5});
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    lifttest::fillModel(m, kind, box);
    m->tolerance = 0.01;
    const lifttest::ToolCase tc = lifttest::kPathTools[0];
    lifttest::setTool(m.m, tc);
    Vec3 axis = lifttest::tiltedAxis(0.3, 0.5);
    PathOwner row(lifttest::makeRow(Vec3{0.13, 0, 0}, Vec3{30.13, 0, 0}, 61, axis));
    LiftOptions o = liftDefaults();
    o.limitOn = 1;
    o.limit = 0.0;
    ASSERT_GE(surfModelLiftPath(m.m, row.p, 100.0, nullptr, 0, &o), 0);
    oracle::Tool tool = lifttest::referenceTool(tc);
    int gaps = 0;
    for (int i = 0; i < row->count; ++i) {
      const Vec3& p = row->points[i];
      EXPECT_NEAR(p.y, 0.0, 1e-12);
      EXPECT_NEAR(p.z, 0.0, 1e-12);
      EXPECT_NEAR(p.x, 0.13 + row->params[i], 1e-9) << "point " << i << " stays on the row";
      double need = lifttest::residualLift(box, tool, p, axis);
      if (std::fabs(need - 1e-5) < 1e-7) continue;  // on the boundary
      bool gap = pathPointKind(row.p, i) == PATH_KIND_LINK;
      gaps += gap;
      EXPECT_EQ(gap, need >= 1e-5) << "point " << i << " at x " << p.x;
    }
    EXPECT_GT(gaps, 20);
    // The gap ends are resolved down to the tolerance.
    for (int i = 1; i < row->count; ++i)
      if (pathKindsDiffer(row.p, i - 1, i)) {
        EXPECT_LT(row->params[i] - row->params[i - 1], 0.01 + 1e-5);
      }
  }
}

// A model that every point of a row must clear by 1 (a plate 1 above the row
// under a flat end).
struct PlateModel {
  surftest::ModelHolder m;
  explicit PlateModel(int32_t kind = kSurfKindElements) : m(kind) {
    std::vector<liftref::Tri> plate = {
        liftref::Tri{{oracle::V3{-100, -100, 1}, oracle::V3{100, -100, 1}, oracle::V3{0, 100, 1}}}};
    lifttest::fillModel(m, kind, plate);
    m->tool->type = kToolFlat;
    m->tool->radius = 1.0;
    m->tool->cornerRadius = 0.0;
    m->tolerance = 0.01;
  }
};

ToolPath* flatRow(int n) { return lifttest::makeRow(Vec3{0, 0, 0}, Vec3{double(n - 1), 0, 0}, n, Vec3{0, 0, 1}); }

// Gap points are never lifted, the last point stays with skipLast, a path of
// one point is lifted, noRefine leaves the kind-5 marks, markUnmoved marks the
// rest for removal.
TEST(LiftPath, PointRules) {
  PlateModel plate;
  {
    PathOwner row(flatRow(5));
    pathSetPointKind(row.p, 1, PATH_KIND_LINK);
    LiftOptions o = liftDefaults();
    o.skipLast = 1;
    o.noRefine = 1;
    EXPECT_EQ(surfModelLiftPath(plate.m.m, row.p, 100.0, nullptr, 0, &o), 1);
    const double z[5] = {1, 0, 1, 1, 0};
    const int kind[5] = {kLiftKindMoved, PATH_KIND_LINK, kLiftKindMoved, kLiftKindMoved, 0};
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(row->points[i].z, z[i]) << i;
      EXPECT_EQ(pathPointKind(row.p, i), kind[i]) << i;
    }
  }
  {
    PathOwner row(flatRow(1));
    LiftOptions o = liftDefaults();
    EXPECT_EQ(surfModelLiftPath(plate.m.m, row.p, 100.0, nullptr, 0, &o), 1);
    EXPECT_EQ(row->count, 1);
    EXPECT_EQ(row->points[0].z, 1.0);
    EXPECT_EQ(pathPointKind(row.p, 0), 0);
  }
  {
    PathOwner row(flatRow(4));
    LiftOptions o = liftDefaults();
    o.skipLast = 1;
    o.markUnmoved = 1;
    EXPECT_EQ(surfModelLiftPath(plate.m.m, row.p, 100.0, nullptr, 0, &o), 1);
    // Only the unlifted last point is marked; the midpoints toward it were lifted.
    for (int i = 0; i < row->count; ++i)
      EXPECT_EQ(pathPointKind(row.p, i), i == row->count - 1 ? PATH_KIND_REMOVED : 0) << i;
  }
}

// Segment rules of the refinement on element models: a bend is split only when
// the segment is at least the tolerance long and its parameters lie further apart
// than the spacing; segments between two gaps never; a long segment with
// splitLong whatever its bend.
TEST(LiftPath, RefinementRules) {
  // A step in the plate: points left of x = 2 rest on z = 0, right of it on z = 1.
  std::vector<liftref::Tri> step = {
      liftref::Tri{{oracle::V3{-100, -100, 0}, oracle::V3{2, -100, 0}, oracle::V3{2, 100, 0}}},
      liftref::Tri{{oracle::V3{-100, -100, 0}, oracle::V3{2, 100, 0}, oracle::V3{-100, 100, 0}}},
      liftref::Tri{{oracle::V3{2, -100, 1}, oracle::V3{100, -100, 1}, oracle::V3{100, 100, 1}}},
      liftref::Tri{{oracle::V3{2, -100, 1}, oracle::V3{100, 100, 1}, oracle::V3{2, 100, 1}}}};
  surftest::ModelHolder m(kSurfKindElements);
  lifttest::fillModel(m, kSurfKindElements, step);
  m->tool->type = kToolFlat;
  m->tool->radius = 0.25;
  m->tool->cornerRadius = 0.0;
  m->tolerance = 0.01;
  m->step = 0.75;
  auto lifted = [&](ToolPath* row, LiftOptions o) {
    EXPECT_EQ(surfModelLiftPath(m.m, row, 100.0, nullptr, 0, &o), 1);
    return row;
  };
  auto row = [](double x0, double x1, int n) {
    return lifttest::makeRow(Vec3{x0, 0, -1}, Vec3{x1, 0, -1}, n, Vec3{0, 0, 1});
  };
  {
    // The lifted row steps up at x = 1.75 (tool radius 0.25) and bends at x = 1
    // and 2 before the refinement; points are inserted only around these bends,
    // down to the tolerance.
    PathOwner r(lifted(row(0, 4, 5), liftDefaults()));
    EXPECT_GT(r->count, 5);
    double smallest = 1e9;
    for (int i = 0; i < r->count; ++i) {
      double x = r->points[i].x;
      if (std::fabs(x - std::round(x)) > 1e-12) {
        EXPECT_TRUE(x >= 0.5 && x < 3.0) << x;
      }
      if (i > 0) smallest = std::min(smallest, r->params[i] - r->params[i - 1]);
    }
    EXPECT_LT(smallest, 0.01 + 1e-5);
    EXPECT_GE(smallest, 0.5 * (0.01 + 1e-5));
  }
  {
    // The same row with a tolerance above the spacing: nothing to split.
    m->tolerance = 1.5;
    PathOwner r(lifted(row(0, 4, 5), liftDefaults()));
    EXPECT_EQ(r->count, 5);
    m->tolerance = 0.01;
  }
  {
    // Between two gaps nothing is split.
    PathOwner r(row(0, 4, 5));
    for (int i = 1; i <= 3; ++i) pathSetPointKind(r.p, i, PATH_KIND_LINK);
    LiftOptions o = liftDefaults();
    o.markMoved = 0;
    lifted(r.p, o);
    EXPECT_GT(r->count, 5) << "the segments at the gap ends are split";
    for (int i = 0; i < r->count; ++i) {
      double x = r->points[i].x;
      if (x > 1.0 && x < 3.0 && x != 2.0) ADD_FAILURE() << "point inserted between gaps at " << x;
      if (pathPointKind(r.p, i) == PATH_KIND_LINK) {
        EXPECT_EQ(r->points[i].z, -1.0);
      }
    }
  }
  {
    // splitLong: a straight row on the flat part is split to the step.
    PathOwner r(row(-6, -2, 2));
    LiftOptions o = liftDefaults();
    o.splitLong = 1;
    lifted(r.p, o);
    EXPECT_EQ(r->count, 9);  // 4 / 2^3 = 0.5 <= step
    for (int i = 1; i < r->count; ++i) EXPECT_LE(r->points[i].x - r->points[i - 1].x, 0.75);
  }
}

// A negative entry keeps the module setting; the module settings come back after
// every return, the stopped one included.
TEST(LiftPath, ModuleSettingsAndTheirRestoring) {
  liftResetRun();
  PlateModel plate;
  // 2 when the first point became a gap, 1 when it moved, or the lift's failure.
  auto run = [&](int32_t limitOn) {
    PathOwner row(flatRow(3));
    LiftOptions o = liftDefaults();
    o.limitOn = limitOn;
    o.limit = 0.0;
    o.noRefine = 1;
    int r = surfModelLiftPath(plate.m.m, row.p, 100.0, nullptr, 0, &o);
    if (r < 0) return r;
    return pathPointKind(row.p, 0) == PATH_KIND_LINK ? 2 : 1;
  };
  EXPECT_EQ(run(-1), 1) << "module limit off at load";
  liftSetLimit(1, 0.5);
  EXPECT_EQ(run(-1), 2) << "module limit 0.5 < lift 1";
  EXPECT_EQ(run(0), 1) << "the call's own setting";
  EXPECT_EQ(run(-1), 2) << "module setting restored";
  static std::atomic<int> polls;
  polls = 0;
  signalSetPoll([] { return polls++ >= 1 ? 1 : 0; });
  EXPECT_EQ(run(0), -2);
  signalSetPoll(nullptr);
  EXPECT_EQ(run(-1), 2) << "restored after a stop";
  liftSetMarkMoved(0);
  {
    PathOwner row(flatRow(3));
    LiftOptions o = liftDefaults();
    o.markMoved = -1;
    o.noRefine = 1;
    o.limitOn = 0;
    surfModelLiftPath(plate.m.m, row.p, 100.0, nullptr, 0, &o);
    EXPECT_EQ(pathPointKind(row.p, 0), 0) << "module markMoved 0";
  }
  liftResetRun();
  EXPECT_EQ(run(-1), 1) << "the run start restores the load values";
}

// A stop during the first pass or the refinement returns -2; what was lifted
// stays lifted.
TEST(LiftPath, StopSignal) {
  static std::atomic<int> polls;
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    for (int after : {0, 3, 9}) {  // 9: the first poll after the first pass
      SCOPED_TRACE(std::to_string(kind) + " after " + std::to_string(after));
      surftest::ModelHolder m(kind);
      std::vector<liftref::Tri> tris = lifttest::meshOf(Mesh::Ridge);
      lifttest::fillModel(m, kind, tris);
      m->tolerance = 0.01;
      PathOwner row(lifttest::rowOver(Mesh::Ridge, 9));
      polls = after;
      signalSetPoll([] { return polls-- <= 0 ? 1 : 0; });
      LiftOptions o = liftDefaults();
      EXPECT_EQ(surfModelLiftPath(m.m, row.p, 100.0, nullptr, 0, &o), -2);
      signalSetPoll(nullptr);
      if (after == 3) {
        EXPECT_GT(row->points[2].z, 0.0);
      }
    }
  }
}

// The triangle variant: 0 when nothing touched; inserted points carry code 1.
TEST(LiftPath, TriangleVariantResultAndInsertedCode) {
  surftest::ModelHolder m(kSurfKindTriangles);
  lifttest::fillModel(m, kSurfKindTriangles, lifttest::meshOf(Mesh::Ridge));
  m->tolerance = 0.05;
  {
    PathOwner row(lifttest::makeRow(Vec3{-14, 0.5, 20}, Vec3{14, 0.5, 20}, 9, Vec3{0, 0, 1}));
    LiftOptions o = liftDefaults();
    EXPECT_EQ(surfModelLiftPath(m.m, row.p, 100.0, nullptr, 0, &o), 0);
    EXPECT_EQ(row->count, 9);
  }
  PathOwner row(lifttest::rowOver(Mesh::Ridge, 9));
  LiftOptions o = liftDefaults();
  EXPECT_EQ(surfModelLiftPath(m.m, row.p, 100.0, nullptr, 0, &o), 1);
  int inserted = 0;
  for (int i = 0; i < row->count; ++i) {
    double k = row->params[i] / 3.5;
    bool original = std::fabs(k - std::round(k)) < 1e-9;
    EXPECT_EQ(pathPointCode(row.p, i), original ? 0 : PATH_CODE_INSERTED) << i;
    inserted += !original;
  }
  EXPECT_GT(inserted, 0);
}

TEST(LiftPath, BendTests) {
  // Points turning by angle a at point 1 (segment lengths 1 and 2).
  auto bent = [](double a, double len = 1.0) {
    ToolPath* p = pathCreate(4, 0);
    const Vec3 up{0, 0, 1};
    pathAppend(p, 0, Vec3{0, 0, 0}, 0, up, 0);
    pathAppend(p, 1, Vec3{len, 0, 0}, 0, up, 0);
    pathAppend(p, 2, Vec3{len + 2 * std::cos(a), 0, 2 * std::sin(a)}, 0, up, 0);
    return p;
  };
  struct Case {
    double angle;
    int quad;
  };
  const double limit = std::acos(0.996);
  for (Case c : {Case{0.0, 0}, Case{limit - 1e-4, 0}, Case{limit + 1e-4, 1}, Case{2.0, 1}}) {
    PathOwner p(bent(c.angle));
    EXPECT_EQ(liftBendTestQuad(p.p, 0, 1, 2), c.quad) << c.angle;
    EXPECT_EQ(liftBendTestQuad(p.p, 2, 1, 0), c.quad) << c.angle;
  }
  {
    PathOwner p(bent(1.0));
    EXPECT_EQ(liftBendTestQuad(p.p, 0, 1, 3), 0) << "index outside";
    EXPECT_EQ(liftBendTestQuad(p.p, -1, 0, 1), 0);
    PathOwner q(bent(1.0, 1e-6));
    EXPECT_EQ(liftBendTestQuad(q.p, 0, 1, 2), 0) << "short segment";
  }
  // Triangle variant: 0.985 on a segment shorter than the step, else 0.996; and
  // a steep following segment (XY length times f below the z change).
  const double mid = std::acos(0.99);  // between the two thresholds
  {
    PathOwner p(bent(mid));
    EXPECT_EQ(liftBendTestTri(p.p, 0, 1, 2, 5.0, 2.0), 0) << "short: 0.985";
    EXPECT_EQ(liftBendTestTri(p.p, 0, 1, 2, 5.0, 0.5), 1) << "long: 0.996";
  }
  {
    // A slight turn (0.9999 > 0.996) into a steep climb: tan(0.6) * 5 > 1.
    PathOwner p(pathCreate(3, 0));
    const Vec3 up{0, 0, 1};
    double s = std::sin(0.6), c = std::cos(0.6);
    pathAppend(p.p, 0, Vec3{-c, 0, -s}, 0, up, 0);
    pathAppend(p.p, 1, Vec3{0, 0, 0}, 0, up, 0);
    double t = 0.6 + 0.01;
    pathAppend(p.p, 2, Vec3{std::cos(t), 0, std::sin(t)}, 0, up, 0);
    EXPECT_EQ(liftBendTestQuad(p.p, 0, 1, 2), 0);
    EXPECT_EQ(liftBendTestTri(p.p, 0, 1, 2, 5.0, 0.5), 0) << "f 5: 0.78 * 5 > 0.57";
    EXPECT_EQ(liftBendTestTri(p.p, 0, 1, 2, 0.5, 0.5), 1) << "f 0.5: 0.78 * 0.5 < 0.57";
  }
}

// pushDown: an inserted point first moves down along its axis to the level of
// its lower neighbour. A peak row over a model far below: the first midpoint of
// the rising segment lies at the lower neighbour's level with pushDown, at the
// chord's middle without.
TEST(LiftPath, PushDownOfInsertedPoints) {
  const Vec3 up{0, 0, 1};
  PathOwner p(pathCreate(3, 1));
  pathAppend(p.p, 0, Vec3{0, 0, 0}, 0, up, 1);
  pathAppend(p.p, 1, Vec3{1, 0, 2}, 0, up, 1);
  pathAppend(p.p, 2, Vec3{2, 0, 0}, 0, up, 1);
  liftPushAlongAxis(p.p, 1);
  EXPECT_EQ(p->points[1].z, 2.0) << "the module's pushDown is off";
  surftest::ModelHolder far(kSurfKindElements);
  lifttest::fillModel(far, kSurfKindElements,
                      {liftref::Tri{{oracle::V3{0, 0, -50}, oracle::V3{1, 0, -50}, oracle::V3{0, 1, -50}}}});
  far->tolerance = 0.01;
  for (int push : {0, 1}) {
    PathOwner row(pathCreate(3, 1));
    pathAppend(row.p, 0, Vec3{0, 0, 0}, 0, up, 1);
    pathAppend(row.p, 1, Vec3{1, 0, 2}, 0, up, 1);
    pathAppend(row.p, 2, Vec3{2, 0, 0}, 0, up, 1);
    LiftOptions o = liftDefaults();
    o.markMoved = 0;
    o.pushDown = push;
    EXPECT_EQ(surfModelLiftPath(far.m, row.p, 100.0, nullptr, 0, &o), 1);
    EXPECT_GT(row->count, 3);
    int half = -1;
    for (int i = 0; i < row->count; ++i)
      if (row->params[i] == 0.5) half = i;
    ASSERT_GE(half, 0);
    EXPECT_EQ(row->points[half].x, 0.5);
    EXPECT_EQ(row->points[half].z, push ? 0.0 : 1.0) << push;
  }
}

}  // namespace
