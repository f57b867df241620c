// The z-map: node counts over a box worked by hand, no nodes below the
// smallest step, the filling against a height field and the brute-force
// height reference, further models, and failures.
#include "surface/zmap.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "framework/mem.h"
#include "framework/messages.h"
#include "model_fixture.h"
#include "support/height_reference.h"
#include "support/rng.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

namespace {

TEST(ZMap, NodesOverTheBox) {
  struct Case {
    double step;
    Vec3 lo, hi;
    int rows, columns;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1.0, {0, 0, 0}, {20, 10, 5}, 11, 21},          // int(10 / 1) + 1, int(20 / 1) + 1
      {0.3, {-1, -2, 0}, {1, 2, 0}, 14, 7},           // int(4 / 0.3) = 13, int(2 / 0.3) = 6
      {2.5, {5, 5, 0}, {5, 5, 0}, 1, 1},              // a box without extent
      {1.0, {5, 5, 0}, {0, 0, 0}, 1, 1},              // reversed corners: negative quotients
      {-2.0, {0, 0, 0}, {10, 10, 0}, 1, 1},           // a negative step: negative quotients
      {0x1p-16, {0, 0, 0}, {0x1p-16, 0x3p-16, 0}, 4, 2},  // a step near the smallest, exact quotients
      {1.0, {0, 0, 0}, {inf, 3, 0}, 4, 1},            // a quotient beyond int32 gives 1
  };
  for (const Case& c : cases) {
    ZMap* z = zMapCreate(c.step, c.lo, c.hi);
    ASSERT_NE(z, nullptr) << c.step;
    EXPECT_EQ(z->rows, c.rows) << c.step;
    EXPECT_EQ(z->columns, c.columns) << c.step;
    EXPECT_EQ(z->x0, c.lo.x);
    EXPECT_EQ(z->y0, c.lo.y);
    EXPECT_EQ(z->step, c.step);
    EXPECT_EQ(z->lowestHeight, -10000.0);
    ASSERT_NE(z->heights, nullptr);
    for (int i = 0; i < z->rows; ++i) ASSERT_NE(z->heights[i], nullptr);
    EXPECT_EQ(z->grid, nullptr);
    zMapFree(z);
  }
  for (double step : {0.0, 9.99e-6, -9.99e-6, std::numeric_limits<double>::quiet_NaN()}) {
    ZMap* z = zMapCreate(step, Vec3{0, 0, 0}, Vec3{100, 100, 0});
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->rows, 0);
    EXPECT_EQ(z->columns, 0);
    EXPECT_EQ(z->heights, nullptr);
    zMapFree(z);
  }
  zMapFree(nullptr);
}

TEST(ZMap, TooManyNodesOrNoMemoryGiveNull) {
  EXPECT_EQ(zMapCreate(1e-5, Vec3{0, 0, 0}, Vec3{1, 1, 0}), nullptr) << "1e10 nodes";
  for (long budget = 0; budget < 12; ++budget) {
    memTestFailAfter(budget);
    ZMap* z = zMapCreate(1.0, Vec3{0, 0, 0}, Vec3{3, 9, 0});
    memTestFailAfter(-1);
    if (z) {
      EXPECT_EQ(z->rows, 10);
      for (int i = 0; i < z->rows; ++i) EXPECT_NE(z->heights[i], nullptr);
    }
    zMapFree(z);
  }
}

// ---- filling --------------------------------------------------------------------

// f(x, y) = c + A sin(x / a) cos(y / b) over a plan grid of spacing h from
// (ox, oy), each cell split along its diagonal from (i, j) to (i + 1, j + 1).
// A plane through three points of f departs from f by at most half the
// squared cell diagonal times the Hessian's norm, which is at most A (1/a^2 +
// 1/b^2): the chord error is at most h^2 A (1/a^2 + 1/b^2).
struct Field {
  double c, A, a, b;
  double at(double x, double y) const { return c + A * std::sin(x / a) * std::cos(y / b); }
  double chord(double h) const { return h * h * A * (1.0 / (a * a) + 1.0 / (b * b)); }
};

struct Mesh {
  std::vector<heightref::Tri> tris;
  std::vector<QuadFacet> quads;  // the same cells as quads, split the same way
};

Mesh fieldMesh(const Field& f, double ox, double oy, int nx, int ny, double h) {
  Mesh m;
  auto at = [&](int i, int j) {
    const double x = ox + i * h, y = oy + j * h;
    return heightref::Pt{x, y, f.at(x, y)};
  };
  auto v3 = [](const heightref::Pt& p) { return Vec3{p.x, p.y, p.z}; };
  for (int i = 0; i < nx; ++i)
    for (int j = 0; j < ny; ++j) {
      const heightref::Pt p00 = at(i, j), p10 = at(i + 1, j), p11 = at(i + 1, j + 1), p01 = at(i, j + 1);
      m.tris.push_back({p00, p10, p11});
      m.tris.push_back({p00, p11, p01});
      m.quads.push_back(surftest::facetOf(v3(p00), v3(p10), v3(p11), v3(p01)));
    }
  return m;
}

std::vector<Triangle3> triangles(const std::vector<heightref::Tri>& tris) {
  std::vector<Triangle3> out;
  for (const heightref::Tri& t : tris)
    out.push_back(Triangle3{{{t.a.x, t.a.y, t.a.z}, {t.b.x, t.b.y, t.b.z}, {t.c.x, t.c.y, t.c.z}}});
  return out;
}

// The mesh as a model of the kind, sorted as a loaded model is, with a ball
// tool that the probe must not use.
void fillModel(SurfaceModel* m, const Mesh& mesh, int32_t kind) {
  if (kind == kSurfKindTriangles) {
    surftest::fillTriangles(m, triangles(mesh.tris));
  } else {
    std::vector<QuadFacet> q = mesh.quads;
    quadFacetSortByTop(int32_t(q.size()), q.data());
    surftest::fillFacets(m, q);
  }
  m->tool->type = kToolBall;
  m->tool->radius = m->tool->cornerRadius = 3.0;
  m->zMin = -10000.0;
  m->zMax = 10000.0;
}

struct ZMapDeleter {
  void operator()(ZMap* z) const { zMapFree(z); }
};
using ZMapPtr = std::unique_ptr<ZMap, ZMapDeleter>;

// The team of the path calculators. The z-map has no parallel loop of its own
// (the calculators' results do not depend on the team, as their tests show),
// and on a busy machine every column's loops would mostly wait for their
// slowest thread: one thread.
struct Threads {
  int before;
  explicit Threads(int n = 1) : before(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(before); }
};

// Every node against the brute-force reference: the mesh's height below it,
// zMin where nothing lies below (or the mesh lies below zMin), zMin - 1 where
// it lies above zMax. Nodes within 1e-6 of the limits' bands are left out.
struct NodeCounts {
  int over = 0, off = 0, gaps = 0, low = 0;  // over the mesh, beside it, above zMax, below zMin
};
NodeCounts checkAgainstReference(const ZMap* z, const std::vector<heightref::Tri>& tris, double zMin,
                                 double zMax) {
  NodeCounts n;
  for (int i = 0; i < z->rows; ++i)
    for (int j = 0; j < z->columns; ++j) {
      SCOPED_TRACE(testing::Message() << "node " << i << ", " << j);
      const double x = z->x0 + j * z->step, y = z->y0 + i * z->step;
      double h;
      const double got = z->heights[i][j];
      if (!heightref::highestAt(tris, x, y, &h)) {
        ++n.off;
        EXPECT_EQ(got, zMin);
        continue;
      }
      if (std::fabs(h - zMin) < 1e-6 || std::fabs(h - (zMax + 1e-5)) < 1e-6) continue;
      if (h < zMin) {
        ++n.low;
        EXPECT_EQ(got, zMin);
      } else if (h > zMax + 1e-5) {
        ++n.gaps;
        EXPECT_EQ(got, zMin - 1.0);
      } else {
        ++n.over;
        EXPECT_NEAR(got, h, 1e-9);
      }
    }
  return n;
}

// A z-map of a faceted height field holds the field's facets' height at every
// node (the brute-force reference) and the field itself within the chord
// error, on either model kind, with and without a bucket grid, for a mesh
// whose vertices are the nodes (every probe on a corner or an edge) and for
// one offset from them. Nodes beside the mesh hold zMin, nodes above zMax the
// gap height, nodes over facets below zMin hold zMin.
TEST(ZMap, FillMatchesAHeightField) {
  Threads team;
  const Field f{5.0, 1.5, 2.0, 3.0};
  struct Case {
    const char* what;
    int32_t kind;
    bool grid;
    double h, ox, oy;          // the mesh
    int nx, ny;
    double step;               // the z-map over the mesh's box, widened by `margin`
    double margin;
    double zMin, zMax;
  };
  const Case cases[] = {
      {"triangles on the nodes", kSurfKindTriangles, true, 0.5, 0, 0, 16, 12, 0.5, 0.0, -10000, 10000},
      {"elements on the nodes", kSurfKindElements, true, 0.5, 0, 0, 16, 12, 0.5, 0.0, -10000, 10000},
      {"triangles on the nodes, no grid", kSurfKindTriangles, false, 0.5, 0, 0, 16, 12, 0.5, 0.0, -10000, 10000},
      {"elements off the nodes, no grid", kSurfKindElements, false, 0.37, -0.13, -0.29, 22, 17, 0.5, 0.0, -10000,
       10000},
      {"triangles off the nodes", kSurfKindTriangles, true, 0.37, -0.13, -0.29, 22, 17, 0.5, 0.0, -10000, 10000},
      {"triangles beyond the box, limits inside the field", kSurfKindTriangles, true, 0.37, -0.13, -0.29, 22, 17,
       0.5, 1.75, 4.5, 5.8},
      {"elements beyond the box, limits inside the field", kSurfKindElements, true, 0.37, -0.13, -0.29, 22, 17, 0.5,
       1.75, 4.5, 5.8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Mesh mesh = fieldMesh(f, c.ox, c.oy, c.nx, c.ny, c.h);
    surftest::ModelHolder m(c.kind);
    fillModel(m.m, mesh, c.kind);
    m->zMin = c.zMin;
    m->zMax = c.zMax;
    if (c.grid) {
      ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    }
    const Vec3 lo{m->boxMin.x - c.margin, m->boxMin.y - c.margin, 0}, hi{m->boxMax.x + c.margin,
                                                                        m->boxMax.y + c.margin, 0};
    ZMapPtr z(zMapCreate(c.step, lo, hi));
    ASSERT_TRUE(z);
    ASSERT_EQ(zMapFill(z.get(), m.m), 1);
    EXPECT_EQ(z->lowestHeight, c.zMin);
    const NodeCounts n = checkAgainstReference(z.get(), mesh.tris, c.zMin, c.zMax);
    EXPECT_GT(n.over, 120);
    if (c.margin > 0) {
      EXPECT_GT(n.off, 50);
      EXPECT_GT(n.gaps, 20);
      EXPECT_GT(n.low, 10);
    }
    // the field itself within the chord error (exactly at the mesh's vertices)
    const bool onVertices = c.h == c.step && c.ox == 0 && c.oy == 0;
    const double tol = onVertices ? 1e-9 : f.chord(c.h);
    for (int i = 0; i < z->rows; ++i)
      for (int j = 0; j < z->columns; ++j) {
        const double x = z->x0 + j * z->step, y = z->y0 + i * z->step, want = f.at(x, y);
        const double got = z->heights[i][j];
        if (got == c.zMin || got == c.zMin - 1.0) continue;
        EXPECT_NEAR(got, want, tol) << "node " << i << ", " << j;
      }
  }
  // Columns long enough for a team of several threads: the same map as on one.
  const Mesh mesh = fieldMesh(f, 0, 0, 10, 10, 0.37);
  surftest::ModelHolder m(kSurfKindTriangles);
  fillModel(m.m, mesh, kSurfKindTriangles);
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  ZMapPtr maps[2];
  for (int k = 0; k < 2; ++k) {
    Threads threads(k == 0 ? 1 : 4);
    maps[k].reset(zMapCreate(0.005, Vec3{0.5, 0, 0}, Vec3{0.51, 3.7, 0}));
    ASSERT_EQ(maps[k]->rows, 741);
    ASSERT_EQ(zMapFill(maps[k].get(), m.m), 1);
  }
  for (int i = 0; i < maps[0]->rows; ++i)
    for (int j = 0; j < maps[0]->columns; ++j) ASSERT_EQ(maps[1]->heights[i][j], maps[0]->heights[i][j]);
  EXPECT_GT(checkAgainstReference(maps[1].get(), mesh.tris, -10000, 10000).over, 2000);
}

// Further models count (the probe rises onto a block standing on the field);
// the model given is left as it was; the tool override in place before the
// filling is back afterwards; steep walls and a node on a vertical face's top
// edge find the top.
TEST(ZMap, FillTakesFurtherModelsAndLeavesTheModel) {
  Threads team;
  const Field f{1.0, 0.0, 1.0, 1.0};  // a level floor at 1
  const Mesh floor = fieldMesh(f, 0, 0, 8, 8, 1.0);
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    fillModel(m.m, floor, kind);
    // a box from (2, 2) to (4, 5), 3 high: its top face and its four walls
    const heightref::Pt b[8] = {{2, 2, 1}, {4, 2, 1}, {4, 5, 1}, {2, 5, 1}, {2, 2, 4}, {4, 2, 4}, {4, 5, 4}, {2, 5, 4}};
    const int faces[6][4] = {{4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {0, 3, 2, 1}};
    std::vector<heightref::Tri> box;
    for (const auto& q : faces) {
      box.push_back({b[q[0]], b[q[1]], b[q[2]]});
      box.push_back({b[q[0]], b[q[2]], b[q[3]]});
    }
    surftest::ModelHolder sub(kSurfKindTriangles);
    surftest::fillTriangles(sub.m, triangles(box));
    SurfaceSubModel node = surftest::subModelOf(sub.m, *m->tool);
    m->subModels = &node;
    m->step = 7.0;
    m->tolerance = 0.001;
    m->clearanceMode = 1;
    m->clearance = 0.25;
    m->tool->type = kToolFlat;
    m->tool->cornerRadius = 0.5;  // a flat end whose corner radius a path run would clear
    const SurfaceModel before = *m.m;
    const ToolShape toolBefore = *m->tool;

    ToolShape other{};
    other.type = kToolTorus;
    other.radius = 2.0;
    other.cornerRadius = 0.5;
    surfCalcSetTool(1, &other);
    ZMapPtr z(zMapCreate(0.5, Vec3{0, 0, 0}, Vec3{8, 8, 0}));
    ASSERT_EQ(zMapFill(z.get(), m.m), 1);
    ToolShape after{};
    EXPECT_EQ(surfCalcGetTool(&after), 1);
    EXPECT_EQ(after.type, kToolTorus);
    EXPECT_EQ(after.radius, 2.0);
    surfPathResetRun();

    std::vector<heightref::Tri> all = floor.tris;
    all.insert(all.end(), box.begin(), box.end());
    EXPECT_EQ(checkAgainstReference(z.get(), all, -10000, 10000).over, 17 * 17);
    EXPECT_EQ(z->heights[4][4], 4.0);   // on the box's corner
    EXPECT_EQ(z->heights[10][8], 4.0);  // on its far edge
    EXPECT_EQ(z->heights[11][8], 1.0);  // beside it
    EXPECT_EQ(m->step, before.step);
    EXPECT_EQ(m->tolerance, before.tolerance);
    EXPECT_EQ(m->clearance, before.clearance);
    EXPECT_EQ(m->guide, before.guide);
    EXPECT_EQ(m->boundary, before.boundary);
    EXPECT_EQ(m->boxMin.z, before.boxMin.z);
    EXPECT_EQ(m->tool->cornerRadius, toolBefore.cornerRadius);
    // a z-map of one row (its guides have no length) and one of one column
    ZMapPtr row(zMapCreate(0.5, Vec3{0, 3, 0}, Vec3{8, 3, 0}));
    ZMapPtr column(zMapCreate(0.5, Vec3{3, 0, 0}, Vec3{3, 8, 0}));
    ASSERT_EQ(row->rows, 1);
    ASSERT_EQ(column->columns, 1);
    ASSERT_EQ(zMapFill(row.get(), m.m), 1);
    ASSERT_EQ(zMapFill(column.get(), m.m), 1);
    for (int j = 0; j < 17; ++j) {
      EXPECT_NEAR(row->heights[0][j], j >= 4 && j <= 8 ? 4.0 : 1.0, 1e-12) << j;
      EXPECT_NEAR(column->heights[j][0], j >= 4 && j <= 10 ? 4.0 : 1.0, 1e-12) << j;
    }
    m->subModels = nullptr;
  }
}

// Failures: a null z-map or model; no memory at any allocation of the filling
// (every node then holds the gap height or its true height, nothing else); a
// host stop on an element model (the triangle calculator polls none); a step
// below 1e-5 fills nothing.
TEST(ZMap, FillFailures) {
  Threads team;
  const Field f{2.0, 0.5, 1.5, 2.5};
  const Mesh mesh = fieldMesh(f, 0, 0, 4, 6, 0.5);
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    SCOPED_TRACE(kind);
    surftest::ModelHolder m(kind);
    fillModel(m.m, mesh, kind);
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    ZMapPtr z(zMapCreate(0.5, Vec3{0, 0, 0}, Vec3{2, 3, 0}));
    ASSERT_TRUE(z);
    EXPECT_EQ(zMapFill(z.get(), nullptr), -1);
    EXPECT_EQ(zMapFill(nullptr, m.m), -1);
    int failures = 0;
    for (long budget = 0;; ++budget) {
      ASSERT_LT(budget, 2000);
      memTestFailAfter(budget);
      const int r = zMapFill(z.get(), m.m);
      memTestFailAfter(-1);
      ASSERT_TRUE(r == 1 || r == -1) << r;
      for (int i = 0; i < z->rows; ++i)
        for (int j = 0; j < z->columns; ++j) {
          double h;
          ASSERT_TRUE(heightref::highestAt(mesh.tris, j * 0.5, i * 0.5, &h));
          const double got = z->heights[i][j];
          if (r == 1 || got != m->zMin - 1.0) {
            EXPECT_NEAR(got, h, 1e-9) << budget << " " << i << " " << j;
          }
        }
      if (r == 1) break;
      ++failures;
    }
    EXPECT_GT(failures, 5);
    signalSetPoll([] { return 1; });
    EXPECT_EQ(zMapFill(z.get(), m.m), kind == kSurfKindTriangles ? 1 : -2);
    signalSetPoll(nullptr);
    ToolShape t{};
    EXPECT_EQ(surfCalcGetTool(&t), 0) << "the override is off again";
  }
  SurfaceModel model;
  surfModelInit(&model, kSurfKindTriangles);
  model.zMin = -3.5;
  ZMapPtr empty(zMapCreate(0.0, Vec3{0, 0, 0}, Vec3{2, 1, 0}));
  EXPECT_EQ(zMapFill(empty.get(), &model), 1);
  EXPECT_EQ(empty->lowestHeight, -10000.0);
  // a model without a tool or geometry: every node beside the part
  ZMapPtr bare(zMapCreate(0.5, Vec3{0, 0, 0}, Vec3{2, 1, 0}));
  EXPECT_EQ(zMapFill(bare.get(), &model), 1);
  EXPECT_EQ(bare->lowestHeight, -3.5);
  for (int i = 0; i < bare->rows; ++i)
    for (int j = 0; j < bare->columns; ++j) EXPECT_EQ(bare->heights[i][j], -3.5);
}

// ---- walls exactly under the nodes, far out --------------------------------------

// A vertical wall 2 high standing exactly on a node line (or `shift` beside
// it), near the origin and 1e7 and 1e8 away: the nodes on the line read its
// top as long as the shift lies within a rounding of the position (nodes
// worked out along a column come out a few units in the last place off), and
// nothing (zMin) once it is truly farther than the reach, at every scale; every
// other node reads zMin. Walls along a column (one of them filled also on 2, 8
// and 16 threads: a column of 4097 nodes takes up to 16) and along a row; the
// model's tool a ball or itself a point probe, with and without a bucket grid.
TEST(ZMap, FillReadsAWallOnANodeLineFarOut) {
  struct Case {
    double offset;
    double shift;   // the wall's distance from the node line
    bool inUlps;    // shift in units in the last place of the offset
    bool reached;
  };
  const Case cases[] = {
      {0.0, 0.0, false, true},  {0.0, 3e-9, false, false}, {0.0, -3e-9, false, false},
      {1e7, 0.0, false, true},  {1e7, 8, true, true},      {1e7, 1e-6, false, false},
      {1e8, 0.0, false, true},  {1e8, -8, true, true},     {1e8, 1e-5, false, false},
  };
  const double zMin = -1.0;
  for (const Case& c : cases) {
    const double O = c.offset;
    const double ulp = O > 0 ? std::nextafter(O, HUGE_VAL) - O : 0.0;
    const double shift = c.inUlps ? c.shift * ulp : c.shift;
    for (bool alongColumn : {true, false}) {
      // the wall stands at x = O + 1 + shift over y from O to O + L (or the
      // same turned about the diagonal), the nodes' middle line at x = O + 1;
      // the teams on one case, a column of 4097 nodes (a row of 5 nodes runs
      // on one thread anyway)
      const bool teams = alongColumn && O == 1e7 && shift == 0.0;
      const double L = teams ? 1024.0 : 16.0, step = teams ? 0.25 : 0.5;
      auto pt = [&](double across, double along, double z) {
        return alongColumn ? Vec3{across, along, z} : Vec3{along, across, z};
      };
      const double X = O + 1 + shift;
      const std::vector<Triangle3> wall = {Triangle3{{pt(X, O, 0), pt(X, O + L, 0), pt(X, O + L, 2)}},
                                           Triangle3{{pt(X, O, 0), pt(X, O + L, 2), pt(X, O, 2)}}};
      for (int variant = 0; variant < 4; ++variant) {
        const bool grid = variant % 2 == 1, probeTool = variant >= 2;
        SCOPED_TRACE(testing::Message() << "offset " << O << ", shift " << shift << (alongColumn ? ", column" : ", row")
                                        << (grid ? ", grid" : "") << (probeTool ? ", probe tool" : ""));
        surftest::ModelHolder m(kSurfKindTriangles);
        if (probeTool) {
          *m->tool = ToolShape{};
          m->tool->type = kToolFlat;
        }
        surftest::fillTriangles(m.m, wall);
        m->zMin = zMin;
        m->zMax = 10.0;
        if (grid) {
          ASSERT_EQ(surfModelBuildGrids(m.m), 1);
        }
        for (int threads : {1, 2, 8, 16}) {
          if (threads > 1 && !(teams && variant == 3)) break;
          Threads team(threads);
          // the teams over the line's own column only
          const double side = teams ? 0.0 : 2 * step;
          ZMapPtr z(zMapCreate(step, pt(O + 1 - side, O, 0), pt(O + 1 + side, O + L, 0)));
          ASSERT_TRUE(z);
          ASSERT_EQ(zMapFill(z.get(), m.m), 1);
          int wrong = 0, read = 0;
          for (int i = 0; i < z->rows; ++i)
            for (int j = 0; j < z->columns; ++j) {
              const bool onLine = (alongColumn ? j : i) * step == side;
              const double want = onLine && c.reached ? 2.0 : zMin;
              wrong += z->heights[i][j] != want;
              read += z->heights[i][j] == 2.0;
            }
          EXPECT_EQ(wrong, 0) << threads << " threads, " << read << " nodes read the top";
        }
      }
    }
  }
}

// ---- brute force over hostile meshes ---------------------------------------------

// The highest z of a triangle soup over (x, y), worked in long double on its
// own: a face whose plan holds the point (barycentric coordinates at least
// -slack), an edge or corner whose plan passes within `reach` (a vertical
// edge gives its top). With slack and reach 0 only what lies exactly under the
// point counts; with a small slack whatever a rounding could put there.
bool bruteHighest(const std::vector<Triangle3>& tris, double px, double py, long double slack,
                  long double reach, double* out) {
  typedef long double L;
  bool found = false;
  L best = 0;
  auto offer = [&](L z) {
    if (z != z) return;
    if (!found || z > best) best = z;
    found = true;
  };
  const L x = px, y = py;
  for (const Triangle3& t : tris) {
    const L ax = t.p[0].x, ay = t.p[0].y, az = t.p[0].z;
    const L bx = t.p[1].x, by = t.p[1].y, bz = t.p[1].z;
    const L cx = t.p[2].x, cy = t.p[2].y, cz = t.p[2].z;
    const L area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    if (area != 0) {
      const L u = ((bx - x) * (cy - y) - (cx - x) * (by - y)) / area;
      const L v = ((cx - x) * (ay - y) - (ax - x) * (cy - y)) / area;
      const L w = 1 - u - v;
      if (u >= -slack && v >= -slack && w >= -slack) offer(u * az + v * bz + w * cz);
    }
    const L P[3][3] = {{ax, ay, az}, {bx, by, bz}, {cx, cy, cz}};
    for (int k = 0; k < 3; ++k) {
      const L* a = P[k];
      const L* b = P[(k + 1) % 3];
      const L ex = b[0] - a[0], ey = b[1] - a[1], l2 = ex * ex + ey * ey;
      if (l2 == 0) {
        if (std::hypot(x - a[0], y - a[1]) <= reach) offer(std::max(a[2], b[2]));
        continue;
      }
      L s = ((x - a[0]) * ex + (y - a[1]) * ey) / l2;
      s = std::min<L>(1, std::max<L>(0, s));
      if (std::hypot(x - (a[0] + s * ex), y - (a[1] + s * ey)) <= reach) {
        offer(a[2] + s * (b[2] - a[2]));
        // within the reach the face may rise by its slope times the reach
        // (up to its top corner): a steep sliver's whole height
        if (reach > 0) {
          const L top = std::max({az, bz, cz});
          const L rise = area != 0 ? std::hypot((by - ay) * (cz - az) - (cy - ay) * (bz - az),
                                                (cx - ax) * (bz - az) - (bx - ax) * (cz - az)) /
                                         std::fabs(area) * 2 * reach
                                   : top;
          offer(std::min(top, a[2] + s * (b[2] - a[2]) + rise));
        }
      }
    }
  }
  if (found) *out = double(best);
  return found;
}

// Random soups of every hostile family, filled as triangle models with and
// without a bucket grid: every node lies between what lies exactly under it
// and what lies within a rounding of it (zMin where nothing does), never NaN.
TEST(ZMap, FillMatchesABruteForceOnHostileMeshes) {
  Threads team;
  enum Family { kRandom, kLattice, kWalls, kNearWalls, kCoincident, kTiny, kHuge, kNaN, kNaNz };
  struct Case {
    const char* what;
    Family family;
    double scale, offset, step;
  };
  const Case cases[] = {
      {"random triangles", kRandom, 1.0, 0.0, 0.5},
      {"vertices on the nodes (shared edges, corners)", kLattice, 1.0, 0.0, 0.5},
      {"vertices on the nodes, step not a binary fraction", kLattice, 1.0, 0.0, 0.3},
      {"vertical walls on node lines", kWalls, 1.0, 0.0, 0.5},
      {"walls leaning by 1e-12", kNearWalls, 1.0, 0.0, 0.5},
      {"coincident vertices", kCoincident, 1.0, 0.0, 0.5},
      {"tiny", kLattice, 1e-4, 0.0, 0.5e-4},
      {"huge offset", kLattice, 1.0, 1e6, 0.5},
      {"huge offset, walls", kWalls, 1.0, 1e6, 0.5},
      {"offset 1e7, walls", kWalls, 1.0, 1e7, 0.5},
      {"offset 1e8, walls", kWalls, 1.0, 1e8, 0.5},
      {"huge scale", kRandom, 1e5, 0.0, 0.5e5},
      {"a NaN in a corner's plan", kNaN, 1.0, 0.0, 0.5},
      {"NaN heights in corners, sorted highest first by the model's sort", kNaNz, 1.0, 0.0, 0.5},
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : cases) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(testing::Message() << c.what << " seed " << seed);
      TestRng rng(seed * 7919 + uint64_t(c.family));
      const double h = c.step;  // lattice spacing of snapped vertices
      auto snap = [&](double lo, double hi) { return h * std::floor(rng.uniform(lo, hi) / h); };
      auto planPt = [&](bool lattice) {
        return lattice ? Vec2{snap(0, 8 * c.scale), snap(0, 8 * c.scale)}
                       : Vec2{rng.uniform(0, 8 * c.scale), rng.uniform(0, 8 * c.scale)};
      };
      std::vector<Triangle3> tris;
      std::vector<Triangle3> clean;  // the soup without its NaN triangle
      for (int k = 0; k < 24; ++k) {
        const double z0 = rng.uniform(-2, 2) * c.scale, z1 = rng.uniform(-2, 2) * c.scale,
                     z2 = rng.uniform(-2, 2) * c.scale;
        Triangle3 t{};
        const bool lattice = c.family != kRandom;
        Vec2 a = planPt(lattice), b = planPt(lattice), d = planPt(lattice);
        if (c.family == kWalls || c.family == kNearWalls) {
          // a vertical triangle over a segment along a node line (x or y
          // fixed), two corners on one vertical or three collinear in plan
          if (k % 2) b = a; else b.x = a.x;
          d.x = a.x;
          if (k % 4 == 3) std::swap(a.x, a.y), std::swap(b.x, b.y), std::swap(d.x, d.y);
          if (c.family == kNearWalls) d.x += (k % 3 - 1) * 1e-12, b.y += 1e-12;
        }
        if (c.family == kCoincident && k % 3 == 0) b = a;
        if (c.family == kCoincident && k % 6 == 0) d = a;
        t.p[0] = Vec3{a.x + c.offset, a.y + c.offset, z0};
        t.p[1] = Vec3{b.x + c.offset, b.y + c.offset, z1};
        t.p[2] = Vec3{d.x + c.offset, d.y + c.offset, z2};
        if (c.family == kCoincident && k % 5 == 1) t.p[1] = t.p[0];
        clean.push_back(t);
        tris.push_back(t);
      }
      if (c.family == kNaN) {
        tris[3].p[seed % 3].x = nan;
        tris[7].p[(seed + 1) % 3].y = nan;
        clean.erase(clean.begin() + 7), clean.erase(clean.begin() + 3);
      }
      if (c.family == kNaNz) {
        // a NaN height in the first, second or third corner of every fifth
        // triangle: the sort by highest corner meets tops that compare with
        // nothing
        for (int k = 20; k >= 0; k -= 5) {
          tris[k].p[(k / 5 + seed) % 3].z = nan;
          clean.erase(clean.begin() + k);
        }
      }
      bool modelOrder = false;  // the soup sorted by the model's own sort
      if (c.family == kNaN || c.family == kNaNz) {
        tris = surftest::sortedByTheModelSort(tris);
        modelOrder = true;
      }
      std::vector<double> withoutGrid;  // the heights of the last fill without a grid
      // what lies exactly under each node and within a rounding of it (zMin
      // where nothing does); whether only an edge or corner lies under it
      struct Bounds {
        double strict, loose;
        bool under, exactEdge;
      };
      std::vector<Bounds> brute;
      for (int variant = 0; variant < 4; ++variant) {
        const bool grid = variant % 2 == 1;
        // the model's own tool a point probe too (the candidate strip and the
        // grid then reach no farther than the probe), over the walls
        const bool probeTool = variant >= 2;
        if (probeTool && c.family != kWalls) continue;
        SCOPED_TRACE(testing::Message() << (grid ? "grid" : "no grid") << (probeTool ? ", probe tool" : ""));
        surftest::ModelHolder m(kSurfKindTriangles);
        if (probeTool) {
          *m->tool = ToolShape{};
          m->tool->type = kToolFlat;
        }
        surftest::fillTriangles(m.m, tris, modelOrder);
        m->zMin = -1e6;
        m->zMax = 1e6;
        if (grid) {
          ASSERT_EQ(surfModelBuildGrids(m.m), 1);
        }
        const Vec3 lo{c.offset - h, c.offset - h, 0}, hi{c.offset + 8 * c.scale + h, c.offset + 8 * c.scale + h, 0};
        ZMapPtr z(zMapCreate(c.step, lo, hi));
        ASSERT_TRUE(z);
        ASSERT_EQ(zMapFill(z.get(), m.m), 1);
        const long double reach = 1e-7L * (c.scale + c.offset);
        // the brute force once per node, for every variant
        if (brute.empty()) {
          for (int i = 0; i < z->rows; ++i)
            for (int j = 0; j < z->columns; ++j) {
              const double x = z->x0 + j * z->step, y = z->y0 + i * z->step;
              Bounds b;
              b.strict = b.loose = m->zMin;
              b.under = bruteHighest(clean, x, y, 0, 0, &b.strict);
              bruteHighest(clean, x, y, 1e-9L, reach, &b.loose);
              double faceOnly;
              b.exactEdge = b.under && (!bruteHighest(clean, x, y, 0, -1, &faceOnly) || faceOnly < b.strict);
              brute.push_back(b);
            }
        }
        ASSERT_EQ(brute.size(), size_t(z->rows) * size_t(z->columns));
        int over = 0, exactEdges = 0;
        for (int i = 0; i < z->rows; ++i)
          for (int j = 0; j < z->columns; ++j) {
            const double x = z->x0 + j * z->step, y = z->y0 + i * z->step, got = z->heights[i][j];
            const Bounds& b = brute[size_t(i) * size_t(z->columns) + size_t(j)];
            const double strict = b.strict, loose = b.loose;
            const bool under = b.under;
            ASSERT_FALSE(std::isnan(got)) << "node " << i << ", " << j;
            // far out a node's plan position rounds by a few units in the
            // last place, and along an edge of the lattice (at least h long,
            // rising at most 4 scale) its height by that times the slope
            const double tol = 1e-9 * (c.scale + std::fabs(strict)) + 4.0 * c.scale / h * 8 * DBL_EPSILON * c.offset;
            EXPECT_GE(got, strict - tol) << "node " << i << ", " << j << " at " << x << ", " << y;
            EXPECT_LE(got, std::max(loose, double(m->zMin)) + tol) << "node " << i << ", " << j;
            over += under;
            exactEdges += b.exactEdge;
          }
        EXPECT_GT(over, 20);
        if (c.family == kWalls) {
          EXPECT_GT(exactEdges, 0);
        }
        // the grid and the guide's candidate strip only choose what is
        // dropped on: the same heights either way
        std::vector<double> heights;
        for (int i = 0; i < z->rows; ++i) heights.insert(heights.end(), z->heights[i], z->heights[i] + z->columns);
        if (grid) {
          EXPECT_TRUE(heights == withoutGrid);
        } else {
          withoutGrid = heights;
        }
      }
    }
  }
}

}  // namespace
