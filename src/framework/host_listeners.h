// The event hook that attaches the host's callbacks to the output channels,
// and the relays that pass records to the host.
#pragma once

#include <cstdint>

#include "framework/kbcs_api.h"

struct HostRecord;

// Acts on event 312 only: appends the relays as POF-mode listeners of the
// channels 0, 1, 2, 3, 10, 11, 12, 31, 35, 40, 41, 42 (those that exist).
void hostAttachListeners(CycleContext* context, int event, HostCallbacks* callbacks);

int hostRelay0(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay1(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay2(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay3(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay10(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay11(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay12(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay31(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay35(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay40(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay41(CycleContext* context, const HostRecord* record, intptr_t callbacks);
int hostRelay42(CycleContext* context, const HostRecord* record, intptr_t callbacks);
