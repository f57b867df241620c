// Boundary rings: the refinement test, the segment meeting test and the
// untangling worked by hand; rings traced through a hand grid; rings of
// trimmed planes and of a plane cut in two by a clip box against the
// rectangles they bound; the final pass; the ring paths; the ten dumps read
// back with the exchange-file reader; star-shaped trims of many kinds giving
// closed rings on the trim; the same rings, dumps and paths on any number of
// threads; a stop and every allocation failure reaching the result; and the
// six corner connections worked by hand.
#include "flank/ring_build.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datafiles/kbx_record.h"
#include "flank/boundary_ring.h"
#include "flank/flank_cycle.h"
#include "flank/flank_model.h"
#include "flank/flank_setup.h"
#include "flank/path_list.h"
#include "flank/path_settings.h"
#include "flank/settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/optfile.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "grid_fixture.h"
#include "ring_dumps.h"
#include "support/flank_job.h"
#include "support/lift_meshes.h"
#include "support/rng.h"
#include "support/segment_meet_reference.h"
#include "support/temp_dir.h"
#include "surface/surf_model.h"

namespace {

using gridtest::Grid;
using gridtest::solidRow;
using testsupport::P3;
using flanktest::Contour;
using flanktest::kDumps;
using flanktest::readDump;

// ---- segments worked by hand ---------------------------------------------------------

BoundaryNode uvNode(double u, double v) {
  BoundaryNode n;
  boundaryNodeInitAt(&n, u, v, Vec3{u, v, 0.0}, Vec3{0, 0, 1});
  return n;
}

// The tool of radius 5 at precision 0.05 on a straight ring edge a-b of
// length L (region above it): the circle through both contact centres lies
// R - sqrt(R^2 - L^2/4) from the edge, which equals the precision at
// L = 2 sqrt(2 R g - g^2) = 1.410674.
TEST(RingSegment, NeedsRefineByHand) {
  struct Case {
    const char* what;
    BoundaryNode prev, a, b, next;
    int want;
  };
  const Case cases[] = {
      {"edge of 1: 0.0251 from the edge", uvNode(-1, 0), uvNode(0, 0), uvNode(1, 0), uvNode(2, 0), 0},
      {"edge of 1.40 just within", uvNode(-1, 0), uvNode(0, 0), uvNode(1.40, 0), uvNode(2.4, 0), 0},
      {"edge of 1.42 just beyond", uvNode(-1, 0), uvNode(0, 0), uvNode(1.42, 0), uvNode(2.42, 0), 1},
      {"edge of 3: 0.2303 from the edge", uvNode(-1, 0), uvNode(0, 0), uvNode(3, 0), uvNode(4, 0), 1},
      {"the same edge run the other way", uvNode(4, 0), uvNode(3, 0), uvNode(0, 0), uvNode(-1, 0), 1},
      {"shorter than the precision", uvNode(-1, 0), uvNode(0, 0), uvNode(0.04, 0), uvNode(1, 0), 0},
      {"contact centres more than 2R apart", uvNode(-1, 0), uvNode(0, 0), uvNode(11, 0), uvNode(12, 0), 1},
      // Going up at a: the tool touches at (5, 0), and b lies inside it.
      {"b inside the tool at a", uvNode(0, -1), uvNode(0, 0), uvNode(3, 0.5), uvNode(4, 0.5), 0},
      // prev = a leaves N1 zero: the tool centre at a itself holds b.
      {"no direction at a", uvNode(0, 0), uvNode(0, 0), uvNode(3, 0), uvNode(4, 0), 0},
      // A corner turning left: the tool centres (0, -5) and (13, 3) are
      // 15.3 apart, more than 2R.
      {"a corner of 8 by 3", uvNode(-1, 0), uvNode(0, 0), uvNode(8, 3), uvNode(8, 4), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ringSegmentNeedsRefine(&c.prev, &c.a, &c.b, &c.next, 5.0, 0.05), c.want) << c.what;
}

// Straight edges prev-a-b-next of random length, direction, radius and
// precision, placed near the origin or a million away: the tool circle through
// both contact centres stands R - sqrt(R^2 - L^2/4) off the edge, so the edge
// needs refining exactly when that exceeds the precision (or L > 2R).
TEST(RingSegment, NeedsRefineOnStraightEdgesMatchesTheSagitta) {
  TestRng rng(2929);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const double R = std::exp(rng.uniform(std::log(1e-3), std::log(1e3)));
    const double g = R * std::exp(rng.uniform(std::log(1e-6), std::log(0.5)));
    const double L = std::max(g, R) * rng.uniform(0.0, 2.5);
    const double ang = rng.uniform(0.0, 6.283185307179586);
    const double cu = std::cos(ang), cv = std::sin(ang);
    const double ou = i % 2 ? 1e6 : rng.uniform(-10, 10), ov = i % 2 ? -1e6 : rng.uniform(-10, 10);
    const double lead = rng.uniform(0.01, 3.0) * R;
    auto at = [&](double t) { return uvNode(ou + t * cu, ov + t * cv); };
    const BoundaryNode prev = at(-lead), a = at(0.0), b = at(L), next = at(L + lead);
    int want;
    if (L < g) {
      want = 0;
    } else if (L > 2 * R) {
      want = 1;
    } else {
      const double sag = R - std::sqrt(R * R - L * L / 4);
      want = sag > g ? 1 : 0;
      // Leave out the cases the rounding of the placement could tip.
      if (std::fabs(sag - g) <= 1e-7 * (1 + std::fabs(ou)) || std::fabs(L - 2 * R) <= 1e-7 * (1 + std::fabs(ou))) continue;
    }
    if (std::fabs(L - g) <= 1e-7 * (1 + std::fabs(ou))) continue;
    ++checked;
    EXPECT_EQ(ringSegmentNeedsRefine(&prev, &a, &b, &next, R, g), want)
        << "R " << R << " g " << g << " L " << L << " at " << ou << " direction " << ang;
  }
  EXPECT_GT(checked, 15000);
}

TEST(RingSegment, UvSegmentsMeetByHand) {
  struct Case {
    const char* what;
    BoundaryNode p, q, r, s;  // segments p-q and r-s
    int want;
  };
  const Case cases[] = {
      {"crossing", uvNode(0, 0), uvNode(2, 2), uvNode(0, 2), uvNode(2, 0), 1},
      {"touching at an end", uvNode(0, 0), uvNode(1, 1), uvNode(1, 1), uvNode(2, 0), 1},
      {"an end on the other segment", uvNode(0, 0), uvNode(2, 0), uvNode(1, 0), uvNode(1, 1), 1},
      {"the lines cross beyond q", uvNode(0, 0), uvNode(1, 0), uvNode(2, 1), uvNode(2, -1), 0},
      {"the lines cross before r", uvNode(0, 0), uvNode(2, 0), uvNode(1, 0.5), uvNode(1, 2), 0},
      {"collinear overlap along u", uvNode(0, 0), uvNode(2, 0), uvNode(1, 0), uvNode(3, 0), 1},
      {"collinear touching", uvNode(0, 0), uvNode(1, 0), uvNode(1, 0), uvNode(2, 0), 1},
      {"collinear apart along u", uvNode(0, 0), uvNode(1, 0), uvNode(2, 0), uvNode(3, 0), 0},
      {"collinear overlap along v", uvNode(0, 0), uvNode(0, 2), uvNode(0, 1), uvNode(0, 3), 1},
      {"collinear apart along v (same u extents)", uvNode(0, 0), uvNode(0, 1), uvNode(0, 2), uvNode(0, 3), 0},
      {"parallel 1 apart", uvNode(0, 0), uvNode(2, 0), uvNode(0, 1), uvNode(2, 1), 0},
      {"almost parallel, 1e-3 apart", uvNode(0, 0), uvNode(1, 0), uvNode(0, 1e-3), uvNode(1, 1e-3 + 1e-6), 0},
      {"parallel within 1e-6, overlapping", uvNode(0, 0), uvNode(1, 0), uvNode(0.5, 1e-6), uvNode(1.5, 1e-6), 1},
      {"p-q a point on the line of r-s, beyond it", uvNode(5, 0), uvNode(5, 0), uvNode(0, 0), uvNode(1, 0), 0},
      {"p-q a point inside r-s", uvNode(0.5, 0), uvNode(0.5, 0), uvNode(0, 0), uvNode(1, 0), 1},
      {"two points apart along u", uvNode(2, -2), uvNode(2, -2), uvNode(0, -2), uvNode(0, -2), 0},
      {"two coincident points", uvNode(2, -2), uvNode(2, -2), uvNode(2, -2), uvNode(2, -2), 1},
      {"huge coordinates crossing", uvNode(-1e6, -1e6), uvNode(1e6, 1e6), uvNode(-1e6, 1e6), uvNode(1e6, -1e6), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(uvSegmentsIntersect(&c.p, &c.r, &c.q, &c.s), c.want) << c.what;
    EXPECT_EQ(uvSegmentsIntersect(&c.r, &c.p, &c.s, &c.q), c.want) << c.what << " (segments exchanged)";
  }
}

// Random segments on a small integer lattice (many collinear, touching,
// parallel and coincident ends), at unit scale and scaled up to 2^22, against
// exact orientation signs: on integer inputs the tolerances of the meeting
// test decide nothing, so it must agree exactly.
TEST(RingSegment, UvSegmentsMeetMatchExactOrientation) {
  TestRng rng(2909);
  int mismatches = 0;
  for (int i = 0; i < 40000; ++i) {
    const int64_t range = i % 3 == 0 ? 2 : 4;
    testsupport::IPt pt[4];
    for (testsupport::IPt& x : pt)
      x = {static_cast<int64_t>(rng.next() % (2 * range + 1)) - range,
           static_cast<int64_t>(rng.next() % (2 * range + 1)) - range};
    const bool want = testsupport::segmentsMeetExact(pt[0], pt[1], pt[2], pt[3]);
    for (double scale : {1.0, 1048576.0}) {
      BoundaryNode n[4];
      for (int k = 0; k < 4; ++k) n[k] = uvNode(scale * pt[k].x, scale * pt[k].y);
      const int got = uvSegmentsIntersect(&n[0], &n[2], &n[1], &n[3]);
      if (got != (want ? 1 : 0) && ++mismatches <= 10)
        ADD_FAILURE() << "p-q (" << pt[0].x << "," << pt[0].y << ")-(" << pt[1].x << "," << pt[1].y << ") r-s ("
                      << pt[2].x << "," << pt[2].y << ")-(" << pt[3].x << "," << pt[3].y << ") scale " << scale
                      << ": got " << got;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// ---- untangling ------------------------------------------------------------------------

// A ring of stack nodes in the given order (next and prev).
void linkRing(const std::vector<BoundaryNode*>& nodes) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i]->next = nodes[(i + 1) % nodes.size()];
    nodes[(i + 1) % nodes.size()]->prev = nodes[i];
  }
}

// The ring from `start` along next (bounded), checking prev on the way.
std::vector<const BoundaryNode*> ringOrder(const BoundaryNode* start) {
  std::vector<const BoundaryNode*> out;
  const BoundaryNode* n = start;
  do {
    out.push_back(n);
    EXPECT_EQ(n->next->prev, n);
    n = n->next;
  } while (n != start && out.size() < 100000);
  return out;
}

TEST(RingUntangle, BowTieGetsOneSwap) {
  struct Case {
    const char* what;
    std::vector<BoundaryNode> nodes;
    std::vector<int> order;  // the ring afterwards, as indices
    int swaps;
  };
  const Case cases[] = {
      // (0,0) (1,1) (1,0) (0,1): the diagonals cross; q and r swap into the square.
      {"bow-tie", {uvNode(0, 0), uvNode(1, 1), uvNode(1, 0), uvNode(0, 1)}, {0, 2, 1, 3}, 1},
      // q doubled: both copies move together.
      {"bow-tie with q twice", {uvNode(0, 0), uvNode(1, 1), uvNode(1, 1), uvNode(1, 0), uvNode(0, 1)}, {0, 3, 1, 2, 4}, 1},
      {"a square", {uvNode(0, 0), uvNode(1, 0), uvNode(1, 1), uvNode(0, 1)}, {0, 1, 2, 3}, 0},
      {"three nodes", {uvNode(0, 0), uvNode(1, 1), uvNode(1, 0)}, {0, 1, 2}, 0},
      {"three distinct of four", {uvNode(0, 0), uvNode(1, 1), uvNode(1, 1), uvNode(1, 0)}, {0, 1, 2, 3}, 0},
      {"one point", {uvNode(2, 2), uvNode(2, 2)}, {0, 1}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<BoundaryNode> nodes = c.nodes;
    std::vector<BoundaryNode*> ptrs;
    for (BoundaryNode& n : nodes) ptrs.push_back(&n);
    linkRing(ptrs);
    EXPECT_EQ(ringUntangle(ptrs[0]), c.swaps);
    std::vector<const BoundaryNode*> want;
    for (int i : c.order) want.push_back(ptrs[i]);
    EXPECT_EQ(ringOrder(ptrs[0]), want);
    // No two edges that do not share a point meet any more.
    std::vector<const BoundaryNode*> ring;
    for (const BoundaryNode* n : ringOrder(ptrs[0]))
      if (ring.empty() || n->u != ring.back()->u || n->v != ring.back()->v) ring.push_back(n);
    const size_t n = ring.size();
    for (size_t i = 0; i < n && n >= 4; ++i)
      for (size_t k = i + 2; k < n; ++k) {
        if ((k + 1) % n == i) continue;
        EXPECT_EQ(uvSegmentsIntersect(ring[i], ring[k], ring[(i + 1) % n], ring[(k + 1) % n]), 0) << i << " " << k;
      }
  }
  EXPECT_EQ(ringUntangle(nullptr), 0);
}

// Random rings of 3 to 9 nodes drawn from a few points, with chains of near
// copies (0.6e-6 apart, so a chain spans more than 1e-6 while neighbours do
// not): the untangling keeps every node once in a ring whose links agree.
TEST(RingUntangle, RandomRingsKeepEveryNodeOnce) {
  TestRng rng(290029);
  const double base[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
  for (int trial = 0; trial < 20000; ++trial) {
    const int n = 3 + static_cast<int>(rng.next() % 7);
    std::vector<BoundaryNode> nodes;
    for (int i = 0; i < n; ++i) {
      const double* b = base[rng.next() % 5];
      const double e = 0.6e-6 * static_cast<double>(rng.next() % 3);
      nodes.push_back(uvNode(b[0] + e, b[1]));
    }
    std::vector<BoundaryNode*> ptrs;
    for (BoundaryNode& x : nodes) ptrs.push_back(&x);
    linkRing(ptrs);
    const int swaps = ringUntangle(ptrs[0]);
    ASSERT_GE(swaps, 0);
    ASSERT_LE(swaps, 4 * n);
    std::vector<const BoundaryNode*> seen;
    const BoundaryNode* x = ptrs[0];
    do {
      seen.push_back(x);
      ASSERT_EQ(x->next->prev, x) << "trial " << trial;
      x = x->next;
    } while (x != ptrs[0] && seen.size() <= nodes.size());
    std::sort(seen.begin(), seen.end());
    std::vector<const BoundaryNode*> all(ptrs.begin(), ptrs.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(seen, all) << "trial " << trial << " of " << n << " nodes";
  }
}

TEST(RingNeighbours, DistinctNeighboursPassCoincidentPoints) {
  std::vector<BoundaryNode> nodes = {uvNode(0, 0), uvNode(1, 0), uvNode(1, 0), uvNode(1, 5e-7), uvNode(1, 1)};
  std::vector<BoundaryNode*> ptrs;
  for (BoundaryNode& n : nodes) ptrs.push_back(&n);
  linkRing(ptrs);
  EXPECT_EQ(ringNextDistinct(ptrs[1]), ptrs[4]);
  EXPECT_EQ(ringPrevDistinct(ptrs[3]), ptrs[0]);
  EXPECT_EQ(ringNextDistinct(ptrs[0]), ptrs[1]);
  EXPECT_EQ(ringPrevDistinct(ptrs[0]), ptrs[4]);
  // All within 1e-6: the plain neighbours.
  std::vector<BoundaryNode> same = {uvNode(3, 3), uvNode(3, 3), uvNode(3, 3 + 1e-7)};
  std::vector<BoundaryNode*> s;
  for (BoundaryNode& n : same) s.push_back(&n);
  linkRing(s);
  EXPECT_EQ(ringNextDistinct(s[0]), s[1]);
  EXPECT_EQ(ringPrevDistinct(s[0]), s[2]);
  // A ring that loops without passing its start again ends the walk.
  s[2]->next = s[1];
  EXPECT_EQ(ringNextDistinct(s[0]), s[1]);
}

// ---- tracing through a hand grid --------------------------------------------------------

// Rows of constant v at 0, 1, 2 and of constant u at 0, 1, 2, each over
// [0, 2]: the ring runs counter-clockwise from the first row's start over
// every interval end of the border, corners twice (the end of each row).
TEST(RingTrace, FullGridByHand) {
  Grid g;
  for (double x : {0.0, 1.0, 2.0}) {
    ASSERT_GE(g.add(1, solidRow(x, 0, 2)), 0);
    ASSERT_GE(g.add(0, solidRow(x, 0, 2)), 0);
  }
  ASSERT_EQ(rowListSplitAll(&g.uRows, &g.vRows, gridtest::kTol), 0);
  auto vr = [&](int i) { return g.vRows.rows[i]->pairs[0]; };
  auto ur = [&](int i) { return g.uRows.rows[i]->pairs[0]; };
  BoundaryNode* from = vr(0)->start;
  ASSERT_EQ(ringTrace(from, from), 1);
  const std::vector<BoundaryNode*> want = {vr(0)->start, ur(0)->start, ur(1)->start, ur(2)->start,
                                           vr(0)->end,   vr(1)->end,   vr(2)->end,   ur(2)->end,
                                           ur(1)->end,   ur(0)->end,   vr(2)->start, vr(1)->start};
  BoundaryNode* entry = ringNodeOfGrid(from);
  ASSERT_NE(entry, nullptr);
  std::vector<const BoundaryNode*> ring = ringOrder(entry);
  ASSERT_EQ(ring.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ring[i]->partner, want[i]) << i;
    EXPECT_EQ(want[i]->partner, ring[i]) << i;
    EXPECT_EQ(ring[i]->u, want[i]->u);
    EXPECT_EQ(ring[i]->v, want[i]->v);
    EXPECT_EQ(ring[i]->owner, nullptr);
  }
  // Re-traced on the unchanged grid: the same nodes in the same order.
  ASSERT_EQ(ringTrace(from, from), 1);
  EXPECT_EQ(ringOrder(entry), ring);
  // A re-trace from a later node to an earlier one keeps the ring too.
  ASSERT_EQ(ringTrace(ur(2)->end, vr(0)->end), 1);
  EXPECT_EQ(ringOrder(entry), ring);
  g.rings = ringListCreate();
  ringListAppend(g.rings, entry);
}

// A grid node that is no interval end, or a broken crossing, fails the trace
// instead of walking on.
TEST(RingTrace, BrokenGridFailsTheTrace) {
  Grid g;
  for (double x : {0.0, 1.0}) {
    ASSERT_GE(g.add(1, solidRow(x, 0, 1)), 0);
    ASSERT_GE(g.add(0, solidRow(x, 0, 1)), 0);
  }
  ASSERT_EQ(rowListSplitAll(&g.uRows, &g.vRows, gridtest::kTol), 0);
  NodePair* first = g.vRows.rows[0]->pairs[0];
  EXPECT_EQ(ringTrace(first->start->next, first->start), -1) << "a crossing is no start";
  EXPECT_EQ(ringTrace(nullptr, first->start), -1);
  // The crossing's twin gone: the walk cannot go on.
  BoundaryNode* crossing = first->start->next;
  BoundaryNode* twin = crossing->partner;
  crossing->partner = nullptr;
  EXPECT_EQ(ringTrace(first->start, first->start), -1);
  crossing->partner = twin;
  // A chain that loops back on itself: the walk is cut off by its step count.
  BoundaryNode* endNode = first->end;
  first->end->prev->next = first->start->next;
  EXPECT_EQ(ringTrace(g.vRows.rows[1]->pairs[0]->start, g.vRows.rows[1]->pairs[0]->start), -1);
  first->end->prev->next = endNode;
}

// ---- jobs -------------------------------------------------------------------------------

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

template <class Fn>
void withThreads(int n, Fn fn) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(n);
  fn();
  omp_set_num_threads(before);
}

// A wall: u along x over [0, 100], v along z over [12, 50], axis +z.
const P3 kWallO{0, 0, 12}, kWallU{100, 0, 0}, kWallV{0, 0, 38};
const KbxTrimContour kWhole = testsupport::trimSquare(-0.5, 1.5);
constexpr double kBall = 5.0;

// The ring of an entry as (u, v) pairs.
std::vector<std::pair<double, double>> ringUv(BoundaryNode* entry) {
  std::vector<std::pair<double, double>> out;
  out.push_back({entry->u, entry->v});
  for (RingWalk w(entry); w.step();) out.push_back({w.node()->u, w.node()->v});
  return out;
}

// Distance from (u, v) to the border of the rectangle [u0, u1] x [v0, v1].
double borderDistance(double u, double v, double u0, double u1, double v0, double v1) {
  const bool inside = u >= u0 && u <= u1 && v >= v0 && v <= v1;
  if (inside) return std::min({u - u0, u1 - u, v - v0, v1 - v});
  const double du = std::max({0.0, u0 - u, u - u1}), dv = std::max({0.0, v0 - v, v - v1});
  return std::hypot(du, dv);
}

// Segments of the model's rings that the refinement test calls too coarse.
int coarseSegments(FlankModel& m) {
  int n = 0;
  for (int i = 0; i < m.rings->count; ++i) {
    BoundaryNode* a = m.rings->entries[i];
    RingWalk walk(a);
    bool more = true;
    while (more) {
      more = walk.step();
      BoundaryNode* b = a->next;
      n += ringSegmentNeedsRefine(ringPrevDistinct(a), a, b, ringNextDistinct(b), m.clipModel->tool->radius,
                                  m.precision);
      a = b;
    }
  }
  return n;
}

class RingJobTest : public ::testing::Test {
 public:
  void SetUp() override {
    threads = omp_get_max_threads();
    omp_set_num_threads(std::min(threads, 4));
    fresh();
  }
  void TearDown() override {
    omp_set_num_threads(threads);
    model.reset();
    signalSetPoll(nullptr);
    memTestFailAfter(-1);
    ncOutSetContext(nullptr);
    msgSetOutputContext(nullptr);
    runResetAll();
  }
  void fresh() {
    model.reset();
    runResetAll();
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
  }
  void set(const char* key, const std::string& value) { settingsApplyCfgEntry(key, value.c_str()); }
  void job(const KbxTrimContour& trim, const std::vector<liftref::Tri>& clip, double precision = 0.05) {
    set("*SURFACE", dir.write("surface.kbx", testsupport::planePatchFile(kWallO, kWallU, kWallV, trim)));
    set("*APPROX", dir.write("part.stl", testsupport::meshStl(testsupport::farTriangle())));
    set("*CLIP_3DF", dir.write("clip.stl", testsupport::meshStl(clip)));
    set("*TMP_DIR", dir.path());
    set("*FRRADIUS", num(kBall));
    set("*PRECISION", num(precision));
  }
  // The model with its rows of both directions.
  FlankModel& rows(double clipStep = 0.0) {
    EXPECT_EQ(flankSetup(nullptr), 0);
    model.reset();
    if (clipStep > 0.0) surfModelClip()->step = clipStep;
    model = std::make_unique<FlankModel>(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
    EXPECT_EQ(model->status, 0);
    EXPECT_EQ(flankModelBuildRows(model.get(), 1), 1);
    EXPECT_EQ(flankModelBuildRows(model.get(), 0), 1);
    return *model;
  }
  // Rings built, refined, re-traced and finished; the standard output of the
  // final pass into *sizeLines.
  void stages(FlankModel& m, std::string* sizeLines = nullptr, bool build = true) {
    if (build) {
      ASSERT_GE(flankModelBuildBoundary(&m), 0);
    }
    coarseBefore = coarseSegments(m);
    ASSERT_GE(flankModelRefineBoundary(&m), 0);
    for (int i = 0; i < m.rings->count; ++i) ASSERT_GE(ringTrace(m.rings->entries[i]->partner, m.rings->entries[i]->partner), 0);
    coarseAfter = coarseSegments(m);
    testing::internal::CaptureStdout();
    const int finished = flankModelFinishBoundary(&m);
    const std::string out = testing::internal::GetCapturedStdout();
    if (sizeLines) *sizeLines = out;
    ASSERT_GE(finished, 0);
  }

  fwtest::RecordTap tap;
  testsupport::TempDir dir;
  std::unique_ptr<FlankModel> model;
  int threads = 1;
  int coarseBefore = 0, coarseAfter = 0;  // coarse ring segments before and after the refinement
};

// Every ring node of the rectangle's ring lies within a row step of its
// border and inside it (within the sampling tolerance); every side is
// reached within a row step; the entry is the node of smallest u, then v.
void expectRectangleRing(BoundaryNode* entry, double u0, double u1, double v0, double v1, double step, double tol) {
  const auto ring = ringUv(entry);
  ASSERT_GT(ring.size(), 8u);
  double minU = 1e300, maxU = -1e300, minV = 1e300, maxV = -1e300;
  for (const auto& [u, v] : ring) {
    EXPECT_LE(borderDistance(u, v, u0, u1, v0, v1), step + 1e-9) << u << " " << v;
    EXPECT_GE(u, u0 - tol);
    EXPECT_LE(u, u1 + tol);
    EXPECT_GE(v, v0 - tol);
    EXPECT_LE(v, v1 + tol);
    minU = std::min(minU, u), maxU = std::max(maxU, u), minV = std::min(minV, v), maxV = std::max(maxV, v);
    EXPECT_TRUE(u > entry->u || (u == entry->u && v >= entry->v)) << u << " " << v;
  }
  EXPECT_LE(minU - u0, step);
  EXPECT_LE(u1 - maxU, step);
  EXPECT_LE(minV - v0, step);
  EXPECT_LE(v1 - maxV, step);
  // Counter-clockwise: the signed area of the (u, v) polygon is the
  // rectangle's, within a row step all round.
  double area = 0.0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    area += a.first * b.second - b.first * a.second;
  }
  area /= 2.0;
  const double full = (u1 - u0) * (v1 - v0);
  EXPECT_GT(area, full - 2.0 * step * ((u1 - u0) + (v1 - v0)));
  EXPECT_LE(area, full + 1e-6);
}

// The plane trimmed by [0.25, 0.75]^2 without gaps: one ring along the square
// scaled by (Lu, Lv), its entry at the smallest u, then v; its path runs from
// 20 out along the entry's axis round the ring and back out.
TEST_F(RingJobTest, TrimmedPlaneGivesOneRingAlongTheSquare) {
  job(testsupport::trimSquare(0.25, 0.75), testsupport::farTriangle());
  FlankModel& m = rows();
  std::string sizeLines;
  stages(m, &sizeLines);
  // The corners were cut too coarsely for the tool; the rows laid through
  // them leave no such segment.
  EXPECT_GT(coarseBefore, 0);
  EXPECT_EQ(coarseAfter, 0);
  ASSERT_EQ(m.rings->count, 1);
  const double step = std::max(m.su, m.sv), tol = m.clipModel->tolerance;
  expectRectangleRing(m.rings->entries[0], 0.25 * m.lu, 0.75 * m.lu, 0.25 * m.lv, 0.75 * m.lv, step, tol);
  const BoundaryNode* e = m.rings->entries[0];
  char want[160];
  std::snprintf(want, sizeof want, " boundary size check for starting point U = %g V = %g\n", e->u, e->v);
  EXPECT_EQ(sizeLines, want);

  PathList* list = pathListCreate();
  ASSERT_EQ(flankModelBoundaryToPaths(&m, list), 0);
  ASSERT_EQ(pathListCount(list), 1);
  const ToolPath* p = list->head->path;
  ASSERT_GT(p->count, 8);
  ASSERT_NE(p->axes, nullptr);
  const Vec3 out = vec3Add(e->point, vec3Scale(20.0, e->vector));
  EXPECT_NEAR(vec3Length(e->vector), 1.0, 1e-12);
  EXPECT_LT(vec3Distance(p->points[0], out), 1e-12);
  EXPECT_LT(vec3Distance(p->points[p->count - 1], out), 1e-12);
  EXPECT_EQ(pathPointKind(p, 0), PATH_KIND_LINK);
  EXPECT_EQ(pathPointKind(p, p->count - 1), PATH_KIND_LINK);
  EXPECT_LT(vec3Distance(p->points[1], e->point), 1e-12);
  EXPECT_LT(vec3Distance(p->points[p->count - 2], e->point), 1e-12);
  for (int i = 1; i < p->count - 1; ++i) {
    EXPECT_EQ(pathPointKind(p, i), PATH_KIND_REGULAR) << i;
    EXPECT_GT(vec3Distance(p->points[i], p->points[i - 1]), 1e-5) << i;
    // The wall's v direction is +z: every axis along it.
    EXPECT_LT(vec3Distance(p->axes[i], Vec3{0, 0, 1}), 1e-12) << i;
    // On the wall's plane y = 0 within the square's x and z.
    EXPECT_NEAR(p->points[i].y, 0.0, 1e-9);
    EXPECT_GE(p->points[i].x, 25.0 - 1e-3);
    EXPECT_LE(p->points[i].x, 75.0 + 1e-3);
  }
  pathListFree(list);
}

// A clip box across the middle of the wall: the ball of radius 5 reaches it
// for 40 < x < 60, so the wall falls into two rectangles [0, 40] and [60,
// 100] (scaled u = x, v = z - 12, Lu = 100, Lv = 38), each one ring, the left
// one first (rings are traced along the first row).
TEST_F(RingJobTest, ClipBoxAcrossTheMiddleGivesTwoRings) {
  job(kWhole, liftref::boxMesh({45, -5, 0}, {55, 5, 60}));
  FlankModel& m = rows();
  const int rowsBefore = m.uRows.count + m.vRows.count;
  stages(m);
  EXPECT_GT(coarseBefore, 0);
  EXPECT_EQ(coarseAfter, 0);
  EXPECT_GT(m.uRows.count + m.vRows.count, rowsBefore);
  ASSERT_EQ(m.rings->count, 2);
  const double step = std::max(m.su, m.sv), tol = m.clipModel->tolerance + 2e-5;
  const double cut0 = 40.0 * m.lu / 100.0, cut1 = 60.0 * m.lu / 100.0;
  expectRectangleRing(m.rings->entries[0], 0.0, cut0, 0.0, m.lv, step, tol);
  expectRectangleRing(m.rings->entries[1], cut1, m.lu, 0.0, m.lv, step, tol);
  EXPECT_EQ(m.rings->entries[0]->u, 0.0);
  EXPECT_EQ(m.rings->entries[0]->v, 0.0);
  EXPECT_NEAR(m.rings->entries[1]->u, cut1, tol);
  EXPECT_EQ(m.rings->entries[1]->v, 0.0);
  // The cut sides come within the tolerance of the ball's reach.
  double maxLeft = 0.0, minRight = 1e300;
  for (const auto& [u, v] : ringUv(m.rings->entries[0])) maxLeft = std::max(maxLeft, u);
  for (const auto& [u, v] : ringUv(m.rings->entries[1])) minRight = std::min(minRight, u);
  EXPECT_NEAR(maxLeft, cut0, tol);
  EXPECT_NEAR(minRight, cut1, tol);
  PathList* list = pathListCreate();
  ASSERT_EQ(flankModelBoundaryToPaths(&m, list), 0);
  ASSERT_EQ(pathListCount(list), 2);
  // Prepended: the list starts with the second ring's path.
  EXPECT_GT(list->head->path->points[1].x, 59.0);
  EXPECT_LT(list->head->next->path->points[1].x, 1e-5);
  pathListFree(list);
}

// A strip of the wall narrower than the clip step around one row of constant
// v: its ring never reaches beyond the step in v and is erased.
TEST_F(RingJobTest, RingNarrowerThanTheClipStepIsErased) {
  job(kWhole, testsupport::farTriangle(), 1.0);
  FlankModel& probe = rows();
  const double sv = probe.sv, lv = probe.lv, step = probe.clipModel->step;
  ASSERT_LE(sv, step);
  const double mid = 10 * sv / lv, half = 0.3 * sv / lv;
  fresh();
  job({{0.2, mid - half}, {0.8, mid - half}, {0.8, mid + half}, {0.2, mid + half}, {0.2, mid - half}},
      testsupport::farTriangle(), 1.0);
  FlankModel& m = rows();
  ASSERT_GE(flankModelBuildBoundary(&m), 0);
  ASSERT_EQ(m.rings->count, 1) << "the strip's ring is traced";
  std::string lines;
  stages(m, &lines, false);
  EXPECT_EQ(m.rings->count, 0);
  EXPECT_NE(lines.find(" boundary size check for starting point U = "), std::string::npos);
  PathList* list = pathListCreate();
  EXPECT_EQ(flankModelBoundaryToPaths(&m, list), 0);
  EXPECT_EQ(pathListCount(list), 0);
  pathListFree(list);
}

// ---- dumps through the computation ----------------------------------------------------

// The whole computation in a directory of its own: the ten dumps read back,
// one closed contour per ring (3D and UV alike) and one line per row
// interval, matching the model's rings and rows.
TEST_F(RingJobTest, TenDumpsReadBack) {
  testsupport::TempDir work;
  testsupport::CwdGuard cwd(work.path());
  job(kWhole, liftref::boxMesh({45, -5, 0}, {55, 5, 60}));
  FlankModel& m = rows();
  testing::internal::CaptureStdout();
  ASSERT_EQ(flankModelBoundaryStages(&m), 1);
  testing::internal::GetCapturedStdout();
  std::map<std::string, std::vector<Contour>> dumps;
  for (const char* name : kDumps) ASSERT_TRUE(readDump(work.file(name), &dumps[name])) << name;
  for (const char* stage : {"orig", "refined", "final"}) {
    SCOPED_TRACE(stage);
    const auto& d3 = dumps[std::string("boundary_") + stage + ".kbx"];
    const auto& uv = dumps[std::string("boundaryUV_") + stage + ".kbx"];
    ASSERT_EQ(d3.size(), 2u);
    ASSERT_EQ(uv.size(), 2u);
    for (const auto* d : {&d3, &uv})
      for (const Contour& c : *d) {
        ASSERT_GT(c.lines.size(), 4u);
        for (size_t i = 0; i < c.lines.size(); ++i) {
          const auto& a = c.lines[i];
          const auto& b = c.lines[(i + 1) % c.lines.size()];
          EXPECT_EQ(a[1], b[0]);
          EXPECT_EQ(a[3], b[2]);
          EXPECT_EQ(a[5], b[4]);
          EXPECT_GE(std::hypot(a[1] - a[0], a[3] - a[2], a[5] - a[4]), 1e-7);
        }
      }
    for (const Contour& c : uv)
      for (const auto& l : c.lines) EXPECT_EQ(l[4], 0.0);
  }
  // The final rings as the model holds them, node by node.
  for (int r = 0; r < 2; ++r) {
    const auto ring = ringUv(m.rings->entries[r]);
    const auto& c = dumps["boundaryUV_final.kbx"][r];
    EXPECT_NEAR(c.lines[0][0], ring[0].first, 5e-7);
    EXPECT_NEAR(c.lines[0][2], ring[0].second, 5e-7);
    EXPECT_LE(c.lines.size(), ring.size());
    const auto& p = dumps["boundary_final.kbx"][r];
    EXPECT_NEAR(p.lines[0][0], m.rings->entries[r]->point.x, 5e-7);
    EXPECT_NEAR(p.lines[0][4], m.rings->entries[r]->point.z, 5e-7);
  }
  for (int d : {0, 1}) {
    const FlankRowList& list = d == 0 ? m.uRows : m.vRows;
    const std::string prefix = d == 0 ? "u_row" : "v_row";
    const auto& rows3 = dumps[prefix + "_refined.kbx"];
    const auto& rowsUv = dumps[prefix + "UV_refined.kbx"];
    size_t k = 0;
    for (int i = 0; i < list.count; ++i)
      for (int j = 0; j < list.rows[i]->count; ++j, ++k) {
        ASSERT_LT(k, rowsUv.size());
        const NodePair* pair = list.rows[i]->pairs[j];
        ASSERT_EQ(rowsUv[k].lines.size(), 1u);
        ASSERT_EQ(rows3[k].lines.size(), 1u);
        EXPECT_NEAR(rowsUv[k].lines[0][0], pair->start->u, 5e-7);
        EXPECT_NEAR(rowsUv[k].lines[0][1], pair->end->u, 5e-7);
        EXPECT_NEAR(rowsUv[k].lines[0][2], pair->start->v, 5e-7);
        EXPECT_NEAR(rowsUv[k].lines[0][3], pair->end->v, 5e-7);
        EXPECT_NEAR(rows3[k].lines[0][5], pair->end->point.z, 5e-7);
      }
    EXPECT_EQ(k, rowsUv.size());
    EXPECT_GT(k, 20u);
  }
}

// A dump that cannot be opened is skipped: the computation goes on.
TEST_F(RingJobTest, DumpThatCannotBeOpenedIsSkipped) {
  testsupport::TempDir work;
  testsupport::CwdGuard cwd(work.path());
  ASSERT_EQ(::mkdir(work.file("boundary_orig.kbx").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo(work.file("v_row_refined.kbx").c_str(), 0600), 0);
  job(testsupport::trimSquare(0.25, 0.75), testsupport::farTriangle(), 1.0);
  FlankModel& m = rows();
  testing::internal::CaptureStdout();
  EXPECT_EQ(flankModelBoundaryStages(&m), 1);
  testing::internal::GetCapturedStdout();
  std::vector<Contour> c;
  EXPECT_TRUE(readDump(work.file("boundary_final.kbx"), &c));
  EXPECT_EQ(c.size(), 1u);
}

// The rings, dumps, ring polylines and NC moves of the whole run are the same
// on 1, 2, 8 and 16 threads.
TEST_F(RingJobTest, SameRingsOnAnyNumberOfThreads) {
  auto run = [&](int n) {
    testsupport::TempDir work;
    testsupport::CwdGuard cwd(work.path());
    fresh();
    job(testsupport::trimSquare(0.1, 0.9), liftref::boxMesh({45, -5, 0}, {55, 5, 60}), 0.2);
    std::vector<std::string> out;
    withThreads(n, [&] {
      testing::internal::CaptureStdout();
      EXPECT_EQ(flankCycleRun(nullptr), 1);
      out.push_back(testing::internal::GetCapturedStdout());
    });
    for (const std::string& l : tap.take())
      if (l.find("polyline") != std::string::npos || l.find("point") != std::string::npos ||
          l.rfind("31: ", 0) == 0 || l.rfind("12: ", 0) == 0)
        out.push_back(l);
    for (const char* name : kDumps) out.push_back(testsupport::readFileBytes(work.file(name)));
    return out;
  };
  const std::vector<std::string> one = run(1);
  ASSERT_GT(one.size(), 12u);
  EXPECT_NE(one[0].find("boundary size check"), std::string::npos);
  // Both rings reach the output as runs.
  EXPECT_EQ(std::count(one.begin(), one.end(), "12: 5005 linkMark code=115"), 2);
  for (int n : {2, 8, 16}) EXPECT_EQ(run(n), one) << n << " threads";
}

// Distance from (u, v) to the closed polygon's edges.
double polygonDistance(double u, double v, const std::vector<std::array<double, 2>>& poly) {
  double best = 1e300;
  for (size_t i = 0; i + 1 < poly.size(); ++i) {
    const double au = poly[i][0], av = poly[i][1], du = poly[i + 1][0] - au, dv = poly[i + 1][1] - av;
    const double dd = du * du + dv * dv;
    double t = dd > 0.0 ? ((u - au) * du + (v - av) * dv) / dd : 0.0;
    t = std::min(1.0, std::max(0.0, t));
    best = std::min(best, std::hypot(u - (au + t * du), v - (av + t * dv)));
  }
  return best;
}

// Every ring of the model is closed both ways, holds nodes no other ring
// holds, and each of its nodes lies on the trim (within the sampling
// tolerance along its row).
void expectClosedRingsOnTrim(const FlankModel& m, const KbxTrimContour& trim) {
  std::vector<std::array<double, 2>> scaled;
  for (const auto& p : trim) scaled.push_back({p[0] * m.lu, p[1] * m.lv});
  const double tol = m.clipModel->tolerance;
  std::map<const BoundaryNode*, int> owner;
  for (int i = 0; i < m.rings->count; ++i) {
    const BoundaryNode* e = m.rings->entries[i];
    const BoundaryNode* n = e;
    long steps = 0;
    do {
      ASSERT_NE(n->next, nullptr);
      EXPECT_EQ(n->next->prev, n);
      EXPECT_TRUE(owner.emplace(n, i).second) << "a node of two rings";
      ASSERT_NE(n->partner, nullptr);
      EXPECT_EQ(n->partner->partner, n);
      // Interval ends bracket the trim to the tolerance along their row; near
      // a vertex of the trim the nearest edge may lie a little further.
      EXPECT_LE(polygonDistance(n->u, n->v, scaled), 1.5 * tol) << n->u << " " << n->v;
      n = n->next;
    } while (n != e && ++steps < 1000000);
    EXPECT_EQ(n, e);
  }
}

// Star-shaped trims of many kinds (deep notches and narrow necks, spikes,
// edges along and almost along the rows): the stages succeed; every final
// ring is closed both ways, holds nodes no other ring holds, and each of its
// nodes lies on the trim within the sampling tolerance; one path per ring.
TEST_F(RingJobTest, RandomTrimsGiveClosedRingsOnTheTrim) {
  TestRng rng(29);
  for (int t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    KbxTrimContour trim;
    if (t == 3) {
      // An hourglass whose neck (1 wide) is narrower than the row step.
      trim = {{0.1, 0.1}, {0.9, 0.1}, {0.505, 0.5}, {0.9, 0.9}, {0.1, 0.9}, {0.495, 0.5}};
    } else {
      const int k = 5 + static_cast<int>(rng.next() % 10);
      const double turn = t == 0 ? 0.0 : t == 1 ? 1e-7 : rng.uniform(0, 6.3);
      for (int i = 0; i < k; ++i) {
        const double a = turn + 6.283185307179586 * i / k;
        double r = t < 2 ? 0.35 : rng.uniform(0.03, 0.45);
        if (t == 2 && i == 3) r = 0.47;  // a spike
        trim.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
      }
    }
    trim.push_back(trim.front());
    fresh();
    testsupport::TempDir work;
    testsupport::CwdGuard cwd(work.path());
    job(trim, testsupport::farTriangle(), 1.0);
    FlankModel& m = rows(3.0);
    testing::internal::CaptureStdout();
    const int r = flankModelBoundaryStages(&m);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(r, 1);
    ASSERT_GE(m.rings->count, 1);
    expectClosedRingsOnTrim(m, trim);
    PathList* list = pathListCreate();
    EXPECT_EQ(flankModelBoundaryToPaths(&m, list), 0);
    EXPECT_EQ(pathListCount(list), m.rings->count);
    pathListFree(list);
  }
}

// Stars whose refinement rows cut rings in two, join rings and move a ring's
// entry onto another ring (rows 4 apart, precision 0.3): every ring closed
// and on the trim again, whatever the refinement did to them.
TEST_F(RingJobTest, RingsThatTheRowsCutOrJoin) {
  const KbxTrimContour stars[] = {
      {{0.64922640184045022, 0.59255321536892946}, {0.68658432091567012, 0.77463318967806138},
       {0.55802381762460562, 0.82274206983764286}, {0.39747894523438054, 0.91713885014093122},
       {0.2910493347219153, 0.76929971487844351},  {0.48090460088156473, 0.51023542140605382},
       {0.085696515042997357, 0.53036623034024588}, {0.45243181816369521, 0.4828668775076736},
       {0.45926669903768458, 0.46092722019154231}, {0.47253077443385239, 0.43266177028903668},
       {0.50437508699834777, 0.36140054132956867}, {0.59959573252850629, 0.29404992066684854},
       {0.61527128396008013, 0.40261587247077119}, {0.78825875919779598, 0.41629685033194669},
       {0.55575491109683806, 0.50764542524960565}, {0.64922640184045022, 0.59255321536892946}},
      {{0.84516831099893763, 0.5381774862994394},  {0.78597221134381257, 0.71015639143444775},
       {0.6623742591741979, 0.8701019229515119},   {0.49256704423939074, 0.56720245449101259},
       {0.28595885651486447, 0.79125842284980008}, {0.43191145670866615, 0.52987238403684023},
       {0.075129971398675388, 0.45300707168330001}, {0.26750059349251049, 0.32913991519434416},
       {0.37577420437708031, 0.21685040428175284}, {0.50676044625929662, 0.43887780356679018},
       {0.59166214642867487, 0.37526990479894662}, {0.60749488206597546, 0.4528389323100942},
       {0.84516831099893763, 0.5381774862994394}},
  };
  for (const KbxTrimContour& trim : stars) {
    SCOPED_TRACE(trim.size());
    fresh();
    job(trim, testsupport::farTriangle(), 0.3);
    FlankModel& m = rows(4.0);
    ASSERT_GE(flankModelBuildBoundary(&m), 0);
    const int traced = m.rings->count;
    std::string lines;
    stages(m, &lines, false);
    EXPECT_GT(m.uRows.count + m.vRows.count, 0);
    EXPECT_GE(traced, 2);
    expectClosedRingsOnTrim(m, trim);
  }
}

int stopNow() { return 1; }

// A stop polled by the refinement ends the stages with -2, after the rings of
// the first stage were dumped.
TEST_F(RingJobTest, StopEndsTheRefinement) {
  testsupport::TempDir work;
  testsupport::CwdGuard cwd(work.path());
  job(testsupport::trimSquare(0.25, 0.75), testsupport::farTriangle(), 1.0);
  FlankModel& m = rows();
  signalSetPoll(stopNow);
  EXPECT_EQ(flankModelBoundaryStages(&m), -2);
  signalSetPoll(nullptr);
  std::vector<Contour> c;
  EXPECT_TRUE(readDump(work.file("boundaryUV_orig.kbx"), &c));
  EXPECT_EQ(c.size(), 1u);
  EXPECT_TRUE(testsupport::readFileBytes(work.file("boundary_final.kbx")).empty());
}

// Allocation failures anywhere in the boundary stages fail them (-1), never
// crash; the model is freed whatever was built.
TEST_F(RingJobTest, OutOfMemoryFailsTheBoundary) {
  testsupport::TempDir work;
  testsupport::CwdGuard cwd(work.path());
  int failed = 0, passed = 0;
  for (long budget = 0; budget < 200000; budget += budget < 100 ? 9 : budget / 2) {
    SCOPED_TRACE(budget);
    fresh();
    job(testsupport::trimSquare(0.25, 0.75), liftref::boxMesh({45, -5, 0}, {55, 5, 60}), 2.0);
    FlankModel& m = rows();
    testing::internal::CaptureStdout();
    memTestFailAfter(budget);
    const int r = flankModelBoundaryStages(&m);
    int paths = 0;
    if (r > 0) {
      PathList* list = pathListCreate();
      paths = list ? flankModelBoundaryToPaths(&m, list) : -1;
      pathListFree(list);
    }
    memTestFailAfter(-1);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r == 1 || r == -1) << r;
    EXPECT_TRUE(paths == 0 || paths == -1) << paths;
    (r == 1 && paths == 0 ? passed : failed) += 1;
    model.reset();
    if (r == 1 && paths == 0) break;
  }
  EXPECT_GT(failed, 5);
  EXPECT_EQ(passed, 1);
}

}  // namespace

namespace {

// ---- corners ------------------------------------------------------------------------

// A model without geometry holding hand-made rows (clip tolerance 0.01).
struct BareModel {
  SurfaceModel part{}, clip{};
  PathSettings settings = pathSettingsInitial();
  FlankModel m{nullptr, &part, &clip, &settings};
  BareModel() {
    clip.tolerance = 0.01;
    m.arena = boundaryArenaCreate();
    rowListInit(&m.uRows, m.arena, 0, 10.0, 1.0);
    rowListInit(&m.vRows, m.arena, 1, 10.0, 1.0);
  }
  // One interval [from, to] at `param` of direction d; its pair.
  NodePair* row(int d, double param, double from, double to) {
    ToolPath* p = gridtest::rowPath(gridtest::solidRow(param, from, to, 1), d);
    FlankRow* r = flankRowInit(m.arena, p, d, param);
    pathFree(p);
    int position;
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(rowListInsertSorted(d == 0 ? &m.uRows : &m.vRows, r, &position), 0);
    return r->pairs[0];
  }
};

// The six corners by hand. Each case lays its rows, names A and B (interval
// ends), the row (direction, parameter) and the crossing expected: a new node
// at (u, v) right after p in p's interval, its twin right before q.
TEST(RingCorner, SixCasesByHand) {
  struct Pick {
    BoundaryNode *a, *b, *p, *q;
    int d;
    double x;
  };
  struct Case {
    const char* what;
    Pick (*lay)(BareModel& g);
    double u, v;  // the crossing; NAN: none
  };
  const Case cases[] = {
      {"A start along u, B start along v, row of constant v",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 1.005, 3.0);
         NodePair* u = g.row(0, 1.0, 0.0, 2.0);
         return Pick{v->start, u->start, v->start, u->end, 1, 1.0};
       },
       1.0, 1.0},
      {"A start along u, B start along v, row of constant u",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 0.0, 3.0);
         NodePair* u = g.row(0, 1.0, 0.0, 2.0);
         NodePair* u2 = g.row(0, 2.0, 1.005, 2.0);
         return Pick{v->start, u->start, u2->start, v->end, 0, 2.0};
       },
       2.0, 1.0},
      {"A start along v, B end along u, row of constant u",
       [](BareModel& g) {
         NodePair* u = g.row(0, 1.0, 0.0, 2.0);
         NodePair* v = g.row(1, 0.5, 0.0, 0.995);
         NodePair* u2 = g.row(0, 2.0, 0.505, 2.0);
         return Pick{u->start, v->end, u2->start, v->end, 0, 2.0};
       },
       2.0, 0.5},
      {"A start along v, B end along u, row of constant v",
       [](BareModel& g) {
         NodePair* u = g.row(0, 1.0, 0.0, 2.0);
         NodePair* vb = g.row(1, 0.2, 0.0, 3.0);
         NodePair* v = g.row(1, 1.5, 0.0, 0.995);
         return Pick{u->start, vb->end, u->start, v->end, 1, 1.5};
       },
       1.0, 1.5},
      {"A end along u, B end along v, row of constant u",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 0.0, 2.0);
         NodePair* ub = g.row(0, 0.5, 0.0, 2.0);
         NodePair* u = g.row(0, 3.0, 0.0, 0.995);
         return Pick{v->end, ub->end, v->start, u->end, 0, 3.0};
       },
       3.0, 1.0},
      {"A end along u, B end along v, row of constant v",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 0.0, 2.0);
         NodePair* ub = g.row(0, 0.5, 0.0, 2.0);
         NodePair* v3 = g.row(1, 3.0, 0.0, 0.495);
         return Pick{v->end, ub->end, ub->start, v3->end, 1, 3.0};
       },
       0.5, 3.0},
      {"A end along v, B start along u, row of constant u",
       [](BareModel& g) {
         NodePair* ub = g.row(0, 0.5, 0.0, 2.0);
         NodePair* v = g.row(1, 1.0, 1.0, 3.0);
         NodePair* u4 = g.row(0, 4.0, 0.0, 0.995);
         return Pick{ub->end, v->start, v->start, u4->end, 0, 4.0};
       },
       4.0, 1.0},
      {"A end along v, B start along u, row of constant v",
       [](BareModel& g) {
         NodePair* ub = g.row(0, 0.5, 0.0, 2.0);
         NodePair* v = g.row(1, 1.0, 1.0, 3.0);
         NodePair* v3 = g.row(1, 3.0, 0.505, 2.0);
         return Pick{ub->end, v->start, v3->start, ub->end, 1, 3.0};
       },
       0.5, 3.0},
      {"no row at the parameter",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 1.005, 3.0);
         NodePair* u = g.row(0, 1.0, 0.0, 2.0);
         return Pick{v->start, u->start, v->start, u->end, 1, 7.0};
       },
       NAN, NAN},
      {"the row's start beyond the tolerance",
       [](BareModel& g) {
         NodePair* ub = g.row(0, 0.5, 0.0, 2.0);
         NodePair* v = g.row(1, 1.0, 1.0, 3.0);
         NodePair* v3 = g.row(1, 3.0, 0.52, 2.0);
         return Pick{ub->end, v->start, v3->start, ub->end, 1, 3.0};
       },
       NAN, NAN},
      {"the row's end beyond the tolerance",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 0.0, 2.0);
         NodePair* ub = g.row(0, 0.5, 0.0, 2.0);
         NodePair* u = g.row(0, 3.0, 0.0, 0.98);
         return Pick{v->end, ub->end, v->start, u->end, 0, 3.0};
       },
       NAN, NAN},
      {"A start along u, B end along v: no case",
       [](BareModel& g) {
         NodePair* v = g.row(1, 1.0, 1.005, 3.0);
         NodePair* u = g.row(0, 1.0, 0.0, 2.0);
         return Pick{v->start, u->end, v->start, u->end, 1, 1.0};
       },
       NAN, NAN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BareModel g;
    const Pick k = c.lay(g);
    BoundaryNode* pNext = k.p->next;
    BoundaryNode* qPrev = k.q->prev;
    bool oom = true;
    const int r = flankModelConnectCornerChecked(&g.m, k.d, k.x, k.a, k.b, &oom);
    EXPECT_FALSE(oom);
    if (std::isnan(c.u)) {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(k.p->next, pNext) << "nothing inserted";
      EXPECT_EQ(k.q->prev, qPrev);
      continue;
    }
    ASSERT_EQ(r, 0);
    BoundaryNode* made = k.p->next;
    ASSERT_NE(made, pNext);
    EXPECT_EQ(made->next, pNext);
    EXPECT_EQ(made->owner, k.p->owner);
    EXPECT_EQ(made->u, c.u);
    EXPECT_EQ(made->v, c.v);
    ASSERT_NE(made->partner, nullptr);
    EXPECT_EQ(made->partner, k.q->prev);
    EXPECT_EQ(made->partner->prev, qPrev);
    EXPECT_EQ(made->partner->owner, k.q->owner);
    EXPECT_EQ(made->partner->partner, made);
    EXPECT_EQ(flankModelConnectCorner(&g.m, k.d, 99.0, k.a, k.b), -1);
  }
  // Out of memory while inserting: reported apart from "not connected".
  BareModel g;
  NodePair* v = g.row(1, 1.0, 1.005, 3.0);
  NodePair* u = g.row(0, 1.0, 0.0, 2.0);
  bool oom = false;
  memTestFailAfter(0);
  const int r = flankModelConnectCornerChecked(&g.m, 1, 1.0, v->start, u->start, &oom);
  memTestFailAfter(-1);
  EXPECT_EQ(r, -1);
  EXPECT_TRUE(oom);
}

}  // namespace
