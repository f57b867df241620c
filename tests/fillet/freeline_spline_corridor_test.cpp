// FreeLineFillet2 mode 1 on generated corridors, checked by an independent
// corridor check: straight, circular and S-shaped bands, bands narrowing to
// almost nothing, a sample with lower == upper, huge and tiny spans, steep
// and flat start directions, starts just above the lower bound rising,
// tables whose count fills their room, and non-finite entries. Either a curve inside the corridor at every sample,
// old and inserted, or none with the table as the entry left it.
#include "fillet/freeline.h"
#include "fillet/freeline_entry.h"
#include "support/alloc_steps.h"
#include "support/corridor_check.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using testsupport::CorridorInput;
using testsupport::CorridorResult;

// The curve is merged from its tessellation, whose end points are the curve
// evaluated 1e-8 inside its parameter range: with a weighted end that lies up
// to a few 1e-6 off Ys and Ye (relative to the corridor's magnitude).
constexpr double kEndTol = 1e-5;

struct Call {
  CorridorInput c;
  double ys = 0, ye = 0;
  Vec2 s{1, 0}, e{1, 0};
  bool hasS = true, hasE = true;
};

CorridorResult resultOf(const FreeLineTable* t) {
  return {t->Para, t->Plower, t->Pupper, t->Pout, t->InsertedFlags, t->Count, t->MaxCount, t->Inserted};
}

// A table holding the corridor with MaxCount = room >= count (room == count:
// full). Entries beyond Count are NaN, so that a read past Count or MaxCount
// shows in the result.
FreeLineTable* tableFor(const CorridorInput& c, int room) {
  const int n = static_cast<int>(c.x.size());
  FreeLineTable* t = freeLineTableCreate((room + 3) / 4);
  if (!t) return nullptr;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < t->MaxCount; ++i) {
    t->Para[i] = t->Plower[i] = t->Pupper[i] = t->Pout[i] = nan;
    t->InsertedFlags[i] = 0;
  }
  for (int i = 0; i < n; ++i) {
    t->Para[i] = c.x[i];
    t->Plower[i] = c.lo[i];
    t->Pupper[i] = c.up[i];
    t->Pout[i] = 0.5 * (c.lo[i] + c.up[i]);
  }
  t->Count = n;
  t->MaxCount = room;  // the arrays hold at least that much
  return t;
}

struct Guard {
  FreeLineTable* t;
  ~Guard() { freeLineTableFree(t); }
};

// A band of half width w(x) around m(x) over x.
template <class M, class W>
CorridorInput band(const std::vector<double>& x, M m, W w) {
  CorridorInput c{x, x, x};
  for (size_t i = 0; i < x.size(); ++i) {
    c.lo[i] = m(x[i]) - w(x[i]);
    c.up[i] = m(x[i]) + w(x[i]);
  }
  return c;
}

std::vector<double> spacing(TestRng& rng, int n, double h, bool uneven) {
  std::vector<double> x(n);
  double t = 0;
  for (int i = 0; i < n; ++i) {
    x[i] = t;
    t += uneven ? h * rng.uniform(0.1, 2.0) : h;
  }
  return x;
}

Call randomCall(TestRng& rng, int family) {
  // Starts just above the lower bound, rising: a straight, circular or S band.
  if (family == 7) {
    Call k = randomCall(rng, static_cast<int>(rng.next() % 3));
    k.ys = k.c.lo[0] + rng.uniform(0, 0.05);
    k.s = {1, rng.uniform(0.05, 3)};
    k.hasS = true;
    return k;
  }
  Call k;
  const int n = 3 + static_cast<int>(rng.next() % 38);
  const bool uneven = rng.next() % 2;
  std::vector<double> x = spacing(rng, n, 1.0, uneven);
  const double L = x.back();
  const double w = rng.uniform(0.3, 4.0);
  const double slope = rng.uniform(-1.5, 1.5);
  double ds = slope, de = slope;  // the centre line's slope at the ends
  switch (family) {
    case 0:  // straight
      k.c = band(x, [&](double t) { return slope * t; }, [&](double) { return w; });
      break;
    case 1: {  // circular arc over the span, radius from 0.6 L up
      const double R = L * rng.uniform(0.6, 5.0), h = 0.5 * L, sg = rng.next() % 2 ? 1.0 : -1.0;
      k.c = band(x, [&](double t) { return sg * std::sqrt(R * R - (t - h) * (t - h)); }, [&](double) { return w; });
      ds = sg * h / std::sqrt(R * R - h * h);
      de = -ds;
      break;
    }
    case 2: {  // S-bend
      const double a = rng.uniform(1.0, 10.0), b = rng.uniform(0.2, 3.0);
      k.c = band(x, [&](double t) { return a * std::tanh(b * (t - 0.5 * L)); }, [&](double) { return w; });
      ds = de = a * b * (1 - std::pow(std::tanh(b * 0.5 * L), 2));
      break;
    }
    case 3: {  // narrowing to almost nothing at the middle
      const double wmin = std::pow(10.0, -rng.uniform(3, 9));
      k.c = band(x, [&](double t) { return slope * t; },
                 [&](double t) { return wmin + w * std::fabs(t - 0.5 * L) / (0.5 * L); });
      break;
    }
    case 4: {  // one inner sample with lower == upper on the centre line
      k.c = band(x, [&](double t) { return slope * t; }, [&](double) { return w; });
      const int j = 1 + static_cast<int>(rng.next() % static_cast<uint64_t>(n - 2));
      k.c.lo[j] = k.c.up[j] = slope * x[j];
      break;
    }
    case 5: {  // huge or tiny spans
      const double sx = rng.next() % 2 ? 1e4 : 1e-4, sy = rng.next() % 2 ? 1e5 : 1e-3;
      for (double& v : x) v *= sx;
      k.c = band(x, [&](double t) { return sy * std::sin(t / (sx * L) * 3.0); }, [&](double) { return sy * 0.3; });
      ds = de = sy * 3.0 / (sx * L);
      break;
    }
    default: {  // random walk with random gaps
      k.c = CorridorInput{x, x, x};
      double v = 0;
      for (int i = 0; i < n; ++i) {
        v += rng.uniform(-2, 2);
        k.c.lo[i] = v;
        k.c.up[i] = v + rng.uniform(0.2, 5.0);
      }
      ds = de = 0;
      break;
    }
  }
  // End values: anywhere in the end gaps, now and then on a bound.
  const auto pick = [&](double lo, double up) {
    const double u = rng.uniform(0, 1);
    return u < 0.1 ? lo : u > 0.9 ? up : lo + (up - lo) * rng.uniform(0.1, 0.9);
  };
  k.ys = pick(k.c.lo[0], k.c.up[0]);
  k.ye = pick(k.c.lo[n - 1], k.c.up[n - 1]);
  // Directions: along the centre line, exactly along x, near vertical, random, none.
  const int d = static_cast<int>(rng.next() % 6);
  if (d == 0) {
    k.s = {1, ds};
    k.e = {1, de};
  } else if (d == 1) {
    k.s = {1, 0};
    k.e = {1, 0};
  } else if (d == 2) {
    k.s = {1e-9, rng.next() % 2 ? 1.0 : -1.0};
    k.e = {rng.uniform(0.3, 1), rng.uniform(-1, 1)};
  } else if (d == 3) {
    k.s = {rng.uniform(-1, 1), rng.uniform(-1, 1)};
    k.e = {rng.uniform(-1, 1), rng.uniform(-1, 1)};
  } else if (d == 4) {
    k.hasE = false;
    k.s = {1, ds};
  } else {
    k.hasS = false;
    k.e = {0, 1};
  }
  return k;
}

// Runs the call on a table of the given room: the result and any fault.
std::string runAndCheck(const Call& k, int room, int16_t* result) {
  FreeLineTable* t = tableFor(k.c, room);
  Guard g{t};
  if (!t) return "no table";
  std::vector<double> out0(t->Pout, t->Pout + t->Count);
  const double eps = t->Eps;
  Vec2 s = k.s, e = k.e;
  *result = FreeLineFillet2(t, 1, k.ys, k.hasS ? &s : nullptr, k.ye, k.hasE ? &e : nullptr, 0.05, 100);
  if (t->Eps != eps) return "Eps changed";
  if (*result == 510) return testsupport::checkCurveInCorridor(k.c, resultOf(t), k.ys, k.ye, 1e-12, kEndTol);
  if (*result != 0) return "result " + std::to_string(*result);
  return testsupport::checkTableUnchanged(k.c, out0, resultOf(t), k.ys, k.ye);
}

TEST(SplineCorridors, GeneratedFamiliesGiveACurveInsideOrNone) {
  TestRng rng(0x55aa);
  int found[8] = {}, tried[8] = {};
  for (int family = 0; family < 8; ++family) {
    for (int round = 0; round < 16; ++round) {
      const Call k = randomCall(rng, family);
      const int n = static_cast<int>(k.c.x.size());
      // A roomy table, and one whose count fills its room.
      for (int room : {4 * n, n}) {
        int16_t r = 0;
        const std::string fault = runAndCheck(k, room, &r);
        EXPECT_EQ(fault, "") << "family " << family << " round " << round << " room " << room << " n " << n;
        ++tried[family];
        if (r == 510) ++found[family];
      }
    }
  }
  for (int family = 0; family < 8; ++family) {
    SCOPED_TRACE(testing::Message() << "family " << family);
    if (family == 4) {
      EXPECT_EQ(found[family], 0);  // a closed sample leaves no gap to work in
    } else if (family == 3 || family == 5) {
      EXPECT_GT(found[family], 0);  // a band narrowing to 1e-9, extreme scales
    } else {
      EXPECT_GT(found[family], tried[family] / 4);
    }
  }
}

TEST(SplineCorridors, AllocationFailuresOnGeneratedCorridors) {
  // A curve found in an S-bend, a circular band with a steep start and a
  // random walk, in full tables: every refused allocation gives no curve
  // with the table as the entry left it (or still a sound curve), no leak.
  TestRng rng(0x5a5a);
  for (int family : {2, 1, 6}) {
    Call k;
    int16_t r = 0;
    for (int tries = 0; tries < 200 && r != 510; ++tries) {
      k = randomCall(rng, family);
      if (family == 1) k.s = {1e-9, 1};
      runAndCheck(k, static_cast<int>(k.c.x.size()), &r);
    }
    ASSERT_EQ(r, 510) << "family " << family;
    SCOPED_TRACE(testing::Message() << "family " << family);
    // Each run gets a fresh table, made while the seam is off.
    const int room = static_cast<int>(k.c.x.size());
    FreeLineTable* t = tableFor(k.c, room);
    ASSERT_NE(t, nullptr);
    std::vector<double> out0(t->Pout, t->Pout + t->Count);
    int16_t got = 0;
    auto steps = testsupport::stepAllocationFailures(
        [&] {
          Vec2 s = k.s, e = k.e;
          got = FreeLineFillet2(t, 1, k.ys, k.hasS ? &s : nullptr, k.ye, k.hasE ? &e : nullptr, 0.05, 100);
          return got == 510;
        },
        [&](bool, bool, long step) {
          const std::string fault =
              got == 510 ? testsupport::checkCurveInCorridor(k.c, resultOf(t), k.ys, k.ye, 1e-12, kEndTol)
              : got == 0 ? testsupport::checkTableUnchanged(k.c, out0, resultOf(t), k.ys, k.ye)
                         : "result " + std::to_string(got);
          EXPECT_EQ(fault, "") << "step " << step;
          freeLineTableFree(t);
          t = tableFor(k.c, room);
        });
    freeLineTableFree(t);
    EXPECT_TRUE(steps.finished);
    EXPECT_GT(steps.refused, 10);
  }
}

TEST(SplineCorridors, SmallCountsAndNonFiniteEntries) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    CorridorInput c;
    double ys, ye;
    int16_t result;
  };
  const Case cases[] = {
      {"one sample", {{0}, {0}, {1}}, 0.5, 0.5, 0},
      {"two inside", {{0, 1}, {0, 0}, {1, 1}}, 0, 1, 510},
      {"two, end outside", {{0, 1}, {0, 0}, {1, 1}}, 0.5, 1.5, 0},
      {"NaN bound", {{0, 1, 2, 3}, {0, nan, 0, 0}, {2, 2, 2, 2}}, 1, 1, 0},
      {"inf bound", {{0, 1, 2, 3}, {0, 0, 0, 0}, {2, inf, 2, 2}}, 1, 1, 0},
      {"NaN parameter", {{0, nan, 2, 3}, {0, 0, 0, 0}, {2, 2, 2, 2}}, 1, 1, 0},
      {"NaN start", {{0, 1, 2, 3}, {0, 0, 0, 0}, {2, 2, 2, 2}}, nan, 1, 0},
      {"inf end", {{0, 1, 2, 3}, {0, 0, 0, 0}, {2, 2, 2, 2}}, 1, inf, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const int n = static_cast<int>(k.c.x.size());
    FreeLineTable* t = tableFor(k.c, n);
    Guard g{t};
    Vec2 s{1, 0}, e{1, 0};
    const int16_t r = FreeLineFillet2(t, 1, k.ys, &s, k.ye, &e, 0.05, 100);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(t->Count, n);
    if (r == 510) {
      EXPECT_EQ(testsupport::checkCurveInCorridor(k.c, resultOf(t), k.ys, k.ye, 1e-12, kEndTol), "");
    }
  }
}

}  // namespace
