/*
 * Loads the core library on first demand, keeps its entry points in one process-wide table and
 * points each bound context at that table. coreLoad has to come first; the calls after it go
 * through callEntry, which turns a missing binding or entry into a result code instead of a jump
 * through null. coreClose detaches the context, and the last one out unloads the library. The lock
 * covers binding, release, the use count and the test settings, but not the calls made through
 * callEntry.
 */
#include "framework/core.h"

#include <mutex>
#include <string>

#include "framework/cycle_context.h"
#include "framework/host_channels.h"
#include "framework/module_entry.h"
#include "framework/pof.h"
#include "platform/core/core_api.h"
#include "platform/library.h"

// The bound library with its entry points, looked up once when it is loaded.
struct CoreBinding {
  void* library = nullptr;
  int useCount = 0;
  CoreOpenCoreFn openCore = nullptr;
  CoreCloseCoreFn closeCore = nullptr;
  CoreSetDLLPathFn setDllPath = nullptr;
  CoreActivateAdditionalFunctionsFn activateAdditionalFunctions = nullptr;
  CoreSetReleaseFn setRelease = nullptr;
  CoreSetDtoSPrecisionFn setDtoSPrecision = nullptr;
  CoreLayerOutputFn layerOutput = nullptr;
  CoreSetFPFn setFP = nullptr;
  CoreGetFPFn getFP = nullptr;
  CoreGetRedFileFn getRedFile = nullptr;
  CoreGetTechnologyFn getTechnology = nullptr;
  CoreGetTurnMapExceptionFn getTurnMapException = nullptr;
};

namespace {

struct CoreState {
  std::mutex lock;  // binding and release
  CoreBinding shared;
  std::string testDirectory;
  std::string testName;
};
CoreState core;

// Reads core.shared.library, so that field must be set first. A symbol that comes back null stays
// null in the table, and callEntry later reports it as -3.
template <typename Fn>
void lookUp(Fn& fn, const char* name) {
  fn = reinterpret_cast<Fn>(platformLibrarySymbol(core.shared.library, name));
}

std::string libraryDirectory() {
  return core.testDirectory.empty() ? moduleDirectoryText() : core.testDirectory;
}

// The caller holds core.lock. Directory and name are joined without a separator, so the directory
// must end in '/'. A failed open leaves core.shared as it was, and the next coreLoad tries again.
bool loadShared() {
  if (core.shared.library) return true;
  const std::string path = libraryDirectory() + (core.testName.empty() ? KB_CORE_LIBRARY_NAME : core.testName);
  void* library = platformLibraryOpen(path);
  if (!library) return false;
  core.shared = CoreBinding{};
  core.shared.library = library;
  lookUp(core.shared.openCore, "OpenCore");
  lookUp(core.shared.closeCore, "CloseCore");
  lookUp(core.shared.setDllPath, "SetDLLPath");
  lookUp(core.shared.activateAdditionalFunctions, "ActivateAdditionalFunctions");
  lookUp(core.shared.setRelease, "SetRelease");
  lookUp(core.shared.setDtoSPrecision, "SetDtoSPrecision");
  lookUp(core.shared.layerOutput, "LayerOutput");
  lookUp(core.shared.setFP, "SetFP");
  lookUp(core.shared.getFP, "GetFP");
  lookUp(core.shared.getRedFile, "GetRedFile");
  lookUp(core.shared.getTechnology, "GetTechnology");
  lookUp(core.shared.getTurnMapException, "GetTurnMapException");
  return true;
}

// Runs `call` with the entry point when the context is bound and the entry
// exists; -6 unbound, -3 without the entry.
template <typename Fn, typename Call>
int callEntry(CycleContext* context, Fn CoreBinding::*entry, Call call) {
  if (!context || !context->core) return kCoreUnbound;
  // The member pointer picks the table field and gives fn its exact type, so one template serves
  // entries with different signatures. The entry's own result is passed on unchanged.
  Fn fn = context->core->*entry;
  if (!fn) return kCoreNoEntry;
  return call(fn);
}

// Handed to the core as a callback in coreLayerOutput; it takes the record as const void* and
// restores the type that hostDispatch needs.
int dispatchRelay(CycleContext* context, uint16_t channel, const void* record) {
  return hostDispatch(context, channel, static_cast<const HostRecord*>(record));
}

}  // namespace

// Returns 0 without binding when the library cannot be opened. Once bound, the context stays bound
// whatever OpenCore returns, so coreClose is still needed to give up its use.
int coreLoad(CycleContext* context) {
  std::lock_guard<std::mutex> guard(core.lock);
  if (!context->core) {
    if (!loadShared()) return 0;
    context->core = &core.shared;
  }
  ++context->core->useCount;
  int result = 0;
  if (context->core->openCore) result = context->core->openCore(context);
  // The path text is a temporary that lives only until this call returns.
  if (context->core->setDllPath) context->core->setDllPath(context, libraryDirectory().c_str());
  return result;
}

int coreClose(CycleContext* context) {
  if (!context || !context->core) return kCoreUnbound;
  std::lock_guard<std::mutex> guard(core.lock);
  CoreBinding* binding = context->core;
  // CloseCore runs while the library is still loaded, because its code is gone after
  // platformLibraryClose. With two contexts bound, the first close takes the count from 2 to 1 and
  // keeps the library; the second reaches 0 and unloads it.
  const int result = binding->closeCore ? binding->closeCore(context) : kCoreNoEntry;
  if (binding == &core.shared && --binding->useCount <= 0) {
    platformLibraryClose(binding->library);
    // Clears the entry points, which now refer to unloaded code, and lets loadShared open the
    // library afresh.
    core.shared = CoreBinding{};
  }
  context->core = nullptr;
  return result;
}

int coreActivateAdditionalFunctions(CycleContext* context) {
  return callEntry(context, &CoreBinding::activateAdditionalFunctions, [&](auto fn) { return fn(context, 1); });
}

int coreSetRelease(CycleContext* context, const char* release) {
  return callEntry(context, &CoreBinding::setRelease, [&](auto fn) { return fn(context, release); });
}

int coreSetDtoSPrecision(CycleContext* context, int16_t decimals) {
  return callEntry(context, &CoreBinding::setDtoSPrecision, [&](auto fn) { return fn(context, decimals); });
}

int coreLayerOutput(CycleContext* context, int channel, const void* record) {
  return callEntry(context, &CoreBinding::layerOutput,
                   [&](auto fn) { return fn(channel, 0, context, record, pofWriteText, dispatchRelay); });
}

int coreSetFP(CycleContext* context, FILE* stream) {
  return callEntry(context, &CoreBinding::setFP, [&](auto fn) { return fn(context, stream); });
}

int coreGetFP(CycleContext* context, FILE** stream) {
  *stream = nullptr;
  return callEntry(context, &CoreBinding::getFP, [&](auto fn) { return fn(context, stream); });
}

int coreGetRedFile(CycleContext* context, FILE** stream) {
  *stream = nullptr;
  return callEntry(context, &CoreBinding::getRedFile, [&](auto fn) { return fn(context, stream); });
}

int coreGetTechnology(CycleContext* context, int* technology) {
  *technology = 1;
  return callEntry(context, &CoreBinding::getTechnology, [&](auto fn) { return fn(context, technology); });
}

int coreGetTurnMapException(CycleContext* context, int* exception) {
  *exception = 0;
  return callEntry(context, &CoreBinding::getTurnMapException, [&](auto fn) { return fn(context, exception); });
}

int coreUseCount() {
  std::lock_guard<std::mutex> guard(core.lock);
  return core.shared.library ? core.shared.useCount : 0;
}

// A library that is already loaded stays in use until its last context closes; the new directory
// decides the next open.
void coreSetDirectoryForTest(const char* directory) {
  std::lock_guard<std::mutex> guard(core.lock);
  core.testDirectory = directory ? directory : "";
}

void coreSetLibraryNameForTest(const char* name) {
  std::lock_guard<std::mutex> guard(core.lock);
  core.testName = name ? name : "";
}
