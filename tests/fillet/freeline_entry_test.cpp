// The two-method entry and its call dump.
#include "fillet/freeline_entry.h"

#include "fillet_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <limits>
#include <string>

namespace {

using namespace fillettest;
using FreeLineEntry = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST_F(FreeLineEntry, ModesByHand) {
  struct Case {
    const char* what;
    Vec para, lo, up;
    int16_t mode;
    double ys, ye;
    int16_t result;
    Vec out;  // Pout afterwards (entered as 9s)
  };
  const Case cases[] = {
      // Mode 0 is the first method: the common band 0 .. 1 gives 0.3.
      {"mode 0", {0, 1, 2}, {0, -1, 0}, {1, 2, 3}, 0, 5, 5, 1, {0.3, 0.3, 0.3}},
      {"mode 0 inverted", {0, 1, 2}, {0, 3, 0}, {1, 2, 3}, 0, 0.5, 0.5, -3, {9, 9, 9}},
      // Two samples: the ends, inside (on a bound counts) or not.
      {"two inside", {0, 1}, {0, 0}, {1, 1}, 1, 0.25, 0.75, 510, {0.25, 0.75}},
      {"two on the bounds", {0, 1}, {0, 0}, {1, 1}, 1, 0.0, 1.0, 510, {0, 1}},
      {"two, end outside", {0, 1}, {0, 0}, {1, 1}, 1, 0.5, 1.5, 0, {0.5, 1.5}},
      // More samples go to the spline method, which finds no curve for a
      // start value outside its bounds; the ends are set all the same.
      {"three, start outside", {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, 1, 1.5, 0.5, 0, {1.5, 9, 0.5}},
      {"mode 1 inverted", {0, 1, 2}, {0, 3, 0}, {1, 2, 3}, 1, 0.5, 0.5, -3, {9, 9, 9}},
      {"mode 2 inverted", {0, 1, 2}, {0, 3, 0}, {1, 2, 3}, 2, 0.5, 0.5, -3, {9, 9, 9}},
      {"mode 2", {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, 2, 0.5, 0.5, 0, {9, 9, 9}},
      {"mode -1", {0, 1, 2}, {0, 0, 0}, {1, 1, 1}, -1, 0.5, 0.5, 0, {9, 9, 9}},
      // Non-finite values: no curve, nothing written.
      {"NaN start", {0, 1}, {0, 0}, {1, 1}, 1, kNaN, 0.5, 0, {9, 9}},
      {"infinite end", {0, 1}, {0, 0}, {1, 1}, 1, 0.5, kInf, 0, {9, 9}},
      {"NaN bound", {0, 1, 2}, {0, kNaN, 0}, {1, 1, 1}, 1, 0.5, 0.5, 0, {9, 9, 9}},
      {"NaN parameter", {0, kNaN}, {0, 0}, {1, 1}, 1, 0.5, 0.5, 0, {9, 9}},
  };
  for (const Case& c : cases) {
    FreeLineTable* t = makeTable(c.para, c.lo, c.up, Vec(c.para.size(), 9.0));
    TableGuard guard{t};
    Vec2 s{1, 0};
    EXPECT_EQ(FreeLineFillet2(t, c.mode, c.ys, &s, c.ye, nullptr, 0.05, 100), c.result) << c.what;
    EXPECT_EQ(column(t->Pout, t->Count), c.out) << c.what;
    EXPECT_EQ(t->Count, static_cast<int>(c.para.size())) << c.what;
  }
}

TEST_F(FreeLineEntry, BadTablesAndArguments) {
  EXPECT_EQ(FreeLineFillet2(nullptr, 1, 0, nullptr, 0, nullptr, 0.05, 1), 0);
  EXPECT_EQ(freeLineFillet(nullptr, 1, 0, nullptr, 0, nullptr, 0.05, 1), -1);
  FreeLineTable* t = makeTable({0, 1, 2}, {0, 0, 0}, {1, 1, 1}, {9, 9, 9});
  TableGuard guard{t};
  t->Count = 1;
  EXPECT_EQ(FreeLineFillet2(t, 1, 0.5, nullptr, 0.5, nullptr, 0.05, 1), 0);
  EXPECT_EQ(freeLineFillet(t, 1, 0.5, nullptr, 0.5, nullptr, 0.05, 1), -1);
  t->Count = t->MaxCount + 1;  // broken
  EXPECT_EQ(freeLineFillet(t, 1, 0.5, nullptr, 0.5, nullptr, 0.05, 1), -1);
  t->Count = 3;
  // Non-finite tolerances and directions: no curve, Pout untouched.
  Vec2 bad{kNaN, 1}, good{1, 0};
  EXPECT_EQ(FreeLineFillet2(t, 1, 0.5, &bad, 0.5, nullptr, 0.05, 1), 0);
  EXPECT_EQ(FreeLineFillet2(t, 1, 0.5, &good, 0.5, &bad, 0.05, 1), 0);
  EXPECT_EQ(FreeLineFillet2(t, 1, 0.5, &good, 0.5, nullptr, kNaN, 1), 0);
  EXPECT_EQ(FreeLineFillet2(t, 1, 0.5, &good, 0.5, nullptr, 0.05, kInf), 0);
  EXPECT_EQ(column(t->Pout, 3), (Vec{9, 9, 9}));
}

TEST_F(FreeLineEntry, DumpTexts) {
  FreeLineTable* t = makeTable({0, 1.5}, {-1, -2}, {1, 2.25}, {0, 0});
  TableGuard guard{t};
  testsupport::TempDir dir;
  const std::string dashes(85, '-');
  const std::string bnd =
      "**BND layer[ KORB_KBXBND ] color[ 3 ]\nX0.000000 Y-1.000000 Z0.000000\nX1.500000 Y-2.000000 Z0.000000\n**END\n"
      "**BND layer[ KORB_KBXBND ] color[ 3 ]\nX0.000000 Y1.000000 Z0.000000\nX1.500000 Y2.250000 Z0.000000\n**END\n";
  auto call = [&](const char* svec) {
    return dashes + "\nCALL:: FreeLineFillet2( Para, Plower, Pupper, Pout, Count, Mode, Ys, Svec, Ye, Evec )\n" +
           dashes + "\nMode = 1\tYs = 0.500000\t Ye = -0.250000\nSvec = " + svec +
           "\t Evec = (0.0,1.000)\nEps  = 0.050\nMindist = 100.000\n" + dashes + "\n";
  };
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // numbers stay in the C locale (skipped when missing)
  const Vec2 s{0.6, 0.8};
  const std::string name = dir.file("zltop");
  EXPECT_EQ(freeLineDumpCall(t, name.c_str(), 0.5, -0.25, &s, 0.05, 100), 1);
  EXPECT_EQ(testsupport::readFileBytes(name + ".txt"), call("(0.600000,0.800000)"));
  EXPECT_EQ(testsupport::readFileBytes(name + ".bnd"), bnd);
  // A null Svec is written as (0, 0); the files are rewritten, not appended to.
  EXPECT_EQ(freeLineDumpCall(t, name.c_str(), 0.5, -0.25, nullptr, 0.05, 100), 1);
  EXPECT_EQ(testsupport::readFileBytes(name + ".txt"), call("(0.000000,0.000000)"));
  EXPECT_EQ(testsupport::readFileBytes(name + ".bnd"), bnd);
  std::setlocale(LC_NUMERIC, saved.c_str());

  EXPECT_EQ(freeLineDumpCall(nullptr, name.c_str(), 0, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(freeLineDumpCall(t, nullptr, 0, 0, nullptr, 0, 0), 0);
  // A FIFO under a dump name is refused at once, never waited on.
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(mkfifo((fifo + ".txt").c_str(), 0600), 0);
  alarm(10);
  EXPECT_EQ(freeLineDumpCall(t, fifo.c_str(), 0, 0, nullptr, 0, 0), -1);
  alarm(0);
  EXPECT_EQ(testsupport::readFileBytes(fifo + ".bnd"), bnd);  // the other file is still written
  EXPECT_EQ(freeLineDumpCall(t, dir.file("missing/dir").c_str(), 0, 0, nullptr, 0, 0), -1);
}


TEST_F(FreeLineEntry, DumpWritesRegularFilesOnly) {
  // A longer file of the dump's name is emptied first; a directory, a device
  // or a FIFO behind a link, or a FIFO, under a dump name is refused at once
  // (-1), nothing is written through it, and the other file is still written.
  FreeLineTable* t = makeTable({0, 1}, {-1, -1}, {1, 1}, {0, 0});
  TableGuard guard{t};
  testsupport::TempDir dir;
  const std::string bnd =
      "**BND layer[ KORB_KBXBND ] color[ 3 ]\nX0.000000 Y-1.000000 Z0.000000\nX1.000000 Y-1.000000 Z0.000000\n**END\n"
      "**BND layer[ KORB_KBXBND ] color[ 3 ]\nX0.000000 Y1.000000 Z0.000000\nX1.000000 Y1.000000 Z0.000000\n**END\n";
  const std::string old = dir.file("old");
  {
    FILE* f = std::fopen((old + ".bnd").c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 2000; ++i) std::fputs("stale line of an earlier dump\n", f);
    std::fclose(f);
  }
  EXPECT_EQ(freeLineDumpCall(t, old.c_str(), 0, 0, nullptr, 0, 0), 1);
  EXPECT_EQ(testsupport::readFileBytes(old + ".bnd"), bnd);

  const std::string fifo = dir.file("target.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Target {
    const char* what;
    std::string name;
    int kind;  // 0 directory, 1 link to /dev/null, 2 link to a FIFO
  };
  const Target targets[] = {{"directory", dir.file("d"), 0}, {"link to a device", dir.file("n"), 1},
                            {"link to a FIFO", dir.file("p"), 2}};
  for (const Target& c : targets) {
    const std::string txt = c.name + ".txt";
    const int made = c.kind == 0 ? mkdir(txt.c_str(), 0700)
                                 : symlink(c.kind == 1 ? "/dev/null" : fifo.c_str(), txt.c_str());
    ASSERT_EQ(made, 0) << c.what;
    alarm(10);
    EXPECT_EQ(freeLineDumpCall(t, c.name.c_str(), 0, 0, nullptr, 0, 0), -1) << c.what;
    alarm(0);
    EXPECT_EQ(testsupport::readFileBytes(c.name + ".bnd"), bnd) << c.what;
    struct stat st;
    ASSERT_EQ(lstat(txt.c_str(), &st), 0) << c.what;
    EXPECT_EQ(c.kind == 0 ? S_ISDIR(st.st_mode) : S_ISLNK(st.st_mode), true) << c.what;
  }
}

}  // namespace
