// Locale-independent text helpers shared by every reader and writer of the
// module: numbers are always parsed and printed in the C locale, whatever the
// host process set, and text lines may end in "\n", "\r\n" or "\r", with the
// character 26 (^Z) standing for the end of the file.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>

// strtod in the C locale. `end` (may be null) receives the first unread character.
double textToDouble(const char* text, char** end);
// strtol in the C locale, base 10.
long textToLong(const char* text, char** end);

// snprintf / vsnprintf in the C locale; the same results as the C functions.
int textFormat(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
int textFormatV(char* buffer, size_t size, const char* format, va_list args);
// fprintf in the C locale.
int textPrintFile(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The formatted text as a std::string.
std::string textFormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// No limit on the length of a line that textReadLine keeps.
constexpr size_t kTextLineUnlimited = static_cast<size_t>(-1);

// Reads one line into `line` without its line end. Returns false at the end of
// the file (or at a ^Z) when nothing was read; a last line without a line end
// is returned. `ended` (may be null) tells whether the line had a line end.
// At most `limit` characters are kept: the rest of a longer line is read and
// dropped, so a line of any length takes no more memory than the limit.
bool textReadLine(FILE* stream, std::string& line, bool* ended = nullptr, size_t limit = kTextLineUnlimited);

// Copies `text` into a field of `size` bytes, cut at size - 1, always terminated.
void textCopyBounded(char* field, size_t size, const char* text);

// Replaces `from` by `to`; in place when dest == source (nothing when from ==
// to), else into dest (which needs strlen(source) + 1). The number replaced.
int textReplaceChar(char* dest, const char* source, char from, char to);
// Up to three numbers of a text: each starts at one of "+-.0123456789" and runs
// over "+-.0123456789eE". The count found (0 for a null text).
int textParseNumbers(const char* text, double* a, double* b, double* c);
// A triple "x,y,z": x is the number before the first ',', y the one after it,
// z the one after the second ','. The text is read from a copy of at most 255
// characters. 1, or -1 when the first or the second ',' is missing (x is stored
// already when only the second one is missing).
int textParseTriple(const char* text, double out[3]);
