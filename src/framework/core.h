// Binding of the host's cycle-core library: one library per process, shared by
// the contexts bound to it, loaded from the module's own directory.
#pragma once

#include <cstdint>
#include <cstdio>

struct CycleContext;

// Results of a core call besides the entry point's own value.
constexpr int kCoreNoEntry = -3;
constexpr int kCoreUnbound = -6;

// Binds the context (loading the library when none is loaded), calls OpenCore
// and SetDLLPath. The result of OpenCore, 0 when nothing was opened.
int coreLoad(CycleContext* context);
// CloseCore, then releases the context's binding (the library is freed when no
// context uses it). The result of CloseCore, -3 or -6.
int coreClose(CycleContext* context);

int coreActivateAdditionalFunctions(CycleContext* context);
int coreSetRelease(CycleContext* context, const char* release);
int coreSetDtoSPrecision(CycleContext* context, int16_t decimals);
// Hands a record to the core's layer output (0: written).
int coreLayerOutput(CycleContext* context, int channel, const void* record);
int coreSetFP(CycleContext* context, FILE* stream);
// The out values keep their presets (null, null, 1, 0) when the core does not answer.
int coreGetFP(CycleContext* context, FILE** stream);
int coreGetRedFile(CycleContext* context, FILE** stream);
int coreGetTechnology(CycleContext* context, int* technology);
int coreGetTurnMapException(CycleContext* context, int* exception);

// Number of contexts bound to the loaded library (0 when none is loaded).
int coreUseCount();

// Test seam: load the core library from `directory` (absolute, ending in '/')
// instead of the module's directory; null restores the module's directory.
void coreSetDirectoryForTest(const char* directory);
// Test seam: the library file name in that directory; null restores the default.
void coreSetLibraryNameForTest(const char* name);
