// The independent clearance check of the example job against its own
// brute-force: the segment-to-triangle distance minimised along the segment
// (the distance to a convex set is convex along a line) over an exact
// point-to-triangle distance, on random cases and their degenerate families;
// the sampling of a move that turns the axis; the record reader on kbhost's
// own record text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/core/record_text.h"
#include "support/flank_check.h"

namespace {

using flankcheck::P3;

double dot3(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 sub3(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 lerp3(const P3& a, const P3& b, double t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

double pointSeg(const P3& x, const P3& a, const P3& b) {
  const P3 ab = sub3(b, a), ax = sub3(x, a);
  const double l2 = dot3(ab, ab);
  const double t = l2 > 0 ? std::clamp(dot3(ab, ax) / l2, 0.0, 1.0) : 0.0;
  const P3 d = sub3(ax, {t * ab[0], t * ab[1], t * ab[2]});
  return std::sqrt(dot3(d, d));
}

// Point to triangle: the plane's distance when the foot lies inside (by
// barycentric coordinates), else the nearest edge.
double pointTri(const P3& x, const P3& a, const P3& b, const P3& c) {
  double best = std::min({pointSeg(x, a, b), pointSeg(x, b, c), pointSeg(x, c, a)});
  const P3 e0 = sub3(b, a), e1 = sub3(c, a), w = sub3(x, a);
  const double d00 = dot3(e0, e0), d01 = dot3(e0, e1), d11 = dot3(e1, e1);
  const double den = d00 * d11 - d01 * d01;
  if (!(den > 1e-20 * d00 * d11)) return best;
  const double d20 = dot3(w, e0), d21 = dot3(w, e1);
  const double v = (d11 * d20 - d01 * d21) / den, u = (d00 * d21 - d01 * d20) / den;
  if (v >= 0 && u >= 0 && u + v <= 1) {
    const P3 f = {a[0] + v * e0[0] + u * e1[0], a[1] + v * e0[1] + u * e1[1], a[2] + v * e0[2] + u * e1[2]};
    const P3 d = sub3(x, f);
    best = std::min(best, std::sqrt(dot3(d, d)));
  }
  return best;
}

// Golden-section search of the convex distance along the segment.
double bruteSegTri(const P3& p, const P3& q, const P3& a, const P3& b, const P3& c) {
  auto f = [&](double t) { return pointTri(lerp3(p, q, t), a, b, c); };
  double lo = 0, hi = 1;
  const double g = (std::sqrt(5.0) - 1) / 2;
  double x1 = hi - g * (hi - lo), x2 = lo + g * (hi - lo), f1 = f(x1), f2 = f(x2);
  for (int i = 0; i < 120; ++i) {
    if (f1 < f2) {
      hi = x2, x2 = x1, f2 = f1, x1 = hi - g * (hi - lo), f1 = f(x1);
    } else {
      lo = x1, x1 = x2, f1 = f2, x2 = lo + g * (hi - lo), f2 = f(x2);
    }
  }
  return std::min({f(0), f(1), f1, f2});
}

liftref::Tri tri(const P3& a, const P3& b, const P3& c) {
  return liftref::Tri{{oracle::V3{a[0], a[1], a[2]}, oracle::V3{b[0], b[1], b[2]}, oracle::V3{c[0], c[1], c[2]}}};
}

TEST(FlankCheckReference, SegmentTriangleDistanceMatchesBruteForceOnRandomAndDegenerateFamilies) {
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(-1, 1);
  auto rnd = [&]() { return P3{u(rng), u(rng), u(rng)}; };
  const char* names[] = {"random",        "parallel to the face", "through an edge", "through a vertex",
                         "zero length",   "triangle a line",      "triangle a point", "in the plane",
                         "touching face"};
  int bad = 0;
  for (double scale : {1e-6, 1.0, 1e6}) {
    for (double offset : {0.0, 1e3}) {
      for (int family = 0; family < 9; ++family) {
        for (int n = 0; n < 300; ++n) {
          P3 a = rnd(), b = rnd(), c = rnd(), p = rnd(), q = rnd();
          const P3 nrm = {(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]),
                          (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]),
                          (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])};
          const double nl = std::sqrt(dot3(nrm, nrm));
          const P3 un = {nrm[0] / nl, nrm[1] / nl, nrm[2] / nl};
          const double h = u(rng);
          switch (family) {
            case 1: {  // along the face at height h, tilted by 1e-9
              const P3 d = sub3(lerp3(a, b, u(rng) * 2), lerp3(a, c, u(rng)));
              for (int k = 0; k < 3; ++k) p[k] = a[k] + h * un[k], q[k] = p[k] + d[k] + 1e-9 * un[k];
              break;
            }
            case 2: {  // through a point of an edge
              const P3 e = lerp3(b, c, 0.5 + 0.5 * u(rng));
              const double t = u(rng);
              for (int k = 0; k < 3; ++k) q[k] = p[k] + (e[k] - p[k]) / (0.5 + 0.5 * std::fabs(t));
              break;
            }
            case 3:  // through a vertex
              for (int k = 0; k < 3; ++k) q[k] = 2 * a[k] - p[k];
              break;
            case 4:
              q = p;
              break;
            case 5:  // c on the line ab, off it by 1e-13 at most
              c = lerp3(a, b, 3 * u(rng));
              c[2] += 1e-13 * u(rng);
              break;
            case 6:
              b = a, c = a;
              break;
            case 7:  // segment in the face's plane
              for (int k = 0; k < 3; ++k) {
                p[k] -= dot3(sub3(p, a), un) * un[k];
                q[k] -= dot3(sub3(q, a), un) * un[k];
              }
              break;
            case 8: {  // an end touching the face from above
              const P3 f = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
              p = f;
              for (int k = 0; k < 3; ++k) q[k] = f[k] + std::fabs(h) * un[k] + 0.3 * u(rng);
              break;
            }
            default:
              break;
          }
          for (P3* x : {&a, &b, &c, &p, &q})
            for (double& v : *x) v = v * scale + offset;
          const double want = bruteSegTri(p, q, a, b, c);
          const double got = flankcheck::segmentTriangleDistance(p, q, tri(a, b, c));
          const double tol = 1e-7 * scale + 1e-12 * offset;
          if (!(std::fabs(got - want) <= tol) && ++bad <= 10)
            ADD_FAILURE() << names[family] << " scale " << scale << " offset " << offset << ": " << got
                          << " brute " << want;
        }
      }
    }
  }
  EXPECT_EQ(bad, 0);
}

// A move that turns the axis by a right angle about the ball centre: the
// shaft's end sweeps a quarter circle. A wall standing where the far end
// passes at the middle of the turn (45 degrees) must be seen.
TEST(FlankCheckReference, SamplingATurningAxisSeesTheShaftEndMidTurn) {
  const double r = 1, length = 101;  // shaft 100 above the centre
  for (double turn : {90.0, 120.0, 150.0}) {
    const double th = turn * M_PI / 180;
    const std::vector<flankcheck::ToolPos> path = {{{0, 0, 0}, {0, 0, 1}, 3118},
                                                   {{0, 0, 0}, {std::sin(th), 0, std::cos(th)}, 3118}};
    // The shaft's end passes through every direction between; a small
    // triangle just beyond its reach at each angle on the way.
    for (double f : {0.3, 0.5, 0.7}) {
      const double a = f * th;
      const P3 e = {100 * std::sin(a), 0, 100 * std::cos(a)};
      const P3 w = {std::sin(a), 0, std::cos(a)};  // outward
      const P3 x = {e[0] + 1.5 * w[0], 0, e[2] + 1.5 * w[2]};
      const std::vector<liftref::Tri> part = {tri({x[0], -1, x[2]}, {x[0], 1, x[2]}, {x[0] + w[2], 0, x[2] - w[0]})};
      const flankcheck::CheckResult c = flankcheck::checkToolPath(path, {r, length}, part, {}, 0.05);
      // The ball at the shaft's end reaches 1 of the 1.5: clearance 0.5.
      EXPECT_NEAR(c.partClearance, 0.5, 0.05) << turn << " " << f;
    }
  }
}

// No point of the shaft moves more than the step between two samples: the
// renormalised axis of a right-angle turn moves fastest midway, 2 tan 45 = 2
// per unit of the move, so a shaft of 100 at step 0.05 needs 4000 samples.
TEST(FlankCheckReference, TurningAxisIsSampledAtTheShaftEndsFastestSpeed) {
  const std::vector<flankcheck::ToolPos> path = {{{0, 0, 0}, {0, 0, 1}, 3118}, {{0, 0, 0}, {1, 0, 0}, 3118}};
  const flankcheck::CheckResult c = flankcheck::checkToolPath(path, {1, 101}, {}, {}, 0.05);
  EXPECT_GE(c.samples, 4000u + 1);
  EXPECT_LE(c.samples, 4000u + 2);
}

// The record reader on the lines kbhost prints for its move records.
TEST(FlankCheckReference, ReaderFollowsKbhostRecordText) {
  auto move = [](int type, std::array<int, 3> set, P3 p, std::array<int, 3> aset = {0, 0, 0}, P3 ax = {}) {
    unsigned char rec[1024] = {};
    std::memcpy(rec, &type, 4);
    for (int k = 0; k < 3; ++k) {
      std::memcpy(rec + 8 + 4 * k, &set[k], 4);
      std::memcpy(rec + 24 + 8 * k, &p[k], 8);
      std::memcpy(rec + 48 + 4 * k, &aset[k], 4);
      std::memcpy(rec + 64 + 8 * k, &ax[k], 8);
    }
    return "31: " + recordText(rec, 6);
  };
  const std::vector<std::string> lines = {
      move(3107, {1, 1, 1}, {1.5, -2.25, 60}),
      move(3114, {0, 0, 1}, {777, 777, 3.125}),
      move(3118, {1, 0, 0}, {-4, 9, 9}, {1, 0, 1}, {0.6, 0.5, 0.8}),
      move(3109, {0, 1, 0}, {9, 7, 9}, {0, 0, 0}, {0, 0, 0}),
  };
  std::string error;
  const std::vector<flankcheck::ToolPos> path = flankcheck::readToolPositions(lines, &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(path.size(), 4u) << lines[0];
  EXPECT_EQ(path[0].p, (P3{1.5, -2.25, 60}));
  EXPECT_EQ(path[1].p, (P3{1.5, -2.25, 3.125}));
  EXPECT_EQ(path[2].p, (P3{-4, -2.25, 3.125}));
  EXPECT_EQ(path[2].axis, (P3{0.6, 0, 0.8}));
  EXPECT_EQ(path[3].p, (P3{-4, 7, 3.125}));
  EXPECT_EQ(path[3].axis, (P3{0.6, 0, 0.8}));
  // A move the reader cannot follow is an error, not a skipped position.
  for (const char* other : {"31: 3105 planeX x=5", "31: 3106 planeY y=5", "31: 3121 arc dir=1 x1=0"}) {
    std::vector<std::string> more = lines;
    more.insert(more.begin() + 2, other);
    EXPECT_TRUE(flankcheck::readToolPositions(more, &error).empty()) << other;
    EXPECT_EQ(error, other);
  }
}

}  // namespace
