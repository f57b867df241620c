// The example flank job with the holder check on, run end to end through
// kbhost: a block written by the test is the holder's obstacle, placed so that
// the holder meets it on the outer part of the run's first approach (a tilted
// line along the path's direction). The tested approach is cut before its
// first colliding point; every output position is checked against the block
// with the holder's outline worked out by hand from the job's keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "flank_host.h"
#include "support/asm_outline.h"
#include "support/flank_check.h"
#include "support/flank_job.h"
#include "support/temp_dir.h"

namespace {

using flankcheck::ToolPos;
using flanktest::count;
using flanktest::HostRun;
using testsupport::FlankCase;

// Half the row spacing 1.8 r sqrt(1 - (1 - p / r)^2) of the job (r = 4,
// p = 0.05): the tested macro is sampled at least this finely.
const double kSampleStep = 0.9 * 4.0 * std::sqrt(1.0 - (1.0 - 0.05 / 4.0) * (1.0 - 0.05 / 4.0));

// The holder of the job's defaults, measured from the ball's centre (the
// point the records give): the stick-out is *TOTAL_TOOL_LENGTH 100 less the
// ball radius 4; the lower section (*LENGTH2 30, *DIAMETER2 15) is a cone from
// radius 7.5 at the stick-out up to the upper section's radius 15 (*DIAMETER1
// 30), which runs on over *LENGTH1 50. The head keys are 0: no head.
const std::vector<asmref::OutlineSeg> kHolder = {{0, 96, 7.5, 96}, {7.5, 96, 15, 126}, {15, 126, 15, 176}};
// The collision model's holder is this outline enlarged by the clearance
// (*HOLDER_CLEARANCE 0.5) and meshed with chords within half of it: wider by
// at least 0.25; by at most twice the clearance, allowing for the mesh.
const double kGrowthLeast = 0.25, kGrowthMost = 1.0;

// The approach macro: *MACRO_START 3, a line of *MACRO_SRAD 20 from the run's
// start (2, 0, 7) on away from the run (which leaves along +x), level.
const double kRunStartX = 2.0, kApproachLength = 20.0;

// Blocks beside the wall's left end, all spanning y in [-20, 20] over the
// run's start.
// - kFar: wholly out of the holder's reach.
// - kCuts: x up to -17 at heights 140 to 170. With the tool at z = 7 only the
//   holder's upper cylinder (heights 133 to 183) spans those heights, and its
//   radius 15 reaches from x = 2 to -13, clear; on the approach it meets the
//   block once x < -17 + 15 (+ the growth): the approach's outer end at x = -18
//   collides. The cone lies wholly below the block, so the vertical descent to
//   the cut approach's start (tested 5 lower, *SICHDIST) and the rise after the
//   run meet it no more than the positions that the holder check passed.
// - kAtStart: x up to -8 at heights 105 to 120, which the cone (radius 8 at
//   z = 105 up to 11.75 at 120 with the tool at z = 7) reaches from the run's
//   start itself: nothing of the approach is left.
enum class Block { kFar, kCuts, kAtStart };
asmref::Box blockBox(Block b) {
  switch (b) {
    case Block::kFar: return {{400, -20, 140}, {440, 20, 170}};
    case Block::kCuts: return {{-40, -20, 140}, {-17, 20, 170}};
    case Block::kAtStart: return {{-40, -20, 105}, {-8, 20, 120}};
  }
  return {};
}

const char* kHolderJob =
    "*MACRO_START     3\n"
    "*MACRO_END       3\n"
    "*MACRO_SRAD      20\n"
    "*COLL_CHECK      1\n"
    "*TOOL_COLL_CHECK -1\n"  // the default: the fixture's 0 would clear *COLL_CHECK
    "*HOLDER_3DF      block.stl\n";

// The job with the block as block.stl in a fresh directory, run by kbhost on
// `threads` threads.
HostRun runJob(Block b, int threads = 2) {
  testsupport::TempDir dir;
  EXPECT_TRUE(testsupport::writeFlankJob(dir.path(), FlankCase::A, kHolderJob));
  const asmref::Box box = blockBox(b);
  std::ofstream(dir.file("block.stl")) << testsupport::meshStl(liftref::boxMesh(
      {box.lo[0], box.lo[1], box.lo[2]}, {box.hi[0], box.hi[1], box.hi[2]}));
  return flanktest::host(dir.path(), threads);
}

std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind("0: 101 ", 0) == 0 || l.rfind("0: 102 ", 0) == 0) out.push_back(l);
  return out;
}

// The records from the first run's mark on.
std::vector<std::string> fromFirstMark(const std::vector<std::string>& lines) {
  const auto mark = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("12: 5005 ", 0) == 0; });
  return std::vector<std::string>(mark, lines.end());
}

bool holderHits(const flankcheck::P3& p, const asmref::Box& box) {
  return asmref::outlineHitsBoxVertical(kHolder, p.data(), box);
}

// The first sample (every 0.05 along each move) where the holder meets the
// box, or -1.
int firstHolderHit(const std::vector<ToolPos>& path, const asmref::Box& box) {
  for (size_t i = 0; i < path.size(); ++i) {
    const flankcheck::P3 &a = i ? path[i - 1].p : path[i].p, &b = path[i].p;
    const double len = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
    const int n = std::max(1, static_cast<int>(std::ceil(len / 0.05)));
    for (int k = 0; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      const flankcheck::P3 q = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
      if (holderHits(q, box)) return static_cast<int>(i);
    }
  }
  return -1;
}

TEST(FlankHolderRun, OutlineOfTheHolderAgainstTheBlocksByHand) {
  // At the run's start (2, 0, 7): the cone spans z 103..133, radius 7.5 + (z - 103) / 4.
  const flankcheck::P3 start = {kRunStartX, 0, 7}, outer = {kRunStartX - kApproachLength, 0, 7};
  struct Case {
    flankcheck::P3 p;
    Block block;
    bool hits;
  } cases[] = {
      {start, Block::kCuts, false},         // the cylinder reaches x = -13 only
      {outer, Block::kCuts, true},          // the approach's outer end
      {{-2.0 + 1e-9, 0, 7}, Block::kCuts, false},  // reaching x = -17 just short of it
      {{-2.0 - 1e-6, 0, 7}, Block::kCuts, true},
      {{-2.5, 0, 2}, Block::kCuts, true},   // lower by *SICHDIST: the cylinder still there
      {{-1.5, 0, 2}, Block::kCuts, false},  // and no wider
      {{-1.5, 0, 60}, Block::kCuts, false}, // up on the clearance plane the cone: narrower
      {start, Block::kAtStart, true},       // the cone at z = 120 reaches x = -9.75
      {{5.0, 0, 7}, Block::kAtStart, false},
      {outer, Block::kFar, false},
  };
  for (const Case& c : cases) EXPECT_EQ(holderHits(c.p, blockBox(c.block)), c.hits) << c.p[0] << " " << c.p[2];
}

TEST(FlankHolderRun, ApproachIsCutBeforeTheHolderMeetsTheBlock) {
  const HostRun far = runJob(Block::kFar), cut = runJob(Block::kCuts);
  ASSERT_EQ(far.exitCode, 0);
  ASSERT_EQ(cut.exitCode, 0);
  // The collision model is built; no warning that the macro went out untested
  // (763), no start the tool could not reach (5502), no blocked retract (5501).
  const std::vector<std::string> built = {"0: 101 message name=\"error\" text=\"6005,0\""};
  EXPECT_EQ(messages(far.lines), built);
  EXPECT_EQ(messages(cut.lines), built);

  const std::vector<ToolPos> a = flankcheck::readToolPositions(far.lines), b = flankcheck::readToolPositions(cut.lines);
  ASSERT_GT(a.size(), 10u);
  ASSERT_GT(b.size(), 10u);
  for (const auto* path : {&a, &b})
    for (const ToolPos& p : *path) EXPECT_EQ(p.axis, (flankcheck::P3{0, 0, 1}));
  // Down from the clearance plane onto the approach's start, then along it,
  // level, to the run's start.
  for (const auto* path : {&a, &b}) {
    EXPECT_EQ((*path)[0].type, 3109);
    EXPECT_NEAR((*path)[0].p[2], 60.0, 1e-9);
    EXPECT_EQ((*path)[1].p[0], (*path)[0].p[0]);
    size_t k = 2;
    for (; k < path->size() && (*path)[k].p[0] < kRunStartX; ++k) {
      EXPECT_EQ((*path)[k].p[1], 0.0);
      EXPECT_EQ((*path)[k].p[2], 7.0);
      EXPECT_GE((*path)[k].p[0], (*path)[k - 1].p[0]);
    }
    ASSERT_LT(k, path->size());
    EXPECT_EQ((*path)[k].p, (flankcheck::P3{kRunStartX, 0, 7}));
  }
  // Out of reach: the whole approach, from its outer end, where the holder
  // would meet the other block.
  EXPECT_NEAR(a[0].p[0], kRunStartX - kApproachLength, 1e-9);
  EXPECT_TRUE(holderHits(a[0].p, blockBox(Block::kCuts)));
  // The cut approach starts where the enlarged holder just clears the block,
  // within one sample of its first contact: the holder reaches from there
  // to x = -17 at the least.
  const double xs = b[0].p[0];
  EXPECT_GE(xs, -17.0 + 15.0 + kGrowthLeast);
  EXPECT_LE(xs, -17.0 + 15.0 + kGrowthMost + kSampleStep);
  EXPECT_EQ(b[2].p[0], xs);
  // From the run's start on both are the same: the run, the retract, the rise.
  EXPECT_EQ(fromFirstMark(far.lines), fromFirstMark(cut.lines));
  EXPECT_GT(fromFirstMark(cut.lines).size(), 20u);
  EXPECT_EQ(count(cut.lines, "12: 5005 linkMark code=115"), 1u);

  // Every move of the output, sampled, keeps the holder off the block; the
  // ball and its shaft stay off the clip model, and off the floor up to the
  // run's end (the macros are tested against the clip model, so the retract,
  // a tilted line that points down the wall into the floor, is not).
  EXPECT_EQ(firstHolderHit(b, blockBox(Block::kCuts)), -1);
  const testsupport::FlankJobFiles g = testsupport::flankJobGeometry(FlankCase::A);
  const flankcheck::CheckResult all = flankcheck::checkToolPath(b, {g.radius, g.length}, g.part, g.clip, 0.025);
  EXPECT_GT(all.clipClearance, 100.0);
  std::vector<ToolPos> upToRunEnd(b.begin(), b.end() - 2);
  ASSERT_EQ(upToRunEnd.back().p, (flankcheck::P3{kRunStartX, 0, 7}));
  const flankcheck::CheckResult run = flankcheck::checkToolPath(upToRunEnd, {g.radius, g.length}, g.part, g.clip, 0.025);
  EXPECT_GT(run.partClearance, -0.05) << "move " << run.partMove;
}

// A holder that meets the block at the run's start leaves no approach: the
// path fails and the run with it, with nothing cut.
TEST(FlankHolderRun, ApproachWithNothingClearFailsTheRun) {
  const HostRun r = runJob(Block::kAtStart);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(count(r.lines, "12: 5005 "), 0u);
  EXPECT_EQ(count(r.lines, "31: "), 0u);
  EXPECT_EQ(count(r.lines, "12: 5004 outputEnd"), 1u);
}

TEST(FlankHolderRun, RecordsEqualAtAnyThreadCount) {
  const HostRun one = runJob(Block::kCuts, 1);
  ASSERT_EQ(one.exitCode, 0);
  ASSERT_GT(count(one.lines, "31: 3114 "), 20u);
  for (int threads : {2, 8, 16}) {
    const HostRun many = runJob(Block::kCuts, threads);
    EXPECT_EQ(many.exitCode, 0) << threads;
    EXPECT_EQ(many.lines, one.lines) << threads;
  }
}

}  // namespace
