#include "framework/host_records.h"

// Channels and records are not built yet: nothing is sent.
int hostSendError(CycleContext* /*context*/, const char* /*text*/) { return 0; }
