// Z-map filling over a 80,000-triangle height field (a 200 x 200 grid of
// cells over 100 x 100, each cut along its diagonal), as a triangle model and
// as an element model with bucket grids, at cells of 1.0 (10,201 nodes) and
// 0.25 (160,801 nodes), on 1, 4 and 16 threads. Every node is one probe drop
// through the path calculator of the model's kind.
//
//   zmap_bench --benchmark_filter=ZMap
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <vector>

#include "surface/model_fixture.h"
#include "surface/surf_model.h"
#include "surface/zmap.h"

namespace {

constexpr int kCells = 200;
constexpr double kSize = 100.0;

double ridge(double x, double y) { return 4.0 * std::cos(x / 11.0) * std::sin(y / 13.0) + 0.05 * x; }

// The field as a model of the kind, its grids built.
void fieldModel(surftest::ModelHolder* holder, int32_t kind) {
  const double h = kSize / kCells;
  auto at = [&](int i, int j) { return Vec3{i * h, j * h, ridge(i * h, j * h)}; };
  if (kind == kSurfKindTriangles) {
    std::vector<Triangle3> tris;
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        tris.push_back(Triangle3{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
        tris.push_back(Triangle3{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
      }
    surftest::fillTriangles(holder->m, tris);
  } else {
    std::vector<QuadFacet> quads;
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i)
        quads.push_back(surftest::facetOf(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)));
    quadFacetSortByTop(int32_t(quads.size()), quads.data());
    surftest::fillFacets(holder->m, quads);
  }
  holder->m->zMin = -10000.0;
  holder->m->zMax = 10000.0;
  surfModelBuildGrids(holder->m);
}

// Arguments: model kind, cell size in quarters, threads.
void ZMapFill(benchmark::State& state) {
  const int32_t kind = int32_t(state.range(0));
  const double cell = state.range(1) / 4.0;
  const int threads = int(state.range(2));
  surftest::ModelHolder holder(kind);
  fieldModel(&holder, kind);
  const int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  int64_t nodes = 0;
  for (auto _ : state) {
    ZMap* z = zMapCreate(cell, holder.m->boxMin, holder.m->boxMax);
    if (!z || zMapFill(z, holder.m) != 1) state.SkipWithError("the z-map failed");
    if (z) nodes = int64_t(z->rows) * z->columns;
    zMapFree(z);
  }
  omp_set_num_threads(before);
  state.counters["nodes"] = double(nodes);
  state.counters["nodes/s"] = benchmark::Counter(double(nodes), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(ZMapFill)
    ->ArgNames({"kind", "cell4", "threads"})
    ->ArgsProduct({{kSurfKindTriangles, kSurfKindElements}, {4, 1}, {1, 4, 16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
