/*
 * Loads a shared module through dlopen and resolves its four kbCS entry points, and records the
 * calls that come back through three callback slots. Each slot's static function recovers the
 * recorder from the integer passed with the callback, and all three feed one mutex-guarded list
 * that can be copied, filtered or printed as text. Separate readers take channel-tagged records
 * from a stream.
 */
#include "hostsim/hostsim.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstring>

#include "platform/core/core_api.h"
#include "platform/core/record_text.h"

namespace hostsim {

bool ModuleApi::load(const std::string& path) {
  unload();
  char resolved[PATH_MAX];
  // The absolute path keeps dlopen from searching the library directories and gives coreEntry a
  // directory to work from.
  if (!realpath(path.c_str(), resolved)) {
    error_ = "cannot find " + path;
    return false;
  }
  path_ = resolved;
  handle_ = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "cannot load " + path;
    return false;
  }
  getCycle = reinterpret_cast<KbCSgetCycleFn>(dlsym(handle_, "kbCSgetCycle"));
  execCycle = reinterpret_cast<KbCSexecCycleFn>(dlsym(handle_, "kbCSexecCycle"));
  setSignal = reinterpret_cast<KbCSsetSignalFn>(dlsym(handle_, "kbCSsetSignal"));
  getSignal = reinterpret_cast<KbCSgetSignalFn>(dlsym(handle_, "kbCSgetSignal"));
  if (!getCycle || !execCycle || !setSignal || !getSignal) {
    error_ = std::string(resolved) + " does not export the four kbCS functions";
    unload();
    return false;
  }
  return true;
}

void* ModuleApi::coreEntry(const char* name) {
  // For /opt/a/mod.so the core is looked up in /opt/a/. A failed lookup leaves core_ null, so the
  // next call tries again.
  if (!core_ && !path_.empty()) {
    // Only a core that the module has loaded already: never a second copy.
    const std::string core = path_.substr(0, path_.find_last_of('/') + 1) + KB_CORE_LIBRARY_NAME;
    // RTLD_NOLOAD still adds a reference when it succeeds, which releaseCore gives back.
    core_ = dlopen(core.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  }
  return core_ ? dlsym(core_, name) : nullptr;
}

void ModuleApi::releaseCore() {
  if (core_) dlclose(core_);
  core_ = nullptr;
}

void ModuleApi::unload() {
  releaseCore();
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
  getCycle = nullptr;
  execCycle = nullptr;
  setSignal = nullptr;
  getSignal = nullptr;
  path_.clear();
}

// The slots hold this object's address, so the recorder must stay in place while a module can
// still call them.
Recorder::Recorder() {
  const intptr_t self = reinterpret_cast<intptr_t>(this);
  callbacks_.pair[0] = {onPair0, self};
  callbacks_.pair[1] = {onPair1, self};
  callbacks_.pair[2] = {onPair2, self};
}

void Recorder::setSink(std::function<void(int, const RecordBytes&)> sink) {
  std::lock_guard<std::mutex> guard(lock_);
  sink_ = std::move(sink);
}

int Recorder::onPair0(CycleContext*, int code, const void* record, intptr_t value) {
  return reinterpret_cast<Recorder*>(value)->record(0, code, record, value);
}
int Recorder::onPair1(CycleContext*, int code, const void* record, intptr_t value) {
  return reinterpret_cast<Recorder*>(value)->record(1, code, record, value);
}
int Recorder::onPair2(CycleContext*, int code, const void* record, intptr_t value) {
  return reinterpret_cast<Recorder*>(value)->record(2, code, record, value);
}

// A non-null record must have call.record.size() readable bytes; a null one is stored as zeros.
// Pair 1 with code 0 is stored but not passed to the sink. The sink runs with lock_ held, so it
// must not call back into this recorder's locking methods.
int Recorder::record(int pair, int code, const void* record, intptr_t value) {
  RecordedCall call{pair, code, value, {}};
  if (record) std::memcpy(call.record.data(), record, call.record.size());
  std::lock_guard<std::mutex> guard(lock_);
  calls_.push_back(call);
  if (sink_ && !(pair == 1 && code == 0)) sink_(code, call.record);
  return result_;
}

std::vector<RecordedCall> Recorder::calls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return calls_;
}

std::vector<RecordedCall> Recorder::records() const {
  std::vector<RecordedCall> out;
  // calls() returns a copy, so the filtering runs without the lock.
  for (const RecordedCall& call : calls())
    if (!(call.pair == 1 && call.code == 0)) out.push_back(call);
  return out;
}

std::vector<std::string> Recorder::lines(int decimals) const {
  std::vector<std::string> out;
  for (const RecordedCall& call : records()) out.push_back(decodeLine(call.code, call.record.data(), decimals));
  return out;
}

void Recorder::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  calls_.clear();
}

std::string decodeLine(int code, const unsigned char* record, int decimals) {
  return std::to_string(code) + ": " + recordText(record, decimals);
}

// Each entry is a two-byte channel, low byte first (0x34 0x12 gives 0x1234), then the record.
// Reading no header byte gives End; a partial header or record gives Truncated, with *channel
// untouched.
RecordingEntry readRecordingEntry(FILE* stream, uint16_t* channel, RecordBytes* record) {
  unsigned char head[2];
  const size_t got = std::fread(head, 1, sizeof head, stream);
  if (got == 0) return RecordingEntry::End;
  if (got != sizeof head) return RecordingEntry::Truncated;
  if (std::fread(record->data(), 1, record->size(), stream) != record->size()) return RecordingEntry::Truncated;
  *channel = static_cast<uint16_t>(head[0] | (head[1] << 8));
  return RecordingEntry::Record;
}

bool readRecording(FILE* stream, uint16_t* channel, RecordBytes* record) {
  return readRecordingEntry(stream, channel, record) == RecordingEntry::Record;
}

}  // namespace hostsim
