// The four functions the host sees.
#include <exception>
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

KB_EXPORT CycleContext* kbCSgetCycle(void) {
  try {
    return ownContext();
  } catch (...) {
    return nullptr;
  }
}

namespace {

// The run's entry on the callback stack and the context's in-progress mark,
// given back on every way out of a run, an exception included.
class RunSlot {
 public:
  RunSlot(ExportState& state, CycleContext* context) : state_(state), context_(context) {}
  ~RunSlot() {
    {
      std::lock_guard<std::mutex> guard(state_.lock);
      state_.stack[--state_.count] = nullptr;
    }
    context_->runInProgress.store(0);
  }
  RunSlot(const RunSlot&) = delete;
  RunSlot& operator=(const RunSlot&) = delete;

 private:
  ExportState& state_;
  CycleContext* context_;
};

int execCycle(CycleContext* context, int argc, const char* const* argv, HostCallbacks* callbacks) {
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
  RunSlot slot(s, context);
  try {
    if (outermost) runResetAll();
    const uint16_t count = argc > 0 && argv ? static_cast<uint16_t>(argc) : 0;
    if (!cycleExecPrepare(context, argv, count, 0)) return 0;
    context->eventHook = hostAttachListeners;
    context->hostCallbacks = callbacks;
    cycleExecRun(context);
    context->eventHook = nullptr;
    context->hostCallbacks = nullptr;
    return 1;
  } catch (const std::exception& e) {
    cycleAbortRun(context, e.what());
  } catch (...) {
    cycleAbortRun(context, "exception");
  }
  return 0;
}

}  // namespace

// No C++ exception crosses the exports: a run that throws ends as a failed run
// (message 2, status 1) and leaves the module able to run again.
KB_EXPORT int kbCSexecCycle(CycleContext* context, int argc, const char* const* argv, HostCallbacks* callbacks) {
  try {
    context = resolve(context);
    if (!context) return 0;
    return execCycle(context, argc, argv, callbacks);
  } catch (...) {
    return 0;
  }
}

KB_EXPORT int kbCSsetSignal(CycleContext* context, int value) {
  try {
    context = resolve(context);
  } catch (...) {
    return 1;
  }
  if (!context) return 1;
  return context->signal.exchange(value);
}

KB_EXPORT int kbCSgetSignal(CycleContext* context) {
  try {
    context = resolve(context);
  } catch (...) {
    return 1;
  }
  if (!context) return 1;
  return context->status.load();
}
