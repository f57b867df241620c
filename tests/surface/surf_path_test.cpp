// The surface path calculator and its driver: single points and their
// classification, and drop-cutter paths along guide curves against closed
// forms (a ball over a faceted hemisphere, a flat end over a ramp and a
// V-groove), on any number of threads.
#include "surface/surf_path.h"

#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/guide_clip.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "surface/bucket_grid.h"
#include "model_fixture.h"
#include "support/alloc_steps.h"
#include "support/drop_search.h"
#include "support/rng.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using surftest::facetOf;
using surftest::ModelHolder;

namespace {

struct CurveDeleter {
  void operator()(GuideCurve* c) const { guideCurveListFree(c); }
};
using CurvePtr = std::unique_ptr<GuideCurve, CurveDeleter>;

CurvePtr makeGuide(const std::vector<Vec2>& pts, const std::vector<double>& z = {}) {
  Vec2* p = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * (pts.size() + 1)));
  for (size_t i = 0; i < pts.size(); ++i) p[i] = pts[i];
  GuideCurve* c = guideCurveCreate(p, int(pts.size()), kGuidePolyline);
  c->ownsPoints = 1;
  if (!z.empty()) {
    c->zValues = static_cast<double*>(memAllocZero(sizeof(double) * z.size()));
    for (size_t i = 0; i < z.size(); ++i) c->zValues[i] = z[i];
  }
  return CurvePtr(c);
}

struct PathDeleter {
  void operator()(ToolPath* p) const { pathFree(p); }
};
using PathPtr = std::unique_ptr<ToolPath, PathDeleter>;

double topOf(const QuadFacet& f) {
  double t = -1e300;
  for (int k = 0; k < 4; ++k) t = std::max(t, quadFacetCorner(f, k).z);
  return t;
}

// Element model of the facets, sorted highest first as a loaded model is.
void fillSorted(SurfaceModel* m, std::vector<QuadFacet> facets) {
  std::stable_sort(facets.begin(), facets.end(), [](const QuadFacet& a, const QuadFacet& b) { return topOf(a) > topOf(b); });
  surftest::fillFacets(m, facets);
}

// A hemisphere of radius rs about the origin on a square floor at z = 0 out to
// +-half, as lat-long quads (the first row's fourth corner repeats the pole); *chord is how far inside the sphere the facets'
// planes reach at most (the deepest a facet lies below the smooth sphere).
std::vector<QuadFacet> hemisphere(double rs, double half, int nLat, int nLon, double* chord) {
  std::vector<QuadFacet> f;
  auto at = [&](int i, int j) {
    double th = (M_PI / 2) * i / nLat, ph = 2 * M_PI * j / nLon;  // th from the pole
    return Vec3{rs * std::sin(th) * std::cos(ph), rs * std::sin(th) * std::sin(ph), rs * std::cos(th)};
  };
  double deepest = 0;
  for (int i = 0; i < nLat; ++i)
    for (int j = 0; j < nLon; ++j) {
      Vec3 a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      QuadFacet q = facetOf(a, b, c, d);
      f.push_back(q);
      // both triangles of the element
      const Vec3 tri[2][3] = {{a, b, c}, {a, c, d}};
      for (const auto& t : tri) {
        Vec3 n;
        if (vec3UnitCross(vec3Sub(t[1], t[0]), vec3Sub(t[2], t[0]), &n) != 0) continue;
        deepest = std::max(deepest, rs - std::fabs(vec3Dot(n, t[0])));
      }
    }
  // the floor, also under the sphere
  f.push_back(facetOf({-half, -half, 0}, {half, -half, 0}, {half, half, 0}, {-half, half, 0}));
  *chord = deepest;
  return f;
}

// The facets as triangles (p0, p1, p2) and (p0, p2, p3), as the element drop
// splits them.
std::vector<Triangle3> trianglesOf(const std::vector<QuadFacet>& facets) {
  std::vector<Triangle3> out;
  for (const QuadFacet& f : facets) {
    Vec3 c[4];
    for (int k = 0; k < 4; ++k) c[k] = quadFacetCorner(f, k);
    out.push_back(Triangle3{{c[0], c[1], c[2]}});
    out.push_back(Triangle3{{c[0], c[2], c[3]}});
  }
  return out;
}

// The facets as a model of the kind: elements, or their triangles.
void fillKind(SurfaceModel* m, int32_t kind, const std::vector<QuadFacet>& facets) {
  if (kind == kSurfKindTriangles)
    surftest::fillTriangles(m, trianglesOf(facets));
  else
    fillSorted(m, facets);
}

// The path calculator of the model's kind.
int computeKind(SurfaceModel* m, ToolPath* path) {
  return m->kind == kSurfKindTriangles ? surfPathComputeTri(m, path) : surfPathComputeQuad(m, path);
}

void setupModel(SurfaceModel* m, GuideCurve* guide, int16_t type, double R, double r) {
  m->tool->type = type;
  m->tool->radius = R;
  m->tool->cornerRadius = r;
  m->guide = guide;
  m->zMin = -5;
  m->zMax = 1000;
  m->step = 0.5;
  m->tolerance = 0.01;
  m->stripStep = 2.0;
}

// Team size for the scope: two threads unless a test asks for more (a full
// team on a busy machine mostly waits for its slowest thread).
struct Threads {
  int before;
  explicit Threads(int n = 2) : before(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(before); }
};

int runWithThreads(int n, SurfaceModel* m, ToolPath* path) {
  Threads team(n);
  return computeKind(m, path);
}

// Every hit point of the path against the closed form at its XY: lo <= z <= hi.
void checkPath(const ToolPath* path, const std::function<void(double x, double y, double* lo, double* hi)>& form,
               double tEnd, double step) {
  ASSERT_GT(path->count, 2);
  EXPECT_NEAR(path->params[0], 0.0, 1e-12);
  EXPECT_GT(path->params[path->count - 1], tEnd - step - 0.02);
  for (int i = 0; i < path->count; ++i) {
    if (i > 0) {
      EXPECT_GT(path->params[i], path->params[i - 1]) << i;
      EXPECT_LE(path->params[i] - path->params[i - 1], step + 1e-9) << i;
    }
    double lo, hi;
    form(path->points[i].x, path->points[i].y, &lo, &hi);
    EXPECT_EQ(path->bytes[i], 1) << i;
    EXPECT_GE(path->points[i].z, lo) << "point " << i << " x " << path->points[i].x;
    EXPECT_LE(path->points[i].z, hi) << "point " << i << " x " << path->points[i].x;
  }
}

}  // namespace

// A ball dropped along straight guides over a faceted hemisphere on a floor
// rests at the closed-form height of the smooth sphere, short of it by no more
// than the facets' chord error; with and without a bucket grid.
TEST(SurfPathDriver, BallOverHemisphereAtTheClosedFormHeight) {
  Threads team;
  const double rs = 6.0, R = 1.5;
  double chord = 0;
  std::vector<QuadFacet> facets = hemisphere(rs, 12.0, 24, 64, &chord);
  ASSERT_LT(chord, 0.06);
  struct Row {
    double y;
    bool grid;
  };
  for (Row row : {Row{0.0, false}, Row{0.0, true}, Row{2.7, true}, Row{-5.2, false}, Row{7.0, true}}) {
    SCOPED_TRACE(row.y);
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, facets);
    CurvePtr guide = makeGuide({{-11, row.y}, {11, row.y}});
    setupModel(m.m, guide.get(), kToolBall, R, R);
    // the grid's cells reach as far as the tool
    if (row.grid) {
      ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    }
    PathPtr path(pathCreate(100, 1));
    ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
    EXPECT_EQ(m->tool->cornerRadius, R);
    auto form = [&](double x, double y, double* lo, double* hi) {
      double rho2 = x * x + y * y;
      double big = (rs + R) * (rs + R), small = (rs + R - chord) * (rs + R - chord);
      *hi = std::max(R, rho2 < big ? std::sqrt(big - rho2) : R) + 1e-9;
      *lo = std::max(R, rho2 < small ? std::sqrt(small - rho2) : R) - 1e-9;
    };
    checkPath(path.get(), form, 22.0, m->step);
    // over the top the path was refined where the sphere meets the floor
    if (std::fabs(row.y) < rs + R) {
      EXPECT_GT(path->count, 46);
    }
  }
}

// A flat end over a ramp between two levels and over a V-groove, both exactly
// faceted: the bottom rests on the highest point under its disc, which for a
// profile across x is the profile's value a radius ahead (ramp) or at the far
// side of the groove.
TEST(SurfPathDriver, FlatEndOverRampAndVGroove) {
  Threads team;
  const double R = 2.0, s = 0.5;
  struct Row {
    const char* what;
    std::vector<QuadFacet> facets;
    std::function<double(double)> height;  // closed form at x
  };
  auto slab = [](double x0, double z0, double x1, double z1) {
    return facetOf({x0, -10, z0}, {x1, -10, z1}, {x1, 10, z1}, {x0, 10, z0});
  };
  auto ramp = [&](double x) { return std::min(std::max(s * (x + R), 0.0), 5.0); };
  auto groove = [&](double x) { return s * (std::fabs(x) + R); };
  const Row rows[] = {
      {"ramp", {slab(-20, 0, 0, 0), slab(0, 0, 10, 5), slab(10, 5, 30, 5)}, ramp},
      {"V-groove", {slab(-20, 10, 0, 0), slab(0, 0, 20, 10)}, groove},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, row.facets);
    CurvePtr guide = makeGuide({{-15, 1}, {15, 1}});
    setupModel(m.m, guide.get(), kToolFlat, R, 0.7);
    PathPtr path(pathCreate(100, 1));
    ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
    EXPECT_EQ(m->tool->cornerRadius, 0.0);
    checkPath(path.get(), [&](double x, double, double* lo, double* hi) {
      *lo = row.height(x) - 1e-9;
      *hi = row.height(x) + 1e-9;
    }, 30.0, m->step);
  }
}

// The same path, point for point, on 1, 2, 8 and 16 threads, on element and
// triangle models, with gaps from clip intervals and guide heights among the
// points.
namespace {

void sameResultForAnyNumberOfThreads(int32_t kind) {
  double chord;
  std::vector<QuadFacet> facets = hemisphere(5.0, 10.0, 12, 32, &chord);
  CurvePtr guide = makeGuide({{-9, -3}, {-2, 1}, {3, 0.5}, {8, 4}, {9, -6}}, {0.0, 0.5, 6.5, 0.5, 0.0});
  ClipInterval intervals[3] = {{0.0, 6.3}, {7.0, 7.4}, {9.0, 30.0}};
  ClipBoundary b{};
  b.clipCount = 3;
  b.clipIntervals = intervals;
  for (int16_t type : {kToolBall, kToolFlat, kToolTorus}) {
    SCOPED_TRACE(type);
    auto compute = [&](int threads, PathPtr* out) {
      ModelHolder m(kind);
      fillKind(m.m, kind, facets);
      setupModel(m.m, guide.get(), type, 1.2, type == kToolTorus ? 0.4 : 1.2);
      m->tolerance = 0.004;  // a lowered step and finer refinement
      m->boundary = &b;
      m->regionCheck = 1;
      out->reset(pathCreate(100, 1));
      ASSERT_EQ(runWithThreads(threads, m.m, out->get()), 1);
      m->boundary = nullptr;
    };
    PathPtr one;
    compute(1, &one);
    ASSERT_TRUE(one);
    int gaps = 0;
    for (int i = 0; i < one->count; ++i) gaps += pathPointKind(one.get(), i) == PATH_KIND_LINK;
    EXPECT_GT(gaps, 5);
    for (int threads : {2, 8, 16}) {
      SCOPED_TRACE(threads);
      PathPtr path;
      compute(threads, &path);
      ASSERT_TRUE(path);
      ASSERT_EQ(path->count, one->count);
      for (int i = 0; i < path->count; ++i) {
        ASSERT_EQ(path->params[i], one->params[i]) << i;
        ASSERT_EQ(path->points[i].x, one->points[i].x) << i;
        ASSERT_EQ(path->points[i].y, one->points[i].y) << i;
        ASSERT_EQ(path->points[i].z, one->points[i].z) << i;
        ASSERT_EQ(path->flags[i], one->flags[i]) << i;
        ASSERT_EQ(path->axes[i].x, one->axes[i].x) << i;
        ASSERT_EQ(path->axes[i].z, one->axes[i].z) << i;
        ASSERT_EQ(path->bytes[i], one->bytes[i]) << i;
      }
    }
  }
}

}  // namespace

TEST(SurfPathDriver, SameResultForAnyNumberOfThreads) { sameResultForAnyNumberOfThreads(kSurfKindElements); }
TEST(SurfPathTri, SameResultForAnyNumberOfThreads) { sameResultForAnyNumberOfThreads(kSurfKindTriangles); }

// Single points and their classification.
TEST(SurfPathCalc, PointClassification) {
  ModelHolder m(kSurfKindElements);
  fillSorted(m.m, {facetOf({0, 0, 1}, {10, 0, 1}, {10, 10, 1}, {0, 10, 1})});
  CurvePtr guide = makeGuide({{-5, 5}, {15, 5}}, {0.0, 0.0});
  setupModel(m.m, guide.get(), kToolBall, 1, 1);
  surfCalcSetQuadModel(m->elements, m->elementCount, m->elemBoxMax, m->elemBoxMin, nullptr, -5, 2.0, 0);
  auto point = [&](double x, double guideZ, int keep, double zHigh, int* result) {
    surfCalcSetQuadModel(m->elements, m->elementCount, m->elemBoxMax, m->elemBoxMin, nullptr, -5, zHigh, keep);
    SurfPathCalc calc;
    surfCalcInit(&calc);
    m->regionCheck = keep;
    SurfPathPoint pt{};
    pt.xy = Vec2{x, 5};
    pt.guideZ = guideZ;
    pt.param = x + 5;
    *result = surfCalcPoint(&calc, &pt, m.m);
    return pt;
  };
  int r;
  // over the face: the ball centre 1 above it, a face contact
  SurfPathPoint p = point(5, -100, 0, 100, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NEAR(p.point.z, 2.0, 1e-12);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.touched, 1);
  EXPECT_EQ(p.hit, 1);
  // above no element, keep off: at z low, failed but result 1
  p = point(-3, -100, 0, 100, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(p.point.z, -5.0);
  EXPECT_EQ(p.hit, 0);
  EXPECT_EQ(p.touched, 0);
  EXPECT_EQ(p.status, 0);
  // keep on: touched, hit, the ball's contact 2R below z low (every parameter
  // holds: the model has no boundary)
  p = point(-3, -100, 1, 100, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(p.touched, 1);
  EXPECT_EQ(p.hit, 1);
  EXPECT_NEAR(p.contact.z, -7.0, 1e-12);
  // a point up to z high + 1e-5 is valid (no face contact above z high), above
  // it a gap
  p = point(5, -100, 0, 2.0 - 0.5e-5, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(p.status, 0);
  p = point(5, -100, 0, 2.0 - 2e-5, &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(p.status, 2);
  // a guide above the surface: a gap at the guide's height
  p = point(5, 7.5, 0, 100, &r);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(p.point.z, 7.5);
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.hit, 0);
  // a ball whose contact equals its point lies outside every region
  EXPECT_EQ(surfCalcContactInRegion(nullptr, m->tool, Vec3{1, 2, 3}, Vec3{1, 2, 3}, 0, guide.get()), 0);
  EXPECT_EQ(surfCalcContactInRegion(nullptr, m->tool, Vec3{1, 2, 2}, Vec3{1, 2, 3}, 0, guide.get()), 1);
  surfPathResetRun();
}

// Region check: a parameter outside the clip intervals is a gap without a drop;
// a contact outside the boundary's contour marks the point outside (status 4).
TEST(SurfPathCalc, ClipIntervalsAndContactRegion) {
  ModelHolder m(kSurfKindElements);
  fillSorted(m.m, {facetOf({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0})});
  CurvePtr guide = makeGuide({{-10, 0}, {10, 0}});
  setupModel(m.m, guide.get(), kToolBall, 1, 1);
  Segment2 square[4] = {{-5, -5, 5, -5}, {5, -5, 5, 5}, {5, 5, -5, 5}, {-5, 5, -5, -5}};
  ClipInterval interval{4.0, 12.0};
  ClipBoundary b{};
  b.segCount = 4;
  b.segments = square;
  b.clipCount = 1;
  b.clipIntervals = &interval;
  m->boundary = &b;
  m->contactInRegion = 1;
  struct Row {
    double param, x;
    int regionCheck;
    int result, status, hit;
  };
  const Row rows[] = {
      {3.0, -7, 1, 0, 2, 0},           // before the interval
      {4.0 - 0.9e-5, -6, 1, 3, 4, 1},  // within 1e-5 of its start; contact outside the square
      {8.0, -2, 1, 1, 1, 1},           // inside: a face contact inside the square
      {12.0 + 1.1e-5, 2, 1, 0, 2, 0},  // past its end
      {3.0, 7, 0, 3, 4, 1},            // no region check: dropped; outside the square
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.param);
    surfCalcSetQuadModel(m->elements, m->elementCount, m->elemBoxMax, m->elemBoxMin, nullptr, -5, 100, 0);
    SurfPathCalc calc;
    surfCalcInit(&calc);
    m->regionCheck = row.regionCheck;
    SurfPathPoint pt{};
    pt.xy = Vec2{row.x, 0};
    pt.param = row.param;
    EXPECT_EQ(surfCalcPoint(&calc, &pt, m.m), row.result);
    EXPECT_EQ(pt.status, row.status);
    EXPECT_EQ(pt.hit, row.hit);
  }
  m->boundary = nullptr;
  surfPathResetRun();
}

// Further models: the point rises onto the highest of them and takes its contact.
TEST(SurfPathCalc, SingleDropsOverModelAndFurtherModels) {
  ModelHolder m(kSurfKindElements);
  fillSorted(m.m, {facetOf({-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0})});
  m->tool->type = kToolFlat;
  m->tool->radius = 1;
  m->tool->cornerRadius = 0;
  ModelHolder sub(kSurfKindTriangles);
  surftest::fillTriangles(sub.m, {Triangle3{{{-1, -1, 3}, {1, -1, 3}, {0, 2, 3}}}});
  SurfaceSubModel node = surftest::subModelOf(sub.m, *m->tool);
  m->subModels = &node;
  Vec3 p{0, 0, 0}, contact;
  int32_t touched = 0;
  EXPECT_EQ(surfModelDropPointMain(m.m, &p, &contact, &touched), 2);
  EXPECT_EQ(p.z, 0.0);
  EXPECT_EQ(touched, 1);
  p = Vec3{0, 0, 0};
  EXPECT_EQ(surfCalcDropPoint(m.m, &p, &contact, &touched), 2);
  EXPECT_EQ(p.z, 3.0);
  EXPECT_EQ(contact.z, 3.0);
  // beside the small triangle the main model decides
  p = Vec3{4, 4, 0};
  EXPECT_EQ(surfCalcDropPoint(m.m, &p, &contact, &touched), 2);
  EXPECT_EQ(p.z, 0.0);
  // a path point over the further model rises onto it as well
  SurfPathCalc calc;
  surfCalcSetQuadModel(m->elements, m->elementCount, m->elemBoxMax, m->elemBoxMin, nullptr, -5, 100, 0);
  surfCalcInit(&calc);
  SurfPathPoint pt{};
  pt.xy = Vec2{0, 0};
  EXPECT_EQ(surfCalcPoint(&calc, &pt, m.m), 1);
  EXPECT_EQ(pt.point.z, 3.0);
  EXPECT_EQ(pt.status, 0);  // reset after each further model
  m->subModels = nullptr;
  surfPathResetRun();
}

// Sample parameters: multiples of the step when the tolerance equals it; the
// first step the tolerance; a zero or negative step still ends, a NaN fails.
TEST(SurfPathDriver, SampleParameters) {
  CurvePtr guide = makeGuide({{0, 0}, {10, 0}});
  std::unique_ptr<SampleList, void (*)(SampleList*)> list(sampleListCreate(), sampleListFree);
  ASSERT_EQ(guideCurveSampleParams(list.get(), guide.get(), 1.0, 1.0, 0), 1);
  ASSERT_EQ(list->count, 11);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(list->data[i], i, 1e-12);
  ASSERT_EQ(guideCurveSampleParams(list.get(), guide.get(), 0.01, 3.0, 0), 1);
  std::vector<double> want = {0, 0.01, 3.01, 6.01, 9.01, 10 - 0.01 - 1e-5};
  ASSERT_GE(list->count, int(want.size()));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(list->data[i], want[i], 1e-9);
  EXPECT_LE(list->data[list->count - 1], 10 + 1e-5);
  for (double step : {0.0, -1.0, 1e-9}) {
    ASSERT_EQ(guideCurveSampleParams(list.get(), guide.get(), 0.0, step, 0), 1) << step;
    EXPECT_LE(list->count, int(10 / 2e-5) + 2);
    EXPECT_LE(list->data[list->count - 1], 10 + 1e-5);
  }
  EXPECT_EQ(guideCurveSampleParams(list.get(), guide.get(), 0.01, std::nan(""), 0), -1);
  EXPECT_EQ(guideCurveSampleParams(list.get(), guide.get(), HUGE_VAL, 1.0, 0), -1);
}

// Run-level rules: the step lowered by a fine tolerance, a guide starting past
// 0 failing its first samples, a clearance requirement above every point, a
// stop from the host.
TEST(SurfPathDriver, StepRulesFailuresAndStop) {
  Threads team;
  std::vector<QuadFacet> floor = {facetOf({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0})};
  struct StepRow {
    double tolerance, step, radius, want;
  };
  const StepRow steps[] = {
      {0.005, 0.1, 1.0, 0.1},  // sqrt(0.08) above the step: kept
      {0.005, 0.2, 0.6, 0.2},  // sqrt(0.048) above the step: kept
      {0.005, 0.24, 0.25, 0.25},  // s = 0.141 below: raised to 0.25
      {0.005, 2.0, 2.0, 0.4},  // s = 0.4
      {0.008, 2.0, 2.0, 2.0},  // tolerance not fine enough
  };
  for (const StepRow& row : steps) {
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, floor);
    CurvePtr guide = makeGuide({{0, 0}, {3, 0}});
    setupModel(m.m, guide.get(), kToolBall, row.radius, row.radius);
    m->tolerance = row.tolerance;
    m->step = row.step;
    PathPtr path(pathCreate(10, 1));
    ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
    EXPECT_NEAR(m->step, row.want, 1e-12) << row.step;
  }
  {
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, floor);
    CurvePtr guide = makeGuide({{0, 0}, {3, 0}});
    guide->tStart = 0.5;
    for (int i = 0; i < 2; ++i) guide->params[i] += 0.5;
    guide->tEnd += 0.5;
    setupModel(m.m, guide.get(), kToolBall, 1, 1);
    PathPtr path(pathCreate(10, 1));
    EXPECT_EQ(surfPathComputeQuad(m.m, path.get()), 0);
    EXPECT_GT(path->count, 0);  // what was merged stays
  }
  {
    // a ball over a level floor: contact straight below, clearance 1
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, floor);
    CurvePtr guide = makeGuide({{0, 0}, {3, 0}});
    setupModel(m.m, guide.get(), kToolBall, 1, 1);
    m->clearanceMode = 1;
    PathPtr path(pathCreate(10, 1));
    EXPECT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
    EXPECT_NEAR(m->clearance, 0.9, 1e-12);
    m->clearanceMode = 2;
    m->clearance = 1.5;
    EXPECT_EQ(surfPathComputeQuad(m.m, path.get()), 0);
  }
  {
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, floor);
    CurvePtr guide = makeGuide({{0, 0}, {3, 0}, {6, 2}});
    setupModel(m.m, guide.get(), kToolBall, 1, 1);
    signalSetPoll([] { return 1; });
    PathPtr path(pathCreate(10, 1));
    EXPECT_EQ(surfPathComputeQuad(m.m, path.get()), -2);
    signalSetPoll(nullptr);
    PathPtr none(pathCreate(10, 0));
    EXPECT_EQ(surfPathComputeQuad(m.m, none.get()), -1);  // a path without axes
    m->guide = nullptr;
    EXPECT_EQ(surfPathComputeQuad(m.m, path.get()), -1);
  }
  surfPathResetRun();
}

// The guide's interior vertices become points (none for one segment), and a
// short clip interval gets its middle.
TEST(SurfPathDriver, GuideVerticesAndShortClipIntervals) {
  Threads team;
  std::vector<QuadFacet> floor = {facetOf({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0})};
  ModelHolder m(kSurfKindElements);
  fillSorted(m.m, floor);
  CurvePtr guide = makeGuide({{0, 0}, {2.3, 0}, {2.3, 3.7}});
  setupModel(m.m, guide.get(), kToolBall, 1, 1);
  m->step = 1.0;
  m->tolerance = 0.01;
  PathPtr path(pathCreate(10, 1));
  ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
  EXPECT_GE(pathFindParamNear(path.get(), 2.3, 1e-9), 0);
  surfPathSetGuideVertices(0);
  ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
  EXPECT_LT(pathFindParamNear(path.get(), 2.3, 1e-9), 0);
  surfPathResetRun();

  ClipInterval intervals[2] = {{0.0, 2.2}, {4.15, 4.45}};
  ClipBoundary b{};
  b.clipCount = 2;
  b.clipIntervals = intervals;
  m->boundary = &b;
  ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
  int mid = pathFindParamNear(path.get(), 4.3, 1e-9);
  ASSERT_GE(mid, 0);
  EXPECT_NEAR(path->points[mid].y, 2.0, 1e-12);
  EXPECT_LT(pathFindParamNear(path.get(), 1.1, 1e-9), 0);  // a long interval gets none
  m->boundary = nullptr;
  EXPECT_EQ(pathFindParamNear(path.get(), -1.0, 0.5), -1);
  surfPathResetRun();
}


// A part lying far below the origin: every drop rests on it, at the height the
// tool's shape gives over a level face, not at some floor above it.
TEST(SurfPathDriver, PartFarBelowTheOrigin) {
  Threads team;
  const double z0 = -250000.0;
  std::vector<QuadFacet> floor = {facetOf({-20, -20, z0}, {20, -20, z0}, {20, 20, z0}, {-20, 20, z0})};
  struct Row {
    int16_t type;
    double R, r, height;
  };
  const Row rows[] = {{kToolBall, 1.5, 1.5, z0 + 1.5}, {kToolFlat, 2, 0, z0}, {kToolTorus, 2, 0.5, z0 + 0.5}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, floor);
    CurvePtr guide = makeGuide({{-5, 1}, {5, 2}});
    setupModel(m.m, guide.get(), row.type, row.R, row.r);
    m->zMin = z0 - 100;
    PathPtr path(pathCreate(10, 1));
    ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
    ASSERT_GT(path->count, 10);
    for (int i = 0; i < path->count; ++i) {
      EXPECT_EQ(path->bytes[i], 1) << i;
      EXPECT_NEAR(path->points[i].z, row.height, 1e-9) << i;
      EXPECT_NEAR(path->axes[i].z, z0, 1e-9) << i;  // the contact on the face
    }
  }
  surfPathResetRun();
}

namespace {

// A host that asks to stop after a given number of polls.
std::atomic<int> pollsLeft{0};
int stopAfterPolls() { return pollsLeft.fetch_sub(1) <= 0 ? 1 : 0; }

}  // namespace

// A stop that arrives during a loop ends the run with -2 on any number of
// threads, also while the guide evaluation fails for other samples, and
// whether it comes during the samples, the guide vertices or the refinement.
TEST(SurfPathDriver, StopDuringALoopWins) {
  double chord;
  std::vector<QuadFacet> facets = hemisphere(5.0, 10.0, 12, 32, &chord);
  struct Row {
    int threads, polls;
    bool lateStart;  // the guide starts past 0: the first samples fail their evaluation
  };
  // polls: loop 1 has about 100 samples, loop 2 three vertices, then refinement
  const Row rows[] = {{1, 10, false}, {2, 40, true}, {8, 5, true}, {16, 60, false},
                      {8, 100, false}, {2, 102, false}, {16, 140, false}, {1, 250, false}};
  int total = 0;
  {
    // polls of a run without a stop
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, facets);
    CurvePtr guide = makeGuide({{-9, -3}, {-2, 1}, {3, 0.5}, {8, 4}, {9, -6}});
    setupModel(m.m, guide.get(), kToolBall, 1.2, 1.2);
    pollsLeft = 1 << 30;
    signalSetPoll(stopAfterPolls);
    PathPtr path(pathCreate(100, 1));
    ASSERT_EQ(runWithThreads(4, m.m, path.get()), 1);
    total = (1 << 30) - pollsLeft.load();
    ASSERT_GT(total, 200);  // the refinement polls too
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.threads << " threads, stop after " << row.polls << " polls");
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, facets);
    CurvePtr guide = makeGuide({{-9, -3}, {-2, 1}, {3, 0.5}, {8, 4}, {9, -6}});
    if (row.lateStart) {
      guide->tStart = 0.5;
      for (int i = 0; i < guide->count; ++i) guide->params[i] += 0.5;
      guide->tEnd += 0.5;
    }
    setupModel(m.m, guide.get(), kToolBall, 1.2, 1.2);
    pollsLeft = row.polls;
    PathPtr path(pathCreate(100, 1));
    EXPECT_EQ(runWithThreads(row.threads, m.m, path.get()), -2);
    // the loops stop asking once every thread has seen the stop
    EXPECT_LT((row.polls - pollsLeft.load()), row.polls + 200);
  }
  signalSetPoll(nullptr);
  surfPathResetRun();
}

// A cone-segment tool and the clearance measure give the same path and the
// same clearance on 1, 2, 8 and 16 threads.
TEST(SurfPathDriver, ConeAndClearanceSameForAnyNumberOfThreads) {
  double chord;
  std::vector<QuadFacet> facets = hemisphere(5.0, 10.0, 12, 32, &chord);
  CurvePtr guide = makeGuide({{-9, -3}, {-2, 1}, {3, 0.5}, {8, 4}, {9, -6}});
  struct Result {
    PathPtr path;
    double clearance;
  };
  auto compute = [&](int16_t type, int threads, Result* out) {
    ModelHolder m(kSurfKindElements);
    fillSorted(m.m, facets);
    setupModel(m.m, guide.get(), type, 0.5, 0.0);
    if (type == kToolCone) {
      m->tool->shaftDiameter = 3.0;
      m->tool->taperHeight = 0.2;
      m->tool->chamferLength = 1.5;
    }
    m->clearanceMode = 1;
    out->path.reset(pathCreate(100, 1));
    ASSERT_EQ(runWithThreads(threads, m.m, out->path.get()), 1);
    out->clearance = m->clearance;
  };
  for (int16_t type : {kToolCone, kToolBall}) {
    SCOPED_TRACE(type);
    Result one;
    compute(type, 1, &one);
    ASSERT_TRUE(one.path);
    ASSERT_GT(one.path->count, 40);
    EXPECT_LT(one.clearance, 0.9);
    int touched = 0;
    for (int i = 0; i < one.path->count; ++i) touched += pathFlagCode(one.path->flags[i]) != 0;
    EXPECT_GT(touched, one.path->count / 2);
    for (int threads : {2, 8, 16}) {
      SCOPED_TRACE(threads);
      Result r;
      compute(type, threads, &r);
      ASSERT_TRUE(r.path);
      EXPECT_EQ(r.clearance, one.clearance);
      ASSERT_EQ(r.path->count, one.path->count);
      for (int i = 0; i < r.path->count; ++i) {
        ASSERT_EQ(r.path->params[i], one.path->params[i]) << i;
        ASSERT_EQ(r.path->points[i].z, one.path->points[i].z) << i;
        ASSERT_EQ(r.path->flags[i], one.path->flags[i]) << i;
        ASSERT_EQ(r.path->axes[i].x, one.path->axes[i].x) << i;
        ASSERT_EQ(r.path->axes[i].y, one.path->axes[i].y) << i;
        ASSERT_EQ(r.path->axes[i].z, one.path->axes[i].z) << i;
        ASSERT_EQ(r.path->bytes[i], one.path->bytes[i]) << i;
      }
    }
  }
  surfPathResetRun();
}

// Every point of paths along random guides over the faceted hemisphere rests
// where the independent drop reference puts the tool over all triangles of
// the model: the candidates (guide strip or grid cell), the reach box and the
// early end of the scan by height leave out nothing that counts.
namespace {

struct ReferenceRow {
  int16_t type;
  double R, r;
};

void checkAgainstReferenceDrops(const ReferenceRow& row, uint64_t seed, std::vector<Vec2> line = {}) {
  Threads team;
  double chord;
  std::vector<QuadFacet> facets = hemisphere(5.0, 10.0, 10, 24, &chord);
  // a ridge across the floor, with an upright wall
  facets.push_back(facetOf({-8, 2, 0}, {8, 2, 0}, {8, 2.5, 3}, {-8, 2.5, 3}));
  facets.push_back(facetOf({-8, 2.5, 3}, {8, 2.5, 3}, {8, 2.5, 0}, {-8, 2.5, 0}));
  TestRng rng(seed);
  int checked = 0;
  {
    for (bool grid : {false, true}) {
      SCOPED_TRACE(testing::Message() << "type " << row.type << (grid ? " with a grid" : ""));
      ModelHolder m(kSurfKindElements);
      fillSorted(m.m, facets);
      std::vector<Vec2> pts;
      for (int i = 0; i < 4; ++i) pts.push_back(Vec2{rng.uniform(-9, 9), rng.uniform(-9, 9)});
      if (!line.empty()) pts = line;
      CurvePtr guide = makeGuide(pts);
      setupModel(m.m, guide.get(), row.type, row.R, row.r);
      m->step = 0.7;
      dropsearch::Cutter cutter{dropsearch::Shape::Ball, row.R, row.r, 0, 0, 0, 0};
      if (row.type == kToolFlat) cutter.shape = dropsearch::Shape::Flat;
      if (row.type == kToolTorus) cutter.shape = dropsearch::Shape::Torus;
      if (row.type == kToolCone) {
        m->tool->shaftDiameter = 2.4;
        m->tool->taperHeight = 0.25;
        m->tool->chamferLength = 1.2;
        cutter = dropsearch::Cutter{dropsearch::Shape::Cone, 0, 0, 0.3, 1.2, 0.25, 1.45};
      }
      if (grid) {
        ASSERT_EQ(surfModelBuildGrids(m.m), 1);
      }
      PathPtr path(pathCreate(100, 1));
      ASSERT_EQ(surfPathComputeQuad(m.m, path.get()), 1);
      const double reach = row.type == kToolCone ? 1.2 : row.R;
      // about 25 points of each path (10 for the cone), the reference is slow
      const int stride = std::max(1, path->count / (row.type == kToolCone ? 10 : 25));
      for (int i = 0; i < path->count; i += stride) {
        const Vec3& p = path->points[i];
        // the highest drop over the triangles in reach, of a tool a little
        // smaller (grow < 0) or a little larger
        const double rise = row.type == kToolBall ? row.R : row.type == kToolTorus ? row.r : 0.0;
        auto dropAll = [&](double grow) {
          dropsearch::Result best;
          for (const QuadFacet& f : facets) {
            const int tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
            for (const auto& t : tris) {
              Vec3 c[3] = {quadFacetCorner(f, t[0]), quadFacetCorner(f, t[1]), quadFacetCorner(f, t[2])};
              double lo = std::min({c[0].x, c[1].x, c[2].x}), hi = std::max({c[0].x, c[1].x, c[2].x});
              double loY = std::min({c[0].y, c[1].y, c[2].y}), hiY = std::max({c[0].y, c[1].y, c[2].y});
              if (lo > p.x + reach || hi < p.x - reach || loY > p.y + reach || hiY < p.y - reach) continue;
              // nothing of it can hold the tool above what is found already
              if (best.found && std::max({c[0].z, c[1].z, c[2].z}) + rise + 1e-6 < best.height) continue;
              dropsearch::Result r = dropsearch::drop(cutter, p.x, p.y, {c[0].x, c[0].y, c[0].z},
                                                      {c[1].x, c[1].y, c[1].z}, {c[2].x, c[2].y, c[2].z}, grow);
              if (r.found && (!best.found || r.height > best.height)) best = r;
            }
          }
          return best;
        };
        dropsearch::Result below = dropAll(row.type == kToolCone ? -1.2e-5 : -3e-7);
        ASSERT_TRUE(below.found) << i;  // the floor lies under every point
        EXPECT_GE(p.z, below.height - 1e-6) << "point " << i << " at " << p.x << " " << p.y;
        if (p.z > below.height + 1e-6) {
          dropsearch::Result above = dropAll(1e-9);
          EXPECT_LE(p.z, above.height + 1e-6) << "point " << i;
        }
        EXPECT_EQ(path->bytes[i], 1) << i;
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 18);
  surfPathResetRun();
}

}  // namespace

TEST(SurfPathDriver, BallPointsAtTheReferenceDrop) { checkAgainstReferenceDrops({kToolBall, 1.3, 1.3}, 321); }
TEST(SurfPathDriver, FlatEndPointsAtTheReferenceDrop) { checkAgainstReferenceDrops({kToolFlat, 0.9, 0}, 322); }
TEST(SurfPathDriver, TorusPointsAtTheReferenceDrop) { checkAgainstReferenceDrops({kToolTorus, 1.6, 0.4}, 323); }
TEST(SurfPathDriver, ConePointsAtTheReferenceDrop) {
  checkAgainstReferenceDrops({kToolCone, 0.3, 0}, 324);
  // beside the sphere, which only the band's outer part reaches
  checkAgainstReferenceDrops({kToolCone, 0.3, 0}, 325, {{-9, 5.6}, {9, 5.6}});
}

// ---- triangle models ---------------------------------------------------------------

namespace {

// A calculator over the model's triangles with the lower limit.
SurfPathCalc triangleCalc(const SurfaceModel* m, double zLow) {
  SurfPathCalc calc;
  surfCalcInit(&calc);
  calc.s.triangles = m->triangles;
  calc.s.elementCount = m->triangles->count;
  calc.s.elemBoxMax = m->elemBoxMax;
  calc.s.elemBoxMin = m->elemBoxMin;
  calc.s.zLow = zLow;
  return calc;
}

}  // namespace

// The same guides over the same parts as element and as triangle models: every
// point stays within the closed form's bounds (for the hemisphere: short of the
// smooth sphere by at most the facets' chord error), and at every parameter
// both paths hold, the two heights agree (the triangles are the elements'
// halves).
TEST(SurfPathTri, SameHeightsAsTheElementModel) {
  Threads team;
  const double rs = 6.0, R = 1.5, Rf = 2.0, s = 0.5;
  double chord = 0;
  const std::vector<QuadFacet> sphere = hemisphere(rs, 12.0, 24, 64, &chord);
  auto slab = [](double x0, double z0, double x1, double z1) {
    return facetOf({x0, -10, z0}, {x1, -10, z1}, {x1, 10, z1}, {x0, 10, z0});
  };
  auto sphereForm = [&](double x, double y, double* lo, double* hi) {
    double rho2 = x * x + y * y;
    double big = (rs + R) * (rs + R), small = (rs + R - chord) * (rs + R - chord);
    *hi = std::max(R, rho2 < big ? std::sqrt(big - rho2) : R) + 1e-9;
    *lo = std::max(R, rho2 < small ? std::sqrt(small - rho2) : R) - 1e-9;
  };
  auto exact = [](std::function<double(double)> h) {
    return [h](double x, double, double* lo, double* hi) {
      *lo = h(x) - 1e-9;
      *hi = h(x) + 1e-9;
    };
  };
  struct Row {
    const char* what;
    std::vector<QuadFacet> facets;
    int16_t type;
    double R, r, y;
    std::function<void(double, double, double*, double*)> form;  // null: no closed form
  };
  const Row rows[] = {
      {"ball over the hemisphere", sphere, kToolBall, R, R, 0.0, sphereForm},
      {"ball beside the pole", sphere, kToolBall, R, R, 2.7, sphereForm},
      {"torus over the hemisphere", sphere, kToolTorus, R, 0.5, 1.3, nullptr},
      {"flat end over a ramp", {slab(-20, 0, 0, 0), slab(0, 0, 10, 5), slab(10, 5, 30, 5)}, kToolFlat, Rf, 0.0, 1.0,
       exact([&](double x) { return std::min(std::max(s * (x + Rf), 0.0), 5.0); })},
      {"flat end over a V-groove", {slab(-20, 10, 0, 0), slab(0, 0, 20, 10)}, kToolFlat, Rf, 0.0, 1.0,
       exact([&](double x) { return s * (std::fabs(x) + Rf); })},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CurvePtr guide = makeGuide({{-11, row.y}, {11, row.y}});
    PathPtr paths[2];
    const int32_t kinds[2] = {kSurfKindElements, kSurfKindTriangles};
    for (int k = 0; k < 2; ++k) {
      ModelHolder m(kinds[k]);
      fillKind(m.m, kinds[k], row.facets);
      setupModel(m.m, guide.get(), row.type, row.R, row.r);
      ASSERT_EQ(surfModelBuildGrids(m.m), 1);
      paths[k].reset(pathCreate(100, 1));
      ASSERT_EQ(computeKind(m.m, paths[k].get()), 1);
      if (row.form) checkPath(paths[k].get(), row.form, 22.0, m->step);
    }
    int common = 0;
    for (int i = 0; i < paths[1]->count; ++i) {
      const int j = pathFindParamNear(paths[0].get(), paths[1]->params[i], 1e-12);
      if (j < 0) continue;
      ++common;
      EXPECT_NEAR(paths[1]->points[i].z, paths[0]->points[j].z, 1e-9) << paths[1]->params[i];
      EXPECT_EQ(paths[1]->bytes[i], paths[0]->bytes[j]) << paths[1]->params[i];
    }
    EXPECT_GE(common, 44);
  }
}

// Of the guide's vertices the triangle calculator drops its ends and its
// corners (a turn of more than about 10 degrees), and only where the samples
// left no point within the tolerance; collinear vertices get none. (The
// samples always end within the tolerance of the guide's end: 4.01, 4.98999,
// 4.99999 for a guide of length 5.)
TEST(SurfPathTri, GuideEndsAndCorners) {
  Threads team;
  const double c5 = std::cos(5 * M_PI / 180), s5 = std::sin(5 * M_PI / 180);
  const double c12 = std::cos(12 * M_PI / 180), s12 = std::sin(12 * M_PI / 180);
  struct Row {
    const char* what;
    std::vector<Vec2> guide;
    std::vector<double> with, without;  // parameters with and without a point
  };
  const Row rows[] = {
      {"collinear vertices", {{0, 0}, {1, 0}, {2.3, 0}, {5, 0}}, {0.0, 4.98999, 5 - 1e-5}, {1.0, 2.3, 5.0}},
      {"a right angle", {{0, 0}, {2.3, 0}, {2.3, 3.7}}, {2.3}, {6.0}},
      {"a turn of 5 degrees", {{0, 0}, {2.3, 0}, {2.3 + 2 * c5, 2 * s5}}, {}, {2.3}},
      {"a turn of 12 degrees", {{0, 0}, {2.3, 0}, {2.3 + 2 * c12, 2 * s12}}, {2.3}, {}},
      {"a zero-length segment at the corner", {{0, 0}, {2.3, 0}, {2.3, 0}, {2.3, 3.7}}, {}, {2.3}},
  };
  const std::vector<QuadFacet> floor = {facetOf({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0})};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModelHolder m(kSurfKindTriangles);
    fillKind(m.m, kSurfKindTriangles, floor);
    CurvePtr guide = makeGuide(row.guide);
    setupModel(m.m, guide.get(), kToolBall, 1, 1);
    m->step = 1.0;
    m->tolerance = 0.01;
    PathPtr path(pathCreate(10, 1));
    ASSERT_EQ(surfPathComputeTri(m.m, path.get()), 1);
    for (double t : row.with) EXPECT_GE(pathFindParamNear(path.get(), t, 1e-9), 0) << t;
    EXPECT_NEAR(path->params[path->count - 1], guide->tEnd - 1e-5, 1e-9);
    for (double t : row.without) EXPECT_LT(pathFindParamNear(path.get(), t, 1e-9), 0) << t;
    for (int i = 0; i < path->count; ++i) EXPECT_NEAR(path->points[i].z, 1.0, 1e-12);
    for (int i = 1; i < path->count; ++i) EXPECT_GT(path->params[i], path->params[i - 1]);
  }
  CurvePtr g = makeGuide({{0, 0}, {1, 0}, {1, 1}, {1, 1}, {2, 1.1}, {0, 1.1}});
  const int corner[] = {0, 1, 0, 0, 1, 0};  // ends never; a zero-length segment beside: none
  for (int i = 0; i < 6; ++i) EXPECT_EQ(guideVertexIsCorner(g.get(), i), corner[i]) << i;
  EXPECT_EQ(guideVertexIsCorner(g.get(), 6), 0);
  EXPECT_EQ(guideVertexIsCorner(nullptr, 1), 0);
}

// The triangle calculator's run rules: the model's step and tool stay as they
// are and the module settings unchanged (where the element run lowers the
// step, normalises the tool and publishes the model); a model without
// triangles touches nothing; a host stop is not polled; a missing tool, guide
// or axes fail.
TEST(SurfPathTri, RunRules) {
  Threads team;
  const std::vector<QuadFacet> floor = {facetOf({-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0})};
  CurvePtr guide = makeGuide({{0, 0}, {3, 0}});
  for (int32_t kind : {kSurfKindElements, kSurfKindTriangles}) {
    SCOPED_TRACE(kind);
    ModelHolder m(kind);
    fillKind(m.m, kind, floor);
    setupModel(m.m, guide.get(), kToolBall, 2.0, 0.3);
    m->tolerance = 0.005;
    m->step = 2.0;
    PathPtr path(pathCreate(10, 1));
    ASSERT_EQ(computeKind(m.m, path.get()), 1);
    const bool tri = kind == kSurfKindTriangles;
    EXPECT_EQ(m->step, tri ? 2.0 : 0.4);
    EXPECT_EQ(m->tool->cornerRadius, tri ? 0.3 : 2.0);
    EXPECT_EQ(surfCalcSettings()->elements, tri ? nullptr : m->elements);
    surfPathResetRun();
  }
  {
    ModelHolder m(kSurfKindTriangles);
    setupModel(m.m, guide.get(), kToolBall, 1.0, 1.0);
    for (int keep : {0, 1}) {
      m->regionCheck = keep;
      PathPtr path(pathCreate(10, 1));
      ASSERT_EQ(surfPathComputeTri(m.m, path.get()), 1);
      ASSERT_GT(path->count, 3);
      for (int i = 0; i < path->count; ++i) {
        EXPECT_EQ(path->points[i].z, m->zMin);
        EXPECT_EQ(path->bytes[i], keep);
        EXPECT_EQ(pathPointCode(path.get(), i), keep);
      }
    }
  }
  ModelHolder m(kSurfKindTriangles);
  fillKind(m.m, kSurfKindTriangles, floor);
  setupModel(m.m, guide.get(), kToolBall, 1.0, 1.0);
  signalSetPoll([] { return 1; });
  PathPtr path(pathCreate(10, 1));
  EXPECT_EQ(surfPathComputeTri(m.m, path.get()), 1);
  signalSetPoll(nullptr);
  PathPtr none(pathCreate(10, 0));
  EXPECT_EQ(surfPathComputeTri(m.m, none.get()), -1);
  EXPECT_EQ(surfPathComputeTri(nullptr, path.get()), -1);
  m->guide = nullptr;
  EXPECT_EQ(surfPathComputeTri(m.m, path.get()), -1);
  surfPathResetRun();
}

// The triangle per-point routine where it differs from the element one: z high
// fails the point, a cone with keep on leaves an untouched point failed, a
// check model fails the point beyond the whole tolerance (and the status is
// not reset after a further model), further models without triangles are
// left out.
TEST(SurfPathTri, PointRules) {
  ModelHolder m(kSurfKindTriangles);
  surftest::fillTriangles(m.m, trianglesOf({facetOf({-10, -10, 0}, {10, -10, 0}, {10, 10, 0}, {-10, 10, 0})}));
  CurvePtr guide = makeGuide({{-15, 0}, {15, 0}});
  setupModel(m.m, guide.get(), kToolBall, 1, 1);
  m->tolerance = 0.01;
  auto point = [&](double x, int keep, double zHigh, int* result) {
    SurfPathCalc calc = triangleCalc(m.m, -5);
    calc.s.zHigh = zHigh;
    calc.s.keepUntouched = keep;
    m->regionCheck = keep;
    SurfPathPoint pt{};
    pt.xy = Vec2{x, 0};
    pt.guideZ = -100;
    pt.param = x + 15;
    *result = surfCalcTriPoint(&calc, &pt, m.m);
    return pt;
  };
  int r;
  SurfPathPoint p = point(0, 0, 100, &r);
  EXPECT_EQ(r, 1);
  EXPECT_NEAR(p.point.z, 1.0, 1e-12);
  EXPECT_EQ(p.status, 1);
  EXPECT_EQ(p.hit, 1);
  p = point(0, 0, 1.0 - 2e-5, &r);  // above z high: a failed gap
  EXPECT_EQ(r, 1);
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.hit, 0);
  p = point(0, 0, 1.0 - 0.5e-5, &r);
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.hit, 1);
  // a cone segment: over the floor it rests on its band's lower circle (tip
  // 0.5 below), beside the floor with keep on it stays failed
  ToolShape ball = *m->tool;
  m->tool->type = kToolCone;
  m->tool->radius = 0.5;
  m->tool->shaftDiameter = 4.0;
  m->tool->taperHeight = 0.5;
  m->tool->chamferLength = 1.0;
  p = point(0, 1, 100, &r);
  EXPECT_NEAR(p.point.z, -0.5, 1e-12);
  EXPECT_EQ(p.hit, 1);
  p = point(-13, 1, 100, &r);
  EXPECT_EQ(p.hit, 0);
  EXPECT_EQ(p.touched, 0);
  p = point(-13, 0, 100, &r);
  EXPECT_EQ(p.hit, 0);
  *m->tool = ball;

  // further models: a small triangle above the floor's middle
  struct Row {
    double height;
    int32_t checkModel;
    int32_t kind;  // a further model of elements has no triangles
    double z;
    int status;
  };
  const Row rows[] = {
      {0.008, 1, kSurfKindTriangles, 1.008, 1},  // a raise within the tolerance: the face status stays
      {0.015, 1, kSurfKindTriangles, 1.015, 2},  // beyond it: a gap
      {0.015, 0, kSurfKindTriangles, 1.015, 1},  // no check model
      {0.5, 1, kSurfKindElements, 1.0, 1},       // no triangles: left out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.height);
    ModelHolder sub(row.kind);
    const QuadFacet top = facetOf({-2, -2, row.height}, {2, -2, row.height}, {2, 2, row.height}, {-2, 2, row.height});
    if (row.kind == kSurfKindTriangles)
      surftest::fillTriangles(sub.m, trianglesOf({top}));
    else
      fillSorted(sub.m, {top});
    SurfaceSubModel node = surftest::subModelOf(sub.m, *m->tool, row.checkModel);
    m->subModels = &node;
    p = point(0, 0, 100, &r);
    m->subModels = nullptr;
    EXPECT_NEAR(p.point.z, row.z, 1e-12);
    EXPECT_EQ(p.status, row.status);
    EXPECT_EQ(r, 1);
  }
  surfPathResetRun();
}

// The radius reduction over a slot 1.8 wide between two floors at z = 0: a
// ball of radius 1 rests on the slot's edges at sqrt(1 - 0.81); a ball reduced
// below 0.9 falls through (onto a bottom at -10, or through nothing), one
// reduced by 0.05 rests at sqrt(0.95^2 - 0.81). The reduced height must lie
// below the guide and by twice the reduction below the point, then the point
// becomes a gap at the guide; else it keeps its height and status.
TEST(SurfPathTri, RadiusReduction) {
  const double edge = std::sqrt(0.19);
  const Vec3 a{-10, -10, 0}, b{-0.9, -10, 0}, c{-0.9, 10, 0}, d{-10, 10, 0};
  const QuadFacet left = facetOf(a, b, c, d);
  const QuadFacet right = facetOf({0.9, -10, 0}, {10, -10, 0}, {10, 10, 0}, {0.9, 10, 0});
  const QuadFacet bottom = facetOf({-10, -10, -10}, {10, -10, -10}, {10, 10, -10}, {-10, 10, -10});
  enum Bottom { kNone, kInModel, kFurther };
  struct Row {
    const char* what;
    double x, guideZ, value;
    Bottom where;
    double z;
    int status, hit, result;
  };
  const Row rows[] = {
      {"reduction off", 0, 0.0, 0.0, kInModel, edge, 0, 1, 1},
      {"falls onto the bottom", 0, 0.0, 0.15, kInModel, 0.0, 2, 0, 0},
      {"falls onto a further model's bottom", 0, 0.0, 0.15, kFurther, 0.0, 2, 0, 0},
      {"falls through", 0, 0.0, 0.15, kNone, 0.0, 2, 0, 0},
      {"rests above the guide", 0, 0.0, 0.05, kInModel, edge, 0, 1, 1},
      {"rests below guide and point", 0, 0.42, 0.05, kInModel, 0.42, 2, 0, 0},
      {"on the floor: not twice the reduction lower", 5, 0.95, 0.1, kInModel, 1.0, 1, 1, 1},
      {"a guide within 1e-5 below the point", 5, 1.0 - 0.5e-5, 0.15, kInModel, 1.0, 1, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ModelHolder m(kSurfKindTriangles);
    std::vector<QuadFacet> facets = {left, right};
    if (row.where == kInModel) facets.push_back(bottom);
    surftest::fillTriangles(m.m, trianglesOf(facets));
    CurvePtr guide = makeGuide({{-5, 0}, {5, 0}}, {row.guideZ, row.guideZ});
    setupModel(m.m, guide.get(), kToolBall, 1, 1);
    ModelHolder sub(kSurfKindTriangles);
    surftest::fillTriangles(sub.m, trianglesOf({bottom}));
    SurfaceSubModel node = surftest::subModelOf(sub.m, *m->tool);
    if (row.where == kFurther) m->subModels = &node;
    surfPathSetRadiusReduction(row.value);
    SurfPathCalc calc = triangleCalc(m.m, -50);
    SurfPathPoint pt{};
    pt.xy = Vec2{row.x, 0};
    pt.guideZ = row.guideZ;
    pt.param = row.x + 5;
    const int r = surfCalcTriPoint(&calc, &pt, m.m);
    m->subModels = nullptr;
    surfPathResetRun();
    EXPECT_NEAR(pt.point.z, row.z, 1e-9);
    EXPECT_EQ(pt.status, row.status);
    EXPECT_EQ(pt.hit, row.hit);
    EXPECT_EQ(r, row.result);
    if (row.hit) {
      EXPECT_EQ(pt.touched, 1);
    }
  }
}

// The guide candidates: exactly the elements whose plan box overlaps (strictly)
// one of the guide's strip boxes, in ascending order, checked box by box in the
// test. Random polylines with short windows (strips of thousands of boxes,
// looked at in blocks) and long ones (a few boxes), element boxes at random,
// boxes that only touch a strip box's side and copies of strip boxes, and
// every allocation refused in turn on a long strip.
TEST(SurfPathDriver, GuideCandidatesAreTheElementsOverlappingTheStrip) {
  TestRng rng(0xca4d);
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    std::vector<Vec2> pts;
    const int n = 2 + int(rng.next() % 6);
    for (int k = 0; k < n; ++k) pts.push_back(Vec2{rng.uniform(-50, 50), rng.uniform(-50, 50)});
    CurvePtr guide = makeGuide(pts);
    const double radius = round % 4 == 0 ? 0.0 : rng.uniform(0, 3);
    const double window = round % 3 == 0 ? rng.uniform(5, 60) : rng.uniform(0.01, 0.2);
    GuideBoxStrip* strip = guideBoxStrip(guide.get(), radius, nullptr, window);
    ASSERT_NE(strip, nullptr);
    std::vector<Vec3> lo, hi;
    for (int e = 0; e < 400; ++e) {
      Vec3 a{rng.uniform(-60, 60), rng.uniform(-60, 60), 0}, b = a;
      const GuideBox& g = strip->boxes[rng.next() % uint64_t(strip->count)];
      switch (e % 4) {
        case 0: b = Vec3{a.x + rng.uniform(0, 8), a.y + rng.uniform(0, 8), 1}; break;
        case 1: a = Vec3{g.maxX, g.minY, 0}, b = Vec3{g.maxX + 1, g.maxY, 1}; break;  // touches its right side
        case 2: a = Vec3{g.minX, g.maxY, 0}, b = Vec3{g.maxX, g.maxY + 1e-9, 1}; break;  // touches its top
        default: a = Vec3{g.minX, g.minY, 0}, b = Vec3{g.maxX, g.maxY, 1}; break;
      }
      lo.push_back(a);
      hi.push_back(b);
    }
    std::vector<int32_t> want;
    for (int e = 0; e < int(lo.size()); ++e)
      for (int b = 0; b < strip->count; ++b) {
        const GuideBox& g = strip->boxes[b];
        if (lo[e].x < g.maxX && hi[e].x > g.minX && lo[e].y < g.maxY && hi[e].y > g.minY) {
          want.push_back(e);
          break;
        }
      }
    const int boxes = strip->count;
    guideBoxStripFree(strip);
    SurfPathCalc calc;
    surfCalcInit(&calc);
    calc.s.elementCount = int32_t(lo.size());
    calc.s.elemBoxMin = lo.data();
    calc.s.elemBoxMax = hi.data();
    int32_t count = -1;
    int32_t* got = surfCalcGuideCandidates(&calc, guide.get(), radius, &count, nullptr, window);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<int32_t>(got, got + count), want) << boxes << " boxes";
    memFree(got);
    if (round == 1) {
      ASSERT_GT(boxes, 1000);
      const auto steps = testsupport::stepAllocationFailures(
          [&] {
            got = surfCalcGuideCandidates(&calc, guide.get(), radius, &count, nullptr, window);
            return got != nullptr;
          },
          [&](bool ok, bool, long) {
            if (ok) {
              EXPECT_EQ(std::vector<int32_t>(got, got + count), want);
            } else {
              EXPECT_EQ(count, 0);
            }
            memFree(got);
          });
      EXPECT_GE(steps.refused, 3) << "the list, the strip's record and boxes, the blocks";
    }
  }
}

// A model built by hand with triangles that are not finite (a NaN height in
// any corner, one of them with its other corners far above the rest, a NaN
// plan coordinate), sorted by the model's own sort: every tool drops exactly
// as on the model without them (with and without a bucket grid), between the
// independent drop reference of a tool a little smaller and a little larger
// over the finite triangles; never NaN.
TEST(SurfPathCalc, DropsPassOverTrianglesThatAreNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TestRng rng(0x4a4e);
  std::vector<Triangle3> clean;
  for (int k = 0; k < 20; ++k) {
    const double x = rng.uniform(-5, 3), y = rng.uniform(-5, 3);
    clean.push_back(Triangle3{{{x, y, rng.uniform(-2, 2)},
                               {x + rng.uniform(1, 3), y + rng.uniform(-1, 1), rng.uniform(-2, 2)},
                               {x + rng.uniform(-1, 1), y + rng.uniform(1, 3), rng.uniform(-2, 2)}}});
  }
  std::vector<Triangle3> soup = clean;
  for (int k = 0; k < 3; ++k) {
    Triangle3 t = clean[size_t(5 * k)];
    for (Vec3& p : t.p) p.z += 0.5;
    t.p[k].z = nan;
    soup.push_back(t);
  }
  soup.push_back(Triangle3{{{-1, -1, nan}, {1, -1, 50}, {0, 1, 50}}});  // would hold every tool at 50
  Triangle3 planNaN = clean[3];
  planNaN.p[1].x = nan;
  planNaN.p[0].z = planNaN.p[2].z = 40;
  soup.push_back(planNaN);
  struct Row {
    const char* what;
    ToolShape tool;
    dropsearch::Cutter cutter;
    double grow;  // the reference tools' margin
  };
  auto toolOf = [](int16_t type, double R, double r, double shaft = 0, double taper = 0, double chamfer = 0) {
    ToolShape t{};
    t.type = type;
    t.radius = R;
    t.cornerRadius = r;
    t.shaftDiameter = shaft;
    t.taperHeight = taper;
    t.chamferLength = chamfer;
    return t;
  };
  const Row rows[] = {
      {"ball", toolOf(kToolBall, 1.1, 1.1), {dropsearch::Shape::Ball, 1.1, 1.1, 0, 0, 0, 0}, 3e-7},
      {"flat end", toolOf(kToolFlat, 0.8, 0), {dropsearch::Shape::Flat, 0.8, 0, 0, 0, 0, 0}, 3e-7},
      {"torus", toolOf(kToolTorus, 1.2, 0.3), {dropsearch::Shape::Torus, 1.2, 0.3, 0, 0, 0, 0}, 3e-7},
      {"cone", toolOf(kToolCone, 0.3, 0, 2.4, 0.25, 1.2), {dropsearch::Shape::Cone, 0, 0, 0.3, 1.2, 0.25, 1.45}, 1.2e-5},
  };
  for (bool grid : {false, true})
    for (const Row& row : rows) {
      SCOPED_TRACE(testing::Message() << row.what << (grid ? ", grid" : ""));
      ModelHolder withBad(kSurfKindTriangles), without(kSurfKindTriangles);
      surftest::fillTriangles(withBad.m, surftest::sortedByTheModelSort(soup), true);
      surftest::fillTriangles(without.m, surftest::sortedByTheModelSort(clean), true);
      // the same start height (above the finite corners of the bad triangles too)
      without->boxMin = withBad->boxMin;
      without->boxMax = withBad->boxMax;
      for (SurfaceModel* m : {withBad.m, without.m}) {
        *m->tool = row.tool;
        if (grid) {
          ASSERT_EQ(surfModelBuildGrids(m), 1);
        }
      }
      int touched = 0;
      for (int i = 0; i < 16; ++i) {
        const double x = rng.uniform(-4, 4), y = rng.uniform(-4, 4);
        Vec3 got{x, y, 0}, want{x, y, 0}, c1, c2;
        int32_t t1 = 0, t2 = 0;
        const int r1 = surfCalcDropPointTool(withBad.m, &row.tool, &got, &c1, &t1);
        const int r2 = surfCalcDropPointTool(without.m, &row.tool, &want, &c2, &t2);
        ASSERT_FALSE(std::isnan(got.z)) << i;
        EXPECT_EQ(r1, r2) << i;
        EXPECT_EQ(got.z, want.z) << i << " at " << x << ", " << y;
        // the reference once per point (the grid only chooses candidates)
        if (r2 <= 0 || grid) continue;
        ++touched;
        auto dropAll = [&](double grow) {
          dropsearch::Result best;
          for (const Triangle3& t : clean) {
            dropsearch::Result r = dropsearch::drop(row.cutter, x, y, {t.p[0].x, t.p[0].y, t.p[0].z},
                                                    {t.p[1].x, t.p[1].y, t.p[1].z}, {t.p[2].x, t.p[2].y, t.p[2].z}, grow);
            if (r.found && (!best.found || r.height > best.height)) best = r;
          }
          return best;
        };
        const dropsearch::Result below = dropAll(-row.grow), above = dropAll(1e-9);
        if (below.found) {
          EXPECT_GE(got.z, below.height - 1e-6) << i;
        }
        ASSERT_TRUE(above.found) << i;
        EXPECT_LE(got.z, above.height + 1e-6) << i;
      }
      if (!grid) {
        EXPECT_GT(touched, 8);
      }
    }
  surfPathResetRun();
}
