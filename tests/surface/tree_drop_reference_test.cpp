// Drops along -Z and vertical lifts on models with a box tree, against an
// independent brute force over every triangle (tests/support/tip_drop_reference):
// random meshes with the families where culling and contact code go wrong
// (vertical walls and walls a hair off vertical, edges along Z, faces a hair
// off level, zero-area triangles, triangles far larger and far smaller than
// the tool, repeated triangles), queries right over corners and edges, far
// from the origin and near it with tiny triangles, and meshes holding a
// triangle with a NaN or infinite corner.
#include "surface/lift_path.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"
#include "surface/tool_lift.h"

#include "framework/mem.h"
#include "model_fixture.h"
#include "support/rng.h"
#include "support/tip_drop_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using surftest::ModelHolder;

// ---- the reference itself on cases worked out by hand ---------------------------

TEST(TipDropReference, HandCases) {
  using tipdrop::Cutter;
  using tipdrop::Tri3;
  const Tri3 level{{{-50, -50, 2}, {50, -50, 2}, {0, 60, 2}}};
  const Tri3 point{{{0.6, 0, 1}, {0.6, 0, 1}, {0.6, 0, 1}}};
  // Plane z = x (45 degrees) over a large triangle.
  const Tri3 slope{{{-40, -40, -40}, {40, -40, 40}, {0, 40, 0}}};
  const double s = std::sqrt(0.5);
  struct Case {
    const char* name;
    Cutter c;
    Tri3 t;
    double x, y, tip;
  };
  const Case cases[] = {
      {"ball on a level face", {1, 1}, level, 3, 4, 2},
      {"flat on a level face", {1, 0}, level, 3, 4, 2},
      {"torus on a level face", {1, 0.3}, level, 3, 4, 2},
      // A point 0.6 off the axis: ball sqrt(1 - 0.36) - 1 above it.
      {"ball on a point", {1, 1}, point, 0, 0, 1 + 0.8 - 1},
      {"flat on a point", {1, 0}, point, 0, 0, 1},
      // Torus R 1, r 0.5: on the corner, e = 0.1, sqrt(0.25 - 0.01) - 0.5.
      {"torus on a point", {1, 0.5}, point, 0, 0, 1 + std::sqrt(0.24) - 0.5},
      {"torus flat part on a point", {1, 0.3}, point, 0, 0, 1},
      // Plane z = x: the ball centre sits R sqrt 2 above it, the tip R below.
      {"ball on a slope", {1, 1}, slope, 2, 3, 2 + std::sqrt(2.0) - 1},
      // Flat end: the uphill rim point at x + R.
      {"flat on a slope", {1, 0}, slope, 2, 3, 3},
      // Torus: uphill circle point at x + (R - r), then r along -n.
      {"torus on a slope", {1, 0.4}, slope, 2, 3, 2 + 0.6 + 0.4 * s + 0.4 * s - 0.4},
  };
  for (const Case& k : cases) {
    double h = 0;
    ASSERT_TRUE(tipdrop::triangleTip(k.c, k.x, k.y, k.t, &h)) << k.name;
    EXPECT_NEAR(h, k.tip, 1e-12) << k.name;
  }
  double h;
  EXPECT_FALSE(tipdrop::triangleTip({0.5, 0.5}, 0, 0, point, &h));  // 0.6 away: out of reach
  const Tri3 nan{{{0, 0, 0}, {1, 0, NAN}, {0, 1, 0}}};
  EXPECT_FALSE(tipdrop::triangleTip({1, 1}, 0, 0, nan, &h));
}

// Dense samples of random triangles never rise above the reference and come
// within the samples' own spacing of it.
TEST(TipDropReference, AgreesWithDenseSamples) {
  TestRng rng(77);
  int checked = 0;
  for (int k = 0; k < 300; ++k) {
    tipdrop::Tri3 t;
    for (auto& p : t.p) p = {rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-1, 1)};
    if (k % 3 == 1) t.p[2] = {t.p[0].x + 1e-7, t.p[0].y, t.p[0].z + 2};  // nearly vertical
    const int kind = k % 3;
    const tipdrop::Cutter c = kind == 0 ? tipdrop::Cutter{1, 1} : kind == 1 ? tipdrop::Cutter{1, 0} : tipdrop::Cutter{1, 0.35};
    double ref;
    if (!tipdrop::triangleTip(c, 0, 0, t, &ref)) continue;
    double best = -1e300;
    const int n = 250;
    for (int i = 0; i <= n; ++i)
      for (int j = 0; i + j <= n; ++j) {
        const double a = double(i) / n, b = double(j) / n, w = 1 - a - b;
        const double x = a * t.p[0].x + b * t.p[1].x + w * t.p[2].x, y = a * t.p[0].y + b * t.p[1].y + w * t.p[2].y;
        const double z = a * t.p[0].z + b * t.p[1].z + w * t.p[2].z;
        const double d = std::hypot(x, y);
        if (d > c.R) continue;
        const double e = std::max(0.0, d - (c.R - c.r));
        best = std::max(best, z + std::sqrt(std::max(0.0, c.r * c.r - e * e)) - c.r);
      }
    EXPECT_LE(best, ref + 1e-12) << k;
    if (best > -1e300) {
      // Samples lie within 4 / n of any point (triangle sides up to ~6): the
      // height moves by at most the slope times that, plus the rim's root.
      EXPECT_GE(best, ref - 0.2) << k;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

// ---- meshes ----------------------------------------------------------------------------

Vec3 v3(double x, double y, double z) { return Vec3{x, y, z}; }

// A mesh of `n` triangles over [0, 10]^2, heights 0 to 5, times `scale` plus
// `offset` on every coordinate.
std::vector<Triangle3> mesh(uint64_t seed, int n, double scale, double offset) {
  TestRng rng(seed);
  std::vector<Triangle3> out;
  auto add = [&](Vec3 a, Vec3 b, Vec3 c) {
    Triangle3 t{{a, b, c}};
    for (Vec3& p : t.p) p = vec3Add(vec3Scale(scale, p), v3(offset, offset, offset));
    out.push_back(t);
  };
  auto pt = [&]() { return v3(rng.uniform(0, 10), rng.uniform(0, 10), rng.uniform(0, 5)); };
  auto dir = [&]() {
    double a = rng.uniform(0, 2 * M_PI);
    return v3(std::cos(a), std::sin(a), 0);
  };
  while (int(out.size()) < n) {
    const Vec3 c = pt();
    const double s = rng.uniform(0.3, 2.5);
    switch (rng.next() % 10) {
      case 0:
        add(c, vec3Add(c, v3(rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s))),
            vec3Add(c, v3(rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s))));
        break;
      case 1: {  // a vertical wall
        const Vec3 w = vec3Scale(s, dir());
        add(c, vec3Add(c, w), vec3Add(c, v3(0.3 * w.x, 0.3 * w.y, s)));
        break;
      }
      case 2: {  // a wall a hair off vertical
        const Vec3 w = vec3Scale(s, dir()), h = vec3Scale(rng.uniform(1e-10, 1e-5), dir());
        add(c, vec3Add(c, w), vec3Add(c, vec3Add(v3(0, 0, s), h)));
        break;
      }
      case 3: {  // an edge along Z
        const Vec3 w = vec3Scale(s, dir());
        add(c, vec3Add(c, v3(0, 0, s)), vec3Add(c, vec3Add(w, v3(0, 0, rng.uniform(-s, s)))));
        break;
      }
      case 4: {  // a face a hair off level
        const Vec3 u = vec3Scale(s, dir()), w = vec3Scale(s, dir());
        add(c, vec3Add(c, vec3Add(u, v3(0, 0, rng.uniform(-1e-8, 1e-8)))), vec3Add(c, w));
        break;
      }
      case 5: {  // zero area: a point, a segment, three points in a row
        const Vec3 w = v3(rng.uniform(-s, s), rng.uniform(-s, s), rng.uniform(-s, s));
        const int form = int(rng.next() % 3);
        if (form == 0) add(c, c, c);
        if (form == 1) add(c, c, vec3Add(c, w));
        if (form == 2) add(c, vec3Add(c, w), vec3Add(c, vec3Scale(2.0, w)));
        break;
      }
      case 6: {  // far larger than the tool, gently tilted
        const Vec3 b = v3(rng.uniform(-1, 1), rng.uniform(-1, 1), 0);
        auto z = [&](double x, double y) { return c.z + 0.02 * (b.x * x + b.y * y); };
        add(v3(-40, -40, z(-40, -40)), v3(50, -40, z(50, -40)), v3(5, 50, z(5, 50)));
        break;
      }
      case 7: {  // far smaller than the tool
        const double t = rng.uniform(1e-7, 1e-4);
        add(c, vec3Add(c, v3(t, 0, t)), vec3Add(c, v3(0, t, -t)));
        break;
      }
      case 8: {  // the same triangle twice
        const Vec3 u = vec3Add(c, v3(s, 0, rng.uniform(-s, s))), w = vec3Add(c, v3(0, s, rng.uniform(-s, s)));
        add(c, u, w);
        add(c, u, w);
        break;
      }
      default: {  // a steep face
        const Vec3 w = vec3Scale(s, dir());
        add(c, vec3Add(c, w), vec3Add(c, v3(rng.uniform(-0.05, 0.05), rng.uniform(-0.05, 0.05), 3 * s)));
        break;
      }
    }
  }
  return out;
}

std::vector<tipdrop::Tri3> refOf(const std::vector<Triangle3>& tris) {
  std::vector<tipdrop::Tri3> out;
  for (const Triangle3& t : tris) {
    tipdrop::Tri3 r;
    for (int k = 0; k < 3; ++k) r.p[k] = {t.p[k].x, t.p[k].y, t.p[k].z};
    out.push_back(r);
  }
  return out;
}

void fill(ModelHolder& m, int32_t kind, const std::vector<Triangle3>& tris) {
  const std::vector<Triangle3> sorted = surftest::sortedByTheModelSort(tris);  // non-finite tops last
  if (kind == kSurfKindTriangles) {
    surftest::fillTriangles(m.m, sorted, true);
  } else {
    std::vector<QuadFacet> facets;
    for (const Triangle3& t : sorted) facets.push_back(quadFacetFromTriangle(t, 0));
    surftest::fillFacets(m.m, facets);
  }
}

struct ToolCase {
  const char* name;
  int16_t type;
  double R, r;       // r as the reference takes it (R for the ball)
  double tolerance;  // relative to max(1, |height|)
};
const ToolCase kTools[] = {
    {"ball", kToolBall, 0.7, 0.7, 1e-9}, {"flat", kToolFlat, 0.9, 0.0, 1e-9}, {"torus", kToolTorus, 1.1, 0.3, 1e-6}};

double refOffset(const ToolCase& t) { return t.type == kToolFlat ? 0.0 : t.r; }

struct Family {
  const char* name;
  double scale, offset;
  bool poisoned;  // holds triangles with a NaN and an infinite corner
};
const Family kFamilies[] = {
    {"unit", 1.0, 0.0, false}, {"far", 1.0, 1e6, false}, {"poisoned", 1.0, 0.0, true}, {"tiny", 1e-6, 0.0, false}};

struct Node {
  double x, y;
};

// Query positions: a coarse grid, and right over corners and edge points.
std::vector<Node> nodesOf(const std::vector<Triangle3>& tris, const Family& f, TestRng& rng) {
  std::vector<Node> out;
  const double lo = f.offset - 1.0 * std::max(f.scale, 1e-3), hi = f.offset + 11.0 * std::max(f.scale, 1e-3);
  const int n = 7;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= n; ++j) out.push_back({lo + (hi - lo) * i / n, lo + (hi - lo) * j / n});
  for (int k = 0; k < 50; ++k) {
    const Triangle3& t = tris[rng.next() % tris.size()];
    const int a = int(rng.next() % 3), b = (a + 1) % 3;
    if (!std::isfinite(t.p[a].x + t.p[a].y + t.p[b].x + t.p[b].y)) continue;
    if (k % 2)
      out.push_back({t.p[a].x, t.p[a].y});
    else {
      const double w = rng.uniform(0, 1);
      out.push_back({t.p[a].x + w * (t.p[b].x - t.p[a].x), t.p[a].y + w * (t.p[b].y - t.p[a].y)});
    }
  }
  return out;
}

// The reference bracket of a node: contacts within 2e-7 of the rim
// may count either way.
tipdrop::Bracket bracketAt(const ToolCase& tc, const Node& n, const std::vector<tipdrop::Tri3>& ref) {
  return tipdrop::meshTipBracket({tc.R, tc.r}, n.x, n.y, ref, 2e-7);
}

TEST(TreeDropReference, DropsAndVerticalLiftsMatchTheBruteForce) {
  int drops = 0, lifts = 0, rimNodes = 0;
  double worstDrop[3] = {0, 0, 0}, worstLift[3] = {0, 0, 0};
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements})
    for (const Family& f : kFamilies)
      for (const ToolCase& tc : kTools) {
        const uint64_t seed = 5000 + 100 * uint64_t(kind) + 10 * uint64_t(&f - kFamilies) + uint64_t(&tc - kTools);
        TestRng rng(seed);
        std::vector<Triangle3> tris = mesh(seed, 110, f.scale, f.offset);
        if (f.poisoned) {
          tris.push_back(Triangle3{{v3(4, 4, 3), v3(6, 4, NAN), v3(5, 6, 3)}});
          tris.push_back(Triangle3{{v3(2, 7, 3), v3(3, 7, INFINITY), v3(2, 8, 3)}});
          tris.push_back(Triangle3{{v3(NAN, NAN, NAN), v3(1, 1, 1), v3(2, 1, 1)}});
        }
        const std::vector<tipdrop::Tri3> ref = refOf(tris);
        ModelHolder m(kind);
        fill(m, kind, tris);
        *m->tool = ToolShape{};
        m->tool->type = tc.type;
        m->tool->radius = tc.R;
        m->tool->cornerRadius = tc.type == kToolFlat ? 0.0 : tc.r;
        ASSERT_EQ(surfModelBuildGrids(m.m), 1);
        ASSERT_NE(m->tree, nullptr);
        const std::string label = std::string(f.name) + " kind " + std::to_string(kind) + " " + tc.name;
        for (const Node& n : nodesOf(tris, f, rng)) {
          const tipdrop::Bracket b = bracketAt(tc, n, ref);
          // The drop.
          Vec3 p{n.x, n.y, 0.0}, contact{0, 0, 0};
          int32_t touched = 0;
          const int r = surfModelDropPointMain(m.m, &p, &contact, &touched);
          ++drops;
          if (!b.foundHigh) {
            EXPECT_FALSE(r > 0 && touched > 0) << label << " at " << n.x << " " << n.y << ": touched nothing";
            continue;
          }
          const double mag = std::max(1.0, std::fabs(b.high));
          const double tol = tc.tolerance * mag;
          const double lowEnd = b.foundLow ? b.low : -std::numeric_limits<double>::infinity();
          // A smaller tool never rests higher: a check of the reference.
          ASSERT_LE(lowEnd, b.high + 1e-12 * mag) << label << " reference at " << n.x << " " << n.y;
          rimNodes += !(b.high - lowEnd <= tol);
          if (r > 0 && touched > 0) {
            const double tip = p.z - refOffset(tc);
            EXPECT_LE(tip, b.high + tol) << label << " drop at " << n.x << " " << n.y << " above by " << tip - b.high;
            EXPECT_GE(tip, lowEnd - tol) << label << " drop at " << n.x << " " << n.y << " below by " << lowEnd - tip;
            if (b.foundLow) worstDrop[&tc - kTools] = std::max(worstDrop[&tc - kTools], std::max(tip - b.high, lowEnd - tip) / mag);
          } else {
            EXPECT_FALSE(b.foundLow) << label << " drop at " << n.x << " " << n.y << " touched nothing, reference "
                                     << b.low;
          }
          if (!b.foundLow) continue;
          // Vertical lifts from below the resting height (the tree picks the
          // candidates) and from above it.
          for (double L : {2.5, 0.3, 1e-3, -0.5}) {
            const Vec3 at{n.x, n.y, b.low + refOffset(tc) - L};
            double lift = -1;
            Vec3 c{0, 0, 0};
            const int lr = surfModelMaxLift(m.m, nullptr, 0, at, Vec3{0, 0, -1}, 100.0, &lift, &c);
            ++lifts;
            const double want = std::max(0.0, L), spread = b.high - b.low;
            if (want >= 1e-5 + spread + tol) {
              EXPECT_EQ(lr, 1) << label << " lift " << L << " at " << n.x << " " << n.y;
              EXPECT_GE(lift, want - tol) << label << " lift " << L << " at " << n.x << " " << n.y;
              EXPECT_LE(lift, want + spread + tol) << label << " lift " << L << " at " << n.x << " " << n.y;
              worstLift[&tc - kTools] = std::max(worstLift[&tc - kTools], std::max(want - lift, lift - want - spread) / mag);
            } else if (L < 0 && spread < 0.4) {
              EXPECT_EQ(lr, 0) << label << " lift from above at " << n.x << " " << n.y << ": " << lift;
            }
          }
        }
      }
  EXPECT_GT(drops, 2000);
  EXPECT_LE(rimNodes, drops / 20);
  for (const ToolCase& tc : kTools) {
    const size_t t = size_t(&tc - kTools);
    std::printf("%s: worst drop %.3g, lift %.3g outside the reference bracket, relative\n", tc.name, worstDrop[t],
                worstLift[t]);
  }
  std::printf("drops %d, lifts %d, nodes near the rim %d\n", drops, lifts, rimNodes);
}


// ---- lifts along any axis -------------------------------------------------------------
//
// The tools turn about their axis, so a lift along a unit axis a is the
// vertical lift of the mesh turned to bring a onto +Z.

struct Frame {
  Vec3 u, v, a;  // rows of the turn: u, v across the axis, a along it
  Vec3 to(const Vec3& p) const { return Vec3{vec3Dot(u, p), vec3Dot(v, p), vec3Dot(a, p)}; }
  Vec3 from(const Vec3& p) const {
    return vec3Add(vec3Add(vec3Scale(p.x, u), vec3Scale(p.y, v)), vec3Scale(p.z, a));
  }
};

Vec3 unitOf(Vec3 p) { return vec3Scale(1.0 / vec3Length(p), p); }

Frame frameOf(const Vec3& a) {
  const Vec3 t = std::fabs(a.z) < 0.9 ? v3(0, 0, 1) : v3(1, 0, 0);
  const Vec3 u = unitOf(vec3Cross(t, a));
  return Frame{u, vec3Cross(a, u), a};
}

TEST(TreeDropReference, LiftsAlongAnyAxisMatchTheBruteForceInTheAxisFrame) {
  int lifts = 0, found = 0;
  for (double offset : {0.0, 1e6})
  for (int32_t kind : {kSurfKindTriangles, kSurfKindElements})
    for (const ToolCase& tc : kTools) {
      const uint64_t seed = 9000 + 10 * uint64_t(kind) + uint64_t(&tc - kTools) + (offset > 0 ? 100 : 0);
      TestRng rng(seed);
      std::vector<Triangle3> tris = mesh(seed, 90, 1.0, offset);
      ModelHolder m(kind);
      fill(m, kind, tris);
      *m->tool = ToolShape{};
      m->tool->type = tc.type;
      m->tool->radius = tc.R;
      m->tool->cornerRadius = tc.type == kToolFlat ? 0.0 : tc.r;
      ASSERT_EQ(surfModelBuildGrids(m.m), 1);
      const std::string label = std::string("offset ") + std::to_string(offset) + " kind " + std::to_string(kind) + " " + tc.name;
      for (int k = 0; k < 120; ++k) {
        // Axes: random, level, a hair off level, down, along an edge of the
        // mesh, across a face's normal.
        const Triangle3& t = tris[rng.next() % tris.size()];
        Vec3 a;
        const Vec3 e = vec3Sub(t.p[1], t.p[0]);
        const Vec3 n = vec3Cross(e, vec3Sub(t.p[2], t.p[0]));
        switch (k % 6) {
          case 0: a = v3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(0.1, 1)); break;
          case 1: a = v3(rng.uniform(-1, 1), rng.uniform(-1, 1), 0); break;
          case 2: a = v3(rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1e-6, 1e-6)); break;
          case 3: a = v3(rng.uniform(-0.3, 0.3), rng.uniform(-0.3, 0.3), -1); break;
          case 4: a = vec3Length(e) > 1e-3 ? e : v3(0, 0, 1); break;
          default: a = vec3Length(n) > 1e-6 ? vec3Cross(unitOf(n), v3(0, 0, 1)) : v3(1, 0, 0); break;
        }
        if (!(vec3Length(a) > 1e-3)) a = v3(0.3, 0.4, 0.5);
        a = unitOf(a);
        const Frame f = frameOf(a);
        std::vector<Triangle3> turned = tris;
        for (Triangle3& x : turned)
          for (Vec3& p : x.p) p = f.to(p);
        const std::vector<tipdrop::Tri3> ref = refOf(turned);
        const double w0 = rng.uniform(0, 1), w1 = rng.uniform(0, 1 - w0);
        const Vec3 base = f.to(vec3Add(vec3Add(vec3Scale(w0, t.p[0]), vec3Scale(w1, t.p[1])),
                                       vec3Scale(1 - w0 - w1, t.p[2])));
        const tipdrop::Bracket b = bracketAt(tc, Node{base.x, base.y}, ref);
        if (!b.foundLow) continue;
        ++found;
        const double tol = tc.tolerance * std::max(1.0, std::fabs(b.high));
        for (double L : {1.7, 0.05, -0.4}) {
          const Vec3 at = f.from(v3(base.x, base.y, b.low + refOffset(tc) - L));
          double lift = -1;
          Vec3 c{0, 0, 0};
          const int lr = surfModelMaxLift(m.m, nullptr, 0, at, vec3Scale(-1.0, a), 100.0, &lift, &c);
          ++lifts;
          const double spread = b.high - b.low;
          const std::string where = label + " axis " + std::to_string(a.x) + " " + std::to_string(a.y) + " " +
                                    std::to_string(a.z) + " lift " + std::to_string(L) + " query " + std::to_string(k);
          if (L > 0 && L >= 1e-5 + spread + tol) {
            EXPECT_EQ(lr, 1) << where;
            EXPECT_GE(lift, L - tol) << where;
            EXPECT_LE(lift, L + spread + tol) << where;
          } else if (L < 0 && spread < 0.3) {
            EXPECT_EQ(lr, 0) << where << ": " << lift;
          }
        }
      }
    }
  EXPECT_GT(found, 800);
  std::printf("lifts along any axis %d\n", lifts);
}

}  // namespace
