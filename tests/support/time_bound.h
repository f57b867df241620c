// Sizes and generous time bounds for the tests that tell work in proportion to
// the input from work that grows with its square. The bound leaves the linear
// case an order of magnitude of room. Sanitizer builds run several times
// slower: they take smaller inputs (the ordinary build tells the growth of the
// work; these runs look for memory and thread faults) and a wider bound.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTestSanitized = true;
#else
constexpr bool kTestSanitized = false;
#endif

// The input size of a large-input test.
constexpr long testSize(long ordinary, long sanitized) { return kTestSanitized ? sanitized : ordinary; }

// `seconds` for an ordinary build, widened for a sanitizer build.
constexpr double testTimeBound(double seconds) { return kTestSanitized ? 4.0 * seconds : seconds; }
