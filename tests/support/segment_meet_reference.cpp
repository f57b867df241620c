/*
 * Decides whether two integer segments meet from four orientation signs, with box tests for
 * touching and collinear cases.
 */
#include "support/segment_meet_reference.h"

#include <algorithm>

namespace testsupport {
namespace {

int orient(IPt a, IPt b, IPt c) {
  // Coordinates below 2^24 give differences below 2^25 and products below 2^50, well within
  // int64_t.
  const int64_t d = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  return (d > 0) - (d < 0);
}

// c lies in the bounding box of a-b (c collinear with a-b).
bool inBox(IPt a, IPt b, IPt c) {
  return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
         c.y <= std::max(a.y, b.y);
}

}  // namespace

bool segmentsMeetExact(IPt a, IPt b, IPt c, IPt d) {
  const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a), o4 = orient(c, d, b);
  const bool aPoint = a.x == b.x && a.y == b.y, cPoint = c.x == d.x && c.y == d.y;
  if (aPoint && cPoint) return a.x == c.x && a.y == c.y;
  // With a equal to b, o1 and o2 are zero whatever c and d are, so only o3 can place a on the line
  // c-d.
  if (aPoint) return o3 == 0 && inBox(c, d, a);
  if (cPoint) return o1 == 0 && inBox(a, b, c);
  if (o1 * o2 < 0 && o3 * o4 < 0) return true;
  // For (0,0)-(1,0) and (2,0)-(3,0) all four signs are zero, but every box test fails: no meeting.
  if (o1 == 0 && inBox(a, b, c)) return true;
  if (o2 == 0 && inBox(a, b, d)) return true;
  if (o3 == 0 && inBox(c, d, a)) return true;
  if (o4 == 0 && inBox(c, d, b)) return true;
  return false;
}

}  // namespace testsupport
