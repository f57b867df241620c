/*
 * Checks how the axes of a path are split into two angles about a chosen coordinate axis, smoothed
 * within a tolerance and rebuilt as unit vectors. The first tests take the angle functions alone,
 * against values worked by hand and by round trip. The later ones build a path, let fairAxisAngles
 * change it in place, and compare its axes and parameters with the input vectors, which the test
 * keeps untouched. The end pin outlives a call, so the test that sets it also resets the run.
 */
#include "flank/axis_fair.h"

#include "../support/alloc_steps.h"
#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double kPiD = 3.14159265358979323846;
constexpr double kDeg = kPiD / 180.0;

// The values 100, 101, ... differ from the arc lengths expected later, which start at 0, so
// parameters that the fairing did not write would show. The 1 given to pathAlloc asks for axes; a
// path made with 0 there is refused with -1.
ToolPath* makePath(const std::vector<Vec3>& points, const std::vector<Vec3>& axes) {
  ToolPath* p = pathAlloc(static_cast<int32_t>(points.size()) + 1, 1);
  for (size_t i = 0; i < points.size(); ++i) pathAppend(p, 100.0 + i, points[i], 0, axes[i], 0);
  return p;
}

// A tolerance of 0.0 demands equal values, and a NaN fails whatever the tolerance is.
void expectNear(const Vec3& a, const Vec3& b, double tol, const char* what, int i) {
  EXPECT_NEAR(a.x, b.x, tol) << what << " " << i;
  EXPECT_NEAR(a.y, b.y, tol) << what << " " << i;
  EXPECT_NEAR(a.z, b.z, tol) << what << " " << i;
}

TEST(FairAngles, AngleAboutAndElevationByHand) {
  const double s = std::sqrt(0.5);
  // The result is the angle shifted by whole turns to lie within 180 degrees of `previous`: -135
  // with 530 becomes -135 + 720 = 585, which is 55 away. The angle runs from x toward y for c = 3,
  // from y toward z for c = 1 and from z toward x for c = 2.
  struct Case {
    int c;
    Vec3 v;
    double previous, about;
  } cases[] = {
      {3, {0, 0, 1}, 0, 0},            // parallel to z: no azimuth
      {3, {0, 0, -1}, 400, 0},        // no unwrapping either
      {3, {4e-6, 0, 1}, 0, 0},         // just below 1e-5 across z
      {3, {1, 0, 0}, 0, 0},
      {3, {0, 1, 0}, 0, 90},
      {3, {-s, -s, 0}, 0, -135},
      {3, {-1, -1e-12, 0}, 170, 180},   // -180 unwrapped toward 170
      {3, {-s, -s, 0}, 170, 225},       // -135 + 360
      {3, {-s, -s, 0}, 530, 585},       // two turns
      {3, {-s, s, 0}, -170, -225},      // 135 - 360
      {3, {-s, s, 0}, -45, 135},        // 180 apart: kept
      {1, {0, 0, 1}, 0, 90},
      {1, {0, 0.5, -std::sqrt(0.75)}, 0, -60},
      {1, {1, 0, 0}, 0, 0},
      {2, {1, 0, 0}, 0, 90},
      {2, {-0.5, 0, std::sqrt(0.75)}, 0, -30},
      {2, {0, -1, 0}, 0, 0},
      {7, {0.3, 0.4, 0.866}, 55, 0},    // another choice gives 0
      {3, {0, 0, 1.0 + 1e-15}, 0, 0},  // rounded beyond 1: clamped
  };
  for (const Case& k : cases) {
    const double about = fairAngleAbout(k.previous, k.c, k.v);
    EXPECT_NEAR(about, k.about, 1e-9) << "c " << k.c << " v " << k.v.x << "," << k.v.y << "," << k.v.z;
  }
  EXPECT_NEAR(fairAngleElevation(0, 3, Vec3{0, 0, 1}), 90, 1e-12);
  EXPECT_NEAR(fairAngleElevation(0, 3, Vec3{0, 0, -1}), -90, 1e-12);
  EXPECT_NEAR(fairAngleElevation(0, 1, Vec3{1, 0, 0}), 90, 1e-12);
  EXPECT_NEAR(fairAngleElevation(0, 2, Vec3{0, -1, 0}), -90, 1e-12);
  EXPECT_NEAR(fairAngleElevation(0, 3, Vec3{0, 0.6, 0.8}), std::asin(0.8) / kDeg, 1e-12);
  // A choice outside 1 to 3 gives exactly 0; the previous angle of 5 is not handed back.
  EXPECT_EQ(fairAngleElevation(5, 9, Vec3{0, 0, 1}), 0.0);
  // As a double, 1.0 + 1e-15 is still above 1, where asin gives NaN, so the component has to be
  // limited before the elevation is taken.
  EXPECT_FALSE(std::isnan(fairAngleElevation(0, 3, Vec3{0, 0, 1.0 + 1e-15})));
  const double up[2] = {0, 90};
  Vec3 v;
  // The angle about the axis comes first and the elevation second; at elevation 90 the first one
  // has no effect beyond rounding.
  fairAxisFromAngles(up, 3, &v);
  expectNear(v, Vec3{0, 0, 1}, 1e-15, "rebuilt (0,0,1)", 0);
}

TEST(FairAngles, AnglesRebuildTheAxis) {
  // Random unit axes, also near each coordinate axis, round trip through the
  // two angles for every choice.
  std::mt19937 rng(48);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int rep = 0; rep < 300; ++rep) {
    Vec3 v{u(rng), u(rng), u(rng)};
    if (rep % 4 == 1) v = {1e-3 * v.x, 1e-3 * v.y, 1};
    if (rep % 4 == 2) v = {1, 1e-4 * v.y, 1e-4 * v.z};
    double l = vec3Length(v);
    // A very short random vector is skipped before the division by its length.
    if (l < 1e-3) continue;
    v = vec3Scale(1 / l, v);
    for (int c = 1; c <= 3; ++c) {
      const double angles[2] = {fairAngleAbout(0, c, v), fairAngleElevation(0, c, v)};
      Vec3 w;
      fairAxisFromAngles(angles, c, &w);
      // Within 1e-5 of the chosen axis the first angle is 0: the error is
      // at most the part across it.
      const double across = c == 1 ? std::hypot(v.y, v.z) : c == 2 ? std::hypot(v.x, v.z) : std::hypot(v.x, v.y);
      // With the first angle forced to 0 the tilt may point to the opposite side, so a part across
      // of just under 1e-5 can be wrong by up to twice that, hence 2e-5.
      expectNear(w, v, across < 1e-5 ? 2e-5 : 1e-9, "round trip", rep);
    }
  }
}

TEST(FairAngles, SequenceAcrossHalfTurnIsContinuous) {
  // Axes turning about z through 180 degrees: the first angles run on
  // without a jump of 360.
  std::vector<Vec3> pts, axes;
  // The azimuths run from 150 to 228 degrees. At i = 16 the plain arctangent gives -178, and only
  // unwrapping from the angle before it yields 182.
  for (int i = 0; i < 40; ++i) {
    double a = (150.0 + 2.0 * i) * kDeg;
    pts.push_back({double(i), 0, 0});
    axes.push_back({0.6 * std::cos(a), 0.6 * std::sin(a), 0.8});
  }
  ToolPath* p = makePath(pts, axes);
  // The points are 1 apart, so the arc lengths are exactly 0 to 39 and the extracted t can be
  // compared without a tolerance.
  pathSetArcParams(p);
  std::vector<double> t(40), A(40), B(40);
  ASSERT_EQ(fairAxisAnglesExtract(p, t.data(), A.data(), B.data(), 3), 1);
  for (int i = 0; i < 40; ++i) {
    EXPECT_NEAR(A[i], 150.0 + 2.0 * i, 1e-9) << i;
    EXPECT_NEAR(B[i], std::asin(0.8) / kDeg, 1e-9) << i;
    EXPECT_EQ(t[i], double(i));
  }
  pathFree(p);
}

TEST(FairAngles, SmoothSequenceResults) {
  // The same band serves as the limit below and above each value, so y may move by up to 1 either
  // way.
  const double t[3] = {0, 1, 2}, y[3] = {0, 5, 0}, band[3] = {1, 1, 1};
  double out[3];
  EXPECT_EQ(fairSmoothSequence(t, y, band, band, out, 1), 0);
  EXPECT_EQ(fairSmoothSequence(t, y, band, band, out, 0), 0);
  EXPECT_EQ(fairSmoothSequence(t, y, band, band, out, 3), 1);
  // Two equal parameters leave a step of no length, which is refused with -1. Counts of 1 and 0
  // are no failure and give 0.
  const double flat[3] = {0, 0, 1};
  EXPECT_EQ(fairSmoothSequence(flat, y, band, band, out, 3), -1);
}

struct Profile {
  const char* name;
  int c;
  std::vector<Vec3> pts, axes;
};

// Axes whose two angles about the chosen axis run linearly along evenly
// spaced points.
Profile linearProfile(int c, double a0, double da, double b0, double db, double spacing) {
  Profile p{"linear", c, {}, {}};
  for (int i = 0; i < 30; ++i) {
    const double angles[2] = {a0 + da * i, b0 + db * i};
    Vec3 v;
    fairAxisFromAngles(angles, c, &v);
    // Each step has the same direction and length, so angles that are linear in i are also linear
    // in the arc length and leave the fairing nothing to remove.
    p.pts.push_back({spacing * i, 0.5 * spacing * i, -0.25 * spacing * i});
    p.axes.push_back(v);
  }
  return p;
}

TEST(FairAxisAngles, LinearAndConstantProfilesComeBackUnchanged) {
  // The second profile passes 180 between i = 6 (179) and i = 7 (180.5). The spacings span 0.01 to
  // 1000, so the result must not depend on the size of the path.
  const Profile cases[] = {
      linearProfile(3, 10, 0, 60, 0, 1.0),        // constant
      linearProfile(3, 170, 1.5, 50, -0.5, 2.0),  // across 180
      linearProfile(1, -20, 0.7, 10, 0.3, 0.01),
      linearProfile(2, 5, -0.4, -30, 0.2, 1e3),
      linearProfile(3, 0, 0, 90, 0, 1.0),         // vertical throughout
  };
  for (const Profile& k : cases) {
    ToolPath* p = makePath(k.pts, k.axes);
    ASSERT_EQ(fairAxisAngles(p, 10.0, k.c), 1) << k.c;
    for (int i = 0; i < 30; ++i) expectNear(p->axes[i], k.axes[i], 1e-6, "linear", i);
    // The parameters are the arc length from 0.
    double s = 0;
    for (int i = 0; i < 30; ++i) {
      if (i > 0) s += vec3Distance(k.pts[i], k.pts[i - 1]);
      // The tolerance grows with the length, since rounding in the sum does: at spacing 1000 the
      // path is about 33000 long.
      EXPECT_NEAR(p->params[i], s, 1e-9 * (1 + s)) << i;
    }
    pathFree(p);
  }
}

TEST(FairAxisAngles, FairedAnglesStayWithinHalfTheTolerance) {
  // Noisy angles: the result is smoother and every axis' angles lie within
  // tolerance / 2 of the input angles.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> noise(-3, 3);
  for (int c = 1; c <= 3; ++c)
    for (double tol : {0.5, 4.0, 10.0}) {
      std::vector<Vec3> pts, axes;
      std::vector<double> A, B;
      for (int i = 0; i < 40; ++i) {
        // The elevation stays between 37 and 54.7 degrees, far from 90, where the first angle
        // would lose its meaning.
        double angles[2] = {20 + 0.8 * i + noise(rng), 40 + 0.3 * i + noise(rng)};
        Vec3 v;
        fairAxisFromAngles(angles, c, &v);
        pts.push_back({1.0 * i, std::sin(0.2 * i), 0});
        axes.push_back(v);
        A.push_back(angles[0]);
        B.push_back(angles[1]);
      }
      ToolPath* p = makePath(pts, axes);
      ASSERT_EQ(fairAxisAngles(p, tol, c), 1);
      double roughIn = 0, roughOut = 0, pa = 0, pb = 0;
      std::vector<double> outA, outB;
      for (int i = 0; i < 40; ++i) {
        EXPECT_NEAR(vec3Length(p->axes[i]), 1.0, 1e-12);
        // Each recovered angle is the reference for the next one, so the sequence is unwrapped as
        // in the extraction. Starting from 0 is enough because the inputs lie between 17 and 54.2.
        pa = fairAngleAbout(pa, c, p->axes[i]);
        pb = fairAngleElevation(pb, c, p->axes[i]);
        EXPECT_LE(std::fabs(pa - A[i]), tol / 2 + 1e-9) << "c " << c << " i " << i;
        EXPECT_LE(std::fabs(pb - B[i]), tol / 2 + 1e-9) << "c " << c << " i " << i;
        outA.push_back(pa);
        outB.push_back(pb);
      }
      for (int i = 1; i + 1 < 40; ++i) {
        // The sum of absolute second differences measures roughness: a straight run adds 0, while
        // 20, 23, 20 adds 6.
        roughIn += std::fabs(A[i - 1] - 2 * A[i] + A[i + 1]);
        roughOut += std::fabs(outA[i - 1] - 2 * outA[i] + outA[i + 1]);
      }
      // At tolerance 0.5 an angle may move by only 0.25 against noise of up to 3, so any gain is
      // accepted; the wider bands must remove at least a fifth.
      EXPECT_LT(roughOut, (tol < 1 ? 1.0 : 0.8) * roughIn) << "c " << c << " tol " << tol;
      pathFree(p);
    }
}

TEST(FairAxisAngles, FailuresKeepTheAxes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Profile lin = linearProfile(3, 10, 1, 60, 0.5, 1.0);
  // Equal neighbouring points give equal arc lengths, which the sequence smoothing refuses; the
  // whole call then reports -2. The code -1 is kept for a null path or one without axes.
  struct Case {
    const char* name;
    std::vector<Vec3> pts, axes;
    int result;
  } cases[] = {
      {"coincident points", std::vector<Vec3>(5, Vec3{1, 1, 1}), std::vector<Vec3>(lin.axes.begin(), lin.axes.begin() + 5),
       -2},
      {"repeated point", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}},
       std::vector<Vec3>(lin.axes.begin(), lin.axes.begin() + 4), -2},
      {"one point", {{0, 0, 0}}, {lin.axes[0]}, -2},
      {"NaN axis", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {lin.axes[0], {nan, 0, 1}, lin.axes[2]}, -2},
  };
  for (const Case& k : cases) {
    ToolPath* p = makePath(k.pts, k.axes);
    EXPECT_EQ(fairAxisAngles(p, 10.0, 3), k.result) << k.name;
    for (size_t i = 0; i < k.axes.size(); ++i) {
      // A NaN never compares as near, not even to itself, so only the other axes can be checked
      // for being unchanged.
      if (std::isnan(k.axes[i].x)) continue;
      expectNear(p->axes[i], k.axes[i], 0.0, k.name, int(i));
    }
    pathFree(p);
  }
  ToolPath* bare = pathAlloc(3, 0);
  EXPECT_EQ(fairAxisAngles(bare, 10.0, 3), -1);
  pathFree(bare);
  EXPECT_EQ(fairAxisAngles(nullptr, 10.0, 3), -1);
  // An empty path that does have room for axes counts as too short, not as lacking axes, hence -2.
  ToolPath* empty = pathAlloc(3, 1);
  EXPECT_EQ(fairAxisAngles(empty, 10.0, 3), -2);
  pathFree(empty);
}

TEST(FairAxisAngles, EndPinHoldsTheEnds) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> noise(-3, 3);
  std::vector<Vec3> pts, axes;
  for (int i = 0; i < 20; ++i) {
    double angles[2] = {30 + noise(rng), 50 + noise(rng)};
    Vec3 v;
    fairAxisFromAngles(angles, 3, &v);
    pts.push_back({double(i), 0, 0});
    axes.push_back(v);
  }
  fairSetEndPin(1);
  ToolPath* p = makePath(pts, axes);
  ASSERT_EQ(fairAxisAngles(p, 10.0, 3), 1);
  // The pin must be off again before the second path is faired. Both paths have the same input, so
  // the first axis moving there is due to the missing pin alone.
  fairAxisResetRun();
  expectNear(p->axes[0], axes[0], 1e-6, "first", 0);
  expectNear(p->axes[19], axes[19], 1e-6, "last", 19);
  pathFree(p);
  ToolPath* q = makePath(pts, axes);
  ASSERT_EQ(fairAxisAngles(q, 10.0, 3), 1);
  EXPECT_GT(vec3Distance(q->axes[0], axes[0]), 1e-4);  // off again after the reset
  pathFree(q);
}

TEST(FairAxisAngles, WorkRecordAllocation) {
  FairAngleWork* w = fairAngleWorkCreate(0);
  ASSERT_NE(w, nullptr);
  // A count of 0 still yields a record that has to be freed; only a negative count gives null.
  EXPECT_EQ(w->count, 0);
  fairAngleWorkFree(w);
  EXPECT_EQ(fairAngleWorkCreate(-1), nullptr);
  fairAngleWorkFree(nullptr);
  // Every refused allocation gives null (no half-made record) or -1.
  Profile lin = linearProfile(3, 10, 1, 60, 0.5, 1.0);
  auto steps = testsupport::stepAllocationFailures(
      [&] {
        w = fairAngleWorkCreate(12);
        return w != nullptr;
      },
      [&](bool ok, bool refused, long) {
        // Success and refusal must exclude each other: a record returned although an allocation
        // was refused would have an array missing.
        EXPECT_EQ(ok, !refused);
        if (ok) {
          for (double* a : {w->params, w->first, w->second, w->below, w->above, w->fairFirst, w->fairSecond})
            EXPECT_NE(a, nullptr);
          fairAngleWorkFree(w);
        }
      });
  EXPECT_TRUE(steps.finished);
  ToolPath* p = nullptr;
  auto fair = testsupport::stepAllocationFailures(
      [&] {
        // The path is built inside the attempt, so its own allocations are refused in turn too. It
        // is held outside the lambda because the check below has to inspect and free it.
        p = makePath(lin.pts, lin.axes);
        return p && fairAxisAngles(p, 10.0, 3) == 1;
      },
      [&](bool ok, bool refused, long) {
        // A refusal during the fairing must leave the axes exactly as they were, so new axes may
        // be written only once nothing can fail any more.
        if (!ok && refused && p) {
          for (int i = 0; i < p->count; ++i) expectNear(p->axes[i], lin.axes[i], 0.0, "refused", i);
        }
        pathFree(p);
      });
  EXPECT_TRUE(fair.finished);
}

}  // namespace
