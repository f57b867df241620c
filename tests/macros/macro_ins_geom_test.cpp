// Geometry of the macro insertion on boxes and a ridge: point and macro tests
// on the floor, the torus intersection against closed forms, macro drops that
// clear the part by the exact lift reference (and come out alike on 1, 2, 8
// and 16 threads), the blocked drop, the gouge tests of the checked drop by
// tool type, the side start's eleven rotations, the approach drop, the builder
// with every option 0, closed path sections (a cycling chain gives null), the
// lifts and slides, and reshaped links over a ridge.
#include "macros/macro_ins_geom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "drop_model_fixture.h"
#include "flank/path_settings.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "geometry/trilist.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "surface/surf_path.h"

namespace {

using droptest::Scene;
using droptest::box;
using droptest::floorBox;
using droptest::operator+;

MacroPath* macroOf(int type, int shape, const std::vector<Vec3>& points) {
  MacroPath* m = macroAlloc(type, shape, int32_t(points.size()), false);
  for (const Vec3& p : points) macroAppendPoint(m, p);
  return m;
}

class MacroIns : public macrotest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    settings = pathSettingsInitial();
  }
  PathSettings settings;
  droptest::Threads team{2};  // every drop runs a team; see the team-size test
};

TEST_F(MacroIns, PointAndMacroTestsOnTheFloor) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
    SurfaceModel* m = s.model();
    EXPECT_EQ(macroInsPointFree(m, &settings, {1, 2, 1.0}), 1);
    EXPECT_EQ(macroInsPointFree(m, &settings, {1, 2, 0.995}), 1) << "within the tolerance";
    EXPECT_EQ(macroInsPointFree(m, &settings, {1, 2, 0.98}), 0);
    EXPECT_EQ(macroInsPointFree(m, &settings, {60, 2, -3}), 1) << "nothing below";
    EXPECT_EQ(macroInsPointFreeReduced(m, &settings, {1, 2, 0.98}, 0.05), 1);
    EXPECT_EQ(macroInsPointFreeReduced(m, &settings, {1, 2, 0.9}, 0.05), 0);
    OwnedMacro endsCut(macroOf(kMacroRetract, 2, {{0, 0, 0.5}, {1, 0, 2}, {2, 0, 3}, {3, 0, 0.5}}));
    EXPECT_EQ(macroInsMacroFree(endsCut.get(), m, &settings), 1) << "only the inner points count";
    OwnedMacro innerCut(macroOf(kMacroRetract, 2, {{0, 0, 2}, {1, 0, 0.5}, {2, 0, 3}}));
    EXPECT_EQ(macroInsMacroFree(innerCut.get(), m, &settings), 0);
    MacroNote note{0, nullptr, nullptr};
    innerCut.get()->notes = &note;
    EXPECT_EQ(macroInsMacroFree(innerCut.get(), m, &settings), 1) << "a user macro passes untested";
    innerCut.get()->notes = nullptr;
  }
}

// The torus solid (ring 1.5, corner 0.5) against a level triangle under it
// and a vertical wall beside it: it meets the level one while |z| < 0.5 and
// the wall at plan distance d up to the reach 2 while the wall spans its
// height (d = 1.9 at x = 0: within 0.3 of the wall's top 3).
TEST(MacroInsTorus, IntersectionByClosedForm) {
  const ToolShape torus{kToolTorus, 2.0, 0.5, 0, 0, 0, 0, 0, 0};
  const Triangle3 level{{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}}};
  const Triangle3 wall{{{1.9, -10, -3}, {1.9, 10, -3}, {1.9, 0, 3}}};
  struct Case {
    const Triangle3* tri;
    Vec3 at;
    int want;
  };
  const Case cases[] = {
      {&level, {0, 0, 0.6}, 0},  {&level, {0, 0, 0.4}, 1},  {&level, {0, 0, -0.4}, 1},
      {&level, {0, 0, -0.6}, 0}, {&level, {0, 0, 0.0}, 1},  {&wall, {0, 0, 0}, 1},
      {&wall, {0.3, 0, 0}, 1},   {&wall, {-0.05, 0, 0}, 1}, {&wall, {-0.2, 0, 0}, 0},
      {&wall, {-0.5, 0, 0}, 0},  {&wall, {0, 0, 2.0}, 1},   {&wall, {0, 0, 3.6}, 0},
      {&level, {11.0, 0, 0}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(triToolIntersects(*c.tri, torus, c.at), c.want) << c.at.x << " " << c.at.z;
  for (int32_t kind : droptest::kKinds) {
    Scene s(kind, floorBox() + box(1.5, -40, -5, 40, 40, 8), kToolTorus, 2.0, 0.5, 0.01, 0.5);
    EXPECT_EQ(toolPointFree(s.model(), {-2, 0, 0.6}), 1) << kind;
    EXPECT_EQ(toolPointFree(s.model(), {-2, 0, 0.4}), 0) << kind << " the floor";
    EXPECT_EQ(toolPointFree(s.model(), {-0.2, 0, 3}), 0) << kind << " the block's face";
    EXPECT_EQ(toolPointFree(s.model(), {-0.6, 0, 3}), 1) << kind;
  }
}

// Drops of retract lines across a ridge (roof along y, top 8 at x = 0): every
// point clears the ridge by the reference and touches it or lies on the
// macro; the first point is the macro's own. The ball's drops are the same on
// every team size.
TEST_F(MacroIns, DropsClearTheRidgeOnEveryTeamSize) {
  const std::vector<droptest::Tri> ridge = liftref::ridgeMesh(0, 8, 0.8, 8, 8, -10, 10, 4, 4);
  for (int32_t kind : droptest::kKinds)
    for (const lifttest::ToolCase& tc : lifttest::kPathTools) {
      SCOPED_TRACE(std::string(tc.name) + " kind " + std::to_string(kind));
      Scene s(kind, ridge, tc.type, tc.radius, tc.corner, 0.01, 0.5);
      OwnedMacro macro(macroOf(kMacroRetract, 2, {{-12, 1, 3}, {-4, 1.5, 4}, {12, 2, 5}}));
      std::vector<ToolPath*> paths;
      const bool first = &tc == &lifttest::kPathTools[0];
      for (int threads : first ? std::vector<int>{1, 2, 8, 16} : std::vector<int>{2}) {
        droptest::Threads t(threads);
        paths.push_back(macroInsDropMacro(s.model(), macro.get(), nullptr));
        ASSERT_NE(paths.back(), nullptr);
      }
      const ToolPath* p = paths[0];
      droptest::expectNear(p->points[0], macro.get()->points[0], 0, "the macro's first point");
      ASSERT_GT(p->count, 40);
      // The macro's height at plan length t: linear along each of its legs.
      const double l1 = std::hypot(8.0, 0.5), l2 = std::hypot(16.0, 0.5);
      auto macroZ = [&](double t) { return t <= l1 ? 3.0 + t / l1 : 4.0 + (t - l1) / l2; };
      int touching = 0;
      for (int i = 1; i < p->count; ++i) {
        const double c = droptest::cut(s, p->points[i]);
        EXPECT_LE(c, 1e-6) << "point " << i;
        if (c >= -1e-6)
          ++touching;
        else
          EXPECT_NEAR(p->points[i].z, macroZ(p->params[i]), 1e-9) << "a point off the ridge lies on the macro";
      }
      EXPECT_GT(touching, 10);
      for (size_t k = 1; k < paths.size(); ++k) EXPECT_TRUE(lifttest::samePath(paths[0], paths[k])) << k;
      for (ToolPath* q : paths) pathFree(q);
    }
}

// A macro whose first two points lie 0.05 apart is dropped with the step 0.1;
// an approach's path ends at the macro's first point; the radius reduction
// comes back after the drop.
TEST_F(MacroIns, DropStepAndEnds) {
  Scene s(kSurfKindTriangles, floorBox(), kToolBall, 1.0, 1.0, 0.2, 1.0);
  surfPathSetRadiusReduction(0.25);
  OwnedMacro retract(macroOf(kMacroRetract, 2, {{0, 0, 1}, {0.05, 0, 1}, {3, 0, 2}}));
  ToolPath* p = macroInsDropMacro(s.model(), retract.get(), nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(surfCalcSettings()->radiusReduction, 0.25) << "restored";
  EXPECT_EQ(surfCalcSettings()->radiusReductionOn, 1);
  EXPECT_GE(p->count, 30);
  for (int i = 1; i < p->count; ++i) EXPECT_LE(p->params[i] - p->params[i - 1], 0.1 + 1e-9);
  pathFree(p);
  EXPECT_EQ(s.model()->step, 1.0) << "the caller's model keeps its step";
  OwnedMacro approach(macroOf(kMacroApproach, 2, {{0, 0, 1}, {3, 0, 4}}));
  p = macroInsDropMacro(s.model(), approach.get(), nullptr);
  ASSERT_NE(p, nullptr);
  droptest::expectNear(p->points[p->count - 1], {0, 0, 1}, 0, "approach ends at the macro's first point");
  EXPECT_NEAR(p->points[0].x, 3.0, 1e-9);
  pathFree(p);
}

// A retract across a box: blocked when the drop rises above the macro by more
// than the allowed rise (0.4), not below it.
TEST_F(MacroIns, BlockedDrops) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    for (double top : {0.3, 0.5}) {
      // The ball (radius 1) rests 1 above the block's top; the macro runs at 1.
      Scene s(kind, floorBox() + box(2, -5, -5, 4, 5, top), kToolBall, 1.0, 1.0, 0.01, 0.5);
      OwnedMacro macro(macroOf(kMacroRetract, 2, {{0, 0, 1}, {6, 0, 1}}));
      int blocked = 0;
      ToolPath* p = macroInsDropMacro(s.model(), macro.get(), &blocked);
      EXPECT_EQ(blocked, top > 0.4 ? 1 : 0) << top;
      EXPECT_EQ(p == nullptr, top > 0.4) << top;
      pathFree(p);
    }
  }
}

struct GougeCase {
  const char* what;
  int16_t type;
  double corner;
  std::vector<droptest::Tri> extra;
  Vec3 end;            // the retract runs from (0, 0, start z) to here
  double radiusLimit;  // 2: the drop with radius 1
  bool path;
};

// The checked drop with a radius limit narrows the tool to half the limit
// and tests the dropped points with the tool itself (radius 2): a ball must
// stay 2 - 0.01 from the part (closed form: its height above the floor), a
// flat end is not tested, a torus must not meet the part (the block face
// within 2 - 0.01 of the axis).
TEST_F(MacroIns, CheckedDropGougeTests) {
  const GougeCase cases[] = {
      {"ball, high", kToolBall, 2.0, {}, {10, 0, 2}, 2, true},
      {"ball, low", kToolBall, 2.0, {}, {10, 0, 1.5}, 2, false},
      {"ball, low, no limit", kToolBall, 2.0, {}, {10, 0, 1.5}, 0, true},
      {"ball, low, limit of the whole tool", kToolBall, 2.0, {}, {10, 0, 1.5}, 4, true},
      {"flat, beside a wall", kToolFlat, 0.0, box(-40, 1.5, -5, 40, 40, 8), {10, 0, 0}, 2, true},
      {"torus, beside a wall", kToolTorus, 0.5, box(-40, 1.5, -5, 40, 40, 8), {10, 0, 0.5}, 2, false},
      {"torus, wall farther", kToolTorus, 0.5, box(-40, 2.5, -5, 40, 40, 8), {10, 0, 0.5}, 2, true},
  };
  for (const GougeCase& c : cases)
    for (int32_t kind : droptest::kKinds) {
      SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(kind));
      Scene s(kind, floorBox() + c.extra, c.type, 2.0, c.corner, 0.01, 0.5);
      OwnedMacro macro(macroOf(kMacroRetract, 2, {{0, 0, c.end.z}, c.end}));
      ToolPath* p = macroInsDropCheck(macro.get(), c.radiusLimit, s.model());
      EXPECT_EQ(p != nullptr, c.path);
      // The tool itself at the macro's end, by the exact lift reference: a
      // refused drop gouges there; an accepted one does not, but for the
      // untested flat end and without a limit.
      const bool gouges = droptest::cut(s, c.end) > s.model()->tolerance;
      if (!c.path) {
        EXPECT_TRUE(gouges);
      } else if (c.type != kToolFlat && c.radiusLimit == 2) {
        EXPECT_FALSE(gouges);
      }
      pathFree(p);
      EXPECT_EQ(macroInsMacroDroppable(c.radiusLimit, macro.get(), s.model()), c.path ? 1 : 0);
    }
  EXPECT_EQ(macroInsMacroDroppable(2, nullptr, nullptr), 1);
}

// The gouge tests at their thresholds, by closed form (tool radius 2,
// tolerance 0.01, limit 2): a ball whose centre runs h above the floor is
// refused while h < 2 - 0.01; a torus (corner 0.5, tested with the radius
// less 0.005 x 2) on the floor beside a wall w from its axis is refused while
// w < 1.99, and resting exactly on the floor is no gouge; a flat end passes
// even with the wall through its axis.
TEST_F(MacroIns, CheckedDropGougeThresholds) {
  struct Row {
    int16_t type;
    double corner, z, wall;  // wall: y of the wall's face, 0 for none
    bool path;
  };
  const Row rows[] = {
      {kToolBall, 2.0, 1.985, 0, false}, {kToolBall, 2.0, 1.995, 0, true},    {kToolBall, 2.0, 3.0, 0, true},
      {kToolTorus, 0.5, 0.5, 1.98, false}, {kToolTorus, 0.5, 0.5, 1.9999, true}, {kToolTorus, 0.5, 0.5, 0, true},
      {kToolTorus, 0.5, 0.5, 1.5, false},  {kToolFlat, 0.0, 0.0, 0.5, true},
  };
  for (const Row& r : rows)
    for (int32_t kind : droptest::kKinds) {
      SCOPED_TRACE("type " + std::to_string(r.type) + " z " + std::to_string(r.z) + " wall " +
                   std::to_string(r.wall) + " kind " + std::to_string(kind));
      std::vector<droptest::Tri> mesh = floorBox();
      if (r.wall > 0) mesh = mesh + box(-40, r.wall, -5, 40, 40, 8);
      Scene s(kind, mesh, r.type, 2.0, r.corner, 0.01, 0.5);
      OwnedMacro macro(macroOf(kMacroRetract, 2, {{0, 0, r.z}, {10, 0, r.z}}));
      OwnedPath p(macroInsDropCheck(macro.get(), 2, s.model()));
      EXPECT_EQ(p.get() != nullptr, r.path);
    }
}

// The side start: 0.4 (2 x 0.1 x radius 2) beside the first point, away from
// the last, raised by the approach length 5, turned by 0, +-0.174 k for
// k = 1 .. 5. A tall block at y >= 1.72 leaves only the last turn (-0.87) free
// for the flat end (radius 2); at y >= 1.67 none of the eleven is free,
// although the next turn (-1.044) would be.
TEST_F(MacroIns, SideStartTriesElevenTurns) {
  settings.macroDef.approachRadius = 5.0;
  for (int32_t kind : droptest::kKinds) {
    for (double edge : {1.72, 1.67}) {
      SCOPED_TRACE(std::to_string(edge) + " kind " + std::to_string(kind));
      Scene s(kind, floorBox() + box(-40, edge, -5, 40, 40, 10), kToolFlat, 2.0, 0.0, 0.01, 0.5);
      OwnedMacro macro(macroOf(kMacroApproach, 2, {{0, 0, 0}, {-5, 0, 3}}));
      Vec3 start{99, 99, 99};
      const int found = macroInsSideStart(s.model(), &settings, macro.get(), &start);
      if (edge > 1.7) {
        ASSERT_EQ(found, 1);
        droptest::expectNear(start, {0.4 * std::cos(-0.87), 0.4 * std::sin(-0.87), 5}, 1e-12, "side start");
      } else {
        EXPECT_EQ(found, 0);
        const Vec3 next{0.4 * std::cos(-1.044), 0.4 * std::sin(-1.044), 5};
        EXPECT_EQ(macroInsPointFree(s.model(), &settings, next), 1) << "the twelfth turn would be free";
      }
    }
  }
  Scene s(kSurfKindTriangles, floorBox(), kToolFlat, 2.0, 0.0, 0.01, 0.5);
  OwnedMacro vertical(macroOf(kMacroApproach, 0, {{0, 0, 0}, {0, 0, 5}}));
  Vec3 start;
  EXPECT_EQ(macroInsSideStart(s.model(), &settings, vertical.get(), &start), 0) << "no direction";
}

// The approach drop: a line up is taken as it is (changed); a tilted line
// that passes its tests is unchanged; one whose start stands in a block is
// moved to the side start (changed).
TEST_F(MacroIns, ApproachDrop) {
  settings.macroDef.approachRadius = 5.0;
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox() + box(4, -3, -5, 8, 3, 10), kToolBall, 1.0, 1.0, 0.01, 0.5);
    struct Row {
      int shape;
      std::vector<Vec3> points;
      int changed;
      Vec3 start;  // the macro's last point afterwards
    };
    const Row rows[] = {
        {0, {{0, 0, 1}, {0, 0, 6}}, 1, {0, 0, 6}},
        {2, {{0, 0, 1}, {-3, 0, 4}}, 0, {-3, 0, 4}},
        {2, {{0, 0, 1}, {5, 0, 4}}, 1, {-0.2, 0, 6}},
    };
    for (const Row& r : rows) {
      OwnedMacro macro(macroOf(kMacroApproach, r.shape, r.points));
      int changed = -1;
      ToolPath* p = macroInsDropApproach(macro.get(), &settings, s.model(), &changed);
      ASSERT_NE(p, nullptr) << r.shape;
      EXPECT_EQ(changed, r.changed) << r.shape;
      droptest::expectNear(macro.get()->points[macro.get()->count - 1], r.start, 1e-12, "macro start");
      droptest::expectNear(p->points[p->count - 1], {0, 0, 1}, 0, "ends at the path point");
      for (int i = 0; i < p->count; ++i) EXPECT_NE(pathPointKind(p, i), PATH_KIND_LINK);
      pathFree(p);
    }
  }
}

// With every option 0 the builder is macroCreate on a copy of the
// definition: the same points, and the settings' definition unchanged (the
// line up by the ramp height rewrites the copy it is given).
TEST_F(MacroIns, BuilderWithEveryOptionOffIsMacroCreate) {
  Scene s(kSurfKindTriangles, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
  ToolPath* path = lifttest::makeRow({0, 0, 1}, {10, 0, 1}, 11, Vec3{0, 0, 1});
  for (int shape : {0, 1, 2, 3, 7, 20}) {
    for (int type : {kMacroApproach, kMacroRetract}) {
      SCOPED_TRACE(std::to_string(shape) + " type " + std::to_string(type));
      settings.macroDef = macrotest::shapeDef(shape, 4.0);
      const MacroDef before = settings.macroDef;
      MacroDef copy = before;
      const Vec3 p{0, 0, 1}, q{1, 0, 1};
      OwnedMacro want(macroCreate(type, p, q, &copy, 1, path, 0, nullptr));
      OwnedMacro got(macroInsBuildMacro(s.model(), type, p, q, &settings, 1, path, 0, nullptr, 0.0));
      ASSERT_EQ(got.get() == nullptr, want.get() == nullptr);
      EXPECT_EQ(0, std::memcmp(&settings.macroDef, &before, sizeof before));
      if (!want.get()) continue;
      EXPECT_EQ(got.get()->shape, want.get()->shape);
      ASSERT_EQ(got.get()->count, want.get()->count);
      for (int i = 0; i < got.get()->count; ++i) droptest::expectNear(got.get()->points[i], want.get()->points[i], 0, "point");
    }
  }
  pathFree(path);
}

ToolPath* pathOf(const std::vector<Vec3>& pts, const std::vector<int>& kinds) {
  ToolPath* p = pathCreate(int32_t(pts.size()), 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(p, double(i), pts[i], pathMakeFlag(kinds[i], 0), Vec3{0, 0, 1}, uint8_t(i));
  return p;
}

// Sections: a run up to a kind 11 point, continued at the other point equal
// to its end, closes; a chain that comes back to a point already taken gives
// null (it would cycle); a run that neither closes nor continues gives null.
TEST_F(MacroIns, PathSections) {
  const Vec3 A{0, 0, 0}, B{1, 0, 0}, C{1, 1, 0}, D{0, 1, 0}, X{5, 5, 0}, E{2, 0, 0};
  {
    ToolPath* p = pathOf({A, B, C, X, {1, 1, 0.0005}, D, {0.0002, 0, 0}}, {0, 0, 11, 0, 0, 0, 0});
    ToolPath* s = macroInsPathSection(p, 0);
    ASSERT_NE(s, nullptr);
    const std::vector<Vec3> want = {A, B, C, {1, 1, 0.0005}, D, {0.0002, 0, 0}};
    ASSERT_EQ(s->count, int(want.size()));
    for (int i = 0; i < s->count; ++i) droptest::expectNear(s->points[i], want[i], 0, "section point");
    EXPECT_NEAR(s->params[5], 4.0005, 1e-6) << "running 3D length";
    EXPECT_EQ(s->bytes[4], 5) << "bytes carried";
    EXPECT_EQ(macroInsFindRepeat(p, 2, C), 4);
    pathFree(s);
    pathFree(p);
  }
  {
    ToolPath* p = pathOf({A, B, X, B, E, X, E}, {0, 11, 0, 0, 11, 0, 0});
    EXPECT_EQ(macroInsPathSection(p, 0), nullptr) << "the chain cycles between the two E points";
    pathFree(p);
  }
  {
    ToolPath* p = pathOf({A, B, C}, {0, 0, 0});
    EXPECT_EQ(macroInsPathSection(p, 0), nullptr);
    EXPECT_EQ(macroInsPathSection(p, 7), nullptr);
    pathFree(p);
  }
  {
    ToolPath* src = pathOf({A, {0, 0, 5e-6}, B, B, C}, {0, 0, 0, 0, 0});
    ToolPath* dst = pathCreate(8, 1);
    EXPECT_EQ(macroInsAppendRange(dst, src, 0, 4), 1);
    ASSERT_EQ(dst->count, 3) << "points within 1e-5 of the last are skipped";
    EXPECT_EQ(dst->params[2], 2.0);
    EXPECT_EQ(macroInsAppendRange(dst, src, 3, 9), -1);
    pathFree(dst);
    pathFree(src);
  }
}

// Hostile chains: paths of 1 to 24 points drawn from four places (with
// copies off by less than the repeat tolerance), kind 11 at random, every
// start. Each section ends (no walk repeats a point), and one that is given
// closes on its first point and holds only points of the path, none twice in
// a row.
TEST_F(MacroIns, PathSectionsOfRandomChains) {
  const Vec3 places[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1e-6}};
  uint32_t seed = 52;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  int given = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = 1 + int(next(24));
    std::vector<Vec3> pts;
    std::vector<int> kinds;
    for (int i = 0; i < n; ++i) {
      pts.push_back(places[next(4)]);
      kinds.push_back(next(3) == 0 ? 11 : 0);
    }
    ToolPath* p = pathOf(pts, kinds);
    for (int start = -1; start <= n; ++start) {
      ToolPath* s = macroInsPathSection(p, start);
      if (!s) continue;
      ++given;
      EXPECT_GE(start, 0);
      EXPECT_LT(start, n);
      ASSERT_GE(s->count, 2) << trial;
      EXPECT_LE(vec3Distance(s->points[0], s->points[s->count - 1]), kMacroInsRepeatTol) << trial;
      for (int i = 0; i < s->count; ++i) {
        bool found = false;
        for (const Vec3& q : pts) found = found || vec3Distance(q, s->points[i]) == 0.0;
        EXPECT_TRUE(found) << trial;
        if (i > 0) {
          EXPECT_GE(vec3Distance(s->points[i], s->points[i - 1]), 1e-5) << trial;
        }
      }
      pathFree(s);
    }
    pathFree(p);
  }
  EXPECT_GT(given, 50);
}

// Lifts and slides on the floor and a block, by hand.
TEST_F(MacroIns, LiftsOffsetsAndSlides) {
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox() + box(2, -40, -5, 40, 40, 3), kToolBall, 1.0, 1.0, 0.01, 0.5);
    SurfaceModel* m = s.model();
    Vec3 p{-5, 0, 1.2};
    macroInsLiftClear(m, 0.5, &p);
    EXPECT_DOUBLE_EQ(p.z, 1.5);
    p = Vec3{-5, 0, 3};
    macroInsLiftClear(m, 0.5, &p);
    EXPECT_DOUBLE_EQ(p.z, 3);
    Vec3 dir;
    // The tool widened by 0.1: on the floor the shifted contact lies right
    // below; beside the block's edge (x = 2, top 3) it rests on the edge.
    ASSERT_EQ(macroInsDropOffset(m, {-5, 0, 1}, &dir), 1);
    droptest::expectNear(dir, {0, 0, 1}, 1e-12, "floor");
    ASSERT_EQ(macroInsDropOffset(m, {1.5, 0, 3}, &dir), 1);
    droptest::expectNear(dir, {-0.5 / 1.1, 0, std::sqrt(1.21 - 0.25) / 1.1}, 1e-9, "edge");
    // The ball beside the block's edge at the floor's height slides away
    // from it until it clears within 0.4 (at most 1.4 above the floor).
    Vec3 q{1.5, 0, 1};
    ASSERT_EQ(macroInsSlideToHeight(m, 1.0, 0.4, Vec3{}, &q), 1);
    EXPECT_EQ(q.z, 1.0);
    EXPECT_NEAR(q.y, 0.0, 1e-12);
    EXPECT_LE(droptest::cut(s, Vec3{q.x, q.y, 1.4}), 1e-9);
    Vec3 flat{-5, 0, 1};
    EXPECT_EQ(macroInsSlideToHeight(m, 1.0, 0.4, Vec3{}, &flat), -1) << "contact under the point";
    ToolPath* tiny = lifttest::makeRow({0, 0, 1}, {0, 0, 1}, 2, Vec3{0, 0, 1});
    GuideCurve* curve = guideCurveFromTwoPoints({0, 0, 1}, {1, 0, 1});
    EXPECT_EQ(macroInsFivePointCurve(tiny, curve, m), -1);
    guideCurveListFree(curve);
    pathFree(tiny);
  }
}

// Reshaped links over a ridge: off by default; on, the rising marked point
// is slid clear and the link recomputed through it by each variant; a link
// longer than twice the radius in plan is left alone.
TEST_F(MacroIns, ReshapedLinksOverARidge) {
  const std::vector<droptest::Tri> ridge = liftref::ridgeMesh(0, 3, 0.8, 3, 8, -10, 10, 4, 4);
  for (int variant : {1, 2, 3}) {
    SCOPED_TRACE(variant);
    macroInsGeomResetRun();
    Scene s(kSurfKindTriangles, ridge, kToolBall, 2.0, 2.0, 0.01, 0.2);
    // The link descends from 6 to 4; the ball (radius 2) rests 5.56 high on
    // the ridge's top, 0.56 above the link there and below its start.
    GuideCurve* curve = guideCurveFromTwoPoints({-1.5, 0.3, 6}, {1.5, 0.3, 4});
    s.model()->guide = curve;
    ToolPath* path = pathCreate(100, 1);
    ASSERT_EQ(surfPathComputeTri(s.model(), path), 1);
    // Mark the point rising most above the link (z = 5 - 2x / 3).
    int top = 0;
    auto rise = [&](int i) { return path->points[i].z - (5.0 - path->points[i].x * 2.0 / 3.0); };
    for (int i = 0; i < path->count; ++i)
      if (rise(i) > rise(top)) top = i;
    ASSERT_GT(rise(top), 0.4);
    pathSetPointKind(path, top, PATH_KIND_TEMP);
    EXPECT_EQ(macroInsReshapeLink(path, curve, s.model(), &settings, &settings.macroDef), 0) << "option off";
    MacroInsOptions o{};
    o.reshape = 1;
    o.reshapeVariant = variant;
    macroInsSetOptions(o);
    const int r = macroInsReshapeLink(path, curve, s.model(), &settings, &settings.macroDef);
    EXPECT_EQ(r, 1);
    for (int i = 0; i < path->count; ++i) EXPECT_LE(droptest::cut(s, path->points[i]), 1e-6) << i;
    // The five-point curve starts and ends the tolerance inside the link.
    EXPECT_NEAR(path->points[0].x, -1.5, 0.011);
    EXPECT_NEAR(path->points[path->count - 1].x, 1.5, 0.011);
    GuideCurve* longer = guideCurveFromTwoPoints({-5, 0.3, 1.5}, {5, 0.3, 1.5});
    ToolPath* wide = lifttest::makeRow({-5, 0.3, 1.5}, {5, 0.3, 1.5}, 11, Vec3{0, 0, 1});
    pathSetPointKind(wide, 5, PATH_KIND_TEMP);
    wide->points[5].z = 5;
    EXPECT_EQ(macroInsReshapeLink(wide, longer, s.model(), &settings, &settings.macroDef), 0);
    s.model()->guide = nullptr;
    guideCurveListFree(longer);
    guideCurveListFree(curve);
    pathFree(wide);
    pathFree(path);
  }
}

// The options that no run sets, one at a time: the drop check rebuilds a
// blocked retract as a line up; the conversion turns a line up into a line
// along the drop offset (vertical on the floor); a user start searches a
// start around the point, tries the arc to it and restores the allowed rise.
TEST_F(MacroIns, BuilderOptions) {
  const Vec3 p{0, 0, 1}, q{-1, 0, 1};
  for (int32_t kind : droptest::kKinds) {
    SCOPED_TRACE(kind);
    Scene s(kind, floorBox() + box(2, -5, -5, 4, 5, 0.5), kToolBall, 1.0, 1.0, 0.01, 0.5);
    settings.macroDef = macrotest::shapeDef(2, 6.0);
    MacroInsOptions o{};
    o.dropCheck = 1;
    macroInsSetOptions(o);
    OwnedMacro rebuilt(macroInsBuildMacro(s.model(), kMacroRetract, p, q, &settings, 1, nullptr, 0, nullptr, 0));
    ASSERT_NE(rebuilt.get(), nullptr);
    EXPECT_EQ(rebuilt.get()->shape, kMacroLineUp);
    droptest::expectNear(rebuilt.get()->points[rebuilt.get()->count - 1], {0, 0, 7}, 1e-12, "line up");

    settings.macroDef = macrotest::shapeDef(0, 6.0);
    o = MacroInsOptions{};
    o.conversionMode = 1;
    macroInsSetOptions(o);
    OwnedMacro converted(macroInsBuildMacro(s.model(), kMacroRetract, p, q, &settings, 1, nullptr, 0, nullptr, 0));
    ASSERT_NE(converted.get(), nullptr);
    EXPECT_EQ(converted.get()->shape, kMacroLineAlongAxis);
    droptest::expectNear(converted.get()->points[converted.get()->count - 1], {0, 0, 7}, 1e-9, "along the offset");

    // The user start: the ball widened by the block length 1 becomes a torus
    // (2, 1) that rests 1 high on the floor; the point 0.5 high passes only
    // the second pass with the allowance 0.6, straight away 5 from q.
    Scene floor(kind, floorBox(), kToolBall, 1.0, 1.0, 0.01, 0.5);
    const Vec3 low{0, 0, 0.5}, behind{-1, 0, 0.5};
    settings.macroDef = macrotest::shapeDef(0, 5.0);
    MacroInsUserStart us{};
    us.approach = MacroInsStartBlock{12, 1.0, 0.0, 0.6};
    o = MacroInsOptions{};
    o.userStart = &us;
    macroInsSetOptions(o);
    OwnedMacro user(macroInsBuildMacro(floor.model(), kMacroApproach, low, behind, &settings, 0, nullptr, 0, nullptr, 0));
    ASSERT_NE(user.get(), nullptr);
    EXPECT_EQ(user.get()->shape, kMacroArcToTarget);
    droptest::expectNear(user.get()->points[user.get()->count - 1], {5, 0, 1}, 1e-9, "user start");
    EXPECT_EQ(macroInsAllowedRise(), 0.4);
    us.approach.allowance = 0.0;
    us.radiusLimit = 2.0;
    EXPECT_EQ(macroInsBuildMacro(floor.model(), kMacroApproach, low, behind, &settings, 0, nullptr, 0, nullptr, 0),
              nullptr)
        << "no start with a radius limit";
    EXPECT_EQ(macroInsAllowedRise(), 0.4);
    macroInsGeomResetRun();
  }
}

// The options and the allowed rise start at their load values on every run.
TEST_F(MacroIns, RunStartValues) {
  MacroInsOptions o{};
  o.dropCheck = 1;
  macroInsSetOptions(o);
  macroInsSetExtend(0);
  macroInsGeomResetRun();
  EXPECT_EQ(macroInsOptions().dropCheck, 0);
  EXPECT_EQ(macroInsExtend(), 1);
  EXPECT_EQ(macroInsAllowedRise(), 0.4);
}

}  // namespace
