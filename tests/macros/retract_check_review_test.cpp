// Review of the triangle generator's retract clearance checks against the
// long-double reference of tests/support (plane projection or nearest edge,
// a convex search along the segment): random soups with walls almost along
// the retract, retracts almost parallel to a face at about the clearance,
// repeated points, points on vertices, tiny scenes and scenes 1e5 from the
// origin, NaN points. The cut count must be the index of the first point
// closer than the clearance, and the segment check must refuse exactly the
// moves that come closer (cases within a rounding margin of the clearance
// are left out and counted).
#include "macros/link_macro_tri_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "drop_model_fixture.h"
#include "geometry/trilist.h"
#include "macro_fixture.h"
#include "support/retract_clearance_reference.h"

namespace {

using droptest::Scene;
using droptest::Tri;
using droptest::tri;

class RetractCheckReview : public macrotest::RunFixture {};

rcref::P rp(const Vec3& v) { return {v.x, v.y, v.z}; }

// The soup as the model holds it.
std::vector<rcref::T> soupOf(const SurfaceModel* m) {
  std::vector<rcref::T> out;
  for (int32_t i = 0; i < m->triangles->count; ++i) {
    const Triangle3& t = m->triangles->data[i];
    out.push_back({rp(t.p[0]), rp(t.p[1]), rp(t.p[2])});
  }
  return out;
}

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
Vec3 unit(const Vec3& a) {
  const double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return scale(1.0 / l, a);
}
Vec3 crossv(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

TEST_F(RetractCheckReview, CutAndSegmentCheckAgainstTheReference) {
  std::mt19937 rng(4646);
  std::uniform_real_distribution<double> u(-1, 1);
  int compared = 0, skipped = 0, cuts = 0, refusals = 0, nanCases = 0;
  for (int scene = 0; scene < 160; ++scene) {
    const int family = scene % 8;
    // Scale and offset: unit scenes, tiny ones, far-off ones.
    const double s = family == 5 ? 1e-3 : 1.0;
    const Vec3 o = family == 6 ? Vec3{1e5, -1e5, 1e5} : Vec3{0, 0, 0};
    const double radius = 1.0 * s, tolerance = 0.01 * s, clearance = radius - 2 * tolerance;
    auto at = [&](const Vec3& v) { return add(o, scale(s, v)); };

    std::vector<Tri> tris;
    std::vector<Vec3> pts;  // the retract: the run's end, then its moves
    const Vec3 wa = at({u(rng) * 3, u(rng) * 3, u(rng) * 3});
    // A wall: a big triangle through wa with a random normal.
    const Vec3 n = unit({u(rng), u(rng), u(rng) + 1e-3});
    Vec3 e1 = unit(crossv(n, std::fabs(n.x) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    const Vec3 e2 = crossv(n, e1);
    tris.push_back(tri(add(wa, scale(-8 * s, add(e1, e2))), add(wa, scale(8 * s, e1)), add(wa, scale(8 * s, e2))));
    for (int k = 0; k < 3; ++k) {
      Vec3 a = at({u(rng) * 3, u(rng) * 3, u(rng) * 3}), b = at({u(rng) * 3, u(rng) * 3, u(rng) * 3});
      Vec3 c = at({u(rng) * 3, u(rng) * 3, u(rng) * 3});
      if (family == 3 && k == 0) c = add(scale(0.5, add(a, b)), at({1e-9, 0, 0}));  // a sliver
      tris.push_back(tri(a, b, c));
    }
    const int count = 2 + static_cast<int>(rng() % 8);
    if (family <= 2) {
      // Along the wall at about the clearance, tilted by up to 1e-3 toward it.
      const double gap = family == 2 ? 1.5 * clearance : clearance * (1 + 0.02 * u(rng));
      const Vec3 dir = unit(add(scale(u(rng), e1), scale(u(rng), e2)));
      const double tilt = family == 0 ? 0.0 : 1e-3 * u(rng);
      Vec3 p = add(wa, add(scale(gap, n), scale(2 * s * u(rng), e1)));
      for (int k = 0; k < count; ++k) {
        pts.push_back(p);
        p = add(p, add(scale(0.4 * s, dir), scale(0.4 * s * tilt, n)));
        // Family 2 hops across the wall: both ends clear, the move through it.
        if (family == 2 && k == count / 2) p = add(p, scale(-2 * gap - 0.5 * s, n));
      }
    } else {
      Vec3 p = at({u(rng) * 3, u(rng) * 3, u(rng) * 3});
      for (int k = 0; k < count; ++k) {
        pts.push_back(p);
        const int pick = static_cast<int>(rng() % 6);
        if (family == 4 && pick == 0) continue;  // a repeated point
        if (family == 4 && pick == 1) {
          const auto& v = tris[1 + rng() % 3].p[rng() % 3];
          p = {v.x, v.y, v.z};
          continue;  // onto a vertex
        }
        p = add(p, at({u(rng), u(rng), u(rng)}));
        p = add(p, scale(-1, o));
      }
    }
    bool hasNan = false;
    if (family == 7) {
      pts[1 + rng() % (pts.size() - 1)].y = NAN;
      hasNan = true;
      ++nanCases;
    }

    Scene sc(kSurfKindTriangles, tris, kToolBall, radius, radius, tolerance, 0.5 * s);
    const std::vector<rcref::T> soup = soupOf(sc.model());
    double big = 1;
    for (const Vec3& p : pts)
      if (std::isfinite(p.y)) big = std::max({big, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    const double eps = 1e-11 * big + 1e-9 * s;

    // The cut: the first point closer than the clearance (a NaN point too).
    int cutRef = static_cast<int>(pts.size());
    bool borderline = false;
    for (size_t i = 0; i < pts.size(); ++i) {
      if (!std::isfinite(pts[i].y)) {
        cutRef = static_cast<int>(i);
        break;
      }
      const long double d = rcref::pointSoup(rp(pts[i]), soup);
      if (std::fabs(static_cast<double>(d) - clearance) < eps) borderline = true;
      if (d < clearance) {
        cutRef = static_cast<int>(i);
        break;
      }
    }
    SCOPED_TRACE(testing::Message() << "scene " << scene << " family " << family);
    if (borderline) {
      ++skipped;
      continue;
    }
    const int got = linkMacroTriRetractClearCount(sc.model(), pts.data(), static_cast<int>(pts.size()));
    EXPECT_EQ(got, cutRef);
    if (hasNan) {
      EXPECT_LE(got, static_cast<int>(pts.size()) - 1);
    }
    if (cutRef < static_cast<int>(pts.size())) ++cuts;
    ++compared;

    // Every move of the kept part: refused exactly when it comes closer.
    for (int k = 1; k < cutRef; ++k) {
      const long double d = rcref::segmentSoup(rp(pts[k - 1]), rp(pts[k]), soup);
      if (std::fabs(static_cast<double>(d) - clearance) < eps) {
        ++skipped;
        continue;
      }
      const int want = d < clearance ? -4 : 0;
      EXPECT_EQ(linkMacroTriRetractSegmentCheck(sc.model(), pts[k - 1], pts[k]), want) << "move " << k << " d " << static_cast<double>(d);
      if (want) ++refusals;
      ++compared;
    }
    // A move to or from a NaN point is refused.
    if (hasNan && cutRef > 0 && cutRef < static_cast<int>(pts.size()) && !std::isfinite(pts[cutRef].y)) {
      EXPECT_EQ(linkMacroTriRetractSegmentCheck(sc.model(), pts[cutRef - 1], pts[cutRef]), -4);
    }
  }
  // The families must reach both outcomes.
  EXPECT_GT(cuts, 20);
  EXPECT_GT(refusals, 5);
  EXPECT_GT(nanCases, 10);
  EXPECT_LT(skipped, compared / 10);
}

}  // namespace
