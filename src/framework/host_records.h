// Host records and their emitters.
#pragma once

struct CycleContext;

// Sends `text` as an error record (type 101) on channel 0 of `context`.
int hostSendError(CycleContext* context, const char* text);
