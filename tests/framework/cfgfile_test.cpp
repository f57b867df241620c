/*
 * Writes small configuration files, reads them into a KvList and compares the entries, then turns
 * list entries into vectors. cfgReadFile appends to the list it is given and returns its head, so
 * a file that yields nothing must give the same pointer back. The vector readers write to their
 * output only for a valid entry, which is why the tests fill the arrays with marker values first.
 */
#include "framework/cfgfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/kvlist.h"
#include "framework_fixture.h"
#include "support/memory_limit.h"

namespace {

// Returns each entry as "name|value" in list order. The strings are copied out before the list is
// freed, and the file goes with the directory on return.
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
  // The key runs up to the first blank; the value follows without its outer blanks and ends at a
  // comment or the line end. "*A x y # note" gives key *A and value "x y".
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
  // Keys keep 259 characters and values 519. The rest of the line is dropped and not read as a new
  // entry, which the intact *NEXT shows.
  const std::string key(300, 'k');
  const std::string value(600, 'v');
  const std::vector<std::string> got = readCfg(key + " " + value + "\n*NEXT 1\n");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(259, 'k') + "|" + std::string(519, 'v'));
  EXPECT_EQ(got[1], "*NEXT|1");
}

TEST(CfgFile, LineWithANulByteIsSkippedNotTakenForAnotherKey) {
  using namespace std::string_literals;
  // The s suffix gives the literal its full length; as a plain C string it would end at the NUL
  // byte. Taken up to that byte, the line would look like a valid key *FRRADIUS.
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
  // The line is 48 MiB long and the limit below is 24 MiB, so a reader that gathered whole lines
  // would run out of memory.
  testsupport::writeHugeLine(file, "*APPROX ", size_t(48) << 20);
  testsupport::expectUnderMemoryLimit(size_t(24) << 20, [&] {
    return cfgReadFile(nullptr, file.c_str(), 21) == nullptr;  // the line holds NUL bytes: skipped
  });
}

TEST(CfgFile, DevicesFifosAndDirectoriesReadAsMissingFiles) {
  fwtest::TempDir dir;
  const std::string fifo = fwtest::makeFifo(dir, "job.CFG");
  // Reading the FIFO could block and /dev/zero never ends, so a wrong reader would hang here
  // instead of failing a check.
  fwtest::Watchdog watchdog;
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
    KvList* list = kvAppend(nullptr, "*A", "1", 21);
    // The same head and no second entry: the list is neither replaced nor extended.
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
  // The vector 3,0,4 has length 5 and becomes 0.6, 0, 0.8. The two *X entries after it are
  // unusable, so the last valid entry is this first one.
  KvList* list = kvAppend(nullptr, "*X", "3,0,4", 21);
  list = kvAppend(list, "*X", "0 0 1e-9", 21);  // too short to count
  list = kvAppend(list, "*X", "only 1,2", 21);  // two numbers: ignored
  list = kvAppend(list, "*O", "1,2,3", 21);
  // Letters and signs of equality around the numbers are skipped: "x=-1.5 y=+2e1 z=.5" reads as
  // -1.5, 20 and 0.5.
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
  // No entry has the key *Y, so the array must keep its sevens.
  double w[3] = {7, 7, 7};
  cfgReadUnitVector(list, "*Y", 0, w);
  EXPECT_EQ(w[0], 7.0);
  kvFree(list);
}

// Three finite numbers whose squares overflow still have a direction: the
// vector is normalised, never turned into zeros. Expected values by hand.
TEST(CfgFile, UnitVectorOfHugeAndTinyComponents) {
  const double third = 1.0 / std::sqrt(3.0);
  // Squaring 1e300 overflows a double, so the length cannot be had by summing plain squares.
  // Scaling by the largest part avoids that: 3e200, 0, -4e200 becomes 0.75, 0, -1 with length
  // 1.25, which gives 0.6, 0, -0.8.
  struct Case {
    const char* value;
    bool stored;
    double x, y, z;
  } cases[] = {
      {"1e300 1e300 1e300", true, third, third, third},
      {"-1.7e308 0 0", true, -1, 0, 0},
      {"3e200,0,-4e200", true, 0.6, 0, -0.8},
      {"1e200 1e-200 0", true, 1, 0, 0},
      {"1e-200 1e-200 0", false, 0, 0, 0},  // far below 1e-8: not a direction
      {"0 0 0", false, 0, 0, 0},
      {"1 2 3e999", false, 0, 0, 0},  // a number beyond double is no number
      {"1e400 0 0", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    KvList* list = kvAppend(nullptr, "*X", c.value, 21);
    double v[3] = {9, 9, 9};
    cfgReadUnitVector(list, "*X", 0, v);
    if (c.stored) {
      EXPECT_NEAR(v[0], c.x, 1e-15);
      EXPECT_NEAR(v[1], c.y, 1e-15);
      EXPECT_NEAR(v[2], c.z, 1e-15);
      EXPECT_NEAR(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 1.0, 1e-15);
    } else {
      // Rejected entries leave all three components alone, not just the one that was out of range.
      EXPECT_EQ(v[0], 9.0);
      EXPECT_EQ(v[1], 9.0);
      EXPECT_EQ(v[2], 9.0);
    }
    kvFree(list);
  }
}

// A value whose numbers overflow to infinity is ignored like a malformed one:
// the vector keeps what it had.
TEST(CfgFile, VectorOfNumbersBeyondDoubleIsIgnored) {
  // The number that overflows stands first, in the middle or last, so each position is checked.
  for (const char* value : {"1e999 0 0", "0,-1e400,0", "1 2 37777777777777777777e7777", "-.5e309 1 1"}) {
    SCOPED_TRACE(value);
    KvList* list = kvAppend(nullptr, "*O", "1 2 3", 21);
    list = kvAppend(list, "*O", value, 21);
    double o[3] = {0, 0, 0};
    cfgReadVector(list, "*O", 0, o);
    EXPECT_EQ(o[0], 1.0);
    EXPECT_EQ(o[1], 2.0);
    EXPECT_EQ(o[2], 3.0);
    double u[3] = {0, 0, 1};
    cfgReadUnitVector(list, "*O", 1, u);  // the first entry only
    // The first entry, 1 2 3, has length sqrt(14). The next call may look at both entries, and has
    // to pass over the bad second one to reach the same vector.
    EXPECT_NEAR(u[1], 2 / std::sqrt(14.0), 1e-15);
    cfgReadUnitVector(list, "*O", 0, u);  // the last valid one counts
    EXPECT_NEAR(u[2], 3 / std::sqrt(14.0), 1e-15);
    kvFree(list);
  }
}

}  // namespace
