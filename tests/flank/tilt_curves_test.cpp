// The tilt-curve strategies by hand: axes toward the nearest curve point in
// every direction kind, away from several curves with weights 1 / d^3, by
// length share in both directions and on a falling run, the spline tilt
// curve's aim point Q - u a with its interpolation, caps and parameter
// range, and the holder check beside a wall judged by the assembly
// outline's reach at 1, 2, 8 and 16 threads.
#include "flank/tilt_curves.h"

#include "tilt_fixture.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using tilttest::TiltTest;

constexpr double kTilt = 0.3;
constexpr double kMax = 1.2;

Vec3 unitOf(const Vec3& v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}

// +Z leaned by t toward the plan direction (x, y).
Vec3 lean(double t, double x, double y) {
  const double l = std::hypot(x, y);
  return {std::sin(t) * x / l, std::sin(t) * y / l, std::cos(t)};
}

void expectAxis(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// A curve list that owns its points.
struct Curves {
  std::vector<std::vector<Vec3>> points;
  std::vector<TiltCurve> nodes;
  explicit Curves(std::vector<std::vector<Vec3>> pts) : points(std::move(pts)), nodes(points.size()) {
    for (size_t k = 0; k < points.size(); ++k)
      nodes[k] = {int32_t(points[k].size()), points[k].data(), k + 1 < points.size() ? &nodes[k + 1] : nullptr};
  }
  const TiltCurve* list() const { return nodes.empty() ? nullptr : &nodes[0]; }
};

// A line along y at x (or along x at y with `alongX`), from -5 to 5.
std::vector<Vec3> lineAtX(double x, double z = 0) { return {{x, -5, z}, {x, 5, z}}; }
std::vector<Vec3> lineAtY(double y, double z = 0) { return {{-5, y, z}, {5, y, z}}; }

class TiltCurvesTest : public TiltTest {
 protected:
  void SetUp() override {
    TiltTest::SetUp();
    settings.tiltAngle = kTilt;
    settings.maxTilt = kMax;
    settings.axisTolerance = 1e-9;  // no stretch of distinct axes counts as flat
  }
};

// Nearest-point strategies at P = (0, 0, 0), one case per direction kind
// and search, and the weighted strategy's sums by hand.
TEST_F(TiltCurvesTest, NearestAndWeightedByHand) {
  struct Case {
    const char* what;
    bool weighted;
    std::vector<std::vector<Vec3>> curves;
    int kind, nearest3D;
    Vec3 want;
    int byte;
    std::vector<std::string> messages;
  };
  const double t = kTilt, s = std::sin(t), c = std::cos(t);
  // Three curves at 1 (+x), 2 (+y) and 3 (-x), each leaning by exactly t away.
  const Vec3 three = unitOf({-s + s / 27, -s / 8, c + c / 8 + c / 27});
  const Case cases[] = {
      {"kind 1, 3D, a curve point 10 above", false, {{{0, 0, 10}, {5, 0, 10}}}, 1, 1, {0, 0, 1}, 1, {}},
      {"kind 1, x-y, a curve point 10 above", false, {{{-5, 0, 10}, {5, 0, 10}}}, 1, 0, {0, 0, 1}, 1, {}},
      {"exactly the angle toward it", false, {lineAtX(3)}, 0, 0, lean(t, 1, 0), 1, {}},
      {"at most the angle: within it", false, {lineAtX(1, 10)}, 2, 0, unitOf({1, 0, 10}), 1, {}},
      {"at most the angle: beyond it", false, {lineAtX(3)}, 2, 0, lean(t, 1, 0), 1, {}},
      {"3D direction limited to the angle", false, {lineAtX(3)}, 0, 1, lean(t, 1, 0), 1, {}},
      {"kind 1 limited only by *TILT_MAX", false, {lineAtX(3)}, 1, 0, lean(kMax, 1, 0), 1, {}},
      {"on the curve: vertical", false, {lineAtX(0)}, 0, 0, {0, 0, 1}, 0, {"6010"}},
      {"only the first curve counts", false, {lineAtX(3), lineAtX(-1)}, 0, 0, lean(t, 1, 0), 1, {}},
      {"two curves at 1 and 2: weights 1 and 1/8", true, {lineAtX(1), lineAtX(-2)}, 0, 1, lean(t, -1, 0), 1, {}},
      {"three curves, exact tilts weighted", true, {lineAtX(1), lineAtY(2), lineAtX(-3)}, 0, 0, three, 1, {}},
      {"one curve left beside one touched", true, {lineAtX(0), lineAtX(1)}, 0, 0, lean(t, -1, 0), 1, {"6010"}},
      {"one curve, kind 1", true, {lineAtX(1)}, 1, 0, lean(kMax, -1, 0), 1, {}},
      {"a curve segment vertical in plan, searched in 3D", true, {{{2, 0, -5}, {2, 0, 5}, {2, 3, 5}}}, 1, 0,
       lean(kMax, -1, 0), 1, {}},
      {"no curve left: axis kept", true, {lineAtX(0)}, 0, 0, {0.6, 0, 0.8}, 0, {"6010"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Curves curves(k.curves);
    ToolPath* run = makeRun({{0, 0, 0}});
    run->axes[0] = {0.6, 0, 0.8};
    const int r = k.weighted ? tiltCurvesWeighted(run, curves.list(), &settings, k.kind, k.nearest3D)
                             : tiltCurveNearest(run, curves.list(), &settings, k.kind, k.nearest3D);
    EXPECT_EQ(r, 1);
    expectAxis(run->axes[0], k.want);
    EXPECT_EQ(run->bytes[0], k.byte);
    EXPECT_EQ(messages(), k.messages);
    pathFree(run);
  }
}

// The synchronised strategies: a run of length 100 (parameters 0 .. 100, or
// falling 100 .. 0) and a curve of length 50 at y = 10: the point at 40 is
// paired with the curve point at length 20 (30 with `reverse`); toward it
// for the plain one, away for the step-limited one.
TEST_F(TiltCurvesTest, SynchronisedByLengthShare) {
  struct Case {
    const char* what;
    bool away, reverse, falling;
    double curveX;  // x of the paired curve point
  };
  const Case cases[] = {{"toward", false, false, false, 20}, {"toward, reversed", false, true, false, 30},
                        {"away", true, false, false, 20},    {"away, reversed", true, true, false, 30},
                        {"falling parameters", false, false, true, 20}};
  Curves curves({{{0, 10, 0}, {25, 10, 0}, {50, 10, 0}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Vec3> pts;
    for (int k = 0; k <= 10; ++k) pts.push_back({10.0 * k, 0, 0});
    ToolPath* run = makeRun(pts);
    for (int k = 0; k <= 10; ++k) run->params[k] = c.falling ? 100 - 10.0 * k : 10.0 * k;
    const int r = c.away ? tiltCurveSyncStepLimited(run, curves.list(), &settings, c.reverse)
                         : tiltCurveSync(run, curves.list(), &settings, c.reverse);
    EXPECT_EQ(r, 1);
    const double sign = c.away ? -1 : 1;
    expectAxis(run->axes[4], lean(kTilt, sign * (c.curveX - 40), sign * 10));
    EXPECT_EQ(run->bytes[4], 1);
    pathFree(run);
  }
  // A run point on its paired curve point: vertical, byte 0, 6010.
  ToolPath* run = makeRun({{0, 10, 0}, {100, 0, 0}});
  run->params[1] = 100;
  EXPECT_EQ(tiltCurveSync(run, curves.list(), &settings, 0), 1);
  expectAxis(run->axes[0], {0, 0, 1});
  EXPECT_EQ(run->bytes[0], 0);
  EXPECT_EQ(messages(), std::vector<std::string>{"6010"});
  pathFree(run);
}

// What the strategies refuse: no list, a curve without points or with one,
// a run without axes, a synchronised run without parameter span.
TEST_F(TiltCurvesTest, RefusedInput) {
  using Pts = std::vector<Vec3>;
  using List = std::vector<Pts>;
  Curves one(List{Pts{{1, 0, 0}}}), empty(List{Pts{}}), good(List{lineAtX(3)});
  Curves goodThenOne(List{lineAtX(3), Pts{{1, 0, 0}}});
  ToolPath* run = makeRun({{0, 0, 0}, {1, 0, 0}});
  for (int strategy = 0; strategy < 4; ++strategy) {
    SCOPED_TRACE(strategy);
    auto call = [&](const TiltCurve* curves, ToolPath* p) {
      switch (strategy) {
        case 0: return tiltCurveNearest(p, curves, &settings, 0, 0);
        case 1: return tiltCurvesWeighted(p, curves, &settings, 0, 0);
        case 2: return tiltCurveSync(p, curves, &settings, 0);
        default: return tiltCurveSyncStepLimited(p, curves, &settings, 0);
      }
    };
    EXPECT_EQ(call(nullptr, run), -1);
    EXPECT_EQ(call(empty.list(), run), -1);
    EXPECT_EQ(call(one.list(), run), -1);
    EXPECT_EQ(call(good.list(), nullptr), -1);
    EXPECT_EQ(call(goodThenOne.list(), run), strategy == 1 ? -1 : 1) << "only the weighted one uses every curve";
  }
  run->params[1] = 5e-6;
  EXPECT_EQ(tiltCurveSync(run, good.list(), &settings, 0), -1);
  EXPECT_EQ(tiltCurveSyncStepLimited(run, good.list(), &settings, 0), -1);
  pathFree(run);
  ToolPath* bare = pathCreate(2, 0);
  pathAppend(bare, 0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 0);
  EXPECT_EQ(tiltCurveNearest(bare, good.list(), &settings, 0, 0), -1);
  EXPECT_EQ(tiltSplineCurve(bare, nullptr, &settings, 1, 1), -1);
  pathFree(bare);
}

// The spline tilt curve: three entries (parameters 0, 1, 2), the base
// points (0, 0, 0), (10, 0, 0), (10, 10, 4), the pairs beside them. At t the
// entries are mixed by share, the pair's z capped at the base's, M their
// middle, u = unit(M - Q), the aim point Q - 2 u; the axis points from the
// run point to it.
struct SplineFixture {
  std::vector<TiltSplineEntry> entries = {{{0, 4, 3}, {0, 6, -1}, {0, 0, 0}},
                                          {{10, 4, 3}, {10, 6, -1}, {10, 0, 0}},
                                          {{14, 10, 3}, {16, 10, -1}, {10, 10, 4}}};
  std::vector<double> params = {0, 1, 2};
  TiltSplineCurve curve() { return {int32_t(entries.size()), entries.data(), params.data()}; }
};

Vec3 mixed(const Vec3& a, const Vec3& b, double s) {
  return {a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
}

// The aim point by hand from the two entries and the share.
Vec3 aimByHand(const TiltSplineEntry& e0, const TiltSplineEntry& e1, double share, double a) {
  const Vec3 q = mixed(e0.q, e1.q, share);
  Vec3 A = mixed(e0.a, e1.a, share), B = mixed(e0.b, e1.b, share);
  A.z = std::min(A.z, q.z);
  B.z = std::min(B.z, q.z);
  const Vec3 m{(A.x + B.x) / 2, (A.y + B.y) / 2, (A.z + B.z) / 2};
  const Vec3 u = unitOf({m.x - q.x, m.y - q.y, m.z - q.z});
  return {q.x - a * u.x, q.y - a * u.y, q.z - a * u.z};
}

TEST_F(TiltCurvesTest, SplineAimPointsByHand) {
  SplineFixture f;
  TiltSplineCurve curve = f.curve();
  settings.tiltAngle = 1.5;
  settings.maxTilt = 1.5;
  struct Case {
    const char* what;
    double t;
    int first;  // the entries mixed: first, first + 1
    double share;
  };
  const Case cases[] = {{"at the first entry", 0, 0, 0},        {"between the first two", 0.5, 0, 0.5},
                        {"between the last two", 1.25, 1, 0.25}, {"at the last entry", 2, 1, 1},
                        {"within 1e-5 past the last", 2 + 5e-6, 1, 1}, {"within 1e-5 before the first", -5e-6, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Vec3 aim = aimByHand(f.entries[size_t(c.first)], f.entries[size_t(c.first + 1)], c.share, 2);
    Vec3 got{};
    ASSERT_EQ(tiltSplineAxisTarget(c.t, 2, 3, &curve, &got), 1);
    expectAxis(got, aim, 1e-12);
    const Vec3 p{aim.x, aim.y + 5, aim.z - 30};
    ToolPath* run = makeRun({p, {p.x + 1, p.y, p.z}});
    run->axes[0] = {c.t, 0, 0};
    run->axes[1] = {c.t, 0, 0};
    EXPECT_EQ(tiltSplineCurve(run, &curve, &settings, 2, 3), 1);
    expectAxis(run->axes[0], unitOf({0, -5, 30}), 1e-12);
    expectAxis(run->axes[1], unitOf({-1, -5, 30}), 1e-12);
    EXPECT_EQ(run->bytes[0], 1);
    pathFree(run);
  }
  // Entries whose parameters lie within 1e-5 of each other take share 0.
  f.params = {0, 5e-6, 1};
  curve = f.curve();
  Vec3 got{};
  ASSERT_EQ(tiltSplineAxisTarget(1.2e-5, 2, 3, &curve, &got), 1);
  expectAxis(got, aimByHand(f.entries[0], f.entries[1], 0, 2), 1e-12);
}

// Points the spline curve gives no axis keep theirs (byte 0): a parameter
// outside the range, a cap of 0 (every point), a curve without entries, a
// pair whose middle is the base point; a single entry without parameters
// serves every parameter.
TEST_F(TiltCurvesTest, SplineFailuresKeepTheAxis) {
  SplineFixture f;
  TiltSplineCurve curve = f.curve();
  settings.tiltAngle = 1.5;
  settings.maxTilt = 1.5;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double t0;
    double cap;
    bool noEntries;
    int byte0, byte1;  // byte of a point at t0, and of a point at t = 1
  };
  const Case cases[] = {
      {"t past the range", 2.5, 3, false, 0, 1},
      {"t before the range", -0.1, 3, false, 0, 1},
      {"t not a number", nan, 3, false, 0, 1},
      {"a cap of 0 fails every point", 0.5, 0, false, 0, 0},
      {"no entries", 0.5, 3, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiltSplineCurve used = c.noEntries ? TiltSplineCurve{0, nullptr, nullptr} : curve;
    ToolPath* run = makeRun({{0, -20, -30}, {10, -20, -30}, {20, -20, -30}});
    const Vec3 kept{c.t0, 0.25, 0.5};
    run->axes[0] = kept;
    run->axes[1] = {1, 0, 0};
    run->axes[2] = {c.t0, 0.5, 0.25};
    EXPECT_EQ(tiltSplineCurve(run, &used, &settings, 2, c.cap), 1);
    EXPECT_EQ(run->bytes[0], c.byte0);
    EXPECT_EQ(run->bytes[1], c.byte1);
    EXPECT_EQ(run->bytes[2], c.byte0);
    if (std::isfinite(c.t0)) {
      EXPECT_EQ(run->axes[0].x, kept.x);
      EXPECT_EQ(run->axes[0].y, kept.y);
      EXPECT_EQ(run->axes[0].z, kept.z);
    }
    pathFree(run);
  }
  EXPECT_EQ(tiltSplineAxisTarget(0.5, 2, 3, nullptr, nullptr), 0);
  // The pair's middle on the base point.
  std::vector<TiltSplineEntry> flat = {{{-1, 0, 0}, {1, 0, 0}, {0, 0, 0}}};
  TiltSplineCurve single{1, flat.data(), nullptr};
  Vec3 got{};
  EXPECT_EQ(tiltSplineAxisTarget(0.5, 2, 3, &single, &got), 0);
  flat[0].b = {1, 2, 0};
  ASSERT_EQ(tiltSplineAxisTarget(123.0, 2, 3, &single, &got), 1) << "a single entry serves every parameter";
  expectAxis(got, {0, -2, 0});
}

// Beside a wall at y >= 80 (as far as the outline reaches: leaning +y by
// the tilt angle reaches beyond it, -y stays clear): toward a curve on the
// wall's side the holder check stops the strategy with -2 and its messages,
// toward the other side it passes; the same at 1, 2, 8 and 16 threads.
TEST_F(TiltCurvesTest, HolderCheckBesideWall) {
  wall(asmref::Box{{-300, 80, -100}, {300, 400, 500}});
  const std::vector<Vec3> pts = {{0, 5, 0}, {5, 5, 0}, {10, 5, 0}};
  for (const Vec3& p : pts) {
    ASSERT_GT(tilttest::reachY(p, lean(kTilt, 0, 1)), 81);
    ASSERT_LT(tilttest::reachY(p, lean(kTilt, 0, -1)), 79);
  }
  Curves north({{{-10, 100, 0}, {20, 100, 0}}}), south({{{-10, -100, 0}, {20, -100, 0}}});
  // A base far to one side with its pair beyond it: the aim point lies 2
  // short of the base, on that side of the run.
  std::vector<TiltSplineEntry> northPair = {{{0, 140, 0}, {0, 160, 0}, {0, 120, 0}}};
  std::vector<TiltSplineEntry> southPair = {{{0, -140, 0}, {0, -160, 0}, {0, -120, 0}}};
  TiltSplineCurve towardNorth{1, northPair.data(), nullptr}, towardSouth{1, southPair.data(), nullptr};
  struct Case {
    const char* what;
    int strategy;
    bool north;
    int result;
    std::vector<std::string> messages;
    bool marked;
  };
  const Case cases[] = {
      {"nearest, into the wall", 0, true, -2, {"6012"}, false},
      {"nearest, away", 0, false, 1, {}, false},
      {"weighted, away from the south curve into the wall", 1, false, -2, {"6012"}, false},
      {"synchronised, into the wall", 2, true, -2, {"6007", "6012"}, false},
      {"synchronised away from the north curve", 3, true, 1, {}, false},
      {"spline, into the wall", 4, true, -2, {"6012"}, true},
      {"spline, away", 4, false, 1, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int threads : {1, 2, 8, 16}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      ToolPath* run = makeRun(pts);
      const TiltCurve* curve = c.north ? north.list() : south.list();
      int r = 0;
      switch (c.strategy) {
        case 0: r = tiltCurveNearest(run, curve, &settings, 0, 0); break;
        case 1: r = tiltCurvesWeighted(run, curve, &settings, 0, 0); break;
        case 2: r = tiltCurveSync(run, curve, &settings, 0); break;
        case 3: r = tiltCurveSyncStepLimited(run, curve, &settings, 0); break;
        default:
          for (int i = 0; i < run->count; ++i) run->axes[i] = {0, 0, 1};
          r = tiltSplineCurve(run, c.north ? &towardNorth : &towardSouth, &settings, 2, 3);
      }
      EXPECT_EQ(r, c.result);
      bool marked = false;
      EXPECT_EQ(messages(&marked), c.messages);
      EXPECT_EQ(marked, c.marked);
      if (r == 1) {
        ASSERT_EQ(run->count, 3);
        for (int i = 0; i < run->count; ++i) {
          EXPECT_LT(tilttest::reachY(run->points[i], run->axes[i]), 80);
          EXPECT_LT(run->axes[i].y, 0) << "leaning away from the wall";
        }
      }
      pathFree(run);
    }
  }
}

}  // namespace
