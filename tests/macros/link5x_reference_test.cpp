// The swept-axis test and the link moves against an independent clearance
// reference on random scenes of STL boxes: every position the code tests as
// free is free, every sweep it passes keeps the tool clear between its samples
// (less the sampling's own bound), every colliding answer names a position in
// contact, and the moves it writes as free keep their clearance; the answers
// are alike at 1, 2, 8 and 16 threads.
#include "macros/link5x_fixture.h"
#include "macros/link5x_move.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "support/sweep_clearance.h"
#include "support/time_bound.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace {

using asmref::Box;
using link5xtest::kR;

// The part test's tool: a ball of radius 5 with its shaft up to 20 above the
// centre; the reference's capsule (segment of 15, radius 5) lies inside it.
constexpr double kShank = 15.0;
// A colliding answer must at least touch the tool's column up to the stick-out
// of 50 (the part test counts some facets above the tip length: answers on the
// safe side).
constexpr double kOuterShank = 50.0;
// The part test passes contacts shallower than the model's tolerance.
constexpr double kTolerance = 0.01;

sweepref::P P(const Vec3& v) { return {v.x, v.y, v.z}; }

struct Sample {
  Vec3 point, axis;
  int32_t result;
};
std::mutex samplesLock;
std::vector<Sample>& samples() {
  static std::vector<Sample> s;
  return s;
}
int32_t recordingTest(const Vec3& point, const Vec3& axis, Vec3* hit) {
  const int32_t r = hit ? toolAsmCollidesGetHit(point, axis, hit) : toolAsmCollides(point, axis, nullptr);
  std::lock_guard<std::mutex> g(samplesLock);
  samples().push_back({point, axis, r});
  return r;
}

std::vector<sweepref::Tri> soupOf(const std::vector<Box>& boxes) {
  std::vector<sweepref::Tri> soup;
  for (const Box& b : boxes)
    for (const auto& t : asmref::boxTriangles(b))
      soup.push_back({{t.p[0][0], t.p[0][1], t.p[0][2]}, {t.p[1][0], t.p[1][1], t.p[1][2]},
                      {t.p[2][0], t.p[2][1], t.p[2][2]}});
  return soup;
}

double clearance(const std::vector<sweepref::Tri>& soup, const Vec3& p, const Vec3& a, double shank = kShank) {
  return static_cast<double>(sweepref::toolClearance(soup, P(p), P(a), shank, kR));
}

// Largest distance any point of the reference capsule moves between two positions.
double moved(const Vec3& p0, const Vec3& a0, const Vec3& p1, const Vec3& a1) {
  const Vec3 t0 = vec3Add(p0, vec3Scale(kShank, a0)), t1 = vec3Add(p1, vec3Scale(kShank, a1));
  return std::max(vec3Distance(p0, p1), vec3Distance(t0, t1));
}

Vec3 V(const sweepref::P& p) {
  return Vec3{static_cast<double>(p.x), static_cast<double>(p.y), static_cast<double>(p.z)};
}

Vec3 unit(const Vec3& v) { return vec3Scale(1.0 / vec3Length(v), v); }

class Link5xReference : public link5xtest::BoxFixture {
 protected:
  std::mt19937_64 rng{20261219};
  double uni(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }
  Vec3 axisWithin(double maxTiltDeg) { return link5xtest::unitAxis(uni(0, maxTiltDeg), uni(0, 360)); }
  // One to three boxes standing on a floor slab, their tops between 0 and 25.
  std::vector<Box> scene(double shift) {
    std::vector<Box> boxes = {Box{{-60 + shift, -60, -20}, {60 + shift, 60, -10}}};
    const int n = 1 + static_cast<int>(uni(0, 3));
    for (int i = 0; i < n; ++i) {
      const double x = uni(-40, 40) + shift, y = uni(-40, 40), w = uni(2, 20), d = uni(2, 20), h = uni(0, 25);
      boxes.push_back(Box{{x, y, -10}, {x + w, y + d, h}});
    }
    return boxes;
  }
};

// ---- the swept-axis test -----------------------------------------------------------------

TEST_F(Link5xReference, SweepsAgreeWithTheReference) {
  const int kScenes = kTestSanitized ? 3 : 6, kSweeps = 14;
  int free = 0, blocked = 0;
  for (int sc = 0; sc < kScenes; ++sc) {
    const double shift = sc == kScenes - 1 ? 1e5 : 0.0;  // huge coordinates last
    const std::vector<Box> boxes = scene(shift);
    toolAsmFree();
    if (loaded) surfModelFreeGeometry(&part);
    loaded = false;
    partOnly(boxes);
    const std::vector<sweepref::Tri> soup = soupOf(boxes);
    const Box& top = boxes[1];
    for (int k = 0; k < kSweeps; ++k) {
      Vec3 p0{uni(-50, 50) + shift, uni(-50, 50), uni(-8, 40)}, p1{uni(-50, 50) + shift, uni(-50, 50), uni(-8, 40)};
      Vec3 a0 = axisWithin(60), a1 = axisWithin(60);
      double step = uni(0.5, 4);
      switch (k % 7) {
        case 1: a1 = unit(Vec3{a0.x + 1e-9, a0.y, a0.z}); break;           // nearly parallel axes
        case 2: a1 = unit(Vec3{-a0.x + 1e-7, -a0.y, -a0.z}); break;        // nearly opposite axes
        case 3: p1 = p0; break;                                            // no length
        case 4: p1 = vec3Add(p0, Vec3{1e-9, 0, 0}); a1 = a0; break;        // a tiny move
        case 5:                                                            // the ball resting on a top face
          p0 = Vec3{top.lo[0] + 0.25 * (top.hi[0] - top.lo[0]), 0.5 * (top.lo[1] + top.hi[1]), top.hi[2] + kR};
          p1 = Vec3{top.hi[0] - 0.25 * (top.hi[0] - top.lo[0]), p0.y, p0.z};
          a0 = a1 = Vec3{0, 0, 1};
          break;
        case 6: step = uni(0.3, 0.6); break;  // fine samples
        default: break;
      }
      SCOPED_TRACE(testing::Message() << "scene " << sc << " sweep " << k);
      // The reference run on one thread, its tested positions recorded.
      omp_set_num_threads(1);
      link5xSetPositionTest(recordingTest);
      samples().clear();
      linkSetLastCollision(Vec3{0, 0, 0}, Vec3{0, 0, 0});
      const int r = link5xSweepTest(p0, a0, a1, step, p1);
      const std::vector<Sample> tested = samples();
      const Vec3 position = linkOutputHooks().lastCollisionPosition;
      ASSERT_TRUE(r == 1 || r == -2) << r;
      ASSERT_FALSE(tested.empty());
      for (const Sample& s : tested) {
        if (s.result < 0) continue;
        EXPECT_GE(clearance(soup, s.point, s.axis), -kTolerance) << "a free sample collides";
      }
      if (r == 1) {
        ++free;
        // Between its samples the tool sweeps past an obstacle by at most the
        // sagitta of the largest move between two of them.
        double gap = 0.0;
        const bool opposite = vec3Dot(a0, a1) < -0.999;
        const int dense = 60;
        for (int i = 0; i <= dense; ++i) {
          const double t = static_cast<double>(i) / dense;
          const Vec3 p = vec3Add(vec3Scale(1 - t, p0), vec3Scale(t, p1));
          const Vec3 a = opposite ? a0 : V(sweepref::turnAxis(P(a0), P(a1), t));
          if (!opposite) gap = std::min(gap, clearance(soup, p, a));
        }
        double spacing = 0.0;
        for (size_t i = 0; i + 1 < tested.size(); ++i)
          spacing = std::max(spacing, moved(tested[i].point, tested[i].axis, tested[i + 1].point, tested[i + 1].axis));
        EXPECT_GE(gap, -(spacing * spacing / (8 * kR) + kTolerance)) << "spacing " << spacing;
      } else {
        ++blocked;
        // The answer names a tested position that collides.
        bool named = false;
        for (const Sample& s : tested) {
          if (s.result < 0 && std::memcmp(&s.point, &position, sizeof(Vec3)) == 0) {
            named = true;
            EXPECT_LT(clearance(soup, s.point, s.axis, kOuterShank), kTolerance) << "a colliding sample is clear";
          }
        }
        EXPECT_TRUE(named);
      }
      // The same answer and collision position on every team.
      link5xSetPositionTest(nullptr);
      for (int threads : {2, 8, 16}) {
        if (k % 4 != 0) break;
        omp_set_num_threads(threads);
        linkSetLastCollision(Vec3{0, 0, 0}, Vec3{0, 0, 0});
        EXPECT_EQ(link5xSweepTest(p0, a0, a1, step, p1), r) << threads;
        if (r != 1) {
          const Vec3 again = linkOutputHooks().lastCollisionPosition;
          EXPECT_EQ(std::memcmp(&again, &position, sizeof(Vec3)), 0) << threads;
        }
      }
    }
  }
  omp_set_num_threads(16);
  // Both answers are exercised.
  EXPECT_GT(free, kScenes * 4);
  EXPECT_GT(blocked, kScenes);
  // Not a finite position or axis: a collision without a test.
  const double nan = std::nan("");
  samples().clear();
  link5xSetPositionTest(recordingTest);
  EXPECT_EQ(link5xSweepTest(Vec3{nan, 0, 0}, Vec3{0, 0, 1}, Vec3{0, 0, 1}, 1.0, Vec3{0, 0, 0}), -2);
  EXPECT_EQ(link5xSweepTest(Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{0, nan, 1}, 1.0, Vec3{1, 0, 0}), -2);
  EXPECT_TRUE(samples().empty());
}

// ---- the moves ---------------------------------------------------------------------------

struct Written {
  Vec3 point, axis;
};
std::vector<Written>& written() {
  static std::vector<Written> w;
  return w;
}
Vec3 writtenAxis{0, 0, 1};
int writePoint(const Vec3& p, int) {
  written().push_back({p, writtenAxis});
  return 0;
}
int writeAxis(const Vec3& a, int) {
  writtenAxis = a;
  return 0;
}

// Random links between points just above the boxes' tops and the floor, with
// every check on: each move written as done keeps the tool clear along its
// whole route (sampled densely, the axis turned evenly between two points),
// less the searches' sampling bound; the writes are alike on every team.
TEST_F(Link5xReference, WrittenMovesKeepClear) {
  const int kScenes = kTestSanitized ? 2 : 5, kMoves = 5;
  int done = 0;
  for (int sc = 0; sc < kScenes; ++sc) {
    const std::vector<Box> boxes = scene(0.0);
    toolAsmFree();
    if (loaded) surfModelFreeGeometry(&part);
    loaded = false;
    partOnly(boxes);
    part.step = 2.0;
    const std::vector<sweepref::Tri> soup = soupOf(boxes);
    for (int k = 0; k < kMoves; ++k) {
      SCOPED_TRACE(testing::Message() << "scene " << sc << " move " << k);
      // Run end and next start: 0.5 above a box top (or the floor).
      auto onTop = [&](const Box& b) {
        return Vec3{uni(b.lo[0] + 1, b.hi[0] - 1), uni(b.lo[1] + 1, b.hi[1] - 1), b.hi[2] + kR + 0.5};
      };
      const Vec3 from = onTop(boxes[static_cast<size_t>(uni(0, static_cast<double>(boxes.size())))]);
      const Vec3 to = onTop(boxes[static_cast<size_t>(uni(0, static_cast<double>(boxes.size())))]);
      const Vec3 a0 = axisWithin(k == 0 ? 0 : 35), a1 = k == 1 ? a0 : axisWithin(35);
      settings.liftCheck = 1;
      settings.checkPlane = 1;
      settings.clearanceHeight = uni(10, 40);
      settings.maxLinkAxisAngleDeg = 90;
      settings.directLink = static_cast<int16_t>(k % 2);
      settings.rapidLogic = static_cast<int16_t>(k % 3);
      std::vector<Written> first;
      int result = 0;
      for (int threads : {1, 2, 8, 16}) {
        if (threads > 1 && k % 2 != 0) break;
        omp_set_num_threads(threads);
        written().clear();
        writtenAxis = a0;
        linkSetOutputHooks(writePoint, nullptr, nullptr);
        linkSetAxisHook(writeAxis);
        const int r = link5xMove(&part, &settings, &from, &to, a0, a1);
        if (threads == 1) {
          result = r;
          first = written();
          continue;
        }
        EXPECT_EQ(r, result) << threads;
        ASSERT_EQ(written().size(), first.size()) << threads;
        for (size_t i = 0; i < first.size(); ++i) {
          EXPECT_EQ(std::memcmp(&written()[i].point, &first[i].point, sizeof(Vec3)), 0) << threads;
          EXPECT_EQ(std::memcmp(&written()[i].axis, &first[i].axis, sizeof(Vec3)), 0) << threads;
        }
      }
      if (result != 1) continue;
      ++done;
      std::vector<Written> route = {{from, a0}};
      route.insert(route.end(), first.begin(), first.end());
      double least = 1e300;
      size_t where = 0;
      for (size_t i = 0; i + 1 < route.size(); ++i)
        for (int j = 0; j <= 40; ++j) {
          const double t = j / 40.0;
          const Vec3 p = vec3Add(vec3Scale(1 - t, route[i].point), vec3Scale(t, route[i + 1].point));
          const Vec3 a = V(sweepref::turnAxis(P(route[i].axis), P(route[i + 1].axis), t));
          const double c = clearance(soup, p, a);
          if (c < least) {
            least = c;
            where = i;
          }
        }
      EXPECT_GE(least, -0.2) << "segment " << where << " of " << route.size() - 1;
    }
  }
  omp_set_num_threads(16);
  EXPECT_GT(done, kScenes * 3);
}

}  // namespace
