// The flank model: the clip step and the row counts worked by hand, rows of a
// trimmed plane patch against the closed form of its square, rows lifted
// onto a dome against the exact lift reference, gaps where the ball meets a
// clip box, rows under a moved tool frame, rows that do not depend on the
// number of threads or on spilling, and every failure of the construction and
// of the rows reaching the run.
#include "flank/flank_model.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "datafiles/kbx_surface.h"
#include "flank/boundary_node.h"
#include "flank/flank_cycle.h"
#include "flank/flank_setup.h"
#include "flank/path_settings.h"
#include "flank/settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "support/capsule_lift.h"
#include "support/flank_job.h"
#include "support/lift_meshes.h"
#include "support/temp_dir.h"
#include "surface/surf_model.h"
#include "surface/lift_fixture.h"
#include "surface/lift_path.h"
#include "surface/zmap.h"

namespace {

using lifttest::PathOwner;
using liftref::Tri;
using testsupport::P3;
using Lines = std::vector<std::string>;

std::string message(const std::string& text) { return "0: 101 message name=\"error\" text=\"" + text + "\""; }

std::string num(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

oracle::V3 v3(const Vec3& p) { return oracle::V3{p.x, p.y, p.z}; }

template <class Fn>
void withThreads(int n, Fn fn) {
  const int before = omp_get_max_threads();
  omp_set_num_threads(n);
  fn();
  omp_set_num_threads(before);
}

int stopNow() { return 1; }

// A stop after the first few hundred polls: in the middle of the rows.
std::atomic<int> pollsLeft{0};
int stopLater() { return pollsLeft.fetch_sub(1) <= 0 ? 1 : 0; }
std::atomic<long> pollsSeen{0};
int countPolls() {
  pollsSeen.fetch_add(1);
  return 0;
}

// A wall: u along x over [0, 100], v along z over [12, 50], axis +z.
const P3 kWallO{0, 0, 12}, kWallU{100, 0, 0}, kWallV{0, 0, 38};
// The clip box below the wall, and the ball that meets it.
const oracle::V3 kBoxLo{40, -5, 0}, kBoxHi{60, 5, 10};
constexpr double kBall = 5.0;

double boxDistance(const Vec3& p) {
  const double dx = std::max({0.0, kBoxLo.x - p.x, p.x - kBoxHi.x});
  const double dy = std::max({0.0, kBoxLo.y - p.y, p.y - kBoxHi.y});
  const double dz = std::max({0.0, kBoxLo.z - p.z, p.z - kBoxHi.z});
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Every interval end of the model's rows that is not a row's own end (a gap
// boundary).
template <class Fn>
void forEachInnerEnd(const FlankModel& m, Fn fn) {
  for (const FlankRowList* list : {&m.uRows, &m.vRows})
    for (int k = 0; k < list->count; ++k)
      for (int j = 0; j < list->rows[k]->count; ++j)
        for (const BoundaryNode* n : {list->rows[k]->pairs[j]->start, list->rows[k]->pairs[j]->end})
          if (!n->flag) fn(n);
}

class FlankModelTest : public ::testing::Test {
 public:
  // The single rows of these tests are short: a few threads lift them faster
  // than a team of every core.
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
  void set(const char* key, const std::string& value) { settingsApplyCfgEntry(key, value.c_str()); }
  // A fresh run: no model, every module at its run start.
  void fresh() {
    model.reset();
    runResetAll();
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
  }
  // The job's files and settings (a ball of radius r, precision p).
  void job(const std::string& surface, const std::vector<Tri>& part, const std::vector<Tri>& clip, double r = kBall,
           double p = 0.05) {
    set("*SURFACE", dir.write("surface.kbx", surface));
    set("*APPROX", dir.write("part.stl", testsupport::meshStl(part)));
    set("*CLIP_3DF", dir.write("clip.stl", testsupport::meshStl(clip)));
    set("*TMP_DIR", dir.path());
    set("*FRRADIUS", num(r));
    set("*PRECISION", num(p));
  }
  void wallJob(const KbxTrimContour& trim, const std::vector<Tri>& clip) {
    job(testsupport::planePatchFile(kWallO, kWallU, kWallV, trim), testsupport::farTriangle(), clip);
  }
  // The set-up, then the model; `clipStep` > 0 replaces the clip model's step.
  FlankModel& build(double clipStep = 0.0, double clipTolerance = 0.0) {
    EXPECT_EQ(flankSetup(nullptr), 0);
    // One model at a time: a model frees the geometry of the two models.
    model.reset();
    if (clipStep > 0.0) surfModelClip()->step = clipStep;
    if (clipTolerance > 0.0) surfModelClip()->tolerance = clipTolerance;
    model = std::make_unique<FlankModel>(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
    EXPECT_EQ(model->status, 0);
    return *model;
  }
  // One row of the model sampled and projected as the row loop does it.
  ToolPath* row(int d, double x, bool project = true) {
    FlankModel& m = *model;
    const double L = d == 1 ? m.lu : m.lv;
    const double step = d == 1 ? m.su : m.sv;
    ToolPath* path = pathCreate(1000, 1);
    EXPECT_EQ(flankRowSample(path, m.surface, d, x, step / L, L, m.clipModel->tolerance / L, 0, 1), 1);
    if (project) {
      EXPECT_EQ(flankRowProject(path, m.partModel, m.clipModel), 1);
    }
    return path;
  }
  std::vector<std::string> filesLeft() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("kbTelvo-", 0) == 0 ||
          e.path().filename().string().rfind("plist_", 0) == 0)
        out.push_back(e.path().filename().string());
    return out;
  }

  fwtest::RecordTap tap;
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd{dir.path()};  // the runs' dumps go there
  std::unique_ptr<FlankModel> model;
  int threads = 1;
};

const KbxTrimContour kWhole = testsupport::trimSquare(-0.5, 1.5);

// The surface evaluator keeps parameters 1e-8 inside a clamped range, so the
// patch's ends are evaluated 1e-8 inside and its iso-curves are 1 - 2e-8 of
// the patch's edges.
constexpr double kEnds = 1.0 - 2e-8;
double evaluated(double t) { return std::min(std::max(t, 1e-8), 1.0 - 1e-8); }

// ---- clip step, row steps and counts -------------------------------------------------

TEST_F(FlankModelTest, ClipStepAndRowCountsByHand) {
  struct Case {
    const char* what;
    double step0, tol0, r, p;
    double step, tol;  // the clip model's after the model's start
    int uRows, vRows;  // rows of constant u (Lu 100) and of constant v (Lv 38)
  };
  const Case cases[] = {
      // 1.8 r sqrt(1 - (1 - p/r)^2) = 9 sqrt(1 - 0.64) = 5.4 below the step 10;
      // su = 100 / (18 + 1), sv = 38 / (7 + 1).
      {"the tool's step", 10.0, 1.0, 5.0, 1.0, 5.4, 0.4, 20, 9},
      // 5.4 above 1.8 keeps 1.8: su = 100 / 56, 57 rows; sv = 38 / 22, 23 rows.
      {"the model's step", 1.8, 1.0, 5.0, 1.0, 1.8, 0.4, 57, 23},
      // 9 sqrt(1 - 0.98^2) = 9 sqrt(0.0396) = 1.79098; the tolerance 0.001 below
      // 0.4 p. 100 / 1.79098 = 55.8 and 38 / 1.79098 = 21.2 as with 1.8.
      {"a fine precision", 10.0, 0.001, 5.0, 0.1, 9.0 * std::sqrt(0.0396), 0.001, 57, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    job(testsupport::planePatchFile(kWallO, kWallU, kWallV, kWhole), testsupport::farTriangle(),
        testsupport::farTriangle(), c.r, c.p);
    FlankModel& m = build(c.step0, c.tol0);
    EXPECT_NEAR(m.clipModel->step, c.step, 1e-12);
    EXPECT_NEAR(m.clipModel->tolerance, c.tol, 1e-15);
    EXPECT_NEAR(m.lu, 100.0 * kEnds, 1e-9);
    EXPECT_NEAR(m.lv, 38.0 * kEnds, 1e-9);
    EXPECT_NEAR(m.su, 100.0 * kEnds / (c.uRows - 1), 1e-12);
    EXPECT_NEAR(m.sv, 38.0 * kEnds / (c.vRows - 1), 1e-12);
    ASSERT_EQ(flankModelBuildRows(&m, 1), 1);
    ASSERT_EQ(flankModelBuildRows(&m, 0), 1);
    ASSERT_EQ(m.uRows.count, c.uRows);
    ASSERT_EQ(m.vRows.count, c.vRows);
    for (int d : {0, 1}) {
      const FlankRowList& list = d == 0 ? m.uRows : m.vRows;
      const double s = d == 0 ? m.su : m.sv, L = d == 0 ? m.lv : m.lu;
      for (int k = 0; k < list.count; ++k) {
        const FlankRow* r = list.rows[k];
        EXPECT_EQ(r->param, k * s) << d << " " << k;
        // The whole patch is inside the trim: one interval from end to end.
        ASSERT_EQ(r->count, 1) << d << " " << k;
        const BoundaryNode* a = r->pairs[0]->start;
        const BoundaryNode* b = r->pairs[0]->end;
        EXPECT_EQ(d == 1 ? a->u : a->v, 0.0);
        EXPECT_EQ(d == 1 ? b->u : b->v, L);
        EXPECT_EQ(a->flag, 1);
        EXPECT_EQ(b->flag, 1);
      }
    }
  }
}

TEST_F(FlankModelTest, UntrimmedSurfaceGivesRowsWithoutIntervals) {
  job(testsupport::planePatchFile(kWallO, kWallU, kWallV), testsupport::farTriangle(), testsupport::farTriangle(),
      5.0, 1.0);
  FlankModel& m = build(5.0);
  ASSERT_EQ(flankModelBuildRows(&m, 1), 1);
  ASSERT_EQ(flankModelBuildRows(&m, 0), 1);
  EXPECT_EQ(m.vRows.count, 8 + 1);
  EXPECT_EQ(m.uRows.count, 20 + 1);
  for (const FlankRowList* list : {&m.uRows, &m.vRows})
    for (int k = 0; k < list->count; ++k) EXPECT_EQ(list->rows[k]->count, 0);
}

// ---- trim ------------------------------------------------------------------------------

// A tilted patch trimmed by the square [0.25, 0.75]^2: every sample is where
// the patch puts it, with the patch's v direction as its axis, kind 0 exactly
// inside the square; every change of kind is bracketed within the tolerance.
TEST_F(FlankModelTest, TrimmedPlaneKindsByTheSquare) {
  const P3 o{-20, 5, 3}, eu{100, 0, 0}, ev{0, 30, 40};
  job(testsupport::planePatchFile(o, eu, ev, testsupport::trimSquare(0.25, 0.75)), testsupport::farTriangle(),
      testsupport::farTriangle(), 5.0, 0.2);
  FlankModel& m = build();
  const double tol = m.clipModel->tolerance;
  ASSERT_GT(tol, 0.0);
  struct Row {
    int d;
    double x;
  };
  const Row rows[] = {{1, 0.5}, {1, 0.2499999}, {1, 0.2500001}, {1, 0.74999}, {1, 0.1}, {0, 0.5},
                      {0, 0.2500001}, {0, 0.7}, {0, 0.9}, {1, 0.0}, {1, 1.0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.d) + " " + num(r.x));
    PathOwner path(row(r.d, r.x, false));
    const double L = r.d == 1 ? m.lu : m.lv;
    ASSERT_GT(path->count, 10);
    int inside = 0;
    for (int i = 0; i < path->count; ++i) {
      const double o1 = path->params[i] / L;
      const double u = r.d == 1 ? o1 : r.x, v = r.d == 1 ? r.x : o1;
      const double ue = evaluated(u), ve = evaluated(v);
      const Vec3 want{o[0] + ue * eu[0] + ve * ev[0], o[1] + ue * eu[1] + ve * ev[1], o[2] + ue * eu[2] + ve * ev[2]};
      EXPECT_LT(vec3Distance(path->points[i], want), 1e-9) << i;
      EXPECT_NEAR(path->axes[i].y, 0.6, 1e-12);
      EXPECT_NEAR(path->axes[i].z, 0.8, 1e-12);
      EXPECT_EQ(path->bytes[i], 1);
      if (i > 0) {
        EXPECT_GT(path->params[i], path->params[i - 1]) << i;
      }
      const double margin = std::min({std::fabs(u - 0.25), std::fabs(u - 0.75), std::fabs(v - 0.25),
                                      std::fabs(v - 0.75)});
      if (margin < 1e-9) continue;
      const bool in = u > 0.25 && u < 0.75 && v > 0.25 && v < 0.75;
      inside += in;
      EXPECT_EQ(pathPointKind(path.p, i), in ? PATH_KIND_REGULAR : PATH_KIND_LINK) << i;
    }
    const bool crosses = r.x > 0.25 && r.x < 0.75;
    EXPECT_EQ(inside > 0, crosses);
    int changes = 0;
    for (int i = 1; i < path->count; ++i) {
      if (pathPointKind(path.p, i) == pathPointKind(path.p, i - 1)) continue;
      ++changes;
      EXPECT_LE(path->params[i] - path->params[i - 1], tol * (1 + 1e-9)) << i;
    }
    EXPECT_EQ(changes, crosses ? 2 : 0);
  }
}

// Rows that touch the trim: a diamond |u - 0.5| + |v - 0.5| < 0.3 whose
// corners lie on rows (v = 0.2, u = 0.5 through two corners), rows a hair
// inside and outside a corner, and rows along the square's edge. Away from the
// loop every kind is the closed form's, each change is bracketed within the
// tolerance, and a row that only touches a corner has at most a sliver.
TEST_F(FlankModelTest, RowsTouchingTheTrim) {
  const P3 o{0, 0, 0}, eu{80, 0, 0}, ev{0, 0, 60};
  const KbxTrimContour diamond = {{0.5, 0.2}, {0.8, 0.5}, {0.5, 0.8}, {0.2, 0.5}, {0.5, 0.2}};
  struct Row {
    int d;
    double x;
    bool square;  // the square [0.25, 0.75]^2 instead of the diamond
  };
  const Row rows[] = {{1, 0.2, false},         {1, 0.2 + 1e-9, false}, {1, 0.2 - 1e-9, false}, {1, 0.8, false},
                      {0, 0.5, false},         {0, 0.2, false},        {0, 0.8 - 1e-12, false}, {1, 0.5, false},
                      {1, 0.25, true},         {0, 0.75, true},        {1, 0.75 - 1e-12, true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.d) + " " + num(r.x) + (r.square ? " square" : " diamond"));
    fresh();
    job(testsupport::planePatchFile(o, eu, ev, r.square ? testsupport::trimSquare(0.25, 0.75) : diamond),
        testsupport::farTriangle(), testsupport::farTriangle(), 5.0, 0.2);
    FlankModel& m = build();
    const double tol = m.clipModel->tolerance;
    PathOwner path(row(r.d, r.x, false));
    const double L = r.d == 1 ? m.lu : m.lv;
    ASSERT_GT(path->count, 10);
    double insideLength = 0.0;
    for (int i = 0; i < path->count; ++i) {
      const double t = path->params[i] / L;
      const double u = evaluated(r.d == 1 ? t : r.x), v = evaluated(r.d == 1 ? r.x : t);
      // Signed distance to the loop in parameters (positive inside).
      const double margin = r.square ? std::min({u - 0.25, 0.75 - u, v - 0.25, 0.75 - v})
                                     : 0.3 - std::fabs(u - 0.5) - std::fabs(v - 0.5);
      if (i > 0) {
        EXPECT_GT(path->params[i], path->params[i - 1]) << i;
        if (pathPointKind(path.p, i) != pathPointKind(path.p, i - 1)) {
          EXPECT_LE(path->params[i] - path->params[i - 1], tol * (1 + 1e-9)) << i;
        }
        if (pathPointKind(path.p, i) == PATH_KIND_REGULAR && pathPointKind(path.p, i - 1) == PATH_KIND_REGULAR)
          insideLength += path->params[i] - path->params[i - 1];
      }
      if (std::fabs(margin) < 1e-8) continue;
      EXPECT_EQ(pathPointKind(path.p, i), margin > 0 ? PATH_KIND_REGULAR : PATH_KIND_LINK) << i << " " << margin;
    }
    // The length inside along the row, by the closed form, within the
    // bracketing at both ends.
    // A row along the square's edge is a tie: all of the edge or none of it.
    if (r.square && (r.x == 0.25 || r.x == 0.75)) {
      EXPECT_TRUE(std::fabs(insideLength) <= 2.0 * tol || std::fabs(insideLength - 0.5 * L) <= 2.0 * tol)
          << insideLength;
      continue;
    }
    const double want = r.square ? (r.x > 0.25 && r.x < 0.75 ? 0.5 * L : 0.0)
                                 : std::max(0.0, 2.0 * (0.3 - std::fabs(r.x - 0.5))) * L;
    EXPECT_NEAR(insideLength, want, 2.0 * tol + 1e-6);
  }
}

// ---- lifts -----------------------------------------------------------------------------

// Rows over a dome, for axes from vertical to nearly level: every sample
// moved exactly by the exact reference's lift along its axis (or stayed where
// no lift was needed), and nothing that is not a gap cuts the dome, the
// points refined in between included.
TEST_F(FlankModelTest, LiftedRowsClearThePart) {
  const std::vector<Tri> dome = liftref::hemisphereMesh(0, 0, 0, 10, 16, 4, 16);
  struct Case {
    const char* what;
    P3 o, eu, ev;
  };
  const Case cases[] = {
      {"vertical axis", {-16, -8, -6}, {32, 0, 0}, {0, 0, 6}},
      {"axis tilted 30 degrees", {-16, -8, -6}, {32, 0, 0}, {0, 6 * 0.5, 6 * 0.8660254037844386}},
      {"axis tilted 60 degrees", {-16, -12, -4}, {32, 0, 0}, {0, 20 * 0.8660254037844386, 20 * 0.5}},
      {"axis almost level", {-16, -14, 4}, {32, 0, 0}, {0, 28, 28e-6}},
  };
  const oracle::Tool ball = oracle::ballTool(2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    job(testsupport::planePatchFile(c.o, c.eu, c.ev, kWhole), dome, testsupport::farTriangle(), 2.0, 0.05);
    build();
    int moved = 0;
    for (int d : {1, 0}) {
      for (double x : {0.1, 0.62}) {
        PathOwner before(row(d, x, false));
        PathOwner after(row(d, x));
        int k = 0;
        for (int i = 0; i < after->count; ++i) {
          ASSERT_NE(pathPointKind(after.p, i), PATH_KIND_LINK) << "nothing to cut a gap";
          const Vec3& axis = after->axes[i];
          const liftref::MeshLift rest =
              liftref::meshLiftExact(dome, ball, v3(after->points[i]), v3(vec3Scale(-1.0, axis)), {}, 1e-7);
          EXPECT_TRUE(!rest.found || rest.lift <= 1e-6) << "point " << i << " cuts the dome by " << rest.lift;
          while (k < before->count && before->params[k] < after->params[i]) ++k;
          if (k >= before->count || before->params[k] != after->params[i]) continue;  // a midpoint
          const Vec3& o = before->points[k];
          const liftref::MeshLift need = liftref::meshLiftExact(dome, ball, v3(o), v3(vec3Scale(-1.0, axis)), {}, 0.0);
          const double lift = need.found && need.lift > 0.0 ? need.lift : 0.0;
          const Vec3 want = vec3Add(o, vec3Scale(lift, axis));
          EXPECT_LT(vec3Distance(after->points[i], want), 1e-6) << "sample " << i;
          moved += lift > 1e-3;
        }
      }
    }
    EXPECT_GT(moved, 20);
  }
}

// The ball meets the clip box below the wall where the distance from its
// centre to the box is below its radius: exactly those points are gaps, and
// the gaps' ends are refined down to the clip tolerance.
TEST_F(FlankModelTest, GapsWhereTheBallMeetsTheClipBox) {
  wallJob(kWhole, liftref::boxMesh(kBoxLo, kBoxHi));
  FlankModel& m = build(2.0);
  const double tol = m.clipModel->tolerance;
  int gaps = 0;
  for (int d : {1, 0}) {
    for (double x : {0.0, 0.05, 0.0789, 0.38, 0.42, 0.5, 0.62, 0.64}) {
      SCOPED_TRACE(std::to_string(d) + " " + num(x));
      PathOwner path(row(d, x));
      for (int i = 0; i < path->count; ++i) {
        const double dist = boxDistance(path->points[i]);
        if (std::fabs(dist - kBall) < 1e-7) continue;
        const bool gap = dist < kBall;
        gaps += gap;
        EXPECT_EQ(pathPointKind(path.p, i), gap ? PATH_KIND_LINK : PATH_KIND_REGULAR) << i << " " << dist;
        if (i == 0 || pathPointKind(path.p, i) == pathPointKind(path.p, i - 1)) continue;
        EXPECT_LE(vec3Distance(path->points[i], path->points[i - 1]), tol + 2e-5) << i;
      }
    }
  }
  EXPECT_GT(gaps, 50);

  // The same through the row loop: every interval end inside the patch lies
  // just outside the ball's reach of the box.
  ASSERT_EQ(flankModelBuildRows(&m, 1), 1);
  ASSERT_EQ(flankModelBuildRows(&m, 0), 1);
  int ends = 0;
  forEachInnerEnd(m, [&](const BoundaryNode* n) {
    ++ends;
    const double dist = boxDistance(n->point);
    EXPECT_GE(dist, kBall - 1e-9);
    EXPECT_LE(dist, kBall + tol + 2e-5);
  });
  EXPECT_GT(ends, 10);
}

// The wall over a dome with the clip box: the ends of the rows' intervals,
// where the gaps of the box begin and end, are positions of the tool. The
// refinement of the gaps places them between lifted samples; each must still
// clear the dome (capsule reference: the ball's column at least the radius
// away from every triangle, up to the smallest counted lift of 1e-5).
TEST_F(FlankModelTest, IntervalEndsClearThePart) {
  // A dome of radius 6 standing up to z = 14 under the wall's foot; the box
  // beside it, so that the gaps begin on the dome's flank.
  const std::vector<Tri> dome = liftref::hemisphereMesh(50, 0, 8, 6, 12, 8, 32);
  std::vector<capsule::Triangle> mesh;
  for (const Tri& t : dome)
    mesh.push_back(capsule::Triangle{{t.p[0].x, t.p[0].y, t.p[0].z}, {t.p[1].x, t.p[1].y, t.p[1].z},
                                     {t.p[2].x, t.p[2].y, t.p[2].z}});
  wallJob(kWhole, liftref::boxMesh({58, -5, 0}, {70, 5, 14}));
  set("*APPROX", dir.write("part.stl", testsupport::meshStl(dome)));
  FlankModel& m = build(2.0);
  ASSERT_EQ(flankModelBuildRows(&m, 1), 1);
  ASSERT_EQ(flankModelBuildRows(&m, 0), 1);
  int ends = 0, lifted = 0;
  forEachInnerEnd(m, [&](const BoundaryNode* n) {
    ++ends;
    const capsule::Pt p{n->point.x, n->point.y, n->point.z}, a{n->vector.x, n->vector.y, n->vector.z};
    EXPECT_GE(double(capsule::columnDistance(mesh, kBall, p, a, 1.01e-5, 200.0)), kBall - 1e-9)
        << "an interval end at " << n->u << " " << n->v << " cuts the dome by "
        << capsule::ballLift(mesh, kBall, p, a, 100.0, 200.0, 1e-9);
    lifted += n->point.z > 12.0 + n->v + 1e-6;
  });
  EXPECT_GT(ends, 10);
  EXPECT_GE(lifted, 5);
}

// ---- frames ----------------------------------------------------------------------------

// Rows computed under a rotated, shifted tool frame, mapped back to the world,
// are the rows computed without a frame.
TEST_F(FlankModelTest, RowsUnderAMovedToolFrameMatchTheWorldRows) {
  const std::vector<Tri> dome = liftref::hemisphereMesh(50, 0, -30, 40, 60, 6, 24);
  auto runRows = [&](bool moved) {
    fresh();
    wallJob(kWhole, liftref::boxMesh(kBoxLo, kBoxHi));
    set("*APPROX", dir.write("part.stl", testsupport::meshStl(dome)));
    if (moved) {
      // Turned by 30 degrees about z and by 20 about the new x, shifted.
      const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), c2 = std::cos(M_PI / 9), s2 = std::sin(M_PI / 9);
      set("*WZKO_O", "10 -5 3");
      set("*WZKO_X", num(c) + " " + num(s) + " 0");
      set("*WZKO_Y", num(-s * c2) + " " + num(c * c2) + " " + num(s2));
      set("*WZKO_Z", num(s * s2) + " " + num(-c * s2) + " " + num(c2));
    }
    build();
    std::vector<ToolPath*> out;
    for (int d : {1, 0})
      for (double x : {0.02, 0.3, 0.5, 0.9}) {
        ToolPath* p = row(d, x);
        for (int i = 0; i < p->count; ++i) {
          frameToolToWorld(&p->points[i]);
          Vec3 a = p->axes[i];
          if (moved) mat4ApplyPoint(a, frameState().toolRot, &p->axes[i]);
        }
        out.push_back(p);
      }
    return out;
  };
  std::vector<ToolPath*> world = runRows(false);
  std::vector<ToolPath*> framed = runRows(true);
  ASSERT_EQ(world.size(), framed.size());
  int lifted = 0, gaps = 0;
  for (size_t r = 0; r < world.size(); ++r) {
    SCOPED_TRACE(r);
    const ToolPath* a = world[r];
    const ToolPath* b = framed[r];
    ASSERT_EQ(a->count, b->count);
    for (int i = 0; i < a->count; ++i) {
      EXPECT_NEAR(a->params[i], b->params[i], 1e-6) << i;
      EXPECT_EQ(a->flags[i], b->flags[i]) << i;
      EXPECT_LT(vec3Distance(a->points[i], b->points[i]), 1e-6) << i;
      EXPECT_LT(vec3Distance(a->axes[i], b->axes[i]), 1e-9) << i;
      gaps += pathPointKind(a, i) == PATH_KIND_LINK;
      // Rows 0-3 are of constant v = 0.02, 0.3, 0.5, 0.9; the others run up
      // the wall from z = 12 with their parameter.
      const double x[] = {0.02, 0.3, 0.5, 0.9};
      const double z = r < 4 ? 12.0 + 38.0 * x[r] : 12.0 + a->params[i];
      lifted += a->points[i].z > z + 1e-6;
    }
  }
  EXPECT_GT(gaps, 0);
  EXPECT_GT(lifted, 20);
  for (ToolPath* p : world) pathFree(p);
  for (ToolPath* p : framed) pathFree(p);
}

// ---- threads and spilling ----------------------------------------------------------------

// The rows of both directions, with every row's polylines as the merge sends
// them, are the same on 1, 2, 8 and 16 threads, spilling after two rows per
// thread or never.
TEST_F(FlankModelTest, SameRowsOnAnyNumberOfThreads) {
  const std::vector<Tri> dome = liftref::hemisphereMesh(50, 0, -30, 40, 60, 6, 24);
  auto rows = [&](int threads, int spill) {
    fresh();
    wallJob(testsupport::trimSquare(0.1, 0.9), liftref::boxMesh(kBoxLo, kBoxHi));
    set("*APPROX", dir.write("part.stl", testsupport::meshStl(dome)));
    flankModelSetSpillLimit(spill);
    FlankModel& m = build(2.5);
    tap.take();
    // Nested as in the computation: each row's lifts on a team of their own.
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(2);
    withThreads(threads, [&] {
      EXPECT_EQ(flankModelBuildRows(&m, 1), 1);
      EXPECT_EQ(flankModelBuildRows(&m, 0), 1);
    });
    omp_set_max_active_levels(levels);
    Lines out = tap.take();
    for (const FlankRowList* list : {&m.uRows, &m.vRows})
      for (int k = 0; k < list->count; ++k)
        for (int j = 0; j < list->rows[k]->count; ++j) {
          const BoundaryNode* a = list->rows[k]->pairs[j]->start;
          const BoundaryNode* b = list->rows[k]->pairs[j]->end;
          out.push_back(num(a->u) + " " + num(a->v) + " " + num(a->point.z) + " " + num(b->u) + " " + num(b->v) +
                        " " + num(b->point.z));
        }
    EXPECT_TRUE(filesLeft().size() <= 1u) << "only the run's directory, no spill file outside it";
    model.reset();
    return out;
  };
  const Lines one = rows(1, 0);
  ASSERT_GT(one.size(), 100u);
  EXPECT_NE(std::find_if(one.begin(), one.end(), [](const std::string& l) { return l.find("polylineBegin") != std::string::npos; }),
            one.end());
  for (int threads : {1, 2, 8, 16}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(rows(threads, 2), one);
  }
  EXPECT_EQ(rows(16, 0), one);
}

// ---- failures ------------------------------------------------------------------------------

// Through the driver: each broken job fails the run with its message (or only
// a trace) and leaves no spill file and no run directory behind.
TEST_F(FlankModelTest, BrokenJobsFailTheRun) {
  struct Case {
    const char* what;
    void (*breakIt)(FlankModelTest* t);
    int result;
    std::string message;  // the message the run sends; empty: none
  };
  const Case cases[] = {
      {"a sound job", [](FlankModelTest*) {}, 1, ""},
      {"no part file", [](FlankModelTest* t) { t->set("*APPROX", t->dir.file("missing.stl")); }, -1, "5200,part"},
      {"no clip file", [](FlankModelTest* t) { t->set("*CLIP_3DF", t->dir.file("none.stl")); }, -1, "5200,clip"},
      {"an empty part file", [](FlankModelTest* t) { t->set("*APPROX", t->dir.write("e.stl", "")); }, -1, "5200,part"},
      {"no surface file", [](FlankModelTest* t) { t->set("*SURFACE", t->dir.file("none.kbx")); }, -1, "6023,0"},
      {"a surface file without surfaces",
       [](FlankModelTest* t) { t->set("*SURFACE", t->dir.write("s.kbx", kbxSurfFileHeader())); }, -1,
       "6023,0"},
      {"a patch without area",
       [](FlankModelTest* t) {
         t->set("*SURFACE", t->dir.write("p.kbx", testsupport::planePatchFile({1, 2, 3}, {0, 0, 0}, {0, 0, 0}, kWhole)));
       },
       -1, ""},
      {"a patch of no width", [](FlankModelTest* t) {
         t->set("*SURFACE", t->dir.write("p.kbx", testsupport::planePatchFile({1, 2, 3}, {50, 0, 0}, {0, 0, 0}, kWhole)));
       }, -1, ""},
      {"a tool radius of 1e-5", [](FlankModelTest* t) { t->set("*FRRADIUS", "1e-5"); }, -1, ""},
      {"a precision of 0", [](FlankModelTest* t) { t->set("*PRECISION", "0"); }, -1, ""},
      {"a precision above the diameter", [](FlankModelTest* t) { t->set("*PRECISION", "10.001"); }, -1, ""},
      {"the precision of the diameter: no step", [](FlankModelTest* t) { t->set("*PRECISION", "10"); }, -1, ""},
      {"a precision just below the diameter", [](FlankModelTest* t) { t->set("*PRECISION", "9.9"); }, 1, ""},
      {"rows too many", [](FlankModelTest* t) {
         t->set("*SURFACE", t->dir.write("p.kbx", testsupport::planePatchFile({0, 0, 0}, {1e7, 0, 0}, {0, 0, 1e7}, kWhole)));
       }, -1, ""},
      {"the collision check with the holder meshes", [](FlankModelTest* t) { t->set("*COLL_CHECK", "1"); }, 1,
       "6005,0"},
      {"the collision check of the whole assembly",
       [](FlankModelTest* t) {
         t->set("*COLL_CHECK", "1");
         t->set("*TOOL_COLL_CHECK", "1");
       },
       1, "6005,0"},
      {"the tool against the part only", [](FlankModelTest* t) { t->set("*COLL_CHECK", "3"); }, 1, ""},
      {"spills into a directory that is gone",
       [](FlankModelTest* t) {
         t->set("*TMP_DIR", t->dir.file("gone"));
         flankModelSetSpillLimit(1);
       },
       -1, ""},
      {"spills into the run's directory", [](FlankModelTest*) { flankModelSetSpillLimit(1); }, 1, ""},
      {"a stop", [](FlankModelTest*) { signalSetPoll(stopNow); }, -2, ""},
      {"a stop among spilled rows",
       [](FlankModelTest*) {
         flankModelSetSpillLimit(1);
         pollsLeft = 300;
         signalSetPoll(stopLater);
       },
       -2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    wallJob(testsupport::trimSquare(0.1, 0.9), liftref::boxMesh(kBoxLo, kBoxHi));
    set("*PRECISION", "0.5");
    c.breakIt(this);
    EXPECT_EQ(flankCycleRun(nullptr), c.result);
    signalSetPoll(nullptr);
    Lines messages;
    for (const std::string& l : tap.take())
      if (l.rfind("0: 101 ", 0) == 0) messages.push_back(l);
    std::string want = c.message;
    if (want == "5200,part") want = "5200," + std::string(cycleSettings->approx);
    if (want == "5200,clip") want = "5200," + std::string(cycleSettings->clip_3df);
    EXPECT_EQ(messages, want.empty() ? Lines{} : Lines{message(want)});
    EXPECT_TRUE(filesLeft().empty());
    EXPECT_EQ(pathSettings()->zMap, nullptr) << "the model's z-map went with it";
  }
}

// A stop polled late in the run, while the paths are sequenced and linked or
// at the final move to clearance, reports the run as stopped (not failed).
TEST_F(FlankModelTest, StopWhileLinkingStopsTheRun) {
  auto runWith = [&](SignalPollFn poll) {
    fresh();
    wallJob(testsupport::trimSquare(0.1, 0.9), liftref::boxMesh(kBoxLo, kBoxHi));
    set("*PRECISION", "0.5");
    signalSetPoll(poll);
    const int r = flankCycleRun(nullptr);
    signalSetPoll(nullptr);
    tap.take();
    return r;
  };
  pollsSeen = 0;
  ASSERT_EQ(runWith(countPolls), 1);
  const long polls = pollsSeen.load();
  ASSERT_GT(polls, 20);
  for (long k : {polls - 1, polls - 2, polls - 5, polls - 12}) {
    SCOPED_TRACE(k);
    pollsLeft = static_cast<int>(k);
    EXPECT_EQ(runWith(stopLater), -2);
    EXPECT_TRUE(filesLeft().empty());
  }
}

// Allocation failures anywhere in the construction and the rows fail them,
// never crash, and the model is freed whatever was built.
TEST_F(FlankModelTest, OutOfMemoryFailsTheRows) {
  wallJob(testsupport::trimSquare(0.1, 0.9), liftref::boxMesh(kBoxLo, kBoxHi));
  set("*PRECISION", "1");
  flankModelSetSpillLimit(2);
  for (int threads : {1, 4}) {
    for (long budget = 0; budget < 3000; budget += budget < 100 ? 9 : 211) {
      SCOPED_TRACE(std::to_string(threads) + " " + std::to_string(budget));
      ASSERT_EQ(flankSetup(nullptr), 0);
      int result = 0;
      withThreads(threads, [&] {
        memTestFailAfter(budget);
        FlankModel m(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
        result = m.status < 0 ? -1 : flankModelBuildRows(&m, 1);
        if (result > 0) result = flankModelBuildRows(&m, 0);
        memTestFailAfter(-1);
      });
      EXPECT_TRUE(result == 1 || result == -1) << result;
      tap.take();
    }
  }
}

// ---- inserted rows and gaps ----------------------------------------------------------------

TEST_F(FlankModelTest, GapAtARowParameter) {
  ToolPath* p = pathCreate(8, 1);
  const int kinds[] = {2, 0, 0, 2, 0, 2};
  const double params[] = {0, 1, 2, 3, 4, 5};
  for (int i = 0; i < 6; ++i) pathAppend(p, params[i], Vec3{0, 0, 0}, pathMakeFlag(kinds[i], 0), Vec3{0, 0, 1}, 1);
  struct Case {
    double x;
    bool gap;
  };
  // Around x: the last point at or before it and the next one.
  const Case cases[] = {{-0.1, true}, {5.1, true},   {0.0, true},  {0.000005, true}, {0.5, true}, {1.0, false},
                        {1.5, false}, {2.5, true},   {3.0, true},  {3.5, true},      {4.0, true}, {4.99999, true},
                        {5.0, true},  {1.99, false}, {2.0, true}};
  for (const Case& c : cases) EXPECT_EQ(flankRowGapAt(p, c.x), c.gap) << c.x;
  EXPECT_TRUE(flankRowGapAt(nullptr, 0.0));
  p->count = 0;
  EXPECT_TRUE(flankRowGapAt(p, 0.0));
  pathAppend(p, 2.0, Vec3{0, 0, 0}, 0, Vec3{0, 0, 1}, 1);
  EXPECT_FALSE(flankRowGapAt(p, 2.0));
  EXPECT_TRUE(flankRowGapAt(p, 2.1));
  pathFree(p);
}

// A row of constant v inserted between the sampled ones at z = 13, where the
// ball reaches the box for x in (36, 64): it lands in order, its intervals end
// at the ball's reach of the box and it crosses the rows of constant u.
TEST_F(FlankModelTest, InsertedRowJoinsTheGrid) {
  wallJob(kWhole, liftref::boxMesh(kBoxLo, kBoxHi));
  FlankModel& m = build();
  ASSERT_EQ(flankModelBuildRows(&m, 1), 1);
  ASSERT_EQ(flankModelBuildRows(&m, 0), 1);
  const int before = m.vRows.count;
  const double h = 1.0 + 0.5 * m.sv;  // z = 13 + sv / 2, between two rows
  const double reach = std::sqrt(kBall * kBall - (3.0 + 0.5 * m.sv) * (3.0 + 0.5 * m.sv));
  ASSERT_EQ(flankModelInsertRow(&m, 1, h, 40.0 - reach, 2.0), 0);
  ASSERT_EQ(m.vRows.count, before + 1);
  const FlankRow* r = rowListFind(&m.vRows, h);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->param, h);
  for (int k = 1; k < m.vRows.count; ++k) EXPECT_GT(m.vRows.rows[k]->param, m.vRows.rows[k - 1]->param);
  ASSERT_EQ(r->count, 2);
  const double tol = m.clipModel->tolerance;
  EXPECT_NEAR(r->pairs[0]->end->u, 40.0 - reach, tol + 2e-5);
  EXPECT_NEAR(r->pairs[1]->start->u, 60.0 + reach, tol + 2e-5);
  int crossings = 0;
  for (const BoundaryNode* n = r->pairs[0]->start->next; n && n != r->pairs[0]->end; n = n->next) {
    ++crossings;
    ASSERT_NE(n->partner, nullptr);
    EXPECT_EQ(n->v, h);
  }
  EXPECT_GT(crossings, 5);
  // Inserting at a sampled row's parameter merges into it.
  EXPECT_EQ(flankModelInsertRow(&m, 1, m.vRows.rows[3]->param, 10.0, 1.0), 0);
  EXPECT_EQ(m.vRows.count, before + 1);
}

// ---- pieces -------------------------------------------------------------------------------

TEST_F(FlankModelTest, AssemblyFilesFallBackToThePart) {
  CycleSettings s = settingsDefaults();
  std::strcpy(s.approx, "part.stl");
  std::strcpy(s.tool_contour, "tool.kbx");
  s.check_head = 0;
  ToolAsmSetupRec rec;
  flankModelAssemblyFiles(&s, &rec);
  EXPECT_STREQ(rec.contourFile, "tool.kbx");
  EXPECT_EQ(rec.checkHead, 0);
  EXPECT_STREQ(rec.headMesh, "part.stl");
  EXPECT_STREQ(rec.holderMesh, "part.stl");
  EXPECT_STREQ(rec.extensionMesh, "part.stl");
  EXPECT_STREQ(rec.toolMesh, "part.stl");
  EXPECT_EQ(rec.headClearance, 2.0);
  EXPECT_EQ(rec.holderClearance, 0.5);
  EXPECT_EQ(rec.extensionClearance, 0.1);
  EXPECT_EQ(rec.shankClearance, 0.1);
  std::strcpy(s.head_3df, "head.stl");
  flankModelAssemblyFiles(&s, &rec);
  EXPECT_STREQ(rec.holderMesh, "head.stl");
  EXPECT_STREQ(rec.extensionMesh, "head.stl");
  std::strcpy(s.holder_3df, "holder.stl");
  flankModelAssemblyFiles(&s, &rec);
  EXPECT_STREQ(rec.headMesh, "head.stl");
  EXPECT_STREQ(rec.extensionMesh, "holder.stl");
  std::strcpy(s.extension_3df, "ext.stl");
  std::strcpy(s.shank_3df, "shank.stl");
  flankModelAssemblyFiles(&s, &rec);
  EXPECT_STREQ(rec.extensionMesh, "ext.stl");
  EXPECT_STREQ(rec.toolMesh, "shank.stl");
}

// The z-map of the clip model: cells of the holder allowance (0.2 of the
// radius, 1.0) over the clip box, each node at the box's top (those on its
// rim too), none once a collision model is built. A stop while it is filled
// fails the model with the stop.
TEST_F(FlankModelTest, ZMapOverTheClipModel) {
  wallJob(kWhole, liftref::boxMesh(kBoxLo, kBoxHi));
  FlankModel& m = build();
  ASSERT_NE(m.zMap, nullptr);
  EXPECT_EQ(pathSettings()->zMap, m.zMap);
  EXPECT_EQ(m.zMap->step, 1.0);
  EXPECT_EQ(m.zMap->rows, 11);
  EXPECT_EQ(m.zMap->columns, 21);
  EXPECT_EQ(m.zMap->x0, 40.0);
  EXPECT_EQ(m.zMap->y0, -5.0);
  EXPECT_EQ(m.zMap->lowestHeight, m.clipModel->zMin);
  for (int i = 0; i < m.zMap->rows; ++i)
    for (int j = 0; j < m.zMap->columns; ++j) EXPECT_EQ(m.zMap->heights[i][j], kBoxHi.z) << i << " " << j;
  model.reset();
  EXPECT_EQ(pathSettings()->zMap, nullptr);

  ASSERT_EQ(flankSetup(nullptr), 0);
  signalSetPoll(stopNow);
  FlankModel stopped(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
  signalSetPoll(nullptr);
  EXPECT_EQ(stopped.status, -2);
}

}  // namespace
