/*
 * Formats, prints, reads and parses text with results that do not depend on the user's locale, so
 * a decimal point stays a point. Formatting and printing switch the calling thread to the C locale
 * through a scope guard, while number parsing passes the C locale object directly. The line reader
 * and the copy and replace helpers work on plain bytes.
 */
#include "framework/textio.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {
// The C locale object, created once and kept for the process.
locale_t cLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// Switches the calling thread to the C locale for the lifetime of the guard.
class CLocaleScope {
 public:
  // uselocale returns the locale that was active before, which the destructor puts back on every
  // way out of the scope.
  CLocaleScope() : old_(uselocale(cLocale())) {}
  ~CLocaleScope() { uselocale(old_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t old_;
};
}  // namespace

double textToDouble(const char* text, char** end) { return strtod_l(text, end, cLocale()); }

long textToLong(const char* text, char** end) { return strtol_l(text, end, 10, cLocale()); }

int textFormatV(char* buffer, size_t size, const char* format, va_list args) {
  CLocaleScope scope;
  return std::vsnprintf(buffer, size, format, args);
}

int textFormat(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = textFormatV(buffer, size, format, args);
  va_end(args);
  return n;
}

int textPrintFile(FILE* stream, const char* format, ...) {
  CLocaleScope scope;
  va_list args;
  va_start(args, format);
  int n = std::vfprintf(stream, format, args);
  va_end(args);
  return n;
}

std::string textFormatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The first formatting pass uses up args, so a second pass needs its own copy.
  va_copy(copy, args);
  char small[256];
  int n = textFormatV(small, sizeof small, format, args);
  va_end(args);
  std::string out;
  if (n < 0) {
    va_end(copy);
    return out;
  }
  // vsnprintf returns the full length without the terminator, so 255 characters fit here and 256
  // need the second pass.
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // One extra byte gives vsnprintf room for its terminator; the resize after it removes that
    // byte again.
    out.resize(static_cast<size_t>(n) + 1);
    textFormatV(&out[0], out.size(), format, copy);
    out.resize(static_cast<size_t>(n));
  }
  va_end(copy);
  return out;
}

// Returns true for a last line without a line end as well, with *ended left false. False means
// that nothing was left to read.
bool textReadLine(FILE* stream, std::string& line, bool* ended, size_t limit) {
  line.clear();
  if (ended) *ended = false;
  int c;
  bool any = false;
  while ((c = std::fgetc(stream)) != EOF) {
    if (c == 26) {  // ^Z: end of the text, also for every later read
      std::ungetc(c, stream);
      break;
    }
    any = true;
    if (c == '\n') {
      if (ended) *ended = true;
      return true;
    }
    if (c == '\r') {
      int next = std::fgetc(stream);
      // "\r\n" counts as one line end. After a lone '\r' the next character belongs to the
      // following line and is put back.
      if (next != '\n' && next != EOF) std::ungetc(next, stream);
      if (ended) *ended = true;
      return true;
    }
    // Characters beyond the limit are read but dropped, so the next call still starts on a new
    // line.
    if (line.size() < limit) line.push_back(static_cast<char>(c));
  }
  return any;
}

void textCopyBounded(char* field, size_t size, const char* text) {
  if (size == 0) return;
  size_t n = text ? std::strlen(text) : 0;
  // One byte is reserved for the terminator, so size 4 and "abcdef" give "abc".
  if (n > size - 1) n = size - 1;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

int textReplaceChar(char* dest, const char* source, char from, char to) {
  int count = 0;
  if (dest == source) {
    if (from == to) return 0;
    for (char* p = dest; *p; ++p)
      if (*p == from) {
        *p = to;
        ++count;
      }
    return count;
  }
  char* out = dest;
  for (const char* p = source; *p; ++p) {
    if (*p == from) {
      *out++ = to;
      ++count;
    } else {
      *out++ = *p;
    }
  }
  *out = '\0';
  return count;
}

// Picks up to three numbers out of arbitrary text and returns how many it found; the remaining
// outputs stay untouched. "X1.5 Y-2" sets a to 1.5 and b to -2 and returns 2.
int textParseNumbers(const char* text, double* a, double* b, double* c) {
  if (!text) return 0;
  static const char kStart[] = "+-.0123456789";
  static const char kBody[] = "+-.0123456789eE";
  double* out[3] = {a, b, c};
  int found = 0;
  const char* p = text;
  while (found < 3) {
    while (*p && !std::strchr(kStart, *p)) ++p;
    if (!*p) break;
    char number[64];
    size_t n = 0;
    // The test of *p is needed because strchr also finds the terminating zero and the loop would
    // run past the end.
    while (*p && std::strchr(kBody, *p)) {
      if (n < sizeof number - 1) number[n++] = *p;
      ++p;
    }
    number[n] = '\0';
    *out[found++] = textToDouble(number, nullptr);
  }
  return found;
}

int textParseTriple(const char* text, double out[3]) {
  char copy[256];
  textCopyBounded(copy, sizeof copy, text ? text : "");
  // Both commas are required. When only the second is missing, out[0] has already been written
  // although the result is -1.
  char* first = std::strchr(copy, ',');
  if (!first) return -1;
  // Conversion stops by itself at the comma, so the copy need not be split.
  out[0] = textToDouble(copy, nullptr);
  char* second = std::strchr(first + 1, ',');
  if (!second) return -1;
  out[1] = textToDouble(first + 1, nullptr);
  out[2] = textToDouble(second + 1, nullptr);
  return 1;
}
