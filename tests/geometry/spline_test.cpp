/*
 * Checks cubic splines built through points, their evaluation, and the linear solvers and local
 * cubic fit beside them. Expected values come from hand calculation, a separate dense solve, or
 * properties such as interpolation and smooth joints. Most construction tests feed points to
 * splineThroughPoints, hold the result in a guard that frees it, and compare it with the points
 * that survive thinning. The solver tests work on copies, because the solvers overwrite their
 * arguments and can reuse the factors they leave there. Tests that provoke allocation failures arm
 * a global countdown, which has to be disarmed before other code allocates.
 */
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/spline.h"
#include "support/dense_reference.h"
#include "support/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Owns one spline for the length of a scope. The destructor also disarms the allocation countdown,
// so a test that leaves early through an ASSERT does not make the next one fail. Keep one guard
// per spline, since a copy would free the same pointer twice.
struct SplineGuard {
  Spline* s;
  explicit SplineGuard(Spline* spline) : s(spline) {}
  ~SplineGuard() {
    splineFree(s);
    memTestFailAfter(-1);
  }
  Spline* operator->() const { return s; }
  operator Spline*() const { return s; }
};

double dist(const Vec3& a, const Vec3& b) { return vec3Distance(a, b); }

// Second derivative of a cubic piece with respect to s.
Vec3 pieceSecond(const SplinePiece& p, double s) {
  // Follows from x = c0 + c1 s + c2 s^2 + c3 s^3, so it reads four coefficients and fits pieces of
  // order 4 only. With c2 = 5 and c3 = -3 the value at s = 1 is 10 - 18 = -8.
  return {2 * p.x[2] + 6 * p.x[3] * s, 2 * p.y[2] + 6 * p.y[3] * s, 2 * p.z[2] + 6 * p.z[3] * s};
}

// The points a spline through `pts` keeps: each more than 1e-5 from the last kept.
std::vector<Vec3> keptPoints(const std::vector<Vec3>& pts) {
  // The first point is taken unconditionally, so pts must not be empty.
  std::vector<Vec3> kept{pts[0]};
  // The distance is taken from the last kept point, not from the previous input point, so small
  // steps add up: of x = 0, 4e-6, 8e-6 and 12e-6 the last one is kept. A NaN distance compares
  // false and drops the point.
  for (size_t i = 1; i < pts.size(); ++i)
    if (dist(pts[i], kept.back()) > 1e-5) kept.push_back(pts[i]);
  return kept;
}

// Checks that the spline interpolates `kept` at its breakpoints and is C2 in
// the global parameter at every inner breakpoint. `scale` sizes the errors.
void expectInterpolatingC2(const Spline* s, const std::vector<Vec3>& kept, double scale) {
  // An ASSERT here, because the loop below indexes kept by piece number and would run past its end
  // if the counts disagreed. N kept points give N - 1 pieces.
  ASSERT_EQ(s->count, static_cast<int>(kept.size()) - 1);
  const double tol = 1e-9 * scale;
  for (int i = 0; i < s->count; ++i) {
    const SplinePiece& p = s->pieces[i];
    // pieceSecond reads coefficients 2 and 3, so a shorter piece must stop the check before it
    // gets there.
    ASSERT_EQ(p.order, 4);
    Vec3 a, b;
    splinePieceEval(&p, 0.0, &a);
    splinePieceEval(&p, 1.0, &b);
    EXPECT_LT(dist(a, kept[i]), tol) << i;
    EXPECT_LT(dist(b, kept[i + 1]), tol) << i;
    // Breakpoints must rise strictly, since the differences are used as divisors below.
    EXPECT_GT(s->breaks[i + 1], s->breaks[i]);
    // The last piece has no right neighbour, and breaks[i + 2] would lie past the count + 1
    // breakpoints.
    if (i + 1 == s->count) break;
    // Derivatives by t: by s divided by the piece's step (squared).
    double h0 = s->breaks[i + 1] - s->breaks[i], h1 = s->breaks[i + 2] - s->breaks[i + 1];
    Vec3 d0, d1;
    splinePieceDeriv(&p, 1.0, &d0);
    splinePieceDeriv(&s->pieces[i + 1], 0.0, &d1);
    // Each piece runs over s from 0 to 1 whatever its step, so the raw derivatives differ even at
    // a smooth joint: with steps 1 and 3 the second is three times the first. The tolerance grows
    // as the smaller step shrinks, because dividing by it magnifies rounding errors.
    EXPECT_LT(dist(vec3Scale(1 / h0, d0), vec3Scale(1 / h1, d1)), 1e-7 * scale / std::min(h0, h1)) << i;
    Vec3 e0 = pieceSecond(p, 1.0), e1 = pieceSecond(s->pieces[i + 1], 0.0);
    // A second derivative by s carries the step squared, hence the squared divisors here and in
    // the tolerance.
    EXPECT_LT(dist(vec3Scale(1 / (h0 * h0), e0), vec3Scale(1 / (h1 * h1), e1)), 1e-6 * scale / std::min(h0 * h0, h1 * h1))
        << i;
  }
}

// ---- construction -------------------------------------------------------------------

TEST(SplineThroughPoints, TwoPointsGiveTheirChord) {
  const Vec3 p0{1, 2, 3}, p1{4, 6, 3};
  struct Case {
    int type;
    double step;
  };
  // The chord is (3, 4, 0) with length 5, so the single step is 1, 5 or the square root of 5,
  // depending on the parametrisation.
  for (Case c : {Case{SPLINE_PARAM_UNIFORM, 1.0}, Case{SPLINE_PARAM_CHORD, 5.0}, Case{SPLINE_PARAM_SQRT, std::sqrt(5.0)}}) {
    SCOPED_TRACE(c.type);
    Vec3 pts[] = {p0, p1};
    SplineGuard s(splineThroughPoints(pts, 2, c.type));
    ASSERT_NE(s.s, nullptr);
    ASSERT_EQ(s->count, 1);
    EXPECT_EQ(s->breaks[0], 0.0);
    EXPECT_NEAR(s->breaks[1], c.step, 1e-15);
    for (double f : {0.0, 0.25, 0.5, 1.0}) {
      Vec3 pos, der;
      // The position is asked for by the global parameter, but the derivative comes back by the
      // local s. It is therefore (3, 4, 0) for all three steps; by the global parameter the chord
      // case would give (0.6, 0.8, 0).
      ASSERT_EQ(splineEval(s, f * c.step, &pos, &der), 1);
      EXPECT_LT(dist(pos, {1 + 3 * f, 2 + 4 * f, 3}), 1e-12) << f;
      EXPECT_LT(dist(der, {3, 4, 0}), 1e-12) << f;
    }
  }
}

TEST(SplineThroughPoints, CollinearChordLengthPiecesAreStraight) {
  std::vector<Vec3> pts;
  // Unevenly spaced points along the direction (2, -1, 0.5). With chord-length steps the distance
  // travelled is proportional to the parameter, so a linear function meets all the points and the
  // natural end conditions.
  for (double t : {0.0, 0.3, 1.7, 2.0, 5.5, 5.6}) pts.push_back({1 + 2 * t, -t, 0.5 * t});
  SplineGuard s(splineThroughPoints(pts.data(), 6, SPLINE_PARAM_CHORD));
  ASSERT_NE(s.s, nullptr);
  ASSERT_EQ(s->count, 5);
  for (int i = 0; i < 5; ++i)
    for (const double* c : {s->pieces[i].x, s->pieces[i].y, s->pieces[i].z}) {
      // The quadratic and cubic coefficients must vanish; what remains is the constant and the
      // linear term.
      EXPECT_NEAR(c[2], 0.0, 1e-12) << i;
      EXPECT_NEAR(c[3], 0.0, 1e-12) << i;
    }
}

TEST(SplineThroughPoints, OpenSplinesInterpolateAndAreC2) {
  TestRng rng(109);
  for (int round = 0; round < 60; ++round) {
    int type = round % 3;
    // Rounds cycle through very large, very small and moderate coordinates. At scale 1e-2 the
    // short steps below advance by only 1e-6 to 1e-5 in x, so some of those points fall under the
    // 1e-5 limit and are dropped.
    double scale = (round % 5 == 0) ? 1e5 : ((round % 5 == 1) ? 1e-2 : 10.0);
    std::vector<Vec3> pts;
    int n = 2 + static_cast<int>(rng.next() % 30);
    Vec3 p{0, 0, 0};
    for (int i = 0; i < n; ++i) {
      // Some steps far below the others, some points repeated within 1e-5.
      double len = (i % 7 == 3) ? 1e-3 : 1.0;
      // The x part is at least a tenth of the step and positive, so the polyline keeps moving
      // forward and its end cannot return to the start. That keeps the input open.
      p = vec3Add(p, {scale * len * rng.uniform(0.1, 1), scale * len * rng.uniform(-1, 1), scale * len * rng.uniform(-1, 1)});
      pts.push_back(p);
      // An offset of 3e-6 is within the limit, so this extra point is dropped whenever p itself
      // was kept.
      if (i % 5 == 2) pts.push_back(vec3Add(p, {3e-6, 0, 0}));
    }
    // The expected point list is worked out separately, so the test also pins down which input
    // points the builder drops.
    std::vector<Vec3> kept = keptPoints(pts);
    SCOPED_TRACE(round);
    SplineGuard s(splineThroughPoints(pts.data(), static_cast<int>(pts.size()), type));
    ASSERT_NE(s.s, nullptr);
    expectInterpolatingC2(s, kept, scale);
    // Natural ends: no second derivative at the first and the last point.
    EXPECT_LT(vec3Length(pieceSecond(s->pieces[0], 0.0)), 1e-7 * scale);
    // No division by the squared step is needed here, because a zero second derivative is zero in
    // either parameter.
    EXPECT_LT(vec3Length(pieceSecond(s->pieces[s->count - 1], 1.0)), 1e-7 * scale);
  }
}

TEST(SplineThroughPoints, ClosedInputClosesSmoothly) {
  TestRng rng(110);
  for (int round = 0; round < 30; ++round) {
    int n = 4 + static_cast<int>(rng.next() % 20);
    std::vector<Vec3> pts;
    for (int i = 0; i < n; ++i) {
      // The jitter of 0.3 of a step either way leaves neighbours at least 0.4 of a step apart in
      // angle. For n = 4 that is 36 degrees, so the points keep their order and none is thinned
      // out.
      double a = 2 * kPi * (i + rng.uniform(-0.3, 0.3)) / n;
      pts.push_back({3 * std::cos(a), 2 * std::sin(a), rng.uniform(-0.5, 0.5)});
    }
    // The last input point repeats the first within 1e-6.
    pts.push_back(vec3Add(pts[0], {round % 2 ? 5e-7 : 0.0, 0, 0}));
    // The closing point is compared with its predecessor, not with the first point, so it stays in
    // the list: n distinct points give n + 1 kept points and n pieces.
    std::vector<Vec3> kept = keptPoints(pts);
    SCOPED_TRACE(round);
    SplineGuard s(splineThroughPoints(pts.data(), static_cast<int>(pts.size()), round % 3));
    ASSERT_NE(s.s, nullptr);
    expectInterpolatingC2(s, kept, 3.0);
    // Across the seam: first and second derivatives by t agree.
    double h0 = s->breaks[1] - s->breaks[0];
    // At the seam the last piece at s = 1 meets piece 0 at s = 0, so hn and h0 take the roles that
    // two neighbouring steps have at an inner breakpoint.
    double hn = s->breaks[s->count] - s->breaks[s->count - 1];
    Vec3 d0, dn;
    splinePieceDeriv(&s->pieces[0], 0.0, &d0);
    splinePieceDeriv(&s->pieces[s->count - 1], 1.0, &dn);
    EXPECT_LT(dist(vec3Scale(1 / h0, d0), vec3Scale(1 / hn, dn)), 1e-8);
    // The second derivatives agree when the ends coincide exactly (an end
    // 5e-7 away bends the last piece by that much).
    if (round % 2 == 0) {
      Vec3 e0 = pieceSecond(s->pieces[0], 0.0), en = pieceSecond(s->pieces[s->count - 1], 1.0);
      EXPECT_LT(dist(vec3Scale(1 / (h0 * h0), e0), vec3Scale(1 / (hn * hn), en)), 1e-7);
    }
  }
}

TEST(SplineThroughPoints, Refusals) {
  const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0};
  struct Case {
    std::string name;
    std::vector<Vec3> pts;
    int pieces;  // -1: null
  };
  // The counts follow from thinning first and judging afterwards. A NaN distance fails the
  // comparison, so a later NaN point drops out, while a NaN first point stays and lets nothing
  // else be kept. An infinite distance passes the comparison, so that point is kept and the input
  // is refused. A closed input needs three distinct points: a, b, a is refused, but a, b, c, a
  // gives three pieces.
  const std::vector<Case> cases = {
      {"one point", {a}, -1},
      {"all within 1e-5", {a, {4e-6, 0, 0}, {8e-6, 0, 0}}, -1},
      {"three points, two coincide", {a, b, {1, 3e-6, 0}}, 1},
      {"closed of three kept points", {a, b, a}, -1},
      {"closed of four kept points", {a, b, c, a}, 3},
      {"a NaN point after the first is skipped", {a, {NAN, 0, 0}, b}, 1},
      {"an infinite point", {a, {INFINITY, 0, 0}, b}, -1},
      {"a NaN first point", {{NAN, 0, 0}, a, b}, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SplineGuard s(splineThroughPoints(k.pts.data(), static_cast<int>(k.pts.size()), SPLINE_PARAM_CHORD));
    if (k.pieces < 0) {
      EXPECT_EQ(s.s, nullptr);
    } else {
      ASSERT_NE(s.s, nullptr);
      EXPECT_EQ(s->count, k.pieces);
    }
  }
  // A piece count beyond what the record holds.
  std::vector<Vec3> many;
  // The loop makes kSplineMaxPieces + 2 points one unit apart, none of which is thinned out, so
  // the spline would need exactly one piece too many.
  for (int i = 0; i <= kSplineMaxPieces + 1; ++i) many.push_back({double(i), 0, 0});
  EXPECT_EQ(splineThroughPoints(many.data(), static_cast<int>(many.size()), SPLINE_PARAM_UNIFORM), nullptr);
  EXPECT_EQ(splineThroughPoints(nullptr, 3, SPLINE_PARAM_UNIFORM), nullptr);
  // SplineGuard relies on this, since it passes null on whenever construction was refused.
  splineFree(nullptr);
}

TEST(SplineThroughPoints, MemoryFailuresReportAndLeakNothing) {
  fwtest::RecordTap tap{{0}};
  msgSetOutputContext(&tap.context);
  // The ends coincide, so the failures strike the closed construction.
  std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 1}, {0, 0, 0}};
  int failures = 0;
  // Lets the first allocations succeed and makes a later one fail, moving the failure one place on
  // each round. The first round that returns a spline ends the loop, and 200 only bounds it.
  for (int allowed = 0; allowed < 200; ++allowed) {
    memTestFailAfter(allowed);
    Spline* s = splineThroughPoints(pts.data(), static_cast<int>(pts.size()), SPLINE_PARAM_CHORD);
    // Disarmed at once, so that only the construction runs under the countdown and not the
    // collecting of messages.
    memTestFailAfter(-1);
    std::vector<std::string> lines = tap.take();
    if (s) {
      splineFree(s);
      // A successful construction must not report anything, which ties the message to a real
      // failure.
      EXPECT_TRUE(lines.empty());
      break;
    }
    ++failures;
    ASSERT_FALSE(lines.empty()) << allowed;
    EXPECT_NE(lines[0].find("9999,*** ERROR : NO MEMORY"), std::string::npos) << lines[0];
  }
  // The context belongs to the local tap, so output has to be detached before tap goes out of
  // scope.
  msgSetOutputContext(nullptr);
  // Guards against a loop that proves nothing: if the countdown had no effect, the first round
  // would succeed and failures would stay 0.
  EXPECT_GT(failures, 10);
}

TEST(SplineHermite, CoefficientsByHand) {
  struct Case {
    double p0, h, d, m0, m1;
    std::vector<double> c;
  };
  // c0 = p0, c1 = h m0, c2 = -3 d - h (2 m0 + m1), c3 = h (m0 + m1) + 2 d.
  const std::vector<Case> cases = {
      {1, 2, -3, 0.5, 1, {1, 1, 5, -3}},   // from 1 to 4, ends with slope 2 = h m1
      {0, 1, -1, 1, 1, {0, 1, 0, 0}},      // a straight line
      {2, 0.5, 0, 0, 0, {2, 0, 0, 0}},     // a constant
      {0, 1, 0, 1, -1, {0, 1, -1, 0}},     // out and back: s - s^2
  };
  for (const Case& k : cases) {
    // The array belongs to the caller and goes back through memFree, not delete.
    double* c = splineHermiteCoeffs(k.p0, k.h, k.d, k.m0, k.m1);
    ASSERT_NE(c, nullptr);
    // Exact comparison works because these inputs and results are small binary fractions that are
    // represented without rounding.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c[i], k.c[i]) << i;
    memFree(c);
  }
}

// ---- evaluation ------------------------------------------------------------------------

TEST(SplineEval, PieceChoiceAtBreakpointsAndBeyond) {
  // Uniform steps do not matter here: chord lengths 1 and 3 make the two
  // pieces' derivatives by s differ at their shared breakpoint.
  std::vector<Vec3> pts{{0, 0, 0}, {1, 0, 0}, {1, 3, 0}};
  // The breakpoints become 0, 1 and 4.
  SplineGuard s(splineThroughPoints(pts.data(), 3, SPLINE_PARAM_CHORD));
  ASSERT_NE(s.s, nullptr);
  ASSERT_EQ(s->count, 2);
  Vec3 endOfFirst, startOfSecond;
  splinePieceDeriv(&s->pieces[0], 1.0, &endOfFirst);
  splinePieceDeriv(&s->pieces[1], 0.0, &startOfSecond);
  // A precondition of the table below: if the two derivatives were equal, the cases at the
  // breakpoint could not tell which piece was used. The slope by the global parameter is shared,
  // so the second one is three times the first.
  ASSERT_GT(dist(endOfFirst, startOfSecond), 0.1);
  struct Case {
    std::string name;
    double t;
    int result;
    int piece;
    double s;
  };
  // The local value is (t - start of piece) / step. At t = 1 + 3e-5 the second piece gives 3e-5 /
  // 3 = 1e-5, and t = 5.5 gives 4.5 / 3 = 1.5, which is extrapolation. Only the start has a limit:
  // up to 1e-5 before it is accepted, further out is refused.
  const std::vector<Case> cases = {
      {"start", 0.0, 1, 0, 0.0},
      {"just before the start", -0.5e-5, 1, 0, -0.5e-5},
      {"before the start", -2e-5, -1, 0, 0},
      {"inner breakpoint: the piece that ends there", 1.0, 1, 0, 1.0},
      {"within 1e-5 beyond it: the same piece", 1.0 + 0.9e-5, 1, 0, 1.0 + 0.9e-5},
      {"beyond that: the next piece", 1.0 + 3e-5, 1, 1, 1e-5},
      {"end", 4.0, 1, 1, 1.0},
      {"past the end: the last piece continued", 5.5, 1, 1, 1.5},
      {"NaN", NAN, -1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 pos{9, 9, 9}, der{9, 9, 9};
    ASSERT_EQ(splineEval(s, c.t, &pos, &der), c.result);
    // For refused parameters the piece and s columns are fillers, so there is nothing to compare.
    if (c.result != 1) continue;
    Vec3 want, wantDer;
    splinePieceEval(&s->pieces[c.piece], c.s, &want);
    splinePieceDeriv(&s->pieces[c.piece], c.s, &wantDer);
    EXPECT_LT(dist(pos, want), 1e-12);
    EXPECT_LT(dist(der, wantDer), 1e-12);
  }
  // With no pieces both arrays are null, so the count has to be checked before either is read.
  // This one lives on the stack and must not go to splineFree.
  Spline empty{0, nullptr, nullptr};
  Vec3 pos, der;
  EXPECT_EQ(splineEval(&empty, 0.0, &pos, &der), -1);
  EXPECT_EQ(splineEval(nullptr, 0.0, &pos, &der), -1);
}

TEST(SplineEval, OtherOrdersByHornersRule) {
  double x[] = {1, 2, 3, 4, 5}, y[] = {-1, 0.5}, z[] = {7};
  // Orders 5, 2 and 1 in one piece is not a thing the builders make; each
  // coordinate here uses the piece's order, so test the orders one by one.
  struct Case {
    int16_t order;
    double* c;
    double value, deriv;  // at s = 2
  };
  // The order is the number of coefficients, so order 1 is a constant with derivative 0. For order
  // 5 at s = 2 the value is 129 and the derivative 222.
  const std::vector<Case> cases = {
      {5, x, 1 + 4 + 12 + 32 + 80, 2 + 12 + 48 + 160},
      {2, y, -1 + 1, 0.5},
      {1, z, 7, 0},
  };
  for (const Case& c : cases) {
    // All three coordinates borrow the same array, so the piece owns nothing and is not freed.
    SplinePiece p{c.order, c.c, c.c, c.c};
    Vec3 v, d;
    splinePieceEval(&p, 2.0, &v);
    splinePieceDeriv(&p, 2.0, &d);
    EXPECT_EQ(v.x, c.value) << c.order;
    EXPECT_EQ(v.z, c.value) << c.order;
    EXPECT_EQ(d.y, c.deriv) << c.order;
  }
}

// ---- solvers ---------------------------------------------------------------------------

// A random tridiagonal system (with corners when cyclic), diagonally dominant
// unless `weak`; returns its dense form.
struct Tri {
  // Row i has lower[i] to the left of its diagonal and upper[i] to the right. lower[0] and upper[n
  // - 1] fall outside the matrix.
  std::vector<double> lower, diag, upper, rhs;
  double topRight = 0, bottomLeft = 0;
  std::vector<double> dense() const {
    size_t n = diag.size();
    std::vector<double> a(n * n, 0.0);
    for (size_t i = 0; i < n; ++i) {
      a[i * n + i] = diag[i];
      if (i > 0) a[i * n + i - 1] = lower[i];
      if (i + 1 < n) a[i * n + i + 1] = upper[i];
    }
    // Added rather than assigned, because for n = 2 the corner cells are the same cells as
    // upper[0] and lower[1]. The plain tridiagonal test starts at that size with zero corners, and
    // an assignment would wipe out both entries.
    a[n - 1] += topRight;
    a[(n - 1) * n] += bottomLeft;
    return a;
  }
};

Tri randomTri(TestRng& rng, int n, bool cyclic, double magnitude) {
  Tri t;
  for (int i = 0; i < n; ++i) {
    t.lower.push_back(rng.uniform(-1, 1) * magnitude);
    t.upper.push_back(rng.uniform(-1, 1) * magnitude);
    // The diagonal is at least 2.2 times the magnitude while the other entries of a row sum to at
    // most 2 times, corners included. Elimination without row exchanges therefore meets no
    // vanishing pivot.
    t.diag.push_back((rng.next() % 2 ? 1 : -1) * rng.uniform(2.2, 4) * magnitude);
    // The right-hand side is not scaled, so solutions grow large for magnitude 1e-6 and tiny for
    // 1e6.
    t.rhs.push_back(rng.uniform(-10, 10));
  }
  t.lower[0] = 0;
  t.upper[n - 1] = 0;
  if (cyclic) {
    t.topRight = rng.uniform(-1, 1) * magnitude;
    t.bottomLeft = rng.uniform(-1, 1) * magnitude;
  }
  return t;
}

void expectSolution(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  // Relative for large solutions and absolute near zero: the 1 keeps the tolerance from shrinking
  // to nothing when the wanted value is tiny.
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-9 * (1 + std::fabs(want[i]))) << i;
}

TEST(SplineSolvers, TridiagonalAgainstDenseSolve) {
  TestRng rng(3);
  for (int round = 0; round < 100; ++round) {
    int n = 2 + round % 40;
    double magnitude = round % 3 == 0 ? 1e-6 : (round % 3 == 1 ? 1e6 : 1.0);
    Tri t = randomTri(rng, n, false, magnitude);
    std::vector<double> want = ref::denseSolve(t.dense(), t.rhs);
    // The solver replaces the diagonals with its factors and the right-hand side with the
    // solution, so t stays untouched for the reference solves.
    Tri work = t;
    ASSERT_EQ(splineSolveTridiagonal(n, work.lower.data(), work.diag.data(), work.upper.data(), work.rhs.data(), 0), 0);
    expectSolution(work.rhs, want);
    // The factors stay: a second right-hand side with the flag set.
    std::vector<double> rhs2(n);
    for (double& v : rhs2) v = rng.uniform(-1, 1);
    std::vector<double> want2 = ref::denseSolve(t.dense(), rhs2);
    // With the flag set only the right-hand side is new. The call depends on the factors left in
    // work by the preceding call with flag 0.
    ASSERT_EQ(splineSolveTridiagonal(n, work.lower.data(), work.diag.data(), work.upper.data(), rhs2.data(), 1), 0);
    expectSolution(rhs2, want2);
  }
}

TEST(SplineSolvers, CyclicAgainstDenseSolve) {
  TestRng rng(4);
  for (int round = 0; round < 120; ++round) {
    int n = 3 + round % 40;
    double magnitude = round % 3 == 0 ? 1e-6 : (round % 3 == 1 ? 1e6 : 1.0);
    Tri t = randomTri(rng, n, true, magnitude);
    std::vector<double> want = ref::denseSolve(t.dense(), t.rhs);
    Tri work = t;
    // The corners travel as the first entries of a last row and a last column, with zeros
    // elsewhere. Both vectors go into the second call just as the first one left them, like the
    // diagonals.
    std::vector<double> lastRow(n, 0.0), lastCol(n, 0.0);
    lastRow[0] = t.bottomLeft;
    lastCol[0] = t.topRight;
    // Whatever stands in the first sub- and last super-diagonal is ignored.
    work.lower[0] = 123;
    work.upper[n - 1] = -456;
    ASSERT_EQ(splineSolveCyclicTridiagonal(n, work.lower.data(), work.diag.data(), work.upper.data(), lastRow.data(),
                                           lastCol.data(), work.rhs.data(), 0),
              0);
    expectSolution(work.rhs, want);
    std::vector<double> rhs2(n);
    for (double& v : rhs2) v = rng.uniform(-1, 1);
    std::vector<double> want2 = ref::denseSolve(t.dense(), rhs2);
    ASSERT_EQ(splineSolveCyclicTridiagonal(n, work.lower.data(), work.diag.data(), work.upper.data(), lastRow.data(),
                                           lastCol.data(), rhs2.data(), 1),
              0);
    expectSolution(rhs2, want2);
  }
}

TEST(SplineSolvers, RefusedAndSingularSystems) {
  // Tridiagonal: n = 1 gives 1 and leaves everything as it was.
  {
    double l[] = {5}, d[] = {6}, u[] = {7}, r[] = {8};
    EXPECT_EQ(splineSolveTridiagonal(1, l, d, u, r, 0), 1);
    EXPECT_EQ(l[0], 5);
    EXPECT_EQ(d[0], 6);
    EXPECT_EQ(u[0], 7);
    EXPECT_EQ(r[0], 8);
    // The arrays hold one element each, so the null check has to come before any access to a
    // second row.
    EXPECT_EQ(splineSolveTridiagonal(2, l, d, nullptr, r, 0), 1);
  }
  struct Case {
    std::string name;
    std::vector<double> l, d, u;
  };
  // In the third system the factor is 2 / 1 = 2 and the second pivot becomes 2 - 2 * 1 = 0,
  // although no diagonal entry was zero at the start.
  const std::vector<Case> singular = {
      {"zero first diagonal", {0, 1, 1}, {0, 2, 2}, {1, 1, 0}},
      {"zero last diagonal", {0, 1, 0}, {2, 2, 0}, {1, 1, 0}},
      {"pivot vanishing in the elimination", {0, 2, 1}, {1, 2, 3}, {1, 1, 0}},
  };
  for (const Case& c : singular) {
    SCOPED_TRACE(c.name);
    std::vector<double> l = c.l, d = c.d, u = c.u, r{1, 1, 1};
    EXPECT_EQ(splineSolveTridiagonal(3, l.data(), d.data(), u.data(), r.data(), 0), 2);
  }
  // Cyclic: fewer than three rows, a missing array, a singular circulant
  // (1, 2, 1) of even size whose last pivot vanishes only through the corners.
  {
    // Applied to (1, -1, 1, -1) each row gives 2 - 1 - 1 = 0, so the matrix is singular. The three
    // calls share these arrays, so the last result also relies on the two refused calls leaving
    // them alone.
    double l[4] = {0, 1, 1, 1}, d[4] = {2, 2, 2, 2}, u[4] = {1, 1, 1, 0}, row[4] = {1}, col[4] = {1}, r[4] = {1, 2, 3, 4};
    EXPECT_EQ(splineSolveCyclicTridiagonal(2, l, d, u, row, col, r, 0), 1);
    EXPECT_EQ(splineSolveCyclicTridiagonal(4, l, d, u, nullptr, col, r, 0), 1);
    EXPECT_EQ(splineSolveCyclicTridiagonal(4, l, d, u, row, col, r, 0), 2);
  }
  {
    // This matrix has determinant -2 and is invertible, yet it is refused: the cyclic solver does
    // not exchange rows, so a zero first diagonal is enough for result 2.
    double l[3] = {0, 1, 1}, d[3] = {0, 2, 2}, u[3] = {1, 1, 0}, row[3] = {1}, col[3] = {1}, r[3] = {1, 2, 3};
    EXPECT_EQ(splineSolveCyclicTridiagonal(3, l, d, u, row, col, r, 0), 2);
  }
}

TEST(SplineSolvers, DenseGaussJordan) {
  TestRng rng(5);
  for (int round = 0; round < 40; ++round) {
    // Odd rounds give even n, from 2 to 12, so the zeroed diagonal below does not meet n = 1,
    // where it would make the system singular.
    int n = 1 + round % 12, m = 2;
    std::vector<double> a(n * n), b(n * m);
    for (double& v : a) v = rng.uniform(-1, 1);
    // Zero diagonals force the pivot search off the diagonal.
    if (round % 2) for (int i = 0; i < n; ++i) a[i * n + i] = 0.0;
    for (double& v : b) v = rng.uniform(-5, 5);
    // Both arguments are overwritten, the matrix by its inverse and b by the solutions, so the
    // originals are kept for the checks.
    std::vector<double> a0 = a, b0 = b;
    ASSERT_EQ(splineSolveDense(a.data(), n, b.data(), m), 0) << round;
    for (int k = 0; k < m; ++k) {
      std::vector<double> col(n);
      // Right-hand sides are stored by rows, so system k takes every m-th value starting at k.
      for (int i = 0; i < n; ++i) col[i] = b0[i * m + k];
      std::vector<double> want = ref::denseSolve(a0, col);
      ASSERT_EQ(want.size(), size_t(n));
      for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i * m + k], want[i], 1e-8 * (1 + std::fabs(want[i]))) << round;
    }
    // A holds the inverse: A0 * inverse = identity.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        for (int k = 0; k < n; ++k) s += a0[i * n + k] * a[k * n + j];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-8) << round;
      }
  }
  {
    // The equations are 2y = 4 and 3x = 9. Both diagonal entries are zero, so a solution needs the
    // pivot search.
    double a[] = {0, 2, 3, 0}, b[] = {4, 9};
    ASSERT_EQ(splineSolveDense(a, 2, b, 1), 0);
    EXPECT_NEAR(b[0], 3, 1e-15);
    EXPECT_NEAR(b[1], 2, 1e-15);
  }
  {
    // The second row is twice the first, so no usable pivot remains after one step.
    double a[] = {1, 2, 2, 4}, b[] = {1, 2};
    EXPECT_NE(splineSolveDense(a, 2, b, 1), 0);
  }
  {
    // Invertible in exact arithmetic, but a pivot of 1e-9 counts as zero. The limit does not adapt
    // to the size of the entries, so badly scaled systems can be refused.
    double a[] = {1e-9, 0, 0, 1}, b[] = {1, 1};
    EXPECT_NE(splineSolveDense(a, 2, b, 1), 0);
  }
  // The largest system its pivot bookkeeping holds, and one beyond it.
  for (int n : {kSplineDenseMax, kSplineDenseMax + 1}) {
    std::vector<double> a(n * n, 0.0), b(n, 1.0);
    for (int i = 0; i < n; ++i) a[i * n + i] = 2.0;
    // The size has to be refused before the matrix is touched.
    std::vector<double> before = a;
    int r = splineSolveDense(a.data(), n, b.data(), 1);
    if (n == kSplineDenseMax) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(b[n - 1], 0.5);
    } else {
      EXPECT_NE(r, 0);
      EXPECT_EQ(a, before);
    }
  }
}

// ---- local cubic fit ---------------------------------------------------------------------

TEST(SplineFit, WindowSumsByHand) {
  // Steps 9 (ignored: before the window's first point), 1, 1, 2: u = 0, 1/4, 1/2, 1.
  const double steps[] = {9, 1, 1, 2};
  double sums[7];
  // The running sums 0, 1, 2, 4 are divided by the window length 4. The step at an index leads to
  // that point, which is why the first one has no part in the window.
  ASSERT_EQ(splineFitParamSums(steps, 4, 0, 4, sums), 0);
  const double u[] = {0, 0.25, 0.5, 1};
  for (int e = 0; e < 7; ++e) {
    double want = 0;
    // pow(0, 0) is 1, so the sum for exponent 0 is the number of points, 4. For exponent 1 it is
    // 1.75.
    for (double x : u) want += std::pow(x, e);
    EXPECT_EQ(sums[e], want) << e;
  }
  // Windows that run past the data are refused before anything is written.
  double untouched[7] = {42, 42, 42, 42, 42, 42, 42};
  // Starting at 1, four points would need index 4 of a path that ends at 3. Only the low 16 bits
  // are compared, so -1 and 0xFFFF both pass.
  EXPECT_EQ(splineFitParamSums(steps, 4, 1, 4, untouched) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(untouched[0], 42);
  Vec3 pts[4] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, out[4] = {};
  Vec3 b[4] = {{7, 7, 7}, {}, {}, {}};
  EXPECT_EQ(splineFitPointSums(pts, steps, 4, 2, 3, b) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(b[0].x, 7);
  EXPECT_EQ(splineFitCopyWindow(pts, 4, 3, 2, out) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(splineFitEvalWindow(steps, 4, -1, 2, b, out) & 0xFFFF, 0xFFFF);
  EXPECT_EQ(out[0].x, 0);
  // Points keep their own indices in the output instead of moving to the front, so entries outside
  // the window stay as they were.
  ASSERT_EQ(splineFitCopyWindow(pts, 4, 1, 2, out), 0);
  EXPECT_EQ(out[1].x, 1);
  EXPECT_EQ(out[2].x, 2);
  EXPECT_EQ(out[3].x, 0);
  // Hankel matrix of the sums: w = 4 needs at least 7 sums.
  double m[16];
  // The highest index used is 3 + 3 = 6, so a matrix of width w needs 2w - 1 sums.
  EXPECT_NE(splineMatrixCopy(sums, 6, m, 4), 0);
  ASSERT_EQ(splineMatrixCopy(sums, 7, m, 4), 0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m[r * 4 + c], sums[r + c]);
}

TEST(SplineFit, ExactCubicIsRecovered) {
  // Points on a known cubic in the window parameter: the normal equations
  // give its coefficients back, and the evaluated window reproduces them.
  const Vec3 c[4] = {{1, -2, 0.5}, {3, 0, -1}, {-4, 1, 2}, {2, 0.5, -3}};
  const std::vector<double> steps = {5, 0.7, 1.3, 0.4, 2.0, 0.9, 1.1};
  const int count = 7, k = 1, w = 6;
  std::vector<double> u(w);
  double total = 0;
  // Starts at k + 1 because steps[k] leads to the window's first point. Here the total is 1.3 +
  // 0.4 + 2.0 + 0.9 + 1.1 = 5.7, and the second point gets u = 1.3 / 5.7.
  for (int i = k + 1; i < k + w; ++i) total += steps[i];
  double run = 0;
  // Point 0 lies outside the window and keeps the value 99, which would visibly spoil the fit if
  // it were read.
  std::vector<Vec3> pts(count, Vec3{99, 99, 99});
  for (int j = 0; j < w; ++j) {
    if (j) run += steps[k + j];
    u[j] = run / total;
    Vec3 q{0, 0, 0};
    for (int p = 0; p < 4; ++p) q = vec3Add(q, vec3Scale(std::pow(u[j], p), c[p]));
    pts[k + j] = q;
  }
  double sums[7], m[16], rhs[12];
  Vec3 b[4];
  // The order matters: the power sums fill the matrix, the point sums form the right-hand side,
  // and the solve then consumes both. Entry (r, c) of the matrix is the sum of u^(r + c), and row
  // p of the right-hand side is the sum of u^p times the point.
  ASSERT_EQ(splineFitParamSums(steps.data(), count, k, w, sums), 0);
  ASSERT_EQ(splineMatrixCopy(sums, 7, m, 4), 0);
  ASSERT_EQ(splineFitPointSums(pts.data(), steps.data(), count, k, w, b), 0);
  for (int p = 0; p < 4; ++p) {
    // One row for each power and one column for each coordinate, so a single solve yields x, y and
    // z together.
    rhs[p * 3] = b[p].x;
    rhs[p * 3 + 1] = b[p].y;
    rhs[p * 3 + 2] = b[p].z;
  }
  ASSERT_EQ(splineSolveDense(m, 4, rhs, 3), 0);
  Vec3 fitted[4];
  for (int p = 0; p < 4; ++p) {
    fitted[p] = {rhs[p * 3], rhs[p * 3 + 1], rhs[p * 3 + 2]};
    EXPECT_LT(dist(fitted[p], c[p]), 1e-8) << p;
  }
  std::vector<Vec3> out(count, Vec3{-1, -1, -1});
  ASSERT_EQ(splineFitEvalWindow(steps.data(), count, k, w, fitted, out.data()), 0);
  // Evaluation writes inside the window only, so the filler before it must survive.
  EXPECT_EQ(out[0].x, -1);
  for (int j = 0; j < w; ++j) EXPECT_LT(dist(out[k + j], pts[k + j]), 1e-8) << j;
}

}  // namespace
