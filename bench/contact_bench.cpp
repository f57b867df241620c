// Axial contact kernels: one triangle lift per call, for each tool shape, over a
// table of random triangles around a tilted axis; the drop kernels over the
// same table; and the cone test over a model with its grid.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "framework/mem.h"
#include "surface/bucket_grid.h"
#include "surface/contact.h"
#include "surface/surf_model.h"
#include "support/rng.h"

namespace {

using Rng = TestRng;

// Mesh-sized triangles (about 1 unit) within the tool's reach.
std::vector<Triangle3> randomTriangles(int n) {
  Rng rng(7);
  std::vector<Triangle3> tris(n);
  for (Triangle3& t : tris) {
    Vec3 a{rng.uniform(-6, 6), rng.uniform(-6, 6), rng.uniform(-6, 2)};
    for (Vec3& p : t.p) p = {a.x + rng.uniform(-1, 1), a.y + rng.uniform(-1, 1), a.z + rng.uniform(-1, 1)};
  }
  return tris;
}

// One kernel call per iteration, over 4096 random triangles in turn.
template <int16_t (*Kernel)(ContactQuery*)>
void runOverTriangles(benchmark::State& state, ContactQuery& q) {
  std::vector<Triangle3> tris = randomTriangles(4096);
  size_t i = 0;
  for (auto _ : state) {
    contactSetTriangle(&q, tris[i++ & 4095]);
    q.best = -1e5;
    benchmark::DoNotOptimize(Kernel(&q));
  }
  state.SetItemsProcessed(state.iterations());
}

template <int16_t (*Kernel)(ContactQuery*)>
void BM_TriangleLift(benchmark::State& state) {
  ContactQuery q{};
  q.position = {0.3, -0.2, 4};
  double s = std::sin(0.4);
  q.direction = {s * 0.6, s * 0.8, -std::cos(0.4)};
  q.radius = 5;
  q.ringRadius = 3;
  q.cornerRadius = 2;
  runOverTriangles<Kernel>(state, q);
}
BENCHMARK_TEMPLATE(BM_TriangleLift, triLiftBall);
BENCHMARK_TEMPLATE(BM_TriangleLift, triLiftFlat);
BENCHMARK_TEMPLATE(BM_TriangleLift, triLiftTorus);

// The drop kernels over the same triangles, the tool 10 above them.
int16_t dropCone(ContactQuery* q) { return int16_t(triDropCone(q, 1, 5, 1, 4)); }

template <int16_t (*Kernel)(ContactQuery*)>
void BM_TriangleDrop(benchmark::State& state) {
  ContactQuery q{};
  q.position = {0.3, -0.2, 10};
  q.radius = 5;
  q.ringRadius = 3;
  q.cornerRadius = 2;
  runOverTriangles<Kernel>(state, q);
}
BENCHMARK_TEMPLATE(BM_TriangleDrop, triDropBall);
BENCHMARK_TEMPLATE(BM_TriangleDrop, triDropFlat);
BENCHMARK_TEMPLATE(BM_TriangleDrop, triDropTorus);
BENCHMARK_TEMPLATE(BM_TriangleDrop, dropCone);

void BM_ConeHitsModelGrid(benchmark::State& state) {
  // A wavy surface of 2 x 200 x 200 triangles over 400 x 400 units.
  const int n = 200;
  SurfaceModel model;
  surfModelInit(&model, kSurfKindTriangles);
  ToolShape tool{};
  tool.type = kToolBall;
  tool.radius = tool.cornerRadius = 5;
  model.tool = &tool;
  model.tolerance = 0.01;
  TriList* list = triListCreate(2 * n * n);
  auto z = [](double x, double y) { return 5 * std::sin(x / 30) * std::cos(y / 40); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double x = 2.0 * i, y = 2.0 * j;
      Vec3 a{x, y, z(x, y)}, b{x + 2, y, z(x + 2, y)}, c{x + 2, y + 2, z(x + 2, y + 2)},
          d{x, y + 2, z(x, y + 2)};
      triListAppend(list, Triangle3{{a, b, c}});
      triListAppend(list, Triangle3{{a, c, d}});
    }
  triListSortByTop(list);
  model.triangles = list;
  model.elemBoxMin = static_cast<Vec3*>(memAllocZero(sizeof(Vec3) * list->count));
  model.elemBoxMax = static_cast<Vec3*>(memAllocZero(sizeof(Vec3) * list->count));
  for (int i = 0; i < list->count; ++i) {
    const Triangle3& t = list->data[i];
    model.elemBoxMin[i] = model.elemBoxMax[i] = t.p[0];
    for (int k = 1; k < 3; ++k) boxExtend(t.p[k], &model.elemBoxMin[i], &model.elemBoxMax[i]);
  }
  model.boxMin = list->boxMin;
  model.boxMax = list->boxMax;
  BucketGrid* grid = surfModelGridForCone(&model, 30, 0.3);
  Rng rng(3);
  for (auto _ : state) {
    Vec3 p{rng.uniform(20, 380), rng.uniform(20, 380), rng.uniform(-4, 6)};
    benchmark::DoNotOptimize(
        coneHitsModelGrid(&model, p, {0, 0, -1}, 30, 0.3, grid, kConeRimBoth, 1, 4, 0, 6));
  }
  state.SetItemsProcessed(state.iterations());
  bucketGridFree(grid);
  model.tool = nullptr;
  surfModelFreeGeometry(&model);
}
BENCHMARK(BM_ConeHitsModelGrid);

}  // namespace

BENCHMARK_MAIN();
