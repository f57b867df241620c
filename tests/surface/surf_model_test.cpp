// Surface model records: lifetime, copies, tools and allowances, taper values,
// grids and the two models of the flank computation.
#include "surface/surf_model.h"

#include "framework/mem.h"
#include "surface/box_tree.h"
#include "surface/bucket_grid.h"

#include "model_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <vector>

namespace {

using surftest::ModelHolder;

struct FailGuard {
  ~FailGuard() { memTestFailAfter(-1); }
};

ToolShape tool(int16_t type, double radius, double corner) {
  ToolShape t{};
  t.type = type;
  t.radius = radius;
  t.cornerRadius = corner;
  return t;
}

// A further model node with its own tool, sharing the geometry of `source`.
SurfaceSubModel* subOf(const SurfaceModel* source, ToolShape t) {
  SurfaceSubModel* s = static_cast<SurfaceSubModel*>(memAllocZero(sizeof(SurfaceSubModel)));
  s->kind = source->kind;
  s->triangles = source->triangles;
  s->elements = source->elements;
  s->elementCount = source->elementCount;
  s->elemBoxMin = source->elemBoxMin;
  s->elemBoxMax = source->elemBoxMax;
  s->boxMin = source->boxMin;
  s->boxMax = source->boxMax;
  s->tool = t;
  return s;
}

std::vector<Triangle3> squarePlate(double size, double z) {
  return {Triangle3{{{0, 0, z}, {size, 0, z}, {size, size, z}}},
          Triangle3{{{0, 0, z}, {size, size, z}, {0, size, z}}}};
}

}  // namespace

TEST(SurfModel, InitSetsKindStepAndTolerance) {
  SurfaceModel m;
  std::memset(&m, 0x5a, sizeof m);
  EXPECT_EQ(surfModelInit(&m, 5), &m);
  EXPECT_EQ(m.kind, 5);
  EXPECT_EQ(m.step, 1.0);
  EXPECT_EQ(m.tolerance, 0.008);
  EXPECT_EQ(m.zMin, 0.0);
  EXPECT_EQ(m.zMax, 0.0);
  EXPECT_EQ(m.tool, nullptr);
  EXPECT_EQ(m.grid, nullptr);
  EXPECT_EQ(m.subModels, nullptr);
  EXPECT_EQ(m.presorted, nullptr);
  EXPECT_EQ(surfModelIsEmpty(&m), 1);
}

TEST(SurfModel, CopySharesGeometryAndOwnsToolAndNodes) {
  ModelHolder m;
  surftest::fillTriangles(m.m, squarePlate(10, 0));
  m->tolerance = 0.02;
  m->subModels = subOf(m.m, tool(kToolFlat, 2, 0));
  m->subModels->next = subOf(m.m, tool(kToolTorus, 3, 1));
  SurfaceModel* copy = surfModelCopy(m.m);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->triangles, m->triangles);
  EXPECT_EQ(copy->elemBoxMin, m->elemBoxMin);
  EXPECT_EQ(copy->tolerance, 0.02);
  ASSERT_NE(copy->tool, m->tool);
  copy->tool->radius = 7;
  EXPECT_EQ(m->tool->radius, 1.0);
  ASSERT_NE(copy->subModels, m->subModels);
  EXPECT_EQ(copy->subModels->tool.type, kToolFlat);
  ASSERT_NE(copy->subModels->next, nullptr);
  EXPECT_EQ(copy->subModels->next->tool.type, kToolTorus);
  EXPECT_EQ(copy->subModels->next->next, nullptr);
  EXPECT_EQ(copy->subModels->triangles, m->triangles);
  surfModelFree(copy);  // the geometry stays with the source
  EXPECT_EQ(m->triangles->count, 2);
  // Out of memory at any step: nothing is returned and nothing kept.
  FailGuard guard;
  for (long n = 0; n < 3; ++n) {
    memTestFailAfter(n);
    EXPECT_EQ(surfModelCopy(m.m), nullptr) << n;
  }
  memTestFailAfter(-1);
  surfModelFreeNodes(m.m);
}

TEST(SurfModel, FreeGeometryReleasesModelAndFurtherModels) {
  ModelHolder m;
  surftest::fillTriangles(m.m, squarePlate(10, 0));
  ModelHolder other;
  surftest::fillTriangles(other.m, squarePlate(5, 1));
  SurfaceSubModel* sub = subOf(other.m, tool(kToolBall, 1, 1));
  other->triangles = nullptr;  // handed over to the further model
  other->elemBoxMin = other->elemBoxMax = nullptr;
  m->subModels = sub;
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  ASSERT_NE(sub->grid, nullptr);
  EXPECT_EQ(surfModelIsEmpty(m.m), 0);
  surfModelFreeGeometry(m.m);
  EXPECT_EQ(m->triangles, nullptr);
  EXPECT_EQ(m->elemBoxMin, nullptr);
  EXPECT_EQ(m->elemBoxMax, nullptr);
  EXPECT_EQ(m->grid, nullptr);
  EXPECT_EQ(m->subModels, nullptr);
  EXPECT_NE(m->tool, nullptr);
  EXPECT_EQ(surfModelIsEmpty(m.m), 1);
}

TEST(SurfModel, IsEmptyLooksAtFurtherModels) {
  ModelHolder host(kSurfKindElements);
  EXPECT_EQ(surfModelIsEmpty(host.m), 1);
  ModelHolder other(kSurfKindElements);
  surftest::fillFacets(other.m, {surftest::facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0})});
  host->subModels = subOf(other.m, tool(kToolBall, 1, 1));
  EXPECT_EQ(surfModelIsEmpty(host.m), 0);
  host->subModels->elementCount = 0;
  EXPECT_EQ(surfModelIsEmpty(host.m), 1);
  surfModelFreeNodes(host.m);
}

// ---- tools ----------------------------------------------------------------------

TEST(ToolShape, RetypeRule) {
  struct Case {
    double radius, corner;
    int16_t type;
  } cases[] = {{5, 5, kToolBall},   {5, 4.999995, kToolBall}, {5, 0.000005, kToolFlat},
               {5, 0, kToolFlat},   {5, 2, kToolTorus},       {5, 4.9999, kToolTorus},
               {0, 0, kToolBall}};
  for (const Case& c : cases) {
    ToolShape t = tool(kToolCone, c.radius, c.corner);
    toolShapeRetype(&t);
    EXPECT_EQ(t.type, c.type) << c.radius << " " << c.corner;
  }
}

TEST(ToolShape, AddRadiusKeepsOnlySumsAbove1e5) {
  ModelHolder m;
  *m->tool = tool(kToolBall, 5, 5);
  m->tool->shaftDiameter = 20;
  ModelHolder other;
  m->subModels = subOf(other.m, tool(kToolFlat, 2, 0));
  m->subModels->tool.shaftDiameter = 8;
  EXPECT_EQ(surfModelAddRadius(m.m, 1), 1);
  EXPECT_EQ(m->tool->radius, 6);
  EXPECT_EQ(m->tool->type, kToolBall);  // no re-typing
  EXPECT_EQ(m->subModels->tool.radius, 3);
  EXPECT_EQ(m->tool->shaftDiameter, 20);
  // Down to 1e-5 or below: the radius stays, the shaft still shrinks by 2|x|.
  EXPECT_EQ(surfModelAddRadius(m.m, -6), 0);
  EXPECT_EQ(m->tool->radius, 6);
  EXPECT_EQ(m->subModels->tool.radius, 3);
  EXPECT_EQ(m->tool->shaftDiameter, 8);
  EXPECT_EQ(m->subModels->tool.shaftDiameter, -4);
  EXPECT_EQ(surfModelAddRadius(m.m, -2.5), 1);
  EXPECT_EQ(m->tool->radius, 3.5);
  EXPECT_EQ(m->subModels->tool.radius, 0.5);
  surfModelFreeNodes(m.m);
}

TEST(ToolShape, AddRadiusRetypeAndCornerRadius) {
  ModelHolder m;
  *m->tool = tool(kToolBall, 5, 5);
  m->tool->shaftDiameter = 20;
  ModelHolder other;
  m->subModels = subOf(other.m, tool(kToolTorus, 3, 1));
  EXPECT_EQ(surfModelAddRadiusRetype(m.m, 1), 1);
  EXPECT_EQ(m->tool->type, kToolTorus);  // radius 6, corner 5
  EXPECT_EQ(m->tool->shaftDiameter, 20);
  EXPECT_EQ(m->subModels->tool.radius, 4);
  EXPECT_EQ(m->subModels->tool.type, kToolTorus);
  // Corner radius: the model's own is clamped at 0, a further model's is not.
  surfModelAddCornerRadius(m.m, -6);
  EXPECT_EQ(m->tool->cornerRadius, 0);
  EXPECT_EQ(m->tool->type, kToolFlat);
  EXPECT_EQ(m->subModels->tool.cornerRadius, -5);
  EXPECT_EQ(m->subModels->tool.type, kToolTorus);
  surfModelAddCornerRadius(m.m, 6);
  EXPECT_EQ(m->tool->type, kToolBall);  // corner 6 = radius 6
  EXPECT_EQ(m->subModels->tool.cornerRadius, 1);
  EXPECT_EQ(m->subModels->tool.type, kToolTorus);  // radius 4, corner 1
  surfModelFreeNodes(m.m);
}

TEST(ToolShape, ZeroRadiusToolIsNoBallByCornerChange) {
  ModelHolder m;
  *m->tool = tool(kToolFlat, 0, 0.5);
  surfModelAddCornerRadius(m.m, -0.5);  // corner 0 = radius 0, but radius below 1e-5
  EXPECT_EQ(m->tool->type, kToolFlat);
}

TEST(ToolShape, TipOffsetAndClearTaperReachEveryTool) {
  ModelHolder m;
  ModelHolder other;
  ToolShape t = tool(kToolBall, 3, 3);
  t.taperHeight = 20;
  t.shaftDiameter = 10;
  t.chamferLength = 4;
  t.taperAngle = 5;
  t.taperOn = 1;
  *m->tool = t;
  m->subModels = subOf(other.m, t);
  surfModelSetTipOffset(m.m, 0.25);
  surfModelClearTaper(m.m);
  for (const ToolShape* s : {m->tool, &m->subModels->tool}) {
    EXPECT_EQ(s->tipOffset, 0.25);
    EXPECT_EQ(s->taperHeight, 0);
    EXPECT_EQ(s->shaftDiameter, 0);
    EXPECT_EQ(s->chamferLength, 0);
    EXPECT_EQ(s->taperAngle, 0);
    EXPECT_EQ(s->taperOn, 0);
    EXPECT_EQ(s->radius, 3);
  }
  surfModelFreeNodes(m.m);
}

// The taper cone leaves the corner arc at its tangent point and reaches the top
// height on a line at the taper angle: the line touches the arc's circle.
TEST(ToolShape, TaperValuesFormATangentCone) {
  // Hand values: ball of radius 3, 10 degrees, taper up to 20.
  ToolShape ball = tool(kToolBall, 3, 3);
  ball.taperAngle = 10;
  ball.taperHeight = 20;
  ball.taperOn = 1;
  TaperParams p = toolTaperValues(&ball);
  EXPECT_EQ(p.on, 1);
  EXPECT_EQ(p.angleDeg, 10);
  EXPECT_EQ(p.height, 20);
  EXPECT_EQ(p.topHeight, 20);
  EXPECT_NEAR(p.tangentHeight, -0.520944533000791, 1e-12);
  EXPECT_NEAR(p.tangentRadius, 2.954423259036624, 1e-12);
  EXPECT_NEAR(p.topRadius, 6.572819449826534, 1e-12);
  EXPECT_NEAR(p.growth, 6.572819449826534 - 3, 1e-12);
  struct Case {
    ToolShape t;
    double arcCentre, arc;
  } cases[] = {{tool(kToolBall, 4, 4), 0, 4}, {tool(kToolTorus, 5, 1.5), 3.5, 1.5},
               {tool(kToolFlat, 5, 0), 5, 0}};
  for (Case c : cases) {
    c.t.taperAngle = 7;
    c.t.taperHeight = 15;
    TaperParams q = toolTaperValues(&c.t);
    double a = 7 * M_PI / 180;
    // Distance from the arc centre (arcCentre, 0) to the cone line through the
    // tangent point with direction (sin a, cos a).
    double dx = q.tangentRadius - c.arcCentre, dz = q.tangentHeight;
    EXPECT_NEAR(std::fabs(dx * std::cos(a) - dz * std::sin(a)), c.arc, 1e-12);
    EXPECT_NEAR(q.topRadius - q.tangentRadius, std::tan(a) * (15 - q.tangentHeight), 1e-12);
    EXPECT_NEAR(q.growth, q.topRadius - c.t.radius, 1e-12);
  }
}

TEST(ToolShape, TaperParamsAreKeptPerThread) {
  ToolShape a = tool(kToolFlat, 5, 0), b = tool(kToolFlat, 2, 0);
  a.taperAngle = b.taperAngle = 5;
  a.taperHeight = 10;
  b.taperHeight = 30;
  double growth[2] = {0, 0};
  int team = 1;
#pragma omp parallel num_threads(2)
  {
    int t = omp_get_thread_num();
    toolTaperCompute(t == 0 ? &a : &b);
#pragma omp barrier
    growth[t] = toolTaperParams()->growth;
    if (t == 0) team = omp_get_num_threads();
  }
  EXPECT_NEAR(growth[0], toolTaperValues(&a).growth, 1e-15);
  if (team == 2) {
    EXPECT_NEAR(growth[1], toolTaperValues(&b).growth, 1e-15);
  }
  toolTaperCompute(&b);
  EXPECT_NEAR(toolTaperParams()->growth, toolTaperValues(&b).growth, 1e-15);
}

// ---- grids ------------------------------------------------------------------------

namespace {

// A large thin base plate of 100 x 100 and a small triangle in its middle.
void plateWithMarker(SurfaceModel* m) {
  std::vector<Triangle3> tris = squarePlate(100, 0);
  tris.push_back(Triangle3{{{50, 50, 1}, {50.5, 50, 1}, {50, 50.5, 1}}});
  surftest::fillTriangles(m, tris);  // the marker is highest: index 0
}

bool cellHasMarker(const BucketGrid* g, double x, double y) {
  const BucketCell* c = bucketGridCell(g, x, y);
  for (int i = 0; i < c->count; ++i)
    if (c->indices[i] == 0) return true;
  return false;
}

}  // namespace

TEST(SurfModelGrids, MarginIsTheToolReach) {
  struct Case {
    double radius, shaft, taperAngle;
    double reachesAt, missesAt;  // x of cells that do and do not hold the marker
  } cases[] = {{2, 0, 0, 50 - 1.9, 50 - 12},   // margin 2
               {2, 30, 0, 50 - 14.5, 50 - 25},  // half the shaft: 15
               {2, 0, 45, 50 - 9, 50 - 20}};    // taper growth 8.x
  for (const Case& c : cases) {
    ModelHolder m;
    plateWithMarker(m.m);
    *m->tool = tool(kToolFlat, c.radius, 0);
    m->tool->shaftDiameter = c.shaft;
    if (c.taperAngle > 0) {
      m->tool->taperOn = 1;
      m->tool->taperAngle = c.taperAngle;
      m->tool->taperHeight = 8;
    }
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    ASSERT_NE(m->grid, nullptr);
    EXPECT_TRUE(cellHasMarker(m->grid, c.reachesAt, 50)) << c.shaft;
    EXPECT_FALSE(cellHasMarker(m->grid, c.missesAt, 50)) << c.shaft;
  }
}

TEST(SurfModelGrids, FurtherModelsGetTheirOwnGridsAndTaperEndsOnTheMainTool) {
  ModelHolder m;
  plateWithMarker(m.m);
  *m->tool = tool(kToolFlat, 2, 0);
  m->tool->taperOn = 1;
  m->tool->taperAngle = 10;
  m->tool->taperHeight = 5;
  ModelHolder other;
  surftest::fillTriangles(other.m, squarePlate(10, 3));
  ToolShape big = tool(kToolFlat, 9, 0);
  big.taperOn = 1;
  big.taperAngle = 30;
  big.taperHeight = 40;
  m->subModels = subOf(other.m, big);
  m->subModels->next = subOf(other.m, tool(kToolBall, 1, 1));
  m->subModels->next->triangles = nullptr;  // a further model without geometry
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  EXPECT_NE(m->grid, nullptr);
  EXPECT_NE(m->subModels->grid, nullptr);
  EXPECT_EQ(m->subModels->next->grid, nullptr);
  EXPECT_NEAR(toolTaperParams()->growth, toolTaperValues(m->tool).growth, 1e-15);
  EXPECT_NE(m->subModels->tree, nullptr);
  EXPECT_EQ(m->subModels->next->tree, nullptr);
  bucketGridFree(m->subModels->grid);
  boxTreeFree(m->subModels->tree);
  surfModelFreeNodes(m.m);
}

TEST(SurfModelGrids, CreationAndFillFailures) {
  FailGuard guard;
  // Every element covers the whole model, so every cell of 100 grows once.
  std::vector<Triangle3> tris;
  for (int i = 0; i < 150; ++i) tris.push_back(Triangle3{{{0, 0, double(i)}, {100, 0, 0}, {0, 100, 0}}});
  ModelHolder m;
  surftest::fillTriangles(m.m, tris);
  m->tool->radius = 1;
  // 21 x 22 cells: 2 + 21 + 462 allocations create the grid. A grid that
  // cannot be created fails the build as a failed fill does: a model without
  // its grid would be scanned whole at every point, and the load reported fine.
  memTestFailAfter(10);
  EXPECT_EQ(surfModelBuildGrids(m.m), -1);
  EXPECT_EQ(m->grid, nullptr);
  memTestFailAfter(485);
  EXPECT_EQ(surfModelBuildGrids(m.m), -1);
  EXPECT_EQ(m->grid, nullptr);
  memTestFailAfter(-1);
  EXPECT_EQ(surfModelBuildGrids(m.m), 1);
  EXPECT_NE(m->grid, nullptr);
  // No geometry: no grid.
  ModelHolder empty;
  EXPECT_EQ(surfModelBuildGrids(empty.m), 1);
  EXPECT_EQ(empty->grid, nullptr);
}

TEST(SurfModelGrids, ConeReachGrid) {
  ModelHolder m;
  surftest::fillTriangles(m.m, squarePlate(100, 0));
  m->tool->radius = 3;
  struct Case {
    double length, angle;
    int cells;
  } cases[] = {{10, 0.3, int(100 / (2 * (10 * std::sin(0.3) + 3))) + 1},
               {10, 0.0, int(100 / (2 * (10 * std::sin(0.001) + 3))) + 1},
               {10, 3.0, int(100 / (2 * (10 + 3))) + 1}};  // angle capped at pi/2
  for (const Case& c : cases) {
    BucketGrid* g = surfModelGridForCone(m.m, c.length, c.angle);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->columns, c.cells) << c.angle;
    EXPECT_EQ(g->rows, c.cells) << c.angle;
    EXPECT_EQ(g->cellRows[0][0].capacity, 100);
    bucketGridFree(g);
  }
  // A model 1000 units wide still gets at most 30 columns.
  ModelHolder wide;
  surftest::fillTriangles(wide.m, {Triangle3{{{0, 0, 0}, {1000, 0, 0}, {0, 10, 0}}}});
  wide->tool->radius = 1;
  BucketGrid* g = surfModelGridForCone(wide.m, 1, 0);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->columns, 30);
  EXPECT_EQ(g->rows, 5);  // 10 / 2.002
  bucketGridFree(g);
  ModelHolder empty;
  EXPECT_EQ(surfModelGridForCone(empty.m, 10, 0.3), nullptr);
}

// ---- the two models of the flank computation ----------------------------------------

TEST(SurfModelStatic, LoadValuesAndRunReset) {
  surfaceResetRun();
  for (SurfaceModel* m : {surfModelPart(), surfModelClip()}) {
    EXPECT_EQ(m->kind, kSurfKindElements);
    EXPECT_EQ(m->tool, toolShapeCycle());
    EXPECT_EQ(m->step, 1.0);
    EXPECT_EQ(m->tolerance, 0.005);
    EXPECT_EQ(m->stripStep, 20.0);
    EXPECT_EQ(m->regionCheck, 1);
    EXPECT_EQ(m->zMin, -10000.0);
    EXPECT_EQ(m->zMax, 10000.0);
    EXPECT_EQ(m->elements, nullptr);
    EXPECT_EQ(m->grid, nullptr);
  }
  EXPECT_EQ(toolShapeCycle()->type, kToolFlat);
  EXPECT_EQ(toolShapeCycle()->radius, 5.0);
  // A run changes settings, tool and geometry; the next run starts afresh and
  // nothing the first one loaded is left behind (the leak checker sees it).
  SurfaceModel* part = surfModelPart();
  part->tolerance = 0.1;
  toolShapeCycle()->radius = 2;
  surftest::fillFacets(part, {surftest::facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0})});
  ASSERT_EQ(surfModelBuildGrids(part), 1);
  surfaceResetRun();
  EXPECT_EQ(part->tolerance, 0.005);
  EXPECT_EQ(part->elements, nullptr);
  EXPECT_EQ(part->grid, nullptr);
  EXPECT_EQ(toolShapeCycle()->radius, 5.0);
  // The end of a run releases the geometry it loaded.
  surftest::fillFacets(surfModelClip(), {surftest::facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0})});
  surfModelReleaseStatic();
  EXPECT_EQ(surfModelClip()->elements, nullptr);
  EXPECT_EQ(surfModelClip()->elementCount, 0);
}
