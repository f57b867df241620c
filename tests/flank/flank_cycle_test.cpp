// The main driver: alone with a tap on the output, and through the module's
// own context as a host runs it (CFG jobs, records as the host receives them).
#include "flank/flank_cycle.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flank/path_settings.h"
#include "flank/settings.h"
#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/flank_geometry.h"
#include "framework/framework_fixture.h"
#include "framework/kbcs_api.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "framework/temp_file.h"
#include "geometry/mirror.h"
#include "hostsim/hostsim.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "support/facet_files.h"
#include "support/nc_header.h"

namespace {

using Lines = std::vector<std::string>;

std::string message(const std::string& text) { return "0: 101 message name=\"error\" text=\"" + text + "\""; }
const std::string kOutputEnd = "12: 5004 outputEnd";

int pollStop() { return 1; }

// The geometry of a small job in `dir` applied to the cycle settings.
void applyGeometry(const fwtest::TempDir& dir) {
  for (const std::string& line : fwtest::flankGeometry(dir.path())) {
    const size_t space = line.find(' ');
    settingsApplyCfgEntry(line.substr(0, space).c_str(), line.substr(space + 1).c_str());
  }
}

// The driver on its own: messages and NC records go to a tap.
class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
    applyGeometry(dir);
  }
  void TearDown() override {
    signalSetPoll(nullptr);
    ncOutSetContext(nullptr);
    msgSetOutputContext(nullptr);
    runResetAll();
  }
  fwtest::RecordTap tap;
  fwtest::TempDir dir;
  fwtest::ChangeDir cd{dir.path()};  // the runs' dumps go there
};

TEST_F(Driver, MissingSettingsFileEndsTheRunBeforeAnyOutput) {
  const std::string name = dir.file("missing.cfg");
  testing::internal::CaptureStdout();
  EXPECT_EQ(flankCycleRun(name.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "* Error: Configuration file " + name + " not found\n");
  EXPECT_TRUE(tap.take().empty());
  EXPECT_EQ(linkOutputHooks().pointWriter, nullptr);
}

// A settings file that names a value its key cannot take fails the set-up:
// each refused value is reported as message 772 (an integer out of its type's
// range as warning 773, and the run goes on), nothing is output, and the file
// is not reported missing.
TEST_F(Driver, RefusedSettingsValueEndsTheRunBeforeAnyOutput) {
  const struct {
    const char* what;
    const char* text;
    int result;
    Lines messages;
  } cases[] = {
      {"not a number", "*FRRADIUS abc\n*SICHEBENE 40\n", -1, {message("772,*FRRADIUS abc")}},
      {"not finite, twice", "*SICHDIST nan\n*XVORSCHUB 1e999\n", -1,
       {message("772,*SICHDIST nan"), message("772,*XVORSCHUB 1e999")}},
      {"a point with a word", "*STARTPT 1 x 3\n", -1, {message("772,*STARTPT 1 x 3")}},
      {"an integer clamped", "*FRTYP 99999\n", 1, {message("773,*FRTYP 99999")}},
  };
  for (const auto& c : cases) {
    runResetAll();
    msgSetOutputContext(&tap.context);
    ncOutSetContext(&tap.context);
    applyGeometry(dir);
    const std::string name = dir.write("refused.cfg", c.text);
    testing::internal::CaptureStdout();
    EXPECT_EQ(flankCycleRun(name.c_str()), c.result) << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    Lines lines = tap.take();
    if (c.result < 0) {
      EXPECT_EQ(lines, c.messages) << c.what;
      EXPECT_EQ(linkOutputHooks().pointWriter, nullptr) << c.what;
    } else {
      ASSERT_GE(lines.size(), c.messages.size()) << c.what;
      EXPECT_EQ(Lines(lines.begin(), lines.begin() + long(c.messages.size())), c.messages) << c.what;
      EXPECT_EQ(lines.back(), kOutputEnd) << c.what;
    }
  }
  // The good lines of a refused file were still applied.
  EXPECT_EQ(cycleSettings->frtyp, 32767);
}

TEST_F(Driver, SettingsFileOnTopOfTheCycleSettings) {
  settingsApplyCfgEntry("*FRRADIUS", "3");
  settingsApplyCfgEntry("*SICHEBENE", "40");
  const std::string name = dir.write("job.cfg", "*FRRADIUS 7\n*MIRROR_ORI 0 0 1\n*CLEAR_MODE 1\n*RETRACT_RADIUS 8\n"
                                                "*CLEAR_RADIAL_RAPID 1\n*LINK_HEIGHT_OK 1\n*LINK_HEIGHT 12\n"
                                                "*RADIAL_TRANSITION 3\n");
  EXPECT_EQ(flankCycleRun(name.c_str()), 1);
  EXPECT_EQ(cycleSettings->frradius, 7.0);
  EXPECT_EQ(cycleSettings->sichebene, 40.0);
  EXPECT_EQ(cycleSettings->nc_body, 1);
  const PathSettings& p = *pathSettings();
  EXPECT_EQ(p.clearanceMode, 2);
  EXPECT_EQ(p.retractRadius, 8.0);
  EXPECT_EQ(p.linkHeightSwitch, 1);
  EXPECT_EQ(p.linkHeight, 12.0);
  EXPECT_EQ(linkMacroElemClearMode(), 1);
  EXPECT_EQ(linkMacroElemRadialTransition(), 3);
  EXPECT_EQ(ncOutState().planeSuppressed, 1);
  // The run's end: output finished, hooks removed (the axis writer stays),
  // the mirror freed.
  const Lines lines = tap.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kOutputEnd);
  EXPECT_EQ(linkOutputHooks().pointWriter, nullptr);
  EXPECT_EQ(linkOutputHooks().blockBeginWriter, nullptr);
  EXPECT_NE(linkOutputHooks().axisWriter, nullptr);
  EXPECT_EQ(mirrorCurrent(), nullptr);
}

TEST_F(Driver, ToolOffsetOfTheOutput) {
  struct Row {
    const char* type;
    int tipMode;
    double want;
  };
  // *FRRADIUS 5, *FRBOGEN 2: a torus gives its corner, a ball its radius.
  const std::vector<Row> rows = {{"1", 1, 5.0}, {"12", 1, 5.0}, {"3", 1, 2.0}, {"13", 1, 2.0},
                                 {"2", 1, 0.0}, {"14", 1, 0.0}, {"1", 2, -1.0}};
  for (const Row& r : rows) {
    runResetAll();
    ncOutSetContext(&tap.context);
    applyGeometry(dir);
    settingsApplyCfgEntry("*FRTYP", r.type);
    settingsApplyCfgEntry("*FRRADIUS", "5");
    settingsApplyCfgEntry("*FRBOGEN", "2");
    settingsApplyCfgEntry("*TOOL_TIP", std::to_string(r.tipMode).c_str());
    ASSERT_EQ(flankCycleRun(nullptr), 1) << r.type;
    if (r.want < 0) {
      EXPECT_EQ(ncOutState().tipOffsetOn, 0) << r.type;
    } else {
      EXPECT_EQ(ncOutState().tipOffsetOn, 1) << r.type;
      EXPECT_EQ(ncOutState().tipLength, r.want) << r.type;
    }
    tap.take();
  }
}

TEST_F(Driver, StopDuringTheComputationStillFinishesTheOutput) {
  signalSetPoll(pollStop);
  EXPECT_EQ(flankCycleRun(nullptr), -2);
  const Lines lines = tap.take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), kOutputEnd);
}

TEST_F(Driver, FailedExtraPartEndsTheRunWithoutOutput) {
  settingsApplyCfgEntry("*EXTRA_COUNT", "1");
  settingsApplyCfgEntry("*EXTRA_KBX", dir.file("missing.stl").c_str());
  settingsApplyCfgEntry("*TMP_DIR", dir.path().c_str());
  EXPECT_EQ(flankCycleRun(nullptr), -1);
  EXPECT_EQ(tap.take(), Lines{message("5200," + dir.file("missing.stl"))});
}

TEST_F(Driver, RunsPrivateDirectoryIsGoneAtTheEnd) {
  const std::string part = dir.write("part.stl", testsupport::stlAscii(testsupport::refCube()));
  settingsApplyCfgEntry("*EXTRA_COUNT", "1");
  settingsApplyCfgEntry("*EXTRA_KBX", part.c_str());
  settingsApplyCfgEntry("*TMP_DIR", dir.path().c_str());
  settingsApplyCfgEntry("*DLL_DIR", KB_BIN_DIR);
  EXPECT_EQ(flankCycleRun(nullptr), 1);
  const std::string made = cycleSettings->extra_3df;
  ASSERT_EQ(made.rfind(dir.path() + "/kbTelvo-", 0), 0u) << made;
  struct stat st;
  EXPECT_NE(stat(made.c_str(), &st), 0);
  EXPECT_NE(stat(made.substr(0, made.size() - 10).c_str(), &st), 0);
}

// ---- through the module's own context -------------------------------------------

class HostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    coreSetDirectoryForTest(KB_BIN_DIR "/");
    own = cycleGetGlobal();
    kbCSsetSignal(own, 0);
  }
  void TearDown() override {
    kbCSsetSignal(own, 0);
    coreSetDirectoryForTest(nullptr);
  }
  // One run of a CFG job with these lines; the records the host received.
  Lines run(const std::string& lines) {
    dir.write("job.CFG", "*APT run.pof\n" + fwtest::flankGeometryText(dir.path()) + lines);
    fwtest::ChangeDir cd(dir.path());
    hostsim::Recorder host;
    const char* args[] = {"-Sjob.CFG"};
    EXPECT_EQ(kbCSexecCycle(own, 1, args, host.callbacks()), 1);
    return host.lines();
  }
  // The records of the RUN phase: after the last CFG echo (these jobs take
  // no tool reference, so the READ sends nothing) up to the end of the output.
  static Lines runPart(const Lines& lines) {
    auto end = std::find(lines.begin(), lines.end(), kOutputEnd);
    auto begin = end;
    while (begin != lines.begin() && (begin - 1)->rfind("1: 204 ", 0) != 0) --begin;
    return Lines(begin, end == lines.end() ? end : end + 1);
  }

  fwtest::TempDir dir;
  CycleContext* own = nullptr;
};

// The header worked from the settings, then the end of the output (no paths
// yet).
Lines header(const std::string& plane, const std::string& distance, const std::string& tool,
             const std::string& fx, const std::string& fz, const Lines& aliases, const std::string& s,
             const std::string& rotation) {
  Lines out = testsupport::ncHeaderLines({plane, plane, distance, tool, fx, fz, aliases, s, rotation});
  out.push_back(kOutputEnd);
  return out;
}

TEST_F(HostRun, TechnologyHeaderUpToTheEndOfTheOutput) {
  struct Row {
    std::string job;
    Lines want;
  };
  const std::vector<Row> rows = {
      {"*SICHEBENE 60\n*SICHDIST 4\n*WKZNUMMER 3\n*XVORSCHUB 1500\n*ZVORSCHUB 400\n*DREHZAHL 8000\n"
       "*CLEAR_FEEDRATE 700\n",
       header("60", "4", "3", "1500", "400",
              {"reducedFeedrate,FX,50,1", "fullSectionFeedrate,FX,50,1", "clearanceFeedrate,FX,700,1"}, "8000",
              "clockwise")},
      // Defaults: *CLEAR_FEEDRATE -1 is "not given" and defines no alias.
      {"*SICHEBENE 60\n*DREHRICHT 2\n*MACRO_SFEED 80\n",
       header("60", "5", "1", "200", "50",
              {"reducedFeedrate,FX,50,1", "fullSectionFeedrate,FX,50,1", "approachFeedrate,FX,80,1"}, "2000",
              "counterClockwise")},
      // The clearance radius replaces the safety plane.
      {"*CLEAR_MODE 1\n*CLEAR_RADIUS 45\n",
       header("45", "5", "1", "200", "50", {"reducedFeedrate,FX,50,1", "fullSectionFeedrate,FX,50,1"}, "2000",
              "clockwise")},
  };
  for (const Row& r : rows) {
    const Lines lines = run(r.job);
    EXPECT_EQ(kbCSgetSignal(own), kStatusOk) << r.job;
    EXPECT_EQ(runPart(lines), r.want) << r.job;
  }
}

TEST_F(HostRun, SingularToolFrameIsReportedAndTheRunGoesOn) {
  const Lines lines = run("*WZKO_X 0 0 0\n*WZKO_Y 0 0 0\n");
  EXPECT_EQ(kbCSgetSignal(own), kStatusOk);
  const Lines part = runPart(lines);
  ASSERT_GE(part.size(), 3u);
  EXPECT_EQ(part[0], message("102,0"));
  EXPECT_EQ(part[1], message("103,0"));
  EXPECT_EQ(part.back(), kOutputEnd);
}

TEST_F(HostRun, EveryRunStartsFromTheSameSettings) {
  // A fresh run with an unknown approach code, one that maps it, then the
  // first again: the mapping does not survive, nor do the set-up's writes.
  const std::string jobB = "*MACRO_START 5\n*MACRO_SRAD 2\n";
  const Lines fresh = run(jobB);
  EXPECT_EQ(pathSettings()->macroDef.approachShape, 0);
  EXPECT_EQ(cycleSettings->startpt.z, 100.0);

  const Lines a = run("*MACRO_START 3\n*MACRO_SRAD 2\n*SICHEBENE 70\n*TOOL_COLL_CHECK 1\n*WCOLL_HTOL 0.5\n");
  EXPECT_EQ(pathSettings()->macroDef.approachShape, 25);
  EXPECT_EQ(cycleSettings->startpt.z, 70.0);
  EXPECT_NE(a, fresh);

  EXPECT_EQ(run(jobB), fresh);
  EXPECT_EQ(pathSettings()->macroDef.approachShape, 0);
  EXPECT_EQ(cycleSettings->startpt.z, 100.0);
  EXPECT_EQ(cycleSettings->tool_coll_check, 0);
  EXPECT_EQ(pathSettings()->collisionCheck, 0);
  EXPECT_EQ(pathSettings()->holderDims.stickOut, 96.0);
  EXPECT_EQ(kbCSgetSignal(own), kStatusOk);
}

}  // namespace
