// Point and triangle lists that keep the bounding box of everything appended.
#pragma once

#include "geometry/facet.h"
#include "geometry/vec.h"

#include <cstdint>

// Points; the box starts inverted at +/-DBL_MAX until the first append.
struct PtList {
  int32_t count;
  int32_t capacity;
  Vec3 boxMin;
  Vec3 boxMax;
  Vec3* data;
};

// Triangles of doubles; the box starts at min +1e10, max -1e10.
struct TriList {
  int32_t count;
  int32_t capacity;
  Vec3 boxMin;
  Vec3 boxMax;
  Triangle3* data;
};

// Triangles of floats; the float box starts at min +1e10, max -1e10.
struct TriListF {
  int32_t count;
  int32_t capacity;
  Vec3F boxMin;
  Vec3F boxMax;
  Triangle3F* data;
};

constexpr double kTriListBoxStart = 1e10;

// Capacity 3 when asked for 1 or less; null on failure.
PtList* ptListCreate(int32_t capacity);
// Widens the box, stores the point; 1, or -1 for a null list or data or a
// failed growth (list unchanged). Grows to trunc(capacity * 1.5 + 1).
int ptListAppend(PtList* list, const Vec3& point);

// Capacity at least 2; null on failure.
TriList* triListCreate(int32_t capacity);
// Stores the triangle, widens the box by its corners; new count or -1.
// Grows to trunc(capacity * 1.5).
int triListAppend(TriList* list, const Triangle3& triangle);
// Frees data and header (null accepted).
void triListFree(TriList* list);
void triListFree(PtList* list);

// Capacity at least 3; null on failure.
TriListF* triListFCreate(int32_t capacity);
// Stores the triangle, widens the float box corner by corner; new count or -1.
int triListFAppend(TriListF* list, const Triangle3F& triangle);
void triListFFree(TriListF* list);

// The nine floats as doubles; returns out.
Triangle3* triangleFToDouble(Triangle3* out, const Triangle3F& in);
