// Independent reference for self-crossings of contours whose vertices lie on
// an integer lattice, where crossings at vertices are the rule rather than the
// exception. Everything is exact (64-bit integers and rationals): a meeting
// point of two visits of the contour is a crossing when the two directions of
// one visit separate the two directions of the other around the point.
// Shares no code with src/.
#pragma once

#include <vector>

namespace latticeref {

struct Pt {
  long long x, y;
};

struct Meeting {
  double x, y;    // the point (exact rationals turned into doubles)
  bool crossing;  // the visits cross (else they only touch)
};

// The points where a closed contour through `pts` (|coordinates| below 2^20)
// meets itself other than at the joints of consecutive segments. False when
// the contour is outside the reference's domain: a repeated consecutive
// point, two segments that overlap along a line, three or more visits of one
// point, or two visits that share a direction there (then crossing and
// touching cannot be told apart by directions alone).
bool selfMeetings(const std::vector<Pt>& pts, std::vector<Meeting>* out);

}  // namespace latticeref
