// The band-constrained smoothing solver and its linear algebra, checked
// against dense matrices built and solved in tests/support.
#include "fillet/fair_band.h"

#include "fillet_fixture.h"
#include "support/fair_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace fillettest;

// Expands the band layout the solvers use: b[0 .. n-1] is the main diagonal, b[n + i] couples rows
// i and i+1, b[2n + i] rows i and i+2. The last slot of the second block and the last two of the
// third have no partner and are not read, so callers may leave random values there. For n = 3,
// {4,4,4, 1,1,0, 0.5,0,0} gives the rows 4 1 0.5, 1 4 1 and 0.5 1 4.
fairref::Dense denseOf(const Vec& b, int n) {
  fairref::Dense A(n * n, 0.0);
  for (int i = 0; i < n; ++i) {
    A[i * n + i] = b[i];
    if (i + 1 < n) A[i * n + i + 1] = A[(i + 1) * n + i] = b[n + i];
    if (i + 2 < n) A[i * n + i + 2] = A[(i + 2) * n + i] = b[2 * n + i];
  }
  return A;
}

// Strictly ascending parameters from a random start. The gaps are at least about 0.05, far above
// the 1e-12 below which the code under test refuses a spacing.
Vec unevenParams(TestRng& rng, int n) {
  Vec t(n);
  t[0] = rng.uniform(-5, 5);
  for (int i = 1; i < n; ++i) t[i] = t[i - 1] + rng.uniform(0.05, 4.0);
  return t;
}

// Largest componentwise difference. The length comes from a, so b must be at least as long.
double maxAbsDiff(const Vec& a, const Vec& b) {
  double m = 0.0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

TEST(FairBand, SecondDifferenceBandsEqualDtDOfTheOperator) {
  // Every size the band rules treat apart (3 and 4 overlap the end rules),
  // with uneven spacings: the bands must be D^T D of the weighted operator.
  TestRng rng(11);
  for (int n = 2; n <= 8; ++n)
    for (int rep = 0; rep < 4; ++rep) {
      const Vec t = unevenParams(rng, n);
      // The fill of 99 exposes a compared slot that the call leaves unwritten. With n = 2 there
      // are no second differences, so the expected bands are zero and still have to be written.
      Vec bands(3 * n, 99.0);
      ASSERT_EQ(fairSecondDiffBands(t.data(), n, bands.data()), 0);
      const auto D = fairref::secondDiffOperator(t);
      const auto G = fairref::gramOfRows(D, n > 2 ? n - 2 : 0, n);
      // Small gaps make large weights and so large entries. Taking the scale from the largest
      // entry, but at least 1, makes the tolerance relative for those and absolute for small
      // matrices.
      double scale = 1.0;
      for (double g : G) scale = std::max(scale, std::fabs(g));
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(bands[i], G[i * n + i], 1e-12 * scale) << "n " << n << " main " << i;
        if (i + 1 < n) {
          EXPECT_NEAR(bands[n + i], G[i * n + i + 1], 1e-12 * scale) << "n " << n << " first " << i;
        }
        if (i + 2 < n) {
          EXPECT_NEAR(bands[2 * n + i], G[i * n + i + 2], 1e-12 * scale) << "n " << n << " second " << i;
        }
      }
    }
}

TEST(FairBand, EqualSpacingGivesTheFamiliarPattern) {
  const Vec t{0, 2, 4, 6, 8, 10, 12};
  Vec b(21);
  ASSERT_EQ(fairSecondDiffBands(t.data(), 7, b.data()), 0);
  // With equal gaps a row of D is 1 -2 1, whatever the gap: here it is 2 and leaves no factor.
  // Column 0 meets one row (1), column 1 two (4 + 1 = 5), an inner column three (1 + 4 + 1 = 6).
  EXPECT_EQ(Vec(b.begin(), b.begin() + 7), (Vec{1, 5, 6, 6, 6, 5, 1}));
  // Neighbouring columns share two rows inside (-2 - 2 = -4) and one at either end (-2). Slot 13
  // has no partner and is left out of the comparison, as are slots 19 and 20 below.
  EXPECT_EQ(Vec(b.begin() + 7, b.begin() + 13), (Vec{-2, -4, -4, -4, -4, -2}));
  EXPECT_EQ(Vec(b.begin() + 14, b.begin() + 19), (Vec{1, 1, 1, 1, 1}));
  // Spacings below 1e-12 (or backwards) are refused.
  const Vec close{0, 1, 1 + 1e-13, 2};
  const Vec back{0, 1, 0.5, 2};
  EXPECT_EQ(fairSecondDiffBands(close.data(), 4, b.data()), -1);
  EXPECT_EQ(fairSecondDiffBands(back.data(), 4, b.data()), -1);
  // One value is refused, whereas two are accepted with zero bands, as the n = 2 case of the test
  // above shows.
  EXPECT_EQ(fairSecondDiffBands(t.data(), 1, b.data()), -1);
}

TEST(FairBand, PentaMulMatchesDenseProductForEverySize) {
  TestRng rng(3);
  for (int n = 1; n <= 8; ++n) {
    // The old contents of out must not enter the product: a routine that added to them would be
    // off by 7. The slots of b without a partner are random too, so reading them as matrix entries
    // would also show.
    Vec b(3 * n), x(n), out(n, 7.0), want(n);
    for (auto& v : b) v = rng.uniform(-3, 3);
    for (auto& v : x) v = rng.uniform(-3, 3);
    fairref::Dense A = denseOf(b, n);
    for (int i = 0; i < n; ++i) {
      want[i] = 0;
      for (int j = 0; j < n; ++j) want[i] += A[i * n + j] * x[j];
    }
    fairPentaMul(n, b.data(), x.data(), out.data());
    EXPECT_LT(maxAbsDiff(out, want), 1e-12) << "n " << n;
  }
}

TEST(FairBand, PentaSolveMatchesDenseElimination) {
  // Symmetric matrices that need no pivoting: positive definite ones and
  // indefinite ones whose leading minors are all non-zero.
  TestRng rng(21);
  for (int n = 3; n <= 12; ++n)
    for (int kind = 0; kind < 2; ++kind) {
      Vec b(3 * n);
      for (int i = 0; i < n; ++i) {
        b[n + i] = rng.uniform(-1, 1);
        b[2 * n + i] = rng.uniform(-1, 1);
        // A row has at most four off-diagonal entries, each of magnitude at most 1, so a diagonal
        // of at least 4.5 dominates it. That keeps the leading minors non-zero even when kind 1
        // turns every third diagonal entry negative, and elimination without row exchanges goes
        // through.
        const double mag = rng.uniform(4.5, 6);
        b[i] = (kind == 1 && i % 3 == 2) ? -mag : mag;
      }
      Vec rhs(n);
      for (auto& v : rhs) v = rng.uniform(-10, 10);
      Vec want;
      ASSERT_TRUE(fairref::denseSolve(n, denseOf(b, n), rhs, &want));
      // Kept to show that the copying solver leaves its inputs alone, unlike fairPentaSolve below,
      // which works in the arrays it is given.
      const Vec bandsIn = b, rhsIn = rhs;
      Vec out(n);
      ASSERT_EQ(fairPentaSolveCopy(n, b.data(), rhs.data(), out.data()), 0) << n;
      EXPECT_LT(maxAbsDiff(out, want), 1e-11) << "n " << n << " kind " << kind;
      EXPECT_EQ(b, bandsIn);
      EXPECT_EQ(rhs, rhsIn);
      // Factor only, then substitute only: the same solution.
      Vec f = b, x = rhs;
      // Mode 1 replaces the bands in f by their factors and leaves x alone. Mode 2 then reads
      // those factors and turns x from right-hand side into solution, so the two calls must run in
      // this order on the same f.
      ASSERT_EQ(fairPentaSolve(1, n, f.data(), f.data() + n, f.data() + 2 * n, x.data()), 0);
      EXPECT_EQ(x, rhs);
      ASSERT_EQ(fairPentaSolve(2, n, f.data(), f.data() + n, f.data() + 2 * n, x.data()), 0);
      EXPECT_LT(maxAbsDiff(x, want), 1e-11);
    }
}

TEST(FairBand, PentaCodes) {
  // Takes the bands by value, because the factorization gets writable pointers and the case table
  // is const. The row count follows from the three blocks of equal length.
  auto factor = [](Vec b) {
    const int n = static_cast<int>(b.size() / 3);
    return fairPentaFactor(n, b.data(), b.data() + n, b.data() + 2 * n);
  };
  struct Case {
    const char* what;
    Vec bands;  // 3n
    int code;
  };
  // Code 0 means factored, 1 fewer than three rows, 2 a pivot that cannot be used, 3 a first row
  // of zeros; a zero row further down gives 2. In the singular case the second pivot is 1 - 1 * 1
  // / 1 = 0. For the last pivot pair the limit is about 2e-15: 2^-50 is about 8.9e-16 and fails,
  // 2^-47 about 7.1e-15 and passes. Both sums 1 + 2^-k are exact in a double, so elimination
  // leaves exactly that pivot.
  const Case cases[] = {
      {"positive definite", {4, 4, 4, 1, 1, 0, 0.5, 0, 0}, 0},
      {"zero first row", {0, 4, 4, 0, 1, 0, 0, 0, 0}, 3},
      {"negative first pivot", {-4, 4, 4, 1, 1, 0, 0.5, 0, 0}, 2},
      {"zero first pivot, non-zero row", {0, 4, 4, 1, 1, 0, 0, 0, 0}, 2},
      {"singular: second pivot 0", {1, 1, 1, 1, 0, 0, 0, 0, 0}, 2},
      {"later zero row", {1, 0, 1, 0, 0, 0, 0, 0, 0}, 2},
      // Second pivot 2^-50 against a row sum near 2: below 1e-15 of it; 2^-47 is not.
      {"pivot below 1e-15 of its row", {1, 1 + std::ldexp(1.0, -50), 1, 1, 0, 0, 0, 0, 0}, 2},
      {"pivot above 1e-15 of its row", {1, 1 + std::ldexp(1.0, -47), 1, 1, 0, 0, 0, 0, 0}, 0},
      {"two rows", {4, 4, 1, 0, 0, 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(factor(c.bands), c.code) << c.what;
  Vec d{1, 2, 3}, e1{0, 0, 0}, e2{0, 0, 0}, b{1, 1, 1};
  EXPECT_EQ(fairPentaFactor(3, nullptr, e1.data(), e2.data()), 1);
  // The row count 5 is larger than these three-element vectors, so an unknown mode has to be
  // turned down before the arrays are read.
  EXPECT_EQ(fairPentaSolve(4, 5, d.data(), e1.data(), e2.data(), b.data()), 3);
  EXPECT_EQ(fairPentaSolve(-1, 5, d.data(), e1.data(), e2.data(), b.data()), 3);
  // Mode 0 is a known mode, so here the row count decides: two rows give 1, not 3.
  EXPECT_EQ(fairPentaSolve(0, 2, d.data(), e1.data(), e2.data(), b.data()), 1);
  EXPECT_EQ(fairPentaSubstitute(2, d.data(), e1.data(), e2.data(), b.data()), 1);
  // A pivot below 1e-15 in magnitude: 2 and b as it was.
  Vec tiny{1, 1e-16, 1};
  EXPECT_EQ(fairPentaSubstitute(3, tiny.data(), e1.data(), e2.data(), b.data()), 2);
  EXPECT_EQ(b, (Vec{1, 1, 1}));
}

TEST(FairBand, TridiagonalSolversMatchDense) {
  TestRng rng(8);
  for (int n = 1; n <= 9; ++n) {
    // In tri the blocks are main, lower and upper diagonal, each indexed by its own row: tri[n +
    // i] stands left of the diagonal in row i, so tri[n] is unused. In sym the second block is
    // indexed by the upper row: sym[n + i] couples i and i+1.
    Vec tri(3 * n, 0.0), sym(2 * n, 0.0), rhs(n);
    fairref::Dense A(n * n, 0.0), S(n * n, 0.0);
    for (int i = 0; i < n; ++i) {
      tri[i] = rng.uniform(3, 5);
      A[i * n + i] = tri[i];
      if (i >= 1) A[i * n + i - 1] = tri[n + i] = rng.uniform(-1, 1);
      if (i + 1 < n) A[i * n + i + 1] = tri[2 * n + i] = rng.uniform(-1, 1);
      sym[i] = S[i * n + i] = rng.uniform(3, 5);
      if (i + 1 < n) sym[n + i] = S[i * n + i + 1] = S[(i + 1) * n + i] = rng.uniform(-1, 1);
      rhs[i] = rng.uniform(-5, 5);
    }
    Vec want, got(n);
    ASSERT_TRUE(fairref::denseSolve(n, A, rhs, &want));
    ASSERT_EQ(fairTridiagSolve(n, tri.data(), rhs.data(), got.data()), 0);
    EXPECT_LT(maxAbsDiff(got, want), 1e-12) << n;
    ASSERT_TRUE(fairref::denseSolve(n, S, rhs, &want));
    // Right-hand side and result are the same array here: the symmetric solver must not read a
    // right-hand value after overwriting it with a result.
    Vec inPlace = rhs;
    ASSERT_EQ(fairTridiagSolveSym(n, sym.data(), inPlace.data(), inPlace.data()), 0);
    EXPECT_LT(maxAbsDiff(inPlace, want), 1e-12) << n;
    // The inverse, transposed: row i solves for e_i, so A^T times it is I.
    Vec inv(n * n);
    ASSERT_EQ(fairTridiagInverse(n, tri.data(), inv.data()), 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        // Row i of inv holds column i of the inverse, so the sum runs along row j of A and row i
        // of inv. Indexing inv as [k * n + i] would test the transposed layout instead.
        for (int k = 0; k < n; ++k) s += A[j * n + k] * inv[i * n + k];
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      }
  }
  // A zero pivot (also one made by elimination) is refused.
  const Vec zeroFirst{0, 1, 0, 1, 1, 0};
  const Vec madeZero{1, 1, 0, 1, 1, 0};  // second pivot 1 - 1 * 1
  Vec out(2);
  const Vec rhs{1, 1};
  // The matrix 0 1 / 1 1 is invertible, but the solver does not exchange rows, so a zero in the
  // first pivot is enough for a refusal.
  EXPECT_EQ(fairTridiagSolve(2, zeroFirst.data(), rhs.data(), out.data()), -1);
  EXPECT_EQ(fairTridiagSolve(2, madeZero.data(), rhs.data(), out.data()), -1);
  // Both diagonal entries and the coupling are 1, so the second pivot is 1 - 1 * 1 = 0, as in
  // madeZero.
  const Vec symZero{1, 1, 1, 0};
  EXPECT_EQ(fairTridiagSolveSym(2, symZero.data(), rhs.data(), out.data()), -1);
  EXPECT_EQ(fairTridiagSolveSym(0, symZero.data(), rhs.data(), out.data()), -1);
}

TEST(FairBand, VectorHelpers) {
  const Vec x{3, -1, 2, -1}, y{2, 5, -4, 1};
  double m = 0;
  EXPECT_EQ(fairVecArgMin(x.data(), 4, &m), 1);  // the first of two equal minima
  EXPECT_EQ(m, -1);
  EXPECT_EQ(fairVecArgMax(x.data(), 4, &m), 0);
  EXPECT_EQ(m, 3);
  // An empty vector has no position to report, hence -1 as the index.
  EXPECT_EQ(fairVecArgMin(x.data(), 0, &m), -1);
  EXPECT_EQ(fairVecDot(4, x.data(), y.data()), 6 - 5 - 8 - 1);
  EXPECT_EQ(fairVecMinProduct(4, x.data(), y.data()), -8);
  EXPECT_EQ(fairVecMaxProduct(4, x.data(), y.data()), 6);
  // The extremes start from +-1000.
  const Vec big{2000, 3000};
  // The products are 4e6 and 9e6, both above the starting value, so 1000 itself comes back.
  // Callers can rely on the minimum only when some product is below 1000, and on the maximum only
  // when one is above -1000.
  EXPECT_EQ(fairVecMinProduct(2, big.data(), big.data()), 1000);
  // The products are 3 * -2000 = -6000 and -1 * -2000 = 2000. The temporary vector lives until the
  // end of the full expression, so its pointer is valid during the call.
  EXPECT_EQ(fairVecMaxProduct(2, x.data(), Vec{-2000, -2000}.data()), 2000);
  EXPECT_EQ(fairVecMaxProduct(0, x.data(), y.data()), -1000);
  Vec z{1, 1, 1, 1};
  // Adds to z: the first entry is 1 + 0.5 * 3 * 2 = 4. The next call overwrites z instead, giving
  // 2 * 3 * 2 = 12, and the calls after it build on that result, so their order matters.
  fairVecAddScaledProduct(4, 0.5, x.data(), y.data(), z.data());
  EXPECT_EQ(z, (Vec{4, -1.5, -3, 0.5}));
  fairVecScaledProduct(4, 2, x.data(), y.data(), z.data());
  EXPECT_EQ(z, (Vec{12, -10, -16, -2}));
  fairVecAxpy(4, -1, y.data(), z.data());
  EXPECT_EQ(z, (Vec{10, -15, -12, -3}));
  fairVecAddScalar(4, 3, z.data());
  fairVecScale(4, -1, z.data());
  // The last entry is -3 + 3 = 0 and then times -1, which is -0; it compares equal to 0.
  EXPECT_EQ(z, (Vec{-13, 12, 9, 0}));
  Vec r(3, 7.0);
  const Vec recip{2, 1e-17, 4};
  // The entry 1e-17 is too small to invert. Entries before it have already been written when the
  // call fails, so after -1 the output is partly filled.
  EXPECT_EQ(fairVecReciprocal(3, recip.data(), r.data()), -1);
  EXPECT_EQ(r[0], 0.5);
  const Vec neg{-4, 0.25};
  EXPECT_EQ(fairVecReciprocal(2, neg.data(), r.data()), 0);
  EXPECT_EQ(r[0], -0.25);
  EXPECT_EQ(r[1], 4);
  double* v = nullptr;
  ASSERT_EQ(fairVecNewFilled(3, &v, 2.5), 0);
  EXPECT_EQ(Vec(v, v + 3), (Vec{2.5, 2.5, 2.5}));
  memFree(v);
  double* bands = nullptr;
  // The three values fill the three blocks of n entries completely, including the slots that have
  // no partner in a 2 x 2 matrix.
  ASSERT_EQ(fairBandNewFilled(2, &bands, 6, -4, 1), 0);
  EXPECT_EQ(Vec(bands, bands + 6), (Vec{6, 6, -4, -4, 1, 1}));
  memFree(bands);
  double* id = nullptr;
  ASSERT_EQ(fairMatNewIdentity(3, &id), 0);
  Vec out(3);
  // Three rows are multiplied, so the fourth entry of x plays no part.
  fairMatVecMul(3, id, x.data(), out.data());
  EXPECT_EQ(out, (Vec{3, -1, 2}));
  memFree(id);
}

TEST(FairBand, StepLengthAndClampByHand) {
  struct Case {
    const char* what;
    Vec invSl, invSu, zl, zu, dzl, dzu, dx;
    double fraction, want;
  };
  const Case cases[] = {
      // m = min(dx/sl = -2, -dx/su = 0, dzl/zl = 0, dzu/zu = -0.5) = -2 -> 0.85 / 2.
      {"slack limits", {2, 0}, {1, 0}, {1, 1}, {1, 1}, {0.5, 0}, {-0.5, 0}, {-1, 1}, 0.85, 0.425},
      // m = dzu/zu = -4 / 2 -> 0.85 / 2.
      {"dual limits", {0, 0}, {0, 0}, {1, 1}, {2, 1}, {0, 0}, {-4, 0}, {0, 0}, 0.85, 0.425},
      // m = -0.1 becomes -0.5: 0.85 / 0.5 > 1 -> 1.
      {"short move", {1, 1}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {-0.1, 0.1}, 0.85, 1.0},
      {"fraction 0.1", {10, 10}, {1, 1}, {1, 1}, {1, 1}, {0, 0}, {0, 0}, {-5, 0}, 0.1, 1.0},
  };
  for (const auto& c : cases) {
    // The start value -7 lies outside the expected results, so a step that is not written is
    // noticed. The caller supplies the scratch space, here one slot per value.
    double step = -7, scratch[2];
    ASSERT_EQ(fairStepLength(2, c.invSl.data(), c.invSu.data(), c.zl.data(), c.zu.data(), c.dzl.data(),
                             c.dzu.data(), c.dx.data(), c.fraction, &step, scratch),
              0)
        << c.what;
    EXPECT_DOUBLE_EQ(step, c.want) << c.what;
  }
  double step = 0.5, scratch[2];
  const Vec one{1}, zero{0, 1}, ones{1, 1};
  EXPECT_EQ(fairStepLength(1, one.data(), one.data(), one.data(), one.data(), one.data(), one.data(), one.data(),
                           0.85, &step, scratch),
            0);
  EXPECT_EQ(step, 0.5);  // fewer than two values: unchanged
  // The third argument, zl, starts with 0, so the ratio dzl / zl cannot be formed.
  EXPECT_EQ(fairStepLength(2, ones.data(), ones.data(), zero.data(), ones.data(), ones.data(), ones.data(),
                           ones.data(), 0.85, &step, scratch),
            -1);

  Vec v{5, -3, 1, 2.5};
  const Vec lo{0, 0, 0, 0}, up{2, 2, 2, 2};
  // The band is 2 wide, so a value outside is put 0.1 * 2 = 0.2 inside the edge it crossed: 5 and
  // 2.5 become 1.8, -3 becomes 0.2. The value 1 is inside and stays. The result counts the moved
  // values.
  EXPECT_EQ(fairClampToBand(4, 0.1, v.data(), lo.data(), up.data()), 3);
  EXPECT_EQ(v, (Vec{2 - 0.1 * 2, 0 + 0.1 * 2, 1, 2 - 0.1 * 2}));
  Vec w{5, 2};
  // With fraction 0 a value lands on the edge itself. The second value is already on the upper
  // edge and does not count as outside, so the count is 1.
  EXPECT_EQ(fairClampToBand(2, 0.0, w.data(), lo.data(), up.data()), 1);
  EXPECT_EQ(w, (Vec{2, 2}));
}

// Sum of squares of the weighted second differences, without a square root. D is stored by rows, n
// - 2 of them with n entries; for fewer than three values the loop does not run and the result is
// 0.
double secondDiffNorm(const Vec& t, const Vec& y) {
  const auto D = fairref::secondDiffOperator(t);
  const int n = static_cast<int>(t.size());
  double s = 0;
  for (int r = 0; r + 2 < n; ++r) {
    double row = 0;
    for (int j = 0; j < n; ++j) row += D[r * n + j] * y[j];
    s += row * row;
  }
  return s;
}

TEST(FairBand, SmoothInBandMatchesDenseRounds) {
  // Every size from 2 (no second difference) up, uneven spacings, wide,
  // narrow, one-sided and zero bands, near-straight and rough values.
  TestRng rng(77);
  int smoothed = 0;
  for (int n = 2; n <= 12; ++n)
    for (int rep = 0; rep < 12; ++rep) {
      const Vec t = unevenParams(rng, n);
      Vec y(n), below(n), above(n);
      const double rough = rep % 3 == 0 ? 1e-3 : 5.0;
      for (int i = 0; i < n; ++i) {
        y[i] = 0.7 * t[i] + rng.uniform(-rough, rough);
        below[i] = rep % 4 == 1 ? 0.0 : rng.uniform(0.01, 3);
        above[i] = rep % 5 == 2 ? rng.uniform(0, 1e-7) : rng.uniform(0.01, 3);
      }
      Vec want, out(n, 1234.0);
      const int wantCode = fairref::bandSmoothDense(t, y, below, above, &want);
      const int code = fairSmoothInBand(t.data(), y.data(), below.data(), above.data(), out.data(), n);
      ASSERT_EQ(code, wantCode) << "n " << n << " rep " << rep;
      EXPECT_LT(maxAbsDiff(out, want), 1e-9) << "n " << n << " rep " << rep;
      for (int i = 0; i < n; ++i) {
        // No tolerance here: the bounds are formed as y - below and y + above, and rounding in the
        // solver must not carry a result past them.
        EXPECT_GE(out[i], y[i] - below[i]);
        EXPECT_LE(out[i], y[i] + above[i]);
      }
      // Rough values with room on both sides get smoother.
      const bool roomy = rep % 3 != 0 && rep % 4 != 1 && rep % 5 != 2;
      if (n >= 3 && roomy) {
        EXPECT_LT(secondDiffNorm(t, out), 0.9 * secondDiffNorm(t, y)) << "n " << n << " rep " << rep;
        ++smoothed;
      }
    }
  // Of the repetitions 0 to 11, four are roomy: 4, 8, 10 and 11. Ten sizes, n = 3 to 12, make 40.
  // Changing the periods or the loop limits changes this number.
  EXPECT_EQ(smoothed, 40);
}

TEST(FairBand, ThreeAndFourValuesUseTheirOwnSecondDifferences) {
  // A bent three-point or four-point sequence with room to move straightens
  // toward a line; a line stays as it is.
  for (int n = 3; n <= 4; ++n) {
    // A distance of 10 on both sides leaves room for a straight line: with y = 0 3 0 the constant
    // 1 would already fit.
    Vec t(n), y(n), band(n, 10.0), out(n);
    for (int i = 0; i < n; ++i) {
      t[i] = i * 1.5;
      y[i] = i == 1 ? 3.0 : 0.0;
    }
    ASSERT_EQ(fairSmoothInBand(t.data(), y.data(), band.data(), band.data(), out.data(), n), 1);
    EXPECT_LT(secondDiffNorm(t, out), 1e-3 * secondDiffNorm(t, y)) << n;
    Vec want;
    fairref::bandSmoothDense(t, y, band, band, &want);
    EXPECT_LT(maxAbsDiff(out, want), 1e-9);
    // With t in steps of 1.5 the values 2, 1.625, 1.25 and 0.875 are exact in binary, so their
    // second differences are exactly zero and the output can be compared without a tolerance.
    for (int i = 0; i < n; ++i) y[i] = 2.0 - 0.25 * t[i];
    ASSERT_EQ(fairSmoothInBand(t.data(), y.data(), band.data(), band.data(), out.data(), n), 1);
    EXPECT_EQ(out, y);
  }
}

TEST(FairBand, StraightValuesAndZeroBandsStay) {
  const Vec t{0, 0.5, 2, 2.25, 4, 7};
  Vec y(6), out(6), band(6, 1.0), zero(6, 0.0);
  for (int i = 0; i < 6; ++i) y[i] = 3 - 2 * t[i];
  ASSERT_EQ(fairSmoothInBand(t.data(), y.data(), band.data(), band.data(), out.data(), 6), 1);
  EXPECT_EQ(out, y);
  const Vec rough{0, 4, -3, 2, 9, 1};
  // A band of zero width leaves one admissible value per point, so the rough input must come back
  // exactly, not merely closely.
  ASSERT_EQ(fairSmoothInBand(t.data(), rough.data(), zero.data(), zero.data(), out.data(), 6), 1);
  EXPECT_EQ(out, rough);
  // Two values: nothing to smooth.
  ASSERT_EQ(fairSmoothInBand(t.data(), rough.data(), band.data(), band.data(), out.data(), 2), 1);
  // The bands would allow a move of 1, but two values have no second difference to reduce.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 4);
}

TEST(FairBand, SmoothInBandRefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Vec t, y, below, above;
    int n;
  };
  // A valid set of inputs; a case spoils one part of it, so the refusal can be traced to that
  // part. Even -1e-300 counts as a negative distance, and a gap of 1e-13 counts as equal
  // parameters.
  const Vec t{0, 1, 2, 3}, y{1, 2, 1, 2}, d{1, 1, 1, 1};
  const Case cases[] = {
      {"one value", t, y, d, d, 1},
      {"no values", t, y, d, d, 0},
      {"equal parameters", {0, 1, 1 + 1e-13, 3}, y, d, d, 4},
      {"descending parameters", {0, 2, 1, 3}, y, d, d, 4},
      {"negative distance below", t, y, {1, -0.5, 1, 1}, d, 4},
      {"negative distance above", t, y, d, {1, 1, 1, -1e-300}, 4},
      {"NaN parameter", {0, nan, 2, 3}, y, d, d, 4},
      {"infinite value", t, {1, 2, inf, 2}, d, d, 4},
      {"NaN distance", t, y, d, {1, nan, 1, 1}, 4},
  };
  for (const auto& c : cases) {
    // The fill shows that a refused call writes nothing to the output.
    Vec out(4, 42.0);
    EXPECT_EQ(fairSmoothInBand(c.t.data(), c.y.data(), c.below.data(), c.above.data(), out.data(), c.n), -1)
        << c.what;
    EXPECT_EQ(out, Vec(4, 42.0)) << c.what;
  }
}

TEST(FairBand, OverflowingRoundKeepsTheLastFiniteValues) {
  // Second differences of these values overflow: the rounds end with the
  // values as they were instead of letting infinities into the result.
  const Vec t{0, 1, 2, 3, 4, 5};
  // A second difference here is 1e308 + 2e308 + 1e308 = 4e308, beyond the largest double of about
  // 1.8e308.
  const Vec y{1e308, -1e308, 1e308, -1e308, 1e308, -1e308};
  // Small enough that the band edges, at most 1.1e308 in magnitude, stay finite, so the overflow
  // comes from the smoothing and not from the bounds. The call still reports success.
  const Vec band(6, 1e307);
  Vec out(6);
  ASSERT_EQ(fairSmoothInBand(t.data(), y.data(), band.data(), band.data(), out.data(), 6), 1);
  EXPECT_EQ(out, y);
}

TEST(FairBand, AllocationFailuresAreReported) {
  FailGuard guard;
  const Vec t{0, 1, 2, 3, 4}, y{0, 2, 0, 2, 0}, d(5, 1.0);
  Vec out(5, 9.0);
  // With 0 the very first allocation fails; with k, k allocations succeed before one fails.
  memTestFailAfter(0);
  EXPECT_EQ(fairSmoothInBand(t.data(), y.data(), d.data(), d.data(), out.data(), 5), -1);
  EXPECT_EQ(out, Vec(5, 9.0));
  Vec bands(15, 1.0), x(5);
  // The diagonal 5 exceeds the sum of the other entries of a row, at most 4 in the five-band
  // matrix and 2 in the tridiagonal ones. The matrices are solvable, so -1 can come only from the
  // failed allocation.
  for (int i = 0; i < 5; ++i) bands[i] = 5;
  memTestFailAfter(0);
  EXPECT_EQ(fairPentaSolveCopy(5, bands.data(), y.data(), x.data()), -1);
  memTestFailAfter(0);
  EXPECT_EQ(fairTridiagSolve(5, bands.data(), y.data(), x.data()), -1);
  memTestFailAfter(0);
  EXPECT_EQ(fairTridiagSolveSym(5, bands.data(), y.data(), x.data()), -1);
  Vec dense(25);
  for (int k = 0; k < 2; ++k) {
    memTestFailAfter(k);  // the unit vector, then the first row's solve
    EXPECT_EQ(fairTridiagInverse(5, bands.data(), dense.data()), -1);
  }
  double* v = nullptr;
  // Set once for the three calls below: allocation goes on failing until the limit is changed.
  memTestFailAfter(0);
  EXPECT_EQ(fairVecNewFilled(5, &v, 1.0), -1);
  EXPECT_EQ(fairBandNewFilled(5, &v, 1, 2, 3), -1);
  EXPECT_EQ(fairMatNewIdentity(5, &v), -1);
  // Lifts the limit; without this the last call would fail as well.
  memTestFailAfter(-1);
  // Unlimited again: the solver works.
  EXPECT_EQ(fairSmoothInBand(t.data(), y.data(), d.data(), d.data(), out.data(), 5), 1);
}

}  // namespace
