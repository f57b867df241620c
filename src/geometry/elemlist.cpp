/*
 * Collects 2D lines and arcs in a growing array and keeps one box around everything appended. For
 * an arc, elemListAppend asks arcPointInSweep which of the circle's four axis extremes the arc
 * passes, and that test compares two angles from arcAngleFrom.
 */
#include "geometry/elemlist.h"

#include "framework/mem.h"
#include "geometry/growlist.h"
#include "geometry/trilist.h"

#include <cmath>

ElemList* elemListCreate(int32_t capacity) {
  ElemList* list = growListCreate<ElemList>(capacity < 3 ? 3 : capacity);
  if (!list) return nullptr;
  // The box starts inside out, so the first element sets both corners.
  list->boxMin = {kTriListBoxStart, kTriListBoxStart};
  list->boxMax = {-kTriListBoxStart, -kTriListBoxStart};
  return list;
}

namespace {

void widen(const Vec2& p, Vec2* lo, Vec2* hi) {
  if (p.x < lo->x) lo->x = p.x;
  if (p.x > hi->x) hi->x = p.x;
  if (p.y < lo->y) lo->y = p.y;
  if (p.y > hi->y) hi->y = p.y;
}

}  // namespace

int elemListAppend(ElemList* list, const LineArc2& element) {
  if (!list || !list->data) return -1;
  // Copied first because the element may lie in the array that growth moves.
  LineArc2 e = element;
  if (!growListMakeRoom(list, 1.5, 0.0)) return -1;
  Vec2 lo = e.start, hi = e.start;
  widen(e.end, &lo, &hi);
  if (e.kind == kElemArc) {
    const Vec2 extremes[4] = {{e.centre.x - e.radius, e.centre.y},
                              {e.centre.x + e.radius, e.centre.y},
                              {e.centre.x, e.centre.y - e.radius},
                              {e.centre.x, e.centre.y + e.radius}};
    for (const Vec2& p : extremes)
      if (arcPointInSweep(p, e)) widen(p, &lo, &hi);
  }
  widen(lo, &list->boxMin, &list->boxMax);
  widen(hi, &list->boxMin, &list->boxMax);
  list->data[list->count] = e;
  return list->count++;
}

void elemListFree(ElemList* list) { growListFree(list); }

int arcAngleFrom(const Vec2& start, const Vec2& centre, const Vec2& point, int32_t direction, double* angle) {
  Vec2 u = {start.x - centre.x, start.y - centre.y};
  Vec2 v = {point.x - centre.x, point.y - centre.y};
  double lu = vec2Length(u), lv = vec2Length(v);
  if (lu < 1e-10 || lv < 1e-10) {
    *angle = 0.0;
    return 0;
  }
  u = {u.x / lu, u.y / lu};
  v = {v.x / lv, v.y / lv};
  double s = u.x * v.y - u.y * v.x;
  if (std::fabs(s) < 1e-13) s = 0.0;
  double c = u.x * v.x + u.y * v.y;
  // Taking 1e-15 off keeps rounding from pushing the argument above 1. The result is an angle
  // within the first quadrant, which the signs of c and s then unfold: for a point opposite the
  // start, c = -1 and s = 0 give pi.
  double a = std::acos(std::fabs(std::fabs(c) - 1e-15));
  if (!(c > -1e-7 && s > -1e-7)) {
    if (c > 0.0)
      a = kTwoPi - a;
    else if (s >= 0.0)
      a = kPi - a;
    else
      a = kPi + a;
  }
  if (direction == kArcClockwise && a >= 1e-5) a = kTwoPi - a;
  *angle = a;
  return 1;
}

int arcPointInSweep(const Vec2& point, const LineArc2& arc) {
  double ap = 0.0, ae = 0.0;
  arcAngleFrom(arc.start, arc.centre, point, arc.direction, &ap);
  arcAngleFrom(arc.start, arc.centre, arc.end, arc.direction, &ae);
  // The arc's end does not count as inside; elemListAppend has already widened the box by it.
  return ap < ae ? 1 : 0;
}
