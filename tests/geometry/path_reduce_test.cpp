#include "framework/mem.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"
#include "support/reduce_reference.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

const Vec3 kUp{0, 0, 1};

struct Guard {
  ToolPath* p;
  explicit Guard(ToolPath* path) : p(path) {}
  ~Guard() {
    pathFree(p);
    memTestFailAfter(-1);
  }
  ToolPath* operator->() const { return p; }
  operator ToolPath*() const { return p; }
};

// One point of a test path: position, kind, code and byte.
struct Pt {
  Vec3 p;
  int kind = 0;
  int code = 0;
  int byte = 0;
};

ToolPath* makePath(const std::vector<Pt>& pts, bool axes = true) {
  ToolPath* path = pathCreate(static_cast<int>(pts.size()) + 1, axes ? 1 : 0);
  for (size_t i = 0; i < pts.size(); ++i)
    pathAppend(path, double(i), pts[i].p, pathMakeFlag(pts[i].kind, pts[i].code), kUp,
               static_cast<uint8_t>(pts[i].byte));
  return path;
}

std::vector<Pt> onX(const std::vector<double>& xs) {
  std::vector<Pt> pts;
  for (double x : xs) pts.push_back({{x, 0, 0}});
  return pts;
}

std::vector<int> kindsOf(const ToolPath* p) {
  std::vector<int> k;
  for (int i = 0; i < p->count; ++i) k.push_back(pathPointKind(p, i));
  return k;
}
// Indices of the points that are not marked removed.
std::vector<int> survivors(const ToolPath* p) {
  std::vector<int> s;
  for (int i = 0; i < p->count; ++i)
    if (pathPointKind(p, i) != PATH_KIND_REMOVED) s.push_back(i);
  return s;
}

bool samePoint(const Vec3& a, const Vec3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// ---- resampling --------------------------------------------------------------------

TEST(PathResample, InsertsEvenlyInsideLongSegments) {
  struct Case {
    std::string name;
    std::vector<Pt> pts;
    double step;
    int result;
    std::vector<double> xs;     // positions along x afterwards
    std::vector<int> kinds;     // kinds afterwards
    std::vector<int> codes;     // codes afterwards
  };
  const double third = 2.5 / 3.0;
  const std::vector<Case> cases = {
      {"2.5 by step 1: thirds", onX({0, 2.5}), 1.0, 1, {0, third, 2 * third, 2.5}, {0, 0, 0, 0}, {0, 1, 1, 0}},
      {"1.000005 stays whole", onX({0, 1.000005}), 1.0, 1, {0, 1.000005}, {0, 0}, {0, 0}},
      {"exactly 2 by step 1: thirds", onX({0, 2}), 1.0, 1, {0, 2.0 / 3, 4.0 / 3, 2}, {0, 0, 0, 0}, {0, 1, 1, 0}},
      {"1.5 by step 1: halves", onX({0, 1.5}), 1.0, 1, {0, 0.75, 1.5}, {0, 0, 0}, {0, 1, 0}},
      {"next to a link never split", {{{0, 0, 0}}, {{3, 0, 0}, 2}, {{6, 0, 0}}}, 1.0, 1, {0, 3, 6}, {0, 2, 0}, {0, 0, 0}},
      {"next to a collision point: kind 10",
       {{{0, 0, 0}}, {{2, 0, 0}, 10}}, 0.8, 1, {0, 2.0 / 3, 4.0 / 3, 2}, {0, 10, 10, 10}, {0, 1, 1, 0}},
      {"end point kept: kind 11",
       {{{0, 0, 0}, 10}, {{1.5, 0, 0}, 11}}, 1.0, 1, {0, 0.75, 1.5}, {10, 11, 11}, {0, 1, 0}},
      {"segment end code 11 after a point without it", {{{0, 0, 0}}, {{3, 0, 0}, 0, 11}}, 1.0, 1, {0, 3}, {0, 0}, {0, 11}},
      {"segment end code 11 after code 11",
       {{{0, 0, 0}, 0, 11}, {{1.5, 0, 0}, 0, 11}}, 1.0, 1, {0, 0.75, 1.5}, {0, 0, 0}, {11, 1, 11}},
      {"step below 1e-5", onX({0, 5}), 0.9e-5, 0, {0, 5}, {0, 0}, {0, 0}},
      {"negative step inserts nothing", onX({0, 5}), -1.0, 1, {0, 5}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Guard p(makePath(c.pts));
    ASSERT_EQ(pathResample(p, c.step), c.result);
    ASSERT_EQ(p->count, static_cast<int>(c.xs.size()));
    for (int i = 0; i < p->count; ++i) {
      EXPECT_NEAR(p->points[i].x, c.xs[i], 1e-12) << i;
      EXPECT_EQ(pathPointKind(p, i), c.kinds[i]) << i;
      EXPECT_EQ(pathPointCode(p, i), c.codes[i]) << i;
      // Parameters are arc lengths (unless nothing ran); inserted points byte 1.
      if (c.result == 1) {
        EXPECT_NEAR(p->params[i], c.xs[i], 1e-12) << i;
      }
      if (pathPointCode(p, i) == PATH_CODE_INSERTED) {
        EXPECT_EQ(p->bytes[i], 1) << i;
      }
    }
  }
}

TEST(PathResample, AxesSlotsAndTheWithAxesVariant) {
  // The code-11 skip and the kind-11 spreading belong to the plain variant.
  Guard plain(makePath({{{0, 0, 0}}, {{2.5, 0, 0}, 11, 11}}));
  Guard axes(makePath({{{0, 0, 0}}, {{2.5, 0, 0}, 11, 11}}));
  ASSERT_EQ(pathResample(plain, 1.0), 1);
  ASSERT_EQ(pathResampleWithAxes(axes, 1.0), 1);
  EXPECT_EQ(plain->count, 2);
  ASSERT_EQ(axes->count, 4);
  EXPECT_EQ(kindsOf(axes), (std::vector<int>{0, 0, 0, 11}));

  // A quarter turn from +Z to +X over four pieces: each new axis is turned by
  // its share of 90 degrees.
  Guard p(makePath(onX({0, 4})));
  p->axes[1] = {1, 0, 0};
  ASSERT_EQ(pathResampleWithAxes(p, 1.0), 1);
  ASSERT_EQ(p->count, 6);  // trunc(4 / 1) + 1 = 5 pieces
  for (int e = 1; e <= 4; ++e) {
    double a = e / 5.0 * kPi / 2;
    EXPECT_NEAR(p->axes[e].x, std::sin(a), 1e-12) << e;
    EXPECT_NEAR(p->axes[e].y, 0.0, 1e-12) << e;
    EXPECT_NEAR(p->axes[e].z, std::cos(a), 1e-12) << e;
  }
  // A path without axes is resampled all the same.
  Guard bare(makePath(onX({0, 3}), false));
  ASSERT_EQ(pathResampleWithAxes(bare, 1.0), 1);
  EXPECT_EQ(bare->count, 5);
}

TEST(PathResample, WithAxesKeepsUnitAxes) {
  // Random segments with axes near each other, far apart, opposite and equal.
  TestRng rng(23);
  auto unit = [&rng]() {
    Vec3 v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    double l = vec3Length(v);
    return vec3Scale(1.0 / l, v);
  };
  for (int round = 0; round < 200; ++round) {
    Vec3 a0 = unit(), a1;
    switch (round % 4) {
      case 0: a1 = unit(); break;
      case 1: a1 = vec3Scale(-1.0, a0); break;
      case 2: a1 = a0; break;
      default: {
        Vec3 n = unit();
        a1 = vec3Add(a0, vec3Scale(1e-7, n));
        a1 = vec3Scale(1.0 / vec3Length(a1), a1);
      }
    }
    Guard p(pathCreate(4, 1));
    pathAppend(p, 0, {0, 0, 0}, 0, a0, 0);
    pathAppend(p, 1, {rng.uniform(1, 20), rng.uniform(-5, 5), 0}, 0, a1, 0);
    ASSERT_EQ(pathResampleWithAxes(p, 0.7), 1);
    double total = mathAcosClamped(vec3Dot(a0, a1));
    for (int i = 1; i + 1 < p->count; ++i) {
      EXPECT_NEAR(vec3Length(p->axes[i]), 1.0, 1e-12) << round;
      // The axis lies at its share of the angle from the start axis.
      double share = p->params[i] / p->params[p->count - 1];
      if (round % 4 != 1) {
        EXPECT_NEAR(mathAcosClamped(vec3Dot(a0, p->axes[i])), share * total, 2e-7) << round;
      }
    }
  }
}

TEST(PathResample, HostileSteps) {
  // A step just above 1e-5 spaces the new points closer than the parameter
  // tolerance; they must still follow the segment in order.
  {
    Guard p(makePath(onX({0, 2.15e-5, 3e-5})));
    ASSERT_EQ(pathResample(p, 1.05e-5), 1);
    ASSERT_EQ(p->count, 5);
    for (int i = 1; i < p->count; ++i) {
      EXPECT_GT(p->points[i].x, p->points[i - 1].x) << i;
      EXPECT_GT(p->params[i], p->params[i - 1]) << i;
    }
  }
  // More points than resampling builds: refused, the path keeps its points.
  {
    Guard p(makePath(onX({0, 1000})));
    EXPECT_EQ(pathResample(p, 2e-5), -1);
    EXPECT_EQ(p->count, 2);
  }
  // Coincident points, a NaN point: nothing inserted there, no crash.
  {
    Guard p(makePath({{{0, 0, 0}}, {{0, 0, 0}}, {{NAN, 0, 0}}, {{1, 0, 0}}}));
    EXPECT_EQ(pathResample(p, 0.1), 1);
    EXPECT_EQ(p->count, 4);
  }
  // A failed allocation: -1 and the path unchanged.
  {
    Guard p(makePath(onX({0, 5})));
    memTestFailAfter(0);
    EXPECT_EQ(pathResample(p, 1.0), -1);
    memTestFailAfter(-1);
    EXPECT_EQ(p->count, 2);
  }
}

// ---- reduction -------------------------------------------------------------------------

struct ReduceCase {
  std::string name;
  std::vector<Pt> pts;
  double maxLength, tolerance;
  std::vector<int> kept;
};

void runReduceCases(const std::vector<ReduceCase>& cases, void (*reduce)(ToolPath*, double, double)) {
  for (const ReduceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Guard p(makePath(c.pts));
    reduce(p, c.maxLength, c.tolerance);
    EXPECT_EQ(survivors(p), c.kept);
    for (int i = 0; i < p->count; ++i) EXPECT_NE(pathPointKind(p, i), PATH_KIND_KEEP) << i;
  }
}

void reduceMode1(ToolPath* p, double l, double t) { pathReducePoints(p, l, t); }

// Cases whose outcome every reduction mode shares.
std::vector<ReduceCase> commonCases() {
  return {
      {"five collinear points", onX({0, 1, 2, 3, 4}), 10000, 0.1, {0, 4}},
      {"zig-zag 0.2 off, tolerance 0.1", {{{0, 0, 0}}, {{1, 0.2, 0}}, {{2, 0, 0}}}, 10000, 0.1, {0, 1, 2}},
      {"zig-zag 0.2 off, tolerance 0.3", {{{0, 0, 0}}, {{1, 0.2, 0}}, {{2, 0, 0}}}, 10000, 0.3, {0, 2}},
      {"merged chords would be 2 > 1.5", onX({0, 1, 2, 3, 4}), 1.5, 0.1, {0, 1, 2, 3, 4}},
      // Out along x to 4 and back: the turning point lies beyond every chord
      // across it.
      {"reversal", onX({0, 1, 2, 3, 4, 3, 2, 1, 0}), 10000, 0.1, {0, 4, 8}},
      {"point lying on its chord, beyond it", onX({0, 3, 2}), 10000, 0.1, {0, 1, 2}},
      {"retract straight up and back down",
       {{{0, 0, 0}}, {{0, 0, 10}}, {{0, 0, 0}}}, 10000, 0.1, {0, 1, 2}},
  };
}

TEST(PathReduce, SharedCasesInEveryMode) {
  runReduceCases(commonCases(), reduceMode1);
  runReduceCases(commonCases(), pathReduceChordTwoPass);
  runReduceCases(commonCases(), pathReduceIterative);
}

TEST(PathReduce, ShortestFirstDecisions) {
  const double d = 0.05;
  const std::vector<ReduceCase> cases = {
      // The middle pair (1, 2) is the shortest segment; both points lie d off
      // their neighbours' chords (exactly: the chords run along x). On equal
      // deviations the second point goes; the merged chord 0-3 is then longer
      // than 4 and point 1 stays.
      {"equal deviations: the second point goes",
       {{{-1, 0, 0}}, {{1, d, 0}}, {{2, 0, 0}}, {{4, d, 0}}}, 4, 0.1, {0, 1, 3}},
      // Point 1 lies 0.07 off the chord 0-2, point 2 lies 0.08 off the chord
      // 1-3: the smaller deviation goes.
      {"smaller deviation goes",
       {{{-1, 0, 0}}, {{1, 0.05, 0}}, {{2, -0.03, 0}}, {{4, 0.05, 0}}}, 4, 0.1, {0, 2, 3}},
      {"feed-change mark between unmarked points",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}, 0, 100}, {{4, 0, 0}}, {{5, 0, 0}}, {{6, 0, 0}}},
       10000, 0.1, {0, 2, 3, 4, 6}},
      {"link point between cutting points",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}, 2}, {{4, 0, 0}}, {{5, 0, 0}}, {{6, 0, 0}}},
       10000, 0.1, {0, 2, 3, 4, 6}},
      {"collision points are never merged",
       {{{0, 0, 0}, 10}, {{1, 0, 0}, 10}, {{2, 0, 0}, 10}, {{3, 0, 0}, 10}}, 10000, 0.1, {0, 1, 2, 3}},
      {"face contacts merge like regular points",
       {{{0, 0, 0}, 1}, {{1, 0, 0}, 1}, {{2, 0, 0}, 1}}, 10000, 0.1, {0, 2}},
      {"a keep mark stays",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, 11}, {{3, 0, 0}}, {{4, 0, 0}}}, 10000, 0.1, {0, 2, 4}},
      {"feed point with its byte set stays",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, 0, 51, 1}, {{3, 0, 0}}, {{4, 0, 0}}}, 10000, 0.1, {0, 2, 4}},
      {"feed point followed by a set byte stays",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, 0, 51}, {{3, 0, 0}, 0, 0, 1}, {{4, 0, 0}}}, 10000, 0.1, {0, 2, 4}},
      {"feed point without bytes goes",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}, 0, 51}, {{3, 0, 0}}, {{4, 0, 0}}}, 10000, 0.1, {0, 4}},
      // Along x out to a spike's tip at 5, back to 2 and on to 4: the tip and
      // the point where the path turns again stay, the straight runs go.
      {"spike", onX({0, 1, 2, 5, 2, 3, 4}), 10000, 0.1, {0, 3, 4, 6}},
      // A retract up 10 from (1, 0, 0) and back down: the top stays.
      {"retract up and back",
       {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 0, 5}}, {{1, 0, 10}}, {{1, 0, 5}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}}},
       10000, 0.1, {0, 1, 3, 5, 7}},
      {"coincident points merge", onX({0, 0, 1, 1, 2}), 10000, 0.1, {0, 4}},
      // Point 1 goes; the merged chord 0-2 (length 1) is shorter than the
      // pair (1, 2) (1.0585) and goes in front of it, so the walk meets the
      // pair again: the removed point stays removed.
      {"pair met again after its merge", {{{0, 0, 0}}, {{0.6, 0.98, 0}}, {{1, 0, 0}}}, 10000, 1.0, {0, 2}},
  };
  runReduceCases(cases, reduceMode1);
}

TEST(PathReduce, ReturnsTheLastWindowEnd) {
  for (int n : {0, 1, 2, 5}) {
    std::vector<double> xs;
    for (int i = 0; i < n; ++i) xs.push_back(i);
    Guard p(makePath(onX(xs)));
    EXPECT_EQ(pathReducePoints(p, 10000, 0.1), n < 2 ? 0 : n - 1) << n;
  }
  EXPECT_EQ(pathReducePoints(nullptr, 10000, 0.1), 0);
}

TEST(PathReduce, WindowsOfTenThousandSegments) {
  // 25,000 collinear points 0.5 to 1.5 apart: the windows 0-10000,
  // 10000-20000 and 20000-24999 each keep their border points.
  const int n = 25000;
  Guard p(pathCreate(n, 1));
  auto x = [](int i) { return i + 0.25 * std::sin(double(i)); };
  for (int i = 0; i < n; ++i) pathAppend(p, i, {x(i), 0, 0}, 0, kUp, 0);
  // A keep mark in the last window must still hold when that window comes.
  pathSetPointKind(p, 22222, PATH_KIND_KEEP);
  // Stale removal marks are cleared first.
  pathSetPointKind(p, 15000, PATH_KIND_REMOVED);
  EXPECT_EQ(pathReducePoints(p, 1e5, 0.1), n - 1);
  EXPECT_EQ(survivors(p), (std::vector<int>{0, 10000, 20000, 22222, n - 1}));
  for (int i = 0; i < n; ++i) ASSERT_NE(pathPointKind(p, i), PATH_KIND_KEEP) << i;
  pathRemoveMarked(p);
  ASSERT_EQ(p->count, 5);
  EXPECT_EQ(p->points[1].x, x(10000));
  EXPECT_EQ(p->points[3].x, x(22222));
}

TEST(PathReduce, RandomPathsAgreeWithTheReference) {
  // Paths with coincident points, equally spaced runs (ties), reversals,
  // spikes, retracts, class and feed changes and stale removal marks; some on
  // a quarter grid, one long enough for three windows. Every decision must be
  // the reference's, and every removed point lies within the tolerance of its
  // kept neighbours' chord and within its span.
  TestRng rng(2317);
  int removed = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const int n = trial == 0 ? 21000 + static_cast<int>(rng.next() % 500) : 2 + static_cast<int>(rng.next() % 90);
    const double T = trial % 2 ? 0.1 : 0.02;
    const double L = trial % 3 == 0 ? 10000 : rng.uniform(0.5, 6);
    std::vector<ref::ReducePoint> ref;
    std::vector<Pt> pts;
    double x = 0, y = 0, z = 0;
    for (int i = 0; i < n; ++i) {
      switch (rng.next() % 14) {
        case 0: break;                                          // coincident
        case 1: x -= 0.3; break;                                // reversal
        case 2: y += rng.next() % 2 ? 0.05 : -0.05; break;      // sideways step
        case 3: x += 1; break;                                  // equal spacing
        case 4: z += 3; break;                                  // retract ...
        case 5: z -= 3; break;                                  // ... and back
        default:
          x += rng.uniform(0.01, 1);
          y += rng.uniform(-0.03, 0.03);
          z += rng.uniform(-0.01, 0.01);
      }
      if (trial % 4 == 1) {
        x = std::round(x * 4) / 4;
        y = std::round(y * 4) / 4;
      }
      int kind = 0, code = 0, byte = 0;
      switch (rng.next() % 60) {
        case 0: kind = PATH_KIND_LINK; break;
        case 1: kind = PATH_KIND_COLLISION; break;
        case 2: kind = PATH_KIND_FACE; break;
        case 3: kind = PATH_KIND_REMOVED; break;
        case 4: code = PATH_CODE_FEED_CHANGE; break;
        case 5: code = PATH_CODE_FEED_FIRST; byte = 1; break;
        case 6: code = PATH_CODE_FEED_LAST; break;
        default: break;
      }
      ref.push_back({x, y, z, kind, code, byte});
      pts.push_back({{x, y, z}, kind, code, byte});
    }
    std::vector<int> want = ref::reducePoints(ref, L, T);
    Guard p(makePath(pts));
    pathReducePoints(p, L, T);
    ASSERT_EQ(kindsOf(p), want) << "trial " << trial;
    std::vector<int> kept = survivors(p);
    for (size_t j = 1; j < kept.size(); ++j) {
      const Vec3 b = p->points[kept[j - 1]], a = p->points[kept[j]];
      const Vec3 chord = vec3Sub(a, b);
      const double len = vec3Length(chord);
      for (int i = kept[j - 1] + 1; i < kept[j]; ++i) {
        ++removed;
        const Vec3 v = vec3Sub(p->points[i], b);
        if (len < 1e-5) {
          EXPECT_LE(vec3Length(v), 1e-5 + len) << trial << " " << i;
          continue;
        }
        const double along = vec3Dot(v, chord) / len;
        EXPECT_GE(along, -1e-5) << trial << " " << i;
        EXPECT_LE(along, len + 1e-5) << trial << " " << i;
        EXPECT_LT(vec3Length(vec3Sub(v, vec3Scale(along / len, chord))), T) << trial << " " << i;
      }
    }
  }
  EXPECT_GT(removed, 7000);
}

TEST(PathReduce, ShortSegmentsPassOnAWindow) {
  // Only the points inside the window move; its ends and the points outside
  // stay, and the keep marks of the whole path are cleared after the pass.
  Guard p(makePath(onX({0, 1, 2, 3, 4, 5, 6, 7, 8})));
  pathSetPointKind(p, 8, PATH_KIND_KEEP);
  pathReduceShortSegments(p, 10000, 0.1, 2, 6);
  EXPECT_EQ(survivors(p), (std::vector<int>{0, 1, 2, 6, 7, 8}));
  EXPECT_EQ(pathPointKind(p, 8), 0);
  // Windows beyond the path are cut to it; fewer than two points do nothing.
  Guard q(makePath(onX({0, 1, 2})));
  pathReduceShortSegments(q, 10000, 0.1, -5, 50);
  EXPECT_EQ(survivors(q), (std::vector<int>{0, 2}));
  Guard one(makePath(onX({0})));
  pathReduceShortSegments(one, 10000, 0.1, 0, 0);
  EXPECT_EQ(one->count, 1);
}

TEST(PathReduce, ResampledPolylineGivesBackItsVertices) {
  // Random polylines, turns from 1e-3 rad up to almost a reversal: resampled
  // densely and reduced with a tight tolerance, exactly the vertices remain.
  TestRng rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<Vec3> vertices{{0, 0, 0}};
    double heading = 0.0;
    int n = 5 + static_cast<int>(rng.next() % 20);
    for (int i = 1; i < n; ++i) {
      double turn = (i % 3 == 0) ? rng.uniform(1e-3, 2e-3) : rng.uniform(0.1, 3.1);
      heading += (rng.next() % 2 ? 1 : -1) * turn;
      double len = rng.uniform(0.5, 3.0);
      Vec3 last = vertices.back();
      vertices.push_back({last.x + len * std::cos(heading), last.y + len * std::sin(heading),
                          last.z + rng.uniform(-0.01, 0.01)});
    }
    std::vector<Pt> pts;
    for (const Vec3& v : vertices) pts.push_back({v});
    Guard p(makePath(pts));
    ASSERT_EQ(pathResample(p, 0.1), 1);
    ASSERT_GT(p->count, n);
    pathReducePoints(p, 10000, 1e-6);
    pathRemoveMarked(p);
    ASSERT_EQ(p->count, n) << round;
    for (int i = 0; i < n; ++i) EXPECT_TRUE(samePoint(p->points[i], vertices[i])) << round << " " << i;
  }
}

TEST(PathReduce, ClearRemovedAndAllocationFailure) {
  Guard p(makePath({{{0, 0, 0}, 3}, {{1, 0, 0}, 2}, {{2, 0, 0}, 3, 51}}));
  pathClearRemoved(p);
  EXPECT_EQ(kindsOf(p), (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(pathPointCode(p, 2), 51);
  // A pass whose segment list cannot be made does nothing.
  Guard q(makePath(onX({0, 1, 2, 3})));
  memTestFailAfter(0);
  pathReducePoints(q, 10000, 0.1);
  memTestFailAfter(-1);
  EXPECT_EQ(survivors(q), (std::vector<int>{0, 1, 2, 3}));
}

// ---- the dormant modes ------------------------------------------------------------------

TEST(PathReduceModes, ChordPassesAndShortestPairs) {
  // The two chord passes: a point next to one that the exact pass removed
  // stays in the tolerance pass.
  {
    Guard p(makePath({{{0, 0, 0}}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0.05, 0}}, {{4, 0, 0}}}));
    pathReduceChordTwoPass(p, 10000, 0.1);
    // Exact pass: 1 goes (2 then has neighbours 0 and 3, off by 0.05 / 3 > 1e-6).
    // Tolerance pass: 2 lies next to the removed 1; 3 goes.
    EXPECT_EQ(survivors(p), (std::vector<int>{0, 2, 4}));
  }
  // pathReduceChord ends at the first point without both neighbours.
  {
    Guard p(makePath({{{0, 0, 0}, 3}, {{1, 0, 0}}, {{2, 0, 0}}, {{3, 0, 0}}}));
    pathReduceChord(p, 10000, 0.1);
    EXPECT_EQ(kindsOf(p), (std::vector<int>{3, 0, 0, 0}));
  }
  struct Pair {
    std::string name;
    std::vector<Pt> pts;
    int found, first, second;
    double length;
  };
  const std::vector<Pair> pairs = {
      {"first minimum wins", onX({0, 1, 2, 3}), 1, 0, 1, 1},
      {"links, removed and collision points are skipped over",
       {{{0, 0, 0}}, {{0.1, 0, 0}, 2}, {{0.2, 0, 0}, 3}, {{0.3, 0, 0}, 10}, {{0.5, 0, 0}}, {{2, 0, 0}}}, 1, 0, 4, 0.5},
      {"two keep marks are no pair", {{{0, 0, 0}, 11}, {{0.1, 0, 0}, 11}, {{1, 0, 0}}}, 1, 1, 2, 0.9},
      {"nothing left", {{{0, 0, 0}, 11}, {{1, 0, 0}, 11}}, 0, -1, -1, 0},
  };
  for (const Pair& c : pairs) {
    SCOPED_TRACE(c.name);
    Guard p(makePath(c.pts));
    double len = -1;
    int a = -1, b = -1;
    ASSERT_EQ(pathShortestSegment(p, &len, &a, &b), c.found);
    if (!c.found) continue;
    EXPECT_EQ(a, c.first);
    EXPECT_EQ(b, c.second);
    EXPECT_NEAR(len, c.length, 1e-12);
  }
}

// ---- the segment list ---------------------------------------------------------------------

TEST(SegLenList, CreateFindAndMove) {
  // Segments of the window 0 .. 5 with both ends of kind 0 or 1: lengths 2,
  // 1, (link), (link), 1; sorted by length, equal ones in index order.
  Guard p(makePath({{{0, 0, 0}}, {{2, 0, 0}, 1}, {{3, 0, 0}}, {{4, 0, 0}, 2}, {{5, 0, 0}}, {{6, 0, 0}}}));
  SegLenList* list = segLenListCreate(p, 0, 5);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 3);
  auto pairs = [list]() {
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < list->count; ++i) v.push_back({list->data[i].first, list->data[i].second});
    return v;
  };
  EXPECT_EQ(pairs(), (std::vector<std::pair<int, int>>{{1, 2}, {4, 5}, {0, 1}}));
  EXPECT_EQ(segLenListFind(list, 1.0, 4, 5), 1);
  EXPECT_EQ(segLenListFind(list, 1.0 + 5e-6, 4, 5), 1);  // within the tolerance
  EXPECT_EQ(segLenListFind(list, 1.0 + 2e-5, 4, 5), -1);
  EXPECT_EQ(segLenListFind(list, 1.0, 5, 4), -1);
  EXPECT_EQ(segLenListUpperBound(list, 0.5), 0);
  EXPECT_EQ(segLenListUpperBound(list, 1.0), 2);
  EXPECT_EQ(segLenListUpperBound(list, 2.0), 3);
  EXPECT_EQ(segLenListUpperBound(list, 9.0), 3);
  // Forward: (1,2) becomes (1,3) of length 2, behind the equal (0,1).
  ASSERT_EQ(segLenListMove(list, 0, segLenListUpperBound(list, 2.0), {2.0, 1, 3}), 0);
  EXPECT_EQ(pairs(), (std::vector<std::pair<int, int>>{{4, 5}, {0, 1}, {1, 3}}));
  // Backward: (1,3) becomes (7,8) of length 1, behind the equal (4,5).
  ASSERT_EQ(segLenListMove(list, 2, segLenListUpperBound(list, 1.0), {1.0, 7, 8}), 0);
  EXPECT_EQ(pairs(), (std::vector<std::pair<int, int>>{{4, 5}, {7, 8}, {0, 1}}));
  EXPECT_EQ(segLenListMove(list, 3, 0, {1.0, 0, 0}), -1);
  segLenListFree(list);

  Guard empty(pathCreate(2, 1));
  EXPECT_EQ(segLenListCreate(empty, 0, 1), nullptr);
  memTestFailAfter(1);
  EXPECT_EQ(segLenListCreate(p, 0, 5), nullptr);
  memTestFailAfter(-1);
}

}  // namespace
