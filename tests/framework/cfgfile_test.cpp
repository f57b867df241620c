#include "framework/cfgfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/kvlist.h"
#include "framework_fixture.h"
#include "support/memory_limit.h"

namespace {

std::vector<std::string> readCfg(const std::string& content) {
  fwtest::TempDir dir;
  const std::string file = dir.write("job.cfg", content);
  KvList* list = cfgReadFile(nullptr, file.c_str(), 21);
  std::vector<std::string> out;
  for (const KvList* n = list; n; n = n->next) out.push_back(std::string(n->name) + "|" + n->value);
  kvFree(list);
  return out;
}

struct CfgCase {
  const char* label;
  std::string content;
  std::vector<std::string> entries;
};

TEST(CfgFile, LineGrammar) {
  const CfgCase cases[] = {
      {"blanks inside a value are kept one for one", "*KEY   a  b \n", {"*KEY|a  b"}},
      {"key alone", "*FLAG\n", {"*FLAG|"}},
      {"tab inside a value becomes a blank", "*K a\tb\n", {"*K|a b"}},
      {"leading blanks and empty lines", "\n  \t*A 1\n\n*B 2\n", {"*A|1", "*B|2"}},
      {"comment lines are skipped", "# note\n  # indented\n*A 1\n", {"*A|1"}},
      {"a comment after a key ends the entry at its line", "*A # note\n*B 2\n", {"*A|", "*B|2"}},
      {"a comment after a value", "*A x y # note\n", {"*A|x y"}},
      {"repeated keys in file order", "*K 1\n*K 2\n", {"*K|1", "*K|2"}},
      {"CRLF", "*A 1\r\n*B 2\r\n", {"*A|1", "*B|2"}},
      {"^Z ends the file", "*A 1\n\x1a*B 2\n", {"*A|1"}},
      {"last line without line end", "*A 1\n*B 2", {"*A|1", "*B|2"}},
      {"keys need no star", "KEY v\n", {"KEY|v"}},
  };
  for (const CfgCase& c : cases) EXPECT_EQ(readCfg(c.content), c.entries) << c.label;
}

TEST(CfgFile, OverlongKeysAndValuesAreCutAtTheirBuffers) {
  const std::string key(300, 'k');
  const std::string value(600, 'v');
  const std::vector<std::string> got = readCfg(key + " " + value + "\n*NEXT 1\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(259, 'k') + "|" + std::string(519, 'v'));
  EXPECT_EQ(got[1], "*NEXT|1");
}

TEST(CfgFile, LineWithANulByteIsSkippedNotTakenForAnotherKey) {
  using namespace std::string_literals;
  EXPECT_EQ(readCfg("*A 1\n*FRRADIUS\0junk 5\n*B 2\n"s), (std::vector<std::string>{"*A|1", "*B|2"}));
  EXPECT_EQ(readCfg("*A 1\n*APT out\0.pof\n*B 2\n"s), (std::vector<std::string>{"*A|1", "*B|2"}));
  // In a comment a NUL byte does no harm.
  EXPECT_EQ(readCfg("*A 1 # x\0y\n"s), (std::vector<std::string>{"*A|1"}));
}

TEST(CfgFile, LineOfAnyLengthIsReadWithinItsBuffers) {
  // Blanks and a comment far longer than any buffer still give the entry.
  const std::string line = "*K" + std::string(100000, ' ') + "v" + std::string(100000, ' ') + "#" +
                           std::string(100000, 'c') + "\n*NEXT 1\n";
  EXPECT_EQ(readCfg(line), (std::vector<std::string>{"*K|v", "*NEXT|1"}));
}

TEST(CfgFile, HugeLineNeedsNoMemoryOfItsLength) {
  fwtest::TempDir dir;
  const std::string file = dir.file("huge.cfg");
  testsupport::writeHugeLine(file, "*APPROX ", size_t(48) << 20);
  testsupport::expectUnderMemoryLimit(size_t(24) << 20, [&] {
    return cfgReadFile(nullptr, file.c_str(), 21) == nullptr;  // the line holds NUL bytes: skipped
  });
}

TEST(CfgFile, DevicesFifosAndDirectoriesReadAsMissingFiles) {
  fwtest::TempDir dir;
  const std::string fifo = fwtest::makeFifo(dir, "job.CFG");
  fwtest::Watchdog watchdog;
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
    KvList* list = kvAppend(nullptr, "*A", "1", 21);
    EXPECT_EQ(cfgReadFile(list, name.c_str(), 21), list) << name;
    EXPECT_EQ(list->next, nullptr) << name;
    kvFree(list);
  }
}

TEST(CfgFile, MissingFileLeavesTheList) {
  KvList* list = kvAppend(nullptr, "*A", "1", 21);
  EXPECT_EQ(cfgReadFile(list, "/nonexistent/job.cfg", 21), list);
  EXPECT_EQ(list->next, nullptr);
  kvFree(list);
}

TEST(CfgFile, VectorsFromListEntries) {
  KvList* list = kvAppend(nullptr, "*X", "3,0,4", 21);
  list = kvAppend(list, "*X", "0 0 1e-9", 21);  // too short to count
  list = kvAppend(list, "*X", "only 1,2", 21);  // two numbers: ignored
  list = kvAppend(list, "*O", "1,2,3", 21);
  list = kvAppend(list, "*O", "x=-1.5 y=+2e1 z=.5", 21);
  double v[3] = {9, 9, 9};
  cfgReadUnitVector(list, "*X", 0, v);
  EXPECT_DOUBLE_EQ(v[0], 0.6);
  EXPECT_DOUBLE_EQ(v[1], 0.0);
  EXPECT_DOUBLE_EQ(v[2], 0.8);
  double o[3] = {0, 0, 0};
  cfgReadVector(list, "*O", 1, o);  // first only
  EXPECT_EQ(o[0], 1.0);
  EXPECT_EQ(o[2], 3.0);
  cfgReadVector(list, "*O", 0, o);  // the last one counts
  EXPECT_EQ(o[0], -1.5);
  EXPECT_EQ(o[1], 20.0);
  EXPECT_EQ(o[2], 0.5);
  double w[3] = {7, 7, 7};
  cfgReadUnitVector(list, "*Y", 0, w);
  EXPECT_EQ(w[0], 7.0);
  kvFree(list);
}

}  // namespace
