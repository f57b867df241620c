// The arc shapes of macroCreate against an independent closed-form
// construction (tests/support/macro_arc_reference) on random path ends, with
// the families where the directions are hard to form: tool axes almost
// parallel to the path direction, P and Q almost coincident, tiny and huge
// radii, huge coordinates, path ids other than +-1.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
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

namespace {

// The point at plan length s along a polygon walked forward from its first
// point or back from its last, s taken modulo the polygon's plan length.
ArcVec alongPolygon(const std::vector<ArcVec>& poly, double s, bool backward) {
  const int n = static_cast<int>(poly.size());
  double perimeter = 0.0;
  for (int i = 1; i < n; ++i) perimeter += std::hypot(poly[i][0] - poly[i - 1][0], poly[i][1] - poly[i - 1][1]);
  s = s - perimeter * std::floor(s / perimeter);
  for (int k = 1; k < n; ++k) {
    const ArcVec& a = poly[backward ? n - k : k - 1];
    const ArcVec& b = poly[backward ? n - 1 - k : k];
    const double d = std::hypot(b[0] - a[0], b[1] - a[1]);
    if (d > 0.0 && s <= d) {
      const double f = s / d;
      return {a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])};
    }
    s -= d;
  }
  return poly[backward ? 0 : n - 1];
}

// Shape 27 on a closed path: the arc toward the axis (the closed form above)
// laid onto the path, each point at the plan length of its part along the
// path direction plus its part across along the tool axis.
TEST_F(MacroArcRandomTest, ArcOnAClosedPathFollowsThePath) {
  TestRng rng(0x27c105edull);
  int compared = 0;
  for (int iter = 0; iter < 400; ++iter) {
    const int n = 4 + static_cast<int>(rng.next() % 12);
    const double scale = rng.next() % 2 ? 2.0 : 40.0;
    std::vector<ArcVec> poly;
    for (int i = 0; i < n - 1; ++i) {
      const double a = 6.283185307179586 * i / (n - 1) + rng.uniform(-0.1, 0.1);
      poly.push_back({scale * std::cos(a), scale * std::sin(a), rng.uniform(-0.5, 0.5)});
    }
    const double gap = rng.next() % 2 ? 0.0 : 0.05;
    poly.push_back({poly[0][0] + gap, poly[0][1], poly[0][2]});
    ToolPath* path = pathCreate(n, 0);
    ASSERT_NE(path, nullptr);
    for (const ArcVec& p : poly) ASSERT_GE(pathAppend(path, 0.0, toVec(p), 0, {0, 0, 1}, 0), 0);
    const int type = rng.next() % 2 ? kMacroApproach : kMacroRetract;
    const bool approach = type == kMacroApproach;
    // P the path end the macro leaves from, Q its neighbour on the path.
    const ArcVec p = approach ? poly[0] : poly[n - 1];
    const ArcVec q = approach ? poly[1] : poly[n - 2];
    const ArcVec axis = {rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), 1.0};
    const double al = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + 1.0);
    const ArcVec a{axis[0] / al, axis[1] / al, axis[2] / al};
    const double r = rng.uniform(0.5, 1.5) * (scale / 4), step = macrotest::rad(rng.uniform(3.0, 30.0));
    const double e = rng.next() % 2 ? 0.0 : macrotest::rad(rng.uniform(5.0, 60.0));
    const int capacity = static_cast<int>(2 + std::floor(2.0 * 3.141592653589793 / step));
    const ArcReference arc = testsupport::arcTowardAxisRef(p, q, a, r, step, e, capacity - 1);
    if (arc.borderline || arc.points.empty()) {
      pathFree(path);
      continue;
    }
    MacroDef def = macrotest::shapeDef(kMacroArcTowardAxisClosed, r);
    def.angleStep = step;
    def.arcEndAngle = e;
    const Vec3 av = toVec(a);
    MacroPath* m = macroCreate(type, toVec(p), toVec(q), &def, 1, path, 0, &av);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->count - 1, static_cast<int>(arc.points.size()));
    // u along the path direction, h across it toward the arc's last point.
    const double dl = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                (p[2] - q[2]) * (p[2] - q[2]));
    const ArcVec u{(p[0] - q[0]) / dl, (p[1] - q[1]) / dl, (p[2] - q[2]) / dl};
    const ArcVec& endPoint = arc.points.back();
    ArcVec ext{endPoint[0] - p[0], endPoint[1] - p[1], endPoint[2] - p[2]};
    const double eu = ext[0] * u[0] + ext[1] * u[1] + ext[2] * u[2];
    ArcVec h{ext[0] - eu * u[0], ext[1] - eu * u[1], ext[2] - eu * u[2]};
    const double hl = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    if (hl < 1e-3) {
      macroFree(m);
      pathFree(path);
      continue;
    }
    for (int i = 0; i < 3; ++i) h[i] /= hl;
    for (int k = 1; k < m->count; ++k) {
      const ArcVec rel{arc.points[k - 1][0] - p[0], arc.points[k - 1][1] - p[1], arc.points[k - 1][2] - p[2]};
      const double g = rel[0] * u[0] + rel[1] * u[1] + rel[2] * u[2];
      const double l = rel[0] * h[0] + rel[1] * h[1] + rel[2] * h[2];
      const ArcVec on = alongPolygon(poly, g, approach);
      EXPECT_NEAR(m->points[k].x, on[0] + l * a[0], 1e-8 * scale) << "iter " << iter << " point " << k;
      EXPECT_NEAR(m->points[k].y, on[1] + l * a[1], 1e-8 * scale) << "iter " << iter << " point " << k;
      EXPECT_NEAR(m->points[k].z, on[2] + l * a[2], 1e-8 * scale) << "iter " << iter << " point " << k;
    }
    ++compared;
    macroFree(m);
    pathFree(path);
  }
  EXPECT_GT(compared, 250);
}

}  // namespace
