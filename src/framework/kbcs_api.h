// The module's host interface: the four exported functions and the record of
// host callbacks. This is all a host needs to load and drive the module; the
// cycle context stays opaque to it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CycleContext CycleContext;

// Size of one host record (the wire format between module, core library and host).
#define KB_HOST_RECORD_SIZE 784

// A host function receives every record of the channels relayed to it:
// fn(context, code, record, value); code is the channel number, record points to
// KB_HOST_RECORD_SIZE bytes valid for the call only. 0 means "not accepted".
typedef int (*HostCallbackFn)(CycleContext* context, int code, const void* record, intptr_t value);

typedef struct HostCallbackPair {
  HostCallbackFn function;
  intptr_t value;
} HostCallbackPair;

// Three pairs: the first receives channels 0, 10, 11, 12, 31, 35, 41, 42; the
// second 0, 1, 2; the third 3 and 40.
typedef struct HostCallbacks {
  HostCallbackPair pair[3];
} HostCallbacks;

// Signals a host may store while a run is in progress; both stop the run.
#define KB_SIGNAL_STOP 100
#define KB_SIGNAL_STOP_END 104
// Status of the last run (kbCSgetSignal).
#define KB_STATUS_OK 0
#define KB_STATUS_ERROR 1
#define KB_STATUS_STOPPED 100

// The module's own cycle context (the same pointer on every call).
CycleContext* kbCSgetCycle(void);
// Runs the cycle once; 1 when the run's preparation succeeded, 0 when it was
// refused or failed. A null context means the module's own.
int kbCSexecCycle(CycleContext* context, int argc, const char* const* argv, HostCallbacks* callbacks);
// Stores a signal (100 or 104 stop a run in progress); returns the previous one.
int kbCSsetSignal(CycleContext* context, int value);
// Status of the last run: 0 ok, 1 error, 100 stopped.
int kbCSgetSignal(CycleContext* context);

typedef CycleContext* (*KbCSgetCycleFn)(void);
typedef int (*KbCSexecCycleFn)(CycleContext*, int, const char* const*, HostCallbacks*);
typedef int (*KbCSsetSignalFn)(CycleContext*, int);
typedef int (*KbCSgetSignalFn)(CycleContext*);

#ifdef __cplusplus
}
#endif
