#include "collision/colldet.h"

#include "framework/mem.h"
#include "geometry/qeptrace.h"
#include "support/colldet_meshes.h"
#include "support/colldet_reference.h"
#include "support/exact_tritri.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using collref::Pose;
using collref::TriF;
using oracle::V3;
using Pairs = std::vector<std::pair<int, int>>;

struct FailGuard {
  ~FailGuard() { memTestFailAfter(-1); }
};

// A TriListF holding the triangles, freed with the holder.
struct Mesh {
  TriListF* list = nullptr;
  std::vector<TriF> tris;
  explicit Mesh(std::vector<TriF> t) : tris(std::move(t)) {
    list = triListFCreate(int32_t(tris.size()));
    for (const TriF& f : tris) {
      Triangle3F g;
      std::memcpy(&g, f.v, sizeof g);
      triListFAppend(list, g);
    }
  }
  ~Mesh() { triListFFree(list); }
  Mesh(const Mesh&) = delete;
  Mesh& operator=(const Mesh&) = delete;
};

struct ObjectFree {
  void operator()(CollDetObject* o) const { collDetFree(o); }
};
using Object = std::unique_ptr<CollDetObject, ObjectFree>;

Object create(const Mesh& m) { return Object(collDetCreate(m.list)); }

Mat4 toMat4(const Pose& p) {
  Mat4 m;
  std::memcpy(m.m, p.m, sizeof m.m);
  return m;
}

// How a pose reaches both models: frame and refit, frame alone, offset alone,
// or a refit under another frame first (then the pose's frame without a refit).
enum class Move { Refit, FrameOnly, OffsetOnly, RefitThenTurn };

void place(CollDetObject* o, collref::Tree* t, const Pose& pose, Move move) {
  if (move == Move::RefitThenTurn) {
    Pose before = collref::rotationPose(V3{0.2, 0.9, -0.4}, 0.7, 0, 0, 0);
    collDetSetFrame(o, toMat4(before));
    collDetRefit(o);
    collref::setFrame(t, before.m);
    collref::refit(t);
    move = Move::FrameOnly;
  }
  if (move != Move::OffsetOnly) {
    collDetSetFrame(o, toMat4(pose));
    collref::setFrame(t, pose.m);
    if (move == Move::Refit) {
      collDetRefit(o);
      collref::refit(t);
    }
  }
  collDetSetOffset(o, pose.off[0], pose.off[1], pose.off[2]);
  collref::setOffset(t, pose.off[0], pose.off[1], pose.off[2]);
}

struct Answer {
  int hit = 0;
  Pairs pairs;
};

Answer collide(const CollDetObject* a, const CollDetObject* b, int32_t collectAll) {
  PairList* list = pairListCreate(4);
  Answer r;
  r.hit = collDetCollide(a, b, collectAll, list);
  for (int i = 0; i < list->count; ++i) r.pairs.push_back({list->data[i].a, list->data[i].b});
  growListFree(list);
  return r;
}

Pairs sorted(Pairs p) {
  std::sort(p.begin(), p.end());
  return p;
}

std::string describe(const Pairs& p) {
  std::string s;
  for (auto& q : p) s += "(" + std::to_string(q.first) + "," + std::to_string(q.second) + ")";
  return s;
}

// ---- slot counts and the tree ---------------------------------------------------

TEST(CollDetTree, SlotCounts) {
  // a = n, i = n; i = (i + 1) / 2 and a += i until i is 1, summed by hand.
  const struct {
    int64_t n, slots;
  } cases[] = {
      {0, 0},
      {1, 2},
      {2, 3},
      {3, 6},
      {4, 7},
      {5, 11},
      {7, 14},
      {8, 15},
      {100, 202},                                         // 50 25 13 7 4 2 1
      {1000, 2001},                                       // 500 250 125 63 32 16 8 4 2 1
      {int64_t(1) << 30, (int64_t(1) << 31) - 1},         // halves down to 1: 2^30 - 1 more
      {(int64_t(1) << 30) + 1, (int64_t(1) << 31) + 31},  // 2^k + 1 for k = 29..1, then 2, 1
  };
  for (const auto& c : cases) EXPECT_EQ(collDetSlotCount(c.n), c.slots) << c.n;
}

TEST(CollDetTree, BottomUpTopologyForOneTwoAndThreeTriangles) {
  TestRng rng(11);
  for (int n : {1, 2, 3}) {
    Mesh m(collmesh::randomSoup(&rng, n, 0, 1, 0.5));
    Object o = create(m);
    ASSERT_TRUE(o) << n;
    CollDetNode* N = o->nodes;
    EXPECT_EQ(o->triangles, m.list);
    EXPECT_EQ(o->ownsTriangles, 0);
    EXPECT_EQ(o->boxesInFrame, 0);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(N[i].left, nullptr);
      EXPECT_EQ(N[i].right, nullptr);
      EXPECT_EQ(N[i].triangle, i);
    }
    if (n == 1) {
      EXPECT_EQ(o->nodeCount, 2);
      EXPECT_EQ(o->root, &N[0]);
    } else if (n == 2) {
      EXPECT_EQ(o->nodeCount, 3);
      EXPECT_EQ(o->root, &N[2]);
      EXPECT_EQ(N[2].left, &N[0]);
      EXPECT_EQ(N[2].right, &N[1]);
      float joined[6];
      collDetBoxUnion(N[0].box, N[1].box, joined);
      for (int k = 0; k < 6; ++k) EXPECT_EQ(joined[k], N[2].box[k]);
    } else {
      // Two parents on the first level, the second with only a left child.
      EXPECT_EQ(o->nodeCount, 6);
      EXPECT_EQ(N[3].left, &N[0]);
      EXPECT_EQ(N[3].right, &N[1]);
      EXPECT_EQ(N[4].left, &N[2]);
      EXPECT_EQ(N[4].right, nullptr);
      EXPECT_EQ(o->root, &N[5]);
      EXPECT_EQ(N[5].left, &N[3]);
      EXPECT_EQ(N[5].right, &N[4]);
    }
    Mat4 id;
    mat4Identity(&id);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) EXPECT_EQ(o->frame.m[r][c], id.m[r][c]);
  }
}

// Expected box of a subtree: the per-axis min and max of its triangles' corners
// under the frame (computed here in doubles), rounded to floats.
void expectSubtreeBoxes(const CollDetObject* o, const std::vector<TriF>& tris, const Pose& pose) {
  std::vector<std::vector<int>> leaves(size_t(o->nodeCount));
  auto collect = [&](auto&& self, const CollDetNode* n, std::vector<int>* out) -> void {
    if (!n->left && !n->right) {
      out->push_back(n->triangle);
      return;
    }
    if (n->left) self(self, n->left, out);
    if (n->right) self(self, n->right, out);
  };
  int checked = 0;
  auto visit = [&](auto&& self, const CollDetNode* n) -> void {
    std::vector<int> ts;
    collect(collect, n, &ts);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (int t : ts) {
      Pose noOffset = pose;
      noOffset.off[0] = noOffset.off[1] = noOffset.off[2] = 0.0f;
      V3 c[3];
      collref::worldCorners(tris[size_t(t)], noOffset, c);
      for (const V3& p : c) {
        const double v[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
      }
    }
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(n->box[k], float(lo[k])) << "node " << (n - o->nodes) << " axis " << k;
      EXPECT_EQ(n->box[k + 3], float(hi[k])) << "node " << (n - o->nodes) << " axis " << k;
    }
    ++checked;
    if (n->left) self(self, n->left);
    if (n->right) self(self, n->right);
  };
  visit(visit, o->root);
  EXPECT_EQ(checked, o->nodeCount - (tris.size() == 1 ? 1 : 0));
}

TEST(CollDetTree, EveryNodeBoxIsItsSubtreesCornersUnderTheFrame) {
  TestRng rng(12);
  for (int n : {1, 3, 37, 64, 129}) {
    Mesh m(collmesh::randomSoup(&rng, n, -2, 2, 0.7));
    Object o = create(m);
    ASSERT_TRUE(o);
    expectSubtreeBoxes(o.get(), m.tris, collref::identityPose());
    Pose turned = collref::rotationPose(V3{0.3, -0.5, 0.8}, 1.1, 0, 0, 0);
    collDetSetFrame(o.get(), toMat4(turned));
    EXPECT_EQ(o->boxesInFrame, 0);
    collDetRefit(o.get());
    EXPECT_EQ(o->boxesInFrame, 1);
    // A refit under a turned frame completes each box when a test first needs
    // it: ask for every node once.
    Object probe = create(m);
    for (int i = 0; i < o->nodeCount - (n == 1 ? 1 : 0); ++i) collDetBoxesDisjoint(o.get(), i, probe.get(), 0);
    expectSubtreeBoxes(o.get(), m.tris, turned);
    collDetSetOffset(o.get(), 5.0f, -3.0f, 1.0f);  // boxes are stored without the offset
    collDetFitBoxes(o.get());                      // all at once
    expectSubtreeBoxes(o.get(), m.tris, turned);
    Pose other = collref::rotationPose(V3{-1, 0.2, 0.1}, 2.0, 0, 0, 0);
    collDetSetFrame(o.get(), toMat4(other));
    collDetFitBoxes(o.get());
    expectSubtreeBoxes(o.get(), m.tris, other);
  }
}

TEST(CollDetTree, SettersAndNullObjects) {
  TestRng rng(13);
  Mesh m(collmesh::randomSoup(&rng, 5, 0, 1, 0.3));
  Object o = create(m);
  Pose p = collref::rotationPose(V3{1, 2, 3}, 0.4, 0, 0, 0);
  Mat4* stored = collDetSetFrame(o.get(), toMat4(p));
  ASSERT_EQ(stored, &o->frame);
  EXPECT_EQ(std::memcmp(stored->m, p.m, sizeof p.m), 0);
  EXPECT_EQ(collDetSetOffset(o.get(), 1.5f, -2.5f, 3.25f), o.get());
  EXPECT_EQ(o->offset[0], 1.5f);
  EXPECT_EQ(o->offset[1], -2.5f);
  EXPECT_EQ(o->offset[2], 3.25f);
  EXPECT_EQ(collDetSetFrame(nullptr, toMat4(p)), nullptr);
  EXPECT_EQ(collDetSetOffset(nullptr, 1, 2, 3), nullptr);
  collDetRefit(nullptr);
  collDetFree(nullptr);
  EXPECT_EQ(collDetCollide(nullptr, o.get(), 0, nullptr), 0);
  EXPECT_EQ(collDetCollide(o.get(), nullptr, 1, nullptr), 0);
}

// ---- creation failures ------------------------------------------------------------

TEST(CollDetCreate, RefusedInputsAndFailedAllocationsLeaveTheirTraceRecord) {
  FailGuard guard;
  TestRng rng(14);
  Mesh m(collmesh::randomSoup(&rng, 9, 0, 1, 0.3));
  qepTraceSet(-7, "earlier", 3);
  EXPECT_EQ(collDetCreate(nullptr), nullptr);
  EXPECT_EQ(qepTraceLine(), 0);  // reset on entry, nothing recorded
  EXPECT_STREQ(qepTraceFile(), "EMPTY");
  TriListF* empty = triListFCreate(3);
  EXPECT_EQ(collDetCreate(empty), nullptr);
  EXPECT_EQ(qepTraceCode(), 0);
  triListFFree(empty);

  // The record is the first allocation, the node array the second, the query
  // layout the third.
  const struct {
    long allowed;
    int line;
  } cases[] = {{0, 1686}, {1, 1704}, {2, 1704}};
  for (const auto& c : cases) {
    memTestFailAfter(c.allowed);
    CollDetObject* o = collDetCreate(m.list);
    memTestFailAfter(-1);
    EXPECT_EQ(o, nullptr) << c.allowed;
    EXPECT_EQ(qepTraceCode(), -1) << c.allowed;
    EXPECT_EQ(qepTraceLine(), c.line) << c.allowed;
    EXPECT_STREQ(qepTraceFile(), "wcolldetect");
    collDetFree(o);
  }
  memTestFailAfter(3);
  Object ok(collDetCreate(m.list));
  memTestFailAfter(-1);
  EXPECT_TRUE(ok);
  EXPECT_EQ(qepTraceCode(), 0);

  // A mesh whose node slots do not fit int32 is refused before anything reads
  // its triangles.
  TriListF huge = *m.list;
  huge.count = (int32_t(1) << 30) + 1;
  EXPECT_EQ(collDetCreate(&huge), nullptr);
  EXPECT_EQ(qepTraceLine(), 1704);
  EXPECT_EQ(qepTraceCode(), -1);
}

// ---- the triangle test ----------------------------------------------------------

TEST(CollDetTriTri, HandWorkedTable) {
  // P is the triangle (0,0,0) (4,0,0) (0,4,0) unless a case gives its own.
  const Vec3 P0[3] = {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}};
  const double t = 4e-6;  // well within the 1e-5 corner tolerance
  const struct {
    const char* what;
    Vec3 P[3];
    Vec3 Q[3];
    int expected;
  } cases[] = {
      // Q in the plane x = 1 pierces P's interior: z = 0 cuts it from y = -1 to 1.
      {"crossing", {P0[0], P0[1], P0[2]}, {{1, 1, -1}, {1, 1, 1}, {1, -1, 0}}, 1},
      // Q wholly below P's plane; every other projection overlaps.
      {"only P's normal separates", {P0[0], P0[1], P0[2]}, {{6, -3, -3}, {2, 0, -1}, {4, -2, -2}}, 0},
      // P wholly on one side of Q's plane.
      {"only Q's normal separates", {P0[0], P0[1], P0[2]}, {{3, -3, 1}, {3, 2, 0}, {6, -3, 0}}, 0},
      // Each straddles the other's plane; P's edge (-4,4,0) x Q's edge (-5,0,6)
      // = (24,24,20) projects P to [0, 96] and Q to [132, 228].
      {"only an edge-edge axis separates", {P0[0], P0[1], P0[2]}, {{6, 6, -3}, {6, 2, -3}, {1, 2, 3}}, 0},
      // Coplanar, apart across P's edge (4,0)-(0,4): only that edge's in-plane normal.
      {"only P's edge normals separate", {P0[0], P0[1], P0[2]}, {{5, 5, 0}, {5, 3, 0}, {3, 2, 0}}, 0},
      // Coplanar, apart across Q's edge (1,-3)-(5,0).
      {"only Q's edge normals separate", {P0[0], P0[1], P0[2]}, {{6, 0, 0}, {1, -3, 0}, {5, 0, 0}}, 0},
      {"coplanar sharing an edge", {P0[0], P0[1], P0[2]}, {{4, 0, 0}, {0, 4, 0}, {4, 4, 0}}, 1},
      {"coplanar overlapping", {P0[0], P0[1], P0[2]}, {{1, 1, 0}, {5, 1, 0}, {1, 5, 0}}, 1},
      {"coplanar, Q inside P", {P0[0], P0[1], P0[2]}, {{0.5, 0.5, 0}, {1, 0.5, 0}, {0.5, 1, 0}}, 1},
      {"touching at a corner", {P0[0], P0[1], P0[2]}, {{4, 0, 0}, {6, 1, 2}, {5, -2, 3}}, 1},
      {"a corner on the face", {P0[0], P0[1], P0[2]}, {{1, 1, 0}, {2, 2, 3}, {0, 3, 2}}, 1},
      {"a corner just above the face", {P0[0], P0[1], P0[2]}, {{1, 1, 1e-7}, {2, 2, 3}, {0, 3, 2}}, 0},
      {"edge on edge, crossing", {P0[0], P0[1], P0[2]}, {{2, -1, 0}, {2, 1, 0}, {2, 0, 5}}, 1},
      {"parallel planes apart", {P0[0], P0[1], P0[2]}, {{0, 0, 0.5}, {4, 0, 0.5}, {0, 4, 0.5}}, 0},
      // Degenerate corners: P shrinks to a point (all three within 1e-5).
      {"P's corners within 1e-5", {{1, 1, 0}, {1 + t, 1, 0}, {1, 1 + t, t}}, {{1, 1, -1}, {1, 1, 1}, {3, -1, 0}}, 0},
      {"Q's corners within 1e-5", {P0[0], P0[1], P0[2]}, {{1, 1, 0}, {1, 1, t}, {1 - t, 1, 0}}, 0},
      // Two coinciding corners each: needles that cross do not touch.
      {"two and two coinciding, crossing",
       {{-1, 1, 0}, {3, 1, 0}, {3 + t, 1, 0}},
       {{1, -1, 0}, {1, 3, 0}, {1, 3, t}},
       0},
      {"two and two coinciding, crossing in 3D",
       {{0, 0, -2}, {0, 0, 2}, {t, 0, 2}},
       {{-2, 0, 0}, {2, 0, 0}, {2, -t, 0}},
       0},
      // Corners chained within 1e-5 (first to second, first to third) but the
      // second and third 1.6e-5 apart: only two coincide, so the axes decide
      // and the needle through Q touches.
      {"corners chained, not all within 1e-5", {{1, 1, 0}, {1, 1, 0.8e-5}, {1, 1, -0.8e-5}}, {P0[0], P0[1], P0[2]}, 1},
      // Only P is a needle: it pierces Q and touches.
      {"one needle crossing a triangle", {{1, 1, -2}, {1, 1, 2}, {1, 1 + t, 2}}, {P0[0], P0[1], P0[2]}, 1},
      // Corners 2e-5 apart are distinct: a thin sliver still touches.
      {"sliver just beyond the tolerance", {{1, 1, -2}, {1, 1, 2}, {1, 1 + 2e-5, 2}}, {P0[0], P0[1], P0[2]}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collDetTriTri(c.P, c.Q), c.expected) << c.what;
    EXPECT_EQ(collDetTriTri(c.Q, c.P), c.expected) << c.what << " (swapped)";
    // The independent geometric test agrees.
    V3 p[3], q[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = {c.P[k].x, c.P[k].y, c.P[k].z};
      q[k] = {c.Q[k].x, c.Q[k].y, c.Q[k].z};
    }
    EXPECT_EQ(collref::triTouch(p, q), c.expected) << c.what << " (reference)";
  }
}

TEST(CollDetTriTri, AxisTestIsStrictAndAZeroAxisNeverSeparates) {
  const Vec3 P[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Vec3 touching[3] = {{1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  const Vec3 apart[3] = {{1.5, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  EXPECT_EQ(collDetAxisSeparates(Vec3{1, 0, 0}, P, touching), 0);
  EXPECT_EQ(collDetAxisSeparates(Vec3{1, 0, 0}, P, apart), 1);
  EXPECT_EQ(collDetAxisSeparates(Vec3{1, 0, 0}, apart, P), 1);
  EXPECT_EQ(collDetAxisSeparates(Vec3{0, 0, 0}, P, apart), 0);
}

// Random pairs, near-degenerate families included, against the geometric test.
TEST(CollDetTriTri, RandomPairsAgreeWithTheGeometricTest) {
  TestRng rng(15);
  int hits = 0, total = 0, skipped = 0;
  for (int family = 0; family < 5; ++family)
    for (int i = 0; i < 4000; ++i) {
      V3 p[3], q[3];
      auto rnd = [&](double s) { return V3{rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s)}; };
      for (int k = 0; k < 3; ++k) p[k] = rnd(1.0), q[k] = rnd(1.0);
      if (family == 1) {  // slivers: third corner close to the line of the first two
        p[2] = p[0] + rng.uniform(0, 1) * (p[1] - p[0]) + 1e-4 * rnd(1.0);
        q[2] = q[0] + rng.uniform(0, 1) * (q[1] - q[0]) + 1e-4 * rnd(1.0);
      } else if (family == 2) {  // nearly coplanar and nearly parallel
        for (int k = 0; k < 3; ++k) p[k].z = 1e-3 * p[k].z, q[k].z = 1e-3 * q[k].z + rng.uniform(-1e-3, 1e-3);
      } else if (family == 3) {  // edges almost parallel: Q is P turned a little and moved
        for (int k = 0; k < 3; ++k) q[k] = V3{p[k].x - 1e-3 * p[k].y, p[k].y + 1e-3 * p[k].x, p[k].z} + 0.03 * rnd(1.0);
      } else if (family == 4) {  // huge coordinates, small triangles
        V3 far{3e4, -2e4, 1e4};
        for (int k = 0; k < 3; ++k) p[k] = far + p[k], q[k] = far + 0.5 * q[k];
      }
      Vec3 P[3], Q[3];
      for (int k = 0; k < 3; ++k) P[k] = {p[k].x, p[k].y, p[k].z}, Q[k] = {q[k].x, q[k].y, q[k].z};
      // Pairs that nearly touch (within 1e-7, beyond the 1e-9 of a contact) are
      // left to the hand table.
      double d = collref::triDistance(p, q);
      if (d > 1e-9 && d < 1e-7) {
        ++skipped;
        continue;
      }
      int expected = collref::triTouch(p, q);
      ASSERT_EQ(collDetTriTri(P, Q), expected) << "family " << family << " case " << i;
      EXPECT_EQ(collref::satTriTri(p, q), expected);
      hits += expected;
      ++total;
    }
  EXPECT_GT(hits, total / 10);
  EXPECT_LT(hits, total * 9 / 10);
  EXPECT_LT(skipped, total / 100);
}

// ---- descent against the references ----------------------------------------------

struct Scenario {
  std::string name;
  std::vector<TriF> a, b;
  Pose poseA, poseB;
  Move moveA = Move::OffsetOnly, moveB = Move::Refit;
  bool geometric = true;  // compare with the all-pairs test too
};

// Runs one scenario through the system and both references; returns the hit.
int checkScenario(const Scenario& s) {
  SCOPED_TRACE(s.name);
  Mesh ma(s.a), mb(s.b);
  Object a = create(ma), b = create(mb);
  EXPECT_TRUE(a && b);
  if (!a || !b) return 0;
  collref::Tree ta = collref::buildTree(s.a), tb = collref::buildTree(s.b);
  place(a.get(), &ta, s.poseA, s.moveA);
  place(b.get(), &tb, s.poseB, s.moveB);

  Answer first = collide(a.get(), b.get(), 0), all = collide(a.get(), b.get(), 1);
  collref::Result refFirst = collref::collide(ta, tb, false), refAll = collref::collide(ta, tb, true);
  EXPECT_EQ(first.hit, refFirst.hit);
  EXPECT_EQ(describe(first.pairs), describe(refFirst.pairs));
  EXPECT_EQ(first.pairs.size(), size_t(first.hit));  // exactly one pair for a contact
  EXPECT_EQ(describe(all.pairs), describe(refAll.pairs));
  EXPECT_EQ(all.hit, first.hit);
  if (first.hit) {
    EXPECT_EQ(all.pairs.front(), first.pairs.front());
  }
  if (s.geometric) {
    Pairs brute = collref::allPairs(s.a, s.poseA, s.b, s.poseB);
    EXPECT_EQ(first.hit, brute.empty() ? 0 : 1);
    EXPECT_EQ(describe(sorted(all.pairs)), describe(brute));
  }
  // Swapping the objects mirrors the pairs.
  Answer swapped = collide(b.get(), a.get(), 1);
  Pairs mirrored;
  for (auto& p : swapped.pairs) mirrored.push_back({p.second, p.first});
  EXPECT_EQ(describe(sorted(mirrored)), describe(sorted(all.pairs)));
  return first.hit;
}

Pose randomPose(TestRng* rng, double spread, double angle) {
  V3 axis{rng->uniform(-1, 1), rng->uniform(-1, 1), rng->uniform(-1, 1)};
  return collref::rotationPose(axis, rng->uniform(-angle, angle), float(rng->uniform(-spread, spread)),
                               float(rng->uniform(-spread, spread)), float(rng->uniform(-spread, spread)));
}

// A flat grid plate of n x n squares of side h in z = 0.
std::vector<TriF> plate(int n, double h) {
  std::vector<TriF> out;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      float x0 = float(i * h), x1 = float((i + 1) * h), y0 = float(j * h), y1 = float((j + 1) * h);
      out.push_back(TriF{{x0, y0, 0, x1, y0, 0, x1, y1, 0}});
      out.push_back(TriF{{x0, y0, 0, x1, y1, 0, x0, y1, 0}});
    }
  return out;
}

// Soup triangles of which some have two or three corners within 1e-6.
std::vector<TriF> degenerateSoup(TestRng* rng, int count) {
  std::vector<TriF> out = collmesh::randomSoup(rng, count, 0, 1, 0.4);
  for (size_t i = 0; i < out.size(); ++i) {
    float* v = out[i].v;
    if (i % 5 == 1)  // two corners coincide
      for (int k = 0; k < 3; ++k) v[3 + k] = v[k] + float(rng->uniform(-1e-6, 1e-6));
    if (i % 5 == 2)  // all three coincide
      for (int k = 0; k < 3; ++k) v[3 + k] = v[k], v[6 + k] = v[k] + 5e-7f;
    if (i % 5 == 3)  // a sliver: third corner 1e-4 off the first edge
      for (int k = 0; k < 3; ++k) v[6 + k] = 0.5f * (v[k] + v[3 + k]) + float(rng->uniform(-1e-4, 1e-4));
  }
  return out;
}

TEST(CollDetCollide, RandomMeshesAndPosesMatchBothReferences) {
  TestRng rng(16);
  std::vector<Scenario> scenarios;
  for (int i = 0; i < 40; ++i) {  // soups, one moved
    Scenario s{"soup " + std::to_string(i), collmesh::randomSoup(&rng, 40, 0, 1, 0.3),
               collmesh::randomSoup(&rng, 40, 0, 1, 0.3), collref::identityPose(), randomPose(&rng, 0.6, 3.0)};
    scenarios.push_back(s);
  }
  for (int i = 0; i < 20; ++i) {  // both moved and refitted
    Scenario s{"both moved " + std::to_string(i), collmesh::randomSoup(&rng, 30, 0, 1, 0.3),
               collmesh::randomSoup(&rng, 50, 0, 1, 0.2), randomPose(&rng, 0.4, 3.0), randomPose(&rng, 0.6, 3.0)};
    s.moveA = Move::Refit;
    scenarios.push_back(s);
  }
  std::vector<TriF> part = collmesh::heightFieldPart(12, 40.0), holder = collmesh::revolvedHolder(12, 0.3);
  std::vector<Pose> poses = collmesh::holderPoses(17, 30, 40.0, 1.05, -1.0, 3.0);
  for (size_t i = 0; i < poses.size(); ++i)
    scenarios.push_back(Scenario{"holder " + std::to_string(i), part, holder, collref::identityPose(), poses[i]});
  for (int i = 0; i < 20; ++i) {  // plates almost parallel, crossing at a shallow angle or just apart
    double gap = (i % 2 ? 1 : -1) * 1e-4;
    Pose p = collref::rotationPose(V3{rng.uniform(-1, 1), rng.uniform(-1, 1), 0}, 1e-3 * (i % 3),
                                   float(rng.uniform(-0.3, 0.3)), float(rng.uniform(-0.3, 0.3)), float(gap));
    scenarios.push_back(
        Scenario{"plates " + std::to_string(i), plate(6, 0.25), plate(5, 0.3), collref::identityPose(), p});
  }
  for (int i = 0; i < 20; ++i)
    scenarios.push_back(Scenario{"degenerate " + std::to_string(i), degenerateSoup(&rng, 60), degenerateSoup(&rng, 60),
                                 collref::identityPose(), randomPose(&rng, 0.5, 3.0)});
  for (int i = 0; i < 15; ++i) {  // far from the origin: floats hold ~1e-3 there
    Pose a = collref::identityPose();
    a.off[0] = 3e4f, a.off[1] = -2e4f, a.off[2] = 1e4f;
    Pose b = randomPose(&rng, 0.6, 3.0);
    b.off[0] += 3e4f, b.off[1] += -2e4f, b.off[2] += 1e4f;
    scenarios.push_back(Scenario{"far " + std::to_string(i), collmesh::randomSoup(&rng, 40, 0, 1, 0.3),
                                 collmesh::randomSoup(&rng, 40, 0, 1, 0.3), a, b});
  }
  for (int i = 0; i < 15; ++i)  // tiny meshes, corners still apart by more than 1e-5
    scenarios.push_back(Scenario{"tiny " + std::to_string(i), collmesh::randomSoup(&rng, 40, 0, 0.01, 0.003),
                                 collmesh::randomSoup(&rng, 40, 0, 0.01, 0.003), collref::identityPose(),
                                 randomPose(&rng, 0.006, 3.0)});
  for (int i = 0; i < 20; ++i) {  // frames set without a refit: boxes transformed per test
    Scenario s{"not refitted " + std::to_string(i), collmesh::randomSoup(&rng, 40, 0, 1, 0.3),
               collmesh::randomSoup(&rng, 40, 0, 1, 0.3), randomPose(&rng, 0.3, 3.0), randomPose(&rng, 0.6, 3.0)};
    s.moveA = i % 2 ? Move::FrameOnly : Move::Refit;
    s.moveB = Move::FrameOnly;
    s.geometric = false;  // the boxes of the model position may prune true contacts
    scenarios.push_back(s);
  }
  for (int i = 0; i < 10; ++i) {  // boxes of an earlier refit (computed on demand), transformed per test
    Scenario s{"refit then turned " + std::to_string(i), collmesh::randomSoup(&rng, 40, 0, 1, 0.3),
               collmesh::randomSoup(&rng, 40, 0, 1, 0.3), collref::identityPose(), randomPose(&rng, 0.6, 3.0)};
    s.moveB = Move::RefitThenTurn;
    s.geometric = false;
    scenarios.push_back(s);
  }
  int hits = 0;
  for (const Scenario& s : scenarios) hits += checkScenario(s);
  EXPECT_GT(hits, int(scenarios.size()) / 4);
  EXPECT_LT(hits, int(scenarios.size()) * 3 / 4);
}

// ---- box rules and the Part's edge cases -------------------------------------------

TEST(CollDetCollide, BoxesTouchingOnAFaceAreNotPruned) {
  // Coplanar triangles sharing an edge: their boxes touch on the plane y = 1.
  Mesh ma({TriF{{0, 0, 0, 1, 1, 0, 0, 1, 0}}}), mb({TriF{{0, 1, 0, 1, 1, 0, 1, 2, 0}}});
  Object a = create(ma), b = create(mb);
  EXPECT_EQ(collDetBoxesDisjoint(a.get(), 0, b.get(), 0), 0);
  Answer r = collide(a.get(), b.get(), 0);
  EXPECT_EQ(r.hit, 1);
  EXPECT_EQ(describe(r.pairs), "(0,0)");
  // One float step apart (2^-23 at 1): pruned.
  collDetSetOffset(b.get(), 0, 1.1920929e-07f, 0);
  EXPECT_EQ(collDetBoxesDisjoint(a.get(), 0, b.get(), 0), 1);
  EXPECT_EQ(collide(a.get(), b.get(), 0).hit, 0);
}

TEST(CollDetCollide, DiagonalOfOnesKeepsTheStoredBoxes) {
  // A stands in the plane x = 0; B lies around x = 5. A frame that moves B by
  // -5 in x has a diagonal of ones, so without a refit its stored boxes (x from
  // 4 to 6) still serve and prune the contact that the leaf test would see.
  Mesh ma({TriF{{0, 0, -1, 0, 0, 1, 0, 2, 0}}}), mb({TriF{{4, 0.5f, 0, 6, 0.5f, 0, 5, 1, 0}}});
  Object a = create(ma), b = create(mb);
  Mat4 shift;
  mat4Identity(&shift);
  shift.m[3][0] = -5.0;
  collDetSetFrame(b.get(), shift);
  EXPECT_EQ(collide(a.get(), b.get(), 0).hit, 0);
  V3 P[3], Q[3];
  Pose pb = collref::identityPose();
  pb.m[3][0] = -5.0;
  collref::worldCorners(ma.tris[0], collref::identityPose(), P);
  collref::worldCorners(mb.tris[0], pb, Q);
  EXPECT_EQ(collref::triTouch(P, Q), 1);
  collDetRefit(b.get());
  EXPECT_EQ(collide(a.get(), b.get(), 0).hit, 1);
  // Any other diagonal: the stored boxes of the model position are
  // transformed per test.
  Object c = create(mb);
  Mat4 turn = toMat4(collref::rotationPose(V3{0, 0, 1}, 1e-3, 0, 0, 0));
  turn.m[3][0] = -5.0;
  collDetSetFrame(c.get(), turn);
  EXPECT_EQ(c->boxesInFrame, 0);
  EXPECT_EQ(collide(a.get(), c.get(), 0).hit, 1);
}

TEST(CollDetCollide, PairListGrowsByOneForAContactAndNotForAMiss) {
  Mesh ma(plate(4, 1.0)), mb(plate(3, 1.0));
  Object a = create(ma), b = create(mb);
  PairList* list = pairListCreate(2);
  IndexPair sentinel{-5, -6};
  pairListAppend(list, &sentinel);
  collDetSetFrame(b.get(), toMat4(collref::rotationPose(V3{1, 0, 0}, 0.5, 0, 0, 0)));
  collDetRefit(b.get());
  collDetSetOffset(b.get(), 0.5f, 0.5f, 10.0f);
  EXPECT_EQ(collDetCollide(a.get(), b.get(), 0, list), 0);
  EXPECT_EQ(list->count, 1);
  collDetSetOffset(b.get(), 0.5f, 0.5f, -0.5f);
  EXPECT_EQ(collDetCollide(a.get(), b.get(), 0, list), 1);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(list->data[0].a, -5);
  // Without a list the first contact still ends the test with 1.
  EXPECT_EQ(collDetCollide(a.get(), b.get(), 0, nullptr), 1);
  EXPECT_EQ(collDetCollide(a.get(), b.get(), 1, nullptr), 1);
  growListFree(list);
}

TEST(CollDetCollide, AFailedAppendCountsAsContact) {
  FailGuard guard;
  Mesh ma(plate(4, 1.0)), mb(plate(3, 1.0));
  Object a = create(ma), b = create(mb);
  collDetSetFrame(b.get(), toMat4(collref::rotationPose(V3{1, 1, 0}, 0.7, 0, 0, 0)));
  collDetRefit(b.get());
  collDetSetOffset(b.get(), 0.3f, 0.6f, -0.2f);
  Answer all = collide(a.get(), b.get(), 1);
  ASSERT_GT(all.pairs.size(), 3u);
  PairList* list = pairListCreate(3);
  for (int i = 0; i < 3; ++i) {
    IndexPair p{i, i};
    pairListAppend(list, &p);
  }
  for (int collectAll : {0, 1}) {
    memTestFailAfter(0);  // the full list cannot grow
    EXPECT_EQ(collDetCollide(a.get(), b.get(), collectAll, list), 1) << collectAll;
    memTestFailAfter(-1);
    EXPECT_EQ(list->count, 3);
  }
  // A miss stays 0 whatever the allocator does.
  collDetSetOffset(b.get(), 0.3f, 0.6f, 20.0f);
  memTestFailAfter(0);
  EXPECT_EQ(collDetCollide(a.get(), b.get(), 1, list), 0);
  memTestFailAfter(-1);
  growListFree(list);
}

TEST(CollDetCollide, NonFiniteCoordinatesAndOffsetsNeverCrash) {
  // Not a number makes every box compare as overlapping, padding slots
  // included: the descent must still stay inside the trees (ASan watches).
  TestRng rng(21);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    std::vector<TriF> hostile = collmesh::randomSoup(&rng, 37, 0, 1, 0.3);
    hostile[5].v[4] = bad;
    Mesh ma(collmesh::randomSoup(&rng, 41, 0, 1, 0.3)), mb(hostile);
    Object a = create(ma), b = create(mb);
    ASSERT_TRUE(a && b);
    for (Move move : {Move::Refit, Move::FrameOnly}) {
      collref::Tree tb = collref::buildTree(mb.tris);
      place(b.get(), &tb, randomPose(&rng, 0.5, 2.0), move);
      for (int collectAll : {0, 1}) {
        int r = collDetCollide(a.get(), b.get(), collectAll, nullptr);
        EXPECT_TRUE(r == 0 || r == 1);
      }
      collDetSetOffset(b.get(), bad, bad, bad);
      Answer all = collide(a.get(), b.get(), 1);
      for (auto& pr : all.pairs) {
        EXPECT_TRUE(pr.first >= 0 && pr.first < 41);
        EXPECT_TRUE(pr.second >= 0 && pr.second < 37);
      }
    }
  }
}

TEST(CollDetCollide, RefitWithoutRoomForTheCornersGivesTheSameAnswers) {
  FailGuard guard;
  std::vector<TriF> part = collmesh::heightFieldPart(10, 30.0), holder = collmesh::revolvedHolder(10, 0.25);
  Mesh ma(part), mb(holder);
  Object a = create(ma), b = create(mb), c = create(mb);
  int hits = 0;
  for (const Pose& p : collmesh::holderPoses(18, 20, 30.0, 1.0, -1.0, 2.0)) {
    collDetSetFrame(b.get(), toMat4(p));
    collDetRefit(b.get());
    collDetSetOffset(b.get(), p.off[0], p.off[1], p.off[2]);
    collDetSetFrame(c.get(), toMat4(p));
    memTestFailAfter(0);
    collDetRefit(c.get());
    memTestFailAfter(-1);
    EXPECT_EQ(c->query.sharedState, -1);
    EXPECT_EQ(c->query.cornersValid, 0);
    collDetSetOffset(c.get(), p.off[0], p.off[1], p.off[2]);
    Answer x = collide(a.get(), b.get(), 1), y = collide(a.get(), c.get(), 1);
    EXPECT_EQ(describe(x.pairs), describe(y.pairs));
    hits += x.hit;
  }
  EXPECT_GT(hits, 0);
  EXPECT_LT(hits, 20);
}

// ---- threads ---------------------------------------------------------------------

TEST(CollDetCollide, SameAnswersAndFirstPairsOnAnyNumberOfThreads) {
  std::vector<TriF> part = collmesh::heightFieldPart(24, 60.0), holder = collmesh::revolvedHolder(16, 0.4);
  Mesh ma(part), mb(holder);
  Object shared = create(ma);  // read by every thread, never moved
  std::vector<Pose> poses = collmesh::holderPoses(19, 96, 60.0, 1.05, -1.0, 4.0);
  auto run = [&](int threads) {
    std::vector<IndexPair> first(poses.size(), IndexPair{-1, -1});
    std::vector<Object> own(static_cast<size_t>(threads));
    for (auto& o : own) o = create(mb);
    std::vector<PairList*> lists(static_cast<size_t>(threads));
    for (auto& l : lists) l = pairListCreate(4);
#pragma omp parallel num_threads(threads)
    {
      const int t = omp_get_thread_num();
      CollDetObject* b = own[size_t(t)].get();
      PairList* list = lists[size_t(t)];
#pragma omp for schedule(dynamic, 1)
      for (int i = 0; i < int(poses.size()); ++i) {
        const Pose& p = poses[size_t(i)];
        collDetSetFrame(b, toMat4(p));
        collDetRefit(b);
        collDetSetOffset(b, p.off[0], p.off[1], p.off[2]);
        pairListClear(list);
        if (collDetCollide(shared.get(), b, 0, list) && list->count == 1) first[size_t(i)] = list->data[0];
      }
    }
    for (auto& l : lists) growListFree(l);
    std::string s;
    for (const IndexPair& p : first) s += std::to_string(p.a) + "," + std::to_string(p.b) + " ";
    return s;
  };
  const std::string one = run(1);
  for (int threads : {2, 8, 16}) EXPECT_EQ(run(threads), one) << threads << " threads";
  // The serial answers are the recursive model's.
  collref::Tree ta = collref::buildTree(part), tb = collref::buildTree(holder);
  int contacts = 0;
  std::string ref;
  for (const Pose& p : poses) {
    collref::setFrame(&tb, p.m);
    collref::refit(&tb);
    collref::setOffset(&tb, p.off[0], p.off[1], p.off[2]);
    collref::Result r = collref::collide(ta, tb, false);
    contacts += r.hit;
    ref += r.hit ? std::to_string(r.pairs[0].first) + "," + std::to_string(r.pairs[0].second) + " " : "-1,-1 ";
  }
  EXPECT_EQ(one, ref);
  EXPECT_GT(contacts, int(poses.size()) / 4);
  EXPECT_LT(contacts, int(poses.size()) * 3 / 4);
}

// ---- against exact predicates ---------------------------------------------------

exactgeo::P3 toP3(const V3& p) { return {p.x, p.y, p.z}; }

// The degenerate-corner rules, written from their statement: corners coincide
// when every coordinate differs by less than 1e-5; a triangle whose three
// corners all coincide touches nothing, and neither do two triangles that each
// have two coinciding corners.
bool cornerRuleSaysApart(const V3 P[3], const V3 Q[3]) {
  auto same = [](const V3& a, const V3& b) {
    return std::fabs(a.x - b.x) < 1e-5 && std::fabs(a.y - b.y) < 1e-5 && std::fabs(a.z - b.z) < 1e-5;
  };
  auto kind = [&](const V3 T[3]) {
    const int n = int(same(T[0], T[1])) + int(same(T[0], T[2])) + int(same(T[1], T[2]));
    return n == 3 ? 2 : n > 0 ? 1 : 0;
  };
  const int p = kind(P), q = kind(Q);
  return p == 2 || q == 2 || (p == 1 && q == 1);
}

// The expected answer: the corner rules, then exact contact of the closed
// triangles. `flat` tells whether one of them has no area (exactly): the
// separating axes of a triangle without area leave out its own in-plane
// normal, so such a pair may be reported touching where it only lies close.
int exactAnswer(const V3 P[3], const V3 Q[3], bool* flat) {
  exactgeo::P3 p[3], q[3];
  for (int k = 0; k < 3; ++k) p[k] = toP3(P[k]), q[k] = toP3(Q[k]);
  *flat = exactgeo::triangleFlat(p) || exactgeo::triangleFlat(q);
  if (cornerRuleSaysApart(P, Q)) return 0;
  return exactgeo::trianglesMeet(p, q);
}

int systemTriTri(const V3 P[3], const V3 Q[3]) {
  Vec3 p[3], q[3];
  for (int k = 0; k < 3; ++k) p[k] = {P[k].x, P[k].y, P[k].z}, q[k] = {Q[k].x, Q[k].y, Q[k].z};
  return collDetTriTri(p, q);
}

TEST(CollDetExact, ReferenceHandCases) {
  // The exact test itself on cases decided by hand.
  using exactgeo::P3;
  const P3 T[3] = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
  const struct {
    const char* what;
    P3 Q[3];
    int meet;
  } cases[] = {
      {"corner on the hypotenuse", {{1, 1, 0}, {1, 1, 5}, {3, 3, 5}}, 1},
      {"corner one step past it", {{1, 1.0000000000000002, 0}, {1, 2, 5}, {3, 3, 5}}, 0},
      {"coplanar, apart across the hypotenuse", {{2, 1, 0}, {1, 2, 0}, {3, 3, 0}}, 0},
      {"coplanar sharing the hypotenuse", {{2, 0, 0}, {0, 2, 0}, {3, 3, 0}}, 1},
      {"needle through the face", {{0.5, 0.5, -1}, {0.5, 0.5, 1}, {0.5, 0.5, 1}}, 1},
      {"needle beside the face", {{2, 2, -1}, {2, 2, 1}, {2, 2, 1}}, 0},
      {"flat, coplanar, apart", {{3, -0.5, 0}, {-0.5, 3, 0}, {1.25, 1.25, 0}}, 0},
      {"flat, coplanar, touching", {{3, -1, 0}, {-1, 3, 0}, {1, 1, 0}}, 1},
      {"flat, coplanar, through", {{2, -1, 0}, {-1, 2, 0}, {0.5, 0.5, 0}}, 1},
      {"flat, parallel to the face, apart", {{0, 0, 1}, {1, 0, 1}, {3, 0, 1}}, 0},
      {"a point on the face", {{0.5, 0.5, 0}, {0.5, 0.5, 0}, {0.5, 0.5, 0}}, 1},
      {"edges crossing in 3D", {{1, -1, 0}, {1, 1, 0}, {1, 0, 3}}, 1},
      {"edge above the face", {{1, -1, 1e-9}, {1, 1, 1e-9}, {1, 0, 3}}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exactgeo::trianglesMeet(T, c.Q), c.meet) << c.what;
    EXPECT_EQ(exactgeo::trianglesMeet(c.Q, T), c.meet) << c.what << " (swapped)";
  }
  const P3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0};
  EXPECT_EQ(exactgeo::orient3d(a, b, c, P3{0.3, 0.3, 1e-200}), 1);
  EXPECT_EQ(exactgeo::orient3d(a, b, c, P3{0.3, 0.3, -1e-200}), -1);
  EXPECT_EQ(exactgeo::orient3d(a, b, c, P3{1e20, -3e19, 0}), 0);
}

// Corners on a small integer grid (so every coincidence, coplanar pair,
// collinear corner and touching contact is exact in doubles), scaled by powers
// of two from below the 1e-5 corner tolerance to 2^90.
TEST(CollDetExact, TriTriOnGridCornersMatchesExactPredicates) {
  TestRng rng(35);
  auto gridPoint = [&](int r) {
    auto c = [&] { return double(int64_t(rng.next() % uint64_t(2 * r + 1)) - r); };
    return V3{c(), c(), c()};
  };
  const double scales[] = {std::ldexp(1.0, -17), std::ldexp(1.0, -16), std::ldexp(1.0, -6), 1.0,
                           std::ldexp(1.0, 24), std::ldexp(1.0, 90)};
  int counts[2] = {0, 0}, conservative = 0, total = 0;
  for (int family = 0; family < 6; ++family)
    for (int i = 0; i < 500; ++i) {
      V3 P[3], Q[3];
      for (int k = 0; k < 3; ++k) P[k] = gridPoint(2), Q[k] = gridPoint(2);
      if (family == 1) {  // one plane
        for (int k = 0; k < 3; ++k) P[k].z = 0, Q[k].z = 0;
      } else if (family == 2) {  // shared corners, then one or two more
        Q[0] = P[rng.next() % 3];
        if (rng.next() % 2) Q[1] = P[rng.next() % 3];
      } else if (family == 3) {  // P without area: its third corner on the line of the first two
        const double t = double(int(rng.next() % 4) - 1);
        P[2] = P[0] + t * (P[1] - P[0]);
      } else if (family == 4) {  // both without area, often in one plane
        P[2] = P[0] + double(int(rng.next() % 3) - 1) * (P[1] - P[0]);
        Q[2] = Q[0] + 2.0 * (Q[1] - Q[0]);
        if (rng.next() % 2)
          for (int k = 0; k < 3; ++k) P[k].z = 0, Q[k].z = 0;
      } else if (family == 5) {  // Q is P moved by a grid step: faces, edges and corners meet
        const V3 step = gridPoint(1);
        for (int k = 0; k < 3; ++k) Q[(k + int(rng.next() % 3)) % 3] = P[k] + step;
      }
      const V3 shift = gridPoint(6);
      for (double s : scales) {
        V3 p[3], q[3];
        for (int k = 0; k < 3; ++k) p[k] = s * (P[k] + shift), q[k] = s * (Q[k] + shift);
        bool flat = false;
        const int expected = exactAnswer(p, q, &flat);
        for (int swap = 0; swap < 2; ++swap) {
          const int got = swap ? systemTriTri(q, p) : systemTriTri(p, q);
          ++total;
          if (got == expected) continue;
          if (flat && expected == 0 && got == 1) {
            ++conservative;
            continue;
          }
          ADD_FAILURE() << "family " << family << " case " << i << " scale " << s << " swap " << swap << ": got "
                        << got << ", exact " << expected;
        }
        ++counts[expected];
      }
    }
  // Every family gives both answers in number; few flat pairs are answered
  // on the safe side.
  EXPECT_GT(counts[1], total / 8);
  EXPECT_GT(counts[0], total / 8);
  EXPECT_LT(conservative, total / 20);
}

// Turned and moved pairs close to every degenerate configuration, each with a
// margin far above double rounding: the answers are the exact ones.
TEST(CollDetExact, TriTriNearDegeneratePairsMatchExactPredicates) {
  TestRng rng(36);
  auto rnd = [&](double s) { return V3{rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s)}; };
  int counts[2] = {0, 0}, total = 0;
  for (int family = 0; family < 7; ++family)
    for (int i = 0; i < 3000; ++i) {
      V3 P[3], Q[3];
      for (int k = 0; k < 3; ++k) P[k] = rnd(1.0), Q[k] = rnd(1.0);
      const double tiny = std::pow(10.0, -rng.uniform(3, 9));
      if (family == 1) {  // Q turned a little about a random line through P's edge: near-parallel edges
        const V3 axis = oracle::unit(P[1] - P[0]);
        const double a = tiny * (rng.next() % 2 ? 1 : -1);
        const V3 off = tiny * rnd(1.0);
        for (int k = 0; k < 3; ++k) {
          const V3 r = P[k] - P[0];
          const V3 turned = std::cos(a) * r + std::sin(a) * oracle::cross(axis, r) +
                            (1 - std::cos(a)) * oracle::dot(axis, r) * axis;
          Q[k] = P[0] + turned + off + (k == 2 ? 0.3 * rnd(1.0) : V3{0, 0, 0});
        }
      } else if (family == 2) {  // nearly one plane, a small gap or overlap
        for (int k = 0; k < 3; ++k) P[k].z *= tiny, Q[k].z = Q[k].z * tiny + rng.uniform(-tiny, tiny);
      } else if (family == 3) {  // slivers: third corners close to the line of the other two, Q's
                                 // line through P's middle (or one of them a sliver only)
        const V3 mid = (1.0 / 3.0) * (P[0] + P[1] + P[2]) + 0.2 * rnd(1.0);
        Q[1] = 2.0 * mid - Q[0];
        Q[2] = Q[0] + rng.uniform(-0.5, 1.5) * (Q[1] - Q[0]) + tiny * rnd(1.0);
        if (i % 3) P[2] = P[0] + rng.uniform(-0.5, 1.5) * (P[1] - P[0]) + tiny * rnd(1.0);
      } else if (family == 4) {  // corners near the 1e-5 tolerance
        P[1] = P[0] + rng.uniform(0.5e-5, 2e-5) * oracle::unit(rnd(1.0));
        if (rng.next() % 2) Q[2] = Q[1] + 1.5e-5 * oracle::unit(rnd(1.0));
      } else if (family == 5) {  // huge: corners around 1e30, far from the origin
        const V3 far{3e31, -1e31, 2e31};
        for (int k = 0; k < 3; ++k) P[k] = 1e30 * P[k] + far, Q[k] = 1e30 * Q[k] + far;
      } else if (family == 6) {  // small triangles far from the origin
        const V3 far{3e4, -2e4, 1e4};
        for (int k = 0; k < 3; ++k) P[k] = far + 1e-3 * P[k], Q[k] = far + 1e-3 * Q[k];
      }
      // A common turn and move keeps nothing on the grid.
      const Pose pose = collref::rotationPose(rnd(1.0), rng.uniform(-3, 3), 0, 0, 0);
      V3 p[3], q[3];
      for (int k = 0; k < 3; ++k) {
        auto turn = [&](const V3& v) {
          return V3{v.x * pose.m[0][0] + v.y * pose.m[1][0] + v.z * pose.m[2][0],
                    v.x * pose.m[0][1] + v.y * pose.m[1][1] + v.z * pose.m[2][1],
                    v.x * pose.m[0][2] + v.y * pose.m[1][2] + v.z * pose.m[2][2]};
        };
        p[k] = turn(P[k]), q[k] = turn(Q[k]);
      }
      bool flat = false;
      const int expected = exactAnswer(p, q, &flat);
      ASSERT_FALSE(flat);
      EXPECT_EQ(systemTriTri(p, q), expected) << "family " << family << " case " << i;
      EXPECT_EQ(systemTriTri(q, p), expected) << "family " << family << " case " << i << " (swapped)";
      ++counts[expected];
      total += 1;
    }
  EXPECT_GT(counts[1], total / 8);
  EXPECT_GT(counts[0], total / 8);
}

// Every contact pair of two meshes: the exact test over all pairs. Pairs the
// tree leaves out may only be ones whose extents overlap on some axis by no
// more than the float rounding of the boxes; pairs it adds only flat ones.
void expectExactPairs(const CollDetObject* a, const std::vector<TriF>& ta, const Pose& pa, const CollDetObject* b,
                      const std::vector<TriF>& tb, const Pose& pb, bool exactBoxes, const std::string& what,
                      int* contacts) {
  std::vector<std::array<V3, 3>> wa(ta.size()), wb(tb.size());
  for (size_t i = 0; i < ta.size(); ++i) collref::worldCorners(ta[i], pa, wa[i].data());
  for (size_t j = 0; j < tb.size(); ++j) collref::worldCorners(tb[j], pb, wb[j].data());
  Answer all = collide(a, b, 1), first = collide(a, b, 0);
  std::set<std::pair<int, int>> got(all.pairs.begin(), all.pairs.end());
  EXPECT_EQ(got.size(), all.pairs.size()) << what << ": a pair reported twice";
  int expectedHit = 0;
  auto extentsApart = [](const std::array<V3, 3>& p, const std::array<V3, 3>& q) {
    for (int k = 0; k < 3; ++k) {
      auto c = [k](const V3& v) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
      const double pLo = std::min({c(p[0]), c(p[1]), c(p[2])}), pHi = std::max({c(p[0]), c(p[1]), c(p[2])});
      const double qLo = std::min({c(q[0]), c(q[1]), c(q[2])}), qHi = std::max({c(q[0]), c(q[1]), c(q[2])});
      if (pHi < qLo || qHi < pLo) return true;
    }
    return false;
  };
  for (size_t i = 0; i < ta.size(); ++i)
    for (size_t j = 0; j < tb.size(); ++j) {
      bool flat = false;
      // Closed triangles whose extents are apart cannot meet.
      const int meet = extentsApart(wa[i], wb[j]) ? 0 : exactAnswer(wa[i].data(), wb[j].data(), &flat);
      const bool reported = got.count({int(i), int(j)}) > 0;
      if (meet) expectedHit = 1;
      if (meet && !reported) {
        // Pruned by the float boxes: allowed only at the rounding of a box.
        double slack = 1e300;
        for (int k = 0; k < 3; ++k) {
          auto c = [&](const V3& v) { return k == 0 ? v.x : k == 1 ? v.y : v.z; };
          double loA = 1e300, hiA = -1e300, loB = 1e300, hiB = -1e300, mag = 0;
          for (const V3& v : wa[i])
            loA = std::min(loA, c(v)), hiA = std::max(hiA, c(v)), mag = std::max(mag, std::fabs(c(v)));
          for (const V3& v : wb[j])
            loB = std::min(loB, c(v)), hiB = std::max(hiB, c(v)), mag = std::max(mag, std::fabs(c(v)));
          const double overlap = std::min(hiA, hiB) - std::max(loA, loB);
          slack = std::min(slack, overlap / (mag * 1.2e-7 + 1e-300));
        }
        EXPECT_TRUE(!exactBoxes && slack <= 4.0)
            << what << ": contact (" << i << "," << j << ") missed, overlap " << slack << " float steps";
      } else if (!meet && reported) {
        if (!flat) exactAnswer(wa[i].data(), wb[j].data(), &flat);
        EXPECT_TRUE(flat) << what << ": (" << i << "," << j << ") reported, the triangles do not meet";
        expectedHit = 1;  // a flat pair answered on the safe side
      }
    }
  if (exactBoxes) {
    EXPECT_EQ(first.hit, expectedHit) << what;
  }
  EXPECT_EQ(first.hit, all.hit) << what;
  if (first.hit) {
    EXPECT_TRUE(got.count(first.pairs.front()) > 0) << what;
  }
  *contacts += all.hit;
}

// Grid meshes: unit cubes split into triangles, shifted by grid steps and
// turned by the 48 signed axis permutations, so every box and contact is exact;
// cubes that share faces, edges or corners are the touching cases.
std::vector<TriF> gridCubes(TestRng* rng, int count, int range) {
  static const int faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                   {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
  std::vector<TriF> out;
  for (int c = 0; c < count; ++c) {
    float o[3];
    for (float& v : o) v = float(int(rng->next() % uint64_t(2 * range + 1)) - range);
    const float size = float(1 + rng->next() % 2);
    for (const auto& f : faces) {
      TriF t;
      for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d) t.v[3 * k + d] = o[d] + ((f[k] >> d) & 1 ? size : 0.0f);
      out.push_back(t);
    }
    // A flat triangle along one edge, and one with two equal corners.
    out.push_back(TriF{{o[0], o[1], o[2], o[0] + size, o[1], o[2], o[0] + 2 * size, o[1], o[2]}});
    out.push_back(TriF{{o[0], o[1], o[2] + size, o[0], o[1], o[2] + size, o[0] + size, o[1] + size, o[2] + size}});
  }
  return out;
}

Pose signedPermutation(int which, float ox, float oy, float oz) {
  static const int perms[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  Pose p = collref::identityPose();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) p.m[r][c] = 0.0;
  const int* perm = perms[which % 6];
  for (int r = 0; r < 3; ++r) p.m[r][perm[r]] = ((which / 6) >> r) & 1 ? -1.0 : 1.0;
  p.off[0] = ox, p.off[1] = oy, p.off[2] = oz;
  return p;
}

TEST(CollDetExact, GridMeshesGiveExactlyTheExactContactPairs) {
  TestRng rng(37);
  int contacts = 0, cases = 0;
  for (int which = 0; which < 48; ++which)
    for (Move move : {Move::Refit, Move::FrameOnly, Move::OffsetOnly}) {
      if (move != Move::Refit && which % 3 != 0) continue;  // every turn refitted, a third also otherwise
      std::vector<TriF> ta = gridCubes(&rng, 5, 3), tb = gridCubes(&rng, 4, 3);
      Mesh ma(ta), mb(tb);
      Object a = create(ma), b = create(mb);
      ASSERT_TRUE(a && b);
      collref::Tree ra = collref::buildTree(ta), rb = collref::buildTree(tb);
      Pose pa = collref::identityPose();
      pa.off[0] = float(int(rng.next() % 3) - 1);
      Pose pb = signedPermutation(which, float(int(rng.next() % 5) - 2), float(int(rng.next() % 5) - 2),
                                  float(int(rng.next() % 5) - 2));
      place(a.get(), &ra, pa, Move::OffsetOnly);
      place(b.get(), &rb, pb, move);
      Pose used = pb;
      if (move == Move::OffsetOnly) {
        Pose id = collref::identityPose();
        std::copy(&id.m[0][0], &id.m[0][0] + 16, &used.m[0][0]);
      }
      // With a frame whose diagonal is all ones and no refit the stored boxes
      // of the model position serve: not a pose this comparison can judge.
      if (move == Move::FrameOnly && pb.m[0][0] == 1.0 && pb.m[1][1] == 1.0 && pb.m[2][2] == 1.0) continue;
      expectExactPairs(a.get(), ta, pa, b.get(), tb, used, true,
                       "permutation " + std::to_string(which) + " move " + std::to_string(int(move)), &contacts);
      ++cases;
    }
  EXPECT_GT(contacts, cases / 4);
  EXPECT_LT(contacts, cases);
}

TEST(CollDetExact, TurnedMeshesNearDegenerateMissOnlyAtFloatRounding) {
  TestRng rng(38);
  int contacts = 0, cases = 0;
  for (int i = 0; i < 60; ++i) {
    std::vector<TriF> ta, tb;
    const int family = i % 4;
    if (family == 0) {  // soups with coinciding, collinear and sliver corners
      ta = degenerateSoup(&rng, 50), tb = degenerateSoup(&rng, 50);
    } else if (family == 1) {  // grid cubes: faces that are almost coplanar after the turn
      ta = gridCubes(&rng, 4, 2), tb = gridCubes(&rng, 4, 2);
    } else if (family == 2) {  // far from the origin
      ta = collmesh::randomSoup(&rng, 40, 3e4, 3e4 + 1, 0.3), tb = collmesh::randomSoup(&rng, 40, 3e4, 3e4 + 1, 0.3);
    } else {  // huge
      ta = collmesh::randomSoup(&rng, 40, -1e30, 1e30, 6e29), tb = collmesh::randomSoup(&rng, 40, -1e30, 1e30, 6e29);
    }
    Mesh ma(ta), mb(tb);
    Object a = create(ma), b = create(mb);
    ASSERT_TRUE(a && b);
    collref::Tree ra = collref::buildTree(ta), rb = collref::buildTree(tb);
    const double angle = family == 1 ? std::pow(10.0, -rng.uniform(2, 8)) : rng.uniform(-3, 3);
    // Turned about the middle of its corners, moved back by the float offset.
    Pose pb = collref::rotationPose(V3{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)}, angle, 0, 0, 0);
    V3 mid{0, 0, 0};
    for (const TriF& t : tb)
      for (int k = 0; k < 3; ++k)
        mid = mid + (1.0 / (3.0 * double(tb.size()))) * V3{t.v[3 * k], t.v[3 * k + 1], t.v[3 * k + 2]};
    const V3 turnedMid{mid.x * pb.m[0][0] + mid.y * pb.m[1][0] + mid.z * pb.m[2][0],
                       mid.x * pb.m[0][1] + mid.y * pb.m[1][1] + mid.z * pb.m[2][1],
                       mid.x * pb.m[0][2] + mid.y * pb.m[1][2] + mid.z * pb.m[2][2]};
    pb.off[0] = float(mid.x - turnedMid.x);
    pb.off[1] = float(mid.y - turnedMid.y);
    pb.off[2] = float(mid.z - turnedMid.z);
    Pose pa = collref::identityPose();
    place(a.get(), &ra, pa, Move::OffsetOnly);
    place(b.get(), &rb, pb, i % 8 < 4 ? Move::Refit : Move::FrameOnly);
    expectExactPairs(a.get(), ta, pa, b.get(), tb, pb, false, "turned " + std::to_string(i), &contacts);
    ++cases;
  }
  EXPECT_GT(contacts, cases / 4);
}

}  // namespace
