// Whether two closed segments of the plane share a point, decided exactly for
// integer coordinates (|x| < 2^24) by orientation signs in 64-bit integers.
#pragma once

#include <cstdint>

namespace testsupport {

struct IPt {
  int64_t x, y;
};

// Segments a-b and c-d (either may be a single point).
bool segmentsMeetExact(IPt a, IPt b, IPt c, IPt d);

}  // namespace testsupport
