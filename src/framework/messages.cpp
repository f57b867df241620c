/*
 * Formats numbered messages and sends them as error records, and also holds the stop polls and the
 * NC number and escape helpers. The typed senders first check the level, then turn their value
 * into text and pass it through msgSend to msgSendTo, which joins number and text and hands the
 * record to the output context. Level, context, poll function and decimals sit in one set of
 * atomics, each read and written on its own.
 */
#include "framework/messages.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/cycle_context.h"
#include "framework/host_send.h"
#include "framework/nc_number.h"
#include "framework/textio.h"

namespace {
struct MessageState {
  std::atomic<int> level{3};
  std::atomic<CycleContext*> output{nullptr};
  std::atomic<SignalPollFn> poll{nullptr};
  // NC number format: factor 10^n and the decimals n.
  std::atomic<int> decimals{6};
};
MessageState msg;

constexpr int kSendBuffer = 2048;
constexpr size_t kRecordTextMax = 128;  // longer texts are cut to 127

// The trace bit is masked out on both sides, so it never decides whether a message passes: level 9
// compares as 1 and passes at output level 3, while level 4 does not.
bool levelPasses(int level) {
  return (level & ~kMsgTraceBit) <= (msg.level.load(std::memory_order_relaxed) & ~kMsgTraceBit);
}
}  // namespace

void msgSetOutputContext(CycleContext* context) { msg.output.store(context); }
CycleContext* msgOutputContext() { return msg.output.load(); }

void msgSetLevel(const char* /*messageFile*/, int level) { msg.level.store(level); }
int msgLevel() { return msg.level.load(); }
int msgSetInitFlag(const char* /*messageFile*/) { return 0; }

int msgSendTo(CycleContext* context, int number, const char* text) {
  char buffer[kSendBuffer];
  if (text)
    textFormat(buffer, sizeof buffer, "%d,%s", number, text);
  else
    textFormat(buffer, sizeof buffer, "%d", number);
  // The limit covers number, comma and text together. A record of exactly 128 characters stays
  // whole; one of 129 is ended at index 127.
  if (std::strlen(buffer) > kRecordTextMax) buffer[kRecordTextMax - 1] = '\0';
  if (!context) return 0;
  return hostSendError(context, buffer);
}

int msgSend(int number, const char* text) { return msgSendTo(msgOutputContext(), number, text); }

// The result tells only whether the level let the message through; what msgSend returns is
// dropped, so 1 also comes back without an output context.
int msgSendValue(int level, int number, const char* /*label*/, double value) {
  if (!levelPasses(level)) return 2;
  char text[64];
  // Values this close to zero go out as a plain 0, which also keeps a tiny negative one from
  // printing as -0.000000.
  if (std::fabs(value) < 1e-5)
    std::strcpy(text, "0");
  else
    textFormat(text, sizeof text, "%.6lf", value);
  msgSend(number, text);
  return 1;
}

int msgSendInt(int level, int number, const char* /*label*/, long value) {
  if (!levelPasses(level)) return 2;
  char text[32];
  textFormat(text, sizeof text, "%ld", value);
  msgSend(number, text);
  return 1;
}

int msgSendText(int level, int number, const char* /*label*/, const char* text) {
  if (!levelPasses(level)) return 2;
  msgSend(number, text);
  return 1;
}

int msgSendTexts(int level, int number, const char* /*label*/, const char* first, const char* second) {
  if (!levelPasses(level)) return 2;
  char text[512];
  // A null text leaves its side of the comma empty, so null and "A" give ",A".
  textFormat(text, sizeof text, "%s,%s", first ? first : "", second ? second : "");
  msgSend(number, text);
  return 1;
}

int msgSendValues(int level, int number, const char* /*label*/, double first, double second) {
  if (!levelPasses(level)) return 2;
  char text[160];
  textFormat(text, sizeof text, "%.6lf,%.6lf", first, second);
  msgSend(number, text);
  return 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// Free text as message 9999 when the trace bit is set in the message's level
// or in the output level.
template <class Value>
static int msgTrace(int level, const char* format, Value value) {
  if (!levelPasses(level)) return 2;
  // Either level may carry the trace bit. With both at 3 nothing is sent and the result is still
  // 1; an output level of 11 (3 plus the bit) sends the text.
  if (!((level | msg.level.load()) & kMsgTraceBit)) return 1;
  char text[260];
  textFormat(text, sizeof text, format, value);
  msgSend(kMsgTraceNumber, text);
  return 1;
}

int msgTraceValue(int level, const char* format, double value) { return msgTrace(level, format, value); }
int msgTraceInt(int level, const char* format, long value) { return msgTrace(level, format, value); }
#pragma GCC diagnostic pop

void signalSetPoll(SignalPollFn poll) { msg.poll.store(poll); }

int signalPoll() {
  SignalPollFn poll = msg.poll.load();
  return poll ? poll() : 0;
}

// Reads the signal from the global cycle context, not from the output context, and has the
// signature signalSetPoll takes.
int signalPollCycle() {
  const int32_t signal = cycleGetGlobal()->signal.load(std::memory_order_relaxed);
  if (signal == kSignalStop) return 1;
  if (signal == kSignalStopEnd) return 2;
  return 0;
}

// The poll function is not reset here and stays installed across runs.
void msgResetRun() {
  msg.level.store(3);
  msg.output.store(nullptr);
  msg.decimals.store(6);
}

void ncFmtSetDecimals(int n) {
  if (n < 1) n = 1;
  if (n > 8) n = 8;
  msg.decimals.store(n);
}

int ncFmtDecimals() { return msg.decimals.load(); }

void ncFmtNumber(char* buffer, double value) { ncNumberFormat(buffer, value, msg.decimals.load()); }

// Letters, digits and the listed characters pass unchanged, and a backslash is doubled.
void textEscape(char* dest, const char* source) {
  static const char kKept[] = "@$%&#~|-+*/=<>!?^,;.:_'\" {}";
  char* out = dest;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source); *p; ++p) {
    const unsigned char c = *p;
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || std::strchr(kKept, c)) {
      *out++ = static_cast<char>(c);
    } else if (c == '\\') {
      *out++ = '\\';
      *out++ = '\\';
    } else {
      // Other bytes become a backslash and three decimal digits, so a line feed gives \010. Size 5
      // holds these four characters and the NUL, which the next character overwrites.
      out += textFormat(out, 5, "\\%03d", c);
    }
  }
  *out = '\0';
}
