/*
 * Checks number formatting, text escaping, the message level filter and the signal poll through
 * their return values and the text they write. Decimals, message level and poll function are
 * settings that outlast a single call, so a test that changes one would affect the tests after it.
 * The decimals tests put 6 back through a guard, and the level and poll tests end by setting level
 * 3 and no poll function.
 */
#include "framework/messages.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

std::string fmt(double value) {
  char buffer[kNcNumberSize];
  ncFmtNumber(buffer, value);
  return buffer;
}

// Puts the setting back in the destructor, so 6 decimals return even when a test leaves early, as
// the locale test does when it skips.
struct DecimalsGuard {
  ~DecimalsGuard() { ncFmtSetDecimals(6); }
};

TEST(NcFmtNumber, TextsWorkedOutByHand) {
  DecimalsGuard guard;
  struct Case {
    int decimals;
    double value;
    const char* text;
  };
  // Halves round away from zero (1.25 with one decimal gives 1.3), trailing zeros go, and a value
  // that rounds to zero loses its sign: -0.0004 with three decimals is "0", while -0.0006 becomes
  // "-0.001".
  const Case cases[] = {
      {6, 2.5, "2.5"},        {6, 3.0, "3"},          {6, -0.25, "-0.25"},   {6, 0.0000004, "0"},
      {6, -0.0000004, "0"},   {6, 0.0, "0"},          {6, -2.5, "-2.5"},     {6, 0.9999996, "1"},
      {6, -0.9999996, "-1"},  {6, 1.9999996, "2"},    {6, -1.9999996, "-2"}, {6, 123.000001, "123.000001"},
      {1, 1.25, "1.3"},       {3, -0.0004, "0"},      {3, -0.0006, "-0.001"}, {8, 0.12345678, "0.12345678"},
      {6, 2147483647.0, "2147483647"}, {6, -2147483647.5, "-2147483647.5"},
  };
  for (const Case& c : cases) {
    ncFmtSetDecimals(c.decimals);
    EXPECT_EQ(fmt(c.value), c.text) << c.value << " with " << c.decimals << " decimals";
  }
}

TEST(NcFmtNumber, DecimalsAreClampedToOneToEight) {
  DecimalsGuard guard;
  ncFmtSetDecimals(0);
  EXPECT_EQ(ncFmtDecimals(), 1);
  EXPECT_EQ(fmt(0.26), "0.3");
  ncFmtSetDecimals(12);
  EXPECT_EQ(ncFmtDecimals(), 8);
  EXPECT_EQ(fmt(0.123456789), "0.12345679");
  ncFmtSetDecimals(-3);
  EXPECT_EQ(ncFmtDecimals(), 1);
}

TEST(NcFmtNumber, NonFiniteAndHugeValuesNeverOverflow) {
  DecimalsGuard guard;
  EXPECT_EQ(fmt(std::numeric_limits<double>::quiet_NaN()), "0");
  EXPECT_EQ(fmt(std::numeric_limits<double>::infinity()), "0");
  // Magnitudes are capped at 1e12, which bounds the digits written to the fixed buffer; 5e9 lies
  // below the cap and keeps its value.
  EXPECT_EQ(fmt(1e300), "1000000000000");
  EXPECT_EQ(fmt(-1e300), "-1000000000000");
  EXPECT_EQ(fmt(5e9), "5000000000");
}

TEST(NcFmtNumber, IgnoresTheProcessLocale) {
  DecimalsGuard guard;
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string that the query returned.
  std::string saved = old ? old : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no German locale installed";
  EXPECT_EQ(fmt(2.5), "2.5");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(TextEscape, KeepsThePrintableSetAndCodesTheRest) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"a(b)", "a\\040b\\041"},
      {"Az09 @$%&#~|-+*/=<>!?^,;.:_'\"{}", "Az09 @$%&#~|-+*/=<>!?^,;.:_'\"{}"},
      {"back\\slash", "back\\\\slash"},
      {"tab\there", "tab\\009here"},
      {"\xe4", "\\228"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[256];
    textEscape(out, c.in);
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

TEST(Messages, LevelFilterAndTraceBit) {
  msgSetLevel(nullptr, 3);
  EXPECT_EQ(msgSendValue(1, 100, "x", 1.0), 1);
  EXPECT_EQ(msgSendValue(3, 100, "x", 1.0), 1);
  EXPECT_EQ(msgSendValue(4, 100, "x", 1.0), 2);
  EXPECT_EQ(msgSendValue(11, 100, "x", 1.0), 1);  // 3 with the trace bit
  EXPECT_EQ(msgTraceValue(3, "%f", 1.0), 1);      // passes the filter, nothing sent
  EXPECT_EQ(msgTraceValue(4, "%f", 1.0), 2);
  // Level 11 is 8 + 3: the trace bit does not widen the filter, so a level 4 message is still
  // filtered with result 2.
  msgSetLevel(nullptr, 11);
  EXPECT_EQ(msgSendValue(4, 100, "x", 1.0), 2);
  msgSetLevel(nullptr, 3);
}

TEST(Messages, NoOutputContextDropsAfterFormatting) {
  msgSetOutputContext(nullptr);
  EXPECT_EQ(msgSend(5, "text"), 0);
  EXPECT_EQ(msgSendText(1, 5, "label", "text"), 1);
}

TEST(SignalPoll, RegisteredFunctionDecides) {
  signalSetPoll(nullptr);
  EXPECT_EQ(signalPoll(), 0);
  signalSetPoll([] { return 7; });
  EXPECT_EQ(signalPoll(), 7);
  signalSetPoll(nullptr);
}

}  // namespace
