// The chain of static cycle contexts (this cycle, the common 3D cycle, the
// framework base), their sixteen inheritable method slots and the run events.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/kbcs_api.h"

struct HostChannel;
struct KvList;
struct ToolContourSet;
struct CoreBinding;

using CycleMethod = int (*)(CycleContext* context);

// The sixteen method slots; a null slot is filled from the parent on the first
// run of the context.
struct CycleMethods {
  CycleMethod arguments;
  CycleMethod init;
  CycleMethod readParamFiles;
  CycleMethod readCfgFile;
  CycleMethod printV;
  CycleMethod printHelp;
  CycleMethod printP;
  CycleMethod printA;
  CycleMethod printY;
  CycleMethod printD;
  CycleMethod read;
  CycleMethod readCfgMode;
  CycleMethod prepare;
  CycleMethod run;
  CycleMethod afterRun;
  CycleMethod finish;
};
constexpr int kCycleMethodCount = 16;
// Slot `index` (0..15, in the order above).
CycleMethod& cycleMethodSlot(CycleMethods& methods, int index);

using CycleEventHook = void (*)(CycleContext* context, int event, HostCallbacks* callbacks);

// Switch flags of a run.
enum CycleSwitch : uint16_t {
  kSwitchV = 0x1,
  kSwitchHelp = 0x2,
  kSwitchP = 0x4,
  kSwitchA = 0x8,
  kSwitchY = 0x10,
  kSwitchD = 0x20,
  kSwitchPrintMask = 0x3f,
  kSwitchParamFile = 0x100,
};

// Run events, raised through the context's event hook.
enum HostEvent : int {
  kEventArgumentsBegin = 111,
  kEventArgumentsEnd = 119,
  kEventParamFilesBegin = 121,
  kEventParamFilesEnd = 129,
  kEventHandlerBegin = 131,
  kEventHandlerEnd = 139,
  kEventPrintVBegin = 211,
  kEventPrintVEnd = 219,
  kEventPrintHelpBegin = 221,
  kEventPrintHelpEnd = 229,
  kEventPrintPBegin = 231,
  kEventPrintPEnd = 239,
  kEventPrintABegin = 241,
  kEventPrintAEnd = 249,
  kEventPrintYBegin = 251,
  kEventPrintYEnd = 259,
  kEventPrintDBegin = 261,
  kEventPrintDEnd = 269,
  kEventInitBegin = 311,
  kEventFirstRecord = 312,
  kEventInitEnd = 319,
  kEventReadBegin = 321,
  kEventReadEnd = 329,
  kEventPrepareBegin = 331,
  kEventPrepareEnd = 339,
  kEventRunBegin = 341,
  kEventRunEnd = 349,
  kEventAfterRunBegin = 351,
  kEventAfterRunEnd = 359,
  kEventFinishBegin = 391,
  kEventFinishEnd = 399,
  kEventCleanupBegin = 411,
  kEventCleanupEnd = 419,
};

// Result of the phase sequencer.
enum CyclePhaseError : int {
  kPhaseOk = 0,
  kPhaseErrorV = 11,
  kPhaseErrorHelp = 12,
  kPhaseErrorP = 13,
  kPhaseErrorA = 14,
  kPhaseErrorY = 15,
  kPhaseErrorD = 16,
  kPhaseErrorRead = 21,
  kPhaseErrorPrepare = 22,
  kPhaseErrorRun = 23,
  kPhaseErrorAfterRun = 24,
  kPhaseErrorFinish = 31,
};

enum CycleStatus : int { kStatusOk = 0, kStatusError = 1, kStatusStopped = 100 };
enum CycleSignal : int { kSignalStop = 100, kSignalStopEnd = 104 };

constexpr uint16_t kInterfaceVersion = 5;
constexpr int kVersionTextSize = 80;

// One cycle level. The three levels are static records for the process; only a
// run changes the run fields.
struct CycleContext {
  CycleContext* parent = nullptr;
  int32_t initialised = 0;
  uint16_t interfaceVersion = kInterfaceVersion;
  uint32_t cycleNumber = 0;
  uint16_t versionMajor = 0, versionMinor = 0, versionYear = 0, versionMonth = 0, versionDay = 0;
  const char* title = "";
  const char* definitionName = nullptr;  // base name of "%s.def"; null for the base

  // Run fields (set by the preparation, freed by the clean-up).
  char** arguments = nullptr;  // plain arguments (owned copies)
  uint16_t argumentCount = 0;
  char* parameterFile = nullptr;  // the -S name (owned copy)
  uint16_t switchFlags = 0;
  uint16_t messageLevel = 0;  // the -M value, for the cycle methods
  int32_t pcfMode = 0;        // 1 PCF output mode, 0 POF output mode
  int32_t firstRecordPending = 1;
  HostChannel* channels = nullptr;
  KvList* parameters = nullptr;
  int32_t cfgMode = 0;
  KvList* cfgList = nullptr;
  int32_t toolContoursEnabled = 0;
  // Frames, stored row by row, used in the column convention (p' = M p).
  double programFrame[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  double toolFrame[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  CycleMethods methods = {};
  CycleEventHook eventHook = nullptr;
  HostCallbacks* hostCallbacks = nullptr;
  // Written by the host from another thread while a run is in progress.
  std::atomic<int32_t> signal{0};
  std::atomic<int32_t> status{0};
  ToolContourSet* toolContours = nullptr;
  CoreBinding* core = nullptr;  // bound core library; null outside a run
  int32_t reserved = 0;

  // Set while a kbCSexecCycle on this context is in progress.
  std::atomic<int32_t> runInProgress{0};
  char versionText[kVersionTextSize] = {};
  // The level's own parameter record (the common cycle's named parameters),
  // null for a level that has none.
  void* cycleRecord = nullptr;

  CycleContext() = default;
  CycleContext(const CycleContext&) = delete;
  CycleContext& operator=(const CycleContext&) = delete;
};

// The module's own context (this cycle) and its two ancestors.
CycleContext* cycleGetGlobal();
CycleContext* cycleCommonContext();
CycleContext* cycleBaseContext();

// Raises a run event through the context's event hook (nothing without hook).
void cycleRaiseEvent(CycleContext* context, int event);
// Test seam: sees every raised event; `delivered` tells whether a hook took it.
using CycleEventObserver = void (*)(CycleContext* context, int event, bool delivered);
void cycleSetEventObserver(CycleEventObserver observer);

// Formats the context's version text from its version words.
void cycleFormatVersion(CycleContext* context);

// Method stubs of the slot tables.
int stubReturnOne(CycleContext* context);
int stubReturnZero(CycleContext* context);
