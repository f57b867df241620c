// Row projection against the capsule reference: random rows of points with
// their own axes over random meshes, lifted off a part model and cut into
// gaps by a clip model, for a ball tool. The meshes include the families
// where contact code fails: faces almost containing the axis, thin and tiny
// triangles, triangles sharing corners, coincident row points, huge
// coordinates. Every point that is not a gap must clear the part; a sampled
// point that moved must touch it; a gap must be a point that the clip model
// would have to move, and a kept point must clear the clip model.
#include "flank/flank_model.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
#include "support/capsule_lift.h"
#include "support/rng.h"
#include "surface/lift_fixture.h"
#include "surface/model_fixture.h"

namespace {

using capsule::Pt;
using capsule::Triangle;

Pt pt(const Vec3& v) { return Pt{v.x, v.y, v.z}; }
Vec3 unitOf(const Vec3& v) { return vec3Scale(1.0 / vec3Length(v), v); }

Vec3 randomUnit(TestRng& rng) {
  for (;;) {
    const Vec3 v{rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
    const double n = vec3Length(v);
    if (n > 0.1 && n <= 1.0) return vec3Scale(1.0 / n, v);
  }
}

// A unit vector perpendicular to a.
Vec3 perpendicular(const Vec3& a, TestRng& rng) {
  for (;;) {
    const Vec3 r = randomUnit(rng);
    const Vec3 p = vec3Cross(a, r);
    const double n = vec3Length(p);
    if (n > 0.2) return vec3Scale(1.0 / n, p);
  }
}

enum class Family { Scattered, AlongAxis, Thin, Tiny, Fan, Huge };

const char* familyName(Family f) {
  switch (f) {
    case Family::Scattered: return "scattered";
    case Family::AlongAxis: return "faces almost along the axis";
    case Family::Thin: return "thin triangles";
    case Family::Tiny: return "tiny triangles";
    case Family::Fan: return "triangles sharing corners";
    case Family::Huge: return "huge coordinates";
  }
  return "";
}

struct Case {
  std::vector<Triangle> mesh;
  std::vector<Vec3> points;  // row points, in order
  std::vector<Vec3> axes;
  Vec3 offset;               // added to every coordinate
  double radius;
};

// A row of n points across [-8, 8] in x with axes around +z (one axis for
// the whole row or one per point), and triangles near it.
Case makeCase(Family f, TestRng& rng) {
  Case c;
  c.radius = rng.uniform(0.5, 3.0);
  c.offset = f == Family::Huge ? Vec3{rng.uniform(-2e5, 2e5), rng.uniform(-2e5, 2e5), rng.uniform(-1e5, 1e5)}
                               : Vec3{0, 0, 0};
  const int n = 17;
  const Vec3 tilt = randomUnit(rng);
  const Vec3 common = unitOf(vec3Add(Vec3{0, 0, 1}, vec3Scale(0.7, tilt)));
  const bool oneAxis = rng.uniform(0, 1) < 0.5;
  const double y = rng.uniform(-2, 2), z = rng.uniform(-1, 1);
  for (int k = 0; k < n; ++k) {
    // Some neighbours coincide in space (not in parameter).
    const double x = -8.0 + 16.0 * k / (n - 1);
    const bool repeat = k > 0 && rng.uniform(0, 1) < 0.1;
    c.points.push_back(repeat ? c.points.back() : Vec3{x, y, z});
    Vec3 a = common;
    if (!oneAxis) a = unitOf(vec3Add(common, vec3Scale(0.3, randomUnit(rng))));
    c.axes.push_back(a);
  }
  auto near = [&](double spread) {
    const Vec3& p = c.points[int(rng.uniform(0, n - 0.001))];
    return Vec3{p.x + rng.uniform(-spread, spread), p.y + rng.uniform(-spread, spread),
                p.z + rng.uniform(-spread, 0.3 * spread)};
  };
  const int count = 4 + int(rng.uniform(0, 10));
  Vec3 hub{0, 0, 0};  // the shared corner of the fan
  for (int t = 0; t < count; ++t) {
    Vec3 a, b, d;
    switch (f) {
      case Family::Scattered:
      case Family::Huge:
        a = near(4.0);
        b = vec3Add(a, vec3Scale(rng.uniform(0.5, 6), randomUnit(rng)));
        d = vec3Add(a, vec3Scale(rng.uniform(0.5, 6), randomUnit(rng)));
        break;
      case Family::AlongAxis: {
        // A face whose plane holds the axis of a row point up to a tiny turn.
        const int k = int(rng.uniform(0, n - 0.001));
        const Vec3 ax = c.axes[k];
        const Vec3 side = perpendicular(ax, rng);
        const double eps = std::pow(10.0, -rng.uniform(3, 12)) * (rng.uniform(0, 1) < 0.5 ? -1 : 1);
        const Vec3 along = unitOf(vec3Add(ax, vec3Scale(eps, vec3Cross(ax, side))));
        a = vec3Add(c.points[k], vec3Scale(rng.uniform(0.2, 1.2) * c.radius, vec3Cross(ax, side)));
        a = vec3Add(a, vec3Scale(rng.uniform(-3, 0), along));
        b = vec3Add(a, vec3Scale(rng.uniform(1, 6), along));
        d = vec3Add(a, vec3Scale(rng.uniform(-3, 3), side));
        break;
      }
      case Family::Thin:
        a = near(4.0);
        b = vec3Add(a, vec3Scale(rng.uniform(2, 8), randomUnit(rng)));
        d = vec3Add(vec3Scale(0.5, vec3Add(a, b)), vec3Scale(std::pow(10.0, -rng.uniform(4, 9)), randomUnit(rng)));
        break;
      case Family::Tiny:
        a = near(2.0);
        b = vec3Add(a, vec3Scale(std::pow(10.0, -rng.uniform(2, 5)), randomUnit(rng)));
        d = vec3Add(a, vec3Scale(std::pow(10.0, -rng.uniform(2, 5)), randomUnit(rng)));
        break;
      case Family::Fan: {
        if (t == 0) hub = near(3.0);
        a = hub;
        b = vec3Add(hub, vec3Scale(rng.uniform(1, 5), randomUnit(rng)));
        d = vec3Add(hub, vec3Scale(rng.uniform(1, 5), randomUnit(rng)));
        if (t % 3 == 2) d = b;  // a triangle without area
        break;
      }
    }
    c.mesh.push_back(Triangle{pt(vec3Add(a, c.offset)), pt(vec3Add(b, c.offset)), pt(vec3Add(d, c.offset))});
  }
  for (Vec3& p : c.points) p = vec3Add(p, c.offset);
  return c;
}

std::vector<liftref::Tri> refMesh(const std::vector<Triangle>& mesh) {
  std::vector<liftref::Tri> out;
  for (const Triangle& t : mesh)
    out.push_back(liftref::Tri{{oracle::V3{t.a.x, t.a.y, t.a.z}, oracle::V3{t.b.x, t.b.y, t.b.z},
                                oracle::V3{t.c.x, t.c.y, t.c.z}}});
  return out;
}

std::vector<Triangle> farMesh(const Vec3& offset) {
  const Vec3 o = vec3Add(offset, Vec3{-5000, -5000, -5000});
  return {Triangle{pt(o), pt(vec3Add(o, Vec3{1, 0, 0})), pt(vec3Add(o, Vec3{0, 1, 0}))}};
}

void fill(surftest::ModelHolder& m, int32_t kind, const std::vector<Triangle>& mesh, double radius) {
  lifttest::fillModel(m, kind, refMesh(mesh));
  m->tool->type = kToolBall;
  m->tool->radius = m->tool->cornerRadius = radius;
  m->step = 1.0;
  m->tolerance = 0.03;
}

ToolPath* rowOf(const Case& c) {
  ToolPath* p = pathCreate(int(c.points.size()), 1);
  for (size_t k = 0; k < c.points.size(); ++k)
    pathAppend(p, double(k), c.points[k], pathMakeFlag(PATH_KIND_REGULAR, 0), c.axes[k], 1);
  return p;
}

// Distance of the ball's column at p (lifted by t along a) from the mesh.
double columnDistance(const std::vector<Triangle>& mesh, double r, const Vec3& p, const Vec3& a, double t) {
  return double(capsule::columnDistance(mesh, r, pt(p), pt(a), t, 200.0));
}

struct Tally {
  int moved = 0, kept = 0, gaps = 0, inserted = 0;
};

// The lifted row against the reference: `orig` before, `row` after.
void expectRow(const Case& c, const std::vector<Triangle>& part, const std::vector<Triangle>& clip,
               const ToolPath* orig, const ToolPath* row, Tally* tally) {
  const double r = c.radius;
  // Ties at the tool's surface: distances this close to the radius may go
  // either way, with the kernel's smallest counted lift of 1e-5 on top.
  const double tie = 1e-9 * std::max(1.0, vec3Length(c.offset));
  const double smallest = 1e-5;
  int k = 0;
  for (int i = 0; i < row->count; ++i) {
    SCOPED_TRACE("point " + std::to_string(i) + " param " + std::to_string(row->params[i]));
    const Vec3 p = row->points[i];
    const Vec3 a = row->axes[i];
    while (k < orig->count && orig->params[k] < row->params[i]) ++k;
    const bool sample = k < orig->count && orig->params[k] == row->params[i];
    const bool gap = pathPointKind(row, i) == PATH_KIND_LINK;
    if (!sample) ++tally->inserted;
    if (gap) {
      ++tally->gaps;
      // The clip model would have had to move it by the smallest lift.
      EXPECT_LT(columnDistance(clip, r, p, a, smallest * 0.99), r + tie) << "a gap where the clip model is clear";
      continue;
    }
    EXPECT_GE(columnDistance(clip, r, p, a, smallest * 1.01), r - tie) << "kept in the clip model's reach";
    // Clear of the part, up to the smallest lift.
    EXPECT_GE(columnDistance(part, r, p, a, smallest * 1.01), r - tie)
        << (sample ? "a sampled point" : "an inserted point") << " cuts the part by about "
        << r - columnDistance(part, r, p, a, 0.0);
    if (!sample) continue;
    const Vec3 o = orig->points[k];
    const double lift = vec3Dot(vec3Sub(p, o), a);
    EXPECT_LT(vec3Distance(p, vec3Add(o, vec3Scale(lift, a))), 1e-9 * std::max(1.0, vec3Length(c.offset)))
        << "moved off its axis";
    EXPECT_GE(lift, -1e-12);
    if (lift > 0.0) {
      ++tally->moved;
      // Touching: a little lower, a slightly larger tool cuts the part.
      EXPECT_LT(columnDistance(part, r, o, a, lift - 1e-7 * std::max(1.0, lift)), r + tie)
          << "lifted by " << lift << " more than needed ("
          << capsule::ballLift(part, r, pt(o), pt(a), 100.0, 200.0, 1e-12) << ")";
    } else {
      ++tally->kept;
    }
  }
}

class RowLiftReference : public ::testing::TestWithParam<int32_t> {
 public:
  void SetUp() override {
    threads = omp_get_max_threads();
    omp_set_num_threads(std::min(threads, 4));
  }
  void TearDown() override { omp_set_num_threads(threads); }
  // Random rows of every family projected with the case's mesh as the part
  // (asClip false) or as the clip model, a far triangle as the other, each
  // checked against the reference.
  Tally run(uint64_t seed, bool asClip) {
    const int32_t kind = GetParam();
    TestRng rng(seed + kind);
    Tally tally;
    for (Family f : {Family::Scattered, Family::AlongAxis, Family::Thin, Family::Tiny, Family::Fan, Family::Huge}) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(std::string(familyName(f)) + " trial " + std::to_string(trial));
        const Case c = makeCase(f, rng);
        const std::vector<Triangle> far = farMesh(c.offset);
        const std::vector<Triangle>& partMesh = asClip ? far : c.mesh;
        const std::vector<Triangle>& clipMesh = asClip ? c.mesh : far;
        surftest::ModelHolder part(kind), clip(kind);
        fill(part, kind, partMesh, c.radius);
        fill(clip, kind, clipMesh, c.radius);
        lifttest::PathOwner orig(rowOf(c));
        lifttest::PathOwner row(rowOf(c));
        EXPECT_EQ(flankRowProject(row.p, part.m, clip.m), 1);
        expectRow(c, partMesh, clipMesh, orig.p, row.p, &tally);
        // A sampled gap stays where it was sampled.
        for (int i = 0, k = 0; i < row->count; ++i) {
          while (k < orig->count && orig->params[k] < row->params[i]) ++k;
          if (pathPointKind(row.p, i) == PATH_KIND_LINK && k < orig->count && orig->params[k] == row->params[i]) {
            EXPECT_EQ(vec3Distance(row->points[i], orig->points[k]), 0.0) << i;
          }
        }
      }
    }
    return tally;
  }
  int threads = 1;
};

TEST_P(RowLiftReference, RowsClearThePartAndTouchIt) {
  const Tally tally = run(0x5eed28, false);
  EXPECT_GT(tally.moved, 150);
  EXPECT_GT(tally.kept, 50);
  EXPECT_GT(tally.inserted, 1000);
}

// The same families with the meshes as the clip model over a far part: the
// points that the clip model would have to move are gaps and stay where
// they are; the others clear it.
TEST_P(RowLiftReference, GapsWhereTheClipModelWouldMoveThePoint) {
  const Tally tally = run(0xc11b28, true);
  EXPECT_GT(tally.gaps, 100);
  EXPECT_GT(tally.kept, 100);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RowLiftReference, ::testing::Values(kSurfKindTriangles, kSurfKindElements),
                         [](const ::testing::TestParamInfo<int32_t>& info) {
                           return std::string(info.param == kSurfKindTriangles ? "triangles" : "elements");
                         });

}  // namespace
