/*
 * Drives the cycle runner with small logging methods and checks the order of phases, events and
 * records, and what a run leaves in its context. Most tests build a TestCycle, call kbCSexecCycle
 * through its run(), and compare the shared trace, where methods, the record handler and the event
 * observer append in the order they are called. A few call cycleExecPrepare and cycleExecRun
 * directly to look at the state between the two, or to set the switches by hand. The later tests
 * cover nested runs, the echo of parameters, the POF bypass, exceptions and unusual files. The
 * trace and the event observer are global, so building or destroying a TestCycle affects whichever
 * other one is alive.
 */
#include "framework/cycle_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/host_channels.h"
#include "framework/host_listeners.h"
#include "framework/kvlist.h"
#include "framework_fixture.h"
#include "hostsim/hostsim.h"

namespace {

// What the test methods and handlers saw, in order.
std::vector<std::string>& trace() {
  // One list serves the whole process. It is emptied by the TestCycle constructor, and by hand
  // where a test wants to drop what was logged up to that point.
  static std::vector<std::string> t;
  return t;
}

// Undelivered events are dropped here, which is why the traces of full runs start at 311 and do
// not show the events of the preparation.
void observeDelivered(CycleContext*, int event, bool delivered) {
  if (delivered) trace().push_back(std::to_string(event));
}

// Logs the record type alone, so a trace shows that a record arrived and when, not what it held.
// The echo test checks the contents.
int recordHandler(CycleContext*, const HostRecord* record) {
  trace().push_back("rec " + std::to_string(recType(*record)));
  return 1;
}

// Both channels get the same handler, so their records mix in one trace in order of arrival.
// Creating them is what puts the pair 131, 139 into the trace twice, right after "init".
int initCreatesChannels(CycleContext* c) {
  trace().push_back("init");
  hostSetChannelHandler(c, 0, recordHandler, stubReturnOne, 1);
  hostSetChannelHandler(c, 1, recordHandler, stubReturnOne, 1);
  return 1;
}
int readMethod(CycleContext*) { trace().push_back("read"); return 1; }
int readCfgMethod(CycleContext*) { trace().push_back("readCfg"); return 1; }
int prepareMethod(CycleContext*) { trace().push_back("prepare"); return 1; }
// Logs the same word as prepareMethod, so a trace shows that the phase was entered even though 0
// reports failure.
int prepareFails(CycleContext*) { trace().push_back("prepare"); return 0; }
int runMethod(CycleContext*) { trace().push_back("run"); return 1; }
int afterRunMethod(CycleContext*) { trace().push_back("afterRun"); return 1; }
// cycleSendEnd sends the closing record, seen as "rec 104" between "finish" and 399. Its result
// becomes the result of the phase.
int finishMethod(CycleContext* c) {
  trace().push_back("finish");
  return cycleSendEnd(c);
}
int argumentsMethod(CycleContext*) { trace().push_back("arguments"); return 1; }
int printV(CycleContext*) { trace().push_back("V"); return 1; }
int printHelp(CycleContext*) { trace().push_back("?"); return 1; }
int printAFails(CycleContext*) { trace().push_back("A"); return 0; }

// A cycle level below the framework base with logging methods.
struct TestCycle {
  // Belongs to the fixture and is changed directly by tests, which replace single methods before
  // they start a run.
  CycleContext context;
  TestCycle() {
    context.parent = cycleBaseContext();
    context.title = "Test Cycle";
    context.definitionName = nullptr;
    context.methods.arguments = argumentsMethod;
    context.methods.init = initCreatesChannels;
    context.methods.read = readMethod;
    context.methods.readCfgMode = readCfgMethod;
    context.methods.prepare = prepareMethod;
    context.methods.run = runMethod;
    context.methods.afterRun = afterRunMethod;
    context.methods.finish = finishMethod;
    // Clearing here gives each test an empty trace, but it also wipes entries made before a second
    // TestCycle is built.
    trace().clear();
    cycleSetEventObserver(observeDelivered);
  }
  // Takes the global observer away even if another TestCycle is still alive. Freeing the channels
  // matters for tests that create them without reaching the finish method; after a complete run
  // the pointer is already null.
  ~TestCycle() {
    cycleSetEventObserver(nullptr);
    hostFreeChannels(&context);
  }
  // The arguments hold no program name, so the first element is already a switch. The vector is a
  // by-value copy because data() must give a non-const array of pointers; an empty list passes a
  // count of 0.
  int run(std::vector<const char*> args, HostCallbacks* callbacks = nullptr) {
    return kbCSexecCycle(&context, static_cast<int>(args.size()), args.data(), callbacks);
  }
};

// Each phase is framed by an event ending in 1 and one ending in 9, for example 331, "prepare",
// 339. The echo belongs to the init phase: "rec 112" (the parameter file name) and "rec 201"
// (toolDiameter) arrive before 319.
TEST(CycleRun, ParameterModeRunsEveryPhaseInOrderWithItsEvents) {
  fwtest::TempDir dir;
  dir.write("job.pcf", "toolDiameter := 10\n");
  fwtest::ChangeDir cd(dir.path());
  TestCycle cycle;
  ASSERT_EQ(cycle.run({"-Sjob.pcf"}), 1);
  // The preparation's events (121 / 129) find no hook; 312 comes with the first record.
  EXPECT_EQ(trace(), (std::vector<std::string>{"311", "init", "131", "139", "131", "139", "312", "rec 112", "rec 201",
                                               "319", "321", "read", "329", "331", "prepare", "339", "341", "run",
                                               "349", "351", "afterRun", "359", "391", "finish", "rec 104", "399",
                                               "411", "419"}));
  EXPECT_EQ(cycle.context.cfgMode, 0);
  EXPECT_EQ(cycle.context.channels, nullptr);  // freed by the finish method
  // The context outlives the run, so pointers to what the run built must be null again before the
  // same context is used for another one.
  EXPECT_EQ(cycle.context.parameters, nullptr);
  EXPECT_EQ(cycle.context.parameterFile, nullptr);
  EXPECT_EQ(cycle.context.eventHook, nullptr);
  EXPECT_EQ(cycle.context.hostCallbacks, nullptr);
  EXPECT_EQ(cycle.context.core, nullptr);
}

TEST(CycleRun, CfgModeReadsTheCfgFileAndUsesTheCfgReadMethod) {
  fwtest::TempDir dir;
  dir.write("job.cfg", "*APT out.pof\n*TILT_ANGLE 5\n");
  fwtest::ChangeDir cd(dir.path());
  TestCycle cycle;
  ASSERT_EQ(cycle.run({"-Sjob.cfg"}), 1);
  // The mode follows from the file name's extension and is still readable after the run, unlike
  // the list of CFG lines, which is released.
  EXPECT_EQ(cycle.context.cfgMode, 1);
  // Echo: cfgSource, the derived "pofFilename" (tag 31, a call), then both CFG lines.
  EXPECT_EQ(trace(), (std::vector<std::string>{"311", "init", "131", "139", "131", "139", "312", "rec 112", "rec 201",
                                               "rec 204", "rec 204", "319", "321", "readCfg", "329", "331",
                                               "prepare", "339", "341", "run", "349", "351", "afterRun", "359",
                                               "391", "finish", "rec 104", "399", "411", "419"}));
  EXPECT_EQ(cycle.context.cfgList, nullptr);
}

TEST(CycleRun, FailingPrepareSkipsTheRestButFinishStillRuns) {
  TestCycle cycle;
  cycle.context.methods.prepare = prepareFails;
  // An empty argument list leaves switchFlags at 0x3, that is V and ?, which would run the print
  // handlers instead of the phases. Hence the override that follows.
  ASSERT_EQ(cycleExecPrepare(&cycle.context, nullptr, 0, 0), 1);
  cycle.context.switchFlags = 0;  // run the phases
  trace().clear();
  // The result names the phase that failed, although the finish method ran after it.
  EXPECT_EQ(cycleExecRun(&cycle.context), kPhaseErrorPrepare);
  const std::vector<std::string> methods = [] {
    std::vector<std::string> m;
    // Keeps method names only: entries starting with a digit are events, and those starting with
    // "rec" are records. "read" passes because it differs at the third letter. The cast is needed
    // because isdigit is undefined for negative char values.
    for (const std::string& t : trace())
      if (!t.empty() && !std::isdigit(static_cast<unsigned char>(t[0])) && t.rfind("rec", 0) != 0) m.push_back(t);
    return m;
  }();
  EXPECT_EQ(methods, (std::vector<std::string>{"init", "read", "prepare", "finish"}));
}

TEST(CycleRun, PrintSwitchesRunOnlyTheirHandlersAndTheFirstFailureStops) {
  TestCycle cycle;
  cycle.context.methods.printV = printV;
  cycle.context.methods.printHelp = printHelp;
  cycle.context.methods.printA = printAFails;
  ASSERT_EQ(cycle.run({}), 1);  // no switches: V and ?
  EXPECT_EQ(trace(), (std::vector<std::string>{"211", "V", "219", "221", "?", "229", "411", "419"}));

  trace().clear();
  ASSERT_EQ(cycleExecPrepare(&cycle.context, nullptr, 0, 0), 1);
  // Two switches are set at once to show that the failure of A ends the run with A's own error
  // code.
  cycle.context.switchFlags = kSwitchA | kSwitchY;
  EXPECT_EQ(cycleExecRun(&cycle.context), kPhaseErrorA);
  EXPECT_EQ(trace(), (std::vector<std::string>{"A"}));  // no hook outside kbCSexecCycle; Y never runs
}

TEST(CycleRun, PlainArgumentsGoToTheArgumentsMethodBeforeTheHookIsInstalled) {
  TestCycle cycle;
  fwtest::EventLog log;
  ASSERT_EQ(cycle.run({"-X", "plain"}), 1);
  // Unlike the trace, this list includes events that found no hook, which is what makes the
  // preparation visible.
  const std::vector<int> all = log.events(&cycle.context, false);
  // Stops the test here if the list is too short, since the next lines index its first four
  // entries.
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(all[0], kEventArgumentsBegin);
  EXPECT_EQ(all[1], kEventArgumentsEnd);
  EXPECT_EQ(all[2], kEventParamFilesBegin);
  EXPECT_EQ(all[3], kEventParamFilesEnd);
  for (const auto& e : fwtest::EventLog::entries())
    if (e.event == kEventArgumentsBegin || e.event == kEventParamFilesEnd) {
      // The arguments and parameter files are handled while no hook is installed yet, so these
      // events are raised but reach nobody.
      EXPECT_FALSE(e.delivered);
    }
}

// One argument list and the state expected in the context after cycleExecPrepare alone.
struct ParseCase {
  std::vector<const char*> args;
  // Without a switch the value is 0x3 (V and ?). -S sets 0x100, and a print switch adds its bit:
  // "-Sjob.pcf", "-V" gives 0x101. A bare "?" leaves 0x2 alone, even after -S. Single letters work
  // in either case after "-" or "/".
  uint16_t flags;
  // Digits are read up to the first other character, so "/m12x" gives 12 and "-Mx" gives 0. The
  // value is kept in 16 bits: 65539 - 65536 = 3.
  uint16_t level;
  // "-PCF" sets it and a later "-POF" clears it again. "-PcF" is accepted, while "-pcf" is treated
  // as a plain argument.
  int pcf;
  const char* paramFile;  // null: none
  // Arguments not taken as a switch, unchanged and in order, including their dash: "-AB", "-M"
  // without a number and "-s" without a name all end up here.
  std::vector<std::string> plain;
  // 1 when the file name ends in .cfg in either case and has something before it; ".CFG" on its
  // own gives 0. With several -S the last one decides, as it does for the name.
  int cfgMode;
};

TEST(CycleRun, ArgumentVectorParsing) {
  const ParseCase cases[] = {
      {{}, 0x3, 0, 0, nullptr, {}, 0},
      {{"-Sjob.pcf"}, 0x100, 0, 0, "job.pcf", {}, 0},
      {{"-SJOB.cfg"}, 0x100, 0, 0, "JOB.cfg", {}, 1},
      {{"-Sa.CFG"}, 0x100, 0, 0, "a.CFG", {}, 1},
      {{"-S.CFG"}, 0x100, 0, 0, ".CFG", {}, 0},
      {{"sjob.pcf", "/sx.cfg"}, 0x100, 0, 0, "x.cfg", {"sjob.pcf"}, 1},
      {{"-M3"}, 0x3, 3, 0, nullptr, {}, 0},
      {{"/m12x"}, 0x3, 12, 0, nullptr, {}, 0},
      {{"-M"}, 0x3, 0, 0, nullptr, {"-M"}, 0},
      {{"-Mx"}, 0x3, 0, 0, nullptr, {}, 0},
      {{"-M65539"}, 0x3, 3, 0, nullptr, {}, 0},
      {{"-PCF"}, 0x3, 0, 1, nullptr, {}, 0},
      {{"-PcF"}, 0x3, 0, 1, nullptr, {}, 0},
      {{"-pcf"}, 0x3, 0, 0, nullptr, {"-pcf"}, 0},
      {{"-PCF", "-POF"}, 0x3, 0, 0, nullptr, {}, 0},
      {{"-Pxyz"}, 0x3, 0, 0, nullptr, {"-Pxyz"}, 0},
      {{"-P"}, 0x4, 0, 0, nullptr, {}, 0},
      {{"/A"}, 0x8, 0, 0, nullptr, {}, 0},
      {{"-AB"}, 0x3, 0, 0, nullptr, {"-AB"}, 0},
      {{"-v", "-y", "/d", "-a", "-p", "-?"}, 0x3f, 0, 0, nullptr, {}, 0},
      {{"-Sjob.pcf", "?"}, 0x2, 0, 0, "job.pcf", {}, 0},
      {{"-Sa.pcf", "-Sb.pcf"}, 0x100, 0, 0, "b.pcf", {}, 0},
      {{"-", "/", "-s", "-x"}, 0x3, 0, 0, nullptr, {"-", "/", "-s", "-x"}, 0},
      {{"-Sjob.pcf", "-V"}, 0x101, 0, 0, "job.pcf", {}, 0},
  };
  for (const ParseCase& c : cases) {
    TestCycle cycle;
    // With both readers stubbed, the file names in the table need not exist and the result depends
    // on the arguments alone.
    cycle.context.methods.readParamFiles = stubReturnOne;
    cycle.context.methods.readCfgFile = stubReturnOne;
    std::string label;
    for (const char* a : c.args) label += std::string(a) + " ";
    ASSERT_EQ(cycleExecPrepare(&cycle.context, c.args.data(), static_cast<uint16_t>(c.args.size()), 0), 1) << label;
    EXPECT_EQ(cycle.context.switchFlags, c.flags) << label;
    EXPECT_EQ(cycle.context.messageLevel, c.level) << label;
    EXPECT_EQ(cycle.context.pcfMode, c.pcf) << label;
    EXPECT_EQ(cycle.context.cfgMode, c.cfgMode) << label;
    if (c.paramFile)
      EXPECT_STREQ(cycle.context.parameterFile, c.paramFile) << label;
    else
      EXPECT_EQ(cycle.context.parameterFile, nullptr) << label;
    std::vector<std::string> plain;
    for (int k = 0; k < cycle.context.argumentCount; ++k) plain.push_back(cycle.context.arguments[k]);
    EXPECT_EQ(plain, c.plain) << label;
    // The preparation leaves its state in the context, where the checks above read it. No
    // kbCSexecCycle call surrounds it here to tidy up, so the test does that by hand before the
    // next case.
    cycleCleanup(&cycle.context);
    coreClose(&cycle.context);
  }
}

TEST(CycleRun, ParameterFileNameThatDoesNotFitIsRefused) {
  TestCycle cycle;
  const std::string arg = "-S" + std::string(600, 'a');
  const char* args[] = {arg.c_str()};
  // A name of 600 characters makes the whole call fail; it is not cut to fit. The failure falls in
  // the preparation, so no phase method is reached and "init" must be absent from the trace.
  EXPECT_EQ(kbCSexecCycle(&cycle.context, 1, args, nullptr), 0);
  EXPECT_EQ(cycle.context.parameterFile, nullptr);  // cleaned up behind itself
  EXPECT_EQ(cycle.context.core, nullptr);
  for (const std::string& t : trace()) EXPECT_NE(t, "init");
}

TEST(CycleRun, MissingParameterFileLeavesTheListsEmptyAndTheRunGoesOn) {
  fwtest::TempDir dir;
  fwtest::ChangeDir cd(dir.path());
  TestCycle cycle;
  // The directory is empty, so the name cannot be found, yet the run counts as successful.
  ASSERT_EQ(cycle.run({"-Smissing"}), 1);
  EXPECT_NE(std::find(trace().begin(), trace().end(), "finish"), trace().end());
  // Only the cfgSource echo: no parameter was read.
  EXPECT_EQ(std::count(trace().begin(), trace().end(), "rec 201"), 0);
}

// A run method that tries to run the same context again from inside the run.
int nestedResult = -1;
CycleContext* nestedTarget = nullptr;
// Returns 1 whatever the nested call gave, so a refusal does not fail the outer run. A null
// nestedTarget selects the context that is already running.
int runNested(CycleContext* c) {
  const char* args[] = {"-Sx.pcf"};
  nestedResult = kbCSexecCycle(nestedTarget ? nestedTarget : c, 1, args, nullptr);
  return 1;
}

TEST(CycleRun, SecondRunOnARunningContextIsRefusedWithoutChangingIt) {
  TestCycle cycle;
  cycle.context.methods.run = runNested;
  nestedTarget = nullptr;
  nestedResult = -1;
  ASSERT_EQ(cycle.run({"-Souter.pcf"}), 1);
  EXPECT_EQ(nestedResult, 0);
  // The outer run went on to its end with its own state.
  EXPECT_NE(std::find(trace().begin(), trace().end(), "finish"), trace().end());
  // The refused call must not leave the flag set, and the outer run must drop it at its end, or
  // the context could not be run again.
  EXPECT_EQ(cycle.context.runInProgress.load(), 0);
}

// Nine levels, each running the next from its run method: the ninth is refused.
std::vector<CycleContext*>& ladder() {
  static std::vector<CycleContext*> l;
  return l;
}
std::vector<int>& ladderResults() {
  static std::vector<int> r;
  return r;
}
int runNext(CycleContext* c) {
  // Finds the level of the running context and starts the one above it. Testing k + 1 keeps the
  // last level from starting anything and also works for an empty list, where size() - 1 would
  // wrap around.
  for (size_t k = 0; k + 1 < ladder().size(); ++k) {
    if (ladder()[k] != c) continue;
    const char* args[] = {"-Sx.pcf"};
    // The result is stored after the nested run has returned, so the deepest call stores first.
    // With nine levels, the call for ladder()[8] gives entry 0 and the call for ladder()[1] gives
    // entry 7.
    ladderResults().push_back(kbCSexecCycle(ladder()[k + 1], 1, args, nullptr));
  }
  return 1;
}

TEST(CycleRun, AtMostEightRunsAreOpenAtOnce) {
  // Each cycle is allocated separately because the ladder keeps addresses of their contexts;
  // growing the vector moves the owning pointers but not the cycles.
  std::vector<std::unique_ptr<TestCycle>> cycles;
  ladder().clear();
  ladderResults().clear();
  for (int k = 0; k < 9; ++k) {
    cycles.push_back(std::make_unique<TestCycle>());
    cycles.back()->context.methods.run = runNext;
    ladder().push_back(&cycles.back()->context);
  }
  EXPECT_EQ(cycles[0]->run({"-Sx.pcf"}), 1);
  // Results arrive innermost first: the ninth call is refused, the others succeed.
  ASSERT_EQ(ladderResults().size(), 8u);
  EXPECT_EQ(ladderResults()[0], 0);
  for (size_t k = 1; k < 8; ++k) EXPECT_EQ(ladderResults()[k], 1) << k;
}

TEST(CycleRun, EchoSendsParametersAndCfgLinesAsTheirRecords) {
  hostsim::Recorder host;
  TestCycle cycle;
  CycleContext& c = cycle.context;
  // No init method runs in this test, so the channels must exist before the listeners are attached
  // and the echo sends its records.
  hostSetChannelHandler(&c, 0, stubReturnOne, stubReturnOne, 1);
  hostSetChannelHandler(&c, 1, stubReturnOne, stubReturnOne, 1);
  hostAttachListeners(&c, kEventFirstRecord, host.callbacks());
  // The context borrows a string literal here. It is reset to null after the echo, so nothing can
  // later write to it or release it.
  c.parameterFile = const_cast<char*>("job.pcf");
  // "b" is set before "a", yet the expected output has "a" first, as a definition (202), followed
  // by "b" as a call (201).
  c.parameters = kvSet(nullptr, "b", "2", kTagCall);
  c.parameters = kvSet(c.parameters, "a", "1", kTagDefinition);
  c.cfgList = kvAppend(nullptr, "*KEY", "v w", kTagCall);
  // The empty value checks that the record reads "*FLAG" without a trailing space. CFG lines keep
  // the order in which they were appended.
  c.cfgList = kvAppend(c.cfgList, "*FLAG", "", kTagCall);
  cycleEchoParams(&c);
  c.parameterFile = nullptr;
  kvFree(c.parameters);
  kvFree(c.cfgList);
  // The lists were freed by the test itself, so the context must not keep pointers to them.
  c.parameters = c.cfgList = nullptr;
  EXPECT_EQ(host.lines(), (std::vector<std::string>{
                              "0: 112 cfgSource name=\"cfgSource\" text=\"job.pcf\"",
                              "1: 202 def name=\"def\" text=\"\\\"a\\\":=\\\"1\\\"\"",
                              "1: 201 call name=\"call\" text=\"\\\"b\\\":=\\\"2\\\"\"",
                              "1: 204 cfg name=\"cfg\" text=\"*KEY v w\"",
                              "1: 204 cfg name=\"cfg\" text=\"*FLAG\"",
                          }));
}

TEST(CycleRun, PofBypassCopiesTheFileInPOFModeOnly) {
  fwtest::TempDir dir;
  // The long line and the missing newline at the end of the file check that the copy neither
  // splits lines nor adds characters.
  std::string longLine(1500, 'x');
  dir.write("bypass.txt", "first line\n" + longLine + "\nlast");
  dir.write("job.pcf", "POFbypass := bypass.txt\n");
  fwtest::ChangeDir cd(dir.path());
  {
    TestCycle cycle;
    testing::internal::CaptureStdout();
    ASSERT_EQ(cycle.run({"-Sjob.pcf"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "first line\n" + longLine + "\nlast");
  }
  {
    TestCycle cycle;
    testing::internal::CaptureStdout();
    // -PCF sets pcfMode to 1, and the same job file then writes nothing to standard output.
    ASSERT_EQ(cycle.run({"-Sjob.pcf", "-PCF"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  // A bypass file that does not exist is no error: the run still returns 1 and the output stays
  // empty.
  dir.write("job.pcf", "POFbypass := nowhere.txt\n");
  {
    TestCycle cycle;
    testing::internal::CaptureStdout();
    ASSERT_EQ(cycle.run({"-Sjob.pcf"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

// Methods and host functions that throw, as a failed allocation or a
// misbehaving host would.
int runThrowsBadAlloc(CycleContext*) {
  trace().push_back("run");
  throw std::bad_alloc();
}
// An int is not a std::exception, so a handler for that type alone would miss it, and there is no
// what() text to report.
int initThrowsInt(CycleContext*) { throw 7; }
int readFilesThrow(CycleContext*) { throw std::length_error("too long"); }
int hostThrows(CycleContext*, int, const void*, intptr_t) { throw std::runtime_error("host"); }

struct ThrowCase {
  const char* label;
  // Pointer to the method member to replace. It is null in the case where the host function throws
  // and the methods stay as they are.
  CycleMethod CycleMethods::*slot;
  CycleMethod method;
  bool hostThrows;
  const char* message;  // the message the host receives, "" when no channel exists yet
};

TEST(CycleRun, ExceptionEndsTheRunAsFailedAndTheNextRunWorks) {
  fwtest::TempDir dir;
  dir.write("job.pcf", "toolDiameter := 10\n");
  dir.write("job.pof", "");
  fwtest::ChangeDir cd(dir.path());
  const ThrowCase cases[] = {
      {"a run method out of memory", &CycleMethods::run, runThrowsBadAlloc, false, "2,std::bad_alloc"},
      {"an init method throwing a non-standard value", &CycleMethods::init, initThrowsInt, false, ""},
      {"the parameter files reader, during the preparation", &CycleMethods::readParamFiles, readFilesThrow, false,
       ""},
      {"a host function", nullptr, nullptr, true, ""},
  };
  for (const ThrowCase& c : cases) {
    SCOPED_TRACE(c.label);
    TestCycle cycle;
    CycleContext& ctx = cycle.context;
    if (c.slot) ctx.methods.*c.slot = c.method;
    // Starts from a known value, so that the kStatusError checked after the run must come from
    // this run.
    ctx.status.store(0);
    hostsim::Recorder recorder;
    HostCallbacks throwing{};
    // The throwing function takes the first pair; the remaining ones are zero from the value
    // initialisation above.
    throwing.pair[0] = {hostThrows, 0};
    HostCallbacks* callbacks = c.hostThrows ? &throwing : recorder.callbacks();
    EXPECT_EQ(cycle.run({"-Sjob.pcf"}, callbacks), 0);
    EXPECT_EQ(kbCSgetSignal(&ctx), kStatusError);
    if (*c.message) {
      const std::vector<std::string> lines = recorder.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("0: 101 message name=\"error\" text=\"") +
                                                          c.message + "\""),
                lines.end());
    }
    // Nothing of the run is left behind, the dispatch lock is free for any thread.
    EXPECT_EQ(ctx.runInProgress.load(), 0);
    EXPECT_EQ(ctx.channels, nullptr);
    EXPECT_EQ(ctx.parameters, nullptr);
    EXPECT_EQ(ctx.parameterFile, nullptr);
    EXPECT_EQ(ctx.core, nullptr);
    EXPECT_EQ(ctx.eventHook, nullptr);
    EXPECT_EQ(ctx.hostCallbacks, nullptr);
    bool locked = false;
    // The lock is tried from another thread because the current one might be granted a lock it
    // still holds, if the lock is recursive. join() makes the result visible before it is read.
    std::thread([&] {
      locked = hostDispatchLock().try_lock();
      if (locked) hostDispatchLock().unlock();
    }).join();
    EXPECT_TRUE(locked);

    // The next run on the same context runs to its end.
    ctx.methods = TestCycle().context.methods;
    trace().clear();
    hostsim::Recorder again;
    EXPECT_EQ(cycle.run({"-Sjob.pcf"}, again.callbacks()), 1);
    EXPECT_NE(std::find(trace().begin(), trace().end(), "finish"), trace().end());
  }
}

TEST(CycleRun, PofBypassOfADeviceOrFifoCopiesNothing) {
  fwtest::TempDir dir;
  fwtest::makeFifo(dir, "fifo");
  fwtest::ChangeDir cd(dir.path());
  fwtest::Watchdog watchdog;
  // Reading /dev/zero would not come to an end, opening a fifo without a writer would block, and
  // "." is a directory. A mistake here would show as a hang rather than a failed check, hence the
  // watchdog.
  for (const char* name : {"/dev/zero", "fifo", "."}) {
    SCOPED_TRACE(name);
    dir.write("job.pcf", std::string("POFbypass := \"") + name + "\"\n");
    TestCycle cycle;
    testing::internal::CaptureStdout();
    EXPECT_EQ(cycle.run({"-Sjob.pcf"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
}

TEST(CycleRun, JobFilesThatAreDevicesOrFifosReadAsMissingFiles) {
  fwtest::TempDir dir;
  fwtest::makeFifo(dir, "fifo.pcf");
  fwtest::makeFifo(dir, "fifo.CFG");
  fwtest::makeFifo(dir, "fifo.cfg");
  fwtest::ChangeDir cd(dir.path());
  fwtest::Watchdog watchdog;
  struct Case {
    const char* job;
    const char* content;  // of job.pcf, or null
  };
  // The first two cases name the fifo as the job file itself, one per mode. The others use a
  // regular job file whose cfgFile entry points to a device, a fifo or a directory.
  const Case cases[] = {
      {"-Sfifo.pcf", nullptr},
      {"-Sfifo.CFG", nullptr},
      {"-Sjob.pcf", "cfgFile := /dev/zero\ntoolDiameter := 1\n"},
      {"-Sjob.pcf", "cfgFile := fifo.cfg\ntoolDiameter := 1\n"},
      {"-Sjob.pcf", "cfgFile := .\ntoolDiameter := 1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job + std::string(" ") + (c.content ? c.content : ""));
    if (c.content) dir.write("job.pcf", c.content);
    TestCycle cycle;
    EXPECT_EQ(cycle.run({c.job}), 1);
    // Reaching "finish" shows that an unusable job or CFG file does not stop the phases, just as
    // with a missing file.
    EXPECT_NE(std::find(trace().begin(), trace().end(), "finish"), trace().end());
    EXPECT_EQ(std::count(trace().begin(), trace().end(), "rec 204"), 0);  // no CFG line was read
  }
}

}  // namespace
