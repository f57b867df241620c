#include "collision/rot_coll.h"

#include "support/asm_outline.h"
#include "support/rng.h"
#include "support/rot_coll_reference.h"
#include "support/time_bound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct ProfileGuard {
  RotCollProfile* profile = nullptr;
  ProfileGuard() = default;
  ProfileGuard(const ProfileGuard&) = delete;
  ProfileGuard& operator=(const ProfileGuard&) = delete;
  ~ProfileGuard() {
    for (int i = 0; i < 3; ++i) rotCollSetProfile(i, nullptr);
    rotCollSetTree(1);
    rotCollProfileFree(profile);
  }
};

std::vector<double> segArray(const std::vector<rotref::Seg>& segs) {
  std::vector<double> out;
  for (const rotref::Seg& s : segs) out.insert(out.end(), {s.r0, s.z0, s.r1, s.z1});
  return out;
}

RotCollProfile* makeProfile(const std::vector<std::vector<rotref::V3>>& tris, const std::vector<rotref::Seg>& segs) {
  std::vector<double> corners;
  for (const auto& t : tris)
    for (const rotref::V3& v : t) corners.insert(corners.end(), {v.x, v.y, v.z});
  const std::vector<double> s = segArray(segs);
  return rotCollProfileCreate(corners.data(), int32_t(tris.size()), s.data(), int32_t(segs.size()));
}

Vec3 v3(const rotref::V3& v) { return Vec3{v.x, v.y, v.z}; }

// ---- interval list operations ---------------------------------------------------------

TEST(RotCollList, WrapAddMergeAndGaps) {
  EXPECT_DOUBLE_EQ(rotCollWrap(3 * kPi / 2, 0), -kPi / 2);
  EXPECT_DOUBLE_EQ(rotCollWrap(-7.0, 0), -7.0 + 2 * kPi);
  EXPECT_DOUBLE_EQ(rotCollWrap(1.0, 5.0), 1.0 + 2 * kPi);
  EXPECT_DOUBLE_EQ(rotCollWrap(1.0, 4.0), 1.0) << "3 from the reference stays";
  EXPECT_DOUBLE_EQ(rotCollWrap(kPi, 0), kPi) << "a half turn stays";
  EXPECT_DOUBLE_EQ(rotCollWrap(0.5 + 200 * kPi, 0.0), std::remainder(0.5 + 200 * kPi, 2 * kPi));
  EXPECT_TRUE(std::isnan(rotCollWrap(NAN, 0)));

  double starts[kRotCollMaxIntervals], ends[kRotCollMaxIntervals];
  int32_t n = 0;
  rotCollAddInterval(3.0, 3.5, &n, ends, starts);
  ASSERT_EQ(n, 2);
  EXPECT_DOUBLE_EQ(starts[0], 3.0);
  EXPECT_DOUBLE_EQ(ends[0], kPi);
  EXPECT_DOUBLE_EQ(starts[1], -kPi);
  EXPECT_NEAR(ends[1], 3.5 - 2 * kPi, 1e-15);  // -2.783...
  rotCollAddInterval(-0.5, 0.25, &n, ends, starts);
  rotCollAddInterval(7.0, 7.5, &n, ends, starts);  // a turn later: [0.717, 1.217]
  rotCollAddInterval(0.2, 0.3, &n, ends, starts);
  ASSERT_EQ(n, 5);
  EXPECT_NEAR(starts[3], 7.0 - 2 * kPi, 1e-15);
  ASSERT_EQ(rotCollMerge(&n, starts, ends), 1);
  ASSERT_EQ(n, 4);
  const double wantStarts[] = {-kPi, -0.5, 7.0 - 2 * kPi, 3.0};
  const double wantEnds[] = {3.5 - 2 * kPi, 0.3, 7.5 - 2 * kPi, kPi};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(starts[i], wantStarts[i], 1e-15) << i;
    EXPECT_NEAR(ends[i], wantEnds[i], 1e-15) << i;
  }
  // Within 1e-10 counts as touching, beyond it not.
  double s2[] = {0.0, 1.0 + 5e-11, 2.0 + 2e-10}, e2[] = {1.0, 2.0, 3.0};
  int32_t n2 = 3;
  rotCollMerge(&n2, s2, e2);
  ASSERT_EQ(n2, 2);
  EXPECT_EQ(e2[0], 2.0);

  // The gap of 0.01 closes: 0.2 becomes 0.211 and [0.1, 0.25] remains.
  double s3[kRotCollMaxIntervals] = {-kPi, 0.1, 0.21, 0.4}, e3[kRotCollMaxIntervals] = {-0.3, 0.2, 0.25, kPi};
  RotCollList list{4, s3, e3};
  rotCollCloseGaps(&list);
  ASSERT_EQ(list.count, 3);
  EXPECT_EQ(list.ends[0], -0.3);
  EXPECT_EQ(list.starts[1], 0.1);
  EXPECT_EQ(list.ends[1], 0.25);
  // With two intervals nothing closes, however narrow the gap.
  double s4[kRotCollMaxIntervals] = {-kPi, 0.105}, e4[kRotCollMaxIntervals] = {0.1, kPi};
  RotCollList two{2, s4, e4};
  rotCollCloseGaps(&two);
  EXPECT_EQ(two.count, 2);

  // A full list: no room for two more, nothing added.
  int32_t full = kRotCollMaxIntervals - 1;
  rotCollAddInterval(0.0, 0.1, &full, ends, starts);
  EXPECT_EQ(full, kRotCollMaxIntervals - 1);
}

TEST(RotCollList, LimitClosesTheSmallestGaps) {
  TestRng rng(51);
  for (int round = 0; round < 20; ++round) {
    std::vector<double> s, e;
    double x = -3.0;
    const int n = 150 + int(rng.uniform(0, 50));
    for (int i = 0; i < n; ++i) {
      x += rng.uniform(1e-4, 0.02);
      s.push_back(x);
      x += rng.uniform(0, 0.01);
      e.push_back(x);
    }
    std::vector<double> s0 = s, e0 = e;
    int32_t count = n;
    rotCollLimit(&count, s.data(), e.data(), kRotCollMaxTriangleIntervals);
    ASSERT_LE(count, kRotCollMaxTriangleIntervals);
    ASSERT_EQ(count, kRotCollMaxTriangleIntervals) << "only as many gaps as needed close";
    // Every original interval lies inside one that remains (safe side).
    for (int i = 0; i < n; ++i) {
      bool covered = false;
      for (int k = 0; k < count; ++k) covered = covered || (s[k] <= s0[i] && e0[i] <= e[k]);
      ASSERT_TRUE(covered) << i;
    }
    // The gaps that remain are the widest ones: none narrower than a closed one.
    std::vector<double> gaps;
    for (int i = 0; i + 1 < n; ++i) gaps.push_back(s0[i + 1] - e0[i]);
    std::sort(gaps.begin(), gaps.end());
    const double closedLargest = gaps[size_t(n - count) - 1];
    for (int k = 0; k + 1 < count; ++k) EXPECT_GE(s[k + 1] - e[k], closedLargest);
  }
}

TEST(RotCollList, LinearSystems) {
  double x = 0, y = 0, z = 0, t = 0;
  ASSERT_EQ(linSolve2(2, 1, 1, 3, 5, 10, &x, &y), 1);  // 2x + y = 5, x + 3y = 10
  EXPECT_DOUBLE_EQ(x, 1);
  EXPECT_DOUBLE_EQ(y, 3);
  EXPECT_EQ(linSolve2(1, 2, 2, 4, 1, 1, &x, &y), 0);
  TestRng rng(7);
  for (int round = 0; round < 200; ++round) {
    const double sol[4] = {rng.uniform(-10, 10), rng.uniform(-10, 10), rng.uniform(-10, 10), rng.uniform(-10, 10)};
    double m3[12], m4[20];
    for (int i = 0; i < 3; ++i) {
      double rhs = 0;
      for (int j = 0; j < 3; ++j) {
        m3[i * 4 + j] = rng.uniform(-1, 1) + (i == j ? 3 : 0);
        rhs += m3[i * 4 + j] * sol[j];
      }
      m3[i * 4 + 3] = rhs;
    }
    for (int i = 0; i < 4; ++i) {
      double rhs = 0;
      for (int j = 0; j < 4; ++j) {
        m4[i * 5 + j] = rng.uniform(-1, 1) + (i == j ? 4 : 0);
        rhs += m4[i * 5 + j] * sol[j];
      }
      m4[i * 5 + 4] = rhs;
    }
    ASSERT_EQ(linSolve3(m3, &x, &y, &z), 1);
    EXPECT_NEAR(x, sol[0], 1e-9);
    EXPECT_NEAR(y, sol[1], 1e-9);
    EXPECT_NEAR(z, sol[2], 1e-9);
    ASSERT_EQ(linSolve4(m4, &x, &y, &z, &t), 1);
    EXPECT_NEAR(x, sol[0], 1e-9);
    EXPECT_NEAR(y, sol[1], 1e-9);
    EXPECT_NEAR(z, sol[2], 1e-9);
    EXPECT_NEAR(t, sol[3], 1e-9);
  }
  // A system whose first column is zero, and one with two equal rows.
  const double zeroColumn[12] = {0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9};
  EXPECT_EQ(linSolve3(zeroColumn, &x, &y, &z), 0);
  const double twice[20] = {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 0, 1, 0, 0, 1, 0, 0, 1, 0, 1};
  EXPECT_EQ(linSolve4(twice, &x, &y, &z, &t), 0);
  // The first unknown's coefficient only in the last row (pivot there).
  const double lastPivot[12] = {0, 1, 0, 2, 0, 0, 1, 3, 2, 0, 0, 8};
  ASSERT_EQ(linSolve3(lastPivot, &x, &y, &z), 1);
  EXPECT_DOUBLE_EQ(x, 4);
  EXPECT_DOUBLE_EQ(y, 2);
  EXPECT_DOUBLE_EQ(z, 3);
}

// ---- answers ---------------------------------------------------------------------------

TEST(RotCollIntervals, GivenOffsetsAndRefusals) {
  ProfileGuard guard;
  double lo2 = 9, hi2 = 9;
  const Vec3 p{1, 2, 3};
  const Vec3 tilted{std::sin(0.3), 0, std::cos(0.3)};
  ASSERT_EQ(rotCollIntervals(p, tilted, -0.3, 0.4, &lo2, &hi2), 1);
  EXPECT_EQ(lo2, -0.3);
  EXPECT_EQ(hi2, 0.4);
  ASSERT_EQ(rotCollIntervals(p, tilted, -10, 10, &lo2, &hi2), 1) << "offsets clamped to a half turn";
  EXPECT_EQ(lo2, -kPi);
  EXPECT_EQ(hi2, kPi);
  struct Case {
    const char* what;
    Vec3 a;
    double lo, hi;
  };
  const Case refused[] = {
      {"vertical", {0, 0, 1}, -0.3, 0.4},
      {"within 1e-5 of vertical", {7e-6, 7e-6, 1}, -0.3, 0.4},
      {"not finite", {NAN, 0, 1}, -0.3, 0.4},
      {"lo above hi", {1, 0, 0}, 0.4, -0.3},
      {"lo equal to hi after clamping", {1, 0, 0}, 4.0, 5.0},
      {"NaN offset", {1, 0, 0}, NAN, 0.4},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    lo2 = hi2 = 9;
    EXPECT_EQ(rotCollIntervals(p, c.a, c.lo, c.hi, &lo2, &hi2), -1);
    EXPECT_EQ(lo2, 9);
  }
  EXPECT_EQ(rotCollIntervals(p, Vec3{1.1e-5, 0, 1}, -0.3, 0.4, &lo2, &hi2), 1) << "just beyond 1e-5";

  // Bad profile input is refused.
  const double seg[4] = {1, 0, 1, 10};
  const double bad[9] = {0, 0, 0, 1, 0, 0, NAN, 1, 0};
  EXPECT_EQ(rotCollProfileCreate(bad, 1, seg, 1), nullptr);
  const double negative[4] = {-1, 0, 1, 10};
  const double good[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  EXPECT_EQ(rotCollProfileCreate(good, 1, negative, 1), nullptr);
  EXPECT_EQ(rotCollProfileCreate(good, -1, seg, 1), nullptr);
  RotCollProfile* empty = rotCollProfileCreate(nullptr, 0, seg, 1);
  ASSERT_NE(empty, nullptr);
  rotCollSetProfile(0, empty);
  ASSERT_EQ(rotCollIntervals(p, tilted, -0.3, 0.4, &lo2, &hi2), 1);
  EXPECT_EQ(hi2, 0.4);
  rotCollSetProfile(0, nullptr);
  rotCollProfileFree(empty);
}

// A cylinder of radius 2 and length 20 tilted from vertical toward +x by 0.2
// (p at the origin): turning by theta tilts it to 0.2 + theta, and a wall at
// x = 10 (x = -10) is met where the outline's reach 20 sin t + 2 cos t
// equals 10 (the mirrored tilt). Its first free interval after -1 therefore
// runs from the tilt that clears the left wall to the one that meets the
// right wall.
TEST(RotCollIntervals, CylinderBetweenTwoWalls) {
  ProfileGuard guard;
  const std::vector<rotref::Seg> segs = {{2, 0, 2, 20}};
  auto wall = [](double x) {
    return std::vector<std::vector<rotref::V3>>{{{x, -60, -60}, {x, 60, -60}, {x, 60, 60}},
                                                {{x, -60, -60}, {x, 60, 60}, {x, -60, 60}}};
  };
  std::vector<std::vector<rotref::V3>> tris = wall(10);
  for (const auto& t : wall(-10)) tris.push_back(t);
  guard.profile = makeProfile(tris, segs);
  ASSERT_NE(guard.profile, nullptr);
  rotCollSetProfile(1, guard.profile);
  const double meet = asmref::tiltAtReach({{2, 0, 2, 20}}, 10, 1.5);
  const Vec3 a{std::sin(0.2), 0, std::cos(0.2)};
  for (int tree : {1, 0}) {
    SCOPED_TRACE(tree);
    rotCollSetTree(tree);
    double lo2 = 0, hi2 = 0;
    ASSERT_EQ(rotCollIntervals(Vec3{0, 0, 0}, a, -1.0, 1.0, &lo2, &hi2), 1);
    // Never reported free where it touches; at most a few steps early.
    EXPECT_GE(lo2, -meet - 0.2);
    EXPECT_LE(lo2, -meet - 0.2 + 0.005);
    EXPECT_LE(hi2, meet - 0.2);
    EXPECT_GE(hi2, meet - 0.2 - 0.005);
  }
  // The same position moved along the rotation axis (y) and turned about z:
  // the answer does not change.
  const double c = std::cos(0.7), s = std::sin(0.7);
  std::vector<std::vector<rotref::V3>> turned;
  for (const auto& t : tris) {
    std::vector<rotref::V3> u;
    for (const rotref::V3& v : t) u.push_back({c * v.x - s * v.y + 3, s * v.x + c * v.y + 4, v.z + 5});
    turned.push_back(u);
  }
  RotCollProfile* other = makeProfile(turned, segs);
  rotCollSetProfile(1, other);
  double lo2 = 0, hi2 = 0;
  ASSERT_EQ(rotCollIntervals(Vec3{3, 4, 5}, Vec3{c * a.x, s * a.x, a.z}, -1.0, 1.0, &lo2, &hi2), 1);
  EXPECT_LE(hi2, meet - 0.2);
  EXPECT_GE(hi2, meet - 0.2 - 0.005);
  rotCollSetProfile(1, nullptr);
  rotCollProfileFree(other);
}

// ---- the corner test -------------------------------------------------------------------

// The corner's interval against a dense scan of the turn: inside the turned
// radius line (the extended cone, above p) exactly on the interval.
TEST(RotCollCorner, AgainstADenseTurn) {
  ProfileGuard guard;
  const double dummy[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const std::vector<rotref::Seg> segs = {{2, 0, 2, 30}, {1, 0, 3, 20}};
  const std::vector<double> s = segArray(segs);
  guard.profile = rotCollProfileCreate(dummy, 1, s.data(), 2);
  ASSERT_NE(guard.profile, nullptr);
  TestRng rng(2026);
  int touching = 0;
  for (int round = 0; round < 300; ++round) {
    const double tilt = rng.uniform(0.05, 1.2), az = rng.uniform(-kPi, kPi);
    const rotref::V3 a{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
    const rotref::V3 e = rotref::rotationAxis(a);
    const Vec3 A = v3(a), E = v3(e), W = vec3Cross(E, A);
    const Vec3 p{rng.uniform(-5, 5), rng.uniform(-5, 5), rng.uniform(-5, 5)};
    const Vec3 q{p.x + rng.uniform(-12, 12), p.y + rng.uniform(-12, 12), p.z + rng.uniform(-12, 12)};
    const int seg = round % 2;
    double start = 0, end = 0, phi = 0, piPhi = 0, u = 0, t = 0;
    const int r = rotCollCorner(guard.profile, W, q, p, A, E, seg, &start, &end, &phi, &piPhi, &u, &t);
    const double k = seg == 0 ? 0.0 : 0.1, r0 = seg == 0 ? 2.0 : 1.0;
    if (r) {
      ++touching;
      EXPECT_NEAR(phi + piPhi, kPi, 1e-12);
      EXPECT_NEAR(t, vec3Dot(vec3Sub(q, p), E), 1e-12);
      EXPECT_GE(end, start);
    }
    for (int j = 0; j < 720; ++j) {
      const double theta = -kPi + (j + 0.5) * (2 * kPi / 720);
      const rotref::V3 ax = rotref::turnedAxis(a, e, theta);
      const Vec3 v = vec3Sub(q, p);
      const double z = v.x * ax.x + v.y * ax.y + v.z * ax.z;
      const double rad = std::sqrt(std::max(0.0, vec3Dot(v, v) - z * z));
      const double margin = rad - (k * z + r0);
      if (std::fabs(margin) < 1e-3 || z <= 0) continue;  // too close to call, or the other side
      const bool inside = margin < 0;
      double x = theta;
      while (x < start) x += 2 * kPi;
      const bool inInterval = r && x <= end;
      EXPECT_EQ(inside, inInterval) << round << " theta " << theta << " interval " << start << " " << end << " r " << r;
      if (inside != inInterval) break;
    }
  }
  EXPECT_GT(touching, 40);
}

// ---- triangles against the brute force --------------------------------------------------

// Random small triangles near a three-segment profile, in the families where
// the numbers fail: edges along the rotation axis e, faces near the rotation
// plane (normal along e), slivers, coincident corners, tiny and large
// triangles. Every turn at which a sample of the triangle lies inside the
// turned profile is blocked; every blocked turn lies within the sweep's
// tolerance of a contact.
TEST(RotCollTriangle, AgainstTheBruteForce) {
  ProfileGuard guard;
  const std::vector<rotref::Seg> segs = {{1.5, 0, 1.5, 8}, {1.5, 8, 4, 12}, {4, 12, 4, 25}};
  TestRng rng(4051);
  std::vector<std::vector<rotref::V3>> tris;
  std::vector<int> family;
  const rotref::V3 a{std::sin(0.35) * std::cos(0.4), std::sin(0.35) * std::sin(0.4), std::cos(0.35)};
  const rotref::V3 e = rotref::rotationAxis(a);
  const Vec3 A = v3(a), E = v3(e), W = vec3Cross(E, A);
  const rotref::V3 w{W.x, W.y, W.z};
  auto at = [&](double te, double ta, double tw) {
    return rotref::V3{te * e.x + ta * a.x + tw * w.x, te * e.y + ta * a.y + tw * w.y, te * e.z + ta * a.z + tw * w.z};
  };
  const int kRounds = int(testSize(24, 12));
  for (int i = 0; i < kRounds; ++i) {
    const int f = i % 6;
    // A centre in reach of the profile's turn.
    const double ce = rng.uniform(-5, 5), ca = rng.uniform(-2, 24), cw = rng.uniform(-14, 14);
    const double size = f == 4 ? rng.uniform(1e-4, 1e-2) : rng.uniform(0.5, 6);
    rotref::V3 c0 = at(ce, ca, cw);
    rotref::V3 c1, c2;
    switch (f) {
      case 0:  // any
        c1 = at(ce + rng.uniform(-size, size), ca + rng.uniform(-size, size), cw + rng.uniform(-size, size));
        c2 = at(ce + rng.uniform(-size, size), ca + rng.uniform(-size, size), cw + rng.uniform(-size, size));
        break;
      case 1:  // an edge along e (within 1e-7)
        c1 = at(ce + size, ca + rng.uniform(-1e-7, 1e-7), cw);
        c2 = at(ce + rng.uniform(-size, size), ca + rng.uniform(-size, size), cw + rng.uniform(-size, size));
        break;
      case 2:  // the face in a plane normal to e (the rotation plane), off by up to 1e-7
        c1 = at(ce + rng.uniform(-1e-7, 1e-7), ca + rng.uniform(-size, size), cw + rng.uniform(-size, size));
        c2 = at(ce + rng.uniform(-1e-7, 1e-7), ca + rng.uniform(-size, size), cw + rng.uniform(-size, size));
        break;
      case 3:  // a sliver
        c1 = at(ce + size, ca + size, cw - size);
        c2 = at(ce + 0.5 * size, ca + 0.5 * size + 1e-6, cw - 0.5 * size);
        break;
      case 4:  // tiny
        c1 = at(ce + size, ca, cw);
        c2 = at(ce, ca + size, cw);
        break;
      default:  // two coincident corners
        c1 = c0;
        c2 = at(ce + rng.uniform(-size, size), ca + rng.uniform(-size, size), cw + rng.uniform(-size, size));
        break;
    }
    tris.push_back({c0, c1, c2});
    family.push_back(f);
  }
  guard.profile = makeProfile(tris, segs);
  ASSERT_NE(guard.profile, nullptr);
  const Vec3 p{0, 0, 0};
  const double lo = -1.4, hi = 1.4;
  const int kTurns = int(testSize(300, 150));
  int blockedSeen = 0, freeSeen = 0;
  for (int i = 0; i < kRounds; ++i) {
    SCOPED_TRACE("triangle " + std::to_string(i) + " family " + std::to_string(family[size_t(i)]));
    double s[kRotCollMaxTriangleIntervals], t[kRotCollMaxTriangleIntervals];
    int32_t n = -1;
    rotCollTriangle(i, p, A, E, W, guard.profile, lo, hi, &n, s, t);
    ASSERT_GE(n, 0);
    ASSERT_LE(n, kRotCollMaxTriangleIntervals);
    const rotref::V3 tri[3] = {tris[size_t(i)][0], tris[size_t(i)][1], tris[size_t(i)][2]};
    double speed = 0, edgeMax = 0;
    for (int k = 0; k < 3; ++k) {
      const Vec3 y = v3(tri[k]);
      speed = std::max(speed, std::hypot(vec3Dot(y, A), vec3Dot(y, W)));
      edgeMax = std::max(edgeMax, vec3Distance(y, v3(tri[(k + 1) % 3])));
    }
    const int samples = 16;
    const double near = speed * 1e-3 + edgeMax / samples + 1e-9;
    auto blocked = [&](double theta) {
      for (int k = 0; k < n; ++k)
        if (s[k] <= theta && theta <= t[k]) return true;
      return false;
    };
    for (int j = 0; j <= kTurns; ++j) {
      const double theta = lo + (hi - lo) * j / kTurns;
      const double d = rotref::triangleDistance(segs, tri, rotref::V3{0, 0, 0}, a, e, theta, samples);
      if (d < -1e-9) {
        ++blockedSeen;
        ASSERT_TRUE(blocked(theta)) << "a touching turn reported free: " << theta << " depth " << -d;
      } else if (blocked(theta)) {
        EXPECT_LE(d, near) << "blocked far from any contact: " << theta;
      } else {
        ++freeSeen;
      }
    }
    // The interval ends themselves lie within the tolerance of a contact
    // (or at the given offsets).
    for (int k = 0; k < n; ++k) {
      for (double x : {s[k], t[k]}) {
        if (x == lo || x == hi) continue;
        EXPECT_LE(rotref::triangleDistance(segs, tri, rotref::V3{0, 0, 0}, a, e, x, samples), near) << x;
      }
    }
  }
  EXPECT_GT(blockedSeen, kRounds * kTurns / 30);
  EXPECT_GT(freeSeen, kRounds * kTurns / 30);
}

// A triangle with a non-finite corner blocks the whole turn; the tree walk
// and the walk over every triangle give the same answers on a random mesh.
TEST(RotCollIntervals, TreeEqualsWalkAndNonFiniteCorners) {
  ProfileGuard guard;
  const std::vector<rotref::Seg> segs = {{1, 0, 1, 6}, {1, 6, 3, 9}, {3, 9, 3, 20}};
  TestRng rng(99);
  std::vector<std::vector<rotref::V3>> tris;
  for (int i = 0; i < 600; ++i) {
    const rotref::V3 c{rng.uniform(-100, 100), rng.uniform(-100, 100), rng.uniform(-10, 40)};
    tris.push_back({c,
                    {c.x + rng.uniform(-2, 2), c.y + rng.uniform(-2, 2), c.z + rng.uniform(-2, 2)},
                    {c.x + rng.uniform(-2, 2), c.y + rng.uniform(-2, 2), c.z + rng.uniform(-2, 2)}});
  }
  guard.profile = makeProfile(tris, segs);
  ASSERT_NE(guard.profile, nullptr);
  rotCollSetProfile(2, guard.profile);
  int answered = 0;
  for (int round = 0; round < 12; ++round) {
    const double tilt = rng.uniform(0.1, 1.0), az = rng.uniform(-kPi, kPi);
    const Vec3 a{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
    const Vec3 p{rng.uniform(-20, 20), rng.uniform(-20, 20), rng.uniform(0, 20)};
    double lo2[2] = {0, 0}, hi2[2] = {0, 0};
    int result[2];
    for (int tree : {1, 0}) {
      rotCollSetTree(tree);
      result[tree] = rotCollIntervals(p, a, -1.2, 1.2, &lo2[tree], &hi2[tree]);
    }
    ASSERT_EQ(result[0], result[1]) << round;
    if (result[0] == 1) {
      ++answered;
      EXPECT_EQ(lo2[0], lo2[1]) << round;
      EXPECT_EQ(hi2[0], hi2[1]) << round;
    }
  }
  EXPECT_GT(answered, 3);
  rotCollSetTree(1);

  // The non-finite corner cannot come in through the profile (refused), so
  // it is tested on a profile record changed after its creation.
  RotCollProfile* one = makeProfile({{{5, 0, 5}, {6, 0, 5}, {5, 1, 5}}}, segs);
  ASSERT_NE(one, nullptr);
  one->corners[4] = NAN;
  double s[kRotCollMaxTriangleIntervals], t[kRotCollMaxTriangleIntervals];
  int32_t n = 0;
  const Vec3 a{std::sin(0.3), 0, std::cos(0.3)};
  const Vec3 e{0, 1, 0};
  rotCollTriangle(0, Vec3{0, 0, 0}, a, e, vec3Cross(e, a), one, -1, 1, &n, s, t);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(s[0], -kPi);
  EXPECT_EQ(t[0], kPi);
  rotCollSetProfile(2, one);
  double lo2 = 0, hi2 = 0;
  EXPECT_EQ(rotCollIntervals(Vec3{0, 0, 0}, a, -1, 1, &lo2, &hi2), -1) << "the whole turn blocked: no interval";
  rotCollSetProfile(2, nullptr);
  rotCollProfileFree(one);
}

}  // namespace
