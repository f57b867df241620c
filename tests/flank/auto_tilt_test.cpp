// The automatic tilt: the height grid over small STL parts (a slab with
// blocks and pillars) against their tops by hand, its size, failures and a
// stop; directions from one and two higher cells by hand; the filling of
// unmarked axes; the tilt of whole paths; the fan averaging on a line and on
// a circle in closed form.
#include "flank/auto_tilt.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "surface/model_fixture.h"
#include "surface/surf_model.h"

namespace {

constexpr double kPiD = 3.14159265358979323846;

struct Threads {
  int before;
  explicit Threads(int n) : before(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(before); }
};

// A slab 100 x 60 with top 3, and boxes standing on it (x0, y0, x1, y1, top).
struct Block {
  double x0, y0, x1, y1, top;
};

std::string partStl(const testsupport::TempDir& dir, const std::string& name, const std::vector<Block>& blocks,
                    double width = 100, double depth = 60) {
  std::vector<testsupport::RefTriangle> tris = asmref::boxTriangles(asmref::Box{{0, 0, 0}, {width, depth, 3}});
  for (const Block& b : blocks) {
    auto more = asmref::boxTriangles(asmref::Box{{b.x0, b.y0, 3}, {b.x1, b.y1, b.top}});
    tris.insert(tris.end(), more.begin(), more.end());
  }
  return dir.write(name, testsupport::stlAscii(tris));
}

void loadPart(surftest::ModelHolder& m, const std::string& file, double radius, int16_t type = kToolBall,
              double corner = -1) {
  ASSERT_EQ(surfModelLoad(m.m, file.c_str()), 0);
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  m->tool->type = type;
  m->tool->radius = radius;
  m->tool->cornerRadius = corner < 0 ? radius : corner;
  m->zMin = -10000;
  m->zMax = 10000;
}

class AutoTiltTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  void SetUp() override { autoTiltResetRun(); }
  void TearDown() override {
    autoTiltResetRun();
    signalSetPoll(nullptr);
    memTestFailAfter(-1);
  }
};

// ---- the grid ----------------------------------------------------------------------------

TEST_F(AutoTiltTest, GridSizeByHand) {
  const std::string slab = partStl(dir, "slab.stl", {});
  struct Case {
    double radius;
    int size;
    int rows, columns;
    double step;
  } cases[] = {
      {5, 0, 13, 21, 5},     // n = 21, step trunc(100 / 21) + 1 = 5
      {5, 10, 6, 10, 11},    // step trunc(100 / 10) + 1 = 11
      {30, 0, 3, 4, 26},     // n = 4, step trunc(25) + 1 = 26: 3 rows, 4 columns
      {2, 0, 31, 51, 2},     // n = 51, step trunc(1.96) + 1 = 2
      {5, 50, 21, 34, 3},    // step trunc(2) + 1 = 3
  };
  for (const Case& c : cases) {
    autoTiltResetRun();
    surftest::ModelHolder m(kSurfKindTriangles);
    loadPart(m, slab, c.radius);
    ASSERT_EQ(autoTiltBuildGrid(m.m, c.size), 1) << c.radius << " " << c.size;
    const HeightGrid* g = autoTiltGrid();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->rows, c.rows) << c.radius << " " << c.size;
    EXPECT_EQ(g->columns, c.columns) << c.radius << " " << c.size;
    EXPECT_EQ(g->xStep, c.step);
    EXPECT_EQ(g->yStep, c.step);
    EXPECT_EQ(g->originX, 0);
    EXPECT_EQ(g->originY, 0);
    EXPECT_EQ(autoTiltBuildGrid(m.m, c.size), 0) << "built once";
    autoTiltFreeGrid();
    EXPECT_EQ(autoTiltGrid(), nullptr) << "freed at the run end";
  }
}

TEST_F(AutoTiltTest, HeightsAreTheTopsAtAnyThreadCount) {
  // A block x 42..58, y 22..38 up to 20 and a pillar round the node (85, 50)
  // up to 12 on the slab (top 3); step 5. Every cell reads the top below it
  // (the probe is a ball of 0.05, its height the drop point less its corner
  // radius), valid, and no flat top counts as steep. Alike on 1, 2, 8, 16 threads
  // and for the element model.
  const std::string part = partStl(dir, "part.stl", {{42, 22, 58, 38, 20}, {84.5, 49.5, 85.5, 50.5, 12}});
  std::vector<double> first;
  for (int32_t kind : {kSurfKindTriangles, int32_t(4)})
    for (int threads : {1, 2, 8, 16}) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << " threads " << threads);
      Threads team(threads);
      autoTiltResetRun();
      surftest::ModelHolder m(kind);
      loadPart(m, part, 5);
      ASSERT_EQ(autoTiltBuildGrid(m.m, 0), 1);
      const HeightGrid* g = autoTiltGrid();
      ASSERT_EQ(g->rows, 13);
      ASSERT_EQ(g->columns, 21);
      std::vector<double> heights;
      for (int i = 0; i < g->rows; ++i)
        for (int j = 0; j < g->columns; ++j) {
          const double x = 5.0 * j, y = 5.0 * i;
          double top = 3;
          if (x > 42 && x < 58 && y > 22 && y < 38) top = 20;
          if (x == 85 && y == 50) top = 12;
          EXPECT_NEAR(g->heights[i][j], top, 1e-6) << i << " " << j;
          EXPECT_EQ(g->valid[i][j], 1) << i << " " << j;
          EXPECT_EQ(g->steep[i][j], 0) << i << " " << j;
          heights.push_back(g->heights[i][j]);
        }
      if (first.empty()) first = heights;
      EXPECT_EQ(heights, first);
    }
}

TEST_F(AutoTiltTest, CellsBesideAWallAreSteep) {
  // A block from x = 45.03 up to 20: the probe (a ball of 0.05) over the
  // nodes at x = 45 rests on its top edge 0.03 beside its centre, so its
  // centre stands sqrt(0.05^2 - 0.03^2) = 0.04 above the edge: height 20 +
  // 0.04 - 0.05, and the contact lies 0.03 (>= 0.01) beside it: steep.
  const std::string part = partStl(dir, "wall.stl", {{45.03, 22, 70, 38, 20}});
  for (int32_t kind : {kSurfKindTriangles, int32_t(4)}) {
    SCOPED_TRACE(kind);
    autoTiltResetRun();
    surftest::ModelHolder m(kind);
    loadPart(m, part, 5);
    ASSERT_EQ(autoTiltBuildGrid(m.m, 0), 1);
    const HeightGrid* g = autoTiltGrid();
    for (int i : {5, 6, 7}) {
      EXPECT_NEAR(g->heights[i][9], 19.99, 1e-6) << i;
      EXPECT_EQ(g->steep[i][9], 1) << i;
      EXPECT_NEAR(g->heights[i][10], 20, 1e-6) << i;
      EXPECT_EQ(g->steep[i][10], 0) << i;
      EXPECT_NEAR(g->heights[i][8], 3, 1e-6) << i;
    }
  }
}

TEST_F(AutoTiltTest, CellsBelowTheBoxAreInvalid) {
  // A slab only over x 0..50 of a box that reaches x = 100 by a thin strip at
  // y 0..1: the cells beyond the slab see the strip or nothing. Those with
  // nothing below lie at the probe's lower limit, below box z min less the
  // allowance: invalid.
  std::vector<testsupport::RefTriangle> tris = asmref::boxTriangles(asmref::Box{{0, 0, 0}, {50, 60, 3}});
  auto strip = asmref::boxTriangles(asmref::Box{{50, 0, 0}, {100, 1, 3}});
  tris.insert(tris.end(), strip.begin(), strip.end());
  const std::string file = dir.write("half.stl", testsupport::stlAscii(tris));
  surftest::ModelHolder m(kSurfKindTriangles);
  loadPart(m, file, 5);
  ASSERT_EQ(autoTiltBuildGrid(m.m, 0), 1);
  const HeightGrid* g = autoTiltGrid();
  for (int i = 0; i < g->rows; ++i)
    for (int j = 0; j < g->columns; ++j) {
      const bool over = 5.0 * j <= 50 || i == 0;
      EXPECT_EQ(g->valid[i][j], over ? 1 : 0) << i << " " << j;
      if (over) {
        EXPECT_NEAR(g->heights[i][j], 3, 1e-6) << i << " " << j;
      }
    }
}

TEST_F(AutoTiltTest, GridFailuresKeepNoGrid) {
  const std::string slab = partStl(dir, "slab.stl", {});
  for (int32_t kind : {kSurfKindTriangles, int32_t(4)}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    loadPart(m, slab, 5);
    // A stop polled before a column.
    signalSetPoll([] { return 1; });
    EXPECT_EQ(autoTiltBuildGrid(m.m, 0), -2);
    signalSetPoll(nullptr);
    EXPECT_EQ(autoTiltGrid(), nullptr);
    // A stop that comes after the first column's poll: the element model's
    // drop path polls it, the triangle model's next column.
    static std::atomic<int> polls;
    polls = 0;
    signalSetPoll([] { return polls++ > 0 ? 1 : 0; });
    EXPECT_EQ(autoTiltBuildGrid(m.m, 0), -2);
    signalSetPoll(nullptr);
    EXPECT_GT(polls, 1);
    EXPECT_EQ(autoTiltGrid(), nullptr);
    // No memory at any allocation.
    int refused = 0;
    for (long n = 0;; n = n < 16 ? n + 1 : n * 3 / 2) {
      ASSERT_LT(n, 100000);
      memTestFailAfter(n);
      const int r = autoTiltBuildGrid(m.m, 0);
      memTestFailAfter(-1);
      if (r == 1) break;
      ASSERT_EQ(r, -1) << n;
      EXPECT_EQ(autoTiltGrid(), nullptr);
      ++refused;
    }
    EXPECT_GT(refused, 5);
    autoTiltResetRun();
    // Tool radii at most 1e-5, no tool.
    for (double radius : {1e-5, 0.0, -3.0}) {
      m->tool->radius = radius;
      EXPECT_EQ(autoTiltBuildGrid(m.m, 0), -1) << radius;
    }
    ToolShape* tool = m->tool;
    m->tool = nullptr;
    EXPECT_EQ(autoTiltBuildGrid(m.m, 0), -1);
    m->tool = tool;
    EXPECT_EQ(autoTiltGrid(), nullptr);
  }
  surftest::ModelHolder m(kSurfKindTriangles);
  loadPart(m, slab, 5);
  EXPECT_EQ(heightGridCreate(Vec2{0, 0}, 1 << 11, 1 << 10, 1, 1), nullptr) << "beyond the cap";
  EXPECT_EQ(heightGridCreate(Vec2{0, 0}, 0, 5, 1, 1), nullptr);
  EXPECT_EQ(heightGridCreate(Vec2{0, 0}, 5, -1, 1, 1), nullptr);
  EXPECT_EQ(heightGridFill(nullptr, m.m, nullptr, 1, 1), -1);
}

TEST_F(AutoTiltTest, GridLayoutIsCapped) {
  struct Case {
    double x, y, radius;
    int size, result;
    double step;
    int64_t rows, columns;
  } cases[] = {
      {100, 60, 5, 0, 1, 5, 13, 21},
      {60, 100, 5, 0, 1, 5, 21, 13},
      {0, 0, 5, 0, 1, 1, 1, 1},          // a box of no extent: one cell
      {0.3, 0.2, 5, 0, 1, 1, 1, 1},      // a part smaller than a step
      // 1e5 x 6e4 with a radius of 1e-3: step 1 gives 6e9 cells; raised
      // until within 2^20 (below).
      {1e5, 6e4, 1e-3, 0, 1, 0, 0, 0},
      {1e300, 1e300, 1, 0, 1, 0, 0, 0},  // huge: capped all the same
      {100, 60, 1e-5, 0, -1, 0, 0, 0},
      {100, 60, 0, 0, -1, 0, 0, 0},
      {-1, 60, 5, 0, -1, 0, 0, 0},       // an empty box (min above max)
      {std::nan(""), 60, 5, 0, -1, 0, 0, 0},
      {1e308 * 10, 60, 5, 0, -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    double step = -1;
    int64_t rows = -1, columns = -1;
    ASSERT_EQ(heightGridLayout(c.x, c.y, c.radius, c.size, &step, &rows, &columns), c.result) << c.x << " " << c.y;
    if (c.result < 0) continue;
    EXPECT_LE(rows * columns, kHeightGridCellCap) << c.x;
    EXPECT_EQ(step, std::floor(step));
    EXPECT_GE(step, 1.0);
    if (c.step > 0) {
      EXPECT_EQ(step, c.step) << c.x;
      EXPECT_EQ(rows, c.rows) << c.x;
      EXPECT_EQ(columns, c.columns) << c.x;
    } else {
      // The step before the last raise did not fit.
      EXPECT_GT(step, 1.0);
      EXPECT_EQ(rows, int64_t(std::trunc(c.y / step)) + 1);
    }
  }
  double step;
  int64_t rows, columns;
  ASSERT_EQ(heightGridLayout(1e5, 6e4, 1e-3, 0, &step, &rows, &columns), 1);
  // Steps 1, 2, 4, 7, 11, 17, 26, 40, 61 (985 x 1640 cells, too many), 92:
  // 653 x 1087 = 709811 cells.
  EXPECT_EQ(step, 92.0);
  EXPECT_EQ(rows, 653);
  EXPECT_EQ(columns, 1087);
}

// ---- directions --------------------------------------------------------------------------

// Pillars round the nodes (70, 30) up to 10 and (60, 40) up to 6 on the slab;
// ball of 5: allowance 4.5, search radius 100.
struct PillarPart {
  surftest::ModelHolder m{kSurfKindTriangles};
  explicit PillarPart(const testsupport::TempDir& dir) {
    loadPart(m, partStl(dir, "pillars.stl", {{69.5, 29.5, 70.5, 30.5, 10}, {59.5, 39.5, 60.5, 40.5, 6}}), 5);
    EXPECT_EQ(autoTiltBuildGrid(m.m, 0), 1);
  }
};

TEST_F(AutoTiltTest, DirectionAwayFromHigherCellsByHand) {
  PillarPart part(dir);
  // A point at z counts the cells above its level z - 4.5; at z = 8 the slab
  // (3) stays below it, pillar 1 rises 6.5 and pillar 2 rises 2.5.
  struct Case {
    Vec3 p;
    int result;
    double dx, dy;
  } cases[] = {
      // Only pillar 1 within reach above the level 13 - 4.5 = 8.5.
      {{60, 30, 13}, 1, -1, 0},
      // Both: (-1, 0) 6.5 / 100 + (0, -1) 2.5 / 100.
      {{60, 30, 8}, 1, -0.065, -0.025},
      // Away from pillar 1 along (-1, -1) / sqrt 2 with 6.5 / 200, from pillar
      // 2 along (0, -1) with 2.5 / 400.
      {{60, 20, 8}, 1, -6.5 / 200 / std::sqrt(2.0), -6.5 / 200 / std::sqrt(2.0) - 2.5 / 400},
      // Right above pillar 1: it is skipped, pillar 2 alone.
      {{70, 30, 8}, 1, 1, -1},
      // Nothing higher.
      {{60, 30, 20}, -1, 0, 0},
      // Far outside the grid, NaN.
      {{1e6, 30, 8}, -1, 0, 0},
      {{std::nan(""), 30, 8}, -1, 0, 0},
  };
  for (const Case& c : cases) {
    Vec3 d{7, 7, 7};
    ASSERT_EQ(autoTiltDirection(c.p, &d), c.result) << c.p.x << " " << c.p.y << " " << c.p.z;
    if (c.result != 1) continue;
    const double l = std::hypot(c.dx, c.dy);
    EXPECT_NEAR(d.x, c.dx / l, 1e-9);
    EXPECT_NEAR(d.y, c.dy / l, 1e-9);
    EXPECT_EQ(d.z, 0.0);
  }
  autoTiltResetRun();
  Vec3 d;
  EXPECT_EQ(autoTiltDirection(Vec3{60, 30, 8}, &d), -1) << "no grid";
}

ToolPath* makePath(const std::vector<Vec3>& pts, const std::vector<Vec3>& axes, const std::vector<int>& bytes,
                   const std::vector<int>& kinds = {}) {
  ToolPath* p = pathAlloc(int32_t(pts.size()) + 2, 1);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(p, double(i), pts[i], pathMakeFlag(kinds.empty() ? 0 : kinds[i], 0), axes[i],
               uint8_t(bytes.empty() ? 0 : bytes[i]));
  return p;
}

void expectNear(const Vec3& a, const Vec3& b, double tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

TEST_F(AutoTiltTest, FillRunFromMarkedNeighbours) {
  const Vec3 X{1, 0, 0}, Y{0, 1, 0}, Z{0, 0, 1};
  std::vector<Vec3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({double(i), 0, 0});
  // Marked 2 (x) and 6 (y), 3 points between them 1 apart: 22.5 degrees per point.
  ToolPath* p = makePath(pts, {Z, Z, X, Z, Z, Z, Y, Z}, {0, 0, 1, 0, 0, 0, 1, 0});
  ASSERT_EQ(autoTiltFillRun(p, 0, 7), 1);
  for (int i = 0; i < 8; ++i) {
    const double a = i <= 2 ? 0 : i >= 6 ? kPiD / 2 : (i - 2) * kPiD / 8;
    expectNear(p->axes[i], Vec3{std::cos(a), std::sin(a), 0}, 1e-12, "point " + std::to_string(i));
  }
  for (int i = 2; i <= 6; ++i) EXPECT_EQ(p->bytes[i], 1) << i;
  pathFree(p);
  // No marked point: every axis of the range (1, 0, 0), the rest stays.
  ToolPath* q = makePath(pts, std::vector<Vec3>(8, Z), {});
  ASSERT_EQ(autoTiltFillRun(q, 2, 5), 1);
  for (int i = 0; i < 8; ++i) expectNear(q->axes[i], i >= 2 && i <= 5 ? X : Z, 0, "range " + std::to_string(i));
  // Bad ranges.
  EXPECT_EQ(autoTiltFillRun(q, 5, 2), -1);
  EXPECT_EQ(autoTiltFillRun(q, 0, 8), -1);
  EXPECT_EQ(autoTiltFillRun(nullptr, 0, 1), -1);
  pathFree(q);
  // Coincident points between two marked ones: no length to share, the
  // filling ends there; opposite marked axes stay where they are.
  ToolPath* c = makePath(std::vector<Vec3>(4, Vec3{1, 1, 1}), {X, Z, Z, Y}, {1, 0, 0, 1});
  ASSERT_EQ(autoTiltFillRun(c, 0, 3), 1);
  expectNear(c->axes[1], Z, 0, "coincident");
  pathFree(c);
  ToolPath* o = makePath(pts, {X, Z, Z, Z, Z, Z, Z, Vec3{-1, 0, 0}}, {1, 0, 0, 0, 0, 0, 0, 1});
  ASSERT_EQ(autoTiltFillRun(o, 0, 7), 1);
  for (int i = 0; i < 7; ++i) expectNear(o->axes[i], X, 1e-12, "opposite " + std::to_string(i));
  pathFree(o);
}

TEST_F(AutoTiltTest, PathLeansAwayFromHigherCells) {
  // A run along y at x = 60 between the pillars: points at z = 8 see the
  // pillars; points at z = 30 see nothing and take their neighbours' axes; a
  // run that sees nothing at all leans toward +x; a single point becomes a
  // link. Every axis is +Z turned by the tilt angle (20 degrees) toward its
  // direction. Alike at 1, 2, 8, 16 threads.
  std::vector<std::vector<Vec3>> results;
  for (int threads : {1, 2, 8, 16}) {
    Threads team(threads);
    autoTiltResetRun();
    PillarPart part(dir);
    PathSettings settings = pathSettingsInitial();
    settings.tiltAngle = 20 * kPiD / 180;
    settings.maxTilt = 30 * kPiD / 180;
    settings.collisionCheck = 0;
    const double s = std::sin(settings.tiltAngle), c = std::cos(settings.tiltAngle);
    std::vector<Vec3> pts = {{60, 30, 8}, {60, 31, 8}, {60, 32, 30}, {60, 33, 30},  // run 1
                             {0, 0, 50},                                             // link
                             {10, 5, 30}, {11, 5, 30}, {12, 5, 30},                 // run 2
                             {0, 0, 50},                                             // link
                             {20, 20, 30}};                                          // single point
    std::vector<int> kinds = {0, 0, 0, 0, 2, 0, 0, 0, 2, 0};
    ToolPath* p = makePath(pts, std::vector<Vec3>(pts.size(), Vec3{0, 0, 1}), {}, kinds);
    ASSERT_EQ(autoTiltPath(&settings, p, 0), 0);
    Vec3 d0, d1;
    ASSERT_EQ(autoTiltDirection(pts[0], &d0), 1);
    ASSERT_EQ(autoTiltDirection(pts[1], &d1), 1);
    // The C curve of each run is smoothed within C +- 1.57057 of its axes: the
    // corridors share a band, and the fillet's constant lies at 0.3 of it.
    auto smoothedAt = [&](const std::vector<double>& cs) {
      const double lo = *std::max_element(cs.begin(), cs.end()) - 1.57057;
      const double hi = *std::min_element(cs.begin(), cs.end()) + 1.57057;
      const double cc = lo + 0.3 * (hi - lo);
      return Vec3{s * std::cos(cc), s * std::sin(cc), c};
    };
    const double c0 = std::atan2(d0.y, d0.x), c1 = std::atan2(d1.y, d1.x);
    for (int i = 0; i <= 3; ++i) expectNear(p->axes[i], smoothedAt({c0, c1, c1, c1}), 1e-9, "run 1");
    for (int i = 5; i <= 7; ++i) expectNear(p->axes[i], smoothedAt({0.0}), 1e-12, "toward +x");
    EXPECT_EQ(pathPointKind(p, 9), PATH_KIND_LINK);
    Vec3 end, endAxis;
    EXPECT_EQ(autoTiltPrevious(&end, &endAxis), 1);
    expectNear(end, pts[7], 0, "previous end: the last run's");
    results.emplace_back(p->axes, p->axes + p->count);
    pathFree(p);
  }
  for (const auto& r : results)
    for (size_t i = 0; i < r.size(); ++i) expectNear(r[i], results[0][i], 0, "threads alike");
  // Without a grid.
  autoTiltResetRun();
  PathSettings settings = pathSettingsInitial();
  ToolPath* p = makePath({{0, 0, 0}, {1, 0, 0}}, {{0, 0, 1}, {0, 0, 1}}, {});
  EXPECT_EQ(autoTiltPath(&settings, p, 0), -1);
  pathFree(p);
}

TEST_F(AutoTiltTest, RangeEdgeCases) {
  PathSettings settings = pathSettingsInitial();
  settings.tiltAngle = 0.3;
  settings.maxTilt = 0.5;
  const Vec3 Z{0, 0, 1}, T{std::sin(0.3), 0, std::cos(0.3)}, U{0, std::sin(0.3), std::cos(0.3)};
  // All vertical: unchanged, 1, the range's ends recorded.
  ToolPath* v = makePath({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {Z, Z, Z}, {});
  EXPECT_EQ(autoTiltRange(v, 0, 2, &settings, 0), 1);
  for (int i = 0; i < 3; ++i) expectNear(v->axes[i], Z, 0, "vertical");
  Vec3 end;
  EXPECT_EQ(autoTiltPrevious(&end, nullptr), 1);
  expectNear(end, Vec3{2, 0, 0}, 0, "recorded");
  // Bad ranges.
  EXPECT_EQ(autoTiltRange(v, 2, 1, &settings, 0), -1);
  EXPECT_EQ(autoTiltRange(v, 0, 3, &settings, 0), -1);
  EXPECT_EQ(autoTiltRange(v, 0, 1, nullptr, 0), -1);
  pathFree(v);
  // With a previous end: a run of two points closer than 1 takes its first
  // axis for the second.
  autoTiltSetPrevious(Vec3{0, 0, 0}, T, T);
  ToolPath* two = makePath({{0.1, 0, 0}, {0.6, 0, 0}}, {T, U}, {});
  EXPECT_EQ(autoTiltRange(two, 0, 1, &settings, 0), 1);
  expectNear(two->axes[1], T, 0, "short run");
  pathFree(two);
  // A longer run away from the previous end: its C curve is smoothed within
  // C +- 1.57057 of every axis. The corridors (0 and pi/2) share the band
  // [pi/2 - 1.57057, 1.57057], so the fillet draws its constant at 0.3 of
  // that band; every axis gets it at the tilt angle.
  ToolPath* run = makePath({{50, 0, 0}, {55, 0, 0}, {60, 0, 0}}, {T, U, T}, {});
  EXPECT_EQ(autoTiltRange(run, 0, 2, &settings, 0), 1);
  const double bandLow = kPiD / 2 - 1.57057, constantC = bandLow + 0.3 * (1.57057 - bandLow);
  for (int i = 0; i < 3; ++i)
    expectNear(run->axes[i], Vec3{std::sin(0.3) * std::cos(constantC), std::sin(0.3) * std::sin(constantC), std::cos(0.3)},
               1e-12, "smoothed " + std::to_string(i));
  pathFree(run);
  EXPECT_EQ(autoTiltSetJoinDistance(3.0), 10.0);
  EXPECT_EQ(autoTiltSetJoinDistance(10.0), 3.0);
  // No memory for the run or the list: -1, axes unchanged.
  for (long n = 0; n < 3; ++n) {
    ToolPath* r = makePath({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, {T, U, T}, {});
    memTestFailAfter(n);
    const int res = autoTiltRange(r, 0, 2, &settings, 0);
    memTestFailAfter(-1);
    if (res != 1) {
      EXPECT_EQ(res, -1);
      expectNear(r->axes[1], U, 0, "unchanged");
    }
    pathFree(r);
  }
}

// ---- fan averaging -------------------------------------------------------------------

TEST_F(AutoTiltTest, FanOnALineLeansToItsSide) {
  // A straight, open path of length 100 along (3, 4) / 5 with r = 5: every
  // axis leans by t toward the left normal (-4, 3) / 5 (side 1) or the right.
  for (int side : {1, 2}) {
    for (double t : {0.3, 1.2}) {
      std::vector<Vec3> pts;
      for (int i = 0; i <= 50; ++i) pts.push_back({1.2 * i, 1.6 * i, 7});
      ToolPath* p = makePath(pts, std::vector<Vec3>(pts.size(), Vec3{0, 0, 1}), {});
      pathSetArcParams(p);
      ASSERT_EQ(tiltFanAverage(p, 5.0, side, t), 1);
      const double sgn = side == 1 ? 1 : -1;
      for (int i = 0; i <= 50; ++i)
        expectNear(p->axes[i], Vec3{-0.8 * sgn * std::sin(t), 0.6 * sgn * std::sin(t), std::cos(t)}, 1e-7,
                   "line " + std::to_string(i));
      pathFree(p);
    }
  }
}

TEST_F(AutoTiltTest, FanOnACircleLeansToItsCentre) {
  // A counter-clockwise circle of radius 30 round (10, -5), closed, points
  // every 3 degrees: the window is symmetric about each point but for its
  // middle sample, taken twice from one of the two segments there, so every
  // axis leans toward the centre by t within a sixth of a segment's turn
  // (0.25 degrees); the first points too, whose window wraps over the end.
  const double t = 0.4, R = 30;
  std::vector<Vec3> pts;
  for (int i = 0; i <= 120; ++i) {
    const double a = 2 * kPiD * i / 120;
    pts.push_back({10 + R * std::cos(a), -5 + R * std::sin(a), 0});
  }
  ToolPath* p = makePath(pts, std::vector<Vec3>(pts.size(), Vec3{0, 0, 1}), {});
  pathSetArcParams(p);
  ASSERT_EQ(tiltFanAverage(p, 5.0, 1, t), 1);
  for (int i = 0; i <= 120; ++i) {
    const double a = 2 * kPiD * i / 120;
    const Vec3& v = p->axes[i];
    EXPECT_NEAR(v.z, std::cos(t), 1e-6) << i;
    const double off = std::atan2(-std::cos(a) * v.y + std::sin(a) * v.x, -std::cos(a) * v.x - std::sin(a) * v.y);
    EXPECT_LT(std::fabs(off), 0.3 * kPiD / 180) << i;
  }
  pathFree(p);
}

TEST_F(AutoTiltTest, FanRefusals) {
  const Vec3 Z{0, 0, 1};
  std::vector<Vec3> line = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
    double radius, t;
    int result;
  } cases[] = {
      {"radius 1e-5", line, 1e-5, 0.3, -1},
      {"radius 0", line, 0, 0.3, -1},
      {"no tilt", line, 5, 0, -1},
      {"half turn", line, 5, kPiD, -1},
      {"coincident points", std::vector<Vec3>(3, Vec3{4, 4, 4}), 5, 0.3, -1},
      {"vertical stack", {{4, 4, 0}, {4, 4, 5}, {4, 4, 9}}, 5, 0.3, -1},
  };
  for (const Case& c : cases) {
    ToolPath* p = makePath(c.pts, std::vector<Vec3>(c.pts.size(), Z), {});
    pathSetArcParams(p);
    EXPECT_EQ(tiltFanAverage(p, c.radius, 1, c.t), c.result) << c.name;
    for (int i = 0; i < p->count; ++i) expectNear(p->axes[i], Z, 0, c.name);
    pathFree(p);
  }
  EXPECT_EQ(tiltFanAverage(nullptr, 5, 1, 0.3), -1);
  // Two points: no fairing, the fan axes.
  ToolPath* two = makePath({{0, 0, 0}, {0, 10, 0}}, {Z, Z}, {});
  pathSetArcParams(two);
  ASSERT_EQ(tiltFanAverage(two, 5, 1, 0.5), 1);
  expectNear(two->axes[1], Vec3{-std::sin(0.5), 0, std::cos(0.5)}, 1e-12, "two points");
  pathFree(two);
}

}  // namespace
