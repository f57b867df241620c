// The host driver program run as a user runs it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework_fixture.h"

namespace {

using fwtest::linesOf;
using fwtest::slurp;

using Result = fwtest::CommandResult;
Result run(const std::string& dir, const std::string& command) { return fwtest::runCommand(dir, command); }

const std::string kHost = std::string(KB_BIN_DIR) + "/kbhost";
const std::string kTestModule = std::string(KB_BIN_DIR) + "/libkbtest_stopcycle.so";

std::string host(const std::string& args) { return "'" + kHost + "' --module '" + kTestModule + "' " + args; }

const std::string kTitle = "3D 5-Axis Flank Contact Cycle";

TEST(KbHost, StopAfterTheTimeLimitGivesStatus100AndTheEndRecord) {
  fwtest::TempDir dir;
  dir.write("job.pcf", "pofFilename := run.pof\n");
  const Result r = run(dir.path(), host("--out records.txt --timeout 0.3 -Sjob.pcf"));
  EXPECT_EQ(r.exitCode, 2);
  const std::vector<std::string> records = linesOf(slurp(dir.file("records.txt")));
  const std::vector<std::string> expected = {
      "0: 103 cycleStart name=\"cycle\" text=\"" + kTitle + "\"",
      "0: 112 cfgSource name=\"cfgSource\" text=\"job.pcf\"",
      "1: 201 call name=\"call\" text=\"\\\"pofFilename\\\":=\\\"run.pof\\\"\"",
      "31: 3102 plane z=5",
      "0: 101 message name=\"error\" text=\"42,7\"",
      "0: 104 cycleEnd name=\"cycleEnd\" text=\"" + kTitle + "\"",
  };
  EXPECT_EQ(records, expected);
  EXPECT_EQ(linesOf(slurp(dir.file("run.pof"))), expected);  // the core's layer lines, 6 decimals
}

TEST(KbHost, ExitCodesForOkAndFatalRecord) {
  fwtest::TempDir dir;
  dir.write("quick.pcf", "quick := 1\n");
  dir.write("fatal.pcf", "sendFatal := 1\n");
  Result ok = run(dir.path(), host("-Squick.pcf"));
  EXPECT_EQ(ok.exitCode, 0);
  // Without "pofFilename" the core's layer lines share standard output with kbhost's.
  EXPECT_NE(ok.out.find("0: 104 cycleEnd"), std::string::npos);
  Result fatal = run(dir.path(), host("--out r.txt -Sfatal.pcf"));
  EXPECT_EQ(fatal.exitCode, 1);
  EXPECT_NE(slurp(dir.file("r.txt")).find("0: 102 fatal name=\"error\" text=\"1,(toolDiameter)\""), std::string::npos);
  EXPECT_EQ(run(dir.path(), "'" + kHost + "' --module /nonexistent/lib.so -Sx").exitCode, 3);
  EXPECT_EQ(run(dir.path(), "'" + kHost + "' --bogus").exitCode, 3);
}

TEST(KbHost, RecordingFileIsDecodedLikeLiveRecords) {
  fwtest::TempDir dir;
  dir.write("quick.pcf", "quick := 1\n");
  const std::string recording = dir.file("run.rec");
  Result r = run(dir.path(), "KB_CORE_RECORDING='" + recording + "' " + host("--out live.txt -Squick.pcf"));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(slurp(dir.file("live.txt")), "");  // recorded instead of dispatched
  Result decoded = run(dir.path(), "'" + kHost + "' --decode run.rec");
  EXPECT_EQ(decoded.exitCode, 0);
  const std::vector<std::string> lines = linesOf(decoded.out);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines.front(), "0: 103 cycleStart name=\"cycle\" text=\"" + kTitle + "\"");
  EXPECT_EQ(lines[3], "31: 3102 plane z=5");
  EXPECT_EQ(lines[4], "32: 4002 ncPlane z=5");  // channel 32 exists only in the recording
  EXPECT_EQ(lines[5], "0: 101 message name=\"error\" text=\"42,7\"");
  EXPECT_EQ(lines.back(), "0: 104 cycleEnd name=\"cycleEnd\" text=\"" + kTitle + "\"");
}

TEST(KbHost, RunsTheBuiltModuleOnTheSampleJobs) {
  fwtest::TempDir dir;
  for (const char* f : {"kbTelvo.def", "flank.pcf", "flank.CFG"})
    dir.write(f, slurp(std::string(KB_EXAMPLES_DIR) + "/" + f));
  EXPECT_EQ(run(dir.path(), "'" + kHost + "' -Sflank.pcf").exitCode, 0);
  EXPECT_EQ(run(dir.path(), "'" + kHost + "' -Sflank.CFG").exitCode, 0);
}

}  // namespace
