// Every growable list of the library filled through the allocation-failure
// seam: the 1st, 2nd, ... allocation is refused in turn until a fill needs no
// refusal. A refused creation gives null; a refused growth fails that append
// and leaves the list exactly as it was (count, capacity, elements, box), so
// it stays safe to read, to append to and to free.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "flank/length_unit.h"
#include "framework/mem.h"
#include "geometry/contour_file.h"
#include "geometry/elemlist.h"
#include "geometry/frame.h"
#include "geometry/growlist.h"
#include "geometry/itemarray.h"
#include "geometry/mirror.h"
#include "geometry/segcross.h"
#include "geometry/toolpath.h"
#include "geometry/rot_profile.h"
#include "geometry/trilist.h"
#include "support/alloc_steps.h"

using testsupport::AllocationSteps;
using testsupport::stepAllocationFailures;

namespace {

// Has to be enough appends to make each kind outgrow its first capacity, or no growth would be
// there to refuse.
constexpr int kAppends = 60;

// One list kind: make it, append element k, describe it (count, capacity,
// elements, box) and free it. The description must not allocate through the
// seam: it runs while the seam refuses.
struct ListKind {
  const char* name;
  std::function<void*()> create;
  // What is appended depends on k alone, so a fill cut short can be compared with the undisturbed
  // fill, element by element.
  std::function<bool(void*, int)> append;  // false: the append failed
  std::function<std::string(void*)> describe;
  std::function<int(void*)> count;
  std::function<void(void*)> release;
  // When set, a fill may succeed although one of its allocations was refused, and the test then
  // doesn't insist on zero recoveries.
  bool createRetries = false;  // creation tries a smaller size when the first one fails
};

// Six decimals are printed, so a difference far below 1e-6 doesn't show in a description.
std::string num(double v) { return std::to_string(v); }
std::string vec(const Vec3& v) { return num(v.x) + "," + num(v.y) + "," + num(v.z); }

// x rises and z falls with k, so each further point widens the box. A box updated before a refused
// growth would therefore show up as a changed description.
Vec3 pointOf(int k) { return Vec3{1.0 + k, 2.0 * k - 7.0, -0.5 * k}; }

// Gives "3/8:" for three elements in room for eight. The capacity is part of the text so that a
// failed growth that had already raised it is noticed.
template <class L>
std::string head(const L* l) {
  return std::to_string(l->count) + "/" + std::to_string(l->capacity) + ":";
}

// The append functions report success differently: the new index, the new count or 1. Each lambda
// turns that into a bool. Comparing with k or k + 1 works only because the fill starts on an empty
// list and appends k = 0, 1, 2 and so on without a gap, so the list holds exactly k elements when
// append k runs.
std::vector<ListKind> listKinds() {
  std::vector<ListKind> kinds;
  kinds.push_back({"PairList", [] { return static_cast<void*>(pairListCreate(0)); },
                   [](void* l, int k) {
                     IndexPair p{k, -k};
                     return pairListAppend(static_cast<PairList*>(l), &p) == k;
                   },
                   [](void* v) {
                     auto* l = static_cast<PairList*>(v);
                     std::string s = head(l);
                     for (int i = 0; i < l->count; ++i) s += " " + std::to_string(l->data[i].a) + "/" + std::to_string(l->data[i].b);
                     return s;
                   },
                   [](void* l) { return static_cast<PairList*>(l)->count; },
                   [](void* l) { growListFree(static_cast<PairList*>(l)); }});
  kinds.push_back({"PtList", [] { return static_cast<void*>(ptListCreate(1)); },
                   [](void* l, int k) { return ptListAppend(static_cast<PtList*>(l), pointOf(k)) == 1; },
                   [](void* v) {
                     auto* l = static_cast<PtList*>(v);
                     std::string s = head(l) + " box " + vec(l->boxMin) + " " + vec(l->boxMax);
                     for (int i = 0; i < l->count; ++i) s += " " + vec(l->data[i]);
                     return s;
                   },
                   [](void* l) { return static_cast<PtList*>(l)->count; },
                   [](void* l) { triListFree(static_cast<PtList*>(l)); }});
  kinds.push_back({"TriList", [] { return static_cast<void*>(triListCreate(1)); },
                   [](void* l, int k) {
                     // The third corner runs ahead of the others: k = 3 uses points 3, 4 and 6.
                     // The box is thus stretched by a corner other than the first.
                     Triangle3 t{{pointOf(k), pointOf(k + 1), pointOf(2 * k)}};
                     return triListAppend(static_cast<TriList*>(l), t) == k + 1;
                   },
                   [](void* v) {
                     auto* l = static_cast<TriList*>(v);
                     std::string s = head(l) + " box " + vec(l->boxMin) + " " + vec(l->boxMax);
                     for (int i = 0; i < l->count; ++i) s += " " + vec(l->data[i].p[0]) + " " + vec(l->data[i].p[2]);
                     return s;
                   },
                   [](void* l) { return static_cast<TriList*>(l)->count; },
                   [](void* l) { triListFree(static_cast<TriList*>(l)); }});
  kinds.push_back({"TriListF", [] { return static_cast<void*>(triListFCreate(0)); },
                   [](void* l, int k) {
                     const float f = static_cast<float>(k);
                     // The smallest y is -k and the largest x is 2k, the two box values described
                     // below, so each append after the first moves both: k = 1 gives -1 and 2.
                     Triangle3F t{{{f, -f, 1}, {2 * f, 0, 0}, {0, 0, -f}}};
                     return triListFAppend(static_cast<TriListF*>(l), t) == k + 1;
                   },
                   [](void* v) {
                     auto* l = static_cast<TriListF*>(v);
                     std::string s = head(l) + " box " + num(l->boxMin.y) + " " + num(l->boxMax.x);
                     for (int i = 0; i < l->count; ++i) s += " " + num(l->data[i].p[0].x) + "," + num(l->data[i].p[2].z);
                     return s;
                   },
                   [](void* l) { return static_cast<TriListF*>(l)->count; },
                   [](void* l) { triListFFree(static_cast<TriListF*>(l)); }});
  kinds.push_back({"ItemArray", [] { return static_cast<void*>(itemArrayCreate(0, 12)); },
                   [](void* v, int k) {
                     auto* a = static_cast<ItemArray*>(v);
                     char item[12] = {};
                     // Only the first and the last of the 12 bytes carry a value, and both are
                     // described, so an item copied too short or placed at a wrong stride shows. k
                     // = 27 gives 'b' and 27.
                     item[0] = static_cast<char>('a' + k % 26);
                     item[11] = static_cast<char>(k);
                     // every fifth item is copied from inside the array itself
                     const void* from = k % 5 == 4 && a->count > 0 ? itemArrayAt(a, a->count - 1) : item;
                     // When from points into the array, a growth in this very call may move the
                     // block it points to, so the item has to be copied while the old block still
                     // exists. At k = 4 the source is item 3.
                     return itemArrayAppend(a, from) == 1;
                   },
                   [](void* v) {
                     auto* a = static_cast<ItemArray*>(v);
                     std::string s = head(a);
                     for (int i = 0; i < a->count; ++i) {
                       const unsigned char* p = static_cast<const unsigned char*>(itemArrayAt(a, i));
                       s += " " + std::to_string(p[0]) + "." + std::to_string(p[11]);
                     }
                     return s;
                   },
                   [](void* a) { return static_cast<ItemArray*>(a)->count; },
                   [](void* a) { itemArrayFree(static_cast<ItemArray*>(a)); }});
  kinds.push_back({"ElemList", [] { return static_cast<void*>(elemListCreate(0)); },
                   [](void* l, int k) {
                     LineArc2 e{};
                     e.kind = kElemLine;
                     // The start's y falls to -k and the end's x rises to 2k, which moves the two
                     // box values described below: k = 2 gives -2 and 4.
                     e.start = {1.0 * k, -1.0 * k};
                     e.end = {2.0 * k, 3.0};
                     return elemListAppend(static_cast<ElemList*>(l), e) == k;
                   },
                   [](void* v) {
                     auto* l = static_cast<ElemList*>(v);
                     std::string s = head(l) + " box " + num(l->boxMin.y) + " " + num(l->boxMax.x);
                     for (int i = 0; i < l->count; ++i) s += " " + num(l->data[i].start.x) + "," + num(l->data[i].end.x);
                     return s;
                   },
                   [](void* l) { return static_cast<ElemList*>(l)->count; },
                   [](void* l) { elemListFree(static_cast<ElemList*>(l)); }});
  kinds.push_back({"SegCrossingList", [] { return static_cast<void*>(segCrossingListCreate(1)); },
                   [](void* v, int k) {
                     auto* l = static_cast<SegCrossingList*>(v);
                     SegCrossing r{1.0 * k, 0, 0.5, k, k + 1, 0, 0};
                     // odd records go to the front, so the array moves as it grows
                     return (k % 2 ? segCrossingListInsert(l, &r, 0) : segCrossingListAppend(l, &r)) == 1;
                   },
                   [](void* v) {
                     auto* l = static_cast<SegCrossingList*>(v);
                     std::string s = head(l);
                     for (int i = 0; i < l->count; ++i) s += " " + std::to_string(l->data[i].firstSeg);
                     return s;
                   },
                   [](void* l) { return static_cast<SegCrossingList*>(l)->count; },
                   [](void* l) { growListFree(static_cast<SegCrossingList*>(l)); }});
  // The same list is filled twice, without and with the optional arrays, as the second form has
  // more allocations that can be refused.
  for (int withAxes : {0, 1}) {
    // The last initializer, true, sets createRetries for both forms of the path.
    kinds.push_back({withAxes ? "ToolPath with axes" : "ToolPath",
                     [withAxes] { return static_cast<void*>(pathCreate(1, withAxes)); },
                     [](void* p, int k) {
                       // Sine and cosine of one angle keep the axis at unit length while it
                       // differs from one k to the next.
                       const Vec3 axis{0, std::sin(0.1 * k), std::cos(0.1 * k)};
                       return pathAppend(static_cast<ToolPath*>(p), 0.5 * k, pointOf(k),
                                         static_cast<uint16_t>(k % 3), axis, static_cast<uint8_t>(k)) == k;
                     },
                     [](void* v) {
                       auto* p = static_cast<ToolPath*>(v);
                       std::string s = head(p);
                       for (int i = 0; i < p->count; ++i) {
                         s += " " + num(p->params[i]) + " " + vec(p->points[i]) + " " + std::to_string(p->flags[i]);
                         // The axes pointer tells whether the path carries axes. The bytes are
                         // read only together with them.
                         if (p->axes) s += " " + vec(p->axes[i]) + " " + std::to_string(p->bytes[i]);
                       }
                       return s;
                     },
                     [](void* p) { return static_cast<ToolPath*>(p)->count; },
                     [](void* p) { pathFree(static_cast<ToolPath*>(p)); }, true});
  }
  return kinds;
}

// Each kind is filled once undisturbed to record what it should look like after every append. The
// fill is then repeated under refusals, and whatever it leaves is compared with that record,
// extended by one element and freed.
TEST(AllocationFailure, EveryGrowableList) {
  for (const ListKind& kind : listKinds()) {
    SCOPED_TRACE(kind.name);
    // The full fill, and the description after every append, without refusals.
    void* list = kind.create();
    ASSERT_NE(list, nullptr);
    // Entry 0 describes the empty list, so after[k] is the list with k elements and after.back()
    // the one with all kAppends.
    std::vector<std::string> after{kind.describe(list)};
    for (int k = 0; k < kAppends; ++k) {
      ASSERT_TRUE(kind.append(list, k)) << k;
      after.push_back(kind.describe(list));
    }
    kind.release(list);

    // Set inside the fill and read by the check that follows it, hence declared outside both
    // lambdas.
    std::string beforeFailure, afterFailure;
    bool created = false;
    int appended = 0;
    const AllocationSteps steps = stepAllocationFailures(
        [&] {
          list = kind.create();
          // Tells a refused creation, where there is no list to look at, from a refused append,
          // where the list must still be whole.
          created = list != nullptr;
          if (!created) return false;
          // On a failure this counter keeps the index of the append that failed, which is also the
          // number of elements the list should hold.
          for (appended = 0; appended < kAppends; ++appended) {
            // Taken before each append, since the fill can't know which one will be refused.
            const std::string before = kind.describe(list);
            if (!kind.append(list, appended)) {
              beforeFailure = before;
              afterFailure = kind.describe(list);
              return false;
            }
          }
          return true;
        },
        [&](bool ok, bool refused, long n) {
          if (ok) {
            EXPECT_EQ(kind.describe(list), after.back()) << n;
          } else if (created) {
            // An append may fail only because memory was refused. A failure without a refusal is
            // an error of the list itself.
            EXPECT_TRUE(refused);
            // The failed append changed nothing, and what came before is intact.
            EXPECT_EQ(afterFailure, beforeFailure) << n;
            // The check above compares the list with itself around the failed append. This one
            // compares it with the undisturbed fill, so damage done by an earlier append is found
            // as well. If append 4 failed, after[4] describes elements 0 to 3.
            EXPECT_EQ(kind.describe(list), after[static_cast<size_t>(appended)]) << n;
            // The list takes further elements once memory is back.
            EXPECT_TRUE(kind.append(list, appended)) << n;
            // The same index is appended again, so the count must have risen by exactly one. An
            // element half added by the failed call would make it two.
            EXPECT_EQ(kind.count(list), appended + 1);
          }
          // Each step frees what its own fill left, whether full or cut short. A refused creation
          // left nothing.
          if (list) kind.release(list);
          list = nullptr;
        });
    // Without this, stepping that gave up early would look like a pass, although later allocations
    // had never been refused.
    EXPECT_TRUE(steps.finished);
    EXPECT_GE(steps.refused, 2 * 3);  // creation (header, data) and a growth, both ways
    // Only a creation that retries smaller may succeed after a refusal (and
    // then gave the whole list).
    if (!kind.createRetries) {
      EXPECT_EQ(steps.recovered, 0);
    }
  }
}

// The contour file reader: each refused read gives no curves at all (never a
// shorter list), and one that succeeds gives every contour whole.
TEST(AllocationFailure, ContourFileReaderAndProfile) {
  // The coordinates expected below are written out as numbers, so settings left by an earlier test
  // in the same process must not bear on the read.
  contourFileResetRun();
  mirrorResetRun();
  frameResetRun();
  lengthUnitResetRun();
  const std::string path = std::string(KB_TEST_DATA_DIR) + "/geometry/tool_contours.kbx";
  // Puts all contours into one text, each ended by a semicolon, so a missing contour, a missing
  // point or a changed order makes the texts differ.
  auto describe = [](const GuideCurve* list) {
    std::string s;
    for (const GuideCurve* c = list; c; c = c->next) {
      s += std::string(c->name) + ":";
      for (int32_t k = 0; k < c->count; ++k) s += " " + num(c->points[k].x) + "," + num(c->points[k].y);
      s += ";";
    }
    return s;
  };
  GuideCurve* full = guideCurveReadContours(path.c_str(), 0.01, 0);
  ASSERT_NE(full, nullptr);
  const std::string whole = describe(full);
  guideCurveListFree(full);
  // Ties the first contour to known numbers. The later checks compare the reader only with its own
  // first result, and would accept a reader that is wrong in the same way each time.
  EXPECT_EQ(whole.substr(0, whole.find(';')), "Holder: 0.000000,0.000000 10.000000,0.000000 15.000000,20.000000 "
                                                "15.000000,45.000000 0.000000,45.000000");

  GuideCurve* curves = nullptr;
  AllocationSteps steps = stepAllocationFailures(
      [&] { return (curves = guideCurveReadContours(path.c_str(), 0.01, 0)) != nullptr; },
      [&](bool ok, bool, long n) {
        // Here ok means only that some list came back. A list cut short by a refusal would arrive
        // as a success and fail this comparison.
        if (ok) {
          EXPECT_EQ(describe(curves), whole) << n;
        }
        // Runs after each attempt. After a refused read curves is null, and that null is what gets
        // passed.
        guideCurveListFree(curves);
        curves = nullptr;
      });
  EXPECT_TRUE(steps.finished);
  // Guards against an empty pass: if the reader's allocations bypassed the seam, nothing would be
  // refused and the comparison above would prove nothing.
  EXPECT_GT(steps.refused, 20);

  // Segments and codes are parallel arrays with one count, so each segment is written together
  // with its code.
  auto segments = [](const RotProfile* p) {
    std::string s = std::to_string(p->count) + ":";
    for (int32_t k = 0; k < p->count; ++k)
      s += " " + num(p->segments[k].x1) + "," + num(p->segments[k].y1) + "," + num(p->segments[k].x2) + "," +
           num(p->segments[k].y2) + "/" + std::to_string(p->codes[k]);
    return s;
  };
  // The same scheme for the profile built from one named contour of that file: an undisturbed
  // result first, then the refusals against it.
  RotProfile* profile = profFromContourFile(path.c_str(), "Head", 0.01, 0.0, kProfHolder);
  ASSERT_NE(profile, nullptr);
  const std::string wholeProfile = segments(profile);
  // Makes sure the reference has some substance, as two empty profiles would also compare equal.
  EXPECT_GT(profile->count, 3);
  profFree(profile);
  // The earlier result is overwritten, so its checks have to stand above this line.
  steps = stepAllocationFailures(
      [&] { return (profile = profFromContourFile(path.c_str(), "Head", 0.01, 0.0, kProfHolder)) != nullptr; },
      [&](bool ok, bool, long n) {
        if (ok) {
          EXPECT_EQ(segments(profile), wholeProfile) << n;
        }
        profFree(profile);
        profile = nullptr;
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 20);
}

}  // namespace
