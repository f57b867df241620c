// kbhost run on a job directory for the end-to-end tests of the flank cycle,
// and simple searches in the record lines it prints.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "framework/framework_fixture.h"

namespace flanktest {

struct HostRun {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// kbhost -POF -SJOB.CFG in `dir` on `threads` threads (two by default). Idle
// threads sleep rather than spin, which keeps these short runs short on a
// loaded machine.
inline HostRun host(const std::string& dir, int threads = 2) {
  const std::string bin = std::string(KB_BIN_DIR) + "/kbhost";
  const std::string env = "OMP_WAIT_POLICY=PASSIVE OMP_NUM_THREADS=" + std::to_string(threads) + " ";
  const fwtest::CommandResult r =
      fwtest::runCommand(dir, env + "'" + bin + "' --out records.txt -POF -SJOB.CFG >/dev/null");
  return {r.exitCode, fwtest::linesOf(fwtest::slurp(dir + "/records.txt"))};
}

inline bool has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

inline size_t count(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace flanktest
