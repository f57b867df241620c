/*
 * Writes small option files into a temporary directory, reads them back and compares the outcome
 * with the expected text. The table tests go through readOptions, which flattens the list into
 * "name=value" strings in list order, so the position of a repeated name is checked along with the
 * grammar. The later tests call optFileOpen and optFileReadPair directly, to check which names
 * open at all and how far the stream has been read when a pair is refused.
 */
#include "framework/optfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework_fixture.h"

namespace {

// The list read from an option file of `content`, in list order.
std::vector<std::string> readOptions(const std::string& content) {
  fwtest::TempDir dir;
  const std::string file = dir.write("options.pcf", content);
  KvList* list = kvReadOptionFile(nullptr, file.c_str(), 21);
  std::vector<std::string> out;
  for (const KvList* n = list; n; n = n->next) out.push_back(std::string(n->name) + "=" + n->value);
  // The strings in out are copies, so the list can be freed before they are returned.
  kvFree(list);
  return out;
}

struct OptCase {
  const char* label;
  std::string content;
  std::vector<std::string> pairs;  // list order: the newest name first
};

// Pairs read before a malformed one are kept, and nothing after it is read. A repeated name
// changes its value in place: a := 1 gives a, b := 2 goes in front of it, and a := 3 then alters
// the older entry, leaving b=2, a=3.
TEST(OptionFile, Grammar) {
  // A literal is split after \x1a where a hex digit follows, because a hex escape takes in all the
  // hex digits behind it: unsplit, ^Z and the b of the next pair would be read as one character
  // code.
  const OptCase cases[] = {
      {"bare pair", "a := 1\n", {"a=1"}},
      {"no blanks", "a:=1\n", {"a=1"}},
      {"repeated name keeps the first position", "a := 1\nb := 2\na := 3\n", {"b=2", "a=3"}},
      {"quoted name with blanks and colon", "\"my name: x\" := 5\n", {"my name: x=5"}},
      {"quoted value with escapes", "a := \"x\\ty\\\\z\\\"q\\n\"\n", {"a=x\ty\\z\"q\n"}},
      {"bare value ends at a blank; the pair still counts", "b := c d\nnext := 1\n", {"next=1", "b=c"}},
      {"continuation joins quoted values", "v := \"abc\" >\n   \"def\"\nw := 1\n", {"w=1", "v=abcdef"}},
      {"continuation into a bare value", "v := \"abc\" >\n def\n", {"v=abcdef"}},
      {"comment line before a pair", "; a comment\na := 1\n", {"a=1"}},
      {"comment after a value", "a := 1 ; note\nb := 2\n", {"b=2", "a=1"}},
      {"blank lines between pairs", "\n\n  a := 1\n\n\tb := 2\n", {"b=2", "a=1"}},
      {"name without value stops the file", "a := 1\nb :=\nc := 3\n", {"a=1"}},
      {"missing '=' stops the file", "a := 1\nb : 2\nc := 3\n", {"a=1"}},
      {"empty quoted value stops the file", "a := \"\"\nb := 2\n", {}},
      {"CRLF line ends", "a := 1\r\nb := \"x y\"\r\n", {"b=x y", "a=1"}},
      {"^Z ends the file", "a := 1\n\x1a" "b := 2\n", {"a=1"}},
      // ^Z ends the file wherever it stands, also where it completes a pair
      {"^Z right after a bare value, mid-line", "a := 1\x1a\nb := 3\n", {"a=1"}},
      {"^Z inside a bare value", "a := 12\x1a" "34\nb := 3\n", {"a=12"}},
      {"^Z inside a quoted value", "a := \"x\x1a\nb := 2\n", {"a=x"}},
      {"^Z right after a closing quote", "a := \"x\"\x1a" "b := 2\n", {"a=x"}},
      {"^Z inside a name", "a := 1\nb\x1a\nc := 2\n", {"a=1"}},
      {"^Z inside a comment after a value", "a := 1 ; no\x1a\nb := 2\n", {"a=1"}},
      {"^Z after a continuation mark", "v := \"a\" >\n\x1a\nw := 1\n", {"v=a"}},
      {"last line without line end", "a := 1\nb := 2", {"b=2", "a=1"}},
      {"quoted value cut by the line end", "a := \"abc\nb := 2\n", {"b=2", "a=abc"}},
      {"empty file", "", {}},
  };
  for (const OptCase& c : cases) EXPECT_EQ(readOptions(c.content), c.pairs) << c.label;
}

// A ^Z can complete the pair it stands in, but a NUL drops that pair: an open continuation after v
// := "a" followed by ^Z yields v=a in the table above, while followed by a NUL it yields nothing.
TEST(OptionFile, NulByteEndsThePairAsMalformed) {
  using namespace std::string_literals;
  // The s suffix keeps the bytes behind an embedded NUL. A plain literal converted to std::string
  // would end at the first \0, and the case would test a shorter file.
  const OptCase cases[] = {
      {"NUL in a bare name", "a := 1\nab\0c := 2\nd := 3\n"s, {"a=1"}},
      {"NUL in a quoted name", "a := 1\n\"ab\0c\" := 2\n"s, {"a=1"}},
      {"NUL in a bare value", "a := 1\nb := 2\0\nc := 3\n"s, {"a=1"}},
      {"NUL in a quoted value", "a := 1\nb := \"x\0y\"\n"s, {"a=1"}},
      {"NUL as an escaped character", "a := 1\nb := \"x\\\0\"\n"s, {"a=1"}},
      {"NUL as the first character", "\0a := 1\nb := 2\n"s, {}},
      {"NUL after a continuation", "v := \"a\" >\n\0b\nw := 1\n"s, {}},
  };
  for (const OptCase& c : cases) EXPECT_EQ(readOptions(c.content), c.pairs) << c.label;
}

TEST(OptionFile, DevicesFifosAndDirectoriesReadAsMissingFiles) {
  fwtest::TempDir dir;
  const std::string fifo = fwtest::makeFifo(dir, "job.pcf");
  // A plain open of the FIFO for reading waits for a writer, and /dev/zero never comes to an end,
  // so a reader that took either for an ordinary file would hang here rather than fail.
  fwtest::Watchdog watchdog;
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
    // The list starts with one entry, so a file that counts as missing must hand back exactly that
    // entry, neither null nor a longer list.
    KvList* list = kvSet(nullptr, "kept", "1", 21);
    list = kvReadOptionFile(list, name.c_str(), 21);
    ASSERT_NE(list, nullptr) << name;
    EXPECT_STREQ(list->name, "kept") << name;
    EXPECT_EQ(list->next, nullptr) << name;
    kvFree(list);
    EXPECT_EQ(optFileOpen(name.c_str()), nullptr) << name;
  }
}

TEST(OptionFile, OpenRules) {
  EXPECT_EQ(optFileOpen("| stdin"), stdin);
  EXPECT_EQ(optFileOpen("| cat /etc/passwd"), nullptr);  // never a command
  EXPECT_EQ(optFileOpen("|stdin"), nullptr);
  fwtest::TempDir dir;
  dir.write("home.pcf", "h := 1\n");
  const char* oldHome = std::getenv("HOME");
  // The text is copied because setenv may invalidate what getenv returned. From here on oldHome
  // only tells whether HOME was set at all.
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  FILE* f = optFileOpen("~/home.pcf");
  EXPECT_NE(f, nullptr);
  fileCloseIfRegular(f);
  unsetenv("HOME");
  EXPECT_EQ(optFileOpen("~/home.pcf"), nullptr);
  if (oldHome) setenv("HOME", saved.c_str(), 1);
  fileCloseIfRegular(stdin);  // never closes a standard stream
  // F_GETFD returns -1 for a closed descriptor, so this shows that stdin is still open after the
  // call above.
  EXPECT_NE(fcntl(fileno(stdin), F_GETFD), -1);
}

TEST(OptionFile, OverlongPairEndsTheFile) {
  const std::string content = "a := 1\nb := " + std::string(70000, 'v') + "\nc := 3\n";
  // The pair c is absent too: an overlong pair is not skipped, it ends the reading.
  EXPECT_EQ(readOptions(content), (std::vector<std::string>{"a=1"}));
  // The longest name and value that fit are read; one character more ends the file.
  const std::string fits(65535, 'n');
  // Name and value have 65535 characters each, so the limit holds for each of them and not for
  // their sum.
  EXPECT_EQ(readOptions(fits + " := " + fits + "\n"), (std::vector<std::string>{fits + "=" + fits}));
  EXPECT_EQ(readOptions("a := 1\n" + fits + "n := 1\n"), (std::vector<std::string>{"a=1"}));
}

TEST(OptionFile, ReaderStopsAtItsLimitWithoutReadingOn) {
  // A value that never ends: the reader stops at its limit, leaving the rest
  // of the stream unread.
  fwtest::TempDir dir;
  const std::string file = dir.write("endless.pcf", "a := 1\nb := " + std::string(200000, 'v'));
  FILE* f = optFileOpen(file.c_str());
  ASSERT_NE(f, nullptr);
  KvPair pair{nullptr, nullptr};
  EXPECT_EQ(optFileReadPair(f, &pair), 1);
  EXPECT_EQ(optFileReadPair(f, &pair), 0);
  const long stoppedAt = std::ftell(f);
  // The text before the value takes 7 + 5 = 12 bytes, so a reader that stops one character past
  // 65535 stands near 65548. The margin of 100 covers this, while reading on to the end would give
  // 200012.
  EXPECT_LT(stoppedAt, 65535 + 100);
  EXPECT_GT(stoppedAt, 65535);
  // The strings belong to the caller and are released once, after the last call, even though that
  // call returned 0.
  memFree(pair.name);
  memFree(pair.value);
  fileCloseIfRegular(f);
}

}  // namespace
