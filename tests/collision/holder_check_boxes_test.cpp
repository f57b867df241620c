// The path holder check against box meshes in any orientation, checked
// point by point with the outline-against-box reference: the first colliding
// index, the cut, the flags, the last collision point and the tool-length
// optimiser's lengths, on random tilted-axis paths and the near-degenerate
// families (faces almost parallel to the axis, the holder just touching a
// face on either side, coincident points, paths of one and two points, far
// coordinates, nearly vertical axes, NaN), alike at 1, 2, 8 and 16 threads.
#include "collision/holder_check.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "part_fixture.h"
#include "support/facet_files.h"
#include "support/outline_box_reference.h"
#include "support/rng.h"
#include "support/time_bound.h"
#include "support/tool_dims_fixture.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using outlinebox::Box;
using outlinebox::Verdict;

const int kThreads[] = {1, 2, 8, 16};
constexpr double kPiHere = 3.141592653589793;
constexpr double kTol = 0.001;  // chord tolerance of the holder and head meshes

// The holder and head of the dimensions as stacked rings, cones and
// cylinders: the holder from its bottom at the stick-out, a cone from the
// first to the second diameter up to the first top, a cylinder to the second
// top; the head the same from there.
std::vector<outlinebox::Seg> outlineOf(const ToolHolderDims& d) {
  const double S = d.stickOut, T1 = d.holder1Top, T2 = d.holder2Top, U1 = d.head1Top, U2 = d.head2Top;
  const double D1 = d.holder1Diameter / 2, D2 = d.holder2Diameter / 2;
  const double K1 = d.head1Diameter / 2, K2 = d.head2Diameter / 2;
  return {{0, S, D1, S}, {D1, S, D2, T1}, {D2, T1, D2, T2}, {0, T2, K1, T2}, {K1, T2, K2, U1}, {K2, U1, K2, U2}};
}

void unit(double v[3]) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) v[k] /= l;
}

void cross(const double u[3], const double v[3], double out[3]) {
  out[0] = u[1] * v[2] - u[2] * v[1];
  out[1] = u[2] * v[0] - u[0] * v[2];
  out[2] = u[0] * v[1] - u[1] * v[0];
}

// A box with its first axis along n (unit) and the other two completing a
// frame.
Box boxAlong(const double n[3], const double c[3], double h0, double h1, double h2) {
  Box b{};
  for (int k = 0; k < 3; ++k) {
    b.c[k] = c[k];
    b.u[0][k] = n[k];
  }
  double pick[3] = {std::fabs(n[0]) < 0.6 ? 1.0 : 0.0, std::fabs(n[0]) < 0.6 ? 0.0 : 1.0, 0.0};
  cross(n, pick, b.u[1]);
  unit(b.u[1]);
  cross(n, b.u[1], b.u[2]);
  b.h[0] = h0;
  b.h[1] = h1;
  b.h[2] = h2;
  return b;
}

Box randomBox(TestRng& rng, const double lo[3], const double hi[3], double hmin, double hmax) {
  double n[3] = {rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)};
  unit(n);
  const double c[3] = {rng.uniform(lo[0], hi[0]), rng.uniform(lo[1], hi[1]), rng.uniform(lo[2], hi[2])};
  Box b = boxAlong(n, c, rng.uniform(hmin, hmax), rng.uniform(hmin, hmax), rng.uniform(hmin, hmax));
  // a random turn about the first axis
  const double t = rng.uniform(0, 2 * kPiHere), ct = std::cos(t), st = std::sin(t);
  double u1[3], u2[3];
  for (int k = 0; k < 3; ++k) {
    u1[k] = ct * b.u[1][k] + st * b.u[2][k];
    u2[k] = -st * b.u[1][k] + ct * b.u[2][k];
  }
  for (int k = 0; k < 3; ++k) {
    b.u[1][k] = u1[k];
    b.u[2][k] = u2[k];
  }
  return b;
}

void tiltedAxis(double tilt, double azimuth, double a[3]) {
  a[0] = std::sin(tilt) * std::cos(azimuth);
  a[1] = std::sin(tilt) * std::sin(azimuth);
  a[2] = std::cos(tilt);
}

struct RefPoint {
  double p[3], a[3];
  bool link;
};

struct Expected {
  int result, count, first;  // first: lowest colliding index, -1 when none
  std::vector<int> kinds;
};

// Cut before the first colliding point, no single point left of several.
Expected expectedOf(const std::vector<RefPoint>& pts, const std::vector<bool>& collides) {
  Expected e{1, int(pts.size()), -1, {}};
  for (size_t i = 0; i < pts.size(); ++i) {
    e.kinds.push_back(pts[i].link ? PATH_KIND_LINK : collides[i] ? PATH_KIND_COLLISION : 0);
    if (collides[i] && e.first < 0) e.first = int(i);
  }
  if (e.first >= 0) {
    e.result = -2;
    e.count = e.first == 1 && pts.size() > 1 ? 0 : e.first;
  }
  return e;
}

class HolderCheckBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(16);  // sixteen slots at the set-up
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
    ref.outline = outlineOf(settings.holderDims);
  }
  void TearDown() override {
    runResetAll();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
  }

  // The boxes as the part's mesh and the tool set-up over it; the reference
  // margin covers the chord tolerance and float rounding at `reach` from the
  // origin.
  void scene(const std::vector<Box>& boxes, double reach) {
    toolAsmResetRun();
    std::vector<outlinebox::Tri> mesh;
    for (const Box& b : boxes) {
      const std::vector<outlinebox::Tri> t = outlinebox::boxTriangles(b);
      mesh.insert(mesh.end(), t.begin(), t.end());
    }
    ASSERT_TRUE(part.load(testsupport::refTrianglesOf(mesh)));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, kTol, 0.7), 1);
    ASSERT_EQ(toolAsmModel()->threads->count, 16);
    ref.boxes = boxes;
    ref.margin = kTol + 1e-6 + 4e-7 * (reach + 300);
    ref.smallest = std::max(0.01, 2 * ref.margin);
  }

  Verdict verdict(const RefPoint& q) { return outlinebox::classify(ref, q.p, q.a, 0.0); }

  ToolPath* makePath(const std::vector<RefPoint>& pts) {
    ToolPath* path = pathCreate(int32_t(pts.size()) + 1, 1);
    for (size_t i = 0; i < pts.size(); ++i) {
      const RefPoint& q = pts[i];
      pathAppend(path, double(i), Vec3{q.p[0], q.p[1], q.p[2]}, pathMakeFlag(q.link ? PATH_KIND_LINK : 0, 0),
                 Vec3{q.a[0], q.a[1], q.a[2]}, 0);
    }
    return path;
  }

  // The check of the path at every thread count, once through
  // holderCollCheckPath and (but under the sanitizers) once through
  // holderCollTestAndCut, against the expected cut; the kept points
  // unchanged, the first colliding point recorded.
  void expectCut(const std::vector<RefPoint>& pts, const Expected& e, int32_t firstResult) {
    const int n = int(pts.size());
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      for (int via = 0; via < (kTestSanitized ? 1 : 2); ++via) {
        SCOPED_TRACE(via == 0 ? "holderCollCheckPath" : "holderCollTestAndCut");
        toolAsmCollideResetRun();
        ToolPath* path = makePath(pts);
        int32_t first = 7;
        const int r = via == 0 ? holderCollCheckPath(&settings, path, 0) : holderCollTestAndCut(path, 0, 0, &first);
        EXPECT_EQ(r, e.result);
        EXPECT_EQ(path->count, e.count);
        if (via == 1) {
          EXPECT_EQ(first, e.first >= 0 ? firstResult : 1);
        }
        for (int i = 0; i < n; ++i) {
          EXPECT_EQ(pathPointKind(path, i), e.kinds[size_t(i)]) << "point " << i;
          const Vec3 &p = path->points[i], &a = path->axes[i];
          const double* want = pts[size_t(i)].p;
          if (std::isfinite(want[0] + want[1] + want[2])) {
            EXPECT_TRUE(p.x == want[0] && p.y == want[1] && p.z == want[2]) << "point " << i << " moved";
          }
          const double* wa = pts[size_t(i)].a;
          if (std::isfinite(wa[0] + wa[1] + wa[2])) {
            EXPECT_TRUE(a.x == wa[0] && a.y == wa[1] && a.z == wa[2]) << "axis " << i << " changed";
          }
        }
        Vec3 last{};
        const int recorded = lastCollPointGet(&last);
        if (e.first >= 0) {
          ASSERT_EQ(recorded, 1);
          const double* want = pts[size_t(e.first)].p;
          EXPECT_TRUE((last.x == want[0] || (std::isnan(last.x) && std::isnan(want[0]))) &&
                      (last.y == want[1] || (std::isnan(last.y) && std::isnan(want[1]))) &&
                      (last.z == want[2] || (std::isnan(last.z) && std::isnan(want[2]))))
              << "the first colliding point recorded";
        } else {
          EXPECT_EQ(recorded, 0);
        }
        pathFree(path);
      }
    }
  }

  // The check with avoid on (each colliding axis tilted in its own vertical
  // plane when that frees it): free points keep their axes, every tilted axis
  // is free by the reference (unless unsure there) and stays in its plane,
  // the points before the cut are free as they stand, the first point left
  // colliding is where the path ends; alike at every thread count.
  void tiltedFree(const std::vector<RefPoint>& pts, const std::vector<bool>& collides, int* sure) {
    const int n = int(pts.size());
    std::vector<double> first;
    for (int threads : kThreads) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      ToolPath* path = makePath(pts);
      const int r = holderCollCheckPath(&settings, path, 1);
      int stuck = -1;
      for (int i = 0; i < n && stuck < 0; ++i)
        if (pathPointKind(path, i) == PATH_KIND_COLLISION) stuck = i;
      EXPECT_EQ(r, stuck >= 0 ? -2 : 1);
      EXPECT_EQ(path->count, stuck < 0 ? n : stuck == 1 && n > 1 ? 0 : stuck);
      std::vector<double> axes;
      for (int i = 0; i < n; ++i) {
        const RefPoint& q = pts[size_t(i)];
        const Vec3& a = path->axes[i];
        axes.insert(axes.end(), {a.x, a.y, a.z});
        const bool same = a.x == q.a[0] && a.y == q.a[1] && a.z == q.a[2];
        if (q.link || !collides[size_t(i)]) {
          EXPECT_TRUE(same) << "a free point keeps its axis " << i;
          EXPECT_NE(pathPointKind(path, i), PATH_KIND_COLLISION) << i;
          continue;
        }
        if (pathPointKind(path, i) == PATH_KIND_COLLISION) {
          EXPECT_TRUE(same) << "a point that stays colliding keeps its axis " << i;
          continue;
        }
        EXPECT_FALSE(same) << i;
        // in the original axis's vertical plane, on its side or vertical
        EXPECT_NEAR(a.x * q.a[1] - a.y * q.a[0], 0, 1e-9) << i;
        EXPECT_GE(a.x * q.a[0] + a.y * q.a[1], -1e-12) << i;
        const double t[3] = {a.x, a.y, a.z};
        const Verdict v = outlinebox::classify(ref, q.p, t, 0.0);
        EXPECT_NE(v, outlinebox::kHits) << "tilted into a collision " << i;
        if (threads == 1 && v == outlinebox::kFree) ++*sure;
      }
      if (first.empty()) first = axes;
      EXPECT_EQ(axes, first) << "alike at every thread count";
      pathFree(path);
    }
  }

  // Random points from `make` until n sure verdicts, the tested points
  // before `first` free and the one at `first` colliding; the colliding
  // flags per point.
  template <class Make>
  std::vector<RefPoint> surePoints(int n, int first, Make make, std::vector<bool>* collides, int* unsureSeen) {
    std::vector<RefPoint> pts;
    collides->clear();
    for (int tries = 0; int(pts.size()) < n && tries < 200 * n; ++tries) {
      const int i = int(pts.size());
      RefPoint q = make(i);
      if (i == first) q.link = false;
      const Verdict v = q.link ? outlinebox::kFree : verdict(q);
      if (v == outlinebox::kUnsure) {
        ++*unsureSeen;
        continue;
      }
      if (!q.link && (i < first ? v != outlinebox::kFree : i == first && v != outlinebox::kHits)) continue;
      pts.push_back(q);
      collides->push_back(!q.link && v == outlinebox::kHits);
    }
    EXPECT_EQ(int(pts.size()), n) << "too many unsure cases";
    return pts;
  }

  fwtest::RecordTap tap{{0}};
  colltest::TestPart part;
  int threadsWere = 1;
  ZMap zmap{};
  PathSettings settings{};
  outlinebox::Scene ref;
};

// The reference itself on cases by hand: a vertical tool at the origin, the
// head's cylinder (radius 60 from 150 to 200) against a face at x = 60 +- d,
// the holder's bottom ring (z = 50, radius 15) over a box top at 50 -+ d; the
// triangle distance on a box.
TEST_F(HolderCheckBoxesTest, ReferenceByHand) {
  ref.margin = 0.002;
  const double p[3] = {0, 0, 0}, up[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  struct Case {
    const char* what;
    Box box;
    Verdict want;
  };
  auto wallAt = [&](double face) {
    const double c[3] = {face + 20, 0, 175};
    return boxAlong(x, c, 20, 100, 100);
  };
  auto floorAt = [&](double top) {
    const double c[3] = {0, 0, top - 20};
    return boxAlong(up, c, 20, 40, 40);
  };
  const double c0[3] = {0, 0, 175};
  const Case cases[] = {
      {"wall 0.005 beyond the head", wallAt(60.005), outlinebox::kFree},
      {"wall 0.005 into the head", wallAt(59.995), outlinebox::kHits},
      {"wall within the margin", wallAt(60.001), outlinebox::kUnsure},
      {"box top 0.005 under the holder", floorAt(49.995), outlinebox::kFree},
      {"box top 0.005 over the holder's bottom", floorAt(50.005), outlinebox::kHits},
      {"a box inside the head, touching nothing", boxAlong(x, c0, 10, 10, 10), outlinebox::kHits},
      {"a box over the head's open top, reaching 0.005 in", floorAt(200.005), outlinebox::kHits},
      {"a box 0.005 over the head's open top", Box{{0, 0, 220.005}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {20, 20, 20}},
       outlinebox::kFree},
      {"a box corner within the margin of the head's top",
       Box{{0, 0, 220.001}, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {20, 20, 20}}, outlinebox::kUnsure},
      {"the whole outline inside one box", boxAlong(x, c0, 300, 300, 300), outlinebox::kUnsure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ref.boxes = {c.box};
    EXPECT_EQ(outlinebox::classify(ref, p, up, 0.0), c.want);
  }
  // Moved along the axis: a box top at 49.995 is 0.005 over the holder's
  // bottom moved down by 0.01, 9.995 under it moved up by 10.
  ref.boxes = {floorAt(49.995)};
  EXPECT_EQ(outlinebox::classify(ref, p, up, -0.01), outlinebox::kHits);
  EXPECT_EQ(outlinebox::classify(ref, p, up, 10.0), outlinebox::kFree);
  const Box b = boxAlong(x, c0, 1, 2, 3);
  const double inside[3] = {0.5, 0, 175}, beyond[3] = {4, 5, 175}, corner[3] = {3, 4, 181};
  EXPECT_NEAR(outlinebox::boxSignedDistance(b, inside), -0.5, 1e-12);
  // half sizes 1 along x, 2 along z, 3 along y
  EXPECT_NEAR(outlinebox::boxSignedDistance(b, beyond), std::sqrt(9.0 + 4), 1e-12);
  EXPECT_NEAR(outlinebox::boxSignedDistance(b, corner), std::sqrt(4.0 + 1 + 16), 1e-12);
}

// Random tilted-axis paths among turned boxes, near the origin and far out,
// of lengths that no team divides evenly, the first collision anywhere (or
// none): the cut at any thread count.
TEST_F(HolderCheckBoxesTest, RandomPathsAmongTurnedBoxes) {
  TestRng rng(41041);
  int cuts = 0, clear = 0, unsure = 0, total = 0, late = 0, tiltedSure = 0;
  const double offsets[][3] = {{0, 0, 0}, {1e5, -2e5, 5e4}, {-3e6, 1e6, 2e6}};
  const int lengths[] = {13, 27, 41};
  for (const auto& off : offsets) {
    const double reach = std::fabs(off[0]) + std::fabs(off[1]) + std::fabs(off[2]);
    SCOPED_TRACE(reach);
    for (int trial = 0; trial < testSize(3, 1); ++trial) {
      SCOPED_TRACE(trial);
      std::vector<Box> boxes;
      const double lo[3] = {off[0] - 200, off[1] - 200, off[2] + 40}, hi[3] = {off[0] + 200, off[1] + 200, off[2] + 260};
      for (int k = 0; k < 3; ++k) boxes.push_back(randomBox(rng, lo, hi, 4, 25));
      scene(boxes, reach);
      const int n = lengths[trial];
      // none, next to last, anywhere
      const int firsts[3] = {n, n - 2, int(rng.uniform(0, n))};
      const int first = firsts[(trial + int(&off - offsets)) % 3];
      auto make = [&](int i) {
        RefPoint q{};
        q.p[0] = off[0] + rng.uniform(-120, 120);
        q.p[1] = off[1] + rng.uniform(-120, 120);
        q.p[2] = off[2] + rng.uniform(-20, 20);
        tiltedAxis(rng.uniform(0, 0.6), rng.uniform(0, 2 * kPiHere), q.a);
        q.link = i % 7 == 4;
        return q;
      };
      std::vector<bool> collides;
      const std::vector<RefPoint> pts = surePoints(n, first, make, &collides, &unsure);
      const Expected e = expectedOf(pts, collides);
      ASSERT_EQ(e.first, first < n ? first : -1);
      (e.result == -2 ? cuts : clear) += 1;
      late += e.first > n / 2;
      ++total;
      expectCut(pts, e, kAsmCommon);
      // Colliding points (and a free one) to be tilted free, in one scene
      // near the origin and one far out.
      if (trial != 0 || reach > (kTestSanitized ? 0 : 1e6)) continue;
      std::vector<RefPoint> hit;
      std::vector<bool> hitFlags;
      for (int tries = 0; hit.size() < 8 && tries < 400; ++tries) {
        RefPoint q = make(1);
        const Verdict v = verdict(q);
        if (v == outlinebox::kUnsure || (v == outlinebox::kFree && !hit.empty())) continue;
        hit.push_back(q);
        hitFlags.push_back(v == outlinebox::kHits);
      }
      tiltedFree(hit, hitFlags, &tiltedSure);
    }
  }
  EXPECT_GT(tiltedSure, testSize(3, 1));
  EXPECT_GT(cuts, testSize(3, 1));
  EXPECT_GT(clear, 0);
  EXPECT_GT(late, 0);
  EXPECT_LT(unsure, 20 * total);
}

// Near-degenerate families, each a short path whose verdicts the reference
// settles: a box face almost parallel to a tilted axis just beside the
// head's cylinder; the holder's bottom ring just over or just under a box
// top, the box turned by a hair; the holder's cylinder beside a small box;
// coincident points; paths of one and two points; nearly vertical axes.
TEST_F(HolderCheckBoxesTest, NearDegenerateFamilies) {
  TestRng rng(20261219);
  const double gaps[] = {-1.5, -0.05, -0.006, 0.006, 0.05, 1.5};  // + beyond, - into the outline
  const double hairs[] = {1e-9, 1e-3, 0, 1e-6};
  int hits = 0, frees = 0;
  auto count = [&](const std::vector<bool>& c) {
    for (bool b : c) (b ? hits : frees) += 1;
  };

  // A face beside the head's cylinder, its normal perpendicular to the axis
  // but for a hair; the point moves along the normal by the gaps.
  for (int h = 0; h < testSize(4, 2); ++h) {
    const double hair = hairs[h];
    SCOPED_TRACE(hair);
    double a[3];
    tiltedAxis(rng.uniform(0.05, 0.6), rng.uniform(0, 2 * kPiHere), a);
    double side[3] = {-a[1], a[0], 0}, n[3];
    unit(side);
    for (int k = 0; k < 3; ++k) n[k] = std::cos(hair) * side[k] + std::sin(hair) * a[k];
    // the face 60 along n from the axis at the head's middle height
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = 175 * a[k] + (60 + 20) * n[k];
    scene({boxAlong(n, c, 20, 120, 120)}, 300);
    const double face = 175 * (n[0] * a[0] + n[1] * a[1] + n[2] * a[2]) + 60;
    std::vector<RefPoint> pts;
    for (double g : gaps) {
      RefPoint q{};
      // with the tip at 0 the head's rims reach z (n.a) + 60 |n x a| along n
      const double na = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
      const double reach = std::max(150 * na, 200 * na) + 60 * std::sqrt(std::max(0.0, 1 - na * na));
      for (int k = 0; k < 3; ++k) q.p[k] = (face - reach - g) * n[k];
      for (int k = 0; k < 3; ++k) q.a[k] = a[k];
      pts.push_back(q);
    }
    std::vector<bool> collides;
    for (const RefPoint& q : pts) {
      const Verdict v = verdict(q);
      ASSERT_NE(v, outlinebox::kUnsure);
      collides.push_back(v == outlinebox::kHits);
    }
    EXPECT_EQ(collides, (std::vector<bool>{true, true, true, false, false, false}));
    count(collides);
    // free points first, then the colliding ones from the deepest
    const std::vector<RefPoint> order = {pts[5], pts[4], pts[3], pts[2], pts[1], pts[0]};
    const std::vector<bool> oc = {false, false, false, true, true, true};
    expectCut(order, expectedOf(order, oc), kAsmCommon);
  }

  // The holder's bottom ring over a box top (turned by a hair about a
  // horizontal line of the face), the box wide enough for the holder's cone.
  for (int h = 0; h < testSize(4, 2); ++h) {
    const double hair = hairs[h];
    SCOPED_TRACE(hair);
    double a[3];
    tiltedAxis(rng.uniform(0, 0.6), rng.uniform(0, 2 * kPiHere), a);
    double side[3] = {-a[1], a[0], 0};
    if (std::hypot(side[0], side[1]) < 1e-9) side[0] = 1;
    unit(side);
    double n[3];
    cross(side, a, n);
    for (int k = 0; k < 3; ++k) n[k] = std::cos(hair) * a[k] + std::sin(hair) * n[k];
    double c[3];
    for (int k = 0; k < 3; ++k) c[k] = (50 - 10) * n[k];  // the top face at 50 along n
    scene({boxAlong(n, c, 10, 25, 25)}, 300);
    std::vector<RefPoint> pts;
    std::vector<bool> collides;
    for (double g : gaps) {
      RefPoint q{};
      // the ring's lowest point along n: 50 (n.a) - 15 |n x a|
      const double na = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
      const double low = 50 * na - 15 * std::sqrt(std::max(0.0, 1 - na * na));
      for (int k = 0; k < 3; ++k) q.p[k] = (50 - low + g) * n[k];
      for (int k = 0; k < 3; ++k) q.a[k] = a[k];
      const Verdict v = verdict(q);
      ASSERT_NE(v, outlinebox::kUnsure) << g;
      pts.push_back(q);
      collides.push_back(v == outlinebox::kHits);
    }
    EXPECT_EQ(collides, (std::vector<bool>{true, true, true, false, false, false}));
    count(collides);
    const std::vector<RefPoint> order = {pts[3], pts[4], pts[5], pts[3], pts[2], pts[5]};
    const std::vector<bool> oc = {false, false, false, false, true, false};
    expectCut(order, expectedOf(order, oc), kAsmCommon);
  }

  // A small box beside the holder's cylinder (radius 20 from 70 to 100),
  // clear of the cone below and the head above; coincident points, the same
  // point a hair apart, paths of one and two points.
  {
    const double x[3] = {1, 0, 0}, up[3] = {0, 0, 1};
    const double c[3] = {25, 0, 85};
    scene({boxAlong(x, c, 5, 5, 10)}, 300);
    auto at = [&](double gap) {
      RefPoint q{};
      q.p[0] = -gap;
      for (int k = 0; k < 3; ++k) q.a[k] = up[k];
      return q;
    };
    const RefPoint F = at(0.006), H = at(-0.006), Fh = [&] {
      RefPoint q = at(0.006);
      q.p[1] = 1e-13;
      return q;
    }();
    ASSERT_EQ(verdict(F), outlinebox::kFree);
    ASSERT_EQ(verdict(Fh), outlinebox::kFree);
    ASSERT_EQ(verdict(H), outlinebox::kHits);
    RefPoint L = H;
    L.link = true;
    struct Case {
      const char* what;
      std::vector<RefPoint> pts;
      std::vector<bool> collides;
    };
    const Case cases[] = {
        {"coincident free points, then coincident colliding ones", {F, F, Fh, F, H, H, H}, {0, 0, 0, 0, 1, 1, 1}},
        {"a single free point", {F}, {0}},
        {"a single colliding point", {H}, {1}},
        {"two points, the second collides", {F, H}, {0, 1}},
        {"two points, the first collides", {H, F}, {1, 0}},
        {"two coincident colliding points", {H, H}, {1, 1}},
        {"a colliding link point and a free one", {L, F}, {0, 0}},
        {"a colliding link point before a colliding one", {F, L, F, H}, {0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      count(k.collides);
      expectCut(k.pts, expectedOf(k.pts, k.collides), kAsmCommon);
    }

    // Nearly vertical axes against the same box: the frame's fallback near
    // the vertical.
    std::vector<RefPoint> pts;
    std::vector<bool> collides;
    for (double tilt : {0.0, 1e-300, 1e-12, 1e-9, 1e-6, 9.99e-6, 1.001e-5, 1e-4}) {
      for (double gap : {0.006, -0.006}) {
        RefPoint q = at(gap);
        tiltedAxis(tilt, rng.uniform(0, 2 * kPiHere), q.a);
        const Verdict v = verdict(q);
        ASSERT_NE(v, outlinebox::kUnsure) << tilt;
        if (tilt < 1e-4) {
          EXPECT_EQ(v == outlinebox::kHits, gap < 0) << tilt;
        }
        pts.push_back(q);
        collides.push_back(v == outlinebox::kHits);
      }
    }
    // each alone, then the free ones as one path
    for (size_t i = 0; i < pts.size(); ++i) {
      SCOPED_TRACE(i);
      expectCut({pts[i]}, expectedOf({pts[i]}, {collides[i]}), kAsmCommon);
    }
    std::vector<RefPoint> frees1;
    for (size_t i = 0; i < pts.size(); ++i)
      if (!collides[i]) frees1.push_back(pts[i]);
    frees1.push_back(pts[1]);
    std::vector<bool> fc(frees1.size(), false);
    fc.back() = true;
    expectCut(frees1, expectedOf(frees1, fc), kAsmCommon);

    // Tiny coordinates: the same points a denormal apart.
    RefPoint T = F, U = H;
    T.p[1] = 4e-320;
    T.p[2] = -1e-300;
    U.p[1] = -4e-320;
    ASSERT_EQ(verdict(T), outlinebox::kFree);
    ASSERT_EQ(verdict(U), outlinebox::kHits);
    expectCut({F, T, F, T, U}, expectedOf({F, T, F, T, U}, {0, 0, 0, 0, 1}), kAsmCommon);

    // Touching within the chord tolerance either side: the mesh decides,
    // alike at every thread count, and a collision cuts there.
    for (double gap : {0.0, 5e-4, -5e-4, 1e-3, -1e-3}) {
      SCOPED_TRACE(gap);
      const std::vector<RefPoint> touch = {F, F, F, at(gap), F};
      int got = 0;
      for (int threads : kThreads) {
        omp_set_num_threads(threads);
        ToolPath* path = makePath(touch);
        const int r = holderCollCheckPath(&settings, path, 0);
        if (threads == 1) got = r;
        EXPECT_EQ(r, got);
        EXPECT_EQ(path->count, r == -2 ? 3 : 5);
        EXPECT_EQ(pathPointKind(path, 3), r == -2 ? PATH_KIND_COLLISION : 0);
        pathFree(path);
      }
    }
  }
  EXPECT_GT(hits, 20);
  EXPECT_GT(frees, 20);
}

// A point or axis that is not finite cannot be placed: it counts as a
// collision (never clear), and the path is cut before it.
TEST_F(HolderCheckBoxesTest, NotFiniteIsNotClear) {
  const double x[3] = {1, 0, 0};
  const double c[3] = {500, 0, 0};
  scene({boxAlong(x, c, 5, 5, 5)}, 600);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  RefPoint F{{0, 0, 0}, {0, 0, 1}, false};
  ASSERT_EQ(verdict(F), outlinebox::kFree);
  RefPoint nanAxis = F, nanPoint = F, infPoint = F, nanX = F;
  nanAxis.a[0] = nan;
  nanPoint.p[2] = nan;
  infPoint.p[1] = -inf;
  nanX.a[0] = nan;
  nanX.a[1] = nan;
  nanX.a[2] = nan;
  for (const RefPoint& bad : {nanAxis, nanPoint, infPoint, nanX}) {
    for (const std::vector<RefPoint>& pts :
         {std::vector<RefPoint>{bad}, std::vector<RefPoint>{F, F, bad, F}, std::vector<RefPoint>{F, bad}}) {
      std::vector<bool> collides(pts.size(), false);
      for (size_t i = 0; i < pts.size(); ++i) {
        const RefPoint& q = pts[i];
        collides[i] = !std::isfinite(q.p[0] + q.p[1] + q.p[2] + q.a[0] + q.a[1] + q.a[2]);
      }
      expectCut(pts, expectedOf(pts, collides), kAsmDegenerate);
    }
  }
  // Tilting cannot free such a point, nor can the optimiser.
  for (int32_t feed : {0, 1}) {
    SCOPED_TRACE(feed);
    for (const RefPoint& bad : {nanAxis, nanPoint, infPoint}) {
      holderCollSetToolLenOpt(feed);
      if (feed) {
        ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), 1, 1, 1, 0), 1);
      }
      for (int threads : kThreads) {
        omp_set_num_threads(threads);
        ToolPath* path = makePath({F, F, F, bad});
        EXPECT_EQ(holderCollCheckPath(&settings, path, 1), -2);
        EXPECT_EQ(path->count, 3);
        EXPECT_EQ(pathPointKind(path, 3), PATH_KIND_COLLISION);
        pathFree(path);
      }
    }
  }
}

// With the optimiser fed, the lengths and the cut follow the sequential
// mirror of the optimiser over the reference's shifted tests, in point
// order, at any thread count: shortening over a box under the holder,
// lengthening past a box top, both.
TEST_F(HolderCheckBoxesTest, OptimiserInPointOrder) {
  TestRng rng(5106);
  struct Variant {
    const char* what;
    bool reduce, extend;
    double step, clearance;
  };
  const Variant variants[] = {
      {"shortening", true, false, 1, 0},
      {"lengthening", false, true, 1, -40},
      {"both, step 0.5", true, true, 0.5, -45},
  };
  int reduced = 0, extended = 0, cuts = 0, unsure = 0;
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.what);
    for (int trial = 0; trial < testSize(2, 1); ++trial) {
      SCOPED_TRACE(trial);
      // A shelf under the holder (top at z 0, turned a little), a turned box
      // higher up; tips 30 to 55 under the shelf top.
      double up[3] = {rng.uniform(-0.1, 0.1), rng.uniform(-0.1, 0.1), 1};
      unit(up);
      const double c[3] = {0, 0, -20};
      const double lo[3] = {-150, -150, 150}, hi[3] = {150, 150, 260};
      scene({boxAlong(up, c, 20, 300, 300), randomBox(rng, lo, hi, 5, 30)}, 400);
      outlinebox::Optimiser o;
      o.reduce = v.reduce;
      o.extend = v.extend;
      o.step = v.step;
      o.clearance = v.clearance;
      if (v.reduce) o.bestReduce = -int(std::trunc(30 / v.step));  // stick-out 50 - tip 20
      const int startReduce = o.bestReduce;
      std::vector<RefPoint> pts;
      std::vector<bool> collides;
      const int n = int(testSize(12, 8));
      for (int tries = 0; int(pts.size()) < n && tries < 40 * n; ++tries) {
        RefPoint q{};
        q.p[0] = rng.uniform(-60, 60);
        q.p[1] = rng.uniform(-60, 60);
        q.p[2] = rng.uniform(-55, -30) + (pts.size() % 5 == 2 ? 40 : 0);
        tiltedAxis(pts.size() % 4 == 1 ? 0 : rng.uniform(0, 0.4), rng.uniform(0, 2 * kPiHere), q.a);
        q.link = pts.size() % 9 == 6;
        if (q.link) {
          pts.push_back(q);
          collides.push_back(false);
          continue;
        }
        const Verdict at0 = verdict(q);
        if (at0 == outlinebox::kUnsure) {
          ++unsure;
          continue;
        }
        outlinebox::Optimiser next = o;
        bool doubt = false;
        const bool fed = outlinebox::feed(ref, &next, q.p, q.a, at0 == outlinebox::kHits, &doubt);
        if (doubt) {
          ++unsure;
          continue;
        }
        o = next;
        pts.push_back(q);
        collides.push_back(!fed);
      }
      ASSERT_EQ(int(pts.size()), n);
      const Expected e = expectedOf(pts, collides);
      cuts += e.result == -2;
      reduced += o.bestReduce != startReduce && o.bestReduce != 0;
      extended += o.bestExtend > 0;
      holderCollSetToolLenOpt(1);
      for (int threads : kThreads) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        ASSERT_EQ(toolLenOptCreate(testsupport::ballToolDims(), v.reduce, v.extend, v.step, v.clearance), 1);
        toolAsmCollideResetRun();
        ToolPath* path = makePath(pts);
        EXPECT_EQ(holderCollCheckPath(&settings, path, 0), e.result);
        EXPECT_EQ(path->count, e.count);
        for (int i = 0; i < n; ++i) EXPECT_EQ(pathPointKind(path, i), e.kinds[size_t(i)]) << i;
        const ToolLenOptimizer* got = toolLenOptCurrent();
        EXPECT_EQ(got->bestReduce, o.bestReduce);
        EXPECT_EQ(got->bestExtend, o.bestExtend);
        EXPECT_EQ(got->seenHolder != 0, o.seenHolder);
        Vec3 last{};
        EXPECT_EQ(lastCollPointGet(&last), e.first >= 0 ? 1 : 0);
        if (e.first >= 0) {
          EXPECT_EQ(last.x, pts[size_t(e.first)].p[0]);
        }
        pathFree(path);
      }
    }
  }
  EXPECT_GT(reduced, 0);
  EXPECT_GT(extended, 0);
  EXPECT_LT(unsure, 200);
  (void)cuts;
}

}  // namespace
