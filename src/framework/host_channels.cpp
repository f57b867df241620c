/*
 * Keeps a context's sorted channel list and routes each record sent to it. hostSetChannelHandler
 * creates the channels, and hostAddListener can then append to them. hostDispatch either writes
 * the record to the recording stream or calls the handler of the output mode and then that mode's
 * listeners; under turning technology the listeners may get a remapped copy from
 * hostTurnMapRecord. Changes to the list, its release and dispatch share one recursive lock, which
 * hostFindChannel does not take itself.
 */
#include "framework/host_channels.h"

#include <cstdio>

#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/mem.h"

namespace {

struct DispatchState {
  // Recursive, so that a handler, listener or event hook running inside a dispatch can send
  // another record or change channels on the same thread without deadlock.
  std::recursive_mutex lock;
};
DispatchState& dispatchState() {
  static DispatchState s;
  return s;
}

void writeRecording(FILE* stream, uint16_t channel, const HostRecord* record) {
  // The channel goes out low byte first whatever the machine's byte order: channel 0x0102 is
  // written as 02 01.
  unsigned char head[2] = {static_cast<unsigned char>(channel & 0xff), static_cast<unsigned char>(channel >> 8)};
  std::fwrite(head, 1, sizeof head, stream);
  // A null record is written as zeros, so every entry keeps the same length: two channel bytes
  // plus kHostRecordSize.
  static const HostRecord kEmpty = {};
  std::fwrite((record ? record : &kEmpty)->bytes, 1, kHostRecordSize, stream);
}

// One move of the turning copy: the double at `to` receives the source's value at `from`.
struct TurnCopy {
  uint8_t to;
  uint8_t from;
};

// A record whose type is types[t] gets the first count copies and then the type renamed[t].
struct TurnRule {
  int32_t types[2];
  int32_t renamed[2];
  TurnCopy copies[6];
  int count;
};

// Offsets are bytes within the record. For type 3101, the double at 16 comes from 24, 32 from 16,
// 40 from 48 and 56 from 40, and the type becomes 3110.
const TurnRule kTurnRules[] = {
    {{3101, 3111}, {3110, 3119}, {{16, 24}, {32, 16}, {40, 48}, {56, 40}}, 4},
    {{3102, 3112}, {3106, 3116}, {{24, 32}, {48, 56}}, 2},
    {{3103, 3113}, {3103, 3113}, {{16, 24}, {24, 32}, {32, 16}, {40, 48}, {48, 56}, {56, 40}}, 6},
    {{3105, 3115}, {3102, 3112}, {{32, 16}, {56, 40}}, 2},
    {{3106, 3116}, {3105, 3115}, {{16, 24}, {40, 48}}, 2},
    {{3121, 3121}, {3121, 3121}, {{16, 24}, {32, 16}, {40, 48}, {56, 40}, {64, 72}, {80, 64}}, 6},
};

}  // namespace

std::recursive_mutex& hostDispatchLock() { return dispatchState().lock; }

int stubReturnOne(CycleContext* /*context*/, const HostRecord* /*record*/) { return 1; }

int hostSetChannelHandler(CycleContext* context, uint16_t channel, HostHandler pofHandler, HostHandler pcfHandler,
                          int enabled) {
  // Changes of the list take the dispatch lock too, so no record walks a
  // channel while it changes.
  std::lock_guard<std::recursive_mutex> guard(hostDispatchLock());
  cycleRaiseEvent(context, kEventHandlerBegin);
  // link points at the pointer to change, so inserting at the head, middle or end is the same
  // step. Adding 3 to a list of 1 and 5 stops at the pointer to 5.
  HostChannel** link = &context->channels;
  while (*link && (*link)->number < channel) link = &(*link)->next;
  int result = 1;
  if (*link && (*link)->number == channel) {
    (*link)->enabled = enabled;
    (*link)->pofHandler = pofHandler;
    (*link)->pcfHandler = pcfHandler;
  } else if (HostChannel* node = static_cast<HostChannel*>(memAllocZero(sizeof(HostChannel)))) {
    // The node comes zeroed, so a new channel starts without listeners.
    node->number = channel;
    node->enabled = enabled;
    node->pofHandler = pofHandler;
    node->pcfHandler = pcfHandler;
    node->next = *link;
    *link = node;
  } else {
    result = 0;
  }
  // Raised on failure too, so each begin event has its end event.
  cycleRaiseEvent(context, kEventHandlerEnd);
  return result;
}

HostChannel* hostFindChannel(CycleContext* context, uint16_t channel) {
  HostChannel* node = context->channels;
  while (node && node->number < channel) node = node->next;
  // The walk stops at the first number not below the one sought, which may be a larger one, hence
  // the equality test.
  return node && node->number == channel ? node : nullptr;
}

int hostAddListener(CycleContext* context, uint16_t channel, HostListenerFn pofFn, intptr_t pofValue,
                    HostListenerFn pcfFn, intptr_t pcfValue) {
  std::lock_guard<std::recursive_mutex> guard(hostDispatchLock());
  HostChannel* node = hostFindChannel(context, channel);
  // The channel must be created first; a listener does not create it.
  if (!node || (!pofFn && !pcfFn)) return 0;
  HostListener* listener = static_cast<HostListener*>(memAllocZero(sizeof(HostListener)));
  if (!listener) return 0;
  listener->pofFn = pofFn;
  listener->pofValue = pofValue;
  listener->pcfFn = pcfFn;
  listener->pcfValue = pcfValue;
  // Appending at the tail makes listeners run in the order they were added.
  HostListener** link = &node->listeners;
  while (*link) link = &(*link)->next;
  *link = listener;
  return 1;
}

void hostFreeChannels(CycleContext* context) {
  std::lock_guard<std::recursive_mutex> guard(hostDispatchLock());
  HostChannel* node = context->channels;
  while (node) {
    HostListener* listener = node->listeners;
    while (listener) {
      // The link is read before the node holding it is freed.
      HostListener* next = listener->next;
      memFree(listener);
      listener = next;
    }
    HostChannel* next = node->next;
    memFree(node);
    node = next;
  }
  // Leaves an empty list, so later lookups find nothing and a second call does nothing.
  context->channels = nullptr;
}

int hostDispatch(CycleContext* context, uint16_t channel, const HostRecord* record) {
  if (!context) return 0;
  std::lock_guard<std::recursive_mutex> guard(hostDispatchLock());
  FILE* recording = nullptr;
  coreGetRedFile(context, &recording);
  if (recording) {
    writeRecording(recording, channel, record);
    // Recording bypasses handlers and listeners and leaves firstRecordPending set.
    return 1;
  }
  if (context->firstRecordPending == 1) {
    // Cleared before the event, so a record sent from the hook does not raise it again.
    context->firstRecordPending = 0;
    cycleRaiseEvent(context, kEventFirstRecord);
  }
  // Looked up after the event, so channels and listeners added by its hook already apply to this
  // record.
  HostChannel* node = hostFindChannel(context, channel);
  if (!node || node->enabled != 1) return 0;
  const bool pcf = context->pcfMode != 0;
  HostHandler handler = pcf ? node->pcfHandler : node->pofHandler;
  if (!handler) return 0;  // no handler for the mode: no listener either
  // The handler runs before the listeners and gets the record unturned; its result alone is
  // returned.
  const int result = handler(context, record);
  if (!pcf) {
    int technology = 1;
    int exception = 0;
    coreGetTechnology(context, &technology);
    coreGetTurnMapException(context, &exception);
    // Turning needs technology 2, the path channel, a record and no exception set. PCF listeners
    // get the original record.
    const bool turn = technology == 2 && channel == kChanPath && record && exception == 0;
    HostRecord turned;
    if (turn) hostTurnMapRecord(&turned, record);
    for (HostListener* l = node->listeners; l; l = l->next)
      if (l->pofFn) l->pofFn(context, turn ? &turned : record, l->pofValue);
  } else {
    for (HostListener* l = node->listeners; l; l = l->next)
      if (l->pcfFn) l->pcfFn(context, record, l->pcfValue);
  }
  return result;
}

HostRecord* hostTurnMapRecord(HostRecord* out, const HostRecord* record) {
  // out must be a different record: the steps below read the source after out has been partly
  // overwritten.
  std::memcpy(out->bytes, record->bytes, kHostRecordSize);
  const int32_t type = recType(*record);
  if (type == kRecRapid || type == kRecFeed) {
    // The axes rotate: X takes Y, Y takes Z and Z takes X. A move with only Z set to 10 becomes
    // one with only Y set to 10.
    recSetInt(*out, rec::kMoveSetX, recInt(*record, rec::kMoveSetY));
    recSetInt(*out, rec::kMoveSetY, recInt(*record, rec::kMoveSetZ));
    recSetInt(*out, rec::kMoveSetZ, recInt(*record, rec::kMoveSetX));
    // A value moves only when its source flag is 1; otherwise out keeps what the full copy put
    // there.
    if (recInt(*record, rec::kMoveSetY) == 1) recSetDouble(*out, rec::kMoveX, recDouble(*record, rec::kMoveY));
    if (recInt(*record, rec::kMoveSetZ) == 1) recSetDouble(*out, rec::kMoveY, recDouble(*record, rec::kMoveZ));
    if (recInt(*record, rec::kMoveSetX) == 1) recSetDouble(*out, rec::kMoveZ, recDouble(*record, rec::kMoveX));
    // I, J and K are not rotated but fixed at 0, 0, 1 with their set flags off.
    recSetInt(*out, rec::kMoveSetI, 0);
    recSetInt(*out, rec::kMoveSetJ, 0);
    recSetInt(*out, rec::kMoveSetK, 0);
    recSetDouble(*out, rec::kMoveI, 0.0);
    recSetDouble(*out, rec::kMoveJ, 0.0);
    recSetDouble(*out, rec::kMoveK, 1.0);
    return out;
  }
  for (const TurnRule& rule : kTurnRules) {
    for (int t = 0; t < 2; ++t) {
      // The type tested is the one read from the source, and the first match returns, so a renamed
      // record is not mapped a second time.
      if (rule.types[t] != type) continue;
      for (int k = 0; k < rule.count; ++k)
        recSetDouble(*out, rule.copies[k].to, recDouble(*record, rule.copies[k].from));
      recSetInt(*out, rec::kType, rule.renamed[t]);
      return out;
    }
  }
  // A type without a rule comes back as a plain copy.
  return out;
}
