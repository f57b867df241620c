// Random scenes for the triangle-model macro generator: a flat slab plus a
// turned, tilted block, written as an ASCII STL by this file and loaded as a
// triangle model (kind 3). Random paths of runs that clear the block go
// through linkMacroTriOutputPath and linkMacroTriFinish; every written move
// is sampled densely (steps of 0.02) with the ball (reference point at its
// centre) and a short vertical column above it against the analytic boxes:
// the drops test the tool upright, so a tilted shank is the holder check's
// (with the part's height map, not set here). Nothing the
// generator writes may come nearer to the part than the ball's radius less
// the drop's radius reduction and the model tolerance. The distance here is
// this file's own (a point against an oriented box in its frame).
#include "macros/link_macro_tri.h"

#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "macros/link_output.h"
#include "macros/macro_path.h"
#include "surface/surf_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

using link5xtest::kR;

// An oriented box: centre, three unit axes, half sizes.
struct OBox {
  double c[3], u[3][3], h[3];
};

double boxDistance(const OBox& b, const double p[3]) {
  double sum = 0.0;
  for (int i = 0; i < 3; ++i) {
    const double local =
        (p[0] - b.c[0]) * b.u[i][0] + (p[1] - b.c[1]) * b.u[i][1] + (p[2] - b.c[2]) * b.u[i][2];
    const double out = std::fabs(local) - b.h[i];
    if (out > 0) sum += out * out;
  }
  return std::sqrt(sum);  // 0 inside
}

OBox makeBox(const double c[3], const double h[3], double yaw, double tilt) {
  OBox b{};
  const double cy = std::cos(yaw), sy = std::sin(yaw), ct = std::cos(tilt), st = std::sin(tilt);
  // Yaw about z, then tilt about the turned x axis.
  const double ux[3] = {cy, sy, 0}, uy0[3] = {-sy, cy, 0}, uz0[3] = {0, 0, 1};
  for (int k = 0; k < 3; ++k) {
    b.c[k] = c[k];
    b.h[k] = h[k];
    b.u[0][k] = ux[k];
    b.u[1][k] = ct * uy0[k] + st * uz0[k];
    b.u[2][k] = -st * uy0[k] + ct * uz0[k];
  }
  return b;
}

void corner(const OBox& b, int sx, int sy, int sz, double out[3]) {
  for (int k = 0; k < 3; ++k)
    out[k] = b.c[k] + sx * b.h[0] * b.u[0][k] + sy * b.h[1] * b.u[1][k] + sz * b.h[2] * b.u[2][k];
}

// Twelve outward triangles of the box as ASCII STL facets.
void stlBox(const OBox& b, std::string* out) {
  static const int faces[6][4][3] = {
      {{-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}, {1, -1, -1}}, {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},
      {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}}, {{-1, 1, -1}, {-1, 1, 1}, {1, 1, 1}, {1, 1, -1}},
      {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}, {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}}};
  char line[256];
  for (const auto& f : faces)
    for (int t = 0; t < 2; ++t) {
      const int idx[3] = {0, 1 + t, 2 + t};
      double v[3][3];
      for (int i = 0; i < 3; ++i) corner(b, f[idx[i]][0], f[idx[i]][1], f[idx[i]][2], v[i]);
      const double e1[3] = {v[1][0] - v[0][0], v[1][1] - v[0][1], v[1][2] - v[0][2]};
      const double e2[3] = {v[2][0] - v[0][0], v[2][1] - v[0][1], v[2][2] - v[0][2]};
      double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double& x : n) x /= len;
      snprintf(line, sizeof line, "facet normal %.17g %.17g %.17g\nouter loop\n", n[0], n[1], n[2]);
      *out += line;
      for (const auto& p : v) {
        snprintf(line, sizeof line, "vertex %.17g %.17g %.17g\n", p[0], p[1], p[2]);
        *out += line;
      }
      *out += "endloop\nendfacet\n";
    }
}

struct Move {
  Vec3 point, axis;
};
std::vector<Move>& moves() {
  static std::vector<Move> m;
  return m;
}
Vec3& currentAxis() {
  static Vec3 a{0, 0, 1};
  return a;
}
int takePoint(const Vec3& p, int) {
  moves().push_back({p, currentAxis()});
  return 0;
}
int takeAxis(const Vec3& a, int) {
  currentAxis() = a;
  return 0;
}
int takeBlock() { return 0; }

// The least distance of the ball and of the column 3 above its centre
// (sampled every 0.5) from the boxes.
double toolDistance(const std::vector<OBox>& boxes, const Vec3& p, const Vec3& axis) {
  double least = 1e300;
  for (int j = 0; j <= 6; ++j) {
    const double s = 0.5 * j;
    const double q[3] = {p.x + s * axis.x, p.y + s * axis.y, p.z + s * axis.z};
    for (const OBox& b : boxes) least = std::min(least, boxDistance(b, q));
  }
  return least;
}

class TriClearRandom : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    settings.maxStep = 1000;
    settings.minStep = 1e-5;
    settings.clearanceHeight = 100;
  }
  void load(const std::vector<OBox>& boxes) {
    if (loaded) surfModelFreeGeometry(&part);
    std::string text = "solid scene\n";
    for (const OBox& b : boxes) stlBox(b, &text);
    text += "endsolid scene\n";
    surfModelInit(&part, kSurfKindTriangles);
    part.tool = &tool;
    const std::string file = dir.write("scene.stl", text);
    ASSERT_EQ(surfModelLoad(&part, file.c_str()), 0);
    ASSERT_EQ(part.kind, kSurfKindTriangles);
    ASSERT_EQ(surfModelBuildGrids(&part), 1);
    loaded = true;
    toolAsmFree();
    ASSERT_EQ(toolAsmSetupPartOnly(&part, &settings), 1);
  }
};

ToolPath* pathOf(const std::vector<std::pair<int, Vec3>>& pts, const Vec3& axis) {
  ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 4, 1);
  double s = 0.0;
  for (size_t k = 0; k < pts.size(); ++k) {
    if (k > 0) s += vec3Distance(pts[k].second, pts[k - 1].second);
    pathAppend(path, s, pts[k].second, pathMakeFlag(pts[k].first, 0), axis, 1);
  }
  path->id = 1;
  return path;
}

TEST_F(TriClearRandom, NothingWrittenCutsThePart) {
  std::mt19937 rng(4401);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int16_t shapes[] = {kMacroLineUp, kMacroTiltedLine, kMacroHorizontalArc, kMacroTurnedLine,
                            kMacroTurnedLineRight, kMacroLevelTiltedLine};
  int scenes = 0, written = 0, worstScene = -1;
  double worst = 1e300;
  for (int scene = 0; scene < 42; ++scene) {
    // 0 plain, 1 wall almost along x, 2 far off, 3 tiny runs, 4 runs ending
    // on the slab, 5 tilted tool axes, 6 a clearance plane under the block's top
    const int family = scene % 7;
    // Under the block's top the plane is tested (*CHECK_PLANE 1): untested,
    // the traverse trusts the plane.
    settings.clearanceHeight = family == 6 ? 6 : 100;
    settings.checkPlane = family == 6 ? 1 : 0;
    const double off = family == 2 ? 1e5 : 0.0;
    const double slabC[3] = {off, off, -5}, slabH[3] = {40, 40, 5};
    const double yaw = family == 1 ? 1e-7 * (u(rng) - 0.5) : 3.14159 * u(rng);
    const double tilt = family == 1 ? 0.0 : 0.4 * (u(rng) - 0.5);
    const double blockC[3] = {off + 20 * (u(rng) - 0.5), off + 20 * (u(rng) - 0.5), family == 6 ? 8 : 1 + 4 * u(rng)};
    const double blockH[3] = {2 + 10 * u(rng), 1 + 3 * u(rng), 1 + 3 * u(rng)};
    const std::vector<OBox> boxes = {makeBox(slabC, slabH, 0, 0), makeBox(blockC, blockH, yaw, tilt)};
    load(boxes);
    if (HasFatalFailure()) return;

    settings.macroDef.approachShape = shapes[(scene / 6 + scene) % 6];
    settings.macroDef.retractShape = shapes[(scene / 6) % 6];
    settings.macroDef.approachRadius = scene % 7 == 0 ? 0.0 : 2 + 6 * u(rng);
    settings.macroDef.retractRadius = scene % 11 == 0 ? 0.0 : 2 + 6 * u(rng);
    settings.smoothConnect = scene % 2 ? 2 : 1;

    // Runs on the slab top (the ball resting at z = kR), each point clear of
    // the block; in the wall family they run along the wall.
    std::vector<std::vector<std::pair<int, Vec3>>> paths;
    const Vec3 axis = family == 5 ? link5xtest::unitAxis(30 * u(rng), 360 * u(rng)) : Vec3{0, 0, 1};
    for (int p = 0; p < 2; ++p) {
      std::vector<std::pair<int, Vec3>> pts;
      for (int run = 0; run < 3; ++run) {
        if (run > 0) pts.push_back({2, {off, off, 60}});
        double x0 = off + 60 * (u(rng) - 0.5), y0 = off + 60 * (u(rng) - 0.5);
        if (run > 0 && pts.size() > 1 && u(rng) < 0.6) {  // near the last run's end: a near link
          const Vec3 e = pts[pts.size() - 2].second;
          x0 = e.x + 12 * (u(rng) - 0.5);
          y0 = e.y + 12 * (u(rng) - 0.5);
        }
        const double along = family == 3 ? 1e-7 : 1 + 6 * u(rng);
        const double dir = family == 1 ? 0.0 : 6.2831853 * u(rng);
        const int count = 2 + static_cast<int>(3 * u(rng));
        for (int k = 0; k < count; ++k) {
          Vec3 q{x0 + k * along * std::cos(dir), y0 + k * along * std::sin(dir), kR};
          if (family == 1) q.y = blockC[1] + blockH[1] + kR + 0.01 * u(rng);  // along the wall's side
          if (family == 4 && k == count - 1) q.z = kR;                           // ending on the slab exactly
          // A point whose move from the run's last point meets the block is left out.
          bool clear = true;
          const Vec3 from = k > 0 && !pts.empty() && pts.back().first == 0 ? pts.back().second : q;
          for (int j = 0; j <= 200 && clear; ++j) {
            const Vec3 s = vec3Add(vec3Scale(1 - j / 200.0, from), vec3Scale(j / 200.0, q));
            clear = std::min(toolDistance({boxes[1]}, s, axis), toolDistance({boxes[1]}, s, {0, 0, 1})) >= kR + 1e-3;
          }
          if (!clear) continue;
          if (k > 0 && family != 3 && u(rng) < 0.2) pts.push_back({0, q});  // a coincident point
          pts.push_back({0, q});
        }
      }
      paths.push_back(pts);
    }

    linkMacroTriResetRun();
    linkOutputResetRun();
    linkSetOutputHooks(takePoint, takeBlock, takeBlock);
    linkSetAxisHook(takeAxis);
    moves().clear();
    currentAxis() = {0, 0, 1};
    for (const auto& pts : paths) {
      ToolPath* path = pathOf(pts, axis);
      const int result = linkMacroTriOutputPath(path, &settings, &part);
      EXPECT_GE(result, -4) << "scene " << scene;
      pathFree(path);
    }
    linkMacroTriFinish(&settings, &part);
    ++scenes;

    // Every move sampled every 0.02.
    const std::vector<Move>& m = moves();
    for (size_t i = 0; i < m.size(); ++i) {
      const Vec3 a = i > 0 ? m[i - 1].point : m[i].point, b = m[i].point;
      const int steps = 1 + static_cast<int>(vec3Distance(a, b) / 0.02);
      ASSERT_LE(steps, 1000000) << "scene " << scene << " move " << i;
      for (int k = 0; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        const Vec3 p = vec3Add(vec3Scale(1 - t, a), vec3Scale(t, b));
        const double d = toolDistance(boxes, p, {0, 0, 1});
        if (!(d >= worst)) {
          worst = d;
          worstScene = scene;
        }
        if (!(d >= kR - 0.03)) {
          ADD_FAILURE() << "scene " << scene << " move " << i << " at (" << p.x << ", " << p.y << ", " << p.z
                        << ") is " << d << " from the part";
          k = steps;
          i = m.size();
        }
      }
    }
    written += static_cast<int>(m.size());
  }
  EXPECT_EQ(scenes, 42);
  EXPECT_GT(written, 400);
  RecordProperty("worst", std::to_string(worst));
  printf("scenes %d moves %d least distance %.6f (scene %d)\n", scenes, written, worst, worstScene);
}

}  // namespace

namespace {

// A run whose axes are not finite (NaN, or a zero vector) writes no point
// that is not finite and none that cuts the slab.
TEST_F(TriClearRandom, NonFiniteAxesWriteNothingUnsafe) {
  const double slabC[3] = {0, 0, -5}, slabH[3] = {40, 40, 5};
  const std::vector<OBox> boxes = {makeBox(slabC, slabH, 0, 0)};
  load(boxes);
  if (HasFatalFailure()) return;
  settings.macroDef.approachShape = kMacroTurnedLine;
  settings.macroDef.retractShape = kMacroTurnedLine;
  settings.macroDef.approachRadius = 5;
  settings.macroDef.retractRadius = 5;
  const double nan = std::nan("");
  for (const Vec3 axis : {Vec3{nan, 0, 1}, Vec3{0, 0, nan}, Vec3{0, 0, 0}}) {
    linkMacroTriResetRun();
    linkOutputResetRun();
    linkSetOutputHooks(takePoint, takeBlock, takeBlock);
    linkSetAxisHook(takeAxis);
    moves().clear();
    currentAxis() = {0, 0, 1};
    ToolPath* path = pathOf({{0, {0, 0, kR}}, {0, {5, 0, kR}}, {0, {10, 0, kR}}}, {0, 0, 1});
    path->axes[1] = axis;
    const int result = linkMacroTriOutputPath(path, &settings, &part);
    pathFree(path);
    linkMacroTriFinish(&settings, &part);
    for (const Move& m : moves()) {
      EXPECT_TRUE(std::isfinite(m.point.x) && std::isfinite(m.point.y) && std::isfinite(m.point.z))
          << "result " << result;
      EXPECT_GE(toolDistance(boxes, m.point, {0, 0, 1}), kR - 0.03) << "result " << result;
    }
  }
}

}  // namespace
