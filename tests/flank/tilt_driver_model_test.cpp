// The tilt driver's run loop against the independent model of
// tests/support/tilt_run_model.h on random paths of 0 .. 30 points with link
// and collision points in random places, parameters that repeat (runs cut to
// one point, runs on one parameter) and runs that close in plan: the C-range
// strategy without the holder check (its last point dropped on a repeated
// parameter), the chord strategy (a closed run fails and ends the path) and
// the C-range strategy that cannot free any run (emptied: removed with
// keep-going, else the path ends before it). Points, parameters, kinds,
// codes, axes, bytes, the combined result, the messages and the recorded end
// are checked; each path runs twice with a run start between and at 1, 2, 8
// and 16 threads with the same outcome. The start blend against the B/C
// angles worked out here; not-finite runs against the holder check.
#include "flank/tilt_driver.h"

#include "flank/tilt_crange.h"
#include "flank/tilt_strategies.h"
#include "support/tilt_run_model.h"
#include "tilt_fixture.h"

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using tiltmodel::Outcome;
using tiltmodel::Pt;

constexpr double kTilt = 0.3;

std::vector<Pt> randomPath(std::mt19937& rng, bool verticalAxes) {
  std::uniform_real_distribution<double> u(0, 1);
  const int n = int(rng() % 31);
  std::vector<Pt> pts;
  double t = u(rng) * 10 - 5;
  for (int i = 0; i < n; ++i) {
    Pt p{};
    const double k = u(rng);
    p.kind = k < 0.15 ? 2 : k < 0.2 ? 10 : k < 0.3 ? 3 : 0;
    p.code = p.kind == 2 ? 0 : int(rng() % 3);
    p.x = u(rng) * 100 - 50;
    p.y = u(rng) * 100 - 50;
    p.z = u(rng) * 5;
    if (i > 0 && u(rng) < 0.2) {
      // Back over an earlier point in plan (a run that closes), or on it.
      const Pt& q = pts[size_t(i) - 1 - rng() % std::min(i, 4)];
      p.x = q.x + (u(rng) < 0.5 ? 0.0 : 3e-6);
      p.y = q.y;
      if (u(rng) < 0.5) p.z = q.z;
    }
    const double step = u(rng);
    t += step < 0.15 ? 0.0 : step < 0.25 ? 4e-6 : step < 0.3 ? 2e-5 : 0.1 + 3 * u(rng);
    p.t = t;
    if (verticalAxes) {
      p.az = 1;
    } else {
      const double b = 0.05 + u(rng), c = u(rng) * 6.283185307179586;
      p.ax = std::sin(b) * std::cos(c), p.ay = std::sin(b) * std::sin(c), p.az = std::cos(b);
    }
    p.byte = int(rng() % 2);
    pts.push_back(p);
  }
  return pts;
}

ToolPath* toPath(const std::vector<Pt>& pts) {
  ToolPath* p = pathCreate(int32_t(pts.size()) + 2, 1);
  for (const Pt& q : pts)
    pathAppend(p, q.t, Vec3{q.x, q.y, q.z}, pathMakeFlag(q.kind, q.code), Vec3{q.ax, q.ay, q.az}, uint8_t(q.byte));
  return p;
}

std::vector<Pt> fromPath(const ToolPath* p) {
  std::vector<Pt> pts;
  for (int i = 0; i < p->count; ++i)
    pts.push_back(Pt{p->points[i].x, p->points[i].y, p->points[i].z, p->params[i], pathPointKind(p, i),
                     pathPointCode(p, i), p->axes[i].x, p->axes[i].y, p->axes[i].z, p->bytes[i]});
  return pts;
}

void expectSame(const std::vector<Pt>& got, const std::vector<Pt>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].x, want[i].x);
    EXPECT_EQ(got[i].y, want[i].y);
    EXPECT_EQ(got[i].z, want[i].z);
    EXPECT_EQ(got[i].t, want[i].t);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].code, want[i].code);
    EXPECT_NEAR(got[i].ax, want[i].ax, tol);
    EXPECT_NEAR(got[i].ay, want[i].ay, tol);
    EXPECT_NEAR(got[i].az, want[i].az, tol);
    EXPECT_EQ(got[i].byte, want[i].byte);
  }
}

// The C-range strategy's first step: the last point dropped when the last two
// parameters repeat, removed points (kind 3) made regular.
std::vector<Pt> crangeTrim(std::vector<Pt> run) {
  const size_t n = run.size();
  if (n >= 2 && std::fabs(run[n - 1].t - run[n - 2].t) < 1e-5) run.pop_back();
  for (Pt& p : run)
    if (p.kind == 3) p.kind = 0;
  return run;
}

class TiltDriverModel : public tilttest::TiltTest {
 protected:
  void SetUp() override {
    TiltTest::SetUp();
    ctx = tiltContextInitial();
    tiltSetContext(&ctx);
    settings.tiltAngle = kTilt;
    settings.maxTilt = 1.2;
    tool.type = 1;
    tool.radius = 5;
    tool.cornerRadius = 5;
    model.tool = &tool;
  }
  void TearDown() override {
    tiltSetContext(nullptr);
    TiltTest::TearDown();
  }
  // One random family: `strategy` models what the driver does to each run,
  // `messagesOf` the messages sent for the whole path.
  void runFamily(int seed, bool vertical, const tiltmodel::Strategy& strategy,
                 const std::function<std::vector<std::string>(const std::vector<Pt>&)>& messagesOf) {
    std::mt19937 rng{uint32_t(seed)};
    const int threads[] = {1, 2, 8, 16};
    for (int c = 0; c < 300; ++c) {
      SCOPED_TRACE("case " + std::to_string(c));
      const std::vector<Pt> input = randomPath(rng, vertical);
      std::vector<Pt> want = input;
      tiltmodel::Record record;
      const tiltmodel::Summary s = tiltmodel::applyModel(want, strategy, &record);
      const std::vector<std::string> wantMessages = messagesOf(input);
      for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        omp_set_num_threads(threads[(c + pass) % 4]);
        tiltDriverResetRun();
        tiltCrangeResetRun();
        tiltStrategiesResetRun();
        ToolPath* path = toPath(input);
        EXPECT_EQ(tiltApplyToPath(&model, &settings, path), s.result);
        expectSame(fromPath(path), want, 1e-12);
        EXPECT_EQ(tiltCallCount(), s.strategyCalls);
        EXPECT_EQ(messages(), wantMessages);
        EXPECT_EQ(ctx.havePrevious, record.have ? 1 : 0);
        if (record.have) {
          EXPECT_EQ(ctx.previousEnd.x, record.end.x);
          EXPECT_EQ(ctx.previousEnd.y, record.end.y);
          EXPECT_EQ(ctx.previousEnd.z, record.end.z);
          EXPECT_NEAR(ctx.previousEndAxis.x, record.end.ax, 1e-12);
          EXPECT_NEAR(ctx.previousEndAxis.y, record.end.ay, 1e-12);
          EXPECT_NEAR(ctx.previousEndAxis.z, record.end.az, 1e-12);
          EXPECT_NEAR(ctx.axisBeforeEnd.x, record.before[0], 1e-12);
          EXPECT_NEAR(ctx.axisBeforeEnd.y, record.before[1], 1e-12);
          EXPECT_NEAR(ctx.axisBeforeEnd.z, record.before[2], 1e-12);
        }
        pathFree(path);
        if (HasFailure()) return;
      }
    }
  }
  TiltContext ctx{};
  ToolShape tool{};
  SurfaceModel model{};
};

// The C-range strategy without the holder check keeps the axes and drops a
// run's last point on a repeated parameter: runs cut to one point keep it
// with its own parameter, runs left on one parameter cannot be stored.
TEST_F(TiltDriverModel, RunsCutByTheCrangeStrategy) {
  settings.tiltStrategy = 11;
  settings.collisionCheck = 0;
  ctx.cRangeDeg = 20;
  runFamily(
      1150, false, [](const std::vector<Pt>& run) { return Outcome{1, crangeTrim(run), true}; },
      [](const std::vector<Pt>&) { return std::vector<std::string>{}; });
}

// The chord strategy: one axis leaned by the tilt angle along the run's plan
// chord (reversed with the flag); a run whose ends meet in plan fails (6014)
// and ends the path after it.
TEST_F(TiltDriverModel, ChordRunsAndClosedRuns) {
  settings.tiltStrategy = 9;
  settings.collisionCheck = 0;
  for (int reverse = 0; reverse < 2; ++reverse) {
    SCOPED_TRACE(reverse);
    ctx.reverse = reverse;
    int failures = 0;
    auto chord = [&](const std::vector<Pt>& run) {
      const double dx = run.back().x - run.front().x, dy = run.back().y - run.front().y;
      const double d = std::hypot(dx, dy);
      if (d < 1e-5) {
        ++failures;
        return Outcome{-1, run, false};
      }
      const double sgn = reverse ? -1.0 : 1.0;
      std::vector<Pt> out = run;
      for (Pt& p : out) {
        p.ax = sgn * dx / d * std::sin(kTilt);
        p.ay = sgn * dy / d * std::sin(kTilt);
        p.az = std::cos(kTilt);
      }
      return Outcome{1, out, true};
    };
    runFamily(
        9150 + reverse, false, chord, [&](const std::vector<Pt>& input) {
          failures = 0;
          std::vector<Pt> scratch = input;
          tiltmodel::Record r;
          tiltmodel::applyModel(scratch, chord, &r);
          return failures ? std::vector<std::string>{"6014"} : std::vector<std::string>{};
        });
  }
}

// The C-range strategy with the holder check on runs of vertical axes: no
// angle list, every attempt fails (7100 twice, 7101) and the run is emptied:
// removed with keep-going, else the strategy fails (6014) and the path ends
// before the run.
TEST_F(TiltDriverModel, RunsEmptiedByTheCrangeStrategy) {
  settings.tiltStrategy = 11;
  settings.collisionCheck = 1;
  ctx.cRangeDeg = 20;
  for (int keepGoing = 0; keepGoing < 2; ++keepGoing) {
    SCOPED_TRACE(keepGoing);
    ctx.keepGoing = keepGoing;
    auto emptied = [&](const std::vector<Pt>&) { return Outcome{keepGoing ? 1 : -1, {}, false}; };
    runFamily(1151 + keepGoing, true, emptied, [&](const std::vector<Pt>& input) {
      std::vector<Pt> scratch = input;
      tiltmodel::Record r;
      const tiltmodel::Summary s = tiltmodel::applyModel(scratch, emptied, &r);
      std::vector<std::string> sent;
      for (int i = 0; i < s.strategyCalls; ++i) sent.insert(sent.end(), {"7100", "7100", "7101"});
      if (!keepGoing && s.strategyCalls > 0) sent.push_back("6014");
      return sent;
    });
  }
}

}  // namespace

namespace {

// The start blend worked out here from the B/C angles: B = acos z, C =
// atan2(y, x) unwrapped along the run, the stretch up to the first point more
// than 5 tool radii along the path (the last point when none is) blended
// linearly in parameter from the previous axis' B and C (C brought within pi
// of the first C), each axis rebuilt from its angles. Returns whether B was
// blended.
int blendReference(std::vector<Vec3>& axes, const std::vector<Vec3>& pts, const std::vector<double>& t,
                   const Vec3& previous, double length) {
  const double P = 3.141582653589793, turn = 6.283185307179586;
  const size_t n = axes.size();
  std::vector<double> b(n), c(n);
  for (size_t j = 0; j < n; ++j) {
    b[j] = std::acos(std::max(-1.0, std::min(1.0, axes[j].z)));
    c[j] = std::atan2(axes[j].y, axes[j].x);
  }
  for (size_t j = 1; j < n; ++j) {
    double v = c[j];
    const double r = c[j - 1];
    if (v > r + P)
      while (v > r + P) v -= turn;
    else if (v < r - P)
      while (v < r - P) v += turn;
    c[j] = v;
  }
  size_t last = 0;
  if (n >= 2) {
    last = n - 1;
    double along = 0;
    for (size_t k = 1; k < n; ++k) {
      along += std::sqrt((pts[k].x - pts[k - 1].x) * (pts[k].x - pts[k - 1].x) +
                         (pts[k].y - pts[k - 1].y) * (pts[k].y - pts[k - 1].y) +
                         (pts[k].z - pts[k - 1].z) * (pts[k].z - pts[k - 1].z));
      if (along > length) {
        last = k;
        break;
      }
    }
  }
  const double b0 = std::acos(std::max(-1.0, std::min(1.0, previous.z)));
  double c0 = std::atan2(previous.y, previous.x);
  while (c0 > c[0] + P) c0 -= turn;
  while (c0 < c[0] - P) c0 += turn;
  const bool blendB = std::fabs(b[0] - b0) >= 1e-5, blendC = std::fabs(c[0] - c0) >= 1e-5;
  for (size_t j = 0; j <= last; ++j) {
    const double f = t[last] != t[0] ? (t[j] - t[0]) / (t[last] - t[0]) : 1.0;
    if (blendB) b[j] = f * b[j] + (1 - f) * b0;
    if (blendC) c[j] = f * c[j] + (1 - f) * c0;
  }
  for (size_t j = 0; j < n; ++j)
    axes[j] = std::fabs(std::sin(b[j])) < 1e-5 ? Vec3{0, 0, 1}
                                               : Vec3{std::cos(c[j]) * std::sin(b[j]), std::sin(c[j]) * std::sin(b[j]),
                                                      std::cos(b[j])};
  return blendB ? 1 : 0;
}

class TiltBlendModel : public tilttest::TiltTest {};

// Random runs of 1 .. 25 points (steps of 0 to 6, coincident points, equal
// parameters, C across +-pi, tilts from 0.001 to 1.5, the previous axis
// almost vertical or upside down) against the reference.
TEST_F(TiltBlendModel, StartBlendAgainstTheAngles) {
  std::mt19937 rng(6115);
  std::uniform_real_distribution<double> u(0, 1);
  const double length = 5 * settings.holderDims.radius;
  ASSERT_GT(length, 0);
  for (int c = 0; c < 400; ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const int n = 1 + int(rng() % 25);
    std::vector<Vec3> pts, axes;
    std::vector<double> t;
    Vec3 p{u(rng) * 20, u(rng) * 20, 0};
    double param = 0;
    const double c1 = u(rng) * 6.3 - 3.15;
    for (int j = 0; j < n; ++j) {
      const double step = u(rng) < 0.15 ? 0.0 : u(rng) * 6;
      const double dir = u(rng) * 6.283185307179586;
      p = {p.x + step * std::cos(dir), p.y + step * std::sin(dir), p.z + (u(rng) - 0.5)};
      pts.push_back(p);
      param += u(rng) < 0.1 ? 0.0 : u(rng) * 3;
      t.push_back(param);
      const double b = u(rng) < 0.1 ? 0.001 : 0.05 + 1.45 * u(rng);
      const double cc = u(rng) < 0.5 ? c1 + 0.3 * (u(rng) - 0.5) : u(rng) * 6.3 - 3.15;
      axes.push_back({std::cos(cc) * std::sin(b), std::sin(cc) * std::sin(b), std::cos(b)});
    }
    const double k = u(rng);
    const double pb = k < 0.1 ? 1e-4 : k < 0.2 ? 3.1 : 0.05 + 1.4 * u(rng), pc = u(rng) * 6.3 - 3.15;
    const Vec3 previous{std::cos(pc) * std::sin(pb), std::sin(pc) * std::sin(pb), std::cos(pb)};

    ToolPath* run = pathCreate(n + 1, 1);
    for (int j = 0; j < n; ++j) pathAppend(run, t[size_t(j)], pts[size_t(j)], 0, axes[size_t(j)], 0);
    std::vector<Vec3> want = axes;
    const int wantResult = blendReference(want, pts, t, previous, length);
    EXPECT_EQ(tiltBlendStartFromPrevious(run, previous, &settings), wantResult);
    for (int j = 0; j < n; ++j) {
      EXPECT_NEAR(run->axes[j].x, want[size_t(j)].x, 1e-9) << j;
      EXPECT_NEAR(run->axes[j].y, want[size_t(j)].y, 1e-9) << j;
      EXPECT_NEAR(run->axes[j].z, want[size_t(j)].z, 1e-9) << j;
    }
    pathFree(run);
    if (HasFailure()) return;
  }
}

}  // namespace

namespace {

class TiltDriverHostile : public tilttest::TiltTest {};

// With the holder check on, a run with a NaN point (or a NaN axis that the
// strategy keeps) never passes: 6007, -2, the points before it kept with
// finite axes; the radial lean refuses a NaN point itself (6062, then 6014
// and -1). A point 1e300 off stays a finite run.
TEST_F(TiltDriverHostile, NotFinitePointsFailTheHolderCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  wall(asmref::Box{{-300, 500, -100}, {300, 900, 500}});
  TiltContext ctx = tiltContextInitial();
  ctx.fixedAzimuthDeg = 30;
  ctx.fixedTiltDeg = 20;
  tiltSetContext(&ctx);
  ToolShape tool{};
  tool.type = 1;
  tool.radius = 5;
  tool.cornerRadius = 5;
  SurfaceModel model{};
  model.tool = &tool;
  settings.tiltAngle = kTilt;
  settings.maxTilt = 1.2;
  const std::vector<std::string> collision{"6007"}, radialFails{"6062", "6014"}, none{};
  struct Case {
    int strategy;
    int family;  // 0 a NaN point, 1 a NaN axis, 2 a point 1e300 off
    int result;
    std::vector<std::string> sent;
    int count;
  } cases[] = {{6, 0, -2, collision, 2},   {7, 0, -2, collision, 2},   {7, 1, -2, collision, 2}, {7, 2, 1, none, 4},
               {9, 0, -2, collision, 2},   {10, 0, -1, radialFails, 4}, {13, 0, -2, collision, 2},
               {13, 1, -2, collision, 2},  {14, 0, -1, radialFails, 4}, {6, 2, 1, none, 4},
               {10, 2, 1, none, 4},        {14, 1, 1, none, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE("strategy " + std::to_string(c.strategy) + " family " + std::to_string(c.family));
    settings.tiltStrategy = int16_t(c.strategy);
    ToolPath* p = pathCreate(8, 1);
    for (int i = 0; i < 4; ++i) {
      Vec3 pt{10.0 + 3 * i, 1, 0}, ax{0.2, 0.1, std::sqrt(0.95)};
      if (c.family == 0 && i == 2) pt.x = nan;
      if (c.family == 1 && i == 2) ax = {nan, 0, 1};
      if (c.family == 2 && i == 2) pt.y = 1e300;
      pathAppend(p, double(i), pt, 0, ax, 0);
    }
    EXPECT_EQ(tiltApplyToPath(&model, &settings, p), c.result);
    EXPECT_EQ(messages(), c.sent);
    EXPECT_EQ(p->count, c.count);
    // A failed strategy ends the path after its run as it stands.
    for (int i = 0; c.result != -1 && i < p->count; ++i) {
      EXPECT_TRUE(std::isfinite(p->axes[i].x) && std::isfinite(p->axes[i].y) && std::isfinite(p->axes[i].z)) << i;
      EXPECT_NEAR(vec3Length(p->axes[i]), 1.0, 1e-9) << i;
    }
    pathFree(p);
  }
  tiltSetContext(nullptr);
}

}  // namespace
