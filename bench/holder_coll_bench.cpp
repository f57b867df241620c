// Path holder check, points per second: 20,000-point paths over the facets of
// wheel_in_box.stl (the shared data's stl/ folder, KB_SHARED_DATA_DIR) with
// tool axes tilted up to 40 degrees, the holder and head of a tool drawn from
// its dimensions, on 1 to 16 threads. Three checks: test and cut (avoid 0),
// tilting each colliding axis away (avoid 1), and test and cut feeding the
// tool-length optimiser. The run fails when a checked path (count, flags,
// axes) depends on the thread count.
//
//   holder_coll_bench --benchmark_filter=HolderCheck
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collision/holder_check.h"
#include "collision/tool_asm.h"
#include "collision/tool_holder_dims.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "geometry/toolpath.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "surface/zmap.h"
#include "bench_scene.h"

namespace {

constexpr int kPoints = 20000;
constexpr int kModes = 3;  // 0 test and cut, 1 tilt away, 2 optimiser feed
bool failed = false;

struct Checked {
  int result = 0;
  int32_t count = 0;
  std::vector<uint16_t> flags;
  std::vector<Vec3> axes;
  bool operator==(const Checked& o) const {
    if (result != o.result || count != o.count || flags != o.flags || axes.size() != o.axes.size()) return false;
    for (size_t i = 0; i < axes.size(); ++i)
      if (std::memcmp(&axes[i], &o.axes[i], sizeof(Vec3)) != 0) return false;
    return true;
  }
};

struct Scene {
  ToolShape tool{kToolBall, 3, 3, 0, 0, 6, 0, 0, 0};
  SurfaceModel part{};
  ToolHolderDims dims{};
  ZMap zmap{};
  PathSettings settings{};
  ToolPath* path = nullptr;
  ToolPath* work = nullptr;
  bool ready = false;
  Checked answers[kModes];

  Scene() {
    omp_set_num_threads(16);
    if (!benchLoadWheelInBox(&part, &tool, "holder_coll_bench")) return;
    dims = testsupport::wheelToolDims();
    if (toolAsmSetupTool(&part, &dims, 0.01, 0.7) != 1) {
      std::fprintf(stderr, "holder_coll_bench: SKIPPED, the set-up failed\n");
      return;
    }
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = dims;
    // A spiral over the part at a height through its upper half, the axis
    // tilted up to 0.7 and turning with the spiral; every 500th point a link.
    const Vec3 lo = part.boxMin, hi = part.boxMax;
    const double cx = (lo.x + hi.x) / 2, cy = (lo.y + hi.y) / 2;
    const double rx = (hi.x - lo.x) / 2, ry = (hi.y - lo.y) / 2;
    path = pathCreate(kPoints, 1);
    work = pathCreate(kPoints, 1);
    for (int i = 0; i < kPoints; ++i) {
      const double f = double(i) / kPoints, turn = 40 * 2 * kPi * f;
      const Vec3 p{cx + rx * f * std::cos(turn), cy + ry * f * std::sin(turn), hi.z - (hi.z - lo.z) * 0.4 * f};
      const double tilt = 0.7 * std::fabs(std::sin(7 * turn / 40)), c = turn + 1.0;
      const Vec3 a = benchTiltedAxis(tilt, c);
      pathAppend(path, f, p, pathMakeFlag(i % 500 == 250 ? PATH_KIND_LINK : 0, 0), a, 0);
    }
    for (int mode = 0; mode < kModes; ++mode) answers[mode] = run(1, mode);
    std::printf("wheel_in_box: %d facets, %d path points; kept after the check: %d (test), %d (tilt), %d (feed)\n",
                part.elementCount, kPoints, answers[0].count, answers[1].count, answers[2].count);
    ready = true;
  }
  ~Scene() {
    pathFree(path);
    pathFree(work);
    toolLenOptFree();
    toolAsmFree();
    surfModelFreeGeometry(&part);
  }
  Checked run(int threads, int mode) {
    pathCopy(work, path);
    holderCollSetToolLenOpt(mode == 2 ? 1 : 0);
    if (mode == 2) toolLenOptCreate(dims, 1, 1, 0.5, part.boxMax.z);
    omp_set_num_threads(threads);
    Checked out;
    out.result = holderCollCheckPath(&settings, work, mode == 1 ? 1 : 0);
    omp_set_num_threads(16);
    out.count = work->count;
    out.flags.assign(work->flags, work->flags + kPoints);
    out.axes.assign(work->axes, work->axes + kPoints);
    if (mode == 2) {
      const ToolLenOptimizer* o = toolLenOptCurrent();
      out.flags.push_back(uint16_t(o->bestReduce));
      out.flags.push_back(uint16_t(o->bestExtend));
    }
    return out;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

void HolderCheck(benchmark::State& state) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError("wheel_in_box.stl not available (set KB_SHARED_DATA_DIR)");
    return;
  }
  const int threads = int(state.range(0)), mode = int(state.range(1));
  for (auto _ : state) {
    const Checked got = s.run(threads, mode);
    if (!(got == s.answers[mode])) {
      failed = true;
      state.SkipWithError("the checked path depends on the thread count");
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}
BENCHMARK(HolderCheck)
    ->ArgNames({"threads", "mode"})
    ->ArgsProduct({{1, 2, 4, 8, 16}, {0, 1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
