// Heap wrappers used by the whole module.
#pragma once

#include <cstddef>

// Zero-filled block of `size` bytes, or null.
void* memAllocZero(size_t size);
// Resizes `block` (allocates when it is null); null on failure, `block` untouched.
void* memRealloc(void* block, size_t size);
// Copy of `text` in a block two characters longer than the text; null for a
// null text or on failure.
char* memStrDup(const char* text);
void memFree(void* block);

// Test seam: after `n` more successful allocations every allocation through
// these wrappers fails, until called again with a negative `n` (never fail).
void memTestFailAfter(long n);
// Test seam: after `n` more successful allocations the next one fails, and
// the ones after it succeed again (a failure that passes).
void memTestFailOnce(long n);
// Whether the seam has refused an allocation since the last memTestFailAfter.
bool memTestRefused();
