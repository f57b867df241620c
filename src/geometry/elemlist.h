// 2D line and arc elements, their list with a 2D box, and the arc angle helpers.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

enum LineArcKind : int16_t { kElemLine = 1, kElemArc = 2 };
constexpr int32_t kArcClockwise = -1;  // any other direction is counter-clockwise

struct LineArc2 {
  int16_t kind;  // LineArcKind
  Vec2 start;
  Vec2 end;
  Vec2 centre;
  double aux[2];  // carried for the producers, not read by the list
  double radius;
  int32_t direction;  // -1 clockwise, otherwise counter-clockwise
};

struct ElemList {
  int32_t count;
  int32_t capacity;
  Vec2 boxMin;
  Vec2 boxMax;
  LineArc2* data;
};

// Capacity at least 3, box min +1e10, max -1e10; null on failure.
ElemList* elemListCreate(int32_t capacity);
// Stores the element and widens the box by the element's own box (an arc's box
// includes the axis-extreme points of its circle inside its sweep). Index of
// the new element, or -1 for a null list or data or a failed growth.
int elemListAppend(ElemList* list, const LineArc2& element);
void elemListFree(ElemList* list);

// Angle of P about the centre C measured from the arc start S in the arc's
// direction, in [0, 2 pi): 1. When S or P lies on the centre: 0 with angle 0.
int arcAngleFrom(const Vec2& start, const Vec2& centre, const Vec2& point, int32_t direction, double* angle);
// 1 when the point's angle from the arc's start is below its end's angle.
int arcPointInSweep(const Vec2& point, const LineArc2& arc);
