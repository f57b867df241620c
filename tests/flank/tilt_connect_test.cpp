// The sector operations of the re-tilt by axis sectors, by hand: an axis
// taken into a sector (inside, on and beyond its edges, too wide, vertical
// and near-vertical axes ignored, directions almost along an edge, sectors
// across +-pi), sectors grown along a run, their axes and turns; runs between
// link points; the uncovered stretches of an interval list; vertical axes
// filled from the last leaning one.
#include "flank/tilt_connect.h"

#include "flank/path_settings.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "macros/axis_intervals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

Vec2 dir(double deg) { return {std::cos(deg * kDeg), std::sin(deg * kDeg)}; }

// Tilted `tilt` degrees from +Z toward the azimuth `az` (degrees).
Vec3 axisOf(double tilt, double az) {
  return {std::sin(tilt * kDeg) * std::cos(az * kDeg), std::sin(tilt * kDeg) * std::sin(az * kDeg),
          std::cos(tilt * kDeg)};
}

AxisSector sectorOf(double e0, double e1, double zmax, double zmin) {
  AxisSector s{};
  s.edge0 = dir(e0);
  s.edge1 = dir(e1);
  s.zmax = zmax;
  s.zmin = zmin;
  return s;
}

void expectDir(const Vec2& got, double deg, const std::string& what) {
  EXPECT_NEAR(got.x, std::cos(deg * kDeg), 1e-12) << what;
  EXPECT_NEAR(got.y, std::sin(deg * kDeg), 1e-12) << what;
}

TEST(TiltSectorAdd, InsideEdgesTooWideAndIgnored) {
  const double z8 = 0.8;
  struct Case {
    const char* what;
    double e0, e1;  // sector edges (degrees)
    Vec3 axis;
    double limitDeg;
    int result;
    double want0, want1, zmax, zmin;
  } cases[] = {
      {"inside", 0, 30, axisOf(60, 15), 45, 0, 0, 30, z8, 0.5},
      {"beyond edge1: widened", 0, 30, axisOf(30, 40), 45, 1, 0, 40, std::cos(30 * kDeg), z8},
      {"beyond edge0: widened", 0, 30, axisOf(60, -10), 45, 1, -10, 30, z8, 0.5},
      {"too wide past edge1", 0, 30, axisOf(60, 50), 45, -1, 0, 30, z8, z8},
      {"too wide past edge0", 0, 30, axisOf(60, -20), 45, -1, 0, 30, z8, z8},
      {"just within the spread", 0, 30, axisOf(60, 44.9), 45, 1, 0, 44.9, z8, 0.5},
      {"vertical", 0, 30, {0, 0, 1}, 45, 0, 0, 30, z8, z8},
      {"down", 0, 30, {0, 0, -1}, 45, 0, 0, 30, z8, z8},
      {"near vertical, both below 0.0005", 0, 30, {0.00049, -0.00049, 0.9999998}, 45, 0, 0, 30, z8, z8},
      {"x at 0.0005 counts", 0, 30, {0.0005, 0, 0.99999987}, 45, 1, 0, 30, 0.99999987, z8},
      {"one degree short of edge1", 0, 30, axisOf(60, 29), 45, 0, 0, 30, z8, 0.5},
      {"a hair past edge1", 0, 30, axisOf(60, 30 + 1e-9), 45, 1, 0, 30 + 1e-9, z8, 0.5},
      {"a hair inside edge1", 0, 30, axisOf(60, 30 - 1e-9), 45, 0, 0, 30, z8, 0.5},
      {"a hair before edge0", 0, 30, axisOf(60, -1e-9), 45, 1, -1e-9, 30, z8, 0.5},
      // Widened past a half turn (190 degrees) the edges' dot product reads
      // 170 degrees: still too wide for the limit of 179.
      {"opposite side nearer edge0", 0, 30, axisOf(60, 200), 179, -1, 0, 30, z8, z8},
      {"opposite side nearer edge1", 0, 30, axisOf(60, 190), 179, -1, 0, 30, z8, z8},
      {"opposite side within the limit", 0, 30, axisOf(60, 178), 179, 1, 0, 178, z8, 0.5},
      {"opposite side, no spread limit", 0, 30, axisOf(60, 200), 180, 1, 200, 30, z8, 0.5},
      // Across +-pi: the sector runs from 170 to 190 degrees.
      {"across pi, inside", 170, -170, axisOf(60, 180), 45, 0, 170, 190, z8, 0.5},
      {"across pi, past edge1", 170, -170, axisOf(30, -160), 45, 1, 170, 200, std::cos(30 * kDeg), z8},
      {"across pi, past edge0", 170, -170, axisOf(60, 160), 45, 1, 160, 190, z8, 0.5},
      {"across pi, too wide", 170, -170, axisOf(60, -140), 45, -1, 170, 190, z8, z8},
  };
  for (const Case& c : cases) {
    AxisSector s = sectorOf(c.e0, c.e1, z8, z8);
    EXPECT_EQ(tiltSectorAdd(&s, c.axis, std::cos(c.limitDeg * kDeg)), c.result) << c.what;
    expectDir(s.edge0, c.want0, c.what);
    expectDir(s.edge1, c.want1, c.what);
    EXPECT_NEAR(s.zmax, c.zmax, 1e-12) << c.what;
    EXPECT_NEAR(s.zmin, c.zmin, 1e-12) << c.what;
  }
  // A sector of one direction: a parallel axis moves edge1 onto itself (1),
  // the opposite one is too wide at any limit above -1.
  AxisSector one = sectorOf(30, 30, z8, z8);
  EXPECT_EQ(tiltSectorAdd(&one, axisOf(60, 30), std::cos(45 * kDeg)), 1);
  expectDir(one.edge1, 30, "parallel");
  EXPECT_EQ(tiltSectorAdd(&one, axisOf(60, 210), std::cos(179 * kDeg)), -1);
  expectDir(one.edge0, 30, "opposite");
  expectDir(one.edge1, 30, "opposite");
}

// A run of axes at the given (tilt, azimuth) pairs, along +x, with the kinds.
ToolPath* runOf(const std::vector<std::pair<double, double>>& axes, const std::vector<int>& kinds = {}) {
  ToolPath* p = pathCreate(int32_t(axes.size()) + 1, 1);
  for (size_t i = 0; i < axes.size(); ++i) {
    const Vec3 a = axes[i].first < 0 ? Vec3{0, 0, 1} : axisOf(axes[i].first, axes[i].second);
    pathAppend(p, double(i), Vec3{5.0 * i, 0, 0}, pathMakeFlag(kinds.empty() ? 0 : kinds[i], 0), a, 0);
  }
  return p;
}

TEST(TiltSectorGrow, StretchEndsBeforeTheTooWideAxis) {
  // Azimuths 0, 10, 20, 30, 50, 60 at tilts 30, 20, 40, 30, 30, 10.
  ToolPath* run = runOf({{30, 0}, {20, 10}, {40, 20}, {30, 30}, {30, 50}, {10, 60}});
  ToolPath* linked = runOf({{30, 0}, {20, 10}, {40, 20}, {30, 30}}, {0, 0, 2, 0});
  ToolPath* upright = runOf({{30, 0}, {-1, 0}, {0.01, 90}, {30, 20}});
  struct Case {
    const char* what;
    const ToolPath* run;
    int lastIdx;
    double limitDeg;
    int start, result;
    double e0, e1, zmax, zmin;
  } cases[] = {
      {"spread 45 from 0", run, 5, 45, 0, 3, 0, 30, std::cos(20 * kDeg), std::cos(40 * kDeg)},
      {"spread 45 from 3", run, 5, 45, 3, 5, 30, 60, std::cos(10 * kDeg), std::cos(30 * kDeg)},
      {"spread 45 up to 2", run, 2, 45, 0, 2, 0, 20, std::cos(20 * kDeg), std::cos(40 * kDeg)},
      {"no limit", run, 5, 180, 0, 5, 0, 60, std::cos(10 * kDeg), std::cos(40 * kDeg)},
      {"one point", run, 4, 45, 4, 4, 50, 50, std::cos(30 * kDeg), std::cos(30 * kDeg)},
      {"a link point ends it", linked, 3, 45, 0, 1, 0, 10, std::cos(20 * kDeg), std::cos(30 * kDeg)},
      // Vertical and near-vertical axes are passed over.
      {"upright axes ignored", upright, 3, 45, 0, 3, 0, 20, std::cos(30 * kDeg), std::cos(30 * kDeg)},
  };
  for (const Case& c : cases) {
    AxisSector s{};
    s.count = 9;
    EXPECT_EQ(tiltSectorGrow(c.run, c.lastIdx, c.limitDeg >= 180 ? -1.0 : std::cos(c.limitDeg * kDeg), c.start, &s),
              c.result)
        << c.what;
    expectDir(s.edge0, c.e0, c.what);
    expectDir(s.edge1, c.e1, c.what);
    EXPECT_NEAR(s.zmax, c.zmax, 1e-12) << c.what;
    EXPECT_NEAR(s.zmin, c.zmin, 1e-12) << c.what;
    EXPECT_EQ(s.count, 0) << c.what;
  }
  AxisSector s{};
  EXPECT_EQ(tiltSectorGrow(run, 2, std::cos(45 * kDeg), 3, &s), -1);  // last index before the start
  EXPECT_EQ(tiltSectorGrow(upright, 3, std::cos(45 * kDeg), 1, &s), -2);  // vertical start axis
  // 0.01 degrees leans enough to start a sector (along 90 degrees), which
  // the next axis (20 degrees) would widen too far.
  EXPECT_EQ(tiltSectorGrow(upright, 3, std::cos(45 * kDeg), 2, &s), 2);
  expectDir(s.edge1, 90, "leaning start");
  for (ToolPath* p : {run, linked, upright}) pathFree(p);
}

TEST(TiltSectorAxis, MiddleDirectionAtTheHighestZ) {
  struct Case {
    double e0, e1, zmax;
    int result;
    double az;
  } cases[] = {
      {0, 40, std::cos(30 * kDeg), 1, 20},
      {-30, 30, 0.5, 1, 0},
      {170, -170, 0.9, 1, 180},
      {90, 90, 1.0, 1, 90},  // upright: the horizontal part vanishes
      {0, 180, 0.5, -1, 0},
      // Edges a hair off opposite: a sum of 1.7e-5 still gives a direction,
      // one of 0.9e-5 none.
      {10, 190.001, 0.5, 1, -79.9995},
      {10, 190.0005, 0.5, -1, 0},
  };
  for (const Case& c : cases) {
    AxisSector s = sectorOf(c.e0, c.e1, c.zmax, -1.0);
    Vec3 a{7, 7, 7};
    ASSERT_EQ(tiltSectorAxis(&s, &a), c.result) << c.e0 << " " << c.e1;
    if (c.result < 0) {
      EXPECT_EQ(a.x, 7.0);
      continue;
    }
    const double h = std::sqrt(1 - c.zmax * c.zmax);
    EXPECT_NEAR(a.x, h * std::cos(c.az * kDeg), 1e-9) << c.e0 << " " << c.e1;
    EXPECT_NEAR(a.y, h * std::sin(c.az * kDeg), 1e-9) << c.e0 << " " << c.e1;
    EXPECT_EQ(a.z, c.zmax);
  }
}

TEST(TiltSectorTurn, TurnsInsideAndRefusesToLeave) {
  struct Case {
    const char* what;
    double e0, e1, az, tilt, turnDeg;
    int sign, result;
    double wantAz;
  } cases[] = {
      {"plus 5", 0, 30, 10, 30, 5, 1, 1, 15},
      {"minus 9.5", 0, 30, 10, 30, 9.5, -1, 1, 0.5},
      {"minus 11 leaves", 0, 30, 10, 30, 11, -1, -1, 10},
      {"plus 21 leaves", 0, 30, 10, 30, 21, 1, -1, 10},
      {"sign 0 turns back", 0, 30, 10, 30, 5, 0, 1, 5},
      {"across pi", 170, -170, 175, 60, 10, 1, 1, -175},
      {"across pi leaves", 170, -170, 175, 60, 16, 1, -1, 175},
      {"nearly flat axis", 0, 30, 10, 89.999, 1, 1, 1, 11},
  };
  for (const Case& c : cases) {
    const AxisSector s = sectorOf(c.e0, c.e1, 0, 0);
    const Vec3 start = axisOf(c.tilt, c.az);
    Vec3 a = start;
    EXPECT_EQ(tiltSectorTurn(c.turnDeg * kDeg, c.sign, &a, &s), c.result) << c.what;
    const Vec3 want = axisOf(c.tilt, c.wantAz);
    EXPECT_NEAR(a.x, want.x, 1e-12) << c.what;
    EXPECT_NEAR(a.y, want.y, 1e-12) << c.what;
    EXPECT_EQ(a.z, start.z) << c.what;
  }
  const AxisSector s = sectorOf(0, 30, 0, 0);
  Vec3 up{0.9e-5, 0, 1};
  EXPECT_EQ(tiltSectorTurn(kDeg, 1, &up, &s), -1);
  EXPECT_EQ(up.x, 0.9e-5);
}

TEST(TiltNextNonLinkRun, OnlyLinkPointsEndARun) {
  ToolPath* p = runOf({{30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}, {30, 0}},
                      {2, 0, 1, 2, 10, 0, 2, 2});
  ToolPath* single = runOf({{30, 0}});
  struct Case {
    const ToolPath* path;
    int start, result, first, last;
  } cases[] = {
      {p, 0, 1, 1, 2},   {p, -3, 1, 1, 2},  {p, 2, 1, 2, 2},      {p, 3, 1, 4, 5},  // kind 10 stays in
      {p, 6, 0, 77, 88}, {p, 8, 0, 77, 88}, {p, 100, 0, 77, 88}, {single, 0, 1, 0, 0},
      {nullptr, 0, 0, 77, 88},
  };
  for (const Case& c : cases) {
    int first = 77, last = 88;
    EXPECT_EQ(tiltNextNonLinkRun(c.start, c.path, &first, &last), c.result) << c.start;
    EXPECT_EQ(first, c.first) << c.start;
    EXPECT_EQ(last, c.last) << c.start;
  }
  pathFree(p);
  pathFree(single);
}

TEST(TiltNextUncovered, FirstGapWidenedByOne) {
  using Span = std::pair<int, int>;
  struct Case {
    int count;
    std::vector<Span> intervals;
    int result, first, last;
  } cases[] = {
      {10, {}, 1, 0, 9},
      {10, {{0, 3}, {6, 9}}, 1, 3, 6},
      {10, {{2, 9}}, 1, 0, 2},
      {10, {{0, 7}}, 1, 7, 9},
      {10, {{0, 9}}, -1, -1, 55},
      {10, {{0, 4}, {5, 9}}, -1, -1, 55},
      {10, {{0, 2}, {4, 5}, {8, 9}}, 1, 2, 4},  // the first gap only
      {1, {}, 1, 0, 0},
      {0, {}, -1, -1, 55},
  };
  for (const Case& c : cases) {
    AxisIntervalList* list = axisIntervalListCreate(4);
    for (const Span& s : c.intervals) axisIntervalListAppend(list, s.first, s.second, Vec3{0, 0, 1});
    int first = 44, last = 55;
    EXPECT_EQ(tiltNextUncovered(c.count, &last, list, &first), c.result) << c.count;
    EXPECT_EQ(first, c.first) << c.count;
    EXPECT_EQ(last, c.last) << c.count;
    axisIntervalListFree(list);
  }
}

TEST(TiltFillVerticalAxes, TakesTheLastLeaningAxis) {
  runResetAll();
  PathSettings settings = pathSettingsInitial();  // no collision check: every point free
  const Vec3 a0 = axisOf(30, 0), a3 = axisOf(20, 90);
  ToolPath* p = pathCreate(8, 1);
  const Vec3 axes[] = {a0, {0, 0, 1}, {0.7e-5, 0.7e-5, 1}, a3, {0, 0, -1}, {1.1e-5, 0, 1}, {0, 0, 1}};
  for (int i = 0; i < 7; ++i) pathAppend(p, i, Vec3{double(i), 0, 0}, 0, axes[i], 0);
  EXPECT_EQ(tiltFillVerticalAxes(p, &settings), 1);
  const Vec3 want[] = {a0, a0, a0, a3, a3, {1.1e-5, 0, 1}, {1.1e-5, 0, 1}};
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(p->axes[i].x, want[i].x) << i;
    EXPECT_EQ(p->axes[i].y, want[i].y) << i;
    EXPECT_EQ(p->axes[i].z, want[i].z) << i;
  }
  // A vertical axis before any leaning one cannot be filled.
  p->axes[0] = {0, 0, 1};
  EXPECT_EQ(tiltFillVerticalAxes(p, &settings), -1);
  pathFree(p);
}

}  // namespace
