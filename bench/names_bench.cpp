// Reading many names: parameter and CFG files with n distinct names, and a kbx
// file with n variables, n empty scopes and n shadowed variables in one scope.
// Each read should take time in proportion to n (a name lookup that walked the
// list would make it grow with n squared).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "datafiles/kbx_reader.h"
#include "framework/cfgfile.h"
#include "framework/kvlist.h"
#include "framework/optfile.h"

namespace {

// A private directory with one file, removed at the end.
struct BenchFile {
  std::string dir, path;
  BenchFile(const char* name, const std::string& text) {
    char tmpl[] = "/tmp/kb_names_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  ~BenchFile() {
    if (!path.empty()) unlink(path.c_str());
    if (!dir.empty()) rmdir(dir.c_str());
  }
};

void BM_OptionFileNames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  for (int k = 0; k < n; ++k) text += "\"name" + std::to_string(k) + "\" := \"v" + std::to_string(k) + "\"\n";
  BenchFile file("many.pcf", text);
  for (auto _ : state) {
    KvList* list = kvReadOptionFile(nullptr, file.path.c_str(), kTagCall);
    benchmark::DoNotOptimize(list);
    kvFree(list);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_OptionFileNames)->RangeMultiplier(4)->Range(6250, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_CfgFileKeys(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  for (int k = 0; k < n; ++k) text += "*KEY" + std::to_string(k) + " " + std::to_string(k) + "\n";
  BenchFile file("many.cfg", text);
  for (auto _ : state) {
    KvList* list = cfgReadFile(nullptr, file.path.c_str(), kTagCall);
    benchmark::DoNotOptimize(list);
    kvFree(list);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_CfgFileKeys)->RangeMultiplier(4)->Range(6250, 100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_KbxVariables(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text = "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nT\nS\n";
  for (int k = 0; k < n; ++k) text += "vn" + std::to_string(k) + "(" + std::to_string(k) + ")\n";
  for (int k = 0; k < n; ++k) text += "{}\n";
  text += "{\n";
  for (int k = 0; k < n; ++k) text += "vm" + std::to_string(k) + "(" + std::to_string(k) + ")\nvn7(inner)\n";
  text += "}\n";
  BenchFile file("many.kbx", text);
  for (auto _ : state) {
    KbxReader* reader = kbxReaderCreate(nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(kbxReaderRun(file.path.c_str(), reader, nullptr));
    kbxReaderFree(reader);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_KbxVariables)->RangeMultiplier(4)->Range(6250, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
