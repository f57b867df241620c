#include "geometry/segcross.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "contour_fixtures.h"
#include "framework/mem.h"
#include "support/lattice_crossings.h"
#include "support/offset_reference.h"
#include "support/rng.h"

namespace {

using ListPtr = CrossingListPtr;

SegCrossing record(int first, double fraction, double x = 0) { return crossingRecord(x, 0, first, 0, 0, fraction); }

std::vector<SegCrossing> selfCrossings(const std::vector<Segment2>& c, int mode = 1) {
  ListPtr list(segCrossingListCreate(2));
  int h = contourSelfCrossings(c.data(), static_cast<int>(c.size()), list.get(), mode);
  EXPECT_EQ(h, list->count);
  return std::vector<SegCrossing>(list->data, list->data + list->count);
}

TEST(SegCrossingList, GrowsByDoublingAndInsertsBeforeAPosition) {
  ListPtr list(segCrossingListCreate(1));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->capacity, 1);
  for (int i = 0; i < 3; ++i) {
    SegCrossing r = record(i + 1, 0.5);
    ASSERT_EQ(segCrossingListAppend(list.get(), &r), 1);
  }
  EXPECT_EQ(list->count, 3);
  EXPECT_EQ(list->capacity, 4);
  // A record taken from the array itself survives the growth it causes.
  SegCrossing r = record(9, 0.1);
  ASSERT_EQ(segCrossingListAppend(list.get(), &r), 1);
  ASSERT_EQ(segCrossingListInsert(list.get(), &list->data[3], 0), 1);
  EXPECT_EQ(list->capacity, 8);
  const int order[] = {9, 1, 2, 3, 9};
  ASSERT_EQ(list->count, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(list->data[i].firstSeg, order[i]);
  // A position past the end appends.
  r = record(7, 0);
  ASSERT_EQ(segCrossingListInsert(list.get(), &r, 99), 1);
  EXPECT_EQ(list->data[5].firstSeg, 7);

  // A growth that cannot be had leaves the list as it was.
  while (list->count < list->capacity) ASSERT_EQ(segCrossingListAppend(list.get(), &r), 1);
  int before = list->count, capacity = list->capacity;
  memTestFailAfter(0);
  EXPECT_EQ(segCrossingListAppend(list.get(), &r), -1);
  memTestFailAfter(-1);
  EXPECT_EQ(list->count, before);
  EXPECT_EQ(list->capacity, capacity);
  EXPECT_EQ(segCrossingListAppend(nullptr, &r), -1);
}

TEST(CrossingCompare, OrdersBySegmentThenFractionAndNeverReportsEqual) {
  struct Case {
    int first1;
    double fraction1;
    int first2;
    double fraction2;
    int result;
  };
  const Case cases[] = {
      {2, 0.5, 1, 0.9, 1},  {2, 0.5, 2, 0.4, 1},  {1, 0.9, 2, 0.5, -1},
      {2, 0.4, 2, 0.5, -1}, {3, 0.5, 3, 0.5, -1},  // a tie: the second is taken as the larger, either way round
  };
  for (const Case& c : cases) {
    SegCrossing a = record(c.first1, c.fraction1), b = record(c.first2, c.fraction2);
    EXPECT_EQ(crossingCompare(&a, &b), c.result)
        << c.first1 << "," << c.fraction1 << " vs " << c.first2 << "," << c.fraction2;
  }
  // The sort is a strict weak ordering: ties keep their order.
  std::vector<SegCrossing> v = {record(2, 0.5, 1), record(1, 0.7, 2), record(2, 0.5, 3), record(1, 0.2, 4),
                                record(2, 0.1, 5)};
  crossingSort(v.data(), static_cast<int>(v.size()));
  const double xs[] = {4, 2, 5, 1, 3};
  for (size_t i = 0; i < v.size(); ++i) EXPECT_EQ(v[i].x, xs[i]);
}

TEST(SegChainIntersect, CrossingsOfAChainWithASquareInChainOrder) {
  std::vector<Segment2> square = closedContour({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  SegCrossing out[16];
  struct Case {
    const char* name;
    std::vector<Segment2> chain;
    std::vector<SegCrossing> expected;  // x, y, fraction, firstSeg, secondSeg
  };
  const Case cases[] = {
      {"straight through two sides",
       openContour({{-5, 5}, {15, 5}}),
       {{0, 5, 0.25, 1, 4, 1, 0}, {10, 5, 0.75, 1, 2, 1, 0}}},
      // Through two corners: each crossing is found from both contour segments.
      {"diagonal through two corners",
       openContour({{-1, -1}, {11, 11}}),
       {{0, 0, 1.0 / 12, 1, 1, 1, 0},
        {0, 0, 1.0 / 12, 1, 4, 1, 0},
        {10, 10, 11.0 / 12, 1, 2, 1, 0},
        {10, 10, 11.0 / 12, 1, 3, 1, 0}}},
      // A vertical chain: the fraction is taken along y.
      {"vertical, two chain segments",
       openContour({{3, 12}, {3, 5}, {3, -2}}),
       {{3, 10, 2.0 / 7, 1, 3, 1, 0}, {3, 0, 5.0 / 7, 2, 1, 1, 0}}},
      // The chain's vertex lies on the contour: found from both chain segments.
      {"chain vertex on a side",
       openContour({{5, 5}, {10, 2}, {12, 1}}),
       {{10, 2, 1, 1, 2, 1, 0}, {10, 2, 0, 2, 2, 1, 0}}},
      {"inside", openContour({{2, 2}, {8, 8}}), {}},
  };
  for (const Case& c : cases) {
    int n = segChainIntersect(c.chain.data(), static_cast<int>(c.chain.size()), square.data(), 4, out, 16);
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(out[i].x, c.expected[i].x, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(out[i].y, c.expected[i].y, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(out[i].fraction, c.expected[i].fraction, 1e-12) << c.name << " " << i;
      EXPECT_EQ(out[i].firstSeg, c.expected[i].firstSeg) << c.name << " " << i;
      EXPECT_EQ(out[i].secondSeg, c.expected[i].secondSeg) << c.name << " " << i;
      EXPECT_EQ(out[i].flag, 1) << c.name << " " << i;
    }
  }
  // The contour itself, an empty contour, and a buffer that is too small.
  EXPECT_EQ(segChainIntersect(square.data(), 4, square.data(), 4, out, 16), 0);
  std::vector<Segment2> line = openContour({{-5, 5}, {15, 5}});
  EXPECT_EQ(segChainIntersect(line.data(), 1, square.data(), 0, out, 16), 0);
  out[1].firstSeg = 77;
  EXPECT_EQ(segChainIntersect(line.data(), 1, square.data(), 4, out, 1), -1);
  EXPECT_EQ(out[1].firstSeg, 77);
}

TEST(SegChainIntersect, AgreesWithAllPairsOnRandomChains) {
  // Random chains against a star-shaped contour, in general position: every
  // proper crossing found by the reference, in chain order.
  TestRng rng(1901);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<planar::Pt> star;
    int m = 5 + static_cast<int>(rng.next() % 60);
    double start = rng.uniform(0, kTwoPi);
    for (int i = 0; i < m; ++i) {
      double a = start + kTwoPi * i / m, r = rng.uniform(3, 8);
      star.push_back({r * std::cos(a), r * std::sin(a)});
    }
    std::vector<planar::Seg> contour = planar::polygon(star);
    std::vector<planar::Pt> walk{{rng.uniform(-9, 9), rng.uniform(-9, 9)}};
    for (int i = 0; i < 12; ++i) walk.push_back({rng.uniform(-9, 9), rng.uniform(-9, 9)});
    std::vector<planar::Seg> chain = planar::polyline(walk);

    std::vector<SegCrossing> expected;
    for (size_t k = 0; k < chain.size(); ++k) {
      std::vector<SegCrossing> onK;
      for (size_t j = 0; j < contour.size(); ++j) {
        planar::Pt x;
        if (!planar::properCrossing(chain[k], contour[j], &x)) continue;
        double t = std::hypot(x.x - chain[k].x1, x.y - chain[k].y1) /
                   std::hypot(chain[k].x2 - chain[k].x1, chain[k].y2 - chain[k].y1);
        onK.push_back({x.x, x.y, t, int(k + 1), int(j + 1), 1, 0});
      }
      std::sort(onK.begin(), onK.end(),
                [](const SegCrossing& a, const SegCrossing& b) { return a.fraction < b.fraction; });
      expected.insert(expected.end(), onK.begin(), onK.end());
    }
    std::vector<Segment2> c2 = toSegments(contour), k2 = toSegments(chain);
    std::vector<SegCrossing> out(200);
    int n = segChainIntersect(k2.data(), static_cast<int>(k2.size()), c2.data(), static_cast<int>(c2.size()),
                              out.data(), 200);
    ASSERT_EQ(n, static_cast<int>(expected.size())) << "trial " << trial;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(out[i].x, expected[i].x, 1e-9) << trial << " " << i;
      EXPECT_NEAR(out[i].y, expected[i].y, 1e-9) << trial << " " << i;
      EXPECT_NEAR(out[i].fraction, expected[i].fraction, 1e-9) << trial << " " << i;
      EXPECT_EQ(out[i].firstSeg, expected[i].firstSeg) << trial << " " << i;
      EXPECT_EQ(out[i].secondSeg, expected[i].secondSeg) << trial << " " << i;
    }
  }
}

TEST(ContourSelfCrossings, FigureEightCrossesOnceAndNotAtItsClosingVertex) {
  std::vector<SegCrossing> r = selfCrossings(closedContour({{0, 0}, {2, 2}, {2, 0}, {0, 2}}));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].x, 1.0);
  EXPECT_EQ(r[0].y, 1.0);
  EXPECT_EQ(r[0].fraction, 0.5);
  EXPECT_EQ(r[0].firstSeg, 1);
  EXPECT_EQ(r[0].secondSeg, 3);
  // A simple closed contour does not cross itself.
  EXPECT_TRUE(selfCrossings(closedContour({{0, 0}, {4, 0}, {4, 2}, {2, 3}, {0, 2}})).empty());
  EXPECT_TRUE(selfCrossings(dumbbell()).empty());
}

TEST(ContourSelfCrossings, CrossingsExactlyAtVerticesAreRecordedOnceAndTouchesNot) {
  struct Case {
    const char* name;
    std::vector<Segment2> contour;
    int records, firstSeg, secondSeg;
    double x, y;
  };
  const Case cases[] = {
      // A later vertex lies inside segment 1; the chain through it goes from
      // below to above (crossing) or comes back below (touching).
      {"vertex of j on i, crossing", openContour({{0, 1}, {4, 1}, {4, 0}, {2, 1}, {1, 3}}), 1, 1, 3, 2, 1},
      {"vertex of j on i, from above", openContour({{0, 1}, {4, 1}, {4, 2}, {2, 1}, {1, 0}}), 1, 1, 3, 2, 1},
      {"vertex of j on i, touching", openContour({{0, 1}, {4, 1}, {4, 0}, {2, 1}, {1, 0}}), 0, 0, 0, 0, 0},
      // Both chains have a vertex at (2, 2).
      {"shared vertex, crossing", openContour({{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {2, 0}}), 1, 1, 4, 2, 2},
      {"shared vertex, touching", openContour({{0, 0}, {2, 2}, {4, 0}, {4, 4}, {2, 2}, {0, 4}}), 0, 0, 0, 0, 0},
      // The apex of segments 1 and 2 lies inside a later segment, which passes
      // through it (crossing) or runs along above it (touching).
      {"vertex of i on j, crossing", openContour({{0, 0}, {2, 2}, {4, 0}, {4, -1}, {2.5, -1}, {1.5, 5}}), 1, 1, 5, 2,
       2},
      {"vertex of i on j, touching", openContour({{0, 0}, {2, 2}, {4, 0}, {4, 3}, {1, 3}, {1, 2}, {3, 2}}), 0, 0, 0, 0,
       0},
      // The later chain runs along segment 1 from x = 3 to x = 1 and leaves it
      // downwards at the start of its next segment: one record, taken over by
      // the segment that ran along.
      {"leaving a collinear run", openContour({{0, 0}, {4, 0}, {4, 1}, {3, 1}, {3, 0}, {1, 0}, {1, -1}}), 1, 1, 5, 1,
       0},
      // The closing vertex of a closed contour: its chain arrives along the last
      // segment and leaves along the first. Two triangles joined at (2, 2),
      // traversed as a figure eight (crossing) or both the same way round
      // (touching).
      {"closing vertex at a vertex, crossing", closedContour({{2, 2}, {4, 4}, {0, 4}, {2, 2}, {4, 0}, {0, 0}}), 1, 1, 3,
       2, 2},
      {"closing vertex at a vertex, touching", closedContour({{2, 2}, {4, 4}, {0, 4}, {2, 2}, {0, 0}, {4, 0}}), 0, 0, 0,
       0, 0},
      // A spike whose tip is the closing vertex rests on a later segment from
      // above (touching), or a bend there passes through it (crossing).
      {"closing vertex on a segment, touching", closedContour({{2, 0}, {3, 2}, {4, 2}, {4, 0}, {0, 0}, {0, 2}, {1, 2}}),
       0, 0, 0, 0, 0},
      {"closing vertex on a segment, crossing", closedContour({{2, 0}, {3, 2}, {4, 2}, {4, 0}, {0, 0}, {0, -1}}), 1, 1,
       4, 2, 0},
  };
  for (const Case& c : cases) {
    std::vector<SegCrossing> r = selfCrossings(c.contour);
    ASSERT_EQ(static_cast<int>(r.size()), c.records) << c.name;
    if (c.records == 0) continue;
    EXPECT_EQ(r[0].firstSeg, c.firstSeg) << c.name;
    EXPECT_EQ(r[0].secondSeg, c.secondSeg) << c.name;
    EXPECT_NEAR(r[0].x, c.x, 1e-12) << c.name;
    EXPECT_NEAR(r[0].y, c.y, 1e-12) << c.name;
  }
}

TEST(ContourSelfCrossings, GapMarksDropEndPointsBetweenGaps) {
  // Segment 1 ends where segment 2 does not start, and segment 4 ends on
  // segment 1 where segment 5 does not start: only without gap marks is the end
  // point of segment 4 a crossing.
  std::vector<Segment2> c = {{0, 0, 4, 0}, {4, 0.5, 4, 2}, {4, 2, 2, 2}, {2, 2, 2, 0}, {2, -0.3, 2, -2}};
  std::vector<SegCrossing> r = selfCrossings(c, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].firstSeg, 1);
  EXPECT_EQ(r[0].secondSeg, 4);
  EXPECT_EQ(r[0].x, 2.0);
  EXPECT_TRUE(selfCrossings(c, -1).empty());
}

TEST(ContourSelfCrossings, ManyCrossingsAreSortedAndAMemoryFailureIsReported) {
  // A comb: segment 1 runs along y = 0 and every tooth crosses it.
  std::vector<planar::Pt> p{{0, 0}, {40, 0}, {40, 1}};
  for (int i = 39; i >= 1; i -= 2) {
    p.push_back({double(i), 1});
    p.push_back({double(i), -1});
    p.push_back({double(i - 1), -1});
    p.push_back({double(i - 1), 1});
  }
  std::vector<Segment2> comb = openContour(p);
  std::vector<SegCrossing> r = selfCrossings(comb);
  ASSERT_EQ(r.size(), 40u);
  for (size_t i = 1; i < r.size(); ++i) {
    EXPECT_EQ(r[i].firstSeg, 1);
    EXPECT_LT(r[i - 1].fraction, r[i].fraction);
  }
  ListPtr list(segCrossingListCreate(1));
  memTestFailAfter(3);
  int h = contourSelfCrossings(comb.data(), static_cast<int>(comb.size()), list.get(), 1);
  memTestFailAfter(-1);
  EXPECT_EQ(h, -1);
}

TEST(ContourSelfCrossings, AgreesWithAllPairsOnRandomContours) {
  // Random contours in general position, against the second reference's
  // all-pairs proper crossings: scattered points (closed and open), long
  // chains that run on in x with random heights and a few runs back (the
  // x-range index skips most pairs there), nearly vertical segments (fractions
  // by y), and the same far from the origin. Trials with a crossing within
  // 1e-3 of a vertex are left to the vertex tests above.
  TestRng rng(1183);
  int compared = 0, crossings = 0;
  for (int trial = 0; trial < 160; ++trial) {
    const int family = trial % 4;
    std::vector<offref::P> p;
    const int m = family == 1 ? 150 + static_cast<int>(rng.next() % 150) : 4 + static_cast<int>(rng.next() % 30);
    for (int i = 0; i < m; ++i) {
      if (family == 1) {
        double x = i % 25 == 24 ? -rng.uniform(2, 8) : rng.uniform(0.1, 1.0);
        p.push_back({(p.empty() ? 0.0 : p.back().x) + x, rng.uniform(-3, 3)});
      } else if (family == 2) {
        // Pairs of nearly vertical segments.
        double x = rng.uniform(-5, 5);
        p.push_back({x, rng.uniform(-5, 5)});
        p.push_back({x + rng.uniform(-5e-5, 5e-5), rng.uniform(-5, 5)});
      } else {
        p.push_back({rng.uniform(-5, 5), rng.uniform(-5, 5)});
      }
    }
    if (family == 3)
      for (offref::P& q : p) q = {q.x * 1e3 + 1e6, q.y * 1e3 - 1e6};
    const bool closed = trial % 8 < 4;
    std::vector<offref::S> ref = closed ? offref::polygon(p) : offref::polyline(p);
    const double tol = family == 3 ? 1.0 : 1e-3;
    std::vector<offref::Crossing> all = offref::selfCrossings(ref, 0.0);
    std::vector<offref::Crossing> expected = offref::selfCrossings(ref, tol);
    if (all.size() != expected.size()) continue;
    // Neighbouring segments meet only at their joint.
    std::vector<Segment2> c;
    for (const offref::S& q : ref) c.push_back({q.a.x, q.a.y, q.b.x, q.b.y});
    std::vector<SegCrossing> r = selfCrossings(c);
    ++compared;
    crossings += static_cast<int>(expected.size());
    ASSERT_EQ(r.size(), expected.size()) << "trial " << trial;
    // The reference lists by (i, j); the records go by (firstSeg, fraction).
    std::vector<SegCrossing> byPair = r;
    std::sort(byPair.begin(), byPair.end(), [](const SegCrossing& a, const SegCrossing& b) {
      return a.firstSeg != b.firstSeg ? a.firstSeg < b.firstSeg : a.secondSeg < b.secondSeg;
    });
    const double scale = family == 3 ? 1e3 : 1.0;
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(byPair[k].firstSeg, expected[k].i + 1) << trial << " " << k;
      EXPECT_EQ(byPair[k].secondSeg, expected[k].j + 1) << trial << " " << k;
      EXPECT_NEAR(byPair[k].x, expected[k].x.x, 1e-9 * scale) << trial << " " << k;
      EXPECT_NEAR(byPair[k].y, expected[k].x.y, 1e-9 * scale) << trial << " " << k;
      const offref::S& s = ref[expected[k].i];
      bool byY = std::fabs(s.a.x - s.b.x) < 1e-4;
      double f = byY ? (expected[k].x.y - s.a.y) / (s.b.y - s.a.y) : (expected[k].x.x - s.a.x) / (s.b.x - s.a.x);
      EXPECT_NEAR(byPair[k].fraction, f, 1e-6) << trial << " " << k;
    }
    for (size_t k = 1; k < r.size(); ++k)
      EXPECT_TRUE(r[k - 1].firstSeg < r[k].firstSeg ||
                  (r[k - 1].firstSeg == r[k].firstSeg && r[k - 1].fraction <= r[k].fraction))
          << trial << " " << k;
  }
  EXPECT_GT(compared, 100);
  EXPECT_GT(crossings, 2000);
}

TEST(ContourSelfCrossings, LatticeContoursCrossAtVerticesAsTheirDirectionsSay) {
  // Closed contours through random points of a 5 x 5 lattice (scaled, and far
  // from the origin): meetings at vertices, at the closing vertex and of a
  // vertex with a segment's inside are the rule. The lattice reference decides
  // each meeting exactly by the order of the four directions around it: every
  // crossing gives one record at its point, a touch none.
  TestRng rng(2207);
  int compared = 0, atVertices = 0, touches = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    const int m = 4 + static_cast<int>(rng.next() % 6);
    std::vector<latticeref::Pt> p;
    for (int i = 0; i < m; ++i) p.push_back({static_cast<long long>(rng.next() % 5), static_cast<long long>(rng.next() % 5)});
    std::vector<latticeref::Meeting> meetings;
    if (!latticeref::selfMeetings(p, &meetings)) continue;
    const double scale = trial % 3 == 2 ? 1e3 : 1.0, shift = trial % 3 == 2 ? 1e5 : 0.0;
    std::vector<planar::Pt> q;
    for (const latticeref::Pt& v : p) q.push_back({v.x * scale + shift, v.y * scale - shift});
    const std::vector<Segment2> c = closedContour(q);
    std::vector<std::pair<double, double>> expected;
    for (const latticeref::Meeting& x : meetings) {
      if (x.crossing) expected.push_back({x.x * scale + shift, x.y * scale - shift});
      else ++touches;
      for (const latticeref::Pt& v : p)
        if (v.x == x.x && v.y == x.y) ++atVertices;
    }
    ++compared;
    for (int mode : {1, -1}) {
      std::vector<SegCrossing> r = selfCrossings(c, mode);
      std::string what = "trial " + std::to_string(trial) + " mode " + std::to_string(mode) + ":";
      for (const latticeref::Pt& v : p) what += " (" + std::to_string(v.x) + "," + std::to_string(v.y) + ")";
      ASSERT_EQ(r.size(), expected.size()) << what;
      // Each crossing point is recorded once (distinct points lie 1/64 apart
      // or more on the lattice).
      std::vector<bool> used(r.size(), false);
      for (const std::pair<double, double>& e : expected) {
        size_t k = 0;
        while (k < r.size() && (used[k] || std::fabs(r[k].x - e.first) > 1e-9 * scale ||
                                std::fabs(r[k].y - e.second) > 1e-9 * scale))
          ++k;
        ASSERT_LT(k, r.size()) << what << " no record at " << e.first << ", " << e.second;
        used[k] = true;
        EXPECT_LT(r[k].firstSeg, r[k].secondSeg) << what;
      }
    }
  }
  EXPECT_GT(compared, 1000);
  EXPECT_GT(atVertices, 300);
  EXPECT_GT(touches, 100);
}

TEST(ContourCrossesCircle, OnlyCrossingsAwayFromSegmentEndsCount) {
  std::vector<Segment2> square = closedContour({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  std::vector<Segment2> spokes = {{1, 0, 2, 0}, {0, 1, 0, 2}};  // each starts on the unit circle
  struct Case {
    const char* name;
    Circle2 circle;
    const std::vector<Segment2>* contour;
    int result;
  };
  const Case cases[] = {
      {"through the corners only", {{1, 1}, std::sqrt(2.0)}, &square, 1},  // each side meets it twice, at its ends
      {"cuts a side in its middle", {{1, -0.5}, 1}, &square, 1},
      {"tangent to a side", {{1, 1}, 1}, &square, 0},
      {"inside, no contact", {{1, 1}, 0.5}, &square, 0},
      {"around the whole contour", {{1, 1}, 5}, &square, 0},
      {"meets segments once, at their ends", {{0, 0}, 1}, &spokes, 0},
      {"meets a segment once inside it", {{0, 0}, 1.5}, &spokes, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(contourCrossesCircle(c.circle, c.contour->data(), static_cast<int>(c.contour->size())), c.result)
        << c.name;
}

}  // namespace
