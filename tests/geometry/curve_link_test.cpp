#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/curve_link.h"
#include "geometry/guide_curve.h"
#include "geometry/spline.h"
#include "support/bezier_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace {

using ref::P3;

P3 p3(const Vec3& v) { return {v.x, v.y, v.z}; }
double dist(const Vec3& a, const Vec3& b) { return vec3Distance(a, b); }

struct SplineGuard {
  Spline* s;
  explicit SplineGuard(Spline* spline) : s(spline) {}
  ~SplineGuard() { splineFree(s); }
  operator Spline*() const { return s; }
};

// Every numbered message the code under test sends, as "number,value".
class Messages {
 public:
  Messages() { msgSetOutputContext(&tap_.context); }
  ~Messages() {
    msgSetOutputContext(nullptr);
    memTestFailAfter(-1);
  }
  std::vector<std::string> take() {
    std::vector<std::string> out;
    for (const std::string& line : tap_.take()) {
      size_t at = line.find("text=\"");
      out.push_back(at == std::string::npos ? line : line.substr(at + 6, line.size() - at - 7));
    }
    return out;
  }

 private:
  fwtest::RecordTap tap_{{0}};
};

// Largest distance of the curve's dense samples from the polyline.
double polylineDeviation(const std::array<P3, 4>& b, const Vec3* pts, int count) {
  double worst = 0.0;
  for (int i = 0; i <= 4000; ++i) {
    P3 q = ref::bezierPoint(b, i / 4000.0);
    double best = 1e300;
    for (int k = 1; k < count; ++k) best = std::min(best, ref::segmentDistance(q, p3(pts[k - 1]), p3(pts[k])));
    worst = std::max(worst, best);
  }
  return worst;
}

// ---- the Bezier link ---------------------------------------------------------------------

TEST(CurveLinkBezier, ControlPointsByHand) {
  struct Case {
    std::string name;
    Vec3 p0, n0, p1, n1;
    double scale;
    std::array<P3, 4> b;  // control points worked out by hand
    P3 mid;               // the curve at t = 0.5: (B0 + 3 B1 + 3 B2 + B3) / 8
  };
  const std::vector<Case> cases = {
      // Arrives going +y at the origin, leaves (4, 0, 0) going -y: d0 = d1 =
      // (0, 1, 0), k = 8 * 3 / (3 * 2) = 4.
      {"U-turn", {0, 0, 0}, {0, -1, 0}, {4, 0, 0}, {4, -1, 0}, 3.0,
       {P3{0, 0, 0}, P3{0, 4, 0}, P3{4, 4, 0}, P3{4, 0, 0}}, {2, 3, 0}},
      // N0, P0, P1, N1 on one line in this order: d0 + d1 = 0, so d1 turns to
      // (1, 0, 0) and k = 8 * 1.5 / 6 = 2; B2 lies beyond P1.
      {"straight through", {0, 0, 0}, {-1, 0, 0}, {3, 0, 0}, {4, 0, 0}, 1.5,
       {P3{0, 0, 0}, P3{2, 0, 0}, P3{5, 0, 0}, P3{3, 0, 0}}, {3, 0, 0}},
      // A quarter turn rising by 1: d0 = (1, 0, 0), d1 = (0, -1, 0),
      // |d0 + d1| = sqrt 2, k = 8 s / (3 sqrt 2) = 2 for s = 3 sqrt 2 / 4.
      {"quarter turn", {0, 0, 0}, {-1, 0, 0}, {2, 2, 1}, {2, 3, 1}, 3.0 * std::sqrt(2.0) / 4.0,
       {P3{0, 0, 0}, P3{2, 0, 0}, P3{2, 0, 1}, P3{2, 2, 1}}, {1.75, 0.25, 0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SplineGuard s(curveLinkBezier(c.p0, c.n0, c.p1, c.n1, c.scale));
    ASSERT_NE(s.s, nullptr);
    ASSERT_EQ(s.s->count, 1);
    EXPECT_EQ(s.s->breaks[0], 0.0);
    EXPECT_EQ(s.s->breaks[1], 1.0);
    const SplinePiece& p = s.s->pieces[0];
    ASSERT_EQ(p.order, 4);
    // Power basis of the control points.
    const double* coeff[3] = {p.x, p.y, p.z};
    for (int k = 0; k < 3; ++k) {
      double b0 = c.b[0][k], b1 = c.b[1][k], b2 = c.b[2][k], b3 = c.b[3][k];
      EXPECT_NEAR(coeff[k][0], b0, 1e-12) << k;
      EXPECT_NEAR(coeff[k][1], 3 * (b1 - b0), 1e-12) << k;
      EXPECT_NEAR(coeff[k][2], 3 * (b0 - 2 * b1 + b2), 1e-12) << k;
      EXPECT_NEAR(coeff[k][3], b3 + 3 * (b1 - b2) - b0, 1e-12) << k;
    }
    Vec3 mid;
    curvePieceEval(0.5, &mid, &p);
    EXPECT_LT(dist(mid, {c.mid[0], c.mid[1], c.mid[2]}), 1e-12);
    for (double t : {0.0, 0.1, 0.37, 0.8, 1.0}) {
      Vec3 q;
      curvePieceEval(t, &q, &p);
      P3 want = ref::bezierPoint(c.b, t);
      EXPECT_LT(dist(q, {want[0], want[1], want[2]}), 1e-12) << t;
    }
  }
}

TEST(CurveLinkBezier, DegenerateDirectionsGiveNull) {
  const Vec3 p0{0, 0, 0}, p1{5, 0, 0};
  EXPECT_EQ(curveLinkBezier(p0, {5e-6, 0, 0}, p1, {5, -1, 0}, 1.0), nullptr);
  EXPECT_EQ(curveLinkBezier(p0, {0, -1, 0}, p1, {5, 0, 8e-6}, 1.0), nullptr);
  memTestFailAfter(2);
  EXPECT_EQ(curveLinkBezier(p0, {0, -1, 0}, p1, {5, -1, 0}, 1.0), nullptr);
  memTestFailAfter(-1);
}

// ---- flatness and approximation ---------------------------------------------------------------

TEST(CurveApprox, FlatEnough) {
  struct Case {
    std::string name;
    Vec3 a, m, b;
    double tol;
    int result;
    double deviation;  // -1: not written
  };
  const std::vector<Case> cases = {
      {"0.5 off the chord, tolerance 0.5", {0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}, 0.5, 1, 0.5},
      {"0.5 off the chord, tolerance 0.49", {0, 0, 0}, {1, 0.5, 0}, {2, 0, 0}, 0.49, 0, 0.5},
      {"the middle turns back", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, 10, 0, -1},
      {"a turn below 1e-5 squared", {0, 0, 0}, {1, 0.001, 0}, {2, 0, 0}, 0, 1, -1},
      {"all in one point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0, 1, -1},
      {"off the chord in z", {0, 0, 0}, {3, 0, 1}, {6, 0, 0}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double dev = -1;
    EXPECT_EQ(curveFlatEnough(c.a, c.m, c.b, c.tol, &dev), c.result);
    EXPECT_NEAR(dev, c.deviation, 1e-12);
  }
}

TEST(CurveApprox, PiecesFollowEachOtherWithoutRepeats) {
  // Collinear points give straight pieces, each accepted at once: the
  // polyline is the start point and every piece's end.
  std::vector<Vec3> pts{{0, 0, 0}, {1, 1, 0}, {3, 3, 0}, {3.5, 3.5, 0}};
  SplineGuard s(splineThroughPoints(pts.data(), 4, SPLINE_PARAM_CHORD));
  ASSERT_NE(s.s, nullptr);
  Vec3* out = nullptr;
  int count = -1;
  ASSERT_EQ(curve3DApprox(s, 0.01, &out, &count), 0);
  ASSERT_EQ(count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_LT(dist(out[i], pts[i]), 1e-12) << i;
  memFree(out);
  Spline empty{0, nullptr, nullptr};
  out = reinterpret_cast<Vec3*>(&count);
  ASSERT_EQ(curve3DApprox(&empty, 0.01, &out, &count), 0);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(CurveApprox, StaysWithinTheTolerance) {
  const std::vector<std::array<P3, 4>> curves = {
      {P3{0, 0, 0}, P3{0, 4, 0}, P3{4, 4, 0}, P3{4, 0, 0}},
      {P3{0, 0, 0}, P3{2, 0, 0}, P3{2, 0, 1}, P3{2, 2, 1}},
      {P3{0, 0, 0}, P3{30, 5, -2}, P3{60, 20, 8}, P3{90, 0, 3}},
      {P3{-5, 1, 2}, P3{-5, 9, 2}, P3{7, 9, -4}, P3{7, 1, -4}},
  };
  auto approx = [](const std::array<P3, 4>& b, double tol, std::vector<Vec3>* pts) {
    SplineGuard s(splineFromBezier({b[0][0], b[0][1], b[0][2]}, {b[1][0], b[1][1], b[1][2]},
                                   {b[2][0], b[2][1], b[2][2]}, {b[3][0], b[3][1], b[3][2]}, 1.0));
    Vec3* out = nullptr;
    int count = 0;
    ASSERT_EQ(curve3DApprox(s, tol, &out, &count), 0);
    pts->assign(out, out + count);
    memFree(out);
  };
  for (double tol : {0.1, 0.01}) {
    for (const auto& b : curves) {
      SCOPED_TRACE(testing::Message() << tol << " " << b[2][0]);
      std::vector<Vec3> pts;
      approx(b, tol, &pts);
      ASSERT_GE(pts.size(), 3u);
      EXPECT_LT(dist(pts.front(), {b[0][0], b[0][1], b[0][2]}), 1e-12);
      EXPECT_LT(dist(pts.back(), {b[3][0], b[3][1], b[3][2]}), 1e-12);
      // The midpoint test bounds the deviation of each interval's middle; the
      // rest of an interval lies a little further out at most.
      EXPECT_LT(polylineDeviation(b, pts.data(), static_cast<int>(pts.size())), 1.25 * tol);
    }
  }
  // Below 1e-5 for the squared cross product of the two halves an interval is
  // flat whatever the tolerance: a curve 0.04 long is one chord.
  std::vector<Vec3> tiny;
  approx({P3{0, 0, 0}, P3{0.01, 0.02, 0}, P3{0.03, 0.02, 0}, P3{0.04, 0, 0}}, 0.001, &tiny);
  EXPECT_EQ(tiny.size(), 2u);
}

TEST(CurveApprox, DepthLimitForcesChordsAndWarnsPerChord) {
  // An arch a million units wide is nowhere within a zero tolerance of a
  // chord: every piece is halved ten times, 1024 chords, one warning each.
  Messages messages;
  const std::array<P3, 4> b = {P3{0, 0, 0}, P3{1e6, 1e6, 0}, P3{2e6, 1e6, 0}, P3{3e6, 0, 0}};
  SplineGuard s(splineFromBezier({0, 0, 0}, {1e6, 1e6, 0}, {2e6, 1e6, 0}, {3e6, 0, 0}, 1.0));
  Vec3* out = nullptr;
  int count = 0;
  ASSERT_EQ(curve3DApprox(s, 0.0, &out, &count), 0);
  ASSERT_EQ(count, 1025);
  for (int j = 0; j <= 1024; ++j) {
    P3 q = ref::bezierPoint(b, j / 1024.0);
    ASSERT_LT(dist(out[j], {q[0], q[1], q[2]}), 1e-6) << j;
  }
  memFree(out);
  std::vector<std::string> sent = messages.take();
  ASSERT_EQ(sent.size(), 1024u);
  for (const std::string& m : sent) ASSERT_EQ(m, "9999,* Warning: converting spline to polyline: Stack Overflow");
}

TEST(CurveApprox, MemoryFailures) {
  Messages messages;
  SplineGuard s(splineFromBezier({0, 0, 0}, {1e6, 1e6, 0}, {2e6, 1e6, 0}, {3e6, 0, 0}, 1.0));
  // The first array, then a later doubling.
  for (long allowed : {0L, 1L, 3L}) {
    SCOPED_TRACE(allowed);
    messages.take();
    Vec3* out = reinterpret_cast<Vec3*>(&allowed);
    int count = 7;
    memTestFailAfter(allowed);
    int status = curve3DApprox(s, 1e-3, &out, &count);
    memTestFailAfter(-1);
    EXPECT_EQ(status & 0xFFFF, 0xFFFF);
    EXPECT_NE(status & 0x8000, 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0);
    std::vector<std::string> sent = messages.take();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "2,0");
  }
}

TEST(CurveApprox, ReentrantAcrossThreads) {
  SplineGuard s(splineFromBezier({0, 0, 0}, {30, 5, -2}, {60, 20, 8}, {90, 0, 3}, 1.0));
  Vec3* ref = nullptr;
  int refCount = 0;
  ASSERT_EQ(curve3DApprox(s, 1e-4, &ref, &refCount), 0);
  std::vector<int> same(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t]() {
      for (int round = 0; round < 20; ++round) {
        Vec3* out = nullptr;
        int count = 0;
        if (curve3DApprox(s, 1e-4, &out, &count) != 0) return;
        bool eq = count == refCount;
        for (int i = 0; eq && i < count; ++i) eq = dist(out[i], ref[i]) == 0.0;
        memFree(out);
        if (!eq) return;
      }
      same[t] = 1;
    });
  for (auto& th : threads) th.join();
  memFree(ref);
  EXPECT_EQ(same, std::vector<int>(8, 1));
}

// ---- polylines of links --------------------------------------------------------------------

TEST(CurveLinkPolyline, LengthLimit) {
  const Vec3 pts[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}};
  struct Case {
    int count;
    double limit;
    int result;
    double length;
  };
  for (Case c : {Case{4, 3.0, 0, 3.0}, Case{4, 1.5, -1, 2.0}, Case{4, 0.5, -1, 1.0}, Case{1, 0.0, 0, 0.0}}) {
    double length = -1;
    EXPECT_EQ(curvePolylineLength(pts, c.count, c.limit, &length), c.result) << c.limit;
    EXPECT_EQ(length, c.length) << c.limit;
  }
}

TEST(CurveLinkPolyline, NonFiniteEndsHaveNoLink) {
  // A NaN or infinite point, or one whose control points overflow, has no
  // link: never a polyline of NaN points reported as built.
  const double nan = std::nan(""), inf = INFINITY;
  const Vec3 p0{0, 0, 0}, n0{-1, 0, 0}, p1{5, 1, 0}, n1{5, 2, 0};
  struct Case {
    const char* what;
    Vec3 p0, n0, p1, n1;
    double scale;
  } cases[] = {
      {"NaN end", p0, n0, {nan, 1, 0}, n1, 1.0},
      {"infinite end", p0, n0, {inf, 1, 0}, n1, 1.0},
      {"NaN start", {0, nan, 0}, n0, p1, n1, 1.0},
      {"infinite point before the start", p0, {-inf, 0, 0}, p1, n1, 1.0},
      {"NaN point after the end", p0, n0, p1, {5, 2, nan}, 1.0},
      {"NaN scale", p0, n0, p1, n1, nan},
      {"infinite scale", p0, n0, p1, n1, inf},
      {"control points beyond the largest double", p0, n0, {1.7e308, 1, 0}, {1.7e308, 2, 0}, 8e307},
  };
  for (const Case& c : cases) {
    Vec3* pts = reinterpret_cast<Vec3*>(&pts);
    int count = -1;
    EXPECT_EQ(curveLinkPolyline(c.p0, c.n0, c.p1, c.n1, c.scale, 0.01, &pts, &count), -1) << c.what;
    EXPECT_EQ(pts, nullptr) << c.what;
    EXPECT_EQ(count, 0) << c.what;
  }
  EXPECT_EQ(curveLinkBezier(p0, n0, {nan, 1, 0}, n1, 1.0), nullptr);
  EXPECT_EQ(curveLinkGuide(p0, n0, {nan, 1, 0}, n1, 1), nullptr);
  EXPECT_EQ(curveLinkGuide(p0, n0, {inf, 1, 0}, n1, 0), nullptr);
  double length = 0;
  const Vec3 overflowed[] = {{0, 0, 0}, {nan, 0, 0}, {1, 0, 0}};
  EXPECT_EQ(curvePolylineLength(overflowed, 3, 1e300, &length), -1);
}

TEST(CurveLinkPolyline, LinksAndRefusals) {
  // The U-turn of the hand-worked case: within the tolerance, from P0 to P1,
  // no longer than the chord plus twice the scale.
  Vec3* out = nullptr;
  int count = 0;
  ASSERT_EQ(curveLinkPolyline({0, 0, 0}, {0, -1, 0}, {4, 0, 0}, {4, -1, 0}, 3.0, 0.01, &out, &count), 0);
  ASSERT_GE(count, 3);
  EXPECT_LT(dist(out[0], {0, 0, 0}), 1e-12);
  EXPECT_LT(dist(out[count - 1], {4, 0, 0}), 1e-12);
  double length = 0, arc = 0;
  const std::array<P3, 4> uTurn = {P3{0, 0, 0}, P3{0, 4, 0}, P3{4, 4, 0}, P3{4, 0, 0}};
  for (int i = 1; i <= 20000; ++i) {
    P3 a = ref::bezierPoint(uTurn, (i - 1) / 20000.0), b = ref::bezierPoint(uTurn, i / 20000.0);
    arc += std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
  }
  EXPECT_EQ(curvePolylineLength(out, count, 10.0, &length), 0);
  EXPECT_LE(length, arc);
  EXPECT_GT(length, 0.995 * arc);
  EXPECT_LT(polylineDeviation(uTurn, out, count), 0.0125);
  memFree(out);

  // Directions that almost cancel: a huge loop, longer than allowed.
  out = reinterpret_cast<Vec3*>(&count);
  Vec3 d1{-1, 0.001, 0};
  d1 = vec3Scale(1 / vec3Length(d1), d1);
  Vec3 p1{1, 0, 0};
  EXPECT_EQ(curveLinkPolyline({0, 0, 0}, {-1, 0, 0}, p1, vec3Sub(p1, d1), 1.0, 0.01, &out, &count), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(count, 0);
  // No direction at the start.
  out = reinterpret_cast<Vec3*>(&count);
  EXPECT_EQ(curveLinkPolyline({0, 0, 0}, {0, 0, 0}, p1, {1, -1, 0}, 1.0, 0.01, &out, &count), -1);
  EXPECT_EQ(out, nullptr);
  // Memory for the approximation runs out.
  Messages messages;
  memTestFailAfter(6);  // the link's spline takes six blocks
  EXPECT_EQ(curveLinkPolyline({0, 0, 0}, {0, -1, 0}, {4, 0, 0}, {4, -1, 0}, 3.0, 0.01, &out, &count), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(messages.take(), std::vector<std::string>{"2,0"});
}

// ---- link guide curves -------------------------------------------------------------------------

struct CurveGuard {
  GuideCurve* c;
  explicit CurveGuard(GuideCurve* curve) : c(curve) {}
  ~CurveGuard() {
    guideCurveListFree(c);
    memTestFailAfter(-1);
  }
  GuideCurve* operator->() const { return c; }
};

TEST(CurveLinkGuide, SmallUTurnByHand) {
  // A U-turn 0.1 wide at z = 1: s = 0.05, k = 8 s / 6, the control points
  // (0, 0), (0, 1/15), (0.1, 1/15), (0.1, 0). The whole curve lies 0.05 off its
  // chord (not flat), each half's squared cross product is below 1e-5 (flat):
  // three vertices, the middle one the curve at t = 0.5, (0.05, 0.05).
  const Vec3 p0{0, 0, 1}, n0{0, -1, 1}, p1{0.1, 0, 1}, n1{0.1, -1, 1};
  for (int dip : {0, 1}) {
    SCOPED_TRACE(dip);
    CurveGuard c(curveLinkGuide(p0, n0, p1, n1, dip));
    ASSERT_NE(c.c, nullptr);
    EXPECT_EQ(c->kind, 'p');
    EXPECT_EQ(c->ownsPoints, 1);
    EXPECT_EQ(c->next, nullptr);
    ASSERT_EQ(c->count, 3);
    ASSERT_NE(c->zValues, nullptr);
    const double xs[] = {0, 0.05, 0.1}, ys[] = {0, 0.05, 0};
    // With the dip the middle point goes down by s = 0.05, the ends stay.
    const double zs[] = {1, dip ? 0.95 : 1.0, 1};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(c->points[i].x, xs[i], 1e-15) << i;
      EXPECT_NEAR(c->points[i].y, ys[i], 1e-15) << i;
      EXPECT_NEAR(c->zValues[i], zs[i], 1e-15) << i;
    }
    // Plan arc length parameters.
    EXPECT_EQ(c->params[0], 0.0);
    EXPECT_NEAR(c->params[1], 0.05 * std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(c->tEnd, 0.1 * std::sqrt(2.0), 1e-15);
    EXPECT_EQ(curveLinkLengthOk(c.c, p0, p1), 1);
  }
}

TEST(CurveLinkGuide, FollowsTheLinkPolylineAndDipsLinearly) {
  // A rising U-turn: the curve holds the link polyline of scale |P0 - P1| / 2
  // and tolerance 0.01; the dip lowers point i by s min(i, count - 1 - i) / m.
  const Vec3 p0{0, 0, 0}, n0{0, -1, 0}, p1{4, 0, 2}, n1{4, -1, 2};
  const double s = std::sqrt(20.0) / 2;
  Vec3* pts = nullptr;
  int count = 0;
  ASSERT_EQ(curveLinkPolyline(p0, n0, p1, n1, s, 0.01, &pts, &count), 0);
  ASSERT_EQ(count % 2, 1);  // symmetric halving: the middle vertex is t = 0.5
  CurveGuard flat(curveLinkGuide(p0, n0, p1, n1, 0));
  CurveGuard dipped(curveLinkGuide(p0, n0, p1, n1, 1));
  ASSERT_NE(flat.c, nullptr);
  ASSERT_NE(dipped.c, nullptr);
  ASSERT_EQ(flat->count, count);
  ASSERT_EQ(dipped->count, count);
  int m = (count - 1) / 2;
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(flat->points[i].x, pts[i].x) << i;
    EXPECT_EQ(flat->points[i].y, pts[i].y) << i;
    EXPECT_EQ(flat->zValues[i], pts[i].z) << i;
    EXPECT_EQ(dipped->points[i].x, pts[i].x) << i;
    EXPECT_NEAR(dipped->zValues[i], pts[i].z - s * std::min(i, count - 1 - i) / m, 1e-12) << i;
  }
  // The middle: the Bezier's z at t = 0.5 is (0 + 0 + 3 * 2 + 2) / 8 = 1.
  EXPECT_NEAR(flat->zValues[m], 1.0, 1e-12);
  EXPECT_NEAR(dipped->zValues[m], 1.0 - s, 1e-12);
  EXPECT_EQ(dipped->zValues[0], 0.0);
  EXPECT_EQ(dipped->zValues[count - 1], 2.0);
  memFree(pts);
}

TEST(CurveLinkGuide, RefusalsAndMemory) {
  // No arrival direction; directions that almost cancel (too long a loop).
  EXPECT_EQ(curveLinkGuide({0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, -1, 0}, 0), nullptr);
  Vec3 d1{-1, 0.001, 0};
  d1 = vec3Scale(1 / vec3Length(d1), d1);
  EXPECT_EQ(curveLinkGuide({0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, vec3Sub({1, 0, 0}, d1), 0), nullptr);
  // Coincident ends: a curve of two coincident points.
  {
    CurveGuard c(curveLinkGuide({1, 2, 3}, {1, 1, 3}, {1, 2, 3}, {1, 1, 3}, 1));
    ASSERT_NE(c.c, nullptr);
    EXPECT_EQ(c->count, 2);
    EXPECT_EQ(c->tEnd, 0.0);
  }
  // Every allocation that can fail gives null and leaks nothing.
  Messages messages;
  int failures = 0;
  for (int allowed = 0; allowed < 100; ++allowed) {
    memTestFailAfter(allowed);
    GuideCurve* c = curveLinkGuide({0, 0, 0}, {0, -1, 0}, {4, 0, 0}, {4, -1, 0}, 1);
    memTestFailAfter(-1);
    if (c) {
      guideCurveListFree(c);
      break;
    }
    ++failures;
  }
  EXPECT_GT(failures, 6);
  messages.take();
}

}  // namespace
