// Entry points of the host's cycle-core library as the module calls them. The
// library formats the output layers and keeps the output stream; the module
// loads it from its own directory and looks every entry point up by name.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CycleContext CycleContext;

// File name of the core library in the module's directory.
#define KB_CORE_LIBRARY_NAME "libkbCoreW32.so"

// Writer for layer text that the core hands back to the module.
typedef void (*CoreTextWriter)(FILE* stream, const char* text);
// Dispatcher through which the core may send records itself.
typedef int (*CoreDispatcher)(CycleContext* context, uint16_t channel, const void* record);

typedef int (*CoreOpenCoreFn)(CycleContext* context);
typedef int (*CoreCloseCoreFn)(CycleContext* context);
typedef int (*CoreSetDLLPathFn)(CycleContext* context, const char* directory);
typedef int (*CoreActivateAdditionalFunctionsFn)(CycleContext* context, int on);
typedef int (*CoreSetReleaseFn)(CycleContext* context, const char* release);
typedef int (*CoreSetDtoSPrecisionFn)(CycleContext* context, int16_t decimals);
// 0 means the record was written.
typedef int (*CoreLayerOutputFn)(int channel, int zero, CycleContext* context, const void* record,
                                 CoreTextWriter writer, CoreDispatcher dispatcher);
typedef int (*CoreSetFPFn)(CycleContext* context, FILE* stream);
typedef int (*CoreGetFPFn)(CycleContext* context, FILE** stream);
typedef int (*CoreGetRedFileFn)(CycleContext* context, FILE** stream);
typedef int (*CoreGetTechnologyFn)(CycleContext* context, int* technology);
typedef int (*CoreGetTurnMapExceptionFn)(CycleContext* context, int* exception);

#ifdef __cplusplus
}
#endif
