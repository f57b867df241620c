/*
 * Wraps the C heap calls and puts a countdown in front of allocating and resizing, so that tests
 * can force failures. memAllocZero and memRealloc ask allocAllowed first, memStrDup counts through
 * memAllocZero, and memFree is never counted. The counters are atomics shared by the whole
 * process.
 */
#include "framework/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// Allocations left before the test seam makes them fail; negative: no limit.
std::atomic<long> allocBudget{-1};
std::atomic<bool> allocRefused{false};
std::atomic<bool> allocOnce{false};  // the budget's end refuses one allocation only

bool allocAllowed() {
  long left = allocBudget.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (left == 0) {
      if (allocOnce.load(std::memory_order_relaxed)) {
        // Only the thread that swaps 0 for -1 refuses its call; a failed swap reloads left, and a
        // -1 found there ends the loop and lets the call through.
        if (!allocBudget.compare_exchange_weak(left, -1, std::memory_order_relaxed)) continue;
      }
      allocRefused.store(true, std::memory_order_relaxed);
      return false;
    }
    if (allocBudget.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) return true;
  }
  return true;
}
}  // namespace

void* memAllocZero(size_t size) {
  if (!allocAllowed()) return nullptr;
  return std::calloc(1, size ? size : 1);
}

void* memRealloc(void* block, size_t size) {
  if (!allocAllowed()) return nullptr;
  // Size 0 is raised to 1, since realloc with 0 may free the block and return null.
  return std::realloc(block, size ? size : 1);
}

char* memStrDup(const char* text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  char* copy = static_cast<char*>(memAllocZero(n + 2));
  // Copies no terminator: the block is zero-filled, so the two bytes behind the text are already
  // NUL.
  if (copy) std::memcpy(copy, text, n);
  return copy;
}

void memFree(void* block) { std::free(block); }

void memTestFailAfter(long n) {
  allocRefused.store(false, std::memory_order_relaxed);
  allocOnce.store(false, std::memory_order_relaxed);
  allocBudget.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

void memTestFailOnce(long n) {
  allocRefused.store(false, std::memory_order_relaxed);
  allocOnce.store(n >= 0, std::memory_order_relaxed);
  allocBudget.store(n < 0 ? -1 : n, std::memory_order_relaxed);
}

bool memTestRefused() { return allocRefused.load(std::memory_order_relaxed); }
