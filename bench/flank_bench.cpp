// The whole flank cycle on the example job's wall over a generated part of
// 100,352 triangles (a wavy floor under the wall) at precision 0.01, run by the
// built module as a host runs it. FlankRun times the whole run and splits it
// by the records' arrival: set-up (settings and files read up to the
// technology header), compute (the model's load, rows and rings up to the first
// move) and output (moves up to the end of the NC output). FlankStages runs
// the model's stages in this process and times load (set-up and model), rows
// and rings apart.
//
//   flank_bench --benchmark_filter=FlankRun
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "flank/boundary_ring.h"
#include "flank/flank_model.h"
#include "flank/flank_setup.h"
#include "flank/path_settings.h"
#include "flank/ring_build.h"
#include "flank/settings.h"
#include "framework/run_reset.h"
#include "hostsim/hostsim.h"
#include "support/facet_files.h"
#include "support/flank_job.h"
#include "surface/surf_model.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCells = 224;  // 2 x 224 x 224 = 100,352 triangles

// The floor under the wall: top 3 with waves of 1.5 over x in [-20, 120], y in [-20, 20].
double floorHeight(double x, double y) { return 1.5 + 1.5 * std::sin(x / 7.0) * std::cos(y / 5.0); }

struct Job {
  std::string dir;
  bool ok = false;
  Job() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kbflank-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) return;
    dir = pattern;
    ok = testsupport::writeFlankJob(dir, testsupport::FlankCase::B, "*PRECISION 0.01\n*APT bench.pof\n");
    FILE* f = ok ? std::fopen((dir + "/part.stl").c_str(), "wb") : nullptr;
    const std::string bytes =
        testsupport::stlBinary(testsupport::heightFieldMesh(kCells, -20, 120, -20, 20, floorHeight));
    ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) ok = std::fclose(f) == 0 && ok;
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

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_FlankRun(benchmark::State& state) {
  Job& j = job();
  hostsim::ModuleApi module;
  if (!j.ok || !module.load(std::string(KB_BIN_DIR) + "/libkbTelvo.so")) {
    state.SkipWithError("the job could not be written or the module not loaded");
    return;
  }
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::error_code ec;
  std::filesystem::current_path(j.dir, ec);
  CycleContext* context = module.getCycle();
  double setup = 0, compute = 0, output = 0, moves = 0;
  for (auto _ : state) {
    hostsim::Recorder recorder;
    Clock::time_point header{}, firstMove{}, end{};
    bool haveHeader = false, haveMove = false;
    int count = 0;
    recorder.setSink([&](int code, const hostsim::RecordBytes& record) {
      int32_t type;
      std::memcpy(&type, record.data(), sizeof type);
      const Clock::time_point now = Clock::now();
      if (code == 10 && !haveHeader) header = now, haveHeader = true;
      if (code == 31 && !haveMove) firstMove = now, haveMove = true;
      if (code == 31) ++count;
      if (type == 5004) end = now;
    });
    module.setSignal(context, 0);
    const char* args[] = {"-POF", "-SJOB.CFG"};
    const Clock::time_point start = Clock::now();
    const int accepted = module.execCycle(context, 2, args, recorder.callbacks());
    if (accepted != 1 || module.getSignal(context) != 0 || !haveMove) {
      state.SkipWithError("the run failed");
      break;
    }
    setup += seconds(start, header);
    compute += seconds(header, firstMove);
    output += seconds(firstMove, end);
    moves = count;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["setup_s"] = setup / n;
  state.counters["compute_s"] = compute / n;
  state.counters["output_s"] = output / n;
  state.counters["moves"] = moves;
  std::filesystem::current_path(cwd, ec);
}

void BM_FlankStages(benchmark::State& state) {
  Job& j = job();
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::error_code ec;
  if (j.ok) std::filesystem::current_path(j.dir, ec);
  double load = 0, rows = 0, rings = 0, rowCount = 0, ringCount = 0;
  for (auto _ : state) {
    runResetAll();
    const Clock::time_point t0 = Clock::now();
    std::unique_ptr<FlankModel> model;
    if (j.ok && !ec && flankSetup("JOB.CFG") == 0)
      model = std::make_unique<FlankModel>(cycleSettings, surfModelPart(), surfModelClip(), pathSettings());
    const Clock::time_point t1 = Clock::now();
    if (!model || model->status < 0 || flankModelBuildRows(model.get(), 1) != 1 ||
        flankModelBuildRows(model.get(), 0) != 1) {
      state.SkipWithError("the job or its rows failed");
      break;
    }
    const Clock::time_point t2 = Clock::now();
    if (flankModelBoundaryStages(model.get()) != 1) {
      state.SkipWithError("the boundary failed");
      break;
    }
    const Clock::time_point t3 = Clock::now();
    load += seconds(t0, t1);
    rows += seconds(t1, t2);
    rings += seconds(t2, t3);
    rowCount = model->uRows.count + model->vRows.count;
    ringCount = model->rings->count;
    model.reset();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["load_s"] = load / n;
  state.counters["rows_s"] = rows / n;
  state.counters["rings_s"] = rings / n;
  state.counters["rows"] = rowCount;
  state.counters["rings"] = ringCount;
  runResetAll();
  std::filesystem::current_path(cwd, ec);
}

BENCHMARK(BM_FlankRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_FlankStages)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
