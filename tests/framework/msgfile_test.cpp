/*
 * Checks reading one language section out of a text file, through the handle functions and through
 * the call that prints a whole section. Opening a file selects the section, each read delivers one
 * line of it, and closing gives the handle back, of which four can be open at once. The later
 * tests use overlong lines, special files and a memory limit to check that reading stays bounded.
 */
#include "framework/msgfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework_fixture.h"
#include "support/memory_limit.h"

namespace {

std::vector<std::string> section(const std::string& content, const char* language) {
  fwtest::TempDir dir;
  const std::string file = dir.write("help.loc", content);
  std::vector<std::string> lines;
  const int handle = msgFileOpen(file.c_str(), language);
  EXPECT_GE(handle, kMsgFileFirstHandle);
  // Room for 259 characters and the terminator, which is where the 259 in the long-line tests
  // comes from.
  char line[260];
  while (msgFileReadLine(handle, line, sizeof line)) lines.push_back(line);
  msgFileClose(handle);
  return lines;
}

struct MsgCase {
  const char* label;
  std::string content;
  const char* language;
  std::vector<std::string> lines;
};

TEST(MessageFile, SectionSearchAndLines) {
  const std::string two =
      "default german\nlanguage english\n"
      "start german\n:Hallo\nend german\n"
      "start english\n:Hello\n  : indented\nnot a line\nend english\n";
  // Text starts after the first colon. Blanks before the colon are skipped and blanks after it are
  // kept, so "  : indented" gives " indented"; a line without a colon gives no text.
  const MsgCase cases[] = {
      {"the default language when the requested one is not named", "default german\nstart german\n:Hallo\nend german\n",
       "english", {"Hallo"}},
      {"a named language selects its section", two, "english", {"Hello", " indented"}},
      {"the default section for another language", two, "french", {"Hallo"}},
      {"first section without any selection", "start x\n:one\nend x\nstart y\n:two\n", "y", {"one"}},
      {"'end' without a word is skipped", "start a\n:1\nend\n:2\nend a\n:3\n", "a", {"1", "2"}},
      {"end of the file ends the section; a last line without line end is lost", "start a\n:1\n:2", "a", {"1"}},
      {"an unknown keyword ends the search", "default a\nstart b\nunread word\n", "a", {}},
      {"comment after the word", "default en ; note\nstart en;x\n:ok\n", "zz", {"ok"}},
      {"CRLF line ends", "start a\r\n:one\r\nend a\r\n", "a", {"one"}},
  };
  for (const MsgCase& c : cases) EXPECT_EQ(section(c.content, c.language), c.lines) << c.label;
}

TEST(MessageFile, HandlesAndLimits) {
  fwtest::TempDir dir;
  const std::string file = dir.write("m.loc", "start a\n:x\n");
  EXPECT_EQ(msgFileOpen((dir.path() + "/missing.loc").c_str(), "a"), -2);
  int handles[4];
  for (int k = 0; k < 4; ++k) {
    handles[k] = msgFileOpen(file.c_str(), "a");
    EXPECT_EQ(handles[k], kMsgFileFirstHandle + k);
  }
  // With four handles open a fifth open returns -1, distinct from the -2 for a file that cannot be
  // used.
  EXPECT_EQ(msgFileOpen(file.c_str(), "a"), -1);
  char line[8];
  EXPECT_EQ(msgFileReadLine(99, line, sizeof line), 0);
  for (int h : handles) msgFileClose(h);
  EXPECT_EQ(msgFileReadLine(handles[0], line, sizeof line), 0);  // closed
  const std::string longer = dir.write("l.loc", "start a\n:" + std::string(400, 'z') + "\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(msgFilePrint(longer.c_str(), "a"), 1);
  // The 400 characters are cut to 259, and printing adds the line end itself.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(259, 'z') + "\n");
  testing::internal::CaptureStdout();
  EXPECT_EQ(msgFilePrint(dir.write("n.loc", "start a\n:x").c_str(), "a"), 0);  // its line has no line end
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(MessageFile, LongLinesAreCutAndDevicesAreMissingFiles) {
  // A line far longer than any buffer is delivered cut; the next one follows.
  EXPECT_EQ(section("start a\n:" + std::string(100000, 'z') + "\n:next\nend a\n", "a"),
            (std::vector<std::string>{std::string(259, 'z'), "next"}));
  fwtest::TempDir dir;
  const std::string fifo = fwtest::makeFifo(dir, "help.loc");
  // Opening a FIFO that has no writer normally blocks, and /dev/zero has no end, so the watchdog
  // must exist before the loop starts.
  fwtest::Watchdog watchdog;
  for (const std::string& name : {fifo, std::string("/dev/zero"), dir.path()}) {
    EXPECT_EQ(msgFileOpen(name.c_str(), "a"), -2) << name;
    EXPECT_EQ(msgFilePrint(name.c_str(), "a"), 0) << name;
  }
}

TEST(MessageFile, HugeLineNeedsNoMemoryOfItsLength) {
  fwtest::TempDir dir;
  const std::string file = dir.file("huge.loc");
  testsupport::writeHugeLine(file, "start a\n:", size_t(48) << 20);
  // The line is 48 MiB and the limit 24 MiB, so a reader that collected the whole line before
  // cutting it would run out of memory.
  testsupport::expectUnderMemoryLimit(size_t(24) << 20, [&] {
    const int handle = msgFileOpen(file.c_str(), "a");
    char line[260];
    const int got = msgFileReadLine(handle, line, sizeof line);  // the last line has no line end
    msgFileClose(handle);
    // Success goes back as one bool: the open must have worked, and the read must have found no
    // complete line.
    return handle >= kMsgFileFirstHandle && got == 0;
  });
}

}  // namespace
