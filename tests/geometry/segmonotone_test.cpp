#include "geometry/segmonotone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "contour_fixtures.h"
#include "support/rng.h"

namespace {

struct IndexDeleter {
  void operator()(SegMonotoneIndex* i) const { segMonotoneIndexFree(i); }
};
using IndexPtr = std::unique_ptr<SegMonotoneIndex, IndexDeleter>;

// Every segment from `a` on whose x extent meets the query's must be yielded.
void expectNoSegmentSkipped(const std::vector<Segment2>& chain, const SegMonotoneIndex* index, const Segment2& q, int a,
                            int* yielded) {
  std::vector<int> got;
  for (int m = segMonotoneNextCandidate(q, index, a); m >= 0; m = segMonotoneNextCandidate(q, index, m + 1)) {
    ASSERT_LT(m, static_cast<int>(chain.size()));
    if (!got.empty()) {
      ASSERT_GT(m, got.back());
    }
    got.push_back(m);
  }
  double lo = std::min(q.x1, q.x2), hi = std::max(q.x1, q.x2);
  for (int m = a; m < static_cast<int>(chain.size()); ++m) {
    double mlo = std::min(chain[m].x1, chain[m].x2), mhi = std::max(chain[m].x1, chain[m].x2);
    if (mhi >= lo && mlo <= hi) {
      EXPECT_TRUE(std::binary_search(got.begin(), got.end(), m)) << "segment " << m << " skipped from " << a;
    }
  }
  *yielded = static_cast<int>(got.size());
}

TEST(SegMonotoneIndex, SplitsAtTheRunThatReachesTheMaximum) {
  struct Case {
    const char* name;
    std::vector<Segment2> chain;
    int pieces, firstLast, secondFirst;
  };
  const Case cases[] = {
      // Up to x = 4 along the first two segments, back along the rest.
      {"square from its lowest corner", closedContour({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), 2, 1, 2},
      // The first segment starts at the maximum and the last ends there: one piece.
      {"square from its rightmost corner", closedContour({{4, 0}, {4, 4}, {0, 4}, {0, 0}}), 1, 3, -1},
      {"chain rising to its end", openContour({{0, 0}, {1, 1}, {2, 0}, {3, 1}}), 1, 2, -1},
  };
  for (const Case& c : cases) {
    IndexPtr index(segMonotoneIndexCreate(c.chain.data(), static_cast<int>(c.chain.size()), 1, 0));
    ASSERT_TRUE(index) << c.name;
    EXPECT_EQ(index->count, static_cast<int>(c.chain.size())) << c.name;
    ASSERT_EQ(index->pieces, c.pieces) << c.name;
    EXPECT_EQ(index->piece[0].first, 0) << c.name;
    EXPECT_EQ(index->piece[0].last, c.firstLast) << c.name;
    EXPECT_EQ(index->piece[0].direction, 1) << c.name;
    if (c.pieces == 2) {
      EXPECT_EQ(index->piece[1].first, c.secondFirst) << c.name;
      EXPECT_EQ(index->piece[1].last, static_cast<int>(c.chain.size()) - 1) << c.name;
      EXPECT_EQ(index->piece[1].direction, -1) << c.name;
    }
  }
}

TEST(SegMonotoneIndex, SplitRuleTwoCutsAtEveryReversalUpToThirtyPieces) {
  // A zigzag in x: 29 reversals give 30 pieces; one more reversal is refused.
  std::vector<planar::Pt> p;
  for (int i = 0; i <= 31; ++i) p.push_back({i % 2 ? 1.0 : 0.0, static_cast<double>(i)});
  std::vector<Segment2> chain = openContour(p);
  IndexPtr index(segMonotoneIndexCreate(chain.data(), 30, 2, 0));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->pieces, 30);
  EXPECT_EQ(index->piece[29].first, 29);
  EXPECT_EQ(segMonotoneIndexCreate(chain.data(), 31, 2, 0), nullptr);
  EXPECT_EQ(segMonotoneIndexCreate(chain.data(), 30, 3, 0), nullptr);
  EXPECT_EQ(segMonotoneIndexCreate(chain.data(), 0, 1, 0), nullptr);
  // Without an index every segment is a candidate.
  EXPECT_EQ(segMonotoneNextCandidate(chain[0], nullptr, 7), 7);
}

TEST(SegMonotoneIndex, NeverSkipsASegmentThatCanReachTheQuery) {
  TestRng rng(19);
  for (int trial = 0; trial < 60; ++trial) {
    // Chains that rise, fall, zigzag and run vertically, with repeated x values.
    int n = 2 + static_cast<int>(rng.next() % 60);
    std::vector<planar::Pt> p{{0, 0}};
    for (int i = 0; i < n; ++i) {
      double step;
      switch (trial % 4) {
        case 0:
          step = rng.uniform(0, 1);
          break;  // monotone
        case 1:
          step = i < n / 2 ? rng.uniform(0, 1) : -rng.uniform(0, 1);
          break;  // up and back
        case 2:
          step = rng.uniform(-1, 1);
          break;  // zigzag
        default:
          step = (rng.next() % 3 == 0) ? 0.0 : rng.uniform(-1e-6, 1);
          break;  // vertical runs
      }
      p.push_back({p.back().x + step, rng.uniform(-5, 5)});
    }
    if (trial % 5 == 0) p.push_back(p.front());
    std::vector<Segment2> chain = openContour(p);
    for (int rule = 1; rule <= 2; ++rule) {
      IndexPtr index(segMonotoneIndexCreate(chain.data(), static_cast<int>(chain.size()), rule, 0));
      if (!index) continue;  // rule 2 refuses more than 30 pieces
      for (int q = 0; q < 20; ++q) {
        double x = rng.uniform(-1, p.back().x + 1), w = rng.uniform(0, 0.5);
        Segment2 query{x, -10, x + w, 10};
        int a = static_cast<int>(rng.next() % chain.size()), yielded;
        expectNoSegmentSkipped(chain, index.get(), query, a, &yielded);
      }
    }
  }
}

TEST(SegMonotoneIndex, MonotoneChainsOfMoreThan32767SegmentsAreSearchedByBisection) {
  // Counts are 32-bit: a chain of 40000 segments is indexed whole, and a short
  // query meets only the few segments around it.
  const int n = 40000;
  std::vector<Segment2> chain;
  for (int i = 0; i < n; ++i) chain.push_back({double(i), 0, double(i + 1), 1});
  IndexPtr index(segMonotoneIndexCreate(chain.data(), n, 1, 0));
  ASSERT_TRUE(index);
  EXPECT_EQ(index->count, n);
  Segment2 query{39990.5, -1, 39990.6, 2};
  int yielded;
  expectNoSegmentSkipped(chain, index.get(), query, 0, &yielded);
  EXPECT_LE(yielded, 3);
  EXPECT_EQ(segMonotoneNextCandidate(query, index.get(), 0), 39990);
  EXPECT_EQ(segMonotoneNextCandidate(query, index.get(), n), -1);
}

}  // namespace
