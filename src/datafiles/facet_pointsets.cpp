// Point sets of a .3df read, indexed directly by set and point number.
#include <climits>
#include <cstring>

#include "datafiles/facet_3df.h"
#include "framework/mem.h"

namespace {

constexpr int32_t kSetSlotStep = 16;

// Growth step of a point set, chosen from its capacity before growing.
int32_t pointStep(int32_t capacity) {
  if (capacity < 64) return 16;
  if (capacity < 256) return 64;
  if (capacity < 2048) return 256;
  return 2048;
}

// pointsHeld counts set slots as well as points, so a huge set number uses up the budget just as a
// huge point number does. A budget of 0 or less sets no limit.
bool withinBudget(const FacetPointSets* s, int64_t more) {
  return s->pointBudget <= 0 || s->pointsHeld + more <= s->pointBudget;
}

}  // namespace

void facetPointSetsInit(FacetPointSets* s, int64_t pointBudget) {
  s->highest = -1;
  s->slots = 0;
  s->sets = nullptr;
  s->pointBudget = pointBudget;
  s->pointsHeld = 0;
  s->outOfMemory = false;
}

// Returns to the state after init but keeps the budget, so the sets can be filled again.
void facetPointSetsClear(FacetPointSets* s) {
  if (!s) return;
  for (int32_t k = 0; k < s->slots; ++k) memFree(s->sets[k].points);
  memFree(s->sets);
  facetPointSetsInit(s, s->pointBudget);
}

int facetPointSetsPut(FacetPointSets* s, int64_t set, int64_t point, double x, double y, double z) {
  if (!s || set < 0 || point < 0) return 0;
  // The margins keep the capacities rounded up below within int32_t.
  if (set > INT32_MAX - 2 * kSetSlotStep || point > INT32_MAX - 2 * 2048) return 0;
  if (set >= s->slots) {
    // Set 20 gives (20 / 16 + 1) * 16 = 32 slots.
    int64_t slots = (set / kSetSlotStep + 1) * kSetSlotStep;
    if (!withinBudget(s, slots - s->slots)) return 0;
    void* grown = memRealloc(s->sets, static_cast<size_t>(slots) * sizeof(FacetPointSet));
    if (!grown) {
      // A bad number or an exhausted budget returns 0 without setting this flag.
      s->outOfMemory = true;
      return 0;
    }
    s->sets = static_cast<FacetPointSet*>(grown);
    for (int64_t k = s->slots; k < slots; ++k) s->sets[k] = FacetPointSet{-1, 0, nullptr};
    s->pointsHeld += slots - s->slots;
    s->slots = static_cast<int32_t>(slots);
  }
  FacetPointSet& ps = s->sets[set];
  if (point >= ps.capacity) {
    const int64_t step = pointStep(ps.capacity);
    // Adds whole steps to the old capacity: capacity 0 and point 20 give (21 + 15) / 16 = 2 steps
    // of 16, so 32.
    const int64_t capacity = ps.capacity + ((point + 1 - ps.capacity + step - 1) / step) * step;
    if (!withinBudget(s, capacity - ps.capacity)) return 0;
    void* grown = memRealloc(ps.points, static_cast<size_t>(capacity) * sizeof(Vec3));
    if (!grown) {
      s->outOfMemory = true;
      return 0;
    }
    ps.points = static_cast<Vec3*>(grown);
    // Points skipped over read back as (0, 0, 0), since facetPointSetsGet checks only against the
    // highest point put.
    std::memset(ps.points + ps.capacity, 0, static_cast<size_t>(capacity - ps.capacity) * sizeof(Vec3));
    s->pointsHeld += capacity - ps.capacity;
    ps.capacity = static_cast<int32_t>(capacity);
  }
  ps.points[point] = Vec3{x, y, z};
  if (point > ps.highest) ps.highest = static_cast<int32_t>(point);
  if (set > s->highest) s->highest = static_cast<int32_t>(set);
  return 1;
}

int facetPointSetsGet(const FacetPointSets* s, int64_t set, int64_t point, double* x, double* y, double* z) {
  // highest is -1 until the first successful put, so an empty store returns here before sets is
  // indexed.
  if (!s || set < 0 || point < 0 || set > s->highest) return 0;
  const FacetPointSet& ps = s->sets[set];
  if (!ps.points || point > ps.highest) return 0;
  const Vec3& p = ps.points[point];
  *x = p.x;
  *y = p.y;
  *z = p.z;
  return 1;
}
