// A host's side of the module: loading it by path, recording every callback
// and decoding records into readable lines.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "framework/kbcs_api.h"

namespace hostsim {

using RecordBytes = std::array<unsigned char, KB_HOST_RECORD_SIZE>;

// The four exports of a loaded module.
class ModuleApi {
 public:
  ModuleApi() = default;
  ~ModuleApi() { unload(); }
  ModuleApi(const ModuleApi&) = delete;
  ModuleApi& operator=(const ModuleApi&) = delete;

  // Loads the library at `path` (made absolute first); false with error() set.
  bool load(const std::string& path);
  void unload();
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The library's absolute path, as loaded.
  const std::string& path() const { return path_; }

  // An entry point of the core library that the module loaded beside itself
  // (while a run holds it), for a host that asks the core about the run: null
  // when no such core is loaded or it lacks the entry. The core stays
  // referenced until releaseCore() or unload().
  void* coreEntry(const char* name);
  void releaseCore();

  KbCSgetCycleFn getCycle = nullptr;
  KbCSexecCycleFn execCycle = nullptr;
  KbCSsetSignalFn setSignal = nullptr;
  KbCSgetSignalFn getSignal = nullptr;

 private:
  void* handle_ = nullptr;
  void* core_ = nullptr;
  std::string path_;
  std::string error_;
};

// One callback as the host received it.
struct RecordedCall {
  int pair;  // 0, 1, 2: which callback pair was called
  int code;  // the channel
  intptr_t value;
  RecordBytes record;
};

// Records every callback of the three pairs. Thread-safe.
class Recorder {
 public:
  Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  HostCallbacks* callbacks() { return &callbacks_; }
  // The result every callback returns (1: accepted).
  void setResult(int result) { result_ = result; }
  // Called for every record once (channel 0 reaches the host through two pairs;
  // only its first delivery counts as a record).
  void setSink(std::function<void(int code, const RecordBytes& record)> sink);

  std::vector<RecordedCall> calls() const;
  // One entry per record: the calls without the second delivery of channel 0.
  std::vector<RecordedCall> records() const;
  // records() as decoded lines "<code>: <record text>".
  std::vector<std::string> lines(int decimals = 8) const;
  void clear();

 private:
  static int onPair0(CycleContext*, int, const void*, intptr_t);
  static int onPair1(CycleContext*, int, const void*, intptr_t);
  static int onPair2(CycleContext*, int, const void*, intptr_t);
  int record(int pair, int code, const void* record, intptr_t value);

  HostCallbacks callbacks_{};
  mutable std::mutex lock_;
  std::vector<RecordedCall> calls_;
  std::function<void(int, const RecordBytes&)> sink_;
  int result_ = 1;
};

// "<code>: <record text>" of one record.
std::string decodeLine(int code, const unsigned char* record, int decimals = 8);

// Reads the next entry of a recording file (2-byte channel, 784-byte record).
enum class RecordingEntry { Record, End, Truncated };
RecordingEntry readRecordingEntry(FILE* stream, uint16_t* channel, RecordBytes* record);
// The same; false at the end of the file and on a truncated entry.
bool readRecording(FILE* stream, uint16_t* channel, RecordBytes* record);

}  // namespace hostsim
