// The arc shapes of macroCreate against closed forms: chord j of an arc is
// c (cos theta_j along + sin theta_j toward), with c = 2 r sin(step / 2), the
// start direction `along` and the direction `toward` which the arc turns to
// worked out by hand per geometry; the vertices lie on the circle of radius r
// through the first three (an independent circumcircle).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "macros/macro_arc.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "support/circle_reference.h"

namespace {

using macrotest::rad;
using testsupport::RefPoint;

class MacroArcTest : public macrotest::RunFixture {};

Vec3 add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 mul(double f, const Vec3& a) { return {f * a.x, f * a.y, f * a.z}; }
double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double dist(const Vec3& a, const Vec3& b) { return std::sqrt(dot(sub(a, b), sub(a, b))); }
RefPoint ref(const Vec3& v) { return {v.x, v.y, v.z}; }

MacroDef arcDef(int shape, double r, double stepDeg, double endDeg) {
  MacroDef d = macrotest::shapeDef(shape, r);
  d.angleStep = rad(stepDeg);
  d.arcEndAngle = rad(endDeg);
  return d;
}

// One path end: P, Q and the tool axis at P, with the directions of each arc
// worked out by hand.
struct Geometry {
  std::string name;
  Vec3 p, q, axis;
  Vec3 vUnit;       // unit(P - Q)
  Vec3 upInPlane;   // unit direction in the vertical plane through v, perpendicular to it, upward
  Vec3 towardAxis;  // unit direction in the plane of v and the axis, perpendicular to v, toward the axis
  Vec3 aboutAlong;  // unit(axis x unit(v x axis))
  Vec3 aboutW;      // unit(v x axis)
};

const double kS = std::sqrt(0.5);

std::vector<Geometry> geometries() {
  return {
      {"level end, vertical axis", {1, 2, 3}, {0, 2, 3}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
      {"rising end, vertical axis", {1, 2, 3}, {0, 2, 2}, {0, 0, 1}, {kS, 0, kS}, {-kS, 0, kS}, {-kS, 0, kS}, {1, 0, 0},
       {0, -1, 0}},
      {"level end, tilted axis", {1, 2, 3}, {0, 2, 3}, {0, 0.6, 0.8}, {1, 0, 0}, {0, 0, 1}, {0, 0.6, 0.8}, {1, 0, 0},
       {0, -0.8, 0.6}},
  };
}

struct Expectation {
  Vec3 along, toward;
  int offset;  // chord j turns by (j + offset) steps from `along`
  bool vertical;  // shape 1: the end test reads the chord's height and plan length
};

// The chords of an arc by the closed form, ended as the builders end them.
std::vector<Vec3> expectedChords(const Expectation& e, double c, double stepRad, double endRad, int capacity,
                                 bool lengthCoefficient) {
  const double limit = std::fabs(std::sin(endRad) * c);
  std::vector<Vec3> out;
  auto chord = [&](int j) {
    const double th = (j + e.offset) * stepRad;
    return mul(c, add(mul(std::cos(th), e.along), mul(std::sin(th), e.toward)));
  };
  for (int j = 1; static_cast<int>(out.size()) + 1 < capacity; ++j) {
    const Vec3 v = chord(j);
    if (e.vertical) {
      // Appended while the chord itself is still low or far from vertical.
      const Vec3 u{e.along.x, e.along.y, 0};
      const double d = dot(v, mul(1.0 / std::sqrt(dot(u, u)), u));
      if (!(v.z < 1e-5 || d > limit)) break;
      out.push_back(v);
    } else {
      // Appended after the turn; the arc ends with the first chord that has
      // turned far enough.
      out.push_back(v);
      const double th = (j + e.offset) * stepRad;
      const double a = std::sin(th) * (lengthCoefficient ? c : 1.0);
      if (!(std::fabs(a) < 1e-5 || std::cos(th) * c > limit)) break;
    }
  }
  return out;
}

struct ArcRow {
  int shape;
  int type;
  int side;  // as the generator passes it
  bool withAxis;
};

// The arc that `shape` draws for this geometry, side and type.
Expectation expectationFor(const ArcRow& row, const Geometry& g) {
  const bool approach = row.type == kMacroApproach;
  const int arcSide = row.side != 0 ? (approach ? -row.side : row.side) : (approach ? -1 : 1);
  const Vec3 plan = [&] {
    Vec3 h{g.vUnit.x, g.vUnit.y, 0};
    const double l = std::sqrt(h.x * h.x + h.y * h.y);
    return mul(1.0 / l, h);
  }();
  const Vec3 left{-plan.y, plan.x, 0};
  int shape = row.shape;
  if (!row.withAxis && shape == kMacroArcTowardAxis) shape = kMacroVerticalArc;
  if (!row.withAxis && shape == kMacroArcAboutAxis) shape = kMacroHorizontalArc;
  switch (shape) {
    case kMacroVerticalArc:
      return {g.vUnit, g.upInPlane, -1, true};
    case kMacroHorizontalArc:
    case kMacroHorizontalArcAxis:
      return {plan, arcSide > 0 ? left : mul(-1, left), 0, false};
    case kMacroArcTowardAxis:
      return {g.vUnit, g.towardAxis, 1, false};
    default:  // about the axis: the turn is step x (-side)
      return {g.aboutAlong, -arcSide > 0 ? g.aboutW : mul(-1, g.aboutW), 1, false};
  }
}

TEST_F(MacroArcTest, ChordsFollowTheClosedFormAndLieOnTheCircle) {
  const std::vector<ArcRow> rows = {
      {kMacroVerticalArc, kMacroRetract, 1, false},      {kMacroVerticalArc, kMacroApproach, 1, false},
      {kMacroArcTowardAxis, kMacroRetract, 1, true},     {kMacroArcTowardAxis, kMacroApproach, -1, true},
      {kMacroArcTowardAxis, kMacroRetract, 1, false},    {kMacroHorizontalArc, kMacroRetract, 1, false},
      {kMacroHorizontalArc, kMacroRetract, -1, false},   {kMacroHorizontalArc, kMacroRetract, 0, false},
      {kMacroHorizontalArc, kMacroApproach, 1, false},   {kMacroHorizontalArc, kMacroApproach, 0, false},
      {kMacroHorizontalArcAxis, kMacroApproach, -1, true}, {kMacroArcAboutAxis, kMacroApproach, 1, true},
      {kMacroArcAboutAxis, kMacroApproach, -1, true},    {kMacroArcAboutAxis, kMacroApproach, 0, true},
      {kMacroArcAboutAxis, kMacroRetract, 1, true},      {kMacroArcAboutAxis, kMacroRetract, 0, true},
      {kMacroArcAboutAxis, kMacroRetract, -1, false},    {kMacroArcAboutAxis, kMacroApproach, 0, false},
  };
  int checked = 0;
  for (const Geometry& g : geometries()) {
    for (const ArcRow& row : rows) {
      for (double r : {5.0, 50.0}) {
        for (double endDeg : {0.0, 30.0}) {
          for (double stepDeg : {7.0, 13.0}) {
            SCOPED_TRACE(g.name + ", shape " + std::to_string(row.shape) + ", type " + std::to_string(row.type) +
                         ", side " + std::to_string(row.side) + (row.withAxis ? ", axis" : ", no axis") + ", r " +
                         std::to_string(r) + ", e " + std::to_string(endDeg) + ", step " + std::to_string(stepDeg));
            MacroDef d = arcDef(row.shape, r, stepDeg, endDeg);
            MacroPath* m = macroCreate(row.type, g.p, g.q, &d, row.side, nullptr, 0, row.withAxis ? &g.axis : nullptr);
            ASSERT_NE(m, nullptr);
            const double c = 2.0 * r * std::sin(rad(stepDeg) / 2.0);
            const Expectation e = expectationFor(row, g);
            const int shapeUsed = (!row.withAxis && row.shape == kMacroArcTowardAxis)  ? kMacroVerticalArc
                                  : (!row.withAxis && row.shape == kMacroArcAboutAxis) ? kMacroHorizontalArc
                                                                                      : row.shape;
            const bool lengthCoefficient = shapeUsed == kMacroHorizontalArc || shapeUsed == kMacroHorizontalArcAxis;
            const std::vector<Vec3> chords =
                expectedChords(e, c, rad(stepDeg), rad(endDeg), m->capacity, lengthCoefficient);
            ASSERT_EQ(m->count, static_cast<int>(chords.size()) + 1);
            ASSERT_GE(m->count, 3);
            const double tol = 1e-11 * r;
            Vec3 x = g.p;
            for (size_t j = 0; j < chords.size(); ++j) {
              x = add(x, chords[j]);
              EXPECT_NEAR(m->points[j + 1].x, x.x, tol) << j;
              EXPECT_NEAR(m->points[j + 1].y, x.y, tol) << j;
              EXPECT_NEAR(m->points[j + 1].z, x.z, tol) << j;
              EXPECT_NEAR(dist(m->points[j], m->points[j + 1]), c, tol) << j;
            }
            // Every vertex on one circle of radius r.
            const testsupport::RefCircle circle =
                testsupport::circleThrough(ref(m->points[0]), ref(m->points[1]), ref(m->points[2]));
            ASSERT_TRUE(circle.ok);
            EXPECT_NEAR(circle.radius, r, 1e-9 * r);
            const Vec3 centre{circle.centre.x, circle.centre.y, circle.centre.z};
            for (int k = 0; k < m->count; ++k) EXPECT_NEAR(dist(m->points[k], centre), r, 1e-9 * r) << k;

            const bool axisShape = row.withAxis && (row.shape == kMacroArcTowardAxis || row.shape == kMacroArcAboutAxis ||
                                                    row.shape == kMacroHorizontalArcAxis);
            const Vec3 wantAxis = axisShape ? g.axis : Vec3{0, 0, 1};
            EXPECT_EQ(m->toolAxis.x, wantAxis.x);
            EXPECT_EQ(m->toolAxis.y, wantAxis.y);
            EXPECT_EQ(m->toolAxis.z, wantAxis.z);
            if (lengthCoefficient) {
              // The arc's geometry: its centre is the circle's.
              EXPECT_EQ(m->shapeData.kind, 1);
              EXPECT_EQ(m->shapeData.radius, r);
              EXPECT_NEAR(m->shapeData.centre.x, centre.x, 1e-9 * r);
              EXPECT_NEAR(m->shapeData.centre.y, centre.y, 1e-9 * r);
              EXPECT_NEAR(m->shapeData.centre.z, g.p.z, 1e-12);
              EXPECT_EQ(m->shapeData.secondCurvePoint.x, m->points[m->count - 1].x);
              EXPECT_EQ(m->shapeData.firstCurvePoint.x, g.p.x);
            } else {
              EXPECT_EQ(m->shapeData.kind, 0);
            }
            macroFree(m);
            ++checked;
          }
        }
      }
    }
  }
  EXPECT_EQ(checked, 3 * 18 * 8);
}

TEST_F(MacroArcTest, QuarterArcOfTenDegreeSteps) {
  // r 5, step 10, e 0: the chord is 2 x 5 x sin 5 = 0.8715574; the first point
  // follows the second turn (20 degrees from the path direction toward the
  // axis), the last chord no longer points away from the path.
  MacroDef d = arcDef(kMacroArcTowardAxis, 5, 10, 0);
  const Vec3 axis{0, 0, 1};
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, &axis);
  ASSERT_NE(m, nullptr);
  EXPECT_NEAR(macroArcChord(5, rad(10)), 0.8715574, 1e-7);
  ASSERT_GE(m->count, 3);
  EXPECT_NEAR(m->points[1].x, 0.8715574 * std::cos(rad(20)), 1e-7);
  EXPECT_NEAR(m->points[1].z, 0.8715574 * std::sin(rad(20)), 1e-7);
  // Every chord but the last still points away from the path (the one at 90
  // degrees only up to rounding).
  for (int k = 1; k < m->count - 1; ++k) EXPECT_GT(m->points[k].x - m->points[k - 1].x, -1e-12) << k;
  EXPECT_LE(m->points[m->count - 1].x - m->points[m->count - 2].x, 1e-12);
  // 20 .. 90 or 100 degrees: eight or nine chords.
  EXPECT_TRUE(m->count == 9 || m->count == 10) << m->count;
  macroFree(m);
}

TEST_F(MacroArcTest, TurnSenseOfTheArcAboutTheAxisByPathId) {
  // Path id 1: an approach turns by +step per chord (toward unit(v x axis) =
  // -y here), a retract by -step (toward +y); id 0 turns as id 1.
  const Vec3 axis{0, 0, 1};
  struct Row {
    int type, id;
    double wantSign;  // sign of y of the second chord
  };
  for (const Row& row : std::vector<Row>{{kMacroApproach, 1, -1}, {kMacroRetract, 1, 1}, {kMacroApproach, 0, -1},
                                         {kMacroRetract, 0, 1},  {kMacroApproach, -1, 1}, {kMacroRetract, -1, -1}}) {
    MacroDef d = arcDef(kMacroArcAboutAxis, 5, 10, 0);
    MacroPath* m = macroCreate(row.type, {0, 0, 0}, {-1, 0, 0}, &d, row.id, nullptr, 0, &axis);
    ASSERT_NE(m, nullptr);
    ASSERT_GE(m->count, 3);
    EXPECT_GT(row.wantSign * m->points[1].y, 0.0) << row.type << " " << row.id;
    EXPECT_GT(row.wantSign * m->points[m->count - 1].y, 4.0) << row.type << " " << row.id;
    macroFree(m);
  }
}

TEST_F(MacroArcTest, DegenerateInputsAddNoPoint) {
  const Vec3 up{0, 0, 1};
  const Vec3 along{1, 0, 0};
  const Vec3 zero{0, 0, 0};
  struct Row {
    std::string name;
    int shape;
    double stepDeg;
    Vec3 q;
    const Vec3* axis;
  };
  const std::vector<Row> rows = {
      // Chord 0: 2 (1 - cos 0.1 degrees) is below 1e-5.
      {"chord 0, vertical arc", kMacroVerticalArc, 0.1, {-1, 0, 0}, nullptr},
      {"chord 0, horizontal arc", kMacroHorizontalArc, 0.1, {-1, 0, 0}, nullptr},
      {"chord 0, toward the axis", kMacroArcTowardAxis, 0.1, {-1, 0, 0}, &up},
      {"chord 0, about the axis", kMacroArcAboutAxis, 0.1, {-1, 0, 0}, &up},
      {"P on Q, toward the axis", kMacroArcTowardAxis, 10, {0, 0, 0}, &up},
      {"P on Q, about the axis", kMacroArcAboutAxis, 10, {5e-6, 0, 0}, &up},
      {"P on Q, horizontal", kMacroHorizontalArc, 10, {0, 0, 0}, nullptr},
      {"P on Q, vertical", kMacroVerticalArc, 10, {0, 0, 0}, nullptr},
      {"axis along the path, toward it", kMacroArcTowardAxis, 10, {-1, 0, 0}, &along},
      {"axis along the path, about it", kMacroArcAboutAxis, 10, {-1, 0, 0}, &along},
      {"zero axis, toward it", kMacroArcTowardAxis, 10, {-1, 0, 0}, &zero},
      {"Q straight below, horizontal", kMacroHorizontalArc, 10, {0, 0, -1}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MacroDef d = arcDef(row.shape, 5, row.stepDeg, 0);
    MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, row.q, &d, 1, nullptr, 0, row.axis);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 1);
    EXPECT_EQ(m->shapeData.kind, 0);
    macroFree(m);
  }
  // A vertical path end gives the vertical arc a straight line of length r.
  MacroDef d = arcDef(kMacroVerticalArc, 5, 10, 0);
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {0, 0, -2}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, 2);
  EXPECT_NEAR(m->points[1].z, 5.0, 1e-12);
  macroFree(m);
}

TEST_F(MacroArcTest, ArcStopsWhenTheMacroIsFull) {
  // A step of 350 degrees never turns far enough: capacity 2 + trunc(360 / 350) = 3.
  MacroDef d = arcDef(kMacroHorizontalArc, 5, 350, 0);
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->capacity, 3);
  EXPECT_EQ(m->count, 3);
  macroFree(m);
}

TEST_F(MacroArcTest, HorizontalArcWithAZeroAxisKeepsTheVertical) {
  const Vec3 zero{0, 0, 0};
  MacroDef d = arcDef(kMacroHorizontalArcAxis, 5, 10, 0);
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &d, 1, nullptr, 0, &zero);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->toolAxis.z, 1.0);
  EXPECT_GT(m->count, 2);
  macroFree(m);
}

TEST_F(MacroArcTest, ArcToTarget) {
  struct Row {
    std::string name;
    int type;
    bool withTarget;
    Vec3 target;
    int wantShape;
    Vec3 want;
  };
  const Vec3 p{1, 2, 3};
  const std::vector<Row> rows = {
      {"target above", kMacroRetract, true, {4, 5, 6}, kMacroArcToTarget, {4, 5, 6}},
      {"target below keeps P's height", kMacroApproach, true, {4, 5, -1}, kMacroArcToTarget, {4, 5, 3}},
      {"retract onto P becomes a line up", kMacroRetract, true, {1, 2, 3 + 5e-6}, kMacroLineUp, {1, 2, 3}},
      {"approach onto P", kMacroApproach, true, {1, 2, 3 + 5e-6}, kMacroArcToTarget, {1, 2, 3 + 5e-6}},
      {"no target", kMacroRetract, false, {}, kMacroArcToTarget, {1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MacroDef d = arcDef(kMacroArcToTarget, 5, 10, 0);
    MacroPath* m = macroCreate(row.type, p, {0, 2, 3}, &d, 1, nullptr, 0, row.withTarget ? &row.target : nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, row.wantShape);
    ASSERT_EQ(m->count, 2);
    EXPECT_EQ(m->points[1].x, row.want.x);
    EXPECT_EQ(m->points[1].y, row.want.y);
    EXPECT_EQ(m->points[1].z, row.want.z);
    macroFree(m);
  }
}

// A closed square path of side 10 through (0, 0), counter-clockwise, one point
// every `spacing` along it, at height z.
ToolPath* squarePath(double spacing, double z, double gap = 0.0) {
  ToolPath* path = pathCreate(200, 1);
  const Vec3 corners[] = {{0, 0, z}, {10, 0, z}, {10, 10, z}, {0, 10, z}, {0, 0, z}};
  for (int side = 0; side < 4; ++side) {
    const int n = static_cast<int>(std::lround(10.0 / spacing));
    for (int k = 0; k < n; ++k) {
      const double f = static_cast<double>(k) / n;
      pathAppend(path, 0.0, add(corners[side], mul(f, sub(corners[side + 1], corners[side]))), 0, {0, 0, 1}, 0);
    }
  }
  pathAppend(path, 0.0, {gap, 0, z}, 0, {0, 0, 1}, 0);
  return path;
}

// The point of the square at plan length s forward from (0, 0) (s wrapped to
// the perimeter 40), or backward when `backward`.
Vec3 squareAt(double s, bool backward, double z) {
  s = std::fmod(s, 40.0);
  if (s < 0) s += 40.0;
  if (backward) s = 40.0 - s;
  if (s <= 10) return {s, 0, z};
  if (s <= 20) return {10, s - 10, z};
  if (s <= 30) return {30 - s, 10, z};
  return {0, 40 - s, z};
}

TEST_F(MacroArcTest, ArcsOnAClosedPathFollowIt) {
  const Vec3 axis{0, 0, 1};
  // The path end (0, 0, 0) reached from (0, 1): the arcs leave toward -y.
  const Vec3 p{0, 0, 0}, q{0, 1, 0};
  for (double r : {5.0, 50.0}) {
    for (int type : {kMacroApproach, kMacroRetract}) {
      SCOPED_TRACE("r " + std::to_string(r) + " type " + std::to_string(type));
      ToolPath* square = squarePath(1.0, 0.0);
      // Shape 10: the vertical arc, its points moved onto the path in plan by
      // their plan distance from P.
      MacroDef plain = arcDef(kMacroVerticalArc, r, 7, 0);
      MacroPath* arc = macroCreate(type, p, q, &plain, 1, nullptr, 0, nullptr);
      MacroDef d = arcDef(kMacroVerticalArcClosed, r, 7, 0);
      MacroPath* m = macroCreate(type, p, q, &d, 1, square, 0, nullptr);
      ASSERT_NE(m, nullptr);
      ASSERT_NE(arc, nullptr);
      ASSERT_EQ(m->count, arc->count);
      for (int k = 1; k < m->count; ++k) {
        const double g = std::hypot(arc->points[k].x, arc->points[k].y);
        const Vec3 want = squareAt(g, type == kMacroApproach, arc->points[k].z);
        EXPECT_NEAR(m->points[k].x, want.x, 1e-9) << k;
        EXPECT_NEAR(m->points[k].y, want.y, 1e-9) << k;
        EXPECT_EQ(m->points[k].z, arc->points[k].z) << k;
      }
      macroFree(m);
      macroFree(arc);

      // Shape 27: the arc toward the axis; its part along -y runs along the
      // path, its part across rises along the tool axis.
      MacroDef towardDef = arcDef(kMacroArcTowardAxis, r, 7, 0);
      arc = macroCreate(type, p, q, &towardDef, 1, nullptr, 0, &axis);
      d = arcDef(kMacroArcTowardAxisClosed, r, 7, 0);
      m = macroCreate(type, p, q, &d, 1, square, 0, &axis);
      ASSERT_NE(m, nullptr);
      ASSERT_EQ(m->count, arc->count);
      for (int k = 1; k < m->count; ++k) {
        const double g = -arc->points[k].y;  // along unit(P - Q) = (0, -1, 0)
        const Vec3 want = add(squareAt(g, type == kMacroApproach, 0.0), mul(arc->points[k].z, axis));
        EXPECT_NEAR(m->points[k].x, want.x, 1e-9) << k;
        EXPECT_NEAR(m->points[k].y, want.y, 1e-9) << k;
        EXPECT_NEAR(m->points[k].z, want.z, 1e-9) << k;
      }
      macroFree(m);
      macroFree(arc);
      pathFree(square);
    }
  }
}

TEST_F(MacroArcTest, KeptPathOfTheClosedArcs) {
  const Vec3 axis{0, 0, 1};
  const Vec3 p{0, 0, 0}, q{0, 1, 0};
  ToolPath* square = squarePath(1.0, 0.0);
  // Shape 27 keeps a copy; shape 10 without a path then uses it.
  MacroDef d27 = arcDef(kMacroArcTowardAxisClosed, 5, 7, 0);
  macroFree(macroCreate(kMacroRetract, p, q, &d27, 1, square, 0, &axis));
  pathFree(square);
  ASSERT_NE(macroArcKeptPath(), nullptr);
  MacroDef d10 = arcDef(kMacroVerticalArcClosed, 5, 7, 0);
  MacroPath* m = macroCreate(kMacroRetract, p, q, &d10, 1, nullptr, 0, nullptr);
  MacroDef plain = arcDef(kMacroVerticalArc, 5, 7, 0);
  MacroPath* arc = macroCreate(kMacroRetract, p, q, &plain, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, arc->count);
  for (int k = 1; k < m->count; ++k) {
    const Vec3 want = squareAt(std::hypot(arc->points[k].x, arc->points[k].y), false, 0.0);
    EXPECT_NEAR(m->points[k].x, want.x, 1e-9) << k;
    EXPECT_NEAR(m->points[k].y, want.y, 1e-9) << k;
  }
  macroFree(arc);
  macroFree(m);
  // A run start forgets it: shape 10 without a path is the plain vertical arc.
  runResetAll();
  EXPECT_EQ(macroArcKeptPath(), nullptr);
  m = macroCreate(kMacroRetract, p, q, &d10, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_NEAR(m->points[1].y, -macroArcChord(5, rad(7)), 1e-12);
  EXPECT_EQ(m->points[1].x, 0.0);
  macroFree(m);
}

TEST_F(MacroArcTest, ClosedArcsOnOpenOrTinyPaths) {
  const Vec3 p{0, 0, 0}, q{0, 1, 0};
  // A path whose ends lie 1e-3 apart is not closed for shape 10: the plain arc.
  ToolPath* open = squarePath(1.0, 0.0, 1e-3);
  MacroDef plain = arcDef(kMacroVerticalArc, 5, 7, 0);
  MacroPath* arc = macroCreate(kMacroRetract, p, q, &plain, 1, nullptr, 0, nullptr);
  MacroDef d = arcDef(kMacroVerticalArcClosed, 5, 7, 0);
  MacroPath* m = macroCreate(kMacroRetract, p, q, &d, 1, open, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->count, arc->count);
  for (int k = 0; k < m->count; ++k) EXPECT_EQ(m->points[k].y, arc->points[k].y);
  macroFree(m);
  macroFree(arc);
  pathFree(open);

  // A closed path of perimeter under 1e-5: no wrap, the points go to its end.
  ToolPath* tiny = pathCreate(8, 1);
  for (const Vec3& v : {Vec3{0, 0, 0}, Vec3{1e-7, 0, 0}, Vec3{1e-7, 1e-7, 0}, Vec3{0, 0, 0}})
    pathAppend(tiny, 0.0, v, 0, {0, 0, 1}, 0);
  m = macroCreate(kMacroApproach, p, q, &d, 1, tiny, 0, nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_GT(m->count, 2);
  for (int k = 1; k < m->count; ++k) {
    EXPECT_TRUE(std::isfinite(m->points[k].x) && std::isfinite(m->points[k].y)) << k;
    EXPECT_LE(std::hypot(m->points[k].x, m->points[k].y), 2e-7) << k;
  }
  macroFree(m);
  pathFree(tiny);
}

}  // namespace
