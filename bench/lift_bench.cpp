// Path lifts over a real mesh: rows of 3000 points with tilted axes lifted off an
// element model and a triangle model of an STL part, on one thread and on all
// cores; the first pass alone (as the flank rows' part lift) and with the
// refinement of a clip pass (limit 0).
//
//   lift_bench --benchmark_filter=Lift   (needs ../shared/data/stl, or the folder
//   named by KB_SHARED_DATA_DIR)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
#include "surface/lift_path.h"
#include "support/shared_data.h"
#include "surface/surf_model.h"

namespace {

constexpr int kRowPoints = 3000;
constexpr int kRows = 8;

struct Part {
  SurfaceModel model;
  ToolShape tool;
  bool ok = false;

  Part(int32_t kind, const char* file) {
    surfModelInit(&model, kind);
    tool = ToolShape{};
    tool.type = kToolTorus;
    tool.radius = 3.0;
    tool.cornerRadius = 1.0;
    model.tool = &tool;
    model.tolerance = 0.01;
    std::string path = testsupport::sharedDataDir() + "/stl/" + file;
    ok = surfModelLoad(&model, path.c_str()) == 0 && surfModelBuildGrids(&model) == 1;
  }
  ~Part() {
    model.tool = nullptr;
    surfModelFreeGeometry(&model);
  }
};

Part& part(int32_t kind) {
  static Part elements(kSurfKindElements, "wheel_in_box.stl");
  static Part triangles(kSurfKindTriangles, "wheel_in_box.stl");
  return kind == kSurfKindTriangles ? triangles : elements;
}

// kRows rows across the part's box in x at mid height, axes tilted by 15 degrees
// turning along the row.
std::vector<ToolPath*> rows(const SurfaceModel& m) {
  std::vector<ToolPath*> out;
  double z = 0.5 * (m.boxMin.z + m.boxMax.z);
  for (int r = 0; r < kRows; ++r) {
    double y = m.boxMin.y + (m.boxMax.y - m.boxMin.y) * (r + 0.5) / kRows;
    ToolPath* p = pathCreate(kRowPoints, 1);
    for (int k = 0; k < kRowPoints; ++k) {
      double t = double(k) / (kRowPoints - 1);
      double x = m.boxMin.x + (m.boxMax.x - m.boxMin.x) * t;
      double az = 6.0 * t, tilt = 0.26;
      Vec3 axis{std::sin(tilt) * std::cos(az), std::sin(tilt) * std::sin(az), std::cos(tilt)};
      pathAppend(p, t * (m.boxMax.x - m.boxMin.x), Vec3{x, y, z}, 0, axis, 1);
    }
    out.push_back(p);
  }
  return out;
}

// state.range(0): model kind; range(1): threads (0: all cores); range(2): 1 for
// the clip pass with refinement after the part lift.
void BM_LiftRows(benchmark::State& state) {
  Part& p = part(int32_t(state.range(0)));
  if (!p.ok) {
    state.SkipWithError("wheel_in_box.stl not found");
    return;
  }
  int threads = state.range(1) ? int(state.range(1)) : omp_get_num_procs();
  int before = omp_get_max_threads();
  omp_set_num_threads(threads);
  long points = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ToolPath*> rs = rows(p.model);
    state.ResumeTiming();
    for (ToolPath* row : rs) {
      LiftOptions o;
      liftOptionsInit(&o);
      o.noRefine = 1;
      pathLiftParallel(&p.model, row, 100.0, nullptr, 0, &o, 0);
      if (state.range(2)) {
        LiftOptions c;
        liftOptionsInit(&c);
        c.limitOn = 1;
        c.limit = 0.0;
        pathLiftParallel(&p.model, row, 100.0, nullptr, 0, &c, 0);
      }
      points += row->count;
    }
    state.PauseTiming();
    for (ToolPath* row : rs) pathFree(row);
    state.ResumeTiming();
  }
  omp_set_num_threads(before);
  state.counters["threads"] = threads;
  state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LiftRows)
    ->ArgNames({"kind", "threads", "clip"})
    ->ArgsProduct({{kSurfKindElements, kSurfKindTriangles}, {1, 4, 8, 16}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
