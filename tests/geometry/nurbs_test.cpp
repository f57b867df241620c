/*
 * Checks the surface evaluator and the trim test against closed forms, an independent reference
 * evaluation, finite differences and a winding number. Small builders make RefNurbs surfaces,
 * SurfHolder turns them into the pointer-based NurbsSurf the evaluator takes, and
 * compareWithReference walks a parameter grid over both. Callers pass normalised parameters in [0,
 * 1], while knots and trim loops use knot values, so much of the code converts between the two
 * scales. Both evaluator calls return 1 on success and -1 on refusal; nurbsTrimContains returns 1
 * for inside and 0 otherwise.
 */
#include "geometry/nurbs.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "datafiles/kbx_surface.h"
#include "support/nurbs_reference.h"

namespace {

// A NurbsSurf over copies of a reference surface's arrays.
struct SurfHolder {
  // surf owns nothing: its pointers lead into the vectors below, so the holder must outlive each
  // use of surf and the vectors must not be resized after construction.
  NurbsSurf surf{};
  std::vector<double> ku, kv, w;
  std::vector<Vec3> pts;
  std::vector<Vec3*> rows;
  std::vector<double*> wrows;

  explicit SurfHolder(const RefNurbs& r) : ku(r.knotsU), kv(r.knotsV), w(r.weights) {
    surf.u_order = r.orderU;
    surf.v_order = r.orderV;
    surf.u_num = r.numU;
    surf.v_num = r.numV;
    // The presence of weights alone decides whether both directions count as rational.
    surf.u_rational = surf.v_rational = r.weights.empty() ? 0 : 1;
    surf.u_periodic = r.periodicU;
    surf.v_periodic = r.periodicV;
    // pts has to be complete before the row pointers are taken, because a later push_back could
    // reallocate it and leave them dangling.
    for (const auto& p : r.pts) pts.push_back({p[0], p[1], p[2]});
    // Control point (i, j) is at i * numV + j, so v runs fastest and rows[i][j] addresses it.
    for (int i = 0; i < r.numU; ++i) rows.push_back(&pts[static_cast<size_t>(i) * r.numV]);
    if (!w.empty())
      for (int i = 0; i < r.numU; ++i) wrows.push_back(&w[static_cast<size_t>(i) * r.numV]);
    surf.u_knots = ku.data();
    surf.v_knots = kv.data();
    surf.points = rows.data();
    surf.weights = w.empty() ? nullptr : wrows.data();
  }
  // A copy would carry surf pointers into the vectors of the original, so copying is disabled.
  SurfHolder(const SurfHolder&) = delete;
};

// The simplest surface with a twist. With v running fastest, the last point is the corner u = v =
// 1, where the formula gives (3, 2, 1).
RefNurbs bilinear() {
  RefNurbs r;
  r.orderU = r.orderV = 2;
  r.numU = r.numV = 2;
  r.knotsU = r.knotsV = {0, 0, 1, 1};
  // S(u, v) = (3u, 2v, uv)
  r.pts = {{0, 0, 0}, {0, 2, 0}, {3, 0, 0}, {3, 2, 1}};
  return r;
}

// Bicubic with interior knots in both directions (one of them double).
RefNurbs bicubic() {
  RefNurbs r;
  r.orderU = r.orderV = 4;
  r.numU = 6;
  r.numV = 5;
  // A knot vector has count + order entries: 6 + 4 = 10 in u and 5 + 4 = 9 in v. The usable range
  // runs from the first knot to knots[num], as the end knots are repeated order times.
  r.knotsU = {0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1};
  r.knotsV = {0, 0, 0, 0, 0.45, 1, 1, 1, 1};
  for (int i = 0; i < r.numU; ++i)
    for (int j = 0; j < r.numV; ++j)
      r.pts.push_back({i * 2.0 + 0.3 * j, j * 1.5 - 0.2 * i, std::sin(i * 0.9) * std::cos(j * 1.3) + 0.1 * i * j});
  return r;
}


// Full circle of radius 2 in u (nine points, periodic flag), straight in v.
RefNurbs fullCylinder(double period) {
  RefNurbs r;
  r.orderU = 3;
  r.orderV = 2;
  r.numU = 9;
  r.numV = 2;
  // The knots are fractions of a turn, scaled so that the last one equals the period. Each quarter
  // arc takes two more points, hence the doubled inner knots, and 9 + 3 = 12 in all.
  for (double k : {0.0, 0.0, 0.0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1.0, 1.0, 1.0}) r.knotsU.push_back(k * period);
  r.knotsV = {0, 0, 1, 1};
  const double h = std::sqrt(0.5);
  const double xy[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  for (int i = 0; i < 9; ++i) {
    // Odd points are the corners of the enclosing square. Weight sqrt(0.5) there makes each
    // quarter an exact circular arc; the points themselves are stored without being multiplied by
    // the weight.
    double w = (i % 2) ? h : 1.0;
    for (int j = 0; j < 2; ++j) {
      r.pts.push_back({2 * xy[i][0], 2 * xy[i][1], 3.0 * j});
      r.weights.push_back(w);
    }
  }
  r.periodicU = true;
  return r;
}

// The same surface with every knot vector moved and scaled onto another range.
RefNurbs rescaled(RefNurbs r, double low, double length) {
  // An affine change of the knots leaves the shape as it is and alters only the knot value at
  // which a given point is reached.
  for (double& k : r.knotsU) k = low + k * length;
  for (double& k : r.knotsV) k = low + k * length;
  return r;
}

void expectNear(const Vec3& got, const RefVec& want, double tol, const char* what) {
  EXPECT_NEAR(got.x, want[0], tol) << what;
  EXPECT_NEAR(got.y, want[1], tol) << what;
  EXPECT_NEAR(got.z, want[2], tol) << what;
}

// Compares point, derivatives and normal with the reference on a grid of
// normalised parameters.
void compareWithReference(const RefNurbs& r, double tol) {
  SurfHolder h(r);
  for (int a = 0; a <= 10; ++a) {
    for (int b = 0; b <= 10; ++b) {
      double u = a / 10.0, v = b / 10.0;
      // The reference works in knot values, so the normalised grid parameters are converted before
      // it is called.
      double ku = refKnotParam(r.knotsU, r.numU, r.periodicU, u);
      double kv = refKnotParam(r.knotsV, r.numV, r.periodicV, v);
      // Clamped ends are evaluated 1e-8 inside the range; a periodic end
      // wraps to the start.
      if (a == 0 && !r.periodicU) ku = r.knotsU[0] + 1e-8;
      if (b == 0 && !r.periodicV) kv = r.knotsV[0] + 1e-8;
      // Parameter 1 in a periodic direction is the same place as 0, and the knot value 0 is used
      // so that both sides evaluate the same span.
      if (a == 10) ku = r.periodicU ? 0.0 : r.knotsU[r.numU] - 1e-8;
      if (b == 10) kv = r.periodicV ? 0.0 : r.knotsV[r.numV] - 1e-8;
      SCOPED_TRACE(testing::Message() << "u=" << u << " v=" << v);
      Vec3 p, du, dv, n;
      ASSERT_EQ(nurbsEvalPoint(&h.surf, u, v, &p), 1);
      expectNear(p, refNurbsPoint(r, ku, kv), tol, "point");
      ASSERT_EQ(nurbsEvalDerivs(&h.surf, u, v, &du, &dv, &n), 1);
      RefVec rsu, rsv;
      refNurbsDerivs(r, ku, kv, &rsu, &rsv);
      // The evaluator differentiates by the normalised parameter, the reference by the knot value.
      // The chain rule gives the range length as factor: 5 for knots on [2, 7]. A periodic range
      // is measured from 0, not from its first knot.
      double lu = r.knotsU[r.numU] - (r.periodicU ? 0.0 : r.knotsU[0]);
      double lv = r.knotsV[r.numV] - (r.periodicV ? 0.0 : r.knotsV[0]);
      expectNear(du, {rsu[0] * lu, rsu[1] * lu, rsu[2] * lu}, tol * 10, "du");
      expectNear(dv, {rsv[0] * lv, rsv[1] * lv, rsv[2] * lv}, tol * 10, "dv");
      // The two lengths are positive factors of the tangents, so they cancel in the unit normal
      // and no scaling is needed.
      expectNear(n, refNormal(rsu, rsv), tol * 10, "normal");
    }
  }
}

TEST(NurbsEval, BilinearSurfaceMatchesClosedForm) {
  SurfHolder h(bilinear());
  for (double u : {0.1, 0.25, 0.5, 0.9})
    for (double v : {0.2, 0.5, 0.75}) {
      Vec3 p, du, dv, n;
      ASSERT_EQ(nurbsEvalPoint(&h.surf, u, v, &p), 1);
      expectNear(p, {3 * u, 2 * v, u * v}, 1e-14, "point");
      ASSERT_EQ(nurbsEvalDerivs(&h.surf, u, v, &du, &dv, &n), 1);
      expectNear(du, {3, 0, v}, 1e-12, "du");
      expectNear(dv, {0, 2, u}, 1e-12, "dv");
      // n = du x dv = (-2v, -3u, 6) normalised
      double len = std::sqrt(4 * v * v + 9 * u * u + 36);
      expectNear(n, {-2 * v / len, -3 * u / len, 6 / len}, 1e-12, "normal");
    }
}

TEST(NurbsEval, MatchesBasisSumReference) {
  // Together these cover polynomial and rational surfaces, and clamped as well as periodic ends.
  compareWithReference(bilinear(), 1e-12);
  compareWithReference(bicubic(), 1e-11);
  compareWithReference(refQuarterCylinder(), 1e-12);
  compareWithReference(fullCylinder(1.0), 1e-12);
}

TEST(NurbsEval, KnotRangeOtherThanUnitIsMappedFromNormalisedParameters) {
  RefNurbs unit = bicubic();
  // The interior knot 0.3 moves to 2 + 0.3 * 5 = 3.5.
  RefNurbs moved = rescaled(unit, 2.0, 5.0);  // knots on [2, 7]
  compareWithReference(moved, 1e-11);
  SurfHolder a(unit), b(moved);
  for (double u : {0.05, 0.37, 0.8})
    for (double v : {0.12, 0.5, 0.93}) {
      Vec3 pa, pb, dua, dub, dva, dvb, na, nb;
      ASSERT_EQ(nurbsEvalPoint(&a.surf, u, v, &pa), 1);
      ASSERT_EQ(nurbsEvalPoint(&b.surf, u, v, &pb), 1);
      expectNear(pb, {pa.x, pa.y, pa.z}, 1e-11, "point");
      ASSERT_EQ(nurbsEvalDerivs(&a.surf, u, v, &dua, &dva, &na), 1);
      ASSERT_EQ(nurbsEvalDerivs(&b.surf, u, v, &dub, &dvb, &nb), 1);
      // Derivatives by knot value would differ by a factor of 5 between the two surfaces; by
      // normalised parameter they agree.
      expectNear(dub, {dua.x, dua.y, dua.z}, 1e-9, "du");
      expectNear(dvb, {dva.x, dva.y, dva.z}, 1e-9, "dv");
      expectNear(nb, {na.x, na.y, na.z}, 1e-11, "normal");
    }
  // A periodic direction of period 4: normalised 0.25 is the knot value 1.
  RefNurbs circle = fullCylinder(4.0);
  SurfHolder c(circle);
  Vec3 p;
  ASSERT_EQ(nurbsEvalPoint(&c.surf, 0.25, 0.5, &p), 1);
  // A quarter turn on radius 2 ends at (0, 2), and v = 0.5 is half of the height 3.
  expectNear(p, {0, 2, 1.5}, 1e-12, "quarter turn");
  compareWithReference(circle, 1e-12);
}

TEST(NurbsEval, RationalQuarterCylinderHasExactRadius) {
  SurfHolder h(refQuarterCylinder());
  double worst = 0.0;
  for (int a = 0; a <= 200; ++a) {
    double u = a / 200.0;
    Vec3 p, n;
    ASSERT_EQ(nurbsEvalPoint(&h.surf, u, 0.3, &p), 1);
    // The largest deviation from radius 1 over all samples is kept and checked once after the
    // loop.
    worst = std::fmax(worst, std::fabs(std::hypot(p.x, p.y) - 1.0));
    EXPECT_NEAR(p.z, 0.6, 1e-14);
    // Only the normal is requested, so the evaluator has to form both tangents on its own account.
    ASSERT_EQ(nurbsEvalDerivs(&h.surf, u, 0.3, nullptr, nullptr, &n), 1);
    // du runs counter-clockwise, dv along +z: the normal points outward.
    double r = std::hypot(p.x, p.y);
    expectNear(n, {p.x / r, p.y / r, 0}, 1e-12, "normal");
  }
  EXPECT_LT(worst, 1e-14);
}

TEST(NurbsEval, DerivativesMatchCentralDifferences) {
  // With this step the truncation error is of order 1e-12 and the rounding error around 1e-10,
  // both far below the 1e-6 allowed. A larger step costs accuracy through the first, a much
  // smaller one through the second.
  const double hstep = 1e-6;
  for (const RefNurbs& r : {bicubic(), refQuarterCylinder(), rescaled(bicubic(), -1.0, 3.0)}) {
    SurfHolder h(r);
    // Away from the knots 0.3, 0.45 and 0.6.
    for (double u : {0.1, 0.42, 0.77})
      for (double v : {0.2, 0.33, 0.81}) {
        // The difference points must lie in the same polynomial piece as the sample, since across
        // a knot they would mix two pieces. Normalised knot positions are the same for the
        // rescaled surface, so one set of samples serves all three.
        Vec3 du, dv, a, b;
        ASSERT_EQ(nurbsEvalDerivs(&h.surf, u, v, &du, &dv, nullptr), 1);
        nurbsEvalPoint(&h.surf, u + hstep, v, &a);
        nurbsEvalPoint(&h.surf, u - hstep, v, &b);
        expectNear(du, {(a.x - b.x) / (2 * hstep), (a.y - b.y) / (2 * hstep), (a.z - b.z) / (2 * hstep)}, 1e-6,
                   "du");
        nurbsEvalPoint(&h.surf, u, v + hstep, &a);
        nurbsEvalPoint(&h.surf, u, v - hstep, &b);
        expectNear(dv, {(a.x - b.x) / (2 * hstep), (a.y - b.y) / (2 * hstep), (a.z - b.z) / (2 * hstep)}, 1e-6,
                   "dv");
      }
  }
}

TEST(NurbsEval, ClampedEndsAreEvaluatedJustInside) {
  for (const RefNurbs& r : {bicubic(), rescaled(bicubic(), 2.0, 5.0)}) {
    SurfHolder h(r);
    // The inset of 1e-8 is in knot units, so its normalised size depends on this length: on [2, 7]
    // it is 1e-8 / 5 = 2e-9.
    double lenU = r.knotsU[r.numU] - r.knotsU[0];
    Vec3 inside, at;
    // Knot value t[n] - 1e-8 and t[0] + 1e-8 as normalised parameters.
    double hi = (r.knotsU[r.numU] - 1e-8 - r.knotsU[0]) / lenU;
    double lo = 1e-8 / lenU;
    ASSERT_EQ(nurbsEvalPoint(&h.surf, hi, 0.5, &inside), 1);
    // Parameters at or beyond the end, however far, must all give the same point as the inset one.
    for (double u : {1.0, 1.5, 40.0}) {
      ASSERT_EQ(nurbsEvalPoint(&h.surf, u, 0.5, &at), 1);
      expectNear(at, {inside.x, inside.y, inside.z}, 1e-12, "upper end");
    }
    ASSERT_EQ(nurbsEvalPoint(&h.surf, lo, 0.5, &inside), 1);
    for (double u : {0.0, -0.5, -40.0}) {
      ASSERT_EQ(nurbsEvalPoint(&h.surf, u, 0.5, &at), 1);
      expectNear(at, {inside.x, inside.y, inside.z}, 1e-12, "lower end");
    }
  }
}

TEST(NurbsEval, PeriodicDirectionWraps) {
  SurfHolder h(fullCylinder(1.0));
  struct Case {
    // The last two cases rule out wrapping by repeated addition: from -1e9 it would take a billion
    // steps, and at -1e300 adding 1 changes nothing, so it would never end. A double that large is
    // a whole number, hence the match with 0. An ordinary case: -3.1 + 4 = 0.9.
    double u, same;
  } cases[] = {{1.25, 0.25}, {-0.25, 0.75}, {2.5, 0.5}, {-3.1, 0.9}, {-1e9 - 0.25, 0.75}, {-1e300, 0.0}};
  for (const Case& c : cases) {
    Vec3 a, b;
    ASSERT_EQ(nurbsEvalPoint(&h.surf, c.u, 0.4, &a), 1);
    ASSERT_EQ(nurbsEvalPoint(&h.surf, c.same, 0.4, &b), 1);
    expectNear(a, {b.x, b.y, b.z}, 1e-6, "wrapped");
    // Wherever the wrapped parameter lands, the point must still lie on the circle, and this is
    // held to a tighter tolerance than the position.
    EXPECT_NEAR(std::hypot(a.x, a.y), 2.0, 1e-12);
  }
}

TEST(NurbsEval, DerivativeSpanTakesNextSpanJustBelowAKnot) {
  // Piecewise linear in u with a kink at 0.5: x runs 0 -> 1 -> 3.
  RefNurbs r;
  r.orderU = r.orderV = 2;
  r.numU = 3;
  r.numV = 2;
  // Each half is 0.5 wide, so du.x is 1 / 0.5 = 2 on the left piece and 2 / 0.5 = 4 on the right.
  r.knotsU = {0, 0, 0.5, 1, 1};
  r.knotsV = {0, 0, 1, 1};
  r.pts = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {3, 0, 0}, {3, 1, 0}};
  SurfHolder h(r);
  Vec3 du;
  ASSERT_EQ(nurbsEvalDerivs(&h.surf, 0.5 - 1e-7, 0.5, &du, nullptr, nullptr), 1);
  EXPECT_NEAR(du.x, 2.0, 1e-12);
  // At 1e-7 below the knot the left slope still applies, but at 5e-9 the right one does: the
  // derivative's span search has a slack between these two distances.
  ASSERT_EQ(nurbsEvalDerivs(&h.surf, 0.5 - 5e-9, 0.5, &du, nullptr, nullptr), 1);
  EXPECT_NEAR(du.x, 4.0, 1e-12);
  // The point search has no slack: the point just below the knot is on the left piece.
  Vec3 p;
  ASSERT_EQ(nurbsEvalPoint(&h.surf, 0.25, 0.5, &p), 1);
  EXPECT_NEAR(p.x, 0.5, 1e-14);
}

TEST(NurbsEval, RationalWithUnitWeightsEqualsPolynomial) {
  RefNurbs plain = bicubic();
  RefNurbs weighted = plain;
  // With all weights 1 the rational denominator is constantly 1 and its derivative 0, so the
  // quotient formula must reduce to the polynomial result. Filling the weights is also what makes
  // SurfHolder set the rational flags.
  weighted.weights.assign(plain.pts.size(), 1.0);
  SurfHolder a(plain), b(weighted);
  for (double u : {0.05, 0.5, 0.99})
    for (double v : {0.15, 0.6}) {
      Vec3 pa, pb, dua, dub, dva, dvb, na, nb;
      nurbsEvalPoint(&a.surf, u, v, &pa);
      nurbsEvalPoint(&b.surf, u, v, &pb);
      expectNear(pb, {pa.x, pa.y, pa.z}, 1e-12, "point");
      nurbsEvalDerivs(&a.surf, u, v, &dua, &dva, &na);
      nurbsEvalDerivs(&b.surf, u, v, &dub, &dvb, &nb);
      expectNear(dub, {dua.x, dua.y, dua.z}, 1e-10, "du");
      expectNear(dvb, {dva.x, dva.y, dva.z}, 1e-10, "dv");
      expectNear(nb, {na.x, na.y, na.z}, 1e-12, "normal");
    }
}

TEST(NurbsEval, OutputsAreWrittenOnlyWhenAsked) {
  // Every choice of outputs: those asked for hold the reference values (the
  // normal needs both derivatives, asked for or not), the others are untouched.
  const RefNurbs r = bicubic();
  SurfHolder h(r);
  const double u = 0.37, v = 0.71;
  RefVec su, sv;
  refNurbsDerivs(r, u, v, &su, &sv);
  const RefVec normal = refNormal(su, sv);
  const Vec3 marker = {7, 7, 7};
  // Bit 0 asks for du, bit 1 for dv and bit 2 for the normal. The value 0 asks for nothing and
  // still has to succeed; 4 asks for the normal alone. A tolerance of 0 on the marker shows any
  // write to an output not requested.
  for (int asked = 0; asked < 8; ++asked) {
    SCOPED_TRACE(asked);
    Vec3 du = marker, dv = marker, n = marker;
    ASSERT_EQ(nurbsEvalDerivs(&h.surf, u, v, (asked & 1) ? &du : nullptr, (asked & 2) ? &dv : nullptr,
                              (asked & 4) ? &n : nullptr),
              1);
    // the knot range is [0, 1] in both directions: no chain-rule factor
    if (asked & 1)
      expectNear(du, su, 1e-10, "du");
    else
      expectNear(du, {7, 7, 7}, 0.0, "du untouched");
    if (asked & 2)
      expectNear(dv, sv, 1e-10, "dv");
    else
      expectNear(dv, {7, 7, 7}, 0.0, "dv untouched");
    if (asked & 4)
      expectNear(n, normal, 1e-12, "normal");
    else
      expectNear(n, {7, 7, 7}, 0.0, "normal untouched");
  }
}

TEST(NurbsEval, DegenerateTangentPlaneGivesZeroNormal) {
  // Every column equal: the surface does not move along v.
  RefNurbs r = bilinear();
  // Both points of a row coincide, so dv is exactly zero and so is the cross product. The call
  // still succeeds and yields a zero normal instead of the NaN that dividing by its length would
  // give.
  r.pts = {{0, 0, 0}, {0, 0, 0}, {3, 0, 1}, {3, 0, 1}};
  SurfHolder h(r);
  Vec3 du, dv, n;
  ASSERT_EQ(nurbsEvalDerivs(&h.surf, 0.4, 0.6, &du, &dv, &n), 1);
  expectNear(dv, {0, 0, 0}, 0.0, "dv");
  expectNear(n, {0, 0, 0}, 0.0, "normal");
}

TEST(NurbsEval, OrderLimitAndUnusableSurfaces) {
  // A Bezier direction of order 49 with control x = i / 48 reproduces x = u.
  RefNurbs r;
  r.orderU = 49;
  r.orderV = 2;
  r.numU = 49;
  r.numV = 2;
  // A Bezier direction has no interior knots: 49 zeros and 49 ones, which is count plus order.
  r.knotsU.assign(49, 0.0);
  r.knotsU.insert(r.knotsU.end(), 49, 1.0);
  r.knotsV = {0, 0, 1, 1};
  for (int i = 0; i < 49; ++i)
    for (int j = 0; j < 2; ++j) r.pts.push_back({i / 48.0, 1.0 * j, 5.0});
  SurfHolder h(r);
  Vec3 p, du;
  ASSERT_EQ(nurbsEvalPoint(&h.surf, 0.3, 0.7, &p), 1);
  expectNear(p, {0.3, 0.7, 5.0}, 1e-12, "order 49");
  ASSERT_EQ(nurbsEvalDerivs(&h.surf, 0.3, 0.7, &du, nullptr, nullptr), 1);
  expectNear(du, {1, 0, 0}, 1e-9, "order 49 du");

  const Vec3 marker = {7, 7, 7};
  // Runs one spoiled surface through both evaluators: each must return -1 and leave its outputs
  // alone. The holder is built anew per call, so edits do not add up, and knot edits reach only
  // that holder's own vectors. One marker vector serves as all three derivative outputs.
  auto refused = [&](const char* what, auto edit) {
    SurfHolder bad(bilinear());
    edit(bad.surf);
    Vec3 q = marker, n = marker;
    EXPECT_EQ(nurbsEvalPoint(&bad.surf, 0.5, 0.5, &q), -1) << what;
    EXPECT_EQ(nurbsEvalDerivs(&bad.surf, 0.5, 0.5, &n, &n, &n), -1) << what;
    EXPECT_EQ(q.x, 7.0) << what;
    EXPECT_EQ(n.x, 7.0) << what;
  };
  refused("u order 50", [](NurbsSurf& s) { s.u_order = 50; });
  refused("v order 50", [](NurbsSurf& s) { s.v_order = 50; });
  // Two control points cannot carry order 3.
  refused("order above count", [](NurbsSurf& s) { s.v_order = 3; });
  refused("no points", [](NurbsSurf& s) { s.points = nullptr; });
  refused("rational without weights", [](NurbsSurf& s) { s.u_rational = 1; });
  refused("periodic without period", [](NurbsSurf& s) {
    s.u_periodic = 1;
    // Entry 2 is knots[num], which serves as the period, so this makes the period zero.
    s.u_knots[2] = 0.0;
    s.u_knots[3] = 0.0;
  });
  // A first knot far beyond the period: adding the period to reach it would
  // never end.
  refused("periodic first knot beyond the period", [](NurbsSurf& s) {
    s.u_periodic = 1;
    s.u_knots[0] = 1e300;
  });
  // The range would run from 2 down to 1, a negative length.
  refused("range end below its start", [](NurbsSurf& s) { s.v_knots[0] = 2.0; });
  refused("NaN knot at the range end", [](NurbsSurf& s) { s.u_knots[2] = std::nan(""); });
  refused("infinite first knot", [](NurbsSurf& s) { s.v_knots[0] = -INFINITY; });
  // Here the surface is sound and the parameter is at fault: NaN and infinity are refused even
  // though finite values outside [0, 1] are clamped or wrapped.
  SurfHolder ok(bilinear());
  Vec3 q;
  EXPECT_EQ(nurbsEvalPoint(&ok.surf, std::nan(""), 0.5, &q), -1);
  EXPECT_EQ(nurbsEvalDerivs(&ok.surf, 0.5, INFINITY, &q, nullptr, nullptr), -1);
}

TEST(NurbsEval, ParallelEvaluationEqualsSerial) {
  SurfHolder h(fullCylinder(1.0));
  const int n = 20000;
  // All results are allocated up front and iteration k writes element k alone, so the threads need
  // no locking.
  std::vector<Vec3> serial(n), parallel(n), nserial(n), nparallel(n);
  for (int k = 0; k < n; ++k) {
    // k is split into a grid of 200 u values by 100 v values, both reaching from 0 to 1 inclusive.
    double u = (k % 200) / 199.0, v = (k / 200) / 99.0;
    nurbsEvalPoint(&h.surf, u, v, &serial[k]);
    nurbsEvalDerivs(&h.surf, u, v, nullptr, nullptr, &nserial[k]);
  }
#pragma omp parallel for num_threads(8) schedule(dynamic, 16)
  for (int k = 0; k < n; ++k) {
    double u = (k % 200) / 199.0, v = (k / 200) / 99.0;
    nurbsEvalPoint(&h.surf, u, v, &parallel[k]);
    nurbsEvalDerivs(&h.surf, u, v, nullptr, nullptr, &nparallel[k]);
  }
  for (int k = 0; k < n; ++k) {
    // Exact equality is intended: the same inputs go through the same arithmetic, so a difference
    // would point to working data shared between threads.
    ASSERT_EQ(serial[k].x, parallel[k].x);
    ASSERT_EQ(serial[k].y, parallel[k].y);
    ASSERT_EQ(serial[k].z, parallel[k].z);
    ASSERT_EQ(nserial[k].x, nparallel[k].x);
    ASSERT_EQ(nserial[k].y, nparallel[k].y);
  }
}

// ---- trim test --------------------------------------------------------------

struct TrimHolder {
  // As in SurfHolder, the pointers lead into the vectors of this object. The control points stay
  // null: the trim tests set just orders, counts and knots.
  KbxSurface surface{};
  std::vector<KbxTrimLoop> loops;
  std::vector<std::vector<Vec2>> points;
  std::vector<double> ku{0, 0, 1, 1}, kv{0, 0, 1, 1};

  explicit TrimHolder(const std::vector<std::vector<Vec2>>& polys) : points(polys) {
    // Loops refer to the copied points, not to polys, which is often a temporary that is gone
    // after construction.
    for (auto& p : points) loops.push_back({p.data(), static_cast<int32_t>(p.size())});
    surface.trimLoopCount = static_cast<int32_t>(loops.size());
    surface.trimLoops = loops.empty() ? nullptr : loops.data();
    surface.surf.u_order = surface.surf.v_order = 2;
    surface.surf.u_num = surface.surf.v_num = 2;
    surface.surf.u_knots = ku.data();
    surface.surf.v_knots = kv.data();
  }
};

TEST(NurbsTrim, UnitSquare) {
  // The first point is not repeated at the end; the closing edge from (0, 1) back to (0, 0) is
  // implied. Knots on [0, 1] make normalised and knot parameters equal here.
  TrimHolder t({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}});
  EXPECT_EQ(nurbsTrimContains(0.5, 0.5, &t.surface), 1);
  EXPECT_EQ(nurbsTrimContains(1.5, 0.5, &t.surface), 0);
  EXPECT_EQ(nurbsTrimContains(0.5, -0.1, &t.surface), 0);
  EXPECT_EQ(nurbsTrimContains(-0.5, 0.5, &t.surface), 0);
}

TEST(NurbsTrim, NonConvexLoopAgreesWithWindingNumber) {
  // A star-like loop with a notch, in either orientation.
  std::vector<std::array<double, 2>> poly = {{0.1, 0.1}, {0.9, 0.15}, {0.55, 0.45}, {0.85, 0.9},
                                             {0.5, 0.7}, {0.2, 0.95}, {0.3, 0.5}};
  // Reversing the loop flips the sign of the winding number, and since any nonzero value counts as
  // inside, the answers must not change.
  for (int reversed = 0; reversed < 2; ++reversed) {
    std::vector<Vec2> pts;
    for (const auto& p : poly) pts.push_back({p[0], p[1]});
    if (reversed) std::reverse(pts.begin(), pts.end());
    TrimHolder t({pts});
    int insideCount = 0;
    for (int a = 0; a < 97; ++a)
      for (int b = 0; b < 89; ++b) {
        // Samples are the midpoints of a 97 by 89 grid over the unit square, 8633 in all.
        double u = (a + 0.5) / 97.0, v = (b + 0.5) / 89.0;
        int want = refWindingNumber(poly, u, v) != 0 ? 1 : 0;
        ASSERT_EQ(nurbsTrimContains(u, v, &t.surface), want) << u << " " << v;
        insideCount += want;
      }
    // Guards against an empty agreement in which both sides answer outside for nearly all samples.
    EXPECT_GT(insideCount, 1000);
  }
}

TEST(NurbsTrim, NoUsableLoopIsOutsideEverywhere) {
  // Two points enclose no area.
  TrimHolder twoPoints({{{0, 0}, {1, 1}}});
  // Each square would be a valid trim by itself, but with two loops the answer is 0 even at the
  // centre of both.
  TrimHolder twoLoops({{{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}});
  // A surface without loops also yields 0, not the whole surface.
  TrimHolder untrimmed({});
  for (double u : {0.1, 0.5, 0.9})
    for (double v : {0.1, 0.5, 0.9}) {
      EXPECT_EQ(nurbsTrimContains(u, v, &twoPoints.surface), 0);
      EXPECT_EQ(nurbsTrimContains(u, v, &twoLoops.surface), 0);
      EXPECT_EQ(nurbsTrimContains(u, v, &untrimmed.surface), 0);
    }
  EXPECT_EQ(nurbsTrimContains(0.5, 0.5, nullptr), 0);
}

TEST(NurbsTrim, LoopInKnotParametersOfAMovedRange) {
  // Knots on [2, 7]: the loop around the middle of the range is given in
  // knot values, the test point in normalised ones.
  TrimHolder t({{{3, 3}, {6, 3}, {6, 6}, {3, 6}}});
  // The constructor aimed surf at the old knot storage. Assigning a vector may move its storage,
  // so both pointers are set again afterwards.
  t.ku = {2, 2, 7, 7};
  t.kv = {2, 2, 7, 7};
  t.surface.surf.u_knots = t.ku.data();
  t.surface.surf.v_knots = t.kv.data();
  // 0.5 maps to 2 + 0.5 * 5 = 4.5, within the loop's 3 to 6; 0.1 maps to 2.5 and 0.9 to 6.5, both
  // outside. Compared without conversion, 0.5 would lie outside too.
  EXPECT_EQ(nurbsTrimContains(0.5, 0.5, &t.surface), 1);
  EXPECT_EQ(nurbsTrimContains(0.1, 0.5, &t.surface), 0);
  EXPECT_EQ(nurbsTrimContains(0.5, 0.9, &t.surface), 0);
}

}  // namespace
