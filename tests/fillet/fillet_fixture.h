// Helpers shared by the free-line fillet tests.
#pragma once

#include "fillet/freeline.h"
#include "framework/mem.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace fillettest {

using Vec = std::vector<double>;

// Lets every allocation succeed again when the test ends.
struct FailGuard {
  ~FailGuard() { memTestFailAfter(-1); }
};

// Each test starts and ends with the keep-start switch off.
class FilletTest : public ::testing::Test {
 protected:
  void SetUp() override { freeLineResetRun(); }
  void TearDown() override { freeLineResetRun(); }
};

inline Vec range(int n, double step = 1.0) {
  Vec x(n);
  for (int i = 0; i < n; ++i) x[i] = i * step;
  return x;
}

inline bool insideAndFinite(const Vec& lo, const Vec& up, const Vec& y) {
  for (size_t i = 0; i < y.size(); ++i)
    if (!std::isfinite(y[i]) || !(lo[i] <= y[i] && y[i] <= up[i])) return false;
  return true;
}

// Random corridors: a random walk with gaps 0.5 .. 6 over n samples.
// Families: 0 equal spacings, 1 uneven spacings (0.05 .. 3), 2 one sample in
// five almost without gap (below 1e-6), 3 values offset by 1e5.
struct RandomCorridor {
  Vec x, lo, up;
};
inline RandomCorridor randomCorridor(TestRng& rng, int family, int minCount, int maxCount) {
  const int n = minCount + static_cast<int>(rng.next() % static_cast<uint64_t>(maxCount - minCount + 1));
  RandomCorridor c{Vec(n), Vec(n), Vec(n)};
  double t = 0, v = 0;
  const double offset = family == 3 ? 1e5 : 0.0;
  for (int i = 0; i < n; ++i) {
    if (i > 0) t += family == 1 ? rng.uniform(0.05, 3.0) : 1.0;
    c.x[i] = t;
    v += rng.uniform(-3, 3);
    double g = rng.uniform(0.5, 6);
    if (family == 2 && rng.uniform(0, 1) < 0.2) g = rng.uniform(0, 1e-6);
    c.lo[i] = offset + v;
    c.up[i] = offset + v + g;
  }
  return c;
}

// A table holding the given samples (Count = their number, room 4 x that,
// or `room` when it is at least the count); free it with freeLineTableFree.
inline FreeLineTable* makeTable(const Vec& para, const Vec& lo, const Vec& up, const Vec& out, int room = 0) {
  const int n = static_cast<int>(para.size());
  FreeLineTable* t = freeLineTableCreate(room >= n ? (room + 3) / 4 : n);
  if (!t) return nullptr;
  for (int i = 0; i < n; ++i) {
    t->Para[i] = para[i];
    t->Plower[i] = lo[i];
    t->Pupper[i] = up[i];
    t->Pout[i] = out[i];
  }
  t->Count = n;
  return t;
}

// Frees the table when the test ends.
struct TableGuard {
  FreeLineTable* t;
  ~TableGuard() { freeLineTableFree(t); }
};

inline Vec column(const double* v, int n) { return Vec(v, v + n); }

// Para ascending (equal values allowed), Inserted the number of flagged
// samples, Count within the room.
inline ::testing::AssertionResult tableSound(const FreeLineTable* t) {
  if (t->Count < 0 || t->Count > t->MaxCount) return ::testing::AssertionFailure() << "Count " << t->Count;
  int flagged = 0;
  for (int i = 0; i < t->Count; ++i) {
    if (i > 0 && !(t->Para[i] >= t->Para[i - 1]))
      return ::testing::AssertionFailure() << "Para[" << i << "] = " << t->Para[i] << " after " << t->Para[i - 1];
    if (t->InsertedFlags[i]) ++flagged;
  }
  if (flagged != t->Inserted)
    return ::testing::AssertionFailure() << "Inserted " << t->Inserted << ", flagged " << flagged;
  return ::testing::AssertionSuccess();
}

}  // namespace fillettest
