// The arc shapes of macroCreate against an independent closed-form
// construction (tests/support/macro_arc_reference) on random path ends, with
// the families where the directions are hard to form: tool axes almost
// parallel to the path direction, P and Q almost coincident, tiny and huge
// radii, huge coordinates, path ids other than +-1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "support/macro_arc_reference.h"
#include "support/rng.h"

namespace {

using testsupport::ArcReference;
using testsupport::ArcVec;

class MacroArcRandomTest : public macrotest::RunFixture {};

ArcVec unitRandom(TestRng& rng) {
  for (;;) {
    const ArcVec v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0.1 && l <= 1.0) return {v[0] / l, v[1] / l, v[2] / l};
  }
}

struct Case {
  ArcVec p, q, axis;
  double r, step, endAngle;
  int side, type;
};

Case randomCase(TestRng& rng) {
  static const double kRadii[] = {0.0, 1e-9, 1e-4, 0.01, 1.0, 5.0, 50.0, 1e4};
  static const double kLengths[] = {1e-6, 2e-5, 1e-3, 1.0, 1e3};
  static const double kOffsets[] = {0.0, 10.0, 1e7};
  static const double kTilts[] = {0.0, 1e-7, 1e-5, 1e-3, 0.1, 1.0};
  static const int kSides[] = {-2, -1, 0, 1, 3};
  Case c;
  const double off = kOffsets[rng.next() % 3];
  for (int i = 0; i < 3; ++i) c.p[i] = off + rng.uniform(-10, 10);
  ArcVec d = unitRandom(rng);
  if (rng.next() % 4 == 0) d = {rng.uniform(-1e-6, 1e-6), rng.uniform(-1e-6, 1e-6), 1.0};  // vertical end
  const double len = kLengths[rng.next() % 5];
  for (int i = 0; i < 3; ++i) c.q[i] = c.p[i] - len * d[i];
  // The axis: random, or the path direction tipped by a small angle.
  const double tilt = kTilts[rng.next() % 6];
  if (tilt >= 1.0) {
    c.axis = unitRandom(rng);
  } else {
    const ArcVec e = unitRandom(rng);
    ArcVec a{d[0] + tilt * e[0], d[1] + tilt * e[1], d[2] + tilt * e[2]};
    if (rng.next() % 2) a = {-a[0], -a[1], -a[2]};
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    c.axis = {a[0] / l, a[1] / l, a[2] / l};
  }
  c.r = kRadii[rng.next() % 8];
  c.step = macrotest::rad(rng.next() % 5 == 0 ? rng.uniform(0.2, 1.0) : rng.uniform(1.0, 60.0));
  c.endAngle = rng.next() % 3 == 0 ? 0.0 : macrotest::rad(rng.uniform(-85.0, 85.0));
  c.side = kSides[rng.next() % 5];
  c.type = rng.next() % 2 ? kMacroApproach : kMacroRetract;
  return c;
}

Vec3 toVec(const ArcVec& a) { return {a[0], a[1], a[2]}; }

std::string describe(const Case& c, int shape) {
  char text[400];
  std::snprintf(text, sizeof text,
                "shape %d type %d side %d r %.17g step %.17g e %.17g P (%.17g %.17g %.17g) Q (%.17g %.17g %.17g) "
                "A (%.17g %.17g %.17g)",
                shape, c.type, c.side, c.r, c.step, c.endAngle, c.p[0], c.p[1], c.p[2], c.q[0], c.q[1], c.q[2],
                c.axis[0], c.axis[1], c.axis[2]);
  return text;
}

TEST_F(MacroArcRandomTest, ArcsMatchTheClosedFormConstruction) {
  TestRng rng(0x5eed45a7c0ffeeull);
  int compared = 0, withPoints = 0, none = 0, skipped = 0, centres = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    const Case c = randomCase(rng);
    // Shape 21 and 26 with and without an axis (then shapes 1 and 3).
    const int shape = iter % 2 ? kMacroArcTowardAxis : kMacroArcAboutAxis;
    const bool withAxis = (iter / 2) % 3 != 0;
    const bool approach = c.type == kMacroApproach;
    const int arcSide = c.side != 0 ? (approach ? -c.side : c.side) : (approach ? -1 : 1);
    const int capacity = static_cast<int>(2 + std::floor(2.0 * 3.141592653589793 / c.step));
    ArcReference ref;
    if (shape == kMacroArcTowardAxis)
      ref = withAxis ? testsupport::arcTowardAxisRef(c.p, c.q, c.axis, c.r, c.step, c.endAngle, capacity - 1)
                     : testsupport::arcVerticalRef(c.p, c.q, c.r, c.step, c.endAngle, capacity - 1);
    else
      ref = withAxis ? testsupport::arcAboutAxisRef(c.p, c.q, c.axis, c.r, c.step, c.step * -arcSide, c.endAngle,
                                                    capacity - 1)
                     : testsupport::arcHorizontalRef(c.p, c.q, c.r, c.step, c.step * arcSide, c.endAngle,
                                                     capacity - 1);
    if (ref.borderline) {
      ++skipped;
      continue;
    }
    MacroDef def = macrotest::shapeDef(shape, c.r);
    def.angleStep = c.step;
    def.arcEndAngle = c.endAngle;
    const Vec3 axis = toVec(c.axis);
    const std::string what = describe(c, shape) + (withAxis ? " with axis" : " without axis");
    MacroPath* m = macroCreate(c.type, toVec(c.p), toVec(c.q), &def, c.side, nullptr, 0, withAxis ? &axis : nullptr);
    if (approach && !(c.r > 1e-5)) {
      EXPECT_EQ(m, nullptr) << what;
      macroFree(m);
      continue;
    }
    ASSERT_NE(m, nullptr) << what;
    ++compared;
    ASSERT_EQ(m->count - 1, static_cast<int>(ref.points.size())) << what;
    if (ref.points.empty()) ++none;
    else ++withPoints;
    double pScale = 1.0;
    for (int i = 0; i < 3; ++i) pScale = std::fmax(pScale, std::fabs(c.p[i]));
    // The plane of the path direction and an almost parallel axis is only
    // known to rounding over the sine of their angle.
    double conditioning = 1.0;
    if (withAxis) {
      const double dx = c.p[0] - c.q[0], dy = c.p[1] - c.q[1], dz = c.p[2] - c.q[2];
      const double dl = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double sx = (dy * c.axis[2] - dz * c.axis[1]) / dl, sy = (dz * c.axis[0] - dx * c.axis[2]) / dl,
                   sz = (dx * c.axis[1] - dy * c.axis[0]) / dl;
      conditioning = 1.0 / std::fmax(1e-12, std::sqrt(sx * sx + sy * sy + sz * sz));
    }
    const double tol = 1e-12 * (pScale + c.r * conditioning) * (m->count + 10);
    EXPECT_EQ(m->points[0].x, c.p[0]) << what;
    for (int k = 1; k < m->count; ++k) {
      const ArcVec& e = ref.points[k - 1];
      const Vec3& got = m->points[k];
      const double err = std::sqrt((got.x - e[0]) * (got.x - e[0]) + (got.y - e[1]) * (got.y - e[1]) +
                                   (got.z - e[2]) * (got.z - e[2]));
      ASSERT_LE(err, tol) << what << " point " << k;
    }
    if (withAxis) {
      EXPECT_EQ(m->toolAxis.x, axis.x) << what;
      EXPECT_EQ(m->toolAxis.z, axis.z) << what;
    }
    // The horizontal arc's recorded centre is the centre of its chord polygon:
    // r from P on the turning side, the normal of the first half step.
    if (!withAxis && shape == kMacroArcAboutAxis && !ref.points.empty() && std::abs(arcSide) == 1 &&
        c.step < macrotest::rad(80.0)) {
      const double hx = c.p[0] - c.q[0], hy = c.p[1] - c.q[1], l = std::hypot(hx, hy);
      const double t = c.step * arcSide;
      const double s = t > 0 ? 1.0 : -1.0;
      const double ax = -std::sin(t / 2) * s, ay = std::cos(t / 2) * s;  // in (along, left)
      const double cx = c.p[0] + c.r * (ax * hx / l + ay * -hy / l);
      const double cy = c.p[1] + c.r * (ax * hy / l + ay * hx / l);
      const MacroShapeData& data = m->shapeData;
      EXPECT_EQ(data.kind, 1) << what;
      const double last = std::hypot(ref.points.back()[0] - c.p[0], ref.points.back()[1] - c.p[1]);
      if (last > 1e-5 && last < 2 * c.r * (1 - 1e-6)) {
        EXPECT_NEAR(data.centre.x, cx, 1e-7 * (pScale + c.r)) << what;
        EXPECT_NEAR(data.centre.y, cy, 1e-7 * (pScale + c.r)) << what;
        EXPECT_EQ(data.centre.z, c.p[2]) << what;
        ++centres;
      }
    }
    macroFree(m);
  }
  // The families must all be reached.
  EXPECT_GT(withPoints, 1500);
  EXPECT_GT(none, 300);
  EXPECT_GT(centres, 100);
  EXPECT_LT(skipped, 300);
  RecordProperty("compared", compared);
}

}  // namespace
