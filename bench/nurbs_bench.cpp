// Surface evaluation along flank rows: one bicubic 8x8 patch, rows of points
// evaluated serially and across all cores.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "geometry/nurbs.h"

namespace {

// Each benchmark builds its own patch before the timed loop, so only evaluation is measured. The
// surface owns no storage: its pointers lead into the vectors beside it, which must keep their
// size and outlive every evaluation.
struct Patch {
  std::vector<double> knots;
  std::vector<Vec3> net;
  std::vector<Vec3*> rows;
  NurbsSurf surf{};

  Patch() {
    const int n = 8, order = 4;
    // Point count plus order gives 8 + 4 = 12 knots; the fourfold end knots clamp the patch to its
    // border points.
    knots = {0, 0, 0, 0, 0.2, 0.4, 0.6, 0.8, 1, 1, 1, 1};
    net.resize(n * n);
    rows.resize(n);
    for (int i = 0; i < n; ++i) {
      rows[i] = &net[i * n];
      for (int j = 0; j < n; ++j) net[i * n + j] = Vec3{i * 10.0, j * 10.0, (i - 3.5) * (j - 3.5)};
    }
    surf.u_order = surf.v_order = order;
    surf.u_num = surf.v_num = n;
    surf.u_knots = surf.v_knots = knots.data();
    surf.points = rows.data();
  }
};

void BM_RowPoints(benchmark::State& state) {
  Patch patch;
  const int count = static_cast<int>(state.range(0));
  std::vector<Vec3> out(count);
  for (auto _ : state) {
    // Dividing by count - 1 puts the last point exactly at u = 1, so count must be at least 2.
    for (int k = 0; k < count; ++k) nurbsEvalPoint(&patch.surf, k / double(count - 1), 0.37, &out[k]);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RowPoints)->Arg(1000);

void BM_RowDerivsParallel(benchmark::State& state) {
  Patch patch;
  const int rows = static_cast<int>(state.range(0)), count = 1000;
  std::vector<Vec3> du(rows * count), dv(rows * count), nrm(rows * count);
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    // Row r writes only slots r * count to r * count + 999, so threads never share an output
    // element.
    for (int r = 0; r < rows; ++r)
      for (int k = 0; k < count; ++k) {
        const int i = r * count + k;
        nurbsEvalDerivs(&patch.surf, k / double(count - 1), r / double(rows - 1), &du[i], &dv[i], &nrm[i]);
      }
    benchmark::DoNotOptimize(nrm.data());
  }
  state.SetItemsProcessed(state.iterations() * rows * count);
  state.counters["threads"] = omp_get_max_threads();
}
// Wall time is used because the main thread's CPU time would miss the work of the other threads.
BENCHMARK(BM_RowDerivsParallel)->Arg(64)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
