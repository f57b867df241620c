/*
 * Tests how a run's parameter list and frames are built from its files, in parameter mode (.def
 * and .pcf) and in CFG mode, and the matrix helpers behind the frames. Each file test writes its
 * inputs into a private folder and changes into it, because the readers resolve relative names
 * against the working directory. Later sources override earlier ones, and the tag of an entry
 * tells where its value came from.
 */
#include "framework/cycle_files.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/csmat.h"
#include "framework/cycle_context.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework_fixture.h"

namespace {

std::string value(const KvList* list, const char* name, uint16_t* tag = nullptr) {
  char* v = kvGet(list, name, tag);
  std::string out = v ? v : "<none>";
  memFree(v);
  return out;
}

// Owns what the readers store in the context. parameterFile is released with memFree, so tests
// must set it with memStrDup and not with a literal. The definition name leads to the file
// "kbTest.def".
struct FileContext {
  CycleContext context;
  FileContext() { context.definitionName = "kbTest"; }
  ~FileContext() {
    kvFree(context.parameters);
    kvFree(context.cfgList);
    memFree(context.parameterFile);
  }
};

TEST(CycleFiles, DefinitionFileThenCallFileWithTheirTags) {
  fwtest::TempDir dir;
  dir.write("kbTest.def", "a := def\nb := def\n");
  dir.write("job.pcf", "b := call\n");
  fwtest::ChangeDir cd(dir.path());
  FileContext f;
  f.context.parameterFile = memStrDup("job");  // ".pcf" is appended
  // The definition file is read first, so "b" from the call file replaces both value and tag,
  // while "a" keeps kTagDefinition.
  EXPECT_EQ(cycleReadDefFiles(&f.context), 1);
  uint16_t tag = 0;
  EXPECT_EQ(value(f.context.parameters, "a", &tag), "def");
  EXPECT_EQ(tag, kTagDefinition);
  EXPECT_EQ(value(f.context.parameters, "b", &tag), "call");
  EXPECT_EQ(tag, kTagCall);
}

TEST(CycleFiles, PcfExtensionRule) {
  fwtest::TempDir dir;
  dir.write("JOB.PCF", "x := upper\n");
  dir.write("ab.pcf", "x := short\n");
  fwtest::ChangeDir cd(dir.path());
  // "JOB.PCF" shows that the extension is recognised in upper case. "ab" is shorter than ".pcf",
  // so a check of the last four characters must not reach before its start.
  for (const auto& [given, expected] : {std::pair<const char*, const char*>{"JOB.PCF", "upper"}, {"ab", "short"}}) {
    FileContext f;
    f.context.parameterFile = memStrDup(given);
    cycleReadDefFiles(&f.context);
    EXPECT_EQ(value(f.context.parameters, "x"), expected) << given;
  }
}

TEST(CycleFiles, ProgramAndToolFramesFromParameters) {
  fwtest::TempDir dir;
  dir.write("job.pcf",
            "frameCs_x := \"0,2,0\"\nframeCs_y := \"-1,0,0\"\nframeCs_o := \"10,20,30\"\n"
            "toolCs_o := \"1,2,3\"\n");
  fwtest::ChangeDir cd(dir.path());
  FileContext f;
  f.context.parameterFile = memStrDup("job.pcf");
  cycleReadDefFiles(&f.context);
  // The axes are columns. "0,2,0" is normalised to (0, 1, 0), y is (-1, 0, 0), and the z axis,
  // which is not given, is their cross product (0, 0, 1). The origin fills the last column.
  const double program[4][4] = {{0, -1, 0, 10}, {1, 0, 0, 20}, {0, 0, 1, 30}, {0, 0, 0, 1}};
  const double tool[4][4] = {{0, -1, 0, 1}, {1, 0, 0, 2}, {0, 0, 1, 3}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      EXPECT_DOUBLE_EQ(f.context.programFrame[r][c], program[r][c]) << r << c;
      EXPECT_DOUBLE_EQ(f.context.toolFrame[r][c], tool[r][c]) << r << c;
    }
  // The tool frame's missing entries were taken from the program frame's, tag 31.
  uint16_t tag = 0;
  EXPECT_EQ(value(f.context.parameters, "toolCs_x", &tag), "0,2,0");
  EXPECT_EQ(tag, kTagDerived);
  EXPECT_EQ(value(f.context.parameters, "toolCs_o", &tag), "1,2,3");
  EXPECT_EQ(tag, kTagCall);
  // The program frame has no z entry either, so there is nothing to take over; the computed axis
  // goes into the matrix but not into the list.
  EXPECT_EQ(value(f.context.parameters, "toolCs_z"), "<none>");
}

TEST(CycleFiles, CfgModeDerivesParametersAndFrames) {
  fwtest::TempDir dir;
  dir.write("job.CFG",
            "*APT first.pof\n*APT C:\\out\\job.pof\n*FRAME_ID 7\n*FRAME_COMMENT a(b)\n"
            "*NCKO_Z 0 0 5\n*NCKO_Z 0 1 0\n*NCKO_O 1 1 1\n*WZKO_O 5 5 5\n*OTHER x\n");
  fwtest::ChangeDir cd(dir.path());
  FileContext f;
  f.context.parameterFile = memStrDup("job");
  EXPECT_EQ(cycleReadCfgFile(&f.context), 1);
  uint16_t tag = 0;
  EXPECT_EQ(value(f.context.parameters, "pofFilename", &tag), "C:\\out\\job.pof");
  EXPECT_EQ(tag, kTagDerived);
  EXPECT_EQ(value(f.context.parameters, "zeroPointID"), "7");
  // Parentheses are stored as a backslash and the decimal character code in three digits: "(" is
  // 40 and ")" is 41.
  EXPECT_EQ(value(f.context.parameters, "frameComment"), "a\\040b\\041");
  EXPECT_EQ(f.context.programFrame[1][2], 1.0);  // the last *NCKO_Z counts
  EXPECT_EQ(f.context.programFrame[2][2], 0.0);
  EXPECT_EQ(f.context.programFrame[0][3], 1.0);
  EXPECT_EQ(f.context.toolFrame[1][2], 1.0);  // a copy of the program frame ...
  EXPECT_EQ(f.context.toolFrame[0][3], 5.0);  // ... with its own origin
  int n = 0;
  for (const KvList* node = f.context.cfgList; node; node = node->next) ++n;
  // All nine lines are kept, the repeated ones and the unknown *OTHER included, since this list
  // appends and does not replace.
  EXPECT_EQ(n, 9);
}

TEST(CycleFiles, PrintSectionReadsTheNamedMessageFile) {
  fwtest::TempDir dir;
  dir.write("help.loc", "language en\nstart de\n:Hallo\nend de\nstart en\n:Hello\nend en\n");
  fwtest::ChangeDir cd(dir.path());
  FileContext f;
  f.context.parameters = kvSet(nullptr, "algorithm", "help.loc", kTagCall);
  // The language picks the "start en" block. The "de" block is skipped, and the colon that marks a
  // text line is not printed.
  f.context.parameters = kvSet(f.context.parameters, "SystemLanguage", "en", kTagCall);
  testing::internal::CaptureStdout();
  EXPECT_EQ(cyclePrintAlgorithm(&f.context), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hello\n");
  EXPECT_EQ(cyclePrintLayers(&f.context), 0);  // no "layers" parameter
}

TEST(CsMat, InverseTransformAndCofactor) {
  // A rotation about z by 90 degrees with an origin: its inverse by hand.
  const double m[4][4] = {{0, -1, 0, 10}, {1, 0, 0, 20}, {0, 0, 1, 30}, {0, 0, 0, 1}};
  double inv[4][4];
  csMatInverse(inv, m);
  // The rotation part is transposed and the origin becomes minus that transpose times (10, 20,
  // 30), which is (-20, 10, -30).
  const double expected[4][4] = {{0, 1, 0, -20}, {-1, 0, 0, 10}, {0, 0, 1, -30}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(inv[r][c], expected[r][c], 1e-15) << r << c;
  double p[4], q[4];
  vec4MakePoint(p, 1, 2, 3);
  csMatTransformPoint(q, m, p);
  // x is 0*1 - 1*2 + 10 = 8, and y is 1*1 + 0*2 + 20 = 21.
  EXPECT_EQ(q[0], 8.0);
  EXPECT_EQ(q[1], 21.0);
  EXPECT_EQ(q[2], 33.0);
  EXPECT_EQ(q[3], 1.0);
  EXPECT_EQ(csMatCofactor(m, 0, 1), -1.0);  // -(1*1*1 - 0) over rows 1..3, columns 0, 2, 3
  // The second row of the 3x3 part is twice the first and the third is zero, so there is no
  // inverse. inv still holds the result from above, so the check proves that the identity is
  // written.
  const double singular[4][4] = {{1, 2, 3, 4}, {2, 4, 6, 5}, {0, 0, 0, 6}, {0, 0, 0, 1}};
  csMatInverse(inv, singular);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(inv[r][c], r == c ? 1.0 : 0.0);
}

}  // namespace
