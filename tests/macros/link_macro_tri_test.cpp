// The triangle-model macro generator on STL box parts loaded as triangle
// models (kind 3): the box [-20, 20]^2 x [-10, 0] under a ball of radius 5
// whose reference point is its centre (it rests at z = 5), with a ridge across
// y in [4, 6] up to z = 2 where the ball must rise to z = 7. Hand-made paths
// go through the link output hooks into a capture; expected writes are worked
// by hand (line-up macros by their radius, the approach from the clearance
// plane 100 down to the safety distance 5); every written move of the dropped
// macros and infeeds is sampled against the independent capsule distance of
// tests/support.
#include "macros/link_macro_tri_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace tritest;

// ---- runs, approaches, retracts -------------------------------------------------------------------

// One path of two runs 5 apart and a second path 150 away, line-up macros of
// radius 5: the first approach comes down from the clearance plane to the
// safety distance above the macro's top and feeds down; the near run is linked
// straight (along the flat box: only its start is written, no retract, no
// approach); the far path gets the pending retract, the link over the plane
// and its approach; the block ends once per path call; the finish writes the
// last retract and ends the block. Without an approach radius the run start
// is reached by the link itself (approach shape 20 makes no macro).
TEST_F(TriGenerator, RunsLinksAndTheFinishRetract) {
  triangles({centreBox()});
  struct Case {
    const char* what;
    std::vector<std::vector<Pt>> paths;
    double approachRadius;
    int16_t approachShape;
    std::vector<int> results;
    std::vector<Written> expected;
    std::vector<std::string> blocks;
  } cases[] = {
      {"two runs 5 apart, then a path 150 away",
       {{{0, {0, 0, kRest}}, {0, {10, 0, kRest}}, {2, {12, 0, 30}}, {0, {15, 0, kRest}}, {0, {18, 0, kRest}}},
        {{0, {-15, 150, kRest}}, {0, {-10, 150, kRest}}}},
       5, kMacroLineUp, {1, 1, 0},
       {R(0, 0, 100), R(0, 0, 15), F(0, 0, 10), F(0, 0, kRest), F(10, 0, kRest), F(15, 0, kRest), F(18, 0, kRest),
        F(18, 0, 10), R(18, 0, 100), R(-15, 150, 100), R(-15, 150, 15), F(-15, 150, 10), F(-15, 150, kRest),
        F(-10, 150, kRest), F(-10, 150, 10)},
       {"end@7", "end@14", "end@15"}},
      {"approach radius 0 with shape 20: the link reaches the run",
       {{{0, {0, 0, kRest}}, {0, {10, 0, kRest}}}},
       0, kMacroLineAlongAxis, {1, 0},
       {R(0, 0, 100), R(0, 0, 10), F(0, 0, kRest), F(10, 0, kRest), F(10, 0, 10)},
       {"end@4", "end@5"}},
      {"a single point before a link point is no run; the block still ends",
       {{{0, {0, 0, kRest}}, {2, {0, 0, 30}}}},
       5, kMacroLineUp, {0, 0},
       {},
       {"end@0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    linkMacroTriResetRun();
    linkOutputResetRun();
    linkSetOutputHooks(capturePoint, captureBegin, captureEnd);
    linkSetAxisHook(captureAxis);
    cap() = Capture{};
    settings.macroDef.approachShape = c.approachShape;
    settings.macroDef.retractShape = kMacroLineUp;
    settings.macroDef.approachRadius = c.approachRadius;
    settings.macroDef.retractRadius = 5;
    std::vector<int> results;
    for (const auto& pts : c.paths) {
      ToolPath* p = makePath(pts, 1);
      results.push_back(linkMacroTriOutputPath(p, &settings, &part));
      pathFree(p);
    }
    results.push_back(linkMacroTriFinish(&settings, &part));
    EXPECT_EQ(results, c.results);
    expectWritten(c.expected, 2e-5);  // a dropped infeed ends within 1e-5 of its guide's end
    EXPECT_EQ(cap().blocks, c.blocks);
    EXPECT_EQ(linkMacroTriState().pendingRetract, 0);
  }
}

// A collision stretch (kind 10) is dumped as auxiliary points on channel 36
// (3103 first, 3113 next, z lowered by the tip offset 0.5): from the point
// before it through the stretch and the cutting point after it; the run
// after it starts at that point and is approached although it lies next to
// the last output point, and so is the next run of the path. A stretch that
// ends the path is dumped from the point before it and nothing follows.
TEST_F(TriGenerator, CollisionStretchesAreDumpedAndLaterRunsApproached) {
  triangles({centreBox()});
  tool.tipOffset = 0.5;
  settings.macroDef.approachShape = kMacroLineUp;
  settings.macroDef.retractShape = kMacroLineUp;
  settings.macroDef.approachRadius = 5;
  settings.macroDef.retractRadius = 5;
  const double z = kRest + 1;
  ToolPath* path = makePath({{0, {0, 0, z}},
                             {0, {2, 0, z}},
                             {10, {4, 0, z}},
                             {10, {6, 0, z}},
                             {0, {8, 0, z}},
                             {0, {10, 0, z}},
                             {2, {11, 0, 30}},
                             {0, {12, 0, z}},
                             {0, {14, 0, z}}},
                            1);
  EXPECT_EQ(linkMacroTriOutputPath(path, &settings, &part), 1);
  pathFree(path);
  take();
  const std::vector<std::string> aux = lines("36: ");
  const double zl = z - 0.5;
  auto num = [](double v) {
    char b[32];
    snprintf(b, sizeof b, "%g", v);
    return std::string(b);
  };
  const std::vector<std::string> wantAux = {
      "36: 3103 firstPoint x=2 y=0 z=" + num(zl), "36: 3113 nextPoint x=4 y=0 z=" + num(zl),
      "36: 3113 nextPoint x=6 y=0 z=" + num(zl), "36: 3113 nextPoint x=8 y=0 z=" + num(zl)};
  EXPECT_EQ(aux, wantAux);
  // Written: the first run (approach from the plane, 0 -> 2), its retract,
  // the run from 8 with its approach over the plane, its retract, the run
  // from 12 approached in the same way.
  expectWritten({R(0, 0, 100), R(0, 0, z + 10), F(0, 0, z + 5), F(0, 0, z), F(2, 0, z), F(2, 0, z + 5),
                 R(2, 0, 100), R(8, 0, 100), R(8, 0, z + 10), F(8, 0, z + 5), F(8, 0, z), F(10, 0, z),
                 F(10, 0, z + 5), R(10, 0, 100), R(12, 0, 100), R(12, 0, z + 10), F(12, 0, z + 5), F(12, 0, z),
                 F(14, 0, z)});

  // A stretch at the path end.
  taken.clear();
  cap().points.clear();
  linkMacroTriResetRun();
  ToolPath* tail = makePath({{0, {0, 0, z}}, {0, {2, 0, z}}, {10, {4, 0, z}}, {10, {6, 0, z}}}, 1);
  EXPECT_EQ(linkMacroTriOutputPath(tail, &settings, &part), 1);
  pathFree(tail);
  take();
  EXPECT_EQ(lines("36: "), (std::vector<std::string>{"36: 3103 firstPoint x=2 y=0 z=" + num(zl),
                                                       "36: 3113 nextPoint x=4 y=0 z=" + num(zl),
                                                       "36: 3113 nextPoint x=6 y=0 z=" + num(zl)}));
  EXPECT_EQ(linkMacroTriState().pendingRetract, 1);
  EXPECT_EQ(linkMacroTriState().pendingEnd.x, 2.0);
}

// ---- tested macros ------------------------------------------------------------------------------

// A sideways approach over the ridge is dropped onto the model: it starts at
// its far end raised by the start distance, rises over the ridge to 7 and
// ends on the run's start; every written move keeps the ball clear. Shapes
// 0, 8 and 28 and a vertical line along the axis go out as built; an empty
// drop (the macro outside the model) goes out as built with message 763.
TEST_F(TriGenerator, TestedMacrosDropOntoTheModel) {
  triangles({centreBox(), ridge()});
  HandMacro approach(kMacroApproach, kMacroSidewaysLine, {{0, 0, kRest}, {0, 12, kRest}}, 3);
  startAt({0, 0, 100});
  EXPECT_EQ(linkMacroTriOutputMacroTested(&approach.m, &settings, &part, -1), 0);
  ASSERT_GE(cap().points.size(), 3u);
  const Written first = cap().points.front(), last = cap().points.back();
  EXPECT_NEAR(first.point.y, 12, 1e-9);
  EXPECT_NEAR(first.point.z, kRest + 3, 1e-9);
  EXPECT_NEAR(last.point.y, 0, 2e-5);
  EXPECT_NEAR(last.point.z, kRest, 1e-4);
  EXPECT_NEAR(highest(1), kOverRidge, 0.02);
  EXPECT_GE(smallestClearance(cap().points, 1, mesh), kR - 0.02);
  take();
  EXPECT_TRUE(lines("763").empty());

  // Shapes 3, 22 and 23 drop with a radius reduction of d / 2 (d = 0.005 x
  // the radius 5, at most twice the tolerance 0.008): the path stays clear
  // within it, and the reduction is off again afterwards for each of them.
  for (int shape : {kMacroHorizontalArc, kMacroTurnedLineAxisRight, kMacroHorizontalArcAxis}) {
    SCOPED_TRACE(shape);
    HandMacro turned(kMacroRetract, shape, {{0, 0, kRest}, {0, 12, kRest}});
    startAt({0, 0, kRest});
    EXPECT_EQ(linkMacroTriOutputMacroTested(&turned.m, &settings, &part, -1), 0);
    EXPECT_NEAR(highest(), kOverRidge, 0.02);
    cap().points.insert(cap().points.begin(), Written{{0, 0, kRest}, {0, 0, 1}, 1});
    EXPECT_GE(smallestClearance(cap().points, 0, mesh), kR - 0.0125 - 0.02);
    EXPECT_EQ(surfCalcSettings()->radiusReductionOn, 0);
  }

  // As built.
  struct Case {
    const char* what;
    HandMacro macro;
    std::vector<Written> expected;
    size_t messages;
  } cases[] = {
      {"line up", HandMacro(kMacroRetract, kMacroLineUp, {{0, 0, kRest}, {0, 0, kRest + 5}}),
       {F(0, 0, kRest + 5)}, 0},
      {"vertical line along the axis",
       HandMacro(kMacroRetract, kMacroLineAlongAxis, {{0, 0, kRest}, {0, 0, kRest + 4}}), {F(0, 0, kRest + 4)}, 0},
      {"ramp along the path", HandMacro(kMacroRetract, kMacroRampAlongPath, {{0, 0, kRest}, {3, 0, kRest + 1}}),
       {F(3, 0, kRest + 1)}, 0},
      {"beside the model: the drop keeps the macro's height",
       HandMacro(kMacroRetract, kMacroSidewaysLine, {{100, 100, kRest}, {100, 110, kRest}}),
       {F(100, 110, kRest)}, 0},
      {"a single point: no guide, message 763 and the macro as built (nothing new to write)",
       HandMacro(kMacroRetract, kMacroSidewaysLine, {{0, 0, kRest}}), {}, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    taken.clear();
    startAt(c.macro.pts[0]);
    EXPECT_EQ(linkMacroTriOutputMacroTested(&c.macro.m, &settings, &part, -1), 0);
    expectWritten(c.expected, 2e-5);
    take();
    EXPECT_EQ(lines("763").size(), c.messages);
  }
}

// The holder check empties the tested path of a macro beside a wall that the
// holder (radius 15, 50 above the tip) meets: -2, nothing written. A failing
// writer gives -3.
TEST_F(TriGenerator, HolderEmptiedMacroAndWriterFailure) {
  const Box wall{{12, -30, -10}, {30, 30, 200}};
  triangles({centreBox(), wall});
  toolAsmFree();
  ASSERT_EQ(toolAsmSetupTool(&part, &settings.holderDims, 0.001, 0.0), 1);
  ZMap zmap{};
  HandMacro retract(kMacroRetract, kMacroSidewaysLine, {{0, 0, kRest}, {0, -10, kRest}});
  settings.zMap = &zmap;
  startAt({0, 0, kRest});
  EXPECT_EQ(linkMacroTriOutputMacroTested(&retract.m, &settings, &part, -1), -2);
  EXPECT_TRUE(cap().points.empty());
  settings.zMap = nullptr;
  cap().failFrom = 0;
  EXPECT_EQ(linkMacroTriOutputMacroTested(&retract.m, &settings, &part, -1), -3);
  cap().failFrom = -1;
}

// ---- links to a point ---------------------------------------------------------------------------

// Near links over a low ridge (top 0.5: the ball rises to 5.5, within the
// model's step 1 of the guide): the straight guide dropped onto the model
// (mark 114) comes down onto the target; with *CONNECT_SMOOTH the smooth
// guide goes first (mark 113); a post where the smooth guide swings out lifts
// it far above its guide, so the straight guide follows (mark 114). Over the
// ridge of top 2 the rise exceeds the step: no guide passes and the link is
// routed over the plane. Every written move keeps the ball clear; the guide
// vertex setting, the check pass and the radius reduction are back as they
// were.
TEST_F(TriGenerator, NearLinksSmoothThenStraightThenRoute) {
  // Leaving along +x, arriving along -x: the smooth guide swings out to x = 10.
  const Vec3 from{0, -10, kRest}, previous{-2, -10, kRest}, target{0, 10, kRest}, next{-2, 10, kRest};
  const Box low{{-20, 4, 0}, {20, 6, 0.5}};
  // Where the smooth guide swings furthest from the chord.
  GuideCurve* smooth = curveLinkGuide(from, previous, target, next, 0);
  ASSERT_NE(smooth, nullptr);
  const Vec3 u = vec3Scale(1.0 / vec3Distance(from, target), vec3Sub(target, from));
  Vec3 far{};
  double off = -1;
  for (int k = 0; k < smooth->count; ++k) {
    const Vec3 g{smooth->points[k].x, smooth->points[k].y, 0};
    const Vec3 d = vec3Sub(g, Vec3{from.x, from.y, 0});
    const double o = vec3Length(vec3Sub(d, vec3Scale(vec3Dot(d, u), u)));
    if (o > off) off = o, far = g;
  }
  guideCurveListFree(smooth);
  struct Case {
    const char* what;
    Box ridge;
    bool post;
    int16_t smoothConnect;
    const char* mark;  // null: routed
    double top;
  } cases[] = {
      {"straight", low, false, 1, "code=114", kRest + 0.5},
      {"smooth", low, false, 2, "code=113", kRest + 0.5},
      {"smooth blocked by a post: straight", low, true, 2, "code=114", kRest + 0.5},
      {"over the high ridge: routed", ridge(), false, 1, nullptr, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Box> boxes = {centreBox(), c.ridge};
    // A post of 1 x 1 where the smooth guide swings out, more than 6 from the
    // chord so that the straight guide's ball misses it.
    if (c.post) {
      ASSERT_GT(off, kR + 1.0);
      boxes.push_back(Box{{far.x - 0.5, far.y - 0.5, 0}, {far.x + 0.5, far.y + 0.5, 20}});
    }
    triangles(boxes);
    settings.smoothConnect = c.smoothConnect;
    linkMacroTriResetRun();
    taken.clear();
    ASSERT_EQ(linkMacroTriOutputPointAxis(previous, {0, 0, 1}, 1), 0);
    startAt(from);
    const SurfCalcSettings before = *surfCalcSettings();
    EXPECT_EQ(linkMacroTriLinkTo(target, next, 1, &settings, &part), 0);
    take();
    EXPECT_EQ(lines("linkMark").size(), c.mark ? 1u : 0u);
    if (c.mark) {
      EXPECT_EQ(lines(c.mark).size(), 1u);
    }
    ASSERT_FALSE(cap().points.empty());
    const Written end = cap().points.back();
    EXPECT_NEAR(end.point.x, target.x, 2e-5);
    EXPECT_NEAR(end.point.y, target.y, 2e-5);
    EXPECT_NEAR(end.point.z, target.z, 1e-4);
    EXPECT_NEAR(highest(), c.top, 0.02);
    cap().points.insert(cap().points.begin(), Written{from, {0, 0, 1}, 1});
    EXPECT_GE(smallestClearance(cap().points, 0, mesh), kR - 0.02);
    EXPECT_EQ(surfCalcSettings()->guideVertices, before.guideVertices);
    EXPECT_EQ(surfCalcSettings()->radiusReductionOn, before.radiusReductionOn);
    EXPECT_EQ(surfCalcSettings()->checkPass, before.checkPass);
  }
}

// Already there with the approach axis current: nothing. Far: the route over
// the clearance plane. *ZUST_EILGANG 2 with *CHECK_ZLIFT 0 raises the route
// by the traverse lift: a tower of height 120 between the points lifts the
// plane by 120 + R - (100 - 5) = 30 (the tool's radius 5; no shaft beyond).
// The traverse lift without a last point, or over the flat box, is 0.
TEST_F(TriGenerator, FarLinksAndTheTraverseLift) {
  triangles({centreBox()});
  startAt({0, 0, kRest});
  EXPECT_EQ(linkMacroTriLinkTo({0, 0, kRest + 0.0005}, {1, 0, kRest}, 0, &settings, &part), 0);
  EXPECT_TRUE(cap().points.empty());
  EXPECT_EQ(linkMacroTriLinkTo({10, 0, kRest}, {11, 0, kRest}, 0, &settings, &part), 0);
  expectWritten({R(0, 0, kRest + 5), R(0, 0, 100), R(10, 0, 100), R(10, 0, kRest + 5), F(10, 0, kRest)});
  EXPECT_NEAR(linkMacroTriTraverseLift({-10, 0, kRest}, &settings, &part), 0.0, 1e-9);

  const Box tower{{4, -2, 0}, {6, 2, 120}};
  triangles({centreBox(), tower});
  startAt({0, 0, kRest});
  EXPECT_NEAR(linkMacroTriTraverseLift({10, 0, kRest}, &settings, &part), 120 + kR - 95, 1e-6);
  // A wider shaft (diameter 14): the tool widened to radius 7 rests 2 higher.
  tool.shaftDiameter = 14;
  EXPECT_NEAR(linkMacroTriTraverseLift({10, 0, kRest}, &settings, &part), 120 + 7 - 95, 1e-6);
  tool.shaftDiameter = 10;
  EXPECT_EQ(tool.radius, kR);
  linkMacroTriResetRun();
  EXPECT_EQ(linkMacroTriTraverseLift({10, 0, kRest}, &settings, &part), 0.0);
}

// ---- step output --------------------------------------------------------------------------------

// Axes of the same z turn in azimuth at the fixed tilt (polar) while the
// turn is below 0.2 rad; a turn between axes of different z goes the plain
// way (the cone through them). With the collision check on, a polar step is
// tested even without the interpolation check: at a position inside the part
// it falls back to the plain turn, accepted untested; with the check on it
// fails (-4) and drops the pending retract.
TEST_F(TriGenerator, PolarStepsAndTheirCollisionTest) {
  triangles({centreBox()});
  const double tilt = 0.3, turn = 0.15;
  auto axis = [&](double az, double t) { return Vec3{std::sin(t) * std::cos(az), std::sin(t) * std::sin(az), std::cos(t)}; };
  // An interpolation angle of 0.01 rad: the axes 0.0443 rad apart take
  // trunc(4.43) + 1 = 5 parts.
  linkMacroTriSetCollAngle(0.01 / 0.017453292519943295, 0);
  const Vec3 a0 = axis(0, tilt), a1 = axis(turn, tilt);
  const double chordAngle = std::acos(vec3Dot(a0, a1));
  const int n = static_cast<int>(std::trunc(chordAngle / 0.01)) + 1;
  ASSERT_EQ(n, 5);
  startAt({0, 0, 20}, a0);
  EXPECT_EQ(linkMacroTriOutputStep(1000, &settings, {1, 0, 20}, a1), 1);
  ASSERT_EQ(cap().points.size(), static_cast<size_t>(n - 1));
  for (int k = 1; k < n; ++k) {
    const Vec3 got = cap().points[k - 1].axis;
    EXPECT_NEAR(got.z, std::cos(tilt), 1e-9) << k;  // the tilt stays
    EXPECT_NEAR(std::atan2(got.y, got.x), turn * k / n, 1e-12) << k;
  }
  // Different z: the cone turn (its middle axis leans less than either end).
  cap().points.clear();
  startAt({0, 0, 20}, axis(0, tilt));
  const Vec3 b1 = axis(turn, tilt + 0.1);
  EXPECT_EQ(linkMacroTriOutputStep(1000, &settings, {1, 0, 20}, b1), 1);
  ASSERT_FALSE(cap().points.empty());
  for (const Written& w : cap().points) {
    Vec3 want;
    const double f = (w.point.x - 0.0) / 1.0;
    axisLimitToCone(&want, axis(0, tilt), b1, f * std::acos(vec3Dot(axis(0, tilt), b1)));
    EXPECT_NEAR(w.axis.x, want.x, 1e-9);
    EXPECT_NEAR(w.axis.y, want.y, 1e-9);
    EXPECT_NEAR(w.axis.z, want.z, 1e-9);
  }

  // Inside the box top (the ball's centre at 2 < 5, every contact counted):
  // polar steps collide.
  settings.collisionCheck = 1;
  surfCheckSetAnyContact(1);
  surfCheckTriSetAnyContact(1);
  cap().points.clear();
  startAt({0, 0, 2}, a0);
  EXPECT_EQ(linkMacroTriOutputStep(1000, &settings, {1, 0, 2}, a1), 1);
  ASSERT_EQ(cap().points.size(), static_cast<size_t>(n - 1));
  for (int k = 1; k < n; ++k) {
    Vec3 want;
    axisLimitToCone(&want, a0, a1, chordAngle * k / n);
    EXPECT_NEAR(cap().points[k - 1].axis.z, want.z, 1e-9) << "the plain turn, untested";
  }
  linkMacroTriSetCollAngle(0.01 / 0.017453292519943295, 1);
  startAt({0, 0, 2}, a0);
  EXPECT_EQ(linkMacroTriOutputStep(1000, &settings, {1, 0, 2}, a1), -4);
  EXPECT_TRUE(cap().points.empty());
  EXPECT_EQ(linkMacroTriState().pendingRetract, 0);
}

// The thinning keeps a point whose code 100 differs from its neighbours'.
TEST_F(TriGenerator, ThinningByPointCode) {
  for (int code : {0, 100}) {
    ToolPath* p = pathCreate(8, 1);
    for (int k = 0; k < 5; ++k)
      pathAppend(p, k, {static_cast<double>(k), 0, 0}, pathMakeFlag(0, k == 2 ? code : 0), {0, 0, 1}, 0);
    linkMacroTriThinPath(p, 1000, 1e-5);
    EXPECT_EQ(pathPointKind(p, 2), code == 100 ? PATH_KIND_REGULAR : PATH_KIND_REMOVED) << code;
    EXPECT_EQ(pathPointKind(p, 0), PATH_KIND_REGULAR);
    EXPECT_EQ(pathPointKind(p, 4), PATH_KIND_REGULAR);
    pathFree(p);
  }
}

}  // namespace
