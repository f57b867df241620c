// Tool assembly tests per second: the holder and head of a tool drawn from its
// dimensions against the facets of wheel_in_box.stl (the shared data's stl/
// folder, KB_SHARED_DATA_DIR), at fixed pseudo-random positions over the part
// with axes tilted up to 40 degrees, on 1 to 16 threads. Each thread tests on
// its own slot; the run fails when an answer depends on the thread count.
//
//   tool_asm_bench --benchmark_filter=AssemblyTests
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "geometry/trilist.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "bench_scene.h"

namespace {

constexpr int kPositions = 4096;
bool failed = false;

struct Scene {
  ToolShape tool{kToolBall, 3, 3, 0, 0, 6, 0, 0, 0};
  SurfaceModel part{};
  bool ready = false;
  std::vector<Vec3> points, axes;
  std::vector<int32_t> answers;

  Scene() {
    omp_set_num_threads(16);
    if (!benchLoadWheelInBox(&part, &tool, "tool_asm_bench")) return;
    const ToolHolderDims d = testsupport::wheelToolDims();
    if (toolAsmSetupTool(&part, &d, 0.01, 0.7) != 1) {
      std::fprintf(stderr, "tool_asm_bench: SKIPPED, the set-up failed\n");
      return;
    }
    const TriListF* mesh = toolAsmModel()->obstacleMesh[kObstCommon];
    const Vec3F lo = mesh->boxMin, hi = mesh->boxMax;
    BenchRandom rnd;
    for (int i = 0; i < kPositions; ++i) {
      const double x = lo.x + rnd.next() * (hi.x - lo.x), y = lo.y + rnd.next() * (hi.y - lo.y);
      const double z = lo.z + rnd.next() * (hi.z - lo.z) * 1.2;
      const double tilt = rnd.next() * 0.7, c = rnd.next() * 2 * kPi;
      points.push_back(Vec3{x, y, z});
      axes.push_back(benchTiltedAxis(tilt, c));
    }
    answers = run(1);
    int hits = 0;
    for (int32_t a : answers) hits += a < 0;
    std::printf("wheel_in_box: %d facets meshed to %d triangles, holder %d and head %d triangles, %d positions, %d colliding\n",
                part.elementCount, mesh->count, toolAsmModel()->partMesh[kAsmHolder]->count,
                toolAsmModel()->partMesh[kAsmHead]->count, kPositions, hits);
    ready = true;
  }
  ~Scene() {
    toolAsmFree();
    surfModelFreeGeometry(&part);
  }
  std::vector<int32_t> run(int threads) const {
    std::vector<int32_t> out(size_t(kPositions), 0);
#pragma omp parallel for num_threads(toolAsmTeamSize(threads)) schedule(dynamic, 16)
    for (int i = 0; i < kPositions; ++i) out[size_t(i)] = toolAsmCollides(points[size_t(i)], axes[size_t(i)], nullptr);
    return out;
  }
};

const Scene& scene() {
  static Scene s;
  return s;
}

void AssemblyTests(benchmark::State& state) {
  const Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError("wheel_in_box.stl not available (set KB_SHARED_DATA_DIR)");
    return;
  }
  const int threads = int(state.range(0));
  for (auto _ : state) {
    std::vector<int32_t> got = s.run(threads);
    if (got != s.answers) {
      failed = true;
      state.SkipWithError("answers depend on the thread count");
      return;
    }
    benchmark::DoNotOptimize(got.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPositions);
}
BENCHMARK(AssemblyTests)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
