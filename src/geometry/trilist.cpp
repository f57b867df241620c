/*
 * Builds growable point and triangle arrays that widen a bounding box as items arrive, so the
 * extent is known without a second pass. The create calls set up the inverted box that the appends
 * rely on. Both triangle precisions share one append template; points have their own, which
 * returns 1 rather than the new count.
 */
#include "geometry/trilist.h"

#include "geometry/growlist.h"

#include <cfloat>

namespace {

template <class V, class B>
void widenBox(const V& p, B* lo, B* hi) {
  // The two tests per coordinate are independent, so the first point can set both sides of an
  // inverted box. A NaN coordinate fails both and changes nothing.
  if (p.x < lo->x) lo->x = p.x;
  if (p.x > hi->x) hi->x = p.x;
  if (p.y < lo->y) lo->y = p.y;
  if (p.y > hi->y) hi->y = p.y;
  if (p.z < lo->z) lo->z = p.z;
  if (p.z > hi->z) hi->z = p.z;
}

// Stores a triangle of either precision, widening the box by each corner.
template <class List, class Tri>
int triangleAppend(List* list, const Tri& triangle) {
  if (!list || !list->data) return -1;
  Tri value = triangle;  // the triangle may lie in the array that grows
  if (!growListMakeRoom(list, 1.5, 0.0)) return -1;
  list->data[list->count] = value;
  for (const auto& p : value.p) widenBox(p, &list->boxMin, &list->boxMax);
  return ++list->count;
}

}  // namespace

PtList* ptListCreate(int32_t capacity) {
  PtList* list = growListCreate<PtList>(capacity <= 1 ? 3 : capacity);
  if (!list) return nullptr;
  list->boxMin = {DBL_MAX, DBL_MAX, DBL_MAX};
  list->boxMax = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  return list;
}

int ptListAppend(PtList* list, const Vec3& point) {
  if (!list || !list->data) return -1;
  // Copied first because point may refer into list->data, which growth can move.
  Vec3 value = point;
  if (!growListMakeRoom(list, 1.5, 1.0)) return -1;
  widenBox(value, &list->boxMin, &list->boxMax);
  list->data[list->count++] = value;
  return 1;
}

TriList* triListCreate(int32_t capacity) {
  // Growth to trunc(capacity * 1.5) would keep a capacity of 1 at 1; starting from 2 gives 3, then
  // 4, then 6.
  TriList* list = growListCreate<TriList>(capacity < 2 ? 2 : capacity);
  if (!list) return nullptr;
  list->boxMin = {kTriListBoxStart, kTriListBoxStart, kTriListBoxStart};
  list->boxMax = {-kTriListBoxStart, -kTriListBoxStart, -kTriListBoxStart};
  return list;
}

int triListAppend(TriList* list, const Triangle3& triangle) { return triangleAppend(list, triangle); }

void triListFree(TriList* list) { growListFree(list); }
void triListFree(PtList* list) { growListFree(list); }

TriListF* triListFCreate(int32_t capacity) {
  TriListF* list = growListCreate<TriListF>(capacity < 3 ? 3 : capacity);
  if (!list) return nullptr;
  const float s = static_cast<float>(kTriListBoxStart);
  list->boxMin = {s, s, s};
  list->boxMax = {-s, -s, -s};
  return list;
}

int triListFAppend(TriListF* list, const Triangle3F& triangle) { return triangleAppend(list, triangle); }

void triListFFree(TriListF* list) { growListFree(list); }

Triangle3* triangleFToDouble(Triangle3* out, const Triangle3F& in) {
  for (int i = 0; i < 3; ++i) out->p[i] = {in.p[i].x, in.p[i].y, in.p[i].z};
  return out;
}
