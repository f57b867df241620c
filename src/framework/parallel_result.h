// The shared result of a parallel loop: 1 until something fails; a stop (-2)
// wins over any other failure, which only replaces success.
#pragma once

#include <atomic>

inline void parallelResultFail(std::atomic<int>* result, int code) {
  if (code == -2) {
    result->store(-2);
    return;
  }
  int current = result->load();
  while (current >= 0 && !result->compare_exchange_weak(current, code)) {
  }
}
