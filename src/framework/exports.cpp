// The four functions the host sees.
#include <mutex>

#include "framework/cycle_context.h"
#include "framework/cycle_run.h"
#include "framework/host_listeners.h"
#include "framework/run_reset.h"

namespace {

constexpr int kMaxOpenRuns = 8;

// The host callbacks of every kbCSexecCycle in progress.
struct ExportState {
  std::mutex lock;
  HostCallbacks* stack[kMaxOpenRuns] = {};
  int count = 0;
  CycleContext* cached = nullptr;
};
ExportState& exportState() {
  static ExportState s;
  return s;
}

// The cached context of kbCSgetCycle. Internal calls use this rather than the
// exported name, so they never bind to another copy of the module's symbols.
CycleContext* ownContext() {
  ExportState& s = exportState();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.cached) s.cached = cycleGetGlobal();
  return s.cached;
}

CycleContext* resolve(CycleContext* context) { return context ? context : ownContext(); }

}  // namespace

#define KB_EXPORT extern "C" __attribute__((visibility("default")))

KB_EXPORT CycleContext* kbCSgetCycle(void) { return ownContext(); }

KB_EXPORT int kbCSexecCycle(CycleContext* context, int argc, const char* const* argv, HostCallbacks* callbacks) {
  context = resolve(context);
  if (!context) return 0;
  ExportState& s = exportState();
  bool outermost;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.count >= kMaxOpenRuns) return 0;
    // A run on a context that is already running would share and free the
    // outer run's state: it is refused without touching anything.
    if (context->runInProgress.exchange(1)) return 0;
    outermost = s.count == 0;
    s.stack[s.count++] = callbacks;
  }
  if (outermost) runResetAll();

  const uint16_t count = argc > 0 && argv ? static_cast<uint16_t>(argc) : 0;
  int result = 0;
  if (cycleExecPrepare(context, argv, count, 0)) {
    context->eventHook = hostAttachListeners;
    context->hostCallbacks = callbacks;
    cycleExecRun(context);
    context->eventHook = nullptr;
    context->hostCallbacks = nullptr;
    result = 1;
  }

  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.stack[--s.count] = nullptr;
  }
  context->runInProgress.store(0);
  return result;
}

KB_EXPORT int kbCSsetSignal(CycleContext* context, int value) {
  context = resolve(context);
  if (!context) return 1;
  return context->signal.exchange(value);
}

KB_EXPORT int kbCSgetSignal(CycleContext* context) {
  context = resolve(context);
  if (!context) return 1;
  return context->status.load();
}
