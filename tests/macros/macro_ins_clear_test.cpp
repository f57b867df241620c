// The macro insertion keeps the vertical tool clear of the part on every
// output move: random scenes of boxes on a floor with runs made by hand,
// sequenced with the insertion on, every output move checked against the
// boxes by a closed form of its own (the vertical lift a ball or flat tool
// needs over an axis-aligned box), including near-degenerate families: runs
// ending just short of a wall, joins passing exactly over a box edge,
// repeated points, one-point runs, far-off and tiny coordinates, and a point
// that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "macro_ins_fixture.h"
#include "macros/macro_path.h"

namespace {

using instest::Pts;

struct Box {
  double x0, y0, z0, x1, y1, z1;
};

// How far a vertical tool (ball: reference point at the centre; flat: at the
// centre of its end face) standing at p must rise to clear the box: the
// horizontal distance h from p's axis to the box's footprint decides; within
// the reach the lowest tool point over the top face must sit at the top
// (ball: sqrt(R^2 - h^2) below the centre). `narrow` shrinks the reach, as a
// drop path meets a wall within its tolerance sideways. <= 0 when clear.
double boxLift(const Box& b, bool ball, double radius, double narrow, const Vec3& p) {
  const double dx = std::max({b.x0 - p.x, 0.0, p.x - b.x1});
  const double dy = std::max({b.y0 - p.y, 0.0, p.y - b.y1});
  const double h = std::sqrt(dx * dx + dy * dy);
  const double reach = radius - narrow;
  if (!(h < reach)) return -HUGE_VAL;
  const double below = ball ? std::sqrt(reach * reach - h * h) : 0.0;
  return b.z1 + below - p.z;
}

double sceneLift(const std::vector<Box>& boxes, bool ball, double radius, double narrow, const Vec3& p) {
  double lift = -HUGE_VAL;
  for (const Box& b : boxes) lift = std::max(lift, boxLift(b, ball, radius, narrow, p));
  return lift;
}

::testing::AssertionResult allClear(const std::vector<Box>& boxes, bool ball, double radius,
                                    const std::vector<Vec3>& pts, double slack) {
  for (size_t i = 0; i < pts.size(); ++i) {
    if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y) || !std::isfinite(pts[i].z))
      return ::testing::AssertionFailure() << "point " << i << " is not finite";
    if (i == 0) continue;
    const Vec3 a = pts[i - 1], b = pts[i];
    const int n = std::min(4000, std::max(1, int(std::ceil(vec3Distance(a, b) / 0.01))));
    for (int k = 0; k <= n; ++k) {
      const Vec3 p = vec3Add(a, vec3Scale(double(k) / n, vec3Sub(b, a)));
      const double c = sceneLift(boxes, ball, radius, 0.01, p);
      if (c > slack)
        return ::testing::AssertionFailure() << "the tool cuts " << c << " deep at " << instest::text(p)
                                             << " on the move " << i << " from " << instest::text(a) << " to "
                                             << instest::text(b);
    }
  }
  return ::testing::AssertionSuccess();
}

std::vector<liftref::Tri> meshOf(const std::vector<Box>& boxes) {
  std::vector<liftref::Tri> mesh;
  for (const Box& b : boxes) {
    const auto m = droptest::box(b.x0, b.y0, b.z0, b.x1, b.y1, b.z1);
    mesh.insert(mesh.end(), m.begin(), m.end());
  }
  return mesh;
}

// Whether the straight run a..b (tool on the floor) is clear of every box by
// the closed form with a margin.
bool runFree(const std::vector<Box>& boxes, bool ball, double radius, double floorZ, const Pts& run) {
  for (size_t i = 0; i < run.size(); ++i) {
    const Vec3 a = run[i].p, b = run[i > 0 ? i - 1 : 0].p;
    const int n = std::max(1, int(std::ceil(vec3Distance(a, b) / 0.01)));
    for (int k = 0; k <= n; ++k) {
      const Vec3 p = vec3Add(a, vec3Scale(double(k) / n, vec3Sub(b, a)));
      if (sceneLift(boxes, ball, radius, -1e-9, p) > 0.0) return false;
    }
    if (std::fabs(run[i].p.z - floorZ) > 1e-9) return false;
  }
  return true;
}

class MacroInsClear : public instest::InsFixture {
 protected:
  void restart() {
    TearDown();
    SetUp();
  }
  struct Outcome {
    int result;
    std::vector<Vec3> pts;
    std::vector<instest::Event> events;
  };
  Outcome run(const std::vector<Box>& boxes, bool ball, double radius, int32_t kind, const std::vector<Pts>& runs,
              double limit, int shape) {
    restart();
    settings.safetyDistanceLimit = limit;
    settings.macroDef.approachShape = settings.macroDef.retractShape = shape;
    droptest::Scene s(kind, meshOf(boxes), ball ? kToolBall : kToolFlat, radius, ball ? radius : 0.0, 0.01, 0.5);
    const int r = instest::sequence(runs, &settings, s.model());
    std::vector<instest::Event> ev = take();
    return {r, instest::pointsOf(ev), ev};
  }
};

const Box kFloor{-40, -40, -5, 40, 40, 0};

// Random posts and runs on the floor where the runs are free.
// The check itself, by hand: a flat tool of radius 1 beside, over and on a
// box (top 3), a ball of radius 1 over its edge at a horizontal distance 0.6
// (its lowest point over the edge is 0.8 below the centre).
TEST(MacroInsClearCheck, ClosedFormByHand) {
  const Box b{0, 0, -1, 2, 2, 3};
  EXPECT_EQ(boxLift(b, false, 1.0, 0.0, {-1.0, 1, 0}), -HUGE_VAL);
  EXPECT_DOUBLE_EQ(boxLift(b, false, 1.0, 0.0, {-0.5, 1, 0}), 3.0);
  EXPECT_DOUBLE_EQ(boxLift(b, false, 1.0, 0.0, {1, 1, 3.5}), -0.5);
  EXPECT_DOUBLE_EQ(boxLift(b, true, 1.0, 0.0, {-0.6, 1, 3.5}), 0.3);
  EXPECT_NEAR(boxLift(b, true, 1.0, 0.0, {2.36, 2.48, 3}), 0.8, 1e-12);
  EXPECT_FALSE(allClear({b}, false, 1.0, {{-3, 1, 1}, {3, 1, 1}}, 0.02));
  EXPECT_TRUE(allClear({b}, false, 1.0, {{-3, 1, 3.01}, {3, 1, 3.01}}, 0.02));
}

TEST_F(MacroInsClear, RandomBoxScenes) {
  std::mt19937 rng(53);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  const int shapes[] = {kMacroLineUp, kMacroVerticalArc, kMacroTiltedLine, kMacroHorizontalArc, kMacroSidewaysLine};
  int checked = 0;
  for (int scene = 0; scene < 96; ++scene) {
    const bool ball = scene % 2 == 1;
    const int32_t kind = (scene / 2) % 2 ? kSurfKindElements : kSurfKindTriangles;
    const double radius = uni(0.4, 1.5);
    const double floorZ = ball ? radius : 0.0;
    std::vector<Box> boxes{kFloor};
    const int nBoxes = 1 + int(uni(0, 3));
    for (int k = 0; k < nBoxes; ++k) {
      const double x = uni(-6, 6), y = uni(-6, 6);
      boxes.push_back({x, y, -1, x + uni(0.2, 3), y + uni(0.2, 3), uni(0.5, 5)});
    }
    std::vector<Pts> runs;
    for (int attempt = 0; attempt < 200 && runs.size() < 3; ++attempt) {
      const Vec3 a{uni(-9, 9), uni(-9, 9), floorZ}, b{uni(-9, 9), uni(-9, 9), floorZ};
      if (vec3Distance(a, b) < 0.5) continue;
      Pts r = instest::line(a, b, 4 + int(uni(0, 6)));
      if (runFree(boxes, ball, radius, floorZ, r)) runs.push_back(r);
    }
    if (runs.size() < 2) continue;
    const double limit = scene % 3 == 0 ? 3.0 : 100.0;
    const int shape = shapes[scene % 5];
    SCOPED_TRACE("scene " + std::to_string(scene) + (ball ? " ball" : " flat") + " kind " + std::to_string(kind) +
                 " shape " + std::to_string(shape) + " limit " + std::to_string(limit));
    const Outcome o = run(boxes, ball, radius, kind, runs, limit, shape);
    ASSERT_EQ(o.result, 1);
    EXPECT_GT(o.pts.size(), runs.size() * 4);
    EXPECT_TRUE(allClear(boxes, ball, radius, o.pts, 0.02)) << instest::dump(o.events);
    ++checked;
  }
  EXPECT_GE(checked, 40);
}

// Near-degenerate families, each on both model kinds and both tools.
TEST_F(MacroInsClear, NearDegenerateFamilies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    std::vector<Box> boxes;
    std::vector<Pts> runs;  // flat-tool heights; the ball's are raised by R
    bool mayFail;           // a result < 0 is acceptable (no crash, no cut)
    Vec3 cut{std::numeric_limits<double>::quiet_NaN(), 0, 0};  // a point the output must reach (a run end)
  };
  const Box post{-0.5, 0.55, -5, 0.5, 3, 3};
  const Box wall{-0.5, -3, -5, 0.5, 3, 2};
  const double e = 1e-9;
  const std::vector<Case> cases = {
      // Two runs either side of a post, ending a hair's breadth from its face.
      {"ends almost touching", {kFloor, post},
       {instest::line({-2, -10, 0}, {-1.5 - e, 1.0, 0}, 8), instest::line({1.5 + e, 1.0, 0}, {2, -10, 0}, 8)},
       false},
      // The straight join passes exactly over the wall's top edge line x = 0.5.
      {"join over an edge", {kFloor, wall},
       {instest::line({-2, -5, 0}, {-2, 0, 0}, 5), instest::line({2, 0, 0}, {2, -5, 0}, 5)}, false},
      // Runs on two tops of one height with a gap narrower than the tool: the
      // join at that height grazes both top edges; then down to the floor.
      {"join grazing two tops", {kFloor, {-4, -2, -5, -0.5, 2, 3}, {0.5, -2, -5, 4, 2, 3}},
       {instest::line({-3.5, -1, 3}, {-1.5, -1, 3}, 4), instest::line({1.5, -1, 3}, {3.5, -1, 3}, 4),
        instest::line({6, -1, 0}, {6, -4, 0}, 3)},
       false, {3.5, -1, 3}},
      // Runs ending where the next starts (coincident points) and repeated points.
      {"coincident points", {kFloor, post},
       {Pts{{0, {-3, -3, 0}}, {0, {-3, -3, 0}}, {0, {-3, -1, 0}}, {0, {-3, -1, 0}}},
        Pts{{0, {-3, -1, 0}}, {0, {-3, -1, 0}}, {0, {3, -1.8, 0}}}},
       false},
      // One-point runs between others across the post.
      {"one-point runs", {kFloor, post},
       {instest::line({-3, -4, 0}, {-3, 0, 0}, 4), Pts{{0, {0, 5, 0}}}, Pts{{0, {3, 0, 0}}},
        instest::line({3, -1, 0}, {3, -4, 0}, 3)},
       false},
      // A tiny run and a tiny gap.
      {"tiny lengths", {kFloor, post},
       {Pts{{0, {-3, -3, 0}}, {0, {-3, -3 + 1e-9, 0}}}, Pts{{0, {-3, -3 + 2e-9, 0}}, {0, {-3, -3 + 3e-9, 0}}},
        instest::line({3, 0, 0}, {3, -3, 0}, 3)},
       false},
      // A run with a point that is not a number: no crash, no cut.
      {"not a number", {kFloor, post},
       {instest::line({-3, -4, 0}, {-3, 0, 0}, 4), Pts{{0, {3, 0, 0}}, {0, {nan, -1, 0}}, {0, {3, -2, 0}}}},
       true},
  };
  for (const Case& c : cases)
    for (const bool ball : {false, true})
      for (const int32_t kind : droptest::kKinds)
        for (const double limit : {3.0, 100.0})
          for (const int shape : {kMacroLineUp, kMacroSidewaysLine}) {
            SCOPED_TRACE(std::string(c.what) + (ball ? " ball" : " flat") + " kind " + std::to_string(kind) +
                         " limit " + std::to_string(limit) + " shape " + std::to_string(shape));
            const double radius = 1.0;
            std::vector<Pts> runs = c.runs;
            if (ball) {
              for (Pts& r : runs)
                for (instest::Pt& p : r) p.p.z += radius;
            }
            const Outcome o = run(c.boxes, ball, radius, kind, runs, limit, shape);
            if (!c.mayFail) {
              EXPECT_EQ(o.result, 1);
            }
            std::vector<Vec3> finite;
            for (const Vec3& p : o.pts)
              if (!c.mayFail || (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) finite.push_back(p);
            EXPECT_TRUE(allClear(c.boxes, ball, radius, finite, 0.02));
            if (std::isfinite(c.cut.x)) {
              const Vec3 want{c.cut.x, c.cut.y, c.cut.z + (ball ? radius : 0.0)};
              bool reached = false;
              for (const Vec3& p : o.pts) reached = reached || vec3Distance(p, want) < 1e-9;
              EXPECT_TRUE(reached) << "a clear run is cut to its end " << instest::text(want) << "\n"
                                   << instest::dump(o.events);
            }
          }
}

// A far-off scene (coordinates about 1e5) behaves as the same scene at the origin.
TEST_F(MacroInsClear, FarOffCoordinates) {
  const double o = 1e5;
  const std::vector<Box> boxes = {{o - 40, o - 40, -5, o + 40, o + 40, 0}, {o - 0.5, o + 0.55, -5, o + 0.5, o + 3, 3}};
  const std::vector<Pts> runs = {instest::line({o - 2, o - 10, 0}, {o - 2, o, 0}, 10),
                                 instest::line({o + 2, o, 0}, {o + 2, o - 10, 0}, 10)};
  for (const int32_t kind : droptest::kKinds)
    for (const double limit : {3.0, 100.0}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + " limit " + std::to_string(limit));
      const Outcome out = run(boxes, false, 1.0, kind, runs, limit, kMacroLineUp);
      EXPECT_EQ(out.result, 1);
      EXPECT_TRUE(allClear(boxes, false, 1.0, out.pts, 0.02));
    }
}

}  // namespace
