#include "framework/core.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collision/tool_contour.h"
#include "framework/cycle_context.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/pof.h"
#include "framework_fixture.h"
#include "hostsim/hostsim.h"

namespace {

using fwtest::linesOf;
using fwtest::slurp;

// The count includes the entries "." and ".." and the descriptor opendir holds itself, so it means
// something only as the difference of two calls. It is 0 when the directory cannot be opened.
int openFds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

bool standInLoaded() {
  // RTLD_NOLOAD gives a handle only when the library is already resident. Such a handle also
  // raises the reference count, so it has to be closed again or the probe itself would keep the
  // library loaded.
  void* h = dlopen(KB_BIN_DIR "/libkbCoreW32.so", RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

// A cycle below the base whose init starts the output on forwarding channels
// and whose run sends one plane move.
int outputInit(CycleContext* c) {
  // The handlers come first because the start record below already travels on channel 0. Channel 1
  // carries the parameter echo and channel 31 the plane move, as the expected lines show.
  for (uint16_t ch : {0, 1, 31}) hostSetChannelHandler(c, ch, hostForwardFor(ch), stubReturnOne, 1);
  hostSendText(c, 0, kRecCycleStart, "cycle", c->title);
  return 1;
}
int outputRun(CycleContext* c) {
  hostSendPlane(c, 12.5);
  return 1;
}

// Only init and run are set here. The other slots are null and are filled from the base context in
// the first run.
struct OutputCycle {
  CycleContext context;
  OutputCycle() {
    context.parent = cycleBaseContext();
    context.title = "Output Test";
    context.methods.init = outputInit;
    context.methods.run = outputRun;
  }
  ~OutputCycle() { hostFreeChannels(&context); }
};

class CorePof : public testing::Test {
 protected:
  void SetUp() override {
    coreSetDirectoryForTest(KB_BIN_DIR "/");
    // Set before any load, so that the trace also holds the first call into the library.
    setenv("KB_CORE_TRACE", dir.file("core.trace").c_str(), 1);
  }
  // Two of these settings are made by a single test, yet they are cleared here because a failed
  // ASSERT leaves that test before its end.
  void TearDown() override {
    coreSetDirectoryForTest(nullptr);
    coreSetLibraryNameForTest(nullptr);
    unsetenv("KB_CORE_TRACE");
    unsetenv("KB_CORE_TECHNOLOGY");
  }
  fwtest::TempDir dir;
};

TEST_F(CorePof, TwoRunsBindOnceEachAndAppendToThePofFile) {
  dir.write("job.pcf", "pofFilename := \"out\\\\run.pof\"\n");  // a backslash, read as '/'
  // The folder must exist beforehand: a POF name in a missing folder falls back to standard
  // output.
  std::filesystem::create_directory(dir.file("out"));
  fwtest::ChangeDir cd(dir.path());
  OutputCycle cycle;
  hostsim::Recorder host;
  const char* args[] = {"-Sjob.pcf"};
  // The second run uses the same context, so it shows that the file is appended to and that
  // handlers installed twice do not double a record.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(kbCSexecCycle(&cycle.context, 1, args, host.callbacks()), 1);
    EXPECT_EQ(coreUseCount(), 0);
    EXPECT_FALSE(standInLoaded()) << "the library is freed after each run";
    EXPECT_EQ(cycle.context.core, nullptr);
    EXPECT_EQ(cycle.context.toolContours, nullptr);
  }
  // The job file holds two backslashes inside the quoted value, which stand for one. The decoded
  // line escapes quotes and backslashes again, so it shows two.
  const std::vector<std::string> oneRun = {
      "0: 103 cycleStart name=\"cycle\" text=\"Output Test\"",
      "0: 112 cfgSource name=\"cfgSource\" text=\"job.pcf\"",
      "1: 201 call name=\"call\" text=\"\\\"pofFilename\\\":=\\\"out\\\\run.pof\\\"\"",
      "31: 3102 plane z=12.5",
      "0: 104 cycleEnd name=\"cycleEnd\" text=\"Output Test\"",
  };
  std::vector<std::string> both = oneRun;
  both.insert(both.end(), oneRun.begin(), oneRun.end());
  EXPECT_EQ(linesOf(slurp(dir.file("out/run.pof"))), both);
  EXPECT_EQ(host.lines(), both);  // the host's listeners got every record too
  std::vector<std::string> calls;
  // Cutting at the first blank drops the arguments: "SetDLLPath <directory>" becomes "SetDLLPath".
  for (const std::string& line : linesOf(slurp(dir.file("core.trace"))))
    calls.push_back(line.substr(0, line.find(' ')));
  const std::vector<std::string> perRun = {"OpenCore", "SetDLLPath", "SetRelease", "CloseCore"};
  std::vector<std::string> expected = perRun;
  expected.insert(expected.end(), perRun.begin(), perRun.end());
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(linesOf(slurp(dir.file("core.trace")))[1], "SetDLLPath " KB_BIN_DIR "/");
}

TEST_F(CorePof, UnboundContextAndMissingEntryPoints) {
  CycleContext c;
  // The start values differ from the expected ones, so the checks prove that each getter writes
  // its default (null, 1, 0) even when it reports kCoreUnbound.
  FILE* stream = stdout;
  int technology = 7, exception = 7;
  EXPECT_EQ(coreGetFP(&c, &stream), kCoreUnbound);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(coreGetTechnology(&c, &technology), kCoreUnbound);
  EXPECT_EQ(technology, 1);
  EXPECT_EQ(coreGetTurnMapException(&c, &exception), kCoreUnbound);
  EXPECT_EQ(exception, 0);
  EXPECT_EQ(coreLayerOutput(&c, 0, nullptr), kCoreUnbound);
  EXPECT_EQ(coreClose(&c), kCoreUnbound);

  coreSetDirectoryForTest("/nonexistent/");
  EXPECT_EQ(coreLoad(&c), 0);  // nothing to load: the context stays unbound
  EXPECT_EQ(c.core, nullptr);
  coreSetDirectoryForTest("relative/");
  EXPECT_EQ(coreLoad(&c), 0);  // never a relative path
  coreSetDirectoryForTest(KB_BIN_DIR "/");

  // The result stays 1 although the variable says 2: without the entry point the getter returns
  // its default. The other getter still succeeds, so one missing entry does not spoil the binding.
  setenv("KB_CORE_TECHNOLOGY", "2", 1);
  coreSetLibraryNameForTest("libkbCoreW32_notech.so");
  ASSERT_EQ(coreLoad(&c), 1);
  EXPECT_EQ(coreGetTechnology(&c, &technology), kCoreNoEntry);
  EXPECT_EQ(technology, 1);
  EXPECT_EQ(coreGetTurnMapException(&c, &exception), 1);
  // So records on channel 31 reach listeners unturned.
  static int listenerType;
  hostSetChannelHandler(&c, 31, stubReturnOne, nullptr, 1);
  // The listener is passed as a plain function, so the lambda cannot capture and reports through a
  // static variable.
  hostAddListener(&c, 31, [](CycleContext*, const HostRecord* r, intptr_t) { listenerType = recType(*r); return 1; }, 0,
                  nullptr, 0);
  c.firstRecordPending = 0;
  HostRecord r;
  recInit(r, 3101);
  hostDispatch(&c, 31, &r);
  EXPECT_EQ(listenerType, 3101);
  hostFreeChannels(&c);
  EXPECT_EQ(coreClose(&c), 1);
  EXPECT_EQ(c.core, nullptr);
}

// Channel 0 with the stand-in bound: the POF file's life and the tool contours.
class ChannelZero : public CorePof {
 protected:
  void SetUp() override {
    CorePof::SetUp();
    ASSERT_EQ(coreLoad(&c), 1);
    c.firstRecordPending = 0;
  }
  // This also runs when the ASSERT in SetUp fails. coreClose then merely returns kCoreUnbound, as
  // the test of the unbound context shows.
  void TearDown() override {
    coreClose(&c);
    kvFree(c.parameters);
    CorePof::TearDown();
  }
  // Bypasses the channel table, so the result is that of the channel 0 handler itself: 1 for start
  // and end, 0 for the fatal record.
  int send(int32_t type) {
    HostRecord r;
    recInit(r, type);
    return hostForward0(&c, &r);
  }
  CycleContext c;
};

TEST_F(ChannelZero, CycleStartOpensAndFatalRecordClosesThePofFile) {
  c.parameters = kvSet(nullptr, "pofFilename", dir.file("a.pof").c_str(), kTagCall);
  EXPECT_EQ(send(kRecCycleStart), 1);
  ASSERT_NE(c.toolContours, nullptr);
  EXPECT_EQ(c.toolContours->contours[kContourHolder].count, 0);
  EXPECT_NE(pofGetStream(&c), stdout);
  EXPECT_EQ(send(kRecFatal), 0);  // the fatal record's handler result
  EXPECT_EQ(c.toolContours, nullptr);
  EXPECT_EQ(pofGetStream(&c), stdout);
  EXPECT_EQ(linesOf(slurp(dir.file("a.pof"))),
            (std::vector<std::string>{"0: 103 cycleStart name=\"\" text=\"\"", "0: 102 fatal name=\"\" text=\"\""}));
}

TEST_F(ChannelZero, PofFileThatIsNotARegularFileLeavesStandardOutput) {
  c.parameters = kvSet(nullptr, "pofFilename", "/dev/null", kTagCall);
  testing::internal::CaptureStdout();
  // Counted while the capture is active, because the capture holds a descriptor of its own. The
  // last count of this test is taken inside a capture too, so the two can be compared.
  const int before = openFds();
  EXPECT_EQ(send(kRecCycleStart), 1);
  EXPECT_EQ(pofGetStream(&c), stdout);
  EXPECT_EQ(openFds(), before);  // the non-regular file was closed again
  EXPECT_EQ(send(kRecCycleEnd), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(linesOf(out), (std::vector<std::string>{"0: 103 cycleStart name=\"\" text=\"\"",
                                                     "0: 104 cycleEnd name=\"\" text=\"\""}));
  EXPECT_NE(std::fprintf(stdout, "%s", ""), -1);  // standard output stays open

  c.parameters = kvSet(c.parameters, "pofFilename", dir.file("no/such/dir.pof").c_str(), kTagCall);
  testing::internal::CaptureStdout();
  send(kRecCycleStart);
  EXPECT_EQ(pofGetStream(&c), stdout);
  send(kRecCycleEnd);
  EXPECT_EQ(openFds(), before);
  testing::internal::GetCapturedStdout();
}

TEST_F(ChannelZero, PofFileThatIsAFifoNeverBlocksTheRun) {
  const std::string fifo = fwtest::makeFifo(dir, "out.pof");
  fwtest::Watchdog watchdog;
  const int before = openFds();
  // Without a reader opening it for appending would wait; with a reader it
  // would take the lines away from the POF file: standard output either way.
  for (bool withReader : {false, true}) {
    SCOPED_TRACE(withReader ? "a reader holds the FIFO" : "no reader");
    // With O_NONBLOCK the reading end opens at once although nobody writes yet.
    const int reader = withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    c.parameters = kvSet(c.parameters, "pofFilename", fifo.c_str(), kTagCall);
    testing::internal::CaptureStdout();
    EXPECT_EQ(send(kRecCycleStart), 1);
    EXPECT_EQ(pofGetStream(&c), stdout);
    EXPECT_EQ(send(kRecCycleEnd), 1);
    EXPECT_EQ(linesOf(testing::internal::GetCapturedStdout()),
              (std::vector<std::string>{"0: 103 cycleStart name=\"\" text=\"\"", "0: 104 cycleEnd name=\"\" text=\"\""}));
    if (reader >= 0) {
      char byte;
      // A read result of 0 means end of file. If the run still held the writing end open, the read
      // would fail with -1 instead.
      EXPECT_EQ(read(reader, &byte, 1), 0);  // nothing was written into the FIFO
      close(reader);
    }
  }
  EXPECT_EQ(openFds(), before);
}

TEST_F(ChannelZero, SeparatorsAndDrillPointsGoToTheCoreStream) {
  const std::string file = dir.file("layers.pof");
  FILE* stream = std::fopen(file.c_str(), "w");
  ASSERT_EQ(pofSetStream(&c, stream), 1);
  pofWriteSeparator3(&c, nullptr);
  pofWriteSeparator6(&c, nullptr);
  HostRecord drill;
  recInit(drill, kRecDrillPoint);
  // Offsets 40, 48 and 56 are printed as x, y and z. The value 0.0000001 comes out as 0, and -2 is
  // printed without decimals.
  recSetDouble(drill, 40, 1.5);
  recSetDouble(drill, 48, -2);
  recSetDouble(drill, 56, 0.0000001);
  EXPECT_EQ(pofWriteDrillPoint(&c, &drill), 1);
  // A nonzero integer at offset 8 adds the s[...] part, taken from the double at offset 80.
  recSetInt(drill, 8, 1);
  recSetDouble(drill, 80, 0.25);
  pofWriteDrillPoint(&c, &drill);
  HostRecord other;
  recInit(other, kRecFirstPoint);
  EXPECT_EQ(pofWriteDrillPoint(&c, &other), 1);  // ignored
  std::fclose(stream);
  // The test opened the stream and closes it itself, so the core must drop its pointer before the
  // fixture closes the core.
  coreSetFP(&c, nullptr);
  EXPECT_EQ(linesOf(slurp(file)), (std::vector<std::string>{"3: ---", "6: ---", "30: oP( x[1.5] y[-2] z[0] u[d] )",
                                                            "30: oP( x[1.5] y[-2] z[0] s[0.25] u[d] )"}));
  EXPECT_EQ(pofSetStream(&c, nullptr), 0);
  EXPECT_EQ(pofGetStream(&c), stdout);
}

TEST(ToolContours, LoadCreatesFiveEmptyContoursAndClearFreesThem) {
  CycleContext c;
  toolContourLoad(&c);
  ASSERT_NE(c.toolContours, nullptr);
  // This reference is good only until the second load, which replaces the set it points into.
  ToolContour& tool = c.toolContours->contours[kContourTool];
  tool.elements = static_cast<ToolContourElem*>(memAllocZero(32 * sizeof(ToolContourElem)));
  tool.capacity = 32;
  tool.count = 1;
  toolContourLoad(&c);  // a second start frees the first set
  ASSERT_NE(c.toolContours, nullptr);
  for (const ToolContour& k : c.toolContours->contours) EXPECT_EQ(k.count, 0);
  // Clearing frees the element arrays but not the set, which needs its own memFree.
  toolContourClear(c.toolContours);
  memFree(c.toolContours);
}

}  // namespace
