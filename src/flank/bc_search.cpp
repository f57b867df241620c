/*
 * Finds, for the points of a run, the B or C ranges in which the tool is free, and repairs runs
 * where that fails. freeAt turns an angle pair into an axis and asks the collision test; stepping,
 * bisection and halving searches build on it, and bcRangeB and bcRangeC combine them for one
 * entry. bcSearchB and bcSearchC apply these to a whole list, mark failed entries with state -1
 * and, when extended is set, retry windows around the marks. Ranges are searched in parallel;
 * links, overlap marks and retries follow in order because they depend on neighbouring entries.
 */
#include "flank/bc_search.h"

#include "collision/rot_coll.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_smooth.h"
#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace {

constexpr double kHalfPi = 1.5707963267948966;

// Atomic because the threads of the parallel searches read it through bcTestIfEnabled; relaxed
// order is enough since no other data is published with it.
std::atomic<int32_t> collisionTest{1};
// B limits from the angular intervals in place of the steps of bcRangeB.
int32_t intervalRoute = 0;

// The rotary axis searched: B at a fixed C, or C at a fixed B.
enum class Axis { B, C };

// The answers of the collision tests of one point, by the bits of the tested
// axis: the same axis at the same point gets the same answer, so within one
// point's C search (its three allowances, whose halvings meet, and the
// bisections and steps that come back to a tested angle) each axis is asked
// once. A full table asks the assembly again. All zero is an empty memo (it
// comes from memAllocZero); setPoint names the point before the first test.
class TestMemo {
 public:
  // The point is not part of the key, so naming another point once the table holds answers would
  // return answers that belong to the old one.
  void setPoint(const Vec3& point) { point_ = point; }
  // Open addressing with linear probing: slots are never emptied again, so the first empty slot
  // proves that the axis was not stored. Keys are compared bit by bit, so 0.0 and -0.0 count as
  // different axes, which costs a second test but gives no wrong answer.
  bool free(const Vec3& a) {
    uint64_t k[3];
    std::memcpy(&k[0], &a.x, sizeof(double));
    std::memcpy(&k[1], &a.y, sizeof(double));
    std::memcpy(&k[2], &a.z, sizeof(double));
    uint64_t h = (k[0] * 0x9E3779B97F4A7C15ull) ^ (k[1] * 0xC2B2AE3D27D4EB4Full) ^ (k[2] * 0x165667B19E3779F9ull);
    h ^= h >> 29;
    for (uint32_t i = uint32_t(h) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
      Slot& s = slots_[i];
      if (s.state == 0) {
        const bool f = bcTestIfEnabled(a, point_, nullptr) == 1;
        // The cap of 1536 in 2048 slots keeps empty slots in the table, without which the probe
        // loop for an unknown axis would not end. Past the cap the answer is returned but not
        // stored.
        if (used_ < kMaxUsed) {
          std::memcpy(s.key, k, sizeof k);
          s.state = f ? 1 : 2;
          ++used_;
        }
        return f;
      }
      if (std::memcmp(s.key, k, sizeof k) == 0) return s.state == 1;
    }
  }

 private:
  static constexpr uint32_t kSlots = 2048;  // a power of two
  static constexpr int32_t kMaxUsed = 1536;
  struct Slot {
    uint64_t key[3];
    uint8_t state;  // 0 empty, 1 free, 2 blocked
  };
  Vec3 point_;
  int32_t used_;
  Slot slots_[kSlots];
};
// The memo is taken from zeroed raw memory and given back without constructor or destructor calls,
// so a member that needs either would break it.
static_assert(std::is_trivially_copyable<TestMemo>::value, "a memo is plain memory");

// Whether the position of the searched angle v (the other angle fixed) is
// free; `strict` counts a position without an axis of its own as blocked. A
// memo (of this point) answers tests it has seen.
bool freeAt(Axis axis, double v, double fixed, const Vec3& point, bool strict, TestMemo* memo = nullptr) {
  // bcVectorFromAngles takes C before B, so the searched angle changes place with the axis.
  Vec3 a;
  const int32_t r = axis == Axis::B ? bcVectorFromAngles(&a, fixed, v) : bcVectorFromAngles(&a, v, fixed);
  if (strict && r == 0) return false;
  if (memo) return memo->free(a);
  return bcTestIfEnabled(a, point, nullptr) == 1;
}

// Samples the inside of lo..hi only; the callers test the ends themselves. With hi four steps
// above lo the samples lie at one, two and three steps, the 0.00001 letting the third in despite
// rounding. A range clearly narrower than two steps gives 1 without a test. After a 1,
// firstBlocked is either untouched or the last free sample, so read it only after a 0.
int32_t stepsFree(Axis axis, double step, double lo, double hi, double fixed, const Vec3& point,
                  double* firstBlocked, TestMemo* memo = nullptr) {
  for (double d = lo + step; d < hi - step + 0.00001; d += step) {
    *firstBlocked = d;
    if (!freeAt(axis, d, fixed, point, true, memo)) return 0;
  }
  return 1;
}

// Bisection to the tolerance; the last free value.
double bisect(Axis axis, double f, double x, double fixed, const Vec3& point, TestMemo* memo = nullptr) {
  // f stays on the free side and x on the blocked side, in either direction. From f = 0 and x =
  // 0.8, a free 0.4 moves f there, then a blocked 0.6 moves x. Neither starting value is tested
  // here, so the caller must know that f is free; returning f rather than the middle keeps the
  // result on a free position.
  while (std::fabs(f - x) > kBcBisectTol) {
    const double m = (f + x) / 2.0;
    if (freeAt(axis, m, fixed, point, false, memo))
      f = m;
    else
      x = m;
  }
  return f;
}

// Depth first, lower half before upper: on 0..8 it tests 4, 2, 1 and so on down to the tolerance
// before it reaches 6. The result is therefore the first free middle met, not the one nearest the
// centre, and a wholly blocked range costs tests in the order of its width over the tolerance. v
// is written only on success.
int32_t midSearch(Axis axis, const Vec3& point, double lo, double hi, double fixed, double* v,
                  TestMemo* memo = nullptr) {
  if (!(std::fabs(hi - lo) >= kBcBisectTol)) return -1;  // also not finite
  const double m = (lo + hi) / 2.0;
  if (freeAt(axis, m, fixed, point, false, memo)) {
    *v = m;
    return 1;
  }
  if (midSearch(axis, point, lo, m, fixed, v, memo) == 1) return 1;
  return midSearch(axis, point, m, hi, fixed, v, memo);
}

// bcBisectC with the point's memo.
int32_t bisectC(double free, double blocked, double b, double* boundary, const Vec3& point, TestMemo* memo) {
  // With the axis vertical, turning C leaves it where it is, so there is no boundary to find; the
  // caller's limit stays as it was.
  if (std::fabs(std::sin(b)) < 0.00001) return 0;
  *boundary = bisect(Axis::C, free, blocked, b, point, memo);
  return 1;
}

// bcRangeC with the point's memo (none: every test asked).
int32_t rangeC(BcAngleEntry* e, const Vec3& point, double wA, double wB, TestMemo* memo) {
  // The window runs from c - wB to c + wA, so wA is the allowance upwards and wB the one
  // downwards. A failure sets state -1 and leaves cLow and cHigh untouched, so a wider attempt can
  // follow; that attempt clears the state again at its start.
  const double c = e->c, b = e->b;
  e->state = 0;
  const double lo = c - wB, hi = c + wA;
  double loBlocked = lo;
  if (std::fabs(std::sin(b)) < 0.00001) {
    e->state = -1;
    return 0;
  }
  const bool fl = freeAt(Axis::C, lo, b, point, false, memo);
  const bool fh = freeAt(Axis::C, hi, b, point, false, memo);
  if (fl) e->cLow = lo;
  if (fh) e->cHigh = hi;
  if (fl && !fh) {
    bisectC(lo, hi, b, &e->cHigh, point, memo);
    return 1;
  }
  if (fl && fh) {
    double x = 0.0;
    if (stepsFree(Axis::C, kBcStepC, lo, hi, b, point, &x, memo)) return 1;
    // Both ends are free but a step between them is not, so one side must be given up, judged by
    // the entry's own C. With c = 0 and a window of -0.4..0.4, a block at 0.2 keeps the low end
    // and bisects cHigh between -0.4 and 0.2; a block at -0.1 keeps the high end and bisects cLow
    // between 0.4 and -0.1.
    if (x > c) {
      bisectC(lo, x, b, &e->cHigh, point, memo);
      return 1;
    }
    loBlocked = x;  // the low end counts as blocked there
  }
  if (fh) {
    bisectC(hi, loBlocked, b, &e->cLow, point, memo);
    return 1;
  }
  double m = 0.0;
  // Both ends are blocked: any free island inside will do, and it is then widened to its edges on
  // both sides.
  if (midSearch(Axis::C, point, loBlocked, hi, b, &m, memo) == 1) {
    bisectC(m, loBlocked, b, &e->cLow, point, memo);
    bisectC(m, hi, b, &e->cHigh, point, memo);
    return 1;
  }
  e->state = -1;
  return 0;
}

// The overlap marks of neighbouring ranges lo[i]..hi[i]; `reversed(i)` tells
// whether entry i's range runs downwards.
template <class Reversed>
int32_t markOverlaps(BcAngleList* list, const double* lo, const double* hi, Reversed reversed) {
  // Ranges that share no value with a neighbour are marked; touching ones pass. Ranges 0..1, 2..3,
  // 2..3 mark entries 0 and 1, as each misses the other. The comparison uses the arrays and not
  // the states, so an entry that failed earlier still counts as a neighbour. Returns 0 when
  // something was marked.
  const int32_t n = list->count;
  bool marked = false;
  for (int32_t i = 0; i + 1 < n; ++i) {
    bool m;
    // A range that runs downwards has its larger value in lo, so the comparisons turn round.
    if (!reversed(i))
      m = (i > 0 && lo[i] > hi[i - 1]) || lo[i] > hi[i + 1] || (i > 0 && hi[i] < lo[i - 1]) || hi[i] < lo[i + 1];
    else
      m = (i > 0 && lo[i] < hi[i - 1]) || lo[i] < hi[i + 1] || (i > 0 && hi[i] > lo[i - 1]) || hi[i] > lo[i + 1];
    if (m) {
      list->entries[i].state = -2;
      marked = true;
    }
  }
  for (int32_t i = 0; i < n; ++i)
    if (list->entries[i].state == -2) list->entries[i].state = -1;
  return marked ? 0 : 1;
}

}  // namespace

void bcSetCollisionTest(int32_t on) { collisionTest.store(on, std::memory_order_relaxed); }

// 1 means free. The callers in this file compare with 1, so any other answer of the assembly
// counts as blocked. With the test switched off hitIndex is not written.
int32_t bcTestIfEnabled(const Vec3& axis, const Vec3& point, int32_t* hitIndex) {
  if (collisionTest.load(std::memory_order_relaxed) == 0) return 1;
  return toolAsmCollides(point, axis, hitIndex);
}

int32_t bcStepsFreeB(double lo, double hi, double c, const Vec3& point, double* firstBlocked) {
  return stepsFree(Axis::B, kBcStepB, lo, hi, c, point, firstBlocked);
}

// Bisection finds one change from free to blocked and can jump over a blocked stretch nearer the
// start. When the boundary lies far from the start, the middle between them is tested too: from 0
// to a found 0.6 that is 0.3. The boundary is written even when this check gives 0.
int32_t bcBisectB(double free, double blocked, double c, double* boundary, const Vec3& point) {
  const double f = bisect(Axis::B, free, blocked, c, point);
  *boundary = f;
  if (std::fabs(free - f) > kBcJumpCheckB && !freeAt(Axis::B, (free + f) / 2.0, c, point, false)) return 0;
  return 1;
}

int32_t bcMidSearchB(const Vec3& point, double lo, double hi, double c, double* b) {
  return midSearch(Axis::B, point, lo, hi, c, b);
}

// Narrows the entry's own bLow..bHigh to a free range at its C. The limits are input as well as
// output, so a second call starts from what the first one left.
int32_t bcRangeB(BcAngleEntry* e, const Vec3& point) {
  const double c = e->c, b = e->b;
  double lo = e->bLow, hi = e->bHigh;
  if (intervalRoute) {
    Vec3 axis;
    bcVectorFromAngles(&axis, c, b);
    // The interval call works in offsets from the present B. With b = 0.3 and limits 0.1..0.9 it
    // is asked for -0.2..0.6; an answer of -0.1..0.4 becomes 0.2..0.7, cut to the old limits. A
    // negative result leaves the entry unchanged.
    double lo2 = lo - b, hi2 = hi - b;
    if (rotCollIntervals(point, axis, lo - b, hi - b, &lo2, &hi2) < 0) return 0;
    e->bLow = std::max(lo, b + lo2);
    e->bHigh = std::min(hi, b + hi2);
    return b + lo2 < b + hi2 ? 1 : 0;
  }
  const bool fl = freeAt(Axis::B, lo, c, point, false);
  const bool fh = freeAt(Axis::B, hi, c, point, false);
  double loBlocked = lo;
  if (fl && !fh) {
    const int32_t r = bcBisectB(lo, hi, c, &e->bHigh, point);
    return r;
  }
  if (fl && fh) {
    double x = 0.0;
    if (bcStepsFreeB(lo, hi, c, point, &x)) return 1;
    // As in rangeC: a block above the entry's B keeps the low part, one at or below it keeps the
    // high part.
    if (x > b) return bcBisectB(lo, x, c, &e->bHigh, point);
    loBlocked = x;  // the low end counts as blocked there
  }
  if (fh) return bcBisectB(hi, loBlocked, c, &e->bLow, point);
  double p = b;
  // Both ends are blocked, so the range has to grow from a free B inside. An entry not flagged as
  // colliding uses its own B untested; a flagged one is tested again, and replaced by a halving
  // search if still blocked.
  if (e->collides && !freeAt(Axis::B, b, c, point, false) && bcMidSearchB(point, loBlocked, hi, c, &p) != 1)
    return 0;
  bcBisectB(p, loBlocked, c, &lo, point);
  bcBisectB(p, hi, c, &hi, point);
  e->bLow = lo;
  e->bHigh = hi;
  // The bisections' jump checks are not used here; for a flagged entry the step test over the
  // final range decides instead.
  if (!e->collides) return 1;
  double x = 0.0;
  return bcStepsFreeB(lo, hi, c, point, &x);
}

// Gives an entry a range that meets the previous one: it looks for a free B at this entry's C
// inside the previous range and steps outwards from there. The new range contains that B, so the
// two overlap. The steps are bounded by 0 and maxTilt, not by the entry's former limits. On
// failure the entry is unchanged.
int32_t bcLinkRangeB(const BcAngleEntry* prev, BcAngleEntry* e, const Vec3& point, double maxTilt) {
  double a = 0.0;
  if (bcMidSearchB(point, prev->bLow, prev->bHigh, e->c, &a) != 1) return 0;
  e->bLow = e->bHigh = a;
  for (double s = a - kBcStepB; s >= 0.0; s -= kBcStepB) {
    if (!freeAt(Axis::B, s, e->c, point, false)) {
      bcBisectB(a, s, e->c, &e->bLow, point);
      break;
    }
  }
  for (double s = a + kBcStepB; s <= maxTilt; s += kBcStepB) {
    if (!freeAt(Axis::B, s, e->c, point, false)) {
      bcBisectB(a, s, e->c, &e->bHigh, point);
      break;
    }
  }
  return 1;
}

int32_t bcOverlapB(BcAngleList* list) {
  if (!list || list->count <= 0) return 1;
  const int32_t n = list->count;
  double* lo = static_cast<double*>(memAllocZero(sizeof(double) * 2 * static_cast<size_t>(n)));
  if (!lo) return 0;
  // One block holds both columns, so freeing lo releases hi as well.
  double* hi = lo + n;
  for (int32_t i = 0; i < n; ++i) {
    lo[i] = list->entries[i].bLow;
    hi[i] = list->entries[i].bHigh;
  }
  const int32_t r = markOverlaps(list, lo, hi, [](int32_t) { return false; });
  memFree(lo);
  return r;
}

int32_t bcSearchAllB(BcAngleList* list, const ToolPath* run) {
  if (!list || !run || run->count < list->count) return 0;
  const int32_t n = list->count;
  // Each range is searched from its entry's own angles and limits, so the
  // ranges are found on a team first; the links to the previous range follow
  // in order. Without room for the answers the ranges are searched in order.
  int32_t* found = n > 0 ? static_cast<int32_t*>(memAllocZero(sizeof(int32_t) * static_cast<size_t>(n))) : nullptr;
  if (found) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(toolAsmTeamSize(std::min(omp_get_max_threads(), int(n))))
    for (int32_t i = 0; i < n; ++i) found[i] = bcRangeB(&list->entries[i], run->points[i]);
  }
  int32_t result = 1;
  for (int32_t i = 0; i < n; ++i) {
    BcAngleEntry* e = &list->entries[i];
    int32_t r = found ? found[i] : bcRangeB(e, run->points[i]);
    // The previous entry may itself have just been linked, so the order of this loop matters: a
    // changed range is carried on to the next entry. A failed neighbour offers no range to link
    // to.
    if (r == 1 && i > 0 && list->entries[i - 1].state != -1) {
      const BcAngleEntry* p = &list->entries[i - 1];
      if (e->bLow > p->bHigh || p->bLow > e->bHigh) r = bcLinkRangeB(p, e, run->points[i], list->maxTilt);
    }
    // An upper limit of practically 0 leaves nothing but the vertical axis and counts as a
    // failure.
    if (r == 0 || std::fabs(e->bHigh) < 0.00001) {
      e->state = -1;
      result = 0;
    }
  }
  memFree(found);
  // Adds state -1 marks for the retry windows; the returned value still speaks for the searches
  // alone.
  bcOverlapB(list);
  return result;
}

int32_t bcStepsFreeC(double lo, double hi, double b, const Vec3& point, double* firstBlocked) {
  return stepsFree(Axis::C, kBcStepC, lo, hi, b, point, firstBlocked);
}

int32_t bcBisectC(double free, double blocked, double b, double* boundary, const Vec3& point) {
  return bisectC(free, blocked, b, boundary, point, nullptr);
}

int32_t bcMidSearchC(const Vec3& point, double lo, double hi, double b, double* c) {
  return midSearch(Axis::C, point, lo, hi, b, c);
}

int32_t bcRangeC(BcAngleEntry* e, const Vec3& point, double wA, double wB) {
  return rangeC(e, point, wA, wB, nullptr);
}

// Compares unwrapped copies of the limits, so the entries keep their own values. After unwrapping
// a range can run downwards, which the reversed test detects for each entry. Missing memory gives
// 0, the same as a found gap.
int32_t bcOverlapC(BcAngleList* list) {
  if (!list || list->count <= 0) return 1;
  double* lo = bcAngleUnwrapColumn(list, 1);
  double* hi = bcAngleUnwrapColumn(list, 2);
  int32_t r = 0;
  if (lo && hi) r = markOverlaps(list, lo, hi, [lo, hi](int32_t i) { return !(hi[i] > lo[i]); });
  memFree(lo);
  memFree(hi);
  return r;
}

// Tries three windows, each wider: with wA = wB = 0.2 these are 0.2, 0.4 and a quarter turn to
// either side. The first that works ends the search, and its rangeC call has already cleared the
// -1 of the narrower ones.
int32_t bcAngleSearchTask(BcAngleList* list, const ToolPath* run, int32_t i, double wA, double wB) {
  BcAngleEntry* e = &list->entries[i];
  const Vec3& p = run->points[i];
  // The three searches share the point and its B: one memo serves them all.
  // Without room for it every test is asked.
  TestMemo* memo = static_cast<TestMemo*>(memAllocZero(sizeof(TestMemo)));
  if (memo) memo->setPoint(p);
  int32_t r = rangeC(e, p, wA, wB, memo);
  if (!r) r = rangeC(e, p, 2.0 * wA, 2.0 * wB, memo);
  if (!r) r = rangeC(e, p, kHalfPi, kHalfPi, memo);
  memFree(memo);
  return r;
}

int32_t bcAngleSearchAll(BcAngleList* list, const ToolPath* run, double wA, double wB) {
  if (!list || !run || run->count < list->count) return 0;
  const int32_t n = list->count;
  std::atomic<int32_t> result{1};
  // Each entry is searched on its own from its own angles: the ranges do not
  // depend on which thread takes it.
#pragma omp parallel for schedule(dynamic, 1) num_threads(toolAsmTeamSize(std::min(omp_get_max_threads(), int(n > 0 ? n : 1))))
  for (int32_t i = 0; i < n; ++i) {
    if (result.load(std::memory_order_relaxed) < 0) continue;
    if (!bcAngleSearchTask(list, run, i, wA, wB)) {
      int32_t one = 1;
      // Swaps 1 for 0 and nothing else, so a failing entry cannot overwrite a different result.
      // The expected value is a fresh local because a failed exchange writes into it.
      result.compare_exchange_strong(one, 0);
    }
  }
  const int32_t r = result.load();
  if (r < 0) return r;
  // Unlike on B, a gap between neighbours makes the whole search fail here even when each entry
  // found its range.
  if (!bcOverlapC(list)) return 0;
  return r;
}

// Needs a free position at the entry's C, since both bisections start from it untested. Unlike
// bcRangeC it leaves the state alone and writes the limits before it knows whether they hold.
int32_t bcRangeCAt(double wA, double wB, const Vec3& point, BcAngleEntry* e) {
  const double c = e->c, b = e->b;
  if (std::fabs(std::sin(b)) < 0.00001) return 0;
  const double lo = c - wB, hi = c + wA;
  e->cLow = lo;
  e->cHigh = hi;
  if (!freeAt(Axis::C, lo, b, point, false)) bcBisectC(c, lo, b, &e->cLow, point);
  if (!freeAt(Axis::C, hi, b, point, false)) bcBisectC(c, hi, b, &e->cHigh, point);
  if (freeAt(Axis::C, (e->cLow + e->cHigh) / 2.0, b, point, false)) return 1;
  // The middle is known to be blocked and is the first value the bisection tests, so the part
  // above it drops out at once: for -0.1..0.4 with 0.15 blocked the next test is at 0.025.
  bcBisectC(e->cLow, e->cHigh, b, &e->cHigh, point);
  return freeAt(Axis::C, (e->cLow + e->cHigh) / 2.0, b, point, false) ? 1 : 0;
}

// Tells on which side of the tilt a hit lies. For an axis leaning to +X, a hit on the +X side of
// the point gives opposed normals and -1, so less tilt moves away from it; a hit on the -X side
// gives 1. A hit closer than 0.00001 to the point has no direction and gives 0.
int32_t bcHitSide(const Vec3& axis, const Vec3& hit, const Vec3& point) {
  const Vec3 d = vec3Sub(hit, point);
  const double len = vec3Length(d);
  if (len < 0.00001) return 0;
  const Vec3 u = vec3Scale(1.0 / len, d);
  Vec3 n1, n2;
  vec3UnitCross(Vec3{0.0, 0.0, 1.0}, axis, &n1);
  vec3UnitCross(u, axis, &n2);
  return vec3Dot(n1, n2) < 0.0 ? -1 : 1;
}

namespace {

// Shifts q = shift + 0.05 g, 2 x 0.05 g ... while g q stays below the limit:
// the first at which the faded B has a free C.
int32_t shiftSide(const Vec3& point, BcAngleEntry* e, const BcTrapezoid* t, int32_t g, double limit, double wA,
                  double wB, double* shift) {
  if (!std::isfinite(limit) || !std::isfinite(*shift)) return -1;
  const double fade = bcTrapezoidEval(t, e->param);
  // The search begins one step beyond the shift handed in, so a repeated call never offers the
  // same shift again. From 0 with g = -1 and a limit of 0.12 it tries -0.05 and -0.1. At a fade of
  // 0.5 a shift of 0.1 tilts this point by 0.05. On success C is stored in the entry, while B is
  // left for the caller to add.
  for (double q = *shift + kBcStepB * g; g * q < limit; q += kBcStepB * g) {
    const double b = fade * q + e->b;
    double c = 0.0;
    if (bcMidSearchC(point, e->c - wB, e->c + wA, b, &c) == 1) {
      *shift = q;
      e->c = c;
      return 1;
    }
  }
  return -1;
}

}  // namespace

int32_t bcShiftSearchB(const Vec3& point, BcAngleEntry* e, const BcTrapezoid* t, double roomDown, double roomUp,
                       double wA, double wB, double* shift) {
  int32_t g = 1;
  if (std::fabs(*shift) < 0.00001) {
    Vec3 axis, hit = point;
    bcVectorFromAngles(&axis, e->c, e->b);
    // A free position gives no hit point: its search starts upwards.
    if (toolAsmCollidesGetHit(point, axis, &hit) != 1) g = bcHitSide(axis, hit, point) <= 0 ? -1 : 1;
  } else {
    g = *shift > 0.0 ? 1 : -1;
  }
  const bool fromZero = std::fabs(*shift) < 0.00001;
  if (shiftSide(point, e, t, g, g > 0 ? roomUp : roomDown, wA, wB, shift) == 1) return 1;
  // A shift already under way keeps its direction; trying the other side could swing back and
  // forth between two pivots without end.
  if (!fromZero) return -1;
  return shiftSide(point, e, t, -g, -g > 0 ? roomUp : roomDown, wA, wB, shift);
}

// Tilts a failed window by one common shift, faded out over its lead and tail. The pivot finds a
// shift that frees its own C; the other entries are then checked at it, and the first that fails
// becomes the next pivot and pushes the shift further. As the shift grows by at least one step a
// round and is bounded by the room, the loop ends.
int32_t bcRetryShiftB(const ToolPath* run, double wA, double wB, int32_t s, int32_t e, int32_t flags,
                      BcAngleList* list) {
  const int32_t n = list->count;
  if (s < 0 || e < s || e >= n) return 0;
  // The lead and tail take up to 10 entries each, clipped to the list: s = 4 and e = 6 of 12
  // entries with both flags give 0..11.
  int32_t ws = (flags & 1) ? s - 10 : s, we = (flags & 2) ? e + 10 : e;
  if (ws < 0) ws = 0;
  if (we > n - 1) we = n - 1;
  double roomDown = 0.0, roomUp = 0.0;
  for (int32_t i = ws; i <= we; ++i) {
    // The largest room in the window sets the limit; entries with less room are held at their own
    // limits by the clamp in shifted.
    roomDown = std::max(roomDown, list->entries[i].b - list->entries[i].bLow);
    roomUp = std::max(roomUp, list->entries[i].bHigh - list->entries[i].b);
  }
  BcTrapezoid* t = bcTrapezoidCreate(0.0, 1.0, list->entries[ws].param, list->entries[s].param,
                                     list->entries[e].param, list->entries[we].param);
  if (!t) return 0;
  auto shifted = [&](int32_t i, double shift) {
    const BcAngleEntry& x = list->entries[i];
    return std::min(std::max(bcTrapezoidEval(t, x.param) * shift + x.b, x.bLow), x.bHigh);
  };
  int32_t pivot = (s + e) / 2;
  double shift = 0.0;
  for (;;) {
    BcAngleEntry* p = &list->entries[pivot];
    if (bcShiftSearchB(run->points[pivot], p, t, roomDown, roomUp, wA, wB, &shift) < 0) break;
    // B is changed in a copy because the next round computes again from the unshifted B. The list
    // receives the new B values only once the whole window has passed, otherwise shifts would add
    // up.
    BcAngleEntry copy = *p;
    copy.b = bcTrapezoidEval(t, p->param) * shift + p->b;
    if (!bcRangeCAt(wA, wB, run->points[pivot], &copy)) break;
    p->cLow = copy.cLow;
    p->cHigh = copy.cHigh;
    int32_t failed = -1;
    for (int32_t i = ws; i <= we && failed < 0; ++i) {
      if (i == pivot) continue;
      BcAngleEntry c = list->entries[i];
      c.b = shifted(i, shift);
      if (!bcRangeC(&c, run->points[i], wA, wB)) {
        failed = i;
      } else {
        list->entries[i].cLow = c.cLow;
        list->entries[i].cHigh = c.cHigh;
      }
    }
    if (failed >= 0) {
      pivot = failed;
      continue;
    }
    for (int32_t i = ws; i <= we; ++i) {
      list->entries[i].b = shifted(i, shift);
      list->entries[i].state = 0;
    }
    bcTrapezoidFree(t);
    return 1;
  }
  bcTrapezoidFree(t);
  return 0;
}

// Returns the flags bcRetryShiftB expects: bit 0 when there are entries before the window to fade
// over, bit 1 when there are some after it. A window at the start of the list thus has no lead.
int32_t bcBlendWindowC(BcAngleList* list, int32_t s, int32_t e) {
  const int32_t ws = std::max(0, s - 10), we = std::min(list->count - 1, e + 10);
  double offStart = 0.0, offEnd = 0.0;
  bcAngleWindowOffsets(s, &offEnd, 10, &offStart, list, e);
  bcAngleBlendC(offStart, offEnd, we, ws, list);
  return (ws < s ? 1 : 0) | (we > e ? 2 : 0);
}

// Handles the failed windows from front to back and gives up at the first that cannot be repaired;
// changes to earlier windows stay in the list.
int32_t bcRetryWindowsC(BcAngleList* list, const ToolPath* run, double wA, double wB) {
  bcAngleMergeFailed(10, list);
  int32_t s = 0, e = 0;
  while (bcAngleNextFailed(list, &s, &e)) {
    const int32_t flags = bcBlendWindowC(list, s, e);
    if (!bcRetryShiftB(run, wA, wB, s, e, flags, list)) return 0;
    s = e + 1;
  }
  return 1;
}

// 1 when the plain search was enough, 2 when the retries repaired the run, 0 when entries remain
// failed, -1 on an error.
int32_t bcSearchC(BcAngleList* list, const ToolPath* run, double wA, double wB, int32_t extended) {
  const int32_t r = bcAngleSearchAll(list, run, wA, wB);
  if (r < 0) return -1;
  if (r == 0 && extended && bcRetryWindowsC(list, run, wA, wB) == 1) return 2;
  return r;
}

namespace {

// A free B for C = v: bLow, bHigh, or one found between them.
bool goodC(const BcAngleEntry* e, const Vec3& point, double v, double* b) {
  // The two limits cost one test each, so they come before the much dearer halving search.
  if (freeAt(Axis::B, e->bLow, v, point, false)) {
    *b = e->bLow;
    return true;
  }
  if (freeAt(Axis::B, e->bHigh, v, point, false)) {
    *b = e->bHigh;
    return true;
  }
  return bcMidSearchB(point, e->bLow, e->bHigh, v, b) == 1;
}

// C moved by whole steps to side s while below the limit: the first good one.
bool newCSide(const BcAngleEntry* e, const Vec3& point, int32_t s, double limit, double* v, double* b) {
  if (!(limit > kBcStepC) || !std::isfinite(limit)) return false;
  for (double u = kBcStepC; u < limit; u += kBcStepC) {
    *v = e->c + s * u;
    if (goodC(e, point, *v, b)) return true;
  }
  return false;
}

}  // namespace

// Finds the nearest stepped C, first on the side away from the hit, at which some B within the
// entry's limits is free. The entry is not changed; an entry that is already free gets its own
// angles back.
int32_t bcNewC(double wA, double wB, double* c, double* b, const BcAngleEntry* e, const Vec3& point) {
  if (!std::isfinite(e->c) || !std::isfinite(e->b)) return -1;
  Vec3 axis, hit = point;
  bcVectorFromAngles(&axis, e->c, e->b);
  if (bcTestIfEnabled(axis, point, nullptr) == 1) {
    *c = e->c;
    *b = e->b;
    return 1;
  }
  toolAsmCollidesGetHit(point, axis, &hit);
  // The sign is that of the Z part of the hit direction crossed with the axis. For an axis leaning
  // to +X and a hit towards +Y it is negative, so C decreases and turns away from the hit.
  int32_t s = (hit.x - point.x) * axis.y - (hit.y - point.y) * axis.x < 0.0 ? -1 : 1;
  double v = 0.0, bv = 0.0;
  if (!newCSide(e, point, s, s < 0 ? wB : wA, &v, &bv)) {
    s = -s;
    if (!newCSide(e, point, s, s < 0 ? wB : wA, &v, &bv)) return -1;
  }
  // The first free step may lie close to the obstacle, so C goes a little further the same way if
  // a free B exists there too; otherwise the first find stands.
  const double w = v + s * 0.0436;
  double bw = 0.0;
  if (goodC(e, point, w, &bw)) {
    *c = w;
    *b = bw;
  } else {
    *c = v;
    *b = bv;
  }
  return 1;
}

int32_t bcRetryWindowB(BcAngleList* list, const ToolPath* run, double wA, double wB, int32_t e, int32_t flags,
                       int32_t s) {
  const int32_t n = list->count;
  if (s < 0 || e < s || e >= n) return 0;
  const int32_t ws = std::max(0, (flags & 1) ? s - 10 : s), we = std::min(n - 1, (flags & 2) ? e + 10 : e);
  double cs = list->entries[ws].c, ce = list->entries[we].c, b = 0.0;
  // ws equals s when no lead exists; the first entry then belongs to the failed window and needs a
  // new C. With a lead, its first entry keeps its C as the anchor of the blend. The end is treated
  // alike, with a second try at a quarter turn.
  if (ws >= s && bcNewC(wA, wB, &cs, &b, &list->entries[ws], run->points[ws]) != 1) return 0;
  if (we <= e && bcNewC(wA, wB, &ce, &b, &list->entries[we], run->points[we]) != 1 &&
      bcNewC(kHalfPi, kHalfPi, &ce, &b, &list->entries[we], run->points[we]) != 1)
    return 0;
  const double p0 = list->entries[ws].param, span = list->entries[we].param - p0;
  for (int32_t i = ws; i <= we; ++i) {
    // Equal end parameters take the end value.
    const double m = span != 0.0 ? (list->entries[i].param - p0) / span : 1.0;
    // C runs linearly in the path parameter: from 0.2 to 0.6 over parameters 0 to 10, an entry at
    // 2.5 gets 0.3.
    list->entries[i].c = cs * (1.0 - m) + ce * m;
  }
  for (int32_t i = ws; i <= we; ++i) {
    list->entries[i].state = 0;
    // The ranges must be searched after the blend, since they hold for one C only. A failure
    // leaves the blended C values in the list, and bcRetryMoveC then starts from them.
    if (!bcRangeB(&list->entries[i], run->points[i])) {
      list->entries[i].state = -1;
      return 0;
    }
  }
  return 1;
}

int32_t bcRetryWindowsB(BcAngleList* list, const ToolPath* run, double wA, double wB) {
  bcAngleMergeFailed(10, list);
  int32_t s = 0, e = 0;
  while (bcAngleNextFailed(list, &s, &e)) {
    const int32_t flags = (std::max(0, s - 10) < s ? 1 : 0) | (std::min(list->count - 1, e + 10) > e ? 2 : 0);
    if (!bcRetryWindowB(list, run, wA, wB, e, flags, s)) return 0;
    s = e + 1;
  }
  return 1;
}

// The last resort for B: every entry gets a C of its own, the curve through them is smoothed, and
// the B ranges are searched afresh for the smoothed C. bcNewC has to come before bcRangeCAt, which
// relies on a free starting position.
int32_t bcRetryMoveC(ToolPath* run, double wA, double wB, BcAngleList* list) {
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry* e = &list->entries[i];
    double c = 0.0, b = 0.0;
    if (bcNewC(wA, wB, &c, &b, e, run->points[i]) != 1) return 0;
    e->c = c;
    e->b = b;
    if (!bcRangeCAt(wA, wB, run->points[i], e)) return 0;
  }
  if (bcSmoothCurveC(list, run) < 0) return 0;
  return bcSearchAllB(list, run);
}

int32_t bcSearchB(BcAngleList* list, ToolPath* run, double wA, double wB, int32_t extended) {
  if (!list || !run || run->count < list->count) return 0;
  if (bcSearchAllB(list, run) == 1) return 1;
  // A run whose first entry has failed is not retried.
  if (!extended || list->count <= 0 || list->entries[0].state == -1) return 0;
  if (bcRetryWindowsB(list, run, wA, wB) == 1) return 2;
  return bcRetryMoveC(run, wA, wB, list) == 1 ? 2 : 0;
}

// A plain integer that bcRangeB reads on the search threads, so set it only while no search is
// running.
void bcSetIntervalRoute(int32_t on) { intervalRoute = on; }

void bcSearchResetRun() {
  bcSetCollisionTest(1);
  intervalRoute = 0;
}
