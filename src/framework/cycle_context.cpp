#include "framework/cycle_context.h"

#include "framework/common_cycle.h"
#include "framework/cycle_files.h"
#include "framework/cycle_methods.h"
#include "framework/cycle_run.h"
#include "framework/textio.h"

namespace {

// The three static levels. Slots left null are inherited from the parent on
// the first run. The common cycle's own init and geometry load are replaced by
// this cycle's init and run, so their slots stay empty here (the base's stubs).
struct ContextChain {
  CycleContext base;
  CycleContext common;
  CycleContext telvo;

  ContextChain() {
    base.parent = nullptr;
    base.initialised = 1;
    base.cycleNumber = 1;
    setVersion(base, 5, 0, 1999, 3, 25);
    base.title = "Zyklenkern";
    base.definitionName = nullptr;
    base.methods = CycleMethods{
        stubReturnOne,         // arguments
        stubReturnOne,         // init
        cycleReadDefFiles,     // read parameter files
        cycleReadCfgFile,      // read CFG file
        stubReturnOne,         // V
        stubReturnOne,         // ?
        cyclePrintParameters,  // P
        cyclePrintAlgorithm,   // A
        cyclePrintLayers,      // Y
        stubReturnOne,         // D
        stubReturnOne,         // read
        stubReturnOne,         // read in CFG mode
        stubReturnOne,         // prepare
        stubReturnOne,         // run
        stubReturnOne,         // after run
        cycleSendEnd,          // finish
    };

    common.parent = &base;
    common.cycleNumber = 0;
    setVersion(common, 5, 0, 2001, 3, 28);
    common.title = "Korbith 3D Common Cycle";
    common.definitionName = "kbCyc3d";
    common.cycleRecord = commonCycleParentRecord();
    common.methods = CycleMethods{
        stubReturnZero,        // arguments
        nullptr,               // init: the common cycle's own, which this cycle replaces
        nullptr,               // read parameter files
        nullptr,               // read CFG file
        nullptr,               // V
        nullptr,               // ?
        cyclePrintParameters,  // P
        cyclePrintAlgorithm,   // A
        cyclePrintLayers,      // Y
        stubReturnOne,         // D
        commonCycleReadParams, // read
        stubReturnOne,         // read in CFG mode
        stubReturnOne,         // prepare
        nullptr,               // run: the common cycle's geometry load, which this cycle replaces
        stubReturnOne,         // after run
        commonCycleFinish,     // finish
    };

    telvo.parent = &common;
    telvo.cycleNumber = 1001;
    setVersion(telvo, 1, 1, 2001, 1, 3);
    telvo.title = "3D 5-Axis Flank Contact Cycle";
    telvo.definitionName = "kbTelvo";
    telvo.cycleRecord = commonCycleOwnRecord();
    telvo.methods = CycleMethods{
        nullptr,              // arguments
        cycleInit,            // init
        nullptr,              // read parameter files
        nullptr,              // read CFG file
        nullptr,              // V
        nullptr,              // ?
        nullptr,              // P
        cyclePrintAlgorithm,  // A
        cyclePrintLayers,     // Y
        nullptr,              // D
        cycleReadParams,      // read
        cycleReadCfgMode,     // read in CFG mode
        cyclePrepare,         // prepare
        cycleRun,             // run
        cycleAfterRun,        // after run
        nullptr,              // finish
    };
  }

  static void setVersion(CycleContext& c, uint16_t major, uint16_t minor, uint16_t year, uint16_t month,
                         uint16_t day) {
    c.versionMajor = major;
    c.versionMinor = minor;
    c.versionYear = year;
    c.versionMonth = month;
    c.versionDay = day;
  }
};

ContextChain& chain() {
  static ContextChain contexts;
  return contexts;
}

struct EventState {
  std::atomic<CycleEventObserver> observer{nullptr};
};
EventState events;

}  // namespace

CycleMethod& cycleMethodSlot(CycleMethods& methods, int index) {
  CycleMethod* slots[kCycleMethodCount] = {
      &methods.arguments, &methods.init,   &methods.readParamFiles, &methods.readCfgFile,
      &methods.printV,    &methods.printHelp, &methods.printP,     &methods.printA,
      &methods.printY,    &methods.printD, &methods.read,           &methods.readCfgMode,
      &methods.prepare,   &methods.run,    &methods.afterRun,       &methods.finish,
  };
  return *slots[index];
}

CycleContext* cycleGetGlobal() { return &chain().telvo; }
CycleContext* cycleCommonContext() { return &chain().common; }
CycleContext* cycleBaseContext() { return &chain().base; }

void cycleRaiseEvent(CycleContext* context, int event) {
  const bool delivered = context && context->eventHook;
  if (CycleEventObserver observer = events.observer.load()) observer(context, event, delivered);
  if (delivered) context->eventHook(context, event, context->hostCallbacks);
}

void cycleSetEventObserver(CycleEventObserver observer) { events.observer.store(observer); }

void cycleFormatVersion(CycleContext* context) {
  const unsigned minor = context->versionMinor;
  if (minor % 10 != 0)
    textFormat(context->versionText, sizeof context->versionText, "%u.%02u-%02u.%02u.%u",
               unsigned{context->versionMajor}, minor, unsigned{context->versionDay},
               unsigned{context->versionMonth}, unsigned{context->versionYear});
  else
    textFormat(context->versionText, sizeof context->versionText, "%u.%u-%02u.%02u.%u",
               unsigned{context->versionMajor}, minor / 10, unsigned{context->versionDay},
               unsigned{context->versionMonth}, unsigned{context->versionYear});
}

int stubReturnOne(CycleContext* /*context*/) { return 1; }
int stubReturnZero(CycleContext* /*context*/) { return 0; }
