// The cycle's own methods and the common cycle's read and finish, run through
// the module's own context as a host runs them.
#include "framework/cycle_methods.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "collision/tool_contour.h"
#include "datafiles/facet_mesh.h"
#include "flank/settings.h"
#include "framework/cfgfile.h"
#include "framework/common_cycle.h"
#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/cycle_files.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/run_reset.h"
#include "framework/temp_file.h"
#include "framework/textio.h"
#include "flank_geometry.h"
#include "framework_fixture.h"
#include "support/memory_limit.h"
#include "hostsim/hostsim.h"
#include "support/nc_header.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kTitle = "3D 5-Axis Flank Contact Cycle";

// The decoded line of a text record on channel 0.
std::string cycleLine(int type, const char* kind, const char* name, const std::string& text) {
  // The text goes in as it stands. A caller whose text holds quotes or backslashes must pass it
  // already escaped, as the decoder prints it.
  return "0: " + std::to_string(type) + " " + kind + " name=\"" + name + "\" text=\"" + text + "\"";
}
// The decoded echo line of a parameter ("call" for tag 21 and above).
std::string echo(bool call, const std::string& name, const std::string& value) {
  // For the name a and the value 1 the line ends in text="\"a\":=\"1\"", with the inner quotes
  // escaped as the decoder does it.
  return std::string("1: ") + (call ? "201 call name=\"call\"" : "202 def name=\"def\"") + " text=\"\\\"" + name +
         "\\\":=\\\"" + value + "\\\"\"";
}
std::string cfgLine(const std::string& text) { return "1: 204 cfg name=\"cfg\" text=\"" + text + "\""; }
std::string message(const std::string& text) { return cycleLine(101, "message", "error", text); }

const std::string kStart = cycleLine(103, "cycleStart", "cycle", kTitle);
const std::string kEnd = cycleLine(104, "cycleEnd", "cycleEnd", kTitle);
const std::string kLayers = cycleLine(110, "layers", "layers", "12");
const std::string kOutputEnd = "12: 5004 outputEnd";

// The technology header of the default settings (safety plane 100, distance
// 5, tool 1, feeds 200 and 50, spindle 2000 clockwise) with the given
// clearance plane.
Lines defaultHeader(const std::string& clearancePlane) {
  return testsupport::ncHeaderLines({clearancePlane, "100", "5", "1", "200", "50",
                                     {"reducedFeedrate,FX,50,1", "fullSectionFeedrate,FX,50,1"}, "2000",
                                     "clockwise"});
}

// Lets the expected stream be written phase by phase in sending order, so that a difference shows
// which phase moved.
Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const Lines& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Runs the module's own context in a private directory with the core
// library stand-in, as a host in POF mode.
class OwnCycle : public testing::Test {
 protected:
  void SetUp() override {
    coreSetDirectoryForTest(KB_BIN_DIR "/");
    own = cycleGetGlobal();
    // The context is static, so signal and status survive from one test to the next and are
    // cleared before the run.
    kbCSsetSignal(own, 0);
    own->status.store(0);
  }
  void TearDown() override {
    // The module does not clear a signal itself. One left over from a failed test would stop the
    // next run.
    kbCSsetSignal(own, 0);
    coreSetDirectoryForTest(nullptr);
  }

  // One run with `-S<job>`; the records the host received.
  Lines run(const std::string& job) {
    // The job names its files by relative paths, so the run has to start inside the private
    // folder.
    fwtest::ChangeDir cd(dir.path());
    hostsim::Recorder host;
    const std::string arg = "-S" + job;
    const char* args[] = {arg.c_str()};
    // The result is 1 even when the read fails or the run is stopped. Callers check the outcome
    // with kbCSgetSignal.
    EXPECT_EQ(kbCSexecCycle(own, 1, args, host.callbacks()), 1);
    return host.lines();
  }

  fwtest::TempDir dir;
  CycleContext* own = nullptr;
};

TEST_F(OwnCycle, ParameterModeRunSendsEveryPhasesRecords) {
  // clearancePlane is given here and in the job. The job's 60 wins, while retractPlane 40 comes
  // from this file alone, so the run depends on both files being merged.
  dir.write("kbTelvo.def",
            "clearancePlane := 50\n"
            "retractPlane := 40\n"
            "MessageFile := \"msg.loc\"\n");
  dir.write("job.pcf",
            "polySource := \"part.kbx\"\n"
            "toolDiameter := 10\n"
            "clearancePlane := 60\n"
            "pofFilename := \"run.pof\"\n"
            "precision := 3\n"
            "toolCs_z := \"0,1,1\"\n"
            "lastComment := 2\n"
            "comment_1 := \"first\"\n"
            "comment_2 := \"second\"\n"
            "cfgFile := \"geometry.cfg\"\n");
  const std::vector<std::string> geometry = fwtest::flankGeometry(dir.path());
  dir.write("geometry.cfg", fwtest::flankGeometryText(dir.path()));
  // New names go to the front of the parameter list, a repeated name keeps its
  // place and takes the later tag.
  const Lines params = {
      echo(true, "cfgFile", "geometry.cfg"),
      echo(true, "comment_2", "second"),     echo(true, "comment_1", "first"), echo(true, "lastComment", "2"),
      echo(true, "toolCs_z", "0,1,1"),       echo(true, "precision", "3"),      echo(true, "pofFilename", "run.pof"),
      echo(true, "toolDiameter", "10"),      echo(true, "polySource", "part.kbx"),
      echo(false, "MessageFile", "msg.loc"), echo(false, "retractPlane", "40"),  echo(true, "clearancePlane", "60"),
  };
  // The parameters are echoed twice: once after the layers line and once more after cfgSource,
  // followed there by the lines of the cfgFile. For the tool axis, (0, 1, 1) has the length 1.414,
  // which gives 0.707 for y and z.
  const Lines init = concat({
      {kStart, cycleLine(109, "msgFile", "msgFile", "msg.loc"), kLayers},
      params,
      {"2: 1001 comment text=\"first\"", "2: 1001 comment text=\"second\""},
      // (0, 0, 1) in the tool frame, whose z axis is (0, 1, 1) normalised, with 3 decimals.
      {"11: 3131 toolAxis name=\"toolAxis\" text=\"0,0.707,0.707\""},
      {cycleLine(112, "cfgSource", "cfgSource", "job.pcf")},
      params,
      {cfgLine(geometry[0]), cfgLine(geometry[1]), cfgLine(geometry[2])},  // the lines of the cfgFile
  });
  // RUN: the technology header of the default settings, its clearance plane
  // raised by the parameters' plane difference 60 - 40.
  const Lines expected =
      concat({init, defaultHeader("120"), {kOutputEnd, "31: 3102 plane z=60", kEnd}});
  EXPECT_EQ(run("job.pcf"), expected);
  EXPECT_EQ(kbCSgetSignal(own), kStatusOk);
  // The core wrote every record to the POF file.
  EXPECT_EQ(fwtest::linesOf(fwtest::slurp(dir.file("run.pof"))).size(), expected.size());

  // The record keeps its values after the run and is reset by a later one, so it can be inspected
  // here. The plane difference 60 - 40 = 20 is the amount that raised the header's clearance plane
  // from 100 to 120.
  const CommonCycleParams* p = commonCycleOwnRecord();
  EXPECT_STREQ(p->polySource, "part.kbx");
  EXPECT_EQ(p->toolDiameter, 10.0);
  EXPECT_EQ(p->clearancePlane, 60.0);
  EXPECT_EQ(p->retractPlane, 40.0);
  EXPECT_EQ(commonCyclePlaneDifference(), 20.0);
  EXPECT_EQ(ncOutState().planeDifference, 20.0);
  EXPECT_EQ(own->channels, nullptr);  // the finish method freed them
}

TEST_F(OwnCycle, CfgModeRunSendsEveryPhasesRecordsAndTakesTheToolReference) {
  const std::vector<std::string> geometry = fwtest::flankGeometry(dir.path());
  // In CFG mode pofFilename comes from *APT. Of the two *TOOL_REFERENCE lines the last one counts,
  // and its name leads to *TREF_T1 with the offset 12.5. The text after "#" does not reach the
  // host, as the expected line "*FRRADIUS 6" shows.
  dir.write("job.CFG",
            "*APT run.pof\n" + fwtest::flankGeometryText(dir.path()) +
            "*FRRADIUS 6   # radius\n"
            "*TOOL_REFERENCE T0\n"
            "*TOOL_REFERENCE T1\n"
            "*TREF_T1 12.5\n"
            "*FRAME_COMMENT a(b)\n"
            "*WZKO_Z 0 1 0\n");
  // The stored value is a\040b\041, and the decoder doubles its backslashes. frameComment stands
  // first because new names go to the front of the list.
  const Lines params = {
      echo(true, "frameComment", "a\\\\040b\\\\041"),
      echo(true, "pofFilename", "run.pof"),
  };
  const Lines expected = concat({
      {kStart, cycleLine(109, "msgFile", "msgFile", "zpcyc.loc"), kLayers},
      params,
      {"11: 3131 toolAxis name=\"toolAxis\" text=\"0,1,0\""},
      {cycleLine(112, "cfgSource", "cfgSource", "job.CFG")},
      params,
      {cfgLine("*APT run.pof"), cfgLine(geometry[0]), cfgLine(geometry[1]), cfgLine(geometry[2]),
       cfgLine("*FRRADIUS 6"), cfgLine("*TOOL_REFERENCE T0"), cfgLine("*TOOL_REFERENCE T1"),
       cfgLine("*TREF_T1 12.5"), cfgLine("*FRAME_COMMENT a(b)"), cfgLine("*WZKO_Z 0 1 0")},
      {message("771,T1")},                 // READ: the last tool reference, with its offset
      // RUN: the tool frame's z axis (0, 1, 0) equals its y axis, so the
      // set-up reports the frames singular and goes on: the technology header ...
      {message("102,0"), message("103,0")},
      defaultHeader("100"),
      {kOutputEnd, kEnd},                  // ... then no plane move: the record's planes are equal
  });
  EXPECT_EQ(run("job.CFG"), expected);
  EXPECT_EQ(kbCSgetSignal(own), kStatusOk);
  // A CFG run switches the tool contours on. The flag belongs to the static context, and a
  // separate test checks that it does not last.
  EXPECT_EQ(own->toolContoursEnabled, 1);
  EXPECT_EQ(cycleSettings->frradius, 6.0);
  // Finding the offset of the reference also changes the tip mode from its default 2 to 1.
  EXPECT_EQ(cycleSettings->tool_tip, 1);
  EXPECT_STREQ(cycleToolReferenceName(), "T1");
  EXPECT_EQ(cycleToolReferenceOffset(), 12.5);
  EXPECT_EQ(ncOutState().toolRefOffset, 12.5);
}

TEST_F(OwnCycle, ToolReferenceWithoutItsOffsetLineIsMessage770AndKeepsTheTipMode) {
  // The file has an offset for T1 but none for the selected T9, so the offset of another reference
  // must not be used in its place.
  dir.write("job.CFG", "*APT run.pof\n" + fwtest::flankGeometryText(dir.path()) + "*TOOL_REFERENCE T9\n*TREF_T1 12.5\n");
  const Lines lines = run("job.CFG");
  EXPECT_NE(std::find(lines.begin(), lines.end(), message("770,T9")), lines.end());
  // Message 771 reports a reference with its offset, so it must not appear next to 770.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("771,") != l.npos; }), 0);
  EXPECT_EQ(cycleSettings->tool_tip, 2);  // the default
  EXPECT_EQ(ncOutState().toolRefOffset, 0.0);
  EXPECT_EQ(lines.back(), kEnd);
  EXPECT_EQ(kbCSgetSignal(own), kStatusOk);  // the CFG read still succeeds
}

TEST_F(OwnCycle, MissingRequiredParametersAreFatalAndEndTheRunAfterRead) {
  struct Case {
    std::string job;
    Lines fatal;
  };
  // Each case leaves out one or both required parameters. With both missing, two fatal records are
  // expected in a fixed order, so the read has to check the second after the first has failed.
  const Case cases[] = {
      {"polySource := p.kbx\npofFilename := run.pof\n", {cycleLine(102, "fatal", "error", "1,(toolDiameter)")}},
      {"toolDiameter := 8\npofFilename := run.pof\n", {cycleLine(102, "fatal", "error", "1,(polySource)")}},
      {"pofFilename := run.pof\n",
       {cycleLine(102, "fatal", "error", "1,(polySource)"), cycleLine(102, "fatal", "error", "1,(toolDiameter)")}},
  };
  for (const Case& c : cases) {
    dir.write("job.pcf", c.job);
    // Starting from success makes the final check meaningful: a run that forgot to set its status
    // would still show this value.
    own->status.store(kStatusOk);  // a run before that succeeded
    // Created before the run, because it can only list the phases that pass while it exists.
    fwtest::EventLog log;
    const Lines lines = run("job.pcf");
    // After the INIT records: the fatal records of READ, then FINISH's end record.
    ASSERT_GE(lines.size(), c.fatal.size() + 1) << c.job;
    // The last records are as many as the fatal ones plus one for the end record. The size check
    // above keeps the iterator from moving before the start of the list.
    const Lines tail(lines.end() - static_cast<long>(c.fatal.size()) - 1, lines.end());
    EXPECT_EQ(tail, concat({c.fatal, {kEnd}})) << c.job;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kOutputEnd), lines.end()) << "RUN must not run";
    // READ ended the phases: no PREPARE, RUN or AFTER RUN; FINISH still ran.
    const std::vector<int> events = log.events(own);
    EXPECT_NE(std::find(events.begin(), events.end(), kEventReadEnd), events.end());
    for (int e : {kEventPrepareBegin, kEventRunBegin, kEventAfterRunBegin})
      EXPECT_EQ(std::find(events.begin(), events.end(), e), events.end()) << e;
    EXPECT_NE(std::find(events.begin(), events.end(), kEventFinishEnd), events.end());
    // A failed run is never reported as the success of the run before.
    EXPECT_EQ(kbCSgetSignal(own), kStatusError) << c.job;
  }
}

TEST_F(OwnCycle, StopSignalInForceDuringRunGivesStatus100AndThePhasesGoOn) {
  dir.write("job.pcf", "polySource := p.kbx\ntoolDiameter := 8\nclearancePlane := 50\nretractPlane := 20\n"
                       "pofFilename := run.pof\ncfgFile := geometry.cfg\n");
  dir.write("geometry.cfg", fwtest::flankGeometryText(dir.path()));
  // The signal is already set when the run starts, so the first poll finds it. That makes the
  // result independent of timing.
  kbCSsetSignal(own, kSignalStopEnd);
  const Lines lines = run("job.pcf");
  EXPECT_EQ(kbCSgetSignal(own), kStatusStopped);
  // The driver finished its output; AFTER RUN and FINISH still sent theirs.
  const Lines tail(lines.end() - 3, lines.end());
  // The plane move is still sent because the planes differ: 50 lies above 20, and the clearance
  // height is the one written.
  EXPECT_EQ(tail, (Lines{kOutputEnd, "31: 3102 plane z=50", kEnd}));
  kbCSsetSignal(own, 0);
  // A second run with the signal cleared shows that the stopped status is not carried over.
  run("job.pcf");
  EXPECT_EQ(kbCSgetSignal(own), kStatusOk);
}

TEST_F(OwnCycle, TwoRunsInOneProcessGiveTheSameRecords) {
  // A sets no clearance plane: its default 900 lies above the given retract plane.
  dir.write("a.pcf", "polySource := p.kbx\ntoolDiameter := 8\nretractPlane := 10\npofFilename := a.pof\n");
  // B changes what A leaves at its default: planes, folder for temporary files, tool reference and
  // radius. Any of it left in static state would show up in the third run of A.
  dir.write("b.pcf", "polySource := q.kbx\ntoolDiameter := 6\nclearancePlane := 50\nretractPlane := 10\n"
                     "toolType := endMill\ntempDirectory := /var/tmp\npofFilename := b.pof\n"
                     "cfgFile := b.cfg\n");
  dir.write("b.cfg", "*TOOL_REFERENCE T1\n*TREF_T1 3\n*FRRADIUS 2\n");
  const Lines first = run("a.pcf");
  EXPECT_NE(std::find(first.begin(), first.end(), "31: 3102 plane z=900"), first.end());
  // Comparing the full list also catches handlers or listeners left over from the first run, which
  // would deliver records twice.
  EXPECT_EQ(run("a.pcf"), first);  // channels made again, each record received once

  const Lines other = run("b.pcf");
  EXPECT_NE(std::find(other.begin(), other.end(), "31: 3102 plane z=50"), other.end());
  EXPECT_EQ(cycleSettings->frradius, 2.0);

  EXPECT_EQ(run("a.pcf"), first);  // nothing of B's files reaches A
  const CommonCycleParams* p = commonCycleOwnRecord();
  // These are the defaults again, although B had set 50 for the plane, /var/tmp for the folder, 2
  // for the radius and T1 as the reference.
  EXPECT_EQ(p->clearancePlane, 900.0);
  EXPECT_EQ(p->toolType, 2);
  EXPECT_STREQ(p->tempDirectory, ".");
  EXPECT_STREQ(p->polySource, "p.kbx");
  EXPECT_EQ(cycleSettings->frradius, 4.0);
  EXPECT_EQ(cycleSettings->tool_tip, 2);
  EXPECT_STREQ(cycleToolReferenceName(), "");
}

TEST_F(OwnCycle, SettingThatIsNotANumberFailsReadWithItsMessage) {
  struct Case {
    const char* label;
    const char* job;
    const char* cfgFile;  // written as settings.cfg when not null
    Lines messages;       // the READ messages
    bool fails;
  };
  // Covers both ways into the settings, the job itself and the file named by cfgFile. Text and
  // infinity make the read fail with message 772, an integer out of range only warns with 773, and
  // an empty value passes silently.
  const Case cases[] = {
      {"CFG mode, a typo in a feed", "job.CFG", nullptr, {message("772,*XVORSCHUB abc")}, true},
      {"parameter mode, infinity in the file of cfgFile", "job.pcf", "*ZVORSCHUB 1e999\n*FRRADIUS 3\n",
       {message("772,*ZVORSCHUB 1e999")}, true},
      {"an integer beyond its range is clamped with a warning", "clamp.CFG", nullptr,
       {message("773,*FRTYP 70000")}, false},
      {"an empty number is 0, as stored files may have it", "empty.CFG", nullptr, {}, false},
  };
  const std::string geometry = fwtest::flankGeometryText(dir.path());
  dir.write("job.CFG", "*APT run.pof\n" + geometry + "*XVORSCHUB abc\n*FRRADIUS 3\n");
  dir.write("clamp.CFG", "*APT run.pof\n" + geometry + "*FRTYP 70000\n");
  // The name stands without any value, which is read as 0 and not refused like the text "abc".
  dir.write("empty.CFG", "*APT run.pof\n" + geometry + "*XVORSCHUB\n");
  dir.write("job.pcf", "polySource := p.kbx\ntoolDiameter := 8\ncfgFile := settings.cfg\npofFilename := run.pof\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.cfgFile) dir.write("settings.cfg", c.cfgFile);
    own->status.store(kStatusOk);
    const Lines lines = run(c.job);
    Lines messages;
    // Keeps the message records on channel 0, type 101, so the many other lines of a run do not
    // matter to the comparison.
    for (const std::string& l : lines)
      if (l.rfind("0: 101 ", 0) == 0) messages.push_back(l);
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(lines.back(), kEnd);  // FINISH still runs
    // The output end must be missing exactly when the case fails: a clamped or empty value still
    // lets RUN go ahead.
    EXPECT_EQ(std::find(lines.begin(), lines.end(), kOutputEnd) == lines.end(), c.fails) << "RUN ran";
    EXPECT_EQ(kbCSgetSignal(own), c.fails ? kStatusError : kStatusOk);
    // Only the two failing jobs contain *FRRADIUS 3, and it stands after the bad line. The value 3
    // proves that reading went on past the error, while the other jobs keep the default 4.
    EXPECT_EQ(cycleSettings->frradius, c.fails ? 3.0 : 4.0);  // the other lines still apply
  }
  EXPECT_EQ(cycleSettings->xvorschub, 0.0);  // the last job's empty value
}

TEST_F(OwnCycle, ToolContoursFlagOfACfgRunDoesNotReachTheNextRun) {
  dir.write("job.CFG", "*APT run.pof\n");
  dir.write("job.pcf", "polySource := p.kbx\ntoolDiameter := 8\npofFilename := run.pof\n");
  run("job.CFG");
  EXPECT_EQ(own->toolContoursEnabled, 1);
  run("job.pcf");
  EXPECT_EQ(own->toolContoursEnabled, 0);
  const char* print[] = {"-V"};
  run("job.CFG");
  // Even a print run, which reads no job, has to clear the flag left by the CFG run before it.
  ASSERT_EQ(kbCSexecCycle(own, 1, print, nullptr), 1);
  EXPECT_EQ(own->toolContoursEnabled, 0);
}

// The run's output holds the contours of the file named by the job: a CFG run
// reads `*TOOL_CONTOUR`, a parameter run after it reads nothing, not even the
// "toolContour" it names; the set is freed at the end of each run.
TEST_F(OwnCycle, ToolContourFileIsReadForACfgRunOnly) {
  const std::string contours = std::string(KB_TEST_DATA_DIR) + "/collision/tool_contour_set.kbx";
  dir.write("job.CFG", "*APT run.pof\n*TOOL_CONTOUR " + contours + "\n");
  dir.write("job.pcf", "polySource := p.kbx\ntoolDiameter := 8\npofFilename := run.pof\ntoolContour := " +
                           contours + "\n");
  // The CFG job runs again at the end, so the contours must load a second time after a run that
  // left them empty.
  for (const char* job : {"job.CFG", "job.pcf", "job.CFG"}) {
    SCOPED_TRACE(job);
    const bool cfg = std::strcmp(job, "job.CFG") == 0;
    std::vector<int> counts;  // per contour, as the last record of the output reaches the host
    fwtest::ChangeDir cd(dir.path());
    hostsim::Recorder host;
    // The set exists only between the start and the end of the output, so it is inspected while
    // records arrive. Each call replaces the counts, which leaves those of the last record sent
    // while the set was alive.
    host.setSink([&](int, const hostsim::RecordBytes&) {
      if (!own->toolContours) return;
      counts.clear();
      for (const ToolContour& c : own->toolContours->contours) counts.push_back(c.count);
    });
    const std::string arg = std::string("-S") + job;
    const char* args[] = {arg.c_str()};
    ASSERT_EQ(kbCSexecCycle(own, 1, args, host.callbacks()), 1);
    // Tool, extrusion, holder, head, extension.
    const std::vector<int> want = cfg ? std::vector<int>{5, 0, 4, 4, 3} : std::vector<int>(kContourCount, 0);
    EXPECT_EQ(counts, want);
    EXPECT_EQ(own->toolContours, nullptr);
  }
}

TEST_F(OwnCycle, RunWithAHugeCfgLineNeedsNoMemoryOfItsLength) {
  // The line is 48 MiB long and the limit below is 24 MiB, so a reader that gathers the whole line
  // in memory cannot pass.
  testsupport::writeHugeLine(dir.file("huge.cfg"), "*APPROX ", size_t(48) << 20);
  // Without "polySource" the run ends after READ: the test stays with the files.
  dir.write("job.pcf", "toolDiameter := 8\ncfgFile := huge.cfg\npofFilename := run.pof\n");
  testsupport::expectUnderMemoryLimit(size_t(24) << 20, [&] {
    fwtest::ChangeDir cd(dir.path());
    const char* args[] = {"-Sjob.pcf"};
    // The missing polySource makes the read fail, so the error status is the wanted outcome. It
    // shows that the run got through the files and ended in the ordinary way.
    return kbCSexecCycle(own, 1, args, nullptr) == 1 && kbCSgetSignal(own) == kStatusError;
  });
}

TEST_F(OwnCycle, FirstRunResolvesTheMethodSlotsOfThisCycle) {
  const char* args[] = {"-V"};
  ASSERT_EQ(kbCSexecCycle(own, 1, args, nullptr), 1);
  const ::CycleMethods& m = own->methods;
  EXPECT_EQ(m.init, cycleInit);
  EXPECT_EQ(m.read, cycleReadParams);
  EXPECT_EQ(m.readCfgMode, cycleReadCfgMode);
  EXPECT_EQ(m.prepare, cyclePrepare);
  EXPECT_EQ(m.run, cycleRun);
  EXPECT_EQ(m.afterRun, cycleAfterRun);
  // This slot comes from the common cycle, whereas read is the cycle's own method although the
  // common cycle has one too. A slot that is already set is not replaced by the parent's.
  EXPECT_EQ(m.finish, commonCycleFinish);
  EXPECT_EQ(cycleCommonContext()->methods.read, commonCycleReadParams);
  // Each level points to its own parameter record, so the defaults of one cannot overwrite those
  // of the other.
  EXPECT_EQ(own->cycleRecord, commonCycleOwnRecord());
  EXPECT_EQ(cycleCommonContext()->cycleRecord, commonCycleParentRecord());
}

// The common cycle's read on the module's own context with a list of parameters.
class CommonRead : public testing::Test {
 protected:
  void SetUp() override {
    // The settings, records and facet scale are process-wide, so each test starts from their
    // defaults. The two parameters added below are the required ones, without which the read
    // fails.
    runResetAll();
    own = cycleGetGlobal();
    add("polySource", "p.kbx");
    add("toolDiameter", "8");
  }
  void TearDown() override {
    kvFree(own->parameters);
    // The context is static and lives on. Without the null the next kvSet would work on a list
    // that is already freed.
    own->parameters = nullptr;
    runResetAll();
  }
  // kvSet returns the head of the list, which changes when a new name goes to the front, so the
  // result has to be stored.
  void add(const char* name, const char* value) { own->parameters = kvSet(own->parameters, name, value, kTagCall); }
  const CommonCycleParams& read() {
    EXPECT_EQ(commonCycleReadParams(own), 1);
    // Prepare follows the read as in a real run, so the checks see the record after both steps.
    // The reference leads to the static record, and the next reset or read changes what it shows.
    cyclePrepare(own);
    return *commonCycleOwnRecord();
  }
  CycleContext* own = nullptr;
};

TEST_F(CommonRead, DefaultsOfThisCycleAndOfTheCommonCycle) {
  const CommonCycleParams& p = read();
  // Both records are checked side by side: toolType 2 against 1 or jumpStepDistance 10 against 100
  // would not differ if the two shared their storage.
  const CommonCycleParams& c = *commonCycleParentRecord();
  EXPECT_EQ(p.toolType, 2);
  EXPECT_EQ(c.toolType, 1);
  EXPECT_EQ(p.jumpStepDistance, 10.0);
  EXPECT_EQ(c.jumpStepDistance, 100.0);
  EXPECT_EQ(p.approachType, 2);
  EXPECT_EQ(c.approachType, 1);
  EXPECT_EQ(p.returnMacro, 2);
  EXPECT_EQ(c.returnMacro, 0);
  EXPECT_EQ(p.approachLength, 3.0);
  EXPECT_EQ(c.leavingLength, 1.0);
  EXPECT_STREQ(p.defaultMessageFile, "zpTelvozb.loc");
  EXPECT_STREQ(c.defaultMessageFile, "zpcyc.loc");
  EXPECT_EQ(p.clearancePlane, 900.0);
  EXPECT_EQ(p.retractPlane, 900.0);
  EXPECT_EQ(p.infeedDepth, 10000.0);
  EXPECT_EQ(p.coolant, 2);
  EXPECT_EQ(p.removeTempFiles, 1);
  EXPECT_EQ(p.smoothVectors, 1);
  EXPECT_EQ(p.reducedFeedrate, 1000.0);
  EXPECT_EQ(p.toolCs_z[2], 1.0);
  EXPECT_EQ(p.polyCs_x[0], 1.0);
  EXPECT_EQ(p.frame, nullptr);
  EXPECT_STREQ(p.tempDirectory, ".");
  // The name is built from the default folder ".", a slash, the process id and the extension. Name
  // slot 0 stays empty.
  EXPECT_EQ(std::string(p.tempNames[kTempNameCfg]), "./" + std::to_string(getpid()) + ".cfg");
  EXPECT_EQ(p.tempNames[0][0], '\0');
}

TEST_F(CommonRead, ConversionsOfTheOptionalParameters) {
  struct Case {
    std::vector<std::pair<const char*, const char*>> params;
    const char* what;
    // A plain function pointer, so the checks cannot capture anything. The facet scale is not part
    // of the record, and those checks ignore their argument and ask facetScale instead.
    bool (*check)(const CommonCycleParams&);
  };
  // Words are compared exactly, so "BallMill" falls to the code 3 for other words. A frame needs
  // six parts, and with five of them frameOn is ignored as well. A number that is NaN or infinite
  // leaves the default in place, and one such value in a triple rejects all three.
  const Case cases[] = {
      {{{"toolType", "ballMill"}}, "ballMill", [](const CommonCycleParams& p) { return p.toolType == 1; }},
      {{{"toolType", "endMill"}}, "endMill", [](const CommonCycleParams& p) { return p.toolType == 2; }},
      {{{"toolType", "BallMill"}}, "other case", [](const CommonCycleParams& p) { return p.toolType == 3; }},
      {{{"cornerRadius", "-2.5"}}, "magnitude", [](const CommonCycleParams& p) { return p.cornerRadius == 2.5; }},
      {{{"allowance", "-0.5"}}, "number", [](const CommonCycleParams& p) { return p.allowance == -0.5; }},
      {{{"frame", "a,b,c,d,e,f"}, {"frameOn", "true"}, {"frameOff", "true"}},
       "frame with five commas",
       [](const CommonCycleParams& p) {
         return p.frame && std::string(p.frame) == "a/b/c/d/e/f" && p.frameOn == 1 && p.frameOff == 1;
       }},
      {{{"frame", "a,b,c,d,e"}, {"frameOn", "true"}},
       "frame with four commas",
       [](const CommonCycleParams& p) { return p.frame == nullptr && p.frameOn == 0; }},
      {{{"smoothStepover", "true"}, {"smoothStepOver", "false"}},
       "later alias wins",
       [](const CommonCycleParams& p) { return p.smoothStepover == 0; }},
      {{{"clearancePlane", "900"}, {"retractPlane", "950"}},
       "retract above clearance",
       [](const CommonCycleParams& p) { return p.retractPlane == 900 && commonCyclePlaneDifference() == 0; }},
      {{{"clearancePlane", "900"}, {"retractPlane", "800"}},
       "retract below clearance",
       [](const CommonCycleParams& p) { return p.retractPlane == 800 && commonCyclePlaneDifference() == 100; }},
      {{{"clearancePlane", "70"}}, "no retract plane", [](const CommonCycleParams& p) { return p.retractPlane == 70; }},
      {{{"startPoint", "1,2,3"}},
       "start point",
       [](const CommonCycleParams& p) {
         // The flag separates a given point from the default 0,0,0, which is a valid position too.
         return p.startPoint[0] == 1 && p.startPoint[1] == 2 && p.startPoint[2] == 3 && p.startPointGiven == 1;
       }},
      {{{"startPoint", "4,5"}},
       "start point without its second comma",
       [](const CommonCycleParams& p) { return p.startPoint[0] == 4 && p.startPoint[1] == 0 && p.startPoint[2] == 0; }},
      {{{"toolCs_o", "1.5, -2 ,3e1"}},
       "triple with blanks",
       [](const CommonCycleParams& p) { return p.toolCs_o[0] == 1.5 && p.toolCs_o[1] == -2 && p.toolCs_o[2] == 30; }},
      {{{"tiltStrategy", "lag"}, {"slopeCondition", "horizontal"}, {"approachType", "ramp"}},
       "word codes",
       [](const CommonCycleParams& p) { return p.tiltStrategy == 2 && p.slopeCondition == 3 && p.approachType == 8; }},
      {{{"coolant", "true"}, {"removeTempFiles", "no"}, {"spindleRotation", "counterClockwise"}},
       "flags",
       [](const CommonCycleParams& p) { return p.coolant == 1 && p.removeTempFiles == 1 && p.spindleRotation == 2; }},
      {{{"ncFormat", "polyFormat"}, {"lengthOfUnit", "inch"}, {"toolReference", "center"}},
       "more codes",
       [](const CommonCycleParams& p) { return p.ncFormat == 2 && p.lengthOfUnit == 1 && p.toolReference == 2; }},
      {{{"tempDirectory", "/var/tmp/"}, {"extraPolySource", "x.3df"}},
       "texts",
       [](const CommonCycleParams& p) {
         // The folder already ends in a slash, so no second one is added.
         return std::string(p.tempNames[kTempNameCfg]) == "/var/tmp/" + std::to_string(getpid()) + ".cfg" &&
                std::string(p.extraPolySource) == "x.3df";
       }},
      {{{"allowance", "nan"}},
       "NaN keeps the number",
       [](const CommonCycleParams& p) { return p.allowance == 0; }},
      {{{"cornerRadius", "-inf"}},
       "an infinite magnitude is refused",
       [](const CommonCycleParams& p) { return p.cornerRadius == 0; }},
      {{{"clearancePlane", "70"}, {"retractPlane", "1e999"}},
       "a retract plane beyond double is none",
       [](const CommonCycleParams& p) { return p.retractPlane == 70 && p.retractPlaneGiven == 0; }},
      {{{"startPoint", "1,nan,3"}},
       "a start point with a NaN is not given",
       [](const CommonCycleParams& p) {
         return p.startPoint[0] == 0 && p.startPoint[1] == 0 && p.startPoint[2] == 0 && p.startPointGiven == 0;
       }},
      {{{"toolCs_z", "0,1e999,2"}},
       "a triple beyond double keeps the triple",
       [](const CommonCycleParams& p) { return p.toolCs_z[0] == 0 && p.toolCs_z[1] == 0 && p.toolCs_z[2] == 1; }},
      {{{"ScaleXYZ", "2,inf,4"}},
       "an infinite facet scale is refused",
       [](const CommonCycleParams&) {
         const Vec3 s = facetScale();
         return s.x == 1 && s.y == 1 && s.z == 1;
       }},
      {{{"ScaleXYZ", "2,3,4"}},
       "facet scale",
       [](const CommonCycleParams&) {
         const Vec3 s = facetScale();
         return s.x == 2 && s.y == 3 && s.z == 4;
       }},
  };
  for (const Case& c : cases) {
    // The fixture calls these once per test, so each case repeats them to get a fresh list and
    // default settings. The first TearDown matches the fixture's SetUp, and the last SetUp is
    // matched by the fixture's TearDown.
    TearDown();
    SetUp();
    for (const auto& kv : c.params) add(kv.first, kv.second);
    EXPECT_TRUE(c.check(read())) << c.what;
  }
}

// A tool diameter that is not a finite number is as good as none: the read fails.
TEST_F(CommonRead, ANonFiniteToolDiameterFailsTheRead) {
  for (const char* bad : {"nan", "inf", "-1e999"}) {
    TearDown();
    SetUp();
    // Replaces the 8 added by SetUp, as a repeated name takes the later value. "-1e999" is too
    // large for a double and becomes minus infinity.
    add("toolDiameter", bad);
    EXPECT_EQ(commonCycleReadParams(own), 0) << bad;
  }
}

TEST(CycleStatus, ResultsMapToTheRunStatus) {
  CycleContext c;
  // Only -2 means stopped and gives 100. Other negative results are errors and give 1, while zero
  // and positive results count as success.
  const std::pair<int, int> cases[] = {{-2, 100}, {-1, 1}, {-3, 1}, {0, 0}, {1, 0}, {7, 0}};
  for (const auto& k : cases) {
    EXPECT_EQ(cycleSetStatus(&c, k.first), k.second) << k.first;
    EXPECT_EQ(c.status.load(), k.second) << k.first;
  }
  // Without a context there is nowhere to store the status, but the mapped value is still
  // returned.
  EXPECT_EQ(cycleSetStatus(nullptr, -2), 100);
}

TEST(TempFile, NameFromDirectoryProcessIdAndExtension) {
  const std::string pid = std::to_string(getpid());
  struct Case {
    const char* directory;
    const char* extension;
    std::string expected;
  };
  // A separator is added only when the folder does not already end in one, and a backslash counts
  // as such. An empty or null folder gives the bare file name, not one at the root.
  const Case cases[] = {
      {"dir", "cfg", "dir/" + pid + ".cfg"},
      {"dir/", "cfg", "dir/" + pid + ".cfg"},
      {"c:\\tmp\\", "kbx", "c:\\tmp\\" + pid + ".kbx"},
      {"", "pof", pid + ".pof"},
      {nullptr, "pof", pid + ".pof"},
  };
  for (const Case& c : cases) {
    char name[kTempNameSize];
    tempFileMakeName(name, sizeof name, c.directory, c.extension);
    // The folder may be null here, and a null text must not be streamed into the message.
    EXPECT_EQ(std::string(name), c.expected) << (c.directory ? c.directory : "null");
  }
  // A directory that does not fit is cut at the buffer, never past it.
  const std::string longDir(300, 'd');
  // Eight spare bytes behind the size passed on. They are filled with x, so a write past the limit
  // would change name[kTempNameSize].
  char name[kTempNameSize + 8];
  std::memset(name, 'x', sizeof name);
  tempFileMakeName(name, kTempNameSize, longDir.c_str(), "cfg");
  // The folder uses up the whole buffer except for the terminator, so neither process id nor
  // extension is left in the name.
  EXPECT_EQ(std::string(name), std::string(kTempNameSize - 1, 'd'));
  EXPECT_EQ(name[kTempNameSize], 'x');
}

TEST(TextParseTriple, CommasSeparateTheThreeNumbers) {
  struct Case {
    const char* text;
    int result;
    double expected[3];
  };
  // A number is stored as soon as the comma behind it is found: "4,5" changes x before it fails,
  // and "7" changes nothing. Empty parts count as 0, so ",," is a valid triple.
  const Case cases[] = {
      {"1,2,3", 1, {1, 2, 3}},
      {"-1.5,0,2e2", 1, {-1.5, 0, 200}},
      {"4,5", -1, {4, 9, 9}},  // x is stored before the second comma is missed
      {"7", -1, {9, 9, 9}},
      {"", -1, {9, 9, 9}},
      {",,", 1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The value 9 occurs in none of the texts, so a 9 left afterwards marks an entry that was not
    // written.
    double v[3] = {9, 9, 9};
    EXPECT_EQ(textParseTriple(c.text, v), c.result) << c.text;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(v[k], c.expected[k]) << c.text << " " << k;
  }
  // Only the first 255 characters are read.
  const std::string longText = "1," + std::string(300, '0') + ",5";
  double v[3] = {9, 9, 9};
  EXPECT_EQ(textParseTriple(longText.c_str(), v), -1);
  EXPECT_EQ(v[0], 1);
}

TEST(CfgGetLast, LastNodeOfTheNameWins) {
  KvList* list = nullptr;
  // kvAppend keeps repeated names as separate nodes, which this test needs; kvSet would have
  // replaced the first *A.
  list = kvAppend(list, "*A", "1", kTagCall);
  list = kvAppend(list, "*B", "2", kTagCall);
  list = kvAppend(list, "*A", "3", kTagDerived);
  list = kvAppend(list, "*C", nullptr, kTagCall);
  uint16_t tag = 0;
  char* a = cfgGetLast(list, "*A", &tag);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a, "3");
  EXPECT_EQ(tag, kTagDerived);
  memFree(a);
  char* c = cfgGetLast(list, "*C", nullptr);
  ASSERT_NE(c, nullptr);
  // A node without a value gives an empty text, whereas an unknown name gives null. Callers can
  // tell the two apart, and they free the copy they receive.
  EXPECT_STREQ(c, "");
  memFree(c);
  EXPECT_EQ(cfgGetLast(list, "*a", nullptr), nullptr);  // names compare exactly
  EXPECT_EQ(cfgGetLast(list, "*D", nullptr), nullptr);
  kvFree(list);
}

}  // namespace
