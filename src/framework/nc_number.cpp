#include "framework/nc_number.h"

#include <cmath>
#include <cstdio>
#include <cstring>

void ncNumberFormat(char* buffer, double value, int decimals) {
  if (decimals < 1) decimals = 1;
  if (decimals > 8) decimals = 8;
  long factorInt = 1;
  for (int k = 0; k < decimals; ++k) factorInt *= 10;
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
  // Integers print without any locale grouping, so plain snprintf is safe here.
  std::snprintf(out, static_cast<size_t>(kNcNumberTextSize - (out - buffer)), "%ld.%0*ld", i, decimals, f);
  // Trailing zeros of the decimals go, and the point with them when all do.
  size_t len = std::strlen(buffer);
  while (len > 0 && buffer[len - 1] == '0') buffer[--len] = '\0';
  if (len > 0 && buffer[len - 1] == '.') buffer[--len] = '\0';
  if (std::strcmp(buffer, "-0") == 0 || len == 0) std::strcpy(buffer, "0");
}
