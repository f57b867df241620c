#include "framework/host_channels.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/core.h"
#include "framework/host_listeners.h"
#include "framework/host_send.h"
#include "framework_fixture.h"
#include "hostsim/hostsim.h"

namespace {

// The trace outlives a test because it is a function-local static. ChannelContext empties it at
// the start, and tests clear it again before the calls they want to see alone.
std::vector<std::string>& trace() {
  static std::vector<std::string> t;
  return t;
}

// The handlers return 5 and 6 so that the result of hostDispatch tells which of them ran.
int handlerA(CycleContext*, const HostRecord* r) {
  trace().push_back("handlerA " + std::to_string(recType(*r)));
  return 5;
}
int handlerB(CycleContext*, const HostRecord* r) {
  trace().push_back("handlerB " + std::to_string(recType(*r)));
  return 6;
}
// The registered value goes into the trace, so two registrations of this one function stay apart:
// values 1 and 11 give "listener1" and "listener11". Its result 0 differs from the handlers' 5 and
// 6, which shows that dispatch returns the handler's result.
int listener(CycleContext*, const HostRecord* r, intptr_t value) {
  trace().push_back("listener" + std::to_string(value) + " " + std::to_string(recType(*r)));
  return 0;
}
void hook(CycleContext*, int event, HostCallbacks*) { trace().push_back("event " + std::to_string(event)); }

// Walks the list in link order without sorting, so a comparison with the result checks the order
// and the absence of duplicates together.
std::vector<uint16_t> numbers(const CycleContext& c) {
  std::vector<uint16_t> out;
  for (const HostChannel* n = c.channels; n; n = n->next) out.push_back(n->number);
  return out;
}

struct ChannelContext {
  CycleContext context;
  ChannelContext() {
    trace().clear();
    context.eventHook = hook;
  }
  // Also runs after a test has already freed the channels itself; the list head is null by then.
  ~ChannelContext() { hostFreeChannels(&context); }
};

HostRecord recordOf(int32_t type) {
  HostRecord r;
  recInit(r, type);
  return r;
}

TEST(HostChannels, SortedListOneNodePerNumber) {
  ChannelContext cc;
  CycleContext* c = &cc.context;
  EXPECT_EQ(hostSetChannelHandler(c, 31, handlerA, nullptr, 1), 1);
  EXPECT_EQ(hostSetChannelHandler(c, 0, handlerA, nullptr, 1), 1);
  EXPECT_EQ(hostSetChannelHandler(c, 12, handlerA, nullptr, 1), 1);
  EXPECT_EQ(numbers(*c), (std::vector<uint16_t>{0, 12, 31}));
  // Each newly made channel raises 131 and then 139, so three channels leave six entries, whatever
  // their numbers.
  EXPECT_EQ(trace(), (std::vector<std::string>{"event 131", "event 139", "event 131", "event 139", "event 131",
                                               "event 139"}));
  // A second call changes the handlers and keeps the listeners.
  EXPECT_EQ(hostAddListener(c, 10, listener, 1, nullptr, 0), 0);  // no such channel
  // Now channel 10 exists, and the listener call that was refused with 0 above is accepted.
  hostSetChannelHandler(c, 10, handlerA, nullptr, 1);
  EXPECT_EQ(hostAddListener(c, 10, listener, 1, nullptr, 0), 1);
  EXPECT_EQ(hostAddListener(c, 10, nullptr, 0, nullptr, 0), 0);  // both functions null
  // Replaces handlerA on the existing node. The number list below must show a single 10, and the
  // listener added before must still hang on it.
  hostSetChannelHandler(c, 10, handlerB, nullptr, 1);
  EXPECT_EQ(numbers(*c), (std::vector<uint16_t>{0, 10, 12, 31}));
  HostChannel* ten = hostFindChannel(c, 10);
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->pofHandler, handlerB);
  ASSERT_NE(ten->listeners, nullptr);
  EXPECT_EQ(ten->listeners->pofValue, 1);
  hostFreeChannels(c);
  EXPECT_EQ(c->channels, nullptr);
}

TEST(HostChannels, DispatchOrderFirstRecordHandlerThenListeners) {
  ChannelContext cc;
  CycleContext* c = &cc.context;
  // handlerA serves POF mode and handlerB PCF mode. Listeners are paired in the same way, with a
  // value for each mode; the second listener has no PCF function and so must be missing from the
  // PCF trace.
  hostSetChannelHandler(c, 31, handlerA, handlerB, 1);
  hostAddListener(c, 31, listener, 1, listener, 11);
  hostAddListener(c, 31, listener, 2, nullptr, 0);
  // Drops the 131 and 139 entries that creating the channel left behind.
  trace().clear();
  const HostRecord r = recordOf(3107);
  // This dispatch uses up the pending first record although it reaches no channel, so the next one
  // on channel 31 raises no second 312.
  EXPECT_EQ(hostDispatch(c, 5, &r), 0);  // no such channel, yet event 312 comes first
  EXPECT_EQ(hostDispatch(c, 31, &r), 5);
  EXPECT_EQ(trace(), (std::vector<std::string>{"event 312", "handlerA 3107", "listener1 3107", "listener2 3107"}));
  trace().clear();
  c->pcfMode = 1;
  EXPECT_EQ(hostDispatch(c, 31, &r), 6);
  EXPECT_EQ(trace(), (std::vector<std::string>{"handlerB 3107", "listener11 3107"}));
}

TEST(HostChannels, DisabledChannelOrMissingHandlerReachesNoListener) {
  ChannelContext cc;
  CycleContext* c = &cc.context;
  // With no first record pending, event 312 stays out of the trace, and an empty trace then means
  // that nobody at all was called.
  c->firstRecordPending = 0;
  // Three ways to be skipped: an enable value of 0, an enable value of 2, and a null handler for
  // the current POF mode although the PCF one is set.
  hostSetChannelHandler(c, 1, handlerA, nullptr, 0);
  hostSetChannelHandler(c, 2, handlerA, nullptr, 2);
  hostSetChannelHandler(c, 3, nullptr, handlerA, 1);
  for (uint16_t ch : {1, 2, 3}) hostAddListener(c, ch, listener, ch, listener, ch);
  trace().clear();
  const HostRecord r = recordOf(101);
  for (uint16_t ch : {1, 2, 3}) EXPECT_EQ(hostDispatch(c, ch, &r), 0) << ch;
  EXPECT_TRUE(trace().empty());
}

TEST(HostChannels, TurningCopyTable) {
  HostRecord in;
  recInit(in, 3101);
  // Every value names its own source offset: 102 can only come from offset 24, since 8 + 8 * 2 =
  // 24.
  for (int k = 0; k < 12; ++k) recSetDouble(in, 8 + 8 * k, 100.0 + k);  // offset 8 + 8k holds 100 + k
  HostRecord out;
  hostTurnMapRecord(&out, &in);
  EXPECT_EQ(recType(out), 3110);
  EXPECT_EQ(recDouble(out, 16), 102.0);  // <- 24
  EXPECT_EQ(recDouble(out, 24), 102.0);  // unchanged
  // Offset 16 was itself overwritten with 102, so 101 here shows that the copy reads the untouched
  // input and not its own output.
  EXPECT_EQ(recDouble(out, 32), 101.0);  // <- 16
  EXPECT_EQ(recDouble(out, 40), 105.0);  // <- 48
  EXPECT_EQ(recDouble(out, 56), 104.0);  // <- 40

  // Read an expected pair backwards to find the move: {56, 104} means that the value from offset
  // 40 (8 + 8 * 4) ended up at 56.
  struct Case {
    int32_t type, renamed;
    std::vector<std::pair<int, double>> expect;  // offset, value
  };
  const Case cases[] = {
      {3111, 3119, {{16, 102}, {32, 101}, {40, 105}, {56, 104}}},
      {3102, 3106, {{24, 103}, {48, 106}, {16, 101}}},
      {3113, 3113, {{16, 102}, {24, 103}, {32, 101}, {40, 105}, {48, 106}, {56, 104}}},
      {3115, 3112, {{32, 101}, {56, 104}, {16, 101}}},
      {3116, 3115, {{16, 102}, {40, 105}, {24, 102}}},
      {3121, 3121, {{16, 102}, {32, 101}, {40, 105}, {56, 104}, {64, 108}, {80, 107}, {72, 108}}},
      {3109, 3109, {{16, 101}, {24, 102}, {80, 109}}},  // not remapped
  };
  for (const Case& c : cases) {
    // Only the type changes between cases; the numbered values stay. The output record is reused
    // too: the 3121 case leaves 102 at offset 16 and the 3109 case expects 101 there, so a record
    // that is not remapped must still be copied in full.
    recSetInt(in, 0, c.type);
    hostTurnMapRecord(&out, &in);
    EXPECT_EQ(recType(out), c.renamed) << c.type;
    for (const auto& [offset, value] : c.expect) EXPECT_EQ(recDouble(out, offset), value) << c.type << "@" << offset;
  }

  // Moves: flags turn round, values move only where the source flag was set,
  // the axis becomes (0, 0, 1) with its flags cleared.
  HostRecord move;
  // The flags at 8, 12 and 16 belong to the values at 24, 32 and 40. Flags 1, 0, 1 become 0, 1, 1,
  // each taken from the next place and the last from the first.
  recInit(move, 3107);
  recSetInt(move, 8, 1);
  recSetInt(move, 12, 0);
  recSetInt(move, 16, 1);
  recSetDouble(move, 24, 1.0);
  recSetDouble(move, 32, 2.0);
  recSetDouble(move, 40, 3.0);
  // A set axis flag and a nonzero component, so that the reset to (0, 0, 1) is visible.
  recSetInt(move, 52, 1);
  recSetDouble(move, 64, 0.6);
  hostTurnMapRecord(&out, &move);
  EXPECT_EQ(recType(out), 3107);
  EXPECT_EQ(recInt(out, 8), 0);
  EXPECT_EQ(recInt(out, 12), 1);
  EXPECT_EQ(recInt(out, 16), 1);
  EXPECT_EQ(recDouble(out, 24), 1.0);  // source flag at 12 is 0: stays
  EXPECT_EQ(recDouble(out, 32), 3.0);  // <- 40
  EXPECT_EQ(recDouble(out, 40), 1.0);  // <- 24
  EXPECT_EQ(recInt(out, 52), 0);
  EXPECT_EQ(recDouble(out, 64), 0.0);
  EXPECT_EQ(recDouble(out, 80), 1.0);
}

TEST(HostChannels, TurningCopiesDecodeWithTheirFields) {
  // Each source record holds 1 .. 6 in its two triples at 16 .. 32 and 40 .. 56.
  struct Case {
    int32_t type;
    const char* decoded;  // the turning copy as the host tool prints it
  };
  const Case cases[] = {
      {3101, "31: 3110 turnPoint x0=2 y0=2 z0=1 x=5 y=5 z=4"},
      {3111, "31: 3119 turnPoint2 x0=2 y0=2 z0=1 x=5 y=5 z=4"},
      {3102, "31: 3106 planeY y=6"},
      {3112, "31: 3116 planeY2 y=6"},
      {3105, "31: 3102 plane z=4"},
      {3115, "31: 3112 plane2 z=4"},
      {3106, "31: 3105 planeX x=5"},
      {3116, "31: 3115 planeX2 x=5"},
      {3113, "31: 3113 nextPoint x=5 y=6 z=4"},
  };
  // The decoder chooses its fields by the new type, so this checks that each renamed record holds
  // its value where that type is read. For 3102 the remap copies the 6 from offset 56 to 48, and
  // the line for 3106 shows y=6.
  for (const Case& c : cases) {
    HostRecord in;
    recInit(in, c.type);
    for (int k = 0; k < 3; ++k) {
      recSetDouble(in, 16 + 8 * k, 1.0 + k);
      recSetDouble(in, 40 + 8 * k, 4.0 + k);
    }
    HostRecord out;
    hostTurnMapRecord(&out, &in);
    EXPECT_EQ(hostsim::decodeLine(31, out.bytes), c.decoded) << c.type;
  }
  // The record before turning, as a reference: it prints 1 to 6 in plain order, x0 y0 z0 and then
  // x y z.
  HostRecord source;
  recInit(source, 3101);
  for (int k = 0; k < 6; ++k) recSetDouble(source, 16 + 8 * k, 1.0 + k);
  EXPECT_EQ(hostsim::decodeLine(31, source.bytes), "31: 3101 corePoint x0=1 y0=2 z0=3 x=4 y=5 z=6");
}

TEST(HostChannels, RelaysRouteChannelsToTheirCallbackPairs) {
  ChannelContext cc;
  CycleContext* c = &cc.context;
  // The test calls hostAttachListeners itself, so the tracing hook is taken out.
  c->eventHook = nullptr;
  // Handlers for both modes, because a channel without a handler for the current mode never
  // reaches its listeners.
  for (uint16_t ch : {0, 1, 2, 10, 11, 12, 31}) hostSetChannelHandler(c, ch, stubReturnOne, stubReturnOne, 1);
  HostCallbacks none{};
  // Callbacks that are all null attach nothing, even for the right event.
  hostAttachListeners(c, kEventFirstRecord, &none);
  for (const HostChannel* n = c->channels; n; n = n->next) EXPECT_EQ(n->listeners, nullptr);
  hostsim::Recorder host;
  hostAttachListeners(c, kEventInitBegin, host.callbacks());  // only event 312 attaches
  for (const HostChannel* n = c->channels; n; n = n->next) EXPECT_EQ(n->listeners, nullptr);
  hostAttachListeners(c, kEventFirstRecord, host.callbacks());
  const HostRecord r = recordOf(101);
  // Channels 3, 35, 40, 41 and 42 were never created, so they add no calls.
  for (uint16_t ch : {0, 1, 2, 10, 11, 12, 31, 3, 35, 40, 41, 42}) hostDispatch(c, ch, &r);
  std::vector<std::pair<int, int>> got;
  for (const hostsim::RecordedCall& call : host.calls()) got.emplace_back(call.pair, call.code);
  // Seven channels give eight calls, because channel 0 goes to both pairs. Channels 1 and 2 go to
  // pair 1 and the others to pair 0, with the channel number as code.
  EXPECT_EQ(got, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}, {1, 2}, {0, 10}, {0, 11}, {0, 12}, {0, 31}}));
  // In PCF mode the relays (POF-mode listeners only) receive nothing.
  host.clear();
  c->pcfMode = 1;
  hostDispatch(c, 0, &r);
  EXPECT_TRUE(host.calls().empty());
  // A relay reports the host's refusal.
  host.setResult(0);
  // The relays are called directly here; their last argument is the callbacks pointer carried as
  // an integer.
  EXPECT_EQ(hostRelay31(c, &r, reinterpret_cast<intptr_t>(host.callbacks())), 0);
  EXPECT_EQ(hostRelay0(c, &r, reinterpret_cast<intptr_t>(host.callbacks())), 0);
  EXPECT_EQ(hostRelay3(c, &r, 0), 1);  // no callbacks: nothing to call
}

// Records through the core library stand-in, configured by the environment.
class CoreDispatch : public testing::Test {
 protected:
  void SetUp() override { coreSetDirectoryForTest(KB_BIN_DIR "/"); }
  // Runs before the member context is destroyed, so the core is closed while the context still
  // exists. The variables are removed so that they do not configure the next test's coreLoad.
  void TearDown() override {
    coreClose(&cc.context);
    coreSetDirectoryForTest(nullptr);
    unsetenv("KB_CORE_RECORDING");
    unsetenv("KB_CORE_TECHNOLOGY");
    unsetenv("KB_CORE_TURN_EXCEPTION");
  }
  ChannelContext cc;
};

TEST_F(CoreDispatch, RecordingStreamTakesEveryRecordInstead) {
  fwtest::TempDir dir;
  const std::string file = dir.file("records.bin");
  setenv("KB_CORE_RECORDING", file.c_str(), 1);
  CycleContext* c = &cc.context;
  ASSERT_EQ(coreLoad(c), 1);
  hostSetChannelHandler(c, 31, handlerA, nullptr, 1);
  trace().clear();
  HostRecord r = recordOf(3107);
  recSetDouble(r, 40, 2.5);
  // The result is 1 and not handlerA's 5, a further sign that the handler was passed over.
  EXPECT_EQ(hostDispatch(c, 31, &r), 1);
  EXPECT_EQ(hostDispatch(c, 999, &r), 1);  // even a channel that does not exist
  EXPECT_TRUE(trace().empty());            // no event 312, no handler
  EXPECT_EQ(c->firstRecordPending, 1);
  coreClose(c);
  FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  uint16_t channel = 0;
  hostsim::RecordBytes bytes;
  ASSERT_TRUE(hostsim::readRecording(in, &channel, &bytes));
  EXPECT_EQ(channel, 31);
  EXPECT_EQ(std::memcmp(bytes.data(), r.bytes, sizeof r.bytes), 0);
  ASSERT_TRUE(hostsim::readRecording(in, &channel, &bytes));
  EXPECT_EQ(channel, 999);
  // Exactly two entries: a third read fails, and the position is 2 * 786 = 1572 bytes.
  EXPECT_FALSE(hostsim::readRecording(in, &channel, &bytes));
  EXPECT_EQ(std::ftell(in), 2 * 786);
  std::fclose(in);
}

TEST_F(CoreDispatch, TurningTechnologyRemapsPathRecordsForListenersOnly) {
  setenv("KB_CORE_TECHNOLOGY", "2", 1);
  CycleContext* c = &cc.context;
  ASSERT_EQ(coreLoad(c), 1);
  std::vector<HostRecord> seenByHandler, seenByListener;
  // The lambdas must convert to plain function pointers and so cannot capture; they reach the
  // local vectors through these static pointers, which are set anew on each run.
  static std::vector<HostRecord>* handlerSink;
  static std::vector<HostRecord>* listenerSink;
  handlerSink = &seenByHandler;
  listenerSink = &seenByListener;
  for (uint16_t ch : {31, 12}) {
    hostSetChannelHandler(c, ch, [](CycleContext*, const HostRecord* r) { handlerSink->push_back(*r); return 1; },
                          nullptr, 1);
    hostAddListener(c, ch, [](CycleContext*, const HostRecord* r, intptr_t) { listenerSink->push_back(*r); return 1; },
                    0, nullptr, 0);
  }
  HostRecord r = recordOf(3101);
  recSetDouble(r, 16, 7.0);
  recSetDouble(r, 24, 8.0);
  testing::internal::CaptureStdout();  // no stream is set: the stand-in is not called here
  hostDispatch(c, 31, &r);
  hostDispatch(c, 12, &r);
  // The variable is changed between coreClose and a new coreLoad, after which the same record on
  // channel 31 is no longer remapped.
  setenv("KB_CORE_TURN_EXCEPTION", "1", 1);
  coreClose(c);
  ASSERT_EQ(coreLoad(c), 1);
  hostDispatch(c, 31, &r);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(seenByListener.size(), 3u);
  EXPECT_EQ(recType(seenByHandler[0]), 3101);
  EXPECT_EQ(recType(seenByListener[0]), 3110);
  // The source held 7 at offset 16 and 8 at 24. The listener sees 8, 8, 7, while the handler got
  // the record with its own type 3101.
  EXPECT_EQ(recDouble(seenByListener[0], 16), 8.0);
  EXPECT_EQ(recDouble(seenByListener[0], 24), 8.0);
  EXPECT_EQ(recDouble(seenByListener[0], 32), 7.0);
  EXPECT_EQ(recType(seenByListener[1]), 3101);  // channel 12: not a path channel
  EXPECT_EQ(recType(seenByListener[2]), 3101);  // the turning exception
}

}  // namespace
