// Free-line fillet: the first method on a wavy corridor (it reaches the
// corridor fairing) and the band smoothing alone, over growing sample counts;
// both should grow linearly with the count.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fillet/fair_band.h"
#include "fillet/freeline.h"

namespace {

struct Wave {
  std::vector<double> x, lo, up;
  explicit Wave(int n) : x(n), lo(n), up(n) {
    for (int i = 0; i < n; ++i) {
      x[i] = 0.5 * i;
      const double c = 30.0 * std::sin(i * 12.0 / n) + 0.01 * i;
      lo[i] = c - 2.0 - std::sin(i * 0.7);
      up[i] = c + 2.0 + std::cos(i * 0.3);
    }
  }
};

void BM_FirstMethod(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Wave w(n);
  std::vector<double> out(n);
  int16_t code = 0;
  for (auto _ : state) {
    code = freeLineFirstMethod(w.x.data(), w.lo.data(), w.up.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["code"] = code;
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_FirstMethod)->Arg(100)->Arg(1000)->Arg(10000);

void BM_SmoothInBand(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Wave w(n);
  std::vector<double> y(n), band(n, 1.0), out(n);
  for (int i = 0; i < n; ++i) y[i] = 0.5 * (w.lo[i] + w.up[i]);
  for (auto _ : state) {
    fairSmoothInBand(w.x.data(), y.data(), band.data(), band.data(), out.data(), n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SmoothInBand)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
