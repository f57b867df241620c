// The re-tilt's sectors and their covering against a brute-force reference
// (tests/support/sector_reference): the stretch grown from each start point
// ends before the first axis that makes the smallest arc holding its
// azimuths wider than the spread limit, its edges are that arc's ends, its
// axis the arc's middle direction at the stretch's highest z; the intervals
// of a whole run follow the same stretches one after the other. Random runs
// of slowly turning azimuths with jumps, across +-pi, near-vertical axes at
// the 0.0005 and 1e-5 thresholds, coincident directions and spread limits up
// to 179 degrees; sectors pushed toward and past a half turn by hand.
#include "flank/tilt_connect.h"

#include "geometry/toolpath.h"
#include "macros/axis_intervals.h"
#include "support/sector_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

ToolPath* runOfAxes(const std::vector<Vec3>& axes) {
  ToolPath* p = pathCreate(int32_t(axes.size()) + 1, 1);
  for (size_t i = 0; i < axes.size(); ++i) pathAppend(p, double(i), Vec3{5.0 * double(i), 0, 0}, 0, axes[i], 0);
  return p;
}

std::vector<sectorref::Axis> refAxes(const std::vector<Vec3>& axes) {
  std::vector<sectorref::Axis> r;
  for (const Vec3& a : axes) r.push_back({a.x, a.y, a.z});
  return r;
}

Vec3 leaning(double tiltDeg, double azRad) {
  return {std::sin(tiltDeg * kDeg) * std::cos(azRad), std::sin(tiltDeg * kDeg) * std::sin(azRad),
          std::cos(tiltDeg * kDeg)};
}

// A random run: azimuths turning slowly from a start (often near +-pi), with
// jumps, repeated directions and near-vertical axes mixed in.
std::vector<Vec3> randomAxes(std::mt19937& rng, int n) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  double az = u(rng) < 0.4 ? kPi - 0.3 * u(rng) : (u(rng) * 2 - 1) * kPi;
  const double step = (u(rng) < 0.5 ? 2.0 : 25.0) * kDeg;
  std::vector<Vec3> axes;
  for (int i = 0; i < n; ++i) {
    const double r = u(rng);
    if (i > 0 && r < 0.08) {
      // Near-vertical: below and just above the 0.0005 threshold, or with a
      // horizontal part around 1e-5.
      const double h[] = {0.0004, 0.00049, 0.00051, 0.0007, 2e-5, 5e-6};
      const double hx = h[int(u(rng) * 6)], sgn = u(rng) < 0.5 ? -1 : 1;
      axes.push_back({sgn * hx, u(rng) < 0.5 ? 0.0 : -hx * 0.5, 1.0});
      continue;
    }
    if (r < 0.15) az += (u(rng) * 2 - 1) * 170 * kDeg;      // a jump
    else if (r > 0.25) az += (u(rng) * 2 - 1) * step;     // else repeat
    axes.push_back(leaning(5 + 40 * u(rng), az));
  }
  return axes;
}

void expectDir(const Vec2& got, double rad, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, std::cos(rad), tol) << what;
  EXPECT_NEAR(got.y, std::sin(rad), tol) << what;
}

const double kLimits[] = {10, 30, 45, 90, 119, 120, 150, 170, 179};

// Every start point of random runs, every limit: the stretch's end, edges,
// heights and axis as the smallest arc gives them.
TEST(TiltSectorReference, GrowMatchesTheSmallestArc) {
  std::mt19937 rng(5021);
  int compared = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const std::vector<Vec3> axes = randomAxes(rng, 4 + int(rng() % 14));
    const std::vector<sectorref::Axis> ref = refAxes(axes);
    ToolPath* run = runOfAxes(axes);
    for (double limit : kLimits) {
      const double cosLimit = std::cos(limit * kDeg);
      for (int start = 0; start < int(axes.size()); ++start) {
        const Vec3& a = axes[start];
        const std::string what = "trial " + std::to_string(trial) + " limit " + std::to_string(limit) +
                                 " start " + std::to_string(start);
        AxisSector s{};
        const int got = tiltSectorGrow(run, run->count - 1, cosLimit, start, &s);
        if (std::hypot(a.x, a.y) < 1e-5) {
          EXPECT_EQ(got, -2) << what;
          continue;
        }
        sectorref::Arc arc{};
        double zmax = 0, closest = 0;
        const int want = sectorref::stretchEnd(ref, start, run->count - 1, limit, &arc, &zmax, &closest);
        if (closest < 1e-6) continue;  // too close to call
        ++compared;
        ASSERT_EQ(got, want) << what;
        expectDir(s.edge0, arc.start, 1e-9, what + " edge0");
        expectDir(s.edge1, arc.start + arc.width, 1e-9, what + " edge1");
        EXPECT_DOUBLE_EQ(s.zmax, zmax) << what;
        Vec3 axis{};
        ASSERT_EQ(tiltSectorAxis(&s, &axis), 1) << what;
        const double mid = arc.start + arc.width / 2, h = std::sqrt(1 - zmax * zmax);
        EXPECT_NEAR(axis.x, h * std::cos(mid), 1e-9) << what;
        EXPECT_NEAR(axis.y, h * std::sin(mid), 1e-9) << what;
        EXPECT_DOUBLE_EQ(axis.z, zmax) << what;
      }
    }
    pathFree(run);
  }
  EXPECT_GT(compared, 10000);
}

// Sectors that a widening would push past a half turn: the dot product of
// the edges alone reads such a sector as narrower than it is.
TEST(TiltSectorReference, WideningPastAHalfTurnIsTooWide) {
  struct Case {
    double limit;
    std::vector<double> az;  // degrees
    int end;                 // by the smallest arc
  } cases[] = {
      {150, {0, 100, 229}, 1},        // would become 0 .. 229
      {179, {0, 170, 265}, 1},        // would become 0 .. 265
      {179, {100, -100, -5}, 1},      // across +-pi: 100 .. 260, then 100 .. 355
      {179, {0, 178.9}, 1},           // just within
      {179, {0, 90, 178.9, 200}, 2},  // 0 .. 178.9, then past
      {119, {0, 119, 240}, 1},        // below 120 the dot product sees it
      {45, {0, 44, 200}, 1},
  };
  for (const Case& c : cases) {
    std::vector<Vec3> axes;
    for (double d : c.az) axes.push_back(leaning(20, d * kDeg));
    ToolPath* run = runOfAxes(axes);
    AxisSector s{};
    const std::string what = "limit " + std::to_string(c.limit) + " last az " + std::to_string(c.az.back());
    EXPECT_EQ(tiltSectorGrow(run, run->count - 1, std::cos(c.limit * kDeg), 0, &s), c.end) << what;
    // The sector never spans more than a half turn counter-clockwise.
    EXPECT_GE(s.edge0.x * s.edge1.y - s.edge0.y * s.edge1.x, 0.0) << what;
    pathFree(run);
  }
}

// A whole run covered by tiltSectorIntervals (every point free): the
// intervals are the reference stretches one after the other (the last
// point joining a stretch that ends just before it), every index held by
// exactly one interval, and nothing left uncovered.
TEST(TiltSectorReference, IntervalsFollowTheStretches) {
  std::mt19937 rng(7717);
  int checked = 0;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<Vec3> axes = randomAxes(rng, 3 + int(rng() % 20));
    if (std::hypot(axes[0].x, axes[0].y) < 1e-5) axes[0] = leaning(10, 0.3);
    const std::vector<sectorref::Axis> ref = refAxes(axes);
    const double limit = kLimits[rng() % 9];
    const int n = int(axes.size());
    // Expected stretches; starts on a vertical axis end the covering early.
    struct Want {
      int first, last;
      Vec3 axis;
    };
    std::vector<Want> want;
    bool tooClose = false;
    for (int c = 0; c < n;) {
      if (std::hypot(axes[c].x, axes[c].y) < 1e-5) break;
      sectorref::Arc arc{};
      double zmax = 0, closest = 0;
      int d = sectorref::stretchEnd(ref, c, n - 1, limit, &arc, &zmax, &closest);
      tooClose = tooClose || closest < 1e-6;
      if (d == n - 2) d = n - 1;
      const double mid = arc.start + arc.width / 2, h = std::sqrt(1 - zmax * zmax);
      want.push_back({c, d, {h * std::cos(mid), h * std::sin(mid), zmax}});
      c = d + 1;
    }
    if (tooClose) continue;
    ToolPath* run = runOfAxes(axes);
    AxisIntervalList* list = axisIntervalListCreate(4);
    const std::string what = "trial " + std::to_string(trial);
    ASSERT_EQ(tiltSectorIntervals(run, nullptr, nullptr, list, 0, n - 1, std::cos(limit * kDeg)), 1) << what;
    ASSERT_EQ(list->count, int(want.size())) << what;
    for (int k = 0; k < list->count; ++k) {
      EXPECT_EQ(list->entries[k].first, want[k].first) << what << " interval " << k;
      EXPECT_EQ(list->entries[k].last, want[k].last) << what << " interval " << k;
      EXPECT_NEAR(list->entries[k].axis.x, want[k].axis.x, 1e-9) << what;
      EXPECT_NEAR(list->entries[k].axis.y, want[k].axis.y, 1e-9) << what;
      EXPECT_NEAR(list->entries[k].axis.z, want[k].axis.z, 1e-12) << what;
    }
    axisIntervalListSplitOverlaps(list);
    const bool whole = !want.empty() && want.back().last == n - 1;
    for (int i = 0; i < n; ++i) {
      int holders = 0;
      for (int k = 0; k < list->count; ++k) holders += list->entries[k].first <= i && i <= list->entries[k].last;
      EXPECT_EQ(holders, whole || i <= (want.empty() ? -1 : want.back().last) ? 1 : 0) << what << " index " << i;
    }
    int first = 0, last = 0;
    EXPECT_EQ(tiltNextUncovered(n, &last, list, &first), whole ? -1 : 1) << what;
    if (whole) ++checked;
    axisIntervalListFree(list);
    pathFree(run);
  }
  EXPECT_GT(checked, 150);
}

}  // namespace
