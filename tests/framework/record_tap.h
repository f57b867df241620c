// A test context whose channels record every record they dispatch as a
// decoded line "<channel>: <record text>", in dispatch order.
#pragma once

#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "framework/cycle_context.h"
#include "framework/host_channels.h"
#include "hostsim/hostsim.h"

namespace fwtest {

// The listeners hold raw pointers to this object and its slots, so it can be neither copied nor
// moved. The lock lets records arrive from several threads while a test collects them.
class RecordTap {
 public:
  explicit RecordTap(std::initializer_list<uint16_t> channels = {0, 1, 2, 10, 11, 12, 31, 32, 36, 41, 42}) {
    context.firstRecordPending = 0;
    for (uint16_t channel : channels) {
      hostSetChannelHandler(&context, channel, stubReturnOne, stubReturnOne, 1);
      // The slot's address is handed to the listener and must stay fixed while more slots are
      // added. A deque's push_back leaves its elements in place, whereas a growing vector would
      // move them.
      slots_.push_back({this, channel});
      const intptr_t value = reinterpret_cast<intptr_t>(&slots_.back());
      hostAddListener(&context, channel, onRecord, value, onRecord, value);
    }
  }
  // The destructor body runs before the members are destroyed, so the channels go while the slots
  // their listeners point to still exist.
  ~RecordTap() { hostFreeChannels(&context); }
  RecordTap(const RecordTap&) = delete;
  RecordTap& operator=(const RecordTap&) = delete;

  // Empties the list by the swap, so the next call returns only later lines; records() copies and
  // keeps the whole history.
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  std::vector<HostRecord> records() {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }

  CycleContext context;

 private:
  struct Slot {
    RecordTap* tap;
    uint16_t channel;
  };
  static int onRecord(CycleContext*, const HostRecord* record, intptr_t value) {
    const Slot* slot = reinterpret_cast<const Slot*>(value);
    std::lock_guard<std::mutex> guard(slot->tap->lock_);
    slot->tap->lines_.push_back(hostsim::decodeLine(slot->channel, record->bytes));
    slot->tap->records_.push_back(*record);
    return 1;
  }
  std::deque<Slot> slots_;
  std::mutex lock_;
  std::vector<std::string> lines_;
  std::vector<HostRecord> records_;
};

}  // namespace fwtest
