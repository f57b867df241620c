// The B/C-axis avoidance end to end through kbhost: the example flank job with
// its wall leaned toward +y (upper control points 10 further in y: the ring's
// axes at B 18.43 degrees, C 90 degrees) and a block beside the start of the
// ring that the holder of the approach (a tilted line of 20 along -x) meets
// but the holder of the ring itself does not. With the holder check and
// *AVOID_COLL 1 the approach is freed on B (*AVOID_STRATEGY 1, a smaller B)
// or on C (2, C turned toward +x): nothing of it is cut, the axis at the
// ring's first point stays near the ring's own, and every written position of
// the approach is clear of the block by an independent outline test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cmath>
#include <string>
#include <vector>

#include "flank_host.h"
#include "framework/framework_fixture.h"
#include "hostsim/hostsim.h"
#include "support/flank_check.h"
#include "support/flank_job.h"
#include "support/outline_box_reference.h"
#include "support/temp_dir.h"

namespace {

using flankcheck::ToolPos;
constexpr double kDeg = 3.141592653589793 / 180.0;

// The block the approach's holder meets: x <= -16, y >= 55, z >= 15. The
// ring's holders (points at x >= 2, holder radius 15) reach x = -13 at most.
const oracle::V3 kBlockLo{-80, 55, 15}, kBlockHi{-16, 250, 300};
// The ring's axis: (0, 10, 30) normalised.
const double kRingAxis[3] = {0.0, 0.31622776601683794, 0.9486832980505138};

// The job's tool set-up by its defaults (*TOTAL_TOOL_LENGTH 100, *LENGTH1 50
// and *DIAMETER1 30 above *LENGTH2 30 and *DIAMETER2 15, ball radius 4), as
// radius over height above the tip, widened all round by the holder
// clearance (*HOLDER_CLEARANCE 0.5, of which the set-up adds at most the
// whole): a position this outline clears is clear.
std::vector<outlinebox::Seg> widenedAssembly() {
  const double w = 0.5;
  return {{4 + w, 0, 4 + w, 100 - w},          // shaft
          {4 + w, 100 - w, 7.5 + w, 100 - w},  // ring onto the lower holder
          {7.5 + w, 100 - w, 7.5 + w, 130},    // lower holder
          {7.5 + w, 130, 15 + w, 130},         // ring onto the upper holder
          {15 + w, 130, 15 + w, 180 + w},      // upper holder
          {15 + w, 180 + w, 0, 180 + w}};      // its top
}

outlinebox::Box blockBox() {
  outlinebox::Box b{};
  const double lo[3] = {kBlockLo.x, kBlockLo.y, kBlockLo.z}, hi[3] = {kBlockHi.x, kBlockHi.y, kBlockHi.z};
  for (int k = 0; k < 3; ++k) {
    b.c[k] = (lo[k] + hi[k]) / 2;
    b.h[k] = (hi[k] - lo[k]) / 2;
    b.u[k][k] = 1.0;
  }
  return b;
}

// The verdict of the widened assembly at ball centre p on the unit axis a.
outlinebox::Verdict blockVerdict(const std::array<double, 3>& p, const std::array<double, 3>& a) {
  outlinebox::Scene scene;
  scene.outline = widenedAssembly();
  scene.boxes = {blockBox()};
  const double tip[3] = {p[0] - 4 * a[0], p[1] - 4 * a[1], p[2] - 4 * a[2]};
  return outlinebox::classify(scene, tip, a.data(), 0.0);
}

// The job files: the example job with the leaned wall, the holder check on
// with the block as its obstacle and the approach a tilted line of 20;
// strategy 0 leaves *AVOID_COLL off.
bool writeJob(const std::string& dir, int strategy) {
  const std::string avoid = strategy > 0 ? "1" : "0";
  std::string extra = "*COLL_CHECK      1\n*HOLDER_3DF      block.stl\n*AVOID_COLL      " + avoid + "\n*AVOID_STRATEGY  " +
                      std::to_string(strategy) + "\n*TILT_MAX        30\n*MACRO_SRAD      20\n";
  auto files = testsupport::flankJobFiles(testsupport::FlankCase::A);
  for (auto& [name, bytes] : files) {
    if (name == "flank.kbx")
      bytes = testsupport::planePatchFile({0, 0, 0}, {100, 0, 0}, {0, 10, 30}, testsupport::trimSquare(0.02, 0.98));
    if (name != "JOB.CFG") continue;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"*TOOL_COLL_CHECK 0\n", ""},
                                   {"*MACRO_START     1\n", "*MACRO_START     3\n"}}) {
      const size_t at = bytes.find(from);
      if (at == std::string::npos) return false;
      bytes.replace(at, from.size(), to);
    }
    bytes += extra;
  }
  files.push_back({"block.stl", testsupport::meshStl(liftref::boxMesh(kBlockLo, kBlockHi))});
  for (const auto& [name, bytes] : files) {
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) return false;
  }
  return fwtest::runCommand(dir, "mkdir -p tmp").exitCode == 0;
}

using flanktest::host;
using flanktest::HostRun;

// The numbered messages in order ("6011,0").
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  const std::string head = "0: 101 message name=\"error\" text=\"";
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.rfind(head, 0) == 0) out.push_back(l.substr(head.size(), l.size() - head.size() - 1));
  return out;
}

// The written positions up to the ring's first point (the last one before
// the first mark 115): the link down from the clearance plane and the approach.
std::vector<ToolPos> approach(const std::vector<std::string>& lines) {
  std::vector<std::string> upTo;
  for (const std::string& l : lines) {
    if (l == "12: 5005 linkMark code=115") break;
    upTo.push_back(l);
  }
  return flankcheck::readToolPositions(upTo);
}

double angleTo(const std::array<double, 3>& a, const double* b) {
  const double d = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return std::acos(std::clamp(d, -1.0, 1.0));
}

TEST(FlankBcE2e, TheReferenceSeesTheBlockOnlyWhereTheApproachRuns) {
  // Worked by hand: on the ring's axis the upper holder (radius 15, 130 to 180
  // above the tip) reaches y = 2.33 + 180 x 0.316 + 15 = 74 > 55 and, at x =
  // -18, x = -33 < -16: it meets the block; at x = 2 it reaches x = -13 only.
  const std::array<double, 3> axis{kRingAxis[0], kRingAxis[1], kRingAxis[2]};
  EXPECT_EQ(blockVerdict({-18, 2.3333, 7}, axis), outlinebox::kHits);
  EXPECT_EQ(blockVerdict({2, 2.3333, 7}, axis), outlinebox::kFree);
  EXPECT_EQ(blockVerdict({2, 9.8, 29.4}, axis), outlinebox::kFree);
  // Upright (B 0) the holder reaches y = 2.33 + 15 + 1 only; turned to C 60
  // degrees its axis leans toward +x and the holder stays beyond x = -16.
  EXPECT_EQ(blockVerdict({-18, 2.3333, 7}, {0, 0, 1}), outlinebox::kFree);
  const double b = 18.43494882 * kDeg, c = 60 * kDeg;
  EXPECT_EQ(blockVerdict({-18, 2.3333, 7}, {std::cos(c) * std::sin(b), std::sin(c) * std::sin(b), std::cos(b)}),
            outlinebox::kFree);
}

TEST(FlankBcE2e, WithoutAvoidanceTheApproachIsCutBeforeTheBlock) {
  testsupport::TempDir dir;
  ASSERT_TRUE(writeJob(dir.path(), 0));
  const HostRun r = host(dir.path(), 2);
  ASSERT_EQ(r.exitCode, 0);
  const std::vector<ToolPos> path = approach(r.lines);
  ASSERT_GE(path.size(), 3u);
  // The tilted line is tested from the ring back out: it ends before the
  // first position whose holder meets the block (by hand x about -0.5, from
  // where the upper holder, radius 15 and its clearance, reaches x = -16).
  const ToolPos& start = path[path.size() - 2];
  EXPECT_GT(start.p[0], -2.0);
  EXPECT_LT(start.p[0], 2.0);
  for (const std::string& m : messages(r.lines)) EXPECT_TRUE(m != "6011,0" && m != "7150,0" && m != "7152,0") << m;
}

struct StrategyCase {
  int strategy;
  const char* message;
};

class FlankBcStrategy : public testing::TestWithParam<StrategyCase> {};

TEST_P(FlankBcStrategy, FreesTheApproachWholeAndTheSameOnAnyTeam) {
  const StrategyCase& k = GetParam();
  testsupport::TempDir dir;
  ASSERT_TRUE(writeJob(dir.path(), k.strategy));
  const HostRun r = host(dir.path(), 1);
  ASSERT_EQ(r.exitCode, 0);

  // The assembly built, the avoidance announced once, nothing refused.
  const std::vector<std::string> m = messages(r.lines);
  EXPECT_EQ(std::count(m.begin(), m.end(), "6005,0"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), "6011,0"), 1);
  EXPECT_EQ(std::count(m.begin(), m.end(), std::string(k.message)), 1);
  EXPECT_EQ(m.size(), 3u) << testing::PrintToString(m);

  const std::vector<ToolPos> path = approach(r.lines);
  ASSERT_GE(path.size(), 4u);
  // Nothing cut: the approach starts 20 before the ring's start (x = 2).
  const ToolPos& ringStart = path.back();
  EXPECT_NEAR(ringStart.p[0], 2.0, 1e-6);
  double lowestX = 1e300;
  for (const ToolPos& p : path)
    if (p.type == 3114 || p.type == 3118) lowestX = std::min(lowestX, p.p[0]);
  EXPECT_NEAR(lowestX, -18.0, 1e-6);
  // The ring's first axis kept: within the 2 degrees by which the first
  // method's band smoothing may move a kept start.
  EXPECT_LT(angleTo(ringStart.axis, kRingAxis), 2 * kDeg);

  for (size_t i = 0; i < path.size(); ++i) {
    const ToolPos& p = path[i];
    SCOPED_TRACE(testing::Message() << "position " << i << " x " << p.p[0] << " z " << p.p[2]);
    EXPECT_NEAR(std::hypot(p.axis[0], p.axis[1], p.axis[2]), 1.0, 1e-6);
    EXPECT_LE(std::acos(std::clamp(p.axis[2], -1.0, 1.0)), 30 * kDeg + 1e-6);  // *TILT_MAX
    if (k.strategy == 1) {
      EXPECT_NEAR(p.axis[0], 0.0, 1e-7);  // B moves in the axis's own vertical plane
      EXPECT_LE(p.axis[1], kRingAxis[1] + 1e-7);
    } else {
      // C turns at the ring's B (the output's interpolated axes between the
      // tested ones within half a degree of it).
      EXPECT_NEAR(std::acos(std::clamp(p.axis[2], -1.0, 1.0)), std::acos(kRingAxis[2]), 0.5 * kDeg);
      EXPECT_GE(p.axis[0], -1e-7);                 // toward +x, away from the block
    }
    EXPECT_EQ(blockVerdict(p.p, p.axis), outlinebox::kFree);
  }

  // The same records on teams of 2, 8 and 16 threads.
  for (int threads : {2, 8, 16}) {
    testsupport::TempDir other;
    ASSERT_TRUE(writeJob(other.path(), k.strategy));
    const HostRun o = host(other.path(), threads);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.lines, r.lines) << threads << " threads";
  }
}

// Two runs of the job in one loaded module: the same records, each with the
// avoidance announced once (the message flag starts again with every run).
TEST(FlankBcE2e, TwoRunsInOneProcessGiveTheSameRecords) {
  testsupport::TempDir dir;
  ASSERT_TRUE(writeJob(dir.path(), 2));
  hostsim::ModuleApi module;
  ASSERT_TRUE(module.load(std::string(KB_BIN_DIR) + "/libkbTelvo.so")) << module.error();
  CycleContext* context = module.getCycle();
  testsupport::CwdGuard cwd(dir.path());
  std::vector<std::string> lines[2];
  for (int run = 0; run < 2; ++run) {
    hostsim::Recorder recorder;
    module.setSignal(context, 0);
    const char* args[] = {"-POF", "-SJOB.CFG"};
    EXPECT_EQ(module.execCycle(context, 2, args, recorder.callbacks()), 1);
    lines[run] = recorder.lines();
    const std::vector<std::string> m = messages(lines[run]);
    EXPECT_EQ(std::count(m.begin(), m.end(), "6011,0"), 1) << run;
    EXPECT_EQ(std::count(m.begin(), m.end(), "7152,0"), 1) << run;
  }
  EXPECT_GT(approach(lines[0]).size(), 3u);
  EXPECT_EQ(lines[0], lines[1]);
}

INSTANTIATE_TEST_SUITE_P(Strategies, FlankBcStrategy,
                         testing::Values(StrategyCase{1, "7150,0"}, StrategyCase{2, "7152,0"}),
                         [](const testing::TestParamInfo<StrategyCase>& i) {
                           return i.param.strategy == 1 ? std::string("OnB") : std::string("OnC");
                         });

}  // namespace
