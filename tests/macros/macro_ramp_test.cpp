// The helix and the ramps against values worked out by hand on straight and
// square paths (slope 45 degrees, so a ramp rises by its collected length).
#include "macros/macro_ramp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"

namespace {

using macrotest::rad;

class MacroRampTest : public macrotest::RunFixture {};

using Points = std::vector<Vec3>;

struct PathSpec {
  int count = 11;        // points 0 .. count - 1 at x = spacing x i
  double spacing = 1.0;
  double zSlope = 0.0;   // z = zSlope x i
  bool withAxes = true;
  Vec3 axis{0, 0, 1};
  std::vector<std::pair<int, int>> kinds;  // (index, kind)
};

ToolPath* makePath(const PathSpec& s) {
  ToolPath* path = pathCreate(s.count, s.withAxes ? 1 : 0);
  for (int i = 0; i < s.count; ++i) pathAppend(path, i, {s.spacing * i, 0, s.zSlope * i}, 0, s.axis, 0);
  for (auto [index, kind] : s.kinds) path->flags[index] = pathMakeFlag(kind, 0);
  return path;
}

MacroDef rampDef(int shape, double h, double tDeg) {
  MacroDef d = macrotest::shapeDef(shape, 5.0);
  d.rampHeight = h;
  d.approachTilt = rad(tDeg);
  return d;
}

void expectPoints(const MacroPath* m, const Points& want, double tol = 1e-12) {
  ASSERT_EQ(m->count, static_cast<int>(want.size()));
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(m->points[k].x, want[k].x, tol) << k;
    EXPECT_NEAR(m->points[k].y, want[k].y, tol) << k;
    EXPECT_NEAR(m->points[k].z, want[k].z, tol) << k;
  }
}

struct RampCase {
  std::string name;
  int shape;
  double rampRadius, h, tDeg;
  PathSpec path;
  int index;
  Points want;
  Vec3 toolAxis;
};

TEST_F(MacroRampTest, RampsAlongThePath) {
  const Vec3 up{0, 0, 1};
  const Vec3 tilt{0.6, 0, 0.8};
  PathSpec tilted;
  tilted.axis = tilt;
  PathSpec two;
  two.count = 2;
  PathSpec linked;
  linked.kinds = {{2, PATH_KIND_LINK}};
  PathSpec removed;
  removed.kinds = {{1, PATH_KIND_REMOVED}};
  PathSpec falling;
  falling.zSlope = -0.1;
  falling.withAxes = false;
  PathSpec plain;
  plain.withAxes = false;
  PathSpec collision = plain;
  collision.kinds = {{2, PATH_KIND_COLLISION}};
  PathSpec startsInCollision = plain;
  startsInCollision.kinds = {{0, PATH_KIND_COLLISION}, {2, PATH_KIND_COLLISION}};
  PathSpec fallingWithAxes = falling;
  fallingWithAxes.withAxes = true;
  fallingWithAxes.axis = tilt;
  PathSpec risingPlain = plain;
  risingPlain.zSlope = 0.1;

  const std::vector<RampCase> cases = {
      // Half the ramp length 1.5 forward (3D), back from 1.5 in plan; lifts h - s, the last 0.
      {"forward and back", 28, 0, 3, 45, {}, 0, {{0, 0, 0}, {1, 0, 0.5}, {2, 0, 1}, {1, 0, 2}, {0, 0, 3}}, up},
      {"forward and back along tilted axes", 28, 0, 3, 45, tilted, 0,
       {{0, 0, 0}, {1.3, 0, 0.4}, {2.6, 0, 0.8}, {2.2, 0, 1.6}, {1.8, 0, 2.4}}, tilt},
      {"from a later run start", 28, 0, 3, 45, {}, 3, {{3, 0, 0}, {4, 0, 0.5}, {5, 0, 1}, {4, 0, 2}, {3, 0, 3}}, up},
      // The path ends first: back and forth over its two points up to 3, then back.
      {"short path", 28, 0, 6, 45, two, 0,
       {{0, 0, 0}, {1, 0, 1}, {0, 0, 2}, {1, 0, 3}, {0, 0, 4}, {1, 0, 5}, {0, 0, 6}}, up},
      {"link ends the walk", 28, 0, 3, 45, linked, 0, {{0, 0, 0}, {1, 0, 0.5}, {0, 0, 1}, {1, 0, 2}, {0, 0, 3}}, up},
      {"removed points are skipped", 28, 0, 3, 45, removed, 0, {{0, 0, 0}, {2, 0, 1}, {0, 0, 3}}, up},
      // Zigzag: the first leg ends past R = 2, then back and forth up to L, cut there.
      {"zigzag to the first leg", 28, 2, 3, 45, {}, 0, {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}}, up},
      {"zigzag cut on the way back", 28, 2, 5.5, 45, {}, 0,
       {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {2, 0, 4}, {1, 0, 5}, {0.5, 0, 5.5}}, up},
      {"zigzag forward again", 28, 2, 8, 45, {}, 0,
       {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {2, 0, 4}, {1, 0, 5}, {0, 0, 6}, {1, 0, 7}, {2, 0, 8}}, up},
      {"zigzag along tilted axes", 28, 2, 3, 45, tilted, 0,
       {{0, 0, 0}, {1.6, 0, 0.8}, {3.2, 0, 1.6}, {4.8, 0, 2.4}}, tilt},
      // Shape 8 in plan: cut at 1.5, back from there; z from the lowest z of
      // the forward walk (-0.2) up by h - s.
      {"plan ramp", 8, 0, 3, 45, falling, 0,
       {{0, 0, -0.2}, {1, 0, 0.8}, {1.5, 0, 1.3}, {1, 0, 1.8}, {0, 0, 2.8}}, up},
      {"plan ramp keeps the path's axis", 8, 0, 3, 45, fallingWithAxes, 0,
       {{0, 0, -0.2}, {1, 0, 0.8}, {1.5, 0, 1.3}, {1, 0, 1.8}, {0, 0, 2.8}}, tilt},
      {"plan ramp ends at a collision point", 8, 0, 3, 45, collision, 0,
       {{0, 0, 0}, {1, 0, 1}, {0.5, 0, 1.5}, {1, 0, 2}, {0, 0, 3}}, up},
      {"plan ramp from a collision point", 8, 0, 3, 45, startsInCollision, 0,
       {{0, 0, 0}, {1, 0, 1}, {1.5, 0, 1.5}, {1, 0, 2}, {0, 0, 3}}, up},
      {"plan ramp straight down", 8, 0, 3, 90, plain, 4, {{4, 0, 0}, {4, 0, 3}}, up},
      {"plan ramp straight down, path with axes", 8, 0, 3, 90, {}, 4, {{4, 0, 0}, {4, 0, 3}}, {0, 0, 0}},
      // Zigzag in plan: z from the run start's z up by s.
      {"plan zigzag", 8, 2, 5.5, 45, risingPlain, 0,
       {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 3}, {2, 0, 4}, {1, 0, 5}, {0.5, 0, 5.5}}, up},
  };
  for (const RampCase& c : cases) {
    SCOPED_TRACE(c.name);
    runResetAll();
    macroSetRampRadius(c.rampRadius);
    ToolPath* path = makePath(c.path);
    MacroDef d = rampDef(c.shape, c.h, c.tDeg);
    MacroPath* m = macroCreate(kMacroApproach, path->points[c.index], path->points[c.index + 1], &d, 1, path,
                               c.index, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, kMacroApproach);
    EXPECT_EQ(m->shape, c.shape);
    EXPECT_EQ(m->capacity, m->count + 10);
    expectPoints(m, c.want);
    EXPECT_NEAR(m->toolAxis.x, c.toolAxis.x, 1e-15);
    EXPECT_NEAR(m->toolAxis.z, c.toolAxis.z, 1e-15);
    if (c.shape == 28) {
      ASSERT_NE(m->pointAxes, nullptr);
      for (int k = 0; k < m->count; ++k) EXPECT_NEAR(m->pointAxes[k].x, c.path.axis.x, 1e-12) << k;
    } else {
      EXPECT_EQ(m->pointAxes, nullptr);
    }
    macroFree(m);
    pathFree(path);
  }
}

TEST_F(MacroRampTest, NoRamp) {
  PathSpec vertical;  // straight up: every point above the first
  vertical.spacing = 0.0;
  vertical.zSlope = 1.0;
  PathSpec down = vertical;
  down.zSlope = -1.0;
  PathSpec noAxes;
  noAxes.withAxes = false;
  PathSpec linkNext;
  linkNext.kinds = {{1, PATH_KIND_LINK}};
  PathSpec collisionNext;
  collisionNext.withAxes = false;
  collisionNext.kinds = {{1, PATH_KIND_COLLISION}};
  PathSpec tinyLeg;  // two points 1e-3 apart: the passes would pass the cap
  tinyLeg.count = 2;
  tinyLeg.spacing = 1e-3;
  PathSpec allRemoved;
  allRemoved.kinds = {{1, PATH_KIND_REMOVED}, {2, PATH_KIND_REMOVED}};
  allRemoved.count = 3;
  PathSpec steep;  // 1e-4 up for 5e-6 across: every pass back adds under 1e-5
  steep.count = 2;
  steep.spacing = 5e-6;
  steep.zSlope = 1e-4;
  struct Row {
    std::string name;
    int shape;
    double rampRadius, h, tDeg;
    PathSpec path;
    int index;
  };
  const std::vector<Row> rows = {
      {"vertical run, 28", 28, 0, 3, 45, vertical, 0},
      {"vertical run, 28 zigzag", 28, 2, 3, 45, vertical, 0},
      {"vertical run down, 28", 28, 0, 3, 45, down, 0},
      {"vertical run, 8", 8, 0, 3, 45, vertical, 0},
      {"vertical run, 8 zigzag", 8, 2, 3, 45, vertical, 0},
      {"tilt 0", 28, 0, 3, 0, {}, 0},
      {"tilt under 1e-5", 8, 0, 3, 0.0005, {}, 0},
      {"height 0", 28, 0, 0, 45, {}, 0},
      {"height 0, zigzag", 8, 2, 0, 45, {}, 0},
      {"negative ramp length", 28, 0, 3, -45, {}, 0},
      {"negative ramp length, zigzag", 28, 2, 3, -45, {}, 0},
      {"28 on a path without axes", 28, 0, 3, 45, noAxes, 0},
      {"last point", 28, 0, 3, 45, {}, 10},
      {"last point, zigzag", 28, 2, 3, 45, {}, 10},
      {"run end before a link", 28, 0, 3, 45, linkNext, 0},
      {"run end before a link, zigzag", 8, 2, 3, 45, linkNext, 0},
      {"8 before a collision point", 8, 0, 3, 45, collisionNext, 0},
      {"tiny leg past the cap, zigzag", 28, 1e-4, 1000, 45, tinyLeg, 0},
      {"tiny leg past the cap", 28, 0, 1000, 45, tinyLeg, 0},
      {"nothing left to walk", 28, 0, 3, 45, allRemoved, 0},
      {"passes under 1e-5", 28, 0, 4e-4, 45, steep, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    runResetAll();
    macroSetRampRadius(row.rampRadius);
    ToolPath* path = makePath(row.path);
    MacroDef d = rampDef(row.shape, row.h, row.tDeg);
    const Vec3 q = row.index + 1 < path->count ? path->points[row.index + 1] : Vec3{1, 1, 1};
    EXPECT_EQ(macroCreate(kMacroApproach, path->points[row.index], q, &d, 1, path, row.index, nullptr), nullptr);
    pathFree(path);
  }
  // No path, a run start outside the path.
  MacroDef d = rampDef(28, 3, 45);
  EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {1, 0, 0}, &d, 1, nullptr, 0, nullptr), nullptr);
  ToolPath* path = makePath({});
  for (int index : {-1, 11}) EXPECT_EQ(macroRampAlongPath(28, path, index, d), nullptr) << index;
  pathFree(path);
}

TEST_F(MacroRampTest, RampsTakeThePendingStartDistance) {
  ToolPath* path = makePath({});
  // Shape 28 remembers the approach distance and takes it.
  MacroDef d = rampDef(28, 3, 45);
  d.approachDistance = 2.5;
  MacroPath* m = macroCreate(kMacroApproach, path->points[0], path->points[1], &d, 1, path, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->startDistance, 2.5);
  EXPECT_EQ(macroPendingStartDistance(), 0.0);
  macroFree(m);
  // Shape 8 does not remember its own but takes what is pending.
  MacroDef seed = rampDef(0, 3, 45);
  seed.approachDistance = 0.75;
  macroFree(macroCreate(kMacroApproach, {0, 0, 0}, {-1, 0, 0}, &seed, 1, nullptr, 0, nullptr));
  d = rampDef(8, 3, 45);
  d.approachDistance = 9.0;
  d.approachRadius = 0.0;  // not checked for shape 8
  m = macroCreate(kMacroApproach, path->points[0], path->points[1], &d, 1, path, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->startDistance, 0.75);
  EXPECT_EQ(macroPendingStartDistance(), 0.0);
  macroFree(m);
  pathFree(path);
}

TEST_F(MacroRampTest, OutOfMemoryGivesNoRamp) {
  ToolPath* path = makePath({});
  MacroDef d = rampDef(28, 3, 45);
  for (double radius : {0.0, 2.0}) {
    macroSetRampRadius(radius);
    bool built = false;
    for (long n = 0; n < 40 && !built; ++n) {
      memTestFailAfter(n);
      MacroPath* m = macroCreate(kMacroApproach, path->points[0], path->points[1], &d, 1, path, 0, nullptr);
      memTestFailAfter(-1);
      if (m) {
        built = true;
        EXPECT_GE(m->count, 4);
        macroFree(m);
      }
    }
    EXPECT_TRUE(built) << radius;
  }
  pathFree(path);
}

// A closed square of side 10 through (0, 0), counter-clockwise, `perSide`
// points per side, at height 0.
ToolPath* squarePath(int perSide, double scale = 1.0) {
  ToolPath* path = pathCreate(4 * perSide + 1, 0);
  const Vec3 corners[] = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  for (int side = 0; side < 4; ++side)
    for (int k = 0; k < perSide; ++k) {
      const double f = static_cast<double>(k) / perSide;
      const Vec3 a = corners[side], b = corners[side + 1];
      pathAppend(path, 0, {scale * (a.x + f * (b.x - a.x)), scale * (a.y + f * (b.y - a.y)), 0}, 0, {0, 0, 1}, 0);
    }
  pathAppend(path, 0, {0, 0, 0}, 0, {0, 0, 1}, 0);
  return path;
}

TEST_F(MacroRampTest, RampOnAClosedPathWindsDownItsLaps) {
  // L = h / tan t = 45 on the perimeter 40: one lap and a start 5 back from
  // the end at (0, 5); z rises by h (45 - s) / 45.
  ToolPath* square = squarePath(1);
  MacroDef d = rampDef(kMacroRampOnPath, 3, std::atan(3.0 / 45.0) * 180.0 / macrotest::kPiForDegrees);
  d.approachRadius = 0.0;  // not checked for shape 13
  MacroPath* m = macroCreate(kMacroApproach, {0, 0, 0}, {0, 10, 0}, &d, 1, square, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->shape, kMacroRampAlongPath);
  EXPECT_EQ(m->capacity, 16);
  expectPoints(m, {{0, 0, 0}, {0, 10, 2.0 / 3}, {10, 10, 4.0 / 3}, {10, 0, 2}, {0, 0, 8.0 / 3}, {0, 5, 3}}, 1e-9);
  EXPECT_EQ(m->toolAxis.z, 1.0);
  macroFree(m);

  // L = 5: no whole lap, the start on the last side.
  d.approachTilt = std::atan(3.0 / 5.0);
  m = macroCreate(kMacroApproach, {0, 0, 0}, {0, 10, 0}, &d, 1, square, 0, nullptr);
  ASSERT_NE(m, nullptr);
  expectPoints(m, {{0, 0, 0}, {0, 5, 3}}, 1e-9);
  macroFree(m);

  // Too many laps for the cap; a perimeter under 1e-5.
  ToolPath* fine = squarePath(10);
  d.approachTilt = 2e-5;
  EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {0, 1, 0}, &d, 1, fine, 0, nullptr), nullptr);
  ToolPath* tiny = squarePath(1, 1e-7);
  d.approachTilt = rad(45);
  EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {0, 1e-6, 0}, &d, 1, tiny, 0, nullptr), nullptr);
  EXPECT_EQ(macroCreate(kMacroApproach, {0, 0, 0}, {0, 1, 0}, &d, 1, nullptr, 0, nullptr), nullptr);
  pathFree(fine);
  pathFree(tiny);
  pathFree(square);

  // An open path gets the ramp along it from its first point.
  ToolPath* open = makePath({});
  MacroDef along = rampDef(kMacroRampAlongPath, 3, 45);
  MacroPath* want = macroRampAlongPath(kMacroRampAlongPath, open, 0, along);
  d = rampDef(kMacroRampOnPath, 3, 45);
  m = macroCreate(kMacroApproach, {0, 0, 0}, {1, 0, 0}, &d, 1, open, 5, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_NE(want, nullptr);
  expectPoints(m, Points(want->points, want->points + want->count));
  macroFree(want);
  macroFree(m);
  pathFree(open);
}

TEST_F(MacroRampTest, RampOnAClosedPathJustShortOfALap) {
  // A closed 24-gon of radius 1 whose perimeter summed from the end comes out
  // smaller than summed from the start; a ramp length one rounding under the
  // latter makes no whole lap and starts a full perimeter back from the end,
  // that is at the first point: every point of the path belongs to the ramp.
  const int n = 24;
  ToolPath* ring = pathCreate(n + 1, 0);
  for (int k = 0; k <= n; ++k) {
    const double a = 6.283185307179586 * k / n;
    pathAppend(ring, 0, k == n ? Vec3{1, 0, 0} : Vec3{std::cos(a), std::sin(a), 0}, 0, {0, 0, 1}, 0);
  }
  auto side = [&](int j) {
    const double dx = ring->points[j].x - ring->points[j - 1].x, dy = ring->points[j].y - ring->points[j - 1].y;
    return std::sqrt(dx * dx + dy * dy);
  };
  double fromStart = 0.0, fromEnd = 0.0;
  for (int j = 1; j <= n; ++j) fromStart += side(j);
  for (int j = n; j >= 1; --j) fromEnd += side(j);
  const double length = std::nextafter(fromStart, 0.0);
  ASSERT_LT(fromEnd, length);
  ASSERT_LT(length / fromStart, 1.0);
  // A height whose ramp length h / tan t is exactly `length`.
  const double t = rad(45), tanT = std::tan(t);
  double h = length * tanT;
  for (int i = 0; i < 8 && h / tanT != length; ++i) h = std::nextafter(h, h / tanT < length ? 10.0 : 0.0);
  ASSERT_EQ(h / tanT, length);

  MacroDef d = rampDef(kMacroRampOnPath, h, 45);
  MacroPath* m = macroCreate(kMacroApproach, ring->points[0], ring->points[1], &d, 1, ring, 0, nullptr);
  ASSERT_NE(m, nullptr);
  // Reversed: the path's last point at its height, back over every point to
  // the first, raised by h.
  ASSERT_EQ(m->count, n + 1);
  for (int k = 0; k <= n; ++k) {
    EXPECT_NEAR(m->points[k].x, ring->points[n - k].x, 1e-12) << k;
    EXPECT_NEAR(m->points[k].y, ring->points[n - k].y, 1e-12) << k;
  }
  EXPECT_NEAR(m->points[0].z, 0.0, 1e-12);
  EXPECT_NEAR(m->points[n - 1].z, h * (1.0 - side(1) / fromStart), 1e-12);
  EXPECT_NEAR(m->points[n].z, h, 1e-12);
  macroFree(m);
  pathFree(ring);
}

MacroDef helixDef(double stepDeg, double slopeDeg, double h, double radius, int direction) {
  MacroDef d = rampDef(kMacroHelix, h, slopeDeg);
  d.angleStep = rad(stepDeg);
  d.helixRadius = radius;
  d.helixDirection = direction;
  return d;
}

TEST_F(MacroRampTest, HelixAgainstItsClosedForm) {
  const Vec3 p{1, 2, 3};
  for (int direction : {1, -1, 0, 2}) {
    SCOPED_TRACE(direction);
    MacroDef d = helixDef(10, 20, 3, 5, direction);
    MacroPath* m = macroCreate(kMacroApproach, p, {0, 2, 3}, &d, 1, nullptr, 0, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroHelix);
    EXPECT_EQ(m->capacity, 10000);
    // Rise per step 2 rh sin(step / 2) tan(slope) = 0.3172..., ten steps to 3.
    const double rise = 2 * 5 * std::sin(rad(5)) * std::tan(rad(20));
    Points want = {p, {6, 2, 3}};
    for (int k = 1; k <= 10; ++k) {
      const double a = k * rad(10) * direction;
      want.push_back({p.x + 5 * std::cos(a), p.y + 5 * std::sin(a), p.z + std::fmin(k * rise, 3.0)});
    }
    want.push_back({1, 2, 6});
    expectPoints(m, want, 1e-9);
    EXPECT_EQ(m->shapeData.kind, 2);
    EXPECT_EQ(m->shapeData.side, direction == 1 ? -1 : 1);
    EXPECT_EQ(m->shapeData.radius, 5.0);
    EXPECT_EQ(m->shapeData.slope, rad(20));
    EXPECT_EQ(m->shapeData.firstCurvePoint.x, m->points[11].x);
    EXPECT_EQ(m->shapeData.secondCurvePoint.x, 6.0);
    EXPECT_EQ(m->shapeData.centre.z, 3.0);
    macroFree(m);
  }
}

TEST_F(MacroRampTest, HelixLimits) {
  const Vec3 p{1, 2, 3};
  // Step 1 degree and a slope of 0.1 degree: about 19700 points, too many.
  MacroDef d = helixDef(1, 0.1, 3, 5, 1);
  testing::internal::CaptureStdout();
  MacroPath* m = macroCreate(kMacroApproach, p, {0, 2, 3}, &d, 1, nullptr, 0, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Zu viele Punkte \n");
  EXPECT_EQ(m, nullptr);
  // Radius 0 never rises: the same.
  d = helixDef(10, 20, 3, 0, 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(macroCreate(kMacroApproach, p, {0, 2, 3}, &d, 1, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Zu viele Punkte \n");
  // No slope or no height: null without the text.
  for (const MacroDef& flat : {helixDef(10, 0, 3, 5, 1), helixDef(10, 20, 5e-6, 5, 1)}) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(macroHelixBuild(p, flat), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // A retract never gets a helix.
  d = helixDef(10, 20, 3, 5, 1);
  EXPECT_EQ(macroCreate(kMacroRetract, p, {0, 2, 3}, &d, 1, nullptr, 0, nullptr), nullptr);
}

}  // namespace
