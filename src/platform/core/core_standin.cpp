// Our stand-in for the host's cycle-core library. It offers every entry point
// the module calls, keeps its state per cycle context, and writes one layer
// line per record ("<channel>: <record text>") to the context's stream, or to
// standard output when none is set. It never closes a stream it was given.
//
// For tests the environment chooses what a real host would configure:
//   KB_CORE_TECHNOLOGY      technology answered by GetTechnology (default 1)
//   KB_CORE_TURN_EXCEPTION  answer of GetTurnMapException (default 0)
//   KB_CORE_RECORDING       a file the records are appended to instead of
//                           being dispatched (opened by OpenCore, closed by CloseCore)
//   KB_CORE_TRACE           a file that gets one line per call of OpenCore,
//                           CloseCore, SetDLLPath, SetRelease and SetDtoSPrecision
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/core/core_api.h"
#include "platform/core/record_text.h"

namespace {

struct CoreContextState {
  FILE* stream = nullptr;  // set by SetFP; never closed here
  FILE* recording = nullptr;  // opened and closed here
  std::string release;
  std::string dllPath;
  int decimals = 6;
  int technology = 1;
  int turnException = 0;
  int additional = 0;
};

struct CoreStandIn {
  std::mutex lock;
  std::map<CycleContext*, CoreContextState> contexts;
};
CoreStandIn& standIn() {
  static CoreStandIn s;
  return s;
}

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atoi(v) : fallback;
}

void trace(const std::string& line) {
  const char* file = std::getenv("KB_CORE_TRACE");
  if (!file || !*file) return;
  if (FILE* f = std::fopen(file, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

#define KB_CORE_EXPORT extern "C" __attribute__((visibility("default")))

KB_CORE_EXPORT int OpenCore(CycleContext* context) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  CoreContextState& s = standIn().contexts[context];
  s = CoreContextState{};
  s.technology = envInt("KB_CORE_TECHNOLOGY", 1);
  s.turnException = envInt("KB_CORE_TURN_EXCEPTION", 0);
  const char* recording = std::getenv("KB_CORE_RECORDING");
  if (recording && *recording) s.recording = std::fopen(recording, "ab");
  trace("OpenCore");
  return 1;
}

KB_CORE_EXPORT int CloseCore(CycleContext* context) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  trace("CloseCore");
  auto it = standIn().contexts.find(context);
  if (it == standIn().contexts.end()) return 0;
  if (it->second.recording) std::fclose(it->second.recording);
  standIn().contexts.erase(it);
  return 1;
}

KB_CORE_EXPORT int SetDLLPath(CycleContext* context, const char* directory) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  standIn().contexts[context].dllPath = directory ? directory : "";
  trace(std::string("SetDLLPath ") + (directory ? directory : ""));
  return 1;
}

KB_CORE_EXPORT int ActivateAdditionalFunctions(CycleContext* context, int on) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  standIn().contexts[context].additional = on;
  return 1;
}

KB_CORE_EXPORT int SetRelease(CycleContext* context, const char* release) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  standIn().contexts[context].release = release ? release : "";
  trace(std::string("SetRelease ") + (release ? release : ""));
  return 1;
}

KB_CORE_EXPORT int SetDtoSPrecision(CycleContext* context, int16_t decimals) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  standIn().contexts[context].decimals = decimals < 1 ? 1 : decimals > 8 ? 8 : decimals;
  trace("SetDtoSPrecision " + std::to_string(decimals));
  return 1;
}

KB_CORE_EXPORT int LayerOutput(int channel, int /*zero*/, CycleContext* context, const void* record,
                               CoreTextWriter writer, CoreDispatcher /*dispatcher*/) {
  if (!record) return 1;
  FILE* stream;
  int decimals;
  {
    std::lock_guard<std::mutex> guard(standIn().lock);
    CoreContextState& s = standIn().contexts[context];
    stream = s.stream ? s.stream : stdout;
    decimals = s.decimals;
  }
  const std::string line =
      std::to_string(channel) + ": " + recordText(static_cast<const unsigned char*>(record), decimals) + "\n";
  if (writer)
    writer(stream, line.c_str());
  else
    std::fputs(line.c_str(), stream);
  std::fflush(stream);
  return 0;
}

KB_CORE_EXPORT int SetFP(CycleContext* context, FILE* stream) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  standIn().contexts[context].stream = stream;
  return 1;
}

KB_CORE_EXPORT int GetFP(CycleContext* context, FILE** stream) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  *stream = standIn().contexts[context].stream;
  return 1;
}

KB_CORE_EXPORT int GetRedFile(CycleContext* context, FILE** stream) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  *stream = standIn().contexts[context].recording;
  return 1;
}

#ifndef KB_CORE_WITHOUT_TECHNOLOGY
KB_CORE_EXPORT int GetTechnology(CycleContext* context, int* technology) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  *technology = standIn().contexts[context].technology;
  return 1;
}
#endif

KB_CORE_EXPORT int GetTurnMapException(CycleContext* context, int* exception) {
  std::lock_guard<std::mutex> guard(standIn().lock);
  *exception = standIn().contexts[context].turnException;
  return 1;
}
