/*
 * Converts tool axes into tilt and azimuth, keeps both with their allowed ranges in one flat array
 * per run, and edits that array for the searches. Creation fills C from the run's axes; the caller
 * then sets the real angles and ranges, and unwrapping turns C into a continuous curve that can be
 * interpolated and blended. The C range test ignores whole turns in the lower limit, and both the
 * end offsets and the blend rely on it. State -1 ties several steps together: unwrapping passes
 * over such entries, and the stretch scan and the merge look for them.
 */
#include "flank/bc_angle_list.h"

#include "framework/mem.h"
#include "geometry/axis.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"

#include <cmath>
#include <cstring>

namespace {

// One tolerance serves axis components, angles and path parameters alike, so changing it moves the
// vertical test, the range tests and the insertion position together.
constexpr double kBcTol = 1e-5;
constexpr double kBcPi = 3.141592653589793;
// More turns than any angle of a path needs: a value further away is no angle.
constexpr int kMaxTurns = 4096;

// Both switches are off in this system (the auxiliary frame is the identity).
constexpr int32_t kFrameLimitSwitch = 0;
constexpr double kBWindow = 0.0;

// v lowered by whole turns until it is not above `limit`: 1, or 0 when it
// cannot be (not finite, too many turns away).
int turnDownTo(double* v, double limit) {
  // A NaN would make the loop condition false and pass as success, and an infinity would not move
  // when a turn is subtracted, so both are refused first.
  if (!std::isfinite(*v) || !std::isfinite(limit)) return 0;
  for (int i = 0; *v > limit; ++i) {
    // The test comes before the subtraction, so exactly kMaxTurns turns still succeed. On failure
    // *v has already been moved and must not be used.
    if (i == kMaxTurns) return 0;
    *v -= kBcTwoPi;
  }
  return 1;
}

// v raised by whole turns until it is not below `limit`.
int turnUpTo(double* v, double limit) {
  if (!std::isfinite(*v) || !std::isfinite(limit)) return 0;
  for (int i = 0; *v < limit; ++i) {
    if (i == kMaxTurns) return 0;
    *v += kBcTwoPi;
  }
  return 1;
}

// Every column other than 1 and 2 reads c, so the caller has to check the column number first.
double columnValue(const BcAngleEntry& e, int32_t column) {
  return column == 1 ? e.cLow : column == 2 ? e.cHigh : e.c;
}

double clamp01(double m) {
  if (!(m >= 0.0)) return 0.0;  // also NaN
  if (m > 1.0) return 1.0;
  return m;
}

}  // namespace

BcAngleList* bcAngleListCreate(ToolPath* run, double tiltAngle, double maxTilt) {
  if (!run || !run->axes || !run->bytes || !run->params || run->count <= 0) return nullptr;
  const int32_t n = run->count;
  BcAngleList* list = static_cast<BcAngleList*>(memAllocZero(sizeof(BcAngleList)));
  if (!list) return nullptr;
  // Leaves n + 2 free places: a run of 10 points gets 22 entries and takes 12 insertions before
  // the array has to be reallocated.
  const int32_t capacity = 2 * n + 2;
  list->entries = static_cast<BcAngleEntry*>(memAllocZero(sizeof(BcAngleEntry) * static_cast<size_t>(capacity)));
  if (!list->entries) {
    memFree(list);
    return nullptr;
  }
  list->capacity = capacity;
  list->count = n;
  list->tiltAngle = tiltAngle;
  list->maxTilt = maxTilt;
  list->windowed = 0;
  for (int32_t i = 0; i < n; ++i) {
    BcAngleEntry& e = list->entries[i];
    e.collides = 0;
    e.state = 0;
    e.param = run->params[i];
    e.bWinLow = 0.0;
    e.bWinHigh = 0.0;
    // These B limits are provisional: bcAngleInitLimitsB overwrites them and starts at 0.
    e.bLow = 0.0001;
    e.b = tiltAngle;
    e.bHigh = maxTilt;
    e.cLow = 0.0;
    e.c = 0.0;
    e.cHigh = 0.0;
    // The point byte doubles as a work mark here: 0 means the entry has no C of its own yet, 1
    // means its C is settled. The second pass depends on it.
    run->bytes[i] = 0;
    const Vec3& a = run->axes[i];
    if (std::fabs(a.x) >= kBcTol || std::fabs(a.y) >= kBcTol) {
      e.c = std::atan2(a.y, a.x);
      run->bytes[i] = 1;
    }
  }
  // Vertical stretches take the C before them, or after them at the start.
  for (int32_t i = 0; i < n;) {
    if (run->bytes[i]) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < n && !run->bytes[j]) ++j;
    // A stretch that starts at 0 and reaches n covers the whole run, so there is no azimuth to
    // borrow. Returning here also guarantees j < n for the read of entries[j] below.
    if (i == 0 && j == n) {
      memFree(list->entries);
      memFree(list);
      return nullptr;
    }
    // The walk goes forward, so entry i - 1 is already settled. With bytes 0 0 1 0 1 and known C
    // values 0.5 and 0.9, the result is 0.5, 0.5, 0.5, 0.5, 0.9.
    const double c = i > 0 ? list->entries[i - 1].c : list->entries[j].c;
    for (int32_t k = i; k < j; ++k) {
      list->entries[k].c = c;
      run->bytes[k] = 1;
    }
    i = j;
  }
  return list;
}

// Null is accepted, so a caller can release its list unconditionally on the way out, as
// bcAvoidPath does.
int bcAngleListFree(BcAngleList* list) {
  if (!list) return 0;
  memFree(list->entries);
  memFree(list);
  return 0;
}

// Makes room first, then finds the slot, and builds the whole entry before anything is shifted.
// Growth may move the array, so pointers into entries held from before the call are no longer
// valid.
int32_t bcAngleListInsert(BcAngleList* list, double param, const Vec3* axis) {
  if (!list || list->count < 0 || list->count > list->capacity) return -1;
  const int32_t count = list->count;
  // The direction is read from the two end entries; a list of fewer than two counts as ascending.
  const bool descending = count >= 2 && list->entries[count - 1].param - list->entries[0].param < 0.0;
  if (count >= list->capacity) {
    int32_t grown = static_cast<int32_t>(1.5 * list->capacity);
    // Truncation can swallow the growth: a capacity of 1 gives 1.5, cut to 1, so at least one more
    // place is forced.
    if (grown <= count) grown = count + 1;
    void* p = memRealloc(list->entries, sizeof(BcAngleEntry) * static_cast<size_t>(grown));
    if (!p) return -1;
    list->entries = static_cast<BcAngleEntry*>(p);
    list->capacity = grown;
  }
  BcAngleEntry* es = list->entries;
  // The last entry lying before the new parameter in the list's direction.
  int32_t h = count - 1;
  for (; h >= 0; --h) {
    // An entry within the tolerance of the new parameter does not count as lying before it.
    // Inserting 1 into 0, 1, 2 stops at h = 0, and the new entry goes in front of the old 1.
    if (descending ? es[h].param > param + kBcTol : es[h].param < param - kBcTol) break;
  }
  const int32_t at = h + 1;

  BcAngleEntry e;
  // State stays 0 and is not copied from a neighbour, so an entry inserted into a failed stretch
  // is not itself marked failed. In an empty list the other fields stay 0 too.
  std::memset(&e, 0, sizeof e);
  e.param = param;
  if (count >= 1) {
    // Interpolation between a neighbour pair inside the list; beyond an end the
    // end entry's values.
    int32_t lo = h < 0 ? 0 : h;
    // Past the last entry the pair is pulled back inside the list. For parameters 0, 1, 2 and a
    // new 5, h is 2 and lo becomes 1; the weight (5 - 1) / 1 is clamped to 1, which yields the
    // last entry's values.
    if (lo > count - 2) lo = count - 2 < 0 ? 0 : count - 2;
    const int32_t hi = count >= 2 ? lo + 1 : lo;
    const BcAngleEntry& a = es[lo];
    const BcAngleEntry& b = es[hi];
    const double d = b.param - a.param;
    // The quotient also works for a descending list, where both differences are negative: 9
    // between 10 and 8 gives -1 / -2 = 0.5. Neighbours with equal parameters take the later one.
    const double m = hi == lo ? 0.0 : d == 0.0 ? 1.0 : clamp01((param - a.param) / d);
    e.bLow = (1.0 - m) * a.bLow + m * b.bLow;
    e.bHigh = (1.0 - m) * a.bHigh + m * b.bHigh;
    e.cLow = (1.0 - m) * a.cLow + m * b.cLow;
    e.cHigh = (1.0 - m) * a.cHigh + m * b.cHigh;
    e.b = (1.0 - m) * a.b + m * b.b;
    // C is averaged as a plain number, so the neighbours must be free of 2 pi jumps: 3.1 and 3.2
    // give 3.15, but the same directions stored as 3.1 and -3.083 would give a value near 0.
    e.c = (1.0 - m) * a.c + m * b.c;
    // Flags and window of the entry that will follow it (the last one at the end).
    const BcAngleEntry& f = es[at < count ? at : count - 1];
    e.collides = f.collides;
    e.bWinLow = f.bWinLow;
    e.bWinHigh = f.bWinHigh;
  }
  if (axis) {
    // Only b and c are replaced; the limits remain the interpolated ones. This C comes straight
    // from atan2 and is not moved to the neighbours' turn, which is left to unwrapping.
    bcVectorToB(*axis, &e.b);
    bcVectorToC(*axis, &e.c);  // a vertical axis keeps the interpolated C
  }
  // The entry was built in a local copy because a, b and f refer to slots that this move shifts.
  std::memmove(es + at + 1, es + at, sizeof(BcAngleEntry) * static_cast<size_t>(count - at));
  es[at] = e;
  list->count = count + 1;
  return at;
}

int32_t bcVectorToC(const Vec3& axis, double* c) {
  if (std::fabs(axis.x) < kBcTol && std::fabs(axis.y) < kBcTol) return 0;
  *c = std::atan2(axis.y, axis.x);
  return 1;
}

// z is taken directly as a cosine, so the axis must have unit length; bcVectorToC needs only the
// direction.
int32_t bcVectorToB(const Vec3& axis, double* b) {
  *b = mathAcosClamped(axis.z);
  return 1;
}

int32_t bcVectorFromAngles(Vec3* axis, double c, double b) {
  const double s = std::sin(b);
  // Near the pole the azimuth leaves no trace in the axis. It survives only in the list entry and
  // cannot be read back from the vector.
  if (std::fabs(s) < kBcTol) {
    *axis = {0.0, 0.0, 1.0};
    return 0;
  }
  *axis = {std::cos(c) * s, std::sin(c) * s, std::cos(b)};
  return 1;
}

double* bcAngleUnwrapColumn(const BcAngleList* list, int32_t column) {
  if (!list || column < 1 || column > 3) return nullptr;
  const int32_t n = list->count;
  // At least one double is requested, so an empty list still gives a non-null result and null
  // keeps meaning failure.
  double* out = static_cast<double*>(memAllocZero(sizeof(double) * static_cast<size_t>(n > 0 ? n : 1)));
  if (!out) return nullptr;
  bool haveRef = false;
  double r = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const BcAngleEntry& e = list->entries[i];
    double v = columnValue(e, column);
    if (e.state != -1) {
      if (!std::isfinite(v)) {  // would become a reference nothing compares with
        memFree(out);
        return nullptr;
      }
      // The first entry that has not failed keeps its value, and each later one is compared with
      // the already turned value before it, so turns add up along the path. With r = 3.0, a
      // following -3.0 lies below -0.14 and is raised to 3.283, which becomes the new reference.
      if (!haveRef) {
        haveRef = true;
      } else if (v > r) {
        if (v > r + kBcUnwrapHalf && !turnDownTo(&v, r + kBcUnwrapHalf)) {
          memFree(out);
          return nullptr;
        }
      } else if (v < r - kBcUnwrapHalf && !turnUpTo(&v, r - kBcUnwrapHalf)) {
        memFree(out);
        return nullptr;
      }
      r = v;
    }
    out[i] = v;
  }
  return out;
}

int32_t bcAngleListUnwrapC(BcAngleList* list) {
  if (!list) return 0;
  double* cols[3] = {nullptr, nullptr, nullptr};
  bool ok = true;
  // All three columns are built before any is written back, which keeps the list intact on
  // failure. They are unwrapped independently, so cLow may end up whole turns away from cHigh;
  // bcAngleCInRange realigns it.
  for (int k = 0; k < 3 && ok; ++k) {
    cols[k] = bcAngleUnwrapColumn(list, k + 1);
    ok = cols[k] != nullptr;
  }
  if (ok) {
    for (int32_t i = 0; i < list->count; ++i) {
      list->entries[i].cLow = cols[0][i];
      list->entries[i].cHigh = cols[1][i];
      list->entries[i].c = cols[2][i];
    }
  }
  for (double* col : cols) memFree(col);
  return ok ? 1 : 0;
}

int32_t bcAngleCInRange(const BcAngleEntry& entry, double c) {
  double lo = entry.cLow;
  const double hi = entry.cHigh;
  if (std::fabs(hi - lo) < kBcTol) return std::fabs(lo - c) < kBcTol ? 1 : 0;
  // Only the local lo is moved. With cLow = 6.0 and cHigh = 0.5 it becomes -0.283; c = 6.1 is then
  // lowered to -0.183 and accepted.
  if (hi < lo) {
    if (!turnDownTo(&lo, hi)) return 0;
  } else {
    if (!turnUpTo(&lo, hi)) return 0;
    lo -= kBcTwoPi;
  }
  if (!turnDownTo(&c, hi)) return 0;
  return c >= lo ? 1 : 0;
}

void bcAngleWindowOffsets(int32_t first, double* offEnd, int32_t pad, double* offStart, const BcAngleList* list,
                          int32_t last) {
  auto offsetAt = [list](int32_t i) {
    // An end whose padded index falls outside the list gets no correction.
    if (!list || i < 0 || i >= list->count) return 0.0;
    const BcAngleEntry& e = list->entries[i];
    if (bcAngleCInRange(e, e.c)) return 0.0;
    double off = (e.cLow + e.cHigh) / 2.0 - e.c;
    // Takes the shorter way round: for a range of 5 to 6 and C = 1 the offset 4.5 becomes -1.783.
    if (off > kBcPi) off -= kBcTwoPi;
    return off;
  };
  if (offStart) *offStart = offsetAt(first - pad);
  if (offEnd) *offEnd = offsetAt(last + pad);
}

void bcAngleBlendC(double offStart, double offEnd, int32_t to, int32_t from, BcAngleList* list) {
  if (!list || to < from || from < 0 || to >= list->count) return;
  const double p0 = list->entries[from].param;
  const double span = list->entries[to].param - p0;
  for (int32_t i = from; i <= to; ++i) {
    BcAngleEntry& e = list->entries[i];
    // The weight follows the path parameter, not the index. With offsets 0.4 and 0 over parameters
    // 0, 1, 2, the middle entry is shifted by 0.2.
    const double f = span == 0.0 ? 1.0 : (e.param - p0) / span;
    const double x = offStart * (1.0 - f) + offEnd * f + e.c;
    // A range of [0, 0] is what creation leaves, so it is read as no range set rather than as a
    // limit.
    if (std::fabs(e.cLow) < kBcTol && std::fabs(e.cHigh) < kBcTol)
      e.c = x;
    else
      e.c = bcAngleCInRange(e, x) ? x : (e.cLow + e.cHigh) / 2.0;
  }
}

// The first three derivatives vanish at both ends, so the blend joins constant stretches smoothly;
// at f = 0.5 the weight is 0.0625 * 8 = 0.5. f is not clamped, so x must lie between x0 and x1.
double bcBlend7(double x, double x0, double x1, double y0, double y1) {
  if (x1 == x0) return y1;
  const double f = (x - x0) / (x1 - x0);
  const double f2 = f * f;
  const double f4 = f2 * f2;
  return y0 + f4 * (35.0 - 84.0 * f + 70.0 * f2 - 20.0 * f2 * f) * (y1 - y0);
}

BcTrapezoid* bcTrapezoidCreate(double base, double plateau, double t0, double t1, double t2, double t3) {
  BcTrapezoid* t = static_cast<BcTrapezoid*>(memAllocZero(sizeof(BcTrapezoid)));
  if (!t) return nullptr;
  *t = {base, plateau, t0, t1, t2, t3};
  return t;
}

void bcTrapezoidFree(BcTrapezoid* t) { memFree(t); }

double bcTrapezoidEval(const BcTrapezoid* t, double x) {
  // The sign mirrors descending parameters so that one set of comparisons serves both directions.
  // With t0 .. t3 = 10, 8, 4, 2 and x = 9, d is -9, which falls on the first ramp at f = 0.5,
  // halfway between base and plateau.
  const double s = t->t0 < t->t3 ? 1.0 : -1.0;
  const double d = s * x;
  // A ramp of no width leaves no room for a blend, so that side returns the plateau instead of the
  // base.
  if (d < s * t->t0 + kBcTol) return std::fabs(t->t1 - t->t0) < kBcTol ? t->plateau : t->base;
  if (d > s * t->t3 - kBcTol) return std::fabs(t->t3 - t->t2) < kBcTol ? t->plateau : t->base;
  if (s * t->t1 < d && d < s * t->t2) return t->plateau;
  if (d <= s * t->t1) return bcBlend7(x, t->t0, t->t1, t->base, t->plateau);
  return bcBlend7(x, t->t2, t->t3, t->plateau, t->base);
}

// Only excessive width is rejected: a negative width passes, and so does n = 0.
int32_t bcAngleWidthsOk(const double* upper, const double* lower, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (upper[i] - lower[i] > kBcTwoPi) return 0;
  return 1;
}

// To walk through all stretches, the caller sets *first to *last + 1 after each hit, as
// bcAngleMergeFailed does.
int32_t bcAngleNextFailed(const BcAngleList* list, int32_t* first, int32_t* last) {
  if (!list) return 0;
  int32_t i = *first < 0 ? 0 : *first;
  while (i < list->count && list->entries[i].state != -1) ++i;
  if (i >= list->count) return 0;
  int32_t j = i;
  while (j + 1 < list->count && list->entries[j + 1].state == -1) ++j;
  *first = i;
  *last = j;
  return 1;
}

// Worked example with pad 3, 12 entries and failures at 5 and 9: the first stretch marks 3 and 4,
// the gap of 4 is below 6 so 6 to 8 are marked, and two entries follow 9, which is enough to leave
// them alone. The result is 3 to 9.
void bcAngleMergeFailed(int32_t pad, BcAngleList* list) {
  if (!list) return;
  auto fail = [list](int32_t from, int32_t to) {
    if (from < 0) from = 0;
    for (int32_t k = from; k <= to && k < list->count; ++k)
      if (list->entries[k].state >= 0) list->entries[k].state = -1;
  };
  int32_t e = -pad;
  bool firstStretch = true;
  int32_t s = 0, t = 0;
  while (bcAngleNextFailed(list, &s, &t)) {
    // Placing the previous end exactly pad before the first stretch lets the joining test below do
    // the backward widening as well.
    if (firstStretch) e = s - pad;
    firstStretch = false;
    if (s - e < 2 * pad) fail(e + 1, s - 1);
    e = t;
    s = t + 1;
  }
  // Without a failed stretch e is still -pad, and the test e >= 1 then keeps the list untouched.
  if (e >= 1 && list->count - e < pad) fail(e + 1, list->count - 1);
}

void bcAngleNarrowC(double factor, BcAngleList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    const double a = (e.cHigh - e.cLow) * factor * 0.5;
    // Empty and inverted ranges give no positive a and stay as they are. A range of 1 to 2 with
    // factor 0.1 becomes 1.05 to 1.95.
    if (a > 0.0) {
      e.cLow += a;
      e.cHigh -= a;
    }
  }
}

// Collision tests only set this flag, so results from an earlier pass must be cleared before the
// run is tested again.
void bcAngleClearCollides(BcAngleList* list) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) list->entries[i].collides = 0;
}

// Rebuilds the limits from scratch, so repeated calls do not accumulate. The window is applied
// last and therefore also narrows limits that came from the frame.
void bcAngleInitLimitsB(BcAngleList* list, double maxTilt) {
  if (!list) return;
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    e.bLow = 0.0;
    e.bHigh = maxTilt;
    if (bcAngleFrameLimitsOn()) {
      double lo = 0.0, hi = 0.0;
      if (bcAngleFrameLimitsB(e.c, maxTilt, &lo, &hi) == 1) {
        e.bLow = lo;
        e.bHigh = hi;
      }
    }
    if (list->windowed) {
      if (e.bWinLow > e.bLow) e.bLow = e.bWinLow;
      if (e.bWinHigh < e.bHigh) e.bHigh = e.bWinHigh;
    }
  }
}

void bcAngleInitLimitsC(BcAngleList* list, double maxTilt) {
  if (!list || !bcAngleFrameLimitsOn()) return;
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    double lo = 0.0, hi = 0.0;
    const int32_t r = bcAngleFrameLimitsC(e.c, e.b, maxTilt, &lo, &hi);
    // Results 0 and -1 leave the C range the entry already had.
    if (r == 1 || r == 2) {
      e.cLow = lo;
      e.cHigh = hi;
    }
  }
}

// The window is centred on the current b, which must be set beforehand. Its bounds are stored in
// the entry because bcAngleInitLimitsB discards the narrowed range and has to apply them again.
void bcAngleWindowB(BcAngleList* list, double window) {
  if (!list) return;
  list->windowed = 1;
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    e.bWinLow = e.b - window;
    e.bWinHigh = e.b + window;
    if (e.bWinLow > e.bLow) e.bLow = e.bWinLow;
    if (e.bWinHigh < e.bHigh) e.bHigh = e.bWinHigh;
  }
}

int32_t bcAngleFrameLimitsB(double c, double maxTilt, double* bLow, double* bHigh) {
  *bLow = kBcPi;
  *bHigh = 0.0;
  Vec3 h, n;
  // Works in the vertical plane of azimuth c: h is its horizontal direction and n its normal. The
  // allowed B values are the part of this plane lying within maxTilt of the auxiliary z axis.
  bcVectorFromAngles(&h, c, kBcPi / 2.0);
  if (vec3UnitCross(Vec3{0.0, 0.0, 1.0}, h, &n) != 0) return -1;
  frameVecToAux(&n);
  const double g = mathAcosClamped(n.z);
  // The plane is perpendicular to the auxiliary z axis, so every direction in it has a tilt of pi
  // / 2 there: either all are allowed or none.
  if (std::fabs(g) < kBcTol) {
    if (maxTilt < 1.5707863267948965) return -1;
    *bLow = 0.0;
    *bHigh = kBcPi;
    return 1;
  }
  Vec3 q;
  // Turning the normal a quarter turn toward z gives q, the direction in the plane nearest the
  // auxiliary z axis; the allowed interval is centred on it.
  if (axisRotateToward(&q, n, Vec3{0.0, 0.0, 1.0}, kBcPi / 2.0) != 0) return -1;
  const double k = mathAcosClamped(q.z);
  const double e = maxTilt <= kBcPi / 2.0 ? maxTilt : kBcPi - maxTilt;
  const double te = std::tan(e), tk = std::tan(k);
  // m is the half width around q, from cos(e) = cos(k) * cos(m). A negative f means that q itself
  // is already tilted beyond e; when q lies on the axis, k is 0 and m equals e.
  const double f = te * te - tk * tk;
  double m = 0.0;
  if (std::fabs(f) >= kBcTol) {
    if (f < 0.0) return -1;
    m = std::fabs(std::atan(std::cos(k) * std::sqrt(f)));
  }
  frameVecFromAux(&q);
  const double o = mathAcosClamped(q.z);
  double cq = c;  // a vertical q has no azimuth of its own
  bcVectorToC(q, &cq);
  if (maxTilt > kBcPi / 2.0) m = kBcPi - m;
  // When q leans to the opposite azimuth its tilt counts as negative. For o = 0.2 and m = 0.5 the
  // interval is -0.3 to 0.7 on the same side and -0.7 to 0.3 on the other, before the cut to [0,
  // pi].
  if (std::fabs(cq - c) > kBcPi / 2.0) {
    *bLow = -(m + o);
    *bHigh = m - o;
  } else {
    *bLow = o - m;
    *bHigh = m + o;
  }
  if (*bLow < 0.0) *bLow = 0.0;
  if (*bHigh > kBcPi) *bHigh = kBcPi;
  return 1;
}

int32_t bcAngleFrameLimitsC(double c, double b, double maxTilt, double* cLow, double* cHigh) {
  *cLow = b + kBcPi;
  *cHigh = b - kBcPi;
  Vec3 z{0.0, 0.0, 1.0};
  frameVecFromAux(&z);
  // A vertical z axis has no azimuth to centre a range on. The outputs then hold an inverted
  // range, so the caller must check the result before using them.
  if (std::fabs(z.x) < kBcTol && std::fabs(z.y) < kBcTol) return -1;
  const double cz = std::atan2(z.y, z.x);
  const double g = mathAcosClamped(z.z);
  if (g > c + maxTilt) return 0;
  if (c < maxTilt - g) {
    *cLow = b - kBcPi;
    *cHigh = b + kBcPi;
    return 2;
  }
  const double s = std::cos(c <= kBcPi / 2.0 ? c : kBcPi - c);
  const double k = std::cos(maxTilt);
  const double w = k * k + s * s - 2.0 * s * k * std::cos(g);
  if (w < kBcTol) return 0;
  double t = mathAcosClamped(std::sqrt(w) / std::sin(g));
  if (c > kBcPi / 2.0) t = kBcPi - t;
  *cLow = cz - t;
  *cHigh = cz + t;
  return 1;
}

// While this is 0, bcAngleInitLimitsC returns without touching the list and bcAngleInitLimitsB
// uses only maxTilt and the window.
int32_t bcAngleFrameLimitsOn() { return kFrameLimitSwitch; }
double bcAngleBWindow() { return kBWindow; }
