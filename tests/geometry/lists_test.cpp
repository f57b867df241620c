/*
 * Drives the growable lists for index pairs, points, double and float triangles, fixed-size items
 * and line or arc elements, then checks the arc angle and sweep functions. The tests create a
 * list, append to it, and compare return values and the public count, capacity, data and box
 * fields with numbers worked out by hand. Allocation failures come from memTestFailAfter, a
 * setting shared by all tests: n lets n more allocations succeed, and -1 turns the failures off. A
 * test that arms it must therefore disarm it before it ends, or later tests would run short of
 * memory.
 */
#include "framework/mem.h"
#include "geometry/elemlist.h"
#include "geometry/growlist.h"
#include "geometry/itemarray.h"
#include "geometry/trilist.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <vector>

namespace {

// Turns allocation failures off when the test scope ends. A failed ASSERT returns from the test at
// once, so a plain reset call at the bottom would be skipped; the destructor still runs.
struct FailGuard {
  ~FailGuard() { memTestFailAfter(-1); }
};

// Capacities seen after each append, starting from a list created with `asked`.
template <class Create, class Append, class Capacity>
std::vector<int> capacityTrace(Create create, Append append, Capacity capacityOf, int appends) {
  // The list is used without a null check, so create must succeed. The result has appends + 1
  // entries, with the capacity at creation first.
  auto* list = create();
  std::vector<int> caps{capacityOf(list)};
  for (int i = 0; i < appends; ++i) {
    append(list, i);
    caps.push_back(capacityOf(list));
  }
  growListFree(list);
  return caps;
}

TEST(GrowLists, CreationCapacitiesAndGrowthSteps) {
  // Worked out from the growth table: pairs and points trunc(c * 1.5 + 1),
  // triangles, float triangles, items and elements trunc(c * 1.5).
  auto pairs = [](int asked, int n) {
    // Return values differ between the lists, and the append lambdas pin that down: pairs and
    // elements give the index of the new entry, triangles the new count, points and items just 1.
    return capacityTrace([&] { return pairListCreate(asked); },
                         [](PairList* l, int i) { IndexPair p{i, -i}; EXPECT_EQ(pairListAppend(l, &p), i); },
                         [](PairList* l) { return l->capacity; }, n);
  };
  // A request for 0 gives 3 slots. Three appends fit, and the fourth grows the list to trunc(3 *
  // 1.5 + 1) = trunc(5.5) = 5.
  EXPECT_EQ(pairs(0, 4), (std::vector<int>{3, 3, 3, 3, 5}));
  EXPECT_EQ(pairs(1, 0), (std::vector<int>{3}));
  // A request for 2 is kept as it is, while 1 is raised to 3. The third append grows 2 to trunc(2
  // * 1.5 + 1) = 4.
  EXPECT_EQ(pairs(2, 3), (std::vector<int>{2, 2, 2, 4}));

  auto points = [](int asked, int n) {
    return capacityTrace([&] { return ptListCreate(asked); },
                         [](PtList* l, int i) { EXPECT_EQ(ptListAppend(l, Vec3{double(i), 0, 0}), 1); },
                         [](PtList* l) { return l->capacity; }, n);
  };
  // A negative request is treated like 0 and gives 3 slots.
  EXPECT_EQ(points(-5, 4), (std::vector<int>{3, 3, 3, 3, 5}));

  auto tris = [](int asked, int n) {
    return capacityTrace([&] { return triListCreate(asked); },
                         [](TriList* l, int i) { EXPECT_EQ(triListAppend(l, Triangle3{}), i + 1); },
                         [](TriList* l) { return l->capacity; }, n);
  };
  // Triangles start lower, with 2 slots for a request of 1. Without the extra 1 in the formula
  // growth is slower: 2 to 3, then trunc(4.5) = 4, so two appends in a row reallocate.
  EXPECT_EQ(tris(1, 4), (std::vector<int>{2, 2, 2, 3, 4}));

  auto trisF = [](int asked, int n) {
    return capacityTrace([&] { return triListFCreate(asked); },
                         [](TriListF* l, int i) { EXPECT_EQ(triListFAppend(l, Triangle3F{}), i + 1); },
                         [](TriListF* l) { return l->capacity; }, n);
  };
  EXPECT_EQ(trisF(0, 5), (std::vector<int>{3, 3, 3, 3, 4, 6}));

  auto items = [](int asked, int n) {
    return capacityTrace([&] { return itemArrayCreate(asked, 5); },
                         [](ItemArray* l, int i) { char b[5] = {char(i)}; EXPECT_EQ(itemArrayAppend(l, b), 1); },
                         [](ItemArray* l) { return l->capacity; }, n);
  };
  // Here a request for 2 is raised to 3. The steps are 3 to 4 on the fourth append, 4 to 6 on the
  // fifth, and 6 to 9 on the seventh; the sixth still fits.
  EXPECT_EQ(items(2, 7), (std::vector<int>{3, 3, 3, 3, 4, 6, 6, 9}));

  auto elems = [](int asked, int n) {
    return capacityTrace([&] { return elemListCreate(asked); },
                         [](ElemList* l, int i) {
                           LineArc2 e{};
                           e.kind = kElemLine;
                           EXPECT_EQ(elemListAppend(l, e), i);
                         },
                         [](ElemList* l) { return l->capacity; }, n);
  };
  EXPECT_EQ(elems(0, 4), (std::vector<int>{3, 3, 3, 3, 4}));
}

TEST(GrowLists, GrowthFromTinyCapacitiesAlwaysAddsASlot) {
  // The factor alone would leave 0 at 0 and 1 at trunc(1.5) = 1, so the result is raised to at
  // least one more than the old capacity.
  EXPECT_EQ(growNextCapacity(0, 1.5, 0.0), 1);
  EXPECT_EQ(growNextCapacity(1, 1.5, 0.0), 2);
  EXPECT_EQ(growNextCapacity(4, 1.5, 0.0), 6);
  EXPECT_EQ(growNextCapacity(3, 1.5, 1.0), 5);
  // Near the top of the int range the result is capped at INT32_MAX. Once the capacity is
  // INT32_MAX no slot can be added, and 0 reports that.
  EXPECT_EQ(growNextCapacity(INT32_MAX - 1, 1.5, 0.0), INT32_MAX);
  EXPECT_EQ(growNextCapacity(INT32_MAX, 1.5, 0.0), 0);
}

TEST(GrowLists, FailedGrowthLeavesTheListAsItWas) {
  FailGuard guard;
  PairList* pairs = pairListCreate(3);
  PtList* points = ptListCreate(1);
  TriList* tris = triListCreate(2);
  TriListF* trisF = triListFCreate(3);
  ItemArray* items = itemArrayCreate(3, 8);
  ElemList* elems = elemListCreate(3);
  ASSERT_TRUE(pairs && points && tris && trisF && items && elems);
  // Three appends must leave each list with no free slot, otherwise the refused append below would
  // succeed without allocating. The x values run from 0 to 2, which fixes boxMax.x at 2.
  for (int i = 0; i < 3; ++i) {
    IndexPair p{i, i};
    pairListAppend(pairs, &p);
    ptListAppend(points, Vec3{1.0 * i, 2, 3});
    triListAppend(tris, Triangle3{{{1.0 * i, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    triListFAppend(trisF, Triangle3F{{{1.0f * i, 0, 0}, {0, 1, 0}, {0, 0, 1}}});
    double d = i;
    itemArrayAppend(items, &d);
    LineArc2 e{};
    e.kind = kElemLine;
    e.end = {1.0 * i, 1};
    elemListAppend(elems, e);
  }
  // Every list is full now; the next append must grow and the allocator refuses.
  memTestFailAfter(0);
  // The refused entries use coordinates of 100, far outside the boxes so far. If an append widened
  // the box before its growth succeeded, the boxMax checks below would show 100 instead of 2.
  IndexPair p{9, 9};
  EXPECT_EQ(pairListAppend(pairs, &p), -1);
  EXPECT_EQ(ptListAppend(points, Vec3{100, 100, 100}), -1);
  EXPECT_EQ(triListAppend(tris, Triangle3{{{100, 100, 100}, {}, {}}}), -1);
  EXPECT_EQ(triListFAppend(trisF, Triangle3F{{{100, 100, 100}, {}, {}}}), -1);
  double d = 9;
  EXPECT_EQ(itemArrayAppend(items, &d), -1);
  LineArc2 e{};
  e.kind = kElemLine;
  e.end = {100, 100};
  EXPECT_EQ(elemListAppend(elems, e), -1);
  // Failures go off here, ahead of the guard, because the append at the end of the test has to
  // grow the point list.
  memTestFailAfter(-1);

  EXPECT_EQ(pairs->count, 3);
  EXPECT_EQ(pairs->capacity, 3);
  EXPECT_EQ(points->count, 3);
  EXPECT_EQ(points->capacity, 3);
  EXPECT_DOUBLE_EQ(points->boxMax.x, 2.0);
  EXPECT_EQ(tris->count, 3);
  EXPECT_DOUBLE_EQ(tris->boxMax.x, 2.0);
  EXPECT_EQ(trisF->count, 3);
  EXPECT_EQ(trisF->boxMax.x, 2.0f);
  EXPECT_EQ(items->count, 3);
  EXPECT_EQ(elems->count, 3);
  EXPECT_DOUBLE_EQ(elems->boxMax.x, 2.0);
  // And the lists stay usable.
  EXPECT_EQ(ptListAppend(points, Vec3{5, 5, 5}), 1);
  EXPECT_EQ(points->count, 4);

  growListFree(pairs);
  triListFree(points);
  triListFree(tris);
  triListFFree(trisF);
  itemArrayFree(items);
  elemListFree(elems);
}

TEST(GrowLists, CreationFailuresReturnNull) {
  FailGuard guard;
  for (int allowed = 0; allowed < 2; ++allowed) {
    // The allowance is used up by each create call, so it has to be set again before the next one.
    memTestFailAfter(allowed);  // 0: header fails; 1: header ok, data fails
    EXPECT_EQ(pairListCreate(5), nullptr);
    memTestFailAfter(allowed);
    EXPECT_EQ(ptListCreate(5), nullptr);
    memTestFailAfter(allowed);
    EXPECT_EQ(triListCreate(5), nullptr);
    memTestFailAfter(allowed);
    EXPECT_EQ(triListFCreate(5), nullptr);
    memTestFailAfter(allowed);
    EXPECT_EQ(itemArrayCreate(5, 4), nullptr);
    memTestFailAfter(allowed);
    EXPECT_EQ(elemListCreate(5), nullptr);
  }
}

TEST(GrowLists, NullListsAreRefused) {
  IndexPair p{1, 2};
  EXPECT_EQ(pairListAppend(nullptr, &p), -1);
  // Clearing a null list counts as success, unlike the appends, which return -1.
  EXPECT_EQ(pairListClear(nullptr), 1);
  EXPECT_EQ(ptListAppend(nullptr, Vec3{}), -1);
  EXPECT_EQ(triListAppend(nullptr, Triangle3{}), -1);
  EXPECT_EQ(triListFAppend(nullptr, Triangle3F{}), -1);
  EXPECT_EQ(itemArrayAppend(nullptr, &p), -1);
  EXPECT_EQ(elemListAppend(nullptr, LineArc2{}), -1);
  // The cast gives the null a list type so that the call can be resolved. Freeing null returns 0,
  // where freeing a real list returns 1.
  EXPECT_EQ(growListFree(static_cast<GrowList*>(nullptr)), 0);
  triListFree(static_cast<TriList*>(nullptr));
  triListFFree(nullptr);
  itemArrayFree(nullptr);
  elemListFree(nullptr);

  // A list whose array is gone refuses the append even though count is below capacity. The pointer
  // is set to null after memFree so that growListFree is not handed freed memory.
  PairList* list = pairListCreate(3);
  memFree(list->data);
  list->data = nullptr;
  EXPECT_EQ(pairListAppend(list, &p), -1);
  growListFree(list);
}

TEST(GrowLists, PairListKeepsPairsAndClears) {
  PairList* list = pairListCreate(0);
  for (int i = 0; i < 10; ++i) {
    IndexPair p{i, 100 + i};
    EXPECT_EQ(pairListAppend(list, &p), i);
  }
  // A pair read from the list itself survives the growth that moves the array.
  int before = list->capacity;
  // Ten appends have grown the list 3, 5, 8, 13, so three filler pairs make it full and the next
  // append must reallocate.
  while (list->count < list->capacity) {
    IndexPair p{0, 0};
    pairListAppend(list, &p);
  }
  // The argument points into the array being replaced, so the pair has to be read before the old
  // array goes away. Entry 3 holds {3, 103}.
  EXPECT_GE(pairListAppend(list, &list->data[3]), 0);
  EXPECT_GT(list->capacity, before);
  EXPECT_EQ(list->data[list->count - 1].a, 3);
  EXPECT_EQ(list->data[list->count - 1].b, 103);
  EXPECT_EQ(pairListClear(list), 1);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(growListFree(list), 1);
}

TEST(BoxLists, BoxesStartInvertedAndFollowEveryCorner) {
  PtList* points = ptListCreate(0);
  // The inverted start lets the first point set both minimum and maximum. Point lists start at
  // DBL_MAX, triangle lists at 1e10.
  EXPECT_EQ(points->boxMin.x, DBL_MAX);
  EXPECT_EQ(points->boxMax.z, -DBL_MAX);
  ptListAppend(points, Vec3{1, -2, 3});
  EXPECT_EQ(points->boxMin.x, 1.0);
  EXPECT_EQ(points->boxMax.x, 1.0);
  EXPECT_EQ(points->boxMin.y, -2.0);
  EXPECT_EQ(points->boxMax.y, -2.0);
  ptListAppend(points, Vec3{-1, 5, 3});
  EXPECT_EQ(points->boxMin.x, -1.0);
  EXPECT_EQ(points->boxMax.y, 5.0);
  EXPECT_EQ(points->data[1].y, 5.0);
  triListFree(points);

  TriList* tris = triListCreate(0);
  EXPECT_EQ(tris->boxMin.x, 1e10);
  EXPECT_EQ(tris->boxMax.x, -1e10);
  // The extremes come from different corners: x 4 and y -1 from the second, y 7 and z -3 from the
  // third. Looking at the first corner alone would miss them all.
  triListAppend(tris, Triangle3{{{0, 0, 0}, {4, -1, 2}, {1, 7, -3}}});
  EXPECT_EQ(tris->boxMin.y, -1.0);
  EXPECT_EQ(tris->boxMax.y, 7.0);
  EXPECT_EQ(tris->boxMin.z, -3.0);
  EXPECT_EQ(tris->boxMax.x, 4.0);
  triListFree(tris);

  TriListF* trisF = triListFCreate(0);
  EXPECT_EQ(trisF->boxMin.x, 1e10f);
  triListFAppend(trisF, Triangle3F{{{0.5f, 0, 0}, {-1.5f, 2, 0}, {0, 0, 9}}});
  EXPECT_EQ(trisF->boxMin.x, -1.5f);
  EXPECT_EQ(trisF->boxMax.z, 9.0f);
  Triangle3 d;
  // The conversion returns its destination. Values such as -1.5 are exact in float, so the doubles
  // can be compared for equality.
  EXPECT_EQ(triangleFToDouble(&d, trisF->data[0]), &d);
  EXPECT_EQ(d.p[1].x, -1.5);
  EXPECT_EQ(d.p[2].z, 9.0);
  triListFFree(trisF);
}

TEST(ItemArray, ZeroedAndSafeAgainstItsOwnItems) {
  ItemArray* array = itemArrayCreate(0, 16);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->itemSize, 16);
  for (int i = 0; i < array->capacity * 16; ++i) ASSERT_EQ(array->data[i], 0);
  char item[16];
  for (int k = 0; k < 3; ++k) {
    std::memset(item, 'a' + k, sizeof item);
    ASSERT_EQ(itemArrayAppend(array, item), 1);
  }
  ASSERT_EQ(array->count, array->capacity);
  // The source item lies in the array that the growth moves.
  ASSERT_EQ(itemArrayAppend(array, itemArrayAt(array, 1)), 1);
  const unsigned char* last = static_cast<unsigned char*>(itemArrayAt(array, 3));
  // Slot 1 was filled with 'a' + 1, so the copy in slot 3 must read 'b' throughout.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(last[i], 'b');
  // A shorter item fills the rest of its slot with zeros; a longer one is refused.
  ASSERT_EQ(itemArrayAppendSized(array, "xy", 2), 1);
  const unsigned char* shortItem = static_cast<unsigned char*>(itemArrayAt(array, 4));
  EXPECT_EQ(shortItem[1], 'y');
  EXPECT_EQ(shortItem[2], 0);
  char big[32] = {};
  EXPECT_EQ(itemArrayAppendSized(array, big, 32), -1);
  EXPECT_EQ(itemArrayAppendSized(array, big, 0), -1);
  // Three items, the self-copy and the short item make 5; neither refused length, 32 or 0, added a
  // slot.
  EXPECT_EQ(array->count, 5);
  itemArrayFree(array);
  EXPECT_EQ(itemArrayCreate(3, 0), nullptr);
}

TEST(Arcs, AngleFromStartInTheArcsDirection) {
  const Vec2 c{0, 0}, s{1, 0};
  struct Case {
    Vec2 p;
    int dir;
    double angle;
  };
  // Angles run from 0 up to 2 pi, counter-clockwise for direction 1 and clockwise for -1. From (1,
  // 0), the point (0, -1) is 3/4 of a turn away one way and 1/4 the other. The point (2, 2) shows
  // that the distance from the centre does not matter.
  const Case cases[] = {
      {{0, 1}, 1, kPi / 2},      {{0, -1}, 1, 3 * kPi / 2}, {{-1, 0}, 1, kPi},
      {{-1, 1}, 1, 3 * kPi / 4}, {{-1, -1}, 1, 5 * kPi / 4}, {{1, -1}, 1, 7 * kPi / 4},
      {{0, 1}, -1, 3 * kPi / 2}, {{0, -1}, -1, kPi / 2},     {{2, 2}, 1, kPi / 4},
  };
  for (const Case& k : cases) {
    double a = -1;
    EXPECT_EQ(arcAngleFrom(s, c, k.p, k.dir, &a), 1);
    EXPECT_NEAR(a, k.angle, 1e-7) << k.p.x << "," << k.p.y << " dir " << k.dir;
  }
  double a = -1;
  EXPECT_EQ(arcAngleFrom(s, c, s, -1, &a), 1);
  EXPECT_LT(a, 1e-7);  // the start itself, clockwise: near 0, not 2 pi
  // With the point or the start on the centre there is no direction to measure, so the call
  // returns 0 and still writes 0 to the angle. Presetting -1 shows that the write took place.
  EXPECT_EQ(arcAngleFrom(s, c, c, 1, &a), 0);
  EXPECT_EQ(a, 0.0);
  a = -1;
  EXPECT_EQ(arcAngleFrom(c, c, s, 1, &a), 0);
  EXPECT_EQ(a, 0.0);
}

// Nothing here checks that the radius matches the distance from centre to start and end; callers
// must pass consistent values. Direction is 1 for counter-clockwise and -1 for clockwise.
LineArc2 arc(Vec2 start, Vec2 end, Vec2 centre, double radius, int dir) {
  LineArc2 e{};
  e.kind = kElemArc;
  e.start = start;
  e.end = end;
  e.centre = centre;
  e.radius = radius;
  e.direction = dir;
  return e;
}

TEST(Arcs, PointInSweepExcludesTheEnd) {
  LineArc2 quarter = arc({1, 0}, {0, 1}, {0, 0}, 1, 1);
  EXPECT_EQ(arcPointInSweep({0, 1}, quarter), 0);
  // The point lies about 53 degrees from the start, inside the 90 degree sweep; its mirror image
  // below the x axis lies at about 307 degrees and is outside.
  EXPECT_EQ(arcPointInSweep({0.6, 0.8}, quarter), 1);
  EXPECT_EQ(arcPointInSweep({0.6, -0.8}, quarter), 0);
  LineArc2 cw = arc({1, 0}, {0, 1}, {0, 0}, 1, -1);  // the long way round
  // Clockwise the sweep is 270 degrees. The lower point is now about 53 degrees along, and the
  // upper one about 307, past the end.
  EXPECT_EQ(arcPointInSweep({0.6, -0.8}, cw), 1);
  EXPECT_EQ(arcPointInSweep({0.6, 0.8}, cw), 0);
}

TEST(ElemList, ArcBoxesIncludeExtremesInsideTheSweep) {
  ElemList* list = elemListCreate(0);
  EXPECT_EQ(list->boxMin.x, 1e10);
  // Upper half circle, counter-clockwise from angle 0 to pi.
  EXPECT_EQ(elemListAppend(list, arc({1, 0}, {-1, 0}, {0, 0}, 1, 1)), 0);
  EXPECT_NEAR(list->boxMin.x, -1, 1e-12);
  EXPECT_NEAR(list->boxMax.x, 1, 1e-12);
  EXPECT_NEAR(list->boxMin.y, 0, 1e-12);
  // The top (0, 1) is neither end of the arc, so a box built from the ends alone would have height
  // 0. The bottom (0, -1) is outside the sweep and must not pull boxMin.y below 0.
  EXPECT_NEAR(list->boxMax.y, 1, 1e-12);
  elemListFree(list);

  list = elemListCreate(0);
  // Clockwise from (1, 0) to (-1, 0): the lower half.
  elemListAppend(list, arc({1, 0}, {-1, 0}, {0, 0}, 1, -1));
  EXPECT_NEAR(list->boxMin.y, -1, 1e-12);
  EXPECT_NEAR(list->boxMax.y, 0, 1e-12);
  // A line widens by its two ends only.
  LineArc2 line{};
  line.kind = kElemLine;
  line.start = {3, 0.5};
  line.end = {2, -4};
  EXPECT_EQ(elemListAppend(list, line), 1);
  EXPECT_EQ(list->boxMax.x, 3.0);
  EXPECT_EQ(list->boxMin.y, -4.0);
  // The line reaches only from x = 2 to 3, so the left edge must still be the one the arc set.
  EXPECT_NEAR(list->boxMin.x, -1, 1e-12);
  elemListFree(list);
}

}  // namespace
