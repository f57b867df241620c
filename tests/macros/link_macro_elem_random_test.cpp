// The element generator's step output on random two-point runs against the
// closed form: n = max(trunc(d / step) + 1, trunc(turn / angle step) + 1)
// parts, the intermediate feed points at k / n of the way, each axis turned
// from the start axis toward the end axis by k / n of the turn in their
// common plane (kept when the two are parallel or opposite). Lengths from
// 1e-6 to 1e4, axes nearly equal, nearly opposite and far apart.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "support/rng.h"
#include "surface/surf_model.h"

namespace {

struct Move {
  int kind;
  Vec3 p, axis;
};
std::vector<Move> moves;

int pointWriter(const Vec3& p, int kind) {
  moves.push_back({kind, p, linkLastOutput().currentAxis});
  return 0;
}
int blockWriter() { return 0; }
int axisWriter(const Vec3&, int) { return 0; }

Vec3 unit(const Vec3& v) {
  const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / n, v.y / n, v.z / n};
}
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double gap(const Vec3& a, const Vec3& b) { return std::sqrt(dot({a.x - b.x, a.y - b.y, a.z - b.z}, {a.x - b.x, a.y - b.y, a.z - b.z})); }

Vec3 randomUnit(TestRng& rng) {
  for (;;) {
    const Vec3 v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const double n = std::sqrt(dot(v, v));
    if (n > 0.1 && n < 1.0) return unit(v);
  }
}

TEST(ElemStepRandom, StepsByLengthAndTurnMatchTheClosedForm) {
  TestRng rng(112);
  int stepped = 0, turned = 0;
  for (int round = 0; round < 400; ++round) {
    runResetAll();
    moves.clear();
    linkSetOutputHooks(pointWriter, blockWriter, blockWriter);
    linkSetAxisHook(axisWriter);
    PathSettings settings = pathSettingsInitial();
    settings.macroDef.approachRadius = 0;
    settings.macroDef.retractRadius = 0;
    settings.safetyDistance = 0;
    settings.clearanceHeight = 100;
    ToolShape tool{};
    tool.type = 1;
    tool.radius = 5;
    SurfaceModel model{};
    model.tolerance = 0.01;
    model.tool = &tool;
    ASSERT_EQ(toolAsmSetupPartOnly(&model, &settings), 1);  // a part without facets: every link is free
    linkMacroElemReset();

    const int family = round % 4;
    const double step = round % 7 == 0 ? 0.0 : std::exp(rng.uniform(std::log(0.1), std::log(50.0)));
    const double angleDeg = round % 3 == 0 ? 0.0 : rng.uniform(0.5, 30.0);
    linkMacroElemSetCollAngle(angleDeg, 0);
    const double length = std::exp(rng.uniform(std::log(1e-6), std::log(1e4)));
    const Vec3 p0{rng.uniform(-50, 50), rng.uniform(-50, 50), rng.uniform(-50, 50)};
    const Vec3 dir = randomUnit(rng);
    const Vec3 p1{p0.x + length * dir.x, p0.y + length * dir.y, p0.z + length * dir.z};
    const Vec3 a0 = randomUnit(rng);
    Vec3 a1 = randomUnit(rng);
    if (family == 1) {  // nearly equal axes
      const double e = std::exp(rng.uniform(std::log(1e-9), std::log(1e-2)));
      a1 = unit({a0.x + e * a1.x, a0.y + e * a1.y, a0.z + e * a1.z});
    } else if (family == 2) {  // nearly opposite axes
      const double e = std::exp(rng.uniform(std::log(1e-9), std::log(1e-2)));
      a1 = unit({-a0.x + e * a1.x, -a0.y + e * a1.y, -a0.z + e * a1.z});
    } else if (family == 3) {
      a1 = a0;
    }
    ToolPath* path = pathCreate(4, 1);
    pathAppend(path, 0.0, p0, pathMakeFlag(PATH_KIND_REGULAR, 0), a0, 1);
    pathAppend(path, length, p1, pathMakeFlag(PATH_KIND_REGULAR, 0), a1, 1);
    settings.maxStep = step;
    ASSERT_EQ(linkMacroElemOutputPath(path, &settings, &model), 1) << round;
    pathFree(path);

    // The closed form.
    const double turn = std::acos(std::max(-1.0, std::min(1.0, dot(a0, a1))));
    const double angle = angleDeg * 3.141592653589793 / 180.0;
    long n = 1;
    if (std::fabs(step) >= 1e-5 && !(length < step + 1e-5 && angle < 1e-5)) {
      n = static_cast<long>(std::trunc(length / step)) + 1;
      if (angle > 1e-5) n = std::max(n, static_cast<long>(std::trunc(turn / angle)) + 1);
    }
    // The feed points from the run start on: start, n - 1 steps, end.
    std::vector<Move> feeds;
    for (const Move& m : moves)
      if (m.kind == 1) feeds.push_back(m);
    // The run's start is entered by a rapid; points within 1e-5 of the last
    // one with the same axis are not written again.
    std::vector<Move> expected;
    Vec3 lastP = p0, lastA = a0;
    const Vec3 side = {a1.x - dot(a0, a1) * a0.x, a1.y - dot(a0, a1) * a0.y, a1.z - dot(a0, a1) * a0.z};
    const bool parallel = std::sqrt(dot(side, side)) < 1e-5;
    for (long k = 1; k <= n; ++k) {
      const double f = static_cast<double>(k) / static_cast<double>(n);
      Move m{1, {p0.x + f * (p1.x - p0.x), p0.y + f * (p1.y - p0.y), p0.z + f * (p1.z - p0.z)}, a1};
      if (k < n) {
        if (parallel) {
          m.axis = a0;
        } else {
          const Vec3 u = unit(side);
          const double t = f * turn, c = std::cos(t), s = std::sin(t);
          m.axis = {c * a0.x + s * u.x, c * a0.y + s * u.y, c * a0.z + s * u.z};
        }
      }
      const bool same = std::fabs(m.p.x - lastP.x) < 1e-5 && std::fabs(m.p.y - lastP.y) < 1e-5 &&
                        std::fabs(m.p.z - lastP.z) < 1e-5 && gap(m.axis, lastA) < 1e-5;
      if (same) continue;
      expected.push_back(m);
      lastP = m.p;
      lastA = m.axis;
    }
    ASSERT_EQ(feeds.size(), expected.size()) << "round " << round << " family " << family << " n " << n << " len " << length << " step " << step << " angle " << angleDeg << " turn " << turn << " moves " << moves.size();
    for (size_t k = 0; k < feeds.size(); ++k) {
      EXPECT_LT(gap(feeds[k].p, expected[k].p), 1e-9 * (1.0 + length)) << round << " " << k;
      EXPECT_LT(gap(feeds[k].axis, expected[k].axis), 1e-7) << round << " " << k << " family " << family;
    }
    stepped += n > 1;
    turned += n > 1 && angle > 1e-5 && turn / angle >= length / (step > 0 ? step : 1e300);
  }
  EXPECT_GT(stepped, 130);
  EXPECT_GT(turned, 30);
  linkClearOutputHooks();
  runResetAll();
}

}  // namespace
