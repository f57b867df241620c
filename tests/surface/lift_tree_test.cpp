// Lifts through the box tree: a query without a candidate list visits only
// the elements near the tool's axis and must find exactly what the scan over
// every element finds (the same result, lift and contact, bit for bit) on both
// model kinds, with further models, on random soups with the families where
// such culling goes wrong: edges almost parallel to the tool axis, faces
// almost perpendicular to it, coincident corners and repeated triangles (ties),
// tiny and huge coordinates. The parallel path lift gives the same paths with
// the tree as with the full scan on 1, 2, 8 and 16 threads.
#include "surface/box_tree.h"
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include "framework/mem.h"
#include "lift_fixture.h"
#include "model_fixture.h"
#include "support/alloc_steps.h"
#include "support/rng.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

using lifttest::PathOwner;
using surftest::ModelHolder;

Vec3 unit(Vec3 v) { return vec3Scale(1.0 / vec3Length(v), v); }

Vec3 randomUnit(TestRng& rng) {
  for (;;) {
    Vec3 v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    double n = vec3Length(v);
    if (n > 0.1 && n <= 1.0) return vec3Scale(1.0 / n, v);
  }
}

// Two unit vectors perpendicular to a and to each other.
void frameOf(const Vec3& a, Vec3* u, Vec3* v) {
  Vec3 t = std::fabs(a.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
  *u = unit(vec3Cross(a, t));
  *v = vec3Cross(a, *u);
}

// A soup of `n` triangles in [0, 10]^3 (times `scale`, plus `offset`): a
// quarter random, the rest from the hard families around the direction `a`
// (the axis the queries lean on).
std::vector<Triangle3> soup(uint64_t seed, int n, const Vec3& a, double scale, double offset) {
  TestRng rng(seed);
  Vec3 u, v;
  frameOf(a, &u, &v);
  std::vector<Triangle3> out;
  auto point = [&]() { return Vec3{rng.uniform(0, 10), rng.uniform(0, 10), rng.uniform(0, 10)}; };
  auto add = [&](Vec3 p0, Vec3 p1, Vec3 p2) {
    Triangle3 t{{p0, p1, p2}};
    for (Vec3& p : t.p) p = vec3Add(vec3Scale(scale, p), Vec3{offset, offset, offset});
    out.push_back(t);
  };
  while (int(out.size()) < n) {
    const Vec3 c = point();
    const double s = rng.uniform(0.2, 2.5);
    switch (rng.next() % 6) {
      case 0:  // any triangle
        add(c, vec3Add(c, vec3Scale(s, randomUnit(rng))), vec3Add(c, vec3Scale(s, randomUnit(rng))));
        break;
      case 1: {  // a sliver whose long edges run almost along the axis
        Vec3 side = vec3Scale(rng.uniform(1e-9, 1e-3) * s, u);
        Vec3 tilt = vec3Scale(rng.uniform(-1e-7, 1e-7), v);
        add(c, vec3Add(c, vec3Add(vec3Scale(4 * s, a), tilt)), vec3Add(c, side));
        break;
      }
      case 2: {  // a face almost perpendicular to the axis
        Vec3 lean = vec3Scale(rng.uniform(-1e-8, 1e-8), a);
        add(c, vec3Add(c, vec3Add(vec3Scale(s, u), lean)), vec3Add(c, vec3Scale(s, v)));
        break;
      }
      case 3: {  // coincident corners: a point, or a segment
        Vec3 d = vec3Add(c, vec3Scale(s, randomUnit(rng)));
        add(c, c, rng.next() % 2 ? c : d);
        break;
      }
      case 4:  // the same triangle twice: equal lifts
        add(c, vec3Add(c, vec3Scale(s, u)), vec3Add(c, vec3Scale(s, v)));
        add(c, vec3Add(c, vec3Scale(s, u)), vec3Add(c, vec3Scale(s, v)));
        break;
      default: {  // a wall along the axis
        Vec3 w = vec3Scale(s, u);
        add(c, vec3Add(c, w), vec3Add(c, vec3Scale(3 * s, a)));
        break;
      }
    }
  }
  return out;
}

void fill(ModelHolder& m, int32_t kind, std::vector<Triangle3> tris) {
  if (kind == kSurfKindTriangles) {
    surftest::fillTriangles(m.m, tris);
  } else {
    std::vector<QuadFacet> facets;
    for (const Triangle3& t : tris) facets.push_back(quadFacetFromTriangle(t, 0));
    quadFacetSortByTop(int32_t(facets.size()), facets.data());  // as the loaders sort, within 1e-5
    surftest::fillFacets(m.m, facets);
  }
}

struct Query {
  Vec3 tip, direction;
  double retreat;
};

// Tips on the elements or anywhere in the box; axes along `a` (exactly or
// within 1e-6), vertical, horizontal, pointing down or anywhere.
Query randomQuery(TestRng& rng, const std::vector<Triangle3>& tris, const Vec3& a, double scale) {
  Query q;
  const Triangle3& t = tris[rng.next() % tris.size()];
  double w0 = rng.uniform(0, 1), w1 = rng.uniform(0, 1 - w0);
  q.tip = vec3Add(vec3Add(vec3Scale(w0, t.p[0]), vec3Scale(w1, t.p[1])), vec3Scale(1 - w0 - w1, t.p[2]));
  if (rng.next() % 4 == 0) q.tip = vec3Add(q.tip, vec3Scale(scale * rng.uniform(0, 2), randomUnit(rng)));
  Vec3 axis;
  switch (rng.next() % 6) {
    case 0: axis = a; break;
    case 1: axis = unit(vec3Add(a, vec3Scale(rng.uniform(0, 1e-6), randomUnit(rng)))); break;
    case 2: axis = Vec3{0, 0, 1}; break;
    case 3: axis = unit(Vec3{rng.uniform(-1, 1), rng.uniform(-1, 1), 0}); break;
    case 4: axis = Vec3{0, 0, -1}; break;
    default: axis = randomUnit(rng); break;
  }
  q.direction = vec3Scale(-1.0, axis);
  q.retreat = rng.next() % 3 == 0 ? scale * rng.uniform(0.5, 5) : 100.0 * std::max(1.0, scale);
  return q;
}

struct Answer {
  int result;
  double lift;
  Vec3 contact;
};

bool same(const Answer& x, const Answer& y) {
  return x.result == y.result && x.lift == y.lift && x.contact.x == y.contact.x && x.contact.y == y.contact.y &&
         x.contact.z == y.contact.z;
}

Answer ask(const SurfaceModel* m, const int32_t* candidates, int32_t count, const Query& q) {
  Answer r{0, -1.0, Vec3{7, 7, 7}};
  r.result = surfModelMaxLift(m, candidates, count, q.tip, q.direction, q.retreat, &r.lift, &r.contact);
  return r;
}

struct ToolCase {
  int16_t type;
  double radius, corner;
};
const ToolCase kTools[] = {{kToolBall, 0.7, 0.7}, {kToolFlat, 0.9, 0.0}, {kToolTorus, 1.1, 0.3}};

struct Family {
  const char* name;
  double scale, offset;
};
const Family kFamilies[] = {{"unit", 1.0, 0.0}, {"tiny", 1e-3, 0.0}, {"huge", 1e3, 0.0}, {"far", 1.0, 1e6}};

TEST(LiftTree, SameLiftAndContactAsTheFullScan) {
  int queries = 0, touching = 0;
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements})
    for (const Family& f : kFamilies)
      for (const ToolCase& tc : kTools) {
        const uint64_t seed = 1000 * uint64_t(kind) + uint64_t(&f - kFamilies) * 10 + uint64_t(&tc - kTools);
        TestRng rng(seed);
        const Vec3 a = rng.next() % 2 ? Vec3{0, 0, 1} : randomUnit(rng);
        std::vector<Triangle3> tris = soup(seed, 400, a, f.scale, f.offset);
        ModelHolder m(kind);
        fill(m, kind, tris);
        *m->tool = ToolShape{};
        m->tool->type = tc.type;
        m->tool->radius = tc.radius * f.scale;
        m->tool->cornerRadius = tc.corner * f.scale;
        ASSERT_EQ(surfModelBuildGrids(m.m), 1);
        ASSERT_NE(m->tree, nullptr);
        std::vector<int32_t> all(size_t(surfModelCount(m.m)));
        std::iota(all.begin(), all.end(), 0);
        for (int k = 0; k < 300; ++k) {
          Query q = randomQuery(rng, tris, a, f.scale);
          Answer fast = ask(m.m, nullptr, 0, q);
          Answer full = ask(m.m, all.data(), int32_t(all.size()), q);
          ++queries;
          touching += full.result > 0;
          ASSERT_TRUE(same(fast, full)) << f.name << " kind " << kind << " tool " << tc.type << " query " << k
                                        << ": " << fast.result << " " << fast.lift << " vs " << full.result << " "
                                        << full.lift;
        }
      }
  EXPECT_GT(touching, queries / 4);  // the queries do find lifts
}

// maxLiftAll: a further model of its own geometry and tool, scanned whole
// without early stop, through its own tree.
TEST(LiftTree, FurtherModelsGiveTheSameLiftAsTheirFullScan) {
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    TestRng rng(77 + uint64_t(kind));
    const Vec3 a = unit(Vec3{0.3, -0.2, 1});
    std::vector<Triangle3> main = soup(5 + uint64_t(kind), 200, a, 1.0, 0.0);
    std::vector<Triangle3> other = soup(9 + uint64_t(kind), 300, a, 1.0, 0.5);
    ModelHolder m(kind), o(kind);
    fill(m, kind, main);
    fill(o, kind, other);
    m->tool->type = kToolTorus, m->tool->radius = 1.0, m->tool->cornerRadius = 0.25;
    ToolShape subTool{};
    subTool.type = kToolBall, subTool.radius = subTool.cornerRadius = 1.4;
    SurfaceSubModel sub = surftest::subModelOf(o.m, subTool);
    sub.tree = boxTreeBuild(surfModelCount(o.m), o->elemBoxMin, o->elemBoxMax);
    ASSERT_NE(sub.tree, nullptr);
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    m->subModels = &sub;
    SurfaceSubModel plain = sub;
    plain.tree = nullptr;
    ModelHolder ref(kind);
    fill(ref, kind, main);
    *ref->tool = *m->tool;
    ref->subModels = &plain;  // no trees: every scan over every element
    for (int k = 0; k < 300; ++k) {
      Query q = randomQuery(rng, k % 2 ? main : other, a, 1.0);
      Answer fast = ask(m.m, nullptr, 0, q), full = ask(ref.m, nullptr, 0, q);
      ASSERT_TRUE(same(fast, full)) << "kind " << kind << " query " << k;
    }
    m->subModels = nullptr;
    ref->subModels = nullptr;
    boxTreeFree(sub.tree);
  }
}

// A tree whose model changed its box arrays or count is not used; elements
// with a non-finite box are always candidates.
TEST(LiftTree, StaleTreesAndNonFiniteBoxes) {
  std::vector<Triangle3> tris = soup(3, 60, Vec3{0, 0, 1}, 1.0, 0.0);
  tris.push_back(Triangle3{{{5, 5, 20}, {5, 5, 20}, {5, 5, 20}}});
  ModelHolder m;
  surftest::fillTriangles(m.m, tris);
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  const int32_t n = surfModelCount(m.m);
  EXPECT_TRUE(boxTreeFits(m->tree, n, m->elemBoxMin, m->elemBoxMax));
  EXPECT_FALSE(boxTreeFits(m->tree, n - 1, m->elemBoxMin, m->elemBoxMax));
  EXPECT_FALSE(boxTreeFits(m->tree, n, m->elemBoxMax, m->elemBoxMin));
  // A box with a NaN corner is listed for any ray; the others only near it.
  Vec3 lo[3] = {{0, 0, 0}, {NAN, 0, 0}, {100, 100, 100}}, hi[3] = {{1, 1, 1}, {1, 1, 1}, {101, 101, 101}};
  BoxTree* t = boxTreeBuild(3, lo, hi);
  ASSERT_NE(t, nullptr);
  std::vector<int32_t> got;
  boxTreeRayCandidates(t, Vec3{0.5, 0.5, -5}, Vec3{0, 0, 1}, 0.0, 0.1, 3, &got);
  EXPECT_EQ(got, (std::vector<int32_t>{0, 1}));
  boxTreeRayCandidates(t, Vec3{0.5, 0.5, -5}, Vec3{0, 0, 1}, 0.0, 0.1, 1, &got);  // below the limit only
  EXPECT_EQ(got, (std::vector<int32_t>{0}));
  boxTreeRayCandidates(t, Vec3{0.5, 0.5, 5}, Vec3{0, 0, 1}, 0.0, 0.1, 3, &got);  // the ray starts above
  EXPECT_EQ(got, (std::vector<int32_t>{1}));
  boxTreeRayCandidates(t, Vec3{50, 50, 50}, unit(Vec3{1, 1, 1}), 0.0, 0.0, 3, &got);
  EXPECT_EQ(got, (std::vector<int32_t>{1, 2}));
  boxTreeFree(t);
}

// A refused allocation leaves no tree (and nothing allocated); the model's
// grid build then fails as it does for its grid.
TEST(LiftTree, RefusedAllocationsLeaveNoTree) {
  std::vector<Triangle3> tris = soup(8, 40, Vec3{0, 0, 1}, 1.0, 0.0);
  ModelHolder m;
  surftest::fillTriangles(m.m, tris);
  BoxTree* tree = nullptr;
  testsupport::AllocationSteps steps = testsupport::stepAllocationFailures(
      [&] {
        tree = boxTreeBuild(surfModelCount(m.m), m->elemBoxMin, m->elemBoxMax);
        return tree != nullptr;
      },
      [&](bool ok, bool refused, long) {
        EXPECT_EQ(ok, !refused);
        boxTreeFree(tree);
        tree = nullptr;
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_EQ(steps.recovered, 0);
  // Every allocation after the grid's refused: the grid stands, the tree does not.
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  long treeAloneAt = 0;
  for (long n = 0;; ++n) {
    memTestFailAfter(n);
    const int r = surfModelBuildGrids(m.m);
    const bool refused = memTestRefused();
    memTestFailAfter(-1);
    if (!refused) {
      EXPECT_EQ(r, 1);
      break;
    }
    EXPECT_EQ(r, -1) << n;
    if (m->grid && !m->tree && treeAloneAt == 0) treeAloneAt = n;
  }
  EXPECT_GT(treeAloneAt, 0);  // some refusal hit the tree alone
  EXPECT_NE(m->tree, nullptr);
}

// The flank rows' two passes (a part lift without refinement, then a clip
// lift with limit 0 and refinement) through the tree give exactly the paths
// that the full scan gives, on any number of threads.
TEST(LiftTree, ParallelLiftsMatchTheFullScanOnAnyNumberOfThreads) {
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements}) {
    const Vec3 a = unit(Vec3{0.2, 0.1, 1});
    std::vector<Triangle3> tris = soup(21 + uint64_t(kind), 500, a, 1.0, 0.0);
    ModelHolder m(kind);
    fill(m, kind, tris);
    m->tool->type = kToolTorus, m->tool->radius = 1.0, m->tool->cornerRadius = 0.3;
    m->tolerance = 0.05;
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    std::vector<int32_t> all(size_t(surfModelCount(m.m)));
    std::iota(all.begin(), all.end(), 0);
    auto rowAt = [&](int r) {
      return lifttest::makeRow(Vec3{0, 1.0 + 3 * r, 4}, Vec3{10, 1.5 + 3 * r, 5}, 60,
                               [&](int k) { return lifttest::tiltedAxis(0.3, 0.05 * k + r); });
    };
    auto run = [&](int threads, bool tree, int r) {
      const int before = omp_get_max_threads();
      omp_set_num_threads(threads);
      ToolPath* row = rowAt(r);
      LiftOptions part = lifttest::liftDefaults();
      part.noRefine = 1;
      LiftOptions clip = lifttest::liftDefaults();
      clip.limitOn = 1;
      clip.limit = 0.0;
      const int32_t* c = tree ? nullptr : all.data();
      const int32_t n = tree ? 0 : int32_t(all.size());
      EXPECT_EQ(pathLiftParallel(m.m, row, 100.0, c, n, &part, 0), 1);
      EXPECT_EQ(pathLiftParallel(m.m, row, 100.0, c, n, &clip, 0), 1);
      omp_set_num_threads(before);
      return row;
    };
    for (int r = 0; r < 2; ++r) {
      PathOwner want(run(1, false, r));
      for (int threads : {1, 2, 8, 16}) {
        PathOwner got(run(threads, true, r));
        EXPECT_TRUE(lifttest::samePath(got.p, want.p)) << "kind " << kind << " row " << r << ", " << threads
                                                      << " threads";
      }
    }
  }
}

}  // namespace
