// Connect loops: the loop's points against the closed form worked out here
// (a circle of the radius about B + r w in the plane of the tangent m and the
// climb direction w, n = 1 + trunc(2 pi / step) points a step apart, the last
// one step short of closing), parameters the summed chords from A, the axes
// at the quarter marks and blended between, the lift's copies and the moved
// upper half; the degenerate inputs; the part test on an STL box and the
// holder test with the tool assembly.
#include "macros/connect_path.h"

#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "geometry/toolpath.h"
#include "macros/link5x_fixture.h"
#include "surface/surf_path.h"
#include "support/rng.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDeg = kPi / 180.0;

Vec3 unit(const Vec3& v) { return vec3Scale(1.0 / vec3Length(v), v); }

struct Loop {
  Vec3 a, b;
  bool hasC;
  Vec3 c;
  Vec3 start, end;
  double radius, lift, stepDeg;
  // The hand-worked frame: the unit tangent and climb direction.
  Vec3 m, w;
  int n;  // expected loop points
};

// The loop point P_k of the closed form.
Vec3 loopPoint(const Loop& L, int k) {
  const double phi = 2.0 * kPi / L.n;
  return vec3Add(L.b, vec3Add(vec3Scale(L.radius * std::sin(k * phi), L.m),
                              vec3Scale(L.radius * (1.0 - std::cos(k * phi)), L.w)));
}

double angleBetween(const Vec3& a, const Vec3& b) {
  return std::acos(std::max(-1.0, std::min(1.0, vec3Dot(a, b))));
}

void expectNear(const Vec3& got, const Vec3& want, double tol, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

TEST(ConnectPathBuild, LoopPointsParametersAndAxesByClosedForm) {
  const Vec3 Z{0, 0, 1}, X{1, 0, 0};
  const Vec3 tilted = unit({1, 0, 1});
  const double r2 = std::sqrt(0.5);
  const Loop loops[] = {
      // Along +x, both axes up: m = x, w = z; 10 degrees give 37 points.
      {{9, 5, 2}, {10, 5, 2}, false, {}, Z, Z, 3.0, 0.0, 10.0, X, Z, 37},
      // C equal to B: the tangent is A to B.
      {{9, 5, 2}, {10, 5, 2}, true, {10, 5, 2}, Z, Z, 3.0, 0.0, 10.0, X, Z, 37},
      // A corner: m = (x + y) / sqrt 2; the axes from z to x, mean (1, 0, 1)
      // / sqrt 2, its part across m (1/2, -1/2, 1) / |.|.
      {{0, 0, 0}, {4, 0, 0}, true, {4, 4, 0}, Z, X, 2.0, 0.0, 10.0, {r2, r2, 0}, unit({0.5, -0.5, 1.0}), 37},
      // A 7 degree step: 1 + trunc(51.43) = 52 points; the mean axis (z +
      // (x + z) / sqrt 2) / |.| lies across m already.
      {{0, -1, 0}, {0, 0, 0}, false, {}, Z, tilted, 1.5, 0.0, 7.0, {0, 1, 0}, unit({r2, 0, 1 + r2}), 52},
      // Just under 120 degrees: 4 points, q = 1.
      {{-1, 0, 0}, {0, 0, 0}, false, {}, Z, Z, 1.0, 0.0, 119.9, X, Z, 4},
      // A huge and a tiny radius.
      {{-1, 0, 0}, {0, 0, 0}, false, {}, Z, Z, 1e5, 0.0, 10.0, X, Z, 37},
      {{-1, 0, 0}, {0, 0, 0}, false, {}, Z, Z, 2e-5, 0.0, 10.0, X, Z, 37},
  };
  for (const Loop& L : loops) {
    const std::string what = "loop of " + std::to_string(L.n) + " r " + std::to_string(L.radius);
    ToolPath* p = connectPathBuild(L.a, L.b, L.hasC ? &L.c : nullptr, L.start, L.end, L.radius, L.lift,
                                   L.stepDeg * kDeg);
    ASSERT_NE(p, nullptr) << what;
    ASSERT_EQ(p->count, L.n) << what;
    ASSERT_NE(p->axes, nullptr);
    const double tol = 1e-9 * std::max(1.0, L.radius);
    const Vec3 centre = vec3Add(L.b, vec3Scale(L.radius, L.w));
    double chord = vec3Distance(L.a, L.b);
    for (int k = 0; k < L.n; ++k) {
      const Vec3 want = loopPoint(L, k);
      expectNear(p->points[k], want, tol, what + " point " + std::to_string(k));
      EXPECT_NEAR(vec3Distance(p->points[k], centre), L.radius, tol) << what;
      if (k > 0) chord += vec3Distance(loopPoint(L, k), loopPoint(L, k - 1));
      EXPECT_NEAR(p->params[k], k == 0 ? vec3Distance(L.a, L.b) : chord, tol) << what << " param " << k;
      EXPECT_EQ(p->flags[k], 1) << what;
      EXPECT_EQ(p->bytes[k], 1) << what;
    }
    // The loop does not close: the last point lies one step before B.
    EXPECT_GT(vec3Distance(p->points[L.n - 1], L.b), 0.5 * L.radius * (2.0 * kPi / L.n)) << what;
    // Axes: the start axis before the first quarter, the end axis from the
    // third; between them turned toward the end axis by the travelled share.
    const int q = L.n / 4, W = q - 1, Xi = 3 * q;
    const double total = angleBetween(L.start, L.end);
    for (int k = 0; k < L.n; ++k) {
      const Vec3 a = p->axes[k];
      EXPECT_NEAR(vec3Length(a), 1.0, 1e-12) << what;
      if (k <= W) {
        expectNear(a, L.start, 1e-12, what + " start axis " + std::to_string(k));
      } else if (k >= Xi) {
        expectNear(a, L.end, 1e-12, what + " end axis " + std::to_string(k));
      } else {
        const double share = (p->params[k] - p->params[W]) / (p->params[Xi] - p->params[W]);
        EXPECT_NEAR(angleBetween(L.start, a), share * total, 1e-9) << what << " blend " << k;
        EXPECT_NEAR(angleBetween(a, L.end), (1.0 - share) * total, 1e-9) << what << " blend " << k;
      }
    }
    pathFree(p);
  }
}

// With a 10 degree step and a lift of 30: 39 points; the copy of P_8 at index
// 9 and of P_27 at index 28, both at halfway parameters; indices 9 .. 28
// moved by 30 along the mean axis, P_8 (8) and P_27 (29) not. A lift below
// 1e-5 changes nothing; a negative lift moves the other way.
TEST(ConnectPathBuild, LiftCopiesAndRaisedUpperHalf) {
  const Vec3 a{-1, 0, 0}, b{0, 0, 0}, Z{0, 0, 1}, tilted = unit({0, 1, 3});
  const Vec3 s = unit(vec3Add(Z, tilted));
  Loop L{a, b, false, {}, Z, tilted, 4.0, 0.0, 10.0, {1, 0, 0}, {0, 0, 0}, 37};
  L.w = unit(vec3Sub(s, vec3Scale(vec3Dot(s, L.m), L.m)));
  for (double lift : {30.0, -7.5}) {
    ToolPath* p = connectPathBuild(a, b, nullptr, Z, tilted, 4.0, lift, 10.0 * kDeg);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->count, 39);
    for (int i = 0; i < 39; ++i) {
      const int k = i <= 8 ? i : (i == 9 ? 8 : (i <= 28 ? (i == 28 ? 27 : i - 1) : i - 2));
      const bool raised = i >= 9 && i <= 28;
      const Vec3 want = vec3Add(loopPoint(L, k), vec3Scale(raised ? lift : 0.0, s));
      expectNear(p->points[i], want, 1e-9, "lift " + std::to_string(lift) + " index " + std::to_string(i));
    }
    EXPECT_NEAR(p->params[9], 0.5 * (p->params[8] + p->params[10]), 1e-12);
    EXPECT_NEAR(p->params[28], 0.5 * (p->params[27] + p->params[29]), 1e-12);
    expectNear(p->axes[9], Z, 1e-12, "first copy's axis");
    expectNear(p->axes[28], tilted, 1e-12, "second copy's axis");
    expectNear(p->axes[29], tilted, 1e-12, "P_27's axis");
    pathFree(p);
  }
  ToolPath* small = connectPathBuild(a, b, nullptr, Z, tilted, 4.0, 0.9e-5, 10.0 * kDeg);
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(small->count, 37);
  for (int k = 0; k < 37; ++k) expectNear(small->points[k], loopPoint(L, k), 1e-9, "tiny lift");
  pathFree(small);
}

TEST(ConnectPathBuild, DegenerateInputsGiveNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const Vec3 a{-1, 0, 0}, b{0, 0, 0}, Z{0, 0, 1}, X{1, 0, 0};
  const Vec3 back{-1, 0, 0}, nearB{0, 0, 0.5e-5};
  struct Case {
    const char* what;
    Vec3 a, b;
    const Vec3* c;
    Vec3 start, end;
    double radius, lift, step;
  } cases[] = {
      {"step 0", a, b, nullptr, Z, Z, 1, 0, 0.0},
      {"step 1e-5", a, b, nullptr, Z, Z, 1, 0, 1e-5},
      {"step negative", a, b, nullptr, Z, Z, 1, 0, -0.1},
      {"step NaN", a, b, nullptr, Z, Z, 1, 0, nan},
      {"step infinite", a, b, nullptr, Z, Z, 1, 0, inf},
      {"step 130 degrees: three points", a, b, nullptr, Z, Z, 1, 0, 130 * kDeg},
      {"step 180 degrees", a, b, nullptr, Z, Z, 1, 0, kPi},
      {"radius 0", a, b, nullptr, Z, Z, 0, 0, 0.1},
      {"radius 1e-5", a, b, nullptr, Z, Z, 1e-5, 0, 0.1},
      {"radius NaN", a, b, nullptr, Z, Z, nan, 0, 0.1},
      {"lift NaN", a, b, nullptr, Z, Z, 1, nan, 0.1},
      {"A on B", b, b, nullptr, Z, Z, 1, 0, 0.1},
      {"A within 1e-5 of B", nearB, b, nullptr, Z, Z, 1, 0, 0.1},
      {"C straight back: no tangent", a, b, &back, Z, Z, 1, 0, 0.1},
      {"opposite axes", a, b, nullptr, Z, {0, 0, -1}, 1, 0, 0.1},
      {"mean axis along the tangent", a, b, nullptr, X, X, 1, 0, 0.1},
  };
  for (const Case& c : cases) {
    ToolPath* p = connectPathBuild(c.a, c.b, c.c, c.start, c.end, c.radius, c.lift, c.step);
    EXPECT_EQ(p, nullptr) << c.what;
    pathFree(p);
  }
}

// Random loops, many of them near-degenerate (a C that turns almost straight
// back, axes almost opposite, a mean axis almost along the tangent, radii
// from 1e-4 to 1e4, steps from 0.5 to 119 degrees): every loop that is built
// lies on a circle through B in its own plane, by facts that need neither m
// nor w: |P_k - B| = 2 r sin(k phi / 2), consecutive chords 2 r sin(phi / 2),
// its first step leaves B along the direction bisecting A-to-B and B-to-C,
// and its climb direction lies across that direction and on the mean axis'
// side; the axes are unit vectors, the parameters rise.
TEST(ConnectPathBuild, RandomLoopsLieOnTheirCircle) {
  TestRng rng(44);
  auto dir = [&]() {
    Vec3 v;
    do v = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    while (vec3Length(v) < 0.1);
    return unit(v);
  };
  int built = 0;
  for (int rep = 0; rep < 300; ++rep) {
    const int family = rep % 4;
    const Vec3 b{rng.uniform(-100, 100), rng.uniform(-100, 100), rng.uniform(-100, 100)};
    const Vec3 t1 = dir();
    const Vec3 a = vec3Sub(b, vec3Scale(rng.uniform(1e-4, 10), t1));
    Vec3 t2 = dir();
    if (family == 1) t2 = unit(vec3Add(vec3Scale(-1, t1), vec3Scale(rng.uniform(1e-7, 1e-3), dir())));
    const Vec3 c = vec3Add(b, vec3Scale(rng.uniform(1e-3, 10), t2));
    Vec3 start = dir(), end = dir();
    if (family == 2) end = unit(vec3Add(vec3Scale(-1, start), vec3Scale(rng.uniform(1e-7, 1e-3), dir())));
    const Vec3 m = unit(vec3Add(t1, t2));
    if (family == 3) start = end = unit(vec3Add(m, vec3Scale(rng.uniform(1e-7, 1e-3), dir())));
    const double r = std::pow(10.0, rng.uniform(-4, 4));
    const double step = rng.uniform(0.5, 119) * kDeg;
    ToolPath* p = connectPathBuild(a, b, &c, start, end, r, 0.0, step);
    const std::string what = "rep " + std::to_string(rep);
    if (!p) {
      // Only the near-degenerate families may fail, and only where a length
      // falls below 1e-5.
      EXPECT_NE(family, 0) << what;
      continue;
    }
    ++built;
    const int n = 1 + static_cast<int>(std::trunc(2 * kPi / step));
    ASSERT_EQ(p->count, n) << what;
    const double phi = 2 * kPi / n, tol = 1e-9 * std::max(1.0, r) + 1e-9 * vec3Length(b);
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(vec3Distance(p->points[k], b), 2 * r * std::fabs(std::sin(k * phi / 2)), tol) << what;
      if (k > 0) {
        EXPECT_NEAR(vec3Distance(p->points[k], p->points[k - 1]), 2 * r * std::sin(phi / 2), tol) << what;
        EXPECT_GT(p->params[k], p->params[k - 1]) << what;
      }
      EXPECT_NEAR(vec3Length(p->axes[k]), 1.0, 1e-9) << what;
    }
    if (family == 0) {
      // P_1 - B = r sin(phi) m + r (1 - cos phi) w with w across m.
      const Vec3 d1 = vec3Sub(p->points[1], b);
      EXPECT_NEAR(vec3Dot(d1, m), r * std::sin(phi), tol * 10) << what;
      const Vec3 w = vec3Scale(1.0 / (r * (1 - std::cos(phi))), vec3Sub(d1, vec3Scale(r * std::sin(phi), m)));
      EXPECT_NEAR(vec3Length(w), 1.0, 1e-6) << what;
      EXPECT_GT(vec3Dot(w, vec3Add(start, end)), 0.0) << what;
    }
    pathFree(p);
  }
  EXPECT_GT(built, 150);
}

// ---- with the part and the holder ----------------------------------------------------------------

class ConnectPathCreate : public link5xtest::BoxFixture {
 protected:
  void SetUp() override {
    BoxFixture::SetUp();
    surfCheckSetAnyContact(0);
    surfCheckTriSetAnyContact(0);
    link5xSetPositionTest(nullptr);
    settings.macroDef.angleStep = 10.0 * kDeg;
  }
  // A loop over the top of the centre box (z = 0): B where a resting ball
  // sits (z = 5), along +x, climbing up.
  ToolPath* create(double radius, const Vec3& b = {0, 0, link5xtest::kR}) {
    const Vec3 a = vec3Add(b, Vec3{-1, 0, 0});
    return connectPathCreate(a, b, nullptr, {0, 0, 1}, {0, 0, 1}, radius, 0.0, &part, &settings, 0);
  }
};

// Without the collision check and a height map the loop is the built one; a
// loop that climbs into the air passes the part test; a loop forced into the
// part (B below the resting height, so the inner points must rise by more
// than three tolerances) is null; a rise within three tolerances raises the
// points and keeps the loop.
TEST_F(ConnectPathCreate, PartTestOnTheBox) {
  partOnly({link5xtest::centreBox()});
  part.tolerance = 0.01;
  const Vec3 b{0, 0, link5xtest::kR};
  ToolPath* built = connectPathBuild(vec3Add(b, Vec3{-1, 0, 0}), b, nullptr, {0, 0, 1}, {0, 0, 1}, 3.0, 0.0,
                                     10.0 * kDeg);
  ASSERT_NE(built, nullptr);
  ToolPath* plain = create(3.0);
  ASSERT_NE(plain, nullptr);
  ASSERT_EQ(plain->count, built->count);
  for (int k = 0; k < built->count; ++k) expectNear(plain->points[k], built->points[k], 0.0, "unchecked");
  pathFree(plain);

  settings.collisionCheck = 1;
  ToolPath* air = create(3.0);
  ASSERT_NE(air, nullptr);
  for (int k = 0; k < built->count; ++k) expectNear(air->points[k], built->points[k], 1e-12, "clear loop");
  pathFree(air);
  pathFree(built);

  // B 0.5 below the resting height: P_2 .. P_{n-3} near the bottom must rise.
  EXPECT_EQ(create(3.0, {0, 0, link5xtest::kR - 0.5}), nullptr);
  // B 0.05 below it, a loop of radius 0.1: the tool, smaller by 0.03, rests
  // at 4.97, a rise of at most 0.02 < 3 x 0.01: the loop stays, its inner
  // points lower than that (2 and 3 on either side) come up to it, the two
  // points at either end are not tested.
  const Vec3 lowB{0, 0, link5xtest::kR - 0.05};
  ToolPath* low = create(0.1, lowB);
  ToolPath* lowBuilt = connectPathBuild(vec3Add(lowB, Vec3{-1, 0, 0}), lowB, nullptr, {0, 0, 1}, {0, 0, 1}, 0.1,
                                        0.0, 10.0 * kDeg);
  ASSERT_NE(low, nullptr);
  ASSERT_NE(lowBuilt, nullptr);
  ASSERT_EQ(low->count, lowBuilt->count);
  const int n = low->count;
  for (int k = 0; k < n; ++k) {
    const double z0 = lowBuilt->points[k].z;
    const bool tested = k >= 2 && k <= n - 3;
    EXPECT_NEAR(low->points[k].z, tested ? std::max(z0, link5xtest::kR - 0.03) : z0, 1e-9) << k;
  }
  EXPECT_GT(low->points[2].z, lowBuilt->points[2].z);  // raised
  pathFree(low);
  pathFree(lowBuilt);
}

// The holder: a wall beside the loop that the holder meets (radius 15, 50
// above the tip) rejects the loop; without the wall it passes. A holder check
// that cannot test (no z-map data, -1) rejects it too.
TEST_F(ConnectPathCreate, HolderTestRejects) {
  const asmref::Box wall{{12, -30, -10}, {30, 30, 200}};
  ZMap zmap{};
  settings.zMap = &zmap;
  holderSetup({link5xtest::centreBox(), wall});
  EXPECT_EQ(create(3.0), nullptr);
  toolAsmFree();
  holderSetup({link5xtest::centreBox()});
  ToolPath* clear = create(3.0);
  ASSERT_NE(clear, nullptr);
  EXPECT_EQ(clear->count, 37);
  pathFree(clear);
  // No tool assembly: the check cannot run.
  toolAsmFree();
  EXPECT_EQ(create(3.0), nullptr);
  settings.zMap = nullptr;
}

}  // namespace

namespace {

// Few loop points (steps of 60 to just under 120 degrees), a fine step, tiny
// and huge radii and far-off points: the count n = 1 + trunc(360 / step), the
// points on the circle worked out here from B, m = x and w = z, the start
// axis on 0 .. q - 1, the end axis from 3q on.
TEST(ConnectPathBuild, CountsAndCircleAtTheEdgesOfItsRange) {
  struct Case {
    double stepDeg, radius, offset;
    int n;
  } cases[] = {
      {119.9, 1.0, 0.0, 4}, {90.0 + 1e-9, 2.0, 0.0, 4}, {89.9, 2.0, 0.0, 5}, {60.0 + 1e-9, 1.0, 0.0, 6},
      {0.05, 3.0, 0.0, 7201}, {10.0, 1.1e-5, 0.0, 37}, {10.0, 1e6, 0.0, 37}, {10.0, 0.5, 1e8, 37},
  };
  const Vec3 Z{0, 0, 1}, T = link5xtest::unitAxis(20, 90);  // mean axis: across x
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stepDeg);
    const Vec3 b{c.offset, -c.offset, 0.5 * c.offset}, a{b.x - 2, b.y, b.z};
    ToolPath* p = connectPathBuild(a, b, nullptr, Z, T, c.radius, 0.0, c.stepDeg * kDeg);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->count, c.n);
    const int q = c.n / 4;
    const Vec3 s{T.x + Z.x, T.y + Z.y, T.z + Z.z};
    const double sl = std::sqrt(s.y * s.y + s.z * s.z);
    const double wy = s.y / sl, wz = s.z / sl;  // s has no x part: w = s / |s|
    const double phi = 2 * kPi / c.n;
    const double tol = 1e-12 * std::max(1.0, c.radius) + 1e-15 * std::fabs(c.offset) * 4;
    double param = 0.0;
    Vec3 prev = a;
    for (int k = 0; k < c.n; ++k) {
      const double h = c.radius * (1 - std::cos(k * phi));
      const Vec3 want{b.x + c.radius * std::sin(k * phi), b.y + h * wy, b.z + h * wz};
      EXPECT_NEAR(p->points[k].x, want.x, tol) << k;
      EXPECT_NEAR(p->points[k].y, want.y, tol) << k;
      EXPECT_NEAR(p->points[k].z, want.z, tol) << k;
      param += std::sqrt((want.x - prev.x) * (want.x - prev.x) + (want.y - prev.y) * (want.y - prev.y) +
                         (want.z - prev.z) * (want.z - prev.z));
      prev = want;
      EXPECT_NEAR(p->params[k], param, 1e-9 * std::max(1.0, param)) << k;
      const Vec3 ax = p->axes[k];
      if (k <= q - 1) {
        EXPECT_TRUE(ax.x == Z.x && ax.y == Z.y && ax.z == Z.z) << k;
      }
      if (k >= 3 * q) {
        EXPECT_TRUE(ax.x == T.x && ax.y == T.y && ax.z == T.z) << k;
      }
      EXPECT_NEAR(std::sqrt(ax.x * ax.x + ax.y * ax.y + ax.z * ax.z), 1.0, 1e-9) << k;
    }
    pathFree(p);
  }
}

}  // namespace
