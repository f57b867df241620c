// Numbered messages, the cancel poll and the NC number and escape texts.
//
// Every diagnostic leaves the module as a numbered message: its number and one
// value, sent as an error record on channel 0 of the output context. Messages
// are filtered by a module-wide output level; bit 8 of a level is the trace bit.
#pragma once

struct CycleContext;

constexpr int kMsgTraceBit = 8;
// Levels the modules send at: traces pass only at a raised output level,
// errors whenever level 1 messages do.
constexpr int kMsgLevelTrace = 3;
constexpr int kMsgLevelError = 9;
constexpr int kMsgTraceNumber = 9999;

// The context whose channel 0 receives messages; null drops them after formatting.
void msgSetOutputContext(CycleContext* context);
CycleContext* msgOutputContext();

// Output level (3 at load); a message of level L passes when (L & ~8) <= (level & ~8).
void msgSetLevel(const char* messageFile, int level);
int msgLevel();
// No further effect; kept because the set-up calls it with the message file.
int msgSetInitFlag(const char* messageFile);

// "%d,%s" (or "%d" for a null text), cut to 127 characters when longer than 128,
// sent as an error record. Returns the record send's result, 0 without context.
int msgSend(int number, const char* text);
// The same message sent to `context` itself, before (or without) an output
// context: for the framework's own messages of a run. 0 for a null context.
int msgSendTo(CycleContext* context, int number, const char* text);

// The senders below return 2 when the level filter drops the message, else 1.
// `label` describes the message in the code; it is never sent.
int msgSendValue(int level, int number, const char* label, double value);
int msgSendInt(int level, int number, const char* label, long value);
int msgSendText(int level, int number, const char* label, const char* text);
int msgSendTexts(int level, int number, const char* label, const char* first, const char* second);
int msgSendValues(int level, int number, const char* label, double first, double second);
// Free diagnostic text as message 9999, only when the trace bit is set in the
// message's level or in the output level. `format` is the caller's own literal.
int msgTraceValue(int level, const char* format, double value);
int msgTraceInt(int level, const char* format, long value);

// Cancel poll: a non-zero poll result means "stop"; the polling computation then
// returns -2 up to the run method.
using SignalPollFn = int (*)();
void signalSetPoll(SignalPollFn poll);
int signalPoll();
// The cycle's poll: 1 when the module's own context holds signal 100, 2 for
// 104, else 0.
int signalPollCycle();

// NC number text with n decimals (n clamped to 1..8; 6 at load).
void ncFmtSetDecimals(int n);
int ncFmtDecimals();
// Writes the NC number text of `value`; `buffer` needs 32 characters.
void ncFmtNumber(char* buffer, double value);
constexpr int kNcNumberSize = 32;  // equals kNcNumberTextSize

// Puts the output level, the output context and the NC number decimals back
// to their values at load (called at the start of every run).
void msgResetRun();

// Escaped copy of `source`; `dest` needs 4 * strlen(source) + 1 characters.
void textEscape(char* dest, const char* source);
