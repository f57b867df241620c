/*
 * Implements the cycle's own phase methods on top of the shared context. Init prepares formats,
 * channels and settings and sends the opening records; the read methods apply the CFG list again,
 * this time with reports; prepare settles the retract plane that after run compares with the
 * clearance plane. The run method hands over to the flank cycle and records its outcome as the
 * context's status. The tool reference found in CFG mode is kept in one static record, which is
 * reset separately.
 */
#include "framework/cycle_methods.h"

#include <climits>
#include <cstdint>
#include <string>

#include "flank/flank_cycle.h"
#include "flank/settings.h"
#include "framework/cfgfile.h"
#include "framework/common_cycle.h"
#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/cycle_run.h"
#include "framework/host_channels.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/pof.h"
#include "framework/textio.h"

namespace {

constexpr size_t kToolRefNameSize = 1024;  // 1023 characters and the zero
constexpr const char* kDefaultMessageFile = "zpcyc.loc";
const uint16_t kCycleChannels[] = {kChanCycle, kChanEcho, kChanComment, kChanNcParam,
                                   kChanToolAxis, kChanElement, kChanPath};

struct ToolReferenceState {
  char name[kToolRefNameSize];
  double offset;
};
// One record for the whole module: cycleToolReference writes it, the two getters read it, and
// cycleMethodsResetRun empties it.
ToolReferenceState toolRef;

// A settings value that its key's row could not take as it stands goes to the
// host as its numbered message, "<key> <value>".
void reportSetting(void* user, int message, const char* key, const char* value) {
  msgSendTo(static_cast<CycleContext*>(user), message, textFormatString("%s %s", key, value).c_str());
}

// Applies the CFG list with its reports; false when a value was not a number,
// which fails the run's READ with status 1.
bool applySettingsOfRead(CycleContext* context) {
  if (settingsApplyCfgList(context->cfgList, reportSetting, context)) return true;
  cycleSetStatus(context, -1);
  return false;
}

}  // namespace

std::string cycleMessageFileOf(const KvList* parameters, const char* defaultName) {
  char* file = nullptr;
  // The language value is itself a parameter name: SystemLanguage "DEU" looks up the parameter
  // "DEU" for the file. If that one is missing, "MessageFile" is tried.
  if (char* language = kvGet(parameters, "SystemLanguage", nullptr)) {
    file = kvGet(parameters, language, nullptr);
    memFree(language);
  }
  if (!file) file = kvGet(parameters, "MessageFile", nullptr);
  const std::string name = file ? file : (defaultName ? defaultName : "");
  memFree(file);
  return name;
}

void cycleApplyPrecision(CycleContext* context) {
  char* precision = kvGet(context->parameters, "precision", nullptr);
  if (!precision) return;
  long n = textToLong(precision, nullptr);
  memFree(precision);
  // Clamping comes before the narrowing cast below, so "40000" gives 32767 and not a wrapped
  // negative number.
  if (n < INT16_MIN) n = INT16_MIN;
  if (n > INT16_MAX) n = INT16_MAX;
  ncFmtSetDecimals(static_cast<int>(n));
  coreSetDtoSPrecision(context, static_cast<int16_t>(n));
}

int cycleInit(CycleContext* context) {
  cycleApplyPrecision(context);
  const std::string messageFile = cycleMessageFileOf(context->parameters, kDefaultMessageFile);
  for (uint16_t channel : kCycleChannels)
    hostSetChannelHandler(context, channel, hostForwardFor(channel), stubReturnOne, 1);
  // Applied without reports, because the sequencer ignores the result of init. The read phase
  // applies the list again and can fail the run.
  settingsApplyCfgList(context->cfgList);
  if (context->cfgMode) context->toolContoursEnabled = 1;

  hostSendText(context, kChanCycle, kRecCycleStart, "cycle", context->title);
  if (!messageFile.empty()) hostSendText(context, kChanCycle, kRecMsgFile, "msgFile", messageFile.c_str());
  hostSendText(context, kChanCycle, kRecLayers, "layers", "12");
  cycleEchoParamList(context);
  hostSendComments(context);
  hostSendFrameToolAxis(context, 0, 0, 1);
  return 1;
}

int cycleReadParams(CycleContext* context) {
  CycleContext* parent = context->parent;
  if (!parent) return 0;
  // The parent's read runs with this context, one level further up the chain.
  context->parent = parent->parent;
  // With the parent link moved up, a parent method that itself delegates through context->parent
  // reaches its own ancestor instead of calling itself again. The link is put back straight
  // afterwards.
  int result = parent->methods.read ? parent->methods.read(context) : 1;
  context->parent = parent;
  // The settings of a "cfgFile" were applied by the init method; applying
  // them again changes nothing but reports a value that is not a number.
  if (context->cfgList && !applySettingsOfRead(context)) result = 0;
  return result;
}

int cycleReadCfgMode(CycleContext* context) {
  if (!applySettingsOfRead(context)) return 0;
  if (cycleToolReference(context)) cycleSettings->tool_tip = 1;
  return 1;
}

int cyclePrepare(CycleContext* context) {
  CommonCycleParams* p = commonCycleParams(context);
  if (!p) return 1;
  // With clearance 50, a given retract plane of 20 stays, while 60 or a missing one becomes 50.
  // Equal planes make cycleAfterRun send no move.
  if (!kvHas(context->parameters, "retractPlane") || !(p->clearancePlane > p->retractPlane))
    p->retractPlane = p->clearancePlane;
  return 1;
}

int cycleRun(CycleContext* context) {
  ncOutSetContext(cycleGetGlobal());
  signalSetPoll(signalPollCycle);
  // A stopped or failed flank cycle shows up only in the status; the method still returns 1, so
  // the after run phase follows.
  cycleSetStatus(context, flankCycleRun(nullptr));
  return 1;
}

int cycleAfterRun(CycleContext* context) {
  CommonCycleParams* p = commonCycleParams(context);
  if (p && p->clearancePlane > p->retractPlane) hostSendPlane(context, p->clearancePlane);
  return 1;
}

int cycleSetStatus(CycleContext* context, int result) {
  // The test for -2 must come first, since -2 is also negative and would otherwise count as an
  // error.
  const int status = result == -2 ? kStatusStopped : result < 0 ? kStatusError : kStatusOk;
  if (context) context->status.store(status);
  return status;
}

int cycleToolReference(CycleContext* context) {
  char* name = cfgGetLast(context->cfgList, "*TOOL_REFERENCE", nullptr);
  if (!name || !*name) {
    memFree(name);
    return 0;
  }
  textCopyBounded(toolRef.name, sizeof toolRef.name, name);
  memFree(name);
  // The key uses the bounded copy, so a name over 1023 characters is looked up in its shortened
  // form. The name "T5" gives "*TREF_T5".
  const std::string key = std::string("*TREF_") + toolRef.name;
  char* value = cfgGetLast(context->cfgList, key.c_str(), nullptr);
  if (!value) {
    hostSendError(context, textFormatString("770,%s", toolRef.name).c_str());
    return 0;
  }
  toolRef.offset = textToDouble(value, nullptr);
  memFree(value);
  hostSendError(context, textFormatString("771,%s", toolRef.name).c_str());
  ncOutSetToolRefOffset(toolRef.offset);
  return 1;
}

const char* cycleToolReferenceName() { return toolRef.name; }
double cycleToolReferenceOffset() { return toolRef.offset; }

void cycleMethodsResetRun() {
  toolRef.name[0] = '\0';
  toolRef.offset = 0;
}
