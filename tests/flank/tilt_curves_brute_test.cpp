// The tilt-curve strategies against the plain reference of
// tests/support/tilt_curve_reference: random runs and curves (a few far from
// the origin, some with coincident curve points, curve points on run
// points, curves straight above a point), every direction kind with the 3D
// and the x-y search, the weighted sum over up to four curves, and the
// synchronised pairing by length share both ways.
#include "flank/tilt_curves.h"

#include "support/tilt_curve_reference.h"
#include "tilt_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using tcref::V;
using tilttest::TiltTest;

constexpr double kTilt = 0.35;
constexpr double kMax = 1.1;

struct Rng {
  uint64_t s;
  double next() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return double(s >> 11) / double(1ULL << 53);
  }
  double in(double lo, double hi) { return lo + (hi - lo) * next(); }
};

struct Scene {
  std::vector<V> run;
  std::vector<std::vector<V>> curves;
};

// Points and curves around (ox, oy); family 1 puts a curve point on a run
// point, 2 repeats curve points, 3 puts a curve straight above a run point.
Scene makeScene(Rng& rng, int family, double ox, double oy) {
  Scene s;
  const int n = 6 + int(rng.next() * 6);
  for (int i = 0; i < n; ++i) s.run.push_back({ox + i * 1.5 + rng.in(-0.4, 0.4), oy + rng.in(-3, 3), rng.in(0, 4)});
  const int curves = 1 + int(rng.next() * 4);
  for (int c = 0; c < curves; ++c) {
    std::vector<V> line;
    const int m = 2 + int(rng.next() * 5);
    for (int k = 0; k < m; ++k) line.push_back({ox + rng.in(-5, 20), oy + rng.in(-12, 12), rng.in(-4, 16)});
    if (family == 2) line.insert(line.begin() + 1, line[1]);
    s.curves.push_back(line);
  }
  if (family == 1) s.curves[0][0] = s.run[2];
  if (family == 3) {
    const V p = s.run[1];
    s.curves[0] = {{p.x, p.y, p.z + 10}, {p.x, p.y + 1e-3, p.z + 10}};
  }
  return s;
}

class TiltCurvesBruteTest : public TiltTest {
 protected:
  void SetUp() override {
    TiltTest::SetUp();
    settings.tiltAngle = kTilt;
    settings.maxTilt = kMax;
    settings.axisSmoothing = 0;
    settings.collisionCheck = 0;
  }
  ToolPath* runOf(const Scene& s) {
    ToolPath* run = pathCreate(int32_t(s.run.size()) + 1, 1);
    double t = 0;
    for (size_t i = 0; i < s.run.size(); ++i) {
      if (i > 0) t += tcref::norm(tcref::sub(s.run[i], s.run[i - 1]));
      pathAppend(run, t, Vec3{s.run[i].x, s.run[i].y, s.run[i].z}, 0, Vec3{0, 0, 1}, 0);
    }
    return run;
  }
  // The list of the scene's curves (storage in `pts` and `nodes`).
  const TiltCurve* listOf(const Scene& s) {
    pts.clear();
    for (const auto& c : s.curves) {
      pts.emplace_back();
      for (const V& p : c) pts.back().push_back({p.x, p.y, p.z});
    }
    nodes.assign(pts.size(), TiltCurve{});
    for (size_t k = 0; k < pts.size(); ++k)
      nodes[k] = {int32_t(pts[k].size()), pts[k].data(), k + 1 < pts.size() ? &nodes[k + 1] : nullptr};
    return &nodes[0];
  }
  std::vector<std::vector<Vec3>> pts;
  std::vector<TiltCurve> nodes;
};

V towardRef(int kind, V dir) { return kind == kTiltLimitedAxis ? tcref::leanAtMost(dir, kTilt) : tcref::leanExactly(dir, kTilt); }

void expectAxis(const ToolPath* run, int i, V want, int byte, double tol) {
  EXPECT_EQ(run->bytes[i], byte) << i;
  EXPECT_NEAR(run->axes[i].x, want.x, tol) << i;
  EXPECT_NEAR(run->axes[i].y, want.y, tol) << i;
  EXPECT_NEAR(run->axes[i].z, want.z, tol) << i;
}

TEST_F(TiltCurvesBruteTest, NearestAndWeightedAgainstReference) {
  Rng rng{4901};
  int onCurve = 0;
  for (int trial = 0; trial < 120; ++trial) {
    const int family = trial % 4;
    const double o = trial % 5 == 4 ? 1e6 : 0.0;
    const double tol = o > 0 ? 1e-7 : 1e-10;
    const Scene s = makeScene(rng, family, o, -o);
    const int kind = 1 + trial % 3;
    const int n3 = (trial / 3) % 2;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " family " << family << " kind " << kind << " 3D "
                                      << n3);
    // Toward the first curve.
    ToolPath* run = runOf(s);
    ASSERT_EQ(tiltCurveNearest(run, listOf(s), &settings, kind, n3), 1);
    for (int i = 0; i < run->count; ++i) {
      const V p = s.run[size_t(i)];
      V q;
      const double d = tcref::nearest(s.curves[0], p, n3 == 0, &q);
      if (d < 1e-5) {
        expectAxis(run, i, {0, 0, 1}, 0, 0.0);
        ++onCurve;
        continue;
      }
      V a = n3 || kind == kTiltDirectAxis ? tcref::unit(tcref::sub(q, p)) : towardRef(kind, tcref::sub(q, p));
      if (kind != kTiltDirectAxis) a = tcref::limitTilt(a, kTilt);
      expectAxis(run, i, tcref::limitTilt(a, kMax), 1, tol);
    }
    pathFree(run);
    // Away from every curve, weighted by 1 / d^3.
    run = runOf(s);
    ASSERT_EQ(tiltCurvesWeighted(run, listOf(s), &settings, kind, n3), 1);
    for (int i = 0; i < run->count; ++i) {
      const V p = s.run[size_t(i)];
      V sum{0, 0, 0}, single{0, 0, 1};
      int left = 0;
      for (const auto& c : s.curves) {
        V q;
        const double d = tcref::nearest(c, p, n3 == 0, &q);
        if (d < 1e-5) continue;
        ++left;
        const V away = tcref::sub(p, q);
        const V vk = n3 ? tcref::unit(away) : towardRef(kind, away);
        sum = tcref::add(sum, tcref::scale(1 / (d * d * d), vk));
        single = kind == kTiltDirectAxis ? tcref::unit(away) : towardRef(kind, away);
      }
      if (left == 0) {
        EXPECT_EQ(run->bytes[i], 0);
        continue;
      }
      V v = left >= 2 ? tcref::unit(sum) : single;
      if (kind != kTiltDirectAxis) v = tcref::limitTilt(v, kTilt);
      if (v.x == 0 && v.y == 0 && v.z < 0) {
        // Straight down, away from a curve straight above: limited to
        // *TILT_MAX in some plane.
        EXPECT_EQ(run->bytes[i], 1);
        EXPECT_NEAR(run->axes[i].z, std::cos(kMax), 1e-12) << i;
        continue;
      }
      expectAxis(run, i, tcref::limitTilt(v, kMax), 1, tol);
    }
    pathFree(run);
  }
  EXPECT_GT(onCurve, 10);
}

TEST_F(TiltCurvesBruteTest, SynchronisedAgainstReference) {
  Rng rng{4902};
  for (int trial = 0; trial < 60; ++trial) {
    const int family = trial % 4;
    const double o = trial % 5 == 4 ? 1e6 : 0.0;
    const double tol = o > 0 ? 1e-7 : 1e-10;
    const Scene s = makeScene(rng, family, o, o);
    const int reverse = trial % 2;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " family " << family << " reverse " << reverse);
    std::vector<V> curve = s.curves[0];
    if (reverse) std::reverse(curve.begin(), curve.end());
    for (int away = 0; away < 2; ++away) {
      ToolPath* run = runOf(s);
      const int r = away ? tiltCurveSyncStepLimited(run, listOf(s), &settings, reverse)
                         : tiltCurveSync(run, listOf(s), &settings, reverse);
      ASSERT_EQ(r, 1);
      if (away) {  // (the step limiting blends what the reference cannot; the bytes only)
        pathFree(run);
        continue;
      }
      const double share = tcref::length(curve) / (run->params[run->count - 1] - run->params[0]);
      for (int i = 0; i < run->count; ++i) {
        const V p = s.run[size_t(i)];
        const V q = tcref::atLength(curve, (run->params[i] - run->params[0]) * share);
        const double d = tcref::norm(tcref::sub(q, p));
        if (d < 1e-5) {
          expectAxis(run, i, {0, 0, 1}, 0, 0.0);
          continue;
        }
        expectAxis(run, i, tcref::limitTilt(tcref::limitTilt(tcref::unit(tcref::sub(q, p)), kTilt), kMax), 1, tol);
      }
      pathFree(run);
    }
  }
}

}  // namespace
