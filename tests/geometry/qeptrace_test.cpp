#include "geometry/qeptrace.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Runs each test in a fresh temporary directory with its own switch file.
class QepTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kb_qeptrace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    switchFile_ = dir_ + "/qepdebug.info";
    setenv("KB_QEPDEBUG", switchFile_.c_str(), 1);
    qepDebugTestRecheck();
    qepTraceReset();
  }
  void TearDown() override {
    unsetenv("KB_QEPDEBUG");
    qepDebugTestRecheck();
    qepTraceReset();
    ASSERT_EQ(chdir(oldCwd_.c_str()), 0);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  void writeSwitch(const std::string& text) { std::ofstream(switchFile_) << text; }
  std::string traceText() {
    std::ifstream in(dir_ + "/qeperrno.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_, oldCwd_, switchFile_;
};

TEST_F(QepTrace, RecordsEveryCodeButWritesOnlyNegativeOnesWhenEnabled) {
  writeSwitch("DEBUG=1\n");
  EXPECT_EQ(qepTraceSet(3, "wcolldetect.cpp", 120), 0);
  EXPECT_EQ(qepTraceCode(), 3);
  EXPECT_EQ(qepTraceLine(), 120);
  EXPECT_STREQ(qepTraceFile(), "wcolldetect.cpp");
  EXPECT_EQ(traceText(), "");  // a code of 0 or more is not written
  EXPECT_EQ(qepTraceSet(-7, "wcolldetect.cpp", 88), 0);
  EXPECT_EQ(qepTraceSet(-1, "tree.cpp", 5), 0);
  EXPECT_EQ(traceText(),
            "code = -7, line = 88, file = wcolldetect.cpp\n"
            "code = -1, line = 5, file = tree.cpp\n");
  EXPECT_EQ(qepTraceReset(), 0);
  EXPECT_EQ(qepTraceCode(), 0);
  EXPECT_EQ(qepTraceLine(), 0);
  EXPECT_STREQ(qepTraceFile(), "EMPTY");
  EXPECT_EQ(qepDebugEnabled(), 1);  // the reset keeps the switch answer
}

TEST_F(QepTrace, SwitchFileContents) {
  struct Case {
    std::string text;
    int enabled;
  };
  const Case cases[] = {
      {"DEBUG=1\n", 1},
      {"xx DEBUG x 1\r\n", 1},
      {"DEBUG\n1\n", 0},  // the two on different lines
      {"debug=1\n", 0},
      {"DEBUG=0\n", 0},
      {"", 0},
      // A line longer than 49 characters is read in pieces; "DEBUG" and "1"
      // in different pieces do not count.
      {"DEBUG" + std::string(60, '.') + "1\n", 0},
      {std::string(49, '.') + "DEBUG 1\n", 1},
      {std::string(48, '.') + "DEBUG 1\n", 0},
  };
  for (const Case& c : cases) {
    writeSwitch(c.text);
    qepDebugTestRecheck();
    EXPECT_EQ(qepDebugEnabled(), c.enabled) << c.text;
  }
}

TEST_F(QepTrace, DecidedOnTheFirstCheckOnly) {
  // No switch file at the first check: creating it later changes nothing.
  EXPECT_EQ(qepDebugEnabled(), 0);
  writeSwitch("DEBUG=1\n");
  EXPECT_EQ(qepDebugEnabled(), 0);
  qepTraceSet(-2, "x.cpp", 1);
  EXPECT_EQ(traceText(), "");
  // Without the environment variable there is no switch file at all.
  unsetenv("KB_QEPDEBUG");
  qepDebugTestRecheck();
  EXPECT_EQ(qepDebugEnabled(), 0);
}

TEST_F(QepTrace, LongSourceNamesAreCut) {
  std::string longName(400, 'a');
  qepTraceSet(1, longName.c_str(), 2);
  EXPECT_EQ(std::string(qepTraceFile()), std::string(255, 'a'));
  qepTraceSet(1, nullptr, 2);
  EXPECT_STREQ(qepTraceFile(), "");
}

TEST_F(QepTrace, WriteFormatsTheCurrentRecord) {
  qepTraceSet(-4, "f.cpp", 9);
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(qepTraceWrite(f), 0);
  rewind(f);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "code = -4, line = 9, file = f.cpp\n");
  fclose(f);
}

}  // namespace
