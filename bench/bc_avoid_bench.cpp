// B/C-axis avoidance, points per second: a 2,000-point cutting run beside
// wheel_in_box.stl (the shared data's stl/ folder, KB_SHARED_DATA_DIR), its
// axes leaned toward the part so that the holder and head of a tool drawn
// from its dimensions meet it along part of the run, avoided on B (strategy
// 1) and on C (strategy 2) on 1 to 16 threads, over the whole run and
// selectively (sub-mode 2: the colliding stretches sampled, in rounds); the
// parallel C range search of that run alone, and its parallel test of every
// point. The run fails when the avoided path, the ranges or the flags depend
// on the thread count.
//
//   bc_avoid_bench --benchmark_filter=BcAvoidPath
//   bc_avoid_bench --benchmark_filter=BcAvoidSelective
//   bc_avoid_bench --benchmark_filter=BcSearchC
//   bc_avoid_bench --benchmark_filter=BcCollideAll
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_avoid.h"
#include "flank/bc_search.h"
#include "flank/bc_selective.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "geometry/toolpath.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"
#include "bench_scene.h"

namespace {

constexpr int kPoints = 2000;
bool failed = false;

// Every array of a path as bytes, to compare answers.
std::string bytesOf(const ToolPath* p) {
  std::string out;
  const size_t n = size_t(p->count);
  out.append(reinterpret_cast<const char*>(&p->count), sizeof p->count);
  out.append(reinterpret_cast<const char*>(p->points), n * sizeof(Vec3));
  out.append(reinterpret_cast<const char*>(p->axes), n * sizeof(Vec3));
  out.append(reinterpret_cast<const char*>(p->params), n * sizeof(double));
  out.append(reinterpret_cast<const char*>(p->flags), n * sizeof(uint16_t));
  return out;
}

struct Scene {
  ToolShape tool{kToolBall, 3, 3, 0, 0, 6, 0, 0, 0};
  SurfaceModel part{};
  ToolHolderDims dims{};
  PathSettings settings{};
  ToolPath* path = nullptr;
  ToolPath* work = nullptr;
  bool ready = false;
  std::string avoided[3];  // by strategy 1 and 2
  int results[3] = {0, 0, 0};
  int counts[3] = {0, 0, 0};
  std::string selective[3];  // sub-mode 2, by strategy
  int selectiveResults[3] = {0, 0, 0};
  int selectiveCounts[3] = {0, 0, 0};
  std::string ranges;
  std::string flags;

  Scene() {
    omp_set_num_threads(16);
    if (!benchLoadWheelInBox(&part, &tool, "bc_avoid_bench")) return;
    dims = testsupport::wheelToolDims();
    if (toolAsmSetupTool(&part, &dims, 0.01, 1.2) != 1) {
      std::fprintf(stderr, "bc_avoid_bench: SKIPPED, the set-up failed\n");
      return;
    }
    settings = pathSettingsInitial();
    settings.holderDims = dims;
    settings.maxTilt = 1.1;
    // A line along the box's wall 50 inside it, 35 above its floor, the axis
    // leaned toward the wall by up to 1.0 and back, its azimuth wandering by
    // 0.3: beyond a lean of about 0.75 the holder meets the wall.
    const Vec3 lo = part.boxMin, hi = part.boxMax;
    path = pathCreate(kPoints, 1);
    work = pathCreate(kPoints, 1);
    for (int i = 0; i < kPoints; ++i) {
      const double f = double(i) / (kPoints - 1);
      const Vec3 p{lo.x + 10 + (hi.x - lo.x - 20) * f, lo.y + 50, lo.z + 35};
      const double b = 1.0 * std::fabs(std::sin(3 * kPi * f)), c = -kPi / 2 + 0.3 * std::sin(5 * kPi * f);
      pathAppend(path, double(i), p, 0, benchTiltedAxis(b, c), 0);
    }
    for (int strategy : {1, 2}) {
      results[strategy] = avoid(1, strategy);
      avoided[strategy] = bytesOf(work);
      counts[strategy] = work->count;
      selectiveResults[strategy] = avoid(1, strategy, 2);
      selective[strategy] = bytesOf(work);
      selectiveCounts[strategy] = work->count;
    }
    ranges = searchC(1);
    flags = collideAll(1);
    int colliding = 0;
    for (int i = 0; i < kPoints; ++i) colliding += toolAsmCollides(path->points[i], path->axes[i], nullptr) < 0;
    std::printf("wheel_in_box: %d facets, %d run points, %d colliding; avoided on B: result %d, %d points; on C: result %d, %d "
                "points\n",
                part.elementCount, kPoints, colliding, results[1], counts[1], results[2], counts[2]);
    std::printf("selectively on B: result %d, %d points; on C: result %d, %d points\n", selectiveResults[1],
                selectiveCounts[1], selectiveResults[2], selectiveCounts[2]);
    ready = true;
  }
  ~Scene() {
    pathFree(path);
    pathFree(work);
    toolAsmFree();
    surfModelFreeGeometry(&part);
  }
  int avoid(int threads, int strategy, int subMode = 0) {
    pathCopy(work, path);
    settings.avoidStrategy = int16_t(strategy);
    settings.avoidSubMode = int16_t(subMode);
    bcAvoidResetRun();
    bcSmoothResetRun();
    omp_set_num_threads(threads);
    const int r = bcAvoidPath(work, &settings);
    omp_set_num_threads(16);
    return r;
  }
  // The C ranges of every point at its own B within 15 degrees each way.
  std::string searchC(int threads) {
    pathCopy(work, path);
    BcAngleList* list = bcAngleListCreate(work, 0.5, 1.0);
    if (!list) return std::string();
    for (int i = 0; i < list->count; ++i) {
      BcAngleEntry& e = list->entries[i];
      bcVectorToB(work->axes[i], &e.b);
      e.cLow = e.c - 0.2617993877991494;
      e.cHigh = e.c + 0.2617993877991494;
    }
    omp_set_num_threads(threads);
    const int r = bcAngleSearchAll(list, work, 0.2617993877991494, 0.2617993877991494);
    omp_set_num_threads(16);
    std::string out(reinterpret_cast<const char*>(&r), sizeof r);
    out.append(reinterpret_cast<const char*>(list->entries), size_t(list->count) * sizeof(BcAngleEntry));
    bcAngleListFree(list);
    return out;
  }
  // The collides flags of every point of the run tested on its own axis.
  std::string collideAll(int threads) {
    pathCopy(work, path);
    BcAngleList* list = bcAngleListCreate(work, 0.5, 1.0);
    if (!list) return std::string();
    omp_set_num_threads(threads);
    const int r = bcCollideAllPoints(work, list);
    omp_set_num_threads(16);
    std::string out(reinterpret_cast<const char*>(&r), sizeof r);
    for (int i = 0; i < list->count; ++i) out.push_back(char(list->entries[i].collides));
    bcAngleListFree(list);
    return out;
  }
};

Scene& scene() {
  static Scene s;
  return s;
}

// The avoidance of one sub-mode on the state's thread count and strategy; the
// run fails when its result or path differs from the one-thread reference.
void avoidOnThreads(benchmark::State& state, int subMode, const int* results, const std::string* paths,
                    const char* mismatch) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError("wheel_in_box.stl not available (set KB_SHARED_DATA_DIR)");
    return;
  }
  const int threads = int(state.range(0)), strategy = int(state.range(1));
  for (auto _ : state) {
    const int r = s.avoid(threads, strategy, subMode);
    if (r != results[strategy] || bytesOf(s.work) != paths[strategy]) {
      failed = true;
      state.SkipWithError(mismatch);
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

void BcAvoidPath(benchmark::State& state) {
  avoidOnThreads(state, 0, scene().results, scene().avoided, "the avoided path depends on the thread count");
}
BENCHMARK(BcAvoidPath)
    ->ArgNames({"threads", "strategy"})
    ->ArgsProduct({{1, 2, 4, 8, 16}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BcAvoidSelective(benchmark::State& state) {
  avoidOnThreads(state, 2, scene().selectiveResults, scene().selective,
                 "the selectively avoided path depends on the thread count");
}
BENCHMARK(BcAvoidSelective)
    ->ArgNames({"threads", "strategy"})
    ->ArgsProduct({{1, 2, 4, 8, 16}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One scene-wide computation on the state's thread count; the run fails when
// its answer differs from the one-thread reference.
template <typename Compute, typename Answer>
void sameOnThreads(benchmark::State& state, Compute compute, const Answer& reference, const char* mismatch) {
  Scene& s = scene();
  if (!s.ready) {
    state.SkipWithError("wheel_in_box.stl not available (set KB_SHARED_DATA_DIR)");
    return;
  }
  const int threads = int(state.range(0));
  for (auto _ : state) {
    if (compute(s, threads) != reference) {
      failed = true;
      state.SkipWithError(mismatch);
      return;
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPoints);
}

void BcCollideAll(benchmark::State& state) {
  sameOnThreads(state, [](Scene& s, int threads) { return s.collideAll(threads); }, scene().flags,
                "the collision flags depend on the thread count");
}
BENCHMARK(BcCollideAll)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(
    benchmark::kMillisecond);

void BcSearchC(benchmark::State& state) {
  sameOnThreads(state, [](Scene& s, int threads) { return s.searchC(threads); }, scene().ranges,
                "the C ranges depend on the thread count");
}
BENCHMARK(BcSearchC)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->UseRealTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
