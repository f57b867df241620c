// The shared result of a parallel loop: a failure replaces success only, the
// first failure stays, and a stop wins over everything, also when many
// threads report at once.
#include "framework/parallel_result.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <vector>

namespace {

TEST(ParallelResult, FirstFailureStaysAndAStopWins) {
  struct Case {
    std::vector<int> reports;
    int result;
  };
  const Case cases[] = {
      {{}, 1},           {{-1}, -1},          {{-1, -3}, -1},     {{-3, -1}, -3},
      {{-1, -2}, -2},    {{-2, -1}, -2},      {{-2, -3, -1}, -2}, {{-4, -2, -1}, -2},
  };
  for (const Case& c : cases) {
    std::atomic<int> result{1};
    for (int r : c.reports) parallelResultFail(&result, r);
    EXPECT_EQ(result.load(), c.result) << c.reports.size();
  }
}

TEST(ParallelResult, AStopAmongManyFailuresWinsOnAnyNumberOfThreads) {
  for (int threads : {1, 2, 8, 16}) {
    for (int stopAt : {0, 500, 999}) {
      std::atomic<int> result{1};
#pragma omp parallel for num_threads(threads) schedule(dynamic, 7)
      for (int i = 0; i < 1000; ++i) parallelResultFail(&result, i == stopAt ? -2 : -1 - i % 3);
      EXPECT_EQ(result.load(), -2) << threads << " " << stopAt;
    }
    std::atomic<int> result{1};
#pragma omp parallel for num_threads(threads)
    for (int i = 0; i < 1000; ++i) parallelResultFail(&result, -1);
    EXPECT_EQ(result.load(), -1) << threads;
  }
}

}  // namespace
