// The host driver program run as a user runs it.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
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

// Standard error joined to the output: what a user sees on the terminal.
Result runSeen(const std::string& dir, const std::string& command) {
  return fwtest::runCommand(dir, "{ { " + command + "; } 2>&1; }");
}

size_t countOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(KbHost, WithoutArgumentsAndWithHelpExplainsItself) {
  fwtest::TempDir dir;
  const Result bare = runSeen(dir.path(), "'" + kHost + "'");
  const Result help = run(dir.path(), "'" + kHost + "' --help");
  EXPECT_EQ(bare.exitCode, 3);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(bare.out, help.out);  // the same text, on standard error without arguments
  for (const char* part : {"-Sfile", ".pcf", ".CFG", "-PCF, -POF", "-Mn", "-V, -?, -D", "-P, -A, -Y", "kbTelvo.def",
                           "current", "--module PATH", "--out FILE", "--timeout SEC", "--stop-on TYPE",
                           "--decode FILE", "--help", "second Ctrl-C", "Exit codes: 0 ok", "1 error", "2 stopped",
                           "3 kbhost could not start"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
}

TEST(KbHost, MissingJobFileIsToldBeforeRunning) {
  fwtest::TempDir dir;
  fwtest::makeFifo(dir, "pipe.pcf");
  fwtest::Watchdog watchdog;
  struct Case {
    const char* job;
    const char* named;  // the name kbhost reports
  };
  const Case cases[] = {{"-Snosuch", "nosuch.pcf"}, {"-Snosuch.PCF", "nosuch.PCF"}, {"/sjob.cfg", "job.cfg"},
                        {"-Spipe", "pipe.pcf"}};
  for (const Case& c : cases) {
    const Result r = runSeen(dir.path(), host(std::string("--out r.txt ") + c.job));
    EXPECT_EQ(r.exitCode, 3) << c.job;
    EXPECT_NE(r.out.find(std::string("job file ") + c.named + " does not exist"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("status"), std::string::npos) << "the run must not start";
  }
  // An existing job, and standard input, are run.
  dir.write("quick.pcf", "quick := 1\n");
  EXPECT_EQ(run(dir.path(), host("-Squick")).exitCode, 0);
  EXPECT_EQ(run(dir.path(), "echo 'quick := 1' | " + host("'-S| stdin'")).exitCode, 0);
}

TEST(KbHost, BadOptionValuesAreErrors) {
  fwtest::TempDir dir;
  dir.write("quick.pcf", "quick := 1\n");
  for (const char* options : {"--timeout abc", "--timeout -1", "--timeout 0", "--timeout nan", "--timeout inf",
                              "--timeout 2s", "--timeout ''", "--stop-on 12x", "--stop-on 0", "--stop-on -5",
                              "--stop-on 99999999999", "--bogus", "--timeout", "--decode"}) {
    const Result r = runSeen(dir.path(), host(std::string(options) + (std::strcmp(options, "--timeout") == 0 ||
                                                                       std::strcmp(options, "--decode") == 0
                                                                   ? ""
                                                                   : " -Squick")));
    EXPECT_EQ(r.exitCode, 3) << options;
    EXPECT_NE(r.out.find("kbhost: "), std::string::npos) << options;
    EXPECT_EQ(r.out.find("cycleStart"), std::string::npos) << options << ": the run must not start";
  }
}

TEST(KbHost, PofFileThatCannotBeOpenedGivesOneWarningAndEachRecordOnce) {
  fwtest::TempDir dir;
  dir.write("nopof.pcf", "quick := 1\npofFilename := no/such/dir/run.pof\n");
  dir.write("unnamed.pcf", "quick := 1\n");
  const std::string cycleStart = "0: 103 cycleStart name=\"cycle\"";
  const std::string cycleEnd = "0: 104 cycleEnd name=\"cycleEnd\"";
  const Result failed = runSeen(dir.path(), host("-Snopof.pcf"));
  EXPECT_EQ(failed.exitCode, 0);
  EXPECT_EQ(countOf(failed.out, "warning"), 1u) << failed.out;
  EXPECT_NE(failed.out.find("POF file cannot be opened"), std::string::npos);
  EXPECT_EQ(countOf(failed.out, cycleStart), 1u) << failed.out;
  EXPECT_EQ(countOf(failed.out, cycleEnd), 1u);
  EXPECT_EQ(countOf(failed.out, "31: 3102 plane z=5"), 1u);
  // No POF file named: the core's lines are the records, once, without a warning.
  const Result unnamed = runSeen(dir.path(), host("-Sunnamed.pcf"));
  EXPECT_EQ(unnamed.exitCode, 0);
  EXPECT_EQ(countOf(unnamed.out, "warning"), 0u);
  EXPECT_EQ(countOf(unnamed.out, cycleStart), 1u) << unnamed.out;
  EXPECT_EQ(countOf(unnamed.out, cycleEnd), 1u);
  // With --out the record lines go to their file and the core's to standard output.
  const Result apart = run(dir.path(), host("--out r.txt -Sunnamed.pcf"));
  EXPECT_EQ(countOf(apart.out, cycleStart), 1u);
  EXPECT_EQ(countOf(slurp(dir.file("r.txt")), cycleStart), 1u);
}

TEST(KbHost, TurnedRecordsDecodeWithTheirFields) {
  fwtest::TempDir dir;
  dir.write("quick.pcf", "quick := 1\n");
  const Result r = run(dir.path(), "KB_CORE_TECHNOLOGY=2 " + host("--out r.txt -Squick.pcf"));
  EXPECT_EQ(r.exitCode, 0);
  const std::vector<std::string> records = linesOf(slurp(dir.file("r.txt")));
  // The plane move z = 5 reaches the host as the turning copy: a y plane.
  EXPECT_NE(std::find(records.begin(), records.end(), "31: 3106 planeY y=5"), records.end());
  EXPECT_EQ(std::find(records.begin(), records.end(), "31: 3102 plane z=5"), records.end());
  // On standard output, beside the core's line of the record as sent.
  const Result shared = run(dir.path(), "KB_CORE_TECHNOLOGY=2 " + host("-Squick.pcf"));
  EXPECT_EQ(countOf(shared.out, "31: 3106 planeY y=5"), 1u);
  EXPECT_EQ(countOf(shared.out, "31: 3102 plane z=5"), 1u);
}

TEST(KbHost, TruncatedRecordingIsAnError) {
  fwtest::TempDir dir;
  dir.write("quick.pcf", "quick := 1\n");
  const std::string recording = dir.file("run.rec");
  ASSERT_EQ(run(dir.path(), "KB_CORE_RECORDING='" + recording + "' " + host("-Squick.pcf")).exitCode, 0);
  const std::string whole = slurp(recording);
  ASSERT_EQ(whole.size(), 7u * 786u);
  struct Case {
    size_t size;
    int exitCode;
    size_t lines;
  };
  const Case cases[] = {{whole.size(), 0, 7}, {whole.size() - 1, 1, 6}, {786 * 3 + 2, 1, 3},
                        {786 * 3 + 1, 1, 3},  {1, 1, 0},                 {0, 0, 0}};
  for (const Case& c : cases) {
    dir.write("cut.rec", whole.substr(0, c.size));
    const Result r = run(dir.path(), "'" + kHost + "' --decode cut.rec");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.size;
    EXPECT_EQ(linesOf(r.out).size(), c.lines) << c.size;  // the whole records before the cut
  }
  EXPECT_EQ(run(dir.path(), "'" + kHost + "' --decode missing.rec").exitCode, 3);
  EXPECT_EQ(run(dir.path(), "'" + kHost + "' --decode .").exitCode, 3);
}

// kbhost started as a process of its own, so that the test can press Ctrl-C.
class HostProcess {
 public:
  HostProcess(const std::string& dir, const std::vector<std::string>& args) {
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kHost.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kHost.c_str(), argv.data());
      _exit(127);
    }
  }
  ~HostProcess() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void interrupt() { kill(pid_, SIGINT); }
  // The exit code within `seconds`, or -1 when it is still running then.
  int waitExit(double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Waits until the file holds `text` (kbhost writes each record line at once).
bool waitFor(const std::string& file, const std::string& text, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(KbHost, CtrlCStopsTheRunAndASecondOneEndsKbhostAtOnce) {
  fwtest::TempDir dir;
  dir.write("wait.pcf", "pofFilename := run.pof\n");
  dir.write("deaf.pcf", "ignoreStop := 1\npofFilename := run.pof\n");
  const std::string started = "42,7";  // the run's message: the run method polls from here on
  {
    HostProcess kbhost(dir.path(), {"--module", kTestModule, "--out", "a.txt", "-Swait.pcf"});
    ASSERT_TRUE(waitFor(dir.file("a.txt"), started, 20));
    kbhost.interrupt();
    EXPECT_EQ(kbhost.waitExit(10), 2);
    const std::vector<std::string> lines = linesOf(slurp(dir.file("a.txt")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "0: 104 cycleEnd name=\"cycleEnd\" text=\"" + kTitle + "\"");  // the run ended itself
  }
  {
    // A run that does not poll: the first Ctrl-C waits for it, the second does not.
    HostProcess kbhost(dir.path(), {"--module", kTestModule, "--out", "b.txt", "-Sdeaf.pcf"});
    ASSERT_TRUE(waitFor(dir.file("b.txt"), started, 20));
    kbhost.interrupt();
    EXPECT_EQ(kbhost.waitExit(0.3), -1);
    kbhost.interrupt();
    EXPECT_EQ(kbhost.waitExit(5), 2);
  }
}

// The sample jobs' one ring goes out as one run: inside the first link
// element the positioning at the clearance plane (*SICHEBENE: 100 by default,
// 60 in flank.CFG), the rapid down to the safety distance above the approach
// macro and the feed to its start; the approach's feed, the run mark, the run
// and the retract as feed moves; the rise to the clearance plane held back to
// the end of the output in its own link element (written by the three-axis
// writer, which raises it by flank.CFG's tool reference offset 12.5).
TEST(KbHost, RunsTheBuiltModuleOnTheSampleJobs) {
  fwtest::TempDir dir;
  for (const auto& f : std::filesystem::directory_iterator(KB_EXAMPLES_DIR))
    dir.write(f.path().filename().string(), slurp(f.path().string()));
  const struct {
    const char* job;
    std::string top, end;
  } jobs[] = {{"flank.pcf", "z=100", "z=100"}, {"flank.CFG", "z=60", "z=72.5"}};
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.job);
    EXPECT_EQ(run(dir.path(), "'" + kHost + "' --out moves.txt -S" + j.job).exitCode, 0);
    std::vector<std::string> kinds, moves;
    for (const std::string& l : linesOf(slurp(dir.file("moves.txt")))) {
      if (l.rfind("31: ", 0) != 0 && l.rfind("12: ", 0) != 0) continue;
      const std::string kind = l.substr(4, l.find(' ', 4) - 4);
      if (kinds.empty() || kinds.back() != kind || kind != "3114") kinds.push_back(kind);
      if (l.rfind("31: 3", 0) == 0) moves.push_back(l);
    }
    const std::vector<std::string> expected = {"5001", "3102", "3109", "3107", "3114", "5002", "3114",
                                               "5005", "3114", "5001", "3107", "5002", "5004"};
    ASSERT_GE(kinds.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + long(expected.size())), expected);
    EXPECT_NE(moves[1].find(" " + j.top + " "), std::string::npos) << moves[1];
    const std::string& rise = j.job == std::string("flank.pcf") ? moves[moves.size() - 2] : moves.back();
    EXPECT_EQ(rise.substr(0, 15), "31: 3107 rapid ");
    EXPECT_EQ(rise.substr(rise.size() - j.end.size()), j.end) << rise;
  }
}

// The CFG sample job with the collision check: the assembly models are built
// (message 6005) from the holder obstacle file, which defaults to the part; a
// holder file that is missing or cannot be read fails the run with 5200 and
// its name. *TOOL_COLL_CHECK 0 switches the check off again.
TEST(KbHost, CollisionCheckBuildsTheAssemblyOrFailsOnItsFiles) {
  fwtest::TempDir dir;
  for (const auto& f : std::filesystem::directory_iterator(KB_EXAMPLES_DIR))
    dir.write(f.path().filename().string(), slurp(f.path().string()));
  dir.write("bad.stl", "solid broken\nfacet normal 0 0 1\n  outer loop\n    vertex 0 0 0\n");
  const std::string job = slurp(dir.file("flank.CFG"));
  struct Case {
    const char* what;
    std::string lines;
    int exitCode;
    std::vector<std::string> messages;  // the job's messages after 771 of its tool reference
  };
  const Case cases[] = {
      {"the holder from the part file", "*COLL_CHECK 1\n", 0, {"6005,0"}},
      {"switched off by *TOOL_COLL_CHECK 0", "*COLL_CHECK 1\n*TOOL_COLL_CHECK 0\n*HOLDER_3DF missing.stl\n", 0, {}},
      {"a missing holder file", "*COLL_CHECK 1\n*HOLDER_3DF missing.stl\n", 1, {"6005,0", "5200,missing.stl"}},
      {"an unreadable holder file", "*COLL_CHECK 1\n*HOLDER_3DF bad.stl\n", 1, {"6005,0", "5200,bad.stl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.write("coll.CFG", job + c.lines);
    const Result r = run(dir.path(), "'" + kHost + "' --out r.txt -Scoll.CFG");
    EXPECT_EQ(r.exitCode, c.exitCode);
    std::vector<std::string> messages;
    for (const std::string& l : linesOf(slurp(dir.file("r.txt")))) {
      const std::string head = "0: 101 message name=\"error\" text=\"";
      if (l.rfind(head, 0) == 0 && l != head + "771,T1\"") messages.push_back(l.substr(head.size(), l.size() - head.size() - 1));
    }
    EXPECT_EQ(messages, c.messages);
  }
}

}  // namespace
