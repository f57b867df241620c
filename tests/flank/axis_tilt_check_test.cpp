// Second opinions on the axis step limiting, the fairing band and the tilt
// height grid: the step limiting against an independent stretch search and
// great-circle turn (random runs with nearly parallel and nearly opposite
// axes, azimuths across +-pi, coincident points, huge and tiny coordinates,
// link points and NaN axes); faired axes within half the tolerance of their
// angles; grid heights over random box scenes against the closed form of the
// probe resting on the box tops (tiny and huge parts, a grid at its cell cap).
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "flank/auto_tilt.h"
#include "flank/axis_fair.h"
#include "flank/axis_smooth.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "support/tilt_axis_reference.h"
#include "support/time_bound.h"
#include "surface/model_fixture.h"
#include "surface/surf_model.h"

namespace {

using tiltref::V3;
constexpr double kPiD = 3.14159265358979323846;

V3 unit3(double x, double y, double z) {
  const double l = std::sqrt(x * x + y * y + z * z);
  return {x / l, y / l, z / l};
}
V3 of(const Vec3& v) { return {v.x, v.y, v.z}; }
bool finite3(const V3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

struct AxisRun {
  std::vector<V3> pts, axes;
  std::vector<int> kinds;
};

// Random runs of stretches of almost equal axes between turns, per family.
AxisRun randomRun(std::mt19937& rng, int family, double tol) {
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 2 + int(rng() % 24);
  AxisRun r;
  const double scale = family == 5 ? 1e-7 : family == 6 ? 1e6 : 1.0;
  const V3 offset = family == 6 ? V3{4e8, -3e8, 2e7} : V3{0, 0, 0};
  V3 p = offset;
  double az = family == 3 ? kPiD - 0.05 : u(rng) * kPiD, tilt = 0.3 + 0.5 * (1 + u(rng));
  int sign = 1;
  for (int i = 0; i < n; ++i) {
    if (family == 4 || (family == 7 && i % 3 == 1)) {
      // coincident points, or every third one repeated
    } else {
      p = {p.x + scale * (1 + u(rng)), p.y + scale * u(rng), p.z + scale * 0.2 * u(rng)};
    }
    r.pts.push_back(p);
    // A turn of a few tolerances now and then, else a drift below it.
    const bool jump = rng() % 3 == 0;
    const double step = jump ? 3 * tol : 0.2 * tol;
    V3 a;
    switch (family) {
      case 1:  // nearly parallel to one axis, a hair apart
        a = unit3(0.3 + 1e-9 * u(rng), 0.4 + (jump ? 3 * tol : 0), 0.866);
        break;
      case 2:  // stretches of nearly opposite axes
        if (jump) sign = -sign;
        a = unit3(sign * (0.6 + 1e-8 * u(rng)), sign * 1e-9 * u(rng), sign * 0.8);
        break;
      default:
        az += step * u(rng) * (family == 3 ? 3 : 1);
        tilt += 0.3 * step * u(rng);
        a = unit3(std::cos(az) * std::sin(tilt), std::sin(az) * std::sin(tilt), std::cos(tilt));
    }
    r.axes.push_back(a);
    r.kinds.push_back(rng() % 9 == 0 ? int(PATH_KIND_LINK) : 0);
  }
  return r;
}

ToolPath* pathOf(const AxisRun& r) {
  ToolPath* p = pathAlloc(int32_t(r.pts.size()) + 2, 1);
  for (size_t i = 0; i < r.pts.size(); ++i)
    pathAppend(p, double(i), Vec3{r.pts[i].x, r.pts[i].y, r.pts[i].z}, pathMakeFlag(r.kinds[i], 0),
               Vec3{r.axes[i].x, r.axes[i].y, r.axes[i].z}, 0);
  return p;
}

class AxisTiltCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    axisSmoothResetRun();
    autoTiltResetRun();
  }
  void TearDown() override {
    axisSetBlendPolar(1);
    axisSmoothResetRun();
    autoTiltResetRun();
  }
};

TEST_F(AxisTiltCheck, StepLimitingMatchesTheReference) {
  // The set-up runs the blend without polar interpolation: the blended axes
  // then follow the great circle by travelled length, which the reference
  // builds by itself. Points the reference leaves alone must stay as they
  // were at either switch setting; every axis stays unit.
  std::mt19937 rng(48048);
  int blended = 0;
  for (int rep = 0; rep < 1600; ++rep) {
    const int family = rep % 8;
    const double tol = rep % 5 == 0 ? 0.02 : 0.1;
    const AxisRun r = randomRun(rng, family, tol);
    const std::vector<V3> want = tiltref::limitStep(r.pts, r.axes, r.kinds, tol);
    for (int polar : {0, 1}) {
      axisSetBlendPolar(polar);
      axisSetStepTolerance(tol);
      ToolPath* p = pathOf(r);
      ASSERT_EQ(axisLimitStep(p), 1);
      for (int i = 0; i < p->count; ++i) {
        const V3 got = of(p->axes[i]);
        ASSERT_TRUE(finite3(got)) << rep << " " << i;
        EXPECT_NEAR(std::sqrt(got.x * got.x + got.y * got.y + got.z * got.z), 1.0, 1e-12) << rep << " " << i;
        const bool moved = want[i].x != r.axes[i].x || want[i].y != r.axes[i].y || want[i].z != r.axes[i].z;
        if (polar == 0 || !moved) {
          blended += moved;
          // Unmoved points may only see rounding (a turn by the whole angle
          // toward the axis they already have).
          EXPECT_LT(tiltref::angleBetween(got, want[i]), moved ? 1e-9 : 1e-14)
              << "family " << family << " polar " << polar << " rep " << rep << " point " << i;
        }
      }
      // The first axis and a last stretch reaching the end keep their axes.
      EXPECT_EQ(p->axes[0].x, r.axes[0].x);
      EXPECT_EQ(p->axes[p->count - 1].z, r.axes.back().z);
      pathFree(p);
    }
  }
  EXPECT_GT(blended, 500);
}

TEST_F(AxisTiltCheck, StepLimitingKeepsANaNAxisToItself) {
  // A NaN axis beside a stretch: the search ends, the call gives 1 and no
  // finite axis turns NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(4848);
  for (int rep = 0; rep < 400; ++rep) {
    AxisRun r = randomRun(rng, rep % 4, 0.1);
    const int bad = int(rng() % r.axes.size());
    r.axes[bad] = rep % 2 ? V3{nan, nan, nan} : V3{0.0, nan, 1.0};
    axisSetBlendPolar(rep / 2 % 2);
    ToolPath* p = pathOf(r);
    ASSERT_EQ(axisLimitStep(p), 1);
    for (int i = 0; i < p->count; ++i)
      if (i != bad) {
        EXPECT_TRUE(finite3(of(p->axes[i]))) << "rep " << rep << " NaN at " << bad << " point " << i;
      }
    pathFree(p);
  }
}

TEST_F(AxisTiltCheck, FairedAnglesStayWithinHalfTheTolerance) {
  // Each faired axis lies within half the tolerance of its own angles: the
  // angle about the chosen coordinate axis (where the axis has a part across
  // it and is not near its pole) and the elevation, measured here from the
  // axes themselves; the axis moves by at most sqrt(2) x tolerance / 2.
  std::mt19937 rng(1248);
  std::uniform_real_distribution<double> u(-1, 1);
  int checked = 0;
  for (int rep = 0; rep < 300; ++rep) {
    const int c = 1 + rep % 3;
    const double tol = rep % 4 == 0 ? 0.5 : 10.0;
    const int n = 3 + int(rng() % 40);
    AxisRun r;
    double az = u(rng) * kPiD, el = 0.5 * u(rng);
    V3 p{0, 0, 0};
    for (int i = 0; i < n; ++i) {
      p = {p.x + 1 + u(rng), p.y + u(rng), p.z + 0.1 * u(rng)};
      if (rep % 7 == 3 && i % 4 == 0) p.x -= 0.0;  // coincident neighbours below
      az += (rep % 5 == 1 ? 0.3 : 0.05) * u(rng);  // some runs cross +-pi
      el += 0.02 * u(rng);
      if (rep % 11 == 5) el = 1.5707 + 1e-4 * u(rng);  // near the pole
      const double ce = std::cos(el), se = std::sin(el);
      V3 a = c == 1 ? V3{se, ce * std::cos(az), ce * std::sin(az)}
                    : c == 2 ? V3{ce * std::sin(az), se, ce * std::cos(az)} : V3{ce * std::cos(az), ce * std::sin(az), se};
      r.pts.push_back(rep % 7 == 3 && i % 2 ? r.pts.back() : p);
      r.axes.push_back(a);
      r.kinds.push_back(0);
    }
    ToolPath* path = pathOf(r);
    const int res = fairAxisAngles(path, tol, c);
    ASSERT_TRUE(res == 1 || res == -2) << rep;
    for (int i = 0; i < n; ++i) {
      const V3 a = r.axes[i], b = of(path->axes[i]);
      const double moved = tiltref::angleBetween(a, b) * 180 / kPiD;
      EXPECT_LE(moved, std::sqrt(2.0) * tol / 2 + 1e-9) << "rep " << rep << " point " << i;
      auto across = [c](const V3& v) { return c == 1 ? v.x : c == 2 ? v.y : v.z; };
      auto aboutAngle = [c](const V3& v) {
        return c == 1 ? std::atan2(v.z, v.y) : c == 2 ? std::atan2(v.x, v.z) : std::atan2(v.y, v.x);
      };
      const double e0 = std::asin(std::fmax(-1.0, std::fmin(1.0, across(a)))) * 180 / kPiD;
      const double e1 = std::asin(std::fmax(-1.0, std::fmin(1.0, across(b)))) * 180 / kPiD;
      EXPECT_LE(std::fabs(e0 - e1), tol / 2 + 1e-9) << "rep " << rep << " point " << i;
      if (std::fabs(across(a)) < 0.99) {
        double d = (aboutAngle(a) - aboutAngle(b)) * 180 / kPiD;
        d -= 360 * std::nearbyint(d / 360);
        EXPECT_LE(std::fabs(d), tol / 2 + 1e-6) << "rep " << rep << " point " << i;
        checked += res == 1;
      }
    }
    pathFree(path);
  }
  EXPECT_GT(checked, 2000);
}

// ---- the height grid ------------------------------------------------------------------

struct Threads {
  int before;
  explicit Threads(int n) : before(omp_get_max_threads()) { omp_set_num_threads(n); }
  ~Threads() { omp_set_num_threads(before); }
};

struct Scene {
  std::vector<tiltref::TopBox> boxes;  // the slab first
  double width, depth;
};

std::string sceneStl(const testsupport::TempDir& dir, const std::string& name, const Scene& s) {
  std::vector<testsupport::RefTriangle> tris;
  double floor = 0;
  for (size_t k = 0; k < s.boxes.size(); ++k) {
    const tiltref::TopBox& b = s.boxes[k];
    auto more = asmref::boxTriangles(asmref::Box{{b.x0, b.y0, k ? floor : 0.0}, {b.x1, b.y1, b.top}});
    if (k == 0) floor = b.top;
    tris.insert(tris.end(), more.begin(), more.end());
  }
  return dir.write(name, testsupport::stlAscii(tris));
}

void checkGrid(const Scene& s, const std::string& file, double radius, int16_t type, int size, const char* what,
               int64_t* cells) {
  surftest::ModelHolder m(kSurfKindTriangles);
  ASSERT_EQ(surfModelLoad(m.m, file.c_str()), 0);
  ASSERT_EQ(surfModelBuildGrids(m.m), 1);
  m->tool->type = type;
  m->tool->radius = radius;
  m->tool->cornerRadius = type == kToolBall ? radius : 0.0;
  m->zMin = -1e12;
  m->zMax = 1e12;
  autoTiltResetRun();
  ASSERT_EQ(autoTiltBuildGrid(m.m, size), 1) << what;
  const HeightGrid* g = autoTiltGrid();
  ASSERT_NE(g, nullptr);
  *cells = int64_t(g->rows) * g->columns;
  ASSERT_LE(*cells, kHeightGridCellCap) << what;
  const double rho = 0.01 * radius;
  const double scale = std::fmax(1.0, s.boxes[0].top);
  for (int i = 0; i < g->rows; ++i)
    for (int j = 0; j < g->columns; ++j) {
      const double x = g->originX + j * g->xStep, y = g->originY + i * g->yStep;
      bool found = false;
      const double want = tiltref::probeHeight(s.boxes, x, y, rho, type == kToolBall, &found);
      ASSERT_TRUE(found) << what;
      ASSERT_EQ(g->valid[i][j], 1) << what << " cell " << i << " " << j << " at " << x << " " << y << " height "
                                   << g->heights[i][j] << " want " << want << " grid " << g->rows << " x "
                                   << g->columns << " step " << g->xStep;
      ASSERT_NEAR(g->heights[i][j], want, 1e-7 * scale + 1e-9 * rho)
          << what << " cell " << i << " " << j << " at " << x << " " << y;
    }
}

TEST_F(AxisTiltCheck, GridHeightsMatchTheProbeOnRandomBoxScenes) {
  // Boxes on a slab, some with an edge a fraction of the probe radius beside
  // a node column or row; tiny, unit and huge parts, ball and flat tools.
  testsupport::TempDir dir;
  std::mt19937 rng(4816);
  std::uniform_real_distribution<double> u(0, 1);
  for (int rep = 0; rep < 24; ++rep) {
    const double sc = rep % 3 == 0 ? 1e-3 : rep % 3 == 1 ? 1.0 : 1e4;
    // On the huge parts the tool stays below 1000: its probe (0.01 radius)
    // then fits the 10 of headroom the probe model has above the part.
    const double radius = sc > 1 ? 800 : 5 * sc * (rep % 4 == 3 ? 0.37 : 1.0);
    Scene s{{}, 100 * sc, 60 * sc};
    s.boxes.push_back({0, 0, s.width, s.depth, 3 * sc});
    const int16_t type = rep % 2 ? kToolFlat : kToolBall;
    const int size = sc > 1 ? 30 + rep % 20 : rep % 5 == 0 ? 40 : 0;
    // The grid step (a whole number) as the layout makes it, to place edges.
    double step = 0;
    int64_t rows = 0, cols = 0;
    ASSERT_EQ(heightGridLayout(s.width, s.depth, radius, size, &step, &rows, &cols), 1);
    const double rho = 0.01 * radius;
    const double fracs[] = {-0.999, -0.5, -0.01, 0.01, 0.5, 0.999};
    for (int k = 0; k < 6; ++k) {
      tiltref::TopBox b;
      b.x0 = s.width * u(rng) * 0.8;
      b.y0 = s.depth * u(rng) * 0.8;
      b.x1 = b.x0 + s.width * (0.02 + 0.2 * u(rng));
      b.y1 = b.y0 + s.depth * (0.02 + 0.3 * u(rng));
      if (k % 2 == 0 && cols > 2) {
        const double node = step * std::floor(b.x0 / step + 1);
        if (node + rho < b.x1 && node < s.width) b.x0 = node + fracs[rng() % 6] * rho;
      }
      if (k % 3 == 0 && rows > 2) {
        const double node = step * std::floor(b.y1 / step);
        if (node - rho > b.y0) b.y1 = node + fracs[rng() % 6] * rho;
      }
      b.top = 3 * sc + sc * (1 + 20 * u(rng));
      s.boxes.push_back(b);
    }
    const std::string file = sceneStl(dir, "scene" + std::to_string(rep) + ".stl", s);
    int64_t cells = 0;
    Threads team(1);  // the thread counts have their own tests
    checkGrid(s, file, radius, type, size, ("rep " + std::to_string(rep)).c_str(), &cells);
    if (HasFatalFailure()) return;
  }
}

void checkCapCase(double width, double depth, int64_t wantCells, double wantStep) {
  testsupport::TempDir dir;
  Scene s{{}, width, depth};
  s.boxes.push_back({0, 0, width, depth, 3});
  const double x1 = std::fmin(1.999, width);
  s.boxes.push_back({0.1, 200.3, 0.4, 210.0, 9});
  s.boxes.push_back({0.2, 500.0, x1, 900.001, 12});
  if (depth > 50000) s.boxes.push_back({0.3, 50000.0, x1, 90000.001, 14});
  const std::string file = sceneStl(dir, "cap.stl", s);
  int64_t cells = 0;
  Threads team(1);  // the thread counts have their own tests
  checkGrid(s, file, 5.0, kToolBall, 2000000, "cap", &cells);
  EXPECT_EQ(cells, wantCells);
  ASSERT_NE(autoTiltGrid(), nullptr);
  EXPECT_EQ(autoTiltGrid()->xStep, wantStep);
}

TEST_F(AxisTiltCheck, GridAtItsCellCap) {
  // Extents 1023 with one cell per unit give 1024 x 1024 cells, the cap
  // itself: laid out and made; one row more is refused. (The fill of long
  // columns follows below; a fill of the whole cap is a million drops.)
  double step = 0;
  int64_t rows = 0, columns = 0;
  ASSERT_EQ(heightGridLayout(1023, 1023, 5.0, 2000000, &step, &rows, &columns), 1);
  EXPECT_EQ(step, 1);
  ASSERT_EQ(rows, 1024);
  ASSERT_EQ(columns, 1024);
  HeightGrid* g = heightGridCreate(Vec2{0, 0}, int32_t(rows), int32_t(columns), step, step);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->heights[1023][1023], 0.0);
  EXPECT_EQ(g->valid[1023][1023], 0);
  heightGridFree(g);
  EXPECT_EQ(heightGridCreate(Vec2{0, 0}, 1025, 1024, 1, 1), nullptr);
  EXPECT_EQ(heightGridCreate(Vec2{0, 0}, 1 << 16, 1 << 16, 1, 1), nullptr);
}

TEST_F(AxisTiltCheck, GridOverTheCapAndLongColumns) {
  // Extents 1024 would give 1025 x 1025: the step is raised to 2 (513 x 513
  // cells). A strip 99999 long gives columns of 100000 rows, more than a path
  // holds at first: heights as the probe finds them (a shorter strip, still
  // beyond 40000 rows, in the sanitizer builds).
  double step = 0;
  int64_t rows = 0, columns = 0;
  ASSERT_EQ(heightGridLayout(1024, 1024, 5.0, 2000000, &step, &rows, &columns), 1);
  EXPECT_EQ(step, 2);
  EXPECT_EQ(rows * columns, 513 * 513);
  const double length = kTestSanitized ? 49999 : 99999;
  checkCapCase(2, length, 3 * int64_t(length + 1), 1);
}

}  // namespace
