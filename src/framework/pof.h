// The POF output: the core's stream, the layer-line writers and the channel
// handlers that hand records to the core library.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/host_channels.h"

struct CycleContext;

// Makes `stream` the core's stream when it refers to a regular file (1);
// otherwise standard output becomes the core's stream (0).
int pofSetStream(CycleContext* context, FILE* stream);
// The core's stream, standard output when there is none.
FILE* pofGetStream(CycleContext* context);
// The end of a run's output (records 102 and 104, or a failed run): frees the
// tool contours and closes the POF file, leaving the core without a stream.
void pofEndOutput(CycleContext* context);
// Prints the text with "%s" (the text writer handed to the core).
void pofWriteText(FILE* stream, const char* text);

// Channel 0: opens the POF file on record 103 and loads the tool contours,
// passes the record to the core, and on records 102 and 104 frees the tool
// contours and closes the POF file. 0 for record 102, else 1 when the core
// wrote the record.
int hostForward0(CycleContext* context, const HostRecord* record);
// The other forwarding handlers: the record to the core on their channel.
int hostForward1(CycleContext* context, const HostRecord* record);
int hostForward2(CycleContext* context, const HostRecord* record);
int hostForward10(CycleContext* context, const HostRecord* record);
int hostForward11(CycleContext* context, const HostRecord* record);
int hostForward12(CycleContext* context, const HostRecord* record);
int hostForward20(CycleContext* context, const HostRecord* record);
int hostForward31(CycleContext* context, const HostRecord* record);
int hostForward32(CycleContext* context, const HostRecord* record);
int hostForward35(CycleContext* context, const HostRecord* record);
int hostForward36(CycleContext* context, const HostRecord* record);
// The forwarding handler of a channel (0, 1, 2, 10, 11, 12, 20, 31, 32, 35,
// 36), null for any other.
HostHandler hostForwardFor(uint16_t channel);

// Separator lines "3: ---" .. "6: ---" of channels 3 to 6.
int pofWriteSeparator3(CycleContext* context, const HostRecord* record);
int pofWriteSeparator4(CycleContext* context, const HostRecord* record);
int pofWriteSeparator5(CycleContext* context, const HostRecord* record);
int pofWriteSeparator6(CycleContext* context, const HostRecord* record);
// Channel 30: the drill point line of a record 3104; other records are ignored.
int pofWriteDrillPoint(CycleContext* context, const HostRecord* record);
