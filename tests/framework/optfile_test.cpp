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
  kvFree(list);
  return out;
}

struct OptCase {
  const char* label;
  std::string content;
  std::vector<std::string> pairs;  // list order: the newest name first
};

TEST(OptionFile, Grammar) {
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
      {"last line without line end", "a := 1\nb := 2", {"b=2", "a=1"}},
      {"quoted value cut by the line end", "a := \"abc\nb := 2\n", {"b=2", "a=abc"}},
      {"empty file", "", {}},
  };
  for (const OptCase& c : cases) EXPECT_EQ(readOptions(c.content), c.pairs) << c.label;
}

TEST(OptionFile, OpenRules) {
  EXPECT_EQ(optFileOpen("| stdin"), stdin);
  EXPECT_EQ(optFileOpen("| cat /etc/passwd"), nullptr);  // never a command
  EXPECT_EQ(optFileOpen("|stdin"), nullptr);
  fwtest::TempDir dir;
  dir.write("home.pcf", "h := 1\n");
  const char* oldHome = std::getenv("HOME");
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  FILE* f = optFileOpen("~/home.pcf");
  EXPECT_NE(f, nullptr);
  fileCloseIfRegular(f);
  unsetenv("HOME");
  EXPECT_EQ(optFileOpen("~/home.pcf"), nullptr);
  if (oldHome) setenv("HOME", saved.c_str(), 1);
  fileCloseIfRegular(stdin);  // never closes a standard stream
  EXPECT_NE(fcntl(fileno(stdin), F_GETFD), -1);
}

TEST(OptionFile, OverlongPairEndsTheFile) {
  const std::string content = "a := 1\nb := " + std::string(70000, 'v') + "\nc := 3\n";
  EXPECT_EQ(readOptions(content), (std::vector<std::string>{"a=1"}));
}

}  // namespace
