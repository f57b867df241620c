// Random three-axis links over boxes and a ridge: every move written (escape,
// via points, plane traverse, retract) keeps the vertical tool clear of the
// part. The clearance is judged by a brute-force drop written here: the
// tool's lower surface is sampled against points spread over each triangle
// and along its edges, so it only ever under-states a cut by the sampling
// error.
#include "macros/link3x.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "drop_model_fixture.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "macro_fixture.h"
#include "macros/link_output.h"

namespace {

using droptest::Scene;
using droptest::Tri;
using droptest::box;
using droptest::floorBox;
using droptest::operator+;

// Height of the tool's lower surface below its reference point (ball centre,
// flat bottom, torus tube centre) at plan distance rho <= radius.
double below(int16_t type, double radius, double corner, double rho) {
  if (type == kToolFlat) return 0.0;
  const double ring = type == kToolBall ? 0.0 : radius - corner;
  const double r = type == kToolBall ? radius : corner;
  const double u = std::max(0.0, rho - ring);
  return -std::sqrt(std::max(0.0, r * r - u * u));
}

struct BruteDrop {
  std::vector<Tri> mesh;
  int16_t type;
  double radius, corner;

  // Largest z of the reference point at which the tool at (x, y) touches a
  // mesh point, or -inf when none lies under it.
  double rest(double x, double y) const {
    double best = -HUGE_VAL;
    auto at = [&](double px, double py, double pz) {
      const double rho = std::hypot(px - x, py - y);
      if (rho > radius) return;
      best = std::max(best, pz - below(type, radius, corner, rho));
    };
    for (const Tri& t : mesh) {
      const double lo[2] = {std::min({t.p[0].x, t.p[1].x, t.p[2].x}), std::min({t.p[0].y, t.p[1].y, t.p[2].y})};
      const double hi[2] = {std::max({t.p[0].x, t.p[1].x, t.p[2].x}), std::max({t.p[0].y, t.p[1].y, t.p[2].y})};
      if (lo[0] > x + radius || hi[0] < x - radius || lo[1] > y + radius || hi[1] < y - radius) continue;
      for (int k = 0; k < 3; ++k) {
        const auto& a = t.p[k];
        const auto& b = t.p[(k + 1) % 3];
        // The edge clipped to the tool's plan box, sampled finely.
        double t0 = 0.0, t1 = 1.0;
        const double d[2] = {b.x - a.x, b.y - a.y}, o[2] = {a.x, a.y}, c[2] = {x, y};
        for (int axis = 0; axis < 2; ++axis) {
          if (std::fabs(d[axis]) < 1e-300) {
            if (std::fabs(o[axis] - c[axis]) > radius) t1 = -1.0;
            continue;
          }
          double e0 = (c[axis] - radius - o[axis]) / d[axis], e1 = (c[axis] + radius - o[axis]) / d[axis];
          if (e0 > e1) std::swap(e0, e1);
          t0 = std::max(t0, e0), t1 = std::min(t1, e1);
        }
        if (t0 > t1) continue;
        const int n = 120;
        for (int i = 0; i <= n; ++i) {
          const double s = t0 + (t1 - t0) * i / n;
          at(a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z));
        }
      }
      // Interior: a plan grid over the tool's disc, z on the triangle's plane.
      const double ux = t.p[1].x - t.p[0].x, uy = t.p[1].y - t.p[0].y, vx = t.p[2].x - t.p[0].x,
                   vy = t.p[2].y - t.p[0].y;
      const double det = ux * vy - uy * vx;
      if (std::fabs(det) < 1e-12) continue;  // a vertical face: its edges hold its highest points
      const int g = 20;
      for (int i = 0; i <= g; ++i)
        for (int j = 0; j <= g; ++j) {
          const double px = x - radius + 2.0 * radius * i / g, py = y - radius + 2.0 * radius * j / g;
          const double wx = px - t.p[0].x, wy = py - t.p[0].y;
          const double s = (wx * vy - wy * vx) / det, r = (ux * wy - uy * wx) / det;
          if (s < 0 || r < 0 || s + r > 1) continue;
          at(px, py, t.p[0].z + s * (t.p[1].z - t.p[0].z) + r * (t.p[2].z - t.p[0].z));
        }
      at(x, y, -HUGE_VAL);
    }
    return best;
  }
  double cut(const Vec3& p) const { return rest(p.x, p.y) - p.z; }
};

struct Written {
  int kind;
  Vec3 p;
};
std::vector<Written> written;
int capture(int kind, double, const Vec3& p) {
  written.push_back({kind, p});
  return 0;
}

class Link3xClear : public macrotest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    written.clear();
    settings = pathSettingsInitial();
    settings.clearanceHeight = 30.0;
    Link3xHooks h{};
    h.moveWriter = capture;
    linkSet3xHooks(h);
  }
  PathSettings settings;
  droptest::Threads team{2};
};

// A move from a to b clears the brute-force drop within slack.
::testing::AssertionResult segmentClear(const BruteDrop& ref, const Vec3& a, const Vec3& b, double slack) {
  const int n = std::min(50, std::max(1, int(std::ceil(vec3Distance(a, b) / 0.15))));
  for (int i = 0; i <= n; ++i) {
    const Vec3 p = vec3Add(a, vec3Scale(double(i) / n, vec3Sub(b, a)));
    const double c = ref.cut(p);
    if (c > slack)
      return ::testing::AssertionFailure() << "cuts " << c << " at (" << p.x << ", " << p.y << ", " << p.z
                                           << ") on the move (" << a.x << ", " << a.y << ", " << a.z << ") -> ("
                                           << b.x << ", " << b.y << ", " << b.z << ")";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(Link3xClear, RandomLinksKeepTheToolClear) {
  struct ToolRow {
    int16_t type;
    double radius, corner;
  };
  const ToolRow tools[] = {{kToolBall, 1.0, 1.0}, {kToolFlat, 1.0, 0.0}, {kToolTorus, 1.0, 0.3}};
  std::mt19937 rng(52);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int moves = 0, checked = 0;
  for (int scene = 0; scene < 6; ++scene) {
    std::vector<Tri> mesh = floorBox();
    if (scene == 5) {
      mesh = mesh + liftref::ridgeMesh(0.0, 3.0, 0.8, 3.0, 1.0, -6.0, 6.0, 4, 3);
    } else {
      const int boxes = 1 + scene % 3;
      for (int b = 0; b < boxes; ++b) {
        // Corners on a quarter grid, so tools and points land exactly on box edges.
        const double x0 = -5 + std::floor(u(rng) * 32) / 4, y0 = -5 + std::floor(u(rng) * 32) / 4;
        const double w = 1 + std::floor(u(rng) * 12) / 4, d = 1 + std::floor(u(rng) * 12) / 4;
        const double h = scene == 4 ? 1e-4 + u(rng) * 1e-3 : 0.5 + std::floor(u(rng) * 12) / 4;
        mesh = mesh + box(x0, y0, -5, x0 + w, y0 + d, h);
      }
    }
    const ToolRow& tr = tools[scene % 3];
    const int32_t kind = droptest::kKinds[scene % 2];
    Scene s(kind, mesh, tr.type, tr.radius, tr.corner, 1e-3, 0.1);
    const BruteDrop ref{mesh, tr.type, tr.radius, tr.corner};
    for (int trial = 0; trial < 4; ++trial) {
      auto point = [&](int family) {
        double x = -6 + 12 * u(rng), y = -6 + 12 * u(rng);
        if (family == 1) x = std::round(x * 4) / 4, y = std::round(y * 4) / 4;  // on a box edge or corner
        const double rest = ref.rest(x, y);
        const double zs[] = {0.0, 0.0, 1e-7, 0.4, 2.0 * u(rng)};
        return Vec3{x, y, rest + zs[int(u(rng) * 5)]};
      };
      const Vec3 from = point(trial % 2);
      Vec3 to = point((trial + 1) % 2);
      if (trial == 2) to = vec3Add(from, Vec3{3e-6, -2e-6, 0.0});  // a segment shorter than 1e-5
      if (trial == 3) to = Vec3{from.x + 1e-6, from.y, ref.rest(from.x + 1e-6, from.y)};
      const Vec3 fromRef{from.x - 1, from.y, from.z}, toRef{to.x + 1, to.y, to.z};
      for (int movekind = trial < 2 ? 0 : 2; movekind < 4; ++movekind) {
        SCOPED_TRACE("scene " + std::to_string(scene) + " trial " + std::to_string(trial) + " move " +
                     std::to_string(movekind));
        written.clear();
        settings.maxDirectLinkDistance = movekind == 2 ? 0.0 : 1e9;
        int r;
        if (movekind == 0) {
          r = link3xMove(s.model(), &settings, nullptr, nullptr, &to, &toRef);
        } else if (movekind == 1) {
          r = link3xMove(s.model(), &settings, &from, &fromRef, nullptr, nullptr);
        } else {
          r = link3xMove(s.model(), &settings, &from, &fromRef, &to, &toRef);
        }
        ++moves;
        if (r != 1) continue;
        // Every move starts at its end point and ends at the other (the
        // approach's escaped start is not written: its last move leads to `to`).
        Vec3 at = movekind == 0 ? to : from;
        for (const Written& w : written) {
          EXPECT_TRUE(segmentClear(ref, at, w.p, 2e-3));
          at = w.p;
          ++checked;
        }
      }
    }
  }
  EXPECT_GT(checked, 20) << moves;
}

// The brute-force drop itself, by hand: a ball of radius 1 beside a box edge
// (top z = 1 at x <= 0) rests at 1 + sqrt(1 - 0.6^2) at x = 0.6; a flat end
// half over the edge rests on the top; a torus (tube 0.3) with its ring over
// the edge rests at 1 + 0.3; on the floor beyond every tool reaches down.
TEST(Link3xBruteDrop, RestsByHand) {
  const std::vector<Tri> mesh = floorBox() + box(-40, -40, -5, 0, 40, 1);
  struct Row {
    int16_t type;
    double corner, x, want;
  };
  const Row rows[] = {
      {kToolBall, 1.0, 0.6, 1.8},       {kToolBall, 1.0, 1.5, 1.0},  {kToolFlat, 0.0, 0.5, 1.0},
      {kToolFlat, 0.0, 1.5, 0.0},       {kToolTorus, 0.3, 0.7, 1.3}, {kToolTorus, 0.3, 0.85, 1.0 + std::sqrt(0.09 - 0.0225)},
      {kToolTorus, 0.3, -3.0, 1.3},
  };
  for (const Row& r : rows) {
    const BruteDrop ref{mesh, r.type, 1.0, r.corner};
    EXPECT_NEAR(ref.rest(r.x, 0.3), r.want, 2e-3) << r.type << " at " << r.x;
  }
}

}  // namespace
