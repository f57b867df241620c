// Flank rows over a 100,352-triangle height field: both directions of a
// patch that rises through the part with its axis tilted by 30 degrees
// (61 x 91 rows, about 11,000 points), sampled, lifted onto the part and cut by
// a clip box, on 1 to 16 threads. The target is a speed-up of 10 on 16
// threads over one. FlankRings: the boundary stages on those rows (rings
// traced, refined with the rows they insert, finished and dumped into the
// job's directory; the final pass prints its size-check lines), on 1 and 8
// threads.
//
//   flank_rows_bench --benchmark_filter=FlankRows
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flank/flank_model.h"
#include "flank/flank_setup.h"
#include "flank/path_settings.h"
#include "flank/ring_build.h"
#include "flank/boundary_ring.h"
#include "flank/settings.h"
#include "framework/run_reset.h"
#include "support/facet_files.h"
#include "support/flank_job.h"
#include "support/lift_meshes.h"
#include "surface/surf_model.h"

namespace {

constexpr int kCells = 224;  // 2 x 224 x 224 = 100,352 triangles
constexpr double kSize = 100.0;

double height(double x, double y) { return 6.0 * std::sin(x / 17.0) * std::cos(y / 23.0) + 2.5 * std::sin((x + 2 * y) / 9.0); }

bool writeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// The job in a private directory, set up once; the model is built per run.
struct Job {
  std::string dir;
  bool ok = false;

  Job() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kbbench-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) return;
    dir = pattern;
    const std::string surface = dir + "/patch.kbx", part = dir + "/part.stl", clip = dir + "/clip.stl";
    ok = writeFile(surface, testsupport::planePatchFile({5, 5, -6}, {60, 0, 0}, {0, 45, 78},
                                                        testsupport::trimSquare(0.02, 0.98))) &&
         writeFile(part, testsupport::stlBinary(testsupport::heightFieldMesh(kCells, 0, kSize, 0, kSize, height))) &&
         writeFile(clip, testsupport::meshStl(liftref::boxMesh({40, 30, -20}, {60, 50, 12})));
  }
  // A fresh run's settings for the job.
  void apply() const {
    runResetAll();
    settingsApplyCfgEntry("*SURFACE", (dir + "/patch.kbx").c_str());
    settingsApplyCfgEntry("*APPROX", (dir + "/part.stl").c_str());
    settingsApplyCfgEntry("*CLIP_3DF", (dir + "/clip.stl").c_str());
    settingsApplyCfgEntry("*TMP_DIR", dir.c_str());
    settingsApplyCfgEntry("*FRRADIUS", "3");
    settingsApplyCfgEntry("*PRECISION", "0.5");
  }
  ~Job() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

Job& job() {
  static Job j;
  return j;
}

void BM_FlankRows(benchmark::State& state) {
  Job& j = job();
  if (j.ok) j.apply();
  if (!j.ok || flankSetup(nullptr) != 0) {
    state.SkipWithError("the job could not be written or set up");
    return;
  }
  auto model = std::make_unique<FlankModel>(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
  if (model->status < 0) {
    state.SkipWithError("the model could not be built");
    return;
  }
  const int threads = static_cast<int>(state.range(0));
  const int before = omp_get_max_threads();
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(2);
  omp_set_num_threads(threads);
  for (auto _ : state) {
    rowListDestroy(&model->uRows);
    rowListDestroy(&model->vRows);
    rowListInit(&model->uRows, model->arena, 0, model->lu, model->su);
    rowListInit(&model->vRows, model->arena, 1, model->lv, model->sv);
    if (flankModelBuildRows(model.get(), 1) != 1 || flankModelBuildRows(model.get(), 0) != 1) {
      state.SkipWithError("the rows failed");
      break;
    }
  }
  omp_set_num_threads(before);
  omp_set_max_active_levels(levels);
  state.counters["rows_u"] = model->uRows.count;
  state.counters["rows_v"] = model->vRows.count;
  model.reset();
  runResetAll();
}

void BM_FlankRings(benchmark::State& state) {
  Job& j = job();
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::error_code ec;
  if (j.ok) std::filesystem::current_path(j.dir, ec);
  const int threads = static_cast<int>(state.range(0));
  const int before = omp_get_max_threads();
  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(2);
  omp_set_num_threads(threads);
  double rings = 0, rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (j.ok) j.apply();
    std::unique_ptr<FlankModel> model;
    if (j.ok && !ec && flankSetup(nullptr) == 0)
      model = std::make_unique<FlankModel>(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
    if (!model || model->status < 0 || flankModelBuildRows(model.get(), 1) != 1 ||
        flankModelBuildRows(model.get(), 0) != 1) {
      state.SkipWithError("the job or its rows failed");
      break;
    }
    state.ResumeTiming();
    const int r = flankModelBoundaryStages(model.get());
    state.PauseTiming();
    if (r != 1) {
      state.SkipWithError("the boundary failed");
      break;
    }
    rings = model->rings->count;
    rows = model->uRows.count + model->vRows.count;
    model.reset();
    state.ResumeTiming();
  }
  omp_set_num_threads(before);
  omp_set_max_active_levels(levels);
  state.counters["rings"] = rings;
  state.counters["rows"] = rows;
  runResetAll();
  std::filesystem::current_path(cwd, ec);
}

BENCHMARK(BM_FlankRings)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_FlankRows)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
