/*
 * Bridges the output channels to the function pairs supplied by the host. On the first-record
 * event hostAttachListeners registers one relay per table row, with the address of the
 * HostCallbacks structure as the listener value. When a record arrives, the relay turns that value
 * back into a pointer and calls its pair through relayTo. Only the address is stored, so the
 * structure must outlive the listeners.
 */
#include "framework/host_listeners.h"

#include "framework/cycle_context.h"
#include "framework/host_channels.h"

namespace {

// Calls callback pair `index` (0, 1, 2) with the channel as code: 1 when there
// is nothing to call, else 0 when the host did not accept the record.
int relayTo(CycleContext* context, const HostRecord* record, intptr_t value, int index, int code) {
  const HostCallbacks* callbacks = reinterpret_cast<const HostCallbacks*>(value);
  // A missing function counts as accepted, so in hostRelay0 an empty pair leaves the result to the
  // other one.
  if (!callbacks || !callbacks->pair[index].function) return 1;
  return callbacks->pair[index].function(context, code, record, callbacks->pair[index].value) == 0 ? 0 : 1;
}

struct RelayEntry {
  uint16_t channel;
  HostListenerFn relay;
};

// Each relay reports a fixed code, so a row must pair a channel with the relay of the same number.
const RelayEntry kRelays[] = {
    {0, hostRelay0},   {1, hostRelay1},   {2, hostRelay2},   {3, hostRelay3},
    {10, hostRelay10}, {11, hostRelay11}, {12, hostRelay12}, {31, hostRelay31},
    {35, hostRelay35}, {40, hostRelay40}, {41, hostRelay41}, {42, hostRelay42},
};

}  // namespace

void hostAttachListeners(CycleContext* context, int event, HostCallbacks* callbacks) {
  if (event != kEventFirstRecord || !callbacks) return;
  if (!callbacks->pair[0].function && !callbacks->pair[1].function && !callbacks->pair[2].function) return;
  for (const RelayEntry& entry : kRelays)
    hostAddListener(context, entry.channel, entry.relay, reinterpret_cast<intptr_t>(callbacks), nullptr, 0);
}

int hostRelay0(CycleContext* context, const HostRecord* record, intptr_t callbacks) {
  // Both calls run before the results are combined; a direct && would skip the second pair once
  // the first returned 0.
  const int first = relayTo(context, record, callbacks, 0, 0);
  const int second = relayTo(context, record, callbacks, 1, 0);
  return first && second ? 1 : 0;
}
// The last two arguments are pair index, then channel code; swapped they still compile, but index
// past the three pairs.
int hostRelay1(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 1, 1); }
int hostRelay2(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 1, 2); }
int hostRelay3(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 2, 3); }
int hostRelay10(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 10); }
int hostRelay11(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 11); }
int hostRelay12(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 12); }
int hostRelay31(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 31); }
int hostRelay35(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 35); }
int hostRelay40(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 2, 40); }
int hostRelay41(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 41); }
int hostRelay42(CycleContext* c, const HostRecord* r, intptr_t v) { return relayTo(c, r, v, 0, 42); }
