// Flank grid: rows of both directions built from sampled paths and joined at
// every crossing (one interval per row over the whole surface, so every row
// crosses every row of the other direction), for n rows per direction.
#include <benchmark/benchmark.h>

#include "flank/boundary_node.h"
#include "flank/flank_row.h"
#include "geometry/toolpath.h"

#include <vector>

namespace {

ToolPath* sampledRow(double length, int samples, int direction, double param) {
  ToolPath* p = pathCreate(samples + 1, 1);
  for (int i = 0; i <= samples; ++i) {
    double s = length * i / samples;
    Vec3 pt = direction == 1 ? Vec3{s, param, 0} : Vec3{param, s, 0};
    pathAppend(p, s, pt, 0, Vec3{0, 0, 1}, 1);
  }
  return p;
}

void BM_GridSplit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const double length = 100.0, step = length / (n - 1);
  std::vector<ToolPath*> paths[2];
  for (int d = 0; d < 2; ++d)
    for (int i = 0; i < n; ++i) paths[d].push_back(sampledRow(length, 200, d, i * step));
  for (auto _ : state) {
    BoundaryArena* arena = boundaryArenaCreate();
    FlankRowList lists[2];
    for (int d = 0; d < 2; ++d) {
      rowListInit(&lists[d], arena, d, length, step);
      for (int i = 0; i < n; ++i) {
        int position = 0;
        rowListInsertSorted(&lists[d], flankRowInit(arena, paths[d][i], d, i * step), &position);
      }
    }
    int r = rowListSplitAll(&lists[0], &lists[1], 1e-5);
    benchmark::DoNotOptimize(r);
    rowListDestroy(&lists[0]);
    rowListDestroy(&lists[1]);
    boundaryArenaFree(arena);
  }
  state.counters["crossings"] = static_cast<double>(n) * n;
  for (int d = 0; d < 2; ++d)
    for (ToolPath* p : paths[d]) pathFree(p);
}
BENCHMARK(BM_GridSplit)->Arg(100)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
