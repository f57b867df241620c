// The methods of this cycle: init, read, read in CFG mode, prepare, run and
// after run, with the run status and the tool reference of CFG mode.
#pragma once

#include <string>

struct CycleContext;
struct KvList;

// Init: precision, message file, the channels 0, 1, 2, 10, 11, 12 and 31, the
// CFG list applied to the settings, records 103 "cycle", 109 "msgFile" and
// 110 "layers", the parameter echo, the comments and the framed tool axis.
int cycleInit(CycleContext* context);
// The message file: the parameter that "SystemLanguage" names, else
// "MessageFile", else the default name given.
std::string cycleMessageFileOf(const KvList* parameters, const char* defaultName);
// "precision": the decimals of the NC number texts and of the core library.
void cycleApplyPrecision(CycleContext* context);
// Read (parameter mode): the common cycle's read, run with this context. Its result.
int cycleReadParams(CycleContext* context);
// Read in CFG mode: the CFG list applied to the settings; a tool reference
// with an offset sets "*TOOL_TIP" to 1. Returns 1.
int cycleReadCfgMode(CycleContext* context);
// Prepare: the retract plane becomes the clearance plane unless "retractPlane"
// was given below it. Returns 1.
int cyclePrepare(CycleContext* context);
// Run: the module's own context becomes the output context, the cycle's cancel
// poll is registered, the flank cycle runs and its result sets the status.
// Returns 1: the outcome is the status.
int cycleRun(CycleContext* context);
// After run: a plane move to the clearance plane when it lies above the
// retract plane. Returns 1.
int cycleAfterRun(CycleContext* context);

// The status of a result: -2 (stopped) gives 100, any other negative value 1,
// else 0; stored in the context when it is not null.
int cycleSetStatus(CycleContext* context, int result);

// The tool reference of the CFG list: the last "*TOOL_REFERENCE" names it and
// "*TREF_<name>" gives its offset. Sends "771,<name>" and passes the offset to
// the NC output (1), or "770,<name>" when the offset line is missing (0);
// 0 without a name.
int cycleToolReference(CycleContext* context);
// The tool reference name and offset of the last lookup ("" and 0 before).
const char* cycleToolReferenceName();
double cycleToolReferenceOffset();

// Run start: the tool reference back to none.
void cycleMethodsResetRun();
