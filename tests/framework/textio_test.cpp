/*
 * Checks the line reader on temporary files, then number parsing and printing, the bounded copy
 * and the memory wrappers. The line tests fix which bytes end a line, which end the text, and what
 * happens to a line longer than the limit.
 */
#include "framework/textio.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/mem.h"

namespace {

std::vector<std::string> readLines(const std::string& content) {
  // tmpfile opens in binary mode, so the line ends under test reach the reader byte for byte. The
  // rewind is required between writing and reading the same stream.
  FILE* f = std::tmpfile();
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  std::vector<std::string> lines;
  std::string line;
  while (textReadLine(f, line)) lines.push_back(line);
  std::fclose(f);
  return lines;
}

TEST(TextReadLine, AcceptsEveryLineEndAndStopsAtCtrlZ) {
  using L = std::vector<std::string>;
  EXPECT_EQ(readLines("a\nb\n"), (L{"a", "b"}));
  EXPECT_EQ(readLines("a\r\nb\r\n"), (L{"a", "b"}));
  EXPECT_EQ(readLines("a\rb"), (L{"a", "b"}));
  EXPECT_EQ(readLines("a\n\nb"), (L{"a", "", "b"}));
  EXPECT_EQ(readLines("a\r\n\x1a" "ignored\n"), (L{"a"}));
  EXPECT_EQ(readLines(""), L{});
}

TEST(TextReadLine, KeepsAtMostItsLimitAndReadsOnToTheLineEnd) {
  FILE* f = std::tmpfile();
  const std::string content = std::string(100000, 'a') + "\r\nshort\n" + std::string(50, 'b') + "\x1a" "tail";
  std::fwrite(content.data(), 1, content.size(), f);
  std::rewind(f);
  std::string line;
  bool ended = false;
  // Ten characters are kept, but the other 99990 and both bytes of the line end are consumed,
  // since the next call returns "short".
  ASSERT_TRUE(textReadLine(f, line, &ended, 10));
  EXPECT_EQ(line, std::string(10, 'a'));
  EXPECT_TRUE(ended);
  EXPECT_LT(line.capacity(), 1000u);  // the rest of the line was never kept
  ASSERT_TRUE(textReadLine(f, line, &ended, 10));
  EXPECT_EQ(line, "short");
  ASSERT_TRUE(textReadLine(f, line, &ended, 10));
  EXPECT_EQ(line, std::string(10, 'b'));
  // The 50 characters were cut at ^Z and not at a line end, so the line is returned with ended
  // false; the following call then finds no line.
  EXPECT_FALSE(ended);
  EXPECT_FALSE(textReadLine(f, line, &ended, 10));  // ^Z
  std::fclose(f);
}

TEST(TextNumbers, CLocaleParseAndPrint) {
  char* end = nullptr;
  EXPECT_DOUBLE_EQ(textToDouble("1.5e2x", &end), 150.0);
  EXPECT_EQ(*end, 'x');
  EXPECT_EQ(textToLong("-42", nullptr), -42);
  EXPECT_EQ(textFormatString("%.3f|%s", 2.5, "ok"), "2.500|ok");
  EXPECT_EQ(textFormatString("%s", std::string(300, 'z').c_str()).size(), 300u);
}

TEST(TextCopyBounded, CutsAtFieldSizeMinusOne) {
  // The field starts without a NUL, so the terminator must come from the call: 4 bytes hold "abc"
  // and the NUL.
  char field[4] = {'x', 'x', 'x', 'x'};
  textCopyBounded(field, sizeof field, "abcdef");
  EXPECT_STREQ(field, "abc");
  textCopyBounded(field, sizeof field, nullptr);
  EXPECT_STREQ(field, "");
}

TEST(Mem, WrappersAndFailureSeam) {
  char* copy = memStrDup("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  EXPECT_EQ(copy[4], '\0');  // two characters longer than the text
  memFree(copy);
  EXPECT_EQ(memStrDup(nullptr), nullptr);

  // One allocation succeeds and the later ones fail until -1 lifts the limit. The failed
  // memRealloc leaves the old block valid, which is why first can still be grown afterwards.
  memTestFailAfter(1);
  void* first = memAllocZero(8);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(memAllocZero(8), nullptr);
  EXPECT_EQ(memRealloc(first, 16), nullptr);
  memTestFailAfter(-1);
  void* grown = memRealloc(first, 16);
  EXPECT_NE(grown, nullptr);
  memFree(grown);
}

}  // namespace
