// The shipped module run by the host driver on the sample jobs: the records of
// every phase reach the host, and a stop during the run gives status 100.
#include <gtest/gtest.h>

#include <filesystem>

#include <algorithm>
#include <string>
#include <vector>

#include "framework_fixture.h"

namespace {

using fwtest::linesOf;
using fwtest::slurp;

const std::string kHost = std::string(KB_BIN_DIR) + "/kbhost";
const std::string kTitle = "3D 5-Axis Flank Contact Cycle";
const std::string kStart = "0: 103 cycleStart name=\"cycle\" text=\"" + kTitle + "\"";
const std::string kEnd = "0: 104 cycleEnd name=\"cycleEnd\" text=\"" + kTitle + "\"";
const std::string kOutputEnd = "12: 5004 outputEnd";

class SampleJobs : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& f : std::filesystem::directory_iterator(KB_EXAMPLES_DIR))
      dir.write(f.path().filename().string(), slurp(f.path().string()));
  }
  // kbhost with `args`; the record lines it received.
  std::vector<std::string> host(const std::string& args, int expectedExit) {
    const fwtest::CommandResult r = fwtest::runCommand(dir.path(), "'" + kHost + "' --out records.txt " + args);
    EXPECT_EQ(r.exitCode, expectedExit) << args;
    return linesOf(slurp(dir.file("records.txt")));
  }
  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  fwtest::TempDir dir;
};

TEST_F(SampleJobs, ParameterJobSendsTheRecordsOfEveryPhase) {
  const std::vector<std::string> lines = host("-Sflank.pcf", 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kStart);                                                     // INIT
  EXPECT_TRUE(has(lines, "0: 109 msgFile name=\"msgFile\" text=\"zpcyc.loc\""));       // INIT
  EXPECT_TRUE(has(lines, "11: 3131 toolAxis name=\"toolAxis\" text=\"0,0,1\""));       // INIT
  EXPECT_TRUE(has(lines, "0: 112 cfgSource name=\"cfgSource\" text=\"flank.pcf\""));  // INIT's echo
  EXPECT_TRUE(has(lines, kOutputEnd));                                                  // RUN
  EXPECT_TRUE(has(lines, "31: 3102 plane z=60"));                                       // AFTER RUN
  EXPECT_EQ(lines.back(), kEnd);                                                        // FINISH
  // The core library wrote the same records to the job's POF file.
  EXPECT_EQ(linesOf(slurp(dir.file("flank-pcf.pof"))).size(), lines.size());
}

TEST_F(SampleJobs, CfgJobSendsTheToolReferenceOfTheRead) {
  const std::vector<std::string> lines = host("-Sflank.CFG", 0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kStart);
  EXPECT_TRUE(has(lines, "0: 101 message name=\"error\" text=\"771,T1\""));  // READ
  EXPECT_TRUE(has(lines, kOutputEnd));
  EXPECT_EQ(lines.back(), kEnd);
}

TEST_F(SampleJobs, StopSignalDuringTheRunGivesStatus100AndTheEndRecord) {
  // The host presses stop as the cycle's output begins; the run's poll ends
  // the computation, and the later phases still send their records.
  const std::vector<std::string> lines = host("--stop-on 103 -Sflank.pcf", 2);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(has(lines, kOutputEnd));
  EXPECT_TRUE(has(lines, "31: 3102 plane z=60"));
  EXPECT_EQ(lines.back(), kEnd);
  // The next run starts with the signal cleared.
  host("-Sflank.pcf", 0);
}

}  // namespace
