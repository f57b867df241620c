// Contour offsets: a closed star contour of n segments offset inward and
// outward (raw offset, crossing search through the x-range index, loop walk),
// and the self-crossing search alone on its raw offset.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "geometry/growlist.h"
#include "geometry/segcross.h"
#include "geometry/segoffset.h"
#include "support/rng.h"

namespace {

// A star around the origin that starts at its leftmost point, so that the
// index splits it at its rightmost point into two runs.
std::vector<Segment2> star(int n) {
  TestRng rng(11);
  std::vector<Vec2> p;
  for (int i = 0; i < n; ++i) {
    double a = kPi + kTwoPi * i / n, r = 50 + rng.uniform(-0.5, 0.5);
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  std::vector<Segment2> s;
  for (int i = 0; i < n; ++i) s.push_back({p[i].x, p[i].y, p[(i + 1) % n].x, p[(i + 1) % n].y});
  return s;
}

void BM_ContourOffset(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const int side = static_cast<int>(state.range(1));
  std::vector<Segment2> in = star(n);
  std::vector<Segment2> out(3 * n + 2000);
  int count = 0;
  for (auto _ : state) {
    count = segContourOffset(in.data(), n, 0.8, out.data(), static_cast<int>(out.size()), side);
    benchmark::DoNotOptimize(count);
  }
  state.counters["segments"] = count;
  state.SetComplexityN(n);
}
BENCHMARK(BM_ContourOffset)->ArgsProduct({{250, 1000, 4000}, {1, -1}})->Unit(benchmark::kMillisecond);

void BM_SelfCrossings(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::vector<Segment2> in = star(n);
  std::vector<Segment2> raw(2 * n + 2);
  int count = 0;
  segContourOffsetRaw(0.8, in.data(), n, raw.data(), static_cast<int>(raw.size()), &count, 1);
  SegCrossingList* list = segCrossingListCreate(1000);
  int h = 0;
  for (auto _ : state) {
    h = contourSelfCrossings(raw.data(), count, list, 1);
    benchmark::DoNotOptimize(h);
  }
  state.counters["crossings"] = h;
  growListFree(list);
}
BENCHMARK(BM_SelfCrossings)->Arg(250)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
