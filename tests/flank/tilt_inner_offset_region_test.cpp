// The closed-loop offset of the inner-offset tilt judged as a region by the
// independent grid reference: random star-shaped polygons (convex and with
// reflex corners, both orientations with the inward side), with coincident
// and collinear corners, thin slivers, distances up to and past the half
// width, near the origin and a million away; an offset that cannot exist
// must fail (the box-centre fallback), never come back as a loop turned
// inside out.
#include "flank/tilt_inner_offset.h"
#include "geometry/toolpath.h"
#include "framework/run_reset.h"
#include "support/inset_reference.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using insetref::P;

struct Rng {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(s >> 11) / double(1ULL << 53);
  }
};

std::vector<Segment2> closedSegs(const std::vector<P>& pts) {
  std::vector<Segment2> segs;
  for (size_t i = 0; i < pts.size(); ++i) {
    const P& a = pts[i];
    const P& b = pts[(i + 1) % pts.size()];
    segs.push_back({a.x, a.y, b.x, b.y});
  }
  return segs;
}

// The result as a loop of corners; empty when its segments do not chain
// into one closed loop within tol.
std::vector<P> resultLoop(const InnerContour& c, double tol) {
  std::vector<P> loop;
  for (int k = 0; k < c.count; ++k) {
    const Segment2& s = c.segs[k];
    const Segment2& t = c.segs[(k + 1) % c.count];
    if (std::fabs(s.x2 - t.x1) > tol || std::fabs(s.y2 - t.y1) > tol) return {};
    loop.push_back({s.x1, s.y1});
  }
  return loop;
}

class InnerOffsetRegionTest : public ::testing::Test {
 protected:
  void SetUp() override { runResetAll(); }
  void TearDown() override { runResetAll(); }
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd{dir.path()};
};

TEST_F(InnerOffsetRegionTest, RandomPolygonsAgainstGridInset) {
  Rng rng{20261219};
  int loops = 0, vanished = 0;
  for (int trial = 0; trial < 160; ++trial) {
    const int family = trial % 8;
    const bool convex = family == 0 || family == 4;
    const bool clockwise = (trial / 8) % 2 == 1;
    const double ox = (trial / 16) % 3 == 2 ? 1e6 : 0.0, oy = (trial / 16) % 3 == 2 ? -1e6 : 0.0;
    const double stretch = family == 5 ? 12.0 : 1.0;  // thin slivers
    const int corners = 3 + int(rng.next() * (convex ? 13 : 10));
    std::vector<double> angles;
    for (int k = 0; k < corners; ++k) angles.push_back(rng.next() * 2 * M_PI);
    std::sort(angles.begin(), angles.end());
    angles.erase(std::unique(angles.begin(), angles.end(),
                             [](double a, double b) { return b - a < 0.05; }),
                 angles.end());
    if (angles.size() < 3) continue;
    // (gaps below pi keep the polygon star-shaped around the origin: simple)
    double gap = angles.front() + 2 * M_PI - angles.back();
    for (size_t k = 1; k < angles.size(); ++k) gap = std::max(gap, angles[k] - angles[k - 1]);
    if (gap > 0.9 * M_PI) continue;
    std::vector<P> poly;
    for (double a : angles) {
      const double r = convex ? 10.0 : 4.0 + 6.0 * rng.next();
      poly.push_back({ox + stretch * r * std::cos(a), oy + r * std::sin(a)});
    }
    if (clockwise) std::reverse(poly.begin(), poly.end());
    std::vector<P> input = poly;
    if (family == 2) {  // collinear corners: the middle of every edge
      input.clear();
      for (size_t i = 0; i < poly.size(); ++i) {
        const P& a = poly[i];
        const P& b = poly[(i + 1) % poly.size()];
        input.push_back(a);
        input.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
      }
    }
    if (family == 3) {  // coincident corners, 1e-9 apart
      input.clear();
      for (const P& p : poly) {
        input.push_back(p);
        input.push_back({p.x + 1e-9, p.y});
      }
    }
    double h = 0;
    const double inradius = insetref::gridInradius(poly, 120, &h);
    // Distances from a tenth of the inradius to past it; families 6 and 7
    // near the half width.
    const double share = family >= 6 ? 0.85 + 0.3 * rng.next() : 0.1 + 0.6 * rng.next();
    const double d = share * inradius;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " family " << family << " corners " << poly.size()
                                      << (clockwise ? " cw" : " ccw") << " d " << d << " inradius " << inradius);
    const std::vector<Segment2> segs = closedSegs(input);
    const int side = clockwise ? -1 : 1;
    InnerContour out{};
    const int r = innerOffsetContour(segs.data(), int(segs.size()), d, &out, side);
    if (d > inradius + 2 * h + 0.02) {
      EXPECT_LE(r, 0) << "an offset past the half width came back";
    }
    if (r > 0) {
      const double scale = 1.0 + std::fabs(ox);
      const std::vector<P> loop = resultLoop(out, 1e-9 * scale);
      ASSERT_FALSE(loop.empty()) << "the offset of a closed contour is not one closed loop";
      // (the retry 0.01 nearer when the first result looked wrong)
      const insetref::Verdict v = insetref::checkInset(poly, d, loop, 1e-6 * scale, 0.05, 60);
      const insetref::Verdict w = v.ok ? v : insetref::checkInset(poly, d - 0.01, loop, 1e-6 * scale, 0.05, 60);
      EXPECT_TRUE(v.ok || w.ok) << v.why << "; 0.01 nearer: " << w.why;
      ++loops;
    } else {
      ++vanished;
      // Only an inset that (nearly) vanishes may fail.
      EXPECT_GT(d, 0.85 * inradius) << "result " << r;
    }
    innerContourFree(&out);
  }
  EXPECT_GT(loops, 60);
  EXPECT_GT(vanished, 5);
}

// The square of side 20 with a notch in its top (a reflex corner at
// (10, 14)) and its top-left corner cut by a short chamfer, offset inward by
// 2. The loop offset moves the reflex corner along its bisector to (10, 12)
// and drops the chamfer; the segment from there to the left side tilts in,
// so the corner it makes on x = 2 lies 1.93 from the notch's edge. The inset
// exists (the square [2, 18]^2 below the notch): the offset is that loop,
// judged by the grid reference, and the lean directions come from it (1),
// not from the centre of the box (2): along the bottom side they point
// straight up, where the box centre (10, 10) would tilt them sideways.
TEST_F(InnerOffsetRegionTest, ReflexCornerBesideAShortEdgeKeepsTheInset) {
  const std::vector<P> poly = {{0, 0}, {20, 0}, {20, 20}, {10, 14}, {0.5, 20}, {0, 19.5}};
  const std::vector<Segment2> segs = closedSegs(poly);
  InnerContour out{};
  ASSERT_GT(innerOffsetContour(segs.data(), int(segs.size()), 2, &out, 1), 0);
  const std::vector<P> loop = resultLoop(out, 1e-9);
  ASSERT_FALSE(loop.empty());
  const insetref::Verdict v = insetref::checkInset(poly, 2, loop, 1e-6, 0.05, 100);
  EXPECT_TRUE(v.ok) << v.why;
  innerContourFree(&out);

  std::vector<Vec3> pts;
  for (int k = 0; k < 20; ++k) pts.push_back({double(k), 0, 5});  // the bottom side, a point every 1
  for (const P& p : {P{20, 0}, P{20, 20}, P{10, 14}, P{0.5, 20}, P{0, 19.5}, P{0, 0}}) pts.push_back({p.x, p.y, 5});
  ToolPath* run = pathCreate(int32_t(pts.size()) + 1, 1);
  for (size_t i = 0; i < pts.size(); ++i) pathAppend(run, double(i), pts[i], 0, Vec3{0, 0, 1}, 0);
  ASSERT_EQ(innerOffsetTiltRuns(run, 1, 2), 1);
  // (the samples at 3, 6 ... 18 and the points between them; 1 and 2
  // interpolate toward the first point's nearest point (2, 2))
  for (int k = 3; k <= 18; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(run->axes[k].x, 0.0, 1e-9);
    EXPECT_NEAR(run->axes[k].y, 1.0, 1e-9);
  }
  pathFree(run);
}

// Hostile contours end with a failure, never a crash or a loop.
TEST_F(InnerOffsetRegionTest, HostileContours) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const std::vector<Segment2> square = closedSegs({{0, 0}, {20, 0}, {20, 20}, {0, 20}});
  struct Case {
    const char* what;
    std::vector<Segment2> segs;
    double d;
  };
  std::vector<Segment2> withNan = square, withInf = square;
  withNan[2].x1 = nan;
  withInf[1].y2 = inf;
  withInf[2].y1 = inf;
  const Case cases[] = {
      {"distance not a number", square, nan},
      {"infinite distance", square, inf},
      {"a corner not a number", withNan, 2},
      {"an infinite corner", withInf, 2},
      {"all corners on one point", closedSegs({{3, 3}, {3, 3}, {3, 3}}), 2},
      {"a closed line there and back", closedSegs({{0, 0}, {20, 0}}), 2},
      {"past the half width", square, 10.5},
      {"far past the half width", square, 1e6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InnerContour out{};
    EXPECT_LE(innerOffsetContour(c.segs.data(), int(c.segs.size()), c.d, &out, 1), 0);
    innerContourFree(&out);
  }
  // A tiny round run (radius 1e-5, below every tolerance of the offsets;
  // distances below 1e-5 are taken as 0.1): whichever contour the offsets
  // give, every direction is a unit vector in x-y.
  for (double d : {0.0, 5e-6, 2e-5}) {
    SCOPED_TRACE(d);
    std::vector<Vec3> pts;
    for (int k = 0; k < 8; ++k)
      pts.push_back({1.1e-5 + 1e-5 * std::cos(k * M_PI / 4), 1.1e-5 + 1e-5 * std::sin(k * M_PI / 4), 0});
    pts.push_back(pts.front());
    ToolPath* run = pathCreate(int32_t(pts.size()) + 1, 1);
    for (size_t i = 0; i < pts.size(); ++i) pathAppend(run, double(i), pts[i], 0, Vec3{0, 0, 1}, 0);
    const int r = innerOffsetTiltRuns(run, 1, d);
    EXPECT_TRUE(r == 1 || r == 2) << r;
    for (int i = 0; i < run->count; ++i) {
      EXPECT_NEAR(std::hypot(run->axes[i].x, run->axes[i].y), 1.0, 1e-12) << i;
      EXPECT_EQ(run->axes[i].z, 0.0) << i;
    }
    pathFree(run);
  }
}

}  // namespace
