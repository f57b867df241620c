/*
 * Clears a run of collisions by reworking only the entries whose collides flag is set. Each round
 * samples the flagged stretches, smooths the angle curve through the samples and tests every point
 * again; the flags set by that test are the input of the next round. The state of an entry tells
 * the later steps whether its sample was found (1) or not (-1). The start call comes before the
 * rounds and the matching end call after them, whatever the result.
 */
#include "flank/bc_selective.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_avoid.h"
#include "flank/bc_search.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "geometry/toolpath.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

constexpr double kHalfPi = 1.5707963267948966;
constexpr int32_t kSampleStep = 10;  // every tenth point of a stretch is searched
constexpr int32_t kMaxRounds = 20;
constexpr int32_t kMaxStretchesC = 20;

// The round bookkeeping: the stretches and their points in the previous
// round, the rounds run so far.
struct Rounds {
  int32_t prevStretches;
  int32_t prevTotal;
  int32_t run = 0;

  // Starting from the point count means the first round can never look like growth, as there are
  // no more stretches than points.
  explicit Rounds(int32_t points) : prevStretches(points), prevTotal(points) {}

  // The give-up rules at the start of a round (maxStretches 0: none); when
  // the round goes on, it is counted.
  bool giveUp(int32_t stretches, int32_t total, int32_t points, int32_t maxStretches) {
    // run holds the rounds already begun, so the growth of the points counts from the seventh
    // round on. The sixth is a whole-number division: of 100 points, 16 may still collide after
    // the first round and 17 give up.
    if (stretches > prevStretches) return true;
    if (run > 5 && total > prevTotal) return true;
    if (run > kMaxRounds) return true;
    if (run >= 1 && total > points / 6) return true;
    if (maxStretches > 0 && stretches > maxStretches) return true;
    prevStretches = stretches;
    prevTotal = total;
    ++run;
    return false;
  }
};

// The samples of the stretch s .. e: its middle m, then m - 10, m - 20 ...
// down to s, then m + 10, m + 20 ... up to e; search(i, above) answers for
// entry i. A sample found gets state 1, one not found state -1. False when
// some sample was not found.
template <class Search>
bool sampleStretch(BcAngleList* list, int32_t s, int32_t e, Search search) {
  // For a stretch 5 .. 40 the middle is 22 and the samples are 22, 12 and 32; a stretch shorter
  // than the step may have only its middle.
  const int32_t m = s + (e - s) / 2;
  bool all = true;
  auto one = [&](int32_t i, bool above) {
    BcAngleEntry& x = list->entries[i];
    if (search(i, above)) {
      x.state = 1;
    } else {
      x.state = -1;
      // The sampling goes on after a miss, since bcFillStretchC needs the state of the other
      // samples to choose its anchors.
      all = false;
    }
  };
  for (int32_t i = m; i >= s; i -= kSampleStep) one(i, false);
  for (int32_t i = m + kSampleStep; i <= e; i += kSampleStep) one(i, true);
  return all;
}

bool validRun(const BcAngleList* list, const ToolPath* run, const PathSettings* s) {
  return s && run && list && run->axes && run->count >= 1 && list->count == run->count;
}

int32_t selectiveB(BcAngleList* list, ToolPath* run, const PathSettings* settings) {
  const double wA = settings->avoidCWidthA, wB = settings->avoidCWidthB;
  const int32_t mode = settings->avoidStrategy;
  bool failed = false;
  {
    const int32_t last = list->count - 1;
    BcAngleEntry& e = list->entries[last];
    // The last entry is searched even when it does not collide. A miss carries over into the first
    // round: mode 3 hands the first stretch to bcFillStretchC, the other modes end with -2.
    if (bcRangeB(&e, run->points[last])) {
      e.state = 1;
    } else {
      e.state = -1;
      failed = true;
    }
  }
  Rounds rounds(list->count);
  for (;;) {
    int32_t total = 0;
    const int32_t stretches = bcCollideStretchCount(list, &total);
    if (rounds.giveUp(stretches, total, list->count, 0)) return -3;
    int32_t s = 0, e = 0;
    for (int32_t from = 0; bcCollideNextStretch(list, from, &s, &e); from = e + 1) {
      if (!sampleStretch(list, s, e, [&](int32_t i, bool) { return bcRangeB(&list->entries[i], run->points[i]) == 1; }))
        failed = true;
      if (failed && mode == 3) {
        // Leaving the loop with failed still set leads to the -2 below.
        if (!bcFillStretchC(list, run, s, e, wA, wB)) break;
        failed = false;
      }
    }
    if (failed) return -2;
    // Linking comes before the smoothing, so that neighbouring B ranges overlap when the curve is
    // laid through them.
    if (bcLinkAllB(list, run) < 0) return -2;
    const int32_t smoothed = bcSmoothB(list, run);
    if (smoothed < 0) return -2;
    // bcCollideAllPoints only sets flags, so the old ones must go first; they cannot go earlier,
    // as the walk over the stretches reads them.
    bcAngleClearCollides(list);
    if (bcCollideAllPoints(run, list) == 1) return smoothed;
  }
}

int32_t selectiveC(BcAngleList* list, ToolPath* run, const PathSettings* settings) {
  const double wA = settings->avoidCWidthA, wB = settings->avoidCWidthB;
  const int32_t mode = settings->avoidStrategy;
  bool failed = false, bChanged = false;
  Rounds rounds(list->count);
  for (;;) {
    int32_t total = 0;
    const int32_t stretches = bcCollideStretchCount(list, &total);
    if (rounds.giveUp(stretches, total, list->count, kMaxStretchesC)) return -3;
    int32_t s = 0, e = 0;
    for (int32_t from = 0; bcCollideNextStretch(list, from, &s, &e); from = e + 1) {
      // Wider allowances in turn; above the middle the second is 1.5 times.
      auto search = [&](int32_t i, bool above) {
        BcAngleEntry* x = &list->entries[i];
        const Vec3& p = run->points[i];
        const double f = above ? 1.5 : 2.0;
        // The first allowance that succeeds ends the chain, so the range stays as narrow as
        // possible. With wA = 0.2 the tries are 0.2, 0.4 and pi/2 up to the middle, and 0.2, 0.3
        // and pi/2 above it.
        return bcRangeC(x, p, wA, wB) || bcRangeC(x, p, f * wA, f * wB) || bcRangeC(x, p, kHalfPi, kHalfPi);
      };
      if (!sampleStretch(list, s, e, search)) failed = true;
      if (failed && mode == 4) {
        bChanged = true;
        // The shift works on the whole padded window, so it can also change entries outside the
        // stretch.
        if (!bcShiftStretchB(list, run, s, e, wA, wB)) break;
        failed = false;
      }
    }
    if (failed) return -2;
    const int32_t smoothed = bcSmoothC(list, run, kBcStepLimitC);
    // Neither the stretches nor their points change on this path, so the round limit is what
    // finally ends the repetition.
    if (smoothed < 0) continue;  // the next round from the same flags
    bcAngleClearCollides(list);
    if (bcCollideAllPoints(run, list) == 1) {
      // Sent only when the run ends free, even if B was shifted in an earlier round.
      if (bChanged) msgSendValue(9, 7104, "* B axis changed", 0.0);
      return smoothed;
    }
  }
}

}  // namespace

int32_t bcCollideNextStretch(const BcAngleList* list, int32_t from, int32_t* first, int32_t* last) {
  if (!list) return 0;
  // A negative start counts as 0, and a start past the end finds nothing, so callers can pass last
  // + 1 without a check.
  int32_t i = std::max(from, 0);
  while (i < list->count && list->entries[i].collides != 1) ++i;
  if (i >= list->count) return 0;
  *first = i;
  while (i + 1 < list->count && list->entries[i + 1].collides == 1) ++i;
  *last = i;
  return 1;
}

int32_t bcCollideStretchCount(const BcAngleList* list, int32_t* total) {
  int32_t count = 0, points = 0, s = 0, e = 0;
  // Flags 0 1 1 0 1 give two stretches with three points.
  for (int32_t from = 0; bcCollideNextStretch(list, from, &s, &e); from = e + 1) {
    ++count;
    points += e - s + 1;
  }
  if (total) *total = points;
  return count;
}

int32_t bcCollideTask(BcAngleList* list, const ToolPath* run, int32_t i, std::atomic<int32_t>* result) {
  int32_t hit = 0;
  const int32_t r = toolAsmCollides(run->points[i], run->axes[i], &hit);
  // Only a negative answer counts as a collision; any other leaves the entry and the shared result
  // alone.
  if (r < 0) {
    list->entries[i].collides = 1;
    // Relaxed order is enough: 0 is the only value stored, and the result is read after the team
    // has joined.
    result->store(0, std::memory_order_relaxed);
  }
  return r;
}

int32_t bcCollideAllPoints(const ToolPath* run, BcAngleList* list) {
  if (!run || !list || !run->axes) return 0;
  const int32_t n = std::min(list->count, run->count);
  std::atomic<int32_t> result{1};
  // Each point writes only its own entry; the result only falls to 0, so the
  // flags and the answer do not depend on the team.
#pragma omp parallel for schedule(dynamic, 1) num_threads(toolAsmTeamSize(std::min(omp_get_max_threads(), int(n > 0 ? n : 1))))
  for (int32_t i = 0; i < n; ++i) bcCollideTask(list, run, i, &result);
  return result.load();
}

// Replaces the C values between two trusted entries by a straight line over the parameter. If
// samples 12 and 22 of the stretch 5 .. 40 were found and 32 was not, the line runs from 22 to
// entry 41, or to the last entry with a new C if the list ends at 40.
int32_t bcFillStretchC(BcAngleList* list, const ToolPath* run, int32_t s, int32_t e, double wA, double wB) {
  if (!list || !run || s < 0 || e < s || e >= list->count || run->count < list->count) return 0;
  BcAngleEntry* x = list->entries;
  const int32_t n = list->count;
  // The last sampled entry met before the first failed one, scanning from
  // `from` by `step` up to `to`.
  auto anchor = [&](int32_t from, int32_t to, int32_t step) {
    int32_t a = -1;
    for (int32_t i = from; step > 0 ? i <= to : i >= to; i += step) {
      // Stopping at the first failed sample keeps the anchor on the near side of it; entries with
      // neither state are passed over.
      if (x[i].state == -1) break;
      if (x[i].state == 1) a = i;
    }
    return a;
  };
  // An end entry of the list takes a new C of its own.
  auto newC = [&](int32_t i) {
    double c = 0.0, b = 0.0;
    // The B found along with the new C is dropped; only C is taken over.
    if (bcNewC(wA, wB, &c, &b, &x[i], run->points[i]) != 1) return false;
    x[i].c = c;
    return true;
  };
  int32_t a = anchor(s, e, 1);
  if (a < 0) {
    if (s > 0) {
      a = s - 1;
    } else {
      if (!newC(0)) return 0;
      a = 0;
    }
  }
  int32_t z = anchor(e, s, -1);
  if (z < 0) {
    if (e < n - 1) {
      z = e + 1;
    } else {
      if (!newC(n - 1)) return 0;
      z = n - 1;
    }
  }
  // Read before the loop, which also writes the two anchor entries.
  const double ca = x[a].c, cz = x[z].c, pa = x[a].param, span = x[z].param - pa;
  // Without a failed sample in the stretch, the anchors meet or cross and no C changes.
  for (int32_t i = a; i <= z; ++i) {
    // Between parameters 0 and 10 with C 0.2 and 0.6, an entry at 5 gets 0.4.
    const double g = span != 0.0 ? (x[i].param - pa) / span : 1.0;
    x[i].c = (1.0 - g) * ca + g * cz;
  }
  return 1;
}

int32_t bcLinkAllB(BcAngleList* list, const ToolPath* run) {
  if (!list || !run || run->count < list->count) return -1;
  // Runs in order, because a range changed by a link is the one the next entry is compared with.
  for (int32_t i = 1; i < list->count; ++i) {
    BcAngleEntry* e = &list->entries[i];
    const BcAngleEntry* p = &list->entries[i - 1];
    // Ranges that only touch, such as 0.1 .. 0.3 and 0.3 .. 0.5, count as overlapping; 0.1 .. 0.2
    // and 0.3 .. 0.5 need a link.
    if (!(e->bLow > p->bHigh || p->bLow > e->bHigh)) continue;
    if (bcLinkRangeB(p, e, run->points[i], list->maxTilt) == 0) return -1;
  }
  return 1;
}

int32_t bcShiftStretchB(BcAngleList* list, const ToolPath* run, int32_t s, int32_t e, double wA, double wB) {
  if (!list || !run || s < 0 || e < s || e >= list->count || run->count < list->count) return 0;
  // C is blended before B is shifted, and the flags returned give the shift the same padded sides.
  const int32_t flags = bcBlendWindowC(list, s, e);
  return bcRetryShiftB(run, wA, wB, s, e, flags, list);
}

int32_t bcAvoidSelectiveB(BcAngleList* list, ToolPath* run, const PathSettings* settings, int32_t context) {
  if (!validRun(list, run, settings)) return -2;
  bcAvoidStartB(run, list, context);
  const int32_t r = selectiveB(list, run, settings);
  // Called on failure too, so that each start is paired with an end.
  bcSmoothEndB(0);
  return r;
}

int32_t bcAvoidSelectiveC(BcAngleList* list, ToolPath* run, const PathSettings* settings, int32_t context) {
  if (!validRun(list, run, settings)) return -2;
  bcAvoidStartC(run, list, context);
  const int32_t r = selectiveC(list, run, settings);
  bcSmoothEndC(0);
  return r;
}
