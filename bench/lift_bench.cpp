// Path lifts over a real mesh: rows of 3000 points with tilted axes lifted off an
// element model and a triangle model of an STL part, on one thread and on all
// cores; the first pass alone (as the flank rows' part lift) and with the
// refinement of a clip pass (limit 0).
//
// BM_LiftPoint: one lift query of a tilted row point at a time, as the rows
// ask it (no candidate list: the box tree), against the scan over every
// element that a query without the tree makes, on the STL part as both model
// kinds and on a generated 15,000-triangle height field.
//
//   lift_bench --benchmark_filter=Lift   (needs ../shared/data/stl, or the folder
//   named by KB_SHARED_DATA_DIR; without it the runs of the STL part fail with
//   a message, the generated field still runs)
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "geometry/toolpath.h"
#include "surface/lift_path.h"
#include "surface/model_fixture.h"
#include "surface/tool_lift.h"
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

// A height field of 15,138 triangles (87 x 87 cells over 100 x 100) as a
// triangle model with the rows' torus, its grids and tree built.
struct Field {
  surftest::ModelHolder holder{kSurfKindTriangles};
  Field() {
    const int cells = 87;
    const double h = 100.0 / cells;
    auto at = [&](int i, int j) {
      double x = i * h, y = j * h;
      return Vec3{x, y, 4.0 * std::cos(x / 7.0) * std::sin(y / 9.0) + 1.5 * std::sin(x / 2.3 + y / 3.1)};
    };
    std::vector<Triangle3> tris;
    for (int j = 0; j < cells; ++j)
      for (int i = 0; i < cells; ++i) {
        tris.push_back(Triangle3{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
        tris.push_back(Triangle3{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
      }
    surftest::fillTriangles(holder.m, tris);
    *holder.m->tool = ToolShape{};
    holder.m->tool->type = kToolTorus;
    holder.m->tool->radius = 3.0;
    holder.m->tool->cornerRadius = 1.0;
    holder.m->tolerance = 0.01;
    surfModelBuildGrids(holder.m);
  }
};

// range(0): 0 the STL part as an element model, 1 as a triangle model, 2 the
// generated field; range(1): 0 through the tree (no candidate list), 1 the
// scan over every element (all indices listed).
void BM_LiftPoint(benchmark::State& state) {
  static Field field;
  const int which = int(state.range(0));
  const SurfaceModel* m = which == 2 ? field.holder.m : &part(which == 0 ? kSurfKindElements : kSurfKindTriangles).model;
  if (which < 2 && !part(which == 0 ? kSurfKindElements : kSurfKindTriangles).ok) {
    state.SkipWithError("wheel_in_box.stl not found (set KB_SHARED_DATA_DIR to the folder holding stl/)");
    return;
  }
  std::vector<int32_t> all(size_t(surfModelCount(m)));
  std::iota(all.begin(), all.end(), 0);
  const bool full = state.range(1) == 1;
  std::vector<ToolPath*> rs = rows(*m);
  size_t row = 0;
  int k = 0;
  int touched = 0;
  for (auto _ : state) {
    const ToolPath* p = rs[row];
    double lift;
    Vec3 contact;
    int r = surfModelMaxLift(m, full ? all.data() : nullptr, full ? int32_t(all.size()) : 0, p->points[k],
                             vec3Scale(-1.0, p->axes[k]), 100.0, &lift, &contact);
    touched += r > 0;
    k += 7;
    if (k >= p->count) k -= p->count, row = (row + 1) % rs.size();
  }
  for (ToolPath* r : rs) pathFree(r);
  benchmark::DoNotOptimize(touched);
  state.SetLabel(std::string(which == 2 ? "field15k" : "wheel_in_box") + (which == 0 ? " elements" : " triangles") +
                 (full ? " full scan" : " tree"));
  state.counters["lifts/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["touched"] = benchmark::Counter(double(touched) / std::max<double>(1.0, double(state.iterations())));
}
BENCHMARK(BM_LiftPoint)->ArgNames({"mesh", "full"})->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
