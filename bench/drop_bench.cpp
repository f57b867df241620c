// Drop-cutter benchmarks of the surface path calculator, as dropgrid runs it:
//
// - BM_BatchDrop: every node of a grid dropped onto a triangle model in one
//   parallel loop (dynamic chunks of 64 nodes), for the ball, flat end and
//   torus over the real meshes of the shared data folder and over generated
//   height fields of 10k, 100k and 1M triangles, at 1, 2, 4, 8 threads and all
//   cores. Reports points/s and the speed-up over the one-thread run of the
//   same mesh and tool; a run whose heights differ from the one-thread run's
//   fails.
// - BM_DropPoint: one drop at a time on the 100k field, through the bucket
//   grid cell (the calculator's single-point entry), through the scan of every
//   element from the top down to the tool (no grid), and through the kernel on
//   every triangle.
// - BM_LoadModel / BM_BuildGrids: loading a binary STL of each field size as a
//   triangle model, and building its bucket grid and box tree.
//
//   drop_bench                       (all of them; scripts/bench.sh runs every benchmark)
//   drop_bench --benchmark_filter=BatchDrop
//
// The real meshes come from the stl/ folder of KB_SHARED_DATA_DIR (default
// ../shared/data beside the clone); without them their runs fail with a
// message naming the folder, the generated ones still run.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "surface/contact.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"
#include "support/shared_data.h"

namespace {

const char* const kRealMeshes[] = {"demo.stl", "sphere.stl", "cone_on_side.stl", "wheel_in_box.stl",
                                   "pycam-textbox.stl", "ktoolcav.stl"};
// Generated fields: index 0..2 after the real meshes.
const int kFieldTriangles[] = {10000, 100000, 1000000};
constexpr int kRealCount = 6;

double wave(double x, double y) {
  return 4.0 * std::cos(x / 7.0) * std::sin(y / 9.0) + 1.5 * std::sin(x / 2.3 + y / 3.1) + 0.05 * x;
}

// Binary STL bytes of a height field of about n triangles over [0, 100]^2.
std::string fieldStl(int n) {
  const int cells = int(std::lround(std::sqrt(n / 2.0)));
  const double h = 100.0 / cells;
  std::string out(80, ' ');
  uint32_t count = uint32_t(2 * cells * cells);
  out.append(reinterpret_cast<const char*>(&count), 4);
  auto put = [&](float v) { out.append(reinterpret_cast<const char*>(&v), 4); };
  auto corner = [&](int i, int j) {
    put(float(i * h));
    put(float(j * h));
    put(float(wave(i * h, j * h)));
  };
  auto tri = [&](int a, int b, int c, int d, int e, int f) {
    for (int k = 0; k < 3; ++k) put(k == 2 ? 1.0f : 0.0f);
    corner(a, b);
    corner(c, d);
    corner(e, f);
    out.append(2, '\0');
  };
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      tri(i, j, i + 1, j, i + 1, j + 1);
      tri(i, j, i + 1, j + 1, i, j + 1);
    }
  return out;
}

// A private directory holding the generated STL files for the whole run.
struct FieldFiles {
  std::string dir;
  FieldFiles() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/drop_bench_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) dir = buf.data();
  }
  ~FieldFiles() {
    for (int n : kFieldTriangles) std::remove(path(n).c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
  std::string path(int n) const { return dir + "/field_" + std::to_string(n) + ".stl"; }
  // Writes the file of n triangles once; its path, or "" when it cannot be written.
  std::string file(int n) {
    if (dir.empty()) return "";
    std::string p = path(n);
    if (FILE* f = std::fopen(p.c_str(), "rb")) {
      std::fclose(f);
      return p;
    }
    std::string bytes = fieldStl(n);
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return "";
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? p : "";
  }
};

FieldFiles& fieldFiles() {
  static FieldFiles files;
  return files;
}

// A loaded triangle model with its own tool (re-set per benchmark, the grid
// rebuilt when the tool's reach changes).
struct Loaded {
  SurfaceModel model{};
  ToolShape tool{};
  bool ok = false;
  std::string error;
  double gridReach = -1.0;

  explicit Loaded(const std::string& path) {
    surfModelInit(&model, kSurfKindTriangles);
    tool.type = kToolBall;
    tool.radius = tool.cornerRadius = 1.0;
    model.tool = &tool;
    ok = !path.empty() && surfModelLoad(&model, path.c_str()) == 0;
    if (!ok) error = "cannot load " + (path.empty() ? std::string("a generated field") : path);
  }
  ~Loaded() {
    model.tool = nullptr;
    surfModelFreeGeometry(&model);
  }
  void setTool(const ToolShape& t) {
    tool = t;
    if (tool.radius != gridReach) {
      surfModelBuildGrids(&model);
      gridReach = tool.radius;
    }
  }
  double size() const { return std::max(model.boxMax.x - model.boxMin.x, model.boxMax.y - model.boxMin.y); }
};

std::string meshPath(int index) {
  if (index < kRealCount) return testsupport::sharedDataDir() + "/stl/" + kRealMeshes[index];
  return fieldFiles().file(kFieldTriangles[index - kRealCount]);
}

std::string meshName(int index) {
  return index < kRealCount ? kRealMeshes[index] : "field" + std::to_string(kFieldTriangles[index - kRealCount]);
}

Loaded& mesh(int index) {
  static std::map<int, std::unique_ptr<Loaded>> cache;
  auto& slot = cache[index];
  if (!slot) slot.reset(new Loaded(meshPath(index)));
  return *slot;
}

// Tool kinds: 0 ball, 1 flat, 2 torus; radius in the mesh's units: 2 for the
// fields (100 wide) and a fiftieth of the size for the real meshes.
ToolShape toolOf(int kind, double radius) {
  ToolShape t{};
  t.radius = radius;
  if (kind == 0) t.type = kToolBall, t.cornerRadius = radius;
  if (kind == 1) t.type = kToolFlat, t.cornerRadius = 0.0;
  if (kind == 2) t.type = kToolTorus, t.cornerRadius = radius / 4.0;
  return t;
}

const char* toolName(int kind) { return kind == 0 ? "ball" : kind == 1 ? "flat" : "torus"; }

// The batch window: the fields' middle 20 x 20 at 0.1 (40,401 nodes; the
// million-triangle field's middle 10 x 10, 10,201 nodes), the real meshes'
// whole box at a two-hundredth of its size.
struct Window {
  double x0, y0, step;
  int nx, ny;
};
Window windowOf(const Loaded& m, int index) {
  if (index == kRealCount + 2) return Window{45.0, 45.0, 0.1, 101, 101};
  if (index >= kRealCount) return Window{40.0, 40.0, 0.1, 201, 201};
  const double step = m.size() / 200.0;
  return Window{m.model.boxMin.x, m.model.boxMin.y, step,
                int((m.model.boxMax.x - m.model.boxMin.x) / step) + 1,
                int((m.model.boxMax.y - m.model.boxMin.y) / step) + 1};
}

void dropAll(const SurfaceModel* model, const Window& w, int threads, std::vector<double>* z) {
  const int64_t nodes = int64_t(w.nx) * w.ny;
  z->assign(size_t(nodes), 0.0);
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
  for (int64_t k = 0; k < nodes; ++k) {
    Vec3 p{w.x0 + double(k % w.nx) * w.step, w.y0 + double(k / w.nx) * w.step, 0.0};
    Vec3 contact;
    int32_t touched = 0;
    int r = surfModelDropPointMain(model, &p, &contact, &touched);
    (*z)[size_t(k)] = r > 0 ? p.z : -1e300;
  }
}

// range(0): mesh index; range(1): tool kind; range(2): threads (0: all cores).
void BM_BatchDrop(benchmark::State& state) {
  const int index = int(state.range(0)), kind = int(state.range(1));
  Loaded& m = mesh(index);
  if (!m.ok) {
    state.SkipWithError((m.error + " (set KB_SHARED_DATA_DIR to the folder holding stl/)").c_str());
    return;
  }
  const double radius = index >= kRealCount ? 2.0 : m.size() / 50.0;
  m.setTool(toolOf(kind, radius));
  const int threads = state.range(2) ? int(state.range(2)) : omp_get_num_procs();
  const Window w = windowOf(m, index);
  static std::map<std::pair<int, int>, std::vector<double>> single;  // heights at one thread
  std::vector<double> z;
  int64_t points = 0;
  const auto key = std::make_pair(index, kind);
  for (auto _ : state) {
    dropAll(&m.model, w, threads, &z);
    points += int64_t(w.nx) * w.ny;
  }
  state.counters["points/s"] = benchmark::Counter(double(points), benchmark::Counter::kIsRate);
  state.counters["threads"] = threads;
  state.SetLabel(meshName(index) + " " + toolName(kind));
  if (threads == 1) {
    single[key] = z;
  } else if (single.count(key) && single[key] != z) {
    state.SkipWithError("heights differ from the one-thread run");
  }
}

// Speed-up over one thread of the same mesh and tool, from the rates of the
// runs as they are reported (the one-thread run comes first).
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  SpeedupReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> out = runs;
    for (Run& r : out) {
      if (r.run_name.function_name != "BM_BatchDrop" || r.error_occurred) continue;
      auto it = r.counters.find("points/s");
      if (it == r.counters.end()) continue;
      const double rate = it->second.value;
      const std::string key = r.report_label;
      if (r.counters["threads"].value == 1.0) base_[key] = rate;
      if (base_.count(key)) r.counters["speedup"] = rate / base_[key];
    }
    ConsoleReporter::ReportRuns(out);
  }

 private:
  std::map<std::string, double> base_;
};

// range(0): 0 grid cell, 1 scan from the top without a grid, 2 kernel on every triangle.
void BM_DropPoint(benchmark::State& state) {
  const int index = kRealCount + 1;  // the 100k field
  Loaded& m = mesh(index);
  if (!m.ok) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  m.setTool(toolOf(0, 2.0));
  SurfaceModel noGrid = m.model;
  noGrid.grid = nullptr;
  const int form = int(state.range(0));
  const TriList* tris = m.model.triangles;
  uint64_t s = 12345;
  double sum = 0.0;
  for (auto _ : state) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    const double x = 5.0 + 90.0 * double(s >> 11) / 9007199254740992.0;
    const double y = 5.0 + 90.0 * double((s * 2862933555777941757ull) >> 11) / 9007199254740992.0;
    Vec3 p{x, y, 0.0}, contact;
    int32_t touched = 0;
    if (form == 0) {
      surfModelDropPointMain(&m.model, &p, &contact, &touched);
    } else if (form == 1) {
      surfModelDropPointMain(&noGrid, &p, &contact, &touched);
    } else {
      ContactQuery q{};
      q.position = Vec3{x, y, m.model.boxMax.z + 3.0};
      q.best = -10000.0;
      q.radius = q.ringRadius = q.cornerRadius = 2.0;
      q.direction = Vec3{0, 0, -1};
      for (int32_t i = 0; i < tris->count; ++i) {
        contactSetTriangle(&q, tris->data[i]);
        triDropBall(&q);
      }
      p.z = q.best;
    }
    sum += p.z;
  }
  benchmark::DoNotOptimize(sum);
  state.SetLabel(form == 0 ? "grid cell" : form == 1 ? "scan from the top" : "every triangle");
  state.counters["drops/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// range(0): field index (0..2).
void BM_LoadModel(benchmark::State& state) {
  const int n = kFieldTriangles[state.range(0)];
  const std::string path = fieldFiles().file(n);
  if (path.empty()) {
    state.SkipWithError("cannot write the generated STL");
    return;
  }
  for (auto _ : state) {
    SurfaceModel m;
    surfModelInit(&m, kSurfKindTriangles);
    if (surfModelLoad(&m, path.c_str()) != 0) state.SkipWithError("load failed");
    surfModelFreeGeometry(&m);
  }
  state.SetLabel("field" + std::to_string(n));
  state.counters["triangles/s"] = benchmark::Counter(double(n) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BuildGrids(benchmark::State& state) {
  Loaded& m = mesh(kRealCount + int(state.range(0)));
  if (!m.ok) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  m.setTool(toolOf(0, 2.0));
  for (auto _ : state) surfModelBuildGrids(&m.model);
  state.SetLabel(meshName(kRealCount + int(state.range(0))));
}

void batchArgs(benchmark::internal::Benchmark* b) {
  for (int mesh = 0; mesh < kRealCount + 3; ++mesh)
    for (int tool = 0; tool < 3; ++tool)
      for (int threads : {1, 2, 4, 8, 0}) b->Args({mesh, tool, threads});
}

BENCHMARK(BM_BatchDrop)->ArgNames({"mesh", "tool", "threads"})->Apply(batchArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropPoint)->ArgName("form")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadModel)->ArgName("field")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildGrids)->ArgName("field")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
