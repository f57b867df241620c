/*
 * Tests the three linked cycle contexts, the filling of their method slots from the parents, and
 * the four functions a host calls. The contexts are static and outlive a test, so whatever a test
 * changes in a signal, a status or a slot it sets back before it ends. Runs with print arguments
 * such as "-V" resolve the slots without needing a job file. The ModuleLibrary tests leave the
 * linked-in code aside and go through the built shared library.
 */
#include "framework/cycle_context.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "framework/cycle_files.h"
#include "framework/cycle_run.h"
#include "framework/host_channels.h"
#include "framework/messages.h"
#include "framework/module_entry.h"
#include "framework_fixture.h"
#include "hostsim/hostsim.h"

namespace {

TEST(CycleContext, StaticChainOfTheThreeLevels) {
  CycleContext* telvo = cycleGetGlobal();
  CycleContext* common = cycleCommonContext();
  CycleContext* base = cycleBaseContext();
  EXPECT_EQ(telvo->parent, common);
  EXPECT_EQ(common->parent, base);
  EXPECT_EQ(base->parent, nullptr);
  EXPECT_STREQ(telvo->title, "3D 5-Axis Flank Contact Cycle");
  EXPECT_STREQ(telvo->definitionName, "kbTelvo");
  EXPECT_STREQ(common->title, "Korbith 3D Common Cycle");
  EXPECT_STREQ(common->definitionName, "kbCyc3d");
  EXPECT_STREQ(base->title, "Zyklenkern");
  EXPECT_EQ(base->definitionName, nullptr);
  EXPECT_EQ(telvo->cycleNumber, 1001u);
  EXPECT_EQ(common->cycleNumber, 0u);
  EXPECT_EQ(base->cycleNumber, 1u);
  // The base has no parent to take slots from, so it counts as initialised from the start.
  EXPECT_EQ(base->initialised, 1);
  for (CycleContext* c : {telvo, common, base}) {
    EXPECT_EQ(c->interfaceVersion, 5);
    EXPECT_EQ(c->firstRecordPending, 1);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(c->programFrame[r][k], r == k ? 1.0 : 0.0);
  }
}

TEST(CycleContext, VersionTextOfTheStaticLevels) {
  cycleFormatVersion(cycleGetGlobal());
  EXPECT_STREQ(cycleGetGlobal()->versionText, "1.01-03.01.2001");
  cycleFormatVersion(cycleCommonContext());
  EXPECT_STREQ(cycleCommonContext()->versionText, "5.0-28.03.2001");
  CycleContext c;
  // The minor number counts hundredths and loses a trailing zero: 10 gives "2.1" and 25 gives
  // "2.25". Day and month are padded to two digits, so day 9 becomes "09".
  c.versionMajor = 2;
  c.versionMinor = 10;
  c.versionYear = 2020;
  c.versionMonth = 12;
  c.versionDay = 9;
  cycleFormatVersion(&c);
  EXPECT_STREQ(c.versionText, "2.1-09.12.2020");
  c.versionMinor = 25;
  cycleFormatVersion(&c);
  EXPECT_STREQ(c.versionText, "2.25-09.12.2020");
}

bool injectedVersion(const std::string&, ModuleVersionInfo* info) {
  info->fileVersion = "3, 2, 1 beta";
  info->parts[0] = 3;
  info->parts[1] = 2;
  info->parts[2] = 1;
  info->parts[3] = 7;
  return true;
}
bool hugeVersion(const std::string&, ModuleVersionInfo* info) {
  // At 200 characters this is longer than the target buffer, so only 79 of the nines and the
  // terminator are kept.
  info->fileVersion = std::string(200, '9');
  info->parts[0] = info->parts[1] = info->parts[2] = info->parts[3] = 1;
  return true;
}

TEST(CycleContext, ReleaseTextComesFromAVersionResourceWhenThereIsOne) {
  char text[kVersionTextSize] = "unchanged";
  EXPECT_FALSE(moduleVersionText(text, sizeof text));  // no resource on this platform
  EXPECT_STREQ(text, "unchanged");
  moduleSetVersionSource(injectedVersion);
  EXPECT_TRUE(moduleVersionText(text, sizeof text));
  EXPECT_STREQ(text, "3,2,1beta-3.2.1.7");
  moduleSetVersionSource(hugeVersion);
  EXPECT_TRUE(moduleVersionText(text, sizeof text));
  EXPECT_EQ(std::string(text), std::string(79, '9'));  // cut at the buffer
  // The source is process-wide. Null brings back the platform's own behaviour, which finds no
  // version resource.
  moduleSetVersionSource(nullptr);
}

TEST(CycleContext, FirstRunFillsTheNullSlotsFromTheParentsOnce) {
  CycleContext* telvo = cycleGetGlobal();
  const char* args[] = {"-V"};  // a print run: nothing but the handler
  ASSERT_EQ(kbCSexecCycle(telvo, 1, args, nullptr), 1);
  EXPECT_EQ(telvo->initialised, 1);
  EXPECT_EQ(cycleCommonContext()->initialised, 1);
  const CycleMethods& m = telvo->methods;
  EXPECT_EQ(m.arguments, stubReturnZero);
  EXPECT_EQ(m.readParamFiles, cycleReadDefFiles);
  EXPECT_EQ(m.readCfgFile, cycleReadCfgFile);
  EXPECT_EQ(m.printV, static_cast<CycleMethod>(stubReturnOne));
  EXPECT_EQ(m.printHelp, static_cast<CycleMethod>(stubReturnOne));
  EXPECT_EQ(m.printP, cyclePrintParameters);
  EXPECT_EQ(m.printA, cyclePrintAlgorithm);
  EXPECT_EQ(m.printY, cyclePrintLayers);
  EXPECT_EQ(m.printD, static_cast<CycleMethod>(stubReturnOne));
  // After the first run no slot may be null, so the later phases can call through the table
  // without checking.
  for (int k = 0; k < kCycleMethodCount; ++k) EXPECT_NE(cycleMethodSlot(telvo->methods, k), nullptr) << k;

  // A later change of a parent slot does not reach the resolved child.
  CycleMethod saved = cycleCommonContext()->methods.printD;
  // The common context is shared with later tests, hence the saved value and its return at the
  // end.
  cycleCommonContext()->methods.printD = stubReturnZero;
  ASSERT_EQ(kbCSexecCycle(telvo, 1, args, nullptr), 1);
  EXPECT_EQ(telvo->methods.printD, static_cast<CycleMethod>(stubReturnOne));
  cycleCommonContext()->methods.printD = saved;
}

TEST(CycleContext, DifferingInterfaceVersionRefusesTheRun) {
  CycleContext mid;
  mid.parent = cycleBaseContext();
  // The version 4 differs from the 5 of the base, which is enough to refuse mid. The context top
  // agrees with mid, so its refusal shows that the whole chain is compared and not just the direct
  // parent.
  mid.interfaceVersion = 4;
  CycleContext top;
  top.parent = &mid;
  top.interfaceVersion = 4;
  fwtest::EventLog log;
  const char* args[] = {"-Sx.pcf"};
  EXPECT_EQ(kbCSexecCycle(&mid, 1, args, nullptr), 0);
  EXPECT_EQ(mid.initialised, 0);
  EXPECT_EQ(kbCSexecCycle(&top, 1, args, nullptr), 0);  // its parent's own parent differs
  EXPECT_EQ(top.initialised, 0);
  // The refusal comes before any slot is filled, so the context stays as it was built.
  EXPECT_EQ(top.methods.init, nullptr);
  EXPECT_TRUE(log.events(&top, false).empty());  // no phase ran
  EXPECT_EQ(top.core, nullptr);
}

TEST(Exports, NullContextMeansTheModulesOwn) {
  CycleContext* own = kbCSgetCycle();
  EXPECT_EQ(own, cycleGetGlobal());
  EXPECT_EQ(kbCSgetCycle(), own);
  // Setting a signal returns the one before it. The second call therefore returns 7 while it
  // restores the old value.
  const int before = kbCSsetSignal(nullptr, 7);
  EXPECT_EQ(own->signal.load(), 7);
  EXPECT_EQ(kbCSsetSignal(own, before), 7);
  own->status.store(100);
  EXPECT_EQ(kbCSgetSignal(nullptr), 100);
  own->status.store(0);
}

TEST(Exports, StopSignalsReachTheCancelPoll) {
  CycleContext* own = kbCSgetCycle();
  kbCSsetSignal(own, 0);
  struct Case {
    int signal;
    int poll;
  };
  // Only 100 and 104 ask for a stop, and the poll tells them apart as 1 and 2. Neighbouring or
  // negative values such as 101 and -100 count as no signal.
  for (const Case c : {Case{0, 0}, Case{100, 1}, Case{104, 2}, Case{101, 0}, Case{-100, 0}}) {
    kbCSsetSignal(own, c.signal);
    EXPECT_EQ(signalPollCycle(), c.poll) << c.signal;
  }
  // The module never clears the signal: it is still in force after a run.
  kbCSsetSignal(own, 100);
  const char* args[] = {"-V"};
  ASSERT_EQ(kbCSexecCycle(own, 1, args, nullptr), 1);
  EXPECT_EQ(own->signal.load(), 100);
  // The signal must be taken back by hand, or it would stop the runs of later tests.
  EXPECT_EQ(kbCSsetSignal(own, 0), 100);
}

TEST(Exports, PrintRunKeepsTheStatusOfTheRunBefore) {
  CycleContext* own = kbCSgetCycle();
  // A marker that a normal successful run would overwrite with 0. It survives because a print run
  // does not touch the status.
  own->status.store(1);
  const char* args[] = {"-A"};
  ASSERT_EQ(kbCSexecCycle(own, 1, args, nullptr), 1);
  EXPECT_EQ(kbCSgetSignal(own), 1);
  own->status.store(0);
}

// The built library, loaded as a host does.
class ModuleLibrary : public testing::Test {
 protected:
  std::string path = std::string(KB_BIN_DIR) + "/libkbTelvo.so";
};

TEST_F(ModuleLibrary, ExportsExactlyTheFourFunctions) {
  FILE* nm = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> text;
  char line[512];
  while (std::fgets(line, sizeof line, nm)) {
    char kind = 0;
    char name[400];
    unsigned long long address;
    // Three fields are needed, so lines of another shape are skipped. T, D and B are global code
    // and data; the width 399 leaves room for the terminator in name.
    if (std::sscanf(line, "%llx %c %399s", &address, &kind, name) == 3 && (kind == 'T' || kind == 'D' || kind == 'B'))
      text.insert(name);
  }
  // Checked before the comparison, so that a failing nm is reported as such and not as a wrong set
  // of exports.
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(text, (std::set<std::string>{"kbCSexecCycle", "kbCSgetCycle", "kbCSgetSignal", "kbCSsetSignal"}));
}

TEST_F(ModuleLibrary, LoadsAndRunsThroughItsExports) {
  hostsim::ModuleApi module;
  ASSERT_TRUE(module.load(path)) << module.error();
  CycleContext* context = module.getCycle();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(module.getCycle(), context);
  EXPECT_EQ(module.getSignal(nullptr), 0);  // before any run
  EXPECT_EQ(module.setSignal(nullptr, 100), 0);
  EXPECT_EQ(module.setSignal(context, 0), 100);
  hostsim::Recorder host;
  EXPECT_EQ(module.execCycle(context, 0, nullptr, host.callbacks()), 1);  // prints V and ?
  EXPECT_EQ(module.getSignal(context), 0);
  // A callback record of three null functions gets nothing.
  HostCallbacks none{};
  const char* args[] = {"-Snothing.pcf"};
  // The null context stands for the module's own, and the null functions must be tested before
  // each call. The result 1 says that the run took place; success is read from the status.
  EXPECT_EQ(module.execCycle(nullptr, 1, args, &none), 1);
}

}  // namespace
