// Reading many names: parameter and CFG files with n distinct names, and a kbx
// file with n variables, n empty scopes and n shadowed variables in one scope.
// Each read should take time in proportion to n (a name lookup that walked the
// list would make it grow with n squared).
#include <benchmark/benchmark.h>

#include <string>

#include "datafiles/kbx_reader.h"
#include "framework/cfgfile.h"
#include "framework/kvlist.h"
#include "framework/optfile.h"
#include "support/temp_dir.h"

namespace {

void BM_OptionFileNames(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string text;
  for (int k = 0; k < n; ++k) text += "\"name" + std::to_string(k) + "\" := \"v" + std::to_string(k) + "\"\n";
  testsupport::TempDir dir;
  const std::string path = dir.write("many.pcf", text);
  for (auto _ : state) {
    KvList* list = kvReadOptionFile(nullptr, path.c_str(), kTagCall);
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
  testsupport::TempDir dir;
  const std::string path = dir.write("many.cfg", text);
  for (auto _ : state) {
    KvList* list = cfgReadFile(nullptr, path.c_str(), kTagCall);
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
  testsupport::TempDir dir;
  const std::string path = dir.write("many.kbx", text);
  for (auto _ : state) {
    KbxReader* reader = kbxReaderCreate(nullptr, nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(kbxReaderRun(path.c_str(), reader, nullptr));
    kbxReaderFree(reader);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_KbxVariables)->RangeMultiplier(4)->Range(6250, 100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
