/*
 * Prepares a run, takes it through its phases and releases what it held. cycleExecPrepare
 * initialises the context and its ancestors, sorts the arguments into switches and plain ones, and
 * reads the parameter files. cycleExecRun then either prints help texts or does the work,
 * depending on the switch flags, and ends with clean-up, hook end and core close. A preparation
 * that returns 0 has already released its resources, so cycleExecRun must not follow it.
 * cycleAbortRun is the separate release path for a run that broke off.
 */
#include "framework/cycle_run.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/cfgfile.h"
#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/host_channels.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/module_entry.h"
#include "framework/pof.h"
#include "framework/textio.h"
#include "platform/file.h"

namespace {

constexpr size_t kParamFileNameSize = 512;  // the -S name must be shorter
constexpr size_t kCfgFileNameMax = 510;     // the "cfgFile" name
constexpr int kBypassLineLength = 512;

// An empty slot counts as success, so a cycle without some method does not fail that phase.
int callMethod(CycleContext* context, CycleMethod method) { return method ? method(context) : 1; }

int runPhase(CycleContext* context, int beginEvent, int endEvent, CycleMethod method) {
  cycleRaiseEvent(context, beginEvent);
  const int result = callMethod(context, method);
  // The end event is raised for a result of 0 as well, so a hook sees begin and end as a pair
  // whenever the method returns.
  cycleRaiseEvent(context, endEvent);
  return result;
}

void freeArguments(CycleContext* context) {
  if (context->arguments) {
    for (int k = context->argumentCount - 1; k >= 0; --k) memFree(context->arguments[k]);
    memFree(context->arguments);
  }
  context->arguments = nullptr;
  context->argumentCount = 0;
}

void addPlainArgument(CycleContext* context, const char* arg) {
  char* copy = memStrDup(arg);
  // The array has one place for each call argument and each adds at most one copy, so the index
  // stays in range. An argument that cannot be copied is dropped.
  if (copy) context->arguments[context->argumentCount++] = copy;
}

uint16_t printSwitch(char c) {
  switch (c) {
    case '?': return kSwitchHelp;
    case 'A': case 'a': return kSwitchA;
    case 'D': case 'd': return kSwitchD;
    case 'P': case 'p': return kSwitchP;
    case 'V': case 'v': return kSwitchV;
    case 'Y': case 'y': return kSwitchY;
    // Zero means the letter is no print switch; parseArgument then keeps the argument as a plain
    // one.
    default: return 0;
  }
}

// Sorts one argument: "-V" sets a print bit, "-M3" sets message level 3, "-Sjob.cfg" names the
// file "job.cfg". Whatever matches no rule, such as "-" or "-x", ends up as a plain argument.
void parseArgument(CycleContext* context, const char* arg) {
  const char c0 = arg[0];
  if (c0 == '-' || c0 == '/') {
    const size_t len = std::strlen(arg);
    if (len == 2) {
      if (uint16_t bit = printSwitch(arg[1])) {
        context->switchFlags |= bit;
        return;
      }
    } else if (len > 2) {
      const char c1 = arg[1];
      if (c1 == 'M' || c1 == 'm') {
        context->messageLevel = static_cast<uint16_t>(textToLong(arg + 2, nullptr));
        return;
      }
      // Only a capital P leads here, while the rest may be in either case: "-Pcf" selects the
      // mode, "-pcf" stays a plain argument.
      if (c1 == 'P') {
        if (strcasecmp(arg + 1, "PCF") == 0) {
          context->pcfMode = 1;
          return;
        }
        if (strcasecmp(arg + 1, "POF") == 0) {
          context->pcfMode = 0;
          return;
        }
      } else if (c1 == 'S' || c1 == 's') {
        char* name = memStrDup(arg + 2);
        if (name) {
          // The old name is freed only once the new copy exists, so a failed copy keeps the
          // earlier name. With several -S arguments the last one wins.
          memFree(context->parameterFile);
          context->parameterFile = name;
          // This bit lies outside kSwitchPrintMask. A call with only -S therefore has nonzero
          // flags, which prevents the default help output, and still takes the working phases.
          context->switchFlags |= kSwitchParamFile;
        }
        return;
      }
    }
  } else if (c0 == '?') {
    // Assigns instead of adding, so switches given before the question mark are dropped; later
    // ones are still added.
    context->switchFlags = kSwitchHelp;
    return;
  }
  addPlainArgument(context, arg);
}

// Context initialisation: version text, core binding, and on the first run
// the parent chain and the inherited method slots.
int initialiseContext(CycleContext* context, const char* const* argv, uint16_t count, int parentPass) {
  // The hook and the core library belong to the outermost context, so the passes over its
  // ancestors leave opening them to that level.
  if (!parentPass) cycleHookBegin(count > 0 ? argv[0] : nullptr);
  cycleFormatVersion(context);
  if (!context->initialised) {
    if (!parentPass) coreLoad(context);
    if (CycleContext* parent = context->parent) {
      if (context->interfaceVersion != parent->interfaceVersion) {
        // The level that finds the mismatch ends the hook. The levels below only pass the 0 on, so
        // it is ended once, and the outermost one closes the core.
        cycleHookEnd();
        if (!parentPass) coreClose(context);
        return 0;
      }
      if (!cycleExecPrepare(parent, argv, count, 1)) {
        if (!parentPass) coreClose(context);
        return 0;
      }
      for (int k = 0; k < kCycleMethodCount; ++k) {
        CycleMethod& slot = cycleMethodSlot(context->methods, k);
        // The parent has already filled its own slots from its ancestors, so copying from one
        // level up is enough to inherit through the whole chain.
        if (!slot) slot = cycleMethodSlot(parent->methods, k);
      }
    }
    // Set only after the whole chain succeeded; a failed attempt is repeated in full on the next
    // run.
    context->initialised = 1;
  } else if (!parentPass) {
    // Each run closes the core at its end, so an initialised context still has to load it again.
    coreLoad(context);
  }
  coreActivateAdditionalFunctions(context);
  return 1;
}

}  // namespace

int cycleExecPrepare(CycleContext* context, const char* const* argv, uint16_t count, int parentPass) {
  if (!argv) count = 0;
  if (!initialiseContext(context, argv, count, parentPass)) return 0;
  // An ancestor is only initialised; its run fields stay untouched.
  if (parentPass) return 1;

  freeArguments(context);
  context->switchFlags = 0;
  context->messageLevel = 0;
  context->firstRecordPending = 1;
  context->pcfMode = 0;
  // Set again by the init method of a CFG-mode run; a parameter-mode run after
  // one must not inherit it.
  context->toolContoursEnabled = 0;

  moduleVersionText(context->versionText, sizeof context->versionText);
  coreSetRelease(context, context->versionText);

  if (count > 0) {
    // Sized as if every argument were plain, before the switches are sorted out.
    context->arguments = static_cast<char**>(memAllocZero(count * sizeof(char*)));
    if (context->arguments) {
      for (uint16_t k = 0; k < count; ++k)
        if (argv[k]) parseArgument(context, argv[k]);
      // The arguments method runs only when plain arguments remain, and its result is not used.
      if (context->argumentCount > 0) {
        runPhase(context, kEventArgumentsBegin, kEventArgumentsEnd, context->methods.arguments);
      } else {
        memFree(context->arguments);
        context->arguments = nullptr;
      }
    }
  }
  // A call that set no flag, for example one with only "-M3", prints the version and the help.
  if (context->switchFlags == 0) context->switchFlags = kSwitchV | kSwitchHelp;

  const int result = cycleReadParamFiles(context);

  // The name comes from the parameters, so this has to wait until the files are read. It applies
  // to POF output mode only.
  char* bypass = kvGet(context->parameters, "POFbypass", nullptr);
  if (bypass && context->pcfMode == 0) cyclePofBypass(bypass, kBypassLineLength);
  memFree(bypass);

  if (!result) {
    cycleCleanup(context);
    cycleHookEnd();
    coreClose(context);
  }
  return result;
}

int cycleReadParamFiles(CycleContext* context) {
  const std::string name = context->parameterFile ? context->parameterFile : "";
  // The name must fit the 512-character buffer of the original reader.
  if (name.size() >= kParamFileNameSize) return 0;
  // The name needs at least one character before the extension: "a.cfg" selects CFG mode, ".cfg"
  // alone does not.
  context->cfgMode = name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".CFG") == 0 ? 1 : 0;
  cycleRaiseEvent(context, kEventParamFilesBegin);
  int result;
  if (context->cfgMode) {
    result = callMethod(context, context->methods.readCfgFile);
  } else {
    result = callMethod(context, context->methods.readParamFiles);
    // Known only after the parameter files are read. It fills the CFG list but leaves cfgMode at
    // 0, so the normal read method still runs. A name over 510 characters is ignored.
    char* cfgFile = kvGet(context->parameters, "cfgFile", nullptr);
    if (cfgFile && std::strlen(cfgFile) <= kCfgFileNameMax)
      context->cfgList = cfgReadFile(context->cfgList, cfgFile, kTagCall);
    memFree(cfgFile);
  }
  cycleRaiseEvent(context, kEventParamFilesEnd);
  return result;
}

int cycleExecRun(CycleContext* context) {
  int code = kPhaseOk;
  const uint16_t flags = context->switchFlags;
  // Any print bit excludes the work: "-V -Sjob" prints and does not run the cycle.
  if (flags & kSwitchPrintMask) {
    struct PrintPhase {
      uint16_t bit;
      int (*phase)(CycleContext*);
      int error;
    };
    // The table fixes the printing order, whatever the order on the call. The first phase that
    // returns 0 ends the printing and gives the code.
    const PrintPhase phases[] = {
        {kSwitchV, cyclePhaseSwitchV, kPhaseErrorV},          {kSwitchHelp, cyclePhaseSwitchHelp, kPhaseErrorHelp},
        {kSwitchP, cyclePhaseSwitchP, kPhaseErrorP},          {kSwitchA, cyclePhaseSwitchA, kPhaseErrorA},
        {kSwitchY, cyclePhaseSwitchY, kPhaseErrorY},          {kSwitchD, cyclePhaseSwitchD, kPhaseErrorD},
    };
    for (const PrintPhase& p : phases) {
      if (!(flags & p.bit)) continue;
      if (!p.phase(context)) {
        code = p.error;
        break;
      }
    }
  } else {
    cyclePhaseInit(context);
    // The first phase to fail sets the code and skips the ones after it.
    if (!cyclePhaseRead(context))
      code = kPhaseErrorRead;
    else if (!cyclePhasePrepare(context))
      code = kPhaseErrorPrepare;
    else if (!cyclePhaseRun(context))
      code = kPhaseErrorRun;
    else if (!cyclePhaseAfterRun(context))
      code = kPhaseErrorAfterRun;
    // Finish runs even after a failure, but its own error never hides an earlier one: if read and
    // finish both fail, the code is 21.
    if (!cyclePhaseFinish(context) && code == kPhaseOk) code = kPhaseErrorFinish;
  }
  cycleCleanup(context);
  cycleHookEnd();
  coreClose(context);
  return code;
}

int cyclePhaseSwitchV(CycleContext* c) { return runPhase(c, kEventPrintVBegin, kEventPrintVEnd, c->methods.printV); }
int cyclePhaseSwitchHelp(CycleContext* c) {
  return runPhase(c, kEventPrintHelpBegin, kEventPrintHelpEnd, c->methods.printHelp);
}
int cyclePhaseSwitchP(CycleContext* c) { return runPhase(c, kEventPrintPBegin, kEventPrintPEnd, c->methods.printP); }
int cyclePhaseSwitchA(CycleContext* c) { return runPhase(c, kEventPrintABegin, kEventPrintAEnd, c->methods.printA); }
int cyclePhaseSwitchY(CycleContext* c) { return runPhase(c, kEventPrintYBegin, kEventPrintYEnd, c->methods.printY); }
int cyclePhaseSwitchD(CycleContext* c) { return runPhase(c, kEventPrintDBegin, kEventPrintDEnd, c->methods.printD); }

int cyclePhaseInit(CycleContext* context) {
  cycleRaiseEvent(context, kEventInitBegin);
  const int result = callMethod(context, context->methods.init);
  // The echo belongs between the method and the end event, which is why this phase does not use
  // runPhase. It follows the method so that channel handlers set there are in place.
  cycleEchoParams(context);
  cycleRaiseEvent(context, kEventInitEnd);
  return result;
}

int cyclePhaseRead(CycleContext* c) {
  return runPhase(c, kEventReadBegin, kEventReadEnd, c->cfgMode ? c->methods.readCfgMode : c->methods.read);
}
int cyclePhasePrepare(CycleContext* c) {
  return runPhase(c, kEventPrepareBegin, kEventPrepareEnd, c->methods.prepare);
}
int cyclePhaseRun(CycleContext* c) { return runPhase(c, kEventRunBegin, kEventRunEnd, c->methods.run); }
int cyclePhaseAfterRun(CycleContext* c) {
  return runPhase(c, kEventAfterRunBegin, kEventAfterRunEnd, c->methods.afterRun);
}
int cyclePhaseFinish(CycleContext* c) { return runPhase(c, kEventFinishBegin, kEventFinishEnd, c->methods.finish); }

void cycleEchoParams(CycleContext* context) {
  hostSendText(context, kChanCycle, kRecCfgSource, "cfgSource", context->parameterFile ? context->parameterFile : "");
  cycleEchoParamList(context);
  for (const KvList* node = context->cfgList; node; node = node->next) {
    if (!node->name || !node->value) continue;
    // An entry with an empty value is sent as its name alone, without a trailing blank.
    const std::string text =
        *node->value ? textFormatString("%s %s", node->name, node->value) : std::string(node->name);
    hostSendText(context, kChanEcho, kRecCfg, "cfg", text.c_str());
  }
}

void cycleEchoParamList(CycleContext* context) {
  for (const KvList* node = context->parameters; node; node = node->next) {
    if (!node->name || !node->value) continue;
    // Definition file entries carry tag 13, below the call tag 21, and go out as "def"; entries
    // from the -S file go out as "call".
    const bool def = node->tag < kTagCall;
    const std::string text = textFormatString("\"%s\":=\"%s\"", node->name, node->value);
    hostSendText(context, kChanEcho, def ? kRecDef : kRecCall, def ? "def" : "call", text.c_str());
  }
}

void cyclePofBypass(const char* fileName, int lineLength) {
  // With a length of 1, fgets has room only for the terminating zero and could not advance through
  // the file.
  if (!fileName || lineLength < 2) return;
  // Only a regular file: a device such as /dev/zero would be copied forever.
  FILE* file = platformFileOpen(fileName, "r");
  if (!file) return;
  char* buffer = static_cast<char*>(memAllocZero(static_cast<size_t>(lineLength) + 4));
  if (buffer) {
    while (std::fgets(buffer, lineLength, file)) std::fputs(buffer, stdout);
    std::fflush(stdout);
    memFree(buffer);
  }
  std::fclose(file);
}

// Pointers are nulled after freeing, so a second call frees nothing twice and only raises the
// events again. The status is left alone and can still be read afterwards.
void cycleCleanup(CycleContext* context) {
  cycleRaiseEvent(context, kEventCleanupBegin);
  freeArguments(context);
  memFree(context->parameterFile);
  context->parameterFile = nullptr;
  kvFree(context->parameters);
  context->parameters = nullptr;
  kvFree(context->cfgList);
  context->cfgList = nullptr;
  cycleRaiseEvent(context, kEventCleanupEnd);
}

int cycleSendEnd(CycleContext* context) {
  // The end record has to go out before the channels that carry it are freed.
  hostSendText(context, kChanCycle, kRecCycleEnd, "cycleEnd", context->title);
  hostFreeChannels(context);
  return 1;
}

void cycleAbortRun(CycleContext* context, const char* what) {
  // Each step on its own: one that fails must not keep the later ones from
  // releasing what the run holds.
  auto step = [](auto&& fn) {
    try {
      fn();
    } catch (...) {
    }
  };
  // The message goes first, while the channels still exist. The hook pointers are cleared last,
  // because the clean-up raises its events through them.
  step([&] { msgSendTo(context, kMsgRunFailed, what ? what : ""); });
  context->status.store(kStatusError);
  step([&] { pofEndOutput(context); });
  step([&] { cycleCleanup(context); });
  step([&] { hostFreeChannels(context); });
  step([&] { cycleHookEnd(); });
  step([&] { coreClose(context); });
  context->eventHook = nullptr;
  context->hostCallbacks = nullptr;
}
