// The fixed-point NC number text, independent of any module state: the
// module's ncFmtNumber and the core library stand-in share it.
#pragma once

constexpr int kNcNumberTextSize = 32;

// Writes `value` rounded to `decimals` (1..8) places without trailing zeros
// ("2.5", "3", "-0.25", "0"); `buffer` needs kNcNumberTextSize characters.
void ncNumberFormat(char* buffer, double value, int decimals);
