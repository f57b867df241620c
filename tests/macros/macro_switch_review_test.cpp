// The switched-off macro facilities against this file's own constructions
// (tests/support/macro_switch_reference): exact point and segment distances
// to triangles, the forward ramp over closed polylines, B/C point axes up to
// the first corner and the free-target search over blocks on a floor, on
// random cases with their near-degenerate families (slivers, segments almost
// in a triangle's plane, coincident points, axes almost vertical, C across
// +-pi, coordinates near 1e5), and hostile values (NaN, infinity, P = Q).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "drop_model_fixture.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "macro_fixture.h"
#include "macros/link_macro_tri_checks.h"
#include "macros/macro_def.h"
#include "macros/macro_extras.h"
#include "macros/macro_path.h"
#include "macros/macro_ramp.h"
#include "macros/macro_user.h"
#include "support/macro_switch_reference.h"

namespace {

using droptest::box;
using droptest::floorBox;
using droptest::Scene;
using droptest::tri;
using droptest::operator+;
using macrotest::rad;
using switchref::V;

class MacroSwitchReview : public macrotest::RunFixture {};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

V ref(const Vec3& v) { return {v.x, v.y, v.z}; }

// ---- retract clearance distances ------------------------------------------

TEST_F(MacroSwitchReview, TriangleDistancesAgainstTheExactReference) {
  std::mt19937 rng(4601);
  std::uniform_real_distribution<double> u(-3, 3), unit(0, 1);
  int checked = 0;
  for (int scene = 0; scene < 60; ++scene) {
    const double shift = scene % 5 == 4 ? 1e5 : 0.0;  // far from the origin
    const Vec3 o{shift, -shift, shift};
    Vec3 a = vec3Add(o, {u(rng), u(rng), u(rng)}), b = vec3Add(o, {u(rng), u(rng), u(rng)}),
         c = vec3Add(o, {u(rng), u(rng), u(rng)});
    switch (scene % 6) {
      case 1:  // a sliver: c almost on the line a-b
        c = vec3Add(vec3Add(a, vec3Scale(unit(rng), vec3Sub(b, a))), {1e-7, -1e-7, 0});
        break;
      case 2:  // a needle: b almost on a
        b = vec3Add(a, {1e-6, 0, 1e-6});
        break;
      case 3:  // a face almost perpendicular to the tool axis (nearly level)
        c.z = a.z + 1e-6;
        b.z = a.z - 1e-6;
        break;
      default:
        break;
    }
    Scene s(kSurfKindTriangles, {tri(a, b, c)}, kToolBall, 1.0, 1.0, 0.01, 0.5);
    for (int k = 0; k < 12; ++k) {
      Vec3 p = vec3Add(o, {u(rng), u(rng), u(rng)}), q = vec3Add(o, {u(rng), u(rng), u(rng)});
      switch (k % 6) {
        case 1:  // a segment almost in the triangle's plane, through its inside
        {
          const Vec3 in = vec3Add(a, vec3Add(vec3Scale(0.3, vec3Sub(b, a)), vec3Scale(0.3, vec3Sub(c, a))));
          const Vec3 along = vec3Sub(b, a);
          const Vec3 n = vec3Cross(vec3Sub(b, a), vec3Sub(c, a));
          const double nl = vec3Length(n);
          const Vec3 tilt = nl > 0 ? vec3Scale(1e-7 / nl, n) : Vec3{0, 0, 1e-7};
          p = vec3Sub(in, vec3Add(along, tilt));
          q = vec3Add(in, vec3Add(along, tilt));
          break;
        }
        case 2:  // a point and a segment end on a vertex
          p = c;
          q = vec3Add(c, {0.5, 0.5, 0.5});
          break;
        case 3:  // a single point as a segment
          q = p;
          break;
        case 4:  // a segment ending on the face
          q = vec3Add(a, vec3Add(vec3Scale(0.2, vec3Sub(b, a)), vec3Scale(0.1, vec3Sub(c, a))));
          break;
        default:
          break;
      }
      SCOPED_TRACE(testing::Message() << "scene " << scene << " case " << k);
      const double scale = 1.0 + shift;
      const double wantPoint = switchref::pointTriangle(ref(p), ref(a), ref(b), ref(c));
      EXPECT_NEAR(linkMacroTriNearestDistance(s.model(), p), wantPoint, 1e-9 * scale);
      const double wantSeg = switchref::segmentTriangle(ref(p), ref(q), ref(a), ref(b), ref(c));
      EXPECT_NEAR(linkMacroTriSegmentDistance(s.model(), p, q), wantSeg, 1e-7 * scale);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 720);
}

TEST_F(MacroSwitchReview, NonFiniteRetractPositionsAreNeverClear) {
  fwtest::RecordTap tap{{0}};
  msgSetOutputContext(&tap.context);
  Scene s(kSurfKindTriangles, {tri({0, 0, 0}, {10, 0, 0}, {0, 10, 0})}, kToolBall, 1.0, 1.0, 0.01, 0.5);
  const Vec3 bad[] = {{kNaN, 0, 5}, {2, 2, kInf}, {-kInf, 1, 1}};
  for (const Vec3& p : bad) {
    SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
    EXPECT_EQ(linkMacroTriRetractPointClear(s.model(), p), 0);
    EXPECT_EQ(linkMacroTriRetractSegmentCheck(s.model(), {2, 2, 5}, p), -4);
    EXPECT_EQ(linkMacroTriRetractSegmentCheck(s.model(), p, {2, 2, 5}), -4);
    ToolPath* path = pathCreate(3, 0);
    pathAppend(path, 0, {2, 2, 5}, 0, {0, 0, 1}, 0);
    pathAppend(path, 1, p, 0, {0, 0, 1}, 0);
    pathAppend(path, 2, {2, 2, 6}, 0, {0, 0, 1}, 0);
    EXPECT_EQ(linkMacroTriRetractPathCut(s.model(), path), 1);
    pathFree(path);
  }
  size_t messages = 0;
  for (const std::string& l : tap.take())
    if (l.find("5501") != std::string::npos) ++messages;
  EXPECT_EQ(messages, 6u);
  msgSetOutputContext(nullptr);
}

// ---- the forward ramp over a closed path ----------------------------------

TEST_F(MacroSwitchReview, ClosedRampForwardAgainstTheUnrolledLaps) {
  std::mt19937 rng(4602);
  std::uniform_real_distribution<double> u(-5, 5), unit(0, 1);
  int compared = 0;
  for (int c = 0; c < 300; ++c) {
    const int n = 3 + static_cast<int>(unit(rng) * 7);
    const double shift = c % 7 == 6 ? 1e5 : 0.0;
    std::vector<Vec3> pts;
    for (int i = 0; i < n - 1; ++i) pts.push_back({shift + u(rng), shift + u(rng), u(rng)});
    if (c % 5 == 1 && n > 3) pts[2] = pts[1];                                      // a coincident pair
    if (c % 5 == 2) pts[1] = vec3Add(pts[0], {1e-7, 0, 0.5});                        // a tiny step in plan
    if (c % 5 == 3) pts[1] = {pts[0].x, pts[0].y, pts[0].z + 2};                    // a vertical step
    const Vec3 close = c % 3 == 0 ? vec3Add(pts[0], {0.05, -0.04, 0.02}) : pts[0];  // closed within 0.1
    pts.push_back(close);
    ToolPath* path = pathCreate(n, 1);
    for (int i = 0; i < n; ++i) pathAppend(path, i, pts[i], 0, {0, 0, 1}, 0);
    MacroDef def = macrotest::shapeDef(kMacroRampOnPath, 5);
    def.approachTilt = rad(2 + 80 * unit(rng));
    def.rampHeight = 0.1 + 6 * unit(rng);
    double lap = 0.0;
    for (int i = 1; i < n; ++i) lap += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    MacroPath* m = macroRampClosedForward(path, def);
    SCOPED_TRACE(testing::Message() << "case " << c);
    if (lap < 1e-5) {
      // No lap to walk: the ramp along the path from its first point.
      MacroPath* along = macroRampAlongPath(kMacroRampAlongPath, path, 0, def);
      ASSERT_EQ(m == nullptr, along == nullptr);
      for (int k = 0; m && k < m->count && k < along->count; ++k) EXPECT_EQ(m->points[k].z, along->points[k].z);
      macroFree(along);
      macroFree(m);
      pathFree(path);
      continue;
    }
    std::vector<V> rp;
    for (const Vec3& p : pts) rp.push_back(ref(p));
    const switchref::Ramp want = switchref::closedRampForward(rp, def.rampHeight, def.approachTilt);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->shape, kMacroRampAlongPath);
    if (!want.borderline) {
      ++compared;
      ASSERT_EQ(m->count, static_cast<int>(want.points.size()));
      const double tol = 1e-9 * (1.0 + shift);
      for (int k = 0; k < m->count; ++k) {
        EXPECT_NEAR(m->points[k].x, want.points[k].x, tol) << k;
        EXPECT_NEAR(m->points[k].y, want.points[k].y, tol) << k;
        EXPECT_NEAR(m->points[k].z, want.points[k].z, tol) << k;
      }
    }
    // The top lies the ramp height above the path at L.
    EXPECT_NEAR(m->points[m->count - 1].z - (want.points.back().z - def.rampHeight), def.rampHeight, 1e-6);
    macroFree(m);
    pathFree(path);
  }
  EXPECT_GT(compared, 250);
}

TEST_F(MacroSwitchReview, ClosedRampForwardHostileValues) {
  MacroDef def = macrotest::shapeDef(kMacroRampOnPath, 5);
  def.approachTilt = rad(30);
  def.rampHeight = 2;
  auto closed = [](std::vector<Vec3> pts) {
    ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()), 1);
    for (size_t i = 0; i < pts.size(); ++i) pathAppend(path, double(i), pts[i], 0, {0, 0, 1}, 0);
    return path;
  };
  struct Case {
    const char* name;
    std::vector<Vec3> pts;
    double height, tilt;
  } cases[] = {
      {"a NaN point", {{0, 0, 0}, {kNaN, 1, 0}, {1, 1, 0}, {0, 0, 0}}, 2, rad(30)},
      {"an infinite point", {{0, 0, 0}, {kInf, 1, 0}, {1, 1, 0}, {0, 0, 0}}, 2, rad(30)},
      {"a NaN height", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, kNaN, rad(30)},
      {"an infinite height", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, kInf, rad(30)},
      {"a NaN tilt", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 2, kNaN},
      {"a tilt of 90 degrees", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, 2, rad(90)},
      {"a lap of 2e-6", {{0, 0, 0}, {1e-6, 0, 0}, {1e-6, 1e-6, 0}, {0, 0, 0}}, 2, rad(30)},
      {"a negative height", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}}, -2, rad(30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolPath* path = closed(c.pts);
    def.rampHeight = c.height;
    def.approachTilt = c.tilt;
    MacroPath* m = macroRampClosedForward(path, def);
    if (m) {
      // Whatever comes out is finite.
      for (int k = 0; k < m->count; ++k) {
        EXPECT_TRUE(std::isfinite(m->points[k].x) && std::isfinite(m->points[k].y) && std::isfinite(m->points[k].z))
            << k;
      }
      EXPECT_LE(m->count, kMacroRampMaxPoints + 10);
    }
    macroFree(m);
    pathFree(path);
  }
}

// ---- B/C point axes -------------------------------------------------------

Vec3 axisAt(double bDeg, double cDeg) {
  const double b = rad(bDeg), c = rad(cDeg);
  return {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)};
}

TEST_F(MacroSwitchReview, PostAxesAgainstTheBCReference) {
  std::mt19937 rng(4603);
  std::uniform_real_distribution<double> unit(0, 1), u(-1, 1);
  const int shapes[] = {kMacroHorizontalArc, kMacroArcAboutAxis, kMacroArcTowardAxis, kMacroTiltedLine,
                        kMacroLineUp,        kMacroLineToTarget, kMacroLineAlongAxis, kMacroTurnedRaisedLine,
                        kMacroTurnedLineRight, kMacroTurnedLineAxisRight, kMacroUserFile, kMacroVerticalArc};
  auto plainShape = [](int s) { return s == 0 || s == 5 || s == 12 || s == 14 || s == 20 || s == 22 || s == 100; };
  int compared = 0;
  for (int c = 0; c < 400; ++c) {
    const int shape = shapes[c % 12];
    // Axes: ordinary, almost vertical (with and without a C of their own),
    // across C = +-pi, upside down.
    Vec3 ap, aq;
    switch ((c / 12) % 5) {
      case 0:
        ap = axisAt(80 * unit(rng), 360 * u(rng));
        aq = axisAt(80 * unit(rng), 360 * u(rng));
        break;
      case 1:
        ap = {3e-6, -2e-6, 1};  // no C of its own
        aq = axisAt(40 * unit(rng), 360 * u(rng));
        break;
      case 2:
        ap = axisAt(1e-2 * unit(rng) + 1e-3, 360 * u(rng));  // almost vertical, C still defined
        aq = axisAt(1e-2 * unit(rng) + 1e-3, 360 * u(rng));
        break;
      case 3:
        ap = axisAt(30 + 20 * unit(rng), 175 + 4.9 * unit(rng));
        aq = axisAt(30 + 20 * unit(rng), -175 - 4.9 * unit(rng));
        break;
      default:
        ap = axisAt(100 + 70 * unit(rng), 360 * u(rng));
        aq = axisAt(100 + 70 * unit(rng), 360 * u(rng));
        break;
    }
    const int n = 2 + static_cast<int>(unit(rng) * 8);
    std::vector<Vec3> pts{{0, 0, 0}};
    Vec3 dir{1, 0, 0};
    for (int k = 1; k < n; ++k) {
      const double turn = unit(rng) < 0.3 ? rad(40 + 100 * unit(rng)) : rad(30 * u(rng));
      dir = {std::cos(turn) * dir.x - std::sin(turn) * dir.y, std::sin(turn) * dir.x + std::cos(turn) * dir.y,
             0.3 * u(rng)};
      const double step = unit(rng) < 0.1 ? 0.0 : 0.1 + 3 * unit(rng);  // some coincident points
      pts.push_back(vec3Add(pts.back(), vec3Scale(step, dir)));
    }
    MacroPath* m = macroAlloc(kMacroRetract, shape, n + 2, false);
    for (const Vec3& p : pts) macroAppendPoint(m, p);
    const MacroStartRecord start{{0, 0, 0}, ap, {-1, 0, 0}, aq};
    SCOPED_TRACE(testing::Message() << "case " << c << " shape " << shape);
    ASSERT_EQ(macroPostAxes(m, start), 1);
    ASSERT_NE(m->pointAxes, nullptr);
    std::vector<V> rp;
    for (const Vec3& p : pts) rp.push_back(ref(p));
    bool borderline = false;
    const std::vector<V> want = switchref::postAxes(rp, ref(ap), ref(aq), plainShape(shape), &borderline);
    if (!borderline) {
      ++compared;
      for (int k = 0; k < n; ++k) {
        // A vertical axis within 1e-5 in sine may come out as (0, 0, +-1).
        const double tol = std::hypot(want[k].x, want[k].y) < 2e-5 ? 3e-5 : 1e-9;
        EXPECT_NEAR(m->pointAxes[k].x, want[k].x, tol) << k;
        EXPECT_NEAR(m->pointAxes[k].y, want[k].y, tol) << k;
        EXPECT_NEAR(m->pointAxes[k].z, want[k].z, tol) << k;
      }
    }
    macroFree(m);
  }
  EXPECT_GT(compared, 390);
}

// ---- the raise by (s / S)^2 -----------------------------------------------

TEST_F(MacroSwitchReview, RaiseWithATinyOrZeroPlanLength) {
  // Shape 20 along an axis 1e-7 off the vertical: the plan length S is under
  // 1e-5, so every point from 1 takes the whole raise (no 0 / 0).
  const Vec3 axis = vec3Scale(1.0 / std::sqrt(1.0 + 1e-14), Vec3{1e-7, 0, 1});
  struct Case {
    const char* name;
    Vec3 p, q;
    double radius;
    int points;
  } cases[] = {
      {"a plan length of 5e-7", {1, 2, 3}, {0, 2, 3}, 5, 2},
      {"P alone (P = Q)", {1, 2, 3}, {1, 2, 3}, 5, 1},
      {"huge coordinates", {1e5, -1e5, 1e5}, {1e5 - 1, -1e5, 1e5}, 5, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroDef def = macrotest::shapeDef(kMacroLineAlongAxis, c.radius);
    MacroDef copy = def;
    MacroPath* plain = macroCreate(kMacroRetract, c.p, c.q, &copy, 1, nullptr, 0, &axis);
    ASSERT_NE(plain, nullptr);
    ASSERT_EQ(plain->count, c.points);
    MacroSwitches sw = macroSwitchesInitial();
    sw.raise = 2.5;
    macroSwitchesSet(sw);
    copy = def;
    MacroPath* raised = macroCreate(kMacroRetract, c.p, c.q, &copy, 1, nullptr, 0, &axis);
    ASSERT_NE(raised, nullptr);
    ASSERT_EQ(raised->count, plain->count);
    EXPECT_EQ(raised->points[0].z, plain->points[0].z);
    for (int k = 1; k < raised->count; ++k) {
      EXPECT_TRUE(std::isfinite(raised->points[k].z));
      EXPECT_NEAR(raised->points[k].z, plain->points[k].z + 2.5, 1e-9 * (1 + std::fabs(c.p.z)));
      EXPECT_EQ(raised->points[k].x, plain->points[k].x);
    }
    EXPECT_EQ(macroSwitches().raise, 0.0);
    macroFree(plain);
    macroFree(raised);
  }
  // A NaN raise and arc lift change nothing.
  MacroSwitches sw = macroSwitchesInitial();
  sw.raise = kNaN;
  sw.retractArcLift = kNaN;
  macroSwitchesSet(sw);
  MacroDef def = macrotest::shapeDef(kMacroArcAboutAxis, 4);
  const Vec3 up{0, 0, 1};
  MacroPath* m = macroCreate(kMacroRetract, {0, 0, 0}, {-1, 0, 0}, &def, 1, nullptr, 0, &up);
  ASSERT_NE(m, nullptr);
  for (int k = 0; k < m->count; ++k) EXPECT_TRUE(std::isfinite(m->points[k].z)) << k;
  macroFree(m);
}

// ---- the free-target search -----------------------------------------------

// Random blocks around P = (0, 0, 1) (a ball of radius 1 on the floor), none
// within 1.3 of P. The expected target is the first turn, in the search's
// order, whose ball stands free (pass 1) or needs no more than the allowed
// lift (pass 2, then lifted), with the line from P to it on or above the
// blocks, all by the closed-form ball height. Candidates within 0.02 of a
// decision make the scene ambiguous and it is skipped.
TEST_F(MacroSwitchReview, UserTargetAgainstTheClosedFormSearch) {
  std::mt19937 rng(4604);
  std::uniform_real_distribution<double> unit(0, 1), u(-1, 1);
  const double tolerance = 1e-3;
  int compared = 0, found = 0;
  for (int c = 0; c < 40; ++c) {
    std::vector<switchref::Block> blocks;
    std::vector<liftref::Tri> mesh = floorBox();
    // Every eighth scene walls P in with a ring of tall blocks.
    const bool ring = c % 8 == 7;
    const int count = ring ? 12 : 1 + static_cast<int>(unit(rng) * 4);
    for (int b = 0; b < count; ++b) {
      const double a = ring ? b * 3.141592653589793 / 6 : 2 * 3.141592653589793 * unit(rng);
      const double d = ring ? 2.6 : 2.4 + 4 * unit(rng);
      const double cx = d * std::cos(a), cy = d * std::sin(a);
      const double hx = ring ? 0.9 : 0.3 + unit(rng), hy = ring ? 0.9 : 0.3 + unit(rng);
      const double top = !ring && unit(rng) < 0.4 ? 0.2 + 0.4 * unit(rng) : 3 + 5 * unit(rng);
      const switchref::Block blk{cx - hx, cy - hy, cx + hx, cy + hy, top};
      if (switchref::planDistance(blk, 0, 0) < 1.3) continue;
      blocks.push_back(blk);
      mesh = mesh + box(blk.x0, blk.y0, 0, blk.x1, blk.y1, blk.top);
    }
    const int side = (c % 5) - 2;  // -2 .. 2
    const double radius = 3 + 3 * unit(rng);
    const double allowed = c % 2 ? 0.0 : 0.8;
    const double liftValue = c % 3 == 0 ? 0.25 : 0.0;
    const double qa = 2 * 3.141592653589793 * unit(rng);
    const Vec3 p{0, 0, 1};
    const MacroStartRecord start{p, {0, 0, 1}, {-std::cos(qa), -std::sin(qa), 1}, {0, 0, 1}};

    // The reference search.
    const std::vector<double> turns = switchref::targetTurns(side);
    bool ambiguous = false, have = false;
    Vec3 want{};
    for (int pass = 0; pass < 2 && !have && !ambiguous; ++pass) {
      const double limit = pass == 0 ? 0.0 : allowed;
      for (double t : turns) {
        const double tx = radius * std::cos(qa + t), ty = radius * std::sin(qa + t);
        const double lift = switchref::ballCentreHeight(blocks, 1.0, tx, ty) - 1.0;
        if (lift > 1e-9 && std::fabs(lift - limit) < 0.02) ambiguous = true;
        if (lift > limit) continue;
        // The line from P (z 1) to the lifted target (z 1 + lift).
        double worst = -1e9;
        for (int i = 0; i <= 2000; ++i) {
          const double f = i / 2000.0;
          worst = std::max(worst, switchref::ballCentreHeight(blocks, 1.0, f * tx, f * ty) - (1.0 + f * lift));
        }
        if (worst > 1e-9 && std::fabs(worst - tolerance) < 0.02) ambiguous = true;
        if (worst > tolerance) continue;
        want = {tx, ty, 1.0 + lift + liftValue};
        have = true;
        break;
      }
      if (ambiguous) break;
    }
    if (ambiguous) continue;

    Scene s(kSurfKindTriangles, mesh, kToolBall, 1.0, 1.0, tolerance, 0.02);
    MacroUserEntry entry{};
    entry.enabled = 1;
    entry.allowedLift = allowed;
    entry.liftValue = liftValue;
    const MacroDef def = macrotest::shapeDef(kMacroLineToTarget, radius);
    SCOPED_TRACE(testing::Message() << "case " << c << " side " << side);
    Vec3 got{}, gotAxis{};
    const int r = linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, start, def, radius, side, &got, &gotAxis);
    ++compared;
    ASSERT_EQ(r, have ? 1 : 0);
    if (!have) continue;
    ++found;
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.z, want.z, 2 * tolerance);
    // The same at every team size.
    for (int threads : {1, 2, 8, 16}) {
      droptest::Threads team(threads);
      Vec3 again{}, againAxis{};
      ASSERT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, start, def, radius, side, &again,
                                    &againAxis),
                1);
      EXPECT_EQ(again.x, got.x);
      EXPECT_EQ(again.y, got.y);
      EXPECT_EQ(again.z, got.z);
    }
  }
  EXPECT_GT(compared, 25);
  EXPECT_GT(found, 15);
  EXPECT_LT(found, compared);  // some scenes leave no free target
}

// On a plane rising by s along u the ball's centre stands sqrt(1 + s^2) above
// it, so the line between two such positions lies on the centre plane. With
// the turns of side 0 (-pi/2 .. 1.561 about d) and d turned 0.0048 from u,
// every candidate lies uphill: none is free without a lift, and the second
// pass takes the first, -pi/2 from d, lifted by s R sin(0.0048) (plus the
// entry's lift value); a smaller allowed lift finds none.
TEST_F(MacroSwitchReview, UserTargetSecondPassOnARisingPlane) {
  struct Case {
    double slope, phi, radius, allowed, liftValue;
    int result;
  } cases[] = {
      {0.2, 0.0, 5.0, 0.8, 0.0, 1},     {0.4, 2.0, 4.0, 0.8, 0.3, 1},  {0.1, -2.5, 6.0, 0.05, 0.0, 1},
      {0.2, 1.0, 5.0, 0.001, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "slope " << c.slope << " phi " << c.phi);
    const Vec3 u{std::cos(c.phi), std::sin(c.phi), 0};
    auto planeAt = [&](double x, double y) { return c.slope * (x * u.x + y * u.y); };
    const Vec3 a{-40, -40, planeAt(-40, -40)}, b{40, -40, planeAt(40, -40)}, cc{40, 40, planeAt(40, 40)},
        d{-40, 40, planeAt(-40, 40)};
    Scene s(kSurfKindTriangles, {tri(a, b, cc), tri(a, cc, d)}, kToolBall, 1.0, 1.0, 1e-3, 0.05);
    const double lifted = std::sqrt(1 + c.slope * c.slope);
    const Vec3 p{0, 0, lifted};
    const double dAngle = c.phi + 0.0048;
    const MacroStartRecord start{p, {0, 0, 1}, {-std::cos(dAngle), -std::sin(dAngle), lifted}, {0, 0, 1}};
    MacroUserEntry entry{};
    entry.enabled = 1;
    entry.allowedLift = c.allowed;
    entry.liftValue = c.liftValue;
    const MacroDef def = macrotest::shapeDef(kMacroLineToTarget, c.radius);
    Vec3 t{}, tAxis{};
    ASSERT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, start, def, c.radius, 0, &t, &tAxis),
              c.result);
    if (c.result != 1) continue;
    const double ta = dAngle - 3.141592653589793 / 2;
    EXPECT_NEAR(t.x, c.radius * std::cos(ta), 1e-9);
    EXPECT_NEAR(t.y, c.radius * std::sin(ta), 1e-9);
    EXPECT_NEAR(t.z, lifted + planeAt(t.x, t.y) + c.liftValue, 2e-3);
    EXPECT_GT(planeAt(t.x, t.y), 1e-4);  // the target did need a lift
  }
}

// With the post-processing switch the axis at the target goes on linearly
// in B and C beyond P (the target lies the radius from P away from Q, at
// f = -R / |PQ| of the way from P to Q), B held within [0, pi]. On the floor
// alone the ball at the first candidate stands free whatever its axis.
TEST_F(MacroSwitchReview, UserTargetAxisExtrapolatesBAndC) {
  Scene s(kSurfKindTriangles, floorBox(), kToolBall, 1.0, 1.0, 1e-3, 0.25);
  std::mt19937 rng(4605);
  std::uniform_real_distribution<double> unit(0, 1), u(-1, 1);
  MacroSwitches sw = macroSwitchesInitial();
  sw.postAxes = 1;
  macroSwitchesSet(sw);
  MacroUserEntry entry{};
  entry.enabled = 1;
  for (int c = 0; c < 60; ++c) {
    Vec3 ap, aq;
    switch (c % 4) {
      case 0:
        ap = axisAt(30 * unit(rng), 360 * u(rng));
        aq = axisAt(30 * unit(rng), 360 * u(rng));
        break;
      case 1:  // across C = +-pi
        ap = axisAt(10 + 20 * unit(rng), 178 + 2 * unit(rng));
        aq = axisAt(10 + 20 * unit(rng), -178 - 2 * unit(rng));
        break;
      case 2:  // P's axis vertical: it takes Q's C
        ap = {0, 0, 1};
        aq = axisAt(5 + 25 * unit(rng), 360 * u(rng));
        break;
      default:  // almost vertical, C of its own
        ap = axisAt(1e-3 * (1 + unit(rng)), 360 * u(rng));
        aq = axisAt(1e-3 * (1 + unit(rng)), 360 * u(rng));
        break;
    }
    // |PQ| at least R: B stays within 60 degrees, where the ball's shank clears the floor.
    const double radius = 3 + 3 * unit(rng), pq = radius * (1 + unit(rng)), qa = 6.283185307179586 * unit(rng);
    const Vec3 p{0, 0, 1};
    const MacroStartRecord start{p, ap, {-pq * std::cos(qa), -pq * std::sin(qa), 1}, aq};
    const MacroDef def = macrotest::shapeDef(kMacroLineToTarget, radius);
    SCOPED_TRACE(testing::Message() << "case " << c);
    Vec3 t{}, tAxis{};
    ASSERT_EQ(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, start, def, radius, 1, &t, &tAxis), 1);
    EXPECT_NEAR(t.x, radius * std::cos(qa), 1e-9);
    EXPECT_NEAR(t.y, radius * std::sin(qa), 1e-9);
    double b0, c0, b1, c1;
    bool h0, h1;
    switchref::anglesOf(ref(ap), &b0, &c0, &h0);
    switchref::anglesOf(ref(aq), &b1, &c1, &h1);
    if (!h0) c0 = c1;
    if (!h1) c1 = c0;
    c1 -= std::round((c1 - c0) / 6.283185307179586) * 6.283185307179586;
    const double f = -radius / pq;
    const double b = std::min(3.141592653589793, std::max(0.0, b0 + f * (b1 - b0)));
    const V want = switchref::axisOf(b, c0 + f * (c1 - c0));
    const double tol = std::sin(b) < 2e-5 ? 3e-5 : 1e-9;
    EXPECT_NEAR(tAxis.x, want.x, tol);
    EXPECT_NEAR(tAxis.y, want.y, tol);
    EXPECT_NEAR(tAxis.z, want.z, tol);
  }
}

TEST_F(MacroSwitchReview, UserTargetAndBuildOnHostileStarts) {
  Scene s(kSurfKindTriangles, floorBox() + box(2, -10, 0, 20, 10, 20), kToolBall, 1.0, 1.0, 1e-3, 0.25);
  MacroUserEntry entry{};
  entry.enabled = 1;
  entry.allowedLift = 0.5;
  const MacroDef def = macrotest::shapeDef(kMacroLineToTarget, 5);
  struct Case {
    const char* name;
    MacroStartRecord start;
    double radius;
  } cases[] = {
      {"a NaN radius", {{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}}, kNaN},
      {"an infinite radius", {{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}}, kInf},
      {"a NaN P", {{kNaN, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}}, 5},
      {"a NaN axis", {{0, 0, 1}, {kNaN, 0, 1}, {-1, 0, 1}, {0, 0, 1}}, 5},
      {"an infinite Q", {{0, 0, 1}, {0, 0, 1}, {-kInf, 0, 1}, {0, 0, 1}}, 5},
      {"P = Q", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}, 5},
  };
  for (const Case& c : cases) {
    for (int side : {-1, 0, 1}) {
      SCOPED_TRACE(testing::Message() << c.name << " side " << side);
      Vec3 t{}, tAxis{};
      // No target is reported found from a non-finite start.
      EXPECT_NE(linkMacroUserTarget(s.model(), nullptr, kMacroRetract, entry, c.start, def, c.radius, side, &t, &tAxis),
                1);
    }
  }
  // The model test passes no macro with a non-finite point.
  const Vec3 badPoints[] = {{kNaN, 0, 1}, {0, kInf, 1}, {0, 0, kNaN}};
  for (const Vec3& bad : badPoints) {
    for (int at = 0; at < 3; ++at) {
      SCOPED_TRACE(testing::Message() << "bad point at " << at);
      MacroPath* m = macroAlloc(kMacroRetract, kMacroLineToTarget, 3, false);
      const Vec3 good[] = {{-5, 0, 1}, {-6, 0, 1}, {-7, 0, 1}};
      for (int k = 0; k < 3; ++k) macroAppendPoint(m, k == at ? bad : good[k]);
      EXPECT_EQ(linkMacroUserModelTest(m, s.model(), 0), 0);
      macroFree(m);
    }
  }
  // A line too long to sample at the model's step within the sample bound is
  // not passed on coarser samples: a block it crosses between them, or none.
  // Sampled 1e5 times, a line of 5e5 would be tested every 5, passing a wall
  // 0.2 thick between two samples.
  Scene thin(kSurfKindTriangles, box(-6e5, -40, -5, 6e5, 40, 0) + box(250002.4, -10, 0, 250002.6, 10, 20), kToolBall,
             1.0, 1.0, 1e-3, 0.25);
  for (const double end : {5e5, -5e5}) {
    SCOPED_TRACE(end);
    MacroPath* m = macroAlloc(kMacroRetract, kMacroLineToTarget, 2, false);
    macroAppendPoint(m, {0, 0, 1});
    macroAppendPoint(m, {end, 0, 1});
    EXPECT_EQ(linkMacroUserModelTest(m, thin.model(), 0), 0);
    macroFree(m);
  }
  // Huge coordinates: the same turn as at the origin.
  const Vec3 far{1e5, -1e5, 0};
  std::vector<liftref::Tri> mesh = box(far.x - 40, far.y - 40, -5, far.x + 40, far.y + 40, 0) +
                                   box(far.x + 2, far.y - 10, 0, far.x + 20, far.y + 10, 20);
  Scene farScene(kSurfKindTriangles, mesh, kToolBall, 1.0, 1.0, 1e-3, 0.25);
  const MacroStartRecord start{{far.x, far.y, 1}, {0, 0, 1}, {far.x - 1, far.y, 1}, {0, 0, 1}};
  Vec3 t{}, tAxis{};
  ASSERT_EQ(linkMacroUserTarget(farScene.model(), nullptr, kMacroRetract, entry, start, def, 5, 1, &t, &tAxis), 1);
  const double a = 16 * 0.087;
  EXPECT_NEAR(t.x - far.x, 5 * std::cos(a), 1e-6);
  EXPECT_NEAR(t.y - far.y, 5 * std::sin(a), 1e-6);
}

// The user build puts the keep-start mode and the arc radius back on every
// return (a target by line, by arc, none) and a second build equals the first.
TEST_F(MacroSwitchReview, UserBuildRestoresItsValuesAndRepeats) {
  const MacroStartRecord start{{0, 0, 1}, {0, 0, 1}, {-1, 0, 1}, {0, 0, 1}};
  const auto walls = box(2, -20, 0, 20, 20, 20) + box(-20, -20, 0, -2, 20, 20) + box(-20, 2, 0, 20, 20, 20) +
                     box(-20, -20, 0, 20, -2, 20);
  Scene open(kSurfKindTriangles, floorBox() + box(2, -10, 0, 20, 10, 20), kToolBall, 1.0, 1.0, 1e-3, 0.25);
  Scene walled(kSurfKindTriangles, floorBox() + walls, kToolBall, 1.0, 1.0, 1e-3, 0.25);
  struct Case {
    const char* name;
    Scene* scene;
    int16_t arcFlag;
    int type;
    int shape;
  } cases[] = {
      {"line", &open, 0, kMacroRetract, kMacroLineToTarget},
      {"arc", &open, 1, kMacroRetract, kMacroArcToTarget},
      {"no target: retract up", &walled, 1, kMacroRetract, kMacroLineUp},
      {"no target: approach ramp", &walled, 0, kMacroApproach, kMacroRampAlongPathAxis},
  };
  ToolPath* path = pathCreate(11, 1);
  for (int i = 0; i <= 10; ++i) pathAppend(path, i, {0.1 * i, 0, 1}, 0, {0, 0, 1}, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MacroUserEntry table[2] = {};
    table[0].enabled = table[1].enabled = 1;
    table[0].arcFlag = table[1].arcFlag = c.arcFlag;
    MacroSwitches sw = macroSwitchesInitial();
    sw.userTable = table;
    macroSwitchesSet(sw);
    macroSetKeepStartMode(0);
    macroSetArcToTargetRadius(7.5);
    MacroDef def = macrotest::shapeDef(kMacroLineAlongAxis, 5);
    def.rampHeight = 0.01;
    const MacroDef before = def;
    MacroPath* first = linkMacroBuild(c.scene->model(), nullptr, c.type, start, def, 1, path, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->shape, c.shape);
    EXPECT_EQ(macroKeepStartMode(), 0);
    EXPECT_EQ(macroArcToTargetRadius(), 7.5);
    EXPECT_EQ(def.approachShape, before.approachShape);
    EXPECT_EQ(def.retractRadius, before.retractRadius);
    MacroPath* second = linkMacroBuild(c.scene->model(), nullptr, c.type, start, def, 1, path, 0);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(second->count, first->count);
    for (int k = 0; k < first->count; ++k) {
      EXPECT_EQ(second->points[k].x, first->points[k].x);
      EXPECT_EQ(second->points[k].y, first->points[k].y);
      EXPECT_EQ(second->points[k].z, first->points[k].z);
    }
    macroFree(first);
    macroFree(second);
  }
  pathFree(path);
}

// ---- the helix circle on a model ------------------------------------------

// A ball of radius 1 at P = (0, 0, 1) beside a block of top 0.5 whose face
// lies at x = 3.5: the circle of radius 3 passes 0.5 from the face, where the
// ball's centre stands at 0.5 + sqrt(1 - 0.25) = 1.366, 0.366 above P.
TEST_F(MacroSwitchReview, HelixCircleAgainstTheBallHeight) {
  Scene s(kSurfKindTriangles, floorBox() + box(3.5, -1, 0, 6, 1, 0.5), kToolBall, 1.0, 1.0, 1e-3, 0.25);
  MacroDef def = macroDefInitial();
  def.helixRadius = 3;
  def.angleStep = rad(5);
  const double rise = 0.5 + std::sqrt(0.75) - 1.0;
  struct Case {
    double testDistance;
    int shape;
  } cases[] = {{0.0, kMacroRampAlongPath}, {rise - 0.1 - 0.01, kMacroRampAlongPath}, {rise - 0.1 + 0.01, kMacroHelix}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.testDistance);
    EXPECT_EQ(macroHelixCircle({0, 0, 1}, def, s.model(), c.testDistance), c.shape);
  }
  // A circle missing the block keeps the helix.
  def.helixRadius = 1.5;
  EXPECT_EQ(macroHelixCircle({0, 0, 1}, def, s.model(), 0.0), kMacroHelix);
  // Non-finite values form no circle.
  def.helixRadius = kNaN;
  EXPECT_EQ(macroHelixCircle({0, 0, 1}, def, s.model(), 0.0), -1);
  def.helixRadius = kInf;
  EXPECT_EQ(macroHelixCircle({0, 0, 1}, def, s.model(), 0.0), -1);
  def.helixRadius = 3;
  EXPECT_EQ(macroHelixCircle({kNaN, 0, 1}, def, s.model(), 0.0), -1);
  EXPECT_EQ(macroHelixCircle({0, 0, kInf}, def, s.model(), 0.0), -1);
  EXPECT_EQ(macroHelixCircle({0, 0, 1}, def, s.model(), kNaN), -1);
}

// ---- per-run reset ---------------------------------------------------------

TEST_F(MacroSwitchReview, RunStartPutsEverySwitchBack) {
  const MacroUserEntry table[2] = {};
  MacroSwitches sw = macroSwitchesInitial();
  sw.userTable = table;
  sw.keepDirection = 1;
  sw.rotateRetract[0] = 1;
  sw.postAxes = 1;
  sw.extraPoint = 1;
  sw.extraOffset[1] = {1, 2, 3, {}};
  sw.approachOffset = sw.retractOffset = 1;
  sw.raise = 2;
  sw.shape13Variant = 1;
  sw.approachArcLift = sw.retractArcLift = 1;
  sw.feedPending = sw.spindlePending = 1;
  macroSwitchesSet(sw);
  macroSetKeepStartMode(2);
  macroSetArcToTargetRadius(-5);
  macroNoteSideDirection({0, 1, 0});
  runResetAll();
  const MacroSwitches& now = macroSwitches();
  EXPECT_EQ(now.userTable, nullptr);
  EXPECT_EQ(now.keepDirection | now.rotateRetract[0] | now.rotateRetract[1] | now.postAxes | now.extraPoint |
                now.extraOffset[1].dx | now.extraOffset[1].dz | now.shape13Variant | now.feedPending |
                now.spindlePending,
            0);
  EXPECT_EQ(now.approachOffset + now.retractOffset + now.raise + now.approachArcLift + now.retractArcLift, 0.0);
  EXPECT_EQ(macroKeepStartMode(), 0);
  EXPECT_EQ(macroArcToTargetRadius(), 0.0);
  const Vec3 side = macroSideDirection();
  EXPECT_EQ(side.x + side.y + side.z, 0.0);
}

}  // namespace
