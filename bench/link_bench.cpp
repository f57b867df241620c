// Five-axis links per second over wheel_in_box.stl (the shared data's stl/
// folder, KB_SHARED_DATA_DIR) with the holder and head of a tool drawn from
// its dimensions (the tests' ball of radius 5 under a two-step holder and
// head): full links over the clearance plane with the plane check
// and direct links along the axes between fixed pseudo-random positions above
// the part. The counter asm_share (one thread) is the share of the time spent
// inside the assembly tests (target: at least 0.9); the run fails when the
// links written depend on the thread count. PartLinks runs the same links
// with the tool alone tested against the part (the part-only set-up, whose
// part test is the tool check on the part's grid), its grid built for a tilt
// of 0.7, and PartLinksTiltMax0 for *TILT_MAX 0, where every tilted position
// is beyond the grid's tilt (the counter beyond_grid is that share).
//
//   link_bench --benchmark_filter=Links
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "flank/path_settings.h"
#include "framework/run_reset.h"
#include "macros/link5x_move.h"
#include "macros/link5x_search.h"
#include "macros/link_output.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "bench_scene.h"

namespace {

constexpr int kLinks = 24;
bool failed = false;

// Time inside the assembly tests, their count, and how many of them had an
// axis tilted beyond the tilt the part test's grid was built for.
std::atomic<int64_t> asmNanos{0}, asmTests{0}, beyondGrid{0};
double gridTilt = 0.001;
int32_t timedTest(const Vec3& point, const Vec3& axis, Vec3* hit) {
  asmTests.fetch_add(1);
  if (std::atan2(std::hypot(axis.x, axis.y), axis.z) > gridTilt) beyondGrid.fetch_add(1);
  const auto t0 = std::chrono::steady_clock::now();
  const int32_t r = hit ? toolAsmCollidesGetHit(point, axis, hit) : toolAsmCollides(point, axis, nullptr);
  asmNanos.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  return r;
}

std::vector<double> written;
int recordPoint(const Vec3& p, int kind) {
  written.push_back(p.x);
  written.push_back(p.y);
  written.push_back(p.z);
  written.push_back(kind);
  return 0;
}

struct Scene {
  ToolShape tool{kToolBall, 5, 5, 0, 0, 10, 0, 0, 0};  // the ball of the dimensions
  SurfaceModel part{};
  PathSettings settings{};
  bool ready = false;
  std::vector<Vec3> from, to, fromAxis, toAxis;
  std::vector<double> answer, results;

  Scene(bool partOnly, double maxTilt) {
    runResetAll();
    omp_set_num_threads(16);
    gridTilt = std::max(maxTilt, 0.001);
    if (!benchLoadWheelInBox(&part, &tool, "link_bench")) return;
    const ToolHolderDims d = testsupport::ballToolDims();
    settings = pathSettingsInitial();
    settings.holderDims = d;
    settings.maxTilt = maxTilt;
    if ((partOnly ? toolAsmSetupPartOnly(&part, &settings) : toolAsmSetupTool(&part, &d, 0.01, maxTilt)) != 1) {
      std::fprintf(stderr, "link_bench: SKIPPED, the set-up failed\n");
      return;
    }
    settings.safetyDistance = 2;
    settings.checkPlane = 1;
    settings.maxLinkAxisAngleDeg = 40;
    const Vec3 lo = part.boxMin, hi = part.boxMax;
    settings.clearanceHeight = hi.z + 10;
    BenchRandom rnd;
    auto axis = [&]() {
      const double tilt = rnd.next() * 0.5, c = rnd.next() * 2 * kPi;
      return benchTiltedAxis(tilt, c);
    };
    for (int i = 0; i < kLinks; ++i) {
      // Over the part, above its top by up to a fifth of its height.
      const double dz = (hi.z - lo.z) * 0.2;
      auto over = [&]() {
        const double x = lo.x + rnd.next() * (hi.x - lo.x), y = lo.y + rnd.next() * (hi.y - lo.y);
        return Vec3{x, y, hi.z + 1 + rnd.next() * dz};
      };
      from.push_back(over());
      to.push_back(over());
      fromAxis.push_back(axis());
      toAxis.push_back(axis());
    }
    linkSetOutputHooks(recordPoint, nullptr, nullptr);
    link5xSetPositionTest(timedTest);
    answer = run(1);
    int done = 0;
    for (double r : results) done += r == 1;
    std::printf("wheel_in_box, %s, grid tilt %g: %d facets, %d links, %d done, %zu points written\n",
                partOnly ? "tool against the part" : "holder and head", maxTilt, part.elementCount, 2 * kLinks, done,
                written.size() / 4);
    ready = true;
  }
  ~Scene() {
    toolAsmFree();
    surfModelFreeGeometry(&part);
  }
  // Every pair once as a full link and once as a direct link along the axes.
  // Results of the moves in the order run, then every written coordinate
  // and kind.
  std::vector<double> run(int threads) {
    omp_set_num_threads(threads);
    written.clear();
    results.clear();
    linkSetOutputHooks(recordPoint, nullptr, nullptr);
    for (int i = 0; i < kLinks; ++i) {
      settings.directLink = 0;
      settings.rapidLogic = 0;
      results.push_back(link5xMove(&part, &settings, &from[i], &to[i], fromAxis[i], toAxis[i]));
      settings.directLink = 1;
      settings.rapidLogic = 2;
      results.push_back(link5xMove(&part, &settings, &from[i], &to[i], fromAxis[i], toAxis[i]));
    }
    omp_set_num_threads(16);
    std::vector<double> all = results;
    all.insert(all.end(), written.begin(), written.end());
    return all;
  }
};

// One scene at a time: the assembly model is module-wide.
Scene& scene(bool partOnly, double maxTilt) {
  static std::unique_ptr<Scene> s;
  static std::pair<bool, double> built{false, -1.0};
  if (!s || built != std::pair{partOnly, maxTilt}) {
    s.reset();
    s = std::make_unique<Scene>(partOnly, maxTilt);
    built = {partOnly, maxTilt};
  }
  return *s;
}

void runLinks(benchmark::State& state, bool partOnly, double maxTilt) {
  Scene& s = scene(partOnly, maxTilt);
  if (!s.ready) {
    state.SkipWithError("wheel_in_box.stl not available (set KB_SHARED_DATA_DIR)");
    return;
  }
  const int threads = int(state.range(0));
  double share = 0;
  for (auto _ : state) {
    asmNanos.store(0);
    asmTests.store(0);
    beyondGrid.store(0);
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<double> got = s.run(threads);
    const double wall = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    if (got != s.answer) {
      failed = true;
      state.SkipWithError("links depend on the thread count");
      return;
    }
    share = double(asmNanos.load()) / wall;
  }
  // On a team the assembly time is summed over its threads.
  if (threads == 1) state.counters["asm_share"] = share;
  state.counters["tests"] = double(asmTests.load());
  state.counters["beyond_grid"] = double(beyondGrid.load()) / double(std::max<int64_t>(1, asmTests.load()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 2 * kLinks);
}
void Links(benchmark::State& state) { runLinks(state, false, 0.7); }
void PartLinks(benchmark::State& state) { runLinks(state, true, 0.7); }
void PartLinksTiltMax0(benchmark::State& state) { runLinks(state, true, 0.0); }
BENCHMARK(Links)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PartLinks)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PartLinksTiltMax0)->Arg(1)->Arg(4)->Arg(16)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
