// The channel list of a cycle context, its listeners and the record dispatch.
#pragma once

#include <cstdint>
#include <mutex>

#include "framework/host_records.h"

struct CycleContext;

// A channel handler receives every record sent on its channel.
using HostHandler = int (*)(CycleContext* context, const HostRecord* record);
// A listener function: fn(context, record, value).
using HostListenerFn = int (*)(CycleContext* context, const HostRecord* record, intptr_t value);

struct HostListener {
  HostListenerFn pofFn;
  intptr_t pofValue;
  HostListenerFn pcfFn;
  intptr_t pcfValue;
  HostListener* next;
};

// Node of the context's channel list, kept sorted by number (one per number).
struct HostChannel {
  uint16_t number;
  int32_t enabled;  // the channel dispatches only when this is exactly 1
  HostHandler pofHandler;
  HostHandler pcfHandler;
  HostListener* listeners;
  HostChannel* next;
};

// Creates the channel or changes its handlers and enabled flag (its listeners
// stay); events 131 / 139 frame the change. 1, or 0 when no node can be made.
int hostSetChannelHandler(CycleContext* context, uint16_t channel, HostHandler pofHandler, HostHandler pcfHandler,
                          int enabled);
// Appends a listener to an existing channel; 0 when the channel does not
// exist, both functions are null, or no node can be made.
int hostAddListener(CycleContext* context, uint16_t channel, HostListenerFn pofFn, intptr_t pofValue,
                    HostListenerFn pcfFn, intptr_t pcfValue);
void hostFreeChannels(CycleContext* context);
HostChannel* hostFindChannel(CycleContext* context, uint16_t channel);

// Sends a record: to the core's recording stream when it names one (1), else
// event 312 before the first record of a run, the handler of the output mode
// (its result is returned; 0 for a missing or disabled channel or handler),
// then the listeners.
int hostDispatch(CycleContext* context, uint16_t channel, const HostRecord* record);
// The turning copy of a path record.
HostRecord* hostTurnMapRecord(HostRecord* out, const HostRecord* record);

// The one lock around all record dispatch (handlers, core output, host
// callbacks): messages come from parallel loops.
std::recursive_mutex& hostDispatchLock();

// The PCF-mode handler of every channel, and the handler of channels whose
// records are dropped: returns 1.
int stubReturnOne(CycleContext* context, const HostRecord* record);
