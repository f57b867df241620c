// User macro files: the fixtures of tests/data/macros/ against points worked
// out by hand in the frame of P = (10, 20, 30) reached from Q = (9, 20, 30)
// (X = +x, Y = +y, Z = +z), and hostile files (long lines, NUL bytes, numbers
// that are not finite, devices, FIFOs, directories, missing files).
#include "macros/macro_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/messages.h"
#include "framework/record_tap.h"
#include "macro_fixture.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "support/temp_dir.h"

namespace {

using macrotest::rad;
using Points = std::vector<Vec3>;
using Notes = std::vector<std::pair<int, std::string>>;

const Vec3 kP{10, 20, 30};
const Vec3 kQ{9, 20, 30};

std::string fixture(const std::string& name) { return std::string(KB_TEST_DATA_DIR) + "/macros/" + name; }

std::string message9999(const std::string& name) {
  return "0: 101 message name=\"error\" text=\"9999," + name + "\"";
}

class MacroFileTest : public macrotest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    msgSetOutputContext(&tap.context);
  }
  void TearDown() override {
    msgSetOutputContext(nullptr);
    RunFixture::TearDown();
  }
  MacroDef def(double stepDeg = 10) {
    MacroDef d = macrotest::shapeDef(kMacroUserFile, 5.0);
    d.angleStep = rad(stepDeg);
    return d;
  }
  fwtest::RecordTap tap{{0}};
};

// P + offsets.
Points fromP(const Points& offsets) {
  Points out;
  for (const Vec3& o : offsets) out.push_back({kP.x + o.x, kP.y + o.y, kP.z + o.z});
  return out;
}

// The vertices of n chords of length 2 r sin(|w| / n / 2), chord j turned by
// j w / n from `heading` (degrees, in the XY plane), rising dz / n each.
Points chordedArc(Vec3 from, double headingDeg, double r, double wDeg, double dz, int n) {
  Points out;
  const double chord = 2 * r * std::sin(std::fabs(rad(wDeg)) / n / 2);
  for (int j = 1; j <= n; ++j) {
    const double a = rad(headingDeg + j * wDeg / n);
    from = {from.x + chord * std::cos(a), from.y + chord * std::sin(a), from.z + dz / n};
    out.push_back(from);
  }
  return out;
}

void expectMacro(const MacroPath* m, int type, const Points& want, const Notes& notes) {
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, type);
  EXPECT_EQ(m->shape, kMacroUserFile);
  EXPECT_EQ(m->startDistance, 0.0);
  EXPECT_EQ(m->toolAxis.z, 1.0);
  EXPECT_EQ(m->pointAxes, nullptr);
  EXPECT_EQ(m->direction.x, 0.0);
  EXPECT_EQ(m->shapeData.kind, 0);
  EXPECT_EQ(m->capacity % 100, 0);
  ASSERT_EQ(m->count, static_cast<int>(want.size()));
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_NEAR(m->points[k].x, want[k].x, 1e-12) << k;
    EXPECT_NEAR(m->points[k].y, want[k].y, 1e-12) << k;
    EXPECT_NEAR(m->points[k].z, want[k].z, 1e-12) << k;
  }
  Notes got;
  for (const MacroNote* note = m->notes; note; note = note->next) got.emplace_back(note->pointIndex, note->text);
  EXPECT_EQ(got, notes);
}

TEST_F(MacroFileTest, FixturesGiveTheirMoves) {
  const double c45 = std::sqrt(0.5);
  Points lineArc = fromP({{0, 0, 0}, {5, 0, 0}});
  for (const Vec3& v : chordedArc(lineArc.back(), 0, 2, -95, 0, 10)) lineArc.push_back(v);
  lineArc.push_back({lineArc.back().x + std::cos(rad(-95)), lineArc.back().y + std::sin(rad(-95)), lineArc.back().z});
  Points rising = fromP({{0, 0, 0}});
  // 45 / 10 = 4.5: five chords of 9 degrees.
  for (const Vec3& v : chordedArc(rising.back(), 0, 3, 45, 1, 5)) rising.push_back(v);
  rising.push_back({rising.back().x + 2 * c45, rising.back().y + 2 * c45, rising.back().z});

  struct Case {
    std::string file;
    Points want;
    Notes notes;
  };
  const std::vector<Case> cases = {
      {"comments_only.mac", fromP({{0, 0, 0}}), {}},
      // Ten chords of 4 sin(4.75 degrees), each turned -9.5 degrees; the frame
      // ends turned by -95 degrees, so the last LINE heads that way.
      {"line_arc.mac", lineArc, {{1, "LINE(5)"}, {2, "ARC(2,-95,0)"}, {12, "LINE(1)"}}},
      {"rising_arc.mac", rising, {{1, "ARC(3, 45, 1)"}, {6, "LINE(2)"}}},
      // Spaces inside the command are dropped; a second number of LINE is
      // ignored; CC and PP take any text.
      {"spaced.mac",
       fromP({{0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {12, 0, 0}}),
       {{1, "L I N E (5)"},
        {2, "LINE(5,7)"},
        {3, "  CC(tool comp on; anything)"},
        {3, "PP(nan)"},
        {3, "LINE( 2 , 9 , 8 , 7 )"}}},
      // ROTZ 90: X +y; ROTX 90 then ROTY 90: X -x; ROTX -90 keeps X.
      {"rotations.mac",
       fromP({{0, 0, 0}, {0, 1, 0}, {-1, 1, 0}, {-2, 1, 0}}),
       {{1, "ROTZ(90)"}, {1, "LINE(1)"}, {2, "ROTX(90)"}, {2, "ROTY(90)"}, {2, "LINE(1)"}, {3, "ROTX(-90)"},
        {3, "LINE(1)"}}},
      // CRLF line ends; the ^Z ends the file.
      {"crlf.mac", fromP({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}), {{1, "LINE(1)"}, {2, "LINE(2)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    MacroDef d = def();
    for (int type : {kMacroApproach, kMacroRetract}) {
      MacroPath* m = macroFileRead(type, kP, kQ, d, fixture(c.file).c_str());
      expectMacro(m, type, c.want, c.notes);
      macroFree(m);
    }
  }
  EXPECT_TRUE(tap.take().empty());
}

TEST_F(MacroFileTest, BadFilesGiveNoMacroAndMessage9999) {
  struct Case {
    std::string file;
    double stepDeg;
  };
  const std::vector<Case> cases = {
      {"lower_case.mac", 10},      {"tab_in_command.mac", 10}, {"no_parenthesis.mac", 10},
      {"unclosed.mac", 10},        {"nan.mac", 10},            {"overflow.mac", 10},
      {"infinite_angle.mac", 10},  {"huge_arc.mac", 10},
      // ARC needs an angle step above 1e-5.
      {"line_arc.mac", 0},         {"line_arc.mac", 5e-4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string name = fixture(c.file);
    EXPECT_EQ(macroFileRead(kMacroRetract, kP, kQ, def(c.stepDeg), name.c_str()), nullptr);
    EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(name)});
  }
}

TEST_F(MacroFileTest, HostileLines) {
  testsupport::TempDir dir;
  const std::string spaces(520, ' ');
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    Points want;
  };
  const std::vector<Case> cases = {
      // Cut at 511 characters: the spaces go, the rest of the line is skipped
      // and never read as a line of its own.
      {"long line with a command behind", "LINE(1)" + spaces + "LINE(7)\nLINE(2)\n", true,
       fromP({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}})},
      {"long comment", "#" + std::string(2000, 'x') + "LINE(7)\nLINE(2)\n", true, fromP({{0, 0, 0}, {2, 0, 0}})},
      {"long argument", "LINE(" + std::string(600, '1') + ")\n", false, {}},
      {"exactly 511 characters", "LINE(" + std::string(504, '0') + "1)\n", true, {}},
      {"512 characters lose their parenthesis", "LINE(" + std::string(505, '0') + "1)\n", false, {}},
      {"NUL in a command", std::string("LINE(1)\nLI\0NE(2)\n", 17), false, {}},
      {"NUL in a comment", std::string("LINE(1) # a\0b\n", 14), true, fromP({{0, 0, 0}, {1, 0, 0}})},
      {"lone carriage returns", "LINE(1)\rLINE(2)\r", true, fromP({{0, 0, 0}, {1, 0, 0}, {3, 0, 0}})},
      {"no line end", "LINE(4)", true, fromP({{0, 0, 0}, {4, 0, 0}})},
      {"empty file", "", true, fromP({{0, 0, 0}})},
      {"closing before opening", "LINE)5(\n", false, {}},
      {"missing numbers are 0", "LINE()\nLINE(abc)\nLINE(3x)\n", true,
       fromP({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 0}})},
      {"infinity written out", "LINE(-Infinity)\n", false, {}},
      {"hexadecimal", "LINE(0x10)\n", true, fromP({{0, 0, 0}, {16, 0, 0}})},
      {"huge values overflow a point", "LINE(1e308)\nLINE(1e308)\n", false, {}},
      {"ARC of huge radius", "ARC(1e308, 90, 0)\n", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = dir.write("user.mac", c.text);
    MacroPath* m = macroFileRead(kMacroApproach, kP, kQ, def(), name.c_str());
    if (!c.ok) {
      EXPECT_EQ(m, nullptr);
      EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(name)});
      continue;
    }
    ASSERT_NE(m, nullptr);
    if (!c.want.empty()) {
      ASSERT_EQ(m->count, static_cast<int>(c.want.size()));
      for (size_t k = 0; k < c.want.size(); ++k) EXPECT_NEAR(m->points[k].x, c.want[k].x, 1e-12) << k;
    } else {
      EXPECT_EQ(m->count, 2);
    }
    for (const MacroNote* note = m->notes; note; note = note->next)
      EXPECT_LE(std::string(note->text).size(), kMacroFileLineMax);
    macroFree(m);
    EXPECT_TRUE(tap.take().empty());
  }
}

TEST_F(MacroFileTest, FilesThatCannotBeReadAreReportedOncePerRun) {
  testsupport::TempDir dir;
  const std::string fifo = dir.file("pipe.mac");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> names = {dir.file("missing.mac"), "/dev/zero", fifo, dir.path()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    for (int attempt = 0; attempt < 3; ++attempt)
      EXPECT_EQ(macroFileRead(kMacroApproach, kP, kQ, def(), name.c_str()), nullptr);
    EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(name)});
  }
  EXPECT_EQ(macroFileRead(kMacroApproach, kP, kQ, def(), nullptr), nullptr);
  EXPECT_EQ(tap.take().size(), 1u);
  // The next run tells it again.
  runResetAll();
  msgSetOutputContext(&tap.context);
  EXPECT_EQ(macroFileRead(kMacroApproach, kP, kQ, def(), names[0].c_str()), nullptr);
  EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(names[0])});
}

TEST_F(MacroFileTest, NoFrameNoMacroNoMessage) {
  const std::string name = fixture("line_arc.mac");
  struct Row {
    std::string what;
    Vec3 q;
  };
  for (const Row& row : std::vector<Row>{{"Q on P", kP}, {"Q within 1e-5", {10, 20, 30 + 9e-6}},
                                         {"Q straight below", {10, 20, 29}}, {"Q nearly below", {10 + 5e-6, 20, 29}}}) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(macroFileRead(kMacroRetract, kP, row.q, def(), name.c_str()), nullptr);
  }
  EXPECT_TRUE(tap.take().empty());
  MacroFrame frame;
  ASSERT_EQ(macroFrameBuild({0, 0, 0}, {-1, 0, -1}, &frame), 1);
  const double s = std::sqrt(0.5);
  EXPECT_NEAR(frame.x.x, s, 1e-15);
  EXPECT_NEAR(frame.x.z, s, 1e-15);
  EXPECT_NEAR(frame.y.y, 1.0, 1e-15);
  EXPECT_NEAR(frame.z.x, -s, 1e-15);
  EXPECT_NEAR(frame.z.z, s, 1e-15);
}

TEST_F(MacroFileTest, FrameTurnsAndCommands) {
  // A quarter turn about each axis, from the world frame.
  struct Row {
    int command;
    MacroFrame want;
  };
  const std::vector<Row> rows = {
      {kMacroCmdRotX, {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
      {kMacroCmdRotY, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
      {kMacroCmdRotZ, {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}},
  };
  for (const Row& row : rows) {
    MacroFrame f{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    macroFrameTurn(&f, row.command, rad(90));
    const Vec3 got[] = {f.x, f.y, f.z};
    const Vec3 want[] = {row.want.x, row.want.y, row.want.z};
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(got[i].x, want[i].x, 1e-15) << row.command << " " << i;
      EXPECT_NEAR(got[i].y, want[i].y, 1e-15) << row.command << " " << i;
      EXPECT_NEAR(got[i].z, want[i].z, 1e-15) << row.command << " " << i;
    }
  }
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"LINE(1)\r\n", "LINE(1)"}, {"LINE(1) # c", "LINE(1)"}, {"  \t  ", "  \t"}, {"   # c  ", ""},
      {"a\rb", "a"},              {"", ""},                  {"##", ""},       {"x\t ", "x\t"},
  };
  for (const auto& [in, want] : lines) {
    std::string line = in;
    macroLineClean(line);
    EXPECT_EQ(line, want) << in;
  }
  EXPECT_EQ(macroCommandCode("ARC"), kMacroCmdArc);
  EXPECT_EQ(macroCommandCode("PP"), kMacroCmdPP);
  for (const char* text : {"arc", "Arc", "LINES", "", "LIN", "ROT", "ROTW"}) EXPECT_EQ(macroCommandCode(text), 0) << text;
}

TEST_F(MacroFileTest, ShapeOneHundredReadsTheNamedFiles) {
  macroSetStartFileName(fixture("spaced.mac").c_str());
  macroSetEndFileName(fixture("rotations.mac").c_str());
  MacroDef d = def();
  d.approachRadius = 0.0;  // not checked for user files
  d.approachDistance = 4.0;
  d.retractDistance = 3.0;
  MacroPath* m = macroCreate(kMacroApproach, kP, kQ, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 4);
  EXPECT_EQ(m->startDistance, 0.0);
  macroFree(m);
  m = macroCreate(kMacroRetract, kP, kQ, &d, 1, nullptr, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, kMacroRetract);
  EXPECT_NEAR(m->points[3].x, 8.0, 1e-12);
  macroFree(m);
  // Neither remembered its distance.
  EXPECT_EQ(macroPendingStartDistance(), 0.0);
  // Through the construction step the macro takes the axis at P.
  const MacroStartRecord start{kP, {0, 0.6, 0.8}, kQ, {0, 0, 1}};
  m = linkMacroBuild(nullptr, nullptr, kMacroRetract, start, d, 1, nullptr, 0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->toolAxis.y, 0.6);
  macroFree(m);
}

TEST_F(MacroFileTest, GrowthAndItsFailure) {
  // 150 moves: the points grow from 100 to 200.
  std::string text;
  for (int i = 0; i < 150; ++i) text += "LINE(1)\n";
  testsupport::TempDir dir;
  const std::string name = dir.write("many.mac", text);
  MacroPath* m = macroFileRead(kMacroRetract, kP, kQ, def(), name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 151);
  EXPECT_EQ(m->capacity, 200);
  EXPECT_NEAR(m->points[150].x, 160.0, 1e-9);
  macroFree(m);
  // Every allocation on the way can fail: no macro, one message, nothing leaked.
  // The record, its points, 150 notes with their texts and one growth.
  const long needed = 2 + 2 * 150 + 1;
  for (long n = 0; n < needed; ++n) {
    memTestFailAfter(n);
    m = macroFileRead(kMacroRetract, kP, kQ, def(), name.c_str());
    memTestFailAfter(-1);
    EXPECT_EQ(m, nullptr) << n;
    macroFree(m);
    const std::vector<std::string> messages = tap.take();
    EXPECT_EQ(messages.size(), n < 2 ? 0u : 1u) << n;
  }
  memTestFailAfter(needed);
  m = macroFileRead(kMacroRetract, kP, kQ, def(), name.c_str());
  memTestFailAfter(-1);
  EXPECT_NE(m, nullptr);
  macroFree(m);
}

// The caps take a full macro of 100,000 points (the points grow by 100 at a
// time); each fill is a test of its own.
TEST_F(MacroFileTest, ArcsUpToThePointCap) {
  testsupport::TempDir dir;
  // 99,999 chords fit beside P.
  const double step = 360.0 / 99999.0;  // degrees: one full turn of 99,999 chords
  const std::string fits = dir.write("fits.mac", "ARC(1, 359.99999, 0)\n");
  MacroPath* m = macroFileRead(kMacroRetract, kP, kQ, def(step), fits.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, kMacroFileMaxPoints);
  macroFree(m);
  // 100,000 chords: refused before any is stored.
  const std::string passes = dir.write("passes.mac", "ARC(1, 360.001, 0)\n");
  EXPECT_EQ(macroFileRead(kMacroRetract, kP, kQ, def(step), passes.c_str()), nullptr);
  EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(passes)});
}

// An arc makes room for all its chords at once, at the capacity that steps of
// 100 would reach: the record, its points, the line's note with its text and
// a single growth are all the allocations a 99,999-chord arc needs (growing
// 100 points at a time copied the points a thousand times over).
TEST_F(MacroFileTest, ArcGrowsItsPointsOnce) {
  testsupport::TempDir dir;
  const double step = 360.0 / 99999.0;
  struct Case {
    const char* text;
    int count, capacity;
  } cases[] = {
      {"ARC(1, 359.99999, 0)\n", kMacroFileMaxPoints, kMacroFileMaxPoints},
      {"ARC(1, 0.01, 0)\n", 4, 100},                // 3 chords fit the first 100
      {"ARC(1, 0.3582, 0)\n", 101, 200},            // 100 chords: the first growth
      {"ARC(1, 179.99999, 0)\n", 50001, 50100},     // 50,000 chords
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string name = dir.write("arc.mac", c.text);
    memTestFailAfter(2 + 2 + 1);
    MacroPath* m = macroFileRead(kMacroRetract, kP, kQ, def(step), name.c_str());
    memTestFailAfter(-1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, c.count);
    EXPECT_EQ(m->capacity, c.capacity);
    macroFree(m);
    EXPECT_TRUE(tap.take().empty());
    // Without the growth the arc is not stored: no macro, one message.
    memTestFailAfter(2 + 2);
    m = macroFileRead(kMacroRetract, kP, kQ, def(step), name.c_str());
    memTestFailAfter(-1);
    const size_t messages = tap.take().size();
    if (c.capacity > 100) {
      EXPECT_EQ(m, nullptr);
      EXPECT_EQ(messages, 1u);
    } else {
      EXPECT_NE(m, nullptr);
      EXPECT_EQ(messages, 0u);
    }
    macroFree(m);
  }
}

TEST_F(MacroFileTest, NoLineBeyondThePointCap) {
  testsupport::TempDir dir;
  const double step = 360.0 / 99999.0;
  const std::string full = dir.write("full.mac", "ARC(1, 359.99999, 0)\nLINE(1)\n");
  EXPECT_EQ(macroFileRead(kMacroRetract, kP, kQ, def(step), full.c_str()), nullptr);
  EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(full)});
}

TEST_F(MacroFileTest, NoteCap) {
  testsupport::TempDir dir;
  // 100,001 lines that each add a note.
  std::string text;
  for (int i = 0; i <= kMacroFileMaxNotes; ++i) text += "CC()\n";
  const std::string notes = dir.write("notes.mac", text);
  EXPECT_EQ(macroFileRead(kMacroRetract, kP, kQ, def(), notes.c_str()), nullptr);
  EXPECT_EQ(tap.take(), std::vector<std::string>{message9999(notes)});
  // 100,000 of them are kept.
  text.resize(text.size() - 5);
  const std::string most = dir.write("most.mac", text);
  MacroPath* m = macroFileRead(kMacroRetract, kP, kQ, def(), most.c_str());
  ASSERT_NE(m, nullptr);
  int count = 0;
  for (const MacroNote* note = m->notes; note; note = note->next) ++count;
  EXPECT_EQ(count, kMacroFileMaxNotes);
  macroFree(m);
}

}  // namespace
