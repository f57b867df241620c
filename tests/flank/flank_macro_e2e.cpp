// The flank job with its two rings (case C: the clip box over the wall's top
// splits the machinable region) run end to end through kbhost with approach
// and retract macros of radius 3 (*MACRO_SRAD, *MACRO_ERAD): straight along
// the vertical tool axis (*MACRO_START / *MACRO_END 1, output as built) or
// tilted lines (3, lifted onto the model and tested). Within *SICH_MAXDIST 100
// the second ring is near the first one's end and entered by a link without
// retract and approach; with the default 10 it is far and gets both. Every
// written move is measured against the part and clip meshes by the
// independent check of tests/support.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "flank_host.h"
#include "hostsim/hostsim.h"
#include "support/flank_check.h"
#include "support/flank_job.h"
#include "support/temp_dir.h"

namespace {

using flankcheck::P3;
using flankcheck::ToolPos;
using flanktest::count;
using flanktest::host;
using flanktest::HostRun;
using testsupport::FlankCase;

constexpr double kMacroRadius = 3.0;  // *MACRO_SRAD and *MACRO_ERAD by default

// The tool positions of a run and, for each record line of a kind, how many
// positions came before it.
struct Output {
  std::vector<ToolPos> moves;
  std::vector<size_t> marks;       // mark 115: a cutting run starts at the position before it
  std::vector<size_t> linkBegins;  // element "link" begins
  std::vector<size_t> linkEnds;
};
Output outputOf(const std::vector<std::string>& lines) {
  Output o;
  std::vector<std::string> upTo;
  for (const std::string& l : lines) {
    upTo.push_back(l);
    const size_t n = flankcheck::readToolPositions(upTo).size();
    if (l == "12: 5005 linkMark code=115") o.marks.push_back(n);
    if (l.rfind("12: 5001 ", 0) == 0 && l.find("t1=\"link\"") != std::string::npos) o.linkBegins.push_back(n);
    if (l.rfind("12: 5002 ", 0) == 0 && l.find("t1=\"link\"") != std::string::npos) o.linkEnds.push_back(n);
  }
  o.moves = flankcheck::readToolPositions(lines);
  return o;
}

double distance(const P3& a, const P3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }
P3 raised(const P3& p, double dz) { return {p[0], p[1], p[2] + dz}; }
bool at(const ToolPos& q, const P3& p) { return distance(q.p, p) < 1e-6; }

struct MacroCase {
  const char* what;
  const char* extra;
  bool asBuilt;  // the macros are lines up the vertical axis, output as built
  bool near;     // the second ring lies within the link distance
  bool partChecked = true;  // every move measured against the part mesh too (see below)
};

class FlankMacroRun : public testing::TestWithParam<MacroCase> {};

TEST_P(FlankMacroRun, ApproachRetractAndTheLinkBetweenTheRingsClearBothModels) {
  const MacroCase& k = GetParam();
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(FlankCase::C);
  testsupport::TempDir d;
  ASSERT_TRUE(testsupport::writeFlankJob(d.path(), FlankCase::C, k.extra));
  const HostRun r = host(d.path());
  ASSERT_EQ(r.exitCode, 0);
  EXPECT_FALSE(flanktest::has(r.lines, ": 102 "));
  EXPECT_FALSE(flanktest::has(r.lines, "763")) << "every macro's tested path was made";
  const Output o = outputOf(r.lines);
  ASSERT_EQ(o.marks.size(), 2u);
  ASSERT_GE(o.marks[0], 1u);
  ASSERT_GT(o.moves.size(), o.marks[1]);
  // The runs are the closed rings: each ends where it starts, the first on
  // the left of the box, the second on its right.
  const P3 s1 = o.moves[o.marks[0] - 1].p, s2 = o.moves[o.marks[1] - 1].p;
  EXPECT_LT(s1[0], 46.0);
  EXPECT_GT(s2[0], 54.0);
  size_t end1 = o.marks[1] - 1;
  while (end1 > o.marks[0] && !at(o.moves[end1], s1)) --end1;
  ASSERT_GT(end1, o.marks[0]) << "the first ring closes";
  size_t end2 = o.moves.size() - 1;
  while (end2 > o.marks[1] && !at(o.moves[end2], s2)) --end2;
  ASSERT_GT(end2, o.marks[1]) << "the second ring closes";

  // The approach: the first link element brings the tool down to the macro's
  // far end A, the macro feeds from A to the run's start over the radius.
  ASSERT_FALSE(o.linkEnds.empty());
  ASSERT_LT(o.linkEnds[0], o.marks[0]);
  const ToolPos& a = o.moves[o.linkEnds[0] - 1];
  EXPECT_NEAR(distance(a.p, s1), kMacroRadius, 1e-6);
  if (k.asBuilt) {
    EXPECT_TRUE(at(a, raised(s1, kMacroRadius)));
    EXPECT_EQ(o.marks[0] - o.linkEnds[0], 1u) << "one feed from A to the start";
  }
  EXPECT_NE(o.moves[o.linkEnds[0]].type, 3107) << "the macro is fed";

  // The retract: from the second ring's end to the last link element, up
  // the axis by the radius as built; tested, lifted over the box's edge.
  ASSERT_FALSE(o.linkBegins.empty());
  const size_t lastLink = o.linkBegins.back();
  ASSERT_GT(lastLink, end2 + 1);
  if (k.asBuilt) {
    EXPECT_EQ(lastLink, end2 + 2);
    EXPECT_TRUE(at(o.moves[end2 + 1], raised(s2, kMacroRadius)));
  } else {
    EXPECT_GT(o.moves[lastLink - 1].p[2], s2[2] + kMacroRadius);
  }
  EXPECT_NEAR(o.moves.back().p[2], g.clearance, 1e-9);

  // Between the rings: near, the link goes from the first ring's end straight
  // on without retract; far, the first ring's retract and the second ring's
  // approach (as built: up and down the axis by the radius) frame it. Either
  // way it passes over the box.
  const std::vector<ToolPos> link(o.moves.begin() + static_cast<long>(end1), o.moves.begin() + static_cast<long>(o.marks[1]));
  ASSERT_GE(link.size(), 3u);
  const bool framed = at(link[1], raised(s1, kMacroRadius)) && at(link[link.size() - 2], raised(s2, kMacroRadius));
  if (k.asBuilt) {
    EXPECT_EQ(framed, !k.near);
  }
  if (k.near) {
    EXPECT_NE(link[1].type, 3114) << "no retract feed";
  }
  bool crossed = false;
  for (size_t i = 1; i < link.size(); ++i) {
    const ToolPos &p = link[i - 1], &q = link[i];
    if (std::min(p.p[0], q.p[0]) <= 46 && std::max(p.p[0], q.p[0]) >= 54) {
      crossed = true;
      EXPECT_GE(std::min(p.p[2], q.p[2]), 40.0 + g.radius) << i;
    }
  }
  EXPECT_TRUE(crossed);
  const flankcheck::Tool tool{g.radius, g.length};
  // The tested macros are lifted within the model's tolerance (the precision).
  const flankcheck::CheckResult l = flankcheck::checkToolPath(link, tool, g.part, g.clip, 0.01);
  if (k.partChecked) {
    EXPECT_GT(l.partClearance, -g.precision) << "link move " << l.partMove;
  }
  EXPECT_GT(l.clipClearance, -g.precision) << "link move " << l.clipMove;

  // Every move of the output.
  const flankcheck::CheckResult c = flankcheck::checkToolPath(o.moves, tool, g.part, g.clip, g.precision / 2);
  if (k.partChecked) {
    EXPECT_GT(c.partClearance, -g.precision) << "move " << c.partMove;
  }
  EXPECT_GT(c.clipClearance, -g.precision) << "move " << c.clipMove;
  // Only the first link element of an output is bracketed (the way down to
  // the first approach); the link between the rings is not, and the held
  // last rise to the clearance plane gets its own brackets at the end.
  EXPECT_EQ(o.linkBegins.size(), 2u);
  EXPECT_EQ(o.linkEnds.size(), 2u);
  EXPECT_EQ(count(r.lines, "12: 5001 "), count(r.lines, "12: 5002 "));
}

INSTANTIATE_TEST_SUITE_P(
    Macros, FlankMacroRun,
    testing::Values(MacroCase{"along the axis, near", "*MACRO_START 1\n*MACRO_END 1\n*SICH_MAXDIST 100\n", true, true},
                    MacroCase{"along the axis, far", "*MACRO_START 1\n*MACRO_END 1\n", true, false},
                    MacroCase{"tilted, near", "*MACRO_START 3\n*MACRO_END 3\n*SICH_MAXDIST 100\n", false, true},
                    // See TiltedRetractOfAFarRingStaysOffAFloorInTheClipModel.
                    MacroCase{"tilted, far", "*MACRO_START 3\n*MACRO_END 3\n", false, false, false}),
    [](const testing::TestParamInfo<MacroCase>& info) {
      std::string name = info.param.what;
      std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
      return name;
    });

// One process, one module: the tested macros' job over the plane, then around
// the clearance cylinder with the radial transition (each end slides up its
// axis until the radial way out is free), then without it, where the radial
// way out from the first ring's end along y = 0 crosses the clip box (y 1 to
// 9 against the ball's 4): that move is not written, message 5501 fails the
// run. Then over the plane again: the last run gives the records of the
// first, so nothing of the cylinder runs (clear-mode flag, radial transition,
// suppressed plane record, the failure) carries over.
TEST(FlankMacroRunInProcess, APlaneRunAfterCylinderRunsEqualsAFreshOne) {
  const std::string tested = "*MACRO_START 3\n*MACRO_END 3\n*SICH_MAXDIST 100\n";
  const std::string cylinder = tested + "*CLEAR_MODE 1\n*CLEAR_RADIUS 150\n";
  const std::string jobs[] = {tested, cylinder, cylinder + "*RADIAL_TRANSITION 0\n", tested};
  const int status[] = {0, 0, 1, 0};
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(FlankCase::C);
  hostsim::ModuleApi module;
  ASSERT_TRUE(module.load(std::string(KB_BIN_DIR) + "/libkbTelvo.so")) << module.error();
  CycleContext* context = module.getCycle();
  std::vector<std::string> lines[4];
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    testsupport::TempDir d;
    ASSERT_TRUE(testsupport::writeFlankJob(d.path(), FlankCase::C, jobs[run]));
    testsupport::CwdGuard cwd(d.path());
    hostsim::Recorder recorder;
    module.setSignal(context, 0);
    const char* args[] = {"-POF", "-SJOB.CFG"};
    EXPECT_EQ(module.execCycle(context, 2, args, recorder.callbacks()), 1);
    EXPECT_EQ(module.getSignal(context), status[run]);
    lines[run] = recorder.lines();
    EXPECT_EQ(flanktest::has(lines[run], "text=\"5501,"), status[run] != 0);
    EXPECT_EQ(count(lines[run], "12: 5005 linkMark code=115"), status[run] == 0 ? 2u : 1u);
    EXPECT_EQ(count(lines[run], "31: 3102 plane") > 0, run == 0 || run == 3);
    const std::vector<ToolPos> moves = flankcheck::readToolPositions(lines[run]);
    ASSERT_FALSE(moves.empty());
    const flankcheck::CheckResult c =
        flankcheck::checkToolPath(moves, {g.radius, g.length}, g.part, g.clip, g.precision / 2);
    EXPECT_GT(c.partClearance, -g.precision) << "move " << c.partMove;
    EXPECT_GT(c.clipClearance, -g.precision) << "move " << c.clipMove;
  }
  EXPECT_EQ(lines[3], lines[0]);
}

// The macros and links are lifted onto and tested against the clip model
// alone; the part model is what the rows are lifted off. So the floor the tool
// must not touch outside the cutting runs belongs in the clip model too. The
// first ring ends coming straight down its left edge, and its tilted retract
// (tilt 0) continues that last chord downward: with the box alone as clip
// model it reaches 2.93 below the floor's top. With the floor slab in the
// clip model as well, the retract is lifted off it and every move of the run
// clears the floor and the box.
TEST(FlankMacroRunFloor, TiltedRetractOfAFarRingStaysOffAFloorInTheClipModel) {
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(FlankCase::C);
  std::vector<liftref::Tri> clip = g.clip;
  clip.insert(clip.end(), g.part.begin(), g.part.end());
  testsupport::TempDir d;
  ASSERT_TRUE(testsupport::writeFlankJob(d.path(), FlankCase::C, "*MACRO_START 3\n*MACRO_END 3\n"));
  {
    std::ofstream out(d.path() + "/clip.stl", std::ios::binary);
    out << testsupport::meshStl(clip);
    ASSERT_TRUE(out.flush());
  }
  const HostRun r = host(d.path());
  ASSERT_EQ(r.exitCode, 0);
  const std::vector<ToolPos> moves = flankcheck::readToolPositions(r.lines);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(count(r.lines, "12: 5005 linkMark code=115"), 2u);
  const flankcheck::CheckResult c =
      flankcheck::checkToolPath(moves, {g.radius, g.length}, g.part, clip, g.precision / 2);
  EXPECT_GT(c.partClearance, -g.precision) << "move " << c.partMove;
  EXPECT_GT(c.clipClearance, -g.precision) << "move " << c.clipMove;
}

// The tested macros' job gives the same records on 2, 8 and 16 threads as on one.
class FlankMacroThreads : public testing::TestWithParam<int> {};

TEST_P(FlankMacroThreads, RecordsEqualThoseOfOneThread) {
  testsupport::TempDir one, many;
  const char* extra = "*MACRO_START 3\n*MACRO_END 3\n*SICH_MAXDIST 100\n";
  for (const auto* d : {&one, &many}) ASSERT_TRUE(testsupport::writeFlankJob(d->path(), FlankCase::C, extra));
  const HostRun a = host(one.path(), 1), b = host(many.path(), GetParam());
  ASSERT_EQ(a.exitCode, 0);
  ASSERT_EQ(b.exitCode, 0);
  EXPECT_EQ(count(a.lines, "12: 5005 linkMark code=115"), 2u);
  EXPECT_EQ(a.lines, b.lines);
}

INSTANTIATE_TEST_SUITE_P(Threads, FlankMacroThreads, testing::Values(2, 8, 16));

}  // namespace
