// Seeded mutations of the user macro file fixtures through the fuzz target's
// input check: byte flips, inserted bytes and tokens, deletions, repeats and
// splices of two fixtures. Every input must give a sound macro or none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/macro_file_fuzz.h"
#include "macro_fixture.h"
#include "support/rng.h"
#include "support/temp_dir.h"

namespace {

// Puts the fixture files, first unchanged and then in 10,000 altered forms, through the fuzz entry
// point, where a null result means no fault. One generator with a fixed seed drives both the
// choice of fixture and its edits, so adding or removing a draw changes all later inputs.
class MacroFileFuzzTest : public macrotest::RunFixture {};

// The directory's iteration order is unspecified, and the seed indices follow it.
std::vector<std::string> fixtures() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(KB_TEST_DATA_DIR) + "/macros"))
    if (entry.is_regular_file()) out.push_back(testsupport::readFileBytes(entry.path().string()));
  return out;
}

std::string mutate(std::string text, const std::vector<std::string>& seeds, TestRng& rng) {
  // The last two strings are longer than the 511 characters kept of a line; the NUL is built by
  // count because a literal would end at it.
  static const std::vector<std::string> tokens = {
      "LINE(", "ARC(",   "ROTX(", "ROTY(",    "ROTZ(",   "CC(",        "PP(",   ")",    "(",  ",",
      "#",     "\n",     "\r\n",  "\r",       "\t",      " ",          "nan",   "inf",  "-",  "1e308",
      "-1e308", "1e-320", "0x1p1023", "99000", "359.9", "1e9",       "-95",   "0",    "2",  ".",
      std::string(1, '\0'), std::string(1, '\x1a'), std::string(600, 'x'), std::string(520, ' '),
  };
  const int edits = 1 + static_cast<int>(rng.next() % 4);
  for (int e = 0; e < edits; ++e) {
    // The position may equal the size, so inserts can also append; the flip and delete cases wrap
    // that value to 0.
    const size_t at = text.empty() ? 0 : rng.next() % (text.size() + 1);
    switch (rng.next() % 6) {
      case 0:  // flip a byte
        if (!text.empty()) text[at % text.size()] ^= static_cast<char>(1u << (rng.next() % 8));
        break;
      case 1:  // insert a byte
        text.insert(at, 1, static_cast<char>(rng.next() & 0xFF));
        break;
      case 2:  // insert a token
        text.insert(at, tokens[rng.next() % tokens.size()]);
        break;
      case 3:  // delete a range
        // erase stops at the end of the text when the count runs past it.
        if (!text.empty()) text.erase(at % text.size(), 1 + rng.next() % 16);
        break;
      case 4: {  // repeat a range
        const size_t len = text.empty() ? 0 : 1 + rng.next() % 32;
        const std::string piece = text.substr(at % (text.size() + 1), len);
        // The piece is a copy, so inserting does not change it: "abc" with piece "b" at 1 and n =
        // 2 gives "abbbc".
        for (unsigned k = 0, n = 1 + rng.next() % 8; k < n; ++k) text.insert(at, piece);
        break;
      }
      default: {  // splice another fixture in
        const std::string& other = seeds[rng.next() % seeds.size()];
        text.insert(at, other.substr(0, other.empty() ? 0 : rng.next() % (other.size() + 1)));
        break;
      }
    }
  }
  return text;
}

TEST_F(MacroFileFuzzTest, MutatedFixturesGiveASoundMacroOrNone) {
  const std::vector<std::string> seeds = fixtures();
  // Also keeps the modulo by seeds.size() from dividing by zero.
  ASSERT_GE(seeds.size(), 10u);
  for (const std::string& seed : seeds) {
    const char* fault = macroFileFuzzOne(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    EXPECT_EQ(fault, nullptr) << seed;
  }
  TestRng rng(0x6d616372);
  for (int i = 0; i < 10000; ++i) {
    const std::string input = mutate(seeds[rng.next() % seeds.size()], seeds, rng);
    const char* fault = macroFileFuzzOne(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    // Prints the input itself, as the number identifies it only for the same fixtures in the same
    // order.
    ASSERT_EQ(fault, nullptr) << "mutation " << i << ": " << testing::PrintToString(input);
  }
}

}  // namespace
