#include "framework/messages.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "framework/host_records.h"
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

bool levelPasses(int level) {
  return (level & ~kMsgTraceBit) <= (msg.level.load(std::memory_order_relaxed) & ~kMsgTraceBit);
}
}  // namespace

void msgSetOutputContext(CycleContext* context) { msg.output.store(context); }
CycleContext* msgOutputContext() { return msg.output.load(); }

void msgSetLevel(const char* /*messageFile*/, int level) { msg.level.store(level); }
int msgLevel() { return msg.level.load(); }
int msgSetInitFlag(const char* /*messageFile*/) { return 0; }

int msgSend(int number, const char* text) {
  char buffer[kSendBuffer];
  if (text)
    textFormat(buffer, sizeof buffer, "%d,%s", number, text);
  else
    textFormat(buffer, sizeof buffer, "%d", number);
  if (std::strlen(buffer) > kRecordTextMax) buffer[kRecordTextMax - 1] = '\0';
  CycleContext* context = msgOutputContext();
  if (!context) return 0;
  return hostSendError(context, buffer);
}

int msgSendValue(int level, int number, const char* /*label*/, double value) {
  if (!levelPasses(level)) return 2;
  char text[64];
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
int msgTraceValue(int level, const char* format, double value) {
  if (!levelPasses(level)) return 2;
  if (!((level | msg.level.load()) & kMsgTraceBit)) return 1;
  char text[260];
  textFormat(text, sizeof text, format, value);
  msgSend(kMsgTraceNumber, text);
  return 1;
}

int msgTraceInt(int level, const char* format, long value) {
  if (!levelPasses(level)) return 2;
  if (!((level | msg.level.load()) & kMsgTraceBit)) return 1;
  char text[260];
  textFormat(text, sizeof text, format, value);
  msgSend(kMsgTraceNumber, text);
  return 1;
}
#pragma GCC diagnostic pop

void signalSetPoll(SignalPollFn poll) { msg.poll.store(poll); }

int signalPoll() {
  SignalPollFn poll = msg.poll.load();
  return poll ? poll() : 0;
}

void ncFmtSetDecimals(int n) {
  if (n < 1) n = 1;
  if (n > 8) n = 8;
  msg.decimals.store(n);
}

int ncFmtDecimals() { return msg.decimals.load(); }

void ncFmtNumber(char* buffer, double value) {
  const int n = msg.decimals.load();
  long factorInt = 1;
  for (int k = 0; k < n; ++k) factorInt *= 10;
  const double factor = static_cast<double>(factorInt);
  // Nothing infinite or NaN reaches an NC text; magnitudes are held where the
  // 64-bit integer parts below stay exact.
  if (!std::isfinite(value)) value = 0.0;
  if (value > 1e12) value = 1e12;
  if (value < -1e12) value = -1e12;

  const double r = std::floor(factor * value + 0.5) / factor;
  long i = static_cast<long>(std::trunc(r));
  long f = static_cast<long>(std::floor(factor * std::fabs(r - static_cast<double>(i)) + 0.5));
  if (f >= factorInt) {  // rounding carry into the integer part
    i += (r < 0) ? -1 : 1;
    f = 0;
  }
  char* out = buffer;
  if (i == 0 && r < 0) *out++ = '-';
  textFormat(out, static_cast<size_t>(kNcNumberSize - (out - buffer)), "%ld.%0*ld", i, n, f);
  // Trailing zeros of the decimals go, and the point with them when all do.
  size_t len = std::strlen(buffer);
  while (len > 0 && buffer[len - 1] == '0') buffer[--len] = '\0';
  if (len > 0 && buffer[len - 1] == '.') buffer[--len] = '\0';
  if (std::strcmp(buffer, "-0") == 0 || len == 0) std::strcpy(buffer, "0");
}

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
      out += textFormat(out, 5, "\\%03d", c);
    }
  }
  *out = '\0';
}
