// Sizes of the large-input tests. Sanitizer builds run several times slower:
// they take smaller inputs (these runs look for memory and thread faults; the
// time the reads take is measured by the benchmarks).
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTestSanitized = true;
#else
constexpr bool kTestSanitized = false;
#endif

// The input size of a large-input test.
constexpr long testSize(long ordinary, long sanitized) { return kTestSanitized ? sanitized : ordinary; }
