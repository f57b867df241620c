#include "framework/ncspline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/ncout.h"
#include "framework/run_reset.h"
#include "support/arclength_reference.h"
#include "framework/mem.h"
#include "record_tap.h"
#include "support/rng.h"

namespace {

using Lines = std::vector<std::string>;

std::string lit(const std::string& text) { return "32: 4101 literal text=\"" + text + "\""; }

// Lines with a zero printed with its sign ("-0.0000", a rounding below the last
// place) written as the unsigned zero, in its field width.
Lines unsignedZeros(Lines lines) {
  for (std::string& l : lines)
    for (size_t at; (at = l.find("-0.0000")) != std::string::npos;) {
      bool padded = at > 0 && (l[at - 1] == '(' || l[at - 1] == ',');
      l.replace(at, 7, padded ? " 0.0000" : "0.0000");
    }
  return lines;
}

class NcSpline : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    ncOutSetContext(&tap.context);
    ncOutReset();
    tap.take();
  }
  void TearDown() override {
    ncOutSetContext(nullptr);
    runResetAll();
  }
  NcSplineBuffer* buffer(const std::vector<Vec3>& pts) {
    NcSplineBuffer* b = ncSplineBufferCreate(1000);
    for (const Vec3& p : pts) EXPECT_EQ(ncSplineBufferAppend(b, p), 1);
    return b;
  }
  fwtest::RecordTap tap;
};

// Three collinear, equally spaced points h apart: two straight pieces
// x = i h + h s of arc length h, whose length polynomial is s = L / h. Short
// and long pieces give the same text scaled, never a fit refused for scale.
TEST_F(NcSpline, DSplineOfStraightPieces) {
  struct Case {
    double h;
    const char* x[2];  // the x coefficients of the two pieces
    const char* length;
    const char* fit;   // 0, 1 / h, 0, 0
  };
  const Case cases[] = {
      {1, {"0.0000 1.0000 0.0000 0.0000", "1.0000 1.0000 0.0000 0.0000"}, "1.0000", "0.0000 1.0000 0.0000 0.0000"},
      {0.01, {"0.0000 0.0100 0.0000 0.0000", "0.0100 0.0100 0.0000 0.0000"}, "0.0100", "0.0000 100.0000 0.0000 0.0000"},
      {0.2, {"0.0000 0.2000 0.0000 0.0000", "0.2000 0.2000 0.0000 0.0000"}, "0.2000", "0.0000 5.0000 0.0000 0.0000"},
      {100, {"0.0000 100.0000 0.0000 0.0000", "100.0000 100.0000 0.0000 0.0000"}, "100.0000", "0.0000 0.0100 0.0000 0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.h);
    NcSplineBuffer* b = buffer({{0, 0, 0}, {c.h, 0, 0}, {2 * c.h, 0, 0}});
    EXPECT_EQ(ncSplineFlushDSpline(b, 250), 1);
    Lines want = {lit("#D_SPLINE[0,1]"), lit("#D_SPLINE[2,3]"), lit("(------ DATA -----)")};
    for (int i = 0; i < 2; ++i) {
      const std::string zeros = "0.0000 0.0000 0.0000 0.0000";
      Lines piece = {lit(std::to_string(2 * i)), lit("t0.0000"), lit(c.x[i]), lit(zeros), lit(zeros), lit("t1.0000"),
                     lit(c.length), lit(c.fit), lit("F250.0000"), lit(std::to_string(2 * i + 1)), lit(zeros),
                     lit(zeros), lit("1.0000 0.0000 0.0000 0.0000")};
      want.insert(want.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(unsignedZeros(tap.take()), want);
    ncSplineBufferFree(b);
  }
}

TEST_F(NcSpline, PolyOfStraightPieces) {
  NcSplineBuffer* b = buffer({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(ncSplineFlushPoly(b, 250), 1);
  const std::string yz = "PO[Y]=( 0.0000, 0.0000, 0.0000)PO[Z]=( 0.0000, 0.0000, 0.0000)";
  EXPECT_EQ(unsignedZeros(tap.take()), (Lines{lit("G1 X0.000 Y0.000 Z0.000"), lit("POLY PO[X]=( 1.0000, 0.0000, 0.0000)" + yz),
                               lit("PO[X]=( 2.0000, 0.0000, 0.0000)" + yz)}));
  ncSplineBufferFree(b);
}

TEST_F(NcSpline, CoincidentOrMissingPointsWriteNothing) {
  NcSplineBuffer* b = buffer({{5, 5, 5}, {5 + 4e-6, 5, 5}, {5, 5 - 4e-6, 5}});
  EXPECT_EQ(ncSplineFlushDSpline(b, 100), 0);
  EXPECT_EQ(ncSplineFlushPoly(b, 100), 0);
  EXPECT_TRUE(tap.take().empty());
  ncSplineBufferFree(b);
  EXPECT_EQ(ncSplineFlushDSpline(nullptr, 100), -1);
  NcSplineBuffer empty{10, 0, nullptr};
  EXPECT_EQ(ncSplineFlushPoly(&empty, 100), -1);
  EXPECT_EQ(ncSplineBufferAppend(&empty, {0, 0, 0}), -1);
  EXPECT_EQ(ncSplineBufferAppend(nullptr, {0, 0, 0}), -1);
}

TEST(NcSplineBuffer, GrowsByAThousandKeepingItsPoints) {
  NcSplineBuffer* b = ncSplineBufferCreate(1000);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 1001; ++i) ASSERT_EQ(ncSplineBufferAppend(b, {(double)i, -(double)i, 0.5}), 1);
  EXPECT_EQ(b->capacity, 2000);
  EXPECT_EQ(b->count, 1001);
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(b->points[i].x, (double)i);
  ncSplineBufferFree(b);
}

// Curved pieces: the fit ends at s = 1 at the piece's chord-sum length, its
// samples lie near the least-squares curve, and the length agrees with a dense
// independent sum of the piece's chords.
TEST(NcSplineLengths, FitEndsAtOneAndFollowsTheSamples) {
  std::vector<Vec3> pts;
  for (int i = 0; i <= 8; ++i) pts.push_back({10 * std::cos(i * M_PI / 8), 10 * std::sin(i * M_PI / 8), 0.3 * i});
  Spline* s = splineThroughPoints(pts.data(), (int)pts.size(), SPLINE_PARAM_CHORD);
  ASSERT_NE(s, nullptr);
  NcSplineLengths* t = ncSplineLengthsFit(s);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, s->count);
  for (int i = 0; i <= t->count; ++i) EXPECT_EQ(t->breaks[i], i);
  for (int i = 0; i < t->count; ++i) {
    const NcSplineLengthPiece& l = t->pieces[i];
    EXPECT_EQ(l.order, 4);
    EXPECT_EQ(l.coeffs[0], 0.0);
    EXPECT_NEAR(ncSplineLengthEval(&l, l.end), 1.0, 1e-9);
    // Dense chord sum of the piece.
    double dense = 0;
    Vec3 prev;
    splinePieceEval(&s->pieces[i], 0, &prev);
    for (int k = 1; k <= 4000; ++k) {
      Vec3 q;
      splinePieceEval(&s->pieces[i], k / 4000.0, &q);
      dense += std::sqrt((q.x - prev.x) * (q.x - prev.x) + (q.y - prev.y) * (q.y - prev.y) + (q.z - prev.z) * (q.z - prev.z));
      prev = q;
    }
    EXPECT_NEAR(l.end, dense, 1e-4 * dense);
    double par[kNcSplineSamples], len[kNcSplineSamples];
    ASSERT_EQ(ncSplineSampleLengths(&s->pieces[i], par, len), 0);
    for (int j = 0; j < kNcSplineSamples; ++j) EXPECT_NEAR(ncSplineLengthEval(&l, len[j]), par[j], 1e-3) << i << "/" << j;
  }
  ncSplineLengthsFree(t);
  splineFree(s);
}

// Pieces of known length: a straight segment however it is parametrised
// (its chords add up to its length exactly) and the parabola y = x^2 on
// [0, 1], whose arc length is sqrt(5) / 2 + asinh(2) / 4 (its 20 chords
// fall short of it, by less than 2e-4 of it).
TEST(NcSplineLengths, KnownLengths) {
  struct Case {
    const char* name;
    double x[4], y[4], z[4];
    double length, tolerance;
  };
  const Case cases[] = {
      {"straight, uniform", {1, 3, 0, 0}, {2, 4, 0, 0}, {-1, 12, 0, 0}, 13, 1e-12},
      {"straight, eased in and out", {0, 0, 6, -4}, {5, 0, -3, 2}, {0, 0, 0, 0}, std::sqrt(2 * 2 + 1), 1e-12},
      {"straight, standing at its start", {0, 0, 0, 1e-3}, {0, 0, 0, 0}, {0, 0, 0, 0}, 1e-3, 1e-12},
      {"parabola", {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}, std::sqrt(5.0) / 2 + std::asinh(2.0) / 4, 2e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    double x[4], y[4], z[4];
    std::copy(c.x, c.x + 4, x);
    std::copy(c.y, c.y + 4, y);
    std::copy(c.z, c.z + 4, z);
    const SplinePiece piece{4, x, y, z};
    double s[kNcSplineSamples], L[kNcSplineSamples];
    ASSERT_EQ(ncSplineSampleLengths(&piece, s, L), 0);
    EXPECT_NEAR(L[kNcSplineSamples - 1], c.length, c.tolerance * c.length);
    EXPECT_LE(L[kNcSplineSamples - 1], c.length * (1 + 1e-12));
    NcSplineLengthPiece fit{};
    ASSERT_EQ(ncSplineFitLength(kNcSplineSamples, L, s, &fit), 0);
    EXPECT_NEAR(fit.end, c.length, c.tolerance * c.length);
    EXPECT_NEAR(ncSplineLengthEval(&fit, fit.end), 1.0, 1e-9);
    memFree(fit.coeffs);
  }
}

// The table against an independent fit (long double, the end condition
// substituted, Cramer's rule) on random pieces: ordinary curves, straight
// and almost straight ones, pieces standing still at an end, tiny and huge
// pieces, pieces far from the origin.
TEST(NcSplineLengths, AgreesWithAnIndependentFit) {
  TestRng rng(24109);
  int compared = 0;
  for (int n = 0; n < 600; ++n) {
    const int family = n % 6;
    const double scale = std::pow(10.0, rng.uniform(-3.5, 4.0));
    const double offset = family == 5 ? rng.uniform(-1e3, 1e3) : 0.0;
    double c[3][4];
    for (auto& axis : c) {
      axis[0] = offset + rng.uniform(-1, 1) * scale;
      for (int k = 1; k < 4; ++k) axis[k] = rng.uniform(-1, 1) * scale;
    }
    if (family == 1 || family == 2) {  // straight, or bent by a hair
      const double bend = family == 1 ? 0.0 : 1e-7;
      const double d[3] = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
      const double t1 = rng.uniform(0.2, 1) * scale, t2 = rng.uniform(-0.3, 0.3) * scale;
      for (int a = 0; a < 3; ++a) {
        c[a][1] = d[a] * t1;
        c[a][2] = d[a] * t2 + (a == 0 ? bend * scale : 0.0);
        c[a][3] = 0.0;
      }
    }
    if (family == 3)  // standing still at the start
      for (auto& axis : c) axis[1] = 0.0;
    if (family == 4)  // standing still at the end: derivative c1 + 2 c2 + 3 c3 = 0
      for (auto& axis : c) axis[1] = -2 * axis[2] - 3 * axis[3];
    const SplinePiece piece{4, c[0], c[1], c[2]};
    const ref::ArcLengthFit want = ref::arcLengthFit(c[0], c[1], c[2]);
    double s[kNcSplineSamples], L[kNcSplineSamples];
    ASSERT_EQ(ncSplineSampleLengths(&piece, s, L), 0);
    NcSplineLengthPiece got{};
    const int rc = ncSplineFitLength(kNcSplineSamples, L, s, &got);
    if (!want.ok) continue;
    SCOPED_TRACE(testing::Message() << "case " << n << " family " << family << " length " << want.length);
    ASSERT_EQ(rc, 0);
    ++compared;
    EXPECT_NEAR(got.end, want.length, 1e-9 * want.length);
    for (int k = 0; k <= 20; ++k) {
      const double l = want.length * k / 20;
      EXPECT_NEAR(ncSplineLengthEval(&got, l), ref::arcLengthParam(want, l), 1e-7);
    }
    memFree(got.coeffs);
  }
  EXPECT_GT(compared, 550);
}

TEST(NcSplineLengths, APieceWithoutLengthHasNoFit) {
  double L[kNcSplineSamples] = {}, s[kNcSplineSamples];
  for (int j = 0; j < kNcSplineSamples; ++j) s[j] = j / 20.0;
  NcSplineLengthPiece piece{};
  EXPECT_EQ(ncSplineFitLength(kNcSplineSamples, L, s, &piece), -1);
  EXPECT_EQ(piece.coeffs, nullptr);
}

// Through the NC layer: feed moves collected in spline mode come out as
// spline text; a buffer that gives no spline comes out as plain moves.
TEST_F(NcSpline, NcLayerWritesSplinesOrFallsBackToPlainMoves) {
  struct Case {
    std::vector<Vec3> feeds;
    bool spline;
  };
  const Case cases[] = {{{{10, 0, 0}, {20, 5, 0}, {30, 0, 0}, {40, 5, 0}}, true},
                        {{{0, 0, 1e-6}, {0, 0, 2e-6}, {0, 0, 3e-6}, {0, 0, 4e-6}}, false}};
  for (const Case& c : cases) {
    ncOutSetSplineMode(kNcSplineDSpline);
    ncOutReset();
    ncOutPathBegin();
    Vec3 p{0, 0, 0};
    ncOutMove3(&p, 0);
    for (Vec3 q : c.feeds) {
      p = q;
      ncOutMove3(&p, 1);
    }
    tap.take();
    ncOutPathEnd();
    Lines out = tap.take();
    int literals = 0, feeds = 0;
    for (const std::string& l : out) {
      literals += l.rfind("32: 4101", 0) == 0;
      feeds += l.rfind("32: 3114", 0) == 0;
    }
    if (c.spline) {
      EXPECT_GT(literals, 0);
      EXPECT_EQ(feeds, 0);
    } else {
      EXPECT_EQ(literals, 0);
      // The first feed went out plainly when the buffer started; every later
      // (buffered) point now goes out as a plain move.
      EXPECT_EQ(feeds, (int)c.feeds.size() - 1);
    }
  }
  ncOutSetSplineMode(kNcSplineNone);
}

}  // namespace
