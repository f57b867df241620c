#include "geometry/ploff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "support/halfplane_reference.h"
#include "support/offset_reference.h"
#include "support/rng.h"

namespace {

std::vector<Vec2> closedPoly(std::vector<Vec2> p) {
  p.push_back(p.front());
  return p;
}

std::vector<offref::S> asSegs(const Vec2* p, int n) {
  std::vector<offref::P> q;
  for (int i = 0; i + 1 < n; ++i) q.push_back({p[i].x, p[i].y});
  return offref::polygon(q);
}

double areaOf(const Vec2* p, int n) { return offref::area(asSegs(p, n)); }

TEST(PloffHelpers, TurnOrientationShortSteps) {
  struct TurnCase {
    Vec2 a, b;
    int turn;
  };
  const double s = std::sqrt(0.5);
  const TurnCase turns[] = {{{1, 0}, {0, 1}, 1},   {{1, 0}, {0, -1}, -1},          {{1, 0}, {1, 0}, 0},
                            {{1, 0}, {-1, 0}, -2}, {{1, 0}, {0.99995, 0.0099}, 0}, {{1, 0}, {-0.99995, 0.0099}, -2},
                            {{s, s}, {-s, s}, 1}};
  for (const TurnCase& c : turns) EXPECT_EQ(ploffTurn(c.a, c.b), c.turn) << c.b.x << "," << c.b.y;

  std::vector<Vec2> ccw = closedPoly({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  std::vector<Vec2> cw(ccw.rbegin(), ccw.rend());
  std::vector<Vec2> thin = closedPoly({{0, 0}, {1, 0}, {1, 0.15}});  // area 0.075
  EXPECT_EQ(ploffOrientation(ccw.data(), 5), 1);
  EXPECT_EQ(ploffOrientation(cw.data(), 5), -1);
  EXPECT_EQ(ploffOrientation(thin.data(), 4), 0);

  std::vector<Vec2> pts = {{0, 0}, {0.005, 0}, {1, 0}, {1, 0.004}, {1, 0.008}, {2, 0}};
  EXPECT_EQ(ploffDropShortSteps(pts.data(), 6, 0.01), 3);
  // The later point of a short step stays; steps are judged on the input.
  const Vec2 keep[] = {{0.005, 0}, {1, 0.008}, {2, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(pts[i].x, keep[i].x) << i;
    EXPECT_EQ(pts[i].y, keep[i].y) << i;
  }
  EXPECT_NEAR(ploffMaxDistFromFirst(5, ccw.data()), std::sqrt(2.0), 1e-15);
}

// Squares offset to their inside: a square of side 10 - 2 d at the mitre
// points, in the input's own orientation; beyond half the diagonal -2.
TEST(PloffOffset, SquareInsideBothOrientations) {
  std::vector<Vec2> ccw = closedPoly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  std::vector<Vec2> cw(ccw.rbegin(), ccw.rend());
  struct Case {
    const std::vector<Vec2>* in;
    int side;
    double d;
    int result;
  };
  const Case cases[] = {{&ccw, 1, 2, 5}, {&cw, -1, 2, 5}, {&ccw, 1, 4.5, 5}, {&ccw, 1, 4.99, 0}, {&ccw, 1, 7.2, -2}, {&cw, -1, 7.2, -2}};
  for (const Case& c : cases) {
    std::vector<Vec2> out(40);
    std::vector<Vec2> before = *c.in;
    int r = ploffOffset(c.in->data(), 5, out.data(), 40, c.d, c.side, nullptr);
    ASSERT_EQ(r, c.result) << c.side << " " << c.d;
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ((*c.in)[i].x, before[i].x);  // input untouched
    if (r <= 0) continue;
    double lo = c.d, hi = 10 - c.d;
    for (int i = 0; i < r; ++i) {
      EXPECT_NEAR(std::fmin(std::fabs(out[i].x - lo), std::fabs(out[i].x - hi)), 0, 1e-12);
      EXPECT_NEAR(std::fmin(std::fabs(out[i].y - lo), std::fabs(out[i].y - hi)), 0, 1e-12);
    }
    EXPECT_EQ(out[0].x, out[r - 1].x);
    double expectArea = (10 - 2 * c.d) * (10 - 2 * c.d) * (c.side == 1 ? 1 : -1);
    EXPECT_NEAR(areaOf(out.data(), r), expectArea, 1e-9);
  }
}

TEST(PloffOffset, TinyStepsRoomAndBadArguments) {
  std::vector<Vec2> tiny = closedPoly({{0, 0}, {0.004, 0}, {0.004, 0.004}, {0, 0.004}});
  std::vector<Vec2> out(20);
  EXPECT_EQ(ploffOffsetVertices(tiny.data(), 5, out.data(), 20, 0.001), 0);
  std::vector<Vec2> sq = closedPoly({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  EXPECT_EQ(ploffOffset(sq.data(), 5, out.data(), 4, 1, 1, nullptr), -1);  // five points need room 5
  EXPECT_EQ(ploffOffset(sq.data(), 5, out.data(), 5, 1, 1, nullptr), 5);
  EXPECT_EQ(ploffOffset(sq.data(), 5, out.data(), 20, NAN, 1, nullptr), -2);
  EXPECT_EQ(ploffOffset(nullptr, 5, out.data(), 20, 1, 1, nullptr), -1);
  // Offsetting to the outside leaves a negatively oriented loop only.
  EXPECT_EQ(ploffOffset(sq.data(), 5, out.data(), 20, 1, -1, nullptr), 0);
}

// A rectangle with a short chamfer: at d = 4 the chamfer's mitres run past it,
// both offset ends are written and the inverted loop between them must go.
// The exact inner offset is the square [4,6]^2 (the chamfer line x + y =
// 19 - 4 sqrt 2 lies beyond it).
TEST(PloffOffset, FoldedChamferLoopIsCutOut) {
  std::vector<Vec2> in = closedPoly({{0, 0}, {10, 0}, {10, 9}, {9, 10}, {0, 10}});
  std::vector<Vec2> raw(40), out(40);
  int m = ploffOffsetVertices(in.data(), 6, raw.data(), 40, 4);
  EXPECT_GT(m, 6);  // the two chamfer corners gave two points each
  LoopStack* stack = loopStackCreate();
  int r = ploffOffset(in.data(), 6, out.data(), 40, 4, 1, stack);
  ASSERT_GT(r, 0);
  EXPECT_NEAR(areaOf(out.data(), r), 4.0, 1e-9);
  for (int i = 0; i < r; ++i) {
    EXPECT_GE(out[i].x, 4 - 1e-9);
    EXPECT_LE(out[i].x, 6 + 1e-9);
    EXPECT_GE(out[i].y, 4 - 1e-9);
    EXPECT_LE(out[i].y, 6 + 1e-9);
  }
  EXPECT_EQ(stack->head, nullptr);
  loopStackFree(stack);
}

int windingOf(const Vec2* p, int n, double x, double y) { return offref::winding(asSegs(p, n), {x, y}); }

// Two squares joined by a neck of width 2: a small inner offset keeps one loop
// around both squares and the neck; an offset beyond half the neck's width
// pinches it, and the two squares come out as the result and one stacked loop,
// each simple, positive and around its own square's centre only.
TEST(PloffOffset, PinchedNeckGivesTwoLoops) {
  std::vector<Vec2> in = closedPoly(
      {{0, 0}, {10, 0}, {10, 4}, {14, 4}, {14, 0}, {24, 0}, {24, 10}, {14, 10}, {14, 6}, {10, 6}, {10, 10}, {0, 10}});
  for (double d : {0.5, 2.5}) {
    std::vector<Vec2> out(80);
    LoopStack* stack = loopStackCreate();
    int r = ploffOffset(in.data(), (int)in.size(), out.data(), 80, d, 1, stack);
    ASSERT_GT(r, 0) << d;
    EXPECT_EQ(offref::nonNeighbourMeetings(asSegs(out.data(), r)), 0) << d;
    EXPECT_GT(areaOf(out.data(), r), 0.0);
    if (d < 1) {
      for (double x : {5.0, 12.0, 19.0}) EXPECT_EQ(windingOf(out.data(), r, x, 5), 1) << x;
      EXPECT_EQ(stack->head, nullptr);
    } else {
      ASSERT_NE(stack->head, nullptr);
      ASSERT_EQ(stack->head->next, nullptr);
      const Vec2* q = stack->head->points;
      int qn = stack->head->count;
      EXPECT_EQ(offref::nonNeighbourMeetings(asSegs(q, qn)), 0);
      EXPECT_GT(areaOf(q, qn), 0.0);
      int a5 = windingOf(out.data(), r, 5, 5), a19 = windingOf(out.data(), r, 19, 5);
      EXPECT_EQ(a5 + a19, 1);
      EXPECT_EQ(windingOf(q, qn, 5, 5) + windingOf(q, qn, 19, 5), 1);
      EXPECT_EQ(windingOf(q, qn, 5, 5), a19);
      EXPECT_EQ(windingOf(out.data(), r, 12, 5) + windingOf(q, qn, 12, 5), 0);
    }
    loopStackFree(stack);
  }
}

// Random convex polygons with nearly collinear and nearly reversing corners:
// every vertex of a small inner offset lies at distance d from the input.
TEST(PloffOffset, ConvexPolygonsOffsetAtTheDistance) {
  TestRng rng(2113);
  for (int trial = 0; trial < 200; ++trial) {
    int k = 3 + (int)(rng.next() % 20);
    std::vector<double> ang;
    // Gaps below pi keep the centre inside.
    for (int i = 0; i < k; ++i) ang.push_back((i + rng.uniform(0, 0.8)) * 2 * M_PI / k);
    if (trial % 3 == 0 && k > 3) ang[1] = ang[0] + 1e-3;  // nearly coincident corners
    double R = trial % 5 == 0 ? 1e4 : 10;
    std::vector<Vec2> p;
    for (double a : ang) p.push_back({R * std::cos(a), R * std::sin(a)});
    p = closedPoly(p);
    // Inradius bound: the smallest distance of the centre to an edge.
    double inr = 1e300;
    for (const auto& s : asSegs(p.data(), (int)p.size())) inr = std::fmin(inr, offref::pointSeg({0, 0}, s));
    double d = inr * 0.2;
    if (d < 0.05) continue;
    std::vector<Vec2> out(200);
    int r = ploffOffset(p.data(), (int)p.size(), out.data(), 200, d, 1, nullptr);
    ASSERT_GT(r, 3) << trial << " k " << k << " R " << R << " d " << d;
    auto segs = asSegs(p.data(), (int)p.size());
    for (int i = 0; i < r; ++i) {
      double best = 1e300;
      for (const auto& s : segs) best = std::fmin(best, offref::pointSeg({out[i].x, out[i].y}, s));
      EXPECT_NEAR(best, d, 1e-3 * d + 1e-9 * R) << trial << " vertex " << i;
    }
    EXPECT_EQ(offref::nonNeighbourMeetings(asSegs(out.data(), r)), 0) << trial;
  }
}

double refArea(const std::vector<hpref::P>& poly, double d) { return hpref::area(hpref::convexInnerOffset(poly, d)); }

// Random convex polygons (sharp and blunt corners, tiny and huge, far from the
// origin) offset inwards by up to almost the largest distance that leaves
// anything: the result has the exact offset's area and its vertices lie on
// the exact offset's boundary, for either orientation of the input.
TEST(PloffReference, ConvexInnerOffsetIsTheHalfPlaneIntersection) {
  TestRng rng(21130);
  int compared = 0, full = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int k = 3 + (int)(rng.next() % 18);
    const double R = std::pow(10.0, rng.uniform(-0.5, 4));
    const double cx = trial % 4 == 0 ? rng.uniform(-1e5, 1e5) : 0.0, cy = trial % 4 == 0 ? rng.uniform(-1e5, 1e5) : 0.0;
    std::vector<hpref::P> poly;
    for (int i = 0; i < k; ++i) {
      const double a = (i + rng.uniform(0, 0.8)) * 2 * M_PI / k;
      poly.push_back({cx + R * std::cos(a), cy + R * std::sin(a)});
    }
    // The largest distance that leaves an area, by bisection on the reference.
    double lo = 0, hi = R;
    for (int it = 0; it < 60; ++it) {
      const double mid = 0.5 * (lo + hi);
      (refArea(poly, mid) > 0 ? lo : hi) = mid;
    }
    const double d = lo * rng.uniform(0.05, 0.97);
    const std::vector<hpref::P> want = hpref::convexInnerOffset(poly, d);
    const double wantArea = hpref::area(want);
    if (wantArea < 1.0) continue;  // below the orientation limit of 0.1
    for (int side : {1, -1}) {
      std::vector<Vec2> in;
      for (const hpref::P& p : poly) in.push_back({p.x, p.y});
      in.push_back(in.front());
      if (side == -1) std::reverse(in.begin(), in.end());
      std::vector<Vec2> out((size_t)(4 * k + 10));
      LoopStack* stack = loopStackCreate();
      const int r = ploffOffset(in.data(), (int)in.size(), out.data(), (int)out.size(), d, side, stack);
      SCOPED_TRACE(testing::Message() << "trial " << trial << " k " << k << " R " << R << " d " << d << " of " << lo
                                      << " side " << side);
      if (r == -1) {
        ++full;
        loopStackFree(stack);
        continue;
      }
      ASSERT_GT(r, 3);
      EXPECT_EQ(stack->head, nullptr);
      loopStackFree(stack);
      std::vector<hpref::P> got;
      for (int i = 0; i + 1 < r; ++i) got.push_back({out[(size_t)i].x, out[(size_t)i].y});
      double perimeter = 0;
      for (size_t i = 0; i < want.size(); ++i)
        perimeter += std::hypot(want[i].x - want[(i + 1) % want.size()].x, want[i].y - want[(i + 1) % want.size()].y);
      const double tol = 0.01 + 1e-9 * (R + std::fabs(cx) + std::fabs(cy));
      EXPECT_NEAR(side * hpref::area(got), wantArea, tol * perimeter);
      for (const hpref::P& p : got) EXPECT_LE(hpref::boundaryDistance(want, p), tol);
      ++compared;
    }
  }
  EXPECT_GT(compared, 600);
  EXPECT_LT(full, 20);
}

std::vector<int> pushed, popped;
void onPush(const Vec2*, int n) { pushed.push_back(n); }
void onPop(const Vec2* p, int n) { popped.push_back(n * 100 + (int)p[0].x); }

TEST(LoopStack, PushPopCopyAndCallbacks) {
  pushed.clear();
  popped.clear();
  LoopStack* s = loopStackCreate();
  ASSERT_NE(s, nullptr);
  const Vec2 a[] = {{1, 0}, {2, 0}}, b[] = {{3, 0}, {4, 0}, {5, 0}};
  EXPECT_EQ(loopStackPush(s, a, 2), 1);
  s->onPush = onPush;
  s->onPop = onPop;
  EXPECT_EQ(loopStackPush(s, b, 3), 1);
  EXPECT_EQ(loopStackPush(s, b, 0), 0);
  EXPECT_EQ(loopStackPush(nullptr, b, 3), 0);
  EXPECT_EQ(pushed, std::vector<int>({3}));

  LoopStack* c = loopStackCreate();
  EXPECT_EQ(loopStackPush(c, b, 1), 1);
  EXPECT_EQ(loopStackCopy(c, s), 1);  // c now holds a on top, then b
  Vec2 buf[3];
  int n = 0;
  EXPECT_EQ(loopStackPop(c, buf, 3, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(buf[0].x, 1);

  EXPECT_EQ(loopStackPop(s, buf, 2, &n), -2);  // three points do not fit in two
  EXPECT_EQ(loopStackPop(s, buf, 3, &n), 1);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(loopStackPop(s, buf, 3, &n), 1);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(popped, std::vector<int>({303, 201}));
  EXPECT_EQ(loopStackPop(s, buf, 3, &n), -1);
  EXPECT_EQ(loopStackPop(nullptr, buf, 3, &n), 0);
  loopStackClear(c);
  EXPECT_EQ(c->head, nullptr);
  loopStackFree(c);
  loopStackFree(s);
}

}  // namespace
