// Shank tests per second: the parallel shank test of a path (cone segment and
// flat shank dropped at every point) over the facets of wheel_in_box.stl (the
// shared data's stl/ folder, KB_SHARED_DATA_DIR), 4096 fixed pseudo-random
// points over the part, on 1 to 16 threads. The run fails when the flags or
// the cut depend on the thread count.
//
//   holder_mode_bench --benchmark_filter=ShankTestPath
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "collision/holder_mode.h"
#include "geometry/toolpath.h"
#include "surface/surf_model.h"
#include "bench_scene.h"

namespace {

constexpr int kPoints = 4096;
bool failed = false;

struct Scene {
  // Ball of radius 3 whose cone widens to the shaft's 5 between 6 and 9.
  ToolShape tool{kToolBall, 3, 3, 0, 6, 10, 3, 0, 0};
  SurfaceModel part{};
  ToolPath* base = nullptr;
  bool ready = false;
  std::vector<uint16_t> flags;
  int count = 0;

  Scene() {
    if (!benchLoadWheelInBox(&part, &tool, "holder_mode_bench")) return;
    base = pathCreate(kPoints, 0);
    BenchRandom rnd;
    const Vec3 lo = part.boxMin, hi = part.boxMax;
    for (int i = 0; i < kPoints; ++i) {
      const Vec3 p{lo.x + rnd.next() * (hi.x - lo.x), lo.y + rnd.next() * (hi.y - lo.y),
                   lo.z + rnd.next() * (hi.z - lo.z) * (0.5 + rnd.next())};
      pathAppend(base, double(i), p, 0, Vec3{0, 0, 1}, 0);
    }
    ToolPath* p = run(1);
    // The cut only shortens the count: every point's flag stays readable.
    flags.assign(p->flags, p->flags + kPoints);
    count = p->count;
    int hits = 0;
    for (uint16_t f : flags) hits += pathFlagKind(f) == PATH_KIND_COLLISION;
    std::printf("wheel_in_box: %d facets, %d points, cut at %d, %d flagged\n", part.elementCount,
                kPoints, count, hits);
    pathFree(p);
    ready = true;
  }
  ~Scene() {
    pathFree(base);
    surfModelFreeGeometry(&part);
  }
  ToolPath* run(int threads) const {
    ToolPath* p = pathCreate(kPoints, 0);
    pathCopy(p, base);
    omp_set_num_threads(threads);
    shankCollTestPath(&part, p);
    return p;
  }
};

const Scene& scene() {
  static Scene s;
  return s;
}

void ShankTestPath(benchmark::State& state) {
  const Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError("wheel_in_box.stl not available (set KB_SHARED_DATA_DIR)");
    return;
  }
  const int threads = int(state.range(0));
  for (auto _ : state) {
    ToolPath* got = s.run(threads);
    const bool same = got->count == s.count && std::vector<uint16_t>(got->flags, got->flags + kPoints) == s.flags;
    pathFree(got);
    if (!same) {
      failed = true;
      state.SkipWithError("flags depend on the thread count");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(ShankTestPath)->DenseRange(1, 16, 1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
