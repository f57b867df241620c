// The positional digit code of .3df point and face tokens.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "datafiles/facet_3df.h"

namespace {

// The installed code: digit value per 7-bit character, base and scale.
struct InstalledCode {
  int digit[128];
  long base;
  double scale;
  bool ready;
};

// Not ready at first: the digit table is all zero until the first decode or install fills it.
InstalledCode code = {{0}, 10, 1.0, false};

void installDefaults() {
  facetCodecInstall(kFacetDefaultAlphabet, 10, 1.0);
}

// A character outside the alphabet counts as digit 0; the range test keeps bytes from 128 up out
// of the table.
int digitOf(unsigned char c) { return c < 128 ? code.digit[c] : 0; }

}  // namespace

int facetCodecInstall(const char* alphabet, long base, double scale) {
  if (!alphabet) return 0;
  size_t n = std::strlen(alphabet);
  if (n == 0 || n > static_cast<size_t>(kFacetAlphabetMax)) return 0;
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(alphabet[i]) > 127) return 0;
  std::memset(code.digit, 0, sizeof code.digit);
  // A repeated character keeps its last position: "ABA" gives A = 2, B = 1 and base 3.
  for (size_t i = 0; i < n; ++i) code.digit[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  code.base = static_cast<long>(n);
  if (base >= 1 && base <= static_cast<long>(n)) code.base = base;
  // A scale too close to zero leaves the previous one in force, so facetCodecReal does not divide
  // by zero.
  if (std::fabs(scale) > 1e-10) code.scale = scale;
  code.ready = true;
  return 1;
}

double facetCodecReal(const char* token) {
  if (!code.ready) installDefaults();
  if (!token || !token[0] || token[0] == '*') return 0.0;
  const double sign = token[0] == '-' ? -1.0 : 1.0;
  double value = 0.0;
  // The first character is always taken as the sign. With base 10 and scale 100, "-125" gives
  // -1.25, while "125" loses its 1 and gives 0.25.
  for (const char* p = token + 1; *p; ++p) value = value * static_cast<double>(code.base) + digitOf(static_cast<unsigned char>(*p));
  return sign * value / code.scale;
}

int64_t facetCodecInt(const char* token) {
  if (!code.ready) installDefaults();
  if (!token) return 0;
  int64_t value = 0;
  for (const char* p = token; *p; ++p) {
    int d = digitOf(static_cast<unsigned char>(*p));
    // Tested before multiplying, so value * base + d cannot overflow.
    if (value > (INT64_MAX - d) / code.base) return INT64_MAX;
    value = value * code.base + d;
  }
  return value;
}

void facetCodecReset() {
  code.scale = 1.0;
  installDefaults();
}
