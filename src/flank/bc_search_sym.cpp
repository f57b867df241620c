/*
 * Gives each entry a collision-free C range with one allowance on both sides of its C, and moves B
 * where no such range exists. bcSearchCSym searches the whole list once; if that fails and retries
 * are wanted, the failed stretches are taken one after another, C corrected first and B moved
 * after it. The entries are the shared state: the range searches read c and b and write the
 * limits, so both angles must be set before a search. Entry i belongs to point i of the run, which
 * therefore needs at least as many points as the list has entries.
 */
#include "flank/bc_search_sym.h"

#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "geometry/toolpath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTol = 0.00001;
// B repeats its positions after a whole turn: no search goes further.
constexpr double kFullTurn = kBcTwoPi;
// More turns than this between two C values cannot be counted.
constexpr double kMaxTurns = 4096.0;

// The sine vanishes near 0 and near pi, so both directions of a vertical axis are caught.
bool vertical(double b) { return std::fabs(std::sin(b)) < kTol; }

// Whether C = v at B = b is free at the point.
bool freeC(double v, double b, const Vec3& point) {
  Vec3 a;
  bcVectorFromAngles(&a, v, b);
  return bcTestIfEnabled(a, point, nullptr) == 1;
}

bool finite(double a, double b, double c, double d) {
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

int32_t bcSetStartC(BcAngleList* list, const Vec2& d) {
  if (!list || list->count <= 0) return 0;
  const double c = (std::fabs(d.x) < kTol && std::fabs(d.y) < kTol) ? 0.0 : std::atan2(d.y, d.x);
  // Checked before the assignment, so a refused C leaves the entry as it was.
  if (!bcAngleCInRange(list->entries[0], c)) return 0;
  list->entries[0].c = c;
  return 1;
}

int32_t bcBlendStartFromAxis(const ToolPath* path, BcAngleList* list, const Vec3& axis, double length) {
  if (!path || !list || list->count <= 0) return 0;
  const int32_t n = std::min(path->count, list->count);
  if (n <= 0 || !std::isfinite(axis.x) || !std::isfinite(axis.y) || !std::isfinite(axis.z)) return 0;
  int32_t last = 0;
  if (n >= 2) {
    last = n - 1;
    double along = 0.0;
    // The first point strictly beyond the length ends the stretch: with points 1 apart and length
    // 2.5 the sums are 1, 2, 3 and last becomes 3.
    for (int32_t k = 1; k < n; ++k) {
      along += vec3Distance(path->points[k], path->points[k - 1]);
      if (along > length) {
        last = k;
        break;
      }
    }
  }
  BcAngleEntry* x = list->entries;
  double b0 = 0.0, c0 = x[0].c;  // a vertical axis has no C of its own: C is not blended
  bcVectorToB(axis, &b0);
  bcVectorToC(axis, &c0);
  // Far larger values would keep the turn loops below running very long, or for ever once
  // subtracting a turn no longer changes the number.
  bool turnable = std::isfinite(c0) && std::isfinite(x[0].c) && std::fabs(c0 - x[0].c) <= kMaxTurns * kBcTwoPi;
  if (turnable) {
    while (c0 > x[0].c + kBcUnwrapHalf) c0 -= kBcTwoPi;
    while (c0 < x[0].c - kBcUnwrapHalf) c0 += kBcTwoPi;
  }
  // Both decisions are made before the loop, because its first pass overwrites entry 0.
  const bool blendB = std::fabs(x[0].b - b0) >= kTol;
  const bool blendC = turnable && std::fabs(x[0].c - c0) >= kTol;
  const double p0 = x[0].param, span = x[last].param - p0;
  for (int32_t j = 0; j <= last; ++j) {
    // Equal end parameters take the end value.
    const double f = span != 0.0 ? (x[j].param - p0) / span : 1.0;
    // The weight is 0 at entry 0, which takes the axis's angle, and 1 at the last entry, which
    // keeps its own. With parameters 0, 2, 4, an axis B of 0.2 and an own B of 0.4, the middle
    // entry gets 0.3.
    if (blendB) x[j].b = f * x[j].b + (1.0 - f) * b0;
    if (blendC) x[j].c = f * x[j].c + (1.0 - f) * c0;
  }
  return blendB ? 1 : 0;
}

// The two ends are tested first and decide the route: a free end is kept as a limit and the other
// limit bisected from it; only when both ends are blocked is a free C looked for inside.
int32_t bcRangeCSym(double x, const Vec3& point, BcAngleEntry* e) {
  const double c = e->c, b = e->b;
  e->state = 0;
  const double lo = c - x, hi = c + x;
  if (!finite(lo, hi, b, c) || vertical(b)) {
    e->state = -1;
    return 0;
  }
  const bool fl = freeC(lo, b, point), fh = freeC(hi, b, point);
  if (fl) e->cLow = lo;
  if (fh) e->cHigh = hi;
  double loBlocked = lo;
  if (fl && !fh) {
    bcBisectC(lo, hi, b, &e->cHigh, point);
    return 1;
  }
  // Two free ends do not prove the range between them free. With c = 1.0 and x = 0.4 the ends are
  // 0.6 and 1.4; if 1.0 is blocked, only the part next to 1.4 is kept, its low limit bisected
  // between 1.4 and 1.0.
  if (fl && fh) {
    const double m = (lo + hi) / 2.0;
    if (freeC(m, b, point)) return 1;
    loBlocked = m;  // the low end counts as blocked at the middle
  }
  if (fh) {
    bcBisectC(hi, loBlocked, b, &e->cLow, point);
    return 1;
  }
  double m = 0.0;
  // Reached only with both ends blocked; the free C found becomes the start of a bisection towards
  // each end.
  if (bcMidSearchC(point, loBlocked, hi, b, &m) == 1) {
    bcBisectC(m, lo, b, &e->cLow, point);
    bcBisectC(m, hi, b, &e->cHigh, point);
    return 1;
  }
  e->state = -1;
  return 0;
}

// Bisects from c itself, so c should be free when an end is blocked. bcRetryWindowSymB ensures
// this by calling it only for an entry whose c a B search has just found free. The state is left
// alone.
int32_t bcRangeCAtSym(double x, const Vec3& point, BcAngleEntry* e) {
  const double c = e->c, b = e->b;
  if (!finite(c - x, c + x, b, c) || vertical(b)) return 0;
  const double lo = c - x, hi = c + x;
  e->cLow = lo;
  e->cHigh = hi;
  if (!freeC(lo, b, point)) bcBisectC(c, lo, b, &e->cLow, point);
  if (!freeC(hi, b, point)) bcBisectC(c, hi, b, &e->cHigh, point);
  // The middle of the limits need not be c: limits -0.1 and 0.4 around c = 0 are tested at 0.15.
  return freeC((e->cLow + e->cHigh) / 2.0, b, point) ? 1 : 0;
}

int32_t bcFindBWithC(const Vec3& point, double x, double bLow, double bHigh, double* b, double* c) {
  const double b0 = *b, c0 = *c;
  if (!finite(b0, c0, bLow, bHigh) || !std::isfinite(x)) return -1;
  for (int32_t k = 1;; ++k) {
    const double d = kBcStepB * k;
    // Gives up only when both sides have reached their bounds, so one side may go on alone. From
    // 1.0 within 0.98 .. 1.12, 0.95 is skipped, 1.05 and 1.10 are tried, and the third step ends
    // the search.
    if ((b0 + d >= bHigh && b0 - d <= bLow) || d > kFullTurn) return -1;
    for (const double cand : {b0 - d, b0 + d}) {
      if (cand < bLow || cand > bHigh) continue;
      double found = 0.0;
      if (bcMidSearchC(point, c0 - x, c0 + x, cand, &found) == 1) {
        *b = cand;
        *c = found;
        return 1;
      }
    }
  }
}

int32_t bcStepBWithC(double x, double bLow, double bHigh, int32_t direction, double* b, double* c,
                     const Vec3& point) {
  const double b0 = *b, c0 = *c;
  if (!finite(b0, c0, bLow, bHigh) || !std::isfinite(x)) return -1;
  const double sense = direction < 0 ? -1.0 : 1.0;
  for (int32_t k = 1;; ++k) {
    const double d = kBcStepB * k;
    const double v = b0 + sense * d;
    // The bound itself is not tried. Downwards from 0.30 with bLow 0.22, 0.25 is tried and 0.20
    // ends the search with *b and *c unchanged.
    if ((direction < 0 ? !(v > bLow) : !(v < bHigh)) || d > kFullTurn) return -1;
    double found = 0.0;
    if (bcMidSearchC(point, c0 - x, c0 + x, v, &found) == 1) {
      *b = v;
      *c = found;
      return 1;
    }
  }
}

int32_t bcSearchAllCSym(BcAngleList* list, const ToolPath* run, double x) {
  if (!list || !run || run->count < list->count) return 0;
  int32_t result = 1;
  // Goes on after a failure, so that every entry without a range is marked before the retries look
  // for stretches.
  for (int32_t i = 0; i < list->count; ++i)
    if (!bcRangeCSym(x, run->points[i], &list->entries[i])) result = 0;
  if (!bcOverlapC(list)) return 0;
  return result;
}

int32_t bcRetryWindowSymB(int32_t flags, BcAngleList* list, const ToolPath* run, double x, int32_t s, int32_t e) {
  if (!list || !run || run->count < list->count) return 0;
  const int32_t n = list->count;
  if (s < 0 || e < s || e >= n) return 0;
  const int32_t ws = std::max(0, (flags & 1) ? s - 10 : s), we = std::min(n - 1, (flags & 2) ? e + 10 : e);
  BcAngleEntry* en = list->entries;
  int32_t p = (s + e) / 2;
  double b = en[p].b, c = en[p].c;
  if (bcFindBWithC(run->points[p], x, en[p].bLow, en[p].bHigh, &b, &c) != 1) return 0;
  // The search never returns the starting B, so the side is well defined. It stays fixed for all
  // later moves, which keeps B from swinging back and forth between two blocked entries.
  const int32_t dir = b > en[p].b ? 1 : -1;
  en[p].b = b;
  en[p].c = c;
  const double start = b;
  // An entry of the window ranged at B = v; false when it finds no range.
  auto ranged = [&](int32_t i, double v) {
    en[i].b = v;
    return bcRangeCSym(x, run->points[i], &en[i]) == 1;
  };
  for (;;) {
    if (!bcRangeCAtSym(x, run->points[p], &en[p])) return 0;
    const double B = en[p].b;
    int32_t k = -1;
    // The middle's B is handed outwards through the stretch, first down, then up; the first entry
    // without a range stops the pass and becomes k.
    for (int32_t i = p - 1; i >= s && k < 0; --i)
      if (!ranged(i, B)) k = i;
    for (int32_t i = p + 1; i <= e && k < 0; ++i)
      if (!ranged(i, B)) k = i;
    if (k < 0 && (flags & 1)) {
      // The stretch must already have its B here, since the fade ends at the B of entry s. The end
      // values are read before the loop, which overwrites entry ws.
      const double pws = en[ws].param, ps = en[s].param, bws = en[ws].b, bs = en[s].b;
      for (int32_t j = ws; j < s && k < 0; ++j)
        if (!ranged(j, bcBlend7(en[j].param, pws, ps, bws, bs))) k = j;
    }
    if (k < 0 && (flags & 2)) {
      const double pe = en[e].param, pwe = en[we].param, be = en[e].b, bwe = en[we].b;
      for (int32_t j = e; j < we && k < 0; ++j)
        if (!ranged(j, bcBlend7(en[j].param, pe, pwe, be, bwe))) k = j;
    }
    if (k < 0) {
      // bcRangeCAtSym does not write the state, so the middle entry could otherwise still count as
      // failed.
      for (int32_t i = ws; i <= we; ++i) en[i].state = 0;
      return 1;
    }
    // Entry k starts from the middle's B and C but is bounded by its own B range.
    double bk = B, ck = en[p].c;
    if (bcStepBWithC(x, en[k].bLow, en[k].bHigh, dir, &bk, &ck, run->points[k]) != 1) return 0;
    // Every new middle moves B the same way; a whole turn has seen every B.
    if (std::fabs(bk - start) > kFullTurn) return 0;
    en[k].b = bk;
    en[k].c = ck;
    p = k;
  }
}

int32_t bcRetryWindowsCSym(BcAngleList* list, const ToolPath* run, double x) {
  if (!list || !run) return 0;
  bcAngleMergeFailed(10, list);
  int32_t s = 0, e = 0;
  while (bcAngleNextFailed(list, &s, &e)) {
    // The correction comes first because the retry searches around the corrected C values; its
    // flags tell the retry which sides have padding.
    const int32_t flags = bcBlendWindowC(list, s, e);
    if (!bcRetryWindowSymB(flags, list, run, x, s, e)) return 0;
    s = e + 1;
  }
  return 1;
}

int32_t bcSearchCSym(BcAngleList* list, const ToolPath* run, double x, int32_t extended) {
  const int32_t r = bcSearchAllCSym(list, run, x);
  if (r != 0 || !extended) return r;
  // The separate result 2 tells the caller that the ranges were found only after the retries.
  return bcRetryWindowsCSym(list, run, x) > 0 ? 2 : 0;
}
