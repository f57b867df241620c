// One run of the cycle: the preparation (context chain, core binding, argument
// vector, parameter files) and the phase sequencer.
#pragma once

#include <cstdint>

struct CycleContext;

// The preparation; the result of reading the parameter files (non-zero
// success), 0 when the run is refused. `parentPass` is set for the passes that
// initialise the parent levels.
int cycleExecPrepare(CycleContext* context, const char* const* argv, uint16_t count, int parentPass);
// The phase sequencer; a CyclePhaseError code.
int cycleExecRun(CycleContext* context);
// Decides the CFG mode and reads the parameter and CFG files (events 121 / 129).
int cycleReadParamFiles(CycleContext* context);

int cyclePhaseSwitchV(CycleContext* context);
int cyclePhaseSwitchHelp(CycleContext* context);
int cyclePhaseSwitchP(CycleContext* context);
int cyclePhaseSwitchA(CycleContext* context);
int cyclePhaseSwitchY(CycleContext* context);
int cyclePhaseSwitchD(CycleContext* context);
int cyclePhaseInit(CycleContext* context);
int cyclePhaseRead(CycleContext* context);
int cyclePhasePrepare(CycleContext* context);
int cyclePhaseRun(CycleContext* context);
int cyclePhaseAfterRun(CycleContext* context);
int cyclePhaseFinish(CycleContext* context);

// The parameter echo: 112 "cfgSource", the parameters (201 / 202) and the CFG
// lines (204).
void cycleEchoParams(CycleContext* context);
// The parameters whose name and value are present, in list order, on channel 1:
// 202 "def" for a tag below 21, else 201 "call".
void cycleEchoParamList(CycleContext* context);
// Copies a text file to standard output in pieces of at most lineLength - 1.
void cyclePofBypass(const char* fileName, int lineLength);
// Frees the run's lists (events 411 / 419).
void cycleCleanup(CycleContext* context);
// Ends a run that failed by an exception: sends message 2 with `what` (when
// the run's channels exist), sets status 1, closes the POF file, frees the
// run's lists and channels and releases the core library. Never throws.
void cycleAbortRun(CycleContext* context, const char* what);
// The message number of a run that ended by an exception.
constexpr int kMsgRunFailed = 2;
// The base's finish method: record 104 "cycleEnd", then the channel list is freed.
int cycleSendEnd(CycleContext* context);
