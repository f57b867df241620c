// Angular collision intervals per second over a generated terrain of 100,352
// triangles (a 224 x 224 height field 400 wide), for a holder-like profile at
// fixed pseudo-random tilted positions above it: the box tree against the walk
// over every triangle. Close (tips 2 to 12 above the terrain, most turns
// touching) and high (tips 60 above: the terrain in reach, never touched).
// The run fails when the two give different answers.
//
//   rot_coll_bench --benchmark_filter=RotCollIntervals
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "collision/rot_coll.h"
#include "bench_scene.h"

namespace {

constexpr int kCells = 224;
constexpr int kPositions = 64;
bool failed = false;

struct Scene {
  double clearance;
  RotCollProfile* profile = nullptr;
  std::vector<Vec3> points, axes;
  std::vector<double> answers;

  static double height(double x, double y) { return 6 * std::sin(x * 0.05) * std::cos(y * 0.07) + 0.02 * x; }

  explicit Scene(double above) : clearance(above) {
    std::vector<double> corners;
    const double size = 400.0 / kCells;
    for (int i = 0; i < kCells; ++i)
      for (int j = 0; j < kCells; ++j) {
        const double x0 = -200 + i * size, y0 = -200 + j * size, x1 = x0 + size, y1 = y0 + size;
        const double h00 = height(x0, y0), h10 = height(x1, y0), h01 = height(x0, y1), h11 = height(x1, y1);
        corners.insert(corners.end(), {x0, y0, h00, x1, y0, h10, x1, y1, h11});
        corners.insert(corners.end(), {x0, y0, h00, x1, y1, h11, x0, y1, h01});
      }
    // Shank, holder cone and head: (r, z) from z = 0 at the tool tip.
    const double segs[] = {3, 5, 3, 30, 3, 30, 10, 40, 10, 40, 10, 70, 25, 70, 25, 120};
    profile = rotCollProfileCreate(corners.data(), int32_t(corners.size() / 9), segs, 4);
    if (!profile) {
      std::fprintf(stderr, "rot_coll_bench: SKIPPED, the profile could not be built\n");
      return;
    }
    BenchRandom rnd;
    for (int i = 0; i < kPositions; ++i) {
      const double x = -150 + 300 * rnd.next(), y = -150 + 300 * rnd.next();
      const double tilt = 0.2 + 0.6 * rnd.next(), c = rnd.next() * 6.283185307179586;
      points.push_back(Vec3{x, y, height(x, y) + clearance + 10 * rnd.next()});
      axes.push_back(benchTiltedAxis(tilt, c));
    }
    answers = run(1);
    int answered = 0;
    for (int i = 0; i < kPositions; ++i) answered += answers[size_t(3 * i)] > 0;
    std::printf("terrain: %d triangles, %d positions %.0f above, %d with a free interval\n", profile->lastIndex + 1,
                kPositions, clearance, answered);
  }
  ~Scene() { rotCollProfileFree(profile); }
  std::vector<double> run(int tree) const {
    rotCollSetProfile(0, profile);
    rotCollSetTree(tree);
    std::vector<double> out;
    for (int i = 0; i < kPositions; ++i) {
      double lo2 = 0, hi2 = 0;
      const int r = rotCollIntervals(points[size_t(i)], axes[size_t(i)], -0.5, 0.5, &lo2, &hi2);
      out.insert(out.end(), {double(r), lo2, hi2});
    }
    rotCollSetTree(1);
    rotCollSetProfile(0, nullptr);
    return out;
  }
};

// Both answer the same positions, with bounds within a few sweep steps (the
// order in which the triangles block angles moves the steps).
bool same(const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); i += 3)
    if (x[i] != y[i] || std::fabs(x[i + 1] - y[i + 1]) > 0.01 || std::fabs(x[i + 2] - y[i + 2]) > 0.01) return false;
  return true;
}

const Scene& scene(int which) {
  static Scene close(2.0), high(60.0);
  return which ? high : close;
}

void RotCollIntervals(benchmark::State& state) {
  const Scene& s = scene(int(state.range(1)));
  if (!s.profile) {
    state.SkipWithError("no profile");
    return;
  }
  const int tree = int(state.range(0));
  for (auto _ : state) {
    std::vector<double> got = s.run(tree);
    if (!same(got, s.answers)) {
      failed = true;
      state.SkipWithError("the tree and the walk answer differently");
      return;
    }
    benchmark::DoNotOptimize(got.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kPositions);
}
// Arguments: 1 the box tree, 0 the walk over every triangle; 0 close, 1 high.
BENCHMARK(RotCollIntervals)->Args({1, 0})->Args({0, 0})->Args({1, 1})->Args({0, 1})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return failed ? 1 : 0;
}
