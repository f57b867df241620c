// The triangle-model generator on the example flank job: the job's settings
// from its JOB.CFG, its ring paths from the flank model, then path sequencing
// with the clip model (the model the generator is handed) loaded as a
// triangle model (kind 3), the part merged into it for the second pass. Every
// written tool position goes through the independent ball-and-shaft check
// against the part and clip meshes; the last run's retract is written by the
// finish; a second pass after a reset writes the same, and so do teams of 1,
// 2, 8 and 16 threads and build hooks that hand every construction on.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "flank/flank_model.h"
#include "flank/flank_setup.h"
#include "flank/path_list.h"
#include "flank/path_seq.h"
#include "flank/path_settings.h"
#include "flank/ring_build.h"
#include "flank/settings.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "macros/link_macro_tri.h"
#include "macros/macro_def.h"
#include "macros/link_output.h"
#include "support/flank_check.h"
#include "support/flank_job.h"
#include "support/temp_dir.h"
#include "surface/surf_model.h"

namespace {

using flankcheck::ToolPos;
using testsupport::FlankCase;

struct Capture {
  std::vector<ToolPos> moves;
  flankcheck::P3 axis{0, 0, 1};
};
Capture& cap() {
  static Capture c;
  return c;
}
int capturePoint(const Vec3& p, int kind) {
  ToolPos t;
  t.p = {p.x, p.y, p.z};
  t.axis = cap().axis;
  t.type = kind;
  cap().moves.push_back(t);
  return 0;
}
int captureAxis(const Vec3& a, int) {
  cap().axis = {a.x, a.y, a.z};
  return 0;
}

// A build hook of the generator that hands the construction on, counted.
int& builds() {
  static int n = 0;
  return n;
}
MacroPath* delegatingBuild(const SurfaceModel* model, const PathSettings* settings, int type,
                           const MacroStartRecord& start, const MacroDef& def, int side, ToolPath* path, int index) {
  ++builds();
  return linkMacroBuild(model, settings, type, start, def, side, path, index);
}

// One pass of the generator over the job's rings: the positions written by
// path sequencing and by the finish (their count in `finishFrom`).
struct Pass {
  std::vector<ToolPos> moves;
  size_t finishFrom = 0;
  int sequencing = 0, finish = 0;
};

class TriGeneratorJob : public ::testing::Test {
 protected:
  void SetUp() override { threads = omp_get_max_threads(); }
  void TearDown() override {
    omp_set_num_threads(threads);
    surfModelFreeGeometry(&tri);
    linkClearOutputHooks();
    runResetAll();
  }

  // The job's set-up, model, rings and ring paths; the triangle model of the
  // clip mesh (and with `withPart` the part mesh) with the clip model's
  // sampling and tool.
  void prepare(FlankCase c, bool withPart) {
    runResetAll();
    ASSERT_EQ(flankSetup("JOB.CFG"), 0);
    model = std::make_unique<FlankModel>(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
    ASSERT_EQ(model->status, 0);
    ASSERT_GT(flankModelBuildRows(model.get(), 1), 0);
    ASSERT_GT(flankModelBuildRows(model.get(), 0), 0);
    ASSERT_GT(flankModelBoundaryStages(model.get()), 0);
    const SurfaceModel* clip = model->clipModel;
    surfModelInit(&tri, kSurfKindTriangles);
    tri.tool = clip->tool;
    const int loaded = withPart ? surfModelLoadPair(&tri, "clip.stl", "part.stl") : surfModelLoad(&tri, "clip.stl");
    ASSERT_EQ(loaded, 0);
    ASSERT_EQ(tri.kind, kSurfKindTriangles);
    ASSERT_EQ(surfModelBuildGrids(&tri), 1);
    tri.step = clip->step;
    tri.tolerance = clip->tolerance;
    tri.clearance = clip->clearance;
    geometry = testsupport::flankJobGeometry(c);
  }
  // Sequencing of fresh copies of the ring paths, then the finish; with
  // `delegating` the generator's build hooks are set to hand every
  // construction on to linkMacroBuild.
  Pass pass(bool delegating = false) {
    linkMacroTriResetRun();
    if (delegating) linkMacroTriSetBuildHooks(delegatingBuild, delegatingBuild);
    linkOutputResetRun();
    pathSeqResetRun();
    cap() = Capture{};
    linkSetOutputHooks(capturePoint, nullptr, nullptr);
    linkSetAxisHook(captureAxis);
    Pass p;
    PathList* list = pathListCreate();
    EXPECT_EQ(flankModelBoundaryToPaths(model.get(), list), 0);
    EXPECT_GT(pathListCount(list), 0);
    p.sequencing = pathSeqOutput(list, pathSettings(), &tri, 1, 1, 2, 1.0);
    pathListFree(list);
    p.finishFrom = cap().moves.size();
    p.finish = linkMacroTriFinish(pathSettings(), &tri);
    p.moves = cap().moves;
    return p;
  }
  void expectSame(const Pass& a, const Pass& b, const std::string& what) {
    ASSERT_EQ(a.moves.size(), b.moves.size()) << what;
    for (size_t i = 0; i < a.moves.size(); ++i) {
      EXPECT_EQ(a.moves[i].p, b.moves[i].p) << what << " move " << i;
      EXPECT_EQ(a.moves[i].axis, b.moves[i].axis) << what << " move " << i;
      EXPECT_EQ(a.moves[i].type, b.moves[i].type) << what << " move " << i;
    }
  }

  void checkCase(FlankCase c) {
    for (bool withPart : {false, true}) {
      const std::string what = std::string(c == FlankCase::A ? "case A" : "case B") + (withPart ? " with part" : "");
      SCOPED_TRACE(what);
      testsupport::TempDir job;
      ASSERT_TRUE(testsupport::writeFlankJob(job.path(), c));
      testsupport::CwdGuard cwd(job.path());
      omp_set_num_threads(2);
      prepare(c, withPart);
      const Pass first = pass();
      EXPECT_EQ(first.sequencing, 1);
      EXPECT_EQ(first.finish, 0);
      ASSERT_GT(first.moves.size(), 10u);
      // The finish wrote the last run's retract: it leaves the run's end.
      ASSERT_GT(first.moves.size(), first.finishFrom);
      const ToolPos& runEnd = first.moves[first.finishFrom - 1];
      const ToolPos& out = first.moves.back();
      double d = 0;
      for (int k = 0; k < 3; ++k) d += (out.p[k] - runEnd.p[k]) * (out.p[k] - runEnd.p[k]);
      EXPECT_GT(std::sqrt(d), 1.0);
      for (const ToolPos& p : first.moves)
        EXPECT_NEAR(std::hypot(p.axis[0], p.axis[1], p.axis[2]), 1.0, 1e-7);

      const flankcheck::CheckResult r = flankcheck::checkToolPath(
          first.moves, {geometry.radius, geometry.length}, geometry.part, geometry.clip, geometry.precision / 2);
      EXPECT_GT(r.partClearance, -0.05) << "move " << r.partMove;
      EXPECT_GT(r.clipClearance, -0.05) << "move " << r.clipMove;

      expectSame(first, pass(), what + ", second pass");
      for (int n : {1, 8, 16}) {
        omp_set_num_threads(n);
        expectSame(first, pass(), what + ", " + std::to_string(n) + " threads");
      }
      // Build hooks that hand each construction on write the same.
      builds() = 0;
      expectSame(first, pass(true), what + ", delegating build hooks");
      EXPECT_GE(builds(), 2) << "an approach and a retract at least";
      model.reset();
      surfModelFreeGeometry(&tri);
      tri = SurfaceModel{};
    }
  }

  testsupport::TempDir dir;
  std::unique_ptr<FlankModel> model;
  SurfaceModel tri{};
  testsupport::FlankJobFiles geometry;
  int threads = 1;
};

// Case A: the clip box far away.
TEST_F(TriGeneratorJob, CaseARingsPassTheIndependentCheck) { checkCase(FlankCase::A); }
// Case B: the clip box beside the wall, below the clearance plane.
TEST_F(TriGeneratorJob, CaseBRingsPassTheIndependentCheck) { checkCase(FlankCase::B); }

}  // namespace
