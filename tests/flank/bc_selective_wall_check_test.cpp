// The selective B/C avoidance through the driver on random runs beside the
// wall x >= 70, each output point checked by a check of its own: the holder
// and head outline (radius over height, from the tool's dimensions by hand)
// sampled as rings of points about the point's axis against the wall box.
// Runs include axes almost parallel to the wall, points just touching it, C
// across +-pi, coincident points, runs of one and two points and a NaN axis.
#include "bc_fixture.h"
#include "flank/bc_avoid.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/time_bound.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.141592653589793;

// Holder and head of the ball tool: cone 15 -> 20 over heights 50 .. 70,
// cylinder 20 up to 100, flat ring 0 .. 40 at 100, cone 40 -> 60 up to 150,
// cylinder 60 up to 200 (radius, height above the tip).
struct Ring {
  double r, z;
};
std::vector<Ring> outlineRings() {
  const double seg[][4] = {{0, 50, 15, 50},   {15, 50, 20, 70},   {20, 70, 20, 100},
                           {0, 100, 40, 100}, {40, 100, 60, 150}, {60, 150, 60, 200}};
  std::vector<Ring> rings;
  for (const auto& s : seg)
    for (int k = 0; k <= 2; ++k) {
      const double t = k / 2.0;
      rings.push_back({s[0] + t * (s[2] - s[0]), s[1] + t * (s[3] - s[1])});
    }
  return rings;
}

// The deepest ring sample inside the wall box (x in [70, 1000], y and z in
// [-1000, 1000]) beyond its face x = 70 (negative: clear by that much at the
// samples); NaN for a non-finite point or axis.
double depthBeyondWall(const Vec3& p, const Vec3& a) {
  static const std::vector<Ring> rings = outlineRings();
  const double len = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  if (!(len > 0.5) || !std::isfinite(len) || !std::isfinite(p.x + p.y + p.z)) return NAN;
  const double w[3] = {a.x / len, a.y / len, a.z / len};
  // Two unit vectors across the axis.
  double u[3];
  if (std::fabs(w[0]) < 0.6) {
    u[0] = 0; u[1] = w[2]; u[2] = -w[1];  // x cross w
  } else {
    u[0] = -w[2]; u[1] = 0; u[2] = w[0];  // y cross w
  }
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& v : u) v /= ul;
  const double v[3] = {w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
  double deepest = -1e300;
  constexpr int kAround = 360;
  for (const Ring& g : rings)
    for (int k = 0; k < kAround; ++k) {
      const double t = 2 * kPi * k / kAround, cs = std::cos(t) * g.r, sn = std::sin(t) * g.r;
      const double q[3] = {p.x + g.z * w[0] + cs * u[0] + sn * v[0], p.y + g.z * w[1] + cs * u[1] + sn * v[1],
                           p.z + g.z * w[2] + cs * u[2] + sn * v[2]};
      if (std::fabs(q[1]) < 1000 && std::fabs(q[2]) < 1000 && q[0] < 1000) deepest = std::max(deepest, q[0] - 70);
    }
  return deepest;
}

// Clearly colliding: a sample deeper than the assembly's mesh tolerance.
bool collides(const Vec3& p, const Vec3& a) {
  const double d = depthBeyondWall(p, a);
  return std::isnan(d) || d > 0.003;
}
// Clearly free at the samples and by more than the sampling error.
bool clearByMore(const Vec3& p, const Vec3& a) {
  const double d = depthBeyondWall(p, a);
  return !std::isnan(d) && d < -0.003;
}

struct Pt {
  Vec3 p;
  Vec3 a;
};

Vec3 axisBC(double b, double c) { return {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)}; }

// The x at which a point on the axis of (b, c) just reaches the wall.
double touchingX(double b, double c) {
  const Vec3 a = axisBC(b, c);
  return -depthBeyondWall({0, 0, 0}, a);  // the depth at x = 0 is the reach - 70
}

enum Family { kGeneric, kParallel, kTouching, kAcrossPi, kCoincident, kTiny, kNanAxis, kFamilies };
const char* const kFamilyNames[] = {"generic", "parallel", "touching", "across pi", "coincident", "tiny", "nan axis"};

std::vector<Pt> makeCase(Family f, std::mt19937& rng) {
  std::uniform_real_distribution<double> u01(0, 1);
  auto uni = [&](double a, double b) { return a + (b - a) * u01(rng); };
  std::vector<Pt> pts;
  const int n = f == kTiny ? 1 + int(rng() % 2) : 8 + int(rng() % 18);
  const double y0 = uni(-50, 50), z0 = uni(-10, 10), dy = uni(-1.5, 1.5), dz = uni(-0.3, 0.3);
  switch (f) {
    case kGeneric:
    case kCoincident:
    case kNanAxis:
    case kTiny: {
      // Along y, drifting toward the wall, tilted toward it.
      const double x0 = uni(-80, -50), dx = uni(0, 2.5), b0 = uni(0.15, 0.55), c0 = uni(-0.8, 0.8);
      const double db = uni(-0.01, 0.01), dc = uni(-0.04, 0.04);
      for (int i = 0; i < n; ++i)
        pts.push_back({{x0 + dx * i, y0 + dy * i, z0 + dz * i}, axisBC(std::min(0.6, std::max(0.0, b0 + db * i)), c0 + dc * i)});
      if (f == kCoincident)
        for (int k = 0; k < 3; ++k) {
          const size_t at = rng() % pts.size();
          pts.insert(pts.begin() + long(at), pts[at]);
        }
      if (f == kNanAxis) pts[pts.size() / 2].a = {NAN, 0, 1};
      break;
    }
    case kParallel: {
      // Tilted in a plane almost parallel to the wall: the head rim at x + 60.
      const double side = rng() % 2 ? 1 : -1;
      for (int i = 0; i < n; ++i) {
        const double c = side * kPi / 2 + uni(-1e-3, 1e-3) * (rng() % 3 == 0 ? 1e-6 : 1);
        pts.push_back({{10 + uni(-0.02, 0.02), y0 + dy * i, z0}, axisBC(uni(0.05, 0.5), c)});
      }
      break;
    }
    case kTouching: {
      // Free points with one just touching the wall, a hair in or out.
      const double b = uni(0.2, 0.5), c = uni(-0.3, 0.3), x = touchingX(b, c);
      for (int i = 0; i < n; ++i) pts.push_back({{x - 5 - 0.1 * std::fabs(i - n / 2.0), y0 + dy * i, z0}, axisBC(b, c)});
      pts[size_t(n / 2)].p.x = x + (rng() % 2 ? 1e-7 : -1e-7) + (rng() % 2 ? 0.01 : 0);
      break;
    }
    case kAcrossPi: {
      // Tilted a little away from the wall, C on both sides of +-pi.
      const double x0 = uni(0, 12), b = uni(0.01, 0.08);
      for (int i = 0; i < n; ++i) {
        const double c = (i % 2 ? kPi - uni(0, 0.02) : -kPi + uni(0, 0.02));
        pts.push_back({{x0 + 0.3 * i, y0 + dy * i, z0}, axisBC(b, c)});
      }
      break;
    }
    default:
      break;
  }
  return pts;
}

class BcSelectiveWallCheckTest : public ::testing::Test {
 public:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);
    ASSERT_TRUE(scene.load({bctest::wallAhead()}));
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }
  fwtest::RecordTap tap{{0}};
  bctest::WallScene scene;
  int threadsWere = 1;
};

}  // namespace

// The check itself on hand cases: b = 0 reaches x + 60, tilted 0.4 toward the
// wall x + 200 sin 0.4 + 60 cos 0.4.
TEST_F(BcSelectiveWallCheckTest, CheckByHand) {
  EXPECT_NEAR(depthBeyondWall({0, 0, 0}, {0, 0, 1}), -10, 1e-9);
  EXPECT_NEAR(depthBeyondWall({0, 0, 0}, axisBC(0.4, 0)), 200 * std::sin(0.4) + 60 * std::cos(0.4) - 70, 1e-3);
  EXPECT_TRUE(collides({-60, 0, 0}, axisBC(0.4, 0)));
  EXPECT_TRUE(clearByMore({-70, 0, 0}, axisBC(0.4, 0)));
  EXPECT_TRUE(collides({0, 0, 0}, {NAN, 0, 1}));
}

TEST_F(BcSelectiveWallCheckTest, EveryKeptPointClearInEveryMode) {
  std::mt19937 rng(4711);
  const int perFamily = int(testSize(3, 1));
  const double maxTilt = 0.6;
  int checked = 0, cut = 0;
  for (int mode = 1; mode <= 4; ++mode) {
    if (kTestSanitized && mode > 2) continue;
    for (int f = 0; f < kFamilies; ++f)
      for (int rep = 0; rep < perFamily; ++rep) {
        const std::vector<Pt> pts = makeCase(Family(f), rng);
        SCOPED_TRACE(std::string(kFamilyNames[f]) + " mode " + std::to_string(mode) + " rep " + std::to_string(rep));
        bctest::resetAvoidance();
        PathSettings settings = pathSettingsInitial();
        settings.maxTilt = maxTilt;
        settings.avoidSubMode = 2;
        settings.avoidStrategy = int16_t(mode);
        ToolPath* path = pathCreate(int32_t(pts.size()) + 1, 1);
        for (size_t i = 0; i < pts.size(); ++i) pathAppend(path, double(i), pts[i].p, 0, pts[i].a, 0);
        const int r = bcAvoidPath(path, &settings);
        tap.take();
        // Every output point clear, B within the tilt limit; the points
        // not inserted are the input's in order.
        bool unchanged = true;
        size_t in = 0;
        for (int i = 0; i < path->count; ++i) {
          const Vec3& p = path->points[i];
          const Vec3& a = path->axes[i];
          // A run of one point becomes a link move, never tested nor cut.
          if (pts.size() == 1) {
            EXPECT_EQ(pathPointKind(path, i), PATH_KIND_LINK);
          } else {
            EXPECT_FALSE(collides(p, a)) << "point " << i << " depth " << depthBeyondWall(p, a);
            ++checked;
          }
          if (pathPointCode(path, i) == PATH_CODE_INSERTED) {
            unchanged = false;
            continue;
          }
          ASSERT_LT(in, pts.size());
          EXPECT_EQ(p.x, pts[in].p.x) << i;
          EXPECT_EQ(p.y, pts[in].p.y) << i;
          if (a.x != pts[in].a.x || a.y != pts[in].a.y || a.z != pts[in].a.z) {
            unchanged = false;
            EXPECT_LE(std::acos(std::min(1.0, std::max(-1.0, a.z))), maxTilt + 1e-9) << i;
          }
          ++in;
        }
        if (pts.size() == 1) {
          EXPECT_EQ(path->count, 1);
        } else if (r >= 0) {
          EXPECT_EQ(in, pts.size()) << "r " << r;
        } else {
          ++cut;
          EXPECT_LT(in, pts.size());
          // Untouched kept points: cut right before the first colliding one.
          if (unchanged && in < pts.size()) {
            size_t firstHit = 0;
            while (firstHit < pts.size() && !collides(pts[firstHit].p, pts[firstHit].a) &&
                   clearByMore(pts[firstHit].p, pts[firstHit].a))
              ++firstHit;
            if (firstHit < pts.size() && collides(pts[firstHit].p, pts[firstHit].a)) {
              EXPECT_EQ(in, firstHit);
            }
          }
        }
        pathFree(path);
      }
  }
  EXPECT_GT(checked, 0);
  RecordProperty("points", checked);
  RecordProperty("cut", cut);
}
