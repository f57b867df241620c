// The free interval rotCollIntervals reports is checked angle by angle with
// a plain point test of its own: at each angle the tool axis is turned about
// e, and points sampled over each triangle are tested for lying inside a
// segment's solid (between its two heights, within its radius line). A point
// found inside by more than a rounding margin at an angle reported free is a
// fault. Sampling can miss a contact but never invents one.
#include "collision/rot_coll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

struct P3 {
  double x, y, z;
};
P3 add(P3 a, P3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 sub(P3 a, P3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 mul(P3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(P3 a, P3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
P3 cross(P3 a, P3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
P3 unit(P3 a) { return mul(a, 1 / std::sqrt(dot(a, a))); }

struct Cone {
  double r0, z0, r1, z1;  // z0 < z1
};

struct Scene {
  std::string what;
  P3 p, a;
  double lo, hi;
  std::vector<Cone> cones;
  std::vector<P3> corners;  // three per triangle
};

// Largest depth of a sampled triangle point inside the turned tool (negative:
// every sample outside).
double deepest(const Scene& s, double theta, double scale) {
  const P3 e = unit(P3{-s.a.y, s.a.x, 0});
  const P3 w = cross(e, s.a);
  const P3 axis = add(mul(s.a, std::cos(theta)), mul(w, std::sin(theta)));
  constexpr int kGrid = 20;
  double best = -1e300;
  for (size_t t = 0; t + 2 < s.corners.size(); t += 3) {
    const P3 A = s.corners[t], B = s.corners[t + 1], C = s.corners[t + 2];
    for (int i = 0; i <= kGrid; ++i)
      for (int j = 0; i + j <= kGrid; ++j) {
        const double u = double(i) / kGrid, v = double(j) / kGrid;
        const P3 q = add(A, add(mul(sub(B, A), u), mul(sub(C, A), v)));
        const P3 d = sub(q, s.p);
        const double z = dot(d, axis);
        const P3 radial = sub(d, mul(axis, z));
        const double rho = std::sqrt(dot(radial, radial));
        for (const Cone& c : s.cones) {
          if (!(z >= c.z0 && z <= c.z1)) continue;
          const double r = c.r0 + (c.r1 - c.r0) * (z - c.z0) / (c.z1 - c.z0);
          // Depth: distance to the nearest face of the solid, in its (z, rho) plane.
          const double slant = std::hypot(1.0, (c.r1 - c.r0) / (c.z1 - c.z0));
          const double depth = std::min({z - c.z0, c.z1 - z, (r - rho) / slant});
          best = std::max(best, depth / scale);
        }
      }
  }
  return best;
}

// First offending angle in the open free interval, or NaN.
double firstBlockedFreeAngle(const Scene& s, double lo2, double hi2, double scale) {
  constexpr int kAngles = 150;
  for (int k = 1; k < kAngles; ++k) {
    const double theta = lo2 + (hi2 - lo2) * k / kAngles;
    if (deepest(s, theta, scale) > 1e-7) return theta;
  }
  return NAN;
}

struct Checked {
  int refused = 0, answered = 0;
};

void checkScene(const Scene& s, double scale, Checked* tally) {
  SCOPED_TRACE(s.what);
  std::vector<double> segs;
  for (const Cone& c : s.cones) segs.insert(segs.end(), {c.r0, c.z0, c.r1, c.z1});
  std::vector<double> corners;
  for (const P3& q : s.corners) corners.insert(corners.end(), {q.x, q.y, q.z});
  RotCollProfile* prof = rotCollProfileCreate(corners.data(), int32_t(s.corners.size() / 3), segs.data(),
                                              int32_t(s.cones.size()));
  ASSERT_NE(prof, nullptr);
  rotCollSetProfile(0, prof);
  for (int tree = 1; tree <= 1; ++tree) {  // the walk equals the tree (tested apart)
    rotCollSetTree(tree);
    double lo2 = NAN, hi2 = NAN;
    const Vec3 p{s.p.x, s.p.y, s.p.z}, a{s.a.x, s.a.y, s.a.z};
    const int r = rotCollIntervals(p, a, s.lo, s.hi, &lo2, &hi2);
    if (r != 1) {
      ++tally->refused;
      continue;
    }
    ++tally->answered;
    ASSERT_LE(s.lo, lo2);
    ASSERT_LE(lo2, hi2);
    ASSERT_LE(hi2, s.hi);
    const double bad = firstBlockedFreeAngle(s, lo2, hi2, scale);
    EXPECT_TRUE(std::isnan(bad)) << "tree " << tree << ": free [" << lo2 << ", " << hi2 << "] but blocked at "
                                 << bad << " depth " << deepest(s, bad, scale);
  }
  rotCollSetProfile(0, nullptr);
  rotCollSetTree(1);
  rotCollProfileFree(prof);
}

// One case of each family here; larger runs (other seeds, many more cases)
// found no fault either.
constexpr int kFirstCase = 0, kCases = 8;

TEST(RotCollIntervals, NoFreeAngleMeetsATriangle) {
  std::mt19937_64 rng(51 + kFirstCase);
  std::uniform_real_distribution<double> uni(-1, 1);
  auto rnd = [&] { return uni(rng); };
  Checked tally;
  const int families = 8;
  for (int c = kFirstCase; c < kFirstCase + kCases; ++c) {
    const int family = c % families;
    const double scale = family == 5 ? (c % 2 ? 1e6 : 1e-6) : 1.0;
    Scene s;
    s.what = "case " + std::to_string(c) + " family " + std::to_string(family);
    s.p = P3{rnd() * 5 * scale, rnd() * 5 * scale, rnd() * 5 * scale};
    const double tilt = family == 6 ? 2e-5 : 0.1 + 1.2 * (rnd() + 1) / 2;
    const double az = 3.14159 * rnd();
    s.a = P3{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
    s.a = unit(s.a);
    s.lo = -1.5 + 0.5 * rnd();
    s.hi = 1.5 + 0.5 * rnd();
    const double r = (0.5 + 0.5 * (rnd() + 1)) * scale, len = (4 + 4 * (rnd() + 1)) * scale;
    if (c % 3 == 0) {
      s.cones = {{r, 0, r, len}};
    } else if (c % 3 == 1) {
      s.cones = {{0.05 * scale, 0, r, 0.3 * len}, {r, 0.3 * len, r, len}};
    } else {
      s.cones = {{r, 0, r, 0.5 * len}, {2 * r, 0.5 * len, 3 * r, len}};
    }
    const P3 e = unit(P3{-s.a.y, s.a.x, 0});
    const P3 w = cross(e, s.a);
    auto near = [&](double reach) {
      return add(s.p, P3{rnd() * reach, rnd() * reach, rnd() * reach});
    };
    const double reach = len;
    for (int t = 0; t < 3; ++t) {
      // A base corner somewhere the turning tool can sweep through.
      const double th = 2.0 * rnd(), along = reach * (0.4 + 0.6 * (rnd() + 1) / 2);
      const P3 base = add(s.p, add(mul(add(mul(s.a, std::cos(th)), mul(w, std::sin(th))), along),
                                   mul(e, rnd() * 2 * r)));
      P3 A = base, B, C;
      switch (family) {
        case 0:  // general
          B = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          C = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          break;
        case 1:  // an edge along e (almost)
          B = add(A, mul(add(e, mul(P3{rnd(), rnd(), rnd()}, 1e-9)), 3 * r));
          C = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          break;
        case 2: {  // a face near the rotation plane (normal almost e)
          const P3 u1 = add(s.a, mul(e, 1e-7 * rnd())), u2 = add(w, mul(e, 1e-7 * rnd()));
          B = add(A, mul(u1, rnd() * reach));
          C = add(A, mul(u2, rnd() * reach));
          break;
        }
        case 3:  // a corner exactly on the rotation axis
          A = add(s.p, mul(e, rnd() * 2 * r));
          if (t == 0) A = s.p;
          B = add(base, mul(P3{rnd(), rnd(), rnd()}, reach * 0.3));
          C = add(base, mul(P3{rnd(), rnd(), rnd()}, reach * 0.3));
          break;
        case 4:  // coincident corners: a segment, or a point
          B = t % 2 ? A : add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          C = A;
          break;
        case 7:  // large pieces the tool can pierce away from their corners and edges
          B = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 3));
          C = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 3));
          A = sub(A, mul(add(sub(B, A), sub(C, A)), 0.4));
          break;
        default:  // huge or tiny, and near-vertical axes
          B = add(A, mul(P3{rnd(), rnd(), rnd()}, reach * 0.5));
          C = near(reach);
          break;
      }
      s.corners.insert(s.corners.end(), {A, B, C});
    }
    checkScene(s, scale, &tally);
  }
  EXPECT_GE(tally.answered, 5) << "too few cases left a free interval to check";
}

// A triangle with a NaN corner is refused at creation.
TEST(RotCollIntervals, NaNCornerRefusedAtCreation) {
  const double seg[4] = {1, 0, 1, 10};
  const double corners[9] = {3, 0, 5, NAN, 1, 5, 3, 1, 5};
  EXPECT_EQ(rotCollProfileCreate(corners, 1, seg, 1), nullptr);
}

}  // namespace
